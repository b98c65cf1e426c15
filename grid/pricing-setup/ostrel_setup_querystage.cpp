/*
** The query stage on a Captain (step 34): the user statistics and
** distortion measures compiled for the queries, and the query-stage
** program of the post-valuation and pre-query methods on its executor,
** with its data vectors, method tables and links.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

/* ============================ Query set-up: user statistics and distortion measures */

namespace {

/* What differs between the two lists. */
struct StatListKind {
    int32_t listSlot; /* the loader's list */
    int32_t loadMsg;
    int32_t memoryMsg;
    int32_t generationMsg;
    int32_t logMsg;
    int32_t logFile; /* the one-shot file kind of the log relay */
};
constexpr StatListKind kUserStats{RSKU_GETUSERSTATISTICS, 614, 608, 609, 610, OSTREL_FILE_USERSTATS};
constexpr StatListKind kDistortions{RSKU_GETDISTORTIONMEASURES, 585, 579, 581, 580, OSTREL_FILE_DISTORTION};

/* Clear every definition's active mark; false when the list cannot be read. */
template <typename T>
bool clearActive(NodeState* ns, int32_t slot) {
    auto get = loaderOp<int32_t (*)(void**, T**)>(ns, slot);
    T* list = nullptr;
    if (get == nullptr || get(ns->methodInstance, &list) != 0) return false;
    for (T* e = list; e != nullptr; e = e->next) e->active = 0;
    return true;
}

/* Compile one list into a new program record R with generate; kind marks from its definitions. */
template <typename R, typename T>
QovStatus compileList(NodeState* ns, const StatListKind& k, uint8_t* flags, R** kept,
                      QovStatus (*generate)(NodeState*, R*), GeneralNode* g) {
    if ((*flags & STATLIST_GENERATED) != 0) return QOV_OK;
    if ((*flags & STATLIST_RESET) != 0 && ns->methodInstance != nullptr) {
        if (!clearActive<T>(ns, k.listSlot)) {
            taskMsg(ns, QOV_LVL_ERROR, k.loadMsg);
            return 0x803FC009u;
        }
    }
    if ((*flags & STATLIST_REQUESTED) == 0) return QOV_OK;
    R* rec = static_cast<R*>(ostrelAlloc(ns, sizeof(R)));
    if (rec == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, k.memoryMsg);
        return QOV_S_NOMEM;
    }
    const QovStatus st = generate(ns, rec);
    if (st != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, k.generationMsg);
        *flags = static_cast<uint8_t>(*flags & ~STATLIST_REQUESTED);
        ostrelFree(ns, rec);
    } else {
        *flags |= STATLIST_GENERATED;
        *kept = rec;
        for (const T* e = rec->list; e != nullptr; e = e->next) {
            if (e->distribution == 3) *flags |= STATLIST_KIND3;
            if (e->distribution == 2) *flags |= STATLIST_KIND2;
        }
    }
    if (g == nullptr) return st;
    StatsDescription& d = ns->statsDesc;
    const QovStatus sent =
        genSendFileToClient(g, d.logPathLength > 0 ? d.logPath : nullptr, d.logPathLength, k.logFile);
    if (sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, k.logMsg, static_cast<int32_t>(sent));
    return st;
}

/* The user statistics of the node, compiled once; g relays the log on the General, nullptr on a Captain. */
QovStatus compileUserStats(NodeState* ns, GeneralNode* g) {
    return compileList<UserStatPrograms, UserStatistic>(ns, kUserStats, &ns->statsDesc.userStatFlags,
                                                        &ns->statsDesc.userStats, GenerateUserStatFunctions, g);
}

/* The distortion measures of the node, likewise. */
QovStatus compileDistortions(NodeState* ns, GeneralNode* g) {
    return compileList<DistortionPrograms, DistortionMeasure>(
        ns, kDistortions, &ns->statsDesc.distortionFlags, &ns->statsDesc.distortions, GenerateDistortionFunctions, g);
}

}  // namespace

QovStatus InitUserStatisticsCpn(CaptainNode* c) { return compileUserStats(c->node, nullptr); }

QovStatus InitDistortionMeasuresCpn(CaptainNode* c) { return compileDistortions(c->node, nullptr); }

QovStatus InitUserStatisticsGen(GeneralNode* g) { return compileUserStats(g->node, g); }

QovStatus InitDistortionMeasuresGen(GeneralNode* g) { return compileDistortions(g->node, g); }

/* ================================================ The query-stage program */

namespace {

typedef int32_t (*MethodNamesFn)(void**, MethodName**);
typedef int32_t (*MethodByNameFn)(void**, const char*, MethodSpec**);
typedef int32_t (*RollupListFn)(void**, MethodSpec**);
typedef int32_t (*LoadPostvarFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef int32_t (*LoadPreQueryFn)(void**, CmpExecutor*, const void*, int32_t);
typedef QovStatus (*LinkPvFn)(void**, CmpExecutor*, DvxExec*);
typedef int32_t (*ClearPtrsFn)(void**);

constexpr uint32_t kPostVarsFlag = 0x4000u;      /* options flags: post-valuation methods */
constexpr uint32_t kPreQueryMode = 0x100000u;    /* options mode: pre-query methods */
constexpr uint32_t kCompilerJnlFlag = 0x100000u; /* options flags: keep and ship the compiler journal */

/*
** The class variables of the query rows: the cube's (step 17) in a query
** run, else those the pricing set-up found among the positions.
*/
NameInfo* queryClassVars(const NodeState* ns, int32_t* count) {
    *count = 0;
    if (ns->classVars > 0 && ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount) {
        *count = ns->classVars;
        return ns->nameInfo;
    }
    if (ns->program != nullptr && ns->program->classVars != nullptr) {
        *count = ns->program->classCount;
        return ns->program->classVars;
    }
    return nullptr;
}

/* Bytes of the class-value record: a numeric variable its length, a character one its length rounded up to 8. */
int32_t classRecordLength(const NameInfo* vars, int32_t n) {
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t len = vars[i].attr[0] > 0 ? vars[i].attr[0] : 0;
        at = vars[i].kind == 0 ? (at + len + 7) / 8 * 8 : at + len;
    }
    return at <= INT32_MAX ? static_cast<int32_t>(at) : -1;
}

/* What a previous build left: its executor (destroyed first), then the method records' pointers and its blocks. */
void dropQueryStage(NodeState* ns, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr) {
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr)
            destroy(p->executor);
        p->executor = nullptr;
        if (auto clear = loaderOp<ClearPtrsFn>(ns, RSKU_CLEARMETHODPTRS); clear != nullptr) clear(ns->methodInstance);
    }
    for (DvxPdv*& v : p->pdv) v = nullptr;
    ostrelFree(ns, p->outDefaults);
    ostrelFree(ns, q->classRecord.buffer);
    ostrelFree(ns, q->classRecord.descriptors);
    ostrelFree(ns, q->postVarMethods);
    ostrelFree(ns, q->preQueryMethods);
    p->outDefaults = nullptr;
    q->classRecord = OstrelPosImage{};
    q->postVarMethods = q->preQueryMethods = nullptr;
    q->postVarCount = q->preQueryCount = 0;
    p->built = 0;
}

/* The class variables into slots 0 and 1, and the places of INSTID and the counterparty id among the positions' variables. */
QovStatus defineClassVectors(NodeState* ns, QueryStageProgram* q, int32_t length) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t chars = q->classRecord.charCount;
    p->pdv[PDVS_POSITION] = api->definePdv(cc, length, q->classCount - chars, "CrossClasses");
    p->pdv[PDVS_POSITION_STRINGS] = api->definePdv(cc, 56 * static_cast<int64_t>(chars), chars, "CrossClassStrings");
    if (p->pdv[PDVS_POSITION] == nullptr || p->pdv[PDVS_POSITION_STRINGS] == nullptr) return QOV_S_NOMEM;
    p->posVars = ns->posVars;
    p->posCount = ns->posVars != nullptr ? ns->posVarCount : 0;
    FindSpecialPosOffsets(p);
    int64_t at = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < q->classCount; ++i) {
        const NameInfo& v = q->classVars[i];
        const int32_t n = nameLength(v.name);
        const int32_t len = v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind != 0) {
            api->bindNumeric(p->pdv[PDVS_POSITION], v.name, n, at);
            at += len;
        } else {
            api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], v.name, n, len, 56 * static_cast<int64_t>(k++));
            at = (at + len + 7) / 8 * 8;
        }
    }
    return QOV_OK;
}

/*
** MarketStates (slot 2): the variables of 8 bytes, each followed by its
** further horizons NAME_2 ... NAME_(k+1); every description up to the
** first longer than 8 bytes takes its running offset.
*/
QovStatus defineQueryMarketStates(QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    int64_t count = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        const NameInfo& d = p->marketVars[i];
        if (d.attr[0] == 8) count += 1 + (d.attr[4] > 0 ? d.attr[4] : 0);
    }
    q->marketElements = static_cast<int32_t>(count);
    DvxPdv* v = api->definePdv(p->executor->compiler, 8 * count, count, "MarketStates");
    p->pdv[PDVS_MARKET_STATES] = v;
    if (v == nullptr) return QOV_S_NOMEM;
    int64_t at = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        NameInfo& d = p->marketVars[i];
        if (d.attr[0] > 8) break;
        const int32_t n = nameLength(d.name);
        d.attr[1] = static_cast<int32_t>(at);
        api->bindNumeric(v, d.name, n, at);
        at += d.attr[0];
        for (int32_t m = 2; m <= d.attr[4] + 1; ++m) {
            char name[48];
            const int k = snprintf(name, sizeof name, "%.*s_%d", n, d.name, m);
            if (k > 0 && k < static_cast<int>(sizeof name)) api->bindNumeric(v, name, k, at);
            at += 8;
        }
    }
    return QOV_OK;
}

/* MtmOutVars (slot 10) with X.MTM and X.VALUE as aliases of each X. */
QovStatus defineMtmVectors(QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->mtmCount;
    p->pdv[PDVS_MTM] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, "MtmOutVars");
    if (p->pdv[PDVS_MTM] == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < n; ++k) {
        const NameInfo& v = p->mtmVars[k];
        const int32_t len = nameLength(v.name);
        api->bindNumeric(p->pdv[PDVS_MTM], v.name, len, 8 * static_cast<int64_t>(k));
        aliasDotted(p, v.name, len, "MTM", 3, v.name, len);
        aliasDotted(p, v.name, len, "VALUE", 5, v.name, len);
    }
    return QOV_OK;
}

/*
** LoadVarVals (slot 12) and BCMtmOutVars (slot 13), defined after the
** statistics so that each vector's place among the data vectors is its
** slot: X.MTM of each mark-to-market variable, none in a STRESS run.
*/
QovStatus defineLoadAndBaseMtm(QueryStageProgram* q, bool stress) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->mtmCount;
    p->pdv[PDVS_LOAD_VALUES] = api->definePdv(cc, 0, 0, "LoadVarVals");
    p->pdv[PDVS_BC_MTM] = api->definePdv(cc, stress ? 0 : 8 * static_cast<int64_t>(n), n, "BCMtmOutVars");
    if (p->pdv[PDVS_LOAD_VALUES] == nullptr || p->pdv[PDVS_BC_MTM] == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; !stress && k < n; ++k)
        bindDotted(p, p->pdv[PDVS_BC_MTM], p->mtmVars[k].name, nameLength(p->mtmVars[k].name), "MTM", 3,
                   8 * static_cast<int64_t>(k));
    return QOV_OK;
}

/*
** StatisticsData (slot 11) of a STRESS run: one 8-byte place per output
** variable, then per mark-to-market variable, holding the base case the
** scenario values are post-valued against. NAME.MTM is the base value of
** NAME (_VALUE_ for the value, Exposure, _mitigant_val_ and NegExp for
** their kinds); NAME.VALUE is the current value under the names the query
** stage does not alias already. Variables flagged 0x20000 keep their place
** without an element.
*/
QovStatus defineStressStatistics(const NodeState* ns, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outVars != nullptr ? p->outCount : 0, m = p->mtmVars != nullptr ? p->mtmCount : 0;
    auto plain = [](int32_t type) { return type != 1 && type != 4 && type != 5 && type != 12; };
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& v = p->outVars[i];
        const int32_t type = v.attr[3] & 0xFF;
        if ((v.attr[3] & 0x2020000) != 0 || !plain(type) || type == 3 || type == 7) continue;
        const char* name = type == 6 ? "Exposure" : type == 9 ? "_mitigant_val_" : type == 13 ? "_negexp_" : v.name;
        const int32_t len =
            type == 6 || type == 9 || type == 13 ? static_cast<int32_t>(strlen(name)) : nameLength(v.name);
        const bool adjusted = type == 6 && ns->options.mitCount != 0;
        const char* target = adjusted ? "_adjexposure_" : name;
        const int32_t tn = adjusted ? 13 : len;
        char dotted[96];
        const int k = snprintf(dotted, sizeof dotted, "%.*s.VALUE", len, name);
        if (k <= 0 || k >= static_cast<int>(sizeof dotted) || api->findSymbol(cc, dotted, k, nullptr) != nullptr)
            continue;
        aliasDotted(p, name, len, "VALUE", 5, target, tn);
    }
    int64_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        count += (p->outVars[i].attr[3] & 0x20000) == 0 && plain(p->outVars[i].attr[3] & 0xFF) ? 1 : 0;
    for (int32_t k = 0; k < m; ++k) count += (p->mtmVars[k].attr[3] & 0x20000) == 0 ? 1 : 0;
    DvxPdv* v = api->definePdv(cc, 8 * (static_cast<int64_t>(n) + m), count, "StatisticsData");
    p->pdv[PDVS_STATISTICS] = v;
    p->statsBytes = 8 * (static_cast<int64_t>(n) + m);
    p->statsRowBytes = 0;
    if (v == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& d = p->outVars[i];
        const int32_t type = d.attr[3] & 0xFF;
        if ((d.attr[3] & 0x20000) != 0 || !plain(type)) continue;
        const char* name = type == 3    ? "_VALUE_"
                           : type == 6  ? "Exposure"
                           : type == 9  ? "_mitigant_val_"
                           : type == 13 ? "NegExp"
                                        : d.name;
        const int32_t len =
            type == 3 || type == 6 || type == 9 || type == 13 ? static_cast<int32_t>(strlen(name)) : nameLength(d.name);
        bindDotted(p, v, name, len, "MTM", 3, 8 * static_cast<int64_t>(i));
    }
    for (int32_t k = 0; k < m; ++k)
        if ((p->mtmVars[k].attr[3] & 0x20000) == 0)
            bindDotted(p, v, p->mtmVars[k].name, nameLength(p->mtmVars[k].name), "MTM", 3,
                       8 * (static_cast<int64_t>(n) + k));
    return QOV_OK;
}

/* The executor of kind 3 with one execution slot per pricing thread, a previous one ended first; 0 or 0x803FC009. */
QovStatus createQueryExecutor(CaptainNode* c, QueryStageProgram* q) {
    PricingProgram* p = &q->program;
    if (p->executor != nullptr || p->outv != nullptr) dropQueryStage(c->node, q);
    if (!newExecutor(c, p)) return 0x803FC009u;
    ++q->builds;
    return QOV_OK;
}

/* Register, push the POSTVAR and PREQUERY texts, parse, post-parse, allocate and generate; 0 or the failure. */
QovStatus compileQueryStage(CaptainNode* c, QueryStageProgram* q) {
    NodeState* ns = c->node;
    PricingProgram* p = &q->program;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const OSTREL_OPTIONS& o = ns->options;
    const int32_t mitigation = o.mitCount != 0 ? 1 : 0;
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const CmpInstallOptions io{o.maxHorizon, 0};
    if (reg == nullptr || reg(ns->methodInstance, p->executor, 0, 0, mitigation, 2, CMPE_KIND_POSTVALUE, &io) != QOV_OK)
        return buildFails(ns, 137);
    if (auto trace = runtimeOp<DebugTraceFn>(p, 115); trace != nullptr) trace(p->runtime, p->executor);
    const void* image = ns->methodInstance[SEFRANE_W_IMAGE];
    const int32_t imageLen = static_cast<int32_t>(reinterpret_cast<intptr_t>(ns->methodInstance[SEFRANE_W_IMAGELEN]));
    auto pv = loaderOp<LoadPostvarFn>(ns, RSKU_LOADPOSTVARPROGRAM);
    auto pq = loaderOp<LoadPreQueryFn>(ns, RSKU_LOADPREQUERYPROGRAM);
    int32_t loaded = pv != nullptr ? pv(ns->methodInstance, p->executor, image, imageLen, mitigation) : 1;
    if (loaded == 0) loaded = pq != nullptr ? pq(ns->methodInstance, p->executor, image, imageLen) : 1;
    if (auto rollups = loaderOp<RollupListFn>(ns, RSKU_GETROLLUPMETHODS); rollups != nullptr)
        rollups(ns->methodInstance, &q->rollups);
    if (loaded != 0) return buildFails(ns, 143);
    if (api->parse(cc) != QOV_OK) return buildFails(ns, 151);
    if (*reinterpret_cast<int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN); hide != nullptr)
            hide(ns->methodInstance, p->executor);
    auto post = loaderOp<PostParseFn>(ns, RSKU_REGISTERMETADATAPOSTPARSE);
    if (post == nullptr || post(ns->methodInstance, p->executor, p->marketVars, p->marketCount) != QOV_OK)
        return buildFails(ns, 140);
    if (api->allocate(cc) != QOV_OK) return buildFails(ns, 177);
    const QovStatus gen = api->generate(cc, nullptr, 0, (o.runFlags & 0x2u) != 0 ? 1 : 0);
    if (gen != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 184);
        return gen;
    }
    if ((o.runFlags & kCompilerJnlFlag) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr)
        ptrs(ns->methodInstance, p->executor);
    return QOV_OK;
}

/*
** Every execution slot prepared and linked for the post-valuation
** symbols, then the output-variable processor with the output variables
** (passive from the second list's count on) and the mark-to-market ones.
*/
QovStatus linkQueryStage(CaptainNode* c, QueryStageProgram* q) {
    NodeState* ns = c->node;
    PricingProgram* p = &q->program;
    auto link = loaderOp<LinkPvFn>(ns, RSKU_LINKSYMBOLSPV);
    for (int32_t k = 0; k < p->slots; ++k) {
        DvxExec* e = slotExec(p, k);
        if (e == nullptr || p->api->prepareSlot(e) != QOV_OK || link == nullptr ||
            link(ns->methodInstance, p->executor, e) != QOV_OK)
            return 0x803FC009u;
    }
    const int32_t currency = ns->options.runType == OSTREL_TASK_LOAD_VALUES && ns->options.userStates == 0 ? 0 : 1;
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, computeOf(c), 0, currency, ns->taskJnl);
    if (p->outv == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 199);
        return TWVS1_CONTROLLED_STOP;
    }
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name),
                                  8 * static_cast<int64_t>(j), 0, j >= p->secondCount ? 1 : 0) != 0)
            return TWVS1_CONTROLLED_STOP;
    for (int32_t k = 0; k < p->mtmCount; ++k)
        if (qovrsaOutvRegisterVar(p->outv, p->mtmVars[k].name, nameLength(p->mtmVars[k].name),
                                  8 * static_cast<int64_t>(k), 1, 0) != 0)
            return TWVS1_CONTROLLED_STOP;
    p->built = 1;
    return QOV_OK;
}

}  // namespace

QueryStageProgram* queryStageProgramOf(const NodeState* ns) { return ns != nullptr ? ns->queryProgram : nullptr; }

int32_t SetupQueryStageMethodList(CaptainNode* c, int32_t kind) {
    NodeState* ns = c->node;
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) return 0;
    auto names = loaderOp<MethodNamesFn>(ns, kind == 1 ? RSKU_GETPVMETHODNAMES : RSKU_GETPQRYMETHODNAMES);
    auto byName = loaderOp<MethodByNameFn>(ns, kind == 1 ? RSKU_GETANYMETHOD : RSKU_GETPQRYMETHOD);
    MethodName* list = nullptr;
    if (names == nullptr || byName == nullptr || names(ns->methodInstance, &list) != 0 || list == nullptr) return 0;
    int32_t n = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) ++n;
    MethodSpec**& table = kind == 1 ? q->postVarMethods : q->preQueryMethods;
    int32_t& count = kind == 1 ? q->postVarCount : q->preQueryCount;
    ostrelFree(ns, table);
    count = 0;
    table = static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(MethodSpec*)));
    if (table == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 1, static_cast<long long>(n) * static_cast<long long>(sizeof(MethodSpec*)));
        return 0;
    }
    int32_t placed = 0;
    for (const MethodName* m = list; m != nullptr; m = m->next) {
        MethodSpec* spec = nullptr;
        if (byName(ns->methodInstance, m->name, &spec) != 0 || spec == nullptr) return 0;
        table[placed++] = spec;
        count = placed;
        for (int32_t i = 0; spec->argHash != nullptr && i < q->classCount; ++i) {
            char key[65] = {};
            memcpy(key, q->classVars[i].name, static_cast<size_t>(nameLength(q->classVars[i].name)));
            if (qovrsk_hashfind(spec->argHash, key) != nullptr) q->classVars[i].attr[4] = 1;
        }
    }
    return placed;
}

QovStatus GenerateQueryStageCode(CaptainNode* c) {
    NodeState* ns = c->node;
    if (c->isActive == 0) return QOV_OK;
    const OSTREL_OPTIONS& o = ns->options;
    const bool stress = o.runType == OSTREL_TASK_STRESS;
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) {
        q = static_cast<QueryStageProgram*>(ostrelAlloc(ns, sizeof(QueryStageProgram)));
        if (q == nullptr) return 0x803FC009u;
        ns->queryProgram = q;
    }
    PricingProgram* p = &q->program;
    takeNodeLists(ns, p);
    /*
    ** The lists TOP names its variables from: the Captain's output
    ** variables as its queries sum them, then the post-pricing values that
    ** follow them in a base case.
    */
    if (ns->query.rollupVars == nullptr) {
        ns->query.rollupVars = p->outVars;
        ns->query.rollupVarCount = p->outVars != nullptr ? p->outCount : 0;
    }
    ns->query.postPricingVars = p->mtmVars;
    ns->query.postPricingVarCount = p->mtmVars != nullptr ? p->mtmCount : 0;
    /* the market-data descriptions of the pricing program, or those of the state variables */
    const PricingProgram* pricing = ns->program;
    p->marketVars = pricing != nullptr && pricing->marketVars != nullptr ? pricing->marketVars : c->stateVars;
    p->marketCount = pricing != nullptr && pricing->marketVars != nullptr ? pricing->marketCount
                     : c->stateVars != nullptr                            ? c->stateVarCount
                                                                          : 0;
    q->classVars = queryClassVars(ns, &q->classCount);
    if (QovStatus st = createQueryExecutor(c, q); st != QOV_OK) return st;
    /* 4, 5: the class-value record and its two vectors */
    const int32_t length = classRecordLength(q->classVars, q->classCount);
    if (length < 0 || SetupPosInitBuffer(ns, q->classVars, q->classCount, length, &q->classRecord) != QOV_OK)
        return 0x803FC009u;
    if (defineClassVectors(ns, q, length) != QOV_OK) return 0x803FC009u;
    /* 6 to 9 */
    if (defineQueryMarketStates(q) != QOV_OK) return 0x803FC009u;
    if (DefineOutVarsPDV(ns, p, 1) != QOV_OK || DefineMitVarsPDV(nullptr, p) != QOV_OK) return 0x803FC009u;
    for (int32_t k = PDVS_CPTY_FIRST; k < PDVS_MTM; ++k) emptyPdv(p, k);
    if (defineMtmVectors(q) != QOV_OK) return 0x803FC009u;
    if (stress) {
        if (defineStressStatistics(ns, q) != QOV_OK) return 0x803FC009u;
    } else if (QovStatus st = DefineOutStatsPDV(ns, p, (o.runFlags & kPostVarsFlag) != 0 ? 1 : 0); st != QOV_OK) {
        return st;
    }
    if (defineLoadAndBaseMtm(q, stress) != QOV_OK) return 0x803FC009u;
    /* 10 to 19 */
    if (QovStatus st = compileQueryStage(c, q); st != QOV_OK) return st;
    /* 20: the method tables the run asks for */
    if ((o.runFlags & kPostVarsFlag) != 0 && SetupQueryStageMethodList(c, 1) == 0) return 0x803FC009u;
    if ((o.modeFlags & kPreQueryMode) != 0 && SetupQueryStageMethodList(c, 0) == 0) return 0x803FC009u;
    /* 21, 22 */
    return linkQueryStage(c, q);
}

QovStatus BuildQueryStage(CaptainNode* c) {
    const NodeState* ns = c->node;
    const int32_t runType = ns->options.runType;
    if (runType != OSTREL_TASK_PRICE && runType != OSTREL_TASK_STRESS && ns->postPricingItem != 0)
        if (const QovStatus st = LoadCptyMitData(c); st != QOV_OK) return st;
    return GenerateQueryStageCode(c);
}

QovStatus CaptainQueryStage(CaptainNode* c) {
    NodeState* ns = c->node;
    const QovStatus st = BuildQueryStage(c);
    const QovStatus sync = capSyncPoint(st);
    journalToGeneral(c, sync == QOV_OK && (ns->options.runFlags & kCompilerJnlFlag) == 0 ? JNL_NODE : JNL_BOTH);
    return sync == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

void QueryStageProgramDestroy(NodeState* ns) {
    QueryStageProgram* q = ns->queryProgram;
    if (q == nullptr) return;
    PricingProgram* p = &q->program;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr)
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr)
            destroy(p->executor);
    if (p->runtime != nullptr && p->runtime[QRI_W_NODE] == ns && ns->program == nullptr)
        p->runtime[QRI_W_NODE] = nullptr;
    p->executor = nullptr;
    ns->queryProgram = nullptr;
}
