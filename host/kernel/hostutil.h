/*
** Small helpers shared by the kernel modules and the host's own
** extensions: UTF-8 forms of wide text and the records of built-in
** extensions.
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
