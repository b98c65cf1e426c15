/*
** Step 5 of PRICE and STRESS on a Captain (PricingVarDescriptions): the
** descriptions the General broadcasts and the program built before the
** first sync point; then the code, the slots' links, the output-variable
** processing, the project blocks, the base case's lags and transformations
** and the economic data before the second.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>

/* ============================================ Step 5: the set-up itself */

namespace {

/*
** The output-variable processor of the program with the output variables
** registered (row 0 at 8 j, passive from the second list's count on; the
** mark-to-market list as row 1), and the program handed to the Captain's
** compute object when its instrument types use a pricing method. 0, or
** 0x803FC009 after message 199.
*/
QovStatus setupOutvarProcessing(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    /* the pricing program processes the cash flows of a cash-flow project (mode 1) and converts each
       position's values from its Currency into the project's; only a LOAD_VALUES run without market
       data leaves them as they are */
    const int32_t convert = ns->options.runType == OSTREL_TASK_LOAD_VALUES && ns->options.userStates == 0 ? 0 : 1;
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, q, 1, convert, ns->taskJnl);
    if (p->outv == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 199);
        return 0x803FC009u;
    }
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name),
                                  8 * static_cast<int64_t>(j), 0, j >= p->secondCount ? 1 : 0) != 0)
            return 0x803FC009u;
    for (int32_t j = 0; j < p->mtmCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->mtmVars[j].name, nameLength(p->mtmVars[j].name),
                                  8 * static_cast<int64_t>(j), 1, 0) != 0)
            return 0x803FC009u;
    /* position pricing runs the program also when no instrument type has a method: such positions are 0 */
    if (q == nullptr) return QOV_OK;
    q->shape.valuesPerHorizon = p->outCount;
    q->shape.mtmValues = p->mtmCount;
    /* a STRESS run prices the stored cubes' positions again: their stress prices have the program's layout */
    if (ns->options.runType == OSTREL_TASK_STRESS)
        for (int32_t i = 0; q->cubes != nullptr && i < q->shape.cubeCount; ++i) {
            q->cubes[i].valuesPerHorizon = p->outCount;
            q->cubes[i].mtmValues = p->mtmCount;
        }
    SetSizes(q);
    /* a base cell keeps the base case after its states: its row is as wide as the program's price row */
    if (ns->options.runType != OSTREL_TASK_STRESS) SetBaseCellSizes(q, cubeCountOf(q), p->outCount, p->mtmCount, false);
    q->xStringVars = p->xstringVars;
    q->xStringVarCount = p->charCount;
    q->mitStringVars = p->mitStringVars;
    q->mitStringVarCount = p->mitCharCount;
    q->instIdIndex = -1;
    for (int32_t i = 0; i < p->posCount; ++i)
        if (p->posVars[i].attr[1] == p->instIdOffset && p->instIdOffset >= 0) q->instIdIndex = i;
    q->baseCaptain = ns->ownRank == ns->baseCaptain ? 1 : 0;
    if (qovrskPricingProgram(q, ns->methodInstance, p->executor, p->outv, ostrelRunMethodOnSlot) != QOV_OK)
        return 0x803FC009u;
    q->directRun = ostrelDirectRunOnSlot;
    return QOV_OK;
}

}  // namespace

/*
** CODEGENFILENAME on the lead Captain: the stable path of the process's
** private utility directory names the listing of the generated code (the
** same request gives the compute object its utility directory). The wide
** name stays in the Captain context for the relay to the General; true
** when the listing is to be written, which it is not while a method's
** source is protected or the name has no narrow form (warning 498).
*/
bool codeGenFileName(CaptainNode* c) {
    NodeState* ns = c->node;
    const uint32_t flags = ns->options.runFlags;
    c->codeGenFile[0] = 0;
    c->codeGenNarrow[0] = 0;
    if (ns->ownRank != ns->baseCaptain || (flags & OSTREL_RUN_CODEGEN_FILE) == 0) return false;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->utilExt == nullptr) ns->utilExt = h->qovExtensionLoad(h, L"qoveutil", 8, ns->errJnl, nullptr);
    auto* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    constexpr int64_t cap = sizeof c->codeGenFile / sizeof c->codeGenFile[0];
    int64_t len = 0;
    if (util == nullptr || util->privateFilePath(util, cap, c->codeGenFile, &len) != QOV_OK || len <= 0) {
        c->codeGenFile[0] = 0;
        return false;
    }
    char* narrow = nullptr;
    int32_t room = 0;
    const int32_t n = qovtwvFromQOVChar(ns->toNarrow, ns->base.pool, c->codeGenFile, len, &narrow, &room);
    if (n <= 0 || n >= static_cast<int32_t>(sizeof c->codeGenNarrow)) {
        taskMsg(ns, QOV_LVL_WARN, 498, static_cast<int32_t>(len), c->codeGenFile);
        if (narrow != nullptr) ns->base.pool->free(ns->base.pool, narrow);
        c->codeGenFile[0] = 0;
        return false;
    }
    std::memcpy(c->codeGenNarrow, narrow, static_cast<size_t>(n));
    c->codeGenNarrow[n] = 0;
    ns->base.pool->free(ns->base.pool, narrow);
    if (*reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0) {
        c->codeGenFile[0] = 0;
        c->codeGenNarrow[0] = 0;
        return false;
    }
    if ((ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (flags & OSTREL_RUN_GENERIC) == 0)
        taskMsg(ns, QOV_LVL_NOTE, 807, n, c->codeGenNarrow);
    return true;
}

/*
** The project's global INIT block and, unless transformation methods come
** first (their set-up runs it after the market states), its MAIN block, on
** the compute object with their timing lines. A failure journals a set
** abort code (269) and runs the TERM blocks. 0 or 0x803FC009.
*/
QovStatus projectBlocks(CaptainNode* c, PricingProgram* p, bool runMain, const char* initLabel, const char* mainLabel) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || p->executor == nullptr) return QOV_OK;
    /* a program without position pricing (postload) runs its blocks through the same object */
    if (q->executor != p->executor) {
        q->loader = ns->methodInstance;
        q->executor = p->executor;
        q->runMethod = ostrelRunMethodOnSlot;
        q->directRun = nullptr;
    }
    QovStatus st = ProjectGlobalInit(q);
    if (st == QOV_OK) {
        phaseTime(ns, p, initLabel);
        if (runMain && (st = ProjectGlobalMain(q)) == QOV_OK) phaseTime(ns, p, mainLabel);
    }
    if (st == QOV_OK) return QOV_OK;
    if (const int32_t code = GetProjectAbortRC(q); code != 0) taskMsg(ns, QOV_LVL_ERROR, 269, code);
    (void)ProjectGlobalTerm(q);
    return 0x803FC009u;
}

/*
** The project's risk-factor transformation methods, each with its compiled
** code, in the project's order, kept by the program with their signed
** count: negative while a base case waits for them (a STRESS run, whose
** step 20 transforms its base case, or a PRICE run with flags 0x800
** without market-data descriptions). A name without a method or
** without code is named in the task journal; 0, 0x803FC002 or 0x803FC009.
*/
QovStatus pricingRftMethods(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    typedef int32_t (*NamesFn)(void**, MethodName**);
    typedef int32_t (*ByNameFn)(void**, const char*, MethodSpec**);
    auto names = loaderOp<NamesFn>(ns, RSKU_GETRFTMETHODNAMES);
    auto byName = loaderOp<ByNameFn>(ns, RSKU_GETRFTMETHODENV);
    MethodName* list = nullptr;
    if (names == nullptr || names(ns->methodInstance, &list) != 0 || list == nullptr) return QOV_OK;
    int32_t n = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) ++n;
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(MethodSpec*);
    p->rftMethods = static_cast<MethodSpec**>(ostrelAlloc(ns, bytes));
    if (p->rftMethods == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(bytes));
        return QOV_S_NOMEM;
    }
    int32_t k = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next, ++k) {
        MethodSpec* spec = nullptr;
        if (byName == nullptr || byName(ns->methodInstance, m->name, &spec) != 0 || spec == nullptr ||
            spec->compiled == nullptr) {
            taskMsgText(ns, QOV_LVL_ERROR, L"The risk factor transformation method %hs or its code cannot be found.",
                        m->name);
            p->rftCount = 0;
            return 0x803FC009u;
        }
        p->rftMethods[k] = spec;
    }
    const OSTREL_OPTIONS& o = ns->options;
    const bool pending = o.runType == OSTREL_TASK_STRESS ||
                         (o.runType == OSTREL_TASK_PRICE && (o.runFlags & 0x800u) != 0 && o.userStates == 0);
    p->rftCount = pending ? -n : n;
    return QOV_OK;
}

namespace {

/* Characters of a stored name before its padding (blanks or NULs), at most n. */
int32_t paddedLength(const char* name, int32_t n) {
    int32_t k = 0;
    while (k < n && name[k] != 0) ++k;
    while (k > 0 && name[k - 1] == ' ') --k;
    return k;
}

}  // namespace

QovStatus PricingBaseCaseLags(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    typedef int32_t (*LagVarsFn)(void**, LagVarSpec**);
    auto lagVars = loaderOp<LagVarsFn>(ns, RSKU_GETLAGVARS);
    LagVarSpec* list = nullptr;
    if (q == nullptr || lagVars == nullptr || lagVars(ns->methodInstance, &list) != 0 || list == nullptr) return QOV_OK;
    int32_t count = 0;
    for (const LagVarSpec* l = list; l != nullptr; l = l->next) ++count;
    /* the lag lengths stay with the lagged variables for the run; the rest is the call's */
    auto* specs = static_cast<QovrskLagSpec*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(QovrskLagSpec)));
    if (specs == nullptr) return QOV_S_NOMEM;
    QovStatus st = QOV_OK;
    int32_t k = 0;
    for (const LagVarSpec* l = list; l != nullptr && st == QOV_OK; l = l->next, ++k) {
        const TGSpec* g = l->var != nullptr ? l->var->lagGrid : nullptr;
        const int32_t L = g != nullptr && g->elementCount > 0 && g->elements != nullptr ? g->elementCount : 0;
        double* years =
            L > 0 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * sizeof(double))) : nullptr;
        if (L > 0 && years == nullptr) st = QOV_S_NOMEM;
        for (int32_t i = 0; years != nullptr && i < L; ++i) years[i] = g->elements[i].years;
        specs[k] = QovrskLagSpec{l->name, paddedLength(l->name, 32), years != nullptr ? L : 0, years};
    }
    /* the environment's lag data: its dates and a series of values per variable */
    const LagData* data = p->runtime != nullptr ? static_cast<const LagData*>(p->runtime[QRI_W_LAGDATA]) : nullptr;
    QovrskHistoryVar* vars = nullptr;
    QovrskHistory history{};
    if (st == QOV_OK && data != nullptr) {
        const int32_t S = data->data != nullptr && data->series > 0 ? data->series : 0;
        if (S > 0)
            vars = static_cast<QovrskHistoryVar*>(ostrelAlloc(ns, static_cast<uint64_t>(S) * sizeof(QovrskHistoryVar)));
        if (S > 0 && vars == nullptr) st = QOV_S_NOMEM;
        for (int32_t i = 0; vars != nullptr && i < S; ++i)
            vars[i] =
                QovrskHistoryVar{data->data[i].name, paddedLength(data->data[i].name, 40), 0, data->data[i].values};
        history.dateCount = data->grid != nullptr && data->points > 0 ? data->points : 0;
        history.varCount = vars != nullptr ? S : 0;
        history.dates = data->grid;
        history.vars = vars;
    }
    /* the lag slots follow their variables in the market states as the descriptions lay them out */
    q->marketVarInfo = p->marketVars;
    q->marketVarCount = p->marketCount;
    if (st == QOV_OK) st = qovrsklagSetBCLags(q, specs, count, data != nullptr ? &history : nullptr);
    ostrelFree(ns, vars);
    ostrelFree(ns, specs);
    return st;
}

QovStatus LinkPricingProgram(CaptainNode* c, PricingProgram* p, int32_t rft) {
    NodeState* ns = c->node;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const uint32_t flags = ns->options.runFlags;
    /* the scenario cache's dependencies: a failure ends the step once the code is generated */
    const QovStatus cached = qovrcache_prepareMethods(c);
    phaseTime(ns, p, "PricingVarDescriptions: Preparing for caching");
    const bool listing = codeGenFileName(c);
    phaseTime(ns, p, "PricingVarDescriptions: Setting up for CODEGENFILENAME option");
    const QovStatus gen =
        api->generate(cc, listing ? c->codeGenNarrow : nullptr, listing ? 1 : 0, (flags & 0x2u) != 0 ? 1 : 0);
    phaseTime(ns, p, "PricingVarDescriptions: Generating executable code");
    if (gen != QOV_OK) taskMsg(ns, QOV_LVL_ERROR, 182);
    else if ((flags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (gen != QOV_OK) return 0x803FC009u;
    if (cached != QOV_OK) {
        nodeError(ns, L"The scenario cache cannot record what the methods read: memory ran out.");
        return cached;
    }
    if (auto addrs = runtimeOp<ModAddrsFn>(p, QRI_RUNMODGROUPSSETMODADDRS); addrs != nullptr) addrs(p->executor);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr)
        ptrs(ns->methodInstance, p->executor);
    p->terminateRep = api->findSymbol(cc, "_TERMINATE_REP_", 15, nullptr);
    if (rft != 0) {
        const QovStatus got = pricingRftMethods(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Processing RFT methods");
        if (got != QOV_OK) return 0x803FC009u;
    }
    auto link = loaderOp<LinkPrcFn>(ns, RSKU_LINKSYMBOLSPRC);
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e, 0, rft) != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 198);
            return 0x803FC009u;
        }
    }
    if (p->charCount > 0) {
        p->xstringVars =
            static_cast<XStringVar*>(ostrelAlloc(ns, static_cast<uint64_t>(p->charCount) * sizeof(XStringVar)));
        if (p->xstringVars == nullptr) {
            taskMsg(ns, QOV_LVL_ERROR, 1,
                    static_cast<long long>(p->charCount) * static_cast<long long>(sizeof(XStringVar)));
            return 0x803FC009u;
        }
        for (int32_t k = 0; k < p->charCount; ++k) p->xstringVars[k] = XStringVar{p->charOffsets[k], p->charLengths[k]};
    }
    phaseTime(ns, p, "PricingVarDescriptions: Initializing PDVs");
    if (QovStatus st = setupOutvarProcessing(c, p); st != QOV_OK) return st;
    phaseTime(ns, p, "PricingVarDescriptions: Initializing outvar processing");
    p->built = 1;
    if (QovStatus st = projectBlocks(c, p, rft == 0, "PricingVarDescriptions: Running project INIT block",
                                     "PricingVarDescriptions: Running project MAIN block");
        st != QOV_OK)
        return st;
    /* states made on the grid start from the base case's lags, and its transformation when asked for */
    if (ns->options.runType == OSTREL_TASK_PRICE && ns->options.userStates == 0) {
        const QovStatus st = PricingBaseCaseLags(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Intializing basecase lags");
        if (st != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 203);
            return 0x803FC009u;
        }
        if ((ns->options.runFlags & 0x800u) != 0) {
            RunBaseCaseRFTs(c);
            QovrskPrivate* q = computeOf(c);
            double* first = q != nullptr && q->threadCount > 0 ? q->threads[0]->baseState : nullptr;
            const int32_t W = ns->options.marketRowWidth;
            if (first != nullptr && c->stateRow != nullptr && first != c->stateRow && W > 0)
                memcpy(first, c->stateRow, static_cast<size_t>(W) * 8);
            phaseTime(ns, p, "PricingVarDescriptions: Running basecase RFTs");
        }
    }
    return QOV_OK;
}

QovStatus RunBaseCaseRFTs(CaptainNode* c) {
    NodeState* ns = c->node;
    PricingProgram* p = ns->program;
    QovrskPrivate* q = computeOf(c);
    if (p == nullptr || p->rftCount == 0 || p->rftMethods == nullptr || q == nullptr || q->threads == nullptr ||
        q->threadCount < 1 || p->executor == nullptr)
        return QOV_OK;
    const int32_t T = (ns->options.modeFlags & 0x4000u) != 0 ? q->threadCount : 1;
    const DvxApi* api = p->api;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->taskExecutor == nullptr) t->taskExecutor = p->executor;
        if (t->exec == nullptr && api != nullptr)
            qovrskSetExec(t, api->slotHandle(p->executor->compiler, t->threadIndex));
        qovrskFreshRunRecord(t, 0);
    }
    if (p->rftCount > 0) return QOV_OK;
    p->rftCount = -p->rftCount;
    double* base = c->stateRow != nullptr ? c->stateRow : q->threads[0]->baseState;
    const int32_t W = ns->options.marketRowWidth;
    if (base == nullptr || W <= 0) return QOV_OK;
    ThreadTask task{};
    task.kind = TASK_MARKET_STATES;
    task.transformCount = p->rftCount;
    task.transforms = p->rftMethods;
    task.executor = p->executor;
    /* the other threads prepare their slots on copies of the values as they came: the base case is transformed once */
    double* copy = T > 1 ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(W) * 16)) : nullptr;
    if (copy != nullptr) memcpy(copy, base, static_cast<size_t>(W) * 8);
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        double* v = i == 0 ? base : copy != nullptr ? copy + W : nullptr;
        if (v == nullptr) continue;
        if (i > 0) memcpy(v, copy, static_cast<size_t>(W) * 8);
        const ThreadTask* saved = t->task;
        t->task = &task;
        (void)TransformOneState(t, v, 1, 1, -1, q->shape.horizons);
        t->task = saved;
    }
    ostrelFree(ns, copy);
    return QOV_OK;
}

namespace {

constexpr int32_t kRtRfhCalled = 84; /* the runtime's slot: does the program look values up by horizon */
constexpr uint64_t kCurrencyRecordBytes = 72;

}  // namespace

/*
** The reference rows pooled and ordered by date for the program, when the
** node holds reference data and the program of some Captain looks values
** up by horizon (collective over the Captains).
*/
QovStatus loadEconomicData(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const DataRefRecord* rec = ns->dataRef;
    if (rec == nullptr || rec->setNumber < 0) return QOV_OK;
    typedef int32_t (*RfhCalledFn)(CmpExecutor*);
    auto rfh = runtimeOp<RfhCalledFn>(p, kRtRfhCalled);
    int32_t called = c->isActive != 0 && p->executor != nullptr && rfh != nullptr ? rfh(p->executor) : 0;
    ostrel_MPI_Allreduce(t->inPlace, &called, 1, t->typeInt32, t->opMax, ns->workers);
    if (called == 0) return QOV_OK;
    QovStatus st = CaptainShareDataRef(c, ns->dataRef);
    if (st == QOV_OK) st = CaptainPrepareEconData(c);
    phaseTime(ns, p, "PricingVarDescriptions: Loading economic data");
    return st;
}

/*
** A run that writes work files (and exchanges FX spots) gets two
** zero-filled currency records, the node's and this Captain's, which the
** pricing fills; a second set-up keeps them. 0, 0x803FC002.
*/
QovStatus currencyRecords(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.filesPrefixLength == 0) return QOV_OK;
    if (ns->currency == nullptr) ns->currency = static_cast<uint8_t*>(ostrelAlloc(ns, kCurrencyRecordBytes));
    if (c->currency == nullptr) c->currency = static_cast<uint8_t*>(ostrelAlloc(ns, kCurrencyRecordBytes));
    return ns->currency != nullptr && c->currency != nullptr ? QOV_OK : QOV_S_NOMEM;
}

QovStatus CpnReceivePosDesc(NodeState* ns, PricingProgram* p, int32_t list) {
    const int32_t n = takeInt();
    if (list != 0) {
        if (n <= 0) return QOV_OK;
        const QovStatus got = receiveList(ns, n, &p->quadVars);
        p->quadCount = p->quadVars != nullptr ? n : 0;
        return got;
    }
    QovStatus got = receiveList(ns, n, &p->posVars);
    if (n <= 0 && got == QOV_OK) got = QOV_S_NOMEM;
    p->posCount = p->posVars != nullptr ? n : 0;
    ns->posVars = p->posVars;
    ns->posVarCount = p->posCount;
    return got;
}

QovStatus CpnReceiveGroupBy(NodeState* ns, PricingProgram* p) {
    p->groupIndex = takeInt();
    p->groupSetting = takeInt();
    if (p->groupIndex >= p->posCount) p->groupIndex = -1;
    posSetGroupBy(ns, p->groupIndex);
    ns->groupCpty = 0;
    ns->groupVar = p->groupIndex >= 0 && p->posVars != nullptr ? &p->posVars[p->groupIndex] : nullptr;
    const int32_t type = ns->options.runType;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || type == OSTREL_TASK_STRESS ||
                            type == OSTREL_TASK_DISTRIBUTE || type == OSTREL_TASK_PORTQUERY;
    if (ns->groupVar != nullptr && byPosition)
        ns->groupCpty = nameIs(ns->groupVar->name, "COUNTERPARTYID") || nameIs(ns->groupVar->name, "CPTYID") ? 1 : 0;
    return QOV_OK;
}

/*
** The counterparty descriptions of step 5 on a Captain: the variables of
** a counterparty row (its layout and the id and type fields), then the
** score variables. Every broadcast is taken whatever fails.
*/
QovStatus CpnReceiveCptyDesc(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->options.cptyCount == 0) return QOV_OK;
    NameInfo* vars = nullptr;
    const int32_t n = takeInt();
    QovStatus st = receiveList(ns, n, &vars);
    /* without counterparty variables there is no row to size */
    if (st == QOV_OK && n > 0) st = ProcessCptyVars(ns, vars, n);
    if (st == QOV_OK && n > 0) st = CalculateCptyBuffSizes(ns);
    ostrelFree(ns, vars);
    NameInfo* scores = nullptr;
    const int32_t m = takeInt();
    const QovStatus got = receiveList(ns, m, &scores);
    if (st == QOV_OK) st = got;
    if (st == QOV_OK && m > 0) st = SetCptyScoreVars(ns, scores, m);
    ostrelFree(ns, scores);
    return st;
}

/*
** The mitigation descriptions of step 5 on a Captain: the variables, the
** row length and a buffer for the rows (every row with distributed
** positions or in a DISTRIBUTE run, else one), then the identifiers'
** places and the vote. A failure before the vote still takes every
** broadcast and fails the vote, so that no node waits.
*/
QovStatus CpnReceiveMitDesc(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    if (o.mitCount == 0) return QOV_OK;
    const int32_t m = takeInt();
    if (m <= 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    NameInfo* vars = nullptr;
    QovStatus st = receiveList(ns, m, &vars);
    if (s == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    if (st == QOV_OK) st = mitKeepVars(ns, s, vars, m);
    ostrelFree(ns, vars);
    const int32_t L = takeInt();
    if (s != nullptr) s->rowLength = L;
    if (st == QOV_OK && L <= 0) st = 0x803FC009u;
    if (st == QOV_OK) {
        /* the rows of netting sets stay too: each takes its own row of the buffer */
        const bool all =
            (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || o.runType == OSTREL_TASK_DISTRIBUTE || mitOnNetsets(ns);
        const uint64_t rows = all ? static_cast<uint64_t>(o.mitCount) : 1;
        s->rowBytes = rows * static_cast<uint64_t>(L);
        if (o.runType == OSTREL_TASK_DISTRIBUTE) {
            char path[QOVTWV_CACHE_PATH_MAX] = {};
            int32_t code = 0;
            s->rows = static_cast<uint8_t*>(qovtwvAllocWithDiskCache(&ns->base, ns->base.pool, s->rowBytes, &code, path,
                                                                     0, 0, QOVTWV_CACHE_MITIGATION));
            if (s->rows == nullptr)
                reportAllocWithDiskCacheError(code != 0 ? code : QOVTWV_CACHE_FAILED, ns->errJnl, 2, path);
            s->diskCached = s->rows != nullptr && ns->base.diskCache != 0 ? 1 : 0;
        } else {
            s->rows = static_cast<uint8_t*>(ostrelAlloc(ns, s->rowBytes));
        }
        if (s->rows == nullptr) {
            s->rowBytes = 0;
            st = QOV_S_NOMEM;
        } else {
            s->capacity = static_cast<int32_t>(rows);
        }
    }
    if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (o.runFlags & OSTREL_RUN_GENERIC) == 0 &&
        ns->ownRank == 0 && ns->errJnl != nullptr) {
        if (ns->base.diskCache == 0)
            qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE,
                             L"The disk caching feature will not be used on the worker nodes for mitigation.", 0);
        else
            qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE,
                             L"The disk caching feature will be used on the worker nodes for mitigation.", 0);
    }
    if (s != nullptr) mitFindPlaces(s, MIT_PLACE_ANY);
    journalToGeneral(c, JNL_NODE);
    return ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) == 0 ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

QovStatus PricingVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (ns->program != nullptr && ns->program->executor != nullptr) return QOV_OK;
    if (const QovStatus cubes = updateCubeCpn(c); cubes != QOV_OK) return cubes;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) return QOV_S_NOMEM;
    ns->program = p;
    takeNodeLists(ns, p);
    p->mark = gridClock();
    if ((o.runFlags & 0x8u) == 0) p->runStart = p->mark;
    /* counterparty rows come in PRICE from the client and in STRESS from the cubes */
    QovStatus st = QOV_OK;
    auto hasRft = loaderOp<HasRftFn>(ns, RSKU_HASRFTMETHODS);
    const int32_t rft = st == QOV_OK && hasRft != nullptr ? (hasRft(ns->methodInstance) != 0 ? 1 : 0) : 0;
    if (st == QOV_OK && setupCMP(c, p) != 0) st = 0x803FC009u;
    /* every broadcast of the General's half is taken, also after a failure */
    {
        /* the mitigation descriptions close with their own vote: a failed one stops every node here */
        if (const QovStatus md = CpnReceiveMitDesc(c); md == TWVS1_CONTROLLED_STOP) return md;
        if (o.cptyCount != 0) {
            const QovStatus cd = CpnReceiveCptyDesc(c);
            if (st == QOV_OK) st = cd;
        }
        const QovStatus got = CpnReceivePosDesc(ns, p, 0);
        if (st == QOV_OK) st = got;
        CpnReceiveGroupBy(ns, p);
        phaseTime(ns, p, "PricingVarDescriptions: Receiving variable descriptions from server");
        if (st == QOV_OK) {
            FindSpecialPosOffsets(p);
            if (setupClVars(ns, p) != 0) st = QOV_S_NOMEM;
            /* the level keys of the pass have one entry per class variable, as the General counts them */
            if (o.runType != OSTREL_TASK_STRESS) ns->classVars = p->classCount;
        }
        phaseTime(ns, p, "PricingVarDescriptions: Processing classification variables");
        if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
        if (st == QOV_OK) st = SetupPositionStrings(ns, p);
        if (st == QOV_OK) st = SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init);
        p->arrayCount = p->init.arrayCount;
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument descriptions for PDV");
        /* STRESS: the cubes' stored result sets, their flag combined over the Captains whatever failed */
        if (o.runType == OSTREL_TASK_STRESS) {
            const bool load = st == QOV_OK && c->isActive != 0;
            const QovStatus res = LoadStressResultSets(c, load);
            phaseTime(ns, p, "PricingVarDescriptions: Loading Result Sets for STRESS");
            if (st == QOV_OK && res != QOV_OK) st = 0x803FC009u;
            /* the counterparty rows the cubes stored, found by id for the scoring of their positions */
            if (st == QOV_OK && c->isActive != 0 && (o.cptyCount != 0 || o.mitCount != 0) &&
                LoadCptyMitData(c) != QOV_OK)
                st = 0x803FC009u;
        }
        /* the instrument types */
        const int32_t types = takeInt();
        if (types <= 0 && st == QOV_OK) st = 0x803FC009u;
        if (types > 0) {
            p->typeNames = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(types) * kNameBytes));
            p->used = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(types) * sizeof(MethodSpec*)));
            if ((p->typeNames == nullptr || p->used == nullptr) && st == QOV_OK) st = QOV_S_NOMEM;
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(p->typeNames, static_cast<int64_t>(types) * kNameBytes, t->typeChar, t->generalRank, -1,
                              t->commWorld, ns->ownRank, &moved);
            if (st == QOV_OK && moved != QOV_OK) st = moved == OSTREL_S_NULLBUF ? QOV_S_NOMEM : moved;
            p->typeCount = types;
        }
        if (st == QOV_OK && c->isActive != 0) st = PricingInstrumentTypes(c, p);
        phaseTime(ns, p, "PricingVarDescriptions: Processing instrument types");
        /* the quadratic position descriptions (0 allowed) */
        const QovStatus gotQ = CpnReceivePosDesc(ns, p, 1);
        if (st == QOV_OK) st = gotQ;
        phaseTime(ns, p, "PricingVarDescriptions: Processing quadratic position descriptions");
        const QovStatus cf = CpnReceiveScenCfData(c);
        if (st == QOV_OK) st = cf;
        /* the market-data descriptions */
        if (o.userStates != 0) {
            const int32_t m = takeInt(); /* 0 fails; -1: no descriptions */
            if (m == 0 && st == QOV_OK) st = 0x803FC009u;
            const QovStatus gotM = receiveList(ns, m, &p->marketVars);
            if (st == QOV_OK) st = gotM;
            p->marketCount = p->marketVars != nullptr ? m : 0;
            phaseTime(ns, p, "PricingVarDescriptions: Processing market data descriptions");
        } else {
            /* states made on the grid: the market variables are the state-generation variables of step 23 */
            p->marketVars = c->stateVars;
            p->marketCount = c->stateVars != nullptr ? c->stateVarCount : 0;
        }
        if (st == QOV_OK) {
            const PricingBuildParams b{p->arrayCount, p->rowLength, rft, 0, 1};
            st = BuildPricingProgram(c, p, &b);
            phaseTime(ns, p, "PricingVarDescriptions: Parsing method program");
        }
    }
    /* the first sync point */
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    capSyncPoint(st);
    if (st != QOV_OK) return TWVS1_CONTROLLED_STOP;
    /* code, the listing of the code to the General, links and the project blocks */
    if (c->isActive != 0) st = LinkPricingProgram(c, p, rft);
    /* the economic data, on every Captain alike; its failure goes to the closing sync with the others */
    if (const QovStatus econ = loadEconomicData(c, p); st == QOV_OK && econ != QOV_OK) st = 0x803FC009u;
    const QOVChar* listing = c->codeGenFile[0] != 0 ? c->codeGenFile : nullptr;
    if (st == QOV_OK) {
        const QovStatus sent = capSendFileToGen(c, listing, 1);
        if (sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, 188, static_cast<int32_t>(sent));
    } else {
        capSendFileToGen(c, listing, 1);
    }
    /* the listing has gone to the client; the private directory keeps nothing of it */
    if (listing != nullptr && ns->ioe != nullptr) ns->ioe->remove(ns->ioe, listing, 0);
    journalToGeneral(c, st != QOV_OK ? JNL_BOTH : JNL_NODE);
    capSyncPoint(st);
    return st != QOV_OK ? TWVS1_CONTROLLED_STOP : QOV_OK;
}
