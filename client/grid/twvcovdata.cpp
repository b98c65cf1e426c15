/*
** Covariance and simulation data: choosing and opening the market tables
** of a run at statement time (current data, covariance, history,
** simulated or changes data), the Monte Carlo variable set, and the three
** senders of covariance matrices, covariance history and Monte Carlo data.
** Called by the PRICE options of the front end and the send sequences.
*/
#include <climits>
#include <cstdio>
#include <initializer_list>

#include "client/front/twvstore.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmktint.h"
#include "qov/ext/qovmonte.h"
#include "qovrskhash.h"

using namespace twvmkt;

namespace {

// Stride of the name block built by CreateHashFromMonteVars: names are cut to 32 bytes, which
// leaves one byte behind the longest.
constexpr int32_t kNameSlot = 33;

// Null when the analysis has no simulation specification, so callers test the result before they
// use it.
const twvrec::SimSpec* simSpec(const RGRDStr* state) {
    return static_cast<const twvrec::SimSpec*>(state->priceSetup.simSpec);
}
const twvrec::DNSpec* dnSpec(const RGRDStr* state) {
    return static_cast<const twvrec::DNSpec*>(state->priceSetup.dnSpec);
}

/* The printed name of an interval code. */
const char* intervalName(int32_t code) {
    // Neighbouring codes share a printed name, such as 29 and 30 for WEEK. The text serves message
    // 2535 only; matching is done on the codes themselves.
    switch (code) {
    case 0: return "NONE";
    case 25: return "DAY";
    case 27: return "WEEKDAY";
    case 28: return "BUSDAY";
    case 29: case 30: return "WEEK";
    case 35: return "TENDAY";
    case 38: case 40: case 43: case 45: return "MONTH";
    case 49: case 50: return "QUARTER";
    case 54: case 55: return "HALFYEAR";
    case 58: case 60: return "YEAR";
    default: return "UNDEF";
    }
}

// Keeps a null name away from strlen and from %s in the messages.
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Callers continue without a test after this call, so it relies on HandleXexit not coming back.
// The text goes through "%s", so a percent sign in a table name is not read as a format.
[[noreturn]] void leave(RGRDStr* state, int32_t message, const char* arg) {
    if (arg != nullptr) {
        xpmlog(TWV_MSG_GROUP, message, "%s", arg);
    } else {
        xpmlog(TWV_MSG_GROUP, message, nullptr);
    }
    HandleXexit(state, TWV_RC_INPUT, 0);
}

/* Open a statement's table reference; a refusal ends the run with 1008 after the kind's message. */
XoTable* openGiven(RGRDStr* state, const QovpTableRef* ref, int32_t message) {
    XoTable* t = openRef(ref);
    if (t == nullptr) {
        xpmlog(TWV_MSG_GROUP, message, "%s %s", ref->libref, ref->member);
        HandleXexit(state, TWV_RC_INPUT, 0);
    }
    return t;
}

/* A table's row count; an empty table ends the run with 1008 after message. */
int32_t checkedRows(RGRDStr* state, XoTable* t, int32_t message) {
    const int64_t rows = rowCount(t);
    // Only a count of exactly zero ends the run. Larger counts are capped to fit the 32-bit
    // result: 3,000,000,000 rows are returned as 2,147,483,647.
    if (rows == 0) leave(state, message, tableName(t));
    return static_cast<int32_t>(rows > INT32_MAX ? INT32_MAX : rows);
}

/* Writes that report the first failure. */
struct CheckedWriter {
    // A null channel is accepted here and turns into a failure at the first write that has bytes
    // to send.
    QovGridChannel* ch;
    bool failed = false;
    void bytes(const void* p, int64_t n) {
        // Once a write has failed, later ones are dropped, so the senders can write a whole record
        // and test the flag once per loop. A length of zero or less is no failure.
        if (failed || n <= 0) return;
        if (ch == nullptr || ch->write(ch, p, n) != QOV_OK) failed = true;
    }
    void i32(int32_t v) { bytes(&v, 4); }
};

/* Byte offset of market variable k in the states row (lag slots for methods 6, 7 and 10). */
int32_t valueOffset(const RGRDStr* state, int32_t k) {
    const int32_t method = state->analysisItem.method;
    const bool lagSlots = method == 6 || method == 7 || method == 10;
    // Without lag slots the values lie packed behind a 16-byte head, so variable 3 is at 16 + 24 =
    // 40. With lag slots the offset is stored per variable, and the first two entries of vars have
    // to be passed over.
    return lagSlots ? state->gridClient.market.vars[k + 2].attr[1] : 16 + 8 * k;
}

// The offset counts bytes, not doubles, so the row is cast to bytes before it is added.
double at(const double* row, int32_t offset) {
    double v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(row) + offset, 8);
    return v;
}

/* Free what the covariance declaration made; the table has to be declared anew before another send. */
void freeCovColumns(RGRDStr* state) {
    TwvMarket& m = market(state);
    poolFree(state, m.covColumns);
    poolFree(state, m.covNameText);
    poolFree(state, m.covTypeText);
    if (m.covHash != nullptr) qovrsk_hashdelete(m.covHash);
    for (XoVarList** l : {&m.covCopier, &m.covTextCopier}) {
        if (*l != nullptr) xvgett(*l);
        *l = nullptr;
    }
    // The cleared covCopier is what sendCovMatrixData tests: a second send without a new
    // declaration takes the failure path and sends just the end mark. The cleared counts and
    // pointers keep old columns from being read.
    m.covColumns = nullptr;
    m.covNameText = m.covTypeText = nullptr;
    m.covHash = nullptr;
    m.covColumnCount = m.covNameLength = m.covTypeLength = 0;
}

}  // namespace

// The entry must point to a MarketDataSource, although the type does not say so. On failure the
// caller gets null and, if it asked for it, the status; the run goes on, so ending it is up to the
// caller.
XoTable* GetMarketDataFID(const void* entry, int32_t kind, int32_t* status) {
    const auto* e = static_cast<const twvrec::MarketDataSource*>(entry);
    // The library name is handed on as eight bytes padded with blanks and without a terminator:
    // WORK becomes WORK and four blanks. The strnlen bound keeps longer names within the array.
    char lib[8];
    std::memset(lib, ' ', sizeof lib);
    const char* libName = orEmpty(e->libraryName);
    const int32_t libLen = stripped(libName, static_cast<int32_t>(strnlen(libName, sizeof lib)));
    std::memcpy(lib, libName, static_cast<size_t>(libLen));
    const char* member = orEmpty(e->memberName);
    const char* path = e->libraryPath;
    XoTable* t = nullptr;
    const int32_t st = TwvOpenDataSet2(lib, static_cast<int32_t>(std::strlen(member)), member, &t,
                                       path != nullptr ? static_cast<int32_t>(std::strlen(path)) : 0, path, 1, 1);
    if (status != nullptr) *status = st;
    if (st == 0) return t;
    const int32_t message = kind == TWV_MKT_HISTORY      ? 125
                            : kind == TWV_MKT_COVARIANCE ? 196
                            : kind == TWV_MKT_SIMULATED || kind == TWV_MKT_CHANGES ? 204
                            : kind == TWV_MKT_CURRENT    ? 724
                                                         : 0;
    // A kind without a message number fails silently, with only the null result and the status to
    // tell of it.
    if (message != 0) xpmlog(TWV_MSG_GROUP, message, "%.*s %s", static_cast<int>(libLen), libName, member);
    return nullptr;
}

// A result of 0 with a null table means that no source was found, while any other result means a
// source was found but did not open. Callers must test both.
int32_t GetMarketData(RGRDStr* state, XoTable** out, int32_t kind, int32_t mode) {
    *out = nullptr;
    const twvrec::MarketDataSource* match = nullptr;
    // TWV_MKT_PROJECT passes over the analysis' own sources, TWV_MKT_ANALYSIS looks nowhere else,
    // and other modes try the analysis first and then the project.
    if (mode != TWV_MKT_PROJECT) {
        const twvrec::SimSpec* sim = simSpec(state);
        const int32_t code = sim != nullptr ? sim->interval[1] : 0;
        for (int32_t i = 0; sim != nullptr && sim->marketData != nullptr && i < sim->marketDataCount; ++i) {
            const twvrec::MarketDataSource& e = sim->marketData[i];
            if (e.type != kind) continue;
            // An entry with interval code 0 suits any simulation; otherwise the codes must be
            // equal. With a simulation code of 38, an entry of 35 is passed over after message
            // 2535 names MONTH and TENDAY. The first entry that fits wins.
            if (e.interval[1] == 0 || e.interval[1] == code) {
                match = &e;
                break;
            }
            const int32_t nameLen = stripped(state->analysisItem.name, static_cast<int32_t>(sizeof state->analysisItem.name));
            xpmlog(TWV_MSG_GROUP, 2535, "%.*s %s %s %s %s", static_cast<int>(nameLen), state->analysisItem.name,
                   orEmpty(e.name), intervalName(code), orEmpty(e.name), intervalName(e.interval[1]));
        }
        const twvrec::DNSpec* dn = dnSpec(state);
        if (dn != nullptr && dn->marketData != nullptr && dn->marketDataCount > 0) {
            // A dnSpec with market data replaces whatever the simulation entries gave. The earlier
            // match is dropped even if no entry here has the right kind, and intervals are not
            // compared.
            match = nullptr;
            for (int32_t i = 0; i < dn->marketDataCount && match == nullptr; ++i) {
                if (dn->marketData[i].type == kind) match = &dn->marketData[i];
            }
        }
    }
    if (match == nullptr) {
        if (mode == TWV_MKT_ANALYSIS) return 0;
        match = twvenv::marketData(state, kind);
        if (match == nullptr) return 0;
    }
    int32_t st = 0;
    *out = GetMarketDataFID(match, kind, &st);
    return st;
}

// The steps depend on their order: the second sets OSTREL_RUN_COVARIANCE, and the third reads it
// to decide whether a history is needed. Tables already open in the market state are kept. Faults
// end the run here instead of coming back as a result.
int32_t GetSimulationFIDs(RGRDStr* state) {
    TwvMarket& m = market(state);
    OSTREL_OPTIONS& o = state->options;
    const int32_t method = state->analysisItem.method;
    const auto* statesRef = static_cast<const QovpTableRef*>(state->marketData.statesTable);
    const QovpTableRef* covRef = state->covarianceData.request.ref;

    /* 1. current market data */
    if (m.currentTable == nullptr) {
        if (state->marketData.currentData != nullptr) {
            m.currentTable = openGiven(state, state->marketData.currentData, 724);
        } else {
            const twvrec::MarketDataSource* entry = twvenv::marketData(state, TWV_MKT_CURRENT);
            if (entry == nullptr) leave(state, 188, (o.runFlags & OSTREL_RUN_STATES_ONLY) != 0 ? "SIMULATE" : "RUNPROJECT");
            m.currentTable = GetMarketDataFID(entry, TWV_MKT_CURRENT, nullptr);
            // GetMarketDataFID has already written its message, so the run ends without another.
            if (m.currentTable == nullptr) HandleXexit(state, TWV_RC_INPUT, 0);
        }
        // Starting at -1 keeps a count that could not be had from passing for an empty table; only
        // a known zero ends the run.
        int64_t rows = -1;
        if (xoinfo(m.currentTable, XO_INFO_NOBS, &rows) == XO_OK && rows == 0) {
            leave(state, 16, tableName(m.currentTable));
        }
    }

    /* 2. covariance */
    if (method == 6 || method == 10) {
        if (covRef != nullptr) {
            // With both tables given the covariance wins: the flag set below keeps the third step
            // from opening the states table.
            if (statesRef != nullptr) {
                xpmlog(TWV_MSG_GROUP, 65, nullptr);
                TwvRaiseToWarning(state);
            }
            if (m.covTable == nullptr) m.covTable = openGiven(state, covRef, 196);
        } else if (statesRef == nullptr && m.covTable == nullptr) {
            // The search runs only if the statement gave no states table, since a given history
            // takes precedence over a covariance found by search. Finding nothing is no fault and
            // leads on to the history step.
            if (GetMarketData(state, &m.covTable, TWV_MKT_COVARIANCE, TWV_MKT_BOTH) != 0) {
                HandleXexit(state, TWV_RC_INPUT, 0);
            }
        }
        if (m.covTable != nullptr) {
            o.runFlags |= OSTREL_RUN_COVARIANCE;
            // Called for its test of an empty table; the count itself is not needed.
            checkedRows(state, m.covTable, 184);
        }
    } else if (covRef != nullptr) {
        // The other methods do not use a covariance table, so the option is ignored with a
        // warning.
        xpmlog(TWV_MSG_GROUP, 64, "%s", "COVDATA=");
        TwvRaiseToWarning(state);
    }

    /* 3. history, simulated or changes data */
    if ((method == 6 || method == 7 || method == 8 || method == 10) && (o.runFlags & OSTREL_RUN_COVARIANCE) == 0) {
        if (m.statesTable == nullptr) {
            if (statesRef != nullptr) {
                m.statesTable = openGiven(state, statesRef, 125);
            } else if (GetMarketData(state, &m.statesTable, TWV_MKT_HISTORY, TWV_MKT_BOTH) != 0) {
                HandleXexit(state, TWV_RC_INPUT, 0);
            }
        }
        if (m.statesTable == nullptr) leave(state, 189, nullptr);
        const int32_t rows = checkedRows(state, m.statesTable, 185);
        if (method == 6 || method == 10) {
            // Changes are taken between neighbouring rows, so the first row yields none: 250 rows
            // give a historyRows of 249. Three rows are the least accepted, which makes two
            // changes.
            if (rows < 3) leave(state, 145, tableName(m.statesTable));
            o.historyRows = rows - 1;
        } else if (method == 7) {
            // Method 7 counts every row, not the steps between rows.
            o.historyRows = rows;
        }
    } else if (method == 9) {
        if (m.statesTable == nullptr) {
            if (statesRef != nullptr) {
                m.statesTable = openGiven(state, statesRef, 204);
            } else {
                // The analysis' own sources come before the project's, and at each level simulated
                // data comes before changes. The loop stops at the first table that opens; a
                // source that is found but does not open ends the run instead of trying the next.
                static const int32_t kOrder[4][2] = {{TWV_MKT_SIMULATED, TWV_MKT_ANALYSIS},
                                                     {TWV_MKT_CHANGES, TWV_MKT_ANALYSIS},
                                                     {TWV_MKT_SIMULATED, TWV_MKT_PROJECT},
                                                     {TWV_MKT_CHANGES, TWV_MKT_PROJECT}};
                for (const auto& step : kOrder) {
                    if (GetMarketData(state, &m.statesTable, step[0], step[1]) != 0) HandleXexit(state, TWV_RC_INPUT, 0);
                    if (m.statesTable == nullptr) continue;
                    // Records that the rows hold changes. The flag is set only for a table found
                    // by this search, not for one given in the statement.
                    if (step[0] == TWV_MKT_CHANGES) o.runFlags |= OSTREL_RUN_CHANGES;
                    break;
                }
                if (m.statesTable == nullptr) leave(state, 205, nullptr);
            }
        }
        o.historyRows = checkedRows(state, m.statesTable, 206);
    }
    return 0;
}

// The list is walked twice, first to size the hash and the name block, then to fill them. The hash
// entries point into the block, so the two must live and be replaced together.
void CreateHashFromMonteVars(RGRDStr* state, const void* list) {
    RgrdCovarianceData& cd = state->covarianceData;
    int32_t count = 0;
    for (const auto* v = static_cast<const QovmonteVar*>(list); v != nullptr; v = v->next) ++count;
    // The old hash goes before the block its keys lie in.
    if (cd.monteHash != nullptr) qovrsk_hashdelete(static_cast<QovRskHash*>(cd.monteHash));
    cd.monteHash = nullptr;
    poolFree(state, cd.monteVars);
    cd.monteVars = nullptr;
    QovRskHash* h = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(count), 0, state->options.nameEncoding);
    auto* slots = static_cast<char*>(poolTry(state, int64_t{kNameSlot} * count));
    if (h == nullptr || slots == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    int32_t i = 0;
    for (const auto* v = static_cast<const QovmonteVar*>(list); v != nullptr; v = v->next, ++i) {
        char* slot = slots + static_cast<int64_t>(kNameSlot) * i;
        // A length of 40 is cut to 32 and a negative one becomes 0, so the copy stays inside its
        // slot.
        const int32_t len = v->nameLen < 0 ? 0 : v->nameLen > 32 ? 32 : v->nameLen;
        std::memcpy(slot, v->name, static_cast<size_t>(len));
        // The slot serves as both key and value, so a lookup that ignores case gives back the name
        // as it is spelled in the list.
        if (qovrsk_hashinsert2(h, slot, slot, nullptr) != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    cd.monteHash = h;
    cd.monteVars = slots;
}

// The stream is the number of cells in the lower triangle, then for each accepted row its index
// and its values, then -1. Rows may come in any order, since each carries its index.
int32_t sendCovMatrixData(RGRDStr* state) {
    TwvMarket& m = market(state);
    const int32_t n = m.numMarketVars;
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 515, nullptr);
    CheckedWriter w{state->gridChannel};
    auto* row = static_cast<double*>(poolTry(state, int64_t{8} * n + 16));
    auto* sent = static_cast<int32_t*>(poolTry(state, int64_t{4} * n));
    bool failed = row == nullptr || sent == nullptr || m.covTable == nullptr || m.covCopier == nullptr;
    if (!failed) {
        rewind(m.covTable);
        // The triangle includes the diagonal: 4 variables give 4 * 5 / 2 = 10 cells. The product
        // is formed in 64 bits before it is narrowed.
        w.i32(static_cast<int32_t>(static_cast<int64_t>(n) * (n + 1) / 2));
        int32_t skipped = 0;
        while (!w.failed && nextRow(m.covTable) == 1) {
            xyvget(m.covCopier, row);
            xyvget(m.covTextCopier, nullptr);
            if (m.covTypeText != nullptr) {
                const int32_t tl = stripped(m.covTypeText, m.covTypeLength);
                // Only rows whose type begins with COV, in any case, belong to the matrix. The
                // others are counted for message 5002. Without a type column every row is taken.
                if (tl < 3 || !startsWithFold(m.covTypeText, tl, "COV")) {
                    ++skipped;
                    continue;
                }
            }
            char name[33];
            const int32_t nl = stripped(m.covNameText, m.covNameLength);
            const bool fits = copyName(name, m.covNameText, nl);
            // A name that does not fit the buffer is treated like one that is not in the hash and
            // gets message 2216.
            const auto* col = fits ? static_cast<const TwvCovColumn*>(qovrsk_hashfind(m.covHash, name)) : nullptr;
            if (col != nullptr && col->flag == TWV_COV_MARKET) {
                // If a variable has several rows, the first is sent and the rest are dropped
                // without a message.
                if (sent[col->index] != 0) continue;
                sent[col->index] = 1;
                w.i32(col->index);
                // Two leading doubles are passed over, then the row goes up to its diagonal: index
                // 2 sends row[2] to row[4]. Cells above the diagonal are not read, so the table's
                // lower half decides.
                w.bytes(row + 2, int64_t{8} * (col->index + 1));
                continue;
            }
            // The count lives in the market state, so the limit is not started anew by this call.
            // The warning that reaches the limit is followed by 2247, and later ones are silent.
            if (m.covWarnings >= kWarnLimit) continue;
            const int32_t message = col == nullptr                     ? 2216
                                    : col->flag == TWV_COV_CHARACTER ? 5003
                                    : col->flag == TWV_COV_NOTVAR    ? 5004
                                                                     : 5005;
            xpmlog(TWV_MSG_GROUP, message, "%.*s", static_cast<int>(nl), m.covNameText);
            if (++m.covWarnings == kWarnLimit) xpmlog(TWV_MSG_GROUP, 2247, "%d", kWarnLimit);
        }
        failed = w.failed;
        for (int32_t j = 0; !failed && j < m.covColumnCount; ++j) {
            const TwvCovColumn& c = m.covColumns[j];
            // A market variable without a row is reported but does not make the send fail.
            if (c.flag == TWV_COV_MARKET && sent[c.index] == 0) xpmlog(TWV_MSG_GROUP, 5001, "%s", c.name);
        }
        if (!failed && skipped > 0) xpmlog(TWV_MSG_GROUP, 5002, "%d", skipped);
    }
    /* the end of the matrix goes also when nothing else could */
    const int32_t end = -1;
    // Written directly to the channel, because the checked writer would drop it after an earlier
    // failure and the reader would be left waiting for the end mark.
    if (state->gridChannel == nullptr || state->gridChannel->write(state->gridChannel, &end, 4) != QOV_OK) failed = true;
    poolFree(state, row);
    poolFree(state, sent);
    freeCovColumns(state);
    if (failed) {
        xpmlog(TWV_MSG_GROUP, 182, nullptr);
        return 1;
    }
    return 0;
}

namespace {

/* A date as the messages print it. */
void historyDate(double date, char* out) {
    XoFormatInfo fmt{};
    // Without a date format the date is printed as a plain number. That fallback writes up to 11
    // bytes with the terminator, so out must hold at least that many.
    if (nlDates(&fmt)) dateText(fmt, date, out);
    else std::snprintf(out, 11, "%.0f", date);
}

}  // namespace

/*
** The history a covariance is taken from, before any of it goes to the
** grid: every dated row one interval (the analysis' own, else the
** horizons') after the one before, and more changes (rows less one) than
** risk factors, without which the covariance is singular. 1 after the
** message naming the first fault (the run stops before the states are
** drawn), else 0. A missing level stays allowed: its change is missing.
*/
int32_t TwvCheckCovHistory(RGRDStr* state) {
    TwvMarket& m = market(state);
    const int32_t n = m.numMarketVars;
    // With no history to read there is nothing to refuse, so the result is 0. This is also the way
    // out when the run works from a covariance table.
    if (m.statesTable == nullptr || m.statesCopier == nullptr || !rewind(m.statesTable)) return 0;
    const IntervalDesc* interval = &state->queryResults.horizons.interval;
    // The simulation's interval is preferred, then that of dnSpec, and the horizons' interval
    // stays if neither has one.
    if (const twvrec::SimSpec* sim = simSpec(state); sim != nullptr && sim->intervalDesc != nullptr)
        interval = sim->intervalDesc;
    else if (const twvrec::DNSpec* dn = dnSpec(state); dn != nullptr && dn->intervalDesc != nullptr)
        interval = dn->intervalDesc;
    const char* table = tableName(m.statesTable);
    int64_t rows = 0;
    double previous = missing();
    while (nextRow(m.statesTable) == 1) {
        xyvget(m.statesCopier, m.stateRow);
        ++rows;
        const double date = m.stateRow[1];
        // A missing date is let through, and so is the row after it, because there is no earlier
        // date to count from.
        if (rows > 1 && !isMissing(date) && !isMissing(previous)) {
            const double counted = qovzintck2(const_cast<IntervalDesc*>(interval), previous, date);
            // The count must be exactly 1, so a repeated date, a gap of two intervals and a step
            // backwards are all refused.
            if (isMissing(counted) || counted != 1) {
                char now[16] = {}, before[16] = {};
                historyDate(date, now);
                historyDate(previous, before);
                xpmlog(TWV_MSG_GROUP, 5101, "%s %s %s", table, before, now);
                return 1;
            }
        }
        previous = date;
    }
    // With 10 variables, 11 rows give 10 changes and are refused, while 12 rows give 11 and pass.
    // An empty table counts as -1 change and is refused as well.
    if (rows - 1 <= n) {
        xpmlog(TWV_MSG_GROUP, 5102, "%s %lld %d", table, static_cast<long long>(rows - 1), n);
        return 1;
    }
    return 0;
}

// Each record is its length in bytes followed by one change per market variable, and a length of 0
// ends the stream. The table may have been read to its end by TwvCheckCovHistory, hence the
// rewind.
int32_t sendCovHistData(RGRDStr* state) {
    TwvMarket& m = market(state);
    const int32_t n = m.numMarketVars;
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 516, nullptr);
    // Must come before the loop, which reads varScales to choose between differences and log
    // ratios. The array is released again at the end of the send.
    buildVarScales(state);
    /* the previous levels, then the changes of the row */
    auto* prev = static_cast<double*>(poolTry(state, int64_t{16} * n));
    if (prev == nullptr) return 1;
    double* changes = prev + n;
    CheckedWriter w{state->gridChannel};
    if (m.statesTable != nullptr && m.statesCopier != nullptr && rewind(m.statesTable) &&
        nextRow(m.statesTable) == 1) {
        xyvget(m.statesCopier, m.stateRow);
        // The first row only supplies the starting levels and sends no record, so 250 rows make
        // 249 records.
        for (int32_t k = 0; k < n; ++k) prev[k] = at(m.stateRow, valueOffset(state, k));
        while (!w.failed && nextRow(m.statesTable) == 1) {
            xyvget(m.statesCopier, m.stateRow);
            for (int32_t k = 0; k < n; ++k) {
                const double v = at(m.stateRow, valueOffset(state, k));
                const double p = prev[k];
                double c = missing();
                if (!isMissing(v) && !isMissing(p)) {
                    // Scale 2 takes the plain difference, others the log of the ratio: from 100 to
                    // 105 the change is 5 or log(1.05), about 0.0488. A previous level too near
                    // zero, or a ratio below the floor, leaves the change missing, which keeps the
                    // division and the log within their range.
                    if (m.varScales[k] == 2) {
                        c = v - p;
                    } else if (std::fabs(p) >= kRatioFloor) {
                        const double r = v / p;
                        if (!(r < kRatioFloor)) c = std::log(r);
                    }
                }
                changes[k] = c;
                // A missing level is stored too, so it spoils the changes on both sides: 100,
                // missing, 110 gives two missing changes and not one step across the gap.
                prev[k] = v;
            }
            w.i32(8 * n);
            w.bytes(changes, int64_t{8} * n);
        }
    }
    // The closing 0 is sent even when there was no history row, so the reader sees an empty
    // stream; after a failed write it is dropped.
    w.i32(0);
    poolFree(state, prev);
    poolFree(state, m.varScales);
    m.varScales = nullptr;
    if (w.failed) {
        xpmlog(TWV_MSG_GROUP, 182, nullptr);
        return 1;
    }
    return 0;
}

// The order is part of the exchange: the stored file, the extra variables, the history records and
// their end mark go out first, and only then are the journals and the closing word read back.
int32_t sendMCSimData(RGRDStr* state) {
    TwvMarket& m = market(state);
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 517, nullptr);
    if (TwvSendFile(state, state->storePaths.monte) != 0) {
        xpmlog(TWV_MSG_GROUP, 113, "%s", state->storePaths.monte);
        return 1;
    }
    CheckedWriter w{state->gridChannel};
    // The count goes out even when it is 0, which tells the reader that no names follow.
    w.i32(m.extraVarCount);
    if (m.extraVarCount > 0) TwvGridWriteNameInfo(state, m.extraVars, m.extraVarCount);

    /* 3. the lag counts of the variable slots and the send buffer */
    const int32_t cols = m.mcColumnCount > 0 ? m.mcColumnCount : 1;
    auto* lags = static_cast<int32_t*>(poolBytes(state, int64_t{4} * cols));
    auto* buf = static_cast<double*>(poolBytes(state, int64_t{8} * cols));
    // The lag counts follow the slot order of the states row, market variables first and extra
    // ones behind them. Together they must not exceed cols, which sizes the array.
    for (int32_t k = 0; k < m.numMarketVars; ++k) lags[k] = m.vars[k + 2].attr[4];
    for (int32_t k = 0; k < m.extraVarCount; ++k) lags[m.numMarketVars + k] = m.extraVars[k].attr[4];

    /* 4-5. one record per history row: the date, then the first value of each variable slot */
    if (m.statesTable != nullptr && m.statesCopier != nullptr && rewind(m.statesTable)) {
        while (!w.failed && nextRow(m.statesTable) == 1) {
            xyvget(m.statesCopier, m.stateRow);
            buf[0] = m.stateRow[1];
            int32_t pos = 16;
            for (int32_t j = 1; j < cols; ++j) {
                // A slot that would reach past the end of the row is sent as missing instead of
                // being read.
                buf[j] = pos + 8 <= m.stateRowBytes ? at(m.stateRow, pos) : missing();
                // Each slot holds its value and then its lags, 8 bytes apiece. With lag counts 2
                // and 0 the first values lie at 16, 40 and 48.
                pos += 8 + 8 * lags[j - 1];
            }
            w.i32(8 * cols);
            w.bytes(buf, int64_t{8} * cols);
        }
    }
    // The end mark has to go out before the replies are read, as it closes the list of records.
    w.i32(0);
    poolFree(state, lags);
    poolFree(state, buf);
    if (w.failed) {
        xpmlog(TWV_MSG_GROUP, 220, nullptr);
        return 1;
    }
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 148, nullptr);
        return 1;
    }
    int32_t word = 0;
    // The journals come first on the channel and this word last. Both a failed read and any word
    // other than TWV_WORD_OK count as failure of the send.
    if (TwvSafeGridRead(state->gridChannel, &word, 4, intmap) != QOV_OK || word != TWV_WORD_OK) {
        xpmlog(TWV_MSG_GROUP, 345, nullptr);
        return 1;
    }
    return 0;
}
