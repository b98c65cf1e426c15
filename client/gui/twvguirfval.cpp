/*
** RFVALUES: the simulated values of chosen risk factors at one horizon of
** one cube, row by row, from the market states the grid holds (query kind
** 10). The request is checked against the session's cubes and market
** variables before anything goes to the grid.
*/
#include <cstdint>
#include <cstring>

#include "client/cube/twvcubestate.h"
#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"
#include "twvgui.h"
#include "twvguiposrf.h"
#include "twvguiquery.h"

namespace {

constexpr int32_t kRfValuesKind = 10;
constexpr int32_t kFirstFactor = 2; /* market variables 0 and 1 are the replication and the date */

enum : int32_t { B_CUBE = 40, B_ORDERED = 44, B_P1 = 48, B_HORIZON = 68, B_COLUMN = 76 };

int32_t& word(CrossClass* rec, int32_t byte) { return rec->rec.words32[(byte - 32) / 4]; }

int32_t marketVars(const RGRDStr* state) {
    return state->options.marketVarCount > 0 ? state->options.marketVarCount : 0;
}

/* The position of market variable v's value in a market state, or -1 outside the state. */
int32_t valueIndex(const RGRDStr* state, int32_t v) {
    const int32_t n = marketVars(state);
    if (v < 0 || v >= n) return -1;
    const TwvCubeDesc& d = state->cubeDesc;
    const int32_t at = d.mktDescs != nullptr && v < d.mktDescCount ? d.mktDescs[v].offset / 8 : v;
    return at >= 0 && at < n ? at : -1;
}

/* The rows of one horizon of logical cube c: its market states. */
int32_t cubeRows(RGRDStr* state, int32_t c) {
    const TwvRunItems& it = state->gridClient.items;
    if (TwvGuiLogicalCubes(state) > 1 && it.parents != nullptr && c < it.parentCount) return it.parents[c].replications;
    return it.cube.replications;
}

/* The request from the GUI; risk factors past a count the session cannot have are read and dropped. */
int32_t readRequest(RGRDStr* state, QovitcpSocket* s, TwvGuiRfValuesRequest* q, bool* refused) {
    int32_t head[3];
    if (twvGuiGet(s, head, sizeof head) != 0) return TWV_GUI_SOCKET_FAILED;
    q->cube = head[0];
    q->horizon = head[1];
    q->count = head[2];
    const int32_t factors = marketVars(state) - kFirstFactor;
    if (q->count < 0 || q->count > (factors > 0 ? factors : 0)) {
        *refused = true;
        for (int32_t i = 0; i < q->count; ++i) {
            int32_t drop = 0;
            if (twvGuiGetI32(s, &drop) != 0) return TWV_GUI_SOCKET_FAILED;
        }
        q->count = 0;
    } else if (q->count > 0) {
        q->factors = twvPoolArray<int32_t>(state, q->count);
        if (q->factors == nullptr) return TWV_GUI_NO_MEMORY;
        if (twvGuiGet(s, q->factors, 4 * static_cast<int64_t>(q->count)) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    int32_t tail[5];
    if (twvGuiGet(s, tail, sizeof tail) != 0) return TWV_GUI_SOCKET_FAILED;
    q->sortKind = tail[0];
    q->sortFactor = tail[1];
    q->descending = tail[2];
    q->firstRow = tail[3];
    q->rowCount = tail[4];
    return 0;
}

/* The request reaches only what the session holds: its cubes, and risk factors on the market state. */
bool withinSession(RGRDStr* state, const TwvGuiRfValuesRequest& q) {
    if (q.cube < 0 || q.cube >= TwvGuiLogicalCubes(state)) return false;
    for (int32_t i = 0; i < q.count; ++i)
        if (q.factors[i] < 0 || valueIndex(state, q.factors[i] + kFirstFactor) < 0) return false;
    return q.sortKind != 1 || (q.sortFactor >= 0 && valueIndex(state, q.sortFactor + kFirstFactor) >= 0);
}

void order(CrossClass* rec, const TwvGuiRfValuesRequest& q) {
    if (q.sortKind == 1) {
        word(rec, B_ORDERED) = 1;
        word(rec, B_P1) = q.descending != 0 ? 1 : 0;
        word(rec, B_HORIZON) = q.horizon;
        word(rec, B_COLUMN) = q.sortFactor + kFirstFactor;
    } else if (q.sortKind == 0 && q.sortFactor == 0 && q.descending != 0) {
        word(rec, B_ORDERED) = 1;
        word(rec, B_P1) = 1;
        word(rec, B_HORIZON) = q.horizon;
        word(rec, B_COLUMN) = 0;
    } else {
        word(rec, B_ORDERED) = 0;
    }
}

/* The K rows: replication, date and each asked value, read a market state at a time. */
int32_t relayRows(RGRDStr* state, QovitcpSocket* s, const TwvGuiRfValuesRequest& q, const int32_t* at, double* row,
                  int32_t k) {
    const int32_t n = marketVars(state);
    for (int32_t r = 0; r < k; ++r) {
        if (TwvSafeGridRead(state->gridChannel, row, 8 * static_cast<int64_t>(n), dblmap) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
        if (s == nullptr) {
            xpslog("processRiskFactorValuesQuery: [SimRep:%.99f]", row[0]);
            xpslog("processRiskFactorValuesQuery: [Date:%.99f]", n > 1 ? row[1] : 0.0);
            for (int32_t i = 0; i < q.count; ++i)
                xpslog("processRiskFactorValuesQuery: [%s:%.99f]",
                       q.names != nullptr && q.names[i] != nullptr ? q.names[i] : "", row[at[i]]);
            continue;
        }
        if (twvGuiPutF64(s, row[0]) != 0 || twvGuiPutF64(s, n > 1 ? row[1] : 0.0) != 0) return TWV_GUI_SOCKET_FAILED;
        for (int32_t i = 0; i < q.count; ++i)
            if (twvGuiPutF64(s, row[at[i]]) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

int32_t answerCount(QovitcpSocket* s, int32_t g) {
    if (s == nullptr) {
        xpslog("processRiskFactorValuesQuery: [nRows:%d]", g);
        return 0;
    }
    return twvGuiPutI32(s, g);
}

}  // namespace

int32_t processRiskFactorValuesQuery(RGRDStr* state, QovitcpSocket* s, const TwvGuiRfValuesRequest* replay) {
    TwvGuiRfValuesRequest own{};
    bool refused = false;
    const TwvGuiRfValuesRequest* q = replay;
    int32_t* at = nullptr;
    double* row = nullptr;
    CrossClass rec{};
    auto finish = [&](int32_t result) {
        TwvFreeCrossClass(state, &rec);
        twvPoolFree(state, own.factors);
        twvPoolFree(state, at);
        twvPoolFree(state, row);
        return result;
    };
    int32_t rc = readClassStringsFromUI(state, nullptr, &rec);
    if (rc != 0) return finish(rc);
    if (s != nullptr) {
        if ((rc = readRequest(state, s, &own, &refused)) != 0) return finish(rc);
        q = &own;
        if (twvGuiAck(s) != 0) return finish(TWV_GUI_SOCKET_FAILED);
    }
    if (q == nullptr) return finish(0);
    if (refused || !withinSession(state, *q)) {
        xpmlog(TWV_MSG_GROUP, 415, "%s %d", "RFVALUES", q->cube);
        return finish(answerCount(s, 0));
    }
    const int32_t n = marketVars(state);
    at = twvPoolArray<int32_t>(state, q->count);
    row = twvPoolArray<double>(state, n);
    if (at == nullptr || row == nullptr) {
        if (s != nullptr && twvGuiPutI32(s, -1) == 0) twvGuiFlush(s);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    for (int32_t i = 0; i < q->count; ++i) at[i] = valueIndex(state, q->factors[i] + kFirstFactor);
    order(&rec, *q);
    const int32_t rows = cubeRows(state, q->cube);
    int32_t first = 0, count = q->rowCount;
    if (q->firstRow > rows) {
        first = -1;
        count = 0;
    } else {
        first = q->firstRow > 1 ? q->firstRow - 1 : 0;
        if (count > rows - first) count = rows - first > 0 ? rows - first : 0;
    }
    GuiConnection* g = twvGui(state);
    int32_t got = 0, sent = 0;
    /* a grid that failed a query has left its loop: the answer is empty without asking it */
    if (g == nullptr || g->gridStopped == 0) {
        rec.rec.queryKind = kRfValuesKind;
        word(&rec, B_CUBE) = q->cube;
        if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK)
            return finish(TWV_GUI_GRID_FAILED);
        sent = 1;
        int32_t status = 0;
        if ((rc = getRowsFromGrid(state, &got)) != 0) return finish(rc);
        /* only rows to follow (8809, however many) have the grid read the window; after 8810 or 8807 it does not */
        status = got >= 0 && (g == nullptr || g->gridStopped == 0) ? 1 : 0;
        if (status != 0) {
            const int32_t window[3] = {q->horizon, first, count};
            int32_t error = 0;
            if (twvGuiGridPut(state, window, sizeof window) != 0 || twvGuiGridGetI32(state, &error) != 0)
                return finish(TWV_GUI_GRID_FAILED);
            if (error != 0) got = -1;
        }
    }
    if (got <= 0) {
        if ((rc = answerCount(s, got)) != 0) return finish(rc);
    } else {
        const int32_t k = count > 0 ? count : rows;
        if (s == nullptr) {
            xpslog("processRiskFactorValuesQuery: [nActualRows:%d]", k);
            xpslog("processRiskFactorValuesQuery: [nRowsMax:%d]", rows);
        } else if (twvGuiPutI32(s, k) != 0 || twvGuiPutI32(s, rows) != 0) {
            return finish(TWV_GUI_SOCKET_FAILED);
        }
        if ((rc = relayRows(state, s, *q, at, row, k)) != 0) return finish(rc);
    }
    return finish(TwvGuiQueryClose(state, sent));
}
