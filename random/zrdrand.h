/*
** The processor's hardware random source: whether it may be used, and
** 32-bit draws from it. Called by the fresh-seed draws of the streams
** (zrngi31, zrngi64), by the hardware generator module and by the choice
** of a generator by name.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* Attempts of the hardware instruction before a draw gives up. */
enum { ZRDRAND_MAX_TRIES = 10 };

/* Status of a draw whose every attempt was refused by the processor. */
inline constexpr QovStatus ZRDRAND_S_EXHAUSTED = QOV_S_FAILED;
/* Status of a draw on a processor (or build) without the instruction. */
inline constexpr QovStatus ZRDRAND_S_ABSENT = QOV_S_UNSUPPORTED;

/* 1 when the hardware instruction may be used, else 0. Asks the host's
** system information on every call (kernel service 16): a null
** processor-feature record, or one whose first word is not 0, answers 0;
** otherwise bit 30 of the leaf-1 ECX word answers. Without a kernel handle
** the processor's identification instruction is asked instead. */
int32_t IsRdRandAvailable(void);

/* One 32-bit hardware value. Tries the instruction at most
** ZRDRAND_MAX_TRIES times; when every attempt fails (or the build has no
** instruction) the result is 0, which the callers treat as "no draw".
** Callers check IsRdRandAvailable first. */
uint32_t RdRand32(void);

/* The same draw, low 16 bits. */
uint16_t RdRand16(void);

/* One 32-bit draw u scaled to [0, 1] as u / (2^32 - 1). */
double RdRandDb(void);

/* The draw with its outcome: 0 and *out set, ZRDRAND_S_EXHAUSTED after
** ZRDRAND_MAX_TRIES refused attempts, ZRDRAND_S_ABSENT when the build has
** no instruction; *out is 0 on failure. A null out is QOV_S_BADARG. */
QovStatus zrdrandDraw32(uint32_t* out);

/* One attempt of the instruction: 1 and *out set on success, 0 when the
** processor refused. */
typedef int32_t (*ZrdrandAttemptFn)(uint32_t* out);

/* Replaces the attempt function (null: the processor's instruction) and
** returns the one in force before. A seam for tests of the retry bound. */
ZrdrandAttemptFn zrdrandSetAttempt(ZrdrandAttemptFn fn);
