/*
** The operations of the position passes over a stored cube
** (qovrskpass.cpp): driver values, computed roll-up units, pinning and the
** price lock. The pricing core's header qovrsk.h includes it after its
** records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

inline constexpr int32_t QOVRSK_DRIVER_KEY = 33; /* a driver value: at most 32 characters and a zero */
/*
** The key a driver variable's character value is collected under: none
** (0) for a value that starts with a blank, is blank or empty, or is
** "_#_"; else its first 32 characters without trailing blanks, terminated
** in out. The key's length.
*/
int32_t qovrskDriverKey(const char* text, int64_t length, char* out);
/*
** The value of driver variable j on thread t into the thread's table of
** the driver (made on first use) under its key, unless it has none or is
** there already (in any letter case). 0 or 0x803FC002.
*/
QovStatus qovrskCollectDriverValue(ThreadCtx* t, int32_t j, const char* text, int64_t length);
/*
** Kind 18: the distinct values of each driver variable over the thread's
** rows of the task's cube, into the thread's driver tables (one per
** driver variable, case-insensitive, kept across the cubes of a step).
** Rows whose kind byte is set are left out. 0x803FC002 without memory.
*/
QovStatus DriverValuesTask(ThreadCtx* t);
/*
** Kind 22: the computed roll-up units of every position of the thread's
** share of the task's cube into the thread's roll-up buffer of that cube
** (qovrskCruValues): B doubles a position, in unit order, a per-scenario
** unit one per scenario. 0x803FC002 without memory, 0x803FC009 when the
** units' program is missing or a method run fails.
*/
QovStatus CubeQueryTask(ThreadCtx* t);
/*
** The threads' driver tables merged into thread 0's (made when only other
** threads have values); *out its tables, or null when no thread has any.
** 0 or 0x803FC002.
*/
QovStatus qovrskMergeDriverTables(QovrskPrivate* q, struct QovRskHash*** out);
/* Every thread's driver tables and pool released, and the driver variables forgotten. */
void qovrskReleaseDrivers(QovrskPrivate* q);
/* Whether thread index i is pinned with P processors and T threads (P / 2 < T <= P, i < 1024). */
bool qovrskPins(int64_t processors, int32_t threads, int32_t index);
/* "host.cpucount" of kernel h as an 8-byte (or 4-byte) integer; -1 when absent. */
int64_t qovrskCpuCount(QOVHandle* h);
/* Takes "PriceLock" for thread t and records it; false when there is no lock or it cannot be had. */
bool qovrskLockPrices(ThreadCtx* t);
/* Releases "PriceLock" when thread t holds it (also on the recovery path of a fault). */
void qovrskUnlockPrices(ThreadCtx* t);
