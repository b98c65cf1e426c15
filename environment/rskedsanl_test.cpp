/*
** Tests of analyses in the environment: one analysis of every type built
** in the engine, written with its item tables and loaded in a fresh risk
** session with an equal payload; type codes and the header pass, horizons
** sorted and made distinct, group members in index order, and stored rows
** the loaders refuse or mend (grid counts, seeds, degrees of freedom,
** combined modes, cash-flow references, conditional texts, indexes).
*/
#include "rskeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

// Missing values come out as ".", because a missing value is not equal to itself. Other values
// print with six decimals, so 0.94 becomes "0.940000" and a difference smaller than that does not
// show in a comparison.
std::string num(double v) { return v != v ? "." : std::to_string(v); }
// A null pointer and a length of zero or less both give "", so a name that was not set compares
// equal to an empty one.
std::string txt(const char* p, int64_t n) { return p != nullptr && n > 0 ? std::string(p, static_cast<size_t>(n)) : ""; }

// Fixture for the round trips: make builds a record, payload flattens it to text, and loaded finds
// the record of that name in the current session, so the two texts can be compared after fresh.
class Analyses : public RiskEnvTest {
protected:
    Analyses() : RiskEnvTest("ANLLIB") {}

    // Makes an analysis record in the engine and appends its object to the list, whose order is
    // the order of the written rows. The evaluation date differs by type (type 7 gets 22007), so
    // dates loaded into the wrong analysis show up.
    RiskAnalysis* make(const char* name, int32_t type, std::vector<RiskObjectHeader*>* into) {
        RiskObjectHeader* o = object(RSK_TYPE_ANALYSIS, 33, name);
        EXPECT_EQ(rskanld(rs, 0, &o->name, 0, 0, o), 0);
        auto* a = static_cast<RiskAnalysis*>(o->payload);
        a->type = type;
        a->evaluationDate = 22000 + type;
        a->moreDate = skmissv_struct[SKMISS_STANDARD];
        into->push_back(o);
        return a;
    }
    // The ASSERT leaves this helper only, not the test that called it. Names keep their order,
    // which list later compares.
    void names(RiskAnalysis* a, int32_t kind, std::initializer_list<const char*> ns) {
        for (const char* n : ns) {
            NameValue v = nv(n);
            ASSERT_EQ(rsasimb(rs, a, &v, kind), 0);
        }
    }
    // Fills the simulation settings with values that differ enough to expose swapped columns.
    // Horizons are 10, 20, 30 and so on, already ascending and distinct, so the sorting done on
    // load leaves them as they are; for 3 horizons the largest is 30. Both arrays come from the
    // session's pool.
    static void simSettings(RiskSimSettings* m, RiskSession* s, int32_t horizons) {
        m->startDate = 21000;
        m->endDate = 21500;
        m->alphaCount = 2;
        m->alphas = static_cast<double*>(s->pool->alloc(s->pool, 16, QOV_ALLOC_ZERO));
        m->alphas[0] = 0.95;
        m->alphas[1] = 0.99;
        m->horizonCount = horizons;
        m->horizons = static_cast<int32_t*>(s->pool->alloc(s->pool, 4 * static_cast<uint64_t>(horizons), QOV_ALLOC_ZERO));
        for (int32_t i = 0; i < horizons; ++i) m->horizons[i] = 10 * (i + 1);
        m->maxHorizon = 10 * horizons;
        m->draws = 1000;
        m->seed = 777;
        m->stressValue = 1.5;
        m->degreesOfFreedom = 0;
        m->wishartOn = 1;
        m->wishart = 4;
        m->stressParmOn = 0;
        m->stressParm = skmissv_struct[SKMISS_STANDARD];
        m->lambda = 0.94;
        m->generator = 2;
        m->errorModel = 1;
        m->missingAdjust = 3;
        // The interval is copied without a terminator, so intervalLen has to be set with it;
        // payload reads exactly that many characters.
        std::memcpy(m->interval, "MONTH", 5);
        m->intervalLen = 5;
        m->align = 'E';
        m->pl = 1;
        m->ret = 1;
        m->perturb = 1;
        m->steps = 2;
    }
    // Each name is followed by a comma, so the order and the borders between names are part of the
    // comparison.
    static std::string list(const RiskNameNode* n) {
        std::string out;
        for (; n != nullptr; n = n->next) out += txt(n->name.text, n->name.length) + ",";
        return out;
    }
    /* Everything a round trip keeps, as text. */
    static std::vector<std::string> payload(const RiskAnalysis* a) {
        // One string per group of fields, so that a failed comparison names the group that
        // differs. Fields left out here, such as maxHorizon, factorCount and riskFactorCount, are
        // not checked by the round trip; a new stored field has to be added here to be covered.
        std::vector<std::string> out;
        auto add = [&](const std::string& s) { out.push_back(s); };
        add("type " + std::to_string(a->type) + " dates " + num(a->evaluationDate) + " " + num(a->moreDate));
        add("outvars " + list(a->outVars) + std::to_string(a->outVarCount) + " negexp " + std::to_string(a->negExp));
        add("rf " + list(a->riskFactors) + " in " + list(a->inputData) + " cat " + list(a->categories) + " marg " +
            list(a->marginals) + " mixed " + list(a->mixedSims));
        std::string g = "group";
        // Follows the next pointers instead of indexing the array, so a broken chain shows even
        // when groupCount is right.
        for (const RiskGroupMember* m = a->groupFirst; m != nullptr; m = m->next) g += " " + txt(m->name.text, m->name.length);
        add(g + " " + std::to_string(a->groupCount));
        const RiskSimSettings& m = a->sim;
        std::string sim = "sim " + num(m.startDate) + " " + num(m.endDate) + " a" + std::to_string(m.alphaCount);
        for (int32_t i = 0; m.alphas != nullptr && i < m.alphaCount; ++i) sim += " " + num(m.alphas[i]);
        sim += " h" + std::to_string(m.horizonCount);
        for (int32_t i = 0; m.horizons != nullptr && i < m.horizonCount; ++i) sim += " " + std::to_string(m.horizons[i]);
        sim += " " + num(m.draws) + " " + num(m.seed) + " " + num(m.stressValue) + " " + std::to_string(m.degreesOfFreedom) +
               " " + std::to_string(m.wishartOn) + num(m.wishart) + " " + std::to_string(m.stressParmOn) + num(m.stressParm) +
               " " + num(m.lambda) + " " + std::to_string(m.generator) + std::to_string(m.errorModel) +
               std::to_string(m.missingAdjust) + " " + std::string(m.interval, static_cast<size_t>(m.intervalLen)) + m.align +
               " " + std::to_string(m.pl) + std::to_string(m.exp) + std::to_string(m.ret) + std::to_string(m.perturb) +
               std::to_string(m.steps) + std::to_string(m.historicalOverlap) + std::to_string(m.matchType);
        // The settings text is built for any type but compared for simulations and types 17 and
        // 10. Type 10 keeps its interval and alignment in the same structure.
        if (is_simulation(a) || a->type == 17 || a->type == 10) add(sim);
        add("sens " + std::to_string(a->theta) + std::to_string(a->secondDeriv) + std::to_string(a->numericDeriv) + " " +
            txt(a->instType.text, a->instType.length) + " " + txt(a->instId.text, a->instId.length));
        std::string sc = "scen " + txt(a->scenInput.text, a->scenInput.length) + " " + std::to_string(a->defaultPertType);
        for (int32_t i = 0; i < a->pmxCount; ++i)
            sc += " [" + txt(a->pmx[i].name.text, a->pmx[i].name.length) + " " +
                  std::string(a->pmx[i].member, static_cast<size_t>(a->pmx[i].memberLen)) + " " +
                  std::string(a->pmx[i].libref, 8) + " " + std::to_string(a->pmx[i].inlinePerturbations) + "/" +
                  std::to_string(a->pmx[i].inlineDimensions) + "]";
        add(sc);
        // The list number is part of the text, so a perturbation loaded into the wrong list fails
        // even when its own fields are right.
        for (int32_t l = 0; l < RSK_PERT_LISTS; ++l)
            for (const RiskPerturbation* p = a->perts[l]; p != nullptr; p = p->next)
                add("pert " + std::to_string(l) + " " + txt(p->name.text, p->name.length) + " " + num(p->value) + " " +
                    std::to_string(p->type) + " " + txt(p->conditional.text, p->conditional.length));
        for (const RiskCurveFactor* f = a->factors; f != nullptr; f = f->next)
            add("factor " + txt(f->variable.text, f->variable.length) + " " + num(f->minimum) + " " + num(f->maximum) +
                " " + std::to_string(f->grids) + " " + std::to_string(f->type));
        add("sim6/7 " + std::to_string(a->sourceVersion) + std::to_string(a->shrinkage) + std::to_string(a->pivot) + " " +
            txt(a->copulaName.text, a->copulaName.length) + " " + txt(a->covTable.text, a->covTable.length));
        add("delta " + txt(a->deltaInput.text, a->deltaInput.length) + " pos " +
            txt(a->posRiskFactor.text, a->posRiskFactor.length) + " " + num(a->benchTime));
        add("cf " + std::to_string(a->cfKind) + std::to_string(a->durationType) + std::to_string(a->bucketType) + " " +
            txt(a->cfAnalysis.text, a->cfAnalysis.length));
        std::string opt = "opt " + txt(a->simName.text, a->simName.length) + " " + std::to_string(a->simKind) + " h" +
                          std::to_string(a->optHorizonCount) + " " + std::to_string(a->objective) +
                          std::to_string(a->constraint) + std::to_string(a->combinedMode) +
                          std::to_string(a->variableKind) + std::to_string(a->dropMissing);
        // The constraint lists may have different lengths, with elementCounts[i] giving the length
        // of list i. Counts 2 and 1 with the values below print as " [1.500000,-2.000000,]
        // [7.000000,]".
        for (int32_t i = 0; i < a->constraintLists; ++i) {
            opt += " [";
            for (int32_t j = 0; j < a->elementCounts[i]; ++j) opt += num(a->constraintValues[i][j]) + ",";
            opt += "]";
        }
        add(opt + " " + txt(a->linear.path, a->linear.pathLen) + " " + txt(a->bounds.path, a->bounds.pathLen));
        // The line is added only when there is a copula, so a copula lost or made up on load
        // changes the number of strings as well.
        if (a->copula != nullptr) add("copula " + std::to_string(a->copula->type) + " " + num(a->copula->parameter));
        return out;
    }
    // Null when the table has no such analysis or the object has no record, which lets the caller
    // assert before it reads the payload.
    RiskAnalysis* loaded(const char* name) {
        RiskObjectHeader* o = get(rsp_get_rsksymtbl(rs, RSK_TYPE_ANALYSIS, 0), name);
        return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
    }
};

// Builds analyses of 14 types, notes their text, writes them, and compares after loading in a
// fresh session. Types 8 and 14 appear in later tests, since the first is used for the horizons
// and the second has no item tables.
TEST_F(Analyses, EveryTypeRoundTripsThroughAFreshSession) {
    std::vector<RiskObjectHeader*> os;
    make("None", 1, &os);
    RiskAnalysis* sens = make("Sens", 2, &os);
    sens->theta = 1;
    sens->numericDeriv = 1;
    NameValue it = nv("BOND"), id = nv("INSTID");
    ASSERT_EQ(rsadela(rs, sens, 1, 0, 1, &it, &id), 0);
    names(sens, RSK_ANL_OUTVARS, {"VALUE", "PL"});
    NameValue rf1 = nv("RATE1"), rf2 = nv("RATE2");
    ASSERT_EQ(rsafaca(rs, sens, &rf1), 0);
    ASSERT_EQ(rsafaca(rs, sens, &rf2), 0);
    RiskAnalysis* curve = make("Curve", 3, &os);
    // Grid counts have to lie in 2 to 32767 to survive the load, as the test of curve rows shows;
    // 21 and 5 here and 3 and 9 for the surface do.
    ASSERT_EQ(rsafacg(rs, curve, &rf1, -0.01, 0.01, 21, 1), 0);
    ASSERT_EQ(rsafacg(rs, curve, &rf2, 0.5, 2, 5, 2), 0);
    names(curve, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* surface = make("Surface", 4, &os);
    ASSERT_EQ(rsafacs(rs, surface, &rf1, -1, 1, 3, 0, &rf2, 0, 4, 9, 1), 0);
    names(surface, RSK_ANL_OUTVARS, {"PL"});
    RiskAnalysis* scen = make("Scen", 5, &os);
    NameValue input = nv("SCENDATA");
    // Two blank-padded names of fixed width laid end to end; the count 2 in the call says how many
    // there are.
    const char pmxNames[] = "PMXA                            PMXB                            ";
    ASSERT_EQ(rsascna(rs, scen, &input, pmxNames, 2, 3), 0);
    // The two entries differ in every field but the libref: SHOCKS has 1 perturbation and 0
    // dimensions, MOVES has 2 and 2. An exchange of the two would therefore be seen. The libref is
    // padded to 8 because payload prints all 8 characters.
    for (int32_t i = 0; i < 2; ++i) {
        std::memcpy(scen->pmx[i].member, i == 0 ? "SHOCKS" : "MOVES", i == 0 ? 6 : 5);
        scen->pmx[i].memberLen = i == 0 ? 6 : 5;
        std::memcpy(scen->pmx[i].libref, "ANLLIB  ", 8);
        scen->pmx[i].inlinePerturbations = i + 1;
        scen->pmx[i].inlineDimensions = 2 * i;
    }
    NameValue cond = nv("REGION='EU'");
    ASSERT_EQ(rsafacp(rs, scen, &rf1, 0, 1, 0, 0.02, nullptr), 0);
    ASSERT_EQ(rsafacp(rs, scen, &rf2, 0, 2, 3, -0.5, &cond), 0);
    names(scen, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* cov = make("Cov", 6, &os);
    simSettings(&cov->sim, rs, 2);
    cov->sourceVersion = 1;
    cov->pivot = 1;
    // The flag has no column of its own among the output variables: it is written as a row named
    // NEGEXP before VALUE. The loader turns that row back into the flag, so the list must come
    // back with VALUE alone and a count of 1.
    cov->negExp = 1;
    ASSERT_EQ(rskname(rs, &cov->copulaName, "GAUSS", 5), 0);
    names(cov, RSK_ANL_INPUT_DATA, {"HIST1", "HIST2"});
    names(cov, RSK_ANL_CATEGORIES, {"REGION"});
    names(cov, RSK_ANL_MARGINALS, {"DESK"});
    names(cov, RSK_ANL_OUTVARS, {"VALUE"});
    // Type 6 is one of the types that may carry an inline copula, with 7 and 15;
    // rskedsAnalysisCopula answers -1 for the others.
    cov->copula = rskcopulaNew(rs);
    ASSERT_NE(cov->copula, nullptr);
    cov->copula->type = 2;
    cov->copula->parameter = 5;
    RiskAnalysis* mc = make("Monte", 7, &os);
    simSettings(&mc->sim, rs, 3);
    // The name is first pointed at the record's own buffer with length 0, so the text that rskpnam
    // fills in lives as long as the record.
    mc->covTable = NameValue{RSK_TABLE_TEXT_MAX, 0, mc->covTableBuf};
    ASSERT_EQ(rskpnam(rs, &mc->covTable, "ANLLIB.COVS", 11), 0);
    names(mc, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* scensim = make("ScenSim", 9, &os);
    simSettings(&scensim->sim, rs, 1);
    scensim->sim.matchType = 4;
    RiskAnalysis* mixed = make("Mixed", 18, &os);
    simSettings(&mixed->sim, rs, 1);
    names(mixed, RSK_ANL_MIXED_SIMS, {"COV", "MONTE"});
    RiskAnalysis* delta = make("Delta", 10, &os);
    NameValue din = nv("DELTAIN");
    rskname(rs, &delta->deltaInput, din.text, din.length);
    delta->deltaInput = NameValue{RSK_NAME_MAX, 0, delta->deltaInputBuf};
    rskname(rs, &delta->deltaInput, din.text, din.length);
    // Type 10 has no simulation step in its load order, which is tables 53, 35 and 52, so the
    // interval and alignment have to come back without a row of table 46.
    std::memcpy(delta->sim.interval, "WEEK", 4);
    delta->sim.intervalLen = 4;
    delta->sim.align = 'M';
    names(delta, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* pos = make("PosEq", 12, &os);
    pos->posRiskFactor = NameValue{RSK_NAME_MAX, 0, pos->posRiskFactorBuf};
    rskname(rs, &pos->posRiskFactor, "RATE1", 5);
    pos->benchTime = 2.5;
    RiskAnalysis* cf = make("Flows", 13, &os);
    // Kind 3 is what makes a cash-flow analysis write and read risk-factor rows. With another kind
    // the factor added below would get no row and the payloads would differ.
    cf->cfKind = 3;
    cf->durationType = 2;
    cf->bucketType = 1;
    ASSERT_EQ(rsafaca(rs, cf, &rf1), 0);
    RiskAnalysis* opt = make("Opt", 17, &os);
    opt->simName = NameValue{RSK_NAME_MAX, 0, opt->simNameBuf};
    rskname(rs, &opt->simName, "MONTE", 5);
    // The steps of type 17 read neither the simulation, the alphas nor the output variables, so
    // the expected record takes them, and the dates, from MONTE, the simulation it names. The copy
    // is shallow: both records share the alphas, the horizons and the list of output variables.
    opt->sim = mc->sim;
    opt->evaluationDate = mc->evaluationDate;
    opt->moreDate = mc->moreDate;
    opt->outVars = mc->outVars;
    opt->outVarCount = mc->outVarCount;
    opt->simKind = 1;
    // For type 17 the horizon writer uses this count, not the one in the settings, and the load
    // sets it to the number of distinct horizons. It must match the three horizons 10, 20 and 30
    // of MONTE.
    opt->optHorizonCount = 3;
    opt->objective = 1;
    opt->constraint = 3;
    // The loader derives this mode from the objective and constraint codes, so it has to be the
    // value that belongs to objective 1 with constraint 3, or the payloads differ.
    opt->combinedMode = 5;
    opt->variableKind = 2;
    opt->dropMissing = 1;
    opt->constraintLists = 2;
    // Room for two 4-byte counts, then for two pointers. The value arrays themselves are static
    // and do not belong to the pool.
    opt->elementCounts = static_cast<int32_t*>(rs->pool->alloc(rs->pool, 8, QOV_ALLOC_ZERO));
    opt->constraintValues = static_cast<double**>(rs->pool->alloc(rs->pool, 16, QOV_ALLOC_ZERO));
    opt->elementCounts[0] = 2;
    opt->elementCounts[1] = 1;
    static double values0[] = {1.5, -2}, values1[] = {7};
    opt->constraintValues[0] = values0;
    opt->constraintValues[1] = values1;
    RiskAnalysis* group = make("Group", 19, &os);
    // The members live on the stack of this test and point into their own name buffers, so they
    // must not be copied or moved. They are read by payload and write, both before the fresh
    // session.
    RiskGroupMember members[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        const char* n = i == 0 ? "SENS" : i == 1 ? "SCEN" : "COV";
        members[i].name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(n)), members[i].nameBuf};
        std::memcpy(members[i].nameBuf, n, std::strlen(n));
        if (i > 0) members[i - 1].next = &members[i];
    }
    group->groupFirst = &members[0];
    group->groupLast = &members[2];
    group->groupCount = 3;

    // Texts and names are copied out before the write and the change of session, so the comparison
    // does not depend on the old records.
    std::vector<std::vector<std::string>> want;
    std::vector<std::string> wanted;
    for (RiskObjectHeader* o : os) {
        want.push_back(payload(static_cast<RiskAnalysis*>(o->payload)));
        wanted.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
    }
    write(33, os);
    // Codes stand in the order in which the analyses were made, which is why T18 comes before T10.
    EXPECT_EQ(column(33, 849, 3), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T9", "T18", "T10",
                                                            "T12", "T13", "T17", "T19"}));
    const std::vector<std::string> outvars = column(35, 32, 32);
    EXPECT_NE(std::find(outvars.begin(), outvars.end(), "NEGEXP"), outvars.end());

    fresh();
    RiskSymTable* table = load(RSK_TYPE_ANALYSIS);
    // An exact count, so that neither a lost nor an extra analysis passes.
    EXPECT_EQ(rsksymCount(table), static_cast<int64_t>(wanted.size()));
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string& name = wanted[i];
        const RiskAnalysis* got = loaded(name.c_str());
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(payload(got), want[i]) << name;
    }
}

// Types 11 and 16 have no entry in the table of load steps, while 14 has an entry with no steps.
// The first two fail a complete load and the third succeeds, although all three are written and
// pass the header pass.
TEST_F(Analyses, TypeCodesTheHeaderPassAndTypesWithoutTables) {
    std::vector<RiskObjectHeader*> os;
    make("Opt17", 17, &os);
    RiskAnalysis* scen = make("Scen5", 5, &os);
    NameValue input = nv("SCENDATA");
    ASSERT_EQ(rsascna(rs, scen, &input, nullptr, 0, 1), 0);
    make("Eleven", 11, &os);
    make("Sixteen", 16, &os);
    make("Fourteen", 14, &os);
    RiskObjectHeader* bare = object(RSK_TYPE_ANALYSIS, 33, "Bare");   /* no analysis record */
    os.push_back(bare);
    write(33, os);
    // The analysis without a record has no type to write, so its code stays blank.
    EXPECT_EQ(column(33, 849, 3), (std::vector<std::string>{"T17", "T5", "T11", "T16", "T14", ""}));
    for (int32_t li : {35, 36, 46, 47, 48, 51, 52, 59, 105}) {
        const std::vector<std::string> rows = column(li, 0, 32);
        // The 6 is the number of analyses in the list above; each leaves one removal row in each
        // of these tables even when it has no items there. Adding an analysis to the test changes
        // the number.
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "D"), 6) << li;   /* every analysis records the removal */
    }
    fresh();
    RiskSymTable* t = load(RSK_TYPE_ANALYSIS);
    const auto* head = static_cast<RiskAnalysis*>(get(t, "SCEN5", false)->payload);
    EXPECT_EQ(head->type, 5);                                              /* "T5 " blank-padded */
    EXPECT_EQ(txt(head->scenInput.text, head->scenInput.length), "SCENDATA");   /* read in the header pass */
    EXPECT_EQ(static_cast<RiskAnalysis*>(get(t, "OPT17", false)->payload)->type, 17);
    // The header pass returns before the step table is searched, so an unknown type shows only
    // when the object is loaded completely.
    for (const char* n : {"ELEVEN", "SIXTEEN"}) {
        RiskObjectHeader* o = get(t, n, false);
        EXPECT_NE(rskedsLoadRiskObject(rs, o), 0) << n;
    }
    EXPECT_TRUE(logged("rssanlg: Unknown analysis type code 11."));
    EXPECT_TRUE(logged("rssanlg: Unknown analysis type code 16."));
    EXPECT_EQ(rskedsLoadRiskObject(rs, get(t, "FOURTEEN", false)), 0);
}

TEST_F(Analyses, HorizonsAreSortedAndMadeDistinctAndNegExpStandsAlone) {
    // H1 is sorted to 10, 20, 30, 30 and then loses the repeated 30. H2 keeps one 10 of three. H3
    // stores no horizon and must still load with a single horizon of 1.
    struct Case { const char* name; std::vector<int32_t> stored; std::vector<int32_t> want; } cases[] = {
        {"H1", {30, 10, 30, 20}, {10, 20, 30}}, {"H2", {10, 10, 10, 20}, {10, 20}}, {"H3", {}, {1}}};
    std::vector<RiskObjectHeader*> os;
    for (const Case& c : cases) {
        RiskAnalysis* a = make(c.name, 8, &os);
        // The array gets at least one entry even for H3. The true count is put back on the next
        // line; with a count of 0 the writer adds no horizon rows, so the 10 that simSettings
        // placed there is not stored.
        simSettings(&a->sim, rs, static_cast<int32_t>(c.stored.size()) > 0 ? static_cast<int32_t>(c.stored.size()) : 1);
        a->sim.horizonCount = static_cast<int32_t>(c.stored.size());
        for (size_t i = 0; i < c.stored.size(); ++i) a->sim.horizons[i] = c.stored[i];
    }
    RiskAnalysis* ne = make("NegOnly", 7, &os);
    simSettings(&ne->sim, rs, 1);
    // An analysis with the flag but no output variables must still write its NEGEXP row. The type
    // 8 analyses have neither, so that name is the only one expected.
    ne->negExp = 1;
    write(33, os);
    std::vector<std::string> outvars = column(35, 32, 32);
    outvars.erase(std::remove(outvars.begin(), outvars.end(), "D"), outvars.end());
    EXPECT_EQ(outvars, (std::vector<std::string>{"NEGEXP"}));
    fresh();
    RiskSymTable* t = load(RSK_TYPE_ANALYSIS);
    for (const Case& c : cases) {
        const auto* a = static_cast<RiskAnalysis*>(get(t, c.name)->payload);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::vector<int32_t>(a->sim.horizons, a->sim.horizons + a->sim.horizonCount), c.want) << c.name;
    }
    const auto* got = static_cast<RiskAnalysis*>(get(t, "NEGONLY")->payload);
    EXPECT_EQ(got->negExp, 1);
    EXPECT_EQ(got->outVarCount, 0);
}

TEST_F(Analyses, CurveRowsWithGridCountsOutOfRangeReachNoCurve) {
    // 2 and 32767 are the ends of the allowed range; 1 and 40000 lie outside. A bad count in the
    // RATE1 row leaves no curve at all, although the RATE2 row with its 5 points is good.
    struct Case { double grids; int32_t curves; } cases[] = {{1, 0}, {40000, 0}, {2, 2}, {32767, 2}};
    for (const Case& c : cases) {
        std::vector<RiskObjectHeader*> os;
        // The count is part of the name, so each case looks up its own analysis, for example
        // CURVES40000.
        const std::string name = "CURVES" + std::to_string(static_cast<int32_t>(c.grids));
        RiskAnalysis* a = make(name.c_str(), 3, &os);
        NameValue v1 = nv("RATE1"), v2 = nv("RATE2");
        ASSERT_EQ(rsafacg(rs, a, &v1, -1, 1, 5, 1), 0);
        ASSERT_EQ(rsafacg(rs, a, &v2, -1, 1, 5, 1), 0);
        names(a, RSK_ANL_OUTVARS, {"VALUE"});
        write(33, os);
        // The engine is given a good count of 5, and the bad one is put into the stored row
        // afterwards, so it is the load that has to deal with it.
        patch(42, [&](uint8_t* row) {
            if (std::memcmp(row + 32, "RATE1", 5) == 0) rskRowSetNum(row, 104, c.grids);
        });
        fresh();
        const auto* got = static_cast<RiskAnalysis*>(get(load(RSK_TYPE_ANALYSIS), name.c_str())->payload);
        EXPECT_EQ(got->factorCount, c.curves) << c.grids;
        EXPECT_EQ(got->outVarCount, 1) << c.grids;   /* the load goes on with the output variables */
    }
    EXPECT_TRUE(logged("grid points; 2 to 32767 are allowed."));
}

/* Settings rows handed straight to their loaders. */
class SettingsRows : public Analyses {
protected:
    // The open item table of the current case, closed by the next open or by TearDown. The object
    // and record below belong to the latest open as well.
    KindTable* t = nullptr;
    RiskObjectHeader* o = nullptr;
    RiskAnalysis* a = nullptr;
    // Each call starts with a newly opened table and a new analysis, so nothing set by an earlier
    // case remains. It replaces t, o and a, so row values and record fields have to be set after
    // it.
    void open(int32_t li, int32_t type) {
        if (t != nullptr) rskedsCloseDS(t);
        t = rskedsOpenDS(env.store, li, 0);
        ASSERT_NE(t, nullptr);
        std::vector<RiskObjectHeader*> os;
        a = make("Target", type, &os);
        o = os[0];
        rskedsResetDS(t);
    }
    // Copies the characters alone, without terminator or padding; the rest of the column stays as
    // the reset left it.
    void put(int32_t off, const char* text) { std::memcpy(t->row + off, text, std::strlen(text)); }
    void TearDown() override {
        // The table is closed before the base class tears down the environment it was opened from.
        if (t != nullptr) rskedsCloseDS(t);
        Analyses::TearDown();
    }
    /* An analysis of that name and type, loaded, with output variables. */
    void known(const char* name, int32_t type, int32_t outvars) {
        std::vector<RiskObjectHeader*> os;
        RiskAnalysis* sim = make(name, type, &os);
        simSettings(&sim->sim, rs, 2);
        for (int32_t i = 0; i < outvars; ++i) names(sim, RSK_ANL_OUTVARS, {i == 0 ? "VALUE" : "PL"});
        // The object was built in memory and has no stored row, so it is marked as completely
        // loaded before it is entered in the symbol table, where a loader can find it by name.
        os[0]->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_ANALYSIS, 0), &os[0]->name, os[0]), 0);
    }
};

TEST_F(SettingsRows, SimulationSeedsDatesHorizonsAndDegreesOfFreedom) {
    const double m = skmissv_struct[SKMISS_STANDARD];
    struct Case { double seed, start, horizons, dof; const char* et; double wantSeed; bool startMissing; int32_t wantDof; }
    // Seed -1 or a missing seed becomes 54321. Start 364 is taken as missing and 365 is kept. With
    // ET3 the degrees of freedom 0 give 15, 2 gives 3, 7.9 is cut to 7 and a missing value gives
    // 0; with ET2 the same 7.9 gives 0.
    cases[] = {
        {-1, 364, 0, 0, "ET3", 54321, true, 15}, {m, 365, 2, 2, "ET3", 54321, false, 3},
        {12, 20000, 1, 7.9, "ET3", 12, false, 7}, {12, 20000, 1, m, "ET3", 12, false, 0},
        {12, 20000, 1, 7.9, "ET2", 12, false, 0},
    };
    for (const Case& c : cases) {
        open(46, 6);
        rskRowSetNum(t->row, 88, c.start);
        rskRowSetNum(t->row, 112, c.horizons);
        rskRowSetNum(t->row, 128, c.seed);
        rskRowSetNum(t->row, 144, c.dof);
        put(176, "GT1");
        put(179, c.et);
        put(182, "MA0");
        ASSERT_EQ(loadFP_ANALYSIS_ITEM_SIM(t, o, 0), 0);
        EXPECT_EQ(a->sim.seed, c.wantSeed);
        // A missing date differs from itself, so this comparison is true exactly when the start
        // date is missing.
        EXPECT_EQ(a->sim.startDate != a->sim.startDate, c.startMissing);
        EXPECT_EQ(a->sim.degreesOfFreedom, c.wantDof) << c.dof;
        // A stored count of 0 still leaves one horizon with the value 1.
        if (c.horizons == 0) {
            ASSERT_EQ(a->sim.horizonCount, 1);
            EXPECT_EQ(a->sim.horizons[0], 1);
        }
    }
    open(46, 6);
    // A letter where the digit belongs is refused with 8 and not replaced by a default.
    put(176, "GTX");
    put(179, "ET1");
    put(182, "MA0");
    EXPECT_EQ(loadFP_ANALYSIS_ITEM_SIM(t, o, 0), 8);
}

TEST_F(SettingsRows, OptimizationsCombineTheirCodesAndNeedOneSimulation) {
    known("MC", 7, 1);
    known("TWOVARS", 7, 2);
    // Codes 1 and 2 combine to mode 1, and 3 and 1 to mode 6, while 2 and 2 have no mode. The last
    // two rows use a good pair of codes, so their refusal comes from the simulation: one is
    // unknown, the other has two output variables.
    struct Case { const char* sim; const char* ot; const char* cn; int32_t rc; int32_t mode; const char* note; } cases[] = {
        {"MC", "OT1", "CN2", 0, 1, nullptr},
        {"MC", "OT3", "CN1", 0, 6, nullptr},
        {"MC", "OT2", "CN2", 8, 0, "do not combine"},
        {"NOSUCH", "OT1", "CN2", 8, 0, "cannot be found or loaded"},
        {"TWOVARS", "OT1", "CN2", 8, 0, "may have one output variable, not 2"},
    };
    for (const Case& c : cases) {
        open(56, 17);
        put(200, c.sim);
        put(232, c.ot);
        put(235, c.cn);
        rskRowSetNum(t->row, 88, 3);
        EXPECT_EQ(loadFP_ANALYSIS_ITEM_OPT(t, o, 0), c.rc) << c.sim << c.ot << c.cn;
        // A refused row is checked for its return code and message only.
        if (c.rc == 0) {
            EXPECT_EQ(a->combinedMode, c.mode);
            EXPECT_EQ(a->simKind, 1);
            EXPECT_EQ(a->optHorizonCount, 3);
        }
        if (c.note != nullptr) {
            EXPECT_TRUE(logged(c.note)) << c.note;
        }
    }
}

TEST_F(SettingsRows, CashFlowReferencesPerturbationCodesAndIndexes) {
    /* A cash-flow analysis of kind 5 naming an analysis that does not exist. */
    open(55, 13);
    put(87, "CF_AT5");
    put(97, "GHOST");
    EXPECT_EQ(loadFP_ANALYSIS_ITEM_CF(t, o, 0), 8);
    // The refused name is not kept in the record.
    EXPECT_EQ(a->cfAnalysis.length, 0);
    EXPECT_TRUE(logged("The analysis GHOST named by the cash-flow analysis TARGET"));
    // The same unknown name does no harm with kind 3, where the load returns 0.
    open(55, 13);
    put(87, "CF_AT3");
    put(97, "GHOST");
    EXPECT_EQ(loadFP_ANALYSIS_ITEM_CF(t, o, 0), 0);

    /* Perturbations: a blank conditional code is 0, letters are refused. */
    struct Pert { const char* ct; int32_t rc; int32_t list; } perts[] = {{"   ", 0, 0}, {"CT2", 0, 2}, {"CTX", 8, -1}};
    for (const Pert& p : perts) {
        open(41, 5);
        put(32, "RATE1");
        put(96, "PT1");
        put(99, p.ct);
        EXPECT_EQ(loadFP_ANALYSIS_ITEM_SCEN_PMX_RF(t, o, 0), p.rc) << p.ct;
        // The refused code has -1 as its list, which must not be used as an index.
        if (p.list >= 0) {
            EXPECT_EQ(a->pertCount[p.list], 1) << p.ct;
        }
    }

    /* A conditional text longer than its column is refused, never cut. */
    open(41, 5);
    RiskPerturbation long_{};
    std::string text(300, 'x');
    long_.name = nv("RATE1");
    long_.conditional = NameValue{300, 300, text.data()};
    long_.conditionalType = 1;
    // The perturbation is hung into the record directly, so the writer meets a text of 300
    // characters.
    a->perts[1] = &long_;
    a->pertCount[1] = 1;
    EXPECT_EQ(addFP_ANALYSIS_ITEM_SCEN_PMX_RF(t, o), 8);
    // The perturbation is a local of this test, so it is unhooked before the record could outlive
    // it.
    a->perts[1] = nullptr;

    /* A code of 10 does not fit its one digit: refused, never cut. */
    open(37, 5);
    a->defaultPertType = 10;
    EXPECT_EQ(addFP_ANALYSIS_ITEM_SCENARIO(t, o), 8);
    open(46, 6);
    a->sim.generator = 10;
    EXPECT_EQ(addFP_ANALYSIS_ITEM_SIM(t, o), 8);

    /* Stored positions outside their lists. */
    open(47, 6);
    // Two alphas allow the positions 0 and 1. Position 2 is the first one outside and gives 8 with
    // a message; position 1 then loads into the second entry.
    a->sim.alphaCount = 2;
    a->sim.alphas = static_cast<double*>(rs->pool->alloc(rs->pool, 16, QOV_ALLOC_ZERO));
    rskRowSetNum(t->row, 88, 2);
    EXPECT_EQ(loadFP_ANALYSIS_ITEM_ALPHA(t, o, 0), 8);
    rskRowSetNum(t->row, 88, 1);
    rskRowSetNum(t->row, 96, 0.99);
    EXPECT_EQ(loadFP_ANALYSIS_ITEM_ALPHA(t, o, 0), 0);
    EXPECT_EQ(a->sim.alphas[1], 0.99);
    EXPECT_TRUE(logged("whose index 2 is out of range"));
}

}  // namespace
