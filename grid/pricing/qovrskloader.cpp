/*
** The method loader's operations as the pricing threads call them: the
** pricing method of the current instrument type, the per-position and
** per-state preparation of a slot and the end of the base case, through
** the loader instance's operation slots. Kept apart from the modules that
** include the grid's records, since the loader declares its own.
*/
#include "grid/pricing/qovrskconst.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskutil.h"

typedef MethodSpec* (*PriceFromInstFn)(void**, CmpExecutor*, int32_t, char*, int32_t*, int32_t*);
typedef QovStatus (*InstrumentInitFn)(void**, CmpExecutor*, int32_t, MethodSpec*, int32_t, int32_t);
typedef QovStatus (*MktStateInitFn)(void**, SimTimeRecord*, MethodSpec*);
typedef QovStatus (*BaseCaseTermFn)(CmpExecutor*, int32_t, MethodSpec*);

/* The pricing method of slot's instrument type with its name, Monte-Carlo flag and replications; null for none. */
MethodSpec* qovrskPriceFromInst(void** loader, CmpExecutor* x, int32_t slot, char* name, int32_t* mc, int32_t* reps) {
    if (loader == nullptr || loader[RSKU_GETPRICEFROMINST] == nullptr) return nullptr;
    MethodSpec* m = reinterpret_cast<PriceFromInstFn>(loader[RSKU_GETPRICEFROMINST])(loader, x, slot, name, mc, reps);
    return m != nullptr && m->compiled != nullptr ? m : nullptr;
}

/* The position's preparation of the slot for program kind; 0 without the operation. */
QovStatus qovrskInstrumentInit(void** loader, CmpExecutor* x, int32_t slot, MethodSpec* m, int32_t kind) {
    if (loader == nullptr || loader[RSKU_INSTRUMENTINIT] == nullptr) return QOV_OK;
    return reinterpret_cast<InstrumentInitFn>(loader[RSKU_INSTRUMENTINIT])(loader, x, slot, m, kind, 0);
}

/* The system variables of a state from r; 0 without the operation. */
QovStatus qovrskMktStateInit(void** loader, SimTimeRecord* r, MethodSpec* m) {
    if (loader == nullptr || loader[RSKU_MKTSTATEINIT] == nullptr) return QOV_OK;
    return reinterpret_cast<MktStateInitFn>(loader[RSKU_MKTSTATEINIT])(loader, r, m);
}

/* The end of the base case on the slot; 0 without the operation. */
QovStatus qovrskBaseCaseTerm(void** loader, CmpExecutor* x, int32_t slot, MethodSpec* m) {
    if (loader == nullptr || loader[RSKU_BASECASETERM] == nullptr) return QOV_OK;
    return reinterpret_cast<BaseCaseTermFn>(loader[RSKU_BASECASETERM])(x, slot, m);
}

typedef void (*SimTimeVarsFn)(void**, SimTimeRecord*);
typedef void (*ScenarioNameFn)(void**, CmpExecutor*, int32_t, const char*);

typedef void (*StressScenarioFn)(CmpExecutor*, void*, int32_t);
constexpr int32_t kSetStressScenario = 109;   /* the runtime's operation slot */

/* The stress scenario the runtime's functions read on slot (null: none); nothing without the operation. */
void qovrskSetStressScenario(CmpExecutor* x, void* scenario, int32_t slot) {
    if (x != nullptr && x->instance != nullptr && x->instance[kSetStressScenario] != nullptr)
        reinterpret_cast<StressScenarioFn>(x->instance[kSetStressScenario])(x, scenario, slot);
}

struct NodeState;
typedef QovStatus (*RankQuerySetupFn)(CmpExecutor*, const NodeState*);
typedef QovStatus (*RankPostvarRowFn)(CmpExecutor*, const void*, int32_t, int32_t, int64_t, int32_t, int32_t, int32_t, int32_t);
typedef QovStatus (*RankReleaseFn)(CmpExecutor*, int32_t, int32_t, void*, int32_t);
constexpr int32_t kRankValsRelease = 90;      /* (executor, variables, result sets, marker, threads) */
constexpr int32_t kRankValsQuerySetup = 92;   /* (executor, node) */

QovStatus qovrskRankValsRelease(CmpExecutor* x, int32_t outVars, int32_t resultSets, void* marker, int32_t threads) {
    if (x == nullptr || x->instance == nullptr || x->instance[kRankValsRelease] == nullptr) return QOV_OK;
    return reinterpret_cast<RankReleaseFn>(x->instance[kRankValsRelease])(x, outVars, resultSets, marker, threads);
}
constexpr int32_t kRankValsPostvarRow = 93;   /* (executor, compute object, row, thread, states, horizons, variables, factor, threads) */

QovStatus qovrskRankValsQuerySetup(CmpExecutor* x, const NodeState* ns) {
    if (x == nullptr || x->instance == nullptr || x->instance[kRankValsQuerySetup] == nullptr) return QOV_OK;
    return reinterpret_cast<RankQuerySetupFn>(x->instance[kRankValsQuerySetup])(x, ns);
}

QovStatus qovrskRankValsPostvarRow(CmpExecutor* x, const void* compute, int32_t record, int32_t thread, int64_t totalStates,
                                   int32_t horizons, int32_t outVars, int32_t sizeFactor, int32_t contexts) {
    if (x == nullptr || x->instance == nullptr || x->instance[kRankValsPostvarRow] == nullptr) return QOV_OK;
    return reinterpret_cast<RankPostvarRowFn>(x->instance[kRankValsPostvarRow])(x, compute, record, thread, totalStates, horizons,
                                                                                 outVars, sizeFactor, contexts);
}

typedef void (*SlotIntFn)(CmpExecutor*, int32_t, int32_t);
constexpr int32_t kSetStatLogicalCube = 61;   /* (executor, slot, cube) */
constexpr int32_t kSetStatPhysicalCube = 63;  /* (executor, slot, cube) */
constexpr int32_t kSetResultSetIdx = 106;     /* (executor, index, slot) */

/* The logical cube whose statistics the runtime's functions read on slot; nothing without the operation. */
void qovrskSetStatLogicalCube(CmpExecutor* x, int32_t slot, int32_t cube) {
    if (x != nullptr && x->instance != nullptr && x->instance[kSetStatLogicalCube] != nullptr)
        reinterpret_cast<SlotIntFn>(x->instance[kSetStatLogicalCube])(x, slot, cube);
}

/* The loaded cube whose statistics and values the runtime's functions read on slot; nothing without the operation. */
void qovrskSetStatPhysicalCube(CmpExecutor* x, int32_t slot, int32_t cube) {
    if (x != nullptr && x->instance != nullptr && x->instance[kSetStatPhysicalCube] != nullptr)
        reinterpret_cast<SlotIntFn>(x->instance[kSetStatPhysicalCube])(x, slot, cube);
}

/* The result set the runtime's functions read on slot (-1: the query's default); nothing without the operation. */
void qovrskSetResultSetIdx(CmpExecutor* x, int32_t index, int32_t slot) {
    if (x != nullptr && x->instance != nullptr && x->instance[kSetResultSetIdx] != nullptr)
        reinterpret_cast<SlotIntFn>(x->instance[kSetResultSetIdx])(x, index, slot);
}

typedef int32_t (*MitvCalledFn)(CmpExecutor*);
constexpr int32_t kIsSetMitvCalled = 86;     /* the runtime's operation slot */

int32_t qovrskIsSetMitvCalled(CmpExecutor* x) {
    if (x == nullptr || x->instance == nullptr || x->instance[kIsSetMitvCalled] == nullptr) return 0;
    return reinterpret_cast<MitvCalledFn>(x->instance[kIsSetMitvCalled])(x);
}

constexpr int32_t kRankValsCalled = 88, kRankValsTopCalled = 89;   /* (executor) */

int32_t qovrskRankValsWanted(CmpExecutor* x) {
    if (x == nullptr || x->instance == nullptr) return 0;
    for (const int32_t k : {kRankValsCalled, kRankValsTopCalled})
        if (x->instance[k] != nullptr && reinterpret_cast<MitvCalledFn>(x->instance[k])(x) != 0) return 1;
    return 0;
}

/* "_ScenarioName_" of slot (an empty text for none); nothing without the operation. */
void qovrskSetScenarioName(void** loader, CmpExecutor* x, int32_t slot, const char* name) {
    if (loader != nullptr && loader[RSKU_SETSCENARIONAME] != nullptr)
        reinterpret_cast<ScenarioNameFn>(loader[RSKU_SETSCENARIONAME])(loader, x, slot, name != nullptr ? name : "");
}

/* The simulation-time variables of a post-valuation or query-stage run on the record's slot; nothing without the operation. */
void qovrskSetSimTimeVarsPV(void** loader, SimTimeRecord* r) {
    if (loader != nullptr && loader[RSKU_SETSIMTIMEVARSPV] != nullptr)
        reinterpret_cast<SimTimeVarsFn>(loader[RSKU_SETSIMTIMEVARSPV])(loader, r);
}

/*
** The same at position level: the record's own replication, and _date_
** the given date (the run date when it is missing); nothing without the
** operation.
*/
void qovrskSetSimTimeVarsPVLV(void** loader, SimTimeRecord* r, double date) {
    if (loader != nullptr && loader[RSKU_SETSIMTIMEVARSPVLV] != nullptr)
        reinterpret_cast<void (*)(void**, SimTimeRecord*, double)>(loader[RSKU_SETSIMTIMEVARSPVLV])(loader, r, date);
}

/* The simulation-time variables of a state run on the record's slot; nothing without the operation. */
void qovrskSetSimTimeVars(void** loader, SimTimeRecord* r) {
    if (loader != nullptr && loader[RSKU_SETSIMTIMEVARS] != nullptr)
        reinterpret_cast<SimTimeVarsFn>(loader[RSKU_SETSIMTIMEVARS])(loader, r);
}

typedef QovStatus (*PostvarInitFn)(void**, CmpExecutor*, int32_t);

/* The post-valuation preparation of a slot (once per result row), and of its market state; 0 without the operations. */
QovStatus qovrskPostvarInit(void** loader, CmpExecutor* x, int32_t slot) {
    if (loader == nullptr || loader[RSKU_POSTVARINIT] == nullptr) return QOV_OK;
    return reinterpret_cast<PostvarInitFn>(loader[RSKU_POSTVARINIT])(loader, x, slot);
}

QovStatus qovrskMktStatePostvarInit(void** loader, CmpExecutor* x, int32_t slot) {
    if (loader == nullptr || loader[RSKU_MKTSTATEPOSTVARINIT] == nullptr) return QOV_OK;
    return reinterpret_cast<PostvarInitFn>(loader[RSKU_MKTSTATEPOSTVARINIT])(loader, x, slot);
}

typedef int32_t (*MethodNamesFn)(void**, MethodName**);
typedef int32_t (*AnyMethodFn)(void**, const char*, MethodSpec**);
typedef int32_t (*MethodListFn)(void**, MethodSpec**);
/* as qovrsk.h declares it */
typedef int32_t (*QovrskMethodVisit)(void* ctx, MethodSpec* m);

int32_t qovrskEachProjectMethod(void** loader, QovrskMethodVisit visit, void* ctx) {
    if (loader == nullptr || loader[RSKU_GETPROJMETHODNAMES] == nullptr || loader[RSKU_GETANYMETHOD] == nullptr) return 0;
    MethodName* names = nullptr;
    if (reinterpret_cast<MethodNamesFn>(loader[RSKU_GETPROJMETHODNAMES])(loader, &names) != 0) return -1;
    auto any = reinterpret_cast<AnyMethodFn>(loader[RSKU_GETANYMETHOD]);
    for (MethodName* n = names; n != nullptr; n = n->next) {
        MethodSpec* m = nullptr;
        /* a project method the program did not compile has no blocks to run */
        if (any(loader, n->name, &m) != 0 || m == nullptr || m->compiled == nullptr) continue;
        if (const int32_t stop = visit(ctx, m); stop != 0) return stop;
    }
    return 0;
}

namespace {

MethodSpec* listOf(void** loader, int32_t op) {
    MethodSpec* list = nullptr;
    if (loader == nullptr || loader[op] == nullptr) return nullptr;
    return reinterpret_cast<MethodListFn>(loader[op])(loader, &list) == 0 ? list : nullptr;
}

}  // namespace

MethodSpec* qovrskModelMethods(void** loader) { return listOf(loader, RSKU_GETMODMETHODS); }
MethodSpec* qovrskCptyMethods(void** loader) { return listOf(loader, RSKU_GETCPTYMETHODS); }

typedef DNSpec* (*DNSpecFn)(void**);

/*
** The delta-normal specification of the loader's current project: its
** epsilon, horizon lower bound and horizon date (the analysis' second
** date), and the number of the analysis' intervals from baseDate to
** that date (0 when the date is missing or negative, or the interval has no
** descriptor). 1 with a specification, 0 without one.
*/
int32_t qovrskDeltaNormalSpec(void** loader, double baseDate, double* multiplier, double* floor, double* horizonDate,
                              double* intervals) {
    if (loader == nullptr || loader[RSKU_GETDNSPEC] == nullptr) return 0;
    DNSpec* dn = reinterpret_cast<DNSpecFn>(loader[RSKU_GETDNSPEC])(loader);
    if (dn == nullptr) return 0;
    *multiplier = dn->epsilon;
    *floor = dn->horizonLower;
    *horizonDate = dn->extra1;
    const double d = dn->extra1;
    const bool counted = !qovrskIsMissing(d) && d >= 0 && !qovrskIsMissing(baseDate) && dn->intervalDesc != nullptr;
    *intervals = counted ? qovzintck2(dn->intervalDesc, baseDate, d) : 0.0;
    return 1;
}
