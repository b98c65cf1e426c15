/*
** The statistics tables: SIMSTAT, one row per statistics result, and
** SIMSTATTRANS, one wide row per crossing of class-variable values with a
** column per statistic, horizon and output variable; both draw their
** columns from the statistics column descriptors built once per run.
** Called by the statistics query loop.
*/
#include "twvtables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvstmtsvc.h"
#include "client/front/twvpool.h"
#include "qov/sup.h"
#include "support/qovtwvutil.h"

namespace {

constexpr int32_t kNoMemory = TWV_RC_RESOURCE;
constexpr uint32_t kNoMarketStates = 0x800;   /* first option flag word: no states generated on the grid */
constexpr uint32_t kJoinedCube = 0x80;        /* first option flag word: the cube is a joined cube */
// These two task kinds are refused by twvStatMayWrite with message 448.
constexpr int32_t kTaskStress = 4;
constexpr int32_t kTaskPortQuery = 10;

/* One statistics column descriptor: its column, label and default format. */
struct StatColumn {
    // A null name also makes setupNamestrsForSimStat pass the element over. Its label and format
    // still matter, because twvStatOwnColumn reads them for a column whose name the caller
    // supplies.
    const char* name;       /* null: no descriptor (the writer declares the column itself, or none) */
    int32_t labelGroup;     /* 1: group 975; 2: group 598 */
    int32_t label;
    const char* format;
    int32_t width;          /* -1: no width, decimals or flag */
    int32_t decimals;
};

/* By element of the statistics output row. */
constexpr StatColumn kStatColumns[TWV_STAT_ROW] = {
    {"NInst", 1, 1006, "F", 8, 0},
    {"NMissing", 1, 1007, "F", 8, 0},
    {nullptr, 1, 1033, "F", 8, 0},                  /* ResultNumber (own) */
    {nullptr, 1, 1026, "F", 8, 0},                  /* AnalysisNumber (own) */
    {nullptr, 1, 1061, "F", 8, 0},                  /* AnalysisPart (own) */
    {"BaseDate", 1, 1031, "NLDATE", -1, -1},
    {"SimulationTime", 1, 1034, "F", 5, 0},
    {"SimulationHorizon", 1, 1009, "F", 6, 0},
    {"_date_", 1, 1010, "NLDATE", -1, -1},
    {"BaseCaseValue", 1, 1014, "NLNUM", 16, 2},
    {nullptr, 1, 1062, "F", 8, 0},                  /* NRep (own) */
    {"N", 1, 1063, "F", 8, 0},
    {nullptr, 1, 0, nullptr, -1, -1},
    {nullptr, 1, 0, nullptr, -1, -1},
    {"MtM", 1, 1020, "NLNUM", 16, 2},
    {nullptr, 1, 1038, "NLNUM", 16, 2},             /* Exposure (own) */
    {"Alpha", 1, 1067, "NLNUM", 12, 5},
    {"VaR", 1, 1068, "NLNUM", 16, 2},
    {"VaRPct", 1, 1069, "NLNUM", 10, 2},
    {"ContributionVaR", 1, 1070, "NLNUM", 16, 2},
    {"MarginalVaR", 1, 1071, "NLNUM", 16, 2},
    {"ComponentVaR", 1, 1072, "NLNUM", 16, 2},
    {"VaRWO", 1, 1073, "NLNUM", 16, 2},
    {"ESWO", 1, 1074, "NLNUM", 16, 2},
    {"ES", 1, 1075, "NLNUM", 16, 2},
    {"ContributionES", 1, 1076, "NLNUM", 16, 2},
    {"VaR_L", 1, 1077, "NLNUM", 16, 2},
    {"VaR_U", 1, 1078, "NLNUM", 16, 2},
    {"VaRPct_L", 1, 1079, "NLNUM", 10, 2},
    {"VaRPct_U", 1, 1080, "NLNUM", 10, 2},
    {"TailIndex", 1, 1081, "NLNUM", 12, 5},
    {"VaREVT", 1, 1082, "NLNUM", 16, 2},
    {"CondExpectedLoss", 1, 1083, "NLNUM", 16, 2},
    {"Mean", 1, 1084, "NLNUM", 16, 2},
    {"Std", 1, 1085, "NLNUM", 16, 2},
    {"Skewness", 1, 1086, "NLNUM", 12, 5},
    {"Kurtosis", 1, 1087, "NLNUM", 12, 5},
    {"Min", 1, 1088, "NLNUM", 16, 2},
    {"Median", 1, 1089, "NLNUM", 16, 2},
    {"Max", 1, 1090, "NLNUM", 16, 2},
    {"EarliestExpireDateTime", 1, 1107, "NLDATM", -1, -1},
    {"EarliestAlertDateTime", 1, 1110, "NLDATM", -1, -1},
    {"IncVaR", 1, 1108, "NLNUM", 16, 2},
    {"IncES", 1, 1109, "NLNUM", 16, 2},
    {"Q1", 1, 1115, "NLNUM", 12, 5},
    {"Q3", 1, 1116, "NLNUM", 12, 5},
    {nullptr, 1, 0, nullptr, -1, -1},               /* the row's output-variable index */
    {nullptr, 1, 1024, "NLDATE", 20, -1},           /* BucketDate (own) */
    {"CE", 2, 5302, "NLNUM", 16, 2},
    {"PFE", 1, 1136, "NLNUM", 16, 2},
    {"EE", 2, 5304, "NLNUM", 16, 2},
    {"EPE", 2, 5306, "NLNUM", 16, 2},
    {"EEE", 2, 5305, "NLNUM", 16, 2},
    {"EEPE", 2, 5307, "NLNUM", 16, 2},
};

/* Descriptor index of each built-in statistic, in builtInStats order. */
constexpr int32_t kStatToDesc[STATS_BUILTIN] = {0,  40, 41, 9,  17, 11, 37, 33, 38, 39, 35, 36, 34,
                                                24, 44, 45, 30, 31, 32, 26, 27, 19, 25, 42, 22, 23,
                                                43, 18, 28, 29, 20, 21, 48, 49, 50, 51, 52, 53};

int32_t textLength(const char* t) { return static_cast<int32_t>(std::strlen(t)); }

/* The run's facts the statistics tables depend on. */
bool simulationTimes(const RGRDStr* state) { return state->queryResults.horizons.count > 0; }
bool joinedCube(const RGRDStr* state) { return (state->options.runFlags & kJoinedCube) != 0; }
bool exposureVariable(const RGRDStr* state) { return state->outVars.exposureIndex >= 0; }

// Finding any one of the three statistics in the keep list turns on all three extreme value
// columns. Without a selection there are none.
bool extremeValueStats(const RGRDStr* state) {
    const TwvStatSelection* s = state->statSelection;
    if (s == nullptr) return false;
    for (const char* n : {"TAILINDEX", "VAREVT", "CONDEL"})
        if (TwvFindStatistic(s->keep.head, n)) return true;
    return false;
}

/* The user statistics of the run: the active distortion measures, then the active user statistics. */
int32_t userStatNames(const RGRDStr* state, const char** names, int32_t* lengths, int32_t room) {
    // Called twice by the declaration: first with null arrays to learn the count, then with arrays
    // of that size to fill them. The count runs on past room, so a caller can tell when its arrays
    // were too small. The order produced here fixes the order of the user statistic columns, and
    // the values handed to TwvSimStatDS must follow it.
    int32_t n = 0;
    DistortionMeasure* d = nullptr;
    // A list that cannot be obtained counts as empty; the other list is still read.
    if (twvenv::distortionMeasures(state, &d) == 0)
        for (; d != nullptr; d = d->next)
            if (d->active != 0) {
                // The comma joins both assignments under the one condition, so the name and its
                // length are stored together or not at all. The names stay the property of their
                // lists; only pointers are taken.
                if (names != nullptr && n < room) names[n] = d->name, lengths[n] = d->nameLen;
                ++n;
            }
    UserStatistic* u = nullptr;
    if (twvenv::userStatisticList(state, &u) == 0)
        for (; u != nullptr; u = u->next)
            if (u->active != 0) {
                if (names != nullptr && n < room) names[n] = u->name, lengths[n] = u->nameLen;
                ++n;
            }
    return n;
}

/* An integer of an element of the row for the result name; 0 for a missing or huge one. */
int32_t asInt(double v) { return std::isfinite(v) && std::fabs(v) < 2.0e9 ? static_cast<int32_t>(v) : 0; }

/* Append the counted text to the result name at *at, cut to what is left. */
void appendText(char* name, int32_t* at, const char* text, int32_t length) {
    const int32_t room = TWV_RESULT_NAME - *at;
    // The name buffer is a fixed, blank-filled field, so text that does not fit is dropped at the
    // end. With 30 of 32 characters used, a text of 5 adds 2, and later calls add nothing because
    // the room is then zero.
    const int32_t n = length < room ? length : room;
    if (n > 0) std::memcpy(name + *at, text, static_cast<size_t>(n));
    *at += n > 0 ? n : 0;
}

/* Append value in decimal, right-aligned in width characters ("%*i"), then the suffix. */
void appendNumber(char* name, int32_t* at, int32_t width, int32_t value, const char* suffix, int32_t suffixLength) {
    char digits[16];
    int32_t n = 0;
    // The negation is done in unsigned arithmetic, since the most negative 32-bit integer has no
    // positive counterpart and negating it as signed would overflow.
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Testing at the end makes zero yield one digit. The digits come out lowest first and are
    // reversed when copied to piece: 12 in width 3 is gathered as 2, 1 and becomes one blank
    // followed by 12.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) digits[n++] = '-';
    // Holds a sign and ten digits with room for padding. A width above 24 would overrun it; the
    // callers here pass 3 and 0.
    char piece[24];
    int32_t len = 0;
    // A number wider than width gets no padding and is not cut.
    for (int32_t pad = width - n; pad > 0; --pad) piece[len++] = ' ';
    while (n > 0) piece[len++] = digits[--n];
    appendText(name, at, piece, len);
    appendText(name, at, suffix, suffixLength);
}

/* Declare the SIMSTAT columns on its first row; false when the slot was emptied. */
bool setupSimStatXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    const bool times = simulationTimes(state), joined = joinedCube(state), exposure = exposureVariable(state);
    const bool extreme = extremeValueStats(state), buckets = twvCashFlowBuckets(state);
    const int32_t userCount = userStatNames(state, nullptr, nullptr, 0);
    // Without a class selection the count in the state is ignored.
    const int32_t selected = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    const bool comparison = twvComparisonJoin(state);
    // The number of columns is handed over before any of them is declared, so the conditions here
    // have to follow the branches below. Times adds three columns, the extreme value statistics
    // add three, the exposure statistics six, and each active user statistic one. Whoever adds a
    // column below must extend this sum too.
    const int32_t count = selected + (times ? 10 : 7) + (extreme ? 25 : 22) + (exposure ? 13 : 7) +
                          (joined ? 2 : 0) + (comparison ? 2 : 0) + (buckets ? 1 : 0) + userCount;
    // The shared descriptors must exist before the first twvStatColumn call, which indexes them
    // without a check. No return follows HandleXexit here or at the other memory failures in these
    // functions, so the code depends on it not coming back.
    if (setupNamestrsForSimStat(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_SIMSTAT, count);
    if (vars == nullptr) return false;
    // Columns are bound to addresses inside the work area's row, not to values. TwvSimStatDS later
    // refills the same array and writes the row without naming a column again, so the array must
    // not move while the table is open.
    const double* r = w.statRow;
    int32_t n = 0;
    // The order of the calls from here on is the order of the columns in the table. It differs
    // from the order of the elements in the row, so reordering these calls changes the output.
    addClassVarsToXV(state, vars, classValues, &n);
    twvStatColumn(vars, w, TWV_SE_NINST, &r[TWV_SE_NINST], &n);
    if (joined) {
        twvStatColumn(vars, w, TWV_SE_EXPIRE, &r[TWV_SE_EXPIRE], &n);
        twvStatColumn(vars, w, TWV_SE_ALERT, &r[TWV_SE_ALERT], &n);
        // The cube columns are reached only inside the joined-cube branch; a comparison without
        // that flag gets none.
        if (comparison) twvCubeColumns(state, vars, &n);
    }
    twvStatColumn(vars, w, TWV_SE_NMISSING, &r[TWV_SE_NMISSING], &n);
    // ResultNumber has no shared descriptor, so its name is given here while its label and format
    // still come from the descriptor table.
    twvStatOwnColumn(state, vars, "ResultNumber", TWV_SE_RESULT, &r[TWV_SE_RESULT], &n);
    twvTextColumn(state, vars, "ResultName", 1032, w.resultName, TWV_RESULT_NAME, false, &n);
    twvStatOwnColumn(state, vars, "AnalysisNumber", TWV_SE_ANALYSIS, &r[TWV_SE_ANALYSIS], &n);
    twvStatOwnColumn(state, vars, "AnalysisPart", TWV_SE_PART, &r[TWV_SE_PART], &n);
    twvStatColumn(vars, w, TWV_SE_BASEDATE, &r[TWV_SE_BASEDATE], &n);
    if (times) {
        twvStatColumn(vars, w, TWV_SE_SIMTIME, &r[TWV_SE_SIMTIME], &n);
        twvStatColumn(vars, w, TWV_SE_SIMHORIZON, &r[TWV_SE_SIMHORIZON], &n);
    }
    const TwvOutVarSet& ov = state->outVars;
    // Stands in when a run has no name or label buffer, as a one-character column. It is static
    // because its address stays bound after this function has returned.
    static const char kBlank[1] = {' '};
    twvTextColumn(state, vars, "SimulationPart", 1011, ov.nameBuffer != nullptr ? ov.nameBuffer : kBlank,
                  ov.nameBuffer != nullptr ? ov.maxNameLength : 1, true, &n);
    twvTextColumn(state, vars, "SimulationPartLabel", 1012, ov.labelBuffer != nullptr ? ov.labelBuffer : kBlank,
                  ov.labelBuffer != nullptr ? ov.maxLabelLength : 1, true, &n);
    if (times) twvStatColumn(vars, w, TWV_SE_DATE, &r[TWV_SE_DATE], &n);
    twvStatColumn(vars, w, TWV_SE_BASEVALUE, &r[TWV_SE_BASEVALUE], &n);
    twvStatOwnColumn(state, vars, "NRep", TWV_SE_NREP, &r[TWV_SE_NREP], &n);
    twvStatColumn(vars, w, TWV_SE_N, &r[TWV_SE_N], &n);
    twvStatColumn(vars, w, TWV_SE_MTM, &r[TWV_SE_MTM], &n);
    twvStatOwnColumn(state, vars, "Exposure", TWV_SE_EXPOSURE, &r[TWV_SE_EXPOSURE], &n);
    for (int32_t e : {TWV_SE_ALPHA, TWV_SE_VAR, TWV_SE_VARPCT, TWV_SE_CONTVAR, TWV_SE_VARWO, TWV_SE_INCVAR,
                      TWV_SE_ESWO, TWV_SE_INCES, TWV_SE_ES, TWV_SE_CONTES, TWV_SE_VAR_L, TWV_SE_VAR_U,
                      TWV_SE_VARPCT_L, TWV_SE_VARPCT_U})
        twvStatColumn(vars, w, e, &r[e], &n);
    if (extreme)
        for (int32_t e : {TWV_SE_TAILINDEX, TWV_SE_VAREVT, TWV_SE_CONDEL}) twvStatColumn(vars, w, e, &r[e], &n);
    for (int32_t e : {TWV_SE_MEAN, TWV_SE_STD, TWV_SE_SKEWNESS, TWV_SE_KURTOSIS, TWV_SE_MIN, TWV_SE_MEDIAN,
                      TWV_SE_MAX})
        twvStatColumn(vars, w, e, &r[e], &n);
    // Declared together when an exposure variable exists. The Exposure column above is declared in
    // either case.
    if (exposure)
        for (int32_t e : {TWV_SE_CE, TWV_SE_PFE, TWV_SE_EE, TWV_SE_EEE, TWV_SE_EPE, TWV_SE_EEPE})
            twvStatColumn(vars, w, e, &r[e], &n);
    if (userCount > 0) {
        // These two arrays serve only this declaration and are freed below, whereas w.userStats
        // stays, because the columns are bound to its elements.
        auto** names = twvPoolArray<const char*>(state, userCount);
        auto* lengths = twvPoolArray<int32_t>(state, userCount);
        // An array that is already large enough is kept. A smaller one is replaced before any
        // column of this list is bound to it, so no binding of this declaration points to the
        // freed memory.
        if (w.userStats == nullptr || w.userStatCount < userCount) {
            twvPoolFree(state, w.userStats);
            w.userStats = twvPoolArray<double>(state, userCount);
        }
        if (names == nullptr || lengths == nullptr || w.userStats == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, kNoMemory, 0);
        }
        w.userStatCount = userCount;
        // The second pass, now with arrays of the size the first pass reported.
        userStatNames(state, names, lengths, userCount);
        for (int32_t i = 0; i < userCount; ++i) {
            XoVarDesc d;
            setupNamestr(nullptr, nullptr, &d, 1, 0, names[i], lengths[i], "NLNUM", 5, 8, 0, XO_NUMERIC, 16, 2, 1);
            xvputd(vars, &d, 0, &w.userStats[i], 0, 0, 0);
            ++n;
        }
        twvPoolFree(state, names);
        twvPoolFree(state, lengths);
    }
    if (buckets) twvStatOwnColumn(state, vars, "BucketDate", TWV_SE_BUCKETDATE, &r[TWV_SE_BUCKETDATE], &n);
    return twvEndDeclaration(state, TWV_OUT_SIMSTAT, "SIMSTAT");
}

/* Digits of the largest of the count values (at least 1). */
int32_t digitsOfLargest(const int32_t* values, int32_t count) {
    // Starting at zero means that an empty list, or one without positive values, yields one digit.
    // For 5 and 250 the largest is 250, which is divided down to 25 and 2, giving three digits.
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i)
        if (values[i] > largest) largest = values[i];
    int32_t digits = 1;
    for (int32_t v = largest; v >= 10; v /= 10) ++digits;
    return digits;
}

/* A column name or label built in the pool (NUL-terminated); no memory ends the procedure. */
const char* poolText(RGRDStr* state, const char* text, int32_t* length) {
    const auto n = static_cast<int32_t>(std::strlen(text));
    char* copy = twvPoolArray<char>(state, n + 1);
    if (copy == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    std::memcpy(copy, text, static_cast<size_t>(n));
    *length = n;
    // The text stays in the pool because a column descriptor goes on pointing to it; nothing here
    // frees it.
    return copy;
}

/* The text of a variable in column names: its name up to 17 characters, else "OV" and its position. */
void variablePart(const RgrdSimStatOptions& o, int32_t v, char* out, size_t room) {
    const char* name = o.transposeVarNames[v];
    // The scan stops after 33 characters, so a name field without a terminator is not read beyond
    // that.
    const auto len = static_cast<int32_t>(strnlen(name, 33));
    // A name of exactly 17 characters is still used as it is. With 18, the variable at index 2
    // becomes OV3, the position counting from one. Short column names thus stay distinct even if
    // long variable names begin alike.
    if (len > 17) std::snprintf(out, room, "OV%d", v + 1);
    else std::snprintf(out, room, "%.*s", len, name);
}

/* One SIMSTATTRANS column from descriptor e with the name and label given, bound to place. */
void declareTrans(RGRDStr* state, XoVarList* vars, const TwvTableWork& w, int32_t e, const char* name,
                  const char* label, const double* place, int32_t* counter) {
    // Works on a copy, so the format, width and decimals are inherited while the shared descriptor
    // keeps its own name and label for the next column.
    XoVarDesc d = w.statDescs[e];
    int32_t nameLength = 0, labelLength = 0;
    d.name = poolText(state, name, &nameLength);
    d.nameLen = nameLength;
    d.label = poolText(state, label, &labelLength);
    d.labelLen = labelLength;
    xvputd(vars, &d, 0, place, 0, 0, 0);
    ++*counter;
}

/* The label text of descriptor e, or "". */
std::string_view descLabel(const TwvTableWork& w, int32_t e) {
    const XoVarDesc& d = w.statDescs[e];
    // Labels are counted texts, so the length travels with the pointer and no terminating NUL is
    // assumed.
    return d.label != nullptr ? std::string_view(d.label, static_cast<size_t>(d.labelLen)) : std::string_view();
}

/* The built-in statistic at position s of the transposed selection, -1 for a user statistic. */
int32_t selectedStatistic(const TwvTransposeStats& t, int32_t s) {
    if (t.index == nullptr || t.map == nullptr) return -1;
    const int32_t k = t.index[s];
    // The two arrays must agree: index gives the statistic at position s, and map gives that
    // statistic's position counted from one. If index[3] is 4, map[4] must be 4 for the result to
    // be 4. Anything else is treated as a user statistic. As map holds one position per statistic,
    // a statistic listed twice is accepted at one position at most.
    return k >= 0 && k < STATS_BUILTIN && t.map[k] == s + 1 ? k : -1;
}

/* The 1-based position of the value in the list, 0 when absent. */
int32_t positionIn(const int32_t* list, int32_t count, int32_t value) {
    // A null list is treated as empty, and the first match wins if a value occurs twice.
    for (int32_t i = 0; list != nullptr && i < count; ++i)
        if (list[i] == value) return i + 1;
    return 0;
}

/* Declare the SIMSTATTRANS columns on its first call; false when the slot was emptied. */
bool setupSimStatTransXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    const RgrdSimStatOptions& o = state->simStatOptions;
    const int32_t S = o.transposeStats.count, H = o.transposeHorizonCount, V = o.transposeVarCount;
    const int32_t selected = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    // Five fixed values, a date per horizon, a base case value per variable, and one value per
    // statistic, horizon and variable. Two statistics, three horizons and two variables give 12 +
    // 2 + 3 + 5 = 22 columns, besides the class variables and cube columns.
    const int32_t own = S * H * V + V + H + 5;
    /* a comparison writes a row per set and sub-cube, named by the sub-cube */
    const bool comparison = twvComparisonJoin(state);
    // The gathered row has one element more than the columns it feeds: element 0 is no column but
    // the mark that something has been gathered. In the example of 22 columns, the elements run
    // from 0 to 22.
    if (w.gather == nullptr || w.gatherLength < own + 1) {
        twvPoolFree(state, w.gather);
        w.gather = twvPoolArray<double>(state, own + 1);
        if (w.gather == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, kNoMemory, 0);
        }
        w.gatherLength = own + 1;
    }
    if (setupNamestrsForSimStat(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_SIMSTATTRANS, own + selected + (comparison ? 2 : 0));
    if (vars == nullptr) return false;
    // As with SIMSTAT, the columns are bound to places in the gathered row. The offsets used from
    // here to the end must match those with which TwvSimStatTransDS stores its values.
    const double* g = w.gather;
    int32_t n = 0;
    addClassVarsToXV(state, vars, classValues, &n);
    twvStatColumn(vars, w, TWV_SE_NINST, &g[1], &n);
    // The cube number and name are bound to copies kept with the gathered row, not to the current
    // ones, which have already moved on when a change of cube causes the row to be written.
    if (comparison) twvCubeColumnsAt(state, vars, &w.gatherCube, w.gatherCubeName, &n);
    twvStatColumn(vars, w, TWV_SE_NMISSING, &g[2], &n);
    twvStatColumn(vars, w, TWV_SE_BASEDATE, &g[3], &n);
    twvStatColumn(vars, w, TWV_SE_MTM, &g[4], &n);
    twvStatColumn(vars, w, TWV_SE_ALPHA, &g[5], &n);
    const int32_t* hz = state->queryResults.horizons.values;
    const int32_t hzCount = state->queryResults.horizons.count;
    // Turns a horizon number counted from one into its value. With values 1 and 5, number 2 gives
    // 5; a number outside the list stands for itself.
    auto horizonValue = [&](int32_t number) {
        return hz != nullptr && number >= 1 && number <= hzCount ? hz[number - 1] : number;
    };
    // Needed just long enough to find the widest horizon value, which sets the zero padding of the
    // date labels.
    int32_t* values = twvPoolArray<int32_t>(state, H);
    if (values == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, kNoMemory, 0);
    }
    for (int32_t h = 0; h < H; ++h) values[h] = horizonValue(o.transposeHorizons[h]);
    const int32_t valueDigits = digitsOfLargest(values, H);
    const int32_t numberDigits = digitsOfLargest(o.transposeHorizons, H);
    char name[128], label[400];
    twvPoolFree(state, values);
    // A single horizon keeps the plain date column with its usual name. Several horizons get one
    // date column each, with the number in the name, since the names would otherwise collide.
    if (H == 1) twvStatColumn(vars, w, TWV_SE_DATE, &g[6], &n);
    else loop_col_def(state, w.statDescs, TWV_SE_DATE, H, o.transposeHorizons, valueDigits, &g[6], 0, nullptr);
    int32_t baseLabelLength = 0;
    const char* baseLabel = nullptr;
    {
        // A throwaway descriptor, built to fetch the text of label 1014; its name is never used.
        // The text is then put in front of each variable name.
        XoVarDesc probe;
        setupNamestr(nullptr, state->procPool, &probe, 1, 1014, "x", 1, nullptr, 0, 8, 0, XO_NUMERIC, -1, -1, -1);
        baseLabel = probe.label;
        baseLabelLength = probe.labelLen;
    }
    char part[40];
    for (int32_t v = 0; v < V; ++v) {
        variablePart(o, v, part, sizeof part);
        std::snprintf(name, sizeof name, "BaseCase_%s", part);
        std::snprintf(label, sizeof label, "%.*s %.33s", baseLabelLength, baseLabel != nullptr ? baseLabel : "",
                      o.transposeVarNames[v]);
        // The base case values follow the H dates, which begin at element 6.
        declareTrans(state, vars, w, TWV_SE_BASEVALUE, name, label, &g[6 + H + v], &n);
    }
    for (int32_t s = 0; s < S; ++s) {
        const int32_t stat = selectedStatistic(o.transposeStats, s);
        const int32_t e = stat >= 0 ? w.statToDesc[stat] : -1;
        // A user statistic gets no column here. Its places in the gathered row stay reserved,
        // because the offset below is computed from s and not from the number of columns declared
        // so far.
        if (e < 0 || w.statDescs[e].name == nullptr) continue;
        const std::string_view statLabel = descLabel(w, e);
        for (int32_t h = 0; h < H; ++h) {
            for (int32_t v = 0; v < V; ++v) {
                variablePart(o, v, part, sizeof part);
                // The horizon enters the name and label only when there are several. It is
                // unpadded in the name but padded with zeros in the label: with numbers up to 12,
                // horizon 5 is shown as 05.
                if (H >= 2) {
                    std::snprintf(name, sizeof name, "%s_%d_%s", builtInStats[stat], o.transposeHorizons[h], part);
                    std::snprintf(label, sizeof label, "%.*s %0*d %.33s", static_cast<int>(statLabel.size()),
                                  statLabel.data(), numberDigits, o.transposeHorizons[h], o.transposeVarNames[v]);
                } else {
                    std::snprintf(name, sizeof name, "%s_%s", builtInStats[stat], part);
                    std::snprintf(label, sizeof label, "%.*s %.33s", static_cast<int>(statLabel.size()),
                                  statLabel.data(), o.transposeVarNames[v]);
                }
                // The variable runs fastest, then the horizon, then the statistic. With three
                // horizons and two variables, the second statistic at the last horizon and
                // variable lands at 6 + 3 + 2 + (1 * 3 + 2) * 2 + 1 = 22, the last element.
                declareTrans(state, vars, w, e, name, label, &g[6 + H + V + (s * H + h) * V + v], &n);
            }
        }
    }
    return twvEndDeclaration(state, TWV_OUT_SIMSTATTRANS, "SIMSTATTRANS");
}

}  // namespace

// Adds a run of like columns to a SIMSTATTRANS list that has already been begun, one per entry of
// numbers, bound to consecutive elements from first. If the list or a required array is absent, it
// does nothing. The subCubes array is read in parallel with numbers, so it needs count entries as
// well.
void loop_col_def(RGRDStr* state, const XoVarDesc* descs, int32_t e, int32_t count, const int32_t* numbers,
                  int32_t digits, const double* first, int32_t perCube, const int32_t* subCubes) {
    XoVarList* vars = twvTableWork(state)->slots[TWV_OUT_SIMSTATTRANS].vars;
    if (vars == nullptr || descs == nullptr || numbers == nullptr || first == nullptr) return;
    const XoVarDesc& d = descs[e];
    const auto label =
        d.label != nullptr ? std::string_view(d.label, static_cast<size_t>(d.labelLen)) : std::string_view();
    const auto base = d.name != nullptr ? std::string_view(d.name, static_cast<size_t>(d.nameLen)) : std::string_view();
    const int32_t* hz = state->queryResults.horizons.values;
    const int32_t hzCount = state->queryResults.horizons.count;
    char name[128], text[400];
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = numbers[i];
        /* the label shows the horizon's value, the name its number */
        const int32_t value = hz != nullptr && number >= 1 && number <= hzCount ? hz[number - 1] : number;
        // Both the switch and the array are needed; otherwise the columns are named by horizon
        // alone.
        const bool cube = perCube != 0 && subCubes != nullptr;
        if (cube) {
            std::snprintf(name, sizeof name, "%.*s_%d_%d", static_cast<int>(base.size()), base.data(), subCubes[i],
                          number);
            std::snprintf(text, sizeof text, "%.*s for cube %d, horizon %0*d", static_cast<int>(label.size()),
                          label.data(), subCubes[i], digits, value);
        } else {
            std::snprintf(name, sizeof name, "%.*s_%d", static_cast<int>(base.size()), base.data(), number);
            // The digits argument pads the value shown, not the number: number 2 with value 5 and
            // three digits ends in 005, while the name ends in _2.
            std::snprintf(text, sizeof text, "%.*s for horizon %0*d", static_cast<int>(label.size()), label.data(),
                          digits, value);
        }
        // Copied so that the shared descriptor keeps its own name and label.
        XoVarDesc column = d;
        int32_t nameLength = 0, labelLength = 0;
        column.name = poolText(state, name, &nameLength);
        column.nameLen = nameLength;
        column.label = poolText(state, text, &labelLength);
        column.labelLen = labelLength;
        xvputd(vars, &column, 0, &first[i], 0, 0, 0);
    }
}

// Usable for elements that have a name in the descriptor table; the others must go through
// twvStatOwnColumn, because no shared descriptor is set up for them. The descriptors must have
// been built beforehand.
void twvStatColumn(XoVarList* vars, const TwvTableWork& w, int32_t e, const void* place, int32_t* counter) {
    xvputd(vars, &w.statDescs[e], 0, place, 0, 0, 0);
    ++*counter;
}

void twvStatOwnColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t e, const void* place,
                      int32_t* counter) {
    const StatColumn& c = kStatColumns[e];
    XoVarDesc d;
    // A width of -1 marks a format without width, and the last argument then becomes -1 too.
    // BucketDate has a date format but a width of 20, so it is treated like the numeric columns.
    const bool dated = c.width == -1;
    setupNamestr(state, state->procPool, &d, c.labelGroup, c.label, name, textLength(name), c.format,
                 c.format != nullptr ? textLength(c.format) : 0, 8, 0, XO_NUMERIC, c.width, c.decimals, dated ? -1 : 1);
    xvputd(vars, &d, 0, place, 0, 0, 0);
    ++*counter;
}

bool twvCashFlowBuckets(const RGRDStr* state) {
    const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
    if (cf == nullptr || cf->legs == nullptr) return false;
    // One leg with buckets is enough to give the table its BucketDate column.
    for (int32_t i = 0; i < cf->legCount; ++i)
        if (cf->legs[i].bucketCount > 0) return true;
    return false;
}

// Builds, for instance, "  7. MC: 2. PL" from part 7, analysis MC, time 2 and variable PL. The
// text is written into the work area's buffer, to which the ResultName column is bound, so it must
// be rebuilt before a row is written. A missing time is shown as 0.
void twvStatResultName(RGRDStr* state, const double* row) {
    char* name = twvTableWork(state)->resultName;
    std::memset(name, ' ', TWV_RESULT_NAME);
    int32_t at = 0;
    appendNumber(name, &at, 3, asInt(row[TWV_SE_PART]), ". ", 2);
    /* a comparison's row is named after the analysis of its own cube */
    const TwvCubeRecord* own = TwvComparisonCube(state, static_cast<int32_t>(twvTableWork(state)->cubeNumber) - 1);
    const char* analysis = own != nullptr ? own->analysisName : state->analysisItem.name;
    // The width has to come from the same source as the name, since the two fields are sized
    // separately and the strip looks at no more than this many characters.
    const int32_t width = own != nullptr ? TWV_ANALYSIS_CHARS : static_cast<int32_t>(sizeof state->analysisItem.name);
    appendText(name, &at, analysis, qovtwvStrip(analysis, width));
    appendText(name, &at, ": ", 2);
    appendNumber(name, &at, 0, asInt(row[TWV_SE_SIMTIME]), ". ", 2);
    const TwvOutVarSet& ov = state->outVars;
    if (ov.nameBuffer != nullptr) appendText(name, &at, ov.nameBuffer, qovtwvStrip(ov.nameBuffer, ov.maxNameLength));
}

bool twvStatMayWrite(RGRDStr* state, int32_t slot, const char* tableName, const int32_t* levels) {
    TwvTableWork& w = *twvTableWork(state);
    // A skipped total is no refusal: the row is dropped, but the table stays open for the rows
    // that follow.
    if (twvSkipLeadingTotal(state, &w.skipLeadingTotals, levels)) return false;
    void** handle = twvSlotHandle(state, slot);
    int32_t refusal = 0;
    // The flag is tested first, so a run with this flag and a refused task kind reports 175 and
    // not 448.
    if ((state->options.runFlags & kNoMarketStates) != 0) refusal = 175;
    else if (state->taskKind == kTaskStress || state->taskKind == kTaskPortQuery) refusal = 448;
    if (refusal == 0) return true;
    xpmlog(TWV_MSG_GROUP, refusal, "%s", tableName);
    // Closing the table also ends the matter for later rows, as both writers return at once when
    // the handle is null. The message is therefore not repeated for each row.
    TwvCloseDSNoNotes(handle);
    return false;
}

void twvStatAllMissing(const OSTREL_HEADERROW* header, double* row) {
    // Rows with at least one usable instrument, or without a header, keep their statistics
    // unchanged.
    if (header == nullptr || !twvAllMissing(*header)) return;
    double missing;
    const uint64_t bits = OSTREL_MISSING_BITS;
    // The pattern is copied byte by byte; assigning the integer to the double would convert it to
    // a large number instead.
    std::memcpy(&missing, &bits, 8);
    for (int32_t e : {TWV_SE_MEAN, TWV_SE_STD, TWV_SE_MIN, TWV_SE_MEDIAN, TWV_SE_MAX}) row[e] = missing;
}

int32_t setupNamestrsForSimStat(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    // Both tables call this, and whichever is declared first builds the descriptors. Later calls
    // return without rebuilding, so the column descriptors already in use stay where they are.
    if (w.statDescs != nullptr) return 0;
    auto* descs = twvPoolArray<XoVarDesc>(state, TWV_STAT_ROW);
    if (descs == nullptr) return -1;
    for (int32_t e = 0; e < TWV_STAT_ROW; ++e) {
        const StatColumn& c = kStatColumns[e];
        if (c.name == nullptr) continue;
        const bool dated = c.width == -1;
        setupNamestr(state, state->procPool, &descs[e], c.labelGroup, c.label, c.name, textLength(c.name), c.format,
                     textLength(c.format), 8, 0, XO_NUMERIC, c.width, c.decimals, dated ? -1 : 1);
    }
    for (int32_t s = 0; s < STATS_BUILTIN; ++s) w.statToDesc[s] = kStatToDesc[s];
    // Published last, after the descriptors and the statistic map are filled, because a non-null
    // pointer is what tells later calls that both are ready.
    w.statDescs = descs;
    return 0;
}

// Writes one SIMSTAT row. The caller's arrays are copied into the bound work area, so they need to
// live no longer than the call. The stats array must hold a full output row, since its whole
// length is copied.
void TwvSimStatDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels,
                  const double* classValues, const double* stats, const double* userStats) {
    void** handle = twvSlotHandle(state, TWV_OUT_SIMSTAT);
    if (handle == nullptr || *handle == nullptr || header == nullptr || stats == nullptr) return;
    // Asked before the columns are declared, so a refused run closes the table without declaring
    // any.
    if (!twvStatMayWrite(state, TWV_OUT_SIMSTAT, "SIMSTAT", levels)) return;
    TwvTableWork& w = *twvTableWork(state);
    if (w.slots[TWV_OUT_SIMSTAT].vars == nullptr && !setupSimStatXV(state, classValues)) return;
    std::memcpy(w.statRow, stats, sizeof w.statRow);
    // Replaces the level in the copy, leaving the caller's row as it was.
    w.statRow[TWV_SE_ALPHA] = twvAlphaUsed(w.statRow[TWV_SE_ALPHA]);
    twvStatResultName(state, w.statRow);
    twvStatAllMissing(header, w.statRow);
    // Comes after the declaration, so a table whose rows are all filtered out by horizon still has
    // its columns.
    if (twvHorizonFiltered(state, header->horizon)) return;
    // The array exists only if the declaration found active user statistics. Without values from
    // the caller, zeros are written, so that nothing is left over from the previous row.
    if (w.userStats != nullptr)
        for (int32_t i = 0; i < w.userStatCount; ++i) w.userStats[i] = userStats != nullptr ? userStats[i] : 0.0;
    twvWriteRow(state, TWV_OUT_SIMSTAT);
}

// Builds one wide row over many calls. Mode 1 stores a result in its places in the gathered row;
// mode 2 ends the crossing and writes what has been gathered. The caller must send mode 2 after
// the last result of a crossing, or its values run into the next one.
void TwvSimStatTransDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels,
                       const double* classValues, const double* stats, int32_t mode) {
    void** handle = twvSlotHandle(state, TWV_OUT_SIMSTATTRANS);
    const RgrdSimStatOptions& o = state->simStatOptions;
    if (handle == nullptr || *handle == nullptr || o.transposeRequested == 0) return;
    TwvTableWork& w = *twvTableWork(state);
    if (mode == 2) {
        // Element 0 is nonzero only after a result was stored, so a crossing whose results were
        // all passed over writes no row.
        if (w.gather == nullptr || w.gather[0] == 0.0 || w.slots[TWV_OUT_SIMSTATTRANS].vars == nullptr) return;
        twvWriteRow(state, TWV_OUT_SIMSTATTRANS);
        // Clears the mark along with the values. A place that the next crossing does not fill is
        // therefore written as zero, not as missing.
        std::memset(w.gather, 0, sizeof(double) * static_cast<size_t>(w.gatherLength));
        return;
    }
    if (mode != 1 || header == nullptr || stats == nullptr) return;
    if (!twvStatMayWrite(state, TWV_OUT_SIMSTATTRANS, "SIMSTATTRANS", levels)) return;
    if (w.slots[TWV_OUT_SIMSTATTRANS].vars == nullptr && !setupSimStatTransXV(state, classValues)) return;
    std::memcpy(w.statRow, stats, sizeof w.statRow);
    w.statRow[TWV_SE_ALPHA] = twvAlphaUsed(w.statRow[TWV_SE_ALPHA]);
    twvStatResultName(state, w.statRow);
    twvStatAllMissing(header, w.statRow);
    const int32_t H = o.transposeHorizonCount, V = o.transposeVarCount;
    /*
    ** A comparison's row belongs to one sub-cube: its horizon is counted in
    ** that cube's own horizons, and a set's rows of another cube than the
    ** gathered ones end the gathered row, so that every sub-cube gets the
    ** row it gets queried alone.
    */
    double* g = w.gather;
    const bool own = TwvComparisonCube(state, header->cube) != nullptr;
    // The row must go out before the cube number, name and values are overwritten below, as its
    // columns are bound to those very places.
    if (own && g[0] != 0.0 && w.gatherCube != w.cubeNumber) {
        twvWriteRow(state, TWV_OUT_SIMSTATTRANS);
        std::memset(g, 0, sizeof(double) * static_cast<size_t>(w.gatherLength));
    }
    const int32_t local = own ? header->horizon - TwvComparisonFirstHorizon(state, header->cube) : header->horizon;
    // If a cube's first horizon is 5 and the header says 7, the local horizon is 2, which is
    // horizon number 3. In a requested list of 1 and 3 it stands at position 2.
    const int32_t h = positionIn(o.transposeHorizons, H, local + 1);
    const int32_t outVar = asInt(w.statRow[TWV_SE_OUTVAR]);
    // The position counts from one. An index outside the output variables, or no position table at
    // all, gives 0, which means not requested.
    const int32_t v = o.transposeVarPos != nullptr && outVar >= 0 && outVar < state->outVars.outVarCount
                          ? o.transposeVarPos[outVar]
                          : 0;
    // Leaves before the mark is set, so a result that was not requested does not by itself cause a
    // row to be written.
    if (h == 0 || v == 0) return;
    if (own) {
        w.gatherCube = w.cubeNumber;
        std::memcpy(w.gatherCubeName, w.cubeName, sizeof w.gatherCubeName);
    }
    const double* r = w.statRow;
    g[0] = 1.0;
    // These five values are stored again by every accepted result of the crossing, so the row
    // shows those of the last one.
    g[1] = r[TWV_SE_NINST];
    g[2] = r[TWV_SE_NMISSING];
    g[3] = r[TWV_SE_BASEDATE];
    g[4] = r[TWV_SE_MTM];
    g[5] = r[TWV_SE_ALPHA];
    // Both h and v count from one, hence the base of 5 where the declaration, counting from zero,
    // uses 6.
    g[5 + h] = r[TWV_SE_DATE];
    g[5 + H + v] = r[TWV_SE_BASEVALUE];
    for (int32_t s = 0; s < o.transposeStats.count; ++s) {
        const int32_t stat = selectedStatistic(o.transposeStats, s);
        const int32_t e = stat >= 0 ? w.statToDesc[stat] : -1;
        // The same test as in the declaration, so values are stored only where a column was bound.
        if (e < 0 || w.statDescs[e].name == nullptr) continue;
        // The same place as in the declaration. With three horizons and two variables, s = 1, h =
        // 3 and v = 2 give 5 + 3 + 2 + (3 + 3 - 1) * 2 + 2 = 22.
        g[5 + H + V + (s * H + h - 1) * V + v] = r[e];
    }
}
