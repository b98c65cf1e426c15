/*
** qovefmt, the host's format service, loaded by name ("qovefmt"): the
** extension's first operation makes a service; a service, initialised
** with a locale, loads formats and informats of the host's catalogue by
** name (4-byte characters) and kind, and every format object formats one
** value at a time through its own call block, so that threads formatting
** with format objects of their own never share state. Used by the
** thread-safe format entries of compiled programs (environment/cmpfmt).
*/
#pragma once

#include "qov/extension.h"
#include "qov/tables.h"

extern "C" {

/* The extension's four-character tag, as a wrapper of a service begins with it (4-byte characters). */
inline constexpr char32_t QOVEFMT_TAG[4] = {U'E', U'F', U'M', U'T'};

/* Kinds of a format load. */
inline constexpr int32_t QOVEFMT_FORMAT = 5;     /* a display format */
inline constexpr int32_t QOVEFMT_INFORMAT = 6;   /* an informat */

/* Statuses of the service. */
inline constexpr QovStatus QOVEFMT_S_NOFORMAT = 0x803FC5B1u;  /* no format of that name and kind */
inline constexpr QovStatus QOVEFMT_S_NOINIT = 0x803FC5B2u;    /* the service has no locale yet */
inline constexpr QovStatus QOVEFMT_S_CANNOT = 0x803FC5B3u;    /* this host cannot print with the format */

struct QovefmtFormat;

/*
** The call block of a format object. value points to a double for a
** numeric format, to the bytes of a text (further1 bytes) for a character
** format. The output is right-aligned for numbers, left-aligned for texts,
** in width columns (bounded by size), not terminated; outLength gets the
** bytes written.
*/
struct QovefmtCall {
    int32_t     width;        /* 0 */
    int32_t     decimals;     /* 4 */
    const void* value;        /* 8 */
    char*       buffer;       /* 16 */
    int32_t     size;         /* 24 */
    int32_t     further1;     /* 28: the text's length for a character format */
    int32_t     outLength;    /* 32: written back */
    int32_t     further2;     /* 36: not read */
};
static_assert(sizeof(QovefmtCall) == 40);

/* A format object: its call block, its format operation and what the catalogue says of it. */
struct QovefmtFormat {
    QovefmtCall  call;                              /* 0 */
    QovStatus  (*format)(QovefmtFormat* f);         /* 40: formats call.value by call */
    XoFormatInfo info;                              /* 48 */
    int32_t      kind;                              /* QOVEFMT_FORMAT or QOVEFMT_INFORMAT */
    char         name[33];                          /* upper case, NUL-terminated */
    QovefmtFormat* next;                            /* the service's formats */
};

/* A format service: its operation table. */
struct QovefmtService {
    /* Ready to load formats in the locale (not owned). 0 or QOV_S_BADARG. */
    QovStatus (*init)(QovefmtService* s, QOVLocale* locale);
    /*
    ** The format object of a name (len 4-byte characters, no width digits;
    ** case does not matter) of kind 5 or 6, made for this call; null with
    ** no format of that name and kind, before init, or without memory.
    */
    QovefmtFormat* (*load)(QovefmtService* s, const char32_t* name, int64_t len, QOVLocale* locale, int32_t kind);
    /* Releases one format object of this service. */
    QovStatus (*releaseFormat)(QovefmtService* s, QovefmtFormat* f);
    /* Releases the service and every format object it still holds. */
    QovStatus (*release)(QovefmtService* s);
};

/*
** An ISO 8601 format object (createFormat), also the request record of its
** own format call: the caller sets the value, the widths and the output,
** and after a call of 0 produced holds the characters written (not
** terminated). E8601DA writes a date (days since 1960-01-01) as
** yyyy-mm-dd, E8601DT a datetime (seconds since 1960-01-01 00:00:00, the
** fraction dropped) as yyyy-mm-ddThh:mm:ss; a missing value (NaN) writes
** nothing. QOV_S_BADARG when the request does not fit the format,
** QOVEFMT_S_CANNOT for a year outside 0 to 9999.
*/
struct QovefmtIsoFormat {
    const void* value;                         /* 0: the double */
    int32_t width;                             /* 8: 10 for E8601DA, 19 for E8601DT */
    int32_t second;                            /* 12: 0 */
    int32_t inputLength;                       /* 16: 8 */
    int32_t reserved20;                        /* 20 */
    char32_t* out;                             /* 24: 4-byte characters */
    int32_t capacity;                          /* 32: characters of out, more than width */
    int32_t further;                           /* 36: 0 */
    int32_t produced;                          /* 40: written back */
    int32_t kind;                              /* 44: the format's own */
    QovStatus (*format)(QovefmtIsoFormat* f);  /* 48 */
    QovStatus (*destroy)(QovefmtIsoFormat* f); /* 56 */
};
static_assert(offsetof(QovefmtIsoFormat, out) == 24);
static_assert(offsetof(QovefmtIsoFormat, produced) == 40);
static_assert(offsetof(QovefmtIsoFormat, format) == 48);

struct QovefmtExt {
    ExtensionRec base;                                            /* 0: tag "nevo", versions 1.0.0 */
    QovefmtService* (*makeService)(QovefmtExt* x, QOVJournal* j); /* 80: null without memory */
    /*
    ** 88: the format object of "E8601DA" or "E8601DT" (len characters, any
    ** case), in the locale (which these formats do not read), with mode 1
    ** and flags 0; null for another name or mode, or without memory.
    */
    QovefmtIsoFormat* (*createFormat)(QovefmtExt* x, const char32_t* name, int64_t len, const QOVLocale* locale,
                                      int32_t mode, int32_t flags);
};
static_assert(offsetof(QovefmtExt, makeService) == 80);
static_assert(offsetof(QovefmtExt, createFormat) == 88);

/*
** A format or informat (kind letter 'F' or 'I') looked up through a
** format service in a locale: what the catalogue says of it in *info and
** a format object of the service in *handle. XO_S_NOFORMAT when there is
** none (*handle null), XO_S_BADARG for null arguments.
*/
XoStatus xfrnamet(QovefmtService* service, const char* name, int32_t nameLen, char kind, QOVLocale* locale,
                  XoFormatInfo* info, QovefmtFormat** handle);

}  // extern "C"
