/*
** Cash-flow leg schedules: evaluation dates per leg from the leg's start,
** the evaluation date, a horizon chain or a time grid, and the bucket
** boundaries of each date as year offsets.
*/
#include "qovcfleg.h"

#include <cmath>
#include <cstring>

namespace {

// An average year with leap days spread out, so a boundary 365 days away becomes 365 / 365.25,
// about 0.9993, and not exactly 1.
constexpr double kDaysPerYear = 365.25;

bool missingOrZero(double d) { return std::isnan(d) || d == 0.0; }

// An empty array still asks for 8 bytes, so callers can read null as memory running out. The zero
// fill is what leaves the entries of inactive legs empty.
void* take(QOVPool* pool, uint64_t bytes) { return pool->alloc(pool, bytes == 0 ? 8 : bytes, QOV_ALLOC_ZERO); }

/* date advanced by n intervals of desc under the alignment letter. */
double advance(IntervalDesc* desc, int32_t align, double date, double n) {
    IntervalDesc cache{};
    return qovzintnx3(desc, &align, &cache, date, n);
}

/* The horizon number of the date after the base at position j (1-based) along the chain. */
bool chainHorizon(const CfHorizonChain* chain, int32_t j, const CfHorizonChain** element, int32_t* number) {
    // j shrinks by the count of each element passed until it falls inside one. With counts 2 and
    // 1, j = 3 passes the first element, becomes 1 and picks the first number of the second.
    for (const CfHorizonChain* c = chain; c != nullptr; c = c->next) {
        if (j <= c->count) {
            const int32_t* list = c->numbers != nullptr && c->count > 0 && c->numbers[0] == -1 ? c->numbers2
                                                                                                 : c->numbers;
            // The outputs stay unset on false, and cflegInit then keeps the base date.
            if (list == nullptr) return false;
            *element = c;
            *number = list[j - 1];
            return true;
        }
        // A negative count is taken as 0, just as in the sum behind dateCount, so positions and
        // dates stay in step.
        j -= c->count > 0 ? c->count : 0;
    }
    return false;
}

}  // namespace

extern "C" {

CfLegSchedule* cflegInit(const CfLegExecutor* executor, const CfLegEnvironment* env, QOVPool* pool,
                         const CfLegSet* legs, int32_t resolve, const CfTimeGrid* timeGrid, double asOfDate,
                         const CfHorizonChain* chain, const OSTREL_OPTIONS* options) {
    if (pool == nullptr || legs == nullptr || legs->type == nullptr || legs->legCount < 0) return nullptr;
    const int32_t slots = executor != nullptr && executor->slots != nullptr ? executor->slots(executor->ctx) : 1;
    if (legs->type->type == CFLEG_SET_NONE) return nullptr;
    // The environment's date comes first, then the leg set's default. A missing or negative result
    // becomes 0, so from here on e is either positive or 0 for none: a missing date with a default
    // of -4 ends as 0.
    double e = env != nullptr && env->evalDate != nullptr ? env->evalDate(env->ctx) : 0.0;
    if (missingOrZero(e)) e = legs->type->defaultDate;
    if (std::isnan(e) || e < 0) e = 0;
    const int32_t align = options != nullptr && options->intervalAlign != 0 ? options->intervalAlign : 'S';
    IntervalDesc gridInterval{};
    if (e == 0) {
        if (timeGrid != nullptr) zintport2qov(&timeGrid->interval, &gridInterval);
        else qovzintic(ZINT_WEEKDAY, &gridInterval);
    }
    // The base date plus one per horizon or grid point, and a chain takes precedence over a grid.
    // Elements of 2 and 1 horizons give 4 dates. The sum is 64-bit so that it can be checked
    // before it is narrowed to int32_t.
    int64_t dateCount = 2;
    if (chain != nullptr) {
        dateCount = 1;
        for (const CfHorizonChain* c = chain; c != nullptr; c = c->next) dateCount += c->count > 0 ? c->count : 0;
    } else if (timeGrid != nullptr) {
        dateCount = (timeGrid->count > 0 ? timeGrid->count : 0) + 1;
    }
    if (dateCount > INT32_MAX) return nullptr;
    auto* out = static_cast<CfLegSchedule*>(take(pool, static_cast<uint64_t>(legs->legCount) * sizeof(CfLegSchedule)));
    if (out == nullptr) return nullptr;
    for (int32_t l = 0; l < legs->legCount; ++l) {
        const CfLegSpec& leg = legs->legs[l];
        CfLegSchedule& s = out[l];
        if (leg.active == 0) continue;
        const int32_t n = leg.n > 0 ? leg.n : 0;
        if (resolve != 0 && executor != nullptr && executor->resolve != nullptr) {
            s.resolved = static_cast<void**>(take(pool, static_cast<uint64_t>(n) * sizeof(void*)));
            // The 8 extra bytes keep the request above zero when there are no names; 2 names and 4
            // slots take 72 bytes.
            s.values = static_cast<double*>(
                pool->alloc(pool, static_cast<uint64_t>(n) * static_cast<uint64_t>(slots > 0 ? slots : 1) * 8 + 8, 0));
            if (s.resolved == nullptr || s.values == nullptr) return nullptr;
            for (int32_t v = 0; v < n; ++v) {
                const char* name = leg.valueNames[v];
                s.resolved[v] = executor->resolve(executor->ctx, name, static_cast<int32_t>(strnlen(name, 33)));
            }
        }
        const int32_t m = legs->type->type == CFLEG_SET_PAIRS ? n / 2 : n;
        s.dateCount = static_cast<int32_t>(dateCount);
        // At least one entry, because offsets[0] is written even for a leg without boundaries.
        s.offsetCount = m > 0 ? m : 1;
        s.dates = static_cast<CfLegDate*>(take(pool, static_cast<uint64_t>(dateCount) * sizeof(CfLegDate)));
        if (s.dates == nullptr) return nullptr;
        // A negative start date counts as a real date here, unlike a negative evaluation date.
        double base = leg.startDate;
        if (missingOrZero(base)) base = e;
        if (base == 0) base = asOfDate;
        for (int32_t j = 0; j < s.dateCount; ++j) {
            double date = base;
            if (j >= 1 && chain != nullptr) {
                const CfHorizonChain* element = nullptr;
                int32_t number = 0;
                if (e > 0) {
                    date = e;
                } else if (leg.horizonFlag != 0 && chainHorizon(chain, j, &element, &number)) {
                    IntervalDesc d{};
                    zintport2qov(&element->interval, &d);
                    date = advance(&d, align, base, number);
                }
            } else if (j >= 1 && timeGrid != nullptr) {
                // Each grid offset counts from the base date, not from the date before it.
                if (e > 0) date = e;
                else if (leg.horizonFlag != 0) date = advance(&gridInterval, align, base, timeGrid->offsets[j - 1]);
            }
            CfLegDate& cd = s.dates[j];
            cd.date = date;
            cd.offsets = static_cast<double*>(take(pool, static_cast<uint64_t>(s.offsetCount) * sizeof(double)));
            if (cd.offsets == nullptr) return nullptr;
            cd.offsets[0] = 0;
            // Entry 0 is the date itself, so entry k comes from bucket k - 1 and the last of the m
            // buckets is not read. Three months from 1 January 2021 are 90 days, stored as 90 /
            // 365.25.
            for (int32_t k = 1; k < m; ++k) {
                const CfLegBucket& b = leg.buckets[k - 1];
                IntervalDesc d{};
                qovzintic(b.intervalType, &d);
                cd.offsets[k] = (advance(&d, align, date, b.count) - date) / kDaysPerYear;
            }
        }
    }
    return out;
}

// legCount and pool must be those given to cflegInit. The offsets go before the dates array that
// points to them, and the resolved addresses themselves stay with the executor.
void cflegTerm(CfLegSchedule* schedules, int32_t legCount, QOVPool* pool) {
    if (schedules == nullptr || pool == nullptr) return;
    for (int32_t l = 0; l < legCount; ++l) {
        CfLegSchedule& s = schedules[l];
        pool->free(pool, s.resolved);
        pool->free(pool, s.values);
        if (s.dates != nullptr)
            for (int32_t j = 0; j < s.dateCount; ++j) pool->free(pool, s.dates[j].offsets);
        pool->free(pool, s.dates);
    }
    pool->free(pool, schedules);
}

}  // extern "C"
