/*
** What the procedure front end calls of the scenario subsystem: the release
** labels (versionlabels.h), scenario cash flows, scenario-by-simulation data and the
** scenario-analysis tables.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/scenario/versionlabels.h"

/* Build the market-variable table of the scenarios; ends the run with 1016 without memory. */
void TwvScenCreateMktVarTable(RGRDStr* state);
/* Free the scenario cash-flow state and its scenario-by-horizon lookup. */
void TwvDestroyScenCf(RGRDStr* state);
struct Scenario;
/*
** Scenario-by-simulation data. Setup checks the list's first scenario
** against the run (its own baseline, at least the run's horizons): 0
** accepted or already checked, 1 refused after a message. Comp makes the
** scenario's state vectors from one replication's market values (one
** double per market-table entry), which become the base values. CombSimData copies
** the horizon date and the moved market variables of state vector h (n + 1
** doubles from its second element) to the send buffer 8 bytes past
** position.
*/
int32_t TwvScenCombSimDataSetup(RGRDStr* state);
void TwvScenCombSimDataComp(RGRDStr* state, const Scenario* scenario, const double* values);
void TwvScenCombSimData(RGRDStr* state, int32_t h, uint8_t* buffer, int64_t position);
/* Declare the columns of a scenario-analysis or portfolio-perturbation table; non-zero on failure. */
int32_t TwvSetupScenAnalXV(RGRDStr* state, QovpTableRef* table, int32_t flag);
/* The same for a table already open, which the binding then owns (it is closed when the binding fails). */
int32_t TwvSetupScenAnalXVOpen(RGRDStr* state, XoTable* t, int32_t flag);
/*
** Bind the SCENARIOANALYSISDATA table of the procedure's RUN group for
** scenarios combined with simulated data (the market set-up of method 9):
** nothing without the statement or its table; else the combination stage becomes 1 and
** its DATA= table is bound as the pending scenario-analysis table. A cube of a
** comparison join clears it (note 2178); a binding that fails ends the run
** with 1012 after note 336.
*/
void SetupScenAnalData(RGRDStr* state);
/* Read the load options of a SCENARIOANALYSISDATA statement. */
void HandleLoadDataParms(RGRDStr* state, QovpStmtNode* node);

/* Compile the base portfolio perturbations: 0 (also without a table), 1 without a set, or the generation's status. */
int32_t TwvCompileBasePortPerts(RGRDStr* state);
/* Run the base portfolio perturbations of kind on the current position row in place; 0. */
int32_t TwvRunBasePortPerts(RGRDStr* state, int32_t kind);
/* End the client's base perturbation set (the end-of-task handler). */
void TwvCleanBasePortPerts(RGRDStr* state);
/* True when the current project has input methods or counterparty-input methods. */
bool TwvProjectHasInputMethods(const RGRDStr* state);
/*
** The base portfolio perturbations on the grid channel: nothing (0) in a
** DISTRIBUTE run unless the project has input methods; otherwise the
** record count and the records. 0, or -98 when a write failed.
*/
int32_t TwvSendBasePortPerts(RGRDStr* state);
/* Whether this run would describe scenario cash-flow objects to the grid (the environment has some and, in STRESS, LOADDATA was given). */
bool TwvScenCfObjectsToSend(const RGRDStr* state);
/* Open and prepare the scenario cash-flow objects of a pricing run. */
void TwvSetupScenCfObjInfo(RGRDStr* state);
/* Describe the scenario cash-flow objects to the grid; 0, or the number of the message of a failure. */
int32_t TwvSendScenCfObjInfo(RGRDStr* state);
/* Send the scenario cash flows ahead of the positions; 0, or the number of the message of a failure. */
int32_t TwvSendScenCfData(RGRDStr* state);
/* Close the tables of the scenario cash-flow readers. */
void TwvCloseScenCfDataSets(RGRDStr* state);
/* Send the scenario cash flows of the position keyed by its identifier; the count sent (0 without objects). */
int32_t TwvSendScenCfDataForOnePos(RGRDStr* state, const char* instId, int32_t instIdLength);
/*
** The state index of a STRESS ordering: the scenario of that name (none:
** index 0) in the named result set (none: the current list; under a
** COMPARISON join the result set of index resultSet), at horizon number h
** (one-based; -1 the states after the scenarios, -2 none given) in mode.
** A search that finds nothing ends the run with 1012 after its notes.
*/
int32_t TwvScenGetHorizIdxByName(RGRDStr* state, const char* scenario, const char* resultSet, int32_t h,
                                 int32_t resultSetIndex, int32_t mode);
