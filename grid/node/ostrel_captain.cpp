/*
** A Captain's node main: its set-up, the handshake, the common start, the
** agreements of a grid run, the PRICE chain or the run's chain, and its
** end. gridmain runs it, guarded in one-process mode.
*/
#include "grid/node/ostrel_internal.h"

#include "grid/cube/qovrhadoop.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrhierprog.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"
#include "grid/datasets/datasets.h"
#include "grid/node/rskvarindex.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/stats/qovrsknum.h"

using namespace ostrelnode;

/* ------------------------------------------------------------- A Captain */

namespace {

/*
** The grid job's time limit on a Captain: from its start, methods still
** running when "OSENV.QOVMPI_MAXRUNTIME" seconds have passed are asked to
** end. The General agrees the setting and reports a bad one; here an unset,
** bad or non-positive one is no limit.
*/
void captainTimeLimit(NodeState* ns) {
    QOVChar text[33];
    int64_t chars = 0;
    int32_t seconds = 0;
    if (settingText(L"OSENV.QOVMPI_MAXRUNTIME", text, &chars) != QOV_OK) return;
    // Both fields are written only after every check has passed, so an unset, unreadable or
    // non-positive setting leaves them at the zeros the node was allocated with.
    if (qovzs2i(text, chars, 1, &seconds, nullptr) != QOV_OK || seconds <= 0) return;
    ns->timeLimitSeconds = seconds;
    // The seconds are widened to 64 bits before the multiplication: 3,000,000 seconds make
    // 3,000,000,000 ms, which no longer fits in an int32_t.
    ns->stopAtMs = ostrelTable()->clockMs() + static_cast<int64_t>(seconds) * 1000;
}

// The common way out of a failed Captain; it always returns 1, which captainRun hands on as its
// result. TWVS1_CONTROLLED_STOP marks a failure already settled through a sync, so it neither sets
// the bridge's abort nor aborts the job; any other status does both. It may be called before
// run->c is set, hence the null tests.
int32_t captainFails(CaptainRun* run, QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    qovtwvTraceBack_helper("ostrel", __LINE__, run->c != nullptr ? run->c->node->errJnl : nullptr, -1);
    if (run->c != nullptr && st != TWVS1_CONTROLLED_STOP) QovTwvBridgeSetAbort(run->bridge);
    /* the cube files a failed run made are never a cube: none is left behind, empty or cut */
    if (run->c != nullptr) closeWorkFiles(run->c->node, true);
    // CleanupCaptain destroys the pool that holds the node and sets run->c to null, so everything
    // that reads the node has to come before it. It also closes the work files itself, but with
    // false, so the call with true above must run first.
    CleanupCaptain(&run->c);
    ostrelTraceClose();
    // The abort comes last, after the clean-up and the closing of the trace, because it may not
    // return.
    if (st != TWVS1_CONTROLLED_STOP) ostrel_MPI_Abort(t->commWorld, -1);
    return 1;
}

/*
** The PARAMETERS slice of a PRICE run, on the base Captain when the run
** writes its cube: the "params" work file with the state-generation
** method of the first analysis; for method 10 the block holds the
** delta-normal parameters step 37 gave the Captain (absent arrays are
** written with count 0 and refused when the cube is loaded).
*/
QovStatus parametersSlice(CaptainNode* c) {
    NodeState* ns = c->node;
    // Having nothing to write is no error: a Captain other than the base one, or a run without a
    // file record or pricer, returns QOV_OK.
    if (ns->ownRank != ns->baseCaptain || ns->fileRecord == nullptr || c->pricer == nullptr) return QOV_OK;
    const int32_t method = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 1;
    // With no cubes the method falls back to 1, so a method of 10 implies that ns->cubes is set
    // and may be dereferenced here.
    const DnParameters* dn = method == 10 && ns->cubes[0].dn.held != 0 ? &ns->cubes[0].dn : nullptr;
    const int32_t n = method == 10 ? ns->cubes[0].riskFactors : 0;
    QovIoeFile** files = workFileTable(ns);
    const OSTREL_OPTIONS& o = ns->options;
    // The stored length is clamped to the size of the array, so a longer value cannot make the
    // open read past filesPrefix.
    const int32_t prefixLen = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    // Slot 8 is opened only when it is still empty; a file already in the table is reused.
    if (files[8] == nullptr) files[8] = openfileOutput(ns->ioe, o.filesPrefix, prefixLen, j, 8, false, ns->ownRank);
    if (files[8] == nullptr) return 0x803FC009u;
    // From here each step runs only while st is QOV_OK, so the first failure is the one journaled
    // and returned.
    QovStatus st = InitCubeFile(computeOf(c), 0, 1);
    CubeFileContext* cube = cubeFileOf(computeOf(c), 0);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cube, CBF_SLICE_PARAMETERS, files[8]);
    if (st == QOV_OK)
        st = dn != nullptr ? qovrcbfSetParametersDetails(cube, method, dn->factors, dn->matrix, dn->steps,
                                                         dn->multipliers, dn->timeScale)
                           : qovrcbfSetParametersDetails(cube, method, n, nullptr, nullptr, nullptr, 1.0);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(cube, CBF_SLICE_PARAMETERS);
    if (st != QOV_OK) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
    return st;
}

/* The PRICE chain on a Captain. */
QovStatus captainPrice(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK;
    // The steps run in the listed order and the chain returns at the first failure; the set-up
    // calls between the lists rely on the steps before them.
    const uint32_t head[] = {7, 8, 1, 19};
    for (uint32_t s : head)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    if ((st = CaptainComputeAlloc(c)) != QOV_OK || (st = UpdateInstance(c)) != QOV_OK) return st;
    CaptainDebugThreadSetup(c);
    CaptainDebugScenTransSetup(c);
    SetupQovRskInst(c);
    if ((st = CaptainTask(c, 2)) != QOV_OK) return st;
    if (o.userStates == 0 && (st = CaptainTask(c, 23)) != QOV_OK) return st;
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) == 0 && (st = CaptainTask(c, 10)) != QOV_OK) return st;
    if ((st = CaptainTask(c, 20)) != QOV_OK) return st;
    uint32_t gen[2];
    int32_t n = 0;
    // priceStates fills gen with the state-generation steps, at most two, and n with their number.
    // Its result decides further down whether step 32 runs.
    const bool onGrid = priceStates(ns, gen, &n);
    for (int32_t i = 0; i < n; ++i) {
        if ((st = CaptainTask(c, gen[i])) != QOV_OK) return st;
        /* the Captain-only phases of the history path */
        if (gen[i] == 3 && (st = CovCaptainPhases(c)) != QOV_OK) return st;
    }
    // A states-only run ends in this block and never reaches the pricing steps. A failure to send
    // the states wins over a cube-write failure held in c->cubeWrite.
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        if (onGrid) {
            c->stateSetUp = StatesOnlyTransformSetUp(c);
            if ((st = CaptainTask(c, 32)) != QOV_OK) return st;
        }
        st = ProcessAndSendStatesData(c);
        return st != QOV_OK ? st : c->cubeWrite;
    }
    const uint32_t middle[] = {36, 41, 28, 5};
    for (uint32_t s : middle)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    if (onGrid && (st = CaptainTask(c, 32)) != QOV_OK) return st;
    if ((st = ProcessAndSendStatesData(c)) != QOV_OK) return st;
    const uint32_t tail[] = {11, 30, 33, 27, 12, 9, 37};
    for (uint32_t s : tail)
        if ((st = CaptainTask(c, s)) != QOV_OK) return st;
    // The slice is written in the if's initialiser, so it is attempted even when an earlier cube
    // write failed. Its status is stored only while cubeWrite is still QOV_OK, so the earliest
    // error survives: an open failure 0x803FC009 is recorded after a clean run, but does not
    // replace an older error.
    if (const QovStatus params = parametersSlice(c); c->cubeWrite == QOV_OK) c->cubeWrite = params;
    if ((st = CaptainTask(c, 13)) != QOV_OK) return st;
    // A cube-write failure is not returned where it happens but carried through step 13 to this
    // sync point. The verdict, not the local status, decides, and a bad one becomes a controlled
    // stop so that captainFails does not abort the job.
    const QovStatus verdict = capSyncPoint(c->cubeWrite);
    traceJnlsToGeneral(c, 1, verdict != QOV_OK ? 1 : 0);
    if (verdict != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (ns->queryStage != 0 && (st = CaptainTask(c, 34)) != QOV_OK) return st;
    return CaptainTask(c, 14);
}

}  // namespace

namespace ostrelnode {

// Runs one Captain from set-up to clean-up and returns 0 at the normal end, else captainFails' 1.
// The node, its state and the row table all live in one pool, which CleanupCaptain destroys as its
// last release.
int32_t captainRun(CaptainRun* run) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    const bool solo = ostrelSoloMode();
    // In one-process mode no bridge is started here, and run->bridge keeps what the caller put
    // there.
    if (!solo) run->bridge = QovTwvBridgeMain(run->hostArg, run->rank);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"CaptainPool", nullptr);
    if (pool == nullptr) return captainFails(run, QOV_S_NOMEM);
    CaptainNode* c = static_cast<CaptainNode*>(
        qovmAllocTracker("ostrel", __LINE__, pool, sizeof(CaptainNode), static_cast<int32_t>(QOV_ALLOC_ZERO)));
    NodeState* ns = c == nullptr ? nullptr
                                 : static_cast<NodeState*>(qovmAllocTracker("ostrel", __LINE__, pool, sizeof(NodeState),
                                                                            static_cast<int32_t>(QOV_ALLOC_ZERO)));
    // The General's rank doubles as the number of Captains, who hold the ranks below it: with 4
    // ranks the General is rank 3 and three rows are allocated.
    OstrelRowAssignment* rows =
        ns == nullptr
            ? nullptr
            : static_cast<OstrelRowAssignment*>(qovmAllocTracker(
                  "ostrel", __LINE__, pool, static_cast<uint64_t>(t->generalRank) * sizeof(OstrelRowAssignment),
                  static_cast<int32_t>(QOV_ALLOC_ZERO)));
    // One test covers all three allocations, since a null c makes ns null and a null ns makes rows
    // null. run->c is not set yet, so captainFails could not free the pool and it is destroyed
    // here.
    if (rows == nullptr) {
        pool->destroy(pool);
        return captainFails(run, QOV_S_NOMEM);
    }
    c->node = ns;
    // This and groupOffset below are set by hand because the zero from the allocation is not their
    // starting value.
    ns->rollupSpread = HIER_SPREAD_DEFAULT;
    c->rows = rows;
    ns->groupOffset = -1;
    ns->base.pool = pool;
    ns->captains = t->generalRank;
    ns->workers = createWorkerComm();
    ns->client = static_cast<QovGridChannel*>(run->hostArg);
    ns->ownRank = run->rank;
    ns->generalRank = t->generalRank;
    ns->oneProcess = solo ? 1 : 0;
    ns->horizons = 1;
    ns->bridge = reinterpret_cast<ExtensionRec*>(run->bridge);
    captainTimeLimit(ns);
    if (!solo) armWorkFileGuard();
    // From here on captainFails can release everything through run->c; before this line the pool
    // had to be freed by hand.
    run->c = c;
    QOVJournalParams jp{};
    jp.pool = pool;
    h->qovJnlCreate(h, &jp, L"CaptainErrJnl", &ns->errJnl);
    ostrelTraceOpen(ns->ownRank);
    if (!solo) {
        determineJobId(ns);
        takeEncoding(nullptr, ns);
    }
    /* the handshake */
    int32_t first = 0, version = 0;
    ostrelBcastInt(&first, ns->generalRank);
    bool ok = first == OSTREL_W_HELLO;
    if (ok) {
        ostrelBcastInt(&version, ns->generalRank);
        ok = version == OSTREL_PROTOCOL_VERSION;
    }
    // The reply is sent before the check is acted on, so the General gets this Captain's version
    // on a mismatch too.
    ostrelSendInt(OSTREL_PROTOCOL_VERSION, ns->generalRank);
    if (!ok) return captainFails(run, QOV_S_BADARG);
    QovStatus st = QOV_OK;
    if (!solo && (st = CpnSyncHostNames(c)) != QOV_OK) return captainFails(run, st);
    if ((st = CaptainTask(c, 0)) != QOV_OK) return captainFails(run, st);
    if (timing(ns)) ns->timerMark = t->clockMs();
    if ((st = CpnLoadHdfsCubeFiles(c)) != QOV_OK) return captainFails(run, st);
    if ((st = CaptainTask(c, 31)) != QOV_OK) return captainFails(run, st);
    if (!solo) {
        const QovStatus own = readMsgLimit(ns, &ns->msgsBeforeSync);
        // The votes are cast in this fixed order, the zeros being rounds where this Captain has
        // nothing to report. The loop stops at the first round that returns non-zero: if the first
        // fails, the other three are not held.
        const int32_t votes[4] = {static_cast<int32_t>(ns->jobIdStatus), 0, 0, static_cast<int32_t>(own)};
        int32_t failed = 0;
        for (int32_t v : votes) {
            if (failed != 0) break;
            failed = ostrelCapAndGenSync(ns->ownRank, v);
        }
        if (failed != 0) {
            // The journal has to be sent before captainFails, whose clean-up destroys it.
            journalToGeneral(c, JNL_NODE);
            return captainFails(run, TWVS1_CONTROLLED_STOP);
        }
    }
    // The clean run calls cpnClean directly, so it sets the step and its trace itself, and it
    // reaches the barrier only on success. A run type without a chain counts as success.
    switch (ns->options.runType) {
        case OSTREL_TASK_PRICE: st = captainPrice(c); break;
        case OSTREL_TASK_CLEAN:
            ns->step = 16;
            ostrelTraceStep(16);
            st = cpnClean(c);
            if (st == QOV_OK) st = CaptainTask(c, 9);
            if (st == QOV_OK) t->barrier(t->commWorld);
            break;
        default:
            st = chainOf(ns->options.runType) != nullptr ? runChain(nullptr, c, chainOf(ns->options.runType)) : QOV_OK;
            break;
    }
    if (st != QOV_OK) return captainFails(run, st);
    /* the normal end: the level-key work's memory peak first */
    if (const QovrskPrivate* q = computeOf(c); q != nullptr)
        qovrskccPeakMemoryCheck(q->ccvars, &ns->options, &c->ccPeakBytes, &c->ccPeakTag, &c->ccLastBytes, ns->step);
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0) {
        // cubeBytes is entered twice because one copy is reduced to the maximum and the other to
        // the sum: Captains with 10, 20 and 30 bytes give 30 and 60.
        uint64_t figures[3] = {ns->peakBytes + c->ccPeakBytes, ns->cubeBytes, ns->cubeBytes};
        // An out-of-range base Captain falls back to rank 0, so the reductions have a valid root.
        const int32_t base = ns->baseCaptain >= 0 && ns->baseCaptain < ns->captains ? ns->baseCaptain : 0;
        // The reductions are collective over the Captains, so they stand outside the taskJnl test:
        // a Captain without a task journal must still take part, or the others would wait for it.
        ostrel_MPI_Reduce_InPlace(&figures[0], 1, t->typeUint64, t->opMax, base, ns->workers);
        ostrel_MPI_Reduce_InPlace(&figures[1], 1, t->typeUint64, t->opMax, base, ns->workers);
        ostrel_MPI_Reduce_InPlace(&figures[2], 1, t->typeUint64, t->opSum, base, ns->workers);
        if (ns->taskJnl != nullptr) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                             L"MEM-Captain: Peak Combined Memory For Captain[%d]: Main: %llu bytes  Ccv: %llu bytes "
                             L"Priv: %llu bytes",
                             0, ns->ownRank, static_cast<unsigned long long>(ns->peakBytes),
                             static_cast<unsigned long long>(c->ccPeakBytes), 0ull);
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                             L"MEM-Captain: Peak Combined Memory For Any Captain: %llu bytes", 0,
                             static_cast<unsigned long long>(figures[0]));
            if (figures[1] > 0)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                                 L"MEM-Captain: Peak Combined Cube Size For Any Captain: %llu bytes", 0,
                                 static_cast<unsigned long long>(figures[1]));
            if (figures[2] > 0)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO,
                                 L"MEM-Captain: Total Combined Cube Size For All Captains: %llu bytes", 0,
                                 static_cast<unsigned long long>(figures[2]));
        }
    }
    // The journals go to the General while they still exist; CleanupCaptain below destroys them.
    traceJnlsToGeneral(c, 1, 1);
    keepWorkFiles();
    CleanupCaptain(&run->c);
    ostrelTraceClose();
    return 0;
}

// Adapts captainRun to a plain void* entry point; arg must point to a CaptainRun that stays valid
// until the call returns.
int32_t captainBody(void* arg) { return captainRun(static_cast<CaptainRun*>(arg)); }

}  // namespace ostrelnode
