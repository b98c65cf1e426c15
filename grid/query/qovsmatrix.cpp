/*
** The sparse matrix (see the header): a binary search over the sorted
** keys for get and set, growth by half plus one, and a linear merge from
** the back for the addition of another matrix.
*/
#include "grid/query/qovsmatrix.h"

#include <cstring>

#include "grid/stats/qovstvar.h"

namespace {

// Also answered for a null pool or a null out pointer, so callers see one failure code.
constexpr QovStatus kNoMemory = 0x803FC002u;

// NaN is the one double unequal to itself. Built with finite-math options, this test may fold to
// false.
bool isMissing(double x) { return x != x; }

// K must match the matrix's wide flag. The method slots guarantee this, because smNewSparseMatrix
// picks them together with the key arrays.
template <typename K>
K* keysOf(const SparseMatrix* m) {
    return static_cast<K*>(m->keys);
}

// Row in the high half and column in the low half make numeric key order equal row-then-column
// order, which the binary search and the merge depend on.
template <typename K>
K packed(int32_t row, int32_t column);
template <>
uint32_t packed<uint32_t>(int32_t row, int32_t column) {
    // For example (3, 1) gives 3 * 65536 + 1 = 196609. A column above 65535 would spill into the
    // row bits, hence the wide form.
    return (static_cast<uint32_t>(row) << 16) | static_cast<uint32_t>(column);
}
template <>
uint64_t packed<uint64_t>(int32_t row, int32_t column) {
    // Both indices pass through uint32_t first; widening a negative column directly would extend
    // its sign over the row half.
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(column);
}

/* The index of key, or the one's complement of its insertion place. */
template <typename K>
int32_t lookup(const SparseMatrix* m, K key) {
    const K* keys = keysOf<K>(m);
    int32_t lo = 0, hi = m->count - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (key < keys[mid])
            hi = mid - 1;
        else if (key > keys[mid])
            lo = mid + 1;
        else
            return mid;
    }
    // The complement is negative even for place 0, so it cannot be confused with an index. With
    // keys {10, 20, 30} and key 25, lo ends at 2 and the answer is ~2 = -3.
    return ~lo;
}

/* New zero-filled arrays of n entries; false (nothing allocated) without memory. */
template <typename K>
bool newArrays(QOVPool* pool, int32_t n, double** values, K** keys) {
    *values = nullptr;
    *keys = nullptr;
    // Zero entries is a success with null arrays, so an empty matrix owns no arrays until its
    // first insertion.
    if (n <= 0) return true;
    *values = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, QOV_ALLOC_ZERO));
    *keys = static_cast<K*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(K), QOV_ALLOC_ZERO));
    if (*values != nullptr && *keys != nullptr) return true;
    pool->free(pool, *values);
    pool->free(pool, *keys);
    *values = nullptr;
    *keys = nullptr;
    return false;
}

// Frees the old arrays, so callers must have copied out what they need, and any key pointer they
// still hold is stale afterwards.
void replaceArrays(SparseMatrix* m, double* values, void* keys, int32_t capacity) {
    m->pool->free(m->pool, m->values);
    m->pool->free(m->pool, m->keys);
    m->values = values;
    m->keys = keys;
    m->capacity = capacity;
}

template <typename K>
int32_t getValue(SparseMatrix* m, int32_t row, int32_t column, double* value) {
    const int32_t i = lookup<K>(m, packed<K>(row, column));
    *value = i >= 0 ? m->values[i] : 0.0;
    return i;
}

template <typename K>
QovStatus setValue(SparseMatrix* m, int32_t row, int32_t column, double value) {
    const K key = packed<K>(row, column);
    const int32_t i = lookup<K>(m, key);
    K* keys = keysOf<K>(m);
    // -0.0 compares equal to 0.0 and is dropped too, while a missing value is stored.
    const bool zero = !isMissing(value) && value == 0.0;
    if (i >= 0) {
        if (zero) {
            // Entries behind the removed one: count 5 and i 1 leave 3 to move down. Capacity stays
            // as it is.
            const size_t tail = static_cast<size_t>(m->count - i - 1);
            memmove(keys + i, keys + i + 1, tail * sizeof(K));
            memmove(m->values + i, m->values + i + 1, tail * 8);
            --m->count;
        } else {
            m->values[i] = value;
        }
        return QOV_OK;
    }
    if (zero) return QOV_OK;
    const int32_t at = ~i;
    const size_t tail = static_cast<size_t>(m->count - at);
    if (m->count == m->capacity) {
        const int32_t capacity = m->capacity * 3 / 2 + 1;
        double* values = nullptr;
        K* grown = nullptr;
        // The matrix is not touched before both new arrays exist, which is what leaves it
        // unchanged on failure.
        if (!newArrays<K>(m->pool, capacity, &values, &grown)) return kNoMemory;
        if (at > 0) {
            memcpy(grown, keys, static_cast<size_t>(at) * sizeof(K));
            memcpy(values, m->values, static_cast<size_t>(at) * 8);
        }
        // The tail is copied one place further on, so the gap for the new entry is already open
        // and no second shift is needed.
        if (tail > 0) {
            memcpy(grown + at + 1, keys + at, tail * sizeof(K));
            memcpy(values + at + 1, m->values + at, tail * 8);
        }
        replaceArrays(m, values, grown, capacity);
        // The old key array has just been freed.
        keys = grown;
    } else if (tail > 0) {
        // The ranges overlap by all but one entry, hence memmove.
        memmove(keys + at + 1, keys + at, tail * sizeof(K));
        memmove(m->values + at + 1, m->values + at, tail * 8);
    }
    keys[at] = key;
    m->values[at] = value;
    ++m->count;
    return QOV_OK;
}

template <typename K>
QovStatus addMatrix(SparseMatrix* m, const SparseMatrix* o) {
    if (o == nullptr || o->count <= 0) return QOV_OK;
    const K* ok = keysOf<K>(o);
    if (m->count == 0) {
        // An empty target with enough room keeps its arrays; otherwise it takes on the other's
        // capacity, not just its count.
        if (m->capacity < o->count) {
            double* values = nullptr;
            K* keys = nullptr;
            if (!newArrays<K>(m->pool, o->capacity, &values, &keys)) return kNoMemory;
            replaceArrays(m, values, keys, o->capacity);
        }
        memcpy(m->keys, ok, static_cast<size_t>(o->count) * sizeof(K));
        memcpy(m->values, o->values, static_cast<size_t>(o->count) * 8);
        m->count = o->count;
        return QOV_OK;
    }
    const K* mk = keysOf<K>(m);
    /* the size of the union of both key sets */
    int32_t a = 0, b = 0, n = 0;
    while (a < m->count && b < o->count) {
        if (mk[a] < ok[b])
            ++a;
        else if (mk[a] > ok[b])
            ++b;
        else
            ++a, ++b;
        ++n;
    }
    // One side is used up, so the rest of the other is all new keys. Keys {1, 5, 9} and {5, 7}
    // count 3 in the loop, then 9 remains: n = 4.
    n += (m->count - a) + (o->count - b);
    double* values = m->values;
    K* keys = keysOf<K>(m);
    const bool fresh = m->capacity < n;
    if (fresh && !newArrays<K>(m->pool, n, &values, &keys)) return kNoMemory;
    /* the union written from the back, so that it can share the arrays it reads */
    a = m->count - 1;
    b = o->count - 1;
    // at never falls below a, since the union of the remaining entries is at least as large as m's
    // own remainder. A write therefore lands only on entries already consumed or on the one being
    // read. With {1, 5, 9} and {5, 7} the places fill as 9, 7, the summed 5, then 1.
    for (int32_t at = n - 1; at >= 0; --at) {
        if (b < 0 || (a >= 0 && mk[a] > ok[b])) {
            keys[at] = mk[a];
            values[at] = m->values[a--];
        } else if (a < 0 || ok[b] > mk[a]) {
            keys[at] = ok[b];
            values[at] = o->values[b--];
        } else {
            const double x = m->values[a], y = o->values[b];
            keys[at] = mk[a];
            // A sum of 0.0 is stored, unlike in setValue: dropping it would make the count n, and
            // with it each target place, wrong.
            values[at] = isMissing(x) || isMissing(y) ? qovstatsMissing() : x + y;
            --a, --b;
        }
    }
    // Only now, because the loop was still reading m's old arrays.
    if (fresh) replaceArrays(m, values, keys, n);
    m->count = n;
    return QOV_OK;
}

// The object goes last, since it holds the pointers to its arrays.
void destroy(SparseMatrix* m) {
    if (m == nullptr) return;
    QOVPool* pool = m->pool;
    pool->free(pool, m->values);
    pool->free(pool, m->keys);
    pool->free(pool, m);
}

/* The method variants of the narrow (32-bit key) and the wide (64-bit key) form. */
constexpr auto getValue32 = getValue<uint32_t>;
constexpr auto getValue64 = getValue<uint64_t>;
constexpr auto setValue32 = setValue<uint32_t>;
constexpr auto setValue64 = setValue<uint64_t>;
constexpr auto addMatrix32 = addMatrix<uint32_t>;
constexpr auto addMatrix64 = addMatrix<uint64_t>;

}  // namespace

QovStatus smNewSparseMatrix(QOVPool* pool, SparseMatrix** out, int32_t rows, int32_t columns, int32_t capacity) {
    if (out != nullptr) *out = nullptr;
    if (pool == nullptr || out == nullptr) return kNoMemory;
    auto* m = static_cast<SparseMatrix*>(pool->alloc(pool, sizeof(SparseMatrix), QOV_ALLOC_ZERO));
    if (m == nullptr) return kNoMemory;
    *out = m;
    // Set before the arrays are requested, so that destroy also works on an object left without
    // them.
    m->pool = pool;
    // Either dimension alone forces wide keys, as both indices share one key.
    m->wide = rows >= 65536 || columns >= 65536 ? 1 : 0;
    m->destroy = destroy;
    if (m->wide != 0) {
        m->getValue = getValue64;
        m->setValue = setValue64;
        m->addMatrix = addMatrix64;
    } else {
        m->getValue = getValue32;
        m->setValue = setValue32;
        m->addMatrix = addMatrix32;
    }
    const int32_t n = capacity > 0 ? capacity : 0;
    bool ok = m->wide != 0 ? newArrays<uint64_t>(pool, n, &m->values, reinterpret_cast<uint64_t**>(&m->keys))
                           : newArrays<uint32_t>(pool, n, &m->values, reinterpret_cast<uint32_t**>(&m->keys));
    if (!ok) return kNoMemory;
    // Recorded only once the arrays exist; after a failure capacity stays 0, matching the null
    // arrays.
    m->capacity = n;
    return QOV_OK;
}
