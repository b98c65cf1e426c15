/*
** Formats of compiled programs bound through the host's format catalogue:
** a format specification ("BEST12.2", "$CHAR10.", "8.2") becomes a bound
** width, decimals and catalogue value. Callers: the compiled-model store
** (symbol formats and informats).
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/* Format codes: a display format ('f') or an informat ('i'). */
inline constexpr int32_t CMPFMT_FORMAT = 102;
inline constexpr int32_t CMPFMT_INFORMAT = 105;

/* A bound format, filled for the caller. */
struct cmpfmt_binding {
    const char* spec;            /* format text as given, null when none was */
    int32_t     value;           /* catalogue value of the format plus the decimals */
    int16_t     width;           /* bound width; -1 for a character format without one */
    void*       handle;          /* format object of the format service (not set here) */
    uint8_t     noFormat;        /* 1 when no specification was given */
    int16_t     decimals;        /* bound decimals */
};

/*
** Bind spec (NUL-terminated, or null for none) as a display format (code
** 102) or an informat (any other code). 0 bound; the catalogue's status for
** an unknown name (message 70 of group 166 when report is not 0); 1 when
** report is not 0 and a width asked lies outside the format's limits
** (message 242 of group 166). Without reporting widths are clamped.
*/
QovStatus cmpfmt(void* ignored, int32_t code, cmpfmt_binding* b, const char* spec, int32_t report);
/*
** The stored length of an informat specification: its width into *width,
** the catalogue value plus the decimals into *length (0 when the name is
** not an informat). The catalogue's status.
*/
QovStatus zldifmt(const char* spec, int32_t* length, int32_t* width);

}  // extern "C"
