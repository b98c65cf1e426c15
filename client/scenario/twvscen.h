/*
** What the procedure front end calls of the scenario subsystem: the release
** labels (versionlabels.h), scenario cash flows, scenario-by-simulation data and the
** scenario-analysis tables. Until that subsystem is built, twvscenleast.cpp
** holds their least forms.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/scenario/versionlabels.h"

/* Free the scenario cash-flow state and its scenario-by-horizon lookup. */
void TwvDestroyScenCf(RGRDStr* state);
/* Set up scenario-by-simulation data; a positive result is a failure. */
int32_t TwvScenCombSimDataSetup(RGRDStr* state);
/* Declare the columns of a scenario-analysis or portfolio-perturbation table; non-zero on failure. */
int32_t TwvSetupScenAnalXV(RGRDStr* state, QovpTableRef* table, int32_t flag);
/* Read the load options of a SCENARIOANALYSISDATA statement. */
void HandleLoadDataParms(RGRDStr* state, QovpStmtNode* node);
