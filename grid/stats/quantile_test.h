/*
** The tests' own reading of the first percentile rule, written from its
** definition and independent of the statistics code: the quantile at level
** p of n values interpolates between the order statistics floor(np) and
** floor(np) + 1 (counted from 1 and kept within 1 .. n). And the ranks of
** the order statistics that bound a VaR at 90 %, from binomial tails
** summed in long double. And a quantile under any of the percentile
** rules, from the rules' definitions.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace stattest {

/* Deterministic test data: a 64-bit linear congruential sequence, its top bits as uniforms in [0, 1) or integers below n. */
struct Lcg {
    uint64_t s;
    uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    int64_t below(int64_t n) { return static_cast<int64_t>((next() >> 33) % static_cast<uint64_t>(n)); }
};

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

/*
** The regularised incomplete beta function I_x(a, b) in long double, by
** its continued fraction (the modified Lentz method), on the side of x
** where the fraction converges fast.
*/
inline long double regIncBeta(long double x, long double a, long double b) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (x > (a + 1) / (a + b + 2)) return 1 - regIncBeta(1 - x, b, a);
    const long double tiny = 1e-300L;
    const long double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
    long double c = 1, d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    long double f = d;
    for (int m = 1; m < 100000; ++m) {
        for (int step = 0; step < 2; ++step) {
            const long double num = step == 0 ? m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
                                              : -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
            d = 1 + num * d;
            if (std::fabs(d) < tiny) d = tiny;
            c = 1 + num / c;
            if (std::fabs(c) < tiny) c = tiny;
            d = 1 / d;
            f *= c * d;
        }
        if (std::fabs(c * d - 1) < 1e-18L) break;
    }
    return front * f;
}

/*
** The ranks of the bounds of a VaR at tail probability p among n values
** when n p need not be whole: the binomial tail P(X <= n p) of success
** probability k / n taken as I_(1 - k/n)(n - n p, n p + 1), which it is for
** whole n p; then the same choice of ranks as above.
*/
inline VarBoundRanks varBoundRanksAt(int64_t n, double p) {
    const long double np = static_cast<long double>(static_cast<double>(n) * p);
    const auto tail = [&](int64_t k, long double level) {
        return regIncBeta(1 - static_cast<long double>(k) / n, n - np, np + 1) - level;
    };
    const long double lower = 0.95L, upper = static_cast<long double>(1 - 0.95);
    int64_t kL = 1, kU = 1;
    for (int64_t k = 1; k <= n; ++k) {
        if (tail(k, lower) >= 0) kL = k;
        if (tail(k, upper) >= 0) kU = k;
    }
    while (kL > 1 && tail(kL, lower) < 0.01L) --kL;
    while (kU - np > 1 && tail(kU, upper) > 0.01L && kU < n) ++kU;
    return VarBoundRanks{kL, kU, !(kL == 1 && tail(1, lower) < 0)};
}

/*
** Where the quantile at p of n sorted values lies under a percentile rule,
** read from the rules' definitions: the 0-based positions of the two
** neighbours (order statistics from 1, kept within 1 .. n; rule 6
** positions from 0, kept within 0 .. n - 1) and the weight of the upper one.
*/
struct RuleAt {
    size_t lower;
    size_t upper;
    double weight;
};
inline RuleAt ruleAt(size_t count, int32_t rule, double p) {
    const double n = static_cast<double>(count);
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const auto pos = [&](double q, bool fromOne) {
        return static_cast<size_t>(fromOne ? std::max(std::min(q, n) - 1, 0.0) : std::max(std::min(q, n - 1), 0.0));
    };
    if (rule == 6) return RuleAt{pos(n * p - eps, false), pos(n * p + eps, false), 0.5};
    const double np = rule == 4 ? (n + 1) * p : n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    double a = f, b = f + 1, w = 0;
    if (rule == 1 || rule == 4) w = g;
    if (rule == 3) w = g > eps ? 1 : 0;
    if (rule == 5) w = g > eps ? 1 : 0.5;
    if (rule == 2) {
        double r = std::floor(np + 0.5);
        if (std::fabs(np - 0.5 - std::trunc(np)) <= eps) r = std::fmod(np, 2) < 1 ? std::floor(np) : std::floor(np + 1);
        a = b = r;
    }
    return RuleAt{pos(a, true), pos(b, true), w};
}

/* The quantile at p of the sorted values x under a percentile rule. */
inline double ruleQuantile(const std::vector<double>& x, int32_t rule, double p) {
    const RuleAt at = ruleAt(x.size(), rule, p);
    const double lo = x[at.lower], hi = x[at.upper];
    return lo == hi ? lo : (1 - at.weight) * lo + at.weight * hi;
}

}  // namespace stattest
