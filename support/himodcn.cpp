/*
** Host procedure glue: himodcn, xinit (task block, routes, the DEBUG
** option's SYN and SEM trace switches) and the statement-parse driver
** xsparse with its callback binders. The procedure entries of morvane and
** pellicor call xinit first and xsparse to parse their statements.
*/
#include "himodcn.h"

#include <cstring>

#include "qovcmp.h"
#include "qovimage.h"

/* The module start hook: mcn_main calls it after keeping the anchors. */
void himodcn(void) {}

namespace {

/* Local copy size of the DEBUG value; longer values go to task memory. */
constexpr int32_t kDebugLocal = 200;

/* Upper-cases n bytes in place: the host's table 2, else by ASCII. */
void upperInPlace(char* p, int32_t n) {
    if (wztxxlt(WZ_XLT_UPPER, p, p, n) == 0) return;
    qovcmp_upcase(p, p, n);
}

bool contains(const char* p, int32_t n, const char* what) {
    int32_t w = static_cast<int32_t>(std::strlen(what));
    for (int32_t i = 0; i + w <= n; ++i) {
        if (std::memcmp(p + i, what, static_cast<size_t>(w)) == 0) return true;
    }
    return false;
}

/*
** Binds routine through vir2g for the current task. On failure writes
** message (129, 54) and ends the procedure with 1012; never returns null.
*/
void* bindCallback(void* routine) {
    void* bound = nullptr;
    QovStatus st = vir2g(routine, &bound, xytcur(), v_global_pidb_anchor);
    if (st != 0 || bound == nullptr) {
        xpmlog(HIMOD_MSG_GROUP, HIMOD_MSG_BIND, nullptr);
        xexit(QOVS_RC_IO, 0);
    }
    return bound;
}

}  // namespace

/*
** Allocates the 400-byte task block from task memory, registers it as the
** procedure block of the current task, keeps the print, log and message
** routes in it and sets the trace switches from the DEBUG option ("SYN",
** "SEM" anywhere in the value, any case). Reports nothing; outside a step
** (no task, no memory) it leaves everything as it was.
*/
void xinit(void) {
    QovsTask* task = xytcur();
    auto* tb = static_cast<QovsTaskBlock*>(xmtaloc(sizeof(QovsTaskBlock), HIMOD_TASK_FLAGS));
    if (tb == nullptr) return;
    tb->tag = 0x6b6c6274u;   /* 'tblk' */
    tb->size = sizeof(QovsTaskBlock);
    tb->task = task;
    xytpblk(task, tb);
    xpopen(task);
    xpoutl(task, &tb->outputLine);
    tb->printRoute = xpprnl(0);
    tb->logRoute = xplogl(0);
    tb->messageRoute = xpmsgl(0);
    xpselec(nullptr, -2);

    const char* value = nullptr;
    int64_t len = 0;
    if (xoptcgt("DEBUG", -1, &value, &len) != 0 || value == nullptr || len <= 0) return;
    if (len > INT32_MAX) len = INT32_MAX;
    int32_t n = wzstrip(value, static_cast<int32_t>(len));
    if (n <= 0) return;
    char local[kDebugLocal];
    char* copy = local;
    if (n > kDebugLocal) {
        copy = static_cast<char*>(xmtaloc(static_cast<uint64_t>(n), HIMOD_TASK_FLAGS));
        if (copy == nullptr) return;
    }
    std::memcpy(copy, value, static_cast<size_t>(n));
    upperInPlace(copy, n);
    if (contains(copy, n, "SYN")) tb->synTrace = 1;
    if (contains(copy, n, "SEM")) tb->semTrace = 1;
    if (copy != local) xmtafre(copy);
}

int32_t himodParseMode(const QovsTaskBlock* tb) {
    if (tb == nullptr) return 0;
    return (tb->synTrace ? HIMOD_MODE_SYN : 0) + (tb->semTrace ? HIMOD_MODE_SEM : 0);
}

/*
** Runs the statement parse of the procedure: installs the host's default
** token routine, semantic routine and anchor where the block has none,
** then calls xsproc with the task block, the parse mode and callerArg.
** Returns what xsproc returns; QOV_S_BADARG without a block or task block.
*/
int32_t xsparse(QovParseControl* pcb, void* callerArg) {
    auto* tb = static_cast<QovsTaskBlock*>(xytgblk(xytcur()));
    if (pcb == nullptr || tb == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    if (pcb->tokenCallback == nullptr) xsctok(pcb, xttk);
    if (pcb->semanticCallback == nullptr) xscsem(pcb, xsem);
    if (pcb->anchor == nullptr) xsctrak(pcb, xtanch);
    return xsproc(pcb, tb, himodParseMode(tb), callerArg, 0, 0);
}

/* Binds routine (see bindCallback) and stores it as the block's token callback. */
void* xsctok(QovParseControl* pcb, QovpTokenFn routine) {
    void* bound = bindCallback(reinterpret_cast<void*>(routine));
    if (pcb != nullptr) pcb->tokenCallback = reinterpret_cast<QovpTokenFn>(bound);
    return bound;
}

/* The same for the semantic-action callback. */
void* xscsem(QovParseControl* pcb, QovpSemanticFn routine) {
    void* bound = bindCallback(reinterpret_cast<void*>(routine));
    if (pcb != nullptr) pcb->semanticCallback = reinterpret_cast<QovpSemanticFn>(bound);
    return bound;
}

/* Stores anchor as the block's parser anchor. */
void xsctrak(QovParseControl* pcb, void* anchor) {
    if (pcb != nullptr) pcb->anchor = anchor;
}
