/*
** The host risk engine's counterparty and mitigation side: counterparty
** and mitigation data with their column mappings, counterparty and
** mitigation types with their variables, parents and actions, portfolios
** with their instrument types, and the counterparty and mitigation inputs
** made for portfolios. Callers: the environment store's loaders and the
** procedures that define these objects.
*/
#include <cstring>
#include <initializer_list>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::freeChain;
using rskpool::zalloc;

// Clamps a length to the range 0 to max, with 0 for a null record or null text. With max 32, a
// length of 40 gives 32 and -1 gives 0. Trailing blanks are kept, unlike in the name copy of
// rskanl.cpp.
int64_t cut(const NameValue* nv, int64_t max) {
    const int64_t n = nv != nullptr && nv->text != nullptr ? nv->length : 0;
    return n > max ? max : (n < 0 ? 0 : n);
}

/* Copy nv (at most 32 characters) into a counted name with its own storage; an absent nv leaves the text null when keepAbsent. */
void setName(NameValue* out, char* buf, const NameValue* nv, bool keepAbsent = false) {
    // Null text marks a name that was not given, as distinct from one given with length 0, whose
    // text points at buf.
    if (keepAbsent && (nv == nullptr || nv->text == nullptr)) {
        *out = NameValue{RSK_NAME_MAX, 0, nullptr};
        return;
    }
    const int64_t n = cut(nv, RSK_NAME_MAX);
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *out = NameValue{RSK_NAME_MAX, n, buf};
}

// Compares without regard to ASCII case or trailing blanks, so "Abc  " equals "ABC". Two empty
// names do not count as equal, since a length of 0 returns false at once.
bool sameName(const NameValue* a, const NameValue* b) {
    auto len = [](const NameValue* v) {
        int64_t n = cut(v, RSK_NAME_MAX);
        while (n > 0 && v->text[n - 1] == ' ') --n;
        return n;
    };
    const int64_t n = len(a);
    if (n == 0 || n != len(b)) return false;
    for (int64_t i = 0; i < n; ++i) {
        char x = a->text[i], y = b->text[i];
        // Lower-case ASCII letters lie 32 above their capitals: 'b' is 98 and becomes 66, 'B'.
        // Other bytes are compared as they are.
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Frees both lists that addVariable fills. The reset leaves no stale tail behind, so variables can
// be added again afterwards.
void freeVars(RiskSession* s, RiskTypeVars* v) {
    freeChain(s, v->symbols.head);
    freeChain(s, v->names);
    *v = RiskTypeVars{};
}

void freeMap(RiskSession* s, RiskDataMap* m) {
    if (m == nullptr) return;
    freeChain(s, m->head);
    s->pool->free(s->pool, m);
}

// Makes a deep copy, so the type does not depend on the caller's text. One byte beyond the length
// is allocated and stays zero, which ends the text with a NUL: a length of 5 takes 6 bytes. The
// result must be released with freeClass.
RiskClassRef* copyClass(RiskSession* s, const RiskClassRef* cls) {
    if (cls == nullptr || cls->text == nullptr) return nullptr;
    auto* c = static_cast<RiskClassRef*>(zalloc(s, sizeof(RiskClassRef)));
    if (c == nullptr) return nullptr;
    c->text = static_cast<char*>(zalloc(s, static_cast<uint64_t>(cls->length) + 1));
    if (c->text == nullptr) {
        s->pool->free(s->pool, c);
        return nullptr;
    }
    std::memcpy(c->text, cls->text, static_cast<size_t>(cls->length));
    c->length = cls->length;
    return c;
}

void freeClass(RiskSession* s, RiskClassRef* c) {
    if (c == nullptr) return;
    if (c->text != nullptr) s->pool->free(s->pool, c->text);
    s->pool->free(s->pool, c);
}

/* The payload at *payload emptied (what it held freed by drop), or a new zeroed one; null without memory. */
template <typename T, typename Drop>
T* payloadOf(RiskSession* s, void** payload, Drop drop) {
    // An existing payload keeps its address when it is redefined, so pointers to it held elsewhere
    // stay good, while pointers to what it contained do not. The drop step must run before the
    // reset, which overwrites the pointers it frees.
    auto* p = static_cast<T*>(*payload);
    if (p != nullptr) {
        drop(p);
        *p = T{};
    } else {
        p = static_cast<T*>(zalloc(s, sizeof(T)));
    }
    *payload = p;
    return p;
}

// Serves counterparty and mitigation data alike; both use RiskCptyData. Table text longer than
// RSK_TABLE_TEXT_MAX is cut, and its length is kept in tableLen.
int32_t defineData(RiskSession* s, void** payload, const NameValue* typeName, const NameValue* table,
                   int32_t mappingUsed, int32_t target, EnvironmentRecord* env) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* d = payloadOf<RiskCptyData>(s, payload, [s](RiskCptyData* old) { freeMap(s, old->map); });
    if (d == nullptr) return 2;
    const int64_t n = cut(table, RSK_TABLE_TEXT_MAX);
    if (n > 0) std::memcpy(d->table, table->text, static_cast<size_t>(n));
    d->tableLen = static_cast<int32_t>(n);
    // An absent type name is kept as null text, so it can be told from an empty one.
    setName(&d->typeName, d->typeBuf, typeName, true);
    d->mappingUsed = mappingUsed;
    d->target = target;
    d->env = env;
    if (mappingUsed) {
        d->map = static_cast<RiskDataMap*>(zalloc(s, sizeof(RiskDataMap)));
        // The record is already stored in *payload at this point, so after this failure the caller
        // still holds it and can release it with rskcptydatasetf.
        if (d->map == nullptr) return 2;
    }
    return 0;
}

int32_t addMapping(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column) {
    if (s == nullptr || d == nullptr || item == nullptr) return 1;
    // The map is made on first need, so items can also be added to data defined without
    // mappingUsed. If the item below cannot be allocated, the empty map stays attached and is
    // released by freeMap.
    if (d->map == nullptr) {
        d->map = static_cast<RiskDataMap*>(zalloc(s, sizeof(RiskDataMap)));
        if (d->map == nullptr) return 2;
    }
    auto* m = static_cast<RiskDataMapItem*>(zalloc(s, sizeof(RiskDataMapItem)));
    if (m == nullptr) return 2;
    setName(&m->name, m->nameBuf, item);
    // An absent column is accepted and gives a columnLen of 0. The length is at most RSK_NAME_MAX,
    // which lets it fit the 16-bit field.
    const int64_t n = cut(column, RSK_NAME_MAX);
    if (n > 0) std::memcpy(m->column, column->text, static_cast<size_t>(n));
    m->columnLen = static_cast<int16_t>(n);
    if (d->map->tail != nullptr) d->map->tail->next = m;
    else d->map->head = m;
    d->map->tail = m;
    ++d->map->count;
    return 0;
}

/* A variable of a type: a symbol-list entry when the session has that variable, else a further name. */
int32_t addVariable(RiskSession* s, RiskTypeVars* v, const NameValue* name) {
    if (s == nullptr || v == nullptr || name == nullptr || cut(name, RSK_NAME_MAX) == 0) return 1;
    RiskSymTable* vars = s->symtabs[12];
    // The choice is made once, at the time of the call: a variable the session gains later does
    // not move from names to symbols. A reader who wants all the variables of a type must walk
    // both lists, and the order of calls across the two is not kept.
    if (vars != nullptr && rsksym(s, vars, name) != nullptr) {
        auto* e = static_cast<RiskSymListEntry*>(zalloc(s, sizeof(RiskSymListEntry)));
        if (e == nullptr) return 2;
        setName(&e->name, e->buf, name);
        if (v->symbols.tail != nullptr) v->symbols.tail->next = e;
        else v->symbols.head = e;
        v->symbols.tail = e;
        ++v->symbols.count;
        return 0;
    }
    auto* n = static_cast<RiskNameNode*>(zalloc(s, sizeof(RiskNameNode)));
    if (n == nullptr) return 2;
    setName(&n->name, n->buf, name);
    if (v->namesTail != nullptr) v->namesTail->next = n;
    else v->names = n;
    v->namesTail = n;
    ++v->nameCount;
    return 0;
}

/* Attach type t (own name self) to the parent of that name in symbol table type, or keep the name until it exists. */
template <typename T>
int32_t attach(RiskSession* s, int32_t type, const NameValue* parent, T* t) {
    // A type may not be its own parent. Because sameName ignores case, a type named "Loan" also
    // refuses "LOAN".
    if (s == nullptr || t == nullptr || cut(parent, RSK_NAME_MAX) == 0 || sameName(parent, &t->name)) return 1;
    setName(&t->typeName, t->typeNameBuf, parent);
    RiskSymTable* table = s->symtabs[type];
    // A parent that is not found still gives status 0: parent stays null while typeName holds the
    // wanted name, so callers that need the object must test parent themselves.
    t->parent = table != nullptr ? rsksym(s, table, parent) : nullptr;
    t->complete = 1;
    return 0;
}

template <typename T>
int32_t standAlone(T* t) {
    // Undoes an earlier attach as well, as both the parent pointer and the parent's name are
    // cleared. The old bytes may remain in typeNameBuf, so the length of 0 is what counts. A type
    // counts as complete after this or after attach.
    if (t == nullptr) return 1;
    t->parent = nullptr;
    t->typeName = NameValue{RSK_NAME_MAX, 0, t->typeNameBuf};
    t->complete = 1;
    return 0;
}

/* ---- inputs ---- */

int32_t inputTable(RiskSession* s, int32_t type) { return rskpool::setUpTable(s, type); }

// The cast needs the header h to stay the first member of RiskPartyInput, because the symbol table
// hands back header pointers.
RiskPartyInput* findInput(RiskSession* s, int32_t type, const NameValue* name) {
    if (s == nullptr || name == nullptr || s->symtabs[type] == nullptr) return nullptr;
    return reinterpret_cast<RiskPartyInput*>(rsksym(s, s->symtabs[type], name));
}

void freeInput(RiskSession* s, int32_t type, RiskPartyInput* in) {
    if (s == nullptr || in == nullptr) return;
    // The entry is removed just when the table's object of that name is this very input, so
    // another input under the same name keeps its place. This must come before the free, since the
    // table would otherwise point at released memory and the name itself lies in the block.
    if (s->symtabs[type] != nullptr && rsksym(s, s->symtabs[type], &in->h.name) == &in->h)
        rsksymf(s, s->symtabs[type], &in->h.name);
    s->pool->free(s->pool, in);
}

// The input is registered under the portfolio's name, which is how rsktrad finds it again. The
// table for the type must exist beforehand; without it the call returns 1.
int32_t defineInput(RiskSession* s, int32_t type, RiskPartyInput** out, const NameValue* portfolio,
                    const NameValue* position, EnvironmentRecord* env) {
    if (s == nullptr || out == nullptr || cut(portfolio, RSK_NAME_MAX) == 0 || s->symtabs[type] == nullptr) return 1;
    auto* in = static_cast<RiskPartyInput*>(zalloc(s, sizeof(RiskPartyInput)));
    if (in == nullptr) return 2;
    rsk_object_names(&in->h);
    rskname(s, &in->h.usn, portfolio->text, cut(portfolio, RSK_NAME_MAX));
    rskname(s, &in->h.name, portfolio->text, cut(portfolio, RSK_NAME_MAX));
    in->h.type = type;
    in->h.env = env;
    setName(&in->position, in->positionBuf, position);
    in->env = env;
    // Once registered, the input is reachable through the table and is released with freeInput. On
    // failure it is freed here and *out is left untouched.
    if (rsksymd(s, s->symtabs[type], &in->h.name, &in->h) != 0) {
        s->pool->free(s->pool, in);
        return 2;
    }
    *out = in;
    return 0;
}

}  // namespace

extern "C" {

// Null until cptyConReady is set. Afterwards the caller gets a pointer into the session itself, so
// it must not be freed and ends with the session.
int64_t* get_cptycon(RiskSession* s) { return s != nullptr && s->cptyConReady ? &s->cptyOffset : nullptr; }

// The address returned is that of the ready flag, so a non-null result says that the flag is set.
const void* get_mitcon(RiskSession* s) { return s != nullptr && s->mitConReady ? &s->mitConReady : nullptr; }

RiskSymListEntry* rsksymGetList(const RiskSymList* l) { return l != nullptr ? l->head : nullptr; }

int32_t rskcptydatasetd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                        const NameValue* typeName, const NameValue* table, int32_t mappingUsed, EnvironmentRecord* env) {
    // Counterparty data has no target of its own and stores 0, where mitigation data passes the
    // caller's value.
    return defineData(s, payload, typeName, table, mappingUsed, 0, env);
}

int32_t rskcptydatasetf(RiskSession* s, void* payload) {
    auto* d = static_cast<RiskCptyData*>(payload);
    if (s == nullptr || d == nullptr) return 1;
    freeMap(s, d->map);
    s->pool->free(s->pool, d);
    return 0;
}

// Both kinds share one record type, so a member added to RiskCptyData that owns memory needs
// freeing in this one place and in the drop step of defineData.
int32_t rskmitdatasetf(RiskSession* s, void* payload) { return rskcptydatasetf(s, payload); }

int32_t rskcptydatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column) {
    return addMapping(s, d, item, column);
}

int32_t rskmitdatasetd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                       const NameValue* typeName, const NameValue* table, int32_t mappingUsed, int32_t target,
                       EnvironmentRecord* env) {
    return defineData(s, payload, typeName, table, mappingUsed, target, env);
}

int32_t rskmitdatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column) {
    return addMapping(s, d, item, column);
}

int32_t rskcptytyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue*, const NameValue*,
                     const RiskClassRef* cls, const NameValue* model, const NameValue* function, EnvironmentRecord* env,
                     int32_t mcType) {
    if (s == nullptr || payload == nullptr) return 1;
    // Must free the same members as rskcptytypef, apart from the record itself; a new owned member
    // has to be added to both.
    auto* t = payloadOf<RiskCptyType>(s, payload, [s](RiskCptyType* old) {
        freeVars(s, &old->vars);
        freeChain(s, old->methods);
        freeClass(s, old->cls);
    });
    if (t == nullptr) return 2;
    setName(&t->name, t->nameBuf, usn);
    // The copy is made after the old class was dropped, so cls must not point at the class this
    // payload already holds.
    if (cls != nullptr && (t->cls = copyClass(s, cls)) == nullptr) return 2;
    setName(&t->model, t->modelBuf, model);
    setName(&t->function, t->functionBuf, function);
    // The type starts without a parent name. Its parent and complete mark are settled later by
    // rskcptytypes, for a type that stands alone, or by rskcptytypea, for one below another type.
    t->typeName = NameValue{RSK_NAME_MAX, 0, t->typeNameBuf};
    t->mcType = mcType;
    t->env = env;
    return 0;
}

int32_t rskcptytypef(RiskSession* s, void* payload) {
    auto* t = static_cast<RiskCptyType*>(payload);
    if (s == nullptr || t == nullptr) return 1;
    freeVars(s, &t->vars);
    freeChain(s, t->methods);
    freeClass(s, t->cls);
    s->pool->free(s->pool, t);
    return 0;
}

int32_t rskcptytypev(RiskSession* s, RiskCptyType* t, const NameValue* variable) {
    return t == nullptr ? 1 : addVariable(s, &t->vars, variable);
}

int32_t rskcptytypeactd(RiskSession* s, RiskCptyType* t, int32_t action, const RiskCptyMethod* rec, void*,
                        const void* work) {
    // Actions run from 0 to 99. The same action may be added twice; both entries are kept in call
    // order.
    if (s == nullptr || t == nullptr || rec == nullptr || action < 0 || action > 99) return 1;
    auto* m = static_cast<RiskCptyMethod*>(zalloc(s, sizeof(RiskCptyMethod)));
    if (m == nullptr) return 2;
    setName(&m->name, m->nameBuf, &rec->name);
    m->action = action;
    // A given work area takes the place of the role in rec. Whichever is used must have
    // RSK_CPTY_WORK_AREA readable bytes, as the full size is copied without a length check.
    std::memcpy(m->role, work != nullptr ? work : rec->role, static_cast<size_t>(RSK_CPTY_WORK_AREA));
    if (t->methodTail != nullptr) t->methodTail->next = m;
    else t->methods = m;
    t->methodTail = m;
    ++t->methodCount;
    return 0;
}

int32_t rskcptytypes(RiskSession*, RiskCptyType* t) { return standAlone(t); }

int32_t rskcptytypea(RiskSession* s, const NameValue* parent, RiskCptyType* t) {
    return attach(s, RSK_TYPE_CPTY_TYPE, parent, t);
}

int32_t rskmittyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue*, const NameValue*,
                    const RiskClassRef* cls, EnvironmentRecord* env) {
    if (s == nullptr || payload == nullptr) return 1;
    // The same scheme as for counterparty types, but there are no methods to free. This list must
    // match the one in rskmittypef.
    auto* t = payloadOf<RiskMitType>(s, payload, [s](RiskMitType* old) {
        freeVars(s, &old->vars);
        freeClass(s, old->cls);
    });
    if (t == nullptr) return 2;
    setName(&t->name, t->nameBuf, usn);
    if (cls != nullptr && (t->cls = copyClass(s, cls)) == nullptr) return 2;
    t->typeName = NameValue{RSK_NAME_MAX, 0, t->typeNameBuf};
    t->env = env;
    return 0;
}

int32_t rskmittypef(RiskSession* s, void* payload) {
    auto* t = static_cast<RiskMitType*>(payload);
    if (s == nullptr || t == nullptr) return 1;
    freeVars(s, &t->vars);
    freeClass(s, t->cls);
    s->pool->free(s->pool, t);
    return 0;
}

int32_t rskmittypev(RiskSession* s, RiskMitType* t, const NameValue* variable) {
    return t == nullptr ? 1 : addVariable(s, &t->vars, variable);
}

int32_t rskmittypes(RiskSession*, RiskMitType* t) { return standAlone(t); }

int32_t rskmittypea(RiskSession* s, const NameValue* parent, RiskMitType* t) {
    return attach(s, RSK_TYPE_MIT_TYPE, parent, t);
}

int32_t rsktdfd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* position, const NameValue*,
                const NameValue*, const NameValue* crossClass, const char* outLibref, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    // Redefining a portfolio empties its type list, so the types have to be added again with
    // rsktdft.
    auto* p = payloadOf<RiskPortfolio>(s, payload, [s](RiskPortfolio* old) { freeChain(s, old->types); });
    if (p == nullptr) return 2;
    setName(&p->name, p->nameBuf, usn);
    setName(&p->position, p->positionBuf, position);
    setName(&p->crossClass, p->crossClassBuf, crossClass);
    // The libref is a fixed field of 8 characters without a terminator, left blank when none is
    // given. A shorter one must arrive padded, because all 8 bytes are read.
    std::memset(p->outLibref, ' ', 8);
    if (outLibref != nullptr) std::memcpy(p->outLibref, outLibref, 8);
    return 0;
}

int32_t rsktdff(RiskSession* s, void* payload) {
    auto* p = static_cast<RiskPortfolio*>(payload);
    if (s == nullptr || p == nullptr) return 1;
    freeChain(s, p->types);
    s->pool->free(s->pool, p);
    return 0;
}

// Removes the inputs but leaves the portfolio itself in place. Having no inputs is no error; an
// object of another type is refused with 1.
int32_t rsktrad(RiskSession* s, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr || o->type != RSK_TYPE_PORTFOLIO) return 1;
    /* the counterparty and mitigation inputs the portfolio's load made under its name */
    for (const int32_t type : {RSK_TYPE_CPTY_INPUT, RSK_TYPE_MIT_INPUT})
        if (RiskPartyInput* in = findInput(s, type, &o->name); in != nullptr) freeInput(s, type, in);
    return 0;
}

// Types are stored by name and not looked up here, so a name can be added before its type exists.
// Repeated names are kept, and typeEntries counts them too.
int32_t rsktdft(RiskSession* s, RiskPortfolio* p, const NameValue* type) {
    if (s == nullptr || p == nullptr || cut(type, RSK_NAME_MAX) == 0) return 1;
    auto* n = static_cast<RiskNameNode*>(zalloc(s, sizeof(RiskNameNode)));
    if (n == nullptr) return 2;
    setName(&n->name, n->buf, type);
    if (p->typesTail != nullptr) p->typesTail->next = n;
    else p->types = n;
    p->typesTail = n;
    ++p->typeEntries;
    return 0;
}

RiskObjectHeader* rskpos(RiskSession* s, const NameValue* name) {
    if (s == nullptr || name == nullptr) return nullptr;
    RiskSymTable* t = rsp_get_rsksymtbl(s, RSK_TYPE_SOURCE, 0);
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

// The input table has to be in place before rskcptyinputd or rskmitinputd is called, since
// defineInput refuses to work without one.
int32_t rskcptyinputt(RiskSession* s) { return s == nullptr ? 1 : inputTable(s, RSK_TYPE_CPTY_INPUT); }
int32_t rskmitinputt(RiskSession* s) { return s == nullptr ? 1 : inputTable(s, RSK_TYPE_MIT_INPUT); }

RiskPartyInput* rskcptyinput(RiskSession* s, const NameValue* name) { return findInput(s, RSK_TYPE_CPTY_INPUT, name); }
RiskPartyInput* rskmitinput(RiskSession* s, const NameValue* name) { return findInput(s, RSK_TYPE_MIT_INPUT, name); }

void rskcptyinputf(RiskSession* s, RiskPartyInput* in) { freeInput(s, RSK_TYPE_CPTY_INPUT, in); }
void rskmitinputf(RiskSession* s, RiskPartyInput* in) { freeInput(s, RSK_TYPE_MIT_INPUT, in); }

int32_t rskcptyinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                      EnvironmentRecord* env) {
    return defineInput(s, RSK_TYPE_CPTY_INPUT, in, portfolio, position, env);
}

int32_t rskmitinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                     EnvironmentRecord* env) {
    return defineInput(s, RSK_TYPE_MIT_INPUT, in, portfolio, position, env);
}

}  // extern "C"
