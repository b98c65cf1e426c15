/*
** Small helpers shared by the kernel modules and the host's own
** extensions: UTF-8 forms of wide text, the records of built-in
** extensions and a thread's scheduler slice.
*/
#pragma once

#include <string>

#include "qov/extension.h"

/* UTF-8 form of n wide characters; false for NUL or a character that is no scalar value. */
bool qovh_wide_to_utf8(const QOVChar* s, int64_t n, std::string* out);

/*
** The record of a built-in host extension: size bytes (at least an
** ExtensionRec) taken zero-filled from a shared pool named poolName, with
** tag "nevo", versions 1.0.0 and a destroy entry that destroys the pool.
** Null when the pool or the record cannot be had.
*/
ExtensionRec* qovh_ext_record_new(QOVHandle* h, QOVJournal* j, const QOVChar* poolName,
                                  uint64_t size);

/* The kernel's scheduling attributes of a thread, first version (sched_getattr, sched_setattr). */
struct QovhSchedAttr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period; /* runtime: the slice of a fair thread */
};
static_assert(sizeof(QovhSchedAttr) == 48);

/*
** The calling thread's scheduler slice, for a thread of the fair policy:
** ns nanoseconds (the kernel takes 0.1 to 100 ms), 0 for the system's
** own. Its policy and nice value stay. A thread of another policy, or a
** kernel without slices of its own (before Linux 6.12), is left as it is.
*/
void qovh_thread_slice(uint64_t ns);
