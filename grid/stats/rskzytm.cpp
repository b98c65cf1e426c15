/*
** The cash-flow yield solver: evaluation of the residual and its two
** derivatives in one pass, the three grid scans chosen by the signs of the
** amounts and the residuals at 0 and 2, and the bracketed refinement.
*/
#include "grid/stats/rskzytm.h"

#include <cmath>

#include "support/skmem.h"

namespace {

// Finds the rate at which discounted amounts sum to a target by looking for a sign change of the
// residual on a fixed grid and then narrowing it. evaluate leaves its results in one Eval shared
// by scan, refine and rskzytm, so a caller copies e.f before the next evaluation overwrites it.
// rskzytm takes the residuals at 0 and 2, picks the scans from their signs, and scan hands a
// strict sign change to refine. Return codes pass upward: 0 answered, 1 stop, -1 lets a following
// scan try.
constexpr double kEps = 1.053671212772351e-08;
constexpr double kMaxExpArg = 709.782712893384;
constexpr double kFlatSmall = 1.491668147e-154;
constexpr double kFlatLarge = 1.3407807929943e154;
constexpr int32_t kMaxIterations = 1000;

struct Schedule {
    int32_t       compounding;
    int32_t       count;
    const double* times;
    const double* amounts;
    double        target;
};

struct Eval {
    double y = 0, f = 0, f1 = 0, f2 = 0;
    const Schedule* s = nullptr;
    int32_t failed = 0;
};

bool missing(double x) { return x != x; }

/* f, f' and f'' at y; false (the failure flag set) for a missing y or an overflowing continuous rate. */
bool evaluate(Eval& e, double y) {
    const Schedule& s = *e.s;
    e.y = y;
    if (missing(y) || (s.compounding == RSKZYTM_CONTINUOUS && y > kMaxExpArg)) {
        e.failed = 1;
        return false;
    }
    double a = 0, k = 0;
    // Discount factors are formed as exp(k * t): at an annual 0.05, k is about -0.04879 and a flow
    // at time 2 is weighted by 0.90703, which is 1.05 to the power -2.
    if (s.compounding == RSKZYTM_ANNUAL) {
        a = y;
        k = -std::log(1 + y);
    } else {
        a = std::exp(y) - 1;
        k = -y;
    }
    const double v = 1 / (1 + a);
    double P = 0, M1 = 0, M2 = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        const double c = s.amounts[i];
        // Amounts this small stay out of the sums. A NaN amount fails the comparison, is kept and
        // makes the residual NaN.
        if (std::fabs(c) < kEps) continue;
        const double t = s.times[i];
        const double d = std::exp(k * t);
        P += c * d;
        M1 += c * d * t;
        M2 += c * d * t * (t + 1);
    }
    e.f = P - s.target;
    e.f1 = -v * M1;
    e.f2 = v * v * M2;
    return true;
}

/* The refinement on [xl, xu]: 0 with the yield, or 1. */
int32_t refine(Eval& e, double xl, double xu, double* yield) {
    if (!evaluate(e, xl)) return 1;
    const double fl = e.f;
    if (!evaluate(e, xu)) return 1;
    const double fu = e.f;
    if ((fl > 0 && fu > 0) || (fl < 0 && fu < 0)) return 1;
    if (std::fabs(fl) < kEps) {
        *yield = xl;
        return 0;
    }
    if (std::fabs(fu) < kEps) {
        *yield = xu;
        return 0;
    }
    double r = (xl + xu) / 2;
    double step = std::fabs(xu - xl), previous = step;
    if (!evaluate(e, r)) return 1;
    double lo = xl, hi = xu, fhi = fu;
    int32_t count = 1;
    for (;;) {
        const double f = e.f, f1 = e.f1;
        // Bisect when the Newton step would leave [lo, hi] or would be more than half the step
        // before last. With f = 2, f1 = -100 and previous = 0.005, 4 exceeds 0.5, so the midpoint
        // is taken.
        if (((r - lo) * f1 - f) * ((r - hi) * f1 - f) >= 0 || std::fabs(2 * f) > std::fabs(previous * f1)) {
            previous = step;
            step = (hi - lo) / 2;
            r = lo + step;
        } else {
            if (std::fabs(f1) < kEps) return 1;
            previous = step;
            step = f / f1;
            r = r - step;
        }
        if (!evaluate(e, r)) return 1;
        if (std::fabs(step) < 1e-10) {
            *yield = r;
            return 0;
        }
        // The bounds keep f1 * f1 finite and the divisor off zero; fmax keeps a negative or tiny
        // residual out of it.
        if (std::fabs(e.f2) > kFlatSmall && std::fabs(e.f) > kFlatSmall && std::fabs(e.f1) < kFlatLarge &&
            std::fabs(e.f1 * e.f1 / (2 * e.f2 * std::fmax(e.f, 1e-06))) < kEps) {
            *yield = r;
            return 0;
        }
        ++count;
        // Opposite signs at r and hi put the root between them, so lo moves. Otherwise hi moves,
        // and fhi has to follow it or the next sign test would use an old end.
        if (e.f * fhi < 0) {
            lo = r;
        } else {
            hi = r;
            fhi = e.f;
        }
        if (count > kMaxIterations) return 1;
    }
}

/*
** A scan from the previous point (x0, f0) through first, first + step, ...
** while the rate passes its bound: 0 with the yield, 1 for an unresolved
** bracket or a failure, -1 when exhausted without a bracket.
*/
int32_t scan(Eval& e, double x0, double f0, double first, double step, double bound, bool up, double* yield) {
    double px = x0, pf = f0;
    for (double x = first; up ? x < bound : x > bound; x += step) {
        if (!evaluate(e, x)) return 1;
        const double f = e.f;
        if (pf * f <= 0) {
            double xl = px, fl = pf, xu = x, fu = f;
            // A downward scan meets the larger rate first; the ends are swapped with their
            // residuals so that refine gets xl below xu.
            if (xl > xu) {
                xl = x, fl = f, xu = px, fu = pf;
            }
            if (std::fabs(fl) < kEps) {
                *yield = xl;
                return 0;
            }
            if (fl * fu < 0) return refine(e, xl, xu, yield);
            if (std::fabs(fu) < kEps) {
                *yield = xu;
                return 0;
            }
            return 1;
        }
        px = x;
        pf = f;
    }
    return -1;
}

// The bound lies about 1e-08 beyond 2, so the 400th step still counts if accumulated rounding
// leaves it slightly above 2.
int32_t upward(Eval& e, double f0, double* y) { return scan(e, 0, f0, 0.005, 0.005, 2.000000010536712, true, y); }
int32_t downward(Eval& e, double f0, double* y) {
    return scan(e, 0, f0, -0.45, -0.45, -0.9000000105367122, false, y);
}
int32_t far(Eval& e, double f2, double* y) { return scan(e, 2, f2, 2.5, 0.5, 500.0000000105367, true, y); }

}  // namespace

void rskzytm(double* yield, int32_t compounding, int32_t count, const double* times, const double* amounts,
             const double* target, int32_t* status) {
    const double miss = skmissv_struct[SKMISS_STANDARD];
    *status = 0;
    *yield = miss;
    if ((compounding != RSKZYTM_ANNUAL && compounding != RSKZYTM_CONTINUOUS) || target == nullptr || missing(*target)) {
        *status = 2;
        return;
    }
    if (count <= 0) {
        if (std::fabs(*target) < kEps) *yield = 0;
        else *status = 2;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        if (times[i] < 0) {
            *status = 2;
            return;
        }
    const Schedule s{compounding, count, times, amounts, *target};
    Eval e;
    e.s = &s;
    if (!evaluate(e, 0)) {
        *status = 1;
        return;
    }
    const double f0 = e.f;
    if (std::fabs(f0) < kEps) {
        *yield = 0;
        return;
    }
    // The residual at 2 is taken before the scans because it both picks the branch below and is
    // the starting value of far.
    if (!evaluate(e, 2)) {
        *status = 1;
        return;
    }
    const double f2 = e.f;
    bool negative = false;
    for (int32_t i = 0; i < count; ++i)
        if (!missing(amounts[i]) && amounts[i] < 0) negative = true;
    int32_t r = -1;
    // With a negative amount the residual need not fall steadily as the rate rises, so the scans
    // run in turn. Only -1 moves on to the next one; 1 ends the search.
    if (negative) {
        r = upward(e, f0, yield);
        if (r < 0) r = downward(e, f0, yield);
        if (r < 0) r = far(e, f2, yield);
    } else if (f0 < 0) {
        if (!evaluate(e, -0.9)) {
            *status = 1;
            return;
        }
        if (!(e.f > 0)) return;   /* no rate above -0.9 reaches the target */
        r = downward(e, f0, yield);
    } else if (f2 < 0) {
        r = upward(e, f0, yield);
        if (r < 0) r = far(e, f2, yield);
    } else {
        // One evaluation at 500 spares the long scan when the target is out of reach: 100 at time
        // 1 against 0.1 leaves 100/501 - 0.1, about 0.0996, so the yield stays missing with status
        // 0.
        if (!evaluate(e, 500)) {
            *status = 1;
            return;
        }
        if (!(e.f < 0)) return;   /* not reached below 500 */
        r = far(e, f2, yield);
    }
    if (r != 0) {
        *status = 1;
        *yield = miss;
    }
}
