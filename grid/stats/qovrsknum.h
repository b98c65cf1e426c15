/*
** Numeric and conversion utilities of the grid extension: the uniform
** generator and the Box-Muller transform of the General's draws, a small
** congruential generator, the weekday of a day number, a guarded power, the
** GMT date-time and the text-number conversions.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* State of the uniform generator (combined multiplicative, 50-entry shuffle). */
struct ZranState {
    int64_t seed;          /* seed given to zranui */
    int32_t pending;       /* 1 until the first zranu seeds the table */
    int32_t ntab;          /* shuffle-table size (50) */
    int64_t table[50];     /* shuffle table */
    int64_t x;             /* first component */
    int64_t y;             /* second component */
    int64_t last;          /* last table output */
};

/* Zero the state, keep the seed, mark seeding pending. */
void zranui(ZranState* s, int64_t seed);
/* count uniforms in (0, 1) into out; 1 (nothing made) when the seed is outside 1..2147483398. */
int32_t zranu(ZranState* s, int64_t count, double* out);
/* The uniforms at index and index + 1 become two standard normal variates. */
void qovrskBoxMuller(double* v, int64_t index);
/* Next value of the modulo 2^31 - 1 generator; a seed of 0 is first taken from the clock. */
int32_t qovRand(int32_t* seed);
/* Weekday 1..7 of a day number, or the missing value. */
double zwekday(double x);
/* base^exponent; *status 0 done, 1 overflow, 2 negative base with a fractional exponent, 3 zero base with a non-positive exponent. */
double zpower(int32_t* status, double base, double exponent);
/* GMT date-time (seconds since 1960); *offset gets the local offset with its sign inverted. */
double qovzdtgmt(double* offset);

/*
** Text-number conversions of kernel text. Each returns 0x803FC32B when the
** kernel offers no language service, else the conversion's status (also
** stored in *status when given): 0, or 0x803FC009 when the text is not a
** number of the kind or does not fit.
*/
QovStatus qovzs2i(const QOVChar* text, int64_t len, int32_t isSigned, int32_t* out, QovStatus* status);
QovStatus qovzs2l(const QOVChar* text, int64_t len, int32_t isSigned, int64_t* out, QovStatus* status);
QovStatus qovzs2d(const QOVChar* text, int64_t len, double* out, QovStatus* status);
QovStatus qovzh2i(const QOVChar* text, int64_t len, uint32_t* out, QovStatus* status);
/* Number to text in buf of width characters; *outLen the characters written. */
QovStatus qovzi2h(int32_t v, QOVChar* buf, int64_t width, int64_t* outLen);
QovStatus qovzi2s(int32_t v, QOVChar* buf, int64_t width, int64_t* outLen);
QovStatus qovzl2s(int64_t v, QOVChar* buf, int64_t width, int64_t* outLen);
QovStatus qovzd2s(int64_t width, QOVChar* buf, int64_t size, int64_t* outLen, double v);
