/*
** What the procedure front end calls of the query result tables. Until
** that subsystem is built, twvtablesleast.cpp holds its least form.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Prepare transposed statistics: negative on failure (1016), positive for an invalid request (3000). */
int32_t TwvHandleTransposeOptions(RGRDStr* state);
/* Close the open table *table (NOTES off for the close) and clear the handle; nothing when none is open. */
void TwvCloseDSNoNotes(void** table);
