/*
** Cross-classifications and statistic sets in the environment: the parent
** rows, one item row per variable of a hierarchy, one per statistic of a
** set, and a cross-classification load that gathers every item row before
** it builds the hierarchies. Callers: the kind tables (kinds 84 to 87).
*/
#include <algorithm>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

/* Item row of a cross-classification (kind 85). */
constexpr int32_t kLevel = 88;          /* VARIABLE_IDX */
constexpr int32_t kHierarchy = 96;      /* HIERARCHY_IDX */
constexpr int32_t kVariable = 104;      /* VARIABLE_NM */
constexpr int32_t kCross = 136;         /* CROSS_FLG */

/* Item row of a statistic set (kind 87). */
constexpr int32_t kStatVariable = 32;   /* VARIABLE_NM, the item */
constexpr int32_t kOutput = 81;         /* OUTPUT_NM */
constexpr int32_t kStatType = 113;      /* STATISTIC_TYPE_CD */

constexpr double kPositionLimit = 2147483647.0;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

/* A stored variable of a hierarchy, kept until every item row is read. */
struct LevelRow {
    NameValue name;              /* VARIABLE_NM */
    char      buf[RSK_NAME_MAX];
    uint8_t   cross;             /* CROSS_FLG was "1" */
};

/* The rows of one stored HIERARCHY_IDX. */
struct Group {
    RskCollector levels;         /* LevelRow items, indexed by VARIABLE_IDX */
    double    key;               /* the stored HIERARCHY_IDX */
};

/* What a cross-classification load hangs on its object while its item rows are read. */
struct Gathering {
    RskCollector groups;         /* Group items, in the order their first row came */
};

void freeGroup(RiskSession* s, Group* g) {
    for (RskListNode* n = g->levels.head; n != nullptr; n = n->next) s->pool->free(s->pool, n->item);
    rskedsReleaseCollector(s, &g->levels);
    s->pool->free(s->pool, g);
}

void discard(RiskSession* s, Gathering* g) {
    for (RskListNode* n = g->groups.head; n != nullptr; n = n->next) freeGroup(s, static_cast<Group*>(n->item));
    rskedsReleaseCollector(s, &g->groups);
}

/* A whole number in [0, 2^31) from a stored number. */
bool whole(double v) { return v >= 0 && v < kPositionLimit && v == static_cast<double>(static_cast<int64_t>(v)); }

/*
** The levels of one group onto hierarchy h, in VARIABLE_IDX order. Levels
** must run from 0 to the group's size - 1, each once: 1 otherwise, and 1
** (670/1086) when the engine refuses a variable.
*/
int32_t fillHierarchy(RiskSession* s, RiskObjectHeader* o, RiskCrossClass* cc, RiskHierarchy* h, Group* g,
                      LevelRow** slots) {
    const int64_t n = g->levels.count;
    std::fill(slots, slots + n, nullptr);
    for (RskListNode* node = g->levels.head; node != nullptr; node = node->next) {
        int32_t at = 0;
        if (!rskedsListPosition(node->index, n, &at) || slots[at] != nullptr) return 1;
        slots[at] = static_cast<LevelRow*>(node->item);
    }
    for (int64_t i = 0; i < n; ++i) {
        if (rskhier(s, cc, h, &slots[i]->name, slots[i]->cross) != 0) {
            rskmlog(&s->msgContext, 670, 1086, static_cast<int32_t>(slots[i]->name.length), slots[i]->name.text,
                    static_cast<int32_t>(o->usn.length), o->usn.text);
            return 1;
        }
    }
    return 0;
}

/*
** Build the hierarchies of a cross-classification from its gathered rows:
** the distinct HIERARCHY_IDX values in ascending order become consecutive
** hierarchies (so a hierarchy stored without variables leaves no hole),
** all created first, then filled level by level. 0, or 1.
*/
int32_t buildHierarchies(RiskSession* s, RiskObjectHeader* o, Gathering* g) {
    auto* cc = static_cast<RiskCrossClass*>(o->payload);
    const int64_t count = g->groups.count;
    auto** groups = static_cast<Group**>(s->pool->alloc(s->pool, sizeof(Group*) * static_cast<uint64_t>(count), 0));
    auto** made = groups != nullptr ? static_cast<RiskHierarchy**>(s->pool->alloc(
                                          s->pool, sizeof(RiskHierarchy*) * static_cast<uint64_t>(count), 0))
                                    : nullptr;
    int64_t widest = 0;
    int64_t i = 0;
    for (RskListNode* n = g->groups.head; n != nullptr; n = n->next, ++i) {
        if (groups != nullptr) groups[i] = static_cast<Group*>(n->item);
        widest = std::max(widest, static_cast<Group*>(n->item)->levels.count);
    }
    auto** slots = made != nullptr ? static_cast<LevelRow**>(s->pool->alloc(
                                         s->pool, sizeof(LevelRow*) * static_cast<uint64_t>(widest), 0))
                                   : nullptr;
    int32_t rc = slots == nullptr ? 1 : 0;
    if (rc == 0) {
        std::sort(groups, groups + count, [](const Group* a, const Group* b) { return a->key < b->key; });
        for (i = 0; i < count && rc == 0; ++i) {
            if (rskccsa(s, cc, &made[i]) != 0) {
                rskmlog(&s->msgContext, 670, 1166, static_cast<int32_t>(o->usn.length), o->usn.text);
                rc = 1;
            }
        }
        for (i = 0; i < count && rc == 0; ++i) rc = fillHierarchy(s, o, cc, made[i], groups[i], slots);
    }
    for (void* p : {static_cast<void*>(slots), static_cast<void*>(made), static_cast<void*>(groups)})
        if (p != nullptr) s->pool->free(s->pool, p);
    discard(s, g);
    return rc;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Cross-classifications */

int32_t addFP_CROSSCLASS(KindTable* t, RiskObjectHeader* o) { return rskedsMainAdd(t, o, 85); }

/* One row per variable: the hierarchy's position as HIERARCHY_NM and HIERARCHY_IDX, the level as VARIABLE_IDX. */
int32_t addFP_CROSSCLASS_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* cc = o != nullptr ? static_cast<const RiskCrossClass*>(o->payload) : nullptr;
    if (t == nullptr || cc == nullptr || cc->head == nullptr) return -1;
    int32_t sum = 0, h = 0;
    for (const RiskHierarchy* y = cc->head; y != nullptr; y = y->next, ++h) {
        char digits[12];
        NameValue pos{12, wzcichr(h, digits), digits};
        int32_t v = 0;
        for (const RiskHierVar* x = y->vars; x != nullptr; x = x->next, ++v) {
            rskedsResetDS(t);
            addFP_SimpleList(t, o, &pos, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 0);
            rskRowSetNum(t->row, kLevel, v);
            rskRowSetNum(t->row, kHierarchy, h);
            rskedsPutText(t, kVariable, 32, x->name.text, x->name.length);
            *col(t, kCross) = x->cross != 0 ? '1' : '0';
            sum += rskedsDefAdd(t, o);
        }
    }
    return sum;
}

int32_t loadFP_CROSSCLASS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    RiskSession* s = t->store->session;
    if (rskccsd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, o) != 0 || o->payload == nullptr) {
        rskmlog(&s->msgContext, 670, 1089, "cross classification", static_cast<int32_t>(o->usn.length), o->usn.text);
        return 1;
    }
    Gathering g{};
    o->scratch = &g;
    const int32_t child = rskedsLoadChildTable(t, 85, o);
    o->scratch = nullptr;
    if (child != 0 || g.groups.count == 0) {
        discard(s, &g);
        return child;
    }
    return buildHierarchies(s, o, &g);
}

/* One item row into the group of its HIERARCHY_IDX; 1 without a gathering, for a bad index or without memory. */
int32_t loadFP_CROSSCLASS_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* g = o != nullptr ? static_cast<Gathering*>(o->scratch) : nullptr;
    if (t == nullptr || g == nullptr) return 1;
    RiskSession* s = t->store->session;
    const double key = rskRowNum(t->row, kHierarchy);
    const double level = rskRowNum(t->row, kLevel);
    if (!whole(key) || !whole(level)) return 1;
    Group* group = nullptr;
    for (RskListNode* n = g->groups.head; n != nullptr && group == nullptr; n = n->next)
        if (static_cast<Group*>(n->item)->key == key) group = static_cast<Group*>(n->item);
    if (group == nullptr) {
        group = static_cast<Group*>(s->pool->alloc(s->pool, sizeof(Group), QOV_ALLOC_ZERO));
        if (group == nullptr) return 1;
        group->key = key;
        if (rskedsCollect(s, &g->groups, group, key) != 0) {
            s->pool->free(s->pool, group);
            return 1;
        }
    }
    auto* row = static_cast<LevelRow*>(s->pool->alloc(s->pool, sizeof(LevelRow), QOV_ALLOC_ZERO));
    if (row == nullptr) return 1;
    row->name = NameValue{RSK_NAME_MAX, 0, row->buf};
    rskname(s, &row->name, col(t, kVariable), rskedsStripped(col(t, kVariable), 32));
    row->cross = *col(t, kCross) == '1' ? 1 : 0;
    if (rskedsCollect(s, &group->levels, row, level) != 0) {
        s->pool->free(s->pool, row);
        return 1;
    }
    return 0;
}

/* ------------------------------------------------------------ Statistic sets */

int32_t addFP_STATISTIC(KindTable* t, RiskObjectHeader* o) { return rskedsMainAdd(t, o, 87); }

/*
** One row per statistic: the variable upper-cased, OUTPUT_NM and "ST" with
** the type; -1 without statistics. A type that does not fit its one digit
** writes no row of the set and gives 8.
*/
int32_t addFP_STATISTIC_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* set = o != nullptr ? static_cast<const RiskStatSet*>(o->payload) : nullptr;
    if (t == nullptr || set == nullptr || set->head == nullptr) return -1;
    for (const RiskStatistic* st = set->head; st != nullptr; st = st->next)
        if (rskedsPutCode(t, kStatType, "ST", st->type) != 0) return 8;
    int32_t sum = 0;
    for (const RiskStatistic* st = set->head; st != nullptr; st = st->next) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &st->variable, col(t, 0), col(t, kStatVariable), reinterpret_cast<double*>(t->row + 64),
                         col(t, 73), 1);
        rskedsPutText(t, kOutput, 32, st->output.text, st->output.length);
        rskedsPutCode(t, kStatType, "ST", st->type);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

int32_t loadFP_STATISTIC(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return rc;
    RiskSession* s = t->store->session;
    if (rsktsgd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, o) != 0 || o->payload == nullptr) {
        rskmlog(&s->msgContext, 598, 3210, static_cast<int32_t>(o->usn.length), o->usn.text);
        return 1;
    }
    return rskedsLoadChildTable(t, 87, o);
}

/* One statistic into the set: 1 without the set, 8 for a type that is not a digit, 1 (598/3211) when refused. */
int32_t loadFP_STATISTIC_ITEM(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* set = o != nullptr ? static_cast<RiskStatSet*>(o->payload) : nullptr;
    if (t == nullptr || set == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t type = 0;
    if (!rskedsDigitAt(t, kStatType + 2, &type)) return 8;
    char vb[RSK_NAME_MAX], ob[RSK_NAME_MAX];
    NameValue variable{RSK_NAME_MAX, 0, vb}, output{RSK_NAME_MAX, 0, ob};
    rskname(s, &variable, col(t, kStatVariable), rskedsStripped(col(t, kStatVariable), 32));
    rskname(s, &output, col(t, kOutput), rskedsStripped(col(t, kOutput), 32));
    if (rsktsga(s, set, type, &variable, &output) == 0) return 0;
    rskmlog(&s->msgContext, 598, 3211, static_cast<int32_t>(variable.length), variable.text,
            static_cast<int32_t>(set->name.length), set->name.text);
    return 1;
}

}  // extern "C"
