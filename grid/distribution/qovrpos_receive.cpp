/*
** The Captains' side of the step-12 position stream: each row received from
** its source, passed on down the chain and acknowledged, its level key recorded
** and the row kept or priced in batches of pricing tasks. The Captain's pass
** (qovrpos_pass.cpp) calls ReceiveNormalPositions.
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

/* ================================================== Receiving on the Captains */

namespace {

/* "pos_%d.utl" of global thread index in the directory of the work-file prefix. */
int64_t posUtilName(const NodeState* ns, int32_t thread, QOVChar* out, int32_t cap) {
    const OSTREL_OPTIONS& o = ns->options;
    int32_t dir = o.filesPrefixLength < 0 ? 0 : o.filesPrefixLength;
    if (dir > static_cast<int32_t>(sizeof o.filesPrefix)) dir = static_cast<int32_t>(sizeof o.filesPrefix);
    while (dir > 0 && o.filesPrefix[dir - 1] != '/') --dir;
    if (dir + 32 >= cap) return -1;
    for (int32_t i = 0; i < dir; ++i) out[i] = static_cast<unsigned char>(o.filesPrefix[i]);
    const int n = swprintf(out + dir, static_cast<size_t>(cap - dir), L"pos_%d.utl", thread);
    return n < 0 ? -1 : dir + n;
}

/* Open a thread's position utility file: created new, owner only, no link followed. */
QovIoeFile* openPosUtil(NodeState* ns, int32_t thread, int32_t recordLength) {
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t len = posUtilName(ns, ns->ownRank * ns->options.threadsPerNode + thread, name, OSTREL_WORK_NAME_MAX);
    if (len < 0 || ns->ioe == nullptr) return nullptr;
    QovIoeOpenParams p{};
    ns->ioe->defaultParams(ns->ioe, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    p.fixedLength = 1;
    p.recordLength = recordLength;
    QovIoeFile* f = nullptr;
    const QovStatus st = ns->ioe->open(ns->ioe, name, len, L"pos", &p, passJnl(ns), &f);
    if (st == QOV_OK && f != nullptr) return f;
    if (f != nullptr) f->close(f);
    qovlMessageToJnl(passJnl(ns), QOV_LVL_ERROR, L"Failed to open the file '%.*S'.", 0, static_cast<int32_t>(len),
                     name);
    return nullptr;
}

/* A failed position task: the project abort code, then why the threads stopped. */
QovStatus reportPricingFailure(CaptainNode* c) {
    NodeState* ns = c->node;
    if (const int32_t code = GetProjectAbortRC(computeOf(c)); code != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(269), code);
    const int32_t why = CaptainThreadFailure(c);
    if (why == 1) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(878), ns->ownRank);
    else if (why == 2) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(879), ns->ownRank);
    else qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(208));
    return 0x803FC009u;
}

/* A received row waiting for its batch to be handled and priced. */
struct PosPending {
    uint8_t* row;
    int32_t length; /* L as it came */
    int32_t owner;
    int32_t thread;
    int32_t keeper; /* the keeping Captain when it came */
    QovStatus moved;
    bool fits;
};

/* One batch of the pass: its row buffers, the rows received into them, and the task of the rows handled. */
struct PosBatch {
    uint8_t* rows[QOVRSK_MAX_BATCH];
    PosPending pending[QOVRSK_MAX_BATCH];
    int32_t n;       /* rows received */
    int32_t started; /* tasks of the batch being priced */
    ThreadTask tasks[QOVRSK_MAX_BATCH];
    LevKey keys[QOVRSK_MAX_BATCH];     /* each task's level key */
    int32_t cursors[QOVRSK_MAX_BATCH]; /* and its place in the key table */
};

/*
** Positions per task: as many as keep one batch of a thread's single-row
** store within kBatchBytes, from 1 to QOVRSK_MAX_BATCH.
*/
int32_t positionBatch(const QovrskPrivate* q) {
    constexpr int64_t kBatchBytes = int64_t{1} << 20;
    if (q == nullptr || q->threads == nullptr) return 1;
    int64_t states = 0;
    for (int32_t i = 0; i < q->threadCount; ++i)
        if (q->threads[i] != nullptr && q->threads[i]->stateCount > states) states = q->threads[i]->stateCount;
    const int64_t G = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int64_t V = q->shape.valuesPerHorizon > 0 ? q->shape.valuesPerHorizon : 1;
    const int64_t M = q->shape.mtmValues > 0 ? q->shape.mtmValues : 0;
    const int64_t rowBytes = 8 * ((states * G + 1) * V + M);
    const int64_t k = kBatchBytes / rowBytes;
    return k < 1 ? 1 : (k > QOVRSK_MAX_BATCH ? QOVRSK_MAX_BATCH : static_cast<int32_t>(k));
}

}  // namespace

namespace qovrpos_internal {

/* The Captain's journal for the pass's messages: the task journal, else the error journal. */
QOVJournal* passJnl(const NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* The source and the next Captain of the stream on this Captain. */
void streamPeers(const CaptainNode* c, bool byPosition, int32_t* source, int32_t* next) {
    const NodeState* ns = c->node;
    *source = ostrelTable()->generalRank;
    if (!byPosition)
        for (int32_t r = ns->ownRank - 1; r >= 0; --r)
            if (c->activeMap[r] != 0) {
                *source = r;
                break;
            }
    *next = byPosition ? ns->captains : NextActiveCapn(c->activeMap, ns->captains, ns->ownRank);
}

/* Grow an int32 array of the pass to cap entries, the new part zero-filled. */
QovStatus growInts(QOVPool* pool, int32_t** a, int32_t cap) {
    const uint64_t bytes = static_cast<uint64_t>(cap) * 4;
    void* grown =
        *a == nullptr ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : pool->realloc(pool, *a, bytes, QOV_ALLOC_ZERO);
    if (grown == nullptr) return QOV_S_NOMEM;
    *a = static_cast<int32_t*>(grown);
    return QOV_OK;
}

/* A length word sent down the chain to next, after its answer to the last row where it was sent one. */
void passDown(int32_t word, int32_t next, bool answered) {
    GridFunctionSlots* t = ostrelTable();
    if (answered) {
        char ack = 0;
        ostrel_MPI_Recv(&ack, 1, t->typeChar, next, 0, t->commWorld, nullptr);
    }
    ostrelSendInt(word, next);
}

/* The utility files of a group-by-thread cube started (see qovrpos_internal.h). */
bool startPosUtil(CaptainNode* c, const CubeFileContext* cube, PosUtilFiles* u) {
    NodeState* ns = c->node;
    if (ns->groupByThread == 0 || cube == nullptr) return false;
    u->threads = c->pricer->threads;
    u->files = static_cast<QovIoeFile**>(ostrelAlloc(ns, static_cast<uint64_t>(u->threads) * sizeof(QovIoeFile*)));
    u->counts = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(u->threads) * 4));
    return true;
}

/* Copy every thread's position utility file into the POSITIONS block, close and remove it. */
QovStatus flushPosUtil(NodeState* ns, PosUtilFiles* u, CubeFileContext* w) {
    QovStatus st = QOV_OK;
    uint8_t* buf = static_cast<uint8_t*>(ostrelAlloc(ns, 8096));
    for (int32_t t = 0; t < u->threads; ++t) {
        QovIoeFile* f = u->files[t];
        if (f == nullptr) continue;
        const QovStatus cp = buf == nullptr ? QOV_S_NOMEM : qovrcbfCopyFileToCube(w, DBLK_POSITIONS, f, buf, 8096);
        if (st == QOV_OK) st = cp;
        f->close(f);
        u->files[t] = nullptr;
        QOVChar name[OSTREL_WORK_NAME_MAX + 1];
        const int64_t len = posUtilName(ns, ns->ownRank * ns->options.threadsPerNode + t, name, OSTREL_WORK_NAME_MAX);
        if (len > 0) ns->ioe->remove(ns->ioe, name, len);
    }
    if (buf != nullptr) ns->base.pool->free(ns->base.pool, buf);
    return st;
}

/*
** Keep one row: into its thread's utility file (group-by-thread) or the
** POSITIONS block from byte m. A failed write counts against the "pos"
** work files and the stream goes on.
*/
void keepRow(CaptainNode* c, PosUtilFiles* u, uint8_t* row, int32_t size, int32_t position, int32_t thread) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    const int32_t m = p->rowOffset;
    QovStatus st = QOV_OK;
    if (ns->groupByThread != 0 && u->threads > 0) {
        int32_t t = thread;
        if (t < 0 || t >= u->threads) {
            t = u->nextThread;
            u->nextThread = (u->nextThread + 1) % u->threads;
        }
        if (u->files[t] == nullptr) u->files[t] = openPosUtil(ns, t, size - m);
        st = u->files[t] == nullptr ? 0x803FC009u : u->files[t]->write(u->files[t], row + m, size - m);
        if (st == QOV_OK) {
            ++u->counts[t];
            if (p->posThread != nullptr) p->posThread[position] = t;
        }
    } else {
        st = qovrcbfWriteRow(cubeFileOf(&p->compute, 0), DBLK_POSITIONS, row + m, size - m);
    }
    if (st != QOV_OK) ++ns->workWriteErrors[kPosKind];
}

/* Grow the level keys (and the arrays that follow them) before position number i. */
QovStatus growKeys(CaptainNode* c, LevKey* keys, int32_t i) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    const int32_t cap = LevKeyGrowth(p->keyCapacity, ns->posEstimate);
    if (cap <= i) return QOV_S_NOMEM;
    QovStatus st = QOV_OK;
    if (ns->classVars > 0 && p->keys.posCols == nullptr && p->keys.rowCols == nullptr) {
        /* rows came where none were announced: the key table is made now, or their keys would be lost */
        const bool distribute =
            (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->options.runType == OSTREL_TASK_DISTRIBUTE;
        st = LevKeyAlloc(ns->classVars, ns->base.pool, &p->keys, cap, 0, &ns->options, nullptr, distribute ? -2 : -1);
        if (st != QOV_OK) return st;
        const int32_t cursor = keys->cursor;
        LevKeyIterInit(keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        keys->cursor = cursor;
    } else {
        st = LevKeyRealloc(keys, &p->keys, cap, 0, &ns->options, ns->base.pool);
    }
    /* the received rows' keys of LOAD_VALUES grow with the loaded rows' keys */
    if (st == QOV_OK && p->keys.rowCols != nullptr && p->keys.posCols != nullptr && LevKeyShared(&ns->options) == 0) {
        LevKey rows{};
        LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 1);
        st = LevKeyRealloc(&rows, &p->keys, cap, 1, &ns->options, ns->base.pool);
    }
    if (st == QOV_OK && p->posThread != nullptr) st = growInts(ns->base.pool, &p->posThread, cap);
    if (st == QOV_OK && p->owners != nullptr) st = growInts(ns->base.pool, &p->owners, cap);
    if (st == QOV_OK) p->keyCapacity = cap;
    return st;
}

}  // namespace qovrpos_internal

QovStatus ReceiveNormalPositions(CaptainNode* c, int32_t size, int32_t* count, CubeFileContext* cube, LevKey* keys,
                                 int32_t* kept) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    *count = 0;
    *kept = 0;
    if (c->isActive == 0) return QOV_OK;
    if (p == nullptr || size < 8) return 0x803FC009u;
    const bool byPosition = ns->allStates != 0;
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    const bool ownerSent = posOwnerSent(ns) != 0;
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0;
    /*
    ** Down the chain the keeping Captain turns every S rows, unless the
    ** owner word decides: for kept positions with a group-by field or
    ** mitigation rows, and for a cube stored by positions, whose rows must
    ** be kept where their prices are stored (once, on their owner).
    */
    const bool ownerKeeps = ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                             (ns->groupOffset >= 0 || ns->options.mitCount != 0)) ||
                            storeByPos;
    const bool rotate = !byPosition && cube != nullptr && !ownerKeeps;
    const int32_t blockLength = ns->options.positionGroup > 1 ? ns->options.positionGroup : 1;
    int32_t keeper = rotate ? ns->firstActive : -1;
    PosUtilFiles util{};
    if (startPosUtil(c, cube, &util) && (util.files == nullptr || util.counts == nullptr)) return QOV_S_NOMEM;
    QovStatus st = QOV_OK;
    bool failed = false;
    /*
    ** Rows are priced in batches of up to K positions per task: while the
    ** threads price one batch (in flight), the next is received. When the
    ** threads can take a batch beside the running one, a full batch is
    ** handled (trailer, level key, keeping) and started at once, so that no
    ** thread waits for the others between batches; else a batch's rows are
    ** handled only after the batch before it has finished. With room for a
    ** third batch the rows of the next one are received while two are in
    ** flight, and the older of the two is finished only when that batch is
    ** full: a thread that runs ahead of the others finds the next batch
    ** waiting instead of the Captain, which would otherwise wait for the
    ** slowest thread before it takes the next row. With two, the batch
    ** before is finished right after the one beside it starts. One position
    ** at a time when the scenario cash flows hold one block for the position
    ** being priced, or when the level key is one scratch key shared by every
    ** position.
    */
    const ScenCfSet* scenCf = scenCfSetOf(ns);
    const bool sharedBlocks = scenCf != nullptr && scenCf->count > 0;
    const bool sharedKey = keys != nullptr && LevKeyIterIsTemp(keys) != 0;
    const int32_t K = sharedBlocks || sharedKey ? 1 : positionBatch(&p->compute);
    constexpr int32_t kBatches = 3;
    PosBatch* batches = static_cast<PosBatch*>(ostrelAlloc(ns, kBatches * sizeof(PosBatch)));
    bool twoBatches = false;   /* without room for a second batch, each row is priced before the next comes */
    bool threeBatches = false; /* with room for a third, one is received while two are in flight */
    int32_t rowsEach = 0;
    if (batches != nullptr) {
        for (int32_t want : {K, 1}) {
            bool all = true;
            for (PosBatch* bt = batches; bt != batches + 2; ++bt)
                for (int32_t i = 0; i < want && all; ++i)
                    if (bt->rows[i] == nullptr)
                        all = (bt->rows[i] = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)))) !=
                              nullptr;
            if (all) {
                twoBatches = true;
                rowsEach = want;
                break;
            }
        }
        if (!twoBatches && batches[0].rows[0] != nullptr) rowsEach = 1;
        PosBatch& third = batches[2];
        threeBatches = twoBatches;
        for (int32_t i = 0; i < rowsEach && threeBatches; ++i)
            threeBatches =
                (third.rows[i] = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)))) != nullptr;
    }
    int32_t filling = 0;
    int32_t flight[2] = {0, 0}; /* the batches being priced, oldest first */
    int32_t inFlight = 0;
    bool reported = false; /* a batch failed: one begun beside it fails with it and is not reported again */
    /* the oldest batch in flight finished */
    auto finishOldest = [&]() {
        if (inFlight == 0) return;
        PosBatch& f = batches[flight[0]];
        flight[0] = flight[1];
        --inFlight;
        /* the level keys where they are now (a later row may have grown them) */
        for (int32_t k = 0; k < f.started; ++k) {
            f.keys[k] = *keys;
            f.keys[k].cursor = f.cursors[k];
        }
        if (FinishTask(c) != QOV_OK && !reported) {
            st = reportPricingFailure(c);
            failed = true;
            reported = true;
        }
    };
    auto finishPricing = [&]() {
        while (inFlight > 0) finishOldest();
    };
    /* the filling batch's rows handled in order, then priced as one task */
    auto startPricing = [&]() {
        PosBatch& b = batches[filling];
        b.started = 0;
        for (int32_t i = 0; i < b.n; ++i) {
            PosPending& r = b.pending[i];
            uint8_t* row = r.row;
            const int32_t L = r.length;
            const int32_t position = *count;
            if (st == QOV_OK && !r.fits) st = row == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
            if (st == QOV_OK && r.moved != QOV_OK) st = r.moved;
            failed = failed || st != QOV_OK;
            if (!failed) {
                /* the trailer (row number, section byte, padding) ends the buffer */
                if (L < size) {
                    memmove(row + size - 8, row + L - 8, 8);
                    memset(row + L - 8, 0, static_cast<size_t>(size - L));
                }
                if (position >= p->keyCapacity && growKeys(c, keys, position) != QOV_OK) {
                    qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                    st = QOV_S_NOMEM;
                    failed = true;
                }
            }
            /* the row's level key, before its pricing reads it for the base cell */
            if (!failed && p->compute.ccvars != nullptr) {
                /* a class variable past the row is a damaged cube, journalled by the levels; else memory failed */
                if (const QovStatus got = qovrskccLevelPrice(p->compute.ccvars, row, size, keys); got != QOV_OK) {
                    if (got != QOV_S_BADARG) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                    st = got == QOV_S_BADARG ? got : QOV_S_NOMEM;
                    failed = true;
                }
            }
            /* a LOAD_VALUES run's value rows find their positions by id */
            if (!failed && p->positionIds != nullptr) {
                const PricingProgram* program = pricingProgramOf(ns);
                int32_t number = 0;
                memcpy(&number, row + size - 8, 4);
                if (program != nullptr && program->instIdOffset >= 0 && program->instIdLength > 0 &&
                    program->instIdOffset + program->instIdLength <= size - 8 &&
                    posTableInsertLV(c, p->positionIds, p->positionIdBuckets,
                                     reinterpret_cast<const char*>(row) + program->instIdOffset, program->instIdLength,
                                     position, number) != QOV_OK) {
                    qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                    st = QOV_S_NOMEM;
                    failed = true;
                }
            }
            if (!failed) {
                if (storeByPos && p->owners != nullptr && r.owner >= 0 && r.owner < ns->captains) {
                    p->owners[position] = r.owner;
                    ++p->owned[r.owner];
                }
                if (cube != nullptr && (r.owner == ns->ownRank || r.keeper == ns->ownRank || byPosition)) {
                    keepRow(c, &util, row, size, position, r.thread);
                    /* the kept row's key goes into the cube's second key table */
                    if (p->keys.keep != nullptr) p->keys.keep[position] = 1;
                    ++*kept;
                }
                if (ns->options.runType != OSTREL_TASK_LOAD_VALUES) {
                    ThreadTask& task = b.tasks[b.started];
                    task = ThreadTask{};
                    task.kind = TASK_PRICE_POSITION;
                    task.data = row;
                    task.length = size;
                    task.index = position;
                    /* the row's instrument number (in its trailer), which keys the position's draws on any Captain */
                    if (size >= 8) memcpy(&task.number, row + size - 8, 4);
                    task.executor = p->compute.executor;
                    task.extra = &b.keys[b.started]; /* the position's level key, for its base cell */
                    b.keys[b.started] = *keys;
                    b.cursors[b.started] = keys->cursor;
                    ++b.started;
                }
                LevKeyIterNext(keys);
            }
            ++*count;
        }
        b.n = 0;
        /* the rows handled before a failed one are still priced, as each would have been alone */
        if (b.started == 0) return;
        b.tasks[0].batch = b.started;
        if (inFlight > 0 && !qovrskMayStartBeside(&p->compute, b.started, b.tasks[0].index)) finishPricing();
        /* after a batch that failed no other is priced */
        if (reported) return;
        if (StartTask(c, &b.tasks[0]) == QOV_OK) {
            flight[inFlight++] = filling;
            if (threeBatches) {
                /* the batch in flight on neither side */
                filling = 0;
                while (filling == flight[0] || (inFlight > 1 && filling == flight[1])) ++filling;
            } else if (twoBatches) {
                filling = 1 - filling;
            }
        } else {
            const QovStatus why = reportPricingFailure(c);
            if (st == QOV_OK) st = why;
            failed = true;
            reported = true;
        }
    };
    /* everything received is priced */
    auto drainPricing = [&]() {
        if (batches != nullptr && batches[filling].n > 0) {
            if (inFlight > 1) finishOldest();
            const bool beside = inFlight == 1 && qovrskMayStartBeside(&p->compute, batches[filling].n, *count);
            if (!beside) finishPricing();
            startPricing();
        }
        finishPricing();
    };
    int32_t handled = 0, received = 0;
    for (;;) {
        int32_t L = -2;
        ostrelRecvInt(&L, source);
        if (L <= 0) drainPricing();
        if (forward) passDown(L, next, handled > 0);
        if (L == 0) break;
        if (L < -1) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        ++handled;
        const char ack = 1;
        if (L == -1) {
            traceJnlsToGeneral(c, 1, 0);
            if (!byPosition) ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
            continue;
        }
        if (!twoBatches) drainPricing();
        PosBatch* b = batches != nullptr ? &batches[filling] : nullptr;
        uint8_t* row = b != nullptr && rowsEach > 0 ? b->rows[b->n] : nullptr;
        QovStatus moved = QOV_OK;
        const bool fits = row != nullptr && L >= 8 && L <= size;
        /* a row without room is still received whole (and passed on as zeros), so the nodes stay in step */
        qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t owner = -1, thread = -1;
        if (ownerSent) ostrelRecvInt(&owner, source);
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, source);
        /* the scenario cash flows of a first-section row (its section byte 4 bytes before the end) */
        const bool cashFlows = ns->options.runType == OSTREL_TASK_PRICE && (!fits || row[L - 4] == 0);
        if (cashFlows) {
            /* the objects hold one block each for the position being priced: the last one's pricing ends first */
            if (sharedBlocks) finishPricing();
            const QovStatus cf = CpnReceiveScenCfPos(c, source, owner, keeper);
            if (st == QOV_OK) st = cf;
        }
        if (forward) {
            QovStatus fwd = QOV_OK;
            qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, ns->ownRank, next, t->commWorld, ns->ownRank, &fwd);
            if (ownerSent) ostrelSendInt(owner, next);
            if (ns->groupByThread != 0) ostrelSendInt(thread, next);
            if (cashFlows) CpnForwardScenCfPos(c, next);
        }
        if (!byPosition) ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
        if (b != nullptr) {
            b->pending[b->n++] = PosPending{row, L, owner, thread, keeper, moved, fits};
            if (b->n >= (rowsEach > 0 ? rowsEach : 1)) {
                /* two in flight (a third batch received meanwhile): the older one is finished first */
                if (inFlight > 1) finishOldest();
                /* beside the running batch: handled and started first; with two batches the one before it is
                   finished after, with three it is left to run while the next is received */
                const bool beside = inFlight == 1 && qovrskMayStartBeside(&p->compute, b->n, *count);
                if (!beside) finishPricing();
                startPricing();
                if (beside && !threeBatches) finishOldest();
            }
        } else {
            /* no room even for one row: it is counted, and the pass fails */
            if (st == QOV_OK) st = QOV_S_NOMEM;
            failed = true;
            ++*count;
        }
        const int32_t position = received++;
        if (rotate && (position + 1) % blockLength == 0) {
            keeper = NextActiveCapn(c->activeMap, ns->captains, keeper);
            if (keeper >= ns->captains) keeper = ns->firstActive;
        }
    }
    drainPricing();
    /* with base cells a task gives the base cell's status: a thread that failed is known by its flags */
    if (st == QOV_OK && !failed && CaptainThreadFailure(c) != 0) st = reportPricingFailure(c);
    if (batches != nullptr) {
        for (PosBatch* bt = batches; bt != batches + kBatches; ++bt)
            for (uint8_t* r : bt->rows)
                if (r != nullptr) ns->base.pool->free(ns->base.pool, r);
        ns->base.pool->free(ns->base.pool, batches);
    }
    if (st != QOV_OK) {
        for (int32_t i = 0; i < util.threads; ++i)
            if (util.files[i] != nullptr) util.files[i]->close(util.files[i]);
        return st;
    }
    if (cube == nullptr) return QOV_OK;
    if (util.threads > 0 && flushPosUtil(ns, &util, cube) != QOV_OK) ++ns->workWriteErrors[kPosKind];
    qovrcbfSetPosDetails(cube, size, size - p->rowOffset, *kept, 0, nullptr, util.threads > 0 ? util.counts : nullptr);
    /* the slice always carries its SCEN_CF block, which readers take after POSITIONS: the run's
       scenario cash-flow objects with the blocks of the keys this Captain kept */
    if (SetScenCfCubeDetails(ns, scenCfSetOf(ns), cube) != QOV_OK) ++ns->workWriteErrors[kPosKind];
    const QovStatus wr = qovrcbfWriteCubeFile(cube, CBF_SLICE_POSITIONS);
    if (wr != QOV_OK && wr != TWVS4_DBLK_NOT_AVAIL) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, wr);
        ++ns->workWriteErrors[kPosKind];
    }
    return QOV_OK;
}
