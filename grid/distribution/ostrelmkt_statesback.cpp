/*
** Step 32 of the market states: the states computed on the Captains, then
** sent back to the client and written to the market-state slice. The node's
** step table and the Captain main call the step halves.
*/
#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsamont.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

#include "grid/distribution/ostrelmkt_internal.h"

using namespace ostrelmkt_internal;

/* ======================================================= Step 32 */

QovStatus ComputeMarketStates(CaptainNode* c) {
    // Picks the way the states are made from the state method: 7 goes to the Monte Carlo path, 6,
    // 8, 9 and 10 become a task for the pricing threads, and other methods run no task but still
    // pass through the transformation steps. An inactive Captain has nothing to compute and
    // reports success.
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (c->isActive == 0) return QOV_OK;
    const int32_t m = stateMethod(ns);
    if (m == 7) return CpnComputeMCStates(c);
    // A mark set by an earlier step is kept, so the time reported below may start there; only a
    // mark of 0 is started now.
    if (ns->timerMark == 0 && !generic(ns)) ns->timerMark = t->clockMs();
    int32_t kind = -1;
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) {
        // The compute object is pointed at the Captain's variables before the transformation
        // methods and the task get to use it. The list is shared, not copied.
        q->marketVarInfo = c->stateVars;
        q->marketVarCount = c->stateVarCount;
        q->statesAreChanges = c->changeMode;
    }
    if (m == 6) kind = TASK_MARKET_STATES;
    else if (m == 10) kind = TASK_DELTA_NORMAL;
    else if (m == 8 || m == 9) kind = TASK_SUPPLIED_STATES;
    /* the pricing program's transformation methods: around the states, and on every state of method 6 */
    const PricingProgram* p = ns->program;
    // A negative rftCount stands for its magnitude, so -2 means two methods; 0 turns off the
    // transformation steps in this function.
    const int32_t rft = p != nullptr && p->rftMethods != nullptr ? (p->rftCount < 0 ? -p->rftCount : p->rftCount) : 0;
    if (rft > 0 && RFTransInit(q, rft, p->rftMethods) != QOV_OK) {
        nodeError(ns, L"The risk factor transformation methods could not be initialized.");
        return QOV_S_BADARG;
    }
    /* a PRICE run that transforms its base case has no other state */
    const OSTREL_OPTIONS& o = ns->options;
    if (rft > 0 && o.runType == OSTREL_TASK_PRICE && (o.runFlags & 0x800u) != 0 && o.userStates == 0) {
        RunBaseCaseRFTs(c);
        // The first thread has its own base row, which takes over c->stateRow after the
        // transformations. The copy is skipped when both are the same buffer, since memcpy must
        // not overlap; a marketRowWidth of 6 copies 48 bytes.
        double* first = q != nullptr && q->threadCount > 0 ? q->threads[0]->baseState : nullptr;
        if (first != nullptr && c->stateRow != nullptr && first != c->stateRow && o.marketRowWidth > 0)
            memcpy(first, c->stateRow, static_cast<size_t>(o.marketRowWidth) * 8);
        // Drops the task chosen above, even for method 6.
        kind = -1;
    }
    /* other methods have no state task */
    if (kind >= 0) {
        ThreadTask task{};
        task.kind = static_cast<uint32_t>(kind);
        // Only the task of method 6 carries the methods along; the other kinds leave the list
        // empty.
        if (kind == TASK_MARKET_STATES && rft > 0) {
            task.transformCount = rft;
            task.transforms = p->rftMethods;
        }
        if (PerformTask(q, &task) != QOV_OK) {
            nodeError(ns, L"The market states generation failed.");
            return QOV_S_BADARG;
        }
    }
    // The draws are unset before their block is freed, so that the value set isn't left pointing
    // at released memory.
    ValueSet(c, VALUESET_DRAWS, 0, nullptr);
    release(ns, c->draws);
    c->draws = nullptr;
    if (!generic(ns) && ns->errJnl != nullptr) {
        const int64_t now = t->clockMs();
        // The clock counts milliseconds: a difference of 2500 is reported as 2.500 seconds.
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Generation of %d market states at %d horizons: %.3f seconds.", 0,
                         c->dealtStates, ns->horizons, static_cast<double>(now - ns->timerMark) / 1000.0);
        ns->timerMark = now;
    }
    if (rft == 0) return QOV_OK;
    /* the project's MAIN block waits for the transformed states */
    QovStatus st = RFTransTerm(q, rft, p->rftMethods);
    if (st == QOV_OK) st = ProjectGlobalMain(q);
    if (st == QOV_OK) return QOV_OK;
    if (const int32_t code = GetProjectAbortRC(q); code != 0 && ns->taskJnl != nullptr)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(269), code);
    (void)ProjectGlobalTerm(q);
    return 0x84BFF90Du;
}

// The General computes nothing here and brings QOV_OK to the sync, so the outcome rests on the
// Captains. It takes their journals before the sync, the order in which CpnStep32 sends them.
QovStatus GenStep32(GeneralNode* g) {
    NodeState* ns = g->node;
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

// A failed set-up skips the computation but not the journals or the sync, since the General waits
// for both.
QovStatus CpnStep32(CaptainNode* c, QovStatus setUp) {
    const QovStatus st = setUp != QOV_OK ? setUp : ComputeMarketStates(c);
    traceJnlsToGeneral(c, 1, 0);
    return capSyncPoint(st) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* ======================================================= States back */

int32_t mktRecordBytes(const NameInfo* vars, int32_t count) {
    // Adds, for each variable, its width and 8 bytes for each of its attr[4] values. Width 8 with
    // 3 values gives 32, and a next one of width 8 with none brings the record to 40. A null list
    // gives 0; the 64-bit sum is capped at INT32_MAX. Both ends of the transfer work with this
    // length.
    int64_t bytes = 0;
    for (int32_t i = 0; i < count && vars != nullptr; ++i) {
        const int32_t width = vars[i].attr[0], values = vars[i].attr[4];
        // The first variable wider than 8 bytes ends the record: neither it nor those after it are
        // counted.
        if (width > 8) break;
        bytes += (width > 0 ? width : 0) + 8LL * (values > 0 ? values : 0);
    }
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

namespace {

/* bytes of a record of have doubles at rec, zero-padded through pad when the length asks for more. */
void sendRecord(const double* rec, int32_t have, int32_t bytes, double* pad, int32_t dest) {
    // With have = 5, a length of 64 asks for 8 doubles: five are copied and three are zeros. A
    // length of 24 sends the first three straight from rec. A null rec gives a record of zeros.
    // The pad must hold bytes / 8 doubles.
    GridFunctionSlots* t = ostrelTable();
    // Whole doubles only, the same division GenGetStatesFromCap uses for its receive count.
    const int32_t want = bytes / 8;
    if (want <= have && rec != nullptr) {
        ostrel_MPI_Send(rec, want, t->typeDouble, dest, 0, t->commWorld);
        return;
    }
    memset(pad, 0, static_cast<size_t>(want) * 8);
    // This point is reached with a non-null rec only when have is below want, so the copy stays
    // inside the pad.
    if (rec != nullptr) memcpy(pad, rec, static_cast<size_t>(have) * 8);
    ostrel_MPI_Send(pad, want, t->typeDouble, dest, 0, t->commWorld);
}

// Waits for the General's one-byte answer: 1 when it has a buffer for the records, 0 when none may
// be sent.
uint8_t takeByte(int32_t source) {
    GridFunctionSlots* t = ostrelTable();
    uint8_t b = 0;
    ostrel_MPI_Recv(&b, 1, t->typeByte, source, 0, t->commWorld, nullptr);
    return b;
}

/* The market-state slice of this Captain's cube file in the work path. */
QovStatus writeStateSlice(CaptainNode* c) {
    // Each step below runs only while st is good, but the clean-up at the end runs in either case,
    // so the file and the pointer array are dealt with after a failure too.
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovIoeFile* f = openfileOutput(ns->ioe, o.filesPrefix, o.filesPrefixLength, ns->errJnl, 4, false, ns->ownRank);
    if (f == nullptr) return QOV_S_BADARG;
    QovrskPrivate* q = computeOf(c);
    QovStatus st = InitCubeFile(q, 0, 1);
    CubeFileContext* ctx = cubeFileOf(q, 0);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    // One pointer to each thread's state block, with room for at least one so the size is never 0.
    // The blocks belong to the threads, so only this array is freed.
    const double** blocks =
        static_cast<const double**>(ostrelAlloc(ns, static_cast<uint64_t>(T > 0 ? T : 1) * sizeof(double*)));
    if (st == QOV_OK && blocks == nullptr) st = QOV_S_NOMEM;
    for (int32_t i = 0; st == QOV_OK && i < T; ++i) blocks[i] = q->threads[i]->stateBlock;
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(ctx, CBF_SLICE_MKTSTATES, f);
    if (st == QOV_OK) st = InitCubeFileCtxNumSamples(q, ctx, ns->horizons, 0);
    if (st == QOV_OK) st = qovrcbfSetMktStatesDetails(ctx, o.marketRowWidth, c->stateRow, blocks);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(ctx, CBF_SLICE_MKTSTATES);
    // The slice lets go of the file before the table takes it over or it is closed below.
    if (ctx != nullptr) qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_MKTSTATES, nullptr, 1);
    if (blocks != nullptr) ns->base.pool->free(ns->base.pool, blocks);
    /* the file stays in the node's work-file table: step 13 names it, a failed pass removes it */
    QovIoeFile** files = workFileTable(ns);
    // The file ends up in one place: slot 4 of the table if that is free, otherwise it is closed
    // here.
    if (files != nullptr && files[4] == nullptr) files[4] = f;
    else f->close(f);
    if (st != QOV_OK && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, st);
    return st;
}

/*
** Method 7: the simulated records of every pricing thread, walked with a
** running (state, horizon) pair; the driver ends afterwards.
*/
QovStatus sendMonteStates(CaptainNode* c, bool send, int32_t B, double* pad) {
    // Also called with send false, when it only looks up the records and ends the driver.
    NodeState* ns = c->node;
    const int32_t G = ns->generalRank;
    QovStatus st = QOV_OK;
    QovrskPrivate* q = computeOf(c);
    const int32_t threads = q != nullptr ? q->threadCount : 0;
    if (c->monte == nullptr || qovrsamontGetMonteInst(c->monte) == nullptr) {
        nodeError(ns, L"The Monte Carlo simulation has no records.");
        st = QOV_S_BADARG;
    }
    int64_t records = 0;
    // The total is needed before the first record, because the General reads the count first.
    // Records of 0 bytes count as none.
    for (int32_t j = 0; st == QOV_OK && B > 0 && j < threads; ++j) records += qovrsamontThreadRecords(c->monte, j);
    if (send) {
        // The two numbers go out even after an error, with a count of 0, since the General
        // receives them from each Captain on its list.
        ostrelSendInt(B, G);
        ostrelSendInt(static_cast<int32_t>(records), G);
        // The byte is received before st is looked at, so the answer is consumed in either case
        // and can't be mistaken for a later message.
        if (takeByte(G) == 0 && st == QOV_OK) st = QOV_S_NOMEM;
    }
    // The pair runs on from one thread to the next without a reset. With 3 horizons, the first
    // five records are (0,0), (0,1), (0,2), (1,0) and (1,1).
    int32_t s = 0, h = 0;
    for (int32_t j = 0; st == QOV_OK && j < threads; ++j)
        for (int32_t r = 0; r < qovrsamontThreadRecords(c->monte, j); ++r) {
            const double* rec = GetMarketState(q, 0, s, h);
            if (rec == nullptr)
                nodeError(ns, L"The market state buffer for replication %d and horizon %d is not found.", s, h);
            // A record that isn't found is sent as zeros, which keeps the number sent equal to the
            // number announced.
            if (send && B > 0) sendRecord(rec, rec != nullptr ? stateWidth(q) : 0, B, pad, G);
            if (++h == ns->horizons) {
                h = 0;
                ++s;
            }
        }
    CapShutdownMonteStateGeneration(c);
    return st;
}

}  // namespace

// Sends the Captain's states in the order GenGetStatesFromCap receives them: the opening word,
// from the base Captain its base row, then record length, record count and, once the answer allows
// it, the records. After that the slice is written when a path is set.
QovStatus ProcessAndSendStatesData(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType == OSTREL_TASK_STRESS || c->isActive == 0) return QOV_OK;
    const bool base = ns->ownRank == ns->baseCaptain;
    // Must pick the same Captains as the list in GenGetStatesFromCap: the base Captain alone, or
    // the active ones. A difference would leave one side waiting for the other.
    const bool send = (o.runFlags & OSTREL_RUN_SIMSTATE_OUT) != 0 &&
                      (base || (!ns->allStates && (o.runFlags & OSTREL_RUN_STATES_TABLE) == 0));
    const bool path = o.filesPrefixLength > 0;
    // A run with a path, or without user states, goes on even when nothing is sent: the slice may
    // have to be written and the driver of method 7 ended.
    if (!send && (o.userStates != 0 && !path)) return QOV_OK;
    const int32_t G = ns->generalRank, m = stateMethod(ns);
    const int32_t B = mktRecordBytes(c->stateVars, c->stateVarCount);
    QovrskPrivate* q = computeOf(c);
    const int32_t width = stateWidth(q);
    QovStatus st = QOV_OK;
    double* pad = nullptr;
    (void)t;
    if (send) {
        // The pad holds one record as sent: B = 40 gives 5 doubles. At least one double is
        // allocated, so the size is never 0.
        pad = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(B / 8 > 0 ? B / 8 : 1) * 8));
        ostrelSendInt(OSTREL_W_STATES, G);
        if (base) {
            ostrelSendInt(B, G);
            // The base row is sent only on a 1; the General doesn't wait for it after a 0.
            if (takeByte(G) == 1) sendRecord(c->stateRow, o.marketRowWidth, B, pad, G);
        }
    }
    if (o.userStates == 0 && m == 7) {
        // Called whether or not this Captain sends, because the simulation driver has to be ended
        // here too.
        st = sendMonteStates(c, send, B, pad);
    } else if (send) {
        /* records of no bytes would read as the end of the stream: none are sent */
        const bool held = o.userStates == 0 && (m == 6 || m == 8 || m == 9 || m == 10) && B > 0;
        // 100 states at 3 horizons make 300 records. When the states come from the user or the
        // method has none of its own, the count is 0, but the exchange of numbers and answer still
        // takes place.
        const int32_t records = held ? c->dealtStates * ns->horizons : 0;
        ostrelSendInt(B, G);
        ostrelSendInt(records, G);
        if (takeByte(G) == 0) st = QOV_S_NOMEM;
        // State by state with the horizons innermost, the same order as the Monte Carlo records.
        for (int32_t s = 0; st == QOV_OK && held && s < c->dealtStates; ++s)
            for (int32_t h = 0; h < ns->horizons; ++h) sendRecord(GetMarketState(q, 0, s, h), width, B, pad, G);
    }
    release(ns, pad);
    /* a slice that cannot be written fails the run at its last sync, where the journals go to the client */
    if (st == QOV_OK && path && (o.modeFlags & OSTREL_MODE_NO_MKTSTATES) == 0 && m != 10 && c->cubeWrite == QOV_OK)
        c->cubeWrite = writeStateSlice(c);
    return st;
}

// Passes the states on to the client as one stream: the opening word, the base row, then the
// records, each led by its length, and a closing 0. Captains are served one at a time in list
// order, and the answer byte holds each one back until its turn, so the client gets one Captain's
// records together.
QovStatus GenGetStatesFromCap(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if ((o.runFlags & OSTREL_RUN_SIMSTATE_OUT) == 0) return QOV_OK;
    int32_t one = ns->baseCaptain;
    const int32_t* list = &one;
    int32_t listed = 1;
    if (!ns->allStates && (o.runFlags & OSTREL_RUN_STATES_TABLE) == 0) {
        list = g->activeList;
        listed = ns->activeCount;
    }
    ostrelWriteInt(ns, OSTREL_W_STATES);
    for (int32_t k = 0; k < listed; ++k) {
        int32_t w = 0;
        // The opening word is taken from the whole list before any data, so a Captain that reports
        // something else is noticed before records are read.
        ostrelRecvInt(&w, list[k]);
        if (w != OSTREL_W_STATES) {
            nodeError(ns,
                      L"The root node was gathering generated states from worker nodes, but received an unexpected "
                      L"message from worker %d, instead.",
                      list[k]);
            return QOV_S_BADARG;
        }
    }
    bool failed = false;
    int32_t room = 0;
    ostrelRecvInt(&room, ns->baseCaptain);
    // A base row of 0 bytes still gets a one-byte buffer, so null means that no buffer could be
    // had.
    char* buf = room >= 0 ? static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(room > 0 ? room : 1))) : nullptr;
    uint8_t yes = buf != nullptr ? 1 : 0;
    ostrel_MPI_Send(&yes, 1, t->typeByte, ns->baseCaptain, 0, t->commWorld);
    if (buf != nullptr) {
        ostrel_MPI_Recv(buf, room / 8, t->typeDouble, ns->baseCaptain, 0, t->commWorld, nullptr);
        ostrelWriteInt(ns, room);
        QOVWriteToClient(ns->client, buf, room);
    } else {
        // From here each Captain is answered 0, while the loop below still takes its two numbers.
        failed = true;
        room = 0;
        ostrelWriteInt(ns, 0);
    }
    for (int32_t k = 0; k < listed; ++k) {
        int32_t bytes = 0, records = 0;
        ostrelRecvInt(&bytes, list[k]);
        ostrelRecvInt(&records, list[k]);
        uint8_t answer = 0;
        // The buffer grows only for a longer record: with room 40, a length of 64 replaces it and
        // 40 or less reuses it. The old contents have already gone to the client, so the block is
        // freed before the new one is asked for.
        if (!failed && bytes >= 0 && records >= 0 && bytes > room) {
            release(ns, buf);
            buf = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes)));
            room = buf != nullptr ? bytes : 0;
            if (buf == nullptr) failed = true;
        }
        if (!failed && bytes >= 0 && records >= 0) answer = 1;
        ostrel_MPI_Send(&answer, 1, t->typeByte, list[k], 0, t->commWorld);
        if (answer == 0) {
            if (bytes < 0 || records < 0) failed = true;
            // A refused Captain sends no records. The loop goes on after a failure because the
            // remaining Captains still wait for an answer.
            continue;
        }
        for (int32_t r = 0; r < records; ++r) {
            ostrel_MPI_Recv(buf, bytes / 8, t->typeDouble, list[k], 0, t->commWorld, nullptr);
            ostrelWriteInt(ns, bytes);
            QOVWriteToClient(ns->client, buf, bytes);
        }
    }
    ostrelWriteInt(ns, 0);
    release(ns, buf);
    if (failed) {
        nodeError(ns, L"There is not enough memory on the root node to receive simulated market states.");
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}
