/*
** The procedure statement's common options (HandleTavrelStmtCommon), the
** list readers the statement handlers share, and the helpers of the cube
** name and the grid file path. Implemented in twvtavrel.cpp; the procedure
** statement's branch by task kind (twvtask.cpp) runs the common options first.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* Kind sets of the common options (bit 1 << task kind). */
inline constexpr uint64_t TWV_KINDS_PROJECT      = 0x25F9;  /* PRICE .. MTM, PORTQUERY, LOAD_VALUES */
inline constexpr uint64_t TWV_KINDS_WORKER_RANGE = 0x2149;  /* PRICE, RUNPROJECT, DISTRIBUTE, MTM, LOAD_VALUES */
inline constexpr uint64_t TWV_KINDS_PERTURB      = 0x0559;  /* PRICE, RUNPROJECT, STRESS, DISTRIBUTE, MTM, PORTQUERY */
inline constexpr uint64_t TWV_KINDS_CURRENCY     = 0x2559;  /* the perturbation kinds and LOAD_VALUES */
inline constexpr uint64_t TWV_KINDS_POS_GROUP    = 0x2049;  /* PRICE, RUNPROJECT, DISTRIBUTE, LOAD_VALUES */
inline constexpr uint64_t TWV_KINDS_ENGINE       = 0x2049;  /* engine-restricted kinds */

/* Version of the cube header a run writes. */
inline constexpr int32_t TWV_CUBE_HEADER_VERSION = 113;

/* Options of the procedure statement common to every task kind, in their fixed order. */
void HandleTavrelStmtCommon(RGRDStr* state, QovpStmtNode* node);

/*
** The texts of list textSlot as a zero-filled array of *count pool copies
** (an empty text leaves a null entry); the count is the int32 the count
** slot points at. No count slot pointer: empty outputs. With flag, *flag is
** 1 when the list was given empty. 0, or QOV_S_NOMEM with empty outputs.
*/
QovStatus TwvGetListNames(QOVPool* pool, const QovpStmtNode* node, int32_t countSlot, int32_t textSlot,
                          char*** names, int32_t* count, int32_t* flag);
/* The same for a number list: *values holds the truncated doubles as int32. */
QovStatus TwvGetListIntVals(QOVPool* pool, const QovpStmtNode* node, int32_t countSlot, int32_t valueSlot,
                            int32_t** values, int32_t* count, int32_t* flag);
/*
** An array of count pointers into one zero-filled block of count x width
** bytes (both from the procedure pool), entry i holding the i-th name of
** the name list in slot; null when an allocation fails.
*/
char** TwvGetListOfNames(RGRDStr* state, const QovpStmtNode* node, int32_t width, int32_t count, int32_t slot);
/* Free the block of names and the array from TwvGetListOfNames. */
void TwvReleaseListOfNames(RGRDStr* state, char** names);

/* Give the cube name its ".rskcdesc" form and keep the short name in the cube header. */
void VerifyCubeName(RGRDStr* state);
/*
** Copy the grid file path (len bytes) into dest of cap bytes: 1 after note
** 41 when it does not fit, 1 after note 733 when it ends in "/", else 0
** with the file-name part made safe.
*/
int32_t TwvSetGridFilePath(const char* text, int32_t len, char* dest, int32_t cap);
/* True when the list holds only a CUBEINFO statement with the procedure statement, or a manifest. */
bool taskIsForOnly_CubeInfo_Or_Manifest(const RGRDStr* state);
