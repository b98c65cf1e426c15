/*
** The pieces of the method code sent to the analytics server: the text
** buffer (grown geometrically in 2048-byte steps; once it cannot grow it
** takes nothing more), method sources and generated functions appended by
** the line rules, and the bridge: connected once, found again through the
** host's registry, the "riskMethods.add" action with its parameter lists
** and the result items written to the log.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "qov/risk.h"
#include "qov/ukxbridge.h"

extern "C" {

inline constexpr int32_t UKX_CODE_NOMEM = 1016; /* the buffer, a list or the bridge instance could not be had */
inline constexpr int32_t UKX_CODE_NOBRIDGE = 9001;
inline constexpr uint64_t UKX_CODE_STEP = 2048;

/* The text (not terminated until the end) in pool; all zero but the pool to start. */
struct MethodCodeBuffer {
    uint64_t capacity;
    uint64_t length;
    char* data;
    QOVPool* pool;
    uint8_t failed;   /* a growth failed: every later append is refused */
    uint32_t growths; /* allocations and reallocations so far */
};

/* n bytes and a line feed: 0, or UKX_CODE_NOMEM (then, and once failed, nothing is appended). */
int32_t ukxCodeAppendLine(MethodCodeBuffer* b, const char* text, int64_t n);
/* The final zero byte, counted in the length: 0, or UKX_CODE_NOMEM. */
int32_t ukxCodeTerminate(MethodCodeBuffer* b);

/*
** A method's source lines: a line whose first non-blank byte is '*' is
** left out, every other one goes without its trailing blanks and with a
** line feed. 0, or UKX_CODE_NOMEM.
*/
int32_t ukxCodeAppendMethod(MethodCodeBuffer* b, const RiskMethod* m);

/*
** The source of every function the generated program references, each
** line without its trailing blanks, empty lines left out; *notExportable
** is set when the program uses functions whose source cannot be given.
** The program's current function is restored. 0, or UKX_CODE_NOMEM.
*/
int32_t exportReferencedFunctionsUkx(RiskGenProgram* program, MethodCodeBuffer* b, int32_t* notExportable);

/*
** The bridge: *bridge when it is set, else the one the registry names,
** else a new instance made valid by the bridge module's init entry; then
** the action set "riskMethods" loaded. 0, or a status (UKX_CODE_NOMEM for
** an instance that cannot be had or is not the one registered).
*/
int32_t ukxConnectBridge(UkxBridgeInstance** bridge);

/* What the action is sent with. Texts are NUL-terminated; null means not given. */
struct UkxMethodSend {
    UkxBridgeInstance* bridge;
    QOVPool* pool;
    const char* methodLib;
    const char* methodMember;
    const char* envLib;
    const char* envMember;
    const char* debugDisplay;
    const char** debugRanks; /* the ranks text; "-1" is stored here when it is null and a display text is given */
};

/*
** Sends the text as "riskMethods.add": 976/275 and 0 when it is empty;
** else the zero byte is appended and the action run, 0 when it answers
** 4. UKX_CODE_NOMEM when a list cannot be made, UKX_CODE_NOBRIDGE without
** a bridge, otherwise the run's result.
*/
int32_t ukxSendMethodCode(const UkxMethodSend* send, MethodCodeBuffer* code);

/* The action's result callback: each item to the log. 0, 2 failed, -1 no item. */
int32_t airResultsHandler(void* send, const UkxActionResult* item);

}  // extern "C"
