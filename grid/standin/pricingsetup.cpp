/*
** Least forms of the Captain set-up and of the pricing engine's compute
** object, replaced by the Captain set-up module ostrel of grid/pricing-setup
** and by the pricing engine: the compute object made at the instance step,
** values and the state allocation handed to it, the imports kept as
** received, and the description step on a run without programs.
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

QovStatus rsku_importMetadataFromMemory(CaptainNode*, const char* image, int32_t length, int32_t) {
    return image != nullptr && length > 0 ? QOV_OK : QOV_S_BADARG;
}

QovStatus rsku_importDataFromMemory(CaptainNode*, const char* image, int32_t length, int32_t) {
    return image != nullptr && length > 0 ? QOV_OK : QOV_S_BADARG;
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

/*
** The Captain's side of the General's description step on a run without
** mitigation, counterparties, scenario cash flows or input methods: the
** position variables, the group-by choice, the per-variable entries and
** the output variables are received and kept; no program is built, so a
** run with output variables is refused at the step's sync point.
*/
QovStatus PricingVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t g = t->generalRank;
    QovStatus st = QOV_OK;
    if (ns->options.mitCount != 0 || ns->options.cptyCount != 0)
        st = standinRefuse(ns, L"mitigation and counterparty set-up");
    int32_t n = 0;
    if (st == QOV_OK) {
        ostrelBcastInt(&n, g);
        if (n > 0) {
            NameInfo* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
            st = vars == nullptr ? QOV_S_NOMEM : ostrel_bcastNameInfo(ns->base.pool, vars, n, g, t->commWorld, ns->ownRank);
            ns->posVars = vars;
            ns->posVarCount = n;
        }
        int32_t index = -1, setting = 0;
        ostrelBcastInt(&index, g);
        ostrelBcastInt(&setting, g);
        posSetGroupBy(ns, index);
        int32_t entries = 0;
        ostrelBcastInt(&entries, g);
        if (entries > 0)
            qovrSendRecvBcast(nullptr, static_cast<int64_t>(entries) * 33, t->typeChar, g, -1, t->commWorld,
                              ns->ownRank, &st);
        if (st == OSTREL_S_NULLBUF) st = QOV_OK;
        int32_t outVars = 0;
        ostrelBcastInt(&outVars, g);
        if (outVars > 0) {
            NameInfo* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(outVars) * sizeof(NameInfo)));
            const QovStatus got = vars == nullptr ? QOV_S_NOMEM
                                                  : ostrel_bcastNameInfo(ns->base.pool, vars, outVars, g, t->commWorld, ns->ownRank);
            if (st == QOV_OK) st = got;
            if (st == QOV_OK) st = standinRefuse(ns, L"pricing program");
        }
    }
    /* journals, the sync point, the program file (none is written here), journals, the second sync */
    journalToGeneral(c, JNL_NODE);
    QovStatus v = capSyncPoint(st);
    if (v != QOV_OK) return OSTREL_S_STOP;
    st = capSendFileToGen(c, nullptr, 1);
    journalToGeneral(c, JNL_NODE);
    v = capSyncPoint(st);
    return v != QOV_OK ? OSTREL_S_STOP : QOV_OK;
}
