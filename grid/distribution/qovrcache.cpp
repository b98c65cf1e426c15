/*
** The scenario cache's dependency bitmaps: the run's risk-factor table,
** each method's record of the risk factors it reads (directly or through
** an array's elements), a scenario's changed risk factors and the test
** that a position must be priced.
*/
#include "grid/distribution/qovrcache.h"

#include <cmath>
#include <cstring>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"
#include "grid/pricing-setup/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;

typedef int32_t (*MethodListFn)(void**, MethodSpec**);
typedef ArraySpec* (*FindArrayFn)(void**, const char*, int32_t);

int32_t stripped(const char* name, int32_t n) {
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}

/* The risk factor named name[0..len), or null. */
const NameInfo* factorOf(const CacheRfTable* t, const char* name, int32_t len) {
    char key[72];
    if (t == nullptr || len <= 0 || len >= static_cast<int32_t>(sizeof key)) return nullptr;
    std::memcpy(key, name, static_cast<size_t>(len));
    key[len] = '\0';
    return static_cast<const NameInfo*>(qovrsk_hashfind(t->byName, key));
}

/* A method's record from its read arguments; false when memory runs out. */
bool prepareMethod(QOVPool* pool, const CacheRfTable* t, void** loader, MethodSpec* m) {
    auto* d = static_cast<CacheDeps*>(pool->alloc(pool, sizeof(CacheDeps), QOV_ALLOC_ZERO));
    if (d == nullptr) return false;
    d->bitmap = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(t->bytes), QOV_ALLOC_ZERO));
    if (d->bitmap == nullptr) {
        pool->free(pool, d);
        return false;
    }
    for (const MethodArg* a = m->argList; a != nullptr; a = a->next)
        if (a->input != 0)
            qovrcacheMarkName(t, loader, a->name, stripped(a->name, static_cast<int32_t>(strnlen(a->name, sizeof a->name))),
                              d->bitmap);
    m->cacheDeps = d;
    return true;
}

}  // namespace

CacheRfTable* qovrcacheRfTable(QOVPool* pool, NameInfo* vars, int32_t count, int32_t encoding) {
    if (pool == nullptr || count < 0 || (count > 0 && vars == nullptr)) return nullptr;
    auto* t = static_cast<CacheRfTable*>(pool->alloc(pool, sizeof(CacheRfTable), QOV_ALLOC_ZERO));
    if (t == nullptr) return nullptr;
    t->byName = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(count > 0 ? count : 1), 0, encoding);
    if (t->byName == nullptr) return nullptr;
    t->vars = vars;
    t->count = count;
    t->bytes = qovrcacheBitmapBytes(count);
    for (int32_t i = 0; i < count; ++i) {
        vars[i].attr[4] = i;
        const int32_t n = stripped(vars[i].name, 32);
        auto* key = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
        if (key == nullptr) return nullptr;
        std::memcpy(key, vars[i].name, static_cast<size_t>(n));
        /* the first of two equal names keeps its place */
        if (qovrsk_hashfind(t->byName, key) == nullptr && qovrsk_hashinsert2(t->byName, &vars[i], key, nullptr) != 0) return nullptr;
    }
    return t;
}

void qovrcacheMarkName(const CacheRfTable* t, void** loader, const char* name, int32_t len, uint8_t* map) {
    if (const NameInfo* v = factorOf(t, name, len)) {
        qovrcacheSetBit(map, v->attr[4]);
        return;
    }
    auto find = loader != nullptr ? reinterpret_cast<FindArrayFn>(loader[RSKU_FINDARRAY]) : nullptr;
    char key[72];
    if (find == nullptr || len <= 0 || len >= static_cast<int32_t>(sizeof key)) return;
    std::memcpy(key, name, static_cast<size_t>(len));
    key[len] = '\0';
    const ArraySpec* a = find(loader, key, -1);
    for (int32_t e = 0; a != nullptr && a->elements != nullptr && e < a->elementCount; ++e) {
        const char* element = a->elements[e].name;
        if (const NameInfo* v = factorOf(t, element, static_cast<int32_t>(strnlen(element, sizeof a->elements[e].name))))
            qovrcacheSetBit(map, v->attr[4]);
    }
}

QovStatus qovrcache_prepareMethods(CaptainNode* c) {
    NodeState* ns = c != nullptr ? c->node : nullptr;
    QovrskPrivate* q = computeOf(c);
    if (ns == nullptr || q == nullptr || (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) == 0) return QOV_OK;
    void** loader = ns->methodInstance;
    PricingProgram* p = pricingProgramOf(ns);
    if (q->cacheRf == nullptr) {
        q->cacheRf = qovrcacheRfTable(q->pool, p != nullptr ? p->marketVars : nullptr, p != nullptr ? p->marketCount : 0,
                                      ns->options.nameEncoding);
        if (q->cacheRf == nullptr) return kNoMemory;
    }
    for (int32_t slot : {RSKU_GETPRCMETHODS, RSKU_GETCPTYMETHODS, RSKU_GETMODELMETHODS}) {
        MethodSpec* list = nullptr;
        auto get = loader != nullptr ? reinterpret_cast<MethodListFn>(loader[slot]) : nullptr;
        if (get == nullptr || get(loader, &list) != 0) continue;
        for (MethodSpec* m = list; m != nullptr; m = m->next)
            if (m->cacheDeps == nullptr && !prepareMethod(q->pool, q->cacheRf, loader, m)) return kNoMemory;
    }
    return QOV_OK;
}

void qovrcacheChangedBits(const CacheRfTable* t, const double* scenario, const double* reference, int32_t V, int32_t h,
                          uint8_t* changed) {
    std::memset(changed, 0, static_cast<size_t>(t->bytes));
    for (int32_t i = 0; i < t->count; ++i) {
        const NameInfo& v = t->vars[i];
        const int32_t first = v.attr[1] / 8;
        const int32_t values = v.attr[0] >= 8 ? v.attr[0] / 8 : 1;
        bool differs = false;
        for (int32_t u = first; u < first + values && !differs; ++u)
            for (int32_t k = 0; k < h && !differs; ++k) {
                const double a = scenario[u + static_cast<int64_t>(k) * V], b = reference[u + static_cast<int64_t>(k) * V];
                const bool ma = std::isnan(a), mb = std::isnan(b);
                differs = ma != mb || (!ma && a != b);
            }
        if (differs) qovrcacheSetBit(changed, v.attr[4]);
    }
}

bool qovrcacheMustPrice(const uint8_t* work, const uint8_t* changed, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i)
        if ((work[i] & changed[i]) != 0) return true;
    return false;
}
