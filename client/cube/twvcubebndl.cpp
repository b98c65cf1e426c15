/*
** The bundles of a cube descriptor: reading a price cube (its options
** merged into the run's, its environment loaded, then every object in its
** fixed order) and releasing what reading loaded. The stress, joined and
** results bundles and the rewriting of a descriptor are not part of this
** build: a run that needs one is refused. Called by the task-kind set-up.
*/
#include <cstdio>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvhorizon.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "methods/sefraneslots.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr uint32_t kFirstKeptSet = 0x8u | 0x800u | 0x800000u | 0x1000000u;
constexpr uint32_t kFirstRunOwn = 0x2u;
constexpr uint32_t kSecondKeptSet = 0x4000u | 0x1000000u;
constexpr uint32_t kSecondClearedUnlessRun = 0x8u;
constexpr uint32_t kJoined = 0x80u;
constexpr uint32_t kPositionsStored = 0x8000u;

/* The order of the objects after the cube information (step 2) and after the node items (step 6). */
constexpr int32_t kStep2[] = {TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_CUBEINFO, 10, 15, 5, 9, 22, 16};
constexpr int32_t kStep6[] = {19, 20, 7, 21, 8, 18, TWV_CUBEOBJ_SCHEMA, 23, 24, 25, 26, 28, TWV_CUBEOBJ_USERFILES};

int32_t notBuilt(const char* what) {
    twvReportNotBuilt(what);
    return TWV_RC_INVALID;
}

/* Read OPTIONS and merge the run's own settings back into the stored block. */
void readOptions(RGRDStr* s) {
    OSTREL_OPTIONS& o = s->options;
    const int32_t runType = o.runType;
    const uint32_t first = o.runFlags;
    const uint32_t second = o.modeFlags;
    const int32_t triState = o.interactiveMode;
    TwvReadWriteObject(s, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    s->cubeDesc.stored56 = o.userStates;
    o.runType = runType;
    o.runFlags |= first & kFirstKeptSet;
    o.runFlags = (o.runFlags & ~kFirstRunOwn) | (first & kFirstRunOwn);
    o.modeFlags |= second & kSecondKeptSet;
    if ((second & kSecondClearedUnlessRun) == 0) o.modeFlags &= ~kSecondClearedUnlessRun;
    o.interactiveMode = triState;
}

}  // namespace

int32_t TwvReadPriceCube(RGRDStr* state, void* nameInfo, void** list) {
    if (state == nullptr || state->procPool == nullptr) return -1;
    readOptions(state);
    if ((state->options.runFlags & kJoined) != 0) {
        twvReportNotBuilt("JOIN");
        twvCubeRefuse(state, "OPTIONS");
    }
    if (const int32_t rc = LoadEnvObjects(state); rc != 0) return rc;
    for (const int32_t kind : kStep2) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    if ((state->options.runFlags & kPositionsStored) != 0) {
        TwvReadWritePositionInfo(state, TWV_CUBEOBJ_READ);
        TwvReadWriteQuadPositionInfo(state, TWV_CUBEOBJ_READ);
    }
    TwvReadWriteObject(state, TWV_CUBEOBJ_CLASSVARS, TWV_CUBEOBJ_READ);
    RgrdClassVars& cv = state->classVars;
    void* infos = nameInfo;
    if (infos == nullptr && cv.crossCount > 0) {
        infos = twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(cv.crossCount));
        cv.crossNameInfo = infos;
    }
    if (infos != nullptr) TwvReadWriteNameInfo(state, infos, TWV_CUBEOBJ_READ);
    TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
    if (list != nullptr) {
        if (state->cubeDesc.machineCount <= 0) {
            xpmlog(TWV_MSG_GROUP, 441, nullptr);
            return -1;
        }
        *list = state->cubeDesc.machines;
    }
    for (const int32_t kind : kStep6) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    if (state->taskKind == TWV_TASK_STRESS) return notBuilt("STRESS_OUTVARS");
    TwvReadWriteObject(state, TWV_CUBEOBJ_OUTVARS, TWV_CUBEOBJ_READ);
    /* COMPUTEDCOL expressions take effect once the grid accepted them (tag -26), which this build lacks */
    if (state->queryOptions.computedCount > 0) return notBuilt("COMPUTED_COLUMNS");
    return PrepareComputedColumns(state);
}

int32_t ReleaseLoadedCubeDesc(RGRDStr* state) {
    TwvCubeDesc& d = state->cubeDesc;
    d.envFlags = 0;
    state->envName[0] = '\0';
    FreeRiskEnvBufs(state);
    state->gridSetup.userFiles = nullptr;
    d.mktDescs = nullptr;
    d.mktDescCount = 0;
    d.baseCase = nullptr;
    d.baseCaseCount = 0;
    d.machines = nullptr;
    d.machineCount = 0;
    auto* cf = static_cast<TwvCfDates*>(state->cfDates);
    if (state->debugFlag != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "DEBUG:[ReleaseLoadedCubeDesc][nlegs:%d]", cf != nullptr ? cf->legCount : 0);
        xpslog("%s", line);
    }
    auto* loader = reinterpret_cast<SefraneExtRec*>(state->sefraneExt);
    if (loader == nullptr) return 0;
    if (state->riskEnv != nullptr) loader->DestroyInstance(state->sefraneExt, state->riskEnv);
    state->riskEnv = loader->CreateInstance != nullptr ? loader->CreateInstance(state->sefraneExt, state->procJournal)
                                                       : nullptr;
    if (state->riskEnv == nullptr) {
        xpmlog(TWV_MSG_GROUP, 144, nullptr);
        return static_cast<int32_t>(0x803FC009u);
    }
    return 0;
}

int32_t TwvReadStressCube(RGRDStr*, void**) { return notBuilt("STRESS_CUBE"); }

int32_t TwvWritePriceCube(RGRDStr*, void*, void*) { return notBuilt("UPDATECUBE"); }

int32_t TwvWriteJoinPriceCube(RGRDStr*, void*) { return notBuilt("JOIN"); }

int32_t TwvWriteStressCube(RGRDStr*, void*) { return notBuilt("STRESS_CUBE"); }

int32_t TwvWriteJoinStressCube(RGRDStr*, void*) { return notBuilt("JOIN"); }

int32_t TwvRewriteEnvObject(RGRDStr*) { return notBuilt("UPDATECUBE"); }

int32_t TwvInitializeResultsCube(RGRDStr*) { return notBuilt("RESULTS_CUBE"); }
