/*
** GET_RANKED_VALUES and GET_RANKED_VALUES_TOP, and the ranked-values data
** of an executor: the call sites compiled on it, and the sorted vectors of
** output variables over the market states of each horizon that the grid
** gathers for them (slots 88 to 99). A Captain's vectors are sorted when
** gathered, each execution slot keeping its own; the General's statistics
** sort on demand, and the top aggregate's sorted vectors are kept.
*/
#include <cmath>
#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "rskrankvals.h"
#include "rsksymbols.h"
#include "skmem.h"
#include "support/zsort.h"

namespace {

constexpr int32_t kRunStress = 4;
constexpr uint32_t kPriceByPositions = 0x10;
constexpr uint32_t kNotRolledUp = 0x4000000;
constexpr int32_t kMethodMitigation = 12;
constexpr int32_t kMethodPrequery = 19;
const char* const kName = "GET_RANKED_VALUES";
const char* const kTopName = "GET_RANKED_VALUES_TOP";

/* The state of a call site on one execution slot. */
struct RankValsCallData {
    uint8_t  top;             /* 1: compiled as GET_RANKED_VALUES_TOP */
    uint8_t  reserved[3];
    int32_t  outVar;          /* position in the list of the kind, -1: the statistic context's */
    int32_t  simTime;         /* literal horizon (1-based), -1 missing, 0 read at run time */
    int32_t  noData;          /* 1 under executor kind 7 */
    int32_t  hasIndex;        /* 1 with a fourth argument */
    int32_t  truncWarnings;   /* of the result-vector writer */
    int64_t* counts;          /* per horizon */
    double** values;          /* per horizon: sorted values */
    double** states;          /* per horizon: their state numbers */
    uint8_t* sorted;          /* per horizon */
    int32_t  horizons;        /* entries of the four arrays, 0 before they are made */
    int32_t  ownVectors;      /* 1: the vectors are the slot's own (statistics) and go back to its pool */
    uint8_t  pad[16];         /* keeps neighbouring slots' records off one cache line */
};
static_assert(sizeof(RankValsCallData) == 80);

/* One call site: its per-slot records and the next site in compile order. */
struct RankValsSite {
    RankValsCallData* records;
    int32_t           slots;
    int32_t           reserved;
    RankValsSite*     next;
};

/* Per output variable and horizon: one vector and its count. */
struct VarVectors {
    double** values;          /* per horizon */
    double** states;          /* per horizon, or null */
    double** raw;             /* per horizon, or null */
    int64_t* counts;          /* per horizon */
};

/* A pricing thread's query vectors: one entry per output variable with call sites. */
struct RankValsThreadData {
    VarVectors* vars;         /* per output variable; an entry without arrays has no call sites */
};

struct RankValsData {
    uint8_t  called;          /* a GET_RANKED_VALUES call site was compiled */
    uint8_t  topCalled;       /* a GET_RANKED_VALUES_TOP call site was compiled */
    uint8_t  reserved[2];
    int32_t  kind;            /* the executor's kind at creation */
    int32_t  varCount;        /* output variables of the list the call sites name */
    uint8_t* counters;        /* per output variable: call sites naming it (outside statistics) */
    RankValsSite* first;
    RankValsSite* last;
    /* statistics (kind 2): the top aggregate and the sub-portfolio vectors, per client variable */
    int32_t  statVars;
    int32_t  statHorizons;
    int64_t  topStride;
    double** topValues;       /* horizons x stride */
    double** topStates;
    int64_t** topCounts;      /* per horizon */
    uint8_t** topSorted;      /* per horizon */
    const double*** subVectors; /* per horizon */
    int64_t** subCounts;
    /* mitigation: per roll-up variable, horizons x states per horizon */
    double** mitValues;
    double** mitStates;
    int64_t** mitCounts;
    int32_t  mitHorizons;
    int32_t  mitStatesPerHorizon;
    /* the Captains' query vectors, one per pricing thread */
    RankValsThreadData* threads;
    int32_t  threadCount;
    int32_t  threadHorizons;
    /* statistics (kind 2): the statistic context of each pricing thread's slot */
    int32_t  ctxCount;
    int32_t  reserved2;
    int32_t* ctxHorizon;      /* global horizon, 1-based */
    const double** ctxValues; /* the context's value vector */
    int64_t* ctxStates;       /* states per horizon */
    const NameInfo** ctxRecord; /* the record of the context's variable */
    int32_t* ctxVar;          /* the context's variable position */
    uint8_t* ctxTop;          /* 1: the context is the top aggregate */
};

const DvxApi* apiOf(CmpExecutor* x) { return cmpeApi(x); }
QOVPool* poolOf(CmpExecutor* x) { return rskInstPool(x->instance); }
const NodeState* nodeOf(CmpExecutor* x) { return static_cast<const NodeState*>(x->instance[QRI_W_NODE]); }
RankValsData* dataOf(CmpExecutor* x) { return x != nullptr ? static_cast<RankValsData*>(x->rankVals) : nullptr; }

void* zalloc(QOVPool* pool, uint64_t bytes) {
    return pool != nullptr ? qovmAllocTracker(__FILE__, __LINE__, pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO) : nullptr;
}
template <typename T>
T* zarray(QOVPool* pool, int64_t n) {
    return static_cast<T*>(zalloc(pool, sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
}
void release(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

/* The pool of an execution slot, or null. */
QOVPool* slotPool(CmpExecutor* x, int32_t slot) {
    const DvxApi* api = apiOf(x);
    DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, slot) : nullptr;
    return e != nullptr ? api->slotPool(e) : nullptr;
}

int32_t slotCount(CmpExecutor* x) {
    const DvxApi* api = apiOf(x);
    int32_t n = api != nullptr ? api->slotCount(x->compiler) : 0;
    return n > 0 ? n : 1;
}

/* The node's total horizons (at least 1). */
int32_t totalHorizons(CmpExecutor* x) {
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    return q.totalHorizons > 0 ? q.totalHorizons : 1;
}

/* Where a Captain's query vectors of a cube start among the slices; *slices (when asked) all of them. */
int32_t cubeSliceStart(CmpExecutor* x, int32_t cube, int32_t* slices) { return rskNodeCubeFirstSlice(x->instance, cube, nullptr, slices); }

/* Sorts count values ascending, missing first, their state numbers in step. */
QovStatus sortPair(QOVPool* pool, int64_t count, double* values, double* states, void** scratch) {
    if (count < 2) return QOV_OK;
    return qovtwvSortVector(pool, count, values, states, scratch);
}

/* --------------------------------------------------------------- Release */

void freeThreads(CmpExecutor* x, RankValsData* d) {
    QOVPool* pool = poolOf(x);
    for (int32_t t = 0; d->threads != nullptr && t < d->threadCount; ++t) {
        RankValsThreadData& td = d->threads[t];
        QOVPool* sp = slotPool(x, t);
        for (int32_t v = 0; td.vars != nullptr && v < d->varCount; ++v) {
            VarVectors& vv = td.vars[v];
            for (int32_t h = 0; h < d->threadHorizons; ++h) {
                if (vv.values != nullptr) release(sp, vv.values[h]);
                if (vv.states != nullptr) release(sp, vv.states[h]);
                if (vv.raw != nullptr) release(sp, vv.raw[h]);
            }
            release(pool, vv.values);
            release(pool, vv.states);
            release(pool, vv.raw);
            release(pool, vv.counts);
        }
        release(pool, td.vars);
    }
    release(pool, d->threads);
    d->threads = nullptr;
}

void freeData(CmpExecutor* x, RankValsData* d, bool toSlotPools) {
    QOVPool* pool = poolOf(x);
    for (int32_t v = 0; v < d->statVars; ++v) {
        if (d->topValues != nullptr) release(pool, d->topValues[v]);
        if (d->topStates != nullptr) release(pool, d->topStates[v]);
        if (d->topCounts != nullptr) release(pool, d->topCounts[v]);
        if (d->topSorted != nullptr) release(pool, d->topSorted[v]);
        if (d->subVectors != nullptr) release(pool, d->subVectors[v]);
        if (d->subCounts != nullptr) release(pool, d->subCounts[v]);
    }
    release(pool, d->topValues);
    release(pool, d->topStates);
    release(pool, d->topCounts);
    release(pool, d->topSorted);
    release(pool, d->subVectors);
    release(pool, d->subCounts);
    for (int32_t v = 0; v < d->varCount; ++v) {
        if (d->mitValues != nullptr) release(pool, d->mitValues[v]);
        if (d->mitStates != nullptr) release(pool, d->mitStates[v]);
        if (d->mitCounts != nullptr) release(pool, d->mitCounts[v]);
    }
    release(pool, d->mitValues);
    release(pool, d->mitStates);
    release(pool, d->mitCounts);
    release(pool, d->ctxHorizon);
    release(pool, d->ctxValues);
    release(pool, d->ctxStates);
    release(pool, d->ctxRecord);
    release(pool, d->ctxVar);
    release(pool, d->ctxTop);
    freeThreads(x, d);
    for (RankValsSite* s = d->first; s != nullptr;) {
        RankValsSite* next = s->next;
        for (int32_t i = 0; i < s->slots; ++i) {
            RankValsCallData& r = s->records[i];
            QOVPool* vp = r.ownVectors != 0 && toSlotPools ? slotPool(x, i) : nullptr;
            for (int32_t h = 0; vp != nullptr && h < r.horizons; ++h) {
                release(vp, r.values[h]);
                release(vp, r.states[h]);
            }
            QOVPool* ap = r.ownVectors != 0 ? slotPool(x, i) : pool;
            release(ap, r.counts);
            release(ap, r.values);
            release(ap, r.states);
            release(ap, r.sorted);
        }
        release(pool, s->records);
        release(pool, s);
        s = next;
    }
    release(pool, d->counters);
    release(pool, d);
}

/* ---------------------------------------------------------- Compile time */

/* The data of the executor, made on first use. */
RankValsData* ensureData(CmpExecutor* x) {
    if (x->rankVals != nullptr) return static_cast<RankValsData*>(x->rankVals);
    auto* d = zarray<RankValsData>(poolOf(x), 1);
    if (d == nullptr) return nullptr;
    d->kind = x->kind;
    x->rankVals = d;
    return d;
}

/* The list the call sites of the kind name: the client list (kind 2, the General), else the roll-up list. */
const NameInfo* listOf(CmpExecutor* x, int32_t* count) {
    const NodeState* ns = nodeOf(x);
    *count = 0;
    if (ns == nullptr) return nullptr;
    if (x->kind == CMPE_KIND_STATISTICS || ns->isGeneral != 0) {
        *count = ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0;
        return ns->outVars;
    }
    *count = ns->query.rollupVars != nullptr && ns->query.rollupVarCount > 0 ? ns->query.rollupVarCount : 0;
    return ns->query.rollupVars;
}

/* The name a call uses, upper-cased as registered, into 40 bytes (NUL-terminated; cut at 39). */
void upperName(const char* called, int32_t& length, char* out) {
    if (called == nullptr || length < 0) length = 0;
    if (length > 39) length = 39;
    for (int32_t i = 0; i < length; ++i) out[i] = called[i] >= 'a' && called[i] <= 'z' ? static_cast<char>(called[i] - 32) : called[i];
    out[length] = 0;
}

int32_t nameLen(const NameInfo& v) { return rskStripLen(v.name, static_cast<int64_t>(strnlen(v.name, sizeof v.name))); }

/* The position of the variable named (equal length, case-blind) in the kind's list, or -1. */
int32_t findNamed(CmpExecutor* x, const char* name, int32_t len) {
    int32_t n = 0;
    const NameInfo* vars = listOf(x, &n);
    QOVCollator* coll = rskCollation(x->instance);
    for (int32_t i = 0; vars != nullptr && i < n; ++i)
        if (nameLen(vars[i]) == len && qovtwvCompup(coll, vars[i].name, name, len) == 0) return i;
    return -1;
}

bool literalIs(QOVCollator* coll, const DvxText* t, const char* name) {
    const auto n = static_cast<int32_t>(strlen(name));
    return t != nullptr && t->text != nullptr && rskStripLen(t->text, t->length) == n && qovtwvCompup(coll, t->text, name, n) == 0;
}

int32_t qovrskrankvals_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    const NodeState* ns = nodeOf(x);
    const auto baseLen = static_cast<int32_t>(strlen(kName));
    if (ns != nullptr && ns->options.runType == kRunStress && x->kind != CMPE_KIND_STATISTICS) {
        MethodSpec* m = cmpeGetParseMethodStruct(x);
        const int32_t type = m != nullptr ? m->kind : 0;
        QOVJournal* nodeJnl = (ns->isGeneral != 0 || ns->ownRank == 0) ? rskNodeJournal(x->instance) : nullptr;
        if (type == kMethodMitigation) {
            if (nodeJnl != nullptr) qovlStatusToJnl(nodeJnl, QOV_LVL_ERROR, rskMsg(976), baseLen, kName);
            return 1;
        }
        if (type != kMethodPrequery && nodeJnl != nullptr)
            qovlStatusToJnl(nodeJnl, QOV_LVL_WARN, rskMsg(977), baseLen, kName);
    }
    int32_t nameLength = 0;
    const char* called = api->callName(call, &nameLength);
    if (called == nullptr || nameLength <= 0) return 1;
    char name[40] = {};
    upperName(called, nameLength, name);
    const bool top = strcmp(name, kTopName) == 0;
    auto refuse = [&](int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(n), args...);
        return 1;
    };
    if (call->argc != 3 && call->argc != 4) return refuse(661, nameLength, name);
    DvxArgDesc a{};
    api->argDesc(call, 1, &a);
    int32_t position = -1;
    QOVCollator* coll = rskCollation(x->instance);
    if (a.form == DVX_FORM_LITERAL && a.type == 'n') {
        if (x->kind != CMPE_KIND_STATISTICS) return refuse(667, a.textLen, a.text, nameLength, name);
        if (api->argMissingLiteral(call, 1) == 0) return refuse(662, a.textLen, a.text, nameLength, name);
    } else if (a.form == DVX_FORM_LITERAL && a.type == 'c') {
        const DvxText* t = api->argText(call, 1);
        if (x->kind == CMPE_KIND_POSTVALUE && literalIs(coll, t, "PL")) {
            position = findNamed(x, "_VALUE_", 7);
            if (position < 0) return refuse(672, nameLength, name);
        } else if ((x->kind == CMPE_KIND_PRICING || x->kind == CMPE_KIND_LOADVALUES || x->kind == CMPE_KIND_STRESS) &&
                   literalIs(coll, t, "_exposure_")) {
            position = findNamed(x, "EXPOSURE", 8);
            if (position < 0) {
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(669), name, 8, "EXPOSURE");
                return refuse(674, nameLength, name);
            }
        } else {
            const NameInfo* rec = nullptr;
            position = qovrskGetOutputVariable(x->instance, x, call, name, 1, rskMsg(669), &rec);
            if (position < 0) return 1;
            if (x->kind == CMPE_KIND_STATISTICS && rec != nullptr &&
                (static_cast<uint32_t>(rec->attr[3]) & kNotRolledUp) != 0) {
                const DvxText* tt = api->argText(call, 1);
                return refuse(670, name, static_cast<int32_t>(tt->length), tt->text);
            }
        }
    } else {
        return refuse(662, a.textLen, a.text, nameLength, name);
    }
    api->setArgMark(call, 1, DVX_MARK_READ);
    DvxArgDesc b{};
    api->argDesc(call, 2, &b);
    if (b.type != 'n' || (b.form != DVX_FORM_LITERAL && b.form != DVX_FORM_VARIABLE && b.form != DVX_FORM_EXPR))
        return refuse(663, b.textLen, b.text, nameLength, name);
    int32_t simTime = 0;
    if (b.form == DVX_FORM_LITERAL) {
        const double* v = api->argNum(call, 2);
        if (api->argMissingLiteral(call, 2) != 0 || v == nullptr || *v != *v) {
            simTime = -1;
        } else if (*v == 0) {
            return 1;
        } else if (*v >= 1 && *v == std::trunc(*v) && *v <= 2147483647.0) {
            simTime = static_cast<int32_t>(*v);
        } else {
            const int32_t cube = cmpeGetStatPhysicalCube(x, 0);
            return refuse(666, *v, b.textLen, b.text, nameLength, name, rskNodeCubeHorizons(x->instance, cube, nullptr));
        }
    }
    api->setArgMark(call, 2, DVX_MARK_READ);
    for (int32_t k = 3; k <= call->argc; ++k) {
        DvxArgDesc r{};
        api->argDesc(call, k, &r);
        if (r.type != 'n' || (r.form != DVX_FORM_ARRAY && r.form != DVX_FORM_MATRIX && r.form != DVX_FORM_VARIABLE))
            return refuse(k == 3 ? 664 : 665, r.textLen, r.text, nameLength, name);
        if (r.form == DVX_FORM_VARIABLE) api->makeArray(call, k);
        api->setArgMark(call, k, DVX_MARK_RESULT);
    }
    const int32_t slots = slotCount(x);
    auto* records = zarray<RankValsCallData>(poolOf(x), slots);
    if (records == nullptr) return refuse(660, nameLength, name);
    RankValsCallData& r0 = records[0];
    r0.top = top ? 1 : 0;
    r0.outVar = position;
    r0.simTime = simTime;
    r0.hasIndex = call->argc == 4 ? 1 : 0;
    r0.noData = x->kind == CMPE_KIND_STRESS ? 1 : 0;
    for (int32_t i = 1; i < slots; ++i) records[i] = r0;
    api->setSiteData(call, records);
    RankValsData* d = ensureData(x);
    if (d == nullptr) return refuse(660, nameLength, name);
    if (x->kind != CMPE_KIND_STATISTICS && ns != nullptr && ns->captains > 1 && ns->query.gridMode == 0 &&
        (ns->options.modeFlags & kPriceByPositions) == 0)
        return refuse(668, nameLength, name);
    if (top) d->topCalled = 1;
    else d->called = 1;
    auto* site = zarray<RankValsSite>(poolOf(x), 1);
    if (site == nullptr) return refuse(660, nameLength, name);
    site->records = records;
    site->slots = slots;
    if (d->last != nullptr) d->last->next = site;
    else d->first = site;
    d->last = site;
    int32_t listCount = 0;
    listOf(x, &listCount);
    if (position >= listCount || (position < 0 && x->kind != CMPE_KIND_STATISTICS)) return refuse(660, nameLength, name);
    if (x->kind != CMPE_KIND_STATISTICS) {
        if (d->counters == nullptr) {
            d->counters = zarray<uint8_t>(poolOf(x), listCount);
            if (d->counters == nullptr) return refuse(660, nameLength, name);
            d->varCount = listCount;
        }
        if (d->counters[position] < 255) ++d->counters[position];
    }
    return 0;
}

/* --------------------------------------------------------------- Running */

/* The value of the simulation-time system variable on the call's slot (missing: 0). */
double currentTime(CmpExecutor* x, DvxCall* call) {
    DvxSymbol* s = x->sysVars[CMPE_SV_SIMTIME];
    const double* v = s != nullptr ? apiOf(x)->numAddress(s, call->exec) : nullptr;
    return v != nullptr && *v == *v ? *v : 0;
}

/* The per-horizon arrays of a record, made from pool on first use. */
bool recordArrays(RankValsCallData& r, QOVPool* pool, int32_t horizons) {
    if (r.horizons > 0) return true;
    r.counts = zarray<int64_t>(pool, horizons);
    r.values = zarray<double*>(pool, horizons);
    r.states = zarray<double*>(pool, horizons);
    r.sorted = zarray<uint8_t>(pool, horizons);
    if (r.counts == nullptr || r.values == nullptr || r.states == nullptr || r.sorted == nullptr) {
        release(pool, r.counts);
        release(pool, r.values);
        release(pool, r.states);
        release(pool, r.sorted);
        r.counts = nullptr;
        r.values = r.states = nullptr;
        r.sorted = nullptr;
        return false;
    }
    r.horizons = horizons;
    return true;
}

struct Result {
    int64_t       count;
    const double* values;
    const double* states;
};

/* The global horizon index of a record at simulation time t (-1: the statistic context's); -1 none. */
int32_t statisticsHorizon(CmpExecutor* x, const RankValsData* d, int32_t slot, int32_t t) {
    if (t < 0) {
        const bool recorded = d->ctxHorizon != nullptr && slot >= 0 && slot < d->ctxCount;
        return recorded ? d->ctxHorizon[slot] - 1 : -1;
    }
    /* t counts in the slot's own cube, whose horizons start after those of the logical cubes before it */
    int32_t first = 0;
    rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, slot), &first);
    return rskNodeLogicalCubeStart(x->instance, cmpeGetStatLogicalCube(x, slot), first) + t - 1;
}

/* The variable of a record: its own, or the statistic context's when it names none; -1 none. */
int32_t statisticsVariable(const RankValsData* d, const RankValsCallData& r, int32_t slot) {
    if (r.outVar >= 0) return r.outVar;
    return d->ctxVar != nullptr && slot >= 0 && slot < d->ctxCount ? d->ctxVar[slot] : -1;
}

/* Statistics computations: the sorted vector of the record's variable at a global horizon. */
int32_t statisticsVector(CmpExecutor* x, DvxCall* call, RankValsData* d, RankValsCallData& r, int32_t t, Result* out) {
    const NodeState* ns = nodeOf(x);
    const int32_t h = statisticsHorizon(x, d, call->slot, t);
    const int32_t v = statisticsVariable(d, r, call->slot);
    const int32_t horizons = totalHorizons(x);
    if (h < 0 || h >= horizons || v < 0) return 0;
    int64_t states = ns != nullptr ? ns->query.statesPerHorizon : 0;
    if (ns != nullptr && ns->logicalCubes > 1 && ns->query.cubeStates != nullptr)
        states = ns->query.cubeStates[cmpeGetStatLogicalCube(x, call->slot)];
    const bool topContext = d->ctxTop != nullptr && call->slot < d->ctxCount && d->ctxTop[call->slot] != 0;
    const bool wantsTop = r.top != 0 || (d->topCalled != 0 && topContext);
    if (wantsTop && d->topSorted != nullptr && v < d->statVars && d->topSorted[v] != nullptr && d->topSorted[v][h] != 0) {
        out->count = d->topCounts[v][h];
        out->values = d->topValues[v] + d->topStride * h;
        out->states = d->topStates[v] + d->topStride * h;
        return 0;
    }
    const double* source = nullptr;
    int64_t count = 0;
    if (wantsTop) {
        if (d->topValues == nullptr || v >= d->statVars || d->topValues[v] == nullptr) return 0;
        source = d->topValues[v] + d->topStride * h;
        count = d->topCounts[v][h];
    } else {
        if (d->subVectors == nullptr || v >= d->statVars || d->subVectors[v] == nullptr || d->subVectors[v][h] == nullptr)
            return 0;
        source = d->subVectors[v][h];
        count = d->subCounts[v][h];
    }
    if (states <= 0 || count > states) count = states;
    if (count <= 0) return 0;
    QOVPool* pool = slotPool(x, call->slot);
    if (!recordArrays(r, pool, horizons)) return 1;
    r.ownVectors = 1;
    if (r.values[h] == nullptr) {
        r.values[h] = zarray<double>(pool, states);
        r.states[h] = zarray<double>(pool, states);
        if (r.values[h] == nullptr || r.states[h] == nullptr) return 1;
    }
    memcpy(r.values[h], source, sizeof(double) * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) r.states[h][i] = static_cast<double>(i + 1);
    if (sortPair(pool, count, r.values[h], r.states[h], nullptr) != QOV_OK) return 1;
    r.counts[h] = count;
    r.sorted[h] = 1;
    out->count = count;
    out->values = r.values[h];
    out->states = r.states[h];
    return 0;
}

/* Captain kinds: the prepared vector of the record's variable at horizon index. */
void preparedVector(CmpExecutor* x, DvxCall* call, RankValsData* d, RankValsCallData& r, int32_t t, Result* out) {
    const double now = currentTime(x, call);
    if (t == -1 && now < 1) return;
    const int32_t index = (t == -1 ? static_cast<int32_t>(now) : t) - 1;
    if (index < 0) return;
    if (d->threads == nullptr) {
        if (r.horizons > 0 && index < r.horizons && r.sorted[index] != 0 && r.counts[index] > 0) {
            out->count = r.counts[index];
            out->values = r.values[index];
            out->states = r.states[index];
        }
        return;
    }
    if (r.top != 0 && cmpeGetMethodKind(x, call->slot) == kMethodPrequery) return;
    if (call->slot < 0 || call->slot >= d->threadCount || r.outVar < 0 || r.outVar >= d->varCount) return;
    const int32_t h = cubeSliceStart(x, cmpeGetStatPhysicalCube(x, call->slot), nullptr) + index;
    if (h < 0 || h >= d->threadHorizons) return;
    const VarVectors& vv = d->threads[call->slot].vars[r.outVar];
    if (vv.counts == nullptr || vv.counts[h] <= 0 || vv.values[h] == nullptr) return;
    out->count = vv.counts[h];
    out->values = vv.values[h];
    out->states = vv.states[h];
}

int32_t qovrskrankvals(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    const double missing = skMissVal('.');
    Result res{1, &missing, &missing};
    auto* records = static_cast<RankValsCallData*>(api->getSiteData(call));
    RankValsData* d = dataOf(x);
    int32_t status = 0;
    RankValsCallData* r = records != nullptr && call->slot >= 0 && call->slot < slotCount(x) ? &records[call->slot] : nullptr;
    int32_t nameLength = 0;
    const char* called = api->callName(call, &nameLength);
    char name[40] = {};
    upperName(called, nameLength, name);
    if (r != nullptr && d != nullptr) {
        int32_t t = r->simTime;
        bool usable = true;
        if (t == 0) {
            const double* p = api->argNum(call, 2);
            const int32_t horizons = rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, call->slot), nullptr);
            if (p == nullptr || *p != *p) {
                t = -1;
            } else if (*p < 1 || *p > horizons || *p != std::trunc(*p)) {
                if (*p != 0)
                    if (QOVJournal* jnl = api->callJournal(call)) {
                        DvxArgDesc b{};
                        api->argDesc(call, 2, &b);
                        qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(666), *p, b.textLen, b.text, nameLength, name, horizons);
                    }
                usable = false;
            } else {
                t = static_cast<int32_t>(*p);
            }
        }
        if (usable && r->noData == 0) {
            if (x->kind == CMPE_KIND_STATISTICS) status = statisticsVector(x, call, d, *r, t, &res);
            else preparedVector(x, call, d, *r, t, &res);
        }
    }
    if (status != 0) res = Result{1, &missing, &missing};
    int32_t* counter = r != nullptr ? &r->truncWarnings : nullptr;
    DvxArgDesc desc{};
    api->argDesc(call, 3, &desc);
    setResultVector(call, 3, &desc, res.count, 0, res.values, counter, 1, name);
    if (call->argc >= 4) {
        api->argDesc(call, 4, &desc);
        setResultVector(call, 4, &desc, res.count, 0, res.states, counter, 1, name);
    }
    return status;
}

/* ------------------------------------------------------ Captain gathering */

/* A thread's states on a cube. */
int32_t threadStates(const ThreadCtx* t, int32_t cube, bool byCube) {
    if (byCube && t->statesPerCube != nullptr) return t->statesPerCube[cube];
    return t->stateCount;
}

/* The vectors of (variable, horizon) of a slot's thread data, made from the slot's pool on first use. */
bool threadVector(RankValsData* d, int32_t slot, int32_t v, int32_t h, QOVPool* sp, int64_t size, bool raw) {
    VarVectors& vv = d->threads[slot].vars[v];
    if (vv.values[h] != nullptr) return true;
    vv.values[h] = zarray<double>(sp, size);
    vv.states[h] = zarray<double>(sp, size);
    if (raw) vv.raw[h] = zarray<double>(sp, size);
    return vv.values[h] != nullptr && vv.states[h] != nullptr && (!raw || vv.raw[h] != nullptr);
}

void noMemory(CmpExecutor* x, int32_t slot) {
    const DvxApi* api = apiOf(x);
    DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, slot) : nullptr;
    QOVJournal* jnl = e != nullptr ? api->slotJournal(e) : nullptr;
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(673), rskNodeRank(x->instance));
}

const QovrskPrivate* computeOf(const void* pricing) { return static_cast<const QovrskPrivate*>(pricing); }

}  // namespace

extern "C" {

int32_t qovrskRankValsCalled(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    return d != nullptr && d->called != 0 ? 1 : 0;
}

int32_t qovrskRankValsTopCalled(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    return d != nullptr && d->topCalled != 0 ? 1 : 0;
}

QovStatus qovrskReleaseRankValsData(CmpExecutor* x, int32_t outVars, int32_t resultSets, void* marker, int32_t threads) {
    (void)outVars;
    (void)resultSets;
    (void)threads;
    RankValsData* d = dataOf(x);
    if (d == nullptr) return QOV_OK;
    freeData(x, d, marker != nullptr);
    x->rankVals = nullptr;
    return QOV_OK;
}

QovStatus qovrskSetupRankValsForQuery(CmpExecutor* x, const NodeState* ns) {
    RankValsData* d = dataOf(x);
    if (d == nullptr || d->threads != nullptr) return QOV_OK;
    QOVPool* pool = poolOf(x);
    const int32_t threads = slotCount(x);
    int32_t horizons = 0;
    cubeSliceStart(x, -1, &horizons);
    if (horizons < totalHorizons(x)) horizons = totalHorizons(x);
    d->threads = zarray<RankValsThreadData>(pool, threads);
    if (d->threads == nullptr) return QOV_S_NOMEM;
    d->threadCount = threads;
    d->threadHorizons = horizons;
    for (int32_t t = 0; t < threads; ++t) {
        RankValsThreadData& td = d->threads[t];
        td.vars = zarray<VarVectors>(pool, d->varCount);
        if (td.vars == nullptr) return QOV_S_NOMEM;
        for (int32_t v = 0; d->counters != nullptr && v < d->varCount; ++v) {
            if (d->counters[v] == 0) continue;
            VarVectors& vv = td.vars[v];
            vv.values = zarray<double*>(pool, horizons);
            vv.states = zarray<double*>(pool, horizons);
            vv.raw = zarray<double*>(pool, horizons);
            vv.counts = zarray<int64_t>(pool, horizons);
            if (vv.values == nullptr || vv.states == nullptr || vv.raw == nullptr || vv.counts == nullptr) return QOV_S_NOMEM;
        }
    }
    (void)ns;
    return QOV_OK;
}

QovStatus qovrskRankValsForPostvarLevel(CmpExecutor* x, const void* pricing, int32_t record, int32_t thread,
                                        int64_t totalStates, int32_t horizons, int32_t outVars, int32_t sizeFactor,
                                        int32_t contexts) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || d->threads == nullptr || d->counters == nullptr || q == nullptr) return QOV_OK;
    const int32_t slot = thread - q->firstGlobalThread;
    if (slot < 0 || slot >= d->threadCount) return QOV_S_FAILED;
    QOVPool* sp = slotPool(x, slot);
    const NodeState* ns = nodeOf(x);
    const bool byCube = ns != nullptr && ns->query.statesByCube != 0;
    RskQueryCubes qc{};
    rskNodeQueryCubes(x->instance, &qc);
    const int32_t vars = outVars < d->varCount ? outVars : d->varCount;
    const int64_t entry = static_cast<int64_t>(record) * (sizeFactor > 0 ? sizeFactor : 1);
    const int32_t nThreads = contexts < q->threadCount ? contexts : q->threadCount;
    for (int32_t lc = 0; lc < qc.logicalCubes; ++lc) {
        const int32_t pc = qc.logicalToPhysical != nullptr ? qc.logicalToPhysical[lc] : lc;
        const int32_t first = cubeSliceStart(x, pc, nullptr);
        const int32_t cubeHorizons = rskNodeCubeHorizons(x->instance, pc, nullptr);
        for (int32_t o = 0; o < cubeHorizons; ++o) {
            const int32_t gh = first + o;
            if (gh < 0 || gh >= d->threadHorizons || gh >= horizons) continue;
            int64_t offset = 0;
            for (int32_t t = 0; t < nThreads; ++t) {
                const ThreadCtx* tc = q->threads[t];
                const int32_t states = tc != nullptr ? threadStates(tc, pc, byCube) : 0;
                if (states <= 0) continue;   /* a thread without states of the cube adds none */
                const PostvarResultBlock* b = tc->postvarResults;
                if (b == nullptr || entry >= b->entryCount || b->entries == nullptr || b->entries[entry] == nullptr)
                    return QOV_S_FAILED;
                /* an entry holds every horizon of every logical cube in turn, the block's states in each */
                const double* values = b->entries[entry] + static_cast<int64_t>(gh) * b->states * outVars;
                for (int32_t v = 0; v < vars; ++v) {
                    if (d->counters[v] == 0) continue;
                    if (!threadVector(d, slot, v, gh, sp, totalStates, true)) {
                        noMemory(x, slot);
                        return QOV_S_NOMEM;
                    }
                    VarVectors& vv = d->threads[slot].vars[v];
                    for (int32_t s = 0; s < states && offset + s < totalStates; ++s) {
                        const double value = values[static_cast<int64_t>(s) * outVars + v];
                        vv.raw[gh][offset + s] = value;
                        vv.values[gh][offset + s] = value;
                        vv.states[gh][offset + s] = static_cast<double>(offset + s + 1);
                    }
                    const int64_t added = offset + states <= totalStates ? states : totalStates - offset;
                    vv.counts[gh] = offset == 0 ? added : vv.counts[gh] + added;
                }
                offset += states;
            }
        }
    }
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    for (int32_t v = 0; v < vars && st == QOV_OK; ++v) {
        if (d->counters[v] == 0) continue;
        VarVectors& vv = d->threads[slot].vars[v];
        for (int32_t h = 0; h < d->threadHorizons && st == QOV_OK; ++h)
            if (vv.values[h] != nullptr) st = sortPair(sp, vv.counts[h], vv.values[h], vv.states[h], &scratch);
    }
    release(sp, scratch);
    if (st == QOV_S_NOMEM) noMemory(x, slot);
    return st;
}

QovStatus qovrskRankValsForPreQueryPos(CmpExecutor* x, const void* pricing, int32_t thread, const double* const* buffers) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || d->threads == nullptr || q == nullptr || buffers == nullptr) return QOV_OK;
    const int32_t slot = thread - q->firstGlobalThread;
    if (slot < 0 || slot >= d->threadCount || slot >= q->threadCount || q->threads[slot] == nullptr) return QOV_S_FAILED;
    QOVPool* sp = slotPool(x, slot);
    const NodeState* ns = nodeOf(x);
    const bool byCube = ns != nullptr && ns->query.statesByCube != 0;
    const int32_t pc = q->threads[slot]->currentCube;
    const CubeCtx* cube = q->cubes != nullptr ? &q->cubes[pc] : nullptr;
    const int32_t perState = cube != nullptr ? cube->valuesPerHorizon : 0;
    const int32_t* map = cube != nullptr ? cube->valueToOutVar : nullptr;
    const int32_t first = cubeSliceStart(x, pc, nullptr);
    const int32_t cubeHorizons = rskNodeCubeHorizons(x->instance, pc, nullptr);
    int64_t size = q->stateCount;
    if (byCube && q->cubeStateCounts != nullptr) size = q->cubeStateCounts[pc];
    int32_t rollup = ns != nullptr ? ns->query.rollupVarCount : 0;
    if (rollup > d->varCount) rollup = d->varCount;
    int64_t offset = 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const ThreadCtx* tc = q->threads[t];
        if (tc == nullptr) continue;
        const int32_t states = threadStates(tc, pc, byCube);
        const double* buf = buffers[t];
        for (int32_t o = 0; buf != nullptr && o < cubeHorizons; ++o) {
            const int32_t gh = first + o;
            if (gh < 0 || gh >= d->threadHorizons) continue;
            for (int32_t s = 0; s < states && offset + s < size; ++s)
                for (int32_t j = 0; j < perState; ++j) {
                    const int32_t v = map != nullptr ? map[j] : j;
                    if (v < 0 || v >= d->varCount || d->counters[v] == 0) continue;
                    if (!threadVector(d, slot, v, gh, sp, size, true)) {
                        noMemory(x, 0);
                        return QOV_S_NOMEM;
                    }
                    VarVectors& vv = d->threads[slot].vars[v];
                    vv.counts[gh] = size;
                    const double value = buf[(static_cast<int64_t>(o) * states + s) * perState + j];
                    vv.raw[gh][offset + s] = value;
                    vv.values[gh][offset + s] = value;
                    vv.states[gh][offset + s] = static_cast<double>(offset + s + 1);
                }
        }
        offset += states;
    }
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    for (int32_t v = 0; v < rollup && st == QOV_OK; ++v) {
        if (d->counters[v] == 0) continue;
        VarVectors& vv = d->threads[slot].vars[v];
        for (int32_t o = 0; o < cubeHorizons && st == QOV_OK; ++o) {
            const int32_t gh = first + o;
            if (gh >= 0 && gh < d->threadHorizons && vv.values[gh] != nullptr)
                st = sortPair(sp, vv.counts[gh], vv.values[gh], vv.states[gh], &scratch);
        }
    }
    release(sp, scratch);
    if (st == QOV_S_NOMEM) noMemory(x, 0);
    return st;
}

QovStatus qovrskSetupRankValsForMitigation(CmpExecutor* x, const void* pricing, int32_t block) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || q == nullptr || d->counters == nullptr) return QOV_OK;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t H = totalHorizons(x);
    const int32_t S = ns != nullptr ? ns->query.statesPerHorizon : 0;
    int32_t vars = ns != nullptr ? ns->query.rollupVarCount : 0;
    if (vars > d->varCount) vars = d->varCount;
    if (S <= 0) return QOV_OK;
    if (d->mitValues == nullptr) {
        d->mitValues = zarray<double*>(pool, d->varCount);
        d->mitStates = zarray<double*>(pool, d->varCount);
        d->mitCounts = zarray<int64_t*>(pool, d->varCount);
        if (d->mitValues == nullptr || d->mitStates == nullptr || d->mitCounts == nullptr) return QOV_S_NOMEM;
        d->mitHorizons = H;
        d->mitStatesPerHorizon = S;
    }
    const int64_t cells = static_cast<int64_t>(d->mitHorizons) * d->mitStatesPerHorizon;
    for (int32_t v = 0; v < vars; ++v) {
        if (d->counters[v] == 0) continue;
        if (d->mitValues[v] == nullptr) {
            d->mitValues[v] = zarray<double>(pool, cells);
            d->mitStates[v] = zarray<double>(pool, cells);
            d->mitCounts[v] = zarray<int64_t>(pool, d->mitHorizons);
            if (d->mitValues[v] == nullptr || d->mitStates[v] == nullptr || d->mitCounts[v] == nullptr) return QOV_S_NOMEM;
        } else {
            memset(d->mitValues[v], 0, sizeof(double) * static_cast<size_t>(cells));
            memset(d->mitStates[v], 0, sizeof(double) * static_cast<size_t>(cells));
        }
    }
    const int32_t R = ns != nullptr ? ns->query.rollupVarCount : 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const ThreadCtx* tc = q->threads[t];
        if (tc == nullptr) continue;
        const double* src = block >= 0 && block < tc->mitigationResultCount && tc->mitigationResults != nullptr
                                ? tc->mitigationResults[block]
                                : nullptr;
        if (src == nullptr && tc->generalResults != nullptr) src = tc->generalResults + static_cast<int64_t>(block) * tc->generalResultStride;
        if (src == nullptr) continue;
        for (int32_t s = 0; s < tc->stateCount; ++s)
            for (int32_t h = 0; h < d->mitHorizons; ++h)
                for (int32_t v = 0; v < vars; ++v) {
                    if (d->counters[v] == 0) continue;
                    const int64_t at = static_cast<int64_t>(h) * S + tc->absFirstState - 1 + s;
                    if (at < static_cast<int64_t>(h) * S || at >= static_cast<int64_t>(h + 1) * S) continue;
                    d->mitValues[v][at] = src[(static_cast<int64_t>(h) * tc->stateCount + s) * R + v];
                    d->mitStates[v][at] = static_cast<double>(tc->absFirstState + s);
                    d->mitCounts[v][h] = S;
                }
    }
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    for (int32_t v = 0; v < vars && st == QOV_OK; ++v)
        for (int32_t h = 0; d->counters[v] != 0 && h < d->mitHorizons && st == QOV_OK; ++h)
            st = sortPair(pool, d->mitCounts[v][h], d->mitValues[v] + static_cast<int64_t>(h) * S,
                          d->mitStates[v] + static_cast<int64_t>(h) * S, &scratch);
    release(pool, scratch);
    if (st != QOV_OK) return st;
    for (RankValsSite* site = d->first; site != nullptr; site = site->next)
        for (int32_t i = 0; i < site->slots; ++i) {
            RankValsCallData& r = site->records[i];
            const int32_t v = r.outVar;
            if (v < 0 || v >= vars || d->mitValues[v] == nullptr) continue;
            if (!recordArrays(r, pool, d->mitHorizons)) return QOV_S_NOMEM;
            for (int32_t h = 0; h < d->mitHorizons; ++h) {
                r.counts[h] = d->mitCounts[v][h];
                r.values[h] = d->mitValues[v] + static_cast<int64_t>(h) * S;
                r.states[h] = d->mitStates[v] + static_cast<int64_t>(h) * S;
                r.sorted[h] = 1;
            }
        }
    return QOV_OK;
}

/* ----------------------------------------------- General: statistics */

QovStatus qovrskInitRankValsTopForStats(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    if (d == nullptr || d->topCalled == 0) return QOV_OK;
    if (d->topValues != nullptr) {
        for (int32_t v = 0; v < d->statVars; ++v) memset(d->topSorted[v], 0, static_cast<size_t>(d->statHorizons));
        return QOV_OK;
    }
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t vars = ns != nullptr && ns->outVars != nullptr ? ns->outVarCount : 0;
    const int32_t H = totalHorizons(x);
    const int64_t stride = ns != nullptr && ns->query.stateStride > 0 ? ns->query.stateStride
                                                                      : (ns != nullptr ? ns->query.statesPerHorizon : 0);
    d->topValues = zarray<double*>(pool, vars);
    d->topStates = zarray<double*>(pool, vars);
    d->topCounts = zarray<int64_t*>(pool, vars);
    d->topSorted = zarray<uint8_t*>(pool, vars);
    if (d->topValues == nullptr || d->topStates == nullptr || d->topCounts == nullptr || d->topSorted == nullptr)
        return QOV_S_NOMEM;
    d->statVars = vars;
    d->statHorizons = H;
    d->topStride = stride;
    for (int32_t v = 0; v < vars; ++v) {
        d->topValues[v] = zarray<double>(pool, static_cast<int64_t>(H) * stride);
        d->topStates[v] = zarray<double>(pool, static_cast<int64_t>(H) * stride);
        d->topCounts[v] = zarray<int64_t>(pool, H);
        d->topSorted[v] = zarray<uint8_t>(pool, H);
        if (d->topValues[v] == nullptr || d->topStates[v] == nullptr || d->topCounts[v] == nullptr || d->topSorted[v] == nullptr)
            return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus qovrskInitRankValsSubPortForStats(CmpExecutor* x, uint8_t top, int32_t horizon, const void* record,
                                            int32_t position, const double* values, int64_t count) {
    RankValsData* d = dataOf(x);
    if (d == nullptr) return QOV_OK;
    (void)record;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t H = totalHorizons(x);
    if (d->subVectors == nullptr) {
        const int32_t vars = ns != nullptr && ns->outVars != nullptr ? ns->outVarCount : 0;
        d->subVectors = zarray<const double**>(pool, vars);
        d->subCounts = zarray<int64_t*>(pool, vars);
        if (d->subVectors == nullptr || d->subCounts == nullptr) return QOV_S_NOMEM;
        for (int32_t v = 0; v < vars; ++v) {
            d->subVectors[v] = zarray<const double*>(pool, H);
            d->subCounts[v] = zarray<int64_t>(pool, H);
            if (d->subVectors[v] == nullptr || d->subCounts[v] == nullptr) return QOV_S_NOMEM;
        }
        if (d->statVars == 0) {
            d->statVars = vars;
            d->statHorizons = H;
        }
    }
    if (horizon < 1 || horizon > H || position < 0 || position >= d->statVars) return QOV_OK;
    const int32_t h = horizon - 1;
    /* a row without values leaves none: a vector of an earlier pass may be gone */
    d->subVectors[position][h] = values != nullptr && count > 0 ? values : nullptr;
    d->subCounts[position][h] = values != nullptr && count > 0 ? count : 0;
    if (top != 0 && d->topValues != nullptr && d->topValues[position] != nullptr) {
        const int64_t n = count < d->topStride ? count : d->topStride;
        double* to = d->topValues[position] + d->topStride * h;
        double* st = d->topStates[position] + d->topStride * h;
        for (int64_t i = 0; i < n; ++i) {
            to[i] = values != nullptr ? values[i] : skMissVal('.');
            st[i] = static_cast<double>(i + 1);
        }
        d->topCounts[position][h] = n > 0 ? n : 0;
        d->topSorted[position][h] = 0;
    }
    return QOV_OK;
}

QovStatus qovrskInitRankValsForStatCtx(CmpExecutor* x, const StatsContext* ctx, int32_t position, const double* values) {
    RankValsData* d = dataOf(x);
    if (d == nullptr || ctx == nullptr) return QOV_OK;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    if (d->ctxHorizon == nullptr) {
        int32_t n = ns != nullptr ? ns->options.threadsPerNode : 0;
        if (n < slotCount(x)) n = slotCount(x);
        d->ctxHorizon = zarray<int32_t>(pool, n);
        d->ctxValues = zarray<const double*>(pool, n);
        d->ctxStates = zarray<int64_t>(pool, n);
        d->ctxRecord = zarray<const NameInfo*>(pool, n);
        d->ctxVar = zarray<int32_t>(pool, n);
        d->ctxTop = zarray<uint8_t>(pool, n);
        d->ctxCount = n;
        if (d->ctxHorizon == nullptr || d->ctxValues == nullptr || d->ctxStates == nullptr || d->ctxRecord == nullptr ||
            d->ctxVar == nullptr || d->ctxTop == nullptr) {
            d->ctxCount = 0;
            return QOV_S_NOMEM;
        }
    }
    const int32_t slot = ctx->ctxNumber;
    if (slot < 0 || slot >= d->ctxCount) return QOV_S_FAILED;
    int32_t first = 0;
    rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, slot), &first);
    const NameInfo* vars = GetClientOutVars(ns);
    const int32_t count = ns != nullptr && vars != nullptr ? ns->outVarCount : 0;
    d->ctxHorizon[slot] = cmpeGetStatHorizon(x, slot) + first;
    d->ctxValues[slot] = values;
    d->ctxStates[slot] = ns != nullptr ? ns->query.statesPerHorizon : 0;
    d->ctxRecord[slot] = position >= 0 && position < count ? &vars[position] : nullptr;
    d->ctxVar[slot] = position;
    d->ctxTop[slot] = ctx->isTopPortfolio != 0 ? 1 : 0;
    return QOV_OK;
}

QovStatus qovrskFinishRankValsForStatCtx(const QueryState* qs, const NodeState* ns, const RankValsProgram* program,
                                         int32_t slot, uint8_t top) {
    (void)ns;
    CmpExecutor* x = program != nullptr ? program->executor : nullptr;
    if (x == nullptr || program->functions == nullptr) return QOV_OK;
    if (qs == nullptr || qs->query == nullptr || qs->query->queryKind != 0) return QOV_OK;
    RankValsData* d = dataOf(x);
    if (d == nullptr || !(d->called != 0 || (top != 0 && d->topCalled != 0))) return QOV_OK;
    const int32_t h = d->ctxHorizon != nullptr && slot >= 0 && slot < d->ctxCount ? d->ctxHorizon[slot] - 1 : -1;
    for (RankValsSite* s = d->first; s != nullptr; s = s->next) {
        if (slot < 0 || slot >= s->slots) continue;
        RankValsCallData& r = s->records[slot];
        if (h < 0 || h >= r.horizons || r.sorted[h] == 0) continue;
        const int32_t v = statisticsVariable(d, r, slot);
        if (r.top != 0 && v >= 0 && v < d->statVars && d->topSorted != nullptr && d->topSorted[v] != nullptr &&
            h < d->statHorizons && d->topSorted[v][h] == 0 && d->topCounts[v][h] > 0) {
            int64_t n = d->topCounts[v][h];
            if (n > r.counts[h]) n = r.counts[h];
            memcpy(d->topValues[v] + d->topStride * h, r.values[h], sizeof(double) * static_cast<size_t>(n));
            memcpy(d->topStates[v] + d->topStride * h, r.states[h], sizeof(double) * static_cast<size_t>(n));
            d->topSorted[v][h] = 1;
        }
        r.sorted[h] = 0;
    }
    return QOV_OK;
}

QovStatus qovrskRankValsTopDataForOV(CmpExecutor* x, int32_t position, int32_t horizon, int64_t stride, double** values,
                                     double** states, int64_t* count, uint8_t** sorted) {
    *values = nullptr;
    *states = nullptr;
    *count = 0;
    *sorted = nullptr;
    RankValsData* d = dataOf(x);
    (void)stride;
    if (d == nullptr || d->topValues == nullptr || position < 0 || position >= d->statVars || horizon < 0 ||
        horizon >= d->statHorizons || d->topValues[position] == nullptr)
        return QOV_OK;
    double* v = d->topValues[position] + d->topStride * horizon;
    double* s = d->topStates[position] + d->topStride * horizon;
    int64_t n = d->topCounts[position][horizon];
    uint8_t* f = &d->topSorted[position][horizon];
    if (n > 0 && *f == 0) {
        QovStatus st = sortPair(poolOf(x), n, v, s, nullptr);
        if (st != QOV_OK) return st;
        *f = 1;
    }
    *values = v;
    *states = s;
    *count = n;
    *sorted = f;
    return QOV_OK;
}

/* GET_RANKED_VALUES, then GET_RANKED_VALUES_TOP; the status of the second registration. */
QovStatus qovrskrankvals_install(CmpExecutor* x) {
    rskRegister(x, kName, &qovrskrankvals_init, &qovrskrankvals, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
    return rskRegister(x, kTopName, &qovrskrankvals_init, &qovrskrankvals, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
}

}  // extern "C"
