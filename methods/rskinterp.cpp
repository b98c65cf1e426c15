/*
** The interpolation library of the runtime: curves by five methods with
** constant extrapolation, spline coefficients, bilinear grids and the
** names of the settings. Plain routines without state, called by
** RINTERPOLATE and the surface functions.
*/
#include "rskinterp.h"

#include <cmath>
#include <cstring>

#include "qovcmp.h"
#include "rskdense.h"
#include "skmem.h"

namespace {

constexpr double kUnit = 1.110223024625157e-16;   /* rounding unit of zero differences */

// A missing value travels as a NaN, which alone differs from itself; this test therefore catches
// any NaN, and a build that assumes NaNs away would break it.
inline double missing() { return skMissVal('.'); }
inline bool isMissing(double v) { return v != v; }

/* True when d rounds to 0 at the rounding unit. */
bool isZero(double d) {
    double r = 0.0;
    zround(&r, d, kUnit);
    return r == 0.0;
}

struct Name {
    const char* text;
    int32_t     code;
};

// Lengths must agree before the bytes are compared, so "SPLINE" cannot match the start of
// "SPLINE(NATURAL)" and the text needs no terminator. "LINEAR " with a trailing blank has length 7
// and yields 0, as do a null or empty text.
int32_t parseName(const char* text, int32_t len, const Name* names, size_t count) {
    if (text == nullptr || len <= 0) return 0;
    for (size_t i = 0; i < count; ++i)
        if (static_cast<int32_t>(strlen(names[i].text)) == len && qovcmp_zcompup(text, names[i].text, len) == 0)
            return names[i].code;
    return 0;
}

// The three SPLINE spellings share method 4. What tells them apart is the end kind, read from the
// same text through kEnds, so a name added here for a spline needs its entry there as well.
constexpr Name kMethods[] = {{"LINEAR", 1},          {"LOGLINEAR", 2},        {"CUBIC", 3},
                             {"SPLINE", 4},          {"SPLINE(NATURAL)", 4},  {"SPLINE(NOTAKNOT)", 4},
                             {"STEP", 5},            {"FWDRATE", 6}};
constexpr Name kEnds[] = {{"SPLINE", 1}, {"SPLINE(NOTAKNOT)", 1}, {"SPLINE(NATURAL)", 4}};
constexpr Name kExtraps[] = {{"CONSTANT", 2}, {"CONST", 2}, {"MISSING", 1}, {"MISS", 1}};

/* An end kind as the spline builder applies it: natural and unknown kinds are a zero curvature. */
void normalEnd(int32_t* kind, double* value) {
    // Once both ends have passed through here only three kinds remain, which lets zcubspl treat
    // its final else branches as a given curvature.
    if (*kind == RSK_END_NOTAKNOT || *kind == RSK_END_SLOPE || *kind == RSK_END_CURVATURE) return;
    *kind = RSK_END_CURVATURE;
    *value = 0.0;
}

/* Piece i of interval (x0, x1) from its end slopes m0 and m1. */
void setPiece(SplinePieces* p, int64_t i, double x0, double x1, double y0, double y1, double m0, double m1) {
    // The cubic in Hermite form: e measures how far the end slopes depart from the secant slope s.
    // For y = x^3 on (0, 2), m0 = 0 and m1 = 12 give h = 2, s = 4, e = 4, hence c = 0 and d = 1.
    // The slopes arrive by value, so p->b may be the array they came from. h must not be zero.
    double h = x1 - x0;
    double s = (y1 - y0) / h;
    double e = m0 + m1 - 2.0 * s;
    p->knot[i] = x0;
    p->a[i] = y0;
    p->b[i] = m0;
    p->c[i] = (s - m0 - e) / h;
    p->d[i] = e / (h * h);
}

/*
** Two points with an end of given slope or curvature: the one cubic that
** takes both ordinates and meets both end conditions (a not-a-knot end
** counts as natural here).
*/
void twoPointSpline(const double* x, const double* y, SplinePieces* p, int32_t lk, int32_t uk, double lv, double uv) {
    if (lk == RSK_END_NOTAKNOT) lk = RSK_END_CURVATURE, lv = 0.0;
    // An upper not-a-knot end does arrive here from zcubspl, when the lower end is a slope or a
    // curvature.
    if (uk == RSK_END_NOTAKNOT) uk = RSK_END_CURVATURE, uv = 0.0;
    double h = x[1] - x[0];
    double s = (y[1] - y[0]) / h;
    /* Rows (a0 a1 | r) of the two end equations in the slopes m0, m1. */
    double a00 = 1.0, a01 = 0.0, r0 = lv;
    // Setting the second derivative 2c at the left end to lv gives 2 m0 + m1 = 3s - h lv / 2; the
    // right end mirrors it with the sign of the curvature term reversed. A slope end simply fixes
    // its own unknown.
    if (lk == RSK_END_CURVATURE) a00 = 2.0, a01 = 1.0, r0 = 3.0 * s - 0.5 * h * lv;
    double a10 = 0.0, a11 = 1.0, r1 = uv;
    if (uk == RSK_END_CURVATURE) a10 = 1.0, a11 = 2.0, r1 = 3.0 * s + 0.5 * h * uv;
    // The determinant is 1 for two slopes, 2 for a slope and a curvature and 3 for two curvatures,
    // so the division by it is defined for each pairing.
    double det = a00 * a11 - a01 * a10;
    double m0 = (r0 * a11 - a01 * r1) / det;
    double m1 = (a00 * r1 - a10 * r0) / det;
    setPiece(p, 0, x[0], x[1], y[0], y[1], m0, m1);
    p->count = 1;
}

}  // namespace

extern "C" {

int32_t getInterpolationMethodType(const char* text, int32_t len) {
    return parseName(text, len, kMethods, sizeof kMethods / sizeof kMethods[0]);
}
int32_t getEndpointConstraintType(const char* text, int32_t len) {
    return parseName(text, len, kEnds, sizeof kEnds / sizeof kEnds[0]);
}
int32_t getExtrapolationMethodType(const char* text, int32_t len) {
    return parseName(text, len, kExtraps, sizeof kExtraps / sizeof kExtraps[0]);
}

// Strict increase is what the bisection and the spline's divisions by interval widths rely on.
// interpolate does not repeat this check, so a caller has to make it beforehand. The negated
// comparison rejects equal neighbours too.
int32_t interpolate_precheck(const double* x, int32_t count) {
    if (x == nullptr || count < 1) return -1;
    if (isMissing(x[0])) return -1;
    for (int32_t i = 1; i < count; ++i)
        if (isMissing(x[i]) || !(x[i] > x[i - 1])) return -1;
    return 0;
}

/*
** The first i below n - 1 with x < v[i] + eps or x < v[i + 1] - eps (a
** condition that holds from some i on, the values increasing) by
** bisection, n - 1 when there is none; x at knot i, or inside interval i.
*/
void find_index(const double* v, int32_t n, int32_t* lo, int32_t* hi, double x) {
    // The tolerance is absolute, not scaled to the size of the abscissae.
    constexpr double eps = RSK_INTERP_EPS;
    // Callers sort out a missing x first: its comparisons are all false, so it would pass this
    // test and end at the last knot.
    if (n < 1 || x < v[0] - eps || x > v[n - 1] + eps) {
        *lo = *hi = -1;
        return;
    }
    // With knots 1, 2, 3 and x = 2.5, mid = 1 moves last to 1, then mid = 0 moves first to 1,
    // giving lo = 1 and hi = 2. For x = 2 the same lo is reached, but x lies within eps of knot 1,
    // so hi = 1. As mid stays below last, v[mid + 1] is within the array.
    int32_t first = 0, last = n - 1; /* the answer lies in [first, last] */
    while (first < last) {
        int32_t mid = first + (last - first) / 2;
        if (x < v[mid] + eps || x < v[mid + 1] - eps) last = mid;
        else first = mid + 1;
    }
    *lo = first;
    *hi = first < n - 1 && !(x < v[first] + eps) ? first + 1 : first;
}

double linear_interpolation(double ylo, double yhi, double xlo, double xhi, double x) {
    if (isMissing(ylo) || isMissing(yhi) || isMissing(xlo) || isMissing(xhi) || isMissing(x)) return missing();
    double dx = xhi - xlo;
    // A zero-width interval answers with its lower ordinate instead of dividing by zero; the two
    // rules below answer missing in that case.
    if (isZero(dx)) return ylo;
    return ylo + (yhi - ylo) * (x - xlo) / dx;
}

double log_linear_interpolation(double ylo, double yhi, double xlo, double xhi, double x) {
    if (isMissing(ylo) || isMissing(yhi) || isMissing(xlo) || isMissing(xhi) || isMissing(x)) return missing();
    // A zero lower ordinate gives 0 over the whole interval and keeps it out of the divisor of yhi
    // / ylo. Otherwise the value moves geometrically: from 1 to 4, halfway gives 1 * 4^0.5 = 2.
    if (ylo == 0.0) return 0.0;
    double dx = xhi - xlo;
    if (isZero(dx)) return missing();
    return ylo * std::pow(yhi / ylo, (x - xlo) / dx);
}

double forward_rate_interpolation(double ylo, double yhi, double xlo, double xhi, double x) {
    if (isMissing(ylo) || isMissing(yhi) || isMissing(xlo) || isMissing(xhi) || isMissing(x)) return missing();
    // x divides the exponents below, so zero has no answer.
    if (x == 0.0) return missing();
    // Tested ahead of the interval width, so x at the lower knot returns ylo even when both knots
    // coincide.
    if (isZero(x - xlo)) return ylo;
    double dx = xhi - xlo;
    if (isZero(dx)) return missing();
    // u / v is one plus the constant forward rate between the knots; growth at ylo up to xlo is
    // then continued at that rate up to x, and the x-th root is taken. With rates 0 at 1 and 0.1
    // at 2, u = 1.21 and v = w = 1, so x = 1.5 gives 1.21^(1/3) - 1, about 0.0656.
    double u = std::pow(1.0 + yhi, xhi / dx);
    double v = std::pow(1.0 + ylo, xlo / dx);
    double w = std::pow(1.0 + ylo, xlo / x);
    return w * std::pow(u / v, (x - xlo) / x) - 1.0;
}

int32_t zcubspl(int32_t n, const double* x, const double* y, SplinePieces* p, int32_t lk, int32_t uk, double lv,
                double uv) {
    if (n < 1) {
        p->count = 0;
        return -1;
    }
    // A single point makes one constant piece, whatever the end kinds say.
    if (n == 1) {
        p->count = 1;
        p->knot[0] = x[0];
        p->a[0] = y[0];
        p->b[0] = p->c[0] = p->d[0] = 0.0;
        return 0;
    }
    normalEnd(&lk, &lv);
    normalEnd(&uk, &uv);
    if (n == 2) {
        // Two points leave no inner knot for the condition to act on, so a lower not-a-knot end
        // gives the straight line and the upper end is ignored.
        if (lk == RSK_END_NOTAKNOT) {
            p->count = 1;
            p->knot[0] = x[0];
            p->a[0] = y[0];
            p->b[0] = (y[1] - y[0]) / (x[1] - x[0]);
            p->c[0] = p->d[0] = 0.0;
            return 0;
        }
        twoPointSpline(x, y, p, lk, uk, lv, uv);
        return 0;
    }
    /* The tridiagonal system in the slopes: sub in spare, diagonal in c, super in d, right side in b. */
    double* sub = p->spare;
    // The output arrays double as the work room of the solver, so each needs n entries although at
    // most n - 1 pieces result, and none may overlap x or y.
    double* diag = p->c;
    double* sup = p->d;
    double* rhs = p->b;
    // h(i) and s(i) are the width and secant slope of the interval that ends at knot i, so i
    // starts at 1.
    auto h = [&](int32_t i) { return x[i] - x[i - 1]; };
    auto s = [&](int32_t i) { return (y[i] - y[i - 1]) / (x[i] - x[i - 1]); };
    sub[0] = 0.0;
    // Not-a-knot asks for equal third derivatives on both sides of knot 1; m2 has been eliminated
    // with the first interior row to keep the system tridiagonal. For y = x^2 at 0, 1, 2 the row
    // reads m0 + 2 m1 = 4, which slopes 0 and 2 satisfy.
    if (lk == RSK_END_NOTAKNOT) {
        double h1 = h(1), h2 = h(2);
        diag[0] = h2;
        sup[0] = h1 + h2;
        rhs[0] = ((h1 + 2.0 * (h1 + h2)) * h2 * s(1) + h1 * h1 * s(2)) / (h1 + h2);
    } else if (lk == RSK_END_SLOPE) {
        diag[0] = 1.0, sup[0] = 0.0, rhs[0] = lv;
    } else {
        diag[0] = 2.0, sup[0] = 1.0, rhs[0] = 3.0 * s(1) - 0.5 * h(1) * lv;
    }
    // Equal second derivatives on both sides of knot i. The widths are crossed: each secant slope
    // is weighted by the width of the other interval.
    for (int32_t i = 1; i <= n - 2; ++i) {
        double hi = h(i), hn = h(i + 1);
        sub[i] = hn;
        diag[i] = 2.0 * (hi + hn);
        sup[i] = hi;
        rhs[i] = 3.0 * (hi * s(i + 1) + hn * s(i));
    }
    int32_t e = n - 1;
    sup[e] = 0.0;
    // With three points both not-a-knot conditions concern the same middle knot and would make the
    // system singular. The last row becomes m1 + m2 = 2 s(2), which holds for a parabola and
    // completes the system.
    if (uk == RSK_END_NOTAKNOT && n == 3 && lk == RSK_END_NOTAKNOT) {
        sub[e] = 1.0, diag[e] = 1.0, rhs[e] = 2.0 * s(2);
    } else if (uk == RSK_END_NOTAKNOT) {
        double hp = h(e - 1), hl = h(e), g = hp + hl;
        sub[e] = g;
        diag[e] = hp;
        rhs[e] = ((hl + 2.0 * g) * hp * s(e) + hl * hl * s(e - 1)) / g;
    } else if (uk == RSK_END_SLOPE) {
        sub[e] = 0.0, diag[e] = 1.0, rhs[e] = uv;
    } else {
        sub[e] = 1.0, diag[e] = 2.0, rhs[e] = 3.0 * s(e) + 0.5 * h(e) * uv;
    }
    // Elimination runs upwards because each row uses the already reduced diagonal before it; the
    // back substitution runs downwards because it needs the solved slope after it.
    for (int32_t i = 1; i < n; ++i) {
        double w = sub[i] / diag[i - 1];
        diag[i] -= w * sup[i - 1];
        rhs[i] -= w * rhs[i - 1];
    }
    rhs[e] /= diag[e];
    for (int32_t i = e - 1; i >= 0; --i) rhs[i] = (rhs[i] - sup[i] * rhs[i + 1]) / diag[i];
    /* rhs now holds the slopes m; piece i - 1 overwrites only entries already used. */
    for (int32_t i = 1; i < n; ++i) setPiece(p, i - 1, x[i - 1], x[i], y[i - 1], y[i], rhs[i - 1], rhs[i]);
    int64_t count = n - 1;
    // The first two pieces are the same cubic, so the second is removed by shifting the rest left;
    // at the upper end dropping the last one suffices, as its neighbour then reaches to the
    // curve's end. Five points with both ends not-a-knot go from 4 pieces to 2, starting at x[0]
    // and x[2].
    if (lk == RSK_END_NOTAKNOT && count > 1) {
        for (int64_t i = 1; i + 1 < count; ++i) {
            p->knot[i] = p->knot[i + 1];
            p->a[i] = p->a[i + 1];
            p->b[i] = p->b[i + 1];
            p->c[i] = p->c[i + 1];
            p->d[i] = p->d[i + 1];
        }
        --count;
    }
    if (uk == RSK_END_NOTAKNOT && count > 1) --count;
    p->count = count;
    return 0;
}

double cubic_spline_interpolation(const SplinePieces* p, double x) {
    if (isMissing(x) || p == nullptr || p->count < 1) return missing();
    // A knot belongs to the piece on its left. No range is enforced: an x outside the table is
    // evaluated on the first or last cubic, so limits are the caller's task.
    int64_t i = 0;
    while (i + 1 < p->count && x > p->knot[i + 1]) ++i;
    double t = x - p->knot[i];
    return ((p->d[i] * t + p->c[i]) * t + p->b[i]) * t + p->a[i];
}

double interpolate(const InterpCurve* curve, const InterpSettings* settings, double x) {
    if (isMissing(x) || curve == nullptr || curve->n < 1) return missing();
    const int32_t n = curve->n;
    const double* cx = curve->x;
    const double* cy = curve->y;
    int32_t extrap = settings != nullptr ? settings->extrapolation : RSK_EXTRAP_NONE;
    // These limits match those in find_index, so past them lo and hi are valid indices.
    if (x < cx[0] - RSK_INTERP_EPS) return extrap == RSK_EXTRAP_CONSTANT ? cy[0] : missing();
    if (x > cx[n - 1] + RSK_INTERP_EPS) return extrap == RSK_EXTRAP_CONSTANT ? cy[n - 1] : missing();
    int32_t lo = 0, hi = 0;
    find_index(cx, n, &lo, &hi, x);
    // At a knot the ordinate is returned for any method, without building a spline. A one-point
    // curve ends here too.
    if (lo == hi) return cy[lo];
    switch (settings != nullptr ? settings->method : RSK_INTERP_NONE) {
    case RSK_INTERP_LOGLINEAR: return log_linear_interpolation(cy[lo], cy[hi], cx[lo], cx[hi], x);
    // The table is rebuilt on each call that reaches this case, so concurrent calls need separate
    // pieces. The return code can be dropped because n is at least 1 here.
    case RSK_INTERP_SPLINE:
        if (settings->pieces == nullptr) return missing();
        zcubspl(n, cx, cy, settings->pieces, settings->lowerKind, settings->upperKind, settings->lowerValue,
                settings->upperValue);
        return cubic_spline_interpolation(settings->pieces, x);
    case RSK_INTERP_STEP: return cy[lo];
    case RSK_INTERP_FWDRATE: return forward_rate_interpolation(cy[lo], cy[hi], cx[lo], cx[hi], x);
    // Codes 0, 1 and 3 and unknown ones end here.
    default: return linear_interpolation(cy[lo], cy[hi], cx[lo], cx[hi], x);
    }
}

double interpolate2d(const InterpGrid* g, const double* point, int32_t extrapolation) {
    const double x1 = point[0], x2 = point[1];
    if (isMissing(x1) || isMissing(x2) || g->n1 < 1 || g->n2 < 1) return missing();
    const int32_t n1 = g->n1, n2 = g->n2;
    // The index is widened to 64 bits before the product, so a large grid does not overflow it.
    // With n1 = 3, value (2, 1) is at 5.
    auto value = [&](int32_t i, int32_t j) { return g->values[i + static_cast<int64_t>(n1) * j]; };
    /* Linear along the second axis on column i, or along the first axis on row j. */
    auto alongColumn = [&](int32_t i) {
        int32_t lo = 0, hi = 0;
        find_index(g->g2, n2, &lo, &hi, x2);
        if (lo < 0) return missing();
        return lo == hi ? value(i, lo) : linear_interpolation(value(i, lo), value(i, hi), g->g2[lo], g->g2[hi], x2);
    };
    auto alongRow = [&](int32_t j) {
        int32_t lo = 0, hi = 0;
        find_index(g->g1, n1, &lo, &hi, x1);
        if (lo < 0) return missing();
        return lo == hi ? value(lo, j) : linear_interpolation(value(lo, j), value(hi, j), g->g1[lo], g->g1[hi], x1);
    };
    int32_t lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
    find_index(g->g1, n1, &lo1, &hi1, x1);
    find_index(g->g2, n2, &lo2, &hi2, x2);
    // An index of -1 means x1 or x2 lies outside by more than eps, so at least one of the flags
    // below is set. Corners are tested first; after them only one axis is outside, and the other
    // is interpolated along the nearest edge. The last return is thus the case above the second
    // axis.
    if (lo1 < 0 || lo2 < 0) {
        if (extrapolation != RSK_EXTRAP_CONSTANT) return missing();
        const bool below1 = x1 < g->g1[0], above1 = x1 > g->g1[n1 - 1];
        const bool below2 = x2 < g->g2[0], above2 = x2 > g->g2[n2 - 1];
        if (below1 && below2) return value(0, 0);
        if (below1 && above2) return value(0, n2 - 1);
        if (above1 && below2) return value(n1 - 1, 0);
        if (above1 && above2) return value(n1 - 1, n2 - 1);
        if (below1) return alongColumn(0);
        if (above1) return alongColumn(n1 - 1);
        if (below2) return alongRow(0);
        return alongRow(n2 - 1);
    }
    // First along axis one on the two bracketing rows, then between the rows. Rows holding 1, 3
    // and 5, 7 with x1 halfway give va = 2 and vb = 6; x2 a quarter of the way gives 3.
    double va = 0.0, vb = 0.0;
    if (lo1 == hi1) {
        va = value(lo1, lo2);
        vb = value(lo1, hi2);
    } else {
        va = linear_interpolation(value(lo1, lo2), value(hi1, lo2), g->g1[lo1], g->g1[hi1], x1);
        vb = linear_interpolation(value(lo1, hi2), value(hi1, hi2), g->g1[lo1], g->g1[hi1], x1);
    }
    if (lo2 == hi2) return va;
    return linear_interpolation(va, vb, g->g2[lo2], g->g2[hi2], x2);
}

}  // extern "C"
