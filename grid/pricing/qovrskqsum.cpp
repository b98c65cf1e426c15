/*
** Query sums on the pricing threads (task kind 5): every addend of the
** thread's share of a cube turned into query output values (the query-stage
** methods per position, state and horizon, or the prices through the
** cube's price mapping) and added into its query cell with the
** missing-value, weighting and saturation rules that the base cells and
** the merges share. A stress cube is summed by the node's first thread:
** every position's scenario rows, read from its thread's scenario pricing
** contexts, go to the query states of their row numbers, and its base
** case (or a base cell's) to the cell's base part. The query run issues
** the task; base cells call the addition.
*/
#include <csetjmp>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUERY_SUMS_AVX2 1
#endif

#include "grid/cube/qovrcontainer.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrsknet.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "qov/dorvex.h"
#include "qovjnl.h"
#include "skmem.h"

#if defined(__FAST_MATH__) || defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "the query sums test missing values as x != x: build without -ffast-math and -ffinite-math-only"
#endif

namespace {

constexpr double kBig = 8.988465674311578e307;     /* at or above: the sum saturates */
constexpr double kHuge = 1.7976931348623157e308;
constexpr double kLarge = 1.3407807929943e154;     /* a square above it saturates */
constexpr double kTiny = 1.491668147e-154;         /* adds nothing to a weighted entry */
constexpr uint32_t kValueWeighted = 0x1000000, kExposureWeighted = 0x800000, kMtmWeighted = 0x400000;

inline bool missing(double x) { return x != x; }

uint64_t bitsOf(double x) {
    uint64_t b = 0;
    memcpy(&b, &x, 8);
    return b;
}

uint64_t sMissingBits() {
    static const uint64_t b = bitsOf(skMissVal('S'));
    return b;
}

uint32_t flagsOf(const NameInfo* descs, int64_t k) { return descs != nullptr ? static_cast<uint32_t>(descs[k].attr[3]) : 0; }

}  // namespace

/* ============================================================ Plain block addition */

/*
** Two widths of the same kernels: four values a step in two pairs of the
** baseline registers, and, where the processor has the wider ones, eight
** a step in two groups of four. Either way the check is the signalling
** less-than of the one-value loops (false for a missing value) and each
** sum the same element-wise addition, so every sum is the same double;
** the one-value loops take the tail.
*/
namespace {

bool addPlainBlockNarrow(double* __restrict d, const double* __restrict s, int64_t n) {
    int64_t whole = 0;
    bool plain = true;
#if defined(__SSE2__)
    whole = n > 0 ? n - n % 4 : 0;
    const __m128d bound = _mm_set1_pd(kBig);
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 4) {
        const __m128d lo =
            _mm_and_pd(_mm_cmplt_pd(_mm_loadu_pd(d + i), bound), _mm_cmplt_pd(_mm_loadu_pd(s + i), bound));
        const __m128d hi =
            _mm_and_pd(_mm_cmplt_pd(_mm_loadu_pd(d + i + 2), bound), _mm_cmplt_pd(_mm_loadu_pd(s + i + 2), bound));
        all = _mm_and_pd(all, _mm_and_pd(lo, hi));
    }
    plain = _mm_movemask_pd(all) == 3;
#endif
    for (int64_t i = whole; i < n; ++i) plain &= (d[i] < kBig) & (s[i] < kBig);
    if (!plain) return false;
#if defined(__SSE2__)
    for (int64_t i = 0; i < whole; i += 4) {
        _mm_storeu_pd(d + i, _mm_add_pd(_mm_loadu_pd(d + i), _mm_loadu_pd(s + i)));
        _mm_storeu_pd(d + i + 2, _mm_add_pd(_mm_loadu_pd(d + i + 2), _mm_loadu_pd(s + i + 2)));
    }
#endif
    for (int64_t i = whole; i < n; ++i) d[i] += s[i];
    return true;
}

bool valuesPlainNarrow(const double* s, int64_t n) {
    int64_t whole = 0;
    bool plain = true;
#if defined(__SSE2__)
    whole = n > 0 ? n - n % 4 : 0;
    const __m128d bound = _mm_set1_pd(kBig);
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 4)
        all = _mm_and_pd(
            all, _mm_and_pd(_mm_cmplt_pd(_mm_loadu_pd(s + i), bound), _mm_cmplt_pd(_mm_loadu_pd(s + i + 2), bound)));
    plain = _mm_movemask_pd(all) == 3;
#endif
    for (int64_t i = whole; i < n; ++i) plain &= s[i] < kBig;
    return plain;
}

/* One pass: each sum made and stored as the plain block addition makes it, and checked as it is made. */
bool addKnownPlainNarrow(double* __restrict d, const double* __restrict s, int64_t n) {
    int64_t whole = 0;
    bool plain = true;
#if defined(__SSE2__)
    whole = n > 0 ? n - n % 4 : 0;
    const __m128d bound = _mm_set1_pd(kBig);
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 4) {
        const __m128d lo = _mm_add_pd(_mm_loadu_pd(d + i), _mm_loadu_pd(s + i));
        const __m128d hi = _mm_add_pd(_mm_loadu_pd(d + i + 2), _mm_loadu_pd(s + i + 2));
        _mm_storeu_pd(d + i, lo);
        _mm_storeu_pd(d + i + 2, hi);
        all = _mm_and_pd(all, _mm_and_pd(_mm_cmplt_pd(lo, bound), _mm_cmplt_pd(hi, bound)));
    }
    plain = _mm_movemask_pd(all) == 3;
#endif
    for (int64_t i = whole; i < n; ++i) {
        d[i] += s[i];
        plain &= d[i] < kBig;
    }
    return plain;
}

#if defined(QUERY_SUMS_AVX2)
__attribute__((target("avx2"))) bool addPlainBlockWide(double* __restrict d, const double* __restrict s, int64_t n) {
    const int64_t whole = n > 0 ? n - n % 8 : 0;
    const __m256d bound = _mm256_set1_pd(kBig);
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 8) {
        const __m256d lo = _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(d + i), bound, _CMP_LT_OS),
                                         _mm256_cmp_pd(_mm256_loadu_pd(s + i), bound, _CMP_LT_OS));
        const __m256d hi = _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(d + i + 4), bound, _CMP_LT_OS),
                                         _mm256_cmp_pd(_mm256_loadu_pd(s + i + 4), bound, _CMP_LT_OS));
        all = _mm256_and_pd(all, _mm256_and_pd(lo, hi));
    }
    bool plain = _mm256_movemask_pd(all) == 15;
    for (int64_t i = whole; i < n; ++i) plain &= (d[i] < kBig) & (s[i] < kBig);
    if (!plain) return false;
    for (int64_t i = 0; i < whole; i += 8) {
        _mm256_storeu_pd(d + i, _mm256_add_pd(_mm256_loadu_pd(d + i), _mm256_loadu_pd(s + i)));
        _mm256_storeu_pd(d + i + 4, _mm256_add_pd(_mm256_loadu_pd(d + i + 4), _mm256_loadu_pd(s + i + 4)));
    }
    for (int64_t i = whole; i < n; ++i) d[i] += s[i];
    return true;
}

__attribute__((target("avx2"))) bool valuesPlainWide(const double* s, int64_t n) {
    const int64_t whole = n > 0 ? n - n % 8 : 0;
    const __m256d bound = _mm256_set1_pd(kBig);
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 8)
        all = _mm256_and_pd(all, _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(s + i), bound, _CMP_LT_OS),
                                               _mm256_cmp_pd(_mm256_loadu_pd(s + i + 4), bound, _CMP_LT_OS)));
    bool plain = _mm256_movemask_pd(all) == 15;
    for (int64_t i = whole; i < n; ++i) plain &= s[i] < kBig;
    return plain;
}

__attribute__((target("avx2"))) bool addKnownPlainWide(double* __restrict d, const double* __restrict s, int64_t n) {
    const int64_t whole = n > 0 ? n - n % 8 : 0;
    const __m256d bound = _mm256_set1_pd(kBig);
    __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    for (int64_t i = 0; i < whole; i += 8) {
        const __m256d lo = _mm256_add_pd(_mm256_loadu_pd(d + i), _mm256_loadu_pd(s + i));
        const __m256d hi = _mm256_add_pd(_mm256_loadu_pd(d + i + 4), _mm256_loadu_pd(s + i + 4));
        _mm256_storeu_pd(d + i, lo);
        _mm256_storeu_pd(d + i + 4, hi);
        all = _mm256_and_pd(all,
                            _mm256_and_pd(_mm256_cmp_pd(lo, bound, _CMP_LT_OS), _mm256_cmp_pd(hi, bound, _CMP_LT_OS)));
    }
    bool plain = _mm256_movemask_pd(all) == 15;
    for (int64_t i = whole; i < n; ++i) {
        d[i] += s[i];
        plain &= d[i] < kBig;
    }
    return plain;
}
#endif

}  // namespace

bool QueryWideLanes() {
#if defined(QUERY_SUMS_AVX2)
    static const bool have = __builtin_cpu_supports("avx2") != 0;
    return have;
#else
    return false;
#endif
}

bool QueryAddPlainBlockLanes(double* d, const double* s, int64_t n, bool wide) {
#if defined(QUERY_SUMS_AVX2)
    if (wide && QueryWideLanes()) return addPlainBlockWide(d, s, n);
#endif
    return addPlainBlockNarrow(d, s, n);
}

bool QueryValuesPlainLanes(const double* s, int64_t n, bool wide) {
#if defined(QUERY_SUMS_AVX2)
    if (wide && QueryWideLanes()) return valuesPlainWide(s, n);
#endif
    return valuesPlainNarrow(s, n);
}

bool QueryAddKnownPlainLanes(double* d, const double* s, int64_t n, bool wide) {
#if defined(QUERY_SUMS_AVX2)
    if (wide && QueryWideLanes()) return addKnownPlainWide(d, s, n);
#endif
    return addKnownPlainNarrow(d, s, n);
}

bool QueryAddPlainBlock(double* d, const double* s, int64_t n) { return QueryAddPlainBlockLanes(d, s, n, true); }
bool QueryValuesPlain(const double* s, int64_t n) { return QueryValuesPlainLanes(s, n, true); }
bool QueryAddKnownPlain(double* d, const double* s, int64_t n) { return QueryAddKnownPlainLanes(d, s, n, true); }

/* ============================================================ Addition */

int32_t AddQueryVector(double* d, const double* s, int64_t n, const AddQueryContext* c, int32_t firstIsValue,
                       int32_t skipMissing) {
    if (n <= 0) return 0;
    const uint64_t S = sMissingBits();
    if (bitsOf(s[0]) == S) {
        if (d[0] == 0.0)
            for (int64_t k = 0; k < n; ++k) d[k] = s[0];
        return 0;
    }
    if (bitsOf(d[0]) == S)
        for (int64_t k = 0; k < n; ++k) d[k] = 0.0;
    const NameInfo* descs = firstIsValue != 0 ? c->stateDescs : c->otherDescs;
    const bool plain = c->plainAdd != 0 || descs == nullptr;
    for (int64_t k = 0; k < n; ++k) {
        const double x = d[k], y = s[k];
        if (missing(x)) continue;
        if (missing(y)) {
            if (skipMissing == 0) d[k] = y;
            continue;
        }
        if (x >= kBig || y >= kBig) {
            d[k] = kHuge;
        } else if (k == 0 && firstIsValue != 0) {
            if (c->cashIndex < 0) {
                d[0] = x + y;
            } else {
                const double w = c->weights[c->cashIndex];
                if (!missing(w)) d[0] = w + y + x;
                else if (skipMissing == 0) d[0] = w;
            }
        } else if (plain) {
            d[k] = x + y;
        } else {
            const uint32_t f = flagsOf(descs, k);
            const bool tiny = y < kTiny && y > -kTiny;
            const double cash = c->cashIndex != -1 ? c->weights[c->cashIndex] : 0.0;
            if ((f & kValueWeighted) != 0) {
                if (!tiny) d[k] = x + y * (c->weights[c->valueIndex] + cash);
            } else if ((f & kExposureWeighted) != 0) {
                if (!tiny) d[k] = x + y * c->weights[c->exposureIndex];
            } else if ((f & kMtmWeighted) != 0) {
                const double mcash = c->cashIndex != -1 ? c->mtmWeights[c->cashIndex] : 0.0;
                if (!tiny) d[k] = x + y * (c->mtmWeights[c->valueIndex] + mcash);
            } else {
                d[k] = x + y;
            }
        }
    }
    return 0;
}

void AddQueryVectorIS(InstStats* st, const double* s, int32_t cashIndex) {
    double a = s[0];
    if (missing(a)) return;
    if (cashIndex >= 0) {
        if (missing(s[cashIndex])) return;
        a += s[cashIndex];
    }
    if (missing(st->minimum) || st->minimum > a) st->minimum = a;
    if (missing(st->maximum) || st->maximum < a) st->maximum = a;
    if (missing(st->sumSquares)) {
        if (a < kLarge) st->sumSquares = a * a;
    } else if (st->sumSquares >= kBig || a > kLarge) {
        st->sumSquares = kHuge;
    } else {
        st->sumSquares += a * a;
    }
}

void MergeBCInstStats(InstStats* d, const InstStats* s) {
    if (!missing(s->minimum)) d->minimum = missing(d->minimum) || s->minimum < d->minimum ? s->minimum : d->minimum;
    if (!missing(s->maximum)) d->maximum = missing(d->maximum) || s->maximum > d->maximum ? s->maximum : d->maximum;
    if (missing(s->sumSquares)) return;
    if (missing(d->sumSquares)) d->sumSquares = s->sumSquares;
    else if (d->sumSquares >= kBig || s->sumSquares >= kBig) d->sumSquares = kHuge;
    else d->sumSquares += s->sumSquares;
}

/* ===================================================== Query-stage runs */

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;

bool haveStage(const ThreadCtx* t) { return t->task != nullptr && t->task->methodCount > 0 && t->task->methods != nullptr; }

/* Copies the n price values of src into out through map (-1 drops a value; no map: in order, up to cap). */
void mapped(double* out, int64_t cap, const double* src, int64_t n, const int32_t* map) {
    for (int64_t v = 0; v < n; ++v) {
        const int64_t k = map != nullptr ? map[v] : v;
        if (k >= 0 && k < cap) out[k] = src[v];
    }
}

/*
** The program's run started (QRI_RUNINIT) or ended (QRI_RUNTERM) on the
** thread's slot of the executor, the slot's handle taken first when the
** thread has none. 0 without an executor.
*/
QovStatus runOnSlot(ThreadCtx* t, int32_t op) {
    QovrskPrivate* q = t->owner;
    CmpExecutor* x = q != nullptr ? q->executor : nullptr;
    if (x == nullptr || x->instance == nullptr || x->instance[op] == nullptr) return QOV_OK;
    if (t->exec == nullptr && x->compiler != nullptr)
        if (const DvxApi* api = qovrskCompilerApi(q->node); api != nullptr)
            qovrskSetExec(t, api->slotHandle(x->compiler, t->threadIndex));
    const DvxRunRec rec{t->exec, t->threadIndex, 0};
    return reinterpret_cast<QovStatus (*)(CmpExecutor*, const DvxRunRec*)>(x->instance[op])(x, &rec);
}

bool ensure(QOVPool* p, double*& v, int64_t& have, int64_t n) {
    if (n <= 0 || (v != nullptr && have >= n)) return true;
    if (v != nullptr) p->free(p, v);
    v = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(n) * 8, 0));
    have = v != nullptr ? n : 0;
    return v != nullptr;
}

}  // namespace

QovStatus SetupQueryForPos(ThreadCtx* t, int64_t Q, int64_t M) {
    if (!ensure(t->pool, t->queryOutVec, t->queryOutCount, Q) || !ensure(t->pool, t->queryMtmVec, t->queryMtmCount, M))
        return kNoMemory;
    if (!haveStage(t)) return QOV_OK;
    QovrskPrivate* q = t->owner;
    if (t->posFullRow == nullptr && q->classAreaLength > 0 &&
        (t->posFullRow = static_cast<uint8_t*>(t->pool->alloc(t->pool, static_cast<uint64_t>(q->classAreaLength), QOV_ALLOC_ZERO))) ==
            nullptr)
        return kNoMemory;
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    t->vectors.words[PDVW_POSITION] = t->posFullRow;
    t->vectors.words[PDVW_PRICES] = t->queryOutVec;
    /* every addend starts the program's run on the slot afresh: what its methods keep between runs is its own */
    return runOnSlot(t, QRI_RUNINIT);
}

QovStatus TermQueryMeths(ThreadCtx* t) { return t != nullptr && haveStage(t) ? runOnSlot(t, QRI_RUNTERM) : QOV_OK; }

QovStatus UpdateQueryForPos(ThreadCtx* t, const CubeCtx* cube, const AddendIter* addend, int32_t j, int32_t i,
                            const double* prices, int64_t V, const double* mtm, int64_t M, int32_t first) {
    QovrskPrivate* q = t->owner;
    const int64_t Q = t->queryOutCount;
    const bool base = j < 0;
    const bool runs = haveStage(t) && q->shape.stateGenMethod != 10 && q->runMethod != nullptr;
    memset(t->queryOutVec, 0, static_cast<size_t>(Q) * 8);
    if (base && M > 0) memset(t->queryMtmVec, 0, static_cast<size_t>(M) * 8);
    mapped(t->queryOutVec, Q, prices, V, cube != nullptr ? cube->priceMap : nullptr);
    if (base && mtm != nullptr) mapped(t->queryMtmVec, M, mtm, M, cube != nullptr ? cube->mtmMap : nullptr);
    if (!runs) return QOV_OK;
    if (base || first != 0) SetCCValuesPVL(q, nullptr, addend, t->posFullRow, 0);
    SimTimeRecord& r = t->simTime;
    r = SimTimeRecord{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    if (base) {
        t->vectors.words[PDVW_STATE] = t->baseState;
        r.baseCase = 1;
        r.stateIndex = -2;
    } else {
        t->vectors.words[PDVW_STATE] = GetMktPtrCtx(t, 0, j, i);
        r.time = j + 1.0;
        r.horizon = hv != nullptr ? static_cast<int32_t>(hv[j]) : 0;
        r.stateIndex = i + 1;
    }
    r.horizonCount = cube != nullptr && cube->horizons > 0 ? cube->horizons : q->shape.horizons;
    t->vectors.words[PDVW_MTM] = base ? t->queryMtmVec : t->baseScratchM;
    if (t->exec != nullptr) qovrskBindVectors(t);
    qovrskSetSimTimeVarsPV(q->loader, &r);
    PositionDataVectors* keep = t->runRecord.vectors;
    t->runRecord.vectors = nullptr;
    auto* const* methods = static_cast<MethodSpec* const*>(t->task->methods);
    for (int32_t k = 0; k < t->task->methodCount; ++k) q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
    t->runRecord.vectors = keep;
    return QOV_OK;
}

QovStatus UpdateQueryForStress(ThreadCtx* t, const CubeCtx* cube, const double* prices, int64_t V, const double* mtm,
                               int64_t M) {
    memset(t->queryOutVec, 0, static_cast<size_t>(t->queryOutCount) * 8);
    if (M > 0) memset(t->queryMtmVec, 0, static_cast<size_t>(M) * 8);
    mapped(t->queryOutVec, t->queryOutCount, prices, V, cube != nullptr ? cube->priceMap : nullptr);
    if (mtm != nullptr) mapped(t->queryMtmVec, M, mtm, M, cube != nullptr ? cube->mtmMap : nullptr);
    return QOV_OK;
}

/* ============================================================ Kind 5 */

namespace {

/* The loop's position, kept off the stack so that a resume after a fault finds it. */
struct SumWalk {
    AddendIter it;
    int32_t  count;             /* addends */
    int32_t  a;                 /* the current addend */
    double*  cell;              /* its cell's vector, null between addends */
    int64_t  stateValues;       /* the states part of a cell this thread fills */
    int64_t  rowStates;         /* S: the row's states a slice */
    int64_t  cellStates;        /* the cell's states a slice (S or more) */
    uint8_t** known;            /* per target and node: its states part known to pass the check (plain walks only) */
};

/* Where node's count of the cube's group lies in a per-node, per-group count array. */
int64_t groupCell(const ThreadQuerySamples* s, int32_t node, const CubeQueryCtx* cube) {
    const int32_t g = s->groups > 1 && cube->activePos >= 0 && cube->activePos < s->groups ? cube->activePos : 0;
    return static_cast<int64_t>(node) * (s->groups > 1 ? s->groups : 1) + g;
}

/*
** The cell of the current addend, or -1 to skip it (counting positions and
** dates in mode 1); levels, when given, are another grouping's levels of
** the cube's addends (levelCount of them) in place of the cube's own.
*/
int32_t cellOf(SumWalk* w, ThreadQuerySamples* s, CubeQueryCtx* cube, const int32_t* levels = nullptr,
               int32_t levelCount = 0) {
    /*
    ** Only a query that groups reads its node from the level: the levels an
    ** earlier query's classification left (-1 where it kept an addend out)
    ** do not hold for a query without grouping, which compares the levels
    ** itself; a filtered addend is out of every query.
    */
    const int32_t level = levels == nullptr   ? addendGetSubportLev(&w->it)
                          : w->a < levelCount ? levels[w->a]
                                              : SUBPORT_NOT_IN_QUERY;
    if (level == SUBPORT_FILTERED) return -1;
    if (s->shape == 2) return level >= 0 && level < s->nodes ? level : -1;
    if (isAddendBaseCell(&w->it) == 0 && cube->filterMarks != nullptr && w->a < cube->positions && cube->filterMarks[w->a] != 0)
        return -1;
    for (int32_t v = 0; s->shape == 1 && v < s->K; ++v)
        if (s->classIndex[v] >= 0 && addendGetLevKey(&w->it, v) != s->classIndex[v]) return -1;
    const int32_t c = cube->activePos;
    if (s->frequency[c] == 0) {
        s->T1[c] = MinCubeDate(s->T1[c], cube->T1);
        s->T2[c] = MinCubeDate(s->T2[c], cube->T2);
    }
    s->frequency[c] += addendGetSubportCount(&w->it);
    return 0;
}

/*
** An instrument's presummed minimum (lower) or maximum into its node's, n
** values: the instrument's own where the node had counted nothing before
** it (the node's count less the instrument's is 0), else the smaller or
** the larger of the two; a missing one leaves the node's missing. The
** node's other fields (count, sum and the sums of squares) add.
*/
void mergeExtremes(double* d, const double* s, const double* dCount, const double* sCount, int64_t n, bool lower) {
    for (int64_t j = 0; j < n; ++j) {
        const double x = d[j], y = s[j];
        if (missing(x) || missing(y)) d[j] = missing(x) ? x : y;
        else if (dCount[j] - sCount[j] == 0) d[j] = y;
        else if (sCount[j] != 0) d[j] = lower ? (y < x ? y : x) : (y > x ? y : x);
    }
}

/* What every addend of one walk shares: its cube, the row's layout and the addition's rules. */
struct WalkShape {
    ThreadCtx* t;
    SumWalk* w;
    CubeQueryCtx* cube;
    const CubeCtx* cc;
    AddQueryContext c;
    int64_t Qs, Q, M, tail, stateAt, baseAt, S, cells;
    bool direct, plain;
    int32_t cubes, netVar, firstSlice, baseColumn;
    /* per target (the query's own first) and node: 1 when the node's states part passes the check */
    uint8_t** known;
    int32_t rowPlain; /* the current row's states pass the check: 1, 0, or -1 not looked at yet */
};

/*
** The states of a plain packed row into a node's part (n values): where
** the node's part and the row are both known to pass the check, in one
** pass, else through the checked block addition (false when that refuses).
** A node's part is known to pass after an addition whose sums are seen to.
*/
bool addPlainRow(WalkShape& x, uint8_t* known, double* vec, const double* row, int64_t n) {
    if (known == nullptr) return QueryAddPlainBlock(vec, row, n);
    if (*known != 0) {
        if (x.rowPlain < 0) x.rowPlain = QueryValuesPlain(row, n) ? 1 : 0;
        if (x.rowPlain != 0) {
            *known = QueryAddKnownPlain(vec, row, n) ? 1 : 0;
            return true;
        }
    }
    const bool added = QueryAddPlainBlock(vec, row, n);
    *known = added && QueryValuesPlain(vec, n) ? 1 : 0;
    return added;
}

/* The current addend into cell node of s (target g of the walk): its base case, then its states. */
QovStatus addAddend(WalkShape& x, int32_t g, ThreadQuerySamples* s, int32_t node) {
    ThreadCtx* t = x.t;
    SumWalk* w = x.w;
    CubeQueryCtx* cube = x.cube;
    AddQueryContext& c = x.c;
    const int64_t Qs = x.Qs, Q = x.Q, M = x.M, S = x.S, cells = x.cells;
    const bool plain = x.plain;
    /* where cell k of the row lies in the node vector: a target laid out by the row's states takes it whole */
    const int64_t U = s->states;
    const bool packed = U == S;
    const auto at = [&](int64_t k) { return packed ? k * Q : ((k / S) * U + k % S) * Q; };
    const int32_t missingCount = addendGetMissingCount(&w->it);
    if (s->missing != nullptr) s->missing[groupCell(s, node, cube)] += missingCount;
    const double* row = addendGetValueBlock(&w->it);
    if (row == nullptr || missingCount >= addendGetNumPos(&w->it)) return QOV_OK;
    double* vec = s->vectors[node] + x.stateAt;
    w->cell = vec;
    QovStatus st = SetupQueryForPos(t, Qs > Q ? Qs : Q, M);
    if (st != QOV_OK) return st;
    if (x.tail > 0) {
        const double* base = row + S * Qs;
        UpdateQueryForPos(t, x.cc, &w->it, -1, -1, base, Q, M > 0 ? base + Q : nullptr, M, 1);
        c.weights = c.mtmWeights = t->queryOutVec;
        double* baseCell = s->vectors[node] + x.baseAt;
        AddQueryVector(baseCell, t->queryOutVec, Q, &c, 1, 1);
        const bool net = x.netVar >= 0 && isAddendBaseCell(&w->it) == 0;
        if (net && (st = qovrsknet_Accumulate(t, addendGetLevKey(&w->it, x.netVar), t->queryOutVec, baseCell, node, -1,
                                              x.baseColumn)) != QOV_OK)
            return st;
        if (s->instStats != nullptr && cube->activePos >= 0 && cube->activePos < x.cubes) {
            InstStats* is = &s->instStats[static_cast<int64_t>(node) * x.cubes + cube->activePos];
            if (isAddendBaseCell(&w->it) != 0) addendUpdateSummaryIS(&w->it, is);
            else AddQueryVectorIS(is, t->queryOutVec, c.cashIndex);
        }
        if (M > 0) AddQueryVector(baseCell + Q, t->queryMtmVec, M, &c, 0, 1);
    }
    const int32_t netId = x.netVar >= 0 && isAddendBaseCell(&w->it) == 0 ? addendGetLevKey(&w->it, x.netVar) : -1;
    /* the netting set of cell k: horizon k / S is the cube's result set firstSlice + k / S, state k % S */
    const auto netCell = [&](int64_t k, const double* values) {
        return qovrsknet_Accumulate(t, netId, values, vec + at(k), node, x.firstSlice + static_cast<int32_t>(k / S),
                                    static_cast<int32_t>(k % S));
    };
    /* an instrument's block on the thread that holds it: states 1 and 2 of a result set are its minimum and maximum */
    const bool presummed = w->it.instMode != 0 && w->it.copyBody != 0;
    uint8_t* known = x.known != nullptr && x.known[g] != nullptr ? &x.known[g][node] : nullptr;
    bool added = plain && packed && !presummed && addPlainRow(x, known, vec, row, cells * Q);
    /* a cube narrower than the vector's slices adds slice by slice; a slice that cannot add plainly, cell by cell */
    if (plain && !packed && !presummed) {
        for (int64_t h = 0; h * S < cells; ++h) {
            /* a row shorter than its cells' states ends inside its last slice */
            const int64_t width = cells - h * S < S ? cells - h * S : S;
            if (QueryAddPlainBlock(vec + h * U * Q, row + h * S * Q, width * Q)) continue;
            for (int64_t k = h * S; k < (h + 1) * S && k < cells; ++k) {
                c.weights = c.mtmWeights = row + k * Q;
                AddQueryVector(vec + at(k), row + k * Q, Q, &c, 1, 0);
            }
        }
        added = true;
    }
    if (added) {
        for (int64_t k = 0; netId >= 0 && k < cells; ++k)
            if ((st = netCell(k, row + k * Q)) != QOV_OK) return st;
        return QOV_OK;
    }
    for (int64_t k = 0; k < cells; ++k) {
        const double* slice = row + k * Q;
        const int64_t field = presummed ? k % S : 0, count = (k - field) * Q;
        const bool extreme = field == 1 || field == 2;
        if (x.direct) {
            c.weights = c.mtmWeights = slice;
            if (extreme) mergeExtremes(vec + at(k), slice, vec + at(k - field), row + count, Q, field == 1);
            else AddQueryVector(vec + at(k), slice, Q, &c, 1, 0);
            if (netId >= 0 && (st = netCell(k, slice)) != QOV_OK) return st;
            continue;
        }
        UpdateQueryForPos(t, x.cc, &w->it, static_cast<int32_t>(k / S), static_cast<int32_t>(k % S), slice, Q, nullptr,
                          0, k == 0 ? 1 : 0);
        c.weights = c.mtmWeights = t->queryOutVec;
        if (extreme) mergeExtremes(vec + at(k), t->queryOutVec, vec + at(k - field), row + count, Q, field == 1);
        else AddQueryVector(vec + at(k), t->queryOutVec, Q, &c, 1, 0);
        if (netId >= 0 && (st = netCell(k, t->queryOutVec)) != QOV_OK) return st;
    }
    return QOV_OK;
}

/*
** Every addend from w->a on into its cell: the cube's slices from stateAt
** in the node vector, its base case at baseAt (after the states). The row
** holds S states a slice (the thread's states of the cube), the node
** vector s->states a slice: a cube of fewer states than the thread's
** widest fills the first S of each slice. The other groupings of the
** query's walk (its sum targets) take each row after the query's own
** cell, so that a row is read once for all of them; every cell takes its
** rows in the order a walk of its own would.
*/
QovStatus sumAddends(ThreadCtx* t, SumWalk* w, ThreadQuerySamples* s, CubeQueryCtx* cube, const CubeCtx* cc,
                     const AddQueryContext* ctx, int64_t Qs, int64_t Q, int64_t M, int64_t tail, int64_t stateAt, int64_t baseAt,
                     int64_t S) {
    WalkShape x{};
    x.t = t;
    x.w = w;
    x.cube = cube;
    x.cc = cc;
    x.c = *ctx;
    x.Qs = Qs;
    x.Q = Q;
    x.M = M;
    x.tail = tail;
    x.stateAt = stateAt;
    x.baseAt = baseAt;
    x.S = S;
    x.direct = (t->task == nullptr || t->task->methodCount == 0) && (cc == nullptr || cc->priceMap == nullptr);
    /* without weighting and cash every state adds plainly unless a value is missing or saturates */
    x.plain = x.direct && ctx->cashIndex < 0 && (ctx->plainAdd != 0 || ctx->stateDescs == nullptr);
    /* a row holds its states horizon by horizon: cell k is horizon k / S, state k % S, Q values each */
    x.cells = Q > 0 && S > 0 ? w->stateValues / Q : 0;
    const QueryCubes* qc = t->owner->query;
    x.cubes = qc->activeCubes > 0 ? qc->activeCubes : 1;
    /* netting: a position's values also go to its netting set, the cube's first slice and base column known */
    x.netVar = t->netState != nullptr ? t->owner->netSetVar : -1;
    x.firstSlice = QueryCubeFirstSlice(qc, cube->activePos);
    x.baseColumn = x.cubes > 1 && cube->activePos >= 0 ? cube->activePos : 0;
    const int32_t cubeIndex = static_cast<int32_t>(cube - qc->cubes);
    const int32_t targets = qc->sumTargets != nullptr ? qc->sumTargetCount : 0;
    x.known = w->known;
    for (; w->a < w->count; ++w->a, addendIterNext(&w->it)) {
        w->cell = nullptr;
        x.rowPlain = -1;
        for (int32_t g = 0; g <= targets; ++g) {
            const QuerySumTarget* other = g > 0 ? &qc->sumTargets[g - 1] : nullptr;
            ThreadQuerySamples* into = other == nullptr ? s : other->samples[t->threadIndex];
            const int32_t node = other == nullptr
                                     ? cellOf(w, into, cube)
                                     : cellOf(w, into, cube, other->levels[cubeIndex], other->levelCounts[cubeIndex]);
            if (node < 0 || node >= into->nodes) continue;
            if (const QovStatus st = addAddend(x, g, into, node); st != QOV_OK) return st;
        }
    }
    w->cell = nullptr;
    return QOV_OK;
}

}  // namespace

QovStatus SumQueryNonStress(ThreadCtx* t) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    QueryCubes* qc = q != nullptr ? q->query : nullptr;
    if (qc == nullptr || qc->samples == nullptr) return QOVRSK_S_FAILED;
    ThreadQuerySamples* s = qc->samples[t->threadIndex];
    if (s == nullptr || s->nodes <= 0 || qc->currentCube < 0 || qc->currentCube >= qc->cubeCount) return QOV_OK;
    CubeQueryCtx* cube = &qc->cubes[qc->currentCube];
    const CubeCtx* cc = q->cubes != nullptr && cube->cubeNumber >= 0 && cube->cubeNumber < q->shape.cubeCount
                            ? &q->cubes[cube->cubeNumber]
                            : nullptr;
    if (t->priceFile != nullptr && t->priceFile->flush(t->priceFile) != QOV_OK) return 0x803FC009u;
    QOVPool* p = t->pool;
    /* the query-stage methods of a state see the thread's scratch row as its mark-to-market values: all missing */
    if (haveStage(t) && qc->X > 0) {
        if (t->baseScratchM == nullptr || t->baseScratchMCount < qc->X) {
            p->free(p, t->baseScratchM);
            t->baseScratchM = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(qc->X), 0));
            t->baseScratchMCount = t->baseScratchM != nullptr ? qc->X : 0;
            if (t->baseScratchM == nullptr) return kNoMemory;
        }
        const double m = qovrskMissing();
        for (int64_t k = 0; k < qc->X; ++k) t->baseScratchM[k] = m;
    }
    auto* w = static_cast<SumWalk*>(p->alloc(p, sizeof(SumWalk), QOV_ALLOC_ZERO));
    if (w == nullptr) return kNoMemory;
    w->it.thread = t;
    w->it.instMode = qovrskccCheckQueryForBcInstId(qc->ccvars, s->classIndex, cube->cubeNumber) ? 1 : 0;
    QovStatus st = addendIterInit(qc, cube, &w->it, &w->count, 0);
    if (st != QOV_OK) {
        p->free(p, w);
        return st == TWVS4_RC_NO_MEM ? kNoMemory : st;
    }
    /* a walk without query-stage methods or netting knows which cells' states pass the check (none at first) */
    const int32_t targets = qc->sumTargets != nullptr ? qc->sumTargetCount : 0;
    if (!haveStage(t) && (t->netState == nullptr || q->netSetVar < 0)) {
        w->known =
            static_cast<uint8_t**>(p->alloc(p, static_cast<uint64_t>(targets + 1) * sizeof(uint8_t*), QOV_ALLOC_ZERO));
        for (int32_t g = 0; w->known != nullptr && g <= targets; ++g) {
            const ThreadQuerySamples* into = g == 0 ? s : qc->sumTargets[g - 1].samples[t->threadIndex];
            /* a cell without its flags takes the checked addition */
            if (into != nullptr && into->nodes > 0)
                w->known[g] = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(into->nodes), QOV_ALLOC_ZERO));
        }
    }
    /* the cube's own rows: its result sets of V values a state, then its base case */
    const int64_t Q = qc->V, M = qc->X;
    /* the thread's states of this cube: its own block of them when the node keeps states per cube (kept off the stack) */
    w->rowStates = QueryThreadCubeStates(qc, t->threadIndex, cube->cubeNumber);
    w->cellStates = s->states;
    const int64_t Qs = static_cast<int64_t>(cube->resultSets > 1 ? cube->resultSets : 1) * Q, n = w->rowStates * Qs;
    const int64_t stateAt = static_cast<int64_t>(QueryCubeFirstSlice(qc, cube->activePos)) * s->states * Q;
    const int64_t baseAt = s->baseOffset + (qc->activeCubes > 1 ? static_cast<int64_t>(cube->activePos) * (Q + M) : 0);
    const RowsContainer* rc = cube->values;
    const int64_t L = rc != nullptr && rc->parts != nullptr && t->threadIndex < rc->threads
                          ? rc->parts[0].layouts[t->threadIndex].length
                          : 0;
    w->stateValues = n < L ? n : L;
    const int64_t tail = s->baseCase != 0 && L >= n + Q + M ? Q + M : 0;
    AddQueryContext ctx{};
    ctx.plainAdd = cc != nullptr && cc->version > 0 && cc->version < 89 ? 1 : 0;
    ctx.cashIndex = cc != nullptr ? cc->cashVar - 1 : -1;
    ctx.valueIndex = q->cubeValueIndexes != nullptr && cube->cubeNumber >= 0 ? q->cubeValueIndexes[cube->cubeNumber] : 0;
    ctx.exposureIndex = q->cubeExposureIndexes != nullptr && cube->cubeNumber >= 0 ? q->cubeExposureIndexes[cube->cubeNumber] : 0;
    if (ctx.valueIndex < 0) ctx.valueIndex = 0;
    if (ctx.exposureIndex < 0) ctx.exposureIndex = 0;
    ctx.stateDescs = q->outDescs;
    ctx.otherDescs = q->mtmDescs;
    /* an arithmetic fault in a query-stage run resumes here: that cell's rows of this thread become missing */
    t->stopFlag = 2;
    if (sigsetjmp(*static_cast<sigjmp_buf*>(t->sumRecoveryPoint), 1) != 0) {
        t->stopFlag = 2;
        const double m = qovrskMissing();
        /* the row's cells where the cell keeps them: slice by slice when the cell's slices are wider */
        for (int64_t k = 0; w->cell != nullptr && k < w->stateValues; ++k) {
            const int64_t cellAt = Q > 0 && w->rowStates > 0
                                       ? ((k / Q / w->rowStates) * w->cellStates + (k / Q) % w->rowStates) * Q + k % Q
                                       : k;
            w->cell[cellAt] = m;
        }
        ++w->a;
        addendIterNext(&w->it);
    }
    st = sumAddends(t, w, s, cube, cc, &ctx, Qs, Q, M, tail, stateAt, baseAt, w->rowStates);
    t->stopFlag = 0;
    addendReleaseIter(&w->it);
    for (int32_t g = 0; w->known != nullptr && g <= targets; ++g) p->free(p, w->known[g]);
    p->free(p, w->known);
    p->free(p, w);
    (void)TermQueryMeths(t);
    /* after the query's last cube: the netted sums (or the positive parts) of the netting output variable */
    if (st == QOV_OK && qc->currentCube == qc->lastSumCube) qovrsknetEndThread(t);
    return st;
}


/* ============================================================ Stress cubes */

namespace {

/* Where row rho of a stress cube lands: the thread sample holding state rho, its thread and that state's index there. */
struct RowAt {
    ThreadQuerySamples* s;
    int64_t state;
    int32_t thread;
};

RowAt stressRow(const QueryCubes* qc, int32_t T, int64_t rho) {
    for (int32_t u = 0; u < T; ++u) {
        ThreadQuerySamples* s = qc->samples[u];
        if (s == nullptr) continue;
        if (rho < s->states) return {s, rho, u};
        rho -= s->states;
    }
    return {nullptr, 0, -1};
}

/* The position walk of a stress cube, kept off the stack so that a resume after a fault finds it. */
struct StressWalk {
    LevKey  keys;               /* over the cube's position keys */
    int32_t thread;             /* the owning thread of the current position */
    int32_t row;                /* its row there */
    int32_t node;               /* its cell, -1 between positions */
    QovStatus fault;            /* a faulted position's netting set could not be had */
};

/*
** The cell of addend p (a position, or a base cell of count positions), or
** -1 to skip it (counting its positions and its dates in mode 1).
*/
int32_t stressCellOf(const StressWalk* w, int32_t p, ThreadQuerySamples* s, CubeQueryCtx* cube, int32_t count, bool cell) {
    /* as cellOf: only a grouping query takes its node from the level an earlier query may have left */
    if (cube->posLevels == nullptr || p >= cube->levelCount) return -1;
    const int32_t level = cube->posLevels[p];
    if (level == SUBPORT_FILTERED) return -1;
    if (s->shape == 2) return level >= 0 && level < s->nodes ? level : -1;
    if (!cell && cube->filterMarks != nullptr && p < cube->positions && cube->filterMarks[p] != 0) return -1;
    for (int32_t v = 0; s->shape == 1 && v < s->K; ++v)
        if (s->classIndex[v] >= 0 && (w->keys.cols == nullptr || LevKeyIterGet(&w->keys, v) != s->classIndex[v])) return -1;
    const int32_t c = cube->activePos;
    if (s->frequency[c] == 0) {
        s->T1[c] = MinCubeDate(s->T1[c], cube->T1);
        s->T2[c] = MinCubeDate(s->T2[c], cube->T2);
    }
    s->frequency[c] += count;
    return 0;
}

}  // namespace

namespace {

/* What a stress sum reads and where it writes; fixed for one cube. */
struct StressSum {
    const QueryCubes* qc;
    CubeQueryCtx* cube;
    const CubeCtx* cc;
    ThreadQuerySamples* base;   /* the base-case thread's sample: base parts, missing counts, statistics */
    AddQueryContext ctx;
    int32_t T, k, V, Mc, slice, cubes;
    int64_t Q, M, width, rows, baseAt;
    int32_t netVar;             /* the netting-set class variable when the query nets by sets, else -1 */
    int32_t baseColumn;         /* the cube's base column in a netting set */
    int32_t walk;               /* the scenarios of the cube's walk, each once */
};

/* The cell of scenario row rho of node at its thread sample, or null past the sample's states. */
double* stressCell(const StressSum& x, int32_t node, int64_t rho) {
    const RowAt at = stressRow(x.qc, x.T, rho);
    if (at.s == nullptr || at.s->vectors == nullptr || node >= at.s->nodes) return nullptr;
    return at.s->vectors[node] + (static_cast<int64_t>(x.slice) * at.s->states + at.state) * x.Q;
}

/*
** A position's query values of scenario row rho into its netting set id,
** kept by the thread whose sample holds that state (thread 0 sums for
** them all while they wait); the base case (rho -1) goes to the base-case
** thread's sets. 0 or 0x803FC002.
*/
QovStatus netStressRow(const StressSum& x, int32_t id, int32_t node, int64_t rho, const double* values, double* cell) {
    if (x.netVar < 0 || id < 0 || cell == nullptr) return QOV_OK;
    ThreadCtx* const* threads = x.qc->compute->threads;
    if (rho < 0) return qovrsknet_Accumulate(threads[x.T - 1], id, values, cell, node, -1, x.baseColumn);
    const RowAt at = stressRow(x.qc, x.T, rho);
    if (at.thread < 0) return QOV_OK;
    return qovrsknet_Accumulate(threads[at.thread], id, values, cell, node, x.slice, static_cast<int32_t>(at.state));
}

/*
** The base-case values of a position or base cell into its cell's base
** part; the position's value, or the base cell's statistics, into the
** value statistics.
*/
QovStatus sumQueryStressBaseCase(ThreadCtx* t, const StressSum& x, int32_t node, const double* row,
                                 const double* cellStats = nullptr, int32_t netId = -1) {
    const int64_t m = x.Mc < x.M ? x.Mc : x.M;
    UpdateQueryForStress(t, x.cc, row, x.V, m > 0 ? row + x.V : nullptr, m);
    AddQueryContext c = x.ctx;
    c.weights = c.mtmWeights = t->queryOutVec;
    double* cell = x.base->vectors[node] + x.baseAt;
    AddQueryVector(cell, t->queryOutVec, x.Q, &c, 1, 1);
    const QovStatus st = netStressRow(x, netId, node, -1, t->queryOutVec, cell);
    InstStats* is = x.base->instStats != nullptr && x.cube->activePos >= 0 && x.cube->activePos < x.cubes
                        ? &x.base->instStats[static_cast<int64_t>(node) * x.cubes + x.cube->activePos]
                        : nullptr;
    if (is != nullptr && cellStats != nullptr) {
        const InstStats from{cellStats[0], cellStats[1], cellStats[2]};
        MergeBCInstStats(is, &from);
    } else if (is != nullptr) {
        AddQueryVectorIS(is, t->queryOutVec, c.cashIndex);
    }
    if (x.M > 0) AddQueryVector(cell + x.Q, t->queryMtmVec, x.M, &c, 0, 1);
    return st;
}

/*
** The scenario rows of one addend from from (per scenario steps rows of
** x.width doubles) into the query states from rho, and into its netting
** set netId (-1: none). 0 or 0x803FC002.
*/
QovStatus addScenarioRows(ThreadCtx* t, const StressSum& x, int32_t node, const CpnScenario* sc, const double* from, int64_t rho,
                          int32_t netId = -1) {
    AddQueryContext c = x.ctx;
    for (int32_t j = 0; j < sc->steps; ++j) {
        double* cell = from != nullptr ? stressCell(x, node, rho + j) : nullptr;
        if (cell == nullptr) continue;
        UpdateQueryForStress(t, x.cc, from + j * x.width, x.V, nullptr, 0);
        c.weights = c.mtmWeights = t->queryOutVec;
        AddQueryVector(cell, t->queryOutVec, x.Q, &c, 1, 0);
        if (const QovStatus st = netStressRow(x, netId, node, rho + j, t->queryOutVec, cell); st != QOV_OK) return st;
    }
    return QOV_OK;
}

/* One count of node's scenario entry e in counts (per node, x.base->scenEntries entries). */
void countScenario(const StressSum& x, int32_t* counts, int32_t node, int32_t e) {
    if (counts != nullptr && e < x.base->scenEntries) ++counts[static_cast<int64_t>(node) * x.base->scenEntries + e];
}

/*
** Every position from the walk's on into its cell: each scenario row of
** its thread's contexts under the active scenarios (the query's states are
** numbered over those alone), then its base case. The positions their
** pricing marked 1 or 2 under a scenario, and the mitigant positions (byte
** 2), are counted per cell. A netting query also adds each position's
** values into its netting set. 0, or 0x803FC002 when a set cannot be had.
*/
QovStatus sumStressPositions(ThreadCtx* t, StressWalk* w, const StressSum& x, ThreadQuerySamples* s0) {
    QovrskPrivate* q = t->owner;
    ThreadQuerySamples* b = x.base;
    for (; w->thread < x.T; ++w->thread, w->row = 0) {
        const ThreadCtx* o = q->threads[w->thread];
        const int32_t rows = o->cubeRowCount != nullptr ? o->cubeRowCount[x.k] : 0;
        const int32_t first = o->cubeFirstRow != nullptr ? o->cubeFirstRow[x.k] : 0;
        const uint8_t* mitigant = o->cubeCollateral != nullptr ? o->cubeCollateral[x.k] : nullptr;
        for (; w->row < rows; ++w->row) {
            w->node = -1;
            const int32_t p = first + w->row;
            if (p >= x.cc->positions && x.cc->positions > 0) return QOV_OK;
            w->keys.cursor = 0;
            LevKeyIterFastForwardTo(&w->keys, p);
            const int32_t node = stressCellOf(w, p, s0, x.cube, 1, false);
            if (node < 0 || node >= s0->nodes || node >= b->nodes) continue;
            /* the position's computed roll-up units into its cell's sums, a missing one making the sum missing */
            if (b->cruSums != nullptr) {
                const double* units = qovrskCruValues(q->node, x.k, w->thread, w->row);
                AddQueryContext plain{};
                plain.plainAdd = 1;
                plain.cashIndex = -1;
                if (units != nullptr) AddQueryVector(b->cruSums + static_cast<int64_t>(node) * b->cruSize, units, b->cruSize, &plain, 0, 0);
            }
            /* a position whose base price is missing is counted and adds nothing */
            if (x.cc->positionFlags != nullptr && p < x.cc->positions && x.cc->positionFlags[p] != 0) {
                if (b->missing != nullptr) ++b->missing[groupCell(b, node, x.cube)];
                continue;
            }
            w->node = node;
            const int32_t netId = x.netVar >= 0 ? LevKeyIterGet(&w->keys, x.netVar) : -1;
            int64_t rho = 0;
            int32_t e = 0;
            const CpnScenario* sc = ScenIterInit(t, nullptr, x.k);
            for (int32_t i = 0; i < x.walk && sc != nullptr; ++i, sc = ScenIncrementIter(t, nullptr)) {
                if (sc->active == 0) continue;
                const ScenPricingCtx* pc = sc->contexts != nullptr ? &sc->contexts[w->thread] : nullptr;
                const int64_t per = static_cast<int64_t>(sc->steps) * x.width, end = (static_cast<int64_t>(w->row) + 1) * per;
                const double* from = pc != nullptr && pc->priceRows != nullptr && pc->priceRows[x.k] != nullptr &&
                                             (pc->sizes == nullptr || end <= pc->sizes[x.k])
                                         ? pc->priceRows[x.k] + end - per
                                         : nullptr;
                if (const QovStatus st = addScenarioRows(t, x, node, sc, from, rho, netId); st != QOV_OK) return st;
                rho += sc->steps;
                const uint8_t* marks = pc != nullptr && pc->positionStates != nullptr ? pc->positionStates[x.k] : nullptr;
                const uint8_t mark = marks != nullptr ? marks[w->row] : 0;
                if (mark == 1 || mark == 2) countScenario(x, b->scenCounts[mark - 1], node, e);
                ++e;
            }
            if (mitigant != nullptr && mitigant[w->row] == 2 && b->groupCounts != nullptr) ++b->groupCounts[groupCell(b, node, x.cube)];
            if (b->baseCase != 0 && o->stressBase != nullptr && o->stressBase[x.k] != nullptr) {
                const double* row = o->stressBase[x.k] + static_cast<int64_t>(w->row) * (x.V + x.Mc);
                if (const QovStatus st = sumQueryStressBaseCase(t, x, node, row, nullptr, netId); st != QOV_OK)
                    return st;
            }
        }
    }
    w->node = -1;
    return QOV_OK;
}

/*
** Every base cell from the walk's on into its cell: its rows in each
** active scenario's cell block of the cube, then its base-case sums and
** statistics (the base-case pass made them, with the cell's position and
** missing counts); a cell without positions is left out, its missing
** positions are counted, and a cell whose positions are all missing adds
** nothing.
*/
void sumStressCells(ThreadCtx* t, StressWalk* w, const StressSum& x, ThreadQuerySamples* s0) {
    const StressCells* sc = x.cc->stressCells;
    for (; w->row < x.cc->cellCount; ++w->row) {
        w->node = -1;
        const int32_t n = w->row, positions = sc->positions != nullptr ? sc->positions[n] : 0;
        if (positions <= 0) continue;
        w->keys.cursor = 0;
        LevKeyIterFastForwardTo(&w->keys, n);
        const int32_t node = stressCellOf(w, n, s0, x.cube, positions, true);
        if (node < 0 || node >= s0->nodes || node >= x.base->nodes) continue;
        const int32_t flagged = sc->flagged != nullptr ? sc->flagged[n] : 0;
        if (x.base->missing != nullptr) x.base->missing[groupCell(x.base, node, x.cube)] += flagged;
        if (flagged >= positions) continue;
        w->node = node;
        int64_t rho = 0;
        const CpnScenario* a = ScenIterInit(t, nullptr, x.k);
        for (int32_t i = 0; i < x.walk && a != nullptr; ++i, a = ScenIncrementIter(t, nullptr)) {
            if (a->active == 0) continue;
            const int64_t per = static_cast<int64_t>(a->steps) * x.width, end = (static_cast<int64_t>(n) + 1) * per;
            const double* from = a->cellBlocks != nullptr && a->cellBlocks[x.k] != nullptr && a->cellBlockSizes != nullptr &&
                                         end <= a->cellBlockSizes[x.k]
                                     ? a->cellBlocks[x.k] + end - per
                                     : nullptr;
            (void)addScenarioRows(t, x, node, a, from, rho);   /* joins no netting set: nothing can fail */
            rho += a->steps;
        }
        if (x.base->baseCase != 0 && sc->sums != nullptr)
            (void)sumQueryStressBaseCase(t, x, node, sc->sums + static_cast<int64_t>(n) * (x.V + x.Mc),
                                         sc->stats != nullptr ? sc->stats + 3 * static_cast<int64_t>(n) : nullptr);
    }
    w->node = -1;
}

}  // namespace

QovStatus SumQueryStress(ThreadCtx* t) {
    /* only the node's first thread sums a stress cube */
    if (t == nullptr || t->threadIndex != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    QueryCubes* qc = q != nullptr ? q->query : nullptr;
    if (qc == nullptr || qc->samples == nullptr || q->threads == nullptr || q->threadCount <= 0) return QOVRSK_S_FAILED;
    const int32_t T = q->threadCount;
    ThreadQuerySamples* s0 = qc->samples[0];
    ThreadQuerySamples* b = qc->samples[T - 1];
    if (s0 == nullptr || b == nullptr || s0->nodes <= 0 || qc->currentCube < 0 || qc->currentCube >= qc->cubeCount) return QOV_OK;
    CubeQueryCtx* cube = &qc->cubes[qc->currentCube];
    if (q->cubes == nullptr || cube->cubeNumber < 0 || cube->cubeNumber >= q->shape.cubeCount) return QOVRSK_S_FAILED;
    const CubeCtx* cc = &q->cubes[cube->cubeNumber];
    /* base cells: the base-case pass's cell sums and counts, each active scenario's cell block */
    const bool cells = q->shape.baseCells != 0;
    if (cells && cc->stressCells == nullptr) return QOV_OK;
    if (t->priceFile != nullptr && t->priceFile->flush(t->priceFile) != QOV_OK) return 0x803FC009u;
    StressSum x{};
    x.qc = qc;
    x.cube = cube;
    x.cc = cc;
    x.base = b;
    x.T = T;
    x.k = cube->cubeNumber;
    x.Q = qc->V;
    x.M = qc->X;
    x.V = cc->valuesPerHorizon > 0 ? cc->valuesPerHorizon : qc->V;
    x.Mc = cc->mtmValues;
    /* below version 72 a scenario row carries its mark-to-market values behind its prices */
    x.width = x.V + (cc->version != 0 && cc->version < 72 ? x.Mc : 0);
    x.slice = QueryCubeFirstSlice(qc, cube->activePos);
    x.cubes = qc->activeCubes > 0 ? qc->activeCubes : 1;
    x.baseAt = b->baseOffset + (qc->activeCubes > 1 ? static_cast<int64_t>(cube->activePos) * (x.Q + x.M) : 0);
    x.walk = ScenIterCount(q, x.k);
    x.rows = ScenIterActiveSteps(q, x.k);
    x.ctx.plainAdd = cc->version > 0 && cc->version < 89 ? 1 : 0;
    x.ctx.cashIndex = cc->cashVar - 1;
    x.ctx.valueIndex = q->cubeValueIndexes != nullptr && q->cubeValueIndexes[x.k] > 0 ? q->cubeValueIndexes[x.k] : 0;
    x.ctx.exposureIndex = q->cubeExposureIndexes != nullptr && q->cubeExposureIndexes[x.k] > 0 ? q->cubeExposureIndexes[x.k] : 0;
    x.ctx.stateDescs = q->outDescs;
    x.ctx.otherDescs = q->mtmDescs;
    /* netting by sets: each position's values also go to its set, kept by the thread that holds the state */
    x.netVar = !cells && qovrsknetBySets(qc) ? q->netSetVar : -1;
    x.baseColumn = qc->activeCubes > 1 && cube->activePos >= 0 ? cube->activePos : 0;
    QOVPool* p = t->pool;
    QovStatus st = SetupQueryForPos(t, x.Q, x.M);
    if (st != QOV_OK) return st;
    auto* w = static_cast<StressWalk*>(p->alloc(p, sizeof(StressWalk), QOV_ALLOC_ZERO));
    if (w == nullptr) {
        (void)TermQueryMeths(t);
        return kNoMemory;
    }
    /* positions take their keys from the cube's per-position set, base cells from its per-row set */
    LevKeyIterInit(&w->keys, qc->K, qc->K, nullptr, cube->levKeys, cells ? 1 : 0);
    w->node = -1;
    /* a position's netting set is its level of the set's class variable: without those levels the sums would not net */
    if (x.netVar >= 0 && (LevKeyIterIsTemp(&w->keys) != 0 || w->keys.cols == nullptr || w->keys.cols[x.netVar] == nullptr)) {
        p->free(p, w);
        (void)TermQueryMeths(t);
        return QOVRSK_S_FAILED;
    }
    /* a fault resumes here: the position's rows of its cell become missing and the walk goes on with the next one */
    t->stopFlag = 2;
    if (sigsetjmp(*static_cast<sigjmp_buf*>(t->sumRecoveryPoint), 1) != 0) {
        t->stopFlag = 2;
        const double m = qovrskMissing();
        /* and its netting set's values too, so that the netted sums of those states stay missing */
        const int32_t netId = w->node >= 0 && x.netVar >= 0 && !cells ? LevKeyIterGet(&w->keys, x.netVar) : -1;
        for (int64_t v = 0; netId >= 0 && v < x.Q; ++v) t->queryOutVec[v] = m;
        for (int64_t rho = 0; w->node >= 0 && rho < x.rows; ++rho) {
            double* cell = stressCell(x, w->node, rho);
            for (int64_t v = 0; cell != nullptr && v < x.Q; ++v) cell[v] = m;
            if (netStressRow(x, netId, w->node, rho, t->queryOutVec, cell) != QOV_OK) w->fault = kNoMemory;
        }
        ++w->row;
    }
    /* no set could take a faulted position: the sums would not net */
    if (w->fault != QOV_OK) st = w->fault;
    else if (cells) sumStressCells(t, w, x, s0);
    else st = sumStressPositions(t, w, x, s0);
    t->stopFlag = 0;
    p->free(p, w);
    (void)TermQueryMeths(t);
    /* after the query's last cube: every thread's netted sums (or positive parts), the other threads waiting */
    if (st == QOV_OK && qc->currentCube == qc->lastSumCube)
        for (int32_t u = 0; u < T; ++u) qovrsknetEndThread(q->threads[u]);
    return st;
}
