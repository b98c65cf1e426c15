/*
** A recording grid run driver for the client procedure's tests: it keeps
** the options block and a few members of the state record of every call,
** and answers from a fixture (run complete, the grid's maximum run time and
** start time). Linked into the tests' build of the procedure in place of
** the run driver.
*/
#include <cstring>

#include "client/grid/twvgrid.h"
#include "client/query/twvquery.h"
#include "qov/extension.h"
#include "recordgrid.h"

namespace {

RecordedGrid gRecord{};
int32_t gComplete = 0;
int32_t gMaxRunTime = 0;
int64_t gStartMs = 0;

}  // namespace

int32_t runGrid(RGRDStr* state) {
    RecordedGrid& r = gRecord;
    ++r.calls;
    std::memcpy(&r.options, &state->options, sizeof r.options);
    r.taskKind = state->taskKind;
    r.nodesRequested = state->nodesRequested;
    r.nodesInUse = state->nodesInUse;
    std::memcpy(r.traceWindow, state->runOptions.traceWindow, sizeof r.traceWindow);
    r.traceLevel = state->runInfo.traceLevel;
    r.runGroupCount = state->runGroupCount;
    r.workerCount = state->gridSetup.workerCount;
    r.pendingQueries = 0;
    for (auto* p = static_cast<TwvPendingStmt*>(state->queryStmtsHead); p != nullptr; p = p->next) ++r.pendingQueries;
    r.traceOn = state->runOptions.trace.on;
    r.forcedCodePath = state->forcedCodePath;
    r.startWorker = state->startWorker;
    r.endWorker = state->endWorker;
    std::memcpy(r.currency, state->currency, sizeof r.currency);
    r.workerMemLimit = state->runOptions.workerMemLimit;
    state->runInfo.maxRunTime = gMaxRunTime;
    state->runInfo.gridStartTime = gStartMs;
    return gComplete;
}

extern "C" QOV_EXPORT void recgrid_fixture(int32_t complete, int32_t maxRunTime, int64_t startMs) {
    gComplete = complete;
    gMaxRunTime = maxRunTime;
    gStartMs = startMs;
    gRecord = RecordedGrid{};
}

extern "C" QOV_EXPORT const RecordedGrid* recgrid_record(void) { return &gRecord; }
