/*
** Normal mixtures (see qovstmix.h): the evaluation adds the components'
** logarithms with the log-sum-exp rule; the quantile search brackets the
** target between the sorted means, takes Newton steps on ln F or
** ln(1 - F) in the tails and Newton steps on a cubic Hermite model of ln F
** between two means, and falls back to a bracketing secant.
*/
#include "grid/stats/qovstmix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "grid/stats/qovstnorm.h"
#include "grid/stats/qovstvar.h"
#include "random/zmrs.h"

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kNarrowSd = 1.053671212772351e-08; /* a standard deviation of 0 acts as this */
constexpr double kTolerance = 1e-5;                 /* on the working scale and between points */
constexpr int32_t kSteps = 40;                      /* main steps, and fallback probes */
constexpr int32_t kCubicSteps = 30;                 /* Newton steps on the cubic from one end */

/* ln(e^u + e^v) without overflow; a NaN operand takes the last branch. */
double logSum(double u, double v) {
    if (u > v) return u + zln1px(std::exp(-(u - v)));
    if (u == v) return u + kLn2;
    return v + zln1px(std::exp(u - v));
}

/* One probed point: its value on the working scale and the slope the scale's step needs. */
struct Probe {
    double x = 0, F = 0, D = 0;
};

int32_t probe(NormalMixture* r, double x, Probe* p) {
    r->point = x;
    if (const int32_t st = ComputeTheProbOrTheDens(r); st != 0) return st;
    p->x = x;
    switch (r->scale) {
        case 1:
            p->F = r->logCdf;
            p->D = r->logDensity;
            break;
        case 2:
            p->F = r->logCdf;
            p->D = std::exp(r->logDensity - r->logCdf);
            break;
        case 3:
            p->F = r->logSurvival;
            p->D = r->logDensity;
            break;
        default: return 1000;
    }
    return 0;
}

/* Same side of the target, a difference of 0 counting as positive. */
bool sameSide(double u, double v) { return (u >= 0) == (v >= 0); }

/*
** The cubic step between a and b (scale 2): Newton on h^2 H(x) = T h^2,
** H the cubic Hermite interpolant of ln F through both ends, from the end
** the smaller critical point of H leaves the root on, once more from the
** other end when a step leaves [a, b]. False when both starts leave it.
*/
bool cubicStep(const Probe& a, const Probe& b, double T, double* out) {
    const double h = b.x - a.x;
    const double c = 6.0 * ((a.D + b.D) / 3.0 + (a.F - b.F) / h);
    const double K = h * h * (b.F - b.D * h / 3.0);
    const double goal = T * h * h;
    auto G = [&](double x) {
        const double u = x - a.x, v = x - b.x;
        return (b.D * u * u * u + a.D * v * v * v) / 3.0 + K + c * v * v * (u / 2.0 - v / 6.0);
    };
    auto dG = [&](double x) {
        const double u = x - a.x, v = x - b.x;
        return b.D * u * u + a.D * v * v + c * u * v;
    };
    bool fromA = true;
    const double disc = c * c - 4.0 * a.D * b.D;
    if (disc > 0) {
        const double r1 = (-c - std::sqrt(disc)) / (2.0 * b.D), r2 = (std::sqrt(disc) - c) / (2.0 * b.D);
        const double x1 = (a.x - b.x * r1) / (1.0 - r1), x2 = (a.x - b.x * r2) / (1.0 - r2);
        fromA = G(std::min(x1, x2)) > goal;
    }
    for (int32_t start = 0; start < 2; ++start, fromA = !fromA) {
        double x = fromA ? a.x : b.x;
        bool inside = true;
        for (int32_t k = 0; k < kCubicSteps; ++k) {
            const double step = (G(x) - goal) / dG(x);
            x -= step;
            if ((x - a.x) * (x - b.x) > 0) {
                inside = false;
                break;
            }
            if (std::fabs(step) < 1e-7 * std::max(std::fabs(x), 0.001)) break;
        }
        if (inside) {
            *out = std::clamp(x, a.x, b.x);
            return true;
        }
    }
    return false;
}

/*
** The bracketing secant from the ends a and b, after the last probe
** (none when have is false): 0 once a probe comes within the tolerance of
** T in fewer than 40 probes, else 1 (also when the bracket closes first).
*/
int32_t fallback(NormalMixture* r, Probe a, Probe b, const Probe& last, bool have, double T) {
    if (have && std::fabs(last.F - T) < kTolerance) {
        r->point = last.x;
        return 0;
    }
    for (int32_t probes = 0;;) {
        if (std::fabs(a.x - b.x) < kTolerance) return 1;
        if (probes == kSteps) return 1;
        const double x =
            std::fabs(b.F - a.F) <= kNarrowSd ? (a.x + b.x) / 2.0 : a.x + (b.x - a.x) * (T - a.F) / (b.F - a.F);
        Probe p;
        if (const int32_t st = probe(r, x, &p); st != 0) return st;
        ++probes;
        if (sameSide(p.F - T, b.F - T)) b = p;
        else a = p;
        if (std::fabs(p.F - T) < kTolerance) return probes < kSteps ? 0 : 1;
    }
}

/* The components in ascending order of their means (Shell sort), each weight and deviation moving with its mean. */
void sortByMean(NormalMixture* r) {
    const int64_t n = r->count;
    for (int64_t gap = n / 2; gap > 0; gap /= 2)
        for (int64_t i = gap; i < n; ++i)
            for (int64_t j = i - gap; j >= 0 && r->means[j] >= r->means[j + gap]; j -= gap) {
                std::swap(r->means[j], r->means[j + gap]);
                std::swap(r->weights[j], r->weights[j + gap]);
                std::swap(r->sdevs[j], r->sdevs[j + gap]);
            }
}

bool quantileRequest(int32_t request) { return (request & (MIX_LOWER_TAIL | MIX_UPPER_TAIL)) != 0; }

}  // namespace

extern "C" int32_t ComputeTheProbOrTheDens(NormalMixture* r) {
    r->logCdf = r->logSurvival = r->logDensity = MIX_LOG_ZERO;
    for (int64_t i = 0; i < r->count; ++i) {
        const double w = r->weights[i];
        if (!(w > 0)) continue;
        const double s = std::max(r->sdevs[i], kNarrowSd);
        double lc = 0, ls = 0, ld = 0;
        if (zlognrm((r->point - r->means[i]) / s, &lc, &ls, &ld) != 0) {
            r->logCdf = r->logSurvival = r->logDensity = qovstatsMissing();
            return 1;
        }
        const double lw = std::log(w);
        r->logCdf = std::fmin(logSum(r->logCdf, lc + lw), 0.0);
        r->logSurvival = std::fmin(logSum(r->logSurvival, ls + lw), 0.0);
        r->logDensity = logSum(r->logDensity, ld + lw - std::log(s));
    }
    return 0;
}

extern "C" int32_t ComputeTheQuantile(NormalMixture* r) {
    const int64_t n = r->count;
    if ((r->request != MIX_LOWER_TAIL && r->request != MIX_UPPER_TAIL) || n <= 0) return 1;
    const bool lower = r->request == MIX_LOWER_TAIL;
    const double p = r->lowerTail, q = r->upperTail;
    const double Tcdf = lower ? std::log(p) : zln1px(-q);
    const double Tsf = lower ? zln1px(-p) : std::log(q);
    /* the first component's (or the last one's) own quantile, with its deviation as given */
    auto own = [&](int64_t i) {
        return lower ? r->means[i] + r->sdevs[i] * zprobit(p) : r->means[i] - r->sdevs[i] * zprobit(q);
    };
    /* bracketing on the sorted means */
    r->scale = 1;
    Probe prev, at;
    int64_t i = 0;
    for (; i < n; ++i) {
        prev = at;
        if (const int32_t st = probe(r, r->means[i], &at); st != 0) return st;
        if (at.F > Tcdf) break;
    }
    Probe a, b, lo, hi;
    if (i == 0) {
        r->target = Tcdf;
        b = at;
        if (const int32_t st = probe(r, own(0), &a); st != 0) return st;
    } else if (i == n) {
        r->scale = 3;
        r->target = Tsf;
        a = Probe{at.x, r->logSurvival, r->logDensity};
        if (const int32_t st = probe(r, own(n - 1), &b); st != 0) return st;
    } else {
        r->scale = 2;
        r->target = Tcdf;
        /* the slopes of ln F at both means */
        lo = Probe{prev.x, prev.F, std::exp(prev.D - prev.F)};
        hi = Probe{at.x, at.F, std::exp(at.D - at.F)};
        Probe x;
        if (const double x1 = lo.x + 5.0 * r->sdevs[i - 1]; x1 < hi.x) {
            if (const int32_t st = probe(r, x1, &x); st != 0) return st;
            (x.F > Tcdf ? hi : lo) = x;
        }
        if (const double x2 = hi.x - 5.0 * r->sdevs[i]; x2 > lo.x) {
            if (const int32_t st = probe(r, x2, &x); st != 0) return st;
            (x.F <= Tcdf ? lo : hi) = x;
        }
        a = lo;
        b = hi;
    }
    const double T = r->target;
    /* the main phase */
    double xPrev = DBL_MAX;
    Probe last;
    bool have = false;
    for (int32_t step = 0; step < kSteps; ++step) {
        double x = 0;
        if (r->scale == 1) {
            x = std::min(b.x, a.x + std::exp(a.F - a.D) * (T - a.F));
        } else if (r->scale == 3) {
            x = std::max(a.x, b.x - std::exp(b.F - b.D) * (T - b.F));
        } else if (!cubicStep(lo, hi, T, &x)) {
            return fallback(r, a, b, last, have, T);
        }
        if (const int32_t st = probe(r, x, &last); st != 0) return st;
        have = true;
        if (std::fabs(last.F - T) < kTolerance && std::fabs(x - xPrev) < kTolerance) {
            r->point = x;
            return 0;
        }
        if (r->scale == 1) {
            a = last;
        } else if (r->scale == 3) {
            b = last;
        } else {
            (sameSide(T - last.F, T - lo.F) ? lo : hi) = last;
            a = lo;
            b = hi;
        }
        xPrev = x;
    }
    r->point = last.x;
    return fallback(r, a, b, last, have, T);
}

extern "C" int32_t zmxnorm(NormalMixture* r) {
    const int64_t n = r->count;
    if ((r->prepared & 1) == 0 && n > 0) {
        double most = -1.0;
        for (int64_t i = 0; i < n; ++i) {
            if (r->weights[i] < 0) return static_cast<int32_t>(n + i);
            most = std::max(most, r->weights[i]);
        }
        if (most <= 0) return static_cast<int32_t>(10 * n);
        /* weights near the largest double are scaled first, so that their sum cannot overflow */
        const double divisor = DBL_MAX / static_cast<double>(n) > most ? 1.0 : most;
        double sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            r->weights[i] /= divisor;
            sum += r->weights[i];
            if (r->sdevs[i] < 0) return static_cast<int32_t>(2 * n + i);
        }
        if (!(sum > 0)) return static_cast<int32_t>(10 * n);
        for (int64_t i = 0; i < n; ++i) r->weights[i] /= sum;
        if (quantileRequest(r->request)) sortByMean(r);
        r->prepared |= 1;
    }
    if (quantileRequest(r->request)) return ComputeTheQuantile(r);
    return ComputeTheProbOrTheDens(r);
}
