/*
** Risk-factor transformation sets, time grids and parameter matrices in the
** environment: the parent rows and their item rows (set items, grid points,
** matrix row, column and dimension names), and a header-only matrix load
** that only counts dimensions. Callers: the kind tables (kinds 3 to 10).
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kItemName = 32;
constexpr int32_t kCountOnlyEnd = 1015;   /* ends a child read after its first row */

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

int32_t stripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* Reset the item row and fill its parent name, item name, time stamp and version. */
void itemRow(KindTable* t, RiskObjectHeader* o, const NameValue* name, int32_t upcase) {
    rskedsResetDS(t);
    addFP_SimpleList(t, o, name, col(t, 0), col(t, kItemName), reinterpret_cast<double*>(t->row + 64), col(t, 73), upcase);
}

/* A two-letter prefix and the code's one decimal digit (the engine keeps codes in 0..9) at off. */
void putCode(KindTable* t, int32_t off, const char* prefix, int32_t code) {
    std::memcpy(col(t, off), prefix, 2);
    *col(t, off + 2) = static_cast<char>('0' + code % 10);
}



/* What a matrix load collects from its three item kinds. */
struct PmxCollector {
    RskCollector rows;           /* row names */
    RskCollector columns;        /* column names */
    RskCollector dimensions;     /* dimension names */
    int32_t countOnly;           /* a header-only load: count dimension rows, keep no name */
};

/* Store the collected names into a payload list in collection order; false when the list ran out of positions. */
bool storeNames(RiskSession* s, RskCollector* c, uint8_t* has, RiskNameList* list) {
    *has = c->count != 0 ? 1 : 0;
    bool ok = true;
    if (c->count > 0) {
        ok = rskpidm(s, list, static_cast<int32_t>(c->count), 0) == 0;
        for (RskListNode* n = c->head; n != nullptr; n = n->next) {
            auto* nv = static_cast<NameValue*>(n->item);
            if (ok) {
                const int32_t at = rskpidc(s, list);
                ok = at >= 0 && rskpida(s, list, nv->text, nv->length, at) == 0;
            }
            rskedsFreeCollectedName(s, nv);
        }
    }
    rskedsReleaseCollector(s, c);
    return ok;
}

void discard(RiskSession* s, PmxCollector* c) {
    rskedsDiscardCollected(s, &c->rows, rskedsFreeCollectedName);
    rskedsDiscardCollected(s, &c->columns, rskedsFreeCollectedName);
    rskedsDiscardCollected(s, &c->dimensions, rskedsFreeCollectedName);
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Transformation sets */

int32_t addFP_RFT_SET(KindTable* t, RiskObjectHeader* o) { return rskedsMainAdd(t, o, 4); }

/* One row per item in list order: the name upper-cased, ITEM_TYPE_CD "IT<type>"; -1 without items. */
int32_t addFP_RFT_SET_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* set = o != nullptr ? static_cast<const RiskRftSet*>(o->payload) : nullptr;
    if (set == nullptr || set->count == 0) return -1;
    int32_t sum = 0;
    for (const RiskRftItem* i = set->items; i != nullptr; i = i->next) {
        itemRow(t, o, &i->name, 1);
        putCode(t, 81, "IT", i->type);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t loadFP_RFT_SET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    rskprsd(t->store->session, &o->payload, &o->usn, 0, 0, o);
    return rskedsLoadChildTable(t, 4, o);
}

/* One item into the set: 1 without the set's payload, 8 for an item type that is not a digit. */
int32_t loadFP_RFT_SET_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr || o->payload == nullptr) return 1;
    char buf[RSK_NAME_MAX];
    const int32_t n = stripped(col(t, kItemName), 32);
    std::memcpy(buf, col(t, kItemName), static_cast<size_t>(n));
    NameValue name{RSK_NAME_MAX, n, buf};
    int32_t type = 0;
    if (!rskedsDigitAt(t, 83, &type)) return 8;
    return rskprsa(t->store->session, static_cast<RiskRftSet*>(o->payload), type, &name, 0);
}

/* ------------------------------------------------------------ Time grids */

int32_t addFP_TIMEGRID(KindTable* t, RiskObjectHeader* o) { return rskedsMainAdd(t, o, 6); }

/* One row per point, named by its position "0", "1", ...; -1 without points. */
int32_t addFP_TIMEGRID_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* g = o != nullptr ? static_cast<const RiskTimeGrid*>(o->payload) : nullptr;
    if (g == nullptr || g->count == 0) return -1;
    int32_t sum = 0, i = 0;
    for (const RiskGridPoint* p = g->points; p != nullptr; p = p->next, ++i) {
        char digits[12];
        NameValue pos{12, wzcichr(i, digits), digits};
        itemRow(t, o, &pos, 0);
        rskRowSetNum(t->row, 88, p->amount);
        putCode(t, 96, "TG", p->unit);
        std::memset(col(t, 99), ' ', 32);
        std::memcpy(col(t, 99), p->interval, static_cast<size_t>(p->intervalLen));
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* The grid's header, then (complete loads) its points in row order, finished by the engine. */
int32_t loadFP_TIMEGRID(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    RiskSession* s = t->store->session;
    rc = rsktgdd(s, &o->payload, &o->usn, 0, 0, o);
    if (rc != 0) return rc;
    rc = rskedsLoadChildTable(t, 6, o);
    if (rc != 0) return rc;
    return rsktgde(s, static_cast<RiskTimeGrid*>(o->payload), o);
}

/* One point: 1 without the grid's payload, 8 for a unit code that is not a digit; code 6 takes CI_NM. */
int32_t loadFP_TIMEGRID_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr || o->payload == nullptr) return 1;
    int32_t unit = 0;
    if (!rskedsDigitAt(t, 98, &unit)) return 8;
    const int32_t n = unit == 6 ? stripped(col(t, 99), 32) : 0;
    return rsktgda(t->store->session, static_cast<RiskTimeGrid*>(o->payload), unit, n, unit == 6 ? col(t, 99) : nullptr,
                   rskRowNum(t->row, 88));
}

/* ------------------------------------------------------------ Parameter matrices */

/* The matrix row, then its rows, dimensions and columns, stopping at the first failure. */
int32_t addFP_PARAMETER_MATRIX(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    if (o == nullptr) return rskedsDefAdd(t, nullptr);
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* m = static_cast<const RiskParamMatrix*>(o->payload); m != nullptr) {
        std::memset(col(t, 849), ' ', 32);
        const int64_t n = m->marketData.length > 32 ? 32 : m->marketData.length;
        if (n > 0) {
            std::memcpy(col(t, 849), m->marketData.text, static_cast<size_t>(n));
            qovcmp_upcase(col(t, 849), col(t, 849), static_cast<int32_t>(n));
        }
        *col(t, 881) = m->linear != 0 ? '1' : '0';
        rskRowSetNum(t->row, 888, m->maxNameLen);
    }
    rc = rskedsDefAdd(t, o);
    for (int32_t child : {8, 10, 9})
        if (rc == 0) rc = rskedsSaveChildTable(t, child, o);
    return rc;
}

/* The names of the list the table holds (kind 8 rows, 9 columns, 10 dimensions), upper-cased; -1 without names. */
int32_t addFP_PARAMETER_MATRIX_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* m = o != nullptr ? static_cast<const RiskParamMatrix*>(o->payload) : nullptr;
    if (t == nullptr || m == nullptr) return -1;
    const RiskNameList* l = t->kind == rskedsGetDSInfo(9)    ? &m->columns
                            : t->kind == rskedsGetDSInfo(10) ? &m->dimensions
                            : t->kind == rskedsGetDSInfo(8)  ? &m->rows
                                                             : nullptr;
    if (l == nullptr || !l->set || l->entries == nullptr || l->count == 0) return -1;
    int32_t sum = 0;
    for (int32_t i = 0; i < l->count; ++i) {
        const RiskNameEntry& e = l->entries[i];
        NameValue name{RSK_NAME_MAX, e.text != nullptr ? (e.length > 32 ? 32 : e.length) : 0, e.text};
        itemRow(t, o, &name, 1);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** Load a matrix: the engine's payload from the row (maximum name length 32
** when MAXNAMELEN is missing or not positive), then either only the count
** of dimension rows (header-only) or the row, column and dimension names
** in the order they are read. 1 when a name list could not take its names.
*/
int32_t loadFP_PARAMETER_MATRIX(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (rc != 0) return rc;
    double maxLen = rskRowNum(t->row, 888);
    if (!std::isfinite(maxLen) || maxLen <= 0) maxLen = 32;
    NameValue md{32, stripped(col(t, 849), 32), col(t, 849)};
    rc = rskpmxd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &md, *col(t, 881) == '1' ? 1 : 0, maxLen, o);
    if (rc != 0) return rc;
    auto* m = static_cast<RiskParamMatrix*>(o->payload);
    if (m == nullptr) return 1;
    PmxCollector c{};
    o->scratch = &c;
    if (headerOnly) {
        c.countOnly = 1;
        rc = rskedsLoadChildTable(t, 10, o);
        o->scratch = nullptr;
        if (rc != 0 && rc != kCountOnlyEnd) return rc;
        m->hasDimensions = c.dimensions.count != 0 ? 1 : 0;
        return 0;
    }
    for (int32_t child : {8, 9, 10})
        if (rc == 0) rc = rskedsLoadChildTable(t, child, o);
    o->scratch = nullptr;
    if (rc != 0) {
        discard(s, &c);
        return rc;
    }
    bool ok = storeNames(s, &c.rows, &m->hasRows, &m->rows);
    ok = storeNames(s, &c.columns, &m->hasColumns, &m->columns) && ok;
    ok = storeNames(s, &c.dimensions, &m->hasDimensions, &m->dimensions) && ok;
    return ok ? 0 : 1;
}

/* Collect one name into the list of the table being read; count-only mode counts a dimension and ends the read. */
int32_t loadFP_PARAMETER_MATRIX_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* c = o != nullptr ? static_cast<PmxCollector*>(o->scratch) : nullptr;
    if (t == nullptr || c == nullptr) return 1;
    if (c->countOnly) {
        ++c->dimensions.count;
        return kCountOnlyEnd;
    }
    RskCollector* list = t->kind == rskedsGetDSInfo(9)    ? &c->columns
                         : t->kind == rskedsGetDSInfo(10) ? &c->dimensions
                         : t->kind == rskedsGetDSInfo(8)  ? &c->rows
                                                          : nullptr;
    if (list == nullptr) return 0;
    return rskedsCollectRowName(t, list, RSK_NAME_MAX, -1);
}

}  // extern "C"
