/*
** qovfileio, the host's file streams, loaded by name ("qovfileio"): a
** buffered stream written to a file created for the owner alone (mode
** 0600) without following a symbolic link, and a journal whose lines go to
** the stream as UTF-8 text, one a line. Used by the grid machine check.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovfileioStream;

struct QovfileioExt {
    ExtensionRec base;                                                  /* 0 */
    /*
    ** 80: open path (pathLen wide characters) for writing, created or
    ** emptied, with a buffer of bufferBytes (at least 1). 0 and *out;
    ** QOV_S_BADARG, QOV_S_NOMEM, or QOV_S_FAILED when the file cannot be
    ** opened (a symbolic link is refused).
    */
    QovStatus (*openStream)(QovfileioExt* x, const QOVChar* path, int64_t pathLen, int32_t bufferBytes,
                            QovfileioStream** out);
    /* 88: append n bytes; QOV_S_FAILED once a write to the file failed */
    QovStatus (*write)(QovfileioExt* x, QovfileioStream* s, const void* bytes, int64_t n);
    /* 96: write what the buffer holds, close and free the stream; the first failure of its life */
    QovStatus (*close)(QovfileioExt* x, QovfileioStream* s);
    /*
    ** 104: a journal named name whose every line is written to the stream
    ** (level word, colon, blank, text, newline). Destroy it before the
    ** stream is closed.
    */
    QovStatus (*openJournal)(QovfileioExt* x, QovfileioStream* s, const QOVChar* name, QOVJournal** out);
    QOVHandle* handle;                                                  /* 112 */
};
static_assert(offsetof(QovfileioExt, openStream) == 80);
static_assert(offsetof(QovfileioExt, openJournal) == 104);

}  // extern "C"
