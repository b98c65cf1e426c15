/*
** qovmonte's inner records: the model read from a store image, the
** instance, the interval stepping of the solve dates and the solver.
*/
#pragma once

#include <atomic>
#include <cstdint>

#include "qov/ext/qovmonte.h"

namespace qovmonte {

/* The extension record with the handle it loads the item stores and the compiler through. */
struct MonteRec {
    QovmonteExt pub;
    QOVHandle* handle;
};

/* Fill the simulation operations of the record. */
void installSimulation(QovmonteExt* x);

/* The store's interval: unit, code, multiplier, shift, weekend flags (Sunday first). */
struct Interval {
    int32_t unit;
    int32_t code;
    int32_t multiplier;
    int32_t shift;
    int32_t weekend[7];
};

/* The model of a store image. */
struct Model {
    int32_t n;           /* simulated variables */
    QovmonteName* names; /* n, into nameBytes */
    char* nameBytes;
    double* chol; /* n x n lower factor of COV, row-major */
    double* mean; /* n, from the models' items */
    int64_t seed; /* the first seed (0 without seeds) */
    Interval interval;
    char* program; /* the method text, NUL-terminated */
    int64_t programLen;
};

/* Read and check the image; the model's arrays come from pool. 0, QOVMONTE_S_MODEL or QOV_S_NOMEM. */
int32_t readModel(QOVHandle* h, QOVPool* pool, const void* image, int64_t len, Model* out, char* why, int32_t whyCap);

/* The date t steps after base on the interval, aligned 'B', 'E' or 'M'; missing when it cannot step. */
double advance(const Interval& iv, double base, int64_t t, int32_t align);
/* 1 when the interval can be stepped by advance. */
bool steppable(const Interval& iv);
/* Years per step of the interval. */
double stepYears(const Interval& iv);

/* Lower Cholesky factor of the packed lower triangle (n(n+1)/2) into l (n x n): false when not positive semi-definite. */
bool cholesky(const double* packed, int32_t n, double* l);

double missing();

}  // namespace qovmonte
