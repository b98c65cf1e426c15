/*
** Tracked allocation and trace-back files. Every allocation of the system
** from a host pool goes through qovmAllocTracker, which writes a trace-back
** record (time, caller's module and line, thread, call stack) when the pool
** fails and a trace-back runs. The grid nodes start and end the early and
** the proper trace-back; any code may write a record with the helper.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qovioe.h"

extern "C" {

/*
** State of the trace-back proper: one zero-filled block from the pool given
** to qovtwvTraceBackInit. Records are written under its lock.
*/
struct QovTwvTraceBackState {
    QOVPool*         pool;       /* the pool the block came from */
    QOVLock*         lock;       /* serialises writers of records */
    QovIoeFile*      openFile;   /* non-null only while a record is being written */
    QovIoeExt*       ioe;        /* the caller's file extension (not released here) */
    QovIoeOpenParams params;     /* defaults with access code 0 (append), record length 1024 */
    QOVChar*         path;       /* full path of the file, from ioe->compose; null: no file */
    int64_t          pathLength; /* characters */
    QOVJournal*      journal;    /* handed to the file extension with every open */
    uint8_t          existed;    /* the file existed when the trace-back was started */
};

/* State of the early trace-back: one zero-filled block, no lock. */
struct QovTwvTraceBackEarlyState {
    QOVPool*         pool;       /* owner of the block */
    QOVTranscoder*   transcoder; /* session encoding -> kernel text; null without a language service */
    QovIoeExt*       ioe;        /* qovioe, loaded by the early start and released by its end */
    QovIoeOpenParams params;     /* as in the proper state */
    QOVChar*         path;       /* the early file; null when the utility directory is not set */
    int64_t          pathLength; /* characters */
};

/* The two process-wide trace-backs; null when not running. */
extern QovTwvTraceBackEarlyState* qovTwvTraceBackEarly;
extern QovTwvTraceBackState*      qovTwvTraceBack;

/* Settings that switch the trace-backs on (a non-zero switch value). */
#define QOVTWV_SETTING_TRACEBACK      L"OSENV.QOVMPI_TRACEBACK_ENABLED"
#define QOVTWV_SETTING_TRACEBACKEARLY L"OSENV.QOVMPI_TRACEBACKEARLY_ENABLED"

inline constexpr int32_t QOVTWV_TRACEBACK_RECORD_MAX = 10240;  /* bytes of one record, longer ones are cut */
inline constexpr int32_t QOVTWV_TRACEBACK_TAG_MAX    = 200;    /* bytes of a tag */

/*
** size bytes from pool with the pool's flags (QOV_ALLOC_ZERO for zero-filled
** memory, 0 for plain). When the pool gives nothing, one trace-back record
** naming module and line is written (when a trace-back runs) and null is
** returned; the caller reports the failure. A null pool gives null.
*/
void* qovmAllocTracker(const char* module, int32_t line, QOVPool* pool, uint64_t size,
                       int32_t flags);

/*
** One trace-back record for module and line: into the proper trace-back's
** file under its lock, else into the early file; then, when j is given, a
** copy at level 1 into j. threadNo >= 0 adds a ThreadId line (proper
** trace-back only); -1 means none. With no trace-back running nothing is
** written anywhere. Every failure on the way is swallowed.
*/
void qovtwvTraceBack_helper(const char* module, int32_t line, QOVJournal* j, int32_t threadNo);

/* The caller's call stack (at most 99 frames, one per line) as UTF-8 into out (cap bytes); "" when it cannot be had. */
void qovtwvStackText(char* out, int64_t cap);

/*
** Start the early trace-back when "OSENV.QOVMPI_TRACEBACKEARLY_ENABLED" is
** on: the file qovtwv_traceback_<tag> in the utility directory. Returns the
** running state when one exists, the new state, or null (setting off, no
** memory, qovioe not loadable, or a tag that is null, too long or holds
** '/' or '\\').
*/
QovTwvTraceBackEarlyState* qovtwvTraceBackEarlyInit(QOVPool* pool, const char* tag);
/* End the early trace-back (nothing when none runs). */
void qovtwvTraceBackEarlyTerm(void);

/*
** Start the trace-back proper. *enabled (may be null) receives whether
** "OSENV.QOVMPI_TRACEBACK_ENABLED" is on. force starts it whatever the
** settings say. A running early trace-back is ended; without force and
** without the trace-back setting that is all, and null is returned. Returns
** the new state, or null when none was made (one already runs, no memory,
** no lock, a bad tag or a null ioe). The start tests the file once and
** leaves it as it found it: a file it created is deleted again.
*/
QovTwvTraceBackState* qovtwvTraceBackInit(uint8_t force, QovIoeExt* ioe, QOVPool* pool,
                                          const char* tag, QOVTranscoder* transcoder,
                                          QOVJournal* j, uint8_t* enabled);
/*
** End the trace-back proper: 0 (also when none runs), or the status of a
** lock that could not be destroyed (the state is then kept).
*/
QovStatus qovtwvTraceBackTerm(void);

}  // extern "C"
