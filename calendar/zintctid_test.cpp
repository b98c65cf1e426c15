/*
** Identifier overflow of the date-array identifier operations: values
** beyond 2^63 (both forms) and 2^53 (L forms) are reported as -1 with
** results -3 and -4. Identifiers come from lookups that map a date to
** itself, since no table holds enough rows to reach these magnitudes.
*/
#include <vector>

#include "calendar_testing.h"

using namespace caltest;

namespace {

constexpr double k63 = 9223372036854775808.0;   /* 2^63 */
constexpr double k62 = 4611686018427387904.0;   /* 2^62 */
constexpr double k53 = 9007199254740992.0;      /* 2^53 */

/* The period of x is x itself; period k runs from k to k; counting is b - a. */
int32_t findSelf(IntervalDesc*, double* id, double* b, double* e, double* s, double x) {
    *id = x; *b = x; *e = x; *s = miss();
    return 0;
}
int32_t periodSelf(IntervalDesc*, double* b, double* e, double* s, double k) {
    *b = k; *e = k; *s = miss();
    return 0;
}
int32_t previousSelf(IntervalDesc*, double* b, double* e, double* s, double) {
    *b = 1; *e = 1; *s = miss();
    return 0;
}
double countSelf(IntervalDesc*, double a, double b) { return b - a; }

const calw::IdLookups kSelf = {findSelf, periodSelf, previousSelf, countSelf};

struct IdsRun {
    int32_t result;
    std::vector<int64_t> ids, rel;
    int64_t before, after;
    double first;
};

IdsRun ids(std::vector<double> dates, double ref, bool exact, uint64_t limit = 0,
        QOVPool* pool = nullptr) {
    IntervalIdBatch batch{};
    batch.refDate = ref;
    batch.desc.code = ZINT_CUSTOM;
    batch.desc.multiplier = 1;
    batch.dates = dates.data();
    batch.count = static_cast<int64_t>(dates.size());
    batch.pool = pool;
    IdsRun r{};
    r.ids.assign(dates.size(), 99);
    r.rel.assign(dates.size(), 99);
    r.first = 99;
    int32_t order = 0, status = 0;
    std::vector<int32_t> statuses(dates.size());
    r.result = calw::idsWith(&kSelf, &batch, nullptr, limit, r.ids.data(), r.rel.data(), &order,
                             &status, statuses.data(), &r.after, &r.before, &r.first, nullptr,
                             exact);
    return r;
}

}  // namespace

TEST(IdentifierOverflow, ValuesBeyondTheLimitsAreMinusOneWithTheirResult) {
    const int64_t i62 = static_cast<int64_t>(k62), i53 = static_cast<int64_t>(k53);
    struct Case {
        const char* what;
        std::vector<double> dates;
        double ref;
        bool exact;
        int32_t result;
        std::vector<int64_t> ids, rel;
    };
    const Case cases[] = {
        {"2^63 and -2^63", {1, k62, k63, -k63}, 1, false, -3,
         {1, i62, -1, -1}, {0, i62, -1, -1}},   /* counted in doubles: 2^62 - 1 is 2^62 */
        {"within 2^63 the plain form is exact", {1, k53 + 2}, 1, false, 0,
         {1, i53 + 2}, {0, i53 + 1}},
        {"beyond 2^53 in the L form", {1, k53 + 4, -(k53 + 4)}, 1, true, -4,
         {1, -1, -1}, {0, -1, -1}},
        {"2^53 itself is exact", {k53, -k53}, 0, true, 0, {i53, -i53}, {i53, -i53}},
        {"2^63 comes before 2^53", {k63, k53 * 4}, 0, true, -3, {-1, -1}, {-1, -1}},
        {"a missing date comes before an overflow", {k63, miss()}, 0, false, 128,
         {-1, -1}, {-1, 0}},
        /* Identifiers within the limits whose distance is not. */
        {"distance beyond 2^63", {k62, -k62}, -k62, false, -3, {i62, -i62}, {-1, 0}},
        {"distance beyond 2^53", {k53 / 2 + 2, -k53 / 2}, -k53 / 2, true, -4,
         {i53 / 2 + 2, -i53 / 2}, {-1, 0}},
    };
    for (const Case& c : cases) {
        IdsRun r = ids(c.dates, c.ref, c.exact);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.ids, c.ids) << c.what;
        std::vector<int64_t> rel = r.rel;
        for (size_t i = 0; i < c.dates.size(); ++i)
            if (isMiss(c.dates[i])) rel[i] = 0;   /* not meaningful for a missing date */
        EXPECT_EQ(rel, c.rel) << c.what;
    }
}

TEST(IdentifierOverflow, RelativeCountsFromThePoolAgreeAndCountAgainstTheErrorLimit) {
    qovt::Kernel k;
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"ids", nullptr);
    ASSERT_NE(pool, nullptr);
    /* The L form within 2^53 (counts exact either way), the plain form at 2^62. */
    for (bool exact : {false, true}) {
        const double big = exact ? k53 / 2 : k62;
        const std::vector<double> dates = {big + 2, 5, -big};
        IdsRun plain = ids(dates, -big, exact);
        IdsRun pooled = ids(dates, -big, exact, 0, pool);
        EXPECT_EQ(plain.result, exact ? -4 : -3);
        EXPECT_EQ(pooled.result, plain.result);
        EXPECT_EQ(plain.ids[0], static_cast<int64_t>(big + 2)) << "the identifier is within the limits";
        for (const IdsRun* r : {&plain, &pooled}) {
            EXPECT_EQ(r->rel[0], -1) << "exact " << exact << ": the distance is beyond the limit";
            EXPECT_EQ(r->rel[2], 0) << "exact " << exact;
        }
        if (exact) EXPECT_EQ(pooled.rel, plain.rel);
        else EXPECT_EQ(plain.rel[1], static_cast<int64_t>(k62) + 5) << "integer subtraction is exact";
        /* An overflow of a relative count is an error: a limit of 1 stops at it. */
        for (QOVPool* p : {static_cast<QOVPool*>(nullptr), pool}) {
            IdsRun stop = ids(dates, -big, exact, 1, p);
            EXPECT_EQ(stop.result, plain.result);
            EXPECT_EQ(stop.rel[0], -1);
            EXPECT_EQ(stop.rel[1], 99) << "not written after the stop";
            EXPECT_EQ(stop.before, -1) << "not computed after the stop";
            EXPECT_EQ(stop.first, 99) << "not written after the stop";
        }
    }
    pool->destroy(pool);
}
