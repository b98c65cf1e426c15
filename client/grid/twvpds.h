/*
** The position-table reader: positions of portfolios (a portfolio library
** reference, or portfolios named by PORTFOLIO=) read through the host risk
** engine's portfolio reader, laid out as the position row and the
** quadratic row, and streamed to the General in two passes. Implemented in
** twvpds.cpp; the position set-up and sender call it.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "qov/rskpds.h"

/* The common variables, in their order (SOURCE stands for InstSource). */
inline constexpr const char* COMMON_COLS[7] = {"InstType", "InstID",        "InstSource", "Currency",
                                               "Holding",  "ShortPosition", "ALPosition"};

/* A reader on the library reference (8 characters), or null. */
RskPdsHandle* twvpdsIni(const char* libref);
/* Free the reader (null accepted). */
void twvpdsFini(void* reader);
/*
** The reader's calls, each on the library reference given (8 characters).
** Without a reader those with a result give 3 and the others do nothing.
** twvpdsGetInstTypes truncates the host's position and risk-factor counts
** into the int32 outputs on success.
*/
int32_t twvpdsGetInstTypes(RskPdsHandle* reader, const char* libref, const RskPdsRequest* requests,
                           RskPdsRequest** found, int32_t* positions, int32_t* maxRiskFactors, int32_t keepAll);
int32_t twvpdsOpenForRead(RskPdsHandle* reader, const char* libref, const RskPdsRequest* requests,
                          const RskPdsEntry* regular, const RskPdsEntry* quadratic, int32_t flags);
int32_t twvpdsRead(RskPdsHandle* reader, int32_t flags, int32_t first, int32_t pass);
int32_t twvpdsRewind(RskPdsHandle* reader);
void twvpdsClose(RskPdsHandle* reader);
/* Build both layouts: 0; 1 without instrument types or when a source's types cannot be read; 2 without memory. */
int32_t twvpdsSetupPdv(RGRDStr* state);
/* Reset both rows to their initial images. */
void twvpdsInitPosBuffers(RGRDStr* state);
/* Send every position (ordinary pass, then quadratic pass): 0; 1; 18; or a failing open's status. */
int32_t twvpdsSendPositions(RGRDStr* state);
/*
** The next position of the open reader into the rows, one call per
** position (the caller resets the rows and rewinds the reader first): the
** ordinary pass, then the quadratic pass, whose rows get the leading
** variables copied into the position row. 0, or the read code that ended
** the quadratic pass (the reader is closed then).
*/
int32_t twvpdsReadPositionForValDS(RGRDStr* state, int32_t* pass, int32_t* count);
/* 1 when name is a cross-class variable, else 0. */
int32_t twvIsClassVar(RGRDStr* state, const char* name, int32_t nameLength);
