/*
** Internal to the supervisor routines (supervisor.cpp and its options, msg
** and client pieces): the task of the running step and the recording of a
** host message. Not included elsewhere.
*/
#pragma once

#include <cstdint>
#include <string>

#include "supstate.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace qovs {

/* The task of the step running in the current session, or null. */
Task* stepTask();

/* Record message number of group with its arguments and write it to the log (supervisor_msg.cpp). */
void recordMessage(Session* s, int32_t group, int32_t number, const std::string& args);

}  // namespace qovs

#pragma GCC visibility pop
