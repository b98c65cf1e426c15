/*
** Reference variables (DISCOUNT.CURRENCY, RiskFactor.RF_NAME.DER) and cast
** variables (IR_EUR.MAT): registration with the method compiler before the
** parse, per-slot array descriptors after it, resolution through the rezu
** per instrument and the copy of values per market state. The loader's
** registration, link and per-position operations call these.
*/
#include "rskgetref.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "qovjnl.h"
#include "qovrskinst.h"
#include "qovrskload.h"
#include "qovtwvutil.h"
#include "rskenv.h"
#include "skmem.h"

extern "C" const char QOVRSK_CASTS[RSK_CAST_COUNT][10] = {
    "MAT", "DIM", "LGRID", "NLAG", "LAGS", "NROWS", "NCOLS", "VOL", "SVOL", "MTM",
    "MEAN", "MIN", "MAX", "VAR", "VALUE", "VAR_L", "VAR_U", "STD", "MEDIAN", "MARGVAR",
    "COMPVAR", "SKEWNESS", "KURTOSIS", "ES", "Q1", "Q3", "TAILINDEX", "VAREVT", "CONDEL", "CONTVAR",
    "CONTES", "INCVAR", "VARWO", "ESWO", "INCES", "VARPCT", "VARPCT_L", "VARPCT_U", "CE", "PFE",
    "EE", "EPE", "EEE", "EEPE", "PE",
};

namespace {

constexpr QovStatus kMsgMethReg   = 0x84BFF924u;  /* Unable to register %hs for method %hs. */
constexpr QovStatus kMsgRegError  = 0x84BFF925u;  /* The reference variable %hs cannot be registered. */
constexpr QovStatus kMsgNoRole    = 0x84BFF926u;
constexpr QovStatus kMsgNoType    = 0x84BFF927u;
constexpr QovStatus kMsgNoSymbol  = 0x84BFF928u;
constexpr QovStatus kMsgNoRes     = 0x84BFF92Au;
constexpr QovStatus kMsgNotMarket = 0x84BFF92Bu;
constexpr QovStatus kMsgToArray   = 0x84BFF92Cu;
constexpr QovStatus kMsgToScalar  = 0x84BFF92Du;
constexpr QovStatus kMsgNoKey     = 0x84BFF92Eu;
constexpr QovStatus kMsgMaxErrors = 0x84BFFB54u;
constexpr QovStatus kMsgNoModel   = 0x84BFFAA4u;
constexpr int32_t kMaxCounted = 20;
constexpr int32_t kRuntimeCtxSlot = 123;  /* the runtime's cmpeGetRuntimeCtx */
constexpr int32_t kKeyChars = 32;
constexpr int32_t kTypeChars = 35;
constexpr int32_t kResolvedChars = 34;

/* How the registration of one method reports a failed reference. */
enum RegMode { REG_METHOD, REG_REFONLY, REG_CONTINUE };

/* The slot count of the executor's compiler. */
int32_t slotsOf(CmpExecutor* x, const DvxApi* api) { return api->slotCount(x->compiler); }

/* Writes a status at a level to the instance's journal, when it has one. */
template <typename... A>
void jnl(void** inst, int32_t level, QovStatus st, A... args) {
    QOVJournal* j = rskJournal(inst);
    if (j != nullptr) qovlStatusToJnl(j, level, st, args...);
}

/* The largest element count among the environment's arrays and lag arrays (at least 1). */
int64_t largestArray(void** inst) {
    SefranePrivate* priv = rskPrivate(inst);
    int64_t n = 1;
    for (ArraySpec* a = priv->arrayList; a != nullptr; a = a->next)
        if (a->elementCount > n) n = a->elementCount;
    for (LagVarSpec* l = priv->lagVarList; l != nullptr; l = l->next)
        if (l->elementCount > n) n = l->elementCount;
    return n;
}

/* A zero-filled block from the instance pool. */
template <typename T>
T* poolNew(void** inst, int64_t n = 1) {
    return rskNew<T>(rskPrivate(inst)->pool, n);
}

/*
** The reference's binding, reused zeroed or made, with one zero-filled
** resolution entry per slot. Entries come from the instance pool here, on
** the control thread, so that resolution on the pricing threads never
** allocates and entries outlive the executor they were first used with.
** Null without memory.
*/
RefVarBinding* bindingOf(void** inst, RefVarSpec* r, int32_t slots) {
    auto* b = static_cast<RefVarBinding*>(r->binding);
    RefVarSlot** entries = nullptr;
    if (b != nullptr) {
        if (b->slots != nullptr && b->slotCount == slots) {
            entries = b->slots;
            for (int32_t i = 0; i < slots; ++i) memset(entries[i], 0, sizeof(RefVarSlot));
        }
        memset(b, 0, sizeof *b);
    } else {
        b = poolNew<RefVarBinding>(inst);
        if (b == nullptr) return nullptr;
        r->binding = b;
    }
    if (entries == nullptr) {
        entries = poolNew<RefVarSlot*>(inst, slots);
        RefVarSlot* block = poolNew<RefVarSlot>(inst, slots);
        if (entries == nullptr || block == nullptr) return nullptr;
        for (int32_t i = 0; i < slots; ++i) entries[i] = &block[i];
    }
    b->slots = entries;
    b->slotCount = slots;
    return b;
}

/* The parts of a reference name without its suffix: type, first key, second key; false when one is too long. */
bool splitName(const RefVarSpec* r, char* type, char* key1, char* key2) {
    int32_t len = static_cast<int32_t>(strnlen(r->name, sizeof r->name));
    int32_t sfx = static_cast<int32_t>(strnlen(r->suffix, sizeof r->suffix));
    if (sfx > 0) len = len > sfx ? len - sfx - 1 : 0;
    char* parts[3] = {type, key1, key2};
    const int32_t caps[3] = {kTypeChars, kKeyChars, kKeyChars};
    int32_t f = 0, at = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (r->name[i] == '.' && f < 2) {
            parts[f][at] = 0;
            ++f;
            at = 0;
            continue;
        }
        if (at >= caps[f]) return false;
        parts[f][at++] = r->name[i];
    }
    parts[f][at] = 0;
    return true;
}

/* The symbol of a NUL-terminated name, or null. */
DvxSymbol* find(const DvxApi* api, CmpExecutor* x, const char* name) {
    return name[0] != 0 ? api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr) : nullptr;
}

/* Binds one cast variable: 0, or 1 after journaling 0x84BFF925. */
QovStatus bindCast(void** inst, CmpExecutor* x, const DvxApi* api, CastVarSpec* c) {
    int32_t slots = slotsOf(x, api);
    auto* b = static_cast<CastVarBinding*>(c->binding);
    if (b == nullptr) {
        b = poolNew<CastVarBinding>(inst);
        c->binding = b;
    } else {
        uint8_t* copied = b->slotCount == slots ? b->copied : nullptr;
        memset(b, 0, sizeof *b);
        if (copied != nullptr) memset(copied, 0, static_cast<size_t>(slots));
        b->copied = copied;
    }
    if (b != nullptr && b->copied == nullptr) b->copied = poolNew<uint8_t>(inst, slots);
    int32_t len = static_cast<int32_t>(strnlen(c->name, sizeof c->name));
    if (b == nullptr || b->copied == nullptr || c->castIndex < 0 || c->castIndex >= RSK_CAST_COUNT) {
        jnl(inst, QOV_LVL_ERROR, kMsgRegError, c->name);
        return 1;
    }
    b->slotCount = slots;
    b->symbol = api->findSymbol(x->compiler, c->name, len, nullptr);
    if (b->symbol == nullptr) b->symbol = api->declareSymbol(x->compiler, c->name, len, 'n', 'v');
    int32_t baseLen = len - static_cast<int32_t>(strlen(QOVRSK_CASTS[c->castIndex])) - 1;
    if (b->symbol == nullptr || baseLen < 1) {
        jnl(inst, QOV_LVL_ERROR, kMsgRegError, c->name);
        return 1;
    }
    char base[80];
    if (c->castIndex == RSK_CAST_VOL) {
        const char* vol = rsku_getDynVol(inst, c->name, baseLen);
        if (vol == nullptr) {
            jnl(inst, QOV_LVL_ERROR, kMsgRegError, c->name);
            return 1;
        }
        snprintf(base, sizeof base, "%s", vol);
    } else {
        snprintf(base, sizeof base, "%.*s%s", baseLen, c->name, c->castIndex == RSK_CAST_NLAG ? ".LAGS" : "");
    }
    b->base = find(api, x, base);
    return 0;
}

/* Registers a method's references and binds its cast variables. */
QovStatus registerMethod(void** inst, CmpExecutor* x, MethodSpec* m, RegMode mode) {
    const DvxApi* api = cmpeApi(x);
    for (RefVarSpec* r = m->refList; r != nullptr; r = r->next) {
        QovStatus st = register_refvar(inst, x, r);
        if (st == 0) continue;
        if (mode == REG_REFONLY) jnl(inst, QOV_LVL_ERROR, kMsgRegError, r->name);
        else jnl(inst, QOV_LVL_ERROR, kMsgMethReg, r->name, m->name);
        if (mode != REG_CONTINUE) return st;
    }
    for (CastVarSpec* c = m->castList; c != nullptr; c = c->next)
        if (bindCast(inst, x, api, c) != 0) return 1;
    return 0;
}

/* A fresh per-slot reference-hash array for the method; false without memory. */
bool freshSlotHashes(void** inst, CmpExecutor* x, MethodSpec* m) {
    int32_t n = slotsOf(x, cmpeApi(x));
    /* one line more than the entries take, so that the first starts a line */
    void** block = poolNew<void*>(inst, static_cast<int64_t>(n + 1) * RSK_SLOT_HASH_STRIDE);
    const uintptr_t line = sizeof(void*) * RSK_SLOT_HASH_STRIDE;
    m->slotRefHashes = block != nullptr
                           ? reinterpret_cast<void**>((reinterpret_cast<uintptr_t>(block) + line - 1) & ~(line - 1))
                           : nullptr;
    m->slotRefCount = m->slotRefHashes != nullptr ? n : 0;
    return m->slotRefHashes != nullptr;
}

/* The method's per-slot array, made afresh when it has none or fewer entries than the slots. */
bool slotHashesFor(void** inst, CmpExecutor* x, MethodSpec* m) {
    if (m->slotRefHashes != nullptr && m->slotRefCount >= slotsOf(x, cmpeApi(x))) return true;
    return freshSlotHashes(inst, x, m);
}

/* Inserts every reference of a method into a type's reference hash; false without memory. */
bool insertRefs(QovRskHash* h, MethodSpec* m) {
    for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
        if (qovrsk_hashinsert2(h, r, r->name, nullptr) != 0) return false;
    return true;
}

/*
** Model linking of a type (an instrument type with its pricing method or a
** counterparty type with its scoring method): the type's reference hash of
** the method's and its model methods' references; model methods linked,
** given per-slot arrays and registered on first use.
*/
QovStatus modelLink(void** inst, CmpExecutor* x, const char* typeName, MethodSpec* m, ModelAssignment* models,
                    void** refHash) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t expected = m->refCount > 10 ? m->refCount : 10;
    QovRskHash* h = rskHash(priv, qovrsk_hashsize(expected), -1);
    if (h == nullptr || !insertRefs(h, m)) return QOV_S_NOMEM;
    *refHash = h;
    for (ModelAssignment* a = models; a != nullptr; a = a->next) {
        if (a->modelMethodPtr != nullptr) continue;
        MethodSpec* mm = nullptr;
        if (rsku_getModelMethod(inst, a->modelMethod, &mm) != 0) {
            jnl(inst, QOV_LVL_ERROR, kMsgNoModel, a->modelMethod, a->role, typeName);
            continue;
        }
        a->modelMethodPtr = mm;
        if (a->overrideMethod[0] != 0) {
            MethodSpec* ov = nullptr;
            if (rsku_getANYMethod(inst, a->overrideMethod, &ov) == 0) a->overrideMethodPtr = ov;
        }
        if (!freshSlotHashes(inst, x, mm)) return QOV_S_NOMEM;
        QovStatus st = registerMethod(inst, x, mm, REG_METHOD);
        if (st != 0) return st;
    }
    for (ModelAssignment* a = models; a != nullptr; a = a->next) {
        if (a->modelMethodPtr == nullptr) continue;
        if (!insertRefs(h, a->modelMethodPtr)) return QOV_S_NOMEM;
        if (a->modelMethodPtr->flags & RSK_MFLAG_NOCACHE) m->flags |= RSK_MFLAG_NOCACHE;
    }
    return 0;
}

/* Registers each method of a list; with slot arrays when asked (fresh, or only when missing). */
QovStatus registerList(void** inst, CmpExecutor* x, MethodSpec* list, RegMode mode, bool arrays) {
    for (MethodSpec* m = list; m != nullptr; m = m->next) {
        if (arrays && !slotHashesFor(inst, x, m)) return QOV_S_NOMEM;
        QovStatus st = registerMethod(inst, x, m, mode);
        if (st != 0) return st;
    }
    return 0;
}

/* Model-links every counterparty type that has a scoring method. */
QovStatus linkCounterpartyTypes(void** inst, CmpExecutor* x) {
    for (CptyType* t = rskPrivate(inst)->cptyList; t != nullptr; t = t->next) {
        MethodSpec* m = nullptr;
        if (rsku_getCPTYMethod(inst, t->scoringMethod, &m) != 0) continue;
        QovStatus st = modelLink(inst, x, t->name, m, t->modelHead, &t->refHash);
        if (st != 0) return st;
    }
    return 0;
}

/* The methods a project's name list names, each registered or linked by fn; 1 for a name without a method. */
template <typename F>
QovStatus eachNamed(void** inst, MethodName* names, int32_t (*lookup)(void**, const char*, MethodSpec**), F fn) {
    for (MethodName* n = names; n != nullptr; n = n->next) {
        MethodSpec* m = nullptr;
        if (lookup(inst, n->name, &m) != 0) return 1;
        QovStatus st = fn(m);
        if (st != 0) return st;
    }
    return 0;
}

/* ------------------------------------------------------------- Linking */

/* Attaches one descriptor per slot to an array-shaped reference; -1 without memory. */
int32_t linkRef(void** inst, CmpExecutor* x, const DvxApi* api, RefVarSpec* r) {
    auto* b = static_cast<RefVarBinding*>(r->binding);
    if (b == nullptr || rskrefIsScalar(r->type, r->castIndex)) return 0;
    int32_t slots = slotsOf(x, api);
    auto* descs = poolNew<RefArrayDesc>(inst, slots);
    if (descs == nullptr) {
        jnl(inst, QOV_LVL_ERROR, kMsgRegError, r->name);
        return -1;
    }
    const char* kind = r->type == 2 ? "ra" : r->type == 3 ? "dp" : r->type == 4 ? "rt" : "r";
    for (int32_t i = 0; i < slots; ++i) {
        DvxSymbol* s = api->findSymbol(x->compiler, r->name, static_cast<int64_t>(strlen(r->name)), nullptr);
        if (s == nullptr) continue;
        descs[i].kind[0] = kind[0];
        descs[i].kind[1] = kind[1];
        if (api->setSlotLink(s, api->slotHandle(x->compiler, i), reinterpret_cast<DvxLink*>(&descs[i])) != QOV_OK) {
            jnl(inst, QOV_LVL_ERROR, kMsgRegError, r->name);
            return -1;
        }
    }
    return 0;
}

int32_t linkList(void** inst, CmpExecutor* x, MethodSpec* list) {
    const DvxApi* api = cmpeApi(x);
    for (MethodSpec* m = list; m != nullptr; m = m->next)
        for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
            if (int32_t st = linkRef(inst, x, api, r); st != 0) return st;
    return 0;
}

int32_t linkHash(void** inst, CmpExecutor* x, void* hash) {
    const DvxApi* api = cmpeApi(x);
    auto* h = static_cast<QovRskHash*>(hash);
    for (QovRskEntry* e = h != nullptr ? h->first : nullptr; e != nullptr; e = e->next)
        if (int32_t st = linkRef(inst, x, api, static_cast<RefVarSpec*>(e->value)); st != 0) return st;
    return 0;
}

int32_t linkCptyHashes(void** inst, CmpExecutor* x) {
    for (CptyType* t = rskPrivate(inst)->cptyList; t != nullptr; t = t->next)
        if (int32_t st = linkHash(inst, x, t->refHash); st != 0) return st;
    return 0;
}

/* ------------------------------------------------------ Run-time helpers */

/* The references of a method on a slot: its per-slot hash's first entry, or null to walk its own list. */
QovRskEntry* slotRefs(MethodSpec* m, int32_t slot) {
    if (m->slotRefHashes == nullptr || slot >= m->slotRefCount) return nullptr;
    auto* h = static_cast<QovRskHash*>(rskSlotRefHash(m, slot));
    return h != nullptr ? h->first : nullptr;
}

/* Calls fn for every reference of the method on the slot (its per-slot hash, else its own list). */
template <typename F>
QovStatus eachRef(MethodSpec* m, int32_t slot, F fn) {
    bool hashed = m->slotRefHashes != nullptr && slot < m->slotRefCount && rskSlotRefHash(m, slot) != nullptr;
    if (hashed) {
        for (QovRskEntry* e = slotRefs(m, slot); e != nullptr; e = e->next)
            if (QovStatus st = fn(static_cast<RefVarSpec*>(e->value)); st != 0) return st;
        return 0;
    }
    for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
        if (QovStatus st = fn(r); st != 0) return st;
    return 0;
}

/* Counts one resolution error of the slot; true when its message is to be written. */
bool countError(RuntimeCtx* ctx, QOVJournal* j) {
    if (ctx == nullptr) return j != nullptr;
    int32_t n = ctx->refErrors++;
    if (j == nullptr) return false;
    if (n == kMaxCounted) qovlStatusToJnl(j, QOV_LVL_WARN, kMsgMaxErrors);
    return n < kMaxCounted;
}

/*
** The current value of a key symbol as map text (out: 33 bytes):
** characters without trailing blanks, numbers as %.10g. False for a
** character value longer than a key field (out then holds its first
** 32 characters), which resolves to nothing.
*/
bool keyText(const DvxApi* api, DvxSymbol* s, DvxExec* e, char* out) {
    out[0] = 0;
    if (s == nullptr) return true;
    if (api->symbolType(s) == 'c') {
        DvxText* t = api->charValue(s, e);
        if (t == nullptr || t->text == nullptr) return true;
        int32_t n = qovtwvStrip(t->text, static_cast<int32_t>(t->length));
        int32_t kept = n < kKeyChars ? n : kKeyChars;
        memcpy(out, t->text, static_cast<size_t>(kept));
        out[kept] = 0;
        return n <= kKeyChars;
    }
    double* v = api->numAddress(s, e);
    if (v != nullptr) snprintf(out, kKeyChars + 1, "%.10g", *v);
    return true;
}

/* The key text "_#_" that maps to the missing value. */
bool isMissingKey(const char* k) {
    return strlen(k) == 3 && k[0] == '_' && k[1] == '#' && k[2] == '_';
}

/* The part of a reference name after its first dot. */
const char* afterDot(const char* name) {
    const char* d = strchr(name, '.');
    return d != nullptr ? d + 1 : "";
}

bool isDimensionCast(int32_t c) {
    return c == RSK_CAST_DIM || c == RSK_CAST_NLAG || c == RSK_CAST_NROWS || c == RSK_CAST_NCOLS;
}

/* Casts whose values are copied once per instrument. */
bool copiedOnce(int32_t c) {
    return c == RSK_CAST_MAT || c == RSK_CAST_DIM || c == RSK_CAST_LGRID || c == RSK_CAST_NLAG ||
           c == RSK_CAST_NROWS || c == RSK_CAST_NCOLS || c == RSK_CAST_SVOL;
}

/* The rows and columns of a parameter-matrix set (its latest matrix), 0 without one. */
void pmxShape(const PmxSet* set, int64_t* rows, int64_t* cols) {
    *rows = 0;
    *cols = 0;
    if (set != nullptr && set->latest != nullptr) {
        *rows = set->latest->rows;
        *cols = set->latest->columns;
    }
}

}  // namespace

/* --------------------------------------------------------- Registration */

/* "_#rfa_" before a name whose first character is a digit, then the suffix; the length, 0 when it does not fit. */
int32_t rskSymbolName(char* out, int32_t cap, const char* name, const char* suffix) {
    bool digit = name[0] >= '0' && name[0] <= '9';
    int32_t n = snprintf(out, static_cast<size_t>(cap), "%s%s%s", digit ? "_#rfa_" : "", name, suffix);
    return n > 0 && n < cap ? n : 0;
}

int32_t rskrefIsScalar(int32_t typeCode, int32_t castIndex) {
    if (isDimensionCast(castIndex)) return 1;
    return typeCode == 1 && castIndex != RSK_CAST_LGRID && castIndex != RSK_CAST_LAGS ? 1 : 0;
}

/*
** Registers one reference variable: binding and slot entries, role and
** type of its reference type, its symbol (scalar, or an array block as
** large as the environment's largest array), its key symbols (named keys,
** or the automatic keys of a dotless name) and the derivative flag.
** 0; the failing lookup's status; 1 when no symbol results or a name
** part is longer than its field.
*/
QovStatus register_refvar(void** inst, CmpExecutor* x, RefVarSpec* r) {
    const DvxApi* api = cmpeApi(x);
    RefVarBinding* b = bindingOf(inst, r, slotsOf(x, api));
    if (b == nullptr) return 1;
    char type[kTypeChars + 1] = {}, key1[kKeyChars + 1] = {}, key2[kKeyChars + 1] = {};
    bool fits = splitName(r, type, key1, key2);
    snprintf(b->typeName, sizeof b->typeName, "%s", type);
    if (rsku_getRefvarRole(inst, b->typeName, &r->role) != 0) {
        jnl(inst, QOV_LVL_ERROR, kMsgNoRole, r->name);
        return static_cast<QovStatus>(-1);
    }
    if (rsku_getRefvarType(inst, b->typeName, &r->type) != 0) {
        jnl(inst, QOV_LVL_ERROR, kMsgNoType, r->name);
        return static_cast<QovStatus>(-1);
    }
    int64_t len = static_cast<int64_t>(strnlen(r->name, sizeof r->name));
    DvxSymbol* s = nullptr;
    if (fits && rskrefIsScalar(r->type, r->castIndex)) {
        s = api->declareSymbol(x->compiler, r->name, len, 'n', 'v');
    } else if (fits) {
        s = api->findSymbol(x->compiler, r->name, len, nullptr);
        if (s == nullptr) {
            s = api->declareSymbol(x->compiler, r->name, len, 'n', 'm');
            if (s != nullptr && api->setMatrixCount(s, largestArray(inst)) != QOV_OK) s = nullptr;
        }
    }
    if (s == nullptr) {
        jnl(inst, QOV_LVL_ERROR, kMsgNoSymbol, r->name);
        return 1;
    }
    b->symbol = s;
    b->key1 = find(api, x, key1);
    b->key2 = find(api, x, key2);
    if (key1[0] != 0 && b->key1 == nullptr) jnl(inst, QOV_LVL_WARN, kMsgNoKey, key1, r->name);
    if (key2[0] != 0 && b->key2 == nullptr) jnl(inst, QOV_LVL_WARN, kMsgNoKey, key2, r->name);
    if (strchr(r->name, '.') == nullptr) {
        char a1[33] = {}, a2[33] = {};
        if (rsku_getRefAutoKeys(inst, b->typeName, a1, a2) == 0 && a1[0] != 0) b->key1 = find(api, x, a1);
    }
    if (strncasecmp(r->suffix, "DER", 3) == 0) r->flags |= RSK_REF_DERIVATIVE;
    return 0;
}

/*
** The pricing program's references, in order: pricing methods (kind other
** than 3, or marked in use) with fresh per-slot arrays; input and
** transformation methods; scoring methods; mitigation methods; then the
** instrument types and counterparty types model-linked.
*/
QovStatus rskrefRegisterVarsCmp(void** inst, CmpExecutor* x, const RefSelection* sel) {
    SefranePrivate* priv = rskPrivate(inst);
    if (sel->pricing != 0)
        for (MethodSpec* m = priv->prcList; m != nullptr; m = m->next) {
            if (m->kind == RSK_METH_PRICING && m->inUse == 0) continue;
            if (!freshSlotHashes(inst, x, m)) return QOV_S_NOMEM;
            if (QovStatus st = registerMethod(inst, x, m, REG_METHOD); st != 0) return st;
        }
    if (sel->input != 0)
        if (QovStatus st = rskrefRegisterVarsCmpInput(inst, x); st != 0) return st;
    if (sel->transformation != 0)
        if (QovStatus st = rskrefRegisterVarsCmpRFT(inst, x); st != 0) return st;
    if (sel->scoring != 0)
        if (QovStatus st = registerList(inst, x, priv->scoringList, REG_REFONLY, true); st != 0) return st;
    if (sel->mitigation != 0)
        if (QovStatus st = registerList(inst, x, priv->mitList, REG_REFONLY, false); st != 0) return st;
    if (sel->pricing != 0)
        for (InstType* t = priv->instList; t != nullptr; t = t->next) {
            MethodSpec* m = nullptr;
            if (rsku_getPRCMethod(inst, t->pricingMethod, &m) != 0) continue;
            if (m->kind == RSK_METH_PRICING && m->inUse == 0) continue;
            if (QovStatus st = modelLink(inst, x, t->name, m, t->modelHead, &t->refHash); st != 0) return st;
        }
    if (sel->scoring != 0)
        if (QovStatus st = linkCounterpartyTypes(inst, x); st != 0) return st;
    return 0;
}

/* Post-valuation methods; with the switches, scoring and mitigation methods and the counterparty types. */
QovStatus rskrefRegisterVarsCmpPV(void** inst, CmpExecutor* x, int32_t scoring, int32_t mitigation) {
    SefranePrivate* priv = rskPrivate(inst);
    if (QovStatus st = registerList(inst, x, priv->pvList, REG_METHOD, false); st != 0) return st;
    if (scoring != 0)
        if (QovStatus st = registerList(inst, x, priv->scoringList, REG_REFONLY, true); st != 0) return st;
    if (mitigation != 0)
        if (QovStatus st = registerList(inst, x, priv->mitList, REG_METHOD, false); st != 0) return st;
    return scoring != 0 ? linkCounterpartyTypes(inst, x) : 0;
}

/* Post-load methods; with the switch, mitigation methods. */
QovStatus rskrefRegisterVarsCmpPL(void** inst, CmpExecutor* x, int32_t mitigation) {
    SefranePrivate* priv = rskPrivate(inst);
    if (QovStatus st = registerList(inst, x, priv->plList, REG_METHOD, false); st != 0) return st;
    return mitigation != 0 ? registerList(inst, x, priv->mitList, REG_METHOD, false) : 0;
}

/* The current project's input and counterparty input methods; a failed reference is skipped. */
QovStatus rskrefRegisterVarsCmpInput(void** inst, CmpExecutor* x) {
    auto reg = [&](MethodSpec* m) { return registerMethod(inst, x, m, REG_CONTINUE); };
    MethodName* names = nullptr;
    rsku_getINPUTMethodNames(inst, &names);
    if (QovStatus st = eachNamed(inst, names, rsku_getINPUTMethod, reg); st != 0) return st;
    rsku_getCINPUTMethodNames(inst, &names);
    return eachNamed(inst, names, rsku_getINPUTMethod, reg);
}

/* The current project's transformation methods; a failed reference is skipped. */
QovStatus rskrefRegisterVarsCmpRFT(void** inst, CmpExecutor* x) {
    MethodName* names = nullptr;
    rsku_getRFTMethodNames(inst, &names);
    return eachNamed(inst, names, rsku_getRFTMethodEnv,
                     [&](MethodSpec* m) { return registerMethod(inst, x, m, REG_CONTINUE); });
}

/* ------------------------------------------------------------- Linking */

int32_t rskrefLinkVarsCmp(void** inst, CmpExecutor* x, const RefSelection* sel) {
    SefranePrivate* priv = rskPrivate(inst);
    if (sel->pricing != 0)
        for (InstType* t = priv->instList; t != nullptr; t = t->next)
            if (int32_t st = linkHash(inst, x, t->refHash); st != 0) return st;
    if (sel->input != 0)
        if (int32_t st = rskrefLinkVarsCmpInput(inst, x); st != 0) return st;
    if (sel->transformation != 0)
        if (int32_t st = rskrefLinkVarsCmpRFT(inst, x); st != 0) return st;
    if (sel->scoring != 0)
        if (int32_t st = linkCptyHashes(inst, x); st != 0) return st;
    return sel->mitigation != 0 ? linkList(inst, x, priv->mitList) : 0;
}

int32_t rskrefLinkVarsCmpPV(void** inst, CmpExecutor* x, int32_t scoring) {
    if (int32_t st = linkList(inst, x, rskPrivate(inst)->pvList); st != 0) return st;
    return scoring != 0 ? linkCptyHashes(inst, x) : 0;
}

int32_t rskrefLinkVarsCmpPL(void** inst, CmpExecutor* x) { return linkList(inst, x, rskPrivate(inst)->plList); }

int32_t rskrefLinkVarsCmpInput(void** inst, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    auto link = [&](MethodSpec* m) -> QovStatus {
        for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
            if (int32_t st = linkRef(inst, x, api, r); st != 0) return static_cast<QovStatus>(st);
        return 0;
    };
    MethodName* names = nullptr;
    rsku_getINPUTMethodNames(inst, &names);
    if (QovStatus st = eachNamed(inst, names, rsku_getINPUTMethod, link); st != 0) return static_cast<int32_t>(st);
    rsku_getCINPUTMethodNames(inst, &names);
    return static_cast<int32_t>(eachNamed(inst, names, rsku_getINPUTMethod, link));
}

int32_t rskrefLinkVarsCmpRFT(void** inst, CmpExecutor* x) {
    const DvxApi* api = cmpeApi(x);
    MethodName* names = nullptr;
    rsku_getRFTMethodNames(inst, &names);
    return static_cast<int32_t>(eachNamed(inst, names, rsku_getRFTMethodEnv, [&](MethodSpec* m) -> QovStatus {
        for (RefVarSpec* r = m->refList; r != nullptr; r = r->next)
            if (int32_t st = linkRef(inst, x, api, r); st != 0) return static_cast<QovStatus>(st);
        return 0;
    }));
}

/* ----------------------------------------------------------- Resolution */

/*
** Resolves a method's references for a new instrument (or counterparty) on
** a slot: a pricing method takes the current instrument type's reference
** hash (also for the type's model methods), a scoring method the current
** counterparty type's; otherwise the method's own list. -1 for no method.
*/
QovStatus rskrefResolveMethodVars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m) {
    if (m == nullptr) return static_cast<QovStatus>(-1);
    bool perSlot = m->slotRefHashes != nullptr && slot >= 0 && slot < m->slotRefCount;
    if (perSlot) rskSlotRefHash(m, slot) = nullptr;
    void* hash = nullptr;
    ModelAssignment* models = nullptr;
    if (m->kind == RSK_METH_PRICING) {
        if (InstType* t = rsku_getCurrentInstType(inst, x, slot, nullptr); t != nullptr) {
            hash = t->refHash;
            models = t->modelHead;
        }
    } else if (m->kind == RSK_METH_SCORING) {
        if (CptyType* t = rsku_getCurrentCptyType(inst, x, slot); t != nullptr) {
            hash = t->refHash;
            models = t->modelHead;
        }
    }
    if (hash != nullptr && perSlot) {
        rskSlotRefHash(m, slot) = hash;
        for (ModelAssignment* a = models; a != nullptr; a = a->next)
            if (MethodSpec* mm = a->modelMethodPtr; mm != nullptr && mm->slotRefHashes != nullptr && slot < mm->slotRefCount)
                rskSlotRefHash(mm, slot) = hash;
    }
    return eachRef(m, slot, [&](RefVarSpec* r) { return resolveReferenceVar(inst, x, slot, r); });
}

/*
** Resolves one reference on a slot: the map key from the current key
** values, the rezu's answer, the target symbol by the cast index with the
** market-variable and shape checks (counted messages, at most 20 per slot,
** then one closing message), and the owner of its array descriptor.
*/
QovStatus resolveReferenceVar(void** inst, CmpExecutor* x, int32_t slot, RefVarSpec* r) {
    auto* b = static_cast<RefVarBinding*>(r->binding);
    if (b == nullptr || slot < 0 || slot >= b->slotCount) return 0;
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api->slotHandle(x->compiler, slot);
    RefVarSlot* rs = b->slots[slot];
    rs->resolved = nullptr;
    rs->copied = 0;
    rs->missing = 0;
    RefMapKey key{};
    memcpy(key.typeName, b->typeName, strnlen(b->typeName, kKeyChars));
    char k1[kKeyChars + 2], k2[kKeyChars + 2];
    bool fits = keyText(api, b->key1, e, k1);
    fits = keyText(api, b->key2, e, k2) && fits;
    memcpy(key.key1, k1, strlen(k1));
    memcpy(key.key2, k2, strlen(k2));
    QOVJournal* j = api->slotJournal(e);
    void** rt = rskPrivate(inst)->andrith;
    RuntimeCtx* ctx = reinterpret_cast<RuntimeCtx* (*)(CmpExecutor*, int32_t)>(rt[kRuntimeCtxSlot])(x, slot);
    char target[40] = {};
    int32_t answer = fits ? rsku_getRefMapRfFromKey(inst, &key, target) : -1;
    if (answer == 0 && strlen(target) > static_cast<size_t>(kResolvedChars)) answer = -1;
    if (answer < 0) {
        if (b->key1 != nullptr && !isMissingKey(k1) && countError(ctx, j))
            qovlStatusToJnl(j, QOV_LVL_WARN, kMsgNoRes, r->name, afterDot(r->name), k1);
        return 0;
    }
    if (answer == 1) {
        rs->missing = 1;
        return 0;
    }
    memcpy(rs->resolvedName, target, strlen(target) + 1);
    char n[80];
    rskSymbolName(n, sizeof n, target, "");
    int32_t c = r->castIndex;
    DvxSymbol* t = nullptr;
    char look[96];
    if (c == RSK_CAST_LGRID || c == RSK_CAST_LAGS) {
        snprintf(look, sizeof look, "%s.%s", n, r->suffix);
        t = find(api, x, look);
        if (t == nullptr) return 0;
    } else if (c == RSK_CAST_NLAG || (r->flags & RSK_REF_DERIVATIVE)) {
        snprintf(look, sizeof look, "%s%s", n, c == RSK_CAST_NLAG ? ".LAGS" : ".DER");
        t = find(api, x, look);
        if (t == nullptr) return 0;
    } else {
        snprintf(look, sizeof look, "%s", n);
        t = find(api, x, n);
        RfVarSpec* v = rsku_findVar(inst, target, static_cast<int32_t>(strlen(target)));
        if (t != nullptr && v != nullptr && v->typeCode != 2 && v->typeCode != 5 && v->typeCode != 13) t = nullptr;
        if (t != nullptr && api->symbolShape(t) != 'v' && c != -1 && c != RSK_CAST_DIM && c != RSK_CAST_NLAG &&
            c != RSK_CAST_NROWS && c != RSK_CAST_NCOLS) {
            snprintf(look, sizeof look, "%s.%s", n, r->suffix);
            t = find(api, x, look);
        } else if (t != nullptr && api->symbolShape(t) == 'v' && (c == RSK_CAST_VOL || r->role == 801)) {
            if (const char* vol = rsku_getDynVol(inst, target, static_cast<int32_t>(strlen(target))); vol != nullptr) {
                snprintf(look, sizeof look, "%s", vol);
                t = find(api, x, look);
            }
        }
        if (t == nullptr) {
            bool warned = v != nullptr && (std::atomic_ref<uint8_t>(v->flags).load(std::memory_order_relaxed) &
                                           RSK_VAR_WARNED) != 0;
            if (j != nullptr && !warned)
                qovlStatusToJnl(j, QOV_LVL_WARN, kMsgNotMarket, afterDot(r->name), k1, r->name,
                                static_cast<int32_t>(strlen(look)), look);
            if (v != nullptr) std::atomic_ref<uint8_t>(v->flags).fetch_or(RSK_VAR_WARNED, std::memory_order_relaxed);
            return 0;
        }
    }
    bool targetArray = api->symbolShape(t) != 'v';
    bool refArray = api->symbolShape(b->symbol) != 'v';
    if (targetArray && !refArray && !isDimensionCast(c)) {
        if (countError(ctx, j))
            qovlStatusToJnl(j, QOV_LVL_ERROR, kMsgToArray, r->name, static_cast<int32_t>(strlen(look)), look);
        return 0;
    }
    if (!targetArray && refArray) {
        if (countError(ctx, j))
            qovlStatusToJnl(j, QOV_LVL_ERROR, kMsgToScalar, r->name, static_cast<int32_t>(strlen(look)), look);
        return 0;
    }
    if (refArray) {
        if (auto* d = reinterpret_cast<RefArrayDesc*>(api->slotLink(b->symbol, e)); d != nullptr) {
            d->owner = r;
            if (d->kind[0] == 'd' && d->kind[1] == 'p') {
                auto findSet = reinterpret_cast<PmxSet* (*)(void**, const char*)>(rt[QRI_FINDPMXSETBYNAME]);
                d->owner = findSet(rt, target);
            }
        }
    }
    rs->resolved = t;
    return 0;
}

/* ---------------------------------------------------------------- Update */

/*
** Copies the method's references and cast variables into the slot for a
** market state: values of the once-only casts once per instrument,
** transition-matrix references never (their descriptor carries them).
*/
QovStatus rskrefUpdateMethodVars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m) {
    if (m == nullptr) return static_cast<QovStatus>(-1);
    eachRef(m, slot, [&](RefVarSpec* r) -> QovStatus {
        auto* b = static_cast<RefVarBinding*>(r->binding);
        if (b == nullptr || slot >= b->slotCount) return 0;
        if (copiedOnce(r->castIndex)) {
            RefVarSlot* rs = b->slots[slot];
            if (rs != nullptr && rs->copied != 0) return 0;
            copyResolvedRfVar(inst, x, slot, r, nullptr);
            if (rs != nullptr) rs->copied = 1;
        } else if (r->type != 4) {
            copyResolvedRfVar(inst, x, slot, r, nullptr);
        }
        return 0;
    });
    for (CastVarSpec* c = m->castList; c != nullptr; c = c->next) {
        auto* b = static_cast<CastVarBinding*>(c->binding);
        if (b == nullptr || slot >= b->slotCount) continue;
        if (copiedOnce(c->castIndex)) {
            if (b->copied[slot] != 0) continue;
            b->copied[slot] = 1;
        }
        copyResolvedRfVar(inst, x, slot, nullptr, c);
    }
    return 0;
}

int32_t rskrefCopiesEachState(MethodSpec* m, int32_t slot) {
    if (m->castList != nullptr) return 1;
    const bool hashed = m->slotRefHashes != nullptr && slot < m->slotRefCount && rskSlotRefHash(m, slot) != nullptr;
    return (hashed ? slotRefs(m, slot) != nullptr : m->refList != nullptr) ? 1 : 0;
}

/*
** Copies one value into a reference (r) or cast variable (c) on a slot:
** missing without a source; an array source copied, or counted for the
** dimension casts; a scalar source's value, maturity (MAT) or static
** volatility (SVOL).
*/
void copyResolvedRfVar(void** inst, CmpExecutor* x, int32_t slot, RefVarSpec* r, CastVarSpec* c) {
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api->slotHandle(x->compiler, slot);
    DvxSymbol* d = nullptr;
    DvxSymbol* s = nullptr;
    int32_t cast = -1;
    if (r != nullptr) {
        auto* b = static_cast<RefVarBinding*>(r->binding);
        if (b == nullptr) return;
        d = b->symbol;
        s = b->slots[slot] != nullptr ? b->slots[slot]->resolved : nullptr;
        cast = r->castIndex;
    } else if (c != nullptr && c->binding != nullptr) {
        auto* b = static_cast<CastVarBinding*>(c->binding);
        d = b->symbol;
        s = b->base;
        cast = c->castIndex;
    }
    if (d == nullptr) return;
    double missing = skmissv_struct[SKMISS_STANDARD];
    bool dArray = api->symbolShape(d) != 'v';
    double* dv = dArray ? nullptr : api->numAddress(d, e);
    if (s == nullptr) {
        if (dArray) api->fillArray(d, e, missing);
        else if (dv != nullptr) *dv = missing;
        return;
    }
    if (api->symbolShape(s) != 'v' && !isDimensionCast(cast)) {
        /* Element by element: elements beyond the source's read as missing. */
        if (dv != nullptr) *dv = missing;
        for (int64_t i = 0; dArray; ++i) {
            double* to = api->arrayElement(d, e, i);
            if (to == nullptr) break;
            double* from = api->arrayElement(s, e, i);
            *to = from != nullptr ? *from : missing;
        }
        return;
    }
    if (api->symbolShape(s) != 'v') {
        int64_t rows = 0, cols = 0, count = 0;
        DvxLink link{};
        auto* desc = reinterpret_cast<RefArrayDesc*>(api->slotLink(s, e));
        if (desc != nullptr && desc->kind[0] == 'd' && desc->kind[1] == 'p') {
            pmxShape(static_cast<PmxSet*>(desc->owner), &rows, &cols);
        } else if (api->getLink(s, &link) == QOV_OK && link.kind == 'd' && link.subkind == 'p') {
            pmxShape(static_cast<PmxSet*>(link.owner), &rows, &cols);
        } else if (api->arrayValue(s, e, &rows, &cols) == nullptr) {
            /* Elements bound to other symbols: counted one by one. */
            if (api->matrixValue(s, e, &count) == nullptr)
                for (count = 0; api->arrayElement(s, e, count) != nullptr;) ++count;
            rows = count;
            cols = 1;
        }
        count = rows * cols;
        double v = cast == RSK_CAST_NROWS ? static_cast<double>(rows)
                 : cast == RSK_CAST_NCOLS ? static_cast<double>(cols)
                                          : static_cast<double>(count);
        if (dv != nullptr) *dv = v;
        return;
    }
    if (dv == nullptr) return;
    *dv = missing;
    if (cast == RSK_CAST_SVOL || cast == RSK_CAST_MAT) {
        int16_t len = 0;
        const char* name = api->symbolName(s, &len);
        if (RfVarSpec* v = rsku_findVar(inst, name, len); v != nullptr)
            *dv = cast == RSK_CAST_SVOL ? v->svol : v->maturity;
        return;
    }
    double* sv = api->numAddress(s, e);
    if (sv != nullptr) *dv = *sv;
}

/* After the base case: the values of derivative references into their targets' ".DER" symbols. */
QovStatus rskrefUpdateMethodVarsDer(CmpExecutor* x, int32_t slot, MethodSpec* m) {
    if (m == nullptr) return static_cast<QovStatus>(-1);
    const DvxApi* api = cmpeApi(x);
    DvxExec* e = api->slotHandle(x->compiler, slot);
    return eachRef(m, slot, [&](RefVarSpec* r) -> QovStatus {
        auto* b = static_cast<RefVarBinding*>(r->binding);
        if ((r->flags & RSK_REF_DERIVATIVE) == 0 || b == nullptr || slot >= b->slotCount) return 0;
        RefVarSlot* rs = b->slots[slot];
        if (b->symbol == nullptr || rs == nullptr || rs->resolved == nullptr) return 0;
        double* from = api->numAddress(b->symbol, e);
        double* to = api->numAddress(rs->resolved, e);
        if (from != nullptr && to != nullptr) *to = *from;
        return 0;
    });
}
