/*
** The per-position and per-state operations of the loader on an execution
** slot: the system variables of a market state (slots 36 to 41, 171), the
** instrument and post-valuation preparation and the per-state copies
** (slots 31 to 35) and the default portfolio (149). Pricing threads call
** them, each for its own slot; nothing here takes a lock.
*/
#include "rskhooks.h"

#include <cmath>
#include <cstring>

#include "calendar.h"
#include "qovext.h"
#include "qovrskinst.h"
#include "rskcflegs.h"
#include "rskenv.h"
#include "rskgetref.h"
#include "skmem.h"

namespace {

typedef QovStatus (*RtInstrumentInitFn)(void**, CmpExecutor*, int32_t, int32_t);

const double kMissing = skmissv_struct[SKMISS_STANDARD];

bool isMissing(double v) { return v != v; }

void put(double* p, double v) {
    if (p != nullptr) *p = v;
}

/*
** The date variables may live in the base-case state vector, which every
** pricing thread of the node shares: they are written only when their
** value changes, so threads pricing the base case of the same state only
** read them.
*/
void putDate(double* p, double v) {
    if (p != nullptr && std::memcmp(p, &v, sizeof v) != 0) *p = v;
}

double truncated(double v) { return std::trunc(v); }

/* v's whole part as a count (the conversion truncates toward zero, as truncated does). */
int32_t wholePart(double v) { return static_cast<int32_t>(v); }

/*
** The identifier copy: the source identifier (or blanks) into the slot's
** CptyId and CounterpartyId values, blank-padded and cut to their length.
*/
void copyIdentifier(CmpExecutor* x, int32_t slot, int32_t source) {
    DvxSymbol* to[2] = {x->cptySyms[CMPE_CPTY_ID], x->cptySyms[CMPE_CPTY_COUNTERPARTYID]};
    if (to[0] == nullptr && to[1] == nullptr) return;
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api->slotHandle(x->compiler, slot);
    const char* text = "";
    int64_t len = 0;
    if (source >= 0 && x->cptySyms[source] != nullptr)
        if (DvxText* t = api->charValue(x->cptySyms[source], e); t != nullptr && t->text != nullptr) {
            text = t->text;
            len = t->length;
        }
    for (DvxSymbol* s : to) {
        DvxText* v = s != nullptr ? api->charValue(s, e) : nullptr;
        if (v == nullptr || v->text == nullptr) continue;
        memset(v->text, ' ', static_cast<size_t>(v->capacity));
        memcpy(v->text, text, static_cast<size_t>(len < v->capacity ? len : v->capacity));
        v->length = v->capacity;
    }
}

/* Calls fn for each post-valuation method in list order; the first non-zero status. */
template <typename F>
QovStatus eachPostValuation(void** inst, F fn) {
    for (MethodSpec* m = rskPrivate(inst)->pvList; m != nullptr; m = m->next)
        if (QovStatus st = fn(m); st != 0) return st;
    return 0;
}

}  // namespace

/* ------------------------------------------------------------ Dates */

/*
** Slot 171: the environment's run date, else the current project's, else
** today (fix 0) or 1 January 2000, which then becomes the environment's.
*/
double rsku_getRunDate(void** inst, int32_t fix) {
    SefranePrivate* priv = rskPrivate(inst);
    if (!isMissing(priv->runDate) && priv->runDate > 0) return priv->runDate;
    Project* p = priv->currentProject;
    if (p != nullptr && !isMissing(p->runDate) && p->runDate > 0) return p->runDate;
    if (fix == 0) {
        double now[2] = {0, 0};
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr) h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_GMT, now);
        return truncated(now[0] / 86400.0);
    }
    priv->runDate = qovzmdy(1, 1, 2000);
    return priv->runDate;
}

/* Slot 40: 1 when the date is the evaluation date (when set), else the run date (when set). */
int32_t rsku_isStressStartDate(void** inst, double date) {
    SefranePrivate* priv = rskPrivate(inst);
    if (!isMissing(priv->evalDate) && priv->evalDate != 0) return date == priv->evalDate ? 1 : 0;
    if (!isMissing(priv->runDate) && priv->runDate != 0) return date == priv->runDate ? 1 : 0;
    return 0;
}

/* ------------------------------------------------- System variables of a state */

namespace {

/* The state's system variables in the order the steps below first touch them; _date_ last. */
enum StateField : int32_t {
    SF_SIMTIME, SF_SIMHORIZON, SF_NUMHORIZONS, SF_MCSIMREP, SF_BASECASE, SF_BASELINE, SF_SIMCASE, SF_SIMREP,
    SF_STATENUMBER, SF_BASEDATE, SF_DATE, SF_COUNT
};
constexpr int32_t kStateFields[SF_COUNT] = {CMPE_SV_SIMTIME,  CMPE_SV_SIMHORIZON, CMPE_SV_NUMHORIZONS, CMPE_SV_MCSIMREP,
                                            CMPE_SV_BASECASE, CMPE_SV_BASELINE,   CMPE_SV_SIMCASE,     CMPE_SV_SIMREP,
                                            CMPE_SV_STATENUMBER, CMPE_SV_BASEDATE, CMPE_SV_DATE};

/* Value addresses of the state's system variables on one slot, by StateField (null: not in the program). */
struct StateVars {
    double* at[SF_COUNT];
};

constexpr uint32_t kNoPlace = 0xFFFFFFFFu;

/*
** Where the state variables of one slot lie: their segments and offsets as
** the compiler placed them under one storage layout. Made once per slot
** executor and storage layout (rsku_instrumentInit drops a thread's plan
** of another executor), then each state's addresses are the slot's
** segment bases plus the kept offsets, so that the variables bound to a
** data vector (the state's date and replication lie in the state row)
** follow the row bound for the state. A simulation state's step
** (setPlannedStateVars) keeps the slot's table with the compiler's layout
** word, the evaluation date's day and whether the method has references
** to copy with the plan, so that a state reads the layout word and the
** table's entries without calling the compiler.
*/
struct StatePlan {
    void** instance; /* x's instance as it was */
    CmpExecutor* x;
    DvxExec* e;
    DvxCompiler* compiler; /* e is its slot `slot` */
    int32_t slot;
    const uint64_t* word;       /* the compiler's layout word (null: no such operation) */
    char* const* table;         /* e's table under layout, which stays while the word reads layout */
    uint64_t layout;            /* 0: none made */
    uint32_t segments;          /* 1 + the largest segment */
    uint32_t segment[SF_COUNT]; /* kNoPlace: no such variable */
    uint32_t offset[SF_COUNT];
    /* the distinct segments the variables lie in, each one's base when the addresses were last made
    ** and the addresses then: a state moves only the variables of the segments bound to its rows */
    uint32_t used;
    uint32_t usedSegment[SF_COUNT];
    char* usedBase[SF_COUNT];
    uint8_t firstField[SF_COUNT + 1]; /* entry u's fields: fields[firstField[u]] up to fields[firstField[u + 1]] */
    uint8_t fields[SF_COUNT];
    StateVars last;
    double evalDate; /* the evaluation date when its day was last taken, and that day */
    double evalDay;
    MethodSpec* copiesOf; /* the method copies is known for (null: none yet) */
    bool copies;          /* rskrefCopiesEachState for it on the plan's slot */
};

/* The thread's plans: for the states, and for the base case (which also sets the replication mark). */
thread_local StatePlan statePlans[2];

/* Whether plan p was made for slot `slot` of executor x as it is (its instance and compiler the same). */
inline bool planOf(const StatePlan& p, const CmpExecutor* x, int32_t slot) {
    return p.x == x && p.instance == x->instance && p.compiler == x->compiler && p.slot == slot;
}

/*
** The thread's plans, looked up once by a caller that uses them across
** calls (the compiler would otherwise look the thread's block up again
** after each call).
*/
[[gnu::noinline]] StatePlan* threadStatePlans() { return statePlans; }

/* The state variables of the step, the base case's replication mark only in the base case, as the steps use it. */
void stateSymbols(CmpExecutor* x, const SimTimeRecord* r, DvxSymbol** syms) {
    for (int32_t k = 0; k < SF_COUNT; ++k) syms[k] = x->sysVars[kStateFields[k]];
    if (r->baseCase == 0) syms[SF_MCSIMREP] = nullptr;
}

/* Plan p made for slot e; false, with no plan, while a place does not hold for the present layout. */
bool makePlan(const DvxApi* api, CmpExecutor* x, DvxExec* e, const SimTimeRecord* r, StatePlan* p) {
    DvxSymbol* syms[SF_COUNT];
    stateSymbols(x, r, syms);
    DvxPlace places[SF_COUNT] = {};
    double* at[SF_COUNT];
    p->layout = 0;
    if (api->numAddressesAt(syms, SF_COUNT, e, places, at) != QOV_OK) return false;
    uint64_t layout = 0;
    uint32_t count = 0;
    char* const* table = api->slotTable(e, &layout, &count);
    if (table == nullptr || api->slotHandle(x->compiler, r->slot) != e) return false;
    p->segments = 0;
    p->used = 0;
    for (int32_t k = 0; k < SF_COUNT; ++k) {
        if (places[k].layout != layout) return false;
        const uint32_t seg = places[k].segment;
        p->segment[k] = seg;
        p->offset[k] = places[k].offset;
        p->last.at[k] = nullptr;
        if (seg == kNoPlace) continue;
        if (seg + 1 > p->segments) p->segments = seg + 1;
        uint32_t u = 0;
        while (u < p->used && p->usedSegment[u] != seg) ++u;
        if (u == p->used) {
            p->usedSegment[u] = seg;
            p->usedBase[u] = nullptr;
            ++p->used;
        }
    }
    /* the fields grouped by their segment's entry */
    uint8_t n = 0;
    for (uint32_t u = 0; u < p->used; ++u) {
        p->firstField[u] = n;
        for (int32_t k = 0; k < SF_COUNT; ++k)
            if (p->segment[k] == p->usedSegment[u]) p->fields[n++] = static_cast<uint8_t>(k);
    }
    p->firstField[p->used] = n;
    if (p->segments > count) return false;
    p->copiesOf = nullptr;
    p->compiler = x->compiler;
    p->slot = r->slot;
    p->word = api->layoutWord != nullptr ? api->layoutWord(x->compiler) : nullptr;
    p->table = table;
    p->instance = x->instance;
    p->x = x;
    p->e = e;
    p->layout = layout;
    return true;
}

/*
** The plan's addresses following the segment bases of table: only the
** variables of a segment whose base has moved since the last call (a row
** bound anew) are made again. False when a segment has no base.
*/
inline bool followBases(StatePlan& p, char* const* table) {
    for (uint32_t u = 0; u < p.used; ++u) {
        char* base = table[p.usedSegment[u]];
        if (base == nullptr) return false;
        if (base == p.usedBase[u]) continue;
        p.usedBase[u] = base;
        for (uint32_t i = p.firstField[u]; i < p.firstField[u + 1]; ++i) {
            const uint8_t k = p.fields[i];
            p.last.at[k] = reinterpret_cast<double*>(base + p.offset[k]);
        }
    }
    return true;
}

/*
** The addresses of plan p on its slot from the slot's table, kept in the
** plan; null when the plan does not hold. Only the variables of a segment
** whose base has moved since the last call (a row bound anew) are made again.
*/
const StateVars* planAddresses(const DvxApi* api, StatePlan& p, CmpExecutor* x, DvxExec* e) {
    uint64_t layout = 0;
    uint32_t count = 0;
    char* const* table = api->slotTable(e, &layout, &count);
    if (table == nullptr || p.layout != layout || p.x != x || p.e != e || p.segments > count) return nullptr;
    return followBases(p, table) ? &p.last : nullptr;
}

/* The thread's addresses of the state variables where no plan holds. */
thread_local StateVars unplannedVars;

/*
** The addresses of the slot's state variables, through the thread's plan
** where the compiler keeps a table; they hold until the thread's next call.
*/
const StateVars* stateVars(const DvxApi* api, CmpExecutor* x, DvxExec* e, const SimTimeRecord* r) {
    if (api->slotTable != nullptr && api->numAddressesAt != nullptr) {
        StatePlan& p = statePlans[r->baseCase != 0 ? 1 : 0];
        if (const StateVars* v = planAddresses(api, p, x, e)) return v;
        if (makePlan(api, x, e, r, &p))
            if (const StateVars* v = planAddresses(api, p, x, e)) return v;
    }
    DvxSymbol* syms[SF_COUNT];
    stateSymbols(x, r, syms);
    StateVars* v = &unplannedVars;
    if (api->numAddresses(syms, SF_COUNT, e, v->at) != QOV_OK)
        for (double*& p : v->at) p = nullptr;
    return v;
}

/* The state number from the time and the replication (the variable's where there is one), else the record's. */
inline int32_t derivedStateNumber(const SimTimeRecord* r, double t, const double* rep) {
    if (isMissing(t) || t <= 0) return r->stateNumber;
    if (rep != nullptr && !isMissing(*rep)) return wholePart((*rep - 1) * r->horizonCount + t);
    if (rep != nullptr) return wholePart(t);
    return wholePart((r->replication - 1) * r->horizonCount + t);
}

/*
** The common steps of slots 37 to 39: time, horizon, horizon count, the
** base-case marks, the replication (read back when the record says -1),
** the state number and the base date.
*/
void setSimTimeVarsOn(void** inst, SimTimeRecord* r, const StateVars& v) {
    put(v.at[SF_SIMTIME], r->time == -2.0 ? kMissing : r->time);
    put(v.at[SF_SIMHORIZON], r->horizon < 0 ? kMissing : static_cast<double>(r->horizon));
    put(v.at[SF_NUMHORIZONS], static_cast<double>(r->horizonCount));
    if (r->baseCase != 0) put(v.at[SF_MCSIMREP], 1.0);
    put(v.at[SF_BASECASE], static_cast<double>(r->baseCase));
    put(v.at[SF_BASELINE], r->baseline != 0 ? 1.0 : 0.0);
    put(v.at[SF_SIMCASE], r->baseCase != 0 ? kMissing : 0.0);
    double* rep = v.at[SF_SIMREP];
    if (r->replication == -1) {
        if (rep != nullptr) r->replication = isMissing(*rep) ? -2 : wholePart(*rep);
    } else {
        put(rep, r->replication == -2 ? kMissing : static_cast<double>(r->replication));
    }
    int32_t n = r->stateNumber;
    double t = r->time == -2.0 ? kMissing : r->time;
    if (r->baseCase == 1) {
        n = 0;
    } else if (r->stateIndex >= 0) {
        n = !isMissing(t) && t >= 0 ? r->stateIndex + wholePart(t) : r->stateIndex + 1;
    } else {
        n = derivedStateNumber(r, t, rep);
    }
    r->stateNumber = n;
    put(v.at[SF_STATENUMBER], static_cast<double>(n));
    double* base = v.at[SF_BASEDATE];
    if (r->baseDateFromRunDate != 0) {
        putDate(base, rsku_getRunDate(inst, 0));
    } else if (r->baseCase != 0 && base != nullptr) {
        if (double* d = v.at[SF_DATE]; d != nullptr) putDate(base, *d);
        if (isMissing(*base)) putDate(base, rsku_getRunDate(inst, 0));
    }
}

/* The state variables of the record's slot (until the thread's next look-up). */
const StateVars& stateVarsOf(const SimTimeRecord* r) {
    CmpExecutor* x = r->executor;
    const DvxApi* api = cmpeApi(x);
    return *stateVars(api, x, api->slotHandle(x->compiler, r->slot), r);
}

/*
** A simulation state's variables (not the base case; the state number
** derived from the time and the replication read back; _date_ from the
** evaluation date or its own value) through the thread's plan of the
** states while it holds for the record's slot: what rsku_setSimTimeVars
** writes for such a record, without looking up the compiler or the
** variables' places. The plan used, or null, with nothing written, for
** another record or where the plan does not hold.
*/
StatePlan* setPlannedStateVars(void** inst, SimTimeRecord* r) {
    if (r->baseCase != 0 || r->stateIndex >= 0 || r->baseDateFromRunDate != 0 || r->keepDate != 0 ||
        r->dateFromRunDate != 0)
        return nullptr;
    StatePlan& p = threadStatePlans()[0];
    CmpExecutor* x = r->executor;
    /* the same compiler object and slot (the layout word is read only then), and the layout the
    ** plan's table was given under: the table stands, and its entries give the rows bound now */
    if (p.layout == 0 || !planOf(p, x, r->slot) || p.word == nullptr ||
        __atomic_load_n(p.word, __ATOMIC_RELAXED) != p.layout)
        return nullptr;
    if (!followBases(p, p.table)) return nullptr;
    double* const* at = p.last.at;
    const double t = r->time == -2.0 ? kMissing : r->time;
    put(at[SF_SIMTIME], t);
    put(at[SF_SIMHORIZON], r->horizon < 0 ? kMissing : static_cast<double>(r->horizon));
    put(at[SF_NUMHORIZONS], static_cast<double>(r->horizonCount));
    put(at[SF_BASECASE], 0.0);
    put(at[SF_BASELINE], r->baseline != 0 ? 1.0 : 0.0);
    put(at[SF_SIMCASE], 0.0);
    const double* rep = at[SF_SIMREP];
    r->replication = rep == nullptr ? -1 : isMissing(*rep) ? -2 : wholePart(*rep);
    r->stateNumber = derivedStateNumber(r, t, rep);
    put(at[SF_STATENUMBER], static_cast<double>(r->stateNumber));
    if (double* d = at[SF_DATE]; d != nullptr) {
        const double eval = rskPrivate(inst)->evalDate;
        if (std::memcmp(&eval, &p.evalDate, sizeof eval) != 0) {
            p.evalDate = eval;
            p.evalDay = truncated(eval);
        }
        if (!isMissing(eval) && eval != 0) putDate(d, p.evalDay);
        else if (!isMissing(*d)) putDate(d, truncated(*d));
    }
    return &p;
}

}  // namespace

void setSimTimeVarsBasic(void** inst, SimTimeRecord* r) { setSimTimeVarsOn(inst, r, stateVarsOf(r)); }

/* Slot 37: the state's variables of pricing and transformation programs, and _date_. */
void rsku_setSimTimeVars(void** inst, SimTimeRecord* r) {
    r->replication = -1;
    const StateVars& v = stateVarsOf(r);
    setSimTimeVarsOn(inst, r, v);
    double* d = v.at[SF_DATE];
    if (r->keepDate != 0 || d == nullptr) return;
    double eval = rskPrivate(inst)->evalDate;
    if (r->dateFromRunDate != 0) putDate(d, truncated(rsku_getRunDate(inst, 0)));
    else if (r->baseCase == 0 && !isMissing(eval) && eval != 0) putDate(d, truncated(eval));
    else if (!isMissing(*d)) putDate(d, truncated(*d));
}

/* Slot 38: the state's variables of post-valuation programs. */
void rsku_setSimTimeVarsPV(void** inst, SimTimeRecord* r) {
    r->replication = -1;
    setSimTimeVarsBasic(inst, r);
}

/* Slot 39: post-valuation at position level: _date_ given (or the run date), the caller's replication. */
void rsku_setSimTimeVarsPVLV(void** inst, SimTimeRecord* r, double date) {
    r->baseline = 0;
    const StateVars& v = stateVarsOf(r);
    put(v.at[SF_DATE], isMissing(date) ? rsku_getRunDate(inst, 0) : date);
    setSimTimeVarsOn(inst, r, v);
}

/* Slot 41: _ScenarioName_ of the slot: the name's first characters blank-padded, the count as length. */
void rsku_setScenarioName(void**, CmpExecutor* x, int32_t slot, const char* name) {
    const DvxApi* api = cmpeApi(x);
    DvxSymbol* s = x->sysVars[CMPE_SV_SCENARIONAME];
    DvxText* v = s != nullptr ? api->charValue(s, api->slotHandle(x->compiler, slot)) : nullptr;
    if (v == nullptr || v->text == nullptr) return;
    int64_t n = name != nullptr ? static_cast<int64_t>(strnlen(name, static_cast<size_t>(v->capacity))) : 0;
    memset(v->text, ' ', static_cast<size_t>(v->capacity));
    memcpy(v->text, name != nullptr ? name : "", static_cast<size_t>(n));
    v->length = n;
}

/* Slot 36: after the base case, the derivative references back into their targets. */
QovStatus rsku_basecaseTerm(CmpExecutor* x, int32_t slot, MethodSpec* m) {
    return rskrefUpdateMethodVarsDer(x, slot, m);
}

/* ----------------------------------------------------- Per-position hooks */

/* Slot 31: the runtime context, the method's references and the identifier copy by method kind. */
QovStatus rsku_instrumentInit(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m, int32_t kind,
                              int32_t inputKind) {
    /*
    ** The thread's plans stay for the next position while they are of this
    ** slot's executor under the same compiler: each use still checks the
    ** storage layout they were made under, so a position whose method
    ** places new variables makes them again. What a method copies each
    ** state is asked again for each position (its references are linked
    ** anew below).
    */
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api != nullptr && api->slotHandle != nullptr ? api->slotHandle(x->compiler, slot) : nullptr;
    for (StatePlan& p : statePlans) {
        p.copiesOf = nullptr;
        if (e == nullptr || p.e != e || !planOf(p, x, slot)) p.layout = 0;
    }
    void** rt = rskPrivate(inst)->andrith;
    if (QovStatus st = reinterpret_cast<RtInstrumentInitFn>(rt[QRI_INSTRUMENTINIT])(rt, x, slot, kind); st != 0)
        return st;
    if (QovStatus st = rskrefResolveMethodVars(inst, x, slot, m); st != 0) return st;
    int32_t source = -1;
    if (kind == RSK_METH_SCORING || (kind == RSK_METH_INPUT && inputKind == 2)) source = CMPE_CPTY_FROMCPTY;
    else if (kind == RSK_METH_PRICING || (kind == RSK_METH_INPUT && inputKind == 1)) source = CMPE_CPTY_FROMINST;
    copyIdentifier(x, slot, source);
    return 0;
}

/* Slot 32: the identifier from the instrument, then every post-valuation method's references. */
QovStatus rsku_postvarInit(void** inst, CmpExecutor* x, int32_t slot) {
    copyIdentifier(x, slot, CMPE_CPTY_FROMINST);
    return eachPostValuation(inst, [&](MethodSpec* m) { return rskrefResolveMethodVars(inst, x, slot, m); });
}

/* Slot 33: the state's system variables, the method's references and the cash-flow counts. */
QovStatus rsku_mktstateInit(void** inst, SimTimeRecord* r, MethodSpec* m) {
    r->dateFromRunDate = 0;
    StatePlan* p = setPlannedStateVars(inst, r);
    if (p == nullptr) rsku_setSimTimeVars(inst, r);
    if (m == nullptr) return static_cast<QovStatus>(-1);
    CmpExecutor* x = r->executor;
    /* what the method has to copy is fixed once its references are linked: asked once per plan */
    bool copies = false;
    if (p == nullptr) {
        copies = rskrefCopiesEachState(m, r->slot) != 0;
    } else {
        if (p->copiesOf != m) {
            p->copies = rskrefCopiesEachState(m, r->slot) != 0;
            p->copiesOf = m;
        }
        copies = p->copies;
    }
    if (copies)
        if (QovStatus st = rskrefUpdateMethodVars(inst, x, r->slot, m); st != 0) return st;
    return cfMethodHasCounts(inst, x) ? cfMethodInitCounts(inst, x, r->slot) : 0;
}

/* Slot 34: every post-valuation method's references for the state. */
QovStatus rsku_mktstatePostvarInit(void** inst, CmpExecutor* x, int32_t slot) {
    return eachPostValuation(inst, [&](MethodSpec* m) { return rskrefUpdateMethodVars(inst, x, slot, m); });
}

/* Slot 35: the post-valuation state's variables, then the scoring method's references. */
QovStatus rsku_mktstatePostvarScoreInit(void** inst, CmpExecutor* x, int32_t slot, SimTimeRecord* r, MethodSpec* m) {
    rsku_setSimTimeVarsPV(inst, r);
    return rskrefUpdateMethodVars(inst, x, slot, m);
}
