/*
** The statistics sorts: ascending results against std::sort over sizes
** around the insertion limit, ties and runs of equal values, companions
** that follow their values, and the exact placement of tied companions
** that the top row's VaR states depend on.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "grid/stats/qovstsort.h"

namespace {

/* Deterministic test data: a 64-bit linear congruential sequence. */
struct Lcg {
    uint64_t s;
    uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
    double value(int distinct) { return static_cast<double>((next() >> 33) % static_cast<uint64_t>(distinct)); }
};

TEST(FullSort, SortsLikeTheLibraryForEveryShape) {
    Lcg g{7};
    for (int n : {1, 2, 3, 7, 8, 9, 10, 17, 100, 1000, 4099}) {
        for (int distinct : {1, 2, 5, 1 << 30}) {
            std::vector<double> a(n);
            for (double& x : a) x = g.value(distinct) - 0.5 * distinct;
            std::vector<double> want = a;
            std::sort(want.begin(), want.end());
            std::vector<double> asc = want, desc(want.rbegin(), want.rend());
            for (std::vector<double>* in : {&a, &asc, &desc}) {
                ASSERT_EQ(FullSort(in->data(), 0, n - 1), 0) << n << " " << distinct;
                EXPECT_EQ(*in, want) << n << " " << distinct;
            }
        }
    }
    /* A range inside the array: the rest stays as it was. */
    std::vector<double> a = {9, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, 8};
    ASSERT_EQ(FullSort(a.data(), 1, 10), 0);
    EXPECT_EQ(a, (std::vector<double>{9, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 8}));
}

TEST(FullSort1, CompanionsFollowTheirValues) {
    Lcg g{11};
    for (int n : {5, 9, 64, 2500}) {
        std::vector<double> a(n);
        for (double& x : a) x = g.value(n / 4 + 1); /* many ties */
        const std::vector<double> orig = a;
        std::vector<int64_t> c(n);
        std::iota(c.begin(), c.end(), 0);
        ASSERT_EQ(FullSort1(a.data(), 0, n - 1, c.data()), 0);
        EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
        std::vector<int64_t> perm = c;
        std::sort(perm.begin(), perm.end());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(perm[i], i);
            EXPECT_EQ(a[i], orig[c[i]]) << i;
        }
    }
}

TEST(FullSort1, TiedValuesPlaceTheirCompanionsByTheSortsRules) {
    /* Eight elements sort by insertion: equal values keep their order. */
    std::vector<double> a8 = {2, 1, 2, 1, 2, 1, 2, 1};
    std::vector<int64_t> c8 = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(FullSort1(a8.data(), 0, 7, c8.data()), 0);
    EXPECT_EQ(c8, (std::vector<int64_t>{1, 3, 5, 7, 0, 2, 4, 6}));
    /*
    ** Nine equal values partition once: the middle goes to position 1, the
    ** scans swap (2,7), (3,6), (4,5) and stop at i = 5, j = 4; the pivot
    ** lands at 4, [0, 3] and [5, 8] then sort by insertion unchanged.
    */
    std::vector<double> a9(9, 3.0);
    std::vector<int64_t> c9 = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(FullSort1(a9.data(), 0, 8, c9.data()), 0);
    EXPECT_EQ(c9, (std::vector<int64_t>{5, 4, 7, 6, 0, 1, 3, 2, 8}));
    /* A long run of equal values ends with balanced partitions. */
    std::vector<double> same(100000, 1.0);
    std::vector<int64_t> cs(100000);
    std::iota(cs.begin(), cs.end(), 0);
    EXPECT_EQ(FullSort1(same.data(), 0, 99999, cs.data()), 0);
    EXPECT_EQ(FullSort(same.data(), 0, 99999), 0);
}

}  // namespace
