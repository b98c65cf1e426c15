/*
** The run driver of the grid client: the grid channel and node list of the
** run, the task's send sequence (PRICE, STRESS, DISTRIBUTE, LOAD_VALUES, the load of a
** QUERY run's cube) or the short CLEAN and UPDATECUBE sequences, the grid's preparation for
** queries and the query phase. Called by the RUN and QUIT callbacks for
** every task kind that needs the grid. A task kind that has no sequence
** here ends the run before the grid is used.
*/
#include <cstring>
#include <cwchar>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/query/twvqueryloop.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "client/gui/twvgui.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"
#include "methods/sefraneslots.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kCubeVersion = 175;
constexpr int32_t kFileBenchmark = 7;            /* the machine record's file a sub-cube clean removes */
constexpr int32_t kCodegenDistMeas = 2;          /* DISTMEAS_CODEGENFILENAME$ among the statement's files */
constexpr int32_t kCodegenUserStats = 3;         /* USERSTATS_CODEGENFILENAME$ */
/* Kinds whose queries are prepared after the task: all but CLEAN, SIMULATE, DISTRIBUTE, JOIN, REPAIR,
   REBALANCE, LOAD_VALUES and UPDATECUBE. */
constexpr TaskKindMask kKindsNoQueries = 0xb2e4;
/* Kinds that build a new cube on the grid's machines: PRICE, DISTRIBUTE, LOAD_VALUES. */
constexpr TaskKindMask kKindsNewCube = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_DISTRIBUTE) |
                                       (1u << TWV_TASK_LOAD_VALUES);
const char kSetupTask[] = "TWV_SETUP_GRID";

void timing(RGRDStr* state, const char* name) {
    TwvDebugTimingMessage(state, name, static_cast<int32_t>(std::strlen(name)));
}

/* A failure of the set-up: the GUI's progress text, message N, the GUI's error code, the end with code. */
[[noreturn]] void setupFails(RGRDStr* state, const char* guiText, int32_t number, const char* guiCode,
                             int32_t code) {
    TwvSendGuiMessage(state, guiText, static_cast<int32_t>(std::strlen(guiText)));
    xpmlog(kGroup, number, nullptr);
    TwvRegisterGuiErrorCode(state, guiCode, static_cast<int32_t>(std::strlen(guiCode)));
    HandleXexit(state, code, 0);
}

/*
** A task kind without a sequence on the grid: 975/104 naming the kind and the end with 3000. The statement
** interpreter hands RUNPROJECT, SIMULATE and MTM on as PRICE or STRESS, the front end ends JOIN, a run without
** "TASK" and every kind outside 0 to 15, and keeps REPAIR, REGISTER and CUBEINFO; nothing else arrives here.
*/
[[noreturn]] void noGridSequence(RGRDStr* state) {
    xpmlog(kGroup, 104, "%s", TwvGetTaskName(state));
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* A wide copy of a narrow name from the state's pool, or null. */
QOVChar* widened(RGRDStr* state, const char* s, size_t n) {
    QOVPool* p = state->procPool;
    auto* w = static_cast<QOVChar*>(p->alloc(p, (n + 1) * sizeof(QOVChar), QOV_ALLOC_ZERO));
    for (size_t i = 0; w != nullptr && i < n; ++i) w[i] = static_cast<unsigned char>(s[i]);
    return w;
}

/* Two names compared up to their first dots. */
bool sameShortName(const QOVChar* a, const QOVChar* b) {
    size_t an = 0, bn = 0;
    while (a[an] != 0 && a[an] != L'.') ++an;
    while (b[bn] != 0 && b[bn] != L'.') ++bn;
    return an == bn && std::wmemcmp(a, b, an) == 0;
}

/* Step 1: the transport extension of a single-machine run. */
void loadTransport(RGRDStr* state) {
    if (ActuallyUsingGrid(state) || state->bridgeExt != nullptr) return;
    QOVHandle* h = Exported_QOVHandle;
    /* the extension's name has 13 characters: a length of 12 would name another one */
    state->bridgeExt = h != nullptr ? h->qovExtensionLoad(h, L"qovempiclient", 13, state->procJournal, nullptr)
                                    : nullptr;
    if (state->bridgeExt == nullptr) {
        xpmlog(kGroup, 278, "%s", "QOVEMPICLIENT");
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

/* Step 2: the channel of a single-machine run, the head node, and the node list of the task. */
void prepareChannel(RGRDStr* state) {
    if (state->gridChannel != nullptr) return;
    TwvGridClient& g = state->gridClient;
    if (!ActuallyUsingGrid(state)) {
        auto* ext = reinterpret_cast<QovEmpiClientExt*>(state->bridgeExt);
        QovGridChannel* ch = ext->create != nullptr ? ext->create(ext) : nullptr;
        if (ch == nullptr) {
            xpmlog(kGroup, 4, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        ch->setOption(ch, QOVG_OPT_JOURNAL, reinterpret_cast<int64_t>(state->procJournal));
        ch->setOption(ch, QOVG_OPT_EIGHT, 1);
        state->gridChannel = ch;
    }
    const char* perfRoot = state->stmtTexts.perfRootNode;
    if (perfRoot != nullptr && state->gridSetup.nodeInfoRootNode != nullptr)
        setupFails(state, "Both_root_and_general", 457, "grid.same.node.error", TWV_RC_IO);
    if (perfRoot != nullptr) g.headNode = const_cast<char*>(perfRoot);
    const bool head = g.headNode != nullptr;
    if (head && state->gridSetup.workerCount <= 0)
        setupFails(state, "General_but_no_Captain_list", 358, "grid.missing.captain.error", TWV_RC_INVALID);
    if (!head && state->gridSetup.workerCount > 0 && state->taskKind != TWV_TASK_REBALANCE)
        xpmlog(kGroup, 375, nullptr);
    if (twvKindIn(state->taskKind, kKindsNewCube)) {
        if (head && g.nodeList == nullptr && ActuallyUsingGrid(state)) TwvMachineNodeList(state);
    } else {
        TwvCubeNodeList(state);
    }
}

/* The CLEAN sequence on a connected grid; false takes the error path. */
bool cleanSequence(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    if (syncHostNames(state, 1) != 0 || sendOptions(state, &state->options) != 1) return false;
    if (TwvJobInfoExchange(state) != 0) return false;
    const TwvChannelWriter w{state->gridChannel};
    if ((state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        timing(state, "Sent_horizons_to_grid");
        const int32_t nodes = state->nodesInUse;
        const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
        static const char kNone[TWV_PATH_BYTES] = {};
        auto path = [&](int32_t k) -> const char* {
            const int32_t at = k * per + per - 1;
            if (k < 0 || g.task.cubeFileCount == 0 || g.cubeMachines == nullptr || at >= g.cubeMachineCount)
                return kNone;
            return g.cubeMachines[at].files[kFileBenchmark];
        };
        bool kept = false;
        for (int32_t i = 0; i <= nodes; ++i) {
            const int32_t k = g.machineIndex != nullptr ? g.machineIndex[i] : -1;
            if (k == nodes && !kept) {
                kept = true;
                continue;
            }
            w.bytes(path(k), TWV_PATH_BYTES);
        }
        w.bytes(kept ? path(nodes) : kNone, TWV_PATH_BYTES);
        timing(state, "Sending_bmark_filename");
    } else {
        sendFileNames(state);
    }
    /* the files the nodes keep of the cube's stored schemas: one name per node of each, removed with the cube */
    int32_t kept = 0;
    for (auto* e = static_cast<const TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
        kept += e->mode == 1 && e->nodeFiles != nullptr ? 1 : 0;
    w.i32(kept);
    static const char kNoFile[TWV_SCHEMA_NODE_FILE_BYTES] = {};
    for (auto* e = static_cast<const TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) {
        if (e->mode != 1 || e->nodeFiles == nullptr) continue;
        for (int32_t n = 0; n < state->nodesInUse; ++n)
            w.bytes(n < e->nodeFileCount ? e->nodeFiles + static_cast<int64_t>(n) * TWV_SCHEMA_NODE_FILE_BYTES : kNoFile,
                    TWV_SCHEMA_NODE_FILE_BYTES);
    }
    if (TwvRemoveUserFilesFromGrid(state, nullptr) != 0) return false;
    int32_t word = 0;
    QovGridChannel* ch = state->gridChannel;
    if (ch->read(ch, &word, 4, intmap) != QOV_OK) return false;
    state->gridCleaned = 1;
    return true;
}

/*
** A REBALANCE works on cubes kept in HDFS: the first node holding an HDFS
** part holds all its sub-cubes there (with sub-cubes per node), or one
** node holds an HDFS part. The HDFS-in-use switch is set when any does.
*/
bool rebalanceInHdfs(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    if (g.cubeMachines == nullptr) return false;
    const bool subCubes = (state->options.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
    for (int32_t node = 0; node * per < g.cubeMachineCount; ++node) {
        int32_t held = 0, parts = 0;
        for (int32_t s = 0; s < per && node * per + s < g.cubeMachineCount; ++s, ++parts)
            held += g.cubeMachines[node * per + s].hdfsMark > 0 ? 1 : 0;
        if (held == 0) continue;
        g.hdfsInUse = 1;
        return !subCubes || held == parts;
    }
    return false;
}

/* The REBALANCE sequence on a connected grid; false takes the error path with *progress its message. */
bool rebalanceSequence(RGRDStr* state, int32_t* progress) {
    if (syncHostNames(state, 1) != 0 || sendOptions(state, &state->options) != 1) return false;
    if (TwvJobInfoExchange(state) != 0) return false;
    TwvDebugTimingMessage0(state);
    const int32_t moved = TwvRebalHdfsCubesOnGrid(state);
    const bool relayed = TwvReadJournalsFromGrid(state) == 0;
    const int32_t status = TwvReadGridStatus(state);
    timing(state, "Rebalancing_HDFS_cubes");
    if (moved == 0 && relayed && status == TWV_WORD_OK) return true;
    xpmlog(kGroup, 675, nullptr);
    *progress = 675;
    return false;
}

/*
** The loaded cube is kept in HDFS: the mark of the General's first machine
** record, the one after the nodes' records (nodes in use times the
** sub-cube count). Without machine records: note 2173 and the run ends
** with 1012.
*/
bool isHdfsCube(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    if (g.cubeMachines == nullptr || g.cubeMachineCount <= 0) {
        xpmlog(kGroup, 2173, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const int64_t at = int64_t{state->nodesInUse > 0 ? state->nodesInUse : 0} * per;
    return g.cubeMachines[at < g.cubeMachineCount ? at : g.cubeMachineCount - 1].hdfsMark > 0;
}

/*
** UPDATECUBE needs the cube's machine records and a cube not kept in
** HDFS: checked before the grid is used.
*/
void updateChecks(RGRDStr* state) {
    if (isHdfsCube(state)) {
        xpmlog(kGroup, 400, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

/* Step 3: the task part of the run, once. */
void runTask(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    const uint32_t runFlags = state->options.runFlags;
    state->cubeHeader.cacheFlags.states = (runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    state->cubeHeader.cacheFlags.positions = (runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    state->querySession.mktCache = state->cubeHeader.cacheFlags.states;
    state->querySession.posCache = state->cubeHeader.cacheFlags.positions;
    const int32_t kind = state->taskKind;
    if (kind == TWV_TASK_PRICE) {
        GridCommPrice(state);
        return;
    }
    if (kind == TWV_TASK_STRESS) {
        GridCommStressPrice(state);
        return;
    }
    if (kind == TWV_TASK_DISTRIBUTE) {
        GridCommSetupStress(state);
        return;
    }
    if (kind == TWV_TASK_LOAD_VALUES) {
        GridCommLoadValues(state);
        return;
    }
    if (kind == TWV_TASK_QUERY || kind == TWV_TASK_PORTQUERY) {
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_INIT", 4006, 1, 2, 0);
        ConnectToGrid(state);
        int32_t progress = 103;
        if (LoadForQuery(state, &progress) != 0) {
            xpmlog(kGroup, 103, nullptr);
            TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_ERR", progress, 2, 2, 1);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_FINI", 4007, 2, 2, 0);
        return;
    }
    if (kind == TWV_TASK_UPDATECUBE) {
        updateChecks(state);
        /* schemas from the manifest: the table gives the nodes' files, read into the cube's records first */
        if (state->schemaInfo.manifest != 0 && state->outputRequests.manifest.ref != nullptr &&
            TwvReadManifest(state, g.cubeMachines, 1) != 0) {
            xpmlog(kGroup, 443, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        TwvNumberUpdateSchemas(state);
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_INIT", 4006, 1, 2, 0);
        ConnectToGrid(state);
        TwvUpdateCube(state);
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_FINI", 4007, 2, 2, 0);
        return;
    }
    if (kind == TWV_TASK_REBALANCE) {
        if (!rebalanceInHdfs(state)) {
            xpmlog(kGroup, 674, nullptr);
            return;
        }
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_INIT", 4006, 1, 2, 0);
        ConnectToGrid(state);
        int32_t progress = 103;
        if (!rebalanceSequence(state, &progress)) {
            xpmlog(kGroup, 103, nullptr);
            TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_ERR", progress, 2, 2, 1);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_FINI", 4007, 2, 2, 0);
        return;
    }
    if (kind != TWV_TASK_CLEAN) noGridSequence(state);
    if ((runFlags & OSTREL_RUN_SUBCUBES) != 0 && g.task.cubeFileCount == 0) {
        state->gridCleaned = 1;
        return;
    }
    TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_INIT", 4006, 1, 2, 0);
    ConnectToGrid(state);
    if (!cleanSequence(state)) {
        xpmlog(kGroup, 103, nullptr);
        TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_ERR", 103, 2, 2, 1);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    TwvProgressRow(state, kSetupTask, "TWV_SETUP_GRID_FINI", 4007, 2, 2, 0);
}

/* One journal relay and status of the query preparation; a failure ends the run. */
void preparedForQueries(RGRDStr* state) {
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 619, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (TwvReadGridStatus(state) != TWV_WORD_OK)
        setupFails(state, "Failure_while_preparing_for_queries", 663, "query.prep.failure", TWV_RC_IO);
}

/* Step 5: the generated-code files of the statistics, then the grid's two acknowledgements. */
void prepareQueries(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    char** files = state->stmtTexts.codegenFile;
    /* the grid sends the generated code of a list it was asked to compile, and of no other */
    if (TwvStatListSwitch(state, SEFRANE_GET_DISTORTIONS) > 0) {
        TwvReadFileFromGrid(state, files[kCodegenDistMeas]);
        files[kCodegenDistMeas] = nullptr;
    }
    if (TwvStatListSwitch(state, SEFRANE_GET_USER_STATISTICS) > 0) {
        TwvReadFileFromGrid(state, files[kCodegenUserStats]);
        files[kCodegenUserStats] = nullptr;
    }
    preparedForQueries(state);
    preparedForQueries(state);
    timing(state, "Grid_setup_for_queries_completed");
}

}  // namespace

void TwvMachineNodeList(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    TwvDebugTimingMessage0(state);
    QOVChar** machines = nullptr;
    int32_t count = 0;
    const int32_t nodes = state->nodesRequested;
    if (getEnumMachineList(state, &machines, &count, nullptr) != 0 || count < 1 || nodes < 1) {
        xpmlog(kGroup, 90, nullptr);
        return;
    }
    QOVPool* p = state->procPool;
    auto** list = static_cast<QOVChar**>(p->alloc(p, sizeof(QOVChar*) * (static_cast<size_t>(nodes) + 1),
                                                  QOV_ALLOC_ZERO));
    QOVChar* head = list != nullptr ? widened(state, g.headNode, std::strlen(g.headNode)) : nullptr;
    if (head == nullptr) {
        xpmlog(kGroup, 296, nullptr);
        return;
    }
    int32_t others = 0;
    for (int32_t m = 0; m < count; ++m)
        if (!sameShortName(machines[m], head)) ++others;
    if (others == 0) {
        xpmlog(kGroup, 90, nullptr);
        return;
    }
    int32_t next = 0;
    for (int32_t i = 0; i < nodes; ++i) {
        while (sameShortName(machines[next], head)) next = (next + 1) % count;
        list[i] = machines[next];
        next = (next + 1) % count;
    }
    list[nodes] = head;
    g.nodeList = list;
    g.nodeInfoCount = nodes;
    g.nodeListCount = nodes + 1;
    timing(state, "Setting_up_machine_list");
}

void TwvCubeNodeList(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    TwvDebugTimingMessage0(state);
    const int32_t nodes = state->nodesInUse;
    if (nodes < 0) return;
    const int32_t per = g.subCubeCount > 0 ? g.subCubeCount : 1;
    QOVPool* p = state->procPool;
    if (g.nodeList == nullptr)
        g.nodeList = static_cast<QOVChar**>(p->alloc(p, sizeof(QOVChar*) * (static_cast<size_t>(nodes) + 1),
                                                     QOV_ALLOC_ZERO));
    if (g.nodeList == nullptr) {
        xpmlog(kGroup, 296, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    bool named = false;
    for (int32_t node = 0; node <= nodes; ++node) {
        const int32_t at = node * per;
        const char* name = g.cubeMachines != nullptr && at < g.cubeMachineCount ? g.cubeMachines[at].machine : "";
        const size_t n = strnlen(name, TWV_PATH_BYTES);
        g.nodeList[node] = widened(state, name, n);
        if (g.nodeList[node] == nullptr) {
            xpmlog(kGroup, 296, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        named = named || n > 0;
    }
    g.nodeListCount = nodes + 1;
    if (named && !ActuallyUsingGrid(state)) {
        xpmlog(kGroup, 95, "%s", g.cubeName != nullptr ? g.cubeName : "");
        HandleXexit(state, TWV_RC_IO, 0);
    }
    timing(state, "Processing_node_list");
}

int32_t runGrid(RGRDStr* state) {
    TwvTaskResults& t = state->gridClient.task;
    const int32_t kind = state->taskKind;
    /* queries run on a stored cube, after STRESS and on the cube a PRICE run has just written; the kinds without a
       query phase (LOAD_VALUES among them) run their task and write no query table */
    const bool queries = state->queryStmtsHead != nullptr || twvTableOpen(state, TWV_OUT_SIMSTAT) ||
                         twvTableOpen(state, TWV_OUT_SIMSTATTRANS);
    const bool queryPhase = !twvKindIn(kind, kKindsNoQueries);
    /* the mitigation places of a set read back from a cube are known only by their names */
    if ((queries && queryPhase) || kind == TWV_TASK_QUERY) checkMitigationVars(state);
    const bool stored = kind == TWV_TASK_QUERY || kind == TWV_TASK_PORTQUERY;
    const bool stress = kind == TWV_TASK_STRESS || kind == TWV_TASK_DISTRIBUTE;
    const bool loads = kind == TWV_TASK_LOAD_VALUES;
    const bool administers = kind == TWV_TASK_UPDATECUBE || kind == TWV_TASK_REBALANCE;
    if (!t.taskDone && kind != TWV_TASK_PRICE && kind != TWV_TASK_CLEAN && !stored && !stress && !loads && !administers)
        noGridSequence(state);
    loadTransport(state);
    prepareChannel(state);
    const bool statesOnly = (state->options.runFlags & OSTREL_RUN_STATES_ONLY) != 0;
    if (!t.taskDone) {
        runTask(state);
        TwvQueryInstVarsForRun(state);
        if (!statesOnly && !twvKindIn(kind, kKindsNoQueries)) prepareQueries(state);
        /* the task of a run without queries is done here; the query phase clears the run switch itself */
        if (statesOnly || twvKindIn(kind, kKindsNoQueries)) t.taskDone = 1;
    }
    if (statesOnly || twvKindIn(kind, kKindsNoQueries)) return 0;
    /* the procedure's filter items the client did not apply while sending positions */
    TwvPortfSendProcFilter(state);
    timing(state, "Sent_proc_filters_to_grid");
    /* the identity filter narrows every query of the run, a PRICE run's too: one that cannot be in force ends the
       run here */
    TwvIdentityFilterForRun(state);
    timing(state, "Sent_identity_filters_to_grid");
    /* an interactive run serves its GUI (or replays its TESTUI script) in place of the query loop, then ends */
    if (state->gui != nullptr || state->options.interactiveMode == -1) {
        TwvCloseCubeDesc(state, 0, 0);
        if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 500, nullptr);
        if (state->options.interactiveMode == 1) {
            TwvProcessGuiRequests(state);
        } else {
            TwvTestUI(state);
        }
        /* the grid job ends with the session: a node that ended abnormally fails the run */
        HandleXexit(state, TwvEndGridJob(state), 0);
    }
    return GridCommQuery(state);
}
