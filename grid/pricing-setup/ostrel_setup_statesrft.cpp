/*
** The transformation program of a states-only PRICE run on a Captain: the
** project's risk-factor transformation methods compiled on an executor of
** their own over the market-state variables, before step 32 makes the
** states they transform.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

namespace {

/* A failed set-up item: its message, then the set-up's status 1. */
QovStatus setUpFails(NodeState* ns, int32_t message) {
    if (message != 0) taskMsg(ns, QOV_LVL_ERROR, message);
    return 1;
}

}  // namespace

QovStatus StatesOnlyTransformSetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    auto hasRft = loaderOp<HasRftFn>(ns, RSKU_HASRFTMETHODS);
    if (hasRft == nullptr || hasRft(ns->methodInstance) == 0) return QOV_OK;
    if (ns->program != nullptr || c->isActive == 0) return QOV_OK;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(sizeof(PricingProgram)));
        return 1;
    }
    ns->program = p;
    p->mark = gridClock();
    p->slots = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    p->marketVars = c->stateVars;
    p->marketCount = c->stateVars != nullptr ? c->stateVarCount : 0;
    /* one execution slot per pricing thread: no slot is shared */
    if (!newExecutor(c, p)) return 0x803FC002u;
    /* the project's own methods come with the pricing program's text */
    typedef int32_t (*NamesFn)(void**, MethodName**);
    MethodName* project = nullptr;
    auto names = loaderOp<NamesFn>(ns, RSKU_GETPROJMETHODNAMES);
    const bool projectMethods = names != nullptr && names(ns->methodInstance, &project) == 0 && project != nullptr;
    const PricingBuildParams b{0, 0, 1, 0, projectMethods ? 1 : 0};
    if (BuildPricingProgram(c, p, &b) != QOV_OK) return 1;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    if (api->generate(cc, nullptr, 0, 0) != QOV_OK) return setUpFails(ns, 186);
    if ((ns->options.runFlags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr)
        ptrs(ns->methodInstance, p->executor);
    if (pricingRftMethods(c, p) != QOV_OK) return 1;
    typedef QovStatus (*LinkRftFn)(void**, CmpExecutor*, DvxExec*);
    auto link = loaderOp<LinkRftFn>(ns, RSKU_LINKSYMBOLSRFT);
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e) != QOV_OK)
            return setUpFails(ns, 0);
    }
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr ||
        qovrskPricingProgram(q, ns->methodInstance, p->executor, nullptr, ostrelRunMethodOnSlot) != QOV_OK)
        return 1;
    p->built = 1;
    /* the base case's lags from the environment's lag data, then the project's global INIT block */
    if (PricingBaseCaseLags(c, p) != QOV_OK) return setUpFails(ns, 203);
    if (ProjectGlobalInit(q) == QOV_OK) return QOV_OK;
    if (const int32_t code = GetProjectAbortRC(q); code != 0) taskMsg(ns, QOV_LVL_ERROR, 269, code);
    (void)ProjectGlobalTerm(q);
    return 0x84BFF90Du;
}
