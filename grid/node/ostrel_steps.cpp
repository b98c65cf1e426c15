/*
** The step table of the grid node: GeneralTask and CaptainTask, which run
** one step on either role, the closings that end a step's exchange, and
** the steps a run passes by. The node mains and the run chains call them;
** the step bodies live in the ostrel_*.cpp files of their concern.
*/
#include "grid/node/ostrel_internal.h"

#include "grid/datasets/datasets.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/distribution/qovbench.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrdataref.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovtmxbal.h"
#include "grid/distribution/qovrpmxtbl.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrschema.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/merge/ostrelcq.h"
#include "grid/merge/ostrelcqparm.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/ostrelgqparm.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"
#include "qovmtrack.h"

using namespace ostrelnode;

/* ============================================================ The steps */

namespace {

/* Closing A on the General: the sync point with its own status, then the word. */
QovStatus closingA(GeneralNode* g, QovStatus own) {
    const QovStatus st = genSyncPoint(g, own);
    ostrelWriteInt(g->node, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? own : TWVS1_CONTROLLED_STOP;
}

}  // namespace

namespace ostrelnode {

/* Closing A on a Captain. */
QovStatus capClosingA(CaptainNode* c, QovStatus st) {
    if (capSyncPoint(st) != QOV_OK) {
        journalToGeneral(c, JNL_NODE);
        return TWVS1_CONTROLLED_STOP;
    }
    return st;
}

QovStatus genStepCount(GeneralNode* g, int32_t* n) {
    *n = 0;
    const QovStatus st = ostrelReadInt(g, n);
    if (st != QOV_OK || *n < 0) *n = -1;
    ostrelBcastInt(n, ostrelTable()->generalRank);
    if (*n < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    return QOV_OK;
}

QovStatus cpnStepCount(int32_t* n) {
    *n = 0;
    ostrelBcastInt(n, ostrelTable()->generalRank);
    return *n < 0 ? QOV_S_BADARG : QOV_OK;
}

QovStatus genRelayCounted(GeneralNode* g, int32_t width, const uint32_t* map, QovGridHandle type) {
    NodeState* ns = g->node;
    int32_t n = 0;
    QovStatus st = genStepCount(g, &n);
    if (st != QOV_OK) return st;
    if (n == 0) return QOV_OK;
    const int64_t bytes = static_cast<int64_t>(n) * width;
    char* scratch = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes)));
    st = relayBytes(g, scratch, bytes, map, type);
    if (scratch == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    ostrelFree(ns, scratch);
    return st;
}

}  // namespace ostrelnode

namespace {

/* Closing B on the General: the journals, the vote with value, the word. */
QovStatus closingB(GeneralNode* g, QovStatus value) {
    NodeState* ns = g->node;
    if (journalsToClient(g, 0) != QOV_OK && value == QOV_OK) value = QOV_S_BADARG;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(value));
    ostrelWriteInt(ns, sum == 0 ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sum == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/* Closing B on a Captain. */
QovStatus capClosingB(CaptainNode* c, QovStatus st, int32_t mode) {
    journalToGeneral(c, mode);
    return ostrelCapAndGenSync(c->node->ownRank, static_cast<int32_t>(st)) == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/*
** Step 34 on the General: the Captains' word on their query-stage
** programs, their journals to the client, then 8806 (0) or 8807
** (0x84BFF90E).
*/
QovStatus genQueryStage(GeneralNode* g) {
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    journalsToClient(g, 0);
    ostrelWriteInt(g->node, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

}  // namespace

/* ====================================================== Step dispatch */

namespace {

/*
** Step 11 of a DISTRIBUTE run on a Captain: the scenario cash-flow data,
** then, on a Captain that holds positions, the objects with the blocks of
** the keys it kept for the POSITIONS slice of cube 0.
*/
QovStatus cpnDistributeScenCf(CaptainNode* c) {
    NodeState* ns = c->node;
    QovStatus st = CpnReceiveScenCfData(c);
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (st != QOV_OK || c->isActive == 0 || ns->positionTotal <= 0 || files == nullptr || files[5] == nullptr)
        return st;
    const ScenCfSet* set = scenCfSetOf(ns);
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0 && ns->errJnl != nullptr)
        qovlStatusToJnl(ns->errJnl, QOV_LVL_NOTE, ostrelMsg(1006), ns->ownRank, set != nullptr ? set->count : 0);
    st = SetScenCfCubeDetails(ns, set, cubeFileOf(computeOf(c), 0));
    if (st != QOV_OK && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, st);
    return st;
}

/*
** The steps a DISTRIBUTE run passes by on both roles: the reference data
** (36), the parameter-matrix tables (41) and the portfolio perturbations
** (29) without input methods, the base-case row (20) without input methods
** or without the user's market states. The client sends none of them then.
*/
bool distributePasses(NodeState* ns, uint32_t step) {
    if (ns->options.runType != OSTREL_TASK_DISTRIBUTE || (step != 20 && step != 29 && step != 36 && step != 41))
        return false;
    if (runningInputMethods(ns, INPUT_ANY) == 0) return true;
    return step == 20 && ns->options.userStates == 0;
}

}  // namespace

QovStatus GeneralTask(GeneralNode* g, uint32_t step) {
    NodeState* ns = g->node;
    if (step > 42) return 0xFFFFFFFFu;
    ns->step = static_cast<int32_t>(step);
    ostrelTraceStep(ns->step);
    if (distributePasses(ns, step)) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool userFiles = o.interactiveMode == 0;
    switch (step) {
        case 0: return genOptions(g);
        case 1: return genHorizons(g);
        case 2:
            if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2) return QOV_OK;
            return genDealStates(g);
        case 3: return GenMakeXpX(g);
        case 4: return genDraws(g);
        case 5: {
            /* another run type fails here with 0x803FC009 before anything is read; its Captains run no body */
            const QovStatus st = GeneralVarDescriptions(g);
            return o.runType == OSTREL_TASK_STRESS ? genStressScenarios(g, st) : st;
        }
        case 7: return genImages(g);
        case 8: return userFiles ? GeneralReceiveUserFiles(g) : QOV_OK;
        case 9: return userFiles ? GeneralRemoveUserFiles(g) : QOV_OK;
        case 10: return GeneralReceiveScenCfInfo(g);
        case 11:
            if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) return closingB(g, QOV_OK);
            return o.runType == OSTREL_TASK_DISTRIBUTE ? GeneralReceiveSendScenCfData(g) : QOV_S_BADARG;
        case 12: {
            /* a counterparty failure does not skip the positions: it fails their first sync on every node */
            if (o.cptyCount != 0) GeneralSendReceiveCptys(g);
            const QovStatus st = GeneralPositions(g);
            journalsToClient(g, 0);
            /* after the pass's common verdict: every node takes this exchange or none does (STRESS: after its states) */
            if (st == QOV_OK && o.runType != OSTREL_TASK_STRESS && (o.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
                ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
                return GenSendTmxBalanceData(g);
            }
            return st;
        }
        case 13: {
            if (ns->cubes == nullptr) return QOV_S_BADARG;
            const QovStatus files = GeneralSendFileNames(g);
            QovStatus st = files;
            if (o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES &&
                o.runType != OSTREL_TASK_UPDATECUBE)
                st = GeneralSendFxSpots(g);
            return files != QOV_OK ? files : st;
        }
        case 14: return GeneralQueries(g);
        case 15: ostrelTable()->barrier(ostrelTable()->commWorld); return ostrelWriteInt(ns, 0);
        case 6:
            /* every run type but PORTQUERY takes the mitigation descriptions (their own vote and status word) */
            if (o.runType != OSTREL_TASK_PORTQUERY && o.mitCount != 0) {
                const QovStatus st = GeneralMitDescriptions(g);
                if (st != QOV_OK) return st;
            }
            /* then the counterparty descriptions; every node votes before the next step */
            if (o.runType != OSTREL_TASK_PORTQUERY && o.cptyCount != 0) {
                const QovStatus st = GeneralCptyDescriptions(g);
                if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return TWVS1_CONTROLLED_STOP;
            }
            return keptPositionDescs(ns) ? genKeptPositionDescs(g) : QOV_OK;
        case 16: return GeneralSendCubeInfo(g);
        case 17: return genNameList(g);
        case 19: return genOutVars(g);
        case 21: return o.runType == OSTREL_TASK_STRESS ? genBaseRowBack(g) : QOV_OK;
        case 26: return genDrivers(g);
        case 29: return genPortPerts(g);
        case 25: return genOverride(g);
        case 38: return genHorizonStatements(g);
        case 42: return genResultInfo(g);
        case 34: return genQueryStage(g);
        case 20: return genBaseRow(g);
        case 23: return genStateVars(g);
        case 18: return GeneralReceiveMarketStates(g);
        case 22: return GeneralMCStates(g);
        case 24: return GeneralCovData(g);
        case 32: return GenStep32(g);
        case 27: {
            if (ns->benchmarks == 0) return QOV_OK;
            const QovStatus st = receiveBenchmarkDescs(g);
            if (st == QOV_OK && ns->benchRoot != nullptr && getBenchmarkRowLength(ns->benchRoot) == 0) {
                ns->benchmarks = 0;
                ns->benchStore = nullptr;
                cleanupBenchmarks(&ns->benchRoot);
            }
            return closingA(g, st);
        }
        case 28:
        case 31: {
            if ((o.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return QOV_OK;
            const QovStatus st = GenReceiveDSReqs(g);
            /* the set-up of step 28 only, as on the Captains */
            return st == QOV_OK && step == 28 ? GenInitDSReqs(g, 0, 1) : st;
        }
        case 30: return GeneralReceiveSchemas(g);
        case 33: return ostrelSchemaKeys(ns);
        case 36: return GeneralReceiveDataRef(g, DATAREF_DS_TYPE, dataRefOf(ns));
        case 37: {
            const QovStatus st = GeneralReceiveParameters(g);
            if (st != QOV_OK && st != TWVS1_CONTROLLED_STOP) return st;
            if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
            const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0);
            ostrelWriteInt(ns, sum == 0 && st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
            return sum != 0 ? TWVS1_CONTROLLED_STOP : st;
        }
        case 35: return genRebalance(g);
        case 39: return GeneralReceiveFxSpots(g);
        case 40: return closingB(g, QOV_OK);
        case 41: {
            const QovStatus st = GeneralPmxStep(g);
            journalsToClient(g, 0);
            ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
            return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
        }
        /* every number from 0 to 42 has its case; a larger one has had its answer above */
        default: return 0xFFFFFFFFu;
    }
}

QovStatus CaptainTask(CaptainNode* c, uint32_t step) {
    NodeState* ns = c->node;
    if (step > 42) return QOV_OK;
    ns->step = static_cast<int32_t>(step);
    ostrelTraceStep(ns->step);
    if (distributePasses(ns, step)) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool userFiles = o.interactiveMode == 0;
    QovStatus st = QOV_OK;
    switch (step) {
        case 0: st = cpnOptions(c); break;
        case 1: st = cpnHorizons(c); break;
        case 2:
            if ((o.runType == OSTREL_TASK_QUERY || o.runType == OSTREL_TASK_STRESS) && ns->skipStep2) return QOV_OK;
            st = cpnDealStates(c);
            break;
        case 5:
            st = o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS ? PricingVarDescriptions(c)
                 : o.runType == OSTREL_TASK_DISTRIBUTE                             ? SetupStressDescriptions(c)
                 : o.runType == OSTREL_TASK_LOAD_VALUES                            ? LoadValuesVarDescriptions(c)
                                                                                   : QOV_OK;
            if (o.runType == OSTREL_TASK_STRESS) st = cpnStressScenarios(c, st);
            break;
        case 3: st = CovMakeXpX(c); break;
        case 4: st = cpnDraws(c); break;
        case 7: st = cpnImages(c); break;
        case 8: st = userFiles ? CpnReceiveUserFiles(c) : QOV_OK; break;
        case 9: st = userFiles ? CpnRemoveUserFiles(c) : QOV_OK; break;
        case 10: st = CpnReceiveScenCfInfo(c); break;
        case 11:
            if (o.runType == OSTREL_TASK_PRICE || o.runType == OSTREL_TASK_STRESS) {
                st = capClosingB(c, SetupScenCfKeyIdLkup(c), JNL_NODE);
            } else {
                st = o.runType == OSTREL_TASK_DISTRIBUTE ? cpnDistributeScenCf(c) : QOV_S_BADARG;
            }
            break;
        case 12:
            if (o.runType == OSTREL_TASK_DISTRIBUTE) {
                if (o.cptyCount != 0) {
                    SetupStressReceiveCptysOnCapt(c);
                    /* a failed input method fails the positions' first sync on every node, as a failed row does */
                    const QovStatus input = RunStressInput(c, INPUT_CPTYS);
                    if (input != QOV_OK && ns->cpty != nullptr && ns->cpty->status == QOV_OK) ns->cpty->status = input;
                }
                st = SetupStressReceivePositions(c);
                traceJnlsToGeneral(c, 1, 0);
                break;
            }
            if (o.cptyCount != 0) ReceiveCptysOnCapt(c);
            st = PricePositions(c);
            traceJnlsToGeneral(c, 1, 0);
            if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
                ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
                st = CaptSendTmxBalanceData(c);
            }
            break;
        case 13:
            if (ns->cubes == nullptr) return QOV_S_BADARG;
            st = CaptainSendFileNames(c);
            if (st == QOV_OK && o.runType != OSTREL_TASK_DISTRIBUTE && o.runType != OSTREL_TASK_LOAD_VALUES &&
                o.runType != OSTREL_TASK_UPDATECUBE)
                st = CaptainSendFxSpots(c);
            break;
        case 14: st = CaptainQueries(c); break;
        case 15: return QOV_OK;
        case 6:
            if (o.runType != OSTREL_TASK_PORTQUERY && o.mitCount != 0) {
                st = CpnReceiveMitDesc(c);
                if (st != QOV_OK) return st;
            }
            if (o.runType != OSTREL_TASK_PORTQUERY && o.cptyCount != 0) {
                const QovStatus got = CpnReceiveCptyDesc(c);
                if (ostrelCapAndGenSync(ns->ownRank, got == QOV_OK ? 0 : 1) != 0) return TWVS1_CONTROLLED_STOP;
            }
            if (keptPositionDescs(ns)) st = cpnKeptPositionDescs(c);
            break;
        case 16:
            st = CaptainReceiveCubeInfo(c);
            if (st != QOV_OK) st = TWVS1_CONTROLLED_STOP;
            break;
        case 17: st = cpnNameList(c); break;
        case 19: st = cpnOutVars(c); break;
        case 21: st = o.runType == OSTREL_TASK_STRESS ? cpnBaseRowBack(c) : QOV_OK; break;
        case 26: st = cpnDrivers(c); break;
        case 29: st = cpnPortPerts(c); break;
        case 25: st = cpnOverride(c); break;
        case 38: st = cpnHorizonStatements(c); break;
        case 42: st = cpnResultInfo(c); break;
        case 34: st = CaptainQueryStage(c); break;
        case 20: st = cpnBaseRow(c); break;
        case 23: st = cpnStateVars(c); break;
        case 18: st = CpnReceiveMarketStates(c); break;
        case 22: st = CpnMCStates(c); break;
        case 24: st = CpnCovData(c); break;
        case 32: st = CpnStep32(c, c->stateSetUp); break;
        case 27: {
            if (ns->benchmarks == 0) return QOV_OK;
            st = receiveBenchmarkDescsCpn(c);
            if (st == QOV_OK && (ns->benchRoot == nullptr || getBenchmarkRowLength(ns->benchRoot) == 0)) {
                ns->benchmarks = 0;
                ns->benchStore = nullptr;
                cleanupBenchmarks(&ns->benchRoot);
            }
            if (capSyncPoint(st) != QOV_OK) st = TWVS1_CONTROLLED_STOP;
            break;
        }
        case 28:
        case 31:
            if ((o.runFlags & OSTREL_RUN_NODE_TABLES) == 0) return QOV_OK;
            st = CpnReceiveDSReqs(c);
            if (st == QOV_OK && step == 28) st = CpnInitDSReqs(c, nullptr, 0, 1);
            break;
        case 30: st = CpnReceiveSchemas(c); break;
        case 33: st = CpnSchemaKeys(ns); break;
        case 36: CaptainReceiveDataRef(c, DATAREF_DS_TYPE, dataRefOf(ns)); return QOV_OK;
        case 37: {
            st = CpnShareParameters(c);
            if (st != QOV_OK && st != TWVS1_CONTROLLED_STOP) break;
            journalToGeneral(c, JNL_NODE);
            const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0);
            st = sum != 0 ? TWVS1_CONTROLLED_STOP : st;
            break;
        }
        case 35: st = cpnRebalance(c); break;
        case 39: st = CaptainReceiveFxSpots(c); break;
        case 40: st = LoadPositions(c); break;
        case 41:
            st = CaptainPmxStep(c);
            journalToGeneral(c, JNL_BOTH);
            break;
        /* every number from 0 to 42 has its case; a larger one has had its answer above */
        default: return QOV_OK;
    }
    if (st != QOV_OK) qovtwvTraceBack_helper("ostrel", static_cast<int32_t>(step), ns->errJnl, -1);
    return st;
}
