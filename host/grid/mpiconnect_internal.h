/*
** Internal to the connect-back (mpiconnect.cpp) and the grid job
** (mpiconnect_job.cpp): the clock and the journal lines they share.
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

}  // namespace mpiconnect

#pragma GCC visibility pop
