/*
** The data layer of the transition-matrix functions (rsktmxfnc.cpp): the
** horizon labels and their insertion at symbol linking, matrix resolution,
** horizon caches, probabilities and thresholds per slot, validation, the
** DYNAMIC and MODEL matrices and the call helpers the functions share.
** Called by rsktmxfnc.cpp, the symbol linking and the executor. One
** concern, kept whole: the matrices and helpers the four functions read.
*/
#include "rsktmxfnc_internal.h"

using namespace tmxfnc;

namespace tmxfnc {

void* instAlloc(void** inst, uint64_t bytes) {
    return qovmAllocTracker(__FILE__, __LINE__, rskInstPool(inst), bytes, QOV_ALLOC_ZERO);
}

/* Zero-filled memory of a slot's pool, or null. */
void* slotAlloc(const DvxApi* api, DvxExec* e, uint64_t bytes) {
    QOVPool* pool = api->slotPool(e);
    return pool != nullptr ? qovmAllocTracker(__FILE__, __LINE__, pool, bytes, QOV_ALLOC_ZERO) : nullptr;
}
void slotFree(const DvxApi* api, DvxExec* e, void* p) {
    QOVPool* pool = api->slotPool(e);
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

/* The scratch doubles of one computation, released with it. */
struct Scratch {
    const DvxApi* api;
    DvxExec* e;
    double* p;
    Scratch(const DvxApi* a, DvxExec* x, int64_t n)
        : api(a), e(x), p(static_cast<double*>(slotAlloc(a, x, sizeof(double) * static_cast<uint64_t>(n)))) {}
    ~Scratch() { slotFree(api, e, p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void fillMissing(double* m, int64_t n) {
    const double v = missing();
    for (int64_t i = 0; i < n; ++i) m[i] = v;
}

TmxBinding* bindingOf(CmpExecutor* x, const TmxSet* t) {
    auto* b = static_cast<TmxBinding*>(x->tmxEntries);
    if (b == nullptr || t == nullptr || t->index < 0 || t->index >= x->tmxEntryCount || b[t->index].set != t)
        return nullptr;
    return &b[t->index];
}

int32_t slotsOf(CmpExecutor* x) {
    int32_t n = cmpeApi(x)->slotCount(x->compiler);
    return n > 0 ? n : 1;
}

}  // namespace tmxfnc

/* --------------------------------------------------------- Horizon labels */

extern "C" QOV_EXPORT int32_t qovrsktmxHorizonLabel(const TmxSet* t, double h, wchar_t* out) {
    char num[64];
    double r = std::floor(h + 0.5);
    bool whole = std::fabs(h - r) <= 0.001;
    const char* fmt = whole ? "%.0f_" : (t->type == TMX_INITIAL || t->type == TMX_GENERATOR) ? "%.4f_" : "%.2f_";
    int n = snprintf(num, sizeof num, fmt, whole ? r : h);
    const wchar_t* name = t->intervalDesc.name;
    int32_t nameLen = t->intervalDesc.nameLen;
    if (nameLen < 1) {
        name = L"YEAR";
        nameLen = 4;
    }
    if (n < 0 || n + nameLen > kLabelCap) {
        out[0] = 0;
        return 0;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(num[i]);
    for (int32_t i = 0; i < nameLen; ++i) out[n + i] = name[i];
    out[n + nameLen] = 0;
    return n + nameLen;
}

namespace tmxfnc {

/* True when a horizon's name equals the label: same length without trailing blanks, case-blind. */
bool labelIs(const TmxHorizon* hz, const wchar_t* label, int32_t len) {
    wchar_t name[kLabelCap + 1];
    int32_t n = 0;
    while (n < kLabelCap && hz->name[n] != 0) {
        name[n] = static_cast<wchar_t>(hz->name[n]);
        ++n;
    }
    while (n > 0 && name[n - 1] == L' ') --n;
    return qovzsCompareNorm(name, n, label, len) != 0;
}

/* Intervals are the same when words 1 to 3 of the portable records agree. */
bool sameInterval(const int32_t* a, const int32_t* b) {
    return a != nullptr && b != nullptr && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

HorizonList horizonList(const TmxCtx* c, const StressScenario* s) {
    if (s != nullptr)
        return {s->horizons2 != nullptr ? s->horizons2 : s->horizons, s->rows, s->interval, s->startsAtZero != 0};
    return {c->simHorizons, c->horizonCount, c->simInterval, false};
}

/* The length of entry index of a list in the matrix's interval. */
double horizonLength(const TmxSet* t, const HorizonList& l, int32_t index) {
    double h = (t->cumulative != 0 || index == 0) ? l.numbers[index] : l.numbers[index] - l.numbers[index - 1];
    if (!sameInterval(l.interval, t->interval) && l.interval != nullptr)
        h *= qovrskaGetExactIntervalConversion(l.interval[1], t->interval[1]);
    return h;
}

/* ------------------------------------------------------ Matrix resolution */

void resolveHandles(CmpExecutor* x, TmxBinding* b) {
    if (b == nullptr || b->resolved != 0) return;
    const DvxApi* api = cmpeApi(x);
    b->resolved = 1;
    auto find = [&](const char* name, size_t cap) -> DvxFunction* {
        auto len = static_cast<int64_t>(strnlen(name, cap));
        while (len > 0 && name[len - 1] == ' ') --len;
        return len > 0 ? api->findFunction(x->compiler, name, len) : nullptr;
    };
    b->cdf = find(b->set->cdfName, sizeof b->set->cdfName);
    b->invcdf = find(b->set->invcdfName, sizeof b->set->invcdfName);
}

/* Compile time: the matrix of argument 1's symbol (handles resolved), or null after resolving all. */
TmxSet* getTmxCompile(DvxCall* call) {
    CmpExecutor* x = execOf(call);
    DvxArgDesc d{};
    apiOf(call)->argDesc(call, 1, &d);
    auto* b = static_cast<TmxBinding*>(x->tmxEntries);
    for (int32_t i = 0; b != nullptr && d.symbol != nullptr && i < x->tmxEntryCount; ++i)
        if (b[i].symbol == d.symbol) {
            resolveHandles(x, &b[i]);
            return b[i].set;
        }
    for (int32_t i = 0; b != nullptr && i < x->tmxEntryCount; ++i) resolveHandles(x, &b[i]);
    return nullptr;
}

/* The matrix of a name (length and case-blind), or null. */
TmxSet* matrixNamed(void** inst, const char* name, int32_t len) {
    QOVCollator* coll = rskCollation(inst);
    for (auto* t = static_cast<TmxSet*>(inst[QRI_W_TMXLIST]); t != nullptr; t = t->next)
        if (t->name != nullptr && static_cast<int32_t>(strlen(t->name)) == len &&
            qovtwvCompup(coll, t->name, name, len) == 0)
            return t;
    return nullptr;
}

/*
** Run time: the matrix of argument 1 through its link record on the slot
** ({matrix, 'd', 't'}), or the matrix a reference variable names on the
** slot (cached per reference variable; message 63 when none), or null.
*/
TmxSet* getTmxRun(DvxCall* call, TmxCtx* c) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    api->argDesc(call, 1, &d);
    if (d.symbol == nullptr) return nullptr;
    DvxLink global{};
    DvxLink* l = api->slotLink(d.symbol, call->exec);
    if (l == nullptr && api->getLink(d.symbol, &global) == QOV_OK && global.owner != nullptr) l = &global;
    if (l == nullptr) return nullptr;
    if (l->kind == 'd') return l->subkind == 't' ? static_cast<TmxSet*>(l->owner) : nullptr;
    auto* desc = reinterpret_cast<RefArrayDesc*>(l);
    auto* ref = static_cast<RefVarSpec*>(desc->owner);
    if (desc->kind[0] != 'r' || ref == nullptr) return nullptr;
    if (c->refVar == ref && c->refMatrix != nullptr) return c->refMatrix;
    auto* b = static_cast<RefVarBinding*>(ref->binding);
    const RefVarSlot* rs = b != nullptr && call->slot < b->slotCount ? b->slots[call->slot] : nullptr;
    const char* name = rs != nullptr ? rs->resolvedName : "";
    auto len = static_cast<int32_t>(strnlen(name, sizeof rs->resolvedName));
    TmxSet* t = matrixNamed(execOf(call)->instance, name, len);
    if (t == nullptr) {
        const char* dot = static_cast<const char*>(memchr(d.text, '.', static_cast<size_t>(d.textLen)));
        const char* after = dot != nullptr ? dot + 1 : d.text;
        auto afterLen = static_cast<int32_t>(d.text + d.textLen - after);
        char copy[sizeof rs->resolvedName + 1] = {};
        memcpy(copy, name, static_cast<size_t>(len));
        say(rskExecJnl(call), QOV_LVL_WARN, 63, d.textLen, d.text, afterLen, after, copy);
    }
    c->refMatrix = t;
    c->refVar = ref;
    return t;
}

/* The context of a call on its slot, or null. */
TmxCtx* ctxOf(DvxCall* call) {
    auto* block = static_cast<TmxCtx*>(apiOf(call)->getSiteData(call));
    if (block == nullptr || call->slot < 0 || call->slot >= block->slotCount) return nullptr;
    return &block[call->slot];
}

/*
** The last step of every check: one zero-filled context and model area
** per slot from the instance pool, the system-variable symbols, the
** simulation's horizons, the block appended to the executor's list.
** 0, or 1 after message 1 or 104.
*/
int32_t createContexts(DvxCall* call, int32_t type, int32_t literalMissing) {
    CmpExecutor* x = execOf(call);
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    int32_t slots = slotsOf(x);
    uint64_t bytes = sizeof(TmxCtx) * static_cast<uint64_t>(slots);
    auto* block = static_cast<TmxCtx*>(instAlloc(x->instance, bytes));
    if (block == nullptr) {
        say(jnl, QOV_LVL_ERROR, 1, static_cast<long long>(bytes));
        return 1;
    }
    uint64_t areaBytes = sizeof(TmxModelArea) * static_cast<uint64_t>(slots);
    auto* areas = static_cast<TmxModelArea*>(instAlloc(x->instance, areaBytes));
    if (areas == nullptr) {
        say(jnl, QOV_LVL_ERROR, 1, static_cast<long long>(areaBytes));
        return 1;
    }
    TmxCtx first{};
    first.type = type;
    first.literalMissing = literalMissing;
    first.simTime = x->sysVars[CMPE_SV_SIMTIME];
    first.stateNumber = x->sysVars[CMPE_SV_STATENUMBER];
    if (first.simTime == nullptr) {
        say(jnl, QOV_LVL_ERROR, 104, 14, "SimulationTime");
        return 1;
    }
    if (first.stateNumber == nullptr) {
        say(jnl, QOV_LVL_ERROR, 104, 11, "StateNumber");
        return 1;
    }
    if (SimSpec* sp = rskLoaderCall<SimSpec*>(x->instance, RSKU_GETSIMSPEC, nullptr)) {
        first.simInterval = sp->interval;
        first.simHorizons = sp->horizonCount > 0 ? sp->horizons : nullptr;
        first.horizonCount = first.simHorizons != nullptr ? sp->horizonCount : 0;
    }
    for (int32_t i = 0; i < slots; ++i) {
        block[i] = first;
        block[i].model = &areas[i];
    }
    block[0].slotCount = slots;
    cmpeInsertTmxCtx(x, block);
    api->setSiteData(call, block);
    return 0;
}

/* ------------------------------------------------ Validation and forms */

/* The execution-slot journal, or null. */
QOVJournal* slotJnl(CmpExecutor* x, DvxExec* e) { return e != nullptr ? cmpeGetExecutionJnl(x, e) : nullptr; }

/*
** Thresholds of rows x n probabilities into t: reverse cumulative sums
** capped at 1, the matrix's INVCDF (else the inverse of its CDF) applied,
** and +999999 / -999999 where the cumulative probability is within 1e-6
** of 1 or 0. 0; 2 after message 81; 3 after message 2 (no temporary).
*/
int32_t makeThresholds(DvxCall* call, TmxBinding* b, double* p, double* t, int32_t rows, int32_t n) {
    const DvxApi* api = apiOf(call);
    int64_t cells = static_cast<int64_t>(rows) * n;
    qovcmp_mcumul(p, t, rows, n);
    for (int64_t i = 0; i < cells; ++i)
        if (t[i] > 1.0) t[i] = 1.0;
    CmpFnExec fx{api, call->compiler};
    int32_t st = 0;
    if (b != nullptr && b->invcdf != nullptr) st = qovcmp_cdf(&fx, b->invcdf, call->slot, t, t, rows, n);
    else if (b != nullptr && b->cdf != nullptr) st = qovcmp_invcdf(&fx, b->cdf, call->slot, t, t, rows, n, nullptr);
    if (st != 0) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 81);
        return 2;
    }
    Scratch c(api, call->exec, cells > 0 ? cells : 1);
    if (c.p == nullptr) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 2);
        return 3;
    }
    qovcmp_mcumul(p, c.p, rows, n);
    for (int64_t i = 0; i < cells; ++i) {
        if (std::fabs(c.p[i] - 1.0) <= 1e-6) t[i] = kHigh;
        else if (std::fabs(c.p[i]) <= 1e-6) t[i] = kLow;
    }
    return 0;
}

/* -------------------------------------------------- Probabilities per slot */

/* R = exp(t A) with a work area of the slot's pool: 0, 1 after message 2, 2 after message 83. */
int32_t exponential(DvxCall* call, const double* a, double* r, int32_t n, double t) {
    const DvxApi* api = apiOf(call);
    int64_t nn = static_cast<int64_t>(n) * n;
    int64_t cells = n < 2 ? 2 * nn + 4 * n : 4 * nn;
    Scratch w(api, call->exec, cells);
    if (w.p == nullptr) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 2);
        return 1;
    }
    if (qovcmp_mexppade(a, r, w.p, n, nn, t) != 0) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 83);
        return 2;
    }
    return 0;
}

/* The generator estimated from the one-period matrix M, kept per matrix and slot; null without memory. */
const double* logarithmOf(DvxCall* call, TmxBinding* b) {
    if (b->logs == nullptr) return nullptr;
    double*& l = b->logs[call->slot];
    if (l != nullptr) return l;
    const DvxApi* api = apiOf(call);
    const TmxSet* t = b->set;
    const int32_t n = t->states;
    const int64_t nn = static_cast<int64_t>(n) * n;
    l = static_cast<double*>(slotAlloc(api, call->exec, sizeof(double) * static_cast<uint64_t>(nn > 0 ? nn : 1)));
    if (l == nullptr) return nullptr;
    const double* m = t->matrix;
    if (n <= 0 || m == nullptr) {
        l[0] = missing();
        return l;
    }
    Scratch w(api, call->exec, 3 * nn);
    if (w.p != nullptr && qovcmp_mlog(m, l, w.p, n, nullptr) == 0) {
        /* Negative rates off the diagonal are set to 0 and their mass taken from the others by weight. */
        for (int32_t i = 0; i < n; ++i) {
            double* row = l + static_cast<int64_t>(i) * n;
            double g = std::fabs(row[i]), bsum = 0;
            for (int32_t j = 0; j < n; ++j)
                if (j != i) {
                    g += row[j] > 0 ? row[j] : 0;
                    bsum += row[j] < 0 ? -row[j] : 0;
                }
            for (int32_t j = 0; j < n; ++j) {
                double v = row[j];
                if (j != i && v < 0) row[j] = 0;
                else if (g > 0) row[j] = v - std::fabs(v) * bsum / g;
            }
        }
        return l;
    }
    for (int32_t i = 0; i < n; ++i) {
        const double mii = m[static_cast<int64_t>(i) * n + i];
        const double lii = std::log(mii);
        for (int32_t j = 0; j < n; ++j) {
            int64_t k = static_cast<int64_t>(i) * n + j;
            l[k] = j == i ? lii : (mii == 1.0 ? 0.0 : lii * m[k] / (mii - 1.0));
        }
    }
    return l;
}

/* The probabilities of one horizon for one slot into out: 0, or 1 or 2 on failure. */
int32_t getProbData(DvxCall* call, TmxBinding* b, const TmxHorizon* hz, double* out, bool integerPower, double t) {
    const TmxSet* set = b->set;
    const int32_t n = set->states;
    const int64_t nn = static_cast<int64_t>(n) * n;
    if (hz->thresholds != nullptr && nn > 0 && !miss(hz->thresholds[0])) {
        if (b->cdf != nullptr) {
            CmpFnExec fx{apiOf(call), call->compiler};
            if (qovcmp_cdf(&fx, b->cdf, call->slot, hz->thresholds, out, n, n) != 0) {
                say(rskExecJnl(call), QOV_LVL_ERROR, 81);
                return 1;
            }
        } else {
            say(rskExecJnl(call), QOV_LVL_WARN, 82, static_cast<int32_t>(strlen(set->name)), set->name);
            memcpy(out, hz->thresholds, sizeof(double) * static_cast<size_t>(nn));
        }
        qovcmp_msepar(out, nullptr, n, n);
        return 0;
    }
    if (set->matrix == nullptr && set->type != TMX_INITIAL) return 1;
    if (set->type == TMX_GENERATOR) return exponential(call, set->matrix, out, n, t);
    if (set->type != TMX_INITIAL) return 1;
    if (integerPower && set->matrix != nullptr) {
        if (t == 1.0) {
            memcpy(out, set->matrix, sizeof(double) * static_cast<size_t>(nn));
            return 0;
        }
        Scratch w(apiOf(call), call->exec, 2 * nn);
        if (w.p == nullptr) return 1;
        double k = std::trunc(t);
        qovcmp_mpower(set->matrix, out, w.p, n, k > 0 ? (k < 2147483647.0 ? static_cast<int32_t>(k) : INT32_MAX) : 0);
        return 0;
    }
    const double* l = logarithmOf(call, b);
    if (l == nullptr || miss(l[0])) return 1;
    return exponential(call, l, out, n, t);
}

/* The slot's matrix of a per-slot array (n x n from the slot's pool at first use), or null. */
double* slotMatrix(DvxCall* call, double** perSlot, int64_t nn) {
    double*& m = perSlot[call->slot];
    if (m == nullptr)
        m = static_cast<double*>(
            slotAlloc(apiOf(call), call->exec, sizeof(double) * static_cast<uint64_t>(nn > 0 ? nn : 1)));
    return m;
}

/* The horizon cache of a length: the context's last one, else found by label (message 96 when none). */
TmxHorizonCache* findCache(DvxCall* call, TmxCtx* c, TmxBinding* b, double length) {
    if (c->cachedCache != nullptr && c->cachedLength == length) return c->cachedCache;
    wchar_t label[kLabelCap + 1];
    int32_t len = qovrsktmxHorizonLabel(b->set, length, label);
    for (TmxHorizonCache* h = b->caches; h != nullptr; h = h->next)
        if (labelIs(h->horizon, label, len)) {
            c->cachedLength = length;
            c->cachedCache = h;
            return h;
        }
    say(rskExecJnl(call), QOV_LVL_ERROR, 96, len, label);
    return nullptr;
}

/*
** The slot's state byte of a horizon cache and its matrix of a per-slot
** array (both zero-filled from the slot's pool at first use), or null
** after message 2.
*/
double* slotArea(DvxCall* call, TmxHorizonCache* h, double** perSlot, int64_t nn, uint8_t** state) {
    uint8_t*& s = h->state[call->slot];
    if (s == nullptr) s = static_cast<uint8_t*>(slotAlloc(apiOf(call), call->exec, 1));
    double* m = slotMatrix(call, perSlot, nn);
    if (s == nullptr || m == nullptr) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 2);
        return nullptr;
    }
    *state = s;
    return m;
}

/* The slot's probabilities of a horizon (computed and validated once; missing values after a failure). */
int32_t slotProbabilities(DvxCall* call, TmxCtx* c, TmxBinding* b, TmxHorizonCache* h, double** out) {
    const int64_t nn = static_cast<int64_t>(b->set->states) * b->set->states;
    uint8_t* state = nullptr;
    double* p = slotArea(call, h, h->probabilities, nn, &state);
    *out = p;
    if (p == nullptr) return 1;
    if ((*state & 0x80) != 0) return 0;
    const TmxHorizon* hz = h->horizon;
    int32_t st = getProbData(call, b, hz, p, c->explicitHorizon != 0 || hz->sameInterval != 0, hz->value);
    if (st == 0) st = qovrsktmx_validateProbMat(execOf(call), call->exec, p, b->set->states);
    if (st != 0) fillMissing(p, nn);
    *state = static_cast<uint8_t>(*state | 0x80);
    return st;
}

/*
** The probability (kind 1) or threshold (kind 2) matrix of a horizon
** length: the stored one, or the slot's, computed once. 0, or 1 to 3 on
** failure (the matrix may still be given, holding missing values).
*/
int32_t getTransmatData(DvxCall* call, TmxCtx* c, TmxSet* t, int32_t kind, double length, double** out) {
    *out = nullptr;
    TmxBinding* b = bindingOf(execOf(call), t);
    if (b == nullptr) return 1;
    TmxHorizonCache* h = findCache(call, c, b, length);
    if (h == nullptr) return 1;
    const TmxHorizon* hz = h->horizon;
    if (kind == 1) {
        if (hz->probabilities != nullptr) {
            *out = hz->probabilities;
            return 0;
        }
        return slotProbabilities(call, c, b, h, out);
    }
    if (hz->thresholds != nullptr) {
        *out = hz->thresholds;
        return 0;
    }
    const int32_t n = t->states;
    const int64_t nn = static_cast<int64_t>(n) * n;
    uint8_t* state = nullptr;
    double* th = slotArea(call, h, h->thresholds, nn, &state);
    if (th == nullptr) return 1;
    *out = th;
    if ((*state & 0x40) != 0) return 0;
    double* p = hz->probabilities;
    int32_t st = p != nullptr ? 0 : slotProbabilities(call, c, b, h, &p);
    if (st == 0 && p != nullptr && (st = makeThresholds(call, b, p, th, n, n)) == 0) {
        *state = static_cast<uint8_t>(*state | 0x40);
        return 0;
    }
    fillMissing(th, nn);
    *state = static_cast<uint8_t>(*state | 0x40);
    return st != 0 ? st : 1;
}

/* The stamp of a dynamic build: StateNumber truncated, 1 when missing. */
int32_t stateStamp(DvxCall* call, TmxCtx* c) {
    const double* v = apiOf(call)->numAddress(c->stateNumber, call->exec);
    if (v == nullptr || miss(*v)) return 1;
    double t = std::trunc(*v);
    return t > INT32_MIN && t < INT32_MAX ? static_cast<int32_t>(t) : 1;
}

/* The buffer of a dynamic matrix, allocated zero-filled at first use; *fresh when just made. */
double* dynBuffer(DvxCall* call, double** buf, int64_t nn, bool* fresh) {
    *fresh = *buf == nullptr;
    if (*buf == nullptr)
        *buf = static_cast<double*>(
            slotAlloc(apiOf(call), call->exec, sizeof(double) * static_cast<uint64_t>(nn > 0 ? nn : 1)));
    return *buf;
}

/*
** The matrix of a DYNAMIC matrix for the slot's state: its method array
** holds the probabilities and then the thresholds; the missing part is
** made from the given one when the state number changes. A threshold
** request whose probabilities fail validation gives no matrix. 0, or 1
** after message 2.
*/
int32_t getDynamicTransmatData(DvxCall* call, TmxCtx* c, TmxSet* t, int32_t kind, int32_t stamp, double** out) {
    *out = nullptr;
    const DvxApi* api = apiOf(call);
    TmxBinding* b = bindingOf(execOf(call), t);
    const int32_t n = t->states;
    const int64_t nn = static_cast<int64_t>(n) * n;
    int64_t count = 0;
    double* arr = b != nullptr ? api->matrixValue(b->symbol, call->exec, &count) : nullptr;
    if (arr == nullptr || nn <= 0 || count < 2 * nn) return 0;
    double* p = arr;
    double* th = arr + nn;
    const bool pGiven = !miss(p[0]), tGiven = !miss(th[0]);
    QOVJournal* jnl = rskExecJnl(call);
    bool fresh = false;
    if (kind == 1) {
        if (!pGiven && !tGiven) {
            *out = c->dynProb;
            return 0;
        }
        double* buf = dynBuffer(call, &c->dynProb, nn, &fresh);
        if (buf == nullptr) {
            say(jnl, QOV_LVL_ERROR, 2);
            return 1;
        }
        if (fresh || stamp != c->dynStamp) {
            c->dynStamp = stamp;
            c->dynFailed = 0;
            if (pGiven) {
                memcpy(buf, p, sizeof(double) * static_cast<size_t>(nn));
            } else {
                if (b->cdf != nullptr) {
                    CmpFnExec fx{api, call->compiler};
                    if (qovcmp_cdf(&fx, b->cdf, call->slot, th, buf, n, n) != 0) {
                        say(jnl, QOV_LVL_ERROR, 81);
                        c->dynFailed = 1;
                    }
                } else {
                    say(jnl, QOV_LVL_WARN, 82, static_cast<int32_t>(strlen(t->name)), t->name);
                    memcpy(buf, th, sizeof(double) * static_cast<size_t>(nn));
                }
                qovcmp_msepar(buf, nullptr, n, n);
            }
        }
        *out = c->dynFailed != 0 ? nullptr : buf;
        return 0;
    }
    if (tGiven) {
        *out = th;
        return 0;
    }
    if (!pGiven) return 0;
    double* pb = dynBuffer(call, &c->dynProb, nn, &fresh);
    bool freshT = false;
    double* tb = pb != nullptr ? dynBuffer(call, &c->dynThresh, nn, &freshT) : nullptr;
    if (pb == nullptr || tb == nullptr) {
        say(jnl, QOV_LVL_ERROR, 2);
        return 1;
    }
    if (fresh || freshT || stamp != c->dynThreshStamp) {
        c->dynThreshStamp = stamp;
        c->dynStamp = stamp;
        memcpy(pb, p, sizeof(double) * static_cast<size_t>(nn));
        c->dynThreshFailed = qovrsktmx_validateProbMat(execOf(call), call->exec, pb, n) != 0 ||
                             makeThresholds(call, b, pb, tb, n, n) != 0;
        if (c->dynThreshFailed == 0) qovrsktmx_validateThreshMat(execOf(call), call->exec, tb, n);
    }
    *out = c->dynThreshFailed != 0 ? nullptr : tb;
    return 0;
}

/* ---------------------------------------------------------- Call helpers */

/* A type text: PROB (4 or more characters), THRESH or NON_NO (6 or more), case-blind; 0 otherwise. */
int32_t parseType(const DvxText* t) {
    if (t == nullptr) return 0;
    int32_t n = rskStripLen(t->text, t->length);
    auto starts = [&](const char* p, int32_t k) {
        if (n < k) return false;
        for (int32_t i = 0; i < k; ++i)
            if (toupper(static_cast<unsigned char>(t->text[i])) != p[i]) return false;
        return true;
    };
    if (starts("PROB", 4)) return TMX_ASK_PROB;
    if (starts("THRESH", 6)) return TMX_ASK_THRESH;
    if (starts("NON_NO", 6)) return TMX_ASK_NONNORM;
    return 0;
}

/*
** 0 when n bytes are equal ignoring case: ASCII texts by the ASCII rule,
** any other through the loader's collation.
*/
int32_t compareCaseBlind(CmpExecutor* x, const char* a, const char* b, int32_t n) {
    bool ascii = true;
    for (int32_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(a[i] | b[i]) < 0x80;
    if (!ascii) return qovtwvCompup(rskCollation(x->instance), a, b, n);
    for (int32_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return 1;
    return 0;
}

/* The 0-based state of a name (stripped, case-blind), or -1. */
int32_t stateNamed(CmpExecutor* x, const TmxSet* t, const char* text, int32_t len) {
    for (int32_t i = 0; i < t->states && t->stateNames != nullptr; ++i) {
        const char* s = t->stateNames[i];
        int32_t sl = rskStripLen(s, static_cast<int64_t>(strnlen(s, kStateCap)));
        if (sl == len && compareCaseBlind(x, s, text, len) == 0) return i;
    }
    return -1;
}

/*
** Argument k as a state of t: a name, or a 1-based number (value minus 1
** truncated toward zero); states 0 to last (n - 1, or n for a balance
** table's extra row) are valid.
*/
Key stateKey(DvxCall* call, int32_t k, const TmxSet* t, int32_t last) {
    const DvxApi* api = apiOf(call);
    Key key{};
    if (api->argMissingLiteral(call, k) != 0) {
        key.all = true;
        return key;
    }
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    if (d.type == 'c') {
        const DvxText* tx = api->argText(call, k);
        int32_t len = tx != nullptr ? rskStripLen(tx->text, tx->length) : 0;
        key.index = len > kStateCap ? -1 : stateNamed(execOf(call), t, tx != nullptr ? tx->text : "", len);
        key.bad = key.index < 0;
        key.passed = key.index + 1;
        return key;
    }
    const double* pv = api->argNum(call, k);
    double v = pv != nullptr ? *pv : missing();
    if (miss(v)) {
        key.missing = true;
        return key;
    }
    double i = std::trunc(v - 1.0);
    if (i < 0 || i > last) {
        key.bad = true;
        key.index = -1;
        key.passed = i < -1e9 ? -1000000000 : i > 1e9 ? 1000000000 : static_cast<int32_t>(i) + 1;
        return key;
    }
    key.index = static_cast<int32_t>(i);
    key.passed = key.index + 1;
    return key;
}

/* The slot's result buffer of at least n doubles (grown from the slot's pool), or null. */
double* ctxBuffer(DvxCall* call, TmxCtx* c, int64_t n) {
    if (c->buffer != nullptr && c->bufferCapacity >= n) return c->buffer;
    if (n > INT32_MAX) return nullptr;
    slotFree(apiOf(call), call->exec, c->buffer);
    c->buffer = static_cast<double*>(slotAlloc(apiOf(call), call->exec, sizeof(double) * static_cast<uint64_t>(n)));
    c->bufferCapacity = c->buffer != nullptr ? static_cast<int32_t>(n) : 0;
    return c->buffer;
}

/*
** Notes what changed since the context's last call: another matrix (the
** cached horizon is dropped), an instrument or counterparty type that is
** set and differs, or no model method matrix yet. A null type clears the
** remembered one.
*/
bool noteChange(DvxCall* call, TmxCtx* c, TmxSet* t) {
    CmpExecutor* x = execOf(call);
    bool change = false;
    if (t != c->lastMatrix) {
        c->lastMatrix = t;
        c->cachedLength = 0;
        c->cachedCache = nullptr;
        change = true;
    }
    void* it = cmpeGetInstType(x, call->slot);
    void* ct = cmpeGetCptyType(x, call->slot);
    if (it != nullptr && it != c->instType) change = true;
    if (ct != nullptr && ct != c->cptyType) change = true;
    c->instType = it;
    c->cptyType = ct;
    return change || c->modelMethods == nullptr;
}

/*
** The type code of a call: the literal's (a literal NON_NORMALIZED fails
** silently on a matrix that is not MODEL, known only now through a
** reference), else argument 4 read now (messages 73, 74). 0 on failure.
*/
int32_t callType(DvxCall* call, TmxCtx* c, const TmxSet* t, const wchar_t* function) {
    if (c->type != 0) return c->type == TMX_ASK_NONNORM && t->type != TMX_MODEL ? 0 : c->type;
    int32_t type = parseType(apiOf(call)->argText(call, 4));
    if (type == 0) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 73, function);
        return 0;
    }
    if (type == TMX_ASK_NONNORM && t->type != TMX_MODEL) {
        say(rskExecJnl(call), QOV_LVL_ERROR, 74, function);
        return 0;
    }
    return type;
}

/* ------------------------------------------------------------- Model rows */

/* Writes a model variable on the slot, through the compiler's write-back for host flag 0x01. */
void setModelValue(CmpExecutor* x, DvxExec* e, DvxSymbol* s, double* p, double v) {
    if (s == nullptr || p == nullptr) return;
    *p = v;
    const DvxApi* api = cmpeApi(x);
    const uint8_t* flags = api->symbolFlags(s);
    if (flags != nullptr && (*flags & 0x01) != 0) api->writeBack(s, e, p);
}

/* Rebuilds the model method matrix of the context: the assignment of every transition, or null. 0, or 1. */
int32_t rebuildModelMatrix(DvxCall* call, TmxCtx* c, const TmxSet* t) {
    const DvxApi* api = apiOf(call);
    CmpExecutor* x = execOf(call);
    const int64_t nn = static_cast<int64_t>(t->states) * t->states;
    if (nn > c->modelCapacity) {
        slotFree(api, call->exec, c->modelMethods);
        c->modelMethods = static_cast<ModelAssignment**>(
            slotAlloc(api, call->exec, sizeof(ModelAssignment*) * static_cast<uint64_t>(nn)));
        c->modelCapacity = c->modelMethods != nullptr ? static_cast<int32_t>(nn) : 0;
        if (c->modelMethods == nullptr) return 1;
    }
    auto* it = static_cast<InstType*>(c->instType);
    auto* ct = it == nullptr ? static_cast<CptyType*>(c->cptyType) : nullptr;
    for (int32_t i = 0; i < t->states; ++i)
        for (int32_t j = 0; j < t->states; ++j)
            c->modelMethods[static_cast<int64_t>(i) * t->states + j] = rskLoaderCall<ModelAssignment*>(
                x->instance, RSKU_GETMODELBYTRANS, nullptr, x, call->slot, it, ct,
                static_cast<const char*>(t->stateNames[i]), static_cast<const char*>(t->stateNames[j]),
                static_cast<const char*>(t->name));
    return 0;
}

/*
** The model area's vectors for count elements and its work vectors for n:
** grown (zero-filled) when smaller, else cleared. 0x803FC002 when an
** allocation fails, leaving capacity 0 and null vectors.
*/
QovStatus allocateModelVectors(const DvxApi* api, DvxExec* e, TmxModelArea* a, int32_t count, int32_t n) {
    if (a->capacity < count) {
        for (void* p : {static_cast<void*>(a->flags), static_cast<void*>(a->results),
                        static_cast<void*>(a->probabilities), static_cast<void*>(a->thresholds)})
            slotFree(api, e, p);
        auto bytes = static_cast<uint64_t>(count);
        a->flags = static_cast<uint8_t*>(slotAlloc(api, e, 2 * bytes));
        a->results = static_cast<double*>(slotAlloc(api, e, sizeof(double) * bytes));
        a->probabilities = static_cast<double*>(slotAlloc(api, e, sizeof(double) * bytes));
        a->thresholds = static_cast<double*>(slotAlloc(api, e, sizeof(double) * bytes));
        if (a->flags == nullptr || a->results == nullptr || a->probabilities == nullptr || a->thresholds == nullptr) {
            for (void* p : {static_cast<void*>(a->flags), static_cast<void*>(a->results),
                            static_cast<void*>(a->probabilities), static_cast<void*>(a->thresholds)})
                slotFree(api, e, p);
            a->flags = nullptr;
            a->results = a->probabilities = a->thresholds = nullptr;
            a->capacity = 0;
            return QOV_S_NOMEM;
        }
        a->capacity = count;
    } else if (a->capacity > 0) {
        auto cap = static_cast<size_t>(a->capacity);
        memset(a->flags, 0, 2 * cap);
        memset(a->results, 0, sizeof(double) * cap);
        memset(a->probabilities, 0, sizeof(double) * cap);
        memset(a->thresholds, 0, sizeof(double) * cap);
    }
    if (a->workCapacity < n) {
        slotFree(api, e, a->work);
        slotFree(api, e, a->index);
        a->work = static_cast<double*>(slotAlloc(api, e, sizeof(double) * static_cast<uint64_t>(n)));
        a->index = static_cast<int32_t*>(slotAlloc(api, e, sizeof(int32_t) * static_cast<uint64_t>(n)));
        if (a->work == nullptr || a->index == nullptr) {
            slotFree(api, e, a->work);
            slotFree(api, e, a->index);
            a->work = nullptr;
            a->index = nullptr;
            a->workCapacity = 0;
            return QOV_S_NOMEM;
        }
        a->workCapacity = n;
    } else if (a->workCapacity > 0) {
        memset(a->work, 0, sizeof(double) * static_cast<size_t>(a->workCapacity));
        memset(a->index, 0, sizeof(int32_t) * static_cast<size_t>(a->workCapacity));
    }
    return QOV_OK;
}

bool compiled(const MethodSpec* m) { return m != nullptr && m->compiled != nullptr; }

/*
** One transition (from, to) of a MODEL matrix into element pos: the
** assignment's override prepared, its model method run nested on the
** slot, _model_.result kept and _model_.is_prob == 1 flagged. 0, or 1
** when a model symbol's value cannot be had.
*/
int32_t runStateTransModel(DvxCall* call, TmxCtx* c, const TmxSet* t, int32_t to, int32_t from, int32_t pos) {
    CmpExecutor* x = execOf(call);
    const DvxApi* api = apiOf(call);
    TmxModelArea* a = c->model;
    DvxSymbol* const* syms = x->modelSyms;
    if (syms[0] == nullptr) return 1;
    double** addr[3] = {&a->result, &a->isProb, &a->override};
    for (int32_t i = 0; i < 3; ++i)
        if (syms[i] != nullptr && *addr[i] == nullptr && (*addr[i] = api->numAddress(syms[i], call->exec)) == nullptr) {
            a->error = 1;
            return 1;
        }
    setModelValue(x, call->exec, syms[1], a->isProb, missing());
    setModelValue(x, call->exec, syms[0], a->result, missing());
    ModelAssignment* m = c->modelMethods[static_cast<int64_t>(from) * t->states + to];
    if (m == nullptr) return 0;
    if (syms[2] != nullptr) {
        if (compiled(m->overrideMethodPtr))
            cmpeRunModelMethod(x, call->exec, m->overrideMethodPtr, DVX_BLOCK_MAIN, nullptr, 1);
        else setModelValue(x, call->exec, syms[2], a->override, m->overrideValue);
    }
    if (!compiled(m->modelMethodPtr)) {
        say(rskExecJnl(call), QOV_LVL_WARN, 675, static_cast<int32_t>(strnlen(m->modelMethod, 32)), m->modelMethod,
            static_cast<int32_t>(strnlen(m->role, 32)), m->role);
        return 0;
    }
    cmpeRunModelMethod(x, call->exec, m->modelMethodPtr, DVX_BLOCK_MAIN, nullptr, 1);
    a->results[pos] = *a->result;
    if (a->isProb != nullptr && *a->isProb == 1.0) a->flags[2 * static_cast<int64_t>(pos)] = 1;
    return 0;
}

/*
** The probabilities of row r of the built results: fixed elements keep
** their values (scaled to 0.999 together when they exceed it), the rest
** of the mass is shared among the free elements by their results. 0; 1 a
** missing result, 2 a negative one (counted messages 76 to 79).
*/
int32_t normalizeRowToProbabilities(DvxCall* call, TmxCtx* c, const TmxSet* t, int32_t r, bool allRows) {
    TmxModelArea* a = c->model;
    const int32_t n = t->states;
    const int64_t base = allRows ? static_cast<int64_t>(r) * n : 0;
    double* res = a->results + base;
    double* w = a->work;
    const uint8_t* flags = a->flags + 2 * base;
    double s = 0;
    int32_t fixed = 0;
    bool freePositive = false;
    for (int32_t j = 0; j < n; ++j) {
        if (miss(res[j]) || res[j] < kProbLow) {
            const bool inst = c->instType != nullptr;
            const char* type = inst                     ? static_cast<InstType*>(c->instType)->name
                               : c->cptyType != nullptr ? static_cast<CptyType*>(c->cptyType)->name
                                                        : "";
            int32_t message = miss(res[j]) ? (inst ? 76 : 77) : (inst ? 78 : 79);
            counted(call, c, message, t->name, type, t->stateNames[r], t->stateNames[j]);
            return miss(res[j]) ? 1 : 2;
        }
        if (res[j] < 0) res[j] = 0;
        if (flags[2 * j] != 0) {
            a->index[fixed++] = j;
            s += res[j];
        } else if (res[j] > kFreeMin) {
            freePositive = true;
        }
    }
    for (int32_t j = 0; j < n; ++j) w[j] = res[j];
    if (freePositive ? s > 0.999 : std::fabs(s - 1) > kSumTol) {
        if (!freePositive && fixed == 0) {
            for (int32_t j = 0; j < n; ++j) w[j] = 0;
        } else {
            const double scale = freePositive ? 0.999 / s : 1.0 / s;
            for (int32_t f = 0; f < fixed; ++f) w[a->index[f]] = res[a->index[f]] * scale;
        }
    }
    double g = 1, total = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (miss(w[j])) continue;
        if (flags[2 * j] != 0) g -= w[j];
        else total += w[j];
    }
    double* p = a->probabilities + base;
    for (int32_t j = 0; j < n; ++j)
        p[j] = miss(w[j]) ? 0 : flags[2 * j] != 0 ? w[j] : std::fabs(total) < kTiny ? 0 : g * (w[j] / total);
    return 0;
}

}  // namespace tmxfnc

extern "C" {

QovStatus qovrsktmx_insertTmxHorizons(void** inst, CmpExecutor* x, const int32_t* simInterval, const void*,
                                      const int32_t* horizons, int32_t count) {
    auto list = reinterpret_cast<int32_t (*)(void**, void**)>(inst[QRI_GETTMXLIST]);
    void* first = nullptr;
    if (list == nullptr || list(inst, &first) != 0) return QOV_S_BADARG;
    auto* bindings = static_cast<TmxBinding*>(x->tmxEntries);
    if (bindings == nullptr || first == nullptr) return 0;
    QOVJournal* jnl = cmpeApi(x)->compileJournal(x->compiler);
    const auto slots = static_cast<uint64_t>(slotsOf(x));
    auto nomem = [&](uint64_t bytes) {
        say(jnl, QOV_LVL_ERROR, 1, static_cast<long long>(bytes));
        return QOV_S_NOMEM;
    };
    for (auto* t = static_cast<TmxSet*>(first); t != nullptr; t = t->next) {
        TmxBinding* b = bindingOf(x, t);
        if (b == nullptr) continue;
        const bool same = sameInterval(simInterval, t->interval);
        if (!same && (t->type == TMX_DYNAMIC || t->type == TMX_INITIAL) && b->logs == nullptr &&
            (b->logs = static_cast<double**>(instAlloc(inst, sizeof(double*) * slots))) == nullptr)
            return QOV_S_NOMEM;
        for (int32_t i = 0; (t->type == TMX_INITIAL || t->type == TMX_GENERATOR) && horizons != nullptr && i < count;
             ++i) {
            double h = (t->cumulative != 0 || i == 0) ? horizons[i] : horizons[i] - horizons[i - 1];
            if (!same && simInterval != nullptr) h *= qovrskaGetExactIntervalConversion(simInterval[1], t->interval[1]);
            wchar_t label[kLabelCap + 1];
            int32_t len = qovrsktmxHorizonLabel(t, h, label);
            TmxHorizon** end = &t->horizons;
            bool found = false;
            for (; *end != nullptr && !found; end = &(*end)->next) found = labelIs(*end, label, len);
            if (found) continue;
            auto* hz = static_cast<TmxHorizon*>(instAlloc(inst, sizeof(TmxHorizon)));
            if (hz == nullptr) return nomem(sizeof(TmxHorizon));
            for (int32_t k = 0; k < len; ++k) hz->name[k] = static_cast<char32_t>(label[k]);
            hz->value = h;
            hz->sameInterval = same ? 1 : 0;
            *end = hz;
        }
        for (TmxHorizon* hz = t->horizons; hz != nullptr; hz = hz->next) {
            bool cached = false;
            for (TmxHorizonCache* h = b->caches; h != nullptr && !cached; h = h->next) cached = h->horizon == hz;
            if (cached) continue;
            auto* h = static_cast<TmxHorizonCache*>(instAlloc(inst, sizeof(TmxHorizonCache)));
            if (h == nullptr) return nomem(sizeof(TmxHorizonCache));
            h->probabilities = static_cast<double**>(instAlloc(inst, sizeof(double*) * slots));
            h->thresholds = static_cast<double**>(instAlloc(inst, sizeof(double*) * slots));
            h->state = static_cast<uint8_t**>(instAlloc(inst, sizeof(uint8_t*) * slots));
            if (h->probabilities == nullptr || h->thresholds == nullptr || h->state == nullptr)
                return nomem(sizeof(double*) * slots);
            h->horizon = hz;
            if (b->lastCache != nullptr) b->lastCache->next = h;
            else b->caches = h;
            b->lastCache = h;
        }
    }
    return 0;
}

int32_t qovrsktmx_validateProbMat(CmpExecutor* x, DvxExec* e, double* m, int32_t n) {
    QOVJournal* jnl = slotJnl(x, e);
    for (int32_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            double& v = m[static_cast<int64_t>(i) * n + j];
            if (miss(v) || v < kProbLow || v > kProbHigh) {
                say(jnl, QOV_LVL_ERROR, 83);
                return miss(v) ? 1 : 2;
            }
            if (v < 0) v = 0;
            else if (v > 1) v = 1;
            sum += v;
        }
        if (std::fabs(sum - 1.0) > 0.001) {
            say(jnl, QOV_LVL_ERROR, 84);
            return 3;
        }
    }
    return 0;
}

int32_t qovrsktmx_validateThreshMat(CmpExecutor* x, DvxExec* e, const double* m, int32_t n) {
    QOVJournal* jnl = slotJnl(x, e);
    for (int32_t i = 0; i < n; ++i) {
        const double* row = m + static_cast<int64_t>(i) * n;
        for (int32_t j = 0; j < n; ++j)
            if (miss(row[j])) {
                say(jnl, QOV_LVL_ERROR, 85);
                return 1;
            }
        for (int32_t j = 0; j + 1 < n; ++j)
            if (row[j + 1] > row[j]) {
                say(jnl, QOV_LVL_ERROR, 86);
                return 2;
            }
    }
    return 0;
}

void rsktmxClearRefCaches(CmpExecutor* x, int32_t slot) {
    for (auto* b = static_cast<TmxCtx*>(x->tmxFirst); b != nullptr; b = b->next)
        if (slot >= 0 && slot < b->slotCount) {
            b[slot].refMatrix = nullptr;
            b[slot].refVar = nullptr;
        }
}

}  // extern "C"
