/*
** Order statistics by partitioning (PartialSort, see qovstsort.h): the
** extreme ranks from one pass, the others by three-way partitions of the
** data that follow only the parts holding requested ranks, each small
** part sorted by insertion and read, counts or weights cumulated from the
** left. The weights move with their data.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "grid/stats/qovstsort.h"

namespace {

constexpr int32_t kPending = 32;   /* ranges waiting at once */
constexpr int64_t kInsertion = 10; /* a range this small is sorted by insertion */
constexpr int64_t kNinther = 40;   /* above this the pivot is the median of three medians */

struct Data {
    double* v;
    double* w; /* null without weights */
    void swap(int64_t i, int64_t j) const {
        std::swap(v[i], v[j]);
        if (w != nullptr) std::swap(w[i], w[j]);
    }
};

/* The data alone, or with weights that move along: the partition's swaps without a test per swap. */
struct Unweighted {
    double* v;
    void swap(int64_t i, int64_t j) const { std::swap(v[i], v[j]); }
};
struct Weighted {
    double* v;
    double* w;
    void swap(int64_t i, int64_t j) const {
        std::swap(v[i], v[j]);
        std::swap(w[i], w[j]);
    }
};

/*
** [lo, *lt) below the pivot, [*lt, *gt] equal to it, (*gt, hi] above: the
** scans swap the elements equal to the pivot to the two ends of the range
** and the smaller and greater ones past each other, then the equal blocks
** are swapped into the middle.
*/
template <typename D>
void partition3(const D& d, double pivot, int64_t lo, int64_t hi, int64_t* lt, int64_t* gt) {
    const double* v = d.v;
    int64_t a = lo, b = lo, c = hi, e = hi;
    for (;;) {
        for (; b <= c && v[b] <= pivot; ++b)
            if (v[b] == pivot) d.swap(a++, b);
        for (; c >= b && v[c] >= pivot; --c)
            if (v[c] == pivot) d.swap(c, e--);
        if (b > c) break;
        d.swap(b++, c--);
    }
    for (int64_t s = std::min(a - lo, b - a), i = 0; i < s; ++i) d.swap(lo + i, b - s + i);
    for (int64_t s = std::min(e - c, hi - e), i = 0; i < s; ++i) d.swap(b + i, hi - s + 1 + i);
    *lt = lo + (b - a);
    *gt = hi - (e - c);
}

/* An unknown value after a range: the range's own last element stands for it (the rightmost range). */
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

/* A range [lo, hi] with the count (or weight) left of it, the value right after it in order and its ranks [r0, r1]. */
struct Pending {
    int64_t lo, hi;
    double left, after;
    int32_t r0, r1;
};

struct Ranks {
    const double* target; /* rank + 1 */
    double* out;
    double* next;
};

int64_t median3(const double* v, int64_t a, int64_t b, int64_t c) {
    if (v[a] < v[b]) return v[b] < v[c] ? b : v[a] < v[c] ? c : a;
    return v[a] < v[c] ? a : v[b] < v[c] ? c : b;
}

int64_t pivotOf(const double* v, int64_t lo, int64_t hi) {
    const int64_t size = hi - lo + 1, mid = lo + size / 2;
    if (size <= kNinther) return median3(v, lo, mid, hi);
    const int64_t e = size / 8, q = size / 4;
    return median3(v, median3(v, lo, lo + e, lo + q), median3(v, mid - e, mid, mid + e),
                   median3(v, hi - q, hi - e, hi));
}

void insertionSort(const Data& d, int64_t lo, int64_t hi) {
    for (int64_t i = lo + 1; i <= hi; ++i)
        for (int64_t j = i; j > lo && d.v[j - 1] > d.v[j]; --j) d.swap(j - 1, j);
}

/*
** Read ranks r0..r1 off the sorted range p: without weights the element
** at position ceiling(target - left) and the one after it; with weights
** the first element whose cumulative weight reaches the target, and
** after it the following element only when the target is met exactly.
*/
void readSorted(const Data& d, const Pending& p, const Ranks& k) {
    const double after = std::isnan(p.after) ? d.v[p.hi] : p.after;
    if (d.w == nullptr) {
        const int64_t n = p.hi - p.lo + 1;
        for (int32_t i = p.r0; i <= p.r1; ++i) {
            int64_t at = static_cast<int64_t>(std::ceil(k.target[i] - p.left));
            at = at < 1 ? 1 : at > n ? n : at;
            k.out[i] = d.v[p.lo + at - 1];
            if (k.next != nullptr) k.next[i] = at < n ? d.v[p.lo + at] : after;
        }
        return;
    }
    int64_t j = p.lo;
    double sum = p.left + d.w[j];
    for (int32_t i = p.r0; i <= p.r1; ++i) {
        const double t = k.target[i]; /* out[i] holds it until now */
        while (sum < t && j < p.hi) sum += d.w[++j];
        k.out[i] = d.v[j];
        if (k.next != nullptr) k.next[i] = sum <= t ? (j < p.hi ? d.v[j + 1] : after) : d.v[j];
    }
}

/* The first rank from r0 on whose target lies beyond the cumulative count (or weight) bound. */
int32_t ranksUpTo(const Ranks& k, int32_t r0, int32_t r1, double bound) {
    while (r0 <= r1 && k.target[r0] <= bound) ++r0;
    return r0;
}

}  // namespace

extern "C" int32_t PartialSort(int64_t n, double* data, double* weights, int32_t m, const double* ranks, double* out,
                               double* next) {
    if (n <= 0 || m <= 0 || ranks[0] < -1) return -1;
    for (int32_t i = 1; i < m; ++i)
        if (ranks[i] < ranks[i - 1]) return -1;
    if (weights == nullptr && ranks[m - 1] > static_cast<double>(n - 1)) return -1;
    const Data d{data, weights};
    /* out holds the targets until a rank is served */
    for (int32_t i = 0; i < m; ++i) out[i] = ranks[i] + 1.0;
    double total = static_cast<double>(n);
    if (weights != nullptr) {
        total = 0;
        for (int64_t j = 0; j < n; ++j) total += weights[j];
    }
    int32_t r0 = 0, r1 = m - 1;
    /* the extreme ranks: the smallest value (and the one after it) and the largest from one pass */
    if (ranks[0] <= 0 || ranks[m - 1] >= static_cast<double>(n - 1) || ranks[m - 1] + 1.0 > total) {
        double lo = data[0], second = data[0], hi = data[0];
        int64_t lows = 0;
        bool haveSecond = false;
        for (int64_t j = 0; j < n; ++j) {
            const double x = data[j];
            if (x < lo) {
                second = lo;
                haveSecond = true;
                lo = x;
                lows = 1;
            } else if (x == lo) {
                ++lows;
            } else if (!haveSecond || x < second) {
                second = x;
                haveSecond = true;
            }
            if (x > hi) hi = x;
        }
        if (!haveSecond) second = lo;
        while (r0 <= r1 && ranks[r0] <= 0) {
            out[r0] = lo;
            if (next != nullptr) next[r0] = ranks[r0] < 0 || lows > 1 ? lo : second;
            ++r0;
        }
        while (r1 >= r0 && (ranks[r1] >= static_cast<double>(n - 1) || ranks[r1] + 1.0 > total)) {
            out[r1] = hi;
            if (next != nullptr) next[r1] = hi;
            --r1;
        }
    }
    if (r0 > r1) return 0;
    /* the targets of the ranks left are read from out as each rank is served in place */
    const Ranks k{out, out, next};
    Pending stack[kPending];
    int32_t top = 0;
    /* nothing lies right of the whole range: the value after its last element is that element */
    stack[top++] = Pending{0, n - 1, 0.0, kNone, r0, r1};
    while (top > 0) {
        const Pending p = stack[--top];
        if (p.hi - p.lo + 1 <= kInsertion) {
            insertionSort(d, p.lo, p.hi);
            readSorted(d, p, k);
            continue;
        }
        /* three ways around the pivot: [p.lo, lt) smaller, [lt, gt] equal, (gt, p.hi] greater */
        const double pivot = data[pivotOf(data, p.lo, p.hi)];
        int64_t lt = 0, gt = 0;
        if (weights != nullptr) partition3(Weighted{data, weights}, pivot, p.lo, p.hi, &lt, &gt);
        else partition3(Unweighted{data}, pivot, p.lo, p.hi, &lt, &gt);
        double smaller = static_cast<double>(lt - p.lo), equal = static_cast<double>(gt - lt + 1);
        if (weights != nullptr) {
            smaller = equal = 0;
            for (int64_t j = p.lo; j < lt; ++j) smaller += weights[j];
            for (int64_t j = lt; j <= gt; ++j) equal += weights[j];
        }
        const int32_t toEqual = ranksUpTo(k, p.r0, p.r1, p.left + smaller);
        const int32_t toGreater = ranksUpTo(k, toEqual, p.r1, p.left + smaller + equal);
        /* the equal part is sorted already; the value after it is the smallest of the greater part */
        double afterEqual = p.after;
        if (toGreater > toEqual && gt < p.hi) {
            afterEqual = data[gt + 1];
            for (int64_t j = gt + 2; j <= p.hi; ++j) afterEqual = data[j] < afterEqual ? data[j] : afterEqual;
        }
        if (toGreater > toEqual)
            readSorted(d, Pending{lt, gt, p.left + smaller, afterEqual, toEqual, toGreater - 1}, k);
        Pending parts[2] = {{p.lo, lt - 1, p.left, pivot, p.r0, toEqual - 1},
                            {gt + 1, p.hi, p.left + smaller + equal, p.after, toGreater, p.r1}};
        /* the larger part waits, the smaller goes first, so that each waiting range at least halves the work */
        const int first = parts[0].hi - parts[0].lo > parts[1].hi - parts[1].lo ? 0 : 1;
        for (int s : {first, 1 - first}) {
            const Pending& q = parts[s];
            if (q.r0 > q.r1) continue;
            if (top == kPending) return -1;
            stack[top++] = q;
        }
    }
    return 0;
}
