/*
** The tests' cube descriptor store, linked into the tests' build of the
** procedure in place of the store (client/cube): canned cubes chosen by the
** short cube name (kinds 1, 2 and 3 with their versions and level kinds,
** cubes that are missing or cannot be read).
*/
#include <cstdio>
#include <cstring>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvschema.h"
#include "recordgrid.h"

namespace {

/* A canned cube: its short name and what reading it gives. */
struct CannedCube {
    const char* name;   /* short cube name */
    int32_t cubeKind;   /* 1 states, 2 stress, 3 positions; 0 none */
    int32_t levelKind;  /* level-table kind */
    int32_t version;    /* cube-descriptor version */
    uint32_t runFlags;  /* flags word of the stored options */
    int32_t mitCount;   /* mitigation rows of the stored options */
    int32_t readStatus; /* result of reading the cube */
    int32_t positions;  /* positions of the cube */
};

constexpr CannedCube kCubes[] = {
    {"kind1", 1, 0, 175, 0, 0, 0, 10},       {"kind2", 2, 2, 175, 0, 0, 0, 20},
    {"kind3", 3, 0, 175, 0x8000, 0, 0, 30},  {"kind3mit", 3, 0, 175, 0x8000, 5, 0, 30},
    {"kind1old", 1, 0, 170, 0, 0, 0, 10},    {"kind3old", 3, 0, 170, 0x8000, 0, 0, 30},
    {"level2", 3, 2, 175, 0x8000, 0, 0, 30}, {"unreadable", 1, 0, 175, 0, 0, 1, 0},
};

int gStore = 0; /* the address stands for an open store */

const CannedCube* cubeOf(const RGRDStr* state) {
    const char* n = state->cubeHeader.shortName;
    if (n == nullptr) return nullptr;
    for (const CannedCube& c : kCubes) {
        if (std::strcmp(c.name, n) == 0) return &c;
    }
    return nullptr;
}

int32_t readCube(RGRDStr* state) {
    const CannedCube* c = cubeOf(state);
    if (c == nullptr || c->readStatus != 0) return 1;
    state->options.runFlags |= c->runFlags;
    state->options.mitCount = c->mitCount;
    state->priceSetup.positionCount = c->positions;
    return 0;
}

constexpr TaskKindMask kKindsCreate =
    (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_DISTRIBUTE) | (1u << TWV_TASK_LOAD_VALUES);

}  // namespace

int32_t TwvOpenCubeDesc(RGRDStr* state) {
    const bool create = twvKindIn(state->taskKind, kKindsCreate);
    if (create && state->options.filesPrefixLength == 0) return 0;
    if (state->stmtTexts.cubeName == nullptr) {
        xpmlog(TWV_MSG_GROUP, 133, nullptr);
        return TWV_RC_INVALID;
    }
    const CannedCube* c = cubeOf(state);
    if (c == nullptr && !create) {
        if (state->taskKind == TWV_TASK_CLEAN) {
            xpmlog(TWV_MSG_GROUP, 990, nullptr);
            return 1;
        }
        xpmlog(TWV_MSG_GROUP, 401, nullptr);
        return TWV_RC_IO;
    }
    if (c != nullptr) {
        state->cubeKind = c->cubeKind;
        state->cubeLevels.kind = c->levelKind;
        state->cubeVersion = c->version;
    }
    state->cubeDescStore.store = &gStore;
    return 0;
}

int32_t TwvReadVersion(RGRDStr* state) {
    const CannedCube* c = cubeOf(state);
    if (c != nullptr && c->version != 175) xpmlog(TWV_MSG_GROUP, 13, "%d", c->version);
    return 0;
}

int32_t TwvReadWriteObject(RGRDStr* state, int32_t kind, int32_t) {
    if (kind == TWV_CUBEOBJ_OPTIONS) state->options.interactiveMode = 99; /* the stored block's value */
    if (kind == TWV_CUBEOBJ_CUBEINFO) state->options.runType = 0;
    return 0;
}

int32_t TwvReadPriceCube(RGRDStr* state, void*, void**) { return readCube(state); }

int32_t TwvReadStressCube(RGRDStr* state, void**) { return readCube(state); }

namespace {

FakeCubeWrites gWrites{};

void append(char* to, size_t cap, const char* what) {
    const size_t n = std::strlen(to);
    if (n + std::strlen(what) + 2 < cap) {
        if (n > 0) std::strcat(to, ",");
        std::strcat(to, what);
    }
}

/* A bundle written: its name, and every schema of the run as it stands then. */
int32_t recordBundle(RGRDStr* state, const char* what, const void* machines) {
    char call[32];
    std::snprintf(call, sizeof call, "%s%s", what, machines != nullptr ? "+machines" : "");
    append(gWrites.calls, sizeof gWrites.calls, call);
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) {
        char one[128];
        std::snprintf(one, sizeof one, "%s:%d:%.60s", e->name, e->mode, e->nodeFiles != nullptr ? e->nodeFiles : "");
        append(gWrites.schemas, sizeof gWrites.schemas, one);
    }
    return 0;
}

}  // namespace

FakeCubeWrites* fakeCubeWrites(void) { return &gWrites; }

int32_t TwvWritePriceCube(RGRDStr* state, void*, void* machines) { return recordBundle(state, "price", machines); }

int32_t TwvWriteJoinPriceCube(RGRDStr* state, void*) { return recordBundle(state, "joinprice", nullptr); }

int32_t TwvWriteStressCube(RGRDStr* state, void* machines) { return recordBundle(state, "stress", machines); }

int32_t TwvWriteJoinStressCube(RGRDStr* state, void*) { return recordBundle(state, "joinstress", nullptr); }

int32_t TwvReadWriteMachineNames(RGRDStr*, int32_t, int32_t) { return 0; }

int32_t TwvReadWriteNameInfo(RGRDStr*, void*, int32_t) { return 0; }

int32_t TwvReadWriteMachine(RGRDStr*, TwvCubeMachine*, int32_t) { return 0; }

int32_t TwvReadWriteMachineJoin(RGRDStr*, TwvCubeMachine*, int32_t, int32_t) { return 0; }

void TwvReadWritePositionInfo(RGRDStr*, int32_t) {}

void TwvReadWriteQuadPositionInfo(RGRDStr*, int32_t) {}

int32_t TwvReadEnvObject(RGRDStr*) { return 0; }

int32_t TwvWriteEnvObject(RGRDStr*, const QOVChar*, int32_t, int32_t) { return 0; }

int32_t TwvRewriteEnvObject(RGRDStr*) {
    append(gWrites.calls, sizeof gWrites.calls, "env");
    return 0;
}

/* A results cube of the canned name "/c/noresults" cannot be created; any other can. */
int32_t TwvInitializeResultsCube(RGRDStr* state) {
    const char* name = state->stmtTexts.cubeName;
    return name != nullptr && std::strcmp(name, "/c/noresults") == 0 ? 1 : 0;
}

/* The canned results cube is finished as asked. */
int32_t TwvFinalizeResultsCube(RGRDStr* state) {
    append(gWrites.calls, sizeof gWrites.calls, "results");
    state->resultsCube.gridFilePath[0] = '\0';
    return 0;
}

/* A canned results cube given up leaves nothing but the cleared request. */
void TwvReleaseResultsCube(RGRDStr* state) {
    state->resultsCube.descStore.store = nullptr;
    state->resultsCube.name = nullptr;
    state->resultsCube.gridFilePath[0] = '\0';
}

/* The close keeps the run's state for the tests when the driver never saw it. */
void TwvCloseCubeDesc(RGRDStr* state, int32_t, int32_t) {
    recgridKeepAtClose(state);
    state->cubeDescStore.store = nullptr;
}

/* The commit is the close's: the store stays open for the task end, which closes it. */
int32_t TwvCommitCubeDesc(RGRDStr*) { return 0; }

/* The canned cubes have no files. */
void TwvRemoveRunCubeFiles(RGRDStr*) {}

/* What this fake cannot do: the host's "statement not available" with the name, then the run ends with 3000. */
[[noreturn]] static void fakeRefuses(RGRDStr* state, const char* name) {
    xpmlog(QOVS_GROUP_HOST, QOVS_MSG_NOTAVAIL, "%s", name);
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* A JOIN needs the stored descriptors this fake does not hold. */
void TwvHandleJoinPreLoad(RGRDStr* state, QovpStmtNode*) { fakeRefuses(state, "JOINCUBES"); }

void TwvHandleJoinCubes(RGRDStr* state) { fakeRefuses(state, "JOINCUBES"); }

int32_t HandleRebalanceParms(RGRDStr* state, QovpStmtNode*) { fakeRefuses(state, "REBALANCE_CUBE"); }
