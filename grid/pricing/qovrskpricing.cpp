/*
** Position pricing on the pricing threads: kind 3 values the task's
** position on every thread over the thread's market states and horizons
** (and the base case on the thread that keeps it), with Monte-Carlo
** replications, output-variable processing and the price row stored. The
** pricing set-up attaches the program (qovrskPricingProgram); the Captain's
** pricing pass issues one kind-3 task per received position.
*/
#include <strings.h>

#include <atomic>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/node/qovtwvdebugthread.h"
#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "qovjnl.h"
#include "skmem.h"

namespace {

typedef int32_t (*ModelGroupsFn)(CmpExecutor*, int32_t, int32_t, int32_t, MethodSpec*, DvxExec*);

constexpr int32_t kPricingProgram = 3;     /* program kind of pricing methods */
constexpr int32_t kNoMethodLines = 100;    /* no-method notes before the last one */
constexpr double  kSaturation = 8.988465674311578e307;
constexpr double  kLargest = 1.7976931348623157e308;

const DvxApi* apiOf(const QovrskPrivate* q) { return q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr; }

/* The position's counterparty is scored: the node keeps counterparty rows for the threads. */
bool scoresCounterparties(const QovrskPrivate* q) {
    return q->node != nullptr && q->node->cpty != nullptr && q->node->cpty->scoring != nullptr;
}

/*
** The position's part of its draws' key: its instrument number less one
** where its row carries one, the same on every Captain whichever share of
** the portfolio it prices, else its number among the Captain's positions.
*/
uint64_t drawPositionOf(const ThreadTask* task) {
    const int32_t n = task->number > 0 ? task->number - 1 : task->index;
    return static_cast<uint64_t>(static_cast<uint32_t>(n));
}

/*
** The first state of the thread among the run's states, from 0: the
** node's share begins at its offset (from 1; a node without one counts
** from the run's first state).
*/
int32_t runFirstState(const ThreadCtx* t) {
    const int32_t node = t->owner->stateOffset > 0 ? t->owner->stateOffset - 1 : 0;
    return node + (t->firstState > 0 ? t->firstState : 0);
}

/*
** The slot's random draws from here on depend on the position and the key
** of its state (0 the base case; else from the state among the run's,
** horizon and replication), never on the thread or the node that prices
** it.
*/
void drawKey(ThreadCtx* t, uint64_t state) {
    const DvxApi* api = apiOf(t->owner);
    if (api != nullptr && t->exec != nullptr && t->task != nullptr)
        api->setDrawKey(t->exec, drawPositionOf(t->task), state);
}

/* The no-pricing-method note of thread 0: 100 lines, the last-line form once, then nothing. */
void noteNoMethod(ThreadCtx* t) {
    const QovrskPrivate* q = t->owner;
    if (t->threadIndex != 0 || t->journal == nullptr || (q->forceBaseCase == 0 && q->baseCaptain == 0)) return;
    const int32_t n = ++t->noMethodCount;
    if (n > kNoMethodLines + 1) return;
    const char* id = nullptr;
    const int32_t idLength = qovrskPositionId(t, &id);
    /* the id is a counted narrow text (%.*hS) */
    const int32_t w = idLength < 64 ? idLength : 64;
    qovlStatusToJnl(t->journal, QOV_LVL_ERROR, ostrelMsg(n <= kNoMethodLines ? 768 : 769), w, id, t->methodName);
}

/* The mark-to-market slice of (j, s): per state in the MTM row, its first M doubles, or the base scratch. */
double* mtmSlice(ThreadCtx* t, int32_t j, int32_t s) {
    const QovrskPrivate* q = t->owner;
    const int32_t M = q->shape.mtmValues;
    if (t->curMtmRow == nullptr) return t->baseScratchM;
    if (q->keepMtmRows != 0 && t->mtmRowLen > 0)
        return t->curMtmRow + (static_cast<int64_t>(j) * t->stateCount + s) * M;
    return t->curMtmRow;
}

void zero(double* p, int64_t n) {
    if (p != nullptr && n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(double));
}

/* A state's few values set to 0 in place (a slice of a handful of doubles costs less than a call). */
inline __attribute__((always_inline)) void zeroFew(double* p, int64_t n) {
    if (n > 4) return zero(p, n);
    if (p == nullptr) return;
    switch (n) {
        case 4: p[3] = 0.0; [[fallthrough]];
        case 3: p[2] = 0.0; [[fallthrough]];
        case 2: p[1] = 0.0; [[fallthrough]];
        case 1: p[0] = 0.0; break;
        default: break;
    }
}

/* The cash-flow state of the program, or none. */
QovRsaCF* cashFlowsOf(const QovrskPrivate* q) { return q->outv != nullptr ? q->outv->cashFlows : nullptr; }

/*
** The method's cash flows of one state read before the output variables
** scale the slice: their yield (or missing). With lines (the position's
** CASHFLOW context) the state's lines are written into its current set,
** under the state's number and the run's analysis name.
*/
__attribute__((noinline)) double processProjectCashFlows(ThreadCtx* t, QovRsaCF* cf, double* values,
                                                         int32_t stateNumber, int32_t horizon, int32_t baseCase,
                                                         QovCFDSCtx* lines) {
    QovrskPrivate* q = t->owner;
    double yield = qovrskMissing();
    const char* name = nullptr;
    int32_t length = 0;
    if (lines != nullptr) {
        const NodeState* ns = q->node;
        name = ns != nullptr && ns->cubes != nullptr ? ns->cubes[0].analysisName : nullptr;
        length = name != nullptr ? static_cast<int32_t>(strnlen(name, 32)) : 0;
    }
    qovrsaCFProcess(cf, t->methodName, t->threadIndex, values, lines, &yield, stateNumber, horizon, q->shape.horizons,
                    baseCase, name, length);
    return yield;
}

inline __attribute__((always_inline)) double processCashFlows(ThreadCtx* t, QovRsaCF* cf, double* values,
                                                              int32_t stateNumber, int32_t horizon, int32_t baseCase,
                                                              QovCFDSCtx* lines) {
    if (cf == nullptr) return qovrskMissing();
    if (lines != nullptr) lines->record.stateNumber = stateNumber;
    if (!qovrsaCFProcesses(cf)) return qovrskMissing();
    return processProjectCashFlows(t, cf, values, stateNumber, horizon, baseCase, lines);
}

/* The set of CASHFLOW lines a call of processCashFlows began, closed into the thread's file. */
void completeCashFlowLines(ThreadCtx* t, const QovCFDSCtx* lines) {
    if (lines != nullptr && lines->lines != nullptr && lines->lines->inSet > 0) QovDSCashFlowComplete(t);
}

/*
** Output-variable processing of one slice (the base case stores the spot
** and scales the position's deltas). With kept, the slot and its Currency
** value found for the position's base case serve its states.
*/
void processSlice(ThreadCtx* t, double* values, double* mtm, bool base, QovCFDSCtx* lines = nullptr,
                  bool kept = false) {
    QovrskPrivate* q = t->owner;
    if (q->outv == nullptr) return;
    OutvProcessArgs a = qovrskOutvArgs(t, values, q->shape.mtmValues > 0 ? mtm : nullptr, TASK_PRICE_POSITION);
    a.cashFlowLines = lines;
    if (kept && !scoresCounterparties(q)) {
        /* the states' plan is made anew from the position's first state */
        t->outvKept.plan.owner = nullptr;
        a.exec = t->exec;
        a.currencyKept = &t->currencyText;
        a.kept = &t->outvKept;
    }
    if (base && t->keepsHorizons != 0) {
        a.storeSpot = 1;
        if (t->deltaCursor != nullptr && q->shape.riskFactors > 0) {
            a.further = t->deltaCursor;
            a.furtherCount = q->shape.riskFactors;
        }
    }
    qovrsaOutvProcess(q->outv, &a, 0);
}

/*
** The output-variable call of a state's slice: the position's state call,
** made with its base case, given the slice's rows and CASHFLOW lines.
*/
void processStateSlice(ThreadCtx* t, double* values, double* mtm, QovCFDSCtx* lines) {
    QovrskPrivate* q = t->owner;
    if (q->outv == nullptr) return;
    OutvProcessArgs& a = t->outvStateArgs;
    a.firstRow = values;
    a.secondRow = q->shape.mtmValues > 0 ? mtm : nullptr;
    a.cashFlowLines = lines;
    a.stateRow = t->vectors.words[PDVW_STATE];
    /* the state's call neither scales a holding multiplier nor further values nor stores its spot */
    if (qovrsaOutvFollowsPlanPlainly(q->outv, &a)) qovrsaOutvFollowPlan(q->outv, &a);
    else qovrsaOutvProcess(q->outv, &a, 0);
}

/* The state call of the position (processSlice's for a state, without rows). */
void prepareStateSlices(ThreadCtx* t) {
    OutvProcessArgs& a = t->outvStateArgs;
    a = qovrskOutvArgs(t, nullptr, nullptr, TASK_PRICE_POSITION);
    if (!scoresCounterparties(t->owner)) {
        a.exec = t->exec;
        a.currencyKept = &t->currencyText;
        a.kept = &t->outvKept;
    }
}

/*
** True when the position's method assigns variable s nowhere, nor runs
** another method. A compiled method's statements stay as the program made
** them, so the answer is kept in entry k of the thread for the method's
** code, the variable and the program, and asked again when one changes.
*/
bool methodLeaves(ThreadCtx* t, DvxSymbol* s, int32_t k) {
    const DvxApi* api = apiOf(t->owner);
    const MethodSpec* m = t->method;
    if (api == nullptr || api->methodAssigns == nullptr || api->symbolName == nullptr || s == nullptr || m == nullptr ||
        m->compiled == nullptr)
        return false;
    auto& kept = t->leavesKept[k];
    const uint64_t program = t->owner->program;
    if (program != 0 && kept.program == program && kept.compiled == m->compiled && kept.symbol == s)
        return kept.leaves != 0;
    int16_t length = 0;
    const char* name = api->symbolName(s, &length);
    const bool leaves =
        name != nullptr && length > 0 && api->methodAssigns(static_cast<DvxMethod*>(m->compiled), name, length) == 0;
    kept.compiled = m->compiled;
    kept.symbol = s;
    kept.program = program;
    kept.leaves = leaves ? 1 : 0;
    return leaves;
}

/*
** What the output variables of the position's states may take from its
** first state, after its base case: its row, bound once for them, and the
** position variables nothing assigns between them. No method runs in a
** state but the position's own while its type's model groups are neither
** found nor asked again (the type none, or kept and left by the method);
** the variables the method leaves keep the values the first state reads.
** A currency a state may assign keeps neither its value nor its pair: each
** state looks its own currency's spot up.
*/
void prepareOutvStates(ThreadCtx* t) {
    OutvProcessArgs& a = t->outvStateArgs;
    t->outvKept.plan.owner = nullptr;
    a.positionRow = t->positionRow;
    a.positionRowBytes = t->positionRowLength;
    a.stateRowBytes = static_cast<int64_t>(t->stateWidth) * static_cast<int64_t>(sizeof(double));
    a.leaves = 0;
    const QovRsaOutV* o = t->owner->outv;
    if (o == nullptr || a.kept == nullptr || t->deltaGamma != 0) return;
    const bool groupsRun =
        t->modelGroup != 0 || (t->typeFixed == 0 && t->owner->executor->sysVars[CMPE_SV_INSTTYPE] != nullptr);
    if (o->currency != nullptr && (groupsRun || !methodLeaves(t, o->currency, QOVRSK_LEAVES_CURRENCY))) {
        a.kept = nullptr;
        a.currencyKept = nullptr;
        return;
    }
    if (groupsRun) return;
    const struct {
        DvxSymbol* s;
        uint32_t bit;
        int32_t kept;
    } vars[] = {{o->holding, OUTV_LEAVES_HOLDING, QOVRSK_LEAVES_HOLDING},
                {o->shortPosition, OUTV_LEAVES_SHORT, QOVRSK_LEAVES_SHORT},
                {o->alPosition, OUTV_LEAVES_ALPOS, QOVRSK_LEAVES_ALPOS},
                {o->collateral, OUTV_LEAVES_COLLATERAL, QOVRSK_LEAVES_COLLATERAL}};
    for (const auto& v : vars)
        if (v.s == nullptr || methodLeaves(t, v.s, v.kept)) a.leaves |= v.bit;
}

/* The slot's InstType value, or null. */
const DvxText* typeValueOf(ThreadCtx* t) {
    const DvxApi* api = apiOf(t->owner);
    DvxSymbol* s = t->owner->executor->sysVars[CMPE_SV_INSTTYPE];
    return s != nullptr && api != nullptr && t->exec != nullptr ? api->charValue(s, t->exec) : nullptr;
}

/*
** The InstType text of value v: its first bytes where they lie (at most 32,
** as the type look-up reads no more) and their count, -1 without a value.
*/
int32_t typeTextOf(const DvxText* v, const char** bytes) {
    if (v == nullptr || v->text == nullptr) return -1;
    *bytes = v->text;
    return v->length < 0 ? 0 : (v->length > 32 ? 32 : static_cast<int32_t>(v->length));
}

/* True while the slot has the row bound that the kept InstType value lies in. */
bool typeValueHolds(const ThreadCtx* t) {
    return t->typeValue != nullptr && t->boundExec == t->exec && t->boundWords[t->typeValueWord] == t->typeValueRow;
}

/*
** The base case's model-group answer kept for the position's states: a
** type without model groups keeps its text. The types and their model
** lists are fixed once the environment is loaded, so while the text is
** the same the answer is too and the states need not ask. A value that
** lies in the position row or its XString array (rows bound once per
** position) is kept too, so that the states read its text there without
** looking it up; while the position's method cannot assign the variable,
** nothing else does, so the states need not read it at all.
*/
void keepTypeWithoutModels(ThreadCtx* t) {
    t->typeTextLength = -2;
    t->typeValue = nullptr;
    t->typeValueRow = nullptr;
    t->typeFixed = 0;
    if (t->modelGroup != 0) return;
    const DvxText* v = typeValueOf(t);
    const char* text = nullptr;
    const int32_t n = typeTextOf(v, &text);
    if (n > 0) std::memcpy(t->typeText, text, static_cast<size_t>(n));
    t->typeTextLength = n;
    if (v == nullptr || t->boundExec != t->exec) return;
    const int32_t strings = t->owner->xStringVarCount > 0 ? t->owner->xStringVarCount : 0;
    const struct {
        int32_t word;
        size_t bytes;
    } rows[] = {{PDVW_POSITION, static_cast<size_t>(t->positionRowLength > 0 ? t->positionRowLength : 0)},
                {PDVW_XSTRINGS, static_cast<size_t>(strings) * sizeof(XString)}};
    const char* at = reinterpret_cast<const char*>(v);
    for (const auto& r : rows) {
        const char* row = static_cast<const char*>(t->boundWords[r.word]);
        if (row == nullptr || at < row || at + sizeof(DvxText) > row + r.bytes) continue;
        t->typeValue = v;
        t->typeValueRow = row;
        t->typeValueWord = r.word;
        t->typeFixed = methodLeaves(t, t->owner->executor->sysVars[CMPE_SV_INSTTYPE], QOVRSK_LEAVES_INSTTYPE) ? 1 : 0;
        return;
    }
}

/* True when the state must ask for the type's model groups: one was found, or the type's text has changed. */
bool asksModelGroups(ThreadCtx* t) {
    if (t->typeTextLength == -2) return true;
    if (t->typeFixed != 0 && typeValueHolds(t)) return false;
    const char* text = nullptr;
    const int32_t n = typeTextOf(typeValueHolds(t) ? t->typeValue : typeValueOf(t), &text);
    return n != t->typeTextLength || (n > 0 && std::memcmp(text, t->typeText, static_cast<size_t>(n)) != 0);
}

/* The base case (step 16 on): blocks 1 and 2 over the base state, then its output variables. */
QovStatus priceBaseCase(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const int32_t S = t->stateCount, G = q->shape.horizons, V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    const int32_t K = q->shape.riskFactors;
    double* baseV = t->keepsHorizons != 0 ? t->curPriceRow + static_cast<int64_t>(G) * S * V : t->baseScratchV;
    double* baseM = t->keepsHorizons != 0 && M > 0 ? baseV + V : t->baseScratchM;
    zero(baseV, V);
    zero(baseM, M);
    t->currencyText = nullptr;
    /* the places stay: they hold for the position variables whatever the position */
    t->outvKept.fx = OUTV_FX_UNBOUND;
    t->outvKept.pair = nullptr;
    prepareStateSlices(t);
    t->typeTextLength = -2;
    if (t->keepsHorizons != 0 && t->deltaCursor != nullptr && K > 0) {
        const double u = skMissVal('U');
        for (int32_t k = 0; k < K; ++k) t->deltaCursor[k] = u;
    }
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_STATE] = t->baseState;
    w.words[PDVW_PRICES] = w.words[PDVW_PRICES2] = baseV;
    w.words[PDVW_MTM] = M > 0 ? baseM : nullptr;
    w.words[PDVW_DELTAS] = t->deltaCursor;
    if (scoresCounterparties(q)) SetCptyPDVAddrsForMS(t, -1, 0, 0);
    QovStatus st = qovrskBindVectors(t);
    if (st != QOV_OK) return st;
    st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, t->method, kPricingProgram);
    if (st != QOV_OK) return st;
    if (t->deltaGamma != 0) quadPriceInstInit(t);
    st = qovrskThreadStateVars(t, 1, 0);
    if (st != QOV_OK) return st;
    drawKey(t, 0);
    /* the method's first operation without a value names the cause of a missing base-case value */
    if (const DvxApi* api = apiOf(q); api != nullptr && t->exec != nullptr) api->clearRunFailure(t->exec);
    if (t->deltaGamma != 0) {
        /* the position's own quadratic form values it; no block of a method runs */
        t->modelGroup = 0;
        quadPrice(t);
    } else {
        qovrsaCFResetCashflows(cashFlowsOf(q), t->threadIndex, nullptr);
        st = qovrskRunBlock(t, DVX_BLOCK_INST_INIT);
        if (st != QOV_OK) return st;
        t->modelGroup = qovrskModelGroups(t, DVX_BLOCK_INST_INIT) ? 1 : 0;
        keepTypeWithoutModels(t);
        if (ThreadCheckProjectAbort(t) != 0) return QOVRSK_S_FAILED;
        st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
        if (st != QOV_OK) return st;
        if (t->keepsHorizons != 0) {
            st = qovrskBaseCaseTerm(q->loader, q->executor, t->threadIndex, t->method);
            if (st != QOV_OK) return st;
        }
    }
    /* the base case's lines once per position: by state on the base Captain, by position where it is priced */
    const bool ownsBase = q->baseCaptain != 0 || (q->node != nullptr && q->node->allStates != 0);
    QovCFDSCtx* lines = t->keepsHorizons != 0 && ownsBase ? t->cashFlowLines : nullptr;
    const double baseYield =
        t->deltaGamma != 0 ? qovrskMissing() : processCashFlows(t, cashFlowsOf(q), baseV, 0, 0, 1, lines);
    processSlice(t, baseV, baseM, true, lines, true);
    completeCashFlowLines(t, lines);
    if (t->dataSets[OSTREL_DS_ALLPRICE] != nullptr && t->keepsHorizons != 0 && ownsBase)
        SetAllPriceDS(t, -1, 0, baseV, M > 0 ? baseM : nullptr, t->rawValue, t->fxSpot, baseYield);
    /* the instrument values: the base case's, once per position, as its price line */
    if (t->dataSets[OSTREL_DS_INSTVALS] != nullptr && t->keepsHorizons != 0 && ownsBase)
        SetInstValsDS(t, baseV, M > 0 ? baseM : nullptr);
    if (t->keepsHorizons != 0 && V > 0 && qovrskIsMissing(baseV[0])) {
        if (q->positionFlags != nullptr && t->rowsSinceAlloc < q->positionFlagsSize) q->positionFlags[t->rowsSinceAlloc] = 1;
        qovrskNoteMissingBase(t, t->task != nullptr ? t->task->index : t->rowsSinceAlloc, nullptr, 0, t->baseState);
    }
    return QOV_OK;
}

/* The rows of the words in changed bound again, through the compiler's kept binding where it has one. */
inline __attribute__((always_inline)) QovStatus bindChanged(ThreadCtx* t, const DvxApi* api, uint32_t changed) {
    void* const* words = t->vectors.words;
    t->boundExec = nullptr;
    const QovStatus st = api->setDataVectorsKept != nullptr
                             ? api->setDataVectorsKept(t->exec, words, PDVW_WORDS, changed, &t->boundKept)
                             : api->setDataVectors(t->exec, words, changed != 0 ? 32 - __builtin_clz(changed) : 0);
    return st == QOV_OK ? QOV_OK : QOVRSK_S_FAILED;
}

/*
** The thread's data-vector words bound to its slot, of which the caller
** changed none but those in mask: while the thread's last binding holds on
** the slot and the run may reuse the program's data, only the words of mask
** that changed since are bound again; otherwise every row is bound.
*/
inline __attribute__((always_inline)) QovStatus bindAmong(ThreadCtx* t, uint32_t mask) {
    const DvxApi* api = apiOf(t->owner);
    if (api == nullptr || t->exec == nullptr) return QOVRSK_S_FAILED;
    void* const* words = t->vectors.words;
    uint32_t changed = (1u << PDVW_WORDS) - 1;
    if (t->boundExec == t->exec && t->runRecord.reuse != 0) {
        changed = 0;
        for (uint32_t m = mask; m != 0; m &= m - 1)
            if (const int k = __builtin_ctz(m); t->boundWords[k] != words[k]) changed |= 1u << k;
    } else {
        mask = changed;
    }
    const QovStatus st = bindChanged(t, api, changed);
    if (st != QOV_OK) return st;
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        t->boundWords[k] = words[k];
    }
    t->boundExec = t->exec;
    return QOV_OK;
}

/* The words a state changes: its state, price and delta words. */
constexpr uint32_t kStateWords =
    1u << PDVW_STATE | 1u << PDVW_PRICES | 1u << PDVW_PRICES2 | 1u << PDVW_MTM | 1u << PDVW_DELTAS;

/* bindAmong(t, kStateWords) with the five words compared one by one. */
inline __attribute__((always_inline)) QovStatus bindStateWords(ThreadCtx* t, const DvxApi* api) {
    if (api == nullptr || t->exec == nullptr || t->boundExec != t->exec || t->runRecord.reuse == 0)
        return bindAmong(t, kStateWords);
    void* const* w = t->vectors.words;
    void** b = t->boundWords;
    const uint32_t changed = static_cast<uint32_t>(b[PDVW_STATE] != w[PDVW_STATE]) << PDVW_STATE |
                             static_cast<uint32_t>(b[PDVW_PRICES] != w[PDVW_PRICES]) << PDVW_PRICES |
                             static_cast<uint32_t>(b[PDVW_PRICES2] != w[PDVW_PRICES2]) << PDVW_PRICES2 |
                             static_cast<uint32_t>(b[PDVW_MTM] != w[PDVW_MTM]) << PDVW_MTM |
                             static_cast<uint32_t>(b[PDVW_DELTAS] != w[PDVW_DELTAS]) << PDVW_DELTAS;
    const QovStatus st = bindChanged(t, api, changed);
    if (st != QOV_OK) return st;
    b[PDVW_STATE] = w[PDVW_STATE];
    b[PDVW_PRICES] = w[PDVW_PRICES];
    b[PDVW_PRICES2] = w[PDVW_PRICES2];
    b[PDVW_MTM] = w[PDVW_MTM];
    b[PDVW_DELTAS] = w[PDVW_DELTAS];
    t->boundExec = t->exec;
    return QOV_OK;
}

/*
** What every state of a position shares, found once after its base case:
** the shape, the compiler's table and the slot's draw-key entry, whether
** the counterparty is scored and whether the price cache may later serve
** a position from the thread's work row.
*/
struct StatePass {
    const DvxApi* api;
    QovStatus (*setDrawKey)(DvxExec*, uint64_t, uint64_t);
    uint64_t drawPosition;
    QovRsaCF* cf;
    int64_t W;
    int32_t S, G, V, M, R, firstState;
    bool single, scoring, keepWork;
};

StatePass statePassOf(ThreadCtx* t) {
    const QovrskPrivate* q = t->owner;
    StatePass p{};
    p.api = apiOf(q);
    /* drawKey's conditions: the table, the slot and the task (the slot stays the position's) */
    p.setDrawKey = p.api != nullptr && t->exec != nullptr && t->task != nullptr ? p.api->setDrawKey : nullptr;
    p.drawPosition = t->task != nullptr ? drawPositionOf(t->task) : 0;
    p.cf = cashFlowsOf(q);
    p.W = t->stateWidth;
    p.S = t->stateCount;
    p.firstState = runFirstState(t);
    p.G = q->shape.horizons;
    p.V = q->shape.valuesPerHorizon;
    p.M = q->shape.mtmValues;
    p.R = t->replications;
    p.single = t->replicate == 0 || t->cacheHit != 0;
    p.scoring = scoresCounterparties(q);
    /* only a hit of the price cache reads the work row */
    p.keepWork = q->priceCaching != 0;
    return p;
}

/* The reuse flag of state s: bit 0 of reuseFlags; with bit 2 only from the thread's second state on. */
int32_t reuseOf(const QovrskPrivate* q, int32_t s) {
    if ((q->reuseFlags & 1) == 0) return 0;
    return (q->reuseFlags & 4) != 0 && s == 0 ? 0 : 1;
}

/*
** True when no run of the position's states can change "_Project_Abort_":
** the method's statements assign it nowhere (nor run another method) and
** no other code writes it, so the check after each state would read what
** the base case's check read. Model groups asked for in a state run other
** methods: that state is checked as before.
*/
bool statesLeaveAbort(ThreadCtx* t) {
    const CmpExecutor* x = t->taskExecutor;
    return x != nullptr && methodLeaves(t, x->sysVars[CMPE_SV_PROJECTABORT], QOVRSK_LEAVES_ABORT);
}

/* The end of a state's main block: the project abort checked unless the position's states cannot set it. */
QovStatus stateBlockEnded(ThreadCtx* t, QovStatus st, bool check) {
    if (st == QOV_OK && !check) return QOV_OK;
    return qovrskBlockEnded(t, st);
}

/* Whether the thread's direct run serves its slot and method (the method run binds no other journal). */
bool directRunHolds(const ThreadCtx* t) {
    const QovrskDirectRun& d = t->direct;
    return d.run != nullptr && d.exec == t->exec && d.method == t->method && d.method != nullptr &&
           d.method->compiled != nullptr && (t->journalExec == t->exec || t->journal == nullptr);
}

/* The main block on the direct run d, the runtime's context told the method running for the time of the run. */
inline __attribute__((always_inline)) QovStatus runDirect(const QovrskDirectRun& d) {
    RuntimeCtx* r = d.ctx;
    if (r != nullptr) {
        r->method = d.method;
        r->block = DVX_BLOCK_MAIN;
        r->exech = d.exec;
    }
    const QovStatus st = d.run(d.exec, static_cast<DvxMethod*>(d.method->compiled), DVX_BLOCK_MAIN);
    if (r != nullptr) {
        r->method = nullptr;
        r->exech = nullptr;
        r->block = -1;
    }
    return st;
}

/*
** The main block of one state: straight on the slot's compiled code where
** the position's set-up made a direct run for this slot and method (the
** runtime's context told the method running for the time of the run, as
** the method run tells it), else through the method run.
*/
QovStatus runStateBlock(ThreadCtx* t, bool checkAbort) {
    if (!directRunHolds(t)) return stateBlockEnded(t, t->owner->runMethod(t, t->method, DVX_BLOCK_MAIN), checkAbort);
    return stateBlockEnded(t, runDirect(t->direct), checkAbort);
}

/* The words a state binds: its state row, its price slice (both price words), its mark-to-market slice, the deltas. */
inline __attribute__((always_inline)) void setStateWords(void** words, double* state, double* slice, double* mtm,
                                                         double* deltas) {
    words[PDVW_STATE] = state;
    words[PDVW_PRICES] = words[PDVW_PRICES2] = slice;
    words[PDVW_MTM] = mtm;
    words[PDVW_DELTAS] = deltas;
}

/* The draw key of state s (of the thread's), horizon j and replication rep (below 1: none). */
inline uint64_t stateKey(const StatePass& p, int32_t s, int32_t G, int32_t j, int32_t rep) {
    return 1 + (static_cast<uint64_t>(p.firstState + s) * G + j) * (static_cast<uint64_t>(p.R) + 1) +
           static_cast<uint64_t>(rep > 0 ? rep : 0);
}

/* The state's finished values into the thread's work row, for a later hit of the price cache. */
inline void keepWorkValues(ThreadCtx* t, int64_t cell, int32_t V, int32_t M, const double* slice, const double* mtm) {
    std::memcpy(t->workRow + cell * V, slice, static_cast<size_t>(V) * sizeof(double));
    if (M > 0 && t->workMtmRow != nullptr)
        std::memcpy(t->workMtmRow + cell * M, mtm, static_cast<size_t>(M) * sizeof(double));
}

/* The state loop of one state s: its passes over the G horizons (step 19). */
QovStatus priceState(ThreadCtx* t, const StatePass& p, int32_t s, double* terminate, double* replication) {
    QovrskPrivate* q = t->owner;
    const int32_t S = p.S, G = p.G, V = p.V, M = p.M;
    const int64_t W = p.W;
    const bool single = p.single;
    const int32_t R = p.R;
    int32_t rep = single ? -1 : 1;
    bool final = single;
    if (!single) {
        zero(t->mcSums, static_cast<int64_t>(G) * V);
        for (int64_t k = 0; k < static_cast<int64_t>(G) * V; ++k) t->mcCounts[k] = R;
    }
    if (replication != nullptr) *replication = 1.0;
    for (;;) {
        if (terminate != nullptr) *terminate = 0;
        bool stopped = false;
        for (int32_t j = 0; j < G; ++j) {
            const int64_t cell = static_cast<int64_t>(j) * S + s;
            const int64_t at = cell * V;
            double* slice = t->curPriceRow + at;
            double* mtm = mtmSlice(t, j, s);
            zeroFew(slice, V);
            if (M > 0) zeroFew(mtm, M);
            if (!stopped || final) {
                setStateWords(t->vectors.words, t->stateBlock != nullptr ? t->stateBlock + cell * W : nullptr, slice,
                              M > 0 ? mtm : nullptr, t->deltaRow);
                /* a state changes its state, price and delta words (and the counterparty's when scored) */
                QovStatus st = QOV_OK;
                if (p.scoring) {
                    SetCptyPDVAddrsForMS(t, s, rep > 0 ? rep - 1 : 0, j);
                    st = qovrskBindVectors(t);
                } else {
                    st = bindStateWords(t, p.api);
                }
                if (st == QOV_OK) st = qovrskThreadStateVars(t, 0, j);
                if (st != QOV_OK) return st;
                /* the key of the state among the run's, whichever thread or node prices it */
                if (p.setDrawKey != nullptr) p.setDrawKey(t->exec, p.drawPosition, stateKey(p, s, G, j, rep));
                t->runRecord.reuse = reuseOf(q, s);
                if (t->deltaGamma == 0 && qovrsaCFProcesses(p.cf))
                    qovrsaCFResetCashflows(p.cf, t->threadIndex, nullptr);
            }
            if (t->cacheHit != 0) {
                std::memcpy(slice, t->workRow + at, static_cast<size_t>(V) * sizeof(double));
                if (M > 0 && t->workMtmRow != nullptr) std::memcpy(mtm, t->workMtmRow + cell * M, static_cast<size_t>(M) * sizeof(double));
            } else if (t->deltaGamma != 0) {
                quadPrice(t);
            } else if (!stopped) {
                bool checkAbort = t->abortFixed == 0;
                if (j == 0 && (replication == nullptr ? rep <= 1 : *replication == 1.0) && asksModelGroups(t)) {
                    qovrskModelGroups(t, DVX_BLOCK_AGE_INDEX);
                    checkAbort = true;
                }
                const QovStatus st = runStateBlock(t, checkAbort);
                if (st != QOV_OK) return st;
                if (!single) SumMCVector(t->mcSums + static_cast<int64_t>(j) * V, t->mcCounts + static_cast<int64_t>(j) * V, slice, V);
            }
            if (final) {
                if (!single)
                    FinalizeMCVector(t->mcSums + static_cast<int64_t>(j) * V, t->mcCounts + static_cast<int64_t>(j) * V,
                                     slice, V);
                if (p.keepWork) keepWorkValues(t, cell, V, M, slice, mtm);
                QovCFDSCtx* lines = t->cashFlowLines;
                const double yield =
                    t->deltaGamma != 0
                        ? qovrskMissing()
                        : processCashFlows(t, p.cf, slice, (t->absFirstState + s - 1) * G + j + 1, j, 0, lines);
                processStateSlice(t, slice, mtm, lines);
                completeCashFlowLines(t, lines);
                /* the replications' mark-to-market values are not averaged: the state has none, also in its line */
                if (!single && M > 0)
                    for (int32_t k = 0; k < M; ++k) mtm[k] = qovrskMissing();
                if (t->dataSets[OSTREL_DS_ALLPRICE] != nullptr)
                    SetAllPriceDS(t, s, j, slice, M > 0 ? mtm : nullptr, t->rawValue, t->fxSpot, yield);
            }
            if (terminate != nullptr && *terminate == 1.0) stopped = true;
        }
        if (single) return QOV_OK;
        ++rep;
        if (rep > R) {
            if (replication != nullptr) *replication = 0;
            return QOV_OK;
        }
        if (replication != nullptr) *replication = rep;
        if (rep == R) final = true;
    }
}

/*
** Whether the position's states may take the plain loop: one run of the
** main block per state and horizon, straight on the compiled code, with
** nothing that one state can change for the next but its own rows. That
** is: no replications, no scored counterparty, no price-cache hit, no
** quadratic value, no terminate variable, no project cash flows or
** CASHFLOW and ALLPRICE lines, a project abort the states cannot set, and
** a type whose model groups the states need not ask for. Known after the
** base case and the direct run are made.
*/
bool statesPlain(ThreadCtx* t, const StatePass& p, const double* terminate) {
    return p.single && !p.scoring && t->cacheHit == 0 && t->deltaGamma == 0 && terminate == nullptr &&
           !qovrsaCFProcesses(p.cf) && t->cashFlowLines == nullptr && t->dataSets[OSTREL_DS_ALLPRICE] == nullptr &&
           t->abortFixed != 0 && directRunHolds(t) && t->typeTextLength != -2 && t->typeFixed != 0 && typeValueHolds(t);
}

/*
** The position's states where statesPlain holds: what priceState does for
** each state and horizon in that case, in the same order, with what every
** state shares read once. The model groups are not asked (the type stays,
** as the rows bound per position stay bound), nor the abort checked.
*/
template <bool kOneHorizon>
QovStatus priceStatesPlainly(ThreadCtx* t, const StatePass& p, double* replication) {
    const QovrskPrivate* q = t->owner;
    const int32_t S = p.S, G = kOneHorizon ? 1 : p.G, V = p.V, M = p.M;
    const int64_t W = p.W;
    const QovrskDirectRun d = t->direct;
    double* const row = t->curPriceRow;
    double* const states = t->stateBlock;
    double* const deltas = t->deltaRow;
    void** const words = t->vectors.words;
    for (int32_t s = 0; s < S; ++s) {
        if (replication != nullptr) *replication = 1.0;
        const int32_t reuse = reuseOf(q, s);
        for (int32_t j = 0; j < G; ++j) {
            const int64_t cell = static_cast<int64_t>(j) * S + s;
            double* slice = row + cell * V;
            /* without mark-to-market values the slice is not read */
            double* mtm = M > 0 ? mtmSlice(t, j, s) : nullptr;
            zeroFew(slice, V);
            if (M > 0) zeroFew(mtm, M);
            setStateWords(words, states != nullptr ? states + cell * W : nullptr, slice, mtm, deltas);
            QovStatus st = bindStateWords(t, p.api);
            if (st == QOV_OK) st = qovrskThreadStateVars(t, 0, j);
            if (st != QOV_OK) return st;
            if (p.setDrawKey != nullptr) p.setDrawKey(t->exec, p.drawPosition, stateKey(p, s, G, j, -1));
            t->runRecord.reuse = reuse;
            st = runDirect(d);
            if (st != QOV_OK) return qovrskBlockEnded(t, st);
            if (p.keepWork) keepWorkValues(t, cell, V, M, slice, mtm);
            processStateSlice(t, slice, mtm, nullptr);
        }
    }
    return QOV_OK;
}

}  // namespace

QovStatus qovrskRunBlock(ThreadCtx* t, int32_t block) {
    QovrskPrivate* q = t->owner;
    return qovrskBlockEnded(t, q->runMethod(t, t->method, block));
}

QovStatus qovrskBlockEnded(ThreadCtx* t, QovStatus st) {
    if (st != QOV_OK) {
        /* a stopped run has journalled its own line, naming the method */
        if (t->journal != nullptr && st != DVX_S_STOPPED) qovlStatusToJnl(t->journal, QOV_LVL_ERROR, st);
        return QOVRSK_S_FAILED;
    }
    return ThreadCheckProjectAbort(t) != 0 ? QOVRSK_S_FAILED : QOV_OK;
}

bool qovrskModelGroups(ThreadCtx* t, int32_t block) {
    CmpExecutor* x = t->owner->executor;
    void** rt = x != nullptr ? x->instance : nullptr;
    if (rt == nullptr || rt[QRI_RUNMODGROUPSCOMMON] == nullptr) return false;
    return reinterpret_cast<ModelGroupsFn>(rt[QRI_RUNMODGROUPSCOMMON])(x, t->threadIndex, kPricingProgram, block,
                                                                       t->method, t->exec) == 0;
}

OutvProcessArgs qovrskOutvArgs(ThreadCtx* t, double* values, double* secondRow, int32_t kind) {
    OutvProcessArgs a{};
    a.slot = t->threadIndex;
    a.firstRow = values;
    a.secondRow = secondRow;
    a.rawValueOut = &t->rawValue;
    a.fxSpotOut = &t->fxSpot;
    a.taskKind = kind;
    return a;
}

QovStatus qovrskThreadStateVars(ThreadCtx* t, int32_t baseCase, int32_t horizon) {
    QovrskPrivate* q = t->owner;
    SimTimeRecord& r = t->simTime;
    r = SimTimeRecord{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    r.baseCase = baseCase;
    r.time = baseCase != 0 ? 0.0 : horizon + 1.0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    r.horizon = baseCase != 0 || hv == nullptr ? 0 : static_cast<int32_t>(hv[horizon]);
    r.horizonCount = q->shape.horizons;
    r.stateIndex = -1;
    return qovrskMktStateInit(q->loader, &r, t->method);
}

void SumMCVector(double* sums, int32_t* counts, const double* values, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (qovrskIsMissing(sums[i]) || qovrskIsMissing(x)) {
            --counts[i];
        } else if (sums[i] >= kSaturation || x >= kSaturation) {
            sums[i] = kLargest;
        } else {
            sums[i] += x;
        }
    }
}

void FinalizeMCVector(const double* sums, const int32_t* counts, double* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (qovrskIsMissing(sums[i])) out[i] = qovrskMissing();
        else if (counts[i] <= 0) out[i] = sums[i];
        else out[i] = sums[i] / counts[i];
    }
}

int32_t getInstTypeByteLength(const NodeState* ns) {
    for (int32_t i = 0; ns != nullptr && i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        int32_t n = static_cast<int32_t>(strnlen(v.name, 32));
        while (n > 0 && v.name[n - 1] == ' ') --n;
        if ((n == 8 && strncasecmp(v.name, "INSTTYPE", 8) == 0) || (n == 7 && strncasecmp(v.name, "PRODUCT", 7) == 0))
            return v.attr[0];
    }
    return -1;
}

/*
** The slot's XString array pointed at row: the entries re-pointed when the
** slot has its array, else one zeroed entry per character variable made
** and registered with both lengths and the pointer. Without a row the
** pointers go to the slot's string buffer (made and registered once).
*/
QovStatus SetupXStrings(QovrskPrivate* q, QOVPool* pool, int32_t slot, const uint8_t* row, XString** out) {
    CmpExecutor* x = q->executor;
    RuntimeCtx* r = x != nullptr && x->contexts != nullptr ? x->contexts[slot] : nullptr;
    const int32_t n = q->xStringVarCount;
    *out = nullptr;
    if (r == nullptr) return n == 0 ? QOV_OK : QOV_S_NOMEM;
    if (row == nullptr) {
        if (r->xStringBuffer == nullptr) {
            int64_t bytes = 1;
            for (int32_t i = 0; i < n; ++i)
                if (q->xStringVars[i].offset + q->xStringVars[i].length > bytes)
                    bytes = q->xStringVars[i].offset + q->xStringVars[i].length;
            r->xStringBuffer = pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO);
            if (r->xStringBuffer == nullptr) return QOV_S_NOMEM;
        }
        row = static_cast<const uint8_t*>(r->xStringBuffer);
    }
    auto* xs = static_cast<XString*>(r->xStrings);
    if (xs == nullptr && n > 0) {
        xs = static_cast<XString*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(XString), QOV_ALLOC_ZERO));
        if (xs == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) xs[i].capacity = xs[i].length = q->xStringVars[i].length;
        r->xStrings = xs;
    }
    for (int32_t i = 0; i < n; ++i) xs[i].text = reinterpret_cast<char*>(const_cast<uint8_t*>(row)) + q->xStringVars[i].offset;
    *out = xs;
    return QOV_OK;
}

const DvxApi* qovrskProgramApi(const QovrskPrivate* q) { return qovrskCompilerApi(q->node); }
QOVHandle* qovrskHostOf(const QovrskPrivate* q) { return q->host; }
int32_t qovrskNettingOf(const QovrskPrivate* q) { return q->nettingSwitch; }
const OSTREL_OPTIONS* qovrskOptionsOf(const QovrskPrivate* q) { return q->node != nullptr ? &q->node->options : nullptr; }

void qovrskFreshRunRecord(ThreadCtx* t, int32_t reuse) {
    t->runRecord = MethodRunRecord{};
    t->runRecord.slot = t->threadIndex;
    t->runRecord.journal = t->journal;
    t->runRecord.traceJournal = t->traceJournal;
    t->runRecord.reuse = reuse;
    t->vectors = PositionDataVectors{};
    t->runRecord.vectors = &t->vectors;
    t->boundExec = nullptr;
}

QovStatus qovrskBindVectors(ThreadCtx* t) {
    /* a run that may reuse the program's data keeps the rows still bound since the last binding;
    ** any other run has every row bound afresh */
    return bindAmong(t, (1u << PDVW_WORDS) - 1);
}

QovStatus qovrskPricingProgram(QovrskPrivate* q, void** loader, CmpExecutor* x, QovRsaOutV* outv, QovrskMethodRun run) {
    const DvxApi* api = qovrskCompilerApi(q->node);
    if (api == nullptr || x == nullptr || run == nullptr) return QOVRSK_S_FAILED;
    q->loader = loader;
    q->executor = x;
    q->outv = outv;
    q->runMethod = run;
    q->directRun = nullptr;
    q->terminateRep = api->findSymbol(x->compiler, "_TERMINATE_REP_", 15, nullptr);
    /* what the threads kept of the last program's methods is dropped with it */
    static std::atomic<uint64_t> programs{0};
    q->program = programs.fetch_add(1, std::memory_order_relaxed) + 1;
    q->taskBodies[TASK_PRICE_POSITION] = PricePosition;
    q->taskBodies[TASK_PROJECT_INIT] = ProjectInitTask;
    q->taskBodies[TASK_TERM_BLOCK] = TermBlockTask;
    q->taskBodies[TASK_PRICE_STRESSES] = PriceStresses;
    q->taskBodies[TASK_MITIGANT_LINES] = MitigantLinesTask;
    q->taskBodies[TASK_STRESS_MITIGANT_LINES] = StressMitigantLinesTask;
    return QOV_OK;
}

/*
** Kind 3 on one thread. The position is priced in the base case and over
** the thread's states and horizons by the method of its instrument type;
** without a method (or with a zero holding) its values are 0. The row is
** stored by WrapUpPricing. 0x803FC002 without memory for the XStrings,
** 0x803FC009 for a failed run or a project abort.
*/
namespace {

QovStatus pricePositionSteps(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const DvxApi* api = apiOf(q);
    if (api == nullptr || q->runMethod == nullptr) return QOVRSK_S_FAILED;
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    t->positionRow = static_cast<const uint8_t*>(task->data);
    t->positionRowLength = task->length;
    t->cashFlowLines = nullptr;
    if (q->node != nullptr && q->node->dsController != nullptr) {
        if (QovDSPositionStart(t) != QOV_OK) return QOV_S_NOMEM;
        t->cashFlowLines = QovDSCashFlowCtx(t);
    }
    XString* xs = nullptr;
    if (SetupXStrings(q, t->pool, t->threadIndex, t->positionRow, &xs) != QOV_OK) return QOV_S_NOMEM;
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    t->vectors.words[PDVW_POSITION] = const_cast<uint8_t*>(t->positionRow);
    t->vectors.words[PDVW_XSTRINGS] = xs;
    QovStatus st = qovrskBindVectors(t);
    if (st != QOV_OK) return st;
    qovtwvDebugThreadPosition(q->node, t->journal, t->threadIndex, t->positionRow, t->positionRowLength, nullptr, 0,
                              t->stateCount == 0 ? 1 : 0, "Started");

    CubeCtx* c0 = q->cubes;
    if (t->threadIndex == 0 && c0 != nullptr && c0->secondFlags != nullptr && task->index >= 0 &&
        task->index < c0->secondFlagsSize && qovrsaOutvIsMitigantPosition(q->outv, 0) != 0)
        c0->secondFlags[task->index] = 1;
    if (t->stateCount == 0 && t->keepsHorizons == 0) return QOV_OK;

    CmpExecutor* x = q->executor;
    double* terminate = q->terminateRep != nullptr ? api->numAddress(q->terminateRep, t->exec) : nullptr;
    double* replication = x->sysVars[CMPE_SV_MCSIMREP] != nullptr ? api->numAddress(x->sysVars[CMPE_SV_MCSIMREP], t->exec)
                                                                 : nullptr;
    double* maxReplication = x->sysVars[CMPE_SV_MAXMCSIMREP] != nullptr
                                 ? api->numAddress(x->sysVars[CMPE_SV_MAXMCSIMREP], t->exec)
                                 : nullptr;

    std::memset(t->methodName, 0, sizeof t->methodName);
    t->monteCarlo = t->replications = 0;
    t->deltaGamma = t->cacheHit = t->replicate = 0;
    t->method = qovrskPriceFromInst(q->loader, x, t->threadIndex, t->methodName, &t->monteCarlo, &t->replications);
    if (t->method == nullptr) noteNoMethod(t);
    if (t->monteCarlo == 0) {
        t->replications = 0;
        if (maxReplication != nullptr) *maxReplication = 1.0;
    } else {
        if (q->replicationOverride > 0) t->replications = q->replicationOverride;
        if (maxReplication != nullptr) *maxReplication = t->replications;
    }
    if (t->storeMode == STORE_NONE) {
        st = AllocatePricing(t);
        if (st != QOV_OK) return st;
    }
    const int32_t S = t->stateCount, G = q->shape.horizons, V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    if (t->method != nullptr && q->outv != nullptr && q->priceZeroHolding == 0) {
        int32_t present = 0;
        const double h = qovrsaOutvHolding(q->outv, t->threadIndex, &present);
        if (present != 0 && h == 0) t->method = nullptr;
    }
    if (t->method == nullptr) {
        zero(t->curPriceRow, static_cast<int64_t>(G) * V * S);
        if (t->keepsHorizons != 0) zero(t->curPriceRow + static_cast<int64_t>(G) * V * S, static_cast<int64_t>(V) + M);
        return WrapUpPricing(t);
    }
    t->deltaGamma = std::memcmp(t->methodName, "_QUAD_VALUE_", 12) == 0 ? 1 : 0;
    t->replicate = t->deltaGamma == 0 && t->replications > 1 ? 1 : 0;
    /* the averaging sums are made with the thread's rows; a thread without them makes them here */
    if (t->replicate != 0 && t->mcCount < static_cast<int64_t>(G) * V) {
        const int64_t n = static_cast<int64_t>(G) * V;
        QOVPool* p = t->pool;
        p->free(p, t->mcSums);
        p->free(p, t->mcCounts);
        t->mcSums = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(n) * sizeof(double), QOV_ALLOC_ZERO));
        t->mcCounts = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(n) * sizeof(int32_t), QOV_ALLOC_ZERO));
        t->mcCount = t->mcSums != nullptr && t->mcCounts != nullptr ? n : 0;
        if (t->mcCount == 0) return QOV_S_NOMEM;
    }
    if (CheckPriceCaching(t) != QOV_OK) return QOV_S_NOMEM;
    /* the position's counterparty scored and bound for the base case and every state */
    if (scoresCounterparties(q) && (st = ScoreCptyForPos(t, t->replications)) != QOV_OK) return st;
    st = priceBaseCase(t);
    prepareOutvStates(t);
    /* the states' main block straight where the method run would do no more (the base case bound the journal) */
    t->direct = QovrskDirectRun{};
    if (st == QOV_OK && t->deltaGamma == 0 && q->directRun != nullptr) q->directRun(t, t->method, &t->direct);
    t->abortFixed = statesLeaveAbort(t) ? 1 : 0;
    const StatePass pass = statePassOf(t);
    if (st == QOV_OK && statesPlain(t, pass, terminate))
        st = pass.G == 1 ? priceStatesPlainly<true>(t, pass, replication)
                         : priceStatesPlainly<false>(t, pass, replication);
    else
        for (int32_t s = 0; st == QOV_OK && s < S; ++s) st = priceState(t, pass, s, terminate, replication);
    if (st == QOV_OK && t->deltaGamma == 0) st = qovrskRunBlock(t, DVX_BLOCK_INST_TERM);
    return st == QOV_OK ? WrapUpPricing(t) : st;
}

}  // namespace

QovStatus PricePosition(ThreadCtx* t) {
    const QovStatus st = pricePositionSteps(t);
    const NodeState* ns = t->owner->node;
    if (ns != nullptr && ns->debugThreadLogs != 0) {
        qovtwvDebugThreadPosition(ns, t->journal, t->threadIndex, t->positionRow, t->positionRowLength, nullptr, 0,
                                  t->stateCount == 0 ? 1 : 0, "Finished");
        qovtwvDebugThreadBumpCount(t->threadIndex);
    }
    return st;
}

namespace {

/*
** The task's transformation methods over a copy of the thread's current
** state (word 2 re-pointed at it): after each method the kept indexes take
** their values from the state again, so only the others are transformed.
** The copy, or null with *st the failure (0x803FC002 without memory, else
** the failing method's status; the copy is then freed).
*/
double* transformedCopy(ThreadCtx* t, const double* state, const int32_t* kept, int32_t keptCount, QovStatus* st) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const int32_t W = t->stateWidth;
    *st = QOV_OK;
    if (task == nullptr || task->transformCount <= 0 || task->transforms == nullptr || W <= 0) return nullptr;
    auto* copy = static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(W) * sizeof(double), 0));
    if (copy == nullptr) {
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    std::memcpy(copy, state, static_cast<size_t>(W) * sizeof(double));
    t->vectors.words[PDVW_STATE] = copy;
    *st = qovrskBindVectors(t);
    auto* const* methods = static_cast<MethodSpec* const*>(task->transforms);
    for (int32_t k = 0; *st == QOV_OK && k < task->transformCount; ++k) {
        *st = q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
        for (int32_t i = 0; i < keptCount; ++i)
            if (kept[i] >= 0 && kept[i] < W) copy[kept[i]] = state[kept[i]];
    }
    if (*st == QOV_OK) return copy;
    t->pool->free(t->pool, copy);
    return nullptr;
}

}  // namespace

QovStatus PriceSensState(ThreadCtx* t, SimTimeRecord* r, const int32_t* kept, int32_t keptCount, int32_t flag,
                         double value) {
    QovrskPrivate* q = t->owner;
    double* const unchanged = static_cast<double*>(t->vectors.words[PDVW_STATE]);
    double* row = t->curPriceRow;
    if (apiOf(q) == nullptr || q->runMethod == nullptr || r == nullptr || unchanged == nullptr || row == nullptr ||
        (flag != 0 && t->stateWidth < 2))
        return QOVRSK_S_FAILED;
    /* the task's transformations of the bumped state, on a copy that is priced in its place */
    QovStatus st = QOV_OK;
    double* copy = transformedCopy(t, unchanged, kept, keptCount, &st);
    if (st != QOV_OK) {
        t->vectors.words[PDVW_STATE] = unchanged;
        qovrskBindVectors(t);
        return st;
    }
    double* state = copy != nullptr ? copy : unchanged;
    const int32_t V = q->shape.valuesPerHorizon, M = q->shape.mtmValues;
    double* mtm = M > 0 ? row + V : nullptr;
    zero(row, V);
    const double saved = state[1];
    if (flag != 0) state[1] = value;
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_PRICES] = w.words[PDVW_PRICES2] = row;
    w.words[PDVW_MTM] = mtm;
    w.words[PDVW_STATE] = state;
    st = qovrskBindVectors(t);
    const bool quadratic = t->method != nullptr && t->deltaGamma != 0;
    /* the counterparty's scores in the bumped state */
    if (st == QOV_OK && t->method != nullptr && !quadratic && scoresCounterparties(q) &&
        (st = ScoreStressSens(t, r)) == QOV_OK)
        st = qovrskBindVectors(t);
    if (st == QOV_OK && quadratic) quadPriceInstInit(t);
    if (st == QOV_OK) st = qovrskMktStateInit(q->loader, r, t->method);
    if (st == QOV_OK && quadratic) {
        quadPrice(t);
    } else if (st == QOV_OK && t->method != nullptr) {
        qovrsaCFResetCashflows(cashFlowsOf(q), t->threadIndex, nullptr);
        st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
    }
    if (st == QOV_OK && t->method != nullptr && q->outv != nullptr) {
        if (!quadratic) processCashFlows(t, cashFlowsOf(q), row, 0, 0, 1, nullptr);
        processSlice(t, row, mtm, false);
        st = qovrsaOutvWeighting(q->outv, row, mtm, 0);
    }
    if (flag != 0) state[1] = saved;
    if (copy != nullptr) {
        w.words[PDVW_STATE] = unchanged;
        qovrskBindVectors(t);
        t->pool->free(t->pool, copy);
    }
    return st;
}

/*
** Room in the reference-delta store for the position after the one the
** cursor is on: a full store is doubled (its deltas kept) so that a run
** whose position count is unknown, or larger than announced, never
** writes past it. False when the larger store cannot be had.
*/
namespace {
bool roomForNextDeltas(ThreadCtx* t) {
    const int64_t K = t->owner->shape.riskFactors;
    if (t->deltaStore == nullptr || K <= 0 || t->deltaCursor < t->deltaStore) return true;
    const int64_t next = (t->deltaCursor - t->deltaStore) / K + 1;
    if (next < t->deltaCapacity) return true;
    const int64_t room = t->deltaCapacity > 0 ? 2 * t->deltaCapacity : 64;
    QOVPool* p = t->pool;
    if (p == nullptr) return false;
    auto* grown = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(room * K) * sizeof(double), QOV_ALLOC_ZERO));
    if (grown == nullptr) return false;
    memcpy(grown, t->deltaStore, static_cast<size_t>(next * K) * sizeof(double));
    p->free(p, t->deltaStore);
    t->deltaStore = grown;
    t->deltaCursor = grown + (next - 1) * K;
    t->deltaCapacity = room;
    return true;
}
}  // namespace

/*
** The end of one position on one thread: its cumulative variables, the
** row stored (written to the utility files, or the store moved on), and
** the risk-factor cursor advanced. 0x803FC009 when a write fails.
*/
QovStatus WrapUpPricing(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (t->method != nullptr && t->deltaGamma == 0) AccumulateOutVars(t, nullptr, 0, q->cubes, t->task != nullptr ? t->task->index : -1);
    const QovStatus st = FlushPriceRow(t);
    if (st != QOV_OK) return st;
    if (t->deltaCursor != t->deltaRow && !creatingCubeWithBasecellNoMit(q)) {
        if (!roomForNextDeltas(t)) return QOV_S_NOMEM;
        t->deltaCursor += q->shape.riskFactors;
    }
    return QOV_OK;
}
