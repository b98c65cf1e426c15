/*
** The simulated states tables SIMSTATE and STATES: every market state the
** grid generated for a pricing run, a row each, after the grid announced
** them (8804). SIMSTATE has one column per market variable; STATES also
** holds the base case and spreads each variable's lagged values into
** columns of their own. The PRICE sequence calls the reader where the
** General sends the states, also in a run that only makes states.
*/
#include "twvtables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"

namespace {

constexpr int32_t kWordStates = 8804;   /* the grid's announcement of the states */
constexpr int32_t kFirstValueByte = 16; /* the market variables' values start here */
constexpr int32_t kNameBytes = 32;
constexpr int32_t kHeadEntries = 2; /* SimulationReplication and _date_ come first */

/* The walk of the state-vector variable list: the entries that have columns and their places in a row. */
struct StateLayout {
    const NameInfo* vars = nullptr;
    int32_t end = kHeadEntries;         /* first entry without a column */
    int32_t simStateEnd = kHeadEntries; /* first entry SIMSTATE leaves out */
    int32_t lagColumns = 0;             /* lag columns of STATES */
    int64_t rowBytes = kFirstValueByte; /* bytes a row needs for its last column and lags */
    int32_t replicationOffset = -1;     /* the replication number's byte, -1 none */
};

int32_t lagsOf(const NameInfo& v) { return v.attr[4] > 0 ? v.attr[4] : 0; }

/* Variables from entry 2 on, up to the first wider than 8 bytes; SIMSTATE takes the run's market variables of them. */
StateLayout layoutOf(const RGRDStr* state) {
    StateLayout l;
    l.vars = state->gridClient.market.vars;
    const int32_t n = l.vars != nullptr ? state->options.marketVarCount : 0;
    if (n >= 1) l.replicationOffset = 0;
    int64_t at = kFirstValueByte;
    while (l.end < n && l.vars[l.end].attr[0] <= 8) {
        const NameInfo& v = l.vars[l.end];
        /* its column reads 8 bytes, each lag 8 more; the next variable follows its value and lags */
        l.rowBytes = std::max(l.rowBytes, at + 8 * (1 + int64_t{lagsOf(v)}));
        l.lagColumns += lagsOf(v);
        at += (v.attr[0] > 0 ? v.attr[0] : 0) + 8LL * lagsOf(v);
        ++l.end;
    }
    const int32_t market = state->gridClient.market.numMarketVars;
    l.simStateEnd = std::min(l.end, kHeadEntries + (market > 0 ? market : 0));
    return l;
}

int32_t nameLengthOf(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

/* What both tables' columns are bound to: the current state's fields and the row as the grid sent it. */
struct StateFields {
    double stateNumber;
    double analysisNumber;
    double simTime;
    char analysisName[kNameBytes];
    uint8_t row[1]; /* rowBytes bytes */
};

/* A market-variable column: the environment's format of its name, else "Setup"'s, else NLNUM12.5. */
void marketColumn(RGRDStr* state, XoVarList* list, const char* name, int32_t length, bool ownFormat,
                  const uint8_t* place) {
    XoVarDesc d;
    setupNamestr(ownFormat ? state : nullptr, state->procPool, &d, 1, 0, twvPoolName(state, name, length), length,
                 nullptr, 0, 8, 0, XO_NUMERIC, -1, -1, -1);
    if (d.format == nullptr) {
        const twvrec::VarFormat* setup = twvenv::findVarFmt(state, "Setup", 5);
        const bool setupFormat = setup != nullptr && setup->formatName[0] != '\0';
        d.format = setupFormat ? setup->formatName : "NLNUM";
        d.formatLen = setupFormat ? static_cast<int32_t>(strnlen(setup->formatName, sizeof setup->formatName)) : 5;
        d.formatWidth = setupFormat ? setup->width : 12;
        d.formatDecimals = setupFormat ? setup->decimals : 5;
    }
    xvputd(list, &d, 0, place, 0, 0, 0);
}

/*
** Declare SIMSTATE (kind 0) or STATES (kind 1) bound to f; false when the
** table was closed (3052 with its name).
*/
bool setupOutStatesXV(RGRDStr* state, const StateLayout& l, StateFields* f, bool times, int32_t kind) {
    const int32_t slot = kind == 0 ? TWV_OUT_SIMSTATE : TWV_OUT_STATES;
    const int32_t last = kind == 0 ? l.simStateEnd : l.end;
    const int32_t count = 5 + (times ? 1 : 0) + (last - kHeadEntries) + (kind == 0 ? 0 : l.lagColumns);
    XoVarList* list = twvBeginDeclaration(state, slot, count);
    if (list == nullptr) return false;
    int32_t n = 0;
    twvNumberColumn(state, list, "StateNumber", 1022, "F", 8, 0, 1, &f->stateNumber, &n);
    twvNumberColumn(state, list, "AnalysisNumber", 1026, "F", 8, 0, 1, &f->analysisNumber, &n);
    twvTextColumn(state, list, "AnalysisName", 1023, f->analysisName, kNameBytes, false, &n);
    if (times) twvNumberColumn(state, list, "SimulationTime", 1034, "F", 5, 0, 1, &f->simTime, &n);
    const auto* replication = reinterpret_cast<const double*>(f->row);
    twvNumberColumn(state, list, "SimulationReplication", 1015, nullptr, -1, -1, 0, replication, &n);
    twvNumberColumn(state, list, "_date_", 1010, "NLDATE", 20, -1, 1, reinterpret_cast<const double*>(f->row + 8), &n);
    int64_t at = kFirstValueByte;
    for (int32_t i = kHeadEntries; i < last; ++i) {
        const NameInfo& v = l.vars[i];
        const int32_t len = nameLengthOf(v), lags = lagsOf(v);
        if (kind == 1 && lags > 0) {
            for (int32_t e = 0; e <= lags; ++e) {
                char name[48];
                const int w = std::snprintf(name, sizeof name, "%.*s_%d", len, v.name, e + 1);
                marketColumn(state, list, name, w, false, f->row + at + 8LL * e);
            }
        } else {
            marketColumn(state, list, v.name, len, true, f->row + at);
        }
        at += (v.attr[0] > 0 ? v.attr[0] : 0) + 8LL * lags;
    }
    return twvEndDeclaration(state, slot, kind == 0 ? "SIMSTATE" : "STATES");
}

bool tableOpen(RGRDStr* state, int32_t slot) {
    void** h = twvSlotHandle(state, slot);
    return h != nullptr && *h != nullptr;
}

/* The replication number of a row: truncated toward zero; missing or out of the int32 range gives 0. */
int32_t replicationOf(const StateFields* f, const StateLayout& l) {
    if (l.replicationOffset < 0) return 0;
    double r;
    std::memcpy(&r, f->row + l.replicationOffset, 8);
    if (std::isnan(r) || r >= static_cast<double>(INT_MAX) || r <= static_cast<double>(INT_MIN)) return 0;
    return static_cast<int32_t>(std::trunc(r));
}

/* The rest of the stream taken off the channel: block lengths and their bytes up to the 0 that ends it. */
void drainStates(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    for (;;) {
        int32_t b = 0;
        if (TwvSafeGridRead(ch, &b, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        if (b == 0) return;
        if (b < 0) {
            xpmlog(TWV_MSG_GROUP, 5211, "%d", b);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        if (TwvGridDrain(ch, b) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
    }
}

}  // namespace

int32_t TwvStatesDS(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    int32_t word = 0;
    if (TwvSafeGridRead(ch, &word, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (word != kWordStates) {
        xpmlog(TWV_MSG_GROUP, 161, "%d", word);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const StateLayout l = layoutOf(state);
    const bool times = state->queryResults.horizons.count > 0;
    const int32_t T = times ? state->queryResults.horizons.count : 0;
    auto* f = static_cast<StateFields*>(state->procPool->alloc(
        state->procPool, offsetof(StateFields, row) + static_cast<uint64_t>(l.rowBytes), QOV_ALLOC_ZERO));
    if (f == nullptr) {
        xpmlog(TWV_MSG_GROUP, 5212, nullptr);
        drainStates(state);
        return 1;
    }
    const bool simState = tableOpen(state, TWV_OUT_SIMSTATE) && setupOutStatesXV(state, l, f, times, 0);
    const bool states = tableOpen(state, TWV_OUT_STATES) && setupOutStatesXV(state, l, f, times, 1);

    /* every state's block has the first one's length, the base case's when the grid sent it */
    int32_t first = 0;
    uint8_t* wide = nullptr; /* a block longer than the row the columns read */
    int32_t result = 0;
    auto block = [&](int32_t b) {
        if (b < 0) {
            xpmlog(TWV_MSG_GROUP, 5211, "%d", b);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        if (first == 0) {
            if (b < l.rowBytes) {
                xpmlog(TWV_MSG_GROUP, 5210, "%d %lld", b, static_cast<long long>(l.rowBytes));
                return false;
            }
            first = b;
            if (b > l.rowBytes) {
                wide = twvPoolArray<uint8_t>(state, b);
                if (wide == nullptr) {
                    xpmlog(TWV_MSG_GROUP, 5212, nullptr);
                    return false;
                }
            }
        } else if (b != first) {
            xpmlog(TWV_MSG_GROUP, 5210, "%d %d", b, first);
            return false;
        }
        uint8_t* into = wide != nullptr ? wide : f->row;
        if (TwvSafeGridRead(ch, into, b, dblmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        if (wide != nullptr) std::memcpy(f->row, wide, static_cast<size_t>(l.rowBytes));
        return true;
    };
    auto fail = [&](int32_t b) {
        if (TwvGridDrain(ch, b) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        drainStates(state);
        result = 1;
    };

    /* the base case: its own length first, 0 when the grid could not send it */
    int32_t b = 0;
    if (TwvSafeGridRead(ch, &b, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
    if (b != 0) {
        if (!block(b)) {
            fail(b);
        } else if (states) {
            f->stateNumber = 0;
            f->analysisNumber = f->simTime = twvQueryMissing();
            const double missing = twvQueryMissing();
            if (l.replicationOffset >= 0) std::memcpy(f->row + l.replicationOffset, &missing, 8);
            std::memset(f->analysisName, ' ', kNameBytes);
            std::memcpy(f->analysisName, "BASECASE", 8);
            twvWriteRow(state, TWV_OUT_STATES);
        }
    }
    bool firstState = true;
    int32_t previous = 0, counter = 0;
    while (result == 0) {
        if (TwvSafeGridRead(ch, &b, 4, intmap) != QOV_OK) HandleXexit(state, TWV_RC_IO, 0);
        if (b == 0) break;
        if (!block(b)) {
            fail(b);
            break;
        }
        if (firstState) {
            firstState = false;
            f->analysisNumber = 1;
            std::memcpy(f->analysisName, state->analysisItem.name, kNameBytes);
        }
        const int32_t r = replicationOf(f, l);
        if (T == 0) {
            f->stateNumber = r;
        } else {
            if (r == previous) {
                ++counter;
            } else {
                counter = 1;
                previous = r;
            }
            f->simTime = counter;
            f->stateNumber = (static_cast<double>(r) - 1) * T + counter;
        }
        if (simState) twvWriteRow(state, TWV_OUT_SIMSTATE);
        if (states) twvWriteRow(state, TWV_OUT_STATES);
    }
    TwvCloseDataset(state, TWV_OUT_SIMSTATE, 1, 1);
    TwvCloseDataset(state, TWV_OUT_STATES, 1, 1);
    twvPoolFree(state, wide);
    twvPoolFree(state, f);
    return result;
}
