/*
** The tree quantile (PartialTreeQuantile, see qovstsort.h): one quantile
** of a row at its first level, at the neighbour positions and weight the
** percentile rule gives (the same as the quantile step's), from only the
** tail that holds them: the smallest values up to the upper neighbour, or
** the largest from the lower one, kept in a heap from the context's pool.
** Central levels sort a copy instead. MIN, MAX, the sum (in MEAN) and the
** sum of squares (in STD) come from the same pass.
*/
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>

#include "grid/control/ostrelstatnames.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstsort.h"
#include "grid/stats/qovstvar.h"
#include "qov/kernel.h"

namespace {

constexpr int32_t kNoMemory = static_cast<int32_t>(0x803FC002u);

/* MIN, MAX, the sum and the sum of squares of one value. */
void accumulate(double* s, double x) {
    s[ST_MIN] = std::min(s[ST_MIN], x);
    s[ST_MAX] = std::max(s[ST_MAX], x);
    s[ST_MEAN] += x;
    s[ST_STD] += x * x;
}

}  // namespace

extern "C" int32_t PartialTreeQuantile(StatsContext* ctx) {
    const int64_t n = ctx->valueCount;
    const double* v = ctx->valueVector;
    double* s = ctx->statSlots;
    s[ST_MIN] = DBL_MAX;
    s[ST_MAX] = -DBL_MAX;
    s[ST_MEAN] = s[ST_STD] = 0.0;
    ctx->alphaQuantile = qovstatsMissing();
    if (n < 1) return 0;
    const int64_t lo = static_cast<int64_t>(ctx->levelLowIndex[0]), hi = static_cast<int64_t>(ctx->levelHighIndex[0]);
    const double w = ctx->levelWeight[0];
    /* neighbours outside the row's values, or out of order, are refused */
    if (lo < 0 || hi < lo || hi > lo + 1 || hi > n - 1) return -1;
    const double level = ctx->levels[0];
    QOVPool* pool = ctx->ctxPool;
    if (lo == hi && (hi == n - 1 || hi == 0)) {
        for (int64_t j = 0; j < n; ++j) accumulate(s, v[j]);
        ctx->alphaQuantile = hi == 0 ? s[ST_MIN] : s[ST_MAX];
        return 0;
    }
    if (level > 0.25 && level < 0.75 && pool != nullptr) {
        auto* copy = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, 0));
        if (copy != nullptr) {
            std::memcpy(copy, v, static_cast<size_t>(n) * 8);
            const bool sorted = FullSort(copy, 0, n - 1) == 0;
            if (sorted) {
                for (int64_t j = 0; j < n; ++j) accumulate(s, v[j]);
                ctx->alphaQuantile = GetQuantile(w, copy[lo], copy[hi]);
            }
            pool->free(pool, copy);
            if (sorted) return 0;
            s[ST_MIN] = DBL_MAX;
            s[ST_MAX] = -DBL_MAX;
            s[ST_MEAN] = s[ST_STD] = 0.0;
        }
    }
    /* the tail: the hi + 1 smallest values (a max-heap) below the middle, the n - lo largest (a min-heap) above */
    const bool lower = level < 0.5;
    const int64_t keep = lower ? hi + 1 : n - lo;
    auto* heap =
        pool != nullptr ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(keep) * 8, 0)) : nullptr;
    if (heap == nullptr) return kNoMemory;
    int64_t held = 0;
    auto push = [&](double x, auto before) {
        if (held < keep) {
            heap[held++] = x;
            std::push_heap(heap, heap + held, before);
        } else if (before(x, heap[0])) {
            std::pop_heap(heap, heap + held, before);
            heap[held - 1] = x;
            std::push_heap(heap, heap + held, before);
        }
    };
    for (int64_t j = 0; j < n; ++j) {
        accumulate(s, v[j]);
        if (lower) push(v[j], std::less<double>());
        else push(v[j], std::greater<double>());
    }
    /* the heap's top is the neighbour at its end of the tail, the next one the other neighbour */
    const double first = heap[0];
    double second = first;
    if (hi > lo) {
        if (lower) std::pop_heap(heap, heap + held, std::less<double>());
        else std::pop_heap(heap, heap + held, std::greater<double>());
        second = heap[0];
    }
    ctx->alphaQuantile = lower ? GetQuantile(w, second, first) : GetQuantile(w, first, second);
    pool->free(pool, heap);
    return 0;
}
