/*
** The pricing of the stored cubes' positions on a Captain's pricing
** threads (RunStressPricing, in batches with the Captains' feedback), the
** added scenarios' horizons in the transition matrices and their states
** made ready for pricing (RunStressRFTs).
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>

/* ================================================ Stress pricing */

namespace {

/* The timing line of stress pricing (task journal), when timing is on. */
void stressTime(NodeState* ns, int64_t* mark, const char* label) {
    const int64_t now = gridClock();
    if ((ns->options.runFlags & 0x1000000u) != 0 && ns->options.interactiveMode == 0)
        taskMsgText(ns, QOV_LVL_INFO, L"RSKTIMER-Captain: %hs took %.3f seconds.", label,
                    static_cast<double>(now - *mark) / 1000.0);
    *mark = now;
}

/* The batch size before batch b (from 1): n > 0 fixed, else 5 growing by 10 every fourth batch below 80. */
int32_t nextBatchSize(int32_t option, int32_t b, int32_t size) {
    if (option > 0) return option;
    return b < 80 && b % 4 == 0 ? size + 10 : size;
}

/*
** One SUM all-reduce over the Captains of the failure flag and then of
** count; the lead Captain sends the General the global count. The global
** count; *failed set when any Captain failed.
*/
int32_t feedbackRound(CaptainNode* c, int32_t failure, int32_t count, bool* failed, bool journals) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t flag = failure != 0 ? 1 : 0, any = 0, total = 0;
    ostrel_MPI_Allreduce(&flag, &any, 1, t->typeInt32, t->opSum, ns->workers);
    ostrel_MPI_Allreduce(&count, &total, 1, t->typeInt32, t->opSum, ns->workers);
    if (any != 0) *failed = true;
    if (ns->ownRank == ns->baseCaptain) ostrelSendInt(total, t->generalRank);
    if (journals) traceJnlsToGeneral(c, 1, 0);
    return total;
}

/* The batch failure's messages by the threads' failure bytes (error journal). */
void batchFailure(CaptainNode* c, QovrskPrivate* q) {
    NodeState* ns = c->node;
    QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
    if (j == nullptr) return;
    if (const int32_t code = GetProjectAbortRC(q); code != 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
    int32_t noMem = 0, other = 0;
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        noMem += q->threads[i]->outOfMemory != 0;
        other += q->threads[i]->failed != 0;
    }
    if (noMem > 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(966), ns->ownRank);
    if (other > 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(879), ns->ownRank);
    if (noMem == 0 && other == 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(208));
}

/* A scenario whose first state has no date (0 at value index 1) takes the base date, when the run has one. */
void datelessDefault(NodeState* ns, CpnScenario* s) {
    const double d = ns->options.baseDate;
    if (s->states != nullptr && s->steps > 0 && ns->options.marketRowWidth > 1 && s->states[1] == 0 && d == d && d != 0)
        s->states[1] = d;
}

/* A status on the task journal at the error level (a node without one drops it). */
void taskMsgStatus(NodeState* ns, QovStatus st) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
}

/*
** A Captain asked to stress positions whose pricing set-up did not make
** what pricing needs (the threads, the program): an error line naming it,
** and the failure.
*/
QovStatus noPricingSetUp(NodeState* ns, const QOVChar* what) {
    taskMsgText(ns, QOV_LVL_ERROR, L"Captain %d cannot stress its positions: its pricing set-up made no %ls.",
                ns->ownRank, what);
    return QOVRSK_S_FAILED;
}

/* The positions of the cube the threads have priced so far. */
int32_t cubeDone(const QovrskPrivate* q, int32_t k) {
    int32_t done = 0;
    for (int32_t i = 0; i < q->threadCount; ++i)
        done += q->threads[i]->stressDone != nullptr ? q->threads[i]->stressDone[k] : 0;
    return done;
}

/*
** The cube loop of stress pricing: each cube with positions on this
** Captain priced in batches of kind 9, with a feedback round after each
** (done: the positions of the cubes finished so far; global: the last
** round's count of all Captains). The first failure.
*/
QovStatus priceCubes(CaptainNode* c, QovrskPrivate* q, const CaptainCubes* k, int32_t feedback, int32_t* done,
                     int32_t* global, bool* failed, int32_t* skipped) {
    NodeState* ns = c->node;
    PricingProgram* p = ns->program;
    ThreadTask task{};
    task.kind = TASK_PRICE_STRESSES;
    task.executor = p != nullptr ? p->executor : nullptr;
    const int32_t option = ns->stressBatch;
    int32_t size = option > 0 ? option : 5;
    int32_t batch = 0;
    q->stressAllAtOnce = ns->stressAllAtOnce != 0 ? 1 : 0;
    const bool cells = q->shape.baseCells != 0 && q->stressPricesOnly == 0 && ns->options.mitCount == 0 &&
                       q->addedScenarios != nullptr;
    q->stressBatchCells = cells ? 1 : 0;
    /* the contexts of a streamed cube are made for the first batch: its batches keep that size */
    bool streamed = false;
    for (int32_t cube = 0; cells && cube < k->cubes && cube < q->shape.cubeCount; ++cube)
        streamed = streamed || q->cubes[cube].streamsPositions != 0;
    for (int32_t cube = 0; cube < k->cubes; ++cube) {
        const int32_t positions = k->data[cube].positionCount;
        if (positions <= 0) continue;
        q->stressFirstBatch = 1;
        task.cube = cube;
        task.length = k->cube[cube].maxRowLength;
        task.data = nullptr;
        int32_t priced = 0;
        while (priced < positions) {
            size = streamed && batch > 0 ? size : nextBatchSize(option, batch + 1, size);
            ++batch;
            q->stressBatchSize = size;
            QovStatus st = q->taskBodies[TASK_PRICE_STRESSES] == nullptr ? noPricingSetUp(ns, L"pricing program")
                                                                         : PerformTask(q, &task);
            const int32_t before = priced;
            /* under added scenarios the base cells take each batch before the threads' contexts are reused */
            if (st == QOV_OK && cells) {
                st = PricesToStressBaseCell(q, cube);
                if (st != QOV_OK) {
                    taskMsgStatus(ns, st);
                    st = 0x803FC009u;
                } else {
                    for (int32_t i = 0; i < q->threadCount; ++i)
                        q->threads[i]->stressDoneCopy =
                            q->threads[i]->stressDone != nullptr ? q->threads[i]->stressDone[cube] : 0;
                }
            }
            if (st == QOV_OK) priced = cubeDone(q, cube);
            q->stressFirstBatch = 0;
            /* a batch that prices nothing would never end the cube */
            if (st == QOV_OK && priced <= before) st = QOVRSK_S_FAILED;
            if (st != QOV_OK) {
                batchFailure(c, q);
                st = 0x803FC009u;
            }
            if (feedback != 0) {
                *global = feedbackRound(c, st != QOV_OK, *done + priced, failed, true);
                if (*failed && st == QOV_OK) st = 0x803FC009u;
            }
            if (st != QOV_OK) return st;
        }
        const QovStatus flags = GatherCollateralFlags(q, cube);
        if (flags == QOV_S_NOMEM) return flags;
        if (q->stressPricesDone == 0 && q->priceCaching != 0) {
            int32_t hits = 0;
            uint64_t bytes = sizeof hits;
            if (ValueGet(q, CV_CACHED_POSITIONS, &hits, &bytes) == QOV_OK) *skipped += hits;
        }
        *done += priced;
    }
    return QOV_OK;
}

}  // namespace

QovStatus InsertScenarioTmxHorizons(NodeState* ns, const StressScenario* s) {
    typedef QovStatus (*InsertFn)(void**, CmpExecutor*, const int32_t*, const void*, const int32_t*, int32_t);
    PricingProgram* p = ns->program;
    auto insert = runtimeOp<InsertFn>(p, QRI_INSERTTMXHORIZONS);
    if (s == nullptr || insert == nullptr || p->executor == nullptr) return QOV_OK;
    /* the description of the scenario's interval, as the loader makes the simulation's */
    IntervalDesc desc{};
    PortableInterval port{};
    static_assert(sizeof port <= sizeof s->interval);
    memcpy(&port, s->interval, sizeof port);
    const bool described = zintport2qov(&port, &desc) == 0;
    if (described && desc.multiplier == 1 && desc.nameLen > 0) --desc.nameLen;
    const QovStatus st = insert(p->runtime, p->executor, s->interval, described ? &desc : nullptr,
                                s->horizons2 != nullptr ? s->horizons2 : s->horizons, s->rows);
    if (st != QOV_OK) taskMsgStatus(ns, st);
    return st;
}

QovStatus RunStressPricing(CaptainNode* c, int32_t feedback) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    int64_t mark = gridClock();
    int32_t total = 0;
    for (int32_t i = 0; c->isActive != 0 && k != nullptr && i < k->cubes; ++i)
        total += k->data[i].positionCount > 0 ? k->data[i].positionCount : 0;
    bool failed = false;
    int32_t global = total;
    if (feedback != 0) {
        global = feedbackRound(c, 0, total, &failed, false);
        stressTime(ns, &mark, "Time to send feedback to commence scenario pricing");
    }
    QovStatus st = failed ? 0x803FC009u : QOV_OK;
    /* positions without the pricing set-up fail on this Captain, whose peers learn it in the rounds */
    if (st == QOV_OK && total > 0 && (q == nullptr || q->threads == nullptr))
        st = noPricingSetUp(ns, L"pricing threads") != QOV_OK ? 0x803FC009u : QOV_OK;
    /*
    ** The base cells of a stored cube, one empty cell per stored key. A
    ** pass that only prices (the results of a run kept as a cube read the
    ** positions' prices) leaves the cells as they are and keeps the
    ** contexts, which then hold every row of their threads.
    */
    const bool cells = q != nullptr && q->shape.baseCells != 0 && q->stressPricesOnly == 0 && k != nullptr;
    for (int32_t i = 0; st == QOV_OK && cells && total > 0 && i < k->cubes; ++i) {
        const QovStatus got = SetupBaseCellLookup(q, i);
        if (got != QOV_OK) {
            taskMsgStatus(ns, got);
            if (feedback == 0) return got;
            st = 0x803FC009u;
        }
    }
    /* a Captain without positions still gives its dateless scenarios the base date */
    if (total == 0 && q != nullptr)
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) datelessDefault(ns, s);
    /*
    ** Added scenarios are transformed before they are priced; a failed
    ** transformation fails the pass rather than pricing untransformed states.
    */
    const bool scenarios = q != nullptr && q->addedScenarios != nullptr;
    if (st == QOV_OK && total > 0 && scenarios) {
        /* 426 for each scenario wider than an object's scenario-name column: its rows can never match */
        for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
            if (s->name == nullptr || s->nameLength <= 0) continue;
            char name[256];
            const int32_t n = s->nameLength < 255 ? s->nameLength : 255;
            memcpy(name, s->name, static_cast<size_t>(n));
            name[n] = 0;
            const char* one[1] = {name};
            CheckScenCfScenarios(c, one, 1);
        }
        QovStatus got = qovrskScenContexts(q);
        if (got == QOV_OK) got = RunStressRFTs(c);
        if (got != QOV_OK) {
            QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
            if (const int32_t code = GetProjectAbortRC(q); code != 0 && j != nullptr)
                qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
            taskMsgStatus(ns, got);
            if (feedback == 0) return got;
            st = 0x803FC009u;
        }
        stressTime(ns, &mark, "Time to run risk factor transformations for scenarios");
    }
    /* the base case: the pricing initialisation routines on every thread */
    if (st == QOV_OK && total > 0 && !scenarios) {
        ThreadTask init{};
        init.kind = TASK_PROJECT_INIT;
        init.executor = ns->program != nullptr ? ns->program->executor : nullptr;
        const QovStatus got = PerformTask(q, &init);
        if (got != QOV_OK) {
            QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
            if (const int32_t code = GetProjectAbortRC(q); code != 0 && j != nullptr)
                qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(got));
            if (feedback == 0) return TWVS1_CONTROLLED_STOP;
            st = 0x803FC009u;
        }
        stressTime(ns, &mark, "Time to initialize pricing for scenarios");
    }
    /* the threads' done counts, once per thread */
    for (int32_t i = 0; st == QOV_OK && total > 0 && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->stressDone == nullptr)
            t->stressDone = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(k->cubes) * 4));
        if (t->stressDone == nullptr) st = QOV_S_NOMEM;
    }
    int32_t done = 0, priced = 0;
    int32_t skipped = 0;
    if (st == QOV_OK && total > 0) st = priceCubes(c, q, k, feedback, &done, &priced, &failed, &skipped);
    /*
    ** The join: a Captain that finished or failed gives its full total
    ** until every Captain is done; every Captain sees the same counts, so
    ** all stop at the same round. Each round another Captain prices or
    ** fails, so the rounds are bounded by the positions.
    */
    if (feedback != 0) {
        const int64_t bound = static_cast<int64_t>(global) + 2;
        for (int64_t round = 0; priced != global && round < bound; ++round) {
            priced = feedbackRound(c, st != QOV_OK, total, &failed, true);
            if (failed && st == QOV_OK) st = 0x803FC009u;
        }
    }
    if (st != QOV_OK || total == 0) return st;
    if (skipped > 0) {
        QOVJournal* j = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_NOTE, ostrelMsg(217), ns->ownRank, skipped, total);
    }
    q->stressPricesDone = 1;
    stressTime(ns, &mark, "Time to run pricing for scenarios");
    /*
    ** The stored cubes' mitigation rows over the prices, each row on the
    ** thread of its bucket; the scenarios' mark-to-market rows are not
    ** needed after them.
    */
    const bool mitigated = ns->options.mitCount != 0;
    if (mitigated) {
        ThreadTask mit{};
        mit.kind = TASK_STRESS_MITIGANT_LINES;
        mit.executor = ns->program != nullptr ? ns->program->executor : nullptr;
        if (PerformTask(q, &mit) != QOV_OK) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The mitigation of positions failed.", 0);
            st = 0x803FC009u;
        }
        if (scenarios) ReleaseAllScenPricing(q, 1);
        stressTime(ns, &mark, "Time to run mitigations for scenarios");
        if (st != QOV_OK) return st;
    }
    /* the base cells once at the end, after the mitigation; under scenarios without it they took every batch */
    for (int32_t i = 0; cells && (mitigated || !scenarios) && st == QOV_OK && i < k->cubes; ++i)
        if (k->data[i].positionCount > 0) st = PricesToStressBaseCell(q, i);
    if (st != QOV_OK) taskMsgStatus(ns, st);
    if (cells && scenarios) ReleaseAllScenPricing(q, 0);
    return st;
}

namespace {

/*
** The value indexes of the market-data variables scenario s sets (its
** change flags over the descriptions up to the first one wider than 8
** bytes) into list; their count.
*/
int32_t changedIndexes(const PricingProgram* p, const CpnScenario* s, int32_t count, int32_t width, int32_t* list) {
    int32_t n = 0;
    for (int32_t k = 0; s->changed != nullptr && p->marketVars != nullptr && k < count && k < p->marketCount; ++k) {
        const NameInfo& d = p->marketVars[k];
        if (d.attr[0] > 8) break;
        const int32_t at = d.attr[1] / 8;
        if (s->changed[k] != 0 && at >= 0 && at < width) list[n++] = at;
    }
    return n;
}

/*
** The project's transformation methods on state l of scenario s (values
** v) on thread t's slot, in the project's order: a fresh run record over
** v, the state's system variables, and after each method the values the
** scenario sets written back, so that only the others are transformed.
** The first failing method's status.
*/
QovStatus transformScenarioState(ThreadCtx* t, const PricingProgram* p, const CpnScenario* s, int32_t l, double* v,
                                 bool dateless, const int32_t* changed, int32_t nChanged, double* saved) {
    QovrskPrivate* q = t->owner;
    for (int32_t k = 0; k < nChanged; ++k) saved[k] = v[changed[k]];
    qovrskFreshRunRecord(t, 0);
    t->vectors.words[PDVW_STATE] = v;
    if (t->exec != nullptr) qovrskBindVectors(t);
    SimTimeRecord& r = t->simTime;
    r = SimTimeRecord{};
    r.executor = p->executor;
    r.slot = t->threadIndex;
    r.baseline = s->baseline;
    r.time = dateless ? -2.0 : (l + 1.0) - s->stateBase;
    r.horizon = dateless ? -2 : s->horizons != nullptr ? s->horizons[l] : l + 1;
    r.horizonCount = s->steps;
    r.replication = -1;
    r.stateIndex = s->stateOffset + s->stateBase;
    r.stateNumber = 1;
    qovrskSetSimTimeVars(q->loader, &r);
    for (int32_t m = 0; m < p->rftCount; ++m) {
        const QovStatus st =
            q->runMethod != nullptr ? q->runMethod(t, p->rftMethods[m], DVX_BLOCK_MAIN) : QOVRSK_S_FAILED;
        for (int32_t k = 0; k < nChanged; ++k) v[changed[k]] = saved[k];
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** The added scenarios not yet transformed, on one execution slot, or on
** every slot when the run asks for transformations on each: the slot's
** BaseCase and _BASELINE_, the base date of a dateless scenario, then per
** state its lags, the evaluation date over its date, the scenario bound
** to the slot and the project's transformation methods over the values
** the scenario does not set. A scenario counts as transformed only once
** every pass is done; one whose methods fail is marked transformed (it is
** not transformed again) and the failure is returned.
*/
QovStatus RunStressRFTs(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    PricingProgram* p = ns->program;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t passes = (o.modeFlags & 0x4000u) != 0 ? q->threadCount : 1;
    const int32_t W = o.marketRowWidth;
    CmpExecutor* x = p != nullptr ? p->executor : nullptr;
    const bool methods = x != nullptr && p->rftCount > 0 && p->rftMethods != nullptr && W > 0;
    /* the saved values of the variables a scenario sets, and their indexes */
    const uint64_t scratch = methods ? static_cast<uint64_t>(W) * (sizeof(double) + sizeof(int32_t)) : 0;
    auto* saved = methods ? static_cast<double*>(ostrelAlloc(ns, scratch)) : nullptr;
    if (methods && saved == nullptr) return QOV_S_NOMEM;
    auto* changed = saved != nullptr ? reinterpret_cast<int32_t*>(saved + W) : nullptr;
    ThreadCtx* t0 = q->threads[0];
    LagCtx lags{};
    QovStatus st = qovrsklagInitStress(t0, &lags);
    if (st != QOV_OK) {
        ostrelFree(ns, saved);
        return st;
    }
    const DvxApi* api = x != nullptr ? qovrskCompilerApi(ns) : nullptr;
    DvxSymbol* baseCase = api != nullptr ? api->findSymbol(x->compiler, "BaseCase", 8, nullptr) : nullptr;
    DvxSymbol* baseline = api != nullptr ? api->findSymbol(x->compiler, "_BASELINE_", 10, nullptr) : nullptr;
    const double evalDate = o.evalDate;
    for (int32_t i = 0; i < passes && st == QOV_OK; ++i) {
        ThreadCtx* t = q->threads[i];
        DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, i) : nullptr;
        if (methods && t->exec == nullptr) qovrskSetExec(t, e);
        for (CpnScenario* s = q->addedScenarios; s != nullptr && st == QOV_OK; s = s->next) {
            if (s->transformed == 1) continue;
            if (double* v = baseCase != nullptr && e != nullptr ? api->numAddress(baseCase, e) : nullptr) *v = 0;
            if (double* v = baseline != nullptr && e != nullptr ? api->numAddress(baseline, e) : nullptr)
                *v = s->baseline != 0 ? 1 : 0;
            const bool dateless = s->states != nullptr && s->steps > 0 && W > 1 && s->states[1] == 0;
            datelessDefault(ns, s);
            const int32_t nChanged = methods ? changedIndexes(p, s, o.marketVarCount, W, changed) : 0;
            if (x != nullptr) {
                char name[65] = {};
                const int32_t n = s->name != nullptr ? (s->nameLength < 64 ? s->nameLength : 64) : 0;
                if (n > 0) memcpy(name, s->name, static_cast<size_t>(n));
                qovrskSetScenarioName(ns->methodInstance, x, i, name);
            }
            for (int32_t l = 0; l < s->steps && st == QOV_OK && s->states != nullptr && W > 1; ++l) {
                double* v = s->states + static_cast<int64_t>(l) * W;
                lags.state = v;
                lags.horizonNumber = l + 1.0;
                lags.stepNumber = s->horizons != nullptr ? s->horizons[l] : l + 1;
                lags.threadIndex = i;
                st = qovrsklagSetSimLags(&lags);
                if (st != QOV_OK) break;
                if (evalDate == evalDate && evalDate != 0) v[1] = evalDate;
                if (x != nullptr) qovrskSetStressScenario(x, s->runtime, i);
                if (methods) st = transformScenarioState(t, p, s, l, v, dateless, changed, nChanged, saved);
            }
            /* a failed scenario is not transformed again: the pass fails with it */
            s->transformed = st != QOV_OK || passes == 1 ? 1 : 2;
        }
        if (x != nullptr) {
            qovrskSetScenarioName(ns->methodInstance, x, i, "");
            qovrskSetStressScenario(x, nullptr, i);
        }
    }
    if (passes > 1)
        for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next)
            if (s->transformed == 2) s->transformed = 1;
    if (lags.horizonDates != nullptr) t0->pool->free(t0->pool, lags.horizonDates);
    ostrelFree(ns, saved);
    return st;
}
