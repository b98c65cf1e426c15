/*
** Defining an instrument type (class) in the host risk engine. Callers: the
** environment open, which defines the session's cash class.
*/
#pragma once

#include "qov/risk.h"

extern "C" {

/* The type is the engine's own: it is kept off the deltas chain, so no save writes it. */
inline constexpr int32_t RSK_CLASS_SYSTEM = 1;

/*
** Define the instrument type name for the environment env: the type of that
** name in the session's instrument table when there is one, else a new,
** complete type (with its variable table) registered there and appended to
** the session's instrument list. flags: RSK_CLASS_SYSTEM or 0. 0 with *out
** set, 1 bad arguments, 2 without memory.
*/
int32_t rskclsd(RiskSession* s, EnvironmentRecord* env, const NameValue* name, int32_t flags, RiskInstrument** out);

}  // extern "C"
