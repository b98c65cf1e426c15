/*
** Least forms of what the computed columns take from the worker query
** engine and the benchmark exchange, replaced by the query engine's
** hierarchical roll-up (qovrhierrollup) and the benchmark exchange (qovbench): the
** roll-up column count, their stress sizing, and the benchmark list.
*/
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/standin/standin.h"

const NameInfo* getBenchmarkVars(const BenchmarkStore* store, int32_t* count) {
    if (count != nullptr) *count = store != nullptr && store->vars != nullptr ? store->count : 0;
    return store != nullptr ? store->vars : nullptr;
}

int32_t qovrskGetNumCrus(const NodeState* ns) {
    const int32_t columns = ns->computed != nullptr ? ns->computed->count : 0;
    const int32_t units = ns->cruSize > 0 ? ns->cruSize : 0;
    return units < columns ? units : columns;
}

QovStatus CalcCruSizeStress(NodeState* ns, int32_t) {
    if (qovrskGetNumCrus(ns) == 0) return QOV_OK;
    return standinRefuse(ns, L"computed roll-up units of stress runs");
}
