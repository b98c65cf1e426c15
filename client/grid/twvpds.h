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

/* A reader on the library reference (8 characters), or null. */
RskPdsHandle* twvpdsIni(const char* libref);
/* Free the reader (null accepted). */
void twvpdsFini(void* reader);
/* Build both layouts: 0; 1 without instrument types or when a source's types cannot be read; 2 without memory. */
int32_t twvpdsSetupPdv(RGRDStr* state);
/* Reset both rows to their initial images. */
void twvpdsInitPosBuffers(RGRDStr* state);
/* Send every position (ordinary pass, then quadratic pass): 0; 1; 18; or a failing open's status. */
int32_t twvpdsSendPositions(RGRDStr* state);
/* 1 when name is a cross-class variable, else 0. */
int32_t twvIsClassVar(RGRDStr* state, const char* name, int32_t nameLength);
