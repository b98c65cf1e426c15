/*
** Dimension points and grid interpolation: finding and walking the named
** coordinates of a point, and the bilinear value of a two-dimensional grid
** at a point of two dimensions. Callers: the variable writer, the export
** procedure and the host (the routines are exported by name).
*/
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "support/skmem.h"

namespace {

constexpr uint64_t kToleranceBits = 0x3E46A09E667F3BCEull;

double tolerance() {
    double t;
    std::memcpy(&t, &kToleranceBits, 8);
    return t;
}

double missing() { return skmissv_struct[SKMISS_STANDARD]; }

bool isMissing(double v) { return v != v; }

/* Bracket of v in the ascending coordinates c[0..n): lo and hi indexes. */
void bracket(const double* c, int32_t n, double v, int32_t* lo, int32_t* hi) {
    const double tol = tolerance();
    for (int32_t i = 0; i < n - 1; ++i) {
        if (v < c[i] + tol) {
            *lo = *hi = i;
            return;
        }
        if (v < c[i + 1] - tol) {
            *lo = i;
            *hi = i + 1;
            return;
        }
    }
    *lo = n >= 2 ? n - 2 : 0;
    *hi = n >= 2 ? n - 1 : 0;
}

/* The value between (a, va) and (b, vb) at v; missing (598/1607 or 598/1608) when it cannot be had. */
double between(double a, double va, double b, double vb, double v) {
    if (isMissing(va) || isMissing(vb)) return missing();
    const double tol = tolerance();
    if (v < a - tol || v > b + tol) {
        xpmlog(598, 1607, "%g %g %g %g %g", a, va, b, vb, v);
        return missing();
    }
    if (a != b) return (va * (b - v) + vb * (v - a)) / (b - a);
    if (va == vb) return va;
    xpmlog(598, 1608, "%g %g %g %g", a, va, b, vb);
    return missing();
}

}  // namespace

extern "C" {

RiskDimension* get_dimension(RiskPoint* p, const char* name, int64_t len) {
    if (p == nullptr || name == nullptr) return nullptr;
    if (len < 0) len = wzstlen(name);
    for (RiskDimension* d = p->head; d != nullptr; d = d->next)
        if (d->nameLen == len && wzbcup(d->name, name, static_cast<int32_t>(len)) == 0) return d;
    return nullptr;
}

double* get_dimension_value_addr(RiskPoint* p, const char* name, int64_t len) {
    RiskDimension* d = get_dimension(p, name, len);
    return d != nullptr ? &d->value : nullptr;
}

RiskDimension* get_first_dimension_in_point(RiskPoint* p) {
    if (p == nullptr || p->head == nullptr) return nullptr;
    p->cursor = p->head;
    return p->cursor;
}

RiskDimension* get_next_dimension_in_point(RiskPoint* p) {
    if (p == nullptr || p->cursor == nullptr || p->cursor->next == nullptr) return nullptr;
    p->cursor = p->cursor->next;
    return p->cursor;
}

int32_t num_dimensions_in_point(const RiskPoint* p) {
    int32_t n = 0;
    if (p != nullptr)
        for (const RiskDimension* d = p->head; d != nullptr; d = d->next) ++n;
    return n;
}

/*
** The grid's value at the point's two coordinates (x the first dimension,
** y the second), bilinear between the bracketing nodes. The missing value
** outside the grid (beyond the tolerance), at a missing corner, or with
** another number of dimensions (598/1600).
*/
double zinterpolate(const RskInterpGrid* g, const RiskPoint* p) {
    const int32_t nd = num_dimensions_in_point(p);
    if (nd != 2) {
        xpmlog(598, 1600, "%d", nd);
        return missing();
    }
    if (g == nullptr || g->nx < 1 || g->ny < 1) return missing();
    const double x = p->head->value, y = p->head->next->value;
    const double tol = tolerance();
    if (x < g->x[0] - tol || x > g->x[g->nx - 1] + tol) return missing();
    if (y < g->y[0] - tol || y > g->y[g->ny - 1] + tol) return missing();
    int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    bracket(g->x, g->nx, x, &i0, &i1);
    bracket(g->y, g->ny, y, &j0, &j1);
    auto at = [g](int32_t i, int32_t j) { return g->values[i + static_cast<int64_t>(g->nx) * j]; };
    const double r0 = between(g->x[i0], at(i0, j0), g->x[i1], at(i1, j0), x);
    const double r1 = between(g->x[i0], at(i0, j1), g->x[i1], at(i1, j1), x);
    if (isMissing(r0) || isMissing(r1)) return missing();
    return between(g->y[j0], r0, g->y[j1], r1, y);
}

}  // extern "C"
