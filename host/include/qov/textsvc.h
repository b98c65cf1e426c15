/*
** Two objects of the language service: the UTF-8 text service (numbers
** in the C locale, dates, times and datetimes as ISO 8601 texts) and the
** Unicode normalizer. Dates are days since 1960-01-01, datetimes seconds
** since 1960-01-01T00:00:00 and times seconds since midnight, as doubles.
** A text to value operation reads one value from the start of its text
** (no blanks around it), reports the bytes it read and answers
** QOV_S_BADARG when the text does not start with one that fits its type.
** A value to text operation writes no terminator and answers
** QOV_S_TOOSMALL when the text does not fit.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct QOVTextService;

/* The operations, in this order. */
struct QOVTextServiceOps {
    QovStatus (*toDouble)(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used, int32_t zero);
    QovStatus (*doubleFormat)(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len, int32_t zero);
    QovStatus (*intfastFormat)(QOVTextService* t, int_fast64_t v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*intmaxFormat)(QOVTextService* t, intmax_t v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*uintfastFormat)(QOVTextService* t, uint_fast64_t v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*uintmaxFormat)(QOVTextService* t, uintmax_t v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*toIntfast)(QOVTextService* t, const char* text, int64_t len, int_fast64_t* out, int64_t* used);
    QovStatus (*toIntmax)(QOVTextService* t, const char* text, int64_t len, intmax_t* out, int64_t* used);
    QovStatus (*toUintfast)(QOVTextService* t, const char* text, int64_t len, uint_fast64_t* out, int64_t* used);
    QovStatus (*toUintmax)(QOVTextService* t, const char* text, int64_t len, uintmax_t* out, int64_t* used);
    QovStatus (*intFormat)(QOVTextService* t, int v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*uintFormat)(QOVTextService* t, unsigned v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*toInt)(QOVTextService* t, const char* text, int64_t len, int* out, int64_t* used);
    QovStatus (*toUInt)(QOVTextService* t, const char* text, int64_t len, unsigned* out, int64_t* used);
    QovStatus (*longFormat)(QOVTextService* t, long v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*ulongFormat)(QOVTextService* t, unsigned long v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*toLong)(QOVTextService* t, const char* text, int64_t len, long* out, int64_t* used);
    QovStatus (*toULong)(QOVTextService* t, const char* text, int64_t len, unsigned long* out, int64_t* used);
    /* "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD", "HH:MM:SS" (whole seconds) */
    QovStatus (*datetimeFormat)(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*dateFormat)(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*timeFormat)(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
    QovStatus (*toDatetime)(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
    QovStatus (*toDate)(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
    QovStatus (*toTime)(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
};

struct QOVTextService {
    const QOVTextServiceOps* ops;
};

/* Normal forms. */
inline constexpr int32_t QOV_NORM_NFC = 0;
inline constexpr int32_t QOV_NORM_NFD = 1;
inline constexpr int32_t QOV_NORM_NFKC = 2;
inline constexpr int32_t QOV_NORM_NFKD = 3;

struct QOVNormalizer;

/* The normalizer's two operations, on UTF-8 texts. */
struct QOVNormalizerOps {
    /* src in the form into dst (no terminator): 0, QOV_S_TOOSMALL (*outLen the bytes needed) or QOV_S_BADARG */
    QovStatus (*normalize)(QOVNormalizer* n, const char* src, int64_t srcLen, char* dst, int64_t cap, int64_t* outLen,
                           int32_t form);
    /* *result -1, 0 or 1 after canonical equivalence (option 0), or case-blind as well (option 1) */
    QovStatus (*compare)(QOVNormalizer* n, const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                         int32_t* result);
};

struct QOVNormalizer {
    const QOVNormalizerOps* ops;
};

/* The service's objects (the host's; never released by callers). */
QOVTextService* qovh_text_service(void);
QOVNormalizer* qovh_normalizer(void);

}  // extern "C"
