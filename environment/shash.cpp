/*
** Chained hash tables with a fixed bucket count: keys and items are the
** caller's pointers, entries come from the table's block allocator, walks
** go bucket by bucket in insertion order. Callers: path resolution of the
** environment store, keyed map lists.
*/
#include "shash.h"

#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "qovrskhash.h"
#include "skmem.h"

namespace {

/* Bucket counts, used exactly as listed (a few are not prime). */
constexpr int64_t kPrimes[] = {
    29, 37, 47, 59, 67, 79, 89, 97, 103, 127, 137, 149, 157, 167, 179, 197, 211, 223, 251, 277, 307,
    331, 353, 373, 401, 449, 503, 557, 601, 653, 701, 751, 809, 853, 907, 953, 1009, 1109, 1201, 1301,
    1409, 1511, 1753, 2003, 2251, 2505, 2753, 3001, 3511, 4001, 4507, 5003, 5501, 6007, 6521, 7001,
    7507, 8009, 12007, 16001, 24001, 32003, 48017, 64007, 96001, 128021, 192007, 256019, 364001,
    512009, 768013, 1024021, 2048063, 4096129, 8192267, 16384541, 32769083, 65538167, 131076349,
    262152701, 524305421, 1048610851, 2097221723,
};
// get_larger_prime reads the last count as kPrimes[82], so this stops the list from changing
// length without that index changing too.
static_assert(sizeof kPrimes / sizeof kPrimes[0] == 83);

// A positive keyLength is taken as the byte count and no terminator is looked for; zero or a
// negative value means NUL-terminated text, which is measured on each call.
int64_t textLength(const void* key, int32_t keyLength) {
    return keyLength > 0 ? keyLength : static_cast<int64_t>(skStrLen(static_cast<const char*>(key)));
}

/* XOR of the big-endian byte groups of eight, upper-cased first when asked. */
uint64_t groupHash(const char* t, int64_t n, bool upper) {
    // With upper set, "ab" becomes the bytes 0x41 0x42, so v is 0x4142 = 16706, and charHashU puts
    // it in bucket 16706 % 29 = 2. A short last group is not padded: its bytes stay in the low end
    // of v. Two equal groups of eight cancel to 0.
    uint64_t h = 0;
    for (int64_t i = 0; i < n; i += 8) {
        int64_t g = n - i < 8 ? n - i : 8;
        uint64_t v = 0;
        for (int64_t j = 0; j < g; ++j) {
            unsigned char c = static_cast<unsigned char>(t[i + j]);
            // Only ASCII letters are folded; bytes of 128 and above enter the hash unchanged.
            if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
            v = (v << 8) | c;
        }
        h ^= v;
    }
    return h;
}

int64_t vsLength(const shash_varstring* v) {
    return v->length != 0 ? v->length : static_cast<int64_t>(skStrLen(v->text));
}

// A callback result outside the table is sent to bucket 0, so a configured hash cannot index past
// the array. Insert, query and remove must all go through here, or a key stored under bucket 0
// would be looked for elsewhere. The narrowing cast holds because the largest listed count,
// 2097221723, fits in int32_t.
int64_t bucketOf(const shash_table* t, const void* key) {
    int64_t b = t->hash(key, static_cast<int32_t>(t->bucketCount), t->keyLength);
    return b < 0 || b >= t->bucketCount ? 0 : b;
}

/* The entry after `from` in walk order (from null: the walk starts), or null at the end. */
shash_entry* step(shash_iterator* it, bool restart) {
    shash_table* t = it->table;
    if (restart) {
        it->returned = 0;
        it->bucket = 0;
        it->entry = nullptr;
        // The itemCount test spares an empty table the scan over its buckets.
        for (; it->bucket < t->bucketCount && t->itemCount > 0; ++it->bucket) {
            if (t->buckets[it->bucket] != nullptr) {
                it->entry = t->buckets[it->bucket];
                break;
            }
        }
    } else if (it->entry != nullptr) {
        shash_entry* e = it->entry->next;
        // Once as many entries were returned as the table holds, the empty buckets behind the last
        // chain are not scanned.
        if (e == nullptr && it->returned < t->itemCount) {
            for (++it->bucket; it->bucket < t->bucketCount; ++it->bucket) {
                if (t->buckets[it->bucket] != nullptr) {
                    e = t->buckets[it->bucket];
                    break;
                }
            }
        }
        // The count also ends the walk: with returned equal to itemCount the result is null, even
        // if a next entry was found.
        it->entry = it->returned < t->itemCount ? e : nullptr;
    }
    if (it->entry != nullptr) ++it->returned;
    return it->entry;
}

}  // namespace

extern "C" {

int64_t charHash(const void* key, int32_t buckets, int32_t keyLength) {
    // A bucket count of zero must not reach the modulo; empty keys go to bucket 0 by the next
    // check.
    if (buckets <= 0) return 0;
    int64_t n = textLength(key, keyLength);
    if (n <= 0) return 0;
    return static_cast<int64_t>(qovcmp_zhash(key, buckets, static_cast<int32_t>(n)));
}

// Text keys pass -1 as both lengths, fixed-length keys pass the configured byte count.
int32_t charComp(const void* a, const void* b, int32_t keyLength) {
    int32_t l = keyLength > 0 ? keyLength : -1;
    return qovcmp_zcompar(static_cast<const char*>(a), l, static_cast<const char*>(b), l);
}

// Must fold case the same way as charCompU treats it: keys that compare equal but hash to
// different buckets would never meet in one chain.
int64_t charHashU(const void* key, int32_t buckets, int32_t keyLength) {
    if (buckets <= 0) return 0;
    int64_t n = textLength(key, keyLength);
    if (n <= 0) return 0;
    return static_cast<int64_t>(groupHash(static_cast<const char*>(key), n, true) % static_cast<uint64_t>(buckets));
}

// Length decides before content, so "zz" sorts before "abc". The table itself only asks whether
// the result is 0.
int32_t charCompU(const void* a, const void* b, int32_t keyLength) {
    int64_t la = textLength(a, keyLength), lb = textLength(b, keyLength);
    if (la != lb) return la < lb ? -1 : 1;
    return qovcmp_zcompup(static_cast<const char*>(a), static_cast<const char*>(b), static_cast<int32_t>(la));
}

// The table's keyLength is ignored, since each key carries its own length. A count of zero or less
// stops here, because charHash would take it as a request to measure the text.
int64_t varstringHash(const void* key, int32_t buckets, int32_t) {
    const shash_varstring* v = static_cast<const shash_varstring*>(key);
    int64_t n = vsLength(v);
    return n > 0 ? charHash(v->text, buckets, static_cast<int32_t>(n)) : 0;
}

int32_t varstringComp(const void* a, const void* b, int32_t) {
    const shash_varstring* x = static_cast<const shash_varstring*>(a);
    const shash_varstring* y = static_cast<const shash_varstring*>(b);
    int64_t lx = vsLength(x), ly = vsLength(y);
    if (lx != ly) return lx < ly ? -1 : 1;
    // Two empty keys are equal without a call; a length of 0 handed to charComp would mean
    // NUL-terminated text.
    return lx == 0 ? 0 : charComp(x->text, y->text, static_cast<int32_t>(lx));
}

// The length is resolved before hashing, so a key with length 0 and text "nul" lands in the same
// bucket as a key with length 3 and text "NUL".
int64_t varstringHashU(const void* key, int32_t buckets, int32_t) {
    const shash_varstring* v = static_cast<const shash_varstring*>(key);
    int64_t n = vsLength(v);
    return n > 0 ? charHashU(v->text, buckets, static_cast<int32_t>(n)) : 0;
}

int32_t varstringCompU(const void* a, const void* b, int32_t) {
    const shash_varstring* x = static_cast<const shash_varstring*>(a);
    const shash_varstring* y = static_cast<const shash_varstring*>(b);
    int64_t lx = vsLength(x), ly = vsLength(y);
    if (lx != ly) return lx < ly ? -1 : 1;
    return lx == 0 ? 0 : charCompU(x->text, y->text, static_cast<int32_t>(lx));
}

/* The remainder taken as non-negative, so that negative keys too land in a bucket. */
int64_t intHash(const void* key, int32_t buckets, int32_t) {
    if (buckets <= 0) return 0;
    int64_t r = static_cast<int64_t>(*static_cast<const int32_t*>(key)) % buckets;
    // With 29 buckets, -28 leaves the remainder -28 and becomes 1, the bucket that 30 gets as
    // well.
    return r < 0 ? r + buckets : r;
}

// Reports equality only; the 1 for different keys says nothing about their order.
int32_t intComp(const void* a, const void* b, int32_t) {
    return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b) ? 0 : 1;
}

// The listed count must be strictly greater than size: 29 gives 37, while 0 and negative sizes
// give 29. count may be null when only the return code matters.
int32_t get_larger_prime(int64_t size, int64_t* count) {
    for (int64_t p : kPrimes) {
        if (p > size) {
            if (count != nullptr) *count = p;
            return 0;
        }
    }
    if (count != nullptr) *count = kPrimes[82];
    return 1;
}

shash_table* shash_create_table(shash_config* cfg) {
    if (cfg == nullptr || cfg->pool == nullptr) return nullptr;
    QOVPool* pool = cfg->pool;
    shash_table* t = static_cast<shash_table*>(pool->alloc(pool, sizeof(shash_table), QOV_ALLOC_ZERO));
    if (t == nullptr) return nullptr;
    // The return code is not needed: a request past the list simply gets the largest count.
    get_larger_prime(cfg->requestedSize, &t->bucketCount);
    t->emptyBuckets = t->bucketCount;
    t->pool = pool;
    t->keyLength = cfg->keyLength;
    t->caseBlind = cfg->caseBlind;
    // Callbacks count only as a pair. With just one of them set, both are ignored and the built-in
    // pair is chosen by caseBlind, so hash and compare always match.
    if (cfg->hash != nullptr && cfg->compare != nullptr) {
        t->hash = cfg->hash;
        t->compare = cfg->compare;
    } else {
        t->hash = cfg->caseBlind ? charHashU : charHash;
        t->compare = cfg->caseBlind ? charCompU : charComp;
    }
    t->buckets = static_cast<shash_entry**>(
        pool->alloc(pool, sizeof(shash_entry*) * static_cast<uint64_t>(t->bucketCount), QOV_ALLOC_ZERO));
    if (t->buckets == nullptr) return nullptr;
    // The raised value is written back into the caller's configuration.
    if (cfg->itemsPerBlock < 10) cfg->itemsPerBlock = 10;
    // 24 is the size of shash_entry, asserted in the header. Widening before the multiplication
    // keeps INT32_MAX entries per block from overflowing.
    mblock_config mc{pool, static_cast<int64_t>(cfg->itemsPerBlock) * 24, 1};
    t->alloc = mblock_init(&mc);
    return t->alloc != nullptr ? t : nullptr;
}

// Sizes the table for roughly twenty entries per bucket: 600 expected items ask for 30 and get 37
// buckets. caseBlind is set for fixed-length keys too, so their bytes also pass through charHashU
// and charCompU.
shash_table* shash_init_table(QOVPool* pool, int64_t expected, int32_t keyLength) {
    shash_config cfg{};
    cfg.pool = pool;
    cfg.requestedSize = expected / 20;
    cfg.itemsPerBlock = expected > INT32_MAX ? INT32_MAX : static_cast<int32_t>(expected);
    cfg.keyLength = keyLength > 0 ? keyLength : 0;
    cfg.caseBlind = 1;
    return shash_create_table(&cfg);
}

// keyLength stays 0 because the varstring callbacks read the length from each key.
shash_table* shash_init_varU_table(QOVPool* pool, int64_t expected) {
    shash_config cfg{};
    cfg.pool = pool;
    cfg.requestedSize = expected / 20;
    cfg.itemsPerBlock = expected > INT32_MAX ? INT32_MAX : static_cast<int32_t>(expected);
    cfg.hash = varstringHashU;
    cfg.compare = varstringCompU;
    return shash_create_table(&cfg);
}

// The table structure goes last, since its fields lead to the rest. Keys and items remain the
// caller's. Iterators have to be deleted earlier, as shash_delete_iterator reaches the pool
// through the table.
void shash_delete_table(shash_table* t) {
    if (t == nullptr) return;
    QOVPool* pool = t->pool;
    pool->free(pool, t->buckets);
    mblock_destroy(t->alloc);
    pool->free(pool, t);
}

int32_t shash_insert_item(shash_table* t, const void* key, void* item) {
    if (t == nullptr || t->buckets == nullptr || key == nullptr || item == nullptr) return 1;
    shash_entry* e = static_cast<shash_entry*>(mblock_get(t->alloc, sizeof(shash_entry)));
    // Nothing has been linked or counted yet, so a failure leaves the table as it was.
    if (e == nullptr) return 2;
    e->item = item;
    e->key = key;
    e->next = nullptr;
    int64_t b = bucketOf(t, key);
    // Counts the new entry itself; each entry passed adds one, so a fourth key in a chain gives 4.
    int64_t depth = 1;
    if (t->buckets[b] == nullptr) {
        t->buckets[b] = e;
        ++t->itemCount;
        --t->emptyBuckets;
    } else {
        shash_entry* p = t->buckets[b];
        for (;;) {
            if (t->compare(p->key, key, t->keyLength) == 0) {
                // Only the item is exchanged. The entry still points to the first key, whose
                // memory must therefore outlive the entry, even after a later insert with an equal
                // key.
                p->item = item;
                return 0;
            }
            ++depth;
            if (p->next == nullptr) break;
            p = p->next;
        }
        p->next = e;
        ++t->itemCount;
    }
    // A high-water mark: removals do not lower it.
    if (depth > t->maxDepth) t->maxDepth = depth;
    return 0;
}

// Hands the item back to the caller. Null can only mean that nothing was removed, because null
// items are refused on insertion.
void* shash_remove_item(shash_table* t, const void* key) {
    if (t == nullptr || t->buckets == nullptr || key == nullptr) return nullptr;
    int64_t b = bucketOf(t, key);
    shash_entry* prev = nullptr;
    for (shash_entry* e = t->buckets[b]; e != nullptr; prev = e, e = e->next) {
        if (t->compare(e->key, key, t->keyLength) != 0) continue;
        if (prev == nullptr) t->buckets[b] = e->next;
        else prev->next = e->next;
        // Saved first, because the entry is cleared next.
        void* item = e->item;
        *e = shash_entry{};
        --t->itemCount;
        if (t->buckets[b] == nullptr) ++t->emptyBuckets;
        return item;
    }
    return nullptr;
}

void* shash_query_item(shash_table* t, const void* key) {
    if (t == nullptr || t->buckets == nullptr || key == nullptr) return nullptr;
    // The first match is the only one, since insertion replaces the item of an equal key.
    for (shash_entry* e = t->buckets[bucketOf(t, key)]; e != nullptr; e = e->next)
        if (t->compare(e->key, key, t->keyLength) == 0) return e->item;
    return nullptr;
}

int32_t shash_get_num_items(const shash_table* t) { return t != nullptr ? static_cast<int32_t>(t->itemCount) : 0; }
int32_t shash_get_num_buckets(const shash_table* t) { return t != nullptr ? static_cast<int32_t>(t->bucketCount) : 0; }

shash_iterator* shash_create_iterator(shash_table* t) {
    if (t == nullptr) return nullptr;
    // Zero-filling leaves entry null, so a walk has to begin with one of the first functions; a
    // next call on a new iterator gives null.
    shash_iterator* it = static_cast<shash_iterator*>(t->pool->alloc(t->pool, sizeof(shash_iterator), QOV_ALLOC_ZERO));
    if (it != nullptr) it->table = t;
    return it;
}

void shash_delete_iterator(shash_iterator* it) {
    if (it != nullptr) it->table->pool->free(it->table->pool, it);
}

void* shashi_first_item(shash_iterator* it) {
    shash_entry* e = it != nullptr ? step(it, true) : nullptr;
    return e != nullptr ? e->item : nullptr;
}

void* shashi_next_item(shash_iterator* it) {
    shash_entry* e = it != nullptr ? step(it, false) : nullptr;
    return e != nullptr ? e->item : nullptr;
}

// Restarts the walk just as shashi_first_item does. To get both halves of one entry, move with one
// function and read the other half with shashi_current_item or shashi_current_key.
const void* shashi_first_key(shash_iterator* it) {
    shash_entry* e = it != nullptr ? step(it, true) : nullptr;
    return e != nullptr ? e->key : nullptr;
}

const void* shashi_next_key(shash_iterator* it) {
    shash_entry* e = it != nullptr ? step(it, false) : nullptr;
    return e != nullptr ? e->key : nullptr;
}

// Reads without moving, so it can be repeated at any point of the walk.
void* shashi_current_item(const shash_iterator* it) {
    return it != nullptr && it->entry != nullptr ? it->entry->item : nullptr;
}

const void* shashi_current_key(const shash_iterator* it) {
    return it != nullptr && it->entry != nullptr ? it->entry->key : nullptr;
}

void shash_print_summary_diagnostics(const shash_table* t) {
    if (t == nullptr) return;
    xpsout("Printing hashtable diagnostics");
    xpsout("No. of elements: %i", static_cast<int32_t>(t->itemCount));
    xpsout("No. of hash keys/buckets: %i", static_cast<int32_t>(t->bucketCount));
    xpsout("Maximum depth of any bucket: %i", static_cast<int32_t>(t->maxDepth));
    xpsout("No. of empty buckets: %i", static_cast<int32_t>(t->emptyBuckets));
}

void shash_print_detailed_diagnostics(const shash_table* t) {
    if (t == nullptr) return;
    shash_print_summary_diagnostics(t);
    xpsout("Bucket No.\tDepth");
    for (int64_t b = 0; b < t->bucketCount; ++b) {
        int32_t depth = 0;
        // Counted from the chain as it is now, so after removals every depth may be below the
        // maximum in the summary.
        for (const shash_entry* e = t->buckets[b]; e != nullptr; e = e->next) ++depth;
        xpsout("%i\t%i", static_cast<int32_t>(b), depth);
    }
}

}  // extern "C"
