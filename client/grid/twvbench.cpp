/*
** Benchmark tables: values the grid compares with the portfolio's results,
** aggregated along the cross-class hierarchies like the positions' values.
** Each table travels as an input table; the grid answers how many columns
** it takes of each and the layout of the benchmark results it will give.
*/
#include "twvbench.h"

#include <cstring>

#include "client/front/morvane.h"
#include "client/front/rgrdstr.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvhdfspath.h"
#include "client/grid/twvinputds.h"
#include "qov/sup.h"
#include "support/zthreads.h"

namespace {

constexpr int32_t kBenchKinds = 0x21C9;    /* PRICE, RUNPROJECT, DISTRIBUTE, JOIN, MTM, LOAD_VALUES */
constexpr int32_t kSlotData = 1, kSlotHierarchy = 2, kSlotHierarchies = 3, kSlotRollup = 4;
constexpr int32_t kSlotBenchData = 57;     /* the procedure statement's BENCHDATA= */
constexpr int32_t kHdfsPathBytes = 1024;

RgrdBenchmarks& bench(RGRDStr* s) { return s->benchmarks; }
TwvBenchEntry* firstEntry(RGRDStr* s) { return static_cast<TwvBenchEntry*>(s->benchmarks.head); }

void* poolAlloc(RGRDStr* s, uint64_t size) { return s->procPool->alloc(s->procPool, size, QOV_ALLOC_ZERO); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool sameName(const char* a, int32_t la, const char* b, int32_t lb) {
    if (la != lb) return false;
    for (int32_t i = 0; i < la; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

/* The grid file version of the run: 1 to 38 take the old exchange. */
bool oldExchange(const RGRDStr* s) {
    const int32_t v = s->gridClient.items.cube.formatNumber;
    return v >= 1 && v < TWV_BENCH_CURRENT_VERSION;
}

/* The table's location as the data reference descriptor gives it: an HDFS path, or the member name. */
void writeLocation(const TwvChannelWriter& w, InputTableRef& t) {
    if (t.hdfs) {
        char path[kHdfsPathBytes];
        const int32_t n = TwvCreateHdfsPath(path, kHdfsPathBytes, t.options, t.member) + 1;
        w.i32(n);
        w.bytes(path, n);
        return;
    }
    const auto n = static_cast<int32_t>(strnlen(t.member, 32));
    w.i32(0);
    w.i32(n);
    w.bytes(t.member, n);
}

void writeHierarchies(const TwvChannelWriter& w, const TwvBenchEntry& e) {
    w.i32(e.hierarchyCount);
    for (int32_t h = 0; h < e.hierarchyCount; ++h) {
        const TwvHierarchy* hr = e.hierarchies[h];
        w.i32(hr->levelCount);
        for (int32_t l = 0; l < hr->levelCount; ++l) w.i32(hr->levelNumbers[l]);
    }
}

/* A read the grid answers; on failure the journals are relayed and the exchange is refused. */
bool readOr(RGRDStr* s, void* buffer, int64_t length, const uint32_t* map) {
    if (TwvSafeGridRead(s->gridChannel, buffer, length, map) == QOV_OK) return true;
    TwvReadJournalsFromGrid(s);
    return false;
}

int32_t oldInfo(RGRDStr* state) {
    RgrdBenchmarks& b = bench(state);
    const TwvChannelWriter w{state->gridChannel};
    w.i32(b.count);
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        w.i32(e->hierarchy);
        w.i32(e->gridDescs != nullptr ? e->gridColumns : 0);
        if (e->gridDescs != nullptr) TwvGridWriteNameInfo(state, e->gridDescs, e->gridColumns);
        writeHierarchies(w, *e);
    }
    if (b.count > 1) {
        const int32_t n = b.resultDescs != nullptr ? b.resultColumns : 0;
        w.i32(n);
        if (n > 0) TwvGridWriteNameInfo(state, b.resultDescs, n);
        w.i32(0);
    }
    return 0;
}

}  // namespace

/* ================================================================ Statements */

void TwvBenchStmt(RGRDStr* state, QovpStmtNode* node, int32_t flag) {
    if (!twvKindIn(state->taskKind, kBenchKinds)) {
        xpmlog(TWV_MSG_GROUP, 96, "%s", TwvGetTaskName(state));
        return;
    }
    QovpTableRef* ref = twvSlotTable(node, flag == 1 ? kSlotBenchData : kSlotData);
    if (ref == nullptr) {
        xpmlog(TWV_MSG_GROUP, 855, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    int32_t hierarchy = flag == 1 ? 0 : twvSlotInt(node, kSlotHierarchy, 0);
    int32_t rollup = flag == 1 ? 0 : twvSlotInt(node, kSlotRollup, 0);
    if (rollup == 1 && hierarchy == 0) {
        xpmlog(TWV_MSG_GROUP, 930, nullptr);
        rollup = 0;
    }
    auto* e = static_cast<TwvBenchEntry*>(poolAlloc(state, sizeof(TwvBenchEntry)));
    if (e == nullptr) {
        xpmlog(TWV_MSG_GROUP, 101, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    e->table.stmtRef = ref;
    e->table.allowDirect = 1;
    e->hierarchy = hierarchy;
    e->rollup = rollup;
    if (TwvProcessInputDataset(state, &e->table) != 0) {
        TwvCloseInputDataset(&e->table);
        state->procPool->free(state->procPool, e);
        return;
    }
    const int32_t n = flag == 1 ? 0 : twvSlotListCount(node, kSlotHierarchies);
    if (n > 0) {
        e->hierarchies = static_cast<TwvHierarchy**>(poolAlloc(state, sizeof(TwvHierarchy*) * static_cast<uint64_t>(n)));
        if (e->hierarchies == nullptr) {
            xpmlog(TWV_MSG_GROUP, 101, nullptr);
            TwvCloseInputDataset(&e->table);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        const auto* names = static_cast<const QovpNameBlock*>(qovp_node_slot(node, kSlotHierarchies)->ptr);
        for (int32_t i = 0; i < n; ++i) {
            const char* name = nullptr;
            int32_t len = 0;
            if (zgetnmr(names, i, &name, &len) != 0) break;
            TwvHierarchy* found = nullptr;
            for (TwvHierarchy* h = state->hierarchiesHead; h != nullptr && found == nullptr; h = h->next)
                if (sameName(h->name, static_cast<int32_t>(strnlen(h->name, sizeof h->name)), name, len)) found = h;
            if (found == nullptr) {
                xpmlog(TWV_MSG_GROUP, 240, "%d %.*s", len, len, name);
                TwvCloseInputDataset(&e->table);
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
            e->hierarchies[e->hierarchyCount++] = found;
        }
    }
    RgrdBenchmarks& b = bench(state);
    state->options.benchmarksPresent = 1;
    if (b.tail != nullptr) {
        static_cast<TwvBenchEntry*>(b.tail)->next = e;
    } else {
        b.head = e;
    }
    b.tail = e;
    e->table.index = b.loadable++;
    ++b.count;
    /* a table of the in-memory engine on a grid is read by the nodes through the host's server component */
    TwvMarkBridgeInput(state, 1, &e->table, &e->table.index);
}

void TwvCheckBenchmarksForLoad(RGRDStr* state) {
    RgrdBenchmarks& b = bench(state);
    if (b.loadable == 0) return;
    b.loadable = 0;
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        e->table.allowDirect = 1;
        if (TwvOpenInputDsForLoad(state, &e->table) == 0 && e->table.present != 0) e->table.index = b.loadable++;
    }
    if (b.loadable == 0) state->options.benchmarksPresent = 0;
}

/* ================================================================ The exchange */

int32_t TwvSendBenchInfo(RGRDStr* state) {
    if (oldExchange(state)) return oldInfo(state);
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 548, nullptr);
    RgrdBenchmarks& b = bench(state);
    const TwvChannelWriter w{state->gridChannel};
    int32_t present = 0;
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) present += e->table.present != 0 ? 1 : 0;
    w.i32(present);
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        InputTableRef& t = e->table;
        if (t.present == 0) continue;
        w.i32(e->hierarchy);
        w.i32(e->rollup);
        w.i32(t.index);
        writeLocation(w, t);
        if (!t.direct) twvds_sendDataDescs(state, t.reader, 548);
        writeHierarchies(w, *e);
        int32_t columns = 0;
        if (!readOr(state, &columns, 4, intmap)) return static_cast<int32_t>(TWV_S_FAILED);
        e->gridColumns = columns;
        if (columns == 0) {
            /* the grid takes nothing of it: neither sent nor counted again */
            t.present = 0;
            t.index = -1;
        }
    }
    int32_t n = 0;
    if (!readOr(state, &n, 4, intmap) || n < 0) return static_cast<int32_t>(TWV_S_FAILED);
    if (n > 0) {
        auto* descs = static_cast<NameInfo*>(poolAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(n)));
        auto* map = static_cast<uint32_t*>(poolAlloc(state, 4ull * static_cast<uint64_t>(n) + 4));
        if (descs == nullptr || map == nullptr) return static_cast<int32_t>(TWV_S_NOSTATE);
        const uint32_t* chars = state->gridClient.charMap != nullptr ? state->gridClient.charMap : chrmap;
        for (int32_t i = 0; i < n; ++i) {
            NameInfo& d = descs[i];
            int32_t values[3] = {};
            if (!readOr(state, d.name, TWV_NAME_CHARS, chars) || !readOr(state, &d.kind, 1, chars) ||
                !readOr(state, &values[0], 4, intmap) || !readOr(state, &values[1], 4, intmap) ||
                !readOr(state, &values[2], 4, intmap))
                return static_cast<int32_t>(TWV_S_FAILED);
            d.attr[0] = values[0];
            d.attr[1] = values[1];
            d.attr[3] = values[2];
            map[i] = d.kind != 0 ? 0x05000000u : 0x06000000u + static_cast<uint32_t>((values[0] + 7) / 8 * 8);
        }
        map[n] = 0;
        const NameInfo& last = descs[n - 1];
        b.resultColumns = n;
        b.resultDescs = descs;
        b.resultMap = map;
        b.resultRowLength = (static_cast<int64_t>(last.attr[1]) + last.attr[0] + 7) / 8 * 8;
    }
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(TWV_MSG_GROUP, 305, nullptr);
        return 1;
    }
    if (n == 0) xpmlog(TWV_MSG_GROUP, 897, nullptr);
    return 0;
}

int32_t TwvSendBenchData(RGRDStr* state) {
    if (oldExchange(state)) return 0;
    int32_t failed = 0;
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) {
        InputTableRef& t = e->table;
        if (t.present == 0 || t.direct) continue;
        if ((state->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && t.reader != nullptr)
            xpmlog(TWV_MSG_GROUP, 2561, "%lld %.8s %s", static_cast<long long>(t.reader->rowCount), t.libref,
                   t.member);
        failed += twvds_sendData(state, t.reader, 1, 577, 847, 848);
        t.reader = nullptr;
    }
    return failed;
}

bool TwvSendBenchmarks(RGRDStr* state) {
    const int32_t info = TwvSendBenchInfo(state);
    const int32_t rows = info == 0 ? TwvSendBenchData(state) : 0;
    /* the grid answers with its status whatever the client could send */
    const bool taken = TwvReadGridStatus(state) == TWV_WORD_OK;
    return taken && info == 0 && rows == 0;
}

void TwvCloseBenchTables(RGRDStr* state) {
    for (TwvBenchEntry* e = firstEntry(state); e != nullptr; e = e->next) TwvCloseInputDataset(&e->table);
}
