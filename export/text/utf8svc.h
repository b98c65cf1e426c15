/*
** Forwarders of the UTF-8 text helpers to the host's services: numbers,
** dates and times through a text-service object (each passes its
** arguments unchanged to the object's operation of the same place), and
** normalization through the language service's normalizer.
*/
#pragma once

#include <cstdint>

#include "qov/extension.h"
#include "qov/kernel.h"
#include "qov/textsvc.h"

extern "C" {

QOV_EXPORT QovStatus qovzsu8ToDouble(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8DoubleFormat(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8IntfastFormat(QOVTextService* t, int_fast64_t v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8IntmaxFormat(QOVTextService* t, intmax_t v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8UintfastFormat(QOVTextService* t, uint_fast64_t v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8UintmaxFormat(QOVTextService* t, uintmax_t v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8ToIntfast(QOVTextService* t, const char* text, int64_t len, int_fast64_t* out,
                                      int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToIntmax(QOVTextService* t, const char* text, int64_t len, intmax_t* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToUintfast(QOVTextService* t, const char* text, int64_t len, uint_fast64_t* out,
                                       int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToUintmax(QOVTextService* t, const char* text, int64_t len, uintmax_t* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8IntFormat(QOVTextService* t, int v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8UIntFormat(QOVTextService* t, unsigned v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8ToInt(QOVTextService* t, const char* text, int64_t len, int* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToUInt(QOVTextService* t, const char* text, int64_t len, unsigned* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8LongFormat(QOVTextService* t, long v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8ULongFormat(QOVTextService* t, unsigned long v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8ToLong(QOVTextService* t, const char* text, int64_t len, long* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToULong(QOVTextService* t, const char* text, int64_t len, unsigned long* out,
                                    int64_t* used);
QOV_EXPORT QovStatus qovzsu8DatetimeFormat(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8DateFormat(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8TimeFormat(QOVTextService* t, double v, char* buf, int64_t cap, int64_t* len);
QOV_EXPORT QovStatus qovzsu8ToDatetime(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToDate(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);
QOV_EXPORT QovStatus qovzsu8ToTime(QOVTextService* t, const char* text, int64_t len, double* out, int64_t* used);

/* The normalizer's first operation: 0x803FC002 when the language service cannot make one. */
QOV_EXPORT QovStatus qovzsu8ICUNormalize(const char* src, int64_t srcLen, char* dst, int64_t cap, int64_t* outLen,
                                         int32_t form, QOVJournal* journal);
/* The comparison's result (0 when no normalizer could be made), its status into *status. */
QOV_EXPORT int32_t qovzsu8ICUNormCompare(const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                                         QovStatus* status);
/* 1 when the status is 0 and the texts compare equal, else 0. */
QOV_EXPORT int32_t qovzsu8ICUNormEqual(const char* a, int64_t aLen, const char* b, int64_t bLen, int32_t option,
                                       QovStatus* status);

}  // extern "C"
