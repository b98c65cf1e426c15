/*
** Risk-factor importance on the Captain (see ostrelcqrfim.h). The sums go
** over this Captain's market states and the values its pricing threads
** kept; the all-reduces make every Captain's statistics and tables those
** of all the states, so each Captain measures its share of the factors
** from the same tables.
*/
#include "grid/merge/ostrelcqrfim.h"

#include <cfloat>
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskstress.h"
#include "grid/query/qovrfim.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovjnl.h"

namespace {

GridFunctionSlots* grid() { return ostrelTable(); }

/* An output variable's flag: its rows are not base-cell instruments' presummed blocks. */
constexpr int32_t kImportanceUnfolded = 0x20000;

double missingValue() {
    const uint64_t bits = OSTREL_MISSING_BITS;
    double v = 0;
    memcpy(&v, &bits, 8);
    return v;
}
bool isMissing(double x) { return x != x; }

/* The all-reduce of n elements in place over the Captains, in pieces an int32 count can hold. */
void reduce(NodeState* ns, void* p, int64_t n, QovGridHandle type, QovGridHandle op) {
    GridFunctionSlots* g = grid();
    const int64_t size = type == g->typeInt32 ? 4 : 8;
    constexpr int64_t kPiece = int64_t{1} << 28;
    for (int64_t at = 0; at < n; at += kPiece) {
        const int64_t k = n - at < kPiece ? n - at : kPiece;
        ostrel_MPI_Allreduce(g->inPlace, static_cast<uint8_t*>(p) + at * size, static_cast<int32_t>(k), type, op, ns->workers);
    }
}

/* True when any Captain failed: every Captain meets this all-reduce with its own flag. */
bool anyFailed(NodeState* ns, bool failed) {
    int32_t f = failed ? 1 : 0;
    reduce(ns, &f, 1, grid()->typeInt32, grid()->opMax);
    return f != 0;
}

int32_t maxOver(NodeState* ns, int32_t v) {
    reduce(ns, &v, 1, grid()->typeInt32, grid()->opMax);
    return v;
}

void* zeroed(QOVPool* pool, int64_t bytes) {
    if (pool == nullptr || bytes < 0) return nullptr;
    return pool->alloc(pool, static_cast<uint64_t>(bytes > 0 ? bytes : 8), QOV_ALLOC_ZERO);
}
void release(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }
void journalNoMem(NodeState* ns) {
    if (QOVJournal* j = journalOf(ns)) qovlStatusToJnl(j, QOV_LVL_WARN, ostrelMsg(280));
}

QueryCubes* viewOf(const CpnQueryStep* s) { return s->c->queryCubes; }
QovrskPrivate* computeOfStep(const CpnQueryStep* s) {
    const QueryCubes* q = viewOf(s);
    return q != nullptr ? q->compute : nullptr;
}

int32_t horizonsOf(const NodeState* ns) { return ns->horizons > 0 ? ns->horizons : 1; }

/*
** The market states of pricing thread t: the block its pricing made, or
** in a query of a stored cube its share of the states of loaded cube
** cube as loaded; in a STRESS run the stress states of the cube, all
** held as thread 0's, the same at every horizon. *count its states,
** *width the doubles of one, *base the base state they change from; null
** when the thread has none.
*/
struct ThreadStates {
    const double* block;        /* the pricing's block (horizon-major), or null */
    const double* const* rows;  /* else a STRESS run's state of each stress state, or null */
    const CubeFileContext* cube;/* else the stored cube's states */
    const CbfStatesRec* rec;
    const double* base;         /* the cube's base state (the thread's when the cube keeps none) */
    int32_t first;              /* the thread's first state among the Captain's */
    int32_t count;
    int32_t width;
    int32_t horizons;
    int32_t stride;             /* the pricing block's states a horizon (its count, or more with states kept per cube) */
};

ThreadStates threadStates(const CpnQueryStep* s, int32_t t, int32_t cube = 0) {
    ThreadStates x{};
    QovrskPrivate* q = computeOfStep(s);
    if (q == nullptr || q->threads == nullptr || t < 0 || t >= q->threadCount || q->threads[t] == nullptr) return x;
    const ThreadCtx* th = q->threads[t];
    if (s->stressStates != nullptr) {
        if (t != 0 || s->stressCubes <= 0) return x;
        const int32_t k = cube >= 0 && cube < s->stressCubes ? cube : 0;
        const int32_t row = s->c->node->options.marketRowWidth;
        x.rows = s->stressStates[k];
        x.count = s->stressStateCounts[k];
        /* a scenario step's state is as wide as the pricing's, the base case as the options' row */
        x.width = row > 0 && row < th->stateWidth ? row : th->stateWidth;
        x.base = s->c->stateRow;
        return x;
    }
    /* the thread's block of the cube's own states when the node keeps states per cube */
    x.first = qovrskThreadCubeFirst(th, cube);
    if (q->shape.statesPerCube == 0)
        for (int32_t i = x.first = 0; i < t; ++i) x.first += q->threads[i] != nullptr ? q->threads[i]->stateCount : 0;
    x.base = th->baseState;
    if (th->stateBlock != nullptr) {
        x.block = th->stateBlock;
        x.count = qovrskThreadCubeStates(th, cube);
        x.stride = th->stateCount;
        if (x.count > x.stride) x.count = x.stride;
        x.width = th->stateWidth;
        x.horizons = q->shape.horizons > 0 ? q->shape.horizons : 1;
        return x;
    }
    CubeFileContext* c = q->cubes != nullptr && cube >= 0 && cube < q->shape.cubeCount ? cubeFileOf(q, cube) : nullptr;
    QovStatus st = QOV_OK;
    const CbfStatesRec* rec = c != nullptr && c->sampleCounts != nullptr && c->T > 0 ? qovrcbfGetMktStates(c, &st) : nullptr;
    if (st != QOV_OK || rec == nullptr || rec->threads == nullptr) return x;
    x.cube = c;
    x.rec = rec;
    if (rec->base != nullptr) x.base = reinterpret_cast<const double*>(rec->base);
    x.count = qovrskThreadCubeStates(th, cube);
    x.width = rec->S;
    x.horizons = c->m > 0 ? c->m : 1;
    return x;
}

/*
** The loaded cube whose states slice h of a set reads (the query's
** horizons, cube file after cube file) and, through *local, h among that
** cube's horizons: the last cube of the slice's cube file, whose states
** the load keeps. With one cube file, cube 0 and h itself.
*/
int32_t sliceCube(const CpnQueryStep* s, int32_t h, int32_t* local) {
    const QueryCubes* q = viewOf(s);
    *local = h;
    if (q == nullptr || q->cubes == nullptr || q->activeCubes <= 1) return 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        if (QueryCubeLeadsCell(q, j) == 0) continue;
        const int32_t a = q->cubes[j].activePos;
        const int32_t first = QueryCubeFirstSlice(q, a), n = q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
        if (h < first || h >= first + n) continue;
        *local = h - first;
        int32_t cube = q->cubes[j].cubeNumber;
        for (int32_t i = j + 1; i < q->cubeCount; ++i)
            if (q->cubes[i].activePos == a) cube = q->cubes[i].cubeNumber;
        return cube;
    }
    return 0;
}

/* Every thread's states of every slice (H x T, slice-major) and each slice's horizon in its cube, from pool; false without room. */
bool sliceStates(const CpnQueryStep* s, QOVPool* pool, int32_t H, int32_t T, ThreadStates** states, int32_t** locals) {
    *states = static_cast<ThreadStates*>(zeroed(pool, static_cast<int64_t>(H) * T * static_cast<int64_t>(sizeof(ThreadStates))));
    *locals = static_cast<int32_t*>(zeroed(pool, static_cast<int64_t>(H) * 4));
    if (*states == nullptr || *locals == nullptr) {
        release(pool, *states);
        release(pool, *locals);
        *states = nullptr;
        *locals = nullptr;
        return false;
    }
    for (int32_t h = 0; h < H; ++h) {
        const int32_t cube = sliceCube(s, h, &(*locals)[h]);
        for (int32_t t = 0; t < T; ++t) (*states)[static_cast<int64_t>(h) * T + t] = threadStates(s, t, cube);
    }
    return true;
}

/* State j of a thread at horizon h, or null: a stored state is found in the share of the writer's thread that wrote it. */
const double* stateOf(const ThreadStates& x, int32_t h, int32_t j) {
    if (x.rows != nullptr) return j >= 0 && j < x.count ? x.rows[j] : nullptr;
    if (j < 0 || j >= x.count || h < 0 || h >= x.horizons) return nullptr;
    if (x.block != nullptr) return x.block + static_cast<int64_t>(x.width) * (static_cast<int64_t>(h) * x.stride + j);
    if (x.rec == nullptr) return nullptr;
    int64_t g = static_cast<int64_t>(x.first) + j;
    for (int32_t w = 0; w < x.cube->T; ++w) {
        const int32_t n = x.cube->sampleCounts[w];
        /* each writer's share is horizon-major, as its pricing made it */
        if (g < n)
            return x.rec->threads[w] != nullptr
                       ? reinterpret_cast<const double*>(x.rec->threads[w]) + (static_cast<int64_t>(h) * n + g) * x.width
                       : nullptr;
        g -= n;
    }
    return nullptr;
}

}  // namespace

const double* CpnThreadState(const CpnQueryStep* s, int32_t t, int32_t h, int32_t j, int32_t* width, int32_t cube) {
    const ThreadStates x = threadStates(s, t, cube);
    *width = x.width;
    return stateOf(x, h, j);
}

namespace {

/* The Captain holds market states: active, with every pricing thread's share of them. */
bool holdsStates(const CpnQueryStep* s) {
    const QovrskPrivate* q = computeOfStep(s);
    if (s->c->isActive == 0 || q == nullptr || q->threads == nullptr || q->threadCount <= 0) return false;
    /* the cube that keeps the first slice's states: its cube file's last */
    int32_t local = 0;
    const int32_t cube = sliceCube(s, 0, &local);
    int64_t states = 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const ThreadStates x = threadStates(s, t, cube);
        const bool held = x.block != nullptr || x.rec != nullptr || x.rows != nullptr;
        if (x.count > 0 && !held) return false;
        states += held ? x.count : 0;
    }
    return states > 0;
}

/* The Captain's market states: its threads' states one after another. */
int32_t captainStateCount(const CpnQueryStep* s) {
    const QovrskPrivate* q = computeOfStep(s);
    int32_t local = 0;
    const int32_t cube = sliceCube(s, 0, &local);
    int32_t n = 0;
    for (int32_t t = 0; q != nullptr && q->threads != nullptr && t < q->threadCount; ++t) n += threadStates(s, t, cube).count;
    return n;
}

/* This Captain's place in the active order, or -1. */
int32_t activePosition(const CpnQueryStep* s) {
    const NodeState* ns = s->c->node;
    for (int32_t i = 0; s->c->isActive != 0 && s->c->activeList != nullptr && i < ns->activeCount; ++i)
        if (s->c->activeList[i] == ns->ownRank) return i;
    return -1;
}

/* Element k of a state vector of width W, missing outside it. */
double element(const double* v, int32_t k, int32_t W) { return v != nullptr && k >= 0 && k < W ? v[k] : missingValue(); }

/* The factor arrays of a record with R entries per horizon (zero-filled); false without memory. */
bool allocFactors(QOVPool* pool, RfimFactorStats* f, int32_t H, int32_t R) {
    const int64_t HR = static_cast<int64_t>(H) * R;
    f->H = H;
    f->R = R;
    f->counts = static_cast<int32_t*>(zeroed(pool, HR * 4));
    for (double** a : {&f->meanLevel, &f->levelDev, &f->meanChange, &f->minChange, &f->maxChange})
        *a = static_cast<double*>(zeroed(pool, HR * 8));
    f->numbers = static_cast<int32_t*>(zeroed(pool, static_cast<int64_t>(R) * 4));
    f->slots = static_cast<int32_t*>(zeroed(pool, static_cast<int64_t>(R) * 4));
    return f->counts != nullptr && f->meanLevel != nullptr && f->levelDev != nullptr && f->meanChange != nullptr &&
           f->minChange != nullptr && f->maxChange != nullptr && f->numbers != nullptr && f->slots != nullptr;
}

void freeFactors(QOVPool* pool, RfimFactorStats* f) {
    if (f == nullptr) return;
    release(pool, f->counts);
    for (double* a : {f->meanLevel, f->levelDev, f->meanChange, f->minChange, f->maxChange}) release(pool, a);
    release(pool, f->numbers);
    release(pool, f->slots);
    release(pool, f);
}

/*
** The descriptions of the market-state columns: the state-generation
** variables, or where the run got none (a STRESS run, which prices its
** scenarios' states) those the pricing program reads its states by.
*/
const NameInfo* marketVarsOf(const CpnQueryStep* s, int32_t* count) {
    const CaptainNode* c = s->c;
    const PricingProgram* p = c->node->program;
    if (c->stateVars != nullptr && c->stateVarCount > 0) {
        *count = c->stateVarCount;
        return c->stateVars;
    }
    *count = p != nullptr && p->marketVars != nullptr ? p->marketCount : 0;
    return *count > 0 ? p->marketVars : nullptr;
}

/*
** The factor statistics of the step: sums over this Captain's states, the
** all-reduces, the finish on every Captain (all hold the same sums then)
** and the factors degenerate at every horizon dropped. The extremes start
** from the largest doubles, so that a state without a value never gives a
** spurious 0; an (h, r) without any value has them missing.
*/
QovStatus RfimCalcRiskFactorStats(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QOVPool* pool = ns->base.pool;
    GridFunctionSlots* g = grid();
    if (s->rfim != nullptr) return QOV_OK;
    const int32_t H = horizonsOf(ns);
    int32_t varCount = 0;
    const NameInfo* vars = marketVarsOf(s, &varCount);
    const int32_t R0 = RfimRiskFactors(vars, varCount, ns->options.marketVarCount, nullptr, nullptr);
    auto* f = static_cast<RfimFactorStats*>(zeroed(pool, sizeof(RfimFactorStats)));
    const int64_t HR = static_cast<int64_t>(H) * R0;
    auto* squares = static_cast<double*>(zeroed(pool, HR * 8));
    const QovrskPrivate* q = computeOfStep(s);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    ThreadStates* slices = nullptr;
    int32_t* locals = nullptr;
    bool ok = f != nullptr && squares != nullptr && allocFactors(pool, f, H, R0) && sliceStates(s, pool, H, T, &slices, &locals);
    if (anyFailed(ns, !ok)) {
        if (!ok) journalNoMem(ns);
        freeFactors(pool, f);
        release(pool, squares);
        release(pool, slices);
        release(pool, locals);
        return QOV_S_NOMEM;
    }
    RfimRiskFactors(vars, varCount, ns->options.marketVarCount, f->numbers, f->slots);
    for (int64_t i = 0; i < HR; ++i) {
        f->minChange[i] = DBL_MAX;
        f->maxChange[i] = -DBL_MAX;
    }
    if (holdsStates(s)) {
        /* by position every Captain holds every state: each sums its block of them */
        int32_t lo = 0, hi = INT32_MAX;
        if (s->byPosition) {
            const int32_t share = RfimShareOf(captainStateCount(s), ns->activeCount, activePosition(s), &lo);
            hi = lo + share;
        }
        for (int32_t t = 0; t < T; ++t) {
            const ThreadStates& own = slices[t];
            for (int32_t j = 0; j < own.count; ++j) {
                if (own.first + j < lo || own.first + j >= hi) continue;
                /* each slice reads the states of its own cube, changes from that cube's base state */
                for (int32_t h = 0; h < H; ++h) {
                    const ThreadStates& states = slices[static_cast<int64_t>(h) * T + t];
                    const int32_t W = states.width;
                    const double* x = stateOf(states, locals[h], j);
                    for (int32_t r = 0; r < R0; ++r) {
                        const double level = element(x, f->slots[r], W);
                        const double base = element(states.base, f->slots[r], W);
                        if (isMissing(level) || isMissing(base)) continue;
                        const int64_t at = static_cast<int64_t>(h) * R0 + r;
                        const double d = level - base;
                        f->meanLevel[at] += level;
                        squares[at] += level * level;
                        f->meanChange[at] += d;
                        f->counts[at] += 1;
                        if (d < f->minChange[at]) f->minChange[at] = d;
                        if (d > f->maxChange[at]) f->maxChange[at] = d;
                    }
                }
            }
        }
    }
    reduce(ns, f->meanLevel, HR, g->typeDouble, g->opSum);
    reduce(ns, f->meanChange, HR, g->typeDouble, g->opSum);
    reduce(ns, squares, HR, g->typeDouble, g->opSum);
    reduce(ns, f->counts, HR, g->typeInt32, g->opSum);
    reduce(ns, f->minChange, HR, g->typeDouble, g->opMin);
    reduce(ns, f->maxChange, HR, g->typeDouble, g->opMax);
    /* the finish, and the factors with a spread at some horizon */
    int32_t kept = 0;
    for (int32_t r = 0; r < R0; ++r) {
        bool spread = false;
        for (int32_t h = 0; h < H; ++h) {
            const int64_t at = static_cast<int64_t>(h) * R0 + r;
            const int32_t c = f->counts[at];
            const double levels = f->meanLevel[at];
            spread = RfimMeanDev(c, levels, squares[at], &f->meanLevel[at], &f->levelDev[at]) || spread;
            f->meanChange[at] = c < 2 ? missingValue() : f->meanChange[at] / c;
            if (c == 0) f->minChange[at] = f->maxChange[at] = missingValue();
        }
        if (!spread) continue;
        for (int32_t h = 0; h < H; ++h) {
            const int64_t from = static_cast<int64_t>(h) * R0 + r, to = static_cast<int64_t>(h) * R0 + kept;
            f->counts[to] = f->counts[from];
            for (double* a : {f->meanLevel, f->levelDev, f->meanChange, f->minChange, f->maxChange}) a[to] = a[from];
        }
        f->numbers[kept] = f->numbers[r];
        f->slots[kept] = f->slots[r];
        ++kept;
    }
    /* horizon-major with the kept count: row h moves from h x R0 to h x kept, which never overtakes a row still to move */
    for (int32_t h = 1; h < H; ++h)
        for (int32_t k = 0; k < kept; ++k) {
            const int64_t from = static_cast<int64_t>(h) * R0 + k, to = static_cast<int64_t>(h) * kept + k;
            f->counts[to] = f->counts[from];
            for (double* a : {f->meanLevel, f->levelDev, f->meanChange, f->minChange, f->maxChange}) a[to] = a[from];
        }
    f->R = kept;
    release(pool, squares);
    release(pool, slices);
    release(pool, locals);
    s->rfim = f;
    return QOV_OK;
}

/* The node's first result set of the cube a header belongs to. */
int32_t firstSetOf(const QueryCubes* q, const QueryHeader& h) {
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == h.activePos) return q->cubes[j].resultSets > 0 ? q->cubes[j].firstResultSet : -1;
    return 0;
}

/*
** Whether the values of a variable (its flags) of the cube at active
** position activePos take part in the importance: by the instrument
** identifier of a cube's base cells the values are each instrument's
** presummed statistics, and only a variable flagged 0x20000 counts.
*/
bool takesPart(const CpnQueryStep* s, const QueryCubes* q, int32_t activePos, int32_t flags) {
    if ((flags & kImportanceUnfolded) != 0 || q == nullptr) return true;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == activePos)
            return !qovrskccCheckQueryForBcInstId(q->ccvars, s->keyIndex, q->cubes[j].cubeNumber);
    return true;
}

/* Walks every kept value of every header's set, horizon and variable with the state's thread and number. */
template <typename Fn>
void eachValue(const CpnQueryStep* s, const QueryHeader* headers, int32_t rows, const RfimQueryWork* w, Fn fn) {
    const QueryCubes* q = viewOf(s);
    if (q == nullptr || q->samples == nullptr || q->compute == nullptr || headers == nullptr) return;
    const int32_t per = w->H * w->e;
    for (int32_t i = 0; i < rows && per > 0; ++i) {
        const QueryHeader& hd = headers[i];
        const int32_t set = i / per, h = hd.resultSet, v = hd.var;
        if (set >= w->S || h < 0 || h >= w->H || v < 0 || v >= w->e || v >= q->V) continue;
        if (!takesPart(s, q, hd.activePos, hd.flags)) continue;
        const int32_t local = h - firstSetOf(q, hd);
        if (local < 0 || local >= (q->headerRows > 0 ? q->headerRows : 1)) continue;
        /* the row's slice among every cube's slices of a node vector */
        const int32_t slice = QueryCubeFirstSlice(q, hd.activePos) + local;
        const int64_t cell = (static_cast<int64_t>(set) * w->H + h) * w->e + v;
        for (int32_t t = 0; t < q->compute->threadCount; ++t) {
            const ThreadQuerySamples* sm = q->samples[t];
            const double* vec = GetQuerySample(q, t, &hd);
            if (sm == nullptr || vec == nullptr) continue;
            const double* at = vec + static_cast<int64_t>(sm->states) * q->V * slice + v;
            /* a cube of fewer states than the thread's widest leaves the rest of its slices unused */
            const int32_t n = QueryThreadRowStates(q, t, &hd);
            for (int32_t j = 0; j < n; ++j) fn(cell, set, h, v, t, j, at[static_cast<int64_t>(j) * q->V]);
        }
    }
}

}  // namespace

namespace {

/* Every set's count, sum and sum of squares of each (horizon, variable) over this Captain's kept values. */
QovStatus RfimCalcOutVarSums(const CpnQueryStep* s, const QueryHeader* headers, int32_t rows, RfimQueryWork* w) {
    eachValue(s, headers, rows, w, [&](int64_t cell, int32_t, int32_t, int32_t, int32_t, int32_t, double y) {
        if (isMissing(y)) return;
        w->counts[cell] += 1;
        w->mean[cell] += y;
        w->dev[cell] += y * y;
    });
    return QOV_OK;
}

/*
** The sums over every Captain turned into each (horizon, variable)'s mean
** and deviation, then the joint class tables of the values and the
** factors' levels over this Captain's states and over all of them; a slice
** reads its own cube's states.
*/
QovStatus RfimCalcOutVarStats(CpnQueryStep* s, const QueryHeader* headers, int32_t rows, RfimQueryWork* w,
                              const ThreadStates* states, const int32_t* locals, int32_t T) {
    NodeState* ns = s->c->node;
    GridFunctionSlots* g = grid();
    const RfimFactorStats& f = *s->rfim;
    const int32_t per = w->H * w->e;
    const int64_t cells = static_cast<int64_t>(w->S) * per;
    const int64_t tableCells = static_cast<int64_t>(per) * f.R * RFIM_CELLS;
    reduce(ns, w->counts, cells, g->typeInt32, g->opSum);
    reduce(ns, w->mean, cells, g->typeDouble, g->opSum);
    reduce(ns, w->dev, cells, g->typeDouble, g->opSum);
    for (int64_t c = 0; c < cells; ++c) {
        const double sum = w->mean[c];
        RfimMeanDev(w->counts[c], sum, w->dev[c], &w->mean[c], &w->dev[c]);
    }
    if (holdsStates(s)) {
        eachValue(s, headers, rows, w, [&](int64_t cell, int32_t set, int32_t h, int32_t v, int32_t t, int32_t j, double y) {
            const double mean = w->mean[cell], dev = w->dev[cell];
            if (isMissing(y) || isMissing(mean) || !(dev > 0.0)) return;
            if (t >= T) return;
            const ThreadStates& own = states[static_cast<int64_t>(h) * T + t];
            const int32_t W = own.width;
            const double* x = stateOf(own, locals[h], j);
            if (x == nullptr) return;
            const int32_t a = RfimClass(y, mean, dev);
            int32_t* table = w->tables + set * tableCells + (static_cast<int64_t>(h) * w->e + v) * f.R * RFIM_CELLS;
            for (int32_t r = 0; r < f.R; ++r) {
                const int64_t fr = static_cast<int64_t>(h) * f.R + r;
                const double level = element(x, f.slots[r], W);
                /* a factor without spread at this horizon has no classes there */
                if (isMissing(level) || isMissing(f.meanLevel[fr]) || !(f.levelDev[fr] > 0.0)) continue;
                table[r * RFIM_CELLS + a * 5 + RfimClass(level, f.meanLevel[fr], f.levelDev[fr])] += 1;
            }
        });
    }
    for (int32_t set = 0; set < w->S; ++set) reduce(ns, w->tables + set * tableCells, tableCells, g->typeInt32, g->opSum);
    return QOV_OK;
}

/* This Captain's share of the factors measured into its top lists (w->n of them a list). 0, or 0x803FC002. */
QovStatus RfimCalcFinalStats(CpnQueryStep* s, RfimQueryWork* w) {
    NodeState* ns = s->c->node;
    QOVPool* pool = s->queryPool;
    const RfimFactorStats& f = *s->rfim;
    const int32_t per = w->H * w->e;
    const int64_t tableCells = static_cast<int64_t>(per) * f.R * RFIM_CELLS;
    int32_t position = -1;
    for (int32_t i = 0; s->c->isActive != 0 && s->c->activeList != nullptr && i < ns->activeCount && position < 0; ++i)
        if (s->c->activeList[i] == ns->ownRank) position = i;
    if (s->opts.rfimTop < 1) s->opts.rfimTop = 0;
    int32_t first = 0;
    const int32_t share = RfimShareOf(f.R, ns->activeCount, position, &first);
    w->n = share < s->opts.rfimTop ? share : s->opts.rfimTop;
    if (w->n == 0 || w->S == 0 || per == 0) return QOV_OK;
    const int64_t lists = static_cast<int64_t>(w->S) * per * w->n;
    w->topMeasures = static_cast<double*>(zeroed(pool, lists * 8));
    w->topNumbers = static_cast<int32_t*>(zeroed(pool, lists * 4));
    if (w->topMeasures == nullptr || w->topNumbers == nullptr) {
        journalNoMem(ns);
        return QOV_S_NOMEM;
    }
    for (int32_t set = 0; set < w->S; ++set)
        for (int32_t l = 0; l < per; ++l) {
            const int32_t* tables = w->tables + set * tableCells + static_cast<int64_t>(l) * f.R * RFIM_CELLS;
            double* measures = w->topMeasures + (static_cast<int64_t>(set) * per + l) * w->n;
            int32_t* numbers = w->topNumbers + (static_cast<int64_t>(set) * per + l) * w->n;
            for (int32_t r = first; r < first + share; ++r)
                RfimInsertMeasure(f.numbers[r], measures, numbers, w->n, RfimMeasure(tables + static_cast<int64_t>(r) * RFIM_CELLS));
        }
    return QOV_OK;
}

}  // namespace

QovStatus CpnRfimCompute(CpnQueryStep* s, const QueryHeader* headers, int32_t rows, RfimQueryWork* w) {
    NodeState* ns = s->c->node;
    QOVPool* pool = s->queryPool;
    *w = RfimQueryWork{};
    QovStatus st = RfimCalcRiskFactorStats(s);
    if (st != QOV_OK) return st;
    const RfimFactorStats& f = *s->rfim;
    const QueryCubes* q = viewOf(s);
    w->H = f.H;
    w->e = maxOver(ns, q != nullptr ? q->V : 0);
    const int32_t per = w->H * w->e;
    w->S = maxOver(ns, per > 0 && headers != nullptr ? rows / per : 0);
    /* the output-variable statistics of every set over every Captain's states */
    const int64_t cells = static_cast<int64_t>(w->S) * per;
    const int64_t tableCells = static_cast<int64_t>(per) * f.R * RFIM_CELLS;
    w->counts = static_cast<int32_t*>(zeroed(pool, cells * 4));
    w->mean = static_cast<double*>(zeroed(pool, cells * 8));
    w->dev = static_cast<double*>(zeroed(pool, cells * 8));
    w->tables = static_cast<int32_t*>(zeroed(pool, w->S * tableCells * 4));
    const QovrskPrivate* compute = computeOfStep(s);
    const int32_t T = compute != nullptr && compute->threads != nullptr ? compute->threadCount : 0;
    ThreadStates* states = nullptr;
    int32_t* locals = nullptr;
    const bool ok = w->counts != nullptr && w->mean != nullptr && w->dev != nullptr && w->tables != nullptr &&
                    tableCells <= INT32_MAX && sliceStates(s, pool, w->H, T, &states, &locals);
    if (anyFailed(ns, !ok)) {
        if (!ok) journalNoMem(ns);
        for (void* p : {static_cast<void*>(w->counts), static_cast<void*>(w->mean), static_cast<void*>(w->dev),
                        static_cast<void*>(w->tables), static_cast<void*>(states), static_cast<void*>(locals)})
            release(pool, p);
        *w = RfimQueryWork{};
        return QOV_S_NOMEM;
    }
    (void)RfimCalcOutVarSums(s, headers, rows, w);
    (void)RfimCalcOutVarStats(s, headers, rows, w, states, locals, T);
    release(pool, states);
    release(pool, locals);
    return RfimCalcFinalStats(s, w);
}

namespace {

void sendDoubles(const double* p, int64_t n, int32_t to) {
    GridFunctionSlots* g = grid();
    if (n > 0) ostrel_MPI_Send(p, n, g->typeDouble, to, 0, g->commWorld);
}
void sendInts(const int32_t* p, int64_t n, int32_t to) {
    GridFunctionSlots* g = grid();
    if (n > 0) ostrel_MPI_Send(p, n, g->typeInt32, to, 0, g->commWorld);
}

}  // namespace

void SendRfimBasicsToGen(CpnQueryStep* s, int32_t to) {
    const RfimFactorStats* f = s->rfim;
    const int32_t R = f != nullptr ? f->R : 0;
    const int64_t HR = f != nullptr ? static_cast<int64_t>(f->H) * R : 0;
    ostrelSendInt(R, to);
    if (f != nullptr) {
        for (const double* a : {f->meanChange, f->levelDev, f->minChange, f->maxChange}) sendDoubles(a, HR, to);
        sendInts(f->counts, HR, to);
        sendInts(f->numbers, R, to);
    }
    ostrelSendInt(s->opts.rfimTop < R ? s->opts.rfimTop : R, to);
}

void CpnRfimSendLists(const RfimQueryWork* w, int32_t to) {
    const int64_t T = static_cast<int64_t>(w->n) * w->H * w->e;
    for (int32_t set = 0; w->n > 0 && set < w->S; ++set) {
        sendDoubles(w->topMeasures + set * T, T, to);
        sendInts(w->topNumbers + set * T, T, to);
    }
}

QovStatus CpnRfimSend(CpnQueryStep* s, const RfimQueryWork* w) {
    NodeState* ns = s->c->node;
    const int32_t general = grid()->generalRank;
    if (ns->ownRank == ns->baseCaptain) {
        SendRfimBasicsToGen(s, general);
    } else {
        const QovStatus v = capIsGenContinuing();
        if (v != QOV_OK) return v == QOV_S_NOMEM ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP;
    }
    ostrelSendInt(w->n, general);
    CpnRfimSendLists(w, general);
    return QOV_OK;
}

namespace {

void releaseStressStates(CpnQueryStep* s) {
    QOVPool* pool = s->queryPool;
    for (int32_t k = 0; s->stressStates != nullptr && k < s->stressCubes; ++k)
        release(pool, const_cast<const double**>(s->stressStates[k]));
    release(pool, s->stressStates);
    release(pool, s->stressStateCounts);
    s->stressStates = nullptr;
    s->stressStateCounts = nullptr;
    s->stressCubes = 0;
}

/*
** The stress states of a STRESS run's query on this Captain, cube by
** cube: the steps of the active scenarios in the order of the cube's
** walk, as the query sums them into each set's vector, each step's
** market state as the pricing read it. Nothing for a Captain without a
** compute object. False without memory (nothing kept then).
*/
bool listStressStates(CpnQueryStep* s) {
    QovrskPrivate* q = computeOfStep(s);
    QOVPool* pool = s->queryPool;
    if (q == nullptr || q->threads == nullptr || q->threadCount <= 0 || q->threads[0] == nullptr) return true;
    ThreadCtx* t = q->threads[0];
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    s->stressStates = static_cast<const double* const**>(zeroed(pool, static_cast<int64_t>(cubes) * 8));
    s->stressStateCounts = static_cast<int32_t*>(zeroed(pool, static_cast<int64_t>(cubes) * 4));
    if (s->stressStates == nullptr || s->stressStateCounts == nullptr) {
        releaseStressStates(s);
        return false;
    }
    s->stressCubes = cubes;
    const int64_t W = t->stateWidth > 0 ? t->stateWidth : 0;
    for (int32_t k = 0; k < cubes; ++k) {
        const int64_t steps = ScenIterActiveSteps(q, k);
        if (steps > INT32_MAX) {
            releaseStressStates(s);
            return false;
        }
        auto* rows = static_cast<const double**>(zeroed(pool, (steps > 0 ? steps : 1) * 8));
        if (rows == nullptr) {
            releaseStressStates(s);
            return false;
        }
        s->stressStates[k] = rows;
        int64_t n = 0;
        const CpnScenario* sc = ScenIterInit(t, nullptr, k);
        for (int32_t i = 0, walk = ScenIterCount(q, k); i < walk && sc != nullptr;
             ++i, sc = ScenIncrementIter(t, nullptr)) {
            if (sc->active == 0 || sc->steps <= 0) continue;
            for (int32_t l = 0; l < sc->steps && n < steps; ++l, ++n)
                rows[n] = sc->states != nullptr && W > 0 ? sc->states + l * W : nullptr;
        }
        s->stressStateCounts[k] = static_cast<int32_t>(n);
    }
    return true;
}

QovStatus computeMerged(CpnQueryStep* s, const CapResults* r, RfimQueryWork* w);

}  // namespace

QovStatus CpnRfimComputeMerged(CpnQueryStep* s, const CapResults* r, RfimQueryWork* w) {
    NodeState* ns = s->c->node;
    *w = RfimQueryWork{};
    if (ns->options.runType != OSTREL_TASK_STRESS) return computeMerged(s, r, w);
    /*
    ** A STRESS run ranks the factors over its stress states, which the
    ** scenarios made active since the last query may have changed: the
    ** factor statistics are made again for every query.
    */
    CpnRfimRelease(s);
    const bool listed = listStressStates(s);
    if (anyFailed(ns, !listed)) {
        if (!listed) journalNoMem(ns);
        releaseStressStates(s);
        return QOV_S_NOMEM;
    }
    const QovStatus st = computeMerged(s, r, w);
    releaseStressStates(s);
    return st;
}

namespace {

QovStatus computeMerged(CpnQueryStep* s, const CapResults* r, RfimQueryWork* w) {
    NodeState* ns = s->c->node;
    QOVPool* pool = s->queryPool;
    *w = RfimQueryWork{};
    const QovStatus st = RfimCalcRiskFactorStats(s);
    if (st != QOV_OK) return st;
    const RfimFactorStats& f = *s->rfim;
    const int32_t e = r->outVars, per = r->perSet;
    if (s->opts.rfimTop < 1) s->opts.rfimTop = 0;
    w->e = e;
    w->H = e > 0 && per % e == 0 ? per / e : 0;   /* a set's slices: its lists are its rows */
    w->S = w->H > 0 && r->rows > 0 ? r->rows / per : 0;
    w->n = s->opts.rfimTop < f.R ? s->opts.rfimTop : f.R;
    if (w->S == 0 || w->n == 0) return QOV_OK;
    const int64_t lists = static_cast<int64_t>(w->S) * per * w->n;
    const QovrskPrivate* compute = computeOfStep(s);
    const int32_t T = compute != nullptr && compute->threads != nullptr ? compute->threadCount : 0;
    w->topMeasures = static_cast<double*>(zeroed(pool, lists * 8));
    w->topNumbers = static_cast<int32_t*>(zeroed(pool, lists * 4));
    auto* table = static_cast<int32_t*>(zeroed(pool, static_cast<int64_t>(f.R) * RFIM_CELLS * 4));
    ThreadStates* slices = nullptr;
    int32_t* locals = nullptr;
    const bool held = holdsStates(s);
    if (w->topMeasures == nullptr || w->topNumbers == nullptr || table == nullptr ||
        (held && !sliceStates(s, pool, f.H, T, &slices, &locals))) {
        journalNoMem(ns);
        for (void* p : {static_cast<void*>(w->topMeasures), static_cast<void*>(w->topNumbers), static_cast<void*>(table)})
            release(pool, p);
        *w = RfimQueryWork{};
        return QOV_S_NOMEM;
    }
    const int32_t V = r->vectorLength - 1;   /* a row's values: the states, then the base case */
    const int64_t rowSize = CpnQueryRowSize(s, OSTREL_QK_RFIM);
    const StatsDescription& marks = ns->statsDesc;
    for (int32_t i = 0; i < w->S * per; ++i) {
        const double* y = r->vectors != nullptr ? r->vectors[i] : nullptr;
        /* the rows of a cube marked for the query's instrument identifier (the merge marks them) */
        if (y != nullptr && marks.baseCellCubes != nullptr && r->headers != nullptr &&
            rowSize >= static_cast<int64_t>(sizeof(OSTREL_HEADERROW))) {
            const auto* hd = reinterpret_cast<const OSTREL_HEADERROW*>(r->headers + i * rowSize);
            const int32_t cube = hd->cube;
            if ((hd->outVarFlags & kImportanceUnfolded) == 0 && cube >= 0 && cube < marks.baseCellCubeCount &&
                marks.baseCellCubes[cube] != 0)
                y = nullptr;
        }
        const int32_t h = (i % per) / e % f.H;
        /* the slice's own cube's states */
        const ThreadStates* states = slices != nullptr ? slices + static_cast<int64_t>(h) * T : nullptr;
        memset(table, 0, static_cast<size_t>(f.R) * RFIM_CELLS * 4);
        int32_t c = 0;
        double sum = 0, squares = 0, mean = 0, dev = 0;
        for (int32_t j = 0; y != nullptr && j < V; ++j)
            if (!isMissing(y[j])) ++c, sum += y[j], squares += y[j] * y[j];
        RfimMeanDev(c, sum, squares, &mean, &dev);
        /* the joint classes over every state the Captain holds, state j of the row being the Captain's state j */
        for (int32_t t = 0, j0 = 0; held && y != nullptr && !isMissing(mean) && dev > 0.0 && t < T; j0 += states[t].count, ++t)
            for (int32_t j = 0; j < states[t].count && j0 + j < V; ++j) {
                const double value = y[j0 + j];
                const double* x = stateOf(states[t], locals[h], j);
                if (isMissing(value) || x == nullptr) continue;
                const int32_t a = RfimClass(value, mean, dev);
                for (int32_t k = 0; k < f.R; ++k) {
                    const int64_t fr = static_cast<int64_t>(h) * f.R + k;
                    const double level = element(x, f.slots[k], states[t].width);
                    if (isMissing(level) || isMissing(f.meanLevel[fr]) || !(f.levelDev[fr] > 0.0)) continue;
                    table[k * RFIM_CELLS + a * 5 + RfimClass(level, f.meanLevel[fr], f.levelDev[fr])] += 1;
                }
            }
        double* measures = w->topMeasures + static_cast<int64_t>(i) * w->n;
        int32_t* numbers = w->topNumbers + static_cast<int64_t>(i) * w->n;
        for (int32_t k = 0; k < f.R; ++k)
            RfimInsertMeasure(f.numbers[k], measures, numbers, w->n, RfimMeasure(table + static_cast<int64_t>(k) * RFIM_CELLS));
    }
    release(pool, table);
    release(pool, slices);
    release(pool, locals);
    return QOV_OK;
}

}  // namespace

void CpnRfimRelease(CpnQueryStep* s) {
    freeFactors(s->c->node->base.pool, s->rfim);
    s->rfim = nullptr;
}
