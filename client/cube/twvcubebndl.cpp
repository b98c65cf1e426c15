/*
** The bundles of a cube descriptor: reading a price or a stress cube (its
** options merged into the run's, its environment loaded, then every object
** in its fixed order), the output variables of a STRESS run reading a cube
** (the stored ones, the environment's, or the environment's checked against
** the stored ones), writing a price or a stress cube's objects back (a
** stored cube updated), a joined cube's objects, and releasing what reading
** loaded, and the results cube of a STRESS run that keeps its results.
** Called by the task-kind set-up, the cube update and the CUBE statement.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvoutvarset.h"
#include "client/front/twvpostparse.h"
#include "client/front/twvslots.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscenario.h"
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
/* A stress cube's: no HORIZONS or FXSPOTS but RESULTS, BASECASE apart; HORIZONSTATEMENT before USERFILES. */
constexpr int32_t kStressStep2[] = {TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_CUBEINFO, 10, 15, 27, 9};
constexpr int32_t kStressStep6[] = {19, 20, 7, 21, 8, 18, TWV_CUBEOBJ_SCHEMA, 23, 24, 25, 26, 28, 29,
                                    TWV_CUBEOBJ_USERFILES};
constexpr int32_t kBaseCase = 16;
/* A joined cube's node part: CUBEOUTVARS, CUBELEVELS, CUBENAMES. */
constexpr int32_t kCubeOutVars = 12;
constexpr int32_t kJoinedNodes[] = {kCubeOutVars, 13, TWV_CUBEOBJ_CUBENAMES};
/* A price cube's write order: the objects before the class variables' name infos, and those after. */
constexpr int32_t kPriceWriteFirst[] = {TWV_CUBEOBJ_CUBEINFO, 5, TWV_CUBEOBJ_FXSPOTS, TWV_CUBEOBJ_OUTVARS, 9, 15, 10,
                                        TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_NNODES, kBaseCase, TWV_CUBEOBJ_CLASSVARS};
constexpr int32_t kPriceWriteLast[] = {19, 20, 7, 21, 8, 18, TWV_CUBEOBJ_SCHEMA, 23, 24, 25, 26, 28,
                                       TWV_CUBEOBJ_USERFILES};
/* A stress cube's: CUBEINFO and CLASSVARS before the name infos, the rest after them. */
constexpr int32_t kStressWriteFirst[] = {TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_CLASSVARS};
constexpr int32_t kStressWriteLast[] = {TWV_CUBEOBJ_OUTVARS, 15, 9, TWV_CUBEOBJ_NNODES, 10, kBaseCase, 27,
                                        TWV_CUBEOBJ_SCHEMA, 7, 8, 21, 19, TWV_CUBEOBJ_OPTIONS, 18, 20, 23, 24, 25,
                                        26, 28, 29, TWV_CUBEOBJ_USERFILES};

/* The statement's output-variable lists (REPLACE and ADD). */
constexpr int32_t kListReplace = 22;
constexpr int32_t kListAdd = 42;
/* Post-pricing variables stand at the end of the actual set. */
constexpr uint32_t kPostPricing = TWV_OV_TRAILING;
constexpr size_t kProjectCompared = 32;
/* The descriptor version a results cube is written at, and the run flag that keeps paths out of the log. */
constexpr int32_t kResultsCubeVersion = 175;
constexpr uint32_t kHidePaths = 0x8u;

/* Read OPTIONS and merge the run's own settings back into the stored block. */
void readOptions(RGRDStr* s) {
    OSTREL_OPTIONS& o = s->options;
    const int32_t runType = o.runType;
    const uint32_t first = o.runFlags;
    const uint32_t second = o.modeFlags;
    const int32_t triState = o.interactiveMode;
    TwvReadWriteObject(s, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    s->cubeDesc.stored56 = o.userStates;
    s->cubeDesc.storedRunType = o.runType;
    o.runType = runType;
    o.runFlags |= first & kFirstKeptSet;
    o.runFlags = (o.runFlags & ~kFirstRunOwn) | (first & kFirstRunOwn);
    o.modeFlags |= second & kSecondKeptSet;
    if ((second & kSecondClearedUnlessRun) == 0) o.modeFlags &= ~kSecondClearedUnlessRun;
    o.interactiveMode = triState;
}

/* The read's last steps: the output variables, then the computed columns of the run's queries. */
int32_t readOutVarsAndColumns(RGRDStr* s) {
    if (s->taskKind == TWV_TASK_STRESS) {
        SetStressOutVars(s);
    } else {
        TwvReadWriteObject(s, TWV_CUBEOBJ_OUTVARS, TWV_CUBEOBJ_READ);
    }
    return PrepareComputedColumns(s);
}

bool sameName(const char* a, int32_t alen, const char* b, int32_t blen) {
    if (alen != blen) return false;
    for (int32_t i = 0; i < alen; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool sameProject(const char* a, const char* b) {
    const size_t la = strnlen(a, kProjectCompared);
    const size_t lb = strnlen(b, kProjectCompared);
    return sameName(a, static_cast<int32_t>(la), b, static_cast<int32_t>(lb));
}

/* A measure only pricing produces: a stress run cannot compute it when its cube lacks it. */
bool pricingOnly(const char* name, int32_t len, uint32_t type) {
    struct Measure {
        const char* name;
        uint32_t code;
    };
    static constexpr Measure kMeasures[] = {{"MacaulayDur", 11}, {"ModifiedDur", 11}, {"MacaulayCnvx", 12},
                                            {"ModifiedCnvx", 12}, {"IntIncome", 9},   {"CFNote", 6}};
    for (const Measure& m : kMeasures)
        if ((type & TWV_OV_CODE_MASK) == m.code &&
            sameName(name, len, m.name, static_cast<int32_t>(std::strlen(m.name))))
            return true;
    return false;
}

/* The index of name among the set's variables, or -1. */
int32_t findOutVar(const TwvOutVarSet& set, const char* name, int32_t len) {
    for (int32_t i = 0; i < set.outVarCount; ++i)
        if (set.outVarStrings[i] != nullptr && sameName(set.outVarStrings[i], set.outVarLengths[i], name, len))
            return i;
    return -1;
}

/* The stored set becomes the run's method-level set, and the actual set is made from it again. */
void takeStored(RGRDStr* s, const TwvOutVarSet& stored) {
    TwvFreeOutVars(&s->outVars);
    QOVPool* own = s->methodOutVars.outVarPool;
    if (own != nullptr && own != stored.outVarPool) own->destroy(own);
    s->methodOutVars = stored;
    s->outVars = TwvOutVarSet{};
    s->derivedOutVarCount = 0;
    TwvMakeOutVarsActual(s, &s->methodOutVars, &s->outVars);
}

/*
** The environment's variables checked against the cube's: every current
** variable the cube lacks or holds with other flags is noted; one that only
** pricing could give ends the run. The cube's set is then the run's.
*/
void checkAgainstStored(RGRDStr* s, bool storeNamed) {
    TwvOutVarSet stored{};
    TwvReadWriteOutVars(s, TWV_CUBEOBJ_READ, &stored, nullptr);
    TwvCheckPostvarFlags(s);
    s->derivedOutVarCount = 0;
    TwvMakeOutVars(s);
    const TwvOutVarSet& current = s->methodOutVars;
    if (current.outVarCount != stored.outVarCount) xpmlog(TWV_MSG_GROUP, storeNamed ? 3033 : 3034, nullptr);
    bool fatal = false;
    for (int32_t i = 0; i < current.outVarCount; ++i) {
        const char* name = current.outVarStrings[i];
        const int32_t len = current.outVarLengths[i];
        if (name == nullptr) continue;
        const uint32_t type = current.outVarTypes[i];
        const int32_t at = findOutVar(stored, name, len);
        if (at < 0 && ((type & kPostPricing) != 0 || pricingOnly(name, len, type))) {
            xpmlog(TWV_MSG_GROUP, 3058, "%.*s", static_cast<int>(len), name);
            fatal = true;
        } else if (at < 0) {
            xpmlog(TWV_MSG_GROUP, 3035, "%.*s", static_cast<int>(len), name);
        } else if (stored.outVarTypes[at] != type) {
            xpmlog(TWV_MSG_GROUP, 3036, "%.*s", static_cast<int>(len), name);
        }
    }
    if (fatal) HandleXexit(s, TWV_RC_INVALID, 0);
    takeStored(s, stored);
}

/* The class variables' name infos (null: the state's own), as a pricing run writes them; a failure ends the run. */
void writeNameInfos(RGRDStr* s, void* nameInfo) {
    TwvReadWriteNameInfo(s, nameInfo != nullptr ? nameInfo : s->classVars.crossNameInfo, TWV_CUBEOBJ_WRITE);
}

/* The node items of list (the cube's machine records, as many as the state counts); none without a list. */
void writeNodes(RGRDStr* s, void* list) {
    if (list == nullptr) return;
    TwvGridClient& g = s->gridClient;
    TwvCubeMachine* own = g.cubeMachines;
    g.cubeMachines = static_cast<TwvCubeMachine*>(list);
    TwvReadWriteMachineNames(s, TWV_CUBEOBJ_WRITE, 0);
    g.cubeMachines = own;
}

/* Which of a joined cube's two write lists holds its options, written with each sub-cube's values. */
enum class JoinedOptions { None, First, Last };

/* The objects of kinds in order; with joined the options with the sub-cubes' values, a failure ending the run. */
void writeKinds(RGRDStr* s, std::span<const int32_t> kinds, bool joined) {
    for (const int32_t kind : kinds) {
        if (!joined || kind != TWV_CUBEOBJ_OPTIONS) {
            TwvReadWriteObject(s, kind, TWV_CUBEOBJ_WRITE);
        } else if (ReadWriteOptions(s, TWV_CUBEOBJ_WRITE, 1) != 0 || s->cubeDesc.failed != 0) {
            HandleXexit(s, TWV_RC_IO, 0);
        }
    }
}

/*
** A cube's objects written back: the positions' name infos (a price cube
** only when it keeps positions), first, the class variables' name infos,
** last, then the node items of list, or for a joined cube the sub-cube
** names and output variables. -1 without a descriptor store.
*/
int32_t writeCube(RGRDStr* state, bool price, std::span<const int32_t> first, void* nameInfo,
                  std::span<const int32_t> last, JoinedOptions joined, void* list) {
    if (state == nullptr || state->cubeDescStore.store == nullptr) return -1;
    if (!price || (state->options.runFlags & kPositionsStored) != 0) {
        TwvReadWritePositionInfo(state, TWV_CUBEOBJ_WRITE);
        TwvReadWriteQuadPositionInfo(state, TWV_CUBEOBJ_WRITE);
    }
    writeKinds(state, first, joined == JoinedOptions::First);
    writeNameInfos(state, nameInfo);
    writeKinds(state, last, joined == JoinedOptions::Last);
    if (joined == JoinedOptions::None) {
        writeNodes(state, list);
    } else {
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_WRITE);
        TwvReadWriteObject(state, kCubeOutVars, TWV_CUBEOBJ_WRITE);
    }
    return 0;
}

}  // namespace

int32_t SetStressOutVars(RGRDStr* state) {
    const bool storeNamed = state->storeLibref != nullptr;
    /* a run that names its project keeps it: unless the cube's is known and the same, it counts as another */
    const bool otherProject = state->envName[0] != '\0' && !sameProject(state->envName, state->cubeEnvName);
    const bool changed = storeNamed || otherProject;
    const bool noResults = state->resultsCube.storedCount == 0;
    const QovpStmtNode* node = state->procStmt;
    int32_t requests = twvSlotListCount(node, kListReplace) + twvSlotListCount(node, kListAdd);
    if (requests != 0 && !changed && !noResults) {
        xpmlog(TWV_MSG_GROUP, 2035, nullptr);
        requests = 0;
    }
    if (!changed && requests == 0) return TwvReadWriteObject(state, TWV_CUBEOBJ_OUTVARS, TWV_CUBEOBJ_READ);
    if (noResults) {
        TwvCheckPostvarFlags(state);
        state->derivedOutVarCount = 0;
        TwvMakeOutVars(state);
        return 0;
    }
    checkAgainstStored(state, storeNamed);
    return 0;
}

int32_t TwvReadPriceCube(RGRDStr* state, void* nameInfo, void** list) {
    if (state == nullptr || state->procPool == nullptr) return -1;
    readOptions(state);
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
    if ((state->options.runFlags & kJoined) != 0) {
        /* a joined cube: each sub-cube's output variables, then the node table of every sub-cube */
        for (const int32_t kind : kJoinedNodes) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    } else {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
    }
    if (list != nullptr) {
        if (state->cubeDesc.machineCount <= 0) {
            xpmlog(TWV_MSG_GROUP, 441, nullptr);
            return -1;
        }
        *list = state->cubeDesc.machines;
    }
    for (const int32_t kind : kStep6) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    return readOutVarsAndColumns(state);
}

int32_t TwvReadStressCube(RGRDStr* state, void** list) {
    if (state == nullptr || state->procPool == nullptr) {
        xpmlog(TWV_MSG_GROUP, 426, nullptr);
        return -1;
    }
    readOptions(state);
    const bool joined = (state->options.runFlags & kJoined) != 0;
    if (const int32_t rc = LoadEnvObjects(state); rc != 0) return rc;
    for (const int32_t kind : kStressStep2) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    /* a base case the run holds already (its current data) stays the run's */
    if (state->gridClient.items.baseCaseRow == nullptr && state->cubeDesc.baseCase == nullptr)
        TwvReadWriteObject(state, kBaseCase, TWV_CUBEOBJ_READ);
    TwvReadWriteObject(state, TWV_CUBEOBJ_CLASSVARS, TWV_CUBEOBJ_READ);
    RgrdClassVars& cv = state->classVars;
    cv.crossNameInfo = nullptr;
    if (cv.crossCount > 0) {
        cv.crossNameInfo = twvCubeAlloc(state, sizeof(NameInfo) * static_cast<uint64_t>(cv.crossCount));
        TwvReadWriteNameInfo(state, cv.crossNameInfo, TWV_CUBEOBJ_READ);
    }
    if (joined) {
        for (const int32_t kind : kJoinedNodes) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    } else {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
    }
    if (list != nullptr) {
        if (state->cubeDesc.machineCount <= 0) {
            xpmlog(TWV_MSG_GROUP, 441, nullptr);
            return -1;
        }
        *list = state->cubeDesc.machines;
    }
    TwvReadWritePositionInfo(state, TWV_CUBEOBJ_READ);
    TwvReadWriteQuadPositionInfo(state, TWV_CUBEOBJ_READ);
    for (const int32_t kind : kStressStep6) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_READ);
    return readOutVarsAndColumns(state);
}

int32_t ReleaseLoadedCubeDesc(RGRDStr* state) {
    TwvCubeDesc& d = state->cubeDesc;
    d.envFlags = 0;
    state->envName[0] = '\0';
    FreeRiskEnvBufs(state);
    state->gridSetup.userFiles = nullptr;
    d.mktDescs = nullptr;
    d.mktDescCount = 0;
    d.mktNumericCount = 0;
    d.baseCase = nullptr;
    d.baseCaseCount = 0;
    d.machines = nullptr;
    d.machineCount = 0;
    d.marketSource = TwvRunMarketSource{};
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

/*
** A price cube's objects written back in their fixed order: the positions'
** name infos (when the cube keeps positions), the objects before and after
** the class variables' name infos, and the node items when a list is given.
** A write that fails ends the run inside the object frame.
*/
int32_t TwvWritePriceCube(RGRDStr* state, void* nameInfo, void* list) {
    return writeCube(state, true, kPriceWriteFirst, nameInfo, kPriceWriteLast, JoinedOptions::None, list);
}

/*
** A joined price cube: the price cube's objects without node items (its
** options with each named sub-cube's four values), then the node table of
** every sub-cube and each sub-cube's output variables.
*/
int32_t TwvWriteJoinPriceCube(RGRDStr* state, void* nameInfo) {
    return writeCube(state, true, kPriceWriteFirst, nameInfo, kPriceWriteLast, JoinedOptions::First, nullptr);
}

/*
** A stress (portfolio) cube's objects written back in their fixed order:
** the positions' name infos, the objects around the class variables' name
** infos, and the node items when a list is given.
*/
int32_t TwvWriteStressCube(RGRDStr* state, void* list) {
    return writeCube(state, false, kStressWriteFirst, nullptr, kStressWriteLast, JoinedOptions::None, list);
}

/*
** A joined stress (portfolio) cube: the stress cube's objects without node
** items (its options with each named sub-cube's values), then the node
** table of every sub-cube and each sub-cube's output variables.
*/
int32_t TwvWriteJoinStressCube(RGRDStr* state, void* nameInfo) {
    return writeCube(state, false, kStressWriteFirst, nameInfo, kStressWriteLast, JoinedOptions::Last, nullptr);
}

/*
** The results cube's descriptor, made at the current cube name (the CUBE
** statement's DESCRIPTOR=): created new, then both environment stores
** written into it, from the images the run holds in memory or else from
** the exported store files; the results cube is then named by it. The
** run's own descriptor record is kept as it was. 0, or the failing code
** after message 433.
*/
int32_t TwvInitializeResultsCube(RGRDStr* state) {
    const TwvCubeDesc own = state->cubeDesc;
    const int32_t version = state->cubeVersion;
    char* const named = state->stmtTexts.cubeName;
    /* the descriptor's file name takes the descriptor extension */
    if (named != nullptr) TwvFixCubeExtension(state->procPool, named, static_cast<int32_t>(std::strlen(named)), &state->stmtTexts.cubeName);
    state->cubeVersion = kResultsCubeVersion;
    int32_t rc = state->cubeDescStore.itemExt != nullptr ? TwvCreateCubeDesc(state) : TWV_RC_IO;
    if (rc == 0) {
        const TwvRunItems& items = state->gridClient.items;
        const RgrdStorePaths& p = state->storePaths;
        auto wideLength = [](const QOVChar* w) { return w != nullptr ? static_cast<int32_t>(std::wcslen(w)) : 0; };
        for (int32_t which = 0; which < 2 && rc == 0; ++which) {
            const QOVChar* path = which == 0 ? p.projectWide : p.dataWide;
            if (items.envImages[which] != nullptr && items.envImageLengths[which] > 0)
                rc = TwvWriteEnvObjectBuf(state, items.envImages[which], items.envImageLengths[which], which);
            else
                rc = TwvWriteEnvObject(state, path, wideLength(path), which);
        }
        if (rc != 0) {
            TwvCloseCubeDesc(state, TWV_CUBEDESC_DISCARD, 0);
            rc = TWV_RC_IO;
        }
    }
    if (rc != 0) xpmlog(TWV_MSG_GROUP, 433, nullptr);
    /* a made descriptor names the results cube (its file name, in the procedure pool) until it is finished or released */
    if (rc == 0) state->resultsCube.name = state->stmtTexts.cubeName;
    /* the new descriptor's own record goes with its store; the run's is put back */
    state->resultsCube.desc = state->cubeDesc;
    state->cubeDesc = own;
    state->cubeVersion = version;
    state->stmtTexts.cubeName = named;
    return rc;
}

void TwvReleaseResultsCube(RGRDStr* state) {
    RgrdResultsCube& rc = state->resultsCube;
    if (rc.descStore.store != nullptr) {
        const RgrdCubeDescStore own = state->cubeDescStore;
        const TwvCubeDesc desc = state->cubeDesc;
        state->cubeDescStore = rc.descStore;
        state->cubeDesc.openItemCount = 0;
        TwvCloseCubeDesc(state, TWV_CUBEDESC_DISCARD, 0);
        state->cubeDescStore = own;
        state->cubeDesc = desc;
    }
    rc.descStore.store = nullptr;
    rc.name = nullptr;
    rc.gridFilePath[0] = '\0';
}

/*
** The results cube finished: with its store the open one, the stress-cube
** bundle (its node items were written as the file names came), note 945
** with its name unless paths are hidden, the descriptor closed and the
** request cleared. The bundle's code.
*/
int32_t TwvFinalizeResultsCube(RGRDStr* state) {
    RgrdResultsCube& rc = state->resultsCube;
    const TwvCubeDesc own = state->cubeDesc;
    /* the run's loaded objects are what the bundle writes; the path and marks are the new descriptor's */
    state->cubeDesc.path = rc.desc.path;
    state->cubeDesc.pathLength = rc.desc.pathLength;
    state->cubeDesc.createdHere = 1;
    state->cubeDesc.failed = 0;
    state->cubeDesc.openItemCount = 0;
    /* the grid's result of this run is one more result set, the CUBE statement's: its scenarios are the run's */
    ScenarioState* ss = TwvScenState(state);
    ScenResultSet current{};
    ScenResultSet** end = ss != nullptr ? &ss->resultSets : nullptr;
    while (end != nullptr && *end != nullptr) end = &(*end)->next;
    if (end != nullptr && rc.resultSet != nullptr) {
        std::snprintf(current.name, sizeof current.name, "%s", rc.resultSet->name);
        current.date1 = state->options.baseDate;
        current.date2 = state->gridClient.items.cube.cubeDateTime;
        current.firstFlag = rc.resultSet->positionCache;
        current.secondFlag = rc.resultSet->stateCache;
        current.scenarios = ss->scenarios;
        *end = &current;
        ss->currentResultSet = &current;
    }
    const int32_t written = TwvWriteStressCube(state, nullptr);
    if (end != nullptr) {
        *end = nullptr;
        ss->currentResultSet = nullptr;
    }
    const bool ok = written == 0 && state->cubeDesc.failed == 0;
    if (ok && (state->options.runFlags & kHidePaths) == 0)
        xpmlog(TWV_MSG_GROUP, 945, "%.*s", static_cast<int>(rc.desc.pathLength), rc.desc.path != nullptr ? rc.desc.path : "");
    TwvCloseCubeDesc(state, ok ? TWV_CUBEDESC_COMMIT : TWV_CUBEDESC_DISCARD, 0);
    const bool closed = state->cubeDesc.failed == 0;
    state->cubeDesc = own;
    rc.name = nullptr;
    rc.gridFilePath[0] = '\0';
    rc.descStore.store = nullptr;
    return ok && closed ? 0 : (written != 0 ? written : TWV_RC_IO);
}
