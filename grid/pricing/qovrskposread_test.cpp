/*
** Position readers over a cube loaded through the node loaders: a range of
** n rows and its end, the class values rebuilt before the stored row (a
** value without a level as "+" and blanks or the "_" missing value), one
** class variable rebuilt for a query, the instrument id in the stored row,
** and class values of a key packed or at their row offsets.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/pricing/posreadcube_test.h"
#include "grid/query/qovrskccvars.h"
#include "skmem.h"

namespace {

// Missing values are compared by bit pattern: a NaN never equals itself under ==, and the bits
// also tell one missing value from another.
uint64_t bits(double x) {
    uint64_t b = 0;
    memcpy(&b, &x, 8);
    return b;
}

// Copies the bytes out, so p may be a plain byte buffer with no double alignment.
double numberAt(const uint8_t* p) {
    double d = 0;
    memcpy(&d, p, 8);
    return d;
}

using postest::Cube;

TEST(PositionReaders, ARangeOfRowsWithItsClassValuesAndItsEnd) {
    Cube cube;
    ASSERT_EQ(cube.load(), QOV_OK);
    EXPECT_EQ(cube.jnl->lineCount(cube.jnl), 0);
    ThreadCtx* t = cube.c.q.threads[1];
    CubeCtx* cc = &cube.c.cubes[0];
    ASSERT_EQ(PosReadInit(t), QOV_OK);
    ASSERT_NE(t->posFullRow, nullptr);
    // Indexed by row number of the loaded cube, so the first walk uses entries 1 to 3 and the
    // second all five. Texts are padded to the variable's width of 5.
    struct Want {
        const char* text;
        double number;   /* 0: the "_" missing value */
    } want[5] = {{"EUR  ", 1.5}, {"USD  ", 1.5}, {"EUR  ", 2.5}, {"+    ", 2.5}, {"USD  ", 0}};
    // Here 3 fits both the row count and the last row; the later walk, where 5 rows from row 0
    // answer 4, shows the last row's index.
    EXPECT_EQ(PosCubeReadInit(t, cc, 1, 3), 3) << "rows 1 to 3";
    for (int32_t r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t->posCurRow, r);
        // Layout checked below: number at byte 0, text at 8 (5 characters in an 8-byte slot),
        // stored row from 16.
        const uint8_t* full = PosReadGetFull(t, cc, 0);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(full) + 16, 8), Cube::row(r)) << "the stored row at E";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(full) + 8, 5), want[r].text);
        EXPECT_EQ(numberAt(full), want[r].number);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(PosGetInstid(t, cc)), 4), Cube::row(r).substr(0, 4))
            << "an id that is no class variable is read in the stored row";
        // The end code comes from the advance made on the last row: rows 1 and 2 answer QOV_OK,
        // row 3 the code.
        EXPECT_EQ(PosAdvancePtr(t), r < 3 ? QOV_OK : 0x803FC064u);
    }
    EXPECT_EQ(t->posCurRow, 0) << "after the end of the range";

    /* from row 0 the iterator is not moved; a query rebuilds only its class variable */
    EXPECT_EQ(PosCubeReadInstidInit(t, cc, 5), 4);
    // Class variable 1 is the number, so only bytes 0 to 7 of the full row should change.
    cube.c.q.queryClassIndex = 1;
    cube.c.q.queryPosVarIndex = 0;
    for (int32_t r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        // Refilled before every read: the text slot must keep its 'z' bytes, and a number left
        // from the previous row cannot pass as this row's.
        memset(t->posFullRow, 'z', 16);
        const uint8_t* full = PosReadGet(t, cc);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(full) + 8, 8), "zzzzzzzz");
        if (want[r].number != 0) EXPECT_EQ(numberAt(full), want[r].number);
        else EXPECT_EQ(bits(numberAt(full)), bits(skMissVal('_')));
        EXPECT_EQ(PosAdvanceInstidPtr(t, cc), r < 4 ? QOV_OK : 0x803FC064u);
    }
    PosReadRelease(t);
    EXPECT_EQ(t->posRowIter, nullptr);
}

// Runs the same two keys under both run types, which differ only in where the values are expected.
TEST(PositionReaders, ClassValuesOfAKeyPackedOrAtTheirRowOffsets) {
    for (int32_t runType : {OSTREL_TASK_QUERY, OSTREL_TASK_STRESS}) {
        SCOPED_TRACE(runType);
        Cube cube(runType);
        ASSERT_EQ(cube.load(), QOV_OK);
        /* the levels must be known to the class-variable state: EUR, USD and 1.5, 2.5 */
        const double numbers[2] = {1.5, 2.5};
        // A merge answers the level's index within its own variable, so both variables count from
        // 0. The key {1, 1} below therefore means USD and 2.5.
        ASSERT_EQ(qovrskccMerge(cube.cv, 0, "EUR  ", 1, 1), 0);
        ASSERT_EQ(qovrskccMerge(cube.cv, 0, "USD  ", 1, 1), 1);
        ASSERT_EQ(qovrskccMerge(cube.cv, 1, &numbers[0], 1, 1), 0);
        ASSERT_EQ(qovrskccMerge(cube.cv, 1, &numbers[1], 1, 1), 1);
        ASSERT_EQ(qovrskccMergeEnd(cube.cv), QOV_OK);
        const bool offsets = runType == OSTREL_TASK_STRESS;
        // Packed values follow the variables' order, text at 0 and number at 8; the stress run has
        // them at their row offsets, number at 0 and text at 8.
        const size_t text = offsets ? 8 : 0, number = offsets ? 0 : 8;
        uint8_t out[16];
        // A key holds one level index per class variable; -1 stands for no level.
        const int32_t none[2] = {-1, -1}, some[2] = {1, 1};
        SetCCValuesPVL(&cube.c.q, none, nullptr, out, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + text, 5), "+    ");
        EXPECT_EQ(bits(numberAt(out + number)), bits(skMissVal('_')));
        SetCCValuesPVL(&cube.c.q, some, nullptr, out, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + text, 5), "USD  ");
        EXPECT_EQ(numberAt(out + number), 2.5);
    }
}

}  // namespace

namespace {

// Two threads hold 3 and 2 rows of the single cube; their flags must come out as one sequence in
// thread order.
TEST(PositionReaders, TheThreadsCollateralFlagsReachTheirPositionRows) {
    Cube cube;
    ASSERT_EQ(cube.load(), QOV_OK);
    QovrskPrivate& q = cube.c.q;
    // Indexed by thread, then cube: rows 0 to 2 take f0 and rows 3 and 4 take f1, giving 1, 0, 1
    // and then 0, 1.
    int32_t counts[2][1] = {{3}, {2}};
    uint8_t f0[3] = {1, 0, 1}, f1[2] = {0, 1};
    uint8_t* per0[1] = {f0};
    uint8_t* per1[1] = {f1};
    q.threads[0]->cubeRowCount = counts[0];
    q.threads[1]->cubeRowCount = counts[1];
    q.threads[0]->cubeCollateral = per0;
    q.threads[1]->cubeCollateral = per1;
    ASSERT_EQ(GatherCollateralFlags(&q, 0), QOV_OK);
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(cube.c.cubes[0].positionRows, cube.pool, -2, &end, &it), QOV_OK);
    const int32_t want[5] = {1, 0, 1, 0, 1};
    // Both the iterator's start and its increment receive end, so the loop stops before reading a
    // flag once either reports the end.
    for (int32_t r = 0; r < 5 && end == 0; ++r) {
        EXPECT_EQ(qovrriGetCollateralFlag(it), want[r]) << r;
        qovrriIncrementRowIter(it, &end);
    }
    qovrrcReleaseRowIter(&it);
    EXPECT_EQ(GatherCollateralFlags(&q, 0), QOV_OK) << "flags already made: nothing to do";
    // The counts and flags are local arrays lent to the threads; the pointers are cleared so that
    // the cube, destroyed after them, keeps no reference to them.
    q.threads[0]->cubeRowCount = nullptr;
    q.threads[1]->cubeRowCount = nullptr;
    q.threads[0]->cubeCollateral = nullptr;
    q.threads[1]->cubeCollateral = nullptr;
}

}  // namespace
