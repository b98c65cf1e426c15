/*
** Formats of compiled programs: a format specification ("BEST12.2",
** "$CHAR10.", "8.2") becomes a bound width, decimals and catalogue value
** through the host session's format catalogue (cmpfmt), or a format object
** of the host's format service (qovcmpfmt and the thread-safe entries,
** whose state lives in the caller's format context). Callers: the
** compiled-model store (symbol formats and informats); compiled programs,
** by name.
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

/* ---- the thread-safe format service of compiled programs (over qovefmt) ---- */

struct QovefmtExt;
struct QovefmtFormat;
struct QOVLocale;
struct QOVJournal;

/* Set-up failures written to the program's journal at level 4. */
inline constexpr QovStatus CMPFMT_S_NOLOCALE = 0x80FFC878u;   /* no locale could be made */
inline constexpr QovStatus CMPFMT_S_NOEXT = 0x80FFC879u;      /* no format extension */
inline constexpr QovStatus CMPFMT_S_NOBEST = 0x80FFC87Au;     /* the format BEST could not be bound */

/* The program block of a format context. */
struct cmpfmt_program {
    int32_t errorWord;          /* 1 after a set-up failure */
    uint8_t noSetup;            /* the context needs no set-up */
    void*   service;            /* the format service: its operation table, or a wrapper that begins
                                   with the extension's tag (4-byte characters) and then points to it */
};

/* The runtime's locale factory: its first operation makes a locale (null: none). */
struct cmpfmt_localeFactory {
    QOVLocale* (*make)(cmpfmt_localeFactory* self, const QOVChar* name, int64_t length, cmpfmt_program* program);
};

/* The runtime's second block: its own sub-block can say the format service is provided elsewhere. */
struct cmpfmt_runtime {
    struct {
        uint8_t serviceProvided;
    } sub;
};

/* The format context a compiled-program runtime supplies (one per thread that formats). */
struct cmpfmt_context {
    cmpfmt_program*       program;
    cmpfmt_localeFactory* localeFactory;
    QOVJournal*           journal;      /* the program's journal, or null */
    QOVLocale*            locale;       /* made by cmpfmt_qovinit */
    QovefmtExt*           extension;    /* loaded by cmpfmt_qovinit */
    QovefmtFormat*        best;         /* the bound format BEST */
    cmpfmt_runtime*       runtime;      /* or null */
    uint8_t               ownsService;  /* cmpfmt_qovinit made the program's service */
};

/*
** Bind spec through the format service of ctx: an informat for code 105,
** a display format otherwise. "BEST12.2" binds BEST 12 wide with 2
** decimals, "8.2" the format F, "$CHAR10." $CHAR 10 wide, a text without
** a period F with its defaults; widths and decimals are clamped to the
** format's limits. 0, or 1 (no service, an unknown name).
*/
int32_t qovcmpfmt(cmpfmt_context* ctx, cmpfmt_binding* b, const char* spec, int32_t code);
/*
** Set the service of ctx up: a locale (name null or length 0 or less:
** "en_US") from the runtime's factory, the extension, the program's
** service unless it has or is given one, then BEST. 0, or 1 (the journal
** says why).
*/
int32_t cmpfmt_qovinit(cmpfmt_context* ctx, const QOVChar* localeName, int64_t length);
/* The format object of a name (4-byte characters, upper-cased in place); null without a context or service. */
QovefmtFormat* cmpfmt_loadTheFormat(cmpfmt_context* ctx, char32_t* name, int64_t length, int32_t code);
/*
** Format one value with a format object: width, decimals, the value, the
** output buffer and its size and the two further values go into its call
** block; *outLength gets the bytes written. The format operation's status.
*/
QovStatus cmpfmt_FormatThreadSafe(QovefmtFormat* f, void* reserved, const void* value, int32_t width, int32_t decimals,
                                  char* buffer, int32_t size, int32_t further1, int32_t further2, int32_t* outLength,
                                  void* passed);
/* Releases what cmpfmt_qovinit made: BEST, the service, the extension, the locale. */
void cmpfmt_qovfree(cmpfmt_context* ctx);

}  // extern "C"
