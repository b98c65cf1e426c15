/*
** The Captain's side of the query step (grid step 14): the step's loop from
** the set-up's two sync points through one query after another, the
** risk-factor values query, and the helpers all pieces of the step use.
** Every exchange has its partner on the General; a failure is carried to the
** next exchange that all nodes meet, never out of one. The Captain's step
** dispatcher calls CaptainQueries.
*/
#include "grid/merge/ostrelcq.h"

#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/merge/ostrelcqrfim.h"
#include "grid/merge/qovcapmerge.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskwhere.h"
#include "qovext.h"

#include "grid/merge/ostrelcq_internal.h"

using namespace ostrelcq;

namespace ostrelcq {

GridFunctionSlots* grid() { return ostrelTable(); }
int32_t general() { return ostrelTable()->generalRank; }

/* Broadcasts from the General over the communicator of all nodes. */
QovStatus bcastI32(int32_t* v, int64_t n) {
    return ostrel_MPI_Bcast(v, n, grid()->typeInt32, general(), grid()->commWorld);
}
QovStatus bcastF64(double* v, int64_t n) {
    return ostrel_MPI_Bcast(v, n, grid()->typeDouble, general(), grid()->commWorld);
}
QovStatus bcastChars(void* v, int64_t n) {
    return ostrel_MPI_Bcast(v, n, grid()->typeChar, general(), grid()->commWorld);
}
QovStatus bcastBytes(void* v, int64_t n) {
    return ostrel_MPI_Bcast(v, n, grid()->typeByte, general(), grid()->commWorld);
}
QovStatus sendI32(int32_t v) { return ostrelSendInt(v, general()); }

/* A broadcast this Captain does not keep: the General's elements still move whole. */
void drain(int64_t count, QovGridHandle type, NodeState* ns) {
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, count, type, general(), -1, grid()->commWorld, ns->ownRank, &st);
}

/* A broadcast of count elements into buf, or drained when buf is null. */
QovStatus bcastInto(void* buf, int64_t count, QovGridHandle type, NodeState* ns) {
    if (count <= 0) return QOV_OK;
    if (buf == nullptr) {
        drain(count, type, ns);
        return QOV_S_NOMEM;
    }
    return ostrel_MPI_Bcast(buf, count, type, general(), grid()->commWorld);
}

/* The sum over all nodes of each one's word: 0 for a good status, else word (1 unless the failure is told apart). */
int32_t voteSum(NodeState* ns, QovStatus st, int32_t word) {
    return ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? word : 0);
}

/* The vote on st: 0x84BFF90E when any node failed. */
QovStatus vote(NodeState* ns, QovStatus st) { return voteSum(ns, st) == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP; }

void* nodeAlloc(NodeState* ns, int64_t bytes) {
    return bytes > 0 ? ostrelAlloc(ns, static_cast<uint64_t>(bytes)) : nullptr;
}
void nodeFree(NodeState* ns, void* p) {
    if (p != nullptr) ns->base.pool->free(ns->base.pool, p);
}

QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

void journalStatus(NodeState* ns, int32_t level, QovStatus st) {
    if (QOVJournal* j = journalOf(ns)) qovlStatusToJnl(j, level, st);
}

QovStatus queryFault(NodeState* ns, const QOVChar* why, int32_t kind) {
    if (QOVJournal* j = journalOf(ns)) qovlMessageToJnl(j, QOV_LVL_ERROR, why, 0, kind);
    return CQ_S_FAILED;
}

int64_t gridNow() { return grid()->clockMs != nullptr ? grid()->clockMs() : 0; }

/*
** A timing line of the query step, when timing is on and the node has its
** journal: the step's name and the seconds since *mark, which restarts.
*/
void stepTime(const CpnQueryStep* s, const char* step, int64_t* mark) {
    if (!s->timing) return;
    const int64_t now = gridNow();
    if (QOVJournal* j = s->c->node->errJnl)
        qovlMessageToJnl(j, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, step,
                         static_cast<double>(static_cast<uint64_t>(now) - static_cast<uint64_t>(*mark)) / 1000.0);
    *mark = now;
}

QueryCubes* viewOf(const CpnQueryStep* s) { return s->c->queryCubes; }
CCVarLevels* levelsOf(const CpnQueryStep* s) {
    const QueryCubes* q = viewOf(s);
    return q != nullptr ? q->ccvars : nullptr;
}

bool anyUnknownKey(const CpnQueryStep* s) {
    for (int32_t i = 0; i < s->n; ++i)
        if (s->keyIndex[i] == CC_LEVEL_UNKNOWN) return true;
    return false;
}

/* The verdict of a sync point as the paths pass it on: out of memory stays, anything else stops. */
QovStatus pathVerdict(QovStatus v) {
    return v == QOV_OK ? QOV_OK : v == QOV_S_NOMEM ? QOV_S_NOMEM : TWVS1_CONTROLLED_STOP;
}

/*
** The market states of the stored cubes for the kinds that read them (the
** statistics pre-pass and risk-factor importance) or when the options ask
** for them: 0 when loaded or not needed, else the loader's failure.
*/
QovStatus marketStatesFor(CpnQueryStep* s) {
    NodeState* ns = s->c->node;
    const int32_t kind = s->record.queryKind;
    if (kind != OSTREL_QK_STATS_PREPASS && kind != OSTREL_QK_RFIM &&
        (ns->options.modeFlags & OSTREL_MODE_POSTVARS2) == 0)
        return QOV_OK;
    const QovStatus st = LoadMarketStates(s->c);
    stepTime(s, "QUERY LoadMarketStates", &s->stepMark);
    return st == QOV_OK || st == QOV_S_NOMEM ? st : CQ_S_FAILED;
}

/*
** The width of a set's instrument-variable sums: each variable once per
** logical cube of the run (the sub-cubes of an aggregate join add into
** one block, as their positions add into one set).
*/
int32_t instWidthOf(const CpnQueryStep* s) {
    const NodeState* ns = s->c->node;
    return s->instVarCount * ostrelLogicalCubes(ns);
}

/* The query's instrument variables for the query engine: the list, the roles and the sums' width. */
void setInstVars(const CpnQueryStep* s, QueryCubes* q) {
    const NodeState* ns = s->c->node;
    q->instCount = s->instVarCount > 0 ? s->instVarCount : 0;
    q->instVars = q->instCount > 0 ? s->instVars : nullptr;
    q->instStride = q->instCount > 0 ? instWidthOf(s) : 0;
    for (int32_t r = 0; r < 4; ++r) q->instRoles[r] = s->roles[r] >= 0 ? s->roles[r] : -1;
    /*
    ** A STRESS run's compute object was given no list of the stored position
    ** variables (a QUERY run's kept-position step gives it one): the sums read
    ** the rows through the run's own list, the threads' value pointers sized for it
    */
    if (q->instCount > 0 && q->compute != nullptr && q->compute->posVars == nullptr && ns->posVars != nullptr) {
        q->compute->posVars = ns->posVars;
        q->compute->posVarCount = ns->posVarCount;
        for (int32_t t = 0; q->compute->threads != nullptr && t < q->compute->threadCount; ++t)
            if (q->compute->threads[t] != nullptr) q->compute->threads[t]->posValuePtrs = nullptr;
    }
}

}  // namespace ostrelcq

namespace {

/*
** A risk-factor values query: the market states of the record's cube to
** the General, horizon by horizon, each thread's states of that cube in
** thread order (its own count of the cube when states are kept per cube),
** between two all-node sums. By position only the base Captain sends; the
** others take part in the sums. A thread without state values journals it
** once and sends missing values, so that the exchange stays in step, and
** its failure goes into the second sum. 0; QOV_S_NOMEM when the first sum
** fails; TWVS1_CONTROLLED_STOP when the second does.
*/
QovStatus CaptainQueryRiskfactorValues(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    const GridFunctionSlots* g = grid();
    QueryCubes* view = viewOf(s);
    QovrskPrivate* q = view != nullptr ? view->compute : nullptr;
    const bool sends = ns->allStates == 0 || ns->ownRank == ns->baseCaptain;
    const int32_t W = ns->options.marketVarCount > 0 ? ns->options.marketVarCount : 0;
    int32_t cube = 0;
    memcpy(&cube, reinterpret_cast<const uint8_t*>(&s->record) + 40, 4);
    const int32_t own =
        ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].horizonCount : 0;
    const int32_t H = own > 0 ? own : ns->horizons > 0 ? ns->horizons : 1;
    const int32_t first =
        ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount ? ns->cubes[cube].firstHorizon : 0;
    QovStatus st = QOV_OK;
    int32_t states = 0;
    double* buffer = nullptr;
    if (ns->allStates != 0) {
        /* by position the states of a stored cube are in its states table, loaded and shared on every node alike */
        CpnLoadStatesFilesFromHdfs(c);
        CpnShareStatesTables(c);
    }
    /*
    ** Without its query view an active Captain still sends its share, the
    ** states it was dealt, in missing values, so that the exchange stays in
    ** step, journals why and fails the second sum.
    */
    if (sends) {
        if (q != nullptr) st = LoadMarketStates(c);
        if (q != nullptr)
            for (int32_t t = 0; t < q->threadCount; ++t) states += qovrskThreadCubeStates(q->threads[t], cube);
        else if (c->isActive != 0) states = ns->allStates != 0 ? ns->stateCount : c->dealtStates;
        if (st == QOV_OK && states > 0 && W > 0) {
            buffer = static_cast<double*>(
                s->queryPool != nullptr ? s->queryPool->alloc(s->queryPool, static_cast<uint64_t>(states) * W * 8, 0)
                                        : nullptr);
            if (buffer == nullptr) st = QOV_S_NOMEM;
        }
    }
    if (ostrelCapAndGenSync(ns->ownRank, st != QOV_OK ? 1 : 0) != 0) return QOV_S_NOMEM;
    QovStatus values = QOV_OK;
    uint64_t missingBits = OSTREL_MISSING_BITS;
    double missing = 0;
    memcpy(&missing, &missingBits, 8);
    if (sends && q == nullptr && c->isActive != 0) {
        values = CQ_S_FAILED;
        qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(881), ns->ownRank);
        for (int64_t k = 0; buffer != nullptr && k < static_cast<int64_t>(states) * W; ++k) buffer[k] = missing;
    }
    for (int32_t h = 0; buffer != nullptr && h < H; ++h) {
        double* out = buffer;
        for (int32_t t = 0; q != nullptr && t < q->threadCount; ++t) {
            ThreadCtx* th = q->threads[t];
            const int32_t count = qovrskThreadCubeStates(th, cube);
            for (int32_t j = 0; j < count; ++j, out += W) {
                /*
                ** the pricing's block (every horizon of the run), or in a query
                ** the loaded cube's own file, which holds the cube's horizons only
                */
                int32_t width = th->stateWidth;
                const double* v = th->stateBlock != nullptr ? GetMktPtrCtx(th, cube, first + h, j)
                                                            : CpnThreadState(s, t, h, j, &width, cube);
                const int32_t n = v != nullptr ? (width < W ? width : W) : 0;
                if (n > 0) memcpy(out, v, static_cast<size_t>(n) * 8);
                for (int32_t k = n; k < W; ++k) out[k] = missing;
                if (v == nullptr && values == QOV_OK) {
                    values = CQ_S_FAILED;
                    qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(881), ns->ownRank);
                }
            }
        }
        ostrel_MPI_Send(buffer, static_cast<int64_t>(states) * W, g->typeDouble, general(), 0, g->commWorld);
    }
    if (buffer != nullptr) s->queryPool->free(s->queryPool, buffer);
    return ostrelCapAndGenSync(ns->ownRank, values != QOV_OK ? 1 : 0) != 0 ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

/*
** The loop's end of one query: trace journals unless in a batch. 0x84BFF90E
** ends the step (every node knows it); any other failure (a row that could
** not be read) is answered like an ordinary query and goes into the next
** option sum, which ends the step on every node together.
*/
QovStatus endOfQuery(CpnQueryStep* s, QovStatus st, bool* done) {
    *done = false;
    if (s->batchActive) return QOV_OK;
    if (st == TWVS1_CONTROLLED_STOP) {
        *done = true;
        journalToGeneral(s->c, JNL_BOTH);
        return st;
    }
    if (st != QOV_OK && st != QOV_S_NOMEM) s->pending = st;
    traceJnlsToGeneral(s->c, 1, 0);
    return QOV_OK;
}

}  // namespace

QovStatus CaptainQueries(CaptainNode* c) {
    NodeState* ns = c->node;
    CpnQueryStep s{};
    s.c = c;
    /*
    ** The General keys every query by all the node's class variables: a
    ** stored cube's come with the name list, those of the cube a pricing
    ** run just made are its pricing program's. A Captain that cannot
    ** describe them all could not take the keys the General sends: it
    ** fails the set-up, which every node meets.
    */
    const NameInfo* described = ns->nameInfo;
    int32_t describedCount = ns->nameInfoCount;
    if (described == nullptr && ns->program != nullptr) {
        described = ns->program->classVars;
        describedCount = ns->program->classCount;
    }
    const bool undescribed = ns->classVars > 0 && (described == nullptr || ns->classVars > describedCount);
    s.n = ns->classVars > 0 && !undescribed ? ns->classVars : 0;
    s.classVars = described;
    /*
    ** With schemas the keys go on with the schemas' foreign keys, as the
    ** extended class-variable list has them after the class variables.
    */
    NameInfo* extended = nullptr;
    if (s.n > 0 && ns->keyVars != nullptr && ns->keyVarCount > s.n) {
        extended = static_cast<NameInfo*>(nodeAlloc(ns, static_cast<int64_t>(sizeof(NameInfo)) * ns->keyVarCount));
        if (extended != nullptr) {
            memcpy(extended, described, sizeof(NameInfo) * static_cast<size_t>(s.n));
            memcpy(extended + s.n, ns->keyVars + s.n, sizeof(NameInfo) * static_cast<size_t>(ns->keyVarCount - s.n));
            s.n = ns->keyVarCount;
            s.classVars = extended;
        }
    }
    s.opts.pctlDef = 1;
    s.opts.alpha = 0.05;
    s.opts.evtCutoff = 5;
    s.opts.rfimTop = 10;
    s.opts.priceCaching = (ns->options.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    s.opts.scenarioCache = (ns->options.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    s.timing = (ns->options.runFlags & OSTREL_RUN_TIMING) != 0 && ns->options.interactiveMode == 0;
    s.byPosition = CalcStatsOnGen(nullptr, c, 1) == 0;
    s.outVarCount = ns->outVarCount;
    s.outVars = ns->outVars;
    s.posType3 = s.posType6 = s.posType16 = s.posType9 = s.posType17 = s.posType13 = s.exposurePos = -1;
    s.groupByVar = -1;
    for (int32_t& r : s.roles) r = -2;
    /* set-up sync 1 */
    QovStatus st = QOV_OK;
    if (undescribed) {
        if (QOVJournal* j = journalOf(ns))
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"The queries cannot be keyed: %d class variables are counted and %d described.", 0,
                             ns->classVars, described != nullptr ? describedCount : 0);
        st = CQ_S_FAILED;
    }
    /* a pricing run's queries read the cube it has just written, once the session shows that queries follow */
    s.viewPending = ns->options.runType == OSTREL_TASK_PRICE;
    if (st == QOV_OK) st = setupBeforeSync1(&s);
    journalToGeneral(c, JNL_NODE);
    if (vote(ns, st) != QOV_OK) {
        releaseStep(&s);
        nodeFree(ns, extended);
        return TWVS1_CONTROLLED_STOP;
    }
    /* set-up sync 2 */
    st = setupAfterSync1(&s);
    journalToGeneral(c, st != QOV_OK || (ns->options.runFlags & OSTREL_RUN_DEBUG_PARSE) != 0 ? JNL_BOTH : JNL_NODE);
    if (vote(ns, st) != QOV_OK) {
        releaseStep(&s);
        nodeFree(ns, extended);
        return TWVS1_CONTROLLED_STOP;
    }
    QovStatus result = QOV_OK;
    bool firstStress = ns->options.runType == OSTREL_TASK_STRESS;
    for (;;) {
        if (s.timing) s.mark = gridNow();
        int32_t word = 0;
        st = CpnCheckQueryOpts(&s, &word);
        if (st != QOV_OK) {
            if (st == TWVS1_CONTROLLED_STOP) journalToGeneral(c, JNL_BOTH);
            result = st;
            break;
        }
        if (word == 0) break;
        if (ns->options.runType == OSTREL_TASK_STRESS) {
            /* the first query's preparation is agreed by every node; later ones report through their query */
            const QovStatus prepared = stressPreparation(&s);
            if (firstStress) {
                firstStress = false;
                const int32_t sum = ostrelCapAndGenSync(ns->ownRank, prepared != QOV_OK ? 1 : 0);
                traceJnlsToGeneral(c, 1, sum != 0 ? 1 : 0);
                if (sum != 0) {
                    result = TWVS1_CONTROLLED_STOP;
                    break;
                }
            }
        }
        int32_t follows = 0;
        st = CpnReceiveQuery(&s, &follows);
        if (follows != CQ_RECORD_FOLLOWS) continue;
        const int32_t kind = s.record.queryKind;
        if (kind == CQK_BATCH) {
            /* a batch query begins: its sub-portfolios gathered (keys that cannot be had fail its first sum) */
            s.batchActive = true;
            QOVRQB_DetermineSubportsCpn(ns, viewOf(&s), &s.record, st != QOV_OK ? 1 : 0);
            continue;
        }
        if (kind == CQK_BATCH_END) {
            s.batchActive = false;
            QOVRQB_ClearSubportsCpn(viewOf(&s));
            traceJnlsToGeneral(c, 1, 0);
            continue;
        }
        if (st != QOV_OK) {
            /* level numbers that cannot be had: the iteration's sync point reports it */
            capSyncPoint(st);
            continue;
        }
        QOVPoolParams pp{};
        pp.flags = 1;
        /* a pool that cannot be had fails the query where its path's first exchange is, as the others get there */
        s.queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"CaptQueryPool", nullptr);
        if (kind == OSTREL_QK_RFVALUES) {
            st = CaptainQueryRiskfactorValues(&s);
        } else if (kind == OSTREL_QK_SENS) {
            st = sensitivityPath(&s);
        } else if (s.byPosition && kind != OSTREL_QK_DETAILS && kind != OSTREL_QK_COLINFO) {
            st = byPositionPath(&s);
        } else {
            st = byStatePath(&s);
        }
        if (QueryCubes* q = viewOf(&s)) FreeQueryMemory(q);
        /* the top level's base-case columns of each cube go with the pool */
        ns->query.cubeColumns = nullptr;
        ns->query.cubeSlices = nullptr;
        if (s.queryPool != nullptr) s.queryPool->destroy(s.queryPool);
        s.queryPool = nullptr;
        stepTime(&s, "QUERY TOTAL", &s.mark);
        bool done = false;
        st = endOfQuery(&s, st, &done);
        if (done) {
            result = st;
            break;
        }
    }
    releaseStep(&s);
    nodeFree(ns, extended);
    return result;
}
