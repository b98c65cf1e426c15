/*
** Query-session options: the option tags written before every query batch
** (statistics level, percentile definition, instrument variables,
** statistics selection, cache switches, hierarchy), the portfolio-column
** request (tag -19), the results kept as a cube (tag -33), the user-statistics counts and names the statistics
** selection needs, and the guarded percentage. Called by the query loop,
** the statistics and preliminary queries and the interactive handlers.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/front/twvuserfiles.h"
#include "client/cube/twvcube.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/twvtables.h"
#include "twvquery.h"

namespace {

/* The user statistics of the loader, distortion measures first; false when none may be counted. */
struct UserStats {
    DistortionMeasure* distortions = nullptr;
    UserStatistic*     statistics = nullptr;
};

bool userStats(RGRDStr* state, UserStats* out) {
    const TwvStmtItem* sel = TwvGetParsedOutputUserStats(state->stmtItemsHead);
    if (sel != nullptr && sel->keepDrop.keep.count < 0) return false;
    if (twvenv::distortionMeasures(state, &out->distortions) != 0) out->distortions = nullptr;
    if (twvenv::userStatisticList(state, &out->statistics) != 0) out->statistics = nullptr;
    return true;
}

int32_t countUserStats(RGRDStr* state, bool activeOnly) {
    UserStats u;
    if (!userStats(state, &u)) return 0;
    int32_t n = 0;
    for (const DistortionMeasure* d = u.distortions; d != nullptr; d = d->next) n += !activeOnly || d->active != 0;
    for (const UserStatistic* s = u.statistics; s != nullptr; s = s->next) n += !activeOnly || s->active != 0;
    return n;
}

/* An array of the entries' names (labels: their texts), or null. */
const char** userStatTexts(RGRDStr* state, bool labels) {
    const int32_t n = TwvGetNumUserStats(state);
    UserStats u;
    if (n <= 0 || !userStats(state, &u)) return nullptr;
    auto** out = twvPoolArray<const char*>(state, n);
    if (out == nullptr) return nullptr;
    int32_t i = 0;
    for (const DistortionMeasure* d = u.distortions; d != nullptr && i < n; d = d->next)
        out[i++] = labels ? d->text : d->name;
    for (const UserStatistic* s = u.statistics; s != nullptr && i < n; s = s->next) out[i++] = labels ? s->text : s->name;
    return out;
}

/*
** A cache switch against the run flag that mirrors it: when they differ,
** the flag follows the switch and the grid is told with tag.
*/
void cacheSwitch(RGRDStr* state, const TwvChannelWriter& w, int32_t value, uint32_t flag, int32_t tag) {
    uint32_t& flags = state->options.runFlags;
    const int32_t mirror = (flags & flag) != 0 ? 1 : 0;
    if (value == mirror) return;
    if (value != 0) {
        flags |= flag;
    } else {
        flags &= ~flag;
    }
    w.i32(tag);
    w.i32(value);
}

}  // namespace

int32_t TwvQuerySendOptions(RGRDStr* state) {
    TwvQuerySession& q = state->querySession;
    const TwvChannelWriter w{state->gridChannel};
    if (q.nrfim > 0) {
        w.i32(-12);
        w.i32(q.nrfim);
    }
    if (q.alpha == q.alpha) {
        w.i32(-5);
        w.f64(q.alpha);
    }
    if (q.pctldef != 0) {
        w.i32(-4);
        w.i32(q.pctldef);
    }
    if ((state->options.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0) {
        const TwvQryInstVars* iv = q.instVars;
        const int32_t n = iv != nullptr ? iv->activeCount : 0;
        w.i32(-15);
        w.i32(n);
        if (n > 0) w.bytes(iv->active, 4 * int64_t{n});
    }
    if (twvTableOpen(state, TWV_OUT_PORTCOLINFO)) {
        w.i32(-17);
        TwvSendColInfoListToGrid(state);
    }
    w.i32(-6);
    w.i32(q.evtStats);
    w.i32(q.evtCutoff);
    w.i32(-7);
    w.i32(q.preValsMode != 0 ? 1 : 0);
    /* the selection goes out whole or the run ends: a batch without it would be read out of step */
    const int32_t total = TWV_BUILTIN_STATS + TwvGetNumUserStats(state);
    const int32_t available = TWV_BUILTIN_STATS + TwvGetNumUserStatsActive(state);
    const uint8_t* map = TwvInitSelectedStatsMap(state, total, available);
    if (map == nullptr) twvQueryNoMemory(state);
    const int32_t t = TwvGetNumTotalStats(q.statsMap);
    w.i32(-32);
    w.i32(t);
    w.bytes(map, t);
    w.i32(TwvGetNumSelectedStats(q.statsMap));
    cacheSwitch(state, w, q.mktCache, OSTREL_RUN_STATE_CACHE, -23);
    cacheSwitch(state, w, q.posCache, OSTREL_RUN_POSITION_CACHE, -3);
    if (q.quadsRequested != 0) w.i32(-38);
    w.i32(-37);
    w.i32(q.dvarRequested != 0 ? 1 : 0);
    return TwvSendHierarchyOption(state) != QOV_OK ? 1 : 0;
}

/*
** The query step's results kept as the results cube of the CUBE statement:
** tag -33, the opening sync point, the grid path and the result-set name,
** the closing sync point; then, with the results cube's descriptor the
** open one, the nodes' file names and the finished descriptor. The run's
** own descriptor, its machines and its record are put back whatever
** happened; a failure then leaves the procedure with 1012.
*/
int32_t TwvQuerySendPersistRequest(RGRDStr* state) {
    RgrdResultsCube& rc = state->resultsCube;
    TwvGridClient& g = state->gridClient;
    const RgrdCubeDescStore own = state->cubeDescStore;
    TwvCubeMachine* const machines = g.cubeMachines;
    const int32_t machineCount = g.cubeMachineCount, stored = g.items.machinesStored;
    const TwvChannelWriter w{state->gridChannel};
    /* a refused request leaves no descriptor: the new one is given up before the procedure ends */
    auto giveUp = [&] {
        TwvReleaseResultsCube(state);
        HandleXexit(state, TWV_RC_IO, 0);
    };
    w.i32(-33);
    if (TwvPersistResultsSyncPoint(state, 3091, 3092, nullptr) != 0) giveUp();
    const auto pathLength = static_cast<int32_t>(strnlen(rc.gridFilePath, sizeof rc.gridFilePath - 1));
    w.i32(pathLength);
    w.bytes(rc.gridFilePath, pathLength);
    const char* name = rc.resultSet != nullptr ? rc.resultSet->name : "";
    const auto nameLength = static_cast<int32_t>(strnlen(name, sizeof rc.resultSet->name));
    w.i32(nameLength);
    w.bytes(name, nameLength);
    if (TwvPersistResultsSyncPoint(state, 928, 929, nullptr) != 0) giveUp();
    state->cubeDescStore = rc.descStore;
    const bool done = TwvReceiveFileNames(state) == 0 && TwvFinalizeResultsCube(state) == 0;
    if (done) {
        rc.complete = 1;
    } else if (state->cubeDescStore.store != nullptr && state->cubeDescStore.store != own.store) {
        TwvCloseCubeDesc(state, TWV_CUBEDESC_DISCARD, 0);
    }
    rc.descStore.store = nullptr;
    state->cubeDescStore = own;
    g.cubeMachines = machines;
    g.cubeMachineCount = machineCount;
    g.items.machinesStored = stored;
    if (!done) HandleXexit(state, TWV_RC_IO, 0);
    return 0;
}

int32_t TwvQuerySendPortCols(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    const TwvPortColumnSet* c = state->querySession.portColumns;
    if (c == nullptr && state->gridClient.positions.pos.count + state->gridClient.positions.quad.count > 0) {
        /* without a column set of its own the run's global position columns go, every one selected */
        TwvInitGlbCols(state);
        const TwvGlobalColumns& g = state->gridClient.columns.global;
        w.i32(-19);
        w.i32(g.count);
        if (g.count > 0) {
            w.bytes(g.listIndex[0], 4 * int64_t{g.count});
            w.bytes(g.listIndex[1], 4 * int64_t{g.count});
        }
        w.i32(0);
        return 0;
    }
    const int32_t n = c != nullptr ? c->count : 0;
    w.i32(-19);
    w.i32(n);
    if (n > 0) {
        w.bytes(c->firstIndex, 4 * int64_t{n});
        w.bytes(c->secondIndex, 4 * int64_t{n});
    }
    const int32_t s = c != nullptr ? c->selectedCount : 0;
    w.i32(s);
    if (s > 0) w.bytes(c->selected, 4 * int64_t{s});
    return 0;
}

uint8_t* TwvInitSelectedStatsMap(RGRDStr* state, int32_t total, int32_t available) {
    TwvStatsMap*& m = state->querySession.statsMap;
    const int32_t bytes = total > 0 ? total : 0;
    if (m == nullptr) {
        m = twvPoolArray<TwvStatsMap>(state, 1);
        if (m == nullptr) return nullptr;
    } else if (m->map != nullptr && m->capacity < bytes) {
        twvPoolFree(state, m->map);
        *m = TwvStatsMap{};
    }
    if (m->map == nullptr) {
        m->map = twvPoolArray<uint8_t>(state, bytes);
        if (m->map == nullptr) return nullptr;
        m->capacity = bytes;
    }
    std::memset(m->map, 0, static_cast<size_t>(m->capacity));
    std::memset(m->map, 1, static_cast<size_t>(bytes));
    m->total = total;
    m->selected = available;
    return m->map;
}

int32_t TwvGetNumTotalStats(const TwvStatsMap* map) { return map != nullptr ? map->total : TWV_BUILTIN_STATS; }

int32_t TwvGetNumSelectedStats(const TwvStatsMap* map) { return map != nullptr ? map->selected : TWV_BUILTIN_STATS; }

int32_t TwvGetNumUserStats(RGRDStr* state) { return countUserStats(state, false); }

int32_t TwvGetNumUserStatsActive(RGRDStr* state) { return countUserStats(state, true); }

const char** TwvGetUserStatNames(RGRDStr* state) { return userStatTexts(state, false); }

const char** TwvGetUserStatLabels(RGRDStr* state) { return userStatTexts(state, true); }

void TwvReleaseUserStatNames(RGRDStr* state, const char** names) { twvPoolFree(state, names); }

void TwvReleaseUserStatLabels(RGRDStr* state, const char** labels) { twvPoolFree(state, labels); }

double percent(double a, double b) {
    const double missing = twvQueryMissing();
    if (a != a || b != b) return missing;
    const double ma = std::fabs(a), mb = std::fabs(b);
    if (mb < 1.491668147e-154 || ma > 1.3407807929943e+154) return missing;
    if (mb < 1 && ma > mb * 1.3407807929942597e+152) return missing;
    return 100 * a / mb;
}
