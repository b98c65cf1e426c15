/*
** The host risk engine's copulas: copula objects (object type 43) with their
** record, the inline copula records of analyses and project correlation
** settings, and finding a copula object by name. Callers: the environment
** store's loaders and the procedures that define copulas.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

constexpr int32_t kCopulaType = 43;

}  // namespace

extern "C" {

void rskcopulaClear(RiskSession* s, RiskCopula* c) {
    if (s == nullptr || c == nullptr) return;
    if (c->covarianceMatrix.text != nullptr) s->pool->free(s->pool, c->covarianceMatrix.text);
    if (c->probabilities != nullptr) s->pool->free(s->pool, c->probabilities);
    if (c->variances != nullptr) s->pool->free(s->pool, c->variances);
    *c = RiskCopula{};
}

RiskCopula* rskcopulaNew(RiskSession* s) {
    if (s == nullptr) return nullptr;
    return static_cast<RiskCopula*>(rskpool::zalloc(s, sizeof(RiskCopula)));
}

int32_t rskcopulad(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                   RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskCopula*>(*payload); old != nullptr) {
        rskcopulaClear(s, old);
        return 0;
    }
    *payload = rskcopulaNew(s);
    return *payload != nullptr ? 0 : 2;
}

int32_t rskcopulaf(RiskSession* s, void* payload) {
    auto* c = static_cast<RiskCopula*>(payload);
    if (s == nullptr || c == nullptr) return 1;
    rskcopulaClear(s, c);
    s->pool->free(s->pool, c);
    return 0;
}

RiskObjectHeader* rskcopula(RiskSession* s, const NameValue* name) {
    if (s == nullptr || name == nullptr) return nullptr;
    RiskSymTable* t = rsp_get_rsksymtbl(s, kCopulaType, 0);
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

}  // extern "C"
