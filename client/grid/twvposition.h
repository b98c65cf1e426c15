/*
** Position descriptions and transfer: the position row layout from the
** position table, the descriptions, the type map and the batched row
** stream to the General. Implemented in twvposition.cpp; the send
** sequences call them in the order set-up, descriptions, map, rows.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* The missing value of a position variable (its bit pattern). */
inline constexpr uint64_t TWV_MISSING_BITS = 0xFFFFFE0000000000ull;

/* Build the position variables, the row layout, the buffers and the count; failures end the procedure. */
void setupPositionXV(RGRDStr* state);
/* Release the position table and its column binding (safe when neither is open). */
void TwvClosePositionTable(RGRDStr* state);
/* Build the initial row images of both sets (missing numbers, blank texts); 1016 without memory. */
void TwvSetupPositionInitBuf(RGRDStr* state);
/* Write the description block; keep also writes the records to the cube descriptor. */
void sendPositionDescs(RGRDStr* state, int32_t keep);
/* 0 after the map is written, 1 when the General's status before it is not 8806. */
int32_t sendPositionMap(RGRDStr* state);
/*
** Every position of the table names an instrument type of the environment:
** 0, or 1 after message 990-17 naming the first one that does not (its row,
** InstID and type). Reads the table once, before any row is sent.
*/
int32_t TwvCheckPositionTypes(RGRDStr* state);
/* Stream the rows in batches; 0, 0x803FC009 when the filter or base perturbations fail, or a send's status. */
QovStatus sendPositions(RGRDStr* state);
/* Send one row and its scenario cash flows; 0 or the channel's write status. */
QovStatus sendOnePositionAndScenCf(RGRDStr* state, int32_t quad, int32_t* cashFlows, int32_t rowNumber,
                                   int32_t rowTotal);
/* The index of the cross-class variable name (case-blind; SOURCE and InstSource are one), or -1. */
int32_t TwvFindClassVar(RGRDStr* state, const char* name, int32_t nameLength);
/* The index 0 to 6 of name among the common variables (SOURCE gives 2), or -1. */
int32_t twvGetCommonVarIdx(RGRDStr* state, const char* name, int32_t nameLength);
