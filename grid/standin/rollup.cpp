/*
** Least form of the hierarchical roll-up of the worker query engine
** (qovrhierrollup), the part that drives the roll-up methods around each
** hierarchy node: each node's method runs for every market state and
** horizon of every pricing thread, on the thread's own execution slot,
** and a method that ranks values gets the node's ranked values prepared
** before its runs (andrith slot 102) and released after them (slot 103).
** The slots run one after another on the calling thread.
*/
#include <cstring>

#include "grid/standin/standin.h"
#include "methods/qovrskinst.h"
#include "qov/dorvex.h"

namespace {

typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef int32_t (*RankedFn)(CmpExecutor*);
typedef int32_t (*StartRankFn)(CmpExecutor*, const RollupThreads*, int32_t, int32_t);
typedef int32_t (*FinishRankFn)(CmpExecutor*);
typedef void (*SetSlotIntFn)(CmpExecutor*, int32_t, int32_t);
typedef RuntimeCtx* (*CtxFn)(CmpExecutor*, int32_t);

constexpr int32_t kSlotSetReplication = 57;
constexpr int32_t kSlotSetHorizon = 59;
constexpr int32_t kSlotSetPhysicalCube = 63;
constexpr int32_t kSlotRanked = 100;
constexpr int32_t kSlotStartRank = 102;
constexpr int32_t kSlotFinishRank = 103;
constexpr int32_t kSlotRuntimeCtx = 123;

template <typename F>
F op(void** runtime, int32_t slot) {
    return reinterpret_cast<F>(runtime[slot]);
}

/* One node's method on one thread's slot over the thread's states of every cube and every horizon. */
QovStatus runThread(void** runtime, CmpExecutor* x, const RollupRun* run, const RollupThreadStore* th, int32_t slot,
                    const RollupDriveNode* n, RollupNodeCtx* ctx, DvxExec* e) {
    const RunMethodFn runMethod = op<RunMethodFn>(runtime, QRI_RUNMETHOD);
    const SetSlotIntFn setRep = op<SetSlotIntFn>(runtime, kSlotSetReplication);
    const SetSlotIntFn setHorizon = op<SetSlotIntFn>(runtime, kSlotSetHorizon);
    const SetSlotIntFn setCube = op<SetSlotIntFn>(runtime, kSlotSetPhysicalCube);
    double* block = th->nodeValues[n->ctx->node];
    for (int32_t k = 0; k < run->cubeCount; ++k) {
        const RollupCube& cube = run->cubes[k];
        /* the thread's first state of this cube among the node's states */
        int32_t first = 0;
        for (const RollupThreadStore* o = th - slot; o < th; ++o) first += o->states[k];
        setCube(x, slot, k);
        for (int32_t hz = 0; hz < cube.horizons; ++hz) {
            setHorizon(x, slot, hz + 1);
            const int64_t g = cube.firstHorizon + hz;
            for (int32_t s = 0; s < th->states[k]; ++s) {
                setRep(x, slot, first + s + 1);
                ctx->nodeValues = block + (g * th->rowsPerHorizon + s) * run->outVarCount;
                if (QovStatus st = runMethod(x, e, n->method, DVX_BLOCK_MAIN, nullptr, 0); st != QOV_OK) return st;
            }
        }
    }
    return QOV_OK;
}

}  // namespace

QovStatus executeHierarchicalRollup(NodeState* ns, void** runtime, CmpExecutor* x, const RollupThreads* threads,
                                    const RollupDriveNode* nodes, int32_t count, RollupNodeCtx* slotCtx) {
    const RollupRun* run = ns != nullptr ? ns->rollupRun : nullptr;
    if (runtime == nullptr || x == nullptr || run == nullptr || threads == nullptr || slotCtx == nullptr ||
        (count > 0 && nodes == nullptr))
        return ns != nullptr ? standinRefuse(ns, L"roll-up of a hierarchy without its program or run shape")
                             : QOV_S_FAILED;
    if (ns->compiler == nullptr) return standinRefuse(ns, L"roll-up without the method compiler");
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    if (threads->count > api->slotCount(x->compiler))
        return standinRefuse(ns, L"roll-up on more pricing threads than execution slots");
    const bool ranked = op<RankedFn>(runtime, kSlotRanked)(x) != 0;
    const CtxFn ctxOf = op<CtxFn>(runtime, kSlotRuntimeCtx);
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < count && st == QOV_OK; ++i) {
        const RollupDriveNode& n = nodes[i];
        if (n.ctx == nullptr || n.method == nullptr) return standinRefuse(ns, L"roll-up node without its method");
        if (ranked && op<StartRankFn>(runtime, kSlotStartRank)(x, threads, n.methodIndex, n.ctx->node) != 0)
            return QOV_S_NOMEM;
        for (int32_t t = 0; t < threads->count && st == QOV_OK; ++t) {
            /* each slot sees the node through its own copy, whose output row moves with the state */
            slotCtx[t] = *n.ctx;
            RuntimeCtx* rc = ctxOf(x, t);
            DvxExec* e = api->slotHandle(x->compiler, t);
            if (rc == nullptr || e == nullptr) {
                st = QOV_S_FAILED;
                break;
            }
            rc->forcedHier = &slotCtx[t];
            st = runThread(runtime, x, run, &threads->threads[t], t, &n, &slotCtx[t], e);
            rc->forcedHier = nullptr;
        }
        if (ranked) op<FinishRankFn>(runtime, kSlotFinishRank)(x);
    }
    return st;
}
