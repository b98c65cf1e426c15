/*
** Code submission to the host: a submission context owns one host run
** environment (token stream "CMPSUBM") on which generated host code is
** loaded, given values and run, with an optional submission log. Called by
** the client procedure (CUBETOTABLE) and the environment store.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/ext/qovioe.h"
#include "qov/kernel.h"

extern "C" {

/* Message group of the submission messages, and their numbers. */
inline constexpr int32_t ZSUB_GROUP        = 167;
inline constexpr int32_t ZSUB_MSG_NOMEM    = 2700;  /* no memory for the context */
inline constexpr int32_t ZSUB_MSG_KIND     = 2701;  /* unknown value kind */
inline constexpr int32_t ZSUB_MSG_SETVALUE = 2703;  /* a value could not be set */
inline constexpr int32_t ZSUB_MSG_STREAM   = 2706;  /* token stream not created */
inline constexpr int32_t ZSUB_MSG_INIT     = 2707;  /* language processor not initialised */
inline constexpr int32_t ZSUB_MSG_LINE     = 2708;  /* a line over 256 characters without a blank */
inline constexpr int32_t ZSUB_MSG_LOAD     = 2709;  /* text not loaded */
inline constexpr int32_t ZSUB_MSG_SETUP    = 2710;  /* text not set up */
inline constexpr int32_t ZSUB_MSG_NEGATIVE = 2711;  /* negative completion status */
inline constexpr int32_t ZSUB_MSG_RUN      = 2712;  /* the run failed */

inline constexpr int32_t ZSUB_LINE_MAX = 256;       /* longest submitted line */

/* States of a context. */
inline constexpr uint8_t ZSUB_STATE_NEW = 0;
inline constexpr uint8_t ZSUB_STATE_SETUP = 1;      /* text set up, not run */
inline constexpr uint8_t ZSUB_STATE_RUN = 2;        /* text reached the run step */

/* Kinds of a value record. */
inline constexpr uint8_t ZSUB_KIND_NUMFLAG4 = 0;    /* numeric, set with flag 4 */
inline constexpr uint8_t ZSUB_KIND_NUMERIC  = 1;    /* numeric, flag 0 */
inline constexpr uint8_t ZSUB_KIND_CHAR     = 2;    /* character */

/* Submission context (1088 bytes from task memory, zero-filled). */
struct ZSubContext {
    uint8_t  state;               /* ZSUB_STATE_* of the last submission */
    uint8_t  pad1[3];
    int32_t  foundInitialised;    /* 1: the processor was initialised before; not ended here */
    void*    runEnv;              /* the token stream "CMPSUBM" */
    int64_t  userValue;           /* the creator's value (zsub_getUSERCON) */
    QovIoeExt* ioe;               /* file extension, loaded with the first log */
    QovIoeFile* log;              /* open submission log, or null */
    uint8_t  reserved[1048];
};
static_assert(sizeof(ZSubContext) == 1088);

/* One value set in the run environment before a run (24 bytes). */
struct ZSubValue {
    const char* name;             /* blank-padded, NUL-terminated */
    union {
        int64_t number;           /* numeric kinds */
        const char* text;         /* character kind: blank-padded, NUL-terminated */
    } value;
    uint8_t  kind;                /* ZSUB_KIND_* */
    uint8_t  pad[7];
};
static_assert(sizeof(ZSubValue) == 24);

ZSubContext* zsubini(int64_t userValue);
int64_t zsub_getUSERCON(const ZSubContext* ctx);
void* zsub_getREBID(const ZSubContext* ctx);
int32_t zsubmitz(char* text, int32_t len, ZSubContext* ctx, int32_t run, int32_t nValues,
                 const ZSubValue* values, int32_t echo);
void zsubend(ZSubContext* ctx);
int32_t zsublogopen(ZSubContext* ctx, const char* dir, int32_t dirLen, const char* name,
                    int32_t nameLen, const char* ext, int32_t extLen);
int32_t zsublogclose(ZSubContext* ctx);
const char* zfname3(const void* table);

/*
** Copies len bytes of text into out (capacity cap, NUL-terminated) with the
** value of every password attribute (a key containing "PW" or "PASSWORD",
** any case, then "=") replaced by "********". Returns the length written.
*/
int32_t zsubMaskSecrets(const char* text, int32_t len, char* out, int32_t cap);

}  // extern "C"
