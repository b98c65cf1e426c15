/*
** The STRESS options of the procedure statement: the cube descriptor of
** the stored cube opened and read (a price or a stress cube), the options
** a stress run honours, refusals of the ones it does not, the project
** override store and the scenario state. Called by the procedure
** statement's branch by task kind.
*/
#include "twvstress.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cube/twvcube.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "rgrdrun.h"
#include "skmem.h"
#include "twvenv.h"
#include "twvhorizon.h"
#include "twvparse.h"
#include "twvprice.h"
#include "twvslots.h"
#include "twvstore.h"
#include "twvtavrel.h"
#include "zlibpath.h"

namespace {

// Bits of options.runFlags. kRunBaseOnly and kRunDistPos are only tested in this code; the other
// four are only set and never cleared, so a bit that is already on when the set-up starts stays
// on.
constexpr uint32_t kRunStatesOut = 0x4, kRunSkipBase = 0x20, kRunBaseOnly = 0x800, kRunDistPos = 0x8000,
                   kRunPostPricing = 0x200000, kRunRefvarsEach = 0x20000000;
// Bits of options.modeFlags. The first is only tested, and the second is set or cleared when slot
// 117 is given.
constexpr uint32_t kModeLoadValues = 0x200, kModeResetCf = 0x1000000;
// The one cubeKind value that takes the stress branch; any other value is read as a price cube.
constexpr int32_t kStressCube = 2;
constexpr size_t kInputRecordBytes = 192;

// Writes a note without arguments and ends the run. The noreturn promise holds only while
// HandleXexit does not come back, and the callers rely on it by having no return of their own.
[[noreturn]] void leave(RGRDStr* state, int32_t note, int32_t code) {
    xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}

}  // namespace

// A null cube name is shown as an empty text. The masked form is used when bit 0x8 of runFlags is
// on and zmaskpath answers 0 or more; otherwise the name is copied, cut to cap - 1 characters and
// terminated.
void twvShownCubeName(const RGRDStr* state, char* out, int32_t cap) {
    const char* name = state->stmtTexts.cubeName != nullptr ? state->stmtTexts.cubeName : "";
    const auto len = static_cast<int32_t>(std::strlen(name));
    if ((state->options.runFlags & 0x8u) != 0 &&
        zmaskpath(out, cap, name, len, "<System-specific pathname>") >= 0) {
        return;
    }
    std::snprintf(out, static_cast<size_t>(cap), "%s", name);
}

// Walks the result sets of the scenario state; without a state there is nothing to check. With 3
// cubes the values 0, 1 and 2 pass, while -1 or 3 ends the run at the first such set.
void TwvCheckComparisonResultSets(RGRDStr* state, int32_t cubes) {
    const ScenarioState* ss = state->scenState;
    const TwvCubeDesc& d = state->cubeDesc;
    for (const ScenResultSet* r = ss != nullptr ? ss->resultSets : nullptr; r != nullptr; r = r->next) {
        if (r->value >= 0 && r->value < cubes) continue;
        // The path is printed by its length, so it needs no terminating null, and a null path is
        // replaced by an empty text.
        xpmlog(TWV_MSG_GROUP, 3946, "%s %s %lld %.*s", "Results", "cube number", static_cast<long long>(r->value),
               static_cast<int>(d.pathLength), d.path != nullptr ? d.path : "");
        HandleXexit(state, TWV_RC_IO, 0);
    }
}

// Reads the stored cube first, because the choice of branch and several refusals depend on what it
// holds, and then moves the statement's slots into the options, output requests and price set-up
// of state. Refusals end the run inside, so a return means success.
int32_t HandleStressParms(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    RgrdOutputRequests& out = state->outputRequests;
    RgrdPriceSetup& ps = state->priceSetup;
    char shown[1024];

    /* 1-3. economic data, the cube descriptor, the stores' library */
    twvHistEconData(state, node);
    const int32_t rc = TwvOpenCubeDesc(state);
    if (rc != 0) {
        twvShownCubeName(state, shown, sizeof shown);
        xpmlog(TWV_MSG_GROUP, 121, "%s", shown);
        HandleXexit(state, rc, 0);
    }
    TwvReadVersion(state);
    state->storeLibref = twvLibrefOf(state, node, 19);
    if (state->storeLibref != nullptr) xpmlog(TWV_MSG_GROUP, 931, nullptr);

    // Taken once and used throughout: a task of this sort skips the comparison check, the refusals
    // by level kind, load values and undistributed positions, and the cash-flow dates.
    const bool only = taskIsForOnly_CubeInfo_Or_Manifest(state);
    const bool stressCube = state->cubeKind == kStressCube;
    if (stressCube) {
        /* 4. a stress cube: its current data as the run's market row */
        state->marketData.currentData = twvSlotTable(node, 33);
        if (TwvReadStressCube(state, nullptr) != 0) leave(state, 432, TWV_RC_IO);
        /* a comparison's value rows hold the kept states of one sub-cube, each numbered as that cube alone numbers
           them: every kept set belongs to one of the sub-cubes */
        if (!only && twvComparisonJoin(state) && twvKeepsScenarios(state->scenState))
            TwvCheckComparisonResultSets(state, TwvComparedCubes(state));
        const bool hasBaseCells = o.baseCell != 0;
        // A mismatch between the statement's flags and the base cells is only noted; baseCell
        // keeps its value and the run goes on.
        if ((twvFlag(node, 6) && !hasBaseCells) || (twvFlag(node, 7) && hasBaseCells)) {
            xpmlog(TWV_MSG_GROUP, 2544, nullptr);
        }
        // Without a current-data table userStates and statesMark keep their earlier values,
        // whereas the price branch sets both every time.
        if (state->marketData.currentData != nullptr) {
            UpdateMarketVarsPosNo(state);
            SetupCurrentAndMarketXV(state);
            o.userStates = 1;
            ps.statesMark = 1;
        }
    } else {
        /* 5. a price cube */
        if (twvFlag(node, 6)) xpmlog(TWV_MSG_GROUP, 2543, nullptr);
        o.baseCell = 0;
        if (TwvReadPriceCube(state, nullptr, nullptr) != 0) leave(state, 432, TWV_RC_IO);
        if (state->cubeLevels.kind == 2 && !only) {
            twvShownCubeName(state, shown, sizeof shown);
            xpmlog(TWV_MSG_GROUP, 389, "%s %s", TwvGetTaskName(state), shown);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        o.userStates = 1;
        ps.statesMark = 1;
    }

    /* 6-8. base-cell statistic, the LOAD_VALUES bit, distributed positions */
    if (twvSlotGiven(node, 102)) xpmlog(TWV_MSG_GROUP, 2542, nullptr);
    // The statistic is reset whether or not slot 102 was given; a given one only causes the note
    // above.
    o.baseCellStat = -1;
    if ((o.modeFlags & kModeLoadValues) != 0 && !only) leave(state, 424, TWV_RC_INVALID);
    if (!stressCube) {
        // A price cube can be stressed only with the distributed-positions bit on. Without it the
        // run is refused, unless the task needs only the cube's information.
        if ((o.runFlags & kRunDistPos) != 0) {
            if (o.mitCount != 0) o.positionGroup = -9999;
        } else if (!only) {
            static const char kText[] = "Cube_opened_for_stress_not_supported";
            static const char kCode[] = "cube.stress.not.supported.error";
            // The length leaves out the terminating null: the array has 37 bytes and 36 are
            // passed. Both GUI calls must come before HandleXexit, which ends the run.
            TwvSendGuiMessage(state, kText, static_cast<int32_t>(sizeof kText - 1));
            twvShownCubeName(state, shown, sizeof shown);
            xpmlog(TWV_MSG_GROUP, 340, "%s %s", TwvGetTaskName(state), shown);
            TwvRegisterGuiErrorCode(state, kCode, static_cast<int32_t>(sizeof kCode - 1));
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
    }

    /* 9-11. simulations, run-time options, dates */
    if (twvSlotInt(node, 75, 0) > 0) ps.mcSimulations = twvSlotInt(node, 75, 0);
    ps.varianceReduction = twvSlotInt(node, 84, 0);
    HandleCommonOverrides(state, node);
    const double eval = twvSlotNumber(node, 4, 0);
    if (eval > 0) {
        ps.evalDateGiven = 1;
        twvenv::setDate(state, SEFRANE_SET_EVAL_DATE, eval);
        o.evalDate = eval;
    }
    const double run = twvSlotNumber(node, 10, 0);
    if (run > 0) o.baseDate = run;
    // Tests baseDate and not the slot, so a run date that was already in the options reaches the
    // environment even when the statement gives none.
    if (o.baseDate > 0) twvenv::setDate(state, SEFRANE_SET_RUN_DATE, o.baseDate);

    /* 12. cash-flow dates */
    if (!only) {
        CalculateCfDates(state);
        if (state->debugFlag) xpslog("%s", "DEBUG:[HandleStressParms][CalculateCfDates]");
        TwvQueryDebugCfBucketNames(state);
    }

    /* 13-14. output tables and the base case */
    if (twvSlotTable(node, 26) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 348, "%s", TwvGetTaskName(state));
        out.allScore.ref = nullptr;
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLSCORE));
    }
    out.instVals.ref = twvSlotTable(node, 16);
    if (out.instVals.ref != nullptr) {
        o.runFlags |= kRunPostPricing;
        out.instVals.mode = twvGridMode(state, 2);
    }
    ps.instValsDebug = twvFlag(node, 19) ? 1 : 0;
    out.allPrice.ref = twvSlotTable(node, 31);
    processAllPriceSetup(state, node);
    out.msgDs.ref = twvSlotTable(node, 116);
    if (out.msgDs.ref != nullptr) {
        o.runFlags |= kRunPostPricing;
        out.msgDs.mode = twvGridMode(state, 0);
    }
    out.simState.ref = twvSlotTable(node, 34);
    out.states.ref = twvSlotTable(node, 13);
    if (out.states.ref != nullptr && state->taskKind == TWV_TASK_STRESS) {
        xpmlog(TWV_MSG_GROUP, 448, "%s", "STATES");
        xpmlog(TWV_MSG_GROUP, 2276, nullptr);
        out.states.ref = nullptr;
    }
    if (out.simState.ref != nullptr || out.states.ref != nullptr) o.runFlags |= kRunStatesOut;
    if (twvSlotInt(node, 21, 0) != 0) o.runFlags |= kRunSkipBase;
    ps.outDrvGrpRf = twvSlotTable(node, 60);

    /* 15. the project-override store */
    TwvLoadProjectOverride(state);

    /* 16-20. scenarios, grid path, HDFS copies, date-times, score cache, reset */
    if ((o.runFlags & kRunBaseOnly) == 0) TwvScenCreateMktVarTable(state);
    if (twvSlotText(node, 17) != nullptr) xpmlog(TWV_MSG_GROUP, 236, nullptr);
    o.filesPrefixLength = 0;
    // The override is held one above the number of copies, so that 0 can mean not given: 4 gives 3
    // copies and 1 gives none. It wins over slot 74, and with neither the earlier number stays.
    if (state->overrideValues.hdfsCubeCopies != 0) {
        state->hdfsCubeCopies = state->overrideValues.hdfsCubeCopies - 1;
    } else if (twvSlotGiven(node, 74)) {
        state->hdfsCubeCopies = twvSlotInt(node, 74, 0);
    }
    if (twvSlotGiven(node, 72)) xpmlog(TWV_MSG_GROUP, 665, nullptr);
    state->hdfsCube = 0;
    const double missing = skmissv_struct[SKMISS_STANDARD];
    /* the stored cube's date-times stay in the run's cube record; the send sequence applies the statement's */
    TwvCubeRecord& stored = state->gridClient.items.cube;
    // These three copies must be made before the header fields are overwritten below, or the
    // stored cube's own date-times would be lost.
    stored.cubeDateTime = state->cubeHeader.cubeDateTime;
    stored.alertDateTime = state->cubeHeader.alertDateTime;
    stored.expireDateTime = state->cubeHeader.expireDateTime;
    // An option that was not given puts the standard missing value in the header, not the stored
    // cube's date-time.
    state->cubeHeader.cubeDateTime = twvSlotNumber(node, 46, missing);
    state->cubeHeader.expireDateTime = twvSlotNumber(node, 47, missing);
    state->cubeHeader.alertDateTime = twvSlotNumber(node, 50, missing);
    // Turns 0x40 on and 0x10000 and 0x20 off, leaving the other bits alone: 0x10220 becomes 0x240.
    o.modeFlags = (o.modeFlags | 0x40u) & ~0x10020u;
    o.runType = state->taskKind;
    // Three outcomes: a non-zero value sets the bit, an explicit 0 clears it, and an absent option
    // leaves it as it was.
    if (twvSlotGiven(node, 117)) {
        if (twvSlotInt(node, 117, 0) != 0) {
            o.modeFlags |= kModeResetCf;
        } else {
            o.modeFlags &= ~kModeResetCf;
        }
    }

    /* 21. per-scenario reference variables and zero-based horizons */
    if (twvSlotInt(node, 138, 0) != 0) o.runFlags |= kRunRefvarsEach;
    if (twvSlotInt(node, 137, 0) != 0) {
        ps.zeroBasedHorizons = 1;
        xpmlog(TWV_MSG_GROUP, 3939, nullptr);
    }
    return 0;
}
