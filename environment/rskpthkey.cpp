/*
** Library keys: the session's two tables that tie each library's numeric
** key for an environment to the libref the session uses for it, their hash
** and order functions, making new keys, and the key lookups. Callers: the
** libref table of an environment, reference resolution, the kind loaders.
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "shash.h"
#include "support/skmem.h"

namespace {

constexpr double kKeyLimit = 9007199254740992.0;   /* 2^53 */
constexpr int32_t kBuckets = 10;                    /* requested: the tables get 29 */

/* The host's case-folding table entry of c (ASCII without host tables). */
int32_t fold(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (v_global_gcb_anchor != nullptr) return v_global_gcb_anchor->upcase[u];
    return u >= 'a' && u <= 'z' ? u - 32 : u;
}

int32_t nameSum(const LibrefKeyEntry* e) {
    const int32_t L = e->nameLen < 0 ? 0 : (e->nameLen > 32 ? 32 : e->nameLen);
    int32_t h = 0;
    for (int32_t i = 0; i < L; ++i) h += fold(e->name[i]) * ((L - 1 - i) ^ 31);
    return h;
}

int32_t compareNames(const LibrefKeyEntry* a, const LibrefKeyEntry* b) {
    if (a->nameLen != b->nameLen) return a->nameLen < b->nameLen ? -1 : 1;
    return wzbcup(a->name, b->name, a->nameLen);
}

shash_table* k2l(RiskSession* s) { return static_cast<shash_table*>(s->keyToLib); }
shash_table* l2k(RiskSession* s) { return static_cast<shash_table*>(s->libToKey); }

/* The tables on first use: they live in the key-entry pool and go with it. */
bool ready(RiskSession* s) {
    if (s->keyToLib == nullptr || s->libToKey == nullptr) rskpthCreateKeyLibHashes(s);
    return s->keyToLib != nullptr && s->libToKey != nullptr;
}

void probeFor(LibrefKeyEntry* p, const EnvironmentRecord* env) {
    std::memset(p, 0, sizeof *p);
    p->nameLen = env != nullptr ? env->nameLen : 0;
    if (p->nameLen > 32) p->nameLen = 32;
    if (p->nameLen > 0) std::memcpy(p->name, env->name, static_cast<size_t>(p->nameLen));
}

int64_t clockKey(RiskSession* s) {
    const double t = s->keyClock != nullptr ? s->keyClock() : ztime();
    return std::isfinite(t) ? static_cast<int64_t>(t) : 0;
}

}  // namespace

extern "C" {

int64_t key2lib_hashfunc(const void* key, int32_t buckets, int32_t) {
    const LibrefKeyEntry* e = static_cast<const LibrefKeyEntry*>(key);
    int64_t r = e->key % buckets;
    if (r < 0) r += buckets;
    int32_t h = static_cast<int32_t>(r) + nameSum(e);
    return static_cast<uint32_t>(h) % static_cast<uint32_t>(buckets);
}

int32_t key2lib_compfunc(const void* a, const void* b, int32_t) {
    const LibrefKeyEntry* x = static_cast<const LibrefKeyEntry*>(a);
    const LibrefKeyEntry* y = static_cast<const LibrefKeyEntry*>(b);
    if (x->key != y->key) return x->key < y->key ? -1 : 1;
    return compareNames(x, y);
}

int64_t lib2key_hashfunc(const void* key, int32_t buckets, int32_t) {
    const LibrefKeyEntry* e = static_cast<const LibrefKeyEntry*>(key);
    int32_t h = 0;
    for (int32_t i = 0; i < 8; ++i) h += fold(e->libref[i]) * (24 + i);
    h += nameSum(e);
    return static_cast<uint32_t>(h) % static_cast<uint32_t>(buckets);
}

int32_t lib2key_compfunc(const void* a, const void* b, int32_t) {
    const LibrefKeyEntry* x = static_cast<const LibrefKeyEntry*>(a);
    const LibrefKeyEntry* y = static_cast<const LibrefKeyEntry*>(b);
    int32_t c = wzbcup(x->libref, y->libref, 8);
    return c != 0 ? c : compareNames(x, y);
}

int32_t rskpthCreateKeyLibHashes(RiskSession* s) {
    if (s == nullptr) return 1;
    QOVPool* pool = s->keyPool != nullptr ? s->keyPool : s->pool;
    if (s->keyToLib == nullptr) {
        shash_config c{pool, 0, kBuckets, 10, key2lib_hashfunc, key2lib_compfunc, 0};
        s->keyToLib = shash_create_table(&c);
    }
    if (s->libToKey == nullptr) {
        shash_config c{pool, 0, kBuckets, 10, lib2key_hashfunc, lib2key_compfunc, 0};
        s->libToKey = shash_create_table(&c);
    }
    return s->keyToLib != nullptr && s->libToKey != nullptr ? 0 : 1;
}

void rskpthDestroyKeyLibHashes(RiskSession* s) {
    if (s == nullptr) return;
    if (s->keyToLib != nullptr) shash_delete_table(k2l(s));
    if (s->libToKey != nullptr) shash_delete_table(l2k(s));
    s->keyToLib = nullptr;
    s->libToKey = nullptr;
}

LibrefKeyEntry* rskpthFindKey2Lib(RiskSession* s, const char* name, int32_t nameLen, int64_t key) {
    if (s == nullptr || !ready(s)) return nullptr;
    LibrefKeyEntry p{};
    p.key = key;
    p.nameLen = static_cast<int16_t>(nameLen < 0 ? 0 : (nameLen > 32 ? 32 : nameLen));
    if (p.nameLen > 0) std::memcpy(p.name, name, static_cast<size_t>(p.nameLen));
    return static_cast<LibrefKeyEntry*>(shash_query_item(k2l(s), &p));
}

LibrefKeyEntry* rskpthFindLib2Key(RiskSession* s, const EnvironmentRecord* env, const char* libref) {
    if (s == nullptr || libref == nullptr || !ready(s)) return nullptr;
    LibrefKeyEntry p;
    probeFor(&p, env);
    std::memcpy(p.libref, libref, 8);
    return static_cast<LibrefKeyEntry*>(shash_query_item(l2k(s), &p));
}

int32_t rskpthEnterKey(RiskSession* s, LibrefKeyEntry* e) {
    if (!ready(s)) return 1;
    if (shash_insert_item(l2k(s), e, e) != 0) return 1;
    if (shash_insert_item(k2l(s), e, e) != 0) {
        shash_remove_item(l2k(s), e);
        return 1;
    }
    return 0;
}

/*
** The entry of libref for env, made with a new key when there is none. A
** new key is the clock's value, or the next integer above it that the
** environment does not use yet: making many keys at once never waits.
*/
LibrefKeyEntry* rskpthFindOrCreateKeyLib(RiskSession* s, const EnvironmentRecord* env, const char* libref) {
    if (s == nullptr || libref == nullptr) return nullptr;
    LibrefKeyEntry* e = rskpthFindLib2Key(s, env, libref);
    if (e != nullptr) return e;
    if (!ready(s)) return nullptr;
    LibrefKeyEntry p;
    probeFor(&p, env);
    p.key = clockKey(s);
    while (p.key < INT64_MAX && shash_query_item(k2l(s), &p) != nullptr) ++p.key;
    QOVPool* pool = s->keyPool != nullptr ? s->keyPool : s->pool;
    e = static_cast<LibrefKeyEntry*>(pool->alloc(pool, sizeof(LibrefKeyEntry), QOV_ALLOC_ZERO));
    if (e == nullptr) return nullptr;
    *e = p;
    std::memcpy(e->libref, libref, 8);
    if (shash_insert_item(l2k(s), e, e) != 0) return e;   /* the key is still written; the next load enters it */
    if (shash_insert_item(k2l(s), e, e) != 0) {
        shash_remove_item(l2k(s), e);
        return nullptr;
    }
    return e;
}

LibrefKeyEntry* rskpthFindLibKey(RiskSession* s, const EnvironmentRecord* env) {
    if (s == nullptr) return nullptr;
    if (env == s->working && s->permanent != nullptr) env = s->permanent;
    if (env == nullptr) return nullptr;
    return rskpthFindLib2Key(s, env, env->libref);
}

double rskpthFindLibrefKey(RiskSession* s, const EnvironmentRecord* env, const char* libref) {
    const LibrefKeyEntry* e = rskpthFindLib2Key(s, env, libref);
    return e != nullptr ? static_cast<double>(e->key) : skmissv_struct[SKMISS_STANDARD];
}

double rskedsFindLibrefKey(RiskSession* s, const EnvironmentRecord* env, const char* libref) {
    return rskpthFindLibrefKey(s, env, libref);
}

int64_t rskedsValidateKey(double v) {
    if (!std::isfinite(v) || v >= kKeyLimit || v <= -kKeyLimit) return 0;
    return static_cast<int64_t>(v);
}

int32_t rskedsUpdatePathUsingLibrefKey(void) { return 0; }

}  // extern "C"
