/*
** The statistics catalogue and selection: row size, look-ups by name, the
** validity rules of the built-in statistics by analysis and the statistics
** list of the interactive client. Called by the statement checks, the
** query options and loop and the query server.
*/
#include "twvstats.h"

#include <cstring>

#include "client/gui/twvgui.h"
#include "client/query/twvqrystate.h"
#include "grid/control/ostrelstatnames.h"
#include "twvpool.h"

namespace {

constexpr int32_t kRowHeaderBytes = 80;
// These take catalogue indexes 0 to 3. TwvSetupStatsList offers them without asking the validity
// rules, and its later searches start behind them.
constexpr int32_t kBaseStats = 4;                 /* NINST, EXPIREDATETIME, ALERTDATETIME, VALUE */
constexpr int32_t kNoStatesMethod = 1;            /* no market states generated on the grid */
constexpr int32_t kDeltaNormalMethod = 10;
constexpr int32_t kCheckedIndexes = 64;           /* the rules never refuse an index from here on */

/* Statistics that are not valid when every analysis is delta-normal. */
constexpr int32_t kNotDeltaNormalOnly[] = {ST_MIN, ST_MAX, ST_TAILINDEX, ST_VAREVT, ST_CONDEL,
                                           ST_VAR_L, ST_VAR_U, ST_VARPCT_L, ST_VARPCT_U};

// A null name matches nothing, not even another null, so nodes without a name are passed over by
// the look-ups. Lengths go to the comparison, so "VA" does not find "VAR".
bool sameName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    return twvSameNameFold(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

// The walk stops at count or at the end of the chain, whichever comes first; a null list or a
// count of 0 drops nothing.
bool inDropList(const TwvStatName* drop, int32_t count, const char* name) {
    for (int32_t i = 0; drop != nullptr && i < count; ++i, drop = drop->next)
        if (sameName(drop->name, name)) return true;
    return false;
}

}  // namespace

int32_t TwvGetStatsOneAggrSize(const TwvStatsMap* map) {
    const int32_t selected = map != nullptr ? map->selected : STATS_BUILTIN;
    return kRowHeaderBytes + 8 * selected;
}

const TwvStatName* TwvFindStatistic(const TwvStatName* head, const char* name) {
    for (const TwvStatName* n = head; n != nullptr; n = n->next)
        if (sameName(n->name, name)) return n;
    return nullptr;
}

TwvRestriction* TwvFindRestrictStat(TwvRestriction* head, const char* name) {
    for (TwvRestriction* r = head; r != nullptr; r = r->next)
        if (sameName(r->stat, name)) return r;
    return nullptr;
}

TwvRestrictValue* TwvFindRestrictStatOutvar(const TwvRestriction* stat, const char* name) {
    if (stat == nullptr) return nullptr;
    for (TwvRestrictValue* v = stat->outVars.head; v != nullptr; v = v->next)
        if (sameName(v->name, name)) return v;
    return nullptr;
}

TwvRestrictValue* TwvFindRestrictStatHorizon(const TwvRestriction* stat, int32_t horizon) {
    if (stat == nullptr) return nullptr;
    // Horizon nodes are matched by number alone, so their name may be null.
    for (TwvRestrictValue* v = stat->horizons.head; v != nullptr; v = v->next)
        if (v->horizon == horizon) return v;
    return nullptr;
}

void TwvEvaluateAnalysisTypes(const RGRDStr* state, int32_t* allDeltaNormal, int32_t* noneDeltaNormal,
                              int32_t* allNoStates) {
    // One method stands for the whole run, so exactly one of the first two answers is 1: method 10
    // gives 1, 0, 0, method 1 gives 0, 1, 1 and method 7 gives 0, 1, 0. The mixed case 0, 0 can
    // only come from a caller that passes its own values.
    const int32_t method = state->cubeHeader.stateGenMethod;
    if (allDeltaNormal != nullptr) *allDeltaNormal = method == kDeltaNormalMethod ? 1 : 0;
    if (noneDeltaNormal != nullptr) *noneDeltaNormal = method != kDeltaNormalMethod ? 1 : 0;
    if (allNoStates != nullptr) *allNoStates = method == kNoStatesMethod ? 1 : 0;
}

// The order of the tests matters: the index bound comes first, then the delta-normal list, then
// the stricter rule for runs without states, and only then the one that refuses just MARGVAR and
// COMPVAR. With both analysis flags 0 nothing is refused.
int32_t TwvIsValidStatByAnalysis(int32_t index, int32_t allDeltaNormal, int32_t noneDeltaNormal, int32_t allNoStates) {
    if (index >= kCheckedIndexes) return 1;
    if (allDeltaNormal != 0) {
        for (int32_t s : kNotDeltaNormalOnly)
            if (s == index) return 0;
        return 1;
    }
    if (noneDeltaNormal != 0 && allNoStates != 0) return index < kBaseStats ? 1 : 0;
    if (noneDeltaNormal != 0) return index == ST_MARGVAR || index == ST_COMPVAR ? 0 : 1;
    return 1;
}

// The returned arrays run in parallel: entry e has its name, label and format at e, and map[e]
// leads back to its catalogue index. Names are stored as pointers, so the catalogue and the keep
// list must outlive the result.
const char** TwvSetupStatsList(RGRDStr* state, const char* const* names, int32_t count, const char* const* labels,
                               const int32_t* formats, const TwvStatName* keep, int32_t keepCount,
                               const TwvStatName* drop, int32_t dropCount, int32_t* entries, uint8_t** indexMap,
                               const char*** outLabels, int32_t** outFormats) {
    *entries = 0;
    *indexMap = nullptr;
    *outLabels = nullptr;
    *outFormats = nullptr;
    int32_t allDn = 0, noneDn = 0, noStates = 0;
    TwvEvaluateAnalysisTypes(state, &allDn, &noneDn, &noStates);
    auto** outNames = twvPoolArray<const char*>(state, count);
    auto* map = twvPoolArray<uint8_t>(state, count);
    auto** lab = twvPoolArray<const char*>(state, count);
    auto* fmt = twvPoolArray<int32_t>(state, count);
    // All four arrays or none: on a shortage the caller gets null, and the out-arguments keep the
    // 0 and nulls set on entry.
    if (outNames == nullptr || map == nullptr || lab == nullptr || fmt == nullptr) {
        twvPoolFree(state, outNames);
        twvPoolFree(state, map);
        twvPoolFree(state, lab);
        twvPoolFree(state, fmt);
        return nullptr;
    }
    int32_t n = 0;
    // Labels and formats are read at the catalogue index but written at the next free entry, which
    // keeps the arrays parallel when statistics are skipped.
    auto take = [&](int32_t index, const char* name) {
        outNames[n] = name;
        lab[n] = labels != nullptr ? labels[index] : nullptr;
        fmt[n] = formats != nullptr ? formats[index] : 0;
        map[n] = static_cast<uint8_t>(index);
        ++n;
    };
    for (int32_t i = 0; i < kBaseStats && i < count; ++i) take(i, names[i]);
    // A drop list wins over a keep list when both are passed. With neither, nothing is taken here
    // and the NUMPRICE fallback below applies.
    if (drop != nullptr) {
        for (int32_t i = kBaseStats; i < count; ++i)
            if (TwvIsValidStatByAnalysis(i, allDn, noneDn, noStates) && !inDropList(drop, dropCount, names[i]))
                take(i, names[i]);
    } else if (keep != nullptr && keepCount >= 1) {
        const TwvStatName* k = keep;
        for (int32_t j = 0; k != nullptr && j < keepCount; ++j, k = k->next) {
            int32_t found = -1;
            // Starting behind the first four means that a keep list naming VALUE cannot offer it
            // twice.
            for (int32_t i = kBaseStats; i < count && found < 0; ++i)
                if (sameName(names[i], k->name)) found = i;
            if (found < 0 || !TwvIsValidStatByAnalysis(found, allDn, noneDn, noStates)) continue;
            bool taken = false;
            // Duplicates are found by catalogue index, not by text: after "var" is taken, "VAR"
            // resolves to the same index and is left out. The entry keeps the spelling of the keep
            // list.
            for (int32_t e = kBaseStats; e < n && !taken; ++e) taken = map[e] == found;
            if (!taken) take(found, k->name);
        }
    }
    // NUMPRICE is taken without a validity check. A catalogue too short to hold it gets no
    // fallback.
    if (n == kBaseStats && count > ST_NUMPRICE) take(ST_NUMPRICE, names[ST_NUMPRICE]);
    // With five entries taken, map[5] onward becomes 255, so a reader of the map can tell unused
    // places from index 0.
    for (int32_t i = n; i < count; ++i) map[i] = 255;
    *entries = n;
    *indexMap = map;
    *outLabels = lab;
    *outFormats = fmt;
    return outNames;
}
