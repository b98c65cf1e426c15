/*
** Computed columns of a run's queries: which computed variables of the
** project (and which accepted COMPUTEDCOL expressions) a run uses, the
** layout of the value block the grid sends with each row, its stress form
** with one value per scenario, and the copies into the output-table row.
** Called by the cube descriptor readers, the post-parse checks, the query
** loop and the SCENDATA writer.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/gui/twvgui.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
// The top byte of a type map entry tells double from character. A character entry adds its padded
// width, so 10 characters give 0x06000010, and a 0 entry ends the map.
constexpr uint32_t kMapDouble = 0x05000000u;
constexpr uint32_t kMapChar = 0x06000000u;
// Read from computedBytes when the block is laid out and copied; the two flags below are read from
// the method record when a variable is chosen.
constexpr uint8_t kPerScenario = 0x08;
constexpr uint8_t kNotOutsideStress = 0x20;
constexpr uint8_t kNotInStress = 0x40;

// Does not return, so callers use their pointers straight after the check.
[[noreturn]] void outOfMemory(RGRDStr* state) {
    xpmlog(kGroup, 102, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

// Rounds a character width up to a multiple of 8: 5 gives 8, 10 gives 16. Numeric columns take 8
// whatever attr[0] holds. Offsets summed from these widths therefore stay multiples of 8, which
// keeps doubles aligned within the block.
int32_t paddedWidth(const NameInfo& d) { return d.kind == TWV_NAMEINFO_NUMERIC ? 8 : (d.attr[0] + 7) / 8 * 8; }
uint32_t mapEntry(const NameInfo& d) {
    return d.kind == TWV_NAMEINFO_NUMERIC ? kMapDouble : kMapChar + static_cast<uint32_t>(paddedWidth(d));
}

/* The method record of a computed variable of the project, or null. */
twvrec::MethodSpec* compMethod(RGRDStr* state, const char* name) {
    auto f = twvenv::entry<int32_t (*)(void**, const char*, twvrec::MethodSpec**)>(state, SEFRANE_GET_COMP_METHOD);
    twvrec::MethodSpec* m = nullptr;
    // A loader without this entry and a failed lookup both count as no such variable, and callers
    // skip the name.
    if (f == nullptr || f(twvenv::inst(state), name, &m) != 0) return nullptr;
    return m;
}

/* Names of variables are compared without regard to case. */
bool inList(const TwvNameList& l, const char* name) {
    // A count of 0 or -1 skips the loop and gives false, so callers test for a bare list
    // themselves.
    const auto n = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; i < l.count; ++i)
        if (l.names[i] != nullptr && twvSameNameFold(l.names[i], static_cast<int32_t>(std::strlen(l.names[i])), name, n))
            return true;
    return false;
}

bool isRollup(const twvrec::MethodSpec& m) { return m.kind == twvrec::RSK_METH_COMPUTED_ROLLUP; }

/* Whether the run can use a computed variable; report: write the message of a refused one. */
bool eligible(RGRDStr* state, const twvrec::MethodSpec& m, const char* name, bool report, bool* note2545) {
    // Asked twice for a variable: the counting pass sets report and writes the messages, the
    // filling pass leaves it off so that none is repeated. Both must give the same answer, because
    // the first sizes the array for the second.
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    if (stress) {
        // Within STRESS a refusal is told when a scenario table is open or testUi is set;
        // otherwise the variable is dropped silently.
        const bool tell = report && (twvTableOpen(state, TWV_OUT_SCENDATA) ||
                                     twvTableOpen(state, TWV_OUT_SCENTRANS) || state->testUi != 0);
        // Comes before the flag test, so a roll-up refused for the base cell gets 2545 rather than
        // 659. The caller's note2545 limits that message to one per preparation, however many
        // roll-ups are refused.
        if (state->options.baseCell != 0 && isRollup(m)) {
            if (tell && !*note2545) xpmlog(kGroup, 2545, nullptr);
            *note2545 = *note2545 || tell;
            return false;
        }
        if ((m.flags & kNotInStress) != 0) {
            if (tell) xpmlog(kGroup, 659, "%s %s", isRollup(m) ? "COMPUTED_ROLLUP" : "COMPUTED", name);
            return false;
        }
        return true;
    }
    // Outside STRESS the SUMMARY table decides whether the refusal is told: 605 for a roll-up, 660
    // for another variable.
    if ((m.flags & kNotOutsideStress) != 0) {
        if (report && (twvTableOpen(state, TWV_OUT_SUMMARY) || state->testUi != 0)) {
            if (isRollup(m)) {
                xpmlog(kGroup, 605, "%s", name);
            } else {
                xpmlog(kGroup, 660, "%s %s", "COMPUTED", name);
            }
        }
        return false;
    }
    return true;
}

/* Whether a name not admitted by COMPVARS is reported (message 683). */
bool tellsRefusal(const RGRDStr* state, bool t) {
    // DISTRIBUTE and JOIN runs tell it regardless of open tables, as does PRICE with a files
    // prefix. PRICE otherwise, QUERY and STRESS need t; other tasks stay silent.
    const int32_t kind = state->taskKind;
    if (kind == TWV_TASK_DISTRIBUTE || kind == TWV_TASK_JOIN) return true;
    if (kind == TWV_TASK_PRICE && state->options.filesPrefixLength > 0) return true;
    return t && (kind == TWV_TASK_PRICE || kind == TWV_TASK_QUERY || kind == TWV_TASK_STRESS);
}

// Borrows the name and record found in the filling pass, so the layout need not look them up
// again. The array lives until the end of PrepareComputedColumns.
struct Admitted {
    const char*                name;
    const twvrec::MethodSpec* method;
};

/* Lay one column out at offset s; returns the new offset. */
int64_t layColumn(NameInfo& d, int32_t* received, uint32_t* map, int64_t s) {
    // attr[1] is the place in the output row and received the place in the grid's block. They
    // start out equal; StressCalcComputedBufSize later moves received alone.
    d.attr[1] = static_cast<int32_t>(s);
    *received = static_cast<int32_t>(s);
    *map = mapEntry(d);
    return s + paddedWidth(d);
}

}  // namespace

// Without a selection each name passes. A list count above 0 means names were given, -1 a bare
// keyword, 0 nothing: with the first list alone just its names pass, with the second alone those
// outside it, and with both counts 0 none.
bool TwvCompvarsAdmits(const TwvCompvarsSelection* sel, const char* name) {
    if (sel == nullptr) return true;
    const bool first = sel->first.count > 0;
    const bool second = sel->second.count > 0;
    const bool bare = sel->second.count == -1;
    if (first) return inList(sel->first, name) || second || bare;
    if (second) return !inList(sel->second, name) || bare;
    return bare;
}

// Chooses the columns in two passes over the project's list, one to count the eligible variables
// and one to apply COMPVARS, then lays out roll-ups, other project variables and the run's own
// columns at one running offset.
int32_t PrepareComputedColumns(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    // A layout stays until ResetComputedColumns drops it. A run that ended up without columns
    // leaves computedInfo null, so a further call goes through the whole choice again.
    if (it.computedInfo != nullptr) return 0;
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    TwvComputedLayout& c = q.computed;
    it.computedCount = 0;
    it.computedFirstGroup = 0;
    state->queryOptions.computedPrepared = 1;
    const bool t = twvTableOpen(state, TWV_OUT_SUMMARY) || twvTableOpen(state, TWV_OUT_SCENDATA) ||
                   twvTableOpen(state, TWV_OUT_SCENTRANS) || state->testUi != 0;
    twvrec::Project* project = twvenv::project(state);
    int32_t counted = 0;
    bool note2545 = false;
    if (project != nullptr)
        for (const twvrec::MethodName* n = project->listHead[twvrec::RSK_PL_COMP]; n != nullptr; n = n->next) {
            const twvrec::MethodSpec* m = compMethod(state, n->name);
            if (m != nullptr && eligible(state, *m, n->name, true, &note2545)) ++counted;
        }
    // Sized before COMPVARS is applied, so it may be larger than needed; the test kept < counted
    // in the next loop keeps the writes inside it.
    Admitted* admitted = counted > 0 ? twvPoolArray<Admitted>(state, counted) : nullptr;
    if (counted > 0 && admitted == nullptr) outOfMemory(state);
    int32_t kept = 0;
    const TwvCompvarsSelection* sel = c.compvars;
    for (const twvrec::MethodName* n = project != nullptr ? project->listHead[twvrec::RSK_PL_COMP] : nullptr;
         n != nullptr && kept < counted; n = n->next) {
        const twvrec::MethodSpec* m = compMethod(state, n->name);
        if (m == nullptr || !eligible(state, *m, n->name, false, &note2545)) continue;
        if (!TwvCompvarsAdmits(sel, n->name)) {
            if (tellsRefusal(state, t)) xpmlog(kGroup, 683, "%d %s", static_cast<int32_t>(std::strlen(n->name)), n->name);
            continue;
        }
        admitted[kept++] = Admitted{n->name, m};
    }
    // Compares numbers, not names: three names in the first list and two columns kept bring the
    // message, with 684 for a cube of more than one node and 685 otherwise.
    if (sel != nullptr && sel->first.count > 0 && kept < sel->first.count)
        xpmlog(kGroup, state->cubeDesc.nodeCount > 1 ? 684 : 685, nullptr);
    const int32_t own = c.ownInfo != nullptr ? c.ownCount : 0;
    const int32_t n = kept + own;
    if (n > 0) {
        it.computedInfo = twvPoolArray<NameInfo>(state, n);
        it.computedBytes = twvPoolArray<uint8_t>(state, n);
        // One entry more than there are columns, for the closing 0.
        c.typeMap = twvPoolArray<uint32_t>(state, static_cast<int64_t>(n) + 1);
        c.received = twvPoolArray<int32_t>(state, n);
        if (it.computedInfo == nullptr || it.computedBytes == nullptr || c.typeMap == nullptr || c.received == nullptr)
            outOfMemory(state);
        int64_t s = 0;
        int32_t k = 0;
        // Goes over the admitted variables twice, roll-ups first, keeping project order within
        // each group. For C1 numeric, R1 a roll-up of 10 characters and P1 numeric the order is
        // R1, C1, P1 at offsets 0, 16 and 24, with 32 bytes in total.
        for (const bool rollups : {true, false})
            for (int32_t i = 0; i < kept; ++i) {
                if (isRollup(*admitted[i].method) != rollups) continue;
                NameInfo& d = it.computedInfo[k];
                std::memcpy(d.name, admitted[i].name, strnlen(admitted[i].name, sizeof d.name));
                // Zero or a negative length means a numeric result, held in 8 bytes.
                const int32_t len = admitted[i].method->resultLength;
                d.kind = len <= 0 ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR;
                d.attr[0] = len <= 0 ? 8 : len;
                it.computedBytes[k] = admitted[i].method->flags;
                s = layColumn(d, &c.received[k], &c.typeMap[k], s);
                // Counts the roll-ups, which is also the index of the first column after them.
                if (rollups) ++it.computedFirstGroup;
                ++k;
            }
        for (int32_t i = 0; i < own; ++i, ++k) {
            NameInfo& d = it.computedInfo[k];
            d = c.ownInfo[i];
            // Own records are taken over as given, but a numeric one gets width 8 to agree with
            // paddedWidth. Their flags are 0, so they hold one value even under STRESS.
            if (d.kind == TWV_NAMEINFO_NUMERIC) d.attr[0] = 8;
            it.computedBytes[k] = 0;
            s = layColumn(d, &c.received[k], &c.typeMap[k], s);
        }
        c.typeMap[n] = 0;
        // The three sizes agree until the stress layout enlarges blockBytes.
        c.blockBytes = c.normalBytes = c.rowBytes = s;
        it.computedCount = n;
    }
    twvPoolFree(state, admitted);
    if (it.computedFirstGroup > 0 && state->options.runType == TWV_TASK_QUERY) xpmlog(kGroup, 895, nullptr);
    return 0;
}

// Builds the layout anew, for instance after the selection or own columns changed. compvars,
// ownInfo and ownCount are left alone and feed the new layout; pointers into the old arrays, block
// and row buffer are dead afterwards.
void ResetComputedColumns(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    twvPoolFree(state, it.computedInfo);
    twvPoolFree(state, it.computedBytes);
    // Must be null before the final call, as PrepareComputedColumns returns at once while it is
    // set.
    it.computedInfo = nullptr;
    it.computedBytes = nullptr;
    it.computedCount = 0;
    it.computedFirstGroup = 0;
    for (void* p : {static_cast<void*>(c.typeMap), static_cast<void*>(c.received), static_cast<void*>(c.block),
                    static_cast<void*>(c.rowBuffer), static_cast<void*>(c.cubeBlocks)})
        twvPoolFree(state, p);
    c.typeMap = nullptr;
    c.received = nullptr;
    c.block = nullptr;
    c.rowBuffer = nullptr;
    c.cubeBlocks = nullptr;
    c.cubeBlocksBytes = 0;
    c.blockBytes = c.normalBytes = c.rowBytes = 0;
    c.stressScenarios = 0;
    PrepareComputedColumns(state);
}

// Rewrites the layout of the received block for STRESS; needs a prepared layout and
// q.stressScenarios set. With 3 scenarios, a plain column takes bytes 0 to 7 and a per-scenario
// one bytes 8 to 31, so blockBytes is 32 and the map has 4 entries and the closing 0.
void StressCalcComputedBufSize(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    TwvComputedLayout& c = q.computed;
    const int32_t n = it.computedInfo != nullptr ? it.computedCount : 0;
    // Without scenarios a per-scenario column takes no room and gets no map entry.
    const int64_t scen = q.stressScenarios > 0 ? q.stressScenarios : 0;
    int64_t s = 0;
    int64_t entries = 0;
    for (int32_t k = 0; k < n; ++k) {
        c.received[k] = static_cast<int32_t>(s);
        const int64_t times = (it.computedBytes[k] & kPerScenario) != 0 ? scen : 1;
        s += times * paddedWidth(it.computedInfo[k]);
        entries += times;
    }
    auto* map = twvPoolArray<uint32_t>(state, entries + 1);
    if (map == nullptr) outOfMemory(state);
    int64_t e = 0;
    // Must use the same times rule as the loop above, or e would not end at entries, where the
    // closing 0 has its place.
    for (int32_t k = 0; k < n; ++k) {
        const int64_t times = (it.computedBytes[k] & kPerScenario) != 0 ? scen : 1;
        for (int64_t j = 0; j < times; ++j) map[e++] = mapEntry(it.computedInfo[k]);
    }
    map[e] = 0;
    // The old map is given up once the new one is complete.
    twvPoolFree(state, c.typeMap);
    c.typeMap = map;
    // rowBytes and attr[1] stay as they were: an output row holds one value per column, however
    // many scenarios the block carries.
    c.blockBytes = s;
    // Kept with the layout as the upper bound that TranslateByScenComputedVarsToDSBuf checks its
    // scenario against.
    c.stressScenarios = static_cast<int32_t>(scen);
}

void TranslateNormalComputedVarsToDSBuf(RGRDStr* state) {
    const TwvRunItems& it = state->gridClient.items;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    if (c.block == nullptr || c.rowBuffer == nullptr) return;
    for (int32_t k = 0; it.computedInfo != nullptr && k < it.computedCount; ++k) {
        // These columns differ from scenario to scenario and are left to
        // TranslateByScenComputedVarsToDSBuf. The two functions write separate columns of the row,
        // so the plain ones need copying once per received block.
        if ((it.computedBytes[k] & kPerScenario) != 0) continue;
        const NameInfo& d = it.computedInfo[k];
        std::memcpy(c.rowBuffer + d.attr[1], c.block + c.received[k], static_cast<size_t>(paddedWidth(d)));
    }
}

void TranslateByScenComputedVarsToDSBuf(RGRDStr* state, int32_t scenario) {
    const TwvRunItems& it = state->gridClient.items;
    const TwvComputedLayout& c = twvQueryLoopState(state)->computed;
    // Scenarios count from 0. Before StressCalcComputedBufSize has run, stressScenarios is 0 after
    // a reset, and the call copies nothing.
    if (c.block == nullptr || c.rowBuffer == nullptr || scenario < 0 || scenario >= c.stressScenarios) return;
    for (int32_t k = 0; it.computedInfo != nullptr && k < it.computedCount; ++k) {
        if ((it.computedBytes[k] & kPerScenario) == 0) continue;
        const NameInfo& d = it.computedInfo[k];
        const int64_t w = paddedWidth(d);
        // The values of one column lie side by side, w bytes apart. With received 8 and w 8,
        // scenario 2 is read from 8 + 2 * 8 = 24 and lands at the column's fixed place in the row.
        std::memcpy(c.rowBuffer + d.attr[1], c.block + c.received[k] + scenario * w, static_cast<size_t>(w));
    }
}
