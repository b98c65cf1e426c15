/*
** Scenario output: the scenario-description table written back from the
** scenario list in the column layout of the scenario-analysis table, and
** the scenarios whose results the queries report, sent once. Called by the
** stress query handling and the query options.
*/
#include <cstring>
#include <initializer_list>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/gui/twvguiconn.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "client/query/twvqueryloop.h"
#include "client/query/twvqloopstate.h"
#include "cmpdsx.h"
#include "skmem.h"

namespace {

constexpr int32_t kGroup = 975;

// The values index the column descriptions as well as the writer's values and widths, so the order
// here and in kColumnsDesc must change together.
enum : int32_t {
    kColScenario = 0, kColVariable, kColType, kColValue, kColChar, kColRuleType, kColRuleValue, kColLabel,
    kColLongLabel, kColHorizon, kColDate, kColInterval, kColBaseline, kColBaselineVersion, kColScenarioVersion,
    kColSourceName, kColSourceVersion, kColumns
};

// The second field is the column's length, which TwvScenOpenDS copies into the writer's widths and
// putText cuts to. The third repeats the column's index.
cmpdsx_column kColumnsDesc[kColumns] = {
    {"scenario_name", 32, 0, CMPDSX_CHAR, "Name of Scenario Analysis", "", 0, 0, 0},
    {"variable_name", 32, 1, CMPDSX_CHAR, "Name of Variable to Perturb", "", 0, 0, 0},
    {"change_type", 32, 2, CMPDSX_CHAR, "Type of Perturbation to Perform", "", 0, 0, 0},
    {"change_value", 8, 3, CMPDSX_NUMERIC, "Value of Perturbation", "", 0, 0, 0},
    {"_char_value_", 32, 4, CMPDSX_CHAR, "Char value of Perturbation", "", 0, 0, 0},
    {"_rule_type_", 32, 5, CMPDSX_CHAR, "Type of Conditional Perturbation", "", 0, 0, 0},
    {"_rule_value_", 32, 6, CMPDSX_CHAR, "Conditional Value", "", 0, 0, 0},
    {"label", 256, 7, CMPDSX_CHAR, "Label", "", 0, 0, 0},
    {"longlabel", 512, 8, CMPDSX_CHAR, "Long Label", "", 0, 0, 0},
    {"horizon", 8, 9, CMPDSX_NUMERIC, "Horizon Number", "", 0, 0, 0},
    {"date", 8, 10, CMPDSX_NUMERIC, "Horizon Date", "", 0, 0, 0},
    {"interval", 64, 11, CMPDSX_CHAR, "Interval", "", 0, 0, 0},
    {"baseline", 32, 12, CMPDSX_CHAR, "Baseline", "", 0, 0, 0},
    {"baseline_version", 32, 13, CMPDSX_CHAR, "Baseline Version", "", 0, 0, 0},
    {"scenario_version", 32, 14, CMPDSX_CHAR, "Scenario Version", "", 0, 0, 0},
    {"source_name", 32, 15, CMPDSX_CHAR, "Source Name", "", 0, 0, 0},
    {"source_version", 32, 16, CMPDSX_CHAR, "Source Version", "", 0, 0, 0},
};

// Indexed by ruleType, 0 to 6. writeScenario checks that range and writes "." for other values,
// the same text as type 0.
constexpr const char* kRuleNames[] = {".", "FILTER", "INSTID", "INSTTYPE", "CPTYID", "CPTYTYPE", "MITTYPE"};

// At least one byte is requested, so a size of zero still yields a block and null can be taken as
// lack of memory. The memory is zeroed, which the writer's fields and the array names rely on.
void* poolTry(RGRDStr* state, int64_t bytes) {
    return state->procPool->alloc(state->procPool, static_cast<size_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO);
}
void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/* A text column: blanks, then the text cut to the width. */
void putText(ScenTableWriter* w, int32_t col, const char* text, int64_t n = -1) {
    auto* at = static_cast<char*>(w->values[col]);
    // The buffer is reused for each row, so it is blanked first; the end of a longer earlier text
    // would otherwise remain. "FILTER" in a width of 32 becomes 6 characters and 26 blanks. A null
    // text leaves the column blank.
    std::memset(at, ' ', static_cast<size_t>(w->widths[col]));
    if (text == nullptr) return;
    // A negative length means the text is terminated and can be measured; fields that may lack a
    // terminator pass their length.
    if (n < 0) n = static_cast<int64_t>(std::strlen(text));
    std::memcpy(at, text, static_cast<size_t>(n < w->widths[col] ? n : w->widths[col]));
}
void putNumber(ScenTableWriter* w, int32_t col, double v) { std::memcpy(w->values[col], &v, 8); }

/* The risk-factor array names, 32 bytes each in list order; false without memory (975/479). */
bool arrayNames(RGRDStr* state, ScenTableWriter* w) {
    // The names are built once per writer, at the first array target, and reused until
    // TwvScenCloseDS frees them.
    if (w->arrayNames != nullptr) return true;
    auto arrays = twvenv::entry<int32_t (*)(void**, ArraySpec**, int32_t*)>(state, SCEN_SLOT_RF_ARRAYS);
    ArraySpec* first = nullptr;
    int32_t count = 0;
    // A missing entry or a failed call counts as no arrays. The one-slot table allocated below is
    // then still non-null, so the call is not repeated, and array targets have no name.
    if (arrays == nullptr || arrays(twvenv::inst(state), &first, &count) != 0 || count < 0) count = 0;
    w->arrayNames = static_cast<char(*)[SCEN_NAME_MAX]>(poolTry(state, int64_t{SCEN_NAME_MAX} * (count > 0 ? count : 1)));
    if (w->arrayNames == nullptr) {
        xpmlog(kGroup, 479, nullptr);
        return false;
    }
    int32_t k = 0;
    // The walk stops at the end of the list or at count, whichever comes first. Slots beyond a
    // shorter list stay zero and read as empty names. A name of full length fills its slot without
    // a terminator.
    for (const ArraySpec* a = first; a != nullptr && k < count; a = a->nextRf, ++k)
        std::memcpy(w->arrayNames[k], a->name, strnlen(a->name, SCEN_NAME_MAX));
    w->arrayNameCount = count;
    return true;
}

/*
** The name of a perturbation's target and its length, or null. A market
** variable number past the market-variable table names the risk factor at
** that place past it in the GUI's list of risk factors off the market
** state; without that list *skip is set and the target's rows are left out.
*/
const char* targetName(RGRDStr* state, ScenTableWriter* w, const ScenarioPerturbation* p, int32_t* n, bool* skip) {
    const ScenarioState* s = state->scenState;
    const int32_t i = p->targetIndex;
    *skip = false;
    switch (p->targetKind) {
        case SCEN_TARGET_MARKET_VAR: {
            const TwvMarket& m = state->gridClient.market;
            // Without a market table count is 0, and the test for risk factors past the table is
            // not taken.
            const int32_t count = m.vars != nullptr ? state->options.marketVarCount : 0;
            if (m.vars != nullptr && i >= count) {
                const GuiConnection* g = twvGui(state);
                if (g == nullptr || g->offState == nullptr) {
                    *skip = true;
                    return nullptr;
                }
                // With 10 market variables, index 12 is entry 2 of this list. An index past its
                // end has no name, which stops the writing, unlike the missing list above that
                // just skips the target.
                if (i - count >= g->offStateCount) return nullptr;
                const char* name = g->offState[i - count]->name;
                *n = static_cast<int32_t>(strnlen(name, SCEN_NAME_MAX));
                return name;
            }
            if (m.vars == nullptr || i < 0) return nullptr;
            *n = static_cast<int32_t>(strnlen(m.vars[i].name, sizeof m.vars[i].name));
            return m.vars[i].name;
        }
        case SCEN_TARGET_ARRAY:
            // The names are fetched before the bound is tested, because arrayNameCount is set by
            // that call.
            if (!arrayNames(state, w) || i < 0 || i >= w->arrayNameCount) return nullptr;
            *n = static_cast<int32_t>(strnlen(w->arrayNames[i], SCEN_NAME_MAX));
            return w->arrayNames[i];
        case SCEN_TARGET_GROUP:
        case SCEN_TARGET_DRIVER: {
            // Groups and drivers are held in the same form of table, so one lookup serves both. An
            // empty slot counts as no name.
            const ScenGroupTable& g = p->targetKind == SCEN_TARGET_GROUP ? s->groups : s->drivers;
            if (g.byIndex == nullptr || i < 0 || i >= g.count || g.byIndex[i] == nullptr) return nullptr;
            *n = static_cast<int32_t>(strnlen(g.byIndex[i]->name, SCEN_NAME_MAX));
            return g.byIndex[i]->name;
        }
        // Target kinds not handled above are looked up among the position variables.
        default: {
            const TwvPosVarSet& pos = state->gridClient.positions.pos;
            if (pos.info == nullptr || i < 0 || i >= pos.count) return nullptr;
            *n = static_cast<int32_t>(strnlen(pos.info[i].name, sizeof pos.info[i].name));
            return pos.info[i].name;
        }
    }
}

/* The rows of one scenario: 0, 1 when a row cannot be written, 2 when a target has no name (writing stops). */
int32_t writeScenario(RGRDStr* state, ScenTableWriter* w, const Scenario* sc) {
    if (sc->first == nullptr) return 0;
    const ScenarioBaseline* bl = sc->baseline;
    // A perturbation gets one row per horizon and at least one, even if the baseline has no
    // horizons. Two perturbations over three horizons make six rows.
    const int32_t hn = bl->horizonCount > 0 ? bl->horizonCount : 1;
    for (const ScenarioPerturbation* p = sc->first; p != nullptr; p = p->next) {
        // Tested before the name is looked up, so an unknown change type cannot stop the writing
        // through a target without a name.
        if (p->changeType == SCEN_PERT_UNKNOWN) continue;
        int32_t n = 0;
        bool skip = false;
        const char* target = targetName(state, w, p, &n, &skip);
        if (skip) continue;
        // Rows written so far stay in the table; the callers treat this result as an early end,
        // not as a failure.
        if (target == nullptr) return 2;
        char type[16] = {};
        SetTypeBufTerm(type, p->changeType);
        for (int32_t h = 0; h < hn; ++h) {
            putText(w, kColScenario, sc->name);
            putText(w, kColScenarioVersion, sc->version);
            putText(w, kColLabel, sc->label);
            putText(w, kColLongLabel, sc->longLabel);
            putText(w, kColVariable, target, n);
            putText(w, kColType, type);
            // Horizons past the perturbation's capacity get a missing value instead of a read
            // beyond the array. With capacity 1 and three horizons, the second and third rows are
            // missing.
            putNumber(w, kColValue, h < p->capacity ? p->values[h] : skmissv_struct[SKMISS_STANDARD]);
            putText(w, kColChar, p->changeText);
            putText(w, kColRuleType, p->ruleType >= 0 && p->ruleType <= 6 ? kRuleNames[p->ruleType] : ".");
            putText(w, kColRuleValue, p->ruleValue);
            // The length is given because the interval text is taken as a field of fixed size; it
            // has no effect when the text is null.
            putText(w, kColInterval, bl->hasInterval != 0 ? bl->intervalText : nullptr, SCEN_INTERVAL_TEXT);
            // The row loop runs at least once, so h can lie beyond arrays of capacity 0. Date and
            // number are then written as missing.
            const bool inGrid = h < bl->capacity;
            putNumber(w, kColDate, inGrid ? bl->horizonDates[h] : skmissv_struct[SKMISS_STANDARD]);
            putNumber(w, kColHorizon, inGrid ? bl->horizonNumbers[h] : skmissv_struct[SKMISS_STANDARD]);
            // These columns belong to the layout but are not filled from the scenario. They are
            // blanked for each row so that the buffers hold no stale text.
            for (int32_t c : {kColBaseline, kColBaselineVersion, kColSourceName, kColSourceVersion}) putText(w, c, nullptr);
            if (cmpdsx_writeRecord(w->table) != 0) return 1;
        }
    }
    return 0;
}

bool isIn(const Scenario* sc, const char* name) {
    // Both names are measured with a cap, since a name of full length may have no terminator.
    return twvSameNameFold(sc->name, static_cast<int32_t>(strnlen(sc->name, SCEN_NAME_MAX)), name,
                           static_cast<int32_t>(strnlen(name, SCEN_NAME_MAX)));
}

/* The first scenario of list named name is included (an entry more when it was left out); false: none named so. */
bool includeFirst(Scenario* list, const char* name, int32_t* entries) {
    for (Scenario* sc = list; sc != nullptr; sc = sc->next) {
        if (!isIn(sc, name)) continue;
        // An entry is counted only when the scenario changes from excluded to included. A name
        // given twice adds one, which keeps the count equal to what putIncluded will write.
        if (sc->outputExcluded != 0) ++*entries;
        sc->outputExcluded = 0;
        return true;
    }
    return false;
}

/* The zero-based positions of the included scenarios of list, from entries[*k] on (at most n in all). */
void putIncluded(const Scenario* list, int32_t* entries, int32_t n, int32_t* k) {
    int32_t at = 0;
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next, ++at)
        if (sc->outputExcluded == 0 && *k < n) entries[(*k)++] = at;
}

}  // namespace

// Opens the output table and returns a writer that TwvScenCloseDS must release. Null means that no
// memory was to be had (479) or that the table did not open (478); nothing is left allocated by
// this function in either case.
ScenTableWriter* TwvScenOpenDS(RGRDStr* state, const char* libref, const char* name, int32_t nameLength) {
    auto* w = static_cast<ScenTableWriter*>(poolTry(state, sizeof(ScenTableWriter)));
    if (w == nullptr) {
        xpmlog(kGroup, 479, nullptr);
        return nullptr;
    }
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    // The library name is padded with blanks to its full 8 characters: "WORK" is followed by four.
    // That is why the length is set to 8 and not measured.
    std::memset(r.librefBuf, ' ', 8);
    std::memcpy(r.librefBuf, libref, strnlen(libref, 8));
    r.libref = r.librefBuf;
    r.librefLen = 8;
    r.memberLen = static_cast<int16_t>(nameLength < 32 ? nameLength : 32);
    std::memcpy(r.member, name, static_cast<size_t>(r.memberLen));
    r.columns = kColumnsDesc;
    r.columnCount = kColumns;
    r.pool = state->procPool;
    w->table = cmpdsx_openOutput(&r);
    if (w->table == nullptr) {
        xpmlog(kGroup, 478, nullptr);
        poolFree(state, w);
        return nullptr;
    }
    w->state = state;
    // With no last scenario remembered, the first TwvScenWriteOne starts at the head of the list.
    w->lastPosition = -1;
    for (int32_t c = 0; c < kColumns; ++c) {
        // The column addresses are fetched once; each row is then built in place in these buffers
        // before cmpdsx_writeRecord.
        w->values[c] = cmpdsx_getAddr(w->table, c);
        w->widths[c] = kColumnsDesc[c].length;
    }
    return w;
}

// Closes the table and frees the array names, then the writer itself, which goes last because its
// state pointer is needed for both frees. Null is accepted.
void TwvScenCloseDS(ScenTableWriter* writer) {
    if (writer == nullptr) return;
    if (writer->table != nullptr) cmpdsx_close(writer->table);
    poolFree(writer->state, writer->arrayNames);
    poolFree(writer->state, writer);
}

// Writes the scenarios in list order. A record that cannot be written gives 1. A target without a
// name ends the writing for all scenarios that follow, yet the result is 0 and the rows before it
// remain.
int32_t TwvScenWriteAll(RGRDStr* state, ScenTableWriter* writer) {
    const ScenarioState* s = state->scenState;
    for (const Scenario* sc = s != nullptr ? s->scenarios : nullptr; sc != nullptr; sc = sc->next) {
        const int32_t rc = writeScenario(state, writer, sc);
        if (rc == 1) return 1;
        if (rc == 2) return 0;
    }
    return 0;
}

// Writes the scenario at a zero-based position, continuing from the last one written when the
// position is not before it. After 4, position 6 takes two steps, while 1 starts again at the
// head. The remembered pointer requires that the list is not changed between calls on one writer.
// A position past the end gives 1.
int32_t TwvScenWriteOne(RGRDStr* state, ScenTableWriter* writer, const ScenarioState* s, int32_t position) {
    if (s == nullptr || position < 0) return 1;
    int32_t at = 0;
    const Scenario* sc = s->scenarios;
    if (writer->lastScenario != nullptr && position >= writer->lastPosition) {
        at = writer->lastPosition;
        sc = writer->lastScenario;
    }
    for (; sc != nullptr && at < position; sc = sc->next) ++at;
    if (sc == nullptr) return 1;
    writer->lastPosition = at;
    writer->lastScenario = sc;
    return writeScenario(state, writer, sc) == 1 ? 1 : 0;
}

// Writes one scenario through the caller's column buffers and widths. This works on a copy of the
// writer that shares its table and state, so the context's own bindings stay in place for later
// calls.
int32_t TwvScenWrite(ScenTableWriter* context, const ScenDescBinding* binding, const Scenario* scenario) {
    if (context == nullptr || binding == nullptr || scenario == nullptr) return 1;
    ScenTableWriter w = *context;
    std::memcpy(w.values, binding->values, sizeof w.values);
    std::memcpy(w.widths, binding->widths, sizeof w.widths);
    const int32_t rc = writeScenario(w.state, &w, scenario);
    /* the array names built on the way are the context's */
    context->arrayNames = w.arrayNames;
    context->arrayNameCount = w.arrayNameCount;
    return rc == 1 ? 1 : 0;
}

// Sends the tag -2 and then has TwvScenStatesDS handle the states, whose result is passed on. If
// the tag cannot be written, that step is not reached.
int32_t TwvGetScenStates(RGRDStr* state) {
    const int32_t tag = -2;
    if (TwvSafeGridWrite(state->gridChannel, &tag, 4) != QOV_OK) return SCEN_S_CHANNEL;
    return static_cast<int32_t>(TwvScenStatesDS(state));
}

// Runs the query loop with the scenario data as value table, then writes up to two description
// tables, depending on the density settings. Both can be written in one call, as the two
// conditions are tested independently.
int32_t TwvScenQuery(RGRDStr* state, int32_t kind) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const int32_t table = q.valueTable;
    q.valueTable = TWV_VALUES_SCENDATA;
    const int32_t rc = TwvQueryLoop(state, kind);
    // Restored before the result is tested, so a failed loop does not leave the scenario table
    // selected for later queries.
    q.valueTable = table;
    if (rc != 0) return 1;
    // If the loop left no scenario data table open, the query ends successfully without the
    // description tables.
    if (!twvTableOpen(state, TWV_OUT_SCENDATA)) return 0;
    TwvCloseDataset(state, TWV_OUT_SCENDATA, 1, 1);
    const OSTREL_DENSINFO& d = state->querySession.density;
    if (d.value0 == 0.5) {
        /* a table that cannot be opened is left unwritten */
        if (ScenTableWriter* w = TwvScenOpenDS(state, "WORK", "_ScenData", 9)) {
            const int32_t wrote = TwvScenWriteAll(state, w);
            // Closed before the result is examined, so the writer is released after a failed write
            // too.
            TwvScenCloseDS(w);
            if (wrote != 0) return 1;
        }
    }
    if (d.word8 == 8) {
        // Here a table that cannot be opened fails the query, in contrast to the one above.
        ScenTableWriter* w = TwvScenOpenDS(state, "WORK", "_ScenData1", 10);
        if (w == nullptr) return 1;
        int32_t n = 0;
        for (const Scenario* s = state->scenState != nullptr ? state->scenState->scenarios : nullptr; s != nullptr; s = s->next) ++n;
        int32_t failed = 0;
        // Even positions are written first, then the odd ones: five scenarios come out as 0, 2, 4,
        // 1, 3. The step from 4 back to 1 makes TwvScenWriteOne start from the head once; the
        // other steps go forward.
        for (int32_t first = 0; first < 2 && failed == 0; ++first)
            for (int32_t at = first; at < n && failed == 0; at += 2) failed = TwvScenWriteOne(state, w, state->scenState, at);
        TwvScenCloseDS(w);
        if (failed != 0) return 1;
    }
    return 0;
}

// Sends the output selection once per state. outStage 0 means no entries built, 1 entries ready, 2
// sent. After a failed write the stage is not 2, so the next call sends again, without rebuilding
// the entries if they are ready.
int32_t TwvOptSendScenariosForOutput(RGRDStr* state) {
    ScenarioState* s = TwvScenState(state);
    if (s->outStage == 0) {
        if (s->outNameCount > 0) {
            // All scenarios are excluded first, in the list and in the result sets, and the names
            // then bring back their matches. This also clears choices made earlier.
            for (Scenario* sc = s->scenarios; sc != nullptr; sc = sc->next) sc->outputExcluded = 1;
            for (ScenResultSet* r = s->resultSets; r != nullptr; r = r->next)
                for (Scenario* sc = r->scenarios; sc != nullptr; sc = sc->next) sc->outputExcluded = 1;
            int32_t entries = 0;
            bool any = false;
            for (int32_t i = 0; i < s->outNameCount; ++i) {
                bool matched = includeFirst(s->scenarios, s->outNames[i], &entries);
                for (ScenResultSet* r = s->resultSets; r != nullptr; r = r->next) {
                    if (i == 0) ++entries;   /* the result set's separator */
                    // includeFirst stands before the "or" so that it runs even when the name has
                    // already matched; each result set must be searched for its own scenario.
                    matched = includeFirst(r->scenarios, s->outNames[i], &entries) || matched;
                }
                if (!matched) xpmlog(kGroup, 718, "%s %s", "SCENARIO_NAMES", s->outNames[i]);
                any = any || matched;
            }
            // The count -1 tells names that matched nothing apart from 0, where no names were
            // given. In both cases the header goes out without entries.
            s->outEntryCount = any ? entries : -1;
        } else {
            s->outEntryCount = 0;
        }
        if (s->outEntryCount > 0) {
            s->outEntries = static_cast<int32_t*>(poolTry(state, int64_t{4} * s->outEntryCount));
            if (s->outEntries == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
            int32_t k = 0;
            putIncluded(s->scenarios, s->outEntries, s->outEntryCount, &k);
            for (const ScenResultSet* r = s->resultSets; r != nullptr; r = r->next) {
                // Each result set is introduced by -1, followed by positions counted from zero
                // within that set. If B is second in the main list and first in the one result
                // set, naming B gives 1, -1, 0, which are the three entries counted above.
                if (k < s->outEntryCount) s->outEntries[k++] = -1;
                putIncluded(r->scenarios, s->outEntries, s->outEntryCount, &k);
            }
            s->outStage = 1;
        }
    }
    if (s->outStage == 2) return 0;
    // The request number and the entry count travel as one 8-byte write, ahead of the entries.
    const int32_t head[2] = {-40, s->outEntryCount};
    if (TwvSafeGridWrite(state->gridChannel, head, 8) != QOV_OK) return SCEN_S_CHANNEL;
    if (s->outEntryCount > 0 &&
        TwvSafeGridWrite(state->gridChannel, s->outEntries, int64_t{4} * s->outEntryCount) != QOV_OK)
        return SCEN_S_CHANNEL;
    // Set after both writes have succeeded, so a partly sent request is not taken for done.
    s->outStage = 2;
    return 0;
}

/*
** The result sets of the reused stress cube (none: a STRESS run on a cube
** that holds some is refused when the cube is read): their count, then
** each one's name (32 bytes), value, second and first date. Write results
** are not examined.
*/
int32_t TwvSendScenResults(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    if (ch == nullptr) return 0;
    const ScenarioState* s = state->scenState;
    const ScenResultSet* first = s != nullptr ? s->resultSets : nullptr;
    int32_t count = 0;
    // The sets are counted in a walk of their own because the count goes ahead of them; a count of
    // 0 is sent too.
    for (const ScenResultSet* r = first; r != nullptr; r = r->next) ++count;
    ch->write(ch, &count, 4);
    for (const ScenResultSet* r = first; r != nullptr; r = r->next) {
        // The name is copied into a zeroed field so that a fixed 32 bytes are sent whatever its
        // length. With the value and the two dates, each set takes 52 bytes.
        char name[SCEN_NAME_MAX] = {};
        std::memcpy(name, r->name, strnlen(r->name, SCEN_NAME_MAX));
        ch->write(ch, name, SCEN_NAME_MAX);
        ch->write(ch, &r->value, 4);
        ch->write(ch, &r->date2, 8);
        ch->write(ch, &r->date1, 8);
    }
    return 0;
}
