/*
** A recording grid run driver for the client procedure's tests: it keeps
** the options block and a few members of the state record of every call,
** and answers from a fixture (run complete, the grid's maximum run time and
** start time). Linked into the tests' build of the procedure in place of
** the run driver.
*/
#include <cstring>

#include "client/grid/twvgrid.h"
#include "client/front/twvrecords.h"
#include "client/front/twvstmtrec.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "qov/extension.h"
#include "recordgrid.h"

namespace {

// The one record that the run and close paths fill and that recgrid_record hands out. It outlives
// a step, so counts and list entries from an earlier call stay until they are overwritten or
// recgrid_fixture clears the record.
RecordedGrid gRecord{};
// The three answers stay in force for each later runGrid call until recgrid_fixture sets new ones.
int32_t gComplete = 0;
int32_t gMaxRunTime = 0;
int64_t gStartMs = 0;

/* n bytes of a name into a 33-byte slot. */
void name33(char* out, const char* name) {
    // Clearing all 33 bytes first supplies the terminator, since strncpy adds none to a name of 32
    // or more characters: a 40-character name is kept as its first 32. A null name leaves an empty
    // string.
    std::memset(out, 0, 33);
    if (name != nullptr) std::strncpy(out, name, 32);
}

/* What OUTPUT, HORIZON, COMPVARS and UIEXTLINK left in the state. */
void keepStatements(RGRDStr* state, RecordedGrid& r) {
    r.kernelCode = state->querySession.density.word12;
    r.userStatsKeep = 0;
    // The walk does not stop at a match, so with several such items the last one in the list sets
    // the count.
    for (const TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == TWV_ITEM_USERSTATS) r.userStatsKeep = i->keepDrop.keep.count;
    const RgrdSimStatOptions& t = state->simStatOptions;
    r.transposeOn = t.transposeRequested;
    r.transposeHorizonCount = t.transposeHorizonCount;
    // The count above is kept in full while the array holds eight: a count of 10 is recorded as 10
    // with the first eight numbers. Entries past the count are not cleared.
    for (int32_t i = 0; i < t.transposeHorizonCount && i < 8 && t.transposeHorizons != nullptr; ++i)
        r.transposeHorizons[i] = t.transposeHorizons[i];
    // All four slots are written each time, so names left by a longer earlier list are emptied.
    for (int32_t i = 0; i < 4; ++i) name33(r.transposeVars[i], i < t.transposeVarCount ? t.transposeVarNames[i] : nullptr);
    const RgrdOutputOptions& o = state->outputOptions;
    r.resultSetCount = o.resultSetHorizonCount;
    for (int32_t i = 0; i < o.resultSetHorizonCount && i < 8; ++i) r.resultSet[i] = o.resultSetHorizons[i];
    const TwvCompvarsSelection* c = state->queryLoop != nullptr ? state->queryLoop->computed.compvars : nullptr;
    r.compvarsKeep = c != nullptr ? c->first.count : 0;
    for (int32_t i = 0; i < 4; ++i)
        name33(r.compvarsNames[i], c != nullptr && i < c->first.count ? c->first.names[i] : nullptr);
    r.linkCount = 0;
    // The continue below still runs the loop's increment, so linkCount ends as the full list
    // length: six links give 6, with the details of the first four.
    for (const TwvLink* l = state->runOptions.links; l != nullptr; l = l->next, ++r.linkCount) {
        if (r.linkCount >= 4) continue;
        name33(r.linkNames[r.linkCount], l->name);
        std::memset(r.linkUrls[r.linkCount], 0, 65);
        std::strncpy(r.linkUrls[r.linkCount], l->url, 64);
        r.linkParams[r.linkCount] = l->paramCount;
    }
}

}  // namespace

void recgridKeep(RGRDStr* state) {
    RecordedGrid& r = gRecord;
    std::memcpy(&r.options, &state->options, sizeof r.options);
    r.taskKind = state->taskKind;
    r.nodesRequested = state->nodesRequested;
    r.nodesInUse = state->nodesInUse;
    std::memcpy(r.traceWindow, state->runOptions.traceWindow, sizeof r.traceWindow);
    r.traceLevel = state->runInfo.traceLevel;
    r.runGroupCount = state->runGroupCount;
    r.workerCount = state->gridSetup.workerCount;
    // Counted from zero on each call, because the record persists between calls.
    r.pendingQueries = 0;
    for (auto* p = static_cast<TwvPendingStmt*>(state->queryStmtsHead); p != nullptr; p = p->next) ++r.pendingQueries;
    r.traceOn = state->runOptions.trace.on;
    r.forcedCodePath = state->forcedCodePath;
    r.startWorker = state->startWorker;
    r.endWorker = state->endWorker;
    // Three bytes with no terminator; compare them by length, not as a C string.
    std::memcpy(r.currency, state->currency, sizeof r.currency);
    r.workerMemLimit = state->runOptions.workerMemLimit;
    // Stops the build when the state's item changes size, which the copy below would otherwise cut
    // short or overrun.
    static_assert(sizeof r.analysisItem == sizeof state->analysisItem);
    std::memcpy(r.analysisItem, &state->analysisItem, sizeof r.analysisItem);
    r.returnCode = state->returnCode;
    const RgrdHorizons& h = state->queryResults.horizons;
    r.horizonCount = h.count;
    // Needs both arrays, as each pass reads a value and its label. A label is copied as 11 bytes,
    // with no terminator added.
    for (int32_t i = 0; h.values != nullptr && h.labels != nullptr && i < h.count && i < 8; ++i) {
        r.horizons[i] = h.values[i];
        std::memcpy(r.horizonLabels[i], h.labels[i], 11);
    }
    if (h.baseDateText != nullptr) std::memcpy(r.baseDateText, h.baseDateText, sizeof r.baseDateText);
    r.cubeKind = state->cubeKind;
    r.priceBy = state->priceSetup.priceBy;
    r.hdfsCube = state->hdfsCube;
    r.hdfsCubeCopies = state->hdfsCubeCopies;
    r.statesTable = state->marketData.statesTable != nullptr ? 1 : 0;
    r.maxRfimVars = state->priceSetup.maxRfimVars;
    r.partitionMode = state->priceSetup.hdfsPartitions;
    r.replications = state->runInfo.numReplications;
    r.stateVarCount = state->gridClient.market.numMarketVars;
    keepStatements(state, r);
    const TwvOutVarSet& ov = state->outVars;
    r.outVarCount = ov.outVarCount;
    r.trailingCount = ov.trailingCount;
    for (int32_t i = 0; ov.outVarStrings != nullptr && i < ov.outVarCount && i < 16; ++i) {
        // Names come with a length, so the copy goes by it, capped at 32; the cleared 33rd byte
        // ends the string.
        const int32_t n = ov.outVarLengths[i] > 32 ? 32 : ov.outVarLengths[i];
        std::memset(r.outVarNames[i], 0, sizeof r.outVarNames[i]);
        std::memcpy(r.outVarNames[i], ov.outVarStrings[i], static_cast<size_t>(n));
        r.outVarTypes[i] = ov.outVarTypes[i];
        std::memset(r.cumulTargets[i], 0, sizeof r.cumulTargets[i]);
        if (ov.outVarCumul[i] != nullptr) std::memcpy(r.cumulTargets[i], ov.outVarCumul[i]->target, 32);
    }
    const RgrdClassVars& cv = state->classVars;
    // Without the array the count is recorded as 0, which also keeps the loop below from reading
    // through a null pointer.
    r.crossCount = cv.crossVars != nullptr ? cv.crossCount : 0;
    for (int32_t i = 0; i < r.crossCount && i < 8; ++i) {
        const TwvCrossClassVar& v = *cv.crossVars[i];
        std::memset(r.crossNames[i], 0, sizeof r.crossNames[i]);
        std::memcpy(r.crossNames[i], v.name, static_cast<size_t>(v.nameLength > 32 ? 32 : v.nameLength));
        r.crossKinds[i] = v.kind;
        r.crossLengths[i] = v.length;
    }
    r.selectedCount = cv.selectedCount;
}

// Counts the call before anything else, which turns a later recgridKeepAtClose into a no-op. The
// state is recorded before the fixture's times are written into it, and the fixture's completion
// value is returned as the run's result.
int32_t runGrid(RGRDStr* state) {
    ++gRecord.calls;
    recgridKeep(state);
    state->runInfo.maxRunTime = gMaxRunTime;
    state->runInfo.gridStartTime = gStartMs;
    return gComplete;
}

// Covers steps that reach the close without a grid run. After any runGrid call since the last
// fixture it returns at once, so the record taken at the run is not replaced by the state at
// close.
void recgridKeepAtClose(RGRDStr* state) {
    if (gRecord.calls != 0) return;
    ++gRecord.closes;
    recgridKeep(state);
}

// Call it before each run to be examined: a call count left from an earlier run would suppress the
// record at close.
extern "C" QOV_EXPORT void recgrid_fixture(int32_t complete, int32_t maxRunTime, int64_t startMs) {
    gComplete = complete;
    gMaxRunTime = maxRunTime;
    gStartMs = startMs;
    gRecord = RecordedGrid{};
}

// Points at the live record, not a copy, so later runs and fixture resets show through a pointer
// already held.
extern "C" QOV_EXPORT const RecordedGrid* recgrid_record(void) { return &gRecord; }
