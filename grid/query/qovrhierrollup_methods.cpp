/*
** The levels computed by roll-up methods of a query under a hierarchy
** (module qovrhierrollup): the level codes and the roll-up program, and
** each parent computed from its children by its methods on the pricing
** threads, each thread to its own states or the parents dealt over the
** threads. The level passes call it.
*/
#include "grid/query/qovrhierrollup_internal.h"

#include <cstring>

#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrskccvars.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"

using namespace qovrhierrollup_internal;

/* ======================================================== Levels computed by roll-up methods */

namespace {

typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef void (*SimTimeVarsFn)(void**, SimTimeRecord*, double);
typedef void (*SetSlotIntFn)(CmpExecutor*, int32_t, int32_t);
typedef RuntimeCtx* (*CtxFn)(CmpExecutor*, int32_t);
typedef int32_t (*FlagFn)(CmpExecutor*);
typedef int32_t (*StartRankFn)(CmpExecutor*, const RollupThreads*, int32_t, int32_t);
typedef int32_t (*FinishRankFn)(CmpExecutor*);

/* Method-runtime operations the roll-up calls. */
constexpr int32_t kRtSetReplication = 57;
constexpr int32_t kRtSetHorizon = 59;
constexpr int32_t kRtSetLogicalCube = 61;
constexpr int32_t kRtSetPhysicalCube = 63;
constexpr int32_t kRtRankedCalled = 100;
constexpr int32_t kRtBaseCalled = 101;
constexpr int32_t kRtStartRank = 102;
constexpr int32_t kRtFinishRank = 103;
constexpr int32_t kRtRuntimeCtx = 123;

/*
** One level computed from its children (the task record of kind 23): the
** children's and the parents' sums of every thread, each parent's
** children, and per execution slot its node context and scratch rows.
*/
struct LevelRun {
    const Passes* p;
    const int32_t* codes;       /* A x W */
    MethodSpec* const* handles; /* A x W */
    const RollupProgram* program;
    ThreadQuerySamples* const* from; /* per thread: the children's sums */
    ThreadQuerySamples* const* to;   /* per thread: the parents' */
    const int32_t* firstChild;       /* per parent, parents + 1 entries */
    const int32_t* children;         /* the children's numbers, parent after parent */
    const uint8_t* keys;             /* per parent: its key bytes */
    const uint8_t* inputClass;       /* per child: its value of the children's class variable */
    int32_t keyBytes;
    int32_t inputWidth;
    int32_t parents;
    int32_t maxChildren;
    int32_t W;
    int32_t variable;          /* -1 every value */
    int32_t node;              /* -1 every parent */
    int32_t baseThread;        /* the thread whose sums carry the base case, -1 none */
    const int32_t* firstState; /* per thread: its first state among the node's */
    RollupNodeCtx* slotCtx;    /* per slot */
    double* scratch;           /* per slot: maxChildren input rows of W, then the node row */
    int32_t mode;              /* HIER_MODE_OWN or HIER_MODE_SPREAD */
    int32_t threads;
};

double* slotScratch(const LevelRun& r, int32_t slot) {
    return r.scratch + static_cast<int64_t>(slot) * (static_cast<int64_t>(r.maxChildren) + 1) * r.W;
}

/* The base-case block of active cube a in a node vector of s. */
int64_t baseAt(const QueryCubes* q, const ThreadQuerySamples* s, int32_t a) {
    const int32_t blocks = q->activeCubes > 1 ? q->activeCubes : 1;
    return s->baseOffset + static_cast<int64_t>(blocks > 1 ? a : 0) * (q->V + q->X);
}

/*
** One cell of parent k by its method: the children's rows at offset of
** their vectors in s (w values of W, the rest missing) are the inputs,
** the parent's row there is the node's; the method's value of the
** current variable goes to target.
*/
void runCell(const LevelRun& r, CmpExecutor* x, DvxExec* e, int32_t slot, MethodSpec* m, RollupNodeCtx* ctx, int32_t k,
             const ThreadQuerySamples* s, int64_t offset, const double* parentRow, double* target, int32_t w) {
    double* inputs = slotScratch(r, slot);
    double* row = inputs + static_cast<int64_t>(r.maxChildren) * r.W;
    const int32_t c0 = r.firstChild[k], n = r.firstChild[k + 1] - c0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t child = r.children[c0 + i];
        const double* from = child >= 0 && child < s->nodes ? s->vectors[child] + offset : nullptr;
        for (int32_t g = 0; g < r.W; ++g)
            inputs[static_cast<int64_t>(i) * r.W + g] = g < w && from != nullptr ? from[g] : missingValue();
    }
    for (int32_t g = 0; g < r.W; ++g) row[g] = g < w ? parentRow[g] : missingValue();
    ctx->inputRows = inputs;
    ctx->inputCount = n;
    ctx->nodeValues = row;
    reinterpret_cast<RunMethodFn>(r.program->runtime[QRI_RUNMETHOD])(x, e, m, DVX_BLOCK_MAIN, nullptr, 0);
    *target = row[ctx->outVar];
}

/*
** Kind 23 on one thread: every parent of the range by the methods of its
** codes; spread (mode 2) only the parents dealt to this thread, over
** every thread's states, the methods running on this thread's slot.
*/
QovStatus HierRollupOnThreads(ThreadCtx* tc) {
    const LevelRun* rp = tc != nullptr && tc->task != nullptr ? static_cast<const LevelRun*>(tc->task->data) : nullptr;
    if (rp == nullptr) return QOV_OK;
    const LevelRun& r = *rp;
    const Passes& p = *r.p;
    const QueryCubes* q = p.q;
    const int32_t t = tc->threadIndex, slot = t;
    if (slot >= r.program->slots) return QOV_OK;
    void** rt = r.program->runtime;
    CmpExecutor* x = r.program->executor;
    DvxExec* e = r.program->api->slotHandle(x->compiler, slot);
    RuntimeCtx* rc = reinterpret_cast<CtxFn>(rt[kRtRuntimeCtx])(x, slot);
    if (e == nullptr || rc == nullptr) return QOV_OK;
    const auto setRep = reinterpret_cast<SetSlotIntFn>(rt[kRtSetReplication]);
    const auto setHorizon = reinterpret_cast<SetSlotIntFn>(rt[kRtSetHorizon]);
    const auto setLogical = reinterpret_cast<SetSlotIntFn>(rt[kRtSetLogicalCube]);
    const auto setPhysical = reinterpret_cast<SetSlotIntFn>(rt[kRtSetPhysicalCube]);
    RollupNodeCtx* ctx = &r.slotCtx[slot];
    rc->forcedHier = ctx;
    /* the slot's simulation-time variables of the cell a method computes (the loader's operation, when it has one) */
    void** loader = p.ns->methodInstance;
    const auto simTime = loader != nullptr ? reinterpret_cast<SimTimeVarsFn>(loader[RSKU_SETSIMTIMEVARSPVLV]) : nullptr;
    const double* horizonValues = p.ns->horizonValues;
    const auto timeVars = [&](int32_t baseCase, int32_t h, int32_t horizons, int32_t replication) {
        if (simTime == nullptr) return;
        SimTimeRecord st{};
        st.executor = x;
        st.slot = slot;
        st.baseCase = baseCase;
        st.time = baseCase != 0 ? -2.0 : static_cast<double>(h);
        st.horizon = baseCase != 0 ? 0
                     : horizonValues != nullptr && h >= 1 && h <= p.ns->horizons
                         ? static_cast<int32_t>(horizonValues[h - 1])
                         : 0;
        st.horizonCount = horizons;
        st.replication = replication;
        st.stateIndex = -1;
        simTime(loader, &st, missingValue());
    };
    const int32_t V = q->V, W = r.W;
    const ThreadQuerySamples* b = r.baseThread >= 0 ? r.to[r.baseThread] : nullptr;
    const int32_t k0 = r.node >= 0 ? r.node : 0, k1 = r.node >= 0 ? r.node + 1 : r.parents;
    const int32_t g0 = r.variable >= 0 ? r.variable : 0, g1 = r.variable >= 0 ? r.variable + 1 : W;
    const bool spread = r.mode == HIER_MODE_SPREAD && r.threads > 0;
    const int32_t u0 = spread ? 0 : t, u1 = spread ? r.threads : t + 1;
    for (int32_t u = u0; u < u1; ++u) {
        const ThreadQuerySamples* s = r.from[u];
        ThreadQuerySamples* d = r.to[u];
        if (s == nullptr || d == nullptr || s->vectors == nullptr || d->vectors == nullptr) continue;
        const int64_t S = s->states;
        for (int32_t k = k0; k < k1 && k < d->nodes; ++k) {
            if (r.firstChild[k + 1] == r.firstChild[k] || (spread && k % r.threads != t)) continue;
            ctx->node = k;
            ctx->nodeKey = r.keys + static_cast<int64_t>(k) * r.keyBytes;
            ctx->inputClassValues =
                r.inputClass != nullptr ? r.inputClass + static_cast<int64_t>(r.firstChild[k]) * r.inputWidth : nullptr;
            for (int32_t g = g0; g < g1; ++g) {
                ctx->outVar = g;
                for (int32_t j = 0; j < q->cubeCount; ++j) {
                    const CubeQueryCtx& cube = q->cubes[j];
                    const int32_t a = cube.activePos;
                    if (QueryCubeLeadsCell(q, j) == 0 || a < 0 || a >= p.A || r.codes[a * W + g] != HIER_METHOD)
                        continue;
                    MethodSpec* m = r.handles[a * W + g];
                    if (m == nullptr) {
                        if (q->journal != nullptr)
                            qovlStatusToJnl(q->journal, QOV_LVL_ERROR, ostrelMsg(6), 21, L"rollupOneSubportState");
                        continue;
                    }
                    setPhysical(x, slot, j);
                    setLogical(x, slot, a);
                    const double* parentBase = b != nullptr && k < b->nodes ? b->vectors[k] + baseAt(q, b, a) : nullptr;
                    ctx->baseValues = parentBase;
                    const int32_t first = QueryCubeFirstSlice(q, a), E = cube.resultSets > 1 ? cube.resultSets : 1;
                    if (s->baseCase != 0) {
                        const int64_t at = baseAt(q, s, a);
                        timeVars(1, 0, E, -2);
                        setHorizon(x, slot, 0);
                        setRep(x, slot, -2);
                        runCell(r, x, e, slot, m, ctx, k, s, at, d->vectors[k] + at, d->vectors[k] + at + g, W);
                    }
                    if (g >= V) continue;
                    for (int32_t h = 0; h < E; ++h)
                        for (int64_t i = 0; i < S; ++i) {
                            const int64_t at = ((first + h) * S + i) * V;
                            const int32_t replication = r.firstState[u] + static_cast<int32_t>(i) + 1;
                            timeVars(0, h + 1, E, replication);
                            setHorizon(x, slot, h + 1);
                            setRep(x, slot, replication);
                            runCell(r, x, e, slot, m, ctx, k, s, at, d->vectors[k] + at, d->vectors[k] + at + g, V);
                        }
                }
            }
        }
    }
    rc->forcedHier = nullptr;
    return QOV_OK;
}

/* Trailing blanks and zeros of a 32-byte name left out. */
int32_t nameLen(const char* name, int32_t n) {
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}

/* The value names of the query, W of them: the Captain's output variables, then its mark-to-market-only ones. */
char (*valueNames(const Passes& p))[33] {
    const NodeState* ns = p.ns;
    auto* names = static_cast<char(*)[33]>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.W) * 33, QOV_ALLOC_ZERO));
    if (names == nullptr) return nullptr;
    int32_t side = 0, mtm = 0;
    for (int32_t i = 0; ns->outVars != nullptr && i < ns->outVarCount; ++i) {
        const NameInfo& v = ns->outVars[i];
        const int32_t at = HierValuePlace(v, p.q->V, p.W - p.q->V, &side, &mtm);
        if (at >= 0) memcpy(names[at], v.name, static_cast<size_t>(nameLen(v.name, 32)));
    }
    return names;
}

}  // namespace

namespace qovrhierrollup_internal {

/*
** The query's shape for the roll-up program (cubes, states, names) and
** the program built for it; 0, or the build's status.
*/
QovStatus buildProgram(const Passes& p) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount;
    int32_t states = 0;
    for (int32_t t = 0; q->samples != nullptr && t < T; ++t)
        states += q->samples[t] != nullptr ? q->samples[t]->states : 0;
    if (q->samples == nullptr) states = q->totalStates;
    auto* cubes = static_cast<RollupCube*>(
        p.pool->alloc(p.pool, static_cast<uint64_t>(p.A) * sizeof(RollupCube), QOV_ALLOC_ZERO));
    char(*names)[33] = valueNames(p);
    QovStatus st = cubes == nullptr || names == nullptr ? kNoMem : QOV_OK;
    for (int32_t j = 0; st == QOV_OK && j < q->cubeCount; ++j) {
        const int32_t a = q->cubes[j].activePos;
        if (a < 0 || a >= p.A) continue;
        cubes[a] =
            RollupCube{q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1, QueryCubeFirstSlice(q, a), states};
    }
    if (st == QOV_OK) st = fhGenerateRollupProgram(p.ns, T, cubes, p.A, names, q->V);
    p.pool->free(p.pool, cubes);
    p.pool->free(p.pool, names);
    return st;
}

/* The codes of level L: through the bound methods once the roll-up program is built, else from the tables. */
QovStatus levelCodes(const Passes& p, int32_t L, int32_t* codes) {
    const HierRollup* h = p.ns->hierarchy;
    if (h == nullptr || h->program == nullptr || h->program->state != 1 || sumsEverything(p)) {
        codesOf(p, L, codes);
        return QOV_OK;
    }
    if (QovStatus st = fhSetupMethodsForQuery(p.ns, L, p.A, p.q->V, p.W - p.q->V); st != QOV_OK) return st;
    memcpy(codes, h->kinds, static_cast<size_t>(p.A) * p.W * 4);
    return QOV_OK;
}

/* Does any level of the tables name a roll-up method for one of the query's values? codes: A x W scratch. */
bool tablesNameMethods(const Passes& p, int32_t* codes) {
    for (int32_t L = -1; L < p.h->levelCount; ++L) {
        codesOf(p, L, codes);
        if (anyMethod(p, codes)) return true;
    }
    return false;
}

/*
** The parents of the new tree nt computed by the methods of their codes
** from their children in old (parentOf: each child's parent), on the
** pricing threads: one task, or one task per value and parent when a
** method reads ranked or base-case values (the ranked values of the
** parent prepared before its task and released after it). 0x803FC009
** with a journal line when a task fails; 0x803FC002 without memory.
*/
QovStatus computeByMethods(const Passes& p, int32_t x, const ClTree* old, const ClTree* nt, const int32_t* parentOf,
                           ThreadQuerySamples* const* from, ThreadQuerySamples* const* fresh, const int32_t* codes) {
    const QueryCubes* q = p.q;
    QovrskPrivate* c = q->compute;
    const HierRollup* h = p.ns->hierarchy;
    const RollupProgram* prog = h->program;
    QOVPool* pool = p.pool;
    const int32_t T = c->threadCount, P = nt->count;
    LevelRun r{};
    r.p = &p;
    r.codes = codes;
    r.handles = h->handles;
    r.program = prog;
    r.from = from;
    r.to = fresh;
    r.parents = P;
    r.W = p.W;
    r.variable = r.node = -1;
    r.baseThread = -1;
    auto* firstChild = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P + 1) * 4, QOV_ALLOC_ZERO));
    auto* children =
        static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(old->count > 0 ? old->count : 1) * 4, 0));
    auto* firstState = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(T) * 4, QOV_ALLOC_ZERO));
    auto* slotCtx = static_cast<RollupNodeCtx*>(
        pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(RollupNodeCtx), QOV_ALLOC_ZERO));
    char(*names)[33] = valueNames(p);
    /* the class variables, the parents' keys and the children's class values */
    const CCVarLevels* cc = q->ccvars;
    const int32_t K = p.K;
    auto* classVars = static_cast<RollupClassVar*>(
        pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * sizeof(RollupClassVar), QOV_ALLOC_ZERO));
    auto* keyAt = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    auto* keyIndex = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    QovStatus st = firstChild == nullptr || children == nullptr || firstState == nullptr || slotCtx == nullptr ||
                           names == nullptr || classVars == nullptr || keyAt == nullptr || keyIndex == nullptr
                       ? kNoMem
                       : QOV_OK;
    const int32_t below = p.childVar >= 0 ? p.childVar : x + 1 < p.h->levelCount ? p.h->levels[x + 1] : -1;
    int32_t childIndex = -1;
    if (st == QOV_OK) {
        /* the key positions of the new tree: the grouped variables left after this level, in class order */
        int32_t oldAt = 0, newAt = 0;
        for (int32_t v = 0; v < K; ++v) {
            const CCVarEntry* e = cc != nullptr && v < cc->K ? &cc->v[v] : nullptr;
            classVars[v].numeric = e != nullptr && e->numeric != 0 ? 1 : 0;
            classVars[v].width = e != nullptr ? e->width : 8;
            if (cc != nullptr && cc->vars != nullptr)
                memcpy(classVars[v].name, cc->vars[v].name, static_cast<size_t>(nameLen(cc->vars[v].name, 32)));
            keyAt[v] = keyIndex[v] = -1;
            if (p.sel[v] != -1) continue;
            if (v == below) childIndex = oldAt;
            ++oldAt;
            bool dropped = false;
            for (int32_t L = x + 1; L < p.h->levelCount; ++L) dropped = dropped || p.h->levels[L] == v;
            if (dropped) continue;
            keyAt[v] = r.keyBytes;
            keyIndex[v] = newAt++;
            r.keyBytes += classVars[v].width;
        }
        r.inputWidth = below >= 0 && below < K ? classVars[below].width : 0;
        for (ClNode* n = old->first; n != nullptr; n = n->next)
            if (parentOf[n->seq] >= 0 && parentOf[n->seq] < P) ++firstChild[parentOf[n->seq] + 1];
        for (int32_t k = 0; k < P; ++k) {
            r.maxChildren = firstChild[k + 1] > r.maxChildren ? firstChild[k + 1] : r.maxChildren;
            firstChild[k + 1] += firstChild[k];
        }
    }
    auto* keys = st == QOV_OK ? static_cast<uint8_t*>(pool->alloc(
                                    pool, static_cast<uint64_t>(P) * (r.keyBytes > 0 ? r.keyBytes : 1), QOV_ALLOC_ZERO))
                              : nullptr;
    auto* inputClass =
        st == QOV_OK && r.inputWidth > 0
            ? static_cast<uint8_t*>(pool->alloc(
                  pool, static_cast<uint64_t>(old->count > 0 ? old->count : 1) * r.inputWidth, QOV_ALLOC_ZERO))
            : nullptr;
    auto* scratch = st == QOV_OK
                        ? static_cast<double*>(pool->alloc(
                              pool, static_cast<uint64_t>(T) * (static_cast<uint64_t>(r.maxChildren) + 1) * p.W * 8, 0))
                        : nullptr;
    auto* placed =
        st == QOV_OK
            ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P > 0 ? P : 1) * 4, QOV_ALLOC_ZERO))
            : nullptr;
    if (st == QOV_OK &&
        (keys == nullptr || (r.inputWidth > 0 && inputClass == nullptr) || scratch == nullptr || placed == nullptr))
        st = kNoMem;
    if (st == QOV_OK) {
        for (ClNode* n = nt->first; n != nullptr; n = n->next)
            for (int32_t v = 0; v < K && n->seq < P; ++v)
                if (keyAt[v] >= 0 && cc != nullptr)
                    if (const uint8_t* value = qovrskccInt2Key(cc, v, n->key[keyIndex[v]]))
                        memcpy(keys + static_cast<int64_t>(n->seq) * r.keyBytes + keyAt[v], value,
                               static_cast<size_t>(classVars[v].width));
        for (ClNode* n = old->first; n != nullptr; n = n->next) {
            const int32_t k = parentOf[n->seq];
            if (k < 0 || k >= P) continue;
            const int32_t at = firstChild[k] + placed[k]++;
            children[at] = n->seq;
            if (inputClass != nullptr && childIndex >= 0 && cc != nullptr)
                if (const uint8_t* value = qovrskccInt2Key(cc, below, n->key[childIndex]))
                    memcpy(inputClass + static_cast<int64_t>(at) * r.inputWidth, value,
                           static_cast<size_t>(r.inputWidth));
        }
        for (int32_t t = 0, at = 0; t < T; ++t) {
            firstState[t] = at;
            const ThreadQuerySamples* s = from[t];
            at += s != nullptr ? s->states : 0;
            if (s != nullptr && s->baseCase != 0 && r.baseThread < 0) r.baseThread = t;
        }
        const int32_t level = x >= 0 ? p.h->levels[x] : -1;
        for (int32_t t = 0; t < T; ++t)
            slotCtx[t] = RollupNodeCtx{names, p.W,     level, below,   keyAt,   classVars, K,       nullptr,
                                       0,     nullptr, 0,     nullptr, nullptr, 0,         nullptr, h->varNames};
        r.firstChild = firstChild;
        r.children = children;
        r.keys = keys;
        r.inputClass = inputClass;
        r.firstState = firstState;
        r.slotCtx = slotCtx;
        r.scratch = scratch;
    }
    if (st == QOV_OK) {
        void** rt = prog->runtime;
        CmpExecutor* ex = prog->executor;
        const bool ranked = reinterpret_cast<FlagFn>(rt[kRtRankedCalled])(ex) != 0;
        const bool base = reinterpret_cast<FlagFn>(rt[kRtBaseCalled])(ex) != 0;
        c->taskBodies[TASK_HIER_ROLLUP] = HierRollupOnThreads;
        ThreadTask task{};
        task.kind = TASK_HIER_ROLLUP;
        task.data = &r;
        task.executor = ex;
        auto fail = [&]() { return taskFailed(p); };
        /* ranked and base-case values need every state of one parent and value together: those keep to one thread's states */
        r.threads = T;
        r.mode = ranked || base ? HIER_MODE_OWN : HierRollupMode(p.ns, T, P);
        if (!ranked && !base) {
            if (PerformTask(c, &task) != QOV_OK) st = fail();
        } else {
            /* the ranked values of a parent read its values of every state: one task per value and parent */
            RollupThreadStore* stores = static_cast<RollupThreadStore*>(
                pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(RollupThreadStore), QOV_ALLOC_ZERO));
            auto* perCube =
                static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(T) * p.A * 4, QOV_ALLOC_ZERO));
            if (stores == nullptr || perCube == nullptr) st = kNoMem;
            for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
                const ThreadQuerySamples* s = fresh[t];
                for (int32_t a = 0; a < p.A; ++a) perCube[t * p.A + a] = s != nullptr ? s->states : 0;
                stores[t] = RollupThreadStore{perCube + t * p.A, s != nullptr ? s->vectors : nullptr,
                                              s != nullptr ? s->states : 0};
            }
            const RollupThreads threads{stores, T};
            for (int32_t g = 0; st == QOV_OK && g < p.W; ++g)
                for (int32_t k = 0; st == QOV_OK && k < P; ++k) {
                    bool method = false;
                    for (int32_t a = 0; a < p.A; ++a) method = method || codes[a * p.W + g] == HIER_METHOD;
                    if (!method) continue;
                    r.variable = g;
                    r.node = k;
                    bool started = false;
                    for (int32_t a = 0; ranked && a < p.A; ++a) {
                        if (codes[a * p.W + g] != HIER_METHOD) continue;
                        const int32_t seq = RollupMethodSequence(prog, h->handles[a * p.W + g]);
                        if (reinterpret_cast<StartRankFn>(rt[kRtStartRank])(ex, &threads, seq, k) != 0) st = kNoMem;
                        started = true;
                    }
                    if (st == QOV_OK && PerformTask(c, &task) != QOV_OK) st = fail();
                    if (started) reinterpret_cast<FinishRankFn>(rt[kRtFinishRank])(ex);
                }
            pool->free(pool, stores);
            pool->free(pool, perCube);
        }
    }
    for (void* m : {static_cast<void*>(firstChild), static_cast<void*>(children), static_cast<void*>(firstState),
                    static_cast<void*>(slotCtx), static_cast<void*>(names), static_cast<void*>(classVars),
                    static_cast<void*>(keyAt), static_cast<void*>(keyIndex), static_cast<void*>(keys),
                    static_cast<void*>(inputClass), static_cast<void*>(scratch), static_cast<void*>(placed)})
        if (m != nullptr) pool->free(pool, m);
    return st;
}

}  // namespace qovrhierrollup_internal

namespace {

/*
** The sub-portfolios of level x from the current ones: the grouped level
** variables below x leave the key, children of one new key become one
** parent, and every thread's sums are formed by codes (one row per active
** cube and value). Without a tree (no positions) only the selection moves.
*/

}  // namespace
