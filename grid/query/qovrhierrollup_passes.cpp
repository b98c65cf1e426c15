/*
** The level passes of a query under a hierarchy on the Captains (module
** qovrhierrollup): the per-query state of the passes, the children's sums
** added into their parents by the codes on the pricing threads, the moves
** from level to level with the netting of the leaves, and the passes of
** CpnRunHierarchicalQuery with the General's mirror. A pass of sums,
** "none" and "missing" keeps to the Captain's own sub-portfolios: the
** value of a sub-portfolio over several Captains is the sum of their
** parts, which the ordinary merge of the query adds. A roll-up method
** needs a sub-portfolio's children whole: by state every Captain holds
** them all, each for its own states; by position the Captains first send
** every child to the owner of its parent, which folds the parts of one
** child and computes the parent on its pricing threads. The children's
** sums are added into their parents on the pricing threads too. Either
** work keeps each thread to its own states, or, with enough threads and
** parents for the node's spread threshold, deals the parents out over the
** threads, each over every thread's states (HierRollupMode). The
** Captain's and the General's query paths call it.
*/
#include "grid/query/qovrhierrollup_internal.h"

#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrsknet.h"
#include "qovjnl.h"

using namespace qovrhierrollup_internal;

/* ======================================================== Level passes */

namespace qovrhierrollup_internal {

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

}  // namespace qovrhierrollup_internal

namespace {

void combine(double* to, const double* from, int32_t code, int32_t keepMissing) {
    if (code == HIER_MISSING) *to = missingValue();
    else if (code == HIER_SUM) qovrskAddQueryValues(to, from, 1, keepMissing);
}

}  // namespace

namespace qovrhierrollup_internal {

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
    auto* block =
        static_cast<double*>(pool->alloc(pool, N * static_cast<uint64_t>(s->valuesPerNode) * 8 + 8, QOV_ALLOC_ZERO));
    if (d->vectors == nullptr || block == nullptr) return nullptr;
    for (int32_t i = 0; i < nodes; ++i) d->vectors[i] = block + static_cast<int64_t>(i) * s->valuesPerNode;
    const uint64_t groups = static_cast<uint64_t>(s->groups > 0 ? s->groups : 1);
    if (s->missing != nullptr &&
        (d->missing = static_cast<int32_t*>(pool->alloc(pool, N * groups * 4, QOV_ALLOC_ZERO))) == nullptr)
        return nullptr;
    if (s->instStats != nullptr) {
        const uint64_t cells = N * static_cast<uint64_t>(A);
        d->instStats = static_cast<InstStats*>(pool->alloc(pool, cells * sizeof(InstStats), 0));
        if (d->instStats == nullptr) return nullptr;
        for (uint64_t i = 0; i < cells; ++i)
            d->instStats[i] = InstStats{missingValue(), missingValue(), missingValue()};
    }
    for (int32_t k = 0; k < 2; ++k)
        if (s->scenCounts[k] != nullptr && s->scenEntries > 0 &&
            (d->scenCounts[k] = static_cast<int32_t*>(
                 pool->alloc(pool, N * static_cast<uint64_t>(s->scenEntries) * 4, QOV_ALLOC_ZERO))) == nullptr)
            return nullptr;
    if (s->groupCounts != nullptr &&
        (d->groupCounts = static_cast<int32_t*>(pool->alloc(pool, N * groups * 4, QOV_ALLOC_ZERO))) == nullptr)
        return nullptr;
    return d;
}

}  // namespace qovrhierrollup_internal

namespace {

/* Child c's sums of one thread added into parent p by the codes. */
void localRollUp(const Passes& p, const ThreadQuerySamples* s, ThreadQuerySamples* d, int32_t c, int32_t parent,
                 const int32_t* codes) {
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
    for (int64_t k = 0; s->missing != nullptr && k < groups; ++k)
        d->missing[parent * groups + k] += s->missing[c * groups + k];
    for (int64_t k = 0; s->groupCounts != nullptr && k < groups; ++k)
        d->groupCounts[parent * groups + k] += s->groupCounts[c * groups + k];
    for (int32_t m = 0; m < 2; ++m)
        for (int64_t e = 0; s->scenCounts[m] != nullptr && e < s->scenEntries; ++e)
            d->scenCounts[m][parent * s->scenEntries + e] += s->scenCounts[m][c * s->scenEntries + e];
    for (int64_t a = 0; s->instStats != nullptr && a < p.A; ++a)
        mergeStats(d->instStats[parent * p.A + a], s->instStats[c * p.A + a]);
}

/* The grid's millisecond clock (0 outside a grid run). */
int64_t gridClock() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* A step's timing line when the timing trace is on (and the run is not interactive). */
void timingLine(NodeState* ns, const char* step, int64_t since) {
    if (ns == nullptr || (ns->options.runFlags & OSTREL_RUN_TIMING) == 0 || ns->options.interactiveMode != 0 ||
        ns->errJnl == nullptr)
        return;
    qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain %d: %hs took %.3f seconds.", 0, ns->ownRank, step,
                     static_cast<double>(gridClock() - since) / 1000.0);
}

}  // namespace

namespace qovrhierrollup_internal {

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
            localRollUp(*r->p, s, d, c->seq, parent, r->codes);
        }
    }
    return QOV_OK;
}

/* A roll-up task that failed on the threads. */
QovStatus taskFailed(const Passes& p) {
    if (QOVJournal* j = p.ns->taskJnl != nullptr ? p.ns->taskJnl : p.q->journal)
        qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(214));
    return kRefused;
}

/* The children of add's level added into their parents on the pricing threads; taskFailed's status on a failure. */
QovStatus addOnThreads(const Passes& p, const AddRun& add) {
    p.q->compute->taskBodies[TASK_HIER_SKIP_LEVELS] = HierRollupSkipLevels;
    ThreadTask task{};
    task.kind = TASK_HIER_SKIP_LEVELS;
    task.data = const_cast<AddRun*>(&add);
    return PerformTask(p.q->compute, &task) != QOV_OK ? taskFailed(p) : QOV_OK;
}

}  // namespace qovrhierrollup_internal

namespace {

/*
** The instrument-variable sums of a pass's parents (parents nodes): each of
** the children's (children nodes) added into its parent's, parentOf[child].
** True without sums; false without memory.
*/
bool rollInstSums(QueryCubes* q, QOVPool* pool, const int32_t* parentOf, int32_t children, int32_t parents) {
    if (q == nullptr || q->instSums == nullptr || q->instStride <= 0) return true;
    const int64_t W = q->instStride;
    auto* sums = static_cast<double*>(pool->alloc(
        pool, static_cast<uint64_t>(parents > 0 ? parents : 1) * static_cast<uint64_t>(W) * 8, QOV_ALLOC_ZERO));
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

/*
** The parents of the current sub-portfolios old: a child's parent key is
** its key at the kept key positions keep (kept of them); children of one
** key become one parent, appended in the children's order, with their
** cells merged into it. *parentOf (one entry per child, from the pass's
** pool) gives each child's parent number. 0, or 0x803FC002 (nothing is
** kept: *out and *parentOf are null).
*/
QovStatus createSenderClassTree(Passes& p, const ClTree* old, const int32_t* keep, int32_t kept, ClTree** out,
                                int32_t** parentOf) {
    *out = nullptr;
    *parentOf = nullptr;
    ClTree* nt = nullptr;
    QovStatus st = ClTreeNew(p.q, p.pool, kept, &nt);
    auto* parents =
        st == QOV_OK ? static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(old->count) * 4, 0)) : nullptr;
    if (st == QOV_OK && parents == nullptr) st = kNoMem;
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
        parents[c->seq] = node->seq;
        addCells(node->cells, c->cells, nt->cellCount);
    }
    if (st != QOV_OK) {
        if (nt != nullptr) FreeQueryTree(nt);
        if (parents != nullptr) p.pool->free(p.pool, parents);
        return st;
    }
    *out = nt;
    *parentOf = parents;
    return QOV_OK;
}

QovStatus rollDropped(Passes& p, int32_t x, const bool* dropped, const int32_t* codes, bool share, int32_t netColumn,
                      QovStatus st) {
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
    if (st == QOV_OK && old != nullptr && old->count > 0 && q->samples != nullptr)
        st = createSenderClassTree(p, old, keep, kept, &nt, &parentOf);
    if (share) {
        st = shareLevel(p, x, old, nt, parentOf, keep, kept, codes, netColumn, st);
        if (nt != nullptr) FreeQueryTree(nt);
        nt = nullptr;
    } else if (st == QOV_OK && nt != nullptr) {
        const int32_t T = q->compute->threadCount;
        auto** fresh = static_cast<ThreadQuerySamples**>(
            p.pool->alloc(p.pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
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
            st = addOnThreads(p, add);
        }
        /* the values of a method are computed from the children, the others were formed above */
        if (st == QOV_OK && anyMethod(p, codes))
            st = computeByMethods(p, x, old, nt, parentOf, q->samples, fresh, codes);
        /* the parents' instrument-variable sums are their children's */
        if (st == QOV_OK && !rollInstSums(q, p.pool, parentOf, old->count, nt->count)) st = kNoMem;
        if (st == QOV_OK) {
            /* every addend now names its parent */
            for (int32_t j = 0; j < q->cubeCount; ++j) {
                CubeQueryCtx& cube = q->cubes[j];
                for (int32_t i = 0; cube.posLevels != nullptr && i < cube.levelCount; ++i)
                    if (cube.posLevels[i] >= 0 && cube.posLevels[i] < old->count)
                        cube.posLevels[i] = parentOf[cube.posLevels[i]];
                /* a walk instrument by instrument reads the instruments' levels */
                for (int32_t i = 0; cube.instLevels != nullptr && i < cube.instLevelCount; ++i)
                    if (cube.instLevels[i] >= 0 && cube.instLevels[i] < old->count)
                        cube.instLevels[i] = parentOf[cube.instLevels[i]];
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
    bool* dropped =
        p.K <= 1024 ? drop : static_cast<bool*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.K), QOV_ALLOC_ZERO));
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
    int32_t* sums =
        st == QOV_OK
            ? static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.A) * p.W * 4, QOV_ALLOC_ZERO))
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
QovStatus runPasses(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                    const int32_t* classIndex, int32_t K, int32_t participate, QovStatus pre, int32_t* rows,
                    QueryHeader** headers, int32_t** classKeys) {
    const int64_t runStart = gridClock();
    if (rows != nullptr) *rows = 0;
    if (headers != nullptr) *headers = nullptr;
    if (classKeys != nullptr) *classKeys = nullptr;
    const HierRollup* h = ns != nullptr ? ns->hierarchy : nullptr;
    const bool base = ns != nullptr && ns->ownRank == ns->baseCaptain;
    QovStatus st = pre;
    if (h == nullptr || record == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr ||
        pool == nullptr || (K > 0 && classIndex == nullptr))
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
        netting = st == QOV_OK && participate != 0 && nc != nullptr && qovrsknetOn(nc) && nc->netSetVar >= 0 &&
                          nc->netSetVar < K && nc->netOutVar >= 0 && nc->netOutVar < q->V
                      ? 1
                      : 0;
        ostrel_MPI_Allreduce(tb()->inPlace, &netting, 1, tb()->typeInt32, tb()->opMax, ns->workers);
        if (netting != 0 && st == QOV_OK && participate != 0 && nc != nullptr && qovrsknetOn(nc))
            netColumn = nc->netOutVar;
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
        if (participate != 0 && q != nullptr && q->compute != nullptr)
            st = LoadHierarchyCCVars(q->compute, h, K, p.instVar, record->queryKind,
                                     (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 ? 1 : 0, pool);
        if (st == QOV_OK && participate != 0 && q != nullptr) {
            QueryHeader* leafHeaders = nullptr;
            int32_t* leafKeys = nullptr;
            int32_t leafRows = 0;
            /* the sets' signed sums: their positive parts are taken once every Captain's part is joined */
            const int32_t nets = netColumn >= 0 ? nc->nettingSwitch : 0;
            if (netColumn >= 0) nc->nettingSwitch = 0;
            st = RunQuery(q, pool, &ext, p.sel, &leafRows, &leafHeaders, &leafKeys, 1);
            if (netColumn >= 0) nc->nettingSwitch = nets;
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
            !FillInAggrStructs(q, pool, classIndex, q->samples[T - 1] != nullptr ? q->samples[T - 1]->missing : nullptr,
                               rows, headers, classKeys))
            st = kNoMem;
    }
    v = capSyncPoint(st);
    timingLine(ns, "CpnRunHierarchicalQuery: run hierarchical query", runStart);
    return v;
}

}  // namespace

QovStatus LoadHierarchyCCVars(QovrskPrivate* c, const HierRollup* h, int32_t K, int32_t instVar, int32_t queryKind,
                              int32_t byPosition, QOVPool* pool) {
    if (c == nullptr || h == nullptr || pool == nullptr) return QOV_OK;
    auto* wanted = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    if (wanted == nullptr) return kNoMem;
    for (int32_t v = 0; v < K; ++v) wanted[v] = CC_LEVEL_NOT_IN_KEY;
    for (int32_t L = 0; L < h->levelCount; ++L)
        if (h->levels[L] >= 0 && h->levels[L] < K) wanted[h->levels[L]] = -1;
    if (instVar >= 0 && instVar < K) wanted[instVar] = -1;
    const QovStatus st = qovrskccCreateLevelKeysForQuery(c, wanted, queryKind, byPosition);
    pool->free(pool, wanted);
    return st;
}

QovStatus CpnRunHierarchicalQuery(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                                  const int32_t* classIndex, int32_t K, int32_t participate, QovStatus pre,
                                  int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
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
