/*
** The Monte Carlo store writer (layout in docs/monte-carlo-store.md),
** called by the export procedure's Monte Carlo driver.
*/
#pragma once

#include <cstdint>

#include "qov/risk.h"

extern "C" {

/*
** Write the Monte Carlo store of the project's Monte Carlo analysis at the
** wide path: 0 written (also when there are no models: 976/205, nothing
** written); 1 failed after its messages, leaving no store; 2 without
** memory for the model list; -1 no Monte Carlo analysis (nothing said).
** models holds the MODEL= names each ended by a NUL (modelsLen bytes, 0:
** the project's models).
*/
int32_t expMonteStore(int32_t seeds, RiskSession* s, const char* project, int32_t projectLen, const char* models,
                      int32_t modelsLen, const QOVChar* path, int32_t pathLen);

}  // extern "C"
