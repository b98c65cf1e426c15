/*
** The instrument values of a LOAD_VALUES run: the INPUT statement (price
** table, replications, interval, horizons, value columns), the layout of
** the price table into a key part and value blocks with the check of the
** first instrument's rows, and the stream of one price record per
** instrument to the grid.
*/
#include <cmath>
#include <cstring>

#include "calendar/calendar.h"
#include "client/front/morvane.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvstore.h"
#include "client/front/twvtavrel.h"
#include "client/gui/twvgui.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvposition.h"
#include "qov/sup.h"
#include "qovcmp.h"

namespace {

constexpr int32_t kGroup = 975;
// These are the slot numbers under which the INPUT statement's parse node holds its operands. They
// have to agree with the numbering the node was filled by, since the twvSlot calls find an operand
// by number alone.
constexpr int32_t kSlotTable = 1;
constexpr int32_t kSlotVars = 2;
constexpr int32_t kSlotNreps = 3;
constexpr int32_t kSlotHorizons = 4;
constexpr int32_t kSlotInterval = 5;
// Room for 32 name characters and a terminating NUL in each entry of the statement's variable
// list; place() cuts column names at the same 32 characters.
constexpr int32_t kNameWidth = 33;
constexpr int32_t kLabelWidth = 10;
constexpr uint32_t kPositionsByReader = 0x2000u;   /* positions come through the position-table reader */
constexpr uint32_t kRunStatesFromTable = 0x800u;   /* market states read from a table */
constexpr uint32_t kModeProjectMethods = 0x100u;   /* the project has project-level methods */
constexpr XoStatus kColumnSkipped = 129140;        /* xvname: a column the layout does not see */

int32_t textLen(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

bool sameName(const char* a, int32_t an, const char* b) { return twvSameNameFold(a, an, b, textLen(b)); }

// Returns zeroed memory or ends the run. A failed allocation and a size of 0 or less both go to
// HandleXexit, so callers use the result without a null test but must not ask for an empty array;
// buildHorizons skips its arrays for that reason when the count is 0.
void* poolBytes(RGRDStr* state, int64_t bytes) {
    QOVPool* pool = state->procPool;
    void* p = bytes > 0 ? pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

XoTable* priceTable(const RGRDStr* state) { return static_cast<XoTable*>(state->inputPrices.request.table); }

// A missing number is a NaN, which never compares equal to 0, so it needs a test of its own.
bool missingOrZero(double v) { return std::isnan(v) || v == 0; }

// Copies the bytes instead of casting the pointer, so the read does not depend on the alignment or
// declared type of the row buffer.
double numberAt(const uint8_t* row, int64_t offset) {
    double v;
    std::memcpy(&v, row + offset, 8);
    return v;
}

/* The horizons of the statement: the HORIZONS= numbers, or the one horizon 1; the state's arrays replaced. */
void buildHorizons(RGRDStr* state, const QovpStmtNode* node, int32_t count, bool listed) {
    // Relies on the interval and the base date being set already, which is why TwvHandleInputStmt
    // settles both before it calls here. The old count drives the release of the label strings,
    // and those have to go before the array that points to them.
    RgrdHorizons& h = state->queryResults.horizons;
    if (h.labels != nullptr)
        for (int32_t i = 0; i < h.count; ++i) poolFree(state, h.labels[i]);
    poolFree(state, h.labels);
    poolFree(state, h.values);
    poolFree(state, h.dates);
    h.labels = nullptr;
    h.values = nullptr;
    h.dates = nullptr;
    h.count = 0;
    if (count > 0) {
        h.values = static_cast<int32_t*>(poolBytes(state, int64_t{4} * count));
        h.dates = static_cast<double*>(poolBytes(state, int64_t{8} * count));
        h.labels = static_cast<char**>(poolBytes(state, int64_t{sizeof(char*)} * count));
    }
    XoFormatInfo dates{};
    const bool haveFormat = xfrname("NLDATES", 7, 'F', &dates) == XO_OK;
    // If the format is not found, the state keeps the date format it had, and the labels below are
    // written with that one.
    if (haveFormat) state->dateFormat = dates;
    const OSTREL_OPTIONS& o = state->options;
    int32_t align = o.intervalAlign != 0 ? o.intervalAlign : 'B';
    const double* listedValues = nullptr;
    if (listed) listedValues = static_cast<const double*>(qovp_node_slot(node, kSlotHorizons)->ptr);
    for (int32_t i = 0; i < count; ++i) {
        // Listed horizons are doubles and lose any fraction here: 5.7 becomes 5. Each date is
        // computed from the base date itself, not from the previous horizon, so the list needs no
        // particular order or spacing at this point.
        const int32_t n = listedValues != nullptr ? static_cast<int32_t>(listedValues[i]) : 1;
        IntervalDesc cache{};
        const double date = qovzintnx3(&h.interval, &align, &cache, o.baseDate, static_cast<double>(n));
        h.values[i] = n;
        h.dates[i] = date;
        h.labels[i] = static_cast<char*>(poolBytes(state, kLabelWidth + 1));
        // The label starts as ten blanks, so a date that cannot be formatted leaves a blank label,
        // not an empty or null one. The eleventh byte takes the NUL.
        std::memset(h.labels[i], ' ', kLabelWidth);
        if (xpfs(&state->dateFormat, kLabelWidth, date, h.labels[i]) == 0)
            wzstjls(h.labels[i], kLabelWidth, 'L', nullptr, nullptr);
        h.labels[i][kLabelWidth] = '\0';
    }
    h.count = count;
    TwvMakeBaseDate(state, &state->dateFormat);
}

/* One column of the price table as the layout sees it. */
struct PriceColumn {
    XoVarDesc desc;
    // The table's own column number, counted from 1; 0 is therefore free to mean "no such column"
    // in TwvSetupPricesXV.
    int32_t   varnum;
    bool      keep;               /* a value column */
};

/* Lay out column varnum at the row's end as entry e; a key entry when key is set. */
void place(RGRDStr* state, TwvPrices& pr, int32_t varnum, const char* name, int32_t nameLength, bool numeric,
           int32_t hostLength, bool forceChar, bool key) {
    // The name-info record, the offset and the column-get binding are all made for the same entry,
    // so the three stay in step. There is no bounds test: entries and offsets must already have
    // room for every column that will be placed.
    const int32_t e = pr.entryCount++;
    NameInfo& r = pr.entries[e];
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.name, name, static_cast<size_t>(nameLength > 32 ? 32 : nameLength));
    const bool character = forceChar || !numeric;
    r.kind = character ? TWV_NAMEINFO_CHAR : TWV_NAMEINFO_NUMERIC;
    // A numeric column takes 8 bytes even when forceChar is set. Forcing changes the kind and the
    // recorded length of the entry, not the way the value is fetched into the row.
    const int32_t width = numeric ? 8 : hostLength;
    r.attr[0] = forceChar ? hostLength : width;
    r.attr[1] = static_cast<int32_t>(pr.rowLength);
    r.attr[4] = key ? -1 : 0;
    pr.offsets[e] = pr.rowLength;
    if (xvgetd(pr.columnGet, varnum, pr.rowLength, nullptr, width, 8, 0, 0) != XO_OK) {
        xpmlog(kGroup, 3020, "%.*s", nameLength, name);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    // Character widths are rounded up to a multiple of 8, so every offset in the row is one too
    // and the doubles that follow stay aligned. A 13-byte text records length 13 but moves the row
    // end by (13 + 7) / 8 * 8 = 16.
    pr.rowLength += numeric ? 8 : (hostLength + 7) / 8 * 8;
}

/* Column name found in the table: its number and description, or false. */
bool findColumn(XoTable* t, const char* name, int32_t* varnum, XoVarDesc* desc) {
    // Either step can fail, so the number and description are to be used only after a true result.
    if (xvfind(t, name, textLen(name), varnum, 0) != XO_OK) return false;
    return xvname(t, *varnum, desc) == XO_OK;
}

bool inList(const TwvPrices& pr, const char* name, int32_t len) {
    // An empty list matches nothing here, although no list means "take all numeric columns"; the
    // caller has to test varCount itself.
    for (int32_t i = 0; i < pr.varCount; ++i)
        if (sameName(name, len, pr.varNames[i])) return true;
    return false;
}

/* A row's SimulationTime and SimulationReplication (when present) are missing or 0. */
bool isBaseRow(const TwvPrices& pr) {
    // The base row carries an instrument's unsimulated values. Without a replication column the
    // time alone decides. Both offsets must have been set by the layout before this is called.
    if (!missingOrZero(numberAt(pr.row, pr.timeOffset))) return false;
    return pr.hasReplication == 0 || missingOrZero(numberAt(pr.row, pr.replicationOffset));
}

[[noreturn]] void badRow(RGRDStr* state, int32_t number, const char* fmt, const char* column, int64_t r,
                         int32_t a, int32_t b) {
    // The format picks how many of the trailing values are printed; callers pass 0 for those it
    // does not use. The function can be declared noreturn only because HandleXexit does not come
    // back.
    xpmlog(kGroup, number, fmt, column, static_cast<long long>(r), a, b);
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* The order of the first instrument's rows and the first row after it. */
void checkFirstInstrument(RGRDStr* state) {
    // The expected order is a base row, then all replications of horizon 1, then all of horizon 2,
    // and so on. With 2 replications and 2 horizons, rows 2 to 5 must be (time, replication) =
    // (1,1), (1,2), (2,1), (2,2), and row 6 must be the next instrument's base row. h and k hold
    // the pair expected next. A table that ends early simply ends the loop; a short last
    // instrument is reported by TwvSendPriceValues.
    TwvPrices& pr = state->gridClient.prices;
    XoTable* t = priceTable(state);
    const int32_t nreps = state->runInfo.numReplications;
    const int32_t horizons = state->queryResults.horizons.count;
    xbyrwnd(t, 66);
    int64_t r = 0;
    bool complete = false;
    int32_t h = 1, k = 1;
    char instId[256] = {};
    // The ID is compared on at most its first 256 bytes, the size of the local copy.
    const int32_t idLength = pr.instIdLength < 256 ? pr.instIdLength : 256;
    while (xybyget(t) == XO_OK) {
        ++r;
        xyvget(pr.columnGet, pr.row);
        if (r == 1) {
            if (!isBaseRow(pr)) badRow(state, 2017, "%s %lld", "SimulationTime", r, 0, 0);
            std::memcpy(instId, pr.row + pr.instIdOffset, static_cast<size_t>(idLength));
            // With no replications or no horizons an instrument consists of its base row alone, so
            // the very next row must already be another base row.
            complete = nreps == 0 || horizons == 0;
            continue;
        }
        // This branch sees the first row after a full instrument. Once that row proves to be a
        // base row the check is over, and later instruments are not examined.
        if (complete) {
            if (!isBaseRow(pr)) {
                const bool timeSet = !missingOrZero(numberAt(pr.row, pr.timeOffset));
                xpmlog(kGroup, 2022, "%s %lld %d %d", timeSet ? "SimulationTime" : "SimulationReplication",
                       static_cast<long long>(r), nreps, horizons);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
            return;
        }
        const double time = numberAt(pr.row, pr.timeOffset);
        // NaN has to be caught first, because every comparison below is false for it and the row
        // would pass as the expected one.
        if (std::isnan(time)) {
            xpmlog(kGroup, 2023, "%s %lld %d %d", "SimulationTime", static_cast<long long>(r), nreps, horizons);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (time > horizons || time < 1) badRow(state, 2018, "%s %lld %d", "SimulationTime", r, horizons, 0);
        // Together the two tests demand that time equals h exactly, so a fractional value such as
        // 1.5 is refused as well. They are kept apart to log a different message for a time that
        // comes too early and one that comes too late.
        if (time > h) badRow(state, 2020, "%s %lld %d", "SimulationTime", r, nreps, 0);
        if (time < h) badRow(state, 2021, "%s %lld %d", "SimulationTime", r, nreps, 0);
        if (pr.hasReplication != 0) {
            const double rep = numberAt(pr.row, pr.replicationOffset);
            if (std::isnan(rep)) badRow(state, 2020, "%s %lld %d", "SimulationReplication", r, nreps, 0);
            if (rep != k) badRow(state, 2018, "%s %lld %d", "SimulationReplication", r, nreps, 0);
        }
        // Replications run fastest: k counts up to nreps, then starts again at 1 for the next
        // horizon. The last pair sets complete, leaving the following row to the base-row branch
        // above.
        if (h == horizons && k == nreps) {
            complete = true;
        } else if (k == nreps) {
            ++h;
            k = 1;
        } else {
            ++k;
        }
        if (std::memcmp(instId, pr.row + pr.instIdOffset, static_cast<size_t>(idLength)) != 0)
            badRow(state, 2019, "%s %lld %d", "InstID", r, nreps * horizons + 1, 0);
    }
}

}  // namespace

void TwvHandleInputStmt(RGRDStr* state, QovpStmtNode* node) {
    // The functions here build on each other's results. This one opens the table and fixes
    // replications, horizons and the variable list; TwvSetupPricesXV lays out the columns from
    // them, checks the first instrument and calls TwvFinalizePricesForGrid; TwvSendPriceValues
    // then streams the records, and TwvClosePriceTable comes last.
    if (state->taskKind != TWV_TASK_LOAD_VALUES) {
        xpmlog(kGroup, 2009, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    RgrdTableRequest& req = state->inputPrices.request;
    // An open table means an INPUT statement was already taken. A further one is logged and
    // ignored, leaving the first one's settings as they are.
    if (req.table != nullptr) {
        xpmlog(kGroup, 2010, nullptr);
        return;
    }
    TwvPrices& pr = state->gridClient.prices;
    OSTREL_OPTIONS& o = state->options;
    const bool byReader = (static_cast<uint32_t>(state->engineFlags) & kPositionsByReader) != 0;
    int64_t rows = -1;
    if (QovpTableRef* ref = twvSlotTable(node, kSlotTable)) {
        XoOpenBlock ob;
        TwvReadBlock(ref, &ob);
        XoTable* t = nullptr;
        const XoStatus st = xoopen(&t, &ob);
        if (st != XO_OK || t == nullptr) {
            xprrlog(static_cast<QovStatus>(st));
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
        req.ref = ref;
        req.table = t;
        // The second query is tried when the first fails or does not know the number of rows. A
        // count that stays at -1 is accepted as unknown; only a known count of 0 ends the run.
        if (xoinfo(t, XO_INFO_NOBS, &rows) != XO_OK || rows == -1) {
            rows = -1;
            xoinfo(t, XO_INFO_NOBS2, &rows);
        }
        if (rows == 0) HandleXexit(state, TWV_RC_INPUT, 0);
    } else if (!byReader) {
        xpmlog(kGroup, 2011, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }

    int32_t nreps = 1;
    if (twvSlotGiven(node, kSlotNreps)) {
        nreps = twvSlotInt(node, kSlotNreps, 1);
    } else {
        xpmlog(kGroup, 2006, "%d", 1);
    }
    // Read before the next line can replace it, because the comparison further down needs the
    // stored number. With user states the stored number stays in force and the statement must
    // match it.
    const int32_t storedReps = state->runInfo.numReplications;
    if (o.userStates == 0) state->runInfo.numReplications = nreps;
    if (nreps == 0) o.runFlags |= kRunStatesFromTable;

    RgrdHorizons& hz = state->queryResults.horizons;
    const char* interval = twvSlotText(node, kSlotInterval);
    QOVChar wide[64] = {};
    const int32_t wn = interval != nullptr ? TwvToWide(interval, textLen(interval), wide, 63) : 0;
    // A missing interval, one that cannot be converted and one that is not recognized all fall
    // back to WEEKDAY. The buffer is zeroed and one character longer than the limit passed, so the
    // text stays terminated.
    if (wn <= 0 || qovzintstr(wide, wn, &hz.interval) != 0) qovzintstr(L"WEEKDAY", 7, &hz.interval);

    const int32_t listed = twvSlotListCount(node, kSlotHorizons);
    int32_t count = 1;
    bool useList = false;
    // The horizon count is the length of the list, or 1 without a list. With NREPS 0 a given
    // HORIZONS list is not used: the count becomes 0 and the message says so.
    if (nreps != 0) {
        if (listed > 0) {
            count = listed;
            useList = true;
        } else {
            xpmlog(kGroup, 2007, "%d", 1);
        }
    } else if (twvSlotGiven(node, kSlotHorizons)) {
        xpmlog(kGroup, 2260, nullptr);
        count = 0;
    } else {
        xpmlog(kGroup, 2007, "%d", 1);
    }
    if (o.userStates != 0) {
        // hz.count is still the earlier count here. The test must come before buildHorizons, which
        // overwrites it with the new one.
        if (hz.count != count || storedReps != nreps) {
            xpmlog(kGroup, 993, "%d %d %d %d", storedReps, hz.count, nreps, count);
            HandleXexit(state, TWV_RC_IO, 0);
        }
    }
    // A base date of 0 counts as not given, the same as a missing one, and today's date takes its
    // place before the horizon dates are computed from it.
    if (o.baseDate == 0 || std::isnan(o.baseDate)) {
        xpmlog(kGroup, 2012, nullptr);
        o.baseDate = ztoday();
    }
    buildHorizons(state, node, count, useList);

    const int32_t vars = twvSlotListCount(node, kSlotVars);
    if (vars > 0) {
        pr.varNames = TwvGetListOfNames(state, node, kNameWidth, vars, kSlotVars);
        if (pr.varNames == nullptr) {
            xpmlog(kGroup, 2024, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        pr.varCount = vars;
    }

    TwvPositions& p = state->gridClient.positions;
    if (byReader) {
        pr.rowCount = 0;
        // -1 marks the number of positions as not yet known; TwvSendPriceValues replaces it with
        // the number of records it sent.
        p.positionCount = -1;
    } else {
        pr.rowCount = rows;
        const int64_t per = int64_t{nreps} * count;
        p.positionCount = nreps < 1 || per == 0
                              ? static_cast<int32_t>(rows)
                              : static_cast<int32_t>(static_cast<uint64_t>(rows - 1) / static_cast<uint64_t>(per));
    }
}

void TwvSetupPricesXV(RGRDStr* state) {
    TwvPrices& pr = state->gridClient.prices;
    XoTable* t = priceTable(state);
    const OSTREL_OPTIONS& o = state->options;
    if (t == nullptr) {
        xpmlog(kGroup, 2011, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const bool keptWithCube = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    const bool projectMethods = (o.modeFlags & kModeProjectMethods) != 0;
    const int32_t nreps = state->runInfo.numReplications;
    int32_t columns = 0;
    if (xvallvr(t, &columns) != XO_OK || columns <= 0) HandleXexit(state, TWV_RC_IO, 0);

    /* the required and optional columns, in the order they are laid out */
    struct Wanted {
        int32_t   varnum;
        XoVarDesc desc;
        const char* name;
        int32_t   nameLength;
        bool      key;
        bool      forceChar;
    };
    // When positions are kept with the cube, the cross-class variables are not placed from here,
    // so none are looked up in the price table.
    const int32_t cross = keptWithCube || state->classVars.crossVars == nullptr ? 0 : state->classVars.crossCount;
    // The five extra places are for InstID, InstType, Currency, SimulationTime and
    // SimulationReplication, the most that can be added after the cross-class variables.
    auto* wanted = static_cast<Wanted*>(poolBytes(state, int64_t{sizeof(Wanted)} * (cross + 5)));
    int32_t nWanted = 0;
    int32_t keyCount = 0;
    auto want = [&](int32_t varnum, const XoVarDesc& d, const char* name, int32_t len, bool key, bool forceChar) {
        // The first request for a column wins, along with its key and forceChar settings. If
        // InstID is also a cross-class variable, it keeps the place and type it got in the loop
        // over those variables.
        for (int32_t i = 0; i < nWanted; ++i)
            if (wanted[i].varnum == varnum) return;   /* a column already placed is not placed again */
        wanted[nWanted++] = Wanted{varnum, d, name, len, key, forceChar};
        if (key) ++keyCount;
    };
    for (int32_t i = 0; i < cross; ++i) {
        const TwvCrossClassVar& v = *state->classVars.crossVars[i];
        int32_t varnum = 0;
        XoVarDesc d{};
        if (xvfind(t, v.name, v.nameLength, &varnum, 0) != XO_OK || xvname(t, varnum, &d) != XO_OK) {
            xpmlog(kGroup, 2013, "%.*s", static_cast<int>(v.nameLength), v.name);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        want(varnum, d, v.name, v.nameLength, true, false);
    }
    int32_t varnum = 0;
    XoVarDesc d{};
    if (!findColumn(t, "InstID", &varnum, &d)) {
        xpmlog(kGroup, 2014, "%s", "InstID");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    want(varnum, d, "InstID", 6, true, true);
    // Saved because varnum is reused by each later search; the layout loop recognizes the column
    // by this number.
    const int32_t instIdVar = varnum;
    // InstType may be absent unless the project has project-level methods. Currency follows the
    // same rule below, but is looked for only with user states.
    if (findColumn(t, "InstType", &varnum, &d)) {
        want(varnum, d, "InstType", 8, true, true);
    } else if (projectMethods) {
        xpmlog(kGroup, 2014, "%s", "InstType");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    if (o.userStates != 0) {
        if (findColumn(t, "Currency", &varnum, &d)) {
            want(varnum, d, "Currency", 8, true, true);
        } else if (projectMethods) {
            xpmlog(kGroup, 2091, nullptr);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
    }
    /* a character SimulationTime or SimulationReplication cannot be checked or sent: refused like a missing one */
    if (!findColumn(t, "SimulationTime", &varnum, &d) || d.type != XO_NUMERIC) {
        xpmlog(kGroup, 2014, "%s", "SimulationTime");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    // Not a key: the time differs from row to row, so it travels in every value block and not in
    // the key part that is sent once per instrument.
    want(varnum, d, "SimulationTime", 14, false, false);
    const int32_t timeVar = varnum;
    int32_t repVar = 0;
    if (findColumn(t, "SimulationReplication", &varnum, &d)) {
        if (d.type != XO_NUMERIC) {
            xpmlog(kGroup, 2014, "%s", "SimulationReplication");
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        want(varnum, d, "SimulationReplication", 21, false, false);
        // Stays 0 when the table has no such column, which is accepted only when the run has no
        // replications.
        repVar = varnum;
    } else if (nreps != 0) {
        xpmlog(kGroup, 2015, "%d %s", nreps, "SimulationReplication");
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    int32_t collateralVar = 0;
    // A missing Collateral column is only logged and the run goes on; a character one ends it.
    if (o.mitCount != 0) {
        if (!findColumn(t, "Collateral", &varnum, &d)) {
            xpmlog(kGroup, 2211, "%s", "Collateral");
        } else if (d.type != XO_NUMERIC) {
            xpmlog(kGroup, 2221, "%s", "Collateral");
            HandleXexit(state, TWV_RC_INVALID, 0);
        } else {
            collateralVar = varnum;
        }
    }

    /* every other column in table order: the value columns */
    auto* cols = static_cast<PriceColumn*>(poolBytes(state, int64_t{sizeof(PriceColumn)} * columns));
    int32_t values = 0;
    for (int32_t j = 1; j <= columns; ++j) {
        PriceColumn& c = cols[j - 1];
        c.varnum = j;
        const XoStatus st = xvname(t, j, &c.desc);
        // The zeroed entry keeps keep at false, so a skipped column is passed over later without a
        // test of its own.
        if (st == kColumnSkipped) continue;
        if (st != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
        bool laid = false;
        for (int32_t i = 0; i < nWanted; ++i) laid = laid || wanted[i].varnum == j;
        if (laid) continue;
        const char* name = c.desc.name;
        const int32_t len = c.desc.nameLen;
        const bool numeric = c.desc.type == XO_NUMERIC;
        const bool listed = pr.varCount > 0 && inList(pr, name, len);
        // Collateral is kept even if the statement's variable list does not name it.
        if (j == collateralVar) {
            c.keep = true;
        } else if (listed && !numeric) {
            xpmlog(kGroup, 2016, "%.*s", static_cast<int>(len), name);
        } else {
            // Without a list, every remaining numeric column except _date_ is kept; with one, only
            // the numeric columns it names. For a list of Price and Delta, a numeric Gamma column
            // is left out and a character Delta is logged and left out.
            c.keep = numeric && !sameName(name, len, "_date_") && (pr.varCount == 0 || listed);
        }
        if (c.keep) ++values;
    }

    // Exactly the number of place() calls made below, which sizes the entries, the offsets and the
    // column-get binding alike.
    const int32_t entries = nWanted + values;
    pr.entries = static_cast<NameInfo*>(poolBytes(state, int64_t{sizeof(NameInfo)} * entries));
    pr.offsets = static_cast<int64_t*>(poolBytes(state, int64_t{8} * entries));
    if (xvgeti(t, entries, &pr.columnGet) != XO_OK) HandleXexit(state, TWV_RC_RESOURCE, 0);
    pr.entryCount = 0;
    pr.rowLength = 0;
    pr.hasReplication = repVar != 0 ? 1 : 0;
    for (int32_t i = 0; i < nWanted; ++i) {
        const Wanted& w = wanted[i];
        // Keys are placed in a pass of their own so that they form one unbroken stretch at the
        // start of the row. The length of that stretch, taken after the loop as keyLength, is
        // where the value part begins.
        if (!w.key) continue;
        if (w.varnum == instIdVar) {
            // The offset must be taken before place() moves the row end. The length is that of the
            // bytes actually held, 8 for a numeric ID.
            pr.instIdOffset = pr.rowLength;
            pr.instIdLength = w.desc.type == XO_NUMERIC ? 8 : w.desc.length;
        }
        place(state, pr, w.varnum, w.name, w.nameLength, w.desc.type == XO_NUMERIC, w.desc.length, w.forceChar, true);
        /*
        ** Without kept positions the value rows hold the cross-class variables:
        ** the cube records each at the width it is laid out at (kept positions
        ** lay them out themselves).
        */
        const int32_t x = keptWithCube ? -1 : TwvFindClassVar(state, w.name, w.nameLength);
        if (x >= 0 && state->classVars.crossVars != nullptr && pr.entries[pr.entryCount - 1].kind == TWV_NAMEINFO_CHAR)
            state->classVars.crossVars[x]->length = pr.entries[pr.entryCount - 1].attr[0];
    }
    pr.keyCount = keyCount;
    pr.keyLength = static_cast<int32_t>(pr.rowLength);
    for (int32_t i = 0; i < nWanted; ++i) {
        const Wanted& w = wanted[i];
        if (w.key) continue;
        // As with the ID, the current row end is this column's offset only until place() has run.
        if (w.varnum == timeVar) pr.timeOffset = pr.rowLength;
        if (w.varnum == repVar) pr.replicationOffset = pr.rowLength;
        place(state, pr, w.varnum, w.name, w.nameLength, true, 8, false, false);
    }
    for (int32_t j = 0; j < columns; ++j) {
        const PriceColumn& c = cols[j];
        if (c.keep) place(state, pr, c.varnum, c.desc.name, c.desc.nameLen, true, 8, false, false);
    }
    if (xvgete(pr.columnGet) != XO_OK || xvsele(t) != XO_OK) HandleXexit(state, TWV_RC_IO, 0);
    poolFree(state, cols);
    poolFree(state, wanted);
    // The row can be allocated only now that its length is final. checkFirstInstrument needs it,
    // the finished binding and the three offsets, so it comes after all of them.
    pr.row = static_cast<uint8_t*>(poolBytes(state, pr.rowLength));
    checkFirstInstrument(state);
    TwvFinalizePricesForGrid(state);
}

void TwvFinalizePricesForGrid(RGRDStr* state) {
    TwvPrices& pr = state->gridClient.prices;
    // One block for the base row and one for each pair of replication and horizon: 2 replications
    // and 2 horizons give 5. Without replications only the base block remains.
    const int64_t blocks = int64_t{state->runInfo.numReplications} * state->queryResults.horizons.count + 1;
    pr.recordLength = pr.rowLength + int64_t{pr.entryCount - pr.keyCount} * 8 * blocks;
    poolFree(state, pr.record);
    pr.record = static_cast<uint8_t*>(poolBytes(state, pr.recordLength));
    /* the load-value variables the grid takes the value rows by: every laid-out column */
    TwvPositions& positions = state->gridClient.positions;
    // These fields point at the same arrays as the price state; nothing is copied, so the arrays
    // must outlive both users.
    positions.values.count = pr.entryCount;
    positions.values.info = pr.entries;
    positions.values.offsets = pr.offsets;
    positions.values.rowLength = pr.rowLength;
    positions.valueKeyCount = pr.keyCount;
    const OSTREL_OPTIONS& o = state->options;
    if ((o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0) return;
    // Counts the leading entries that serve as position variables. The layout put the cross-class
    // variables first, then InstID, then InstType, so a count is enough to select them. Two
    // cross-class variables, neither of them InstID or InstType, give 3, or 4 with project-level
    // methods.
    int32_t n = state->classVars.crossVars != nullptr ? state->classVars.crossCount : 0;
    if (TwvFindClassVar(state, "InstID", 6) < 0) ++n;
    if ((o.modeFlags & kModeProjectMethods) != 0 && TwvFindClassVar(state, "InstType", 8) < 0) ++n;
    TwvPosVarSet& pos = positions.pos;
    pos.count = n;
    pos.info = pr.entries;
    pos.offsets = pr.offsets;
}

int32_t TwvSendPriceValues(RGRDStr* state) {
    TwvPrices& pr = state->gridClient.prices;
    QovGridChannel* ch = state->gridChannel;
    XoTable* t = priceTable(state);
    const int32_t nreps = state->runInfo.numReplications;
    const int64_t perInstrument = int64_t{nreps} * state->queryResults.horizons.count;
    const int64_t total = nreps > 0 && perInstrument > 0 ? (pr.rowCount - 1) / perInstrument : pr.rowCount;
    // Progress is logged about every tenth of the total: 25 gives a step of 2. Below 10 the step
    // would be 0, which cannot be used as a divisor, so the total itself is taken.
    int64_t step = static_cast<int64_t>(static_cast<double>(total) / 10.0);
    if (step == 0) step = total;
    const auto length = static_cast<int32_t>(pr.recordLength);
    const TwvChannelWriter w{ch};
    // The stream opens with the record length and the key length. Each record then follows behind
    // its own 4-byte length, and a length of 0 ends the stream.
    w.i32(length);
    w.i32(pr.keyLength);
    // From here on rowCount means records sent, no longer table rows, so the total has to be
    // worked out before this line.
    pr.rowCount = 0;
    // checkFirstInstrument has already read rows from this table, so reading has to start over.
    xbyrwnd(t, 66);
    const int64_t valueBytes = int64_t{pr.entryCount - pr.keyCount} * 8;
    const int64_t rowsPerRecord = nreps == 0 ? 1 : perInstrument + 1;
    int64_t inRecord = 0;
    while (xybyget(t) == XO_OK) {
        xyvget(pr.columnGet, pr.row);
        // The key part is taken from the instrument's first row only. Rows are grouped by number
        // alone, so each instrument's rows must stand together and be complete.
        if (inRecord == 0) std::memcpy(pr.record, pr.row, static_cast<size_t>(pr.keyLength));
        // Row inRecord, counted from 0, fills its own block behind the key part. With a 48-byte
        // key part and 40 value bytes, the third row goes to 48 + 2 * 40 = 128.
        std::memcpy(pr.record + pr.keyLength + inRecord * valueBytes, pr.row + pr.keyLength,
                    static_cast<size_t>(valueBytes));
        if (++inRecord < rowsPerRecord) continue;
        inRecord = 0;
        // A failed write returns 1 at once, without the closing 0 length.
        if (ch->write(ch, &length, 4) != QOV_OK || ch->write(ch, pr.record, length) != QOV_OK) {
            xpmlog(kGroup, 909, nullptr);
            return 1;
        }
        ++pr.rowCount;
        if ((step > 0 && pr.rowCount % step == 0) || pr.rowCount == total)
            xpmlog(kGroup, 908, "%lld %lld", static_cast<long long>(pr.rowCount), static_cast<long long>(total));
    }
    w.i32(0);
    if (inRecord != 0) {
        /* the last instrument is short of rows: it is not sent, and the log says which one */
        xpslog("WARNING: The last instrument %.*s has %lld of its %lld rows and is not sent.", pr.instIdLength,
               reinterpret_cast<const char*>(pr.record + pr.instIdOffset), static_cast<long long>(inRecord),
               static_cast<long long>(rowsPerRecord));
    }
    TwvPositions& p = state->gridClient.positions;
    if (p.positionCount == -1) p.positionCount = static_cast<int32_t>(pr.rowCount);
    return 0;
}

void TwvClosePriceTable(RGRDStr* state) {
    TwvPrices& pr = state->gridClient.prices;
    // The binding is released before the table it was made for is closed. Both pointers are
    // cleared, so a second call does nothing, and TwvHandleInputStmt would accept an INPUT
    // statement again.
    if (pr.columnGet != nullptr) xvgett(pr.columnGet);
    pr.columnGet = nullptr;
    RgrdTableRequest& req = state->inputPrices.request;
    if (req.table != nullptr) xoclose(static_cast<XoTable*>(req.table), 0);
    req.table = nullptr;
}
