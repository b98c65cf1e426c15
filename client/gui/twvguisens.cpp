/*
** The GUI's sensitivity query: the first- and second-order sensitivities
** (and optionally the time sensitivity) of one output variable to the
** risk factors the GUI picks. A request that reaches past the session's
** tables is read to its end and answered 0 without a query.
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

// Opens the block on the grid channel; the grid reads the session options before it and the query
// record after it.
constexpr int32_t kSensTag = -13;
// This step and the bound below go to the grid when there is no risk environment or it yields no
// sensitivity specification.
constexpr double kDefaultStep = 0.0001;
constexpr double kDefaultLowerBound = 0.000001;

/* The sensitivity block: the positions of the picked risk factors, the one output variable, theta, the shifts. */
int32_t sendSensBlock(RGRDStr* state, const int32_t* numbers, int32_t n, int32_t o, int32_t theta) {
    // The defaults stand unless a specification is found, and then both values come from it, never
    // one alone.
    double step = kDefaultStep, bound = kDefaultLowerBound;
    if (const SensSpec* spec = state->riskEnv != nullptr ? twvenv::sensSpec(state) : nullptr) {
        step = spec->epsilon;
        bound = spec->horizonLower;
    }
    if (twvGuiGridPutI32(state, kSensTag) != 0 || twvGuiGridPutI32(state, n) != 0) return TWV_GUI_GRID_FAILED;
    // The GUI's numbers count risk factors only, while the grid wants positions in the
    // market-variable table: with two other variables ahead of them, numbers 0, 1, 2 go out as 2,
    // 3, 4.
    for (int32_t i = 0; i < n; ++i)
        if (twvGuiGridPutI32(state, twvGuiRfPosition(state, numbers[i])) != 0) return TWV_GUI_GRID_FAILED;
    // The leading 1 is the count of output variables that follow, here just o.
    if (twvGuiGridPutI32(state, 1) != 0 || twvGuiGridPutI32(state, o) != 0 || twvGuiGridPutI32(state, theta) != 0 ||
        twvGuiGridPutI32(state, 0) != 0 || twvGuiGridPut(state, &step, 8) != 0 || twvGuiGridPut(state, &bound, 8) != 0)
        return TWV_GUI_GRID_FAILED;
    return 0;
}

/* One result row of a sensitivity answer: w values, the value row, its keys, w + 1 deltas and w gammas. */
int32_t readSensRow(RGRDStr* state, CrossClass* rec, uint8_t** keys, int32_t w, double* deltas, double* gammas) {
    QovGridChannel* ch = state->gridChannel;
    const int64_t bytes = 8 * static_cast<int64_t>(w);
    // These first w values are not used: gammas serves as scratch room for them and is overwritten
    // by the real gammas at the end of the row.
    if (w > 0 && TwvSafeGridRead(ch, gammas, bytes, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    OSTREL_VALUEROW row{};
    if (TwvSafeGridRead(ch, &row, sizeof row, OSTREL_VALUEROW_map) != QOV_OK) return TWV_GUI_GRID_FAILED;
    QovStatus st = QOV_OK;
    // The previous row's key buffer is passed in, and a non-null result replaces it, so the caller
    // holds one pointer to free however many rows it reads.
    void* got = TwvReceiveHeaderKeys(state, rec, *keys, &st);
    /* no room for the key values: they were drained, the rest of the row is still read */
    if (st != QOV_OK && st != TWV_S_NOSTATE) return TWV_GUI_GRID_FAILED;
    if (got != nullptr) *keys = static_cast<uint8_t*>(got);
    // One more delta arrives than there are sensitivities, so deltas needs w + 1 slots: for w = 4
    // this reads 40 bytes, and the gammas after it 32.
    if (TwvSafeGridRead(ch, deltas, bytes + 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    if (w > 0 && TwvSafeGridRead(ch, gammas, bytes, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    // The shortage is reported only once the whole row is off the channel, so a caller may go on
    // to the next row.
    return st == TWV_S_NOSTATE ? TWV_GUI_NO_MEMORY : 0;
}

}  // namespace

// Runs in two modes. With a socket, the class strings, output-variable position, theta flag and
// risk-factor numbers are read from the GUI and the answer goes back to it. With a null socket,
// the output variable and risk factors come by name from the arguments and the answer is traced to
// the log.
int32_t processSensData(RGRDStr* state, QovitcpSocket* s, const char* outVarName, int32_t theta, int32_t count,
                        const char* const* names) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    CrossClass rec{};
    int32_t rc = readClassStringsFromUI(state, s, &rec);
    if (rc != 0) return rc;
    int32_t o = -1, t = theta, n = count;
    int32_t* numbers = nullptr;
    if (s != nullptr) {
        int32_t p = 0;
        if (twvGuiGetI32(s, &p) != 0 || twvGuiGetI32(s, &t) != 0 || twvGuiReadRfNumbers(state, s, &n, &numbers) != 0 ||
            twvGuiAck(s) != 0) {
            twvGuiFreeQuery(state, &rec, nullptr, numbers, nullptr, nullptr);
            return TWV_GUI_SOCKET_FAILED;
        }
        // The position is checked only after the whole request is read and acknowledged, so a
        // refusal is just the count 0 and the next command still parses.
        o = twvGuiOutVarAt(g, p);
        if (o < 0 || n < 0 || (n > 0 && numbers == nullptr)) {
            /* a request past the session's tables: no query */
            twvGuiFreeQuery(state, &rec, nullptr, numbers, nullptr, nullptr);
            return twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
        }
    } else {
        o = twvGuiOutVarNamed(state, outVarName);
        if (o < 0) {
            const char* v = outVarName != nullptr ? outVarName : "";
            xpslog("%1zOutput variable '%.*s' cannot be found for TESTUI SENSITIVITIES.",
                   static_cast<int>(std::strlen(v)), v);
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
        if (n < 0) n = 0;
        if (!twvGuiReplayRfNumbers(state, n, names, "SENSITIVITIES", &numbers)) {
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
    }
    // Theta takes one extra slot after the risk factors: three factors with theta give w = 4, with
    // theta at index 3.
    const int32_t w = t != 0 ? n + 1 : n;
    QOVPool* pool = state->procPool;
    auto* deltas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(w + 1), QOV_ALLOC_ZERO));
    // At least one double is requested, so that a null result means a failed allocation even when
    // w is 0.
    auto* gammas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(w > 0 ? w : 1), QOV_ALLOC_ZERO));
    if (deltas == nullptr || gammas == nullptr) {
        // The request is already acknowledged, so the GUI is still owed a count.
        if (s != nullptr) twvGuiPutI32(s, 0);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
        twvGuiFreeQuery(state, &rec, nullptr, numbers, deltas, gammas);
        return TWV_GUI_NO_MEMORY;
    }
    if (rec.keyFlags != nullptr) TwvQueryCheckClassVars(state, &rec);
    // Must be set before the record is sent below, as the grid learns the kind of query from it.
    rec.rec.queryKind = TWV_QK_SENS;
    // If the grid has stopped, both stay 0: no row is read, and the GUI gets the count 0.
    int32_t k = 0, sent = 0;
    if (g->gridStopped == 0) {
        if (TwvQuerySendOptions(state) != 0 || sendSensBlock(state, numbers, n, o, t) != 0 ||
            TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK) {
            twvGuiFreeQuery(state, &rec, nullptr, numbers, deltas, gammas);
            return TWV_GUI_GRID_FAILED;
        }
        sent = 1;
        if (getRowsFromGrid(state, &k) != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
            twvGuiFreeQuery(state, &rec, nullptr, numbers, deltas, gammas);
            return TWV_GUI_GRID_FAILED;
        }
    }
    uint8_t* keys = nullptr;
    rc = 0;
    // A single row is the only case with a full reply: w, then w deltas, then w gammas. The extra
    // last delta is left out.
    if (k == 1) {
        rc = readSensRow(state, &rec, &keys, w, deltas, gammas);
        if (rc != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
        } else if (s == nullptr) {
            xpslog("processSensData: [nTotalSensVars:%d]", w);
            for (int32_t i = 0; i < n; ++i) {
                int32_t len = 0;
                const char* name = twvGuiRfName(state, numbers[i], &len);
                xpslog("processSensData: [rfId:%.*s]", len, name);
                xpslog("processSensData: [delta:%.99f]", deltas[i]);
                xpslog("processSensData: [selfGamma:%.99f]", gammas[i]);
            }
            if (t != 0) {
                xpslog("processSensData: [THETA]");
                // Theta's values sit in the last of the w slots, behind those of the n risk
                // factors.
                xpslog("processSensData: [delta:%.99f]", deltas[w - 1]);
                xpslog("processSensData: [selfGamma:%.99f]", gammas[w - 1]);
            }
        } else if (twvGuiPutI32(s, w) != 0 || (w > 0 && (twvGuiPut(s, deltas, 8 * static_cast<int64_t>(w)) != 0 ||
                                                         twvGuiPut(s, gammas, 8 * static_cast<int64_t>(w)) != 0))) {
            rc = TWV_GUI_SOCKET_FAILED;
        }
    } else {
        /* more rows than the one the reply has room for are read and dropped: the channel stays in step */
        for (int32_t i = 0; i < k && (rc == 0 || rc == TWV_GUI_NO_MEMORY); ++i) {
            const int32_t r = readSensRow(state, &rec, &keys, w, deltas, gammas);
            // The first error is kept while reading goes on; a grid failure replaces an earlier
            // memory shortage and ends the loop.
            if (r != 0 && rc == 0) rc = r;
            if (r == TWV_GUI_GRID_FAILED) rc = r;
        }
        // Two or more rows answer 0, while a count of 0 or below passes unchanged, so the grid's
        // -1 for lack of memory reaches the GUI.
        if (s != nullptr && twvGuiPutI32(s, k > 1 ? 0 : k) != 0 && rc == 0) rc = TWV_GUI_SOCKET_FAILED;
    }
    twvGuiFreeQuery(state, &rec, keys, numbers, deltas, gammas);
    // After a grid failure the close is not attempted; a socket failure or memory shortage still
    // goes through it, and that earlier code wins over the close's own result.
    if (rc == TWV_GUI_GRID_FAILED) return rc;
    const int32_t closed = TwvGuiQueryClose(state, sent);
    return rc != 0 ? rc : closed;
}
