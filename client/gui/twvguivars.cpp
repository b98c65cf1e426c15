/*
** The variables the GUI lists: the cube's output variables in the GUI's
** numbering (the adjusted exposures under the names of the variables they
** stand for), with their labels, type codes and defaults, and the computed
** and benchmark variables of a query with their labels, groups and types.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguiquery.h"

namespace {

constexpr uint32_t kKindMask = 0xFFu;
constexpr uint32_t kValueOnlyBits = 0x8000000u | 0x10000000u | 0x8000u; /* any: not a mark-to-market-only variable */
constexpr uint8_t kByScenario = 0x08;
constexpr char kExposureName[] = "EXPOSURE";

/* The type code of an output variable from its attribute word, the first bit that matches. */
int32_t outVarTypeCode(uint32_t word) {
    const uint32_t kind = word & kKindMask;
    if ((word & 0x10000u) != 0) return 0;
    if ((word & 0x1000u) != 0) return 4;
    if ((word & 0x20000u) != 0) return 5;
    if ((word & 0x8000u) != 0) return kind == 6 || kind == 16 ? 3 : 1;
    if ((word & 0x4000u) != 0) return 2;
    return -1;
}

/* The name output variable i is listed under: an adjusted exposure takes that of the variable it stands for. */
void listedName(const TwvOutVarSet& o, int32_t i, const char** name, int32_t* len) {
    int32_t under = i;
    if (i == o.adjExposureIndex) {
        if (o.exposureIndex < 0) {
            *name = kExposureName;
            *len = static_cast<int32_t>(sizeof kExposureName - 1);
            return;
        }
        under = o.exposureIndex;
    } else if (i == o.adjNegExposureIndex && o.negExposureIndex >= 0) {
        under = o.negExposureIndex;
    }
    *name = o.outVarStrings[under];
    *len = o.outVarLengths[under];
}

const RfVarSpec* loaderVarNamed(RGRDStr* state, const char* name, int32_t len) {
    return state->riskEnv != nullptr ? twvenv::findVar(state, name, len) : nullptr;
}

/* A computed or benchmark variable's type: that of the loader's instrument variable or variable of its name. */
int32_t varTypeCode(RGRDStr* state, const NameInfo& v, int32_t len) {
    int32_t type = 0;
    if (const InstVar* iv = state->riskEnv != nullptr ? twvenv::instVarForName(state, v.name, len) : nullptr)
        type = iv->typeCode;
    else if (const RfVarSpec* rv = loaderVarNamed(state, v.name, len)) type = rv->typeCode;
    if (type == 3) return -4;
    if (type == 4) return -5;
    return v.kind == TWV_NAMEINFO_NUMERIC ? -1 : v.attr[0];
}

/* The name's length without the padding it was sent with. */
int32_t infoNameLength(const NameInfo& v) {
    auto n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/*
** The computed or benchmark variables' list: ack, int32 m (those not of
** the exclusion class), then each one's name, label, group, type code and,
** with byScen, 1 when it carries a value per scenario.
*/
int32_t sendVarEntries(RGRDStr* state, QovitcpSocket* s, int32_t count, const NameInfo* list, int32_t exclusion,
                       const uint8_t* byScen) {
    if (s != nullptr && twvGuiAck(s) != 0) return TWV_GUI_SOCKET_FAILED;
    if (count <= 0 || list == nullptr) {
        if (s == nullptr) xpslog("sendVarList: [nVars:%d]", 0);
        return s != nullptr && twvGuiPutI32(s, 0) != 0 ? TWV_GUI_SOCKET_FAILED : 0;
    }
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) m += exclusion == -1 || list[i].attr[3] != exclusion;
    if (s == nullptr) {
        xpslog("sendVarList: [nVars:%d]", m);
    } else if (twvGuiPutI32(s, m) != 0) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = list[i];
        if (exclusion != -1 && v.attr[3] == exclusion) continue;
        const int32_t len = infoNameLength(v);
        const RfVarSpec* var = loaderVarNamed(state, v.name, len);
        const char* label = var != nullptr && var->label != nullptr ? var->label : "";
        const auto labelLen = static_cast<int32_t>(var != nullptr && var->label != nullptr ? var->labelLen : 0);
        const char* group = var != nullptr && var->group != nullptr ? var->group : "";
        const int32_t type = varTypeCode(state, v, len);
        const int32_t flag = byScen != nullptr && (byScen[i] & kByScenario) != 0 ? 1 : 0;
        if (s == nullptr) {
            xpslog("sendVarList: [name:%.*s]", len, v.name);
            if (byScen == nullptr && labelLen > 0)
                xpslog("    %s: label=%.*s, type=%d", "sendVarList", labelLen, label, type);
            else if (byScen == nullptr) xpslog("    %s: label=, type=%d", "sendVarList", type);
            else if (labelLen > 0)
                xpslog("    %s: label=%.*s, type=%d, byScenFlag=%d", "sendVarList", labelLen, label, type, flag);
            else xpslog("    %s: label=, type=%d, byScenFlag=%d", "sendVarList", type, flag);
            continue;
        }
        twvGuiPutText(s, v.name, len); /* a failed name is noted and the label still goes */
        if (twvGuiPutText(s, label, labelLen) != 0 ||
            twvGuiPutText(s, group, static_cast<int32_t>(std::strlen(group))) != 0 || twvGuiPutI32(s, type) != 0 ||
            (byScen != nullptr && twvGuiPutI32(s, flag) != 0))
            return TWV_GUI_SOCKET_FAILED;
    }
    return 0;
}

bool queryOrStress(const RGRDStr* state) {
    return state->taskKind == TWV_TASK_QUERY || state->taskKind == TWV_TASK_STRESS;
}

}  // namespace

int32_t processOutVarList(RGRDStr* state, QovitcpSocket* s, int32_t logReplay) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || createOutVarRezu(state) != 0) return -1;
    const TwvOutVarSet& o = state->outVars;
    const bool trace = s == nullptr && logReplay != 0;
    /* the GUI order: the shown variables in set order */
    int32_t shown = 0;
    for (int32_t i = 0; i < g->ovCount; ++i)
        if (g->ovListable[i] >= 0 && g->ovShown[i] != 0) g->ovOrder[shown++] = i;
    g->ovShownCount = shown;
    if (trace) {
        xpslog("Number of outvars is: %i", shown);
        xpslog("Number of cashflow outvars is: %i", o.trailingCount);
    } else if (s != nullptr && (twvGuiAck(s) != 0 || twvGuiPutI16(s, static_cast<int16_t>(shown)) != 0 ||
                                twvGuiPutI16(s, static_cast<int16_t>(o.trailingCount)) != 0)) {
        return TWV_GUI_SOCKET_FAILED;
    }
    for (int32_t p = 0; p < shown; ++p) {
        const int32_t i = g->ovOrder[p];
        const char* name = nullptr;
        int32_t len = 0;
        listedName(o, i, &name, &len);
        const RfVarSpec* var = loaderVarNamed(state, name, len);
        const char* label = var != nullptr && var->label != nullptr ? var->label : "";
        const auto labelLen = static_cast<int32_t>(var != nullptr && var->label != nullptr ? var->labelLen : 0);
        const uint32_t word = o.outVarTypes[i];
        const int32_t mtmOnly = (word & kValueOnlyBits) == 0 ? 1 : 0;
        const int32_t type = outVarTypeCode(word);
        if (trace) {
            xpslog("  %.*s", len, name);
            xpslog("     label: %s", label);
            if (g->apiVersion > 500) xpslog("     mtm-only flag: %i", mtmOnly);
            xpslog("     type: %i", type);
        }
        if (s == nullptr) continue;
        if (twvGuiPutText(s, name, len) != 0 || twvGuiPutText(s, label, labelLen) != 0 ||
            (g->apiVersion > 500 && twvGuiPutI32(s, mtmOnly) != 0) || twvGuiPutI32(s, type) != 0)
            return TWV_GUI_SOCKET_FAILED;
    }
    int32_t d = 0;
    int32_t* positions = nullptr;
    if (TwvGetUIDfltOutVars(state, state->procPool, shown, g->ovOrder, &d, &positions) != 0) {
        xpmlog(TWV_MSG_GROUP, 690, nullptr);
        d = 0;
        positions = nullptr;
    }
    int32_t rc = 0;
    if (trace) {
        xpslog("Number of default outvars is: %d", d);
        for (int32_t k = 0; k < d; ++k) xpslog("processOutVarList: Outvar idx=%d defaults=%d", k, positions[k]);
    } else if (s != nullptr && (twvGuiPutI16(s, static_cast<int16_t>(d)) != 0 ||
                                (d > 0 && twvGuiPut(s, positions, 4 * static_cast<int64_t>(d)) != 0))) {
        rc = TWV_GUI_SOCKET_FAILED;
    }
    if (positions != nullptr) state->procPool->free(state->procPool, positions);
    return rc;
}

int32_t processCompVarList(RGRDStr* state, QovitcpSocket* s) {
    const TwvRunItems& it = state->gridClient.items;
    const int32_t n = queryOrStress(state) ? it.computedCount : 0;
    return sendVarEntries(state, s, n, it.computedInfo, -1, it.computedBytes);
}

int32_t processBenchVarList(RGRDStr* state, QovitcpSocket* s) {
    const RgrdBenchmarks& b = state->benchmarks;
    const int32_t n = queryOrStress(state) ? b.resultColumns : 0;
    return sendVarEntries(state, s, n, b.resultDescs, 1, nullptr);
}
