/*
** The scenario-analysis table's columns bound to a row buffer, and the
** targets that scenario rows may perturb: market variables, risk-factor
** arrays, risk-factor groups and drivers. Called by the SCENARIOANALYSISDATA
** and PORTFOLIOPERTURBATIONS statements, the market-data set-up and the
** scenario reader (twvscenread.cpp).
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/grid/twvmarket.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/scenario/twvscenint.h"
#include "client/tables/twvtables.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr char kTableName[] = "SCENARIOANALYSISDATA";

using twvscen::poolBytes;
using twvscen::poolFree;

/* The column names of one role, first found wins; numeric roles take numbers. */
struct RoleSpec {
    // Unused places hold nullptr, and the search stops at the first one, so the names of a role
    // must be packed to the front.
    const char* names[3];
    bool numeric;
    bool required;                    /* for both tables; the scenario name only for the analysis table */
};

// The rows are indexed by the SCEN_COL_ codes, so their order has to follow those codes. Moving a
// row would bind its column to another role without any message.
constexpr RoleSpec kRoles[SCEN_COL_COUNT] = {
    {{"scenario_name", nullptr, nullptr}, false, true},
    {{"_name_", "variable_name", nullptr}, false, true},
    {{"_value_", "change_value", nullptr}, true, true},
    {{"_type_", "change_type", nullptr}, false, false},
    {{"_char_value_", "change_value_char", nullptr}, false, false},
    {{"_rule_type_", "_ctype_", "rule_type"}, false, false},
    {{"_rule_value_", "_cvalue_", "rule_value"}, false, false},
    {{"label", nullptr, nullptr}, false, false},
    {{"longlabel", nullptr, nullptr}, false, false},
    {{"horizon", nullptr, nullptr}, true, false},
    {{"date", nullptr, nullptr}, true, false},
    {{"interval", nullptr, nullptr}, false, false},
    {{"baseline", nullptr, nullptr}, false, false},
    {{"baseline_version", nullptr, nullptr}, false, false},
    {{"scenario_version", nullptr, nullptr}, false, false},
    {{"source_name", nullptr, nullptr}, false, false},
    {{"source_version", nullptr, nullptr}, false, false},
    {{"cap", nullptr, nullptr}, true, false},
    {{"floor", nullptr, nullptr}, true, false},
};

// A 12-byte column takes 16 bytes and an 8-byte one takes 8. Offsets thus stay multiples of 8,
// which keeps a numeric column that follows a character column aligned.
int32_t roundUp8(int32_t n) { return (n + 7) / 8 * 8; }

/*
** Bind one role: the first of its names that the table has, checked for
** its type, at offset *at of the row buffer (which then advances). A role
** none of whose names is found is absent when optional; a required one
** draws 975/246 with its last name. 0, or 1 for a column problem.
*/
int32_t SetupVarXV(RGRDStr* state, XoTable* t, int32_t role, bool required, XoVarList* l, ScenColumnBinding& b,
                   int32_t* at) {
    const RoleSpec& r = kRoles[role];
    // The role is marked absent before the search, so an optional column that is not found can
    // return at once. An offset of -1 is the sign of an absent column, as 0 is the place of the
    // first one.
    b.lengths[role] = 0;
    b.offsets[role] = -1;
    int32_t varnum = 0;
    const char* last = nullptr;
    // varnum is put back to 0 after each miss, so 0 after the loop means that no name matched.
    // last is then the final name tried: a table without _value_ and change_value is reported as
    // lacking change_value.
    for (const char* name : r.names) {
        if (name == nullptr) break;
        last = name;
        if (xvfind(t, name, static_cast<int32_t>(std::strlen(name)), &varnum, 0) == XO_OK && varnum > 0) break;
        varnum = 0;
    }
    if (varnum == 0) {
        if (!required) return 0;
        xpmlog(kGroup, 246, "%s", last);
        return 1;
    }
    XoVarDesc d{};
    // The lines after a HandleXexit call use what the failed call should have supplied, here the
    // description d, so they count on control not coming back.
    if (xvname(t, varnum, &d) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (d.type == XO_NUMERIC && !r.numeric) {
        xpmlog(kGroup, 333, "%.*s", d.nameLen, d.name);
        return 1;
    }
    if (d.type != XO_NUMERIC && r.numeric) {
        xpmlog(kGroup, 334, "%.*s", d.nameLen, d.name);
        return 1;
    }
    // Numbers are fetched as 8 bytes whatever their length in the table, while character columns
    // keep their own length.
    const int32_t length = r.numeric ? 8 : d.length;
    // The column is bound to an offset and not to an address, because the row buffer is allocated
    // only once all roles have been placed and its size is known.
    if (xvgetd(l, varnum, *at, nullptr, length, r.numeric ? 8 : 0, 0, 0) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    b.lengths[role] = length;
    b.offsets[role] = *at;
    *at += r.numeric ? 8 : roundUp8(length);
    return 0;
}

/* Drop a binding: the host's binding, the row buffer and (when close) the table. */
void dropBinding(RGRDStr* state, ScenColumnBinding& b, bool close) {
    // Pointers are cleared as they are released, so a second call finds nothing left to do.
    // Offsets and lengths keep their old values; it is table and row, not they, that tell whether
    // a binding is live.
    if (b.binding != nullptr) xvgett(b.binding);
    b.binding = nullptr;
    poolFree(state, b.row);
    b.row = nullptr;
    b.rowBytes = 0;
    if (close && b.table != nullptr) xoclose(b.table, 0);
    b.table = nullptr;
}

/*
** Bind every role of table t into the binding of which: 0, or 1 for a
** column problem (the binding is then empty). The scenario name is
** required for the analysis table only.
*/
int32_t SetupXV(RGRDStr* state, XoTable* t, int32_t which) {
    ScenarioState* s = TwvScenState(state);
    // The new binding is built aside and copied into the state only at the end. A return of 1
    // therefore leaves the entry in s->tables as it was, and the table t still belongs to the
    // caller.
    ScenColumnBinding nb{};
    XoVarList* l = nullptr;
    if (xvgeti(t, SCEN_COL_COUNT, &l) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    int32_t at = 0;
    bool typeAbsent = false;
    for (int32_t role = 0; role < SCEN_COL_COUNT; ++role) {
        // The scenario name is marked as required in kRoles, but that mark is overruled here,
        // since a base perturbation table may do without it.
        const bool required = role == SCEN_COL_SCENARIO ? which == SCEN_TABLE_ANALYSIS : kRoles[role].required;
        if (SetupVarXV(state, t, role, required, l, nb, &at) != 0) {
            xvgett(l);
            return 1;
        }
        if (role == SCEN_COL_SCENARIO && which == SCEN_TABLE_ANALYSIS && nb.offsets[role] >= 0) {
            if (TwvScenSetupNameBuf(state, nb.lengths[role]) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        // A name column wider than SCEN_NAME_MAX draws 476 with both lengths, but the binding goes
        // on.
        if ((role == SCEN_COL_SCENARIO || role == SCEN_COL_BASELINE) && which == SCEN_TABLE_ANALYSIS &&
            nb.lengths[role] > SCEN_NAME_MAX) {
            xpmlog(kGroup, 476, "%s %s %d %d", kRoles[role].names[0], kTableName, nb.lengths[role], SCEN_NAME_MAX);
        }
        // Eight bytes are set aside for the missing change type, without telling the host about
        // them. Row reads therefore never write there, and the ABS stored once, after the buffer
        // is allocated, holds for every row.
        if (role == SCEN_COL_TYPE && nb.offsets[role] < 0) {
            /* every row reads "ABS" */
            typeAbsent = true;
            nb.lengths[role] = 3;
            nb.offsets[role] = at;
            at += 8;
        }
    }
    if (xvgete(l) != XO_OK || xvsele(t) != XO_OK) {
        xvgett(l);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    ScenColumnBinding& b = s->tables[which];
    // The earlier binding of this entry is released only now that the new one is complete. Its
    // table is closed unless it is the very table being bound again, which must stay open.
    dropBinding(state, b, b.table != t);
    b = nb;
    b.binding = l;
    b.table = t;
    b.rowBytes = at;
    b.row = static_cast<uint8_t*>(poolBytes(state, at));
    if (typeAbsent) std::memcpy(b.row + b.offsets[SCEN_COL_TYPE], "ABS", 3);
    return 0;
}

/* The name of entry e of the market-variable table, without trailing blanks or NULs. */
int32_t entryNameLength(const NameInfo& e) {
    // strnlen is used because a name may fill its field and then has no closing NUL.
    int32_t n = static_cast<int32_t>(strnlen(e.name, sizeof e.name));
    while (n > 0 && e.name[n - 1] == ' ') --n;
    return n;
}

/* The record of group name in table g, made on first use (index = creation order). */
ScenGroup* groupNamed(RGRDStr* state, ScenGroupTable& g, const char* name, int32_t n) {
    // Names are cut to SCEN_NAME_MAX and compared without case, so names that differ only beyond
    // that length or in case share one record, which keeps the spelling seen first.
    if (n > SCEN_NAME_MAX) n = SCEN_NAME_MAX;
    if (g.byName == nullptr) {
        g.byName = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(16), 0, state->options.nameEncoding);
        if (g.byName == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n));
    if (auto* found = static_cast<ScenGroup*>(qovrsk_hashfind(g.byName, key))) return found;
    auto* r = static_cast<ScenGroup*>(poolBytes(state, sizeof(ScenGroup)));
    std::memcpy(r->name, key, sizeof r->name);
    r->index = g.count++;
    // The key handed over is the name inside the record, which lives as long as the record, and
    // not the local buffer, which ends with this call.
    if (qovrsk_hashinsert2(g.byName, r, r->name, nullptr) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (g.last != nullptr) g.last->next = r;
    else g.first = r;
    g.last = r;
    return r;
}

// A kind of 0 marks the name of a market variable and 1 that of a risk-factor array. Members are
// put at the front, so after adding a, b and c the list reads c, b, a. The closing NUL of a cut
// name and the starting memberCount rely on poolBytes giving zeroed memory.
void addMember(RGRDStr* state, ScenGroup* g, const char* name, int32_t n, int32_t kind) {
    auto* m = static_cast<ScenGroupMember*>(poolBytes(state, sizeof(ScenGroupMember)));
    if (n > static_cast<int32_t>(sizeof m->name) - 1) n = static_cast<int32_t>(sizeof m->name) - 1;
    std::memcpy(m->name, name, static_cast<size_t>(n));
    m->kind = kind;
    m->next = g->members;
    g->members = m;
    ++g->memberCount;
}

/* The market-table index of a variable name, or -1. */
int32_t marketIndex(const ScenarioState* s, const char* name, int32_t n) {
    // An overlong name is turned away before it is copied, since the key buffer holds only
    // SCEN_NAME_MAX characters and a NUL.
    if (s->marketVars == nullptr || n <= 0 || n > SCEN_NAME_MAX) return -1;
    char key[SCEN_NAME_MAX + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n));
    // The hash holds index + 1, so that entry 0 is not mistaken for "not found". A stored 1 comes
    // back as index 0, and a null result becomes -1.
    const auto v = reinterpret_cast<intptr_t>(qovrsk_hashfind(s->marketVars, key));
    return v > 0 ? static_cast<int32_t>(v - 1) : -1;
}

/* Per record of g: the member index and kind lists (resolved members only, each ending with -1). */
void buildMemberLists(RGRDStr* state, ScenGroupTable& g) {
    ScenarioState* s = TwvScenState(state);
    g.byIndex = static_cast<ScenGroup**>(poolBytes(state, int64_t{8} * (g.count > 0 ? g.count : 1)));
    for (ScenGroup* r = g.first; r != nullptr; r = r->next) {
        // The indexes of the records have to be distinct and lie in 0 to count - 1. Whoever
        // renumbers them must do so before this call.
        g.byIndex[r->index] = r;
        // One place more than there are members is taken for the closing -1. A record without
        // members gets an index list holding just that -1 and no kind list, which is why the
        // walkers test memberKinds for null.
        r->memberIndexes = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (r->memberCount + 1)));
        if (r->memberCount > 0)
            r->memberKinds = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (r->memberCount + 1)));
        int32_t k = 0;
        for (const ScenGroupMember* m = r->members; m != nullptr; m = m->next) {
            const int32_t n = static_cast<int32_t>(strnlen(m->name, sizeof m->name));
            int32_t index = -1;
            int32_t kind = 0;
            if (m->kind == 0) {
                index = marketIndex(s, m->name, n);
                kind = SCEN_TARGET_MARKET_VAR;
            } else if (const ArraySpec* a = twvenv::findArray(state, m->name, n)) {
                index = a->rfIndex;
                kind = SCEN_TARGET_ARRAY;
            }
            // Names that resolve to nothing are left out and the rest close up. Three members with
            // indexes 7, unknown and 4 give 7, 4, -1, and the last place goes unused.
            if (index < 0) continue;
            r->memberIndexes[k] = index;
            r->memberKinds[k] = kind;
            ++k;
        }
        r->memberIndexes[k] = -1;
        if (r->memberKinds != nullptr) r->memberKinds[k] = -1;
    }
}

// The result may be null when the slot is empty, so the caller tests it before calling.
int32_t (*slotFn55(RGRDStr* state))(void**, ArraySpec**, int32_t*) {
    return twvenv::entry<int32_t (*)(void**, ArraySpec**, int32_t*)>(state, SCEN_SLOT_RF_ARRAYS);
}

/* Follow a perturbation's member list: every market variable it reaches, in order. */
template <typename Fn>
void forEachMarketVar(const ScenarioState* s, const ScenarioPerturbation* p, Fn&& fn) {
    auto walkArray = [&](int32_t a) {
        if (a < 0 || a >= s->arrayCount || s->arrayMembers[a] == nullptr) return;
        for (int32_t* m = s->arrayMembers[a]; *m >= 0; ++m) fn(m);
    };
    switch (p->targetKind) {
        case SCEN_TARGET_MARKET_VAR: fn(const_cast<int32_t*>(&p->targetIndex)); break;
        case SCEN_TARGET_ARRAY: walkArray(p->targetIndex); break;
        case SCEN_TARGET_GROUP:
        case SCEN_TARGET_DRIVER: {
            const ScenGroupTable& g = p->targetKind == SCEN_TARGET_GROUP ? s->groups : s->drivers;
            // Nothing is visited when the target index is out of range or the member lists have
            // not been built yet.
            if (p->targetIndex < 0 || p->targetIndex >= g.count || g.byIndex == nullptr) return;
            const ScenGroup* r = g.byIndex[p->targetIndex];
            if (r == nullptr || r->memberKinds == nullptr) return;
            for (int32_t k = 0; r->memberIndexes[k] >= 0; ++k) {
                if (r->memberKinds[k] == SCEN_TARGET_MARKET_VAR) fn(&r->memberIndexes[k]);
                else walkArray(r->memberIndexes[k]);
            }
            break;
        }
        default: break;
    }
}

}  // namespace

ScenarioState* TwvScenState(RGRDStr* state) {
    if (state->scenState == nullptr) {
        state->scenState = static_cast<ScenarioState*>(poolBytes(state, sizeof(ScenarioState)));
        // Zeroed memory would give every column the offset 0, which is a valid place in the row,
        // so absence has to be written in explicitly.
        for (ScenColumnBinding& b : state->scenState->tables)
            for (int32_t& o : b.offsets) o = -1;
    }
    return state->scenState;
}

int32_t TwvScenSetupNameBuf(RGRDStr* state, int32_t columnLength) {
    ScenarioState* s = TwvScenState(state);
    // The pointer and size are cleared before the new request, so a failure leaves no trace of the
    // freed buffer.
    poolFree(state, s->nameBuf);
    s->nameBuf = nullptr;
    s->nameBufBytes = 0;
    // The buffer exceeds the column by 40 bytes: 48 for a column of 8, and 40 when the length is
    // zero or negative.
    const int32_t bytes = (columnLength > 0 ? columnLength : 0) + 40;
    s->nameBuf = static_cast<char*>(state->procPool->alloc(state->procPool, static_cast<size_t>(bytes), QOV_ALLOC_ZERO));
    if (s->nameBuf == nullptr) return 1;
    s->nameBufBytes = bytes;
    return 0;
}

int32_t TwvSetupScenAnalXV(RGRDStr* state, QovpTableRef* table, int32_t flag) {
    // A null table is not an error: it returns 0 and binds nothing, so a 0 alone does not prove
    // that a binding exists.
    if (table == nullptr) return 0;
    if (state->taskKind == TWV_TASK_MTM) {
        xpmlog(kGroup, 852, nullptr);
        return 1;
    }
    XoOpenBlock ob;
    TwvReadBlock(table, &ob);
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st != XO_OK || t == nullptr) {
        xprrlog(static_cast<QovStatus>(st));
        return 1;
    }
    // From here on the open table is in the hands of the called function, which closes it when it
    // returns a failure.
    return TwvSetupScenAnalXVOpen(state, t, flag);
}

// This function takes over the open table t. It closes t before returning non-zero; on success the
// binding holds it until it is dropped. The state is allocated here directly, so that a shortage
// of memory can close t and be returned as a code instead of ending the step.
int32_t TwvSetupScenAnalXVOpen(RGRDStr* state, XoTable* t, int32_t flag) {
    if (state->scenState == nullptr) {
        state->scenState =
            static_cast<ScenarioState*>(state->procPool->alloc(state->procPool, sizeof(ScenarioState), QOV_ALLOC_ZERO));
        if (state->scenState == nullptr) {
            xoclose(t, 0);
            return TWV_RC_RESOURCE;
        }
        for (ScenColumnBinding& b : state->scenState->tables)
            for (int32_t& o : b.offsets) o = -1;
    }
    const int32_t which = flag == SCEN_TABLE_BASE_PERTS ? SCEN_TABLE_BASE_PERTS : SCEN_TABLE_ANALYSIS;
    if (SetupXV(state, t, which) != 0) {
        xoclose(t, 0);
        return 1;
    }
    return 0;
}

/*
** The SCENARIOANALYSISDATA table of a run that combines scenarios with
** simulated data. The statements of the procedure's RUN group are parsed,
** and their tables named, before any handler runs, so the market set-up
** finds the statement behind the procedure statement although its own
** handler has not run yet. A statement with a DATA= table sets the
** combination stage to 1; its handler then leaves the table to this
** binding. One without a table asks for no combination.
*/
void SetupScenAnalData(RGRDStr* state) {
    const QovpStmtNode* proc = state->procStmt;
    QovpTableRef* table = nullptr;
    // The walk ends at the first matching statement that has a table, passing over those without
    // one, and does not go beyond the group of the procedure statement.
    for (const QovpStmtNode* n = proc; n != nullptr && table == nullptr; n = n->next) {
        if (n->group != proc->group) break;
        // Only the first 20 characters are compared, the length of the table name without its NUL,
        // so a keyword with further text after them matches as well.
        if (std::strncmp(n->keyword, kTableName, sizeof kTableName - 1) == 0) table = twvSlotTable(n, 15);
    }
    if (table == nullptr) return;
    // The stage is only ever raised to 1; a higher value set earlier stays.
    if (state->runOptions.scenCombSimData < 1) state->runOptions.scenCombSimData = 1;
    if (state->scenState == nullptr) {
        state->scenState =
            static_cast<ScenarioState*>(state->procPool->alloc(state->procPool, sizeof(ScenarioState), QOV_ALLOC_ZERO));
        if (state->scenState == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        for (ScenColumnBinding& b : state->scenState->tables)
            for (int32_t& o : b.offsets) o = -1;
    }
    // For this kind of cube nothing is bound and the table reference is cleared, though the
    // combination stage set above remains.
    if (state->cubeLevels.kind == 2) {
        state->scenOutput.analysisTable = nullptr;
        xpmlog(kGroup, 2178, nullptr);
        return;
    }
    state->scenOutput.analysisTable = table;
    if (TwvSetupScenAnalXV(state, table, SCEN_TABLE_ANALYSIS) != 0) {
        xpmlog(kGroup, 336, "%s", kTableName);
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

void CloseScenAnalData(RGRDStr* state, int32_t which) {
    // A missing state means that nothing was ever bound, so none is created just to be emptied.
    if (state->scenState != nullptr) dropBinding(state, state->scenState->tables[which], true);
}

void TwvScenCreateMktVarTable(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    TwvMarket& m = state->gridClient.market;
    const int32_t n = m.vars != nullptr ? state->options.marketVarCount : 0;
    // The hash goes before marketNames, because its keys were taken from that array.
    if (s->marketVars != nullptr) qovrsk_hashdelete(s->marketVars);
    poolFree(state, s->marketNames);
    s->marketVars = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(n > 0 ? n : 1), 0,
                                                state->options.nameEncoding);
    if (s->marketVars == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    s->marketNames = static_cast<char(*)[SCEN_NAME_MAX + 1]>(poolBytes(state, int64_t{SCEN_NAME_MAX + 1} * (n > 0 ? n : 1)));
    s->marketNameCount = n;
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& e = m.vars[i];
        // The entry notes its first index. Later moves swap whole entries, so attr[2] still tells
        // where each one started.
        e.attr[2] = i;
        const int32_t len = entryNameLength(e);
        const RfVarSpec* v = twvenv::findVar(state, e.name, len);
        // An entry without a variable specification keeps its index but gets no hash entry, so
        // lookups of its name give -1.
        if (v == nullptr) continue;
        std::memcpy(s->marketNames[i], e.name, static_cast<size_t>(len));
        if (qovrsk_hashinsert2(s->marketVars, reinterpret_cast<void*>(static_cast<intptr_t>(i) + 1), s->marketNames[i],
                               nullptr) != 0)
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        if (v->group != nullptr && v->group[0] != '\0')
            addMember(state, groupNamed(state, s->groups, v->group, static_cast<int32_t>(std::strlen(v->group))),
                      e.name, len, 0);
    }
    /* risk-factor arrays: their elements in the table, in element order */
    ArraySpec* first = nullptr;
    int32_t count = 0;
    auto arrays = slotFn55(state);
    // An empty slot, a failed call and a negative count are all treated as having no arrays, and
    // the loop below then does not run.
    if (arrays == nullptr || arrays(twvenv::inst(state), &first, &count) != 0 || count < 0) count = 0;
    s->arrayCount = count;
    s->arrayMembers = static_cast<int32_t**>(poolBytes(state, int64_t{8} * (count > 0 ? count : 1)));
    int32_t k = 0;
    for (ArraySpec* a = first; a != nullptr && k < count; a = a->nextRf, ++k) {
        // Elements not found in the market table are skipped. Of three elements at 5, unknown and
        // 9, the list keeps 5, 9, -1.
        int32_t* list = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (a->elementCount + 1)));
        int32_t used = 0;
        for (int32_t j = 0; a->elements != nullptr && j < a->elementCount; ++j) {
            const int32_t idx = marketIndex(s, a->elements[j].name,
                                            static_cast<int32_t>(strnlen(a->elements[j].name, sizeof a->elements[j].name)));
            if (idx >= 0) list[used++] = idx;
        }
        list[used] = -1;
        // The list is stored by position in the chain, but members and targets look it up by the
        // rfIndex of the array, so the two numberings have to agree.
        s->arrayMembers[k] = list;
        if (a->group != nullptr && a->group[0] != '\0')
            addMember(state, groupNamed(state, s->groups, a->group, static_cast<int32_t>(std::strlen(a->group))),
                      a->name, static_cast<int32_t>(strnlen(a->name, sizeof a->name)), 1);
    }
    // The lists are built last, when both the variables and the arrays have joined their groups; a
    // member added later would not be in them.
    buildMemberLists(state, s->groups);
}

void TwvScenUpdateMktVarTable(RGRDStr* state) {
    ScenarioState* s = state->scenState;
    if (s == nullptr) return;
    auto getDrivers = twvenv::entry<int32_t (*)(void**, twvrec::DriverSpec**)>(state, SCEN_SLOT_DRIVERS);
    twvrec::DriverSpec* list = nullptr;
    if (getDrivers == nullptr || getDrivers(twvenv::inst(state), &list) != 0 || list == nullptr) return;
    auto findDriver = twvenv::entry<twvrec::DriverSpec* (*)(void**, const char*, int32_t)>(state, SCEN_SLOT_FIND_DRIVER);
    auto kindOf = [&](const char* name, int32_t n) { return twvenv::findArray(state, name, n) != nullptr ? 1 : 0; };
    ScenGroupTable& g = s->drivers;
    /* the records, named in list order; indexes follow below */
    for (twvrec::DriverSpec* d = list; d != nullptr; d = d->next) {
        const int32_t dn = static_cast<int32_t>(strnlen(d->name, sizeof d->name));
        ScenGroup* r = groupNamed(state, g, d->name, dn);
        auto addRiskFactors = [&](const twvrec::DriverSpec* of) {
            for (int32_t j = 0; j < of->ivCount; ++j) {
                int32_t count = 0;
                const char* names = TwvDriverExpansion(state, of->entries[j].ivName,
                                                       static_cast<int32_t>(strnlen(of->entries[j].ivName, 40)), &count);
                for (int32_t k = 0; names != nullptr && k < count; ++k) {
                    // The expanded names lie end to end in cells of 33 bytes, so name 2 starts at
                    // byte 66. A name may fill its cell, hence the bounded length.
                    const char* e = names + int64_t{33} * k;
                    const int32_t n = static_cast<int32_t>(strnlen(e, 33));
                    addMember(state, r, e, n, kindOf(e, n));
                }
            }
            for (int32_t j = 0; j < of->rfCount; ++j) {
                const int32_t n = static_cast<int32_t>(strnlen(of->rfNames[j], sizeof of->rfNames[j]));
                addMember(state, r, of->rfNames[j], n, kindOf(of->rfNames[j], n));
            }
        };
        addRiskFactors(d);
        for (int32_t j = 0; j < d->driverCount; ++j) {
            // The mark is set even when the named driver is not found, and it alone decides the
            // numbering pass below.
            r->namesOther = 1;
            const int32_t n = static_cast<int32_t>(strnlen(d->driverNames[j], sizeof d->driverNames[j]));
            const twvrec::DriverSpec* used = findDriver != nullptr ? findDriver(twvenv::inst(state), d->driverNames[j], n)
                                                                   : nullptr;
            if (used != nullptr) addRiskFactors(used);
        }
    }
    /* indexes: first the drivers naming no other driver, then the others, each pass in list order */
    int32_t next = 0;
    // Take drivers A, B and C in list order, where A names C. The first pass numbers B as 0 and C
    // as 1, and the second gives A the 2. The creation order set by groupNamed is overwritten.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (twvrec::DriverSpec* d = list; d != nullptr; d = d->next) {
            ScenGroup* r = groupNamed(state, g, d->name, static_cast<int32_t>(strnlen(d->name, sizeof d->name)));
            if ((r->namesOther != 0) != (pass == 1)) continue;
            r->index = next++;
            // The number is also written to the driver's specification, so that it and the record
            // agree.
            d->index = r->index;
        }
    }
    // byIndex is filled by the final numbers, so this has to follow both passes.
    buildMemberLists(state, g);
}

void AddScenRFVars(RGRDStr* state) {
    // The table has to exist before the rows are read, because their variable names are resolved
    // to indexes in it. The reordering further down then has to carry those indexes along.
    TwvScenCreateMktVarTable(state);
    UpdateMarketVarsPosNo(state);
    ScenarioState* s = TwvScenState(state);
    Scenario* list = nullptr;
    int32_t valid = 0;
    int32_t positionScenarios = 0;
    TwvScenGetPerturbs(state, &list, &valid, &positionScenarios);
    s->scenarios = list;
    s->scenarioCount = valid;
    state->scenOutput.analysisTable = nullptr;
    // The outcome of the read is judged by the count and the list, not by its return value.
    // Without a single valid scenario the step logs 274, closes its output and ends.
    if (valid == 0 || list == nullptr) {
        xpmlog(kGroup, 274, nullptr);
        TwvCloseDataset(state, TWV_OUT_SCENDATA, 1, 0);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    TwvMarket& m = state->gridClient.market;
    const int32_t n = state->options.marketVarCount;
    // The first two entries are never moved, so with two or fewer there is nothing to reorder.
    if (m.vars == nullptr || n <= 2) return;
    if (s->permutation == nullptr) {
        s->permutation =
            static_cast<int32_t*>(state->procPool->alloc(state->procPool, sizeof(int32_t) * static_cast<size_t>(n), 0));
        if (s->permutation == nullptr) {
            xpmlog(kGroup, 435, "%s", kTableName);
            TwvCloseDataset(state, TWV_OUT_SCENDATA, 1, 0);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        // Before the first reordering each entry is at its own place. The array then stays in the
        // state, and later calls start from the places it records.
        for (int32_t i = 0; i < n; ++i) s->permutation[i] = i;
    }
    /* place[v]: where the entry first numbered v now is; at[k]: which original entry sits at k */
    int32_t* p = s->permutation;
    auto* at = static_cast<int32_t*>(poolBytes(state, int64_t{4} * n));
    // at is the inverse of p, and both have to change together in every swap below.
    for (int32_t i = 0; i < n; ++i) at[p[i]] = i;
    // Filling starts behind the two fixed entries and those that earlier calls brought forward.
    int32_t k = 2 + s->movedCount;
    for (const ScenarioPerturbation* q = list->first; q != nullptr; q = q->next) {
        forEachMarketVar(s, q, [&](int32_t* index) {
            const int32_t v = *index;
            // An entry whose place is already below k has been brought forward, so a variable
            // reached a second time is neither moved nor counted again.
            if (v < 0 || v >= n || k >= n || p[v] < k) return;
            const int32_t from = p[v];
            // With nothing moved yet, k = 2 and v = 4, entries 2 and 4 change places: p[4] becomes
            // 2, p[2] becomes 4, at[2] is 4, at[4] is 2, and k goes on to 3. An entry already at k
            // needs no swap but still counts as moved.
            if (from != k) {
                const NameInfo keep = m.vars[k];
                m.vars[k] = m.vars[from];
                m.vars[from] = keep;
                const int32_t other = at[k];
                at[k] = v;
                at[from] = other;
                p[other] = from;
                p[v] = k;
            }
            ++s->movedCount;
            ++k;
        });
    }
    poolFree(state, at);
    // Positions are rebuilt after the swaps and in ascending order, as each depends on the entry
    // before it. A predecessor at 16 with attr[0] = 8 and attr[4] = 2 puts the next entry at 16 +
    // 8 + 16 = 40.
    for (int32_t i = 2; i < n; ++i)
        m.vars[i].attr[1] = m.vars[i - 1].attr[1] + m.vars[i - 1].attr[0] + 8 * m.vars[i - 1].attr[4];
    /* the first scenario's perturbations and the member lists they follow take the new indexes, each list once */
    auto* done = static_cast<uint8_t*>(poolBytes(state, int64_t{s->arrayCount} + s->groups.count + s->drivers.count + 1));
    uint8_t* arrayDone = done;
    uint8_t* groupDone = done + s->arrayCount;
    uint8_t* driverDone = groupDone + s->groups.count;
    auto renumber = [&](int32_t* index) {
        if (*index >= 0 && *index < n) *index = p[*index];
    };
    auto renumberArray = [&](int32_t a) {
        if (a < 0 || a >= s->arrayCount || arrayDone[a] != 0 || s->arrayMembers[a] == nullptr) return;
        arrayDone[a] = 1;
        for (int32_t* e = s->arrayMembers[a]; *e >= 0; ++e) renumber(e);
    };
    for (ScenarioPerturbation* q = list->first; q != nullptr; q = q->next) {
        const int32_t t = q->targetIndex;
        switch (q->targetKind) {
            case SCEN_TARGET_MARKET_VAR:
                renumber(&q->targetIndex);
                // The position is read through the new index and after the positions were rebuilt;
                // taken any earlier it would belong to the old layout.
                if (q->targetIndex >= 0 && q->targetIndex < n) q->valuePosition = m.vars[q->targetIndex].attr[1];
                break;
            case SCEN_TARGET_ARRAY: renumberArray(t); break;
            case SCEN_TARGET_GROUP:
            case SCEN_TARGET_DRIVER: {
                const bool isGroup = q->targetKind == SCEN_TARGET_GROUP;
                const ScenGroupTable& g = isGroup ? s->groups : s->drivers;
                uint8_t* seen = isGroup ? groupDone : driverDone;
                // A group or driver already handled is skipped, and the arrays it leads to carry
                // their own marks, since several groups may share one.
                if (t < 0 || t >= g.count || g.byIndex == nullptr || seen[t] != 0) break;
                seen[t] = 1;
                const ScenGroup* r = g.byIndex[t];
                if (r == nullptr || r->memberKinds == nullptr) break;
                for (int32_t j = 0; r->memberIndexes[j] >= 0; ++j) {
                    if (r->memberKinds[j] == SCEN_TARGET_MARKET_VAR) renumber(&r->memberIndexes[j]);
                    else renumberArray(r->memberIndexes[j]);
                }
                break;
            }
            default: break;
        }
    }
    poolFree(state, done);
}
