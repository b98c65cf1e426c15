/*
** Hash tables with chained buckets and an insertion-order list, for narrow,
** wide and descriptor keys, case-sensitive or ignoring case; and the
** byte-group hash qovcmp_zhash with its size helpers. Called by every
** module that looks names up.
*/
#include "qovrskhash.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "qovext.h"
#include "qovzs.h"
#include "skmem.h"

namespace {

/* Keys up to this many units are upper-cased on the stack. */
constexpr int64_t kLocalKeyUnits = 1024;

/* ------------------------------------------------------------ Sizes */

/* Bucket and table sizes, ascending. */
constexpr int32_t kSizes[72] = {
    29,     37,     47,     59,     67,     79,     89,     97,     103,    127,    137,    149,
    157,    167,    179,    197,    211,    223,    251,    277,    307,    331,    353,    373,
    401,    449,    503,    557,    601,    653,    701,    751,    809,    853,    907,    953,
    1009,   1109,   1201,   1301,   1409,   1511,   1753,   2003,   2251,   2505,   2753,   3001,
    3511,   4001,   4507,   5003,   5501,   6007,   6521,   7001,   7507,   8009,   12007,  16001,
    24001,  32003,  48017,  64007,  96001,  128021, 192007, 256019, 364001, 512009, 768013, 1024021};
constexpr int32_t kSmallest = 23;
constexpr int32_t kLargest = 1024021;

/* List position from which a search for n may start (every entry before it is below n). */
int searchStart(int32_t n) {
    if (n < 251) return 0;
    if (n < 1009) return 18;
    if (n < 6521) return 36;
    return 54;
}

/* ------------------------------------------------------------ Hashing */

/* h = h * 1021 + b over the bytes, wrapping; two bytes per step. */
inline uint64_t hashBytes(const unsigned char* p, uint64_t n) {
    uint64_t h = 1;
    uint64_t i = 0;
    for (; i + 2 <= n; i += 2) h = h * 1042441u + p[i] * 1021u + p[i + 1];
    if (i < n) h = h * 1021u + p[i];
    return h;
}

/*
** Room for an upper-cased copy of a key of n units of unit bytes each: the
** local buffer when it fits, else the table's scratch buffer, replaced by a
** block of exactly n units when it is smaller. Null when out of memory.
*/
void* copyRoom(QovRskHash* t, void* local, int64_t n, size_t unit) {
    if (n <= kLocalKeyUnits) return local;
    const int64_t bytes = n * static_cast<int64_t>(unit);
    if (bytes > INT32_MAX) return nullptr;
    /* Capacity is kept in bytes: narrow and wide keys of one table share the buffer. */
    if (t->scratch == nullptr || t->scratchCap < bytes) {
        void* block = t->pool->alloc(t->pool, static_cast<uint64_t>(bytes), 0);
        if (block == nullptr) return nullptr;
        if (t->scratch != nullptr) t->pool->free(t->pool, t->scratch);
        t->scratch = block;
        t->scratchCap = static_cast<int32_t>(bytes);
    }
    return t->scratch;
}

/* Length of a narrow key under the table's rule. */
inline int64_t narrowLength(const QovRskHash* t, const char* key) {
    return t->keyLength > 0 ? t->keyLength : static_cast<int64_t>(std::strlen(key));
}

/* Length of a wide key under the table's rule. */
inline int64_t wideLength(const QovRskHash* t, const QOVChar* key) {
    return t->keyLength > 0 ? t->keyLength : static_cast<int64_t>(std::wcslen(key));
}

/*
** True when n bytes are ASCII and the table's encoding writes ASCII as
** single bytes: the object's upper-casing of such a text is the ASCII
** rule, so the transcoders need not be run (the common case of names).
*/
bool asciiFold(const QovRskHash* t, const char* key, int64_t n) {
    int32_t enc = t->fold.fold != nullptr ? t->fold.fold->encoding : QOV_ENC_ASCII;
    if (enc == QOV_ENC_KERNEL || (enc >= QOV_ENC_UTF16LE && enc <= QOV_ENC_UTF32BE)) return false;
    for (int64_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(key[i]) >= 0x80) return false;
    return true;
}

/* Full hash of n narrow bytes under the table's case rule; false when out of memory. */
bool hashNarrow(QovRskHash* t, const char* key, int64_t n, uint64_t* out) {
    if (!t->ignoreCase) {
        *out = hashBytes(reinterpret_cast<const unsigned char*>(key), static_cast<uint64_t>(n));
        return true;
    }
    char local[kLocalKeyUnits];
    char* copy = static_cast<char*>(copyRoom(t, local, n, 1));
    if (copy == nullptr) return false;
    if (n > 0) std::memcpy(copy, key, static_cast<size_t>(n));
    int32_t folded = t->fold.fold != nullptr && !asciiFold(t, key, n) ? qovnlsNarrowFoldUpcase(&t->fold, copy, n)
                                                                       : QOVNLS_FOLD_NOCONVERT;
    if (folded == QOVNLS_FOLD_NOMEM) return false;
    /* A key the encoding cannot read follows the ASCII rule, the same way every time. */
    if (folded == QOVNLS_FOLD_NOCONVERT) skStrUp(copy, static_cast<uint64_t>(n));
    *out = hashBytes(reinterpret_cast<const unsigned char*>(copy), static_cast<uint64_t>(n));
    return true;
}

/* Full hash of n wide characters (their bytes in memory) under the case rule. */
bool hashWide(QovRskHash* t, const QOVChar* key, int64_t n, uint64_t* out) {
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(QOVChar);
    if (!t->ignoreCase) {
        *out = hashBytes(reinterpret_cast<const unsigned char*>(key), bytes);
        return true;
    }
    QOVChar local[kLocalKeyUnits];
    QOVChar* copy = static_cast<QOVChar*>(copyRoom(t, local, n, sizeof(QOVChar)));
    if (copy == nullptr) return false;
    if (n > 0) std::wmemcpy(copy, key, static_cast<size_t>(n));
    qovzstup(copy, n);
    *out = hashBytes(reinterpret_cast<const unsigned char*>(copy), bytes);
    return true;
}

/* ------------------------------------------------------------ Equality */

/* Equality of two narrow keys of equal length n under the table's case rule. */
bool narrowEqual(const QovRskHash* t, const char* a, const char* b, int64_t n) {
    if (n == 0) return true;
    if (!t->ignoreCase) return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    if (t->fold.fold != nullptr && !(asciiFold(t, a, n) && asciiFold(t, b, n))) {
        int32_t order = 0;
        if (qovnlsNarrowFoldCompare(&t->fold, a, n, b, n, &order) == QOVNLS_FOLD_OK) return order == 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* Equality of two wide keys of n characters: exact, or equal but for case. */
bool wideEqual(const QovRskHash* t, const QOVChar* a, const QOVChar* b, int64_t n) {
    if (!t->ignoreCase) return std::wmemcmp(a, b, static_cast<size_t>(n)) == 0;
    if (std::wmemcmp(a, b, static_cast<size_t>(n)) == 0) return true;
    const int32_t r = qovzsncmp(a, n, b, n);
    return r >= -1 && r <= 1;   /* equal, or equal but for case */
}

/* The three key forms, reduced to (bytes or characters, length). */
enum KeyForm { kNarrow, kWide, kDescriptor };

struct Probe {
    KeyForm     form;    /* key form */
    const void* key;     /* the caller's key pointer (stored in the entry) */
    const void* data;    /* first unit of the key */
    int64_t     len;     /* length in units */
    uint64_t    hash;    /* full hash */
};

/* Data address of a stored key of the given form. */
inline const void* keyData(KeyForm form, const void* key) {
    return form == kDescriptor ? static_cast<const QovRskVs*>(key)->bytes : key;
}

/* Fills the probe for a key; false for a null key or when out of memory. */
bool makeProbe(QovRskHash* t, KeyForm form, const void* key, Probe* p) {
    if (t == nullptr || key == nullptr) return false;
    p->form = form;
    p->key = key;
    switch (form) {
    case kNarrow: {
        const char* s = static_cast<const char*>(key);
        p->data = s;
        if (t->keyLength <= 0 && !t->ignoreCase) {
            /* One pass for length and hash: the common look-up. */
            const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
            uint64_t h = 1;
            int64_t n = 0;
            for (; u[n] != 0; ++n) h = h * 1021u + u[n];
            p->len = n;
            p->hash = h;
            return true;
        }
        p->len = narrowLength(t, s);
        return hashNarrow(t, s, p->len, &p->hash);
    }
    case kWide: {
        const QOVChar* s = static_cast<const QOVChar*>(key);
        p->data = s;
        p->len = wideLength(t, s);
        return hashWide(t, s, p->len, &p->hash);
    }
    case kDescriptor: {
        const QovRskVs* d = static_cast<const QovRskVs*>(key);
        if (d->length < 0 || (d->bytes == nullptr && d->length > 0)) return false;
        p->data = d->bytes;
        p->len = d->length;
        /* Exactly the described bytes, also for an empty descriptor. */
        return hashNarrow(t, d->bytes, d->length, &p->hash);
    }
    }
    return false;
}

/* Whether entry e holds the probe's key. */
inline bool matches(const QovRskHash* t, const QovRskEntry* e, const Probe& p) {
    if (e->hash != p.hash || e->keyLen != p.len) return false;
    const void* data = keyData(p.form, e->key);
    if (p.form == kWide)
        return wideEqual(t, static_cast<const QOVChar*>(data), static_cast<const QOVChar*>(p.data),
                         p.len);
    return narrowEqual(t, static_cast<const char*>(data), static_cast<const char*>(p.data), p.len);
}

inline QovRskEntry** bucketOf(QovRskHash* t, uint64_t hash) {
    return &t->buckets[hash % static_cast<uint64_t>(t->bucketCount)];
}

/* ------------------------------------------------------------ Operations */

std::atomic<uint64_t> lastSerial{0};

/* A serial no table of the process has had before. */
inline void renew(QovRskHash* t) { t->serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t insertKey(QovRskHash* t, void* value, KeyForm form, const void* key, void** previous) {
    if (previous != nullptr) *previous = nullptr;
    Probe p;
    if (!makeProbe(t, form, key, &p)) return 1;
    QovRskEntry** head = bucketOf(t, p.hash);
    for (QovRskEntry* e = *head; e != nullptr; e = e->chain) {
        if (!matches(t, e, p)) continue;
        if (previous != nullptr) *previous = e->value;
        e->value = value;
        e->key = key;   /* the table now references the newest key */
        renew(t);
        return 0;
    }
    QovRskEntry* e = static_cast<QovRskEntry*>(t->pool->alloc(t->pool, sizeof(QovRskEntry),
                                                              QOV_ALLOC_ZERO));
    if (e == nullptr) return 1;
    e->value = value;
    e->key = key;
    e->keyLen = p.len;
    e->hash = p.hash;
    e->chain = *head;
    *head = e;
    e->prev = t->last;
    if (t->last != nullptr) t->last->next = e;
    else t->first = e;
    t->last = e;
    t->count++;
    renew(t);
    return 0;
}

void* findKey(QovRskHash* t, KeyForm form, const void* key) {
    Probe p;
    if (!makeProbe(t, form, key, &p)) return nullptr;
    for (QovRskEntry* e = *bucketOf(t, p.hash); e != nullptr; e = e->chain)
        if (matches(t, e, p)) return e->value;
    return nullptr;
}

void* removeKey(QovRskHash* t, KeyForm form, const void* key) {
    Probe p;
    if (!makeProbe(t, form, key, &p)) return nullptr;
    QovRskEntry** link = bucketOf(t, p.hash);
    for (QovRskEntry* e = *link; e != nullptr; link = &e->chain, e = e->chain) {
        if (!matches(t, e, p)) continue;
        *link = e->chain;
        if (e->prev != nullptr) e->prev->next = e->next;
        else t->first = e->next;
        if (e->next != nullptr) e->next->prev = e->prev;
        else t->last = e->prev;
        t->count--;
        renew(t);
        void* value = e->value;
        t->pool->free(t->pool, e);
        return value;
    }
    return nullptr;
}

QovRskHash* createTable(QOVPool* pool, int32_t bucketCount, int32_t keyLength) {
    if (bucketCount < 1) return nullptr;
    int32_t owns = 0;
    if (pool == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h == nullptr || h->qovPoolCreate == nullptr) return nullptr;
        QOVPoolParams params{};
        params.flags = QOV_POOL_SERIAL;
        pool = h->qovPoolCreate(h, &params, nullptr, nullptr);
        if (pool == nullptr) return nullptr;
        owns = 1;
    }
    QovRskHash* t = static_cast<QovRskHash*>(pool->alloc(pool, sizeof(QovRskHash), QOV_ALLOC_ZERO));
    QovRskEntry** buckets = nullptr;
    if (t != nullptr)
        buckets = static_cast<QovRskEntry**>(
            pool->alloc(pool, static_cast<uint64_t>(bucketCount) * sizeof(QovRskEntry*),
                        QOV_ALLOC_ZERO));
    if (buckets == nullptr) {
        if (owns) pool->destroy(pool);
        else if (t != nullptr) pool->free(pool, t);
        return nullptr;
    }
    t->bucketCount = bucketCount;
    t->buckets = buckets;
    renew(t);
    t->pool = pool;
    t->ownsPool = owns;
    t->keyLength = keyLength;
    return t;
}

}  // namespace

/* ------------------------------------------------------------ Public interface */

extern "C" int32_t qovrsk_hashsize(int32_t n) {
    if (n <= kSmallest) return kSmallest;
    if (n >= kLargest) return kLargest;
    if (n <= 29) return 29;
    int i = searchStart(n);
    /* At 251, 1009 and 6521 the starting entry equals n and is not below it. */
    if (kSizes[i] >= n) --i;
    while (i + 1 < 72 && kSizes[i + 1] < n) ++i;
    return kSizes[i];
}

extern "C" int32_t qovcmp_zhashsz(int32_t n) {
    if (n <= kSmallest) return kSmallest;
    if (n >= kLargest) return kLargest;
    int i = searchStart(n);
    while (kSizes[i] < n) ++i;
    return kSizes[i];
}

extern "C" uint32_t qovcmp_zhashp(uint32_t value, uint32_t size) {
    return size == 0 ? 0 : value % size;
}

extern "C" uint64_t qovcmp_zhash(const void* bytes, int32_t size, int32_t length) {
    if (bytes == nullptr || length <= 0 || size <= 0) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t acc = 0;
    for (int32_t at = 0; at < length; at += 8) {
        const int32_t n = length - at < 8 ? length - at : 8;
        uint64_t group = 0;
        for (int32_t i = 0; i < n; ++i) group = (group << 8) | p[at + i];
        acc ^= group;
    }
    return acc % static_cast<uint64_t>(static_cast<int64_t>(size));
}

extern "C" QovRskHash* qovrsk_hashcreate(QOVPool* pool, int32_t bucketCount, int32_t keyLength) {
    return createTable(pool, bucketCount, keyLength);
}

extern "C" QovRskHash* qovrsk_hashcreateIgnoreCase(QOVPool* pool, int32_t bucketCount,
                                                   int32_t keyLength, int32_t encoding) {
    QovRskHash* t = createTable(pool, bucketCount, keyLength);
    if (t == nullptr) return nullptr;
    t->ignoreCase = 1;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    if (encoding > 0 && ls != nullptr && ls->caseFoldCreate != nullptr) {
        /*
        ** The object works on kernel text; narrow keys reach it through the
        ** encoding's transcoders. Without either the ASCII rule applies.
        */
        QOVCollator* fold = nullptr;
        if (ls->caseFoldCreate(ls, encoding, 0, &fold, h) == QOV_OK && fold != nullptr &&
            !qovnlsNarrowFoldOpen(fold, &t->fold) && fold->destroy != nullptr)
            fold->destroy(fold);
    }
    return t;
}

extern "C" int32_t qovrsk_hashinsert2(QovRskHash* t, void* value, const char* key, void** previous) {
    return insertKey(t, value, kNarrow, key, previous);
}
extern "C" int32_t qovrsk_hashinsert_qov2(QovRskHash* t, void* value, const QOVChar* key,
                                          void** previous) {
    return insertKey(t, value, kWide, key, previous);
}
extern "C" int32_t qovrsk_hashinsert_vs2(QovRskHash* t, void* value, const QovRskVs* key,
                                         void** previous) {
    return insertKey(t, value, kDescriptor, key, previous);
}

extern "C" void* qovrsk_hashfind(QovRskHash* t, const char* key) { return findKey(t, kNarrow, key); }
extern "C" void* qovrsk_hashfind_qov(QovRskHash* t, const QOVChar* key) {
    return findKey(t, kWide, key);
}
extern "C" void* qovrsk_hashfind_vs(QovRskHash* t, const QovRskVs* key) {
    return findKey(t, kDescriptor, key);
}

extern "C" void* qovrsk_hashremove(QovRskHash* t, const char* key) {
    return removeKey(t, kNarrow, key);
}
extern "C" void* qovrsk_hashremove_qov(QovRskHash* t, const QOVChar* key) {
    return removeKey(t, kWide, key);
}
extern "C" void* qovrsk_hashremove_vs(QovRskHash* t, const QovRskVs* key) {
    return removeKey(t, kDescriptor, key);
}

extern "C" int64_t qovrsk_hashcount(QovRskHash* t) { return t != nullptr ? t->count : 0; }

extern "C" uint64_t qovrsk_hashserial(const QovRskHash* t) { return t != nullptr ? t->serial : 0; }

extern "C" void qovrsk_hashdelete(QovRskHash* t) {
    if (t == nullptr) return;
    QOVCollator* fold = t->fold.fold;
    qovnlsNarrowFoldClose(&t->fold);
    if (fold != nullptr && fold->destroy != nullptr) fold->destroy(fold);
    QOVPool* pool = t->pool;
    if (t->ownsPool) {
        pool->destroy(pool);
        return;
    }
    for (QovRskEntry* e = t->first; e != nullptr;) {
        QovRskEntry* next = e->next;
        pool->free(pool, e);
        e = next;
    }
    pool->free(pool, t->buckets);
    if (t->scratch != nullptr) pool->free(pool, t->scratch);
    pool->free(pool, t);
}

extern "C" int64_t qovrsk_hashitemChar(const char* key, int32_t length, QovRskHash* t) {
    if (t == nullptr || key == nullptr) return -1;
    const int64_t n = length > 0 ? length : static_cast<int64_t>(std::strlen(key));
    uint64_t h;
    if (!hashNarrow(t, key, n, &h)) return -1;
    return static_cast<int64_t>(h % static_cast<uint64_t>(t->bucketCount));
}

extern "C" int64_t qovrsk_hashitemQovchar(const QOVChar* key, int64_t length, QovRskHash* t) {
    if (t == nullptr || key == nullptr) return -1;
    const int64_t n = length > 0 ? length : static_cast<int64_t>(std::wcslen(key));
    uint64_t h;
    if (!hashWide(t, key, n, &h)) return -1;
    return static_cast<int64_t>(h % static_cast<uint64_t>(t->bucketCount));
}

extern "C" QovRskIter* qovrsk_itercreate(QovRskHash* t) { return qovrsk_itercreate2(t, nullptr); }

extern "C" QovRskIter* qovrsk_itercreate2(QovRskHash* t, QOVPool* pool) {
    if (t == nullptr) return nullptr;
    if (pool == nullptr) pool = t->pool;
    QovRskIter* it = static_cast<QovRskIter*>(pool->alloc(pool, sizeof(QovRskIter), QOV_ALLOC_ZERO));
    if (it == nullptr) return nullptr;
    it->table = t;
    it->pool = pool;
    return it;
}

extern "C" void* qovrsk_iterfirst(QovRskIter* it) {
    if (it == nullptr) return nullptr;
    it->current = it->table->first;
    return it->current != nullptr ? it->current->value : nullptr;
}

extern "C" void* qovrsk_iternext(QovRskIter* it) {
    if (it == nullptr || it->current == nullptr) return nullptr;
    it->current = it->current->next;
    return it->current != nullptr ? it->current->value : nullptr;
}

extern "C" const void* qovrsk_itercurkey(QovRskIter* it) {
    if (it == nullptr || it->current == nullptr) return nullptr;
    return it->current->key;
}

extern "C" void qovrsk_iterdelete(QovRskIter* it) {
    if (it == nullptr) return;
    it->pool->free(it->pool, it);
}
