/*
** PartialSort against a sorted copy: unweighted and weighted, seeded data
** with ties, fractional ranks, ranks at the extremes, and its refusals.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "grid/stats/qovstsort.h"
#include "grid/stats/quantile_test.h"

namespace {

using stattest::Lcg;

/* out and next of each rank by the definition, from a sorted copy with its weights (1 each without). */
void bySortedCopy(const std::vector<double>& data, const std::vector<double>* weights, const std::vector<double>& ranks,
                  std::vector<double>* out, std::vector<double>* next) {
    const size_t n = data.size();
    // Sorting indices instead of values keeps each weight reachable through order[j] after the
    // sort.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return data[a] < data[b]; });
    std::vector<double> cum(n);
    double sum = 0;
    // cum[j] is the weight of the j + 1 smallest values; without weights it is simply j + 1.
    for (size_t j = 0; j < n; ++j) cum[j] = sum += weights != nullptr ? (*weights)[order[j]] : 1.0;
    for (double r : ranks) {
        // Ranks are 0-based, so rank r asks for the first value whose cumulative weight reaches r
        // + 1.
        const double t = r + 1;
        double o, x;
        // Rank 0 takes the second-smallest value as next whatever the minimum weighs; the general
        // branch would repeat a minimum of weight 3, as its cumulative weight passes the target 1.
        if (r <= 0) {
            o = data[order[0]];
            x = r < 0 || n == 1 ? o : data[order[1]];
        } else if (r >= static_cast<double>(n - 1) || t > sum) {
            o = x = data[order[n - 1]];
        } else {
            // Without weights, rank 2.3 of five values has target 3.3: cum 1, 2, 3 fall short and
            // 4 reaches it, so k = 3, the fourth smallest.
            size_t k = 0;
            while (cum[k] < t) ++k;
            o = data[order[k]];
            // With weights 2, 3, 1, rank 1 has target 2 and meets cum[0] exactly, so next is the
            // second value; rank 1.5 has target 2.5, lands inside the second value and repeats it.
            // Comparing with == is exact because the test uses whole weights and quarter ranks.
            const bool step = weights == nullptr || cum[k] == t;
            // The clamp matters for a rank such as 3.5 of five values: target 4.5 selects the last
            // value, which has no successor.
            x = step ? data[order[std::min(k + 1, n - 1)]] : o;
        }
        out->push_back(o);
        next->push_back(x);
    }
}

TEST(PartialSort, EqualsTheSortedCopyOnSeededDataWithAndWithoutWeights) {
    Lcg g{99};
    for (int64_t n : {1, 2, 5, 10, 11, 12, 41, 300, 5000}) {
        // One distinct value ties everything, while 2^30 makes ties rare.
        for (int64_t distinct : {int64_t{1}, int64_t{3}, n, int64_t{1} << 30}) {
            for (bool weighted : {false, true}) {
                std::vector<double> data(static_cast<size_t>(n)), weights(static_cast<size_t>(n));
                for (double& x : data) x = static_cast<double>(g.below(distinct)) - distinct / 2;
                for (double& w : weights) w = static_cast<double>(1 + g.below(4));
                const double total = weighted ? std::accumulate(weights.begin(), weights.end(), 0.0) : n;
                /* ascending ranks: the extremes, whole and fractional ones between */
                std::vector<double> ranks = {-0.5, 0};
                // Ranks come in quarter steps. Unweighted ones end at n - 1, since anything higher
                // is refused; weighted ones may pass total - 1, where the maximum is expected.
                const int64_t most = weighted ? static_cast<int64_t>(4 * total) : 4 * (n - 1) + 1;
                for (int32_t k = 0; k < 12; ++k) ranks.push_back(static_cast<double>(g.below(most)) / 4);
                if (weighted) ranks.push_back(total - 1);
                ranks.push_back(static_cast<double>(n - 1));
                // PartialSort refuses ranks that are not ascending; repeated ranks stay in.
                std::sort(ranks.begin(), ranks.end());
                SCOPED_TRACE(testing::Message() << n << " values, " << distinct << " distinct, weighted " << weighted);
                std::vector<double> wantOut, wantNext;
                bySortedCopy(data, weighted ? &weights : nullptr, ranks, &wantOut, &wantNext);
                // PartialSort reorders its arguments, so it gets copies and the originals remain
                // for the pair check.
                std::vector<double> d = data, w = weights, out(ranks.size()), next(ranks.size());
                ASSERT_EQ(PartialSort(n, d.data(), weighted ? w.data() : nullptr, static_cast<int32_t>(ranks.size()),
                                      ranks.data(), out.data(), next.data()),
                          0);
                // Results are elements of the data, not interpolated, so exact equality is right.
                EXPECT_EQ(out, wantOut);
                EXPECT_EQ(next, wantNext);
                /* reordered, not changed: the same values, each still with its weight */
                std::vector<std::pair<double, double>> before, after;
                for (size_t j = 0; j < data.size(); ++j) {
                    before.emplace_back(data[j], weights[j]);
                    after.emplace_back(d[j], w[j]);
                }
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
                // Unweighted calls never see w, so it does not move with d and the pairs would not
                // match.
                if (weighted) {
                    EXPECT_EQ(after, before);
                }
            }
        }
    }
}

TEST(PartialSort, SmallCasesAndRefusals) {
    // Rank -1 is the lowest one accepted; in the data with two 1s, rank 0 gives 1 as next because
    // the second-smallest value is the tie.
    struct Case {
        std::vector<double> data, ranks, out, next;
    } cases[] = {
        {{5, 1, 4, 2, 3}, {2.3}, {4}, {5}}, {{5, 1, 4, 2, 3}, {2}, {3}, {4}}, {{5, 1, 4, 2, 3}, {-1}, {1}, {1}},
        {{5, 1, 4, 2, 3}, {0}, {1}, {2}},   {{5, 1, 1, 2, 3}, {0}, {1}, {1}}, {{5, 1, 4, 2, 3}, {4}, {5}, {5}},
    };
    for (const Case& c : cases) {
        std::vector<double> d = c.data, out(c.ranks.size()), next(c.ranks.size());
        ASSERT_EQ(PartialSort(static_cast<int64_t>(d.size()), d.data(), nullptr, static_cast<int32_t>(c.ranks.size()),
                              c.ranks.data(), out.data(), next.data()),
                  0);
        EXPECT_EQ(out, c.out) << c.ranks[0];
        EXPECT_EQ(next, c.next) << c.ranks[0];
    }
    std::vector<double> d = {5, 1, 4, 2, 3}, out(2), next(2);
    const std::vector<double> kept = d;
    // In order: descending ranks, a first rank below -1, a rank above n - 1 = 4 without weights,
    // and no values.
    struct Refused {
        int64_t n;
        std::vector<double> ranks;
    } refused[] = {{5, {2, 1}}, {5, {-1.5}}, {5, {4.5}}, {0, {1}}};
    for (const Refused& r : refused) {
        EXPECT_EQ(PartialSort(r.n, d.data(), nullptr, static_cast<int32_t>(r.ranks.size()), r.ranks.data(), out.data(),
                              next.data()),
                  -1);
        EXPECT_EQ(d, kept) << "a refused call changes nothing";
    }
    // With no ranks the call must be refused before the null rank array is read.
    EXPECT_EQ(PartialSort(5, d.data(), nullptr, 0, nullptr, out.data(), next.data()), -1);
}

}  // namespace
