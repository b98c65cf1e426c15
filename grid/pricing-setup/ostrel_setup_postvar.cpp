/*
** Over the loaded results of a query: the base portfolio perturbations
** of a STRESS query applied to the stored rows (RunPortPertsForStress),
** and the post-valuation methods of the query-stage program over summed
** results on the pricing threads (RunPostvar, RunPostvarStress).
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>

namespace {

/* One cube's rows as the perturbations leave them, before they take the place of its position rows. */
struct PerturbedCube {
    uint8_t* rows;  /* n records of stride bytes */
    uint8_t* flags; /* n collateral flags */
    int32_t n;
    int32_t length;    /* bytes of one full row */
    int32_t stride;    /* bytes from one record to the next (room for the perturbation record) */
    RowsContainer* rc; /* the new container */
};

void releasePerturbed(QOVPool* pool, QOVPool* scratch, PerturbedCube* cubes, int32_t count) {
    if (cubes == nullptr) return;
    for (int32_t k = 0; k < count; ++k) {
        if (cubes[k].rc != nullptr) qovrrcReleaseRowsContainer(&cubes[k].rc);
        if (cubes[k].rows != nullptr) pool->free(pool, cubes[k].rows);
        if (cubes[k].flags != nullptr) pool->free(pool, cubes[k].flags);
    }
    scratch->free(scratch, cubes);
}

/* The class-variable levels of the compute object, made when the query set-up has not made them. */
QovStatus portPertLevels(NodeState* ns, QovrskPrivate* q) {
    if (q->ccvars != nullptr) return QOV_OK;
    const int32_t K = ns->classVars > 0 ? ns->classVars : 0;
    const bool keys = ns->keyVars != nullptr && ns->keyVarCount >= K;
    const NameInfo* vars = keys ? ns->keyVars : ns->nameInfo;
    const int32_t further = keys ? ns->keyVarCount - K : 0;
    if (K > 0 && (vars == nullptr || (!keys && K > ns->nameInfoCount))) return 0x803FC009u;
    QOVJournal* j = ns->options.runType == OSTREL_TASK_STRESS ? ns->errJnl : ns->taskJnl;
    q->ccvars = qovrskccInit(q->host != nullptr ? q->host : Exported_QOVHandle, ns->base.pool, K, further, vars, q,
                             &ns->options, 0, j);
    if (q->ccvars != nullptr) return QOV_OK;
    taskMsg(ns, QOV_LVL_ERROR, 494);
    return 0x803FC009u;
}

}  // namespace

QovStatus RunPortPertsForStress(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr) return 0x803FC009u;
    if (q->perturbsApplied != 0) return QOV_OK;
    PortPertSet* set = q->portfolioPerturbs;
    ThreadCtx* t = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    if (t == nullptr || PosReadInit(t) != QOV_OK) return QOV_S_NOMEM;
    QOVPool* pool = ns->base.pool;
    const int32_t cubes = cubeCountOf(q);
    auto* made = static_cast<PerturbedCube*>(
        t->pool->alloc(t->pool, sizeof(PerturbedCube) * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
    if (made == nullptr) return QOV_S_NOMEM;
    auto fail = [&](QovStatus st, bool journal) {
        if (journal && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
        PosReadRelease(t);
        releasePerturbed(pool, t->pool, made, cubes);
        return st;
    };
    /* the copy pass: every position's full row and collateral flag */
    const int64_t classArea = q->rowsStoredWhole != 0 ? 0 : q->classAreaLength;
    const int64_t record = set != nullptr && set->recordBytes > 0 ? set->recordBytes : 0;
    for (int32_t k = 0; k < cubes; ++k) {
        if (const QovStatus st = LoadCcRezuDBlk(q, k); st != QOV_OK) return fail(st, true);
        CubeCtx& cc = q->cubes[k];
        PerturbedCube& m = made[k];
        const int64_t length = classArea + cc.storedRowLength;
        const int64_t stride = ((length > record ? length : record) + 7) / 8 * 8;
        m.n = cc.positionRows != nullptr ? qovrrcGetNumRows(cc.positionRows) : 0;
        if (m.n <= 0) continue;
        /* rows of no length, or too long to address, cannot be copied: no position is dropped */
        if (length <= 0 || stride > INT32_MAX) return fail(0x803FC009u, true);
        m.length = static_cast<int32_t>(length);
        m.stride = static_cast<int32_t>(stride);
        m.rows = static_cast<uint8_t*>(
            pool->alloc(pool, static_cast<uint64_t>(m.n) * static_cast<uint64_t>(stride), QOV_ALLOC_ZERO));
        m.flags = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(m.n), QOV_ALLOC_ZERO));
        if (m.rows == nullptr || m.flags == nullptr) return fail(QOV_S_NOMEM, false);
        PosCubeReadInit(t, &cc, 0, m.n);
        int32_t copied = 0;
        for (int32_t j = 0; j < m.n; ++j) {
            const uint8_t* row = PosReadGetFull(t, &cc, 0);
            if (row == nullptr) break;
            memcpy(m.rows + static_cast<int64_t>(j) * stride, row, static_cast<size_t>(length));
            m.flags[j] = static_cast<uint8_t>(qovrriGetCollateralFlag(t->posRowIter));
            ++copied;
            if (PosAdvancePtr(t) == 0x803FC064u) break;
        }
        PosReadRelease(t);
        /* a reader that ends before the container's last row would leave positions out */
        if (copied != m.n) return fail(0x803FC009u, true);
    }
    /* the perturbation pass, and each cube's new container over its perturbed rows */
    for (int32_t k = 0; k < cubes; ++k) {
        PerturbedCube& m = made[k];
        if (q->cubes[k].positionRows == nullptr) continue;
        for (int32_t j = 0; j < m.n; ++j)
            ppertRunBasePerturbs(set, t->threadIndex, t->traceJournal, t->journal,
                                 m.rows + static_cast<int64_t>(j) * m.stride, PPERT_KIND_BASE);
        QOVJournal* jnl = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        if (const QovStatus st = qovrrcInitRowsContainer(q->host != nullptr ? q->host : Exported_QOVHandle, jnl,
                                                         RC_REQ_POSITIONS, 0, 0, &m.rc);
            st != QOV_OK)
            return fail(st, false);
        if (const QovStatus st = qovrrcLoadFromPositions(m.rc, m.n, m.rows, m.stride, m.length, m.flags, nullptr);
            st != QOV_OK)
            return fail(st, true);
    }
    if (const QovStatus st = portPertLevels(ns, q); st != QOV_OK) return fail(st, false);
    /* every cube's rows are made: they take the place of the stored ones, which no reader holds any more */
    for (int32_t i = 0; i < q->threadCount; ++i)
        if (q->threads[i] != nullptr) PosReadRelease(q->threads[i]);
    QueryCubes* view = c->queryCubes != nullptr && c->queryCubes->compute == q ? c->queryCubes : nullptr;
    int32_t widest = 0;
    for (int32_t k = 0; k < cubes; ++k) {
        CubeCtx& cc = q->cubes[k];
        PerturbedCube& m = made[k];
        if (m.rc != nullptr) {
            RowsContainer* old = cc.positionRows;
            cc.positionRows = m.rc;
            m.rc = nullptr;
            m.rows = m.flags = nullptr; /* the container's for the rest of the run */
            if (view != nullptr && k < view->cubeCount && view->cubes[k].positionRows == old)
                view->cubes[k].positionRows = cc.positionRows;
            qovrrcReleaseRowsContainer(&old);
        }
        cc.storedRowLength = m.length;
        if (m.length > widest) widest = m.length;
    }
    releasePerturbed(pool, t->pool, made, cubes);
    q->rowsStoredWhole = 1;
    q->maxStoredRowLength = widest;
    qovrskccMarkLevelKeysPPert(q->ccvars, -1);
    q->perturbsApplied = 1;
    return QOV_OK;
}

namespace {

/*
** One post-variable task on the pricing threads with the query stage's
** methods. A QUERY run prices nothing, so the compute object has no
** program of its own: the threads run the query stage's executor for the
** task, and the pricing program's (if any) is back afterwards.
*/
QovStatus runQueryStageTask(NodeState* ns, QovrskPrivate* q, const QueryStageProgram* qp, ThreadTask* task) {
    task->methods = qp != nullptr ? qp->postVarMethods : nullptr;
    task->methodCount = qp != nullptr ? qp->postVarCount : 0;
    task->executor = qp != nullptr ? qp->program.executor : nullptr;
    void** const loader = q->loader;
    CmpExecutor* const executor = q->executor;
    const QovrskMethodRun run = q->runMethod;
    if (task->executor != nullptr) {
        q->loader = ns->methodInstance;
        q->executor = task->executor;
        if (q->runMethod == nullptr) q->runMethod = ostrelRunMethodOnSlot;
    }
    const QovStatus ran = PerformTask(q, task);
    q->loader = loader;
    q->executor = executor;
    q->runMethod = run;
    return ran;
}

/*
** The Captain's output variables as the post-valuation methods read them,
** as many as the pre-pass summed a row: 0, or 0x803FC009 with the PostVar
** message when the query has no compute object or too few of them.
*/
QovStatus takePostvarVars(NodeState* ns, QueryCubes* v) {
    /* the Captain's output variables, as many as the pre-pass summed a row */
    const NameInfo* vars = nullptr;
    int32_t count = GetCpnQryOutVars(ns, 3, &vars);
    if (vars == nullptr || count <= 0) {
        vars = ns->outVars;
        count = ns->outVars != nullptr ? ns->outVarCount : 0;
    }
    if (v == nullptr || v->compute == nullptr || v->V <= 0 || count < v->V) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    v->postvarVars = vars;
    v->postvarVarCount = v->V;
    return QOV_OK;
}

/*
** The post-variable task on the pricing threads, TOP reading the query's
** top set while it runs when top: 0, or 0x803FC009 with the PostVar
** message when the task fails.
*/
QovStatus runPostvarTask(NodeState* ns, QueryCubes* v, const QueryStageProgram* qp, ThreadTask* task, bool top) {
    v->postvarTop = top ? 1 : 0;
    const QovStatus ran = runQueryStageTask(ns, v->compute, qp, task);
    v->postvarTop = 0;
    if (ran != QOV_OK) {
        taskMsgText(ns, QOV_LVL_ERROR, L"PostVar processing failed.");
        return 0x803FC009u;
    }
    return QOV_OK;
}

/* The clock of a post-variable run: read as it begins when timing is on (flag 0x8 clear). */
struct PostvarClock {
    bool timed;
    int64_t mark;
};

PostvarClock postvarClock(const NodeState* ns) {
    const bool timed = (ns->options.runFlags & 0x8u) == 0;
    return PostvarClock{timed, timed ? gridClock() : 0};
}

/* The timing note of a post-variable run that has run its task. */
void postvarTimeNote(NodeState* ns, const PostvarClock& clock, const ThreadTask& task) {
    if (clock.timed)
        taskMsgText(ns, QOV_LVL_NOTE, L"Running %d postvar methods: %d ms.", task.methodCount,
                    static_cast<int32_t>(gridClock() - clock.mark));
}

}  // namespace

QovStatus RunPostvar(CaptainNode* c, void* buffer, int32_t n, const int32_t* levels) {
    NodeState* ns = c->node;
    QueryCubes* v = c->queryCubes;
    QueryStageProgram* qp = ns->queryProgram;
    const PostvarClock clock = postvarClock(ns);
    /*
    ** The ratios of value- and exposure-weighted output variables are made
    ** by the pricing threads as the task begins, each over its own states,
    ** before the methods read them.
    */
    if (const QovStatus st = takePostvarVars(ns, v); st != QOV_OK) return st;
    v->postvarRows = QuerySlices(v);
    /*
    ** A top-level query (every class level -2, or no class variables) by
    ** state outside stress runs: the old top values go now, the methods
    ** read the threads' own blocks through TOP, and the new top values are
    ** kept after. By position a Captain's threads hold its own positions
    ** alone, so TOP gets neither there.
    */
    bool top = v->compute->stressMode == 0 && ns->allStates == 0;
    for (int32_t k = 0; top && levels != nullptr && k < v->K; ++k) top = levels[k] == -2;
    if (top) CpnReleaseTopValsForPV(c);
    ThreadTask task{};
    task.kind = TASK_POSTVAR_QUERY;
    task.data = const_cast<int32_t*>(levels);
    task.list = buffer;
    task.length = n;
    if (const QovStatus st = runPostvarTask(ns, v, qp, &task, top); st != QOV_OK) return st;
    if (top)
        if (const QovStatus st = CpnSetupTopValsForPV(c); st != QOV_OK) return st;
    postvarTimeNote(ns, clock, task);
    return QOV_OK;
}

QovStatus RunPostvarStress(CaptainNode* c, int32_t n, const int32_t* levels, const int32_t* rows) {
    NodeState* ns = c->node;
    QueryCubes* v = c->queryCubes;
    QueryStageProgram* qp = ns->queryProgram;
    const PostvarClock clock = postvarClock(ns);
    if (const QovStatus st = takePostvarVars(ns, v); st != QOV_OK) return st;
    /* a top-level query's set is the top sub-portfolio: TOP reads it while its methods run */
    bool top = true;
    for (int32_t k = 0; levels != nullptr && k < v->K; ++k) top = top && levels[k] == -2;
    ThreadTask task{};
    task.kind = TASK_SCENARIO_VALUES;
    task.data = const_cast<int32_t*>(levels);
    task.list = const_cast<int32_t*>(rows);
    task.length = n;
    if (const QovStatus st = runPostvarTask(ns, v, qp, &task, top); st != QOV_OK) return st;
    postvarTimeNote(ns, clock, task);
    return QOV_OK;
}
