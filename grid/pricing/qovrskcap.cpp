/*
** The Captain's compute object: its allocation with the run's shape, its
** pricing threads, the values the node's steps hand it and the fork-join
** of the position passes on it. Position pricing (kind 3) runs the program
** the pricing set-up attached; a Captain without one refuses to price.
*/
#include <cstring>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"

QovStatus CaptainComputeAlloc(CaptainNode* c) {
    NodeState* ns = c->node;
    if (c->pricer != nullptr) return QOV_OK;
    void* mem = ostrelAlloc(ns, sizeof(CaptainCompute));
    if (mem == nullptr) return QOV_S_NOMEM;
    CaptainCompute* p = new (mem) CaptainCompute{};
    p->node = ns;
    p->threads = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    c->pricer = p;
    QovrskPrivate& q = p->compute;
    q.node = ns;
    q.host = Exported_QOVHandle;
    q.cubes = &p->cube;
    q.shape.cubeCount = 1;
    /* a joined cube's sub-cubes each keep their own prices, positions and level keys */
    const int32_t cubes = (ns->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 ? ns->base.cubeCount : 1;
    if (cubes > 1) {
        auto* more = static_cast<CubeCtx*>(ostrelAlloc(ns, static_cast<uint64_t>(cubes) * sizeof(CubeCtx)));
        if (more == nullptr) {
            p->~CaptainCompute();
            ns->base.pool->free(ns->base.pool, p);
            c->pricer = nullptr;
            return QOV_S_NOMEM;
        }
        q.cubes = more;
        q.shape.cubeCount = cubes;
    }
    q.shape.horizons = ns->horizons > 0 ? ns->horizons : 1;
    q.shape.horizonDates = ns->horizonValues;
    /* the steps from the base date to each horizon: a simulated change over h steps is sqrt(h) one-step changes */
    q.shape.horizonSteps = ns->horizonDays;
    q.shape.riskFactors = ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0;
    q.shape.stateGenMethod = ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0;
    q.shape.valuesPerHorizon = 1;
    /* a PRICE run with BASECELL sums its positions into base cells (a kept portfolio keeps its own) */
    q.shape.baseCells = (ns->options.runType == OSTREL_TASK_PRICE || ns->options.runType == OSTREL_TASK_QUERY) && ns->options.baseCell != 0 ? 1 : 0;
    q.shape.expectedPositions = -1;
    q.gridThreadCount = p->threads * (ns->captains > 0 ? ns->captains : 1);
    q.firstGlobalThread = p->threads * ns->ownRank;
    q.baseSeed = ns->options.seed;
    q.objMsgDsLine = SetObjMsgDsDSLine;
    q.stopAtMs = ns->stopAtMs;
    q.timeLimitSeconds = ns->timeLimitSeconds;
    GridFunctionSlots* t = ostrelTable();
    q.gaveUp = t != nullptr ? t->gaveUp : nullptr;
    return QOV_OK;
}

namespace {

/* The initialisation and termination tasks and the threads' first states, once the object has its threads. */
void startTasks(QovrskPrivate& q, int32_t states, int32_t firstState) {
    /* the pricing initialisation and termination tasks, which run nothing until a program is attached */
    q.taskBodies[TASK_PROJECT_INIT] = ProjectInitTask;
    q.taskBodies[TASK_TERM_BLOCK] = TermBlockTask;
    const int32_t count = states < 0 ? 0 : states;
    ValueSet(&q, CV_STATE_COUNT, &count);
    ValueSet(&q, CV_STATE_OFFSET, &firstState);
}

}  // namespace

QovStatus CaptainPassCompute(CaptainNode* c, int32_t states, int32_t firstState) {
    if (c->pricer != nullptr && c->pricer->compute.pool != nullptr) return QOV_OK;
    QovStatus st = CaptainComputeAlloc(c);
    if (st != QOV_OK) return st;
    QovrskPrivate& q = c->pricer->compute;
    if (SetQovrskPrivate(&q, &c->node->options) != QOV_OK) return 0x803FC009u;
    startTasks(q, states, firstState);
    return QOV_OK;
}

QovStatus CaptainComputeReady(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate& q = c->pricer->compute;
    startTasks(q, 0, 1);
    const int32_t n = q.shape.riskFactors;
    if (n > 0) {
        int32_t* codes = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        if (codes == nullptr) return QOV_S_NOMEM;
        for (int32_t k = 0; k < n; ++k) codes[k] = 2;
        ValueSet(&q, CV_RF_CODES, &codes);
    }
    return QOV_OK;
}

QovStatus CaptainComputeCreate(CaptainNode* c) {
    if (c->pricer != nullptr && c->pricer->compute.pool != nullptr) return QOV_OK;
    QovStatus st = CaptainComputeAlloc(c);
    if (st != QOV_OK) return st;
    if (SetQovrskPrivate(&c->pricer->compute, &c->node->options) != QOV_OK) return 0x803FC009u;
    return CaptainComputeReady(c);
}

QovrskPrivate* computeOf(CaptainNode* c) { return c != nullptr && c->pricer != nullptr ? &c->pricer->compute : nullptr; }

void CaptainComputeDestroy(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr) return;
    QOVPool* pool = c->node->base.pool;
    /* the method runtime outlives the object: it must not keep pointing at it */
    if (void** rt = p->compute.runtimeInstance; rt != nullptr && rt[QRI_W_COMPUTE] == &p->compute)
        rt[QRI_W_COMPUTE] = nullptr;
    CleanQovrsk(&p->compute);
    ReleaseKeptCells(p, pool);
    if (p->compute.cubes != nullptr && p->compute.cubes != &p->cube) pool->free(pool, p->compute.cubes);
    p->compute.cubes = nullptr;
    p->~CaptainCompute();
    pool->free(pool, p);
    c->pricer = nullptr;
}

QovStatus PerformTask(CaptainNode* c, const ThreadTask* task) {
    if (c->pricer != nullptr && c->pricer->compute.running != nullptr) return 0x803FC009u;
    const QovStatus st = StartTask(c, task);
    return st == QOV_OK ? FinishTask(c) : st;
}

QovStatus StartTask(CaptainNode* c, const ThreadTask* task) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->compute.threads == nullptr) return 0x803FC009u;
    if (task->kind == TASK_PRICE_POSITION && p->compute.taskBodies[TASK_PRICE_POSITION] == nullptr) {
        NodeState* ns = c->node;
        QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        if (j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"Positions cannot be priced on worker %d: the run's environment gave it no pricing program.", 0,
                             ns->ownRank);
        return 0x803FC009u;
    }
    return StartTask(&p->compute, task);
}

QovStatus FinishTask(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->compute.running == nullptr) return 0x803FC009u;
    const ThreadTask* task = p->compute.running;
    const uint32_t kind = task->kind;
    const QovStatus st = FinishTask(&p->compute);
    /* the positions priced are those of the task's leading records that finished */
    const int32_t finished = p->compute.batchFinished;
    if (kind == TASK_PRICE_POSITION && finished > 0 && task[finished - 1].index >= p->priced)
        p->priced = task[finished - 1].index + 1;
    return st;
}

int32_t CaptainThreadFailure(const CaptainNode* c) {
    const CaptainCompute* p = c->pricer;
    if (p == nullptr || p->compute.threads == nullptr) return 0;
    int32_t kind = 0;
    for (int32_t i = 0; i < p->threads; ++i) {
        if (p->compute.threads[i]->outOfMemory != 0) return 1;
        if (p->compute.threads[i]->failed != 0) kind = 2;
    }
    return kind;
}

int32_t CaptainPricedCount(const CaptainNode* c) { return c->pricer != nullptr ? c->pricer->priced : 0; }

QovStatus ValueSet(CaptainNode* c, int32_t code, int64_t value, void* address) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return QOV_OK;
    const int32_t v = static_cast<int32_t>(value);
    switch (code) {
    case VALUESET_STATE_OFFSET:
    case VALUESET_STATE_COUNT: return ValueSet(q, static_cast<uint32_t>(code), &v);
    case VALUESET_DRAWS: {
        const double* draws = static_cast<const double*>(address);
        q->normalDrawCount = draws != nullptr ? value : 0;
        q->shape.drawsPerStep = c->node->factorRows;
        return ValueSet(q, CV_DRAWS, &draws);
    }
    case VALUESET_STATE_VECTOR:
    case VALUESET_VAR_INDEX: return ValueSet(q, static_cast<uint32_t>(code), &address);
    default: return QOVRSK_S_TYPED;
    }
}

QovStatus PerformTaskAllocateRfac(CaptainNode* c, int32_t count) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) {
        if (count == 0) return QOV_OK;
        NodeState* ns = c->node;
        QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        if (j != nullptr)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"Market states cannot be allocated on worker %d: it has no compute object.", 0,
                             ns->ownRank);
        return 0x803FC009u;
    }
    ValueSet(q, CV_STATE_COUNT, &count);
    ThreadTask task{};
    task.kind = TASK_ALLOCATE_RFAC;
    return PerformTask(q, &task);
}

/* The key lookups of the scenario cash-flow objects the methods read by key (the runtime's slot 14). */
QovStatus SetupScenCfKeyIdLkup(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->methodInstance == nullptr) return QOV_OK;
    auto of = reinterpret_cast<void** (*)(void**)>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    void** inst = of != nullptr ? of(ns->methodInstance) : nullptr;
    if (inst == nullptr) return QOV_OK;
    return reinterpret_cast<QovStatus (*)(void**)>(inst[QRI_SETUPSCENCFKEYIDLKUP])(inst);
}
