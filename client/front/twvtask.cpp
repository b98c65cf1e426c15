/*
** The procedure statement's branch of the interpreter: the common options,
** the check of the task kind, the set-up of each task kind (pricing kinds
** to the PRICE handler, STRESS and MTM with a cube to the STRESS handler,
** the kinds that read or make a stored cube here) and the common tail of
** alongside block size, debug switches, file I/O check, zero holdings and
** unique identifiers. Called by Parse.
*/
#include "twvtask.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "client/admin/twvadmin.h"
#include "client/cube/twvcube.h"
#include "client/grid/twvgrid.h"
#include "client/scenario/twvscen.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "rgrdrun.h"
#include "skmem.h"
#include "twvenv.h"
#include "twvhorizon.h"
#include "twvparse.h"
#include "twvprice.h"
#include "twvslots.h"
#include "twvstmtsvc.h"
#include "twvstore.h"
#include "twvstress.h"
#include "twvtavrel.h"

namespace {

/* Kinds whose zero holdings are valued unless VALUE_ZERO_HOLDING says otherwise. */
constexpr uint64_t kKindsZeroHolding = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_RUNPROJECT) |
                                       (1u << TWV_TASK_SIMULATE) | (1u << TWV_TASK_DISTRIBUTE) |
                                       (1u << TWV_TASK_MTM) | (1u << TWV_TASK_LOAD_VALUES);

/* Version of the cube descriptors a run writes. */
constexpr int32_t kCubeDescVersion = 175;

// kRunQryInstVars is two bits, 0x40000 and 0x8000, and the second is kRunDistPos. A run that sets
// it therefore also counts as one with distributed positions when portQueryKind tests the stored
// flags.
constexpr uint32_t kRunSkipBase = 0x20, kRunBaseOnly = 0x800, kRunNoCube = 0x1000, kRunDistPos = 0x8000,
                   kRunQryInstVars = 0x48000, kRunPostPricing = 0x200000;
constexpr uint32_t kModeValuesSingle = 0x1, kModeValuesGrid = 0x10, kModePlMethods = 0x100,
                   kModeLoadValues = 0x200, kModeResetCf = 0x1000000;
// Used by queryKind when the option is absent, and also when the given value is missing, zero or
// negative, so the tolerance it stores is above zero.
constexpr double kDefaultSingular = 1e-8;
constexpr int32_t kDefaultMaxRfimVars = 10;

// Writes the note and then ends the run with the exit code. It is declared noreturn, so
// HandleXexit must not come back; callers rely on this and use pointers and results after the
// check without an else branch.
[[noreturn]] void leave(RGRDStr* state, int32_t note, int32_t code) {
    xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}

double missing() { return skmissv_struct[SKMISS_STANDARD]; }

/*
** A table the task never writes, named by the option of slot: the step
** would end without it, so it is refused naming the option, the task and
** the table.
*/
void refuseUnwritten(RGRDStr* state, const QovpStmtNode* node, int32_t slot, const char* option) {
    const QovpTableRef* ref = twvSlotTable(node, slot);
    if (ref == nullptr) return;
    // The last three parts build the table's name: libref MKT with member VALS gives MKT.VALS, an
    // empty libref drops the dot, and a path, where there is one, stands in for the member name.
    xpmlog(TWV_MSG_GROUP, 3948, "%s %s %s%s%s", option, TwvGetTaskName(state), ref->libref,
           ref->libref[0] != '\0' ? "." : "", ref->path != nullptr ? ref->path : ref->member);
    HandleXexit(state, TWV_RC_INPUT, 0);
}

/* The bits every task kind takes from the procedure statement. */
void commonTail(RGRDStr* state, const QovpStmtNode* node) {
    // Runs after byTaskKind, so it works on options that a kind may have read back from a stored
    // cube. The debug switches only add bits; they do not clear ones that are already there.
    OSTREL_OPTIONS& o = state->options;
    o.alongsideBlockSize = twvSlotInt(node, 62, OSTREL_DEFAULT_ALONGSIDE_BLOCK);
    if (state->debugParse) o.runFlags |= OSTREL_RUN_DEBUG_PARSE;
    if (state->debugPortPerts) o.runFlags |= OSTREL_RUN_DEBUG_PORTPERTS;
    if (state->debugMemUsage) o.runFlags |= OSTREL_RUN_DEBUG_MEMUSAGE;
    if (state->debugTiming) {
        o.runFlags |= OSTREL_RUN_TIMING;
        state->runInfo.timingStart = zdattim();
    }
    if (twvFlag(node, 19)) o.modeFlags |= OSTREL_MODE_DEBUG_INSTVALS;
    if (twvFlag(node, 17)) o.modeFlags |= OSTREL_MODE_PROBE_DETAIL;
    // This is the kind as byTaskKind left it: RUNPROJECT and SIMULATE arrive here as PRICE, and
    // MTM as PRICE or, with a cube name, as STRESS. The default for zero holdings follows the
    // changed kind.
    const int32_t kind = state->taskKind;
    // The option has three cases: given as nonzero sets the bit, given as 0 clears it even for a
    // kind that has it by default, and not given takes the default of the kind. A kind without a
    // default keeps whatever bit is in the options already.
    if (twvSlotGiven(node, 104)) {
        if (twvSlotInt(node, 104, 0) != 0) {
            o.modeFlags |= OSTREL_MODE_ZERO_HOLDING;
        } else {
            o.modeFlags &= ~OSTREL_MODE_ZERO_HOLDING;
        }
    } else if (twvKindIn(kind, kKindsZeroHolding) ||
               (kind == TWV_TASK_STRESS && state->cubeVersion < kCubeDescVersion)) {
        o.modeFlags |= OSTREL_MODE_ZERO_HOLDING;
    }
    // Unlike zero holdings this has no default by kind: when the option is not given the bit stays
    // as the set-up of the kind left it.
    if (twvSlotGiven(node, 111)) {
        if (twvSlotInt(node, 111, 0) != 0) {
            o.modeFlags |= OSTREL_MODE_UNIQUE_INSTIDS;
        } else {
            o.modeFlags &= ~OSTREL_MODE_UNIQUE_INSTIDS;
        }
    }
}

/*
** Open the stored cube of the cube name and read its version; a failure
** ends the run (note 121), except the result 1 of a cleaning run, which ends it with 0.
*/
void openStoredCube(RGRDStr* state) {
    const int32_t rc = TwvOpenCubeDesc(state);
    // Must come before the general test of rc: there a cleaning run with result 1 would write note
    // 121 and exit with 1 instead of ending well.
    if (rc == 1 && state->taskKind == TWV_TASK_CLEAN) HandleXexit(state, TWV_RC_OK, 0);
    if (rc != 0) {
        char shown[1024];
        twvShownCubeName(state, shown, sizeof shown);
        xpmlog(TWV_MSG_GROUP, 121, "%s", shown);
        HandleXexit(state, rc, 0);
    }
    TwvReadVersion(state);
}

/* "LOAD_HDFS_PARTITIONS" (slot 99) for a cube of kind 2 or 3. */
void partitionMode(RGRDStr* state, const QovpStmtNode* node) {
    if (state->cubeKind != 2 && state->cubeKind != 3) return;
    const int32_t mode = twvSlotInt(node, 99, 0);
    // A mode of 0 means not asked for and leaves the setting as it is. The callers that open a
    // stored cube do so first, because the test above needs its cubeKind.
    if (mode != 0) state->priceSetup.hdfsPartitions = mode;
}

/* The exported stores of slot 19 (note 120 and 1012 on failure). */
void loadStores(RGRDStr* state, const QovpStmtNode* node) {
    state->storeLibref = twvLibrefOf(state, node, 19);
    if (LoadJQXItemStore(state) != 0) leave(state, 120, TWV_RC_IO);
}

/* Run date of DISTRIBUTE and LOAD_VALUES. */
void runDate(RGRDStr* state, const QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    o.baseDate = twvSlotNumber(node, 10, missing());
    // A date of zero or below is treated like one not given, so the run date then comes from the
    // environment. Only a date given in the statement is set into the environment here.
    if (std::isnan(o.baseDate) || o.baseDate <= 0) {
        int32_t dateOption = 1;
        xoptbgt("DATE", 4, &dateOption);
        // The answer of the DATE option is passed on inverted: 0 becomes 1 and anything else
        // becomes 0. Because dateOption starts at 1, a lookup that leaves it untouched passes 0.
        o.baseDate = twvenv::runDate(state, dateOption == 0 ? 1 : 0);
    } else {
        twvenv::setDate(state, SEFRANE_SET_RUN_DATE, o.baseDate);
    }
}

/* The HDFS checks of DISTRIBUTE and LOAD_VALUES after the switch and copies are chosen. */
void hdfsChecks(RGRDStr* state, int32_t* on, int32_t* copies) {
    // Both callers fill filesPrefixLength before they come here, since the storage is refused
    // without a prefix. The tests form one chain, so at most one note comes from it: without a
    // grid the number of copies is not looked at. On a grid with a prefix, 5 copies become 2 and
    // -1 becomes 0.
    const bool grid = ActuallyUsingGrid(state) != 0;
    if (*on != 0) {
        if (!grid) {
            xpmlog(TWV_MSG_GROUP, 681, nullptr);
            *on = 0;
        } else if (state->options.filesPrefixLength <= 0) {
            xpmlog(TWV_MSG_GROUP, 667, nullptr);
            *on = 0;
        } else if (*copies > 2) {
            xpmlog(TWV_MSG_GROUP, 644, "%d %d", 2, 2);
            *copies = 2;
        } else if (*copies < 0) {
            xpmlog(TWV_MSG_GROUP, 645, "%d %d", 2, 2);
            *copies = 0;
        }
    }
    // Also catches the case where the chain above has just switched the storage off. With on = 1,
    // copies = 2 and no grid, note 681 clears on and note 662 then clears copies, so the state
    // never holds copies for a cube that is not stored there.
    if (*on == 0 && *copies != 0) {
        xpmlog(TWV_MSG_GROUP, 662, nullptr);
        *copies = 0;
    }
    state->hdfsCube = static_cast<uint8_t>(*on);
    state->hdfsCubeCopies = *copies;
}

/* The request of an output slot with bit 0x200000 and its mode (1 on the grid, else single). */
void outputWithMode(RGRDStr* state, const QovpStmtNode* node, int32_t slot, RgrdOutputRequest* r, int32_t single) {
    r->ref = twvSlotTable(node, slot);
    if (r->ref == nullptr) return;
    // Set only when the table was asked for; without it the request keeps a null ref and its mode
    // is left alone.
    state->options.runFlags |= kRunPostPricing;
    r->mode = twvGridMode(state, single);
}

/* The two exported stores into a new cube's descriptor. */
void newCube(RGRDStr* state) {
    // The version goes into the state before the descriptor is opened. Callers set cubeKind first
    // and call this near the end of their set-up, so an option refused earlier ends the run before
    // a new descriptor is opened.
    state->cubeVersion = kCubeDescVersion;
    const int32_t rc = TwvOpenCubeDesc(state);
    if (rc != 0) HandleXexit(state, rc, 0);
    RgrdStorePaths& p = state->storePaths;
    if (TwvWriteEnvObject(state, p.projectWide, p.projectWide != nullptr ? static_cast<int32_t>(std::wcslen(p.projectWide)) : 0, 0) != 0)
        HandleXexit(state, TWV_RC_IO, 0);
    // Object 0 is the project store and object 1 the data store. The length is counted in wide
    // characters, not bytes, and a null path is written with length 0.
    if (TwvWriteEnvObject(state, p.dataWide, p.dataWide != nullptr ? static_cast<int32_t>(std::wcslen(p.dataWide)) : 0, 1) != 0)
        HandleXexit(state, TWV_RC_IO, 0);
}

// Reads the stored cube first and then lays the statement's options over what was read. The order
// matters: an override applied before TwvReadPriceCube could be replaced by the stored value.
void queryKind(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    openStoredCube(state);
    // loadValuesKind makes cubes of kind 1 on a single machine and kind 3 on the grid, and both
    // can be queried. The kind 2 that distributeKind makes holds positions and no prices, so it is
    // refused here; portQueryKind reads that one.
    if (state->cubeKind != 1 && state->cubeKind != 3) {
        xpmlog(TWV_MSG_GROUP, 339, "%s", state->stmtTexts.cubeName);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    state->storeLibref = twvLibrefOf(state, node, 19);
    if (state->storeLibref != nullptr) xpmlog(TWV_MSG_GROUP, 931, nullptr);
    if (TwvReadPriceCube(state, nullptr, nullptr) != 0) leave(state, 432, TWV_RC_IO);
    const double singular = twvSlotNumber(node, 6, kDefaultSingular);
    o.singularTolerance = std::isnan(singular) || singular <= 0 ? kDefaultSingular : singular;
    HandleCommonOverrides(state, node);
    RgrdPriceSetup& ps = state->priceSetup;
    if (twvSlotGiven(node, 43)) ps.maxRfimVars = twvSlotInt(node, 43, 0);
    if (ps.maxRfimVars <= 0) ps.maxRfimVars = kDefaultMaxRfimVars;
    partitionMode(state, node);
    const bool nrepsGiven = twvSlotGiven(node, 5);
    // Only a note, the query goes on. It comes when input tables are named or when a number of
    // replications differs from the cube's: 500 against a stored 1000 is noted, 1000 against 1000
    // is not, unless cubeLevels.kind is 2, where giving the number at all is enough.
    if (twvSlotTable(node, 1) != nullptr || twvSlotTable(node, 2) != nullptr ||
        (nrepsGiven && twvSlotInt(node, 5, 0) != state->runInfo.numReplications) ||
        (nrepsGiven && state->cubeLevels.kind == 2)) {
        xpmlog(TWV_MSG_GROUP, 36, "%s", "QUERY");
    }
    if (twvSlotInt(node, 75, 0) > 0) ps.mcSimulations = twvSlotInt(node, 75, 0);
    // In a cube made from loaded values the filter is dropped with a note and the query continues,
    // whereas loadValuesKind ends the run when it meets one.
    if (state->filters.procFilter > 0 && (o.modeFlags & kModeLoadValues) != 0) {
        xpmlog(TWV_MSG_GROUP, 3051, nullptr);
        state->filters.procFilter = 0;
    }
    /* OUTINSTVALS=: the client writes each position's value from a values query of its own before the others */
    RgrdOutputRequest& values = state->outputRequests.instVals;
    values.ref = twvSlotTable(node, 16);
    if (values.ref != nullptr) {
        values.mode = 4;
        TwvOpenGridTable(state, values.ref, state->gridClient.outputs[0], "INSTVALS");
        state->gridClient.instValsMode = 4;
    }
    /* the cube's information names the run that wrote it and the tables that run had the grid write */
    o.runType = state->taskKind;
    o.runFlags &= ~OSTREL_RUN_NODE_TABLES;
}

void cleanKind(RGRDStr* state) {
    OSTREL_OPTIONS& o = state->options;
    openStoredCube(state);
    // Reading the stored options would replace the interactive mode of this session with that of
    // the run that built the cube, so it is kept aside and put back.
    const int32_t interactive = o.interactiveMode;
    TwvReadWriteObject(state, TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ);
    o.interactiveMode = interactive;
    TwvReadWriteObject(state, TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ);
    /* the stored options carry the run type that built the cube; this run cleans it */
    o.runType = state->taskKind;
    TwvReadWriteObject(state, TWV_CUBEOBJ_NNODES, TWV_CUBEOBJ_READ);
    // The flag is the stored one, which is why the options have to be read before this test. It is
    // the bit that repairKind takes as the mark of a joined cube; such a cube lists cube names
    // where others list machine names.
    if ((o.runFlags & 0x80u) != 0) {
        TwvReadWriteObject(state, TWV_CUBEOBJ_CUBENAMES, TWV_CUBEOBJ_READ);
    } else {
        TwvReadWriteMachineNames(state, TWV_CUBEOBJ_READ, 0);
    }
    TwvReadWriteObject(state, TWV_CUBEOBJ_SCHEMA, TWV_CUBEOBJ_READ);
    TwvReadWriteObject(state, TWV_CUBEOBJ_USERFILES, TWV_CUBEOBJ_READ);
}

// Sets up a cube of kind 2 that holds distributed positions. The cube name and the files prefix
// are both required and are checked first, before any store is loaded or descriptor opened.
void distributeKind(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    RgrdPriceSetup& ps = state->priceSetup;
    if (state->stmtTexts.cubeName == nullptr) leave(state, 118, TWV_RC_INVALID);
    const char* prefix = twvSlotText(node, 17);
    o.filesPrefixLength = prefix != nullptr ? static_cast<int32_t>(std::strlen(prefix)) : 0;
    if (o.filesPrefixLength <= 0) leave(state, 119, TWV_RC_INVALID);
    if (TwvSetGridFilePath(prefix, o.filesPrefixLength, o.filesPrefix, sizeof o.filesPrefix) != 0) {
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    int32_t on = state->overrideValues.hdfsCube != 0 ? 1 : twvSlotInt(node, 72, 0);
    // The override is stored one higher than the number of copies, so that 0 can mean not given: 1
    // asks for 0 copies, 3 asks for 2, and 0 falls back to the statement's own option.
    int32_t copies = state->overrideValues.hdfsCubeCopies != 0 ? state->overrideValues.hdfsCubeCopies - 1
                                                               : twvSlotInt(node, 74, 0);
    hdfsChecks(state, &on, &copies);
    ps.mcSimulations = twvSlotInt(node, 75, 0);
    ps.varianceReduction = twvSlotInt(node, 84, 0);
    o.baseCell = twvFlag(node, 6) ? 1 : 0;
    if (twvSlotGiven(node, 102)) xpmlog(TWV_MSG_GROUP, 2542, nullptr);
    o.baseCellStat = -1;
    HandleCommonOverrides(state, node);
    o.runType = state->taskKind;
    if (twvSlotTable(node, 26) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 348, "%s", TwvGetTaskName(state));
        // The task only notes that this table is not written and goes on, so the handle is closed
        // here. The two options refused below end the run instead.
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLSCORE));
    }
    /* the positions are distributed, not priced: no price or instrument value is written */
    refuseUnwritten(state, node, 31, "OUTALLPRICE");
    refuseUnwritten(state, node, 16, "OUTINSTVALS");
    loadStores(state, node);
    SetupOutOptions(state);
    runDate(state, node);
    o.evalDate = twvSlotNumber(node, 4, missing());
    if (!std::isnan(o.evalDate) && o.evalDate > 0) twvenv::setDate(state, SEFRANE_SET_EVAL_DATE, o.evalDate);
    if (twvSlotGiven(node, 117)) {
        if (twvSlotInt(node, 117, 0) != 0) {
            o.modeFlags |= kModeResetCf;
        } else {
            o.modeFlags &= ~kModeResetCf;
        }
    }
    state->counterpartyData.request.ref = twvSlotTable(node, 27);
    state->mitigationData.request.ref = twvSlotTable(node, 32);
    state->priceStmtValues.instData = twvSlotTable(node, 2);
    twvPortfolioOptions(state, node);
    // A table named in the statement wins; the environment's entry 3 is looked up only without
    // one. Either way userStates and statesMark are set together. With neither source both keep
    // their values, and an entry whose table cannot be resolved ends the run.
    state->marketData.currentData = twvSlotTable(node, 33);
    if (state->marketData.currentData != nullptr) {
        o.userStates = 1;
        ps.statesMark = 1;
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 890, "%d %s", 9, "portfolio");
    } else {
        const MarketDataSource* entry = twvenv::marketData(state, 3);
        if (entry != nullptr) {
            state->gridClient.market.currentTable = GetMarketDataFID(entry, 3, nullptr);
            if (state->gridClient.market.currentTable == nullptr) HandleXexit(state, TWV_RC_INPUT, 0);
            o.userStates = 1;
            ps.statesMark = 1;
            if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 889, "%d %s", 9, "portfolio");
        }
    }
    RgrdHorizons& hz = state->queryResults.horizons;
    hz.interval = IntervalDesc{};
    qovzintstr(L"WEEKDAY", 7, &hz.interval);
    // Needs the market table chosen above and the interval set just before, so it stays behind
    // both. The run has a single horizon, recorded in the horizons and in the cube information
    // alike.
    if (o.userStates != 0) SetupCurrentAndMarketXV(state);
    CalculateCfDates(state);
    if (state->debugFlag) xpslog("%s", "DEBUG:[HandleSetupStressParms][CalculateCfDates]");
    hz.count = 1;
    state->cubeInfo.horizonCount = 1;
    if (twvSlotInt(node, 21, 0) != 0) o.runFlags |= kRunSkipBase;
    twvHistEconData(state, node);
    state->runOptions.repriceMtm = twvSlotInt(node, 87, 1);
    const int32_t net = twvenv::intOf(state, SEFRANE_GET_PROJECT_NET_TYPE, 0);
    // Netting and a base cell do not go together: the base cell wins, the project's netting type
    // is dropped with a note and 0 is stored.
    if (net != 0 && o.baseCell != 0) {
        xpmlog(TWV_MSG_GROUP, 2548, nullptr);
        state->runInfo.nettingType = 0;
    } else {
        state->runInfo.nettingType = net;
    }
    state->cubeKind = 2;
    newCube(state);
    if ((o.runFlags & kRunBaseOnly) == 0) TwvScenCreateMktVarTable(state);
}

// Accepts two sorts of cube. Kind 2 is read as it is; any other is read as a price cube and must
// pass the two checks that follow, because only some price cubes carry the positions this query
// reads.
void portQueryKind(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    openStoredCube(state);
    if (state->cubeKind == 2) {
        if (TwvReadStressCube(state, nullptr) != 0) leave(state, 432, TWV_RC_IO);
    } else {
        if (TwvReadPriceCube(state, nullptr, nullptr) != 0) leave(state, 432, TWV_RC_IO);
        char shown[1024];
        if (state->cubeLevels.kind == 2) {
            twvShownCubeName(state, shown, sizeof shown);
            xpmlog(TWV_MSG_GROUP, 389, "%s %s", TwvGetTaskName(state), shown);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        // The bit was stored by the run that made the cube, for example by loadValuesKind with
        // DISTRIBUTE_POSITIONS or QRYINSTVARS. It can be tested only after the cube has been read.
        if ((o.runFlags & kRunDistPos) == 0) {
            twvShownCubeName(state, shown, sizeof shown);
            xpmlog(TWV_MSG_GROUP, 340, "%s %s", TwvGetTaskName(state), shown);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (o.mitCount != 0) o.positionGroup = -9999;
        // Replaces what was stored by the pricing run, so that the later steps see a cube without
        // a base cell and with user states, as distributeKind leaves it when a current data table
        // is there.
        o.baseCell = 0;
        o.userStates = 1;
        state->priceSetup.statesMark = 1;
    }
    partitionMode(state, node);
    HandleCommonOverrides(state, node);
    if (twvSlotTable(node, 26) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 348, "%s", TwvGetTaskName(state));
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLSCORE));
    }
    /* a portfolio query reads stored positions and values none of them */
    refuseUnwritten(state, node, 16, "OUTINSTVALS");
    o.runType = state->taskKind;
}

void loadValuesKind(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    RgrdPriceSetup& ps = state->priceSetup;
    twvPortfolioOptions(state, node);
    state->priceStmtValues.instData = twvSlotTable(node, 2);
    state->mitigationData.request.ref = twvSlotTable(node, 32);
    loadStores(state, node);
    state->outputRequests.allPrice.ref = twvSlotTable(node, 31);
    processAllPriceSetup(state, node);
    outputWithMode(state, node, 116, &state->outputRequests.msgDs, 0);
    SetupOutOptions(state);
    // Refused after SetupOutOptions and before the cube kind is chosen and the descriptor opened,
    // so no new cube is begun here for a filtered run.
    if (state->filters.procFilter > 0) leave(state, 3050, TWV_RC_INVALID);
    const bool distribute = twvSlotInt(node, 53, 0) != 0;
    if (distribute) {
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 134, "%s", "DISTRIBUTE_POSITIONS");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        o.runFlags |= kRunDistPos;
    }
    if (twvSlotInt(node, 59, 0) != 0) {
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 134, "%s", "QRYINSTVARS");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        xpmlog(TWV_MSG_GROUP, 2109, nullptr);
        // Brings the bit of distributed positions with it, so this holds even when
        // DISTRIBUTE_POSITIONS was not given.
        o.runFlags |= kRunQryInstVars;
    } else if (state->groupBy != nullptr && !distribute) {
        // Grouping is of use only with one of the two options above. Otherwise the run goes on
        // without it, and the list and its thread number are cleared together so that neither
        // outlives the other.
        xpmlog(TWV_MSG_GROUP, 894, nullptr);
        xpmlog(TWV_MSG_GROUP, 621, nullptr);
        state->groupBy = nullptr;
        state->groupByThread = 0;
    }
    o.modeFlags |= kModeLoadValues;
    if (twvenv::plMethods(state) != nullptr) o.modeFlags |= kModePlMethods;
    o.runType = state->taskKind;
    runDate(state, node);
    // Chooses kind and mode bit as a pair: 3 with the grid bit or 1 with the single one. The kind
    // has to stand before newCube opens the descriptor at the end.
    if (ActuallyUsingGrid(state)) {
        state->cubeKind = 3;
        o.modeFlags |= kModeValuesGrid;
    } else {
        state->cubeKind = 1;
        o.modeFlags |= kModeValuesSingle;
    }
    HandleCommonOverrides(state, node);
    const char* prefix = twvSlotText(node, 17);
    o.filesPrefixLength = prefix != nullptr ? static_cast<int32_t>(std::strlen(prefix)) : 0;
    if (o.filesPrefixLength > 0) {
        if (state->stmtTexts.cubeName == nullptr) leave(state, 237, TWV_RC_INVALID);
        if (TwvSetGridFilePath(prefix, o.filesPrefixLength, o.filesPrefix, sizeof o.filesPrefix) != 0) {
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
    }
    int32_t on = 0;
    int32_t copies = 0;
    // With the override the statement's number of copies is not read and stays 0; distributeKind
    // takes its override for the copies separately.
    if (state->overrideValues.hdfsCube != 0) {
        on = 1;
    } else {
        on = twvSlotInt(node, 72, 0);
        copies = twvSlotInt(node, 74, 0);
    }
    hdfsChecks(state, &on, &copies);
    if (twvFlag(node, 2)) {
        state->marketData.statesTable = twvSlotTable(node, 1);
        if (state->marketData.statesTable == nullptr) HandleXexit(state, TWV_RC_INVALID, 0);
        o.userStates = 1;
        ps.statesMark = 1;
        SetupStatesDataXV(state);
    }
    static const char* const kIgnored[] = {"HISTORICALDATA", "SIMDATA", "CHANGESDATA", "BASECELL"};
    // The flags 3 to 6 match the names in order, so f - 3 is the index: flag 6 gives kIgnored[3],
    // BASECELL. A name added to the list needs its flag next in the row and the loop's end moved.
    for (int32_t f = 3; f <= 6; ++f) {
        if (twvFlag(node, f)) xpmlog(TWV_MSG_GROUP, 112, "%s %s", kIgnored[f - 3], TwvGetTaskName(state));
    }
    twvHistEconData(state, node);
    HandleHistoricalDatesDataSet(state, node);
    state->runInfo.nettingType = twvenv::intOf(state, SEFRANE_GET_PROJECT_NET_TYPE, 0);
    newCube(state);
}

// Reads the whole descriptor, applies new paths from a library list or a manifest, writes a
// replacement and commits it. Until the commit succeeds the stored descriptor is the valid one, so
// each step runs only if those before it went well.
void repairKind(RGRDStr* state, QovpStmtNode* node) {
    if (state->stmtTexts.cubeName == nullptr) leave(state, 963, TWV_RC_INVALID);
    const int32_t rc = TwvOpenCubeDesc(state);
    if (rc != 0) HandleXexit(state, rc, 0);
    void* list = nullptr;
    bool failed = TwvReadVersion(state) != 0;
    // failed stops the repair, wrong says that the descriptor itself was not usable. An unreadable
    // version or a kind outside 1 to 3 sets both and gives note 431; a usable kind whose contents
    // cannot be read sets failed alone and gives note 432. Note 443 ends both cases.
    bool wrong = failed;
    const int32_t kind = state->cubeKind;
    if (!failed) {
        if (kind == 1 || kind == 3) {
            failed = TwvReadPriceCube(state, nullptr, &list) != 0;
        } else if (kind == 2) {
            failed = TwvReadStressCube(state, &list) != 0;
        } else {
            failed = wrong = true;
        }
        if (failed && !wrong) xpmlog(TWV_MSG_GROUP, 432, nullptr);
    }
    const TwvLibUpdateList* update = state->inputTable.updateLibArg;
    if (!failed) {
        // A list that is already there is kept and not parsed a second time. After parsing, the
        // pointer is fetched again, since the local copy still holds the null from before.
        if (update != nullptr) {
            xpmlog(TWV_MSG_GROUP, 2139, nullptr);
        } else {
            TwvParseUpdateLibArg(state);
            update = state->inputTable.updateLibArg;
        }
        state->outputRequests.manifest.ref = twvSlotTable(node, 54);
        if (update != nullptr && update->count > 0) xpmlog(TWV_MSG_GROUP, 2140, nullptr);
        // Neither a manifest nor any library to update: noted, but the descriptor is still
        // rewritten.
        if (state->outputRequests.manifest.ref == nullptr && (update == nullptr || update->count == 0)) {
            xpmlog(TWV_MSG_GROUP, 421, nullptr);
        }
        /* the manifest's paths go into the records the read handed back, else into the cube's own */
        void* records = list != nullptr ? list : state->gridClient.cubeMachines;
        if (state->outputRequests.manifest.ref != nullptr && TwvReadManifest(state, records, 0) != 0) failed = true;
    }
    if (failed) {
        if (wrong) xpmlog(TWV_MSG_GROUP, 431, nullptr);
        // Nothing has been written at this point, so the descriptor is closed without asking for a
        // discard. The close comes before leave because leave does not return.
        TwvCloseCubeDesc(state, 0, 0);
        leave(state, 443, TWV_RC_INVALID);
    }
    bool ok = TwvRewriteEnvObject(state) == 0;
    const bool join = (state->options.runFlags & 0x80u) != 0;
    if (ok && (kind == 1 || kind == 3)) {
        // Outside a join the writer gets the same list that the read filled and the manifest
        // changed; this is how the new paths reach the descriptor.
        ok = (join ? TwvWriteJoinPriceCube(state, nullptr) : TwvWritePriceCube(state, nullptr, list)) == 0;
    } else if (ok) {
        /* the stress bundle writes the class variables' name infos itself */
        ok = (join ? TwvWriteJoinStressCube(state, nullptr) : TwvWriteStressCube(state, list)) == 0;
    }
    /* the rewritten descriptor takes the cube's place now: a repair that cannot put it there has failed */
    ok = ok && state->cubeDesc.failed == 0 && TwvCommitCubeDesc(state) == 0;
    if (!ok) {
        /* a replacement left unfinished is given up: the stored descriptor stays as it was */
        TwvCloseCubeDesc(state, state->cubeDesc.createdHere != 0 ? TWV_CUBEDESC_DISCARD : 0, 0);
        xpmlog(TWV_MSG_GROUP, 433, nullptr);
        leave(state, 444, TWV_RC_INVALID);
    }
    // Reached only after the commit; the failing branch above has already ended the run.
    state->cubeDescComplete = 1;
}

/* The set-up of the run by its task kind. */
void byTaskKind(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    switch (state->taskKind) {
    case TWV_TASK_PRICE:
        // Flag 2 is the one loadValuesKind takes for a states table. PRICE cannot run without it
        // and SIMULATE below refuses it, and both tests come before the common price set-up they
        // share.
        if (!twvFlag(node, 2)) leave(state, 163, TWV_RC_INVALID);
        HandlePriceParms(state, node);
        break;
    case TWV_TASK_QUERY: queryKind(state, node); break;
    case TWV_TASK_CLEAN: cleanKind(state); break;
    case TWV_TASK_RUNPROJECT:
        // The kind is changed before the handler is called, so the price set-up and all later code
        // see an ordinary PRICE run. SIMULATE and MTM do the same.
        state->taskKind = TWV_TASK_PRICE;
        HandlePriceParms(state, node);
        break;
    case TWV_TASK_STRESS: HandleStressParms(state, node); break;
    case TWV_TASK_SIMULATE:
        state->taskKind = TWV_TASK_PRICE;
        if (twvFlag(node, 2)) leave(state, 122, TWV_RC_INVALID);
        o.runFlags |= kRunNoCube;
        HandlePriceParms(state, node);
        break;
    case TWV_TASK_DISTRIBUTE: distributeKind(state, node); break;
    case TWV_TASK_JOIN:
        TwvHandleJoinPreLoad(state, node);
        partitionMode(state, node);
        break;
    case TWV_TASK_MTM:
        o.runFlags |= kRunBaseOnly;
        // Without a cube name this is a pricing run of the base case only, with one it is a stress
        // run that writes a cube. The check of cubeLevels.kind has to follow HandleStressParms and
        // lets through tasks that want only the cube information or the manifest.
        if (state->stmtTexts.cubeName == nullptr) {
            state->taskKind = TWV_TASK_PRICE;
            HandlePriceParms(state, node);
        } else {
            state->taskKind = TWV_TASK_STRESS;
            HandleStressParms(state, node);
            if (state->cubeLevels.kind == 2 && !taskIsForOnly_CubeInfo_Or_Manifest(state)) {
                leave(state, 451, TWV_RC_IO);
            }
        }
        break;
    case TWV_TASK_REPAIR: repairKind(state, node); break;
    case TWV_TASK_PORTQUERY: portQueryKind(state, node); break;
    // Needs no set-up of its own and still takes the common options afterwards.
    case TWV_TASK_REGISTER: break;
    case TWV_TASK_REBALANCE:
        if (HandleRebalanceParms(state, node) != 0) HandleXexit(state, TWV_RC_IO, 0);
        break;
    case TWV_TASK_LOAD_VALUES: loadValuesKind(state, node); break;
    case TWV_TASK_CUBEINFO:
        openStoredCube(state);
        if (state->cubeKind == 2) {
            // Set before the cube is read and only for kind 2; the price cubes in the other branch
            // do not take this table here.
            state->marketData.currentData = twvSlotTable(node, 33);
            if (TwvReadStressCube(state, nullptr) != 0) leave(state, 432, TWV_RC_IO);
        } else if (TwvReadPriceCube(state, nullptr, nullptr) != 0) {
            leave(state, 432, TWV_RC_IO);
        }
        /* the stored options name the run that wrote the cube; this run reports on it */
        state->options.runType = state->taskKind;
        break;
    case TWV_TASK_UPDATECUBE:
        state->outputRequests.manifest.ref = twvSlotTable(node, 54);
        if (TwvStoreSchemaParms(state) != 0) HandleXexit(state, TWV_RC_IO, 0);
        break;
    default: break;
    }
}

}  // namespace

void TwvTavrelStmt(RGRDStr* state, QovpStmtNode* node) {
    state->procStmt = node;
    HandleTavrelStmtCommon(state, node);
    // Both bits are needed for the early return; with just one of them the statement is handled in
    // full. On return neither the task check nor the set-up has run, only the common part of the
    // statement.
    if ((state->engineFlags & 0x1000) != 0 && (state->engineFlags & 0x2000) != 0) return;
    if (state->taskKind < 0 || state->taskKind > TWV_TASK_UPDATECUBE) {
        /* a run without a valid task cannot do anything: refused, not reported as success */
        xpmlog(TWV_MSG_GROUP, 45, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    byTaskKind(state, node);
    // Must stay last: it tests the final task kind and cube version and lets the options given in
    // the statement win over those read from a cube.
    commonTail(state, node);
}
