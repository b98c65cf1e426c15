/*
** The host risk engine's distortion measures, scenario cash flows and
** drivers: their payloads, which the environment store's loaders then fill
** with parameters, legs, instrument variables, risk factors and drivers.
** Callers: those loaders and the procedures that define these objects.
*/
#include <cstring>
#include <initializer_list>

#include "qov/risk.h"
#include "rskpool.h"

using rskpool::freshPayload;
using rskpool::setText;

extern "C" {

// Defining a measure again replaces the old payload. Its parameters are a separate block reachable
// only through it, so they are given back before freshPayload renews the payload. New parameters
// are not set here; the loaders attach them.
int32_t rskdmsrd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                 const NameValue* function, double minReplications, void*, int32_t, int32_t type, int32_t measureType,
                 RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskDistortion*>(*payload); old != nullptr && old->parameters != nullptr)
        s->pool->free(s->pool, old->parameters);
    auto* d = freshPayload<RiskDistortion>(s, payload);
    if (d == nullptr) return 2;
    d->type = type;
    // Stored as a plain 0 or 1: a measure type of 7 becomes 1.
    d->measureType = measureType != 0 ? 1 : 0;
    d->minReplications = minReplications;
    // The result of setText is the routine's own result; by this point the payload has been made
    // and its numbers are set.
    return setText(&d->function, d->functionBuf, 60, function);
}

int32_t rskscencfd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                   const NameValue* marketData, char valueFlag, int32_t, void*, char keyCase, void*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* c = freshPayload<RiskScenarioCf>(s, payload);
    if (c == nullptr) return 2;
    c->valueFlag = valueFlag;
    c->keyCase = keyCase == 'I' || keyCase == 'S' ? keyCase : ' ';
    return setText(&c->marketData, c->marketDataBuf, RSK_NAME_MAX, marketData);
}

int32_t rskdmsrf(RiskSession* s, void* payload) {
    auto* d = static_cast<RiskDistortion*>(payload);
    if (s == nullptr || d == nullptr) return 1;
    s->pool->free(s->pool, d->parameters);
    s->pool->free(s->pool, d);
    return 0;
}

// Leg names are carved from shared blocks, so they cannot be freed one at a time; giveKindNames
// puts them on the session's free list. The cash flow itself is an ordinary block and goes back to
// the pool.
int32_t rskscencff(RiskSession* s, void* payload) {
    auto* c = static_cast<RiskScenarioCf*>(payload);
    if (s == nullptr || c == nullptr) return 1;
    rskpool::giveKindNames(s, c->legs);
    s->pool->free(s->pool, c);
    return 0;
}

// Three lists with two kinds of ownership: a variable and its three texts are blocks of their own
// and are freed, while risk factor and driver names return to the session's free list. The next
// link is read before the variable is freed.
int32_t rskdriverf(RiskSession* s, void* payload) {
    auto* d = static_cast<RiskDriver*>(payload);
    if (s == nullptr || d == nullptr) return 1;
    for (RiskDriverVar* v = d->variables; v != nullptr;) {
        RiskDriverVar* next = v->next;
        for (const NameValue* t : {&v->name, &v->ref1, &v->ref2}) s->pool->free(s->pool, t->text);
        s->pool->free(s->pool, v);
        v = next;
    }
    rskpool::giveKindNames(s, d->riskFactors);
    rskpool::giveKindNames(s, d->drivers);
    s->pool->free(s->pool, d);
    return 0;
}

// Of the many arguments only the level is kept; the variables, risk factors and drivers are linked
// in afterwards by the loaders.
int32_t rskdriverd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*, void*,
                   double level, void*, int32_t, void*, int32_t, void*, RiskObjectHeader*, int32_t) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* d = freshPayload<RiskDriver>(s, payload);
    if (d == nullptr) return 2;
    d->level = level;
    return 0;
}

}  // extern "C"
