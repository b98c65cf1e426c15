/*
** Least forms of the scenario services the procedure front end calls,
** until the scenario subsystem replaces them: refusals of scenario data
** that cannot be read here.
*/
#include "twvscen.h"

#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"

int32_t TwvScenCombSimDataSetup(RGRDStr*) {
    twvReportNotBuilt("SCENARIO_SIMULATION_DATA");
    return 1;
}
