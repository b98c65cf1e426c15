/*
** The hierarchy option of queries on both roles and the level passes of
** a query under a hierarchy on the Captains (see qovrhierrollup.h). The
** option is read by one routine on both roles, so that the General and
** every Captain always make the same broadcasts and failure sums and stop
** at the same item. A pass keeps to the Captain's own sub-portfolios:
** with sums, "none" and "missing" for codes, the value of a sub-portfolio
** over several Captains is the sum of their parts, which the ordinary
** merge of the query adds.
*/
#include "grid/query/qovrhierrollup.h"

#include <strings.h>

#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/standin/standin.h"
#include "qovjnl.h"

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
};

/* Codes of level L per active cube and value: output values map to the table's output cells, extra values after them. */
void codesOf(const Passes& p, int32_t L, int32_t* codes) {
    const int32_t V = p.q->V;
    for (int32_t a = 0; a < p.A; ++a)
        for (int32_t g = 0; g < p.W; ++g) {
            const int32_t column = g < V ? g : p.h->outColumns + (g - V);
            codes[a * p.W + g] = HierMethodCode(p.h, a, L, column);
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
        if (a < 0 || a >= p.A) continue;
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

/*
** The sub-portfolios of level x from the current ones: the grouped level
** variables below x leave the key, children of one new key become one
** parent, and every thread's sums are formed by codes (one row per active
** cube and value). Without a tree (no positions) only the selection moves.
*/
QovStatus rollTo(Passes& p, int32_t x, const int32_t* codes) {
    QueryCubes* q = p.q;
    bool drop[1024] = {};
    bool* dropped = p.K <= 1024 ? drop : static_cast<bool*>(p.pool->alloc(p.pool, static_cast<uint64_t>(p.K), QOV_ALLOC_ZERO));
    if (dropped == nullptr) return kNoMem;
    for (int32_t L = x + 1; L < p.h->levelCount; ++L) {
        const int32_t v = p.h->levels[L];
        if (p.sel[v] == -1) dropped[v] = true;
    }
    /* key positions of the current tree: the grouped variables in class order */
    int32_t keep[1024];
    int32_t kept = 0, position = 0;
    bool ok = p.grouped <= 1024;
    for (int32_t v = 0; ok && v < p.K; ++v) {
        if (p.sel[v] != -1) continue;
        if (!dropped[v]) keep[kept++] = position;
        ++position;
    }
    ClTree* old = q != nullptr ? q->tree : nullptr;
    QovStatus st = ok ? QOV_OK : kRefused;
    if (st == QOV_OK && old != nullptr && old->count > 0 && q->samples != nullptr) {
        ClTree* nt = nullptr;
        st = ClTreeNew(q, p.pool, kept, &nt);
        auto* parentOf = st == QOV_OK ? static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(old->count) * 4, 0)) : nullptr;
        if (st == QOV_OK && parentOf == nullptr) st = kNoMem;
        int32_t key[1024] = {};
        ClNode* last = nullptr;
        for (ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next) {
            for (int32_t i = 0; i < kept; ++i) key[i] = c->key[keep[i]];
            auto* node = static_cast<ClNode*>(nt->avl->find(nt->index, key));
            if (node == nullptr) {
                node = ClNodeNew(nt, key);
                if (node == nullptr) {
                    st = kNoMem;
                    break;
                }
                if (last == nullptr) nt->first = node;
                else last->next = node;
                last = node;
            }
            parentOf[c->seq] = node->seq;
            for (int32_t k = 0; k < nt->cellCount; ++k) {
                ClCell& to = node->cells[k];
                const ClCell& from = c->cells[k];
                to.frequency += from.frequency;
                to.earliestT1 = MinCubeDate(to.earliestT1, from.earliestT1);
                to.earliestT2 = MinCubeDate(to.earliestT2, from.earliestT2);
            }
        }
        const int32_t T = q->compute->threadCount;
        auto** fresh = st == QOV_OK ? static_cast<ThreadQuerySamples**>(p.pool->alloc(p.pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO))
                                    : nullptr;
        if (st == QOV_OK && fresh == nullptr) st = kNoMem;
        for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
            const ThreadQuerySamples* s = q->samples[t];
            if (s == nullptr) continue;
            fresh[t] = parentSamples(p.pool, s, nt->count, p.A);
            if (fresh[t] == nullptr) {
                st = kNoMem;
                break;
            }
            for (ClNode* c = old->first; s->vectors != nullptr && c != nullptr; c = c->next)
                if (c->seq < s->nodes) addChild(p, s, fresh[t], c->seq, parentOf[c->seq], codes);
        }
        if (st != QOV_OK) {
            if (nt != nullptr) FreeQueryTree(nt);
            if (dropped != drop) p.pool->free(p.pool, dropped);
            return st;
        }
        /* every addend now names its parent */
        for (int32_t j = 0; j < q->cubeCount; ++j) {
            CubeQueryCtx& cube = q->cubes[j];
            for (int32_t i = 0; cube.posLevels != nullptr && i < cube.levelCount; ++i)
                if (cube.posLevels[i] >= 0 && cube.posLevels[i] < old->count) cube.posLevels[i] = parentOf[cube.posLevels[i]];
        }
        for (int32_t t = 0; t < T; ++t)
            if (fresh[t] != nullptr) q->samples[t] = fresh[t];
        FreeQueryTree(old);
        q->tree = nt;
    }
    if (st == QOV_OK)
        for (int32_t v = 0; v < p.K; ++v)
            if (dropped[v]) {
                p.sel[v] = -2;
                --p.grouped;
            }
    if (dropped != drop) p.pool->free(p.pool, dropped);
    return st;
}

/* The sync points of the sharing of a pass: every sub-portfolio of this Captain stays here. */
QovStatus sharingSyncs() {
    for (int32_t i = 0; i < 8; ++i)
        if (const QovStatus v = capSyncPoint(QOV_OK); v != QOV_OK) return v;
    return QOV_OK;
}

}  // namespace

QovStatus CpnRunHierarchicalQuery(NodeState* ns, QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                                  const int32_t* classIndex, int32_t K, int32_t participate, QovStatus pre, int32_t* rows,
                                  QueryHeader** headers, int32_t** classKeys) {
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
    Passes p{ns, q, pool, h, K, nullptr, record != nullptr ? record->word4 : 0, 1, 1};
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
        p.grouped = ext.word4;
        /* the levels of every level's class variable, the ones the query does not name too, as the query's own are made */
        if (participate != 0 && q != nullptr && q->compute != nullptr) {
            int32_t* wanted = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
            if (wanted == nullptr) st = kNoMem;
            for (int32_t v = 0; wanted != nullptr && v < K; ++v) wanted[v] = CC_LEVEL_NOT_IN_KEY;
            for (int32_t L = 0; wanted != nullptr && L < n; ++L) wanted[h->levels[L]] = -1;
            const int32_t byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 ? 1 : 0;
            if (wanted != nullptr) st = qovrskccCreateLevelKeysForQuery(q->compute, wanted, record->queryKind, byPosition);
            pool->free(pool, wanted);
        }
        if (st == QOV_OK && participate != 0 && q != nullptr) {
            QueryHeader* leafHeaders = nullptr;
            int32_t* leafKeys = nullptr;
            int32_t leafRows = 0;
            st = RunQuery(q, pool, &ext, p.sel, &leafRows, &leafHeaders, &leafKeys, 1);
            pool->free(pool, leafHeaders);
            pool->free(pool, leafKeys);
        }
    }
    QovStatus v = capSyncPoint(st);
    if (v != QOV_OK) return v;
    /* the passes: each skips the levels whose codes equal its first one's, then computes the level above */
    int32_t current = n;
    bool final = false;
    while (queryLevel < current) {
        if (base) ostrelSendInt(1, ns->generalRank);
        st = QOV_OK;
        const int32_t P = current - 1;
        codesOf(p, P, codes);
        if (!anyMethod(p, codes)) {
            int32_t T = P;
            for (int32_t L = P - 1; L >= queryLevel; --L) {
                codesOf(p, L, other);
                if (memcmp(other, codes, static_cast<size_t>(p.A) * p.W * 4) != 0) break;
                T = L;
            }
            st = rollTo(p, T, codes);
            current = T;
            final = T == queryLevel;
        }
        if ((v = capSyncPoint(st)) != QOV_OK || (v = sharingSyncs()) != QOV_OK) return v;
        st = QOV_OK;
        if (!final) {
            const int32_t a = current - 1;
            codesOf(p, a, codes);
            if (anyMethod(p, codes)) st = standinRefuse(ns, L"roll-up method of a hierarchy level");
            else st = rollTo(p, a, codes);
            current = a;
        }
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
    return capSyncPoint(st);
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
