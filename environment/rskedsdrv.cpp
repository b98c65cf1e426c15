/*
** Distortion measures (a distortion function and its numbered parameters),
** scenario cash flows (a market-data name and its legs) and drivers (a
** level with instrument variables, risk factors and further drivers) in
** the environment. Callers: the kind tables (kinds 107 to 114).
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr const char* kParmWhat = "distortion measure function parameters";

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }
bool blank(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }
NameValue rowText(KindTable* t, int32_t off, int32_t width) {
    return NameValue{width, rskedsStripped(col(t, off), width), col(t, off)};
}

/* One item row of a name under its parent: upper-cased or as it is. */
int32_t nameRow(KindTable* t, RiskObjectHeader* o, const NameValue& name, bool upcase) {
    rskedsResetDS(t);
    NameValue cut{name.capacity, name.length > 32 ? 32 : name.length, name.text};
    addFP_SimpleList(t, o, &cut, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), upcase);
    return rskedsDefAdd(t, o);
}

/* One row per node of a name list; the nonzero write statuses summed. */
int32_t addNameList(KindTable* t, RiskObjectHeader* o, const RiskNameNode* n, bool upcase) {
    int32_t sum = 0;
    for (; n != nullptr; n = n->next) sum += nameRow(t, o, n->name, upcase);
    return sum;
}

/* A name node holding the item column's name appended at *tail; 1 without memory. */
int32_t appendName(KindTable* t, RiskNameNode** head, RiskNameNode** tail) {
    RiskSession* s = t->store->session;
    RiskNameNode* n = rskedsTakeKindName(s);
    if (n == nullptr) return 1;
    const NameValue name = rowText(t, 32, 32);
    rskname(s, &n->name, name.text, name.length);
    if (*tail != nullptr) (*tail)->next = n;
    else *head = n;
    *tail = n;
    return 0;
}

/* A parameter row as the distortion measure's load gathers it. */
struct ParmNode {
    ParmNode* next;              /* pushed onto the head */
    double    position;          /* DFUNC_PARM_NO as stored */
    double    value;             /* DFUNC_PARM_QTY */
};
static_assert(sizeof(ParmNode) == 24);

struct ParmGathering {
    ParmNode* head;              /* last row read first */
    int32_t   count;             /* rows */
};

/*
** The gathered parameters into an array by their positions: each of 0 to
** count - 1 once (598/1749 and 8 otherwise), 12 without memory.
*/
int32_t placeParameters(KindTable* t, RiskDistortion* d, ParmGathering& g) {
    RiskSession* s = t->store->session;
    const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(g.count);
    auto* values = static_cast<double*>(s->pool->alloc(s->pool, bytes, 0));
    auto* seen = values != nullptr ? static_cast<uint8_t*>(s->pool->alloc(s->pool, static_cast<uint64_t>(g.count), QOV_ALLOC_ZERO))
                                   : nullptr;
    int32_t rc = 0;
    if (seen == nullptr) {
        xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(bytes), kParmWhat);
        rc = 12;
    }
    for (const ParmNode* n = g.head; rc == 0 && n != nullptr; n = n->next) {
        int32_t at = 0;
        if (!rskedsListPosition(n->position, g.count, &at) || seen[at]) {
            rskmlog(&s->msgContext, 598, 1749, rskedsGetDSInfo(108)->tableName, n->position);
            rc = 8;
            break;
        }
        seen[at] = 1;
        values[at] = n->value;
    }
    if (seen != nullptr) s->pool->free(s->pool, seen);
    if (rc == 0) {
        d->parameters = values;
        d->parameterCount = g.count;
    } else if (values != nullptr) {
        s->pool->free(s->pool, values);
    }
    return rc;
}

void freeParms(RiskSession* s, ParmGathering& g) {
    while (g.head != nullptr) {
        ParmNode* next = g.head->next;
        s->pool->free(s->pool, g.head);
        g.head = next;
    }
    g.count = 0;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Distortion measures */

/* Write a distortion measure and its parameters; 8 when the distortion type does not fit its digit. */
int32_t addFP_DISTMSR(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const auto* d = o != nullptr ? static_cast<const RiskDistortion*>(o->payload) : nullptr) {
        rc = rskedsPutCode(t, 909, "DT", d->type);
        if (rc != 0) return rc;
        rskedsPutText(t, 849, 60, d->function.text, d->function.length);
        *col(t, 912) = d->measureType != 0 ? '1' : '0';
        rskRowSetNum(t->row, 920, d->minReplications);
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 108, o);
}

/* One row per parameter: named "parm<i + 2>_<function>" upper-cased, with its position and value. */
int32_t addFP_DISTMSR_ITEM(KindTable* t, RiskObjectHeader* o) {
    const auto* d = o != nullptr ? static_cast<const RiskDistortion*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return -1;
    char function[61];
    const int32_t fl = static_cast<int32_t>(d->function.length > 60 ? 60 : d->function.length);
    std::memcpy(function, d->function.text, static_cast<size_t>(fl));
    function[fl] = '\0';
    int32_t sum = 0;
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        char buf[96];
        int64_t len = 0;
        if (xpsstr(buf, sizeof buf, &len, "parm%d_%*s", i + 2, fl, function) != QOV_OK) return 1;
        NameValue name{RSK_NAME_MAX, len > 32 ? 32 : len, buf};
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        rskRowSetNum(t->row, 88, i);
        rskRowSetNum(t->row, 96, d->parameters[i]);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** Load a distortion measure: the type (8 when not a digit), the measure
** defined (670/1089 and 1 when it cannot be), then its parameters placed
** at their stored positions. The child load's status, 8 for positions
** that are not each of 0 to count - 1 once, 12 without memory.
*/
int32_t loadFP_DISTMSR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    int32_t type = 0;
    if (!rskedsDigitAt(t, 911, &type)) return 8;
    const NameValue function = rowText(t, 849, 60);
    if (rskdmsrd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &function, rskRowNum(t->row, 920),
                 nullptr, 0, type, *col(t, 912) == '1', o) != 0) {
        rskmlog(&s->msgContext, 670, 1089, "distortion measure", static_cast<int32_t>(o->usn.length), o->usn.text);
        return 1;
    }
    ParmGathering g{};
    o->scratch = &g;
    int32_t rc = rskedsLoadChildTable(t, 108, o);
    o->scratch = nullptr;
    if (rc == 0 && g.count > 0) rc = placeParameters(t, static_cast<RiskDistortion*>(o->payload), g);
    freeParms(s, g);
    return rc;
}

int32_t loadFP_DISTMSR_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* g = o != nullptr ? static_cast<ParmGathering*>(o->scratch) : nullptr;
    if (t == nullptr || g == nullptr) return 1;
    RiskSession* s = t->store->session;
    auto* n = static_cast<ParmNode*>(s->pool->alloc(s->pool, sizeof(ParmNode), 0));
    if (n == nullptr) {
        xpmlog(598, 2797, "%llu %s", static_cast<unsigned long long>(sizeof(ParmNode)), kParmWhat);
        return 12;
    }
    n->position = rskRowNum(t->row, 88);
    n->value = rskRowNum(t->row, 96);
    n->next = g->head;
    g->head = n;
    ++g->count;
    return 0;
}

/* ------------------------------------------------------------ Scenario cash flows */

int32_t addFP_SCENARIOCF(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const auto* c = o != nullptr ? static_cast<const RiskScenarioCf*>(o->payload) : nullptr) {
        rskedsPutUpper(t, 849, 32, c->marketData.text, c->marketData.length);
        *col(t, 881) = c->valueFlag;
        *col(t, 882) = c->keyCase;
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 110, o);
}

/* One row per leg, its name as it is; -1 without a payload. */
int32_t addFP_SCENARIOCF_ITEM(KindTable* t, RiskObjectHeader* o) {
    const auto* c = o != nullptr ? static_cast<const RiskScenarioCf*>(o->payload) : nullptr;
    if (t == nullptr || c == nullptr) return -1;
    return addNameList(t, o, c->legs, false);
}

/* Load scenario cash flows: a key case other than "I" or "S" loads blank; then the legs in read order. */
int32_t loadFP_SCENARIOCF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    const char kc = *col(t, 882);
    const NameValue md = rowText(t, 849, 32);
    const int32_t rc = rskscencfd(t->store->session, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &md,
                                  *col(t, 881), 0, nullptr, kc == 'I' || kc == 'S' ? kc : ' ', nullptr);
    return rc != 0 ? rc : rskedsLoadChildTable(t, 110, o);
}

int32_t loadFP_SCENARIOCF_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* c = o != nullptr ? static_cast<RiskScenarioCf*>(o->payload) : nullptr;
    if (t == nullptr || c == nullptr) return 1;
    return appendName(t, &c->legs, &c->legsTail);
}

/* ------------------------------------------------------------ Drivers */

/* Write a driver and its three child kinds in order: the first nonzero status. */
int32_t addFP_DRIVER(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const auto* d = o != nullptr ? static_cast<const RiskDriver*>(o->payload) : nullptr)
        rskRowSetNum(t->row, 856, d->level);
    rc = rskedsDefAdd(t, o);
    if (rc != 0) return rc;
    for (int32_t kind : {112, 113, 114}) {
        const int32_t child = rskedsSaveChildTable(t, kind, o);
        if (rc == 0) rc = child;
    }
    return rc;
}

/* One row per instrument variable with its two references, all upper-cased; -1 without a payload. */
int32_t addFP_DRIVER_INSTVAR(KindTable* t, RiskObjectHeader* o) {
    const auto* d = o != nullptr ? static_cast<const RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return -1;
    int32_t sum = 0;
    for (const RiskDriverVar* v = d->variables; v != nullptr; v = v->next) {
        rskedsResetDS(t);
        NameValue cut{v->name.capacity, v->name.length > 32 ? 32 : v->name.length, v->name.text};
        addFP_SimpleList(t, o, &cut, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        rskedsPutUpper(t, 81, 32, v->ref1.text, v->ref1.length);
        rskedsPutUpper(t, 113, 32, v->ref2.text, v->ref2.length);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t addFP_DRIVER_RISKFACTOR(KindTable* t, RiskObjectHeader* o) {
    const auto* d = o != nullptr ? static_cast<const RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return -1;
    return addNameList(t, o, d->riskFactors, true);
}

int32_t addFP_DRIVER_DRIVER(KindTable* t, RiskObjectHeader* o) {
    const auto* d = o != nullptr ? static_cast<const RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return -1;
    return addNameList(t, o, d->drivers, true);
}

/* Load a driver: its level, then its instrument variables, risk factors and drivers; the first nonzero status. */
int32_t loadFP_DRIVER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    int32_t rc = rskdriverd(t->store->session, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, nullptr,
                            rskRowNum(t->row, 856), nullptr, 0, nullptr, 0, nullptr, o, 0);
    if (rc != 0) return rc;
    for (int32_t kind : {112, 113, 114}) {
        const int32_t child = rskedsLoadChildTable(t, kind, o);
        if (rc == 0) rc = child;
    }
    return rc;
}

/*
** One instrument variable put first on the driver's list (so the list
** holds them in the reverse of the read order), its texts from the
** session pool; 667/671 and 1 without memory.
*/
int32_t loadFP_DRIVER_INSTVAR(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* d = o != nullptr ? static_cast<RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return 1;
    RiskSession* s = t->store->session;
    const NameValue name = rowText(t, 32, 32);
    auto* v = static_cast<RiskDriverVar*>(s->pool->alloc(s->pool, sizeof(RiskDriverVar), QOV_ALLOC_ZERO));
    bool ok = v != nullptr;
    const auto copy = [&](NameValue* into, int32_t off) {
        const NameValue from = rowText(t, off, 32);
        *into = NameValue{from.length, 0, nullptr};
        ok = ok && rskname(s, into, from.text, from.length) == 0;
    };
    if (ok) copy(&v->name, 32);
    if (ok && !blank(t, 81, 32)) copy(&v->ref1, 81);
    if (ok && !blank(t, 113, 32)) copy(&v->ref2, 113);
    if (!ok) {
        if (v != nullptr)
            for (NameValue* n : {&v->name, &v->ref1, &v->ref2})
                if (n->text != nullptr) s->pool->free(s->pool, n->text);
        if (v != nullptr) s->pool->free(s->pool, v);
        rskmlog(&s->msgContext, 667, 671, static_cast<int32_t>(name.length), name.text);
        return 1;
    }
    v->next = d->variables;
    d->variables = v;
    return 0;
}

int32_t loadFP_DRIVER_RISKFACTOR(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* d = o != nullptr ? static_cast<RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return 1;
    return appendName(t, &d->riskFactors, &d->riskFactorsTail);
}

int32_t loadFP_DRIVER_DRIVER(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* d = o != nullptr ? static_cast<RiskDriver*>(o->payload) : nullptr;
    if (t == nullptr || d == nullptr) return 1;
    return appendName(t, &d->drivers, &d->driversTail);
}

}  // extern "C"
