/*
** Parse-data lists: the horizon index lists of the statements' list slots,
** the HORIZON statement's result set and the release of the parse-data
** items (UI defaults, STATISTICS, COMPVARS, the transposed statistics, the
** user-statistics selection). Called by the statement interpreter, the
** price options, OUTPUT and the end-of-task handler.
*/
#include "twvparsedata.h"

#include <cmath>
#include <cstring>

#include "client/gui/twvgui.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "twvpool.h"

namespace {

constexpr double kLowestHorizon = -1;       /* the base case, first entry only */
constexpr double kHighestHorizon = 32767;

// The strings go first and the pointer array last, because the array is still read inside the
// loop. The list is then reset so that no freed pointers stay in the item.
void freeNames(RGRDStr* state, TwvNameList& list) {
    if (list.count <= 0 || list.names == nullptr) return;
    for (int32_t i = 0; i < list.count; ++i) twvPoolFree(state, list.names[i]);
    twvPoolFree(state, list.names);
    list = TwvNameList{};
}

void freeInts(RGRDStr* state, TwvIntList& list) {
    // The count alone decides whether there is an array to free; at 0 or below the values pointer
    // is not looked at.
    if (list.count <= 0) return;
    twvPoolFree(state, list.values);
    list = TwvIntList{};
}

}  // namespace

double* TwvGetHorizonIndexList(RGRDStr* state, QovpStmtNode* node, int32_t slot, int32_t* count) {
    (void)state;
    *count = 0;
    // A null node is treated like a statement whose slot is empty: the count stays 0 and the
    // caller gets null without a note.
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, slot) : nullptr;
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_NUMLIST || s->v.count <= 0 || s->ptr == nullptr)
        return nullptr;
    auto* v = static_cast<double*>(s->ptr);
    const int32_t n = s->v.count;
    // Insertion sort on the parse data's own array: 5 2 2.5 7 5 becomes 2 2.5 5 5 7. Both loops
    // below rely on it, the range check for having the smallest number at index 0 and the removal
    // of repeats for having equal numbers side by side.
    for (int32_t i = 1; i < n; ++i) {
        const double x = v[i];
        int32_t j = i - 1;
        for (; j >= 0 && v[j] > x; --j) v[j + 1] = v[j];
        v[j + 1] = x;
    }
    for (int32_t i = 0; i < n; ++i) {
        // After the sort only index 0 may go down to -1. For -1 -1 the second number is tested
        // against 0, so the whole list is refused.
        const double low = i == 0 ? kLowestHorizon : 0;
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused as well.
        if (!(v[i] >= low && v[i] <= kHighestHorizon)) {
            xpmlog(TWV_MSG_GROUP, 2227, nullptr);
            return nullptr;
        }
    }
    bool noted = false;
    int32_t kept = 0;
    // Truncation comes before the comparison with the last kept number, so 2 and 2.5 merge into
    // one 2. It does not disturb the ascending order, and kept never gets ahead of i, so no unread
    // number is overwritten.
    for (int32_t i = 0; i < n; ++i) {
        double x = v[i];
        if (x != std::trunc(x)) {
            x = std::trunc(x);
            if (!noted) xpmlog(TWV_MSG_GROUP, 2226, nullptr);
            noted = true;
        }
        if (kept > 0 && v[kept - 1] == x) continue;
        v[kept++] = x;
    }
    *count = kept;
    return v;
}

void handleHorizonStmt(RGRDStr* state, QovpStmtNode* node) {
    int32_t n = 0;
    const double* list = TwvGetHorizonIndexList(state, node, 2, &n);
    RgrdOutputOptions& out = state->outputOptions;
    // The count is stored before the test for 0. A statement without a usable list therefore sets
    // it to 0 and leaves the array pointer as it was, so the count tells whether there are
    // horizons.
    out.resultSetHorizonCount = n;
    if (n == 0) return;
    QovsHostPool* pool = state->procMemPool;
    // A missing host pool takes the same way as a failed allocation: note 5000, then the end of
    // the run.
    auto* h = pool != nullptr ? static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(n),
                                                                  QOV_ALLOC_ZERO))
                              : nullptr;
    if (h == nullptr) {
        xpmlog(TWV_MSG_GROUP, 5000, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    // The conversion is exact, since the list holds only whole numbers from -1 to 32767 by now.
    for (int32_t i = 0; i < n; ++i) h[i] = static_cast<int32_t>(list[i]);
    out.resultSetHorizons = h;
}

void TwvReleaseParseDataItem(RGRDStr* state, TwvStmtItem** item) {
    TwvStmtItem* it = item != nullptr ? *item : nullptr;
    if (it == nullptr) return;
    switch (it->kind) {
        case TWV_ITEM_UIDEFAULTS:
            freeInts(state, it->ui.horizons);
            freeNames(state, it->ui.outVars);
            freeNames(state, it->ui.classVars);
            freeNames(state, it->ui.portColumns);
            freeNames(state, it->ui.stats);
            break;
        case TWV_ITEM_STATISTICS:
            freeNames(state, it->stats.keep);
            freeNames(state, it->stats.drop);
            break;
        case TWV_ITEM_COMPVARS:
            freeNames(state, it->keepDrop.keep);
            freeNames(state, it->keepDrop.drop);
            break;
        case TWV_ITEM_TRANSPOSE: freeNames(state, it->names); break;
        default: break;
    }
    twvPoolFree(state, it);
    *item = nullptr;
}

void TwvReleaseParseData(RGRDStr* state) {
    TwvStmtItem* it = state->stmtItemsHead;
    while (it != nullptr) {
        // The successor is read before the release, which frees the item and sets the local
        // pointer to null.
        TwvStmtItem* next = it->next;
        TwvReleaseParseDataItem(state, &it);
        it = next;
    }
}

namespace {

// Ends the run for a failed horizon check. The map is freed first because HandleXexit does not
// come back.
[[noreturn]] void cfEnd(RGRDStr* state, int32_t* map, int32_t code) {
    twvPoolFree(state, map);
    HandleXexit(state, code, 0);
}

}  // namespace

void TwvValidateCfScenName(RGRDStr* state) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    if (cf.scenSwitch == 0) return;
    size_t len = 0;
    // When the option is dropped here, len stays 0, so control passes the length check and leaves
    // at the test for an empty name further down.
    if (state->openOutputTables[TWV_OUT_CASHFLOW] == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2570, nullptr);
        cf.scenName = nullptr;
        cf.scenSwitch = 0;
        cf.baseCase = 0;
    } else {
        if (cf.scenName == nullptr) return;
        len = std::strlen(cf.scenName);
    }
    if (cf.enabled == 1 && len > 32) {
        xpmlog(TWV_MSG_GROUP, 2571, "%d %s %d", static_cast<int>(len), cf.scenName, 32);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const ScenarioState* ss = state->scenState;
    if (len == 0 || ss == nullptr || ss->scenarios == nullptr) return;
    // Both full lengths take part in the comparison, so "Stress" does not match a scenario named
    // "Stress A".
    for (const Scenario* s = ss->scenarios; s != nullptr; s = s->next)
        if (twvSameNameFold(s->name, static_cast<int32_t>(std::strlen(s->name)), cf.scenName, static_cast<int32_t>(len))) return;
    xpmlog(TWV_MSG_GROUP, 2572, "%d %s", static_cast<int>(len), cf.scenName);
    HandleXexit(state, TWV_RC_INVALID, 0);
}

void TwvValidateCfHorizonVals(RGRDStr* state) {
    RgrdScenCfOptions& cf = state->outputOptions.scenCf;
    if (cf.horizonCount < 1) return;
    if (state->openOutputTables[TWV_OUT_CASHFLOW] == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2575, nullptr);
        twvPoolFree(state, cf.horizons);
        cf.horizons = nullptr;
        cf.horizonCount = 0;
        return;
    }
    const ScenarioState* ss = state->scenState;
    // The baseline of the first scenario in the list is the reference for the comparisons below;
    // without it there is nothing to compare with.
    if (ss == nullptr || ss->scenarios == nullptr || ss->scenarios->baseline == nullptr) return;
    const int32_t n = cf.horizonCount;
    auto* map = twvPoolArray<int32_t>(state, n);
    if (map == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2576, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    // map[j] is the index at which requested horizon j sits in the baselines' number arrays; -1
    // means not located yet. The first baseline fills it and each later one must agree. With grids
    // 1 2 3 and 2 1 3, horizon 3 is at index 2 in both, but horizon 1 moves from 0 to 1 and ends
    // the run.
    for (int32_t j = 0; j < n; ++j) map[j] = -1;
    const ScenarioBaseline* first = ss->scenarios->baseline;
    // The shapes of all baselines are compared before any horizon is looked up, so a shorter grid
    // is reported as a differing count and not as a missing horizon. Scenarios without a baseline
    // are passed over in both loops.
    for (const Scenario* s = ss->scenarios; s != nullptr; s = s->next) {
        if (s->baseline == nullptr) continue;
        if (s->baseline->horizonCount != first->horizonCount) {
            xpmlog(TWV_MSG_GROUP, 2577, nullptr);
            cfEnd(state, map, TWV_RC_IO);
        }
        if (s->baseline->baseHorizon != first->baseHorizon) {
            xpmlog(TWV_MSG_GROUP, 2578, nullptr);
            cfEnd(state, map, TWV_RC_IO);
        }
    }
    for (const Scenario* s = ss->scenarios; s != nullptr; s = s->next) {
        const ScenarioBaseline* b = s->baseline;
        if (b == nullptr) continue;
        if (b->horizonCount > 0 && (b->horizonNumbers == nullptr || b->horizonNumbers[0] == -1)) {
            xpmlog(TWV_MSG_GROUP, 2579, nullptr);
            cfEnd(state, map, TWV_RC_IO);
        }
        for (int32_t j = 0; j < n; ++j) {
            const int32_t h = cf.horizons[j];
            int32_t at = -1;
            for (int32_t i = 0; i < b->horizonCount && at < 0 && b->horizonNumbers != nullptr; ++i)
                if (b->horizonNumbers[i] == h) at = i;
            if (at < 0) {
                xpmlog(TWV_MSG_GROUP, 2580, "%d %s", h, s->name);
                cfEnd(state, map, TWV_RC_IO);
            }
            if (map[j] == -1) {
                map[j] = at;
            } else if (map[j] != at) {
                xpmlog(TWV_MSG_GROUP, 2581, "%d %s", h, s->name);
                cfEnd(state, map, TWV_RC_IO);
            }
        }
    }
    twvPoolFree(state, map);
}
