/*
** Market table columns: the three declarations that decide, from the
** columns of the run's market tables, the market variables of the run, the
** layout of a market-state row and which columns are copied where (a
** market-states table; current data with covariance; current data with a
** history, simulated or changes table), and the numbering of the
** market-variable table. Called by the statement handlers of the front end.
*/
#include <algorithm>
#include <cstdio>

#include "client/cube/twvcube.h"
#include "client/front/twvparse.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmktint.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "qovext.h"
#include "qovrskhash.h"
#include "qovtwvutil.h"

namespace twvmkt {

// Opens a table by its two-part name. The library is copied into a blank-padded 8-byte field, and
// an empty one becomes WORK, so a reference holding just member PRICES opens WORK.PRICES. The
// member is passed with its length, so it needs no terminator when it fills its field. A failed
// open gives nullptr without a message; each caller decides whether that ends the run.
XoTable* openRef(const QovpTableRef* ref) {
    char lib[8];
    std::memset(lib, ' ', sizeof lib);
    const char* l = ref->libref[0] != '\0' ? ref->libref : "WORK";
    std::memcpy(lib, l, strnlen(l, sizeof lib));
    XoTable* t = nullptr;
    const int32_t len = static_cast<int32_t>(strnlen(ref->member, sizeof ref->member));
    if (TwvOpenDataSet2(lib, len, ref->member, &t, 0, nullptr, 1, 1) != 0) return nullptr;
    return t;
}

// Fills varScales once; later calls return at the first test, so the variable table must be in
// place before the first one. Slot k describes vars[k + 2], because the first two entries are the
// replication and the date.
void buildVarScales(RGRDStr* state) {
    TwvMarket& m = market(state);
    if (m.varScales != nullptr) return;
    m.varScales = static_cast<int32_t*>(poolBytes(state, int64_t{4} * m.numMarketVars));
    // numMarketVars may exceed the variables that have entries: the states-table declaration
    // counts the two leading entries in it and does not reduce it for folded lag columns. With 3
    // variables without lags it is 5 while entries is 3, so slots 3 and 4 keep the default 1 and
    // vars is not read past its end.
    const int32_t entries = state->options.marketVarCount - 2;
    for (int32_t k = 0; k < m.numMarketVars; ++k) {
        m.varScales[k] = 1;
        if (m.vars == nullptr || k >= entries) continue;
        const NameInfo& e = m.vars[k + 2];
        const twvrec::RfVarSpec* v = findVar(state, e.name, entryNameLength(e));
        /* a variable the loader does not know takes the ratio branch */
        m.varScales[k] = v != nullptr && v->measurementLevel == 2 ? 2 : 1;
    }
}

}  // namespace twvmkt

using namespace twvmkt;

namespace {

/* One column of a table with its description. */
struct Col {
    XoVarDesc desc;
    // Room for a 32-character name and its terminator; len is capped to match.
    char      name[33];
    int32_t   len;
};

/* Describe column j (from 1) of t; false when the host cannot. */
bool describe(XoTable* t, int32_t j, Col* c) {
    if (xvname(t, j, &c->desc) != XO_OK) return false;
    c->len = c->desc.nameLen > 32 ? 32 : c->desc.nameLen;
    copyName(c->name, c->desc.name, c->len);
    return true;
}

// Callers use the count without a test, so a table whose columns cannot be counted ends in
// HandleXexit and no count is returned for it.
int32_t columnCount(RGRDStr* state, XoTable* t) {
    int32_t n = 0;
    if (xvallvr(t, &n) != XO_OK) {
        xpmlog(TWV_MSG_GROUP, 77, "%s", tableName(t));
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    return n;
}

// Looks a column up by name. The number is written to varnum on a miss as well, so callers must go
// by the result or, where they pass a variable, by a number above 0. A null varnum asks for
// existence alone.
bool hasColumn(XoTable* t, const char* name, int32_t len, int32_t* varnum) {
    int32_t v = 0;
    const bool found = xvfind(t, name, len, &v, 0) == XO_OK;
    if (varnum != nullptr) *varnum = v;
    return found;
}

// Binds one numeric column as an 8-byte double at a byte offset in the row buffer. The buffer
// itself is named later, in xyvget, so the same offsets must be used when that row is sized and
// read.
void bindNumber(RGRDStr* state, XoVarList* l, int32_t varnum, int64_t offset) {
    if (xvgetd(l, varnum, offset, nullptr, 8, 8, 0, 0) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
}

// Creates a column list with room for count columns. Callers pass the table's full column count as
// an upper limit and often bind fewer. The order is fixed: create, bind the columns, finish with
// xvgete, and then read rows with xyvget.
XoVarList* newCopier(RGRDStr* state, XoTable* t, int32_t count) {
    XoVarList* l = nullptr;
    if (xvgeti(t, count, &l) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return l;
}

/* Rejected-column warnings: the first 20 by name, the 20th followed by the closing message. */
void warnColumn(int32_t* count, int32_t message, int32_t closing, const char* name) {
    if (*count >= kWarnLimit) return;
    ++*count;
    xpmlog(TWV_MSG_GROUP, message, "%s", name);
    if (*count == kWarnLimit) xpmlog(TWV_MSG_GROUP, closing, "%d", kWarnLimit);
}

/* The market-variable table of count entries, its first two entries set; an existing one is reused when large enough. */
NameInfo* marketTable(RGRDStr* state, int32_t count, bool freeOnFailure) {
    TwvMarket& m = market(state);
    // Reuse depends on varCapacity, not on the current variable count, so a smaller table can be
    // rebuilt in place. The new contents overwrite the old ones, and a pointer to an entry taken
    // before the call then sees the new table.
    if (m.vars == nullptr || m.varCapacity < count) {
        auto* v = static_cast<NameInfo*>(poolTry(state, int64_t{sizeof(NameInfo)} * count));
        if (v == nullptr) {
            xpmlog(TWV_MSG_GROUP, 390, nullptr);
            if (freeOnFailure) FreeMarketData(state);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        m.vars = v;
        m.varCapacity = count;
    }
    // Clearing precedes the two fixed entries. They take offsets 0 and 8, which is why the
    // variables of a row start at byte 16 throughout.
    std::memset(m.vars, 0, sizeof(NameInfo) * static_cast<size_t>(count));
    setEntry(m.vars[0], "SimulationReplication", 21, kNumWidth, 0, 0);
    setEntry(m.vars[1], "_date_", 6, kNumWidth, 8, 0);
    return m.vars;
}

/* ------------------------------------------------ Transformation variables */

/* The variables the transformation methods refer to, case-blind, keyed by the loader's spelling. */
QovRskHash* collectRftVars(RGRDStr* state) {
    // The hash holds pointers to the loader's own name strings, not copies, so those records must
    // outlive it. The caller deletes the hash.
    QovRskHash* h = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(kRftHashHint), 0,
                                                state->options.nameEncoding);
    if (h == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    auto add = [&](const char* name) {
        // The lookup comes first because a nonzero insert result is treated as lack of resources.
        // A variable named by two methods must therefore not reach the insert a second time.
        if (qovrsk_hashfind(h, name) == nullptr && qovrsk_hashinsert2(h, const_cast<char*>(name), name, nullptr) != 0)
            HandleXexit(state, TWV_RC_RESOURCE, 0);
    };
    for (const MethodName* n = twvenv::rftMethodNames(state); n != nullptr; n = n->next) {
        const MethodSpec* method = twvenv::rftMethod(state, n->name);
        if (method == nullptr) continue;
        for (const twvrec::MethodArg* a = method->argList; a != nullptr; a = a->next) {
            const int32_t len = stripped(a->name, textLength(a->name, static_cast<int32_t>(sizeof a->name)));
            const twvrec::ArraySpec* arr = twvenv::findArray(state, a->name, len);
            // An argument may name an array, which stands for its elements: an array of three
            // known rates adds three variables and not its own name. Arguments and elements that
            // the loader does not know as variables are passed over.
            if (arr != nullptr) {
                for (int32_t i = 0; arr->elements != nullptr && i < arr->elementCount; ++i) {
                    const char* e = arr->elements[i].name;
                    const twvrec::RfVarSpec* v = findVar(state, e, textLength(e, 39));
                    if (v != nullptr) add(v->name);
                }
                continue;
            }
            const twvrec::RfVarSpec* v = findVar(state, a->name, len);
            if (v != nullptr) add(v->name);
        }
    }
    return h;
}

// Takes a name out of the set once a table column accounts for it. What is left when the columns
// are done is what appendRemaining adds.
void dropRft(QovRskHash* rft, const char* name) {
    if (rft != nullptr) qovrsk_hashremove(rft, name);
}

/* Dimension of the transition matrix of name when specifications exist, else 0. */
int32_t matrixDimension(RGRDStr* state, const char* name, bool specs) {
    // A result of 0 means a plain variable, and it also covers a matrix description whose
    // dimension is not positive.
    if (!specs) return 0;
    const twvrec::TmxDesc* t = twvenv::tmx(state, name, textLength(name, 32));
    return t != nullptr && t->second > 0 ? t->second : 0;
}

/*
** The remaining transformation variables: their bytes added to *offset and,
** when entries is given, their entries appended from *next (plain ones
** first, then the matrices). matrices false counts every one as plain.
*/
int32_t appendRemaining(RGRDStr* state, QovRskHash* rft, bool matrices, int32_t* offset, NameInfo* entries,
                        int32_t* next) {
    // Callers run this twice with the same starting offset and an unchanged set: first without
    // entries, to size the row and count the variables, then with the table, to write them. If the
    // set or the offset changed in between, the entries would no longer fit the row that was
    // allocated.
    const bool specs = matrices && twvenv::intOf(state, SEFRANE_HAS_TMX_SPECS, 0) != 0;
    int32_t count = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        QovRskIter* it = qovrsk_itercreate(rft);
        if (it == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
        for (void* v = qovrsk_iterfirst(it); v != nullptr; v = qovrsk_iternext(it)) {
            const char* name = static_cast<const char*>(v);
            const int32_t d = matrixDimension(state, name, specs);
            // Pass 0 keeps names with dimension 0 and pass 1 keeps the matrices, so each name is
            // handled in exactly one pass. When matrices is false, every dimension is 0 and the
            // second pass adds nothing.
            if ((pass == 0) != (d == 0)) continue;
            const int32_t len = textLength(name, 32);
            // A matrix takes 16 bytes per cell, so dimension 3 gives 16 * 3 * 3 = 144 bytes, or 18
            // doubles of the row. Matrices have no lags.
            const int32_t width = d > 0 ? 16 * d * d : kNumWidth;
            const int32_t lags = d > 0 ? 0 : getRFLagCount(state, name, len);
            // The entry takes the offset before it is advanced, so it points at the start of its
            // own bytes.
            if (entries != nullptr) setEntry(entries[(*next)++], name, len, width, *offset, lags);
            *offset += entryBytes(width, lags);
            ++count;
        }
        qovrsk_iterdelete(it);
    }
    return count;
}

bool scenariosCombined(const RGRDStr* state) { return state->runOptions.scenCombSimData != 0; }

/* The current market data table, opened from the statement's reference when needed. */
XoTable* currentTable(RGRDStr* state) {
    // The opened table is kept in the market state, so later calls return the same handle. A named
    // table that cannot be opened and a run with no current data at all give different messages;
    // both end the run.
    TwvMarket& m = market(state);
    if (m.currentTable == nullptr && state->marketData.currentData != nullptr) {
        m.currentTable = openRef(state->marketData.currentData);
        if (m.currentTable == nullptr) {
            xpmlog(TWV_MSG_GROUP, 724, "%s %s", state->marketData.currentData->libref,
                   state->marketData.currentData->member);
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
    }
    if (m.currentTable == nullptr) {
        xpmlog(TWV_MSG_GROUP, 188, "%s", (state->options.runFlags & OSTREL_RUN_STATES_ONLY) != 0 ? "SIMULATE"
                                                                                               : "RUNPROJECT");
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    return m.currentTable;
}

/* --------------------------------------------------- The market-states table */

struct StatesLayout {
    int32_t timeCol, dateCol, replCol, typeCol, nameCol;  /* column numbers, 0 when absent */
    int32_t timeOffset;                                    /* -1 without "SimulationTime" */
};

/* A row of the states table is a "CHANGES" row. */
bool changesRow(const TwvMarket& m) {
    // The text pointer leads into stateRow, so the answer concerns the row last read by xyvget.
    // Without a "_type_" column the pointer is null and no row counts as a change.
    return m.stateTypeText != nullptr && startsWithFold(m.stateTypeText, m.stateTypeWidth, "CHANGES");
}

bool baseCaseName(const TwvMarket& m) {
    return startsWithFold(m.stateAnalysisNameText, m.stateAnalysisNameWidth, "BASECASE");
}

/* The state row's time: "SimulationTime" when present and neither missing nor 0, else 1. */
int32_t rowTime(const TwvMarket& m, const StatesLayout& s) {
    // Without a time column each row is at time 1, so the second state row already repeats the
    // first one's time and the table is read as having one horizon. A fractional time is cut, so
    // 2.9 gives 2.
    if (s.timeOffset < 0) return 1;
    double t = 0;
    std::memcpy(&t, reinterpret_cast<const uint8_t*>(m.stateRow) + s.timeOffset, 8);
    if (isMissing(t) || t == 0.0) return 1;
    return static_cast<int32_t>(t);
}

/* Find a character column of at least minWidth ("_type_", "AnalysisName"); 0 when absent. */
int32_t textColumn(RGRDStr* state, XoTable* t, const char* name, int32_t minWidth, int32_t* width) {
    int32_t v = 0;
    *width = 0;
    // A missing column and a numeric one of the same name both give 0 and a width of 0, and the
    // caller goes on without it. A character column that is too narrow for the word to be tested
    // ends the run instead, since that word could not be recognized in it.
    if (!hasColumn(t, name, static_cast<int32_t>(std::strlen(name)), &v)) return 0;
    XoVarDesc d{};
    if (xvname(t, v, &d) != XO_OK || d.type != XO_CHAR) return 0;
    if (d.length < minWidth) {
        xpmlog(TWV_MSG_GROUP, 76, "%s %s %d", name, tableName(t), minWidth);
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    *width = d.length;
    return v;
}

// Rounds up to a multiple of 8 (7 gives 8, 8 stays 8, 9 gives 16), so that the doubles after a
// text field stay aligned.
int32_t round8(int32_t n) { return (n + 7) / 8 * 8; }

/*
** The run's base case is the states table's BASECASE row. When the
** environment also names a base-case table (its current market data, else
** its history, or the step's own table of current data), its last row is compared with
** that row over the states table's market variables, and the first
** variable whose values differ is noted with both values: the table is not
** what the run prices under. Nothing is noted when the table cannot be read.
*/
void noteEnvironmentBaseCase(RGRDStr* state, XoTable* states, const int32_t* bound, int32_t nbound,
                             const double* base) {
    if (base == nullptr || nbound <= 0) return;
    const QovpTableRef* ref = state->marketData.currentData;
    const twvrec::MarketDataSource* entry = nullptr;
    if (ref == nullptr) entry = twvenv::marketData(state, TWV_MKT_CURRENT);
    if (ref == nullptr && entry == nullptr) entry = twvenv::marketData(state, TWV_MKT_HISTORY);
    /* kind 0: a table that cannot be opened is passed over without a message */
    XoTable* env = ref != nullptr ? openRef(ref) : entry != nullptr ? GetMarketDataFID(entry, 0, nullptr) : nullptr;
    if (env == nullptr) return;
    // The work arrays come from poolTry, and a failure only clears usable. This check adds a note
    // to the run and must not stop it for want of memory or a readable table.
    auto* values = static_cast<double*>(poolTry(state, int64_t{8} * nbound));
    auto* found = static_cast<int32_t*>(poolTry(state, int64_t{4} * nbound));
    XoVarList* l = nullptr;
    bool usable = values != nullptr && found != nullptr && xvgeti(env, nbound, &l) == XO_OK;
    for (int32_t k = 0; usable && k < nbound; ++k) {
        Col c{};
        Col e{};
        int32_t v = 0;
        // values[k] belongs to the variable in bound[k], whatever column it has in the other
        // table. Variables which that table lacks, or holds as text, get found 0 and are left out
        // of the comparison.
        values[k] = missing();
        found[k] = describe(states, bound[k], &c) && hasColumn(env, c.name, c.len, &v) && describe(env, v, &e) &&
                           e.desc.type == XO_NUMERIC
                       ? v
                       : 0;
        if (found[k] > 0 && xvgetd(l, found[k], 8 * k, nullptr, 8, 8, 0, 0) != XO_OK) usable = false;
    }
    bool read = false;
    // Each row overwrites the one before, so after the loop values holds the last row and read
    // tells whether that row could be copied. An empty table leaves read false and nothing is
    // compared.
    if (usable && xvgete(l) == XO_OK && rewind(env)) {
        while (nextRow(env) == 1) read = xyvget(l, values) == XO_OK;
    }
    for (int32_t k = 0; read && k < nbound; ++k) {
        // The base row starts with replication and date, hence k + 2. The comparison is exact: two
        // missing values count as equal, while a missing value against a number is a difference.
        const double b = base[k + 2];
        if (found[k] <= 0 || (isMissing(b) && isMissing(values[k])) || b == values[k]) continue;
        Col c{};
        if (!describe(states, bound[k], &c)) break;
        xpmlog(TWV_MSG_GROUP, 5184, "%s %s %s %.12g %.12g", tableName(env), tableName(states), c.name, b, values[k]);
        break;
    }
    // From here the column list, the table and the work arrays are released whether or not a
    // difference was found. The table was opened for this check alone.
    if (l != nullptr) xvgett(l);
    xoclose(env, 0);
    poolFree(state, values);
    poolFree(state, found);
}

}  // namespace

// Writes each entry's own index into attr[2]. The numbers describe the order at the time of the
// call, so they must be renewed after entries are moved or the table is rebuilt. Without a table
// nothing happens.
void UpdateMarketVarsPosNo(RGRDStr* state) {
    TwvMarket& m = market(state);
    for (int32_t i = 0; m.vars != nullptr && i < state->options.marketVarCount; ++i) m.vars[i].attr[2] = i;
}

void SetupStatesDataXV(RGRDStr* state) {
    TwvMarket& m = market(state);
    OSTREL_OPTIONS& o = state->options;
    // The column list marks the declaration as done, so a second call leaves the layout, the base
    // case and the horizons as they are.
    if (m.statesCopier != nullptr) return;
    if (m.statesTable == nullptr && state->marketData.statesTable != nullptr) {
        m.statesTable = openRef(static_cast<const QovpTableRef*>(state->marketData.statesTable));
        if (m.statesTable == nullptr) HandleXexit(state, TWV_RC_INPUT, 0);
    }
    XoTable* t = m.statesTable;
    if (t == nullptr) HandleXexit(state, TWV_RC_INVALID, 0);

    /* 1-2. the columns and the named ones */
    const int32_t ncols = columnCount(state, t);
    StatesLayout s{};
    // The time column may be absent: the message is given and every row then counts as time 1. The
    // date column may not, because the base date and the horizon dates are read from it.
    if (!hasColumn(t, "SimulationTime", 14, &s.timeCol)) xpmlog(TWV_MSG_GROUP, 135, "%s", "SimulationTime");
    if (!hasColumn(t, "_date_", 6, &s.dateCol)) {
        xpmlog(TWV_MSG_GROUP, 135, "%s", "_date_");
        xpmlog(TWV_MSG_GROUP, 725, "%s", tableName(t));
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    hasColumn(t, "SimulationReplication", 21, &s.replCol);
    // The minimum widths 7 and 8 are the lengths of "CHANGES" and "BASECASE", the words later
    // looked for in these columns.
    s.typeCol = textColumn(state, t, "_type_", 7, &m.stateTypeWidth);
    s.nameCol = textColumn(state, t, "AnalysisName", 8, &m.stateAnalysisNameWidth);

    /* 3-4. the row layout and the bound columns */
    int32_t at = 0;
    // The row holds the optional time, the optional type text, the optional name text, and then
    // the values: replication, date and variables. With a time column, a 7-byte type and a 32-byte
    // name, the type is at 8, the name at 16 and the values start at 48, so the date is at 56 and
    // the first variable at 64.
    s.timeOffset = -1;
    if (s.timeCol > 0) {
        s.timeOffset = 0;
        at = 8;
    }
    const int32_t typeOffset = at;
    if (s.typeCol > 0) at += round8(m.stateTypeWidth);
    const int32_t nameOffset = at;
    if (s.nameCol > 0) at += round8(m.stateAnalysisNameWidth);
    m.stateRowValueOffset = at;
    m.statesCopier = newCopier(state, t, ncols);
    if (s.timeCol > 0) bindNumber(state, m.statesCopier, s.timeCol, s.timeOffset);
    if (s.typeCol > 0 && xvgetd(m.statesCopier, s.typeCol, typeOffset, nullptr, m.stateTypeWidth, 0, 0, 0) != XO_OK)
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (s.nameCol > 0 &&
        xvgetd(m.statesCopier, s.nameCol, nameOffset, nullptr, m.stateAnalysisNameWidth, 0, 0, 0) != XO_OK)
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (s.replCol > 0) bindNumber(state, m.statesCopier, s.replCol, at);
    bindNumber(state, m.statesCopier, s.dateCol, at + 8);
    auto* bound = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (ncols > 0 ? ncols : 1)));
    int32_t nbound = 0;
    bool stateNumber = false, analysisPart = false, analysisNumber = false;
    int32_t warnings = 0;
    for (int32_t j = 1; j <= ncols; ++j) {
        Col c{};
        if (!describe(t, j, &c) || c.desc.type != XO_NUMERIC) continue;
        if (j == s.timeCol || j == s.dateCol || j == s.replCol) continue;
        // The first column with each of these three names identifies the row and is not a market
        // variable. The flag is used up by that column; another match would go on to the ordinary
        // test below.
        bool* first = sameName(c.name, c.len, "StateNumber", 11)      ? &stateNumber
                      : sameName(c.name, c.len, "AnalysisPart", 12)   ? &analysisPart
                      : sameName(c.name, c.len, "AnalysisNumber", 14) ? &analysisNumber
                                                                      : nullptr;
        if (first != nullptr && !*first) {
            *first = true;
            continue;
        }
        if (twvenv::varNeeded(state, c.name, c.len) == 0) {
            warnColumn(&warnings, 136, 2246, c.name);
            continue;
        }
        // bound keeps the table's column number in the same order as the value slots, so bound[k]
        // always belongs to values[k + 2]. The base-case comparison and the folding of lag columns
        // both rely on this.
        bindNumber(state, m.statesCopier, j, at + 16 + 8 * nbound);
        bound[nbound++] = j;
    }
    // All three counts start at the two fixed values plus the bound columns. Only marketVarCount
    // is reduced later, when lag columns are folded into one entry; the row keeps a double for
    // each column and so keeps its width.
    const int32_t w = 2 + nbound;
    o.marketRowWidth = w;
    o.marketVarCount = w;
    m.numMarketVars = w;

    /* 5. the row and the base-case pool */
    m.stateRowBytes = at + 8 * w;
    m.stateRow = static_cast<double*>(poolTry(state, m.stateRowBytes));
    QOVHandle* h = Exported_QOVHandle;
    TwvRunItems& items = state->gridClient.items;
    // The base case gets a pool of its own, which is created once and reused if it already exists.
    if (items.baseCasePool == nullptr && h != nullptr) {
        QOVPoolParams pp{};
        items.baseCasePool = h->qovPoolCreate(h, &pp, L"TwvBaseCasePool", nullptr);
    }
    if (m.stateRow == nullptr || items.baseCasePool == nullptr) {
        FreeMarketData(state);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    auto* bytes = reinterpret_cast<char*>(m.stateRow);
    // These pointers and values look into stateRow itself, so they follow each newly read row
    // without being set again. They are valid as long as that buffer is.
    m.stateTypeText = s.typeCol > 0 ? bytes + typeOffset : nullptr;
    m.stateAnalysisNameText = s.nameCol > 0 ? bytes + nameOffset : nullptr;
    double* values = reinterpret_cast<double*>(bytes + at);
    fillMissing(values, w);
    // The list is finished only after the last column has been bound and before the first row is
    // read.
    if (xvgete(m.statesCopier) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);

    /* 6. rows */
    const int64_t rows = rowCount(t);
    if (rows == 0) {
        xpmlog(TWV_MSG_GROUP, 16, "%s", tableName(t));
        HandleXexit(state, TWV_RC_INPUT, 0);
    }

    /* 7. first pass: the base case and the horizon count */
    bool changes = false, haveBase = false, haveFirst = false;
    int32_t horizons = 1, firstTime = 0, stateRows = 0;
    rewind(t);
    while (nextRow(t) == 1) {
        xyvget(m.statesCopier, m.stateRow);
        if (changesRow(m)) {
            changes = true;
            continue;
        }
        // With a name column the base case is the first BASECASE row. Without one it is the first
        // row that is not a change, so the order of the rows matters.
        const bool isBase = s.nameCol > 0 ? !haveBase && baseCaseName(m) : !haveBase;
        if (isBase) {
            haveBase = true;
            o.baseDate = values[1];
            auto* base = static_cast<double*>(items.baseCasePool->alloc(items.baseCasePool, size_t{8} * w, 0));
            if (base == nullptr) {
                FreeMarketData(state);
                HandleXexit(state, TWV_RC_RESOURCE, 0);
            }
            // The values are copied out because the next xyvget overwrites stateRow. The copy
            // starts at the replication, without the time and text fields.
            std::memcpy(base, values, size_t{8} * w);
            items.baseCaseRow = base;
            continue;
        }
        if (s.nameCol > 0 && baseCaseName(m)) continue;
        const int32_t time = rowTime(m, s);
        // The return of the first state's time marks the start of the next replication. For times
        // 1, 2, 3, 1 the pass stops at the second 1 with three horizons. The base case has to
        // appear before that point or the run ends below, and a CHANGES row is noticed only if it
        // comes before it as well.
        if (haveFirst && time == firstTime) break;
        if (!haveFirst) {
            haveFirst = true;
            firstTime = time;
        }
        if (time > horizons) horizons = time;
        ++stateRows;
    }
    if (!haveBase) {
        xpmlog(TWV_MSG_GROUP, 109, "%s", tableName(t));
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    noteEnvironmentBaseCase(state, t, bound, nbound, static_cast<const double*>(items.baseCaseRow));

    /* 8. the number of replications */
    RgrdHorizons& hz = state->queryResults.horizons;
    int32_t& numStates = state->runInfo.numReplications;
    // A table with nothing but the base case has no horizons and no replications. The run is
    // flagged for it and the analysis method set to 1.
    if (rows == 1 || stateRows == 0) {
        hz.count = 0;
        numStates = 0;
        o.runFlags |= OSTREL_RUN_STATES_TABLE;
        state->analysisItem.method = 1;
    } else {
        int64_t r = rows;
        // The base case is taken off, together with its own CHANGES row if there are any, and the
        // rest is halved when each state has a change row. With 3 horizons, 26 rows with changes
        // give (26 - 2) / 2 / 3 = 4 replications; 13 rows without changes give (13 - 1) / 3 = 4.
        if (r > 1) r -= changes ? 2 : 1;
        if (changes) r /= 2;
        const int32_t q = static_cast<int32_t>(r / horizons);
        // The requested number is an upper limit. If the table holds 4, a request for 10 is cut to
        // 4 with a warning, a request for 2 stays 2, and no request takes all 4.
        if (q < numStates) {
            numStates = q;
            xpmlog(TWV_MSG_GROUP, 74, "%d %s", q, tableName(t));
            TwvRaiseToWarning(state);
        }
        if (numStates <= 0) numStates = q;
        hz.count = horizons;
    }

    /* 9-10. horizon numbers, dates and their texts; the base date's text */
    XoFormatInfo fmt{};
    if (!nlDates(&fmt)) {
        xpmlog(TWV_MSG_GROUP, 56, "%s", "NLDATES");
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    if (hz.count > 0) {
        hz.values = static_cast<int32_t*>(poolBytes(state, int64_t{4} * hz.count));
        hz.dates = static_cast<double*>(poolBytes(state, int64_t{8} * hz.count));
        hz.labels = static_cast<char**>(poolBytes(state, int64_t{sizeof(char*)} * hz.count));
        const auto* sim = static_cast<const twvrec::SimSpec*>(state->priceSetup.simSpec);
        /* a run whose statement set no horizon interval counts in working days, as PRICE does */
        if (hz.interval.kind == 0) qovzintstr(L"WEEKDAY", 7, &hz.interval);
        int32_t taken = 0, first = 0;
        bool haveBaseRow = false, started = false;
        // The second pass reads again from the top and skips changes and base rows by the same
        // rules as the first, so it meets the same horizon rows in the same order. It stops when
        // the slots are full or the first time returns.
        rewind(t);
        while (taken < hz.count && nextRow(t) == 1) {
            xyvget(m.statesCopier, m.stateRow);
            if (changesRow(m)) continue;
            if (s.nameCol > 0 ? baseCaseName(m) : !haveBaseRow) {
                haveBaseRow = true;
                continue;
            }
            const int32_t time = rowTime(m, s);
            if (started && time == first) break;
            if (!started) {
                started = true;
                first = time;
            }
            // Each label has its own 11 bytes, enough for ten characters and the terminator,
            // because the array keeps the pointer.
            char* label = static_cast<char*>(poolBytes(state, 11));
            dateText(fmt, values[1], label);
            hz.labels[taken] = label;
            hz.dates[taken] = values[1];
            // Horizon numbers given by the simulation specification are matched by position, not
            // by date. Horizons beyond its list are counted in intervals from the base date
            // instead; a count that comes out missing ends the run.
            if (sim != nullptr && sim->horizons != nullptr && taken < sim->horizonCount) {
                hz.values[taken] = sim->horizons[taken];
            } else {
                if (taken == 0 && state->taskKind != TWV_TASK_LOAD_VALUES)
                    xpmlog(TWV_MSG_GROUP, 114, "%s", label);
                const double n = qovzintck2(&hz.interval, o.baseDate, values[1]);
                if (isMissing(n)) {
                    xpmlog(TWV_MSG_GROUP, 108, "%s %s", tableName(t), label);
                    HandleXexit(state, TWV_RC_IO, 0);
                }
                hz.values[taken] = static_cast<int32_t>(n);
            }
            ++taken;
        }
    }
    dateText(fmt, o.baseDate, m.baseDateText);

    /* 11. the market-variable table: lag columns X_1 .. X_(L+1) make one entry X */
    NameInfo* e = marketTable(state, w, true);
    int32_t next = 2, offset = 16;
    for (int32_t b = 0; b < nbound; ++b) {
        Col c{};
        describe(t, bound[b], &c);
        int32_t lags = 0;
        // A name ending in "_1" opens a lag group only if the loader does not know the full name
        // as a variable. A variable really called X_1 therefore stays a variable of its own.
        const bool plain = findVar(state, c.name, c.len) != nullptr || c.len < 3 || c.name[c.len - 2] != '_' ||
                           c.name[c.len - 1] != '1';
        int32_t len = c.len;
        if (!plain) {
            len = c.len - 2;
            lags = getRFLagCount(state, c.name, len);
            // The group must be complete and follow directly in bound order. For RATE_1 with two
            // lags the next two bound columns must be RATE_2 and RATE_3. They become one entry
            // RATE with 2 lags, the loop skips both, and marketVarCount falls by 2. A gap or
            // another order ends the run.
            for (int32_t k = 1; k <= lags; ++k) {
                char element[33] = {};
                const int32_t elen = qovtwvElementName(element, c.name, len, k + 1);
                Col lagCol{};
                if (b + k >= nbound || !describe(t, bound[b + k], &lagCol) ||
                    !sameName(lagCol.name, lagCol.len, element, elen)) {
                    xpmlog(TWV_MSG_GROUP, 916, "%.*s", static_cast<int>(len), c.name);
                    HandleXexit(state, TWV_RC_INVALID, 0);
                }
            }
            o.marketVarCount -= lags;
            b += lags;
        }
        setEntry(e[next++], c.name, len, kNumWidth, offset, lags);
        offset += entryBytes(kNumWidth, lags);
    }
    poolFree(state, bound);
}

// Two rows are laid out together: the covariance row, with one double per variable, and the
// current row, where a variable also has room for its lags. The covariance columns are settled
// first, because they fix the order of the leading variables and their places in the current row.
// The caller must already have opened the covariance table.
void SetupCurrentAndCovDataXV(RGRDStr* state) {
    TwvMarket& m = market(state);
    OSTREL_OPTIONS& o = state->options;
    if (m.covCopier != nullptr) return;
    XoTable* cur = currentTable(state);
    XoTable* cov = m.covTable;
    if (cov == nullptr) HandleXexit(state, TWV_RC_IO, 0);

    /* 1-2. transformation variables; the covariance columns */
    QovRskHash* rft = collectRftVars(state);
    const int32_t nc = columnCount(state, cov);
    m.covColumns = static_cast<TwvCovColumn*>(poolBytes(state, int64_t{sizeof(TwvCovColumn)} * nc));
    m.covHash = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(nc), 0, o.nameEncoding);
    if (m.covHash == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    m.covCopier = newCopier(state, cov, nc);
    m.covTextCopier = newCopier(state, cov, 2);
    m.covColumnCount = nc;
    m.numMarketVars = 0;
    // Both offsets start behind replication and date, but they advance differently: by 8 for the
    // covariance row, and by the bytes of the value and its lags for the current row.
    int32_t covOffset = 16, curOffset = 16;
    for (int32_t j = 1; j <= nc; ++j) {
        TwvCovColumn& cc = m.covColumns[j - 1];
        XoVarDesc d{};
        if (xvname(cov, j, &d) != XO_OK || d.nameLen > 32) HandleXexit(state, TWV_RC_IO, 0);
        copyName(cc.name, d.name, d.nameLen);
        cc.nameLength = d.nameLen;
        cc.index = -1;
        // The hash stores pointers into covColumns, so that array must stay in place while the
        // hash is in use. Character and unused columns are entered too; whoever looks one up must
        // check its flag.
        if (qovrsk_hashinsert2(m.covHash, &cc, cc.name, nullptr) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
        if (d.type != XO_NUMERIC) {
            cc.flag = TWV_COV_CHARACTER;
            const bool isName = m.covNameText == nullptr && sameName(cc.name, cc.nameLength, "_NAME_", 6);
            const bool isType = m.covTypeText == nullptr && sameName(cc.name, cc.nameLength, "_TYPE_", 6);
            // Only the first character columns named _NAME_ and _TYPE_ are read, which is why the
            // text list has room for two. Their text goes straight to buffers of its own and not
            // into a row.
            if (!isName && !isType) continue;
            char* text = static_cast<char*>(poolBytes(state, d.length + 1));
            if (xvgetd(m.covTextCopier, j, 0, text, d.length, 0, 0, 0) != XO_OK)
                HandleXexit(state, TWV_RC_RESOURCE, 0);
            (isName ? m.covNameText : m.covTypeText) = text;
            (isName ? m.covNameLength : m.covTypeLength) = d.length;
            continue;
        }
        if (twvenv::varNeeded(state, cc.name, cc.nameLength) == 0) {
            cc.flag = TWV_COV_NOTVAR;
            continue;
        }
        // A needed column counts as a market variable only if the current data has it or a
        // transformation method refers to it. In the second case its slot in the current row stays
        // missing, because no column fills it.
        const bool inCurrent = hasColumn(cur, cc.name, cc.nameLength, nullptr);
        const bool inRft = qovrsk_hashfind(rft, cc.name) != nullptr;
        if (!inCurrent && !inRft) {
            cc.flag = TWV_COV_UNUSED;
            continue;
        }
        // Now that the variable has a place of its own, it must not be appended again with the
        // remaining ones.
        if (inRft) dropRft(rft, cc.name);
        bindNumber(state, m.covCopier, j, covOffset);
        covOffset += 8;
        cc.flag = TWV_COV_MARKET;
        // The index counts the market columns in table order. The entries are written in that same
        // order later, so covariance index i belongs to vars[i + 2].
        cc.index = m.numMarketVars++;
        cc.offset = curOffset;
        curOffset += entryBytes(kNumWidth, getRFLagCount(state, cc.name, cc.nameLength));
    }

    /* 3. the name column and at least one variable */
    if (m.covNameText == nullptr) {
        xpmlog(TWV_MSG_GROUP, 257, "%s %s", "_NAME_", "COVDATA");
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (m.numMarketVars == 0) {
        xpmlog(TWV_MSG_GROUP, 3936, "%s", tableName(cov));
        HandleXexit(state, TWV_RC_IO, 0);
    }

    /* 4. the current table's columns */
    const int32_t cc = columnCount(state, cur);
    m.currentColumnCount = cc;
    m.currentCopier = newCopier(state, cur, cc);
    // Here the map is indexed by column number less 1 and holds the byte offset of a column found
    // only in the current table; -1 marks the rest. SetupCurrentAndMarketXV fills the same field
    // with another meaning.
    m.currentColumnMap = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (cc > 0 ? cc : 1)));
    for (int32_t j = 0; j < cc; ++j) m.currentColumnMap[j] = -1;
    m.currentDateOffset = 8;
    o.marketVarCount = m.numMarketVars + 2;
    bool dateSeen = false, replSeen = false;
    int32_t warnings = 0;
    for (int32_t j = 1; j <= cc; ++j) {
        Col c{};
        if (!describe(cur, j, &c)) HandleXexit(state, TWV_RC_IO, 0);
        // The name is dropped before the tests below, so a column that is present but rejected is
        // not appended afterwards as a remaining variable either.
        dropRft(rft, c.name);
        if (nonMarketVar(state, c.name, c.len)) {
            xpmlog(TWV_MSG_GROUP, 2242, "%s", c.name);
            continue;
        }
        if (c.desc.type != XO_NUMERIC) continue;
        const auto* covCol = static_cast<const TwvCovColumn*>(qovrsk_hashfind(m.covHash, c.name));
        // A column shared with the covariance table goes to the place already reserved for it and
        // is not counted again. Other needed columns are placed behind all the covariance
        // variables.
        if (covCol != nullptr && covCol->flag == TWV_COV_MARKET) {
            bindNumber(state, m.currentCopier, j, covCol->offset);
        } else if (!dateSeen && sameName(c.name, c.len, "_date_", 6)) {
            dateSeen = true;
            bindNumber(state, m.currentCopier, j, m.currentDateOffset);
        } else if (!replSeen && sameName(c.name, c.len, "SimulationReplication", 21)) {
            replSeen = true;
        } else if (twvenv::varNeeded(state, c.name, c.len) != 0) {
            bindNumber(state, m.currentCopier, j, curOffset);
            m.currentColumnMap[j - 1] = curOffset;
            curOffset += entryBytes(kNumWidth, getRFLagCount(state, c.name, c.len));
            ++o.marketVarCount;
        } else {
            warnColumn(&warnings, 137, 2245, c.name);
        }
    }
    if (xvgete(m.currentCopier) != XO_OK || xvgete(m.covCopier) != XO_OK || xvgete(m.covTextCopier) != XO_OK)
        HandleXexit(state, TWV_RC_RESOURCE, 0);

    /* 5-6. the remaining transformation variables; the current row */
    int32_t length = curOffset;
    o.marketVarCount += appendRemaining(state, rft, true, &length, nullptr, nullptr);
    o.marketRowWidth = length / 8;
    m.currentRow = static_cast<double*>(poolBytes(state, int64_t{8} * o.marketRowWidth));
    // Slots that no column fills, such as lags and the remaining transformation variables, thus
    // read as missing and not as a number.
    fillMissing(m.currentRow, o.marketRowWidth);

    /* 7. the market-variable table */
    NameInfo* e = marketTable(state, o.marketVarCount, false);
    // The entries follow the layout of the row: covariance variables, other columns of the current
    // table, remaining plain variables, then matrices. The first group has to lead, since
    // numMarketVars counts just that group.
    int32_t next = 2;
    for (int32_t j = 0; j < nc; ++j) {
        const TwvCovColumn& col = m.covColumns[j];
        if (col.flag != TWV_COV_MARKET) continue;
        setEntry(e[next++], col.name, col.nameLength, kNumWidth, col.offset,
                 getRFLagCount(state, col.name, col.nameLength));
    }
    for (int32_t j = 1; j <= cc; ++j) {
        if (m.currentColumnMap[j - 1] < 0) continue;
        Col c{};
        describe(cur, j, &c);
        setEntry(e[next++], c.name, c.len, kNumWidth, m.currentColumnMap[j - 1], getRFLagCount(state, c.name, c.len));
    }
    int32_t tail = curOffset;
    appendRemaining(state, rft, true, &tail, e, &next);
    qovrsk_hashdelete(rft);
}

namespace {

/* A taken column of the current table. */
struct Taken {
    int32_t column;
    // Byte offset in the current row, which becomes the offset of the variable's entry.
    int32_t offset;
    int32_t lags;
};

/* The states table's columns (step 8 of the declaration): date, market variables, extra variables. */
void bindStatesTable(RGRDStr* state) {
    TwvMarket& m = market(state);
    OSTREL_OPTIONS& o = state->options;
    XoTable* t = m.statesTable;
    const int32_t method = state->analysisItem.method;
    const int32_t ncols = columnCount(state, t);
    m.statesCopier = newCopier(state, t, ncols);
    // Marked by column number, which starts at 1, hence the extra byte. Method 7 later takes the
    // unmarked numeric columns as extra variables.
    auto* used = static_cast<uint8_t*>(poolBytes(state, ncols + 1));
    int32_t v = 0;
    // The date goes to byte 8 in each case. "_date_" is preferred for combined scenarios and
    // method 8; otherwise methods 7 and 8 must have "DATE", while methods 6 and 10 use it only
    // when it is present and numeric.
    if ((scenariosCombined(state) || method == 8) && hasColumn(t, m.vars[1].name, entryNameLength(m.vars[1]), &v)) {
        bindNumber(state, m.statesCopier, v, 8);
        used[v] = 1;
    } else if (method == 7 || method == 8) {
        if (!hasColumn(t, "DATE", 4, &v)) {
            xpmlog(TWV_MSG_GROUP, 219, "%s %s", "DATE", tableName(t));
            HandleXexit(state, TWV_RC_IO, 0);
        }
        bindNumber(state, m.statesCopier, v, 8);
        used[v] = 1;
    } else if ((method == 6 || method == 10) && hasColumn(t, "DATE", 4, &v)) {
        /* the history's dates, by which the client finds a gap before the changes are sent */
        Col c{};
        if (describe(t, v, &c) && c.desc.type == XO_NUMERIC) {
            bindNumber(state, m.statesCopier, v, 8);
            used[v] = 1;
        }
    }
    const bool lagSlots = method == 6 || method == 7 || method == 10;
    int32_t offset = 16;
    for (int32_t k = 2; k < m.numMarketVars + 2; ++k) {
        const NameInfo& e = m.vars[k];
        if (!hasColumn(t, e.name, entryNameLength(e), &v)) {
            /* the Monte Carlo rows need every variable slot */
            if (method == 7) {
                xpmlog(TWV_MSG_GROUP, 219, "%s %s", e.name, tableName(t));
                HandleXexit(state, TWV_RC_IO, 0);
            }
            continue;
        }
        if (method == 6 || method == 10) {
            /* a covariance taken from text would be one of bytes: the run stops naming the column */
            Col c{};
            if (!describe(t, v, &c) || c.desc.type != XO_NUMERIC) {
                xpmlog(TWV_MSG_GROUP, 5103, "%s %s", tableName(t), e.name);
                HandleXexit(state, TWV_RC_INPUT, 0);
            }
        }
        /* with lag slots the row has the market-variable table's layout, else one double per variable */
        const int32_t at = lagSlots ? e.attr[1] : 16 + 8 * (k - 2);
        bindNumber(state, m.statesCopier, v, at);
        used[v] = 1;
        const int32_t endAt = at + (lagSlots ? entryBytes(e.attr[0], e.attr[4]) : kNumWidth);
        // The furthest end is kept and not the last one, so the entries may come in any order of
        // offset. The extra variables start from here and cannot overlap a bound one.
        if (endAt > offset) offset = endAt;
    }
    if (method == 7) {
        m.extraVars = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * ncols));
        m.extraVarCount = 0;
        for (int32_t j = 1; j <= ncols; ++j) {
            Col c{};
            if (used[j] != 0 || !describe(t, j, &c) || c.desc.type != XO_NUMERIC) continue;
            const int32_t lags = getRFLagCount(state, c.name, c.len);
            // Extra variables have their own list, with offsets in the states row only. They do
            // not enter the market-variable table or its counts.
            setEntry(m.extraVars[m.extraVarCount++], c.name, c.len, kNumWidth, offset, lags);
            bindNumber(state, m.statesCopier, j, offset);
            offset += entryBytes(kNumWidth, lags);
        }
        m.mcColumnCount = 1 + m.numMarketVars + m.extraVarCount;
    }
    poolFree(state, used);
    if (xvgete(m.statesCopier) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    // Method 7 ends behind its extra variables, methods 8 and 9 have one double per variable (3
    // variables give 16 + 24 = 40 bytes), and methods 6 and 10 use the full width of a market row.
    // Other methods get no row buffer.
    m.stateRowBytes = method == 7 ? offset
                      : method == 8 || method == 9 ? 16 + 8 * m.numMarketVars
                      : method == 6 || method == 10 ? 8 * o.marketRowWidth
                                                    : 0;
    if (m.stateRowBytes > 0) {
        m.stateRow = static_cast<double*>(poolBytes(state, m.stateRowBytes));
        fillMissing(m.stateRow, m.stateRowBytes / 8);
    }
}

}  // namespace

// Declares the current data and then the states table, if there is one. Each half is guarded by
// its own column list, so a call after the current data has been declared can still bind the
// states table.
void SetupCurrentAndMarketXV(RGRDStr* state) {
    TwvMarket& m = market(state);
    OSTREL_OPTIONS& o = state->options;
    const int32_t method = state->analysisItem.method;
    XoTable* cur = currentTable(state);
    XoTable* states = m.statesTable;
    if (m.currentCopier == nullptr) {
        /* 1. an existing table is kept; only the columns are bound */
        const bool existing = m.vars != nullptr && o.marketVarCount > 0;
        QovRskHash* rft = collectRftVars(state);
        QovRskHash* entries = nullptr;
        if (existing) {
            entries = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(o.marketVarCount), 0,
                                                  o.nameEncoding);
            if (entries == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
            // The two fixed entries are left out of the lookup. Each name is closed with its
            // terminator first, because the hash takes it as a string key.
            for (int32_t i = 2; i < o.marketVarCount; ++i) {
                m.vars[i].terminator = '\0';
                if (qovrsk_hashinsert2(entries, &m.vars[i], m.vars[i].name, nullptr) != 0)
                    HandleXexit(state, TWV_RC_RESOURCE, 0);
            }
        }
        m.currentDateOffset = 8;
        const int32_t cc = columnCount(state, cur);
        m.currentColumnCount = cc;
        m.currentCopier = newCopier(state, cur, cc);
        m.currentColumnMap = static_cast<int32_t*>(poolBytes(state, int64_t{4} * (cc > 0 ? cc : 1)));
        auto* taken = static_cast<Taken*>(poolBytes(state, int64_t{sizeof(Taken)} * (cc > 0 ? cc : 1)));
        auto* takenMark = static_cast<uint8_t*>(poolBytes(state, cc + 1));
        auto* monte = static_cast<QovRskHash*>(state->covarianceData.monteHash);
        int32_t ntaken = 0, offset = 16, warnings = 0;

        /* 2. pass A takes the columns the states table shares, pass B the others */
        for (int32_t pass = states != nullptr ? 0 : 1; pass < 2; ++pass) {
            const bool last = pass == 1;
            // The flags start afresh in each pass, so that both passes recognize the date and
            // replication columns and keep them out of the variables. The date is bound in pass B
            // alone, and warnings are held until then too, so neither happens twice.
            bool dateSeen = false, replSeen = false;
            for (int32_t j = 1; j <= cc; ++j) {
                Col c{};
                if (!describe(cur, j, &c)) HandleXexit(state, TWV_RC_IO, 0);
                dropRft(rft, c.name);
                if (nonMarketVar(state, c.name, c.len)) {
                    if (last) xpmlog(TWV_MSG_GROUP, 2242, "%s", c.name);
                    continue;
                }
                if (c.desc.type != XO_NUMERIC || takenMark[j] != 0) continue;
                if (!dateSeen && sameName(c.name, c.len, "_date_", 6)) {
                    dateSeen = true;
                    if (last) bindNumber(state, m.currentCopier, j, m.currentDateOffset);
                    continue;
                }
                if (!replSeen && sameName(c.name, c.len, "SimulationReplication", 21)) {
                    replSeen = true;
                    continue;
                }
                if (twvenv::varNeeded(state, c.name, c.len) == 0) {
                    if (last) warnColumn(&warnings, 137, 2245, c.name);
                    continue;
                }
                const NameInfo* entry = existing ? static_cast<const NameInfo*>(qovrsk_hashfind(entries, c.name))
                                                 : nullptr;
                if (existing && entry == nullptr) {
                    if (last) xpmlog(TWV_MSG_GROUP, 3049, "%s", c.name);
                    continue;
                }
                if (!last) {
                    // For method 7 the Monte Carlo names decide what is shared, not the columns of
                    // the states table. A column that is not shared is left unmarked for pass B.
                    const bool shared = method == 7 ? monte != nullptr && qovrsk_hashfind(monte, c.name) != nullptr
                                                    : hasColumn(states, c.name, c.len, nullptr);
                    if (!shared) continue;
                }
                Taken& tk = taken[ntaken];
                tk.column = j;
                tk.lags = existing ? entry->attr[4] : getRFLagCount(state, c.name, c.len);
                // With an existing table the column goes to the offset and lag count of its entry,
                // so the layout set up earlier stays valid. Otherwise it takes the next free
                // bytes.
                tk.offset = existing ? entry->attr[1] : offset;
                if (!existing) offset += entryBytes(kNumWidth, tk.lags);
                bindNumber(state, m.currentCopier, j, tk.offset);
                // Here the map is a list of the taken column numbers in the order of binding, with
                // currentBoundCount entries in use; it is not indexed by column.
                m.currentColumnMap[ntaken++] = j;
                takenMark[j] = 1;
            }
            // Recorded between the passes so that it counts the shared variables alone. If the
            // current data has A, B and C and the states table has C and A, pass A takes A and C,
            // the count becomes 2, and B follows as the third entry. bindStatesTable relies on the
            // shared ones coming first.
            if (!last && !existing) m.numMarketVars = ntaken;
        }
        m.currentBoundCount = ntaken;

        /* 3. the Monte Carlo names are no longer needed */
        if (monte != nullptr) {
            // The pointer is cleared along with the deletion, so that no later step uses the
            // deleted hash.
            qovrsk_hashdelete(monte);
            state->covarianceData.monteHash = nullptr;
        }
        if (ntaken == 0) {
            xpmlog(TWV_MSG_GROUP, 3048, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        // Without a states table the count covers every taken column and the two fixed entries,
        // unlike the shared count above, which leaves those two out.
        if (states == nullptr && !existing) m.numMarketVars = ntaken + 2;
        if (xvgete(m.currentCopier) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);

        /* 4. simulated data may come with a scenario to combine with every state */
        if (method == 9) SetupScenAnalData(state);

        /* 5-7. the remaining transformation variables, the current row, the market-variable table */
        if (!existing) {
            int32_t length = offset;
            const int32_t remaining = appendRemaining(state, rft, true, &length, nullptr, nullptr);
            o.marketVarCount = ntaken + 2 + remaining;
            o.marketRowWidth = length / 8;
        }
        // With an existing table, marketRowWidth still has the value of the declaration that built
        // it, and the row is allocated to that width.
        m.currentRow = static_cast<double*>(poolBytes(state, int64_t{8} * o.marketRowWidth));
        fillMissing(m.currentRow, o.marketRowWidth);
        if (!existing) {
            NameInfo* e = marketTable(state, o.marketVarCount, false);
            int32_t next = 2;
            for (int32_t i = 0; i < ntaken; ++i) {
                Col c{};
                describe(cur, taken[i].column, &c);
                setEntry(e[next++], c.name, c.len, kNumWidth, taken[i].offset, taken[i].lags);
            }
            // Starts again from the end of the taken columns, so the entries get the same offsets
            // that were counted when the row was sized.
            int32_t tail = offset;
            appendRemaining(state, rft, true, &tail, e, &next);
            /* the variables the combined scenario moves go to the front and are sent with every state */
            if (scenariosCombined(state)) {
                // This needs the finished table, because it rearranges the entries. The moved
                // variables are added to the leading count, which is limited to the number of
                // variables without the two fixed entries.
                AddScenRFVars(state);
                const int32_t moved = state->scenState != nullptr ? state->scenState->movedCount : 0;
                m.numMarketVars = std::min(m.numMarketVars + moved, o.marketVarCount - 2);
            }
        }
        poolFree(state, taken);
        poolFree(state, takenMark);
        qovrsk_hashdelete(rft);
        if (entries != nullptr) qovrsk_hashdelete(entries);
    }

    /* 8. the states table */
    if (states != nullptr && m.statesCopier == nullptr) bindStatesTable(state);
}

// Rebuilds the variable table from the descriptions stored with a cube. The result is 0 when done
// or when there are no variables, and 1 when the descriptions are absent or their number differs
// from marketVarCount; in that case the present table is left untouched.
int32_t TwvMarketVarsFromCube(RGRDStr* state) {
    const TwvCubeDesc& d = state->cubeDesc;
    const int32_t n = state->options.marketVarCount;
    if (n <= 0) return 0;
    if (d.mktDescs == nullptr || d.mktDescCount != n) return 1;
    NameInfo* v = marketTable(state, n, false);
    // The loop starts at 0, so the cube's own first two descriptions replace the fixed entries
    // that marketTable has just set. Offsets, widths and lags come from the cube and are not
    // worked out again.
    for (int32_t i = 0; i < n; ++i) {
        const TwvMktVarDesc& m = d.mktDescs[i];
        setEntry(v[i], m.name, textLength(m.name, 32), m.width, m.offset, m.lagCount);
    }
    return 0;
}
