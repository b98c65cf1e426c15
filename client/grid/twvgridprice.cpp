/*
** The PRICE send sequence: the checks before the grid is used, then every
** block of a pricing run in the order the General reads them, with its
** acknowledgements and journal relays, and what the grid returns about the
** written cube (file names, FX spots, cross-class values). Called by the
** run driver for PRICE (and the runs the front end turns into PRICE).
*/
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvstmtsvc.h"
#include "client/front/twvstore.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvcpty.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvposition.h"
#include "client/gui/twvgui.h"
#include "client/scenario/twvscen.h"
#include "client/tables/twvtables.h"
#include "methods/sefraneslots.h"
#include "qov/sup.h"
#include "skmem.h"

namespace {

constexpr int32_t kGroup = 975;
constexpr int32_t kFormatNumber = 113;
constexpr int32_t kDateWidth = 32;
constexpr int32_t kPartitionFactor = 6;          /* states per partition at least */
constexpr uint32_t kPositionsByReader = 0x2000u; /* positions come through the position-table reader */
constexpr uint32_t kReaderSendsNone = 0x3u;      /* with it, the positions are not sent */
constexpr uint32_t kModePostPricing = 0x100000u; /* mode flag: one more acknowledgement at the end */
constexpr uint32_t kProcPoolAlloc = 0x2000u;     /* host procedure pool: a plain allocation */
constexpr QovStatus kNoMemory = 0x803FC002u;     /* the client's answer when it cannot hold the FX spots */
const char kTask[] = "TWV_PRICE";

/* Objects of the cube descriptor written after pricing, in their order. */
constexpr int32_t kCubeObjects[] = {
    17,  /* CUBEINFO */    5,  /* HORIZONS */      6,  /* OUTVARS */          9,  /* CFDATES */
    15,  /* MKTVARDESCS */ 10, /* OUTPUT */        0,  /* OPTIONS */          1,  /* NNODES */
    16,  /* BASECASE */    19, /* HIERARCHY */     20, /* INSTTYPEWITHPOS */  7,  /* STATISTICS */
    21,  /* COMPVARS */    8,  /* UIDEFAULTS */    18, /* BENCHMARKDESCS */   2,  /* SCHEMA */
    23,  /* CPTYVARDESCS */ 24, /* CPTYOUTVARDESCS */ 25, /* MITVARDESCS */   26, /* ECONDATA */
    28,  /* UIEXTLINKS */  30, /* USERFILES */
};
constexpr int32_t kObjClassVars = 3;
constexpr int32_t kObjFxSpots = 22;

/* The PRICE sequence, and the start of the run for note 975/11. */
struct Run : TwvSequence {
    double start = 0;                        /* seconds */
    explicit Run(RGRDStr* s) : TwvSequence{s, kTask, "TWV_PRICE_ERR", 103} {}
};

[[noreturn]] void fail(Run& r) { TwvSequenceFail(r); }
[[noreturn]] void failWith(Run& r, int32_t number) { TwvSequenceFailWith(r, number); }
void expectOk(Run& r, int32_t number = 0) { TwvSequenceOk(r, number); }
void expectJournals(Run& r, int32_t number = 0) { TwvSequenceJournals(r, number); }

void timing(RGRDStr* state, const char* name) {
    TwvDebugTimingMessage(state, name, static_cast<int32_t>(std::strlen(name)));
}

/* A check before the grid is used: message N and the end of the run with code. */
[[noreturn]] void refuse(RGRDStr* state, int32_t number, int32_t code) {
    xpmlog(kGroup, number, nullptr);
    HandleXexit(state, code, 0);
}

/* Steps 1 and 2: the run's own checks before any row is written. */
void checkRun(RGRDStr* state) {
    const OSTREL_OPTIONS& o = state->options;
    if ((static_cast<uint32_t>(state->engineFlags) & kPositionsByReader) != 0 && state->positionReader == nullptr)
        refuse(state, 291, TWV_RC_IO);
    const int32_t states = state->runInfo.numReplications;
    if (states < 0) refuse(state, 209, TWV_RC_IO);
    if (o.baseCell == 0 || o.baseCellStat == -1) return;
    const int32_t threads = o.threadsPerNode;
    const int32_t nodes = state->nodesInUse;
    const int64_t partitions = state->cubeKind == 1 ? int64_t{threads} * nodes : threads;
    const int64_t least = kPartitionFactor * partitions;
    if (states < least) {
        if (state->cubeKind == 1) {
            xpmlog(kGroup, 2080, "%d %d %lld %d %lld %d", nodes, threads, static_cast<long long>(partitions), states,
                   static_cast<long long>(least), states / kPartitionFactor);
        } else {
            xpmlog(kGroup, 2082, "%lld %d %lld %d", static_cast<long long>(partitions), states,
                   static_cast<long long>(least), states / kPartitionFactor);
        }
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    if ((o.runFlags & OSTREL_RUN_POSTVARS) != 0) xpmlog(kGroup, 2083, nullptr);
    if (twvenv::listOf<DistortionMeasure>(state, SEFRANE_GET_DISTORTIONS) != nullptr) xpmlog(kGroup, 2084, nullptr);
    if (twvenv::userStatistics(state) != nullptr) xpmlog(kGroup, 2085, nullptr);
}

/*
** The ALLPRICE=, OUTINSTVALS=, MSGDS=, CASHFLOW= and ALLMITIGATION= tables
** of the run. On a grid OUTINSTVALS= (mode 1), MSGDS= and OUTALLSCORE= go
** to the host bridge: the nodes write them through the host's server
** component and the bridge takes their rows into the tables; the others,
** and all of them on one process (INSTVALS in its mode 2), come back
** through the General.
*/
void openGridTables(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    TwvOpenGridTable(state, state->outputRequests.allPrice.ref, g.outputs[3], "ALLPRICE");
    TwvOpenGridTable(state, state->outputRequests.instVals.ref, g.outputs[0], "INSTVALS");
    TwvOpenGridTable(state, state->outputRequests.msgDs.ref, g.outputs[7], "OBJMSGDS");
    TwvOpenGridTable(state, state->outputRequests.allScore.ref, g.outputs[4], "ALLSCORE");
    /* ALLMITIGATION=: the mitigation pass writes its lines (the request is dropped earlier in a run without mitigation rows) */
    TwvOpenGridTable(state, state->outputRequests.allMit.ref, g.outputs[2], "ALLMITIGATION");
    state->outputRequests.allMit.ref = nullptr;   /* the OUTPUT statement's table, for this run only */
    const bool grid = ActuallyUsingGrid(state) != 0;
    if (g.outputs[0].table != nullptr) g.instValsMode = grid ? 1 : 2;
    TwvBridgeOutputRef* const toBridge[2] = {&g.outputs[4], &g.outputs[7]}; /* ALLSCORE, OBJMSGDS */
    for (TwvBridgeOutputRef* o : toBridge)
        if (o->table != nullptr) o->forBridge = grid ? 1 : 0;
    TwvOpenCashflowTable(state);
}

/* OUTSIMSTATE= and OUTSTATES=: opened before the grid is used; the states come back after they are made. */
void openStatesTables(RGRDStr* state) {
    if ((state->options.runFlags & OSTREL_RUN_SIMSTATE_OUT) == 0) return;
    const RgrdOutputRequests& out = state->outputRequests;
    if (out.simState.ref != nullptr) TwvKeepOutputTable(state, out.simState.ref, TWV_OUT_SIMSTATE);
    if (out.states.ref != nullptr) TwvKeepOutputTable(state, out.states.ref, TWV_OUT_STATES);
}

}  // namespace

void TwvOpenCashflowTable(RGRDStr* state) {
    TwvGridClient& g = state->gridClient;
    /* CASHFLOW=: the pricing writes its lines, selected by the OUTPUT statement's cash-flow options */
    TwvOpenGridTable(state, state->outputRequests.cashFlow.ref, g.outputs[1], "CASHFLOW");
    state->outputRequests.cashFlow.ref = nullptr;   /* the OUTPUT statement's table, for this run only */
    TwvCashflowOptions& cf = g.items.cashflow;
    cf = TwvCashflowOptions{};
    cf.startDate = cf.endDate = skmissv_struct[SKMISS_STANDARD];
    if (g.outputs[1].table == nullptr) return;
    state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
    const RgrdScenCfOptions& from = state->outputOptions.scenCf;
    cf.legs = from.legCount > 0 ? from.legNames : nullptr;
    cf.legCount = cf.legs != nullptr ? from.legCount : 0;
    cf.startDate = from.start;
    cf.endDate = from.end;
    cf.scenarioName = from.scenName;
    cf.horizons = from.horizonCount > 0 ? from.horizons : nullptr;
    cf.horizonCount = cf.horizons != nullptr ? from.horizonCount : 0;
    cf.baseCase = from.baseCase;
}

namespace {

/* Steps 3 to 5: positions set up, "InstID" found, every cross-class variable a position variable. */
void checkPositions(RGRDStr* state) {
    TwvSetupRunPositions(state);
    const uint32_t runFlags = state->options.runFlags;
    const bool crossGiven = state->crossClassDefined != 0 || state->classVars.crossCount > 0;
    if (!crossGiven && (runFlags & OSTREL_RUN_STATES_ONLY) == 0)
        refuse(state, (runFlags & OSTREL_RUN_STATES_TABLE) != 0 ? 239 : 227, TWV_RC_IO);
    TwvCheckCrossClassPositions(state);
    /* a position of no instrument type of the environment would be priced as nothing: the run stops first */
    if (TwvCheckPositionTypes(state) != 0) HandleXexit(state, TWV_RC_INVALID, 0);
}

/* Step 7: the base-date note (975/115 when the market states come with the run). */
void noteBaseDate(RGRDStr* state) {
    if (state->options.userStates != 0) {
        xpmlog(kGroup, 115, nullptr);
        return;
    }
    char text[kDateWidth + 1];
    std::memset(text, ' ', kDateWidth);
    text[kDateWidth] = '\0';
    if (xpfs(&state->dateFormat, kDateWidth, state->options.baseDate, text) != 0) text[0] = '\0';
    int32_t b = 0, e = static_cast<int32_t>(std::strlen(text));
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    xpmlog(kGroup, 116, "%.*s", static_cast<int>(e - b), text + b);
}

/* Step 10 in grid mode: the job information; a refusal fails. */
void jobInformation(Run& r) {
    if (TwvJobInfoExchange(r.state) != 0) fail(r);
}

/* Step 20: the market states by their source; true when states were sent. */
bool sendStates(Run& r) {
    RGRDStr* state = r.state;
    if (state->options.userStates != 0) {
        if (sendMarketData(state) != 0) fail(r);
        return false;
    }
    int32_t rc = 0;
    switch (state->analysisItem.method) {
    case 1: return false;
    case 6:
    case 10:
        if ((state->options.runFlags & OSTREL_RUN_COVARIANCE) != 0) rc = sendCovMatrixData(state);
        else rc = TwvCheckCovHistory(state) != 0 ? 1 : sendCovHistData(state);
        break;
    case 7: rc = sendMCSimData(state); break;
    case 8:
    case 9: rc = sendMarketData(state); break;
    default: break;
    }
    if (rc != 0) fail(r);
    return true;
}

/* Step 33: the FX spots of the written cube; the channel stays in step whatever the client can hold. */
void receiveFxSpots(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    int32_t n = 0;
    if (ch->read(ch, &n, 4, intmap) != QOV_OK) return;
    TwvFxSpots& fx = state->gridClient.task.fx;
    if (n <= 0) {
        fx = TwvFxSpots{};
        fx.count = n;
        state->fxSpots = &fx;
        TwvReadWriteObject(state, kObjFxSpots, TWV_CUBEOBJ_WRITE);
        return;
    }
    /* sized in 64 bits: no count the General sends can wrap the sizes */
    const uint64_t count = static_cast<uint64_t>(n);
    QOVPool* pool = state->procPool;
    auto* codes = static_cast<char*>(pool->alloc(pool, 3 * count, QOV_ALLOC_ZERO));
    auto* rates = static_cast<double*>(pool->alloc(pool, 8 * count, QOV_ALLOC_ZERO));
    const int32_t answer = codes != nullptr && rates != nullptr ? 0 : static_cast<int32_t>(kNoMemory);
    ch->write(ch, &answer, 4);
    if (answer != 0) {
        if (codes != nullptr) pool->free(pool, codes);
        if (rates != nullptr) pool->free(pool, rates);
        return;
    }
    if (ch->read(ch, codes, static_cast<int64_t>(3 * count), state->gridClient.charMap) != QOV_OK ||
        ch->read(ch, rates, static_cast<int64_t>(8 * count), dblmap) != QOV_OK) {
        pool->free(pool, codes);
        pool->free(pool, rates);
        return;
    }
    fx.count = n;
    fx.codes = codes;
    fx.rates = rates;
    state->fxSpots = &fx;
    TwvReadWriteObject(state, kObjFxSpots, TWV_CUBEOBJ_WRITE);
}

}  // namespace

/*
** An output table of the grid's data sets opened for output into its slot
** before the grid is used: the requests then name it, and its rows come
** back after pricing. A table that cannot be opened ends the run (1012).
*/
void TwvOpenGridTable(RGRDStr* state, const QovpTableRef* ref, TwvBridgeOutputRef& slot, const char* name) {
    if (ref == nullptr || slot.table != nullptr) return;
    XoOpenBlock ob;
    TwvReadBlock(ref, &ob);
    ob.mode = XO_MODE_OUTPUT;
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st != XO_OK || t == nullptr) {
        xprrlog(static_cast<QovStatus>(st));
        xpmlog(kGroup, 3052, "%s", name);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    slot.table = t;
    slot.forBridge = 0;
}

void TwvSequenceSendEnvironment(TwvSequence& r) {
    RGRDStr* state = r.state;
    const char* metadata = state->storePaths.project;
    const char* staticData = state->storePaths.data;
    bool metadataFailed = false;
    if (TwvSendFile(state, metadata) != QOV_OK) {
        xpmlog(kGroup, 113, "%s", metadata);
        r.lastMessage = 113;
        metadataFailed = true;
    }
    timing(state, "Sent_env_metadata_to_grid");
    if (staticData[0] != '\0') {
        if (TwvSendFile(state, staticData) != QOV_OK) {
            xpmlog(kGroup, 113, "%s", staticData);
            r.lastMessage = 113;
            timing(state, "Sent_env_staticdata_to_grid");
            TwvSequenceFail(r);
        }
    } else {
        TwvSendMemPtr(state, nullptr, 0, "Riskenv Static Data");
    }
    timing(state, "Sent_env_staticdata_to_grid");
    if (metadataFailed) TwvSequenceFail(r);
    TwvSequenceJournals(r, 301);
    TwvSequenceOk(r, 201);
}

void TwvSequenceFail(TwvSequence& r) {
    xpmlog(kGroup, 103, nullptr);
    TwvProgressRow(r.state, r.task, r.errAction, r.lastMessage, 2, 2, 1);
    HandleXexit(r.state, TWV_RC_IO, 0);
}

void TwvSequenceCommitCube(TwvSequence& r) {
    RGRDStr* state = r.state;
    if (state->cubeDescStore.store != nullptr) {
        if (TwvCommitCubeDesc(state) != 0) {
            /* nothing points at the files this run wrote: they go too */
            TwvRemoveRunCubeFiles(state);
            r.lastMessage = 236;
            TwvSequenceFail(r);
        }
        state->cubeDescComplete = 1;
    }
    if (state->options.filesPrefixLength != 0 && (state->options.runFlags & OSTREL_RUN_GENERIC) == 0) {
        const char* name = state->stmtTexts.cubeName;
        xpmlog(kGroup, 235, "%s", name != nullptr ? name : "");
    }
}

void TwvSequenceFailWith(TwvSequence& r, int32_t number) {
    xpmlog(kGroup, number, nullptr);
    r.lastMessage = number;
    TwvSequenceFail(r);
}

void TwvSequenceJournals(TwvSequence& r, int32_t number) {
    if (TwvReadJournalsFromGrid(r.state) == 0) return;
    if (number != 0) TwvSequenceFailWith(r, number);
    TwvSequenceFail(r);
}

void TwvSequenceOk(TwvSequence& r, int32_t number) {
    if (TwvReadGridStatus(r.state) == TWV_WORD_OK) return;
    if (number != 0) TwvSequenceFailWith(r, number);
    TwvSequenceFail(r);
}

void TwvSetupRunPositions(RGRDStr* state) {
    setupPositionXV(state);
    TwvPositions& p = state->gridClient.positions;
    if (p.idxInstId >= 0) return;
    for (int32_t i = 0; i < p.pos.count; ++i) {
        const char* name = p.pos.info[i].name;
        if (twvSameNameFold(name, static_cast<int32_t>(strnlen(name, TWV_NAME_CHARS)), "InstID", 6)) {
            p.idxInstId = i;
            return;
        }
    }
}

void TwvCheckCrossClassPositions(RGRDStr* state) {
    const TwvPositions& p = state->gridClient.positions;
    TwvCrossClassVar* const* cross = state->classVars.crossVars;
    for (int32_t i = 0; cross != nullptr && i < state->classVars.crossCount; ++i) {
        const TwvCrossClassVar& v = *cross[i];
        if (TwvFindPositionNamInfo(p.pos.info, p.pos.count, v.name, v.nameLength) >= 0) continue;
        xpmlog(kGroup, 709, "%.*s", static_cast<int>(v.nameLength), v.name);
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

int32_t TwvReceiveClassVarValues(RGRDStr* state) {
    TwvTaskResults& t = state->gridClient.task;
    const int32_t n = state->classVars.crossCount > 0 ? state->classVars.crossCount : 0;
    t.classVarValues = nullptr;
    t.classVarCount = 0;
    if (n > 0) {
        auto* pool = reinterpret_cast<QovProcPool*>(state->procMemPool);
        auto* values = static_cast<int32_t*>(vmalcp_handler(pool, uint64_t{4} * static_cast<uint64_t>(n),
                                                             kProcPoolAlloc));
        if (values == nullptr) return 1;
        QovGridChannel* ch = state->gridChannel;
        for (int32_t i = 0; i < n; ++i)
            if (ch->read(ch, &values[i], 4, intmap) != QOV_OK) return 1;
        t.classVarValues = values;
        t.classVarCount = n;
    }
    TwvReadWriteObject(state, kObjClassVars, TWV_CUBEOBJ_WRITE);
    TwvReadWriteNameInfo(state, state->classVars.crossNameInfo, TWV_CUBEOBJ_WRITE);
    return 0;
}

void TwvSendHorizons(RGRDStr* state) {
    TwvDebugTimingMessage0(state);
    if (state->debugFlag) xpmlog(kGroup, 507, nullptr);
    const RgrdHorizons& h = state->queryResults.horizons;
    const TwvChannelWriter w{state->gridChannel};
    const int32_t n = h.values != nullptr && h.dates != nullptr ? h.count : 0;
    w.i32(n);
    if (n > 0) {
        w.bytes(h.values, int64_t{4} * n);
        w.bytes(h.dates, int64_t{8} * n);
    }
    timing(state, "Sent_horizons_to_grid");
}

/*
** The cube record and counts of the run that the options stream carries,
** taken from the state record as the price statement left it.
*/
void TwvPriceRunItems(RGRDStr* state) {
    TwvRunItems& it = state->gridClient.items;
    TwvCubeRecord& c = it.cube;
    const RgrdAnalysisItem& a = state->analysisItem;
    c.formatNumber = kFormatNumber;
    c.cubeDateTime = state->cubeHeader.cubeDateTime;
    c.alertDateTime = state->cubeHeader.alertDateTime;
    c.expireDateTime = state->cubeHeader.expireDateTime;
    c.stateMethod = a.method;
    /* the market variables the states are made of (the grid's risk factors), not the
       market-variable table, whose count holds the two head columns too; a run that
       binds no market data takes a delta-normal cube's stored risk factors, or else
       keeps the stored table's count */
    const int32_t bound = state->gridClient.market.numMarketVars;
    const TwvCubeDesc& stored = state->cubeDesc;
    const bool storedFactors = a.method == 10 && stored.simRfNames != nullptr && stored.simRfCount > 0;
    c.stateVarCount = bound > 0 ? bound : storedFactors ? stored.simRfCount : state->options.marketVarCount;
    static_assert(sizeof c.analysisName == sizeof a.name + 1 && sizeof c.interval >= sizeof a.interval);
    std::memcpy(c.analysisName, a.name, sizeof a.name);
    c.analysisName[sizeof a.name] = '\0';
    std::memset(c.interval, 0, sizeof c.interval);
    std::memcpy(c.interval, a.interval, sizeof a.interval);
    c.extra[0] = a.spare[0];
    c.extra[1] = a.spare[1];
    c.horizonCount = state->queryResults.horizons.count;
    c.replications = state->runInfo.numReplications;
    it.numStates = state->runInfo.numReplications;
    it.nettingType = state->runInfo.nettingType;
    if (it.storedNodeCount <= 0) it.storedNodeCount = state->nodesInUse;
    it.mcSimulations = state->priceSetup.mcSimulations;
    it.varianceReduction = state->priceSetup.varianceReduction;
    it.hdfsPartitionMode = state->priceSetup.hdfsPartitions;
    it.crossClassCount = state->classVars.crossCount;
    it.priceBy = state->cubeKind;
    it.horizonIndexes = state->priceSetup.horizonIndexCount > 0 ? state->priceSetup.horizonIndexes : nullptr;
    it.horizonIndexCount = it.horizonIndexes != nullptr ? state->priceSetup.horizonIndexCount : 0;
}

void GridCommPrice(RGRDStr* state) {
    Run r{state};
    OSTREL_OPTIONS& o = state->options;
    r.start = TwvCurrentTime(state->perfExt);
    checkRun(state);

    TwvProgressRow(state, kTask, "TWV_PRICE_INIT", 4013, 1, 2, 0);
    checkPositions(state);
    const bool statesOnly = (o.runFlags & OSTREL_RUN_STATES_ONLY) != 0;
    if (!statesOnly) TwvSetupScenCfObjInfo(state);
    noteBaseDate(state);
    if (!statesOnly) openGridTables(state);
    openStatesTables(state);
    const bool statesTables = (o.runFlags & OSTREL_RUN_SIMSTATE_OUT) != 0;

    /* steps 8 to 10: connection, node names, options block, job information */
    ConnectToGrid(state);
    if (syncHostNames(state, 1) != 0) fail(r);
    if (!ActuallyUsingGrid(state) && state->cubeKind == 3) {
        state->cubeKind = 1;
        xpmlog(kGroup, 2066, nullptr);
    }
    TwvPriceRunItems(state);
    if (sendOptions(state, &o) != 1) fail(r);
    jobInformation(r);

    /* steps 11 to 19: environment, user files, horizons, output variables, market descriptions, base case */
    TwvSequenceSendEnvironment(r);
    if (o.interactiveMode == 0 && TwvSendUserFilesToGrid(state, &r.lastMessage) != 0) fail(r);
    TwvSendHorizons(state);
    sendOutvarDescs(state);
    if (o.userStates == 0 && sendMarketDataDescs(state) != 0) fail(r);
    if (!statesOnly) {
        const int32_t rc = TwvSendScenCfObjInfo(state);
        if (rc != 0) {
            r.lastMessage = rc;
            fail(r);
        }
    }
    if (sendBaseCase(state) != 0) fail(r);
    const bool statesSent = sendStates(r);

    if (statesOnly) {
        /* step 21: no pricing and no cube */
        if (statesSent) {
            expectJournals(r);
            expectOk(r);
        }
        if (statesTables && TwvStatesDS(state) != 0) fail(r);
        TwvProgressRow(state, kTask, "TWV_PRICE_FINI", 4014, 2, 2, 0);
        return;
    }

    /* step 22: reference data and parameter matrices */
    TwvDebugTimingMessage0(state);
    TwvSendDataRefDesc(state, &state->inputTable);
    timing(state, "Sending_econ_data");
    const int32_t pmx = TwvSendPMX(state);
    const bool pmxRelayed = TwvReadJournalsFromGrid(state) == 0;
    if (TwvReadGridStatus(state) != TWV_WORD_OK || pmx != 0 || !pmxRelayed) failWith(r, 2113);

    /* steps 23 and 24: write requests, position descriptions, scenario cash flows */
    if ((o.runFlags & OSTREL_RUN_NODE_TABLES) != 0) sendDSWriteRequests(state);
    if (o.mitCount != 0) {
        const bool sent = sendMitDataDescs(state) == 0 && sendMitData(state) == 0;
        TwvMitCleanup(state);
        if (!sent) fail(r);
    }
    if (o.cptyCount != 0) sendCptyDataDescs(state);
    sendPositionDescs(state, static_cast<int32_t>(o.runFlags & OSTREL_RUN_DISTRIBUTE_POS));
    if (state->debugFlag) xpslog("%s", "DEBUG:[GridCommPrice][calling TwvSendScenCfData]");
    if (const int32_t rc = TwvSendScenCfData(state); rc != 0) {
        r.lastMessage = rc;
        fail(r);
    }

    /* step 25: market descriptions of supplied states, the first return file */
    if (o.userStates != 0) sendMarketDataDescs(state);
    expectJournals(r, 149);
    expectOk(r);
    TwvReadFileFromGrid(state, state->stmtTexts.codegenFile[0]);
    expectJournals(r, 150);
    expectOk(r);
    if (statesSent) {
        expectJournals(r);
        expectOk(r);
    }

    /* step 26: the states tables, schemas and interactive defaults */
    if (statesTables && TwvStatesDS(state) != 0) fail(r);
    expectJournals(r);
    expectOk(r);
    TwvSchemaSendInfo(state);
    TwvSchemaSendData(state);
    TwvSchemaFinalizeKeys(state);
    TwvValidateUIDefaults(state);
    TwvSchemaSendProcVars(state);
    if (o.benchmarksPresent != 0) {
        const int32_t info = TwvSendBenchInfo(state);
        const int32_t rows = info == 0 ? TwvSendBenchData(state) : 0;
        if (TwvReadGridStatus(state) != TWV_WORD_OK || info != 0 || rows != 0) failWith(r, 858);
    }

    /* step 27: counterparty rows, position map and positions */
    if (o.cptyCount != 0) {
        if (sendCptyData(state) != 0) fail(r);
        TwvCptyCleanup(state);
        TwvReadJournalsFromGrid(state);
    }
    if (sendPositionMap(state) != 0) fail(r);
    const uint32_t source = static_cast<uint32_t>(state->engineFlags);
    const bool readerKeeps = (source & kPositionsByReader) != 0 && (source & kReaderSendsNone) != 0;
    if (!readerKeeps && sendPositions(state) != QOV_OK) fail(r);

    /* step 28: the status after pricing */
    if (TwvReadGridStatus(state) != TWV_WORD_OK) {
        xpmlog(kGroup, 269, nullptr);
        r.lastMessage = 269;
        TwvReadJournalsFromGrid(state);
        fail(r);
    }
    if (state->debugFlag) xpmlog(kGroup, 556, nullptr);

    /* steps 29 to 31: readers closed, the states count of a delta-normal run, the cube objects */
    TwvCloseScenCfDataSets(state);
    if (state->gridClient.outputs[1].table != nullptr) HandleCashFlowDataSet(state);
    if (state->gridClient.outputs[2].table != nullptr) HandleAllMitigationDataSet(state);
    if (state->gridClient.outputs[0].table != nullptr) HandleInstValDataSet(state);
    if (state->analysisItem.method == 10) {
        state->runInfo.numReplications /= 2;
        state->priceSetup.replications *= 0.5;
    }
    for (const int32_t kind : kCubeObjects) TwvReadWriteObject(state, kind, TWV_CUBEOBJ_WRITE);
    FreeMarketData(state);

    /* step 32: the table of all prices and the methods' messages, journals, the balances, user files removed, status */
    if (state->gridClient.outputs[3].table != nullptr) HandleAllPriceDataSet(state);
    if (state->gridClient.outputs[7].table != nullptr) HandleObjMsgDsDataSet(state);
    if (state->gridClient.outputs[4].table != nullptr && (o.runFlags & OSTREL_RUN_SCORES_OUT) != 0 &&
        TwvScoreDS(state) != QOV_OK)
        fail(r);
    expectJournals(r, 226);
    /* the balances follow the journals that end the positions' step on the grid */
    if ((o.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
        o.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
        TwvTmxBalDS(state);
    }
    if (o.interactiveMode == 0 && TwvRemoveUserFilesFromGrid(state, &r.lastMessage) != 0) fail(r);
    expectJournals(r);
    expectOk(r);

    /* step 33: file names and FX spots of the written cube */
    const bool cube = o.filesPrefixLength != 0;
    if (cube) {
        if (TwvReceiveFileNames(state) != 0) failWith(r, 608);
        receiveFxSpots(state);
    }

    /* step 34: the acknowledgement of the end, and one more after post-pricing */
    expectJournals(r);
    expectOk(r);
    if ((o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & kModePostPricing) != 0 ||
        state->gridClient.items.postPricingCount != 0) {
        expectJournals(r);
        expectOk(r, 830);
    }

    /* steps 35 to 37 */
    if (cube && TwvReceiveClassVarValues(state) != 0) fail(r);
    TwvSequenceCommitCube(r);
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0)
        xpmlog(kGroup, 11, "%.0f", TwvCurrentTime(state->perfExt) - r.start);
    xpmlog(kGroup, 12, nullptr);
    TwvProgressRow(state, kTask, "TWV_PRICE_FINI", 4014, 2, 2, 0);
}
