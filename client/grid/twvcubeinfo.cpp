/*
** Host names, file names and cube information of a grid run: the node-name
** synchronisation after the handshake, the file names the General returns
** after a cube was written, the file names and cube information sent back
** when a later run uses the stored cube, the release of a stored cube's
** environment images, and the UPDATECUBE sequence that stores a run's
** schemas on the nodes with the cube. Called by the send sequences
** and the run driver.
*/
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvschema.h"
#include "qov/sup.h"
#include "skmem.h"

namespace {

// Client side of the node exchange with the General, which reports n Captains and then n + 1
// machine names, its own first. syncHostNames reads those names and has mapNodes build
// machineIndex, where slot 0 is the General, slots 1 to n are the Captains, and each entry is a
// stored node number or -1. sendNodes and TwvReceiveFileNames rely on that index and on
// storedNodeCount, so the synchronisation has to come before them. The channel carries no record
// markers: each side must read and write exactly the agreed words in the agreed order, which is
// why data that is not wanted is still read.
constexpr int32_t kGroup = 975;
constexpr int32_t kWideBytes = 2048;           /* one widened machine name */
// A set of task kinds held as bits, five of them set; checkWorkers leaves a run of another kind
// alone, even when it has a startWorker.
constexpr uint32_t kTasksWorkers = 0x2149u;    /* PRICE, RUNPROJECT, DISTRIBUTE, MTM, LOAD_VALUES */

bool emptyName(const QOVChar* w) { return w == nullptr || w[0] == 0; }

/* Steps 5 to 7: the fresh per-machine index and the last mapped node; false when the run cannot go on. */
bool mapNodes(RGRDStr* state, QOVChar** names, int32_t n, int32_t* status) {
    // The index has n + 1 entries and starts at -1, the mark for a machine that holds no stored
    // node. It becomes the shared machineIndex before it is filled, and the two branches below
    // fill it either by comparing names or by counting.
    TwvGridClient& g = state->gridClient;
    TwvRunItems& it = g.items;
    QOVPool* pool = state->procPool;
    auto* index = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(n + 1), 0));
    if (index == nullptr) {
        xpmlog(kGroup, 3005, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    for (int32_t k = 0; k <= n; ++k) index[k] = -1;
    g.machineIndex = index;
    const int32_t s = g.nodeList != nullptr ? g.nodeListCount : 0;
    if (s > 0) {
        // The stored list counts the General too, so it is compared with n + 1. Four entries
        // against a grid of one Captain give 4 > 2: the cube has more nodes than the grid, and the
        // run goes on only if its files are in HDFS.
        if (s > n + 1) {
            const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
            bool hdfs = false;
            // One record with a positive hdfsMark is enough. cubeMachines holds per records for
            // each node, so without the sub-cube flag only the first record of each node counts:
            // with per = 2 these are records 0, 2, 4.
            for (int32_t k = 0; k < g.cubeMachineCount && g.cubeMachines != nullptr; ++k)
                hdfs = hdfs || ((state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 || k % per == 0
                                    ? g.cubeMachines[k].hdfsMark > 0
                                    : false);
            if (!hdfs) {
                xpmlog(kGroup, 715, nullptr);
                *status = 1;
                return false;
            }
            g.hdfsInUse = 1;
        }
        // The last entry of the stored list is the General's. When it is empty it takes the name
        // of this run's General, written into the list itself, so that the comparison below can
        // match slot 0.
        if (emptyName(g.nodeList[s - 1])) g.nodeList[s - 1] = names[0];
        if (compareNodeListToGrid(state, g.nodeList, s, n + 1, names, index, 1) != 0) {
            *status = 1;
            return false;
        }
        // The General's entry is left out of the count. The same number therefore serves as the
        // General's node number, because the Captains are 0 to s - 2.
        it.storedNodeCount = s - 1;
    } else {
        // Without a stored list the machines are numbered in the order in which they were named.
        // With n = 2 and a stored count of 2 the index becomes {2, 0, 1}: the General takes the
        // number after the last Captain.
        index[0] = it.storedNodeCount;
        for (int32_t k = 1; k <= n && k <= it.storedNodeCount; ++k) index[k] = k - 1;
    }
    // Searches from the end for the last Captain slot that is in use and keeps its number counted
    // from 0. For {1, 0, -1, -1} with n = 3, slots 3 and 2 are skipped and slot 1 gives 0. The
    // field keeps its earlier value when no slot qualifies.
    for (int32_t k = n; k >= 1; --k)
        if (index[k] != -1 && index[k] != n) {
            it.lastMappedNode = k - 1;
            break;
        }
    // A rebalance needs a second index, made from the list of target workers. With such a list the
    // entries start at -1 and the comparison fills them in; without one each machine is given 1.
    if (state->taskKind == OSTREL_TASK_REBALANCE) {
        auto* second = static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(n + 1), 0));
        if (second == nullptr) {
            xpmlog(kGroup, 3005, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        const RgrdGridSetup& gs = state->gridSetup;
        const bool target = gs.rebalanceWorkers != nullptr && gs.rebalanceWorkerCount > 0;
        for (int32_t k = 0; k <= n; ++k) second[k] = target ? -1 : 1;
        if (target) compareNodeListToGrid(state, gs.rebalanceWorkers, gs.rebalanceWorkerCount, n + 1, names, second, 0);
        it.rebalanceIndex = second;
    }
    if ((state->options.runFlags & OSTREL_RUN_GENERIC) == 0) {
        const int32_t copy = it.storedNodeCount;
        // Message 3003 replaces message 3 when the cube lies on fewer nodes than the grid has, for
        // example a stored count of 1 on 3 nodes.
        xpmlog(kGroup, copy != -1 && copy < state->nodesInUse ? 3003 : 3, "%d %d %d", state->nodesInUse,
               state->options.threadsPerNode, copy);
    }
    return true;
}

/* Step 10: the worker range of the runs that take one. */
void checkWorkers(RGRDStr* state, bool grid, int32_t* status, int32_t* result) {
    // A negative startWorker means that no range was asked for. This has to run after mapNodes,
    // which may still change storedNodeCount, the upper limit used here.
    if (!ostrelTaskIn(state->taskKind, kTasksWorkers) || state->startWorker < 0) return;
    // Without a grid there are no workers to choose from, so the range is reset to 0..0 with a
    // message and the run continues.
    if (!grid) {
        xpmlog(kGroup, 994, nullptr);
        state->startWorker = state->endWorker = 0;
        return;
    }
    const int32_t copy = state->gridClient.items.storedNodeCount;
    // With both ends given, the range must lie inside 0 to copy - 1 and be in order. The first
    // rule broken decides the message: with copy = 4, the range 4..4 gives 981, 3..2 gives 982 and
    // 1..4 gives 983. The final status word is then -1, where the node name errors use 1.
    if (state->endWorker >= 0) {
        int32_t bad = 0;
        if (state->startWorker >= copy) bad = 981;
        else if (state->startWorker > state->endWorker) bad = 982;
        else if (state->endWorker >= copy) bad = 983;
        if (bad != 0) {
            xpmlog(kGroup, bad, "%d %d", state->startWorker, state->endWorker);
            *status = -1;
            *result = static_cast<int32_t>(TWV_S_FAILED);
        }
    } else if (copy > 0) {
        // With only a start given, the number wraps round the stored nodes: worker 5 of 4 becomes
        // 1. The test for copy > 0 keeps the modulus away from zero.
        state->startWorker %= copy;
    }
}

/* One name of 512 bytes as text. */
void putName(const TwvChannelWriter& w, const char* name) { w.bytes(name, TWV_PATH_BYTES); }

/* The part of a machine record sent back: nine file names, the HDFS files and copies. */
void putFiles(const TwvChannelWriter& w, const TwvCubeMachine& m, bool emptyFiles, const TwvCubeMachine& hdfs) {
    static const char kEmpty[TWV_PATH_BYTES] = {};
    for (int32_t f = 0; f < TWV_NODE_FILES; ++f) putName(w, emptyFiles ? kEmpty : m.files[f]);
    putName(w, hdfs.hdfsInitial);
    putName(w, hdfs.hdfsSecondary);
    w.i32(hdfs.hdfsMark);
    putName(w, hdfs.hdfsStates);
}

// Records lie node by node, with the sub-cubes of a node side by side: with two sub-cubes, node 1
// and sub 1 give record 3. A negative node, a position past the end or a missing array yields a
// shared record of zeros, so callers always get a valid reference.
const TwvCubeMachine& machineOf(const TwvGridClient& g, int32_t node, int32_t sub) {
    static const TwvCubeMachine kNone{};
    const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const int32_t at = node * per + sub;
    return g.cubeMachines != nullptr && node >= 0 && at < g.cubeMachineCount ? g.cubeMachines[at] : kNone;
}

/* The node loop of both senders; with subCubes every sub-cube's record, date-times before the Captains'. */
void sendNodes(RGRDStr* state, bool subCubes) {
    const TwvChannelWriter w{state->gridChannel};
    const TwvGridClient& g = state->gridClient;
    const int32_t n = state->nodesInUse;
    const int32_t stored = g.items.storedNodeCount;
    // When sub-cubes are not asked for, per is 1 and s stays 0, so each node sends its first
    // record only. machineOf still steps by the real sub-cube count.
    const int32_t per = subCubes && g.subCubeCount > 0 ? g.subCubeCount : 1;
    // Remapping is needed only when the cube has fewer nodes than the grid. Otherwise the records
    // already stand in node order and go out as they are, from 0 to n.
    const bool remap = stored > 0 && stored < n && g.machineIndex != nullptr;
    // Sends one node's record or, for an empty slot, blank file names with the HDFS entries of the
    // General's record. The date-times are written for empty slots as well, because there node is
    // -1 and so differs from stored; the General's own record goes without them.
    auto record = [&](int32_t node, bool empty) {
        for (int32_t s = 0; s < per; ++s) {
            if (subCubes && node != stored && g.items.subCubes != nullptr) {
                w.f64(g.items.subCubes[s].expireDateTime);
                w.f64(g.items.subCubes[s].alertDateTime);
            }
            const TwvCubeMachine& m = machineOf(g, empty ? stored : node, s);
            putFiles(w, m, empty, empty ? machineOf(g, stored, s) : m);
        }
    };
    if (!remap) {
        for (int32_t node = 0; node <= n; ++node) record(node, false);
        return;
    }
    // Follows the grid's machine order and leaves the General for last. With n = 3, one stored
    // Captain and the index {1, 0, -1, -1}, slot 0 is skipped, slot 1 sends node 0, slots 2 and 3
    // send empty records, and then the General follows: four records, n + 1 as without remapping.
    for (int32_t slot = 0; slot <= n; ++slot) {
        const int32_t node = g.machineIndex[slot];
        if (node == stored) continue;
        record(node, node == -1);
    }
    record(stored, false);
}

}  // namespace

// The exchange runs in this order: read n, answer 0, read n + 1 names, send a final status word.
// Errors found after the names were read are therefore carried in status and sent at the end, so
// that the General learns of them as well. Without a grid only the worker check can take place.
int32_t syncHostNames(RGRDStr* state, int32_t firstRun) {
    TwvDebugTimingMessage0(state);
    TwvGridClient& g = state->gridClient;
    QovGridChannel* ch = state->gridChannel;
    const TwvChannelWriter w{ch};
    int32_t result = 0;
    int32_t status = 0;
    bool namesRead = false;
    const bool grid = ActuallyUsingGrid(state) != 0;
    if (grid) {
        int32_t n = 0;
        const QovStatus st = TwvSafeGridRead(ch, &n, 4, intmap);
        // A failed read and a negative count both end here with no answer sent; namesRead stays
        // false, so no status word follows either.
        if (st != QOV_OK || n < 0) {
            result = st != QOV_OK ? static_cast<int32_t>(st) : static_cast<int32_t>(TWV_S_FAILED);
        } else {
            state->nodesInUse = n;
            // A stored count that is unset or larger than the grid falls back to n. mapNodes later
            // replaces it when the cube has a node list.
            if (g.items.storedNodeCount <= 0 || g.items.storedNodeCount > n) g.items.storedNodeCount = n;
            QOVPool* pool = state->procPool;
            auto** names = pool != nullptr ? static_cast<QOVChar**>(pool->alloc(
                                                 pool, sizeof(QOVChar*) * static_cast<uint64_t>(n + 1), QOV_ALLOC_ZERO))
                                           : nullptr;
            if (names == nullptr) {
                /* keep the General in step: the names are read and dropped, the run fails */
                w.i32(0);
                char drop[TWV_PATH_BYTES];
                for (int32_t k = 0; k <= n; ++k)
                    if (TwvSafeGridRead(ch, drop, TWV_PATH_BYTES, g.charMap) != QOV_OK) break;
                w.i32(1);
                // Returned directly, since the status word 1 has already been sent and the one at
                // the end must not follow it.
                return static_cast<int32_t>(QOV_S_NOMEM);
            }
            w.i32(0);
            // From here on the General waits for a status word; a failed name read clears this
            // again, because then the exchange has broken off in the middle.
            namesRead = true;
            for (int32_t k = 0; k <= n && result == 0; ++k) {
                // One byte longer than a name on the channel, so a name that fills its field is
                // still terminated.
                char narrow[TWV_PATH_BYTES + 1] = {};
                const QovStatus rs = TwvSafeGridRead(ch, narrow, TWV_PATH_BYTES, g.charMap);
                if (rs != QOV_OK) {
                    result = static_cast<int32_t>(rs);
                    namesRead = false;
                    break;
                }
                auto* wide = static_cast<QOVChar*>(pool->alloc(pool, kWideBytes, QOV_ALLOC_ZERO));
                if (wide == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
                // The step through unsigned char keeps bytes above 127 positive when they are
                // widened; a signed char would turn them into wrong wide characters.
                for (int32_t c = 0; c < TWV_PATH_BYTES && narrow[c] != '\0'; ++c)
                    wide[c] = static_cast<QOVChar>(static_cast<unsigned char>(narrow[c]));
                names[k] = wide;
            }
            // Compares each pair of names, the General's included, and stops at the first clash
            // because result is then no longer 0. Two empty names count as a clash and get their
            // own message, since there is no name to show.
            for (int32_t i = 0; i <= n && result == 0; ++i)
                for (int32_t j = i + 1; j <= n && result == 0; ++j) {
                    const bool bothEmpty = emptyName(names[i]) && emptyName(names[j]);
                    if (!bothEmpty && !TwvNodeNamesDuplicate(names[i], names[j])) continue;
                    if (g.nodeListCount == 0) xpmlog(kGroup, 861, nullptr);
                    if (bothEmpty) xpmlog(kGroup, 2166, "%s", g.cubeName != nullptr ? g.cubeName : "");
                    else {
                        // The wide name is narrowed only for the message; characters outside ASCII
                        // appear as a question mark.
                        char shown[TWV_PATH_BYTES + 1] = {};
                        for (int32_t c = 0; c < TWV_PATH_BYTES && names[j][c] != 0; ++c)
                            shown[c] = names[j][c] < 128 ? static_cast<char>(names[j][c]) : '?';
                        xpmlog(kGroup, 680, "%s", shown);
                    }
                    status = 1;
                    result = static_cast<int32_t>(TWV_S_FAILED);
                }
            // The mapping runs only on names known to differ, because it finds stored nodes by
            // name. It sets status itself before it returns false.
            if (result == 0 && !mapNodes(state, names, n, &status)) result = static_cast<int32_t>(TWV_S_FAILED);
        }
    }
    // TwvUpdateCube passes 0 for firstRun and so leaves the worker range as it stands.
    if (firstRun && result == 0) checkWorkers(state, grid, &status, &result);
    if (namesRead) w.i32(status);
    static const char kNote[] = "Syncing_host_names";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return result;
}

int32_t TwvReceiveFileNames(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    QovGridChannel* ch = state->gridChannel;
    const int32_t n = state->nodesInUse;
    QOVPool* pool = state->procPool;
    auto* flags = pool != nullptr ? static_cast<int32_t*>(pool->alloc(pool, sizeof(int32_t) * static_cast<uint64_t>(n + 1),
                                                                       QOV_ALLOC_ZERO))
                                  : nullptr;
    auto* kept = pool != nullptr ? static_cast<TwvCubeMachine*>(pool->alloc(
                                       pool, sizeof(TwvCubeMachine) * static_cast<uint64_t>(n + 1), QOV_ALLOC_ZERO))
                                 : nullptr;
    if (flags == nullptr || kept == nullptr) {
        xpmlog(kGroup, 3004, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    // A Captain's record is kept only when its slot maps to a stored node. Slot 0 of the index is
    // the General, hence i + 1: the index {2, 0, -1} gives the flags {1, 0, 1}. Without an index
    // only the General's record is kept.
    for (int32_t i = 0; i < n; ++i) flags[i] = g.machineIndex != nullptr && g.machineIndex[i + 1] != -1 ? 1 : 0;
    // The General's record comes last on the channel and is kept in each case.
    flags[n] = 1;
    const bool grid = ActuallyUsingGrid(state) != 0;
    int32_t stored = 0;
    int32_t rc = 0;
    // The first failed read sets rc, and from then on the calls read nothing, so a record can be
    // read in a row without a test after each field.
    auto read = [&](void* p, int64_t len, const uint32_t* map) {
        return rc == 0 && TwvSafeGridRead(ch, p, len, map) == QOV_OK ? true : (rc = 1, false);
    };
    // Each of the n + 1 records is read in full, even one that is dropped afterwards, because the
    // next record starts right behind it.
    for (int32_t r = 0; r <= n && rc == 0; ++r) {
        TwvCubeMachine m{};
        read(m.machine, TWV_PATH_BYTES, g.charMap);
        for (auto& f : m.files) read(f, TWV_PATH_BYTES, g.charMap);
        for (int64_t& size : m.sizes) read(&size, 8, dblmap);
        // One count follows for each of the nine files, and only a positive one is reported. The
        // break leaves just this loop; rc is tested further down before the record is used.
        for (int32_t f = 0; f < TWV_NODE_FILES; ++f) {
            int64_t count = 0;
            if (!read(&count, 8, dblmap)) break;
            if (count <= 0) continue;
            if (grid)
                xpmlog(kGroup, 615, "%.*s %.*s", TWV_PATH_BYTES, m.files[f], TWV_PATH_BYTES, m.machine);
            else
                xpmlog(kGroup, 617, "%.*s", TWV_PATH_BYTES, m.files[f]);
        }
        read(&m.kept, 4, intmap);
        read(m.hdfsInitial, TWV_PATH_BYTES, g.charMap);
        read(m.hdfsSecondary, TWV_PATH_BYTES, g.charMap);
        read(&m.hdfsMark, 4, intmap);
        read(m.hdfsStates, TWV_PATH_BYTES, g.charMap);
        if (rc != 0) break;
        // Numbered by the records kept so far, not by r, so that sequence has no gaps when a
        // machine in between is dropped.
        m.sequence = stored;
        if (flags[r] == 0) continue;
        TwvReadWriteMachine(state, &m, TWV_CUBEOBJ_WRITE);
        kept[stored++] = m;
    }
    pool->free(pool, flags);
    // The kept array passes to gridClient and lives on after this call, while the flags are freed.
    // After a failed read it holds the records that were complete until then, and the return value
    // is 1.
    g.cubeMachines = kept;
    g.cubeMachineCount = stored;
    g.items.machinesStored = stored;
    return rc;
}

// The cube's own pair of date-times goes first and only once; the node records that follow carry
// none.
int32_t sendFileNames(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    if (state->debugFlag) xpmlog(kGroup, 505, nullptr);
    const TwvChannelWriter w{state->gridChannel};
    w.f64(state->gridClient.items.cube.expireDateTime);
    w.f64(state->gridClient.items.cube.alertDateTime);
    sendNodes(state, false);
    static const char kNote[] = "Sent_filenames_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return 0;
}

// No leading date-times here: sendNodes puts each sub-cube's pair before that sub-cube's record,
// and none before the General's.
int32_t sendCubeFileNames(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    if (state->debugFlag) xpmlog(kGroup, 511, nullptr);
    sendNodes(state, true);
    static const char kNote[] = "Sent_cube_filenames_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return 0;
}

// Sends the cross-class count, the parent count, a block about the parents and then one set of
// settings for each sub-cube. Only a comparison join has the parent block; otherwise the parent
// count is 1 and a single 0 stands in place of the block.
int32_t sendCubeInfo(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    if (state->debugFlag) xpmlog(kGroup, 510, nullptr);
    const TwvChannelWriter w{state->gridChannel};
    const TwvGridClient& g = state->gridClient;
    const TwvRunItems& it = g.items;
    const bool comparison = it.joinKind == 2;
    const int32_t subs = g.subCubeCount > 0 ? g.subCubeCount : 1;
    w.i32(it.crossClassCount);
    w.i32(comparison ? it.parentCount : 1);
    if (!comparison || it.subCubes == nullptr || it.parents == nullptr) {
        w.i32(0);
    } else {
        const OSTREL_OPTIONS& o = state->options;
        // parentIndex counts from 1. A value outside the parents falls back to parent 0, so the
        // lookups below stay inside the arrays.
        auto parent = [&](int32_t s) -> int32_t {
            const int32_t p = it.subCubes[s].parentIndex - 1;
            return p >= 0 && p < it.parentCount ? p : 0;
        };
        w.i32(subs);
        // The block goes out field by field, not sub-cube by sub-cube: the first value for each
        // sub-cube, then the next value for each. The replications go out twice, once by sub-cube
        // and once by parent. The order of these loops is the format.
        for (int32_t s = 0; s < subs; ++s) w.i32(it.subCubes[s].parentIndex - 1);
        for (int32_t s = 0; s < subs; ++s) w.i32(it.parents[parent(s)].setting3);
        for (int32_t s = 0; s < subs; ++s) w.i32(it.parents[parent(s)].horizonCount);
        for (int32_t s = 0; s < subs; ++s) w.i32(it.parents[parent(s)].replications);
        for (int32_t p = 0; p < it.parentCount; ++p) w.i32(it.parents[p].replications);
        const int32_t* perParent[4] = {it.parentBaseCell, it.parentBaseCellStat, it.parentLoadValues,
                                       it.parentNoMktStates};
        // Used for each array a join does not supply. The last two are the masked option bits
        // themselves, not 0 or 1, so a set flag goes out as its bit value.
        const int32_t fallback[4] = {o.baseCell, o.baseCellStat,
                                     static_cast<int32_t>(o.modeFlags & OSTREL_MODE_LOAD_VALUES),
                                     static_cast<int32_t>(o.modeFlags & OSTREL_MODE_NO_MKTSTATES)};
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t s = 0; s < subs; ++s) w.i32(perParent[a] != nullptr ? perParent[a][parent(s)] : fallback[a]);
        for (int32_t p = 0; p < it.parentCount; ++p) {
            const char* name = it.parents[p].cubeName;
            // A parent without a name sends the length 0, which keeps the number of entries equal
            // to the parent count.
            const int32_t len = name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
            w.i32(len);
            w.bytes(name, len);
        }
    }
    // Sent for a single cube too, not just for a join; without sub-cube records nothing follows.
    for (int32_t s = 0; s < subs && it.subCubes != nullptr; ++s) {
        const TwvCubeRecord& c = it.subCubes[s];
        w.i32(c.formatNumber);
        w.i32(c.setting4);
        w.i32(c.setting2);
        w.i32(c.setting1);
        w.i32(c.stateMethod);
        w.i32(c.stateVarCount);
        TwvSendCubeAnalysis(w, c);
    }
    static const char kNote[] = "Sent_cubeinfo_to_grid";
    TwvDebugTimingMessage(state, kNote, sizeof kNote - 1);
    return 0;
}

// The name has its length in front, the interval goes out at its full width. strnlen limits the
// search, so a name that fills its field needs no terminator: HIST becomes the word 4, four
// letters, the interval and two doubles.
void TwvSendCubeAnalysis(const TwvChannelWriter& w, const TwvCubeRecord& c) {
    const int32_t n = static_cast<int32_t>(strnlen(c.analysisName, TWV_ANALYSIS_CHARS));
    w.i32(n);
    w.bytes(c.analysisName, n);
    w.bytes(c.interval, sizeof c.interval);
    w.f64(c.extra[0]);
    w.f64(c.extra[1]);
}

// The images belong to the pool kept in envImagePool, not to procPool, and must go back there.
// Clearing pointer and length makes a second call do nothing.
void FreeRiskEnvBufs(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    auto* pool = static_cast<QovProcPool*>(it.envImagePool);
    for (int32_t k = 0; k < 2; ++k) {
        if (it.envImages[k] != nullptr) vmfree_handler(pool, it.envImages[k], static_cast<uint64_t>(-1), 4);
        it.envImages[k] = nullptr;
        it.envImageLengths[k] = 0;
    }
}

/*
** UPDATECUBE: the schemas named STATIC are sent to the grid, which writes
** them into files on every Captain and answers with each file's name and
** size; the descriptor is then written again with them, so that later
** runs read those schemas from the nodes. Failures end the run with 1012
** after closing the descriptor.
*/
int32_t TwvUpdateCube(RGRDStr* state) {
    RgrdSchemaInfo& s = state->schemaInfo;
    // With this set there is no marking of schemas and no sending of their data; the node exchange
    // and the rewriting of the descriptor still take place, even with updated at 0.
    const bool manifest = s.manifest != 0;
    const int32_t nodes = state->nodesInUse > 0 ? state->nodesInUse : 0;
    int32_t updated = 0;
    /* step 1: room for each Captain's file of every schema made static */
    for (auto* e = static_cast<TwvSchemaEntry*>(s.head); !manifest && e != nullptr; e = e->next) {
        // Mode 2 marks a schema to be made static in this run. It goes back to 0 here if it cannot
        // be, and becomes 1 in step 4 once the grid is to answer for it.
        if (e->mode != 2) continue;
        const bool data = e->table.present != 0;
        // Room that is already there is kept and not allocated again. A schema without a table, or
        // without memory for its file list, is dropped from the update while the others go on.
        if (!data || (e->nodeFiles == nullptr && TwvAllocSchemaFileInfo(state->procPool, nodes, e) != 0)) {
            /* one the nodes read under its number cannot be left out: the later ones' numbers would move */
            if (data && e->table.direct != 0) {
                TwvCloseCubeDesc(state, 0, 1);
                xpmlog(kGroup, 443, nullptr);
                HandleXexit(state, TWV_RC_RESOURCE, 0);
                return TWV_RC_RESOURCE;
            }
            e->mode = 0;
            continue;
        }
        ++updated;
    }
    /* step 2: node names, options block, job information */
    if (syncHostNames(state, 0) != 0 || sendOptions(state, &state->options) != 1 || TwvJobInfoExchange(state) != 0) {
        // sendOptions reports success with 1, the other two with 0. The calls are joined by ||, so
        // a failed one keeps the next from using the channel.
        TwvCloseCubeDesc(state, 0, 1);
        xpmlog(kGroup, 443, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
        return TWV_RC_IO;
    }
    /* step 3: the cross-class variables */
    if (state->debugFlag) xpmlog(kGroup, 513, nullptr);
    RgrdClassVars& cv = state->classVars;
    const auto* cross = static_cast<const NameInfo*>(cv.crossNameInfo);
    // A missing array or a negative count is sent as 0, so the count word always agrees with the
    // names written after it.
    const int32_t crossCount = cross != nullptr && cv.crossCount > 0 ? cv.crossCount : 0;
    TwvChannelWriter{state->gridChannel}.i32(crossCount);
    TwvGridWriteNameInfo(state, cross, crossCount);
    static const char kCross[] = "Sent_crossclasses_to_grid";
    TwvDebugTimingMessage(state, kCross, sizeof kCross - 1);
    /* step 4: the schemas; each one made static gets every Captain's file name and size */
    int32_t rc = TwvSchemaSendInfo(state);
    if (!manifest) {
        if (rc == 0) rc = TwvSchemaSendData(state) != 0 ? 1 : 0;
        QovGridChannel* ch = state->gridChannel;
        /*
        ** A Captain that could not write a schema's file (its journal says
        ** why; a cube kept without a work path has no place for one) names
        ** no file: the descriptor would list a schema that no later run can
        ** read. Every name is still read, then the update fails.
        */
        bool unwritten = false;
        // The answers come in list order, and for each schema one name and one size from each
        // Captain. The schemas chosen here must be the ones marked in step 1, or names and schemas
        // no longer fit together.
        for (auto* e = static_cast<TwvSchemaEntry*>(s.head); rc == 0 && e != nullptr; e = e->next) {
            if (e->mode != 2) continue;
            e->mode = 1;
            for (int32_t n = 0; rc == 0 && n < nodes; ++n) {
                char name[TWV_SCHEMA_NODE_FILE_BYTES + 1] = {};
                int64_t size = 0;
                if (TwvSafeGridRead(ch, name, TWV_SCHEMA_NODE_FILE_BYTES, state->gridClient.charMap) != QOV_OK ||
                    TwvSafeGridRead(ch, &size, 8, dblmap) != QOV_OK) {
                    rc = 1;
                    break;
                }
                if (name[0] == '\0') unwritten = true;
                // Tested after the read: an answer with no room in this entry is dropped, but it
                // has left the channel.
                if (n >= e->nodeFileCount) continue;
                std::memcpy(e->nodeFiles + static_cast<int64_t>(n) * TWV_SCHEMA_NODE_FILE_BYTES, name,
                            TWV_SCHEMA_NODE_FILE_BYTES);
                e->nodeValues[n] = size;
            }
        }
        if (rc == 0 && unwritten) rc = 1;
    }
    if (rc != 0) {
        // The journals are fetched while the run still exists, since HandleXexit ends it and they
        // hold the Captains' own account of the failure.
        TwvReadJournalsFromGrid(state);
        TwvCloseCubeDesc(state, 0, 1);
        xpmlog(kGroup, 443, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
        return TWV_RC_IO;
    }
    /* step 5 */
    const bool generic = (state->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    const TwvCubeDesc& d = state->cubeDesc;
    const char* path = generic ? "<System-specific pathname>" : d.path != nullptr ? d.path : "";
    // A stored path is printed by its recorded length, the two literals by their own.
    const int32_t pathLen = generic || d.path == nullptr ? static_cast<int32_t>(std::strlen(path)) : d.pathLength;
    /* step 6 */
    if (updated == 0 && !manifest) {
        // No schema was made static, so the stored descriptor stays as it is, and this counts as
        // success.
        xpmlog(kGroup, 2172, "%.*s", pathLen, path);
        return 0;
    }
    /* step 7: the descriptor written again around the schemas' files */
    const bool joined = (state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    TwvCubeMachine* machines = state->gridClient.cubeMachines;
    // The environment object comes first, and the cube writer runs only if that succeeded. Kinds 1
    // and 3 share the price writers and kind 2 has the stress writers; the joined forms take no
    // machine list. For another kind the result of the environment step stands.
    rc = TwvRewriteEnvObject(state);
    if (rc == 0 && (state->cubeKind == 1 || state->cubeKind == 3))
        rc = joined ? TwvWriteJoinPriceCube(state, nullptr) : TwvWritePriceCube(state, nullptr, machines);
    else if (rc == 0 && state->cubeKind == 2)
        rc = joined ? TwvWriteJoinStressCube(state, nullptr) : TwvWriteStressCube(state, machines);
    /* step 8: only a finished replacement reaches the cube's path, when the task ends */
    if (rc == 0) {
        state->cubeDescComplete = 1;
        if (manifest) xpmlog(kGroup, 2169, "%.*s", pathLen, path);
        else xpmlog(kGroup, 2168, "%.*s %d", pathLen, path, updated);
        return 0;
    }
    xpmlog(kGroup, manifest ? 2171 : 2170, "%.*s", pathLen, path);
    /* only a descriptor this run made anew is given up: the stored cube's own is kept as it was */
    TwvCloseCubeDesc(state, state->cubeDesc.createdHere != 0 ? TWV_CUBEDESC_DISCARD : 0, 1);
    xpmlog(kGroup, 433, nullptr);
    xpmlog(kGroup, 43, "%.*s", pathLen, path);
    HandleXexit(state, TWV_RC_IO, 0);
    return TWV_RC_IO;
}
