/*
** The GUI's delta query: the deltas of the picked risk factors, read from
** the point vector of a density query at the first horizon of a logical
** cube. A request that reaches past the session's tables is read to its
** end and answered 0 without a query.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "twvgui.h"
#include "twvguiquery.h"
#include "twvguirf.h"

namespace {

/* Room for m points in the first two arrays of the session's point arrays: false without memory. */
bool growTwo(RGRDStr* state, GuiConnection* g, int32_t m) {
    // The arrays never shrink: with a capacity of 100, a row of 40 points reuses them and one of
    // 250 replaces them, losing the old contents.
    if (m <= g->densCapacity) return true;
    QOVPool* p = state->procPool;
    // All three arrays are replaced although a delta row fills two, because densCapacity is one
    // figure for all of them and the density query relies on it for the third.
    for (double*& a : g->densPoints) {
        if (a != nullptr) p->free(p, a);
        a = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(m), QOV_ALLOC_ZERO));
    }
    // The capacity stays 0 until every array is known to exist, so after a failed allocation the
    // next row with points tries again instead of using a null array.
    g->densCapacity = 0;
    for (double* a : g->densPoints)
        if (a == nullptr) return false;
    g->densCapacity = m;
    return true;
}

/* One density row of a delta answer and its points: *m the points read (0 without). */
int32_t readDeltaRow(RGRDStr* state, GuiConnection* g, OSTREL_DENSITYROW* row, int32_t* m) {
    QovGridChannel* ch = state->gridChannel;
    *m = 0;
    if (TwvSafeGridRead(ch, row, sizeof *row, OSTREL_DENSITYROW_map) != QOV_OK) return TWV_GUI_GRID_FAILED;
    // A row without points is not followed by a count, so reading one here would take bytes of the
    // next row.
    if (row->pointCount < 1) return 0;
    if (twvGuiGridGetI32(state, m) != 0 || *m < 0) return TWV_GUI_GRID_FAILED;
    if (*m < 1) return 0;
    if (!growTwo(state, g, *m)) {
        /* the points are read and dropped so that the rest of the answer can still be read */
        for (int64_t j = 0; j < 2 * static_cast<int64_t>(*m); ++j) {
            double x = 0;
            if (TwvSafeGridRead(ch, &x, 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
        }
        *m = 0;
        return TWV_GUI_NO_MEMORY;
    }
    for (int32_t a = 0; a < 2; ++a)
        if (TwvSafeGridRead(ch, g->densPoints[a], 8 * static_cast<int64_t>(*m), dblmap) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
    return 0;
}

}  // namespace

// With a socket, the cube, output variable and risk factors come from the GUI, and the last four
// parameters serve only the replay (null s), where cube counts from 1. The GUI's answer is an
// int32 count and that many doubles.
int32_t processDeltaData(RGRDStr* state, QovitcpSocket* s, int32_t cube, const char* outVarName, int32_t count,
                         const char* const* names) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    const int32_t cubes = TwvGuiLogicalCubes(state);
    CrossClass rec{};
    int32_t rc = readClassStringsFromUI(state, s, &rec);
    if (rc != 0) return rc;
    int32_t c = cube, o = -1, n = count;
    int32_t* numbers = nullptr;
    if (s != nullptr) {
        int32_t p = 0;
        // The whole request is read and acknowledged before its values are judged, so a refused
        // one leaves no unread bytes in front of the next command.
        if (twvGuiGetI32(s, &c) != 0 || twvGuiGetI32(s, &p) != 0 || twvGuiReadRfNumbers(state, s, &n, &numbers) != 0 ||
            twvGuiAck(s) != 0) {
            twvGuiFreeQuery(state, &rec, nullptr, numbers, nullptr, nullptr);
            return TWV_GUI_SOCKET_FAILED;
        }
        o = twvGuiOutVarAt(g, p);
        // The GUI's cube index counts from 0, so with 3 cubes it may be 0 to 2. A refusal is the
        // count 0 and returns 0, which lets the session go on.
        if (c < 0 || c >= cubes || o < 0 || n < 0 || (n > 0 && numbers == nullptr)) {
            twvGuiFreeQuery(state, &rec, nullptr, numbers, nullptr, nullptr);
            return twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
        }
    } else {
        if (c < 1 || (cubes > 1 && c > cubes)) {
            xpslog("%2zCube number %d cannot be found for TESTUI DELTAS, so the first cube will be used.", c);
            c = 0;
        } else {
            c -= 1;
        }
        // With a single cube a too large number gets here without the note: 5 became 4 above and
        // now becomes 0.
        if (c >= cubes) c = 0;
        o = twvGuiOutVarNamed(state, outVarName);
        if (o < 0) {
            const char* v = outVarName != nullptr ? outVarName : "";
            xpslog("%1zOutput variable '%.*s' cannot be found for TESTUI DELTAS.", static_cast<int>(std::strlen(v)), v);
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
        if (n < 0) n = 0;
        if (!twvGuiReplayRfNumbers(state, n, names, "DELTAS", &numbers)) {
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
    }
    // Rows carry a horizon index that runs on across the compared cubes, so the cube's first
    // horizon has to be looked up.
    const int32_t h0 = cubes > 1 ? TwvComparisonFirstHorizon(state, c) : 0;
    QOVPool* pool = state->procPool;
    // At least one element is requested, so a null result means no memory even when no risk factor
    // was picked.
    auto* deltas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(n > 0 ? n : 1), QOV_ALLOC_ZERO));
    if (deltas == nullptr) {
        twvGuiFreeQuery(state, &rec, nullptr, numbers, nullptr, nullptr);
        if (s != nullptr && twvGuiPutI32(s, 0) != 0) return TWV_GUI_SOCKET_FAILED;
        return TWV_GUI_NO_MEMORY;
    }
    OSTREL_DENSINFO dens{};
    // These settings match those of processPLVectorsQuery for order 0 or 1 without reversal, whose
    // rows also carry two arrays.
    dens.value0 = g->densityBandwidth;
    dens.word8 = -1;
    dens.word12 = g->densityKernel;
    dens.word16 = 1;
    if (rec.keyFlags != nullptr) TwvQueryCheckClassVars(state, &rec);
    rec.rec.queryKind = TWV_QK_DENSITY;
    int32_t k = 0, sent = 0;
    // Once the grid has stopped, k and sent stay 0: the GUI gets the count 0 and the close is told
    // that no query went out.
    if (g->gridStopped == 0) {
        if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, &rec, &dens) != QOV_OK) {
            twvGuiFreeQuery(state, &rec, nullptr, numbers, deltas, nullptr);
            return TWV_GUI_GRID_FAILED;
        }
        sent = 1;
        if (getRowsFromGrid(state, &k) != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
            twvGuiFreeQuery(state, &rec, nullptr, numbers, deltas, nullptr);
            return TWV_GUI_GRID_FAILED;
        }
    }
    uint8_t* keys = nullptr;
    int32_t found = 0; /* n' */
    rc = 0;
    if (k >= 1) {
        // The window goes out before q is read, in the same order as in processPLVectorsQuery.
        const int32_t window[2] = {0, 0};
        twvGuiGridPut(state, window, sizeof window);
        const int32_t horizons = state->queryResults.horizons.count;
        int32_t q = 0;
        if (twvGuiGridGetI32(state, &q) != 0 || q < 1) rc = TWV_GUI_GRID_FAILED;
        // Key values precede each block of q rows per horizon: with q = 3 and 2 horizons they are
        // read at i = 0, 6 and 12.
        const int64_t period = static_cast<int64_t>(q) * (horizons > 0 ? horizons : 1);
        bool matched = false, noMemory = false;
        // The loop runs on after the match, because rows left unread would be taken for the answer
        // to a later request.
        for (int32_t i = 0; rc == 0 && i < k; ++i) {
            if (i % period == 0) {
                QovStatus st = QOV_OK;
                void* got = TwvReceiveHeaderKeys(state, &rec, keys, &st);
                // The earlier buffer is handed back in, and a null result keeps the old pointer,
                // so one release at the end is enough.
                if (got != nullptr) keys = static_cast<uint8_t*>(got);
                /* no room for the key values: they were drained, the rows are still read */
                if (st == TWV_S_NOSTATE) noMemory = true;
                else if (st != QOV_OK) rc = TWV_GUI_GRID_FAILED;
            }
            OSTREL_DENSITYROW row{};
            int32_t m = 0;
            if (rc == 0) rc = readDeltaRow(state, g, &row, &m);
            // Lack of memory does not end the loop: readDeltaRow has already drained the points,
            // so the next row can be read, and noMemory keeps the failure for later.
            if (rc == TWV_GUI_NO_MEMORY) {
                noMemory = true;
                rc = 0;
                continue;
            }
            if (rc != 0 || matched || row.header.horizon != h0 || row.header.outVar != o) continue;
            // Set before the range check, so the first fitting row decides and a later
            // class-variable set cannot replace it.
            matched = true;
            /* a picked risk factor past the row's points answers nothing rather than a value beyond them */
            bool inside = m >= 1;
            for (int32_t j = 0; inside && j < n; ++j) inside = numbers[j] < m;
            if (!inside) continue;
            // The deltas are in the second array, indexed by risk-factor number.
            for (int32_t j = 0; j < n; ++j) deltas[j] = g->densPoints[1][numbers[j]];
            found = n;
        }
        if (rc == 0 && noMemory) rc = TWV_GUI_NO_MEMORY;
    }
    // After a failure, deltas already picked are withheld, but the GUI still gets a count, 0, to
    // read.
    if (rc != 0) found = 0;
    if (s == nullptr) {
        xpslog("processDeltaData: [nDeltaVars:%d]", found);
        for (int32_t j = 0; j < found; ++j) {
            int32_t len = 0;
            const char* name = twvGuiRfName(state, numbers[j], &len);
            xpslog("processDeltaData: [rfId:%.*s]", len, name);
            xpslog("processDeltaData: [delta:%.99f]", deltas[j]);
        }
    } else if (twvGuiPutI32(s, found) != 0 ||
               (found > 0 && twvGuiPut(s, deltas, 8 * static_cast<int64_t>(found)) != 0)) {
        // An earlier failure is kept, since it came first and decides below whether the query is
        // closed.
        if (rc == 0) rc = TWV_GUI_SOCKET_FAILED;
    }
    twvGuiFreeQuery(state, &rec, keys, numbers, deltas, nullptr);
    // After a grid failure the closing step is skipped; after a memory or socket failure it still
    // runs, and the earlier status is what the caller gets.
    if (rc == TWV_GUI_GRID_FAILED) return rc;
    const int32_t closed = TwvGuiQueryClose(state, sent);
    return rc != 0 ? rc : closed;
}
