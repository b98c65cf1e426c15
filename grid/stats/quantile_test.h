/*
** The tests' own reading of the first percentile rule, written from its
** definition and independent of the statistics code: the quantile at level
** p of n values interpolates between the order statistics floor(np) and
** floor(np) + 1 (counted from 1 and kept within 1 .. n).
*/
#pragma once

#include <algorithm>
#include <cmath>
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

}  // namespace stattest
