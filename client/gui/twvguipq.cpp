/*
** PORTQUERY and PORTQUERYSTR: a page of the cube's positions with the
** values of the selected portfolio columns, fetched from the grid as a
** details query. Each block of the grid's answer comes behind a flag the
** server echoes: 0 from the grid, or a buffer the server cannot have,
** skips the rest of the answer.
*/
#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"
#include "twvgui.h"
#include "twvguiposrf.h"
#include "twvguiquery.h"

namespace {

constexpr uint32_t kQuadraticFlag = 0x200000u;
constexpr int32_t kTagPortQueryStr = -38;
constexpr int32_t kOrderColumns = 4; /* the order kind of position columns */
constexpr int32_t kSlotOrderBy = 11; /* the replayed statement's ordering value */
constexpr int64_t kIntPiece = 0x7FFFFFFC;
constexpr int64_t kDoublePiece = 0x7FFFFFF8;
constexpr int64_t kCharPiece = 0x7FFFFFFF;

enum : int32_t {
    B_FIRST = 32,
    B_ROWS = 36,
    B_CUBE = 40,
    B_ORDERED = 44,
    B_P1 = 48,
    B_P2 = 52,
    B_STAT = 56,
    B_HORIZON = 68,
    B_CUBE_ORDER = 72,
    B_COLUMN = 76,
    B_KIND = 80,
    B_ITEMS = 84
};

int32_t& word(CrossClass* rec, int32_t byte) { return rec->rec.words32[(byte - 32) / 4]; }

/* The page's column places: the selected columns, else every global column. */
struct Columns {
    const TwvGlobalColumns* global;
    const int32_t* selected;
    int32_t selectedCount;
    int32_t m;
    int32_t at(int32_t place) const { return selectedCount > 0 ? selected[place] : place; }
};

Columns columnsOf(RGRDStr* state) {
    Columns c{};
    c.global = &state->gridClient.columns.global;
    const TwvPortColumnSet* p = state->querySession.portColumns;
    if (p != nullptr && p->selectedCount > 0 && p->selected != nullptr) {
        c.selected = p->selected;
        c.selectedCount = p->selectedCount;
    }
    c.m = c.selectedCount > 0 ? c.selectedCount : c.global->count;
    return c;
}

/* The row count the request asks for: -1 the detail limit (when set), any other value below 1 all rows. */
int32_t askedRows(const GuiConnection* g, int32_t rows) {
    if (rows == -1) return g != nullptr && g->detailLimit > 0 ? g->detailLimit : -1;
    return rows < 1 ? -1 : rows;
}

/*
** The order fields after an ordered flag of 1. PORTQUERYSTR's column is a
** place among the selected columns: one outside them leaves the query
** unordered. The statistic is a place in the session's statistics list.
*/
int32_t readOrder(RGRDStr* state, QovitcpSocket* s, CrossClass* rec, int32_t textForm, const Columns& cols) {
    int32_t f[8];
    if (twvGuiGet(s, f, sizeof f) != 0) return TWV_GUI_SOCKET_FAILED;
    static constexpr int32_t kBytes[8] = {B_ITEMS, B_P1, B_P2, B_KIND, B_CUBE_ORDER, B_HORIZON, B_COLUMN, B_STAT};
    for (int32_t i = 0; i < 8; ++i) word(rec, kBytes[i]) = f[i];
    word(rec, B_ORDERED) = 1;
    if (textForm != 0) {
        const int32_t place = f[6];
        const int32_t places = cols.selectedCount > 0 ? cols.selectedCount : cols.global->count;
        if (place < 0 || place >= places) {
            for (int32_t b = B_ORDERED; b <= B_ITEMS; b += 4) word(rec, b) = 0;
            return 0;
        }
        word(rec, B_COLUMN) = cols.at(place);
    }
    const GuiConnection* g = twvGui(state);
    const int32_t stat = f[7];
    if (g != nullptr && g->statCount > 0 && g->statMap != nullptr && stat >= 0 && stat < g->statCount)
        word(rec, B_STAT) = g->statMap[stat];
    return 0;
}

/* n bytes from the grid in pieces of at most piece bytes. */
int32_t gridRead(RGRDStr* state, void* into, int64_t n, int64_t piece, const uint32_t* map) {
    auto* p = static_cast<uint8_t*>(into);
    for (int64_t at = 0; at < n; at += piece) {
        const int64_t k = n - at < piece ? n - at : piece;
        if (TwvSafeGridRead(state->gridChannel, p + at, k, map) != QOV_OK) return TWV_GUI_GRID_FAILED;
    }
    return 0;
}

/* The answer's buffers, kept for the request. */
struct Buffers {
    int32_t* index;
    double* numbers;
    char* texts;
    int64_t textBytes;
};

/*
** One flag exchange: the grid's flag, a buffer of bytes taken for a
** non-zero flag when none is held (none to be had makes the flag 0), the
** flag echoed. 0 with *go the echoed flag, or the grid's failure.
*/
int32_t exchange(RGRDStr* state, void** buffer, int64_t bytes, int32_t* go, int32_t* result) {
    int32_t flag = 0;
    if (twvGuiGridGetI32(state, &flag) != 0) return TWV_GUI_GRID_FAILED;
    if (flag == 0) *result = TWV_GUI_NO_ROW_DATA;
    if (flag != 0 && *buffer == nullptr) {
        *buffer = bytes > 0 && bytes <= INT64_MAX / 2
                      ? state->procPool->alloc(state->procPool, static_cast<uint64_t>(bytes), 0)
                      : nullptr;
        if (*buffer == nullptr) {
            flag = 0;
            *result = TWV_GUI_NO_MEMORY;
        }
    }
    if (twvGuiGridPutI32(state, flag) != 0) return TWV_GUI_GRID_FAILED;
    *go = flag;
    return 0;
}

int32_t textLength(const char* p, int32_t w) {
    while (w > 0 && (p[w - 1] == ' ' || p[w - 1] == '\0')) --w;
    return w;
}

/* One column's r values to the GUI, or traced. */
int32_t sendColumn(QovitcpSocket* s, const NameInfo& v, int32_t r, const Buffers& b, int32_t w) {
    const int32_t nameLen = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    for (int32_t i = 0; i < r; ++i) {
        if (v.kind != 0) {
            if (s == nullptr) xpslog("processPortQuery: [%.*s:%.99f]", nameLen, v.name, b.numbers[i]);
            else if (twvGuiPutF64(s, b.numbers[i]) != 0) return TWV_GUI_SOCKET_FAILED;
            continue;
        }
        const char* t = b.texts + static_cast<int64_t>(i) * w;
        const int32_t len = textLength(t, w);
        if (s == nullptr) {
            if (len > 0) xpslog("processPortQuery: [%.*s:'%.*s']", nameLen, v.name, len, t);
            continue;
        }
        /* an all-blank value goes out as its first byte */
        if (twvGuiPutText(s, t, len > 0 ? len : (w > 0 ? 1 : 0)) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

/* The row data after the total: the index block, then each column behind its flag. */
int32_t relayRows(RGRDStr* state, QovitcpSocket* s, int32_t r, int32_t textForm, const Columns& cols, Buffers& b,
                  int32_t* result) {
    int32_t go = 0;
    int32_t rc = exchange(state, reinterpret_cast<void**>(&b.index), 4 * static_cast<int64_t>(r), &go, result);
    if (rc != 0 || go == 0) return rc;
    /* the grid's per-row words are its own: read and not passed on */
    if ((rc = gridRead(state, b.index, 4 * static_cast<int64_t>(r), kIntPiece, intmap)) != 0) return rc;
    if (twvGuiGridPutI32(state, 1) != 0) return TWV_GUI_GRID_FAILED;
    const int32_t type = (state->options.modeFlags & kQuadraticFlag) != 0 ? 1 : 0;
    const uint32_t* cmap = state->gridClient.charMap != nullptr ? state->gridClient.charMap : chrmap;
    for (int32_t place = 0; place < cols.m; ++place) {
        const int32_t g = cols.at(place);
        if (g < 0 || g >= cols.global->count || cols.global->info == nullptr || cols.global->info[g] == nullptr)
            return TWV_GUI_GRID_FAILED; /* a column the answer cannot be placed by */
        const NameInfo& v = *cols.global->info[g];
        const int32_t w = v.kind != 0 ? 8 : (v.attr[0] > 0 ? v.attr[0] : 0);
        if (v.kind != 0) {
            rc = exchange(state, reinterpret_cast<void**>(&b.numbers), 8 * static_cast<int64_t>(r), &go, result);
            if (rc != 0 || go == 0) return rc;
            if ((rc = gridRead(state, b.numbers, 8 * static_cast<int64_t>(r), kDoublePiece, dblmap)) != 0) return rc;
        } else {
            const int64_t bytes = static_cast<int64_t>(r) * w;
            if (b.texts != nullptr && b.textBytes < bytes) {
                twvPoolFree(state, b.texts);
                b.texts = nullptr;
            }
            const bool fresh = b.texts == nullptr;
            rc = exchange(state, reinterpret_cast<void**>(&b.texts), bytes > 0 ? bytes : 1, &go, result);
            if (rc != 0 || go == 0) return rc;
            if (fresh) b.textBytes = bytes > 0 ? bytes : 1;
            if ((rc = gridRead(state, b.texts, bytes, kCharPiece, cmap)) != 0) return rc;
        }
        /* PORTQUERY leaves out a column the current position type does not have */
        const int32_t* own = cols.global->listIndex[type];
        if (textForm == 0 && own != nullptr && own[g] == -1) continue;
        if ((rc = sendColumn(s, v, r, b, w)) != 0) return rc;
    }
    return 0;
}

}  // namespace

int32_t processPortQuery(RGRDStr* state, QovitcpSocket* s, QovpStmtNode* stmt, int32_t textForm) {
    GuiConnection* g = twvGui(state);
    if (state->gridClient.columns.global.info == nullptr) {
        /* no column command came first: every column, and the grid told so */
        const int32_t rc = processPortCols(state, nullptr, 1, nullptr, 0);
        if (rc != 0) return rc;
    }
    const bool live = g == nullptr || g->gridStopped == 0;
    if (textForm != 0 && live && twvGuiGridPutI32(state, kTagPortQueryStr) != 0) return TWV_GUI_GRID_FAILED;
    const Columns cols = columnsOf(state);
    int32_t head[3] = {1, -1, 0};
    if (s != nullptr && twvGuiGet(s, head, sizeof head) != 0) return TWV_GUI_SOCKET_FAILED;
    CrossClass rec{};
    auto finish = [&](int32_t result) {
        TwvFreeCrossClass(state, &rec);
        return result;
    };
    int32_t rc = readClassStringsFromUI(state, s, &rec);
    if (rc != 0) return finish(rc);
    word(&rec, B_FIRST) = head[0];
    word(&rec, B_ROWS) = askedRows(g, head[1]);
    word(&rec, B_CUBE) = head[2];
    TwvQueryCheckClassVars(state, &rec);
    rec.rec.queryKind = TWV_QK_DETAILS;
    if (s != nullptr) {
        int32_t ordered = 0;
        if (twvGuiGetI32(s, &ordered) != 0) return finish(TWV_GUI_SOCKET_FAILED);
        if (ordered == 1 && (rc = readOrder(state, s, &rec, textForm, cols)) != 0) return finish(rc);
        if (twvGuiAck(s) != 0) return finish(TWV_GUI_SOCKET_FAILED);
    } else if (twvSlotInt(stmt, kSlotOrderBy, 0) != 0) {
        TwvQueryFirstNumSets(state, stmt, &rec, 0);
        TwvQueryOrderByParms(state, stmt, &rec);
    } else {
        word(&rec, B_ORDERED) = 1;
        word(&rec, B_KIND) = kOrderColumns;
        word(&rec, B_ITEMS) = 1;
        word(&rec, B_COLUMN) = cols.selectedCount > 0 ? cols.selected[0] : 0;
    }
    int32_t r = 0, sent = 0;
    /* a grid that failed a query has left its loop: the answer is empty without asking it */
    if (live) {
        if (TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK) return finish(TWV_GUI_GRID_FAILED);
        sent = 1;
        if ((rc = getRowsFromGrid(state, &r)) != 0) return finish(rc);
    }
    int32_t result = 0;
    Buffers b{};
    if (r < 1) {
        if (s == nullptr) xpslog("processPortQuery: [nRows:%d]", r);
        else if (twvGuiPutI32(s, r) != 0) result = TWV_GUI_SOCKET_FAILED;
    } else {
        int32_t total = 0;
        if (s != nullptr && twvGuiPutI32(s, r) != 0) return finish(TWV_GUI_SOCKET_FAILED);
        if (twvGuiGridGetI32(state, &total) != 0) return finish(TWV_GUI_GRID_FAILED);
        if (s != nullptr && twvGuiPutI32(s, total) != 0) return finish(TWV_GUI_SOCKET_FAILED);
        rc = relayRows(state, s, r, textForm, cols, b, &result);
        if (rc != 0) result = rc;
    }
    twvPoolFree(state, b.index);
    twvPoolFree(state, b.numbers);
    twvPoolFree(state, b.texts);
    if (result == TWV_GUI_GRID_FAILED || result == TWV_GUI_SOCKET_FAILED) return finish(result);
    const int32_t closed = TwvGuiQueryClose(state, sent);
    return finish(closed != 0 ? closed : result);
}
