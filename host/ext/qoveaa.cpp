/*
** qoveaa and qoveai: keyed tables over key bytes gathered from declared
** parts of a caller's block, holding the caller's value addresses, and
** insertion-order iterators over them. Open addressing on a 64-bit hash;
** memory from malloc so that no failure can throw. Registered as two
** built-in extensions; layout in qov/ext/qoveaa.h.
*/
#include "qov/ext/qoveaa.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hostutil.h"

namespace {

constexpr uint32_t kTableTag = 0x62746161u; /* bytes "aatb" */
constexpr uint32_t kIterTag  = 0x74696161u; /* bytes "aait" */
constexpr int32_t kMaxExponent = 24;
constexpr int32_t kMaxParts = 256;

struct Iter;

/* The table's state behind its host word. */
struct TableState {
    QoveaaKeyPart parts[kMaxParts]; /* declared parts, in order */
    int32_t  partCount;             /* parts declared */
    int32_t  keyBytes;              /* sum of the part lengths: bytes of a stored key */
    bool     declared;              /* setLengths was called */
    int64_t  count;                 /* entries held */
    int64_t  capacity;              /* room of the entry arrays */
    uint8_t* keys;                  /* count * keyBytes gathered key bytes */
    void**   values;                /* value addresses */
    uint64_t* hashes;               /* hash of each entry's key */
    int64_t* buckets;               /* 2^bucketBits slots: entry index or -1 */
    int32_t  bucketBits;            /* log2 of the bucket count */
    Iter*    iters;                 /* live iterators, so destroy can end them */
};

/* An iterator's state. */
struct Iter {
    QoveaiIterator pub;             /* first: handed to the caller */
    QoveaaTable*   table;           /* null once the table is gone */
    int64_t        position;        /* next entry to give */
    Iter*          nextIter;        /* the table's list of iterators */
};

TableState* stateOf(QoveaaTable* t) {
    if (t == nullptr || t->tag != kTableTag) return nullptr;
    return static_cast<TableState*>(t->host);
}

/* FNV-1a over the gathered key, mixed once more. */
uint64_t hashKey(const uint8_t* k, int32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < n; ++i) {
        h ^= k[i];
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

/*
** Gather the key bytes of the parts from the caller's block into out.
** A numeric -0 is stored as 0; every other bit pattern, missing values
** among them, stays as it is.
*/
void gatherKey(const TableState* s, const void* block, uint8_t* out) {
    const uint8_t* b = static_cast<const uint8_t*>(block);
    int32_t at = 0;
    for (int32_t i = 0; i < s->partCount; ++i) {
        const QoveaaKeyPart& p = s->parts[i];
        memcpy(out + at, b + p.offset, static_cast<size_t>(p.length));
        if (p.type == QOVEAA_PART_NUMERIC) {
            double d;
            memcpy(&d, out + at, 8);
            if (!std::isnan(d) && d == 0.0) memset(out + at, 0, 8);
        }
        at += p.length;
    }
}

/* Index of the entry with key k (hash h), or -1; *slot gets its bucket or the free one. */
int64_t lookup(const TableState* s, const uint8_t* k, uint64_t h, int64_t* slot) {
    int64_t mask = (int64_t{1} << s->bucketBits) - 1;
    int64_t i = static_cast<int64_t>(h & static_cast<uint64_t>(mask));
    for (;;) {
        int64_t e = s->buckets[i];
        if (e < 0) {
            if (slot != nullptr) *slot = i;
            return -1;
        }
        if (s->hashes[e] == h &&
            memcmp(s->keys + e * s->keyBytes, k, static_cast<size_t>(s->keyBytes)) == 0) {
            if (slot != nullptr) *slot = i;
            return e;
        }
        i = (i + 1) & mask;
    }
}

/* Rebuild the buckets with 2^bits slots; false when out of memory. */
bool rehash(TableState* s, int32_t bits) {
    int64_t n = int64_t{1} << bits;
    auto* b = static_cast<int64_t*>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
    if (b == nullptr) return false;
    for (int64_t i = 0; i < n; ++i) b[i] = -1;
    free(s->buckets);
    s->buckets = b;
    s->bucketBits = bits;
    for (int64_t e = 0; e < s->count; ++e) {
        int64_t slot = 0;
        lookup(s, s->keys + e * s->keyBytes, s->hashes[e], &slot);
        s->buckets[slot] = e;
    }
    return true;
}

/* Room for one more entry: entry arrays and buckets below half full. */
bool reserveOne(TableState* s) {
    if (s->count + 1 > s->capacity) {
        int64_t cap = s->capacity < 16 ? 16 : s->capacity * 2;
        auto* k = static_cast<uint8_t*>(realloc(s->keys, static_cast<size_t>(cap * s->keyBytes)));
        if (k == nullptr) return false;
        s->keys = k;
        auto* v = static_cast<void**>(realloc(s->values, static_cast<size_t>(cap) * sizeof(void*)));
        if (v == nullptr) return false;
        s->values = v;
        auto* hs = static_cast<uint64_t*>(realloc(s->hashes, static_cast<size_t>(cap) * sizeof(uint64_t)));
        if (hs == nullptr) return false;
        s->hashes = hs;
        s->capacity = cap;
    }
    if ((s->count + 1) * 2 > (int64_t{1} << s->bucketBits)) return rehash(s, s->bucketBits + 1);
    return true;
}

/* ----------------------------------------------------------- Table */

QovStatus tableAddKeyPart(QoveaaTable* t, const QoveaaKeyPart* part) {
    TableState* s = stateOf(t);
    if (s == nullptr || part == nullptr || s->declared || s->partCount == kMaxParts) return QOV_S_BADARG;
    if (part->type == QOVEAA_PART_NUMERIC) {
        if (part->length != 8) return QOV_S_BADARG;
    } else if (part->type != QOVEAA_PART_CHARACTER || part->length < 1) {
        return QOV_S_BADARG;
    }
    if (part->offset < 0 || part->length > INT32_MAX - part->offset || s->keyBytes > INT32_MAX - part->length)
        return QOV_S_BADARG;
    s->parts[s->partCount++] = *part;
    s->keyBytes += part->length;
    return QOV_OK;
}

QovStatus tableSetKey(QoveaaTable* t, int32_t keyLength, int32_t character) {
    QoveaaKeyPart p{keyLength, character != 0 ? QOVEAA_PART_CHARACTER : QOVEAA_PART_NUMERIC, 0, 0};
    return tableAddKeyPart(t, &p);
}

QovStatus tableSetLengths(QoveaaTable* t, int32_t keyLength, int32_t valueLength) {
    TableState* s = stateOf(t);
    if (s == nullptr || s->declared || s->partCount == 0 || keyLength < 1 || valueLength < 0)
        return QOV_S_BADARG;
    for (int32_t i = 0; i < s->partCount; ++i)
        if (s->parts[i].offset + s->parts[i].length > keyLength) return QOV_S_BADARG;
    s->declared = true;
    t->keyLength = keyLength;
    t->valueLength = valueLength;
    return QOV_OK;
}

/* Gathered key of block into the scratch at the end of the key arena's room. */
struct Gathered {
    uint8_t  small[256];
    uint8_t* bytes;
    explicit Gathered(int32_t n) : bytes(n <= 256 ? small : static_cast<uint8_t*>(malloc(static_cast<size_t>(n)))) {}
    ~Gathered() {
        if (bytes != small) free(bytes);
    }
};

int32_t tableInsert(QoveaaTable* t, const void* key, void* value, int32_t flags) {
    TableState* s = stateOf(t);
    if (s == nullptr || !s->declared || key == nullptr || flags != 0) return static_cast<int32_t>(QOV_S_BADARG);
    Gathered g(s->keyBytes);
    if (g.bytes == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    gatherKey(s, key, g.bytes);
    uint64_t h = hashKey(g.bytes, s->keyBytes);
    if (lookup(s, g.bytes, h, nullptr) >= 0) return QOVEAA_PRESENT;
    if (!reserveOne(s)) return static_cast<int32_t>(QOV_S_NOMEM);
    int64_t slot = 0;
    lookup(s, g.bytes, h, &slot);
    int64_t e = s->count++;
    memcpy(s->keys + e * s->keyBytes, g.bytes, static_cast<size_t>(s->keyBytes));
    s->values[e] = value;
    s->hashes[e] = h;
    s->buckets[slot] = e;
    return QOVEAA_INSERTED;
}

/* The entry of key's block, -1 when absent, -2 on a bad call or no memory. */
int64_t entryOf(QoveaaTable* t, const void* key, int32_t flags) {
    TableState* s = stateOf(t);
    if (s == nullptr || !s->declared || key == nullptr || flags != 0) return -2;
    Gathered g(s->keyBytes);
    if (g.bytes == nullptr) return -2;
    gatherKey(s, key, g.bytes);
    return lookup(s, g.bytes, hashKey(g.bytes, s->keyBytes), nullptr);
}

QovStatus tableReplace(QoveaaTable* t, void* value, const void* key, int32_t flags) {
    int64_t e = entryOf(t, key, flags);
    if (e == -2) return QOV_S_BADARG;
    if (e < 0) return QOV_S_EOD;
    stateOf(t)->values[e] = value;
    return QOV_OK;
}

QovStatus tableFind(QoveaaTable* t, const void* key, int32_t flags, void** value) {
    if (value == nullptr) return QOV_S_BADARG;
    *value = nullptr;
    int64_t e = entryOf(t, key, flags);
    if (e == -2) return QOV_S_BADARG;
    if (e >= 0) *value = stateOf(t)->values[e];
    return QOV_OK;
}

QovStatus tableClear(QoveaaTable* t) {
    TableState* s = stateOf(t);
    if (s == nullptr) return QOV_S_BADARG;
    s->count = 0;
    int64_t n = int64_t{1} << s->bucketBits;
    for (int64_t i = 0; i < n; ++i) s->buckets[i] = -1;
    for (Iter* it = s->iters; it != nullptr; it = it->nextIter) it->position = 0;
    return QOV_OK;
}

int64_t tableCount(QoveaaTable* t) {
    TableState* s = stateOf(t);
    return s == nullptr ? -1 : s->count;
}

QovStatus tableDestroy(QoveaaTable* t) {
    TableState* s = stateOf(t);
    if (s == nullptr) return QOV_S_BADARG;
    for (Iter* it = s->iters; it != nullptr; it = it->nextIter) it->table = nullptr;
    free(s->keys);
    free(s->values);
    free(s->hashes);
    free(s->buckets);
    free(s);
    t->tag = 0;
    t->host = nullptr;
    free(t);
    return QOV_OK;
}

QoveaaTable* aaCreate(QoveaaExt* x, const QoveaaParams* params, int64_t expected) {
    if (x == nullptr || params == nullptr || expected < 0) return nullptr;
    if (params->kind != 0 && params->kind != QOVEAA_KIND_HASHED) return nullptr;
    if (params->sizeExponent < 0 || params->sizeExponent > kMaxExponent) return nullptr;
    int32_t bits = params->sizeExponent;
    if (bits == 0) {
        bits = 4;
        while (bits < kMaxExponent && (int64_t{1} << bits) < expected * 2) ++bits;
    }
    auto* t = static_cast<QoveaaTable*>(calloc(1, sizeof(QoveaaTable)));
    auto* s = static_cast<TableState*>(calloc(1, sizeof(TableState)));
    if (t == nullptr || s == nullptr || !rehash(s, bits)) {
        free(t);
        free(s);
        return nullptr;
    }
    t->tag = kTableTag;
    t->host = s;
    t->destroy = tableDestroy;
    t->addKeyPart = tableAddKeyPart;
    t->setKey = tableSetKey;
    t->setLengths = tableSetLengths;
    t->insert = tableInsert;
    t->replace = tableReplace;
    t->find = tableFind;
    t->clear = tableClear;
    t->count = tableCount;
    return t;
}

/* -------------------------------------------------------- Iterators */

Iter* iterOf(QoveaiIterator* it) {
    if (it == nullptr || it->tag != kIterTag) return nullptr;
    return static_cast<Iter*>(it->host);
}

/* The entry at the iterator's position, moving on; null at the end or without a table. */
void* iterGive(Iter* i, const void** key) {
    if (key != nullptr) *key = nullptr;
    TableState* s = i->table == nullptr ? nullptr : stateOf(i->table);
    if (s == nullptr || i->position >= s->count) return nullptr;
    int64_t e = i->position++;
    if (key != nullptr) *key = s->keys + e * s->keyBytes;
    return s->values[e];
}

void* iterFirst(QoveaiIterator* it, const void** key) {
    Iter* i = iterOf(it);
    if (i == nullptr) return nullptr;
    i->position = 0;
    return iterGive(i, key);
}

void* iterNext(QoveaiIterator* it, const void** key) {
    Iter* i = iterOf(it);
    return i == nullptr ? nullptr : iterGive(i, key);
}

QovStatus iterDestroy(QoveaiIterator* it) {
    Iter* i = iterOf(it);
    if (i == nullptr) return QOV_S_BADARG;
    TableState* s = i->table == nullptr ? nullptr : stateOf(i->table);
    if (s != nullptr) {
        for (Iter** p = &s->iters; *p != nullptr; p = &(*p)->nextIter) {
            if (*p == i) {
                *p = i->nextIter;
                break;
            }
        }
    }
    i->pub.tag = 0;
    free(i);
    return QOV_OK;
}

QoveaiIterator* aiCreate(QoveaiExt* x, QoveaaTable* table) {
    TableState* s = stateOf(table);
    if (x == nullptr || s == nullptr) return nullptr;
    auto* i = static_cast<Iter*>(calloc(1, sizeof(Iter)));
    if (i == nullptr) return nullptr;
    i->pub.tag = kIterTag;
    i->pub.host = i;
    i->pub.destroy = iterDestroy;
    i->pub.first = iterFirst;
    i->pub.next = iterNext;
    i->table = table;
    i->nextIter = s->iters;
    s->iters = i;
    return &i->pub;
}

}  // namespace

/* The factory of the built-in "qoveaa": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveaa_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QoveaaExt*>(qovh_ext_record_new(h, j, L"QovEaa Pool", sizeof(QoveaaExt)));
    if (x == nullptr) return nullptr;
    x->create = aaCreate;
    return &x->base;
}

/* The factory of the built-in "qoveai": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveai_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QoveaiExt*>(qovh_ext_record_new(h, j, L"QovEai Pool", sizeof(QoveaiExt)));
    if (x == nullptr) return nullptr;
    x->create = aiCreate;
    return &x->base;
}
