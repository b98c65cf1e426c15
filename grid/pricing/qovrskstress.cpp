/*
** Stress and scenario pricing on the pricing threads. Kind 9 prices a
** batch of each thread's rows of a stored cube, read back through the
** position readers: in the base case only into the thread's base-only
** prices of the cube, or under every added scenario into the thread's
** scenario contexts, one price slice per scenario step. The stress driver
** of the Captain issues one kind-9 task per batch and cube and reads the
** done counts; the base cells and the query sums read the prices.
*/
#include <cmath>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/node/qovtwvdebugthread.h"
#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrsk.h"
#include "client/scenario/qovportpert.h"
#include "methods/qovrskinst.h"
#include "qovjnl.h"
#include "qovtwvstat.h"
#include "skmem.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr int32_t kPricingProgram = 3;          /* program kind of pricing methods */
constexpr int32_t kNoMethodLines = 100;         /* no-method notes before the last one */
constexpr double kTinyHolding = 1.053671212772351e-08;

const DvxApi* apiOf(const QovrskPrivate* q) { return q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr; }

void zero(double* p, int64_t n) {
    if (p != nullptr && n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(double));
}

template <typename T>
T* take(QOVPool* p, int64_t n) {
    if (p == nullptr || n <= 0) return nullptr;
    return static_cast<T*>(p->alloc(p, static_cast<uint64_t>(n) * sizeof(T), QOV_ALLOC_ZERO));
}

void give(QOVPool* p, void* b) {
    if (p != nullptr && b != nullptr) p->free(p, b);
}

int32_t cubeCountOf(const QovrskPrivate* q) { return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1; }

/* Counterparty scoring is on once the scoring state of the pricing threads is made. */
bool scoresCounterparties(const QovrskPrivate* q) {
    return q->node != nullptr && q->node->cpty != nullptr && q->node->cpty->scoring != nullptr;
}

/* Counterparties are scored once per replication: scoring is on and some counterparty type averages. */
bool cptyReplicated(const QovrskPrivate* q) { return scoresCounterparties(q) && q->cptyReplications > 1; }

/* A pass prices scenarios when the node has added scenarios: their market states are the threads' states. */
bool withStates(const QovrskPrivate* q) { return q->addedScenarios != nullptr; }

/* Doubles of one scenario step's prices of cube c: V, plus M below version 72 (version 0 is the written one). */
int32_t stepValues(const CubeCtx& c) {
    const bool old = c.version != 0 && c.version < 72;
    return c.valuesPerHorizon + (old ? c.mtmValues : 0);
}

/* The no-pricing-method note of a thread: 100 lines, then the last-line form once. */
void noteNoMethod(ThreadCtx* t) {
    const QovrskPrivate* q = t->owner;
    if (t->journal == nullptr) return;
    const int32_t n = ++t->noMethodCount;
    if (n > kNoMethodLines + 1) return;
    const char* id = "";
    int32_t w = 0;
    const NodeState* ns = q->node;
    if (ns != nullptr && q->instIdIndex >= 0 && q->instIdIndex < ns->posVarCount && t->positionRow != nullptr) {
        const NameInfo& v = ns->posVars[q->instIdIndex];
        const int32_t length = v.attr[0], offset = v.attr[1];
        if (offset >= 0 && length > 0 && offset + length <= t->positionRowLength) {
            id = reinterpret_cast<const char*>(t->positionRow + offset);
            w = length < 64 ? length : 64;
            while (w > 0 && id[w - 1] == ' ') --w;
        }
    }
    /* the id is a counted narrow text (%.*hS) */
    qovlStatusToJnl(t->journal, QOV_LVL_ERROR, ostrelMsg(n <= kNoMethodLines ? 768 : 769), w, id, t->methodName);
}

/* The scenario's name as a terminated text of at most 64 characters. */
void nameOf(const CpnScenario* s, char* out) {
    int32_t n = 0;
    if (s != nullptr && s->name != nullptr) {
        n = s->nameLength > 0 ? s->nameLength : static_cast<int32_t>(strnlen(s->name, 64));
        if (n > 64) n = 64;
        std::memcpy(out, s->name, static_cast<size_t>(n));
    }
    out[n] = 0;
}

/* Output-variable processing of one slice with the thread's two output cells of the position (and its CASHFLOW lines). */
void processSlice(ThreadCtx* t, double* values, double* mtm, int32_t firstPass, QovCFDSCtx* lines = nullptr) {
    QovrskPrivate* q = t->owner;
    if (q->outv == nullptr) return;
    static const double kOne = 1.0;
    OutvProcessArgs a = qovrskOutvArgs(t, values, mtm, TASK_PRICE_STRESSES);
    a.firstPass = firstPass;
    a.cashFlowLines = lines;
    a.savedUnitValue = t->stressCell[0] != nullptr ? t->stressCell[0] : &t->savedUnitValue;
    a.savedWeight = t->stressCell[1] != nullptr ? t->stressCell[1] : &t->savedWeight;
    a.holdingMultiplier = &kOne;
    qovrsaOutvProcess(q->outv, &a, 0);
}

/* The cash-flow state of the program, or none. */
QovRsaCF* cashFlowsOf(const QovrskPrivate* q) { return q->outv != nullptr ? q->outv->cashFlows : nullptr; }

/*
** The cash flows the method left for cash-flow set number of the position:
** horizon k of H, the base case or the named scenario's step. With a
** CASHFLOW table the set's lines go into the position's context under
** that number (0 for the base case, else the state's among the
** scenarios'), named by the scenario; the context, or null.
*/
QovCFDSCtx* processCashFlows(ThreadCtx* t, double* slice, int32_t number, int32_t k, int32_t H, int32_t baseCase,
                             const char* scenario) {
    QovRsaCF* cf = cashFlowsOf(t->owner);
    if (cf == nullptr) return nullptr;
    QovCFDSCtx* lines = QovDSCashFlowCtx(t);
    if (lines != nullptr) lines->record.stateNumber = number;
    qovrsaCFProcess(cf, t->methodName, t->threadIndex, slice, lines, nullptr, number, k, H, baseCase, scenario,
                    scenario != nullptr ? static_cast<int32_t>(std::strlen(scenario)) : 0);
    return lines;
}

/* The position's lines of one set complete, after the output variables adjusted them. */
void completeCashFlows(ThreadCtx* t, const QovCFDSCtx* lines) {
    if (lines != nullptr) QovDSCashFlowComplete(t);
}

/* The system variables of a state (the loader's slot 33) from r, kept as the thread's record. */
QovStatus setState(ThreadCtx* t, SimTimeRecord* r) {
    t->simTime = *r;
    return qovrskMktStateInit(t->owner->loader, &t->simTime, t->method);
}

/*
** After a scenario's perturbations: the working copy as the stored row
** and the base perturbations make it, the base state bound again with
** the base case's system variables and, for a method, its instrument
** preparation run again over the restored row. status when it is not 0,
** else the first failure of the restoration.
*/
QovStatus restoreRow(ThreadCtx* t, const SimTimeRecord& kept, QovStatus status, bool method = true) {
    RefreshStressPortPertBuffer(t);
    t->vectors.words[PDVW_STATE] = t->baseState;
    QovStatus st = qovrskBindVectors(t);
    SimTimeRecord r = kept;
    if (st == QOV_OK) st = setState(t, &r);
    if (st == QOV_OK && method) st = RunModelInitBlocks(t);
    else if (st == QOV_OK && t->deltaGamma != 0) quadPriceInstInit(t);
    return status != QOV_OK ? status : st;
}

}  // namespace

/*
** PriceScenario. The base case is priced for a new position (unless the
** compute object skips it); a thread without states keeps it as the
** position's price row (V + M values) and ends there. Under a scenario
** every step k gets its state, its time variables and the method's main
** block into slice k of the price row, with replications for a
** Monte-Carlo method. A position whose "Holding" is smaller than
** 1.0537e-8 in magnitude is not priced under the scenario: its H x V
** values are the special missing value S.
*/
namespace {

QovStatus priceScenarioSteps(ThreadCtx* t, int32_t firstCashFlow, int32_t position, int32_t newPosition,
                             const double* states, CpnScenario* s, SimTimeRecord* r) {
    QovrskPrivate* q = t->owner;
    const DvxApi* api = apiOf(q);
    if (api == nullptr || q->runMethod == nullptr || r == nullptr) return QOVRSK_S_FAILED;
    CmpExecutor* x = q->executor;
    const CubeCtx& cube = q->cubes[t->currentCube];
    const int32_t V = cube.valuesPerHorizon, M = cube.mtmValues;
    const bool states_ = withStates(q);
    const int32_t H = states_ && s != nullptr ? s->steps : 0;
    const int64_t L = t->stressRowLength;
    double* row = t->curPriceRow;
    qovrskSetExec(t, api->slotHandle(x->compiler, t->threadIndex));
    /* 3: the stored row, base-perturbed afresh into the working copy, so no change piles up across scenarios */
    const bool copy = t->posSavedRow != nullptr && t->posWorkRow != nullptr && t->positionRow == t->posWorkRow;
    if (copy) RefreshStressPortPertBuffer(t);
    /* 2: the position's strings and row */
    if (newPosition != 0) {
        XString* xs = nullptr;
        if (SetupXStrings(q, t->pool, t->threadIndex, t->positionRow, &xs) != QOV_OK) return kNoMemory;
        /* the instrument number the position's output lines carry */
        if (q->node != nullptr && q->node->dsController != nullptr && QovDSPositionStart(t) != QOV_OK) return kNoMemory;
        t->vectors.words[PDVW_POSITION] = const_cast<uint8_t*>(t->positionRow);
        t->vectors.words[PDVW_XSTRINGS] = xs;
    }
    /* 4: the base state and the price row */
    double* baseM = states_ ? t->baseScratchM : (M > 0 ? row + V : nullptr);
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_STATE] = t->baseState;
    w.words[PDVW_PRICES] = w.words[PDVW_PRICES2] = row;
    w.words[PDVW_MTM] = M > 0 ? baseM : nullptr;
    QovStatus st = qovrskBindVectors(t);
    if (st != QOV_OK) return st;
    qovtwvDebugThreadPosition(q->node, t->journal, t->threadIndex, t->positionRow, t->positionRowLength,
                              s != nullptr ? s->name : nullptr, s != nullptr ? s->nameLength : 0, s == nullptr ? 1 : 0,
                              "Started");
    double* replication = x->sysVars[CMPE_SV_MCSIMREP] != nullptr ? api->numAddress(x->sysVars[CMPE_SV_MCSIMREP], t->exec)
                                                                 : nullptr;
    double* maxReplication = x->sysVars[CMPE_SV_MAXMCSIMREP] != nullptr
                                 ? api->numAddress(x->sysVars[CMPE_SV_MAXMCSIMREP], t->exec)
                                 : nullptr;
    double* terminate = q->terminateRep != nullptr ? api->numAddress(q->terminateRep, t->exec) : nullptr;
    /* 5: the pricing method */
    if (newPosition != 0) {
        std::memset(t->methodName, 0, sizeof t->methodName);
        t->monteCarlo = t->replications = 0;
        t->deltaGamma = t->cacheHit = 0;
        t->method = qovrskPriceFromInst(q->loader, x, t->threadIndex, t->methodName, &t->monteCarlo, &t->replications);
        if (t->method == nullptr) noteNoMethod(t);
        if (t->monteCarlo == 0) t->replications = 0;
        else if (q->replicationOverride > 0) t->replications = q->replicationOverride;
        t->deltaGamma = t->method != nullptr && std::memcmp(t->methodName, "_QUAD_VALUE_", 12) == 0 ? 1 : 0;
        t->replicate = t->deltaGamma == 0 && t->replications > 1 ? 1 : 0;
    }
    const int32_t R = t->replications;
    /* 6: the base case wanted, the accumulators, the price row cleared */
    const bool base = states_ ? q->skipBaseCase == 0 && newPosition != 0 : true;
    if (states_) {
        const int64_t need = static_cast<int64_t>(H) * V;
        if (t->replicate != 0 && need > t->mcCount) {
            give(t->pool, t->mcSums);
            give(t->pool, t->mcCounts);
            t->mcSums = take<double>(t->pool, need);
            t->mcCounts = take<int32_t>(t->pool, need);
            t->mcCount = t->mcSums != nullptr && t->mcCounts != nullptr ? need : 0;
            if (t->mcCount == 0) return kNoMemory;
        }
        if (base) {
            zero(row, L);
            zero(t->baseScratchM, M);
        }
    } else {
        zero(row, static_cast<int64_t>(V) + M);
        if (position >= 0 && t->cubeCollateral != nullptr && t->cubeCollateral[t->currentCube] != nullptr &&
            qovrsaOutvIsMitigantPosition(q->outv, t->threadIndex) != 0)
            t->cubeCollateral[t->currentCube][position] = 1;
    }
    /* 7: the price cache, and the counterparty's scores */
    const bool quadratic = t->method != nullptr && t->deltaGamma != 0;
    if (newPosition != 0 && t->method != nullptr) {
        /* perturbations that pick positions by a rule make equal rows price differently: no cache then */
        if (q->portfolioPerturbs != nullptr && ppertHasFilteredPerturbs(q->portfolioPerturbs) != 0) t->cacheHit = 0;
        else if (CheckPriceCaching(t) != QOV_OK) return kNoMemory;
        /* the position's counterparty scored under the base case and every scenario, then bound for the base */
        if (t->cacheHit == 0 && scoresCounterparties(q)) {
            /* a counterparty is scored per replication only when some counterparty type averages */
            const int32_t samples = cptyReplicated(q) && t->replications > 1 ? t->replications : 1;
            if ((st = ScoreStressPosition(t, samples)) != QOV_OK) return st;
            w.words[PDVW_STATE] = t->baseState;
            SetCptyPDVAddrsForStress(t, nullptr, 0, 0);
            if ((st = qovrskBindVectors(t)) != QOV_OK) return st;
        }
    }
    /* 8: without a method the base case is missing on a thread without states */
    if (t->method == nullptr) {
        if (!states_ && V > 0) row[0] = qovrskMissing();
        return QOV_OK;
    }
    /* 9: the replication variables, the instrument's preparation, the base case's time variables */
    if (maxReplication != nullptr) *maxReplication = t->monteCarlo != 0 ? R : 1.0;
    if (newPosition != 0) {
        st = qovrskInstrumentInit(q->loader, x, t->threadIndex, t->method, kPricingProgram);
        if (st != QOV_OK) return st;
    }
    *r = SimTimeRecord{};
    r->executor = x;
    r->slot = t->threadIndex;
    r->baseCase = base ? 1 : 0;
    r->horizonCount = H;
    r->time = 0;
    r->horizon = s != nullptr && !base && H > 0 && s->horizons != nullptr ? s->horizons[0] : 0;
    r->stateIndex = s != nullptr && !base ? s->firstStateNumber + s->horizonOffset : -1;
    r->replication = -1;
    r->keepDate = 1;
    if (newPosition != 0 && quadratic) quadPriceInstInit(t);
    st = setState(t, r);
    if (st != QOV_OK) return st;
    const SimTimeRecord kept = *r;
    if (!quadratic) qovrsaCFResetCashflows(cashFlowsOf(q), t->threadIndex, nullptr);
    const bool hit = t->cacheHit != 0;
    const bool scoring = !hit && scoresCounterparties(q);
    if (scoring) {
        SetCptyPDVAddrsForStress(t, nullptr, 0, 0);
        if ((st = qovrskBindVectors(t)) != QOV_OK) return st;
    }
    if (newPosition != 0 && !hit && !quadratic) {
        st = qovrskRunBlock(t, DVX_BLOCK_INST_INIT);
        if (st != QOV_OK) return st;
        /* the models of the position's type are set up with it; whether it has any decides their later blocks */
        if ((st = qovrskBindVectors(t)) != QOV_OK) return st;
        t->modelGroup = qovrskModelGroups(t, DVX_BLOCK_INST_INIT) ? 1 : 0;
        if (ThreadCheckProjectAbort(t) != 0) return QOVRSK_S_FAILED;
    }
    /* 10: the base case (a cache hit takes the previous position's values) */
    if (base) {
        if (!hit && quadratic) quadPrice(t);
        else if (!hit && (st = qovrskRunBlock(t, DVX_BLOCK_MAIN)) != QOV_OK) return st;
        if (!states_) {
            QovCFDSCtx* lines =
                !hit && !quadratic ? processCashFlows(t, row, firstCashFlow + 1, 0, H, 1, nullptr) : nullptr;
            HandleStressCaching(t, t->stressCachePos, row, V, M > 0 ? row + V : nullptr, M);
            processSlice(t, row, M > 0 ? row + V : nullptr, 1, lines);
            completeCashFlows(t, lines);
            if (t->dataSets[OSTREL_DS_INSTVALS] != nullptr && position >= 0)
                SetInstValsDS(t, row, M > 0 ? row + V : nullptr);
            if (t->dataSets[OSTREL_DS_ALLPRICE] != nullptr)
                SetAllPriceDS(t, -1, 0, row, M > 0 ? row + V : nullptr, t->rawValue, t->fxSpot, qovrskMissing());
            qovrskSetScenarioName(q->loader, x, t->threadIndex, "");
            return QOV_OK;
        }
    }
    /* 11: the scenario's name, and its own perturbations of the position (the instrument prepared again for them) */
    char name[65];
    nameOf(s, name);
    qovrskSetScenarioName(q->loader, x, t->threadIndex, name);
    const bool perturbed = copy && s != nullptr && ppertRunScenarioPerturbs(t, s->perturbations) != 0;
    if (perturbed) {
        SimTimeRecord again = kept;
        if ((st = setState(t, &again)) != QOV_OK) return restoreRow(t, kept, st, !quadratic);
        if (quadratic) quadPriceInstInit(t);
        else if ((st = RunModelInitBlocks(t)) != QOV_OK) return restoreRow(t, kept, st);
    }
    /* 12: a holding too small to price */
    bool skip = false;
    if (q->priceZeroHolding == 0 && q->outv != nullptr) {
        int32_t present = 0;
        const double h = qovrsaOutvHolding(q->outv, t->threadIndex, &present);
        if (present != 0 && !qovrskIsMissing(h) && std::fabs(h) < kTinyHolding) {
            const double S = skMissVal('S');
            for (int32_t k = 0; k < H; ++k)
                for (int32_t v = 0; v < V; ++v) row[k * L + v] = S;
            skip = true;
        }
    }
    /* the scenario cache: nothing the position reads changed, so its prices are copied */
    int32_t copied = 0;
    if (!skip && !hit && !perturbed && s != nullptr && position >= 0) qovrcache_preparePosition(t, s, position, &copied);
    if (!skip && s != nullptr && position >= 0 && s->contexts != nullptr) {
        ScenPricingCtx& c = s->contexts[t->threadIndex];
        if (c.positionStates != nullptr && c.positionStates[t->currentCube] != nullptr)
            c.positionStates[t->currentCube][position] = copied != 0 ? 1 : hit ? 2 : 0;
    }
    if (copied != 0) {
        qovrskSetScenarioName(q->loader, x, t->threadIndex, "");
        return QOV_OK;
    }
    const bool single = R <= 1 || t->monteCarlo == 0 || hit;
    for (int32_t rep = 1; !skip && rep <= (single ? 1 : R); ++rep) {
        const bool final = single || rep == R;
        if (!single && rep == 1) {
            zero(t->mcSums, static_cast<int64_t>(H) * V);
            for (int64_t k = 0; k < static_cast<int64_t>(H) * V; ++k) t->mcCounts[k] = R;
        }
        if (replication != nullptr) *replication = single ? 1.0 : rep;
        if (terminate != nullptr) *terminate = 0;
        bool stopped = false;
        for (int32_t k = 0; k < H; ++k) {
            double* slice = row + k * L;
            double* mtm = M > 0 ? t->baseScratchM : nullptr;
            if (!stopped || final) {
                SimTimeRecord& e = *r;
                e = qovrskScenarioStepVars(x, t->threadIndex, s, H, k);
                e.replication = -1;
                e.keepDate = 1;
                w.words[PDVW_PRICES] = w.words[PDVW_PRICES2] = slice;
                w.words[PDVW_MTM] = mtm;
                if (!hit) {
                    zero(slice, L);
                    zero(mtm, M);
                }
                if (!stopped && !hit) {
                    if (!quadratic && k == 0 && rep == 1) {
                        qovrskSetStressScenario(x, s->runtime, t->threadIndex);
                        w.words[PDVW_STATE] = t->baseState;
                        if ((st = qovrskBindVectors(t)) != QOV_OK) return st;
                        if (t->modelGroup != 0) (void)qovrskModelGroups(t, DVX_BLOCK_AGE_INDEX);
                    }
                    w.words[PDVW_STATE] = const_cast<double*>(states + static_cast<int64_t>(k) * t->stateWidth);
                    if (scoring) SetCptyPDVAddrsForStress(t, s, k, cptyReplicated(q) && !single ? rep - 1 : 0);
                    if ((st = qovrskBindVectors(t)) != QOV_OK) return st;
                    if ((st = setState(t, &e)) != QOV_OK) return st;
                    if (quadratic) {
                        quadPrice(t);
                    } else {
                        qovrsaCFResetCashflows(cashFlowsOf(q), t->threadIndex, nullptr);
                        if ((st = qovrskRunBlock(t, DVX_BLOCK_MAIN)) != QOV_OK) return st;
                    }
                    if (!single)
                        SumMCVector(t->mcSums + static_cast<int64_t>(k) * V, t->mcCounts + static_cast<int64_t>(k) * V,
                                    slice, V);
                }
            }
            if (final) {
                if (!single)
                    FinalizeMCVector(t->mcSums + static_cast<int64_t>(k) * V, t->mcCounts + static_cast<int64_t>(k) * V,
                                     slice, V);
                QovCFDSCtx* lines =
                    !hit && !quadratic ? processCashFlows(t, slice, firstCashFlow + k + 1, k, H, 0, name) : nullptr;
                if (t->stressCachePos != nullptr)
                    HandleStressCaching(t, t->stressCachePos + static_cast<int64_t>(k) * (V + M), slice, V, mtm, M);
                if (s->contexts != nullptr && M > 0) {
                    ScenPricingCtx& c = s->contexts[t->threadIndex];
                    if (c.curMtm != nullptr && mtm != nullptr)
                        std::memcpy(c.curMtm + static_cast<int64_t>(k) * M, mtm, static_cast<size_t>(M) * sizeof(double));
                }
                processSlice(t, slice, mtm, 0, lines);
                completeCashFlows(t, lines);
                if (t->dataSets[OSTREL_DS_ALLPRICE] != nullptr) {
                    /* the step's date is its market state's second value, as in the pricing pass */
                    const double date = t->stateWidth >= 2 ? states[static_cast<int64_t>(k) * t->stateWidth + 1]
                                                           : qovrskMissing();
                    SetScenarioPriceDS(t, name, 64, r, slice, mtm, t->rawValue, t->fxSpot, date);
                }
                if (!single && M > 0)
                    for (int32_t m = 0; m < M; ++m) mtm[m] = qovrskMissing();
            }
            if (terminate != nullptr && *terminate == 1.0) stopped = true;
        }
    }
    /* 13: back to no scenario, and the position as it was before the scenario's perturbations */
    qovrskSetScenarioName(q->loader, x, t->threadIndex, "");
    qovrskSetStressScenario(x, nullptr, t->threadIndex);
    return perturbed ? restoreRow(t, kept, QOV_OK, !quadratic) : QOV_OK;
}

}  // namespace

SimTimeRecord qovrskScenarioStepVars(CmpExecutor* x, int32_t slot, const CpnScenario* s, int32_t steps, int32_t k) {
    SimTimeRecord e{};
    e.executor = x;
    e.slot = slot;
    e.horizonCount = steps;
    const int32_t hv = s->horizons != nullptr ? s->horizons[k] : 0;
    if (steps == 1 && hv == 0 && s->horizonOffset == 0) {
        e.time = -2;
        e.horizon = -2;
    } else {
        e.time = k + 1 - s->horizonOffset;
        e.horizon = hv;
    }
    e.stateIndex = s->firstStateNumber + s->horizonOffset;
    return e;
}

QovStatus PriceScenario(ThreadCtx* t, int32_t firstCashFlow, int32_t, int32_t position, int32_t newPosition,
                        const double* states, CpnScenario* s, SimTimeRecord* r) {
    const QovStatus st = priceScenarioSteps(t, firstCashFlow, position, newPosition, states, s, r);
    const NodeState* ns = t->owner->node;
    if (ns != nullptr && ns->debugThreadLogs != 0) {
        qovtwvDebugThreadPosition(ns, t->journal, t->threadIndex, t->positionRow, t->positionRowLength,
                                  s != nullptr ? s->name : nullptr, s != nullptr ? s->nameLength : 0, s == nullptr ? 1 : 0,
                                  "Finished");
        qovtwvDebugThreadBumpCount(t->threadIndex);
    }
    return st;
}

QovStatus qovrskScenContexts(QovrskPrivate* q) {
    for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next)
        if (s->contexts == nullptr && (s->contexts = take<ScenPricingCtx>(q->pool, q->threadCount)) == nullptr)
            return kNoMemory;
    return QOV_OK;
}

namespace {

/* Positions a batch of a streamed cube holds when the node sets no count. */
constexpr int32_t kStreamBatch = 205;

/* A disk-cache buffer of n doubles for thread t and cube k; a failure is journalled as the cache reports it. */
double* scenBlock(ThreadCtx* t, int64_t n, int32_t k, int32_t kind) {
    NodeState* ns = t->owner->node;
    char path[QOVTWV_CACHE_PATH_MAX] = {};
    int32_t code = QOVTWV_CACHE_FAILED;
    void* b = ns != nullptr ? qovtwvAllocWithDiskCache(&ns->base, t->pool, 8 * static_cast<uint64_t>(n), &code, path,
                                                       t->threadIndex, k, kind)
                            : nullptr;
    reportAllocWithDiskCacheError(code, t->journal, 1, path);
    return static_cast<double*>(b);
}

void dropScenBlock(ThreadCtx* t, double* b, int64_t n, int32_t thread, int32_t k, int32_t kind) {
    if (b == nullptr) return;
    NodeState* ns = t->owner->node;
    qovtwvDeallocWithDiskCache(ns != nullptr ? &ns->base : nullptr, t->pool, b, 8 * static_cast<uint64_t>(n), thread, k,
                               kind);
}

/*
** Positions the context holds for cube k: the whole cube for a single
** context, a batch of a streamed cube whose batches the base cells take
** one by one, else the thread's rows (a pass whose prices stay in the
** contexts, for the mitigation or for the results of a run kept as a
** cube, holds every row even of a streamed cube).
*/
int64_t scenPositions(const ThreadCtx* t, int32_t k, int32_t single) {
    const QovrskPrivate* q = t->owner;
    const CubeCtx& cube = q->cubes[k];
    if (single != 0) return cube.positions > 0 ? cube.positions : 0;
    if (cube.streamsPositions != 0 && q->stressAllAtOnce == 0 && q->stressBatchCells != 0)
        return q->stressBatchSize > 0 ? q->stressBatchSize : kStreamBatch;
    return t->cubeRowCount != nullptr && t->cubeRowCount[k] > 0 ? t->cubeRowCount[k] : 0;
}

QovStatus fillScenCtx(ThreadCtx* t, CpnScenario* s, ScenPricingCtx& c, int32_t single) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = t->pool;
    const int32_t cubes = cubeCountOf(q);
    const bool mtmRows = single == 0 && q->keepMtmRows != 0;
    c.thread = t->threadIndex;
    c.priceRows = take<double*>(p, cubes);
    c.sizes = take<int64_t>(p, cubes);
    c.positionStates = take<uint8_t*>(p, cubes);
    if (mtmRows) {
        c.mtmRows = take<double*>(p, cubes);
        c.mtmSizes = take<int64_t>(p, cubes);
    }
    if (c.priceRows == nullptr || c.sizes == nullptr || c.positionStates == nullptr ||
        (mtmRows && (c.mtmRows == nullptr || c.mtmSizes == nullptr)))
        return kNoMemory;
    for (int32_t k = 0; k < cubes && k < q->shape.cubeCount; ++k) {
        const CubeCtx& cube = q->cubes[k];
        const int64_t positions = scenPositions(t, k, single);
        const int64_t size = static_cast<int64_t>(stepValues(cube)) * s->steps * positions;
        if (size > 0) {
            if ((c.priceRows[k] = scenBlock(t, size, k, QOVTWV_CACHE_SCENARIO2)) == nullptr) return kNoMemory;
            c.sizes[k] = size;
            /* zeroed in every context: a row no position reaches reads as 0, never as stale memory */
            memset(c.priceRows[k], 0, 8 * static_cast<size_t>(size));
        }
        const int64_t mtm = static_cast<int64_t>(s->steps) * cube.mtmValues * positions;
        if (mtmRows && mtm > 0) {
            if ((c.mtmRows[k] = scenBlock(t, mtm, k, QOVTWV_CACHE_SCENARIO1)) == nullptr) return kNoMemory;
            c.mtmSizes[k] = mtm;
            memset(c.mtmRows[k], 0, 8 * static_cast<size_t>(mtm));
        }
        const int32_t rows = t->cubeRowCount != nullptr ? t->cubeRowCount[k] : 0;
        if (rows > 0 && (c.positionStates[k] = take<uint8_t>(p, rows)) == nullptr) return kNoMemory;
    }
    int32_t M = 0;
    for (int32_t k = 0; k < q->shape.cubeCount; ++k) M = q->cubes[k].mtmValues > M ? q->cubes[k].mtmValues : M;
    if (t->baseScratchM == nullptr && M > 0) {
        if ((t->baseScratchM = take<double>(p, M)) == nullptr) return kNoMemory;
        t->baseScratchMCount = M;
    }
    return QOV_OK;
}

/* Whether the node keeps its scenario rows in utility files, journalled once per scenario by thread 0 of Captain 0. */
void noteScenDiskCache(const ThreadCtx* t, const CpnScenario* s) {
    const NodeState* ns = t->owner->node;
    if (ns == nullptr || ns->isGeneral != 0 || ns->ownRank != 0 || t->threadIndex != 0 || t->journal == nullptr ||
        s->quietDiskCache != 0 || (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) == 0 ||
        (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0)
        return;
    if (ns->base.diskCache == 0) {
        qovlStatusToJnl(t->journal, QOV_LVL_NOTE, ostrelMsg(969));
        return;
    }
    qovlStatusToJnl(t->journal, QOV_LVL_NOTE, ostrelMsg(970));
    if (ns->base.netDiskCache != 0) qovlStatusToJnl(t->journal, QOV_LVL_NOTE, ostrelMsg(971));
}

}  // namespace

QovStatus AllocateScenPricing(ThreadCtx* t, CpnScenario* s, int32_t single) {
    if (t == nullptr || t->owner == nullptr || s == nullptr || (single == 0 && s->contexts == nullptr)) return QOVRSK_S_FAILED;
    ScenPricingCtx& c = single != 0 ? s->singleContext : s->contexts[t->threadIndex];
    const QovStatus st = fillScenCtx(t, s, c, single);
    if (st != QOV_OK) {
        ReleaseOneScenCtx(t, s, &c, 0);
        return st;
    }
    noteScenDiskCache(t, s);
    return QOV_OK;
}

double* getStressPriceRow(QovrskPrivate* q, int32_t position, int32_t cube, const CpnScenario* s, bool mtm) {
    if (q == nullptr || q->threads == nullptr || q->cubes == nullptr || cube < 0 || cube >= q->shape.cubeCount || position < 0)
        return nullptr;
    const CubeCtx& c = q->cubes[cube];
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->cubeFirstRow == nullptr || t->cubeRowCount == nullptr) continue;
        const int32_t first = t->cubeFirstRow[cube], rows = t->cubeRowCount[cube];
        if (position < first || position >= first + rows) continue;
        const int64_t d = position - first;
        if (s == nullptr) {
            double* base = t->stressBase != nullptr ? t->stressBase[cube] : nullptr;
            return base != nullptr ? base + d * (c.valuesPerHorizon + c.mtmValues) : nullptr;
        }
        if (s->contexts == nullptr) return nullptr;
        const ScenPricingCtx& x = s->contexts[t->threadIndex];
        double* const* list = mtm ? x.mtmRows : x.priceRows;
        double* rows0 = list != nullptr ? list[cube] : nullptr;
        if (rows0 == nullptr) return nullptr;
        return rows0 + d * s->steps * (mtm ? c.mtmValues : stepValues(c));
    }
    return nullptr;
}

QovStatus ReleaseOneScenCtx(ThreadCtx* t, CpnScenario*, ScenPricingCtx* c, int32_t extraOnly) {
    QOVPool* p = t->pool;
    const int32_t cubes = cubeCountOf(t->owner);
    for (int32_t k = 0; c->mtmRows != nullptr && k < cubes; ++k)
        dropScenBlock(t, c->mtmRows[k], c->mtmSizes != nullptr ? c->mtmSizes[k] : 0, c->thread, k, QOVTWV_CACHE_SCENARIO1);
    give(p, c->mtmRows);
    give(p, c->mtmSizes);
    c->mtmRows = nullptr;
    c->mtmSizes = nullptr;
    c->curMtm = nullptr;
    if (extraOnly != 0) return QOV_OK;
    for (int32_t k = 0; k < cubes; ++k) {
        if (c->priceRows != nullptr)
            dropScenBlock(t, c->priceRows[k], c->sizes != nullptr ? c->sizes[k] : 0, c->thread, k, QOVTWV_CACHE_SCENARIO2);
        if (c->positionStates != nullptr) give(p, c->positionStates[k]);
    }
    give(p, c->priceRows);
    give(p, c->positionStates);
    give(p, c->sizes);
    *c = ScenPricingCtx{};
    return QOV_OK;
}

QovStatus ReleaseScenPricing(QovrskPrivate* q, CpnScenario* s, int32_t extraOnly) {
    QovStatus st = QOV_OK;
    for (int32_t i = 0; s->contexts != nullptr && i < q->threadCount; ++i)
        st = ReleaseOneScenCtx(q->threads[i], s, &s->contexts[i], extraOnly);
    ScenPricingCtx& one = s->singleContext;
    if (q->threads != nullptr && one.thread >= 0 && one.thread < q->threadCount && q->threads[one.thread] != nullptr &&
        (one.priceRows != nullptr || one.mtmRows != nullptr))
        st = ReleaseOneScenCtx(q->threads[one.thread], s, &one, extraOnly);
    return st;
}

QovStatus ReleaseAllScenPricing(QovrskPrivate* q, int32_t extraOnly) {
    QovStatus st = QOV_OK;
    for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) st = ReleaseScenPricing(q, s, extraOnly);
    return st;
}

namespace {

/* The first node from n on that carries a scenario, or null. */
ScenarioNode* nodeWithScenario(ScenarioNode* n) {
    while (n != nullptr && n->scenarios == nullptr) n = n->next;
    return n;
}

/* A walk started on cube: the cube's first node with a scenario, else the added scenarios. */
void iterStart(const QovrskPrivate* q, ThreadScenIter* it, int32_t cube) {
    *it = ThreadScenIter{};
    if (q == nullptr) return;
    if (q->cubeScenarios != nullptr && cube >= 0 && cube < q->shape.cubeCount)
        it->node = nodeWithScenario(q->cubeScenarios[cube]);
    it->scenario = it->node != nullptr ? it->node->scenarios : q->addedScenarios;
}

/* A walk one scenario on: along its node, then the cube's next node with one, then the added scenarios again. */
void iterStep(const QovrskPrivate* q, ThreadScenIter* it) {
    CpnScenario* next = it->scenario != nullptr ? it->scenario->next : nullptr;
    if (next == nullptr) {
        it->node = it->node != nullptr ? nodeWithScenario(it->node->next) : nullptr;
        next = it->node != nullptr ? it->node->scenarios : (q != nullptr ? q->addedScenarios : nullptr);
    }
    it->scenario = next;
}

}  // namespace

CpnScenario* ScenIterInit(ThreadCtx* t, CpnScenario** out, int32_t cube) {
    CpnScenario* s = nullptr;
    if (t != nullptr) {
        iterStart(t->owner, &t->scenIter, cube);
        s = t->scenIter.scenario;
    }
    if (out != nullptr) *out = s;
    return s;
}

CpnScenario* ScenIncrementIter(ThreadCtx* t, CpnScenario** out) {
    CpnScenario* s = nullptr;
    if (t != nullptr) {
        iterStep(t->owner, &t->scenIter);
        s = t->scenIter.scenario;
    }
    if (out != nullptr) *out = s;
    return s;
}

void ScenIterGetNames(const ThreadCtx* t, ScenarioNode** node, const char** name, int32_t* nameLength) {
    const CpnScenario* s = t != nullptr ? t->scenIter.scenario : nullptr;
    if (node != nullptr) *node = t != nullptr ? t->scenIter.node : nullptr;
    if (name != nullptr) *name = s != nullptr ? s->name : nullptr;
    if (nameLength != nullptr) *nameLength = s != nullptr && s->name != nullptr ? s->nameLength : 0;
}

int32_t ScenIterCount(const QovrskPrivate* q, int32_t cube) {
    if (q == nullptr) return 0;
    int32_t n = 0;
    if (q->cubeScenarios != nullptr && cube >= 0 && cube < q->shape.cubeCount)
        for (const ScenarioNode* node = q->cubeScenarios[cube]; node != nullptr; node = node->next)
            for (const CpnScenario* s = node->scenarios; s != nullptr; s = s->next) ++n;
    for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) ++n;
    return n;
}

int64_t ScenIterActiveSteps(const QovrskPrivate* q, int32_t cube) {
    ThreadScenIter it{};
    iterStart(q, &it, cube);
    int64_t steps = 0;
    for (int32_t i = 0, n = ScenIterCount(q, cube); i < n && it.scenario != nullptr; ++i, iterStep(q, &it))
        steps += it.scenario->active != 0 && it.scenario->steps > 0 ? it.scenario->steps : 0;
    return steps;
}

namespace {

/* The start of a pass over cube k (and of every follow-up call): readers, buffers and contexts. */
QovStatus startPass(ThreadCtx* t, int32_t k, bool* none) {
    QovrskPrivate* q = t->owner;
    QOVPool* p = t->pool;
    const int32_t cubes = cubeCountOf(q);
    CubeCtx& cube = q->cubes[k];
    *none = false;
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    if (t->cubeRowCount == nullptr && InitCtxNumPriceRows(t) != QOV_OK) return kNoMemory;
    if (t->stressBase == nullptr) {
        t->stressBase = take<double*>(p, cubes);
        t->stressCells[0] = take<double*>(p, cubes);
        t->stressCells[1] = take<double*>(p, cubes);
        t->cubeCollateral = t->cubeCollateral != nullptr ? t->cubeCollateral : take<uint8_t*>(p, cubes);
        if (t->stressBase == nullptr || t->stressCells[0] == nullptr || t->stressCells[1] == nullptr ||
            t->cubeCollateral == nullptr)
            return kNoMemory;
    }
    /* a damaged cube's class variable is journalled by the reader; else memory failed */
    if (const QovStatus st = PosReadInit(t); st != QOV_OK) return st == QOV_S_BADARG ? st : kNoMemory;
    const int32_t rows = t->cubeRowCount[k];
    if (rows <= 0) {
        *none = true;
        return QOV_OK;
    }
    t->currentCube = k;
    PosCubeReadInit(t, &cube, t->cubeFirstRow[k], rows);
    t->positionRowLength = t->task->length;
    if (InitStressPricingPertBuffer(t, &cube) != QOV_OK) return kNoMemory;
    t->positionRow = StressRowOf(t, PosReadGetFull(t, &cube, 0));
    const int32_t V = cube.valuesPerHorizon, M = cube.mtmValues;
    if (t->stressBase[k] == nullptr) {
        t->stressBase[k] = take<double>(p, static_cast<int64_t>(rows) * (V + M));
        t->stressCells[0][k] = take<double>(p, rows);
        t->stressCells[1][k] = take<double>(p, rows);
        if (t->cubeCollateral[k] == nullptr) t->cubeCollateral[k] = take<uint8_t>(p, rows);
        if ((V + M > 0 && t->stressBase[k] == nullptr) || t->stressCells[0][k] == nullptr ||
            t->stressCells[1][k] == nullptr || t->cubeCollateral[k] == nullptr)
            return kNoMemory;
    }
    t->stressExtra = t->stressBase[k];
    t->stressCell[0] = t->stressCells[0][k];
    t->stressCell[1] = t->stressCells[1][k];
    t->curPriceRow = t->stressExtra;
    if (withStates(q)) {
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
            if (s->contexts == nullptr) return QOVRSK_S_FAILED;
            ScenPricingCtx& c = s->contexts[t->threadIndex];
            if (c.priceRows == nullptr) {
                const QovStatus st = AllocateScenPricing(t, s, 0);
                if (st != QOV_OK) return st;
            }
            c.curPrice = c.priceRows[k];
            c.curMtm = c.mtmRows != nullptr ? c.mtmRows[k] : nullptr;
        }
    }
    t->stressRowLength = stepValues(cube);
    if (withStates(q)) {
        const QovStatus st = qovrcache_prepareScenarios(t);
        if (st != QOV_OK) return st;
    }
    /* the price cache's rows: one per scenario step (one for the base case) */
    if (q->priceCaching != 0) {
        int64_t steps = 0;
        for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) steps += s->steps;
        const int64_t need = withStates(q) ? steps : 1;
        if (need > t->stressCacheCapacity) {
            give(p, t->stressCacheRows);
            t->stressCacheRows = take<double>(p, need * (V + M));
            t->stressCacheCapacity = t->stressCacheRows != nullptr ? need : 0;
            if (t->stressCacheRows == nullptr && need * (V + M) > 0) return kNoMemory;
        }
    }
    for (int32_t wd = PDVW_TASK_DATA; wd <= 9; ++wd) t->vectors.words[wd] = nullptr;
    t->vectors.words[PDVW_VALUE_ROW] = nullptr;
    return QOV_OK;
}

}  // namespace

/*
** Kind 9. The first batch of a cube starts the thread's pass: its done
** count 0, its reader on its first row, its buffers and contexts. Every
** batch prices up to the batch size of the further rows (all of them when
** the node prices a cube at once); a failing position ends the call with
** its status.
*/
QovStatus PriceStresses(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const int32_t k = task != nullptr ? task->cube : -1;
    if (k < 0 || k >= q->shape.cubeCount || q->cubes == nullptr || apiOf(q) == nullptr || q->runMethod == nullptr)
        return QOVRSK_S_FAILED;
    CubeCtx& cube = q->cubes[k];
    if (t->stressDone == nullptr && (t->stressDone = take<int32_t>(t->pool, cubeCountOf(q))) == nullptr) return kNoMemory;
    if (q->stressFirstBatch != 0) {
        t->stressDone[k] = 0;
        t->stressDoneCopy = 0;
        t->cachedPositions = 0;
        t->cachedMethod = nullptr;
        t->cacheFirstTime = 1;
        if (cube.positions <= 0) return QOV_OK;
        bool none = false;
        const QovStatus st = startPass(t, k, &none);
        if (st != QOV_OK) return st;
        if (none) return QOV_OK;
    }
    const int32_t rows = t->cubeRowCount != nullptr ? t->cubeRowCount[k] : 0;
    if (cube.positions <= 0 || rows <= 0 || t->stressDone[k] >= rows || t->positionRow == nullptr) return QOV_OK;
    const bool states = withStates(q);
    /* a follow-up batch whose rows the base cells took starts the contexts again */
    if (t->stressDoneCopy > 0 && states)
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
            ScenPricingCtx& c = s->contexts[t->threadIndex];
            c.curPrice = c.priceRows[k];
            c.curMtm = c.mtmRows != nullptr ? c.mtmRows[k] : nullptr;
        }
    const int32_t V = cube.valuesPerHorizon, M = cube.mtmValues;
    const int32_t batch = q->stressAllAtOnce != 0 ? rows : q->stressBatchSize;
    for (int32_t n = 0; n < batch && t->stressDone[k] < rows; ++n) {
        const int32_t r = t->stressDone[k];
        t->stressExtra = t->stressBase[k] + static_cast<int64_t>(r) * (V + M);
        t->stressCell[0] = t->stressCells[0][k] + r;
        t->stressCell[1] = t->stressCells[1][k] + r;
        SimTimeRecord rec{};
        QovStatus st = QOV_OK;
        t->stressCachePos = q->priceCaching != 0 ? t->stressCacheRows : nullptr;
        if (states) {
            int32_t cf = 0;
            bool first = true;
            for (CpnScenario* s = q->addedScenarios; s != nullptr && st == QOV_OK; s = s->next) {
                ScenPricingCtx& c = s->contexts[t->threadIndex];
                if (s->active != 0) {
                    t->runRecord.reuse = (q->reuseFlags & 4) != 0 ? (first ? 0 : 1) : t->runRecord.reuse;
                    t->curPriceRow = c.curPrice;
                    st = PriceScenario(t, cf, s->scenarioStates, r, first ? 1 : 0, s->states, s, &rec);
                    first = false;
                }
                if (c.curPrice != nullptr) c.curPrice += static_cast<int64_t>(s->steps) * t->stressRowLength;
                if (c.curMtm != nullptr) c.curMtm += static_cast<int64_t>(s->steps) * M;
                if (t->stressCachePos != nullptr) t->stressCachePos += static_cast<int64_t>(s->steps) * (V + M);
                cf += s->steps;
            }
        } else {
            t->curPriceRow = t->stressExtra;
            /* the method's first operation without a value names the cause of a missing base-case value */
            if (const DvxApi* api = qovrskCompilerApi(q->node); api != nullptr && t->exec != nullptr)
                api->clearRunFailure(t->exec);
            st = PriceScenario(t, -1, 0, r, 1, nullptr, nullptr, &rec);
            if (st == QOV_OK && V > 0 && qovrskIsMissing(t->curPriceRow[0])) {
                const int32_t at = t->cubeFirstRow[k] + r;
                if (cube.positionFlags != nullptr && at < cube.positions) cube.positionFlags[at] = 1;
                qovrskNoteMissingBase(t, at, nullptr, 0, t->baseState);
            }
        }
        if (st != QOV_OK) return st;
        /* the instrument's end, unless it had no method */
        if (t->method != nullptr && t->cacheHit == 0 && t->deltaGamma == 0 && qovrskRunBlock(t, DVX_BLOCK_INST_TERM) != QOV_OK)
            return QOVRSK_S_FAILED;
        ++t->stressDone[k];
        /* past the container's last row nothing is left to read: a later batch must not price this row again */
        if (PosAdvancePtr(t) == kEndOfData) {
            t->positionRow = nullptr;
            break;
        }
        t->positionRow = StressRowOf(t, PosReadGetFull(t, &cube, 0));
    }
    if (t->stressDone[k] >= rows) {
        PosReadRelease(t);
        t->posSavedRow = nullptr;
    }
    return QOV_OK;
}
