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
/* The label message number (group 975) of an output variable by its type code: 3, 5, 6, 7 give 1001 to 1004; others 0. */
int32_t TwvGetLabelNo(uint32_t type);
