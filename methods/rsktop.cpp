/*
** TOP of the query-stage programs (executor kind 3): the value of a named
** output variable for the query's top sub-portfolio, for the cube whose
** statistics are being computed. The name "PL" stands for PL, or for VALUE
** less its base value when the query has no PL; "EXPOSURE" stands for
** _ADJEXPOSURE_ when the query has one, else for EXPOSURE. The executor's
** install step registers it for kind 3 only, right after OUTV_ELEM
** (qovrsktop_install).
*/
#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kRunStress = 4;
constexpr uint32_t kModeColumns = 0x10;   /* mode flag: values are kept by column */

/* One TOP call site, made by its check from the pool of execution slot 0. */
struct TopSite {
    int32_t index;              /* the variable's position in its list */
    uint8_t second;             /* 1: the variable is in the post-pricing list */
    uint8_t difference;         /* 1: the value less its base value */
};

CmpExecutor* executorOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context); }
const NodeState* nodeOf(const CmpExecutor* x) { return static_cast<const NodeState*>(x->instance[QRI_W_NODE]); }
QovrskPrivate* computeOf(const CmpExecutor* x) { return static_cast<QovrskPrivate*>(x->instance[QRI_W_COMPUTE]); }

/* The characters of a list entry's name without its padding. */
int32_t entryLength(const NameInfo& v) {
    return rskStripLen(v.name, static_cast<int64_t>(strnlen(v.name, sizeof v.name)));
}

/* The last entry of a list named name (equal length, case-blind), or -1. */
int32_t lastNamed(QOVCollator* coll, const NameInfo* vars, int32_t count, const char* name, int32_t len) {
    int32_t found = -1;
    for (int32_t i = 0; vars != nullptr && i < count; ++i)
        if (entryLength(vars[i]) == len && qovtwvCompup(coll, vars[i].name, name, len) == 0) found = i;
    return found;
}

/* The first list of the node: the query's output variables as the node holds them. */
const NameInfo* firstList(const CmpExecutor* x, int32_t* count) {
    const NameInfo* vars = rskNodeOutVarList(x->instance, x->kind, count);
    if (*count < 0 || vars == nullptr) *count = 0;
    return vars;
}

/* The post-pricing output variables. */
const NameInfo* secondList(const CmpExecutor* x, int32_t* count) {
    const NodeState* ns = nodeOf(x);
    *count = ns != nullptr && ns->query.postPricingVars != nullptr && ns->query.postPricingVarCount > 0
                 ? ns->query.postPricingVarCount : 0;
    return *count > 0 ? ns->query.postPricingVars : nullptr;
}

/* A system variable's value on the running slot, or the missing value when it has none. */
double sysValue(const CmpExecutor* x, int32_t which, DvxExec* e) {
    DvxSymbol* s = x->sysVars[which];
    const double* v = s != nullptr ? cmpeApi(x)->numAddress(s, e) : nullptr;
    return v != nullptr ? *v : skMissVal('.');
}

/* Element k of a block of n doubles, or false when it lies outside. */
bool blockValue(const double* block, int64_t n, int64_t k, double* out) {
    if (block == nullptr || k < 0 || k >= n) return false;
    *out = block[k];
    return true;
}

/*
** Where TOP reads: the states (R, S values of L each a state, from the
** replication U, of which the first N hold the cube's) and the base-case
** values of every cube, M values a cube.
*/
struct TopSource {
    const double* states;
    int64_t stateLength;
    int64_t S;
    int64_t N;
    int64_t U;
    int64_t first;              /* the cube's first result set (horizon) among them, -1: its record's */
    const double* base;         /* null: no base case */
    int64_t baseLength;
};

/*
** The top-values table of the compute object for loaded cube c, or false
** without one: the cube's result sets from its own first one, and, when
** states are kept per cube, its states at the start of each, from the
** node's first state of that cube.
*/
bool tableSource(const QovrskPrivate* q, int32_t c, TopSource* src) {
    const TopValsRecord* r = q->topVals;
    if (r == nullptr || r->entries == nullptr || r->count < 1 || r->entries[0] == nullptr) return false;
    const auto n = static_cast<int64_t>(r->values);
    src->states = r->entries[0];
    src->stateLength = r->basePosition > 0 && r->baseLength > 0 ? r->basePosition : n;
    src->S = src->N = r->states;
    const bool starts = r->cubeStarts != nullptr && c >= 0 && c < r->cubes;
    src->U = starts ? r->cubeStarts[c] : r->firstReplication;
    src->first = starts ? r->cubeStarts[r->cubes + c] : -1;
    const bool based = r->baseLength > 0 && r->basePosition >= 0 && r->basePosition < n;
    src->base = based ? r->entries[0] + r->basePosition : nullptr;
    src->baseLength = based ? n - r->basePosition : 0;
    return true;
}

/* The running slot's pricing-thread block, or false when its thread keeps none. */
bool threadSource(const QovrskPrivate* q, int32_t slot, TopSource* src) {
    if (q->threads == nullptr || slot < 0 || slot >= q->threadCount || q->threads[slot] == nullptr) return false;
    const TopValueBlock& b = q->threads[slot]->topBlock;
    if (b.values == nullptr) return false;
    src->states = b.values;
    src->stateLength = b.length;
    src->S = b.states;
    src->N = b.cubeStates > 0 && b.cubeStates < b.states ? b.cubeStates : b.states;
    src->U = b.firstReplication;
    src->first = b.firstSet;
    src->base = b.base;
    src->baseLength = b.base != nullptr ? b.baseLength : 0;
    return true;
}

/* Element k of entry a of the top-values table, or false when there is none. */
bool entryValue(const TopValsRecord* r, int64_t a, int64_t k, double* out) {
    if (r == nullptr || r->entries == nullptr || a < 0 || a >= r->count || r->entries[a] == nullptr) return false;
    return blockValue(r->entries[a], static_cast<int64_t>(r->values), k, out);
}

/* What a call reads besides its site: the slot, its base case, and the two lists. */
struct TopCall {
    CmpExecutor* x;
    DvxCall* call;
    const NodeState* ns;
    const QovrskPrivate* q;
    const TopSite* site;
    bool inBase;
    int32_t L, P;
    int32_t column;             /* the variable's value column */
};

/* The slot's replication and time, or false when either is missing or out of range. */
bool repAndTime(const TopCall& t, int64_t* rep, int64_t* time) {
    const double tm = sysValue(t.x, CMPE_SV_SIMTIME, t.call->exec);
    const double rp = sysValue(t.x, CMPE_SV_SIMREP, t.call->exec);
    if (tm != tm || rp != rp || tm < 1 || rp < 1 || tm > 2147483647.0 || rp > 2147483647.0) return false;
    *rep = static_cast<int64_t>(rp);
    *time = static_cast<int64_t>(tm);
    return true;
}

/*
** Values kept by column (mode flag 0x10): the table holds one entry per
** output variable and time of a cube, each by column. H the query's
** variables, z = H x the first time of the statistics' cube among the
** query's (the top level's rows hold the query's cubes one after another,
** each its own times), j the current column (its logical cube's when the
** node keeps one a cube).
*/
bool byColumn(const TopCall& t, double* out) {
    const TopValsRecord* r = t.q->topVals;
    if (r == nullptr) return false;
    const NodeState* ns = t.ns;
    const int32_t c = cmpeGetStatPhysicalCube(t.x, t.call->slot);
    if (c < 0 || (ns->cubes != nullptr && c >= ns->base.cubeCount)) return false;
    const int64_t H = GetClientQryNumOutVars(ns, 0);
    int32_t g = -1, first = 0;
    if (ns->query.cubeSlices != nullptr) {
        /* the first logical cube of the statistics' cube: the slot names only the physical one while a query's rows are priced */
        const int32_t L = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
        for (int32_t lc = 0; lc < L && g < 0; ++lc)
            if ((L > 1 && ns->logicalToPhysical != nullptr ? ns->logicalToPhysical[lc] : lc) == c) g = lc;
        if (g < 0) g = 0;
        first = ns->query.cubeSlices[g];
    } else {
        first = rskNodeCubeFirstSlice(t.x->instance, c, &g, nullptr);
        if (g < 0) g = 0;
    }
    const int64_t z = H * first;
    const int64_t j = ns->query.cubeColumns != nullptr ? ns->query.cubeColumns[g] : ns->query.currentColumn;
    const int64_t k = t.column;
    if (t.site->second != 0 || t.inBase) {
        if (!entryValue(r, z + k, j, out)) return false;
        if (t.site->second == 0 && t.site->difference != 0) *out = 0;   /* the base value less itself */
        return true;
    }
    int64_t rep = 0, time = 0;
    if (!repAndTime(t, &rep, &time) || !entryValue(r, H * (time - 1) + z + k, rep - 1, out)) return false;
    double b = 0;
    if (t.site->difference != 0) {
        if (!entryValue(r, z + k, j, &b)) return false;
        *out -= b;
    }
    return true;
}

/*
** A STRESS run. With a top-values table: entry g x (H + P) + column of
** the statistics' logical cube g holds the cube's values by result set
** from the result-set start o (a stress scenario's states by state
** number); without one, the block of thread 0: L values per result set
** from o, then the result sets of the query, M a set.
*/
bool stressValue(const TopCall& t, double* out) {
    const NodeState* ns = t.ns;
    const QovrskPrivate* q = t.q;
    const int32_t slot = t.call->slot;
    const int32_t g = cmpeGetStatLogicalCube(t.x, slot);
    RskQueryCubes qc{};
    rskNodeQueryCubes(t.x->instance, &qc);
    if (g < 0 || g >= qc.logicalCubes) return false;
    const int32_t c = qc.logicalToPhysical != nullptr ? qc.logicalToPhysical[g] : g;
    if (c < 0 || (ns->cubes != nullptr && c >= ns->base.cubeCount)) return false;
    const CubeRecord* cube = ns->cubes != nullptr ? &ns->cubes[c] : nullptr;
    int64_t r = cmpeGetResultSetIdx(t.x, slot);
    const double N = sysValue(t.x, CMPE_SV_STATENUMBER, t.call->exec);
    const bool scenarioState = cmpeGetStressScenario(t.x, slot) != nullptr && !t.inBase && N == N && N > 0 && N < 2147483647.0;
    const int64_t i = t.site->index, L = t.L, M = static_cast<int64_t>(t.L) + t.P;
    if (q->topVals != nullptr) {
        const int64_t o = q->resultSetsByCube != 0 && cube != nullptr ? cube->resultSetStart : q->resultSetStart;
        if (r == -1) r = ns->query.defaultResultSet;
        const int64_t H = GetClientQryNumOutVars(ns, 3);
        const int64_t a = g * (H + t.P) + t.column;
        if (t.site->second != 0) return entryValue(q->topVals, a, o + r, out);
        const int64_t k = scenarioState ? static_cast<int64_t>(N) - (cube != nullptr ? cube->firstStateNumber : 0) - 1 : o + r;
        if (!entryValue(q->topVals, a, k, out)) return false;
        double b = 0;
        if (t.site->difference != 0) {
            if (!entryValue(q->topVals, a, o, &b)) return false;
            *out -= b;
        }
        return true;
    }
    const TopValueBlock* B = q->threads != nullptr && q->threadCount > 0 && q->threads[0] != nullptr ? &q->threads[0]->topBlock : nullptr;
    if (B == nullptr || B->values == nullptr) return false;
    const int64_t o = q->resultSetStart;
    r = r == -1 ? ns->query.defaultResultSet : r + (cube != nullptr ? cube->firstResultSetNumber : 0);
    if (t.site->second != 0) return blockValue(B->values, B->length, o * L + L + r * M + i, out);
    const int64_t k = scenarioState ? L * (static_cast<int64_t>(N) - 1) + i : o * L + r * M + i;
    if (!blockValue(B->values, B->length, k, out)) return false;
    double b = 0;
    if (t.site->difference != 0) {
        if (!blockValue(B->values, B->length, i + o * L, &b)) return false;
        *out -= b;
    }
    return true;
}

}  // namespace

/*
** Compile-time check of TOP(name): one character literal naming an output
** variable of the query (or "PL", "EXPOSURE"). The site keeps the
** variable's place; the compute object notes that TOP is used. 0 accepted;
** 1 refused with its message.
*/
extern "C" int32_t qovrsktop_init(DvxCall* call) {
    CmpExecutor* x = executorOf(call);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), args...);
        return 1;
    };
    if (call->argc != 1) return fail(344);
    QOVPool* pool = api->slotPool(api->slotHandle(call->compiler, 0));
    auto* site = static_cast<TopSite*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(TopSite), QOV_ALLOC_ZERO));
    if (site == nullptr) return fail(345);
    site->index = -1;
    api->setSiteData(call, site);
    DvxArgDesc d{};
    if (api->argDesc(call, 1, &d) != QOV_OK || d.form != DVX_FORM_LITERAL || d.type != 'c') return fail(346);
    const DvxText* t = api->argText(call, 1);
    const char* name = t != nullptr && t->text != nullptr ? t->text : "";
    const int32_t len = t != nullptr && t->text != nullptr ? rskStripLen(t->text, t->length) : 0;
    QOVCollator* coll = rskCollation(x->instance);
    const bool pl = len == 2 && qovtwvCompup(coll, name, "PL", 2) == 0;
    const bool exposure = len == 8 && qovtwvCompup(coll, name, "EXPOSURE", 8) == 0;
    if (!pl && !exposure) {
        DvxSymbol* s = len > 0 ? api->findSymbol(call->compiler, name, len, nullptr) : nullptr;
        const char shape = s != nullptr ? api->symbolShape(s) : 0;
        if (s == nullptr || shape == 'a' || shape == 'm') return fail(347, len, name);
    }
    if (x->kind != CMPE_KIND_POSTVALUE && x->kind != CMPE_KIND_STRESS) return fail(349);
    int32_t count = 0, secondCount = 0;
    const NameInfo* vars = firstList(x, &count);
    if (pl) {
        site->index = lastNamed(coll, vars, count, "PL", 2);
        if (site->index < 0) {
            site->index = lastNamed(coll, vars, count, "VALUE", 5);
            site->difference = site->index >= 0 ? 1 : 0;
        }
    } else if (exposure) {
        site->index = lastNamed(coll, vars, count, "_ADJEXPOSURE_", 13);
        if (site->index < 0) site->index = lastNamed(coll, vars, count, "EXPOSURE", 8);
    } else {
        site->index = lastNamed(coll, vars, count, name, len);
        if (site->index < 0) {
            const NameInfo* post = secondList(x, &secondCount);
            site->index = lastNamed(coll, post, secondCount, name, len);
            site->second = site->index >= 0 ? 1 : 0;
        }
    }
    if (site->index < 0) return fail(348, len, name);
    if (QovrskPrivate* q = computeOf(x); q != nullptr && q->topUsed == 0) q->topUsed = 1;
    return 0;
}

/*
** Run of TOP: the variable's value for the top sub-portfolio. In a STRESS
** run and where values are kept by column (stressValue, byColumn), at the
** variable's value column; otherwise, by state, the values come from
** the top-values table of the last top-level query, or, while the top
** level's own post-variable methods run, from the running thread's block
** (its states, and the base case of the thread that priced it). Under the
** base case the base value; else the value at the current replication and
** time; VALUE standing for PL is less its base value. A post-pricing
** variable has its base value alone. Everything else answers missing: no
** values, a replication, time, column or result set outside them. 1 when a post-pricing variable is asked for in the base
** case and no thread priced it, else 0.
*/
extern "C" int32_t qovrsktop(DvxCall* call) {
    CmpExecutor* x = executorOf(call);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    const auto* site = static_cast<const TopSite*>(api->getSiteData(call));
    const NodeState* ns = nodeOf(x);
    const QovrskPrivate* q = computeOf(x);
    if (site == nullptr || site->index < 0 || ns == nullptr || q == nullptr) return 0;
    const double baseCase = sysValue(x, CMPE_SV_BASECASE, call->exec);
    const bool inBase = baseCase == baseCase && baseCase != 0;
    if (site->second != 0 && !inBase) return 0;
    const bool stress = ns->options.runType == kRunStress, columns = (ns->options.modeFlags & kModeColumns) != 0;
    if (stress || columns) {
        TopCall t{x, call, ns, q, site, inBase, 0, 0, 0};
        const NameInfo* first = firstList(x, &t.L);
        const NameInfo* post = secondList(x, &t.P);
        const NameInfo* var = site->second != 0 ? (site->index < t.P ? &post[site->index] : nullptr)
                                                : (site->index < t.L ? &first[site->index] : nullptr);
        if (var == nullptr) return 0;
        t.column = var->attr[4];
        double v = 0;
        if (stress ? stressValue(t, &v) : byColumn(t, &v)) *result = v;
        return 0;
    }
    const int32_t c = cmpeGetStatPhysicalCube(x, call->slot);
    if (c < 0 || (ns->cubes != nullptr && c >= ns->base.cubeCount)) return 0;
    TopSource src{};
    const bool table = tableSource(q, c, &src);
    if (!table && !threadSource(q, call->slot, &src)) return 0;
    if (site->second != 0 && src.base == nullptr) return table ? 0 : 1;
    int32_t L = 0, P = 0;
    firstList(x, &L);
    secondList(x, &P);
    const int64_t M = static_cast<int64_t>(L) + P;
    const int64_t base = c * M;
    double v = 0;
    bool found = false;
    if (site->second != 0) {
        found = blockValue(src.base, src.baseLength, base + L + site->index, &v);
    } else if (inBase) {
        found = blockValue(src.base, src.baseLength, base + site->index, &v);
        if (found && site->difference != 0) v = 0;   /* the base value less itself */
    } else {
        const double time = sysValue(x, CMPE_SV_SIMTIME, call->exec);
        const double rep = sysValue(x, CMPE_SV_SIMREP, call->exec);
        if (time != time || rep != rep || time < 1 || rep < 1 || time > 2147483647.0 || rep > 2147483647.0) return 0;
        const int64_t S = src.S, j = static_cast<int64_t>(rep) - src.U;
        if (j < 0 || j >= src.N) return 0;
        const int64_t first = src.first >= 0 ? src.first : ns->cubes != nullptr ? ns->cubes[c].firstHorizon : 0;
        const int64_t k = first * L * S + L * S * (static_cast<int64_t>(time) - 1) + L * j + site->index;
        found = blockValue(src.states, src.stateLength, k, &v);
        if (found && site->difference != 0) {
            double b = 0;
            found = blockValue(src.base, src.baseLength, base + site->index, &b);
            v -= b;
        }
    }
    if (found) *result = v;
    return 0;
}

extern "C" QovStatus qovrsktop_install(CmpExecutor* x) {
    return rskRegister(x, "TOP", &qovrsktop_init, &qovrsktop, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
