/*
** Market states on the pricing threads: the state block of a thread and
** its addressing, the base-case preparation, the lag spread, and the tasks
** that fill the blocks (simulated, supplied and delta-normal states).
** Called by PerformTask and the pricing, query and Monte-Carlo code.
*/
#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/stats/qovrsknum.h"
#include "grid/stats/qovrskvec.h"
#include "qovjnl.h"

namespace {

double* allocDoubles(QOVPool* p, int64_t n) {
    if (p == nullptr || n <= 0) return nullptr;
    return static_cast<double*>(p->alloc(p, static_cast<uint64_t>(n) * sizeof(double), QOV_ALLOC_ZERO));
}

void freeBlock(QOVPool* p, void* b) {
    if (p != nullptr && b != nullptr) p->free(p, b);
}

/* State-vector element of factor k (0-based): byte offset of name-info record k + 2, over 8. */
int32_t factorSlot(const QovrskPrivate* q, int32_t k) {
    return q->marketVarInfo != nullptr && k + 2 < q->marketVarCount ? q->marketVarInfo[k + 2].attr[1] / 8 : k + 2;
}

/* Lags behind factor k: the element count of a descriptor of kind 8 (a factor with lags), else 0. */
int32_t factorLags(const QovrskPrivate* q, int32_t k) {
    if (q->marketVarInfo == nullptr || k + 2 >= q->marketVarCount) return 0;
    const NameInfo& d = q->marketVarInfo[k + 2];
    return d.attr[0] == 8 && d.attr[4] > 0 ? d.attr[4] : 0;
}

/* First element behind the last factor's lag values. */
int32_t factorEnd(const QovrskPrivate* q) {
    const int32_t N = q->shape.riskFactors;
    return N < 1 ? 2 : factorSlot(q, N - 1) + 1 + factorLags(q, N - 1);
}

/* Copies the state's other variables (behind the factors and their lags) from the base case. */
void copyOthers(const QovrskPrivate* q, double* v, const double* base, int32_t W) {
    const int32_t from = factorEnd(q);
    if (base != nullptr && from < W) std::memcpy(v + from, base + from, static_cast<size_t>(W - from) * sizeof(double));
}

/* The packed row k (1..N) of the factor: columns k..N, held after row 0 (the means, N + 1 entries). */
const double* factorRow(const double* xpx, int32_t N, int32_t k) {
    const int64_t n = N + 1;
    return xpx + k * n - static_cast<int64_t>(k) * (k - 1) / 2;
}

/* Steps of horizon j: its cumulative count minus the previous one's. */
int32_t stepsOf(const QovrskShape& s, int32_t j) {
    if (s.horizonSteps == nullptr) return 1;
    return j == 0 ? s.horizonSteps[0] : s.horizonSteps[j] - s.horizonSteps[j - 1];
}

double horizonDate(const QovrskShape& s, int32_t j) { return s.horizonDates != nullptr ? s.horizonDates[j] : 0.0; }

void journal(ThreadCtx* t, int32_t message, const char* name, int32_t len) {
    if (t->journal != nullptr) qovlStatusToJnl(t->journal, QOV_LVL_ERROR, ostrelMsg(message), len, name);
}

/* Lags of the current vector and its transformation (step g of the generation tasks). */
QovStatus lagsAndTransform(ThreadCtx* t, LagCtx* lag, double* v, int32_t i, int32_t j) {
    QovrskPrivate* q = t->owner;
    if (q->lagVarCount > 0) {
        lag->state = v;
        lag->horizonNumber = j + 1;
        lag->stepNumber = q->shape.horizonSteps != nullptr ? q->shape.horizonSteps[j] : j + 1;
        const QovStatus st = qovrsklagSetSimLags(lag);
        if (st != QOV_OK) return st;
    }
    if (t->task != nullptr && t->task->transformCount != 0)
        return TransformOneState(t, v, i == 0 ? 1 : 0, 0, j, q->shape.horizons);
    return QOV_OK;
}

/* The lag context of a generation task; scratch holds H + 1 dates with the base date first. */
void initLag(ThreadCtx* t, LagCtx* lag, double* scratch) {
    qovrsklagThreadCtx(t, lag);
    lag->dateSlots = t->owner->shape.horizons;
    lag->horizonDates = scratch;
    if (scratch != nullptr && t->baseState != nullptr) scratch[0] = t->baseState[1];
}

/* Catalogue messages of the delta-normal preparation. */
constexpr int32_t kMsgMissingBase = 801;
constexpr int32_t kMsgNotFound = 802;
constexpr int32_t kMsgBadLevel = 803;
constexpr int32_t kMsgNullPointer = 6;

/* The factor shifts of a delta-normal analysis whose steps are not set. */
constexpr double kDefaultStep = 0.0001;
constexpr double kDefaultLeastStep = 0.000001;

int32_t nameLength(const NameInfo& d) {
    int32_t n = 0;
    while (n < 32 && d.name[n] != 0 && d.name[n] != ' ') ++n;
    return n;
}

}  // namespace

/* The thread's state block: W x G x S zeroed doubles in place of the previous one; a thread without states keeps none. */
QovStatus AllocateRFac(ThreadCtx* t) {
    if (t->stateCount <= 0) return QOV_OK;
    freeBlock(t->pool, t->stateBlock);
    t->stateBlock = nullptr;
    const int64_t n = static_cast<int64_t>(t->stateWidth) * t->owner->shape.horizons * t->stateCount;
    if (n <= 0) return QOV_OK;
    t->stateBlock = allocDoubles(t->pool, n);
    return t->stateBlock != nullptr ? QOV_OK : QOV_S_NOMEM;
}

QovStatus AllocateRFacTask(ThreadCtx* t) { return AllocateRFac(t); }

/* State i at horizon h of the thread's block (cube layouts share it here); none without a block. */
double* GetMktPtrCtx(ThreadCtx* t, int32_t, int32_t horizon, int32_t state) {
    if (t == nullptr || t->stateBlock == nullptr) return nullptr;
    return t->stateBlock + static_cast<int64_t>(t->stateWidth) * (static_cast<int64_t>(horizon) * t->stateCount + state);
}

/* Doubles at the head of a state that transformations may not change: state number, date, factors and their lags. */
int64_t protectedHead(const QovrskPrivate* q) {
    int64_t n = static_cast<int64_t>(q->shape.riskFactors) + 2;
    for (int32_t k = 0; q->lagVars != nullptr && k < q->lagVarCount; ++k)
        if (q->lagVars[k] != nullptr && q->lagVars[k]->interpolate != 0) n += q->lagVars[k]->lagCount;
    return n;
}

/*
** The task's risk-factor transformation methods on state vector v, in
** list order; their results summed (0 without methods). A generated state
** keeps its head (number, date, factors and lags); the base case may change
** in every element. The thread's run record and data vectors are kept.
** 0x803FC002 before any run without the thread's buffer.
*/
QovStatus TransformOneState(ThreadCtx* t, double* v, int32_t first, int32_t base, int32_t h, int32_t H) {
    const ThreadTask* task = t->task;
    if (task == nullptr || task->transformCount == 0 || task->transforms == nullptr) return QOV_OK;
    QovrskPrivate* q = t->owner;
    if (q->runMethod == nullptr) return QOVRSK_S_FAILED;
    const int64_t n = protectedHead(q);
    if (base == 0 && t->transformBuf == nullptr) {
        t->transformBuf = static_cast<double*>(t->pool->alloc(t->pool, 8 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (t->transformBuf == nullptr) return QOV_S_NOMEM;
    }
    if (base == 0) memcpy(t->transformBuf, v, 8 * static_cast<size_t>(n));
    /* the runs get records of their own; the thread's (a position's, when pricing) come back afterwards */
    const MethodRunRecord savedRecord = t->runRecord;
    const PositionDataVectors savedVectors = t->vectors;
    qovrskFreshRunRecord(t, (q->reuseFlags & 0x8) != 0 ? 1 : (q->reuseFlags & 0x20) != 0 && first == 0 ? 1 : 0);
    t->vectors.words[PDVW_STATE] = v;
    if (t->exec != nullptr) qovrskBindVectors(t);
    SimTimeRecord& r = t->simTime;
    r = SimTimeRecord{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    r.baseCase = base;
    r.time = h + 1.0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    r.horizon = base != 0 || hv == nullptr || h < 0 ? 0 : static_cast<int32_t>(hv[h]);
    r.horizonCount = H;
    r.stateIndex = -1;
    qovrskSetSimTimeVars(q->loader, &r);
    QovStatus sum = QOV_OK;
    auto* const* methods = static_cast<MethodSpec* const*>(task->transforms);
    for (int32_t k = 0; k < task->transformCount; ++k) sum += q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
    if (base == 0) memcpy(v, t->transformBuf, 8 * static_cast<size_t>(n));
    t->runRecord = savedRecord;
    t->vectors = savedVectors;
    if (t->exec != nullptr) qovrskBindVectors(t);
    return sum;
}

/* Spreads the K compact factor values from element 2 into their slots, last factor first. */
void ExpandLags(QovrskPrivate* q, double* v) {
    const int32_t K = q->shape.riskFactors;
    for (int32_t i = K + 1; i >= 2; --i) {
        const int32_t d = factorSlot(q, i - 2);
        if (d == i) break;
        v[d] = v[i];
        v[i] = qovrskMissing();
    }
}

/*
** Thread 0's base case before a generation task: transformation, then with
** a delta-normal specification the shift sizes and values of every factor
** and the time scale on the first cube. The node's method loader gives the
** specification (its current project's delta-normal analysis); a compute
** object without a loader keeps the record it was given. 0x803FC009 with
** message 801, 802 or 803 for a factor that cannot be used.
*/
QovStatus PrepareBaseCase(QovrskPrivate* q, const ThreadTask* task) {
    ThreadCtx* t0 = q->threads[0];
    t0->task = task;
    QovStatus st = TransformOneState(t0, t0->baseState, 1, 1, -1, q->shape.horizons);
    if (st != QOV_OK) return st;
    if (void** loader = q->node != nullptr ? q->node->methodInstance : nullptr; loader != nullptr) {
        QovrskDeltaNormal& spec = q->deltaNormalSpec;
        const double base = t0->baseState != nullptr ? t0->baseState[1] : qovrskMissing();
        const int32_t found =
            qovrskDeltaNormalSpec(loader, base, &spec.multiplier, &spec.floor, &spec.horizonDate, &spec.intervals);
        spec.horizonLength = qovrskMissing();   /* the store keeps no horizon length */
        q->deltaNormal = found != 0 ? &spec : nullptr;
    }
    const QovrskDeltaNormal* dn = q->deltaNormal;
    if (dn == nullptr || q->cubes == nullptr || t0->baseState == nullptr) return QOV_OK;
    const int32_t K = q->shape.riskFactors;
    CubeCtx& c = q->cubes[0];
    /* steps the analysis leaves missing take the relative step 0.0001 and the least step 0.000001 */
    const double step = qovrskIsMissing(dn->multiplier) ? kDefaultStep : dn->multiplier;
    const double leastStep = qovrskIsMissing(dn->floor) ? kDefaultLeastStep : dn->floor;
    if (K > 0 && c.dnScales == nullptr) {
        c.dnScales = static_cast<double*>(q->pool->alloc(q->pool, static_cast<uint64_t>(K) * sizeof(double), 0));
        c.dnValues = static_cast<double*>(q->pool->alloc(q->pool, static_cast<uint64_t>(K) * sizeof(double), 0));
        if (c.dnScales == nullptr || c.dnValues == nullptr) return QOV_S_NOMEM;
    }
    for (int32_t j = 0; j < K; ++j) {
        const NameInfo* d = q->marketVarInfo != nullptr && j + 2 < q->marketVarCount ? &q->marketVarInfo[j + 2] : nullptr;
        const char* name = d != nullptr ? d->name : "";
        const int32_t len = d != nullptr ? nameLength(*d) : 0;
        const int32_t level = q->riskFactorCodes != nullptr ? q->riskFactorCodes[j] : 0;
        if (d == nullptr || level == 0) {
            journal(t0, kMsgNotFound, name, len);
            return QOVRSK_S_FAILED;
        }
        const double v = t0->baseState[d->attr[1] / 8];
        if (qovrskIsMissing(v)) {
            journal(t0, kMsgMissingBase, name, len);
            return QOVRSK_S_FAILED;
        }
        const double scaled = std::fabs(step * v);
        c.dnScales[j] = scaled > leastStep ? scaled : leastStep;
        if (!(c.dnScales[j] > 0)) {
            /* a shift of 0 prices the base case three times over and leaves no delta to take */
            if (t0->journal != nullptr)
                qovlMessageToJnl(t0->journal, QOV_LVL_ERROR,
                                 L"The risk factor '%.*hs' is shifted by 0 for the deltanormal analysis: its base value is "
                                 L"%g, the relative step %g and the least step %g. Give the analysis a positive step.",
                                 0, len, name, v, step, leastStep);
            return QOVRSK_S_FAILED;
        }
        if (level == 2) {
            c.dnValues[j] = 1.0;
        } else if (level == 1 || level == 3) {
            c.dnValues[j] = v;
        } else {
            journal(t0, kMsgBadLevel, name, len);
            return QOVRSK_S_FAILED;
        }
    }
    c.dnTimeScale = 1.0;
    const double date = dn->horizonDate, base = t0->baseState[1];
    if (qovrskIsMissing(date) || date == base) return QOV_OK;
    if (date >= 0) {
        c.dnTimeScale = std::sqrt(std::fabs(dn->intervals));
    } else if (!qovrskIsMissing(dn->horizonLength) && dn->horizonLength != 0) {
        c.dnTimeScale = std::sqrt(std::fabs(dn->horizonLength));
    }
    return QOV_OK;
}

/*
** Kind 2: the thread's simulated states, L' transposed times the draws per
** step, as additive or multiplicative changes of the levels horizon by
** horizon. Draws are indexed by state, so the states do not depend on the
** grid's layout. 0x803FC009 when the node's draws do not cover the thread's.
*/
QovStatus MarketStatesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const QovrskShape& s = q->shape;
    QOVPool* p = t->pool;
    const int32_t N = s.riskFactors, H = s.horizons, W = t->stateWidth, S = t->stateCount;
    const bool G = s.timeSteps != 0;
    double* prev = allocDoubles(p, W);
    double* dates = allocDoubles(p, H + 1);
    double* var = G && N > 0 ? allocDoubles(p, N) : nullptr;
    freeBlock(p, t->stateBlock);
    t->stateBlock = allocDoubles(p, static_cast<int64_t>(W) * H * S);
    auto release = [&] {
        freeBlock(p, prev);
        freeBlock(p, dates);
        freeBlock(p, var);
    };
    if ((W > 0 && prev == nullptr) || dates == nullptr || (G && N > 0 && var == nullptr) ||
        (static_cast<int64_t>(W) * H * S > 0 && t->stateBlock == nullptr)) {
        release();
        return QOV_S_NOMEM;
    }
    const double* L = q->xpx;
    if (S > 0 && N > 0 && (L == nullptr || t->baseState == nullptr || q->riskFactorCodes == nullptr)) {
        release();
        return QOVRSK_S_FAILED;
    }
    for (int32_t c = 1; var != nullptr && c <= N; ++c) {
        double sum = 0;
        for (int32_t r = 1; r <= c; ++r) {
            const double e = factorRow(L, N, r)[c - r];
            sum += e * e;
        }
        var[c - 1] = sum;
    }
    const int64_t stepsPerState = G && s.horizonSteps != nullptr ? s.horizonSteps[H - 1] : H;
    int64_t next = static_cast<int64_t>(t->firstState) * s.drawsPerStep * stepsPerState;
    const int64_t need = next + static_cast<int64_t>(S) * s.drawsPerStep * stepsPerState;
    if (S > 0 && N > 0 && (q->normalDraws == nullptr || need > q->normalDrawCount)) {
        if (t->journal != nullptr)
            qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                             L"The market states of thread %d need %lld random draws, but %lld were received.", 0,
                             t->threadIndex, static_cast<long long>(need), static_cast<long long>(q->normalDrawCount));
        release();
        return QOVRSK_S_FAILED;
    }
    LagCtx lag;
    initLag(t, &lag, dates);
    int32_t st = 0;
    for (int32_t i = 0; i < S; ++i) {
        for (int32_t j = 0; j < H; ++j) {
            double* v = t->stateBlock + (static_cast<int64_t>(j) * S + i) * W;
            v[0] = t->absFirstState + i;
            v[1] = horizonDate(s, j);
            const int32_t stepCount = stepsOf(s, j);
            const int32_t m = G ? stepCount : 1;
            const double scale = G ? 1.0 : std::sqrt(static_cast<double>(stepCount));
            for (int32_t step = 0; step < m && N > 0; ++step) {
                for (int32_t e = 2; e <= N + 1; ++e) v[e] = 0.0;
                for (int32_t k = 1; k <= N; ++k) {
                    const double zk = q->riskFactorMap != nullptr && q->riskFactorMap[k - 1] != 0 ? 0.0 : q->normalDraws[next++];
                    hzvaxpy(v + k + 1, v + k + 1, factorRow(L, N, k), N - k + 1, zk);
                }
                for (int32_t c = 1; c <= N; ++c) {
                    if (G && q->riskFactorCodes[c - 1] == 3) {
                        v[c + 1] -= var[c - 1] / 2;
                    } else if (scale != 1.0) {
                        v[c + 1] *= scale;
                    }
                }
                ExpandLags(q, v);
                const double* levels;
                if (j == 0 && step == 0) {
                    levels = t->baseState;
                } else if (m == 1) {
                    levels = t->stateBlock + (static_cast<int64_t>(j - 1) * S + i) * W;
                } else {
                    levels = prev;
                }
                for (int32_t k = 0; k < N; ++k) {
                    const int32_t at = factorSlot(q, k);
                    double& x = v[at];
                    const double b = levels[at];
                    if (qovrskIsMissing(x)) continue;
                    if (qovrskIsMissing(b)) {
                        x = qovrskMissing();
                        continue;
                    }
                    const int32_t code = q->riskFactorCodes[k];
                    if (code == 2) {
                        x = b + x;
                    } else if (code == 1 || code == 3) {
                        int32_t failed = 0;
                        const double y = zpower(&failed, QOVRSK_E, x);
                        if (failed != 0 || qovrskIsMissing(y) || (y > 1 && std::fabs(b) > QOVRSK_LARGE / y))
                            x = qovrskMissing();
                        else
                            x = y * b;
                    }
                }
                if (W > 2) std::memcpy(prev + 2, v + 2, static_cast<size_t>(W - 2) * sizeof(double));
            }
            copyOthers(q, v, t->baseState, W);
            st = static_cast<int32_t>(lagsAndTransform(t, &lag, v, i, j));
            if (st != 0) {
                release();
                return static_cast<QovStatus>(st);
            }
        }
    }
    release();
    return QOV_OK;
}

/* Kind 14: the supplied states get their numbers, dates and other variables, and become levels when they are changes. */
QovStatus SuppliedStatesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const QovrskShape& s = q->shape;
    const int32_t N = s.riskFactors, H = s.horizons, W = t->stateWidth, S = t->stateCount;
    double* dates = allocDoubles(t->pool, H + 1);
    if (dates == nullptr) return QOV_S_NOMEM;
    if (S > 0 && (t->stateBlock == nullptr || t->baseState == nullptr)) {
        freeBlock(t->pool, dates);
        return QOVRSK_S_FAILED;
    }
    LagCtx lag;
    initLag(t, &lag, dates);
    for (int32_t i = 0; i < S; ++i) {
        for (int32_t j = 0; j < H; ++j) {
            double* v = t->stateBlock + (static_cast<int64_t>(j) * S + i) * W;
            v[0] = t->absFirstState + i;
            v[1] = horizonDate(s, j);
            copyOthers(q, v, t->baseState, W);
            ExpandLags(q, v);
            for (int32_t k = 0; q->statesAreChanges != 0 && k < N; ++k) {
                const int32_t at = factorSlot(q, k);
                double& x = v[at];
                const double b = t->baseState[at];
                if (qovrskIsMissing(x)) {
                    if (s.stateGenMethod == 8) x = b;
                    continue;
                }
                if (qovrskIsMissing(b)) {
                    x = qovrskMissing();
                    continue;
                }
                const int32_t code = q->riskFactorCodes != nullptr ? q->riskFactorCodes[k] : 0;
                if (code == 2) {
                    x = b + x;
                } else if (code == 1 || code == 3) {
                    const double y = 1 + x;
                    if (b < QOVRSK_WEIGHT_FLOOR || y < QOVRSK_WEIGHT_FLOOR || (y > 1 && b > QOVRSK_LARGE_SUPPLIED / y))
                        x = qovrskMissing();
                    else
                        x = y * b;
                }
            }
            const QovStatus st = lagsAndTransform(t, &lag, v, i, j);
            if (st != QOV_OK) {
                freeBlock(t->pool, dates);
                return st;
            }
        }
    }
    freeBlock(t->pool, dates);
    return QOV_OK;
}

/*
** Kind 21: two states per risk factor on the first horizon, the base state
** with factor f = (n - 1) / 2 shifted up (odd n) or down (even n), n the
** state number from 1. A factor outside 0..K-1 fails the task.
*/
QovStatus DeltaNormalTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const int32_t K = q->shape.riskFactors, H = q->shape.horizons, W = t->stateWidth, S = t->stateCount;
    freeBlock(t->pool, t->stateBlock);
    t->stateBlock = allocDoubles(t->pool, static_cast<int64_t>(W) * H * S);
    if (static_cast<int64_t>(W) * H * S > 0 && t->stateBlock == nullptr) return QOV_S_NOMEM;
    const double* shift = q->cubes != nullptr ? q->cubes[0].dnScales : nullptr;
    if (q->deltaNormal == nullptr || shift == nullptr || t->baseState == nullptr) {
        /* the message's function name is kernel text */
        if (t->journal != nullptr) qovlStatusToJnl(t->journal, QOV_LVL_ERROR, ostrelMsg(kMsgNullPointer), 11, L"Deltanormal");
        return QOVRSK_S_FAILED;
    }
    for (int32_t i = 0; i < S; ++i) {
        const int32_t n = t->absFirstState + i;
        const int32_t f = n >= 1 ? (n - 1) / 2 : -1;
        if (f < 0 || f >= K) {
            if (t->journal != nullptr)
                qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                                 L"Delta-normal state %d has no risk factor among the %d of the analysis.", 0, n, K);
            return QOVRSK_S_FAILED;
        }
        const int32_t at = factorSlot(q, f);
        const double b = t->baseState[at];
        if (qovrskIsMissing(b)) {
            const NameInfo* d = q->marketVarInfo != nullptr && f + 2 < q->marketVarCount ? &q->marketVarInfo[f + 2] : nullptr;
            journal(t, kMsgMissingBase, d != nullptr ? d->name : "", d != nullptr ? nameLength(*d) : 0);
            return QOVRSK_S_FAILED;
        }
        double* v = t->stateBlock + static_cast<int64_t>(i) * W;
        std::memcpy(v, t->baseState, static_cast<size_t>(W) * sizeof(double));
        v[0] = n;
        v[1] = horizonDate(q->shape, 0);
        v[at] = (n % 2 == 1) ? b + shift[f] : b - shift[f];
        if (t->task != nullptr && t->task->transformCount != 0) {
            const QovStatus st = TransformOneState(t, v, i == 0 ? 1 : 0, 0, 0, H);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}
