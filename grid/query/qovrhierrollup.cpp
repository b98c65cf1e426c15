/*
** The hierarchy option of queries on both roles (see qovrhierrollup.h),
** with the tests of a query under a hierarchy, the method codes of its
** tables and the mode of a roll-up. The option is read by one routine on
** both roles, so that the General and every Captain always make the same
** broadcasts and failure sums and stop at the same item. The option loops
** of both roles call it; the level passes on the Captains have files of
** their own (qovrhierrollup_passes, _methods, _gather).
*/
#include "grid/query/qovrhierrollup.h"

#include <strings.h>

#include <cstring>

#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/qovrhierrollup_internal.h"
#include "qovjnl.h"

using namespace qovrhierrollup_internal;

namespace {

constexpr int32_t kStop = INT32_MIN; /* an item the General could not read: every node stops the option */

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
    GenStepContext* ctx; /* the General's, null on a Captain */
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
    if (r.ctx != nullptr && QOVReadFromClient(r.ns->client, buf, n, r.ctx->gen->charMap) != QOV_OK)
        memset(buf, 0, static_cast<size_t>(n));
    ostrel_MPI_Bcast(buf, n, tb()->typeChar, tb()->generalRank, tb()->commWorld);
}

/* A cell text of length n: its first 32 characters go out, the General reads and drops the rest. */
void relayText(Relay& r, int32_t n) {
    memset(r.cell, 0, sizeof r.cell);
    const int32_t kept = n < HIER_CELL_BYTES - 1 ? n : HIER_CELL_BYTES - 1;
    if (r.ctx != nullptr) {
        if (kept > 0 && QOVReadFromClient(r.ns->client, r.cell, kept, r.ctx->gen->charMap) != QOV_OK)
            memset(r.cell, 0, sizeof r.cell);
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
    char* name = nullptr;
    int32_t* levels = nullptr;
    char* names = nullptr;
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
        int32_t* map =
            m >= 0 && m <= HIER_MAX_COLUMNS ? static_cast<int32_t*>(nodeAlloc(ns, int64_t{m} * 4 + 4)) : nullptr;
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
                if (!(strlen(r.cell) == 5 && strncasecmp(r.cell, "_SUM_", 5) == 0))
                    memcpy(cell, r.cell, strlen(r.cell));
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

int32_t CcVarIdxToOrigCInType(const NodeState*, const OSTREL_CROSINFO* record, int32_t count, int32_t idx) {
    const auto* selection = record != nullptr ? reinterpret_cast<const int32_t*>(record->field8) : nullptr;
    if (selection == nullptr || idx < 0 || idx >= count) return -100;
    return selection[idx];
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
    if (h == nullptr || h->names == nullptr || cube < 0 || cube >= h->cubeCount || level < -1 ||
        level >= h->levelCount || column < 0 || column >= h->columns)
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
