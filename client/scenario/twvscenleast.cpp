/*
** Least forms of the scenario services the procedure front end calls,
** until the scenario subsystem replaces them: refusals of scenario data
** that cannot be read here.
*/
#include "twvscen.h"

#include "client/front/morvane.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"

void TwvDestroyScenCf(RGRDStr*) {}

int32_t TwvScenCombSimDataSetup(RGRDStr*) {
    twvReportNotBuilt("SCENARIO_SIMULATION_DATA");
    return 1;
}

/* Scenario cash-flow objects cannot be loaded in this build: a statement asking for them with LOADDATA is refused. */
void HandleLoadDataParms(RGRDStr* state, QovpStmtNode* node) {
    constexpr int32_t kLoadDataFlag = 62;
    if (twvSlotGiven(node, kLoadDataFlag)) twvRefuseNotBuilt(state, "LOADDATA");
}

/* No leg schedule can be built here; the caller goes on without cash-flow legs. */
int32_t cflegInit(const void*, void**, QOVPool*, const void*, const void*, const OSTREL_OPTIONS*, double,
                  TwvCfSchedule**) {
    return 1;
}

/* No scenario cash-flow objects are loaded in this build: nothing is written. */
int32_t TwvSendScenCfDataForOnePos(RGRDStr*, const char*, int32_t) { return 0; }

/* No scenario cash-flow specification is read in this build: no object to prepare. */
void TwvSetupScenCfObjInfo(RGRDStr*) {}

/* No objects: the object count 0, and no acknowledgement follows it. */
int32_t TwvSendScenCfObjInfo(RGRDStr* state) {
    TwvChannelWriter{state->gridChannel}.i32(0);
    return 0;
}

/* No objects: the count 0 and the batch size of the cash-flow stream. */
int32_t TwvSendScenCfData(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    w.i32(0);
    w.i32(state->runOptions.cfObsInBatch);
    return 0;
}

/* No reader was opened: nothing to close. */
void TwvCloseScenCfDataSets(RGRDStr*) {}
