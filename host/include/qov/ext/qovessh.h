/*
** qovessh, the host's remote commands, loaded by name ("qovessh"): a
** session runs a command text "host command" on the host named by its
** first word through the ssh client, every line the command prints going
** to a journal. The client is started by argument vector, never through a
** local shell: batch mode, a bounded connect time, "--", the host, the
** command text. The program is the setting "OSENV.QOVESSH_PROGRAM"
** ("ssh" when unset). Used by the grid machine check.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovesshSession;

struct QovesshExt {
    ExtensionRec base;                                                  /* 0 */
    /* 80: a session, the program taken from the setting now; 0 and *out, or QOV_S_NOMEM */
    QovStatus (*openSession)(QovesshExt* x, QovesshSession** out);
    /*
    ** 88: run the command text (len bytes, UTF-8): its first word is the
    ** host, the rest the command run there. 0 when the command ran and
    ** ended with 0; QOV_S_BADARG for a host that is empty, starts with "-"
    ** or holds anything but letters, digits, ".", "-" and "_" (nothing is
    ** started); QOV_S_FAILED when the client cannot be started or ends
    ** otherwise. Each line of its output and error output is a note of
    ** journal (null: not kept).
    */
    QovStatus (*run)(QovesshExt* x, QovesshSession* s, const char* command, int64_t len, QOVJournal* journal);
    /* 96: end the session */
    void (*closeSession)(QovesshExt* x, QovesshSession* s);
    QOVHandle* handle;                                                  /* 104 */
};
static_assert(offsetof(QovesshExt, openSession) == 80);
static_assert(offsetof(QovesshExt, closeSession) == 96);

/* Seconds the client may take to connect. */
inline constexpr int32_t QOVESSH_CONNECT_SECONDS = 20;

}  // extern "C"
