/*
** The host risk engine's securitizations: the data and external tables,
** project, allocation method, and the order and variable names a loader
** gathered. Callers: the environment store's securitization loader and the
** procedures that define securitizations.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::setText;
using rskpool::zalloc;

// Builds and releases a securitization payload whose order and variable names are deep copies in
// the session pool. rsksecurd makes the payload, or empties and refills an existing one, with
// copyNames filling both lists; rsksecurf gives all of it back. freeNames serves both and the
// failure path of copyNames, so a list pointer and its count must stay in step; a null list is
// passed over.
void freeNames(RiskSession* s, NameValue* names, int32_t count) {
    if (names == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        if (names[i].text != nullptr) s->pool->free(s->pool, names[i].text);
    s->pool->free(s->pool, names);
}

/* A copy of count names with their own texts; 0, 1 refused, 2 without memory (nothing kept then). */
int32_t copyNames(RiskSession* s, const NameValue* from, int32_t count, NameValue** to) {
    *to = nullptr;
    if (count < 0 || (count > 0 && from == nullptr)) return 1;
    if (count == 0) return 0;
    auto* names = static_cast<NameValue*>(zalloc(s, sizeof(NameValue) * static_cast<uint64_t>(count)));
    if (names == nullptr) return 2;
    for (int32_t i = 0; i < count; ++i) {
        // The whole count goes to freeNames although later entries are unfilled; it skips them
        // because their text is still null in the zeroed array.
        if (rskvarstr(s, &names[i], from[i].text, from[i].length) != 0) {
            freeNames(s, names, count);
            return 2;
        }
    }
    *to = names;
    return 0;
}

}  // namespace

extern "C" {

int32_t rsksecurf(RiskSession* s, void* payload) {
    auto* p = static_cast<RiskSecuritization*>(payload);
    if (s == nullptr || p == nullptr) return 1;
    freeNames(s, p->orders, p->orderCount);
    freeNames(s, p->variables, p->variableCount);
    s->pool->free(s->pool, p);
    return 0;
}

int32_t rsksecurd(RiskSession* s, void** payload, const NameValue*, const NameValue* project, const NameValue*,
                  const NameValue*, const NameValue* allocation, const NameValue* dataRef, const NameValue* extRef,
                  const NameValue* orders, int32_t orderCount, const NameValue* variables, int32_t variableCount,
                  RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* p = static_cast<RiskSecuritization*>(*payload);
    if (p != nullptr) {
        // The old lists go before the struct is overwritten, since it holds the pointers to them;
        // the arguments therefore must not point into the payload being refilled.
        freeNames(s, p->orders, p->orderCount);
        freeNames(s, p->variables, p->variableCount);
        *p = RiskSecuritization{};
    } else {
        p = static_cast<RiskSecuritization*>(zalloc(s, sizeof(RiskSecuritization)));
        if (p == nullptr) return 2;
        *payload = p;
    }
    // From here a failure leaves the payload with the caller, partly filled; rsksecurf can still
    // free it, because a list not yet copied is null with count 0.
    if (setText(&p->dataRef, p->dataRefBuf, RSK_TABLE_TEXT_MAX, dataRef) != 0 ||
        setText(&p->extRef, p->extRefBuf, RSK_TABLE_TEXT_MAX, extRef) != 0 ||
        setText(&p->project, p->projectBuf, RSK_NAME_MAX, project) != 0 ||
        setText(&p->allocation, p->allocationBuf, RSK_NAME_MAX, allocation) != 0)
        return 1;
    int32_t rc = copyNames(s, orders, orderCount, &p->orders);
    if (rc != 0) return rc;
    p->orderCount = orderCount;
    rc = copyNames(s, variables, variableCount, &p->variables);
    if (rc != 0) return rc;
    p->variableCount = variableCount;
    return 0;
}

}  // extern "C"
