/*
** What both node mains share: the settings of a grid run's start (the
** message limit, the job identifier, the client's encoding), the
** state-generation steps of a PRICE run and the chains of the other run
** types, which either role runs with its own half of each step.
*/
#include "grid/node/ostrel_internal.h"

#include <cwchar>
#include <span>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"
#include "grid/query/ostrelgq.h"
#include "grid/merge/ostrelcq.h"
#include "qovmtrack.h"
#include "grid/stats/qovrsknum.h"
#include "qovnr.h"
#include "grid/pricing/qovrskcap.h"

using namespace ostrelnode;

/* ========================================================== The node mains */

namespace ostrelnode {

/* A setting of at most 32 characters, as kernel text; QOV_S_NOTSET when unset. */
QovStatus settingText(const QOVChar* name, QOVChar* buf, int64_t* chars) {
    QOVHandle* h = Exported_QOVHandle;
    int64_t size = 32 * static_cast<int64_t>(sizeof(QOVChar));
    const QovStatus st = h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size);
    *chars = st == QOV_OK ? size / static_cast<int64_t>(sizeof(QOVChar)) : 0;
    return st;
}

/*
** The limit of messages before a sync, the same on both roles: an unset
** setting is the default 0 (a note on the General when file reports are
** asked for), a bad number journals 876 and 874.
*/
QovStatus readMsgLimit(NodeState* ns, int32_t* limit) {
    *limit = 0;
    QOVChar text[33];
    int64_t chars = 0;
    if (settingText(L"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", text, &chars) != QOV_OK || chars == 0) {
        if (ns->isGeneral && !generic(ns) && (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE,
                             L"A value for the max messages before sync setting is not specified for the grid job.  "
                             L"This is the default configuration.",
                             0);
        return QOV_OK;
    }
    QovStatus conv = QOV_OK;
    const QovStatus st = qovzs2i(text, chars, 1, limit, &conv);
    if (st != QOV_OK) {
        nodeError(ns,
                  L"A failure occurred attempting to convert the QOVMPI_MAX_MSGS_BEFORESYNC string value to a numeric "
                  L"value: rc=0x%08X.",
                  st);
        nodeError(ns,
                  L"A failure occurred while attempting to determine the max messages before sync for the grid job.");
        *limit = 0;
    }
    return st;
}

/* The job identifier of a grid-mode node, with its status and messages. */
void determineJobId(NodeState* ns) {
    ns->jobId = static_cast<char*>(ostrelAlloc(ns, OSTREL_JOBID_MAX + 1));
    if (ns->jobId == nullptr) {
        if (ns->isGeneral) nodeError(ns, L"There was not enough memory to determine the grid job id on the root node.");
        else nodeError(ns, L"There was not enough memory to determine the grid job id on worker %d.", ns->ownRank);
        ns->jobIdStatus = QOV_S_NOMEM;
        return;
    }
    ns->jobIdStatus = getJobIdFromCmdLine(ns, ns->jobId, OSTREL_JOBID_MAX + 1);
    if (ns->jobIdStatus != QOV_OK) {
        if (ns->isGeneral)
            nodeError(ns, L"A failure occurred while attempting to determine the grid job id on the root node.");
        else
            nodeError(ns, L"A failure occurred while attempting to determine the grid job id on worker %d.",
                      ns->ownRank);
        return;
    }
    qovtwvTraceBackEarlyInit(ns->base.pool, ns->jobId);
}

/* Grid mode: the client's encoding becomes this node's; the General learns whether characters convert. */
void takeEncoding(GeneralNode* g, NodeState* ns) {
    GridFunctionSlots* t = ostrelTable();
    QovGridDataRep first{}, second{};
    if (t->dataReps == nullptr || t->dataReps(static_cast<QovGridChannel*>(ns->client), &first, &second) != QOV_OK)
        return;
    second.encodingHigh = first.encodingHigh;
    second.encodingLow = first.encodingLow;
    zsknls((static_cast<int32_t>(first.encodingHigh) << 8) | first.encodingLow);
    if (g != nullptr && ((first.charClass == 2) != (second.charClass == 2))) {
        g->maps[2][0] = 0x06000000;
        g->charMap = g->maps[2];
    }
}

/* The state-generation steps of a PRICE run; true when the states are made on the grid. */
bool priceStates(const NodeState* ns, uint32_t* steps, int32_t* n) {
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t m = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    *n = 0;
    if (o.userStates != 0) {
        steps[(*n)++] = 18;
        return false;
    }
    switch (m) {
        case 1: return false;
        case 6:
            steps[(*n)++] = (o.runFlags & OSTREL_RUN_COVARIANCE) != 0 ? 24 : 3;
            steps[(*n)++] = 4;
            return true;
        case 10: steps[(*n)++] = (o.runFlags & OSTREL_RUN_COVARIANCE) != 0 ? 24 : 3; return true;
        case 7:
            if ((o.runFlags & OSTREL_RUN_PREGEN_DRAWS) != 0) steps[(*n)++] = 4;
            steps[(*n)++] = 22;
            return true;
        case 8:
        case 9: steps[(*n)++] = 18; return true;
        default: return true;
    }
}

/*
** The chains of the other run types, the same list on both roles. Entries
** above 42 are the Captain's own work between the steps: the compute
** instance, its set-up, step 34 when the run needs query-stage code, and
** the Captain's own step 19 of a PORTQUERY run with several cubes.
*/
constexpr int32_t kInstance = 100;   /* Captain: the compute instance */
constexpr int32_t kSetUp = 101;      /* Captain: its set-up (result not used) */
constexpr int32_t kQueryStage = 102; /* both: step 34 when query-stage code is needed */
constexpr int32_t kSubcubes19 = 103; /* both: step 19 with run flags 0x80 */

struct Chain {
    int32_t runType;
    int32_t steps[32]; /* ended by -1 */
};

const Chain kChains[] = {
    {OSTREL_TASK_QUERY,
     {1, 19, 23, kInstance, 2, 16, 37, 40, 39, 6, 7, kSetUp, 17, 30, 33, 27, 41, kQueryStage, 14, -1}},
    {OSTREL_TASK_STRESS, {38, 19, kInstance, 28, 16, 40, 7,  8,  kSetUp, 17, 30,          33, 36, 10,
                          41, 5,  11,        25, 42, 26, 27, 20, 21,     29, kQueryStage, 14, 9,  -1}},
    {OSTREL_TASK_DISTRIBUTE, {kInstance, 10, 7, 8, kSetUp, 36, 41, 5, 33, 27, 20, 29, -1}},
    {OSTREL_TASK_PORTQUERY, {kInstance, kSubcubes19, 16, 37, 40, 6, 7, 17, 33, 29, 14, -1}},
    {OSTREL_TASK_REBALANCE, {35, -1}},
    {OSTREL_TASK_LOAD_VALUES, {7, 1, 19, kInstance, kSetUp, 2, 41, 28, 5, 30, 33, 27, -1}},
    {OSTREL_TASK_UPDATECUBE, {kInstance, kSetUp, 17, 30, -1}},
};

const Chain* chainOf(int32_t runType) {
    for (const Chain& c : kChains)
        if (c.runType == runType) return &c;
    return nullptr;
}

}  // namespace ostrelnode

namespace {

/*
** The end of a STRESS chain: on a Captain the pricing program's term
** blocks on every pricing thread and the project's global term, then the
** journals of every node to the client. A failed term or relay fails the
** run.
*/
QovStatus stressEnd(GeneralNode* g, CaptainNode* c) {
    if (g != nullptr) return journalsToClient(g, 0) == QOV_OK ? QOV_OK : QOV_S_BADARG;
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    QovStatus st = QOV_OK;
    if (q != nullptr && ns->program != nullptr && ns->program->executor != nullptr) {
        st = PriceTermBlock(q, ns->program->executor);
        const QovStatus term = ProjectGlobalTerm(q);
        if (st == QOV_OK) st = term;
    }
    traceJnlsToGeneral(c, 1, 0);
    return st;
}

/*
** The end of a LOAD_VALUES chain: the supplied market states (base row and
** states) when the client gives them, the value rows (step 12), the cube's
** file names (13) and, with work files, the class information from the
** General.
*/
QovStatus loadValuesEnd(GeneralNode* g, CaptainNode* c) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const uint32_t withStates[] = {20, 18, 12, 13};
    const std::span<const uint32_t> steps =
        o.userStates != 0 ? std::span<const uint32_t>(withStates) : std::span<const uint32_t>(withStates + 2, 2);
    for (const uint32_t step : steps) {
        const QovStatus st = g != nullptr ? GeneralTask(g, step) : CaptainTask(c, step);
        if (st != QOV_OK) return st;
    }
    if (g != nullptr && o.filesPrefixLength != 0) return GeneralSendClassInfo(g);
    return QOV_OK;
}

/*
** The scenarios a DISTRIBUTE run with input methods adds before its
** positions: the General reads them from the client and relays them, each
** Captain keeps them in its compute object's list. None (the run's
** SCENARIOANALYSISDATA gave none) ends the step on every node. Without
** input methods nothing is read.
*/
QovStatus distributeAddScenarios(GeneralNode* g, CaptainNode* c) {
    return g != nullptr ? GenOptAddScenarios(g) : CpnOptAddScenarios(c);
}

/*
** The end of a DISTRIBUTE chain: the scenarios added with input methods,
** the positions kept (12), the scenario cash-flow data (11), on a Captain
** the POSITIONS slice of its cube file, the cube's file names (13) and,
** on the General, the class-variable level counts.
*/
QovStatus distributeEnd(GeneralNode* g, CaptainNode* c) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    QovStatus st = distributeAddScenarios(g, c);
    if (st == QOV_OK) st = g != nullptr ? GeneralTask(g, 12) : CaptainTask(c, 12);
    if (st == QOV_OK) st = g != nullptr ? GeneralTask(g, 11) : CaptainTask(c, 11);
    if (st != QOV_OK) return st;
    if (c != nullptr) {
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        if (c->isActive != 0 && files != nullptr && files[5] != nullptr) {
            const QovStatus wr = qovrcbfWriteCubeFile(cubeFileOf(computeOf(c), 0), CBF_SLICE_POSITIONS);
            if (wr != QOV_OK && wr != TWVS4_DBLK_NOT_AVAIL) {
                if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, wr);
                ++ns->workWriteErrors[5];
            }
        }
        return CaptainTask(c, 13);
    }
    if ((st = GeneralTask(g, 13)) != QOV_OK) return st;
    GeneralSendClassInfo(g);
    return QOV_OK;
}

}  // namespace

namespace ostrelnode {

/*
** Run a chain on one role; general or captain is given. The steps of the
** chains that go on past this list: the STRESS, LOAD_VALUES and DISTRIBUTE
** tails.
*/
QovStatus runChain(GeneralNode* g, CaptainNode* c, const Chain* chain) {
    NodeState* ns = g != nullptr ? g->node : c->node;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType == OSTREL_TASK_STRESS || o.runType == OSTREL_TASK_DISTRIBUTE || o.runType == OSTREL_TASK_PORTQUERY)
        ns->horizons = 1;
    QovStatus st = QOV_OK;
    for (const int32_t* p = chain->steps; *p >= 0 && st == QOV_OK; ++p) {
        const int32_t step = *p;
        if (step == kInstance) {
            /* the node main makes the compute object the instance step fills */
            if (c != nullptr && (st = CaptainComputeAlloc(c)) == QOV_OK && (st = UpdateInstance(c)) == QOV_OK) {
                CaptainDebugThreadSetup(c);
                CaptainDebugScenTransSetup(c);
            }
        } else if (step == kSetUp) {
            if (c != nullptr) SetupQovRskInst(c);
        } else if (step == kQueryStage) {
            if (ns->queryStage != 0) st = g != nullptr ? GeneralTask(g, 34) : CaptainTask(c, 34);
        } else if (step == kSubcubes19) {
            if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) st = g != nullptr ? GeneralTask(g, 19) : CaptainTask(c, 19);
        } else {
            st = g != nullptr ? GeneralTask(g, static_cast<uint32_t>(step))
                              : CaptainTask(c, static_cast<uint32_t>(step));
        }
    }
    if (st != QOV_OK) return st;
    if (o.runType == OSTREL_TASK_STRESS) return stressEnd(g, c);
    if (o.runType == OSTREL_TASK_LOAD_VALUES) return loadValuesEnd(g, c);
    if (o.runType == OSTREL_TASK_DISTRIBUTE) return distributeEnd(g, c);
    return QOV_OK;
}

}  // namespace ostrelnode
