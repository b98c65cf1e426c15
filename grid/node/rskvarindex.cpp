/*
** Look-ups of the grid node in the method extension's instance through
** its operation slots: variable level, transformation methods, encoding.
** Step 23, the states-only set-up and the Monte Carlo settings call them.
*/
#include "grid/node/rskvarindex.h"

#include <strings.h>

#include "methods/qovrskutil.h"

// Operation slots are stored untyped, so each look-up casts its slot to the signature called here,
// with the instance itself as first argument; a changed slot signature must be changed in these
// casts too. A null instance or an empty slot gives the same -1 as a name not found.
int32_t rskVarLevel(void** inst, const char* name, int32_t len) {
    if (inst == nullptr || inst[RSKU_FINDVAR] == nullptr) return -1;
    using FindVar = RfVarSpec* (*)(void**, const char*, int32_t);
    const RfVarSpec* found = reinterpret_cast<FindVar>(inst[RSKU_FINDVAR])(inst, name, len);
    return found != nullptr ? found->measurementLevel : -1;
}

int32_t rskHasRftMethods(void** inst) {
    if (inst == nullptr || inst[RSKU_HASRFTMETHODS] == nullptr) return 0;
    // Folds any non-zero answer, negative ones included, into 1.
    return reinterpret_cast<int32_t (*)(void**)>(inst[RSKU_HASRFTMETHODS])(inst) != 0 ? 1 : 0;
}

int32_t rskEncoding(void** inst) {
    if (inst == nullptr || inst[RSKU_GETENCODING] == nullptr) return 0;
    return reinterpret_cast<int32_t (*)(void**)>(inst[RSKU_GETENCODING])(inst);
}

void rskEachRiskFactor(void** inst, bool (*visit)(void* context, const char* name), void* context) {
    RfVarSpec* head = nullptr;
    // The null tests must come before the call, and a non-zero status ends the look-up before head
    // is walked.
    if (inst == nullptr || inst[RSKU_GETVARS] == nullptr ||
        reinterpret_cast<int32_t (*)(void**, RfVarSpec**)>(inst[RSKU_GETVARS])(inst, &head) != 0)
        return;
    for (const RfVarSpec* v = head; v != nullptr; v = v->next)
        if (!visit(context, v->name)) return;
}

void rskEachTypeVarWithoutValue(void** inst, const char* type, int32_t length,
                                bool (*visit)(void* context, const char* name), void* context) {
    if (inst == nullptr || inst[RSKU_GETINSTTYPE] == nullptr || length <= 0) return;
    using GetType = InstType* (*)(void**, const char*, int32_t);
    const InstType* t = reinterpret_cast<GetType>(inst[RSKU_GETINSTTYPE])(inst, type, length);
    for (const DefaultValue* d = t != nullptr ? t->defaults : nullptr; d != nullptr; d = d->next) {
        // Comparing numValue with itself is false only for NaN, so a type 1 default of 0 counts as
        // a value while NaN does not. A type 2 default needs just a non-null pointer; any other
        // type counts as without value.
        const bool valued = (d->type == 1 && d->numValue == d->numValue) || (d->type == 2 && d->charValue != nullptr);
        if (!valued && !visit(context, d->name)) return;
    }
    // Extra names carry no default record, so they are reported unconditionally, after the
    // defaults.
    for (int32_t e = 0; t != nullptr && e < t->extraCount; ++e)
        if (!visit(context, t->extraNames[e])) return;
}

bool rskIsTypeVar(void** inst, const char* type, int32_t length, const char* name) {
    if (inst == nullptr || inst[RSKU_GETINSTTYPE] == nullptr || length <= 0) return false;
    using GetType = InstType* (*)(void**, const char*, int32_t);
    const InstType* t = reinterpret_cast<GetType>(inst[RSKU_GETINSTTYPE])(inst, type, length);
    // Unlike rskEachTypeVarWithoutValue, this also accepts variables that have a value. Case is
    // ignored: "rate" matches "RATE".
    for (const DefaultValue* d = t != nullptr ? t->defaults : nullptr; d != nullptr; d = d->next)
        if (strncasecmp(d->name, name, sizeof d->name) == 0) return true;
    for (int32_t e = 0; t != nullptr && e < t->extraCount; ++e)
        if (strncasecmp(t->extraNames[e], name, sizeof t->extraNames[e]) == 0) return true;
    return false;
}
