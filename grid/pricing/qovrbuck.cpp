/*
** Netting-set placement: the hash placement of a netting set, the
** buckets of exposures and mitigants joined by the mitigation rows (a
** union of sets that keeps the first identifier's number; numbers merged
** away are not used again), and the Captain of a position, exposure or
** mitigant by its bucket or in turn.
*/
#include "grid/pricing/qovrbuck.h"

#include <cstring>

#include "qovjnl.h"
#include "support/qovrskhash.h"

/* A bucket; a merged one points at the bucket it joined. */
struct BuckSet {
    BuckSet* parent;
    int32_t  number;
};

namespace {

constexpr int32_t kNettingSetTableSize = 100001;

/* One identifier of a table. */
struct BuckEntry {
    char*    key;               /* a copy, zero-terminated */
    int32_t  length;
    BuckSet* bucket;            /* none until it is bucketed */
};

int32_t stripped(const char* s, int32_t n) {
    if (s == nullptr || n < 0) return 0;
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return n;
}

BuckSet* root(BuckSet* s) {
    if (s == nullptr) return nullptr;
    BuckSet* r = s;
    while (r->parent != nullptr) r = r->parent;
    while (s->parent != nullptr) {
        BuckSet* next = s->parent;
        s->parent = r;
        s = next;
    }
    return r;
}

bool ensure(BuckCtx* b, QovRskHash** t, int32_t expected) {
    if (*t == nullptr) *t = qovrsk_hashcreate(b->pool, qovrsk_hashsize(expected > 1 ? expected : 1), 0);
    return *t != nullptr;
}

/* The key as a zero-terminated text on the stack, or in the pool when long; null without memory. */
struct Key {
    char  local[128];
    char* text = nullptr;
    QOVPool* pool = nullptr;
    Key(QOVPool* p, const char* s, int32_t n) : pool(p) {
        text = n < static_cast<int32_t>(sizeof local) ? local : static_cast<char*>(p->alloc(p, static_cast<uint64_t>(n) + 1, 0));
        if (text == nullptr) return;
        if (n > 0) std::memcpy(text, s, static_cast<size_t>(n));
        text[n] = 0;
    }
    ~Key() {
        if (text != nullptr && text != local) pool->free(pool, text);
    }
};

BuckEntry* lookup(QovRskHash* t, const char* s, int32_t n, QOVPool* pool) {
    if (t == nullptr) return nullptr;
    Key k(pool, s, n);
    return k.text != nullptr ? static_cast<BuckEntry*>(qovrsk_hashfind(t, k.text)) : nullptr;
}

/* The entry of the key, made when absent; null without memory. */
BuckEntry* findOrInsert(BuckCtx* b, QovRskHash* t, const char* s, int32_t n) {
    if (BuckEntry* e = lookup(t, s, n, b->pool)) return e;
    auto* e = static_cast<BuckEntry*>(b->pool->alloc(b->pool, sizeof(BuckEntry), QOV_ALLOC_ZERO));
    char* key = static_cast<char*>(b->pool->alloc(b->pool, static_cast<uint64_t>(n) + 1, 0));
    if (e == nullptr || key == nullptr) return nullptr;
    if (n > 0) std::memcpy(key, s, static_cast<size_t>(n));
    key[n] = 0;
    e->key = key;
    e->length = n;
    if (qovrsk_hashinsert2(t, e, key, nullptr) != 0) return nullptr;
    return e;
}

BuckSet* newBucket(BuckCtx* b) {
    auto* s = static_cast<BuckSet*>(b->pool->alloc(b->pool, sizeof(BuckSet), QOV_ALLOC_ZERO));
    if (s != nullptr) s->number = b->nextBucket++;
    return s;
}

/* The slot of the (c + 1)-th receiving Captain; the slot count when there are fewer. */
int32_t receivingSlot(const BuckCtx* b, int32_t c) {
    for (int32_t s = 0; s < b->slots; ++s)
        if (b->receiving == nullptr || b->receiving[s] != 0)
            if (c-- == 0) return s;
    return b->slots;
}

int32_t receivers(const BuckCtx* b) { return b->receivingCount > 0 ? b->receivingCount : 1; }

}  // namespace

int32_t hashNetSetId(BuckCtx* b, const char* id, int32_t length) {
    if (b == nullptr || b->netting == 0 || b->mitigants > 0) return -1;
    if (!ensure(b, &b->nettingSets, kNettingSetTableSize)) return -1;
    const int32_t n = stripped(id, length);
    int64_t h = 1;   /* an absent or blank id hashes as the empty text */
    if (n > 0) {
        Key k(b->pool, id, n);
        if (k.text == nullptr) return -1;
        h = qovrsk_hashitemChar(k.text, n, b->nettingSets);
        if (h < 0) return -1;
    }
    return static_cast<int32_t>(h % receivers(b));
}

int32_t findCaptain(BuckCtx* b, const char* id, int32_t idLength, const char* set, int32_t setLength, int32_t* bucket) {
    if (bucket != nullptr) *bucket = 0;
    if (set != nullptr) {
        const int32_t hashed = hashNetSetId(b, set, setLength);
        if (hashed >= 0) return receivingSlot(b, hashed);
    }
    BuckEntry* entry = nullptr;
    BuckEntry* setEntry = nullptr;
    if (set != nullptr && b->netting != 0) {
        const int32_t n = stripped(set, setLength);
        /* a netting set of the mitigation data has its bucket there; any other one gets its own */
        setEntry = lookup(b->exposures, set, n, b->pool);
        if (setEntry == nullptr || setEntry->bucket == nullptr) {
            if (!ensure(b, &b->nettingSets, kNettingSetTableSize)) return -1;
            setEntry = findOrInsert(b, b->nettingSets, set, n);
            if (setEntry == nullptr) return -1;
            if (setEntry->bucket == nullptr && (setEntry->bucket = newBucket(b)) == nullptr) return -1;
        }
        entry = setEntry;
    }
    const int32_t n = stripped(id, idLength);
    if (id != nullptr && b->exposures != nullptr) {
        BuckEntry* found = lookup(b->exposures, id, n, b->pool);
        if (found != nullptr && setEntry != nullptr) {
            if (b->journal != nullptr)
                qovlStatusToJnl(b->journal, QOV_LVL_WARN, BUCK_S_MITIGATED_IN_SET, n, id, setEntry->length, setEntry->key);
        } else if (found != nullptr) {
            entry = found;
        }
    }
    if (entry == nullptr && id != nullptr) entry = lookup(b->mitigantIds, id, n, b->pool);
    int32_t c = 0;
    if (entry != nullptr && entry->bucket != nullptr) {
        const int32_t number = root(entry->bucket)->number;
        if (bucket != nullptr) *bucket = number;
        c = number % receivers(b);
    } else {
        c = b->nextBucket % receivers(b);
        if (bucket != nullptr) *bucket = -1;
        ++b->nextBucket;
    }
    return receivingSlot(b, c);
}

QovStatus bucket_mitigant(BuckCtx* b, const uint8_t* row, int32_t rowLength) {
    if (b == nullptr || row == nullptr || b->exposureOffset < 0 || b->mitigantOffset < 0 ||
        b->exposureOffset + b->exposureLength > rowLength || b->mitigantOffset + b->mitigantLength > rowLength)
        return 0x803FC009u;
    const int32_t expected = b->mitigants / 2;
    if (!ensure(b, &b->exposures, expected) || !ensure(b, &b->mitigantIds, expected)) return QOV_S_NOMEM;
    const char* a = reinterpret_cast<const char*>(row + b->exposureOffset);
    const char* m = reinterpret_cast<const char*>(row + b->mitigantOffset);
    BuckEntry* A = findOrInsert(b, b->exposures, a, stripped(a, b->exposureLength));
    BuckEntry* B = A != nullptr ? findOrInsert(b, b->mitigantIds, m, stripped(m, b->mitigantLength)) : nullptr;
    if (A == nullptr || B == nullptr) return QOV_S_NOMEM;
    BuckSet* ra = root(A->bucket);
    BuckSet* rb = root(B->bucket);
    if (ra == nullptr && rb == nullptr) {
        if ((A->bucket = B->bucket = newBucket(b)) == nullptr) return QOV_S_NOMEM;
    } else if (ra == nullptr) {
        A->bucket = rb;
    } else if (rb == nullptr) {
        B->bucket = ra;
    } else if (ra != rb) {
        rb->parent = ra;   /* B's bucket joins A's, which keeps its number */
    }
    return QOV_OK;
}

void buckTerm(BuckCtx* b) {
    if (b == nullptr) return;
    qovrsk_hashdelete(b->exposures);
    qovrsk_hashdelete(b->mitigantIds);
    qovrsk_hashdelete(b->nettingSets);
    b->exposures = b->mitigantIds = b->nettingSets = nullptr;
}
