/*
** ANALYSES with analyses of every kind that has a block: the bytes equal
** what the test kit's independent store writer makes of the same
** analyses, with the checks' refusals and repairs, the generator rules,
** the kind-15 rewrite, the output-variable list rules, and the failure
** paths (130, 115, 166 with 131). USEROUTVARS and the option records.
*/
#include <cmath>

#include "calendar.h"
#include "expwriters_test.h"
#include "rskintvl.h"
#include "zintqel2port.h"

namespace {

using expt::bytes;

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

class AnalysesTest : public expt::StoreTest {
protected:
    ExportContext ctx{};
    void SetUp() override {
        StoreTest::SetUp();
        ctx.pool = rs->pool;
    }
    /* A registered analysis of kind with the settings a loaded analysis has when nothing is set. */
    RiskAnalysis* analysis(const std::string& usn, int32_t kind, RiskObjectHeader** object = nullptr) {
        auto* a = static_cast<RiskAnalysis*>(rs->pool->alloc(rs->pool, sizeof(RiskAnalysis), QOV_ALLOC_ZERO));
        a->type = kind;
        a->sim.wishart = a->sim.stressParm = missing();
        a->sim.startDate = a->sim.endDate = missing();
        a->sim.align = 'B';
        RiskObjectHeader* o = registered(34, usn, a);
        if (object != nullptr) *object = o;
        return a;
    }
    static void list(RiskNameChain c, RiskNameNode** head, RiskNameNode** tail, int32_t* count) {
        *head = c.head;
        *tail = c.tail;
        *count = static_cast<int32_t>(c.count);
    }
    int32_t run() { return exportAnalyses(&ctx, rs, &x, root, 0); }
    /* The 12 words of an interval's record, as the blocks carry it. */
    static std::vector<int32_t> interval(const char* name, int32_t code = -1) {
        NarrowIntervalDesc d{};
        EXPECT_EQ(get_interval_str(name, static_cast<int32_t>(std::strlen(name)), &d), 0);
        if (code >= 0) d.code = static_cast<uint8_t>(code);
        PortableIntervalExt r{};
        zintqel2port(&d, &r);
        const auto* w = reinterpret_cast<const int32_t*>(&r);
        std::vector<int32_t> out(w, w + 11);
        out.push_back(0);
        return out;
    }
    static void setInterval(qovt::AnalysisDesc& d, const std::vector<int32_t>& words) {
        for (size_t i = 0; i < 12; ++i) d.interval[i] = words[i];
    }
};

/*
** One analysis of each kind through both writers. The Monte Carlo
** analysis asks for Faure (written 3, one 181), two alphas (204), no
** interval (WEEKDAY, code 27); the historical one writes generator 0 and
** a normal mixture of no components; kind 15 is written as 7; the
** refused simulation is neither counted nor written; the cash-flow
** analysis exports the simulation's list, then IntIncome.
*/
TEST_F(AnalysesTest, EveryKindIsWrittenAsTheIndependentWriterWritesIt) {
    RiskVariable* mine = variable("MyOut", 7);
    (void)mine;
    rskoptb(rs);
    ASSERT_EQ(rskopts(rs, EXP_OPT_EPSILON, rs->options, 0, nullptr, 0, 0.001), 0);
    ASSERT_EQ(rskopts(rs, EXP_OPT_HLOWERBOUND, rs->options, 0, nullptr, 0, 0.25), 0);

    RiskAnalysis* sens = analysis("Sens", 2);
    sens->evaluationDate = -1;
    sens->theta = 1;
    sens->numericDeriv = 1;
    list(names({"A", "BB"}), &sens->riskFactors, &sens->riskFactorsTail, &sens->riskFactorCount);
    list(names({"pl", "MyOut", "MYOUT"}), &sens->outVars, &sens->outVarsTail, &sens->outVarCount);

    RiskAnalysis* bad = analysis("Bad", 6);
    bad->sim.errorModel = 2;

    RiskAnalysis* mc = analysis("MC", 7);
    mc->sim.generator = 1;
    mc->sim.draws = 1000;
    mc->sim.seed = 777;
    mc->sim.pl = 1;
    mc->sim.lambda = 0.97;
    mc->evaluationDate = 21000;
    static double alphas[] = {0.01, 0.05};
    mc->sim.alphas = alphas;
    mc->sim.alphaCount = 2;
    static int32_t mcHorizons[] = {1, 10};
    mc->sim.horizons = mcHorizons;
    mc->sim.horizonCount = 2;

    RiskAnalysis* hs = analysis("HS", 8);
    hs->sim.generator = 5;
    hs->sim.historicalOverlap = 1;
    std::memcpy(hs->sim.interval, "DAY", 3);
    hs->sim.intervalLen = 3;
    hs->sim.align = 'E';
    static int32_t one[] = {1};
    hs->sim.horizons = one;
    hs->sim.horizonCount = 1;
    hs->copula = rskcopulaNew(rs);
    hs->copula->type = 1;
    hs->copula->asymmetrical = 1;
    hs->copula->covarianceType = 1;
    hs->negExp = 1;

    RiskAnalysis* dn = analysis("DN", 10);
    dn->evaluationDate = -1;
    dn->moreDate = 21005;

    RiskObjectHeader* variantObject = nullptr;
    RiskAnalysis* variant = analysis("Variant", 15, &variantObject);
    variant->sim.generator = 6;
    variant->sim.ret = 1;

    RiskAnalysis* cf = analysis("CF", 13);
    cf->cfKind = 1;
    cf->cfAnalysis = name("MC");
    cf->durationType = 2;
    cf->bucketType = 3;
    cf->evaluationDate = missing();

    RiskAnalysis* scn = analysis("Scn", 5);
    list(names({"Exposure", "Bogus"}), &scn->outVars, &scn->outVarsTail, &scn->outVarCount);

    ASSERT_EQ(run(), 0);

    qovt::OutVarDesc pl{"PL"}, exposure{"Exposure"}, negExp{"NegExp"}, ret{"Return"};
    for (qovt::OutVarDesc* d : {&pl, &exposure, &negExp, &ret}) d->options[4] = d->options[5] = 1;
    qovt::OutVarDesc intIncome = pl;
    intIncome.name = "IntIncome";
    intIncome.options[2] = -1;
    qovt::OutVarDesc user{"MyOut", 2};

    std::vector<qovt::AnalysisDesc> want(7);
    qovt::AnalysisDesc& ws = want[0];
    ws.name = "SENS";
    ws.kind = 2;
    ws.evalDate = 0;
    ws.epsilon = 0.001;
    ws.horizonLower = 0.25;
    ws.dateFactor = 1;
    ws.factors = {"A", "BB"};
    ws.outVars = {user, pl};
    const std::vector<int32_t> weekday = interval("WEEKDAY", 27);
    EXPECT_EQ(weekday[1], 27);
    auto simulation = [&](qovt::AnalysisDesc& d, const std::string& n, int32_t kind) {
        d.name = n;
        d.kind = kind;
        d.replications = 0;
        setInterval(d, weekday);
        d.startDate = d.endDate = d.wishart = missing();
        d.seed = 0;
        d.lambda = 0;
        d.evalDate = 0;
        d.alpha = missing();
        d.horizons = {};
    };
    qovt::AnalysisDesc& wm = want[1];
    simulation(wm, "MC", 7);
    wm.replications = 1000;
    wm.horizons = {1, 10};
    wm.copula = -1;
    wm.randomKind = 3;
    wm.seed = 777;
    wm.lambda = 0.97;
    wm.evalDate = 21000;
    wm.alpha = 0.01;
    wm.outVars = {pl};
    qovt::AnalysisDesc& wh = want[2];
    simulation(wh, "HS", 8);
    setInterval(wh, interval("DAY"));
    wh.alignment = 'E';
    wh.overlap = 1;
    wh.horizons = {1};
    wh.copula = 1;
    wh.useAsymmetry = 1;
    wh.covWords[1] = 1;
    wh.randomKind = 0;
    wh.outVars = {negExp};
    qovt::AnalysisDesc& wd = want[3];
    wd.name = "DN";
    wd.kind = 10;
    setInterval(wd, weekday);
    wd.evalDate = missing();
    wd.dn1 = 21005;
    wd.dn2 = missing();
    wd.epsilon = 0.001;
    wd.horizonLower = 0.25;
    qovt::AnalysisDesc& wv = want[4];
    simulation(wv, "VARIANT", 7);
    wv.copula = -1;
    wv.randomKind = 5;
    wv.outVars = {ret};
    qovt::AnalysisDesc& wc = want[5];
    wc.name = "CF";
    wc.kind = 13;
    wc.refAnalysis = "MC";
    wc.cfMethod = 2;
    wc.duration = 2;
    wc.bucketType = 3;
    wc.evalDate = missing();
    wc.outVars = {pl, intIncome};
    qovt::AnalysisDesc& wn = want[6];
    wn.name = "SCN";
    wn.kind = 5;
    wn.outVars = {exposure};
    /* the copula fields of the simulations without copula: -1, then 0 asymmetry and flags */
    for (qovt::AnalysisDesc* d : {&wm, &wv}) d->useAsymmetry = d->covWords[0] = d->covWords[1] = d->covWords[2] = 0;

    EXPECT_EQ(item({L"ANALYSES"}), bytes(qovt::writeAnalyses(want, 131)));
    EXPECT_EQ(variant->type, 7);
    EXPECT_EQ(sens->evaluationDate, 0);
    EXPECT_TRUE(std::isnan(dn->evaluationDate));
    /* Counting: 188, the delta-normal's 223. Writing: the sensitivity's 223 and 252, the Monte Carlo's 204
       and 181 (Faure), the variant's 181 (antithetic twister), the scenario's 256. */
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_ANLERRMODEL, EXP_M_ANLEVALDATE, EXP_M_ANLEVALDATE,
                                                EXP_M_ANLNUMDERIV, EXP_M_ANLALPHAS, EXP_M_ANLGENERATOR,
                                                EXP_M_ANLGENERATOR, EXP_M_ANLOUTVAR}));
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(wrap.closes, 1);
    (void)variantObject;
}

/* Market data that do not resolve refuse a simulation and a delta-normal analysis when counting (235). */
TEST_F(AnalysesTest, UnresolvedMarketDataRefuseTheAnalysis) {
    RiskAnalysis* hs = analysis("HS", 8);
    list(names({"NOSUCH"}), &hs->inputData, &hs->inputDataTail, &hs->inputDataCount);
    RiskAnalysis* dn = analysis("DN", 10);
    dn->deltaInput = name("GONE");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(item({L"ANALYSES"}), bytes(qovt::ItemWriter().i32(0)));
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_ANLMDREF, EXP_M_ANLMDREF}));
    EXPECT_EQ(qovt::hostMessages()[0].args, "NOSUCH HS");
}

/* No leaf: 130. A failed write anywhere: 115 once (131 after it inside the list), the leaf closed once. */
TEST_F(AnalysesTest, FailedOpenWriteAndMissingSource) {
    wrap.failOpen = L"ANALYSES";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_ITEMNOTOPEN});
    wrap.failOpen.clear();

    RiskAnalysis* scn = analysis("Scn", 5);
    list(names({"PL"}), &scn->outVars, &scn->outVarsTail, &scn->outVarCount);
    /* writes: count, name length, name, label length, kind, then the PL entry's name and options, the end */
    expectWriteFailures([&] { return run(); }, {1, 2, 5}, {EXP_M_WRITE});
    expectWriteFailures([&] { return run(); }, {6, 8}, {EXP_M_WRITE, EXP_M_OUTVARS});

    ASSERT_TRUE(newStore());
    qovt::clearHostRecords();
    RiskAnalysis* cf = analysis("CF", 13);
    cf->cfKind = 4;
    cf->cfAnalysis = name("Nowhere");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_ANLCFSOURCE, EXP_M_OUTVARS}));
    EXPECT_EQ(qovt::hostMessages()[0].args, "Nowhere CF");
    EXPECT_EQ(wrap.openItems, 0);
}

/*
** USEROUTVARS: each user output variable with code 2 and its block in
** record order; computation 4 and no position flag give 1, 1, 1, 0, 0, 0,
** 0, code, 1; roll-up 3 is kept with 161; computation 7 ends the item
** with 186 and 1.
*/
TEST_F(AnalysesTest, UserOutputVariablesCarryTheirOptionBlocks) {
    RiskVariable* a = variable("Acc", 7);
    a->computation = 4;
    a->settingMethod = 3;
    RiskVariable* b = variable("Roll", 7);
    b->rollup = 3;
    b->holding = 1;
    variable("Plain", 1);
    ASSERT_EQ(exportUserOutVars(&ctx, rs, &x, root), 0);
    qovt::OutVarDesc wa{"ACC", 2}, wb{"ROLL", 2};
    wa.options[9] = 3;
    wb.options[0] = 0;
    wb.options[4] = wb.options[5] = 1;
    wb.options[8] = 3;
    EXPECT_EQ(item({L"USEROUTVARS"}), bytes(qovt::writeUserOutVars({wa, wb}, 131)));
    EXPECT_EQ(item({L"USEROUTVARS"}).substr(36, 40),
              bytes(qovt::ItemWriter().i32(2).i32(1).i32(1).i32(1).i32(0).i32(0).i32(0).i32(0).i32(3).i32(1)));
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_OUTVMTMROLLUP});

    ASSERT_TRUE(newStore());
    qovt::clearHostRecords();
    a->computation = 7;
    EXPECT_EQ(exportUserOutVars(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_OUTVCOMPBAD});
    EXPECT_EQ(wrap.closes, 1);
    EXPECT_EQ(wrap.openItems, 0);
}

}  // namespace
