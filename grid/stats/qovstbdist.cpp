/*
** The beta distribution (see qovstbdist.h): the probabilities from the
** incomplete beta's continued fraction on the log scale, the quantile by
** Newton or Halley steps on the incomplete beta from the Abramowitz and
** Stegun start, and a secant search on the log-odds of F against a doubly
** logarithmic scale of x when those steps fail.
*/
#include "grid/stats/qovstbdist.h"

#include <algorithm>
#include <cmath>

#include "grid/stats/qovstbeta.h"
#include "random/zmrs.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;
constexpr double kLeastTolerance = 5.551115123125785e-16;
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kLowestProbe = 2.225073858507202e-293;
constexpr double kHighestProbe = 0.999999999999889;
constexpr double kFlatDensity = 5.562684646268004e-305; /* below it a Newton step would overflow */
constexpr double kMostOdds = 0.9999999894632878;        /* a probability beyond it has no usable log-odds */
constexpr int32_t kSteps = 30;

void fillMoments(BetaDistribution* r) {
    if (r->haveMoments != 0) return;
    const double a = r->shapeA, b = r->shapeB, s = a + b;
    r->mean = a / s;
    r->sdev = std::sqrt(a * b / (s * s * (s + 1.0)));
    r->haveMoments = 1;
}

/* The Newton (start kind 0) or Halley (kind 1) phase on I_x(a', b') = t; false when it does not settle. */
bool newtonPhase(BetaDistribution* r) {
    const bool upper = (r->request & BETA_UPPER_TAIL) != 0;
    const double low = r->lowerTail, up = upper ? r->upperTail : 1.0 - r->lowerTail;
    r->exchanged = low > 0.5 ? 1 : 0;
    const double a = r->exchanged != 0 ? r->shapeB : r->shapeA, b = r->exchanged != 0 ? r->shapeA : r->shapeB;
    const double t = r->exchanged != 0 ? up : low;
    r->workA = a;
    r->workB = b;
    r->workTail = t;
    /* the normal upper quantile of t, Abramowitz and Stegun 26.2.22 */
    const double q = std::sqrt(-2.0 * std::log(t));
    const double y = q - (2.30753 + 0.27061 * q) / (1.0 + (0.99229 + 0.04481 * q) * q);
    double x;
    if (a > 1 && b > 1) {
        r->startKind = 1;
        const double ra = 1.0 / (2.0 * a - 1.0), rb = 1.0 / (2.0 * b - 1.0);
        const double h = 2.0 / (ra + rb);
        const double l = (y * y - 3.0) / 6.0;
        const double w = y * std::sqrt(h + l) / h - (rb - ra) * (l + 0.8333 - 0.6666 / h);
        x = a / (a + b * std::exp(2.0 * w));
    } else {
        r->startKind = 0;
        x = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b + 1.0)));
        if (x < 1e-9) x = std::pow(t, 1.0 / a);
    }
    r->start = x;
    r->point = -1.0;
    for (int32_t k = 1; k <= kSteps; ++k) {
        double P = 0, g = 0;
        if (zibeta(x, a, b, &P, &g) != 0) return false;
        const double d = P - t;
        double next;
        if (g < kFlatDensity) {
            next = P > t ? 0.0 : 1.0;
        } else {
            const double step = r->startKind == 0 ? d / g : d / (g - d * ((a - 1.0) / x - (b - 1.0) / (1.0 - x)) / 2.0);
            next = x - step;
        }
        x = next >= 1.0 ? (x + 1.0) / 2.0 : next <= 0.0 ? x / 2.0 : next;
        if (std::fabs(d) < 1e-7 * t) {
            if (k == kSteps) return false;
            r->point = r->exchanged != 0 ? 1.0 - x : x;
            return true;
        }
    }
    return false;
}

/* One probe of the log-scale search at u: its ln F and log-odds; false when refused. */
struct LogProbe {
    double u = 0, F = 0, g = 0;
};

bool probeAt(BetaDistribution* r, double u, LogProbe* p) {
    double x = std::exp(-std::exp(-u));
    r->clampSide = 0;
    if (x <= r->lowestProbe) {
        x = r->lowestProbe;
        r->clampSide = 1;
    } else if (x >= r->highestProbe) {
        x = r->highestProbe;
        r->clampSide = 2;
    }
    r->point = x;
    if (ComputeTheProbability(r) != 0) return false;
    if ((r->clampSide == 1 && r->logCdf > r->target) || (r->clampSide == 2 && r->target > r->logCdf)) return false;
    *p = LogProbe{u, r->logCdf, r->logCdf - r->logSurvival};
    return true;
}

}  // namespace

extern "C" int32_t ComputeTheProbability(BetaDistribution* r) {
    fillMoments(r);
    r->tolerance = std::max(r->tolerance, kLeastTolerance);
    const double x = r->point, a = r->shapeA, b = r->shapeB;
    if (a > kTwo53 || b > kTwo53) return 1;
    if (!(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) return 1;
    /* the ends of the support: a finite density only where the parameter is 1 */
    if (x == 0 || x == 1) {
        if ((x == 0 && a != 1) || (x == 1 && b != 1)) return 1;
        r->logDensity = std::log(x == 0 ? b : a);
        r->logCdf = x == 0 ? BETA_LOG_ZERO : 0.0;
        r->logSurvival = x == 0 ? 0.0 : BETA_LOG_ZERO;
        return 0;
    }
    r->logDensity = (a - 1.0) * std::log(x) + (b - 1.0) * zln1px(-x) - zlbeta(a, b);
    /* the side where the fraction converges fast, as the incomplete beta takes it */
    double wx = x, wa = a, wb = b;
    const bool swapped = zbetaside(&wx, &wa, &wb) != 0;
    const double sum = wa + wb;
    const bool raised = wa < 1.0;
    if (raised) wa += 1.0;
    double f = 1.0;
    if (wx > kTiny) zbetacf(wx, wa, wb, r->tolerance, &f);
    const double share = raised ? ((1.0 - wx) + wx * f * sum / wa) / (wa - 1.0) : f / wa;
    const double tail = std::log(wx) + std::log(share) + r->logDensity;
    const double other = zln1px(-std::exp(tail));
    r->logCdf = swapped ? other : tail;
    r->logSurvival = swapped ? tail : other;
    return 0;
}

extern "C" int32_t UseLogScaleMethod(BetaDistribution* r) {
    if (r->shapeA < 1e-12 || r->shapeB < 0.001) return 1;
    const bool upper = (r->request & BETA_UPPER_TAIL) != 0;
    const double p = upper ? r->upperTail : r->lowerTail;
    if (p == 0 || p > kMostOdds) return 1;
    const double L = upper ? std::log((1.0 - p) / p) : std::log(p / (1.0 - p));
    r->stepTolerance = 1e-7;
    LogProbe current, last;
    const double x0 = std::clamp(r->start, r->lowestProbe, r->highestProbe);
    if (!probeAt(r, -std::log(-std::log(x0)), &last)) return 1;
    if (last.F == r->target) return 0;
    /* bracket the target by unit steps of u */
    const double dir = last.F > r->target ? -1.0 : 1.0;
    current = last;
    for (int32_t k = 0; k < kSteps && (dir < 0 ? last.F > r->target : last.F < r->target); ++k) {
        current = last;
        if (!probeAt(r, last.u + dir, &last)) return 1;
    }
    /* the secant on the log-odds */
    LogProbe other = last;
    for (int32_t k = 0; k < kSteps; ++k) {
        if (std::fabs(other.g - current.g) < std::fabs(L) * r->tolerance) return 0;
        const double u = current.u + (L - current.g) * (other.u - current.u) / (other.g - current.g);
        other = current;
        if (!probeAt(r, u, &current)) return 1;
        if (std::fabs(other.u - u) < r->stepTolerance * std::fabs(u)) return 0;
    }
    return 1;
}

extern "C" int32_t zlogbet(BetaDistribution* r) {
    if (r->request == 0) r->request = BETA_PROBABILITY;
    const int32_t q = r->request;
    if (!(r->shapeA > 0) || !(r->shapeB > 0)) return 1;
    const bool badP = !(r->lowerTail >= 0 && r->lowerTail <= 1);
    if ((q & BETA_PROBABILITY) != 0) {
        if (!(r->point >= 0 && r->point <= 1)) return 1;
        if ((q & BETA_LOWER_TAIL) != 0 && badP) return 1;
        return ComputeTheProbability(r);
    }
    if ((q & BETA_LOWER_TAIL) != 0 && badP) return 1;
    if ((q & (BETA_LOWER_TAIL | BETA_UPPER_TAIL)) == 0) {
        if ((q & BETA_DENSITY) != 0) return zldnbet(&r->logDensity, r->point, r->shapeA, r->shapeB);
        return 0;
    }
    if ((q & BETA_UPPER_TAIL) != 0) {
        const double u = r->upperTail;
        if (u == 0 || u == 1) {
            r->point = u == 0 ? 1.0 : 0.0;
            return 0;
        }
        r->lowerTail = 1.0 - u;
        r->target = zln1px(-u);
    } else {
        const double p = r->lowerTail;
        if (p == 0 || p == 1) {
            r->point = p;
            return 0;
        }
        r->target = std::log(p);
    }
    /* a target beyond F at the two probe points cannot be reached */
    r->lowestProbe = kLowestProbe;
    r->highestProbe = kHighestProbe;
    r->point = kLowestProbe;
    if (ComputeTheProbability(r) != 0 || r->logCdf > r->target) return 1;
    r->point = kHighestProbe;
    if (ComputeTheProbability(r) != 0 || r->target > r->logCdf) return 1;
    fillMoments(r);
    if (newtonPhase(r)) return 0;
    return UseLogScaleMethod(r);
}

extern "C" int32_t BetaIntegrand(BetaIntegrandCtx* ctx, double* value, double t) {
    const double v = ctx->e1 * std::log(t) - ctx->c - ctx->e2 * zln1px(t);
    int32_t k = 0;
    if (ctx->scale != nullptr && ctx->scale->on != 0) {
        k = std::max(ctx->scale->exponent, static_cast<int32_t>(v));
        ctx->scale->exponent = k;
    }
    *value = std::exp(v - k);
    return 0;
}
