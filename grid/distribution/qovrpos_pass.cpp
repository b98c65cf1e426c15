/*
** The Captain's pricing pass of step 12: its key capacity, its work files
** and set-up, the prices put to their files, and PricePositions, which the
** node step tables call to receive, keep and price the Captain's rows. The
** LOAD_VALUES value rows, mitigation rows and position ids are in
** qovrpos_values.cpp.
*/
#include "grid/distribution/qovrpos.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/qovrexchange.h"
#include "grid/query/qovrskccvars.h"
#include "methods/qovrskutil.h"
#include "grid/distribution/qovrscencf.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "support/qovrskhash.h"
#include "grid/distribution/qovrpos_internal.h"

using namespace qovrpos_internal;

/* ====================================================== The Captain's pass */

PosKeyCapacity posKeyCapacity(int32_t n, int32_t unknown, int32_t byPosition, int32_t mitCount, int32_t S, int32_t V,
                              int32_t H, int32_t groupField, int32_t hostCode) {
    PosKeyCapacity k{0, H};
    if (n == 0) return k;
    if (unknown != 0) {
        k.capacity = H > 0 ? H : 2000;
        return k;
    }
    if (byPosition == 0) {
        k.capacity = n;
        return k;
    }
    const int64_t v = V < 1 ? 1 : V;
    if (mitCount == 0 && S > 0) {
        k.capacity = static_cast<int32_t>(static_cast<int64_t>(S) * ((static_cast<int64_t>(n) / S + 1) / v + 1));
        k.estimate = S;
    } else {
        k.capacity = static_cast<int32_t>(n / v + 2);
        k.estimate = groupField != 0 ? static_cast<int32_t>(k.capacity * 1.1) : k.capacity;
    }
    if (hostCode == 1006) {
        k.capacity = k.capacity / 3 + 1;
        k.estimate = k.estimate / 3 + 1;
    }
    return k;
}

namespace {

/* The timing lines of the pass: on with the timing flag outside an interactive session. */
struct PassTimer {
    NodeState* ns;
    bool on;
    int64_t mark;
};

}  // namespace

namespace qovrpos_internal {

int64_t clockNow() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

}  // namespace qovrpos_internal

namespace {

void passTimerLine(PassTimer* tm, const char* step) {
    if (!tm->on) return;
    const int64_t now = clockNow();
    qovlMessageToJnl(passJnl(tm->ns), QOV_LVL_NOTE, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, step,
                     static_cast<double>(now - tm->mark) / 1000.0);
    tm->mark = now;
}

}  // namespace

namespace qovrpos_internal {

/*
** The work files "levmap" and "pos" of the pass in the node's table and,
** when positions are kept with the cube, the POSITIONS slice started on
** the "pos" file. 0x803FC009 when a file cannot be had.
*/
QovStatus openPassFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->ioe == nullptr && h != nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    QovIoeFile** files = workFileTable(ns);
    if (files == nullptr || ns->ioe == nullptr) return 0x803FC009u;
    const int32_t prefixLen = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    for (int32_t kind : {kLevmapKind, kPosKind}) {
        if (files[kind] == nullptr)
            files[kind] = openfileOutput(ns->ioe, o.filesPrefix, prefixLen, passJnl(ns), kind, false, ns->ownRank);
        if (files[kind] == nullptr) return 0x803FC009u;
    }
    if ((o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0 && o.runType != OSTREL_TASK_DISTRIBUTE) return QOV_OK;
    QovStatus st = InitCubeFile(computeOf(c), 0, 1);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cubeFileOf(computeOf(c), 0), CBF_SLICE_POSITIONS, files[kPosKind]);
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    return st == QOV_OK ? QOV_OK : 0x803FC009u;
}

/*
** The LEVELS slice on the "levmap" file: the key details and the level
** keys of the pass (count keys, kept rows stored). A failure is journalled;
** the pass goes on.
*/
void writeLevelsSlice(CaptainNode* c, int32_t count, int32_t kept, int32_t received) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr || files[kLevmapKind] == nullptr) return;
    QovStatus st = InitCubeFile(&p->compute, 0, 1);
    CubeFileContext* cube = cubeFileOf(&p->compute, 0);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cube, CBF_SLICE_LEVELS, files[kLevmapKind]);
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 && p->owned != nullptr;
    /* priced base cells carry their own keys in the PRICES slice: the first key table is then empty */
    const bool pricedCells = ns->options.runType != OSTREL_TASK_DISTRIBUTE && p->compute.shape.baseCells != 0;
    const int32_t nprice = pricedCells ? 0 : storeByPos ? p->owned[ns->ownRank] : count;
    /*
    ** The rows kept with the cube get a second key table, in the order they
    ** were stored (by pricing thread when the rows were grouped so), which
    ** the header counts. Without the kept rows' marks it cannot be made
    ** unless every row was kept; then it is left out and not counted: a
    ** header counting rows the block does not hold shifts every block after it.
    */
    const bool grouped = ns->groupByThread != 0 && p->posThread != nullptr;
    /*
    ** A kept portfolio in base-cell mode: the first key table holds its
    ** base cells in their order, the second the rows' keys in the order
    ** of the POSITIONS slice (by pricing thread when grouped so).
    */
    const bool cells = ns->options.runType == OSTREL_TASK_DISTRIBUTE && ns->options.baseCell != 0;
    const bool second =
        cells || (kept > 0 && (grouped || p->keys.keep != nullptr || kept == count || kept == received));
    if (st == QOV_OK)
        st = qovrcbfSetLevKeyDetails(cube, cells ? p->cellKeys.cellCount : nprice, second ? (cells ? count : kept) : 0,
                                     ns->classVars);
    /* the class variables' values by level (CC_REZU) follow the keys */
    const ClassVarMap* rezu = nullptr;
    if (st == QOV_OK && p->compute.ccvars != nullptr) st = qovrskccMapOf(p->compute.ccvars, &rezu);
    if (st == QOV_OK && rezu != nullptr) st = qovrcbfSetCcRezuDetails(cube, rezu);
    /* the mitigation rows kept with the cube, with their bucket numbers (and collateral rows of netting sets) */
    const MitStore* mit = ns->mit;
    const bool netsets = mitOnNetsets(ns);
    const bool keptPortfolio =
        (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    if (st == QOV_OK && mit != nullptr && ns->options.mitCount != 0 && (keptPortfolio || netsets))
        st = qovrcbfSetMitigationDetails(cube, ns->options.mitCount, mit->rowCount, mit->rowLength, mit->rows,
                                         mit->collateralRows, mit->rowNumbers, netsets ? 1 : 0);
    /* the counterparty rows the Captain holds go with the cube, for the stress runs that price it (no scores) */
    const CptyStore* cs = ns->cpty;
    if (st == QOV_OK && cs != nullptr && ns->options.cptyCount != 0 && cs->rows != nullptr && cs->rowCount > 0 &&
        (keptPortfolio || netsets)) {
        /* the block follows the mitigation block, which is written empty without mitigation rows */
        if (mit == nullptr || ns->options.mitCount == 0)
            st = qovrcbfSetMitigationDetails(cube, 0, 0, 0, nullptr, nullptr, nullptr, netsets ? 1 : 0);
        if (st == QOV_OK)
            st = qovrcbfSetCptysDetails(cube, static_cast<uint64_t>(cs->rowLength), cs->rowCount, cs->rowLength,
                                        cs->rows, nullptr, 0, 0, 0.0, nullptr);
    }
    if (st == QOV_OK && cells) {
        if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
            qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(997), ns->ownRank, p->cellKeys.cellCount, count,
                            ns->classVars);
        LevKey it{};
        LevKeyIterInit(&it, ns->classVars, ns->classVars, p->keys.scratch, &p->cellKeys, 0);
        st = LevKeyIterWriteBasecells(&it, ns->base.pool, &p->cellKeys, cube);
        LevKey rows{};
        LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        rows.cursor = count;
        if (st == QOV_OK)
            st = LevKeyIterWrite(&rows, ns->base.pool, &p->keys, 0, 0, cube, grouped ? p->posThread : nullptr,
                                 grouped ? p->threads : 0);
    } else if (st == QOV_OK) {
        LevKey keys{};
        LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        keys.cursor = count;
        if (!pricedCells && storeByPos && ns->allStates == 0 && p->owners != nullptr) {
            /* priced by state, stored by positions: the slice keys the rows this Captain owns, as its PRICES do */
            auto* mine = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 4 + 4));
            if (mine == nullptr) st = QOV_S_NOMEM;
            for (int32_t m = 0; mine != nullptr && m < count; ++m) mine[m] = p->owners[m] == ns->ownRank ? 1 : 0;
            LevKeyTable owned = p->keys;
            owned.keep = mine;
            if (st == QOV_OK) st = LevKeyIterWrite(&keys, ns->base.pool, &owned, 0, 1, cube, nullptr, 0);
            if (mine != nullptr) ostrelFree(ns, mine);
        } else if (!pricedCells) {
            st = LevKeyIterWrite(&keys, ns->base.pool, &p->keys, 0, 0, cube, nullptr, 0);
        }
        /* the kept rows of LOAD_VALUES have their own keys (set A), one per row received */
        const int32_t useRows = p->keys.rowCols != nullptr && LevKeyShared(&ns->options) == 0 ? 1 : 0;
        if (st == QOV_OK && second) {
            LevKey rows{};
            LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, useRows);
            rows.cursor = useRows != 0 ? received : count;
            st = LevKeyIterWrite(&rows, ns->base.pool, &p->keys, useRows, 1, cube, grouped ? p->posThread : nullptr,
                                 grouped ? p->threads : 0);
        }
    }
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(cube, CBF_SLICE_LEVELS);
    if (st != QOV_OK && st != TWVS4_DBLK_NOT_AVAIL) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
        ++ns->workWriteErrors[kLevmapKind];
        return;
    }
    /* the class variables' values by level the slice holds */
    if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(248), ns->ownRank,
                        static_cast<long long>(qovrcbfGetDBlkSize(cube, DBLK_CC_REZU)));
}

}  // namespace qovrpos_internal

namespace {

/*
** Set-up of an active Captain: the compute object over its market states,
** the key capacity and the level-key table, the per-position arrays of the
** run and the initialisation task. A failure is journalled.
*/
QovStatus passSetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool byPosition = ns->allStates != 0;
    const int32_t states = byPosition ? ns->stateCount : c->dealtStates;
    const int32_t first = byPosition ? 0 : c->firstState;
    QovStatus st = CaptainPassCompute(c, states < 1 ? 1 : states, first);
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return st;
    }
    CaptainCompute* p = c->pricer;
    /* the class-variable levels: each position's values numbered in the order the Captain meets them */
    if (p->compute.ccvars == nullptr) {
        const PricingProgram* program = pricingProgramOf(ns);
        const NameInfo* vars =
            program != nullptr && program->classCount >= ns->classVars ? program->classVars : nullptr;
        QOVJournal* j = byPosition && ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        p->compute.ccvars =
            qovrskccInit(p->compute.host, ns->base.pool, ns->classVars, 0, vars, &p->compute, &o, ns->oneProcess, j);
        if (p->compute.ccvars == nullptr) {
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
            return 0x803FC009u;
        }
    }
    const int32_t n = ns->positionTotal;
    p->unknownCount = n < 0 ? 1 : 0;
    const PosKeyCapacity k =
        posKeyCapacity(n, p->unknownCount, byPosition ? 1 : 0, o.mitCount, o.positionGroup, ns->activeCount,
                       ns->posEstimate, ns->groupOffset >= 0 ? 1 : 0, ns->hostSystemCode);
    if (byPosition && p->unknownCount == 0) ns->posEstimate = k.estimate;
    p->keyCapacity = k.capacity;
    QOVPool* pool = ns->base.pool;
    const int32_t K = ns->classVars;
    int64_t bytes = 0;
    const bool distribute = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    /* LOAD_VALUES with kept positions: the received rows' keys (set A) beside the loaded rows' keys */
    const bool rowKeys = distribute && o.runType == OSTREL_TASK_LOAD_VALUES;
    if (n != 0 && rowKeys) st = LevKeyAlloc(K, pool, &p->keys, k.capacity, 1, &o, &bytes, -1);
    if (n != 0 && st == QOV_OK) {
        st = LevKeyAlloc(K, pool, &p->keys, k.capacity, 0, &o, &bytes, distribute ? -2 : -1);
        if (st == QOV_OK && distribute && ns->groupByThread != 0) st = growInts(pool, &p->posThread, k.capacity);
        if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) {
            st = growInts(pool, &p->owners, k.capacity);
            if (st == QOV_OK) st = growInts(pool, &p->owned, ns->captains);
        }
    }
    if (st == QOV_OK && p->keys.scratch == nullptr) {
        p->keys.scratch = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K) * 4 + 4, QOV_ALLOC_ZERO));
        if (p->keys.scratch == nullptr) st = QOV_S_NOMEM;
    }
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return st;
    }
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0 && n != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(247), ns->ownRank, static_cast<long long>(bytes));
    if (o.filesPrefixLength > 0) {
        st = openPassFiles(c);
        if (st != QOV_OK) return st;
    }
    if (o.runType == OSTREL_TASK_LOAD_VALUES) return QOV_OK;
    ThreadTask init{};
    init.kind = TASK_PROJECT_INIT;
    st = PerformTask(c, &init);
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(st));
    return st;
}

/* One Captain's part of the warning of positions without a base-case value. */
struct UnpricedPart {
    int32_t count;                                                /* its positions without one */
    char ids[QOVRSK_MISSING_IDS * 34 + 1];                        /* the lowest-numbered ones' ids */
    char reason[QOVRSK_MISSING_TEXT + QOVRSK_MISSING_CAUSE + 32]; /* why the first of them has none */
};

/* The Captain's own part: its count, and when it has any its first positions and their cause. */
void ownUnpriced(CaptainNode* c, UnpricedPart* part) {
    std::memset(part, 0, sizeof *part);
    int32_t own = 0;
    uint64_t size = sizeof own;
    if (c->isActive == 0 || c->pricer == nullptr ||
        ValueGet(&c->pricer->compute, CV_MISSING_BASE, &own, &size) != QOV_OK)
        return;
    part->count = own;
    char inputs[QOVRSK_MISSING_TEXT + 1];
    char cause[QOVRSK_MISSING_CAUSE + 1];
    if (own == 0 || qovrskMissingBaseIds(&c->pricer->compute, part->ids, sizeof part->ids, inputs, sizeof inputs) == 0)
        return;
    qovrskMissingBaseCause(&c->pricer->compute, cause, sizeof cause);
    /* an input without a value is the cause of the missing operand the method met; an operation
    ** that failed on values (a division by zero) comes first, the inputs without a value after it */
    if (inputs[0] != 0 && std::strncmp(cause, "a missing ", 10) == 0) cause[0] = 0;
    if (cause[0] != 0 && inputs[0] != 0)
        std::snprintf(part->reason, sizeof part->reason, "%s; no value for %s", cause, inputs);
    else if (cause[0] != 0) std::snprintf(part->reason, sizeof part->reason, "%s", cause);
    else
        std::snprintf(part->reason, sizeof part->reason, "no value for %s",
                      inputs[0] != 0 ? inputs : "an input the pricing method reads");
}

/* Warns once per reason: the Captains' counts and first ids of the parts giving it, in order. */
void warnUnpriced(NodeState* ns, const UnpricedPart* parts, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        if (parts[k].count == 0) continue;
        bool seen = false;
        for (int32_t j = 0; j < k && !seen; ++j)
            seen = parts[j].count != 0 && std::strcmp(parts[j].reason, parts[k].reason) == 0;
        if (seen) continue;
        int32_t count = 0, taken = 0;
        char ids[QOVRSK_MISSING_IDS * 34 + 1] = {};
        int32_t length = 0;
        for (int32_t j = k; j < n; ++j) {
            if (parts[j].count == 0 || std::strcmp(parts[j].reason, parts[k].reason) != 0) continue;
            count += parts[j].count;
            /* the part's ids, blank-separated, while fewer than the note keeps are taken */
            for (const char* at = parts[j].ids; *at != 0 && taken < QOVRSK_MISSING_IDS;) {
                const char* end = std::strchr(at, ' ');
                const size_t w = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
                if (length + 1 + static_cast<int32_t>(w) < static_cast<int32_t>(sizeof ids)) {
                    if (length > 0) ids[length++] = ' ';
                    std::memcpy(ids + length, at, w);
                    length += static_cast<int32_t>(w);
                    ids[length] = 0;
                    ++taken;
                }
                at = end != nullptr ? end + 1 : at + w;
            }
        }
        qovlMessageToJnl(passJnl(ns), QOV_LVL_WARN, L"%d positions could not be priced, the first of them %hs: %hs.", 0,
                         count, ids[0] != 0 ? ids : "(no id)", parts[k].reason);
    }
}

/*
** The positions without a base-case value: by position each Captain's
** part gathered onto the last active one, by state the last active
** Captain's own; that Captain warns once per reason when any are missing.
*/
void missingBaseCases(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    UnpricedPart own;
    ownUnpriced(c, &own);
    if (ns->allStates != 0 && ns->oneProcess == 0) {
        const int32_t C = ns->captains > 0 ? ns->captains : 1;
        QOVPool* pool = ns->base.pool;
        auto* parts = static_cast<UnpricedPart*>(
            pool->alloc(pool, static_cast<uint64_t>(C) * sizeof(UnpricedPart), QOV_ALLOC_ZERO));
        /* the Captains gather the parts only when each could make room for them */
        constexpr int32_t kMostCaptains = 1024;
        int32_t rooms[kMostCaptains];
        int32_t room = parts != nullptr ? 1 : 0;
        bool all = C <= kMostCaptains;
        if (all) {
            ostrel_MPI_Allgather(&room, 1, t->typeInt32, rooms, 1, t->typeInt32, ns->workers);
            for (int32_t k = 0; k < C; ++k) all = all && rooms[k] != 0;
        }
        if (!all) {
            int32_t total = 0;
            ostrel_MPI_Reduce(&own.count, &total, 1, t->typeInt32, t->opSum, ns->baseCaptain, ns->workers);
            if (parts != nullptr) pool->free(pool, parts);
            if (ns->ownRank != ns->baseCaptain || total == 0) return;
            own.count = total;
            if (own.reason[0] == 0)
                std::snprintf(own.reason, sizeof own.reason, "no value for an input the pricing method reads");
            warnUnpriced(ns, &own, 1);
            return;
        }
        ostrel_MPI_Allgather(&own, static_cast<int32_t>(sizeof own), t->typeByte, parts,
                             static_cast<int32_t>(sizeof own), t->typeByte, ns->workers);
        if (ns->ownRank == ns->baseCaptain) warnUnpriced(ns, parts, C);
        pool->free(pool, parts);
        return;
    }
    if (c->isActive == 0 || ns->ownRank != ns->baseCaptain) return;
    warnUnpriced(ns, &own, 1);
}

}  // namespace

/* The Captains agree on the schedule's outcome, so that none goes on to the exchange alone. */
QovStatus storeByPosSchedule(CaptainNode* c, int32_t* rounds, int32_t** partners, QovGridHandle* mesh) {
    NodeState* ns = c->node;
    *rounds = 0;
    *partners = nullptr;
    *mesh = QOVG_COMM_NULL;
    if ((ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) == 0 || ns->allStates != 0 || ns->oneProcess != 0 ||
        ns->activeCount < 2 || c->activeList == nullptr || ns->options.filesPrefixLength <= 0)
        return QOV_OK;
    QovStatus st = calcMeshCommPairs(ns->base.pool, ns->workers, ns->activeCount, c->activeList,
                                     c->isActive != 0 ? 1 : 0, ns->ownRank, rounds, partners, mesh);
    if (st == TWVS1_XCHG_ERR_NODE_OOB) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(790));
    else if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    GridFunctionSlots* t = ostrelTable();
    int32_t v = st != QOV_OK ? static_cast<int32_t>(st | 0x80000000u) : 0;
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMin, ns->workers);
    if (v == 0) return QOV_OK;
    if (*partners != nullptr) ns->base.pool->free(ns->base.pool, *partners);
    *partners = nullptr;
    *rounds = 0;
    meshReleaseComm(mesh);
    return st != QOV_OK ? st : TWVS1_XCHG_ERR_FROMPEER;
}

namespace {

/*
** The prices of the pass: with work files the PRICES slice into the node
** price file, which joins the work-file table (stored by positions from
** prices by state: through the Captains' exchange, which takes the mesh);
** without them, for a run that keeps prices per position, the threads'
** blocks into their utility files. A failure is journalled.
*/
QovStatus pricesToFiles(CaptainNode* c, int32_t rounds, int32_t* partners, QovGridHandle* mesh) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovrskPrivate* q = computeOf(c);
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr || o.filesPrefixLength <= 0) {
        if (o.runType == OSTREL_TASK_LOAD_VALUES) return QOV_OK;
        const bool keep = o.runType == OSTREL_TASK_STRESS || o.runType == OSTREL_TASK_DISTRIBUTE ||
                          o.runType == OSTREL_TASK_PORTQUERY || (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
        return FinalizePricesForQuery(q, keep ? 1 : 0);
    }
    const int64_t start = clockNow();
    QovStatus st = QOV_OK;
    if (rounds > 0) {
        /* the exchange releases the mesh whatever happens */
        const QovGridHandle m = *mesh;
        *mesh = QOVG_COMM_NULL;
        st = storeStatePricesToPosQueryFile(c, rounds, partners, m);
    } else {
        st = PricesToQueryFile(q);
    }
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    if (q != nullptr && q->nodePriceFile != nullptr) {
        files[1] = q->nodePriceFile;
        q->nodePriceFile = nullptr;
    }
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(770), ns->ownRank,
                        static_cast<int32_t>(clockNow() - start));
    return st;
}

/* The Captains leave the pass together: a failed pass leaves no work files behind. */
/* The position-id table of a LOAD_VALUES pass given back. */
void releaseIds(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->positionIds == nullptr) return;
    releasePosTableLV(c, p->positionIds, p->positionIdBuckets);
    p->positionIds = nullptr;
    p->positionIdBuckets = 0;
}

/* The loaded rows of the received positions given back, once the mitigation rows are done. */
void releaseValueRowsOf(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->valueRowOf == nullptr) return;
    ostrelFree(c->node, p->valueRowOf);
    p->valueRowOf = nullptr;
    p->valueRowOfCount = 0;
}

}  // namespace

namespace qovrpos_internal {

QovStatus passFailed(CaptainNode* c) {
    AbandonPriceStream(computeOf(c));
    closeWorkFiles(c->node, true);
    releaseIds(c);
    releaseValueRowsOf(c);
    return TWVS1_CONTROLLED_STOP;
}

}  // namespace qovrpos_internal

namespace {

/*
** The rows container through which the session's later steps and queries
** read the pass's prices: it becomes the first cube's (any container the
** cube held is given back first) and goes with the compute object. After
** a failure the cube holds none and the status goes to the pass's last sync.
*/
QovStatus keepPricesRowsContainer(CaptainNode* c) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr) return 0x803FC009u;
    RowsContainer** prices = &q->cubes[0].prices;
    qovrrcReleaseRowsContainer(prices);
    const QovStatus st = createPricesRowsContainer(c, prices, 0);
    if (st == QOV_OK) return QOV_OK;
    qovrrcReleaseRowsContainer(prices);
    qovlMessageToJnl(passJnl(c->node), QOV_LVL_ERROR,
                     L"Worker %d cannot make the rows container of its prices (status 0x%08X).", 0, c->node->ownRank,
                     st);
    return st;
}

}  // namespace

QovStatus PricePositions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    PassTimer timer{ns, (o.runFlags & OSTREL_RUN_TIMING) != 0 && o.interactiveMode == 0, clockNow()};
    QovStatus st = c->isActive != 0 ? passSetUp(c) : QOV_OK;
    if (st != QOV_OK) {
        capSyncPoint(0x803FC009u);
        return passFailed(c);
    }
    if (capSyncPoint(ns->cpty != nullptr ? ns->cpty->status : QOV_OK) != QOV_OK) return passFailed(c);
    int32_t size = 0;
    ostrelBcastInt(&size, ostrelTable()->generalRank);
    if (size < 0) return QOV_S_BADARG;
    /* the rows end with the instrument number and the section byte */
    const bool laid = QOVPosInitData(&c->posData, ns->base.pool) == QOV_OK &&
                      (size < 8 || QOVPosSetData(c->posData, size, size - 8, size - 4, -1) == QOV_OK);
    /* without its descriptor the Captain still takes its part in the layouts, then fails the pass */
    if (CpnInitDSReqs(c, c->posData, 0, 0) != QOV_OK || !laid) return passFailed(c);
    /*
    ** A PRICE run that writes its cube streams the rows to the node price
    ** file as the threads price, when the Captain knows how many positions
    ** it gets: every one by state, the announced count as the only one.
    */
    if (c->isActive != 0 && o.runType == OSTREL_TASK_PRICE && ns->fileRecord != nullptr && o.filesPrefixLength > 0 &&
        (o.modeFlags & (OSTREL_MODE_STORE_BY_POS | OSTREL_MODE_BY_POSITIONS)) == 0 && ns->positionTotal >= 0 &&
        (ns->allStates == 0 || ns->activeCount <= 1)) {
        /* without memory for it the rows stay in memory, as they do without a stream */
        (void)StartPriceStream(computeOf(c), ns->positionTotal, -1);
    }
    passTimerLine(&timer, "Pricing setup");
    /* receiving and pricing */
    int32_t count = 0, kept = 0, received = 0;
    if (c->isActive != 0) {
        CaptainCompute* p = c->pricer;
        /* a LOAD_VALUES run receives position rows only when they are kept with the cube: their keys are
           the row keys, and their ids find the value rows' positions */
        const bool receive = o.runType != OSTREL_TASK_LOAD_VALUES || (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
        const bool rowKeys = receive && o.runType == OSTREL_TASK_LOAD_VALUES && p->keys.rowCols != nullptr;
        LevKey keys{};
        LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, rowKeys ? 1 : 0);
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        const bool cubeRows =
            (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && files != nullptr && files[kPosKind] != nullptr;
        if (rowKeys) {
            p->positionIds = createPosTableLV(c, ns->positionTotal, p->keyCapacity, &p->positionIdBuckets);
            if (p->positionIds == nullptr) {
                qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                st = QOV_S_NOMEM;
            }
        }
        if (receive && st == QOV_OK)
            st = ReceiveNormalPositions(c, size, &count, cubeRows ? cubeFileOf(&p->compute, 0) : nullptr, &keys, &kept);
        received = count;
        if (st == QOV_OK && !rowKeys) p->keys.filled = count;
        if (receive && st == QOV_OK && qovrskccDonePricing(p->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
    }
    if (st == QOV_S_NOMEM) {
        closeWorkFiles(ns, true);
        if (c->isActive != 0) releaseIds(c);
        return st;
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1);
    if (st != QOV_OK || sum != 0) return passFailed(c);
    /* a failed value row is reported at the step's next sync, after every row was taken */
    QovStatus values = QOV_OK;
    if (o.runType == OSTREL_TASK_LOAD_VALUES) {
        values = captainValueRows(c, &count);
        if (c->isActive != 0) {
            if (values == QOV_OK && c->pricer->positionIds != nullptr && count < received)
                qovlStatusToJnl(passJnl(ns), QOV_LVL_WARN, ostrelMsg(ns->allStates != 0 ? 234 : 233), count, received,
                                ns->ownRank);
            releaseIds(c);
        }
        if (values == TWVS1_CONTROLLED_STOP) return passFailed(c);
        if (c->isActive != 0 && values == QOV_OK && (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0 &&
            qovrskccDonePricing(c->pricer->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            values = QOV_S_NOMEM;
        }
    }
    if (c->isActive != 0) ns->positionTotal = count;
    /* rows kept in a list of blocks are found through a flat index of the thread's rows */
    QovStatus indexed = QOV_OK;
    for (int32_t i = 0; c->isActive != 0 && indexed == QOV_OK && i < c->pricer->compute.threadCount; ++i) {
        ThreadCtx* t = c->pricer->compute.threads != nullptr ? c->pricer->compute.threads[i] : nullptr;
        if (t != nullptr) indexed = qovrskBuildRowIndex(t);
    }
    if (indexed != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, indexed);
    passTimerLine(&timer, "Pricing methods complete");
    /* the mitigation rows are all taken; a failure is reported at the step's next sync */
    int32_t mitigated = 0;
    const QovStatus mitigation = captainMitigations(c, count, &mitigated);
    releaseValueRowsOf(c);
    if (values == QOV_OK) values = mitigation;
    passTimerLine(&timer, "Pricing mitigation");
    /* without its row index the pass stops; the mitigation rows were taken, and the other nodes leave at the next sync */
    if (indexed != QOV_OK) {
        capSyncPoint(indexed);
        passFailed(c);
        return indexed;
    }
    if (c->isActive != 0 && values == QOV_OK) writeLevelsSlice(c, count, kept, received);
    passTimerLine(&timer, "Pricing saving scores");
    if (!mitOnNetsets(ns) && ns->mit != nullptr && !ns->mit->diskCached) {
        ostrelFree(ns, ns->mit->rows);
        ns->mit->rows = nullptr;
        ns->mit->rowBytes = 0;
    }
    if (c->isActive != 0 && values == QOV_OK && (st = computeDeltasFromPrices(c, 0, count)) != QOV_OK) {
        capSyncPoint(st);
        return passFailed(c);
    }
    passTimerLine(&timer, "Pricing delta normal post-pricing");
    missingBaseCases(c);
    passTimerLine(&timer, "Pricing MTM counts");
    if (c->isActive != 0 && o.runType != OSTREL_TASK_LOAD_VALUES) {
        ThreadTask term{};
        term.kind = TASK_TERM_BLOCK;
        if (PerformTask(c, &term) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(536));
            st = 0x803FC009u;
        }
    }
    /* the scoring note; a score block that could not be written fails the pass here, on every node */
    if (c->isActive != 0 && ns->cpty != nullptr) {
        const QovStatus scored = ScoreCptysOnCaptComplete(c);
        if (st == QOV_OK) st = scored;
    }
    passTimerLine(&timer, "Pricing finalize");
    if (st == QOV_OK) st = values;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    if (QOVCompleteCFToDS(c) != QOV_OK) return passFailed(c);
    if (QOVSendAllMitigantToDS(c) != QOV_OK) return passFailed(c);
    if (QOVSendInstValsDS(c) != QOV_OK) return passFailed(c);
    passTimerLine(&timer, "Pricing closing output tables");
    int32_t rounds = 0;
    int32_t* partners = nullptr;
    QovGridHandle mesh = QOVG_COMM_NULL;
    if ((o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) {
        st = storeByPosSchedule(c, &rounds, &partners, &mesh);
        passTimerLine(&timer, "Pricing store-by-pos");
    }
    if (c->isActive != 0 && st == QOV_OK) st = pricesToFiles(c, rounds, partners, &mesh);
    if (partners != nullptr) ns->base.pool->free(ns->base.pool, partners);
    meshReleaseComm(&mesh);
    passTimerLine(&timer, "Pricing writing prices to files");
    if (c->isActive != 0 && st == QOV_OK && o.runType != OSTREL_TASK_LOAD_VALUES) st = keepPricesRowsContainer(c);
    passTimerLine(&timer, "Pricing creating PricesRowsContainer");
    /* the General waits for every requested data set, whatever this Captain's status */
    QovStatus lines = QOVSendAllpriceToDS(c);
    if (lines == QOV_OK) lines = QOVSendObjMsgDsToDS(c);
    if (lines == QOV_OK && (o.runFlags & OSTREL_RUN_SCORES_OUT) != 0) lines = QOVSendAllscoreToDS(c);
    if (lines == TWVS1_CONTROLLED_STOP) return passFailed(c);
    if (st == QOV_OK) st = lines;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    passTimerLine(&timer, "Pricing complete");
    return QOV_OK;
}
