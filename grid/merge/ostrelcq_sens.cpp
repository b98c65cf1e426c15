/*
** The sensitivity query of the Captain's query step, on cubes held by
** position and by state alike (see sensitivityPath). CaptainQueries calls
** it for every query of kind 6.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrskwhere.h"
#include "methods/qovrskrec.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace {

constexpr int32_t kUserOutputType = 10; /* the type code of a user's own output variable */

/* A stored cube's layout by state, kept while its positions are priced with the program's layout. */
struct PricingLayout {
    int32_t cubes = 0;
    int32_t* values = nullptr; /* per cube: values per horizon, mark-to-market values (query pool) */
    bool walked = false;       /* the view walks the position rows for the run */
};

/*
** By state the cube contexts describe the stored prices, state by state;
** the sensitivities price the positions again with the pricing program,
** so for the run each cube takes the program's value layout and the
** position rows this Captain's cube files keep (its share of the
** positions, as the pricing run dealt them when it stored the cube).
** A run without a pricing program (a QUERY run reads prices only) cannot
** price them: CQ_S_FAILED with the reason journalled.
*/
QovStatus pricingLayout(CpnQueryStep* s, QueryCubes* q, PricingLayout* keep) {
    NodeState* ns = s->c->node;
    QovrskPrivate* x = q->compute;
    const PricingProgram* p = ns->program;
    if (p == nullptr || x == nullptr || x->cubes == nullptr || x->taskBodies[TASK_PRICE_STRESSES] == nullptr)
        return queryFault(
            ns,
            L"The sensitivity query (kind %d) prices the cube's positions again, and this run has no pricing "
            L"program: ask for sensitivities in a PRICE or STRESS run of the cube.",
            OSTREL_QK_SENS);
    bool held = true;
    for (int32_t i = 0; i < q->cubeCount; ++i)
        held = held && (q->cubes[i].positions <= 0 ||
                        (x->cubes[i].positionRows != nullptr && qovrrcGetNumRows(x->cubes[i].positionRows) > 0));
    if (!held) {
        /* an emptied container of the pricing's is loaded afresh from the files */
        for (int32_t i = 0; i < q->cubeCount; ++i)
            if (x->cubes[i].positionRows != nullptr && qovrrcGetNumRows(x->cubes[i].positionRows) == 0) {
                qovrrcReleaseRowsContainer(&x->cubes[i].positionRows);
                q->cubes[i].positionRows = nullptr; /* the view's pointer went with it */
            }
        const QovStatus loaded = LoadDetailPositions(s->c);
        if (loaded != QOV_OK) return loaded;
        for (int32_t i = 0; i < q->cubeCount; ++i) q->cubes[i].positionRows = x->cubes[i].positionRows;
    }
    /*
    ** When the value rows hold every position of the cube and the position
    ** rows only this Captain's share (several Captains kept the cube), the
    ** classification and the filters walk the position rows by their own
    ** keys, as in a run that prices stresses, and mark them again
    ** (restoreLayout marks the value rows back).
    */
    bool share = false;
    for (int32_t i = 0; i < q->cubeCount; ++i)
        share = share || (x->cubes[i].positionRows != nullptr &&
                          qovrrcGetNumRows(x->cubes[i].positionRows) != q->cubes[i].positions);
    if (share) {
        for (int32_t v = 0; x->ccvars != nullptr && v < q->K; ++v)
            if (const QovStatus st = qovrskccCreateLevelKeys(x, v, CC_KEYS_BY_POSITION); st != QOV_OK) return st;
        q->pricesStresses = 1;
        keep->walked = true;
        if (ProcessFilters(q, ns->base.pool, -1) < 0) return QOV_S_NOMEM;
    }
    QOVPool* pool = s->queryPool;
    keep->values = q->cubeCount > 0
                       ? static_cast<int32_t*>(pool->alloc(pool, 8 * static_cast<uint64_t>(q->cubeCount), 0))
                       : nullptr;
    if (q->cubeCount > 0 && keep->values == nullptr) return QOV_S_NOMEM;
    keep->cubes = q->cubeCount;
    for (int32_t i = 0; i < q->cubeCount; ++i) {
        CubeCtx& k = x->cubes[i];
        keep->values[2 * i] = k.valuesPerHorizon;
        keep->values[2 * i + 1] = k.mtmValues;
        k.valuesPerHorizon = p->outCount;
        k.mtmValues = p->mtmCount;
        q->cubes[i].positionRows = k.positionRows;
    }
    return QOV_OK;
}

/* The position rows this Captain holds for the query's cubes. */
int32_t keptRows(const QueryCubes* q) {
    int32_t n = 0;
    for (int32_t i = 0; q != nullptr && q->compute != nullptr && q->compute->cubes != nullptr && i < q->cubeCount; ++i)
        if (q->compute->cubes[i].positionRows != nullptr) n += qovrrcGetNumRows(q->compute->cubes[i].positionRows);
    return n;
}

/* A 32-byte name's length without its blank or NUL padding. */
int32_t shownLength(const char* name) {
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    return n;
}

/*
** Whether a post-valuation method of the node's query-stage program may
** assign the output variable of this 32-byte name; true also when that
** cannot be told (no program, a method not compiled, a compiler that
** cannot say).
*/
bool postValued(const NodeState* ns, const char* name) {
    const QueryStageProgram* qp = queryStageProgramOf(ns);
    const DvxApi* api = qovrskCompilerApi(ns);
    if (qp == nullptr || api == nullptr || api->methodAssigns == nullptr) return true;
    if (qp->postVarCount > 0 && qp->postVarMethods == nullptr) return true;
    for (int32_t k = 0; k < qp->postVarCount; ++k) {
        const MethodSpec* m = qp->postVarMethods[k];
        if (m == nullptr || m->compiled == nullptr) return true;
        if (api->methodAssigns(static_cast<DvxMethod*>(m->compiled), name, 32) != 0) return true;
    }
    return false;
}

/*
** In a run with post-pricing variables a user output variable may be one
** that a post-valuation method makes of each set's summed values after
** the query, never a position's pricing: its sensitivities cannot be
** summed over positions, and the pricing would answer its slot for them.
** A request there that names a user output variable (type code 10) that
** a post-valuation method assigns fails naming it; the others, and the
** pricing's own variables (the value, the profit and loss, the
** exposures), are answered as in any run. 0 or CQ_S_FAILED.
*/
QovStatus postPricingOutputs(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const CpnQueryOptions& o = s->opts;
    if ((ns->options.runFlags & OSTREL_RUN_POSTVARS) == 0 || o.sensVars == nullptr || s->outVars == nullptr)
        return QOV_OK;
    for (int32_t k = 0; k < o.sensVarCount; ++k) {
        const int32_t j = o.sensVars[k];
        if (j < 0 || j >= s->outVarCount || (s->outVars[j].attr[3] & 0xFF) != kUserOutputType) continue;
        if (!postValued(ns, s->outVars[j].name)) continue;
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"The sensitivity request names the user output variable %.*hs in a run with post-pricing "
                         L"variables, which make their values of each set's sums after the query: ask for the "
                         L"sensitivities of the values they are made of.",
                         0, shownLength(s->outVars[j].name), s->outVars[j].name);
        return CQ_S_FAILED;
    }
    return QOV_OK;
}

/*
** The request's output variables as places in a position's priced row:
** the query's list also holds variables the pricing does not compute
** (one the split of the output variables left out), so each variable is
** found by its name among the pricing program's output variables, whose
** order the row keeps, else by the place in the node's list that both
** keep (their fifth attribute). A variable the pricing does not compute
** fails naming it (CQ_S_FAILED); an index outside the query's list is
** passed on as -1, which the run refuses. Without a pricing program the
** request stays as it came (the run then says the positions cannot be
** priced). 0, CQ_S_FAILED or 0x803FC002.
*/
QovStatus pricedOutputs(CpnQueryStep* s, QOVPool* pool, const int32_t** out) {
    NodeState* ns = s->c->node;
    const CpnQueryOptions& o = s->opts;
    const PricingProgram* p = ns->program;
    *out = o.sensVars;
    if (p == nullptr || p->outVars == nullptr || o.sensVars == nullptr || o.sensVarCount <= 0 || s->outVars == nullptr)
        return QOV_OK;
    auto* places = static_cast<int32_t*>(pool->alloc(pool, 4 * static_cast<uint64_t>(o.sensVarCount), 0));
    if (places == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < o.sensVarCount; ++k) {
        const int32_t j = o.sensVars[k];
        places[k] = -1;
        if (j < 0 || j >= s->outVarCount) continue;
        const char* name = s->outVars[j].name;
        const int32_t n = shownLength(name);
        for (int32_t m = 0; m < p->outCount && places[k] < 0; ++m)
            if (shownLength(p->outVars[m].name) == n && memcmp(p->outVars[m].name, name, static_cast<size_t>(n)) == 0)
                places[k] = m;
        /* else the program's variable that keeps the query variable's place in the list they were both split from */
        for (int32_t m = 0; m < p->outCount && places[k] < 0; ++m)
            if (p->outVars[m].attr[4] == s->outVars[j].attr[4]) places[k] = m;
        if (places[k] >= 0) continue;
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"The sensitivity request names the output variable %.*hs, which the pricing of the positions "
                         L"does not compute.",
                         0, shownLength(s->outVars[j].name), s->outVars[j].name);
        return CQ_S_FAILED;
    }
    *out = places;
    return QOV_OK;
}

/* The layouts back, and the value rows walked and marked by the filters again; 0 or 0x803FC002. */
QovStatus restoreLayout(QueryCubes* q, NodeState* ns, const PricingLayout* keep) {
    for (int32_t i = 0; q != nullptr && q->compute != nullptr && i < keep->cubes; ++i) {
        q->compute->cubes[i].valuesPerHorizon = keep->values[2 * i];
        q->compute->cubes[i].mtmValues = keep->values[2 * i + 1];
    }
    if (!keep->walked) return QOV_OK;
    q->pricesStresses = 0;
    return ProcessFilters(q, ns->base.pool, -1) < 0 ? QOV_S_NOMEM : QOV_OK;
}

}  // namespace

namespace ostrelcq {

/*
** The sensitivity path (kind 6, on either cube layout): pricing on
** demand, the run over the Captain's positions with the run type shown
** as STRESS, its sync point, the base Captain's base factor values, then
** each Captain's header count, headers and records to the General, each
** after the General's word. Every Captain prices its own positions and
** the General adds the records of equal sets: by position the positions
** the run dealt it, by state the share its cube files keep (loaded again
** for the query). A Captain without positions or cubes takes part with
** no headers; the base Captain without them sends missing factor values.
*/
QovStatus sensitivityPath(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* q = viewOf(s);
    QOVPool* pool = s->queryPool;
    const CpnQueryOptions& o = s->opts;
    auto* run = pool != nullptr ? static_cast<SensRun*>(pool->alloc(pool, sizeof(SensRun), QOV_ALLOC_ZERO)) : nullptr;
    QovStatus st = run == nullptr ? QOV_S_NOMEM : QOV_OK;
    if (run != nullptr) {
        run->request = SensRequest{o.sensSettings[0], static_cast<uint8_t>(o.sensSettings[1] != 0 ? 1 : 0),
                                   o.sensFactorCount, o.sensVarCount,
                                   o.sensFactors,     o.sensVars};
        run->relative = o.sensSizes[0];
        run->minimum = o.sensSizes[1];
        run->cashIndex = -1;
        const QovrskPrivate* pc = q != nullptr ? q->compute : nullptr;
        const double stateDate = pc != nullptr && pc->threads != nullptr && pc->threads[0]->baseState != nullptr &&
                                         pc->threads[0]->stateWidth > 1
                                     ? pc->threads[0]->baseState[1]
                                     : 0.0;
        SensRunEvalDate(ns->methodInstance, stateDate, run);
        st = postPricingOutputs(s);
        if (st == QOV_OK) st = pricedOutputs(s, pool, &run->request.outputs);
    }
    /*
    ** By position the positions are priced and filtered before their
    ** sensitivities (by state the run that holds the pricing program
    ** priced and filtered them); a failure is the Captain's vote at the
    ** sync point.
    */
    const QovStatus priced = st == QOV_OK && s->byPosition ? priceOnDemand(s) : QOV_OK;
    if (st == QOV_OK) st = priced;
    int32_t count = 0;
    QueryHeader* headers = nullptr;
    int32_t* classKeys = nullptr;
    const int32_t V = q != nullptr ? q->V : 0;
    if (st == QOV_OK && q == nullptr && c->isActive != 0) st = queryFault(ns, kNoQueryView, OSTREL_QK_SENS);
    /* without a sensitivity request the query has no output variables: no headers, no records */
    bool runs = st == QOV_OK && q != nullptr && o.sensVarCount > 0 && !anyUnknownKey(s) && c->isActive != 0;
    PricingLayout layout{};
    if (!s->byPosition) {
        if (runs) st = pricingLayout(s, q, &layout);
        runs = runs && st == QOV_OK;
        /* every Captain's kept rows and the cube's positions: a cube that keeps none cannot be priced again */
        int32_t kept[2] = {runs ? keptRows(q) : 0, 0};
        for (int32_t i = 0; runs && i < q->cubeCount; ++i) kept[1] += q->cubes[i].positions;
        ostrel_MPI_Allreduce(grid()->inPlace, &kept[0], 1, grid()->typeInt32, grid()->opSum, ns->workers);
        ostrel_MPI_Allreduce(grid()->inPlace, &kept[1], 1, grid()->typeInt32, grid()->opMax, ns->workers);
        if (runs && kept[0] == 0 && kept[1] > 0) {
            st = queryFault(ns,
                            L"The sensitivity query (kind %d) prices the cube's positions again, and the cube keeps "
                            L"none of them: price it with DISTRIBUTE_POSITIONS=YES.",
                            OSTREL_QK_SENS);
            runs = false;
        }
    }
    if (runs) {
        q->sens = run;
        const int32_t runType = ns->options.runType;
        ns->options.runType = OSTREL_TASK_STRESS;
        st = RunQuery(q, pool, &s->record, s->keyIndex, &count, &headers, &classKeys, 1);
        ns->options.runType = runType;
    }
    if (const QovStatus back = restoreLayout(q, ns, &layout); st == QOV_OK) st = back;
    if (st != QOV_OK) {
        count = 0;
        /* a failed pricing or filtering adds no query message: the pricing journals its own failures */
        if (priced == QOV_OK)
            journalStatus(ns, st == QOV_S_NOMEM ? QOV_LVL_WARN : QOV_LVL_ERROR,
                          st == QOV_S_NOMEM ? kNoMemQuery : kQueryFailed);
    }
    /* the header rows and their keys, made before the sync point so that a Captain never announces what it cannot send */
    const int64_t size = CpnQueryRowSize(s, OSTREL_QK_SENS);
    int32_t per = 0;
    if (q != nullptr) q->V = run != nullptr ? run->request.outputCount : 0;
    QueryNumSubports(count, q != nullptr ? q->V : 0, QuerySlices(q), &per);
    uint8_t* rows = count > 0 ? rowsOfKind(pool, q, headers, count, size, OSTREL_QK_SENS) : nullptr;
    const int64_t keyBytes = count > 0 ? HeaderKeyBytes(q->ccvars, s->record.word0, count, per, classKeys, 0) : 0;
    uint8_t* keys = keyBytes > 0
                        ? static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(keyBytes), QOV_ALLOC_ZERO))
                        : nullptr;
    if (st == QOV_OK && count > 0 && (rows == nullptr || (keyBytes > 0 && keys == nullptr))) {
        st = QOV_S_NOMEM;
        journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    QovStatus v = pathVerdict(capSyncPoint(st));
    if (v == QOV_OK && ns->ownRank == ns->baseCaptain) {
        const QovrskPrivate* pc = q != nullptr ? q->compute : nullptr;
        const ThreadCtx* t0 = pc != nullptr && pc->threads != nullptr ? pc->threads[0] : nullptr;
        const double* rf = t0 != nullptr ? t0->baseState : nullptr;
        const int32_t n = run->request.factorCount + (run->request.timeFlag != 0 ? 1 : 0);
        for (int32_t i = 0; rf != nullptr && i < run->request.factorCount; ++i)
            if (run->request.factors[i] < 0 || run->request.factors[i] >= t0->stateWidth) rf = nullptr;
        QovStatus sent = n > 0 ? QOV_S_NOMEM : QOV_OK;
        if (rf != nullptr) {
            sent = sendSensBaseRFToGeneral(&run->request, rf, run->evalDate, pool);
        } else if (auto* m =
                       n > 0 ? static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, 0)) : nullptr) {
            for (int32_t i = 0; i < n; ++i) memcpy(&m[i], &OSTREL_MISSING_BITS, 8);
            sent = ostrel_MPI_Send(m, n, grid()->typeDouble, general(), 0, grid()->commWorld);
            pool->free(pool, m);
        }
        if (sent != QOV_OK) journalStatus(ns, QOV_LVL_WARN, kNoMemQuery);
    }
    if (v == QOV_OK) v = pathVerdict(capIsGenContinuing());
    if (v == QOV_OK) sendI32(count);
    if (v == QOV_OK && count > 0) v = pathVerdict(capIsGenContinuing());
    if (v == QOV_OK && count > 0)
        v = SendHeaders(q->ccvars, pool, s->record.word0, general(), count, per, rows, size, classKeys, q->K, 0, keys);
    if (v == QOV_OK && count > 0)
        v = pathVerdict(
            sendSensToGeneral(run->vals[0], run->request.crossGammas != 0, headers, count, sizeof(QueryHeader)));
    if (q != nullptr) {
        q->V = V;
        FreeSensRun(run);
        q->sens = nullptr;
    }
    return st != QOV_OK && v == QOV_OK ? pathVerdict(st) : v;
}

}  // namespace ostrelcq
