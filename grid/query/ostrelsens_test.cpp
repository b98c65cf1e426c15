/*
** Sensitivities of positions whose values are known functions of the risk
** factors (a scripted valuation): exact deltas, gammas and cross gammas of
** quadratic and cubic terms, the time slot and its 3-unit second pass,
** cash, missing base values and factors, relative zeros, bump sizes, the
** addition of stores, and the transfer of records to the General in
** pieces of 8096 with a word of the General every 1000 records; the
** evaluation date of a query from the loader and the sensitivity
** specification.
*/
#include "grid/query/ostrelsens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

bool isMiss(double x) { return x != x; }
double miss() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double x;
    memcpy(&x, &bits, 8);
    return x;
}

/*
** The risk-factor vector: 0 the state, 1 the date, 2 x, 3 y. The outputs:
** 0 = 2x^2 + 3x + 5xy + y^3 (kind 3, with the cash of output 3),
** 1 = 7 x date (the evaluation date when the pricing moves it),
** 2 = the date's excess over day 102 beyond 2 days: flat over 1 day,
** 3 = the cash, 100.
*/
struct Valuation {
    double rf[4] = {0, 100, 1.5, -2.0};
    double base[4] = {0, 100, 1.5, -2.0};
    double out[4] = {};
    int32_t calls = 0;
    bool missingBase = false;   /* output 0 missing */
    std::vector<double> moved;  /* the evaluation dates of the valuations that moved it */
    static QovStatus price(void* ctx, int32_t moveDate, double evalDate, int32_t, const double** outputs) {
        auto* v = static_cast<Valuation*>(ctx);
        ++v->calls;
        const double x = v->rf[2], y = v->rf[3];
        const double date = moveDate != 0 ? evalDate : v->rf[1];
        if (moveDate != 0) v->moved.push_back(evalDate);
        v->out[0] = v->missingBase ? miss() : 2 * x * x + 3 * x + 5 * x * y + y * y * y;
        v->out[1] = 7 * date;
        v->out[2] = date - 100 > 2 ? date - 102 : 0.0;
        v->out[3] = 100;
        *outputs = v->out;
        return QOV_OK;
    }
};

struct Store {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    SensVals* v = nullptr;
    Store(int32_t cells, int32_t outputs, int32_t slots, bool cross) {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"senstest", nullptr);
        EXPECT_EQ(NewSensVals(pool, cells, outputs, slots, cross, nullptr, &v), QOV_OK);
    }
    ~Store() {
        FreeSensVals(v);
        pool->destroy(pool);
    }
};

/* Request: factors x and y, the time slot, outputs 0 to 2, cross gammas. */
struct Case {
    const int32_t factors[2] = {2, 3};
    const int32_t outputs[3] = {0, 1, 2};
    const uint8_t kinds[3] = {3, 0, 0};
    SensRequest r{1, 1, 2, 3, factors, outputs};
    Valuation val;
    SensPricer p{&val, Valuation::price, nullptr};
    double bumps[3] = {};
    double pg[9] = {};
    double work[9] = {};
    uint8_t marks[3] = {};
    int32_t missingCount = 0;
    SensPosition x{val.rf, val.base, 4, bumps, kinds, 3, 0, 100.0, pg, &missingCount, 1, work, marks};
    /* a relative bump of 2^-6, so that every difference of the polynomials is exact */
    Case() { SensBumpSizes(&r, val.base, 0.015625, 0.001, bumps); }
};

TEST(Sensitivities, DeltasGammasAndCrossGammasOfKnownFunctionsWithTheTimeSlot) {
    Case t;
    EXPECT_EQ(t.bumps[0], 0.0234375);
    EXPECT_EQ(t.bumps[1], 0.03125);
    EXPECT_EQ(t.bumps[2], 1.0) << "the time slot's bump";
    Store s(1, 3, 3, true);
    SensRecord* cell = s.v->cells[0];
    ASSERT_EQ(computePositionSens(&t.r, &t.p, &t.x, cell), QOV_OK);
    const double x = 1.5, y = -2.0, hy = 0.03125;
    /* output 0: central differences of the quadratic are exact, of y^3 off by h^2 in the delta */
    EXPECT_EQ(cell[0].deltas[0], 4 * x + 3 + 5 * y);
    EXPECT_EQ(cell[0].deltas[1], 5 * x + 3 * y * y + hy * hy);
    EXPECT_EQ(cell[0].gammas[0], 4.0);
    EXPECT_EQ(cell[0].gammas[1], 6 * y);
    EXPECT_EQ(cell[0].deltas[2], 0.0) << "no time in output 0";
    EXPECT_EQ(cell[0].gammas[2], 0.0);
    EXPECT_DOUBLE_EQ(cell[0].deltas[3], 2 * x * x + 3 * x + 5 * x * y + y * y * y + 100) << "the base sum with the cash";
    EXPECT_EQ(cell[0].count, 1);
    double e = 0;
    ASSERT_GE(cell[0].cross->getValue(cell[0].cross, 1, 0, &e), 0);
    EXPECT_EQ(e, 5.0) << "the mixed derivative of 5xy";
    EXPECT_EQ(cell[0].cross->count, 1) << "no time in output 0: its time entries are relative zeros";
    /* output 1: theta 7 from a 1-day move of the evaluation date, no factor reacts */
    EXPECT_NEAR(cell[1].deltas[2], 7.0, 1e-12);
    EXPECT_EQ(cell[1].gammas[2], 0.0);
    EXPECT_EQ(cell[1].deltas[0], 0.0);
    EXPECT_EQ(cell[1].cross->count, 0);
    /* output 2 is flat over one day: its time slot comes from 3 days, (1 - 0) / 6 and 1 / 9 */
    EXPECT_NEAR(cell[2].deltas[2], 1.0 / 6, 1e-12);
    EXPECT_NEAR(cell[2].gammas[2], 1.0 / 9, 1e-12);
    /* the evaluation dates: 1 day each way, then 3 for the flat output, then the cross pairs with the date */
    ASSERT_GE(t.val.moved.size(), 4u);
    EXPECT_EQ(std::vector<double>(t.val.moved.begin(), t.val.moved.begin() + 4), (std::vector<double>{101, 99, 103, 97}));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(t.val.rf[i], t.val.base[i]) << "vector restored, entry " << i;
    /* 1 base, 2 x 2 factor, 2 x 2 time, 2 x 3 cross pairs */
    EXPECT_EQ(t.val.calls, 1 + 4 + 4 + 6);
    EXPECT_EQ(t.missingCount, 0);
}

TEST(Sensitivities, AMissingBaseOrFactorMakesItsSlotsMissingAndLaterPositionsCannotMendThem) {
    Case t;
    Store s(1, 3, 3, true);
    SensRecord* cell = s.v->cells[0];
    /* first position: y missing in the base state */
    t.val.base[3] = t.val.rf[3] = miss();
    ASSERT_EQ(computePositionSens(&t.r, &t.p, &t.x, cell), QOV_OK);
    EXPECT_TRUE(isMiss(cell[0].deltas[1]));
    EXPECT_TRUE(isMiss(cell[0].gammas[1]));
    EXPECT_TRUE(isMiss(cell[1].deltas[1])) << "every output's slot";
    EXPECT_EQ(t.missingCount, 1) << "y enters the value of output 0, a kind-3 output";
    EXPECT_FALSE(isMiss(cell[1].deltas[0])) << "the other factor keeps its slot";
    EXPECT_NEAR(cell[1].deltas[2], 7.0, 1e-12);
    double e = 0;
    ASSERT_GE(cell[1].cross->getValue(cell[1].cross, 1, 0, &e), 0);
    EXPECT_TRUE(isMiss(e));
    ASSERT_GE(cell[1].cross->getValue(cell[1].cross, 2, 1, &e), 0);
    EXPECT_TRUE(isMiss(e));
    /* second position: output 0 has no base value */
    t.val.base[3] = t.val.rf[3] = -2.0;
    t.val.missingBase = true;
    ASSERT_EQ(computePositionSens(&t.r, &t.p, &t.x, cell), QOV_OK);
    EXPECT_EQ(t.missingCount, 2) << "a kind-3 output without base value";
    /* third position, all present again: output 0 stays missing for good, output 1 adds up */
    t.val.missingBase = false;
    ASSERT_EQ(computePositionSens(&t.r, &t.p, &t.x, cell), QOV_OK);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(isMiss(cell[0].deltas[i])) << i;
        EXPECT_TRUE(isMiss(cell[0].gammas[i])) << i;
    }
    EXPECT_TRUE(isMiss(cell[0].deltas[3]));
    EXPECT_NEAR(cell[1].deltas[2], 21.0, 1e-11);
    EXPECT_EQ(cell[0].count, 3);
    EXPECT_EQ(t.missingCount, 2);
}

TEST(Sensitivities, CashOverflowsToTheLargestDoubleAndBumpsHaveTheirFloor) {
    const double outputs[2] = {1.0, 9e307};
    struct Row {
        int32_t kind, cash;
        double value, want;
    } rows[] = {
        {3, 1, 1.0, 1.7976931348623157e308},   /* cash above the guard */
        {3, 1, 9e307, 1.7976931348623157e308},
        {0, 1, 1.0, 1.0},                      /* only kind 3 carries cash */
        {3, -1, 1.0, 1.0},                     /* no cash output */
        {3, 0, 2.0, 3.0},
    };
    for (const Row& r : rows) {
        double v = r.value;
        addCash(r.kind, r.cash, outputs, &v);
        EXPECT_EQ(v, r.want) << r.kind << "," << r.cash << "," << r.value;
    }
    double v = miss();
    addCash(3, 0, outputs, &v);
    EXPECT_TRUE(isMiss(v));
    /* bumps: relative, floored, 0 for a missing factor */
    const int32_t f[3] = {0, 1, 2};
    const SensRequest r{0, 0, 3, 1, f, f};
    const double rf[3] = {-200.0, 0.0, miss()};
    double b[3] = {-1, -1, -1};
    SensBumpSizes(&r, rf, 0.0001, 0.000001, b);
    EXPECT_DOUBLE_EQ(b[0], 0.02);
    EXPECT_EQ(b[1], 0.000001);
    EXPECT_EQ(b[2], 0.0);
}

TEST(Sensitivities, StoresAddRecordByRecordWithMissingValuesAndMatrices) {
    Store a(2, 1, 2, true), b(2, 1, 2, true);
    for (Store* s : {&a, &b})
        for (int32_t n = 0; n < 2; ++n) {
            SensRecord& r = s->v->cells[n][0];
            r.count = n + 1;
            r.deltas[0] = 1.0 + n;
            r.deltas[1] = s == &a && n == 1 ? miss() : 2.0;
            r.deltas[2] = 10.0;
            r.gammas[0] = 0.5;
            r.gammas[1] = 0.25;
            ASSERT_EQ(r.cross->setValue(r.cross, 1, 0, s == &a ? 3.0 : 4.0), QOV_OK);
        }
    ASSERT_EQ(AccumulateSensitivities(a.v, b.v), QOV_OK);
    for (int32_t n = 0; n < 2; ++n) {
        const SensRecord& r = a.v->cells[n][0];
        EXPECT_EQ(r.count, 2 * (n + 1));
        EXPECT_EQ(r.deltas[0], 2.0 * (1 + n));
        if (n == 1)
            EXPECT_TRUE(isMiss(r.deltas[1]));
        else
            EXPECT_EQ(r.deltas[1], 4.0);
        EXPECT_EQ(r.deltas[2], 20.0) << "the base sum";
        EXPECT_EQ(r.gammas[1], 0.5);
        double e = 0;
        ASSERT_GE(r.cross->getValue(r.cross, 1, 0, &e), 0);
        EXPECT_EQ(e, 7.0);
    }
    /* a store that cannot be made leaves nothing behind */
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"senstest", nullptr);
    /* 2 for the store, then per cell its records, deltas, gammas and the matrix's 3 */
    for (int64_t n = 1;; ++n) {
        SensVals* v = nullptr;
        qovh_pool_fail_after(pool, n);
        const QovStatus st = NewSensVals(pool, 2, 1, 2, true, nullptr, &v);
        qovh_pool_fail_after(pool, 0);
        if (st == QOV_OK) {
            FreeSensVals(v);
            EXPECT_EQ(n, 15) << "the store takes 14 allocations";
            break;
        }
        ASSERT_LT(n, 15);
        EXPECT_EQ(st, 0x803FC002u);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(pool->size(pool), 0u) << "failure at allocation " << n;
    }
    pool->destroy(pool);
}

/* The transfer: the Captain's sends recorded, the General's words scripted, and the records received again. */
struct Message {
    QovGridHandle type;
    int32_t count;
    std::string bytes;
};
std::vector<Message> gSent;
std::deque<int32_t> gWords;     /* the General's words to the Captain */
std::deque<Message> gInbox;     /* what the General receives */

QovStatus recordSend(const void* buf, int32_t count, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    const int64_t size = type == gridtest::kInt32 ? 4 : 8;
    gSent.push_back({type, count, std::string(static_cast<const char*>(buf), static_cast<size_t>(count * size))});
    return QOV_OK;
}

QovStatus scriptedRecv(void* buf, int32_t count, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    if (!gInbox.empty()) {
        const Message m = gInbox.front();
        gInbox.pop_front();
        EXPECT_EQ(m.type, type);
        EXPECT_EQ(m.count, count) << "piece sizes on both ends";
        memcpy(buf, m.bytes.data(), m.bytes.size());
        return QOV_OK;
    }
    if (gWords.empty() || type != gridtest::kInt32 || count != 1) return 0x803FC009u;
    const int32_t w = gWords.front();
    gWords.pop_front();
    memcpy(buf, &w, 4);
    return QOV_OK;
}

struct Grid {
    GridFunctionSlots t{};
    void* previous = gridstuff;
    Grid() {
        gridtest::fillSlots(t, 1, recordSend, scriptedRecv, nullptr, nullptr, nullptr, nullptr);
        gridstuff = &t;
        gSent.clear();
        gWords.clear();
        gInbox.clear();
    }
    ~Grid() { gridstuff = previous; }
};

struct Header {
    int32_t set, var, flags, cell;
};

TEST(SensitivityTransfer, TwentyThousandCrossGammasTravelInPiecesOf8096AndAreReceivedWhole) {
    Store s(1, 2, 201, true);
    SparseMatrix* m = s.v->cells[0][1].cross;
    for (int32_t j = 1; j < 201 && m->count < 20000; ++j)
        for (int32_t i = 0; i < j && m->count < 20000; ++i) ASSERT_EQ(m->setValue(m, j, i, j + i / 1000.0), QOV_OK);
    ASSERT_EQ(m->count, 20000);
    for (int32_t i = 0; i <= 201; ++i) s.v->cells[0][1].deltas[i] = i;
    const Header h[2] = {{0, 0, 0, 0}, {0, 1, 0, 0}};
    Grid grid;
    gWords = {8806, 8806};
    ASSERT_EQ(sendSensToGeneral(s.v, true, h, 2, sizeof(Header)), QOV_OK);
    std::vector<int32_t> counts;
    for (const Message& x : gSent) counts.push_back(x.count);
    EXPECT_EQ(counts, (std::vector<int32_t>{202, 201, 1, 202, 201, 1, 8096, 8096, 3808, 8096, 8096, 3808}))
        << "deltas, gammas, entry count (0 for the empty matrix), keys and values";
    /* the General's side: the same pieces into one array each */
    std::vector<uint32_t> keys(20000);
    std::vector<double> values(20000);
    std::deque<Message> all(gSent.begin() + 6, gSent.end());
    gInbox = all;
    EXPECT_EQ(smRcvInBlocks(keys.data(), 20000, gridtest::kInt32, 0, 0, gridtest::kWorld, nullptr, 0), 0);
    EXPECT_EQ(smRcvInBlocks(values.data(), 20000, gridtest::kDouble, 0, 0, gridtest::kWorld, nullptr, 0), 0);
    EXPECT_EQ(memcmp(keys.data(), m->keys, 20000 * 4), 0);
    EXPECT_EQ(memcmp(values.data(), m->values, 20000 * 8), 0);
    /* same place: every piece over the first, so the scratch buffer needs one piece */
    gInbox = all;
    std::vector<uint32_t> scratch(8096);
    EXPECT_EQ(smRcvInBlocks(scratch.data(), 20000, gridtest::kInt32, 0, 0, gridtest::kWorld, nullptr, 1), 0);
    EXPECT_EQ(memcmp(scratch.data(), static_cast<uint32_t*>(m->keys) + 16192, 3808 * 4), 0);
    /* a piece that fails leaves its count */
    gInbox.clear();
    EXPECT_EQ(smRcvInBlocks(keys.data(), 20000, gridtest::kInt32, 0, 0, gridtest::kWorld, nullptr, 0), 20000);
}

TEST(SensitivityTransfer, TheGeneralIsAskedBeforeRowsZeroAndOneThousandAndItsStopEndsTheRows) {
    Store s(1, 1, 1, false);
    std::vector<Header> h(1001, Header{0, 0, 0, 0});
    struct Run {
        std::deque<int32_t> words;
        QovStatus want;
        size_t records;   /* records sent (two messages each) */
    } runs[] = {
        {{8806, 8806, 8806}, QOV_OK, 1001},
        {{8806, 8806, 8807}, 0x803FC009u, 1000},   /* stopped before row 1000 */
        {{8806, 8810}, 0x803FC002u, 0},             /* out of memory before row 0 */
        {{8807}, 0x803FC009u, 0},                   /* the General does not go on */
    };
    for (const Run& r : runs) {
        Grid grid;
        gWords = r.words;
        EXPECT_EQ(sendSensToGeneral(s.v, false, h.data(), 1001, sizeof(Header)), r.want);
        EXPECT_EQ(gSent.size(), 2 * r.records);
        EXPECT_TRUE(gWords.empty()) << "every word read, none more";
    }
    /* 1000 rows take words before row 0 only */
    Grid grid;
    gWords = {8806, 8806};
    EXPECT_EQ(sendSensToGeneral(s.v, false, h.data(), 1000, sizeof(Header)), QOV_OK);
    EXPECT_EQ(gSent.size(), 2000u);
    /* the base factor values and the evaluation date in one message */
    gSent.clear();
    const int32_t f[2] = {3, 2};
    const SensRequest req{1, 0, 2, 1, f, f};
    const double rf[4] = {0, 100, 1.5, -2.0};
    ASSERT_EQ(sendSensBaseRFToGeneral(&req, rf, 22000.0, s.pool), QOV_OK);
    ASSERT_EQ(gSent.size(), 1u);
    ASSERT_EQ(gSent[0].count, 3);
    double got[3];
    memcpy(got, gSent[0].bytes.data(), 24);
    EXPECT_EQ(got[0], -2.0);
    EXPECT_EQ(got[1], 1.5);
    EXPECT_EQ(got[2], 22000.0);
}

/* What a scripted loader answers for the evaluation date. */
struct DateLoader {
    static inline double runDate = 0, evalDate = 0, setTo = 0;
    static inline SensSpec* spec = nullptr;
    void* slots[RSKU_SETEVALDATE + 1] = {};
    DateLoader() {
        slots[RSKU_GETRUNDATE] = reinterpret_cast<void*>(+[](void**, int32_t) { return runDate; });
        slots[RSKU_GETEVALDATE] = reinterpret_cast<void*>(+[](void**) { return evalDate; });
        slots[RSKU_SETEVALDATE] = reinterpret_cast<void*>(+[](void**, double d) { setTo = d; });
        slots[RSKU_GETSENSSPEC] = reinterpret_cast<void*>(+[](void**) { return spec; });
    }
};

TEST(SensitivityEvaluationDate, TheLoadersDateElseTheRunDateAndTheSpecificationsWhenItIsTheRunDate) {
    SensSpec dated{23800, 0.0001, 1e-6, 0, 0, 0, nullptr};
    SensSpec undated{miss(), 0.0001, 1e-6, 0, 0, 0, nullptr};
    const struct {
        double evalDate;
        SensSpec* spec;
        double want;
        int32_t flag;
        double set;
    } cases[] = {
        {miss(), nullptr, 23741, 0, 0},   /* no evaluation date: the run date */
        {0, nullptr, 23741, 0, 0},
        {23750, nullptr, 23750, 1, 0},    /* another date: valued again at it */
        {23741, &dated, 23800, 1, 23800}, /* the run date gives way to the sensitivity specification's, which the loader keeps */
        {miss(), &dated, 23800, 1, 23800},
        {23750, &dated, 23750, 1, 0},     /* a date of the run's own wins */
        {miss(), &undated, 23741, 0, 0},
    };
    DateLoader loader;
    DateLoader::runDate = 23741;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        DateLoader::evalDate = c.evalDate;
        DateLoader::spec = c.spec;
        DateLoader::setTo = 0;
        SensRun run{};
        SensRunEvalDate(loader.slots, 1.0, &run);
        EXPECT_EQ(run.evalDate, c.want);
        EXPECT_EQ(run.evalDateFlag, c.flag);
        EXPECT_EQ(DateLoader::setTo, c.set);
    }
    SensRun run{};
    SensRunEvalDate(nullptr, 23741, &run);
    EXPECT_EQ(run.evalDate, 23741) << "without a loader: the state's date";
    EXPECT_EQ(run.evalDateFlag, 0);
}

}  // namespace
