/*
** Least forms of the scenario services the procedure front end calls,
** until the scenario subsystem replaces them: refusals of scenario data
** that cannot be read here and the leg schedules' stand-in.
*/
#include "twvscen.h"

#include "client/front/morvane.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"

int32_t TwvScenCombSimDataSetup(RGRDStr*) {
    twvReportNotBuilt("SCENARIO_SIMULATION_DATA");
    return 1;
}

/* No leg schedule can be built here; the caller goes on without cash-flow legs. */
int32_t cflegInit(const void*, void**, QOVPool*, const void*, const void*, const OSTREL_OPTIONS*, double,
                  TwvCfSchedule**) {
    return 1;
}
