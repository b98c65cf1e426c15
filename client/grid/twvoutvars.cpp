/*
** Output-variable descriptions and data-set write requests of a grid run:
** which output variables the run computes (with the marked names, the
** cumulative definitions and the computed columns), which output tables
** the grid writes through the bridge with the cash-flow write options, and
** the release of the base-case pool. Called by the send sequences.
*/
#include <cstring>

#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "qov/sup.h"
#include "skmem.h"

namespace {

// Writes two blocks to the grid channel as counts followed by fixed-width or counted fields, so
// order and counts are all the receiver has to go by. sendOutvarDescs sends the variables' name
// records, the marked names, the cumulative definitions and last the computed columns.
// sendDSWriteRequests turns the open bridge outputs into requests and adds the write options, or
// the empty form when no output is open. Both take their data from the run state and end with a
// timing message. FreeMarketData sends nothing and only drops the base-case memory.
constexpr int32_t kGroup = 975;
// Room for 32 name characters and a closing zero byte.
constexpr int32_t kSlotBytes = 33;


/* Step 4: the names of the method-level set that are environment arrays, in one block from the pool or slot by slot without one. */
void writeMarked(RGRDStr* state, const TwvChannelWriter& w) {
    const TwvOutVarSet& m = state->methodOutVars;
    const int32_t v = state->outVars.outVarCount;
    const int32_t n = m.isArray != nullptr && m.outVarStrings != nullptr ? m.outVarCount : 0;
    int32_t marked = 0;
    // Equal counts send a zero whatever the marks say. With 2 run variables and 3 method names
    // marked 0, 1, 1 the count is 2 and 66 bytes of names follow.
    if (n != v)
        for (int32_t i = 0; i < n; ++i) marked += m.isArray[i] != 0 ? 1 : 0;
    w.i32(marked);
    if (marked == 0) return;
    QOVPool* pool = state->procPool;
    const uint64_t size = static_cast<uint64_t>(marked) * kSlotBytes;
    // A failed allocation is no error: block stays null and the names go out singly from the stack
    // slot, with the same bytes on the channel.
    auto* block = pool != nullptr ? static_cast<char*>(pool->alloc(pool, size, QOV_ALLOC_ZERO)) : nullptr;
    char one[kSlotBytes];
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (m.isArray[i] == 0) continue;
        char* slot = block != nullptr ? block + static_cast<size_t>(k) * kSlotBytes : one;
        // The stack slot is reused, so the tail of a longer name would otherwise follow a shorter
        // one.
        if (block == nullptr) std::memset(one, 0, sizeof one);
        // Clamps the length to 0 through 32 (40 gives 32, -1 gives 0), which keeps the slot's last
        // byte zero.
        const int32_t len = m.outVarLengths[i] < 0 ? 0 : m.outVarLengths[i] > kSlotBytes - 1 ? kSlotBytes - 1
                                                                                          : m.outVarLengths[i];
        std::memcpy(slot, m.outVarStrings[i], static_cast<size_t>(len));
        if (block == nullptr) w.bytes(one, kSlotBytes);
        ++k;
    }
    if (block != nullptr) {
        w.bytes(block, static_cast<int64_t>(size));
        pool->free(pool, block);
    }
}

// Sends field by field, which keeps struct padding off the channel: 3 * 33 + 1 + 4 + 1 + 1 = 106
// bytes for each definition.
void writeCumulative(const TwvChannelWriter& w, const TwvCumulDef& d) {
    w.bytes(d.target, kSlotBytes);
    w.bytes(d.source, kSlotBytes);
    w.bytes(d.discount, kSlotBytes);
    w.bytes(&d.kind, 1);
    w.i32(d.numHorizons);
    w.bytes(&d.compounding, 1);
    w.bytes(&d.optimize, 1);
}

}  // namespace

int32_t sendOutvarDescs(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    if (state->debugFlag) xpmlog(kGroup, 508, nullptr);
    const TwvRunItems& it = state->gridClient.items;
    const TwvOutVarSet& vars = state->outVars;
    const int32_t v = vars.outVarStrings != nullptr ? vars.outVarCount : 0;
    w.i32(v);
    // Without variables the marked and cumulative counts are left out too, so a run with no
    // computed columns either sends just two zeros.
    if (v > 0) {
        for (int32_t i = 0; i < v; ++i) {
            NameInfo ni{};
            const int32_t len = vars.outVarLengths[i];
            const int32_t n = len < 0 ? 0 : len > 32 ? 32 : len;
            std::memcpy(ni.name, vars.outVarStrings[i], static_cast<size_t>(n));
            ni.attr[3] = static_cast<int32_t>(vars.outVarTypes[i]);
            TwvGridWriteNameInfo(state, &ni, 1);
        }
        writeMarked(state, w);
        int32_t k = 0;
        for (int32_t i = 0; i < v; ++i) k += vars.outVarCumul[i] != nullptr ? 1 : 0;
        w.i32(k);
        for (int32_t i = 0; i < v; ++i)
            if (vars.outVarCumul[i] != nullptr) writeCumulative(w, *vars.outVarCumul[i]);
    }
    const int32_t p = it.computedInfo != nullptr ? it.computedCount : 0;
    w.i32(p);
    if (p > 0) {
        TwvGridWriteNameInfo(state, it.computedInfo, p);
        w.bytes(it.computedBytes, it.computedBytes != nullptr ? p : 0);
        w.i32(it.computedFirstGroup);
    }
    static const char kNote[] = "Sent_output_vars_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return 0;
}

void sendDSWriteRequests(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    const TwvGridClient& g = state->gridClient;
    /* the bridge's output slots: INSTVALS, CASHFLOW, ALLMIT, ALLPRICE, ALLSCORE, SCENTRANS, SIMVAL2, OBJMSGDS */
    struct Entry {
        int32_t slot;
        int32_t type;
    };
    // This is the order on the channel, not slot order. Requests are appended to reqs without a
    // bound check, so the list must not outgrow TWV_BRIDGE_OUTPUTS.
    static constexpr Entry kOrder[] = {{3, TWV_DS_ALLPRICE},  {0, TWV_DS_INSTVALS}, {1, TWV_DS_CASHFLOW},
                                       {2, TWV_DS_ALLMIT},    {4, TWV_DS_ALLSCORE}, {5, TWV_DS_SCENTRANS},
                                       {6, TWV_DS_SIMVAL2},   {7, TWV_DS_OBJMSGDS}};
    TwvDSRequest reqs[TWV_BRIDGE_OUTPUTS] = {};
    int32_t count = 0;
    for (const Entry& e : kOrder) {
        const TwvBridgeOutputRef& o = g.outputs[e.slot];
        if (o.table == nullptr) continue;
        // INSTVALS ignores forBridge and takes its own mode.
        const int32_t mode = e.type == TWV_DS_INSTVALS ? g.instValsMode : o.forBridge ? 1 : 2;
        reqs[count++] = TwvDSRequest{e.type, mode, 0, 0, nullptr, 1, 0};
    }
    TwvSendDSRequest(state, count, reqs);
    const TwvCashflowOptions& cf = g.items.cashflow;
    if (count > 0) {
        const RgrdClassVars& cv = state->classVars;
        const int32_t sel = cv.selection != nullptr && cv.selectedCount > 0 ? cv.selectedCount : 0;
        w.i32(sel);
        w.bytes(cv.selection, 4 * static_cast<int64_t>(sel));
        /* the OUTPUT statement's HORIZON_INDEXES: the states the grid's scenario-transfer lines keep */
        const RgrdOutputOptions& out = state->outputOptions;
        const int32_t h = out.horizons != nullptr && out.horizonCount > 0 ? out.horizonCount : 0;
        w.i32(h);
        w.bytes(out.horizons, 8 * static_cast<int64_t>(h));
        int32_t legs = cf.legs != nullptr && cf.legCount > 0 ? cf.legCount : 0;
        // Legs need the CASHFLOW table in slot 1; without it a count of 0 goes out and no names
        // follow.
        if (legs > 0 && g.outputs[1].table == nullptr) {
            xpmlog(kGroup, 2560, nullptr);
            legs = 0;
        }
        w.i32(legs);
        for (int32_t i = 0; i < legs; ++i) {
            // A null leg still sends a length of 0, which keeps the announced count true.
            const int32_t n = cf.legs[i] != nullptr ? static_cast<int32_t>(std::strlen(cf.legs[i])) : 0;
            w.i32(n);
            w.bytes(cf.legs[i], n);
        }
        w.f64(cf.startDate);
        w.f64(cf.endDate);
        const int32_t sn = cf.scenarioName != nullptr ? static_cast<int32_t>(std::strlen(cf.scenarioName)) : 0;
        w.i32(sn);
        w.bytes(cf.scenarioName, sn);
        const int32_t hz = cf.horizons != nullptr && cf.horizonCount > 0 ? cf.horizonCount : 0;
        w.i32(hz);
        w.bytes(cf.horizons, 4 * static_cast<int64_t>(hz));
        w.i32(cf.baseCase != 0 ? 1 : 0);
    } else {
        TwvSendEmptyWriteOptions(state);
    }
    static const char kNote[] = "Sent_hdfs_write_requests_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
}

// Mirrors the option block above field by field: three zero counts, two missing dates, then name
// length, horizon count and base-case flag as zeros. A field added there must be added here.
void TwvSendEmptyWriteOptions(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    const double missing = skmissv_struct[SKMISS_STANDARD];
    w.i32(0);
    w.i32(0);
    w.i32(0);
    w.f64(missing);
    w.f64(missing);
    w.i32(0);
    w.i32(0);
    w.i32(0);
}

// May be called repeatedly, since the pool pointer is cleared. The row is only forgotten, not
// freed by itself, because memory taken from the pool goes with it.
int32_t FreeMarketData(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    if (it.baseCasePool != nullptr) it.baseCasePool->destroy(it.baseCasePool);
    it.baseCasePool = nullptr;
    it.baseCaseRow = nullptr;
    return 0;
}
