/*
** Helpers every part of the grid node uses: allocations from the node
** pool, the delta-normal parameters' room, the run's generic and timing
** switches with their timer lines, and the node's error line.
*/
#include "grid/node/ostrel_internal.h"

#include <climits>
#include <cstdarg>

#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"

using namespace ostrelnode;

/* ================================================================ Helpers */

void* ostrelAlloc(NodeState* ns, uint64_t bytes) {
    if (bytes == 0) bytes = 1;
    void* p = qovmAllocTracker("ostrel", __LINE__, ns->base.pool, bytes, static_cast<int32_t>(QOV_ALLOC_ZERO));
    if (p == nullptr && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(2));
    return p;
}

void ostrelFree(NodeState* ns, void* block) {
    if (block != nullptr) ns->base.pool->free(ns->base.pool, block);
}

int32_t ostrelCubeTotal(const NodeState* ns) {
    if (ns->cubes == nullptr) return 0;
    return ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
}

bool dnParametersMakeRoom(NodeState* ns, DnParameters& p, int32_t n, bool vectors) {
    ostrelFree(ns, p.matrix);
    ostrelFree(ns, p.steps);
    ostrelFree(ns, p.multipliers);
    p.matrix = p.steps = p.multipliers = nullptr;
    p.held = 0;
    p.factors = n;
    p.packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    if (p.packed > INT32_MAX) return false;
    p.matrix = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(p.packed) * 8));
    if (vectors) {
        p.steps = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        p.multipliers = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
    }
    if (p.matrix != nullptr && (!vectors || (p.steps != nullptr && p.multipliers != nullptr))) return true;
    ostrelFree(ns, p.matrix);
    ostrelFree(ns, p.steps);
    ostrelFree(ns, p.multipliers);
    p.matrix = p.steps = p.multipliers = nullptr;
    return false;
}

namespace ostrelnode {

bool generic(const NodeState* ns) { return (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

/* Timers run with the timing flag and without the interactive setting. */
bool timing(const NodeState* ns) {
    return (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
}

/* One timer line for the phase since the last mark; the mark moves on. */
void timerLine(NodeState* ns, const char* phase) {
    if (!timing(ns)) return;
    const int64_t now = ostrelTable()->clockMs();
    qovlMessageToJnl(
        ns->taskJnl, QOV_LVL_INFO,
        ns->isGeneral ? L"RSKTIMER-General: %hs took %.3f seconds." : L"RSKTIMER-Captain: %hs took %.3f seconds.", 0,
        phase, static_cast<double>(now - ns->timerMark) / 1000.0);
    ns->timerMark = now;
}

}  // namespace ostrelnode

void nodeError(NodeState* ns, const QOVChar* fmt, ...) {
    QOVJournal* j = ns != nullptr && ns->taskJnl != nullptr  ? ns->taskJnl
                    : ns != nullptr && ns->errJnl != nullptr ? ns->errJnl
                    : Exported_QOVHandle != nullptr          ? Exported_QOVHandle->defaultJournal
                                                             : nullptr;
    if (j == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    j->MessageToJnl(j, QOV_LVL_ERROR, fmt, 0, ap);
    va_end(ap);
}
