/*
** The General's class-variable levels: tallies of one value reported
** twice, a second set-up keeping the first dictionary, tallies cleaned with
** the levels kept, the base-cell instrument variable of the cubes, values
** of a position record, and allocation failures.
*/
#include "grid/query/qovrskgccvars.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qov/hostapi.h"
#include "testkit.h"

namespace {

// Runs the dictionary on a real kernel with two variables, a 4-byte text named in mixed case and a
// double at offset 8 of a record. The destructor cleans up, which also works after a test has
// cleaned the dictionary itself, because cleaning zeroes the structure. One test follows tallies
// and levels through repeated calls, the other makes the allocations fail one after the other.
struct General {
    qovt::Kernel k;
    NameInfo vars[2]{};
    GenCCVarLevels g{};
    General() {
        memset(vars[0].name, ' ', 32);
        memcpy(vars[0].name, "InstID", 6);
        vars[0].attr[0] = 4;
        memset(vars[1].name, ' ', 32);
        memcpy(vars[1].name, "RATE", 4);
        vars[1].kind = 1;
        vars[1].attr[0] = 8;
        vars[1].attr[1] = 8;
    }
    ~General() { qovrskgccClean(&g); }
};

TEST(GeneralLevels, TalliesAddUpSetUpOnceAndCleanTalliesKeepTheLevels) {
    General s;
    // Only cube 1 stores base cells, so only it gets an index for the text variable; cube 0 keeps
    // -1.
    const int32_t baseCells[2] = {0, 1};
    ASSERT_EQ(qovrskgccInit(&s.g, s.k.h, s.vars, 2, baseCells, 2, 7), QOV_OK);
    EXPECT_EQ(qovrskgccLevel(&s.g, 0, "AAAA", 3, 1), 0);
    EXPECT_EQ(qovrskgccLevel(&s.g, 0, "BBBB", 0, 0), 1);
    EXPECT_EQ(qovrskgccLevel(&s.g, 0, "AAAA", 2, 0), 0) << "the same value from a second Captain";
    auto* a = static_cast<const GenCCLevelNode*>(s.g.avl->first(s.g.trees[0]));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->first, 5);
    EXPECT_EQ(a->second, 1);
    const double plus = 0.0, minus = -0.0;
    // The negative zero comes first, so this checks that it is stored as +0.0 and that the plain
    // zero then finds the same level.
    EXPECT_EQ(qovrskgccLevel(&s.g, 1, &minus, 0, 0), 0);
    EXPECT_EQ(qovrskgccLevel(&s.g, 1, &plus, 0, 0), 0);
    ASSERT_EQ(qovrskgccInit(&s.g, s.k.h, s.vars, 2, baseCells, 2, 8), QOV_OK);
    EXPECT_EQ(qovrskgccLevelNum(&s.g, 0), 2) << "a second set-up keeps the first dictionary";
    EXPECT_EQ(s.g.kept, 7);
    qovrskgccCleanTallies(&s.g, 0);
    EXPECT_EQ(a->first + a->second, 0);
    EXPECT_EQ(qovrskgccLevel(&s.g, 0, "BBBB", 0, 0), 1) << "the levels stay";
    const int32_t key[2] = {-2, 0}, uses[2] = {0, -2};
    EXPECT_FALSE(qovrskgccCheckQueryForBcInstId(&s.g, uses, 0)) << "cube 0 stores no base cells";
    EXPECT_TRUE(qovrskgccCheckQueryForBcInstId(&s.g, uses, 1));
    EXPECT_FALSE(qovrskgccCheckQueryForBcInstId(&s.g, key, 1));
    uint8_t record[16] = {'C', 'C', 'C', 'C'};
    const double r = 2.5;
    memcpy(record + 8, &r, 8);
    ASSERT_EQ(qovrskgccAllLevels(&s.g, record), QOV_OK);
    // "CCCC" joins "AAAA" and "BBBB" for 3 levels; 2.5 joins the one zero for 2.
    EXPECT_EQ(qovrskgccLevelNum(&s.g, 0), 3);
    EXPECT_EQ(qovrskgccLevelNum(&s.g, 1), 2);
}

TEST(GeneralLevels, EveryAllocationFailureGivesNoMemoryOrMinusOne) {
    bool built = false;
    // Each round fails the next allocation of the named pool until a round meets none. The set-up
    // takes five arrays and 25 values take two blocks of 20 nodes, so the bound of 20 leaves room.
    for (int64_t n = 1; n < 20 && !built; ++n) {
        General s;
        const int64_t pools = qovh_pool_count(s.k.h);
        qovh_pool_fail_named(s.k.h, L"qovrskgccvars", n);
        QovStatus st = qovrskgccInit(&s.g, s.k.h, s.vars, 2, nullptr, 1, 0);
        int32_t level = -1;
        for (int32_t i = 0; st == QOV_OK && i < 25; ++i) {
            const double x = i;
            level = qovrskgccLevel(&s.g, 1, &x, 0, 0);
            if (level < 0) break;
        }
        qovh_pool_fail_named(s.k.h, L"qovrskgccvars", 0);
        // The last of 25 distinct values has level 24, so this also proves the second block was
        // obtained.
        built = st == QOV_OK && level == 24;
        if (!built) {
            EXPECT_TRUE(st == QOV_S_NOMEM || level == -1) << n;
        }
        qovrskgccClean(&s.g);
        EXPECT_EQ(qovh_pool_count(s.k.h), pools);
    }
    EXPECT_TRUE(built);
}

}  // namespace
