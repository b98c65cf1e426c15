/*
** The options block of every grid run: the 672-byte options record and the
** fixed sequence of option items after it, the General's acknowledgement,
** the HDFS parts of a stored cube and the data-set requests of the tables
** the nodes read themselves. Every send sequence calls it after the handshake.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvcmpopt.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpmx.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvschema.h"
#include "methods/sefraneslots.h"
#include "qov/sup.h"

namespace {

// Writes the options block to the General in one fixed order and reads back whether the run may go
// on. sendAll first folds priceBy into the record's mode flags; writeHead, writeCmpOptions and
// writeTail then send their items without waiting for an answer. Only after that are the journals
// and a status word read, and cube locations and table requests follow a good status. Most items
// carry no tag, so a condition that adds or drops one must agree with the reading side. The
// channel, the options record and the grid client's run items are the state these steps share.
constexpr int32_t kGroup = 975;
constexpr int32_t kGroupByMax = 32;
// The three masks are tested against the run type by ostrelTaskIn. A hit adds items to the stream,
// so changing a bit moves everything behind them for that run type.
constexpr uint32_t kTasksSubCubes = 0x3453u;  /* item 2 */
constexpr uint32_t kTasksStates = 0x2453u;    /* item 11 */
constexpr uint32_t kTasksGroupBy = 0x412u;    /* item 43 */
constexpr int32_t kDescNetTypeVersion = 59;   /* older descriptors do not hold the netting type */


/* The project's netting type of the loader instance, or fallback without the slot. */
int32_t loaderNetType(RGRDStr* state, int32_t fallback) {
    // The instance is read as an array of pointers with function addresses in its slots. The
    // function gets the instance itself as its only argument.
    void** inst = static_cast<void**>(state->riskEnv);
    if (inst == nullptr || inst[SEFRANE_GET_PROJECT_NET_TYPE] == nullptr) return fallback;
    return reinterpret_cast<int32_t (*)(void**)>(inst[SEFRANE_GET_PROJECT_NET_TYPE])(inst);
}

// Sends the count, then a length and the characters of each text without a terminator. A null
// entry keeps its place with length 0: {"ab", null} goes as 2, 2, "ab", 0. A null array goes as
// count 0.
void writeTexts(const TwvChannelWriter& w, int32_t count, char** texts) {
    w.i32(texts != nullptr ? count : 0);
    for (int32_t i = 0; texts != nullptr && i < count; ++i) {
        const int32_t n = texts[i] != nullptr ? static_cast<int32_t>(std::strlen(texts[i])) : 0;
        w.i32(n);
        w.bytes(texts[i], n);
    }
}

/* Items 1 to 23. */
void writeHead(RGRDStr* state, const OSTREL_OPTIONS* o, const TwvChannelWriter& w) {
    TwvGridClient& g = state->gridClient;
    TwvRunItems& it = g.items;
    const bool subCubes = (o->runFlags & OSTREL_RUN_SUBCUBES) != 0;
    // The record goes as its memory image, so its layout is part of the protocol and every change
    // to its fields must be made before this line.
    w.bytes(o, sizeof *o);
    if (subCubes && ostrelTaskIn(o->runType, kTasksSubCubes)) w.i32(g.subCubeCount);
    const TwvCubeRecord& c = it.cube;
    w.i32(c.formatNumber);
    w.i32(c.stateMethod);
    w.i32(c.stateVarCount);
    TwvSendCubeAnalysis(w, c);
    if (ostrelTaskIn(o->runType, kTasksStates)) {
        if (!subCubes) {
            w.i32(it.numStates);
        } else {
            const int32_t most = TwvLargestSubCubeStates(g);
            // With 1000 states, three sub-cubes of 100, 250 and 250 and joinKind 2, the four words
            // are 1000, 250, 3, 1. Any other joinKind turns the 3 into 0.
            const int32_t second = it.joinKind == 2 ? g.subCubeCount : 0;
            if (o->runType == OSTREL_TASK_QUERY && second > 0) it.queryUnequalSubCubes = 1;
            /* the grid reads the first analysis' count before the three of the sub-cubes */
            w.i32(it.numStates);
            w.i32(most);
            w.i32(second);
            w.i32(1);
        }
    }
    // These two fields have fixed widths and no length in front: 32 bytes, then 3.
    w.bytes(state->envName, 32);
    w.bytes(state->currency, 3);
    // For an older descriptor the loader's answer is stored in the run items as well as sent. The
    // current value stays when the loader has no such function.
    if (it.descVersion < kDescNetTypeVersion)
        it.nettingType = loaderNetType(state, it.nettingType);
    w.i32(it.nettingType);
    w.i32(it.postPricingCount);
    w.i32(state->forcedCodePath);
    w.i32(state->hdfsCube != 0 ? 1 : 0);
    w.i32(state->hdfsCubeCopies);
    w.i32(it.storedNodeCount);
    w.i32(it.lastMappedNode);
    w.i32(it.mcSimulations);
    w.i32(it.varianceReduction);
    // A NaN date-time counts as not set. The value taken from zdattim is stored back in the cube
    // record, so a later reader of the run items sees the same one the grid got.
    if (std::isnan(it.cube.cubeDateTime)) it.cube.cubeDateTime = zdattim();
    w.f64(it.cube.cubeDateTime);
}

/* Items 25 to 52. */
void writeTail(RGRDStr* state, const OSTREL_OPTIONS* o, const TwvChannelWriter& w) {
    const TwvGridClient& g = state->gridClient;
    const TwvRunItems& it = g.items;
    const RgrdRunOptions& ro = state->runOptions;
    RgrdRunInfo& ri = state->runInfo;
    w.i32(ro.trace.on ? 1 : 0);
    // The trace details go only behind a switch of 1; with 0 the node count is the very next item.
    if (ro.trace.on) {
        w.i32(ro.trace.level);
        w.i32(ro.trace.node);
        w.i32(ro.trace.maxPrint);
        w.i32(ro.trace.subordinate);
        writeTexts(w, ro.trace.methodCount, ro.trace.methods);
        writeTexts(w, ro.trace.instIdCount, ro.trace.instIds);
        for (int32_t k = 0; k < 4; ++k) w.i32(ro.traceWindow[k]);
    }
    const int32_t n = state->nodesInUse;
    w.i32(n);
    // The map is sent from entry 1, and entry 0 stays here. For {2, 0, 1} and two nodes the words
    // are 2, 0, 1: the count, then entries 1 and 2. Without a map each node gets -1.
    for (int32_t k = 1; k <= n; ++k) w.i32(g.machineIndex != nullptr ? g.machineIndex[k] : -1);
    w.i32(TwvStatListSwitch(state, SEFRANE_GET_DISTORTIONS));
    w.i32(TwvStatListSwitch(state, SEFRANE_GET_USER_STATISTICS));
    w.i32(ro.repriceMtm);
    w.i32(state->startWorker);
    w.i32(state->endWorker);
    w.i32(ro.stressBatchSize);
    int32_t single = 0;
    // All three conditions are needed for a 1: no base cell, a batch size of -1 and no progress
    // table. The log message depends on further tests, but the word sent does not.
    if (o->baseCell == 0 && ro.stressBatchSize == -1 && state->progressTable == nullptr) {
        single = 1;
        if (o->runType == OSTREL_TASK_STRESS && state->debugFlag && (o->runFlags & OSTREL_RUN_GENERIC) == 0)
            xpmlog(kGroup, 2277, nullptr);
    }
    w.i32(single);
    w.i32(ro.workerMemLimit);
    w.i32(state->gridClient.positions.positionCount);   /* the run's positions, as the sources count them */
    w.i32(0);
    // A null pointer or a length below 1 becomes 0, so the length sent and the bytes behind it
    // agree. The horizon indexes follow the same rule, at 8 bytes each: three indexes are 24
    // bytes.
    const int32_t prefix = it.cubePrefix != nullptr && it.cubePrefixLength > 0 ? it.cubePrefixLength : 0;
    w.i32(prefix);
    w.bytes(it.cubePrefix, prefix);
    const int32_t h = it.horizonIndexes != nullptr && it.horizonIndexCount > 0 ? it.horizonIndexCount : 0;
    w.i32(h);
    w.bytes(it.horizonIndexes, 8 * static_cast<int64_t>(h));
    if (ostrelTaskIn(o->runType, kTasksGroupBy)) {
        // strnlen stops at 32, so a name that fills the whole width without a terminator is sent
        // with length 32.
        int32_t b = state->groupBy != nullptr ? static_cast<int32_t>(strnlen(state->groupBy, kGroupByMax)) : 0;
        w.i32(b);
        w.bytes(state->groupBy, b);
    }
    w.flag(ri.traceback);
    w.flag(ri.debugThread);
    w.i32(ri.debugThreadThreshold);
    w.flag(ri.debugThreadLog);
    w.flag(ri.debugThreadLock);
    w.flag(ri.debugScenTrans);
    // The flag has already been sent when it is cleared, so the grid receives the old value and
    // only this side drops it when no grid is in use. Moving this line up would change the stream.
    if (ri.debugScenTrans != 0 && !ActuallyUsingGrid(state)) ri.debugScenTrans = 0;
    w.i32(ri.traceLevel);
    w.i32(ri.diskCache != 0 ? 1 : 0);
    // The net disk cache counts only together with the disk cache; alone it is sent as 0.
    w.i32(ri.diskCache != 0 && ri.netDiskCache != 0 ? 1 : 0);
}

/* One status with the integer map; 0 when it cannot be read. */
int32_t readStatus(RGRDStr* state) {
    int32_t v = 0;
    // A failed read gives 0, which the callers compare with TWV_WORD_OK and so treat like a
    // refusal.
    if (TwvSafeGridRead(state->gridChannel, &v, 4, intmap) != QOV_OK) return 0;
    return v;
}

/* Items 53 to 55 and their acknowledgement; false when the run must stop. */
bool sendHdfsParts(RGRDStr* state, const OSTREL_OPTIONS* o, const TwvChannelWriter& w) {
    TwvGridClient& g = state->gridClient;
    const TwvRunItems& it = g.items;
    const bool subCubes = (o->runFlags & OSTREL_RUN_SUBCUBES) != 0;
    const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const int32_t stored = it.storedNodeCount;
    int32_t c = 0;
    if (g.cubeMachines != nullptr) {
        // cubeMachines is a flat table, node by node, with one entry per sub-cube. With three
        // sub-cubes, node 2 and sub-cube 1 is entry 2 * 3 + 1 = 7. The search stops at the first
        // node with a positive mark, and that node decides the count to announce: its entries
        // within the table for sub-cubes, otherwise 1.
        for (int32_t node = 0; node <= stored && c == 0; ++node) {
            int32_t held = 0;
            bool hdfs = false;
            for (int32_t s = 0; s < per; ++s) {
                const int32_t at = node * per + s;
                if (at >= g.cubeMachineCount) break;
                ++held;
                hdfs = hdfs || g.cubeMachines[at].hdfsMark > 0;
            }
            if (hdfs) c = subCubes ? held : 1;
        }
        if (c > 0) g.hdfsInUse = 1;
    }
    w.i32(c);
    w.i32(it.hdfsPartitionMode);
    // The count and the partition mode go even when there are no parts. In that case no second
    // acknowledgement is read.
    if (c == 0) return true;
    int32_t k = state->nodesInUse;
    // The entries sent are those of the last node in use, unless the cube was stored with another
    // node count and the map holds that number; then the stored count picks the node. The loop
    // includes m == k, so the map needs nodesInUse + 1 entries.
    if (stored > 0 && stored != k && g.machineIndex != nullptr)
        for (int32_t m = 0; m <= k; ++m)
            if (g.machineIndex[m] == stored) {
                k = stored;
                break;
            }
    for (int32_t s = 0; s < (subCubes ? per : 1); ++s) {
        const int32_t at = k * per + s;
        static const TwvCubeMachine kEmpty{};
        // An index past the table sends an all-zero entry, so each part keeps its full size.
        const TwvCubeMachine& m = at < g.cubeMachineCount ? g.cubeMachines[at] : kEmpty;
        w.bytes(m.hdfsInitial, TWV_PATH_BYTES);
        w.bytes(m.hdfsSecondary, TWV_PATH_BYTES);
        w.i32(m.hdfsMark);
        w.bytes(m.hdfsStates, TWV_PATH_BYTES);
    }
    // Journals precede the status on the channel and must be read off first, or the status read
    // would take their bytes.
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 180, nullptr);
        xpmlog(kGroup, 317, nullptr);
        return false;
    }
    if (readStatus(state) != TWV_WORD_OK) {
        xpmlog(kGroup, 317, nullptr);
        return false;
    }
    return true;
}

/*
** The pairs of one input group, from the state's pool: n pairs left (0, 0)
** for the caller to fill. Null when n is 0; a pool that cannot give them
** ends the procedure.
*/
TwvDSPair* groupPairs(RGRDStr* state, int32_t n) {
    if (n <= 0) return nullptr;
    // The memory belongs to the procedure's pool and is not freed here, so the requests can point
    // at it until they are sent.
    auto* pairs = static_cast<TwvDSPair*>(
        state->procPool->alloc(state->procPool, sizeof(TwvDSPair) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (pairs == nullptr) {
        xpmlog(kGroup, 3005, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return pairs;
}

/*
** Item 56's groups, in their order, each only when its source has tables:
** schemas (one pair per entry, those the nodes load filled in list order,
** the others left (0, 0) at the end), benchmarks, the economic-data table
** and the parameter matrices (a pair per table that goes). A pair is the
** table's access code and its number. Nothing while no input waits.
*/
int32_t inputGroups(RGRDStr* state, TwvDSRequest* out) {
    if (state->gridClient.inputsPending == 0) return 0;
    int32_t n = 0;
    // An empty group is skipped and takes no place in out. There are four calls at most, which is
    // the size of the caller's array; a fifth group needs a larger one.
    auto group = [&](int32_t type, TwvDSPair* pairs, int32_t count) {
        if (count > 0) out[n++] = TwvDSRequest{type, 0, 0, 1, pairs, count, 0};
    };
    const bool update = state->taskKind == TWV_TASK_UPDATECUBE;
    int32_t count = 0;
    // All entries are counted, not just those the nodes load. In a run that is no cube update,
    // three present tables with modes 0, 1 and 0 give the first, the third and then (0, 0), with
    // count 3.
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) ++count;
    TwvDSPair* pairs = groupPairs(state, count);
    int32_t k = 0;
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
        if (e->table.present != 0 && (update ? e->mode == 2 : e->mode != 1))
            pairs[k++] = TwvDSPair{TwvInputAccessCode(&e->table), e->table.index};
    group(TWV_DS_SCHEMADS, pairs, count);
    count = 0;
    // Here only present tables are counted. The filling loop below must use the same test, or it
    // would write past the pairs.
    for (auto* e = static_cast<TwvBenchEntry*>(state->benchmarks.head); e != nullptr; e = e->next)
        count += e->table.present != 0 ? 1 : 0;
    pairs = groupPairs(state, count);
    k = 0;
    for (auto* e = static_cast<TwvBenchEntry*>(state->benchmarks.head); e != nullptr; e = e->next)
        if (e->table.present != 0) pairs[k++] = TwvDSPair{TwvInputAccessCode(&e->table), e->table.index};
    group(TWV_DS_BENCHDS, pairs, count);
    const InputTableRef& econ = state->inputTable.ref;
    if (econ.present != 0) {
        pairs = groupPairs(state, 1);
        pairs[0] = TwvDSPair{TwvInputAccessCode(&econ), econ.index};
        group(TWV_DS_ECONDS, pairs, 1);
    }
    count = 0;
    // Matrices are taken without a test for presence, and the pair's number comes from the list
    // node, not from the table's index.
    for (auto* t = static_cast<PmxTableRef*>(state->pmxTables.head); t != nullptr; t = t->next) ++count;
    pairs = groupPairs(state, count);
    k = 0;
    for (auto* t = static_cast<PmxTableRef*>(state->pmxTables.head); t != nullptr; t = t->next)
        pairs[k++] = TwvDSPair{TwvInputAccessCode(&t->table), t->number};
    group(TWV_DS_PMX, pairs, count);
    return n;
}

/* Item 56, the input-table requests, and the end record (item 57). */
void sendRequests(RGRDStr* state) {
    TwvDSRequest requests[4] = {};
    const int32_t n = inputGroups(state, requests);
    // An empty list is still sent, as a null pointer with count 0, and the end record follows it
    // in either case.
    if (TwvSendDSRequest(state, n, n > 0 ? requests : nullptr) != QOV_OK) {
        xpmlog(kGroup, 3005, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    TwvSendEmptyWriteOptions(state);
    static const char kNote[] = "Sent_hdfs_read_requests_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
}

int32_t sendAll(RGRDStr* state, OSTREL_OPTIONS* o) {
    const TwvChannelWriter w{state->gridChannel};
    if (state->debugFlag) xpmlog(kGroup, 503, nullptr);
    // The record is the first thing on the wire, so the bit must be set before writeHead. It stays
    // set in the caller's record afterwards.
    const int32_t priceBy = state->gridClient.items.priceBy;
    if (priceBy == 1) o->modeFlags |= OSTREL_MODE_BY_STATES;
    if (priceBy == 2) o->modeFlags |= OSTREL_MODE_BY_PORTFOLIO;
    if (priceBy == 3) o->modeFlags |= OSTREL_MODE_BY_POSITIONS;
    writeHead(state, o, w);
    // A failure here is only remembered. The tail, the journals and the status are still exchanged
    // so that both sides stay in step, and the run is stopped after that.
    const bool cmpOk = writeCmpOptions(state) == 0;
    writeTail(state, o, w);
    bool relayOk = true;
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 180, nullptr);
        relayOk = false;
    }
    if (readStatus(state) != TWV_WORD_OK) {
        xpmlog(kGroup, 297, nullptr);
        return 0;
    }
    if (!cmpOk || !relayOk) return 0;
    if (!sendHdfsParts(state, o, w)) return 0;
    if ((o->runFlags & OSTREL_RUN_NODE_TABLES) != 0) sendRequests(state);
    return 1;
}

}  // namespace

int32_t TwvStatListSwitch(RGRDStr* state, int32_t slot) {
    /* a list is told by its head: the loader answers 0 with or without entries */
    const bool listed = slot == SEFRANE_GET_DISTORTIONS ? twvenv::listOf<DistortionMeasure>(state, slot) != nullptr
                                                        : twvenv::userStatistics(state) != nullptr;
    // No list gives 0, and a list without a parsed selection gives 1. With a selection its keep
    // count decides: 4 gives 1, 0 gives 0, and a negative count gives -1.
    if (!listed) return 0;
    const TwvStmtItem* sel = TwvGetParsedOutputUserStats(state->stmtItemsHead);
    if (sel == nullptr) return 1;
    const int32_t first = sel->keepDrop.keep.count;
    return first > 0 ? 1 : first == 0 ? 0 : -1;
}

TwvStmtItem* TwvGetParsedOutputUserStats(TwvStmtItem* item) {
    // The first match in list order wins, and a null head simply gives null.
    for (; item != nullptr; item = item->next)
        if (item->kind == TWV_ITEM_USERSTATS) return item;
    return nullptr;
}

int32_t TwvLargestSubCubeStates(const TwvGridClient& g) {
    const TwvRunItems& it = g.items;
    const int32_t subs = g.subCubeCount > 0 ? g.subCubeCount : 1;
    int32_t most = 0;
    // Entry 0 is taken whatever its value, then only larger ones replace it: 100, 250, 250 gives
    // 250. A sub-cube count of 0 still looks at one entry, and no array gives 0.
    for (int32_t s = 0; it.subCubes != nullptr && s < subs; ++s)
        if (s == 0 || it.subCubes[s].replications > most) most = it.subCubes[s].replications;
    return most;
}

// Returns 1 when the run may go on and 0 when it must stop. The closing timing note is written in
// both cases.
int32_t sendOptions(RGRDStr* state, OSTREL_OPTIONS* options) {
    TwvDebugTimingMessage0(state);
    const int32_t result = sendAll(state, options);
    static const char kNote[] = "Sent_options_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return result;
}
