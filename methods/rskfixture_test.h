/*
** Fixture of the loader tests: a kernel, a journal of the instance, the
** sefrane extension loaded by name with one instance, typed calls of its
** slots, and a complete RiskMetadata store of any export version built by
** the testkit writers.
*/
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qovrskinst.h"
#include "qovrskutil.h"
#include "riskstore.h"
#include "testkit.h"

namespace rskt {

using qovt::ItemWriter;
using qovt::MethodMember;
using qovt::StoreNode;

/* The child of a store tree named name, or null. */
inline StoreNode* child(StoreNode& n, const std::wstring& name) {
    // Scans in order and takes the first exact match. The pointer leads into n.children, so adding
    // or removing a child afterwards can leave it dangling.
    for (StoreNode& c : n.children)
        if (c.name == name) return &c;
    return nullptr;
}

/* Replaces (or adds) an item of the tree. */
inline void setItem(StoreNode& n, const std::wstring& name, const ItemWriter& w) {
    StoreNode* c = child(n, name);
    // Only the bytes are replaced, so the member keeps its place in the tree. A test can thus take
    // fullStore and swap one member without creating a second one of that name.
    if (c != nullptr) c->bytes = w.bytes;
    else n.item(name, w);
}

/* Removes a child of the tree. */
inline void removeChild(StoreNode& n, const std::wstring& name) {
    for (size_t i = 0; i < n.children.size(); ++i)
        if (n.children[i].name == name) {
            // Erasing shifts the later children, so the loop ends here. Only the first match goes;
            // a second child of the same name would stay.
            n.children.erase(n.children.begin() + static_cast<long>(i));
            return;
        }
}

/* Adds a kind's two method members. */
inline void addMethods(StoreNode& root, MethodMember k, const std::vector<qovt::MethodDesc>& m, int32_t v,
                       int32_t rep = 1) {
    setItem(root, qovt::methodsMemberName(k), qovt::writeMethods(k, m, v, rep));
    // Project methods get no argument member, so for that kind a single member is written.
    if (k != MethodMember::PROJECT) setItem(root, qovt::argsMemberName(k), qovt::writeMethodArgs(m, rep));
}

/* A method description. */
inline qovt::MethodDesc meth(const std::string& name, int32_t kind) {
    qovt::MethodDesc d;
    d.name = name;
    d.kind = kind;
    // The source text is derived from the name: meth("PV1", 9) gives "method PV1;". Other fields
    // keep their defaults until the caller sets them.
    d.text = "method " + name + ";";
    return d;
}

/* A complete store: every member the Captain and client sets read, of export version v. */
inline StoreNode fullStore(int32_t v, int32_t rep = 1) {
    // Members refer to each other by plain text, so a rename must be made on both sides. BOND
    // names PRICE_BOND, PL_BOND, MODEL1, MOV1 and TM1; project P names Main, MC1, RFT1 and COMP1;
    // COLL names MIT1 and CORP names SCORE1.
    StoreNode root;
    qovt::VersionDesc vd;
    vd.version = v;
    vd.text1 = "Library description";
    vd.text2 = "Environment";
    vd.text3 = "More";
    root.item(L"VERSION_INFO", qovt::writeVersionInfo(vd, rep));
    root.item(L"REFTYPES", qovt::writeRefTypes({{"RiskFactor", 1, 301}, {"DISCOUNT", 2, 321}}, rep));
    root.item(L"TIMEGRID", qovt::writeTimeGrids({{"G4", {3, 6, 9, 12}, 45}, {"GRIDB", {1}, 60}}, rep));
    qovt::VarDesc ir1;
    ir1.name = "IR1";
    ir1.type = 2;
    ir1.lagGrid = "G4";
    ir1.coords = {{"1Y", 1.0}};
    ir1.post = 7;
    ir1.label = "Rate one";
    qovt::VarDesc ireur;
    ireur.name = "IR_EUR";
    ireur.type = 2;
    qovt::VarDesc fx;
    fx.name = "FXS";
    fx.role = 441;
    fx.currency = "USD";
    fx.fromCurrency = "EUR";
    qovt::VarDesc vol;
    vol.name = "VOL_EUR";
    vol.role = 501;
    vol.baseVar = "EURUSD";
    qovt::VarDesc eurusd;
    eurusd.name = "EURUSD";
    eurusd.type = 3;
    eurusd.level = 2;
    // VOL_EUR comes before EURUSD, its base variable, so a reader that resolves base variables
    // meets a forward reference.
    root.item(L"RFVARS", qovt::writeVars({ir1, ireur, fx, vol, eurusd}, rep));
    qovt::ArrayDesc curve;
    curve.name = "IR_EUR";
    curve.elementNames = {"1Y", "2Y"};
    curve.values = {0.01, 0.02};
    curve.role = 321;
    qovt::ArrayDesc other;
    other.name = "WEIGHTS";
    // Four elements without names, in contrast to the curve above, whose two names and two values
    // run in parallel.
    other.unnamedCount = 4;
    root.item(L"ARRAY", qovt::writeArrays({curve, other}, rep));
    root.item(L"IVARS", qovt::writeInstVars({{"InstType", 2, 8, "type"}, {"NOTIONAL", 1, 0, ""}, {"FLOWS", 60, 5, ""}}, rep));
    qovt::InstTypeDesc bond;
    bond.name = "BOND";
    bond.pricing = "PRICE_BOND";
    bond.postLoad = "PL_BOND";
    bond.models = {{"MODEL1", "PD", "AA", "BB", 0.5, "MOV1", "TM1"}};
    bond.mcType = 1;
    bond.mcReps = 50;
    // Each default fills one value field: RATE the number 0.05 with an empty text, CCY the text
    // EUR with a zero number.
    bond.defaults = {{"RATE", 8, 1, 0.05, ""}, {"CCY", 3, 2, 0, "EUR"}};
    bond.extra = {"X1"};
    // Only the name is set, which covers an instrument type without pricing method, models or
    // defaults.
    qovt::InstTypeDesc quad;
    quad.name = "QUAD";
    root.item(L"INSTRUMENTS", qovt::writeInstruments({bond, quad}, v, rep));
    qovt::OutVarDesc uv;
    uv.name = "IR1";
    uv.kind = 2;
    uv.options[8] = 3;
    uv.options[9] = 9;
    uv.options[3] = 0;
    root.item(L"USEROUTVARS", qovt::writeUserOutVars({uv}, v, rep));
    root.item(L"MITIGANTS", qovt::writeMitigants({{"COLL", "MIT1"}}, rep));
    root.item(L"COUNTERPARTIES", qovt::writeCounterparties({{"CORP", "SCORE1", {{"MODEL1", "LGD", "", "", 0, "", ""}}, 1}}, v, rep));
    root.item(L"REFMAPS", qovt::writeRefMaps({{"DISCOUNT", "EUR", "", "IR_EUR"}, {"AUTO", "CCY", "", "#AUTO"}}, rep));
    qovt::AnalysisDesc mc;
    mc.name = "MC1";
    mc.kind = 7;
    mc.sources = {qovt::SourceDesc{}};
    qovt::OutVarDesc pl;
    pl.name = "PL";
    qovt::OutVarDesc ref;
    ref.name = "IR1";
    ref.kind = 2;
    mc.outVars = {pl, ref};
    qovt::AnalysisDesc cf;
    cf.name = "CF1";
    cf.kind = 13;
    cf.refAnalysis = "MC1";
    cf.duration = 1;
    cf.rates = {"IR1"};
    root.item(L"ANALYSES", qovt::writeAnalyses({mc, cf}, v, rep));
    qovt::ProjectDesc p;
    p.name = "P";
    p.portfolio = "Main";
    p.analyses = {"MC1"};
    qovt::SourceDesc cur;
    qovt::SourceDesc series;
    series.type = 1;
    // The source of type 1 stands first, so code that picks a source by position gets a different
    // one from code that looks for the other.
    p.sources = {series, cur};
    p.rftMethods = {"RFT1"};
    p.compMethods = {"COMP1"};
    qovt::addProject(root, 0, p, v, rep);
    qovt::MethodDesc price = meth("PRICE_BOND", 3);
    price.cf = {{"CF.MATURITY", "MATURITY", "", 1}};
    price.refs = {{"DISCOUNT.CURRENCY.TERM", -1, ""}};
    // NOTIONAL is listed twice, with the flags 1, 0 and then 0, 1, so code that keys arguments by
    // name alone meets a duplicate.
    price.args = {{"NOTIONAL", 1, 0}, {"IR_EUR", 1, 0}, {"PV", 0, 1}, {"NOTIONAL", 0, 1}};
    // PRICE_B is a prefix of PRICE_BOND, so a lookup that compares only the shorter length would
    // confuse them. SCORE1, the method CORP names, has kind 11 but lives in the pricing member
    // too.
    addMethods(root, MethodMember::PRICING, {price, meth("SCORE1", 11), meth("PRICE_B", 3)}, v, rep);
    addMethods(root, MethodMember::POSTLOAD, {meth("PL_BOND", 16)}, v, rep);
    addMethods(root, MethodMember::MODEL, {meth("MODEL1", 17)}, v, rep);
    addMethods(root, MethodMember::MOVERRIDE, {meth("MOV1", 18)}, v, rep);
    addMethods(root, MethodMember::PROJECT, {meth("PRJ1", 3)}, v, rep);
    addMethods(root, MethodMember::PV, {meth("PV1", 9)}, v, rep);
    qovt::MethodDesc comp = meth("COMP1", 15);
    comp.opt1 = 1;
    comp.opt3 = 1;
    addMethods(root, MethodMember::COMP, {comp}, v, rep);
    qovt::MethodDesc pq = meth("PQ1", 19);
    pq.args = {{"WEIGHTS", 1, 0}};
    addMethods(root, MethodMember::PQRY, {pq}, v, rep);
    qovt::MethodDesc ru = meth("RU1", 21);
    ru.hidden = 1;
    addMethods(root, MethodMember::ROLLUP, {ru}, v, rep);
    addMethods(root, MethodMember::INPUT, {meth("IN1", 2)}, v, rep);
    qovt::MethodDesc mit = meth("MIT1", 12);
    mit.args = {{"COLLVAL", 0, 1}, {"EXPOSURE", 1, 0}};
    addMethods(root, MethodMember::MIT, {mit}, v, rep);
    addMethods(root, MethodMember::RFT, {meth("RFT1", 5)}, v, rep);
    qovt::ScenCfDescDesc sc;
    sc.name = "SCF1";
    sc.kind = 50;
    sc.caseRule = 83;
    sc.names = {"LEG1", "LEG2"};
    root.item(L"SCENCF", qovt::writeScenCf({sc}, v, rep));
    qovt::PortSourceDesc ps;
    ps.renames = {{"A", "AA"}, {"B", "BB"}};
    ps.end = -2;
    // The names differ only in case and lead to different paths, so a test can tell an exact match
    // (/out for Main) from one that ignores case.
    root.item(L"PORTFOLIOS", qovt::writePortfolios({{"Main", "/out", {ps}, {}}, {"MAIN", "/out2", {}, {}}}, rep));
    root.item(L"DRIVER", qovt::writeDrivers({{"D1", "Driver one", 2, {{"NOTIONAL", "IR1", ""}, {"RATE", "", ""}}, {"IR1"}, {}}}, rep));
    root.item(L"FILTER", qovt::writeFilters({{"F1", "x > 1"}}, rep));
    // DM1 ends in a NaN and DM2 in 100. A NaN is unequal even to itself, so check it with
    // std::isnan, not by comparison.
    root.item(L"DISTMEASURES", qovt::writeDistMeasures({{"DM1", "", "DMF1", {}, 1, 0, std::nan("")}, {"DM2", "txt", "DMF2", {0.5}, 2, 1, 100}}, rep));
    root.item(L"USERSTATS", qovt::writeUserStats({{"US1", "", "USF1", 1}, {"US2", "", "USF2", 3}}, rep));
    root.item(L"FORMATXML", qovt::writeFormatXml("<fmt/>", rep));
    root.item(L"FMTCATEGORIES", qovt::writeFormats({{"_VALUE_FMT_", "BEST"}, {"_NUM_FMT_", "BEST"}, {"_PCT_FMT_", "PERCENT"},
                                                   {"_DATE_FMT_", "DATE9"}, {"_DATETIME_FMT_", "DATETIME"},
                                                   {"_CFNOTE_FMT_", "BEST"}}, rep));
    root.item(L"VARFORMATS", qovt::writeFormats({{"IR1", "PERCENT", 8, 4}}, rep));
    // The member exists from version 43 on: a store of version 42 lacks it, one of 43 has it.
    if (v >= 43) root.item(L"MKTDATA", qovt::writeMarketData({qovt::SourceDesc{}}, v, rep));
    root.item(L"TMXDESC", qovt::writeTmxDescs({{"TM1", 1, 0}, {"TM2", 3, 1}}, rep));
    return root;
}

/* Typed slot calls. */
typedef int32_t (*ImportImageFn)(void**, const void*, int32_t, const char*, int32_t);
typedef int32_t (*ImportPathFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
typedef int32_t (*MinimalFn)(void**, const void*, int32_t, const char*, int32_t, const char*);
typedef int32_t (*OverrideFn)(void**, const void*, int32_t, void*, int32_t);
typedef int32_t (*ImportOverrideFn)(void**, const void*, int32_t);
typedef int32_t (*FormatsFn)(void**, const QOVChar*, int32_t);
typedef void* (*FindFn)(void**, const char*, int32_t);
typedef int32_t (*MethodByNameFn)(void**, const char*, MethodSpec**);
typedef int32_t (*ListFn)(void**, void**);
typedef int32_t (*DataImageFn)(void**, const void*, int32_t, int32_t, int32_t);

/* A kernel, a journal and one sefrane instance made through the extension loaded by name. */
class Loader : public ::testing::Test {
protected:
    // Members are destroyed in reverse order and after TearDown, so the kernel outlives the
    // journal, extension and instance made from it.
    qovt::Kernel k;
    // The null defaults matter: googletest runs TearDown even after an ASSERT has ended SetUp
    // early, and the null tests there skip what was never made.
    QOVJournal* j = nullptr;
    ExtensionRec* rec = nullptr;
    void** inst = nullptr;
    std::string dir;

    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"TAVRELJnl", &j), QOV_OK);
        rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
        ASSERT_NE(rec, nullptr);
        auto create = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1]);
        inst = create(rec, j);
        ASSERT_NE(inst, nullptr);
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // dir is set only after success and stays empty otherwise.
        char tmpl[] = "/tmp/rsktest_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The instance goes first, since its destroy function comes from the extension record
        // released next. The journal it was created with goes last.
        if (inst != nullptr) destroyInstance();
        if (rec != nullptr) rec->release(rec);
        if (j != nullptr) j->destroy(j);
        std::string cmd = "rm -rf '" + dir + "'";
        // Without this test a failed SetUp would run the command on an empty path.
        if (!dir.empty()) {
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }
    void destroyInstance() {
        auto destroy = reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2]);
        EXPECT_EQ(destroy(rec, inst), QOV_OK);
        // Lets a test destroy the instance itself without TearDown doing it again. After that,
        // slot() and priv() must not be used.
        inst = nullptr;
    }
    template <typename F>
    F slot(int32_t n) {
        // n is not range-checked, and F must be the exact pointer type of the function in that
        // slot.
        return reinterpret_cast<F>(inst[n]);
    }
    SefranePrivate* priv() { return rskPrivate(inst); }
    void** runtime() { return priv()->andrith; }

    int32_t importImage(const StoreNode& root, int32_t subset = 0, int32_t rep = 1) {
        // rep must be the one the tree's items were written with; nothing here compares the two.
        // The image lives only until this call returns, so nothing the import keeps may point into
        // it.
        std::vector<uint8_t> img = qovt::storeImage(k.h, root, rep);
        // EXPECT rather than ASSERT, because ASSERT macros need a function returning void.
        EXPECT_FALSE(img.empty());
        return slot<ImportImageFn>(RSKU_IMPORTMETADATAFROMMEMORY)(inst, img.data(), static_cast<int32_t>(img.size()),
                                                                  nullptr, subset);
    }
    std::wstring pathOf(const std::string& name) {
        std::string p = dir + "/" + name;
        // Widens byte by byte, which is right for ASCII names only; a multibyte character would
        // become several wide ones.
        return std::wstring(p.begin(), p.end());
    }
    int32_t importPath(const StoreNode& root, int32_t withFilters, int32_t subset) {
        // The file name is fixed, so a second import in the same test writes to the same path.
        std::string p = dir + "/meta.store";
        EXPECT_TRUE(qovt::writeStore(k.h, root, p));
        std::wstring w(p.begin(), p.end());
        // withFilters and subset are both int32_t, so exchanging them would compile.
        return slot<ImportPathFn>(RSKU_IMPORTMETADATA)(inst, w.c_str(), static_cast<int32_t>(w.size()), nullptr,
                                                       withFilters, subset);
    }
    int32_t loadMinimal(const StoreNode& root, const char* project = nullptr) {
        std::vector<uint8_t> img = qovt::storeImage(k.h, root);
        return slot<MinimalFn>(RSKU_LOADTAVRELMINIMAL)(inst, img.data(), static_cast<int32_t>(img.size()), nullptr, 1,
                                                       project);
    }
    /* The journal's lines, each with its level word. */
    std::vector<std::wstring> lines() {
        std::vector<std::wstring> out;
        for (int64_t i = 0; i < j->lineCount(j); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            // The text is built from pointer and length, without relying on a terminator. Lines
            // that fail to read are left out, so positions in the result may differ from journal
            // indexes; the level is not kept.
            if (j->lineAt(j, i, &level, &t, &len) == QOV_OK) out.emplace_back(t, static_cast<size_t>(len));
        }
        return out;
    }
    bool journalHas(const std::wstring& part) {
        // A case-sensitive substring search. An empty part matches as soon as the journal has one
        // line.
        for (const std::wstring& l : lines())
            if (l.find(part) != std::wstring::npos) return true;
        return false;
    }
    MethodSpec* method(int32_t s, const char* name) {
        MethodSpec* m = nullptr;
        // The status is dropped, so a test that needs it must call the slot itself. m starts as
        // null, which is what comes back if the slot writes nothing.
        slot<MethodByNameFn>(s)(inst, name, &m);
        return m;
    }
};

}  // namespace rskt
