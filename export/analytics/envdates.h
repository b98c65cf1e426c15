/*
** Date and datetime texts of the analytics-server export: ISO 8601
** calendar dates (10 characters) and dates with times (19) through the
** host's format service, whose record and two format objects are made on
** first use and kept in the export context until envDatesRelease.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"

extern "C" {

/* Status when the format service or a format object cannot be had. */
inline constexpr QovStatus ENV_S_NOFORMAT = 0x803FC002u;

/*
** The date *value as yyyy-mm-dd into buf (11 bytes), NUL-terminated, its
** characters in *len: 0, or a status with *len 0 and buf untouched. A
** missing date gives the empty text.
*/
QovStatus fmtYxuDate2Str(ExportContext* ctx, const double* value, char* buf, int32_t* len);
/* The datetime value as yyyy-mm-ddThh:mm:ss into buf (20 bytes), as fmtYxuDate2Str. */
QovStatus fmtDateTime2Str(ExportContext* ctx, char* buf, int32_t* len, double value);
/* Destroys the two format objects and releases the service; the fields are null after. */
void envDatesRelease(ExportContext* ctx);

}  // extern "C"
