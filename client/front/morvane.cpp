/*
** The client procedure's entry and exit: mcn_main and the image records the
** host reads, the procedure entry morvane that prepares a run and hands its
** statements to the host parser, the exit handlers EndofTask and EndofTask2
** that tear the run down, and HandleXexit, through which every part of the
** procedure ends the run. Called by the host's procedure supervisor.
*/
#include "morvane.h"

#include <cstring>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvposition.h"
#include "client/grid/twvschema.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "himodcn.h"
#include "jnltolog.h"
#include "methods/sefraneslots.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovimage.h"
#include "rgrdrun.h"
#include "tavrelg.h"
#include "twvstmtsvc.h"
#include "twvuserfiles.h"
#include "zlibpath.h"

namespace {

QovProcDesc pcn_MORVANE;
const QovProcDesc* const mcn_pcns[] = {&pcn_MORVANE, nullptr};
QovImageInfo vi_mcn;

constexpr char kGenericMask[] = "<System-specific pathname>";

/* Task kinds the exit handler tests (full list with the interpreter). */
constexpr int32_t kKindPrice = 0;
constexpr int32_t kKindClean = 2;
constexpr int32_t kKindStress = 4;
constexpr int32_t kKindDistribute = 6;
constexpr int32_t kKindLoadValues = 13;
constexpr int32_t kKindCubeInfo = 14;

/* The state-record word at the end of the task anchor chain, or null. */
void** anchorStateWord() {
    QovsGlobalAnchor* g = v_global_gcb_anchor;
    if (g == nullptr || g->taskAnchor == nullptr || g->taskAnchor->link == nullptr ||
        g->taskAnchor->link->proc == nullptr) {
        return nullptr;
    }
    return &g->taskAnchor->link->proc->state;
}

/* Note 43 with path, masked under GENERIC, and the return code raised to at least 4. */
void noteDiscarded(RGRDStr* state, const char* path) {
    const char* shown = path != nullptr ? path : "";
    char masked[1024];
    if ((state->options.runFlags & OSTREL_RUN_GENERIC) != 0) {
        zmaskpath(masked, sizeof masked, shown, static_cast<int32_t>(std::strlen(shown)), kGenericMask);
        shown = masked;
    }
    xpmlog(TWV_MSG_GROUP, 43, "%s", shown);
    if (state->returnCode < TWV_RC_WARN) state->returnCode = TWV_RC_WARN;
}

/* The end code 0 on the channel, once, and the user files of a batch STRESS run. */
void sendEndCode(RGRDStr* state) {
    if (state->endCodeSent || !state->gridConnected) return;
    int32_t endCode = 0;
    state->gridChannel->write(state->gridChannel, &endCode, sizeof endCode);
    state->endCodeSent = 1;
    /* after a failed STRESS step the grid has stopped: nobody is there to remove the files */
    if (state->taskKind == kKindStress && state->options.interactiveMode == 0 && state->gridClient.task.stressServing != 0) {
        TwvRemoveUserFilesFromGrid(state, nullptr);
    }
}

/* Copy a journal to the log, send it to the web server in a GUI session, destroy it. */
void finishJournal(RGRDStr* state, QOVJournal** journal) {
    if (*journal == nullptr) return;
    jnltolog(xytcur(), *journal, 1);
    if (state->gui != nullptr) TwvSendJnlToWebServer(state);
    (*journal)->destroy(*journal);
    *journal = nullptr;
}

/* Release an extension record held in *slot, once. */
void releaseExtension(ExtensionRec** slot) {
    if (*slot == nullptr) return;
    (*slot)->release(*slot);
    *slot = nullptr;
}

/* Close the cube descriptor by the task kind's rule. */
void closeCubeDescriptor(RGRDStr* state) {
    if (state->cubeDescStore.store == nullptr) {
        /* a descriptor its run committed leaves the extension to release */
        if (state->cubeDescStore.itemExt != nullptr) TwvCloseCubeDesc(state, TWV_CUBEDESC_COMMIT, 1);
        return;
    }
    int32_t mode = TWV_CUBEDESC_COMMIT;
    const int32_t kind = state->taskKind;
    if (kind == kKindClean) {
        if (state->gridCleaned) {
            mode = TWV_CUBEDESC_DISCARD;
        } else {
            xpmlog(TWV_MSG_GROUP, 52, "%s",
                   state->stmtTexts.cubeName != nullptr ? state->stmtTexts.cubeName : "");
        }
    } else if ((kind == kKindPrice || kind == kKindDistribute || kind == kKindLoadValues) &&
               !state->cubeDescComplete) {
        noteDiscarded(state, state->stmtTexts.cubeName);
        mode = TWV_CUBEDESC_DISCARD;
    } else if (state->cubeDesc.createdHere != 0 && !state->cubeDescComplete) {
        /* a stored cube's replacement left unfinished is given up: the stored descriptor stays as it was */
        mode = TWV_CUBEDESC_DISCARD;
    }
    TwvCloseCubeDesc(state, mode, 1);
}

/* A zero-filled block of bytes from the procedure pool into *slot (freed first); false: none. */
bool takeBuffer(RGRDStr* state, void** slot, size_t bytes) {
    if (*slot != nullptr) state->procPool->free(state->procPool, *slot);
    *slot = state->procPool->alloc(state->procPool, bytes, QOV_ALLOC_ZERO);
    return *slot != nullptr;
}

/* Start-up failure of a pool or buffer: note 25, end with 1016. */
[[noreturn]] void startFailed(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 25, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

}  // namespace

/* ================================================================ Anchor */

RGRDStr* rgrdCurrent(void) {
    void** word = anchorStateWord();
    return word != nullptr ? static_cast<RGRDStr*>(*word) : nullptr;
}

int32_t rgrdPublish(RGRDStr* state) {
    void** word = anchorStateWord();
    if (word == nullptr) return 1;
    *word = state;
    return 0;
}

/* ================================================================= Exit */

void HandleXexit(RGRDStr* state, int32_t code, int64_t detail) {
    if (state == nullptr) xexit(code, detail);
    if (state->debugNoError != 0) {
        if (code != 0) xpmlog(TWV_MSG_GROUP, 701, "%d", code);
        xexit(0, detail);
    }
    if (state->taskKind == kKindCubeInfo) {
        if (code != 0) xpmlog(TWV_MSG_GROUP, 701, "%d", code);
        xexit(0, detail);
    }
    /* a failed step ends its grid job now, and a job ended at its limit or by a stopped machine says so */
    if (code != 0 && ActuallyUsingGrid(state) && state->gridChannel != nullptr) TwvEndFailedGridJob(state);
    const int32_t maxRunTime = state->runInfo.maxRunTime;
    const int64_t start = state->runInfo.gridStartTime;
    if (maxRunTime > 0 && start >= 0) {
        const int64_t elapsed = wttinfo() - start;
        const int64_t seconds = elapsed / 1000;
        if ((state->options.runFlags & OSTREL_RUN_GENERIC) == 0) {
            if (seconds > 0) {
                xpmlog(TWV_MSG_GROUP, 2181, "%lld", static_cast<long long>(seconds));
            } else {
                xpmlog(TWV_MSG_GROUP, 2182, "%lld", static_cast<long long>(elapsed));
            }
        }
        if (seconds > maxRunTime) {
            xpmlog(TWV_MSG_GROUP, 2183, "%lld %d", static_cast<long long>(seconds), maxRunTime);
        } else if (static_cast<double>(seconds) / maxRunTime > 0.9) {
            xpmlog(TWV_MSG_GROUP, 2184, "%lld %d", static_cast<long long>(seconds), maxRunTime);
        }
    }
    xexit(code, detail);
}

void EndofTask(void) {
    RGRDStr* state = rgrdCurrent();
    if (state == nullptr) return;
    if (state->gui != nullptr) TwvShutDownGui(state);
    TwvPortfCleanup(state);
    if (state->positionReader != nullptr) {
        twvpdsFini(state->positionReader);
        state->positionReader = nullptr;
    }
    if (state->riskEnv != nullptr && state->sefraneExt != nullptr) {
        reinterpret_cast<SefraneExtRec*>(state->sefraneExt)->DestroyInstance(state->sefraneExt, state->riskEnv);
    }
    state->riskEnv = nullptr;
    releaseExtension(&state->sefraneExt);
    if (state->runOptions.foldingObject != nullptr) {
        auto* fold = static_cast<QOVCollator*>(state->runOptions.foldingObject);
        fold->destroy(fold);
        state->runOptions.foldingObject = nullptr;
    }
    rgrdPublish(nullptr);

    FreeMarketData(state);
    TwvCloseMarketTables(state);
    TwvClosePositionTable(state);
    TwvClosePriceTable(state);
    /* the scenario tables a step bound but ended before it read them */
    CloseScenAnalData(state, SCEN_TABLE_ANALYSIS);
    CloseScenAnalData(state, SCEN_TABLE_BASE_PERTS);
    CloseDataSets(state, 0);
    TwvCloseInputDataset(&state->inputTable);
    TwvClosePmxTables(state);
    TwvCloseBenchTables(state);
    TwvCloseSchemaTables(state);
    if (state->progressTable != nullptr) {
        rskPrgDsFini(static_cast<RskPrgDs*>(state->progressTable));
        state->progressTable = nullptr;
    }
    if (!ActuallyUsingGrid(state) && state->gridChannel != nullptr) {
        sendEndCode(state);
        state->gridChannel->shutdown(state->gridChannel);
        state->gridChannel->destroy(state->gridChannel);
        state->gridChannel = nullptr;
    }
    finishJournal(state, &state->procJournal);
    finishJournal(state, &state->traceJournal);
    TwvCleanupGuiConnection(state);

    if (state->queryResults.resultObject != nullptr && state->queryResults.resultRelease != nullptr) {
        state->queryResults.resultRelease(&state->queryResults.resultObject);
    }
    releaseExtension(&state->bridgeExt);
    releaseExtension(&state->perfExt);
    TwvReleaseParseData(state);
    if (state->scenCf != nullptr) TwvDestroyScenCf(state);
    if (state->filters.basePerts != nullptr) TwvCleanBasePortPerts(state);
    if (state->scenStore != nullptr) {
        state->scenStore->discard(state->scenStore);
        state->scenStore = nullptr;
        noteDiscarded(state, state->resultsCube.scenStorePath);
    }
    /* a results cube the run did not finish leaves no descriptor */
    TwvReleaseResultsCube(state);
    closeCubeDescriptor(state);
    /* the pools last: the notes above still read the cube name and paths kept in them */
    if (state->procPool != nullptr) {
        state->procPool->destroy(state->procPool);
        state->procPool = nullptr;
    }
    /* the actual set's arrays come from the method-level set's pool */
    if (state->methodOutVars.outVarPool != nullptr) {
        state->methodOutVars.outVarPool->destroy(state->methodOutVars.outVarPool);
        state->methodOutVars.outVarPool = nullptr;
        state->outVars.outVarPool = nullptr;
    }
}

void TwvSendGridEndCode(RGRDStr* state) {
    if (state != nullptr && state->gridChannel != nullptr) sendEndCode(state);
}

void EndofTask2(void) {
    RGRDStr* state = rgrdCurrent();
    if (state == nullptr || !ActuallyUsingGrid(state) || state->gridChannel == nullptr) return;
    sendEndCode(state);
}

/* ================================================================ Entry */

QOV_EXPORT void morvane(void) {
    RGRDStr rgrd;
    std::memset(&rgrd, 0, sizeof rgrd);
    QovParseParams params;
    std::memset(&params, 0, sizeof params);
    QOVPoolParams poolParams{};
    poolParams.flags = 1;
    QOVHandle* h = Exported_QOVHandle;

    xinit();
    int32_t generic = 0;
    xoptbgt("GENERIC", -1, &generic);
    if (generic == 0) {
        xpmlog(TWV_MSG_GROUP, 2000, "%s %d", GetServerVersionName(TWV_SERVER_VERSION),
               TWV_SERVER_VERSION);
    }
    const int32_t grid = ActuallyUsingGrid(&rgrd);
    rgrd.firstRunGroup = 1;
    rgrd.nodesRequested = grid ? -1 : 1;
    rgrd.nodesInUse = rgrd.nodesRequested;
    rgrd.returnCode = 0;
    TwvQuerySessionInit(&rgrd.querySession);
    rgrd.outputOptions.scenCf.enabled = 1;   /* scenario cash flows until a query-side load */
    rgrdPublish(&rgrd);
    xytexit(EndofTask);

    rgrd.procMemPool = wmrpc(0, 1024, 0x5004, xytcur());
    if (rgrd.procMemPool == nullptr || h == nullptr) startFailed(&rgrd);
    rgrd.procPool = h->qovPoolCreate(h, &poolParams, L"TAVREL Pool", nullptr);
    if (rgrd.procPool == nullptr) startFailed(&rgrd);
    if (!takeBuffer(&rgrd, &rgrd.workBuffer, RGRD_WORK_BUFFER_BYTES) ||
        !takeBuffer(&rgrd, &rgrd.queryResults.horizons.setBuffer, RGRD_HORIZON_SET_BYTES) ||
        !takeBuffer(&rgrd, &rgrd.marketData.marketDesc, RGRD_MARKET_DESC_BYTES) ||
        !takeBuffer(&rgrd, &rgrd.marketData.currentDesc, RGRD_MARKET_DESC_BYTES)) {
        startFailed(&rgrd);
    }

    params.quit = rgrdquit;
    params.run = rgrdruna;
    params.run2 = rgrdrunb;
    rgrd.perfExt = h->qovExtensionLoad(h, L"qovperf", 7, nullptr, nullptr);
    if (rgrd.procJournal == nullptr) {
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"TAVRELJnl", &rgrd.procJournal);
    }

    rgrd.sefraneExt = h->qovExtensionLoad(h, L"sefrane", 7, rgrd.procJournal, nullptr);
    if (rgrd.sefraneExt == nullptr) {
        xpmlog(TWV_MSG_GROUP, 143, nullptr);
        HandleXexit(&rgrd, TWV_RC_RESOURCE, 0);
    }
    auto* loader = reinterpret_cast<SefraneExtRec*>(rgrd.sefraneExt);
    rgrd.riskEnv = loader->CreateInstance != nullptr
                       ? loader->CreateInstance(rgrd.sefraneExt, rgrd.procJournal)
                       : nullptr;
    if (rgrd.riskEnv == nullptr) {
        xpmlog(TWV_MSG_GROUP, 144, nullptr);
        HandleXexit(&rgrd, TWV_RC_RESOURCE, 0);
    }

    if (xfrname("NLDATES", 7, 'F', &rgrd.dateFormat) != 0) {
        xpmlog(TWV_MSG_GROUP, 56, nullptr);
        HandleXexit(&rgrd, TWV_RC_RESOURCE, 0);
    }
    for (int32_t& w : rgrd.runOptions.traceWindow) w = -1;
    rgrd.runOptions.cubeTables = TwvNewCubeTableList(&rgrd);

    xsparse(tavrelg(), &params);
    HandleXexit(&rgrd, rgrd.returnCode, 0);
}

/* Keeps the anchors and the kernel handle; returns the image record. */
extern "C" QOV_EXPORT const QovImageInfo* mcn_main(void* globalAnchor, void* processAnchor) {
    qovBindAnchors(globalAnchor, processAnchor);
    himodcn();
    qovProcDescInit(&pcn_MORVANE, "morvane", morvane);
    qovImageInit(&vi_mcn, mcn_pcns, "Tavrel client procedure");
    return &vi_mcn;
}
