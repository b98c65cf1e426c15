/*
** The query side of a grid run: what a QUERY or PORTQUERY run sends before
** its queries so that the grid opens the stored cube (LoadForQuery), the checks that
** refuse before connecting what this build cannot send, and the query
** phase after the task (GridCommQuery): the statistics queries of every
** RUN group and the end-of-queries word at QUIT. Called by the run driver.
*/
#include <cstring>

#include "client/admin/twvadmin.h"
#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvstmtsvc.h"
#include "client/front/twvuserfiles.h"
#include "client/front/twvvzq.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvcpty.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmit.h"
#include "client/gui/twvgui.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvqueryloop.h"
#include "client/query/twvccfilt.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "methods/qovrskrec.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr uint32_t kModeQueryStage = 0x100000u;  /* mode flag: the cube's queries need query-stage code */
constexpr int32_t kTagDupCheck = -30;              /* the duplicate check of stored portfolio filters */
constexpr int32_t kTagComputedColumns = -26;       /* the procedure's COMPUTEDCOL expressions */
constexpr int32_t kTagDataSetRequests = -20;       /* the tables the grid writes in the query phase */
constexpr int32_t kTagWriteDataSet = -21;          /* one of them, written now */
constexpr int32_t kTagRowsNotSent = -35;           /* the grid answers the queries without rows */
constexpr int32_t kTagScenTrans = -36;             /* the scenario query feeds SCENTRANS */
constexpr int32_t kTagSimVals2 = -41;              /* the values queries feed SIMVAL2 */
constexpr int32_t kTagRowsSent = -42;              /* the rows come back again */
constexpr int32_t kFindFilterSlot = 159;           /* the environment's stored filter by name */
constexpr int32_t kDupCheckNamesSlot = 2;
const char kTask[] = "TWV_QUERY";

void timing(RGRDStr* state, const char* name) {
    TwvDebugTimingMessage(state, name, static_cast<int32_t>(std::strlen(name)));
}

/* A debug note 975/N. */
void debugNote(RGRDStr* state, int32_t number) {
    if (state->debugFlag) xpmlog(kGroup, number, nullptr);
}

/* True when the cube's queries need the query-stage program on the grid. */
bool needsQueryStage(const RGRDStr* state) {
    const OSTREL_OPTIONS& o = state->options;
    return (o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & kModeQueryStage) != 0 ||
           state->gridClient.items.postPricingCount != 0;
}

/* A failure of the load: message N (with the GUI's text and code when given) becomes the ERR row's number. */
int32_t loadFails(RGRDStr* state, int32_t* progress, int32_t number, const char* guiText = nullptr,
                  const char* guiCode = nullptr) {
    if (guiText != nullptr) TwvSendGuiMessage(state, guiText, static_cast<int32_t>(std::strlen(guiText)));
    xpmlog(kGroup, number, nullptr);
    if (guiCode != nullptr) TwvRegisterGuiErrorCode(state, guiCode, static_cast<int32_t>(std::strlen(guiCode)));
    *progress = number;
    return 1;
}

/* Step 5: the FX spots of a plain cube; the General answers 0 when it takes the codes and rates. */
void sendFxSpots(RGRDStr* state) {
    const auto* fx = static_cast<const TwvFxSpots*>(state->fxSpots);
    const int32_t n = fx != nullptr && fx->codes != nullptr && fx->rates != nullptr ? fx->count : 0;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(n > 0 ? n : 0);
    if (n <= 0) return;
    QovGridChannel* ch = state->gridChannel;
    int32_t answer = -1;
    if (ch->read(ch, &answer, 4, intmap) != QOV_OK || answer != 0) return;
    w.bytes(fx->codes, int64_t{3} * n);
    w.bytes(fx->rates, int64_t{8} * n);
}

/*
** Step 5 of a joined cube: the sub-cube count, then per sub-cube its FX
** count and, when the General answers 0, its codes and rates; any other
** answer ends the FX spots there.
*/
void sendSubCubeFxSpots(RGRDStr* state) {
    const TwvGridClient& g = state->gridClient;
    const int32_t subs = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(subs);
    for (int32_t s = 0; s < subs; ++s) {
        const TwvFxSpots* fx = g.subCubeFx != nullptr ? &g.subCubeFx[s] : nullptr;
        const int32_t n = fx != nullptr && fx->codes != nullptr && fx->rates != nullptr && fx->count > 0 ? fx->count : 0;
        w.i32(n);
        if (n == 0) continue;
        int32_t answer = -1;
        if (TwvSafeGridRead(state->gridChannel, &answer, 4, intmap) != QOV_OK || answer != 0) return;
        w.bytes(fx->codes, int64_t{3} * n);
        w.bytes(fx->rates, int64_t{8} * n);
    }
}

/*
** Step 7: the descriptions of the positions the cube keeps, as its
** descriptor gave them back (the places and class marks the pricing run
** sent), then those of the quadratic positions.
*/
void sendKeptPositionDescs(RGRDStr* state) {
    const TwvPositions& p = state->gridClient.positions;
    const TwvChannelWriter w{state->gridChannel};
    debugNote(state, 506);
    const int32_t n = p.pos.info != nullptr && p.pos.count > 0 ? p.pos.count : 0;
    w.i32(n);
    TwvGridWriteNameInfo(state, p.pos.info, n);
    const int32_t q = p.quad.info != nullptr && p.quad.count > 0 ? p.quad.count : 0;
    if (q > 0) debugNote(state, 542);
    w.i32(q);
    TwvGridWriteNameInfo(state, p.quad.info, q);
    timing(state, "Sent_position_descriptions_to_grid");
}

/*
** The cube record and counts the options stream carries in a QUERY run:
** the stored cube's, as reading it left them in the state record, with the
** interval the cube information kept.
*/
void queryRunItems(RGRDStr* state) {
    TwvCubeRecord& c = state->gridClient.items.cube;
    char interval[sizeof c.interval];
    std::memcpy(interval, c.interval, sizeof interval);
    TwvPriceRunItems(state);
    std::memcpy(c.interval, interval, sizeof interval);
}

/* True when one of the statistics tables is requested. */
bool statisticsRequested(RGRDStr* state) {
    return twvTableOpen(state, TWV_OUT_SIMSTAT) || twvTableOpen(state, TWV_OUT_SIMSTATTRANS) ||
           twvTableOpen(state, TWV_OUT_SUMMARY) || twvTableOpen(state, TWV_OUT_ALGAPS) ||
           twvTableOpen(state, TWV_OUT_EXPMEAS);
}

/* The pending QUERY statements and the chain they made are the current RUN group's alone. */
void forgetQueries(RGRDStr* state) {
    state->queryStmtsHead = state->queryStmtsTail = nullptr;
    state->queryChainHead = state->queryChainTail = nullptr;
}

/* Step 10: the end of the queries, once. */
/*
** The end of the queries. A STRESS run's grid then removes the user files
** (unless the run is interactive) and relays its journals; 1 when either
** fails, else 0.
*/
int32_t endQueries(RGRDStr* state) {
    debugNote(state, 502);
    TwvChannelWriter{state->gridChannel}.i32(0);
    state->gridClient.task.queriesDone = 1;
    state->gridClient.task.taskDone = 1;
    CloseDataSets(state, 2);
    int32_t failed = 0;
    if (state->taskKind == TWV_TASK_STRESS) {
        /* the word ended the grid's session: the end of the procedure sends no second one nor removes the files again */
        state->endCodeSent = 1;
        if (state->options.interactiveMode == 0 && TwvRemoveUserFilesFromGrid(state, nullptr) != 0) failed = 1;
        if (failed == 0 && TwvReadJournalsFromGrid(state) != 0) failed = 1;
    }
    forgetQueries(state);
    return failed;
}

/*
** Step 5: the procedure's COMPUTEDCOL expressions, once per procedure. The
** grid answers each: 0 accepts it, 2 and anything else refuse it. The
** accepted ones join the query rows' computed columns. An answer that
** cannot be read ends the exchange: 1, else 0.
*/
int32_t sendComputedColumns(RGRDStr* state) {
    RgrdQueryOptions& q = state->queryOptions;
    TwvComputedLayout& layout = twvQueryLoopState(state)->computed;
    int32_t n = 0;
    for (const TwvComputedCol* c = q.computedHead; c != nullptr; c = c->next) ++n;
    if (n == 0 || layout.ownSent != 0) return 0;
    layout.ownSent = 1;
    QOVPool* pool = state->procPool;
    auto* accepted = static_cast<NameInfo*>(pool->alloc(pool, sizeof(NameInfo) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (accepted == nullptr) {
        xpmlog(kGroup, 102, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    const TwvChannelWriter w{state->gridChannel};
    w.i32(kTagComputedColumns);
    w.i32(n);
    int32_t taken = 0;
    bool read = true;
    for (const TwvComputedCol* c = q.computedHead; c != nullptr && read; c = c->next) {
        NameInfo column{};
        std::memcpy(column.name, c->name, strnlen(c->name, sizeof column.name));
        column.kind = c->numeric != 0 ? TWV_NAMEINFO_NUMERIC : TWV_NAMEINFO_CHAR;
        column.attr[0] = c->numeric != 0 ? 8 : c->length;
        TwvGridWriteNameInfo(state, &column, 1);
        w.bytes(&c->queryUse, 1);
        const int32_t length = c->expr != nullptr && c->exprLength > 0 ? c->exprLength : 0;
        w.i32(length);
        w.bytes(c->expr, length);
        int32_t answer = -1;
        read = TwvSafeGridRead(state->gridChannel, &answer, 4, intmap) == QOV_OK;
        if (read && answer == 0) {
            xpmlog(kGroup, 729, "%s", c->name);
            accepted[taken++] = column;
        } else {
            xpmlog(kGroup, read && answer == 2 ? 730 : 728, "%s", c->name);
        }
    }
    if (taken == 0) {
        pool->free(pool, accepted);
    } else {
        layout.ownInfo = accepted;
        layout.ownCount = taken;
        ResetComputedColumns(state);
    }
    return read ? 0 : 1;
}

/*
** Step 3: the tables the grid writes through the data-set bridge. With
** the run switch on they are requested for the query phase; otherwise no
** query phase of this run can produce them, and those that depend on it
** are dropped with their notes.
*/
void dataSetRequests(RGRDStr* state, bool runSwitch) {
    if ((state->options.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return;
    if (runSwitch) {
        TwvChannelWriter{state->gridChannel}.i32(kTagDataSetRequests);
        sendDSWriteRequests(state);
        return;
    }
    static constexpr struct {
        int32_t slot, note;
    } kDropped[] = {{TWV_OUT_ALLMITIGATION, 975}, {TWV_OUT_CASHFLOW, 976}, {TWV_OUT_SCENTRANS, 2094}};
    for (const auto& d : kDropped) {
        void** h = twvSlotHandle(state, d.slot);
        if (h == nullptr || *h == nullptr) continue;
        xpmlog(kGroup, d.note, nullptr);
        TwvCloseDSNoNotes(h);
    }
}

/*
** Step 8's values query into SIMVAL, or, for a SIMVAL2 the grid writes,
** with the grid told to feed it and to answer without rows, and told
** afterwards to send rows again.
*/
int32_t valuesQuery(RGRDStr* state, bool simVals2) {
    if (!simVals2) return TwvSimValQuery(state);
    if (TwvQuerySendOptions(state) != 0) return 1;
    const TwvChannelWriter w{state->gridChannel};
    w.i32(kTagSimVals2);
    w.i32(kTagRowsNotSent);
    if (TwvQueryLoop(state, TWV_QK_VALUES) != 0) return 1;
    w.i32(kTagRowsSent);
    return 0;
}

/*
** Step 8's scenario query: the values as priced (no profit and loss taken
** off), the options, then SCENDATA; a SCENTRANS the grid writes is fed
** too, and without SCENDATA the grid answers without rows.
*/
int32_t scenarioQuery(RGRDStr* state) {
    const bool scen = twvTableOpen(state, TWV_OUT_SCENDATA);
    const bool scenTrans = twvTableOpen(state, TWV_OUT_SCENTRANS);
    const TwvChannelWriter w{state->gridChannel};
    state->querySession.preValsMode = 3;
    int32_t rc = TwvQuerySendOptions(state) != 0 ? 1 : 0;
    if (rc == 0) {
        if (scenTrans) w.i32(kTagScenTrans);
        if (!scen) w.i32(kTagRowsNotSent);
        rc = TwvScenQuery(state, TWV_QK_VALUES);
        if (rc == 0 && !scen) w.i32(kTagRowsSent);
    }
    state->querySession.preValsMode = 0;
    return rc;
}

/*
** Step 8's last part: each table the grid wrote, in its order, asked for
** by its data-set type, received and followed by the grid's journals. A
** failed relay ends the run (146, 1012); so does a failed SCENTRANS or
** SIMVAL2 reception.
*/
void gridWrittenTables(RGRDStr* state) {
    if ((state->options.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return;
    static constexpr struct {
        int32_t slot, type;
        QovStatus (*receive)(RGRDStr*);
    } kTables[] = {
        {TWV_OUT_INSTVALS, TWV_DS_INSTVALS, HandleInstValDataSet},
        {TWV_OUT_ALLMITIGATION, TWV_DS_ALLMIT, HandleAllMitigationDataSet},
        {TWV_OUT_CASHFLOW, TWV_DS_CASHFLOW, HandleCashFlowDataSet},
        {TWV_OUT_ALLPRICE, TWV_DS_ALLPRICE, HandleAllPriceDataSet},
        {TWV_OUT_SCENTRANS, TWV_DS_SCENTRANS, HandleScenTransDataSet},
        {TWV_OUT_SIMVAL2, TWV_DS_SIMVAL2, HandleSimVal2DataSet},
        {TWV_OUT_OBJMSGDS, TWV_DS_OBJMSGDS, HandleObjMsgDsDataSet},
    };
    const TwvChannelWriter w{state->gridChannel};
    for (const auto& t : kTables) {
        if (!twvTableOpen(state, t.slot)) continue;
        if (t.slot == TWV_OUT_INSTVALS && state->gridClient.instValsMode == 4) continue;
        if (t.slot == TWV_OUT_ALLMITIGATION && state->taskKind != TWV_TASK_STRESS) continue;
        w.i32(kTagWriteDataSet);
        w.i32(t.type);
        w.i32(0);
        const QovStatus st = t.receive(state);
        if (TwvReadJournalsFromGrid(state) != 0) {
            xpmlog(kGroup, 146, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        if (st != QOV_OK && (t.type == TWV_DS_SCENTRANS || t.type == TWV_DS_SIMVAL2)) HandleXexit(state, TWV_RC_IO, 0);
    }
}

/* The failure row of the query phase; 1. */

/* Step 8's sensitivity query: the options, then the request and its rows into SENS. */
int32_t sensitivityQuery(RGRDStr* state) {
    return TwvQuerySendOptions(state) != 0 ? 1 : TwvSensQuery(state);
}

/*
** Step 8's duplicate check of the portfolio filters: the check sent, then
** its answer into FILTERDUPCHK, which is closed (and registered) with its
** columns, so that a later RUN group's table declares the columns of its
** own check; 1 without one.
*/
int32_t filterCheck(RGRDStr* state) {
    if (TwvSendPortfDupCheckToGrid(state) != 0) {
        xpmlog(kGroup, 5213, nullptr);
        return 1;
    }
    TwvPortfDupCheckOutDS(state);
    TwvCloseDataset(state, TWV_OUT_FILTERDUPCHK, 1, 1);
    return 0;
}

int32_t queryFailed(RGRDStr* state) {
    TwvProgressRow(state, kTask, "TWV_QUERY_ERR", 4010, 1, 1, 1);
    return 1;
}

}  // namespace

/*
** The run's open output tables closed, in the order their registrations
** are made: the pricing phase's (unless group is 2), then the query
** tables (unless group is 1); a table the grid writes for the bridge is
** only forgotten. Then the metadata registration is let go.
*/
void CloseDataSets(RGRDStr* state, int32_t group) {
    static constexpr int32_t kPricing[] = {TWV_OUT_ALLSCORE, TWV_OUT_INSTVALS, TWV_OUT_STATES, TWV_OUT_SIMSTATE,
                                           TWV_OUT_CUBEINFO, TWV_OUT_ALLPRICE, TWV_OUT_OBJMSGDS};
    static constexpr int32_t kQuery[] = {TWV_OUT_SIMSTAT,  TWV_OUT_EXPMEAS,     TWV_OUT_SIMSTATTRANS, TWV_OUT_CASHFLOW,
                                         TWV_OUT_ALLMITIGATION, TWV_OUT_SIMVAL, TWV_OUT_BASECELL,     TWV_OUT_SUMMARY,
                                         TWV_OUT_ALGAPS,   TWV_OUT_SIMDENS,     TWV_OUT_SIMRFIM,      TWV_OUT_SCENDATA,
                                         TWV_OUT_SCENTRANS, TWV_OUT_SIMVAL2,    TWV_OUT_TMXBALANCE,   TWV_OUT_DETAILS,
                                         TWV_OUT_QUADS,    TWV_OUT_PORTCOLINFO, TWV_OUT_FILTERDUPCHK, TWV_OUT_SCENSTATES,
                                         TWV_OUT_DVAR};
    auto close = [state](int32_t slot) {
        void** h = twvSlotHandle(state, slot);
        if (h == nullptr || *h == nullptr) return;
        if (twvSlotForBridge(state, slot)) *h = nullptr;
        else TwvCloseDataset(state, slot, 1, 1);
    };
    if (group != 2)
        for (int32_t slot : kPricing) close(slot);
    if (group != 1)
        for (int32_t slot : kQuery) close(slot);
    if (state->vzqConnection != nullptr) TwvVzqRelease(&state->vzqConnection);
}

/*
** A failed image send is remembered and the other image still goes; both
** images are freed after sending whatever happened.
*/
int32_t TwvSendEnvironmentImages(RGRDStr* state, int32_t* progress) {
    TwvRunItems& it = state->gridClient.items;
    bool ok = true;
    if (it.envImages[0] != nullptr) {
        if (TwvSendMemPtr(state, it.envImages[0], it.envImageLengths[0], "Riskenv Metadata") != QOV_OK)
            ok = loadFails(state, progress, 657) == 0;
    } else if (TwvSendFile(state, state->storePaths.project) != QOV_OK) {
        xpmlog(kGroup, 113, "%s", state->storePaths.project);
        *progress = 113;
        ok = false;
    }
    timing(state, "Sent_env_metadata_to_grid");
    const char* staticData = state->storePaths.data;
    if (it.envImages[1] != nullptr) {
        if (TwvSendMemPtr(state, it.envImages[1], it.envImageLengths[1], "Riskenv Static Data") != QOV_OK)
            ok = loadFails(state, progress, 658) == 0 && ok;
    } else if (staticData[0] != '\0') {
        if (TwvSendFile(state, staticData) != QOV_OK) {
            xpmlog(kGroup, 113, "%s", staticData);
            *progress = 113;
            ok = false;
        }
    } else {
        TwvSendMemPtr(state, nullptr, 0, "Riskenv Static Data");
    }
    timing(state, "Sent_env_staticdata_to_grid");
    FreeRiskEnvBufs(state);
    return ok ? 0 : 1;
}

/*
** A PORTQUERY run queries the positions of a cube kept with them: it sends
** no horizons, market descriptions, FX spots, environment images, schemas
** or parameter matrices, but the positions' descriptions and the base
** portfolio perturbations.
*/
int32_t LoadForQuery(RGRDStr* state, int32_t* progress) {
    const bool portfolio = state->taskKind == TWV_TASK_PORTQUERY;
    const uint32_t runFlags = state->options.runFlags;
    state->outputOptions.scenCf.enabled = 0;   /* a stored cube's queries take no scenario cash flows */
    /* step 1: node names, options block, job information */
    if (syncHostNames(state, 0) != 0) return 1;
    queryRunItems(state);
    if (sendOptions(state, &state->options) != 1) return 1;
    if (TwvJobInfoExchange(state) != 0) return 1;

    /* step 2: horizons, output variables, market-data descriptions (a joined cube's output variables alone) */
    if (portfolio) {
        if ((runFlags & OSTREL_RUN_SUBCUBES) != 0) sendOutvarDescs(state);
    } else {
        TwvSendHorizons(state);
        sendOutvarDescs(state);
        if (TwvMarketVarsFromCube(state) != 0) return loadFails(state, progress, 270);
        if (sendMarketDataDescs(state) != 0) return 1;
    }

    /* steps 3 and 4: the cube's file names (a joined cube's per sub-cube), then the grid's two acknowledgements */
    const bool joined = (runFlags & OSTREL_RUN_SUBCUBES) != 0;
    if (joined) {
        sendCubeInfo(state);
        sendCubeFileNames(state);
        TwvSendOutvarRezu(state);
    } else {
        sendFileNames(state);
    }
    TwvReadJournalsFromGrid(state);
    if (TwvReadGridStatus(state) != TWV_WORD_OK) return 1;
    TwvDebugTimingMessage0(state);
    debugNote(state, 570);
    if (TwvReadJournalsFromGrid(state) != 0) return loadFails(state, progress, 316);
    const int32_t loaded = TwvReadGridStatus(state);
    timing(state, "Grid_file_load_completed");
    if (loaded != TWV_WORD_OK)
        return loadFails(state, progress, 857, "Failed_to_load_cube_data_files_on_grid", "cube.load.files.failure");

    /* steps 5 to 8: FX spots, the input table closed, a QUERY's mitigation and counterparty descriptions, the
       positions' descriptions, the environment images */
    if (!portfolio && joined) sendSubCubeFxSpots(state);
    else if (!portfolio) sendFxSpots(state);
    TwvCloseInputDataset(&state->inputTable);
    /* the mitigation and counterparty descriptions go as the cube stored them (no rows follow) */
    if (!portfolio && state->options.mitCount != 0 && sendMitDataDescs(state) != 0) return 1;
    if (!portfolio && state->options.cptyCount != 0) sendCptyDataDescs(state);
    if (portfolio || (runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0) sendKeptPositionDescs(state);
    if (!portfolio && TwvSendEnvironmentImages(state, progress) != 0) return 1;

    /* step 9: acknowledgement, then the cross-class variables */
    if (TwvReadJournalsFromGrid(state) != 0) return loadFails(state, progress, 301);
    if (TwvReadGridStatus(state) != TWV_WORD_OK) return loadFails(state, progress, 201);
    debugNote(state, 571);
    debugNote(state, 513);
    RgrdClassVars& cv = state->classVars;
    const auto* cross = static_cast<const NameInfo*>(cv.crossNameInfo);
    const int32_t crossCount = cross != nullptr && cv.crossCount > 0 ? cv.crossCount : 0;
    TwvChannelWriter{state->gridChannel}.i32(crossCount);
    TwvGridWriteNameInfo(state, cross, crossCount);
    timing(state, "Sent_crossclasses_to_grid");
    TwvDebugTimingMessage0(state);

    if (portfolio) {
        /* step 10 of a PORTQUERY run: the key variables, then the base portfolio perturbations */
        if (TwvSchemaFinalizeKeys(state) != QOV_OK) return loadFails(state, progress, 102);
        TwvValidateUIDefaults(state);
        timing(state, "Finalized_schema_keys");
        TwvDebugTimingMessage0(state);
        TwvSendBasePortPerts(state);
        timing(state, "Sent_portperts_to_grid");
    } else {
        /* step 10: schemas and key variables, parameter matrices, the query-stage program */
        if (TwvSchemaSendInfo(state) == TWV_SCHEMA_NOT_READ)
            return loadFails(state, progress, 857, "Failed_to_load_cube_data_files_on_grid", "cube.load.files.failure");
        TwvSchemaSendData(state);
        timing(state, "Sent_schemas_to_grid");
        if (TwvSchemaFinalizeKeys(state) != QOV_OK) return loadFails(state, progress, 102);
        TwvValidateUIDefaults(state);
        TwvLinkVerifySources(state);
        TwvSchemaSendProcVars(state);
        timing(state, "Finalized_schema_keys");
        /* the benchmark tables the cube keeps, their rows, and the grid's status */
        if (state->options.benchmarksPresent != 0) {
            const bool taken = TwvSendBenchmarks(state);
            timing(state, "Sent_benchmarks_to_grid");
            if (!taken) return loadFails(state, progress, 858);
        }
        TwvDebugTimingMessage0(state);
        const int32_t pmx = TwvSendPMX(state);
        const bool pmxRelayed = TwvReadJournalsFromGrid(state) == 0;
        const int32_t pmxStatus = TwvReadGridStatus(state);
        timing(state, "Sent_PMX_tables_to_grid");
        if (pmx != 0 || !pmxRelayed || pmxStatus != TWV_WORD_OK) return loadFails(state, progress, 2113);
        if (needsQueryStage(state)) {
            TwvReadJournalsFromGrid(state);
            const int32_t staged = TwvReadGridStatus(state);
            timing(state, "Grid_processed_query_stage_code");
            if (staged != TWV_WORD_OK) return loadFails(state, progress, 830);
        }
    }

    /* step 11 */
    TwvPrintCubeInfo(state, 1);
    TwvRunCubeToTable(state);
    return 0;
}

int32_t TwvSendPortfDupCheckToGrid(RGRDStr* state) {
    if (state->taskKind != TWV_TASK_PORTQUERY) {
        xpmlog(kGroup, 448, "%s", "CHKPFDATA");
        if (void** table = twvSlotHandle(state, TWV_OUT_FILTERDUPCHK)) TwvCloseDSNoNotes(table);
    }
    QovpStmtNode* node = state->filters.dupCheckStmt;
    if (node == nullptr) return -1;
    state->filters.dupCheckStmt = nullptr;
    /* the names (a list of names in its slot), kept one after another, each ended by a NUL */
    const QovpSlot* list = qovp_node_slot(node, kDupCheckNamesSlot);
    const auto* block = list != nullptr && list->mark != 0 && list->kind == QOVP_SLOT_VARLIST
                            ? static_cast<const QovpNameBlock*>(list->ptr)
                            : nullptr;
    const int32_t listed = block != nullptr ? list->v.count : 0;
    QOVPool* pool = state->procPool;
    TwvPortf& kept = state->gridClient.portf;
    if (kept.dupCheckNames != nullptr) pool->free(pool, kept.dupCheckNames);
    kept.dupCheckNames = nullptr;
    kept.dupCheckCount = 0;
    uint64_t bytes = 0;
    int32_t n = 0;
    for (const char* name = nullptr; n < listed; ++n) {
        int32_t len = 0;
        if (qovp_list_name(block, n, &name, &len) != 0) break;
        bytes += static_cast<uint64_t>(len) + 1;
    }
    if (n > 0) {
        kept.dupCheckNames = static_cast<char*>(pool->alloc(pool, bytes, QOV_ALLOC_ZERO));
        if (kept.dupCheckNames == nullptr) {
            xpmlog(kGroup, 102, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
    }
    char* at = kept.dupCheckNames;
    for (int32_t i = 0; i < n; ++i) {
        const char* name = nullptr;
        int32_t len = 0;
        qovp_list_name(block, i, &name, &len);
        std::memcpy(at, name, static_cast<size_t>(len));
        at += len + 1;
    }
    kept.dupCheckCount = n;
    if (n <= 1) xpmlog(kGroup, 831, nullptr);

    auto find = twvenv::entry<twvrec::FilterSpec* (*)(void**, const char*, int32_t)>(state, kFindFilterSlot);
    const TwvChannelWriter w{state->gridChannel};
    w.i32(kTagDupCheck);
    w.i32(n);
    const char* name = kept.dupCheckNames;
    for (int32_t i = 0; i < n; ++i, name += std::strlen(name) + 1) {
        const int32_t len = static_cast<int32_t>(std::strlen(name));
        const twvrec::FilterSpec* f = find != nullptr ? find(twvenv::inst(state), name, len) : nullptr;
        if (f == nullptr) {
            w.i32(0);
            xpmlog(kGroup, 602, "%d %.*s", len, static_cast<int>(len), name);
            continue;
        }
        const int32_t textLength = f->text != nullptr && f->textLen > 0 ? f->textLen : 0;
        w.i32(textLength);
        w.bytes(f->text, textLength);
    }
    return 0;
}

int32_t GridCommQuery(RGRDStr* state) {
    TwvTaskResults& t = state->gridClient.task;
    if (t.queriesDone) return 0;
    if ((state->options.runFlags & OSTREL_RUN_STATES_ONLY) != 0) {
        t.taskDone = 1;
        return 0;
    }
    const bool runSwitch = t.taskDone == 0;
    const bool quitting = state->quitSeen != 0;
    TwvProgressRow(state, kTask, kTask, 4009, 1, 1, 0);
    TwvParseCurrentQueryStmts(state, 0);
    dataSetRequests(state, runSwitch);
    /* step 4: a STRESS run brings the grid's scenarios up to date first; a channel that failed there leaves the grid
       out of step, and the run ends with 1012 */
    if (state->taskKind == TWV_TASK_STRESS && TwvScenPerturbs(state) != 0) {
        queryFailed(state);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    /* the PORTFILTER statement: its answer is noted, and a grid that cannot apply it leaves the positions as they are */
    TwvPortfStmt(state);
    /* the cube's stored filter and the CCFILTER statements: a statement that names no class variable is reported
       (message 285) and its queries run unfiltered; a pricing run's grid holds no cube to query, its filter is
       stored with the cube it makes */
    if (state->taskKind != TWV_TASK_PRICE) TwvValidateAndSetCCFilter(state);
    /* a STRESS value row holds the market states the grid keeps for the scenarios, then the base case */
    if (state->taskKind == TWV_TASK_STRESS)
        twvQueryLoopState(state)->stressScenarios = state->scenState != nullptr ? state->scenState->stressStateCount : 0;
    TwvParseCurrentQueryStmts(state, 1);
    /* the results cube of the CUBE statement: the grid writes it before the queries run */
    if (state->resultsCube.gridFilePath[0] != '\0' && state->resultsCube.descStore.store != nullptr)
        TwvQuerySendPersistRequest(state);
    if (sendComputedColumns(state) != 0) return queryFailed(state);

    /* step 6: the instrument values and the base cells before the queries, each on its own */
    bool preQueried = false;
    if (state->gridClient.instValsMode == 4 && twvTableOpen(state, TWV_OUT_INSTVALS)) {
        state->querySession.preValsMode = 2;
        preQueried = TwvPreQueryVals(state) == 0;
        state->querySession.preValsMode = 0;
        void** handle = twvSlotHandle(state, TWV_OUT_INSTVALS);
        if (handle != nullptr && *handle != nullptr) {
            TwvSortDataset(state, static_cast<XoTable*>(*handle));
            TwvCloseDataset(state, TWV_OUT_INSTVALS, 1, 1);
        }
    }
    if (twvTableOpen(state, TWV_OUT_BASECELL)) {
        state->querySession.preValsMode = 1;
        preQueried = TwvPreQueryVals(state) == 0 || preQueried;
        state->querySession.preValsMode = 0;
    }

    /* step 7: query the statistics and values tables, or nothing when the task just ran and more groups may follow */
    const bool statistics = statisticsRequested(state);
    const bool pending = state->queryChainHead != nullptr;
    const bool simVals2 = pending && twvTableOpen(state, TWV_OUT_SIMVAL2);
    const bool values = simVals2 || (pending && twvTableOpen(state, TWV_OUT_SIMVAL));
    const bool density = pending && twvTableOpen(state, TWV_OUT_SIMDENS);
    const bool sensitivities = pending && twvTableOpen(state, TWV_OUT_SENS);
    const bool importance = pending && twvTableOpen(state, TWV_OUT_SIMRFIM);
    const bool columns = pending && twvTableOpen(state, TWV_OUT_PORTCOLINFO);
    const bool details = pending && (twvTableOpen(state, TWV_OUT_DETAILS) || twvTableOpen(state, TWV_OUT_QUADS));
    const bool scenarios = pending && (twvTableOpen(state, TWV_OUT_SCENDATA) || twvTableOpen(state, TWV_OUT_SCENTRANS));
    const bool states = pending && twvTableOpen(state, TWV_OUT_SCENSTATES);
    const bool dupCheck = pending && twvTableOpen(state, TWV_OUT_FILTERDUPCHK);
    const bool queries = statistics || values || density || sensitivities || importance || details || columns ||
                         scenarios || states || dupCheck;
    if (preQueried && !queries) {
        t.taskDone = 1;
    } else if (queries) {
        /* step 8, in its order: statistics, values, densities, sensitivities, risk-factor importance, scenario states,
           scenarios, details, column information, then the tables the grid wrote */
        t.taskDone = 1;
        if ((statistics && TwvSimStatQuery(state) != 0) || (values && valuesQuery(state, simVals2) != 0) ||
            (density && TwvSimDensQuery(state) != 0) || (sensitivities && sensitivityQuery(state) != 0) ||
            (importance && TwvSimRfimQuery(state) != 0) || (states && TwvGetScenStates(state) != 0) ||
            (scenarios && scenarioQuery(state) != 0) || (details && TwvDetailsQuery(state) != 0) ||
            (columns && TwvColInfoQuery(state) != 0) || (dupCheck && filterCheck(state) != 0)) {
            return queryFailed(state);
        }
        gridWrittenTables(state);
    } else if (runSwitch && !quitting) {
        /* the task just ran: no query of its own, but the tables its Captains wrote come back now */
        t.taskDone = 1;
        gridWrittenTables(state);
    } else {
        TwvPrintCubeInfo(state, state->taskKind == TWV_TASK_STRESS ? 1 : 0);
        return endQueries(state) == 0 ? 0 : queryFailed(state);
    }
    if (!quitting) {
        forgetQueries(state);
        return 0;
    }
    return endQueries(state) == 0 ? 0 : queryFailed(state);
}
