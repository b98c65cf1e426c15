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

inline double rule1(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double np = n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto pos = [&](double q) { return static_cast<size_t>(std::max(std::min(q, n) - 1, 0.0)); };
    const double a = x[pos(f)], b = x[pos(f + 1)];
    return a == b ? a : (1 - g) * a + g * b;
}

}  // namespace stattest
