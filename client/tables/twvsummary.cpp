/*
** The summary tables of statistics and values queries: SUMMARY, one row
** per crossing with the instrument counts, the mark-to-market value, the
** value at risk where the run's state generation allows it and a column
** per reported output variable, computed column and query instrument
** variable; ALGAPS, one row per cash-flow bucket of every gap output
** variable. Called by the statistics query loop once per crossing.
*/
#include "twvtables.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/gui/twvgui.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

namespace {

constexpr int32_t kNoMemory = TWV_RC_RESOURCE;
constexpr uint32_t kPricedForValues = 0x8000u;   /* type word: the variable's VaR joins SUMMARY */
constexpr uint32_t kGapVariable = 0x10000u;      /* type word: an asset-liability gap variable */
constexpr uint32_t kQryInstVars = 0x40000u;      /* first option flag word: the cube keeps query instrument variables */
/* State-generation methods whose runs give SUMMARY its value-at-risk columns. */
constexpr int32_t kVaRMethods[] = {6, 7, 8, 9, 10, 15, 18};

// Declared noreturn, so callers go straight on to use their pointer after the null test. This
// holds only while HandleXexit leaves the step and does not come back.
[[noreturn]] void outOfMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 25, nullptr);
    HandleXexit(state, kNoMemory, 0);
}

// The low byte of the type word is the variable's code and the bits above it are flags, so the
// mask has to come before any comparison: 0x800A is code 10 with kPricedForValues set.
int32_t codeOf(const RGRDStr* state, int32_t k) { return static_cast<int32_t>(state->outVars.outVarTypes[k] & 0xFFu); }

// A stress task is turned away before the method is looked at, so it gets no value-at-risk columns
// even under a listed method.
bool varSwitch(const RGRDStr* state) {
    if (state->taskKind == TWV_TASK_STRESS) return false;
    for (const int32_t m : kVaRMethods)
        if (state->cubeHeader.stateGenMethod == m) return true;
    return false;
}

// One output variable with code 6 is enough to bring in the Exposure column, and the XaR columns
// too when varSwitch holds.
bool exposureSwitch(const RGRDStr* state) {
    for (int32_t k = 0; k < state->outVars.outVarCount; ++k)
        if (codeOf(state, k) == 6) return true;
    return false;
}

// A hierarchy without levels counts as none. With levels, SUMMARY leaves out InstStd, InstMin and
// InstMax, in the column count as well as in the declaration.
bool hierarchySwitch(RGRDStr* state) {
    const TwvHierarchy* h = twvQueryHierarchy(state);
    return h != nullptr && h->levelCount > 0;
}

/* The query instrument variables SUMMARY shows, or 0. */
int32_t instVarCount(const RGRDStr* state) {
    const TwvQryInstVars* iv = state->querySession.instVars;
    // A result above 0 guarantees that instVars and its active list exist. The loops bounded by
    // this count rely on that and dereference both without a further test.
    if ((state->options.runFlags & kQryInstVars) == 0 || iv == nullptr || iv->active == nullptr) return 0;
    return iv->activeCount > 0 ? iv->activeCount : 0;
}

/* The output-variable column of SUMMARY for variable k, or null for none; *label its message (0 none). */
const char* outVarColumn(const RGRDStr* state, int32_t k, int32_t* label) {
    *label = 0;
    // Three answers are possible: a fixed name, the empty string for a column that takes the
    // variable's own name, and nullptr for no column. Callers must therefore tell empty from null.
    // Only code 11 has a label message.
    switch (codeOf(state, k)) {
        case 11: *label = 1019; return "Cash";
        case 7: return "Return";
        case 10: return "";
        default: return nullptr;
    }
}

/*
** Declare SUMMARY's columns on the first crossing (both summary buffers
** made for them); false when the table was closed.
*/
bool setupSummaryXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SUMMARY];
    const TwvOutVarSet& ov = state->outVars;
    const int32_t m = ov.outVarCount > 0 ? ov.outVarCount : 0;
    const int32_t inst = instVarCount(state);
    const bool var = varSwitch(state), exposure = exposureSwitch(state), hierarchy = hierarchySwitch(state);
    const bool comparison = twvComparisonJoin(state);
    const bool computed = state->taskKind != TWV_TASK_STRESS && state->gridClient.items.computedInfo != nullptr;
    const TwvRunItems& it = state->gridClient.items;
    const int32_t computedCount = computed ? it.computedCount : 0;
    // The buffers of an earlier declaration go first; slot.values may also be the smaller one that
    // setupALGapsXV makes when SUMMARY has none.
    twvPoolFree(state, slot.values);
    twvPoolFree(state, slot.bytes);
    // One buffer holds three runs: m mark-to-market values, m values at risk, then the instrument
    // variables. With m = 4 and inst = 2 it has 10 elements, the second run starting at 4 and the
    // third at 8.
    slot.values = twvPoolArray<double>(state, 2 * int64_t{m} + inst);
    const int64_t computedBytes = state->queryLoop != nullptr ? state->queryLoop->computed.rowBytes : 0;
    slot.bytes = twvPoolArray<uint8_t>(state, computedBytes);
    if (slot.values == nullptr || slot.bytes == nullptr) outOfMemory(state);
    // The columns are bound to addresses inside this buffer and TwvSummaryDS refills it in place
    // for every row, so it must not be moved or freed while the declaration is in use.
    double* values = slot.values;
    double* vars = slot.values + m;
    double* instValues = slot.values + 2 * m;

    int32_t count = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    // The number of columns is needed before the list is begun, so each term repeats a condition
    // used below: NInst and NMissing, InstN and InstMean, the three hierarchy leaves out, BaseDate
    // and MtM, then the optional groups. With one class variable and no option on, that is 1 + 2 +
    // 2 + 3 + 2 = 10. A column added below needs its term here.
    count += (comparison ? 2 : 0) + 2 + 2 + (hierarchy ? 0 : 3) + 2 + (exposure ? 1 : 0) + (var ? 6 : 0) +
             (var && exposure ? 6 : 0) + computedCount + inst;
    // Has to make the same choices as the declaring loop further down: codes 7, 10 and 11 give one
    // column, and code 10 with kPricedForValues gives a second when var is on. Type word 0x800A
    // thus counts 2 with var and 1 without.
    for (int32_t k = 0; k < m; ++k) {
        int32_t label = 0;
        if (outVarColumn(state, k, &label) == nullptr) continue;
        ++count;
        if (var && codeOf(state, k) == 10 && (ov.outVarTypes[k] & kPricedForValues) != 0) ++count;
    }
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_SUMMARY, count);
    if (list == nullptr) return false;
    // The statistics columns point into the table work's own copy of the summary row, not at the
    // caller's array, which may differ from one crossing to the next.
    const double* r = w.summaryRow;
    int32_t n = 0;
    addClassVarsToXV(state, list, classValues, &n);
    if (comparison) twvCubeColumns(state, list, &n);
    twvNumberColumn(state, list, "NInst", 1006, "F", 8, 0, 1, &r[TWV_SUM_NINST], &n);
    twvNumberColumn(state, list, "NMissing", 1007, "F", 8, 0, 1, &r[TWV_SUM_NMISSING], &n);
    twvNumberColumn(state, list, "InstN", 1041, "F", 8, 0, 1, &r[TWV_SUM_INSTN], &n);
    twvNumberColumn(state, list, "InstMean", 1042, "NLNUM", 16, 2, 1, &r[TWV_SUM_INSTMEAN], &n);
    if (!hierarchy) {
        twvNumberColumn(state, list, "InstStd", 1043, "NLNUM", 16, 2, 1, &r[TWV_SUM_INSTSTD], &n);
        twvNumberColumn(state, list, "InstMin", 1044, "NLNUM", 16, 2, 1, &r[TWV_SUM_INSTMIN], &n);
        twvNumberColumn(state, list, "InstMax", 1045, "NLNUM", 16, 2, 1, &r[TWV_SUM_INSTMAX], &n);
    }
    // The date is kept in the table work because the column is bound to its address. Without a
    // comparison the fraction is cut off, 23800.75 becoming 23800; with one the base date is taken
    // as it is.
    w.baseDate = state->options.baseDate;
    if (!comparison) w.baseDate = static_cast<double>(static_cast<int64_t>(state->options.baseDate));
    twvNumberColumn(state, list, "BaseDate", 1031, "NLDATE", -1, -1, 0, &w.baseDate, &n);
    twvNumberColumn(state, list, "MtM", 1020, "NLNUM", 16, 2, 1, &r[TWV_SUM_MTM], &n);
    if (exposure) twvNumberColumn(state, list, "Exposure", 1038, "NLNUM", 16, 2, 1, &r[TWV_SUM_EXPOSURE], &n);
    static constexpr struct {
        const char* name;
        int32_t label, width, element;
    } kVaR[] = {{"VaR", 1068, 16, TWV_SUM_VAR},         {"VaRPct", 1069, 10, TWV_SUM_VARPCT},
                {"VaR_L", 1077, 16, TWV_SUM_VAR_L},     {"VaR_U", 1078, 16, TWV_SUM_VAR_U},
                {"VaRPct_L", 1079, 10, TWV_SUM_VARPCT_L}, {"VaRPct_U", 1080, 10, TWV_SUM_VARPCT_U}},
      kXaR[] = {{"XaR", 1055, 16, TWV_SUM_XAR},         {"XaRPct", 1056, 10, TWV_SUM_XARPCT},
                {"XaR_L", 1057, 16, TWV_SUM_XAR_L},     {"XaR_U", 1058, 16, TWV_SUM_XAR_U},
                {"XaRPct_L", 1059, 10, TWV_SUM_XARPCT_L}, {"XaRPct_U", 1060, 10, TWV_SUM_XARPCT_U}};
    if (var)
        for (const auto& c : kVaR) twvNumberColumn(state, list, c.name, c.label, "NLNUM", c.width, 2, 1, &r[c.element], &n);
    // The XaR columns need both switches: value at risk for the run and an output variable with
    // code 6.
    if (var && exposure)
        for (const auto& c : kXaR) twvNumberColumn(state, list, c.name, c.label, "NLNUM", c.width, 2, 1, &r[c.element], &n);
    for (int32_t k = 0; k < m; ++k) {
        int32_t label = 0;
        const char* name = outVarColumn(state, k, &label);
        if (name == nullptr) continue;
        // An empty name asks for the variable's own, which is copied by its stored length into the
        // pool. Such columns show 5 decimals, the fixed names 2.
        const bool own = name[0] == '\0';
        if (own) name = twvPoolName(state, ov.outVarStrings[k], ov.outVarLengths[k]);
        twvNumberColumn(state, list, name, label, "NLNUM", 16, own ? 5 : 2, 1, &values[k], &n);
        if (!var || codeOf(state, k) != 10 || (ov.outVarTypes[k] & kPricedForValues) == 0) continue;
        // The second column of a code 10 variable is named "aR_" plus at most 32 characters of the
        // variable's name, so column has room for the longest case; a variable PV gives aR_PV.
        const int32_t len = ov.outVarLengths[k];
        char column[3 + 32 + 1];
        std::memcpy(column, "aR_", 3);
        const int32_t cut = len < 32 ? len : 32;
        std::memcpy(column + 3, ov.outVarStrings[k], static_cast<size_t>(cut));
        XoVarDesc d;
        setupNamestr(state, state->procPool, &d, 1, 1049, twvPoolName(state, column, 3 + cut), 3 + cut, "NLNUM", 5, 8,
                     0, XO_NUMERIC, 16, 2, 1);
        // Builds the label as the text of message 1049, " of " and the variable's name. The parts
        // are cut at 40, 4 and 256 characters, exactly the 300 of the buffer. No terminator is
        // written, so the length has to travel with the text.
        char text[300];
        const int32_t at = d.label != nullptr ? (d.labelLen < 40 ? d.labelLen : 40) : 0;
        if (at > 0) std::memcpy(text, d.label, static_cast<size_t>(at));
        std::memcpy(text + at, " of ", 4);
        const int32_t named = len < 256 ? len : 256;
        std::memcpy(text + at + 4, ov.outVarStrings[k], static_cast<size_t>(named));
        d.label = twvPoolName(state, text, at + 4 + named);
        d.labelLen = at + 4 + named;
        // Bound to the second run of the value buffer, element m + k, which TwvSummaryDS fills
        // from varByOutVar[k].
        xvputd(list, &d, 0, &vars[k], 0, 0, 0);
        ++n;
    }
    /* computed columns carry no label: the environment's methods have none */
    for (int32_t k = 0; k < computedCount; ++k) {
        const NameInfo& c = it.computedInfo[k];
        const char* name = twvPoolName(state, c.name, static_cast<int32_t>(strnlen(c.name, sizeof c.name)));
        const bool numeric = c.kind == TWV_NAMEINFO_NUMERIC;
        // attr[1] is the column's byte offset in the computed row. One outside the row is replaced
        // by 0, so the binding never starts beyond the buffer.
        const int32_t offset = c.attr[1] >= 0 && c.attr[1] < computedBytes ? c.attr[1] : 0;
        XoVarDesc d;
        setupNamestr(state, state->procPool, &d, 1, 0, name, static_cast<int32_t>(std::strlen(name)),
                     numeric ? "NLNUM" : nullptr, numeric ? 5 : 0, numeric ? 8 : c.attr[0], 0,
                     numeric ? XO_NUMERIC : XO_CHAR, numeric ? 16 : -1, numeric ? 2 : -1, numeric ? 1 : -1);
        xvputd(list, &d, 0, slot.bytes + offset, 0, 0, 0);
        ++n;
    }
    const TwvPosVarSet& pos = state->gridClient.positions.pos;
    for (int32_t i = 0; i < inst; ++i) {
        const int32_t p = state->querySession.instVars->active[i];
        // An index outside the position variables still yields a column, named InstVar. Leaving it
        // out would break the column count and the match between column i and instValues[i].
        const NameInfo* info = pos.info != nullptr && p >= 0 && p < pos.count ? &pos.info[p] : nullptr;
        const char* name = info != nullptr ? twvPoolName(state, info->name, static_cast<int32_t>(strnlen(info->name, 32)))
                                           : "InstVar";
        twvNumberColumn(state, list, name, 0, "NLNUM", 16, 2, 1, &instValues[i], &n);
    }
    return twvEndDeclaration(state, TWV_OUT_SUMMARY, "SUMMARY");
}

/* The ALtype class variable among all class variables: its place and length in the class-value text. */
bool findAlType(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    const RgrdClassVars& cv = state->classVars;
    // Reset first, so that a failed search leaves -1, which writeGaps takes as no ALtype text to
    // change.
    w.alTypeOffset = -1;
    for (int32_t k = 0; cv.keyNameInfo != nullptr && k < cv.keyCount; ++k) {
        const NameInfo& d = cv.keyNameInfo[k];
        // The search covers the key variables, selected for output or not, and passes numeric ones
        // over because the value is later edited as text.
        if (d.kind == TWV_NAMEINFO_NUMERIC) continue;
        if (!twvSameNameFold(d.name, static_cast<int32_t>(strnlen(d.name, sizeof d.name)), "ALtype", 6)) continue;
        w.alTypeOffset = twvClassValueOffset(state, k);
        w.alTypeLength = twvClassValueLength(state, k);
        return true;
    }
    return false;
}

/* The bucket date of bucket b (1-based) of the named leg, missing without one. */
double bucketDate(const RGRDStr* state, const char* leg, int32_t length, int32_t b) {
    const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
    // Buckets count from 1, so a name without a bucket number, parsed as 0, ends here with a
    // missing date.
    if (cf == nullptr || cf->legs == nullptr || b < 1) return twvQueryMissing();
    const int32_t times = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 0;
    for (int32_t i = 0; i < cf->legCount; ++i) {
        const TwvCfLeg& l = cf->legs[i];
        if (!twvSameNameFold(l.name, static_cast<int32_t>(strnlen(l.name, sizeof l.name)), leg, length)) continue;
        if (l.dates == nullptr || b > l.bucketCount) return twvQueryMissing();
        // The dates lie bucket by bucket with times + 1 entries each, and the first entry of the
        // bucket is taken. With 3 horizons, bucket 2 is read at index 1 * 4 = 4.
        return l.dates[static_cast<int64_t>(b - 1) * (times + 1)];
    }
    return twvQueryMissing();
}

/* The gap mode of the run: 1 per-bucket amounts, 2 cumulative amounts, 3 both. */
int32_t gapMode(const RGRDStr* state) {
    const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
    // Without cash-flow dates, or with a bucket type outside 1 to 3, the run counts as mode 1.
    return cf != nullptr && cf->bucketType >= 1 && cf->bucketType <= 3 ? cf->bucketType : 1;
}

/* Rebuild the gap entries, bound to SUMMARY's value buffer. */
void buildGaps(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    const TwvOutVarSet& ov = state->outVars;
    twvPoolFree(state, w.gaps);
    w.gaps = twvPoolArray<TwvGapEntry>(state, ov.outVarCount);
    if (w.gaps == nullptr) outOfMemory(state);
    w.gapCount = 0;
    const double* values = w.slots[TWV_OUT_SUMMARY].values;
    for (int32_t k = 0; k < ov.outVarCount; ++k) {
        if ((ov.outVarTypes[k] & kGapVariable) == 0) continue;
        const char* name = ov.outVarStrings[k];
        const int32_t len = ov.outVarLengths[k];
        // Variable names are taken apart as prefix, leg, underscore, bucket. An F in second place
        // means a prefix of 2 characters, anything else one of 3. CFUSD_3 gives leg USD and bucket
        // 3; CUMUSD_12 gives leg USD and bucket 12.
        const int32_t prefix = len > 1 && (name[1] == 'F' || name[1] == 'f') ? 2 : 3;
        int32_t last = len - 1;
        while (last >= 0 && name[last] != '_') --last;
        TwvGapEntry& g = w.gaps[w.gapCount++];
        // The leg points into the variable's name and is not copied or terminated, so legLength
        // must go with it and the output-variable strings must outlive the entries. A name without
        // an underscore gets length 0.
        g.leg = name + (prefix < len ? prefix : len);
        g.legLength = last > prefix ? last - prefix : 0;
        int32_t bucket = 0;
        // The bound on bucket is tested before each multiplication, so the largest result is
        // 99999999 * 10 + 9 = 999999999, which fits an int32_t. Parsing stops at the first
        // character that is no digit.
        for (int32_t i = last + 1; last >= 0 && i < len && name[i] >= '0' && name[i] <= '9' && bucket < 100000000; ++i)
            bucket = bucket * 10 + (name[i] - '0');
        g.bucketDate = bucketDate(state, g.leg, g.legLength, bucket);
        // Holds an address, not the amount: the entries are built once and see the new values as
        // soon as TwvSummaryDS refills the buffer for the next crossing.
        g.value = values != nullptr ? &values[k] : nullptr;
    }
}

/* Declare ALGAPS (after SUMMARY, whose value buffer the gap entries read); false when it gets no rows. */
bool setupALGapsXV(RGRDStr* state, const double* classValues) {
    TwvTableWork& w = *twvTableWork(state);
    // Without an ALtype class variable nothing is declared. The slot's vars then stay null, so the
    // next crossing with the table open tries again.
    if (!findAlType(state)) return false;
    TwvSlotDecl& slot = w.slots[TWV_OUT_ALGAPS];
    const int32_t mode = gapMode(state);
    const int32_t selected = state->classVars.selection != nullptr ? state->classVars.selectedCount : 0;
    // ALGAPS can be open without SUMMARY, yet the gap entries read SUMMARY's value buffer. It is
    // made here with the first two runs only; there is no room for instrument variables.
    if (w.slots[TWV_OUT_SUMMARY].values == nullptr) {
        w.slots[TWV_OUT_SUMMARY].values = twvPoolArray<double>(state, 2 * int64_t{state->outVars.outVarCount});
        if (w.slots[TWV_OUT_SUMMARY].values == nullptr) outOfMemory(state);
    }
    twvPoolFree(state, slot.bytes);
    // The row image has the date at byte 0, the first amount at 8, the second at 16 and the name
    // in 32 bytes from 32. writeGap writes at the same offsets, so the two must change together.
    slot.bytes = twvPoolArray<uint8_t>(state, TWV_GAP_ROW);
    if (slot.bytes == nullptr) outOfMemory(state);
    // The selected class variables, CashflowName and DATE, then one amount, or two in mode 3.
    XoVarList* list = twvBeginDeclaration(state, TWV_OUT_ALGAPS, selected + 2 + (mode == 3 ? 2 : 1));
    if (list == nullptr) return false;
    auto* image = slot.bytes;
    int32_t n = 0;
    addClassVarsToXV(state, list, classValues, &n);
    twvTextColumn(state, list, "CashflowName", 1035, reinterpret_cast<const char*>(image + 32), 32, true, &n);
    twvNumberColumn(state, list, "DATE", 1024, "NLDATE", 20, -1, 0, reinterpret_cast<const double*>(image), &n);
    const auto* first = reinterpret_cast<const double*>(image + 8);
    const auto* second = reinterpret_cast<const double*>(image + 16);
    if (mode == 1 || mode == 3) twvNumberColumn(state, list, "BucketAmt", 1036, "NLNUM", 16, 2, 1, first, &n);
    // In mode 2 the cumulative amount is the sole one and sits in the first place, where writeGap
    // puts an entry's own value; in mode 3 that place is the bucket amount's and the cumulative
    // one moves to the second.
    if (mode == 2 || mode == 3)
        twvNumberColumn(state, list, "CumBucketAmt", 1037, "NLNUM", 16, 2, 1, mode == 3 ? second : first, &n);
    if (!twvEndDeclaration(state, TWV_OUT_ALGAPS, "ALGAPS")) return false;
    // Must follow the allocation above, because the entries take addresses in the value buffer.
    buildGaps(state);
    return true;
}

/* The legs of the gap entries in order: the number of entries from first that name the same leg. */
int32_t legRun(const TwvTableWork& w, int32_t first) {
    // The entry at first counts without a test, so first must be below gapCount and the result is
    // at least 1. Names are compared byte for byte, and the same leg further on, after another
    // one, starts a new run.
    int32_t e = first + 1;
    while (e < w.gapCount && w.gaps[e].legLength == w.gaps[first].legLength &&
           std::memcmp(w.gaps[e].leg, w.gaps[first].leg, static_cast<size_t>(w.gaps[first].legLength)) == 0)
        ++e;
    return e - first;
}

/* One ALGAPS row: the prefixed leg name, the bucket date and the two amounts. */
void writeGap(RGRDStr* state, const TwvGapEntry& g, const char* prefix, double second) {
    uint8_t* image = twvTableWork(state)->slots[TWV_OUT_ALGAPS].bytes;
    char* name = reinterpret_cast<char*>(image + 32);
    // The name is blank padded, so the whole field is cleared before each row; otherwise a short
    // leg would keep the tail of a longer one before it.
    std::memset(name, ' ', 32);
    const auto p = static_cast<int32_t>(std::strlen(prefix));
    std::memcpy(name, prefix, static_cast<size_t>(p));
    // The prefix takes its share of the 32 characters: after CUM a leg is cut at 29, after CF at
    // 30.
    const int32_t len = g.legLength < 32 - p ? g.legLength : 32 - p;
    if (len > 0) std::memcpy(name + p, g.leg, static_cast<size_t>(len));
    const double first = g.value != nullptr ? *g.value : twvQueryMissing();
    std::memcpy(image, &g.bucketDate, 8);
    std::memcpy(image + 8, &first, 8);
    std::memcpy(image + 16, &second, 8);
    twvWriteRow(state, TWV_OUT_ALGAPS);
}

/* The ALGAPS rows of a crossing, "ALGap" standing for a leading "+" of the ALtype value meanwhile. */
void writeGaps(RGRDStr* state) {
    TwvTableWork& w = *twvTableWork(state);
    char* alType = w.alTypeOffset >= 0 ? twvClassValueText(state) + w.alTypeOffset : nullptr;
    // The text is edited in place, so it needs the 5 characters that ALGap takes; a shorter value
    // is left as it is.
    const bool total = alType != nullptr && w.alTypeLength >= 5 && alType[0] == '+';
    if (total) std::memcpy(alType, "ALGap", 5);
    const int32_t mode = gapMode(state);
    const char* prefix = mode == 1 ? "CF" : "CUM";
    // With a single kind of amount each entry is a row of its own. The second amount is missing
    // and no column is bound to it.
    if (mode != 3) {
        for (int32_t e = 0; e < w.gapCount; ++e) writeGap(state, w.gaps[e], prefix, twvQueryMissing());
    } else {
        for (int32_t e = 0; e < w.gapCount;) {
            const int32_t run = legRun(w, e);
            // In mode 3 a leg's run must hold its bucket amounts first and then as many cumulative
            // ones in the same bucket order. A run of 6 gives 3 rows, pairing entries 0 and 3, 1
            // and 4, 2 and 5. The row takes its date from the bucket entry.
            const int32_t buckets = run / 2;
            for (int32_t b = 0; b < buckets; ++b) {
                const TwvGapEntry& cum = w.gaps[e + buckets + b];
                writeGap(state, w.gaps[e + b], prefix, cum.value != nullptr ? *cum.value : twvQueryMissing());
            }
            e += run > 0 ? run : 1;
        }
    }
    // The class-value text is shared state, so the plus sign and four blanks go back in before
    // anything else reads it.
    if (total) std::memcpy(alType, "+    ", 5);
}

}  // namespace

// Declares the open tables when first needed, refills the buffers their columns are bound to, then
// writes the rows. Later crossings reuse the declarations, so only the contents of the buffers
// change.
void TwvSummaryDS(RGRDStr* state, const int32_t* levels, const CrossClass* rec, const double* classValues,
                  const double* varByOutVar, const double* summary, double) {
    if (rec == nullptr || summary == nullptr || (rec->rec.queryKind != 0 && rec->rec.queryKind != 1)) return;
    void** sumHandle = twvSlotHandle(state, TWV_OUT_SUMMARY);
    void** gapHandle = twvSlotHandle(state, TWV_OUT_ALGAPS);
    if (*sumHandle == nullptr && *gapHandle == nullptr) return;
    if (state->taskKind == TWV_TASK_PORTQUERY) {
        xpmlog(TWV_MSG_GROUP, 448, "%s", "SUMMARY/ALGAPS");
        TwvCloseDSNoNotes(sumHandle);
        return;
    }
    TwvTableWork& w = *twvTableWork(state);
    // Comes before the declarations, so a crossing passed over here declares nothing either.
    if (twvSkipLeadingTotal(state, &w.skipLeadingSummary, levels)) return;
    // A null vars marks a table not yet declared. SUMMARY has to go first: its setup frees and
    // remakes the value buffer, and gap entries built earlier would point into the freed one.
    if (*sumHandle != nullptr && w.slots[TWV_OUT_SUMMARY].vars == nullptr) setupSummaryXV(state, classValues);
    bool gaps = *gapHandle != nullptr && w.slots[TWV_OUT_ALGAPS].vars != nullptr;
    if (*gapHandle != nullptr && !gaps) gaps = setupALGapsXV(state, classValues);
    // A setup may have closed its table, so the handles are looked at again.
    if (*sumHandle == nullptr && *gapHandle == nullptr) return;
    const int32_t times = state->queryResults.horizons.count;
    const TwvQueryLoopState* q = state->queryLoop;
    // With two or more horizons just the call for simulation time 1 writes: of times 1, 2 and 3
    // the last two return here. The tables are declared by then all the same.
    if (times >= 2 && q != nullptr && q->context.simTime != 1) return;
    // Copied into the array the columns are bound to; summary must supply at least as many
    // elements as summaryRow has.
    std::memcpy(w.summaryRow, summary, sizeof w.summaryRow);
    TwvSlotDecl& slot = w.slots[TWV_OUT_SUMMARY];
    const int32_t m = state->outVars.outVarCount;
    if (slot.values != nullptr) {
        const double* mtm = q != nullptr ? q->mtmByOutVar : nullptr;
        for (int32_t k = 0; k < m; ++k) {
            const double v = mtm != nullptr ? mtm[k] : twvQueryMissing();
            // v != v holds for NaN alone, so a NaN mark-to-market value becomes 0, while the value
            // at risk on the next line is passed on unchanged, missing included.
            slot.values[k] = v != v ? 0.0 : v;
            slot.values[m + k] = varByOutVar != nullptr ? varByOutVar[k] : twvQueryMissing();
        }
        const int32_t inst = instVarCount(state);
        const TwvQryInstVars* iv = state->querySession.instVars;
        // The test of slot.vars keeps this run out of a buffer made for ALGAPS alone, which ends
        // after 2 * m elements. iv needs no test, as inst is above 0 only when it exists.
        for (int32_t i = 0; i < inst && slot.vars != nullptr; ++i) {
            slot.values[2 * m + i] = iv->values[1] != nullptr ? iv->values[1][i] : twvQueryMissing();
        }
    }
    // Copies the first row of the block, and only if the block holds a whole one. slot.bytes was
    // sized from rowBytes at declaration, so the row length must not grow afterwards.
    if (slot.bytes != nullptr && q != nullptr && q->computed.block != nullptr && q->computed.rowBytes > 0 &&
        q->computed.blockBytes >= q->computed.rowBytes)
        std::memcpy(slot.bytes, q->computed.block, static_cast<size_t>(q->computed.rowBytes));
    if (*sumHandle != nullptr) twvWriteRow(state, TWV_OUT_SUMMARY);
    // Comes after the value buffer is filled, since the gap entries read their amounts from it.
    // gaps is false when ALGAPS could not be declared.
    if (gaps && *gapHandle != nullptr) writeGaps(state);
}
