/*
** The General's query service (module ostrelgq): the query loop of step 14
** with its set-up, the option loop and request intake, the query memory,
** the by-state execution of value queries, the merge tree, the receive of
** result headers, key texts, the value tree, row distribution and the
** answers. The General's step dispatch calls GeneralQueries.
*/
#include "grid/query/ostrelgq.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovbench.h"
#include "grid/merge/ostrelcqpersist.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgqcol.h"
#include "grid/query/ostrelgqcomp.h"
#include "grid/query/ostrelgqdet.h"
#include "grid/query/ostrelgqdist.h"
#include "grid/query/ostrelgqparm.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/query/ostrelgqrfim.h"
#include "grid/query/ostrelgqrfv.h"
#include "grid/query/ostrelgqsens.h"
#include "grid/query/ostrelgqstat.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/stats/qovstrow.h"
#include "qov/kernel.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr int32_t kMaxClassVars = 65536;     /* bound on a client's class-variable count */
constexpr int32_t kMaxOptionList = 1 << 24;  /* bound on a client's list lengths */
constexpr double kDefaultAlpha = 0.05;

NodeState* nodeOf(const GenStepContext* ctx) { return ctx->gen->node; }

GridFunctionSlots* tbl() { return ostrelTable(); }
int32_t generalRank() { return tbl()->generalRank; }

double missingValue() {
    const uint64_t bits = OSTREL_MISSING_BITS;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

int32_t rdInt(const uint8_t* p, int32_t off) {
    int32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
void wrInt(uint8_t* p, int32_t off, int32_t v) { memcpy(p + off, &v, 4); }
double rdDouble(const uint8_t* p, int32_t off) {
    double v;
    memcpy(&v, p + off, 8);
    return v;
}
void wrDouble(uint8_t* p, int32_t off, double v) { memcpy(p + off, &v, 8); }

/* A zero-filled block of a pool (null when none or no memory). */
void* poolAlloc(QOVPool* pool, uint64_t bytes) {
    if (pool == nullptr) return nullptr;
    return qovmAllocTracker("ostrelgq", __LINE__, pool, bytes == 0 ? 1 : bytes, static_cast<int32_t>(QOV_ALLOC_ZERO));
}
/* A block that the caller fills whole (not cleared). */
void* poolAllocRaw(QOVPool* pool, uint64_t bytes) {
    if (pool == nullptr) return nullptr;
    return qovmAllocTracker("ostrelgq", __LINE__, pool, bytes == 0 ? 1 : bytes, 0);
}
void poolFree(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

void journalStatus(NodeState* ns, int32_t level, int32_t msg) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(msg));
}
void journalNoMem(NodeState* ns, int64_t bytes, int32_t level) {
    if (ns->taskJnl == nullptr) return;
    if (bytes > 0)
        qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(1), static_cast<long long>(bytes));
    else
        qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(2));
}

/* A feature the query service does not offer yet: its level-4 line. */
void journalUnbuilt(NodeState* ns, const QOVChar* what) {
    if (ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The %ls is not available on this grid yet.", 0, what);
}

QovStatus readInt(GenStepContext* ctx, int32_t* v) {
    *v = 0;
    return ostrelReadInt(ctx->gen, v);
}
QovStatus readDouble(GenStepContext* ctx, double* v) {
    *v = 0;
    return QOVReadFromClient(nodeOf(ctx)->client, v, 8, ctx->gen->doubleMap);
}
/* n characters from the client (buf null: drained). */
QovStatus readChars(GenStepContext* ctx, void* buf, int64_t n) {
    return QOVReadFromClient(nodeOf(ctx)->client, buf, n, ctx->gen->charMap);
}
QovStatus bcastInt(int32_t* v) { return ostrelBcastInt(v, generalRank()); }
QovStatus bcastBytes(void* p, int64_t n, QovGridHandle type) {
    return ostrel_MPI_Bcast(p, n, type, generalRank(), tbl()->commWorld);
}
QovStatus writeInt(GenStepContext* ctx, int32_t v) { return ostrelWriteInt(nodeOf(ctx), v); }

/* V: the state values of a full row (the active Captains' states). */
int32_t rowCapacity(const GenStepContext* ctx);
bool perCubeLayout(const GenStepContext* ctx);
int32_t cubeRowStates(const GenStepContext* ctx, int32_t cube);
QovStatus makeCubeRowTable(GenStepContext* ctx);

/* The effective VaR level: ALPHA, 0.05 when missing or outside [0, 1]. */
double effectiveAlpha(double a) { return a == a && a >= 0.0 && a <= 1.0 ? a : kDefaultAlpha; }

}  // namespace

/* ====================================================== Statistics rows */

int64_t GetStatsOneAggrSize(const StatsSelection* sel) {
    const int64_t n = sel != nullptr && sel->selected > 0 ? sel->selected : STATS_BUILTIN;
    return STATS_HDR_BYTES + 8 * n;
}

int64_t getStatOffsetByIndex(int32_t i) { return 8 * static_cast<int64_t>(i); }

int32_t GetNumTotalStats(const StatsSelection* sel) {
    return sel != nullptr && sel->total > 0 ? sel->total : STATS_BUILTIN;
}

/* ==================================================== Output variables */

namespace {

uint32_t varFlags(const NameInfo& v) { return static_cast<uint32_t>(v.attr[3]); }
int32_t varKind(const NameInfo& v) { return static_cast<int32_t>(varFlags(v) & 0xFFu); }

}  // namespace

const NameInfo* GqClientVars(const GenStepContext* ctx, int32_t* count) {
    const NodeState* ns = nodeOf(ctx);
    *count = ns->outVars != nullptr ? ns->outVarCount : 0;
    return ns->outVars;
}

int32_t GqMtmOnlyCount(const GenStepContext* ctx) {
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    int32_t c = 0;
    for (int32_t i = 0; i < n; ++i) c += OutVarMtmOnly(v[i]) ? 1 : 0;
    return c;
}

int32_t GetClientQryNumOutVars(const GenStepContext* ctx, int32_t kind) {
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    if (kind == QK_SENSITIVITY) return GetCpnQryNumOutVars(ctx, kind);
    return kind == QK_RFIM ? GetCpnQryNumOutVars(ctx, kind) : OutVarsClientCount(v, n, kind);
}

int32_t GetCpnQryOutVars(const GenStepContext* ctx, int32_t kind, int32_t* out) {
    /* a sensitivity query's variables are the request's, none without one */
    if (kind == QK_SENSITIVITY) {
        const GenSensRequest* r = ctx->sens;
        const int32_t B = r != nullptr ? r->outputCount : 0;
        if (out != nullptr && B > 0) memcpy(out, r->outputs, static_cast<size_t>(B) * 4);
        return B;
    }
    int32_t n = 0;
    const NameInfo* v = GqClientVars(ctx, &n);
    return OutVarsCaptainSide(v, n, out);
}

int32_t GetCpnQryNumOutVars(const GenStepContext* ctx, int32_t kind) { return GetCpnQryOutVars(ctx, kind, nullptr); }

int32_t GetQueryRowsToClient(const GenStepContext* ctx, int32_t kind, int32_t R) {
    if (kind == QK_RFIM || kind == QK_SENSITIVITY) return R;
    const int32_t oc = GetCpnQryNumOutVars(ctx, kind);
    if (oc <= 0) return 0;
    const int64_t rows = static_cast<int64_t>(GetClientQryNumOutVars(ctx, kind)) * (R / oc);
    return rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

int32_t GqSlices(const GenStepContext* ctx, int32_t kind) {
    const NodeState* ns = nodeOf(ctx);
    const int32_t h = ns->horizons > 0 ? ns->horizons : 1;
    if (kind == QK_STATISTICS || kind == QK_VALUES || kind == QK_PREPASS) {
        /* a slice per horizon of each logical cube of the run: the sub-cubes of a joined cube add into one */
        if (ns->logicalCubes > 0 && ns->horizonSlices > 0) return ns->horizonSlices;
        const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
        return h * cubes;
    }
    return h;
}

/* ====================================================== Query memory */

int64_t GetQueryStructSize(uint32_t kind, const StatsSelection* sel) {
    switch (kind) {
    case QK_STATISTICS:
    case QK_PREPASS: return GetStatsOneAggrSize(sel);
    case QK_VALUES:
    case QK_SENSITIVITY: return VROW_BYTES;
    case QK_DENSITY: return DROW_BYTES;
    case QK_RFIM: return RROW_BYTES;
    default: return 0;
    }
}

namespace {

uint8_t** headerSlot(QueryState* qs, int32_t kind) {
    switch (kind) {
    case QK_STATISTICS:
    case QK_PREPASS: return &qs->statHeaders;
    case QK_VALUES:
    case QK_SENSITIVITY: return &qs->valueHeaders;
    case QK_DENSITY: return &qs->densityHeaders;
    case QK_RFIM: return &qs->rfimHeaders;
    default: return nullptr;
    }
}

}  // namespace

uint8_t* GetQueryHeader(QueryState* qs, int32_t kind, int32_t index, const StatsSelection* sel) {
    uint8_t** slot = headerSlot(qs, kind);
    if (slot == nullptr || *slot == nullptr) return nullptr;
    return *slot + static_cast<int64_t>(index) * GetQueryStructSize(static_cast<uint32_t>(kind), sel);
}

uint8_t* AllocateQueryHeader(QOVPool* pool, QueryState* qs, int32_t kind, int32_t count, const StatsSelection* sel,
                             int64_t* bytes) {
    const int64_t size = GetQueryStructSize(static_cast<uint32_t>(kind), sel) * (count > 0 ? count : 0);
    if (bytes != nullptr) *bytes = size;
    uint8_t** slot = qs != nullptr ? headerSlot(qs, kind) : nullptr;
    if (size == 0) return nullptr;
    auto* h = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(size)));
    if (slot != nullptr) *slot = h;
    return h;
}

void SetQueryHeader(QueryState* qs, int32_t kind, uint8_t* headers) {
    uint8_t** slot = headerSlot(qs, kind);
    if (slot != nullptr) *slot = headers;
}

int32_t* AllocateQueryLevels(QOVPool* pool, QueryState* qs, int32_t classVars, int32_t rows, int64_t* bytes) {
    const int64_t size = static_cast<int64_t>(rows > 0 ? rows : 0) * (classVars > 0 ? classVars : 0) * 4;
    if (bytes != nullptr) *bytes = size;
    int32_t* l = size == 0 ? nullptr : static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(size)));
    if (qs != nullptr) qs->levels = l;
    return l;
}

void FreeQueryMem(GenStepContext* ctx, int32_t keep) {
    QueryState* qs = ctx->qs;
    NodeState* ns = nodeOf(ctx);
    if (qs == nullptr) return;
    if (ctx->queryPool != nullptr) {
        qs->rowCount = 0;
        if (ctx->batchInProgress) {
            poolFree(ctx->queryPool, qs->rowValues);
            poolFree(ctx->queryPool, qs->valueStorage);
            qs->rowValues = nullptr;
            qs->valueStorage = nullptr;
            return;
        }
        if (ctx->avl != nullptr) {
            if (qs->prevOrder != nullptr) ctx->avl->destroy(qs->prevOrder);
            if (qs->order != nullptr) ctx->avl->destroy(qs->order);
        }
        qs->prevOrder = qs->order = nullptr;
        qs->orderRows = qs->prevOrderRows = 0;
        qs->statHeaders = qs->valueHeaders = qs->densityHeaders = qs->rfimHeaders = nullptr;
        qs->extraHeaders = nullptr;
        qs->levels = nullptr;
        qs->rowValues = nullptr;
        qs->valueStorage = nullptr;
        qs->stateOrder = nullptr;
        qs->colInfo = nullptr;
        qs->rfim = nullptr;
        qs->details = nullptr;
        qs->sensRecords = nullptr;
        qs->computedValues = nullptr;
        qs->computedBytes = 0;
        qs->benchmarkValues = nullptr;
        qs->benchmarkBytes = 0;
        qs->instValues = nullptr;
        qs->distMap = nullptr;
        qs->clientMap = nullptr;
        qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
        qs->cacheListLength = qs->cacheCubeCount = 0;
        qs->cruValues = nullptr;
        qs->cruWidth = 0;
        ctx->queryPool->destroy(ctx->queryPool);
        ctx->queryPool = nullptr;
    }
    if (keep == 0) {
        poolFree(ns->base.pool, qs->keyValues);
        qs->keyValues = nullptr;
        qs->keyBytes = 0;
    }
}

int32_t needPortfolioLevelFirst(const OSTREL_OPTIONS* o, int32_t kind) {
    return (o->runFlags & OSTREL_RUN_POSTVARS) != 0 || kind == QK_STATISTICS ? 1 : 0;
}

/* ========================================================== Option loop */

namespace {

/* What handling one tag gave: a status and the flags it sets. */
struct OptResult {
    QovStatus st;              /* 0, GQ_S_NOMEM (returned at once) or a failure (summed) */
    int32_t failed;            /* this node failed the option */
};

/* The tags the option loop handles; every other tag in -42 .. -1 is refused. */
bool tagBuilt(int32_t tag) {
    switch (tag) {
    case -1: case -2: case -3: case -4: case -5: case -6: case -7: case -8: case -10: case -11: case -12: case -14: case -15: case -16: case -17: case -18:
    case -13: case -19: case -20: case -21: case -23: case -24: case -26: case -27: case -28: case -29: case -30: case -31: case -32:
    case -33: case -35: case -36: case -37: case -38: case -39: case -40: case -41: case -42:
        return true;
    default:
        return false;
    }
}

bool isEndWord(int32_t w) { return w < -42 || w > -1 || w == -9 || w == -22 || w == -25 || w == -34; }

/* One int32 read and broadcast (a failed read broadcasts 0 and fails the option). */
QovStatus relayInt(GenStepContext* ctx, int32_t* v, int32_t* failed) {
    const QovStatus st = readInt(ctx, v);
    if (st != QOV_OK) {
        *v = 0;
        *failed = 1;
    }
    bcastInt(v);
    return st;
}

OptResult optPercentile(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    if (r.failed == 0 && v != ctx->stats.settings.pctlDef) {
        ctx->stats.settings.pctlDef = v;
        *force = *top = 1;
    }
    return r;
}

OptResult optAlpha(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    double a = 0;
    if (readDouble(ctx, &a) != QOV_OK) {
        a = 0;
        r.failed = 1;
    }
    bcastBytes(&a, 1, tbl()->typeDouble);
    if (r.failed == 0) {
        if (effectiveAlpha(a) != effectiveAlpha(ctx->stats.settings.alpha)) *force = *top = 1;
        ctx->stats.settings.alpha = a;
    }
    return r;
}

OptResult optEvt(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    int32_t s = 0, c = 0;
    relayInt(ctx, &s, &r.failed);
    relayInt(ctx, &c, &r.failed);
    if (r.failed == 0 && (s != ctx->stats.settings.evtStats || c != ctx->stats.settings.evtCutoff)) {
        ctx->stats.settings.evtStats = s;
        ctx->stats.settings.evtCutoff = c;
        *force = 1;
    }
    return r;
}

/* -7, -12, -37: one int32 kept; changed sets the given flags. */
OptResult optSetting(GenStepContext* ctx, int32_t* setting, int32_t* force, int32_t* top) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    if (r.failed == 0 && v != *setting) {
        *setting = v;
        if (force != nullptr) *force = 1;
        if (top != nullptr) *top = 1;
    }
    return r;
}

/* -3, -23: one int32 relayed, nothing kept. */
OptResult optRelayOnly(GenStepContext* ctx) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    return r;
}

/* -15: the instrument-variable selection (nothing broadcast). */
OptResult optInstSelection(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t n = 0;
    if (readInt(ctx, &n) != QOV_OK || n < 0 || n > kMaxOptionList) {
        r.failed = 1;
        return r;
    }
    auto* list = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n) * 4));
    if (list == nullptr) {
        r.st = GQ_S_NOMEM;
        return r;
    }
    for (int32_t i = 0; i < n; ++i)
        if (readInt(ctx, &list[i]) != QOV_OK) r.failed = 1;
    if (r.failed != 0 || (n == ctx->instSelCount && (n == 0 || memcmp(list, ctx->instSel, static_cast<size_t>(n) * 4) == 0))) {
        poolFree(ns->base.pool, list);
        return r;
    }
    auto* pos = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(ctx->qryInstCount) * 4));
    if (pos == nullptr) {
        poolFree(ns->base.pool, list);
        r.st = GQ_S_NOMEM;
        return r;
    }
    for (int32_t k = 0; k < ctx->qryInstCount; ++k) {
        pos[k] = -1;
        for (int32_t i = 0; i < n; ++i)
            if (list[i] == ctx->qryInst[k]) {
                pos[k] = i;
                break;
            }
    }
    poolFree(ns->base.pool, ctx->instSel);
    poolFree(ns->base.pool, ctx->instSelPos);
    ctx->instSel = list;
    ctx->instSelPos = pos;
    ctx->instSelCount = n;
    ctx->instSelWidth = n * ostrelLogicalCubes(ns);
    *force = 1;
    return r;
}

/* The allocation-failure flag of every node summed; non-zero is out of memory. */
bool allocSumFails(GenStepContext* ctx, int32_t failed) { return ostrelCapAndGenSync(nodeOf(ctx)->ownRank, failed) != 0; }

/*
** -32: the statistics selection. A map at least K long is cleared and
** reused, a shorter one freed; each allocation failure is summed over all
** nodes. A changed map or selected count forces a new query (rows are
** sized by it).
*/
OptResult optSelection(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t K = 0;
    relayInt(ctx, &K, &r.failed);
    if (K < 0 || K > kMaxOptionList) {
        K = 0;
        r.failed = 1;
    }
    StatsSelection* sel = ctx->stats.selection;
    uint8_t* old = nullptr;
    int32_t oldBytes = 0, oldSelected = 0;
    if (sel != nullptr && sel->map != nullptr) {
        old = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(sel->mapBytes)));
        if (old != nullptr) memcpy(old, sel->map, static_cast<size_t>(sel->mapBytes));
        oldBytes = sel->mapBytes;
        oldSelected = sel->selected;
    }
    uint8_t* map = nullptr;
    if (sel != nullptr && sel->map != nullptr && sel->mapBytes >= K) {
        map = sel->map;
        memset(map, 0, static_cast<size_t>(sel->mapBytes));
    } else {
        if (sel != nullptr) {
            poolFree(pool, sel->map);
            sel->map = nullptr;
            sel->mapBytes = sel->total = sel->selected = 0;
        }
        map = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(K)));
    }
    if (allocSumFails(ctx, map == nullptr ? 1 : 0)) {
        if (sel == nullptr || map != sel->map) poolFree(pool, map);
        poolFree(pool, old);
        r.st = GQ_S_NOMEM;
        return r;
    }
    if (readChars(ctx, map, K) != QOV_OK) r.failed = 1;
    bcastBytes(map, K, tbl()->typeChar);
    int32_t selected = 0;
    relayInt(ctx, &selected, &r.failed);
    if (sel == nullptr) sel = static_cast<StatsSelection*>(poolAlloc(pool, sizeof(StatsSelection)));
    if (allocSumFails(ctx, sel == nullptr ? 1 : 0)) {
        if (ctx->stats.selection == nullptr || map != ctx->stats.selection->map) poolFree(pool, map);
        poolFree(pool, old);
        r.st = GQ_S_NOMEM;
        return r;
    }
    sel->map = map;
    sel->mapBytes = K;
    sel->total = K;
    sel->selected = selected;
    sel->userCount = selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0;
    ctx->stats.selection = sel;
    if (oldBytes != K || oldSelected != selected || (K > 0 && (old == nullptr || memcmp(old, map, static_cast<size_t>(K)) != 0)))
        *force = 1;
    poolFree(pool, old);
    return r;
}

/* -39: the hierarchy of the queries that follow, relayed whole; a new name forces a new query. */
OptResult optHierarchy(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    if (GenOptHierarchy(ctx, force) != QOV_OK) r.failed = 1;
    return r;
}

/* -40: the scenarios for output, relayed. */
OptResult optScenariosOut(GenStepContext* ctx) {
    OptResult r{};
    int32_t n = 0;
    relayInt(ctx, &n, &r.failed);
    if (n > kMaxOptionList) {
        r.failed = 1;
        return r;
    }
    for (int32_t i = 0; i < n && r.failed == 0; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    return r;
}

/*
** -20: the output data-set requests of the query phase, read and broadcast,
** then the layouts of the requested types agreed with the lead Captain,
** the query types included. Every node learns whether all took the
** requests before any layout is agreed, so no node waits in an agreement
** another has left. A failure fails the option; the query loop's failure
** exit then writes the client its one 8807.
*/
OptResult optDataSetRequests(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    const uint32_t before = QovDSActiveTypes(static_cast<DSController*>(ns->dsController));
    if (ostrelCapAndGenSync(ns->ownRank, GenReceiveDSReqs(ctx->gen) != QOV_OK ? 1 : 0) != 0) {
        /* none of the failed intake's types stays behind to be agreed by a later request */
        QovDSDropTypesSince(static_cast<DSController*>(ns->dsController), before);
        r.failed = 1;
    } else if (GenInitDSReqs(ctx->gen, 1, 0) != QOV_OK) {
        r.failed = 1;
    }
    return r;
}

/* The output data-set types the Captains finish on -21; any other type is only acknowledged there. */
bool captainsWriteType(int32_t type) {
    switch (type) {
    case OSTREL_DS_ALLPRICE: case OSTREL_DS_INSTVALS: case OSTREL_DS_CASHFLOW: case OSTREL_DS_ALLMIT:
    case OSTREL_DS_SCENTRANS: case OSTREL_DS_OBJMSGDS: case OSTREL_DS_SIMVAL2:
        return true;
    default:
        return false;
    }
}

/*
** -21: one output data set from the Captains to the client (nothing when
** its type is not active), then every node's journals.
*/
OptResult optWriteDataSet(GenStepContext* ctx) {
    OptResult r{};
    int32_t type = 0, index = 0;
    relayInt(ctx, &type, &r.failed);
    relayInt(ctx, &index, &r.failed);
    const QovStatus st = captainsWriteType(type) ? GenSyncDSTypeFromCap(ctx->gen, type, index) : QOV_OK;
    const QovStatus relayed = journalsToClient(ctx->gen, 0);
    if (st != QOV_OK || relayed != QOV_OK) r.failed = 1;
    return r;
}

/* ---------------------------------------------------------------- -31 */

constexpr int32_t kClassInfoPiece = 1000;   /* values a Captain sends in one piece */
constexpr int32_t kClassFilterRoom = 256;   /* characters of a text filter */

/* The filter of a class-information request. */
struct ClassFilter {
    int32_t op = 0;                 /* W: 0 none */
    double x1 = 0, x2 = 0;          /* numeric bounds */
    int32_t op2 = 0;                /* W2 */
    char text[kClassFilterRoom];    /* a text filter, upper-cased */
    int32_t length = 0;
};

bool numericPasses(int32_t op, double v, double x) {
    switch (op) {
    case 5: return v < x;
    case 6: return v > x;
    case 7: return v <= x;
    case 8: return v >= x;
    default: return false;
    }
}

/* Whether a level's value passes the filter (flags bit 4: a missing number never does). */
bool classValuePasses(const ClassFilter& f, const GqClassVar& cv, const uint8_t* value, int32_t flags) {
    if (cv.numeric != 0) {
        double v = 0;
        memcpy(&v, value, 8);
        if (v != v) return (flags & 4) == 0;
        return numericPasses(f.op, v, f.x1) && (f.op2 == 0 || numericPasses(f.op2, v, f.x2));
    }
    int32_t n = cv.length;
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == 0)) --n;
    if (n < f.length) return false;
    auto same = [&](int32_t at) {
        for (int32_t i = 0; i < f.length; ++i)
            if (toupper(value[at + i]) != static_cast<unsigned char>(f.text[i])) return false;
        return true;
    };
    switch (f.op) {
    case 1: return n == f.length && same(0);
    case 2: return same(0);
    case 3: return same(n - f.length);
    default:
        for (int32_t at = 0; at + f.length <= n; ++at)
            if (same(at)) return true;
        return false;
    }
}

/*
** The values and counts of class variable V from every Captain in rank
** order into the level dictionary (each Captain is sent V, answers its
** count, then pieces of counts and values); without room for a piece
** every Captain is sent -1 and the values already known answer. The
** cursor starts at the first value.
*/
void gatherClassValues(GenStepContext* ctx, int32_t V, int32_t scope) {
    NodeState* ns = nodeOf(ctx);
    GenCCVarLevels& lv = ctx->levels;
    int32_t words[3] = {V, scope, 0};
    for (int32_t& w : words) bcastInt(&w);
    const int32_t len = ctx->classVars[V].length;
    QOVPool* pool = ns->base.pool;
    auto* counts = static_cast<int32_t*>(poolAllocRaw(pool, 2 * 4 * static_cast<uint64_t>(kClassInfoPiece)));
    auto* values = static_cast<uint8_t*>(poolAllocRaw(pool, static_cast<uint64_t>(len) * kClassInfoPiece));
    for (int32_t r = 0; r < ns->captains; ++r) {
        if (counts == nullptr || values == nullptr) {
            ostrelSendInt(-1, r);
            continue;
        }
        ostrelSendInt(V, r);
        int32_t O = 0;
        ostrelRecvInt(&O, r);
        for (int32_t done = 0; done < O;) {
            const int32_t piece = O - done < kClassInfoPiece ? O - done : kClassInfoPiece;
            ostrel_MPI_Recv(counts, piece, tbl()->typeInt32, r, 0, tbl()->commWorld, nullptr);
            ostrel_MPI_Recv(counts + kClassInfoPiece, piece, tbl()->typeInt32, r, 0, tbl()->commWorld, nullptr);
            ostrel_MPI_Recv(values, static_cast<int64_t>(piece) * len, tbl()->typeChar, r, 0, tbl()->commWorld, nullptr);
            for (int32_t i = 0; i < piece; ++i)
                qovrskgccLevel(&lv, V, values + static_cast<int64_t>(i) * len, counts[i], counts[kClassInfoPiece + i]);
            done += piece;
        }
    }
    poolFree(pool, counts);
    poolFree(pool, values);
    lv.cursor[V] = lv.trees[V] != nullptr ? static_cast<GenCCLevelNode*>(lv.avl->first(lv.trees[V])) : nullptr;
}

/* One entry of the answer: the two counts, then the value unless only the counts are asked for. */
void writeClassEntry(GenStepContext* ctx, const GenCCLevelNode* n, int32_t len, int32_t flags) {
    writeInt(ctx, n->first);
    writeInt(ctx, n->second);
    if ((flags & 1) == 0) QOVWriteToClient(nodeOf(ctx)->client, n->value, len);
}

/*
** -31: the distinct values of a class variable with their counts. The
** values are gathered from the Captains once per variable and scope; the
** answer is a window of them from the S-th on (at most M, all the rest
** when M < 1), or, with a filter, the first M of those that match. A variable outside
** the class variables, or a text filter over its room, is read whole and
** fails the option after the Captains are told there is nothing to send.
*/
OptResult optClassInfo(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t V = 0, scope = 0, flags = 0, S = 0, M = 0;
    for (int32_t* v : {&V, &scope, &flags, &S, &M})
        if (readInt(ctx, v) != QOV_OK) r.failed = 1;
    if (S < 1) S = 1;
    const bool known = r.failed == 0 && V >= 0 && V < ctx->classCount && ctx->classVars != nullptr;
    const bool numeric = known && ctx->classVars[V].numeric != 0;
    ClassFilter f;
    if (readInt(ctx, &f.op) != QOV_OK) r.failed = 1;
    if (f.op != 0 && numeric) {
        if (readDouble(ctx, &f.x1) != QOV_OK || readInt(ctx, &f.op2) != QOV_OK) r.failed = 1;
        if (f.op2 != 0 && readDouble(ctx, &f.x2) != QOV_OK) r.failed = 1;
    } else if (f.op != 0) {
        int32_t L = 0;
        if (readInt(ctx, &L) != QOV_OK) r.failed = 1;
        if (L > kClassFilterRoom || L < 0) {
            if (L > 0) readChars(ctx, nullptr, L);
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"A class-value filter of %d characters is longer than %d.", 0, L,
                                 kClassFilterRoom);
            r.failed = 1;
        } else if (L > 0 && readChars(ctx, f.text, L) != QOV_OK) {
            r.failed = 1;
        }
        f.length = L > 0 && L <= kClassFilterRoom ? L : 0;
        for (int32_t i = 0; i < f.length; ++i) f.text[i] = static_cast<char>(toupper(static_cast<unsigned char>(f.text[i])));
    }
    if (!known && r.failed == 0 && ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"Class information was asked for class variable %d of %d.", 0, V,
                         ctx->classCount);
    int32_t none = -1;
    if (!known || r.failed != 0 || !GqLevelDictionary(ctx, -1)) {
        bcastInt(&none);
        r.failed = 1;
        return r;
    }
    GenCCVarLevels& lv = ctx->levels;
    if ((flags & 2) != 0) {
        qovrskgccCleanTallies(&lv, V);
        lv.cursor[V] = nullptr;
        writeInt(ctx, 0);
        writeInt(ctx, 0);
        bcastInt(&none);
        return r;
    }
    if (scope != lv.kept) {
        qovrskgccClean(&lv);
        if (!GqLevelDictionary(ctx, scope)) {
            bcastInt(&none);
            r.failed = 1;
            return r;
        }
        qovrskgccCleanTallies(&lv, V);
        gatherClassValues(ctx, V, scope);
    } else if (lv.cursor[V] != nullptr) {
        bcastInt(&none);
    } else {
        gatherClassValues(ctx, V, scope);
    }

    /* the answer */
    const int32_t D = qovrskgccLevelNum(&lv, V);
    const int32_t len = ctx->classVars[V].length;
    /* the window never reaches past the last value: the client reads exactly E entries */
    int32_t E = M >= 1 && M < D - S + 1 ? M : D - S + 1;
    if (E < 0) E = 0;
    QoveavlTree* tree = lv.trees[V];
    auto* first = tree != nullptr ? static_cast<GenCCLevelNode*>(lv.avl->first(tree)) : nullptr;
    auto writeBounds = [&] {
        if (!numeric) return;
        uint64_t bits = 0xFFFFFE0000000000ull;
        double low = 0, high = 0;
        memcpy(&low, &bits, 8);
        high = low;
        const GenCCLevelNode* lo = first;
        if (lo != nullptr) {
            double v = 0;
            memcpy(&v, lo->value, 8);
            if (v != v && lv.avl->next(const_cast<GenCCLevelNode*>(lo)) != nullptr)
                lo = static_cast<const GenCCLevelNode*>(lv.avl->next(const_cast<GenCCLevelNode*>(lo)));
            memcpy(&low, lo->value, 8);
            memcpy(&high, static_cast<const GenCCLevelNode*>(lv.avl->last(tree))->value, 8);
        }
        QOVWriteToClient(ns->client, &low, 8);
        QOVWriteToClient(ns->client, &high, 8);
    };
    if (f.op == 0) {
        writeInt(ctx, D);
        writeInt(ctx, E);
        writeBounds();
        /* the window from the S-th value on; the cursor is left past the last one written */
        GenCCLevelNode* n = first;
        for (int32_t at = 1; n != nullptr && at < S; ++at) n = static_cast<GenCCLevelNode*>(lv.avl->next(n));
        for (int32_t k = 0; n != nullptr && k < E; ++k) {
            writeClassEntry(ctx, n, len, flags);
            n = static_cast<GenCCLevelNode*>(lv.avl->next(n));
        }
        lv.cursor[V] = n != nullptr ? n : first;
        return r;
    }
    writeInt(ctx, -1);
    writeInt(ctx, -1);
    writeBounds();
    const GqClassVar& cv = ctx->classVars[V];
    int32_t matched = 0;
    bool more = false;
    for (GenCCLevelNode* n = first; n != nullptr; n = static_cast<GenCCLevelNode*>(lv.avl->next(n))) {
        if (!classValuePasses(f, cv, n->value, flags)) continue;
        if (matched == E) {
            more = true;
            break;
        }
        writeClassEntry(ctx, n, len, flags);
        ++matched;
    }
    writeInt(ctx, more ? -2 : -1);
    return r;
}

/* A count read and broadcast; one below 0 or beyond the list bound goes out as 0 and fails the option. */
void relayCount(GenStepContext* ctx, int32_t* n, int32_t* failed) {
    if (readInt(ctx, n) != QOV_OK || *n < 0 || *n > kMaxOptionList) {
        *n = 0;
        *failed = 1;
    }
    bcastInt(n);
}

/* n characters read and broadcast as they are (a failed read broadcasts blanks and fails the option). */
void relayChars(GenStepContext* ctx, char* buf, int64_t n, int64_t sent, int32_t* failed) {
    if (readChars(ctx, buf, n) != QOV_OK) {
        memset(buf, ' ', static_cast<size_t>(n));
        *failed = 1;
    }
    bcastBytes(buf, sent, tbl()->typeChar);
}

/* n doubles read and broadcast in one piece (buf holds n). */
void relayDoubles(GenStepContext* ctx, double* buf, int64_t n, int32_t* failed) {
    for (int64_t i = 0; i < n; ++i)
        if (readDouble(ctx, &buf[i]) != QOV_OK) {
            buf[i] = 0;
            *failed = 1;
        }
    if (n > 0) bcastBytes(buf, n, tbl()->typeDouble);
}

/*
** -1: new scenarios, their descriptions read from the client and relayed
** to the Captains item by item. A scenario that announces more states
** than the header's largest count is relayed as a scenario of -1 states
** (nothing of its states moves), fails the option and so ends the session.
*/
OptResult optAddScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    GridFunctionSlots* t = tbl();
    *force = 1;
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && n == 0) return r;
    auto* counts = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n) * 4));
    if (ostrelCapAndGenSync(ns->ownRank, counts == nullptr ? 1 : 0) != 0) {
        writeInt(ctx, OSTREL_W_NOMEM);
        poolFree(ns->base.pool, counts);
        r.st = GQ_S_NOMEM;
        return r;
    }
    writeInt(ctx, OSTREL_W_OK);
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        relayInt(ctx, &counts[i], &r.failed);
        if (counts[i] > largest) largest = counts[i];
    }
    int32_t total = 0;
    relayInt(ctx, &total, &r.failed);
    const int32_t H = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    const int64_t stateDoubles = static_cast<int64_t>(largest > 0 ? largest : 0) * H;
    auto* states = static_cast<double*>(poolAllocRaw(ns->base.pool, static_cast<uint64_t>(stateDoubles > 0 ? stateDoubles : 1) * 8));
    auto* flags = static_cast<char*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(H > 0 ? H : 1)));
    /* the Captains' runtimes make their records here; the General's answer is their sum */
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, states == nullptr || flags == nullptr ? 1 : 0);
    writeInt(ctx, sum != 0 ? OSTREL_W_NOMEM : OSTREL_W_OK);
    if (sum != 0) {
        poolFree(ns->base.pool, states);
        poolFree(ns->base.pool, flags);
        poolFree(ns->base.pool, counts);
        /* a Captain that found its results cube damaged says so in the sum: the client hears the same 8810 */
        if (sum >= GQ_VOTE_DAMAGED_CUBE) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The scenarios cannot be added: the results cube is damaged.", 0);
            r.st = GQ_S_FAILED;
        } else {
            r.st = GQ_S_NOMEM;
        }
        return r;
    }
    ctx->stats.stateCount = total + ctx->stressFixedStates;
    ctx->addedScenarios += n;
    for (int32_t i = 0; i < n; ++i) {
        int32_t K = 0;
        if (readInt(ctx, &K) != QOV_OK) r.failed = 1;
        const bool fits = K >= 0 && K <= largest;
        if (!fits || K != counts[i]) r.failed = 1;
        int32_t sent = fits ? K : -1;
        bcastInt(&sent);
        /* a scenario that does not fit ends the session: nothing more of it is read */
        const int64_t k = fits ? K : 0;
        for (int64_t j = 0; j < k; ++j) {
            int32_t h = 0;
            relayInt(ctx, &h, &r.failed);
        }
        int32_t interval[12] = {};
        for (int32_t& w : interval)
            if (fits && readInt(ctx, &w) != QOV_OK) r.failed = 1;
        bcastBytes(interval, 48, t->typeByte);
        int32_t settings[2] = {};
        for (int32_t& w : settings) {
            if (fits && readInt(ctx, &w) != QOV_OK) r.failed = 1;
            bcastInt(&w);
        }
        relayDoubles(ctx, states, k * H, &r.failed);
        char text[33];
        for (int32_t x = 0; x < 7; ++x) {
            text[32] = '\0';
            if (fits) relayChars(ctx, text, 32, 33, &r.failed);
            else {
                memset(text, 0, sizeof text);
                bcastBytes(text, 33, t->typeChar);
            }
        }
        if (fits && H > 0 && readChars(ctx, flags, H) != QOV_OK) r.failed = 1;
        if (H > 0) bcastBytes(flags, H, t->typeByte);
    }
    poolFree(ns->base.pool, states);
    poolFree(ns->base.pool, flags);
    poolFree(ns->base.pool, counts);
    return r;
}

/*
** The Captains' replies to a filter: one int32 from every Captain in rank
** order; the base Captain's (by position every Captain's) are summed, a
** negative one is kept (the last wins). The client gets the negative reply
** when there was one, else the sum; the General's levels of the sets'
** values go, as the filter changes them. Out of memory when the value
** written is negative.
*/
OptResult captainReplies(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int64_t sum = 0;
    int32_t negative = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        int32_t v = -1;
        if (ostrelRecvInt(&v, c) != QOV_OK) v = -1;
        if (v < 0) negative = v;
        else if (GqByPosition(ctx) || c == ns->baseCaptain) sum += v;
    }
    const int32_t value = negative < 0 ? negative : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
    writeInt(ctx, value);
    qovrskgccClean(&ctx->levels);
    if (value < 0) r.st = GQ_S_NOMEM;
    return r;
}

/* A 64-bit FNV-1a hash of what an option relayed, continued from h. */
uint64_t hashBytes(uint64_t h, const void* p, int64_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (int64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

/*
** -8, -10: a level filter of the class variables: the entry count, the
** cube and the all-cubes word; the entries' four lists (class variables,
** value counts, byte lengths, keep flags); then each entry's values, those
** of a numeric class variable as doubles, the others as characters,
** relayed; then the Captains' replies. An entry whose sizes are out of
** bounds, or whose numbers do not fill its bytes, goes out without values
** (its values drained) and fails the option. A filter that differs from
** the one held for its tag forces a new query and a new portfolio pass.
*/
OptResult optLevelFilter(GenStepContext* ctx, int32_t tag, int32_t* force, int32_t* top) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t n = 0, cube = 0, all = 0;
    if (readInt(ctx, &n) != QOV_OK || n < 0 || n > kMaxOptionList) {
        n = 0;
        r.failed = 1;
    }
    /* the four lists and, fifth, the byte lengths the client sends */
    auto* lists = n > 0 ? static_cast<int32_t*>(poolAlloc(pool, 20 * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0 && lists == nullptr) {
        /* the entries cannot be held: none goes out */
        n = 0;
        r.st = GQ_S_NOMEM;
    }
    bcastInt(&n);
    relayInt(ctx, &cube, &r.failed);
    relayInt(ctx, &all, &r.failed);
    const int32_t head[3] = {n, cube, all};
    uint64_t h = hashBytes(0xCBF29CE484222325ull, head, sizeof head);
    int64_t relayed = sizeof head;
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(n); ++i)
        if (readInt(ctx, &lists[i]) != QOV_OK) r.failed = 1;
    int32_t* vars = lists;
    int32_t* counts = lists + n;
    int32_t* bytes = lists + 2 * static_cast<int64_t>(n);
    int32_t* sent = lists + 4 * static_cast<int64_t>(n);
    auto numericVar = [&](int32_t v) { return v >= 0 && v < ctx->classCount && ctx->classVars[v].numeric != 0; };
    int64_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const bool numeric = numericVar(vars[i]);
        sent[i] = bytes[i];
        if (bytes[i] < 0 || bytes[i] > kMaxOptionList || counts[i] < 0 || counts[i] > kMaxOptionList ||
            (numeric && bytes[i] >= 1 && static_cast<int64_t>(bytes[i]) != 8 * static_cast<int64_t>(counts[i]))) {
            r.failed = 1;
            bytes[i] = counts[i] = 0;
        }
        if (bytes[i] > largest) largest = bytes[i];
    }
    /* one block for the largest entry's values; without it no entry carries values */
    uint8_t* values = largest > 0 ? static_cast<uint8_t*>(poolAllocRaw(pool, static_cast<uint64_t>(largest))) : nullptr;
    if (largest > 0 && values == nullptr) {
        r.st = GQ_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) bytes[i] = counts[i] = 0;
    }
    for (int32_t k = 0; k < 4 && n > 0; ++k) {
        bcastBytes(lists + static_cast<int64_t>(k) * n, n, tbl()->typeInt32);
        h = hashBytes(h, lists + static_cast<int64_t>(k) * n, 4 * static_cast<int64_t>(n));
        relayed += 4 * static_cast<int64_t>(n);
    }
    for (int32_t i = 0; i < n; ++i) {
        const bool numeric = numericVar(vars[i]);
        const int64_t items = bytes[i] >= 1 ? (numeric ? counts[i] : bytes[i]) : 0;
        bool readOk = true;
        if (items > 0) {
            if (numeric) {
                for (int64_t j = 0; j < items && readOk; ++j) readOk = readDouble(ctx, reinterpret_cast<double*>(values) + j) == QOV_OK;
            } else {
                readOk = readChars(ctx, values, items) == QOV_OK;
            }
            bcastBytes(values, items, numeric ? tbl()->typeDouble : tbl()->typeChar);
            h = hashBytes(h, values, bytes[i]);
            relayed += bytes[i];
        } else if (sent[i] > 0 && sent[i] <= kMaxOptionList) {
            /* an entry that goes out without values: what the client sent for it is drained */
            readOk = readChars(ctx, nullptr, sent[i]) == QOV_OK;
        }
        if (!readOk) r.failed = 1;
    }
    poolFree(pool, values);
    poolFree(pool, lists);
    const int32_t slot = tag == -8 ? 0 : 1;
    if (relayed != ctx->filterBytes[slot] || h != ctx->filterHash[slot]) {
        ctx->filterHash[slot] = h;
        ctx->filterBytes[slot] = relayed;
        *force = *top = 1;
    }
    /* every Captain answers, whatever this node's own failure */
    const OptResult replies = captainReplies(ctx);
    if (r.st == QOV_OK) r.st = replies.st;
    return r;
}

/*
** -11: the WHERE clause: its length and, when positive, its text, then the
** cube and the all-cubes word, relayed; then the Captains' replies. A text
** that differs from the one held, or clears it, forces a new query and a
** new portfolio pass. A text that cannot be held goes out as length 0 and
** fails the option.
*/
OptResult optWhere(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t L = 0;
    if (readInt(ctx, &L) != QOV_OK || L > kMaxOptionList) {
        L = 0;
        r.failed = 1;
    }
    char* text = L > 0 ? static_cast<char*>(poolAllocRaw(pool, static_cast<uint64_t>(L) + 1)) : nullptr;
    int32_t sent = text != nullptr ? L : 0;
    if (L > 0 && text == nullptr) {
        /* the text cannot be held: it is drained and goes out as length 0 */
        readChars(ctx, nullptr, L);
        r.failed = 1;
    }
    bcastInt(&sent);
    if (sent > 0) {
        relayChars(ctx, text, sent, sent, &r.failed);
        text[sent] = 0;
    }
    int32_t cube = 0, all = 0;
    relayInt(ctx, &cube, &r.failed);
    relayInt(ctx, &all, &r.failed);
    const bool same = sent == ctx->whereLength && (sent == 0 || memcmp(text, ctx->whereText, static_cast<size_t>(sent)) == 0);
    if (!same) {
        *force = *top = 1;
        poolFree(pool, ctx->whereText);
        ctx->whereText = text;
        ctx->whereLength = sent;
    } else {
        poolFree(pool, text);
    }
    const OptResult replies = captainReplies(ctx);
    if (replies.st != QOV_OK) r.st = replies.st;
    return r;
}

/*
** A client text relayed to the Captains: its length from the client, then
** the text, into a buffer kept from one text to the next; one too long or
** without room goes out as length 0 and fails the option.
*/
struct TextRelay {
    char* text = nullptr;
    int64_t capacity = 0;
};

void relayText(GenStepContext* ctx, NodeState* ns, TextRelay* t, int32_t* failed) {
    int32_t L = 0;
    if (readInt(ctx, &L) != QOV_OK) *failed = 1;
    if (L > t->capacity && L <= kMaxOptionList) {
        poolFree(ns->base.pool, t->text);
        t->text = static_cast<char*>(poolAllocRaw(ns->base.pool, static_cast<uint64_t>(L)));
        t->capacity = t->text != nullptr ? L : 0;
    }
    int32_t sent = L > 0 && L <= t->capacity ? L : 0;
    if (L > 0 && sent == 0) *failed = 1;
    bcastInt(&sent);
    if (sent > 0) relayChars(ctx, t->text, sent, sent, failed);
}

/* The n filter texts of a filter option, relayed one by one. */
void relayFilterTexts(GenStepContext* ctx, NodeState* ns, int32_t n, int32_t* failed) {
    TextRelay t;
    for (int32_t i = 0; i < n; ++i) relayText(ctx, ns, &t, failed);
    poolFree(ns->base.pool, t.text);
}

/*
** -14: a portfolio filter's mode word and pieces, relayed; then one count
** from every Captain, and to the client -1 when any was negative, else
** their sum. A piece that cannot be held goes out as length 0 and fails
** the option.
*/
OptResult optPortfolioFilter(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t m = 0, n = 0;
    relayInt(ctx, &m, &r.failed);
    relayCount(ctx, &n, &r.failed);
    relayFilterTexts(ctx, ns, n, &r.failed);
    int64_t sum = 0;
    bool negative = false;
    for (int32_t c = 0; c < ns->captains; ++c) {
        int32_t v = -1;
        if (ostrelRecvInt(&v, c) != QOV_OK || v < 0) negative = true;
        else sum += v;
    }
    writeInt(ctx, negative ? -1 : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum));
    return r;
}

/*
** -30: the filters of the overlap check relayed as read; the Captains'
** counts to the client (a negative one, the last such, in place of their
** sum), then from every Captain with a positive count its positions: 256
** characters and N membership bytes each. After a negative count the
** client reads no positions, so the others are received and dropped.
*/
OptResult optFilterOverlap(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    relayFilterTexts(ctx, ns, n, &r.failed);
    auto* counts = static_cast<int32_t*>(poolAlloc(ns->base.pool, 4 * static_cast<uint64_t>(ns->captains > 0 ? ns->captains : 1)));
    auto* record = static_cast<char*>(poolAllocRaw(ns->base.pool, 256 + static_cast<uint64_t>(n)));
    if (counts == nullptr || record == nullptr) {
        poolFree(ns->base.pool, counts);
        poolFree(ns->base.pool, record);
        r.st = GQ_S_NOMEM;
        return r;
    }
    int64_t sum = 0;
    int32_t negative = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        counts[c] = -1;
        if (ostrelRecvInt(&counts[c], c) != QOV_OK) {
            counts[c] = 0;
            r.failed = 1;
        }
        if (counts[c] < 0) negative = counts[c];
        else sum += counts[c];
    }
    writeInt(ctx, negative != 0 ? negative : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum));
    const GridFunctionSlots* g = tbl();
    for (int32_t c = 0; c < ns->captains; ++c)
        for (int32_t k = 0; k < counts[c]; ++k) {
            if (ostrel_MPI_Recv(record, 256, g->typeChar, c, 0, g->commWorld, nullptr) != QOV_OK ||
                ostrel_MPI_Recv(record + 256, n, g->typeByte, c, 0, g->commWorld, nullptr) != QOV_OK)
                r.failed = 1;
            if (negative == 0) QOVWriteToClient(ns->client, record, 256 + static_cast<int64_t>(n));
        }
    poolFree(ns->base.pool, counts);
    poolFree(ns->base.pool, record);
    return r;
}

/* -16: the perturbation scenarios of position variables, relayed item by item. */
OptResult optPerturbations(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t scenarios = 0;
    relayCount(ctx, &scenarios, &r.failed);
    char name[32];
    TextRelay texts;
    for (int32_t i = 0; i < scenarios; ++i) {
        relayChars(ctx, name, 32, 32, &r.failed);
        relayChars(ctx, name, 32, 32, &r.failed);
        int32_t count = 0;
        relayCount(ctx, &count, &r.failed);
        for (int32_t j = 0; j < count; ++j) {
            int32_t a = 0, b = 0, c = 0, e = 0;
            double d[3] = {};
            relayInt(ctx, &a, &r.failed);
            relayInt(ctx, &b, &r.failed);
            relayDoubles(ctx, d, 3, &r.failed);
            relayText(ctx, ns, &texts, &r.failed);
            relayInt(ctx, &c, &r.failed);
            relayText(ctx, ns, &texts, &r.failed);
            relayInt(ctx, &e, &r.failed);
        }
    }
    poolFree(ns->base.pool, texts.text);
    return r;
}

/*
** -18: the active scenarios, then the base Captain's progress relayed to
** the client: -1 and 0 go on, -2 ends the exchange with a sum of all
** nodes, and any other word S is a total whose counts T follow, each with
** the nodes' journals, until T equals S.
*/
OptResult optActiveScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t n = 0;
    if (readInt(ctx, &n) != QOV_OK || n > kMaxOptionList) {
        n = 0;
        r.failed = 1;
    }
    bcastInt(&n);   /* a negative count activates every scenario */
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    for (;;) {
        int32_t S = 0;
        if (ostrelRecvInt(&S, ns->baseCaptain) != QOV_OK) {
            r.failed = 1;
            return r;
        }
        writeInt(ctx, S);
        if (S == -1 || S == 0) continue;
        if (S == -2) break;
        int32_t T = 0;
        do {
            if (ostrelRecvInt(&T, ns->baseCaptain) != QOV_OK) {
                r.failed = 1;
                return r;
            }
            writeInt(ctx, T);
            if (journalsToClient(ctx->gen, 0) != QOV_OK) r.failed = 1;
        } while (T != S);
    }
    /* the pricing's verdict of every node; the client reads 8806 only when it held everywhere */
    if (ostrelCapAndGenSync(ns->ownRank, r.failed) != 0) {
        r.failed = 1;
        return r;
    }
    writeInt(ctx, OSTREL_W_OK);
    return r;
}

/*
** -2: the scenario states of the base Captain relayed to the client: the
** bytes B of one state vector and the count M as they come, then the M
** vectors through the state writes, ended as one set. Without room for a
** vector the client is told 0 bytes and the Captain's vectors are taken
** and dropped.
*/
OptResult optScenarioStates(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    GridFunctionSlots* t = ostrelTable();
    *force = 1;
    int32_t B = 0, M = 0;
    if (ostrelRecvInt(&B, ns->baseCaptain) != QOV_OK || ostrelRecvInt(&M, ns->baseCaptain) != QOV_OK || B < 0 ||
        B % 8 != 0 || M < 0) {
        writeInt(ctx, 0);
        r.failed = 1;
        return r;
    }
    auto* vector = B > 0 ? static_cast<double*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(B))) : nullptr;
    if (B > 0 && vector == nullptr) r.st = GQ_S_NOMEM;
    writeInt(ctx, vector != nullptr ? B : 0);
    if (vector != nullptr) writeInt(ctx, M);
    QovStatus moved = QOV_OK;
    for (int32_t i = 0; i < M && B > 0; ++i) {
        qovrSendRecvBcast(vector, B / 8, t->typeDouble, ns->baseCaptain, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        if (vector != nullptr && moved == QOV_OK && t->clientWrite2(ns->client, vector, B) != QOV_OK) r.failed = 1;
    }
    if (moved != QOV_OK) r.failed = 1;
    if (vector != nullptr && t->clientEndSet != nullptr && t->clientEndSet(ns->client) != QOV_OK) r.failed = 1;
    poolFree(ns->base.pool, vector);
    return r;
}

/*
** -24: the scenarios to delete, relayed; then the client's new count of
** added states, which the statistics take with the fixed ones.
*/
OptResult optDeleteScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    *force = 1;
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    int32_t states = 0;
    if (readInt(ctx, &states) != QOV_OK) r.failed = 1;
    ctx->stats.stateCount = states + ctx->stressFixedStates;
    ctx->addedScenarios = n >= ctx->addedScenarios ? 0 : ctx->addedScenarios - (n > 0 ? n : 0);
    return r;
}

OptResult handleTag(GenStepContext* ctx, int32_t tag, int32_t* force, int32_t* top) {
    switch (tag) {
    case -3:
    case -23: return optRelayOnly(ctx);
    case -4: return optPercentile(ctx, force, top);
    case -5: return optAlpha(ctx, force, top);
    case -6: return optEvt(ctx, force);
    case -7: return optSetting(ctx, &ctx->plSwitch, force, top);
    case -12: return optSetting(ctx, &ctx->nrfim, force, nullptr);
    case -1: return optAddScenarios(ctx, force);
    case -2: return optScenarioStates(ctx, force);
    case -15: return optInstSelection(ctx, force);
    case -8:
    case -10: return optLevelFilter(ctx, tag, force, top);
    case -11: return optWhere(ctx, force, top);
    case -14: return optPortfolioFilter(ctx, force);
    case -30: return optFilterOverlap(ctx);
    case -16: return optPerturbations(ctx, force);
    case -18: return optActiveScenarios(ctx, force);
    case -24: return optDeleteScenarios(ctx, force);
    case -17: {
        OptResult r{};
        r.st = GqOptColumnInfo(ctx, &r.failed, force);
        return r;
    }
    case -19: {
        OptResult r{};
        r.st = GqOptPortColumns(ctx, &r.failed);
        return r;
    }
    case -26:
    case -27:
    case -28:
    case -29: {
        OptResult r{};
        r.st = GqOptComputedColumns(ctx, tag, &r.failed, force);
        return r;
    }
    case -13: {
        OptResult r{};
        r.st = GqOptSensitivity(ctx, &r.failed);
        return r;
    }
    case -32: return optSelection(ctx, force);
    case -35: ctx->noRows = 1; return {};
    case -42: ctx->noRows = 0; return {};
    case -36: ctx->flag36 = 1; return {};
    case -38: ctx->flag38 = 1; return {};
    case -41: ctx->flag41 = 1; return {};
    case -37: return optSetting(ctx, &ctx->dnVectors, nullptr, nullptr);
    case -39: return optHierarchy(ctx, force);
    case -40: return optScenariosOut(ctx);
    case -20: return optDataSetRequests(ctx);
    case -21: return optWriteDataSet(ctx);
    case -31: return optClassInfo(ctx);
    case -33: return {QOV_OK, GenOptPersistResults(ctx->gen) != QOV_OK ? 1 : 0};
    default: return {};
    }
}

/* Names of the tags not offered yet, for their journal line. */
const QOVChar* tagName(int32_t tag) {
    switch (tag) {
    case -1: return L"query option -1 (add scenarios)";
    case -2: return L"query option -2 (scenario states)";
    case -13: return L"query option -13 (sensitivity request)";
    case -14: return L"query option -14 (portfolio filter)";
    case -16: return L"query option -16 (stress request)";
    case -17: return L"query option -17 (column-information list)";
    case -18: return L"query option -18 (active scenarios)";
    case -19: return L"query option -19 (portfolio columns)";
    case -24: return L"query option -24 (delete scenarios)";
    default: return L"query option";
    }
}

}  // namespace

QovStatus GenCheckQueryOpts(GenStepContext* ctx, int32_t* followWord, int32_t* forceNewQuery, int32_t* resetTopLevel) {
    NodeState* ns = nodeOf(ctx);
    for (;;) {
        int32_t word = 0;
        if (readInt(ctx, &word) != QOV_OK) {
            /* the client is gone: the Captains learn it through the failed sum */
            int32_t zero = 0;
            bcastInt(&zero);
            ostrelCapAndGenSync(ns->ownRank, 1);
            return OSTREL_S_STOP;
        }
        if (word > 0) word = -9;
        *followWord = word;
        const bool end = isEndWord(word);
        const bool built = end || tagBuilt(word);
        int32_t sent = built ? word : 0;
        bcastInt(&sent);
        OptResult r{};
        if (!built) {
            journalUnbuilt(ns, tagName(word));
            r.failed = 1;
        } else if (!end) {
            r = handleTag(ctx, word, forceNewQuery, resetTopLevel);
        }
        /* out of memory still meets the option's sum, so that every node leaves the session together */
        if (r.st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
        if (ostrelCapAndGenSync(ns->ownRank, r.failed != 0 || r.st != QOV_OK ? 1 : 0) != 0) return OSTREL_S_STOP;
        if (end) {
            if (word != 0) *followWord = -9;
            return QOV_OK;
        }
    }
}

/* ======================================================= Query requests */

namespace {

/* One request as read from the client; its arrays come from the General's pool. */
struct Request {
    OSTREL_CROSINFO rec;           /* the query record */
    OSTREL_DENSINFO dens;          /* the density record (kind 2) */
    int32_t n;                     /* class variables */
    int32_t* flags;                /* n set flags */
    double* numbers;               /* n numbers */
    char** texts;                  /* n texts or null */
    const QOVChar* refused;        /* what makes it unservable, or null */
};

void freeKeyArrays(QOVPool* pool, int32_t n, int32_t** flags, double** numbers, char*** texts) {
    if (*texts != nullptr)
        for (int32_t i = 0; i < n; ++i) poolFree(pool, (*texts)[i]);
    poolFree(pool, *texts);
    poolFree(pool, *numbers);
    poolFree(pool, *flags);
    *flags = nullptr;
    *numbers = nullptr;
    *texts = nullptr;
}

void freeRequest(NodeState* ns, Request* r) { freeKeyArrays(ns->base.pool, r->n, &r->flags, &r->numbers, &r->texts); }

/*
** Read the request whole: record, N, N flags, the key values, the density
** record of kind 2. A count or text that does not fit marks the request
** refused (its bytes are drained). A failed read gives its status.
*/
QovStatus readRequest(GenStepContext* ctx, Request* r) {
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    *r = Request{};
    QovStatus st = QOVReadFromClient(ns->client, &r->rec, sizeof r->rec, OSTREL_CROSINFO_map);
    if (st == QOV_OK) st = readInt(ctx, &r->n);
    if (st != QOV_OK) return st;
    if (r->n < 0 || r->n > kMaxClassVars) {
        r->n = 0;
        r->refused = L"query with this class-variable count";
        return QOV_OK;
    }
    /*
    ** With schemas the client's key variables are the class variables and
    ** then the foreign keys; a query that leaves every foreign key out is
    ** a query of the class variables alone.
    */
    const int32_t keyed = ns->keyVars != nullptr && ns->keyVarCount > ctx->classCount ? ns->keyVarCount : ctx->classCount;
    if (r->n != ctx->classCount && r->n != keyed) r->refused = L"query with this class-variable count";
    r->flags = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(r->n) * 4));
    r->numbers = static_cast<double*>(poolAlloc(pool, static_cast<uint64_t>(r->n) * 8));
    r->texts = static_cast<char**>(poolAlloc(pool, static_cast<uint64_t>(r->n) * sizeof(char*)));
    if (r->flags == nullptr || r->numbers == nullptr || r->texts == nullptr) return GQ_S_NOMEM;
    for (int32_t i = 0; i < r->n && st == QOV_OK; ++i) st = readInt(ctx, &r->flags[i]);
    const bool foreignKeys = r->refused == nullptr && r->n > ctx->classCount;
    for (int32_t i = ctx->classCount; foreignKeys && st == QOV_OK && i < r->n; ++i)
        if (r->flags[i] != -2) r->refused = L"query by a schema's foreign key";
    for (int32_t i = 0; i < r->n && st == QOV_OK; ++i) {
        int32_t L = 0;
        st = readInt(ctx, &L);
        if (st != QOV_OK) break;
        if (L < 0) {
            st = readDouble(ctx, &r->numbers[i]);
        } else if (L > 0) {
            const GqClassVar* cv = i < ctx->classCount ? &ctx->classVars[i] : nullptr;
            if (cv == nullptr || cv->numeric != 0 || L > cv->length) {
                if (r->refused == nullptr || i < ctx->classCount)
                    r->refused = L"query with a key text longer than its class variable";
                st = readChars(ctx, nullptr, L);
                if (st == OSTREL_S_NULLBUF) st = QOV_OK;  /* drained whole */
                continue;
            }
            r->texts[i] = static_cast<char*>(poolAlloc(pool, static_cast<uint64_t>(L) + 1));
            if (r->texts[i] == nullptr) return GQ_S_NOMEM;
            st = readChars(ctx, r->texts[i], L);
        }
        if (st == QOV_OK && i < ctx->classCount && r->flags[i] >= 0 && L == 0) r->refused = L"query with a class value missing";
    }
    if (st == QOV_OK && r->rec.queryKind == QK_DENSITY)
        st = QOVReadFromClient(ns->client, &r->dens, sizeof r->dens, OSTREL_DENSINFO_map);
    if (st != QOV_OK) return st;
    /* the foreign keys' entries, all left out, go no further (no text was kept for them) */
    if (r->refused == nullptr) ctx->clientKeys = r->n;
    if (foreignKeys && r->refused == nullptr) r->n = ctx->classCount;
    /* the sort flag: kind 5 sorts only by a detail column, the others never by one */
    const int32_t src = crosInt(&r->rec, CROS_SORTSRC);
    if (r->rec.queryKind == QK_DETAILS ? src != 4 : src == 4) crosSetInt(&r->rec, CROS_SORT, 0);
    crosSetLink<int32_t>(&r->rec, CROS_CLASSIDX, r->flags);
    crosSetLink<double>(&r->rec, CROS_NUMBERS, r->numbers);
    crosSetLink<char*>(&r->rec, CROS_TEXTS, r->texts);
    crosSetLink<void>(&r->rec, CROS_ORDERING, nullptr);
    return QOV_OK;
}

/*
** What of a query with post-pricing variables is not run yet, or null: a
** STRESS run on a cube held by state (the Captains post-value the merged
** sets of a cube held by position), risk-factor importance in a STRESS
** run, and a kind other than statistics, values, density, statistics
** pre-pass, risk-factor importance, details, column information and
** risk-factor values.
*/
const QOVChar* postvarUnbuilt(const GenStepContext* ctx, int32_t kind) {
    const NodeState* ns = nodeOf(ctx);
    if (ns->options.runType == OSTREL_TASK_STRESS && !GqByPosition(ctx)) return L"query of post-pricing variables on this cube";
    if (ns->options.runType == OSTREL_TASK_STRESS && kind == QK_RFIM) return L"query of post-pricing variables of this kind";
    if (kind != QK_STATISTICS && kind != QK_VALUES && kind != QK_DENSITY && kind != QK_PREPASS && kind != QK_RFIM &&
        kind != QK_DETAILS && kind != QK_COLINFO && kind != QK_RFVALUES)
        return L"query of post-pricing variables of this kind";
    return nullptr;
}

/*
** A request of the statistics pre-pass itself, or null: after a pre-pass
** with rows every Captain runs the post-variable pass and waits for the
** General's side of it, which the General runs only for the post-pricing
** variables of a run other than STRESS. Any other such request would leave
** the nodes out of step, on either cube layout.
*/
const QOVChar* prepassUnbuilt(const GenStepContext* ctx, int32_t kind) {
    const OSTREL_OPTIONS& o = nodeOf(ctx)->options;
    if (kind == QK_PREPASS && ((o.runFlags & OSTREL_RUN_POSTVARS) == 0 || o.runType == OSTREL_TASK_STRESS))
        return L"statistics pre-pass without post-pricing variables";
    return nullptr;
}

/* What of a request the service does not run yet, or null. */
const QOVChar* unbuiltRequest(const GenStepContext* ctx, const Request* r) {
    const NodeState* ns = nodeOf(ctx);
    const OSTREL_OPTIONS& o = ns->options;
    if (r->refused != nullptr) return r->refused;
    if (const QOVChar* what = prepassUnbuilt(ctx, r->rec.queryKind)) return what;
    /* a sensitivity query takes its own by-position path */
    if (GqByPosition(ctx) && r->rec.queryKind != QK_SENSITIVITY)
        if (const QOVChar* what = GqByPositionUnbuilt(ctx, r->rec.queryKind)) return what;
    if ((o.runFlags & OSTREL_RUN_POSTVARS) != 0) {
        if (const QOVChar* what = postvarUnbuilt(ctx, r->rec.queryKind)) return what;
    }
    if (const QOVChar* what = GqDeltaNormalUnbuilt(ctx, r->rec.queryKind)) return what;
    /*
    ** By a base-cell cube's instrument identifier each Captain sends every
    ** instrument's presummed statistics (count, extremes, sums), which the
    ** General folds: they give statistics, but no state's value, so the
    ** other kinds would answer those fields as states. On a cube held by
    ** position the Captains compute those statistics from their merged
    ** blocks.
    */
    const int32_t kind = r->rec.queryKind;
    const bool answersStates = kind != QK_DETAILS && kind != QK_COLINFO && kind != QK_STATISTICS && kind != QK_PREPASS;
    for (int32_t c = 0; answersStates && r->n == ctx->classCount && c < ctx->stats.cubeMarks; ++c)
        if (GqBaseCellInstInSet(ctx, r->flags, c) != 0)
            return L"query other than statistics by the instrument identifier of a base-cell cube";
    if (r->rec.queryKind == QK_RFVALUES) return GqRfValuesUnbuilt(ctx, &r->rec);
    if (r->rec.queryKind == QK_DETAILS) return GqDetailsUnbuilt(ctx, &r->rec);
    if (crosInt(&r->rec, CROS_SORT) != 0) {
        /* only statistics and values answers order their sets: the other kinds keep theirs whatever the source */
        const int32_t source = crosInt(&r->rec, CROS_SORTSRC);
        /* source 1 orders by the sets' sums of one of the client's selected instrument variables, for one cube */
        if (source == 1 && ((o.runFlags & OSTREL_RUN_QRY_INSTVARS) == 0 || crosInt(&r->rec, CROS_SORTVAR) < 0 ||
                            crosInt(&r->rec, CROS_SORTVAR) >= ctx->instSelCount || crosInt(&r->rec, CROS_ADHOCCUBE) < 0 ||
                            ctx->qryInstCount <= 0 || crosInt(&r->rec, CROS_ADHOCCUBE) >= ctx->qryInstWidth / ctx->qryInstCount))
            return L"query sorted by an instrument-variable value the query does not have";
        if (source == 2 && (ns->computed == nullptr || crosInt(&r->rec, CROS_SORTVAR) < 0 ||
                            crosInt(&r->rec, CROS_SORTVAR) >= ns->computed->count))
            return L"query sorted by a computed column the run does not have";
        if (source < 0 || source > 3) return L"query sorted by an unknown source";
        /* the fields that index rows and vectors, checked before anything is sorted by them */
        const int32_t var = crosInt(&r->rec, CROS_SORTVAR), slice = crosInt(&r->rec, CROS_SLICE);
        const int32_t stat = crosInt(&r->rec, CROS_SORTSTAT), element = crosInt(&r->rec, CROS_ELEMENT);
        if (source == 0 && (var < 0 || var >= ns->outVarCount || slice < 0 || slice >= GqSlices(ctx, r->rec.queryKind) ||
                            (stat == -1 && (element < 0 || element >= rowCapacity(ctx)))))
            return L"query sorted by a variable, slice or state outside the query";
    }
    switch (r->rec.queryKind) {
    case QK_VALUES: return nullptr;
    case QK_DENSITY: {
        const int32_t points = rdInt(reinterpret_cast<const uint8_t*>(&r->dens), DENS_POINTS);
        return points == -1 || (points >= 1 && points <= GQ_MAX_DENSITY_POINTS) ? nullptr
                                                                               : L"density query with a point count outside 1 to 65536";
    }
    case QK_STATISTICS:
    case QK_PREPASS: return nullptr;
    case QK_RFIM: return nullptr;
    case QK_SENSITIVITY: return GqSensUnbuilt(ctx);
    case QK_COLINFO: return nullptr;
    default: return L"query of this kind";
    }
}

/* True when a query of kind needs the mark-to-market row of each set and no Captain-side output variable is it. */
bool lacksMarkToMarket(const GenStepContext* ctx, int32_t kind) {
    if (kind != QK_VALUES && kind != QK_STATISTICS && kind != QK_DENSITY && kind != QK_PREPASS) return false;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    for (int32_t i = 0; i < n; ++i)
        if (varKind(vars[i]) == OV_KIND_MTM && (varFlags(vars[i]) & OV_DERIVED) == 0) return false;
    return true;
}

/* Texts equal by length and bytes; a missing text equals only a missing one. */
bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

/* The request asks for the stored query's rows: the same kind and keys, and a risk-factor values answer of the same cube. */
bool sameKeys(const QueryState* qs, const Request* r) {
    const OSTREL_CROSINFO* s = qs->query;
    if (s->queryKind != r->rec.queryKind) return false;
    if (s->queryKind == QK_RFVALUES && crosInt(s, CROS_CUBE) != crosInt(&r->rec, CROS_CUBE)) return false;
    const auto* flags = crosLink<int32_t>(s, CROS_CLASSIDX);
    const auto* numbers = crosLink<double>(s, CROS_NUMBERS);
    auto* const* texts = crosLink<char*>(s, CROS_TEXTS);
    if (flags == nullptr || numbers == nullptr || texts == nullptr) return r->n == 0 && flags == nullptr;
    for (int32_t i = 0; i < r->n; ++i) {
        if (flags[i] != r->flags[i]) return false;
        if (memcmp(&numbers[i], &r->numbers[i], 8) != 0) return false;
        if (!sameText(texts[i], r->texts[i])) return false;
    }
    return true;
}

bool sameOrdering(const OSTREL_CROSINFO* a, const OSTREL_CROSINFO* b) {
    static const int32_t fields[] = {CROS_SORT, CROS_ABSOLUTE, CROS_ELEMENT, CROS_SLICE, CROS_ADHOCCUBE, CROS_SORTVAR,
                                     CROS_SORTSRC, CROS_ORDERITEMS};
    for (int32_t f : fields)
        if (crosInt(a, f) != crosInt(b, f)) return false;
    return true;
}

/* The stored record's arrays freed and the request's moved in (the request keeps none). */
void storeRequest(GenStepContext* ctx, Request* r) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    qs->prepassFlags = nullptr;
    *qs->query = r->rec;
    qs->queryFlags = r->flags;
    qs->queryNumbers = r->numbers;
    qs->queryTexts = r->texts;
    r->flags = nullptr;
    r->numbers = nullptr;
    r->texts = nullptr;
    if (r->rec.queryKind == QK_DENSITY) *qs->density = r->dens;
}

/* The QueryState and its two records from the General's pool; 0 or GQ_S_NOMEM (journaled). */
QovStatus createQueryState(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    auto* qs = static_cast<QueryState*>(poolAlloc(ns->base.pool, sizeof(QueryState)));
    auto* rec = static_cast<OSTREL_CROSINFO*>(poolAlloc(ns->base.pool, sizeof(OSTREL_CROSINFO)));
    auto* dens = static_cast<OSTREL_DENSINFO*>(poolAlloc(ns->base.pool, sizeof(OSTREL_DENSINFO)));
    if (qs == nullptr || rec == nullptr || dens == nullptr) {
        poolFree(ns->base.pool, qs);
        poolFree(ns->base.pool, rec);
        poolFree(ns->base.pool, dens);
        journalNoMem(ns, qs == nullptr ? static_cast<int64_t>(sizeof(QueryState)) : 120, QOV_LVL_ERROR);
        return GQ_S_NOMEM;
    }
    qs->query = rec;
    qs->density = dens;
    ctx->qs = qs;
    return QOV_OK;
}

void freeQueryState(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    if (qs == nullptr) return;
    FreeQueryMem(ctx, 0);
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    poolFree(ns->base.pool, qs->query);
    poolFree(ns->base.pool, qs->density);
    poolFree(ns->base.pool, qs);
    ctx->qs = nullptr;
}

void destroyQueryPool(GenStepContext* ctx) {
    if (ctx->queryPool == nullptr) return;
    if (ctx->qs != nullptr) {
        if (ctx->avl != nullptr) {
            if (ctx->qs->order != nullptr) ctx->avl->destroy(ctx->qs->order);
            if (ctx->qs->prevOrder != nullptr) ctx->avl->destroy(ctx->qs->prevOrder);
        }
        QueryState* qs = ctx->qs;
        qs->order = qs->prevOrder = nullptr;
        qs->statHeaders = qs->valueHeaders = qs->densityHeaders = qs->rfimHeaders = nullptr;
        qs->levels = nullptr;
        qs->rowValues = nullptr;
        qs->valueStorage = nullptr;
        qs->instValues = nullptr;
        qs->rfim = nullptr;
        qs->details = nullptr;
        qs->distMap = qs->clientMap = nullptr;
        qs->rowCount = 0;
    }
    ctx->queryPool->destroy(ctx->queryPool);
    ctx->queryPool = nullptr;
}

/* Timing line of a phase (flag 0x1000000 outside interactive mode). */
void timingLine(GenStepContext* ctx, const char* phase, uint64_t since) {
    NodeState* ns = nodeOf(ctx);
    if (!ctx->timing || ns->taskJnl == nullptr) return;
    const double secs = static_cast<double>(static_cast<uint64_t>(tbl()->clockMs()) - since) / 1000.0;
    qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"RSKTIMER-General: %hs took %.3f seconds.", 0, phase, secs);
}

/*
** A query with post-pricing variables: its statistics pre-pass (the
** stored kind 3 for the run); by position (the Captains keep the rows)
** when it has rows a sync point and the query again as its own kind; by
** state, when it has rows, their count and
** statistics rows to every Captain (in the Captains' order, as the
** pre-pass made them), a sync point, and the query again as its own kind
** (the second pass: the record alone is announced). 0, or the failure of
** either pass; 0x84BFF90E when the sync point fails.
*/
QovStatus postvarQuery(GenStepContext* ctx, bool* second) {
    QueryState* qs = ctx->qs;
    *second = false;
    const int32_t kind = qs->query->queryKind;
    qs->query->queryKind = QK_PREPASS;
    if (GqByPosition(ctx)) {
        /* by position the Captains keep the pre-pass rows with their owners: only the count comes */
        int32_t rows = 0;
        QovStatus st = GenRunNewQueryByPos(ctx, &rows);
        qs->query->queryKind = kind;
        if (st != QOV_OK || rows <= 0) return st;
        if (genSyncPoint(ctx->gen, QOV_OK) != QOV_OK) return OSTREL_S_STOP;
        qs->secondPass = 1;
        *second = true;
        st = GenRunNewQueryByPos(ctx);
        qs->secondPass = 0;
        return st;
    }
    uint8_t* headers = nullptr;
    int32_t count = 0;
    qs->captainsDone = 0;
    QovStatus st = GenRunNewQueryByState(ctx, &headers, &count);
    qs->query->queryKind = kind;
    if (st != QOV_OK && qs->captainsDone != 0 && qs->rowCount > 0) {
        /* the Captains sent every row and wait for the pass: no rows, and the failure at its sync point ends the step */
        int32_t none = 0;
        bcastInt(&none);
        genSyncPoint(ctx->gen, GQ_S_FAILED);
        return OSTREL_S_STOP;
    }
    if (st != QOV_OK) return st;
    if (count <= 0 || headers == nullptr) return QOV_OK;
    bcastInt(&count);
    /* the rows in the Captains' order, the mark-to-market row with the profit-and-loss statistics */
    const int64_t rowBytes = GetQueryStructSize(QK_PREPASS, ctx->stats.selection);
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    MapHeaderStatsForPV(vars, n, qs->statHeaders, qs->rowCount, headers, rowBytes);
    bcastBytes(headers, static_cast<int64_t>(count) * rowBytes, tbl()->typeByte);
    if (headers != qs->statHeaders && ctx->queryPool != nullptr) ctx->queryPool->free(ctx->queryPool, headers);
    if (genSyncPoint(ctx->gen, QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    qs->secondPass = 1;
    qs->captainsDone = 0;
    *second = true;
    st = GenRunNewQueryByState(ctx, nullptr, nullptr);
    qs->secondPass = 0;
    return st;
}

/* The query of the stored record, by kind and cube layout. */
QovStatus dispatch(GenStepContext* ctx) {
    ctx->benchDue = 0;
    ctx->qs->captainsDone = 0;
    if (ctx->qs->query->queryKind == QK_RFVALUES) return GeneralQueryRiskfactorValues(ctx);
    if (ctx->qs->query->queryKind == QK_SENSITIVITY) return GenRunNewQueryByPosSens(ctx);
    /* column information and details run the same way on cubes by state and by position */
    if (ctx->qs->query->queryKind == QK_COLINFO || ctx->qs->query->queryKind == QK_DETAILS)
        return GenRunNewQueryByState(ctx, nullptr, nullptr);
    /* a STRESS run has no pre-pass: the Captains post-value each query's merged sets themselves */
    const bool prepass = (nodeOf(ctx)->options.runFlags & OSTREL_RUN_POSTVARS) != 0 && nodeOf(ctx)->options.runType != OSTREL_TASK_STRESS;
    if (GqByPosition(ctx)) {
        bool second = true;
        return prepass ? postvarQuery(ctx, &second) : GenRunNewQueryByPos(ctx);
    }
    /*
    ** The Captains end a statistics or values query by state with the
    ** benchmark step, unless a failure that every node saw ended it first
    ** (a sync point or go word before the last rows): after the query, or
    ** once they have sent every row, the answer owes them its side.
    */
    QueryState* qs = ctx->qs;
    qs->captainsDone = 0;
    bool second = true;
    const QovStatus q = prepass ? postvarQuery(ctx, &second) : GenRunNewQueryByState(ctx, nullptr, nullptr);
    const int32_t kind = qs->query->queryKind;
    ctx->benchDue = nodeOf(ctx)->benchmarks != 0 && second && (kind == QK_STATISTICS || kind == QK_VALUES) &&
                    (q == QOV_OK || qs->captainsDone != 0) ? 1 : 0;
    return q;
}

/*
** End the session at a request in step with the Captains: queryFollows 0,
** option word 0, and this node's failure in the sum; the loop then ends
** with OSTREL_S_STOP.
*/
QovStatus stopInStep(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    int32_t follows = 0;
    bcastInt(&follows);
    int32_t word = 0;
    bcastInt(&word);
    ostrelCapAndGenSync(ns->ownRank, 1);
    return OSTREL_S_STOP;
}

/*
** End the session in step after a failure of the General's alone, once the
** Captains have ended the query: they are in its journal relay (inRelay)
** and then at the next option word, where word 0 and this node's failure
** in the sum stop every node. A relay whose Captains are out of step
** leaves the failure as it was (the grid is ended).
*/
QovStatus stopAfterQuery(GenStepContext* ctx, QovStatus st, bool inRelay) {
    if (inRelay && journalsToClient(ctx->gen, 0) == QOV_S_BADARG) return st;
    int32_t word = 0;
    bcastInt(&word);
    ostrelCapAndGenSync(nodeOf(ctx)->ownRank, 1);
    return OSTREL_S_STOP;
}

/* The same after the journal relay itself failed: the Captains had their answer, unless they were out of step. */
QovStatus stopAfterRelay(GenStepContext* ctx, QovStatus relay) {
    return relay == QOV_S_BADARG ? GQ_S_FAILED : stopAfterQuery(ctx, GQ_S_FAILED, false);
}

}  // namespace

bool GqBroadcastSetKeys(GenStepContext* ctx, QueryState* qs, int32_t S) {
    NodeState* ns = nodeOf(ctx);
    int32_t L = qs->keyValues != nullptr && qs->keyBytes > 0 ? qs->keyBytes : 0;
    bcastInt(&L);
    const int32_t N = ctx->classCount;
    const int32_t kind = qs->query->queryKind;
    const int64_t setRows = static_cast<int64_t>(GetClientQryNumOutVars(ctx, kind)) * GqSlices(ctx, kind);
    const int64_t count = static_cast<int64_t>(S) * N;
    QOVPool* pool = ctx->queryPool;
    auto* keys = count > 0 && pool != nullptr ? static_cast<int32_t*>(poolAllocRaw(pool, static_cast<uint64_t>(count) * 4)) : nullptr;
    const bool failed = count > 0 && keys == nullptr;
    if (failed) journalNoMem(ns, count * 4, QOV_LVL_WARN);
    if (ostrelCapAndGenSync(ns->ownRank, failed ? 1 : 0) != 0) {
        poolFree(pool, keys);
        return false;
    }
    for (int64_t set = 0; set < S && keys != nullptr; ++set)
        for (int32_t c = 0; c < N; ++c) keys[set * N + c] = qs->levels != nullptr ? qs->levels[set * setRows * N + c] : BENCH_NOT_CROSSED;
    if (count > 0) bcastBytes(keys, count, tbl()->typeInt32);
    if (L > 0) bcastBytes(qs->keyValues, static_cast<int64_t>(S) * L, tbl()->typeChar);
    poolFree(pool, keys);
    return true;
}

namespace {

/*
** The General's side of the benchmark step with which the Captains end a
** statistics or values query by state on a grid with benchmarks: the set
** count S; without sets one sum and no exchange; else the key-value length
** per set, a sum over the level-key buffer, every set's level keys (those
** of its first row) and key values, a second sum, and the exchange, in
** which each Captain in turn sends the rows of the sets' keys. After a
** failed buffer sum nobody enters the exchange (the Captains have no key
** lists then), nor after a second sum of 0x803FC064 (no rows to look up).
** sets 0 meets the step without sets (an answer that cannot use them).
** 0; GQ_S_NOMEM when a sum or the exchange failed: the answer then fails
** rather than send sets without their benchmark rows, and a Captain's
** failure other than memory also fails the next option sum.
*/
QovStatus benchmarkStep(GenStepContext* ctx, QueryState* qs, int32_t sets) {
    NodeState* ns = nodeOf(ctx);
    ctx->benchDue = 0;
    qs->benchmarkRowsIn = 0;
    int32_t S = sets > 0 ? sets : 0;
    bcastInt(&S);
    if (S < 1) {
        ostrelCapAndGenSync(ns->ownRank, 0);
        return QOV_OK;
    }
    if (!GqBroadcastSetKeys(ctx, qs, S)) return GQ_S_NOMEM;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, 0);
    if (sum == static_cast<int32_t>(0x803FC064u)) return QOV_OK;
    const QovStatus x = XchgBenchmarks(ns, nullptr, nullptr, 0, crosLink<int32_t>(qs->query, CROS_CLASSIDX), 0);
    /* keys a Captain could not renumber into its own levels found no rows, or others' */
    if (x != QOV_OK || sum != 0) return GQ_S_NOMEM;
    qs->benchmarkRowsIn = 1;
    return QOV_OK;
}

/* The benchmark step of a query whose answer gives up before it: the Captains are in it. */
void settleBenchmarkStep(GenStepContext* ctx) {
    if (ctx->benchDue != 0) benchmarkStep(ctx, ctx->qs, 0);
}

/* The kind-8 or kind-9 announcement of a batch query: the stored record under that kind, then its own kind back. */
void batchAnnouncement(GenStepContext* ctx, int32_t kind) {
    OSTREL_CROSINFO* rec = ctx->qs->query;
    const int32_t own = rec->queryKind;
    rec->queryKind = kind;
    GqAnnounce(ctx);
    rec->queryKind = own;
}

/*
** After a batch whose rows are not sent: the batch's per-set arrays go
** back to the query pool, and nothing is kept of them.
*/
void batchDropRows(GenStepContext* ctx, int32_t K) {
    QueryState* qs = ctx->qs;
    QOVPool* pool = ctx->queryPool;
    uint8_t** headers = K == QK_STATISTICS ? &qs->statHeaders : &qs->valueHeaders;
    for (void* p : {static_cast<void*>(qs->levels), static_cast<void*>(*headers), static_cast<void*>(qs->benchmarkValues),
                    static_cast<void*>(qs->computedValues), static_cast<void*>(qs->cacheCubes), static_cast<void*>(qs->cacheLists[0]),
                    static_cast<void*>(qs->cacheLists[1]), static_cast<void*>(qs->cruValues)})
        poolFree(pool, p);
    qs->cruValues = nullptr;
    qs->levels = nullptr;
    *headers = nullptr;
    qs->benchmarkValues = nullptr;
    qs->computedValues = nullptr;
    qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
}

/*
** After a statistics batch whose rows are sent: the benchmark step of its
** sets, its post-processing, and its sets added to the query's tree. The
** tree's sets keep pointing at this batch's arrays, which stay in the
** query pool (the key values are moved there first); the next batch gets
** fresh ones. 0, 0x803FC009 or GQ_S_NOMEM.
*/
QovStatus batchKeepRows(GenStepContext* ctx, int32_t K) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    const int32_t R = GetClientQryNumOutVars(ctx, K) * GqSlices(ctx, K);
    const int32_t G = R > 0 ? qs->rowCount / R : 0;
    QovStatus E = QOV_OK;
    if (ctx->benchDue != 0) E = benchmarkStep(ctx, qs, G) != QOV_OK ? GQ_S_FAILED : QOV_OK;
    const QovStatus post = ProcessOtherVarsForStatQuery(ctx, qs, ns->taskJnl, nullptr);
    if (E != QOV_OK || post != QOV_OK) return GQ_S_FAILED;
    /* the answer's client map, from the first batch's rows */
    if (G > 0 && GqCreateOrderedMapForClient(ctx, qs->statHeaders, GetStatsOneAggrSize(ctx->stats.selection), true) != QOV_OK)
        return GQ_S_NOMEM;
    if (qs->keyValues != nullptr && qs->keyBytes > 0 && G > 0) {
        const uint64_t bytes = static_cast<uint64_t>(G) * static_cast<uint64_t>(qs->keyBytes);
        auto* kept = static_cast<uint8_t*>(poolAllocRaw(ctx->queryPool, bytes));
        if (kept == nullptr) return GQ_S_NOMEM;
        memcpy(kept, qs->keyValues, bytes);
        poolFree(ns->base.pool, qs->keyValues);
        qs->keyValues = kept;
    }
    QoveavlTree* tree = GenCreateStatAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, qs->order);
    if (tree == nullptr) return GQ_S_NOMEM;
    qs->order = tree;
    /* the tree's sets point at this batch's row vectors when it keeps them: they stay in the query pool */
    if (GqKeepsAllRows(ctx)) {
        qs->rowValues = nullptr;
        qs->valueStorage = nullptr;
    }
    qs->keyValues = nullptr;
    qs->benchmarkValues = nullptr;
    qs->computedValues = nullptr;
    qs->cacheCubes = qs->cacheLists[0] = qs->cacheLists[1] = nullptr;
    qs->cruValues = nullptr;
    qs->statHeaders = nullptr;
    qs->levels = nullptr;
    return QOV_OK;
}

}  // namespace

/*
** A batch query: the kind-8 announcement, the Captains' sub-portfolios
** gathered, then per batch -34 with the batch, -9, 120 and the query of
** the stored kind over the batch, followed by its after-step; the close
** (-9, and when every batch went well 120 and the kind-9 announcement).
** The QueryState ends with the row total and the tree of every batch. A
** failed gathering or batch ends the batches at once, and the close then
** fails every node: 0x84BFF90E, never an answer short of sets.
*/
QovStatus GeneralBatchQuery(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    ctx->batchRowTotal = 0;
    const int32_t K = qs->query->queryKind;
    batchAnnouncement(ctx, 8);
    QovStatus S = QOVRQB_DetermineSubportsGen(ctx) != 0 ? GQ_S_FAILED : QOV_OK;
    for (bool last = ctx->batchRemaining <= 0; S == QOV_OK && !last;) {
        int32_t word = -34;
        bcastInt(&word);
        const int32_t r = QOVRQB_SetSubportsGen(ctx, K);
        if (ostrelCapAndGenSync(ns->ownRank, r < -1 || r > 1 ? 1 : 0) != 0) return OSTREL_S_STOP;
        if (r == -1) break;
        last = r == 1;
        word = -9;
        bcastInt(&word);
        if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return OSTREL_S_STOP;
        word = GQ_QUERY_FOLLOWS;
        bcastInt(&word);
        S = dispatch(ctx);
        qs->query->queryKind = K;
        if (ctx->noRows) ctx->benchDue = 0;   /* the Captains have no step for rows that are not sent */
        if (S == QOV_OK) {
            ctx->batchRowTotal += qs->rowCount;
            if (ctx->noRows) batchDropRows(ctx, K);
            else S = batchKeepRows(ctx, K);
        } else {
            settleBenchmarkStep(ctx);
        }
        ctx->benchDue = 0;
    }
    qs->rowCount = ctx->batchRowTotal;
    int32_t word = -9;
    bcastInt(&word);
    if (ostrelCapAndGenSync(ns->ownRank, S != QOV_OK ? 1 : 0) != 0) return OSTREL_S_STOP;
    QOVRQB_ClearSubportsGen(ctx);
    word = GQ_QUERY_FOLLOWS;
    bcastInt(&word);
    batchAnnouncement(ctx, 9);
    return QOV_OK;
}

namespace {

/* The class variables of the node: numeric flag, length and key width, in class-variable order. */
QovStatus describeClassVars(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    ctx->classCount = ns->classVars > 0 ? ns->classVars : 0;
    if (ctx->classCount == 0) return QOV_OK;
    ctx->classVars = static_cast<GqClassVar*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(ctx->classCount) * sizeof(GqClassVar)));
    if (ctx->classVars == nullptr) return GQ_S_NOMEM;
    constexpr uint32_t kClassVarFlag = 0x20000000u;
    const int32_t rt = ns->options.runType;
    if ((rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS) && (ns->posVars == nullptr || ns->nameInfo != nullptr)) {
        /*
        ** a stored cube's run: the client's name-info list gives the class
        ** variables in their order and widths, as the Captains read the
        ** cube's levels, also when the cube keeps its positions
        */
        for (int32_t i = 0; i < ctx->classCount && i < ns->nameInfoCount && ns->nameInfo != nullptr; ++i) {
            const NameInfo& d = ns->nameInfo[i];
            GqClassVar& v = ctx->classVars[i];
            v.numeric = d.kind != 0 ? 1 : 0;
            v.length = v.numeric ? 8 : (d.attr[0] > 0 ? d.attr[0] : 0);
            v.width = v.numeric ? 8 : (v.length + 7) / 8 * 8;
        }
        return QOV_OK;
    }
    for (int32_t i = 0; i < ns->posVarCount && ns->posVars != nullptr; ++i) {
        const NameInfo& d = ns->posVars[i];
        if ((static_cast<uint32_t>(d.attr[3]) & kClassVarFlag) == 0 || d.attr[2] < 0 || d.attr[2] >= ctx->classCount) continue;
        GqClassVar& v = ctx->classVars[d.attr[2]];
        v.numeric = d.kind != 0 ? 1 : 0;
        v.length = v.numeric ? 8 : (d.attr[0] > 0 ? d.attr[0] : 0);
        v.width = v.numeric ? 8 : (v.length + 7) / 8 * 8;
    }
    return QOV_OK;
}

/* A position variable named want, without regard to case, trailing blanks left out. */
bool posVarIs(const NameInfo& v, const char* want) {
    size_t n = strnlen(v.name, sizeof v.name);
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n == strlen(want) && strncasecmp(v.name, want, n) == 0;
}

/*
** The class variable of each cube's base-cell instrument identifier: the
** class variable named INSTID when the run's cubes keep base cells (the
** client adds it to keep every instrument's statistics in its cell), else
** -1 for every cube. One entry per cube of the statistics record's marks.
*/
QovStatus baseCellInstVars(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    const int32_t cubes = ctx->stats.cubeMarks;
    if (cubes <= 0 || ctx->cubeInstVar != nullptr) return QOV_OK;
    ctx->cubeInstVar = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(cubes) * 4));
    if (ctx->cubeInstVar == nullptr) return GQ_S_NOMEM;
    int32_t inst = -1;
    const int32_t rt = ns->options.runType;
    const bool stored = (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_PORTQUERY || rt == OSTREL_TASK_STRESS) &&
                        (ns->posVars == nullptr || ns->nameInfo != nullptr);
    if (ns->options.baseCell != 0 && stored) {
        for (int32_t i = 0; inst < 0 && i < ctx->classCount && i < ns->nameInfoCount && ns->nameInfo != nullptr; ++i)
            if (posVarIs(ns->nameInfo[i], "INSTID")) inst = i;
    } else if (ns->options.baseCell != 0) {
        for (int32_t i = 0; inst < 0 && i < ns->posVarCount && ns->posVars != nullptr; ++i) {
            const NameInfo& d = ns->posVars[i];
            if ((static_cast<uint32_t>(d.attr[3]) & 0x20000000u) != 0 && d.attr[2] >= 0 && d.attr[2] < ctx->classCount &&
                posVarIs(d, "INSTID"))
                inst = d.attr[2];
        }
    }
    for (int32_t c = 0; c < cubes; ++c) ctx->cubeInstVar[c] = inst;
    return QOV_OK;
}

/*
** Set-up step 7: the query instrument variables, the numeric position
** variables after the class variables but for the holding, short-position
** and asset/liability marks, kept in the step context and broadcast (the
** count, then the list when there is one) as every Captain reads them.
** Without room the count 0 goes out, so the nodes stay in step, and the
** status says so.
*/
QovStatus queryInstrumentVariables(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    constexpr uint32_t kClassVarFlag = 0x20000000u;
    poolFree(ns->base.pool, ctx->qryInst);
    ctx->qryInst = nullptr;
    ctx->qryInstCount = ctx->qryInstWidth = 0;
    const int32_t from = ctx->classCount > 0 ? ctx->classCount : 0;
    const int32_t n = ns->posVars != nullptr ? ns->posVarCount : 0;
    int32_t* list = n > from ? static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n - from) * 4)) : nullptr;
    QovStatus st = n > from && list == nullptr ? GQ_S_NOMEM : QOV_OK;
    int32_t k = 0;
    for (int32_t i = from; list != nullptr && i < n; ++i) {
        const NameInfo& v = ns->posVars[i];
        if (v.kind == 0 || (static_cast<uint32_t>(v.attr[3]) & kClassVarFlag) != 0) continue;
        if (posVarIs(v, "Holding") || posVarIs(v, "ShortPosition") || posVarIs(v, "ALPosition")) continue;
        list[k++] = i;
    }
    if (k == 0) {
        poolFree(ns->base.pool, list);
        list = nullptr;
    }
    ctx->qryInst = list;
    ctx->qryInstCount = k;
    ctx->qryInstWidth = k * ostrelLogicalCubes(ns);
    bcastInt(&k);
    if (k > 0) bcastBytes(list, k, tbl()->typeInt32);
    return st;
}

/* Set-up of the query step (steps 1 to 10); 0, or the status the loop returns. */
QovStatus setUp(GenStepContext* ctx) {
    GeneralNode* g = ctx->gen;
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    ctx->timing = (o.runFlags & OSTREL_RUN_TIMING) != 0 && o.interactiveMode == 0;
    const uint64_t t0 = static_cast<uint64_t>(tbl()->clockMs());
    if (ns->base.cubeCount == 0) ns->base.cubeCount = 1;
    ctx->stats.settings.alpha = missingValue();
    /* the client's default percentile rule until it sends one, as on the Captains (a density's quartiles read it) */
    ctx->stats.settings.pctlDef = 1;
    /*
    ** The batch-size setting is the run's worker memory limit, which the
    ** client sends as the description's item 33 with the same reserved
    ** values (given as 0: batch queries off; not given: a budget of 10 GB a
    ** Captain); a setting of the node's own (tests) comes first, and a
    ** General that has no run description runs no batches.
    */
    ctx->batchSize = g->queryBatchSetting != 0 ? g->queryBatchSetting : g->msgSetting != 0 ? g->msgSetting : GQ_BATCH_OFF;
    QovStatus st = describeClassVars(ctx);
    if (st == QOV_OK) st = InitComputedColumns(ns);
    if (st == QOV_OK) st = InitStatsStructForQuery(ns);
    if (st == QOV_OK) {
        ctx->stats.baseCellMarks = ns->statsDesc.baseCellCubes;
        ctx->stats.cubeMarks = ns->statsDesc.baseCellCubeCount;
        st = baseCellInstVars(ctx);
    }
    /* the distortion measures and user statistics compile once per run (their own lines on failure) */
    if (st == QOV_OK) st = InitDistortionMeasuresGen(g);
    if (st == QOV_OK) st = InitUserStatisticsGen(g);
    if (st == QOV_OK) st = makeCubeRowTable(ctx);
    /* a set-up that cannot be had fails the first sum, so that the Captains leave with the General */
    if (st == GQ_S_NOMEM || st == QOV_S_NOMEM || st == 0x803FC002u) journalStatus(ns, QOV_LVL_ERROR, 2);
    if (journalsToClient(g, 0) != QOV_OK) return GQ_S_FAILED;
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) {
        writeInt(ctx, OSTREL_W_FAILED);
        return OSTREL_S_STOP;
    }
    writeInt(ctx, OSTREL_W_OK);
    int32_t topVals = 0;
    ostrelRecvInt(&topVals, ns->baseCaptain);
    ctx->topValsNeeded = topVals != 0 ? 1 : 0;
    QovStatus instSt = QOV_OK;
    if ((o.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 && (o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS))
        instSt = queryInstrumentVariables(ctx);
    if (o.runType == OSTREL_TASK_STRESS) {
        int32_t scenarios = 0, states = 0;
        ostrelRecvInt(&scenarios, ns->baseCaptain);
        ostrelRecvInt(&states, ns->baseCaptain);
        ctx->stats.stateCount = states;
        ctx->addedScenarios = scenarios;
        ctx->stressFixedStates = states - scenarios;
    } else {
        ctx->stats.stateCount = ns->stateCount;
    }
    if (instSt != QOV_OK) journalStatus(ns, QOV_LVL_ERROR, 2);
    if (journalsToClient(g, 0) != QOV_OK) return GQ_S_FAILED;
    if (ostrelCapAndGenSync(ns->ownRank, instSt != QOV_OK ? 1 : 0) != 0) {
        journalStatus(ns, QOV_LVL_ERROR, 230);
        writeInt(ctx, OSTREL_W_FAILED);
        return OSTREL_S_STOP;
    }
    writeInt(ctx, OSTREL_W_OK);
    timingLine(ctx, "Query preparation", t0);
    return QOV_OK;
}

/* The session's arrays back to the General's pool. */
void endSession(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    /* a batch query that ended early leaves its state behind until here */
    QOVRQB_ClearSubportsGen(ctx);
    freeQueryState(ctx);
    destroyQueryPool(ctx);
    QOVPool* pool = ns->base.pool;
    if (ctx->stats.selection != nullptr) poolFree(pool, ctx->stats.selection->map);
    poolFree(pool, ctx->stats.selection);
    poolFree(pool, ctx->stats.contrib[0]);
    poolFree(pool, ctx->whereText);
    poolFree(pool, ctx->instSel);
    poolFree(pool, ctx->instSelPos);
    poolFree(pool, ctx->qryInst);
    poolFree(pool, ctx->portLists);
    poolFree(pool, ctx->classVars);
    qovrskgccClean(&ctx->levels);
    poolFree(pool, ctx->classInfo);
    poolFree(pool, ctx->cubeRows);
    if (ctx->avl != nullptr) Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &ctx->avl->base);
    *ctx = GenStepContext{};
}

/*
** The portfolio-level pre-pass of a request (before the reuse test): 1
** when it ran and was answered (the request then runs as a new query), 0
** when none ran, -1 when it ran out of memory (the request is answered
** with 8810: the Captains are then in the journal relay of a query, not in
** the option list that -666 closes); *st gets a status that ends the loop.
*/
int32_t prePass(GenStepContext* ctx, const Request* r, QovStatus* st) {
    NodeState* ns = nodeOf(ctx);
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t kind = r->rec.queryKind;
    *st = QOV_OK;
    if (ctx->topLevelDone || kind < 0 || kind > 4) return 0;
    const bool vals = ctx->topValsRequested || ctx->topValsNeeded;
    const bool stress = o.runType == OSTREL_TASK_STRESS;
    const bool run = stress ? (kind == 2 || kind == 4 || vals) : (kind == 0 || kind == 3 || vals);
    if (!run) return 0;
    if (IsTopSP(r->flags, r->n)) {
        ctx->topLevelDone = 1;
        return 0;
    }
    QueryState* qs = ctx->qs;
    auto* flags = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(r->n > 0 ? r->n : 1) * 4));
    if (flags == nullptr) {
        journalNoMem(ns, static_cast<int64_t>(r->n) * 4, QOV_LVL_ERROR);
        *st = stopInStep(ctx);
        return 0;
    }
    for (int32_t i = 0; i < r->n; ++i) flags[i] = -2;
    freeKeyArrays(ns->base.pool, ctx->classCount, &qs->queryFlags, &qs->queryNumbers, &qs->queryTexts);
    poolFree(ns->base.pool, qs->prepassFlags);
    qs->prepassFlags = flags;
    if (kind == QK_DENSITY) *qs->density = r->dens;
    *qs->query = OSTREL_CROSINFO{};
    qs->query->queryKind = kind;
    crosSetLink<int32_t>(qs->query, CROS_CLASSIDX, flags);
    qs->query->char112 = 1;
    int32_t follows = GQ_QUERY_FOLLOWS;
    bcastInt(&follows);
    ctx->lastQueryFailed = 0;
    ctx->topPassRunning = 1;
    QovStatus q = dispatch(ctx);
    /* the Captains have ended the pass when it ran, or sent every row before the General failed */
    const bool ended = q == QOV_OK || qs->captainsDone != 0;
    if (q == QOV_OK) q = SendQueryToClient(ctx, qs);
    settleBenchmarkStep(ctx);
    if (q != QOV_OK) {
        ctx->topPassRunning = 0;
        if (q != GQ_S_NOMEM) *st = ended && q != OSTREL_S_STOP ? stopAfterQuery(ctx, q, true) : q;
        return q == GQ_S_NOMEM ? -1 : 0;
    }
    if (const QovStatus relay = journalsToClient(ctx->gen, 0); relay != QOV_OK) {
        ctx->topPassRunning = 0;
        *st = stopAfterRelay(ctx, relay);
        return 0;
    }
    int32_t close = GQ_PREPASS_CLOSE;
    bcastInt(&close);
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) {
        ctx->topPassRunning = 0;
        *st = OSTREL_S_STOP;
        return 0;
    }
    ctx->topPassRunning = 0;
    ctx->topLevelDone = 1;
    return 1;
}

/*
** The two contribution areas of the session (statistics and pre-pass), made
** once: output variables x horizons entries of the run's market states.
** 0, or GQ_S_NOMEM with message 1 or 2.
*/
QovStatus contribAreas(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    StatsGenRecord& r = ctx->stats;
    if (r.contrib[0] == nullptr) {
        auto* areas = static_cast<ContribArea*>(poolAlloc(ns->base.pool, 2 * sizeof(ContribArea)));
        if (areas == nullptr) {
            journalNoMem(ns, 2 * static_cast<int64_t>(sizeof(ContribArea)), QOV_LVL_ERROR);
            return GQ_S_NOMEM;
        }
        r.contrib[0] = areas;
        r.contrib[1] = areas + 1;
    }
    const int64_t E = static_cast<int64_t>(ns->outVarCount > 0 ? ns->outVarCount : 0) * (ns->horizons > 0 ? ns->horizons : 1);
    const int64_t M = r.stateCount > 0 ? r.stateCount : 0;
    if (ContVarInitialize(r.contrib[0], r.contrib[1], ns->options.runType, ns->base.pool, E, M, GqDeltaNormalFactors(ns)) != 0) {
        journalStatus(ns, QOV_LVL_ERROR, 2);
        return GQ_S_NOMEM;
    }
    return QOV_OK;
}

/* A query out of memory: 8810 and the row count; the next request cannot reuse it. */
void answerNoMem(GenStepContext* ctx) {
    writeInt(ctx, OSTREL_W_NOMEM);
    ctx->lastQueryFailed = 1;
    writeInt(ctx, ctx->qs != nullptr ? ctx->qs->rowCount : 0);
}

/*
** The final word of a failed session and the journals: after a controlled
** stop every Captain sends its journals too; after another failure only
** the General's own lines go (the Captains are not in a relay then, and
** the step driver ends the grid).
*/
void finalFailed(GenStepContext* ctx, QovStatus st) {
    writeInt(ctx, OSTREL_W_FAILED);
    journalsToClient(ctx->gen, st == OSTREL_S_STOP ? 0 : 1);
}

}  // namespace

/* ============================================================ Query loop */

QovStatus GenOptAddScenarios(GeneralNode* g) {
    NodeState* ns = g->node;
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && runningInputMethods(ns, INPUT_ANY) == 0) return QOV_OK;
    GenStepContext ctx{};
    ctx.gen = g;
    int32_t force = 0;
    const OptResult r = optAddScenarios(&ctx, &force);
    /* a failed sum is known to every node; a failed read from the client is this node's alone */
    if (r.st != QOV_OK) return OSTREL_S_STOP;
    return r.failed != 0 ? QOV_S_BADARG : QOV_OK;
}

QovStatus GeneralQueries(GeneralNode* g) {
    GenStepContext ctx{};
    ctx.gen = g;
    NodeState* ns = g->node;
    QovStatus st = setUp(&ctx);
    if (st != QOV_OK) {
        endSession(&ctx);
        return st;
    }
    int32_t forceNewQuery = 0;
    bool answered = false;
    bool optionIntake = false;  /* the loop ended in the option intake without a stop */
    bool stressFirst = ns->options.runType == OSTREL_TASK_STRESS;
    for (;;) {
        ctx.clock0 = static_cast<uint64_t>(tbl()->clockMs());
        int32_t followWord = 0, resetTopLevel = 0;
        st = GenCheckQueryOpts(&ctx, &followWord, &forceNewQuery, &resetTopLevel);
        if (st != QOV_OK) {
            if (st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
            optionIntake = st != OSTREL_S_STOP;
            break;
        }
        if (resetTopLevel) ctx.topLevelDone = 0;
        if (followWord == 0) {
            endSession(&ctx);
            return QOV_OK;
        }
        Request req{};
        st = readRequest(&ctx, &req);
        if (st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
        if (stressFirst) {
            /* a STRESS session's first request: every node agrees its preparation, then the client hears 8806 */
            stressFirst = false;
            QovStatus prepared = st;
            if (prepared == QOV_OK && HasComputedColumns(ns)) prepared = InitComputedColumnsStress(ns);
            if (ostrelCapAndGenSync(ns->ownRank, prepared != QOV_OK ? 1 : 0) != 0) {
                freeRequest(ns, &req);
                st = OSTREL_S_STOP;
                break;
            }
            writeInt(&ctx, OSTREL_W_OK);
            if (const QovStatus relay = journalsToClient(g, 0); relay != QOV_OK) {
                /* the Captains wait for the request's first word */
                freeRequest(ns, &req);
                st = relay == QOV_S_BADARG ? GQ_S_FAILED : stopInStep(&ctx);
                break;
            }
        }
        if (st == QOV_OK && ctx.qs == nullptr) {
            st = createQueryState(&ctx);
            forceNewQuery = 1;
        }
        if (st == QOV_OK) st = contribAreas(&ctx);
        if (st != QOV_OK) {
            /* the request cannot be had: every node leaves the session at the request's sum */
            freeRequest(ns, &req);
            st = stopInStep(&ctx);
            break;
        }
        if (const QOVChar* what = unbuiltRequest(&ctx, &req)) {
            freeRequest(ns, &req);
            journalUnbuilt(ns, what);
            st = stopInStep(&ctx);
            break;
        }
        if (ns->deltaNormal != 0 && GqDeltaNormalRowsFit(&ctx) != QOV_OK) {
            /* a delta-normal row holds one value per factor of its analysis, or its statistics mean nothing */
            freeRequest(ns, &req);
            st = stopInStep(&ctx);
            break;
        }
        if (lacksMarkToMarket(&ctx, req.rec.queryKind)) {
            /* every row of these kinds is made from the mark-to-market row of its set */
            freeRequest(ns, &req);
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The query cannot be run: none of the run's output variables is its mark-to-market value.", 0);
            st = stopInStep(&ctx);
            break;
        }
        QueryState* qs = ctx.qs;
        QovStatus pre = QOV_OK;
        const int32_t passed = prePass(&ctx, &req, &pre);
        if (passed != 0) forceNewQuery = 1;
        if (pre != QOV_OK) {
            freeRequest(ns, &req);
            st = pre;
            break;
        }
        if (passed < 0) {
            /* the pass ran out of memory: the request is answered as failed and the Captains relay their journals */
            freeRequest(ns, &req);
            answerNoMem(&ctx);
            answered = true;
            if (const QovStatus relay = journalsToClient(g, 0); relay != QOV_OK) {
                st = stopAfterRelay(&ctx, relay);
                break;
            }
            continue;
        }
        /* reuse of the previous answer */
        bool reuse = false;
        /* a details window always runs again: its rows stay on the Captains, fetched per window */
        if (!forceNewQuery && !ctx.lastQueryFailed && qs->query->char112 == 0 && req.rec.queryKind != QK_DETAILS && sameKeys(qs, &req)) {
            if (!sameOrdering(qs->query, &req.rec) && qs->order != nullptr) {
                if (qs->prevOrder != nullptr && ctx.avl != nullptr) ctx.avl->destroy(qs->prevOrder);
                qs->prevOrder = qs->order;
                qs->prevOrderRows = qs->orderRows;
                qs->prevOrderKeyPlace = qs->orderKeyPlace;
                qs->order = nullptr;
                qs->orderRows = 0;
            }
            reuse = req.rec.queryKind != QK_DENSITY ||
                    (memcmp(&qs->density->value0, &req.dens.value0, 8) == 0 && qs->density->word8 == req.dens.word8 &&
                     qs->density->word12 == req.dens.word12 && qs->density->word16 == req.dens.word16);
        }
        if (reuse && (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0) journalStatus(ns, QOV_LVL_NOTE, 285);
        int32_t follows = reuse ? 0 : GQ_QUERY_FOLLOWS;
        bcastInt(&follows);
        ctx.lastQueryFailed = 0;
        QovStatus q = QOV_OK;
        if (reuse) {
            if (qs->query->queryKind == QK_RFVALUES) GqRfValuesReuse(&ctx, qs, &req.rec);
            for (int32_t off = CROS_FIRSTSET; off <= CROS_SORTSTAT; off += 4) crosSetInt(qs->query, off, crosInt(&req.rec, off));
            for (int32_t off = CROS_ELEMENT; off <= CROS_ORDERITEMS; off += 4) crosSetInt(qs->query, off, crosInt(&req.rec, off));
            crosSetInt(qs->query, CROS_KEEPMEM, 1);
            freeRequest(ns, &req);
        } else {
            const int32_t kind = req.rec.queryKind;
            const bool batch = crosInt(&req.rec, CROS_BATCH0) != 0 && crosInt(&req.rec, CROS_KEYCOUNT) != 0 &&
                               ctx.batchSize != GQ_BATCH_OFF && (kind == QK_STATISTICS || (kind == QK_VALUES && ctx.noRows));
            storeRequest(&ctx, &req);
            if (batch) {
                FreeQueryMem(&ctx, 0);
                ctx.batchInProgress = 1;
                q = GeneralBatchQuery(&ctx);
            } else {
                q = dispatch(&ctx);
            }
        }
        /* the answer */
        const uint64_t ran = static_cast<uint64_t>(tbl()->clockMs());
        if (q == QOV_OK) {
            forceNewQuery = 0;
            q = ctx.noRows ? writeInt(&ctx, OSTREL_W_OK) : SendQueryToClient(&ctx, qs);
            settleBenchmarkStep(&ctx);
            /* the answer's tree and map are made before its status word: without them the query is out of memory */
            if (q == GQ_S_NOMEM) answerNoMem(&ctx);
            if (q != QOV_OK && q != GQ_S_NOMEM) {
                /* the Captains ended the query (a reused answer: they are at the next option word) */
                st = stopAfterQuery(&ctx, q, !reuse);
                break;
            }
            answered = true;
        } else if (q == GQ_S_NOMEM) {
            settleBenchmarkStep(&ctx);
            answerNoMem(&ctx);
            answered = true;
        } else {
            settleBenchmarkStep(&ctx);
            /* a failure of the General's alone after the Captains' last rows still ends every node in step */
            st = q != OSTREL_S_STOP && qs->captainsDone != 0 ? stopAfterQuery(&ctx, q, true) : q;
            break;
        }
        timingLine(&ctx, "Sending query results to tavrel client", ran);
        timingLine(&ctx, "QUERY TOTAL", ctx.clock0);
        ctx.batchInProgress = 0;
        if (const QovStatus relay = journalsToClient(g, reuse ? 1 : 0); relay != QOV_OK) {
            st = stopAfterRelay(&ctx, relay);
            break;
        }
    }
    /* failure exit */
    if (st == OSTREL_S_STOP || (!answered && !optionIntake)) finalFailed(&ctx, st);
    endSession(&ctx);
    return st;
}

/* ======================================================= Merge tree */

QovStatus qovrskAvlCreateMerge(QoveavlExt** avl, MergeTree* t, const OSTREL_CROSINFO* record) {
    QOVHandle* h = Exported_QOVHandle;
    if (*avl == nullptr && h != nullptr)
        *avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (*avl == nullptr) return GQ_S_FAILED;
    *t = MergeTree{};
    t->avl = *avl;
    const int32_t q = crosInt(record, CROS_KEYCOUNT);
    const int32_t room = q > 1 ? q : 1;
    t->nodeSize = static_cast<int32_t>((offsetof(MergeNode, key) + static_cast<size_t>(room) * 4 + 7) / 8 * 8);
    t->nodesPerBlock = q > 0 ? 25 : 1;
    QoveavlKeyDesc d{};
    d.keyLength = room;
    d.keyOffset = static_cast<int32_t>(offsetof(MergeNode, key));
    d.keyType = QOVEAVL_KEY_INT32;
    d.flag = 1;
    t->tree = t->avl->create(t->avl, &d, 0, L"qovrskAvlStress");
    if (t->tree == nullptr) return GQ_S_NOMEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    t->nodePool = h->qovPoolCreate(h, &pp, L"qovrskAvlStressNodePool", nullptr);
    if (t->nodePool == nullptr) {
        qovrskAvlDestroyMerge(t);
        return GQ_S_NOMEM;
    }
    t->block = static_cast<uint8_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(t->nodesPerBlock) * t->nodeSize));
    if (t->block == nullptr) {
        qovrskAvlDestroyMerge(t);
        return GQ_S_NOMEM;
    }
    t->keyLength = crosInt(record, CROS_BATCH0) != 0 && q > 0 ? q : 0;
    return QOV_OK;
}

MergeNode* qovrskAvlAddToMerge(int32_t O, int32_t H, const int32_t* key, MergeTree* t) {
    MergeNode* n = nullptr;
    if (t->keyLength > 0) {
        if (t->nodesUsed == t->nodesPerBlock) {
            auto* b = static_cast<uint8_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(t->nodesPerBlock) * t->nodeSize));
            if (b == nullptr) return nullptr;
            t->block = b;
            t->nodesUsed = 0;
        }
        n = reinterpret_cast<MergeNode*>(t->block + static_cast<int64_t>(t->nodesUsed) * t->nodeSize);
        memcpy(n->key, key, static_cast<size_t>(t->keyLength) * 4);
        ++t->nodesUsed;
    } else {
        n = reinterpret_cast<MergeNode*>(t->block);
        n->key[0] = 0;
    }
    MergeNode* in = static_cast<MergeNode*>(t->avl->insert(t->tree, n));
    if (in != n) return in;
    n->slots = static_cast<uint64_t*>(poolAlloc(t->nodePool, static_cast<uint64_t>(O > 0 ? O : 1) * (H > 0 ? H : 1) * 8));
    return n->slots == nullptr ? nullptr : n;
}

MergeNode* qovrskAvlFindMergeNode(const OSTREL_CROSINFO* record, MergeTree* t, int32_t N, int32_t* scratch,
                                  const int32_t* levels) {
    if (t->keyLength == 0) return static_cast<MergeNode*>(t->avl->first(t->tree));
    const auto* flags = crosLink<int32_t>(record, CROS_CLASSIDX);
    int32_t k = 0;
    for (int32_t i = 0; i < N && k < t->keyLength; ++i)
        if (flags != nullptr && flags[i] == -1) scratch[k++] = levels[i];
    for (; k < t->keyLength; ++k) scratch[k] = 0;
    return static_cast<MergeNode*>(t->avl->find(t->tree, scratch));
}

void qovrskAvlDestroyMerge(MergeTree* t) {
    if (t->nodePool != nullptr) t->nodePool->destroy(t->nodePool);
    if (t->tree != nullptr && t->avl != nullptr) t->avl->destroy(t->tree);
    t->nodePool = nullptr;
    t->tree = nullptr;
    t->block = nullptr;
}

/* ================================================= Result headers */

int32_t GqQueryKeyBytes(const GenStepContext* ctx, const int32_t* classIndex) {
    int32_t K = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i)
        if (classIndex[i] != -2) K += ctx->classVars[i].width;
    return K;
}

QovStatus ReceiveHeaders(GenStepContext* ctx, QOVPool* pool, int32_t source, int32_t kind, int32_t rows,
                         uint8_t* headers, int32_t* levels, int32_t G, int32_t N, QueryState* qs) {
    GridFunctionSlots* t = tbl();
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), ctx->stats.selection);
    int32_t K = 0;
    ostrelRecvInt(&K, source);
    const OSTREL_CROSINFO* rec = qs != nullptr ? qs->query : ctx->qs->query;
    const int32_t expectK = GqQueryKeyBytes(ctx, crosLink<int32_t>(rec, CROS_CLASSIDX));
    if (K != 0 && K != expectK) return GQ_S_FAILED;
    uint8_t* keys = nullptr;
    const int64_t keyBytes = static_cast<int64_t>(K) * G;
    QovStatus st = QOV_OK;
    if (K > 0 && keyBytes > 0) {
        keys = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(keyBytes)));
        if (keys == nullptr) st = GQ_S_NOMEM;  /* the block is still taken whole, so that the sender stays in step */
    }
    if (GqReceiveHeaderPieces(source, rows, S, headers, levels, N) != QOV_OK) {
        poolFree(pool, keys);
        return GQ_S_FAILED;
    }
    if (K <= 0) return QOV_OK;
    if (keys == nullptr) {
        QovStatus drained = QOV_OK;
        qovrSendRecvBcast(nullptr, keyBytes, t->typeByte, source, nodeOf(ctx)->ownRank, t->commWorld, nodeOf(ctx)->ownRank,
                          &drained);
        return st;
    }
    ostrel_MPI_Recv(keys, keyBytes, t->typeByte, source, 0, t->commWorld, nullptr);
    if (qs != nullptr) {
        poolFree(pool, qs->keyValues);
        qs->keyValues = keys;
        qs->keyBytes = K;
    } else {
        poolFree(pool, keys);
    }
    return QOV_OK;
}

QovStatus GqReceiveHeaderPieces(int32_t source, int32_t rows, int64_t S, uint8_t* headers, int32_t* levels, int32_t N) {
    GridFunctionSlots* t = tbl();
    int32_t P = 0;
    ostrelRecvInt(&P, source);
    if (P < 1 || rows % P != 0) return GQ_S_FAILED;
    const int64_t perPiece = rows / P;
    for (int32_t p = 0; p < P; ++p)
        ostrel_MPI_Recv(headers + p * perPiece * S, perPiece * S, t->typeByte, source, 0, t->commWorld, nullptr);
    int32_t L = 0;
    ostrelRecvInt(&L, source);
    for (int32_t p = 0; p < P && N > 0; ++p) {
        int32_t* at = levels + p * perPiece * N;
        if (L == -1) {
            ostrel_MPI_Recv(at, perPiece * N, t->typeInt32, source, 0, t->commWorld, nullptr);
        } else {
            ostrel_MPI_Recv(at, N, t->typeInt32, source, 0, t->commWorld, nullptr);
            for (int64_t r = 1; r < perPiece; ++r) memcpy(at + r * N, at, static_cast<size_t>(N) * 4);
        }
    }
    return QOV_OK;
}

/* ======================================================== Key texts */

void GqKeyText(const GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K, uint8_t* text) {
    memcpy(text, key, static_cast<size_t>(K));
    int32_t at = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i) {
        if (classIndex[i] == -2) continue;
        const GqClassVar& v = ctx->classVars[i];
        if (at + v.width > K) break;
        if (v.numeric && classIndex[i] == -1) {
            double x;
            memcpy(&x, key + at, 8);
            char buf[32];
            if (x != x) {
                memcpy(buf, ".       ", 8);
            } else {
                int n = snprintf(buf, sizeof buf, "%8.7g", x);
                if (n > 8) n = snprintf(buf, sizeof buf, "%8.2e", x);
                if (n > 8) memcpy(buf, x < 0 ? "-*******" : "********", 8);
            }
            memcpy(text + at, buf, 8);
        }
        at += v.width;
    }
}

/* ======================================================= Value tree */

namespace {

constexpr int32_t kSetNodeKeyPlace = static_cast<int32_t>(offsetof(SetNode, keyText));

/* The sort value of a numeric sort: missing first, absolute when asked. */
double sortKey(double v, bool absolute) {
    if (v != v) return -1.7976931348623157e308;
    return absolute ? std::fabs(v) : v;
}

QoveavlExt* avlOf(GenStepContext* ctx) {
    QOVHandle* h = Exported_QOVHandle;
    if (ctx->avl == nullptr && h != nullptr)
        ctx->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    return ctx->avl;
}

}  // namespace

QoveavlTree* GenCreateValueAVL(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, QoveavlTree* tree) {
    NodeState* ns = nodeOf(ctx);
    const OSTREL_CROSINFO* rec = qs->query;
    const int32_t kind = rec->queryKind;
    const int32_t O = GetClientQryNumOutVars(ctx, kind);
    const int32_t H = GqSlices(ctx, kind);
    const int32_t G = O > 0 && H > 0 ? qs->rowCount / (O * H) : 0;
    QoveavlExt* avl = avlOf(ctx);
    if (avl == nullptr) return nullptr;
    int32_t nVars = 0;
    const NameInfo* vars = GqClientVars(ctx, &nVars);
    const int32_t sortVar = crosInt(rec, CROS_SORTVAR);
    if (sortByValue && ns->options.runType != OSTREL_TASK_STRESS && crosInt(rec, CROS_SORTSRC) == 0 && sortVar >= 0 &&
        sortVar < nVars && (varFlags(vars[sortVar]) & OV_DERIVED) != 0)
        sortByValue = 0;
    const int32_t K = qs->keyBytes;
    const bool interactive = ns->options.interactiveMode != 0;
    const bool hasKey = K > 0 && crosInt(rec, CROS_KEYCOUNT) != 0;
    const bool textKey = !sortByValue && hasKey && interactive;
    /* by a selected instrument variable: its place must be in the client's selection */
    if (sortByValue && crosInt(rec, CROS_SORTSRC) == 1 && (sortVar < 0 || sortVar >= ctx->instSelCount)) return nullptr;
    /* a character computed column orders the sets by its text */
    const bool byComputed = sortByValue && crosInt(rec, CROS_SORTSRC) == 2;
    const int32_t computedText = byComputed ? GqComputedSortText(ns, nullptr, sortVar, 0, nullptr) : 0;
    if (computedText < 0) return nullptr;
    QoveavlKeyDesc d{};
    d.flag = 1;
    if (computedText > 0) {
        d.keyType = QOVEAVL_KEY_BYTES;
        d.keyLength = computedText;
        d.keyOffset = kSetNodeKeyPlace;
    } else if (sortByValue || (hasKey && !interactive)) {
        d.keyType = QOVEAVL_KEY_DOUBLE;
        d.keyLength = 1;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, sortValue));
    } else if (textKey) {
        d.keyType = QOVEAVL_KEY_BYTES;
        d.keyLength = K;
        d.keyOffset = kSetNodeKeyPlace;
    } else {
        d.keyType = QOVEAVL_KEY_INT32;
        d.keyLength = 1;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, firstRow));
    }
    const bool created = tree == nullptr;
    if (created) {
        tree = avl->create(avl, &d, 0, L"GenValueAVL");
        if (tree == nullptr) return nullptr;
        qs->orderKeyPlace = d.keyOffset;
    }
    const int32_t textRoom = computedText > 0 ? computedText + 1 : textKey ? K : 0;
    const int64_t nodeSize = (static_cast<int64_t>(sizeof(SetNode)) + textRoom + 7) / 8 * 8;
    auto* nodes = static_cast<uint8_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(G > 0 ? G : 1) * nodeSize));
    if (nodes == nullptr) {
        if (created) avl->destroy(tree);
        return nullptr;
    }
    const int32_t N = ctx->classCount;
    const auto* classIndex = crosLink<int32_t>(rec, CROS_CLASSIDX);
    /* the sort row: the slice and the position of the sort variable among the first set's headers */
    const bool byBenchmark = sortByValue && crosInt(rec, CROS_SORTSRC) == 3;
    const bool byInst = sortByValue && crosInt(rec, CROS_SORTSRC) == 1;
    int32_t sortPos = -1;
    if (sortByValue && !byBenchmark && !byComputed && !byInst) {
        for (int32_t i = 0; i < O && qs->valueHeaders != nullptr; ++i)
            if (rdInt(qs->valueHeaders + static_cast<int64_t>(i) * VROW_BYTES, HDR_OUTVAR) == sortVar) {
                sortPos = i;
                break;
            }
        if (sortPos < 0) {
            if (created) avl->destroy(tree);
            return nullptr;
        }
    }
    const int32_t slice = crosInt(rec, CROS_SLICE) >= 0 && crosInt(rec, CROS_SLICE) < H ? crosInt(rec, CROS_SLICE) : 0;
    const bool absolute = crosInt(rec, CROS_ABSOLUTE) == 1;
    for (int32_t s = 0; s < G; ++s) {
        auto* n = reinterpret_cast<SetNode*>(nodes + s * nodeSize);
        const int32_t first = s * O * H;
        n->firstRow = first;
        n->rows = qs->valueHeaders != nullptr ? qs->valueHeaders + static_cast<int64_t>(first) * VROW_BYTES : nullptr;
        n->levels = qs->levels != nullptr ? qs->levels + static_cast<int64_t>(first) * N : nullptr;
        n->keyValues = qs->keyValues != nullptr ? qs->keyValues + static_cast<int64_t>(s) * K : nullptr;
        n->keyLength = K;
        n->benchmark = qs->benchmarkValues != nullptr && qs->benchmarkBytes > 0 ? qs->benchmarkValues + static_cast<int64_t>(s) * qs->benchmarkBytes
                                                                               : nullptr;
        n->computed = qs->computedValues != nullptr && qs->computedBytes > 0 ? qs->computedValues + static_cast<int64_t>(s) * qs->computedBytes
                                                                             : nullptr;
        n->instValues = qs->instValues != nullptr && ctx->qryInstWidth > 0 && s < ctx->setCount
                            ? qs->instValues + static_cast<int64_t>(s) * ctx->qryInstWidth
                            : nullptr;
        GqLinkStressCounts(qs, n, s);
        if (textKey && n->keyValues != nullptr) GqKeyText(ctx, classIndex, n->keyValues, K, n->keyText);
        if (computedText > 0) {
            GqComputedSortText(ns, n->computed, sortVar, crosInt(rec, CROS_ELEMENT), n->keyText);
        } else if (byComputed) {
            n->sortValue = sortKey(GqComputedSortValue(ns, n->computed, sortVar, crosInt(rec, CROS_ELEMENT)), absolute);
        } else if (byBenchmark) {
            n->sortValue = sortKey(GqBenchmarkSortValue(ns, n->benchmark, sortVar), absolute);
        } else if (byInst) {
            n->sortValue = sortKey(GqInstSortValue(ctx, n->instValues, sortVar, crosInt(rec, CROS_ADHOCCUBE)), absolute);
        } else if (sortByValue) {
            const int32_t row = first + slice * O + sortPos;
            const uint8_t* h = qs->valueHeaders + static_cast<int64_t>(row) * VROW_BYTES;
            const int32_t stat = crosInt(rec, CROS_SORTSTAT);
            double v = static_cast<double>(s);
            if (stat == -1) {
                const int32_t e = crosInt(rec, CROS_ELEMENT);
                const double* vec = qs->rowValues != nullptr ? qs->rowValues[row] : nullptr;
                v = vec != nullptr && e >= 0 && e < rdInt(h, VROW_COUNT) ? vec[e] : missingValue();
            } else if (stat == 0) {
                v = rdInt(h, HDR_NINST);
            } else if (stat == 1) {
                v = rdDouble(h, HDR_EXPIRE);
            } else if (stat == 2) {
                v = rdDouble(h, HDR_ALERT);
            } else if (stat == 3) {
                v = rdDouble(h, HDR_BASE);
            }
            n->sortValue = sortKey(v, absolute);
        } else if (!interactive) {
            n->sortValue = static_cast<double>(s);
        }
        auto* in = static_cast<SetNode*>(avl->insert(tree, n));
        if (in != n) {
            n->chain = in->chain;
            in->chain = n;
        }
    }
    return tree;
}

/* ================================================= Row distribution */

QovStatus CreateOrderedMapDistRows(GenStepContext* ctx) {
    QueryState* qs = ctx->qs;
    if (qs->distMap != nullptr) return QOV_OK;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    const int32_t kind = qs->query->queryKind;
    auto* map = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    auto* cpn = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (map == nullptr || cpn == nullptr) {
        poolFree(ctx->queryPool, map);
        poolFree(ctx->queryPool, cpn);
        return GQ_S_NOMEM;
    }
    OutVarsDistMap(vars, n, cpn, GetCpnQryOutVars(ctx, kind, cpn), map);
    poolFree(ctx->queryPool, cpn);
    qs->distMap = map;
    return QOV_OK;
}

QovStatus DistributeRows(GenStepContext* ctx, int64_t S, int32_t copy, int32_t clientRows, double* storage,
                         int32_t* cLevels, uint8_t* cHeaders, double** cValues, const int32_t* pLevels,
                         uint8_t* pHeaders, double** pValues, const double* extra, int64_t VL, const double* mtmOnlyVals,
                         int32_t extraWidth, int32_t extraSets) {
    QueryState* qs = ctx->qs;
    const int32_t kind = qs->query->queryKind;
    const QovStatus st = CreateOrderedMapDistRows(ctx);
    if (st != QOV_OK) return st;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    auto* cpn = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (cpn == nullptr) return GQ_S_NOMEM;
    RowDistSpec d{};
    d.vars = vars;
    d.varCount = n;
    d.clientCount = GetClientQryNumOutVars(ctx, kind);
    d.cpn = cpn;
    d.cpnCount = GetCpnQryOutVars(ctx, kind, cpn);
    d.map = qs->distMap;
    d.classCount = ctx->classCount;
    d.baseCellMarks = ctx->stats.baseCellMarks;
    d.cubeMarks = ctx->stats.cubeMarks;
    RowDistModes(nodeOf(ctx), kind, ctx->plSwitch, &d);
    d.extra = extra;
    d.extraWidth = extraWidth;
    d.extraSets = extraSets;
    d.groupsPerSet = GqSlices(ctx, kind);
    /* rows laid out per cube (the table is kept only then): each cube's base value follows its own states */
    d.cubeStates = ctx->cubeRows;
    d.cubeStateCount = ctx->cubeRowCount;
    const QovStatus dist =
        DistributeRowsBy(&d, S, copy, clientRows, storage, cLevels, cHeaders, cValues, pLevels, pHeaders, pValues, VL, mtmOnlyVals);
    poolFree(ctx->queryPool, cpn);
    return dist;
}

/* ================================================ By-state execution */

namespace {

/* The market states of Captain c (its dealt share). */
int32_t captainStates(const GenStepContext* ctx, int32_t c) {
    const GeneralNode* g = ctx->gen;
    return g->dealtStates != nullptr && c >= 0 && c < g->node->captains ? g->dealtStates[c] : 0;
}

/*
** Rows laid out per cube: in a QUERY or STRESS run over cubes whose state
** counts differ, each Captain pads every row to its widest share and only
** its share of the row's own cube counts.
*/
bool perCubeLayout(const GenStepContext* ctx) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    const int32_t run = ns->options.runType;
    return ns->skipStep2 != 0 && (run == OSTREL_TASK_QUERY || run == OSTREL_TASK_STRESS) && g->setStates != nullptr &&
           g->fileSets > 0;
}

/* Captain c's states of logical cube cube (its dealt share outside the per-cube layout); -1 for no such cube. */
int32_t captainCubeStates(const GenStepContext* ctx, int32_t c, int32_t cube) {
    if (!perCubeLayout(ctx)) return captainStates(ctx, c);
    const GeneralNode* g = ctx->gen;
    if (c < 0 || c >= g->node->captains || cube < 0 || cube >= g->fileSets) return -1;
    return g->setStates[static_cast<int64_t>(c) * g->fileSets + cube];
}

int32_t rowCapacity(const GenStepContext* ctx) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    int64_t v = 0;
    /* by state the Captains' shares make a row; by position every Captain holds all the states */
    for (int32_t c = 0; c < ns->captains; ++c)
        if (g->active == nullptr || g->active[c] != 0) {
            const int64_t k = captainStates(ctx, c);
            v = ns->allStates != 0 ? (k > v ? k : v) : v + k;
        }
    return v > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(v);
}

/*
** The states of a row of logical cube cube: by state every active Captain's
** share joined, by position (every Captain holding every state) the cube's
** own count; V outside the per-cube layout; -1 for a cube not loaded. Rows
** are read one by one: the session's table answers.
*/
int32_t cubeRowStates(const GenStepContext* ctx, int32_t cube) {
    if (!perCubeLayout(ctx)) return rowCapacity(ctx);
    return ctx->cubeRows != nullptr && cube >= 0 && cube < ctx->cubeRowCount ? ctx->cubeRows[cube] : -1;
}

/* What cubeRowStates answers for cube, from the Captains' shares. */
int32_t joinedCubeStates(const GenStepContext* ctx, int32_t cube) {
    const GeneralNode* g = ctx->gen;
    const NodeState* ns = g->node;
    int64_t v = 0;
    for (int32_t c = 0; c < ns->captains; ++c)
        if (g->active == nullptr || g->active[c] != 0) {
            const int32_t k = captainCubeStates(ctx, c, cube);
            if (k < 0) return -1;
            v = ns->allStates != 0 ? (k > v ? k : v) : v + k;
        }
    return v > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int32_t>(v);
}

/*
** The table of each cube's row states under the per-cube layout, made
** once for the session from the Captains' shares of the cubes (which stay
** as they are while it runs). GQ_S_NOMEM without room.
*/
QovStatus makeCubeRowTable(GenStepContext* ctx) {
    QOVPool* pool = nodeOf(ctx)->base.pool;
    poolFree(pool, ctx->cubeRows);
    ctx->cubeRows = nullptr;
    ctx->cubeRowCount = 0;
    if (!perCubeLayout(ctx)) return QOV_OK;
    const int32_t cubes = ctx->gen->fileSets;
    auto* rows = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(cubes) * 4));
    if (rows == nullptr) return GQ_S_NOMEM;
    for (int32_t c = 0; c < cubes; ++c) rows[c] = joinedCubeStates(ctx, c);
    ctx->cubeRows = rows;
    ctx->cubeRowCount = cubes;
    return QOV_OK;
}

/* The go word to every Captain in rank order. */
void goWord(const GenStepContext* ctx, int32_t word) {
    for (int32_t c = 0; c < nodeOf(ctx)->captains; ++c) ostrelSendInt(word, c);
}

/* The announcement: record, class indexes and key values (not on a second pass). */
void announce(GenStepContext* ctx) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = tbl();
    /* the record's links are the General's own addresses: they go out as 0, as the client sends them */
    OSTREL_CROSINFO sent = *qs->query;
    sent.field8 = sent.field88 = sent.field96 = sent.field104 = 0;
    bcastBytes(&sent, sizeof sent, t->typeByte);
    /* the Captains of a by-position cube compute the densities and read the record whenever they hold all states */
    if (ns->allStates != 0 && qs->query->queryKind == QK_DENSITY) bcastBytes(qs->density, sizeof(OSTREL_DENSINFO), t->typeByte);
    if (qs->secondPass) return;
    auto* flags = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    auto* numbers = crosLink<double>(qs->query, CROS_NUMBERS);
    auto* texts = crosLink<char*>(qs->query, CROS_TEXTS);
    const int32_t N = ctx->classCount;
    if (N > 0 && flags != nullptr) bcastBytes(flags, N, t->typeInt32);
    for (int32_t i = 0; i < N && flags != nullptr; ++i) {
        int32_t L = 0;
        if (flags[i] == -1 || flags[i] == -2) {
            bcastInt(&L);
        } else if (ctx->classVars[i].numeric) {
            L = -8;
            bcastInt(&L);
            double x = numbers != nullptr ? numbers[i] : 0.0;
            bcastBytes(&x, 1, t->typeDouble);
        } else {
            const char* s = texts != nullptr ? texts[i] : nullptr;
            L = s != nullptr ? static_cast<int32_t>(strlen(s)) : 0;
            bcastInt(&L);
            if (L > 0) bcastBytes(const_cast<char*>(s), L, t->typeChar);
        }
    }
}

/* The rows of a value, P&L-vector or density chunk for the statistics driver. */
struct ValueRows {
    GenStepContext* ctx;
    QueryState* qs;
    int32_t kind;
    int32_t states;            /* V */
    int32_t order;             /* P&L vector order, or the density mode of a density with points */
    int32_t points;            /* 1: a density with points (the density record's point count is not -1) */
    const DeltaNormalParams* analyses;  /* densities with points: per cube of the run its delta-normal analysis, or null */
    int32_t analysisCount;
};

int32_t bindValueRow(StatsRowSource* src, StatsContext* c, int32_t row) {
    auto* vr = static_cast<ValueRows*>(src->query);
    QueryState* qs = vr->qs;
    c->jobKind = vr->kind;
    c->rowIndex = row;
    StatsRowBinding b{};
    b.header = GetQueryHeader(qs, vr->kind, row, nullptr);
    b.values = qs->rowValues[row];
    b.stateCount = vr->states;
    /*
    ** rows laid out per cube hold their own cube's states, the base value right
    ** after them; a STRESS row holds the scenarios' states instead, numbered
    ** alike in every sub-cube, and its base value last
    */
    if (perCubeLayout(vr->ctx) && nodeOf(vr->ctx)->options.runType != OSTREL_TASK_STRESS) {
        const int32_t own = cubeRowStates(vr->ctx, rdInt(b.header, HDR_CUBE));
        if (own >= 0 && own <= vr->states) b.stateCount = own;
    }
    b.valuesPerRow = vr->states + 1;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(vr->ctx, &n);
    const int32_t ov = rdInt(b.header, HDR_OUTVAR);
    b.outVarFlags = ov >= 0 && ov < n ? static_cast<int32_t>(varFlags(vars[ov])) : 0;
    b.settings = &vr->ctx->stats.settings;
    if (b.values == nullptr) {
        c->skipRow = 1;
        return 0;
    }
    /* a density row of a delta-normal cube is the normal curve of its K sensitivities */
    if (vr->points && GqRowAnalysis(nodeOf(vr->ctx), vr->analyses, vr->analysisCount, rdInt(b.header, HDR_CUBE),
                                    b.stateCount, &b.deltaNormal) != QOV_OK)
        return static_cast<int32_t>(0x803FC009u);
    const int32_t st = StatsBindRow(c, src->host, &b);
    if (st != 0 || !vr->points || c->skipRow) return st;
    return StatsBindDensity(c, src->host, qs->density, vr->ctx->stats.settings.pctlDef,
                            nodeOf(vr->ctx)->options.interactiveMode != 0 ? 1 : 0);
}

int32_t moveValueRow(StatsRowSource* src, StatsContext* c) {
    auto* vr = static_cast<ValueRows*>(src->query);
    uint8_t* row = GetQueryHeader(vr->qs, vr->kind, c->rowIndex, nullptr);
    if (vr->kind == QK_VALUES) {
        StatsMoveValueRow(c, row);
        return 0;
    }
    if (vr->points) return StatsMoveDensity(c, row, vr->ctx->queryPool, vr->order);
    return StatsMovePLVector(c, row, vr->ctx->queryPool, vr->order);
}

/* The statistics driver over the chunk qs points at. */
QovStatus chunkStatistics(GenStepContext* ctx, int32_t kind, int32_t V) {
    QueryState* qs = ctx->qs;
    const auto* dens = reinterpret_cast<const uint8_t*>(qs->density);
    const int32_t points = kind == QK_DENSITY && rdInt(dens, DENS_POINTS) != -1 ? 1 : 0;
    ValueRows vr{ctx, qs, kind, V, rdInt(dens, DENS_MODE), points, nullptr, 0};
    NodeState* ns = nodeOf(ctx);
    DeltaNormalParams* analyses = nullptr;
    if (points) {
        bool noRoom = false;
        analyses = GqDeltaNormalAnalyses(ns, ns->base.pool, &vr.analysisCount, &noRoom);
        if (noRoom) {
            journalStatus(ns, QOV_LVL_ERROR, 2);
            return GQ_S_NOMEM;
        }
        vr.analyses = analyses;
    }
    StatsRowSource src{};
    src.host = Exported_QOVHandle;
    src.queryKind = kind;
    src.rowCount = qs->rowCount;
    src.outVarCount = GetClientQryNumOutVars(ctx, kind);
    src.sliceCount = GqSlices(ctx, kind);
    src.threadCount = nodeOf(ctx)->options.threadsPerNode;
    src.query = &vr;
    src.bind = bindValueRow;
    src.move = moveValueRow;
    src.job = points ? StatsDensityJob : nullptr;
    const auto st = static_cast<QovStatus>(ComputeStatistics(&src));
    poolFree(ns->base.pool, analyses);
    return st;
}

}  // namespace

QovStatus GenRunNewQueryByState(GenStepContext* ctx, uint8_t** headers, int32_t* rows) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    const uint64_t t0 = static_cast<uint64_t>(tbl()->clockMs());
    announce(ctx);
    ctx->clientRows = 0;
    if (crosInt(qs->query, CROS_KEEPMEM) == 0) {
        FreeQueryMem(ctx, qs->secondPass);
        if (ctx->queryPool == nullptr) {
            QOVPoolParams pp{};
            pp.flags = QOV_POOL_SERIAL;
            ctx->queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"GenQueryPool", nullptr);
        }
    }
    /* a pool that cannot be had still joins the opening sync, so that the Captains are not left waiting */
    const QovStatus own = ctx->queryPool == nullptr ? GQ_S_NOMEM : QOV_OK;
    if (own != QOV_OK) journalStatus(ns, QOV_LVL_ERROR, 279);
    /* under a hierarchy the Captains' level passes come first; a failed one is every node's verdict */
    const int32_t kind = qs->query->queryKind;
    const bool hierarchy = kind != QK_COLINFO && kind != QK_DETAILS && HierarchyRunsQuery(ns, kind);
    const QovStatus passes = hierarchy ? GenRunHierarchicalQuery(ctx->gen) : QOV_OK;
    const QovStatus sync = passes != QOV_OK ? passes : genSyncPoint(ctx->gen, own);
    if (sync != QOV_OK) {
        if (sync == GQ_S_NOMEM) return GQ_S_NOMEM;
        journalStatus(ns, QOV_LVL_ERROR, 270);
        return OSTREL_S_STOP;
    }
    timingLine(ctx, "Captains return from query", t0);
    if (qs->query->queryKind == QK_COLINFO) return RunColInfoQuery(ctx);
    if (qs->query->queryKind == QK_DETAILS) return RunNewDetailsQuery(ctx);
    if (qs->query->queryKind == QK_RFIM) return RunNewRfimQuery(ctx, headers, rows);
    if (qs->query->queryKind == QK_STATISTICS || qs->query->queryKind == QK_PREPASS) return RunNewStatQuery(ctx, headers, rows);
    return RunNewValueQuery(ctx, headers, rows);
}

QovStatus RunNewValueQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows) {
    NodeState* ns = nodeOf(ctx);
    QueryState* qs = ctx->qs;
    GridFunctionSlots* t = tbl();
    QOVPool* pool = ctx->queryPool;
    const int32_t kind = qs->query->queryKind;
    const int32_t base = ns->baseCaptain;
    const int32_t N = ctx->classCount;
    const int64_t S = GetQueryStructSize(static_cast<uint32_t>(kind), ctx->stats.selection);
    int32_t R = 0;
    ostrelRecvInt(&R, base);
    const int32_t oc = GetCpnQryNumOutVars(ctx, kind);
    const int32_t H = GqSlices(ctx, kind);
    if (R < 0 || (R > 0 && (oc <= 0 || R % (oc * H) != 0))) R = -1;
    qs->rowCount = R > 0 ? R : 0;
    if (R <= 0) {
        /* nothing to answer (or a count that does not fit the query, refused at the sync point) */
        goWord(ctx, OSTREL_W_OK);
        if (headers != nullptr && rows != nullptr) {
            *headers = nullptr;
            *rows = 0;
        }
        const QovStatus st = genSyncPoint(ctx->gen, R < 0 ? GQ_S_FAILED : QOV_OK);
        return st == QOV_OK || st == GQ_S_NOMEM ? st : OSTREL_S_STOP;
    }
    const int32_t Rc = GetQueryRowsToClient(ctx, kind, R);
    ctx->clientRows = Rc;
    const int32_t V = rowCapacity(ctx);
    const int64_t VL = static_cast<int64_t>(V) + 1;
    const bool differ = R != Rc || kind == QK_VALUES;
    int64_t asked = 0, b = 0;
    bool failed = false;
    uint8_t* cHdr = AllocateQueryHeader(pool, qs, kind, Rc, ctx->stats.selection, &b);
    asked += b;
    failed = failed || cHdr == nullptr;
    int32_t* cLev = failed ? nullptr : AllocateQueryLevels(pool, qs, N, Rc, &b);
    asked += failed ? 0 : b;
    failed = failed || (N > 0 && cLev == nullptr);
    double** cPtr = failed ? nullptr : static_cast<double**>(poolAlloc(pool, static_cast<uint64_t>(Rc) * 8));
    asked += static_cast<int64_t>(Rc) * 8;
    failed = failed || cPtr == nullptr;
    qs->rowValues = cPtr;
    uint8_t* pHdr = cHdr;
    int32_t* pLev = cLev;
    double** pPtr = cPtr;
    if (!failed && differ) {
        pHdr = AllocateQueryHeader(pool, nullptr, kind, R, ctx->stats.selection, &b);
        asked += b;
        pLev = N > 0 ? AllocateQueryLevels(pool, nullptr, N, R, &b) : nullptr;
        asked += N > 0 ? b : 0;
        pPtr = static_cast<double**>(poolAlloc(pool, static_cast<uint64_t>(R) * 8));
        asked += static_cast<int64_t>(R) * 8;
        failed = pHdr == nullptr || (N > 0 && pLev == nullptr) || pPtr == nullptr;
    }
    double* storage = nullptr;
    if (!failed) {
        storage = static_cast<double*>(poolAllocRaw(pool, static_cast<uint64_t>(Rc) * static_cast<uint64_t>(VL) * 8));
        asked += static_cast<int64_t>(Rc) * VL * 8;
        failed = storage == nullptr;
        qs->valueStorage = storage;
    }
    if (!failed)
        for (int32_t j = 0; j < R; ++j) {
            pPtr[j] = storage + static_cast<int64_t>(j) * VL;
            pPtr[j][V] = 0.0;  /* the base-case slot until the base Captain's block fills it */
        }
    ctx->setCount = oc > 0 ? R / (H * oc) : 0;
    /* the sets' instrument-variable sums, as the base Captain sends them chunk by chunk */
    const int32_t instWidth = ctx->qryInstWidth;
    if (!failed && instWidth > 0 && ctx->setCount > 0) {
        poolFree(pool, qs->instValues);
        qs->instValues = static_cast<double*>(poolAlloc(pool, static_cast<uint64_t>(ctx->setCount) * static_cast<uint64_t>(instWidth) * 8));
        asked += static_cast<int64_t>(ctx->setCount) * instWidth * 8;
        failed = qs->instValues == nullptr;
    }
    if (failed) {
        FreeQueryMem(ctx, 0);
        goWord(ctx, OSTREL_W_NOMEM);
        journalNoMem(ns, asked, QOV_LVL_WARN);
        return GQ_S_NOMEM;
    }
    goWord(ctx, OSTREL_W_OK);
    QovStatus st = ReceiveHeaders(ctx, ns->base.pool, base, kind, R, pHdr, pLev, ctx->setCount, N, qs);
    if (st != QOV_OK && st != GQ_S_NOMEM) {
        /* the base Captain's block does not fit the query: the two ends are out of step */
        FreeQueryMem(ctx, 0);
        return st;
    }
    int32_t Q = 0;
    ostrelRecvInt(&Q, base);
    if (Q <= 0 || Q > R || Q % (oc * H) != 0) {
        FreeQueryMem(ctx, 0);
        return GQ_S_FAILED;
    }
    /* the chunk buffers, sized by the first (largest) chunk */
    const int32_t firstQ = Q;
    double* recv = nullptr;
    int32_t* fill = nullptr;
    int32_t* baseCounts = nullptr;
    double* mtmBuf = nullptr;
    int64_t mtmCount = 0;
    QovStatus own = st;
    if (own == QOV_OK) {
        recv = static_cast<double*>(poolAllocRaw(pool, static_cast<uint64_t>(Q) * static_cast<uint64_t>(VL) * 8));
        fill = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(Q) * 4));
        baseCounts = static_cast<int32_t*>(poolAlloc(pool, static_cast<uint64_t>(Q) * 4));
        QovStatus ms = QOV_OK;
        mtmBuf = AllocateMtmOnlyRecvBuf(pool, kind, Q, oc, GqMtmOnlyCount(ctx), 1, &ms, &mtmCount);
        if (recv == nullptr || fill == nullptr || baseCounts == nullptr || ms != QOV_OK) {
            own = GQ_S_NOMEM;
            journalNoMem(ns, asked + static_cast<int64_t>(Q) * (VL * 8 + 8), QOV_LVL_WARN);
        }
    }
    const QovStatus sync = genSyncPoint(ctx->gen, own);
    if (sync != QOV_OK) {
        FreeQueryMem(ctx, 0);
        return sync == GQ_S_NOMEM ? GQ_S_NOMEM : OSTREL_S_STOP;
    }
    /* past the last sync point: a failure from here on is the General's alone */
    qs->captainsDone = 1;
    qs->rowCount = Rc;
    const QueryState saved = *qs;
    int32_t done = 0, cAt = 0, pAt = 0;
    int64_t instDone = 0;
    double* freeStore = differ ? storage + static_cast<int64_t>(R) * VL : nullptr;
    QovStatus statsStatus = QOV_OK;
    QovStatus peer = QOV_OK;
    const GeneralNode* g = ctx->gen;
    const bool perCube = perCubeLayout(ctx);
    while (Q > 0) {
        const int32_t Qc = GetQueryRowsToClient(ctx, kind, Q);
        for (int32_t k = 0; k < ns->captains; ++k) {
            const int32_t J = g->activeList != nullptr ? g->activeList[k] : k;
            if (g->activeList != nullptr && k >= ns->activeCount) break;
            if (g->active != nullptr && g->active[J] == 0) continue;
            const bool isBase = J == base;
            const int64_t stride = captainStates(ctx, J) + (isBase ? 1 : 0);
            ostrel_MPI_Recv(recv, static_cast<int64_t>(Q) * stride, t->typeDouble, J, 0, t->commWorld, nullptr);
            if (isBase) ostrel_MPI_Recv(baseCounts, Q, t->typeInt32, J, 0, t->commWorld, nullptr);
            if (isBase && instWidth > 0 && qs->instValues != nullptr) {
                const int64_t n = static_cast<int64_t>(Q / (H * oc)) * instWidth;
                if (instDone + n > static_cast<int64_t>(ctx->setCount) * instWidth) {
                    peer = GQ_S_FAILED;
                } else {
                    ostrel_MPI_Recv(qs->instValues + instDone, n, t->typeDouble, J, 0, t->commWorld, nullptr);
                    instDone += n;
                }
            }
            for (int32_t j = 0; j < Q; ++j) {
                if (isBase) {
                    const double cnt = baseCounts[j];
                    if (ns->captains > 1) wrDouble(pHdr + (static_cast<int64_t>(pAt) + j) * S, HDR_ROWCOUNT, cnt);
                    if (static_cast<int64_t>(cAt) + j < Rc) wrDouble(cHdr + (static_cast<int64_t>(cAt) + j) * S, HDR_ROWCOUNT, cnt);
                }
                /*
                ** the Captain's states follow the earlier Captains'; the base Captain's base case
                ** goes to the row's end, with rows laid out per cube right after the row's states
                */
                const int64_t width = isBase ? stride - 1 : stride;
                const int32_t cube = perCube ? rdInt(pHdr + (static_cast<int64_t>(pAt) + j) * S, HDR_CUBE) : 0;
                const int64_t states = perCube ? captainCubeStates(ctx, J, cube) : width;
                const int64_t basePos = perCube ? cubeRowStates(ctx, cube) : V;
                if (states < 0 || states > width || fill[j] + states > basePos || basePos > V) {
                    peer = GQ_S_FAILED;
                    continue;
                }
                memcpy(pPtr[pAt + j] + fill[j], recv + j * stride, static_cast<size_t>(states) * 8);
                if (isBase) pPtr[pAt + j][basePos] = recv[j * stride + states];
                fill[j] += static_cast<int32_t>(states);
            }
            if (isBase && mtmBuf != nullptr) {
                int32_t m = 0;
                ostrelRecvInt(&m, J);
                if (m < 0 || m > mtmCount) {
                    peer = GQ_S_FAILED;
                    m = 0;
                }
                ostrel_MPI_Recv(mtmBuf, m, t->typeDouble, J, 0, t->commWorld, nullptr);
            }
        }
        if (peer == QOV_OK) {
            /* a chunk of a cube whose base cells' instrument identifier is in the set holds presummed rows */
            GqMarkBaseCells(ctx);
            const QovStatus d = DistributeRows(ctx, S, differ ? 1 : 0, Qc, freeStore, cLev != nullptr ? cLev + static_cast<int64_t>(cAt) * N : nullptr,
                                               cHdr + static_cast<int64_t>(cAt) * S, cPtr + cAt,
                                               pLev != nullptr ? pLev + static_cast<int64_t>(pAt) * N : nullptr,
                                               pHdr + static_cast<int64_t>(pAt) * S, pPtr + pAt, nullptr, VL, mtmBuf);
            if (d != QOV_OK && statsStatus == QOV_OK) statsStatus = d;
            qs->rowCount = Qc;
            qs->rowValues = cPtr + cAt;
            qs->levels = cLev;
            SetQueryHeader(qs, kind, cHdr + static_cast<int64_t>(cAt) * S);
            const QovStatus cs = d == QOV_OK ? chunkStatistics(ctx, kind, V) : QOV_OK;
            if (cs != QOV_OK && statsStatus == QOV_OK) statsStatus = cs;
            GqClearBaseCellMarks(ctx);
        }
        cAt += Qc;
        pAt += Q;
        if (differ) freeStore += static_cast<int64_t>(Qc - Q) * VL;
        done += Q;
        if (done < R) {
            ostrelRecvInt(&Q, base);
            if (Q <= 0 || Q > firstQ || Q > R - done) {
                peer = GQ_S_FAILED;
                Q = 0;
            }
        } else {
            Q = 0;
        }
        memset(fill, 0, static_cast<size_t>(firstQ) * 4);
    }
    *qs = saved;
    poolFree(pool, recv);
    poolFree(pool, fill);
    poolFree(pool, baseCounts);
    poolFree(pool, mtmBuf);
    if (headers != nullptr && rows != nullptr) {
        *headers = pHdr;
        *rows = R;
    }
    /* a Captain out of step: where the Captains are is not known */
    if (peer != QOV_OK) {
        qs->captainsDone = 0;
        return peer;
    }
    return statsStatus;
}

/* ============================================================ Answers */

namespace {

QovStatus writeBytes(GenStepContext* ctx, const void* p, int64_t n) { return QOVWriteToClient(nodeOf(ctx)->client, p, n); }

/*
** The client map of the query: per client output variable the row of a
** block whose header names it, or -1 (kind-1 variables too when skipped).
*/
QovStatus CreateOrderedMapForClient(GenStepContext* ctx, const uint8_t* rows, int64_t stride, bool skipKind1) {
    QueryState* qs = ctx->qs;
    if (qs->clientMap != nullptr) return QOV_OK;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    auto* map = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (map == nullptr) return GQ_S_NOMEM;
    const int32_t O = GetClientQryNumOutVars(ctx, qs->query->queryKind);
    for (int32_t j = 0; j < n; ++j) {
        map[j] = -1;
        if (skipKind1 && varKind(vars[j]) == OV_KIND_CLIENTLESS) continue;
        for (int32_t k = 0; k < O && rows != nullptr; ++k)
            if (rdInt(rows + k * stride, HDR_OUTVAR) == j) {
                map[j] = k;
                break;
            }
    }
    qs->clientMap = map;
    return QOV_OK;
}

/* A set's key block: L, the key bytes, then each used numeric class variable's value again. */
void writeSetKeyBlock(GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K) {
    writeInt(ctx, K);
    if (K <= 0 || key == nullptr) return;
    writeBytes(ctx, key, K);
    int32_t at = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i) {
        if (classIndex[i] == -2) continue;
        const GqClassVar& v = ctx->classVars[i];
        if (at + v.width > K) break;
        if (v.numeric) writeBytes(ctx, key + at, 8);
        at += v.width;
    }
}

bool hasKind1Var(const GenStepContext* ctx) {
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    for (int32_t i = 0; i < n; ++i)
        if (varKind(vars[i]) == OV_KIND_CLIENTLESS) return true;
    return false;
}

/* The value rows of the window, set by set in the tree's order. */
QovStatus valueBody(GenStepContext* ctx, QueryState* qs, int32_t R, int32_t B) {
    const int32_t O = GetClientQryNumOutVars(ctx, QK_VALUES);
    NodeState* ns = nodeOf(ctx);
    const bool interactive = ns->options.interactiveMode != 0;
    /* the sets' benchmark rows, from the rows the benchmark step brought */
    if (!ctx->batchInProgress && crosInt(qs->query, CROS_KEEPMEM) == 0 && ns->benchmarks != 0 && R > 0) {
        const QovStatus st = GqBenchmarkValues(ctx, qs, qs->rowCount / R, R);
        if (st != QOV_OK) return st;
    }
    if (qs->order == nullptr) {
        qs->order = GenCreateValueAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, nullptr);
        if (qs->order == nullptr) return GQ_S_NOMEM;
        qs->orderRows = qs->rowCount;
    }
    if (CreateOrderedMapForClient(ctx, qs->valueHeaders, VROW_BYTES, false) != QOV_OK) return GQ_S_NOMEM;
    int32_t n = 0;
    GqClientVars(ctx, &n);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const bool descending = crosInt(qs->query, CROS_DESCENDING) == 1;
    const bool stress = nodeOf(ctx)->options.runType == OSTREL_TASK_STRESS;
    QoveavlExt* avl = ctx->avl;
    int32_t rowNo = 1, sent = 0;
    const int32_t N = ctx->classCount;
    for (auto* top = static_cast<SetNode*>(descending ? avl->last(qs->order) : avl->first(qs->order));
         top != nullptr && sent < ctx->rowsToSend;
         top = static_cast<SetNode*>(descending ? avl->prev(top) : avl->next(top))) {
        for (SetNode* s = top; s != nullptr && sent < ctx->rowsToSend; s = s->chain) {
            const int32_t at = rowNo;
            rowNo += R;
            if (at < ctx->firstRowToSend) continue;
            bool first = true;
            for (int32_t blk = 0; blk < B; ++blk)
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t k = qs->clientMap[j];
                    if (k < 0) continue;
                    const int64_t row = static_cast<int64_t>(s->firstRow) + static_cast<int64_t>(O) * blk + k;
                    const uint8_t* h = qs->valueHeaders + row * VROW_BYTES;
                    writeBytes(ctx, h, VROW_BYTES);
                    if (first) {
                        GqWriteRowLevels(ctx, qs->levels + static_cast<int64_t>(s->firstRow) * N, false);
                        writeSetKeyBlock(ctx, classIndex, s->keyValues, s->keyLength);
                        if (stress) GqWriteStressCounts(ctx, qs, s);
                        /* a STRESS set's computed columns follow its counts */
                        if (stress && qs->computedValues != nullptr && qs->computedBytes > 0)
                            writeBytes(ctx, qs->computedValues + static_cast<int64_t>(s->firstRow / R) * qs->computedBytes,
                                       qs->computedBytes);
                        if (interactive && qs->benchmarkValues != nullptr && qs->benchmarkBytes > 0)
                            tbl()->clientWrite2(ns->client, qs->benchmarkValues + static_cast<int64_t>(s->firstRow / R) * qs->benchmarkBytes,
                                                qs->benchmarkBytes);
                        first = false;
                    }
                    const int32_t cnt = rdInt(h, VROW_COUNT);
                    writeInt(ctx, cnt);
                    if (cnt > 0 && qs->rowValues[row] != nullptr) writeBytes(ctx, qs->rowValues[row], static_cast<int64_t>(cnt) * 8);
                    ++sent;
                }
        }
    }
    return QOV_OK;
}

/* The rows of a P&L-vector query (per-state density mode). */
/*
** The density body of a density with points: per row the row, the point
** count P of the density record and the x, density and cumulative arrays.
** A row with fewer points of its own is filled up with missing values, one
** without points has P missing values in each array (batch); an
** interactive client gets each row's own points.
*/
QovStatus densityPointsBody(GenStepContext* ctx, QueryState* qs, int32_t R, int32_t P) {
    const bool interactive = nodeOf(ctx)->options.interactiveMode != 0;
    const int32_t nOut = GetClientQryNumOutVars(ctx, QK_DENSITY);
    writeInt(ctx, hasKind1Var(ctx) ? nOut - 1 : nOut);
    if (CreateOrderedMapForClient(ctx, qs->densityHeaders, DROW_BYTES, true) != QOV_OK) return GQ_S_NOMEM;
    int32_t n = 0;
    GqClientVars(ctx, &n);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const int32_t groups = nOut > 0 ? qs->rowCount / nOut : 0;
    const int32_t K = qs->keyBytes;
    const double miss = missingValue();
    for (int32_t gi = 0; gi < groups; ++gi) {
        if (R > 0 && (static_cast<int64_t>(gi) * nOut) % R == 0) {
            const int64_t set = static_cast<int64_t>(gi) * nOut / R;
            writeSetKeyBlock(ctx, classIndex, qs->keyValues != nullptr ? qs->keyValues + set * K : nullptr, K);
        }
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = qs->clientMap[j];
            if (k < 0) continue;
            uint8_t row[DROW_BYTES];
            memcpy(row, qs->densityHeaders + (static_cast<int64_t>(gi) * nOut + k) * DROW_BYTES, DROW_BYTES);
            const int32_t own = rdInt(row, DROW_POINTS);
            double* arrays[3];
            memcpy(arrays, row + DROW_ARRAYS, sizeof arrays);
            const int32_t shown = interactive ? own : P;
            wrInt(row, DROW_POINTS, shown);
            memset(row + DROW_ARRAYS, 0, sizeof arrays);   /* the links are this node's own */
            writeBytes(ctx, row, DROW_BYTES);
            if (interactive && own == 0) continue;
            writeInt(ctx, shown);
            for (int32_t a = 0; a < 3; ++a) {
                const int32_t have = own > 0 && arrays[a] != nullptr ? (own < shown ? own : shown) : 0;
                if (have > 0) writeBytes(ctx, arrays[a], static_cast<int64_t>(have) * 8);
                for (int32_t i = have; i < shown; ++i) writeBytes(ctx, &miss, 8);
            }
        }
    }
    return QOV_OK;
}

QovStatus densityBody(GenStepContext* ctx, QueryState* qs, int32_t R) {
    NodeState* ns = nodeOf(ctx);
    const bool interactive = ns->options.interactiveMode != 0;
    const int32_t points = rdInt(reinterpret_cast<const uint8_t*>(qs->density), DENS_POINTS);
    if (points != -1) return densityPointsBody(ctx, qs, R, points);
    int32_t first = 0, count = 0;
    if (interactive) {
        readInt(ctx, &first);
        readInt(ctx, &count);
        if (count <= 0) first = 0;
        if (first < 0) first = 0;
    }
    const int32_t nOut = GetClientQryNumOutVars(ctx, QK_DENSITY);
    const bool kind1 = hasKind1Var(ctx);
    writeInt(ctx, kind1 ? nOut - 1 : nOut);
    if (CreateOrderedMapForClient(ctx, qs->densityHeaders, DROW_BYTES, true) != QOV_OK) return GQ_S_NOMEM;
    int32_t n = 0;
    GqClientVars(ctx, &n);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const int32_t V = rowCapacity(ctx);
    const bool perCube = perCubeLayout(ctx);
    const int32_t groups = nOut > 0 ? qs->rowCount / nOut : 0;
    const int32_t K = qs->keyBytes;
    const double miss = missingValue();
    for (int32_t gi = 0; gi < groups; ++gi) {
        if (R > 0 && (static_cast<int64_t>(gi) * nOut) % R == 0) {
            const int64_t set = static_cast<int64_t>(gi) * nOut / R;
            writeSetKeyBlock(ctx, classIndex, qs->keyValues != nullptr ? qs->keyValues + set * K : nullptr, K);
        }
        /* a group's points: the states of its cube (with rows laid out per cube, that cube's own) */
        int32_t states = V;
        if (perCube) {
            const int32_t own = cubeRowStates(ctx, rdInt(qs->densityHeaders + static_cast<int64_t>(gi) * nOut * DROW_BYTES, HDR_CUBE));
            if (own >= 0 && own <= V) states = own;
        }
        int32_t P = states;
        if (count > 0) P = first < states ? (states - first < count ? states - first : count) : 0;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = qs->clientMap[j];
            if (k < 0) continue;
            uint8_t row[DROW_BYTES];
            memcpy(row, qs->densityHeaders + (static_cast<int64_t>(gi) * nOut + k) * DROW_BYTES, DROW_BYTES);
            const int32_t own = rdInt(row, DROW_POINTS);
            double* arrays[3];
            memcpy(arrays, row + DROW_ARRAYS, sizeof arrays);
            memset(row + DROW_ARRAYS, 0, sizeof arrays);   /* the links are this node's own */
            if (interactive) {
                const int32_t pts = own != 0 ? P : 0;
                wrInt(row, DROW_POINTS, pts);
                writeBytes(ctx, row, DROW_BYTES);
                if (pts == 0) continue;
                writeInt(ctx, pts);
                writeBytes(ctx, arrays[0] + first, static_cast<int64_t>(pts) * 8);
                writeBytes(ctx, arrays[1] + first, static_cast<int64_t>(pts) * 8);
                continue;
            }
            wrInt(row, DROW_POINTS, P);
            writeBytes(ctx, row, DROW_BYTES);
            writeInt(ctx, P);
            for (int32_t a = 0; a < 2 && P > 0; ++a) {
                if (own != 0 && arrays[a] != nullptr && first + P <= own) {
                    writeBytes(ctx, arrays[a] + first, static_cast<int64_t>(P) * 8);
                } else {
                    for (int32_t i = 0; i < P; ++i) writeBytes(ctx, &miss, 8);
                }
            }
        }
    }
    return QOV_OK;
}

}  // namespace

QovStatus SendQueryToClient(GenStepContext* ctx, QueryState* qs) {
    NodeState* ns = nodeOf(ctx);
    const int32_t kind = qs->query->queryKind;
    const bool interactive = ns->options.interactiveMode != 0;
    const int32_t word = ctx->topPassRunning ? OSTREL_W_ROWS_JOURNAL : OSTREL_W_ROWS;
    const int32_t nOut = GetClientQryNumOutVars(ctx, kind);
    const int32_t B = GqSlices(ctx, kind);
    const int32_t R = nOut * B;
    const int32_t S = R > 0 ? qs->rowCount / R : 0;
    if (kind == QK_RFVALUES) {
        /* the states x horizons rows; without rows the client's window is still read and answered */
        writeInt(ctx, word);
        if (!interactive) journalsToClient(ctx->gen, 1);
        if (word != OSTREL_W_ROWS) return QOV_OK;
        writeInt(ctx, qs->rowCount);
        return SendQueryToClientRfvalues(ctx, qs);
    }
    /* the tree and the map exist before the status word: a failure there answers 8810 (the Captains' step without sets) */
    if (word == OSTREL_W_ROWS && kind == QK_VALUES && qs->rowCount > 0) {
        if (qs->order == nullptr && crosInt(qs->query, CROS_SORT) == 1 && crosInt(qs->query, CROS_SORTSRC) == 3) {
            /* ordered by a benchmark value: the sets' benchmark rows come before the tree */
            const bool fresh = crosInt(qs->query, CROS_KEEPMEM) == 0 && !ctx->batchInProgress;
            if (ctx->benchDue != 0) {
                const QovStatus b = benchmarkStep(ctx, qs, fresh ? S : 0);
                if (b != QOV_OK) return b;
            }
            if (fresh && ns->benchmarks != 0 && R > 0) {
                const QovStatus b = GqBenchmarkValues(ctx, qs, S, R);
                if (b != QOV_OK) return b;
            }
        }
        if (qs->order == nullptr) {
            qs->order = GenCreateValueAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, nullptr);
            if (qs->order == nullptr) {
                settleBenchmarkStep(ctx);
                return GQ_S_NOMEM;
            }
            qs->orderRows = qs->rowCount;
        }
        if (CreateOrderedMapForClient(ctx, qs->valueHeaders, VROW_BYTES, false) != QOV_OK) {
            settleBenchmarkStep(ctx);
            return GQ_S_NOMEM;
        }
    }
    if (word == OSTREL_W_ROWS && kind == QK_DENSITY && qs->rowCount > 0 &&
        CreateOrderedMapForClient(ctx, qs->densityHeaders, DROW_BYTES, true) != QOV_OK)
        return GQ_S_NOMEM;
    writeInt(ctx, word);
    if (!interactive) journalsToClient(ctx->gen, 1);
    int32_t W = qs->rowCount;
    int32_t total = qs->rowCount;
    if (kind == QK_VALUES || kind == QK_STATISTICS || kind == QK_SENSITIVITY) {
        int32_t F = crosInt(qs->query, CROS_FIRSTSET), Nw = crosInt(qs->query, CROS_NSETS);
        if (F == -1 || F > S) F = S;
        if (F <= 0) F = 1;
        if (Nw <= 0 || Nw > S) Nw = S;
        if (S - F + 1 < Nw) Nw = S - F + 1;
        if (Nw < 0) Nw = 0;
        crosSetInt(qs->query, CROS_FIRSTSET, F);
        crosSetInt(qs->query, CROS_NSETS, Nw);
        ctx->rowsToSend = Nw * R;
        ctx->firstRowToSend = (F - 1) * R + 1;
        W = Nw * R;
        if (kind == QK_STATISTICS && hasKind1Var(ctx)) {
            /* the rows of a kind-1 variable are no client rows of a statistics answer */
            W = Nw * (nOut - 1) * B;
            total = S * (nOut - 1) * B;
        }
    } else if (kind == QK_DENSITY && hasKind1Var(ctx)) {
        W = S * B * (nOut - 1);
    } else if (kind == QK_RFIM) {
        W = GqRfimRowsToSend(ctx, qs);
    } else if (kind == QK_DETAILS) {
        W = GqDetailRows(qs);
    }
    /* the Captains' benchmark step: the rows of the sets' keys (not for an answer given again) */
    if (ctx->benchDue != 0) {
        const QovStatus b = benchmarkStep(ctx, qs, crosInt(qs->query, CROS_KEEPMEM) == 0 && !ctx->batchInProgress ? S : 0);
        if (b != QOV_OK) return b;
    }
    if (word != OSTREL_W_ROWS) return QOV_OK;
    writeInt(ctx, W);
    if (W == 0) return QOV_OK;
    if (interactive && (kind == QK_VALUES || kind == QK_STATISTICS)) writeInt(ctx, total);
    switch (kind) {
    case QK_STATISTICS: return SendStatBody(ctx, qs);
    case QK_VALUES: return valueBody(ctx, qs, R, B);
    case QK_DENSITY: return densityBody(ctx, qs, R);
    case QK_PREPASS: return QOV_OK;
    case QK_COLINFO: return GqColInfoBody(ctx, qs);
    case QK_DETAILS: return GqDetailsBody(ctx, qs);
    case QK_RFIM: return GqRfimBody(ctx, qs);
    case QK_SENSITIVITY: return GqSensBody(ctx, qs);
    default: return GQ_S_FAILED;
    }
}

/* ------------------------------------------- Shared with the statistics path */

QovStatus GqCreateOrderedMapForClient(GenStepContext* ctx, const uint8_t* rows, int64_t stride, bool skipKind1) {
    return CreateOrderedMapForClient(ctx, rows, stride, skipKind1);
}
QovStatus GqWriteStressCounts(GenStepContext* ctx, const QueryState* qs, const SetNode* n) {
    const int32_t C = qs->cacheListLength > 0 ? qs->cacheListLength : 0;
    const int32_t Q = qs->cacheCubeCount > 0 ? qs->cacheCubeCount : 1;
    QovStatus st = writeInt(ctx, C);
    for (int32_t c = 0; c < Q && st == QOV_OK; ++c) st = writeInt(ctx, n->cacheCubes != nullptr ? n->cacheCubes[c] : 0);
    for (int32_t l = 0; l < 2 && C > 0; ++l)
        for (int32_t i = 0; i < C && st == QOV_OK; ++i) st = writeInt(ctx, n->cacheLists[l] != nullptr ? n->cacheLists[l][i] : 0);
    return st;
}

void GqLinkStressCounts(const QueryState* qs, SetNode* n, int32_t s) {
    const int64_t Q = qs->cacheCubeCount, C = qs->cacheListLength;
    n->cacheCubes = qs->cacheCubes != nullptr ? qs->cacheCubes + s * Q : nullptr;
    for (int32_t l = 0; l < 2; ++l) n->cacheLists[l] = qs->cacheLists[l] != nullptr && C > 0 ? qs->cacheLists[l] + s * C : nullptr;
}

QovStatus GqWriteRowLevels(GenStepContext* ctx, const int32_t* levels, bool second) {
    QovGridChannel* ch = nodeOf(ctx)->client;
    auto write = [&](const void* p, int64_t n) { return second ? tbl()->clientWrite2(ch, p, n) : QOVWriteToClient(ch, p, n); };
    const int32_t N = ctx->classCount;
    QovStatus st = N > 0 ? write(levels, static_cast<int64_t>(N) * 4) : QOV_OK;
    const int32_t out = -2;
    for (int32_t i = N; i < ctx->clientKeys && st == QOV_OK; ++i) st = write(&out, 4);
    return st;
}
void GqWriteSetKeyBlock(GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K) {
    writeSetKeyBlock(ctx, classIndex, key, K);
}
bool GqHasKind1Var(const GenStepContext* ctx) { return hasKind1Var(ctx); }
int32_t GqRowCapacity(const GenStepContext* ctx) { return rowCapacity(ctx); }
QoveavlExt* GqAvl(GenStepContext* ctx) { return avlOf(ctx); }
int32_t GqCaptainStates(const GenStepContext* ctx, int32_t rank) { return captainStates(ctx, rank); }

bool GqPerCubeLayout(const GenStepContext* ctx) { return perCubeLayout(ctx); }

int32_t GqCaptainCubeStates(const GenStepContext* ctx, int32_t rank, int32_t cube) { return captainCubeStates(ctx, rank, cube); }

int32_t GqCubeRowStates(const GenStepContext* ctx, int32_t cube) { return cubeRowStates(ctx, cube); }

QovStatus GqMakeCubeRowTable(GenStepContext* ctx) { return makeCubeRowTable(ctx); }

int32_t GqBaseCellInstInSet(const GenStepContext* ctx, const int32_t* classIndex, int32_t cube) {
    if (ctx->cubeInstVar == nullptr || classIndex == nullptr || cube < 0 || cube >= ctx->stats.cubeMarks) return 0;
    const int32_t v = ctx->cubeInstVar[cube];
    return v >= 0 && v < ctx->classCount && classIndex[v] != -2 ? 1 : 0;
}

int32_t GqMarkBaseCells(GenStepContext* ctx) {
    StatsGenRecord& r = ctx->stats;
    r.anyMark = 0;
    if (r.baseCellMarks == nullptr || ctx->qs == nullptr) return 0;
    const int32_t* classIndex = crosLink<int32_t>(ctx->qs->query, CROS_CLASSIDX);
    for (int32_t c = 0; c < r.cubeMarks; ++c) {
        r.baseCellMarks[c] = GqBaseCellInstInSet(ctx, classIndex, c);
        if (r.baseCellMarks[c] != 0) r.anyMark = 1;
    }
    return r.anyMark;
}

void GqClearBaseCellMarks(GenStepContext* ctx) {
    StatsGenRecord& r = ctx->stats;
    if (r.baseCellMarks != nullptr) memset(r.baseCellMarks, 0, sizeof(int32_t) * static_cast<size_t>(r.cubeMarks));
    r.anyMark = 0;
}
void GqGoWord(const GenStepContext* ctx, int32_t word) { goWord(ctx, word); }
void GqAnnounce(GenStepContext* ctx) { announce(ctx); }
void GqTimingLine(GenStepContext* ctx, const char* phase, uint64_t since) { timingLine(ctx, phase, since); }
QovStatus GqCountValueRows(GenStepContext* ctx, int32_t V) { return chunkStatistics(ctx, QK_VALUES, V); }
