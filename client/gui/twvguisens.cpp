/*
** The GUI's sensitivity and delta queries. SENS asks the grid for the
** first- and second-order sensitivities (and optionally the time
** sensitivity) of one output variable to the risk factors the GUI picks;
** DELTAS reads the deltas of the picked risk factors from the point vector
** of a density query at the first horizon of a logical cube. A request that
** reaches past the session's tables is read to its end and answered 0
** without a query.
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

constexpr int32_t kSensTag = -13;
constexpr double kDefaultStep = 0.0001;
constexpr double kDefaultLowerBound = 0.000001;

/* The risk factors of the market state: entries 2 .. N - 1 of the market-variable table. */
int32_t marketRiskFactors(const RGRDStr* state) {
    const int32_t n = state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
    return n > 2 ? n - 2 : 0;
}

/* Risk factor k's value position in a market state. */
int32_t positionOf(const RGRDStr* state, int32_t k) { return state->gridClient.market.vars[k + 2].attr[1] / 8; }

const char* nameOf(const RGRDStr* state, int32_t k, int32_t* len) {
    const NameInfo& e = state->gridClient.market.vars[k + 2];
    int32_t n = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
    while (n > 0 && e.name[n - 1] == ' ') --n;
    *len = n;
    return e.name;
}

int32_t outVarAt(const GuiConnection* g, int32_t p) {
    return g->ovOrder != nullptr && p >= 0 && p < g->ovShownCount ? g->ovOrder[p] : -1;
}

/* The output variable of that name (same length, case ignored), or -1. */
int32_t outVarNamed(const RGRDStr* state, const char* name) {
    const TwvOutVarSet& ov = state->outVars;
    const auto len = static_cast<int32_t>(name != nullptr ? std::strlen(name) : 0);
    for (int32_t i = 0; i < ov.outVarCount; ++i)
        if (twvSameNameFold(ov.outVarStrings[i], ov.outVarLengths[i], name, len)) return i;
    return -1;
}

/* A replayed risk factor's number (its market-table index less 2) through the scenario tables' hash, or -1. */
int32_t riskFactorNamed(RGRDStr* state, const char* name) {
    ScenarioState* ss = TwvScenState(state);
    if (ss->marketVars == nullptr) TwvScenCreateMktVarTable(state);
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    if (ss->marketVars == nullptr || n == 0 || n > SCEN_NAME_MAX) return -1;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, n);
    const auto at = reinterpret_cast<intptr_t>(qovrsk_hashfind(ss->marketVars, key)) - 1;
    return at >= 2 && at < marketRiskFactors(state) + 2 ? static_cast<int32_t>(at - 2) : -1;
}

/*
** The GUI's count and risk-factor numbers: kept in a pool array when every
** one names a market risk factor, else read and dropped (*numbers null).
** A negative count carries no numbers.
*/
int32_t readNumbers(RGRDStr* state, QovitcpSocket* s, int32_t* count, int32_t** numbers) {
    *numbers = nullptr;
    if (twvGuiGetI32(s, count) != 0) return TWV_GUI_SOCKET_FAILED;
    const int32_t n = *count;
    if (n <= 0) return 0;
    if (n > marketRiskFactors(state))
        return twvGuiGetKeep(s, nullptr, 0, 4 * static_cast<int64_t>(n)) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    QOVPool* p = state->procPool;
    auto* list = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (list == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (twvGuiGet(s, list, 4 * static_cast<int64_t>(n)) != 0) {
        p->free(p, list);
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t i = 0; i < n; ++i)
        if (list[i] < 0 || list[i] >= marketRiskFactors(state)) {
            p->free(p, list);
            return 0;
        }
    *numbers = list;
    return 0;
}

/* The replay's risk-factor names as numbers (a pool array); false after the miss's line. */
bool replayNumbers(RGRDStr* state, int32_t count, const char* const* names, const char* command, int32_t** numbers) {
    QOVPool* p = state->procPool;
    *numbers =
        count > 0 ? static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(count), QOV_ALLOC_ZERO)) : nullptr;
    if (count > 0 && *numbers == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = riskFactorNamed(state, names[i]);
        if (k < 0) {
            const char* n = names[i] != nullptr ? names[i] : "";
            xpslog("%1zRisk factor '%*s' cannot be found for TESTUI %s.", static_cast<int>(std::strlen(n)), n, command);
            p->free(p, *numbers);
            *numbers = nullptr;
            return false;
        }
        (*numbers)[i] = k;
    }
    return true;
}

void freeAll(RGRDStr* state, CrossClass* rec, uint8_t* keys, void* a, void* b, void* c) {
    QOVPool* p = state->procPool;
    TwvFreeCrossClass(state, rec);
    for (void* x : {static_cast<void*>(keys), a, b, c})
        if (x != nullptr) p->free(p, x);
}

/* The sensitivity block: the positions of the picked risk factors, the one output variable, theta, the shifts. */
int32_t sendSensBlock(RGRDStr* state, const int32_t* numbers, int32_t n, int32_t o, int32_t theta) {
    double step = kDefaultStep, bound = kDefaultLowerBound;
    if (const SensSpec* spec = state->riskEnv != nullptr ? twvenv::sensSpec(state) : nullptr) {
        step = spec->epsilon;
        bound = spec->horizonLower;
    }
    if (twvGuiGridPutI32(state, kSensTag) != 0 || twvGuiGridPutI32(state, n) != 0) return TWV_GUI_GRID_FAILED;
    for (int32_t i = 0; i < n; ++i)
        if (twvGuiGridPutI32(state, positionOf(state, numbers[i])) != 0) return TWV_GUI_GRID_FAILED;
    if (twvGuiGridPutI32(state, 1) != 0 || twvGuiGridPutI32(state, o) != 0 || twvGuiGridPutI32(state, theta) != 0 ||
        twvGuiGridPutI32(state, 0) != 0 || twvGuiGridPut(state, &step, 8) != 0 || twvGuiGridPut(state, &bound, 8) != 0)
        return TWV_GUI_GRID_FAILED;
    return 0;
}

/* One result row of a sensitivity answer: w values, the value row, its keys, w + 1 deltas and w gammas. */
int32_t readSensRow(RGRDStr* state, CrossClass* rec, uint8_t** keys, int32_t w, double* deltas, double* gammas) {
    QovGridChannel* ch = state->gridChannel;
    const int64_t bytes = 8 * static_cast<int64_t>(w);
    if (w > 0 && TwvSafeGridRead(ch, gammas, bytes, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    OSTREL_VALUEROW row{};
    if (TwvSafeGridRead(ch, &row, sizeof row, OSTREL_VALUEROW_map) != QOV_OK) return TWV_GUI_GRID_FAILED;
    QovStatus st = QOV_OK;
    *keys = static_cast<uint8_t*>(TwvReceiveHeaderKeys(state, rec, *keys, &st));
    if (st != QOV_OK) return TWV_GUI_GRID_FAILED;
    if (TwvSafeGridRead(ch, deltas, bytes + 8, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    if (w > 0 && TwvSafeGridRead(ch, gammas, bytes, dblmap) != QOV_OK) return TWV_GUI_GRID_FAILED;
    return 0;
}

}  // namespace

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
        if (twvGuiGetI32(s, &p) != 0 || twvGuiGetI32(s, &t) != 0 || readNumbers(state, s, &n, &numbers) != 0 ||
            twvGuiAck(s) != 0) {
            freeAll(state, &rec, nullptr, numbers, nullptr, nullptr);
            return TWV_GUI_SOCKET_FAILED;
        }
        o = outVarAt(g, p);
        if (o < 0 || n < 0 || (n > 0 && numbers == nullptr)) {
            /* a request past the session's tables: no query */
            freeAll(state, &rec, nullptr, numbers, nullptr, nullptr);
            return twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
        }
    } else {
        o = outVarNamed(state, outVarName);
        if (o < 0) {
            const char* v = outVarName != nullptr ? outVarName : "";
            xpslog("%1zOutput variable '%*s' cannot be found for TESTUI SENSITIVITIES.",
                   static_cast<int>(std::strlen(v)), v);
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
        if (n < 0) n = 0;
        if (!replayNumbers(state, n, names, "SENSITIVITIES", &numbers)) {
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
    }
    const int32_t w = t != 0 ? n + 1 : n;
    QOVPool* pool = state->procPool;
    auto* deltas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(w + 1), QOV_ALLOC_ZERO));
    auto* gammas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(w > 0 ? w : 1), QOV_ALLOC_ZERO));
    if (deltas == nullptr || gammas == nullptr) {
        if (s != nullptr) twvGuiPutI32(s, 0);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
        freeAll(state, &rec, nullptr, numbers, deltas, gammas);
        return TWV_GUI_NO_MEMORY;
    }
    if (rec.keyFlags != nullptr) TwvQueryCheckClassVars(state, &rec);
    rec.rec.queryKind = TWV_QK_SENS;
    int32_t k = 0, sent = 0;
    if (g->gridStopped == 0) {
        if (TwvQuerySendOptions(state) != 0 || sendSensBlock(state, numbers, n, o, t) != 0 ||
            TwvSendQueryToGrid(state, &rec, nullptr) != QOV_OK) {
            freeAll(state, &rec, nullptr, numbers, deltas, gammas);
            return TWV_GUI_GRID_FAILED;
        }
        sent = 1;
        if (getRowsFromGrid(state, &k) != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
            freeAll(state, &rec, nullptr, numbers, deltas, gammas);
            return TWV_GUI_GRID_FAILED;
        }
    }
    uint8_t* keys = nullptr;
    rc = 0;
    if (k == 1) {
        rc = readSensRow(state, &rec, &keys, w, deltas, gammas);
        if (rc != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
        } else if (s == nullptr) {
            xpslog("processSensData: [nTotalSensVars:%d]", w);
            for (int32_t i = 0; i < n; ++i) {
                int32_t len = 0;
                const char* name = nameOf(state, numbers[i], &len);
                xpslog("processSensData: [rfId:%.*s]", len, name);
                xpslog("processSensData: [delta:%.99f]", deltas[i]);
                xpslog("processSensData: [selfGamma:%.99f]", gammas[i]);
            }
            if (t != 0) {
                xpslog("processSensData: [THETA]");
                xpslog("processSensData: [delta:%.99f]", deltas[w - 1]);
                xpslog("processSensData: [selfGamma:%.99f]", gammas[w - 1]);
            }
        } else if (twvGuiPutI32(s, w) != 0 || (w > 0 && (twvGuiPut(s, deltas, 8 * static_cast<int64_t>(w)) != 0 ||
                                                         twvGuiPut(s, gammas, 8 * static_cast<int64_t>(w)) != 0))) {
            rc = TWV_GUI_SOCKET_FAILED;
        }
    } else {
        /* more rows than the one the reply has room for are read and dropped: the channel stays in step */
        for (int32_t i = 0; i < k && rc == 0; ++i) rc = readSensRow(state, &rec, &keys, w, deltas, gammas);
        if (s != nullptr && twvGuiPutI32(s, k > 1 ? 0 : k) != 0 && rc == 0) rc = TWV_GUI_SOCKET_FAILED;
    }
    freeAll(state, &rec, keys, numbers, deltas, gammas);
    if (rc == TWV_GUI_GRID_FAILED) return rc;
    const int32_t closed = TwvGuiQueryClose(state, sent);
    return rc != 0 ? rc : closed;
}

namespace {

/* Room for m points in the first two arrays of the session's point arrays: false without memory. */
bool growTwo(RGRDStr* state, GuiConnection* g, int32_t m) {
    if (m <= g->densCapacity) return true;
    QOVPool* p = state->procPool;
    for (double*& a : g->densPoints) {
        if (a != nullptr) p->free(p, a);
        a = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(m), QOV_ALLOC_ZERO));
    }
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
        if (twvGuiGetI32(s, &c) != 0 || twvGuiGetI32(s, &p) != 0 || readNumbers(state, s, &n, &numbers) != 0 ||
            twvGuiAck(s) != 0) {
            freeAll(state, &rec, nullptr, numbers, nullptr, nullptr);
            return TWV_GUI_SOCKET_FAILED;
        }
        o = outVarAt(g, p);
        if (c < 0 || c >= cubes || o < 0 || n < 0 || (n > 0 && numbers == nullptr)) {
            freeAll(state, &rec, nullptr, numbers, nullptr, nullptr);
            return twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
        }
    } else {
        if (c < 1 || (cubes > 1 && c > cubes)) {
            xpslog("%2zCube number %d cannot be found for TESTUI DELTAS, so the first cube will be used.", c);
            c = 0;
        } else {
            c -= 1;
        }
        if (c >= cubes) c = 0;
        o = outVarNamed(state, outVarName);
        if (o < 0) {
            const char* v = outVarName != nullptr ? outVarName : "";
            xpslog("%1zOutput variable '%*s' cannot be found for TESTUI DELTAS.", static_cast<int>(std::strlen(v)), v);
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
        if (n < 0) n = 0;
        if (!replayNumbers(state, n, names, "DELTAS", &numbers)) {
            TwvFreeCrossClass(state, &rec);
            return 0;
        }
    }
    const int32_t h0 = cubes > 1 ? TwvComparisonFirstHorizon(state, c) : 0;
    QOVPool* pool = state->procPool;
    auto* deltas = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(n > 0 ? n : 1), QOV_ALLOC_ZERO));
    if (deltas == nullptr) {
        freeAll(state, &rec, nullptr, numbers, nullptr, nullptr);
        if (s != nullptr && twvGuiPutI32(s, 0) != 0) return TWV_GUI_SOCKET_FAILED;
        return TWV_GUI_NO_MEMORY;
    }
    OSTREL_DENSINFO dens{};
    dens.value0 = g->densityBandwidth;
    dens.word8 = -1;
    dens.word12 = g->densityKernel;
    dens.word16 = 1;
    if (rec.keyFlags != nullptr) TwvQueryCheckClassVars(state, &rec);
    rec.rec.queryKind = TWV_QK_DENSITY;
    int32_t k = 0, sent = 0;
    if (g->gridStopped == 0) {
        if (TwvQuerySendOptions(state) != 0 || TwvSendQueryToGrid(state, &rec, &dens) != QOV_OK) {
            freeAll(state, &rec, nullptr, numbers, deltas, nullptr);
            return TWV_GUI_GRID_FAILED;
        }
        sent = 1;
        if (getRowsFromGrid(state, &k) != 0) {
            if (s != nullptr) twvGuiPutI32(s, 0);
            freeAll(state, &rec, nullptr, numbers, deltas, nullptr);
            return TWV_GUI_GRID_FAILED;
        }
    }
    uint8_t* keys = nullptr;
    int32_t found = 0; /* n' */
    rc = 0;
    if (k >= 1) {
        const int32_t window[2] = {0, 0};
        twvGuiGridPut(state, window, sizeof window);
        const int32_t horizons = state->queryResults.horizons.count;
        int32_t q = 0;
        if (twvGuiGridGetI32(state, &q) != 0 || q < 1) rc = TWV_GUI_GRID_FAILED;
        const int64_t period = static_cast<int64_t>(q) * (horizons > 0 ? horizons : 1);
        bool matched = false, noMemory = false;
        for (int32_t i = 0; rc == 0 && i < k; ++i) {
            if (i % period == 0) {
                QovStatus st = QOV_OK;
                keys = static_cast<uint8_t*>(TwvReceiveHeaderKeys(state, &rec, keys, &st));
                if (st != QOV_OK) rc = TWV_GUI_GRID_FAILED;
            }
            OSTREL_DENSITYROW row{};
            int32_t m = 0;
            if (rc == 0) rc = readDeltaRow(state, g, &row, &m);
            if (rc == TWV_GUI_NO_MEMORY) {
                noMemory = true;
                rc = 0;
                continue;
            }
            if (rc != 0 || matched || row.header.horizon != h0 || row.header.outVar != o) continue;
            matched = true;
            /* a picked risk factor past the row's points answers nothing rather than a value beyond them */
            bool inside = m >= 1;
            for (int32_t j = 0; inside && j < n; ++j) inside = numbers[j] < m;
            if (!inside) continue;
            for (int32_t j = 0; j < n; ++j) deltas[j] = g->densPoints[1][numbers[j]];
            found = n;
        }
        if (rc == 0 && noMemory) rc = TWV_GUI_NO_MEMORY;
    }
    if (rc != 0) found = 0;
    if (s == nullptr) {
        xpslog("processDeltaData: [nDeltaVars:%d]", found);
        for (int32_t j = 0; j < found; ++j) {
            int32_t len = 0;
            const char* name = nameOf(state, numbers[j], &len);
            xpslog("processDeltaData: [rfId:%.*s]", len, name);
            xpslog("processDeltaData: [delta:%.99f]", deltas[j]);
        }
    } else if (twvGuiPutI32(s, found) != 0 ||
               (found > 0 && twvGuiPut(s, deltas, 8 * static_cast<int64_t>(found)) != 0)) {
        if (rc == 0) rc = TWV_GUI_SOCKET_FAILED;
    }
    freeAll(state, &rec, keys, numbers, deltas, nullptr);
    if (rc == TWV_GUI_GRID_FAILED) return rc;
    const int32_t closed = TwvGuiQueryClose(state, sent);
    return rc != 0 ? rc : closed;
}
