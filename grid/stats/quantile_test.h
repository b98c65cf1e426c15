/*
** The tests' own reading of the first percentile rule, written from its
** definition and independent of the statistics code: the quantile at level
** p of n values interpolates between the order statistics floor(np) and
** floor(np) + 1 (counted from 1 and kept within 1 .. n). And the ranks of
** the order statistics that bound a VaR at 90 %, from binomial tails
** summed in long double.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace stattest {

/* Where the first rule's quantile at p of n sorted values lies: its 0-based lower and upper neighbours and the upper one's weight. */
struct Rule1At {
    size_t lower;
    size_t upper;
    double weight;
};
inline Rule1At rule1At(size_t count, double p) {
    const double n = static_cast<double>(count);
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double np = n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto pos = [&](double q) { return static_cast<size_t>(std::max(std::min(q, n) - 1, 0.0)); };
    return Rule1At{pos(f), pos(f + 1), g};
}

/* The quantile at p of the sorted values x by the first rule. */
inline double rule1Sorted(const std::vector<double>& x, double p) {
    const Rule1At at = rule1At(x.size(), p);
    const double a = x[at.lower], b = x[at.upper];
    return a == b ? a : (1 - at.weight) * a + at.weight * b;
}

inline double rule1(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    return rule1Sorted(x, p);
}

/* P(Binomial(n, k/n) <= m) - level, summed in long double. */
inline long double binomialTailMinusLevel(int64_t n, int64_t k, int64_t m, long double level) {
    const long double q = static_cast<long double>(k) / n;
    long double sum = 0.0L;
    for (int64_t j = 0; j <= m; ++j)
        sum += std::exp(std::lgamma(n + 1.0L) - std::lgamma(j + 1.0L) - std::lgamma(n - j + 1.0L) +
                        j * std::log(q) + (n - j) * std::log1p(-q));
    return sum - level;
}

/*
** The ranks (from 1) of the order statistics bounding the VaR of rank m
** among n values: the last ranks whose binomial tails reach 0.95 (lower)
** and 0.05 (upper), the lower moved down while its tail is short of 0.95
** by less than 0.01, the upper moved up while its tail is above 0.05 by
** more than 0.01; defined false when even rank 1's tail is short of 0.95
** (no bounds).
*/
struct VarBoundRanks {
    int64_t lower;
    int64_t upper;
    bool defined;
};
inline VarBoundRanks varBoundRanks(int64_t n, int64_t m) {
    int64_t kL = 1, kU = 1;
    for (int64_t k = 1; k <= n; ++k) {
        if (binomialTailMinusLevel(n, k, m, 0.95L) >= 0) kL = k;
        if (binomialTailMinusLevel(n, k, m, 0.05L) >= 0) kU = k;
    }
    while (kL > 1 && binomialTailMinusLevel(n, kL, m, 0.95L) < 0.01L) --kL;
    while (kU - m > 1 && binomialTailMinusLevel(n, kU, m, 0.05L) > 0.01L && kU < n) ++kU;
    return VarBoundRanks{kL, kU, !(kL == 1 && binomialTailMinusLevel(n, 1, m, 0.95L) < 0)};
}

}  // namespace stattest
