/*
** The scenario results table SCENDATA: for every crossing of a STRESS
** values query, every reported output variable and every state of every
** evaluated scenario, one row with the scenario's value, the base-case
** value, the profit or loss against it, its percentage and return. Called
** by the values rows of the query loop once a crossing's values are in.
*/
#include "twvtables.h"

#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"

namespace {

constexpr uint32_t kOutputBits = 0x8000u | 0x8000000u | 0x10000000u;   /* type word: the variable goes to the tables */
constexpr uint32_t kBaseMayMiss = 0x20000u | 0x1000u;                  /* type word: its base case may be missing */
constexpr uint64_t kSpecialMissingTop = 0xFFFFEBull;   /* the top 24 bits of the missing value of a state without a price */
constexpr int32_t kSetNameBytes = 32;

/* The doubles of the row buffer, in slot.values. */
enum : int32_t {
    kNInst, kNMissing, kNMktCached, kNPosCached, kResultNumber, kAnalysisNumber, kHorizon, kEvalDate, kValue,
    kBaseCaseValue, kPL, kPLPct, kReturn, kHolding, kBucketDate,
    kComputedBytes,   /* not a column: the bytes of the computed columns declared, after the texts in slot.bytes */
    kDoubles
};

bool missing(double x) { return x != x; }

bool specialS(double x) {
    uint64_t bits = 0;
    std::memcpy(&bits, &x, 8);
    return bits >> 40 == kSpecialMissingTop;
}

uint32_t codeOf(const RGRDStr* state, int32_t k) { return state->outVars.outVarTypes[k] & 0xFFu; }

/* True when output variable k has rows in SCENDATA. */
bool reported(const RGRDStr* state, int32_t k) {
    const TwvOutVarSet& o = state->outVars;
    if ((o.outVarTypes[k] & kOutputBits) == 0) return false;
    switch (codeOf(state, k)) {
        case 1: case 4: case 5: case 7: case 8: case 12: return false;
        case 6: if (o.adjExposureIndex >= 0) return false; break;
        default: break;
    }
    return k != o.collateralIndex && k != o.mitigantAdjIndex;
}

/* The texts of the row, laid out in slot.bytes. */
struct Texts {
    char* setName;      /* kSetNameBytes */
    char* version;      /* SCEN_NAME_MAX */
    char* outVar;       /* the longest output-variable name */
    char* label;        /* the longest label */
    uint8_t* computed;  /* the query's computed columns, in the layout of the query loop's row buffer */
    int32_t outVarBytes, labelBytes;
};

int32_t widestName(const RGRDStr* state) {
    const TwvOutVarSet& o = state->outVars;
    int32_t w = 8;   /* "Exposure" */
    for (int32_t k = 0; k < o.outVarCount; ++k) w = o.outVarLengths[k] > w ? o.outVarLengths[k] : w;
    return w;
}

int32_t widestLabel(const RGRDStr* state) {
    int32_t w = state->outVars.maxLabelLength > 1 ? state->outVars.maxLabelLength : 1;
    for (const int32_t m : {1001, 1002, 1003, 1004}) {
        const char* text = nullptr;
        int64_t n = 0;
        if (Myxkread(TWV_MSG_GROUP, m, &text, &n) == 0 && n > w) w = static_cast<int32_t>(n);
    }
    return w;
}

Texts textsOf(RGRDStr* state) {
    TwvSlotDecl& slot = twvTableWork(state)->slots[TWV_OUT_SCENDATA];
    Texts t{};
    t.outVarBytes = widestName(state);
    t.labelBytes = widestLabel(state);
    auto* b = reinterpret_cast<char*>(slot.bytes);
    t.setName = b;
    t.version = t.setName + kSetNameBytes;
    t.outVar = t.version + SCEN_NAME_MAX;
    t.label = t.outVar + t.outVarBytes;
    t.computed = reinterpret_cast<uint8_t*>(t.label + t.labelBytes);
    return t;
}

bool resultSetColumn(const RGRDStr* state) {
    return (state->scenState != nullptr && state->scenState->resultSets != nullptr) || state->resultsCube.resultSet != nullptr;
}

/* True when a horizon grid numbers its horizons (a grid of the single unnumbered horizon does not). */
bool numbered(const ScenarioBaseline* bl) {
    for (int32_t i = 0; bl != nullptr && bl->horizonNumbers != nullptr && i < bl->horizonCount; ++i)
        if (bl->horizonNumbers[i] > 0) return true;
    return false;
}

/* True when some scenario of the run has numbered horizons: SCENDATA then has its Horizon column. */
bool horizonColumn(const RGRDStr* state) {
    for (const Scenario* s = state->scenState != nullptr ? state->scenState->scenarios : nullptr; s != nullptr; s = s->next)
        if (numbered(s->baseline)) return true;
    return false;
}

/* Declare SCENDATA's columns on its first crossing; false when the table was closed. */
bool setupScenXV(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SCENDATA];
    ScenarioState* ss = TwvScenState(state);
    if (ss->nameBuf == nullptr && TwvScenSetupNameBuf(state, kSetNameBytes) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
    double* v = twvSlotValues(state, slot, kDoubles);
    twvPoolFree(state, slot.bytes);
    const TwvRunItems& it = state->gridClient.items;
    const int32_t computedCount = it.computedInfo != nullptr && it.computedCount > 0 ? it.computedCount : 0;
    const int64_t computedBytes = computedCount > 0 && state->queryLoop != nullptr ? state->queryLoop->computed.rowBytes : 0;
    v[kComputedBytes] = static_cast<double>(computedBytes);
    const int64_t bytes =
        kSetNameBytes + SCEN_NAME_MAX + static_cast<int64_t>(widestName(state)) + widestLabel(state) + computedBytes;
    slot.bytes = twvPoolArray<uint8_t>(state, bytes);
    if (slot.bytes == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    const Texts t = textsOf(state);
    const bool comparison = twvComparisonJoin(state), horizons = horizonColumn(state), sets = resultSetColumn(state);
    const int32_t classes = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    const int32_t count = classes + 2 + (comparison ? 2 : 0) + 6 + (horizons ? 1 : 0) + 7 + (sets ? 1 : 0) + computedCount;
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_SCENDATA, count);
    if (list == nullptr) return false;
    int32_t n = 0;
    addClassVarsToXV(state, list, state->classVars.valueArray, &n);
    twvNumberColumn(state, list, "NInst", 1006, "F", 8, 0, 1, &v[kNInst], &n);
    twvNumberColumn(state, list, "NMissing", 1007, "F", 8, 0, 1, &v[kNMissing], &n);
    if (comparison) twvCubeColumns(state, list, &n);
    if (sets) twvTextColumn(state, list, "ResultSetName", 1050, t.setName, kSetNameBytes, false, &n);
    twvNumberColumn(state, list, "ResultNumber", 1033, "F", 8, 0, 1, &v[kResultNumber], &n);
    twvTextColumn(state, list, "ResultName", 1032, ss->nameBuf, ss->nameBufBytes, false, &n);
    twvTextColumn(state, list, "ResultVersion", 0, t.version, SCEN_NAME_MAX, false, &n);
    twvNumberColumn(state, list, "AnalysisNumber", 1026, "F", 8, 0, 1, &v[kAnalysisNumber], &n);
    twvTextColumn(state, list, "OutputVariable", 1046, t.outVar, t.outVarBytes, false, &n);
    twvTextColumn(state, list, "OutputVariableLabel", 1047, t.label, t.labelBytes, false, &n);
    if (horizons) twvNumberColumn(state, list, "Horizon", 1120, "F", 8, 0, 1, &v[kHorizon], &n);
    twvNumberColumn(state, list, "EvalDate", 1010, "NLDATE", 20, -1, 1, &v[kEvalDate], &n);
    twvNumberColumn(state, list, "Value", 0, "NLNUM", 16, 2, 1, &v[kValue], &n);
    twvNumberColumn(state, list, "BaseCaseValue", 1114, "NLNUM", 16, 2, 1, &v[kBaseCaseValue], &n);
    twvNumberColumn(state, list, "HoldingAdjustment", 1000, "NLNUM", 16, 2, 1, &v[kHolding], &n);
    twvNumberColumn(state, list, "PL", 1002, "NLNUM", 16, 2, 1, &v[kPL], &n);
    twvNumberColumn(state, list, "PLPct", 1094, "NLNUM", 10, 2, 1, &v[kPLPct], &n);
    twvNumberColumn(state, list, "Return", 0, "NLNUM", 12, 5, 1, &v[kReturn], &n);
    /* the computed columns carry no label: the environment's methods have none */
    for (int32_t k = 0; k < computedCount; ++k) {
        const NameInfo& c = it.computedInfo[k];
        const char* name = twvPoolName(state, c.name, static_cast<int32_t>(strnlen(c.name, sizeof c.name)));
        const bool numeric = c.kind == TWV_NAMEINFO_NUMERIC;
        const int64_t width = numeric ? 8 : c.attr[0];
        const int32_t offset = c.attr[1] >= 0 && c.attr[1] + width <= computedBytes ? c.attr[1] : 0;
        XoVarDesc d;
        setupNamestr(state, state->procPool, &d, 1, 0, name, static_cast<int32_t>(std::strlen(name)),
                     numeric ? "NLNUM" : nullptr, numeric ? 5 : 0, numeric ? 8 : c.attr[0], 0,
                     numeric ? XO_NUMERIC : XO_CHAR, numeric ? 16 : -1, numeric ? 2 : -1, numeric ? 1 : -1);
        xvputd(list, &d, 0, t.computed + offset, 0, 0, 0);
        ++n;
    }
    return twvEndDeclaration(state, TWV_OUT_SCENDATA, "SCEN");
}

/* The variable's name and label into the row (blank-filled first). */
void nameRow(RGRDStr* state, const Texts& t, int32_t k) {
    const TwvOutVarSet& o = state->outVars;
    std::memset(t.outVar, ' ', static_cast<size_t>(t.outVarBytes));
    std::memset(t.label, ' ', static_cast<size_t>(t.labelBytes));
    const char* name = o.outVarStrings[k];
    int32_t length = o.outVarLengths[k];
    int32_t label = TwvGetLabelNo(o.outVarTypes[k]);
    if (codeOf(state, k) == 3) {
        name = "P/L";
        length = 3;
        label = 1002;
    } else if (k == o.exposureIndex || k == o.adjExposureIndex) {
        name = "Exposure";
        length = 8;
        label = TwvGetLabelNo(6);
    }
    std::memcpy(t.outVar, name, static_cast<size_t>(length < t.outVarBytes ? length : t.outVarBytes));
    const char* text = nullptr;
    int64_t n = 0;
    if (label > 0 && Myxkread(TWV_MSG_GROUP, label, &text, &n) == 0)
        std::memcpy(t.label, text, static_cast<size_t>(n < t.labelBytes ? n : t.labelBytes));
}

}  // namespace

double TwvScenEvalDate(const RGRDStr* state, const ScenarioBaseline* bl, int32_t h) {
    const double given = state->options.evalDate;
    if (!missing(given) && given > 0) return given;
    const bool numbers = numbered(bl), dates = bl->horizonDates != nullptr;
    if (dates && ((!missing(bl->horizonDates[0]) && bl->horizonDates[0] != 0) || numbers))
        return bl->horizonDates[0] != 0 ? bl->horizonDates[h] : twvQueryMissing();
    if (!dates && numbers) return twvQueryMissing();
    return state->options.baseDate;
}

void TwvScenDS(RGRDStr* state, const OSTREL_VALUEROW* row, int32_t translate, int32_t*) {
    void** handle = twvSlotHandle(state, TWV_OUT_SCENDATA);
    if (handle == nullptr || *handle == nullptr || row == nullptr) return;
    if (state->taskKind == TWV_TASK_PORTQUERY) {
        xpmlog(TWV_MSG_GROUP, 448, "%s", "SCENDATA");
        TwvCloseDSNoNotes(handle);
        return;
    }
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SCENDATA];
    if (slot.vars == nullptr && !setupScenXV(state)) return;
    if (*handle == nullptr) return;
    const TwvQueryLoopState& q = *state->queryLoop;
    const TwvOutVarSet& o = state->outVars;
    ScenarioState* ss = state->scenState;
    double* v = slot.values;
    const Texts t = textsOf(state);
    v[kNInst] = q.nInst;
    v[kNMissing] = row->header.missingCount;
    v[kNMktCached] = v[kNPosCached] = 0;
    v[kBucketDate] = twvQueryMissing();
    /*
    ** The crossing's computed columns: the received block is laid out as the
    ** row unless it holds per-scenario values, which the query loop then
    ** translated into its row buffer (each scenario's are taken below).
    */
    const TwvComputedLayout& c = q.computed;
    const int64_t computedBytes = static_cast<int64_t>(v[kComputedBytes]);
    const uint8_t* computedFrom = translate != 0 ? c.rowBuffer : c.block;
    const int64_t computedHave = translate != 0 ? c.rowBytes : c.blockBytes;
    const bool computed = computedBytes > 0 && computedFrom != nullptr && computedHave >= computedBytes;
    if (computed) std::memcpy(t.computed, computedFrom, static_cast<size_t>(computedBytes));
    int32_t holding = -1;
    for (int32_t k = 0; k < o.outVarCount && holding < 0; ++k)
        if (codeOf(state, k) == 8) holding = k;
    const bool comparison = twvComparisonJoin(state);
    /* a crossing's values: every scenario's states in list order, then the base case */
    const int32_t base = q.valueLength - 1;
    const int32_t m = o.outVarCount < q.valueCount ? o.outVarCount : q.valueCount;
    if (base < 0) return;
    for (int32_t k = 0; k < m; ++k) {
        if (!reported(state, k)) continue;
        nameRow(state, t, k);
        const double* values = q.values[k];
        int32_t at = 0, analysis = 0;
        /*
        ** the kept result sets' scenarios first (their states lead the row), then the run's own;
        ** a comparison's row holds the kept states of its own sub-cube only
        */
        ScenIter walk{};
        for (const Scenario* s = ss != nullptr ? TwvScenIterInit(state, &walk) : nullptr; s != nullptr;
             s = TwvScenIncrementIter(state, &walk)) {
            if (comparison && walk.resultSet != nullptr && walk.resultSet->value != row->header.cube) continue;
            ++analysis;
            std::memset(t.setName, ' ', kSetNameBytes);
            if (walk.resultSet != nullptr)
                std::memcpy(t.setName, walk.resultSet->name, strnlen(walk.resultSet->name, kSetNameBytes));
            else if (const TwvResultSet* own = state->resultsCube.resultSet)
                std::memcpy(t.setName, own->name, strnlen(own->name, kSetNameBytes));
            const ScenarioBaseline* bl = s->baseline;
            const int32_t H = bl != nullptr ? bl->horizonCount : 0;
            if (s->active == 0) {
                at += H;
                continue;
            }
            if (computed && translate != 0) {
                TranslateByScenComputedVarsToDSBuf(state, analysis - 1);
                std::memcpy(t.computed, c.rowBuffer, static_cast<size_t>(computedBytes));
            }
            for (int32_t h = 0; h < H && at < base; ++h, ++at) {
                const double value = values[at];
                if (specialS(value)) continue;
                if (twvHorizonFiltered(state, h) || s->outputExcluded != 0) continue;
                v[kResultNumber] = at + 1;
                v[kAnalysisNumber] = analysis;
                v[kEvalDate] = TwvScenEvalDate(state, bl, h);
                v[kHorizon] = numbered(bl) ? bl->horizonNumbers[h] : twvQueryMissing();
                std::memset(ss->nameBuf, ' ', static_cast<size_t>(ss->nameBufBytes));
                char name[160];
                const int32_t sn = static_cast<int32_t>(strnlen(s->name, SCEN_NAME_MAX));
                const int written = std::snprintf(name, sizeof name, " %d. %.*s: %.*s", analysis, sn, s->name,
                                                  t.outVarBytes, t.outVar);
                int32_t len = written > 0 ? written : 0;
                while (len > 0 && name[len - 1] == ' ') --len;
                std::memcpy(ss->nameBuf, name, static_cast<size_t>(len < ss->nameBufBytes ? len : ss->nameBufBytes));
                std::memset(t.version, ' ', SCEN_NAME_MAX);
                const size_t vn = strnlen(s->version, SCEN_NAME_MAX);
                std::memcpy(t.version, s->version, vn);
                v[kValue] = value;
                const double baseValue = values[base];
                const bool type3 = codeOf(state, k) == 3;
                if (missing(baseValue) && (o.outVarTypes[k] & kBaseMayMiss) == 0) {
                    v[kBaseCaseValue] = 0;
                    v[kHolding] = 0;
                } else {
                    v[kBaseCaseValue] = baseValue;
                    v[kHolding] = holding < 0 ? 0 : type3 ? q.values[holding][at] : twvQueryMissing();
                }
                if (missing(value) || missing(v[kBaseCaseValue])) {
                    v[kPL] = v[kPLPct] = v[kReturn] = twvQueryMissing();
                } else {
                    const double term = type3 && !missing(v[kHolding]) ? v[kHolding] : 0.0;
                    v[kPL] = value - v[kBaseCaseValue] + term;
                    v[kPLPct] = percent(v[kPL], v[kBaseCaseValue]);
                    v[kReturn] = missing(v[kPLPct]) ? twvQueryMissing() : v[kPLPct] / 100;
                }
                twvWriteRow(state, TWV_OUT_SCENDATA);
            }
        }
    }
}
