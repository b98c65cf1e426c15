/*
** Kind 19 over loaded values: each thread's price row takes the stored
** row's block of its own states and horizons through the column map (a
** variable without a column is missing), the thread that keeps the
** horizons takes the base case, and a missing base price is counted.
** With the position-level flag the row's type's position-level method runs
** over the base case and every state and horizon before the lines.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"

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

/* ------------------------------------------------ position-level methods */

/* What the fake loader and runtime saw of one position. */
struct PlSeen {
    std::mutex lock;
    MethodSpec bond{};
    int32_t inits = 0, initKind = 0, runs = 0, timeVars = 0;
    bool fail = false;
    std::set<std::tuple<int32_t, double>> states; /* (state number, date) of the state runs */
    int32_t baseRuns = 0;
    std::vector<int32_t> replicationOfSlot = std::vector<int32_t>(8, 0);
    std::vector<double> dateOfSlot = std::vector<double>(8, 0);
};
PlSeen* gSeen = nullptr;

MethodSpec* plFromType(void**, void*, void*, char*, const char* text, int32_t length) {
    return length >= 4 && std::memcmp(text, "BOND", 4) == 0 ? &gSeen->bond : nullptr;
}
QovStatus plInit(void**, CmpExecutor*, int32_t, MethodSpec* m, int32_t kind, int32_t) {
    std::lock_guard<std::mutex> g(gSeen->lock);
    EXPECT_EQ(m, &gSeen->bond);
    ++gSeen->inits;
    gSeen->initKind = kind;
    return QOV_OK;
}
void plTimeVars(void**, SimTimeRecord* r, double date) {
    std::lock_guard<std::mutex> g(gSeen->lock);
    ++gSeen->timeVars;
    gSeen->replicationOfSlot[static_cast<size_t>(r->slot)] = r->baseCase != 0 ? -100 - r->replication : r->replication;
    gSeen->dateOfSlot[static_cast<size_t>(r->slot)] = date;
}
/* The method: value 1 of its slice = value 0 plus element 0 of the stored block bound as word 10. */
QovStatus plRun(ThreadCtx* t, MethodSpec* m, int32_t block) {
    std::lock_guard<std::mutex> g(gSeen->lock);
    EXPECT_EQ(m, &gSeen->bond);
    EXPECT_EQ(block, DVX_BLOCK_MAIN);
    ++gSeen->runs;
    auto* slice = static_cast<double*>(t->vectors.words[PDVW_PRICES]);
    const auto* stored = static_cast<const double*>(t->vectors.words[PDVW_MTM]);
    EXPECT_EQ(slice, t->vectors.words[PDVW_PRICES2]);
    if (slice == nullptr || stored == nullptr) return QOVRSK_S_FAILED;
    slice[1] = slice[0] + stored[0];
    const int32_t r = gSeen->replicationOfSlot[static_cast<size_t>(t->threadIndex)];
    if (r == -100 + 2) ++gSeen->baseRuns; /* the base case: state number -2 */
    else gSeen->states.insert({r, gSeen->dateOfSlot[static_cast<size_t>(t->threadIndex)]});
    return gSeen->fail ? QOVRSK_S_FAILED : QOV_OK;
}

TEST(PriceLines, APositionLevelMethodOfTheRowsTypeRunsOverTheBaseCaseAndEveryStateAndHorizon) {
    const double dates[kHorizons] = {50.0, 60.0};
    struct Case {
        const char* name;
        const char* type; /* the row's leading bytes: its instrument type */
        uint32_t level;   /* the task's position-level flag */
        bool fail;        /* the method fails */
        bool runs;
    } cases[] = {
        {"type with a method", "BOND    ", 1, false, true},
        {"type without one", "QUAD    ", 1, false, false},
        {"flag clear", "BOND    ", 0, false, false},
        {"failing method", "BOND    ", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlSeen seen;
        gSeen = &seen;
        seen.fail = c.fail;
        std::vector<void*> loader(256, nullptr);
        loader[RSKU_GETPLFROMINSTTYPE] = reinterpret_cast<void*>(plFromType);
        loader[RSKU_INSTRUMENTINIT] = reinterpret_cast<void*>(plInit);
        loader[RSKU_SETSIMTIMEVARSPVLV] = reinterpret_cast<void*>(plTimeVars);
        PricingProgram program{};
        program.valueTypeOffset = 0;
        program.valueTypeLength = kKey;
        program.valueInstIdOffset = -1;
        Core core(2);
        core.ns.stateCount = kStates;
        core.ns.program = &program;
        core.q.shape.horizons = kHorizons;
        core.q.shape.valuesPerHorizon = kValues;
        ASSERT_EQ(core.start(), QOV_OK);
        int32_t S = kStates, first = 1;
        ValueSet(&core.q, CV_STATE_COUNT, &S);
        ValueSet(&core.q, CV_STATE_OFFSET, &first);
        core.q.valueOffset = kKey;
        core.q.storedValues = kP;
        core.q.loader = loader.data();
        core.q.runMethod = plRun;
        core.q.shape.horizonDates = const_cast<double*>(dates);
        int32_t map[kValues] = {2, -1};
        std::vector<uint8_t> row = storedRow(false);
        std::memcpy(row.data(), c.type, kKey);
        ThreadTask task{};
        task.kind = TASK_PRICE_LINES;
        task.data = row.data();
        task.length = static_cast<int32_t>(row.size());
        task.columnMap = map;
        task.positionLevel = c.level;
        const QovStatus st = PerformTask(&core.q, &task);
        core.q.loader = nullptr;
        core.q.shape.horizonDates = nullptr;
        gSeen = nullptr;
        if (c.fail) {
            EXPECT_NE(st, QOV_OK);
            EXPECT_GT(seen.runs, 0);
            continue;
        }
        ASSERT_EQ(st, QOV_OK);
        /* every thread initialises the method and runs its base case, then each of its states at each horizon */
        EXPECT_EQ(seen.inits, c.runs ? 2 : 0);
        EXPECT_EQ(seen.initKind, c.runs ? 16 : 0);
        EXPECT_EQ(seen.runs, c.runs ? 2 + kStates * kHorizons : 0);
        EXPECT_EQ(seen.timeVars, 2 + kStates * kHorizons) << "the time variables are set with or without a method";
        if (c.runs) {
            EXPECT_EQ(seen.baseRuns, 2);
            std::set<std::tuple<int32_t, double>> want;
            for (int32_t n = 1; n <= kStates; ++n)
                for (double d : dates) want.insert({n, d});
            EXPECT_EQ(seen.states, want) << "each state by its number, each horizon with its date";
        }
        /* the method's values are the stored ones: value 1 = column 2 plus column 0 of the state's block */
        for (int32_t i = 0; i < core.q.threadCount; ++i) {
            const ThreadCtx* t = core.q.threads[i];
            const double* r = t->lastPriceRow;
            ASSERT_NE(r, nullptr);
            for (int32_t j = 0; j < kHorizons; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    const int32_t b = j * kStates + t->absFirstState + s;
                    const double got = r[(j * t->stateCount + s) * kValues + 1];
                    if (c.runs) {
                        EXPECT_EQ(got, stored(b, 2) + stored(b, 0)) << i << " " << j << " " << s;
                    } else {
                        EXPECT_TRUE(qovrskIsMissing(got));
                    }
                }
            if (t->keepsHorizons != 0) {
                const double base = r[kHorizons * t->stateCount * kValues + 1];
                if (c.runs) {
                    EXPECT_EQ(base, stored(0, 2) + stored(0, 0));
                } else {
                    EXPECT_TRUE(qovrskIsMissing(base));
                }
            }
        }
    }
}

}  // namespace
