/*
** The JSON writer of the environment table: one record per document over
** a writer of the host's JSON service, one operation per kind of token.
** Missing reals are written as the string "NaN" and the infinities as
** "Infinity" and "-Infinity", so every text is strict JSON. Used by every
** row writer of the analytics-server export.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qovejson.h"
#include "qov/kernel.h"

extern "C" {

/* Statuses of the writer. */
inline constexpr QovStatus JSN_S_BADTYPE = 0x823FC801u;  /* a value type outside 0 to 5 */
inline constexpr QovStatus JSN_S_NOWRITER = 0x823FC802u; /* the JSON service or its writer could not be had */

/* The code of a typed value. */
enum JsnValueType : int32_t {
    JSN_BOOL = 0, /* one byte, 1 true and every other byte false */
    JSN_INT32 = 1,
    JSN_INT64 = 2,
    JSN_DOUBLE = 3, /* not equal to itself: missing */
    JSN_STRING = 4, /* the text's address and byte length */
    JSN_NULL = 5,
};

/* One document under construction; zero-filled before every document. */
struct JsnEnvWriter {
    QovejsonWriter* writer; /* the host writer, null while none is open */
    QovejsonExt* ext;       /* the JSON service, null while not held */
    const void* value;      /* the caller's value, kept and not used */
    QOVPool* pool;          /* the document's pool: the text lives here */
};

/*
** Loads the JSON service and makes a writer whose text lives in pool:
** 0, or JSN_S_NOWRITER (the service, if loaded, is still held for
** JsnEnvWriteEnd to release).
*/
QovStatus JsnEnvWriteStart(QOVPool* pool, QOVJournal* journal, const void* value, JsnEnvWriter* w);
QovStatus JsnEnvWriteObjOpen(JsnEnvWriter* w);
QovStatus JsnEnvWriteArrayOpen(JsnEnvWriter* w);
QovStatus JsnEnvWriteClose(JsnEnvWriter* w);
/* A NUL-terminated member name. */
QovStatus JsnEnvWriteLabel(JsnEnvWriter* w, const char* name);
/* len bytes of text as a string (no terminator needed). */
QovStatus JsnEnvWriteStr(JsnEnvWriter* w, const char* text, int64_t len);
QovStatus JsnEnvWriteInt(JsnEnvWriter* w, const int32_t* v);
QovStatus JsnEnvWriteInt64(JsnEnvWriter* w, const int64_t* v);
QovStatus JsnEnvWriteLong(JsnEnvWriter* w, const long* v);
/* A real; a missing one as "NaN", the infinities as "Infinity" and "-Infinity". */
QovStatus JsnEnvWriteDouble(JsnEnvWriter* w, const double* v);
/* true for the byte 1, false for every other byte. */
QovStatus JsnEnvWriteBool(JsnEnvWriter* w, const uint8_t* v);
/* One value by its JsnValueType (len counts for strings only); JSN_S_BADTYPE for another code. */
QovStatus JsnEnvWriteVal(JsnEnvWriter* w, const void* v, int64_t len, int32_t type);
/*
** The text written so far and its byte length, each when its address is
** not null. The text lives in the document's pool and stays valid after
** JsnEnvWriteEnd.
*/
QovStatus JsnEnvWriteGetJsonStr(JsnEnvWriter* w, const char** text, int64_t* len);
/* Destroys the writer, then releases the service: 0 or the first failure (the record then as it was). */
QovStatus JsnEnvWriteEnd(JsnEnvWriter* w);

}  // extern "C"
