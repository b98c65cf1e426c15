/*
** Securitizations in the environment: the data and external table
** references, project and allocation method, and the order and variable
** names, gathered in read order before the securitization is defined in
** one call. Callers: the kind tables (kinds 95 to 97).
*/
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

/* Offsets of the securitization row. */
enum : int32_t {
    kProject = 849, kAllocation = 881, kMember = 913, kLibref = 945, kKey = 960, kExtMember = 968, kExtLibref = 1000,
    kExtKey = 1008,
};

/* The two lists a load gathers: orders, then variables. */
struct Gathering {
    RskCollector orders;         /* order names (NameValue items) */
    RskCollector variables;      /* variable names */
};

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }
bool blank(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }

const RiskSecuritization* payloadOf(RiskObjectHeader* o) {
    return o != nullptr ? static_cast<const RiskSecuritization*>(o->payload) : nullptr;
}

/* One row per name of an array, upper-cased; the nonzero write statuses summed. 0 without payload, -1 without names. */
int32_t addNames(KindTable* t, RiskObjectHeader* o, bool orders) {
    const RiskSecuritization* p = payloadOf(o);
    if (t == nullptr || p == nullptr) return 0;
    const NameValue* names = orders ? p->orders : p->variables;
    const int32_t count = orders ? p->orderCount : p->variableCount;
    if (count == 0 || names == nullptr) return -1;
    RiskSession* s = t->store->session;
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        char buf[RSK_NAME_MAX];
        NameValue nv{RSK_NAME_MAX, 0, buf};
        rskname(s, &nv, names[i].text, names[i].length > RSK_NAME_MAX ? RSK_NAME_MAX : names[i].length);
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &nv, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* One child row's name into the gathering's first (orders) or second list; 1 without it or memory. */
int32_t gather(KindTable* t, RiskObjectHeader* o, bool orders) {
    auto* g = o != nullptr ? static_cast<Gathering*>(o->scratch) : nullptr;
    if (t == nullptr || g == nullptr) return 1;
    return rskedsCollectRowName(t, orders ? &g->orders : &g->variables, RSK_NAME_MAX, -1);
}

/* The gathered names as an array of name values over their texts (session pool); null when there are none or no memory. */
NameValue* arrayOf(RiskSession* s, const RskCollector& c, bool* failed) {
    if (c.count == 0) return nullptr;
    auto* a = static_cast<NameValue*>(s->pool->alloc(s->pool, sizeof(NameValue) * static_cast<uint64_t>(c.count), 0));
    if (a == nullptr) {
        *failed = true;
        return nullptr;
    }
    int64_t i = 0;
    for (const RskListNode* n = c.head; n != nullptr; n = n->next) a[i++] = *static_cast<const NameValue*>(n->item);
    return a;
}

}  // namespace

extern "C" {

int32_t addFP_SECURITIZATION(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const RiskSecuritization* p = payloadOf(o)) {
        rskedsPutTableRef(t, o, p->dataRef.text, static_cast<int32_t>(p->dataRef.length), kLibref, kMember, kKey);
        if (p->extRef.length > 0)
            rskedsPutTableRef(t, o, p->extRef.text, static_cast<int32_t>(p->extRef.length), kExtLibref, kExtMember, kExtKey);
        rskedsPutText(t, kProject, 32, p->project.text, p->project.length);
        rskedsPutText(t, kAllocation, 32, p->allocation.text, p->allocation.length);
    }
    rc = rskedsDefAdd(t, o);
    if (rc == 0) rc = rskedsSaveChildTable(t, 96, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 97, o);
}

int32_t addFP_SECURITIZATION_ITEM_ORDER(KindTable* t, RiskObjectHeader* o) { return addNames(t, o, true); }
int32_t addFP_SECURITIZATION_ITEM_VAR(KindTable* t, RiskObjectHeader* o) { return addNames(t, o, false); }
int32_t loadFP_SECURITIZATION_ITEM_ORDER(KindTable* t, RiskObjectHeader* o, int32_t) { return gather(t, o, true); }
int32_t loadFP_SECURITIZATION_ITEM_VAR(KindTable* t, RiskObjectHeader* o, int32_t) { return gather(t, o, false); }

/*
** Load a securitization: its table references (670/1094 and 1 when one
** cannot be named), its orders and variables gathered in read order, then
** the securitization defined from them. The first failing child status,
** 1 when it cannot be defined.
*/
int32_t loadFP_SECURITIZATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    char dataBuf[RSK_TABLE_TEXT_MAX + 7], extBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue data{RSK_TABLE_TEXT_MAX, 0, dataBuf}, ext{RSK_TABLE_TEXT_MAX, 0, extBuf};
    const bool hasExt = !blank(t, kExtLibref, 8) && !blank(t, kExtMember, 32);
    if (rskedsTableRefText(t, kLibref, kMember, kKey, &data) != 0 ||
        (hasExt && rskedsTableRefText(t, kExtLibref, kExtMember, kExtKey, &ext) != 0)) {
        rskmlog(&s->msgContext, 670, 1094, "SECURITIZATION");
        return 1;
    }
    const NameValue project{RSK_NAME_MAX, rskedsStripped(col(t, kProject), 32), col(t, kProject)};
    const NameValue allocation{RSK_NAME_MAX, rskedsStripped(col(t, kAllocation), 32), col(t, kAllocation)};
    Gathering g{};
    o->scratch = &g;
    int32_t rc = rskedsLoadChildTable(t, 96, o);
    if (rc == 0) rc = rskedsLoadChildTable(t, 97, o);
    o->scratch = nullptr;
    bool failed = false;
    NameValue* orders = rc == 0 ? arrayOf(s, g.orders, &failed) : nullptr;
    NameValue* variables = rc == 0 ? arrayOf(s, g.variables, &failed) : nullptr;
    if (rc == 0 && failed) {
        xpmlog(598, 500, nullptr);
        rc = 1;
    }
    if (rc == 0 && (rsksecurd(s, &o->payload, &o->usn, &project, &o->props.label, &o->props.longLabel, &allocation, &data,
                              &ext, orders, static_cast<int32_t>(g.orders.count), variables,
                              static_cast<int32_t>(g.variables.count), o) != 0 ||
                    o->payload == nullptr))
        rc = 1;
    if (orders != nullptr) s->pool->free(s->pool, orders);
    if (variables != nullptr) s->pool->free(s->pool, variables);
    rskedsDiscardCollected(s, &g.orders, rskedsFreeCollectedName);
    rskedsDiscardCollected(s, &g.variables, rskedsFreeCollectedName);
    return rc;
}

}  // extern "C"
