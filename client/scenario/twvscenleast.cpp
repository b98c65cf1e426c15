/*
** Least forms of the scenario services the procedure front end calls,
** until the scenario subsystem replaces them: the label of this build's
** server version, and refusals of scenario data that cannot be read here.
*/
#include "twvscen.h"

#include "client/front/morvane.h"

const char* GetServerVersionName(int32_t version) {
    return version == TWV_SERVER_VERSION ? "Tavrel " TAVREL_RELEASE : "Unknown";
}

void TwvDestroyScenCf(RGRDStr*) {}

int32_t TwvScenCombSimDataSetup(RGRDStr*) {
    twvReportNotBuilt("SCENARIO_SIMULATION_DATA");
    return 1;
}

int32_t TwvSetupScenAnalXV(RGRDStr*, QovpTableRef*, int32_t) {
    twvReportNotBuilt("SCENARIOANALYSISDATA");
    return 1;
}

void HandleLoadDataParms(RGRDStr* state, QovpStmtNode*) {
    twvRefuseNotBuilt(state, "SCENARIOANALYSISDATA");
}
