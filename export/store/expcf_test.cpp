/*
** CF of a project group: the three project fields and the bucket
** selector, a missing analysis (209, selector 1, failure), an analysis the
** export cannot write yet (900), and failed opens and writes (207, 206).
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
    void legs() {
        auto* l = static_cast<RiskBucket*>(rs->pool->alloc(rs->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
        l->byMethod = NameValue{RSK_NAME_MAX, 2, l->byMethodBuf};
        std::memcpy(l->byMethodBuf, "L1", 2);
        p->buckets = p->bucketsTail = l;
        p->bucketCount = 1;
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

/* A cash-flow analysis of the session is refused clearly until analyses are exported. */
TEST_F(CfTest, AnExistingAnalysisIsRefused) {
    legs();
    p->analyses = names({"CFA"});
    registered(34, "CFA", nullptr);
    EXPECT_EQ(exportProjCFINFO(rs, &x, root, o), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_NOTBUILT});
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
}

}  // namespace
