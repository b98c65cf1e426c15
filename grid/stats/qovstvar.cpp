/*
** Quantile rules, shortfall tails, VaR gates and bounds and percentages of
** the result statistics (see qovstvar.h); the bounds evaluate binomial
** tails with the incomplete beta function.
*/
#include "qovstvar.h"

#include <cfloat>
#include <cmath>

#include "grid/stats/qovstbeta.h"

/* ------------------------------------------------------------ Quantile rules */

extern "C" double GetQuantileNeighbors(int32_t rule, double* lower, double* upper, double n, double p) {
    // Slack for rounding in n * p. It grows with n, about 1.1e-11 at n = 100, and stops at 1e-06
    // from roughly n = 9e6 on.
    const double eps = std::fmin(1e-06, n * 1.110223024625157e-13);
    if (rule == QOVSTATS_PCTL_AVG_EPS) {
        *lower = n * p - eps;
        *upper = n * p + eps;
        return 0.5;
    }
    const double np = rule == QOVSTATS_PCTL_WEIGHTED_N1 ? (n + 1.0) * p : n * p;
    // Adding eps before the floor lets a product a hair under 5 count as 5. g then comes out
    // slightly negative, and the next test sets it to 0.
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0.0;
    double lo = f, hi = f + 1.0, w;
    switch (rule) {
    case QOVSTATS_PCTL_EDF: w = g > eps ? 1.0 : 0.0; break;
    case QOVSTATS_PCTL_EDF_AVG: w = g > eps ? 1.0 : 0.5; break;
    case QOVSTATS_PCTL_CLOSEST: {
        double r = std::floor(np + 0.5);
        // A tie goes to the even order statistic: np = 2.5 has remainder 0.5 modulo 2 and gives 2,
        // while np = 3.5 has remainder 1.5 and gives 4.
        if (std::fabs(np - 0.5 - std::trunc(np)) <= eps) r = std::fmod(np, 2.0) < 1.0 ? std::floor(np) : std::floor(np + 1.0);
        lo = hi = r;
        w = 0.0;
        break;
    }
    default: w = g; break; /* rules 1 and 4, and every unknown rule */
    }
    *lower = std::fmax(std::fmin(lo, n) - 1.0, 0.0);
    *upper = std::fmax(std::fmin(hi, n) - 1.0, 0.0);
    return w;
}

extern "C" double GetQuantilePositions(int32_t rule, int64_t* lower, int64_t* upper, int64_t n, double p) {
    double lo = 0.0, hi = 0.0;
    const double w = GetQuantileNeighbors(rule, &lo, &hi, static_cast<double>(n), p);
    const double top = static_cast<double>(n - 1);
    *lower = static_cast<int64_t>(std::fmin(std::fmax(std::trunc(lo), 0.0), top));
    *upper = static_cast<int64_t>(std::fmin(std::fmax(std::trunc(hi), 0.0), top));
    return w;
}

extern "C" double GetQuantile(double w, double lo, double hi) {
    if (lo != lo || hi != hi) return qovstatsMissing();
    // Returning lo directly keeps the value exact, and keeps two equal infinities from turning
    // into NaN through 0 * infinity.
    if (lo == hi) return lo;
    return (1.0 - w) * lo + w * hi;
}

/* ---------------------------------------------------------- Shortfall tails */

extern "C" void CalculateES(const double* x, int64_t n, int64_t i, int32_t upper, double* es, int64_t* first,
                            double w, int64_t* last) {
    // The outputs are set to the empty-tail result first, so both early returns below leave them
    // defined.
    if (es) *es = qovstatsMissing();
    if (first) *first = -1;
    if (last) *last = -1;
    if (n <= 0) return;
    int64_t f, l;
    if (!upper) {
        f = 0;
        l = w != 0.0 ? i + 1 : i;
        if (l < 0) l = 0;
    } else {
        f = i + 1;
        // With w = 1 the quantile is the upper neighbour i + 1 itself, so the tail starts after
        // it. For n = 10, i = 7 starts at 9; i = 8 would start at 10 and leave nothing, so it
        // stays at 9.
        if (w == 1.0 && i + 2 != n) f = i + 2;
        if (f < 0) f = 0;
        l = n;
    }
    if (l > n) l = n;
    if (f >= l) return;
    double sum = 0.0;
    for (int64_t k = f; k < l; ++k) sum += x[k];
    if (es) *es = sum / static_cast<double>(l - f);
    if (first) *first = f;
    if (last) *last = l;
}

/* -------------------------------------------------------- VaR gates, bounds */

extern "C" int32_t CalculatingVaR(double n, double p) { return n * p > 0.9999999894632878 ? 1 : 0; }

extern "C" int32_t CalculatingVaREVT(double n, double p) { return n * p > 3.999999989463288 ? 1 : 0; }

extern "C" double MinF(int64_t k, int64_t n, double level, double p) {
    const double dn = static_cast<double>(n);
    const double q = static_cast<double>(k) / dn;
    double prob = 0.0, dens = 0.0;
    // DBL_MAX is positive, so BinSearch treats a failed evaluation like a tail above the level and
    // moves up.
    if (zibeta(1.0 - q, dn - dn * p, dn * p + 1.0, &prob, &dens) != 0) return DBL_MAX;
    return prob - level;
}

// Bisection that keeps the answer at low or above and below high. With H = 50 and every probe
// negative, k runs 25, 13, 7, 4, 2, 1.
extern "C" int64_t BinSearch(int64_t H, int64_t n, double level, double p) {
    int64_t low = 1, high = H, k = (H + 1) / 2;
    double v = MinF(k, n, level, p);
    for (;;) {
        if (k == 1 || k == high) return k;
        if (v < 0.0)
            high = k;
        else
            low = k;
        k = (low + high) / 2;
        v = MinF(k, n, level, p);
        // The midpoint equals low only when high is low + 1, so no rank is left between them.
        if (k == low) return k;
    }
}

/* ------------------------------------------------------------- Percentages */

extern "C" double Percent(double a, double b) {
    if (a != a || b != b) return qovstatsMissing();
    const double ab = std::fabs(b);
    // This also catches b = 0, before the division.
    if (ab < 1.491668147e-154 || std::fabs(a) > 1.3407807929943e154) return qovstatsMissing();
    /* a ratio beyond the limit of a small base is missing, not 0, which would say the percentage is none */
    if (ab < 1.0 && std::fabs(a) > 1.3407807929942597e152 * ab) return qovstatsMissing();
    return a / ab;
}
