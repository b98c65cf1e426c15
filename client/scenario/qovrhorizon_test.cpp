/*
** Tests of the horizon iterator: selections kept, intersected, rewritten
** at the base case or matching nothing, walks over items of two sizes,
** and iterators reused in their pool or replaced from another.
*/
#include "qovrhorizon.h"

#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

// Each test gets its own kernel and pool. The iterator starts null, so the first qovrhorInit of a
// test allocates it.
class HorizonIter : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QovrHorIter* it = nullptr;
    void SetUp() override {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        pool = k.h->qovPoolCreate(k.h, &pp, L"HorizonTest", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        // The iterator's memory belongs to the pool, so it is ended before the pool is destroyed.
        qovrhorTerm(it);
        if (pool != nullptr) pool->destroy(pool);
    }
    /* The horizon numbers walked from the scenario's own numbers as the item array. */
    std::vector<int32_t> walk(const std::vector<int32_t>& scen) {
        // The scenario's numbers double as the items, so the values returned are the surviving
        // horizon numbers themselves. An empty vector may give a null array, which simply walks
        // nothing.
        EXPECT_EQ(qovrhorIterInit(it, scen.data(), sizeof(int32_t)), QOV_OK);
        std::vector<int32_t> got;
        for (const void* p = qovrhorIterGetNextHorizon(it); p != nullptr; p = qovrhorIterGetNextHorizon(it))
            got.push_back(*static_cast<const int32_t*>(p));
        return got;
    }
};

TEST_F(HorizonIter, SelectionsKeepTheScenariosMatchingHorizons) {
    // The kept list checks two things per case: its size against the count and its contents
    // against the walk, since the two run separate merges.
    struct Case {
        std::vector<int32_t> selection;
        int32_t restrictFlag;
        std::vector<int32_t> scenario;
        std::vector<int32_t> kept;
    } cases[] = {
        {{}, 1, {1, 3, 5, 7}, {1, 3, 5, 7}},            /* empty selection keeps all */
        {{3, 4, 5}, 0, {1, 3, 5, 7}, {1, 3, 5, 7}},     /* restrict flag off keeps all */
        {{3, 4, 5}, 1, {1, 3, 5, 7}, {3, 5}},
        {{-1, 0, 2}, 1, {0, 1, 2}, {0, 2}},             /* read as 0, 2 */
        {{-1, 2}, 1, {0, 1, 2}, {0, 2}},                /* -1 is the base case */
        {{2, 4, 6}, 1, {1, 3, 5}, {}},                  /* nothing matches */
        {{1, 2, 3}, 1, {}, {}},                         /* a scenario without horizons */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.selection) + " of " + ::testing::PrintToString(c.scenario));
        // One iterator serves all the cases: the first allocates it and the later ones reuse it,
        // so leftovers of a previous selection or scenario would show up here.
        ASSERT_EQ(qovrhorInit(pool, static_cast<int32_t>(c.selection.size()), c.selection.data(), c.restrictFlag, &it),
                  QOV_OK);
        ASSERT_EQ(qovrhorSetScenario(it, static_cast<int32_t>(c.scenario.size()), c.scenario.data()), QOV_OK);
        EXPECT_EQ(qovrhorGetNumHorizons(it), static_cast<int32_t>(c.kept.size()));
        EXPECT_EQ(walk(c.scenario), c.kept);
        // Positions stay at the end of the merge, so a further call finds no match either.
        EXPECT_EQ(qovrhorIterGetNextHorizon(it), nullptr) << "the end stays the end";
    }
}

TEST_F(HorizonIter, WalksGiveTheItemsAtTheScenariosPositionsForAnyItemSize) {
    const int32_t selection[] = {3, 4, 5};
    const int32_t scenario[] = {1, 3, 5, 7};
    ASSERT_EQ(qovrhorInit(pool, 3, selection, 1, &it), QOV_OK);
    ASSERT_EQ(qovrhorSetScenario(it, 4, scenario), QOV_OK);
    // The values differ from the horizon numbers on purpose: matching uses the stored scenario
    // numbers, and the array is only indexed by position.
    const double dates[] = {100.0, 300.0, 500.0, 700.0};
    ASSERT_EQ(qovrhorIterInit(it, dates, sizeof(double)), QOV_OK);
    // Horizons 3 and 5 sit at positions 1 and 2 of the scenario, hence these addresses inside the
    // caller's own array.
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), &dates[1]);
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), &dates[2]);
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), nullptr);
    /* A restart walks another array of the same scenario. */
    const int32_t numbers[] = {10, 30, 50, 70};
    // Restarting resets both positions but keeps scenario and selection, so the same positions
    // come back with a 4-byte step instead of 8.
    ASSERT_EQ(qovrhorIterInit(it, numbers, sizeof(int32_t)), QOV_OK);
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), &numbers[1]);
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), &numbers[2]);
    EXPECT_EQ(qovrhorIterGetNextHorizon(it), nullptr);
    /* A longer scenario grows the stored list. */
    std::vector<int32_t> many;
    for (int32_t h = 0; h < 300; ++h) many.push_back(h);
    // The stored list had room for 4 numbers, so 300 force a new block. The selection is untouched
    // and still picks 3, 4 and 5.
    ASSERT_EQ(qovrhorSetScenario(it, 300, many.data()), QOV_OK);
    EXPECT_EQ(walk(many), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(HorizonIter, IteratorsAreReusedInTheirPoolAndReplacedFromAnother) {
    const int32_t sel[] = {2};
    ASSERT_EQ(qovrhorInit(pool, 1, sel, 1, &it), QOV_OK);
    QovrHorIter* first = it;
    const int32_t scen[] = {1, 2};
    ASSERT_EQ(qovrhorSetScenario(it, 2, scen), QOV_OK);
    // A null list is accepted because the count is 0.
    ASSERT_EQ(qovrhorInit(pool, 0, nullptr, 1, &it), QOV_OK);
    EXPECT_EQ(it, first) << "same pool: reused";
    // The empty selection would keep everything, but takeAll is only set with a scenario, so the
    // count is 0 rather than 2.
    EXPECT_EQ(qovrhorGetNumHorizons(it), 0) << "the scenario is forgotten";
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* other = k.h->qovPoolCreate(k.h, &pp, L"HorizonOther", nullptr);
    ASSERT_NE(other, nullptr);
    // Measured before the switch, so that the drop shows the old iterator's memory went back to
    // its own pool.
    const uint64_t before = pool->size(pool);
    ASSERT_EQ(qovrhorInit(other, 1, sel, 1, &it), QOV_OK);
    EXPECT_EQ(it->pool, other);
    EXPECT_LT(pool->size(pool), before) << "the old iterator was ended";
    // Ended while its pool still exists, then set to null so that neither the next qovrhorInit nor
    // TearDown touches freed memory.
    qovrhorTerm(it);
    it = nullptr;
    other->destroy(other);
    /* Bad arguments are refused with a status. */
    EXPECT_EQ(qovrhorInit(pool, -1, sel, 1, &it), QOV_S_BADARG);
    EXPECT_EQ(qovrhorInit(pool, 2, nullptr, 1, &it), QOV_S_BADARG);
    // The arguments are checked before *it is written, so the iterator is still null after these
    // refusals and the next call allocates a new one.
    EXPECT_EQ(qovrhorInit(nullptr, 0, nullptr, 1, &it), QOV_S_BADARG);
    ASSERT_EQ(qovrhorInit(pool, 0, nullptr, 1, &it), QOV_OK);
    // Refused before the current scenario is forgotten.
    EXPECT_EQ(qovrhorSetScenario(it, 3, nullptr), QOV_S_BADARG);
}

}  // namespace
