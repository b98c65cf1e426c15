/*
** The procedure statement's branch of the interpreter: the common options,
** the check of the task kind, the run-time options shared by every kind
** (HandleCommonOverrides) and the common tail of alongside block size,
** debug switches, file I/O check, zero holdings and unique identifiers.
** Called by Parse.
*/
#include "twvtask.h"

#include "morvane.h"
#include "rgrdrun.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvtavrel.h"

namespace {

/* Kinds whose zero holdings are valued unless VALUE_ZERO_HOLDING says otherwise. */
constexpr uint64_t kKindsZeroHolding = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_RUNPROJECT) |
                                       (1u << TWV_TASK_SIMULATE) | (1u << TWV_TASK_DISTRIBUTE) |
                                       (1u << TWV_TASK_MTM) | (1u << TWV_TASK_LOAD_VALUES);

/* Version of the cube descriptors a run writes. */
constexpr int32_t kCubeDescVersion = 175;

/* The bits every task kind takes from the procedure statement. */
void commonTail(RGRDStr* state, const QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    o.alongsideBlockSize = twvSlotInt(node, 62, OSTREL_DEFAULT_ALONGSIDE_BLOCK);
    if (state->debugParse) o.runFlags |= OSTREL_RUN_DEBUG_PARSE;
    if (state->debugPortPerts) o.runFlags |= OSTREL_RUN_DEBUG_PORTPERTS;
    if (state->debugMemUsage) o.runFlags |= OSTREL_RUN_DEBUG_MEMUSAGE;
    if (state->debugTiming) {
        o.runFlags |= OSTREL_RUN_TIMING;
        state->runInfo.timingStart = zdattim();
    }
    if (twvFlag(node, 19)) o.modeFlags |= OSTREL_MODE_DEBUG_INSTVALS;
    if (twvFlag(node, 17)) o.modeFlags |= OSTREL_MODE_PROBE_DETAIL;
    const int32_t kind = state->taskKind;
    if (twvSlotGiven(node, 104)) {
        if (twvSlotInt(node, 104, 0) != 0) {
            o.modeFlags |= OSTREL_MODE_ZERO_HOLDING;
        } else {
            o.modeFlags &= ~OSTREL_MODE_ZERO_HOLDING;
        }
    } else if (twvKindIn(kind, kKindsZeroHolding) ||
               (kind == TWV_TASK_STRESS && state->cubeVersion < kCubeDescVersion)) {
        o.modeFlags |= OSTREL_MODE_ZERO_HOLDING;
    }
    if (twvSlotGiven(node, 111)) {
        if (twvSlotInt(node, 111, 0) != 0) {
            o.modeFlags |= OSTREL_MODE_UNIQUE_INSTIDS;
        } else {
            o.modeFlags &= ~OSTREL_MODE_UNIQUE_INSTIDS;
        }
    }
}

}  // namespace

void TwvTavrelStmt(RGRDStr* state, QovpStmtNode* node) {
    HandleTavrelStmtCommon(state, node);
    if ((state->engineFlags & 0x1000) != 0 && (state->engineFlags & 0x2000) != 0) return;
    if (state->taskKind < 0 || state->taskKind > TWV_TASK_UPDATECUBE) {
        /* a run without a valid task cannot do anything: refused, not reported as success */
        xpmlog(TWV_MSG_GROUP, 45, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    HandleCommonOverrides(state, node);
    commonTail(state, node);
}
