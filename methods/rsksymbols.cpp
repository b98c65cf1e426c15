/*
** The runtime's own compiler symbols: one per parameter-matrix set and one
** per transition matrix, defined before the parse (slot 6) and given their
** link records per execution slot after compilation (slots 7 to 12); the
** per-instrument preparation of a slot's context (slot 2), the risk-factor
** variable lookup (slot 112) and the general name lookup (slot 114). The loader's registration and link steps call these.
*/
#include "rsksymbols.h"

#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskutil.h"
#include "rskfnlib.h"
#include "rsktmx.h"
#include "qovtwvutil.h"

namespace {

/* The loader's operations used here, by slot. */
typedef void* (*CurrentTypeFn)(void**, CmpExecutor*, int32_t, char*);
typedef void* (*CurrentCptyFn)(void**, CmpExecutor*, int32_t);

constexpr int32_t kLoaderCurrentInstType = 69;
constexpr int32_t kLoaderCurrentCptyType = 70;

void* loaderOp(void** inst, int32_t slot) {
    auto** loader = static_cast<void**>(inst[QRI_W_SEFRANE]);
    return loader != nullptr ? loader[slot] : nullptr;
}

/* A link record {record, 'd', kind} from the slot's pool, attached to the symbol's storage on the slot. */
QovStatus attach(const DvxApi* api, DvxSymbol* s, DvxExec* e, void* record, char kind) {
    QOVPool* pool = api->slotPool(e);
    auto* link = static_cast<DvxLink*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(DvxLink), QOV_ALLOC_ZERO));
    if (link == nullptr) return QOV_S_NOMEM;
    link->owner = record;
    link->kind = 'd';
    link->subkind = kind;
    if (QovStatus st = api->setSlotLink(s, e, link); st != QOV_OK) return st;
    return api->setLink(s, link);
}

/*
** The link records of a program's slot: every set's {set, d, p}, with the
** matrices' {set, d, t} when asked; for slot 0 the stored horizon
** matrices validated and the simulation's horizons inserted.
*/
QovStatus linkSlot(void** inst, CmpExecutor* x, DvxExec* e, bool tmx) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr || e == nullptr) return QOV_S_BADARG;
    for (auto* p = static_cast<PmxSet*>(inst[QRI_W_PMXSETS]); p != nullptr; p = p->next)
        if (p->symbol != nullptr)
            if (QovStatus st = attach(api, static_cast<DvxSymbol*>(p->symbol), e, p, 'p'); st != QOV_OK) return st;
    auto* entries = static_cast<TmxBinding*>(x->tmxEntries);
    for (int32_t i = 0; tmx && entries != nullptr && i < x->tmxEntryCount; ++i) {
        if (entries[i].symbol != nullptr)
            if (QovStatus st = attach(api, entries[i].symbol, e, entries[i].set, 't'); st != QOV_OK) return st;
        TmxSet* t = entries[i].set;
        for (TmxHorizon* h = t->horizons; api->slotOf(e) == 0 && h != nullptr; h = h->next) {
            if (h->probabilities != nullptr)
                if (int32_t st = qovrsktmx_validateProbMat(x, e, h->probabilities, t->states); st != 0) return st;
            if (h->thresholds != nullptr)
                if (int32_t st = qovrsktmx_validateThreshMat(x, e, h->thresholds, t->states); st != 0) return st;
        }
    }
    if (tmx && entries != nullptr && api->slotOf(e) == 0) {
        if (SimSpec* sp = rskLoaderCall<SimSpec*>(inst, RSKU_GETSIMSPEC, nullptr))
            if (QovStatus st = qovrsktmx_insertTmxHorizons(inst, x, sp->interval, sp->intervalDesc, sp->horizons,
                                                          sp->horizonCount);
                st != QOV_OK)
                return st;
    }
    cmpeLinkTraceMeths(x);
    return 0;
}

}  // namespace

/*
** Slot 6: a numeric runtime-reference symbol per parameter-matrix set
** (kept in the set) and, with at least one transition matrix, the
** executor's entries with a symbol per matrix (an array reference of
** 2 x N x N for dynamic matrices). 0, the compiler's status, or 0x803FC002.
*/
QovStatus RegisterVarsCmp(void** inst, CmpExecutor* x, uint8_t pmx, uint8_t tmx) {
    const DvxApi* api = cmpeApi(x);
    if (pmx != 0)
        for (auto* p = static_cast<PmxSet*>(inst[QRI_W_PMXSETS]); p != nullptr; p = p->next) {
            auto len = static_cast<int64_t>(strnlen(p->name, sizeof p->name));
            DvxSymbol* s = api->declareSymbol(x->compiler, p->name, len, 'n', 'm');
            if (s == nullptr) return QOV_S_BADARG;
            if (QovStatus st = api->setRuntimeRef(s); st != QOV_OK) return st;
            p->symbol = s;
        }
    auto* sets = static_cast<TmxSet*>(inst[QRI_W_TMXLIST]);
    if (tmx == 0 || sets == nullptr) return 0;
    int32_t n = 0;
    for (TmxSet* t = sets; t != nullptr; t = t->next) ++n;
    auto* pool = static_cast<QOVPool*>(inst[QRI_W_POOL]);
    auto* entries = static_cast<TmxBinding*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(TmxBinding) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (entries == nullptr) return QOV_S_NOMEM;
    x->tmxEntries = entries;
    x->tmxEntryCount = n;
    int32_t i = 0;
    for (TmxSet* t = sets; t != nullptr; t = t->next, ++i) {
        t->index = i;
        const char* name = t->name != nullptr ? t->name : "";
        DvxSymbol* s = api->declareSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), 'n', 'm');
        if (s == nullptr) return QOV_S_BADARG;
        QovStatus st = t->type == 3 ? api->setArrayRef(s, 2 * static_cast<int64_t>(t->states) * t->states)
                                    : api->setRuntimeRef(s);
        if (st != QOV_OK) return st;
        entries[i].symbol = s;
        entries[i].set = t;
    }
    return 0;
}

/* Slot 7: the link records of a program's slot; the fourth argument is not read. */
QovStatus LinkSymbolsPRC(void** inst, CmpExecutor* x, DvxExec* e, int32_t, int32_t tmx) {
    return linkSlot(inst, x, e, tmx != 0);
}
QovStatus LinkSymbolsPV(void** inst, CmpExecutor* x, DvxExec* e) { return linkSlot(inst, x, e, true); }
QovStatus LinkSymbolsRFT(void** inst, CmpExecutor* x, DvxExec* e) { return linkSlot(inst, x, e, true); }
QovStatus LinkSymbolsUSTAT(void** inst, CmpExecutor* x, DvxExec* e) { return linkSlot(inst, x, e, false); }
QovStatus LinkSymbolsCOMP(void** inst, CmpExecutor* x, DvxExec* e) { return linkSlot(inst, x, e, false); }
QovStatus LinkSymbolsRU(void** inst, CmpExecutor* x, DvxExec* e) { return linkSlot(inst, x, e, false); }

/*
** Slot 2: a pricing method starts an instrument (its type from the loader,
** the counterparty type and the FX curve cleared), a scoring method a
** counterparty; every kind but input clears the slot's stress scenario,
** and every kind the slot's transition-matrix reference caches.
*/
QovStatus InstrumentInit(void** inst, CmpExecutor* x, int32_t slot, int32_t kind) {
    RuntimeCtx* c = cmpeGetRuntimeCtx(x, slot);
    if (c == nullptr) return 0;
    if (kind == 3) {
        ++c->instNum;
        auto fn = reinterpret_cast<CurrentTypeFn>(loaderOp(inst, kLoaderCurrentInstType));
        c->instType = fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE]), x, slot, nullptr) : nullptr;
        c->cptyType = nullptr;
        c->fxCurve.registered = 0;
        c->fxCurve.curve = nullptr;
    } else if (kind == 11) {
        ++c->cptyNum;
        auto fn = reinterpret_cast<CurrentCptyFn>(loaderOp(inst, kLoaderCurrentCptyType));
        c->cptyType = fn != nullptr ? fn(static_cast<void**>(inst[QRI_W_SEFRANE]), x, slot) : nullptr;
        c->instType = nullptr;
    }
    if (kind != 2) c->stressScenario = nullptr;
    rsktmxClearRefCaches(x, slot);
    return 0;
}

/*
** Slot 114: the value stored under a name (length below 1: NUL-terminated;
** at most 256 characters; trailing blanks dropped), or null.
*/
void* findHashVarGeneric(QovRskHash* hash, const char* name, int32_t length) {
    if (hash == nullptr || name == nullptr) return nullptr;
    int32_t n = length < 1 ? static_cast<int32_t>(strnlen(name, 256)) : (length > 256 ? 256 : length);
    while (n > 0 && name[n - 1] == ' ') --n;
    char key[264];
    memcpy(key, name, static_cast<size_t>(n));
    key[n] = 0;
    return qovrsk_hashfind(hash, key);
}

/*
** Slot 112: the risk-factor variable lookup of word 163, built once and
** only for a program that uses GET_RF_BY_HORIZON (the compute context
** declares no request of its own): count records inserted case-blind by
** name without its padding (names arrive blank-padded, and the lookup
** drops a name's trailing blanks), each given its position, up to the
** first of a kind above 8. 0, or 0x803FC002 when the hash or an entry
** cannot be had.
*/
QovStatus SetupRfVars(void** inst, CmpExecutor* x, NameInfo* vars, int32_t count) {
    if (inst[QRI_W_RFLOOKUP] != nullptr) return 0;
    if (x == nullptr || cmpeIsGetRfhCalled(x) == 0) return 0;
    auto encoding = reinterpret_cast<int32_t (*)(void**)>(loaderOp(inst, 50));
    const int32_t enc = encoding != nullptr ? encoding(static_cast<void**>(inst[QRI_W_SEFRANE])) : 0;
    auto* pool = static_cast<QOVPool*>(inst[QRI_W_POOL]);
    QovRskHash* h = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(count > 0 ? count : 1), 0, enc);
    if (h == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; vars != nullptr && i < count && vars[i].kind <= 8; ++i) {
        vars[i].attr[4] = i;
        size_t n = strnlen(vars[i].name, sizeof vars[i].name);
        while (n > 0 && vars[i].name[n - 1] == ' ') --n;
        auto* key = static_cast<char*>(qovmAllocTracker(__FILE__, __LINE__, pool, n + 1, QOV_ALLOC_ZERO));
        if (key == nullptr) return QOV_S_NOMEM;
        memcpy(key, vars[i].name, n);
        if (qovrsk_hashinsert2(h, &vars[i], key, nullptr) != 0) return QOV_S_NOMEM;
    }
    inst[QRI_W_RFLOOKUP] = h;
    return 0;
}

int32_t qovrskGetOutputVariable(void** inst, CmpExecutor* x, DvxCall* call, const char* function, int32_t k,
                                QovStatus status, const NameInfo** out) {
    const DvxApi* api = cmpeApi(x);
    if (api == nullptr) return -1;
    const DvxText* t = api->argText(call, k);
    const char* text = t != nullptr && t->text != nullptr ? t->text : "";
    const int32_t len = t != nullptr && t->text != nullptr ? static_cast<int32_t>(t->length) : 0;
    QOVCollator* coll = rskCollation(inst);
    int32_t count = 0;
    const NameInfo* vars = rskNodeOutVarList(inst, x->kind, &count);
    QOVJournal* jnl = rskCompileJnl(api, call);
    if (count < 0) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(805), len, text, function);
        return -1;
    }
    for (int32_t i = 0; vars != nullptr && i < count; ++i) {
        const int32_t n = rskStripLen(vars[i].name, static_cast<int64_t>(strnlen(vars[i].name, sizeof vars[i].name)));
        if (n == len && len > 0 && qovtwvCompup(coll, vars[i].name, text, len) == 0) {
            if (out != nullptr) *out = &vars[i];
            return i;
        }
    }
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, status, function, len, text);
    return -1;
}
