/*
** Building a filter record from its name, for writers that assemble a
** filter's text themselves and attach it with rskwhru. Implemented in
** host/riskengine.
*/
#pragma once

#include "qov/risk.h"

extern "C" {

/*
** A filter record named name (its text still empty) into *node, from the
** session's free list of filter records. 0; 1 none could be had (598/2797
** once per session), *node then null.
*/
int32_t rskwhrd(RiskSession* s, const char* name, int32_t nameLen, RiskFilter** node);

}  // extern "C"
