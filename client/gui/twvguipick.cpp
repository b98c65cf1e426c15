/*
** The pieces the GUI's risk-factor queries share: the market state's risk
** factors by number, the output variables by GUI position or name, and
** the request's risk-factor numbers read from the GUI or named by the
** replay.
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

/* The risk factors of the market state: entries 2 .. N - 1 of the market-variable table. */
int32_t twvGuiMarketRiskFactors(const RGRDStr* state) {
    const int32_t n = state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
    return n > 2 ? n - 2 : 0;
}

/* Risk factor k's value position in a market state. */
int32_t twvGuiRfPosition(const RGRDStr* state, int32_t k) { return state->gridClient.market.vars[k + 2].attr[1] / 8; }

const char* twvGuiRfName(const RGRDStr* state, int32_t k, int32_t* len) {
    const NameInfo& e = state->gridClient.market.vars[k + 2];
    int32_t n = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
    while (n > 0 && e.name[n - 1] == ' ') --n;
    *len = n;
    return e.name;
}

int32_t twvGuiOutVarAt(const GuiConnection* g, int32_t p) {
    return g->ovOrder != nullptr && p >= 0 && p < g->ovShownCount ? g->ovOrder[p] : -1;
}

/* The output variable of that name (same length, case ignored), or -1. */
int32_t twvGuiOutVarNamed(const RGRDStr* state, const char* name) {
    const TwvOutVarSet& ov = state->outVars;
    const auto len = static_cast<int32_t>(name != nullptr ? std::strlen(name) : 0);
    for (int32_t i = 0; i < ov.outVarCount; ++i)
        if (twvSameNameFold(ov.outVarStrings[i], ov.outVarLengths[i], name, len)) return i;
    return -1;
}

/* A replayed risk factor's number (its market-table index less 2) through the scenario tables' hash, or -1. */
int32_t twvGuiRfNamed(RGRDStr* state, const char* name) {
    ScenarioState* ss = TwvScenState(state);
    if (ss->marketVars == nullptr) TwvScenCreateMktVarTable(state);
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    if (ss->marketVars == nullptr || n == 0 || n > SCEN_NAME_MAX) return -1;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, n);
    const auto at = reinterpret_cast<intptr_t>(qovrsk_hashfind(ss->marketVars, key)) - 1;
    return at >= 2 && at < twvGuiMarketRiskFactors(state) + 2 ? static_cast<int32_t>(at - 2) : -1;
}

/*
** The GUI's count and risk-factor numbers: kept in a pool array when every
** one names a market risk factor, else read and dropped (*numbers null).
** A negative count carries no numbers.
*/
int32_t twvGuiReadRfNumbers(RGRDStr* state, QovitcpSocket* s, int32_t* count, int32_t** numbers) {
    *numbers = nullptr;
    if (twvGuiGetI32(s, count) != 0) return TWV_GUI_SOCKET_FAILED;
    const int32_t n = *count;
    if (n <= 0) return 0;
    if (n > twvGuiMarketRiskFactors(state))
        return twvGuiGetKeep(s, nullptr, 0, 4 * static_cast<int64_t>(n)) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    QOVPool* p = state->procPool;
    auto* list = static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (list == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (twvGuiGet(s, list, 4 * static_cast<int64_t>(n)) != 0) {
        p->free(p, list);
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t i = 0; i < n; ++i)
        if (list[i] < 0 || list[i] >= twvGuiMarketRiskFactors(state)) {
            p->free(p, list);
            return 0;
        }
    *numbers = list;
    return 0;
}

/* The replay's risk-factor names as numbers (a pool array); false after the miss's line. */
bool twvGuiReplayRfNumbers(RGRDStr* state, int32_t count, const char* const* names, const char* command,
                           int32_t** numbers) {
    QOVPool* p = state->procPool;
    *numbers =
        count > 0 ? static_cast<int32_t*>(p->alloc(p, 4 * static_cast<uint64_t>(count), QOV_ALLOC_ZERO)) : nullptr;
    if (count > 0 && *numbers == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = twvGuiRfNamed(state, names[i]);
        if (k < 0) {
            const char* n = names[i] != nullptr ? names[i] : "";
            xpslog("%1zRisk factor '%.*s' cannot be found for TESTUI %s.", static_cast<int>(std::strlen(n)), n,
                   command);
            p->free(p, *numbers);
            *numbers = nullptr;
            return false;
        }
        (*numbers)[i] = k;
    }
    return true;
}

void twvGuiFreeQuery(RGRDStr* state, CrossClass* rec, uint8_t* keys, void* a, void* b, void* c) {
    QOVPool* p = state->procPool;
    TwvFreeCrossClass(state, rec);
    for (void* x : {static_cast<void*>(keys), a, b, c})
        if (x != nullptr) p->free(p, x);
}
