/*
** The interpolation library of the runtime: curves (linear, log-linear,
** step, forward rate, cubic spline), spline coefficients and bilinear
** interpolation on two-dimensional grids, with the name parsers of the
** interpolation settings. RINTERPOLATE and the surface functions call it.
*/
#pragma once

#include <cstdint>

extern "C" {

/* Interpolation method codes. */
inline constexpr int32_t RSK_INTERP_NONE      = 0;  /* linear */
inline constexpr int32_t RSK_INTERP_LINEAR    = 1;
inline constexpr int32_t RSK_INTERP_LOGLINEAR = 2;
inline constexpr int32_t RSK_INTERP_CUBIC     = 3;  /* linear; refused by RINTERPOLATE */
inline constexpr int32_t RSK_INTERP_SPLINE    = 4;
inline constexpr int32_t RSK_INTERP_STEP      = 5;
inline constexpr int32_t RSK_INTERP_FWDRATE   = 6;

/* Spline end kinds; any other code is taken as natural. */
inline constexpr int32_t RSK_END_NOTAKNOT  = 1;
inline constexpr int32_t RSK_END_SLOPE     = 2;
inline constexpr int32_t RSK_END_CURVATURE = 3;
inline constexpr int32_t RSK_END_NATURAL   = 4;

/* Extrapolation kinds: only constant extrapolates. */
inline constexpr int32_t RSK_EXTRAP_NONE     = 0;
inline constexpr int32_t RSK_EXTRAP_MISSING  = 1;
inline constexpr int32_t RSK_EXTRAP_CONSTANT = 2;

/* Knot tolerance: the square root of 2^-53. */
inline constexpr double RSK_INTERP_EPS = 1.053671212772351e-8;

/* A curve: n strictly increasing abscissae with their ordinates. */
struct InterpCurve {
    int32_t       n;          /* point count */
    const double* x;          /* n abscissae */
    const double* y;          /* n ordinates */
};

/*
** The pieces of a cubic spline: piece i covers the abscissae from knot[i]
** to knot[i + 1] (the last one to the curve's end) with the value
** a + b t + c t^2 + d t^3, t = x - knot[i]. Each array has room for the
** curve's points; spare is work room of the construction.
*/
struct SplinePieces {
    int64_t count;            /* pieces */
    double* knot;             /* left end of each piece */
    double* a;                /* value coefficient */
    double* b;                /* first-derivative coefficient */
    double* c;                /* quadratic coefficient */
    double* d;                /* cubic coefficient */
    double* spare;            /* work room */
};

/* How a curve is interpolated; a caller without settings gets method 0 and no extrapolation. */
struct InterpSettings {
    int32_t       method;       /* RSK_INTERP_* */
    SplinePieces* pieces;       /* the table the spline is built in (method 4 only) */
    int32_t       lowerKind;    /* RSK_END_* of the first abscissa */
    double        lowerValue;   /* its slope or curvature */
    int32_t       upperKind;    /* RSK_END_* of the last abscissa */
    double        upperValue;
    int32_t       extrapolation;/* RSK_EXTRAP_* */
};

/* A grid of n1 x n2 values over two strictly increasing axes, the first axis varying fastest. */
struct InterpGrid {
    int32_t       n1;         /* first-axis length */
    int32_t       n2;         /* second-axis length */
    const double* g1;         /* n1 first-axis coordinates */
    const double* g2;         /* n2 second-axis coordinates */
    const double* values;     /* value (i, j) at i + n1 * j */
};

/* Name parsers: case-blind over exactly len bytes (no trimming); 0 when nothing matches. */
int32_t getInterpolationMethodType(const char* text, int32_t len);
/* 1 for "SPLINE" and "SPLINE(NOTAKNOT)", 4 for "SPLINE(NATURAL)", else 0. */
int32_t getEndpointConstraintType(const char* text, int32_t len);
int32_t getExtrapolationMethodType(const char* text, int32_t len);

/* 0 when count >= 1 and the values are non-missing and strictly increasing, else -1. */
int32_t interpolate_precheck(const double* x, int32_t count);
/* The knots bracketing x: lo = hi at a knot (within eps), -1 and -1 outside the curve. */
void find_index(const double* v, int32_t n, int32_t* lo, int32_t* hi, double x);
/* The value of the curve at x by the settings (null: linear, no extrapolation); missing when none. */
double interpolate(const InterpCurve* curve, const InterpSettings* settings, double x);

/* Two-point rules; missing when an input is missing or the rule is undefined. */
double linear_interpolation(double ylo, double yhi, double xlo, double xhi, double x);
double log_linear_interpolation(double ylo, double yhi, double xlo, double xhi, double x);
double forward_rate_interpolation(double ylo, double yhi, double xlo, double xhi, double x);

/*
** Builds the spline through n points into pieces (room for n points in
** each array) with the two end kinds and values; 0, or -1 when n < 1.
*/
int32_t zcubspl(int32_t n, const double* x, const double* y, SplinePieces* pieces, int32_t lowerKind,
                int32_t upperKind, double lowerValue, double upperValue);
/* The value of a piece table at x; missing for a missing x or no table. */
double cubic_spline_interpolation(const SplinePieces* pieces, double x);

/* Bilinear interpolation at point (x1, x2); outside, missing unless kind 2 extrapolates constantly. */
double interpolate2d(const InterpGrid* grid, const double* point, int32_t extrapolation);

}  // extern "C"
