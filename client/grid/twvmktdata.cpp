/*
** Market data descriptions and market states: the description block of the
** market-variable table, the base case, the market states the client
** supplies (a market-states table, simulated or changes data read a state
** at a time, or changes over sliding windows of the history), and the
** number of replications settled at statement time. Called by the send
** sequences and by the PRICE options of the front end.
*/
#include <cstdio>
#include <initializer_list>

#include "client/front/twvparse.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmktint.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"

using namespace twvmkt;

namespace {

/* Interval codes of the daily intervals, on which counts up to 4 are no gap. */
constexpr uint8_t kDay = 25, kWeekday = 27, kBusday = 28;
constexpr int32_t kDailyGapLimit = 4;
/* Gap warnings before the closing one. */
constexpr int32_t kGapWarnings = 5;
/* Replications of a run that asks for none and has no other rule. */
constexpr int32_t kDefaultReplications = 100;

const twvrec::SimSpec* simSpec(const RGRDStr* state) {
    return static_cast<const twvrec::SimSpec*>(state->priceSetup.simSpec);
}

double dateOf(const double* row) { return row[1]; }

/* The message text of a date. */
void dateArg(double date, char* out) {
    XoFormatInfo fmt{};
    if (nlDates(&fmt)) {
        dateText(fmt, date, out);
    } else {
        std::snprintf(out, 11, "%.0f", date);
    }
}

/* The interval the history's dates are counted in: the simulation's, else the horizons'. */
IntervalDesc* historyInterval(RGRDStr* state) {
    const twvrec::SimSpec* sim = simSpec(state);
    if (sim != nullptr && sim->intervalDesc != nullptr) return sim->intervalDesc;
    return &state->queryResults.horizons.interval;
}

int32_t lastHorizon(const RGRDStr* state) {
    const RgrdHorizons& hz = state->queryResults.horizons;
    return hz.count > 0 && hz.values != nullptr ? hz.values[hz.count - 1] : 0;
}

/*
** Set up a cursor of mode over the history: width, output rows, the ring
** of last horizon + 1 rows and the overlap flag. false when memory is short.
*/
bool setupCursor(RGRDStr* state, TwvReplicationCursor* c, int32_t mode) {
    TwvMarket& m = market(state);
    const RgrdHorizons& hz = state->queryResults.horizons;
    const twvrec::SimSpec* sim = simSpec(state);
    std::memset(c, 0, sizeof *c);
    c->mode = mode;
    c->width = m.numMarketVars + 2;
    c->ringSize = lastHorizon(state) + 1;
    c->outRows = static_cast<double*>(poolTry(state, int64_t{8} * c->width * (hz.count > 0 ? hz.count : 1)));
    c->ring = static_cast<double*>(poolTry(state, int64_t{8} * c->width * c->ringSize));
    c->overlap = sim != nullptr ? sim->overlap : 0;
    c->first = 1;
    c->baseRow = c->ring;
    return c->outRows != nullptr && c->ring != nullptr;
}

void releaseCursor(RGRDStr* state, TwvReplicationCursor* c) {
    poolFree(state, c->outRows);
    poolFree(state, c->ring);
    c->outRows = nullptr;
    c->ring = nullptr;
}

double* ringRow(TwvReplicationCursor* c, int32_t pos) { return c->ring + static_cast<int64_t>(pos) * c->width; }

/* Read the next history row into ring row pos: 1, 0 at the end, -1 on a read failure. */
int32_t readInto(TwvMarket& m, TwvReplicationCursor* c, int32_t pos) {
    const int32_t r = nextRow(m.statesTable);
    if (r != 1) return r;
    return xyvget(m.statesCopier, ringRow(c, pos)) == XO_OK ? 1 : -1;
}

[[noreturn]] void missingDate(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 2520, "%s", tableName(market(state).statesTable));
    HandleXexit(state, TWV_RC_IO, 0);
}

/* The change of value against base on scale (2 interval, else ratio). */
double change(double value, double base, int32_t scale) {
    if (isMissing(value) || isMissing(base)) return missing();
    if (scale == 2) return value - base;
    if (std::fabs(base) < kRatioFloor) return missing();
    return (value - base) / base;
}

/* The states of one window: ring rows at the horizons into the output rows, as changes against the base row. */
void windowStates(RGRDStr* state, TwvReplicationCursor* c) {
    const TwvMarket& m = market(state);
    const RgrdHorizons& hz = state->queryResults.horizons;
    const int32_t n = m.numMarketVars;
    for (int32_t j = 0; j < hz.count; ++j) {
        double* out = c->outRows + static_cast<int64_t>(j) * c->width;
        const double* in = ringRow(c, (c->basePos + hz.values[j]) % c->ringSize);
        out[0] = in[0];
        out[1] = in[1];
        for (int32_t k = 0; k < n; ++k) out[k + 2] = change(in[k + 2], c->baseRow[k + 2], m.varScales[k]);
    }
}

/* The next usable row of a market-states table: 1 (*row its values), 0 at the end, -1 on a read failure. */
int32_t nextTableState(TwvMarket& m, const double** row) {
    for (;;) {
        const int32_t r = nextRow(m.statesTable);
        if (r != 1) return r;
        xyvget(m.statesCopier, m.stateRow);
        if (m.stateTypeText != nullptr && startsWithFold(m.stateTypeText, m.stateTypeWidth, "CHANGES")) continue;
        if (m.stateAnalysisNameText != nullptr) {
            if (startsWithFold(m.stateAnalysisNameText, m.stateAnalysisNameWidth, "BASECASE")) continue;
        } else if (m.firstStateRowPending != 0) {
            /* without the analysis-name column the first row is the base case */
            m.firstStateRowPending = 0;
            continue;
        }
        *row = reinterpret_cast<const double*>(reinterpret_cast<const uint8_t*>(m.stateRow) + m.stateRowValueOffset);
        return 1;
    }
}

/* The next row of simulated or changes data, its market values after the replication and date. */
int32_t nextSimulatedState(TwvMarket& m, TwvReplicationCursor* c, const double** row) {
    const int32_t r = nextRow(m.statesTable);
    if (r != 1) return r;
    xyvget(m.statesCopier, m.stateRow);
    ++c->sent;
    *row = m.stateRow + 2;
    return 1;
}

bool scenariosCombined(const RGRDStr* state) { return state->runOptions.scenCombSimData != 0; }

/*
** The next simulated state of a run combined with a scenario: the
** scenario's date and moved variables of the state's horizon first, then
** the table row's columns over them. A row dated otherwise than the
** scenario's horizon is reported (975/2205) and ends the block: -1.
*/
int32_t nextCombinedState(RGRDStr* state, TwvMarket& m, TwvReplicationCursor* c, const double** row) {
    const int32_t r = nextRow(m.statesTable);
    if (r != 1) return r;
    const int32_t horizons = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 1;
    m.stateRow[1] = missing();
    TwvScenCombSimData(state, static_cast<int32_t>(c->sent % horizons), reinterpret_cast<uint8_t*>(m.stateRow), 0);
    const double placed = m.stateRow[1];
    xyvget(m.statesCopier, m.stateRow);
    const double dated = m.stateRow[1];
    if (!isMissing(placed) && !isMissing(dated) && placed != dated) {
        char a[11], b[11];
        dateArg(placed, a);
        dateArg(dated, b);
        xpmlog(TWV_MSG_GROUP, 2205, "%s %s", a, b);
        return -1;
    }
    ++c->sent;
    *row = m.stateRow + 2;
    return 1;
}

/*
** The current row laid out as the market-variable table after the
** scenario's variables were moved to its front: each entry's whole block
** (its width and lag slots) from where the row's columns were bound to
** its place in the table. 0; 0x803FC002 without memory for the block.
*/
int32_t reorderCurrentRow(RGRDStr* state, TwvMarket& m) {
    const ScenarioState* s = state->scenState;
    const int32_t n = state->options.marketVarCount;
    const int64_t bytes = int64_t{8} * state->options.marketRowWidth;
    if (s == nullptr || s->permutation == nullptr || m.vars == nullptr || n <= 2 || bytes <= 0) return 0;
    auto* block = static_cast<uint8_t*>(poolTry(state, bytes));
    if (block == nullptr) {
        xpmlog(TWV_MSG_GROUP, 435, "%s", "SCENARIOANALYSISDATA");
        return static_cast<int32_t>(0x803FC002u);
    }
    const auto* row = reinterpret_cast<const uint8_t*>(m.currentRow);
    auto width = [](const NameInfo& e) { return int64_t{e.attr[0]} + int64_t{8} * e.attr[4]; };
    int64_t from = 0;
    for (int32_t v = 0; v < n; ++v) {
        const int32_t k = s->permutation[v];
        if (k < 0 || k >= n) continue;
        const NameInfo& e = m.vars[k];
        const int64_t len = width(e), to = e.attr[1];
        if (len > 0 && from >= 0 && to >= 0 && from + len <= bytes && to + len <= bytes)
            std::memcpy(block + to, row + from, static_cast<size_t>(len));
        from += len;
    }
    std::memcpy(m.currentRow, block, static_cast<size_t>(bytes));
    poolFree(state, block);
    return 0;
}

/* The next historical state: a new window at each replication's first horizon; 1, 0 or -1. */
int32_t nextHistoricalState(RGRDStr* state, TwvReplicationCursor* c, const double** row) {
    const int32_t horizons = state->queryResults.horizons.count;
    const int32_t h = static_cast<int32_t>(c->sent % horizons);
    if (h == 0) {
        const int32_t r = FindDataForNextReplication(state, c);
        if (r != 0) return r == -2 ? 0 : -1;
        windowStates(state, c);
    }
    ++c->sent;
    *row = c->outRows + static_cast<int64_t>(h) * c->width + 2;
    return 1;
}

}  // namespace

int32_t sendMarketDataDescs(RGRDStr* state) {
    const TwvMarket& m = state->gridClient.market;
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 509, nullptr);
    const int32_t n = m.vars != nullptr ? state->options.marketVarCount : 0;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(n);
    TwvGridWriteNameInfo(state, m.vars, n);
    static const char kStep[] = "Sent_mktdata_info_to_grid";
    TwvDebugTimingMessage(state, kStep, static_cast<int32_t>(sizeof kStep - 1));
    return 0;
}

int32_t getCurrentData(RGRDStr* state) {
    TwvMarket& m = market(state);
    if (m.currentTable == nullptr || m.currentCopier == nullptr || m.currentRow == nullptr) return TWV_S_FAILED;
    const double base = state->options.baseDate;
    auto* row = reinterpret_cast<uint8_t*>(m.currentRow);
    rewind(m.currentTable);
    while (nextRow(m.currentTable) == 1) {
        xyvget(m.currentCopier, m.currentRow);
        double date = 0;
        std::memcpy(&date, row + m.currentDateOffset, 8);
        if (!isMissing(date) && date != base) {
            char rowText[11], baseText[11];
            dateArg(date, rowText);
            dateArg(base, baseText);
            xpmlog(TWV_MSG_GROUP, 22, "%s %s", rowText, baseText);
        }
        std::memcpy(row + m.currentDateOffset, &base, 8);
        if (scenariosCombined(state)) {
            const int32_t st = reorderCurrentRow(state, m);
            if (st != 0) return st;
        }
    }
    return 0;
}

int32_t sendBaseCase(RGRDStr* state) {
    const OSTREL_OPTIONS& o = state->options;
    const int32_t bytes = 8 * o.marketRowWidth;
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 504, nullptr);
    const void* row = nullptr;
    if (o.userStates != 0 || state->taskKind == TWV_TASK_STRESS) {
        row = state->gridClient.items.baseCaseRow;
    } else {
        const int32_t st = getCurrentData(state);
        if (st != 0) return st;
        row = state->gridClient.market.currentRow;
    }
    /* without a row the General would wait for bytes that never come */
    if (row == nullptr) return static_cast<int32_t>(TWV_S_FAILED);
    const TwvChannelWriter w{state->gridChannel};
    w.i32(bytes);
    w.bytes(row, bytes);
    return 0;
}

int32_t FindDataForNextReplication(RGRDStr* state, TwvReplicationCursor* c) {
    TwvMarket& m = market(state);
    const double start = state->priceSetup.historyStart;
    const double end = state->priceSetup.historyEnd;
    const int32_t last = c->ringSize - 1;
    /* without a horizon after the window's base there is no window */
    if (last < 1) return -2;
    int32_t i = 1;
    double previous = 0;
    if (c->first != 0) {
        /* 1. the first window's base: the first row inside the period */
        c->basePos = 0;
        for (;;) {
            const int32_t r = readInto(m, c, 0);
            if (r != 1) return r == 0 ? -2 : -1;
            const double date = dateOf(ringRow(c, 0));
            if (isMissing(date)) missingDate(state);
            if (!isMissing(end) && date > end) return -2;
            if (!isMissing(start) && date < start) continue;
            break;
        }
        c->first = 0;
        c->lastPos = 0;
        previous = dateOf(ringRow(c, 0));
    } else if (c->overlap != 0) {
        /* 2. with overlap the window moves by one row */
        c->basePos = (c->basePos + 1) % c->ringSize;
        i = last;
        previous = dateOf(ringRow(c, (c->basePos + last - 1) % c->ringSize));
    } else {
        /* 3. without overlap the last row of the window is the next base */
        c->basePos = c->lastPos;
        previous = dateOf(ringRow(c, c->basePos));
    }
    c->baseRow = ringRow(c, c->basePos);
    IntervalDesc* interval = historyInterval(state);
    const bool daily = interval->code == kDay || interval->code == kWeekday || interval->code == kBusday;
    while (i <= last) {
        const int32_t pos = (c->basePos + i) % c->ringSize;
        const int32_t r = readInto(m, c, pos);
        if (r != 1) return r == 0 ? -2 : -1;
        c->lastPos = pos;
        const double date = dateOf(ringRow(c, pos));
        if (isMissing(date)) missingDate(state);
        if (!(date > previous)) {
            char now[11], before[11];
            dateArg(date, now);
            dateArg(previous, before);
            xpmlog(TWV_MSG_GROUP, 2518, "%s %s %s", now, before, tableName(m.statesTable));
            return -1;
        }
        if (!isMissing(end) && date > end) return -2;
        const double counted = qovzintck2(interval, previous, date);
        const int64_t n = isMissing(counted) ? 0 : static_cast<int64_t>(counted);
        if (n != 1 && !(daily && n >= 1 && n <= kDailyGapLimit)) {
            /* 4. a gap: the window starts again from this row */
            if (c->mode == TWV_CURSOR_COUNT && c->gapWarnings <= kGapWarnings) {
                char now[11], before[11];
                dateArg(date, now);
                dateArg(previous, before);
                xpmlog(TWV_MSG_GROUP, c->gapWarnings < kGapWarnings ? 2517 : 2521, "%s %lld %s %s", now,
                       static_cast<long long>(n), before, tableName(m.statesTable));
                ++c->gapWarnings;
            }
            c->basePos = pos;
            c->baseRow = ringRow(c, pos);
            i = 1;
            previous = date;
            continue;
        }
        ++i;
        previous = date;
    }
    return 0;
}

/*
** The market states of a states table that leave a market variable
** without a value: the positions priced from them have no price there, and
** the statistics leave those states out. Counted as they are sent; one
** warning names the count, the first such state and its variable.
*/
namespace {
struct StateGaps {
    int64_t states = 0; /* states with a missing value */
    int64_t first = -1; /* the first of them, 1-based */
    char variable[33] = {};

    void check(const TwvMarket& m, const double* row, int32_t bytes, int64_t k) {
        for (int32_t i = 2; m.vars != nullptr && i < m.numMarketVars; ++i) {
            const NameInfo& e = m.vars[i];
            if (e.attr[1] < 0 || e.attr[1] + 8 > bytes || !isMissing(row[e.attr[1] / 8])) continue;
            if (states++ == 0) {
                first = k + 1;
                const int32_t n = entryNameLength(e);
                std::memcpy(variable, e.name, static_cast<size_t>(n));
                variable[n] = 0;
            }
            return;
        }
    }
    void warn(RGRDStr* state) const {
        if (states == 0) return;
        xpmlog(TWV_MSG_GROUP, 5072, "%lld %lld %s", static_cast<long long>(states), static_cast<long long>(first),
               variable);
        TwvRaiseToWarning(state);
    }
};
}  // namespace

int32_t sendMarketData(RGRDStr* state) {
    TwvMarket& m = market(state);
    const OSTREL_OPTIONS& o = state->options;
    const RgrdHorizons& hz = state->queryResults.horizons;
    const int32_t method = state->analysisItem.method;
    const bool statesTable = o.userStates != 0;
    const bool combined = !statesTable && method == 9 && scenariosCombined(state);
    const TwvChannelWriter w{state->gridChannel};

    /* 1. the changes flag */
    const bool changes = !statesTable && ((o.runFlags & OSTREL_RUN_CHANGES) != 0 || method == 8);
    w.i32(changes ? 1 : 0);
    const int64_t total = static_cast<int64_t>(state->runInfo.numReplications) * (hz.count > 0 ? hz.count : 0);

    /* 2. set-up by source */
    int32_t payload = 0;
    TwvReplicationCursor* c = nullptr;
    if (statesTable) {
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 521, nullptr);
        if ((o.runFlags & OSTREL_RUN_STATES_TABLE) == 0 && m.statesTable != nullptr && m.statesCopier != nullptr) {
            rewind(m.statesTable);
            m.firstStateRowPending = 1;
            payload = o.marketRowWidth;
        }
    } else {
        if (m.cursor == nullptr) m.cursor = static_cast<TwvReplicationCursor*>(poolBytes(state, sizeof *m.cursor));
        c = m.cursor;
        if (method == 9) {
            if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 518, nullptr);
            rewind(m.statesTable);
            /* the scenario's states are made once, from the run's base values */
            if (combined && state->scenState != nullptr && state->scenState->scenarios != nullptr)
                TwvScenCombSimDataComp(state, state->scenState->scenarios, m.currentRow);
        } else if (method == 8) {
            if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 550, "%d", hz.count);
            releaseCursor(state, c);
            if (!setupCursor(state, c, TWV_CURSOR_SEND)) HandleXexit(state, TWV_RC_RESOURCE, 0);
            rewind(m.statesTable);
        }
        if (method == 8 || method == 9) payload = m.numMarketVars;
        if (m.statesTable == nullptr || m.statesCopier == nullptr) payload = 0;
        if (method == 8 || (o.runFlags & OSTREL_RUN_CHANGES) != 0) buildVarScales(state);
    }

    /* 3-4. the state records */
    StateGaps gaps{};
    int32_t terminator = 0;
    const int32_t bytes = 8 * payload;
    for (int64_t k = 0; payload > 0 && k < total; ++k) {
        const double* row = nullptr;
        const int32_t r = statesTable ? nextTableState(m, &row)
                          : combined    ? nextCombinedState(state, m, c, &row)
                          : method == 9 ? nextSimulatedState(m, c, &row)
                                        : nextHistoricalState(state, c, &row);
        if (r != 1) {
            terminator = r;
            break;
        }
        if (statesTable) gaps.check(m, row, bytes, k);
        w.i32(bytes);
        w.bytes(row, bytes);
    }

    /* 5. the terminator */
    w.i32(terminator);
    gaps.warn(state);
    return terminator;
}

void SetNumSamples(RGRDStr* state, int32_t number) {
    TwvMarket& m = market(state);
    const OSTREL_OPTIONS& o = state->options;
    const RgrdHorizons& hz = state->queryResults.horizons;
    const int32_t method = state->analysisItem.method;
    int32_t& n = state->runInfo.numReplications;
    n = number;

    /* 1. delta-normal: two states per variable */
    if (method == 10) {
        n = 2 * m.numMarketVars;
        return;
    }
    /* 2. the simulation's request */
    const twvrec::SimSpec* sim = simSpec(state);
    if (n == -1 && sim != nullptr && sim->replications >= 0) n = sim->replications;
    if (method == 9) {
        /* 3. whole replications of the table's rows */
        const int32_t horizons = hz.count > 0 ? hz.count : 1;
        if (o.historyRows % horizons != 0) {
            xpmlog(TWV_MSG_GROUP, 218, "%d %d", o.historyRows, horizons);
            HandleXexit(state, TWV_RC_INPUT, 0);
        }
        const int32_t q = o.historyRows / horizons;
        if (!(n >= 1 && n <= q)) n = q;
        return;
    }
    if (method == 8) {
        /* 4. the complete windows of the history, at most the request */
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 550, "%d", hz.count);
        TwvReplicationCursor c{};
        if (!setupCursor(state, &c, TWV_CURSOR_COUNT)) HandleXexit(state, TWV_RC_RESOURCE, 0);
        rewind(m.statesTable);
        for (;;) {
            const int32_t r = FindDataForNextReplication(state, &c);
            if (r == -1) {
                releaseCursor(state, &c);
                HandleXexit(state, TWV_RC_IO, 0);
            }
            if (r == -2) {
                n = c.windows;
                break;
            }
            if (++c.windows == n) break;
        }
        releaseCursor(state, &c);
        return;
    }
    /* 5. every other method */
    if (n == -1) n = kDefaultReplications;
}

void TwvCloseMarketTables(RGRDStr* state) {
    TwvMarket& m = market(state);
    for (XoVarList** l : {&m.currentCopier, &m.statesCopier, &m.covCopier, &m.covTextCopier}) {
        if (*l != nullptr) xvgett(*l);
        *l = nullptr;
    }
    for (XoTable** t : {&m.currentTable, &m.statesTable, &m.covTable}) {
        if (*t != nullptr) xoclose(*t, 0);
        *t = nullptr;
    }
}
