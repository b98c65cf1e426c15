/*
** The sorts of the support library: zsqsort, a three-way quicksort with an
** explicit stack and budgeted insertion passes behind every record sort;
** the double-vector sorts built on it; and the index-range quicksort
** zsdzqsrt that the client uses for price-parameter lists.
*/
#include "zsort.h"

#include <cmath>
#include <cstring>

#include "qovmtrack.h"

namespace {

/* ------------------------------------------------------------ Record exchange */

/* How two records are exchanged, fixed for one sort. */
enum SwapKind { kSwapOneWord, kSwapWords, kSwapBytes };

struct Records {
    unsigned char* base;   /* first record */
    uint64_t       size;   /* bytes per record */
    SwapKind       kind;   /* exchange method */
    ZsCompare      cmp;    /* caller's comparison */

    unsigned char* at(int64_t i) const { return base + static_cast<uint64_t>(i) * size; }
    int compare(int64_t i, int64_t j) const { return cmp(at(i), at(j)); }

    void exchange(int64_t i, int64_t j) const {
        if (i == j) return;
        unsigned char* a = at(i);
        unsigned char* b = at(j);
        switch (kind) {
        case kSwapOneWord: {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            std::memcpy(a, &y, 8);
            std::memcpy(b, &x, 8);
            break;
        }
        case kSwapWords:
            for (uint64_t k = 0; k < size; k += 8) {
                uint64_t x, y;
                std::memcpy(&x, a + k, 8);
                std::memcpy(&y, b + k, 8);
                std::memcpy(a + k, &y, 8);
                std::memcpy(b + k, &x, 8);
            }
            break;
        case kSwapBytes:
            for (uint64_t k = 0; k < size; ++k) {
                unsigned char t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
            break;
        }
    }

    /* Exchange the n records from i with the n records from j. */
    void exchangeRun(int64_t i, int64_t j, int64_t n) const {
        for (int64_t k = 0; k < n; ++k) exchange(i + k, j + k);
    }
};

/* Budget of the insertion pass of short ranges; 7 records need at most 21 exchanges. */
constexpr int64_t kShortBudget = 64;
/* Ranges shorter than this get an insertion pass. */
constexpr int64_t kShortRange = 8;

/*
** Insertion pass over the n records from c. Each exchange costs one unit of
** budget; returns false as soon as the exchange that uses up the budget has
** been made (the range must then be partitioned), true when it is sorted.
*/
bool insertionPass(const Records& r, int64_t c, int64_t n, int64_t budget) {
    for (int64_t i = c + 1; i < c + n; ++i) {
        for (int64_t j = i; j > c && r.compare(j - 1, j) > 0; --j) {
            r.exchange(j - 1, j);
            if (--budget == 0) return false;
        }
    }
    return true;
}

/* Index of the median of the records x, y, z, in the comparison order that callers count. */
int64_t median3(const Records& r, int64_t x, int64_t y, int64_t z) {
    const int xy = r.compare(x, y);
    if (xy == 0) return y;
    if (xy < 0) {
        if (r.compare(y, z) <= 0) return y;
        return r.compare(x, z) <= 0 ? z : x;
    }
    if (r.compare(x, z) <= 0) return x;
    return r.compare(y, z) <= 0 ? z : y;
}

/* A pending range of the work stack. */
struct Range {
    int64_t start;      /* first record */
    int64_t count;      /* number of records */
    bool    exchanged;  /* its partition made an exchange */
};

/*
** Three-way partition of the n >= 8 records from c around a median pivot.
** Gives the lower (smaller than the pivot) and upper (greater) ranges and
** whether an exchange of unequal records was made.
*/
void partition(const Records& r, int64_t c, int64_t n, Range* lower, Range* upper) {
    const int64_t end = c + n - 1;
    int64_t pivot;
    if (n <= 40) {
        pivot = median3(r, c, c + n / 2, end);
    } else {
        const int64_t d = n / 8;
        const int64_t m = c + n / 2;
        const int64_t lo = median3(r, c, c + d, c + 2 * d);
        const int64_t mid = median3(r, m - d, m, m + d);
        const int64_t hi = median3(r, end - 2 * d, end - d, end);
        pivot = median3(r, lo, mid, hi);
    }
    r.exchange(c, pivot);

    int64_t a = c + 1, b = c + 1, p = end, q = end;
    bool exchanged = false;
    for (;;) {
        int cr;
        while (b <= p && (cr = r.compare(b, c)) <= 0) {
            if (cr == 0) {
                r.exchange(a, b);
                ++a;
            }
            ++b;
        }
        while (b <= p && (cr = r.compare(p, c)) >= 0) {
            if (cr == 0) {
                r.exchange(p, q);
                --q;
            }
            --p;
        }
        if (b > p) break;
        r.exchange(b, p);
        ++b;
        --p;
        exchanged = true;
    }

    /* Equal records from both ends into the middle. */
    int64_t s = a - c < b - a ? a - c : b - a;
    r.exchangeRun(c, b - s, s);
    s = q - p < end - q ? q - p : end - q;
    r.exchangeRun(b, end + 1 - s, s);

    *lower = Range{c, b - a, exchanged};
    *upper = Range{end + 1 - (q - p), q - p, exchanged};
}

/* Swap two doubles and their companions. */
inline void swapAt(double* v, double* w, int64_t i, int64_t j) {
    double t = v[i];
    v[i] = v[j];
    v[j] = t;
    if (w != nullptr) {
        t = w[i];
        w[i] = w[j];
        w[j] = t;
    }
}

}  // namespace

/* ------------------------------------------------------------ zsqsort */

extern "C" void zsqsort(void* base, uint64_t count, uint64_t size, ZsCompare cmp) {
    if (base == nullptr || cmp == nullptr || size == 0 || count < 2) return;
    Records r;
    r.base = static_cast<unsigned char*>(base);
    r.size = size;
    r.cmp = cmp;
    const bool aligned = reinterpret_cast<uintptr_t>(base) % 8 == 0 && size % 8 == 0;
    r.kind = !aligned ? kSwapBytes : (size == 8 ? kSwapOneWord : kSwapWords);

    const int64_t n = static_cast<int64_t>(count);
    if (n < kShortRange) {
        insertionPass(r, 0, n, kShortBudget);
        return;
    }
    /* Budget 1: ordered input is finished after n - 1 comparisons. */
    if (insertionPass(r, 0, n, 1)) return;

    Range stack[64];
    int depth = 0;
    Range cur{0, n, true};
    for (;;) {
        bool sorted;
        if (cur.count < kShortRange) {
            insertionPass(r, cur.start, cur.count, kShortBudget);
            sorted = true;
        } else if (cur.exchanged) {
            sorted = false;
        } else {
            sorted = insertionPass(r, cur.start, cur.count, cur.count);
        }
        if (!sorted) {
            Range lower, upper;
            partition(r, cur.start, cur.count, &lower, &upper);
            /* Keep the larger range, go on with the smaller; on a tie the lower one. */
            const bool lowerFirst = lower.count <= upper.count;
            Range later = lowerFirst ? upper : lower;
            cur = lowerFirst ? lower : upper;
            if (later.count > 1) stack[depth++] = later;   /* at most log2(n) deep */
            continue;
        }
        if (depth == 0) return;
        cur = stack[--depth];
    }
}

/* ------------------------------------------------------------ Double vectors */

extern "C" int compareItems(const void* left, const void* right) {
    const double a = *static_cast<const double*>(left);
    const double b = *static_cast<const double*>(right);
    const bool ma = std::isnan(a), mb = std::isnan(b);
    if (ma || mb) return ma == mb ? 0 : (ma ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

extern "C" QovStatus qovtwvSort2Vectors(QOVPool* pool, int64_t count, double* keys, void* first,
                                        void* second, void** scratch) {
    if (count <= 1) return QOV_OK;
    if (keys == nullptr) return QOV_S_BADARG;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ZsSortTriple);
    ZsSortTriple* t = scratch != nullptr ? static_cast<ZsSortTriple*>(*scratch) : nullptr;
    const bool given = t != nullptr;
    if (!given) {
        if (pool == nullptr) return QOV_S_BADARG;
        if (static_cast<uint64_t>(count) > UINT64_MAX / sizeof(ZsSortTriple)) return QOV_S_NOMEM;
        t = static_cast<ZsSortTriple*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, 0));
        if (t == nullptr) return QOV_S_NOMEM;
    }
    uint64_t* c1 = static_cast<uint64_t*>(first);
    uint64_t* c2 = static_cast<uint64_t*>(second);
    for (int64_t i = 0; i < count; ++i) {
        t[i].key = keys[i];
        t[i].first = c1 != nullptr ? c1[i] : 0;
        t[i].second = c2 != nullptr ? c2[i] : 0;
    }
    zsqsort(t, static_cast<uint64_t>(count), sizeof(ZsSortTriple), compareItems);
    for (int64_t i = 0; i < count; ++i) {
        keys[i] = t[i].key;
        if (c1 != nullptr) c1[i] = t[i].first;
        if (c2 != nullptr) c2[i] = t[i].second;
    }
    if (scratch != nullptr) *scratch = t;
    else pool->free(pool, t);
    return QOV_OK;
}

extern "C" QovStatus qovtwvSortVector(QOVPool* pool, int64_t count, double* keys, void* companion,
                                      void** scratch) {
    return qovtwvSort2Vectors(pool, count, keys, nullptr, companion, scratch);
}

/* ------------------------------------------------------------ zsdzqsrt */

extern "C" int32_t zsdzqsrt(double* v, double* w, int64_t l, int64_t r) {
    if (l > r) return 0;
    if (v == nullptr || l < 0) return static_cast<int32_t>(QOV_S_BADARG);
    struct Pending {
        int64_t l, r;   /* inclusive index range */
    } stack[31];
    int depth = 0;
    for (;;) {
        if (r - l <= 7) {
            for (int64_t i = l + 1; i <= r; ++i) {
                const double x = v[i];
                const double y = w != nullptr ? w[i] : 0.0;
                int64_t j = i - 1;
                for (; j >= l && v[j] > x; --j) {
                    v[j + 1] = v[j];
                    if (w != nullptr) w[j + 1] = w[j];
                }
                v[j + 1] = x;
                if (w != nullptr) w[j + 1] = y;
            }
            if (depth == 0) return 0;
            --depth;
            l = stack[depth].l;
            r = stack[depth].r;
            continue;
        }
        /* Median of three into l; l + 1 and r become sentinels. */
        swapAt(v, w, l + 1, l + (r - l) / 2);
        if (v[l + 1] > v[r]) swapAt(v, w, l + 1, r);
        if (v[l] > v[r]) swapAt(v, w, l, r);
        if (v[l + 1] > v[l]) swapAt(v, w, l + 1, l);
        const double pivot = v[l];
        const double pivotW = w != nullptr ? w[l] : 0.0;
        int64_t i = l + 1, j = r;
        for (;;) {
            do ++i; while (v[i] < pivot);
            do --j; while (v[j] > pivot);
            if (j < i) break;
            swapAt(v, w, i, j);
        }
        v[l] = v[j];
        v[j] = pivot;
        if (w != nullptr) {
            w[l] = w[j];
            w[j] = pivotW;
        }
        if (depth == 31) return 1;
        if (r - i + 1 >= j - l) {
            stack[depth++] = Pending{i, r};
            r = j - 1;
        } else {
            stack[depth++] = Pending{l, j - 1};
            l = i;
        }
    }
}
