/*
** The GUI's value queries: QUERY and CASHFLOW outside STRESS tasks, the
** request part every query command shares and the opening and closing of
** the grid's answer.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/scenario/twvscenario.h"
#include "twvgui.h"
#include "twvguiquery.h"

namespace {

constexpr int32_t kRowsFollow = 8809;
constexpr int32_t kGridNoMemory = 8810;
constexpr int32_t kGridFailed = 8807;
constexpr int32_t kJournalsPending = 8813;
constexpr uint32_t kQryInstVars = 0x40000u;
constexpr uint32_t kHorizonStats = 0x8000u | 0x08000000u | 0x10000000u;
constexpr int32_t kRowStats = 3; /* NINST, EXPIREDATETIME, ALERTDATETIME */
constexpr int32_t kValueStat = 3;

/* Words of the query record by byte position. */
int32_t& word(CrossClass* rec, int32_t byte) { return rec->rec.words32[(byte - 32) / 4]; }

enum : int32_t {
    B_FIRST_SET = 32,
    B_NUM_SETS = 36,
    B_ORDERED = 44,
    B_ORDER_P1 = 48,
    B_ORDER_P2 = 52,
    B_ORDER_STAT = 56,
    B_ORDER_SCEN = 60,
    B_ORDER_SCEN_HORIZON = 64,
    B_ORDER_HORIZON = 68,
    B_ORDER_CUBE = 72,
    B_ORDER_VAR = 76,
    B_ORDER_KIND = 80,
    B_ORDER_ITEMS = 84
};

/* The horizons of logical cube k. */
int32_t cubeHorizons(RGRDStr* state, int32_t k) {
    const TwvRunItems& it = state->gridClient.items;
    if (TwvComparedCubes(state) > 1 && it.parents != nullptr && k < it.parentCount) return it.parents[k].horizonCount;
    return it.cube.horizonCount;
}

/* No order at all: the flag and every order field 0. */
void unordered(CrossClass* rec) {
    for (int32_t b = B_ORDERED; b <= B_ORDER_ITEMS; b += 4) word(rec, b) = 0;
}

/*
** The GUI's positions made the grid's: the order variable of kind 0 through
** the GUI order, the order horizon global. A position outside the GUI's
** order or the statistics leaves the request unordered.
*/
void globalOrder(RGRDStr* state, CrossClass* rec) {
    const GuiConnection* g = twvGui(state);
    if (word(rec, B_ORDER_KIND) == 0) {
        const int32_t p = word(rec, B_ORDER_VAR);
        if (p < 0 || g->ovOrder == nullptr || p >= g->ovShownCount) {
            unordered(rec);
            return;
        }
        word(rec, B_ORDER_VAR) = g->ovOrder[p];
    }
    const int32_t stat = word(rec, B_ORDER_STAT);
    if (stat < 0 || stat >= TwvGetNumSelectedStats(state->querySession.statsMap)) {
        unordered(rec);
        return;
    }
    const int32_t cubes = TwvGuiLogicalCubes(state);
    const int32_t orderCube = word(rec, B_ORDER_CUBE);
    if (state->taskKind == TWV_TASK_STRESS) {
        const int32_t h = word(rec, B_ORDER_HORIZON);
        if (cubes > 1) {
            word(rec, B_ORDER_SCEN) = orderCube;
            word(rec, B_ORDER_HORIZON) = orderCube;
        } else {
            word(rec, B_ORDER_HORIZON) = 0;
        }
        const int32_t idx = TwvScenGetHorizIdx(state, word(rec, B_ORDER_SCEN), word(rec, B_ORDER_SCEN_HORIZON), h,
                                               word(rec, B_ORDER_KIND), 1);
        word(rec, B_ORDER_SCEN_HORIZON) = idx > 0 ? idx : 0;
        return;
    }
    int32_t offset = 0;
    for (int32_t k = 0; cubes > 1 && k < orderCube && k < cubes; ++k) {
        const int32_t h = cubeHorizons(state, k);
        offset += h > 1 ? h : 1;
    }
    const int32_t h = word(rec, B_ORDER_HORIZON);
    word(rec, B_ORDER_SCEN_HORIZON) = 0;
    word(rec, B_ORDER_HORIZON) = offset + (h > 0 ? h : 0);
}

/* CASHFLOW's picked variables: n numbers; only those naming a cash-flow output variable are marked. */
int32_t readCashflowPicks(RGRDStr* state, QovitcpSocket* s, TwvGuiCfSelection* sel) {
    int32_t n = 0;
    if (twvGuiGetI32(s, &n) != 0) return TWV_GUI_SOCKET_FAILED;
    if (n < 0) n = 0; /* no numbers follow a negative count */
    TwvGuiFreeCfSelection(state, sel);
    QOVPool* p = state->procPool;
    if (n > 0) {
        sel->numbers = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (sel->numbers == nullptr) return TWV_GUI_NO_MEMORY;
        sel->count = n;
        if (twvGuiGet(s, sel->numbers, 4 * static_cast<int64_t>(n)) != 0) return TWV_GUI_SOCKET_FAILED;
    }
    const int32_t k = state->outVars.trailingCount;
    if (k > 0) {
        sel->flags = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(k), QOV_ALLOC_ZERO));
        if (sel->flags == nullptr) return TWV_GUI_NO_MEMORY;
        sel->flagCount = k;
    }
    for (int32_t i = 0; i < sel->count; ++i)
        if (sel->numbers[i] >= 0 && sel->numbers[i] < sel->flagCount) sel->flags[sel->numbers[i]] = 1;
    return 0;
}

/* The request's order fields after the ordered flag; both order notes are logged. */
int32_t readOrder(RGRDStr* state, QovitcpSocket* s, CrossClass* rec) {
    int32_t f[10];
    if (twvGuiGet(s, f, sizeof f) != 0) return TWV_GUI_SOCKET_FAILED;
    static constexpr int32_t kBytes[10] = {B_ORDER_ITEMS, B_ORDER_P1,          B_ORDER_P2,  B_ORDER_KIND,
                                           B_ORDER_CUBE,  B_ORDER_HORIZON,     B_ORDER_VAR, B_ORDER_STAT,
                                           B_ORDER_SCEN,  B_ORDER_SCEN_HORIZON};
    for (int32_t i = 0; i < 10; ++i) word(rec, kBytes[i]) = f[i];
    word(rec, B_ORDERED) = 1;
    xpslog("HandleBasicQuery: [orderbyCube:%d]", f[4]);
    xpslog("HandleBasicQuery: [orderbyHoriz:%d]", f[5]);
    return 0;
}

/* A pool buffer of n bytes, or null; n checked before it is asked for. */
void* poolBytes(RGRDStr* state, int64_t n) {
    if (n <= 0 || n > INT64_MAX / 2) return nullptr;
    return state->procPool->alloc(state->procPool, static_cast<uint64_t>(n), QOV_ALLOC_ZERO);
}

void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/* One set's answer as the grid sends it, and the buffers it is read into. */
struct SetAnswer {
    int32_t r;         /* rows per set */
    int32_t stats;     /* doubles after each row's header */
    int64_t rowBytes;  /* 80 + 8 stats */
    uint8_t* rows;     /* r rows */
    int32_t* keyIdx;   /* r x class variables */
    uint8_t* keyBlock; /* the set's key values */
};

const OSTREL_HEADERROW* rowAt(const SetAnswer& a, int32_t i) {
    return reinterpret_cast<const OSTREL_HEADERROW*>(a.rows + a.rowBytes * i);
}
const double* statsAt(const SetAnswer& a, int32_t i) {
    return reinterpret_cast<const double*>(a.rows + a.rowBytes * i + sizeof(OSTREL_HEADERROW));
}

/* The extras before the key part: benchmark values, computed values, query instrument values. */
int32_t readSetExtras(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    const RgrdBenchmarks& b = state->benchmarks;
    if (b.resultRowLength > 0 && twvGuiGridInto(ch, b.resultBlock, b.resultRowLength, b.resultMap) != 0)
        return TWV_GUI_GRID_FAILED;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (c.blockBytes > 0 && twvGuiGridInto(ch, c.block, c.blockBytes, c.typeMap) != 0) return TWV_GUI_GRID_FAILED;
    const TwvQryInstVars* iv = state->querySession.instVars;
    if ((state->options.runFlags & kQryInstVars) != 0 && iv != nullptr && iv->activeCount > 0) {
        const int32_t a = iv->activeCount, cubes = TwvGuiLogicalCubes(state);
        if (a > iv->defaultCount || cubes > iv->valueCubes) return TWV_GUI_GRID_FAILED;
        if (TwvSafeGridRead(ch, iv->values[0], 8 * static_cast<int64_t>(a) * cubes, dblmap) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
    }
    return 0;
}

/* The set's rows and key indexes; without their buffers they are read and dropped. */
int32_t readSetRows(RGRDStr* state, SetAnswer& a) {
    QovGridChannel* ch = state->gridChannel;
    for (int32_t i = 0; i < a.r; ++i) {
        uint8_t* row = a.rows != nullptr ? a.rows + a.rowBytes * i : nullptr;
        if (twvGuiGridInto(ch, row, sizeof(OSTREL_HEADERROW), OSTREL_HEADERROW_map) != 0 ||
            twvGuiGridInto(ch, row != nullptr ? row + sizeof(OSTREL_HEADERROW) : nullptr,
                           8 * static_cast<int64_t>(a.stats), dblmap) != 0)
            return TWV_GUI_GRID_FAILED;
    }
    const int64_t keys = static_cast<int64_t>(a.r) * state->classVars.keyCount;
    if (keys > 0 && twvGuiGridInto(ch, a.keyIdx, 4 * keys, intmap) != 0) return TWV_GUI_GRID_FAILED;
    return 0;
}

bool horizonStats(const RGRDStr* state, const OSTREL_HEADERROW* row) {
    const TwvOutVarSet& o = state->outVars;
    return row->outVar >= 0 && row->outVar < o.outVarCount && o.outVarTypes != nullptr &&
           (o.outVarTypes[row->outVar] & kHorizonStats) != 0;
}

/*
** One set to the GUI: key values (QUERY), the three variable blocks, then
** per logical cube its row statistics, the VALUE of each output variable
** and, per horizon, the statistics of the variables that carry them. The
** cube walk stays within the set's rows.
*/
int32_t sendSet(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, CrossClass* rec, const SetAnswer& a,
                const TwvGuiCfSelection* sel, int32_t v, int32_t t) {
    if (cashflow == 0 && rec->rec.word0 > 0) sendClassStringsToUI(state, s, rec, a.keyIdx, a.keyBlock);
    const RgrdBenchmarks& b = state->benchmarks;
    const TwvRunItems& it = state->gridClient.items;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    const int32_t computed = it.computedInfo != nullptr ? it.computedCount : 0;
    const int32_t cubeOwn = twvGuiCubeComputedCount(state);
    if (s == nullptr) xpslog("processQueryPrice: benchmarks");
    int32_t rc = sendVarData(state, s, b.resultColumns, b.resultDescs, 1, b.resultBlock, b.resultRowLength, nullptr);
    if (rc != 0) return rc;
    if (s == nullptr) xpslog("processQueryPrice: computed variables");
    rc = sendVarData(state, s, cubeOwn, it.computedInfo, -1, c.block, c.blockBytes, c.received);
    if (rc != 0) return rc;
    if (s == nullptr) xpslog("processQueryPrice: ad-hoc variables");
    rc = sendVarData(state, s, computed - cubeOwn, it.computedInfo != nullptr ? it.computedInfo + cubeOwn : nullptr, -1,
                     c.block, c.blockBytes, c.received != nullptr ? c.received + cubeOwn : nullptr);
    if (rc != 0) return rc;
    const int32_t kind = cashflow != 0 ? 1 : 0;
    int32_t first = 0;
    for (int32_t cube = 0; cube < TwvGuiLogicalCubes(state) && first < a.r; ++cube) {
        const int32_t h = cubeHorizons(state, cube);
        const double* rowStats = statsAt(a, first);
        if (s == nullptr) {
            xpslog("processQueryPrice: [logCubeIdx:%d]", cube);
            xpslog("processQueryPrice: basecase");
            for (int32_t m = 0; m < kRowStats; ++m) {
                const char* name = TwvGuiStatName(m);
                xpslog("processQueryPrice: [statName:%.*s][statsPtr:%.99f]", static_cast<int>(std::strlen(name)), name,
                       rowStats[m]);
            }
        } else if (twvGuiPut(s, rowStats, 8 * kRowStats) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        for (int32_t j = 0; j < v && first + j < a.r; ++j) {
            rc = sendOVStats(state, s, rowAt(a, first + j), kind, sel, kValueStat, kValueStat + 1,
                             statsAt(a, first + j));
            if (rc != 0) return rc;
        }
        for (int32_t hh = 0; hh < h; ++hh) {
            const int32_t at = first + hh * v;
            if (s == nullptr && at < a.r) {
                if (hh == 0) {
                    xpslog("processQueryPrice: horizon index %d", rowAt(a, at)->horizon);
                } else {
                    xpslog("processQueryPrice: statistics at horizon index %d will not be logged",
                           rowAt(a, at)->horizon);
                    continue;
                }
            }
            for (int32_t j = 0; j < v && at + j < a.r; ++j) {
                const OSTREL_HEADERROW* row = rowAt(a, at + j);
                if (!horizonStats(state, row)) continue;
                rc = sendOVStats(state, s, row, kind, sel, kValueStat + 1, t, statsAt(a, at + j));
                if (rc != 0) return rc;
            }
        }
        first += (h >= 1 ? h : 1) * v;
    }
    return 0;
}

}  // namespace

int32_t TwvGuiLogicalCubes(RGRDStr* state) {
    const int32_t c = TwvComparedCubes(state);
    return c > 1 ? c : 1;
}

void TwvGuiFreeCfSelection(RGRDStr* state, TwvGuiCfSelection* sel) {
    if (sel == nullptr) return;
    poolFree(state, sel->numbers);
    poolFree(state, sel->flags);
    *sel = TwvGuiCfSelection{};
}

int32_t getRowsFromGrid(RGRDStr* state, int32_t* rows) {
    for (;;) {
        int32_t status = 0;
        if (twvGuiGridGetI32(state, &status) != 0) return TWV_GUI_GRID_FAILED;
        switch (status) {
            case kRowsFollow: return twvGuiGridGetI32(state, rows);
            case kGridNoMemory: {
                int32_t n = 0;
                if (twvGuiGridGetI32(state, &n) != 0) return TWV_GUI_GRID_FAILED;
                xpmlog(TWV_MSG_GROUP, 342, nullptr);
                if (n != 0) xpmlog(TWV_MSG_GROUP, 343, "%d", n);
                xpmlog(TWV_MSG_GROUP, 344, nullptr);
                *rows = -1;
                return 0;
            }
            case kGridFailed:
                xpmlog(TWV_MSG_GROUP, 222, nullptr);
                /* the grid has left its loop: it sends no closing journals and takes no more queries */
                if (GuiConnection* g = twvGui(state)) g->gridStopped = 1;
                if (TwvReadJournalsFromGrid(state) != 0) {
                    xpmlog(TWV_MSG_GROUP, 146, nullptr);
                    return TWV_GUI_GRID_FAILED;
                }
                return 0;
            case kJournalsPending:
                if (TwvReadJournalsFromGrid(state) != 0) {
                    xpmlog(TWV_MSG_GROUP, 3931, nullptr);
                    return TWV_GUI_GRID_FAILED;
                }
                continue;
            default: xpmlog(TWV_MSG_GROUP, 341, nullptr); return TWV_GUI_GRID_FAILED;
        }
    }
}

int32_t TwvGuiQueryClose(RGRDStr* state, int32_t sent) {
    const GuiConnection* g = twvGui(state);
    if (sent == 0 || (g != nullptr && g->gridStopped != 0)) return 0;
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 146, nullptr);
        return TWV_GUI_GRID_FAILED;
    }
    return 0;
}

namespace {

/* The class-variable names of a replayed QUERY statement. */
constexpr int32_t kStmtClassNames = 3;

/*
** A replayed QUERY statement naming class variables: the first record of
** the chain its parse makes takes the place of the handler's record; the
** run's own query chain stays as it was and the other records are freed.
*/
void takeStatementsQuery(RGRDStr* state, QovpStmtNode* stmt, CrossClass* record) {
    void* const head = state->queryChainHead;
    auto* const tail = static_cast<CrossClass*>(state->queryChainTail);
    TwvParseQueryStmt(state, stmt);
    CrossClass* made = tail != nullptr ? tail->next : static_cast<CrossClass*>(state->queryChainHead);
    if (tail != nullptr) tail->next = nullptr;
    state->queryChainHead = head;
    state->queryChainTail = tail;
    if (made == nullptr) return;
    const int32_t kind = record->rec.queryKind;
    TwvFreeCrossClass(state, record);
    *record = *made;
    record->next = nullptr;
    record->chainPos = TWV_CHAIN_ONLY;
    TwvQueryCheckClassVars(state, record);
    record->rec.queryKind = kind;
    CrossClass* rest = made->next;
    poolFree(state, made);
    while (rest != nullptr) {
        CrossClass* next = rest->next;
        TwvFreeCrossClass(state, rest);
        poolFree(state, rest);
        rest = next;
    }
}

}  // namespace

int32_t HandleBasicQuery(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, int32_t* rows, int32_t* totalSets,
                         TwvGuiCfSelection* sel, CrossClass* record, QovpStmtNode* stmt, int32_t* sent) {
    GuiConnection* g = twvGui(state);
    *rows = 0;
    *totalSets = 0;
    *sent = 0;
    if (g == nullptr || createOutVarRezu(state) != 0) return TWV_GUI_NO_MEMORY;
    int32_t window[2] = {1, 1};
    if (s != nullptr && twvGuiGet(s, window, sizeof window) != 0) return TWV_GUI_SOCKET_FAILED;
    int32_t rc = readClassStringsFromUI(state, s, record);
    if (rc != 0) return rc;
    if (record->keyFlags != nullptr) TwvQueryCheckClassVars(state, record);
    record->rec.queryKind = state->taskKind == TWV_TASK_STRESS ? TWV_QK_VALUES : TWV_QK_STATISTICS;
    word(record, B_FIRST_SET) = window[0];
    word(record, B_NUM_SETS) = window[1] == -1 ? g->rowLimit : (window[1] < 1 ? -1 : window[1]);
    int32_t ordered = 0;
    if (s != nullptr && twvGuiGetI32(s, &ordered) != 0) return TWV_GUI_SOCKET_FAILED;
    if (ordered == 1) {
        if ((rc = readOrder(state, s, record)) != 0) return rc;
        globalOrder(state, record);
    }
    if (cashflow != 0 && s != nullptr && (rc = readCashflowPicks(state, s, sel)) != 0) return rc;
    if (s == nullptr && stmt != nullptr && twvSlotListCount(stmt, kStmtClassNames) > 0) {
        takeStatementsQuery(state, stmt, record);
    } else if (s == nullptr && stmt != nullptr) {
        TwvQueryFirstNumSets(state, stmt, record, 0);
        TwvQueryOrderByParms(state, stmt, record);
    }
    /* a grid that failed a query has left its loop: the answer is empty without asking it */
    if (g->gridStopped == 0) {
        if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, record, nullptr) != QOV_OK)
            return TWV_GUI_GRID_FAILED;
        *sent = 1;
        if ((rc = getRowsFromGrid(state, rows)) != 0) return rc;
    }
    if (*rows < 1) {
        if (s != nullptr && (twvGuiAck(s) != 0 || twvGuiPutI32(s, *rows) != 0)) return TWV_GUI_SOCKET_FAILED;
        return 0;
    }
    return twvGuiGridGetI32(state, totalSets);
}

int32_t processQueryPrice(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, QovpStmtNode* stmt) {
    const TwvOutVarSet& o = state->outVars;
    const int32_t perLevel = CalcNOutVarSetsPerLev(state);
    const int32_t v = o.outVarCount - (o.hasValueCopy != 0 ? 1 : 0);
    SetAnswer a{};
    a.r = state->taskKind == TWV_TASK_QUERY ? v * perLevel : v;
    a.stats = TwvGetNumSelectedStats(state->querySession.statsMap);
    a.rowBytes = static_cast<int64_t>(sizeof(OSTREL_HEADERROW)) + 8 * static_cast<int64_t>(a.stats);
    CrossClass record{};
    TwvGuiCfSelection sel{};
    int32_t rows = 0, total = 0, sent = 0;
    int32_t rc = HandleBasicQuery(state, s, cashflow, &rows, &total, &sel, &record, stmt, &sent);
    auto finish = [&](int32_t result) {
        TwvFreeCrossClass(state, &record);
        TwvGuiFreeCfSelection(state, &sel);
        poolFree(state, a.rows);
        poolFree(state, a.keyIdx);
        poolFree(state, a.keyBlock);
        /* a GUI gone amid the reply still has the grid's answer read to its end, closing journals too */
        if (result == TWV_GUI_GRID_FAILED) return result;
        const int32_t closed = TwvGuiQueryClose(state, sent);
        return closed != 0 ? closed : result;
    };
    if (rc != 0 || rows < 1) return finish(rc);
    if (a.r < 1 || v < 1) return finish(TWV_GUI_GRID_FAILED); /* rows the client cannot place */
    /*
    ** A buffer that cannot be had leaves the GUI without the answer, but the
    ** sets are still read and dropped: the grid sends them all, and the
    ** session's end code must come after the closing journals.
    */
    bool starved = false;
    RgrdBenchmarks& b = state->benchmarks;
    if (b.resultRowLength > 0 && b.resultBlock == nullptr) {
        b.resultBlock = static_cast<uint8_t*>(poolBytes(state, b.resultRowLength));
        if (b.resultBlock != nullptr) b.resultBlockBytes = b.resultRowLength;
        starved = starved || b.resultBlock == nullptr;
    }
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (c.blockBytes > 0 && c.block == nullptr) {
        c.block = static_cast<uint8_t*>(poolBytes(state, c.blockBytes));
        starved = starved || c.block == nullptr;
    }
    const int64_t keys = static_cast<int64_t>(a.r) * state->classVars.keyCount;
    if (a.rowBytes > INT64_MAX / a.r) return finish(TWV_GUI_GRID_FAILED); /* rows no buffer could hold */
    a.rows = static_cast<uint8_t*>(poolBytes(state, a.rowBytes * a.r));
    a.keyIdx = keys > 0 ? static_cast<int32_t*>(poolBytes(state, 4 * keys)) : nullptr;
    starved = starved || a.rows == nullptr || (keys > 0 && a.keyIdx == nullptr);
    if (twvGuiGridPutI32(state, a.r) != 0) return finish(TWV_GUI_GRID_FAILED);
    const int32_t t = a.stats;
    const int32_t sets = rows / a.r;
    /*
    ** Once a write to the GUI fails the GUI gets nothing more, but the sets
    ** are still read: the grid sends them all, and the session's end code
    ** must come after its closing journals.
    */
    bool gone = starved;
    if (s == nullptr) {
        if (!starved) xpslog("processQueryPrice: [nSets:%d]", sets);
        if (!starved) xpslog("processQueryPrice: [nSetsMax:%d]", total / a.r);
    } else if (!starved && (twvGuiAck(s) != 0 || twvGuiPutI32(s, sets) != 0 || twvGuiPutI32(s, total / a.r) != 0)) {
        gone = true;
    }
    for (int32_t set = 0; set < sets; ++set) {
        if ((rc = readSetExtras(state)) != 0) return finish(rc);
        QovStatus st = QOV_OK;
        void* k = TwvReceiveHeaderKeys(state, &record, a.keyBlock, &st);
        if (st == TWV_S_NOSTATE) {
            /* no room for the key values: they were dropped, and so is the rest */
            starved = gone = true;
        } else if (st != QOV_OK) {
            break; /* the remaining sets are not read */
        }
        if (k != nullptr) a.keyBlock = static_cast<uint8_t*>(k);
        if ((rc = readSetRows(state, a)) != 0) return finish(rc);
        if (gone) continue;
        if ((rc = sendSet(state, s, cashflow, &record, a, &sel, v, t)) == TWV_GUI_SOCKET_FAILED) gone = true;
        else if (rc != 0) return rc;
    }
    if (starved) return finish(TWV_GUI_NO_MEMORY);
    return finish(gone ? TWV_GUI_SOCKET_FAILED : 0);
}

int32_t twvGuiCubeComputedCount(RGRDStr* state) {
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    const TwvRunItems& it = state->gridClient.items;
    const int32_t own = c.ownInfo != nullptr ? c.ownCount : 0;
    const int32_t computed = it.computedInfo != nullptr ? it.computedCount : 0;
    return computed - (own < computed ? own : computed);
}

int32_t twvGuiGridInto(QovGridChannel* ch, void* into, int64_t n, const uint32_t* map) {
    if (n <= 0) return 0;
    if (into != nullptr) return TwvSafeGridRead(ch, into, n, map) == QOV_OK ? 0 : TWV_GUI_GRID_FAILED;
    /* the values are dropped: read as bytes */
    char scratch[4096];
    for (int64_t at = 0; at < n; at += static_cast<int64_t>(sizeof scratch)) {
        const int64_t k = n - at < static_cast<int64_t>(sizeof scratch) ? n - at : static_cast<int64_t>(sizeof scratch);
        if (TwvSafeGridRead(ch, scratch, k, chrmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    }
    return 0;
}
