/*
** Least form of what the computed columns take from the benchmark
** exchange, replaced by the benchmark exchange (qovbench): the benchmark
** list.
*/
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/standin/standin.h"

const NameInfo* getBenchmarkVars(const BenchmarkStore* store, int32_t* count) {
    if (count != nullptr) *count = store != nullptr && store->vars != nullptr ? store->count : 0;
    return store != nullptr ? store->vars : nullptr;
}
