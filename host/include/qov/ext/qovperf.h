/*
** qovperf, the host's performance extension, loaded by name ("qovperf"):
** the wall-clock time as whole seconds and microseconds. Optional for its
** callers (the client's timing trace falls back to the host date-time).
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovperfExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** The current time since 1970-01-01 UTC: whole seconds into *seconds
    ** and the microseconds of the second (0..999999) into *micros.
    ** QOV_S_BADARG for a null argument.
    */
    QovStatus (*getTime)(QovperfExt* x, uint32_t* seconds, uint32_t* micros);   /* 80 */
};
static_assert(offsetof(QovperfExt, getTime) == 80);

}  // extern "C"
