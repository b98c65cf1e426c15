/*
** The operations of the position readers of the pricing threads
** (qovrskposread.cpp). The pricing core's header qovrsk.h includes it
** after its records, so that every module of the pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct CubeCtx;

/* The reader's buffers of thread t, once per thread (sizes zero are not made). 0x803FC002. */
QovStatus PosReadInit(ThreadCtx* t);
/* A range of n rows of cube's position rows from row first; the range's last row number. */
int32_t PosCubeReadInit(ThreadCtx* t, CubeCtx* cube, int32_t first, int32_t n);
int32_t PosCubeReadInstidInit(ThreadCtx* t, CubeCtx* cube, int32_t n);
/* The next row of the range; 0x803FC064 past its last row or the container's end (the row number is then 0). */
QovStatus PosAdvancePtr(ThreadCtx* t);
QovStatus PosAdvanceInstidPtr(ThreadCtx* t, CubeCtx* cube);
/* The current row with every class value rebuilt before it (rows stored whole: the row itself); null off the range. */
const uint8_t* PosReadGetFull(ThreadCtx* t, CubeCtx* cube, int32_t flag);
/* The same with only the class variable of the current query rebuilt (at its position variable's offset). */
const uint8_t* PosReadGet(ThreadCtx* t, CubeCtx* cube);
/*
** One pointer per position variable of the row's set (the alternate set,
** *alternate 1, when the row's kind byte is set): class variables into the
** class-variable rezu, the others into the stored row; nothing is copied.
*/
const uint8_t** PosReadGetFullStaticPtrs(ThreadCtx* t, CubeCtx* cube, int32_t* alternate);
/* The instrument id of the current row (rebuilt when it is a class variable). */
const uint8_t* PosGetInstid(ThreadCtx* t, CubeCtx* cube);
void PosReadRelease(ThreadCtx* t);
/* Stress: the next row's full row copied into the thread's working copy; 0x803FC064 at the end. */
QovStatus AdvanceStressPortPertBuffer(ThreadCtx* t);
/*
** A stress pass over cube with base portfolio perturbations that do not
** change a class variable: the thread's working copy of a position row
** (made once, at least the perturbation record's size, zero-filled), which
** pricing fills from the stored row and perturbs. Without such
** perturbations the pass reads the stored rows as they are. 0x803FC002.
*/
QovStatus InitStressPortPertBuffer(ThreadCtx* t, const CubeCtx* cube);
/*
** The same for a stress pricing pass, which also makes the working copy
** when scenarios carry perturbations of their own (whatever the base
** perturbations are), so that each scenario perturbs a copy.
*/
QovStatus InitStressPricingPertBuffer(ThreadCtx* t, const CubeCtx* cube);
/*
** The working copy filled afresh from the stored row, with the base
** perturbations when they do not change a class variable (those are in
** the stored rows already).
*/
void RefreshStressPortPertBuffer(ThreadCtx* t);
/*
** A scenario's perturbations run on the thread's working copy of the
** current row: 1 when they ran, 0 when there is no copy, no method, or
** the method could not run.
*/
int32_t ppertRunScenarioPerturbs(ThreadCtx* t, struct DvxMethod* method);
/* The row a stress pass prices for the stored row: the working copy once there is one, else row. */
const uint8_t* StressRowOf(ThreadCtx* t, const uint8_t* row);
/*
** The class values of a key (levels, or the addend's levels) packed into
** out, 8 bytes for a number and the width rounded up to 8 for a text (in
** STRESS and LOAD_VALUES runs the primary ones at their row offsets); a
** class value without a level is the "_" missing value, or "+" and blanks.
*/
void SetCCValuesPVL(QovrskPrivate* q, const int32_t* levels, const AddendIter* addend, uint8_t* out,
                    int32_t primaryOnly);
/* The same in every run type packed one after another (the query stage's class record), and that record's bytes. */
void SetCCValuesPacked(const CCVarLevels* cv, const int32_t* levels, uint8_t* out);
int64_t CCValuesPackedLength(const CCVarLevels* cv);
/* The class values of the iterator's row (v, or -1 for all) into dst at their row offsets. */
void qovrskccGetPosValues(const CCVarLevels* s, int32_t cube, int32_t v, const RowIter* it, uint8_t* dst, int32_t flag);
/* One address per position class variable into the class-variable rezu for the iterator's row. */
void qovrskccGetPosValuePtrs(const CCVarLevels* s, int32_t cube, int32_t v, const RowIter* it, const uint8_t** out,
                             int32_t flag);
