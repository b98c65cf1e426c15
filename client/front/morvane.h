/*
** The client procedure's entry services: the exit routine every part of the
** procedure ends the run through, the exit handlers, the state record's
** place in the task anchor, and the refusal of a statement whose handler is
** not part of this build. Implemented in morvane.cpp.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* Message group of the client procedure's notes (texts are the host's). */
inline constexpr int32_t TWV_MSG_GROUP = 975;

/* Return codes of the client procedure. */
inline constexpr int32_t TWV_RC_OK = 0;
inline constexpr int32_t TWV_RC_WARN = 4;
inline constexpr int32_t TWV_RC_INPUT = 1008;
inline constexpr int32_t TWV_RC_IO = 1012;
inline constexpr int32_t TWV_RC_RESOURCE = 1016;
inline constexpr int32_t TWV_RC_INVALID = 3000;

/* The server version this build is, printed with note 2000 at start-up. */
inline constexpr int32_t TWV_SERVER_VERSION = 502;

extern "C" {

/* The entry named by the procedure list; ends through HandleXexit. */
void morvane(void);

/*
** End the procedure with code (detail passed on to xexit unchanged); never
** returns. state may be null. Under DEBUG_NOERROR and for task kind 14 a
** failure is reported with note 701 and the step ends with 0. Otherwise,
** when the grid reported a maximum run time, the run time is reported
** (notes 2181/2182 unless GENERIC, 2183 or 2184 against the maximum).
*/
[[noreturn]] void HandleXexit(RGRDStr* state, int32_t code, int64_t detail);

/* Exit handlers (no arguments; each finds the state record through the task anchor). */
void EndofTask(void);
void EndofTask2(void);

}  // extern "C"

/* The end code 0 on the run's grid channel, once (on the grid or in this process), and a batch STRESS run's user files. */
void TwvSendGridEndCode(RGRDStr* state);

/* The state record published in the task anchor, or null. */
RGRDStr* rgrdCurrent(void);
/* Publish state (null clears) in the task anchor; 0, or 1 when there is no anchor chain. */
int32_t rgrdPublish(RGRDStr* state);
