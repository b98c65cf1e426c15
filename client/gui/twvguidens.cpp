/*
** The GUI's density and profit-and-loss vector queries: DENSITY sends the
** estimated density of one output variable at one horizon of the GUI's
** class-variable selection, PLVECTORS its values by market state, dated
** when the cube keeps the states' dates. The point arrays live with the
** session and only grow.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpostparse.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"
#include "client/tables/twvtables.h"
#include "support/zsort.h"
#include "twvgui.h"
#include "twvguiquery.h"

namespace {

constexpr int32_t kMethodNoStates = 1; /* a cube whose analysis generates no market states */
constexpr uint32_t kJoinedCube = 0x80u;
constexpr int32_t kReplayPoints = 8;
/* a replayed DENSITY's horizon index and output variable */
constexpr int32_t kReplayHorizon = 39;
constexpr int32_t kReplayOutVar = 40;

int32_t runHorizons(const RGRDStr* state) { return state->queryResults.horizons.count; }

/* The output variable at GUI position p, or -1 (a position outside the GUI's order matches no row). */
int32_t outVarAt(const GuiConnection* g, int32_t p) {
    return g->ovOrder != nullptr && p >= 0 && p < g->ovShownCount ? g->ovOrder[p] : -1;
}

/* Room for n points in each of the three arrays: false without memory. */
bool growPoints(RGRDStr* state, GuiConnection* g, int32_t n) {
    if (n <= g->densCapacity) return true;
    QOVPool* p = state->procPool;
    for (double*& a : g->densPoints) {
        if (a != nullptr) p->free(p, a);
        a = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    }
    g->densCapacity = 0;
    for (double* a : g->densPoints)
        if (a == nullptr) return false;
    g->densCapacity = n;
    return true;
}

/* The closing journals of a query that went out: 0, or 1 after 154 (the session ends). */
int32_t closeDensity(RGRDStr* state, int32_t sent) {
    return TwvGuiQueryClose(state, sent) != 0 ? (xpmlog(TWV_MSG_GROUP, 154, nullptr), 1) : 0;
}

/* The record of a density query: the GUI's key values, every set, query kind 2. */
int32_t densityRecord(RGRDStr* state, QovitcpSocket* s, CrossClass* rec) {
    const int32_t rc = readClassStringsFromUI(state, s, rec);
    if (rc != 0) return rc;
    if (rec->keyFlags != nullptr) TwvQueryCheckClassVars(state, rec);
    rec->rec.queryKind = TWV_QK_DENSITY;
    return 0;
}

/* The query to the grid and the opening of its answer; *sent 1 once it went. A stopped grid answers 0 rows. */
int32_t askGrid(RGRDStr* state, CrossClass* rec, OSTREL_DENSINFO* dens, int32_t* rows, int32_t* sent) {
    *rows = 0;
    *sent = 0;
    if (twvGui(state)->gridStopped != 0) return 0;
    if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, rec, dens) != QOV_OK) return TWV_GUI_GRID_FAILED;
    *sent = 1;
    return getRowsFromGrid(state, rows);
}

/*
** One density row and its points: m doubles into each of the first arrays
** (three, or two for the value vector; the kernel density alone sends its
** cumulative array). *points the points that may be used: min(count, m).
*/
int32_t readDensityRow(RGRDStr* state, GuiConnection* g, OSTREL_DENSITYROW* row, int32_t arrays, int32_t* points) {
    QovGridChannel* ch = state->gridChannel;
    *points = 0;
    if (TwvSafeGridRead(ch, row, sizeof *row, OSTREL_DENSITYROW_map) != QOV_OK) return TWV_GUI_GRID_FAILED;
    if (row->pointCount <= 0) return 0;
    int32_t m = 0;
    if (twvGuiGridGetI32(state, &m) != 0 || m < 0) return TWV_GUI_GRID_FAILED;
    const int32_t read = arrays == 3 && state->querySession.densityMode != 0 ? 2 : arrays;
    if (!growPoints(state, g, m)) {
        /* no room for the points: read and dropped, so the next row comes next */
        for (int32_t a = 0; a < read; ++a)
            if (twvGuiGridInto(ch, nullptr, 8 * static_cast<int64_t>(m), dblmap) != 0) return TWV_GUI_GRID_FAILED;
        return TWV_GUI_NO_MEMORY;
    }
    for (int32_t a = 0; a < read; ++a)
        if (m > 0 && TwvSafeGridRead(ch, g->densPoints[a], 8 * static_cast<int64_t>(m), dblmap) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
    for (int32_t j = 0; arrays == 3 && read == 2 && j < m; ++j) g->densPoints[2][j] = twvQueryMissing();
    *points = row->pointCount < m ? row->pointCount : m;
    return 0;
}

/* The first logical cube, from the last, that holds horizon h and has market states; -1 none. */
int32_t cubeOfHorizon(RGRDStr* state, int32_t h, int32_t* first) {
    const int32_t cubes = TwvComparedCubes(state);
    if (cubes <= 1) {
        *first = 0;
        return state->cubeHeader.stateGenMethod != kMethodNoStates && h >= 0 ? 0 : -1;
    }
    const TwvRunItems& it = state->gridClient.items;
    for (int32_t c = cubes - 1; c >= 0; --c) {
        const int32_t f = TwvComparisonFirstHorizon(state, c);
        if (f <= h && it.parents[c].stateMethod != kMethodNoStates) {
            *first = f;
            return c;
        }
    }
    return -1;
}

int32_t statesOfCube(RGRDStr* state, int32_t cube) {
    const TwvRunItems& it = state->gridClient.items;
    if (TwvComparedCubes(state) > 1) return it.parents[cube].replications;
    return it.cube.replications > 0 ? it.cube.replications : it.numStates;
}

/*
** The dates of a row's market states into the third array: 1 when the
** cube keeps dates. A state number outside 1 .. states has no date.
*/
int32_t datePoints(RGRDStr* state, GuiConnection* g, int32_t cube, int32_t first, int32_t h, int32_t n) {
    RgrdCubeHeader& ch = state->cubeHeader;
    const bool own = TwvComparedCubes(state) <= 1 || (state->options.runFlags & kJoinedCube) == 0;
    if (!own || cube < 0 || ch.histDatesTable.ref == nullptr) return 0;
    const int32_t states = statesOfCube(state, cube);
    const int32_t horizons = runHorizons(state) > 0 ? runHorizons(state) : 1;
    if (ch.histDates == nullptr) TwvReadHistoricalDatesDS(state, &ch, states, horizons, 1);
    if (ch.histDates == nullptr || states < 1) return 0;
    const int64_t offset = static_cast<int64_t>(h - first) * states;
    for (int32_t j = 0; j < n; ++j) {
        const double x = g->densPoints[0][j];
        const bool inside = x >= 1 && x <= states && h - first >= 0 && h - first < horizons;
        g->densPoints[2][j] = inside ? ch.histDates[offset + static_cast<int64_t>(x) - 1] : twvQueryMissing();
    }
    return 1;
}

int32_t putPoints(QovitcpSocket* s, const double* a, int32_t n) {
    return n > 0 ? twvGuiPut(s, a, 8 * static_cast<int64_t>(n)) : 0;
}

}  // namespace

void reversefArray(RGRDStr* state, int32_t n) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || n > g->densCapacity) return;
    for (double* a : g->densPoints)
        for (int32_t i = 0; a != nullptr && i < n / 2; ++i) {
            const double t = a[i];
            a[i] = a[n - 1 - i];
            a[n - 1 - i] = t;
        }
}

int32_t processDensityQuery(RGRDStr* state, QovitcpSocket* s, QovpStmtNode* stmt) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    const int32_t horizons = runHorizons(state);
    if (horizons < 1) {
        xpmlog(TWV_MSG_GROUP, 2258, nullptr);
        if (s != nullptr) HandleXexit(state, TWV_RC_IO, 0);
        return 0;
    }
    OSTREL_DENSINFO dens{};
    dens.value0 = g->densityBandwidth;
    dens.word8 = g->densityPoints;
    dens.word12 = g->densityKernel;
    dens.word16 = g->densityMode;
    CrossClass rec{};
    int32_t rc = densityRecord(state, s, &rec);
    if (rc != 0) return rc;
    int32_t h = 0, o = g->ovValueIndex;
    if (s != nullptr) {
        int32_t p = 0;
        if (twvGuiGetI32(s, &h) != 0 || twvGuiGetI32(s, &p) != 0 || twvGuiAck(s) != 0) {
            TwvFreeCrossClass(state, &rec);
            return TWV_GUI_SOCKET_FAILED;
        }
        o = outVarAt(g, p);
    } else {
        /* the statement's horizon index (global, as the rows carry it) and output variable, as a GUI sends them */
        h = twvSlotInt(stmt, kReplayHorizon, 0);
        o = twvSlotInt(stmt, kReplayOutVar, o);
        if (o < 0 || o >= g->ovCount || g->ovShown[o] == 0) {
            TwvFreeCrossClass(state, &rec);
            xpslog("processDensityQuery: The specified outvar index is not valid.");
            return 0;
        }
    }
    int32_t k = 0, sent = 0;
    if ((rc = askGrid(state, &rec, &dens, &k, &sent)) != 0) return rc;
    uint8_t* keys = nullptr;
    bool gone = false; /* a write to the GUI failed: it gets nothing more, the grid's rows are still read */
    bool starved = false;
    if (k < 1) {
        if (s == nullptr) xpslog("processDensityQuery: [nRows:%d]", k);
        if (s != nullptr && twvGuiPutI32(s, k) != 0) gone = true;
    } else {
        int32_t q = 0;
        if (twvGuiGridGetI32(state, &q) != 0 || q < 1) return TWV_GUI_GRID_FAILED;
        const int32_t sets = k / q / horizons;
        const int64_t period = static_cast<int64_t>(q) * horizons;
        if (s == nullptr) xpslog("processDensityQuery: [nActualRows:%d]", sets);
        if (s != nullptr && twvGuiPutI32(s, sets) != 0) gone = true;
        bool matched = gone;
        for (int32_t i = 0; i < k; ++i) {
            if (i % period == 0) {
                QovStatus st = QOV_OK;
                void* got = TwvReceiveHeaderKeys(state, &rec, keys, &st);
                if (st == TWV_S_NOSTATE) starved = true; /* the key values were drained */
                else if (st != QOV_OK) return static_cast<int32_t>(st);
                if (got != nullptr) keys = static_cast<uint8_t*>(got);
            }
            OSTREL_DENSITYROW row{};
            int32_t n = 0;
            rc = readDensityRow(state, g, &row, 3, &n);
            if (rc == TWV_GUI_NO_MEMORY) starved = true;
            else if (rc != 0) return rc;
            /* without memory the GUI gets nothing more, but the rows are still read to their end */
            if (starved) gone = matched = true;
            if (matched || row.header.horizon != h || row.header.outVar != o) continue;
            matched = true;
            if (s == nullptr) {
                xpslog("processDensityQuery: [nPoints:%d]", n);
                const int32_t shown = n < kReplayPoints ? n : kReplayPoints;
                xpslog("processDensityQuery: [x, pdf, cdf: 1-%d]", shown);
                for (int32_t j = 0; j < shown; ++j)
                    xpslog("%.99f,%.99f,%.99f", g->densPoints[0][j], g->densPoints[1][j], g->densPoints[2][j]);
                xpslog("processDensityQuery: [VaR:      %.99f]", row.var);
                xpslog("processDensityQuery: [VaRLower: %.99f]", row.varLower);
                xpslog("processDensityQuery: [VaRUpper: %.99f]", row.varUpper);
                continue;
            }
            if (twvGuiPutI32(s, n) != 0 ||
                (n > 0 && (putPoints(s, g->densPoints[0], n) != 0 || putPoints(s, g->densPoints[1], n) != 0 ||
                           putPoints(s, g->densPoints[2], n) != 0 || twvGuiPutF64(s, row.var) != 0 ||
                           twvGuiPutF64(s, row.varLower) != 0 || twvGuiPutF64(s, row.varUpper) != 0)))
                gone = true;
        }
    }
    TwvFreeCrossClass(state, &rec);
    if (keys != nullptr) state->procPool->free(state->procPool, keys);
    const int32_t closed = closeDensity(state, sent);
    if (closed == 0 && starved) return TWV_GUI_NO_MEMORY;
    return closed == 0 && gone ? TWV_GUI_SOCKET_FAILED : closed;
}

int32_t processPLVectorsQuery(RGRDStr* state, QovitcpSocket* s, int32_t horizon, int32_t order, int32_t reverse,
                              const char* outVarName, int32_t firstPoint, int32_t pointCount) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    CrossClass rec{};
    int32_t rc = densityRecord(state, s, &rec);
    if (rc != 0) return rc;
    int32_t h = horizon, o = -1, a = order, b = reverse, f = firstPoint, n = pointCount;
    const int32_t horizons = runHorizons(state);
    if (s != nullptr) {
        int32_t p = 0;
        if (twvGuiGetI32(s, &h) != 0 || twvGuiGetI32(s, &p) != 0 || twvGuiGetI32(s, &a) != 0 ||
            twvGuiGetI32(s, &b) != 0 || twvGuiGetI32(s, &f) != 0 || twvGuiGetI32(s, &n) != 0 || twvGuiAck(s) != 0)
            return TWV_GUI_SOCKET_FAILED;
        o = outVarAt(g, p);
    } else {
        if (horizons < 1) {
            xpmlog(TWV_MSG_GROUP, 2257, nullptr);
            return 0;
        }
        if (h < 1 || h > horizons) {
            xpmlog(TWV_MSG_GROUP, 972, "%d %d", h, horizons);
            h = 0;
        } else {
            h -= 1;
        }
        const TwvOutVarSet& ov = state->outVars;
        const auto len = static_cast<int32_t>(outVarName != nullptr ? std::strlen(outVarName) : 0);
        for (int32_t i = 0; i < ov.outVarCount && o < 0; ++i)
            if (twvSameNameFold(ov.outVarStrings[i], ov.outVarLengths[i], outVarName, len)) o = i;
        if (o < 0) {
            xpmlog(TWV_MSG_GROUP, 912, "%s", outVarName != nullptr ? outVarName : "");
            return 0;
        }
        if (o >= g->ovCount || g->ovListable[o] < 0) {
            xpmlog(TWV_MSG_GROUP, 913, "%s", outVarName);
            return 0;
        }
    }
    OSTREL_DENSINFO dens{};
    dens.value0 = g->densityBandwidth;
    dens.word8 = -1;
    dens.word12 = g->densityKernel;
    dens.word16 = (a == 0 || a == 1) ? (b == 0 ? 1 : -1) : (b == 0 ? 2 : -2);
    int32_t first = 0;
    const int32_t cube = cubeOfHorizon(state, h, &first);
    int32_t k = 0, sent = 0;
    if ((rc = askGrid(state, &rec, &dens, &k, &sent)) != 0) return rc;
    uint8_t* keys = nullptr;
    bool gone = false; /* a write to the GUI failed: it gets nothing more, the grid's rows are still read */
    bool starved = false;
    if (k < 1) {
        if (s == nullptr) xpslog("processPLVectorsQuery: [nRows:%d]", k);
        if (s != nullptr && twvGuiPutI32(s, k) != 0) gone = true;
    } else {
        const int32_t window[2] = {f < 1 ? 0 : f - 1, n};
        twvGuiGridPut(state, window, sizeof window);
        int32_t q = 0;
        if (twvGuiGridGetI32(state, &q) != 0 || q < 1) return TWV_GUI_GRID_FAILED;
        const int64_t period = static_cast<int64_t>(q) * (horizons > 0 ? horizons : 1);
        /* without a cube of market states there is nothing to size the vector by: 0 */
        const int32_t maxPoints = cube >= 0 ? statesOfCube(state, cube) : 0;
        if (s == nullptr) xpslog("processPLVectorsQuery: [nPointsMax:%d]", maxPoints);
        if (s != nullptr && twvGuiPutI32(s, maxPoints) != 0) gone = true;
        bool matched = gone;
        for (int32_t i = 0; i < k; ++i) {
            if (i % period == 0) {
                QovStatus st = QOV_OK;
                void* got = TwvReceiveHeaderKeys(state, &rec, keys, &st);
                if (st == TWV_S_NOSTATE) starved = true; /* the key values were drained */
                else if (st != QOV_OK) return static_cast<int32_t>(st);
                if (got != nullptr) keys = static_cast<uint8_t*>(got);
            }
            OSTREL_DENSITYROW row{};
            int32_t points = 0;
            rc = readDensityRow(state, g, &row, 2, &points);
            if (rc == TWV_GUI_NO_MEMORY) starved = true;
            else if (rc != 0) return rc;
            /* without memory the GUI gets nothing more, but the rows are still read to their end */
            if (starved) gone = matched = true;
            if (matched || maxPoints < 1 || row.header.horizon != h || row.header.outVar != o) continue;
            matched = true;
            int32_t dated = points > 0 ? datePoints(state, g, cube, first, h, points) : 0;
            if (dated == 1 && a == 1) {
                void* scratch = nullptr;
                if (qovtwvSort2Vectors(state->procPool, points, g->densPoints[2], g->densPoints[0], g->densPoints[1],
                                       &scratch) != QOV_OK) {
                    xpmlog(TWV_MSG_GROUP, 2038, nullptr);
                } else if (b != 0) {
                    reversefArray(state, points);
                }
                if (scratch != nullptr) state->procPool->free(state->procPool, scratch);
            }
            if (s == nullptr) {
                xpslog("processPLVectorsQuery: [nPoints:%d]", points);
                xpslog("processPLVectorsQuery: [includeDates:%d]", dated);
                xpslog(
                    dated != 0 ? "processPLVectorsQuery: [x, pdf, cdf: 1-%d]" : "processPLVectorsQuery: [x, pdf: 1-%d]",
                    points);
                for (int32_t j = 0; j < points; ++j) {
                    if (dated != 0)
                        xpslog("%.99f,%.99f,%.99f", g->densPoints[0][j], g->densPoints[1][j], g->densPoints[2][j]);
                    else xpslog("%.99f,%.99f", g->densPoints[0][j], g->densPoints[1][j]);
                }
                continue;
            }
            if (twvGuiPutI32(s, points) != 0 ||
                (points > 0 && (twvGuiPutI32(s, dated) != 0 || putPoints(s, g->densPoints[0], points) != 0 ||
                                putPoints(s, g->densPoints[1], points) != 0 ||
                                (dated != 0 && putPoints(s, g->densPoints[2], points) != 0))))
                gone = true;
        }
    }
    TwvFreeCrossClass(state, &rec);
    if (keys != nullptr) state->procPool->free(state->procPool, keys);
    const int32_t closed = closeDensity(state, sent);
    if (closed == 0 && starved) return TWV_GUI_NO_MEMORY;
    return closed == 0 && gone ? TWV_GUI_SOCKET_FAILED : closed;
}
