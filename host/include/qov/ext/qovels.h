/*
** qovels, the host's process launch, loaded by name ("qovels"). A launch
** request names a command; the text is split at blanks, a run between
** double quotes being one argument, and the program is started directly
** (no shell) with pipes to its input and from its output; or an argument
** vector taken as it is. Used by the cube store's script channel and the
** ssh extension.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovelsProcess;

/* The launch request: the command text and the launch word; other fields 0. */
struct QovelsLaunch {
    const QOVChar* command;     /* 0: wide text, NUL-terminated */
    int64_t        commandLen;  /* 8: characters; 0 or less: up to the NUL */
    int32_t        word;        /* 16: 10 for a two-way channel (the only kind) */
    int32_t        reserved20;  /* 20 */
    void*          reserved24[3]; /* 24 */
};
static_assert(sizeof(QovelsLaunch) == 48);

/* A started process. Each operation takes the process first. */
struct QovelsProcess {
    uint32_t tag;                                                       /* 0: QOVELS_PROCESS_TAG */
    int32_t  pid;                                                       /* 4 */
    void*    host;                                                      /* 8 */
    /* 16: write len bytes to the process's input; non-zero when they did not all go */
    int32_t (*write)(QovelsProcess* p, const void* buf, int64_t len, void* reserved);
    /* 24: read at most len bytes of its output; the count, 0 at its end, -1 on failure */
    int64_t (*read)(QovelsProcess* p, void* buf, int64_t len, void* reserved);
    void    (*closeInput)(QovelsProcess* p);                            /* 32 */
    /* 40: wait for the process to end; its exit code, or -1 when it was killed or cannot be waited for */
    int32_t (*wait)(QovelsProcess* p);
    /* 48: release the process; one still running is killed and waited for */
    void    (*destroy)(QovelsProcess* p);
};
static_assert(offsetof(QovelsProcess, write) == 16);
static_assert(offsetof(QovelsProcess, destroy) == 48);

inline constexpr uint32_t QOVELS_PROCESS_TAG = 0x636f7270u; /* bytes "proc" */
inline constexpr int32_t  QOVELS_WORD_CHANNEL = 10;

struct QovelsExt {
    ExtensionRec base;                                                  /* 0 */
    /*
    ** 80: start the request's command. 0 and *out, or QOV_S_BADARG (no
    ** command, an unclosed quote, another word than 10), QOV_S_NOMEM, or
    ** QOV_S_FAILED when the program cannot be started.
    */
    QovStatus (*launch)(QovelsExt* x, const QovelsLaunch* req, QovelsProcess** out);
    /*
    ** 88: start the program args[0] (looked up on PATH when it holds no
    ** "/") with the argument vector args[0..count-1] as given, no shell and
    ** no splitting; with mergeErrors its error output goes to the same pipe
    ** as its output. Results as launch.
    */
    QovStatus (*launchArgv)(QovelsExt* x, const char* const* args, int32_t count, int32_t mergeErrors,
                            QovelsProcess** out);
};
static_assert(offsetof(QovelsExt, launch) == 80);
static_assert(offsetof(QovelsExt, launchArgv) == 88);

}  // extern "C"
