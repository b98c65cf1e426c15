/*
** The hierarchy option of queries on both roles and the level passes of
** a query under a hierarchy on the Captains (see qovrhierrollup.h). The
** option is read by one routine on both roles, so that the General and
** every Captain always make the same broadcasts and failure sums and stop
** at the same item. A pass of sums, "none" and "missing" keeps to the
** Captain's own sub-portfolios: the value of a sub-portfolio over several
** Captains is the sum of their parts, which the ordinary merge of the
** query adds. A roll-up method needs a sub-portfolio's children whole: by
** state every Captain holds them all, each for its own states; by
** position the Captains first send every child to the owner of its
** parent, which folds the parts of one child and computes the parent on
** its pricing threads. The children's sums are added into their parents
** on the pricing threads too. Either work keeps each thread to its own
** states, or, with enough threads and parents for the node's spread
** threshold, deals the parents out over the threads, each over every
** thread's states (HierRollupMode).
*/
#include "grid/query/qovrhierrollup.h"

#include <strings.h>

#include <cstring>

#include "grid/merge/qovcapmerge.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrsknet.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

namespace {

constexpr int32_t kStop = INT32_MIN;          /* an item the General could not read: every node stops the option */
constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kRefused = 0x803FC009u;

GridFunctionSlots* tb() { return ostrelTable(); }

void* nodeAlloc(NodeState* ns, int64_t bytes) {
    QOVPool* p = ns->base.pool;
    return p != nullptr && bytes > 0 ? p->alloc(p, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
}
void nodeFree(NodeState* ns, void* p) {
    if (p != nullptr && ns->base.pool != nullptr) ns->base.pool->free(ns->base.pool, p);
}

/* One side of the option: the General reads each item from the client before broadcasting it. */
struct Relay {
    NodeState* ns;
    GenStepContext* ctx;        /* the General's, null on a Captain */
    char cell[HIER_CELL_BYTES];
};

int32_t relayInt(Relay& r) {
    int32_t v = 0;
    if (r.ctx != nullptr && ostrelReadInt(r.ctx->gen, &v) != QOV_OK) v = kStop;
    ostrelBcastInt(&v, tb()->generalRank);
    return v;
}

/* n characters into buf (at most HIER_MAX_NAME); the General drains nothing here. */
void relayChars(Relay& r, char* buf, int32_t n) {
    if (n <= 0) return;
    if (r.ctx != nullptr && QOVReadFromClient(r.ns->client, buf, n, r.ctx->gen->charMap) != QOV_OK) memset(buf, 0, static_cast<size_t>(n));
    ostrel_MPI_Bcast(buf, n, tb()->typeChar, tb()->generalRank, tb()->commWorld);
}

/* A cell text of length n: its first 32 characters go out, the General reads and drops the rest. */
void relayText(Relay& r, int32_t n) {
    memset(r.cell, 0, sizeof r.cell);
    const int32_t kept = n < HIER_CELL_BYTES - 1 ? n : HIER_CELL_BYTES - 1;
    if (r.ctx != nullptr) {
        if (kept > 0 && QOVReadFromClient(r.ns->client, r.cell, kept, r.ctx->gen->charMap) != QOV_OK) memset(r.cell, 0, sizeof r.cell);
        if (n > kept) QOVReadFromClient(r.ns->client, nullptr, n - kept, r.ctx->gen->charMap);
    }
    if (kept > 0) ostrel_MPI_Bcast(r.cell, kept, tb()->typeChar, tb()->generalRank, tb()->commWorld);
}

/* The failure flags of all nodes summed; the General tells the client the sum. */
int32_t failureSum(Relay& r, int32_t own) {
    const int32_t sum = ostrelCapAndGenSync(r.ns->ownRank, own);
    if (r.ctx != nullptr) ostrelWriteInt(r.ns, sum);
    return sum;
}

bool captainSide(const NameInfo& v) { return OutVarCaptainSide(v); }

/* A Captain's cell of a client output-variable number: its Captain-side ordinal, else u plus its mark-to-market-only ordinal, else -1. */
int32_t columnOf(const NodeState* ns, int32_t number, int32_t outColumns) {
    if (number < 0 || number >= ns->outVarCount || ns->outVars == nullptr) return -1;
    int32_t side = 0, mtm = 0;
    for (int32_t i = 0; i < number; ++i) {
        side += captainSide(ns->outVars[i]) ? 1 : 0;
        mtm += OutVarMtmOnly(ns->outVars[i]) ? 1 : 0;
    }
    if (captainSide(ns->outVars[number])) return side;
    if (OutVarMtmOnly(ns->outVars[number])) return outColumns + mtm;
    return -1;
}

void countColumns(const NodeState* ns, int32_t* out, int32_t* all) {
    int32_t side = 0, mtm = 0;
    for (int32_t i = 0; ns->outVars != nullptr && i < ns->outVarCount; ++i) {
        side += captainSide(ns->outVars[i]) ? 1 : 0;
        mtm += OutVarMtmOnly(ns->outVars[i]) ? 1 : 0;
    }
    *out = side;
    *all = side + mtm;
}

void badIndex(NodeState* ns, const QOVChar* where, int32_t length) {
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(7), length, where);
}

struct Fresh {
    char*    name = nullptr;
    int32_t* levels = nullptr;
    char*    names = nullptr;
};

void freeFresh(NodeState* ns, Fresh& f) {
    nodeFree(ns, f.name);
    nodeFree(ns, f.levels);
    nodeFree(ns, f.names);
    f = Fresh{};
}

/*
** The option after its name length L (> 0), on either role: the name, the
** levels and one entry per logical cube. The new name, levels and (on a
** Captain) tables go to f; *tables counts the entries that carried one.
*/
QovStatus readOption(Relay& r, int32_t L, int32_t classCount, HierRollup& shape, Fresh& f, int32_t* tables) {
    NodeState* ns = r.ns;
    const bool captain = r.ctx == nullptr;
    *tables = 0;
    char name[HIER_MAX_NAME];
    relayChars(r, name, L);
    f.name = static_cast<char*>(nodeAlloc(ns, L));
    QovStatus st = f.name == nullptr ? kNoMem : QOV_OK;
    if (f.name != nullptr) memcpy(f.name, name, static_cast<size_t>(L));
    const int32_t n = relayInt(r);
    if (n < 0 || n > classCount) return kRefused;
    shape.levelCount = n;
    f.levels = static_cast<int32_t*>(nodeAlloc(ns, int64_t{n} * 4 + 4));
    if (f.levels == nullptr) st = kNoMem;
    bool levelsOk = true;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = relayInt(r);
        if (v < 0 || v >= classCount) levelsOk = false;
        if (f.levels != nullptr) f.levels[k] = v;
    }
    if (!levelsOk) return kRefused;
    const int32_t rowsPerTable = n + 1;
    const int64_t tableBytes = int64_t{shape.columns} * rowsPerTable * HIER_CELL_BYTES;
    if (captain && shape.cubeCount > 0 && tableBytes > 0) {
        f.names = static_cast<char*>(nodeAlloc(ns, tableBytes * shape.cubeCount));
        if (f.names == nullptr) st = kNoMem;
    }
    for (int32_t i = 0; i < shape.cubeCount; ++i) {
        const int32_t marker = relayInt(r);
        if (marker == -1) continue;
        if (marker == -2) {
            const int32_t k = relayInt(r);
            if (k == kStop) return kRefused;
            if (!captain) continue;
            if (k >= 0 && k < i) {
                if (f.names != nullptr)
                    memcpy(f.names + tableBytes * i, f.names + tableBytes * k, static_cast<size_t>(tableBytes));
            } else {
                badIndex(ns, L"cpnReceiveHierRollupData", 24);
            }
            continue;
        }
        if (marker != 0) return kRefused;
        ++*tables;
        const int32_t m = relayInt(r);
        int32_t* map = m >= 0 && m <= HIER_MAX_COLUMNS ? static_cast<int32_t*>(nodeAlloc(ns, int64_t{m} * 4 + 4)) : nullptr;
        if (failureSum(r, map == nullptr ? 1 : 0) != 0) {
            nodeFree(ns, map);
            return kNoMem;
        }
        for (int32_t j = 0; j < m; ++j) {
            const int32_t number = relayInt(r);
            map[j] = captain ? columnOf(ns, number, shape.outColumns) : -1;
        }
        if (failureSum(r, 0) != 0) {
            nodeFree(ns, map);
            return kRefused;
        }
        QovStatus rows = QOV_OK;
        for (;;) {
            const int32_t level = relayInt(r);
            if (level == -2) break;
            if (level < -1 || level >= n) {
                rows = kRefused;
                break;
            }
            for (int32_t j = 0; j < m && rows == QOV_OK; ++j) {
                const int32_t len = relayInt(r);
                if (len < 0 || len > HIER_MAX_TEXT) {
                    rows = kRefused;
                    break;
                }
                relayText(r, len);
                if (!captain || f.names == nullptr || map[j] < 0 || map[j] >= shape.columns) continue;
                char* cell = f.names + tableBytes * i + (int64_t{level + 1} * shape.columns + map[j]) * HIER_CELL_BYTES;
                memset(cell, 0, HIER_CELL_BYTES);
                if (!(strlen(r.cell) == 5 && strncasecmp(r.cell, "_SUM_", 5) == 0)) memcpy(cell, r.cell, strlen(r.cell));
            }
            if (rows != QOV_OK) break;
        }
        nodeFree(ns, map);
        if (rows != QOV_OK) return rows;
    }
    return st;
}

QovStatus optHierarchy(NodeState* ns, GenStepContext* ctx, int32_t classCount, int32_t* changed) {
    Relay r{ns, ctx, {}};
    HierRollup* h = ns->hierarchy;
    if (h == nullptr) {
        h = static_cast<HierRollup*>(nodeAlloc(ns, sizeof(HierRollup)));
        ns->hierarchy = h;
    }
    HierRollup shape{};
    shape.cubeCount = ns->logicalCubes > 0 ? ns->logicalCubes : 1;
    if (ctx == nullptr) countColumns(ns, &shape.outColumns, &shape.columns);
    const int32_t L = relayInt(r);
    const int32_t oldLength = h != nullptr ? h->nameLength : 0;
    if (changed != nullptr && L != oldLength && !(L <= 0 && oldLength <= 0)) *changed = 1;
    if (L <= 0 || L > HIER_MAX_NAME) {
        if (h != nullptr) h->nameLength = 0;
        return L <= 0 || L == kStop ? (L == kStop ? kRefused : QOV_OK) : kRefused;
    }
    Fresh f;
    int32_t tables = 0;
    QovStatus st = readOption(r, L, classCount, shape, f, &tables);
    if (st == QOV_OK && h == nullptr) st = kNoMem;
    if (changed != nullptr && h != nullptr && L == oldLength && h->name != nullptr && f.name != nullptr &&
        strncasecmp(h->name, f.name, static_cast<size_t>(L)) != 0)
        *changed = 1;
    if (st != QOV_OK) {
        freeFresh(ns, f);
        if (h != nullptr) h->nameLength = 0;
        return st;
    }
    nodeFree(ns, h->name);
    nodeFree(ns, h->levels);
    nodeFree(ns, h->names);
    shape.program = h->program;
    shape.kinds = h->kinds;
    shape.handles = h->handles;
    shape.bindCubes = h->bindCubes;
    shape.bindWidth = h->bindWidth;
    shape.varNames = h->varNames;
    shape.varNameEntries = h->varNameEntries;
    *h = shape;
    h->name = f.name;
    h->levels = f.levels;
    h->names = f.names;
    /* a hierarchy without any method table is not used */
    h->nameLength = tables > 0 ? L : 0;
    return QOV_OK;
}

}  // namespace

bool UsingHierarchyForThisQuery(const NodeState* ns) {
    return ns != nullptr && ns->hierarchy != nullptr && ns->hierarchy->nameLength > 0;
}

bool HierarchyRunsQuery(const NodeState* ns, int32_t kind) {
    /* details, sensitivities, column information and risk-factor values do not sum sub-portfolios */
    return UsingHierarchyForThisQuery(ns) && kind != 5 && kind != 6 && kind != 7 && kind != 10;
}

QovStatus GenOptHierarchy(GenStepContext* ctx, int32_t* changed) {
    if (ctx == nullptr || ctx->gen == nullptr || ctx->gen->node == nullptr) return kRefused;
    return optHierarchy(ctx->gen->node, ctx, ctx->classCount, changed);
}

QovStatus CpnOptHierarchy(NodeState* ns, int32_t classCount) {
    if (ns == nullptr) return kRefused;
    return optHierarchy(ns, nullptr, classCount, nullptr);
}

int32_t HierMethodCode(const HierRollup* h, int32_t cube, int32_t level, int32_t column) {
    if (h == nullptr || h->names == nullptr || cube < 0 || cube >= h->cubeCount || level < -1 || level >= h->levelCount ||
        column < 0 || column >= h->columns)
        return HIER_SUM;
    const int64_t row = int64_t{cube} * (h->levelCount + 1) + level + 1;
    const char* cell = h->names + (row * h->columns + column) * HIER_CELL_BYTES;
    if (cell[0] == '\0') return HIER_SUM;
    const size_t n = strnlen(cell, HIER_CELL_BYTES);
    if (n == 6 && strncasecmp(cell, "_NONE_", 6) == 0) return HIER_NONE;
    if (n == 9 && strncasecmp(cell, "_MISSING_", 9) == 0) return HIER_MISSING;
    return HIER_METHOD;
}

int32_t HierRollupMode(const NodeState* ns, int32_t threads, int32_t parents) {
    const int64_t k = ns != nullptr ? ns->rollupSpread : HIER_SPREAD_DEFAULT;
    const int32_t least = threads < parents ? threads : parents;
    return k + 1 < least ? HIER_MODE_SPREAD : HIER_MODE_OWN;
}

/* ======================================================== Level passes */

namespace {

double missingValue() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}
bool isMissing(double x) { return x != x; }

/* The per-query state of the passes on one Captain. */
struct Passes {
    NodeState* ns;
    QueryCubes* q;
    QOVPool* pool;
    const HierRollup* h;
    int32_t K;
    int32_t* sel;               /* the running selection (levels below the current one grouped) */
    int32_t grouped;            /* its grouping count */
    int32_t A;                  /* code rows: the active cubes */
    int32_t W;                  /* code columns: the query's values and extra values */
    bool spread;                /* by position over several Captains: a sub-portfolio's children lie on several */
    bool takesPart;             /* this Captain's sums are the query's */
    int32_t instVar;            /* the instrument class variable the leaves are summed by as well, -1 none */
    int32_t childVar;           /* the children's class variable of the level being rolled when it is not a level's, -1 */
};

/* A PORTQUERY run's cubes hold position values: every level sums them, whatever its tables name. */
bool sumsEverything(const Passes& p) { return p.ns != nullptr && p.ns->options.runType == OSTREL_TASK_PORTQUERY; }

/* Codes of level L per active cube and value: output values map to the table's output cells, extra values after them. */
void codesOf(const Passes& p, int32_t L, int32_t* codes) {
    const int32_t V = p.q != nullptr ? p.q->V : p.W;
    for (int32_t a = 0; a < p.A; ++a)
        for (int32_t g = 0; g < p.W; ++g) {
            const int32_t column = g < V ? g : p.h->outColumns + (g - V);
            codes[a * p.W + g] = sumsEverything(p) ? HIER_SUM : HierMethodCode(p.h, a, L, column);
        }
}

bool anyMethod(const Passes& p, const int32_t* codes) {
    for (int32_t i = 0; i < p.A * p.W; ++i)
        if (codes[i] == HIER_METHOD) return true;
    return false;
}

void combine(double* to, const double* from, int32_t code, int32_t keepMissing) {
    if (code == HIER_MISSING) *to = missingValue();
    else if (code == HIER_SUM) qovrskAddQueryValues(to, from, 1, keepMissing);
}

void mergeStats(InstStats& d, const InstStats& s) {
    if (!isMissing(s.minimum)) d.minimum = isMissing(d.minimum) || s.minimum < d.minimum ? s.minimum : d.minimum;
    if (!isMissing(s.maximum)) d.maximum = isMissing(d.maximum) || s.maximum > d.maximum ? s.maximum : d.maximum;
    if (!isMissing(s.sumSquares)) d.sumSquares = isMissing(d.sumSquares) ? s.sumSquares : d.sumSquares + s.sumSquares;
}

/* A thread's sums for nodes parents: the same shape as s, zero-filled; null without memory. */
ThreadQuerySamples* parentSamples(QOVPool* pool, const ThreadQuerySamples* s, int32_t nodes, int32_t A) {
    auto* d = static_cast<ThreadQuerySamples*>(pool->alloc(pool, sizeof(ThreadQuerySamples), QOV_ALLOC_ZERO));
    if (d == nullptr) return nullptr;
    *d = *s;
    d->nodes = nodes;
    d->vectors = nullptr;
    d->missing = nullptr;
    d->instStats = nullptr;
    d->scenCounts[0] = d->scenCounts[1] = nullptr;
    d->groupCounts = nullptr;
    if (nodes <= 0) return d;
    const uint64_t N = static_cast<uint64_t>(nodes);
    d->vectors = static_cast<double**>(pool->alloc(pool, N * sizeof(double*), 0));
    auto* block = static_cast<double*>(pool->alloc(pool, N * static_cast<uint64_t>(s->valuesPerNode) * 8 + 8, QOV_ALLOC_ZERO));
    if (d->vectors == nullptr || block == nullptr) return nullptr;
    for (int32_t i = 0; i < nodes; ++i) d->vectors[i] = block + static_cast<int64_t>(i) * s->valuesPerNode;
    const uint64_t groups = static_cast<uint64_t>(s->groups > 0 ? s->groups : 1);
    if (s->missing != nullptr && (d->missing = static_cast<int32_t*>(pool->alloc(pool, N * groups * 4, QOV_ALLOC_ZERO))) == nullptr)
        return nullptr;
    if (s->instStats != nullptr) {
        const uint64_t cells = N * static_cast<uint64_t>(A);
        d->instStats = static_cast<InstStats*>(pool->alloc(pool, cells * sizeof(InstStats), 0));
        if (d->instStats == nullptr) return nullptr;
        for (uint64_t i = 0; i < cells; ++i) d->instStats[i] = InstStats{missingValue(), missingValue(), missingValue()};
    }
    for (int32_t k = 0; k < 2; ++k)
        if (s->scenCounts[k] != nullptr && s->scenEntries > 0 &&
            (d->scenCounts[k] = static_cast<int32_t*>(pool->alloc(pool, N * static_cast<uint64_t>(s->scenEntries) * 4, QOV_ALLOC_ZERO))) == nullptr)
            return nullptr;
    if (s->groupCounts != nullptr && (d->groupCounts = static_cast<int32_t*>(pool->alloc(pool, N * groups * 4, QOV_ALLOC_ZERO))) == nullptr)
        return nullptr;
    return d;
}

/* Child c's sums of one thread added into parent p by the codes. */
void addChild(const Passes& p, const ThreadQuerySamples* s, ThreadQuerySamples* d, int32_t c, int32_t parent, const int32_t* codes) {
    const QueryCubes* q = p.q;
    const int32_t V = q->V, X = q->X;
    const double* from = s->vectors[c];
    double* to = d->vectors[parent];
    const int64_t S = s->states;
    const int32_t blocks = q->activeCubes > 1 ? q->activeCubes : 1;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        const CubeQueryCtx& cube = q->cubes[j];
        const int32_t a = cube.activePos;
        /* a cell's sums once: the cubes sharing it after the first hold nothing apart */
        if (a < 0 || a >= p.A || QueryCubeLeadsCell(q, j) == 0) continue;
        const int32_t first = QueryCubeFirstSlice(q, a), E = cube.resultSets > 1 ? cube.resultSets : 1;
        for (int32_t g = 0; g < V; ++g) {
            const int32_t code = codes[a * p.W + g];
            if (code == HIER_NONE) continue;
            for (int64_t set = first; set < first + E; ++set)
                for (int64_t i = 0; i < S; ++i) {
                    const int64_t at = (set * S + i) * V + g;
                    combine(to + at, from + at, code, 0);
                }
        }
        if (s->baseCase == 0 || (blocks == 1 && j > 0)) continue;
        const int64_t base = s->baseOffset + static_cast<int64_t>(blocks > 1 ? a : 0) * (V + X);
        for (int32_t g = 0; g < V + X && g < p.W; ++g) {
            const int32_t code = codes[a * p.W + g];
            if (code != HIER_NONE) combine(to + base + g, from + base + g, code, 0);
        }
    }
    const int64_t groups = s->groups > 0 ? s->groups : 1;
    for (int64_t k = 0; s->missing != nullptr && k < groups; ++k) d->missing[parent * groups + k] += s->missing[c * groups + k];
    for (int64_t k = 0; s->groupCounts != nullptr && k < groups; ++k) d->groupCounts[parent * groups + k] += s->groupCounts[c * groups + k];
    for (int32_t m = 0; m < 2; ++m)
        for (int64_t e = 0; s->scenCounts[m] != nullptr && e < s->scenEntries; ++e)
            d->scenCounts[m][parent * s->scenEntries + e] += s->scenCounts[m][c * s->scenEntries + e];
    for (int64_t a = 0; s->instStats != nullptr && a < p.A; ++a) mergeStats(d->instStats[parent * p.A + a], s->instStats[c * p.A + a]);
}

/* The grid's millisecond clock (0 outside a grid run). */
int64_t gridClock() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* A step's timing line when the timing trace is on (and the run is not interactive). */
void timingLine(NodeState* ns, const char* step, int64_t since) {
    if (ns == nullptr || (ns->options.runFlags & OSTREL_RUN_TIMING) == 0 || ns->options.interactiveMode != 0 || ns->errJnl == nullptr)
        return;
    qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain %d: %hs took %.3f seconds.", 0, ns->ownRank, step,
                     static_cast<double>(gridClock() - since) / 1000.0);
}

/* The children of a level added into their parents by the codes (the task record of kind 24). */
struct AddRun {
    const Passes* p;
    const ClTree* old;
    const int32_t* parentOf;
    ThreadQuerySamples* const* from;
    ThreadQuerySamples* const* to;
    const int32_t* codes;
    int32_t mode;               /* HIER_MODE_OWN or HIER_MODE_SPREAD */
    int32_t threads;
};

/*
** Kind 24 on one thread: every child's sums of the thread added into its
** parent's; spread (mode 2) the children of the parents dealt to this
** thread, in every thread's sums. Either way a parent's cell takes its
** children in list order, so both modes give the same sums.
*/
QovStatus HierRollupSkipLevels(ThreadCtx* tc) {
    const AddRun* r = tc != nullptr && tc->task != nullptr ? static_cast<const AddRun*>(tc->task->data) : nullptr;
    if (r == nullptr) return QOV_OK;
    const int32_t t = tc->threadIndex;
    const bool spread = r->mode == HIER_MODE_SPREAD && r->threads > 0;
    const int32_t u0 = spread ? 0 : t, u1 = spread ? r->threads : t + 1;
    /* spread, each child dealt to this thread once, into every thread's sums */
    for (const ClNode* c = r->old->first; c != nullptr; c = c->next) {
        const int32_t parent = r->parentOf[c->seq];
        if (parent < 0 || (spread && parent % r->threads != t)) continue;
        for (int32_t u = u0; u < u1; ++u) {
            const ThreadQuerySamples* s = r->from[u];
            ThreadQuerySamples* d = r->to[u];
            if (s == nullptr || d == nullptr || s->vectors == nullptr || c->seq >= s->nodes) continue;
            addChild(*r->p, s, d, c->seq, parent, r->codes);
        }
    }
    return QOV_OK;
}

/* A roll-up task that failed on the threads. */
QovStatus taskFailed(const Passes& p) {
    if (QOVJournal* j = p.ns->taskJnl != nullptr ? p.ns->taskJnl : p.q->journal) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(214));
    return kRefused;
}

/* ======================================================== Levels computed by roll-up methods */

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
    const int32_t* firstChild;  /* per parent, parents + 1 entries */
    const int32_t* children;    /* the children's numbers, parent after parent */
    const uint8_t* keys;        /* per parent: its key bytes */
    const uint8_t* inputClass;  /* per child: its value of the children's class variable */
    int32_t  keyBytes;
    int32_t  inputWidth;
    int32_t  parents;
    int32_t  maxChildren;
    int32_t  W;
    int32_t  variable;          /* -1 every value */
    int32_t  node;              /* -1 every parent */
    int32_t  baseThread;        /* the thread whose sums carry the base case, -1 none */
    const int32_t* firstState;  /* per thread: its first state among the node's */
    RollupNodeCtx* slotCtx;     /* per slot */
    double*  scratch;           /* per slot: maxChildren input rows of W, then the node row */
    int32_t  mode;              /* HIER_MODE_OWN or HIER_MODE_SPREAD */
    int32_t  threads;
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
        for (int32_t g = 0; g < r.W; ++g) inputs[static_cast<int64_t>(i) * r.W + g] = g < w && from != nullptr ? from[g] : missingValue();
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
        st.horizon = baseCase != 0 ? 0 : horizonValues != nullptr && h >= 1 && h <= p.ns->horizons ? static_cast<int32_t>(horizonValues[h - 1]) : 0;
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
            ctx->inputClassValues = r.inputClass != nullptr ? r.inputClass + static_cast<int64_t>(r.firstChild[k]) * r.inputWidth : nullptr;
            for (int32_t g = g0; g < g1; ++g) {
                ctx->outVar = g;
                for (int32_t j = 0; j < q->cubeCount; ++j) {
                    const CubeQueryCtx& cube = q->cubes[j];
                    const int32_t a = cube.activePos;
                    if (QueryCubeLeadsCell(q, j) == 0 || a < 0 || a >= p.A || r.codes[a * W + g] != HIER_METHOD) continue;
                    MethodSpec* m = r.handles[a * W + g];
                    if (m == nullptr) {
                        if (q->journal != nullptr) qovlStatusToJnl(q->journal, QOV_LVL_ERROR, ostrelMsg(6), 21, L"rollupOneSubportState");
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

/*
** The query's shape for the roll-up program (cubes, states, names) and
** the program built for it; 0, or the build's status.
*/
QovStatus buildProgram(const Passes& p) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount;
    int32_t states = 0;
    for (int32_t t = 0; q->samples != nullptr && t < T; ++t) states += q->samples[t] != nullptr ? q->samples[t]->states : 0;
    if (q->samples == nullptr) states = q->totalStates;
    auto* cubes = static_cast<RollupCube*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.A) * sizeof(RollupCube), QOV_ALLOC_ZERO));
    char (*names)[33] = valueNames(p);
    QovStatus st = cubes == nullptr || names == nullptr ? kNoMem : QOV_OK;
    for (int32_t j = 0; st == QOV_OK && j < q->cubeCount; ++j) {
        const int32_t a = q->cubes[j].activePos;
        if (a < 0 || a >= p.A) continue;
        cubes[a] = RollupCube{q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1, QueryCubeFirstSlice(q, a), states};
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
    auto* children = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(old->count > 0 ? old->count : 1) * 4, 0));
    auto* firstState = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(T) * 4, QOV_ALLOC_ZERO));
    auto* slotCtx = static_cast<RollupNodeCtx*>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(RollupNodeCtx), QOV_ALLOC_ZERO));
    char (*names)[33] = valueNames(p);
    /* the class variables, the parents' keys and the children's class values */
    const CCVarLevels* cc = q->ccvars;
    const int32_t K = p.K;
    auto* classVars = static_cast<RollupClassVar*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * sizeof(RollupClassVar), QOV_ALLOC_ZERO));
    auto* keyAt = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    auto* keyIndex = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    QovStatus st = firstChild == nullptr || children == nullptr || firstState == nullptr || slotCtx == nullptr || names == nullptr ||
                           classVars == nullptr || keyAt == nullptr || keyIndex == nullptr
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
            if (cc != nullptr && cc->vars != nullptr) memcpy(classVars[v].name, cc->vars[v].name, static_cast<size_t>(nameLen(cc->vars[v].name, 32)));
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
    auto* keys = st == QOV_OK ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * (r.keyBytes > 0 ? r.keyBytes : 1), QOV_ALLOC_ZERO)) : nullptr;
    auto* inputClass = st == QOV_OK && r.inputWidth > 0
                           ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(old->count > 0 ? old->count : 1) * r.inputWidth, QOV_ALLOC_ZERO))
                           : nullptr;
    auto* scratch = st == QOV_OK ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(T) * (static_cast<uint64_t>(r.maxChildren) + 1) * p.W * 8, 0))
                                 : nullptr;
    auto* placed = st == QOV_OK ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P > 0 ? P : 1) * 4, QOV_ALLOC_ZERO)) : nullptr;
    if (st == QOV_OK && (keys == nullptr || (r.inputWidth > 0 && inputClass == nullptr) || scratch == nullptr || placed == nullptr)) st = kNoMem;
    if (st == QOV_OK) {
        for (ClNode* n = nt->first; n != nullptr; n = n->next)
            for (int32_t v = 0; v < K && n->seq < P; ++v)
                if (keyAt[v] >= 0 && cc != nullptr)
                    if (const uint8_t* value = qovrskccInt2Key(cc, v, n->key[keyIndex[v]]))
                        memcpy(keys + static_cast<int64_t>(n->seq) * r.keyBytes + keyAt[v], value, static_cast<size_t>(classVars[v].width));
        for (ClNode* n = old->first; n != nullptr; n = n->next) {
            const int32_t k = parentOf[n->seq];
            if (k < 0 || k >= P) continue;
            const int32_t at = firstChild[k] + placed[k]++;
            children[at] = n->seq;
            if (inputClass != nullptr && childIndex >= 0 && cc != nullptr)
                if (const uint8_t* value = qovrskccInt2Key(cc, below, n->key[childIndex]))
                    memcpy(inputClass + static_cast<int64_t>(at) * r.inputWidth, value, static_cast<size_t>(r.inputWidth));
        }
        for (int32_t t = 0, at = 0; t < T; ++t) {
            firstState[t] = at;
            const ThreadQuerySamples* s = from[t];
            at += s != nullptr ? s->states : 0;
            if (s != nullptr && s->baseCase != 0 && r.baseThread < 0) r.baseThread = t;
        }
        const int32_t level = x >= 0 ? p.h->levels[x] : -1;
        for (int32_t t = 0; t < T; ++t)
            slotCtx[t] = RollupNodeCtx{names, p.W, level, below, keyAt, classVars, K, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, h->varNames};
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
            RollupThreadStore* stores = static_cast<RollupThreadStore*>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(RollupThreadStore), QOV_ALLOC_ZERO));
            auto* perCube = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(T) * p.A * 4, QOV_ALLOC_ZERO));
            if (stores == nullptr || perCube == nullptr) st = kNoMem;
            for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
                const ThreadQuerySamples* s = fresh[t];
                for (int32_t a = 0; a < p.A; ++a) perCube[t * p.A + a] = s != nullptr ? s->states : 0;
                stores[t] = RollupThreadStore{perCube + t * p.A, s != nullptr ? s->vectors : nullptr, s != nullptr ? s->states : 0};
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
    for (void* m : {static_cast<void*>(firstChild), static_cast<void*>(children), static_cast<void*>(firstState), static_cast<void*>(slotCtx),
                    static_cast<void*>(names), static_cast<void*>(classVars), static_cast<void*>(keyAt), static_cast<void*>(keyIndex),
                    static_cast<void*>(keys), static_cast<void*>(inputClass), static_cast<void*>(scratch), static_cast<void*>(placed)})
        if (m != nullptr) pool->free(pool, m);
    return st;
}

/*
** The sub-portfolios of level x from the current ones: the grouped level
** variables below x leave the key, children of one new key become one
** parent, and every thread's sums are formed by codes (one row per active
** cube and value). Without a tree (no positions) only the selection moves.
*/
/* ======================================================== A level's parents gathered on their owners */

/*
** By position the children of a sub-portfolio lie on several Captains,
** each Captain holding its own part of each. Before a level naming roll-up
** methods is computed, every Captain sends each of its children to the
** owner of the child's parent (the parent's packed key hashed over the
** Captains that hold sums), one partner per round; the owner folds the
** parts of one child that came from several Captains into one (the
** child's key names it) and computes its parents from their whole
** children. Afterwards each parent lives on its owner only.
*/

/* Captain me's partner in round r over C Captains (roundCount rounds, every pair once); -1 sits the round out. */
int32_t roundPartner(int32_t C, int32_t r, int32_t me) {
    const int32_t m = (C % 2 == 0 ? C : C + 1) - 1;
    if (m <= 0) return -1;
    int32_t partner = me == m ? r : ((2 * r - me) % m + m) % m;
    if (me != m && partner == me) partner = m;
    return partner < C && partner != me ? partner : -1;
}
int32_t roundCount(int32_t C) { return C <= 1 ? 0 : (C % 2 == 0 ? C - 1 : C); }

/* Does any cube's table name a roll-up method at level x? The same answer on every Captain. */
bool levelNamesMethod(const HierRollup* h, int32_t x) {
    for (int32_t c = 0; h != nullptr && c < h->cubeCount; ++c)
        for (int32_t j = 0; j < h->columns; ++j)
            if (HierMethodCode(h, c, x, j) == HIER_METHOD) return true;
    return false;
}

/* What one child record carries, the same on every Captain of a query; every part 8-byte aligned but the counts last. */
struct ChildShape {
    int32_t keyBytes;           /* the child's packed key */
    int32_t cells;              /* ClCell per node */
    int32_t base;               /* the thread carrying the base case, -1 none */
    int32_t slices;
    int32_t groups;             /* missing and group counts per node, when kept */
    int32_t scenEntries;        /* scenario counts per node and list, when kept */
    int32_t hasMissing, hasGroupCounts, hasScen, hasInst;
    int32_t instWidth;          /* the query's instrument-variable sums per node, after the cells; 0 none */
    int64_t stateValues;        /* slices x every thread's states x V */
    int64_t baseValues;         /* base-case blocks x (V + X) on the base thread */
    int64_t bytes;              /* a record, a multiple of 8 */
};

ChildShape childShape(const Passes& p, const int32_t* full) {
    const QueryCubes* q = p.q;
    ThreadQuerySamples* const* s = q->samples;
    const int32_t T = q->compute->threadCount;
    ChildShape c{};
    c.keyBytes = static_cast<int32_t>(qovcapKeyLength(q->ccvars, full));
    c.cells = q->activeCubes > 0 ? q->activeCubes : 0;
    c.base = -1;
    c.slices = QuerySlices(q);
    c.instWidth = q->instCount > 0 && q->instStride > 0 ? q->instStride : 0;
    int64_t states = 0;
    for (int32_t t = 0; t < T; ++t) {
        states += s[t]->states;
        if (s[t]->baseCase != 0 && c.base < 0) c.base = t;
    }
    c.stateValues = int64_t{c.slices} * states * q->V;
    if (c.base >= 0) {
        const ThreadQuerySamples* b = s[c.base];
        c.baseValues = int64_t{q->activeCubes > 1 ? q->activeCubes : 1} * (q->V + q->X);
        c.groups = b->groups > 0 ? b->groups : 1;
        c.scenEntries = b->scenEntries;
        c.hasMissing = b->missing != nullptr ? 1 : 0;
        c.hasGroupCounts = b->groupCounts != nullptr ? 1 : 0;
        c.hasScen = b->scenCounts[0] != nullptr && b->scenCounts[1] != nullptr && b->scenEntries > 0 ? 1 : 0;
        c.hasInst = b->instStats != nullptr ? 1 : 0;
    }
    const int64_t ints = int64_t{c.groups} * (c.hasMissing + c.hasGroupCounts) + int64_t{2} * c.scenEntries * c.hasScen;
    c.bytes = c.keyBytes + int64_t{c.cells} * 24 + 8 * (c.instWidth + c.stateValues + c.baseValues) + int64_t{p.A} * c.hasInst * 24 + 4 * ints;
    c.bytes = (c.bytes + 7) / 8 * 8;
    return c;
}

/* The level numbers of a key (the grouped variables in class order) as one entry per class variable. */
void fullLevels(const Passes& p, const int32_t* key, int32_t* full) {
    for (int32_t v = 0, at = 0; v < p.K; ++v) full[v] = p.sel[v] == -1 ? (key != nullptr ? key[at++] : 0) : CC_LEVEL_NOT_IN_KEY;
}

/* Child c of the threads' sums s as one record at out. */
void packChild(const Passes& p, const ChildShape& c, ThreadQuerySamples* const* s, const ClNode* node, int32_t* full, uint8_t* out) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount, V = q->V, k = node->seq;
    memset(out, 0, static_cast<size_t>(c.bytes));
    fullLevels(p, node->key, full);
    GetKeyValues(q->ccvars, full, out);
    uint8_t* o = out + c.keyBytes;
    memcpy(o, node->cells, static_cast<size_t>(c.cells) * 24);
    o += int64_t{c.cells} * 24;
    /* a node the sums do not reach sends zeros */
    if (c.instWidth > 0 && q->instSums != nullptr && k < q->instNodes && q->instStride == c.instWidth)
        memcpy(o, q->instSums + int64_t{k} * c.instWidth, static_cast<size_t>(c.instWidth) * 8);
    o += int64_t{c.instWidth} * 8;
    for (int32_t set = 0; set < c.slices; ++set)
        for (int32_t t = 0; t < T; ++t) {
            const int64_t S = s[t]->states;
            memcpy(o, s[t]->vectors[k] + set * S * V, static_cast<size_t>(S * V) * 8);
            o += S * V * 8;
        }
    if (c.base < 0) return;
    const ThreadQuerySamples* b = s[c.base];
    memcpy(o, b->vectors[k] + b->baseOffset, static_cast<size_t>(c.baseValues) * 8);
    o += c.baseValues * 8;
    if (c.hasInst != 0) {
        memcpy(o, b->instStats + int64_t{k} * p.A, static_cast<size_t>(p.A) * sizeof(InstStats));
        o += int64_t{p.A} * 24;
    }
    auto ints = [&](const int32_t* from, int64_t n) {
        memcpy(o, from, static_cast<size_t>(n) * 4);
        o += n * 4;
    };
    if (c.hasMissing != 0) ints(b->missing + int64_t{k} * c.groups, c.groups);
    if (c.hasGroupCounts != 0) ints(b->groupCounts + int64_t{k} * c.groups, c.groups);
    for (int32_t m = 0; c.hasScen != 0 && m < 2; ++m) ints(b->scenCounts[m] + int64_t{k} * c.scenEntries, c.scenEntries);
}

/* A record's values and counts added into node k of the threads' sums d (a missing value makes the sum missing). */
void addChildRecord(const Passes& p, const ChildShape& c, ThreadQuerySamples* const* d, int32_t k, const uint8_t* in) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount, V = q->V;
    const uint8_t* o = in + c.keyBytes + int64_t{c.cells} * 24 + int64_t{c.instWidth} * 8;
    for (int32_t set = 0; set < c.slices; ++set)
        for (int32_t t = 0; t < T; ++t) {
            const int64_t S = d[t]->states;
            qovrskAddQueryValues(d[t]->vectors[k] + set * S * V, reinterpret_cast<const double*>(o), S * V, 0);
            o += S * V * 8;
        }
    if (c.base < 0) return;
    ThreadQuerySamples* b = d[c.base];
    qovrskAddQueryValues(b->vectors[k] + b->baseOffset, reinterpret_cast<const double*>(o), c.baseValues, 0);
    o += c.baseValues * 8;
    if (c.hasInst != 0) {
        for (int32_t a = 0; a < p.A; ++a) {
            InstStats x;
            memcpy(&x, o + int64_t{a} * 24, sizeof x);
            mergeStats(b->instStats[int64_t{k} * p.A + a], x);
        }
        o += int64_t{p.A} * 24;
    }
    auto ints = [&](int32_t* to, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            int32_t x;
            memcpy(&x, o + i * 4, 4);
            to[i] += x;
        }
        o += n * 4;
    };
    if (c.hasMissing != 0) ints(b->missing + int64_t{k} * c.groups, c.groups);
    if (c.hasGroupCounts != 0) ints(b->groupCounts + int64_t{k} * c.groups, c.groups);
    for (int32_t m = 0; c.hasScen != 0 && m < 2; ++m) ints(b->scenCounts[m] + int64_t{k} * c.scenEntries, c.scenEntries);
}

void addCells(ClCell* to, const ClCell* from, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        to[i].frequency += from[i].frequency;
        to[i].earliestT1 = MinCubeDate(to[i].earliestT1, from[i].earliestT1);
        to[i].earliestT2 = MinCubeDate(to[i].earliestT2, from[i].earliestT2);
    }
}

/* The node of key in t, appended when new (*made 1); null without memory. */
ClNode* findOrAppend(ClTree* t, const int32_t* key, ClNode** last, bool* made) {
    *made = false;
    auto* node = static_cast<ClNode*>(t->avl->find(t->index, key));
    if (node != nullptr) return node;
    node = ClNodeNew(t, key);
    if (node == nullptr) return nullptr;
    if (*last == nullptr) t->first = node;
    else (*last)->next = node;
    *last = node;
    *made = true;
    return node;
}

/* A netting column's positive parts in every node of s: a missing state value stays missing, a missing base-case value counts as 0. */
void positiveParts(const QueryCubes* q, ThreadQuerySamples* s, int32_t col) {
    const int64_t V = q->V, X = q->X, groups = static_cast<int64_t>(s->states) * QuerySlices(q);
    const int32_t A = q->activeCubes > 1 ? q->activeCubes : 1;
    for (int32_t k = 0; k < s->nodes; ++k) {
        double* v = s->vectors[k];
        for (int64_t g = 0; g < groups; ++g) {
            double& x = v[g * V + col];
            if (!isMissing(x)) x = x > 0 ? x : 0.0;
        }
        for (int32_t a = 0; s->baseCase != 0 && a < A; ++a) {
            double& x = v[s->baseOffset + a * (V + X) + col];
            x = !isMissing(x) && x > 0 ? x : 0.0;
        }
    }
}

/*
** The collateral of joined netting sets: each child of kids is one leaf's
** part of one set, joined from every Captain on the leaf's owner, with its
** sums in kidSums. The set of every child (its level of the netting-set
** variable: in its key when the run groups by it, else the query's fixed
** level) runs through the mitigation rows, and the child's mitigated
** column takes the result before the children are added into the leaves.
*/
QovStatus mitigateChildSets(const Passes& p, const ClTree* kids, ThreadQuerySamples** kidSums) {
    QueryCubes* q = p.q;
    const int32_t var = q->compute->netSetVar;
    if (var < 0 || var >= p.K || p.sel == nullptr) return kRefused;
    int32_t position = 0;
    for (int32_t v = 0; v < var; ++v) position += p.sel[v] == -1 ? 1 : 0;
    auto* sets = static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(kids->count > 0 ? kids->count : 1) * 4, 0));
    if (sets == nullptr) return kNoMem;
    for (int32_t i = 0; i < kids->count; ++i) sets[i] = -1;
    for (const ClNode* k = kids->first; k != nullptr; k = k->next)
        if (k->seq >= 0 && k->seq < kids->count) sets[k->seq] = p.sel[var] == -1 ? k->key[position] : p.sel[var] >= 0 ? p.sel[var] : -1;
    const QovStatus st = qovrsknetMitigateRows(p.ns, q, kidSums, sets);
    p.pool->free(p.pool, sets);
    return st;
}

/* One received message part, or drained when to is null. */
QovStatus recvBytes(uint8_t* to, int64_t n, int32_t from) {
    const GridFunctionSlots* g = tb();
    if (to != nullptr) return ostrel_MPI_Recv(to, n, g->typeByte, from, 0, g->commWorld, nullptr);
    uint8_t sink[4096];
    QovStatus st = QOV_OK;
    for (int64_t at = 0; at < n; at += sizeof sink) {
        const int64_t part = n - at < static_cast<int64_t>(sizeof sink) ? n - at : static_cast<int64_t>(sizeof sink);
        if (const QovStatus r = ostrel_MPI_Recv(sink, part, g->typeByte, from, 0, g->commWorld, nullptr); r != QOV_OK && st == QOV_OK) st = r;
    }
    return st;
}

/* The records received in one round. */
struct Received {
    uint8_t* bytes;
    int32_t  count;
};

constexpr int32_t kMaxCaptains = 1024;

/*
** The level of the new parents (keep: their key positions among the
** children's) gathered on the owners and computed there, on every Captain
** of the grid, the ones without sums too: they send nothing and own
** nothing. old and nt are this Captain's children and its local parents
** (parentOf: each child's), null when it holds none; st is its status so
** far (a Captain that failed sends nothing and builds nothing). With a
** netColumn (>= 0) each folded child is a netting set, whose value there
** becomes its positive part before the parents are summed. On success
** q's tree and sums are the parents this Captain owns. The status.
*/
QovStatus shareLevel(Passes& p, int32_t x, ClTree* old, const ClTree* nt, const int32_t* parentOf, const int32_t* keep, int32_t kept,
                     const int32_t* codes, int32_t netColumn, QovStatus st) {
    NodeState* ns = p.ns;
    QueryCubes* q = p.q;
    QOVPool* pool = p.pool;
    const GridFunctionSlots* g = tb();
    const int32_t C = ns->captains, me = ns->ownRank;
    if (C > kMaxCaptains) return kRefused;
    const int32_t T = q != nullptr && q->compute != nullptr ? q->compute->threadCount : 0;
    bool holds = p.takesPart && q != nullptr && q->samples != nullptr && T > 0 && q->ccvars != nullptr;
    for (int32_t t = 0; holds && t < T; ++t) holds = q->samples[t] != nullptr && q->samples[t]->vectors != nullptr;
    /* the Captains that hold sums own the parents */
    int32_t holders[kMaxCaptains];
    int32_t mine = holds && st == QOV_OK ? 1 : 0;
    ostrel_MPI_Allgather(&mine, 1, g->typeInt32, holders, 1, g->typeInt32, ns->workers);
    int32_t order[kMaxCaptains];
    uint32_t len = 0;
    for (int32_t c = 0; c < C; ++c)
        if (holders[c] != 0) order[len++] = c;
    ChildShape shape{};
    int32_t* full = nullptr;
    int32_t* ownerOf = nullptr;
    int32_t* first = nullptr;   /* per Captain: its first record in the blob, C + 1 entries */
    uint8_t* blob = nullptr;
    uint8_t* key = nullptr;
    const int32_t children = holds && old != nullptr && nt != nullptr ? old->count : 0;
    if (mine != 0) {
        full = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.K > 0 ? p.K : 1) * 4, 0));
        first = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(C + 1) * 4, QOV_ALLOC_ZERO));
        if (full == nullptr || first == nullptr) st = kNoMem;
    }
    if (st == QOV_OK && mine != 0) {
        fullLevels(p, nullptr, full);
        shape = childShape(p, full);
    }
    /* the owner of every local parent by its packed key, then the children's records in owner order */
    if (st == QOV_OK && children > 0) {
        int32_t* parentFull = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.K > 0 ? p.K : 1) * 4, 0));
        ownerOf = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nt->count > 0 ? nt->count : 1) * 4, 0));
        blob = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(children) * static_cast<uint64_t>(shape.bytes), 0));
        key = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(shape.keyBytes) + 8, QOV_ALLOC_ZERO));
        auto* at = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(C) * 4, 0));
        if (parentFull == nullptr || ownerOf == nullptr || blob == nullptr || key == nullptr || at == nullptr) st = kNoMem;
        for (const ClNode* n = nt->first; st == QOV_OK && n != nullptr; n = n->next) {
            /* the parent's key holds the kept variables only */
            for (int32_t v = 0, i = 0, pos = 0; v < p.K; ++v) {
                parentFull[v] = CC_LEVEL_NOT_IN_KEY;
                if (p.sel[v] != -1) continue;
                if (i < kept && keep[i] == pos) parentFull[v] = n->key[i++];
                ++pos;
            }
            const int64_t Kp = qovcapKeyLength(q->ccvars, parentFull);
            memset(key, 0, static_cast<size_t>(shape.keyBytes) + 8);
            GetKeyValues(q->ccvars, parentFull, key);
            ownerOf[n->seq] = Kp > 0 ? order[namehash_murmur3(key, static_cast<int32_t>(Kp), len)] : order[0];
        }
        for (const ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next)
            if (parentOf[c->seq] >= 0 && parentOf[c->seq] < nt->count) ++first[ownerOf[parentOf[c->seq]] + 1];
        for (int32_t c = 0; st == QOV_OK && c < C; ++c) {
            first[c + 1] += first[c];
            at[c] = first[c];
        }
        for (const ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next) {
            if (parentOf[c->seq] < 0 || parentOf[c->seq] >= nt->count) continue;
            const int32_t o = ownerOf[parentOf[c->seq]];
            packChild(p, shape, q->samples, c, full, blob + static_cast<int64_t>(at[o]++) * shape.bytes);
        }
        if (parentFull != nullptr) pool->free(pool, parentFull);
        if (at != nullptr) pool->free(pool, at);
    }
    /* the rounds: the higher rank of a pair sends first; a failed Captain sends no records */
    const int32_t R = roundCount(C);
    Received* got = pool != nullptr ? static_cast<Received*>(pool->alloc(pool, static_cast<uint64_t>(R > 0 ? R : 1) * sizeof(Received), QOV_ALLOC_ZERO))
                                    : nullptr;
    if (got == nullptr && st == QOV_OK) st = kNoMem;
    for (int32_t r = 0; r < R; ++r) {
        const int32_t partner = roundPartner(C, r, me);
        if (partner < 0) continue;
        const bool out = st == QOV_OK && first != nullptr && blob != nullptr;
        int32_t header[3] = {out ? first[partner + 1] - first[partner] : 0, static_cast<int32_t>(shape.bytes), st != QOV_OK ? 1 : 0};
        auto sendPart = [&]() {
            ostrel_MPI_Send(header, 3, g->typeInt32, partner, 0, g->commWorld);
            if (header[0] > 0)
                ostrel_MPI_Send(blob + static_cast<int64_t>(first[partner]) * shape.bytes, int64_t{header[0]} * shape.bytes, g->typeByte,
                                partner, 0, g->commWorld);
        };
        auto recvPart = [&]() {
            int32_t in[3] = {0, 0, 0};
            if (ostrel_MPI_Recv(in, 3, g->typeInt32, partner, 0, g->commWorld, nullptr) != QOV_OK && st == QOV_OK) st = kRefused;
            if (in[0] <= 0) return;
            const int64_t n = int64_t{in[0]} * in[1];
            uint8_t* to = nullptr;
            if (st == QOV_OK && mine != 0 && in[1] == shape.bytes && got != nullptr)
                to = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(n), 0));
            else if (st == QOV_OK)
                st = kRefused; /* records of another shape, or sent to a Captain that holds no sums */
            if (to == nullptr && st == QOV_OK) st = kNoMem;
            if (recvBytes(to, n, partner) != QOV_OK && st == QOV_OK) st = kRefused;
            if (to != nullptr && st == QOV_OK) got[r] = Received{to, in[0]};
            else if (to != nullptr) pool->free(pool, to);
        };
        if (me > partner) {
            sendPart();
            recvPart();
        } else {
            recvPart();
            sendPart();
        }
    }
    /* the owner's children, parts of one child folded, and its parents */
    ClTree* kids = nullptr;
    ClTree* owned = nullptr;
    int32_t* kidParent = nullptr;
    int32_t* recKid = nullptr;
    ThreadQuerySamples** kidSums = nullptr;
    ThreadQuerySamples** ownSums = nullptr;
    double* ownInst = nullptr;  /* the owned parents' instrument-variable sums */
    if (st == QOV_OK && mine != 0) {
        int32_t total = first[me + 1] - first[me];
        for (int32_t r = 0; r < R; ++r) total += got[r].count;
        st = ClTreeNew(q, pool, p.grouped, &kids);
        if (st == QOV_OK) st = ClTreeNew(q, pool, kept, &owned);
        kidParent = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(total > 0 ? total : 1) * 4, 0));
        recKid = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(total > 0 ? total : 1) * 4, 0));
        int32_t* childKey = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.grouped + 1) * 4, 0));
        int32_t* parentKey = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(kept + 1) * 4, 0));
        if (st == QOV_OK && (kidParent == nullptr || recKid == nullptr || childKey == nullptr || parentKey == nullptr)) st = kNoMem;
        /* every record in turn: own ones first, then each round's */
        auto each = [&](auto&& fn) {
            int32_t i = 0;
            if (blob != nullptr)
                for (int32_t j = first[me]; j < first[me + 1] && st == QOV_OK; ++j) fn(i++, blob + static_cast<int64_t>(j) * shape.bytes);
            for (int32_t r = 0; r < R; ++r)
                for (int32_t j = 0; j < got[r].count && st == QOV_OK; ++j) fn(i++, got[r].bytes + static_cast<int64_t>(j) * shape.bytes);
        };
        ClNode* lastKid = nullptr;
        ClNode* lastParent = nullptr;
        if (st == QOV_OK)
            each([&](int32_t i, const uint8_t* rec) {
                fullLevels(p, nullptr, full);
                st = qovrskccNormalizeLevelKeys(q->ccvars, full, rec, shape.keyBytes);
                if (st != QOV_OK) return;
                for (int32_t v = 0, at = 0; v < p.K; ++v)
                    if (p.sel[v] == -1) childKey[at++] = full[v];
                for (int32_t j = 0; j < kept; ++j) parentKey[j] = childKey[keep[j]];
                bool made = false;
                ClNode* kid = findOrAppend(kids, childKey, &lastKid, &made);
                ClNode* parent = kid != nullptr ? findOrAppend(owned, parentKey, &lastParent, &made) : nullptr;
                if (parent == nullptr) {
                    st = kNoMem;
                    return;
                }
                kidParent[kid->seq] = parent->seq;
                recKid[i] = kid->seq;
                for (int32_t a = 0; a < shape.cells; ++a) {
                    ClCell cell;
                    memcpy(&cell, rec + shape.keyBytes + int64_t{a} * 24, sizeof cell);
                    addCells(kid->cells + a, &cell, 1);
                    addCells(parent->cells + a, &cell, 1);
                }
            });
        if (st == QOV_OK) st = qovrskccDoneNormalize(q->ccvars);
        if (childKey != nullptr) pool->free(pool, childKey);
        if (parentKey != nullptr) pool->free(pool, parentKey);
        kidSums = st == QOV_OK ? static_cast<ThreadQuerySamples**>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO)) : nullptr;
        ownSums = st == QOV_OK ? static_cast<ThreadQuerySamples**>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO)) : nullptr;
        if (st == QOV_OK && (kidSums == nullptr || ownSums == nullptr)) st = kNoMem;
        for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
            kidSums[t] = parentSamples(pool, q->samples[t], kids->count, p.A);
            ownSums[t] = parentSamples(pool, q->samples[t], owned->count, p.A);
            if (kidSums[t] == nullptr || ownSums[t] == nullptr) st = kNoMem;
        }
        /* each owned parent's instrument-variable sums: those of every Captain's part of each of its children */
        const int64_t W = shape.instWidth;
        if (st == QOV_OK && W > 0) {
            ownInst = static_cast<double*>(
                pool->alloc(pool, static_cast<uint64_t>(owned->count > 0 ? owned->count : 1) * static_cast<uint64_t>(W) * 8, QOV_ALLOC_ZERO));
            if (ownInst == nullptr) st = kNoMem;
        }
        if (st == QOV_OK && kids->count > 0) {
            each([&](int32_t i, const uint8_t* rec) {
                addChildRecord(p, shape, kidSums, recKid[i], rec);
                if (ownInst == nullptr) return;
                const int64_t k = kidParent[recKid[i]];
                const uint8_t* from = rec + shape.keyBytes + int64_t{shape.cells} * 24;
                for (int64_t w = 0; w < W; ++w) {
                    double sum;
                    memcpy(&sum, from + w * 8, 8);
                    ownInst[k * W + w] += sum;
                }
            });
            if (netColumn >= 0 && netColumn < q->V && qovrsknetMitigates(q->compute))
                st = mitigateChildSets(p, kids, kidSums);
            else
                for (int32_t t = 0; netColumn >= 0 && netColumn < q->V && t < T; ++t) positiveParts(q, kidSums[t], netColumn);
            /* the parents' sums on the pricing threads, then the values of their methods */
            const AddRun add{&p, kids, kidParent, kidSums, ownSums, codes, HierRollupMode(ns, T, owned->count), T};
            q->compute->taskBodies[TASK_HIER_SKIP_LEVELS] = HierRollupSkipLevels;
            ThreadTask task{};
            task.kind = TASK_HIER_SKIP_LEVELS;
            task.data = const_cast<AddRun*>(&add);
            if (PerformTask(q->compute, &task) != QOV_OK) st = taskFailed(p);
            if (st == QOV_OK && anyMethod(p, codes)) st = computeByMethods(p, x, kids, owned, kidParent, kidSums, ownSums, codes);
        }
    }
    if (st == QOV_OK && mine != 0) {
        /* an addend names its parent when this Captain owns it */
        int32_t* here = nt != nullptr && ownerOf != nullptr
                            ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nt->count > 0 ? nt->count : 1) * 4, 0))
                            : nullptr;
        for (const ClNode* n = here != nullptr ? nt->first : nullptr; n != nullptr; n = n->next) {
            const ClNode* at = ownerOf[n->seq] == me ? static_cast<const ClNode*>(owned->avl->find(owned->index, n->key)) : nullptr;
            here[n->seq] = at != nullptr ? at->seq : SUBPORT_NOT_IN_QUERY;
        }
        for (int32_t j = 0; old != nullptr && j < q->cubeCount; ++j) {
            CubeQueryCtx& cube = q->cubes[j];
            /* the cells' levels, and the instruments' of a walk instrument by instrument */
            int32_t* const levels[2] = {cube.posLevels, cube.instLevels};
            const int32_t counts[2] = {cube.levelCount, cube.instLevelCount};
            for (int32_t a = 0; a < 2; ++a)
                for (int32_t i = 0; levels[a] != nullptr && i < counts[a]; ++i) {
                    int32_t& level = levels[a][i];
                    if (level < 0 || level >= old->count) continue;
                    const int32_t k = parentOf != nullptr ? parentOf[level] : -1;
                    level = here != nullptr && k >= 0 && k < nt->count ? here[k] : SUBPORT_NOT_IN_QUERY;
                }
        }
        if (here != nullptr) pool->free(pool, here);
        for (int32_t t = 0; t < T; ++t) q->samples[t] = ownSums[t];
        if (ownInst != nullptr) {
            if (q->instSums != nullptr) pool->free(pool, q->instSums);
            q->instSums = ownInst;
            q->instNodes = owned->count;
            ownInst = nullptr;
        }
        if (old != nullptr) FreeQueryTree(old);
        q->tree = owned;
        owned = nullptr;
    }
    if (kids != nullptr) FreeQueryTree(kids);
    if (owned != nullptr) FreeQueryTree(owned);
    if (pool == nullptr) return st;
    for (int32_t r = 0; got != nullptr && r < R; ++r)
        if (got[r].bytes != nullptr) pool->free(pool, got[r].bytes);
    for (void* m : {static_cast<void*>(got), static_cast<void*>(full), static_cast<void*>(ownerOf), static_cast<void*>(first),
                    static_cast<void*>(blob), static_cast<void*>(key), static_cast<void*>(kidParent), static_cast<void*>(recKid),
                    static_cast<void*>(kidSums), static_cast<void*>(ownSums), static_cast<void*>(ownInst)})
        if (m != nullptr) pool->free(pool, m);
    return st;
}

/*
** The instrument-variable sums of a pass's parents (parents nodes): each of
** the children's (children nodes) added into its parent's, parentOf[child].
** True without sums; false without memory.
*/
bool rollInstSums(QueryCubes* q, QOVPool* pool, const int32_t* parentOf, int32_t children, int32_t parents) {
    if (q == nullptr || q->instSums == nullptr || q->instStride <= 0) return true;
    const int64_t W = q->instStride;
    auto* sums = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(parents > 0 ? parents : 1) * static_cast<uint64_t>(W) * 8,
                                                  QOV_ALLOC_ZERO));
    if (sums == nullptr) return false;
    for (int32_t c = 0; parentOf != nullptr && c < children && c < q->instNodes; ++c) {
        const int32_t k = parentOf[c];
        if (k < 0 || k >= parents) continue;
        for (int64_t w = 0; w < W; ++w) sums[k * W + w] += q->instSums[c * W + w];
    }
    pool->free(pool, q->instSums);
    q->instSums = sums;
    q->instNodes = parents;
    return true;
}

QovStatus rollDropped(Passes& p, int32_t x, const bool* dropped, const int32_t* codes, bool share, int32_t netColumn, QovStatus st) {
    QueryCubes* q = p.q;
    /* key positions of the current tree: the grouped variables in class order */
    int32_t keep[1024];
    int32_t kept = 0, position = 0;
    if (st == QOV_OK && p.grouped > 1024) st = kRefused;
    for (int32_t v = 0; st == QOV_OK && v < p.K; ++v) {
        if (p.sel[v] != -1) continue;
        if (!dropped[v]) keep[kept++] = position;
        ++position;
    }
    ClTree* old = q != nullptr ? q->tree : nullptr;
    ClTree* nt = nullptr;
    int32_t* parentOf = nullptr;
    if (st == QOV_OK && old != nullptr && old->count > 0 && q->samples != nullptr) {
        st = ClTreeNew(q, p.pool, kept, &nt);
        parentOf = st == QOV_OK ? static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(old->count) * 4, 0)) : nullptr;
        if (st == QOV_OK && parentOf == nullptr) st = kNoMem;
        int32_t key[1024] = {};
        ClNode* last = nullptr;
        for (ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next) {
            for (int32_t i = 0; i < kept; ++i) key[i] = c->key[keep[i]];
            bool made = false;
            ClNode* node = findOrAppend(nt, key, &last, &made);
            if (node == nullptr) {
                st = kNoMem;
                break;
            }
            parentOf[c->seq] = node->seq;
            addCells(node->cells, c->cells, nt->cellCount);
        }
    }
    if (share) {
        st = shareLevel(p, x, old, nt, parentOf, keep, kept, codes, netColumn, st);
        if (nt != nullptr) FreeQueryTree(nt);
        nt = nullptr;
    } else if (st == QOV_OK && nt != nullptr) {
        const int32_t T = q->compute->threadCount;
        auto** fresh = static_cast<ThreadQuerySamples**>(p.pool->alloc(p.pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
        if (fresh == nullptr) st = kNoMem;
        for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
            const ThreadQuerySamples* s = q->samples[t];
            if (s == nullptr) continue;
            fresh[t] = parentSamples(p.pool, s, nt->count, p.A);
            if (fresh[t] == nullptr) st = kNoMem;
        }
        /* the children added into their parents by the codes on the pricing threads */
        if (st == QOV_OK) {
            const AddRun add{&p, old, parentOf, q->samples, fresh, codes, HierRollupMode(p.ns, T, nt->count), T};
            q->compute->taskBodies[TASK_HIER_SKIP_LEVELS] = HierRollupSkipLevels;
            ThreadTask task{};
            task.kind = TASK_HIER_SKIP_LEVELS;
            task.data = const_cast<AddRun*>(&add);
            if (PerformTask(q->compute, &task) != QOV_OK) st = taskFailed(p);
        }
        /* the values of a method are computed from the children, the others were formed above */
        if (st == QOV_OK && anyMethod(p, codes)) st = computeByMethods(p, x, old, nt, parentOf, q->samples, fresh, codes);
        /* the parents' instrument-variable sums are their children's */
        if (st == QOV_OK && !rollInstSums(q, p.pool, parentOf, old->count, nt->count)) st = kNoMem;
        if (st == QOV_OK) {
            /* every addend now names its parent */
            for (int32_t j = 0; j < q->cubeCount; ++j) {
                CubeQueryCtx& cube = q->cubes[j];
                for (int32_t i = 0; cube.posLevels != nullptr && i < cube.levelCount; ++i)
                    if (cube.posLevels[i] >= 0 && cube.posLevels[i] < old->count) cube.posLevels[i] = parentOf[cube.posLevels[i]];
                /* a walk instrument by instrument reads the instruments' levels */
                for (int32_t i = 0; cube.instLevels != nullptr && i < cube.instLevelCount; ++i)
                    if (cube.instLevels[i] >= 0 && cube.instLevels[i] < old->count) cube.instLevels[i] = parentOf[cube.instLevels[i]];
            }
            for (int32_t t = 0; t < T; ++t)
                if (fresh[t] != nullptr) q->samples[t] = fresh[t];
            FreeQueryTree(old);
            q->tree = nt;
            nt = nullptr;
        }
        if (fresh != nullptr) p.pool->free(p.pool, fresh);
    }
    if (nt != nullptr) FreeQueryTree(nt);
    if (parentOf != nullptr) p.pool->free(p.pool, parentOf);
    if (st == QOV_OK)
        for (int32_t v = 0; v < p.K; ++v)
            if (dropped[v]) {
                p.sel[v] = -2;
                --p.grouped;
            }
    return st;
}

/*
** The sub-portfolios of level x from the current ones: the grouped level
** variables below x leave the key, children of one new key become one
** parent, and every thread's sums are formed by codes (one row per active
** cube and value). Without a tree (no positions) only the selection moves.
*/
QovStatus rollTo(Passes& p, int32_t x, const int32_t* codes) {
    /* by position a level naming methods gathers its parents on their owners: every Captain takes part */
    const bool share = p.spread && levelNamesMethod(p.h, x);
    bool drop[1024] = {};
    bool* dropped = p.K <= 1024 ? drop : static_cast<bool*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.K), QOV_ALLOC_ZERO));
    if (dropped == nullptr) return share ? rollDropped(p, x, drop, codes, share, -1, kNoMem) : kNoMem;
    for (int32_t L = x + 1; L < p.h->levelCount; ++L) {
        const int32_t v = p.h->levels[L];
        if (p.sel[v] == -1) dropped[v] = true;
    }
    /* the first pass: the leaves' instruments are the children of the lowest level */
    const bool instruments = p.instVar >= 0 && p.instVar < p.K && p.sel[p.instVar] == -1;
    if (instruments) dropped[p.instVar] = true;
    p.childVar = instruments ? p.instVar : -1;
    const QovStatus st = rollDropped(p, x, dropped, codes, share, -1, QOV_OK);
    p.childVar = -1;
    if (dropped != drop) p.pool->free(p.pool, dropped);
    return st;
}

/*
** By position over several Captains the leaves' netting sets joined on
** their owners before their positive parts: the leaves were summed by
** netting set as well (setVar, -1 when the query groups by it or fixes
** it), every Captain's part of a set is folded into one, the set's value
** of the netting output variable (netColumn) becomes its positive part
** (a missing one stays missing in the states and counts as 0 in the base
** case), and the sets are added into their leaves. Every Captain takes
** part, one whose status st failed too.
*/
QovStatus netLeaves(Passes& p, int32_t setVar, int32_t netColumn, QovStatus st) {
    bool drop[1024] = {};
    if (st == QOV_OK && (p.K > 1024 || p.sel == nullptr)) st = kRefused;
    if (st == QOV_OK && setVar >= 0 && setVar < p.K) drop[setVar] = true;
    int32_t* sums = st == QOV_OK ? static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.A) * p.W * 4, QOV_ALLOC_ZERO))
                                 : nullptr;
    if (st == QOV_OK && sums == nullptr) st = kNoMem;
    st = rollDropped(p, p.h != nullptr ? p.h->levelCount - 1 : -1, drop, sums, true, netColumn, st);
    if (sums != nullptr) p.pool->free(p.pool, sums);
    return st;
}

/* The sync points of the sharing of a pass: every sub-portfolio of this Captain stays here. */
QovStatus sharingSyncs() {
    for (int32_t i = 0; i < 8; ++i)
        if (const QovStatus v = capSyncPoint(QOV_OK); v != QOV_OK) return v;
    return QOV_OK;
}

/* The query's passes (see CpnRunHierarchicalQuery). */
QovStatus runPasses(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                    int32_t K, int32_t participate, QovStatus pre, int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    const int64_t runStart = gridClock();
    if (rows != nullptr) *rows = 0;
    if (headers != nullptr) *headers = nullptr;
    if (classKeys != nullptr) *classKeys = nullptr;
    const HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    const bool base = ns != nullptr && ns->ownRank == ns->baseCaptain;
    QovStatus st = pre;
    if (h == nullptr || record == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr || pool == nullptr ||
        (K > 0 && classIndex == nullptr))
        st = st != QOV_OK ? st : kRefused;
    const int32_t n = h != nullptr ? h->levelCount : 0;
    /* the levels the query names, from the top: a value this Captain does not hold still names its level */
    int32_t named = 0;
    bool prefix = true;
    for (int32_t L = 0; L < n && st == QOV_OK; ++L) {
        const int32_t v = h->levels[L];
        const bool in = v >= 0 && v < K && classIndex[v] != -2;
        if (in && named < L) prefix = false;
        named += in ? 1 : 0;
    }
    if (st == QOV_OK && !prefix) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"A query under a hierarchy names levels that are not the hierarchy's top ones.", 0);
        st = kRefused;
    }
    const int32_t queryLevel = named - 1;
    Passes p{ns, q, pool, h, K, nullptr, record != nullptr ? record->word4 : 0, 1, 1, false, participate != 0, -1, -1};
    /* by position a sub-portfolio lies on several Captains when more than one holds positions */
    p.spread = ns != nullptr && ns->captains > 1 && ns->activeCount > 1 &&
               (ns->allStates != 0 || (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0);
    OSTREL_CROSINFO ext = record != nullptr ? *record : OSTREL_CROSINFO{};
    int32_t* codes = nullptr;
    int32_t* other = nullptr;
    if (st == QOV_OK) {
        p.A = q != nullptr && q->activeCubes > 1 ? q->activeCubes : 1;
        p.W = q != nullptr ? q->V + q->X : 1;
        if (p.W < 1) p.W = 1;
        p.sel = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
        codes = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.A) * p.W * 4, 0));
        other = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.A) * p.W * 4, 0));
        if (p.sel == nullptr || codes == nullptr || other == nullptr) st = kNoMem;
    }
    /*
    ** By position over several Captains a netting set's positions lie on
    ** several: the leaves are summed by netting set too, without netting,
    ** and the sets are joined on their owners before their positive parts.
    */
    int32_t netting = 0, setVar = -1, netColumn = -1;
    QovrskPrivate* nc = q != nullptr ? q->compute : nullptr;
    if (p.spread && ns->nettingSetting != 0) {
        netting = st == QOV_OK && participate != 0 && nc != nullptr && qovrsknetOn(nc) && nc->netSetVar >= 0 && nc->netSetVar < K &&
                          nc->netOutVar >= 0 && nc->netOutVar < q->V
                      ? 1
                      : 0;
        ostrel_MPI_Allreduce(tb()->inPlace, &netting, 1, tb()->typeInt32, tb()->opMax, ns->workers);
        if (netting != 0 && st == QOV_OK && participate != 0 && nc != nullptr && qovrsknetOn(nc)) netColumn = nc->netOutVar;
    }
    if (st == QOV_OK) {
        memcpy(p.sel, classIndex, static_cast<size_t>(K) * 4);
        /* every level below the named ones is grouped, so that the positions reach the lowest level */
        for (int32_t L = named; L < n; ++L) {
            const int32_t v = h->levels[L];
            if (p.sel[v] != -2) continue;
            p.sel[v] = -1;
            ++ext.word0;
            ++ext.word4;
        }
        /*
        ** A roll-up method of the lowest level computes it from its
        ** positions: the leaves are summed by instrument as well (one child
        ** per instrument), when the class variables have one. A netting
        ** query nets each leaf over its sets instead: its instruments are
        ** not its children.
        */
        const bool netted = nc != nullptr && qovrsknetOn(nc);
        const int32_t inst = q != nullptr && q->ccvars != nullptr && n > 0 && !netted && levelNamesMethod(h, n - 1)
                                 ? qovrskccGetInstIdIdx(q->ccvars)
                                 : -1;
        if (inst >= 0 && inst < K && p.sel[inst] == -2) {
            p.instVar = inst;
            p.sel[inst] = -1;
            ++ext.word0;
            ++ext.word4;
        }
        if (netColumn >= 0 && p.sel[nc->netSetVar] == -2) {
            setVar = nc->netSetVar;
            p.sel[setVar] = -1;
            ++ext.word0;
            ++ext.word4;
        }
        p.grouped = ext.word4;
        /* the levels of every level's class variable, the ones the query does not name too, as the query's own are made */
        if (participate != 0 && q != nullptr && q->compute != nullptr) {
            int32_t* wanted = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
            if (wanted == nullptr) st = kNoMem;
            for (int32_t v = 0; wanted != nullptr && v < K; ++v) wanted[v] = CC_LEVEL_NOT_IN_KEY;
            for (int32_t L = 0; wanted != nullptr && L < n; ++L) wanted[h->levels[L]] = -1;
            if (wanted != nullptr && p.instVar >= 0) wanted[p.instVar] = -1;
            const int32_t byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 ? 1 : 0;
            if (wanted != nullptr) st = qovrskccCreateLevelKeysForQuery(q->compute, wanted, record->queryKind, byPosition);
            pool->free(pool, wanted);
        }
        if (st == QOV_OK && participate != 0 && q != nullptr) {
            QueryHeader* leafHeaders = nullptr;
            int32_t* leafKeys = nullptr;
            int32_t leafRows = 0;
            /* the sets' signed sums: their positive parts are taken once every Captain's part is joined */
            const int32_t nets = netColumn >= 0 ? nc->netting : 0;
            if (netColumn >= 0) nc->netting = 0;
            st = RunQuery(q, pool, &ext, p.sel, &leafRows, &leafHeaders, &leafKeys, 1);
            if (netColumn >= 0) nc->netting = nets;
            /* the collateral of each leaf's netting sets before the leaves are rolled up */
            if (st == QOV_OK) st = qovrsknetMitigate(ns, q);
            if (leafHeaders != nullptr) pool->free(pool, leafHeaders);
            if (leafKeys != nullptr) pool->free(pool, leafKeys);
        }
        /* the roll-up methods the tables name, compiled once for the Captain */
        if (st == QOV_OK && participate != 0 && q != nullptr && q->compute != nullptr && tablesNameMethods(p, codes))
            st = buildProgram(p);
    }
    if (netting != 0) st = netLeaves(p, setVar, netColumn, st);
    QovStatus v = capSyncPoint(st);
    if (v != QOV_OK) return v;
    /* the passes: each skips the levels whose codes equal its first one's, then computes the level above */
    int32_t current = n;
    bool final = false;
    while (queryLevel < current) {
        if (base) ostrelSendInt(1, ns->generalRank);
        const int64_t passStart = gridClock();
        const int32_t P = current - 1;
        st = levelCodes(p, P, codes);
        if (st == QOV_OK && !anyMethod(p, codes)) {
            const int64_t skipStart = gridClock();
            int32_t T = P;
            for (int32_t L = P - 1; st == QOV_OK && L >= queryLevel; --L) {
                st = levelCodes(p, L, other);
                if (st != QOV_OK || memcmp(other, codes, static_cast<size_t>(p.A) * p.W * 4) != 0) break;
                T = L;
            }
            if (st == QOV_OK) st = rollTo(p, T, codes);
            current = T;
            final = T == queryLevel;
            timingLine(ns, "skipLinearLevels: skipping levels without methods", skipStart);
        }
        timingLine(ns, "setupHierarchyIteration: set up hierarchy pass", passStart);
        if ((v = capSyncPoint(st)) != QOV_OK || (v = sharingSyncs()) != QOV_OK) return v;
        st = QOV_OK;
        const int64_t rollStart = gridClock();
        if (!final) {
            const int32_t a = current - 1;
            st = levelCodes(p, a, codes);
            if (st == QOV_OK) st = rollTo(p, a, codes);
            current = a;
        }
        timingLine(ns, "executeHierarchicalRollup: execute roll up calcs", rollStart);
        if ((v = capSyncPoint(st)) != QOV_OK) return v;
    }
    if (base) ostrelSendInt(0, ns->generalRank);
    st = QOV_OK;
    if (participate != 0 && q != nullptr && q->tree != nullptr && q->samples != nullptr) {
        if (q->tree->count == 1 && ClNodeHasFreq(q->tree, q->tree->first) == 0) q->tree->count = 0;
        const int32_t T = q->compute->threadCount;
        if (q->tree->count > 0 &&
            !FillInAggrStructs(q, pool, classIndex, q->samples[T - 1] != nullptr ? q->samples[T - 1]->missing : nullptr, rows,
                               headers, classKeys))
            st = kNoMem;
    }
    v = capSyncPoint(st);
    timingLine(ns, "CpnRunHierarchicalQuery: run hierarchical query", runStart);
    return v;
}

}  // namespace

QovStatus CpnRunHierarchicalQuery(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                                  const int32_t* classIndex, int32_t K, int32_t participate, QovStatus pre, int32_t* rows,
                                  QueryHeader** headers, int32_t** classKeys) {
    const QovStatus st = runPasses(ns, q, pool, record, classIndex, K, participate, pre, rows, headers, classKeys);
    /* the variable name table lives for one query */
    HierReleaseVarNames(ns);
    return st;
}

QovStatus GenRunHierarchicalQuery(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus v = genSyncPoint(g, QOV_OK);
    if (v != QOV_OK) return v;
    for (;;) {
        int32_t more = 0;
        if (ostrelRecvInt(&more, ns->baseCaptain) != QOV_OK) more = -1;
        if (more != 1) return genSyncPoint(g, more == 0 ? QOV_OK : kRefused);
        /* the pass's set-up, distribution, six sharing steps, end of sharing and execution */
        for (int32_t i = 0; i < 10; ++i)
            if ((v = genSyncPoint(g, QOV_OK)) != QOV_OK) return v;
    }
}
