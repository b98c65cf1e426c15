/*
** Environment stores of the scripted grid runs, written with the test
** kit's store writer: the one of the empty runs (kept as a file beside the
** golden transcripts, so that every harness can send it) and the pricing
** store of the runs that price positions with the user's methods.
*/
#pragma once

#include <string>
#include <vector>

#include "grid/node/emptyprice.h"
#include "riskstore.h"
#include "runharness.h"

namespace ostrelt {

/*
** A store with every member the Captains' import reads, empty but for the
** instrument types and the pricing methods given (each with its source
** lines; h enciphers them as the store keeps method members), the
** COMPUTED methods given, the project's POSTVAR and PREQUERY methods
** given (each with the arguments it reads), the input methods given
** with the project's two lists of them (positions, counterparties), and
** the project's own methods given, and its risk-factor transformation
** methods given.
*/
struct StoreMethod {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> args = {};   /* the arguments it reads */
    int32_t kind = 3;           /* among the pricing methods: 3 pricing, 11 a counterparty type's scoring method */
    uint8_t hidden = 0;         /* among the pricing methods: 1 its source is stored protected */
    std::vector<std::string> writes = {};   /* the arguments it writes (after those it reads) */
};
inline qovt::StoreNode environmentStore(QOVHandle* h, const std::vector<qovt::InstTypeDesc>& types,
                                        const std::vector<StoreMethod>& methods,
                                        const std::vector<StoreMethod>& computed = {},
                                        const std::vector<StoreMethod>& postVar = {},
                                        const std::vector<StoreMethod>& preQuery = {},
                                        const std::vector<StoreMethod>& input = {},
                                        const std::vector<std::string>& inputNames = {},
                                        const std::vector<std::string>& cptyInputNames = {},
                                        const std::vector<StoreMethod>& projectMethods = {},
                                        const std::vector<StoreMethod>& rft = {},
                                        const std::vector<qovt::CptyDesc>& cptyTypes = {},
                                        const std::vector<qovt::MitigantDesc>& mitigants = {},
                                        const std::vector<StoreMethod>& mitMethods = {}) {
    using qovt::MethodMember;
    qovt::StoreNode root;
    qovt::VersionDesc vd;
    const int32_t v = vd.version;
    root.item(L"VERSION_INFO", qovt::writeVersionInfo(vd));
    root.item(L"REFTYPES", qovt::writeRefTypes({}));
    root.item(L"TIMEGRID", qovt::writeTimeGrids({}));
    root.item(L"RFVARS", qovt::writeVars({}));
    root.item(L"ARRAY", qovt::writeArrays({}));
    root.item(L"IVARS", qovt::writeInstVars({}));
    root.item(L"INSTRUMENTS", qovt::writeInstruments(types, v));
    root.item(L"USEROUTVARS", qovt::writeUserOutVars({}, v));
    root.item(L"MITIGANTS", qovt::writeMitigants(mitigants));
    root.item(L"COUNTERPARTIES", qovt::writeCounterparties(cptyTypes, v));
    root.item(L"REFMAPS", qovt::writeRefMaps({}));
    root.item(L"ANALYSES", qovt::writeAnalyses({}, v));
    qovt::ProjectDesc project;
    project.name = "PRICING";
    for (const StoreMethod& m : postVar) project.pvMethods.push_back(m.name);
    for (const StoreMethod& m : preQuery) project.pqryMethods.push_back(m.name);
    project.inputMethods = inputNames;
    project.cinputMethods = cptyInputNames;
    for (const StoreMethod& m : projectMethods) project.projMethods.push_back(m.name);
    for (const StoreMethod& m : rft) project.rftMethods.push_back(m.name);
    qovt::addProject(root, 0, project, v);
    std::vector<qovt::MethodDesc> pricing;
    for (const StoreMethod& m : methods) {
        qovt::MethodDesc d;
        d.name = m.name;
        d.kind = m.kind;
        d.hidden = m.hidden;
        d.text = m.lines.empty() ? "" : m.lines[0];
        for (const std::string& a : m.args) d.args.push_back(qovt::ArgDesc{a});
        pricing.push_back(d);
        root.item(L"METHOD_" + std::wstring(m.name.begin(), m.name.end()), qovt::writeMethodSource(h, m.lines, v));
    }
    auto described = [&](const std::vector<StoreMethod>& list, int32_t kind) {
        std::vector<qovt::MethodDesc> out;
        for (const StoreMethod& m : list) {
            qovt::MethodDesc d;
            d.name = m.name;
            d.kind = kind;
            d.text = m.lines.empty() ? "" : m.lines[0];
            for (const std::string& a : m.args) d.args.push_back(qovt::ArgDesc{a});
            for (const std::string& a : m.writes) d.args.push_back(qovt::ArgDesc{a, 0, 1});
            out.push_back(d);
            root.item(L"METHOD_" + std::wstring(m.name.begin(), m.name.end()), qovt::writeMethodSource(h, m.lines, v));
        }
        return out;
    };
    const std::vector<qovt::MethodDesc> comp = described(computed, 15);
    const std::vector<qovt::MethodDesc> pv = described(postVar, 9);
    const std::vector<qovt::MethodDesc> pq = described(preQuery, 19);
    const std::vector<qovt::MethodDesc> in = described(input, 1);
    const std::vector<qovt::MethodDesc> trans = described(rft, 2);
    const std::vector<qovt::MethodDesc> mit = described(mitMethods, 12);
    if (!projectMethods.empty())
        root.item(qovt::methodsMemberName(MethodMember::PROJECT),
                  qovt::writeMethods(MethodMember::PROJECT, described(projectMethods, 8), v));
    for (MethodMember k : {MethodMember::PRICING, MethodMember::RFT, MethodMember::PV, MethodMember::COMP,
                           MethodMember::MIT, MethodMember::POSTLOAD, MethodMember::MODEL, MethodMember::MOVERRIDE,
                           MethodMember::PQRY, MethodMember::ROLLUP, MethodMember::INPUT}) {
        const std::vector<qovt::MethodDesc> none;
        const std::vector<qovt::MethodDesc>& list = k == MethodMember::PRICING ? pricing
                                                    : k == MethodMember::COMP  ? comp
                                                    : k == MethodMember::PV    ? pv
                                                    : k == MethodMember::PQRY  ? pq
                                                    : k == MethodMember::INPUT ? in
                                                    : k == MethodMember::RFT   ? trans
                                                    : k == MethodMember::MIT   ? mit
                                                                               : none;
        root.item(qovt::methodsMemberName(k), qovt::writeMethods(k, list, v));
        root.item(qovt::argsMemberName(k), qovt::writeMethodArgs(list));
    }
    root.item(L"DRIVER", qovt::writeDrivers({}));
    root.item(L"FILTER", qovt::writeFilters({}));
    root.item(L"DISTMEASURES", qovt::writeDistMeasures({}));
    root.item(L"USERSTATS", qovt::writeUserStats({}));
    root.item(L"FMTCATEGORIES", qovt::writeFormats({}));
    root.item(L"VARFORMATS", qovt::writeFormats({}));
    root.item(L"MKTDATA", qovt::writeMarketData({}, v));
    root.item(L"TMXDESC", qovt::writeTmxDescs({}));
    root.item(L"SCENCF", qovt::writeScenCf({}, v));
    return root;
}

/*
** The methods of one member set of a store made by environmentStore
** replaced by these, each of the given method kind (16 position-level,
** 21 roll-up, ...) with its source lines.
*/
inline void setStoreMethods(QOVHandle* h, qovt::StoreNode& root, qovt::MethodMember member, int32_t kind,
                            const std::vector<StoreMethod>& methods) {
    const int32_t v = qovt::VersionDesc{}.version;
    std::vector<qovt::MethodDesc> list;
    for (const StoreMethod& m : methods) {
        qovt::MethodDesc d;
        d.name = m.name;
        d.kind = kind;
        d.text = m.lines.empty() ? "" : m.lines[0];
        for (const std::string& a : m.args) d.args.push_back(qovt::ArgDesc{a});
        list.push_back(d);
        root.item(L"METHOD_" + std::wstring(m.name.begin(), m.name.end()), qovt::writeMethodSource(h, m.lines, v));
    }
    for (qovt::StoreNode& child : root.children) {
        if (child.name == qovt::methodsMemberName(member)) child.bytes = qovt::writeMethods(member, list, v).bytes;
        if (child.name == qovt::argsMemberName(member)) child.bytes = qovt::writeMethodArgs(list).bytes;
    }
}

/* An instrument type of the stores below with its pricing method's name ("" for none). */
inline qovt::InstTypeDesc instType(const char* name, const char* pricing) {
    qovt::InstTypeDesc t;
    t.name = name;
    t.pricing = pricing;
    return t;
}

/* The empty runs' store: one instrument type INSTID without a pricing method. */
inline qovt::StoreNode emptyRunStore(QOVHandle* h) {
    qovt::InstTypeDesc t;
    t.name = "INSTID";
    t.pricing = "";
    return environmentStore(h, {t}, {});
}

/*
** The empty runs' store with a second instrument type ABORTS, whose
** pricing method asks for the project to be aborted: a position of that
** type fails its pricing.
*/
inline const char* const kAbortMethod[] = {"method ABORT_PRICING kind=pricing;", "  _Project_Abort_ = 1;",
                                           "endmethod;"};
inline qovt::StoreNode abortingStore(QOVHandle* h) {
    return environmentStore(h, {instType("INSTID", ""), instType("ABORTS", "ABORT_PRICING")},
                            {{"ABORT_PRICING", std::vector<std::string>(std::begin(kAbortMethod), std::end(kAbortMethod))}});
}

/*
** The pricing store: instrument types BOND (method PRICE_BOND) and SWAP
** (method PRICE_SWAP), whose methods read position variables and the
** market-state variables RATE and SPOT.
*/
inline const char* const kBondMethod[] = {"method PRICE_BOND kind=pricing;",
                                          "  _value_ = NOTIONAL * (1 + RATE) + 0.5 * SPOT;", "endmethod;"};
inline const char* const kSwapMethod[] = {"method PRICE_SWAP kind=pricing;",
                                          "  _value_ = NOTIONAL * RATE - FIXED * SPOT;", "endmethod;"};

/* The formulas of the two methods, as the tests compute them. */
inline double bondPrice(double notional, double rate, double spot) { return notional * (1 + rate) + 0.5 * spot; }
inline double swapPrice(double notional, double fixed, double rate, double spot) { return notional * rate - fixed * spot; }

inline qovt::StoreNode pricingStore(QOVHandle* h) {
    return environmentStore(h, {instType("BOND", "PRICE_BOND"), instType("SWAP", "PRICE_SWAP")},
                            {{"PRICE_BOND", std::vector<std::string>(std::begin(kBondMethod), std::end(kBondMethod))},
                             {"PRICE_SWAP", std::vector<std::string>(std::begin(kSwapMethod), std::end(kSwapMethod))}});
}

/*
** The pricing store with the mitigant type COLL, whose mitigation method
** MIT_COLL lowers its exposure's value by the row's AMOUNT times one plus
** the state's RATE when the row's MITIGATIONTYPE is COLL.
*/
inline qovt::StoreNode mitigationStore(QOVHandle* h) {
    return environmentStore(h, {instType("BOND", "PRICE_BOND"), instType("SWAP", "PRICE_SWAP")},
                            {{"PRICE_BOND", std::vector<std::string>(std::begin(kBondMethod), std::end(kBondMethod))},
                             {"PRICE_SWAP", std::vector<std::string>(std::begin(kSwapMethod), std::end(kSwapMethod))}},
                            {}, {}, {}, {}, {}, {}, {}, {}, {}, {{"COLL", "MIT_COLL"}},
                            {{"MIT_COLL", {"method mit_coll kind=mitigate;",
                                           "  if mitigationtype = 'COLL' then _value_ = _value_ - amount * (1 + rate);",
                                           "endmethod;"}}});
}

/*
** The store of loaded values with mitigation rows: types BOND and SWAP
** without pricing methods, and the mitigant type COLL whose method takes
** the row's AMOUNT off its exposure's value when its MITIGATIONTYPE is COLL.
*/
inline qovt::StoreNode loadedMitigationStore(QOVHandle* h) {
    return environmentStore(h, {instType("BOND", ""), instType("SWAP", "")}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                            {{"COLL", "MIT_COLL"}},
                            {{"MIT_COLL", {"method mit_coll kind=mitigate;",
                                           "  if mitigationtype = 'COLL' then _value_ = _value_ - amount;", "endmethod;"}}});
}

/* The same store whose mitigation method sets the project's abort code on the row of amount 3: the mitigation fails there. */
inline qovt::StoreNode failingMitigationStore(QOVHandle* h) {
    return environmentStore(h, {instType("BOND", "PRICE_BOND"), instType("SWAP", "PRICE_SWAP")},
                            {{"PRICE_BOND", std::vector<std::string>(std::begin(kBondMethod), std::end(kBondMethod))},
                             {"PRICE_SWAP", std::vector<std::string>(std::begin(kSwapMethod), std::end(kSwapMethod))}},
                            {}, {}, {}, {}, {}, {}, {}, {}, {}, {{"COLL", "MIT_COLL"}},
                            {{"MIT_COLL", {"method mit_coll kind=mitigate;", "  if amount = 3 then _project_abort_ = 9;",
                                           "  _value_ = _value_ - amount * (1 + rate);", "endmethod;"}}});
}

/*
** The scoring store: the pricing store's types, the bond's price adding
** its counterparty's score PD, and the counterparty type BANK whose
** scoring method SCORE_BANK gives PD from the counterparty's RATING and
** the state's RATE (mcType 1: the type averages over samples).
*/
inline const char* const kScoredBondMethod[] = {"method PRICE_BOND kind=pricing;",
                                                "  _value_ = NOTIONAL * (1 + RATE) + 0.5 * SPOT + PD;", "endmethod;"};
inline const char* const kScoreMethod[] = {"method SCORE_BANK kind=scoring;", "  PD = RATING * 100 + RATE;", "endmethod;"};
inline double scoreOf(double rating, double rate) { return rating * 100 + rate; }

inline qovt::StoreNode scoringStore(QOVHandle* h, int32_t mcType = 0) {
    qovt::CptyDesc bank;
    bank.name = "BANK";
    bank.scoring = "SCORE_BANK";
    bank.mcType = mcType;
    StoreMethod score{"SCORE_BANK", std::vector<std::string>(std::begin(kScoreMethod), std::end(kScoreMethod))};
    score.kind = 11;
    return environmentStore(
        h, {instType("BOND", "PRICE_BOND"), instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(kScoredBondMethod), std::end(kScoredBondMethod))},
         {"PRICE_SWAP", std::vector<std::string>(std::begin(kSwapMethod), std::end(kSwapMethod))}, score},
        {}, {}, {}, {}, {}, {}, {}, {}, {bank});
}

/* v for a run on kernel h whose row abortRow (from 1; 0: none) is of the type ABORTS, whose pricing fails. */
inline EmptyPriceVariant abortingVariant(EmptyPriceVariant v, QOVHandle* h, int32_t abortRow) {
    if (abortRow <= 0) return v;
    const std::vector<uint8_t> image = qovt::storeImage(h, abortingStore(h));
    v.image.assign(image.begin(), image.end());
    v.abortRow = abortRow;
    return v;
}

}  // namespace ostrelt
