/*
** The per-node and per-variable items of a cube descriptor: one node item
** "Machine%d" per grid node (which cube files it holds) and the name-info
** tables of the position, quadratic position and class variables. Called
** by the grid client's file-name exchange and position descriptions, the
** PRICE sequence and the bundles.
*/
#include <climits>
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kNameChars = 32;

int32_t textLength(const char* p, int32_t cap) { return static_cast<int32_t>(strnlen(p, static_cast<size_t>(cap))); }

/* The node item's key "Machine%d" into key; its length. */
int32_t machineKey(int32_t node, char* key, size_t cap) {
    return std::snprintf(key, cap, "Machine%d", node);
}

/* One node record; the join form (a joined cube's node table) carries the record's sub-cube after the paths. */
void writeMachine(TwvCubeItem& it, const TwvCubeMachine& m, bool join = false) {
    it.text(m.machine, textLength(m.machine, TWV_PATH_BYTES));
    for (const auto& f : m.files) it.text(f, textLength(f, TWV_PATH_BYTES));
    if (join) it.i32(m.cubeIndex);
    it.put(m.sizes, sizeof m.sizes);
    it.i32(m.kept);
    it.text(m.hdfsInitial, textLength(m.hdfsInitial, TWV_PATH_BYTES));
    it.text(m.hdfsSecondary, textLength(m.hdfsSecondary, TWV_PATH_BYTES));
    it.i32(m.hdfsMark);
    it.text(m.hdfsStates, textLength(m.hdfsStates, TWV_PATH_BYTES));
}

/* Node items before version 74, and of versions 100 and 101, keep every text in a fixed field of 512 bytes. */
bool fixedTexts(int32_t version) { return version > 0 && (version < 74 || version == 100 || version == 101); }
/* Before version 59 a node item holds eight files (no parameters file); before 25 no second HDFS file nor states file. */
int32_t storedFiles(int32_t version) { return version > 0 && version < 59 ? TWV_NODE_FILES - 1 : TWV_NODE_FILES; }
bool secondHdfs(int32_t version) { return version <= 0 || version >= 25; }

/* One text of a node item into a field of TWV_PATH_BYTES: counted, or a fixed field of that size (NUL kept). */
void machineText(TwvCubeItem& it, char* dst, bool fixed) {
    if (!fixed) {
        int32_t len = 0;
        twvCubeGetText(it, dst, TWV_PATH_BYTES, &len, "MACHINE");
        return;
    }
    if (!it.get(dst, TWV_PATH_BYTES)) return;
    dst[TWV_PATH_BYTES - 1] = '\0';
}

/* One node record as the descriptor's version stores it; a file or text the version lacks is empty, its size 0. */
void readMachine(TwvCubeItem& it, TwvCubeMachine& m, bool join = false) {
    const int32_t v = it.state->cubeDesc.version;
    const bool fixed = fixedTexts(v);
    const int32_t files = storedFiles(v);
    machineText(it, m.machine, fixed);
    for (int32_t f = 0; f < TWV_NODE_FILES; ++f) {
        if (f < files) machineText(it, m.files[f], fixed);
        else m.files[f][0] = '\0';
    }
    if (join) it.getI32(&m.cubeIndex);
    it.get(m.sizes, static_cast<int64_t>(sizeof m.sizes[0]) * files);
    for (int32_t f = files; f < TWV_NODE_FILES; ++f) m.sizes[f] = 0;
    it.getI32(&m.kept);
    machineText(it, m.hdfsInitial, fixed);
    if (secondHdfs(v)) {
        machineText(it, m.hdfsSecondary, fixed);
    } else {
        m.hdfsSecondary[0] = '\0';
    }
    it.getI32(&m.hdfsMark);
    if (secondHdfs(v)) {
        machineText(it, m.hdfsStates, fixed);
    } else {
        m.hdfsStates[0] = '\0';
    }
}

/* Debug note 546 of one node. */
void noteNode(const char* op, const TwvCubeMachine& m, int32_t node) {
    xpmlog(TWV_MSG_GROUP, 546, "%s %s %.*s %d", op, "MACHINE", textLength(m.machine, TWV_PATH_BYTES), m.machine, node);
}

/* Notes of a node set of w + 1 nodes: every node when w is below 3, else nodes 0 and w and one 547 for the rest. */
void noteNodes(const char* op, const TwvCubeMachine* nodes, int32_t w) {
    if (w < 3) {
        for (int32_t i = 0; i <= w; ++i) noteNode(op, nodes[i], i);
        return;
    }
    noteNode(op, nodes[0], 0);
    xpmlog(TWV_MSG_GROUP, 547, "%s %d", "MACHINE", w - 1);
    noteNode(op, nodes[w], w);
}

/* Descriptors before this version keep one item per name-info entry, "<key><entry>", numbered from 0. */
constexpr int32_t kSingleNameInfoItemFrom = 41;

bool perEntryItems(const RGRDStr* state) {
    const int32_t v = state->cubeDesc.version;
    return v > 0 && v < kSingleNameInfoItemFrom;
}

/* The item of entry i of an older descriptor's family key, or a null item when absent. */
TwvCubeItem entryItem(RGRDStr* state, const char* key, int32_t i) {
    char name[64];
    const int32_t n = std::snprintf(name, sizeof name, "%s%d", key, i);
    return twvCubeItemOpen(state, name, n, TWV_ITEM_READ);
}

/* The bytes of the longest character variable a table can hold, and the most elements of an array variable. */
constexpr int32_t kLongestText = 32767;
constexpr int32_t kMostElements = 32767;

/* True when width bytes are a variable of the kind: a text of 0 to 32767, a number of 8 (0 unset), an array of 8s. */
bool widthFits(uint8_t kind, int32_t width) {
    if (kind == TWV_NAMEINFO_CHAR) return width >= 0 && width <= kLongestText;
    if (kind == TWV_NAMEINFO_NUMERIC) return width == 0 || width == 8;
    return width >= 0 && width % 8 == 0 && width / 8 <= kMostElements;
}

/*
** One stored name-info entry into r (zeroed first); false when the item
** holds no further entry. An entry cut short, or whose name length, kind,
** width or offset no variable can have, refuses the descriptor naming the
** item, the field and the value.
*/
bool readEntry(TwvCubeItem& it, NameInfo& r, const char* key) {
    r = NameInfo{};
    int32_t n = 0;
    if (!it.getI32(&n)) return false;
    if (n < 0 || n > kNameChars || n > it.left()) twvCubeRefuseValue(it.state, key, "name length", n);
    const bool whole = it.get(r.name, n) && it.get(&r.kind, 1) && it.getI32(&r.attr[0]) && it.getI32(&r.attr[1]) &&
                       it.getI32(&r.attr[3]);
    if (!whole) twvCubeRefuseValue(it.state, key, "bytes left", it.left());
    if (r.kind > TWV_NAMEINFO_ARRAY) twvCubeRefuseValue(it.state, key, "kind", r.kind);
    if (!widthFits(r.kind, r.attr[0])) twvCubeRefuseValue(it.state, key, "width", r.attr[0]);
    if (r.attr[1] < 0 || r.attr[1] > INT32_MAX - r.attr[0]) twvCubeRefuseValue(it.state, key, "offset", r.attr[1]);
    return true;
}

void noteEntry(const RGRDStr* state, const char* op, const char* label, int32_t i, const NameInfo* r) {
    if (state->debugFlag != 0)
        xpmlog(TWV_MSG_GROUP, 546, "%s %s %d %.*s", op, label, i, r != nullptr ? textLength(r->name, kNameChars) : 4,
               r != nullptr ? r->name : "NULL");
}

/* An older descriptor's family: count entries, one item each; the first missing item stops the read with missing. */
int32_t perEntryNameInfos(RGRDStr* state, const char* key, const char* label, NameInfo* records, int32_t count,
                          int32_t missing) {
    for (int32_t i = 0; i < count; ++i) {
        TwvCubeItem it = entryItem(state, key, i);
        if (it.item == nullptr) return missing;
        if (records != nullptr) readEntry(it, records[i], key);
        twvCubeItemClose(it);
        noteEntry(state, "READ", label, i, records != nullptr ? &records[i] : nullptr);
    }
    return 0;
}

/* One family of name infos: the single item of entries (name, kind, values 1, 2 and 4). */
int32_t nameInfos(RGRDStr* state, const char* key, const char* label, NameInfo* records, int32_t count, int32_t mode,
                  int32_t missing) {
    if (state->cubeDescStore.store == nullptr) return -1;
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    if (!write && perEntryItems(state)) return perEntryNameInfos(state, key, label, records, count, missing);
    const char* op = write ? "WRITE" : "READ";
    TwvCubeItem it = twvCubeItemOpen(state, key, static_cast<int32_t>(std::strlen(key)),
                                     write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) {
        if (!write) return missing;
        twvCubeNoteCannotWrite(state, label);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    for (int32_t i = 0; i < count; ++i) {
        NameInfo* r = records != nullptr ? &records[i] : nullptr;
        if (write) {
            const int32_t n = r != nullptr ? textLength(r->name, kNameChars) : 0;
            it.i32(n);
            if (r != nullptr) {
                it.put(r->name, n);
                it.put(&r->kind, 1);
                it.i32(r->attr[0]);
                it.i32(r->attr[1]);
                it.i32(r->attr[3]);
            } else {
                const uint8_t kind = 0;
                it.put(&kind, 1);
                it.i32(0);
                it.i32(0);
                it.i32(0);
            }
        } else if (r != nullptr && !readEntry(it, *r, key)) {
            /* the writer stores an entry for every variable: an item that ends before them is cut */
            twvCubeRefuseValue(state, key, "entries", i);
        }
        noteEntry(state, op, label, i, r);
    }
    twvCubeItemClose(it);
    /* a write that did not go through leaves the descriptor incomplete */
    if (write && state->cubeDesc.failed != 0) HandleXexit(state, TWV_RC_IO, 0);
    return 0;
}

}  // namespace

int32_t TwvReadWriteMachineJoin(RGRDStr* state, TwvCubeMachine* record, int32_t mode, int32_t join) {
    if (state->cubeDescStore.store == nullptr) return -1;
    char key[32];
    const int32_t n = machineKey(record->sequence, key, sizeof key);
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    TwvCubeItem it = twvCubeItemOpen(state, key, n, write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
    if (it.item == nullptr) {
        /* a node item that cannot be written leaves the descriptor incomplete */
        if (write) HandleXexit(state, TWV_RC_IO, 0);
        return 0;
    }
    if (write) {
        writeMachine(it, *record, join != 0);
    } else {
        readMachine(it, *record, join != 0);
    }
    twvCubeItemClose(it);
    if (write && state->cubeDesc.failed != 0) HandleXexit(state, TWV_RC_IO, 0);
    return 0;
}

int32_t TwvReadWriteMachine(RGRDStr* state, TwvCubeMachine* record, int32_t mode) {
    return TwvReadWriteMachineJoin(state, record, mode, 0);
}

int32_t TwvReadWriteMachineNames(RGRDStr* state, int32_t mode, int32_t) {
    if (state->cubeDescStore.store == nullptr) return -1;
    TwvGridClient& g = state->gridClient;
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    if (state->debugFlag != 0) TraceReadWriteObject(state, TWV_CUBEOBJ_MACHINENAMES, mode);
    if (write) {
        const int32_t w = g.cubeMachineCount - 1;
        if (state->debugFlag != 0 && w >= 0) noteNodes("WRITE", g.cubeMachines, w);
        for (int32_t i = 0; i <= w; ++i) TwvReadWriteMachine(state, &g.cubeMachines[i], mode);
        return 0;
    }
    const int32_t w = state->cubeDesc.nodeCount;
    if (w < 0) {
        xpmlog(TWV_MSG_GROUP, 296, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    auto* nodes = static_cast<TwvCubeMachine*>(twvCubeAlloc(state, sizeof(TwvCubeMachine) * (static_cast<uint64_t>(w) + 1)));
    for (int32_t i = 0; i <= w; ++i) {
        nodes[i].sequence = i;
        TwvReadWriteMachine(state, &nodes[i], mode);
        nodes[i].cubeIndex = 0;
    }
    if (state->debugFlag != 0) noteNodes("READ", nodes, w);
    g.cubeMachines = nodes;
    g.cubeMachineCount = w + 1;
    g.subCubeCount = 1;
    state->cubeDesc.machines = nodes;
    state->cubeDesc.machineCount = w + 1;
    return 0;
}

int32_t twvCubeNamesObject(RGRDStr* state, int32_t mode) {
    if (state->cubeDescStore.store == nullptr) return -1;
    TwvGridClient& g = state->gridClient;
    const int32_t S = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const int32_t w = state->cubeDesc.nodeCount;
    if (w < 0) return 0;
    const bool write = mode == TWV_CUBEOBJ_WRITE;
    if (write && (g.cubeMachines == nullptr || g.cubeMachineCount < (w + 1) * S)) return -1;
    TwvCubeMachine* nodes = g.cubeMachines;
    if (!write) {
        nodes = static_cast<TwvCubeMachine*>(twvCubeAlloc(state, sizeof(TwvCubeMachine) * (static_cast<uint64_t>(w) + 1) * S));
        g.cubeMachines = nodes;
        g.cubeMachineCount = (w + 1) * S;
        g.subCubeCount = S;
        state->cubeDesc.machines = nodes;
        state->cubeDesc.machineCount = (w + 1) * S;
    }
    /* node j holds its S records, one per sub-cube, in the join form */
    for (int32_t j = 0; j <= w; ++j) {
        char key[32];
        const int32_t n = machineKey(j, key, sizeof key);
        TwvCubeItem it = twvCubeItemOpen(state, key, n, write ? TWV_ITEM_WRITE : TWV_ITEM_READ);
        if (it.item == nullptr) return -1;
        for (int32_t k = 0; k < S; ++k) {
            TwvCubeMachine& m = nodes[static_cast<int64_t>(j) * S + k];
            if (write) {
                writeMachine(it, m, true);
            } else {
                m.sequence = j * S + k;
                readMachine(it, m, true);
            }
        }
        twvCubeItemClose(it);
        if (write && state->cubeDesc.failed != 0) return -1;
    }
    return 0;
}

namespace {

/* The entries a stored name-info item holds (each a name length, the name, a kind byte and three int32). */
int32_t storedEntries(RGRDStr* state, const char* key) {
    if (perEntryItems(state)) {
        /* an older descriptor: as many entries as there are items numbered on from 0 */
        int32_t count = 0;
        for (;; ++count) {
            TwvCubeItem e = entryItem(state, key, count);
            if (e.item == nullptr) return count;
            twvCubeItemClose(e);
        }
    }
    TwvCubeItem it = twvCubeItemOpen(state, key, static_cast<int32_t>(std::strlen(key)), TWV_ITEM_READ);
    int32_t count = 0;
    char skip[kNameChars + 13];
    for (int32_t n = 0; it.getI32(&n); ++count) {
        if (n < 0 || n > kNameChars || !it.get(skip, n + 13)) twvCubeRefuse(state, key);
    }
    twvCubeItemClose(it);
    return count;
}

/* One family of a position set: writing its records, or reading as many as the item holds into a new array. */
void positionSet(RGRDStr* state, TwvPosVarSet& set, const char* key, const char* label, int32_t mode, int32_t missing) {
    if (state->cubeDescStore.store == nullptr) return;
    if (mode != TWV_CUBEOBJ_WRITE) {
        set.count = storedEntries(state, key);
        set.info = set.count > 0
                       ? static_cast<NameInfo*>(twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(set.count)))
                       : nullptr;
    }
    nameInfos(state, key, label, set.info, set.count, mode, missing);
}

}  // namespace

void TwvReadWritePositionInfo(RGRDStr* state, int32_t mode) {
    positionSet(state, state->gridClient.positions.pos, "PositionInfo", "INSTVARINFO", mode, 1);
}

void TwvReadWriteQuadPositionInfo(RGRDStr* state, int32_t mode) {
    positionSet(state, state->gridClient.positions.quad, "QuadPosInfo", "QUADVARINFO", mode, 0);
}

int32_t TwvReadWriteNameInfo(RGRDStr* state, void* records, int32_t mode) {
    auto* r = static_cast<NameInfo*>(records != nullptr ? records : state->classVars.crossNameInfo);
    /* an older descriptor numbers its class variables' items "NameInfo<entry>" */
    const char* key = mode != TWV_CUBEOBJ_WRITE && perEntryItems(state) ? "NameInfo" : "ClassVarNameInfo";
    return nameInfos(state, key, "NAMEINFO", r, state->classVars.crossCount, mode, 1);
}
