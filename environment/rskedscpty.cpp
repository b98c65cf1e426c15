/*
** Counterparty and mitigation kinds of the environment: counterparty and
** mitigation data (the host table, type name and column mappings),
** counterparty types (class, model, function, parent, variables, actions)
** and mitigation types (class, parent, variables). Callers: the kind
** tables (kinds 27 to 30, 60 to 63 and 116).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

bool blankAt(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }

/* A name value over a column's text without trailing blanks; the caller's buffer holds a copy. */
NameValue columnName(RiskSession* s, KindTable* t, int32_t off, char* buf) {
    NameValue nv{RSK_NAME_MAX, 0, buf};
    rskname(s, &nv, col(t, off), rskedsStripped(col(t, off), 32));
    return nv;
}

/* Where the kind columns of a data kind are. */
struct DataColumns {
    int32_t libref;              /* LIBREF_NM */
    int32_t member;              /* DATA_SET_NM */
    int32_t key;                 /* LIBREF_KEY */
    int32_t child;               /* the item kind */
};
constexpr DataColumns kCptyData{914, 882, 928, 30};
constexpr DataColumns kMitData{915, 883, 928, 63};

/* Counterparty or mitigation data's own columns and its row, then its item rows. */
int32_t addData(KindTable* t, RiskObjectHeader* o, const DataColumns& c, bool mitigation) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* d = static_cast<const RiskCptyData*>(o->payload)) {
        rskedsPutTableRef(t, o, d->table, d->tableLen, c.libref, c.member, c.key);
        if (d->typeName.text != nullptr) rskedsPutText(t, 849, 32, d->typeName.text, d->typeName.length);
        *col(t, 881) = d->mappingUsed != 0 ? '1' : '0';
        if (mitigation) *col(t, 882) = d->target == 2 ? '1' : '0';
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, c.child, o);
}

/* One row per column mapping: the item upper-cased and YXU_NM; -1 without the map. */
int32_t addDataItems(KindTable* t, RiskObjectHeader* o) {
    auto* d = o != nullptr ? static_cast<const RiskCptyData*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr || d->map == nullptr) return -1;
    int32_t sum = 0;
    for (const RiskDataMapItem* m = d->map->head; m != nullptr; m = m->next) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &m->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        rskedsPutText(t, 81, 32, m->column, m->columnLen);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

typedef int32_t (*MapAdd)(RiskSession*, RiskCptyData*, const NameValue*, const NameValue*);

int32_t loadDataItem(KindTable* t, RiskObjectHeader* o, MapAdd add) {
    auto* d = o != nullptr ? static_cast<RiskCptyData*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return 1;
    RiskSession* s = t->store->session;
    char ib[RSK_NAME_MAX], cb[RSK_NAME_MAX];
    NameValue item = columnName(s, t, 32, ib), column = columnName(s, t, 81, cb);
    return add(s, d, &item, &column);
}

/*
** Load counterparty or mitigation data: 1 without the context (598/7720
** or 598/327), when its table cannot be named (670/1094) or its
** definition is refused; a mitigation target is 2 when TARGET is "2" or
** TARGET_NET_FLG is "1", else 1. Then its column mappings.
*/
int32_t loadData(KindTable* t, RiskObjectHeader* o, int32_t headerOnly, const DataColumns& c, bool mitigation) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    if (mitigation ? get_mitcon(s) == nullptr : get_cptycon(s) == nullptr) {
        rskmlog(&s->msgContext, 598, mitigation ? 327 : 7720);
        return 1;
    }
    char buf[RSK_TABLE_TEXT_MAX + 48];
    NameValue table{0, 0, buf};
    if (rskedsTableRefText(t, c.libref, c.member, c.key, &table) != 0) {
        rskmlog(&s->msgContext, 670, 1094, mitigation ? "MITDATA" : "CPTYDATA");
        return 1;
    }
    NameValue type{32, rskedsStripped(col(t, 849), 32), col(t, 849)};
    const NameValue* tn = type.length > 0 ? &type : nullptr;
    const int32_t mapped = *col(t, 881) == '1' ? 1 : 0;
    const int32_t defined =
        mitigation ? rskmitdatasetd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, tn, &table, mapped,
                                    *col(t, 936) == '2' || *col(t, 882) == '1' ? 2 : 1, o->env)
                   : rskcptydatasetd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, tn, &table, mapped,
                                     o->env);
    return defined != 0 ? 1 : rskedsLoadChildTable(t, c.child, o);
}

/* One row per variable: the symbol list's, then the further names, upper-cased; -1 without any. */
int32_t addTypeVars(KindTable* t, RiskObjectHeader* o, const RiskTypeVars* v) {
    if (t == nullptr || v == nullptr) return -1;
    const RiskSymListEntry* first = rsksymGetList(&v->symbols);
    if (first == nullptr && v->names == nullptr) return -1;
    int32_t sum = 0;
    auto row = [&](const NameValue* name) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        sum += rskedsDefAdd(t, o);
    };
    for (const RiskSymListEntry* e = first; e != nullptr; e = e->next) row(&e->name);
    for (const RiskNameNode* n = v->names; n != nullptr; n = n->next) row(&n->name);
    return sum;
}

/* The parent type's user-spelled name, else the type's own type-name text, at off. */
void putParent(KindTable* t, int32_t off, const RiskObjectHeader* parent, const NameValue& own) {
    if (parent != nullptr) rskedsPutText(t, off, 32, parent->usn.text, parent->usn.length);
    else rskedsPutText(t, off, 32, own.text, own.length);
}

/*
** The class reference record of a type row's CLASS_NM into *cls (null for
** a blank class): its text and the record from the session pool, freed by
** dropClass. False, after 598/500 or 598/7744, when memory is short.
*/
bool classOf(KindTable* t, RiskClassRef** cls) {
    *cls = nullptr;
    if (blankAt(t, 849, 32)) return true;
    RiskSession* s = t->store->session;
    const int32_t n = rskedsStripped(col(t, 849), 32);
    auto* text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (text == nullptr) {
        rskmlog(&s->msgContext, 598, 500);
        return false;
    }
    std::memcpy(text, col(t, 849), static_cast<size_t>(n));
    auto* c = static_cast<RiskClassRef*>(s->pool->alloc(s->pool, sizeof(RiskClassRef), QOV_ALLOC_ZERO));
    if (c == nullptr) {
        s->pool->free(s->pool, text);
        rskmlog(&s->msgContext, 598, 7744);
        return false;
    }
    c->text = text;
    c->length = n;
    *cls = c;
    return true;
}

void dropClass(RiskSession* s, RiskClassRef* c) {
    if (c == nullptr) return;
    s->pool->free(s->pool, c->text);
    s->pool->free(s->pool, c);
}

/* A method column of 32 bytes: as stored, or 32 blanks when it begins with a blank. */
void methodName(KindTable* t, int32_t off, char* out) {
    if (*col(t, off) == ' ') std::memset(out, ' ', 32);
    else std::memcpy(out, col(t, off), 32);
}

/*
** A type's own row: the header, its class and what fill writes
** of the payload, then the row itself; 1 without table or object, else
** the first nonzero status of the header and the row.
*/
template <class Type, class Fill>
int32_t addTypeRow(KindTable* t, RiskObjectHeader* o, Fill fill) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* p = static_cast<const Type*>(o->payload)) {
        if (p->cls != nullptr) rskedsPutText(t, 849, 32, p->cls->text, p->cls->length);
        fill(*p);
    }
    return rskedsDefAdd(t, o);
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Counterparty data */

int32_t addFP_CPTYDATA(KindTable* t, RiskObjectHeader* o) { return addData(t, o, kCptyData, false); }

int32_t addFP_CPTYDATA_ITEM(KindTable* t, RiskObjectHeader* o) { return addDataItems(t, o); }

int32_t loadFP_CPTYDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    return loadData(t, o, headerOnly, kCptyData, false);
}

int32_t loadFP_CPTYDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) { return loadDataItem(t, o, rskcptydatasetv); }

/* ------------------------------------------------------------ Counterparty types */

/* A type's row, then its variables and its actions; the first nonzero of the two child saves. */
int32_t addFP_COUNTERPARTY(KindTable* t, RiskObjectHeader* o) {
    const int32_t rc = addTypeRow<RiskCptyType>(t, o, [t](const RiskCptyType& c) {
        rskedsPutText(t, 881, 32, c.model.text, c.model.length);
        rskedsPutText(t, 913, 32, c.function.text, c.function.length);
        putParent(t, 945, c.parent, c.typeName);
        std::memcpy(col(t, 977), c.mcType == 1 ? "MC1" : "MC0", 3);
        std::memset(col(t, 980), ' ', 32);
        if (c.modelGroup[0] != 0) std::memcpy(col(t, 980), c.modelGroup, 32);
    });
    if (rc != 0) return rc;
    const int32_t vars = rskedsSaveChildTable(t, 28, o);
    const int32_t methods = rskedsSaveChildTable(t, 116, o);
    return vars != 0 ? vars : methods;
}

int32_t addFP_COUNTERPARTY_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* c = o != nullptr ? static_cast<const RiskCptyType*>(o->payload) : nullptr;
    return c == nullptr ? -1 : addTypeVars(t, o, &c->vars);
}

/* One row per action; the number of actions whose row could not be filled or written; -1 without actions. */
int32_t addFP_CPTY_MET(KindTable* t, RiskObjectHeader* o) {
    auto* c = o != nullptr ? static_cast<const RiskCptyType*>(o->payload) : nullptr;
    if (t == nullptr || c == nullptr || c->methodCount == 0) return -1;
    RiskSession* s = t->store->session;
    int32_t failed = 0;
    for (const RiskCptyMethod* m = c->methods; m != nullptr; m = m->next) {
        rskedsResetDS(t);
        char buf[RSK_NAME_MAX];
        NameValue name{RSK_NAME_MAX, 0, buf};
        int32_t rc = rskname(s, &name, m->name.text, m->name.length);
        if (rc == 0)
            rc = addFP_SimpleList(t, o, &name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        if (rc == 0) {
            char code[12] = "A";
            const int32_t n = wzcichr(m->action, code + 1);
            rskedsPutText(t, 81, 3, code, n + 1);
            std::memcpy(col(t, 84), m->role, 32);
            std::memcpy(col(t, 116), m->from, 32);
            std::memcpy(col(t, 148), m->to, 32);
            std::memcpy(col(t, 192), m->overrideName, 32);
            std::memcpy(col(t, 224), m->tmxName, 32);
            rskRowSetNum(t->row, 184, m->overrideValue);
            rc = rskedsDefAdd(t, o);
        }
        if (rc != 0) ++failed;
    }
    return failed;
}

/*
** Load a counterparty type: only the header when it has no user-spelled
** name yet or on a header-only load; else its class, model and function,
** Monte Carlo flag, model group, variables and actions, then completed
** alone or attached to the parent that TYPE_NM names. Returns the first
** failure of the variables and actions; attached to a parent, the
** variables' status (the actions' is dropped); 1 for a missing context,
** a failed definition or attachment, or short memory.
*/
int32_t loadFP_COUNTERPARTY(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (o->usn.length == 0 || headerOnly) return rc;
    if (get_cptycon(s) == nullptr) {
        rskmlog(&s->msgContext, 598, 7720);
        return 1;
    }
    RiskClassRef* cls = nullptr;
    if (!classOf(t, &cls)) return 1;
    char mb[RSK_NAME_MAX], fb[RSK_NAME_MAX];
    NameValue model = columnName(s, t, 881, mb), function = columnName(s, t, 913, fb);
    const int32_t defined = rskcptytyped(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, cls, &model,
                                         &function, o->env, *col(t, 979) == '1' ? 1 : 0);
    dropClass(s, cls);
    auto* c = static_cast<RiskCptyType*>(o->payload);
    if (defined != 0 || c == nullptr) {
        rskmlog(&s->msgContext, 598, 7730);
        return 1;
    }
    std::memcpy(c->modelGroup, col(t, 980), 32);
    const int32_t vars = rskedsLoadChildTable(t, 28, o);
    c->methods = nullptr;
    c->methodTail = nullptr;
    c->methodCount = 0;
    const int32_t methods = rskedsLoadChildTable(t, 116, o);
    if (blankAt(t, 945, 32)) {
        rskcptytypes(s, c);
        return vars != 0 ? vars : methods;
    }
    char pb[RSK_NAME_MAX];
    NameValue parent = columnName(s, t, 945, pb);
    if (rskcptytypea(s, &parent, c) != 0) {
        rskmlog(&s->msgContext, 598, 7731);
        return 1;
    }
    return vars;
}

int32_t loadFP_COUNTERPARTY_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* c = o != nullptr ? static_cast<RiskCptyType*>(o->payload) : nullptr;
    if (t == nullptr || c == nullptr) return 1;
    char buf[RSK_NAME_MAX];
    NameValue name = columnName(t->store->session, t, 32, buf);
    return rskcptytypev(t->store->session, c, &name);
}

/* One action: 8 when the two characters after "A" are not a number; names led by a blank pass as 32 blanks. */
int32_t loadFP_CPTY_MET(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskCptyMethod rec{};
    auto* c = o != nullptr ? static_cast<RiskCptyType*>(o->payload) : nullptr;
    if (t == nullptr || c == nullptr) return 1;
    RiskSession* s = t->store->session;
    const double action = blankAt(t, 82, 2) ? std::nan("") : wzrlchr(col(t, 82), 2);
    if (!std::isfinite(action) || action < 0 || action != std::floor(action)) return 8;
    rec.name = NameValue{RSK_NAME_MAX, 0, rec.nameBuf};
    rskname(s, &rec.name, col(t, 32), rskedsStripped(col(t, 32), 32));
    std::memcpy(rec.role, col(t, 84), 32);
    methodName(t, 116, rec.from);
    methodName(t, 148, rec.to);
    methodName(t, 192, rec.overrideName);
    methodName(t, 224, rec.tmxName);
    rec.overrideValue = rskRowNum(t->row, 184);
    rec.action = static_cast<int32_t>(action);
    return rskcptytypeactd(s, c, rec.action, &rec, nullptr, rec.role);
}

/* ------------------------------------------------------------ Mitigation data */

int32_t addFP_MITDATA(KindTable* t, RiskObjectHeader* o) { return addData(t, o, kMitData, true); }

int32_t addFP_MITDATA_ITEM(KindTable* t, RiskObjectHeader* o) { return addDataItems(t, o); }

int32_t loadFP_MITDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    return loadData(t, o, headerOnly, kMitData, true);
}

int32_t loadFP_MITDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) { return loadDataItem(t, o, rskmitdatasetv); }

/* ------------------------------------------------------------ Mitigation types */

int32_t addFP_MITIGATION(KindTable* t, RiskObjectHeader* o) {
    const int32_t rc =
        addTypeRow<RiskMitType>(t, o, [t](const RiskMitType& m) { putParent(t, 881, m.parent, m.typeName); });
    return rc != 0 ? rc : rskedsSaveChildTable(t, 61, o);
}

int32_t addFP_MITIGATION_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* m = o != nullptr ? static_cast<const RiskMitType*>(o->payload) : nullptr;
    return m == nullptr ? -1 : addTypeVars(t, o, &m->vars);
}

/* Load a mitigation type: class, variables, then alone or attached; the variables' status, 1 as for counterparty types. */
int32_t loadFP_MITIGATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    if (get_mitcon(s) == nullptr) {
        rskmlog(&s->msgContext, 598, 327);
        return 1;
    }
    RiskClassRef* cls = nullptr;
    if (!classOf(t, &cls)) return 1;
    const int32_t defined = rskmittyped(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, cls, o->env);
    dropClass(s, cls);
    auto* m = static_cast<RiskMitType*>(o->payload);
    if (defined != 0 || m == nullptr) {
        rskmlog(&s->msgContext, 598, 7730);
        return 1;
    }
    const int32_t kept = rskedsLoadChildTable(t, 61, o);
    if (blankAt(t, 881, 32)) {
        rskmittypes(s, m);
        return kept;
    }
    char pb[RSK_NAME_MAX];
    NameValue parent = columnName(s, t, 881, pb);
    if (rskmittypea(s, &parent, m) != 0) {
        rskmlog(&s->msgContext, 598, 7731);
        return 1;
    }
    return kept;
}

int32_t loadFP_MITIGATION_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* m = o != nullptr ? static_cast<RiskMitType*>(o->payload) : nullptr;
    if (t == nullptr || m == nullptr) return 1;
    char buf[RSK_NAME_MAX];
    NameValue name = columnName(t->store->session, t, 32, buf);
    return rskmittypev(t->store->session, m, &name);
}

}  // extern "C"
