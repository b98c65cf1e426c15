/*
** The FX-spot functions of compiled methods: GET_FX_SPOT converts an
** amount in a currency into the slot's numeraire by a direct, inverted or
** chained pair of FX-spot variables, and REGISTER_FX names the FX curve of
** the priced instrument's cash flows. The lookup is also instance slot 22,
** which the pricing engine calls. Installed for the Captains' programs.
*/
#include <pthread.h>
#include <cmath>
#include <cstring>

#include "qov/ext/qoveaa.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskhash.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kFxWarnLimit = 20;     /* missing-rate warnings of a slot before message 853 */
constexpr int32_t kCurveWarnLimit = 10;  /* unresolved-curve warnings of a slot */
constexpr int32_t kMaxDepth = 2;         /* pairs below the first one in a chain */
constexpr double kTiny = 1e-8;

/* One pair met by the cross-rate search. */
struct FxPathNode {
    RfVarSpec* entry;    /* the FX-spot variable of the pair */
    DvxSymbol* symbol;   /* its method variable, resolved on first use */
    int32_t    divide;   /* 1: the rate divides, 0: it multiplies */
    int32_t    mark;     /* during the search the first-level entry number; after it 1 on the path, else 0 */
};

/*
** The slot's search area, taken once from the slot's pool with room for one
** node per FX-spot entry and reused by every later search of the slot; the
** slot's FxSpotRecord points at it.
*/
struct FxPathArea {
    int32_t    capacity; /* nodes of room */
    int32_t    used;     /* nodes of the last search */
    int32_t    found;    /* 1 when the last search found a path */
    int32_t    reserved;
    FxPathNode nodes[1];
};

struct Search {
    QoveaaTable*   index;
    QoveaiExt*     iter;
    FxPathArea*    area;
    const char*    numeraire;
};

bool sameCcy(const char* a, const char* b) { return memcmp(a, b, 3) == 0; }

const DvxApi* apiOf(CmpExecutor* x) { return cmpeApi(x); }

/* The method variable of an FX-spot entry, or null. */
DvxSymbol* symbolOf(CmpExecutor* x, const RfVarSpec* v) {
    return apiOf(x)->findSymbol(x->compiler, v->name, static_cast<int64_t>(strnlen(v->name, sizeof v->name)), nullptr);
}

bool hasNode(const FxPathArea* a, const RfVarSpec* v) {
    for (int32_t i = 0; i < a->used; ++i)
        if (a->nodes[i].entry == v) return true;
    return false;
}

/*
** Appends a node for entry v when it joins the chain at currency from (as
** its from-currency: multiplying; as its currency: dividing); next gets
** the other currency. Null when v does not touch from or there is no room.
*/
FxPathNode* join(Search& s, RfVarSpec* v, const char* from, int32_t mark, const char** next) {
    int32_t divide;
    if (sameCcy(v->fromCurrency, from)) {
        divide = 0;
        *next = v->currency;
    } else if (sameCcy(v->currency, from)) {
        divide = 1;
        *next = v->fromCurrency;
    } else {
        return nullptr;
    }
    if (s.area->used >= s.area->capacity) return nullptr;
    FxPathNode* n = &s.area->nodes[s.area->used++];
    *n = FxPathNode{v, nullptr, divide, mark};
    return n;
}

/*
** Depth-first search from currency from: at depth 0 over every entry, each
** numbered in the index's order, below it for the first-level entry
** entryNo, at most kMaxDepth levels down. Every entry joins the chain at
** most once. The successful first-level entry number, or 0; the nodes of
** the path found have their marks negated.
*/
int32_t walk(Search& s, int32_t depth, const char* from, int32_t entryNo) {
    if (depth > kMaxDepth) return 0;
    QoveaiIterator* it = s.iter->create(s.iter, s.index);
    if (it == nullptr) return 0;
    int32_t result = 0;
    int32_t number = 0;
    for (void* e = it->first(it, nullptr); e != nullptr && result == 0; e = it->next(it, nullptr)) {
        ++number;
        auto* v = static_cast<RfVarSpec*>(e);
        if (hasNode(s.area, v)) continue;
        int32_t mark = depth == 0 ? number : entryNo;
        const char* next = nullptr;
        FxPathNode* n = join(s, v, from, mark, &next);
        if (n == nullptr) continue;
        if (sameCcy(next, s.numeraire) || walk(s, depth + 1, next, mark) != 0) {
            n->mark = -n->mark;
            result = mark;
        }
    }
    it->destroy(it);
    return result;
}

/* The cross-rate search from currency to the numeraire in the slot's reused node area. */
bool crossSearch(RuntimeCtx* r, const char* currency, QoveaaTable* index) {
    FxSpotRecord* rec = &r->fxSpot;
    auto* area = static_cast<FxPathArea*>(rec->chain);
    int64_t entries = index->count(index);
    if (entries <= 0) return false;
    if (area == nullptr || area->capacity < entries) {
        uint64_t bytes = sizeof(FxPathArea) + sizeof(FxPathNode) * static_cast<uint64_t>(entries);
        area = static_cast<FxPathArea*>(qovmAllocTracker(__FILE__, __LINE__, r->pool, bytes, QOV_ALLOC_ZERO));
        if (area == nullptr) return false;
        area->capacity = static_cast<int32_t>(entries);
        rec->chain = area;
    }
    area->used = 0;
    area->found = 0;
    QOVHandle* h = Exported_QOVHandle;
    auto* iter = reinterpret_cast<QoveaiExt*>(h != nullptr ? h->qovExtensionLoad(h, L"qoveai", 6, nullptr, nullptr)
                                                           : nullptr);
    if (iter == nullptr) return false;
    Search s{index, iter, area, rec->numeraire};
    /*
    ** The index is the environment's, shared by every pricing thread, and
    ** each iterator is kept on it while it lives: one search walks it at a
    ** time, so that no thread's iterators are made or freed beside another's
    */
    static pthread_mutex_t walking = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&walking);
    int32_t success = walk(s, 0, currency, 0);
    pthread_mutex_unlock(&walking);
    h->qovExtensionRelease(h, &iter->base);
    for (int32_t i = 0; i < area->used; ++i) area->nodes[i].mark = area->nodes[i].mark == -success ? 1 : 0;
    area->found = success != 0 ? 1 : 0;
    return area->found != 0;
}

/* The value of a chain: the product of its multiplying and the quotient of its dividing pairs. */
double chainValue(CmpExecutor* x, DvxExec* e, FxPathArea* area) {
    const double missing = skMissVal('.');
    double value = 1.0;
    for (int32_t i = 0; i < area->used && value == value; ++i) {
        FxPathNode& n = area->nodes[i];
        if (n.mark == 0) continue;
        if (n.symbol == nullptr) n.symbol = symbolOf(x, n.entry);
        const double* pv = n.symbol != nullptr ? apiOf(x)->numAddress(n.symbol, e) : nullptr;
        if (pv == nullptr || *pv != *pv) return missing;
        if (n.divide == 0) value *= *pv;
        else if (std::fabs(*pv) <= kTiny) return missing;
        else value /= *pv;
    }
    return value;
}

/*
** The currency upper-cased by the instance's collation object. A slot keeps
** the texts it folded (a few, for as long as the object is the same): the
** object works through transcoders made and released under the language
** service's lock, which the pricing threads would otherwise take on every
** position that changes currency.
*/
void foldCcy(CmpExecutor* x, RuntimeCtx* r, const char* currency, char* ccy) {
    QOVCollator* coll = rskCollation(x->instance);
    if (r->foldedBy != coll) {
        r->foldedBy = coll;
        r->foldedCcys = 0;
    }
    for (int32_t i = 0; i < r->foldedCcys; ++i)
        if (memcmp(r->foldedCcy[i], currency, 3) == 0) {
            memcpy(ccy, r->foldedCcy[i] + 3, 3);
            return;
        }
    qovtwvUpcase(coll, currency, ccy, 3);
    constexpr int32_t kept = static_cast<int32_t>(sizeof r->foldedCcy / sizeof r->foldedCcy[0]);
    char* e = r->foldedCcy[r->foldedCcys < kept ? r->foldedCcys++ : kept - 1];
    memcpy(e, currency, 3);
    memcpy(e + 3, ccy, 3);
}

}  // namespace

extern "C" double qovrskfxspot_getFxSpot(CmpExecutor* x, DvxExec* e, const char* currency, uint8_t warn) {
    static const double missing = skMissVal('.');
    const DvxApi* api = apiOf(x);
    if (api == nullptr || e == nullptr) return missing;
    RuntimeCtx* r = cmpeGetRuntimeCtx(x, api->slotOf(e));
    if (r == nullptr) return missing;
    FxSpotRecord* rec = &r->fxSpot;
    if (memcmp(currency, "   ", 3) == 0 || sameCcy(currency, rec->numeraire)) return 1.0;
    char ccy[3];
    /* The kept currency is upper case: the same bytes again need no upper-casing. */
    if (rec->lookedUp != 0 && sameCcy(rec->requested, currency)) memcpy(ccy, currency, 3);
    else foldCcy(x, r, currency, ccy);
    if (sameCcy(ccy, rec->numeraire)) return 1.0;
    if (rec->lookedUp == 0 || !sameCcy(rec->requested, ccy)) {
        memcpy(rec->requested, ccy, 3);
        rec->inverse = 0;
        rec->pair = nullptr;
        if (auto* area = static_cast<FxPathArea*>(rec->chain)) area->found = 0;
        auto* index = rskLoaderCall<QoveaaTable*>(x->instance, RSKU_GETFXSPOTAA, nullptr);
        if (index != nullptr) {
            char key[6];
            memcpy(key, rec->numeraire, 3);
            memcpy(key + 3, ccy, 3);
            void* found = nullptr;
            index->find(index, key, 0, &found);
            if (found == nullptr) {
                memcpy(key, ccy, 3);
                memcpy(key + 3, rec->numeraire, 3);
                index->find(index, key, 0, &found);
                rec->inverse = found != nullptr ? 1 : 0;
            }
            if (found != nullptr) rec->pair = symbolOf(x, static_cast<RfVarSpec*>(found));
            else crossSearch(r, ccy, index);
        }
        rec->lookedUp = 1;
    }
    if (rec->pair != nullptr) {
        const double* pv = api->numAddress(rec->pair, e);
        double v = pv != nullptr ? *pv : missing;
        if (rec->inverse == 0) return v;
        return v != v || std::fabs(v) < kTiny ? missing : 1.0 / v;
    }
    auto* area = static_cast<FxPathArea*>(rec->chain);
    if (area != nullptr && area->found != 0) return chainValue(x, e, area);
    QOVJournal* jnl = warn != 0 ? cmpeGetExecutionJnl(x, e) : nullptr;
    if (jnl != nullptr) {
        if (r->fxWarnings < kFxWarnLimit)
            qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(854), 3, ccy, 3, rec->numeraire, 3, ccy);
        else if (r->fxWarnings == kFxWarnLimit)
            qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(853));
        ++r->fxWarnings;
    }
    return missing;
}

namespace {

/* Run of GET_FX_SPOT: the lookup without warnings into the result. Always 0. */
int32_t qovrskfxspot(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    const DvxText* t = api->argText(call, 1);
    char ccy[3] = {' ', ' ', ' '};
    if (t != nullptr) memcpy(ccy, t->text, static_cast<size_t>(t->length < 3 ? (t->length > 0 ? t->length : 0) : 3));
    if (double* out = api->argNum(call, 0)) *out = qovrskfxspot_getFxSpot(x, call->exec, ccy, 0);
    return 0;
}

int32_t qovrskfxspot_init(DvxCall*) { return 0; }

/* A text value of a call argument without trailing blanks, into a NUL-padded field of cap bytes; false when longer. */
bool fieldOf(const DvxText* t, char* field, size_t cap) {
    memset(field, 0, cap);
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    if (static_cast<size_t>(len) >= cap) return false;
    if (len > 0) memcpy(field, t->text, static_cast<size_t>(len));
    return true;
}

/*
** Compile-time check of REGISTER_FX: one argument naming an environment
** array, or a reference type of type code 2 (at most 32 characters) and a
** character currency. 0 accepts, 1 refuses.
*/
int32_t qovrskregfx_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    if (call->argc != 1 && call->argc != 2) return 1;
    DvxArgDesc a1{};
    api->argDesc(call, 1, &a1);
    if (call->argc == 1)
        return rskLoaderCall<ArraySpec*>(x->instance, RSKU_FINDARRAY, nullptr, a1.text, a1.textLen) != nullptr ? 0 : 1;
    char type[33];
    if (!fieldOf(api->argText(call, 1), type, sizeof type)) return 1;
    int32_t code = 0;
    if (rskLoaderCall<int32_t>(x->instance, RSKU_GETREFVARTYPE, -1, static_cast<const char*>(type), &code) != 0 ||
        code != 2)
        return 1;
    DvxArgDesc a2{};
    api->argDesc(call, 2, &a2);
    return a2.type == 'c' ? 0 : 1;
}

/* The target variable of a reference-map key, or null. */
DvxSymbol* curveOf(CmpExecutor* x, const RefMapKey* key) {
    auto* e = rskLoaderCall<RefMapEntry*>(x->instance, RSKU_GETREFMAP, nullptr, key);
    if (e == nullptr) return nullptr;
    return apiOf(x)->findSymbol(x->compiler, e->target, static_cast<int64_t>(strnlen(e->target, sizeof e->target)),
                                nullptr);
}

/* Warns once per currency of a slot that no curve resolves (messages 497, 967, 968). */
void warnUnresolved(DvxCall* call, RuntimeCtx* r) {
    FxCurveRecord* rec = &r->fxCurve;
    QOVJournal* jnl = rskExecJnl(call);
    if (jnl == nullptr) return;
    QOVPool* pool = apiOf(static_cast<CmpExecutor*>(call->context))->slotPool(call->exec);
    if (rec->warned == nullptr && pool != nullptr) rec->warned = qovrsk_hashcreate(pool, qovrsk_hashsize(300), 3);
    auto* table = static_cast<QovRskHash*>(rec->warned);
    if (table == nullptr || qovrsk_hashfind(table, rec->cfCurrency) != nullptr) return;
    auto* copy = static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, pool, 3, 0));
    if (copy == nullptr) return;
    memcpy(copy, rec->cfCurrency, 3);
    qovrsk_hashinsert2(table, copy, copy, nullptr);
    if (rec->warnings >= kCurveWarnLimit) return;
    qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(497), rec->refType, 3, rec->cfCurrency, 3, rec->numeraire);
    if (rec->warnings == 0) qovlStatusToJnl(jnl, QOV_LVL_NOTE, rskMsg(967));
    if (++rec->warnings == kCurveWarnLimit) qovlStatusToJnl(jnl, QOV_LVL_NOTE, rskMsg(968), static_cast<long>(kCurveWarnLimit));
}

/*
** Run of REGISTER_FX: on the instrument's first call, the array argument,
** no curve for the numeraire's own currency, or the curve the reference
** map gives for (type, currency, numeraire), else reversed. Always 0.
*/
int32_t qovrskregfx(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = apiOf(x);
    RuntimeCtx* r = cmpeGetRuntimeCtx(x, call->slot);
    if (r == nullptr || r->fxCurve.registered != 0) return 0;
    FxCurveRecord* rec = &r->fxCurve;
    rec->registered = 1;
    rec->inverted = 0;
    if (call->argc == 1) {
        DvxArgDesc a1{};
        api->argDesc(call, 1, &a1);
        rec->curve = a1.symbol;
        return 0;
    }
    const DvxText* ccy = api->argText(call, 2);
    memset(rec->cfCurrency, ' ', 3);
    if (ccy != nullptr && ccy->length > 0) memcpy(rec->cfCurrency, ccy->text, static_cast<size_t>(ccy->length < 3 ? ccy->length : 3));
    if (sameCcy(rec->cfCurrency, rec->numeraire)) {
        rec->curve = nullptr;
        return 0;
    }
    fieldOf(api->argText(call, 1), rec->refType, sizeof rec->refType);
    RefMapKey key{};
    memcpy(key.typeName, rec->refType, sizeof key.typeName);
    memcpy(key.key1, rec->cfCurrency, 3);
    memcpy(key.key2, rec->numeraire, 3);
    if (DvxSymbol* c = curveOf(x, &key)) {
        rec->curve = c;
        return 0;
    }
    memcpy(key.key1, rec->numeraire, 3);
    memcpy(key.key2, rec->cfCurrency, 3);
    if (DvxSymbol* c = curveOf(x, &key)) {
        rec->curve = c;
        rec->inverted = 1;
        return 0;
    }
    warnUnresolved(call, r);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskfxspot_install(CmpExecutor* x) {
    static const DvxArgShape kText[1] = {{DVX_SHAPE_CHARACTER, 0, DVX_SHAPE_ARRAYOK, {}}};
    return rskRegister(x, "GET_FX_SPOT", &qovrskfxspot_init, &qovrskfxspot, DVX_CLASS_NUMERIC, 0, kText, 1);
}

extern "C" QovStatus qovrskregfx_install(CmpExecutor* x) {
    return rskRegister(x, "REGISTER_FX", &qovrskregfx_init, &qovrskregfx, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, nullptr, 0);
}
