/*
** The GUI's risk-factor importance query: which risk factors matter most
** for one output variable at one horizon of the GUI's class-variable
** selection. Every matching row of the grid's answer goes to the GUI with
** its ranked risk factors, their importance values and their names.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "twvgui.h"
#include "twvguiquery.h"
#include "twvguirf.h"

namespace {

constexpr uint32_t kNoMarketStates = 0x20000u; /* the cube holds no market states */
constexpr uint32_t kKindMask = 0xFFu;

/* The output variable the GUI's importance number v names: a kind 5 or 7 stands for the value variable. */
int32_t outVarOfNumber(const RGRDStr* state, const GuiConnection* g, int32_t v) {
    for (int32_t i = 0; i < g->ovCount; ++i) {
        if (g->ovListable[i] != v) continue;
        const uint32_t kind = state->outVars.outVarTypes[i] & kKindMask;
        return (kind & ~2u) == 5u ? g->ovValueIndex : i;
    }
    return 0;
}

/* The name of market-state variable k (empty past the table), without trailing blanks. */
const char* marketName(const RGRDStr* state, int32_t k, int32_t* len) {
    const int32_t n = state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
    *len = 0;
    if (k < 0 || k >= n) return "";
    const NameInfo& e = state->gridClient.market.vars[k];
    int32_t l = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
    while (l > 0 && e.name[l - 1] == ' ') --l;
    *len = l;
    return e.name;
}

struct RfimArrays {
    int32_t* numbers = nullptr;
    double* values = nullptr;
    int32_t cap = 0;
};

bool grow(RGRDStr* state, RfimArrays* a, int32_t m) {
    if (m <= a->cap) return true;
    QOVPool* p = state->procPool;
    if (a->numbers != nullptr) p->free(p, a->numbers);
    if (a->values != nullptr) p->free(p, a->values);
    a->numbers = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(m), QOV_ALLOC_ZERO));
    a->values = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(m), QOV_ALLOC_ZERO));
    a->cap = a->numbers != nullptr && a->values != nullptr ? m : 0;
    return a->cap > 0;
}

/* m numbers and m values read one at a time and dropped: 0, or TWV_GUI_GRID_FAILED. */
int32_t drop(RGRDStr* state, int32_t m) {
    for (int32_t j = 0; j < m; ++j) {
        int32_t x = 0;
        if (twvGuiGridGetI32(state, &x) != 0) return TWV_GUI_GRID_FAILED;
    }
    for (int32_t j = 0; j < m; ++j) {
        double x = 0;
        if (TwvSafeGridRead(state->gridChannel, &x, 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    }
    return 0;
}

/* One matching row to the GUI (or the replay's log). */
int32_t sendRow(RGRDStr* state, QovitcpSocket* s, int32_t v, int32_t m, const RfimArrays& a) {
    if (s == nullptr) {
        xpslog("processRfimData: [nRiskFactors:%d]", m);
        for (int32_t j = 0; j < m; ++j) {
            int32_t len = 0;
            const char* name = marketName(state, a.numbers[j], &len);
            xpslog("processRfimData: %.*s[%.99f]", len, name, a.values[j]);
        }
        return 0;
    }
    if (twvGuiPutI32(s, m) != 0) return TWV_GUI_SOCKET_FAILED;
    if (m <= 0) return 0;
    if (twvGuiPutI32(s, v) != 0 || twvGuiPut(s, a.values, 8 * static_cast<int64_t>(m)) != 0)
        return TWV_GUI_SOCKET_FAILED;
    for (int32_t j = 0; j < m; ++j) {
        int32_t len = 0;
        const char* name = marketName(state, a.numbers[j], &len);
        if (twvGuiPutText(s, name, len) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

}  // namespace

int32_t processRfimData(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    const int32_t horizons = state->queryResults.horizons.count;
    if (horizons < 1) {
        xpmlog(TWV_MSG_GROUP, 2258, nullptr);
        if (s != nullptr) HandleXexit(state, TWV_RC_IO, 0);
        return 0;
    }
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    CrossClass rec{};
    int32_t rc = readClassStringsFromUI(state, s, &rec);
    if (rc != 0) return rc;
    int32_t h = 0, v = 0, o = g->ovValueIndex;
    if (s != nullptr) {
        if (twvGuiGetI32(s, &h) != 0 || twvGuiGetI32(s, &v) != 0) {
            TwvFreeCrossClass(state, &rec);
            return TWV_GUI_SOCKET_FAILED;
        }
        if (h < 0) h = 0;
        o = outVarOfNumber(state, g, v);
    } else if (o >= 0 && o < g->ovCount) {
        v = g->ovListable[o];
    }
    /* no stored market states: nothing to rank, and nothing goes to the grid */
    if ((state->options.modeFlags & kNoMarketStates) != 0 || g->gridStopped != 0) {
        TwvFreeCrossClass(state, &rec);
        if (s == nullptr) xpslog("processRfimData: [nRows:%d]", 0);
        return s != nullptr && twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    if (rec.keyFlags != nullptr) TwvQueryCheckClassVars(state, &rec);
    rec.rec.queryKind = TWV_QK_RFIM;
    int32_t k = 0;
    if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK ||
        getRowsFromGrid(state, &k) != 0) {
        TwvFreeCrossClass(state, &rec);
        if (s != nullptr) twvGuiPutI32(s, 0);
        return TWV_GUI_GRID_FAILED;
    }
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 527, "%d", k);
    uint8_t* keys = nullptr;
    RfimArrays arrays;
    if (k <= 0) {
        if (s == nullptr) xpslog("processRfimData: [nRows:%d]", k);
        if (s != nullptr && twvGuiPutI32(s, k) != 0) rc = TWV_GUI_SOCKET_FAILED;
    }
    int64_t period = 0;
    bool noMemory = false;
    for (int32_t i = 0; rc == 0 && i < k; ++i) {
        OSTREL_RFIMROW row{};
        if (TwvSafeGridRead(state->gridChannel, &row, sizeof row, OSTREL_RFIMROW_map) != QOV_OK) {
            rc = TWV_GUI_GRID_FAILED;
            break;
        }
        if (period == 0 || i % period == 0) {
            QovStatus st = QOV_OK;
            void* got = TwvReceiveHeaderKeys(state, &rec, keys, &st);
            if (got != nullptr) keys = static_cast<uint8_t*>(got);
            if (st == TWV_S_NOSTATE && !noMemory) {
                /* no room for the key values: they were drained; the GUI hears 0 and the rest is dropped */
                noMemory = true;
                if (s != nullptr && twvGuiPutI32(s, 0) != 0) rc = TWV_GUI_SOCKET_FAILED;
            } else if (st != QOV_OK && st != TWV_S_NOSTATE) {
                rc = TWV_GUI_GRID_FAILED;
                break;
            }
        }
        if (i == 0) {
            int32_t q = 0;
            if (twvGuiGridGetI32(state, &q) != 0 || q < 0) {
                rc = TWV_GUI_GRID_FAILED;
                break;
            }
            if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 528, "%d", q);
            period = static_cast<int64_t>(q) * horizons;
            if (s == nullptr) xpslog("processRfimData: outvar=value");
            if (s != nullptr && !noMemory && twvGuiPutI32(s, 1) != 0) {
                rc = TWV_GUI_SOCKET_FAILED;
                break;
            }
            if (q == 0) break;
        }
        int32_t m = 0;
        if (twvGuiGridGetI32(state, &m) != 0) {
            rc = TWV_GUI_GRID_FAILED;
            break;
        }
        if (m > 0 && !noMemory && !grow(state, &arrays, m)) {
            noMemory = true;
            if (s != nullptr && twvGuiPutI32(s, 0) != 0) rc = TWV_GUI_SOCKET_FAILED;
        }
        if (m > 0 && noMemory) {
            /* the rest of the answer is read and dropped: the channel stays in step for the closing journals */
            if (rc == 0) rc = drop(state, m);
            continue;
        }
        if (m > 0 &&
            (TwvSafeGridRead(state->gridChannel, arrays.numbers, 4 * static_cast<int64_t>(m), intmap) != QOV_OK ||
             TwvSafeGridRead(state->gridChannel, arrays.values, 8 * static_cast<int64_t>(m), dblmap) != QOV_OK)) {
            rc = TWV_GUI_GRID_FAILED;
            break;
        }
        if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 529, "%d", m);
        if (noMemory || row.header.horizon != h || row.header.outVar != o) continue;
        rc = sendRow(state, s, v, m, arrays);
    }
    QOVPool* p = state->procPool;
    if (arrays.numbers != nullptr) p->free(p, arrays.numbers);
    if (arrays.values != nullptr) p->free(p, arrays.values);
    if (keys != nullptr) p->free(p, keys);
    TwvFreeCrossClass(state, &rec);
    if (rc == TWV_GUI_GRID_FAILED) {
        if (s != nullptr) twvGuiPutI32(s, 0);
        return rc;
    }
    const int32_t closed = TwvGuiQueryClose(state, 1);
    return rc != 0 ? rc : closed;
}
