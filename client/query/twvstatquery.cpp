/*
** The statistics, values and preliminary values queries of a QUERY run:
** the statistics query runs the current chain with its overall record
** first and closes the statistics tables; the values, density and
** importance queries run the chain into SIMVAL, SIMDENS and SIMRFIM and
** close them; a preliminary query runs one
** temporary record for INSTVALS (one overall row set, or a row per
** instrument when the client writes the table) or BASECELL (grouped
** by the position keys). Called by the query run's driver.
*/
#include <strings.h>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqueryloop.h"
#include "client/tables/twvtables.h"

namespace {

/* True when every class variable of rec is outside the query (the overall total). */
bool overall(const RGRDStr* state, const CrossClass* rec) {
    const int32_t n = state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
    for (int32_t k = 0; k < n; ++k)
        if (rec->keyFlags[k] != TWV_SEL_ABSENT) return false;
    return true;
}

/* Send the batch's options; a failure ends the run as a failed query. */
void sendOptions(RGRDStr* state) {
    if (TwvQuerySendOptions(state) == 0) return;
    xpmlog(TWV_MSG_GROUP, 103, nullptr);
    HandleXexit(state, TWV_RC_IO, 0);
}

void closeIfOpen(RGRDStr* state, int32_t slot, int32_t registerIt) {
    const TwvQueryWriters* w = twvQueryWriters(state);
    if (twvTableOpen(state, slot) && w->close != nullptr) w->close(state, slot, registerIt, 1);
}

/*
** DVAR= asks the grid for each row's decomposition over the risk factors
** of the delta-normal cube. Any other cube, or a comparison of cubes,
** has no decomposition: 448 and the table is closed.
*/
void requestDvar(RGRDStr* state) {
    state->querySession.dvarRequested = 0;
    if (!twvTableOpen(state, TWV_OUT_DVAR)) return;
    constexpr int32_t kDeltaNormal = 10;
    if (state->cubeHeader.stateGenMethod != kDeltaNormal || twvComparisonJoin(state)) {
        xpmlog(TWV_MSG_GROUP, 448, "%s", "DVAR");
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_DVAR));
        return;
    }
    const QovStatus st = TwvSetupDvarRfList(state);
    if (st == QOV_OK && twvTableWork(state)->dvarCount > 0) {
        state->querySession.dvarRequested = 1;
        return;
    }
    if (st == QOV_OK) xpmlog(TWV_MSG_GROUP, 448, "%s", "DVAR");
    TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_DVAR));
    if (st == QOV_OK) return;
    xpmlog(TWV_MSG_GROUP, 103, nullptr);
    HandleXexit(state, TWV_RC_IO, 0);
}

}  // namespace

int32_t TwvSimStatQuery(RGRDStr* state) {
    auto* head = static_cast<CrossClass*>(state->queryChainHead);
    CrossClass* before = nullptr;
    CrossClass* moved = nullptr;
    for (CrossClass *p = nullptr, *r = head; r != nullptr; p = r, r = r->next) {
        if (!overall(state, r)) continue;
        if (p != nullptr) {
            before = p;
            moved = r;
        }
        break;
    }
    void* const tail = state->queryChainTail;
    if (moved != nullptr) {
        before->next = moved->next;
        moved->next = head;
        state->queryChainHead = moved;
        if (tail == moved) state->queryChainTail = before;
    }
    TwvTableWork& w = *twvTableWork(state);
    w.skipLeadingTotals = w.skipLeadingSummary = 0;
    requestDvar(state);
    sendOptions(state);
    TwvQueryLoop(state, TWV_QK_STATISTICS);
    state->querySession.dvarRequested = 0;
    w.skipLeadingTotals = w.skipLeadingSummary = 0;
    if (moved != nullptr) {
        state->queryChainHead = head;
        moved->next = before->next;
        before->next = moved;
        state->queryChainTail = tail;
    }
    for (const int32_t slot : {TWV_OUT_SIMSTAT, TWV_OUT_EXPMEAS, TWV_OUT_SIMSTATTRANS, TWV_OUT_SUMMARY,
                               TWV_OUT_ALGAPS, TWV_OUT_DVAR})
        closeIfOpen(state, slot, 1);
    return 0;
}

int32_t TwvSimDensQuery(RGRDStr* state) {
    sendOptions(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_DENSITY);
    closeIfOpen(state, TWV_OUT_SIMDENS, 1);
    return rc;
}

int32_t TwvSimRfimQuery(RGRDStr* state) {
    constexpr uint32_t kModeNoImportance = 0x20000u;   /* mode flags: the cube keeps no risk-factor changes */
    constexpr uint32_t kNoMarketStates = 0x800u;
    constexpr int32_t kFewestStates = 25;
    int32_t note = 0;
    if (state->taskKind == TWV_TASK_QUERY && (state->options.modeFlags & kModeNoImportance) != 0) note = 195;
    else if ((state->options.runFlags & kNoMarketStates) != 0) note = 175;
    else if (state->taskKind == TWV_TASK_STRESS) note = 764;
    else if (state->runInfo.numReplications < kFewestStates) note = 477;
    if (note != 0) {
        if (note == 477) xpmlog(TWV_MSG_GROUP, note, "%s %d", "SIMRFIM", kFewestStates);
        else xpmlog(TWV_MSG_GROUP, note, "%s", "SIMRFIM");
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_SIMRFIM));
        return 0;
    }
    sendOptions(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_RFIM);
    closeIfOpen(state, TWV_OUT_SIMRFIM, 1);
    return rc;
}

int32_t TwvColInfoQuery(RGRDStr* state) {
    sendOptions(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_COLINFO);
    closeIfOpen(state, TWV_OUT_PORTCOLINFO, 1);
    return rc;
}

int32_t TwvDetailsQuery(RGRDStr* state) {
    /* the portfolio columns and no hierarchy; QUADS asks for the quadratic positions in the batch options */
    TwvQuerySendPortCols(state);
    const bool quads = twvTableOpen(state, TWV_OUT_QUADS);
    if (quads) {
        state->querySession.quadsRequested = 1;
        sendOptions(state);
        state->querySession.quadsRequested = 0;
    }
    TwvSendNoHierarchyOption(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_DETAILS);
    closeIfOpen(state, TWV_OUT_DETAILS, 1);
    closeIfOpen(state, TWV_OUT_QUADS, 1);
    return rc;
}

int32_t TwvSimValQuery(RGRDStr* state) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const int32_t table = q.valueTable;
    q.valueTable = TWV_VALUES_SIMVAL;
    sendOptions(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_VALUES);
    q.valueTable = table;
    closeIfOpen(state, TWV_OUT_SIMVAL, 1);
    return rc;
}

namespace {

/* The class variable InstID, the key of the positions (its name compared ignoring case and trailing blanks). */
bool instrumentKey(const NameInfo& v) {
    int32_t n = 0;
    while (n < 32 && v.name[n] != '\0') ++n;
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n == 6 && strncasecmp(v.name, "InstID", 6) == 0;
}

}  // namespace

int32_t TwvPreQueryVals(RGRDStr* state) {
    const RgrdClassVars& cv = state->classVars;
    const int32_t n = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    if (n <= 0) return static_cast<int32_t>(TWV_S_NOSTATE);
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const int32_t mode = state->querySession.preValsMode;
    CrossClass* rec = TwvInitCrossClass(state, nullptr, nullptr, static_cast<CrossClass*>(state->queryChainHead));
    if (rec == nullptr) return static_cast<int32_t>(TWV_S_NOSTATE);
    /* the base cells group the cross-class variables; a schema's foreign keys stay out of the query */
    if (mode == 1)
        for (int32_t k = 0; k < n && k < cv.crossCount; ++k) rec->keyFlags[k] = TWV_SEL_GROUPED;
    /* the client's instrument values: one row per instrument, grouped by the instrument key alone */
    if (mode == 2)
        for (int32_t k = 0; k < n; ++k)
            if (instrumentKey(cv.keyNameInfo[k])) rec->keyFlags[k] = TWV_SEL_GROUPED;
    void* const head = state->queryChainHead;
    void* const tail = state->queryChainTail;
    const int32_t table = q.valueTable;
    q.valueTable = mode == 1 ? TWV_VALUES_BASECELL : TWV_VALUES_INSTVALS;
    state->queryChainHead = state->queryChainTail = rec;
    sendOptions(state);
    const int32_t rc = TwvQueryLoop(state, TWV_QK_VALUES);
    TwvFreeCrossClass(state, rec);
    state->queryChainHead = head;
    state->queryChainTail = tail;
    q.valueTable = table;
    if (mode == 1 && twvTableOpen(state, TWV_OUT_BASECELL)) {
        const TwvQueryWriters* w = twvQueryWriters(state);
        if (w->sort != nullptr) w->sort(state, TWV_OUT_BASECELL);
        closeIfOpen(state, TWV_OUT_BASECELL, 1);
    }
    twvPoolFree(state, rec->keyFlags);
    return rc;
}
