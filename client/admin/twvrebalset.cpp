/*
** The set-up of a REBALANCE run: the stored cubes named by SUBCUBES= (or
** the CUBE column of a SUBCUBESDS= table) read from their descriptors into
** one list of distinct logical cubes, each with its cube record and the
** node records of every node, grouped node by node as a joined cube keeps
** them. Two names of one stored cube (the same HDFS cube file of the head
** node) are rebalanced once; a cube of a joined descriptor counts as its
** own logical cube. The run then goes to the grid as a cube of several
** sub-cubes per node (twvrebalance.cpp holds the exchange). Goes with the
** descriptor store, as the JOIN set-up does.
*/
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/admin/twvadmin.h"
#include "client/admin/twvrebalance.h"
#include "client/cube/twvcube.h"
#include "client/cube/twvcubeio.h"
#include "client/cube/twvcubekinds.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvslots.h"
#include "client/front/twvtavrel.h"
#include "client/grid/twvgridstate.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr int32_t kOldestRebalanced = 25; /* descriptor versions below it cannot be rebalanced */
constexpr int32_t kSlotGridPath = 17;     /* FILESPREFIX=, GRIDPATH= */

/* One logical cube to rebalance: its head node's HDFS cube file, its record, its w + 1 node records. */
struct Logical {
    const char* key;
    const char* name;
    TwvCubeRecord entry;
    TwvCubeMachine* nodes;
};

[[noreturn]] void endWith(RGRDStr* state, int32_t message, int32_t rc) {
    if (message != 0) xpmlog(kGroup, message, nullptr);
    HandleXexit(state, rc, 0);
    __builtin_unreachable();
}

const char* shownPath(const RGRDStr* state, const char* path) {
    return (state->options.runFlags & OSTREL_RUN_GENERIC) != 0 ? "<System-specific pathname>" : path;
}

void* poolZeroed(RGRDStr* state, uint64_t bytes) {
    QOVPool* p = state->procPool;
    return p != nullptr ? p->alloc(p, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO) : nullptr;
}

/*
** A cube whose head-node file is already listed is the same stored cube
** (HDFS names are case-sensitive, so they are matched exactly); a cube
** outside HDFS has no key and is never matched.
*/
bool listed(const std::vector<Logical>& list, const char* key) {
    if (key[0] == '\0') return false;
    for (const Logical& l : list)
        if (std::strncmp(l.key, key, TWV_PATH_BYTES) == 0) return true;
    return false;
}

/*
** Logical cube leaf of the node records read (L per node, node-major, the
** head node at node head) as w + 1 records of its own; false without memory.
*/
bool addLogical(RGRDStr* state, std::vector<Logical>& list, const char* name, const TwvCubeRecord& entry,
                const TwvCubeMachine* nodes, int32_t head, int32_t L, int32_t leaf, int32_t w) {
    const TwvCubeMachine& h = nodes[static_cast<int64_t>(head) * L + leaf];
    if (listed(list, h.hdfsInitial)) return true;
    auto* own =
        static_cast<TwvCubeMachine*>(poolZeroed(state, sizeof(TwvCubeMachine) * (static_cast<uint64_t>(w) + 1)));
    if (own == nullptr) return false;
    for (int32_t j = 0; j <= w && j <= head; ++j) own[j] = nodes[static_cast<int64_t>(j) * L + leaf];
    if (head < w) own[w] = h; /* a cube of fewer workers keeps its head node last */
    list.push_back(Logical{own[w].hdfsInitial, name, entry, own});
    return true;
}

/*
** Read the named cube's descriptor and add its logical cubes; false when
** the cube cannot be rebalanced (its note given: 911 once for every cube
** too old). A descriptor that cannot be opened ends the run (280).
*/
bool readCube(RGRDStr* state, const char* name, int32_t w, std::vector<Logical>& list, bool* oldNoted) {
    auto* saved = static_cast<RGRDStr*>(twvCubeAlloc(state, sizeof(RGRDStr)));
    std::memcpy(static_cast<void*>(saved), state, sizeof(RGRDStr));
    state->stmtTexts.cubeName = const_cast<char*>(name);
    const int32_t rc = TwvOpenCubeDesc(state);
    if (rc != 0) {
        xpmlog(kGroup, 280, "%d", rc);
        HandleXexit(state, rc, 0);
    }
    TwvReadVersion(state);
    const int32_t version = state->cubeDesc.version;
    bool ok = version >= kOldestRebalanced;
    if (!ok && !*oldNoted) {
        xpmlog(kGroup, 911, "%s %d", twvCubeReleaseLabel(version), version);
        *oldNoted = true;
    }
    if (ok) {
        TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
        TwvReadWriteObject(state, TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
        const TwvGridClient& g = state->gridClient;
        const int32_t head = state->cubeDesc.nodeCount;
        if (head < 0) {
            ok = false;
        } else if (g.items.joinKind == 0) {
            TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
            ok = g.cubeMachines != nullptr &&
                 addLogical(state, list, name, TwvStoredCubeRecord(state), g.cubeMachines, head, 1, 0, w);
        } else {
            /* several logical cubes in one descriptor: each with its record and its column of node records */
            const int32_t L = g.subCubeCount;
            TwvReadWriteObject(state, TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_READ);
            ok = L > 0 && g.items.subCubes != nullptr && g.cubeMachines != nullptr &&
                 g.cubeMachineCount >= (head + 1) * L;
            for (int32_t leaf = 0; ok && leaf < L; ++leaf)
                ok = addLogical(state, list, name, g.items.subCubes[leaf], g.cubeMachines, head, L, leaf, w);
        }
    }
    TwvCloseCubeDesc(state, 0, 0);
    const ExtensionRec* ext = state->cubeDescStore.itemExt;
    std::memcpy(static_cast<void*>(state), saved, sizeof(RGRDStr));
    state->cubeDescStore.itemExt = const_cast<ExtensionRec*>(ext);
    return ok;
}

}  // namespace

int32_t HandleRebalanceParms(RGRDStr* state, QovpStmtNode* node) {
    char** names = nullptr;
    const int32_t t = TwvReadSubCubeNames(state, node, &names);
    if (t <= 0 || names == nullptr) endWith(state, 673, TWV_RC_INVALID);
    char* runCube = state->stmtTexts.cubeName;

    /* the first cube fixes the worker count */
    state->stmtTexts.cubeName = names[0];
    const int32_t opened = TwvOpenCubeDesc(state);
    if (opened != 0) {
        xpmlog(kGroup, 121, "%s", shownPath(state, names[0]));
        HandleXexit(state, opened, 0);
    }
    TwvReadVersion(state);
    TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    TwvReadWriteObject(state, TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
    TwvReadWriteObject(state, TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
    TwvCloseCubeDesc(state, 0, 0);
    const int32_t w = state->cubeDesc.nodeCount;
    if (w < 0) endWith(state, 673, TWV_RC_INVALID);
    TwvGridClient& g = state->gridClient;
    g.items.subCubes = nullptr;
    g.items.parents = nullptr;
    g.items.parentCount = 0;
    g.items.joinKind = 0;

    std::vector<Logical> list;
    int32_t unusable = 0;
    bool oldNoted = false;
    for (int32_t j = 0; j < t; ++j)
        if (!readCube(state, names[j], w, list, &oldNoted)) ++unusable;
    if (unusable != 0) endWith(state, 675, TWV_RC_IO);

    const auto k = static_cast<int32_t>(list.size());
    if (k == 0) endWith(state, 910, TWV_RC_RESOURCE);
    auto* entries = static_cast<TwvCubeRecord*>(poolZeroed(state, sizeof(TwvCubeRecord) * static_cast<uint64_t>(k)));
    auto* records = static_cast<TwvCubeMachine*>(
        poolZeroed(state, sizeof(TwvCubeMachine) * (static_cast<uint64_t>(w) + 1) * static_cast<uint64_t>(k)));
    auto* reb = static_cast<TwvRebalance*>(poolZeroed(state, sizeof(TwvRebalance)));
    auto** cubeNames = static_cast<const char**>(poolZeroed(state, sizeof(char*) * static_cast<uint64_t>(k)));
    if (entries == nullptr || records == nullptr || reb == nullptr || cubeNames == nullptr)
        endWith(state, 910, TWV_RC_RESOURCE);
    for (int32_t i = 0; i < k; ++i) {
        entries[i] = list[static_cast<size_t>(i)].entry;
        cubeNames[i] = list[static_cast<size_t>(i)].name;
        for (int32_t j = 0; j <= w; ++j) {
            TwvCubeMachine& m = records[static_cast<int64_t>(j) * k + i];
            m = list[static_cast<size_t>(i)].nodes[j];
            m.sequence = j * k + i;
            m.cubeIndex = i;
        }
    }

    /* the run: the first cube's options, the grid file path of the statement, several cubes per node */
    state->stmtTexts.cubeName = names[0];
    const int32_t again = TwvOpenCubeDesc(state);
    if (again != 0) {
        xpmlog(kGroup, 121, "%s", shownPath(state, names[0]));
        HandleXexit(state, again, 0);
    }
    TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    TwvCloseCubeDesc(state, 0, 0);
    state->stmtTexts.cubeName = runCube != nullptr ? runCube : names[0];
    OSTREL_OPTIONS& o = state->options;
    if (const char* prefix = twvSlotText(node, kSlotGridPath); prefix != nullptr && prefix[0] != '\0') {
        o.filesPrefixLength = static_cast<int32_t>(std::strlen(prefix));
        if (TwvSetGridFilePath(prefix, o.filesPrefixLength, o.filesPrefix, sizeof o.filesPrefix) != 0)
            HandleXexit(state, TWV_RC_INVALID, 0);
    }
    o.runFlags |= OSTREL_RUN_SUBCUBES;
    o.runType = OSTREL_TASK_REBALANCE;
    g.items.subCubes = entries;
    g.subCubeCount = k;
    g.cubeMachines = records;
    g.cubeMachineCount = (w + 1) * k;
    state->cubeDesc.machines = records;
    state->cubeDesc.machineCount = (w + 1) * k;
    state->cubeDesc.nodeCount = w;
    /* no statement option sets the level: the grid's default */
    *reb = TwvRebalance{k, cubeNames, w, twvRebalanceLevel(false, 0)};
    state->runOptions.rebalance = reb;
    return again;
}
