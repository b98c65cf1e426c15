/*
** The set-up of the Captain's query step before and after its two sync
** points, the preparation of every STRESS query (pricing on demand, the
** computed columns and roll-up units) and the step's release at its end.
** CaptainQueries calls them; SetupCCRezu also serves the node's other steps.
*/
#include "grid/merge/ostrelcq.h"

#include <strings.h>

#include <cstring>

#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovportfcpn.h"
#include "grid/merge/ostrelcqrfim.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"
#include "grid/pricing/qovrskcap.h"
#include "client/scenario/qovportpert.h"
#include "qovtwvstat.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

QovStatus SetupCCRezu(NodeState* ns, QovrskPrivate* q, QOVPool* pool, const NameInfo* vars, int32_t cubeK,
                      int32_t queryK, int64_t sendAll) {
    if (q == nullptr || ns == nullptr) return 0x803FC009u;
    if (q->ccvars != nullptr) return QOV_OK;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    QOVJournal* j = byPosition && ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    q->ccvars = qovrskccInit(q->host, pool, cubeK, queryK, vars, q, &ns->options, sendAll, j);
    if (q->ccvars != nullptr) return QOV_OK;
    if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
    return 0x803FC009u;
}

namespace {

/* Trailing blanks and NULs of a 32-byte name cut. */
int32_t nameLength(const char* name) {
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n;
}
bool nameIs(const NameInfo& v, const char* want) {
    const int32_t n = static_cast<int32_t>(strlen(want));
    return nameLength(v.name) == n && strncasecmp(v.name, want, static_cast<size_t>(n)) == 0;
}

/*
** What the query sums weight by: the value variable (type 3) and the
** exposure variable (type 16, else 6) in the price row and in each cube's
** own numbering, and the descriptors whose flags say which output values
** are value- or exposure-weighted. The General divides the summed
** weighted values by the summed value (or exposure), so the descriptors
** are given wherever a position's price values are the output variables
** in their order; a base-cell cube keeps its sums as they are. False
** when an array cannot be had.
*/
bool weightingIndexes(const CpnQueryStep* s, QovrskPrivate* q) {
    q->scaleIndexA = s->posType3;
    q->scaleIndexB = s->exposurePos;
    QOVPool* p = q->pool;
    const int32_t cubes = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    for (const int32_t** list : {&q->cubeValueIndexes, &q->cubeExposureIndexes}) {
        if (*list != nullptr && p != nullptr) p->free(p, const_cast<int32_t*>(*list));
        *list = nullptr;
        auto* a = p != nullptr ? static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(cubes) * 4, QOV_ALLOC_ZERO))
                               : nullptr;
        if (a == nullptr) return false;
        for (int32_t k = 0; k < cubes; ++k) a[k] = list == &q->cubeValueIndexes ? s->posType3 : s->exposurePos;
        *list = a;
    }
    const bool inOrder = s->outVars != nullptr && s->outVarCount > 0 && s->outVarCount == q->shape.valuesPerHorizon;
    q->outDescs = inOrder && q->shape.baseCells == 0 ? s->outVars : nullptr;
    return true;
}

/*
** A stress run compiles the base portfolio perturbations of step 29 for
** its pricing threads. Perturbations that change a class variable are
** applied once to every cube's rows, whose class-variable levels are then
** made from the changed values, before anything is priced or grouped.
*/
QovStatus preparePortPerts(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QovrskPrivate* q = computeOf(s->c);
    PortPertSet* set = q != nullptr ? q->portfolioPerturbs : nullptr;
    if (set == nullptr || ns->options.runType != OSTREL_TASK_STRESS) return QOV_OK;
    const uint32_t f = ns->options.runFlags;
    const QovStatus st = ppertGenerate(set, (f & OSTREL_RUN_DEBUG_PORTPERTS) != 0 ? 1 : 0, (f & 2u) != 0 ? 1 : 0);
    if (st != QOV_OK) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
        return st;
    }
    if (ppertBasePerturbsCCVar(set) == 0) return QOV_OK;
    const QovStatus applied = RunPortPertsForStress(s->c);
    if (applied == QOV_S_NOMEM) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(487));
    else if (applied != QOV_OK) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(490));
    return applied;
}

/* Every loaded cube of compute object x kept all of the run's mitigation rows. */
bool everyMitigationRow(const QovrskPrivate* x) {
    for (int32_t i = 0; x->cubes != nullptr && i < x->shape.cubeCount; ++i) {
        const CbfMitigationRec* r = x->cubes[i].mitigation;
        if (r == nullptr || r->M != r->A) return false;
    }
    return x->cubes != nullptr;
}

}  // namespace

namespace {

/* The view's class-variable levels, the class variables of the query keys and the cubes' level-key and map blocks. */
QovStatus viewLevels(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QueryCubes* q = viewOf(s);
    if (q != nullptr && q->ccvars == nullptr && s->n > 0) {
        const int32_t positional = ns->classVars > 0 && ns->classVars < s->n ? ns->classVars : s->n;
        const QovStatus st = SetupCCRezu(ns, q->compute, ns->base.pool, s->classVars, positional, s->n - positional, 0);
        if (st != QOV_OK) return st;
        q->ccvars = q->compute != nullptr ? q->compute->ccvars : nullptr;
    }
    if (q != nullptr && q->ccvars != nullptr && s->n > 0) {
        q->K = s->n < q->ccvars->K ? s->n : q->ccvars->K;
        const QovStatus st =
            q->compute != nullptr && q->compute->cubes != nullptr ? LoadLevKeysAndCcRezuDBlks(q->compute) : QOV_OK;
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

namespace ostrelcq {

QovStatus openPricedView(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QovStatus st = PricedCubeQueryView(s->c);
    if (st == QOV_OK) st = viewLevels(s);
    QueryCubes* q = viewOf(s);
    if (st == QOV_OK && q != nullptr && ProcessFilters(q, ns->base.pool, -1) < 0) st = QOV_S_NOMEM;
    return st;
}

/*
** Set-up steps before set-up sync 1: the levels, the filters, the
** output-variable positions, the per-Captain array and the key arrays. A
** failure skips the rest and goes to the sync.
*/
QovStatus setupBeforeSync1(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const int32_t rt = ns->options.runType;
    QueryCubes* q = viewOf(s);
    if (const QovStatus st = viewLevels(s); st != QOV_OK) return st;
    /* the base portfolio perturbations, compiled once the query step starts */
    if (const QovStatus st = preparePortPerts(s); st != QOV_OK) return st;
    /* a stress run starts with every position taking part */
    if (portfInitCpn(c) < 0) return QOV_S_NOMEM;
    takeFilterMarks(c, false);
    /* a stress cube's positions are filtered once they are priced */
    const QovrskPrivate* priced = q != nullptr ? q->compute : nullptr;
    const bool filters = rt != OSTREL_TASK_STRESS || (priced != nullptr && priced->stressPricesDone != 0);
    if (q != nullptr && filters && ProcessFilters(q, ns->base.pool, -1) < 0) return QOV_S_NOMEM;
    if (rt != OSTREL_TASK_PORTQUERY) {
        for (int32_t j = 0; j < s->outVarCount; ++j) {
            const int32_t type = s->outVars[j].attr[3] & 0xFF;
            if (type == 3) s->posType3 = j;
            if (type == 6) s->posType6 = j;
            if (type == 16) s->posType16 = j;
            if (type == 9) s->posType9 = j;
            if (type == 17) s->posType17 = j;
        }
        s->exposurePos = s->posType16 >= 0 ? s->posType16 : s->posType6;
    }
    QovrskPrivate* compute = computeOf(c);
    if (compute != nullptr && !weightingIndexes(s, compute)) return QOV_S_NOMEM;
    /* netting: on the compute object whose threads sum the queries */
    QovrskPrivate* net = q != nullptr && q->compute != nullptr ? q->compute : compute;
    if (net != nullptr && net->nettingSwitch != 0) {
        int32_t found = -1;
        for (int32_t i = 0; i < s->n && found < 0; ++i)
            if (nameIs(s->classVars[i], "NettingSetID")) found = i;
        if (found < 0) {
            journalStatus(ns, QOV_LVL_ERROR, kNetNoId);
            return CQ_S_FAILED;
        }
        /* the stored mitigation rows name netting sets: each set's positive part is mitigated before it is summed */
        const bool mitigates = net->mitigationCount > 0 && mitOnNetsets(ns);
        /*
        ** By position on several Captains a set's owner mitigates it once its
        ** parts are joined: it needs every mitigation row of every cube, which
        ** the Captains share after set-up sync 1 (joinMitigationRows).
        */
        /* by position a set's positions may lie on several Captains: the merge joins the sets before their positive parts */
        if (q != nullptr) q->netKeep = s->byPosition && ns->activeCount > 1 ? 1 : 0;
        (void)qovrskccCreateLevelKeysForCCVarNum(net, found);
        for (int32_t j = 0; j < s->outVarCount; ++j)
            if ((s->outVars[j].attr[3] & 0xFF) == 13) s->posType13 = j;
        if (s->posType6 < 0) {
            journalStatus(ns, QOV_LVL_NOTE, kNetNoExp);
            net->nettingSwitch = 0;
        }
        qovrsknetSetup(net, found, net->nettingSwitch != 0 ? s->posType6 : -1);
        /* the mitigated sums go to the mitigated output variable, else to the netting output variable */
        qovrsknetSetMitigation(
            net, mitigates && net->nettingSwitch != 0 ? (s->posType13 >= 0 ? s->posType13 : s->posType6) : -1);
    } else if (net != nullptr) {
        qovrsknetSetup(net, -1, -1);
        qovrsknetSetMitigation(net, -1);
    }
    /* once the positions are priced, the project's initialisation runs before every query; its failure is voted at sync 1 */
    const QovStatus init = priced != nullptr && priced->stressPricesDone != 0 ? RunProjectInit(c) : QOV_OK;
    /* by position the Captains compute the statistics: their distortion measures and user statistics compile once */
    if (rt == OSTREL_TASK_PRICE || rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_STRESS) {
        QovStatus st = InitStatsStructForQuery(ns);
        if (st == QOV_OK && s->byPosition) st = InitDistortionMeasuresCpn(c);
        if (st == QOV_OK && s->byPosition) st = InitUserStatisticsCpn(c);
        if (st != QOV_OK) return st;
    }
    if (s->byPosition) {
        s->cpnCounts =
            static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(ns->captains > 0 ? ns->captains : 1)));
        if (s->cpnCounts == nullptr) return QOV_S_NOMEM;
    }
    const int64_t n = s->n > 0 ? s->n : 1;
    s->keyIndex = static_cast<int32_t*>(nodeAlloc(ns, 4 * n));
    s->keyValues = static_cast<double*>(nodeAlloc(ns, 8 * n));
    s->keyTexts = static_cast<char**>(nodeAlloc(ns, 8 * n));
    if (s->keyIndex == nullptr || s->keyValues == nullptr || s->keyTexts == nullptr) return QOV_S_NOMEM;
    return init;
}

}  // namespace ostrelcq

namespace {

/*
** STRESS: the scenario states the client counts (the cubes' kept
** scenarios' steps, then the added scenarios) and the states the
** statistics see, which add the base case of a single logical cube (the
** sub-cubes of a joined cube share one); the base Captain tells the
** General both, whose difference the General keeps as the states the
** client's later counts leave out.
*/
QovStatus stressStateCount(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const QovrskPrivate* q = viewOf(s) != nullptr ? viewOf(s)->compute : nullptr;
    int32_t added = 0;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next) ++added;
    const int32_t stored = qovrskKeptSteps(q);
    const int32_t cubes = ns->logicalCubes > 0 ? ns->logicalCubes : c->cubeInfo != nullptr ? c->cubeInfo->cubes : 1;
    const int32_t states = added + stored + (cubes <= 1 ? 1 : 0);
    if (ns->ownRank == ns->baseCaptain) {
        sendI32(added + stored);
        sendI32(states);
    }
    return QOV_OK;
}

/*
** The computed roll-up units of every position, when they must be
** computed again (units arrived, scenarios were priced or changed): the
** pricing threads run them over each cube with positions (task kind 22)
** into their roll-up buffers, which the stress sums read. The mark is
** cleared after the walk, also when it failed. 0, 0x803FC002 or 0x803FC009.
*/
QovStatus computeRollupUnits(CaptainNode* c, QovrskPrivate* q) {
    NodeState* ns = c->node;
    if (qovrskGetNumCrus(ns) <= 0 || qovrskGetCrusNeedToRun(ns) == 0 || c->isActive == 0) return QOV_OK;
    const CaptainCubes* k = c->cubeInfo;
    QovStatus st = q != nullptr && q->taskBodies[TASK_CUBE_QUERY] != nullptr ? QOV_OK : 0x803FC009u;
    /* the run's computed columns may come after the set-up: the program is built once, when the units are first needed */
    if (st == QOV_OK) st = GenerateComputeRUProgram(ns);
    /* each pricing thread points its slot of every added scenario at the prices of the position it rolls up */
    for (CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; st == QOV_OK && a != nullptr; a = a->next) {
        StressScenario& r = addedOf(a)->runtime;
        if (r.slotEntries == nullptr && q->threadCount > 0)
            r.slotEntries = static_cast<void**>(
                nodeAlloc(ns, static_cast<int64_t>(q->threadCount) * static_cast<int64_t>(sizeof(void*))));
        if (r.slotEntries == nullptr) st = QOV_S_NOMEM;
    }
    ThreadTask task{};
    task.kind = TASK_CUBE_QUERY;
    for (int32_t i = 0; st == QOV_OK && k != nullptr && i < k->cubes && i < q->shape.cubeCount; ++i) {
        if (k->data[i].positionCount <= 0) continue;
        if (const QovStatus r = LoadCcRezuDBlk(q, i); r != QOV_OK) {
            doStatusToJournal(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, r);
            st = 0x803FC009u;
            break;
        }
        task.cube = i;
        task.length = k->cube[i].maxRowLength;
        if (PerformTask(q, &task) != QOV_OK) st = 0x803FC009u;
    }
    qovrskSetCrusNeedToRun(ns, 0);
    return st;
}

/*
** The method runtime's records of the added scenarios against the query's
** value vectors, which hold the states of the active scenarios alone: an
** inactive scenario has no columns there, nor horizons on any cube. When that changed a column the
** first columns are numbered again (an id no update uses renumbers them
** without rebuilding the lookups); then the lookups are brought up to
** date, and when they were rebuilt the computed roll-up units must run
** again, since they may read the scenarios. 0 or 0x803FC002.
*/
QovStatus refreshScenarioResults(NodeState* ns, QovrskPrivate* q) {
    void** runtime = ns->program != nullptr ? ns->program->runtime : nullptr;
    if (runtime == nullptr || runtime[kUpdateScenResults] == nullptr || q == nullptr) return QOV_OK;
    auto update = reinterpret_cast<UpdateScenFn>(runtime[kUpdateScenResults]);
    bool moved = false;
    const int32_t cubes = ns->base.cubeCount > 0 ? ns->base.cubeCount : 1;
    for (CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) {
        QueryScenario* r = addedOf(a)->query;
        if (r == nullptr) continue;
        const int32_t columns = a->active != 0 ? a->steps : 0;
        /* every cube prices an active scenario over all its steps */
        for (int32_t k = 0; r->perSet != nullptr && k < cubes; ++k) r->perSet[k] = columns;
        if (r->columns == columns) continue;
        r->columns = columns;
        moved = true;
    }
    uint8_t renumbered = 0, rebuilt = 0;
    if (moved)
        if (const QovStatus st = update(runtime, -1, &renumbered); st != QOV_OK) return st;
    const QovStatus st = update(runtime, qovrskGetNumCrus(ns), &rebuilt);
    if (st == QOV_OK && (rebuilt != 0 || renumbered != 0)) qovrskSetCrusNeedToRun(ns, 1);
    return st;
}

}  // namespace

namespace ostrelcq {

/*
** Pricing on demand, before a stress query and a sensitivity query: the
** base case priced once when nothing has priced it yet (without the added
** scenarios) and the positions filtered after it, then every active added
** scenario not priced yet. Quiet: no General waits for progress rounds in
** a query. 0, 0x803FC009 for a failed pricing, 0x803FC002 for filters
** without room, or the status of a failed horizon insertion.
*/
QovStatus priceOnDemand(CpnQueryStep* s) {
    QueryCubes* v = viewOf(s);
    if (v == nullptr || v->compute == nullptr) return QOV_OK;
    return PriceActiveScenariosQuietly(s->c, v);
}

/*
** STRESS, before every query: pricing on demand, and the computed
** columns prepared. Pricing here runs without the progress
** rounds: no General waits for them in a query. 0 or the first failure.
*/
QovStatus stressPreparation(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QueryCubes* v = viewOf(s);
    QovrskPrivate* q = v != nullptr ? v->compute : nullptr;
    QovStatus st = priceOnDemand(s);
    if (st == QOV_OK && HasComputedColumns(ns)) st = InitComputedColumnsStress(ns);
    if (st == QOV_OK) st = refreshScenarioResults(ns, q);
    if (st == QOV_OK) st = computeRollupUnits(c, q);
    /* the query's states: the kept scenarios' rows, then those of the active scenarios in list order, before the base case */
    if (v != nullptr && q != nullptr) {
        int32_t rows = qovrskKeptSteps(q);
        for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) rows += a->active != 0 ? a->steps : 0;
        v->totalStates = rows;
    }
    return st;
}

}  // namespace ostrelcq

namespace {

/* The compute object whose threads sum the queries (and net their sets). */
QovrskPrivate* netComputeOf(const CpnQueryStep* s) {
    QueryCubes* q = viewOf(s);
    return q != nullptr && q->compute != nullptr ? q->compute : computeOf(s->c);
}

/*
** By position on several Captains the owner of a sub-portfolio mitigates
** the netting sets joined from every Captain's parts, so it needs the
** mitigation rows of sets whose rows the General dealt to another Captain.
** When a Captain kept only some of a cube's rows, every Captain takes every
** Captain's rows of each cube in rank order (the General deals all rows of
** a set to one Captain, so a set's rows keep their order) and keeps them as
** the cube's joined rows for the run's queries. Collective over the
** Captains of a run whose stored mitigation rows name netting sets,
** entered by every Captain after set-up sync 1; the verdict is
** the same on all: 0, 0x803FC002 when one could not make room, or
** CQ_S_FAILED when the Captains' rows are not the run's rows split among
** them. The joined rows are released with the step (releaseStep).
*/
QovStatus joinMitigationRows(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t C = ns->captains;
    /* a run that mitigates netting sets by position on several Captains: the same on every Captain */
    if (!s->byPosition || ns->activeCount <= 1 || C <= 1 || ns->nettingSetting == 0 || !mitOnNetsets(ns) ||
        ns->options.mitCount <= 0)
        return QOV_OK;
    const GridFunctionSlots* g = grid();
    QovrskPrivate* x = netComputeOf(s);
    const int32_t cubes = x != nullptr && x->cubes != nullptr ? x->shape.cubeCount : 0;
    /* whether some Captain lacks rows, the most cubes any holds, and whether one has no room for the counts */
    auto* all = static_cast<int32_t*>(nodeAlloc(ns, 12 * static_cast<int64_t>(C)));
    int32_t need[3] = {cubes > 0 && qovrsknetMitigates(x) && !everyMitigationRow(x) ? 1 : 0, cubes,
                       all == nullptr ? 1 : 0};
    ostrel_MPI_Allreduce(g->inPlace, need, 3, g->typeInt32, g->opMax, ns->workers);
    QovStatus st = need[0] != 0 && need[2] != 0 ? QOV_S_NOMEM : QOV_OK;
    if (need[0] == 0 || st != QOV_OK) {
        nodeFree(ns, all);
        return st;
    }
    for (int32_t i = 0; st == QOV_OK && i < need[1]; ++i) {
        const CbfMitigationRec* own = i < cubes ? x->cubes[i].mitigation : nullptr;
        const bool has = own != nullptr && own->rows != nullptr && own->M > 0 && own->Z > 0;
        const int32_t mine[3] = {has ? own->M : 0, has ? own->Z : 0, own != nullptr ? own->A : -1};
        ostrel_MPI_Allgather(mine, 3, g->typeInt32, all, 3, g->typeInt32, ns->workers);
        /* the rows of every Captain must be the run's rows, each kept by one Captain */
        int64_t total = 0;
        int32_t Z = 0, A = -1;
        bool whole = true;
        for (int32_t r = 0; r < C; ++r) {
            const int32_t M = all[3 * r], z = all[3 * r + 1], a = all[3 * r + 2];
            total += M;
            if (M > 0 && Z != 0 && z != Z) whole = false;
            if (M > 0) Z = z;
            if (a >= 0 && A >= 0 && a != A) whole = false;
            if (a >= 0) A = a;
        }
        if (!whole || total != (A > 0 ? A : 0)) {
            if (QOVJournal* j = journalOf(ns))
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation data is inconsistent.", 0);
            st = CQ_S_FAILED;
            break;
        }
        if (total == 0) continue;
        auto* rec = static_cast<CbfMitigationRec*>(nodeAlloc(ns, sizeof(CbfMitigationRec)));
        auto* rows = static_cast<uint8_t*>(nodeAlloc(ns, total * Z));
        int32_t failed = rec == nullptr || rows == nullptr ? 1 : 0;
        ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, ns->workers);
        if (failed != 0) {
            nodeFree(ns, rec);
            nodeFree(ns, rows);
            st = QOV_S_NOMEM;
            break;
        }
        int64_t at = 0;
        for (int32_t r = 0; r < C; ++r) {
            const int64_t bytes = static_cast<int64_t>(all[3 * r]) * Z;
            if (bytes <= 0) continue;
            if (r == ns->ownRank) memcpy(rows + at, own->rows, static_cast<size_t>(bytes));
            ostrel_MPI_Bcast(rows + at, bytes, g->typeByte, r, ns->workers);
            at += bytes;
        }
        *rec = CbfMitigationRec{};
        rec->A = rec->M = static_cast<int32_t>(total);
        rec->Z = Z;
        rec->rows = rows;
        if (i < cubes) {
            x->cubes[i].joinedMitigation = rec;
        } else {
            /* a Captain without the cube only passes the rows on */
            nodeFree(ns, rows);
            nodeFree(ns, rec);
        }
    }
    nodeFree(ns, all);
    return st;
}

/* The joined mitigation rows of the step's cubes back to the node pool. */
void releaseJoinedRows(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    QovrskPrivate* x = netComputeOf(s);
    for (int32_t i = 0; x != nullptr && x->cubes != nullptr && i < x->shape.cubeCount; ++i) {
        const CbfMitigationRec* r = x->cubes[i].joinedMitigation;
        if (r == nullptr) continue;
        x->cubes[i].joinedMitigation = nullptr;
        nodeFree(ns, const_cast<uint8_t*>(r->rows));
        nodeFree(ns, const_cast<CbfMitigationRec*>(r));
    }
}

}  // namespace

namespace ostrelcq {

/*
** Set-up after set-up sync 1: the TOP flag, the instrument-variable list
** (when the run asks for one), the position-variable roles.
*/
QovStatus setupAfterSync1(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t rt = ns->options.runType;
    if (ns->ownRank == ns->baseCaptain) sendI32(0); /* no method calls TOP on this grid */
    QovStatus st = joinMitigationRows(s);
    if ((ns->options.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 &&
        (rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_STRESS)) {
        int32_t k = 0;
        bcastI32(&k);
        if (k != 0) {
            s->instVars = static_cast<int32_t*>(nodeAlloc(ns, 4 * static_cast<int64_t>(k > 0 ? k : 1)));
            st = bcastInto(k > 0 ? s->instVars : nullptr, k > 0 ? k : 0, grid()->typeInt32, ns);
            s->instVarCount = k;
        }
    }
    if (st == QOV_OK && rt == OSTREL_TASK_STRESS) st = stressStateCount(s);
    /* the computed roll-up units of a stress run are compiled once */
    if (st == QOV_OK && rt == OSTREL_TASK_STRESS && HasComputedColumns(ns)) st = GenerateComputeRUProgram(ns);
    static const char* const kRoles[4] = {"Holding", "ShortPosition", "ALPosition", "Currency"};
    for (int32_t r = 0; r < 4; ++r) {
        if (s->roles[r] != -2) continue;
        s->roles[r] = -1;
        for (int32_t i = 0; i < ns->posVarCount && s->roles[r] < 0; ++i)
            if ((ns->posVars[i].kind == 0) == (r == 3) && nameIs(ns->posVars[i], kRoles[r])) s->roles[r] = i;
    }
    return st;
}

/* The step's own blocks back to the node pool. */
void releaseStep(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    if (s->keyTexts != nullptr)
        for (int32_t i = 0; i < s->n; ++i) nodeFree(ns, s->keyTexts[i]);
    nodeFree(ns, s->keyTexts);
    nodeFree(ns, s->keyValues);
    nodeFree(ns, s->keyIndex);
    nodeFree(ns, s->cpnCounts);
    nodeFree(ns, s->instVars);
    nodeFree(ns, s->opts.statMap);
    nodeFree(ns, s->opts.sensFactors);
    nodeFree(ns, s->opts.sensVars);
    nodeFree(ns, s->opts.whereText);
    nodeFree(ns, s->opts.colInfo.columns);
    for (int32_t* list : s->portLists) nodeFree(ns, list);
    freeCubeMasks(s);
    releaseJoinedRows(s);
    if (QueryCubes* q = viewOf(s)) {
        QueryGroupDrop(q);
        QOVRQB_ClearSubportsCpn(q);
        if (q->masks == s->masks) q->masks = nullptr;
        CleanWhereClause(q, ns->base.pool);
    }
    freeMaskSet(ns, s->n, &s->masks, &s->maskBytes);
    nodeFree(ns, s->contrib);
    CpnReleaseTopValsForPV(s->c);
    /* a QUERY step's ranked values go with it: the node's result sets (every cube's horizons, as kept) and threads named */
    if (ns->options.runType == OSTREL_TASK_QUERY && ns->queryProgram != nullptr &&
        ns->queryProgram->program.executor != nullptr) {
        const QovrskPrivate* q = computeOf(s->c);
        qovrskRankValsRelease(ns->queryProgram->program.executor, ns->outVarCount,
                              ns->horizonSlices > 0 ? ns->horizonSlices : 1, ns->outVars,
                              q != nullptr ? q->threadCount : ns->options.threadsPerNode);
    }
    CpnRfimRelease(s);
    ReleaseDetailRows(&s->details);
    *s = CpnQueryStep{};
}

}  // namespace ostrelcq
