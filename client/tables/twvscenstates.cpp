/*
** The scenario states table SCENSTATES: the market states the grid holds
** for a STRESS run's scenarios, the base case first, then one row per
** scenario and horizon, each with the values of the run's numeric market
** variables. Called after the client asked the grid for the states.
*/
#include "twvtables.h"

#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"

namespace {

constexpr int32_t kFixedColumns = 6;
constexpr int32_t kFirstValueByte = 16;   /* a state vector's market-variable values start here */
constexpr int32_t kNameBytes = 32;

/* The doubles of the row buffer, in slot.values. */
enum : int32_t { kStateNumber, kAnalysisNumber, kAnalysisPart, kHorizon, kDate, kDoubles };

/* The market-variable entries that have columns: from the third on, up to the first wider than 8 bytes. */
int32_t lastVarEntry(const RGRDStr* state) {
    const NameInfo* vars = state->gridClient.market.vars;
    const int32_t n = vars != nullptr ? state->options.marketVarCount : 0;
    int32_t end = n < 2 ? n : 2;
    while (end < n && vars[end].attr[0] <= 8) ++end;
    return end;
}

/* The market-variable columns: an entry with element field e >= 1 stands for e + 1 values. */
int32_t valueColumns(const RGRDStr* state) {
    const NameInfo* vars = state->gridClient.market.vars;
    int32_t n = 0;
    for (int32_t i = 2; i < lastVarEntry(state); ++i) n += vars[i].attr[4] >= 1 ? vars[i].attr[4] + 1 : 1;
    return n;
}

int32_t nameLengthOf(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* The row's text and the state vector's values the columns read, in slot.bytes: the name, then the values. */
char* analysisName(TwvSlotDecl& slot) { return reinterpret_cast<char*>(slot.bytes); }
uint8_t* boundVector(TwvSlotDecl& slot) { return slot.bytes + kNameBytes; }

/* Declare SCENSTATES's columns; false when the table was closed. */
bool setupScenStatesXV(RGRDStr* state) {
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_SCENSTATES];
    const int32_t values = valueColumns(state);
    double* v = twvSlotValues(state, slot, kDoubles);
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, kNameBytes + kFirstValueByte + 8 * static_cast<int64_t>(values));
    if (slot.bytes == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_SCENSTATES, kFixedColumns + values);
    if (list == nullptr) return false;
    int32_t n = 0;
    twvNumberColumn(state, list, "StateNumber", 1022, "F", 8, 0, 1, &v[kStateNumber], &n);
    twvNumberColumn(state, list, "AnalysisNumber", 1026, "F", 8, 0, 1, &v[kAnalysisNumber], &n);
    twvTextColumn(state, list, "AnalysisName", 1023, analysisName(slot), kNameBytes, false, &n);
    twvNumberColumn(state, list, "AnalysisPart", 1061, "F", 8, 0, 1, &v[kAnalysisPart], &n);
    twvNumberColumn(state, list, "Horizon", 1120, "F", 8, 0, 1, &v[kHorizon], &n);
    twvNumberColumn(state, list, "_date_", 1010, "NLDATE", 20, -1, 1, &v[kDate], &n);
    /* the default format: the environment's for "Setup" when it has one */
    const twvrec::VarFormat* setup = twvenv::findVarFmt(state, "Setup", 5);
    const bool setupFormat = setup != nullptr && setup->formatName[0] != '\0';
    const NameInfo* vars = state->gridClient.market.vars;
    const auto* at = reinterpret_cast<const double*>(boundVector(slot) + kFirstValueByte);
    for (int32_t i = 2; i < lastVarEntry(state); ++i) {
        const int32_t len = nameLengthOf(vars[i]);
        const int32_t elements = vars[i].attr[4] >= 1 ? vars[i].attr[4] + 1 : 0;
        for (int32_t e = 0; e < (elements > 0 ? elements : 1); ++e) {
            XoVarDesc d;
            if (elements > 0) {
                char name[48];
                const int w = std::snprintf(name, sizeof name, "%.*s_%d", len, vars[i].name, e + 1);
                setupNamestr(nullptr, state->procPool, &d, 1, 0, twvPoolName(state, name, w), w, nullptr, 0, 8, 0,
                             XO_NUMERIC, -1, -1, -1);
            } else {
                setupNamestr(state, state->procPool, &d, 1, 0, twvPoolName(state, vars[i].name, len), len, nullptr, 0,
                             8, 0, XO_NUMERIC, -1, -1, -1);
            }
            if (d.format == nullptr) {
                d.format = setupFormat ? setup->formatName : "NLNUM";
                d.formatLen = setupFormat ? static_cast<int32_t>(strnlen(setup->formatName, sizeof setup->formatName)) : 5;
                d.formatWidth = setupFormat ? setup->width : 12;
                d.formatDecimals = setupFormat ? setup->decimals : 5;
            }
            xvputd(list, &d, 0, at++, 0, 0, 0);
            ++n;
        }
    }
    return twvEndDeclaration(state, TWV_OUT_SCENSTATES, "STATES");
}

}  // namespace

QovStatus TwvScenStatesDS(RGRDStr* state) {
    const ScenarioState* ss = state->scenState;
    const int32_t expected = (ss != nullptr ? ss->stressStateCount - ss->startStressStates : 0) + 1;
    void** handle = twvSlotHandle(state, TWV_OUT_SCENSTATES);
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_SCENSTATES];
    const bool open = handle != nullptr && *handle != nullptr && (slot.vars != nullptr || setupScenStatesXV(state));
    QovGridChannel* ch = state->gridChannel;
    int32_t L = 0, N = 0;
    if (TwvSafeGridRead(ch, &L, 4, intmap) != QOV_OK) return TWV_S_FAILED;
    if (L <= 0) return QOV_OK;
    uint8_t* vector = twvPoolArray<uint8_t>(state, L);
    if (vector == nullptr) return TWV_S_NOSTATE;
    if (TwvSafeGridRead(ch, &N, 4, intmap) != QOV_OK) {
        twvPoolFree(state, vector);
        return TWV_S_FAILED;
    }
    /* states this table cannot show are still taken off the channel */
    const int64_t shown = kFirstValueByte + 8 * static_cast<int64_t>(open ? valueColumns(state) : 0);
    if (!open || N != expected || L < shown || L % 8 != 0) {
        if (open && N != expected) xpmlog(TWV_MSG_GROUP, 3053, "%d %d", N, expected);
        else if (open) xpmlog(TWV_MSG_GROUP, 3054, "%d %lld", L, static_cast<long long>(shown));
        TwvGridDrain(ch, int64_t{L} * (N > 0 ? N : 0));
        twvPoolFree(state, vector);
        return open ? TWV_S_FAILED : QOV_OK;
    }
    double* v = slot.values;
    char* name = analysisName(slot);
    const double base = state->options.baseDate;
    auto row = [&]() {
        if (TwvSafeGridRead(ch, vector, L, dblmap) != QOV_OK) return false;
        std::memcpy(boundVector(slot), vector, static_cast<size_t>(shown));
        twvWriteRow(state, TWV_OUT_SCENSTATES);
        return true;
    };
    v[kAnalysisPart] = 1;
    v[kStateNumber] = 0;
    v[kAnalysisNumber] = v[kHorizon] = twvQueryMissing();
    v[kDate] = base;
    std::memset(name, ' ', kNameBytes);
    std::memcpy(name, "BASECASE", 8);
    QovStatus st = row() ? QOV_OK : TWV_S_FAILED;
    int32_t analysis = 1, number = 1;
    for (const Scenario* s = ss != nullptr ? ss->scenarios : nullptr; s != nullptr && st == QOV_OK; s = s->next, ++analysis) {
        std::memset(name, ' ', kNameBytes);
        std::memcpy(name, s->name, strnlen(s->name, kNameBytes));
        const ScenarioBaseline* bl = s->baseline;
        const int32_t H = bl != nullptr ? bl->horizonCount : 0;
        for (int32_t h = 0; h < H && st == QOV_OK; ++h, ++number) {
            v[kStateNumber] = number;
            v[kAnalysisNumber] = analysis;
            v[kHorizon] = bl->horizonNumbers != nullptr ? bl->horizonNumbers[h] : twvQueryMissing();
            v[kDate] = bl->horizonDates != nullptr && bl->horizonDates[h] != 0 ? bl->horizonDates[h] : base;
            if (!row()) st = TWV_S_FAILED;
        }
    }
    TwvCloseDataset(state, TWV_OUT_SCENSTATES, 1, 1);
    twvPoolFree(state, vector);
    return st;
}
