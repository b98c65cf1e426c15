/*
** User statistics and distortion measures (see qovstuser.h). Both lists
** compile the same way: the method runtime's executor with the common
** runtime functions, the environment's function member pushed into its
** compiler, the program parsed and generated, and every definition's
** function looked up by name. The statistics threads call them through
** the compiler's execution interface, each on the slot of its context.
*/
#include "grid/stats/qovstuser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/scenario/qovmethg.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/rskrankvals.h"
#include "qov/dorvex.h"
#include "support/qovext.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr QovStatus kFailed = 0x803FC009u;
constexpr QovStatus kNoMem = 0x803FC002u;
constexpr double kLowerTailShift = 1.053671212772351e-08;

typedef void** (*RuntimeOfFn)(void**);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*InstallFn)(CmpExecutor*, int32_t, const CmpInstallOptions*);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef int32_t (*LoadFuncsFn)(void**, CmpExecutor*, const void*, int32_t);
typedef void (*SetSlotIntFn)(CmpExecutor*, int32_t, int32_t);
typedef int32_t (*GetSlotIntFn)(CmpExecutor*, int32_t);

typedef int32_t (*CalledFn)(CmpExecutor*);
typedef void* (*GetStatWorkFn)(CmpExecutor*);
typedef QovStatus (*RankReleaseFn)(CmpExecutor*, int32_t, int32_t, void*, int32_t);
typedef QovStatus (*RankTopInitFn)(CmpExecutor*);
typedef QovStatus (*RankSubPortFn)(CmpExecutor*, uint8_t, int32_t, const void*, int32_t, const double*, int64_t);
typedef QovStatus (*RankStatCtxFn)(CmpExecutor*, const StatsContext*, int32_t, const double*);
typedef QovStatus (*RankFinishFn)(const QueryState*, const NodeState*, const RankValsProgram*, int32_t, uint8_t);

/* The method runtime's ranked-values and GET_STATISTIC operations on a compiled program. */
constexpr int32_t kRankValsTopCalled = 89;
constexpr int32_t kRankValsRelease = 90;
constexpr int32_t kRankValsTopInit = 95;
constexpr int32_t kRankValsStatCtx = 96;
constexpr int32_t kRankValsFinish = 97;
constexpr int32_t kRankValsSubPort = 98;
constexpr int32_t kGetGetStat = 122;

/* The method runtime's per-slot statistic settings. */
constexpr int32_t kSetStatHorizon = 59;
constexpr int32_t kGetStatHorizon = 60;
constexpr int32_t kSetStatLogicalCube = 61;
constexpr int32_t kSetStatPhysicalCube = 63;

template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}
template <typename F>
F runtimeOp(void** runtime, int32_t slot) {
    return runtime != nullptr ? reinterpret_cast<F>(runtime[slot]) : nullptr;
}

void line(NodeState* ns, int32_t level, int32_t n) {
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    if (j != nullptr) qovlStatusToJnl(j, level, ostrelMsg(n));
}

/* The messages of one list, and where its definitions and functions come from. */
struct ListKind {
    uint32_t fileBit;           /* the mode-word bit that asks for the generated code in a file */
    int32_t loadFuncs;          /* the loader's function-code push */
    int32_t definitions;        /* the loader's definition list */
    int32_t noExecutor, noLoad, noParse, noPdv, noGenerate, noDefinitions, noCompiler, undefined;
    bool ranked;                /* the list's definitions may read ranked values (source 5) */
};
constexpr ListKind kDistortion{OSTREL_MODE_CODEGEN3_FILE, RSKU_LOADDISTORTIONFUNCS, RSKU_GETDISTORTIONMEASURES, 579, 584, 582, 583, 581, 585, 586, 587,
                               false};
constexpr ListKind kUserStats{OSTREL_MODE_CODEGEN4_FILE, RSKU_LOADUSERSTATFUNCS, RSKU_GETUSERSTATISTICS, 608, 611, 612, 613, 609, 614, 615, 616,
                              true};

/* The source a definition of list k reads: 2, 3, 5 (user statistics only), else the row's own values. */
uint8_t effectiveSource(bool ranked, uint8_t source) {
    if (source == STATS_SOURCE_WITHOUT_SUB || source == STATS_SOURCE_PORTFOLIO_ORDER) return source;
    if (source == STATS_SOURCE_RANKED && ranked) return source;
    return STATS_SOURCE_OWN;
}

/* What the rows must prepare for a definition of that source. */
int32_t sourceNeeds(uint8_t source) {
    switch (source) {
    case STATS_SOURCE_WITHOUT_SUB: return STATS_NEEDS_DIFFERENCES;
    case STATS_SOURCE_PORTFOLIO_ORDER: return STATS_NEEDS_PORTFOLIO_ORDER;
    case STATS_SOURCE_RANKED: return STATS_NEEDS_RANKED;
    default: return 0;
    }
}

/* The executor goes: nothing of a failed compile is kept. */
void dropExecutor(CmpExecutor** x) {
    if (*x == nullptr) return;
    if (auto destroy = runtimeOp<DestroyExecFn>((*x)->instance, QRI_DESTROYCMPEXECUTOR)) destroy(*x);
    *x = nullptr;
}

/*
** The compile of one list into (list, executor, functions, count, api).
** T is the loader's definition record (name, funcName and their lengths,
** distribution, active, next).
*/
template <typename T>
QovStatus generate(NodeState* ns, const ListKind& k, T** list, CmpExecutor** executor, void*** functions, int32_t* count,
                   int32_t* sources, const DvxApi** apiOut) {
    *list = nullptr;
    *executor = nullptr;
    *functions = nullptr;
    *count = 0;
    *sources = 0;
    *apiOut = nullptr;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->methodInstance == nullptr || h == nullptr) return kFailed;
    /* 1: the executor */
    if (ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    void** runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    if (ns->compiler == nullptr || runtime == nullptr) {
        line(ns, QOV_LVL_ERROR, k.noCompiler);
        return kFailed;
    }
    if (runtime[QRI_W_NODE] == nullptr) runtime[QRI_W_NODE] = ns;
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    DvxCreateParams cp{};
    cp.compileJournal = ns->errJnl != nullptr ? ns->errJnl : ns->taskJnl;
    cp.slotCount = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    cp.grammar = reinterpret_cast<void*>(&qovmethg);
    CmpExecutor* x = runtimeOp<CreateExecFn>(runtime, QRI_CREATECMPEXECUTOR)(runtime, &cp);
    if (x == nullptr) {
        line(ns, QOV_LVL_ERROR, k.noExecutor);
        return kNoMem;
    }
    QovStatus st = QOV_OK;
    /* 2: the function code of the environment image the loader holds */
    const void* image = ns->metadata;
    int32_t imageLen = ns->metadataLength;
    if (ns->methodInstance[SEFRANE_W_IMAGE] != nullptr) {
        image = ns->methodInstance[SEFRANE_W_IMAGE];
        imageLen = *reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_IMAGELEN]);
    }
    if (image != nullptr) {
        auto load = loaderOp<LoadFuncsFn>(ns, k.loadFuncs);
        if (load == nullptr || load(ns->methodInstance, x, image, imageLen) != 0) {
            line(ns, QOV_LVL_ERROR, k.noLoad);
            st = kFailed;
        }
    }
    /* 3: the common runtime functions and the methods' tracing */
    const CmpInstallOptions io{ns->options.maxHorizon, 0};
    if (st == QOV_OK && runtimeOp<InstallFn>(runtime, QRI_INSTALLFUNCS)(x, CMPE_KIND_STATISTICS, &io) != QOV_OK) {
        line(ns, QOV_LVL_ERROR, k.noParse);
        st = kFailed;
    }
    if (st == QOV_OK)
        if (auto trace = runtimeOp<DebugTraceFn>(runtime, 115)) trace(runtime, x);
    /*
    ** 4: the generated code to a utility file when the options ask for it:
    ** its name kept for the General's relay, and named in a note when asked
    */
    char file[1024] = {};
    int32_t fileLen = 0;
    StatsDescription& sd = ns->statsDesc;
    if (st == QOV_OK && (ns->options.modeFlags & k.fileBit) != 0) {
        fileLen = CodegenUtilityFileName(ns, file);
        sd.logPathLength = fileLen;
        for (int32_t c = 0; c < fileLen; ++c) sd.logPath[c] = static_cast<QOVChar>(static_cast<unsigned char>(file[c]));
        sd.logPath[fileLen] = 0;
        if (fileLen > 0 && (ns->options.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0 && (ns->options.runFlags & 0x8u) == 0) {
            QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_NOTE, ostrelMsg(807), fileLen, file);
        }
    }
    /* 5, 6 */
    DvxCompiler* cc = x->compiler;
    if (st == QOV_OK && api->parse(cc) != QOV_OK) {
        line(ns, QOV_LVL_ERROR, k.noParse);
        st = kFailed;
    }
    if (st == QOV_OK && *reinterpret_cast<const int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN)) hide(ns->methodInstance, x);
    /*
    ** 7: the definitions and the value sources their active ones read, asked
    ** for only now: loading the function code reads them on a node whose
    ** import left them out
    */
    auto definitions = loaderOp<int32_t (*)(void**, T**)>(ns, k.definitions);
    T* defs = nullptr;
    if (st == QOV_OK && (definitions == nullptr || definitions(ns->methodInstance, &defs) != 0)) {
        line(ns, QOV_LVL_ERROR, k.noDefinitions);
        st = kFailed;
    }
    int32_t n = 0, needs = 0;
    for (const T* d = defs; d != nullptr; d = d->next, ++n)
        if (d->active != 0) needs |= sourceNeeds(effectiveSource(k.ranked, d->distribution));
    /* 10, 11 */
    if (st == QOV_OK && api->allocate(cc) != QOV_OK) {
        line(ns, QOV_LVL_ERROR, k.noPdv);
        st = kFailed;
    }
    if (st == QOV_OK && api->generate(cc, fileLen > 0 ? file : nullptr, fileLen > 0 ? 1 : 0, fileLen > 0 ? 1 : 0) != QOV_OK) {
        line(ns, QOV_LVL_ERROR, k.noGenerate);
        st = kFailed;
    }
    for (int32_t s = 0; st == QOV_OK && s < cp.slotCount; ++s) {
        DvxExec* e = api->slotHandle(cc, s);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK) {
            line(ns, QOV_LVL_ERROR, k.noGenerate);
            st = kFailed;
        }
    }
    void** fns = nullptr;
    if (st == QOV_OK && n > 0) {
        fns = static_cast<void**>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(void*)));
        if (fns == nullptr) {
            line(ns, QOV_LVL_ERROR, k.noExecutor);
            st = kNoMem;
        }
    }
    if (st != QOV_OK) {
        if (fns != nullptr) ostrelFree(ns, fns);
        dropExecutor(&x);
        return st;
    }
    /* 12: each definition's function, warned about when it is not defined */
    int32_t i = 0;
    for (const T* d = defs; d != nullptr; d = d->next, ++i) {
        DvxFunction* f = d->funcLen > 0 ? api->findFunction(cc, d->funcName, d->funcLen) : nullptr;
        fns[i] = f;
        if (f == nullptr) {
            QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
            if (j != nullptr)
                qovlStatusToJnl(j, QOV_LVL_WARN, ostrelMsg(k.undefined), static_cast<int32_t>(d->funcLen), d->funcName,
                                static_cast<int32_t>(d->nameLen), d->name);
        }
    }
    *list = defs;
    *executor = x;
    *functions = fns;
    *count = n;
    *sources = needs;
    *apiOut = api;
    return QOV_OK;
}

/* The slot handle of a context's slot, or null. */
DvxExec* slotOf(const DvxApi* api, CmpExecutor* x, int32_t slot) {
    if (api == nullptr || x == nullptr || x->compiler == nullptr) return nullptr;
    const int32_t slots = api->slotCount(x->compiler);
    return slot >= 0 && slot < slots ? api->slotHandle(x->compiler, slot) : nullptr;
}

bool isMissing(double v) { return v != v; }

/*
** The values definition source `source` reads for the row of ctx, and
** their count in *n (0 when the row has none of that source).
*/
const double* sourceValues(StatsContext* ctx, uint8_t source, int64_t* n) {
    *n = 0;
    switch (source) {
    case STATS_SOURCE_WITHOUT_SUB:
        if (ctx->diffBuffer == nullptr || ctx->isTopPortfolio != 0 || ctx->contrib == nullptr) return nullptr;
        *n = ctx->diffCount;
        return ctx->diffBuffer;
    case STATS_SOURCE_PORTFOLIO_ORDER:
        if (ctx->portfolioOrder == nullptr) return nullptr;
        *n = ctx->portfolioOrderCount;
        return ctx->portfolioOrder;
    case STATS_SOURCE_RANKED: {
        /* the values as bound, ranked: the missing ones first (the lowest ranks), then the others ascending */
        double* r = ctx->rankedValues;
        const int64_t kept = ctx->valueCount, missing = ctx->missingCount;
        if (r == nullptr || ctx->presummed != 0 || kept + missing != ctx->boundCount || ctx->boundCount > ctx->rankedCapacity)
            return nullptr;
        const double miss = qovstatsMissing();
        for (int64_t i = 0; i < missing; ++i) r[i] = miss;
        if (kept > 0) std::memcpy(r + missing, ctx->valueVector, static_cast<size_t>(kept) * sizeof(double));
        *n = ctx->boundCount;
        return r;
    }
    default:
        *n = ctx->valueCount;
        return ctx->valueVector;
    }
}

}  // namespace

QovStatus GenerateUserStatFunctions(NodeState* ns, UserStatPrograms* out) {
    return generate<UserStatistic>(ns, kUserStats, &out->list, &out->executor, &out->functions, &out->count, &out->sources,
                                   &out->api);
}

QovStatus GenerateDistortionFunctions(NodeState* ns, DistortionPrograms* out) {
    return generate<DistortionMeasure>(ns, kDistortion, &out->list, &out->executor, &out->functions, &out->count,
                                       &out->sources, &out->api);
}

namespace {

/* The GET_STATISTIC work record of a program's executor when the program calls it, else null. */
GetStatWork* getStatWork(CmpExecutor* x) {
    auto work = x != nullptr ? runtimeOp<GetStatWorkFn>(x->instance, kGetGetStat) : nullptr;
    auto* w = work != nullptr ? static_cast<GetStatWork*>(work(x)) : nullptr;
    return w != nullptr && w->called != 0 ? w : nullptr;
}

/* Definitions on a loader list, 0 when it cannot be read. */
template <typename T>
int32_t listLength(const NodeState* ns, int32_t slot) {
    auto get = ns != nullptr ? loaderOp<int32_t (*)(void**, T**)>(ns, slot) : nullptr;
    T* list = nullptr;
    if (get == nullptr || get(ns->methodInstance, &list) != 0) return 0;
    int32_t n = 0;
    for (const T* d = list; d != nullptr; d = d->next) ++n;
    return n;
}

template <typename T>
T* zeroed(QOVPool* pool, int64_t n) {
    return pool != nullptr && n > 0 ? static_cast<T*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(n) * sizeof(T),
                                                                      QOV_ALLOC_ZERO))
                                    : nullptr;
}

/*
** The work record's slots and horizon tables, from the method runtime's
** pool (they live as long as the program): a table per horizon of the
** node, vars rows of `doubles` each, made again when the shape changes.
** The row's slot reads the context's current statistics; *kept is the
** row's place in its horizon's table. False without memory.
*/
bool bindGetStat(StatsContext* ctx, CmpExecutor* x, const DvxApi* api, const NodeState* ns, int32_t physical, int32_t vars,
                 int32_t doubles, double** kept) {
    *kept = nullptr;
    GetStatWork* w = getStatWork(x);
    if (w == nullptr) return true;
    auto* pool = static_cast<QOVPool*>(x->instance[QRI_W_POOL]);
    if (w->slots == nullptr) {
        const int32_t n = api != nullptr && x->compiler != nullptr ? api->slotCount(x->compiler) : 0;
        w->slots = zeroed<GetStatSlot>(pool, n);
        if (w->slots == nullptr) return false;
        w->slotCount = n;
    }
    const int32_t horizons = ns != nullptr && ns->horizons > 0 ? ns->horizons : 1;
    auto* tables = const_cast<GetStatTable*>(w->tables);
    const bool fits = tables != nullptr && w->tableCount == horizons && w->rowDoubles == doubles && tables[0].rowCount == vars;
    if (!fits) {
        for (int32_t h = 0; tables != nullptr && h < w->tableCount; ++h) pool->free(pool, const_cast<double*>(tables[h].rows));
        if (tables != nullptr) pool->free(pool, tables);
        w->tables = tables = zeroed<GetStatTable>(pool, horizons);
        w->tableCount = tables != nullptr ? horizons : 0;
        w->rowDoubles = doubles;
        for (int32_t h = 0; tables != nullptr && h < horizons; ++h) {
            double* rows = zeroed<double>(pool, static_cast<int64_t>(vars) * doubles);
            if (rows == nullptr) {
                w->rowDoubles = 0;   /* made again whole on the next row */
                return false;
            }
            for (int64_t k = 0; k < static_cast<int64_t>(vars) * doubles; ++k) rows[k] = qovstatsMissing();
            tables[h] = GetStatTable{rows, vars};
        }
        if (tables == nullptr) return false;
    }
    if (ctx->statsCurrent == nullptr) {
        ctx->statsCurrent = zeroed<StatsCurrent>(ctx->ctxPool, 1);
        if (ctx->statsCurrent == nullptr) return false;
    }
    /*
    ** the runtime numbers a user value by the environment's lists, every
    ** measure first: the row's values sit after the measures when it has
    ** no measures of its own
    */
    const int32_t measures = listLength<DistortionMeasure>(ns, RSKU_GETDISTORTIONMEASURES);
    const int32_t total = measures + listLength<UserStatistic>(ns, RSKU_GETUSERSTATISTICS);
    ctx->currentUserOffset = ctx->distortions != nullptr ? 0 : measures;
    const int32_t room = std::max(total, ctx->currentUserOffset + ctx->userValueCount);
    if (ctx->currentUser == nullptr || ctx->currentUserCount < room) {
        ctx->currentUser = zeroed<double>(ctx->ctxPool, room > 0 ? room : 1);
        if (ctx->currentUser == nullptr) return false;
        ctx->currentUserCount = room > 0 ? room : 1;
    }
    ctx->statsCurrent->user = ctx->currentUser;
    if (ctx->ctxNumber >= 0 && ctx->ctxNumber < w->slotCount)
        w->slots[ctx->ctxNumber] = GetStatSlot{ctx->outVarIndex, 0, ctx->statsCurrent};
    /* the runtime reads horizon h (1-based in the cube) at the cube's first horizon + h - 1 */
    int32_t first = 0;
    if (ns != nullptr && ns->cubes != nullptr && physical >= 0 && physical < ns->base.cubeCount)
        first = ns->cubes[physical].firstHorizon;
    const int32_t table = first + ctx->horizonInCube;
    if (table >= 0 && table < w->tableCount && tables[table].rows != nullptr && ctx->outVarIndex >= 0 && ctx->outVarIndex < vars)
        *kept = const_cast<double*>(tables[table].rows) + static_cast<int64_t>(ctx->outVarIndex) * doubles;
    return true;
}

}  // namespace

int32_t StatsBindProgramSlots(StatsContext* ctx, const NodeState* ns, int32_t logicalCube, int32_t vars, int32_t users) {
    int32_t physical = logicalCube;
    if (ns != nullptr && ns->logicalToPhysical != nullptr && logicalCube >= 0 && logicalCube < ns->logicalCubes)
        physical = ns->logicalToPhysical[logicalCube];
    /*
    ** a user statistic counts the row's horizon in its own cube, as when
    ** that cube is queried alone: the logical cubes' horizons come one after
    ** another in the run's list, so on a node of several logical cubes a
    ** cube's horizons start after those of the logical cubes before it
    */
    int32_t recorded = 0, start = 0;
    if (ns != nullptr && ns->cubes != nullptr && physical >= 0 && physical < ns->base.cubeCount)
        recorded = start = ns->cubes[physical].firstHorizon;
    if (ns != nullptr && ns->cubes != nullptr && ns->logicalCubes > 1) {
        start = 0;
        for (int32_t l = 0; l < logicalCube && l < ns->logicalCubes; ++l) {
            const int32_t p = ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[l] : l;
            if (p >= 0 && p < ns->base.cubeCount) start += ns->cubes[p].horizonCount > 0 ? ns->cubes[p].horizonCount : 1;
        }
    }
    ctx->ownHorizonShift = recorded - start;
    const struct {
        CmpExecutor* x;
        const DvxApi* api;
    } programs[2] = {{ctx->distortions != nullptr ? ctx->distortions->executor : nullptr,
                      ctx->distortions != nullptr ? ctx->distortions->api : nullptr},
                     {ctx->userStats != nullptr ? ctx->userStats->executor : nullptr,
                      ctx->userStats != nullptr ? ctx->userStats->api : nullptr}};
    ctx->keptStats[0] = ctx->keptStats[1] = nullptr;
    ctx->keptDoubles = STATS_BUILTIN + (users > 0 ? users : 0);
    for (int32_t k = 0; k < 2; ++k) {
        CmpExecutor* x = programs[k].x;
        if (x == nullptr) continue;
        const struct {
            int32_t op, value;
        } settings[3] = {{kSetStatHorizon, ctx->horizonInCube + 1}, {kSetStatLogicalCube, logicalCube}, {kSetStatPhysicalCube, physical}};
        for (const auto& v : settings)
            if (auto set = runtimeOp<SetSlotIntFn>(x->instance, v.op)) set(x, ctx->ctxNumber, v.value);
        if (!bindGetStat(ctx, x, programs[k].api, ns, physical, vars, ctx->keptDoubles, &ctx->keptStats[k])) {
            QOVJournal* j = ns != nullptr ? (ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl) : nullptr;
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(795));
            return static_cast<int32_t>(kNoMem);
        }
    }
    return 0;
}

int32_t StatsProgramsReadOtherRows(const NodeState* ns) {
    const StatsDescription& d = ns->statsDesc;
    const bool user = d.userStats != nullptr && getStatWork(d.userStats->executor) != nullptr;
    const bool dist = d.distortions != nullptr && getStatWork(d.distortions->executor) != nullptr;
    return user || dist ? 1 : 0;
}

namespace {

bool calls(CmpExecutor* x, int32_t op) {
    auto called = x != nullptr ? runtimeOp<CalledFn>(x->instance, op) : nullptr;
    return called != nullptr && called(x) != 0;
}

/* The two programs of a row or a node, as the ranked-values data takes them. */
struct RankedPrograms {
    RankValsProgram p[2];
};
RankedPrograms rankedOf(const DistortionPrograms* dist, const UserStatPrograms* user) {
    RankedPrograms r{};
    if (dist != nullptr) r.p[0] = RankValsProgram{dist->list, dist->executor, dist->functions};
    if (user != nullptr) r.p[1] = RankValsProgram{user->list, user->executor, user->functions};
    return r;
}

QOVJournal* nodeJournal(const NodeState* ns) {
    return ns == nullptr ? nullptr : ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
}

}  // namespace

int32_t StatsProgramsRankValues(const NodeState* ns) {
    const StatsDescription& d = ns->statsDesc;
    const bool user = d.userStats != nullptr && qovrskRankValsWanted(d.userStats->executor) != 0;
    const bool dist = d.distortions != nullptr && qovrskRankValsWanted(d.distortions->executor) != 0;
    return user || dist ? 1 : 0;
}

int32_t StatsRankedValuesStart(NodeState* ns, int32_t states, int32_t vars, uint8_t topLevel) {
    if (StatsProgramsRankValues(ns) == 0) return 0;
    ns->query.statesPerHorizon = states;
    ns->query.stateStride = states;
    const RankedPrograms r = rankedOf(ns->statsDesc.distortions, ns->statsDesc.userStats);
    const int32_t horizons = ns->horizons > 0 ? ns->horizons : 1;
    for (const RankValsProgram& p : r.p) {
        CmpExecutor* x = p.executor;
        if (qovrskRankValsWanted(x) == 0) continue;
        /* no vector of an earlier query stays behind: its rows are gone */
        if (auto sub = runtimeOp<RankSubPortFn>(x->instance, kRankValsSubPort))
            for (int32_t v = 0; v < vars; ++v)
                for (int32_t h = 1; h <= horizons; ++h)
                    if (sub(x, 0, h, nullptr, v, nullptr, 0) != QOV_OK) return static_cast<int32_t>(kNoMem);
        if (topLevel == 0 || !calls(x, kRankValsTopCalled)) continue;
        auto init = runtimeOp<RankTopInitFn>(x->instance, kRankValsTopInit);
        if (init != nullptr && init(x) != QOV_OK) {
            if (QOVJournal* j = nodeJournal(ns)) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_RANKV_NOMEM_STATQRY);
            return static_cast<int32_t>(kNoMem);
        }
    }
    return 0;
}

int32_t StatsBindRankedSet(const StatsContext* ctx, const NodeState* ns, uint8_t top, int32_t setRows, StatsSetRowFn rowOf,
                           void* arg) {
    const RankedPrograms r = rankedOf(ctx->distortions, ctx->userStats);
    for (const RankValsProgram& p : r.p) {
        CmpExecutor* x = p.executor;
        if (qovrskRankValsWanted(x) == 0) continue;
        auto sub = runtimeOp<RankSubPortFn>(x->instance, kRankValsSubPort);
        for (int32_t k = 0; sub != nullptr && k < setRows; ++k) {
            StatsSetRow row{};
            if (rowOf(arg, k, &row) != 0) continue;   /* past the last row: nothing to hand over */
            if (sub(x, top, row.horizon, row.entry, row.outVar, row.values, row.count) != QOV_OK) {
                if (QOVJournal* j = nodeJournal(ns)) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_RANKV_NOMEM_STATQRY);
                return static_cast<int32_t>(kNoMem);
            }
        }
    }
    return 0;
}

int32_t StatsBindRankedContext(const StatsContext* ctx, const NodeState* ns) {
    if (ctx->noUserStats != 0) return 0;
    const RankedPrograms r = rankedOf(ctx->distortions, ctx->userStats);
    for (const RankValsProgram& p : r.p) {
        CmpExecutor* x = p.executor;
        if (qovrskRankValsWanted(x) == 0) continue;
        auto bind = runtimeOp<RankStatCtxFn>(x->instance, kRankValsStatCtx);
        if (bind != nullptr && bind(x, ctx, ctx->outVarIndex, ctx->valueVector) != QOV_OK) {
            if (QOVJournal* j = nodeJournal(ns)) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_RANKV_NOMEM_STATQRY);
            return static_cast<int32_t>(kNoMem);
        }
    }
    return 0;
}

int32_t StatsFinishRankedRows(const NodeState* ns, int32_t queryKind, const StatsContext* contexts, int32_t count, uint8_t top) {
    if (queryKind != STATS_JOB_STATISTICS) return 0;
    OSTREL_CROSINFO info{};
    info.queryKind = queryKind;
    QueryState qs{};
    qs.query = &info;
    for (int32_t k = 0; k < count; ++k) {
        const StatsContext& ctx = contexts[k];
        const RankedPrograms r = rankedOf(ctx.distortions, ctx.userStats);
        for (const RankValsProgram& p : r.p) {
            if (p.executor == nullptr) continue;
            auto finish = runtimeOp<RankFinishFn>(p.executor->instance, kRankValsFinish);
            const QovStatus st = finish != nullptr ? finish(&qs, ns, &p, ctx.ctxNumber, top) : QOV_OK;
            if (st != QOV_OK) return static_cast<int32_t>(st);
        }
    }
    return 0;
}

void UserStatProgramsRelease(NodeState* ns) {
    StatsDescription& d = ns->statsDesc;
    /* the ranked-values data of each program, the per-slot vectors back to their slots */
    const int32_t horizons = ns->horizons > 0 ? ns->horizons : 1;
    const int32_t threads = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    for (CmpExecutor* x : {d.userStats != nullptr ? d.userStats->executor : nullptr,
                           d.distortions != nullptr ? d.distortions->executor : nullptr})
        if (auto release = x != nullptr ? runtimeOp<RankReleaseFn>(x->instance, kRankValsRelease) : nullptr)
            release(x, ns->outVarCount, horizons, x, threads);
    if (d.userStats != nullptr) dropExecutor(&d.userStats->executor);
    if (d.distortions != nullptr) dropExecutor(&d.distortions->executor);
}

int32_t RunDistortionMeasureFunc(const DistortionPrograms* p, int32_t index, const double* x, int32_t upper, int32_t slot,
                                 double* out, int64_t n) {
    const double miss = qovstatsMissing();
    *out = miss;
    if (p == nullptr || index < 0 || index >= p->count || p->functions == nullptr || p->functions[index] == nullptr) return 0;
    const DistortionMeasure* d = p->list;
    for (int32_t i = 0; d != nullptr && i < index; ++i) d = d->next;
    const DvxApi* api = p->api;
    DvxExec* e = slotOf(api, p->executor, slot);
    if (d == nullptr || e == nullptr) return 0;
    auto* f = static_cast<DvxFunction*>(p->functions[index]);
    /* the probability, then the measure's extra arguments */
    const int32_t args = 1 + d->paramCount;
    DvxValue a[256] = {};
    if (args > 256) return 0;
    for (int32_t k = 0; k < d->paramCount; ++k) a[1 + k].num = d->params != nullptr ? d->params[k] : miss;
    auto g = [&](double u, double* gu) {
        a[0].num = u;
        DvxValue r{};
        if (api->callFunction(f, e, a, args, &r) != QOV_OK) return false;
        *gu = r.num;
        return true;
    };
    double previous = 0;
    if (!g(0.0, &previous) || isMissing(previous)) return 0;
    if (n <= 0) {
        *out = 0.0;
        return 0;
    }
    double sum = 0;
    bool failed = false;
    for (int64_t i = 0; i < n; ++i) {
        const double shift = upper != 0 || i + 1 == n ? 0.0 : kLowerTailShift;
        const double u = (static_cast<double>(i + 1) - shift) / static_cast<double>(n);
        double gu = 0;
        if (!g(u, &gu)) {
            failed = true;
            continue;
        }
        if (isMissing(gu)) return 0;
        const double v = upper != 0 ? x[i] : x[n - 1 - i];
        if (isMissing(v) || gu < previous) return 0;
        sum += (gu - previous) * v;
        previous = gu;
    }
    *out = failed ? miss : sum;
    return 0;
}

int32_t RunUserStatisticsFunc(const UserStatPrograms* p, int32_t index, const double* x, int32_t slot, double* out,
                              int64_t n, const double* base, const NameInfo* var, const double* horizon) {
    const double miss = qovstatsMissing();
    *out = miss;
    if (p == nullptr || index < 0 || index >= p->count || p->functions == nullptr || p->functions[index] == nullptr) return 0;
    const DvxApi* api = p->api;
    DvxExec* e = slotOf(api, p->executor, slot);
    if (e == nullptr) return 0;
    auto* f = static_cast<DvxFunction*>(p->functions[index]);
    const int32_t params = api->functionParam(f, 0, nullptr, nullptr);
    if (params < 1 || params > 4) return 0;
    DvxValue a[4] = {};
    a[0].elements = const_cast<double*>(x);
    a[0].count = n;
    char type[4] = {};
    int32_t isArray[4] = {};
    for (int32_t k = 1; k <= params; ++k) api->functionParam(f, k, &type[k - 1], &isArray[k - 1]);
    if (isArray[0] == 0 || type[0] != 'n') return 0;
    /* the further arguments, each as the function declares it */
    static const char kUnknown[] = "UNKNOWN";
    if (params >= 2) a[1].num = type[1] == 'n' && base != nullptr ? *base : miss;
    if (params >= 3) {
        int32_t len = 0;
        if (var != nullptr) {
            len = static_cast<int32_t>(strnlen(var->name, sizeof var->name));
            while (len > 0 && var->name[len - 1] == ' ') --len;
        }
        a[2].text = var != nullptr ? var->name : kUnknown;
        a[2].length = var != nullptr ? len : 7;
    }
    if (params >= 4) a[3].num = type[3] == 'n' && horizon != nullptr ? *horizon : miss;
    DvxValue r{};
    if (api->callFunction(f, e, a, params, &r) != QOV_OK) return 0;
    *out = r.num;
    return 0;
}

void StatsUserValues(StatsContext* ctx) {
    if (ctx->userValues == nullptr || ctx->noUserStats != 0) return;
    if (ctx->jobKind != STATS_JOB_STATISTICS && ctx->jobKind != STATS_JOB_PREPASS) return;
    const double miss = qovstatsMissing();
    const int32_t slot = ctx->ctxNumber;
    const bool upper = StatsIsUpperTail(ctx->outVarFlags) != 0;
    const bool negate = (ctx->outVarFlags & OUTVAR_NEGATE_TAIL) != 0;
    /* GET_STATISTIC of the row's own horizon reads its statistics so far */
    double* current = ctx->statsCurrent != nullptr ? ctx->currentUser : nullptr;
    if (current != nullptr) {
        std::memcpy(ctx->statsCurrent->builtIn, ctx->statSlots, sizeof ctx->statsCurrent->builtIn);
        for (int32_t k = 0; k < ctx->currentUserCount; ++k) current[k] = miss;
    }
    /* a list's active programs in order, each value kept at its place c (an inactive one keeps its place) */
    int32_t c = 0;
    auto each = [&](const auto* d, int32_t count, bool user, const auto& value) {
        for (int32_t i = 0; d != nullptr && i < count && c < ctx->userValueCount; d = d->next, ++i, ++c) {
            if (d->active == 0) continue;
            int64_t n = 0;
            const double* x = sourceValues(ctx, effectiveSource(user, d->distribution), &n);
            const double r = value(d, i, x, n);
            ctx->userValues[c] = r;
            if (current != nullptr && ctx->currentUserOffset + c < ctx->currentUserCount)
                current[ctx->currentUserOffset + c] = r;
        }
    };
    if (const DistortionPrograms* p = ctx->distortions)
        each(p->list, p->count, false, [&](const DistortionMeasure* d, int32_t i, const double* x, int64_t n) {
            double r = miss;
            if (!isMissing(d->minReplications) && d->minReplications > static_cast<double>(n)) r = miss;
            else if (n > 0) RunDistortionMeasureFunc(p, i, x, upper ? 1 : 0, slot, &r, n);
            if (negate && !isMissing(r) && d->profitType == 0) r = -r;
            return r;
        });
    if (const UserStatPrograms* p = ctx->userStats) {
        /* the statistic horizon of the context's slot, as the binding set it, counted in the row's own cube */
        auto get = p->executor != nullptr ? runtimeOp<GetSlotIntFn>(p->executor->instance, kGetStatHorizon) : nullptr;
        const double horizon = get != nullptr ? static_cast<double>(get(p->executor, slot) + ctx->ownHorizonShift) : miss;
        each(p->list, p->count, true, [&](const UserStatistic* d, int32_t i, const double* x, int64_t n) {
            double r = miss;
            if (n > 0) RunUserStatisticsFunc(p, i, x, slot, &r, n, &ctx->baseValue, ctx->outVarEntry, &horizon);
            return r;
        });
    }
}
