/*
** Journal-to-log writer: copies the lines of a kernel journal into the
** host task's log or print output through a line sink of its own. The
** client procedure calls jnltolog at the end of every run for its journals.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"
#include "qov/sup.h"

extern "C" {

/* Flags of jnltolog and of its sink. */
inline constexpr int32_t JNLTOLOG_PAGED  = 1;   /* pieces ending in eight bytes of 5 go to xppage */
inline constexpr int32_t JNLTOLOG_PRINT  = 4;   /* print output instead of the log */
inline constexpr int32_t JNLTOLOG_PREFIX = 8;   /* the level word becomes the host's severity prefix */

inline constexpr int64_t JNLTOLOG_PIECE_CHARS = 8180;   /* wide characters converted at a time */
inline constexpr int32_t JNLTOLOG_PIECE_BYTES = 16380;  /* narrow bytes of one converted piece */
inline constexpr int64_t JNLTOLOG_RAW_PIECE   = 999;    /* bytes of raw text written at a time */

/*
** The line sink of one jnltolog call. Its layout is what the journal
** reads; the slot at 48 holds the narrow raw-text writer jnltolog_write.
*/
struct JnlToLogSink {
    QOVLineSink base;             /* 0: tag "nevo", operations at 16, 24, 48, 56 */
    uint8_t  reserved64[48];      /* 64 */
    QovsTask* target;             /* 112: task whose log or print output receives the lines */
    QOVTranscoder* transcoder;    /* 120: kernel text -> session encoding, or null */
    int32_t  flags;               /* 128: JNLTOLOG_* */
    int32_t  reserved132;
};
static_assert(offsetof(JnlToLogSink, target) == 112);
static_assert(offsetof(JnlToLogSink, transcoder) == 120);
static_assert(offsetof(JnlToLogSink, flags) == 128);

QovStatus jnltolog(QovsTask* target, QOVJournal* journal, int32_t flags);
QovStatus jnltolog_writeline(QOVLineSink* sink, const QOVChar* text, int64_t len, int32_t level);
QovStatus jnltolog_write(JnlToLogSink* sink, const char* text, int64_t len);
QovStatus jnltolog_destroy(QOVLineSink* sink);
QovStatus jnltolog_flush(QOVLineSink* sink);

}  // extern "C"
