/*
** Kind 19 over loaded values: each thread's price row takes the stored
** row's block of its own states and horizons through the column map (a
** variable without a column is missing), the thread that keeps the
** horizons takes the base case, and a missing base price is counted.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

using qovrsktest::Core;

constexpr int32_t kKey = 8;      /* leading bytes of the stored row */
constexpr int32_t kP = 3;        /* stored values per block */
constexpr int32_t kStates = 3, kHorizons = 2, kValues = 2;

/* Element c of block b of the stored row. */
double stored(int32_t b, int32_t c) { return 100.0 * b + c; }

std::vector<uint8_t> storedRow(bool missingBase) {
    const int32_t blocks = 1 + kHorizons * kStates;
    std::vector<uint8_t> row(static_cast<size_t>(kKey + 8 * kP * blocks), ' ');
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t c = 0; c < kP; ++c) {
            const double v = b == 0 && c == 2 && missingBase ? qovrskMissing() : stored(b, c);
            std::memcpy(row.data() + kKey + 8 * (b * kP + c), &v, 8);
        }
    return row;
}

TEST(PriceLines, EachThreadTakesItsStatesAndHorizonsThroughTheColumnMapAndTheLastTheBaseCase) {
    Core core(2);
    core.ns.stateCount = kStates;
    core.q.shape.horizons = kHorizons;
    core.q.shape.valuesPerHorizon = kValues;
    ASSERT_EQ(core.start(), QOV_OK);
    int32_t S = kStates, first = 1;   /* the node numbers its states from 1, as a Captain's first state is */
    ValueSet(&core.q, CV_STATE_COUNT, &S);
    ValueSet(&core.q, CV_STATE_OFFSET, &first);
    core.q.valueOffset = kKey;
    core.q.storedValues = kP;
    int32_t map[kValues] = {2, -1};   /* value 0 from column 2; value 1 has no column */
    for (const bool missingBase : {false, true}) {
        SCOPED_TRACE(missingBase ? "missing base price" : "base price given");
        std::vector<uint8_t> row = storedRow(missingBase);
        ThreadTask task{};
        task.kind = TASK_PRICE_LINES;
        task.data = row.data();
        task.length = static_cast<int32_t>(row.size());
        task.index = missingBase ? 1 : 0;
        task.columnMap = map;
        ASSERT_EQ(PerformTask(&core.q, &task), QOV_OK);
        int32_t covered = 0;
        for (int32_t i = 0; i < core.q.threadCount; ++i) {
            const ThreadCtx* t = core.q.threads[i];
            const double* r = t->lastPriceRow;
            ASSERT_NE(r, nullptr) << "thread " << i;
            for (int32_t j = 0; j < kHorizons; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    const double* slice = r + (j * t->stateCount + s) * kValues;
                    EXPECT_EQ(slice[0], stored(j * kStates + t->absFirstState + s, 2)) << i << " " << j << " " << s;
                    EXPECT_TRUE(qovrskIsMissing(slice[1]));
                }
            covered += t->stateCount;
            if (t->keepsHorizons != 0) {
                const double* base = r + kHorizons * t->stateCount * kValues;
                EXPECT_EQ(qovrskIsMissing(base[0]), missingBase);
                if (!missingBase) {
                    EXPECT_EQ(base[0], stored(0, 2));
                }
                EXPECT_TRUE(qovrskIsMissing(base[1]));
            }
        }
        EXPECT_EQ(covered, kStates) << "the threads share the states";
        EXPECT_EQ(core.q.missingBaseCount.load(), missingBase ? 1 : 0);
    }
    /* a compute object that was not told the stored layout refuses the task */
    core.q.storedValues = 0;
    std::vector<uint8_t> row = storedRow(false);
    ThreadTask task{};
    task.kind = TASK_PRICE_LINES;
    task.data = row.data();
    task.length = static_cast<int32_t>(row.size());
    task.columnMap = map;
    EXPECT_NE(PerformTask(&core.q, &task), QOV_OK);
}

}  // namespace
