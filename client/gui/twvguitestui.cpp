/*
** TESTUI: the GUI requests of the run's TESTUI statements replayed without
** a GUI. Each request goes to the handler of its GUI command with a null
** socket; the handler takes its request from the statement and traces its
** answer to the log. Requests run in a fixed order, each once, whatever
** order the statement names them in.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/cube/twvcubestate.h"
#include "client/front/morvane.h"
#include "client/front/twvccstmt.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/front/twvstats.h"
#include "client/front/twvuidflt.h"
#include "client/grid/twvcolinfo.h"
#include "client/grid/twvposstate.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
#include "qov/sup.h"
#include "support/ostrelopts.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguiposrf.h"
#include "twvguiquery.h"
#include "twvguirf.h"

namespace {

/* One pending statement. */
struct TestUiNode {
    // Borrowed, not owned: TwvTestUI frees the list entry but leaves the statement alone, so the
    // statement has to stay valid until the replay has run.
    QovpStmtNode* stmt;
    // TwvTestUIStmtStore does not write this field for a new tail, so the walks in TwvTestUI rely
    // on twvPoolArray giving zeroed memory to find the end of the list.
    TestUiNode* next;
};

/* The statement's request marks and option slots. */
enum : int32_t {
    // These numbers serve twice: as the marks tested with twvFlag and as the running order,
    // because TwvTestUI counts from 1 to R_LAST. Renumbering a request therefore also moves it in
    // the replay; CLASSINFO runs first and RFVALUES last.
    R_CLASSINFO = 1,
    R_CLASSLIST = 2,
    R_ADDEXPR = 3,
    R_DRIVERS = 4,
    R_OUTVARLIST = 5,
    R_PORTCOLINFO = 6,
    R_PORTFILTER = 7,
    R_QUERY = 8,
    R_STRESS = 9,
    R_RISKFACTORLIST = 10,
    R_STATSLIST = 11,
    R_UIDEFAULTS = 12,
    R_RFIM = 13,
    R_DENSITY = 14,
    R_PORTQUERY = 15,
    R_HORIZONS = 16,
    R_CCWHERE = 17,
    R_CCFILTER = 18,
    R_RFVOLLIST = 19,
    R_PORTCOL = 20,
    R_COMPVARLIST = 21,
    R_PLVECTORS = 22,
    R_EXTERNALLINKS = 23,
    R_RFHISTORY = 24,
    R_GROUPS = 25,
    R_DEFAULTCCFILTER = 26,
    R_SENS = 27,
    R_DELTAS = 28,
    R_PORTCOLSTR = 29,
    R_PORTCOLINFOSTR = 30,
    R_PORTQUERYSTR = 31,
    R_RFHISTORYDATASET = 32,
    R_RFVALUES = 33,
    // Must equal the highest mark, since the loop in TwvTestUI stops here. A new request numbered
    // 34 would be ignored until this is raised too.
    R_LAST = 33
};
enum : int32_t {
    // Slot numbers are a separate range from the marks above: 21 is the COMPVARLIST mark when
    // given to twvFlag, but the filter text when given to the slot functions.
    S_FILTER_TEXT = 21,
    S_FILTER_NAME = 22,
    S_API = 27,
    S_HORIZON = 34,
    S_ORDER = 35,
    S_REVERSE = 36,
    S_OUTVAR = 37,
    S_THETA = 26,
    // Read as a chain of name blocks through qovp_list_name, unlike S_RFNAMES, whose slot holds
    // NUL-ended strings packed one after another. The two lists cannot share a reader.
    S_RFLIST = 28,
    S_RFIMROWS = 62,
    S_POSCACHE = 39,
    S_CI_NAME = 41,
    S_CI_COUNTS = 42,
    S_CI_NORANGE = 45,
    S_CI_MATCH = 46,
    S_CI_TEXT = 47,
    S_CI_UPPER = 48,
    S_CI_TEXT2 = 49,
    S_CI_OTHER = 50,
    S_CI_CUBE = 51,
    S_MKTCACHE = 40,
    S_CUBE = 57,
    S_SORTCOLUMN = 63,
    S_RFNAMES = 38,
    // S_FIRST and S_COUNT are shared by CLASSINFO, RFVALUES and PLVECTORS. The default for the
    // first row differs: 0 for CLASSINFO, 1 for the other two.
    S_FIRST = 43,
    S_COUNT = 44,
    S_PORTCOLS = 58,
    S_PORTCOLNAMES = 59,
    S_PATH = 60,
    S_TABLE = 61,
    S_PCI_NAMES = 29,
    S_PCI_LIMIT = 30,
    S_PCI_DROP = 31,
    S_PCI_CUBE = 32,
    S_PCI_NOSTRINGS = 33
};

/*
** The slots a cross-class filter's parts are parsed from: WHERE text, the
** four counted lists, the cube. Each request takes its own part of the
** statement: CCWHERE its text (and cube), CCFILTER its value lists (and
** cube), so a statement naming both installs both.
*/
constexpr int32_t kWhereFilterSlots[10] = {23, 48, 49, 50, 51, 52, 53, 54, 55, 24};
// The -1 stands in the place of the WHERE text, so this layout names no text slot. The eight list
// slots are the same as above and only the cube slot differs, 56 against 24; the order of the ten
// entries has to match between the arrays.
constexpr int32_t kValueFilterSlots[10] = {-1, 48, 49, 50, 51, 52, 53, 54, 55, 56};

// Stands in for a session version below 1, which includes the -1 that TwvTestUI gives a session
// record it creates itself.
constexpr int32_t kDefaultApi = 600;

// Null counts as length 0, so the result of twvSlotText can be passed on without a check when a
// slot was not given.
int32_t textLength(const char* p) { return p != nullptr ? static_cast<int32_t>(std::strlen(p)) : 0; }

/* RFHISTORY: the packed names of the statement's list, each its own copy. */
void replayHistory(RGRDStr* state, QovpStmtNode* stmt) {
    const int32_t n = twvSlotListCount(stmt, S_RFNAMES);
    const QovpSlot* slot = qovp_node_slot(stmt, S_RFNAMES);
    // Null when the list is empty or has no slot; the handler is then called with no names and a
    // count of 0 instead of being skipped.
    const char* p = n > 0 && slot != nullptr ? static_cast<const char*>(slot->ptr) : nullptr;
    if (p == nullptr) {
        processRFHistoryData(state, nullptr, 0, nullptr);
        return;
    }
    auto** names = twvPoolArray<const char*>(state, n);
    // The code below uses the array without another check, so HandleXexit must not return here.
    // The same holds for the other allocations in this file that end in HandleXexit.
    if (names == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t len = textLength(p);
        // One byte more than the text for the terminator. The memcpy below does not write it, so
        // the string's end depends on the pool memory being zeroed.
        char* copy = twvPoolArray<char>(state, len + 1);
        if (copy == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        std::memcpy(copy, p, static_cast<size_t>(len));
        names[i] = copy;
        // Steps over the text and its NUL to the next packed name: with "AB" and "CDE" stored back
        // to back, p moves on by 3 and then by 4. The count n must match the packed strings, as
        // nothing else bounds the walk.
        p += len + 1;
    }
    processRFHistoryData(state, nullptr, n, names);
    // The copies live only for the length of the handler call. The texts go before the array that
    // holds their pointers.
    for (int32_t i = 0; i < n; ++i) twvPoolFree(state, const_cast<char*>(names[i]));
    twvPoolFree(state, names);
}

/* The names of variable-list slot k, each (32, length, text) into the statement; their count in *count. */
TwvColName* columnNames(RGRDStr* state, QovpStmtNode* stmt, int32_t k, int32_t* count) {
    const int32_t n = twvSlotListCount(stmt, k);
    const QovpSlot* slot = qovp_node_slot(stmt, k);
    // A list without entries or without a slot gives a null chain, which turns into a count of 0
    // and a null result. Callers may test either one.
    const auto* chain = n > 0 && slot != nullptr ? static_cast<const QovpNameBlock*>(slot->ptr) : nullptr;
    *count = chain != nullptr ? n : 0;
    if (*count == 0) return nullptr;
    auto* cols = twvPoolArray<TwvColName>(state, *count);
    if (cols == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < *count; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        // A name that cannot be read becomes an empty one instead of being left out, so entry i
        // still belongs to the statement's name i and the count stays true.
        if (qovp_list_name(chain, i, &name, &len) != 0 || name == nullptr || len < 0) {
            name = "";
            len = 0;
        }
        // Only the array is allocated; each text pointer still leads into the statement or to the
        // empty literal. Callers free the array and must leave the texts alone.
        cols[i] = TwvColName{32, len, name};
    }
    return cols;
}

/* PORTCOLS: the statement's column indexes chosen (each truncated), or none given the column list sent. */
int32_t* testPortCol(RGRDStr* state, QovpStmtNode* stmt) {
    const int32_t n = twvSlotListCount(stmt, S_PORTCOLS);
    const QovpSlot* slot = qovp_node_slot(stmt, S_PORTCOLS);
    // The parser's numeric list holds doubles, hence the conversion to int32 below.
    const auto* v = n > 0 && slot != nullptr ? static_cast<const double*>(slot->ptr) : nullptr;
    if (v == nullptr) {
        // The 0 asks for the offered columns and the 1 further down makes a choice. A slot that is
        // given but has an empty list also ends up here.
        processPortCols(state, nullptr, 0, nullptr, 0);
        return nullptr;
    }
    auto* indexes = twvPoolArray<int32_t>(state, n);
    if (indexes == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    // The range tests come before the cast because converting a double that does not fit an int32
    // is undefined. NaN needs its own test first, since it fails both comparisons and would reach
    // the cast. So 3.9 gives 3, -3.9 gives -3, NaN gives -1 and 3e9 gives INT32_MAX.
    for (int32_t i = 0; i < n; ++i)
        indexes[i] = std::isnan(v[i])        ? -1
                     : v[i] >= 2147483647.0  ? INT32_MAX
                     : v[i] <= -2147483648.0 ? INT32_MIN
                                             : static_cast<int32_t>(v[i]);
    processPortCols(state, nullptr, 1, indexes, n);
    // The caller owns the array and frees it, which lets PORTQUERY hold on to it until its query
    // has run.
    return indexes;
}

/* PORTCOLSTR: the statement's column names chosen, or none given the offered names traced. */
TwvColName* testPortColStr(RGRDStr* state, QovpStmtNode* stmt) {
    int32_t n = 0;
    TwvColName* cols = columnNames(state, stmt, S_PORTCOLNAMES, &n);
    // With no names the handler still runs, in its listing form, and the null result tells the
    // caller that nothing was chosen.
    if (cols == nullptr) processPortColsStr(state, nullptr, 0, nullptr, 0);
    else processPortColsStr(state, nullptr, 1, cols, n);
    return cols;
}

/* PORTQUERY and PORTQUERYSTR on a cube with positions only, after the statement's column selection. */
void replayPortQuery(RGRDStr* state, QovpStmtNode* stmt, int32_t textForm) {
    // Either the task kind implies positions or the run flag for distributed positions is set;
    // otherwise the request is only logged and the column selection is not touched either.
    const bool positions = state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_PORTQUERY ||
                           (state->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    if (!positions) {
        xpslog("Ignoring TESTUI PORTQUERY because cube does not have positions.");
        return;
    }
    // Holds an int32_t array or a TwvColName array depending on the form, which is enough because
    // it is only ever freed. It stays null when the statement names no columns, so twvPoolFree is
    // then handed null.
    void* cols = nullptr;
    if (textForm == 0 && twvSlotGiven(stmt, S_PORTCOLS)) cols = testPortCol(state, stmt);
    else if (textForm != 0 && twvSlotGiven(stmt, S_PORTCOLNAMES)) cols = testPortColStr(state, stmt);
    processPortQuery(state, nullptr, stmt, textForm);
    // Freed only after the query, so that a selection still referring to this array stays readable
    // while processPortQuery runs.
    twvPoolFree(state, cols);
}

/*
** PORTCOLINFO (text form 0) and PORTCOLINFOSTR (1): the statement's
** settings and columns, by index into the position list (a name it does
** not have, or none, gives every column) or by name as they stand.
*/
void replayColumnInfo(RGRDStr* state, QovpStmtNode* stmt, int32_t textForm) {
    TwvColInfoReplay r{};
    // Only the value 1 switches this on; 2 or -1 count as off. The same goes for the strings
    // setting below.
    r.flag = twvSlotInt(stmt, S_PCI_DROP, 0) == 1 ? 1 : 0;
    // The statement counts cubes from 1 and the request from 0, so 3 becomes 2. Without the slot
    // the value is -1; a given 0 also becomes -1.
    r.cube = twvSlotGiven(stmt, S_PCI_CUBE) ? twvSlotInt(stmt, S_PCI_CUBE, 0) - 1 : -1;
    r.value = twvSlotInt(stmt, S_PCI_LIMIT, 0);
    r.textsOff = twvSlotInt(stmt, S_PCI_NOSTRINGS, 0) == 1 ? 1 : 0;
    int32_t n = 0;
    TwvColName* names = columnNames(state, stmt, S_PCI_NAMES, &n);
    if (textForm != 0) {
        // By name there is no lookup: unknown names go to the handler as written, and an empty
        // list goes as count 0 with null names.
        r.count = n;
        r.names = names;
        processPortColInfo(state, nullptr, 1, &r);
        twvPoolFree(state, names);
        return;
    }
    const bool quadratic = (state->options.modeFlags & 0x200000u) != 0;
    // The quadratic mode flag decides which position list the indexes refer to, so names are
    // looked up in that same list.
    const TwvPosVarSet& l = quadratic ? state->gridClient.positions.quad : state->gridClient.positions.pos;
    const int32_t all = l.info != nullptr && l.count > 0 ? l.count : 0;
    // Room for the larger of the two uses, n looked-up names or all columns: 2 names against 10
    // columns need 10 entries if one name is unknown. The extra entry keeps the size above zero
    // when both counts are 0.
    auto* indexes = twvPoolArray<int32_t>(state, (n > all ? n : all) + 1);
    // Unlike the other allocations here, a failure only gives up this request; the run and the
    // remaining requests go on.
    if (indexes == nullptr) {
        xpslog("Out of memory for allocating column indices.");
        twvPoolFree(state, names);
        return;
    }
    // Starts true for an empty list and turns true at the first unknown name, which also ends the
    // lookup loop.
    bool every = n == 0;
    for (int32_t i = 0; i < n && !every; ++i) {
        int32_t found = -1;
        for (int32_t c = 0; c < all && found < 0; ++c) {
            // Bounded by 32 because a name that fills its field need not have a terminator. The
            // first column that matches wins.
            const int32_t len = static_cast<int32_t>(strnlen(l.info[c].name, 32));
            if (twvSameNameFold(l.info[c].name, len, names[i].name, static_cast<int32_t>(names[i].length))) found = c;
        }
        if (found < 0) {
            xpslog("WARNING: The COLNAMES variable '%.*s' is not a variable in the portfolio.",
                   static_cast<int>(names[i].length), names[i].name);
            xpslog("WARNING: All columns will be included for this test.");
            every = true;
        }
        // For an unknown name this stores -1, but every is then set, so the array is refilled with
        // 0, 1, 2 and so on up to the column count and the -1 is not sent.
        indexes[i] = found;
    }
    if (every)
        for (int32_t c = 0; c < all; ++c) indexes[c] = c;
    // The count has to follow the same choice as the contents: with every set, the n names no
    // longer matter, even if n was larger than the number of columns.
    r.count = every ? all : n;
    r.indexes = indexes;
    processPortColInfo(state, nullptr, 0, &r);
    twvPoolFree(state, indexes);
    twvPoolFree(state, names);
}

/*
** CCWHERE and CCFILTER: the statement's filter parts kept as a pending
** cross-class filter, then each pending filter checked, installed alone
** (the where text, or the value lists) and sent; the grid answers how many
** positions pass. A filter that fails its check ends the request.
*/
void replayCrossClass(RGRDStr* state, QovpStmtNode* stmt, bool where) {
    TwvHandleCCFilterStmt(state, stmt, where ? kWhereFilterSlots : kValueFilterSlots);
    TwvFilterState* f = twvFilterState(state);
    // The state is fetched after the statement was handled and may be null, in which case nothing
    // is checked or sent.
    for (const CCFilterData* d = f != nullptr ? f->pendingHead : nullptr; d != nullptr; d = d->next) {
        CCFilter* filter = nullptr;
        char* text = nullptr;
        int32_t length = 0, cube = -1;
        // Validation hands back a value-list filter, a text with its length, and the cube, which
        // stays -1 if it is not set. A failure leaves the function, so pending filters further
        // down the list are not tried.
        if (TwvValidateCCFilter(state, 0, d, &filter, &text, &length, &cube) != 0) return;
        if (where) {
            // Only the text is wanted here. The filter's contents are released first, then the
            // record itself, since releasing needs the record.
            if (filter != nullptr) TwvReleaseCCFilter(state, filter);
            twvPoolFree(state, filter);
            // Stays -1 when the text could not be installed, so the log can tell that from a grid
            // answer of 0 positions.
            int32_t count = -1;
            // Once the text is installed it is not freed here, because the session's filter set
            // keeps it; when installing fails it is still ours and is freed below.
            if (TwvSetWhereClauseFilter(state, text, length, cube, 0) == 0)
                count = TwvSendWhereClauseFilterToGrid(state);
            else twvPoolFree(state, text);
            // Read back after installing, so the log shows the text that is in force in the
            // session. Without a set the length passed is 0 and the shown text is empty.
            const FilterSet* set = f->set;
            const char* shown = set != nullptr && set->where != nullptr ? set->where : "";
            xpslog("CCWHERE: [%.*s] returned num positions: %d", set != nullptr ? set->whereLength : 0, shown, count);
        } else {
            // The counterpart of the WHERE case: the value lists are installed and the text is
            // dropped unused.
            twvPoolFree(state, text);
            const int32_t count =
                TwvSetSecondaryFilter(state, filter, cube, 0) == 0 ? TwvSendSecondaryFilterToGrid(state) : -1;
            xpslog("CCFILTER: returned num positions: %d", count);
        }
    }
}

/* The market variable of that name (case ignored), or -1. */
int32_t marketVar(const RGRDStr* state, const char* name, int32_t len) {
    // Returns an index into mktDescs, which is not yet a risk-factor index: callers subtract 2 and
    // treat entries 0 and 1 separately.
    const TwvCubeDesc& d = state->cubeDesc;
    for (int32_t v = 0; d.mktDescs != nullptr && v < d.mktDescCount; ++v) {
        const char* n = d.mktDescs[v].name;
        // The length is bounded by the field size, as a name may fill its field without a
        // terminator.
        if (twvSameNameFold(n, static_cast<int32_t>(strnlen(n, sizeof d.mktDescs[v].name)), name, len)) return v;
    }
    return -1;
}

/* The horizons of logical cube c. */
int32_t cubeHorizonCount(RGRDStr* state, int32_t c) {
    const TwvRunItems& it = state->gridClient.items;
    // The parent cubes are consulted only when there are several logical cubes. If c lies beyond
    // the parents, or there are none, the run's own cube supplies the count.
    if (TwvGuiLogicalCubes(state) > 1 && it.parents != nullptr && c < it.parentCount) return it.parents[c].horizonCount;
    return it.cube.horizonCount;
}

/* RFVALUES: the statement's cube, horizon, risk factors by name, sort column, order and window. */
void replayRfValues(RGRDStr* state, QovpStmtNode* stmt) {
    TwvGuiRfValuesRequest q{};
    int32_t cube = twvSlotInt(stmt, S_CUBE, 1);
    // A cube out of range is replaced by the first one with a log line, so q.cube below is always
    // a valid zero-based index. The slot is optional and defaults to 1.
    if (cube < 1 || cube > TwvGuiLogicalCubes(state)) {
        xpslog("%2zCube number %d cannot be found for TESTUI RFVALUES, so the first cube will be used.", cube);
        cube = 1;
    }
    q.cube = cube - 1;
    const int32_t horizons = cubeHorizonCount(state, q.cube);
    // With no horizons even the fallback of horizon 1 would be out of range, so the run ends here
    // instead of continuing with a bad index.
    if (horizons < 1) {
        xpmlog(TWV_MSG_GROUP, 2257, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    int32_t h = twvSlotInt(stmt, S_HORIZON, 1);
    // The same repair as for the cube: with 5 horizons a request for 7 is logged and becomes 1,
    // stored as 0.
    if (h < 1 || h > horizons) {
        xpmlog(TWV_MSG_GROUP, 972, "%d %d", h, horizons);
        h = 1;
    }
    q.horizon = h - 1;
    const int32_t n = twvSlotListCount(stmt, S_RFLIST);
    const QovpSlot* list = qovp_node_slot(stmt, S_RFLIST);
    const auto* chain = n > 0 && list != nullptr ? static_cast<const QovpNameBlock*>(list->ptr) : nullptr;
    q.count = chain != nullptr ? n : 0;
    q.factors = twvPoolArray<int32_t>(state, q.count);
    auto** names = twvPoolArray<const char*>(state, q.count);
    if (q.factors == nullptr || names == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    // Turns false at the first unknown risk factor. The query is then skipped, but the clean-up at
    // the end still runs.
    bool known = true;
    for (int32_t i = 0; i < q.count && known; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        // An unreadable name is treated as one of length 0, which fails both lookups and ends in
        // the not-found branch.
        if (qovp_list_name(chain, i, &name, &len) != 0 || name == nullptr) len = 0;
        /* the scenario tables' market variables first, then the cube's by name with case ignored */
        char key[64] = {};
        int32_t k = -1;
        // The limit keeps at least one zero byte at the end of key, so at most 63 characters fit.
        // A longer name skips this lookup and goes straight to the cube's market variables.
        if (len > 0 && len < static_cast<int32_t>(sizeof key)) {
            std::memcpy(key, name, static_cast<size_t>(len));
            k = twvGuiRfNamed(state, key);
        }
        const char* found = nullptr;
        int32_t foundLen = 0;
        if (k >= 0) {
            found = twvGuiRfName(state, k, &foundLen);
        } else if (const int32_t v = len > 0 ? marketVar(state, name, len) : -1; v >= 2) {
            // The first two market variables are not accepted as risk factors, and the others are
            // shifted down: market variable 5 is risk factor 3. The v >= 2 test also rejects the
            // -1 of an unknown name.
            k = v - 2;
            found = state->cubeDesc.mktDescs[v].name;
            foundLen = static_cast<int32_t>(strnlen(found, sizeof state->cubeDesc.mktDescs[v].name));
        }
        if (found == nullptr) {
            xpslog("%1zRisk factor '%.*s' cannot be found for TESTUI RFVALUES.", len, len > 0 ? name : "");
            known = false;
            break;
        }
        q.factors[i] = k;
        // The name sent is the one found in the tables, not the statement's spelling, and it is
        // copied with its bounded length because the description field need not be terminated.
        char* copy = twvPoolArray<char>(state, foundLen + 1);
        if (copy == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        std::memcpy(copy, found, static_cast<size_t>(foundLen));
        names[i] = copy;
    }
    q.names = names;
    // 2 stands for no sorting and stays in force when no sort column is given or its name is
    // unknown. An unknown sort column therefore does not stop the query, unlike an unknown risk
    // factor.
    q.sortKind = 2;
    if (const char* sort = twvSlotText(stmt, S_SORTCOLUMN)) {
        const int32_t v = marketVar(state, sort, textLength(sort));
        if (v < 0) {
            xpslog(
                "%1zRisk factor '%.*s' cannot be found for the SORTRISKFACTOR value of TESTUI RFVALUES. Defaulting "
                "to no sorting.",
                textLength(sort), sort);
        } else {
            // Market variables 0 and 1 give kind 0 with factor 0; from 2 on the kind is 1 and the
            // factor is shifted by 2, so variable 6 sorts by risk factor 4.
            q.sortKind = v >= 2 ? 1 : 0;
            q.sortFactor = v >= 2 ? v - 2 : 0;
        }
    }
    q.descending = twvSlotInt(stmt, S_REVERSE, 0);
    q.firstRow = twvSlotInt(stmt, S_FIRST, 1);
    q.rowCount = twvSlotInt(stmt, S_COUNT, 0);
    if (known) processRiskFactorValuesQuery(state, nullptr, &q);
    // Runs over the full count even after an early stop. Entries past the unknown name were never
    // filled, so this relies on the zeroed array and on twvPoolFree taking null.
    for (int32_t i = 0; i < q.count; ++i) twvPoolFree(state, const_cast<char*>(names[i]));
    twvPoolFree(state, q.factors);
    twvPoolFree(state, names);
}

/* STATSLIST: the statistics, the user statistics, the restricted ones; the session list is then built anew. */
void replayStats(RGRDStr* state) {
    // A failing step stops the ones after it, but the list is dropped below in either case.
    if (processStats(state, nullptr) == 0 && processUserStats(state, nullptr, 0) == 0)
        processRestrictedStats(state, nullptr);
    TwvGuiDropStatList(state, twvGui(state));
}

/* The names of the statement's risk-factor list, each its own NUL-ended copy; their count in *count. */
char** factorNames(RGRDStr* state, QovpStmtNode* stmt, int32_t* count) {
    const int32_t n = twvSlotListCount(stmt, S_RFLIST);
    const QovpSlot* list = qovp_node_slot(stmt, S_RFLIST);
    const auto* chain = n > 0 && list != nullptr ? static_cast<const QovpNameBlock*>(list->ptr) : nullptr;
    *count = chain != nullptr ? n : 0;
    if (*count == 0) return nullptr;
    auto** names = twvPoolArray<char*>(state, *count);
    if (names == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    for (int32_t i = 0; i < *count; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        // A bad entry becomes an empty string, so the number and order of names stay those of the
        // statement.
        if (qovp_list_name(chain, i, &name, &len) != 0 || name == nullptr || len < 0) len = 0;
        // Even an empty name gets one byte. The terminator comes from the zeroed pool memory, as
        // only len bytes are copied.
        names[i] = twvPoolArray<char>(state, len + 1);
        if (names[i] == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        if (len > 0) std::memcpy(names[i], name, static_cast<size_t>(len));
    }
    return names;
}

void freeNames(RGRDStr* state, char** names, int32_t count) {
    // A null array is allowed, which is what factorNames returns for an empty list.
    for (int32_t i = 0; names != nullptr && i < count; ++i) twvPoolFree(state, names[i]);
    twvPoolFree(state, names);
}

/* SENSITIVITIES and DELTAS: the output variable and risk factors by name. */
void replaySensitivities(RGRDStr* state, QovpStmtNode* stmt, bool deltas) {
    int32_t n = 0;
    char** names = factorNames(state, stmt, &n);
    // Stays null when the statement names no output variable and is passed on like that;
    // PLVECTORS, in contrast, puts in "VALUE".
    const char* outVar = twvSlotText(stmt, S_OUTVAR);
    // The cube goes to the handler as the statement counts it, from 1, without the shift and range
    // check that RFVALUES does.
    if (deltas) processDeltaData(state, nullptr, twvSlotInt(stmt, S_CUBE, 1), outVar, n, names);
    else processSensData(state, nullptr, outVar, twvSlotInt(stmt, S_THETA, 0) > 0 ? 1 : 0, n, names);
    freeNames(state, names, n);
}

/* RFIM: not for a cube of delta-normal analyses, of loaded values or without market states. */
void replayImportance(RGRDStr* state, QovpStmtNode* stmt, bool deltaNormal) {
    // The three reasons to refuse are tested in order and only the first that applies is logged.
    const uint32_t mode = state->options.modeFlags;
    if (deltaNormal) {
        xpslog("Ignoring TESTUI RFIM because cube contains a delta normal analysis.");
        return;
    }
    if ((mode & OSTREL_MODE_LOAD_VALUES) != 0) {
        xpslog("Ignoring TESTUI RFIM because cube was created with the LOAD_VALUES.");
        return;
    }
    if ((mode & OSTREL_MODE_NO_MKTSTATES) != 0) {
        xpslog("Ignoring TESTUI RFIM because cube has no stored market states.");
        return;
    }
    // A reference into the session, because processRfimData takes no row count as an argument: the
    // statement's value has to be put into the session setting before the call.
    int32_t& nrfim = state->querySession.nrfim;
    const int32_t old = nrfim;
    const bool rows = twvSlotGiven(stmt, S_RFIMROWS);
    if (rows) nrfim = twvSlotInt(stmt, S_RFIMROWS, old);
    processRfimData(state, nullptr);
    if (rows && old != 0) nrfim = old;
}

/* COMPVARLIST: the count line, then the list as the GUI gets it. */
int32_t replayCompVars(RGRDStr* state) {
    // For other tasks the traced count is 0, whatever the grid client's items hold. The handler is
    // called either way and its result is the function's result.
    const bool listed = state->taskKind == TWV_TASK_QUERY || state->taskKind == TWV_TASK_STRESS;
    xpslog("processCompVarList: Number of compvars is: %i", listed ? state->gridClient.items.computedCount : 0);
    return processCompVarList(state, nullptr);
}

/* The opening requests of a GUI up to its computed variables: 0, or the first failing handler's result. */
int32_t replayOpening(RGRDStr* state) {
    xpslog("processVersion: [api_version=%d]", kDefaultApi);
    // Each step runs only while rc is 0, so the log ends at the step that failed and the callers
    // leave out their query.
    int32_t rc = TwvGuiSendGridJobId(state, nullptr);
    if (rc == 0) rc = processCubeInfo(state, nullptr);
    if (rc == 0) rc = processClassList(state, nullptr);
    if (rc == 0) rc = processHorizons(state, nullptr);
    if (rc == 0) rc = processOutVarList(state, nullptr, 0);
    if (rc != 0) return rc;
    const bool listed = state->taskKind == TWV_TASK_QUERY || state->taskKind == TWV_TASK_STRESS;
    xpslog("processBenchVarList: Number of benchmark vars is: %i", listed ? state->benchmarks.resultColumns : 0);
    rc = processBenchVarList(state, nullptr);
    if (rc == 0) rc = replayCompVars(state);
    return rc;
}

/* QUERY: the opening requests, the bucket dates and statistics, then the query itself. */
void replayQuery(RGRDStr* state, QovpStmtNode* stmt) {
    // The chain stops at the first failing handler, so the query runs only after all the preceding
    // answers were produced.
    if (replayOpening(state) != 0 || processCfBucketDates(state, nullptr) != 0 || processStats(state, nullptr) != 0 ||
        processUserStats(state, nullptr, 0) != 0)
        return;
    if (state->taskKind == TWV_TASK_STRESS) processQueryStress(state, nullptr, 0, stmt);
    else processQueryPrice(state, nullptr, 0, stmt);
}

/* The stress query: the statement's cache settings, the run's scenarios, the opening requests, the query. */
void replayStress(RGRDStr* state, QovpStmtNode* stmt) {
    TwvQuerySession& q = state->querySession;
    bool changed = false;
    auto setFlag = [&](int32_t slot, int32_t& setting) {
        // A setting the statement does not mention keeps its session value.
        if (!twvSlotGiven(stmt, slot)) return;
        // Reduced to 0 or 1 before the comparison, so a given 5 equals a stored 1 and does not
        // count as a change.
        const int32_t v = twvSlotInt(stmt, slot, 0) != 0 ? 1 : 0;
        if (v == setting) return;
        setting = v;
        changed = true;
    };
    setFlag(S_POSCACHE, q.posCache);
    setFlag(S_MKTCACHE, q.mktCache);
    // Sent once for both settings, only if one really changed, and ahead of the scenarios and the
    // query so that these run under the new settings.
    if (changed) TwvQuerySendOptions(state);
    TwvScenPerturbs(state);
    if (replayOpening(state) != 0) return;
    // A cube-info task is let in by replay as well, but ends after the opening requests.
    if (state->taskKind == TWV_TASK_STRESS) processQueryStress(state, nullptr, 0, stmt);
}

/*
** The UI defaults as a GUI opens them: the statistics list from the
** defaults, the class variables, horizons, output and computed variables
** and statistics, then the hide flag; the list is dropped afterwards.
*/
void replayUiDefaults(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    // Nothing is traced when the list cannot be built from the defaults. Past this point every
    // path reaches the drop at the end, also when a handler fails.
    if (TwvGuiStatListForDefaults(state, g) != 0) return;
    int32_t rc = processClassList(state, nullptr);
    if (rc == 0) rc = processHorizons(state, nullptr);
    if (rc == 0) rc = processOutVarList(state, nullptr, 0);
    if (rc == 0) rc = replayCompVars(state);
    if (rc == 0) rc = processStats(state, nullptr);
    if (rc == 0) {
        // A cube without stored defaults is traced with flag 0.
        const UIDefaults* ui = state->cubeDesc.uiDefaults;
        xpslog("processUIDefaults: [hideMtmFlag:%d]", ui != nullptr ? ui->hideMtmFlag : 0);
    }
    TwvGuiDropStatList(state, g);
}

/* A bound's text read as digits with at most one point: no sign, no exponent, other characters skipped. */
double boundValue(const char* text) {
    // Whole digits multiply the value by 10; digits after the point are added at a shrinking
    // scale, so "12.5" goes 1, 12, 12.5. Skipped characters leave no gap: "1.2.3" gives 1.23, "-4"
    // gives 4 and "1e3" gives 13. Null or empty text gives 0.
    double v = 0, scale = 0.1;
    bool point = false;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (*p == '.' && !point) {
            point = true;
        } else if (*p >= '0' && *p <= '9') {
            if (!point) {
                v = v * 10 + (*p - '0');
            } else {
                v += (*p - '0') * scale;
                scale /= 10;
            }
        }
    }
    return v;
}

/* CLASSINFO: the statement's request for the named class variable, or for each in turn. */
void replayClassInfo(RGRDStr* state, QovpStmtNode* stmt) {
    TwvClassInfoReplay r{};
    r.countsOnly = twvSlotInt(stmt, S_CI_COUNTS, 0);
    r.first = twvSlotInt(stmt, S_FIRST, 0);
    r.page = twvSlotInt(stmt, S_COUNT, 0);
    r.noRange = twvSlotInt(stmt, S_CI_NORANGE, 0);
    r.match = twvSlotInt(stmt, S_CI_MATCH, 0);
    r.text = twvSlotText(stmt, S_CI_TEXT);
    // Only the match kinds 5 to 8 have their text read as a number; for other kinds low keeps its
    // 0 and just the text counts.
    if (r.match >= 5 && r.match <= 8) r.low = boundValue(r.text);
    r.hasHigh = twvSlotInt(stmt, S_CI_UPPER, 0);
    if (r.hasHigh != 0) {
        // Replaces the first text, so low has to be worked out before this line. The request
        // carries one text only: the second one whenever an upper bound is given.
        r.text = twvSlotText(stmt, S_CI_TEXT2);
        if (r.hasHigh >= 5 && r.hasHigh <= 8) r.high = boundValue(r.text);
    }
    r.other = twvSlotInt(stmt, S_CI_OTHER, 0);
    const int32_t cube = twvSlotInt(stmt, S_CI_CUBE, -1);
    const int32_t cubes = TwvGuiLogicalCubes(state);
    // -1 means no particular cube. It remains when the slot is missing or its number is unusable,
    // and the request is carried out all the same.
    r.selector = -1;
    if (cube > cubes) {
        xpslog(
            "The specified logical cube number (%d) for CLASSINFO exceeds the number of logical cubes (%d).  The "
            "logical cube number will not be used.",
            cube, cubes);
    } else if (cube >= 1) {
        // From the statement's count starting at 1 to an index starting at 0: cube 2 becomes 1.
        r.selector = cube - 1;
    } else if (cube != -1) {
        xpslog(
            "The specified logical cube number (%d) for CLASSINFO is invalid.  The logical cube number will not "
            "be used.",
            cube);
    }
    // A named class variable limits the request to that one; if it is not found the request ends
    // and does not fall back to all of them.
    if (const char* name = twvSlotText(stmt, S_CI_NAME)) {
        NameInfo* record = nullptr;
        int32_t index = -1;
        if (TwvFindKeyVar(state, name, textLength(name), &record, &index) == 0 || index < 0) {
            xpslog("The class var name '%s' was not found.", name);
            return;
        }
        r.var = index;
        processClassInfo(state, nullptr, &r);
        return;
    }
    const int32_t n = state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
    // One request record serves all variables and only var is rewritten, so the bounds, page and
    // cube settings apply to each of them alike.
    for (int32_t c = 0; c < n; ++c) {
        r.var = c;
        processClassInfo(state, nullptr, &r);
    }
}

void replay(RGRDStr* state, QovpStmtNode* stmt, int32_t request, bool deltaNormal) {
    // The null socket makes a handler trace to the log. Results of handlers called here are
    // dropped, so one failing request does not keep the next from running.
    switch (request) {
        case R_CLASSINFO: replayClassInfo(state, stmt); return;
        case R_CLASSLIST: processClassList(state, nullptr); return;
        case R_ADDEXPR: processSendExpressions(state, nullptr, -26); return;
        case R_QUERY:
            // Under any other task the mark is passed over without a log line, as it is for the
            // stress query below.
            if (state->taskKind == TWV_TASK_QUERY) replayQuery(state, stmt);
            return;
        case R_STRESS:
            if (state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_CUBEINFO) replayStress(state, stmt);
            return;
        case R_DRIVERS: processRFDrivers(state, nullptr); return;
        case R_OUTVARLIST: processOutVarList(state, nullptr, 1); return;
        case R_PORTFILTER:
            // A filter name takes precedence over a filter text, and the last argument tells the
            // handler which of the two it gets. With neither slot given it receives the missing
            // text with kind 1.
            if (twvSlotGiven(stmt, S_FILTER_NAME))
                processPortFilter(state, nullptr, twvSlotText(stmt, S_FILTER_NAME), 2);
            else processPortFilter(state, nullptr, twvSlotText(stmt, S_FILTER_TEXT), 1);
            return;
        case R_PORTCOLINFO: replayColumnInfo(state, stmt, 0); return;
        case R_PORTCOLINFOSTR: replayColumnInfo(state, stmt, 1); return;
        // No query follows here, so the returned index array is freed at once; a null from the
        // listing form goes the same way.
        case R_PORTCOL: twvPoolFree(state, testPortCol(state, stmt)); return;
        case R_PORTCOLSTR: twvPoolFree(state, testPortColStr(state, stmt)); return;
        case R_CCWHERE: replayCrossClass(state, stmt, true); return;
        case R_CCFILTER: replayCrossClass(state, stmt, false); return;
        case R_UIDEFAULTS: replayUiDefaults(state); return;
        case R_RISKFACTORLIST: processRiskFactors(state, nullptr); return;
        case R_STATSLIST: replayStats(state); return;
        case R_RFIM: replayImportance(state, stmt, deltaNormal); return;
        case R_DENSITY: processDensityQuery(state, nullptr, stmt); return;
        case R_PORTQUERY: replayPortQuery(state, stmt, 0); return;
        case R_HORIZONS: processHorizons(state, nullptr); return;
        case R_RFVOLLIST:
            // Having scenario state is enough whatever the task; a cube-info task is accepted
            // without it.
            if (state->scenState != nullptr || state->taskKind == TWV_TASK_CUBEINFO) processRfVolList(state, nullptr);
            else xpslog("Ignoring TESTUI RfVolList request since not a valid STRESS task.");
            return;
        case R_COMPVARLIST: replayCompVars(state); return;
        case R_PLVECTORS: {
            const char* outVar = twvSlotText(stmt, S_OUTVAR);
            processPLVectorsQuery(state, nullptr, twvSlotInt(stmt, S_HORIZON, 0), twvSlotInt(stmt, S_ORDER, 0),
                                  twvSlotInt(stmt, S_REVERSE, 0), outVar != nullptr ? outVar : "VALUE",
                                  twvSlotInt(stmt, S_FIRST, 1), twvSlotInt(stmt, S_COUNT, 0));
            return;
        }
        case R_EXTERNALLINKS: TwvGuiSendExternalLinks(state, nullptr); return;
        case R_RFHISTORY: replayHistory(state, stmt); return;
        case R_GROUPS: processRFGroups(state, nullptr); return;
        case R_DEFAULTCCFILTER: processDefaultFilter(state, nullptr); return;
        case R_SENS: replaySensitivities(state, stmt, false); return;
        case R_DELTAS: replaySensitivities(state, stmt, true); return;
        case R_PORTQUERYSTR: replayPortQuery(state, stmt, 1); return;
        case R_RFVALUES: replayRfValues(state, stmt); return;
        case R_RFHISTORYDATASET: {
            const char* path = twvSlotText(stmt, S_PATH);
            const char* table = twvSlotText(stmt, S_TABLE);
            // Path and table go with explicit lengths; a missing one is passed as null with length
            // 0.
            processRFHistoryDataSet(state, nullptr, path, textLength(path), table, textLength(table));
            return;
        }
        default: return;
    }
}

}  // namespace

void TwvTestUIStmtStore(RGRDStr* state, QovpStmtNode* node) {
    // Appended at the tail, so statements are replayed in the order in which they were stored.
    // Only the node's pointer is kept.
    auto* n = twvPoolArray<TestUiNode>(state, 1);
    if (n == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    n->stmt = node;
    if (state->testUiTail != nullptr) static_cast<TestUiNode*>(state->testUiTail)->next = n;
    else state->testUiHead = n;
    state->testUiTail = n;
}

void TwvTestUI(RGRDStr* state) {
    // Without a stored statement the session is left untouched, and no temporary record is made.
    if (state->testUiHead == nullptr) return;
    bool created = false;
    // A session record that already exists is used as it is; only a missing one is built here, and
    // created remembers that it must be removed again.
    if (twvGui(state) == nullptr) {
        auto* g = twvPoolArray<GuiConnection>(state, 1);
        if (g == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        g->apiVersion = -1;
        g->rowLimit = 500;
        g->detailLimit = 500;
        // Has to be set before the calls below, because code in this module reaches the session
        // through twvGui(state) and not through an argument.
        state->gui = g;
        created = true;
        /* the density settings a served GUI starts with: the session's */
        TwvSetUIDensityOptions(state);
        if (processOutVarList(state, nullptr, 0) != 0) HandleXexit(state, TWV_RC_IO, 0);
    }
    GuiConnection* g = twvGui(state);
    for (auto* n = static_cast<TestUiNode*>(state->testUiHead); n != nullptr; n = n->next) {
        int32_t allDeltaNormal = 0, noneDeltaNormal = 1, allNoStates = 0;
        // Worked out anew for each statement, as the replay of an earlier one may have altered the
        // session. noneDeltaNormal equal to 0 means at least one analysis is delta-normal, which
        // is what RFIM refuses.
        TwvEvaluateAnalysisTypes(state, &allDeltaNormal, &noneDeltaNormal, &allNoStates);
        // The version stays in the shared session: if the first statement sets 500 and the second
        // sets none, the second also runs with 500.
        if (twvSlotGiven(n->stmt, S_API)) g->apiVersion = twvSlotInt(n->stmt, S_API, kDefaultApi);
        if (g->apiVersion < 1) g->apiVersion = kDefaultApi;
        for (int32_t r = 1; r <= R_LAST; ++r)
            if (twvFlag(n->stmt, r)) replay(state, n->stmt, r, noneDeltaNormal == 0);
    }
    // The entries are freed only after all statements have run, and next is read before its entry
    // goes.
    for (auto* n = static_cast<TestUiNode*>(state->testUiHead); n != nullptr;) {
        TestUiNode* next = n->next;
        twvPoolFree(state, n);
        n = next;
    }
    // Clearing both ends lets a later statement start a fresh list; a leftover tail would make the
    // store function write into freed memory.
    state->testUiHead = state->testUiTail = nullptr;
    if (created) {
        // Detached from the state before it is freed, so twvGui(state) cannot return the dead
        // record. A session that was there before the replay is kept.
        state->gui = nullptr;
        twvPoolFree(state, g);
    }
}
