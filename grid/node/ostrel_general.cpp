/*
** The General's node main: its set-up, the handshake with the client, the
** common start, the agreements of a grid run, the PRICE chain or the
** run's chain, and its end. gridinit runs it, guarded in one-process mode.
*/
#include "grid/node/ostrel_internal.h"

#include <cstdio>
#include <cstring>

#include "client/scenario/versionlabels.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/stats/qovrsknum.h"

using namespace ostrelnode;

/* ------------------------------------------------------------- The General */

namespace {

/* The General's failure end (one process: a non-controlled stop resumes at its guarded call). */
int32_t generalFails(GeneralRun* run, QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    // run->g stays null until generalRun has both node records, so an earlier failure is traced
    // without a journal. The trace comes before the clean-up because it uses the node's journal.
    qovtwvTraceBack_helper("ostrel", __LINE__, run->g != nullptr ? run->g->node->taskJnl : nullptr, -1);
    /*
    ** A controlled stop ends every node in order: asking the server component
    ** to end the job then would race the verdict and the journals on their
    ** way to the client. Every other failure ends the job.
    */
    if (st != TWVS1_CONTROLLED_STOP) QovTwvBridgeSetAbort(run->bridge);
    CleanupGeneral(&run->g);
    // A controlled stop skips the abort and returns 1, since the vote has already told the
    // Captains to end as well.
    if (st != TWVS1_CONTROLLED_STOP) ostrel_MPI_Abort(t->commWorld, -1);
    if (ostrelSoloMode()) waitForGridMainThread();
    return 1;
}

/* One agreement's end on the General: the vote, the word, the journals after a failure. */
bool agree(GeneralNode* g, QovStatus st) {
    NodeState* ns = g->node;
    // Every Captain has to join this vote with its own status. Only a result of 0 counts as
    // agreement, so one failing node fails the agreement for all of them.
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    // The client gets the verdict word first and any journals after it, so it knows the outcome
    // before the lines arrive.
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    /* after a failed agreement every node's lines go to the client, the failing node's message among them */
    if (sum != 0) journalsToClient(g, 0);
    // On false the callers return TWVS1_CONTROLLED_STOP, which lets generalFails end the General
    // without aborting the job.
    return sum == 0;
}

/* The three agreements of a grid run (job identifier, run time, message limit). */
QovStatus generalAgreements(GeneralNode* g) {
    NodeState* ns = g->node;
    if (!agree(g, ns->jobIdStatus)) return TWVS1_CONTROLLED_STOP;
    const int32_t len = ns->jobId != nullptr ? static_cast<int32_t>(strlen(ns->jobId)) : 0;
    // The length is written even when it is 0; then no answer is read and no text follows. With an
    // id of 12 characters the client gets 12, answers, and after a good vote receives the 12 bytes
    // without a terminator.
    ostrelWriteInt(ns, len);
    QovStatus st = QOV_OK;
    int32_t answer = OSTREL_W_OK;
    // A failed read or a refusal does not return here: it becomes this node's status for the vote
    // below, because the Captains are about to take part in that vote.
    if (len > 0 && (ostrelReadInt(g, &answer) != QOV_OK || answer != OSTREL_W_OK)) st = TWVS1_CONTROLLED_STOP;
    // This vote does not go through agree, since no verdict word is written to the client here;
    // after a good vote the id's bytes follow directly.
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
    if (sum == 0 && len > 0) QOVWriteToClient(ns->client, ns->jobId, len);
    // The note is written before the failure branch, so the relayed journals include it even when
    // the vote failed. A generic run leaves the id out of its journal.
    if (!generic(ns) && len > 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE, L"The grid job id is %.*hs.", 0, len, ns->jobId);
    if (sum != 0) {
        journalsToClient(g, 0);
        return TWVS1_CONTROLLED_STOP;
    }
    /* the maximum run time, required */
    QOVChar text[33];
    int64_t chars = 0;
    int32_t runtime = 0;
    // Neither a missing setting nor one that is not a number returns early. Both log two lines and
    // leave st set, so the General still joins the vote that follows.
    st = settingText(L"OSENV.QOVMPI_MAXRUNTIME", text, &chars);
    if (st != QOV_OK) {
        nodeError(ns, L"A failure occurred attempting to obtain the QOVMPI_MAXRUNTIME environment variable: rc=0x%08X.",
                  st);
        nodeError(ns, L"A failure occurred while attempting to determine the max run-time for the grid job.");
    } else if ((st = qovzs2i(text, chars, 1, &runtime, nullptr)) != QOV_OK) {
        nodeError(ns,
                  L"A failure occurred attempting to convert the QOVMPI_MAXRUNTIME string value to a numeric value: "
                  L"rc=0x%08X.",
                  st);
        nodeError(ns, L"A failure occurred while attempting to determine the max run-time for the grid job.");
    }
    if (!agree(g, st)) return TWVS1_CONTROLLED_STOP;
    // The value goes out only after agreement, so the 0 that runtime starts with is not sent in
    // place of a setting that could not be read.
    ostrelWriteInt(ns, runtime);
    /* the messages before a sync */
    st = readMsgLimit(ns, &ns->msgsBeforeSync);
    if (!agree(g, st)) return TWVS1_CONTROLLED_STOP;
    ostrelWriteInt(ns, ns->msgsBeforeSync);
    return QOV_OK;
}

/* The PRICE chain on the General. */
QovStatus generalPrice(GeneralNode* g) {
    NodeState* ns = g->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = QOV_OK;
    // These are step numbers for GeneralTask. The steps have a Captain's half too, so a change of
    // order or of a condition here must be matched in the Captains' chain.
    const uint32_t head[] = {7, 8, 1, 19, 2};
    for (uint32_t s : head)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    if (o.userStates == 0 && (st = GeneralTask(g, 23)) != QOV_OK) return st;
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) == 0 && (st = GeneralTask(g, 10)) != QOV_OK) return st;
    if ((st = GeneralTask(g, 20)) != QOV_OK) return st;
    // priceStates fills in the state-generation steps and their count. The array has room for two,
    // so it must not give more.
    uint32_t gen[2];
    int32_t n = 0;
    const bool onGrid = priceStates(ns, gen, &n);
    for (int32_t i = 0; i < n; ++i)
        if ((st = GeneralTask(g, gen[i])) != QOV_OK) return st;
    // A run for states only ends in this block: it collects the states from the Captains and skips
    // the valuation steps, the closing sync and everything after them.
    if ((o.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        if (onGrid && (st = GeneralTask(g, 32)) != QOV_OK) return st;
        return GenGetStatesFromCap(g);
    }
    const uint32_t middle[] = {36, 41, 28, 5};
    for (uint32_t s : middle)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    // In a full run step 32 waits until the middle steps are done, whereas the states-only branch
    // takes it straight after the state generation.
    if (onGrid && (st = GeneralTask(g, 32)) != QOV_OK) return st;
    if ((st = GenGetStatesFromCap(g)) != QOV_OK) return st;
    const uint32_t tail[] = {11, 30, 33, 27, 12, 9, 37, 13};
    for (uint32_t s : tail)
        if ((st = GeneralTask(g, s)) != QOV_OK) return st;
    /* the closing sync */
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    // The journals go out whether or not the sync succeeded, and before the verdict word, the
    // reverse of the order in agree. A relay that fails here is not a controlled stop, so it ends
    // the job.
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (sync != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (ns->queryStage != 0 && (st = GeneralTask(g, 34)) != QOV_OK) return st;
    if (o.filesPrefixLength != 0 && (st = GeneralSendClassInfo(g)) != QOV_OK) return st;
    return GeneralTask(g, 14);
}

}  // namespace

namespace ostrelnode {

/* The General's run after its set-up; the result of gridinit. */
int32_t generalRun(GeneralRun* run) {
    QOVHandle* h = Exported_QOVHandle;
    GridFunctionSlots* t = ostrelTable();
    const bool solo = ostrelSoloMode();
    // Nothing has been built yet, so this returns directly instead of through generalFails, and
    // the message goes to the default journal because there is no node.
    if (run->captains == 0 && !solo) {
        nodeError(nullptr, L"The grid has no worker node to run with.");
        return 1;
    }
    if (!solo) run->bridge = QovTwvBridgeMain(run->hostArg, run->captains);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"GeneralPool", nullptr);
    if (pool == nullptr) return generalFails(run, QOV_S_NOMEM);
    GeneralNode* g = static_cast<GeneralNode*>(
        qovmAllocTracker("ostrel", __LINE__, pool, sizeof(GeneralNode), static_cast<int32_t>(QOV_ALLOC_ZERO)));
    NodeState* ns = g == nullptr ? nullptr
                                 : static_cast<NodeState*>(qovmAllocTracker("ostrel", __LINE__, pool, sizeof(NodeState),
                                                                            static_cast<int32_t>(QOV_ALLOC_ZERO)));
    if (ns == nullptr) {
        // run->g is still null, so the failure end cannot reach this pool and it has to be
        // destroyed here.
        pool->destroy(pool);
        return generalFails(run, QOV_S_NOMEM);
    }
    g->node = ns;
    ns->groupOffset = -1;
    ns->base.pool = pool;
    ns->base.isRoot = 1;
    ns->client = static_cast<QovGridChannel*>(run->hostArg);
    ns->ownRank = ns->generalRank = t->generalRank;
    ns->isGeneral = 1;
    // One-process mode counts as one Captain whatever gridinit was given, so the loops over the
    // ranks still run once.
    ns->captains = solo ? 1 : run->captains;
    ns->oneProcess = solo ? 1 : 0;
    ns->horizons = 1;
    ns->workers = createWorkerComm();
    ns->bridge = reinterpret_cast<ExtensionRec*>(run->bridge);
    // From here on generalFails has a node to trace with and to clean up.
    run->g = g;
    QOVJournalParams jp{};
    jp.pool = pool;
    if (h->qovJnlCreate(h, &jp, L"GeneralTaskJnl", &ns->taskJnl) != QOV_OK) return generalFails(run, QOV_S_NOMEM);
    // On the General both names point at the same journal, so whoever replaces one must replace
    // the other.
    ns->errJnl = ns->taskJnl;
    ostrelTraceOpen(ns->ownRank);
    if (!solo) {
        determineJobId(ns);
        takeEncoding(g, ns);
    }
    g->maps[0][0] = 0x03000000;
    g->maps[1][0] = 0x05000000;
    g->intMap = g->maps[0];
    g->doubleMap = g->maps[1];
    ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->taskJnl, nullptr));
    if (ns->ioe == nullptr) return generalFails(run, QOV_S_NOMEM);

    /* the handshake */
    int32_t first = 0, version = 0;
    QovStatus st = ostrelReadInt(g, &first);
    // The broadcast runs even after a failed read, because the Captains are waiting for it. The
    // version is broadcast only after a hello.
    ostrelBcastInt(&first, ns->generalRank);
    int32_t answer = OSTREL_W_FAILED;
    if (st == QOV_OK && first == OSTREL_W_HELLO) {
        st = ostrelReadInt(g, &version);
        ostrelBcastInt(&version, ns->generalRank);
        answer = version == OSTREL_PROTOCOL_VERSION ? OSTREL_W_OK : OSTREL_W_MISMATCH;
    }
    bool ok = answer == OSTREL_W_OK && st == QOV_OK;
    if (answer == OSTREL_W_MISMATCH)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(19), GetProtocolVersionName(OSTREL_PROTOCOL_VERSION),
                        OSTREL_PROTOCOL_VERSION, GetProtocolVersionName(version), version);
    ostrelWriteInt(ns, answer);
    // Only a mismatch is followed by a second integer, the General's own version, so the client
    // can tell which one it met.
    if (answer == OSTREL_W_MISMATCH) ostrelWriteInt(ns, OSTREL_PROTOCOL_VERSION);
    // Each Captain's version is received even when the handshake has already failed, so no message
    // is left pending. Only the first difference is reported: if ranks 1 and 2 both differ, rank 1
    // is logged and rank 2 is just read.
    for (int32_t r = 0; r < ns->captains; ++r) {
        int32_t theirs = 0;
        ostrelRecvInt(&theirs, r);
        if (ok && theirs != version) {
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(20), GetProtocolVersionName(theirs), theirs,
                            GetProtocolVersionName(version), version);
            ok = false;
        }
    }
    ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) {
        ok = false;
    } else {
        int64_t a = 0, b = 0, c = 0;
        ns->compiler->GetVersion(ns->compiler, &a, &b, &c);
        // The lowest version accepted is 1.0.1: 0.9.9 and 1.0.0 are refused, while 1.0.1 and 1.1.0
        // pass.
        if (a < 1 || (a == 1 && b < 0) || (a == 1 && b == 0 && c < 1)) {
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The Quvirel extension %.*s is a previous release (version %d.%d.%d) that is "
                             L"incompatible with the Tavrel Engine. The version should be at least %d.%d.%d.",
                             0, 6, L"QOVCMP", static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                             1, 0, 1);
            ok = false;
        }
    }
    // This comes before the test of ok, so the messages about a failed handshake still reach a
    // client that can take journals.
    if (version >= OSTREL_CLIENT_JOURNALS) journalsToClient(g, 1);
    if (!ok) return generalFails(run, QOV_S_BADARG);
    if (version >= OSTREL_CLIENT_LOCALE) {
        int32_t n = 0;
        if (ostrelReadInt(g, &n) != QOV_OK) return generalFails(run, OSTREL_S_CLIENT);
        if (n > 0) {
            /* at most 60 characters are kept; the rest is read and dropped */
            QOVChar locale[OSTREL_LOCALE_MAX + 1] = {};
            // The count is in characters of 4 bytes. For 70 characters, 60 are kept as 240 bytes
            // and the other 40 bytes are read away, which keeps the stream in place for the next
            // item.
            const int32_t keep = n < OSTREL_LOCALE_MAX ? n : OSTREL_LOCALE_MAX;
            st = QOVReadFromClient(ns->client, locale, static_cast<int64_t>(keep) * 4, qovcharmap);
            if (st == QOV_OK && n > keep)
                st = QOVReadFromClient(ns->client, nullptr, static_cast<int64_t>(n - keep) * 4, nullptr);
            // OSTREL_S_NULLBUF is let through because the surplus is read without a buffer on
            // purpose.
            if (st != QOV_OK && st != OSTREL_S_NULLBUF) return generalFails(run, st);
            QOVLangService* ls = h->languageService;
            QOVLocale* loc = nullptr;
            // A locale that cannot be created is no failure; the run goes on with the journal it
            // has. The old journal is destroyed only once its replacement exists.
            if (ls != nullptr && ls->localeCreate != nullptr && ls->localeCreate(ls, locale, keep, &loc) == QOV_OK) {
                jp.locale = loc;
                QOVJournal* j = nullptr;
                if (h->qovJnlCreate(h, &jp, L"GeneralTaskJnl", &j) == QOV_OK) {
                    ns->taskJnl->destroy(ns->taskJnl);
                    ns->taskJnl = ns->errJnl = j;
                }
            }
        }
    }
    /* the common start */
    if (!solo && (st = GenSyncHostNames(g)) != QOV_OK) return generalFails(run, st);
    if ((st = GeneralTask(g, 0)) != QOV_OK) return generalFails(run, st);
    if ((st = GenLoadHdfsCubeFiles(g)) != QOV_OK) return generalFails(run, st);
    if ((st = GeneralTask(g, 31)) != QOV_OK) return generalFails(run, st);
    if (!solo && (st = generalAgreements(g)) != QOV_OK) return generalFails(run, st);
    switch (ns->options.runType) {
        case OSTREL_TASK_PRICE: st = generalPrice(g); break;
        case OSTREL_TASK_CLEAN:
            // genClean is called directly and not through GeneralTask, so the step number and its
            // trace line are set by hand.
            ns->step = 16;
            ostrelTraceStep(16);
            st = genClean(g);
            if (st == QOV_OK) st = GeneralTask(g, 9);
            if (st == QOV_OK) st = GeneralTask(g, 15);
            break;
        default:
            // A run type without a chain counts as success and goes on to the normal end. The null
            // argument marks this as the General's side of the chain.
            st = chainOf(ns->options.runType) != nullptr ? runChain(g, nullptr, chainOf(ns->options.runType)) : QOV_OK;
            break;
    }
    if (st != QOV_OK) return generalFails(run, st);
    /* the normal end */
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"MEM-General: Main[%d]: %lu bytes", 0, ns->peakTag,
                         static_cast<unsigned long>(ns->peakBytes));
    // The relay needs the node's journal and client channel, so it runs before the clean-up and
    // its status is kept for the return value.
    const QovStatus relay = journalsToClient(g, 0);
    CleanupGeneral(&run->g);
    ostrelTraceClose();
    if (solo) waitForGridMainThread();
    // A run whose steps all succeeded still returns a failure code when its last journals could
    // not be delivered.
    return relay == QOV_OK ? 0 : static_cast<int32_t>(0x803FC009u);
}

// The guarded call passes an untyped pointer; it must point at a GeneralRun, as the cast does not
// check it.
int32_t generalBody(void* arg) { return generalRun(static_cast<GeneralRun*>(arg)); }

}  // namespace ostrelnode
