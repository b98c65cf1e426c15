/*
** CF of a project group: the three project fields and the bucket
** selector, a missing analysis (209, selector 1, failure), an analysis of
** another type, the legs with their output-variable names by bucket kind,
** legs on grids the session lacks (289), the default bucket grid, names
** that would not fit (291), and failed opens and writes (207, 206).
*/
#include "expwriters_test.h"

namespace {

using expt::bytes;

class CfTest : public expt::StoreTest {
protected:
    RiskObjectHeader* o = nullptr;
    RiskProject* p = nullptr;
    void SetUp() override {
        StoreTest::SetUp();
        p = project("Proj", &o);
        p->cfMaxCount = 40;
        p->cfDistribution = 3;
        p->cfRatio = 0.25;
    }
    std::string head(int32_t selector) {
        return bytes(qovt::ItemWriter().i32(40).i32(3).f64(0.25).i32(selector));
    }
    /* A leg appended to the project's legs. */
    RiskBucket* leg(const std::string& legName, const std::string& grid = "") {
        auto* l = static_cast<RiskBucket*>(rs->pool->alloc(rs->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
        l->byMethod = NameValue{RSK_NAME_MAX, static_cast<int64_t>(legName.size()), l->byMethodBuf};
        std::memcpy(l->byMethodBuf, legName.data(), legName.size());
        l->timeGrid = NameValue{RSK_NAME_MAX, static_cast<int64_t>(grid.size()), l->timeGridBuf};
        std::memcpy(l->timeGridBuf, grid.data(), grid.size());
        if (p->bucketsTail != nullptr) p->bucketsTail->next = l;
        else p->buckets = l;
        p->bucketsTail = l;
        ++p->bucketCount;
        return l;
    }
    void legs() { leg("L1"); }
    /* The project's analysis CFA of that type and bucket kind. */
    void analysis(int32_t type, int32_t bucketKind = 0) {
        auto* a = static_cast<RiskAnalysis*>(rs->pool->alloc(rs->pool, sizeof(RiskAnalysis), QOV_ALLOC_ZERO));
        a->type = type;
        a->bucketType = bucketKind;
        registered(34, "CFA", a);
        p->analyses = names({"CFA"});
    }
    /* A time grid of the session with n points. */
    void grid(const std::string& gridName, int32_t n) {
        auto* g = static_cast<RiskTimeGrid*>(rs->pool->alloc(rs->pool, sizeof(RiskTimeGrid), QOV_ALLOC_ZERO));
        g->count = n;
        registered(18, gridName, g);
    }
    /* A leg record: name, grid, start type, start date, option flag, then the names. */
    static void legRecord(qovt::ItemWriter& w, const std::string& legName, const std::string& gridName, int32_t start,
                          double date, int32_t flag, const std::vector<std::string>& vars) {
        w.lenText(legName).lenText(gridName).i32(start).f64(date).i32(flag).i32(static_cast<int32_t>(vars.size()));
        for (const std::string& v : vars) w.lenText(v);
    }
    static std::vector<std::string> series(const std::string& prefix, int32_t n) {
        std::vector<std::string> out;
        for (int32_t i = 1; i <= n; ++i) out.push_back(prefix + "_" + std::to_string(i));
        return out;
    }
    qovt::ItemWriter headWriter(int32_t selector) {
        qovt::ItemWriter w;
        w.i32(40).i32(3).f64(0.25).i32(selector);
        return w;
    }
};

/*
** Selector 0 without legs and default grid, or without an analysis; a
** missing analysis gives 209 and selector 1. The three writes append to
** the one item CF.
*/
TEST_F(CfTest, SelectorWithoutLegsOrAnalysis) {
    ASSERT_EQ(exportProjCFINFO(rs, &x, root, o), 0);
    legs();
    ASSERT_EQ(exportProjCFINFO(rs, &x, root, o), 0);   /* legs, but no analysis named */

    p->buckets = p->bucketsTail = nullptr;
    p->bucketName = name("GRID");
    p->analyses = names({"CFA"});
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_CFANALYSIS});
    EXPECT_EQ(qovt::hostMessages()[0].args, "CFA");
    EXPECT_EQ(wrap.openItems, 0);
    EXPECT_EQ(item({L"CF"}), head(0) + head(0) + head(1));
}

/* An analysis of another type gives the selector 1 and no legs. */
TEST_F(CfTest, AnAnalysisOfAnotherTypeHasNoLegs) {
    legs();
    analysis(7, 3);
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 0);
    EXPECT_EQ(item({L"CF"}), bytes(headWriter(1).i32(0)));
}

/*
** The legs in list order by bucket kind (0 to 3, another kind as 0): a
** grid of 4 points gives 5 names per series, simple before cumulative; a
** leg without grid has no names; a leg on a grid the session lacks is left
** out with 289. Start type, start date and option flag are the leg's.
*/
TEST_F(CfTest, LegsWithTheirOutputVariablesByBucketKind) {
    grid("G4", 4);
    RiskBucket* l1 = leg("L1", "G4");
    l1->relative = 1;
    l1->startDay = 5;
    l1->noAdjust = 1;
    leg("Lost", "NOPE");
    leg("L2");
    analysis(13);
    auto* a = static_cast<RiskAnalysis*>(rskanl(rs, &p->analyses.head->name)->payload);
    struct Case { int32_t kind, selector; std::vector<std::string> names; };
    std::vector<std::string> both = series("CFL1", 5);
    for (const std::string& n : series("CUML1", 5)) both.push_back(n);
    const Case cases[] = {{0, 1, {}}, {1, 2, series("CFL1", 5)}, {2, 3, series("CUML1", 5)}, {3, 4, both}, {7, 1, {}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(newStore());
        qovt::clearHostRecords();
        a->bucketType = c.kind;
        EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 0) << c.kind;
        qovt::ItemWriter w = headWriter(c.selector);
        w.i32(2);
        legRecord(w, "L1", "G4", 1, 5, 1, c.names);
        legRecord(w, "L2", "", 0, 0, 0, {});
        EXPECT_EQ(item({L"CF"}), bytes(w)) << c.kind;
        EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_CFGRID}) << c.kind;
        EXPECT_EQ(qovt::hostMessages()[0].args, "Lost NOPE");
    }
}

/* Every leg on a grid the session lacks: one 289 each and the selector 0. */
TEST_F(CfTest, LegsOnlyOnMissingGridsGiveSelectorZero) {
    leg("A", "NOPE");
    leg("B", "GONE");
    analysis(13, 1);
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 0);
    EXPECT_EQ(item({L"CF"}), head(0));
    EXPECT_EQ(messages(), (std::vector<int32_t>{EXP_M_CFGRID, EXP_M_CFGRID}));
}

/* Without legs, one leg on the default bucket grid: REPRICING or MATURITY, its names made of BUCKET. */
TEST_F(CfTest, TheDefaultBucketGridIsOneLeg) {
    grid("G2", 2);
    p->bucketName = name("G2");
    p->bucketStartDay = 7;
    analysis(13, 1);
    struct Case { uint8_t repricing, relative; const char* leg; int32_t start; };
    for (const Case& c : {Case{1, 1, "REPRICING", 1}, Case{0, 2, "MATURITY", 0}}) {
        ASSERT_TRUE(newStore());
        p->repricing = c.repricing;
        p->relativeBucketStart = c.relative;
        EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 0) << c.leg;
        qovt::ItemWriter w = headWriter(2);
        w.i32(1);
        legRecord(w, c.leg, "G2", c.start, 7, 0, series("CFBUCKET", 3));
        EXPECT_EQ(item({L"CF"}), bytes(w)) << c.leg;
    }
}

/*
** A leg whose longest output-variable name would pass 32 characters is
** refused (291, the item closed, failure) instead of cut into a name that
** another leg's may equal; 32 characters still fit.
*/
TEST_F(CfTest, LegNamesThatDoNotFitAreRefused) {
    grid("G9", 9);
    const std::string fits(26, 'F');     /* CUM + 26 + _10 = 32 */
    leg(fits, "G9");
    analysis(13, 3);
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 0);
    EXPECT_EQ(messages(), std::vector<int32_t>{});
    ASSERT_TRUE(newStore());
    leg(std::string(27, 'X'), "G9");
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_CFLEGNAME});
    EXPECT_EQ(wrap.openItems, 0);
}

/* No item: 207 "CF" with the status; a failed write: 206 once, the item closed once. */
TEST_F(CfTest, FailedOpenAndWrite) {
    wrap.failOpen = L"CF";
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_VERSIONITEM});
    EXPECT_EQ(qovt::hostMessages()[0].args.substr(0, 3), "CF ");
    wrap.failOpen.clear();
    expectWriteFailures([&] { return exportProjCFINFO(rs, &x, root, o); }, {1, 3, 4}, {EXP_M_CFWRITE});
    /* a leg's record and one of its names: the item ends at once */
    grid("G1", 1);
    leg("L1", "G1");
    analysis(13, 1);
    expectWriteFailures([&] { return exportProjCFINFO(rs, &x, root, o); }, {6, 7, 12, 13}, {EXP_M_CFWRITE});
}

}  // namespace
