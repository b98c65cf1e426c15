// Sorting: zsqsort's order and comparison sequence, the double-vector sorts
// with missing values and scratch buffers, and the index-range quicksort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "fakepool_test.h"
#include "zsort.h"

namespace {

using qovtest::FakePool;

/* Comparisons of int records, recorded by value. */
std::vector<std::pair<int, int>> gSeen;
// Shared by recordingCompare and compareRec12. It is never reset by the sort, so a test that
// checks a count sets it to 0 just before the call.
int64_t gCount = 0;
// The pair is stored in argument order, so {2, 1} and {1, 2} are different entries and a sort that
// swaps the two arguments of a comparison is noticed.
int recordingCompare(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    gSeen.emplace_back(x, y);
    ++gCount;
    return x < y ? -1 : (x > y ? 1 : 0);
}

/* Records of 12 bytes (not a multiple of 8): key then its original position. */
struct Rec12 {
    int32_t key;
    int32_t pos;
    // Filled as 3 * pos, so a record whose bytes were only partly exchanged no longer satisfies
    // the relation.
    int32_t tag;
};
int compareRec12(const void* a, const void* b) {
    const int32_t x = static_cast<const Rec12*>(a)->key, y = static_cast<const Rec12*>(b)->key;
    ++gCount;
    return x < y ? -1 : (x > y ? 1 : 0);
}

/* Records of 24 bytes: 8-byte key, payload that must travel with it. */
struct Rec24 {
    int64_t key;
    int64_t payload[2];
};
int compareRec24(const void* a, const void* b) {
    const int64_t x = static_cast<const Rec24*>(a)->key, y = static_cast<const Rec24*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The seed depends only on n and kind, so a failing shape can be rebuilt from the two numbers in
// the failure message. For n = 8, kind 5 gives 0 7 2 5 4 3 6 1 and kind 6 gives 0 2 4 6 1 3 5 7.
std::vector<int> shapeOf(int kind, int n) {
    std::vector<int> v(static_cast<size_t>(n));
    std::mt19937 gen(static_cast<unsigned>(n * 31 + kind));
    for (int i = 0; i < n; ++i) {
        switch (kind) {
        case 0: v[i] = i; break;                                   /* sorted */
        case 1: v[i] = n - i; break;                               /* reverse */
        case 2: v[i] = 5; break;                                   /* all equal */
        case 3: v[i] = static_cast<int>(gen() % 4); break;         /* many duplicates */
        case 4: v[i] = static_cast<int>(gen()); break;             /* random */
        case 5: v[i] = (i % 2 == 0) ? i : n - i; break;            /* organ pipe-ish */
        case 6: v[i] = (i < n / 2) ? 2 * i : 2 * (i - n / 2) + 1; break;  /* two sorted runs */
        }
    }
    return v;
}

TEST(Zsqsort, SortsEveryShapeAndSizeAsTheStandardSortDoes) {
    // The sizes sit on both sides of the limits in zsqsort: 7 records still get a plain insertion
    // pass and 8 can be partitioned; 40 takes the median of three records and 41 the median of
    // three such medians.
    const int sizes[] = {2, 3, 7, 8, 9, 40, 41, 100, 1000, 5000};
    for (int kind = 0; kind <= 6; ++kind) {
        for (int n : sizes) {
            std::vector<int> v = shapeOf(kind, n);
            std::vector<int> expected = v;
            std::sort(expected.begin(), expected.end());
            gCount = 0;
            gSeen.clear();
            zsqsort(v.data(), v.size(), sizeof(int), recordingCompare);
            ASSERT_EQ(expected, v) << "shape " << kind << " n " << n;
            /* No quadratic behaviour: well below n^2 / 4 comparisons. */
            if (n >= 1000) {
                // The limit is 25,000 comparisons for n = 1000 and 625,000 for n = 5000.
                EXPECT_LT(gCount, static_cast<int64_t>(n) * n / 40) << kind << " " << n;
            }
        }
    }
}

TEST(Zsqsort, TinyAndOrderedInputsCostTheStatedComparisons) {
    struct Case { std::vector<int> input; int64_t comparisons; };
    // Eight ordered records need 7 comparisons and 1000 equal ones 999, because the first pass
    // with budget 1 makes no exchange and ends the sort. {3, 2, 1} is below 8 records and goes
    // through insertion alone: (3,2), (3,1), (2,1).
    const Case cases[] = {
        {{}, 0},
        {{42}, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 7},
        {std::vector<int>(1000, 3), 999},
        {{2, 1}, 1},
        {{3, 2, 1}, 3},
    };
    for (const Case& c : cases) {
        std::vector<int> v = c.input;
        std::vector<int> before = v;
        gCount = 0;
        gSeen.clear();
        // The empty case passes a null base together with count 0.
        zsqsort(v.empty() ? nullptr : v.data(), v.size(), sizeof(int), recordingCompare);
        EXPECT_EQ(c.comparisons, gCount) << "n " << c.input.size();
        std::sort(before.begin(), before.end());
        EXPECT_EQ(before, v);
    }
    /* Count 0 or 1 with a real array calls nothing either. */
    int one[1] = {9};
    gCount = 0;
    zsqsort(one, 0, sizeof(int), recordingCompare);
    zsqsort(one, 1, sizeof(int), recordingCompare);
    EXPECT_EQ(0, gCount);
}

TEST(Zsqsort, EightRecordsOneOutOfOrderFollowTheExactComparisonSequence) {
    /*
    ** Budget-1 pass: (2,1) exchanged, budget gone. Pivot of 8: median of
    ** positions 0, 4, 7 = (1,5,8) -> 5, moved to the front. Partition: 2, 3,
    ** 4, 1 against 5 go left and 6 stops the left scan; 8, 7, 6 are passed
    ** by the right scan, which then meets the left one. The upper range
    ** (6,7,8) is smaller and continues first, then the lower (1,2,3,4).
    */
    std::vector<int> v = {2, 1, 3, 4, 5, 6, 7, 8};
    gSeen.clear();
    zsqsort(v.data(), v.size(), sizeof(int), recordingCompare);
    // The 16 pairs fall into groups: 1 for the first pass, 2 for the median, 5 for the left scan,
    // 3 for the right scan, 2 for the upper range and 3 for the lower. {6, 5} occurs twice because
    // 6 stops the left scan and is then met again by the right one.
    const std::vector<std::pair<int, int>> expected = {
        {2, 1}, {1, 5}, {5, 8}, {2, 5}, {3, 5}, {4, 5}, {1, 5}, {6, 5},
        {8, 5}, {7, 5}, {6, 5}, {6, 7}, {7, 8}, {1, 2}, {2, 3}, {3, 4}};
    EXPECT_EQ(expected, gSeen);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}), v);
}

TEST(Zsqsort, OddSizedAndWideRecordsMoveWhole) {
    std::mt19937 gen(7);
    std::vector<Rec12> a(500);
    // Only 50 different keys for 500 records, so the partition also has to move runs of equal
    // keys. A record size of 12 selects byte exchanges whatever the alignment of the array.
    for (int i = 0; i < 500; ++i) a[i] = Rec12{static_cast<int32_t>(gen() % 50), i, i * 3};
    zsqsort(a.data(), a.size(), sizeof(Rec12), compareRec12);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) {
            ASSERT_LE(a[i - 1].key, a[i].key);
        }
        ASSERT_EQ(a[i].pos * 3, a[i].tag);
    }
    /* Unaligned base: byte exchanges. */
    std::vector<unsigned char> raw(1 + 100 * sizeof(int64_t));
    for (int i = 0; i < 100; ++i) {
        // 37 and 100 have no common factor, so the keys are 0 to 99 once each and record i must
        // hold i after the sort.
        int64_t k = (i * 37) % 100;
        std::memcpy(raw.data() + 1 + i * 8, &k, 8);
    }
    // The comparison copies the keys out with memcpy because reading an int64_t through a
    // misaligned pointer is undefined.
    zsqsort(raw.data() + 1, 100, 8, [](const void* x, const void* y) {
        int64_t a1, b1;
        std::memcpy(&a1, x, 8);
        std::memcpy(&b1, y, 8);
        return a1 < b1 ? -1 : (a1 > b1 ? 1 : 0);
    });
    for (int i = 0; i < 100; ++i) {
        int64_t k;
        std::memcpy(&k, raw.data() + 1 + i * 8, 8);
        ASSERT_EQ(i, k);
    }
    std::vector<Rec24> b(300);
    // 101 and 300 have no common factor, so each key from 0 to 299 occurs once. The payload keeps
    // i, from which the key can be computed again after the sort. 24 bytes on an aligned base use
    // the exchange by several words.
    for (int i = 0; i < 300; ++i) b[i] = Rec24{(i * 101) % 300, {i, -i}};
    zsqsort(b.data(), b.size(), sizeof(Rec24), compareRec24);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(i, b[i].key);
        ASSERT_EQ(-b[i].payload[0], b[i].payload[1]);
        ASSERT_EQ(i, (b[i].payload[0] * 101) % 300);
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares representations, since == is false for two NaNs and true for 0.0 and -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CompareItems, MissingValuesSortFirstAndAreEqual) {
    double missingB;
    // Differs in its bits from kNaN, so the case that pairs them shows that the order ignores
    // which NaN it meets.
    const uint64_t pattern = 0xFFFFFD0000000000ull;   /* another missing value */
    std::memcpy(&missingB, &pattern, 8);
    struct Case { double a, b; int expected; };
    const Case cases[] = {{kNaN, 1.0, -1}, {1.0, kNaN, 1}, {kNaN, missingB, 0},
                          {-1e300, kNaN, 1}, {1.0, 2.0, -1}, {2.0, 1.0, 1},
                          {0.0, -0.0, 0}, {3.5, 3.5, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, compareItems(&c.a, &c.b)) << c.a << " " << c.b;
}

TEST(SortVectors, KeysWithMissingValuesCarryBothCompanions) {
    FakePool pool;
    double keys[] = {3.0, kNaN, 1.0};
    // One companion holds integers and the other doubles; the sort moves both as 8-byte items
    // without interpreting them.
    int64_t first[] = {30, 99, 10};
    double second[] = {0.3, 9.9, 0.1};
    EXPECT_EQ(QOV_OK, qovtwvSort2Vectors(&pool.pool, 3, keys, first, second, nullptr));
    EXPECT_TRUE(std::isnan(keys[0]));
    EXPECT_EQ(1.0, keys[1]);
    EXPECT_EQ(3.0, keys[2]);
    EXPECT_EQ((std::vector<int64_t>{99, 10, 30}), std::vector<int64_t>(first, first + 3));
    EXPECT_EQ((std::vector<double>{9.9, 0.1, 0.3}), std::vector<double>(second, second + 3));
    EXPECT_EQ(0u, pool.live());   /* the buffer went back to the pool */

    /* Raw bits of the companion travel unchanged, also a missing value's pattern. */
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double marked;
    std::memcpy(&marked, &bits, 8);
    double k2[] = {2.0, 1.0};
    // The marked value belongs to key 2.0 and must therefore end at index 1. It is checked by its
    // bits because a NaN never compares equal.
    double c2[] = {marked, 5.0};
    EXPECT_EQ(QOV_OK, qovtwvSortVector(&pool.pool, 2, k2, c2, nullptr));
    EXPECT_EQ(5.0, c2[0]);
    EXPECT_TRUE(sameBits(marked, c2[1]));
}

TEST(SortVectors, ScratchBufferIsHandedBackAndReused) {
    FakePool pool;
    // A null *scratch with a non-null scratch asks for a new buffer that stays with the caller.
    void* scratch = nullptr;
    double keys[] = {5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
    double comp[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(QOV_OK, qovtwvSortVector(&pool.pool, 10, keys, comp, &scratch));
    ASSERT_NE(nullptr, scratch);
    EXPECT_EQ(1u, pool.live());
    EXPECT_EQ(0u, pool.lastFlags);   /* not zero-filled */
    EXPECT_EQ(-4, keys[0]);
    // The keys were in descending order, so the last companion item comes first.
    EXPECT_EQ(9, comp[0]);
    /* Second call: the caller's buffer is used, nothing allocated, and a null pool is fine. */
    const int64_t allocs = pool.allocs;
    double keys2[] = {2, 1};
    // The buffer made for 10 triples (240 bytes) is large enough for the 48 bytes needed here. The
    // pool is looked at only when a buffer has to be allocated.
    EXPECT_EQ(QOV_OK, qovtwvSortVector(nullptr, 2, keys2, nullptr, &scratch));
    EXPECT_EQ(allocs, pool.allocs);
    EXPECT_EQ(1, keys2[0]);
    // Freeing is left to the caller once scratch was given; the sort itself frees the buffer only
    // when scratch is null.
    pool.pool.free(&pool.pool, scratch);
    EXPECT_EQ(0u, pool.live());
}

TEST(SortVectors, FailuresLeaveTheArraysUnchanged) {
    FakePool pool;
    struct Case { QOVPool* pool; int64_t failAt; QovStatus expected; };
    const Case cases[] = {{nullptr, 0, QOV_S_BADARG}, {&pool.pool, 1, QOV_S_NOMEM}};
    for (const Case& c : cases) {
        double keys[] = {3, 2, 1};
        double comp[] = {30, 20, 10};
        void* scratch = nullptr;
        pool.failAt = c.failAt;
        EXPECT_EQ(c.expected, qovtwvSortVector(c.pool, 3, keys, comp, &scratch));
        // Both failures return before *scratch is written and before the first key is moved.
        EXPECT_EQ(nullptr, scratch);
        EXPECT_EQ((std::vector<double>{3, 2, 1}), std::vector<double>(keys, keys + 3));
        EXPECT_EQ((std::vector<double>{30, 20, 10}), std::vector<double>(comp, comp + 3));
    }
    // Null keys are rejected before a buffer is requested, so nothing is left live in the pool.
    EXPECT_EQ(QOV_S_BADARG, qovtwvSort2Vectors(&pool.pool, 3, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, pool.live());
}

TEST(IndexRangeSort, SortsRangesAndMovesCompanionsInStep) {
    // 8 elements are the longest range sorted by insertion alone, as r - l is then 7; 9 elements
    // are the shortest that is partitioned.
    const int sizes[] = {1, 2, 3, 8, 9, 50, 1000};
    for (int kind = 0; kind <= 6; ++kind) {
        for (int n : sizes) {
            std::vector<int> shape = shapeOf(kind, n);
            // Two elements of -7.0 on each side surround the range 2 to n + 1, so a scan that
            // writes past either end shows up in the checks below.
            std::vector<double> v(n + 4, -7.0), w(n + 4, -7.0);
            for (int i = 0; i < n; ++i) {
                v[i + 2] = shape[i];
                // The companion is computed from its value, so the pairing can be checked even
                // when values repeat. A shape value of 5 gives 50.5.
                w[i + 2] = shape[i] * 10.0 + 0.5;
            }
            // A result of 0 also shows that the work stack did not overflow for this shape.
            ASSERT_EQ(0, zsdzqsrt(v.data(), w.data(), 2, n + 1));
            for (int i = 0; i < n; ++i) {
                if (i > 0) {
                    ASSERT_LE(v[i + 1], v[i + 2]) << kind << " " << n;
                }
                ASSERT_EQ(v[i + 2] * 10.0 + 0.5, w[i + 2]);
            }
            /* Elements outside the range are untouched. */
            EXPECT_EQ(-7.0, v[0]);
            EXPECT_EQ(-7.0, v[1]);
            EXPECT_EQ(-7.0, v[n + 2]);
            EXPECT_EQ(-7.0, w[n + 3]);
        }
    }
}

TEST(IndexRangeSort, EdgesOfTheRangeAndMissingCompanion) {
    double v[] = {3, 1, 2};
    EXPECT_EQ(0, zsdzqsrt(v, nullptr, 2, 1));   /* l > r: nothing */
    EXPECT_EQ((std::vector<double>{3, 1, 2}), std::vector<double>(v, v + 3));
    EXPECT_EQ(0, zsdzqsrt(v, nullptr, 1, 1));
    // Only indexes 0 and 1 are sorted, so the 2 at the end stays behind the 3 until the next call
    // covers the whole array.
    EXPECT_EQ(0, zsdzqsrt(v, nullptr, 0, 1));
    EXPECT_EQ((std::vector<double>{1, 3, 2}), std::vector<double>(v, v + 3));
    EXPECT_EQ(0, zsdzqsrt(v, nullptr, 0, 2));
    EXPECT_EQ((std::vector<double>{1, 2, 3}), std::vector<double>(v, v + 3));
    /* Equal values keep their order in the insertion sort. */
    double e[] = {2, 1, 2, 1};
    // The companions are the original positions. Insertion moves an element only past strictly
    // greater ones, so the two 1s keep the order 1, 3 and the two 2s the order 0, 2. This holds
    // for ranges of at most 8 elements, not for partitioned ones.
    double ew[] = {0, 1, 2, 3};
    EXPECT_EQ(0, zsdzqsrt(e, ew, 0, 3));
    EXPECT_EQ((std::vector<double>{1, 3, 0, 2}), std::vector<double>(ew, ew + 4));
    EXPECT_EQ(static_cast<int32_t>(QOV_S_BADARG), zsdzqsrt(nullptr, nullptr, 0, 3));
    EXPECT_EQ(static_cast<int32_t>(QOV_S_BADARG), zsdzqsrt(v, nullptr, -1, 2));
}

}  // namespace
