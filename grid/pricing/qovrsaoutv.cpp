/*
** Output variables of a pricing program: creation with the position
** variables, registration with the descriptors' switches, value
** processing per position and state, roll-up weighting and the mitigant
** test. Created by the pricing set-up; run by position pricing on every
** pricing thread, each with its own execution slot and rows.
*/
#include "grid/pricing/qovrsaoutv.h"

#include <cmath>
#include <cstring>
#include <new>

#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrskconst.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "qovpoolrec.h"

namespace {

constexpr double kSmall = QOVRSK_WEIGHT_FLOOR;
constexpr double kLarge = QOVRSK_LARGE;

/* The named variables, by slot, and their lengths. */
struct NamedVar {
    const char* name;
    int32_t     length;
};
constexpr NamedVar kNamed[OUTV_SLOT_COUNT] = {
    {"_value_", 7},         {"Value", 5},           {"Exposure", 8},      {"NegExp", 6},
    {"HoldingAdjustment", 17}, {"_cash_", 6},       {"CollateralValue", 15}, {"_mitigant_adjval_", 17},
    {"_adjexposure_", 13},  {"_adjnegexp_", 11},
};

typedef int32_t (*OutVarsFn)(void**, OutVarSpec**);
typedef QOVCollator* (*CollatorFn)(void**);
typedef double (*FxSpotFn)(CmpExecutor*, DvxExec*, const char*, uint8_t);
typedef QovStatus (*StoreSpotFn)(void**, const char*, double);

bool missing(double x) { return x != x; }

/* The address of a position variable's value on e, or null. */
const double* numOf(const QovRsaOutV* o, DvxSymbol* s, DvxExec* e) {
    return s != nullptr && e != nullptr ? o->api->numAddress(s, e) : nullptr;
}

/* The double of a named slot in the first row, or null when not registered. */
double* slotOf(const QovRsaOutV* o, int32_t slot, double* firstRow) {
    const int64_t at = o->named[slot].offset;
    return at >= 0 && firstRow != nullptr ? reinterpret_cast<double*>(reinterpret_cast<char*>(firstRow) + at) : nullptr;
}

/* The double of an ordinary variable in its row, or null without that row. */
double* varOf(const OutvVar* v, double* firstRow, double* secondRow) {
    double* row = v->row == 0 ? firstRow : secondRow;
    return row != nullptr ? reinterpret_cast<double*>(reinterpret_cast<char*>(row) + v->offset) : nullptr;
}

/* The descriptor of name among a loader list (same length, case-blind), or null. */
const OutVarSpec* findIn(const QovRsaOutV* o, int32_t slot, const char* name, int32_t length) {
    if (o->loader == nullptr || o->loader[slot] == nullptr) return nullptr;
    OutVarSpec* list = nullptr;
    reinterpret_cast<OutVarsFn>(o->loader[slot])(o->loader, &list);
    QOVCollator* coll = o->loader[RSKU_GETSMH] != nullptr ? reinterpret_cast<CollatorFn>(o->loader[RSKU_GETSMH])(o->loader)
                                                          : nullptr;
    for (const OutVarSpec* d = list; d != nullptr; d = d->next)
        if (static_cast<int32_t>(strnlen(d->name, 32)) == length && qovtwvCompup(coll, d->name, name, length) == 0)
            return d;
    return nullptr;
}

const OutVarSpec* describe(const QovRsaOutV* o, const char* name, int32_t length) {
    const OutVarSpec* d = findIn(o, RSKU_GETOUTVARS, name, length);
    return d != nullptr ? d : findIn(o, RSKU_GETUSEROUTVARS, name, length);
}

/* The length of name without a trailing "_", or without "_" and trailing digits; -1 when neither. */
int32_t shortenedLength(const char* name, int32_t length) {
    if (length > 0 && name[length - 1] == '_') return length - 1;
    int32_t k = length;
    while (k > 0 && name[k - 1] >= '0' && name[k - 1] <= '9') --k;
    if (k < length && k > 0 && name[k - 1] == '_') return k - 1;
    return -1;
}

uint8_t flagsOf(const OutVarSpec* d) {
    if (d == nullptr) return OUTV_F_DEFAULT;
    uint8_t f = 0;
    if (d->options[0] == 1) f |= OUTV_F_HOLDING;
    if (d->options[1] == 1) f |= OUTV_F_SHORTPOS;
    if (d->options[2] == 1) f |= OUTV_F_FX;
    if (d->options[3] == 1) f |= OUTV_F_ALPOS;
    switch (d->options[8]) {
        case 1: f |= OUTV_F_ROLLUP1; break;
        case 2: f |= OUTV_F_ROLLUP2; break;
        case 3: f |= OUTV_F_ROLLUP3; break;
        default: break;
    }
    return f;
}

double guardedScale(double x, double m) { return qovrsaOutvScaled(x, m); }

/* The missing-FX note of a position on slot 0 of the price-line task, at most warnLimit times. */
void noteMissingFx(QovRsaOutV* o, const OutvProcessArgs* a, DvxExec* e) {
    if (a->positionId == nullptr || a->slot != 0 || a->taskKind != TASK_PRICE_LINES) return;
    const int32_t seen = o->warnings.fetch_add(1, std::memory_order_relaxed);
    if (seen >= o->warnLimit) return;
    int32_t idLength = a->positionIdLength;
    while (idLength > 0 && a->positionId[idLength - 1] == ' ') --idLength;
    const DvxText* ccy = o->currency != nullptr ? o->api->charValue(o->currency, e) : nullptr;
    const char* code = ccy != nullptr && ccy->text != nullptr ? ccy->text : "   ";
    QOVJournal* j = o->executor != nullptr && o->executor->compiler != nullptr ? o->api->compileJournal(o->executor->compiler)
                                                                               : nullptr;
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_NOTE, OUTV_S_NO_FX, idLength, a->positionId, 3, code);
}

}  // namespace

QovRsaOutV* qovrsaOutvInit(void** loader, CmpExecutor* x, const QovrskPrivate* q, int32_t cashFlows, int32_t fx,
                           QOVJournal* journal) {
    const DvxApi* api = q != nullptr ? qovrskProgramApi(q) : nullptr;
    QOVHandle* h = q != nullptr && qovrskHostOf(q) != nullptr ? qovrskHostOf(q) : Exported_QOVHandle;
    if (api == nullptr || h == nullptr || x == nullptr) return nullptr;
    auto* o = qovPoolRecord<QovRsaOutV>(h, L"QovRsaOutV", journal);
    if (o == nullptr) return nullptr;
    QOVPool* pool = o->pool;
    o->host = h;
    o->loader = loader;
    o->executor = x;
    o->api = api;
    for (OutvVar& v : o->named) v.offset = -1;
    DvxCompiler* c = x->compiler;
    o->shortPosition = api->findSymbol(c, "ShortPosition", 13, nullptr);
    o->holding = api->findSymbol(c, "Holding", 7, nullptr);
    if (fx != 0) o->currency = api->findSymbol(c, "Currency", 8, nullptr);
    o->collateral = api->findSymbol(c, "Collateral", 10, nullptr);
    o->alPosition = api->findSymbol(c, "ALPosition", 10, nullptr);
    o->netting = q != nullptr ? qovrskNettingOf(q) : 0;
    o->warnLimit = 10;
    if (cashFlows != 0) {
        o->cashFlows = qovrsaCFInit(o, loader, x, journal, q);
        if (o->cashFlows == nullptr) {
            pool->destroy(pool);
            return nullptr;
        }
    }
    return o;
}

int32_t qovrsaOutvRegisterVar(QovRsaOutV* o, const char* name, int32_t length, int64_t offset, int32_t row,
                              int32_t passive) {
    if (o == nullptr || name == nullptr || length <= 0) return -1;
    for (int32_t s = 0; s < OUTV_SLOT_COUNT; ++s) {
        if (kNamed[s].length != length || qovtwvCompup(nullptr, kNamed[s].name, name, length) != 0) continue;
        o->named[s].offset = offset;
        if (s != OUTV_CASH) return 0;
        break;
    }
    if (o->varCount == o->orderCapacity) {
        const int32_t cap = o->orderCapacity < 16 ? 16 : o->orderCapacity * 2;
        auto* grown = static_cast<OutvVar**>(o->pool->alloc(o->pool, static_cast<uint64_t>(cap) * sizeof(OutvVar*), 0));
        if (grown == nullptr) return -1;
        if (o->order != nullptr) {
            std::memcpy(grown + 1, o->order, static_cast<size_t>(o->varCount) * sizeof(OutvVar*));
            o->pool->free(o->pool, o->order);
        }
        o->order = grown;
        o->orderCapacity = cap;
    } else if (o->varCount > 0) {
        std::memmove(o->order + 1, o->order, static_cast<size_t>(o->varCount) * sizeof(OutvVar*));
    }
    auto* v = static_cast<OutvVar*>(o->pool->alloc(o->pool, sizeof(OutvVar), QOV_ALLOC_ZERO));
    if (v == nullptr) {
        if (o->varCount > 0) std::memmove(o->order, o->order + 1, static_cast<size_t>(o->varCount) * sizeof(OutvVar*));
        return -1;
    }
    v->offset = offset;
    v->row = static_cast<uint8_t>(row != 0 ? 1 : 0);
    v->passive = static_cast<uint8_t>(passive != 0 ? 1 : 0);
    const OutVarSpec* d = describe(o, name, length);
    if (d == nullptr) {
        const int32_t k = shortenedLength(name, length);
        if (k > 0) d = describe(o, name, k);
    }
    v->flags = flagsOf(d);
    v->next = o->vars;
    o->vars = v;
    o->order[0] = v;
    ++o->varCount;
    return 0;
}

namespace {

/* The FX spot of the currency value ccy on slot e (the position has a Currency variable). */
double fxSpotOf(QovRsaOutV* o, DvxExec* e, const DvxText* ccy, int32_t storeSpot) {
    void** rt = o->executor != nullptr ? o->executor->instance : nullptr;
    if (ccy == nullptr || ccy->text == nullptr || rt == nullptr || rt[QRI_GETFXSPOT] == nullptr) return qovrskMissing();
    char code[4] = {' ', ' ', ' ', 0};
    std::memcpy(code, ccy->text, static_cast<size_t>(ccy->length < 3 ? (ccy->length < 0 ? 0 : ccy->length) : 3));
    /* the lookup warns, naming the currency pair, when it finds no FX spot */
    double s = reinterpret_cast<FxSpotFn>(rt[QRI_GETFXSPOT])(o->executor, e, code, 1);
    if (missing(s) || s < 0) s = qovrskMissing();
    if (storeSpot != 0 && rt[50] != nullptr) reinterpret_cast<StoreSpotFn>(rt[50])(rt, code, s);
    return s;
}

typedef RuntimeCtx* (*RuntimeCtxFn)(CmpExecutor*, int32_t);

constexpr double kTinyRate = 1e-8; /* a pair value the FX-spot lookup refuses to invert */
/* the segment of a place whose variable has no numeric value */
constexpr uint32_t kNoPlace = 0xFFFFFFFFu;

/*
** The spot of currency ccy on slot e for the position's first state, and
** how its further states have it: the lookup is made afresh (the slot's
** FX record forgets its last currency), so the record then tells the pair
** it found; a currency it returns 1 for without a lookup is blank or the
** numeraire.
*/
double bindFxSpot(QovRsaOutV* o, DvxExec* e, const DvxText* ccy, OutvKept* k, int32_t storeSpot) {
    void** rt = o->executor != nullptr ? o->executor->instance : nullptr;
    RuntimeCtx* r = rt != nullptr && rt[QRI_GETRUNTIMECTX] != nullptr && e != nullptr
                        ? reinterpret_cast<RuntimeCtxFn>(rt[QRI_GETRUNTIMECTX])(o->executor, o->api->slotOf(e))
                        : nullptr;
    k->fx = OUTV_FX_LOOKUP;
    if (r == nullptr) return fxSpotOf(o, e, ccy, storeSpot);
    r->fxSpot.lookedUp = 0;
    const double s = fxSpotOf(o, e, ccy, storeSpot);
    if (r->fxSpot.lookedUp == 0) {
        if (s == 1.0) k->fx = OUTV_FX_ONE;
    } else if (r->fxSpot.pair != nullptr) {
        k->pair = r->fxSpot.pair;
        k->fx = r->fxSpot.inverse != 0 ? OUTV_FX_INVERSE : OUTV_FX_PAIR;
    }
    return s;
}

/* The spot from the bound pair's value at pv (null: it has none), as the lookup gives it. */
double boundFxSpot(const OutvKept* k, const double* pv) {
    if (k->fx == OUTV_FX_ONE) return 1.0;
    if (pv == nullptr) return qovrskMissing();
    double s = *pv;
    if (k->fx == OUTV_FX_INVERSE) s = s != s || std::fabs(s) < kTinyRate ? qovrskMissing() : 1.0 / s;
    return missing(s) || s < 0 ? qovrskMissing() : s;
}

/*
** The addresses of the n variables s on slot e through the places of
** list: straight from the slot's segment table while its layout is the
** one the list was made under, else through the compiler's kept look-up.
*/
void addressesOf(const QovRsaOutV* o, DvxSymbol* const* s, int32_t n, DvxExec* e, DvxPlaceList* list, double** out) {
    const DvxApi* api = o->api;
    if (api->numAddressesKept == nullptr) {
        api->numAddresses(s, n, e, out);
        return;
    }
    if (list->layout != 0 && list->count == n && api->slotTable != nullptr) {
        uint64_t layout = 0;
        uint32_t count = 0;
        char* const* table = api->slotTable(e, &layout, &count);
        if (table != nullptr && layout == list->layout && list->segments <= count) {
            int32_t i = 0;
            for (; i < n; ++i) {
                const DvxPlace& p = list->places[i];
                if (p.symbol != s[i]) break;
                if (p.segment == kNoPlace) {
                    out[i] = nullptr;
                    continue;
                }
                char* base = table[p.segment];
                if (base == nullptr) break;
                out[i] = reinterpret_cast<double*>(base + p.offset);
            }
            if (i == n) return;
        }
    }
    api->numAddressesKept(s, n, e, list, out);
}

/*
** The kept record's plan made from its places for the n variables s on
** slot e, whose addresses out are: the segments the variables lie in, each
** with its present base. None (layout 0) while a place does not hold for
** the slot's present table, so the next call makes the addresses anew.
*/
void makeKeptPlan(const QovRsaOutV* o, DvxSymbol* const* s, int32_t n, DvxExec* e, OutvKept* k, double* const* out) {
    k->layout = 0;
    const DvxPlaceList& list = k->places;
    uint64_t layout = 0;
    uint32_t count = 0;
    char* const* table = o->api->slotTable(e, &layout, &count);
    if (table == nullptr || layout == 0 || list.layout != layout || list.count != n || n > OUTV_KEPT_VARS) return;
    k->segments = 0;
    k->used = 0;
    for (int32_t i = 0; i < n; ++i) {
        const DvxPlace& p = list.places[i];
        if (p.symbol != s[i]) return;
        k->at[i] = out[i];
        if (p.segment == kNoPlace) {
            if (out[i] != nullptr) return;
            continue;
        }
        if (p.segment >= count || table[p.segment] == nullptr ||
            reinterpret_cast<double*>(table[p.segment] + p.offset) != out[i])
            return;
        if (p.segment + 1 > k->segments) k->segments = p.segment + 1;
        uint32_t u = 0;
        while (u < k->used && k->usedSegment[u] != p.segment) ++u;
        if (u == k->used) {
            k->usedSegment[u] = p.segment;
            k->usedBase[u] = table[p.segment];
            ++k->used;
        }
    }
    uint8_t m = 0;
    for (uint32_t u = 0; u < k->used; ++u) {
        k->firstVar[u] = m;
        for (int32_t i = 0; i < n; ++i)
            if (list.places[i].segment == k->usedSegment[u]) k->vars[m++] = static_cast<uint8_t>(i);
    }
    k->firstVar[k->used] = m;
    k->owner = o;
    k->exec = e;
    k->count = n;
    k->layout = layout;
}

/*
** The addresses of the n variables s on slot e through kept record k: its
** addresses, those of a segment whose base has moved since (a row bound
** anew) made again from their places; else through the places into out,
** and the record's plan made anew. They hold until the record's next call.
*/
double* const* keptAddressesOf(const QovRsaOutV* o, DvxSymbol* const* s, int32_t n, DvxExec* e, OutvKept* k,
                               double** out) {
    const DvxApi* api = o->api;
    if (api->slotTable == nullptr || api->numAddressesKept == nullptr) {
        addressesOf(o, s, n, e, &k->places, out);
        return out;
    }
    if (k->layout != 0 && k->owner == o && k->exec == e && k->count == n &&
        k->places.places[n - 1].symbol == s[n - 1]) {
        uint64_t layout = 0;
        uint32_t count = 0;
        char* const* table = api->slotTable(e, &layout, &count);
        if (table != nullptr && layout == k->layout && k->segments <= count) {
            uint32_t u = 0;
            for (; u < k->used; ++u) {
                char* base = table[k->usedSegment[u]];
                if (base == k->usedBase[u]) continue;
                if (base == nullptr) break;
                k->usedBase[u] = base;
                for (uint32_t i = k->firstVar[u]; i < k->firstVar[u + 1]; ++i) {
                    const uint8_t v = k->vars[i];
                    k->at[v] = reinterpret_cast<double*>(base + k->places.places[v].offset);
                }
            }
            if (u == k->used) return k->at;
        }
    }
    addressesOf(o, s, n, e, &k->places, out);
    makeKeptPlan(o, s, n, e, k, out);
    return out;
}

/* The byte offset of [at, at + 8) within [row, row + bytes), or -1. */
int64_t offsetIn(const void* at, const void* row, int64_t bytes) {
    if (at == nullptr || row == nullptr || bytes < static_cast<int64_t>(sizeof(double))) return -1;
    const char* a = static_cast<const char*>(at);
    const char* r = static_cast<const char*>(row);
    return a >= r && a <= r + bytes - static_cast<int64_t>(sizeof(double)) ? a - r : -1;
}

/*
** The plan of a position's further states from its state just processed
** through kept record k, whose variables lie at at (the pair's too with
** paired, the spot's pair bound when the call began): none (owner null)
** unless the four position variables are left unassigned and each lies
** in the position's row or is absent, and the spot is had as the plan can
** have it.
*/
void makeStatePlan(const QovRsaOutV* o, const OutvProcessArgs* a, OutvKept* k, double* const* at, bool paired,
                   DvxExec* e) {
    OutvStatePlan& p = k->plan;
    p.owner = nullptr;
    if ((a->leaves & OUTV_LEAVES_ALL) != OUTV_LEAVES_ALL || a->positionRow == nullptr || o->varCount > OUTV_PLAN_VARS)
        return;
    for (int32_t i = 0; i < 4; ++i)
        if (at[i] != nullptr && offsetIn(at[i], a->positionRow, a->positionRowBytes) < 0) return;
    p.fx = OUTV_FX_ONE;
    if (o->currency != nullptr) {
        p.fx = k->fx;
        if (p.fx == OUTV_FX_PAIR || p.fx == OUTV_FX_INVERSE) {
            p.pairDelta = paired ? offsetIn(at[4], a->stateRow, a->stateRowBytes) : -1;
            if (p.pairDelta < 0) return;
        } else if (p.fx != OUTV_FX_ONE && p.fx != OUTV_FX_LOOKUP) {
            return;
        }
    }
    const double* hv = at[0];
    p.f = hv == nullptr || missing(*hv) ? 1.0 : *hv;
    p.h = at[1] != nullptr && !missing(*at[1]) && *at[1] != 0 ? -1.0 : 1.0;
    p.l = at[2] != nullptr && !missing(*at[2]) && *at[2] < 0 ? -1.0 : 1.0;
    p.weight = p.f * p.h * p.l;
    const double* cv = o->collateral != nullptr ? at[3] : nullptr;
    p.mitigant = cv != nullptr && !missing(*cv) && *cv != 0 ? 1 : 0;
    p.netting = o->netting;
    p.raw = o->named[OUTV_RAW_VALUE].offset >= 0 ? o->named[OUTV_RAW_VALUE].offset : o->named[OUTV_VALUE].offset;
    p.value = o->named[OUTV_VALUE].offset;
    p.exposure = o->named[OUTV_EXPOSURE].offset;
    p.negExp = o->named[OUTV_NEGEXP].offset;
    p.exposures = p.exposure >= 0 || p.negExp >= 0 ? 1 : 0;
    p.collateral = o->named[OUTV_COLLATERAL].offset;
    p.mitigantAdj = o->named[OUTV_MITIGANT_ADJ].offset;
    p.adjExposure = o->named[OUTV_ADJ_EXPOSURE].offset;
    /* a factor of 1 leaves a value as it is: only the other steps are kept */
    uint8_t steps = OUTV_F_FX;
    if (p.f != 1.0) steps |= OUTV_F_HOLDING;
    if (p.h != 1.0) steps |= OUTV_F_SHORTPOS;
    if (p.l != 1.0) steps |= OUTV_F_ALPOS;
    p.varCount = 0;
    for (int32_t i = 0; i < o->varCount; ++i) {
        const OutvVar* v = o->order[i];
        if (v->passive != 0) continue;
        auto& pv = p.vars[p.varCount++];
        pv.offset = v->offset;
        pv.row = v->row;
        pv.steps = static_cast<uint8_t>(v->flags & steps);
    }
    p.extras = p.varCount > 0 || p.mitigant != 0 || p.adjExposure >= 0 ? 1 : 0;
    p.exec = e;
    p.owner = o;
}

}  // namespace

double qovrsaOutvLookedUpSpot(QovRsaOutV* o, const OutvProcessArgs* a) {
    const DvxText* ccy = a->currencyKept != nullptr ? *a->currencyKept : nullptr;
    if (ccy == nullptr) {
        ccy = o->api->charValue(o->currency, a->exec);
        if (a->currencyKept != nullptr) *a->currencyKept = ccy;
    }
    return fxSpotOf(o, a->exec, ccy, 0);
}

void qovrsaOutvNoteMissingSpot(QovRsaOutV* o, const OutvProcessArgs* a) { noteMissingFx(o, a, a->exec); }

double qovrsaPrepareFXSpot(QovRsaOutV* o, DvxExec* e, const double*, int32_t storeSpot) {
    if (o->currency == nullptr) return 1.0;
    return fxSpotOf(o, e, o->api->charValue(o->currency, e), storeSpot);
}

double qovrsaOutvHolding(QovRsaOutV* o, int32_t slot, int32_t* present) {
    DvxExec* e = o != nullptr && o->executor != nullptr ? o->api->slotHandle(o->executor->compiler, slot) : nullptr;
    const double* h = o != nullptr ? numOf(o, o->holding, e) : nullptr;
    if (present != nullptr) *present = h != nullptr;
    return h != nullptr ? *h : 1.0;
}

int32_t qovrsaOutvIsMitigantPosition(QovRsaOutV* o, int32_t slot) {
    if (o == nullptr || o->collateral == nullptr) return 0;
    DvxExec* e = o->api->slotHandle(o->executor->compiler, slot);
    const double* c = numOf(o, o->collateral, e);
    return c != nullptr && !missing(*c) && *c != 0 ? 1 : 0;
}

namespace {

/* The whole processing of one call, its plan made for the further states where they may have one. */
__attribute__((noinline)) double processWhole(QovRsaOutV* o, const OutvProcessArgs* a, int32_t includePassive) {
    DvxExec* e = a->exec != nullptr ? a->exec : o->api->slotHandle(o->executor->compiler, a->slot);
    double* first = a->firstRow;
    double* second = a->secondRow;
    /* the position variables' addresses in one call (null for a variable the program lacks), through
       the places the compiler keeps for the thread */
    static thread_local DvxPlaceList places;
    OutvKept* kept = a->kept != nullptr && a->exec != nullptr && a->currencyKept != nullptr ? a->kept : nullptr;
    const bool plain =
        includePassive == 0 && a->holdingMultiplier == nullptr && a->further == nullptr && a->storeSpot == 0;
    const bool pair = kept != nullptr && (kept->fx == OUTV_FX_PAIR || kept->fx == OUTV_FX_INVERSE);
    DvxSymbol* const posVars[5] = {o->holding, o->shortPosition, o->alPosition, o->collateral,
                                   pair ? kept->pair : nullptr};
    double* found[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double* const* at = found;
    if (e != nullptr) {
        if (kept != nullptr) at = keptAddressesOf(o, posVars, pair ? 5 : 4, e, kept, found);
        else addressesOf(o, posVars, 4, e, &places, found);
    }
    const double* hv = at[0];
    double f = hv == nullptr || missing(*hv) ? 1.0 : *hv;
    if (a->holdingMultiplier != nullptr) f *= *a->holdingMultiplier;
    const double* sv = at[1];
    const double h = sv != nullptr && !missing(*sv) && *sv != 0 ? -1.0 : 1.0;
    const double* lv = at[2];
    const double l = lv != nullptr && !missing(*lv) && *lv < 0 ? -1.0 : 1.0;
    double s = 1.0;
    if (o->currency != nullptr) {
        const DvxText* ccy = a->currencyKept != nullptr ? *a->currencyKept : nullptr;
        if (ccy == nullptr) {
            ccy = o->api->charValue(o->currency, e);
            if (a->currencyKept != nullptr) *a->currencyKept = ccy;
        }
        /* a call that stores the spot looks it up, binding the pair for the states when none is bound */
        if (kept == nullptr || kept->fx == OUTV_FX_LOOKUP || (a->storeSpot != 0 && kept->fx != OUTV_FX_UNBOUND))
            s = fxSpotOf(o, e, ccy, a->storeSpot);
        else if (kept->fx == OUTV_FX_UNBOUND) s = bindFxSpot(o, e, ccy, kept, a->storeSpot);
        else s = boundFxSpot(kept, at[4]);
    }
    if (missing(s)) noteMissingFx(o, a, e);

    double* value = slotOf(o, OUTV_VALUE, first);
    double* exposure = slotOf(o, OUTV_EXPOSURE, first);
    double* negExp = slotOf(o, OUTV_NEGEXP, first);
    const double* rawAt = slotOf(o, OUTV_RAW_VALUE, first);
    if (rawAt == nullptr) rawAt = value;
    const double r = rawAt != nullptr ? *rawAt : qovrskMissing();
    const double w = qovrsaOutvStoreValues(f * h * l, r, s, o->netting, value, exposure, negExp);

    double* adj = slotOf(o, OUTV_HOLDING_ADJ, first);
    if (a->holdingMultiplier != nullptr && adj != nullptr && a->savedUnitValue != nullptr && a->savedWeight != nullptr) {
        if (a->firstPass != 0) {
            *a->savedWeight = f;
            *a->savedUnitValue = missing(r) || missing(s) ? qovrskMissing() : h * s * l * r;
            *adj = 0;
        } else if (!missing(*a->savedUnitValue)) {
            *adj = *a->savedUnitValue * (*a->savedWeight - f);
        }
    }

    for (int32_t i = 0; i < o->varCount; ++i) {
        const OutvVar* v = o->order[i];
        if (v->passive != 0 && includePassive == 0) continue;
        double* px = varOf(v, first, second);
        if (px == nullptr) continue;
        double x = *px;
        if (missing(x)) {
            if (f == 0) *px = 0;
            continue;
        }
        if ((v->flags & OUTV_F_FX) != 0 && missing(s)) {
            *px = qovrskMissing();
            continue;
        }
        if (f == 0) {
            x = 0;
        } else if ((v->flags & OUTV_F_HOLDING) != 0) {
            x = guardedScale(x, f);
        }
        if ((v->flags & OUTV_F_SHORTPOS) != 0) x = h * x;
        if ((v->flags & OUTV_F_FX) != 0) x = guardedScale(x, s);
        if ((v->flags & OUTV_F_ALPOS) != 0) x = l * x;
        *px = x;
    }

    const double vNow = value != nullptr ? *value : qovrskMissing();
    const double positive = missing(vNow) ? qovrskMissing() : (vNow > 0 ? vNow : 0.0);
    const double* cv = o->collateral != nullptr ? at[3] : nullptr;
    if (cv != nullptr && !missing(*cv) && *cv != 0) {  /* a mitigant position (qovrsaOutvIsMitigantPosition) */
        for (int32_t k : {OUTV_COLLATERAL, OUTV_MITIGANT_ADJ})
            if (double* p = slotOf(o, k, first)) *p = positive;
        for (double* p : {value, exposure, negExp})
            if (p != nullptr) *p = 0;
    } else if (double* p = slotOf(o, OUTV_ADJ_EXPOSURE, first)) {
        *p = positive;
    }

    if (a->further != nullptr && a->furtherCount > 0) {
        double g = f * h * s * l;
        if (missing(s) || (f > 1 && std::fabs(s) >= OUTV_MAX / f)) g = qovrskMissing();
        for (int32_t k = 0; k < a->furtherCount; ++k) {
            const double x = a->further[k];
            if (missing(x)) continue;
            a->further[k] = !missing(g) && (std::fabs(g) <= 1 || std::fabs(x) < OUTV_MAX / std::fabs(g)) ? x * g
                                                                                                      : qovrskMissing();
        }
    }
    /* the position's CASHFLOW lines of this state, weighted as its values are */
    if (a->cashFlowLines != nullptr) qovrsaCFDSAdjust(static_cast<QovCFDSCtx*>(a->cashFlowLines), f, h, l);
    if (a->rawValueOut != nullptr) *a->rawValueOut = w;
    if (a->fxSpotOut != nullptr) *a->fxSpotOut = s;
    if (kept != nullptr && plain && e != nullptr) makeStatePlan(o, a, kept, at, pair, e);
    return w;
}

}  // namespace

double qovrsaOutvProcess(QovRsaOutV* o, const OutvProcessArgs* a, int32_t includePassive) {
    /* a further state of a position whose plan holds: only its values read and stored */
    if (qovrsaOutvFollowsPlan(o, a, includePassive)) return qovrsaOutvFollowPlan(o, a);
    return processWhole(o, a, includePassive);
}

QovStatus qovrsaOutvWeighting(QovRsaOutV* o, double* firstRow, double* secondRow, int32_t includePassive) {
    const double* value = slotOf(o, OUTV_VALUE, firstRow);
    const double* cash = slotOf(o, OUTV_CASH, firstRow);
    const double* exposure = slotOf(o, OUTV_EXPOSURE, firstRow);
    for (int32_t i = 0; i < o->varCount; ++i) {
        const OutvVar* v = o->order[i];
        if (v->passive != 0 && includePassive == 0) continue;
        double* px = varOf(v, firstRow, secondRow);
        if (px == nullptr || missing(*px)) continue;
        const double x = *px;
        if ((v->flags & OUTV_F_ROLLUP1) != 0) {
            if (std::fabs(x) < kSmall) {
                *px = 0;
            } else if (value == nullptr || missing(*value) || std::fabs(*value) > kLarge || std::fabs(x) > kLarge) {
                *px = qovrskMissing();
            } else if (cash != nullptr) {
                *px = missing(*cash) || std::fabs(*cash) > kLarge ? qovrskMissing() : (*value + *cash) * x;
            } else {
                *px = *value * x;
            }
        } else if ((v->flags & OUTV_F_ROLLUP2) != 0 && exposure != nullptr) {
            if (std::fabs(x) < kSmall) *px = 0;
            else if (missing(*exposure) || std::fabs(*exposure) > kLarge || std::fabs(x) > kLarge) *px = qovrskMissing();
            else *px = x * *exposure;
        }
    }
    return QOV_OK;
}

void qovrsaOutvTerm(QovRsaOutV* o) {
    if (o == nullptr) return;
    qovrsaCFTerm(o->cashFlows);
    o->cashFlows = nullptr;
    QOVPool* pool = o->pool;
    o->~QovRsaOutV();
    pool->destroy(pool);
}
