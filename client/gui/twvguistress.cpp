/*
** The GUI's value queries of a STRESS session: per set and output variable
** one value row with the base-case value and the value of every horizon of
** every scenario, those of the cube's stored result sets first, then those
** the GUI listed itself.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/scenario/twvscenario.h"
#include "twvgui.h"
#include "twvguiquery.h"

namespace {

constexpr int32_t kRowStats = 3;

/* The horizons of a scenario's horizon set. */
int32_t horizonsOf(const Scenario* sc) {
    return sc->baseline != nullptr && sc->baseline->horizonCount > 0 ? sc->baseline->horizonCount : 0;
}

const ScenResultSet* resultSets(RGRDStr* state) {
    const ScenarioState* ss = TwvScenState(state);
    return ss != nullptr ? ss->resultSets : nullptr;
}

const Scenario* dynamicScenarios(RGRDStr* state) {
    const ScenarioState* ss = TwvScenState(state);
    return ss != nullptr ? ss->scenarios : nullptr;
}

/* Grow a command's buffer of int32 or double items to n: false without memory. */
template <typename T>
bool grow(RGRDStr* state, T** buffer, int32_t* capacity, int32_t n) {
    if (n <= *capacity) return true;
    QOVPool* p = state->procPool;
    if (*buffer != nullptr) p->free(p, *buffer);
    *buffer = static_cast<T*>(p->alloc(p, sizeof(T) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    *capacity = *buffer != nullptr ? n : 0;
    return *buffer != nullptr;
}

/* What a command reads of the grid's rows, kept for the rows of a set. */
struct StressRead {
    OSTREL_VALUEROW row;
    int32_t* keyIdx = nullptr; /* one per class variable */
    uint8_t* keyBlock = nullptr;
    int32_t* cubePositions = nullptr; /* one per logical cube: its base-case cached positions */
    int32_t p = 0;                    /* cached entries of the set */
    int32_t* positions = nullptr;
    int32_t* states = nullptr;
    int32_t cached = 0; /* room of positions and states */
    double* values = nullptr;
    int32_t valueRoom = 0;
    int32_t m = 0;
    bool starved = false; /* a buffer could not be had: the rest is read and dropped */
};

double valueAt(const StressRead& r, int32_t k, int32_t limit) {
    return k >= 0 && k < limit && k < r.m ? r.values[k] : twvQueryMissing();
}

int32_t putValue(RGRDStr*, QovitcpSocket* s, const char* what, int32_t index, double v) {
    if (s == nullptr) {
        xpslog("processQueryStress: [%s:%d][scenValsPtr:%.99f]", what, index, v);
        return 0;
    }
    return twvGuiPutF64(s, v);
}

/*
** A selected row's values: per stored result set of the row's cube its
** base-case value and its scenarios' horizon values; with one logical cube
** then the dynamic scenarios' base-case value and values. A value past the
** row's count goes as missing.
*/
int32_t sendRowValues(RGRDStr* state, QovitcpSocket* s, const StressRead& r, int32_t cubes) {
    int32_t stored = 0;
    for (const ScenResultSet* rs = resultSets(state); rs != nullptr; rs = rs->next) ++stored;
    const int32_t n = cubes == 1 ? r.m - 1 - stored : r.m - 1;
    const int32_t cube = r.row.header.cube;
    int32_t next = 0, base = n;
    for (const ScenResultSet* rs = resultSets(state); rs != nullptr; rs = rs->next) {
        if ((cubes == 1 ? 0 : rs->value) != cube) continue;
        const double bc = valueAt(r, base++, r.m);
        if (s == nullptr) {
            xpslog("processQueryStress: [resultSetName:%s][baseCaseValue:%.99f]", rs->name, bc);
        } else if (twvGuiPutF64(s, bc) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
        for (const Scenario* sc = rs->scenarios; sc != nullptr; sc = sc->next) {
            if (s == nullptr) xpslog("processQueryStress: [scenName:%s][nHorizons:%d]", sc->name, horizonsOf(sc));
            for (int32_t h = 0; h < horizonsOf(sc); ++h, ++next)
                if (putValue(state, s, "horizIdx", h, valueAt(r, next, n)) != 0) return TWV_GUI_SOCKET_FAILED;
        }
    }
    if (cubes != 1) return 0;
    const double bc = valueAt(r, base, r.m);
    if (s == nullptr) {
        xpslog("processQueryStress: [dynamicResultSet][baseCaseValue:%.99f]", bc);
    } else if (twvGuiPutF64(s, bc) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t h = 0; next < n; ++next, ++h)
        if (putValue(state, s, "horizIdx", h, valueAt(r, next, n)) != 0) return TWV_GUI_SOCKET_FAILED;
    return 0;
}

/*
** The head of a set after its first row: key indexes and key block, the
** cached positions and states, the benchmark and computed values. 0, 1 for
** a failed read of the position data, 0x803FC002 when its room cannot
** grow, TWV_GUI_GRID_FAILED, or 2 when the key block ends the rows.
*/
int32_t readSetHead(RGRDStr* state, CrossClass* rec, StressRead& r, int32_t cubes) {
    QovGridChannel* ch = state->gridChannel;
    const int32_t classes = state->classVars.keyCount;
    if (classes > 0 && twvGuiGridInto(ch, r.keyIdx, 4 * static_cast<int64_t>(classes), intmap) != 0)
        return TWV_GUI_GRID_FAILED;
    QovStatus st = QOV_OK;
    void* k = TwvReceiveHeaderKeys(state, rec, r.keyBlock, &st);
    if (st == TWV_S_NOSTATE) r.starved = true; /* the key values were drained */
    else if (st != QOV_OK) return 2;
    if (k != nullptr) r.keyBlock = static_cast<uint8_t*>(k);
    if (ch->read(ch, &r.p, 4, intmap) != QOV_OK || r.p < 0) return 1;
    if (twvGuiGridInto(ch, r.cubePositions, 4 * static_cast<int64_t>(cubes), intmap) != 0) return 1;
    if (r.p > 0) {
        int32_t room = r.cached;
        if (!r.starved && (!grow(state, &r.positions, &room, r.p) || !grow(state, &r.states, &r.cached, r.p)))
            r.starved = true;
        if (twvGuiGridInto(ch, r.starved ? nullptr : r.positions, 4 * static_cast<int64_t>(r.p), intmap) != 0 ||
            twvGuiGridInto(ch, r.starved ? nullptr : r.states, 4 * static_cast<int64_t>(r.p), intmap) != 0)
            return 1;
    }
    const RgrdBenchmarks& b = state->benchmarks;
    if (b.resultRowLength > 0 && twvGuiGridInto(ch, b.resultBlock, b.resultRowLength, b.resultMap) != 0)
        return TWV_GUI_GRID_FAILED;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (c.blockBytes > 0 && twvGuiGridInto(ch, c.block, c.blockBytes, c.typeMap) != 0) return TWV_GUI_GRID_FAILED;
    return 0;
}

/* The set's head to the GUI: key values (QUERY), the three variable blocks, the cached pairs. */
int32_t sendSetHead(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, const CrossClass* rec, const StressRead& r) {
    if (cashflow == 0 && rec->rec.word0 > 0) sendClassStringsToUI(state, s, rec, r.keyIdx, r.keyBlock);
    const RgrdBenchmarks& b = state->benchmarks;
    const TwvRunItems& it = state->gridClient.items;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    const int32_t computed = it.computedInfo != nullptr ? it.computedCount : 0;
    const int32_t cubeOwn = twvGuiCubeComputedCount(state);
    if (s == nullptr) xpslog("processQueryStress: benchmarks");
    int32_t rc = sendVarData(state, s, b.resultColumns, b.resultDescs, 1, b.resultBlock, b.resultRowLength, nullptr);
    if (rc != 0) return rc;
    if (s == nullptr) xpslog("processQueryStress: computed variables");
    rc = sendVarDataByScen(state, s, cubeOwn, it.computedInfo, -1, c.block, c.blockBytes, c.received, it.computedBytes,
                           c.stressScenarios);
    if (rc != 0) return rc;
    if (s == nullptr) xpslog("processQueryStress: ad-hoc variables");
    rc = sendVarDataByScen(state, s, computed - cubeOwn,
                           it.computedInfo != nullptr ? it.computedInfo + cubeOwn : nullptr, -1, c.block, c.blockBytes,
                           c.received != nullptr ? c.received + cubeOwn : nullptr,
                           it.computedBytes != nullptr ? it.computedBytes + cubeOwn : nullptr, c.stressScenarios);
    if (rc != 0) return rc;
    for (int32_t k = 0; k < r.p; ++k) {
        if (s == nullptr) {
            xpslog("processQueryStress: [posCached[%d]:%d]", k, r.positions[k]);
            xpslog("processQueryStress: [msCached[%d]:%d]", k, r.states[k]);
        } else if (twvGuiPutI32(s, r.positions[k]) != 0 || twvGuiPutI32(s, r.states[k]) != 0) {
            return TWV_GUI_SOCKET_FAILED;
        }
    }
    return 0;
}

/* The row statistics of a logical cube's block: its cube's cached positions, NINST, EXPIREDATETIME, ALERTDATETIME. */
int32_t sendCubeHead(QovitcpSocket* s, const StressRead& r, int32_t cubes) {
    const OSTREL_HEADERROW& h = r.row.header;
    const int32_t cube = h.cube;
    const int32_t cached = cube >= 0 && cube < cubes ? r.cubePositions[cube] : 0;
    const double stats[kRowStats] = {static_cast<double>(h.instCount), h.expireDateTime, h.alertDateTime};
    if (s == nullptr) {
        xpslog("processQueryStress: [cubeid:%d]", cube);
        xpslog("processQueryStress: [bcPosCached:%d]", cached);
        for (int32_t m = 0; m < kRowStats; ++m) {
            const char* name = TwvGuiStatName(m);
            xpslog("processQueryStress: [idx:%.*s][statsPtr:%.99f]", static_cast<int>(std::strlen(name)), name,
                   stats[m]);
        }
        return 0;
    }
    return twvGuiPutI32(s, cached) != 0 || twvGuiPut(s, stats, sizeof stats) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
}

/* QUERY sends the variables the GUI shows, CASHFLOW the picked cash-flow variables. */
bool selected(RGRDStr* state, int32_t cashflow, const TwvGuiCfSelection& sel, int32_t o) {
    const GuiConnection* g = twvGui(state);
    const int32_t b = state->outVars.outVarCount - state->outVars.trailingCount;
    if (cashflow == 0) return o >= 0 && o < b && o < g->ovCount && g->ovShown[o] != 0;
    return o >= b && o - b < sel.flagCount && sel.flags[o - b] != 0;
}

}  // namespace

int32_t processQueryStress(RGRDStr* state, QovitcpSocket* s, int32_t cashflow, QovpStmtNode* stmt) {
    const int32_t cubes = TwvGuiLogicalCubes(state);
    const int32_t v = state->outVars.outVarCount;
    int32_t d = 0;
    for (const Scenario* sc = dynamicScenarios(state); sc != nullptr; sc = sc->next) ++d;
    CrossClass record{};
    TwvGuiCfSelection sel{};
    StressRead r{};
    int32_t rows = 0, total = 0, sent = 0;
    int32_t rc = HandleBasicQuery(state, s, cashflow, &rows, &total, &sel, &record, stmt, &sent);
    auto finish = [&](int32_t result) {
        TwvFreeCrossClass(state, &record);
        TwvGuiFreeCfSelection(state, &sel);
        for (void* p :
             {static_cast<void*>(r.keyIdx), static_cast<void*>(r.keyBlock), static_cast<void*>(r.cubePositions),
              static_cast<void*>(r.positions), static_cast<void*>(r.states), static_cast<void*>(r.values)})
            if (p != nullptr) state->procPool->free(state->procPool, p);
        /* a GUI gone, or no memory, amid the reply still has the grid's answer read to its end, closing journals too */
        if (result != 0 && result != TWV_GUI_SOCKET_FAILED && result != TWV_GUI_NO_MEMORY) return result;
        const int32_t closed = TwvGuiQueryClose(state, sent);
        return closed != 0 ? closed : result;
    };
    if (rc != 0 || rows < 1) return finish(rc);
    if (v < 1) return finish(TWV_GUI_GRID_FAILED);
    QOVPool* pool = state->procPool;
    RgrdBenchmarks& b = state->benchmarks;
    if (b.resultRowLength > 0 && b.resultBlock == nullptr) {
        b.resultBlock =
            static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(b.resultRowLength), QOV_ALLOC_ZERO));
        if (b.resultBlock != nullptr) b.resultBlockBytes = b.resultRowLength;
        r.starved = r.starved || b.resultBlock == nullptr;
    }
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (state->gridClient.items.computedCount > 0 && state->gridClient.items.computedInfo != nullptr) {
        if (c.block != nullptr) pool->free(pool, c.block);
        c.block = nullptr;
        StressCalcComputedBufSize(state);
        if (c.blockBytes > 0) {
            c.block = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(c.blockBytes), QOV_ALLOC_ZERO));
            r.starved = r.starved || c.block == nullptr;
        }
    }
    const int32_t classes = state->classVars.keyCount;
    r.keyIdx =
        static_cast<int32_t*>(pool->alloc(pool, 4 * static_cast<uint64_t>(classes > 0 ? classes : 1), QOV_ALLOC_ZERO));
    r.cubePositions = static_cast<int32_t*>(pool->alloc(pool, 4 * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
    r.starved = r.starved || r.keyIdx == nullptr || r.cubePositions == nullptr;
    /*
    ** Once a write to the GUI fails, or a buffer cannot be had, the GUI gets
    ** nothing more, but the rows are still read: the grid sends them all.
    */
    bool gone = r.starved || (s != nullptr && twvGuiAck(s) != 0);
    const int32_t q = cubes * v;
    const int32_t sets = rows / q, setsMax = total / q;
    int32_t picked = 0;
    for (int32_t k = 0; k < sel.flagCount; ++k) picked += sel.flags[k] != 0 ? 1 : 0;
    const GuiConnection* g = twvGui(state);
    const int32_t perSet = cashflow != 0 ? picked : g->ovShownCount - state->outVars.trailingCount;
    const int32_t rowTotal = perSet * sets;
    if (s == nullptr && !gone) {
        xpslog("processQueryStress: [nRowsActual:%d][nSets:%d][nSetsMax:%d]", rowTotal, sets, setsMax);
        xpslog("processQueryStress: [nDynamicScens:%d]", d);
    } else if (!gone && (twvGuiPutI32(s, rowTotal) != 0 || twvGuiPutI32(s, sets) != 0 ||
                         twvGuiPutI32(s, setsMax) != 0 || twvGuiPutI32(s, d) != 0)) {
        gone = true;
    }
    for (const Scenario* sc = dynamicScenarios(state); sc != nullptr && !gone; sc = sc->next) {
        if (s == nullptr) {
            xpslog("processQueryStress: [scenarioKey:%d]", sc->key);
            xpslog("processQueryStress: [scen->scenSet->nHorizons:%d]", horizonsOf(sc));
        } else if (twvGuiPutI32(s, sc->key) != 0 || twvGuiPutI32(s, horizonsOf(sc)) != 0) {
            gone = true;
        }
    }
    /* a send's result: a failed GUI write marks the GUI gone, anything else stands */
    auto sendResult = [&gone](int32_t result) {
        if (result != TWV_GUI_SOCKET_FAILED) return result;
        gone = true;
        return 0;
    };
    QovGridChannel* ch = state->gridChannel;
    for (int32_t i = 0; i < rows; ++i) {
        if (TwvSafeGridRead(ch, &r.row, sizeof r.row, OSTREL_VALUEROW_map) != QOV_OK)
            return finish(TWV_GUI_GRID_FAILED);
        if (i % q == 0) {
            rc = readSetHead(state, &record, r, cubes);
            if (rc == 2) break; /* a key block that cannot be read ends the rows */
            if (rc != 0) return finish(rc);
        }
        if (twvGuiGridGetI32(state, &r.m) != 0) return finish(TWV_GUI_GRID_FAILED);
        if (r.m < 0) r.m = 0;
        if (!r.starved && !grow(state, &r.values, &r.valueRoom, r.m)) r.starved = true;
        if (r.m > 0 && twvGuiGridInto(ch, r.starved ? nullptr : r.values, 8 * static_cast<int64_t>(r.m), dblmap) != 0)
            return finish(TWV_GUI_GRID_FAILED);
        gone = gone || r.starved;
        if (!gone && i % q == 0 && (rc = sendResult(sendSetHead(state, s, cashflow, &record, r))) != 0) return rc;
        if (!gone && i % v == 0 && (rc = sendResult(sendCubeHead(s, r, cubes))) != 0) return rc;
        const int32_t o = r.row.header.outVar;
        if (gone || !selected(state, cashflow, sel, o)) continue;
        if (s == nullptr) {
            const TwvOutVarSet& ov = state->outVars;
            xpslog("processQueryStress: [ovi:%d][rgrd->outVars.outVarStrings:%.*s]", o, ov.outVarLengths[o],
                   ov.outVarStrings[o]);
        }
        if ((rc = sendResult(sendRowValues(state, s, r, cubes))) != 0) return rc;
    }
    if (r.starved) return finish(TWV_GUI_NO_MEMORY);
    return finish(gone ? TWV_GUI_SOCKET_FAILED : 0);
}
