/*
** What the session can do, as the GUI asks it with CAPABILITIES (one set
** of flags for the whole session) and CAPABILITIES3_8 (the session's flags
** and six flags per cube: the members of a comparison join in join order,
** else the cube itself).
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/front/twvstats.h"
#include "client/grid/twvgridstate.h"
#include "qov/sup.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kDeltaNormal = 10; /* the delta-normal state-generation method */
constexpr int32_t kComparisonJoin = 2;
constexpr int32_t kStoreByPortfolio = 2;

/* The statistics a distribution view needs: their catalogue numbers and names. */
constexpr int32_t kDistStats[] = {6, 9, 8, 7, 14, 15};
constexpr const char* kDistNames[] = {"MIN", "MAX", "MEDIAN", "MEAN", "Q1", "Q3"};

/* What every flag reads, gathered once per request. */
struct Session {
    const TwvRunItems* items;
    bool stress, query, comparison;
    int32_t replications; /* S */
    int32_t horizons;     /* H */
    bool holdsPositions, instVars, loadValues, noMarketStates;
    bool allDeltaNormal, anyDeltaNormal;
};

bool bit(uint32_t word, uint32_t mask) { return (word & mask) != 0; }

Session gather(RGRDStr* state) {
    const TwvRunItems& items = state->gridClient.items;
    const OSTREL_OPTIONS& o = state->options;
    Session s{};
    s.items = &items;
    s.stress = state->taskKind == TWV_TASK_STRESS;
    s.query = state->taskKind == TWV_TASK_QUERY;
    s.comparison = bit(o.runFlags, OSTREL_RUN_SUBCUBES) && items.joinKind == kComparisonJoin;
    s.replications = items.cube.replications;
    s.horizons = state->queryResults.horizons.count;
    s.holdsPositions = bit(o.runFlags, OSTREL_RUN_DISTRIBUTE_POS);
    s.instVars = bit(o.runFlags, OSTREL_RUN_QRY_INSTVARS);
    s.loadValues = bit(o.modeFlags, OSTREL_MODE_LOAD_VALUES);
    s.noMarketStates = bit(o.modeFlags, OSTREL_MODE_NO_MKTSTATES);
    /* over the cubes whose files the session loads; without their records the cube stands for them */
    const int32_t count = state->gridClient.subCubeCount;
    const int32_t loaded = items.subCubes != nullptr && count > 0 ? count : 1;
    s.allDeltaNormal = true;
    for (int32_t i = 0; i < loaded; ++i) {
        const TwvCubeRecord& c = items.subCubes != nullptr ? items.subCubes[i] : items.cube;
        const bool dn = c.stateMethod == kDeltaNormal;
        s.allDeltaNormal = s.allDeltaNormal && dn;
        s.anyDeltaNormal = s.anyDeltaNormal || dn;
    }
    return s;
}

/* The base-cell flag of member k (-1: the session's own options). */
bool baseCellFlag(RGRDStr* state, const Session& s, int32_t k) {
    const TwvRunItems& it = *s.items;
    if (k >= 0 && it.parentBaseCell != nullptr && it.parentBaseCellStat != nullptr)
        return it.parentBaseCell[k] != 0 && it.parentBaseCellStat[k] != -1;
    return state->options.baseCell != 0 && state->options.baseCellStat != -1;
}

/* The six flags of one cube: c its record, k its member index (-1 for the cube itself). */
void cubeFlags(RGRDStr* state, const Session& s, const TwvCubeRecord& c, int32_t k, int32_t flags[6]) {
    const int32_t reps = c.replications, h = s.horizons;
    const bool dn = c.stateMethod == kDeltaNormal;
    const TwvRunItems& it = *s.items;
    const bool noStates = k >= 0 && it.parentNoMktStates != nullptr ? it.parentNoMktStates[k] != 0 : s.noMarketStates;
    flags[0] = !s.stress && ((reps >= 10 && h != 0) || dn);
    flags[1] = !s.stress && it.priceBy != kStoreByPortfolio && reps >= 25 && !dn && !s.loadValues && !s.noMarketStates;
    flags[2] = s.stress ? dn || (state->options.baseCell == 0 && !s.comparison) : dn;
    flags[3] = !s.stress && reps >= 10 && h != 0 && !dn;
    /* the members' own state-table switch is not kept apart: the session's stands for each */
    flags[4] = !s.stress && h != 0 && !dn && state->options.userStates == 0 && !noStates;
    flags[5] = baseCellFlag(state, s, k);
}

/* The first fields of both answers: ack, the GUI's int32 (not used), the server's API version, now. */
int32_t head(QovitcpSocket* sock) {
    int32_t unused = 0;
    if (twvGuiAck(sock) != 0 || twvGuiGetI32(sock, &unused) != 0 || twvGuiPutI32(sock, TWV_GUI_SERVER_API) != 0 ||
        twvGuiPutF64(sock, wzdttme()) != 0)
        return TWV_GUI_SOCKET_FAILED;
    return 0;
}

int32_t putFlags(QovitcpSocket* sock, const int32_t* flags, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (twvGuiPutI32(sock, flags[i]) != 0) return TWV_GUI_SOCKET_FAILED;
    return 0;
}

/* The risk-factor history tables are not kept by this server: no history is offered. */
int32_t riskFactorHistory(RGRDStr*) { return 0; }

}  // namespace

int32_t isDistributionAllowed(RGRDStr* state) {
    const TwvStatSelection* sel = state->statSelection;
    if (sel == nullptr || (sel->keep.count == 0 && sel->drop.count == 0)) {
        if (state->taskKind != TWV_TASK_QUERY) return 0;
        int32_t all = 0, none = 0, noStates = 0;
        TwvEvaluateAnalysisTypes(state, &all, &none, &noStates);
        for (int32_t stat : kDistStats)
            if (TwvIsValidStatByAnalysis(stat, all, none, noStates) == 0) return 0;
        return 1;
    }
    if (state->taskKind == TWV_TASK_STRESS) return 0;
    if (sel->keep.count != 0) {
        for (const char* name : kDistNames)
            if (TwvFindStatistic(sel->keep.head, name) == nullptr) return 0;
        return 1;
    }
    for (const char* name : kDistNames)
        if (TwvFindStatistic(sel->drop.head, name) != nullptr) return 0;
    return 1;
}

int32_t TwvGuiSendCapabilities(RGRDStr* state, QovitcpSocket* sock) {
    if (head(sock) != 0) return TWV_GUI_SOCKET_FAILED;
    const Session s = gather(state);
    const int32_t reps = s.replications, h = s.horizons;
    const int32_t first[] = {
        s.stress,
        s.query || (s.stress && state->options.userStates == 1),
        !s.comparison && s.holdsPositions,
        s.holdsPositions,
        s.instVars,
        s.query ? (reps >= 10 && h != 0) || s.allDeltaNormal : s.allDeltaNormal,
        isDistributionAllowed(state),
        s.query && reps >= 25 && !s.anyDeltaNormal && !s.loadValues && !s.noMarketStates,
        s.stress,
    };
    if (putFlags(sock, first, 9) != 0) return TWV_GUI_SOCKET_FAILED;
    GuiConnection* g = twvGui(state);
    if (g == nullptr || g->apiVersion < 200) return 0;
    const TwvRunItems& it = *s.items;
    bool sixth = false;
    if (it.parentBaseCell != nullptr && it.parentBaseCellStat != nullptr)
        for (int32_t k = 0; k < it.parentCount && !sixth; ++k) sixth = baseCellFlag(state, s, k);
    else sixth = baseCellFlag(state, s, -1);
    const int32_t later[] = {
        s.query && reps >= 10 && h != 0 && !s.anyDeltaNormal,
        riskFactorHistory(state),
        sixth,
    };
    return putFlags(sock, later, 3);
}

int32_t TwvGuiSendCapabilitiesPerCube(RGRDStr* state, QovitcpSocket* sock) {
    if (head(sock) != 0) return TWV_GUI_SOCKET_FAILED;
    const Session s = gather(state);
    const TwvRunItems& it = *s.items;
    const bool members = s.comparison && it.parents != nullptr && it.parentCount > 0;
    const int32_t n = members ? it.parentCount : 1;
    const int32_t first[] = {
        s.stress || state->taskKind == TWV_TASK_CUBEINFO,
        s.query || (s.stress && state->options.userStates == 1),
        !s.comparison && (s.holdsPositions || it.priceBy == kStoreByPortfolio),
        s.stress || s.holdsPositions,
        s.instVars,
        isDistributionAllowed(state),
        riskFactorHistory(state),
        n,
    };
    if (putFlags(sock, first, 8) != 0) return TWV_GUI_SOCKET_FAILED;
    for (int32_t k = 0; k < n; ++k) {
        int32_t flags[6];
        cubeFlags(state, s, members ? it.parents[k] : it.cube, members ? k : -1, flags);
        if (putFlags(sock, flags, 6) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}
