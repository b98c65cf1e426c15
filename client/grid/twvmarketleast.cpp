/*
** Least forms of the market-data routines until their modules are built:
** no market table can be opened, so a run that needs one is refused, and
** the senders refuse (the send sequence then fails the run).
*/
#include "client/grid/twvmarket.h"

#include "client/front/morvane.h"
#include "client/front/twvenv.h"

XoTable* GetMarketDataFID(const void*, int32_t, int32_t* status) {
    if (status != nullptr) *status = 1;
    twvReportNotBuilt("MARKETDATA");
    return nullptr;
}

int32_t GetMarketData(RGRDStr*, XoTable** out, int32_t, int32_t) {
    *out = nullptr;
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

/* Nothing can be opened here: a project whose current data would have to be opened is refused. */
int32_t GetSimulationFIDs(RGRDStr* state) {
    if (state->marketData.marketTable == nullptr && twvenv::marketData(state, 3) == nullptr) return 0;
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

/* The column declarations are read only by the senders, which refuse in this build. */
void SetupStatesDataXV(RGRDStr*) {}

void SetupCurrentAndMarketXV(RGRDStr*) {}

void SetupCurrentAndCovDataXV(RGRDStr*) {}

void CreateHashFromMonteVars(RGRDStr*, const void*) {}

void SetNumSamples(RGRDStr*, int32_t) {}

void UpdateMarketVarsPosNo(RGRDStr*) {}

int32_t sendMarketDataDescs(RGRDStr*) {
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

int32_t sendBaseCase(RGRDStr*) {
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

int32_t getCurrentData(RGRDStr*) {
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

int32_t sendMarketData(RGRDStr*) {
    twvReportNotBuilt("MARKETDATA");
    return 1;
}

int32_t FindDataForNextReplication(RGRDStr*, TwvReplicationCursor*) {
    twvReportNotBuilt("MARKETDATA");
    return -1;
}

int32_t sendCovMatrixData(RGRDStr*) {
    twvReportNotBuilt("COVDATA");
    return 1;
}

int32_t sendCovHistData(RGRDStr*) {
    twvReportNotBuilt("COVDATA");
    return 1;
}

int32_t sendMCSimData(RGRDStr*) {
    twvReportNotBuilt("MCSIMDATA");
    return 1;
}

void TwvCloseMarketTables(RGRDStr*) {}
