/*
** Query instrument variables: the default list (every numeric instrument
** variable of the positions but ALPosition) and the active list that the
** OUTPUT statement's INSTVARS= narrows; the queries send the active list
** with tag -15. Called by the grid run driver and the OUTPUT statement.
*/
#include <cstring>
#include <string_view>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvpds.h"
#include "client/gui/twvgui.h"
#include "twvquery.h"

namespace {

// Slot of the OUTPUT node that HandleQryInstVarsParm reads; it counts as given when it is marked
// and holds a variable list.
constexpr int32_t kSlotInstVars = 24;       /* INSTVARS= names of the OUTPUT statement */
// Cubes of a lower version have one position column fewer ahead of the instrument variables, so
// their first index is one less.
constexpr int32_t kCubeVersionAlPosition = 70;

bool is(std::string_view a, const char* b) {
    return twvSameNameFold(a.data(), static_cast<int32_t>(a.size()), b, static_cast<int32_t>(std::strlen(b)));
}

bool same(std::string_view a, std::string_view b) {
    return twvSameNameFold(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

std::string_view nameOf(const NameInfo& v) { return {v.name, strnlen(v.name, sizeof v.name)}; }

const TwvPosVarSet& positionVars(const RGRDStr* state) { return state->gridClient.positions.pos; }

// Logs the name with its length, since a string_view need not end in a zero, and then ends the run
// with TWV_RC_INVALID. activeIndexOf relies on this not returning: its last path has no return
// value.
[[noreturn]] void badName(RGRDStr* state, int32_t message, std::string_view name) {
    xpmlog(TWV_MSG_GROUP, message, "%d %.*s", static_cast<int32_t>(name.size()), static_cast<int32_t>(name.size()),
           name.data());
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* The active entry for one INSTVARS= name, or the end with its message and 3000. */
int32_t activeIndexOf(RGRDStr* state, const TwvQryInstVars& q, std::string_view name) {
    const TwvPosVarSet& p = positionVars(state);
    // This pass accepts exactly the variables that TwvInitQryInstVars puts in the default list, so
    // a returned index is also one of the defaults. The passes below just choose the message for a
    // refused name.
    for (int32_t i = q.firstIndex; i < p.count; ++i)
        if (p.info[i].kind == TWV_NAMEINFO_NUMERIC && !is(nameOf(p.info[i]), "ALPosition") && same(nameOf(p.info[i]), name))
            return i;
    // Searches from place 0, so a character variable ahead of firstIndex, such as a class
    // variable, also gets 399 and not 491.
    for (int32_t i = 0; i < p.count; ++i)
        if (p.info[i].kind != TWV_NAMEINFO_NUMERIC && same(nameOf(p.info[i]), name)) badName(state, 399, name);
    for (int32_t i = 0; i < state->classVars.crossCount && i < p.count; ++i)
        if (p.info[i].kind == TWV_NAMEINFO_NUMERIC && same(nameOf(p.info[i]), name)) badName(state, 489, name);
    // ALPosition gets here because the first pass skips it. The three names are tested by text, so
    // they get 490 whether or not the positions have such a column.
    if (is(name, "Holding") || is(name, "ShortPosition") || is(name, "ALPosition")) badName(state, 490, name);
    badName(state, 491, name);
}

}  // namespace

// Null means an allocation failed, and both callers end the run on it. A cube without the flag or
// without numeric instrument variables gives a record with no defaults instead, which is a valid
// result.
TwvQryInstVars* TwvInitQryInstVars(RGRDStr* state) {
    auto* q = twvPoolArray<TwvQryInstVars>(state, 1);
    if (q == nullptr) return nullptr;
    if ((state->options.runFlags & OSTREL_RUN_QRY_INSTVARS) == 0) return q;
    int32_t common = 0;
    // A common column that is also a class variable is already in crossCount; counting it here
    // keeps it from being added twice.
    for (const char* c : COMMON_COLS) common += twvIsClassVar(state, c, static_cast<int32_t>(std::strlen(c))) != 0;
    const int32_t version = state->cubeVersion > 0 ? state->cubeVersion : 175;
    // With one class variable that is no common column, version 175 gives 1 + 7 - 0 - 0 = 8 and
    // version 69 gives 7. A version of zero or less is taken as 175.
    q->firstIndex = state->classVars.crossCount + 7 - common - (version < kCubeVersionAlPosition ? 1 : 0);
    const TwvPosVarSet& p = positionVars(state);
    if (q->firstIndex >= p.count || p.info == nullptr) return q;
    int32_t n = 0;
    for (int32_t i = q->firstIndex; i < p.count; ++i) {
        if (p.info[i].kind != TWV_NAMEINFO_NUMERIC) continue;
        if (is(nameOf(p.info[i]), "ALPosition")) {
            q->alPositionIndex = i;
            continue;
        }
        ++n;
    }
    q->defaultCount = n;
    if (n == 0) return q;
    q->defaults = twvPoolArray<int32_t>(state, n);
    if (q->defaults == nullptr) return nullptr;
    // Must use the same test as the counting loop above: defaults has exactly n places.
    for (int32_t i = q->firstIndex, k = 0; i < p.count; ++i)
        if (p.info[i].kind == TWV_NAMEINFO_NUMERIC && !is(nameOf(p.info[i]), "ALPosition"))
            q->defaults[k++] = i;
    const int32_t compared = TwvComparedCubes(state);
    const int64_t cubes = compared > 0 ? compared : 1;
    for (double*& v : q->values) {
        // Each block holds one double per default variable and compared cube, with at least one
        // cube; the product is formed in 64 bits.
        v = twvPoolArray<double>(state, int64_t{n} * cubes);
        if (v == nullptr) return nullptr;
    }
    q->valueCubes = static_cast<int32_t>(cubes);
    // Room for n indexes and no more, so whoever fills the active list must stay within
    // defaultCount. The list is not filled here; SetQryInstToDefault or HandleQryInstVarsParm does
    // that.
    q->active = twvPoolArray<int32_t>(state, n);
    return q->active != nullptr ? q : nullptr;
}

void SetQryInstToDefault(RGRDStr* state) {
    TwvQryInstVars* q = state->querySession.instVars;
    if (q == nullptr) return;
    q->activeCount = q->defaultCount;
    for (int32_t i = 0; i < q->defaultCount; ++i) q->active[i] = q->defaults[i];
}

void HandleQryInstVarsParm(RGRDStr* state, QovpStmtNode* node) {
    TwvQuerySession& s = state->querySession;
    if (s.instVars == nullptr) s.instVars = TwvInitQryInstVars(state);
    if (s.instVars == nullptr) twvQueryNoMemory(state);
    TwvQryInstVars& q = *s.instVars;
    const QovpSlot* list = qovp_node_slot(node, kSlotInstVars);
    const bool given = list != nullptr && list->mark != 0 && list->kind == QOVP_SLOT_VARLIST;
    const int32_t names = given ? list->v.count : 0;
    const auto* chain = given ? static_cast<const QovpNameBlock*>(list->ptr) : nullptr;
    // A provisional count: without INSTVARS= it is 0 and the active list ends empty. Later paths
    // replace it, but a bad name ends the run while it still stands.
    q.activeCount = names;
    if (names > 0 && (state->options.runFlags & OSTREL_RUN_QRY_INSTVARS) == 0) {
        xpmlog(TWV_MSG_GROUP, 488, nullptr);
        q.activeCount = 0;
        return;
    }
    if (names == 0) return;
    if (state->taskKind != TWV_TASK_QUERY && state->taskKind != TWV_TASK_STRESS) {
        xpmlog(TWV_MSG_GROUP, 398, nullptr);
        q.activeCount = 0;
        return;
    }
    auto nameAt = [&](int32_t k) {
        const char* n = nullptr;
        int32_t len = 0;
        qovp_list_name(chain, k, &n, &len);
        return std::string_view(n != nullptr ? n : "", n != nullptr ? static_cast<size_t>(len) : 0);
    };
    // Looked for before any name is resolved, so _ALL_ in any place wins and the names beside it
    // are not checked, not even an unknown one.
    for (int32_t k = 0; k < names; ++k) {
        if (!is(nameAt(k), "_ALL_")) continue;
        SetQryInstToDefault(state);
        if (q.defaultCount == 0) xpmlog(TWV_MSG_GROUP, 492, nullptr);
        return;
    }
    int32_t active = 0;
    for (int32_t k = 0; k < names; ++k) {
        const int32_t index = activeIndexOf(state, q, nameAt(k));
        /* a name given twice keeps its first place: the list never outgrows the default count */
        bool listed = false;
        for (int32_t i = 0; i < active && !listed; ++i) listed = q.active[i] == index;
        if (!listed && active < q.defaultCount) q.active[active++] = index;
    }
    q.activeCount = active;
}

void TwvQueryInstVarsForRun(RGRDStr* state) {
    switch (state->taskKind) {
        case TWV_TASK_PRICE:
        case TWV_TASK_QUERY:
        case TWV_TASK_STRESS:
        case TWV_TASK_MTM:
        case TWV_TASK_PORTQUERY: break;
        default: return;
    }
    TwvQuerySession& s = state->querySession;
    // A list that exists already is kept, so what an OUTPUT statement narrowed is not reset to the
    // defaults.
    if (s.instVars != nullptr) return;
    s.instVars = TwvInitQryInstVars(state);
    if (s.instVars == nullptr) {
        xpmlog(TWV_MSG_GROUP, 2081, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    SetQryInstToDefault(state);
}
