/*
** The Captain's merge of query results: the packed key values of a
** sub-portfolio, by which sub-portfolios are matched and hashed between
** nodes, the result sizing helpers and the header block in its block form.
** The merge and the result sending call it.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct CCVarLevels;
struct ThreadQuerySamples;

/*
** K: the bytes of the packed key of a row with these level numbers (one
** per class variable; -2 leaves the variable out): 8 per numeric variable,
** a text's length rounded up to 8. 0 when no class variable takes part.
*/
int64_t qovcapKeyLength(const CCVarLevels* s, const int32_t* levels);
/*
** The packed key values of a row into out (K bytes, zero-filled by the
** caller): per variable not left out its value, or the missing value or
** blanks for a level without one.
*/
void GetKeyValues(const CCVarLevels* s, const int32_t* levels, uint8_t* out);
/*
** The same from a query's class-index array (-2 left out, -1 grouping, else
** a fixed level) and the levels of the grouping variables only, in order.
*/
void GetKeyValuesCompacted(const CCVarLevels* s, const int32_t* classIndex, const int32_t* grouping, uint8_t* out);

/* Sub-portfolios in a value count: values / V (V = output variables x horizons); *perSubport gets V. */
int32_t QueryNumSubports(int32_t values, int32_t outVars, int32_t horizons, int32_t* perSubport);
/*
** Mark-to-market-only values of a result: 0 unless the kind is 0, 1 or 3
** and M > 0 (0 for kind 3 with flag); a x H x M for a > 0, else
** (b / outVars) x M for b > 0, else H x M.
*/
int64_t GetNumMtmOnlyVals(int32_t kind, int32_t M, int32_t H, int32_t outVars, int32_t a, int32_t b, int32_t flag);
/*
** The header block, block form, to dest (tag 0): int32 K; int32 1; the N
** rows (N x rowSize bytes); int32 -1; N x CV level numbers; when K > 0 the
** packed keys of the N / V sub-portfolios from their first rows. K comes
** from the first row's levels, 0 when no class variable takes part
** (participating 0) or noKeys. Zero-length messages are not sent.
** 0x803FC002 before anything is sent when the key buffer cannot be had;
** else the first failing send's status. A caller that must know before
** an exchange that the block can be sent passes its own zero-filled key
** buffer of HeaderKeyBytes bytes (kept; null: one is taken from pool).
*/
QovStatus SendHeaders(const CCVarLevels* s, QOVPool* pool, int32_t participating, int32_t dest, int32_t N, int32_t V,
                      const void* rows, int64_t rowSize, const int32_t* levels, int32_t CV, int32_t noKeys,
                      uint8_t* keyBuffer = nullptr);
/* Bytes of the key message of a block-form header block (0 when no key message is sent). */
int64_t HeaderKeyBytes(const CCVarLevels* s, int32_t participating, int32_t N, int32_t V, const int32_t* levels, int32_t noKeys);

/*
** A thread's sample rows for count sub-portfolios (at least 1) from pool:
** the pointer array and, for a row length above 0, one block of rows.
** 0x803FC002.
*/
QovStatus AllocSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t count);
/*
** A received sample row added into the row of a sub-portfolio that existed
** already: the states (the first baseOffset values) with keep-missing off
** (a missing received value makes the sum missing), the base-case tail of
** tail values from there with keep-missing on.
*/
void AddSampleRow(double* row, const double* received, int64_t baseOffset, int64_t tail);
