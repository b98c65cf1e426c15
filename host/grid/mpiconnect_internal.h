/*
** Internal to the connect-back (mpiconnect.cpp) and the grid job
** (mpiconnect_job.cpp): the clock, the journal lines and the passing on
** of mpiexec's kept output they share.
** Not included elsewhere.
*/
#pragma once

#include <cstdint>
#include <string>

#include "qov/kernel.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace mpiconnect {

/* Milliseconds of the steady clock. */
int64_t nowMs();

/* Write one message line to j (or nothing when j is null). */
void say(QOVJournal* j, int32_t level, const std::string& text);

/* Copy the file at path (mpiexec's kept output) to standard error and remove it; nothing when it is not there. */
void passOnFile(const std::string& path);

}  // namespace mpiconnect

#pragma GCC visibility pop
