/*
** The host risk engine's instrument types and display currencies: the
** declared variables of an instrument with its variable table, its default
** values, its methods by action (slots, the three single methods and the
** model entries), and the session's list of display currencies. Callers:
** the environment store's instrument loaders and the procedures that
** define instruments.
*/
#include <cstring>

#include "qov/risk.h"
#include "qov/risk_classdef.h"
#include "rskpool.h"

namespace {

using rskpool::freeChain;
using rskpool::zalloc;

/* Bytes of a name without trailing blanks, at most 32. */
int64_t nameLen(const NameValue* nv) {
    if (nv == nullptr || nv->text == nullptr || nv->length <= 0) return 0;
    // The cut to the maximum comes before the trim, so blanks that end up last after the cut are
    // dropped too. A null, empty or all-blank name gives 0, which the entry points below take as
    // no name.
    int64_t n = nv->length > RSK_NAME_MAX ? RSK_NAME_MAX : nv->length;
    while (n > 0 && (nv->text[n - 1] == ' ' || nv->text[n - 1] == '\0')) --n;
    return n;
}

// Compares trimmed lengths first, then byte by byte with ASCII letters folded to upper case: "Rate
// " and "RATE" both count 4 bytes and match. Two empty names are equal, and b may be null.
bool sameName(const NameValue& a, const NameValue* b) {
    const int64_t n = nameLen(&a);
    if (n != nameLen(b)) return false;
    for (int64_t i = 0; i < n; ++i) {
        char x = a.text[i], y = b->text[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The result points into buf, which needs room for RSK_NAME_MAX bytes and must live as long as
// out. The name keeps its case and gets no terminator, so readers have to go by the length.
void setName(NameValue* out, char* buf, const NameValue* nv) {
    const int64_t n = nameLen(nv);
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *out = NameValue{RSK_NAME_MAX, n, buf};
}

constexpr int32_t kInstrumentList = 21; /* the instrument kind's list index */

/* A zeroed instrument object from the session's free list, else from the object pool; null without memory. */
RiskObjectHeader* takeInstrument(RiskSession* s) {
    RiskObjectHeader* o = s->freeObjects[RSK_FREE_INSTRUMENTS];
    const int64_t size = s->objectSize[RSK_FREE_INSTRUMENTS];
    if (o != nullptr) s->freeObjects[RSK_FREE_INSTRUMENTS] = o->next;
    else if (s->objectPool != nullptr)
        o = static_cast<RiskObjectHeader*>(s->objectPool->alloc(s->objectPool, static_cast<uint64_t>(size), 0));
    if (o == nullptr) return nullptr;
    // An object from the free list still carries its former contents and its link to the next free
    // one, so it is cleared here just like a fresh one.
    std::memset(o, 0, static_cast<size_t>(size));
    return o;
}

void setMethod(RiskInstMethod* m, int32_t action, const NameValue* name) {
    m->inUse = 1;
    m->action = action;
    setName(&m->name, m->nameBuf, name);
}

}  // namespace

extern "C" {

int32_t rskclsInitConAlias(RiskSession*, RiskInstrument* inst, int32_t aliasType) {
    if (inst == nullptr) return 1;
    inst->aliasType = aliasType;
    return 0;
}

// Looks in the instrument table the session already has; with no table yet the answer is null, as
// for an empty name.
RiskObjectHeader* rskcls(RiskSession* s, const NameValue* name) {
    if (s == nullptr || nameLen(name) == 0) return nullptr;
    RiskSymTable* t = s->symtabs[RSK_TYPE_INSTRUMENT];
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

// Finds or defines an instrument type. A name already in the table yields the existing instrument
// with status 0, and env and flags then have no effect. Status 1 means bad arguments, 2 that a
// step failed; out stays null in both cases.
int32_t rskclsd(RiskSession* s, EnvironmentRecord* env, const NameValue* name, int32_t flags, RiskInstrument** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr || nameLen(name) == 0) return 1;
    RiskSymTable* table = rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 1);
    if (table == nullptr) return 2;
    if (RiskObjectHeader* found = rsksym(s, table, name)) {
        *out = reinterpret_cast<RiskInstrument*>(found);
        return 0;
    }
    RiskObjectHeader* o = takeInstrument(s);
    if (o == nullptr) return 2;
    rsk_object_names(o);
    const int64_t n = nameLen(name);
    rskname(s, &o->usn, name->text, n);
    rskname(s, &o->name, name->text, n);
    rskname(s, &o->name2, name->text, n);
    o->env = env;
    o->type = RSK_TYPE_INSTRUMENT;
    o->listIndex = kInstrumentList;
    o->origin = RSK_ORIGIN_OWN;
    o->loadState = RSK_LOAD_COMPLETE;
    // The header and the instrument share one address, so the object size the session keeps for
    // this free list must cover a whole RiskInstrument.
    auto* in = reinterpret_cast<RiskInstrument*>(o);
    if (rsktbla(s, &in->varTable, 40, 0, s->pool, &s->instruments, 0) != 0) return 2;
    /* an engine-defined type is no change of the environment */
    const uint8_t wasLoading = s->loading;
    if ((flags & RSK_CLASS_SYSTEM) != 0) s->loading = 1;
    const int32_t rc = rsksymd(s, table, &o->usn, o);
    // Restored before the status is looked at, so that a failed entry does not leave the session
    // marked as loading.
    s->loading = wasLoading;
    if (rc >= 2) return 2;
    // The object joins the session's list after its symbol entry has succeeded. Appending at the
    // tail keeps the order of definition.
    o->next = nullptr;
    if (s->instruments.tail != nullptr) s->instruments.tail->next = o;
    else s->instruments.head = o;
    s->instruments.tail = o;
    ++s->instruments.count;
    *out = in;
    return 0;
}

// Declares a variable by name. A repeated declaration, whatever its case or trailing blanks,
// returns 0 and adds nothing.
int32_t rskclsv(RiskSession* s, RiskInstrument* inst, const NameValue* variable) {
    if (s == nullptr || inst == nullptr || nameLen(variable) == 0) return 1;
    for (const RiskNameNode* n = inst->vars; n != nullptr; n = n->next)
        if (sameName(n->name, variable)) return 0;
    // Nothing here sets the node's next pointer; the end of the chain relies on zalloc handing out
    // zeroed memory.
    auto* node = static_cast<RiskNameNode*>(zalloc(s, sizeof(RiskNameNode)));
    if (node == nullptr) return 2;
    setName(&node->name, node->buf, variable);
    if (inst->varsTail != nullptr) inst->varsTail->next = node;
    else inst->vars = node;
    inst->varsTail = node;
    ++inst->varCount;
    // The variable need not exist yet: without an object of that name the declaration stands in
    // the name list alone, and the instrument's variable table gets no entry.
    RiskObjectHeader* v = rsksym(s, s->symtabs[12], variable);
    if (v != nullptr && inst->varTable != nullptr) return rsksymd(s, inst->varTable, &node->name, v);
    return 0;
}

// Sets or replaces the default of one variable. Kind 1 is numeric and kind 2 is text, but the
// length limits are checked for both. A replaced default keeps its place in the chain, and the
// count stays as it was.
int32_t rskdflt(RiskSession* s, RiskInstrument* inst, const NameValue* variable, const char* text, int64_t len,
                int32_t kind, double number) {
    if (s == nullptr || inst == nullptr || nameLen(variable) == 0 || (kind != 1 && kind != 2)) return 1;
    if (len < 0 || len > RSK_DEFAULT_TEXT_MAX || (len > 0 && text == nullptr)) return 1;
    RiskInstDefault* d = inst->defaults;
    while (d != nullptr && !sameName(d->variable, variable)) d = d->next;
    if (d == nullptr) {
        d = static_cast<RiskInstDefault*>(zalloc(s, sizeof(RiskInstDefault)));
        if (d == nullptr) return 2;
        setName(&d->variable, d->variableBuf, variable);
        if (inst->defaultsTail != nullptr) inst->defaultsTail->next = d;
        else inst->defaults = d;
        inst->defaultsTail = d;
        ++inst->defaultCount;
    }
    if (d->text.text != nullptr) s->pool->free(s->pool, d->text.text);
    // The freed pointer is cleared at once; if the allocation below fails, rskinstClearDefaults
    // would otherwise free the old text a second time.
    d->text = NameValue{};
    d->kind = kind == 1 ? RSK_DEFAULT_NUMERIC : RSK_DEFAULT_CHAR;
    d->number = number;
    if (kind == 2) {
        // The extra byte gives even an empty text a buffer of its own. "ABC" with length 3 is
        // stored with capacity 4 and length 3.
        d->text.text = static_cast<char*>(zalloc(s, static_cast<uint64_t>(len) + 1));
        if (d->text.text == nullptr) return 2;
        if (len > 0) std::memcpy(d->text.text, text, static_cast<size_t>(len));
        d->text.capacity = len + 1;
        d->text.length = len;
    }
    return 0;
}

// Files a method in one of three places. With role data it is appended as a model entry, whatever
// its action and without a search for duplicates; otherwise the action picks a single method or a
// slot, where a later call replaces an earlier one.
int32_t rskactd(RiskSession* s, RiskInstrument* inst, int32_t action, const NameValue* method, int32_t,
                const RiskRoleData* role) {
    if (s == nullptr || inst == nullptr || action < 0 || action > 99 || method == nullptr) return 1;
    if (role != nullptr) {
        auto* r = static_cast<RiskInstRole*>(zalloc(s, sizeof(RiskInstRole)));
        if (r == nullptr) return 2;
        setName(&r->name, r->nameBuf, method);
        r->action = action;
        std::memcpy(r->role, role->role, 32);
        std::memcpy(r->from, role->from, 32);
        std::memcpy(r->to, role->to, 32);
        r->overrideValue = role->overrideValue;
        std::memcpy(r->overrideName, role->overrideName, 32);
        std::memcpy(r->tmxName, role->tmxName, 32);
        if (inst->rolesTail != nullptr) inst->rolesTail->next = r;
        else inst->roles = r;
        inst->rolesTail = r;
        ++inst->roleCount;
        return 0;
    }
    // The actions from PRICE to OWN are consecutive, and their distance from PRICE is the index
    // into singles.
    if (action >= RSK_INST_ACTION_PRICE && action <= RSK_INST_ACTION_OWN) {
        setMethod(&inst->singles[action - RSK_INST_ACTION_PRICE], action, method);
        return 0;
    }
    for (int32_t i = 0; i < inst->slotCount; ++i)
        if (inst->slots[i].action == action) {
            setMethod(&inst->slots[i], action, method);
            return 0;
        }
    // Room starts at 4 and doubles: the fifth distinct action finds count and capacity both 4 and
    // moves the slots to an array of 8. The old array stays in place until the new one has been
    // obtained.
    if (inst->slotCount == inst->slotCapacity) {
        const int32_t cap = inst->slotCapacity > 0 ? inst->slotCapacity * 2 : 4;
        auto* grown = static_cast<RiskInstMethod*>(zalloc(s, sizeof(RiskInstMethod) * static_cast<uint64_t>(cap)));
        if (grown == nullptr) return 2;
        for (int32_t i = 0; i < inst->slotCount; ++i) {
            grown[i] = inst->slots[i];
            // The copied name still points into the old slot's buffer, which is freed below, so it
            // is turned to the buffer of the new slot.
            grown[i].name.text = grown[i].nameBuf;
        }
        if (inst->slots != nullptr) s->pool->free(s->pool, inst->slots);
        inst->slots = grown;
        inst->slotCapacity = cap;
    }
    setMethod(&inst->slots[inst->slotCount++], action, method);
    return 0;
}

void rskinstClearMethods(RiskSession* s, RiskInstrument* inst) {
    if (s == nullptr || inst == nullptr) return;
    if (inst->slots != nullptr) s->pool->free(s->pool, inst->slots);
    inst->slots = nullptr;
    // The capacity has to fall together with the pointer; otherwise rskactd would see free room
    // and write through a null array.
    inst->slotCount = inst->slotCapacity = 0;
    freeChain(s, inst->roles);
    inst->roles = inst->rolesTail = nullptr;
    inst->roleCount = 0;
    for (RiskInstMethod& m : inst->singles) m = RiskInstMethod{};
}

// Empties the instrument but leaves the object itself, its names and its place in the session's
// list and symbol table. The status is that of clearing the variable table, or 0 if there is none.
int32_t rskclsc(RiskSession* s, RiskInstrument* inst) {
    if (s == nullptr || inst == nullptr) return 1;
    rskinstClearMethods(s, inst);
    rskinstClearDefaults(s, inst);
    freeChain(s, inst->vars);
    inst->vars = inst->varsTail = nullptr;
    inst->varCount = 0;
    return inst->varTable != nullptr ? rsktblc(s, &inst->varTable) : 0;
}

void rskinstClearDefaults(RiskSession* s, RiskInstrument* inst) {
    if (s == nullptr || inst == nullptr) return;
    // The texts are allocations of their own and have to be freed while the nodes that point to
    // them still exist.
    for (RiskInstDefault* d = inst->defaults; d != nullptr; d = d->next)
        if (d->text.text != nullptr) s->pool->free(s->pool, d->text.text);
    freeChain(s, inst->defaults);
    inst->defaults = inst->defaultsTail = nullptr;
    inst->defaultCount = 0;
}

// Prepares an empty currency list: the first call allocates room for 8 entries, later calls zero
// the existing array at its current capacity and keep it. Lack of memory is status 1 here, whereas
// rskcurm reports it as 2.
int32_t fill_currency_table(RiskSession* s) {
    if (s == nullptr) return 1;
    constexpr int32_t kFirstRoom = 8;
    if (s->currencies == nullptr || s->currencyCapacity <= 0) {
        s->currencies = static_cast<RiskCurrencyEntry*>(zalloc(s, sizeof(RiskCurrencyEntry) * kFirstRoom));
        s->currencyCapacity = s->currencies != nullptr ? kFirstRoom : 0;
    } else {
        std::memset(s->currencies, 0, sizeof(RiskCurrencyEntry) * static_cast<size_t>(s->currencyCapacity));
    }
    s->currencyCount = 0;
    return s->currencies != nullptr ? 0 : 1;
}

// Mode -2 empties the list but keeps its array, and code may then be null. Mode 1 adds a code, and
// other modes are refused.
int32_t rskcurm(RiskSession* s, const char* code, int32_t mode) {
    if (s == nullptr) return 1;
    if (mode == -2) {
        s->currencyCount = 0;
        return 0;
    }
    if (mode != 1 || code == nullptr) return 1;
    // Stops at the first byte that is no letter or digit, so "US" is refused at its terminator and
    // nothing beyond is read. Bytes after the third are not looked at: "EURO" is taken as "EUR".
    for (int32_t i = 0; i < 3; ++i) {
        const char c = code[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 1;
    }
    // The comparison is exact, so "usd" and "USD" are two entries. A code already listed just has
    // its unused mark cleared.
    for (int32_t i = 0; i < s->currencyCount; ++i)
        if (std::memcmp(s->currencies[i].code, code, 3) == 0) {
            s->currencies[i].unused = 0;
            return 0;
        }
    // Also covers a list that was never prepared: count and capacity are both 0, and the first
    // array of 8 is made here.
    if (s->currencyCount == s->currencyCapacity) {
        const int32_t cap = s->currencyCapacity > 0 ? s->currencyCapacity * 2 : 8;
        auto* grown = static_cast<RiskCurrencyEntry*>(zalloc(s, sizeof(RiskCurrencyEntry) * static_cast<uint64_t>(cap)));
        if (grown == nullptr) return 2;
        if (s->currencyCount > 0)
            std::memcpy(grown, s->currencies, sizeof(RiskCurrencyEntry) * static_cast<size_t>(s->currencyCount));
        if (s->currencies != nullptr) s->pool->free(s->pool, s->currencies);
        s->currencies = grown;
        s->currencyCapacity = cap;
    }
    RiskCurrencyEntry& e = s->currencies[s->currencyCount++];
    std::memcpy(e.code, code, 3);
    e.unused = 0;
    return 0;
}

}  // extern "C"
