/*
** Interval identifiers of date arrays: for each date of a batch the custom
** period that holds it, counts relative to a reference date, per-date
** statuses and summary facts, with optional alignment in place. The batch
** form of the custom INTCK, exported by the deliverables for the host.
*/
#include "calbuild.h"

namespace ZCAL_NS {

#if ZCAL_IS_WIDE
typedef IntervalIdBatch CalBatch;
typedef int32_t CalAlign;
#define ZCTID(x) qovzintctid##x
#else
typedef NarrowIntervalIdBatch CalBatch;
typedef char CalAlign;
#define ZCTID(x) zintctid##x
#endif

static constexpr double kLimit63 = 9.223372036854776e18;   /* 2^63 */
static constexpr double kLimit53 = 9007199254740992.0;     /* 2^53 */

/* The result codes. */
static constexpr int32_t kEmpty = 32768;
static constexpr int32_t kFailed = -1;
static constexpr int32_t kMissing = 128;
static constexpr int32_t kOver63 = -3;
static constexpr int32_t kOver53 = -4;

/* The counters of one run. */
struct Counts {
    uint64_t errors = 0;                 /* every counted fault, for the error limit */
    uint64_t missing = 0;                /* missing dates or reference */
    uint64_t failures = 0;               /* failed lookups */
    uint64_t over63 = 0;                 /* values beyond 2^63 */
    uint64_t over53 = 0;                 /* values beyond 2^53 (L forms) */
};

/* v as an int64, or -1 counting the overflow when it lies beyond the form's limits. */
static int64_t limited(double v, bool exact, Counts* c) {
    if (std::fabs(v) >= kLimit63) { ++c->over63; return -1; }
    if (exact && std::fabs(v) > kLimit53) { ++c->over53; return -1; }
    return static_cast<int64_t>(v);
}

static bool usable(double x) {
    char k = calMissKind(x);
    return k == 0 || k == 'M' || k == 'I';
}

/* The per-date status of a period from its begin and end. */
static int32_t periodStatus(double b, double e) {
    int32_t st = 0;
    char kb = calMissKind(b), ke = calMissKind(e);
    if (kb == 'M') st |= ZCTID_BEFORE;
    else if (kb != 0) st |= ZCTID_NOBEGIN;
    if (ke == 'I') st |= ZCTID_OPEN;
    else if (ke != 0) st |= ZCTID_NOEND;
    return st;
}

/*
** a - b as an int64 for identifiers within the form's limits, or -1 when
** the difference lies beyond them (counted into c when it is given).
*/
static int64_t difference(int64_t a, int64_t b, bool exact, Counts* c) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r) || r == INT64_MIN) {
        if (c) ++c->over63;
        return -1;
    }
    if (exact && (r > static_cast<int64_t>(kLimit53) || r < -static_cast<int64_t>(kLimit53))) {
        if (c) ++c->over53;
        return -1;
    }
    return r;
}

/* Identifier a minus identifier b (doubles) as an int64; -1 when either or the difference is beyond the limits. */
static int64_t idDistance(double a, double b, bool exact) {
    Counts none;
    int64_t ia = limited(a, exact, &none), ib = limited(b, exact, &none);
    if (none.over63 + none.over53 != 0) return -1;
    return difference(ia, ib, exact, nullptr);
}

/*
** The work of both forms on the given period lookups; exact selects the
** L form (identifiers and counts within 2^53, its alignment rules).
** Contract in calendar.h and at the exports below.
*/
int32_t idsWith(const IdLookups* lk, CalBatch* batch, const CalAlign* alignment, uint64_t limit,
                int64_t* ids, int64_t* relative, int32_t* order, int32_t* statusUnion,
                int32_t* statuses, int64_t* afterLast, int64_t* beforeFirst, double* firstDate,
                double* lastDate, bool exact) {
    if (order) *order = -1;
    if (statusUnion) *statusUnion = -1;
    if (afterLast) *afterLast = -1;
    if (beforeFirst) *beforeFirst = -1;
    if (batch == nullptr) return kFailed;
    if (batch->count < 1) return kEmpty;
    if (batch->dates == nullptr) return kFailed;
#if ZCAL_IS_WIDE
    IntervalDesc copy = batch->desc;
    CalCustDesc* cd = &copy;
#else
    NarrowCustomDesc copy{batch->desc, batch->customDef};
    CalCustDesc* cd = &copy;
#endif
    if (calDescOf(cd)->code != ZINT_CUSTOM) return kFailed;
    const int64_t n = batch->count;
    double* dates = batch->dates;
    const int32_t align = alignment != nullptr ? static_cast<int32_t>(*alignment) : 0;
    if (ids == nullptr) ids = relative;
    if (ids != nullptr)
        for (int64_t i = 0; i < n; ++i) ids[i] = -1;
    QOVPool* pool = batch->pool;
    double* tmp = nullptr;
    if (pool != nullptr && relative != nullptr && pool->alloc != nullptr)
        tmp = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(double),
                                               QOV_ALLOC_ZERO));
    if (statusUnion) *statusUnion = 0;
    if (order) *order = 0;
    int32_t unionBits = 0, orderBits = 0;
    double prev = -1, minId = calMiss(), maxId = calMiss();
    Counts c;
    bool stopped = false, lastFailed = false;
    auto reached = [&]() { return limit != 0 && c.errors >= limit; };
    for (int64_t i = 0; i < n && !stopped; ++i) {
        const double x = dates[i];
        double id, b, e, s;
        if (!usable(x)) {
            ++c.missing;
        } else if (lk->find(cd, &id, &b, &e, &s, x) != 0 || calIsMiss(id)) {
            ++c.failures;
            prev = calMiss();
        } else {
            if (tmp != nullptr) tmp[i] = id;
            if (ids != nullptr) ids[i] = limited(id, exact, &c);
            if (!calIsMiss(prev)) {
                if (id == prev) orderBits |= ZCTID_EQUAL;
                if (id < prev) orderBits |= ZCTID_DOWN;
            }
            prev = id;
            if (calIsMiss(minId) || id < minId) minId = id;
            if (calIsMiss(maxId) || id > maxId) maxId = id;
            const int32_t st = periodStatus(b, e);
            if (statuses) statuses[i] = st;
            unionBits |= st;
            const double mean = (b + e) * 0.5;
            if (!exact) {
                if (align == 'B') dates[i] = b;
                else if (align == 'E') dates[i] = e;
                else if (align == 'M') dates[i] = st != 0 ? calMiss() : mean;
            } else if (align != 0 && align != 'S') {
                dates[i] = align == 'E' ? e : align == 'M' ? mean : b;
            }
            continue;
        }
        if (statuses) statuses[i] = ZCTID_NOPERIOD;
        unionBits |= ZCTID_NOPERIOD;
        ++c.errors;
        if (reached()) stopped = true;
    }
    if (statusUnion) *statusUnion = unionBits;
    if (order) *order = orderBits;

    /* Relative counts. */
    if (relative != nullptr && !stopped) {
        double ref = batch->refDate;
        if (!usable(ref)) {
            ref = calMiss();
            for (int64_t i = 0; i < n; ++i)
                if (usable(dates[i])) { ref = dates[i]; break; }
        }
        double r, b, e, s;
        if (!usable(ref)) {
            ++c.missing;
        } else if (lk->find(cd, &r, &b, &e, &s, ref) != 0 || calIsMiss(r)) {
            ++c.failures;
        } else if (tmp != nullptr) {
            for (int64_t i = 0; i < n && !stopped; ++i) {
                uint64_t before = c.over63 + c.over53;
                relative[i] = limited(tmp[i] - r, exact, &c);
                if (c.over63 + c.over53 != before && (++c.errors, reached())) stopped = true;
            }
        } else if (std::fabs(r) < kLimit63 && !(exact && std::fabs(r) > kLimit53) &&
                   c.over63 + c.over53 == 0) {
            /* Two identifiers within the limits can still lie further apart than they. */
            const int64_t ri = static_cast<int64_t>(r);
            for (int64_t i = 0; i < n && !stopped; ++i) {
                uint64_t before = c.over63 + c.over53;
                relative[i] = difference(ids[i], ri, exact, &c);
                if (c.over63 + c.over53 != before && (++c.errors, reached())) stopped = true;
            }
        } else {
            for (int64_t i = 0; i < n && !stopped; ++i) {
                uint64_t before = c.over63 + c.over53;
                double k = lk->count(cd, ref, dates[i]);
                relative[i] = calIsMiss(k) ? -1 : limited(k, exact, &c);
                if (c.over63 + c.over53 != before && (++c.errors, reached())) stopped = true;
            }
        }
    }

    if (!stopped) {
        double b, e, s, id;
        if (beforeFirst != nullptr && !calIsMiss(minId)) {
            *beforeFirst = -1;
            if (lk->period(cd, &b, &e, &s, static_cast<double>(calDescOf(cd)->shift) + 1) == 0 &&
                lk->find(cd, &id, &e, &e, &s, b) == 0 && !calIsMiss(id))
                *beforeFirst = idDistance(id, minId, exact);
        }
        if (afterLast != nullptr && !calIsMiss(maxId)) {
            *afterLast = -1;
            if (lk->previous(cd, &b, &e, &s, calSpecial('I')) == 0 && !calIsMiss(b) &&
                lk->find(cd, &id, &e, &e, &s, b) == 0 && !calIsMiss(id))
                *afterLast = idDistance(id, maxId, exact);
        }
        auto edge = [&](double which, double* out) {
            *out = calMiss();
            if (calIsMiss(which)) return;
            lastFailed = lk->period(cd, &b, &e, &s, which) != 0;
            if (lastFailed) return;
            if (align == 'E') *out = e;
            else if (align == 'M') *out = calIsMiss(b) || calIsMiss(e) ? calMiss() : (b + e) * 0.5;
            else *out = b;
        };
        if (firstDate != nullptr) edge(minId, firstDate);
        if (lastDate != nullptr) edge(maxId, lastDate);
    }

    int32_t result = 0;
    if (lastFailed || c.failures != 0) result = kFailed;
    else if (c.missing != 0) result = kMissing;
    else if (c.over63 != 0) result = kOver63;
    else if (exact && c.over53 != 0) result = kOver53;
    if (tmp != nullptr && pool->free != nullptr) pool->free(pool, tmp);
#if !ZCAL_IS_WIDE
    if (copy.customDef != nullptr && copy.customDef != batch->customDef)
        zcintcReleaseRef(copy.customDef);
#endif
    return result;
}

/* The build's own custom arithmetic. */
static const IdLookups kOwnLookups = {findIndexC, getIndexC, customINTNXBES, ZCUST(INTCK)};

/*
** The identifiers of the batch's dates in its custom interval. Result: 0;
** 32768 no dates; -1 no date array, not a custom interval or a failed
** lookup; 128 a missing date or reference; -3 a value beyond 2^63. The
** alignment (B, E, M; null none) moves each date in place. Every output
** may be null; see calendar.h for their meaning.
*/
extern "C" int32_t ZCTID()(CalBatch* batch, const CalAlign* alignment, uint64_t errorLimit,
                           int64_t* ids, int64_t* relative, int32_t* order,
                           int32_t* statusUnion, int32_t* statuses, int64_t* afterLast,
                           int64_t* beforeFirst, double* firstDate, double* lastDate) {
    return idsWith(&kOwnLookups, batch, alignment, errorLimit, ids, relative, order, statusUnion,
                   statuses, afterLast, beforeFirst, firstDate, lastDate, false);
}

/*
** The same with every value within 2^53 (-4 beyond it); the alignment
** leaves a date for S, takes the end for E, the mean for M and the begin
** for any other letter.
*/
extern "C" int32_t ZCTID(L)(CalBatch* batch, const CalAlign* alignment, uint64_t errorLimit,
                            int64_t* ids, int64_t* relative, int32_t* order,
                            int32_t* statusUnion, int32_t* statuses, int64_t* afterLast,
                            int64_t* beforeFirst, double* firstDate, double* lastDate) {
    return idsWith(&kOwnLookups, batch, alignment, errorLimit, ids, relative, order, statusUnion,
                   statuses, afterLast, beforeFirst, firstDate, lastDate, true);
}

}  // namespace ZCAL_NS
