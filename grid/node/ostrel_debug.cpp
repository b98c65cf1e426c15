/*
** The diagnostic logs of the grid node: the scenario-transfer trace of a
** node (the General at its options, a Captain at its instance update) and
** a Captain's per-thread logs, when the run's debug switches ask for them.
*/
#include "grid/node/ostrel_internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/node/qovtwvdebugthread.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "qovtwvstat.h"

using namespace ostrelnode;

/* ==================================================== Diagnostic logs */

/*
** The scenario-transfer trace of this node, when the run's switch asks for
** it (grid mode only; a job whose identifier could not be determined has
** none). A failed set-up turns the switch off and is journaled; the run
** goes on without the trace.
*/
void NodeDebugScenTransSetup(NodeState* ns, int32_t general) {
    if (qovTwvDebugScenTrans != nullptr) return;
    if (ns->jobIdStatus != QOV_OK || ns->jobId == nullptr) return;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    DebugScenTransParams p{};
    p.traceSwitch = 1;
    p.jobText = ns->jobId;
    p.nodeJournal = j;
    p.rank = ns->ownRank;
    p.general = general;
    if (qovtwvDebugScenTransInit(&p) != QOV_OK || qovTwvDebugScenTrans == nullptr) {
        qovtwvDebugScenTransTerm();
        if (general == 0) ns->debugSwitches[4] = 0;
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"Failed to initialize the debug scentrans capability on the worker node.",
                         0);
        return;
    }
    ns->debugScenTrans = 1;
    char host[256] = {};
    ostrelTable()->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strnlen(host, sizeof host));
    if (general != 0)
        qovlMessageToJnl(j, QOV_LVL_NOTE,
                         L"The debug scentrans capability is enabled on '%.*hs' (root node) using file '%.*hs'.", 0,
                         hostLen, host, qovtwvDebugScenTransLogNameLength(), qovtwvDebugScenTransLogName());
    else
        qovlMessageToJnl(j, QOV_LVL_NOTE,
                         L"The debug scentrans capability is enabled on '%.*hs' (worker node %d) using file '%.*hs'.",
                         0, hostLen, host, ns->ownRank, qovtwvDebugScenTransLogNameLength(),
                         qovtwvDebugScenTransLogName());
}

namespace {

/* a directory of the host's text as a byte path; false for a character past ASCII or one that does not fit */
bool narrowPath(const QOVChar* wide, int64_t len, char* out, size_t cap) {
    if (len < 0 || static_cast<uint64_t>(len) >= cap) return false;
    for (int64_t i = 0; i < len; ++i) {
        if (wide[i] <= 0 || wide[i] > 0x7F) return false;
        out[i] = static_cast<char>(wide[i]);
    }
    out[len] = 0;
    return true;
}

}  // namespace

/*
** The Captain's per-thread diagnostic logs, when the run's debug-thread
** switch is on. In one-process mode the job text is the process id and the
** files go to the single-machine utility directory; otherwise a job whose
** identifier could not be determined has no logs. A failed set-up is
** journaled and the run goes on without logs.
*/
void CaptainDebugThreadSetup(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->debugSwitches[0] != 1 || qovTwvDebugThread != nullptr) return;
    char job[OSTREL_JOBID_MAX + 24];
    char dir[1024];
    char inst[40] = {};
    bool ok = true;
    if (ns->oneProcess != 0) {
        std::snprintf(job, sizeof job, "%ld", static_cast<long>(getpid()));
        QOVChar wdir[512], tag[8];
        int64_t dirLen = 512, tagLen = 8;
        ok = GetUtilityPathForSolo(reinterpret_cast<QoveutilExt*>(ns->utilExt), ns->ioe, wdir, &dirLen, tag, &tagLen) ==
                 QOV_OK &&
             narrowPath(wdir, dirLen, dir, sizeof dir) && narrowPath(tag, tagLen, inst, sizeof inst);
    } else {
        if (ns->jobIdStatus != QOV_OK || ns->jobId == nullptr) return;
        std::snprintf(job, sizeof job, "%s", ns->jobId);
        QOVChar wdir[512];
        int64_t dirLen = 0;
        GetUtilityPathForGrid(wdir, &dirLen); /* "/tmp" when the setting is not there */
        ok = narrowPath(wdir, dirLen, dir, sizeof dir);
    }
    DebugThreadParams p{};
    p.debugThread = 1;
    p.threshold = ns->debugSwitches[1];
    p.journalEcho = ns->debugSwitches[2];
    p.nodeLog = ns->debugSwitches[3];
    p.directory = dir;
    p.jobText = job;
    p.instanceText = inst;
    p.oneProcess = ns->oneProcess;
    p.threads = ns->base.threadsPerNode;
    p.rank = ns->ownRank;
    int32_t enabled = 0;
    if (ok) ok = qovtwvDebugThreadInit(&p, &enabled) == QOV_OK && enabled != 0;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (!ok) {
        qovtwvDebugThreadTerm();
        ns->debugSwitches[0] = 0;
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         ns->oneProcess != 0
                             ? L"The debug thread capability could not be initialized in non-distributed mode."
                             : L"The debug thread capability could not be initialized on the worker node.",
                         0);
        return;
    }
    ns->debugThreadLogs = 1;
    char host[256] = {};
    ostrelTable()->hostName(host, sizeof host);
    const int32_t hostLen = static_cast<int32_t>(strnlen(host, sizeof host));
    qovlMessageToJnl(j, QOV_LVL_NOTE,
                     L"The debug thread capability is enabled on '%.*hs' (worker node %d) using file '%.*hs'.", 0,
                     hostLen, host, ns->ownRank, qovtwvDebugThreadLogNameLength(-1), qovtwvDebugThreadLogName(-1));
    if (ns->ownRank == 0) {
        if (p.threshold >= 1)
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The debug thread threshold is set to write %lu records to the disk utility file "
                             L"location for each thread file.",
                             0, static_cast<unsigned long>(p.threshold));
        else
            qovlMessageToJnl(j, QOV_LVL_NOTE,
                             L"The debug thread threshold is not specified, so the thread files are not rotated.", 0);
    }
    for (int32_t i = 0; i < p.threads; ++i)
        qovlMessageToJnl(
            j, QOV_LVL_NOTE,
            L"The debug thread capability is enabled on '%.*hs' (worker node %d thread %d) using file '%.*hs'.", 0,
            hostLen, host, ns->ownRank, i, qovtwvDebugThreadLogNameLength(i), qovtwvDebugThreadLogName(i));
}

/*
** The Captain's scenario-transfer trace, at its instance update. In
** one-process mode there is none: the switch is answered with a note and
** turned off.
*/
void CaptainDebugScenTransSetup(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->debugSwitches[4] != 1) return;
    if (ns->oneProcess != 0) {
        if (!generic(ns))
            qovlMessageToJnl(
                ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_NOTE,
                L"The debug scentrans capability is not supported for non-distributed mode in this release.", 0);
        ns->debugSwitches[4] = 0;
        return;
    }
    NodeDebugScenTransSetup(ns, 0);
}
