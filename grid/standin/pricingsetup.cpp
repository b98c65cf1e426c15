/*
** Least forms of the Captain set-up and of the pricing engine's compute
** object, replaced by the Captain set-up module ostrel of grid/pricing-setup
** and by the pricing engine: the compute object made at the instance step
** and the values and the state allocation handed to it.
*/
#include <cstring>

#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel.h"
#include "grid/standin/standin.h"
#include "qovext.h"
#include "qovjnl.h"

QovStatus UpdateInstance(CaptainNode* c) { return StandinComputeCreate(c); }

QovStatus SetupQovRskInst(CaptainNode*) { return QOV_OK; }

QovStatus SetupQovRskUtil(CaptainNode* c) {
    const QovStatus st = GenLoadQovrskUtil(c->node);
    return st == QOV_OK ? QOV_OK : QOV_S_BADARG;
}

QovStatus ValueSet(CaptainNode* c, int32_t code, int64_t value, void* address) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return QOV_OK;
    const int32_t v = static_cast<int32_t>(value);
    switch (code) {
    case VALUESET_STATE_OFFSET:
    case VALUESET_STATE_COUNT: return ValueSet(q, static_cast<uint32_t>(code), &v);
    case VALUESET_DRAWS: {
        const double* draws = static_cast<const double*>(address);
        q->normalDrawCount = draws != nullptr ? value : 0;
        q->shape.drawsPerStep = c->node->factorRows;
        return ValueSet(q, CV_DRAWS, &draws);
    }
    case VALUESET_STATE_VECTOR:
    case VALUESET_VAR_INDEX: return ValueSet(q, static_cast<uint32_t>(code), &address);
    default: return QOVRSK_S_TYPED;
    }
}

QovStatus PerformTaskAllocateRfac(CaptainNode* c, int32_t count) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return count == 0 ? QOV_OK : standinRefuse(c->node, L"pricing engine");
    ValueSet(q, CV_STATE_COUNT, &count);
    ThreadTask task{};
    task.kind = TASK_ALLOCATE_RFAC;
    return PerformTask(q, &task);
}

QovStatus SetupScenCfKeyIdLkup(CaptainNode*) { return QOV_OK; }
