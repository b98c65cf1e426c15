/*
** Positions kept by a DISTRIBUTE or STRESS run on a Captain: the base cells of
** the kept portfolio and their look-up, the rows received and kept with the cube.
** The node step tables call SetupStressReceivePositions.
*/
#include "grid/distribution/qovrpos.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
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

/* ============================================ Positions kept by DISTRIBUTE */

/* A base cell of a kept portfolio: first its key and list link (what the LEVELS slice writes). */
struct KeptCell {
    LevKeyBaseCell cell;
    KeptCell* hashNext;
    int32_t rows;  /* rows of the portfolio in the cell */
    int32_t index; /* its number, in arrival order */
};

/* The look-up of a kept portfolio's base cells. */
struct KeptCellHash {
    KeptCell** buckets;
    int32_t count;  /* buckets */
    KeptCell* tail; /* the last cell of the list */
    int32_t L;      /* levels per key */
};

namespace {

/* (Re)build the base-cell hash with buckets for expected cells (at least 101); 0 or 0x803FC002. */
QovStatus keptCellBuckets(CaptainCompute* p, QOVPool* pool, int32_t expected);

}  // namespace

void ReleaseKeptCells(CaptainCompute* p, QOVPool* pool) {
    if (p == nullptr || pool == nullptr) return;
    for (LevKeyBaseCell* cell = p->cellKeys.cells; cell != nullptr;) {
        LevKeyBaseCell* next = cell->next;
        pool->free(pool, cell);
        cell = next;
    }
    p->cellKeys = LevKeyTable{};
    if (p->cellHash != nullptr) {
        pool->free(pool, p->cellHash->buckets);
        pool->free(pool, p->cellHash);
        p->cellHash = nullptr;
    }
}

namespace {

QovStatus keptCellBuckets(CaptainCompute* p, QOVPool* pool, int32_t expected) {
    const int32_t n = qovrsk_hashsize(expected < 101 ? 101 : expected);
    auto** b = static_cast<KeptCell**>(pool->alloc(pool, sizeof(KeptCell*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (b == nullptr) return QOV_S_NOMEM;
    KeptCellHash* h = p->cellHash;
    if (h == nullptr) {
        h = static_cast<KeptCellHash*>(pool->alloc(pool, sizeof(KeptCellHash), QOV_ALLOC_ZERO));
        if (h == nullptr) {
            pool->free(pool, b);
            return QOV_S_NOMEM;
        }
        p->cellHash = h;
    }
    if (h->buckets != nullptr) pool->free(pool, h->buckets);
    h->buckets = b;
    h->count = n;
    /* the cells already made, in list order, into the new chains */
    for (LevKeyBaseCell* cell = p->cellKeys.cells; cell != nullptr; cell = cell->next) {
        auto* k = reinterpret_cast<KeptCell*>(cell);
        LevKey key{};
        key.temp = 1;
        key.K = key.L = h->L;
        key.scratch = cell->levels;
        const uint32_t at = LevKeyHash(&key, static_cast<uint32_t>(n));
        k->hashNext = b[at];
        b[at] = k;
    }
    return QOV_OK;
}

constexpr int32_t kAllLevels = 0x7FFFFFFF; /* the level of the instrument id in a base cell's key */

/*
** Set-up of an active Captain of a DISTRIBUTE run: the compute object, its
** class-variable levels, the level-key table (the announced count, or 100),
** the per-position thread array of a group-by-thread run, the base-cell
** look-up in base-cell mode and, with work files, "levmap" and "pos" with
** the POSITIONS slice started on "pos". A failure is journalled;
** 0x84BFF90E.
*/
QovStatus keepSetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = CaptainPassCompute(c, 1, 0);
    CaptainCompute* p = c->pricer;
    if (st == QOV_OK && p->compute.ccvars == nullptr) {
        const PricingProgram* program = pricingProgramOf(ns);
        const NameInfo* vars =
            program != nullptr && program->classCount >= ns->classVars ? program->classVars : nullptr;
        p->compute.ccvars = qovrskccInit(p->compute.host, ns->base.pool, ns->classVars, 0, vars, &p->compute, &o,
                                         ns->oneProcess, passJnl(ns));
        if (p->compute.ccvars == nullptr) {
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
            return TWVS1_CONTROLLED_STOP;
        }
    }
    if (st == QOV_OK && workFileTable(ns) == nullptr) st = QOV_S_NOMEM;
    if (st == QOV_OK) {
        p->unknownCount = ns->positionTotal < 0 ? 1 : 0;
        p->keyCapacity = ns->positionTotal > 0 ? ns->positionTotal : 100;
        st = LevKeyAlloc(ns->classVars, ns->base.pool, &p->keys, p->keyCapacity, 0, &o, nullptr, -2);
    }
    if (st == QOV_OK && ns->groupByThread != 0) st = growInts(ns->base.pool, &p->posThread, p->keyCapacity);
    if (st == QOV_OK && p->keys.scratch == nullptr) {
        p->keys.scratch = static_cast<int32_t*>(
            ns->base.pool->alloc(ns->base.pool, static_cast<uint64_t>(ns->classVars) * 4 + 4, QOV_ALLOC_ZERO));
        if (p->keys.scratch == nullptr) st = QOV_S_NOMEM;
    }
    /* base cells: a hash sized for a hundredth of the rows announced (at least 101 buckets) */
    ReleaseKeptCells(p, ns->base.pool);
    if (st == QOV_OK && o.baseCell != 0) st = keptCellBuckets(p, ns->base.pool, p->keyCapacity / 100);
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return TWVS1_CONTROLLED_STOP;
    }
    if (o.filesPrefixLength > 0 && openPassFiles(c) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    return QOV_OK;
}

/*
** The row at the iterator into its base cell: the cell of its key (the
** instrument id, when it is a class variable, taken as all levels), made
** at its first row, numbered and appended to the list; every row counted.
** 0 or 0x803FC002.
*/
QovStatus addToKeptCell(CaptainCompute* p, QOVPool* pool, LevKey* it) {
    KeptCellHash* h = p->cellHash;
    if (h == nullptr) return QOV_S_NOMEM;
    const int32_t L = it->L, inst = p->compute.idClassIndex;
    h->L = L;
    const bool all = inst >= 0 && inst < L;
    int32_t saved = 0;
    if (all) {
        saved = LevKeyIterGet(it, inst);
        LevKeyIterSet(it, inst, kAllLevels);
    }
    QovStatus st = QOV_OK;
    KeptCell* cell = h->buckets[LevKeyHash(it, static_cast<uint32_t>(h->count))];
    while (cell != nullptr && LevKeyIterMatch(it, cell->cell.levels) == 0) cell = cell->hashNext;
    if (cell == nullptr && p->cellKeys.cellCount >= 4 * h->count)
        st = keptCellBuckets(p, pool, 2 * p->cellKeys.cellCount);
    if (st == QOV_OK && cell == nullptr) {
        const uint64_t bytes = sizeof(KeptCell) + 4 * static_cast<uint64_t>(L > 0 ? L : 1);
        cell = static_cast<KeptCell*>(pool->alloc(pool, bytes, QOV_ALLOC_ZERO));
        if (cell == nullptr) {
            st = QOV_S_NOMEM;
        } else {
            cell->cell.levels = reinterpret_cast<int32_t*>(cell + 1);
            LevKeyIterCopy(it, cell->cell.levels);
            cell->index = p->cellKeys.cellCount++;
            h = p->cellHash;
            const uint32_t b = LevKeyHash(it, static_cast<uint32_t>(h->count));
            cell->hashNext = h->buckets[b];
            h->buckets[b] = cell;
            if (h->tail != nullptr) h->tail->cell.next = &cell->cell;
            else p->cellKeys.cells = &cell->cell;
            h->tail = cell;
        }
    }
    if (cell != nullptr) ++cell->rows;
    if (all) LevKeyIterSet(it, inst, saved);
    return st;
}

/*
** The receive loop of a kept portfolio: rows from the General until its
** end word, journal points answered. Each row is entered in the scenario
** cash-flow lookup, run through the input methods for positions and then
** kept as they left it, and its level key recorded. After a failure the
** rows are still received but not handled. *count gets the rows received,
** *kept the rows stored.
*/
QovStatus keepRows(CaptainNode* c, int32_t size, CubeFileContext* cube, int32_t* count, int32_t* kept) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    QovrskPrivate* q = &p->compute;
    LevKey keys{};
    LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
    PosUtilFiles util{};
    startPosUtil(c, cube, &util);
    uint8_t* row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
    QovStatus st = row == nullptr || (util.threads > 0 && (util.files == nullptr || util.counts == nullptr))
                       ? QOV_S_NOMEM
                       : QOV_OK;
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
    for (;;) {
        int32_t L = -2;
        ostrelRecvInt(&L, t->generalRank);
        if (L == 0) break;
        if (L < -1) {
            /* the General ended the stream on its own failure */
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        if (L == -1) {
            traceJnlsToGeneral(c, 1, 0);
            continue;
        }
        const bool fits = row != nullptr && L >= 8 && L <= size;
        QovStatus moved = QOV_OK;
        /* a row without room is still received whole, so the General is never left sending */
        qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, t->generalRank, ns->ownRank, t->commWorld, ns->ownRank,
                          &moved);
        int32_t thread = -1;
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, t->generalRank);
        const int32_t position = (*count)++;
        if (st == QOV_OK && !fits) {
            nodeError(ns, L"The position row of %d bytes does not fit the row buffer of %d bytes.", L, size);
            st = QOV_S_BADARG;
        }
        if (st == QOV_OK) st = moved;
        if (st == QOV_OK && position >= p->keyCapacity && growKeys(c, &keys, position) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) st = ScenCfPosLkupInsert(c, row);
        if (st != QOV_OK) continue;
        /* the trailer (row number, section byte, padding) ends the buffer */
        if (L < size) {
            memmove(row + size - 8, row + L - 8, 8);
            memset(row + L - 8, 0, static_cast<size_t>(size - L));
        }
        /* the input methods transform the row in place before it is kept */
        q->inputRow = row;
        q->inputRowLength = size;
        st = RunStressInput(c, INPUT_POSITIONS);
        q->inputRow = nullptr;
        if (st != QOV_OK) continue;
        if (cube != nullptr) {
            keepRow(c, &util, row, size, position, thread);
            if (p->keys.keep != nullptr) p->keys.keep[position] = 1;
            ++*kept;
        }
        /* a class variable past the row is a damaged cube, journalled by the levels; else memory failed */
        if (const QovStatus levels = q->ccvars != nullptr ? qovrskccLevelPrice(q->ccvars, row, size, &keys) : QOV_OK;
            levels != QOV_OK) {
            if (levels != QOV_S_BADARG) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = levels == QOV_S_BADARG ? levels : QOV_S_NOMEM;
            continue;
        }
        if (ns->options.baseCell != 0 && addToKeptCell(p, ns->base.pool, &keys) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        LevKeyIterNext(&keys);
    }
    if (row != nullptr) ns->base.pool->free(ns->base.pool, row);
    if (st == QOV_OK && cube != nullptr && util.threads > 0 && flushPosUtil(ns, &util, cube) != QOV_OK)
        ++ns->workWriteErrors[kPosKind];
    for (int32_t i = 0; i < util.threads && util.files != nullptr; ++i)
        if (util.files[i] != nullptr) util.files[i]->close(util.files[i]);
    if (st == QOV_OK && cube != nullptr)
        qovrcbfSetPosDetails(cube, size, size - p->rowOffset, *kept, 0, nullptr,
                             util.threads > 0 ? util.counts : nullptr);
    ostrelFree(ns, util.files);
    ostrelFree(ns, util.counts);
    return st;
}

}  // namespace

QovStatus SetupStressReceivePositions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool active = c->isActive != 0;
    QovStatus st = active ? keepSetUp(c) : QOV_OK;
    const QovStatus lookup = CreateScenCfPosLookup(c);
    if (st == QOV_OK) st = lookup;
    /* the counterparty rows of the step, and their input methods, come to this first sync */
    if (st == QOV_OK && ns->cpty != nullptr) st = ns->cpty->status;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    int32_t size = 0;
    ostrelBcastInt(&size, ostrelTable()->generalRank);
    if (size < 8) return passFailed(c);
    int32_t count = 0, kept = 0;
    if (active) {
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        CubeFileContext* cube = files != nullptr && files[kPosKind] != nullptr ? cubeFileOf(computeOf(c), 0) : nullptr;
        st = keepRows(c, size, cube, &count, &kept);
        if (st == QOV_OK) c->pricer->keys.filled = count;
        if (st == QOV_OK && qovrskccDonePricing(c->pricer->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
        /* the mitigation rows of the kept portfolio, every one received (and kept) before the vote */
        int32_t rows = 0;
        const QovStatus mitigations = captainMitigations(c, 0, &rows);
        if (st == QOV_OK) st = mitigations;
    }
    if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return passFailed(c);
    if (!active) return QOV_OK;
    ns->positionTotal = count;
    if ((o.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(996), ns->ownRank, size, size - c->pricer->rowOffset,
                        count, 0);
    writeLevelsSlice(c, count, kept, count);
    return QOV_OK;
}
