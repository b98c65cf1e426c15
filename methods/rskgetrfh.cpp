/*
** GET_RF_BY_HORIZON and WATERFALL of compiled methods: a risk factor's
** value at a horizon relative to the priced one, read from the economic
** history, the base case, the slot's stress scenario, a DISTRIBUTE run's
** analysis scenario or the pricing thread's simulated market states; and
** the first non-missing value of several. Installed for the Captains' kinds.
*/
#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "rsksymbols.h"
#include "skmem.h"

namespace {

constexpr uint8_t kUnchecked = 254;
constexpr uint8_t kByName = 255;
constexpr uint8_t kByReference = 1;
constexpr int32_t kErrorLimit = 20;
constexpr int32_t kRunDistribute = 6;
constexpr double kWhole = 1.053671212772351e-8;
constexpr int32_t kNameCap = 256;
const char* const kRfh = "GET_RF_BY_HORIZON";
const char* const kWaterfall = "WATERFALL";

/* One risk-factor argument of a call site on one slot (GET_RF_BY_HORIZON: its only one). */
struct RfhArg {
    uint8_t         state;        /* kUnchecked, kByName or kByReference */
    uint8_t         disabled;     /* 1: not allowed in this method or block (first record of a slot) */
    uint8_t         scenChosen;   /* 1: the DISTRIBUTE scenario was chosen (possibly none) */
    uint8_t         reserved3;
    int32_t         scenArg;      /* 1: argument 3 names the scenario */
    int32_t         scenNeeded;   /* 1: a DISTRIBUTE run's scenario is still to be found */
    int32_t         reserved12;
    RefVarSpec*     ref;          /* cached reference variable */
    int64_t         refKey;       /* instrument or counterparty number it was found for, -1 none */
    DvxSymbol*      symbol;       /* cached risk-factor symbol */
    const NameInfo* entry;        /* and its index entry */
    StressScenario* scenario;     /* the chosen DISTRIBUTE scenario, or null */
    uint8_t         pad[72];      /* keeps neighbouring slots' records off one cache line */
};
static_assert(sizeof(RfhArg) == 128);

/* The records of a call site: args per slot, slot after slot. */
struct RfhSite {
    int32_t slots;
    int32_t args;
    RfhArg* records;
};

/* The per-function counters of a slot. */
struct Counters {
    int32_t*    errors;
    int32_t*    messaged;
    const char* fn;
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

QovrskPrivate* computeOf(CmpExecutor* x) { return static_cast<QovrskPrivate*>(x->instance[QRI_W_COMPUTE]); }

/* The run type of the pricing instance's run options (0 without one). */
int32_t runTypeOf(const QovrskPrivate* q) {
    if (q == nullptr) return 0;
    if (q->options != nullptr) return q->options->runType;
    return q->node != nullptr ? q->node->options.runType : 0;
}

/* The pricing thread of an execution slot, or null. */
ThreadCtx* threadOf(const QovrskPrivate* q, int32_t slot) {
    if (q == nullptr || q->threads == nullptr || slot < 0 || slot >= q->threadCount) return nullptr;
    return q->threads[slot];
}

/* Allocates per-slot records (args each) from the instance pool, state 254, key -1; null after message 1. */
RfhSite* allocSite(DvxCall* call, int32_t args, QOVJournal* jnl) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    int32_t slots = apiOf(call)->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    uint64_t bytes = sizeof(RfhSite) + sizeof(RfhArg) * static_cast<uint64_t>(slots) * static_cast<uint64_t>(args);
    auto* site = static_cast<RfhSite*>(qovmAllocTracker(__FILE__, __LINE__, rskInstPool(x->instance), bytes, QOV_ALLOC_ZERO));
    if (site == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return nullptr;
    }
    site->slots = slots;
    site->args = args;
    site->records = reinterpret_cast<RfhArg*>(site + 1);
    for (int64_t i = 0; i < static_cast<int64_t>(slots) * args; ++i) {
        site->records[i].state = kUnchecked;
        site->records[i].refKey = -1;
    }
    apiOf(call)->setSiteData(call, site);
    cmpeGetRfhCalled(x);
    return site;
}

/*
** Compile-time check of GET_RF_BY_HORIZON: 2 arguments, or 3 in an input
** method (303, 305, 306); a numeric relative horizon (304); in a
** DISTRIBUTE run the scenario flags and a character scenario (307).
*/
int32_t getrfh_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc == 3) {
        MethodSpec* m = cmpeGetParseMethodStruct(x);
        if (m == nullptr) return rskRefuse(jnl, 305);
        if (m->kind != RSK_METH_INPUT) return rskRefuse(jnl, 306);
    } else if (call->argc != 2) {
        return rskRefuse(jnl, 303);
    }
    DvxArgDesc rel{};
    api->argDesc(call, 2, &rel);
    if (rel.type != 'n') return rskRefuse(jnl, 304);
    int32_t scenArg = 0;
    int32_t scenNeeded = 0;
    if (runTypeOf(computeOf(x)) == kRunDistribute) {
        scenNeeded = 1;
        if (call->argc == 3) {
            DvxArgDesc sc{};
            api->argDesc(call, 3, &sc);
            if (sc.type != 'c' || (sc.form != DVX_FORM_LITERAL && sc.form != DVX_FORM_VARIABLE))
                return rskRefuse(jnl, 307);
            scenArg = 1;
        }
    }
    RfhSite* site = allocSite(call, 1, jnl);
    if (site == nullptr) return 1;
    for (int32_t s = 0; s < site->slots; ++s) {
        site->records[s].scenArg = scenArg;
        site->records[s].scenNeeded = scenNeeded;
    }
    return 0;
}

/* Compile-time check of WATERFALL: at least 2 arguments (697), a numeric first (698), values after it (699). */
int32_t waterfall_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (call->argc < 2) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(697));
        return 1;
    }
    DvxArgDesc rel{};
    api->argDesc(call, 1, &rel);
    if (rel.type != 'n') {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(698));
        return 1;
    }
    for (int32_t i = 2; i <= call->argc; ++i) {
        DvxArgDesc d{};
        api->argDesc(call, i, &d);
        if (d.form != DVX_FORM_VARIABLE && d.form != DVX_FORM_LITERAL && d.form != DVX_FORM_EXPR) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(699), d.textLen, d.text);
            return 1;
        }
    }
    return allocSite(call, call->argc - 1, jnl) != nullptr ? 0 : 1;
}

/* The name of a block code for message 700. */
const char* blockName(int32_t block) {
    switch (block) {
        case DVX_BLOCK_INIT: return "INIT";
        case DVX_BLOCK_INST_TERM: return "INST_TERM";
        case DVX_BLOCK_TERM: return "TERM";
        default: return "";
    }
}

/*
** First run of a call site on a slot: the method type (701) and block
** (700) must allow horizon lookups, else the slot's call is disabled;
** then each risk-factor argument (first 1 of GET_RF_BY_HORIZON, 2 on of
** WATERFALL) is taken by name or through a reference variable.
*/
void firstRun(DvxCall* call, RfhArg* recs, int32_t count, int32_t firstArg, const char* fn, QOVJournal* jnl) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    MethodSpec* m = cmpeGetMethodStruct(x, call->slot);
    int32_t kind = m != nullptr ? m->kind : 0;
    if (kind != 2 && kind != 3 && kind != 5 && kind != 9 && kind != 11 && kind != 17) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(701), fn, qovrskGetMethodString(kind));
        recs[0].disabled = 1;
        return;
    }
    int32_t block = cmpeGetMethodBlock(x, call->slot);
    if (block == DVX_BLOCK_INIT || block == DVX_BLOCK_INST_TERM || block == DVX_BLOCK_TERM) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(700), fn, blockName(block));
        recs[0].disabled = 1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        DvxArgDesc d{};
        api->argDesc(call, firstArg + i, &d);
        recs[i].state = kByName;
        if (d.type == 'n' && d.textLen > 0 && memchr(d.text, '.', static_cast<size_t>(d.textLen)) != nullptr &&
            rskMethodReference(x->instance, m, call->slot, d.text, d.textLen) != nullptr)
            recs[i].state = kByReference;
    }
}

/*
** The symbol of risk-factor argument k with its record: a character
** value names a variable or a reference variable; a numeric argument
** resolved through a reference is looked up again when the instrument (or
** counterparty) changes; any other argument is itself. Null when none.
*/
DvxSymbol* symbolOf(DvxCall* call, int32_t k, RfhArg* r, bool* literal, double* value) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    *literal = false;
    if (d.type == 'c') {
        const DvxText* t = api->argText(call, k);
        int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        if (len <= 0 || len > kNameCap) return nullptr;
        if (memchr(t->text, '.', static_cast<size_t>(len)) == nullptr)
            return api->findSymbol(call->compiler, t->text, len, nullptr);
        MethodSpec* m = cmpeGetMethodStruct(x, call->slot);
        return rskReferenceTarget(rskMethodReference(x->instance, m, call->slot, t->text, len), call->slot);
    }
    if (r->state == kByReference) {
        int64_t key = cmpeGetRunStage(x, call->slot) == 1 ? cmpeGetCptyNum(x, call->slot) : cmpeGetInstNum(x, call->slot);
        if (key != r->refKey || r->ref == nullptr) {
            r->ref = rskMethodReference(x->instance, cmpeGetMethodStruct(x, call->slot), call->slot, d.text, d.textLen);
            r->refKey = key;
        }
        return rskReferenceTarget(r->ref, call->slot);
    }
    if (d.form == DVX_FORM_LITERAL || d.symbol == nullptr) {
        const double* v = api->argNum(call, k);
        *literal = true;
        *value = v != nullptr ? *v : skMissVal('.');
        return nullptr;
    }
    return d.symbol;
}

/* Writes a limited message (311 to 313) of a slot's function: 20, then 851 once. */
void limited(QOVJournal* jnl, const Counters& c, int32_t n, int32_t len, const char* name) {
    if (jnl == nullptr || c.errors == nullptr) return;
    int32_t k = (*c.errors)++;
    if (k < kErrorLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(n), len, name, c.fn);
    else if (k == kErrorLimit) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(851), c.fn);
}

/* The index entry of a symbol (cached with it); null after message 312 or 313. */
const NameInfo* entryOf(DvxCall* call, RfhArg* r, DvxSymbol* s, QOVJournal* jnl, const Counters& c) {
    if (s == r->symbol && r->entry != nullptr) return r->entry;
    auto* x = static_cast<CmpExecutor*>(call->context);
    int16_t len = 0;
    const char* name = apiOf(call)->symbolName(s, &len);
    auto* hash = static_cast<QovRskHash*>(x->instance[QRI_W_RFLOOKUP]);
    auto* e = static_cast<const NameInfo*>(findHashVarGeneric(hash, name, len));
    if (e == nullptr) {
        limited(jnl, c, r->state == kByReference ? 312 : 313, len, name);
        return nullptr;
    }
    r->symbol = s;
    r->entry = e;
    return e;
}

/* The value at a byte offset of a data vector, or missing. */
double at(const double* row, const NameInfo* e) {
    if (row == nullptr || e->attr[1] < 0) return skMissVal('.');
    return row[e->attr[1] / static_cast<int32_t>(sizeof(double))];
}

/* The history value k rows before the newest (0 the newest), or missing. */
double historyValue(void** inst, const NameInfo* e, int32_t k) {
    const auto* cols = static_cast<const int32_t*>(inst[QRI_W_HISTCOLUMNS]);
    auto colCount = static_cast<int32_t>(reinterpret_cast<intptr_t>(inst[QRI_W_HISTCOLUMNCOUNT]));
    const auto* order = static_cast<const int32_t*>(inst[QRI_W_HISTORDER]);
    auto orderCount = static_cast<int32_t>(reinterpret_cast<intptr_t>(inst[QRI_W_HISTORDERCOUNT]));
    const auto* table = static_cast<const EconHistoryRows*>(inst[QRI_W_HISTROWS]);
    int32_t rf = e->attr[4];
    if (cols == nullptr || order == nullptr || table == nullptr || table->data == nullptr || rf < 0 || rf >= colCount)
        return skMissVal('.');
    int32_t col = cols[rf];
    if (col < 0 || k < 0 || k >= orderCount || col + static_cast<int32_t>(sizeof(double)) > table->stride)
        return skMissVal('.');
    int32_t row = order[orderCount - 1 - k];
    if (row < 0 || row >= table->rows) return skMissVal('.');
    double v;
    memcpy(&v, table->data + static_cast<int64_t>(row) * table->stride + col, sizeof v);
    return v;
}

/* Row h (from 0) of a scenario's rows of width doubles, or null. */
const double* scenarioRow(const StressScenario* sc, int32_t h, int32_t width) {
    if (sc == nullptr || sc->states == nullptr || h < 0 || h >= sc->rows || width <= 0) return nullptr;
    return sc->states + static_cast<int64_t>(h) * width;
}

/* The value of horizon H > 0 in a scenario's rows. */
double scenarioValue(const StressScenario* sc, int32_t H, int32_t width, const NameInfo* e) {
    if (sc == nullptr) return skMissVal('.');
    if (sc->startsAtZero != 0) ++H;
    if (H > sc->rows) return skMissVal('.');
    return at(scenarioRow(sc, H - 1, width), e);
}

/*
** The DISTRIBUTE scenario of a call on a slot: chosen once (a literal or
** the two-argument form, also when none is found), or at every call for
** a variable; messages 308, 309 and 310. Null when there is none.
*/
StressScenario* distributeScenario(DvxCall* call, RfhArg* r, const QovrskPrivate* q, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    bool variable = r->scenArg != 0 && api->argDesc(call, 3, &d) == QOV_OK && d.form != DVX_FORM_LITERAL;
    if (r->scenChosen != 0 && !variable) return r->scenario;
    r->scenChosen = 1;
    r->scenario = nullptr;
    StressScenario* list = q->analysisScenarios;
    if (r->scenArg == 0) {
        if (list == nullptr || list->next != nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(list == nullptr ? 309 : 308));
            return nullptr;
        }
        return r->scenario = list;
    }
    const DvxText* t = api->argText(call, 3);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    QOVCollator* coll = rskCollation(static_cast<CmpExecutor*>(call->context)->instance);
    for (StressScenario* s = list; s != nullptr && len > 0; s = s->next)
        if (static_cast<int32_t>(strnlen(s->name, sizeof s->name)) == len && qovtwvCompup(coll, s->name, t->text, len) == 0)
            return r->scenario = s;
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(310), len, t != nullptr ? t->text : "");
    return nullptr;
}

/* The numeric value of a system variable on the call's slot, or missing. */
double sysValue(DvxCall* call, int32_t which) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    DvxSymbol* s = x->sysVars[which];
    const double* v = s != nullptr ? apiOf(call)->numAddress(s, call->exec) : nullptr;
    return v != nullptr ? *v : skMissVal('.');
}

/*
** The horizons of a physical cube: the node's record of it (its own count,
** or the run's when it has none); without a node state, the compute
** object's record of the cube or its horizon count.
*/
int32_t cubeHorizons(const QovrskPrivate* q, int32_t cube) {
    if (const NodeState* ns = q->node; ns != nullptr) {
        if (ns->cubes != nullptr && cube >= 0 && cube < ns->base.cubeCount && ns->cubes[cube].horizonCount > 0)
            return ns->cubes[cube].horizonCount;
        return ns->horizons;
    }
    return q->cubes != nullptr && cube >= 0 && cube < q->shape.cubeCount ? q->cubes[cube].horizons : q->shape.horizons;
}

/* The risk factor of entry e relhorizon horizons from the priced one (message 314 once per slot). */
double getrfh_value(DvxCall* call, RfhArg* r, const NameInfo* e, double rel, QOVJournal* jnl, const Counters& c) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    if (rel != rel) return skMissVal('.');
    double t = std::trunc(rel);
    if (std::fabs(t - rel) > kWhole && c.messaged != nullptr && *c.messaged == 0) {
        *c.messaged = 1;
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(314), rel, c.fn);
    }
    double time = sysValue(call, CMPE_SV_SIMTIME);
    double s = time == time ? std::trunc(time) : 0.0;
    double target = std::trunc(t + s);
    if (target < -2147483647.0 || target > 2147483647.0) return skMissVal('.');
    auto H = static_cast<int32_t>(target);
    if (H < 0) return historyValue(x->instance, e, -H - 1);
    const QovrskPrivate* q = computeOf(x);
    const ThreadCtx* th = threadOf(q, call->slot);
    if (q == nullptr || th == nullptr) return skMissVal('.');
    auto* stress = q->stressMode != 0 ? static_cast<StressScenario*>(cmpeGetStressScenario(x, call->slot)) : nullptr;
    if (H == 0) {
        if (stress != nullptr && stress->startsAtZero != 0) return at(scenarioRow(stress, 0, th->stateWidth), e);
        return at(th->baseState, e);
    }
    if (runTypeOf(q) == kRunDistribute) {
        if (r->scenNeeded == 0) return skMissVal('.');
        return scenarioValue(distributeScenario(call, r, q, jnl), H, th->stateWidth, e);
    }
    if (q->stressMode != 0) return scenarioValue(stress, H, th->stateWidth, e);
    if (H > cubeHorizons(q, cmpeGetStatPhysicalCube(x, call->slot))) return skMissVal('.');
    double rep = sysValue(call, CMPE_SV_SIMREP);
    if (rep != rep || th->stateBlock == nullptr) return skMissVal('.');
    double k = std::trunc(rep) - th->absFirstState;
    if (k < 0 || k >= th->stateCount) return skMissVal('.');
    int64_t state = static_cast<int64_t>(H - 1) * th->stateCount + static_cast<int64_t>(k);
    return at(th->stateBlock + state * th->stateWidth, e);
}

/* The records of a call on its slot, or null. */
RfhArg* recordsOf(DvxCall* call) {
    auto* site = static_cast<RfhSite*>(apiOf(call)->getSiteData(call));
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return nullptr;
    return &site->records[static_cast<int64_t>(call->slot) * site->args];
}

/*
** The value of one risk-factor argument k at relative horizon rel:
** a literal is its own value; else through the index (311 to 313).
*/
double argumentValue(DvxCall* call, int32_t k, RfhArg* r, double rel, QOVJournal* jnl, const Counters& c) {
    bool literal = false;
    double value = skMissVal('.');
    DvxSymbol* s = symbolOf(call, k, r, &literal, &value);
    if (literal) return value;
    if (s == nullptr) {
        DvxArgDesc d{};
        apiOf(call)->argDesc(call, k, &d);
        limited(jnl, c, 311, d.textLen, d.text);
        return skMissVal('.');
    }
    const NameInfo* e = entryOf(call, r, s, jnl, c);
    return e != nullptr ? getrfh_value(call, r, e, rel, jnl, c) : skMissVal('.');
}

/* Run of GET_RF_BY_HORIZON. */
int32_t getrfh(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    RfhArg* r = recordsOf(call);
    if (r == nullptr || r->disabled != 0) return 0;
    QOVJournal* jnl = rskExecJnl(call);
    if (r->state == kUnchecked) firstRun(call, r, 1, 1, kRfh, jnl);
    if (r->disabled != 0) return 0;
    RuntimeCtx* ctx = cmpeGetRuntimeCtx(static_cast<CmpExecutor*>(call->context), call->slot);
    Counters c{ctx != nullptr ? &ctx->rfhErrors : nullptr, ctx != nullptr ? &ctx->rfhMessaged : nullptr, kRfh};
    const double* rel = api->argNum(call, 2);
    *result = argumentValue(call, 1, r, rel != nullptr ? *rel : skMissVal('.'), jnl, c);
    return 0;
}

/* Run of WATERFALL: the first argument value that is not missing. */
int32_t waterfall(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    RfhArg* recs = recordsOf(call);
    if (recs == nullptr || recs[0].disabled != 0) return 0;
    QOVJournal* jnl = rskExecJnl(call);
    if (recs[0].state == kUnchecked) firstRun(call, recs, call->argc - 1, 2, kWaterfall, jnl);
    if (recs[0].disabled != 0) return 0;
    RuntimeCtx* ctx = cmpeGetRuntimeCtx(static_cast<CmpExecutor*>(call->context), call->slot);
    Counters c{ctx != nullptr ? &ctx->waterfallErrors : nullptr, ctx != nullptr ? &ctx->waterfallMessaged : nullptr,
               kWaterfall};
    const double* relp = api->argNum(call, 1);
    double rel = relp != nullptr ? *relp : skMissVal('.');
    for (int32_t k = 2; k <= call->argc; ++k) {
        double v = argumentValue(call, k, &recs[k - 2], rel, jnl, c);
        if (v == v) {
            *result = v;
            break;
        }
    }
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskgetrfh_install(CmpExecutor* x) {
    QovStatus st = rskRegister(x, kRfh, &getrfh_init, &getrfh, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
    if (st != QOV_OK) return st;
    return rskRegister(x, kWaterfall, &waterfall_init, &waterfall, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
