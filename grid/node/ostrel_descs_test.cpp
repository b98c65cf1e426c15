/*
** The description steps of the grid node on the recording table: the kept
** positions' descriptions of step 6 and the output-variable lists of step 19.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/*
** Step 6: a PORTQUERY run hears the position descriptions (both lists, the
** second one empty here) on every node and has no mitigation or
** counterparty descriptions; every other run type takes the mitigation
** and counterparty descriptions (here none of either) on both roles, and
** none is refused.
*/
TEST_F(Steps, APortQueryRunTakesThePositionDescriptionsAndEveryOtherRunTheMitigationAndCounterpartyOnes) {
    ns.options.runType = OSTREL_TASK_PORTQUERY;
    ns.options.mitCount = 3;
    r.readInts = {2, 0};
    ASSERT_EQ(GeneralTask(&g, 6), QOV_OK);
    EXPECT_TRUE(r.readInts.empty()) << "both counts are read";
    EXPECT_EQ(ns.posVarCount, 2);
    EXPECT_NE(ns.posVars, nullptr);
    EXPECT_EQ(ns.quadVarCount, 0);
    r.calls.clear();
    r.captainSide = true;
    ns.posVars = nullptr;
    ns.posVarCount = 0;
    r.words = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(CaptainTask(&c, 6), QOV_OK);
    EXPECT_TRUE(r.words.empty()) << "every record and both counts are taken";
    EXPECT_EQ(ns.posVarCount, 2);
    r.calls.clear();
    r.captainSide = false;
    const int32_t types[] = {OSTREL_TASK_QUERY,      OSTREL_TASK_CLEAN,      OSTREL_TASK_PRICE,
                             OSTREL_TASK_STRESS,     OSTREL_TASK_DISTRIBUTE, OSTREL_TASK_LOAD_VALUES,
                             OSTREL_TASK_UPDATECUBE, OSTREL_TASK_REBALANCE};
    for (const int32_t type : types) {
        SCOPED_TRACE(type);
        ns.options.runType = type;
        r.readInts = {0};
        EXPECT_EQ(GeneralTask(&g, 6), QOV_OK);
        EXPECT_TRUE(r.readInts.empty()) << "the count of the descriptions is read";
        r.captainSide = true;
        r.words = {0};
        EXPECT_EQ(CaptainTask(&c, 6), QOV_OK);
        EXPECT_TRUE(r.words.empty()) << "the count of the descriptions is taken";
        r.captainSide = false;
    }
}

/*
** Step 5 of a run type without a description half on the Captains (every
** one but PRICE, STRESS, DISTRIBUTE and LOAD_VALUES), with mitigation and
** counterparty counts: the General fails with 0x803FC009 before it reads
** or sends anything, and a Captain runs no description body.
*/
TEST_F(Steps, AStep5OfARunTypeWithoutDescriptionsFailsBeforeAnythingMoves) {
    ns.options.mitCount = 3;
    ns.options.cptyCount = 2;
    const int32_t types[] = {OSTREL_TASK_QUERY, OSTREL_TASK_CLEAN, OSTREL_TASK_PORTQUERY, OSTREL_TASK_UPDATECUBE,
                             OSTREL_TASK_REBALANCE};
    for (const int32_t type : types) {
        SCOPED_TRACE(type);
        ns.options.runType = type;
        r.calls.clear();
        r.readInts = {1, 1, 1};
        EXPECT_EQ(GeneralTask(&g, 5), 0x803FC009u);
        EXPECT_EQ(r.readInts.size(), 3u) << "nothing is read from the client";
        EXPECT_TRUE(r.calls.empty()) << "nothing is sent";
        r.captainSide = true;
        EXPECT_EQ(CaptainTask(&c, 5), QOV_OK);
        EXPECT_TRUE(r.calls.empty()) << "nothing is received";
        r.captainSide = false;
    }
    ns.options.mitCount = 0;
    ns.options.cptyCount = 0;
}

TEST(OutVarLists, FlagsDecideTheListsAndTheFirstAnalysisSettingTheColumns) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"p", nullptr);
    /* plain, statistic, statistic with 0x1000, excluded, statistic with 0x4000000 */
    const int32_t flags[5] = {0x1, 0x8000000, 0x8000 | 0x1000, 0x10000000 | 0x8000000, 0x8000000 | 0x4000000};
    NameInfo vars[5] = {};
    for (int32_t i = 0; i < 5; ++i) vars[i].attr[3] = flags[i];
    auto positions = [](const NameInfo* l, int32_t n) {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(l[i].attr[4]);
        return v;
    };
    OutVarLists a{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 0, &a), QOV_OK);
    EXPECT_EQ(positions(a.plainVars, a.plainVarCount), (std::vector<int32_t>{0}));
    EXPECT_EQ(positions(a.statVars, a.statVarCount), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(a.statColCount, 1);
    EXPECT_EQ(positions(a.statCols, a.statVarCount + a.statColCount), (std::vector<int32_t>{1, 4, 2}));
    EXPECT_EQ(a.kindOne, 1);
    OutVarLists b{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 5, &b), QOV_OK);
    EXPECT_EQ(positions(b.statVars, b.statVarCount), (std::vector<int32_t>{1, 2, 4})) << "0x4000000 last";
    EXPECT_EQ(b.statColCount, 0);
    EXPECT_EQ(b.statCols, nullptr);
    OutVarLists c{};
    ASSERT_EQ(ProcessOutVars(pool, vars, 5, 69, &c), QOV_OK);
    EXPECT_EQ(c.statColCount, 1) << "69 is not a first-analysis setting below 69";
    pool->destroy(pool);
}

}  // namespace
