/*
** The STRESS and DISTRIBUTE send sequences: a STRESS run re-prices a
** stored cube under scenarios (the cube's information, files and
** environment images instead of a new cube, the instrument types, the
** drivers and the base case the grid transforms), a DISTRIBUTE run spreads
** a portfolio over the nodes and writes the cube that later STRESS runs
** use. Called by the run driver for task kinds 4 and 6.
*/
#include <cmath>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvstore.h"
#include "client/front/twvstmtsvc.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvcpty.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvloader.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvposition.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kTypeBytes = 33;               /* one instrument-type entry */
constexpr uint32_t kPositionsByReader = 0x2000u; /* positions come through the position-table reader */
constexpr uint32_t kReaderSendsNone = 0x3u;      /* with it, the positions are not sent */
constexpr uint32_t kModePostPricing = 0x100000u; /* mode flag: one more acknowledgement at the end */

/* Objects of the cube descriptor a DISTRIBUTE run writes, in their order; BASECASE only with supplied states. */
constexpr int32_t kObjBaseCase = 16;
constexpr int32_t kDistributeObjects[] = {
    17,  /* CUBEINFO */     10, /* OUTPUT */          15, /* MKTVARDESCS */   6,  /* OUTVARS */
    9,   /* CFDATES */      0,  /* OPTIONS */         1,  /* NNODES */        kObjBaseCase,
    19,  /* HIERARCHY */    20, /* INSTTYPEWITHPOS */ 7,  /* STATISTICS */    21, /* COMPVARS */
    8,   /* UIDEFAULTS */   18, /* BENCHMARKDESCS */  2,  /* SCHEMA */        23, /* CPTYVARDESCS */
    24,  /* CPTYOUTVARDESCS */ 25, /* MITVARDESCS */  26, /* ECONDATA */      28, /* UIEXTLINKS */
    29,  /* HORIZONSTATEMENT */ 30, /* USERFILES */
};

using Run = TwvSequence;

[[noreturn]] void fail(Run& r) { TwvSequenceFail(r); }
[[noreturn]] void failWith(Run& r, int32_t number) { TwvSequenceFailWith(r, number); }
void expectJournals(Run& r, int32_t number = 0) { TwvSequenceJournals(r, number); }
void expectOk(Run& r, int32_t number = 0) { TwvSequenceOk(r, number); }

/* The cube's data files could not be had on the grid (their load, or a schema file kept with them): 857. */
[[noreturn]] void cubeFilesNotLoaded(Run& r) {
    static const char kText[] = "Failed_to_load_cube_data_files_on_grid";
    static const char kCode[] = "cube.load.files.failure";
    TwvSendGuiMessage(r.state, kText, static_cast<int32_t>(sizeof kText - 1));
    xpmlog(kGroup, 857, nullptr);
    r.lastMessage = 857;
    TwvRegisterGuiErrorCode(r.state, kCode, static_cast<int32_t>(sizeof kCode - 1));
    fail(r);
}

void timing(RGRDStr* state, const char* name) {
    TwvDebugTimingMessage(state, name, static_cast<int32_t>(std::strlen(name)));
}

void debugNote(RGRDStr* state, int32_t number) {
    if (state->debugFlag) xpmlog(kGroup, number, nullptr);
}

/* The environment images, their journal relay and status. */
void sendEnvironment(Run& r) {
    if (TwvSendEnvironmentImages(r.state, &r.lastMessage) != 0) fail(r);
    expectJournals(r, 301);
    expectOk(r, 201);
    timing(r.state, "Grid_srccode_processing_completed");
}

/* Reference data and parameter-matrix tables with their acknowledgement (2113 on any failure). */
void sendReferenceData(Run& r) {
    RGRDStr* state = r.state;
    TwvSendDataRefDesc(state, &state->inputTable);
    timing(state, "Sending_econ_data");
    const int32_t pmx = TwvSendPMX(state);
    const bool relayed = TwvReadJournalsFromGrid(state) == 0;
    if (TwvReadGridStatus(state) != TWV_WORD_OK || pmx != 0 || !relayed) failWith(r, 2113);
}

/* A count and one name-info record per entry. */
void sendNameInfos(RGRDStr* state, const NameInfo* records, int32_t count) {
    const int32_t n = records != nullptr && count > 0 ? count : 0;
    TwvChannelWriter{state->gridChannel}.i32(n);
    TwvGridWriteNameInfo(state, records, n);
}

/*
** STRESS step 16: the instrument-type buffer of the run (33 bytes a type),
** built once from the loader's instrument list when the stored cube did
** not bring one. Without memory the count 0 keeps the General in step and
** the run ends with 1016.
*/
void sendInstrumentTypes(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    TwvPositions& p = state->gridClient.positions;
    const TwvChannelWriter w{state->gridChannel};
    if (p.instTypes == nullptr) {
        TwvLoaderType* types = nullptr;
        int32_t count = 0;
        const int32_t rc = twvLoaderInstTypes(state->riskEnv, state->procPool, &types, &count);
        char* buffer = nullptr;
        if (rc == 0 && count > 0) {
            QOVPool* pool = state->procPool;
            buffer = static_cast<char*>(pool->alloc(pool, uint64_t{kTypeBytes} * static_cast<uint64_t>(count),
                                                    QOV_ALLOC_ZERO));
        }
        if (rc != 0 || (count > 0 && buffer == nullptr)) {
            w.i32(0);
            xpmlog(kGroup, 296, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        for (int32_t t = 0; t < count; ++t) {
            std::memcpy(buffer + static_cast<size_t>(t) * kTypeBytes, types[t].name, kTypeBytes);
            if (state->debugFlag) xpmlog(kGroup, 561, "%s", types[t].name);
        }
        p.instTypes = buffer;
        p.instTypeCount = count;
    }
    const int32_t n = p.instTypes != nullptr && p.instTypeCount > 0 ? p.instTypeCount : 0;
    w.i32(n);
    w.bytes(p.instTypes, int64_t{kTypeBytes} * n);
    timing(state, "Sent_instrument_types_to_grid");
}

/* STRESS step 20: the environment's metadata overrides, or 0; a file that cannot be sent does not stop the run. */
void sendOverrides(RGRDStr* state) {
    debugNote(state, 508);
    const char* path = state->storePaths.projectOverride;
    if (path[0] == '\0') {
        TwvChannelWriter{state->gridChannel}.i32(0);
    } else if (TwvSendFile(state, path) != QOV_OK) {
        static const char kText[] = "Error_sending_metadata_to_grid";
        static const char kCode[] = "grid.metadata.send.error";
        TwvSendGuiMessage(state, kText, static_cast<int32_t>(sizeof kText - 1));
        xpmlog(kGroup, 113, "%s", path);
        TwvRegisterGuiErrorCode(state, kCode, static_cast<int32_t>(sizeof kCode - 1));
    }
    timing(state, "Sent_metadata_overrides_to_grid");
}

/*
** STRESS step 23: the base case goes out and comes back transformed, one
** double per unit of the market-state row, into a row of the base-case
** pool. A length other than the row width fails with 975/330.
*/
/* A row of n doubles from the base-case pool (made on first use); the run ends with 1016 without one. */
double* baseCaseRowOf(RGRDStr* state, int32_t n) {
    TwvRunItems& it = state->gridClient.items;
    QOVHandle* h = Exported_QOVHandle;
    if (it.baseCasePool == nullptr && h != nullptr) {
        QOVPoolParams pp{};
        it.baseCasePool = h->qovPoolCreate(h, &pp, L"TwvBaseCasePool", nullptr);
    }
    auto* row = it.baseCasePool != nullptr
                    ? static_cast<double*>(it.baseCasePool->alloc(it.baseCasePool, uint64_t{8} * static_cast<uint64_t>(n), 0))
                    : nullptr;
    if (row == nullptr) {
        xpmlog(kGroup, 296, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return row;
}

void transformBaseCase(Run& r) {
    RGRDStr* state = r.state;
    debugNote(state, 504);
    /* a run without a base case of its own takes the one the stored cube was priced under */
    const TwvCubeDesc& d = state->cubeDesc;
    const int32_t width = state->options.marketRowWidth;
    if (state->gridClient.items.baseCaseRow == nullptr && d.baseCase != nullptr && width > 0 && d.baseCaseCount == width) {
        double* kept = baseCaseRowOf(state, width);
        std::memcpy(kept, d.baseCase, uint64_t{8} * static_cast<uint64_t>(width));
        state->gridClient.items.baseCaseRow = kept;
    }
    /* without a base-case row nothing is written, and the General would wait for it */
    if (sendBaseCase(state) != 0) fail(r);
    timing(state, "Sent_basecase_to_grid");
    QovGridChannel* ch = state->gridChannel;
    int32_t n = 0;
    if (ch->read(ch, &n, 4, intmap) != QOV_OK) fail(r);
    if (n != width || n <= 0) failWith(r, 330);
    double* row = baseCaseRowOf(state, n);
    if (ch->read(ch, row, int64_t{8} * n, dblmap) != QOV_OK) fail(r);
    state->gridClient.items.baseCaseRow = row;
    timing(state, "Received_transformed_basecase_from_grid");
}

}  // namespace

/*
** A joined cube's output variables per sub-cube, which the grid maps its
** results by (STRESS step 7, the load before queries): each sub-cube's own
** set, or the run's output variables when the cube keeps none per sub-cube.
*/
void TwvSendOutvarRezu(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    debugNote(state, 512);
    const TwvGridClient& g = state->gridClient;
    const int32_t subs = g.subCubeCount > 0 ? g.subCubeCount : 1;
    const TwvChannelWriter w{state->gridChannel};
    for (int32_t s = 0; s < subs; ++s) {
        const TwvOutVarSet& vars =
            g.subCubeOutVars != nullptr && s < g.subCubeOutVarCount ? g.subCubeOutVars[s] : state->outVars;
        const int32_t v = vars.outVarStrings != nullptr && vars.outVarCount > 0 ? vars.outVarCount : 0;
        w.i32(v);
        for (int32_t i = 0; i < v; ++i) {
            NameInfo ni{};
            const int32_t len = vars.outVarLengths[i];
            const int32_t n = len < 0 ? 0 : len > TWV_NAME_CHARS ? TWV_NAME_CHARS : len;
            std::memcpy(ni.name, vars.outVarStrings[i], static_cast<size_t>(n));
            ni.attr[3] = static_cast<int32_t>(vars.outVarTypes[i]);
            TwvGridWriteNameInfo(state, &ni, 1);
        }
    }
    timing(state, "Sent_cube_outvar_rezu_to_grid");
}


void TwvStressRunItems(RGRDStr* state) {
    TwvCubeRecord& c = state->gridClient.items.cube;
    const double stored[3] = {c.cubeDateTime, c.alertDateTime, c.expireDateTime};
    char interval[sizeof c.interval];
    std::memcpy(interval, c.interval, sizeof interval);
    TwvPriceRunItems(state);
    std::memcpy(c.interval, interval, sizeof interval);
    const RgrdCubeHeader& h = state->cubeHeader;
    c.cubeDateTime = std::isnan(h.cubeDateTime) ? stored[0] : h.cubeDateTime;
    c.alertDateTime = std::isnan(h.alertDateTime) ? stored[1] : h.alertDateTime;
    c.expireDateTime = std::isnan(h.expireDateTime) ? stored[2] : h.expireDateTime;
}

void GridCommStressPrice(RGRDStr* state) {
    Run r{state, "TWV_STRESS", "TWV_STRESS_ERR", 103};
    OSTREL_OPTIONS& o = state->options;

    /* a cube that counts counterparties keeps their descriptions, or its scores cannot be had: 5090 before the grid */
    if (o.cptyCount != 0 && (state->cptyState == nullptr || state->cptyState->count == 0)) {
        xpmlog(kGroup, 5090, "%s", state->stmtTexts.cubeName != nullptr ? state->stmtTexts.cubeName : "");
        xpmlog(kGroup, 103, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }

    /* steps 1 and 2: scenario cash-flow objects, the cube's stamps */
    TwvSetupScenCfObjInfo(state);
    const RgrdCubeHeader& h = state->cubeHeader;
    if (!std::isnan(h.alertDateTime) && !std::isnan(h.expireDateTime) && h.alertDateTime > h.expireDateTime) {
        xpmlog(kGroup, 418, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }

    /* step 4: connection, node names, options block, job information */
    TwvProgressRow(state, r.task, "TWV_STRESS_INIT", 4015, 1, 2, 0);
    ConnectToGrid(state);
    if (syncHostNames(state, 0) != 0) fail(r);
    /* the methods' message and cash-flow tables are open before the options name the requests; their lines come
       after the queries */
    if (state->outputRequests.msgDs.ref != nullptr) {
        TwvOpenGridTable(state, state->outputRequests.msgDs.ref, state->gridClient.outputs[7], "OBJMSGDS");
        o.runFlags |= OSTREL_RUN_NODE_TABLES;
    }
    /* ALLPRICE=: the stress pricing writes a line per position and state, the base case's among them */
    if (state->outputRequests.allPrice.ref != nullptr) {
        TwvOpenGridTable(state, state->outputRequests.allPrice.ref, state->gridClient.outputs[3], "ALLPRICE");
        o.runFlags |= OSTREL_RUN_NODE_TABLES;
    }
    TwvOpenCashflowTable(state);
    TwvStressRunItems(state);
    if (sendOptions(state, &o) != 1) fail(r);
    if (TwvJobInfoExchange(state) != 0) fail(r);
    const TwvChannelWriter w{state->gridChannel};

    /* steps 5 to 7: the HORIZON statement's indexes, output variables, the stored cube's files */
    if (o.runType == OSTREL_TASK_STRESS) {
        const RgrdOutputOptions& out = state->outputOptions;
        const int32_t n = out.resultSetHorizons != nullptr && out.resultSetHorizonCount > 0 ? out.resultSetHorizonCount : 0;
        w.i32(n);
        w.bytes(out.resultSetHorizons, int64_t{4} * n);
    }
    sendOutvarDescs(state);
    /* the ALLMITIGATION table is open before the requests name it; its lines come back after the queries */
    TwvOpenGridTable(state, state->outputRequests.allMit.ref, state->gridClient.outputs[2], "ALLMITIGATION");
    state->outputRequests.allMit.ref = nullptr;   /* the OUTPUT statement's table, for this run only */
    if ((o.runFlags & OSTREL_RUN_NODE_TABLES) != 0) sendDSWriteRequests(state);
    if ((o.runFlags & OSTREL_RUN_SUBCUBES) != 0) {
        sendCubeInfo(state);
        sendCubeFileNames(state);
        TwvSendOutvarRezu(state);
    } else {
        sendFileNames(state);
    }

    /* step 8: the grid loads the cube's files */
    TwvDebugTimingMessage0(state);
    expectJournals(r, 316);
    const int32_t loaded = TwvReadGridStatus(state);
    timing(state, "Grid_file_load_completed");
    if (loaded != TWV_WORD_OK) cubeFilesNotLoaded(r);
    timing(state, "Grid_file_load_completed");

    /* steps 9 and 10: environment images, user files */
    sendEnvironment(r);
    if (o.interactiveMode == 0 && TwvSendUserFilesToGrid(state, &r.lastMessage) != 0) fail(r);

    /* step 11: cross-class variables */
    debugNote(state, 513);
    RgrdClassVars& cv = state->classVars;
    sendNameInfos(state, static_cast<const NameInfo*>(cv.crossNameInfo), cv.crossCount);
    timing(state, "Sent_crossclasses_to_grid");
    TwvDebugTimingMessage0(state);

    /* step 12: schemas, key variables, the links' sources */
    if (TwvSchemaSendInfo(state) == TWV_SCHEMA_NOT_READ) cubeFilesNotLoaded(r);
    TwvSchemaSendData(state);
    timing(state, "Sent_schemas_to_grid");
    TwvSchemaFinalizeKeys(state);
    TwvValidateUIDefaults(state);
    TwvLinkVerifySources(state);
    TwvSchemaSendProcVars(state);
    timing(state, "Finalized_schema_keys");

    /* step 13: reference data, scenario cash-flow objects, parameter matrices */
    TwvSendDataRefDesc(state, &state->inputTable);
    TwvSendScenCfObjInfo(state);
    const int32_t pmx = TwvSendPMX(state);
    const bool pmxRelayed = TwvReadJournalsFromGrid(state) == 0;
    if (TwvReadGridStatus(state) != TWV_WORD_OK || pmx != 0 || !pmxRelayed) failWith(r, 2113);

    /* step 14: the mitigation and counterparty descriptions the cube stored; no mitigation row follows */
    if (o.mitCount != 0 && sendMitDataDescs(state) != 0) fail(r);
    if (o.cptyCount != 0) sendCptyDataDescs(state);

    /* steps 15 to 17: position descriptions, instrument types, quadratic descriptions */
    const TwvPositions& p = state->gridClient.positions;
    debugNote(state, 506);
    TwvDebugTimingMessage0(state);
    sendNameInfos(state, p.pos.info, p.pos.count);
    timing(state, "Sent_position_descriptions_to_grid");
    sendInstrumentTypes(state);
    if (p.quad.count > 0) debugNote(state, 542);
    TwvDebugTimingMessage0(state);
    sendNameInfos(state, p.quad.info, p.quad.count);
    timing(state, "Sent_quadratic_descriptions_to_grid");

    /* step 18: scenario cash flows */
    if (state->debugFlag) xpslog("%s", "DEBUG:[GridCommStressPrice][calling TwvSendScenCfData]");
    if (const int32_t rc = TwvSendScenCfData(state); rc != 0) {
        r.lastMessage = rc;
        fail(r);
    }

    /* step 19: market-data descriptions (the stored cube's, unless the run's current data gave them), the
       grid's parse and code generation */
    if (state->gridClient.market.vars == nullptr) {
        if (TwvMarketVarsFromCube(state) != 0) failWith(r, 270);
        /* the scenarios perturb the stored cube's market variables: their table is made from them */
        if ((o.runFlags & OSTREL_RUN_STATES_TABLE) == 0) TwvScenCreateMktVarTable(state);
    }
    sendMarketDataDescs(state);
    expectJournals(r, 149);
    expectOk(r);
    timing(state, "Grid_code_parse_completed");
    TwvReadFileFromGrid(state, state->stmtTexts.codegenFile[0]);
    expectJournals(r, 150);
    expectOk(r);
    timing(state, "Grid_code_generation_completed");
    expectJournals(r);
    expectOk(r);

    /* steps 20 and 21: overrides, result sets, drivers */
    sendOverrides(state);
    TwvSendScenResults(state);
    if (o.interactiveMode == 1 || state->priceSetup.outDrvGrpRf != nullptr) {
        TwvSendCompleteDriverInstvarList(state);
    } else {
        TwvSendDriverInstvarList(state);
    }
    timing(state, "Sent_drivers_to_grid");
    /* the driver expansion table is written once the grid's expansion was read */
    if (state->priceSetup.outDrvGrpRf != nullptr && o.runType == OSTREL_TASK_STRESS)
        TwvOpenOutputHandle(state, state->priceSetup.outDrvGrpRf, &state->priceSetup.drvGrpTable);
    TwvReceiveDriverExpansion(state);
    TwvCloseDriversGroupsRFDS(state);
    timing(state, "Driver_expansion_received_from_grid");

    /* step 22: the benchmark tables the stored cube keeps */
    if (o.benchmarksPresent != 0) {
        const bool taken = TwvSendBenchmarks(state);
        timing(state, "Sent_benchmarks_to_grid");
        if (!taken) failWith(r, 858);
    }

    /* steps 23 and 24: the transformed base case, the base portfolio perturbations */
    transformBaseCase(r);
    if (TwvSendBasePortPerts(state) != 0) fail(r);
    timing(state, "Sent_portperts_to_grid");

    /* step 25: one more acknowledgement after post-pricing */
    if ((o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & kModePostPricing) != 0 ||
        state->gridClient.items.postPricingCount != 0) {
        expectJournals(r);
        expectOk(r, 830);
    }
    xpmlog(kGroup, 12, nullptr);
    state->gridClient.task.stressServing = 1;
    TwvProgressRow(state, r.task, "TWV_STRESS_FINI", 4016, 2, 2, 0);
}

void GridCommSetupStress(RGRDStr* state) {
    Run r{state, "TWV_DIST_PORT", "TWV_DIST_PORT_ERR", 4003};
    OSTREL_OPTIONS& o = state->options;
    const uint32_t source = static_cast<uint32_t>(state->engineFlags);

    /* step 1: positions, cross-class variables, scenario cash-flow objects */
    if ((source & kPositionsByReader) != 0 && state->positionReader == nullptr) {
        xpmlog(kGroup, 291, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    TwvSetupRunPositions(state);
    if (state->crossClassDefined == 0 && state->classVars.crossCount <= 0) {
        xpmlog(kGroup, 238, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    TwvCheckCrossClassPositions(state);
    TwvSetupScenCfObjInfo(state);

    /* step 2: connection, node names, options block, job information */
    TwvProgressRow(state, r.task, "TWV_DIST_PORT_INIT", 4001, 1, 2, 0);
    ConnectToGrid(state);
    if (syncHostNames(state, 1) != 0) fail(r);
    TwvPriceRunItems(state);
    if (sendOptions(state, &o) != 1) fail(r);
    if (TwvJobInfoExchange(state) != 0) fail(r);

    /* steps 3 to 5: scenario cash-flow objects, environment, user files */
    if (const int32_t rc = TwvSendScenCfObjInfo(state); rc != 0) fail(r);
    sendEnvironment(r);
    if (TwvSendUserFilesToGrid(state, &r.lastMessage) != 0) fail(r);

    /* step 6: a project with input methods sends its reference data and parameter matrices */
    const bool inputMethods = TwvProjectHasInputMethods(state);
    if (inputMethods) {
        TwvDebugTimingMessage0(state);
        sendReferenceData(r);
    }

    /* steps 7 and 8: the mitigation rows, counterparty and position descriptions, market-data descriptions and the
       grid's code */
    if (o.mitCount != 0) {
        const bool sent = sendMitDataDescs(state) == 0 && sendMitData(state) == 0;
        TwvMitCleanup(state);
        if (!sent) fail(r);
    }
    if (o.cptyCount != 0) sendCptyDataDescs(state);
    sendPositionDescs(state, 1);
    if (inputMethods) {
        if (o.userStates == 0) {
            TwvChannelWriter{state->gridChannel}.i32(-1);
        } else if (sendMarketDataDescs(state) != 0) {
            fail(r);
        }
        expectJournals(r, 301);
        expectOk(r, 201);
        timing(state, "Grid_srccode_processing_completed");
        TwvReadFileFromGrid(state, state->stmtTexts.codegenFile[0]);
        expectJournals(r, 301);
        expectOk(r, 201);
    }

    /* steps 9 and 10: key variables, interactive defaults, benchmarks, base case and perturbations */
    TwvSchemaFinalizeKeys(state);
    TwvValidateUIDefaults(state);
    if (o.benchmarksPresent != 0 && !TwvSendBenchmarks(state)) {
        xpmlog(kGroup, 858, nullptr);
        fail(r);
    }
    /* the user's current market data, dated the base date, is the base case sent and kept with the cube */
    if (o.userStates != 0 && state->gridClient.items.baseCaseRow == nullptr) {
        if (getCurrentData(state) != 0 || state->gridClient.market.currentRow == nullptr) fail(r);
        double* base = baseCaseRowOf(state, o.marketRowWidth);
        std::memcpy(base, state->gridClient.market.currentRow, uint64_t{8} * static_cast<uint64_t>(o.marketRowWidth));
        state->gridClient.items.baseCaseRow = base;
    }
    if (inputMethods) {
        if (o.userStates != 0 && sendBaseCase(state) != 0) fail(r);
        if (TwvSendBasePortPerts(state) != 0) fail(r);
        timing(state, "Sent_portperts_to_grid");
        if (TwvScenPerturbs(state) != 0) fail(r);
    }

    /* step 11: the counterparty rows, the position map and the positions */
    if (o.cptyCount != 0) {
        if (sendCptyData(state) != 0) fail(r);
        TwvCptyCleanup(state);
        TwvReadJournalsFromGrid(state);
    }
    if (sendPositionMap(state) != 0) fail(r);
    const bool readerKeeps = (source & kPositionsByReader) != 0 && (source & kReaderSendsNone) != 0;
    if (!readerKeeps && sendPositions(state) != QOV_OK) fail(r);

    /* step 12: the cube descriptor's objects */
    for (const int32_t kind : kDistributeObjects) {
        if (kind == kObjBaseCase && o.userStates == 0) {
            xpmlog(kGroup, 888, nullptr);
            continue;
        }
        TwvReadWriteObject(state, kind, TWV_CUBEOBJ_WRITE);
    }

    /* step 13: journals, scenario cash flows */
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 149, nullptr);
        fail(r);
    }
    if (state->debugFlag) xpslog("%s", "DEBUG:[GridCommSetupStress][calling TwvSendScenCfData]");
    if (const int32_t rc = TwvSendScenCfData(state); rc != 0) {
        r.lastMessage = rc;
        fail(r);
    }
    TwvCloseScenCfDataSets(state);

    /* step 14: the written cube's file names */
    if (o.filesPrefixLength != 0) {
        if (TwvReceiveFileNames(state) != 0) {
            xpmlog(kGroup, 608, nullptr);
            fail(r);
        }
    }

    /* step 15: the cross-class values, with or without a cube; the cube is written once its descriptor is */
    if (TwvReceiveClassVarValues(state) != 0) fail(r);
    TwvSequenceCommitCube(r);
    TwvProgressRow(state, r.task, "TWV_DIST_PORT_FINI", 4002, 2, 2, 0);
}
