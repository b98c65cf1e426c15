/*
** The price cache of the pricing threads: a position whose pricing method
** is the previous position's and whose every variable that method reads
** is equal takes the previous position's state prices instead of running
** the method again. Position pricing and stress pricing ask it per
** position; the variables that matter are found once per method change
** from the method's argument list (and CURRENCY, which converts the flows
** of a cash-flow project's legs).
*/
#include <strings.h>

#include <cstring>

#include "grid/distribution/qovrcpty.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;

typedef QovRskHash* (*ArgHashFn)(void**, const char*);

/* The argument list of the named pricing method (the loader's slot), or null. */
QovRskHash* argHashOf(void** loader, const char* methodName) {
    if (loader == nullptr || loader[RSKU_GETPRICEARGHASH] == nullptr) return nullptr;
    return reinterpret_cast<ArgHashFn>(loader[RSKU_GETPRICEARGHASH])(loader, methodName);
}

bool isMissing(double x) { return x != x; }

typedef int32_t (*ProjectFn)(void**, Project**);
typedef int32_t (*ContainsFn)(void**, const char*, const char*);

/*
** In a cash-flow project the flows of a method that has a cash-flow leg
** are converted by the position's currency, so CURRENCY decides its
** prices: true when the method has the "maturity" leg or one of the
** project's legs.
*/
bool currencyDecides(void** loader, const char* methodName) {
    if (loader == nullptr || loader[RSKU_GETPROJECT] == nullptr || loader[CFMETHOD_CONTAINS] == nullptr) return false;
    Project* p = nullptr;
    reinterpret_cast<ProjectFn>(loader[RSKU_GETPROJECT])(loader, &p);
    if (p == nullptr || p->analysisType != 2) return false;
    auto contains = reinterpret_cast<ContainsFn>(loader[CFMETHOD_CONTAINS]);
    if (contains(loader, methodName, "maturity") != 0) return true;
    for (int32_t l = 0; l < p->legCount && p->legs != nullptr; ++l)
        if (p->legs[l].name[0] != '\0' && contains(loader, methodName, p->legs[l].name) != 0) return true;
    return false;
}

/* A buffer of n bytes in place of *slot when it is shorter; false when it cannot be had. */
bool sized(QOVPool* p, uint8_t** slot, int64_t* have, int64_t n) {
    if (*slot != nullptr && *have >= n) return true;
    if (*slot != nullptr) p->free(p, *slot);
    *slot = n > 0 ? static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(n), QOV_ALLOC_ZERO)) : nullptr;
    *have = *slot != nullptr ? n : 0;
    return n <= 0 || *slot != nullptr;
}

}  // namespace

int32_t same_position(uint8_t* flags, uint8_t* firstTime, int32_t count, const NameInfo* vars, void** inst, int32_t scoring,
                      const uint8_t* current, const uint8_t* previous, int32_t rowLength, const XString*,
                      const char* methodName) {
    if (*firstTime != 0) {
        QovRskHash* args = argHashOf(inst, methodName);
        if (args == nullptr) return 0;
        *firstTime = 0;
        if (count > 0) std::memset(flags, 0, static_cast<size_t>(count));
        int32_t currency = -1;   /* -1 not asked yet */
        for (int32_t i = 0; i < count; ++i) {
            char key[64] = {};
            int32_t n = static_cast<int32_t>(strnlen(vars[i].name, 32));
            while (n > 0 && vars[i].name[n - 1] == ' ') --n;
            std::memcpy(key, vars[i].name, static_cast<size_t>(n));
            if (scoring != 0 && ((n == 6 && strncasecmp(key, "CPTYID", 6) == 0) ||
                                 (n == 14 && strncasecmp(key, "COUNTERPARTYID", 14) == 0))) {
                flags[i] = 1;
                continue;
            }
            if (n == 8 && strncasecmp(key, "CURRENCY", 8) == 0) {
                if (currency < 0) currency = currencyDecides(inst, methodName) ? 1 : 0;
                if (currency != 0) {
                    flags[i] = 1;
                    continue;
                }
            }
            const auto* arg = static_cast<const MethodArg*>(qovrsk_hashfind(args, key));
            if (arg != nullptr && arg->input != 0) flags[i] = 1;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (flags[i] == 0) continue;
        const NameInfo& v = vars[i];
        const int32_t offset = v.attr[1];
        const int32_t length = v.kind != 0 ? 8 : v.attr[0];
        if (offset < 0 || length <= 0 || offset + length > rowLength) return 0;
        if (v.kind == 0) {
            if (std::memcmp(current + offset, previous + offset, static_cast<size_t>(length)) != 0) return 0;
            continue;
        }
        double a = 0, b = 0;
        std::memcpy(&a, current + offset, 8);
        std::memcpy(&b, previous + offset, 8);
        if (isMissing(a) || isMissing(b)) {
            if (isMissing(a) != isMissing(b)) return 0;
            continue;
        }
        if (a != b) return 0;
    }
    return 1;
}

QovStatus CheckPriceCaching(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    t->cacheHit = 0;
    if (q->priceCaching == 0 || t->deltaGamma != 0 || t->method == nullptr || t->positionRow == nullptr) return QOV_OK;
    if (t->cachedMethod != nullptr && (t->cachedMethod->flags & RSK_MFLAG_NOCACHE) != 0) return QOV_OK;
    const int32_t L = t->positionRowLength;
    if (t->method != t->cachedMethod || L != t->cachedRowLength) {
        t->cachedMethod = t->method;
        t->cacheFirstTime = 1;
        if (!sized(t->pool, &t->cachedRow, &t->cachedRowCapacity, L)) return kNoMemory;
        std::memcpy(t->cachedRow, t->positionRow, static_cast<size_t>(L));
        t->cachedRowLength = L;
        return QOV_OK;
    }
    const NodeState* ns = q->node;
    const int32_t n = ns != nullptr ? ns->posVarCount : 0;
    int64_t have = t->relevantCapacity;
    if (!sized(t->pool, &t->relevantVars, &have, n)) return kNoMemory;
    t->relevantCapacity = have;
    const auto* xs = static_cast<const XString*>(t->vectors.words[PDVW_XSTRINGS]);
    /* a scored position's counterparty decides its prices too */
    const int32_t scoring = ns != nullptr && ns->cpty != nullptr && ns->cpty->scoring != nullptr ? 1 : 0;
    t->cacheHit = same_position(t->relevantVars, &t->cacheFirstTime, n, ns != nullptr ? ns->posVars : nullptr, q->loader,
                                scoring, t->positionRow, t->cachedRow, L, xs, t->methodName) != 0
                      ? 1
                      : 0;
    if (t->cacheHit != 0) ++t->cachedPositions;
    else std::memcpy(t->cachedRow, t->positionRow, static_cast<size_t>(L));
    return QOV_OK;
}

void HandleStressCaching(ThreadCtx* t, double* cacheRow, double* values, int32_t V, double* mtm, int32_t M) {
    if (t->owner->priceCaching == 0 || cacheRow == nullptr) return;
    if (t->cacheHit == 0) {
        if (values != nullptr && V > 0) std::memcpy(cacheRow, values, static_cast<size_t>(V) * sizeof(double));
        if (mtm != nullptr && M > 0) std::memcpy(cacheRow + V, mtm, static_cast<size_t>(M) * sizeof(double));
        return;
    }
    if (values != nullptr && V > 0) std::memcpy(values, cacheRow, static_cast<size_t>(V) * sizeof(double));
    if (mtm != nullptr && M > 0) std::memcpy(mtm, cacheRow + V, static_cast<size_t>(M) * sizeof(double));
}
