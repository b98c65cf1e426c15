/*
** The LOAD_VALUES send sequence: a cube built from instrument values the
** user supplies. The checks before the grid is used, then the blocks the
** General reads for that run type in their order (options, environment,
** horizons, output variables, parameter matrices, position descriptions
** and map, the instrument values), the tables it streams back and what it
** returns about the written cube.
*/
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvpmx.h"
#include "client/front/twvstore.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvposition.h"
#include "client/gui/twvgui.h"
#include "client/tables/twvtables.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kDateWidth = 32;
constexpr uint32_t kPositionsByReader = 0x2000u;   /* positions come through the position-table reader */
constexpr uint32_t kReaderSendsNone = 0x3u;        /* with it, the positions are not sent */
constexpr uint32_t kReaderHasValues = 0x4u;        /* with it, the instrument values are not sent */
const char kTask[] = "TWV_LOAD_VALUES";

/* Objects of the cube descriptor written after the values are loaded, in their order. */
constexpr int32_t kCubeObjects[] = {
    17, /* CUBEINFO */      5,  /* HORIZONS */   6,  /* OUTVARS */          9,  /* CFDATES */
    15, /* MKTVARDESCS */   10, /* OUTPUT */     0,  /* OPTIONS */          1,  /* NNODES */
    19, /* HIERARCHY */     20, /* INSTTYPEWITHPOS */ 7, /* STATISTICS */   21, /* COMPVARS */
    8,  /* UIDEFAULTS */    18, /* BENCHMARKDESCS */  2, /* SCHEMA */       25, /* MITVARDESCS */
    28, /* UIEXTLINKS */    26, /* ECONDATA */   30, /* USERFILES */
};

[[noreturn]] void refuse(RGRDStr* state, int32_t number, int32_t code) {
    xpmlog(kGroup, number, nullptr);
    HandleXexit(state, code, 0);
}

void timing(RGRDStr* state, const char* name) {
    TwvDebugTimingMessage(state, name, static_cast<int32_t>(std::strlen(name)));
}

/* The base-date note; this run has no note for states that come with it. */
void noteBaseDate(RGRDStr* state) {
    char text[kDateWidth + 1];
    std::memset(text, ' ', kDateWidth);
    text[kDateWidth] = '\0';
    if (xpfs(&state->dateFormat, kDateWidth, state->options.baseDate, text) != 0) text[0] = '\0';
    int32_t b = 0, e = static_cast<int32_t>(std::strlen(text));
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    xpmlog(kGroup, 116, "%.*s", static_cast<int>(e - b), text + b);
}

}  // namespace

void GridCommLoadValues(RGRDStr* state) {
    TwvSequence r{state, kTask, "TWV_LOAD_VALUES_ERR", 103};
    OSTREL_OPTIONS& o = state->options;
    const uint32_t source = static_cast<uint32_t>(state->engineFlags);
    if ((source & kPositionsByReader) != 0 && state->positionReader == nullptr) refuse(state, 291, TWV_RC_IO);
    TwvProgressRow(state, kTask, "TWV_LOAD_VALUES_INIT", 4011, 1, 2, 0);
    const bool keptWithCube = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    if (keptWithCube) TwvSetupRunPositions(state);
    TwvSetupPricesXV(state);
    const bool crossGiven = state->crossClassDefined != 0 || state->classVars.crossCount > 0;
    if (!crossGiven && (o.runFlags & OSTREL_RUN_STATES_ONLY) == 0)
        refuse(state, (o.runFlags & OSTREL_RUN_STATES_TABLE) != 0 ? 239 : 227, TWV_RC_IO);
    TwvCheckCrossClassPositions(state);
    noteBaseDate(state);
    TwvOpenGridTable(state, state->outputRequests.allPrice.ref, state->gridClient.outputs[3], "ALLPRICE");
    TwvOpenGridTable(state, state->outputRequests.msgDs.ref, state->gridClient.outputs[7], "OBJMSGDS");

    /* connection, node names, options, job information, environment */
    ConnectToGrid(state);
    if (syncHostNames(state, 1) != 0) TwvSequenceFail(r);
    TwvPriceRunItems(state);
    if (sendOptions(state, &o) != 1) TwvSequenceFail(r);
    if (TwvJobInfoExchange(state) != 0) TwvSequenceFail(r);
    TwvSequenceSendEnvironment(r);

    /* horizons, output variables, parameter matrices */
    TwvSendHorizons(state);
    sendOutvarDescs(state);
    const int32_t pmx = TwvSendPMX(state);
    const bool pmxRelayed = TwvReadJournalsFromGrid(state) == 0;
    if (TwvReadGridStatus(state) != TWV_WORD_OK || pmx != 0 || !pmxRelayed) TwvSequenceFailWith(r, 2113);

    /* write requests, mitigation descriptions and rows, position descriptions, market descriptions, the first return file */
    if ((o.runFlags & OSTREL_RUN_NODE_TABLES) != 0) sendDSWriteRequests(state);
    if (o.mitCount != 0) {
        const bool sent = sendMitDataDescs(state) == 0 && sendMitData(state) == 0;
        TwvMitCleanup(state);
        if (!sent) TwvSequenceFail(r);
    }
    sendPositionDescs(state, static_cast<int32_t>(o.runFlags & OSTREL_RUN_DISTRIBUTE_POS));
    if (o.userStates != 0 && sendMarketDataDescs(state) != 0) HandleXexit(state, TWV_RC_IO, 0);
    TwvSequenceJournals(r, 149);
    TwvSequenceOk(r);
    TwvReadFileFromGrid(state, state->stmtTexts.codegenFile[0]);
    TwvSequenceJournals(r, 150);
    TwvSequenceOk(r);

    /* schemas and interactive defaults, benchmarks */
    TwvDebugTimingMessage0(state);
    TwvSchemaSendInfo(state);
    TwvSchemaSendData(state);
    TwvSchemaFinalizeKeys(state);
    TwvValidateUIDefaults(state);
    TwvSchemaSendProcVars(state);
    timing(state, "Sent_schemas_to_grid");
    if (o.benchmarksPresent != 0) {
        TwvDebugTimingMessage0(state);
        const bool taken = TwvSendBenchmarks(state);
        timing(state, "Sent_benchmarks_to_grid");
        if (!taken) TwvSequenceFailWith(r, 858);
    }

    /* base case and market data of supplied states */
    if (o.userStates != 0) {
        if (sendBaseCase(state) != 0 || sendMarketData(state) != 0) TwvSequenceFail(r);
    } else {
        xpmlog(kGroup, 2093, nullptr);
    }

    /* position map, positions, instrument values */
    if (sendPositionMap(state) != 0) TwvSequenceFail(r);
    const bool readerKeeps = (source & kPositionsByReader) != 0 && (source & kReaderSendsNone) != 0;
    if (keptWithCube && !readerKeeps && sendPositions(state) != QOV_OK) TwvSequenceFail(r);
    const bool readerHasValues = (source & kPositionsByReader) != 0 && (source & kReaderHasValues) != 0;
    if (!readerHasValues && TwvSendPriceValues(state) != 0) TwvSequenceFail(r);
    if (TwvReadGridStatus(state) != TWV_WORD_OK) {
        xpmlog(kGroup, 269, nullptr);
        r.lastMessage = 269;
        TwvReadJournalsFromGrid(state);
        TwvSequenceFail(r);
    }
    if (state->debugFlag) xpmlog(kGroup, 556, nullptr);

    /* the tables the grid streams back, the cube descriptor's objects */
    if (state->gridClient.outputs[3].table != nullptr) HandleAllPriceDataSet(state);
    if (state->gridClient.outputs[7].table != nullptr) HandleObjMsgDsDataSet(state);
    for (const int32_t kind : kCubeObjects) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_WRITE);
    FreeMarketData(state);
    TwvSequenceJournals(r, 226);

    /* the written cube's file names and cross-class values */
    if (o.filesPrefixLength != 0) {
        if (TwvReceiveFileNames(state) != 0) TwvSequenceFailWith(r, 608);
        if (TwvReceiveClassVarValues(state) != 0) TwvSequenceFail(r);
    }
    TwvSequenceCommitCube(r);
    TwvProgressRow(state, kTask, "TWV_LOAD_VALUES_FINI", 4012, 2, 2, 0);
}
