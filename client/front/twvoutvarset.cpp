/*
** The output-variable sets: the method-level set built from the loader's
** output variables, the OUTVARS options (REPLACE, ADD, CUMULATIVE,
** PRESENTVALUE), the method arguments and the fixed set of specials; the
** actual set with environment arrays expanded; the JOIN consolidation.
** Called by TwvPostParse, the cube code and JOIN.
*/
#include "twvoutvarset.h"

#include <cstring>
#include <initializer_list>

#include "client/grid/twvgrid.h"
#include "client/gui/twvgui.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "twvenv.h"
#include "twvparse.h"
#include "twvslots.h"
#include "zthreads.h"

namespace {

/* Lists of the procedure statement that OUTVARS fills. */
constexpr int32_t kListReplace = 22;
constexpr int32_t kListAdd = 42;
// Entry i of the targets, of the sources and of the kinds together make definition i. The lists of
// discounts, horizons, compounding and optimize hold only values that were given, so they have
// their own positions and are matched to a definition through kListDefOptions.
constexpr int32_t kListTargets = 95;
constexpr int32_t kListSources = 98;
constexpr int32_t kListDiscount = 121;
constexpr int32_t kListHorizons = 123;
constexpr int32_t kListCompounding = 125;
constexpr int32_t kListOptimize = 127;
constexpr int32_t kListDefKinds = 129;
/* The order of the definitions' options: 0 starts a definition, 1..4 one option of each list above. */
constexpr int32_t kListDefOptions = 12;

// One special variable. The length has to agree with the name, because lookups compare by length
// and not by terminator. The type word carries a code in the TWV_OV_CODE_MASK bits and flags in
// the other bits.
struct Special {
    const char* name;
    int32_t     length;
    uint32_t    type;
};
// The names are in upper case and the row number is the identity of a special: specialRow returns
// it and the constants below index by it. A row added or moved here needs the same change in the
// enumeration.
constexpr Special specialSymbols[] = {
    {"VALUE", 5, 0x0A008003u},
    {"_VALUE_", 7, 0x0C008001u},
    {"_CASH_", 6, 0x0814800Bu},
    {"COLLATERALVALUE", 15, 0x08208009u},
    {"_MITIGANT_ADJVAL_", 17, 0x08208011u},
    {"_ADJEXPOSURE_", 13, 0x08088010u},
    {"EXPOSURE", 8, 0x08088006u},
    {"PL", 2, 0x12148005u},
    {"RETURN", 6, 0x12048007u},
    {"HOLDINGADJUSTMENT", 17, 0x02008008u},
};
// Row numbers of specialSymbols, in the same order as the table.
enum : int32_t { kSpValue, kSpValueCopy, kSpCash, kSpCollateral, kSpMitAdj, kSpAdjExposure, kSpExposure,
                 kSpPl, kSpReturn, kSpHoldingAdj };

// Longest name kept. Key buffers are one byte larger for the terminator, and longer names are cut
// to this length before a lookup.
constexpr int32_t kMaxName = 32;

bool sameName(const char* a, int32_t alen, const char* b, int32_t blen) { return twvSameNameFold(a, alen, b, blen); }

/* The row of name in specialSymbols, or -1. */
int32_t specialRow(const char* name, int32_t len) {
    // The whole table is searched, with case ignored, so a name in any case finds its row.
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof specialSymbols / sizeof specialSymbols[0]); ++i)
        if (sameName(specialSymbols[i].name, specialSymbols[i].length, name, len)) return i;
    return -1;
}

// The bound matters for a name that fills its field without a terminator: it counts as 32
// characters instead of being read past its end.
int32_t nameLen(const char* name) { return static_cast<int32_t>(strnlen(name, kMaxName)); }

// Ends the run for lack of memory. Note 0 means that no message is written first. Since it does
// not return, callers use their pointers without a further test.
[[noreturn]] void noMemory(RGRDStr* state, int32_t note) {
    if (note != 0) xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

// Returns zeroed pool memory, never null. A count of 0 or less still gets one element, so an empty
// list has a valid pointer that can be handed back to the pool later.
template <typename T>
T* poolArray(RGRDStr* state, QOVPool* pool, int64_t count) {
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 1;
    auto* p = static_cast<T*>(pool->alloc(pool, n * sizeof(T), QOV_ALLOC_ZERO));
    if (p == nullptr) noMemory(state, 0);
    return p;
}

/* A case-blind hash of the run's name encoding, or the end of the run with 2053. */
QovRskHash* nameHash(RGRDStr* state, int64_t expected) {
    // The count is limited before it is narrowed to 32 bits, so a huge list cannot turn into a
    // negative size.
    const int32_t n = expected > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int32_t>(expected);
    QovRskHash* h = qovrsk_hashcreateIgnoreCase(nullptr, qovrsk_hashsize(n), 0, state->options.nameEncoding);
    if (h == nullptr) noMemory(state, 2053);
    return h;
}

// Any nonzero result of the insert ends the run, so callers have no result to look at.
void hashPut(RGRDStr* state, QovRskHash* h, const char* key, void* value) {
    if (qovrsk_hashinsert2(h, value, key, nullptr) != 0) noMemory(state, 2053);
}

/* A hash of the nodes of list by name, count nodes + 1. */
QovRskHash* CreateOutVarHash(RGRDStr* state, OutVarSpec* list) {
    // The first walk only counts, to size the hash. The values entered are the list's own nodes
    // and not copies, so the list has to outlive the hash.
    int64_t n = 0;
    for (OutVarSpec* v = list; v != nullptr; v = v->next) ++n;
    QovRskHash* h = nameHash(state, n + 1);
    for (OutVarSpec* v = list; v != nullptr; v = v->next) hashPut(state, h, v->name, v);
    return h;
}

/* A pool copy of len bytes, NUL-terminated, upper case. */
char* upperCopy(RGRDStr* state, QOVPool* pool, const char* name, int32_t len) {
    // The case change covers len bytes only; the extra zeroed byte is the terminator.
    auto* p = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO));
    if (p == nullptr) noMemory(state, 0);
    qovtwvUpcase(static_cast<QOVCollator*>(state->runOptions.foldingObject), name, p, len);
    return p;
}

/* The items of a text list, one NUL-terminated text after another. */
struct TextList {
    const char* next = nullptr;
    int32_t     count = 0;
    TextList(const QovpStmtNode* node, int32_t k) {
        // A missing node, an unset slot or a slot of another kind leaves the list empty, with a
        // null pointer and count 0, so callers need not ask whether the option was given.
        const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
        if (s != nullptr && s->mark != 0 && s->kind == QOVP_SLOT_TEXTLIST) {
            next = static_cast<const char*>(s->ptr);
            count = s->v.count;
        }
    }
    // Returns the current text and steps over it and its terminator. It does not look at count, so
    // the caller has to bound the number of calls. An empty list gives null each time.
    const char* take() {
        const char* t = next;
        if (t != nullptr) next += std::strlen(t) + 1;
        return t;
    }
};

/* The numbers of a number list. */
struct NumList {
    const double* values = nullptr;
    int32_t       count = 0;
    NumList(const QovpStmtNode* node, int32_t k) {
        const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
        if (s != nullptr && s->mark != 0 && s->kind == QOVP_SLOT_NUMLIST) {
            values = static_cast<const double*>(s->ptr);
            count = s->v.count;
        }
    }
    // A position outside the list gives the fallback, which lets a missing number be treated like
    // an option that was not given.
    double at(int32_t i, double fallback) const { return i >= 0 && i < count ? values[i] : fallback; }
};

/* ------------------------------------------------------------ Definitions */

/*
** 1 when the variable cannot be accumulated (discount 0) or used as a
** discount variable (discount 1), after its message; else 0.
*/
int32_t checkUnsupportedCumulativeTypes(RGRDStr* state, const RfVarSpec* var, const char* name, int32_t len,
                                        QovRskHash* userVars, int32_t discount, const char* target) {
    // Picks the message for the role the variable was to play, source or discount, and gives the 1
    // that the caller returns.
    auto refuse = [&](int32_t sourceNote, int32_t discountNote) {
        xpmlog(TWV_MSG_GROUP, discount != 0 ? discountNote : sourceNote, "%.*s %s", len, name, target);
        return 1;
    };
    // A name that is no variable of the environment skips these tests but still goes through the
    // tests by name below.
    if (var != nullptr) {
        if (var->post != 0) return refuse(2212, 2266);
        if (var->typeCode == 12) return refuse(2213, 2267);
        if (var->typeCode == 11) return refuse(2214, 2268);
    }
    // These two are refused by name, whether or not the environment has a variable of that name.
    if (sameName(name, len, "PL", 2) || sameName(name, len, "RETURN", 6)) return refuse(2223, 2269);
    char key[kMaxName + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(len > kMaxName ? kMaxName : len));
    const auto* uv = userVars != nullptr ? static_cast<const OutVarSpec*>(qovrsk_hashfind(userVars, key)) : nullptr;
    // This is the word that ordinaryType receives as attrs[0] when the user variable is added to a
    // set.
    if (uv != nullptr && uv->options[4] != 0) return refuse(2222, 2270);
    return 0;
}

/* The definitions of the statement: CUMULATIVE by source name, PRESENTVALUE in order. */
struct Definitions {
    // Keyed by source, so a source can have one cumulative variable at most.
    QovRskHash*   cumulative = nullptr;   /* source name -> TwvCumulDef */
    // Target names accepted so far, of both kinds, used to refuse a name that is defined twice.
    QovRskHash*   targets = nullptr;
    // An array and not a hash by source, because one source may have several present values, and
    // they are added in the order of the statement.
    TwvCumulDef** presentValues = nullptr;
    int32_t       pvCount = 0;
    int32_t       count = 0;              /* definitions given */
};

/* The options given inside one definition's parentheses; the last value of an option counts. */
struct DefOptions {
    // Null and -1 stand for an option that was not given. For a present value readDefinitions ends
    // the run when the discount, the horizons or the compounding is still missing, while optimize
    // has a default.
    const char* discount = nullptr;
    double      horizons = -1;
    double      compounding = -1;
    double      optimize = -1;
};

// Turns the parallel lists of the statement into definition records in the procedure pool. A bad
// source or a repeated name drops that definition with a message and the run goes on; a bad option
// of a present value ends the run. Each round first takes everything that belongs to its
// definition and only then checks it, so a dropped definition does not shift the lists for the
// next one.
void readDefinitions(RGRDStr* state, const QovpStmtNode* node, QovRskHash* userVars, Definitions& d) {
    TextList targets(node, kListTargets), sources(node, kListSources), discounts(node, kListDiscount);
    NumList kinds(node, kListDefKinds), horizons(node, kListHorizons), compounding(node, kListCompounding),
        optimize(node, kListOptimize), order(node, kListDefOptions);
    d.count = targets.count;
    d.cumulative = nameHash(state, 100);
    d.targets = nameHash(state, 100);
    // Sized for the case that every definition is a present value.
    d.presentValues = poolArray<TwvCumulDef*>(state, state->procPool, d.count);
    int32_t at = 0, hz = 0, cp = 0, op = 0;
    for (int32_t i = 0; i < d.count; ++i) {
        const char* target = targets.take();
        const char* source = sources.take();
        if (target == nullptr || source == nullptr) break;
        DefOptions o;
        // A 0 opens a definition. With the order list 0 1 2 0 3, the first round skips the 0,
        // takes a discount and a horizon count and stops at the second 0; the next round skips
        // that and takes a compounding value.
        if (at < order.count && order.values[at] == 0) ++at;
        for (; at < order.count && order.values[at] != 0; ++at) {
            switch (static_cast<int32_t>(order.values[at])) {
                case 1: o.discount = discounts.take(); break;
                case 2: o.horizons = horizons.at(hz++, -1); break;
                case 3: o.compounding = compounding.at(cp++, -1); break;
                case 4: o.optimize = optimize.at(op++, -1); break;
                default: break;
            }
        }
        // A definition with no entry in the kinds list counts as cumulative.
        const auto kind = static_cast<uint8_t>(kinds.at(i, TWV_CUMUL_CUMULATIVE));
        const auto slen = static_cast<int32_t>(std::strlen(source));
        RfVarSpec* var = twvenv::findVar(state, source, slen);
        // This runs before the test for an unknown variable, so a source such as PL gets its own
        // message even when the environment has no variable of that name.
        if (checkUnsupportedCumulativeTypes(state, var, source, slen, userVars, 0, target) != 0) continue;
        if (var == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2219, "%s %s", source, target);
            continue;
        }
        // A target can be defined once over both kinds. The first definition stays and the later
        // one is dropped.
        if (qovrsk_hashfind(d.targets, target) != nullptr) {
            xpmlog(TWV_MSG_GROUP, 2261, "%s", target);
            continue;
        }
        auto* def = poolArray<TwvCumulDef>(state, state->procPool, 1);
        std::strncpy(def->target, target, kMaxName);
        std::strncpy(def->source, source, kMaxName);
        def->kind = kind;
        if (kind == TWV_CUMUL_CUMULATIVE) {
            // Tested before the target is recorded, so a definition refused here does not use up
            // its target name for a later one.
            if (qovrsk_hashfind(d.cumulative, def->source) != nullptr) {
                xpmlog(TWV_MSG_GROUP, 2220, "%s %s", source, target);
                continue;
            }
            hashPut(state, d.targets, def->target, def);
            hashPut(state, d.cumulative, def->source, def);
            continue;
        }
        hashPut(state, d.targets, def->target, def);
        // Recorded before its options are checked. That does no harm, because each failed check
        // below ends the run and a half-filled record is not used.
        d.presentValues[d.pvCount++] = def;
        if (o.horizons <= 0) {
            xpmlog(TWV_MSG_GROUP, 2263, "%s", target);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        def->numHorizons = static_cast<int32_t>(o.horizons);
        // Values below 1 are refused, which includes the -1 of an option that was not given.
        if (o.compounding < 1) {
            xpmlog(TWV_MSG_GROUP, 2264, "%s", target);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        def->compounding = static_cast<uint8_t>(o.compounding);
        // Optimize may be left out: the -1 of a missing option, like any value below 1, becomes 2,
        // while a given 1 stays 1.
        def->optimize = static_cast<uint8_t>(o.optimize < 1 ? 2 : o.optimize);
        if (o.discount == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2262, "%s", target);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        const auto dlen = static_cast<int32_t>(std::strlen(o.discount));
        std::strncpy(def->discount, o.discount, kMaxName);
        // Unlike an unknown source, an unknown or unsuitable discount variable ends the run.
        RfVarSpec* dvar = twvenv::findVar(state, o.discount, dlen);
        if (dvar == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2265, "%s %s", o.discount, target);
            HandleXexit(state, TWV_RC_INVALID, 0);
        }
        if (checkUnsupportedCumulativeTypes(state, dvar, o.discount, dlen, userVars, 1, target) != 0)
            HandleXexit(state, TWV_RC_INVALID, 0);
    }
}

/* --------------------------------------------------------------- Variables */

/* The ordinary type word of a node of kind kind and attribute words a..d, with the environment variable's bits. */
uint32_t ordinaryType(RGRDStr* state, const char* name, int32_t len, int32_t kind, const int32_t* attrs) {
    // The kind adds one high bit to 0xA, and any kind not listed adds none. Attributes and the
    // variable's post value are then or-ed in: kind 1 with attrs[1] set gives 0x100000A | 0x40000
    // = 0x104000A, and a post value of 1 makes it 0x106000A.
    uint32_t t = kind == -1 ? 0x400000Au : kind == 1 ? 0x100000Au : kind == 2 ? 0x80000Au : kind == 3 ? 0x40000Au
                                                                                                   : 0xAu;
    if (attrs != nullptr) {
        if (attrs[0] != 0) t |= 0x100000u;
        if (attrs[1] != 0) t |= 0x40000u;
        if (attrs[2] != 0) t |= 0x80000u;
        if (attrs[3] != 0) t |= TWV_OV_DERIVED;
    }
    const RfVarSpec* var = twvenv::findVar(state, name, len);
    if (var != nullptr) t |= var->post == 1 ? 0x20000u : var->post == 2 ? 0x2000u : var->post == 3 ? 0x9000u : 0u;
    return t;
}

/* A special's type word when the run accepts it, else 0 (refused). */
uint32_t acceptSpecial(const RGRDStr* state, int32_t row) {
    const uint32_t t = specialSymbols[row].type;
    const uint32_t code = t & TWV_OV_CODE_MASK;
    // A type with the self-added bit passes only in a run without mitigation, and then only with
    // code 6 or 13. It loses the bit on the way, since the variable now comes from a list and was
    // not put in by the run itself.
    if ((t & TWV_OV_SELF_ADDED) != 0) {
        if (state->options.mitCount != 0 || (code != 6 && code != 13)) return 0;
        return t & ~TWV_OV_SELF_ADDED;
    }
    // The remaining specials are refused in STRESS and DISTRIBUTE runs.
    if (state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_DISTRIBUTE) return 0;
    return t;
}

/* Store one variable at *pos. */
void putVar(RGRDStr* state, TwvOutVarSet* set, int32_t* pos, const char* name, int32_t len, uint32_t type) {
    // Fills the same position of the parallel arrays and moves on. There is no test of the array
    // size here, so the caller's capacity has to cover each call. The definition pointer stays
    // null, as allocArrays left it.
    const int32_t at = *pos;
    set->outVarStrings[at] = upperCopy(state, set->outVarPool, name, len);
    set->outVarLengths[at] = len;
    set->outVarTypes[at] = type;
    if (len > set->maxNameLength) set->maxNameLength = len;
    ++*pos;
}

/* 1 when the node's variable was added at *pos, 0 when it was refused. */
int32_t AddOneOutVar(RGRDStr* state, TwvOutVarSet* set, int32_t* pos, OutVarSpec* node) {
    const int32_t len = nameLen(node->name);
    // options[8] is the kind and options[4] to options[7] are the four attribute words.
    uint32_t t = ordinaryType(state, node->name, len, node->options[8], &node->options[4]);
    const int32_t row = specialRow(node->name, len);
    if (row >= 0) {
        t = acceptSpecial(state, row);
        if (t == 0) return 0;
        // The node's own flags are or-ed in below. A node made from a row of specialSymbols
        // carries the self-added bit there too, and without this line it would bring back the bit
        // that acceptSpecial has just removed.
        node->typeFlags &= ~TWV_OV_SELF_ADDED;
    }
    putVar(state, set, pos, node->name, len, t | node->typeFlags);
    return 1;
}

/* The derived variable of def after its source at *pos - 1; its definition recorded when it was added. */
void AddOneCumulativeVar(RGRDStr* state, TwvOutVarSet* set, int32_t* pos, const TwvCumulDef* def) {
    // Has to be called straight after the source was stored, because the type bits are taken from
    // the entry before. When several definitions follow one source, that entry is the previous
    // derived variable, whose type already includes the source's bits.
    const int32_t at = *pos;
    const int32_t len = nameLen(def->target);
    uint32_t t = ordinaryType(state, def->target, len, 0, nullptr);
    const int32_t row = specialRow(def->target, len);
    // A target with the name of a special replaces the ordinary type by the special's type. If the
    // run does not accept the special, nothing is added and no message is written.
    if (row >= 0) {
        t = acceptSpecial(state, row);
        if (t == 0) return;
    }
    const uint32_t source = at > 0 ? set->outVarTypes[at - 1] : 0;
    putVar(state, set, pos, def->target, len, t | source | TWV_OV_DERIVED);
    auto* copy = static_cast<TwvCumulDef*>(state->procPool->alloc(state->procPool, sizeof(TwvCumulDef), 0));
    if (copy != nullptr) *copy = *def;
    set->outVarCumul[at] = copy;
}

/* A node made for a name of the statement. */
OutVarSpec* makeNode(RGRDStr* state, const char* name, int32_t len, uint32_t flags) {
    auto* n = poolArray<OutVarSpec>(state, state->procPool, 1);
    std::memcpy(n->name, name, static_cast<size_t>(len > kMaxName ? kMaxName : len));
    n->typeFlags = flags;
    // Words 4 and 5 set attrs[0] and attrs[1] in ordinaryType, while the kind and the other
    // attributes stay 0. An ordinary name with no environment variable thus gets 0xA | 0x100000 |
    // 0x40000 = 0x14000A, plus its flags.
    for (int32_t k = 0; k < 6; ++k) n->options[k] = 1;
    return n;
}

// The merged list works on copies, because flags are added here and one is cleared in
// AddOneOutVar, and neither may show in the environment's lists. The link is cut since the copy's
// place is in an array.
OutVarSpec* copyNode(RGRDStr* state, const OutVarSpec* from, uint32_t addFlags) {
    auto* n = poolArray<OutVarSpec>(state, state->procPool, 1);
    *n = *from;
    n->next = nullptr;
    n->typeFlags |= addFlags;
    return n;
}

/* The merged list of variables. */
struct Merged {
    // The order of this array becomes the order of the variables in the method-level set; the hash
    // answers whether a name has been taken already.
    OutVarSpec** vars = nullptr;
    int32_t      count = 0;
    int32_t      capacity = 0;
    QovRskHash*  hash = nullptr;
};

void append(RGRDStr* state, Merged& m, OutVarSpec* node) {
    // A full list ignores the node. TwvMakeOutVars sizes the list for all project, user and named
    // variables together, so each name has its place.
    if (m.count >= m.capacity) return;
    m.vars[m.count++] = node;
    hashPut(state, m.hash, node->name, node);
}

/* The named variables of REPLACE or ADD, in order. */
void addList(RGRDStr* state, QovRskHash* project, QovRskHash* user, Merged& m, const char* const* names,
             const int32_t* lengths, int32_t count) {
    // Looks each name up among the project variables, then the user variables, then the specials,
    // and the first match decides. A LOAD_VALUES run accepts names that none of them has.
    const bool loadValues = state->taskKind == TWV_TASK_LOAD_VALUES;
    for (int32_t i = 0; i < count; ++i) {
        char key[kMaxName + 1] = {};
        const int32_t len = lengths[i] > kMaxName ? kMaxName : lengths[i];
        std::memcpy(key, names[i], static_cast<size_t>(len));
        // A name given twice keeps its first position.
        if (qovrsk_hashfind(m.hash, key) != nullptr) continue;
        if (const auto* p = static_cast<const OutVarSpec*>(qovrsk_hashfind(project, key))) {
            // A project variable that is not a method argument is passed over here without being
            // lost: TwvMakeOutVars appends it afterwards in project order, with REPLACE as well as
            // with ADD.
            if ((p->typeFlags & TWV_OV_METHOD_ARG) != 0) append(state, m, copyNode(state, p, 0));
            continue;
        }
        if (const auto* u = static_cast<const OutVarSpec*>(qovrsk_hashfind(user, key))) {
            append(state, m, copyNode(state, u, TWV_OV_ACCUMULABLE));
            continue;
        }
        const int32_t row = specialRow(key, len);
        if (row == kSpPl || row == kSpExposure || row == kSpReturn) {
            uint32_t flags = specialSymbols[row].type;
            // In a LOAD_VALUES run only the flags of the special are kept on the node, not its
            // code.
            if (loadValues) flags &= ~(specialSymbols[row].type & TWV_OV_CODE_MASK);
            append(state, m, makeNode(state, key, len, flags));
        } else if (loadValues) {
            append(state, m, makeNode(state, key, len, TWV_OV_ACCUMULABLE));
        } else if (row < 0) {
            // Only a name that is unknown everywhere is reported. A special other than the three
            // above is skipped without a message.
            xpmlog(TWV_MSG_GROUP, 273, "%.*s", len, key);
        }
    }
}

/* Enter the argument names of one method into the hash. */
void enterArgs(RGRDStr* state, QovRskHash* args, const MethodSpec* m) {
    // A null method has no arguments to enter, so a method name that was not found needs no test
    // in the caller.
    for (const MethodArg* a = m != nullptr ? m->argList : nullptr; a != nullptr; a = a->next) {
        char key[sizeof a->name + 1] = {};
        std::memcpy(key, a->name, strnlen(a->name, sizeof a->name));
        // The key buffer lives for one round only, so a lasting copy is made in the procedure
        // pool, and only for a new name. The copy serves as key and value alike, because the hash
        // is only asked whether a name is present.
        if (qovrsk_hashfind(args, key) == nullptr) {
            char* k = upperCopy(state, state->procPool, key, static_cast<int32_t>(std::strlen(key)));
            if (qovrsk_hashinsert2(args, k, k, nullptr) != 0) noMemory(state, 0);
        }
    }
}

/* Enter the argument names of the methods listed and of the methods named into the hash, each once. */
void getMethodArgs(RGRDStr* state, const MethodSpec* methods, const MethodName* names, QovRskHash* args) {
    for (const MethodSpec* m = methods; m != nullptr; m = m->next) enterArgs(state, args, m);
    for (const MethodName* n = names; n != nullptr; n = n->next)
        enterArgs(state, args, twvenv::anyMethod(state, n->name));
}

/* The method type whose names the loader lists by type: the pre-query methods. */
constexpr int32_t kPreQueryMethodType = 9;

/* Enter the argument names of the environment's methods of one type; the loader lists only the pre-query type. */
void getMethodArgsForType(RGRDStr* state, QovRskHash* args, int32_t type) {
    if (type == kPreQueryMethodType) getMethodArgs(state, nullptr, twvenv::pqryMethodNames(state), args);
}

/* The argument names of the pricing, post-valuation and pre-query methods. */
QovRskHash* methodArgs(RGRDStr* state) {
    QovRskHash* args = qovrsk_hashcreateIgnoreCase(nullptr, qovrsk_hashsize(500), 0, state->options.nameEncoding);
    if (args == nullptr) noMemory(state, 0);
    getMethodArgs(state, twvenv::prcMethods(state), twvenv::pvMethodNames(state), args);
    getMethodArgsForType(state, args, kPreQueryMethodType);
    return args;
}

/* No mitigation positions known yet. */
void resetIndexes(TwvOutVarSet* set) {
    set->exposureIndex = set->adjExposureIndex = set->collateralIndex = -1;
    set->mitigantAdjIndex = set->negExposureIndex = set->adjNegExposureIndex = -1;
}

/* Allocate the arrays of a set for count variables from its pool. */
void allocArrays(RGRDStr* state, TwvOutVarSet* set, int32_t count) {
    // Does not free what the set held before: the caller releases the old arrays or saves their
    // pointers first. The set becomes the owner of the new ones. isArray is not made here but in
    // TwvMakeOutVarsActual.
    QOVPool* pool = set->outVarPool;
    set->outVarLengths = poolArray<int32_t>(state, pool, count);
    set->outVarStrings = poolArray<char*>(state, pool, count);
    set->outVarTypes = poolArray<uint32_t>(state, pool, count);
    set->outVarCumul = poolArray<TwvCumulDef*>(state, pool, count);
    set->outVarSlots = poolArray<void*>(state, pool, count);
    set->borrowsArrays = 0;
}

// Stores the row's type unchanged, without asking acceptSpecial. It serves the specials that the
// run puts in on its own account.
void putSpecial(RGRDStr* state, TwvOutVarSet* set, int32_t* pos, int32_t row) {
    putVar(state, set, pos, specialSymbols[row].name, specialSymbols[row].length, specialSymbols[row].type);
}

QOVPool* kernelPool(const wchar_t* name) {
    // Null is the answer both without a kernel handle and when the pool cannot be made.
    // TwvMakeOutVars then ends the run, while TwvConsolidateOutVars returns 1.
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams params{};
    params.flags = 1;
    return h->qovPoolCreate(h, &params, reinterpret_cast<const QOVChar*>(name), nullptr);
}

/* Label lengths, buffers, order and counters of an actual set (steps 5 to 7). */
void finishActual(RGRDStr* state, TwvOutVarSet* a, bool valueCopy) {
    a->maxLabelLength = 0;
    for (int32_t i = 0; i < a->outVarCount; ++i) {
        if ((a->outVarTypes[i] & TWV_OV_NO_LABEL) != 0) continue;
        const int32_t no = TwvGetLabelNo(a->outVarTypes[i]);
        const char* text = nullptr;
        int64_t len = 0;
        // A label that is missing or cannot be read is passed over and does not count for the
        // longest length.
        if (no != 0 && Myxkread(TWV_MSG_GROUP, no, &text, &len) == 0 && len > a->maxLabelLength)
            a->maxLabelLength = static_cast<int32_t>(len);
    }
    // Both buffers have the size of the longest text, without a byte for a terminator. A length of
    // 0 still gets one byte.
    a->labelBuffer = poolArray<char>(state, a->outVarPool, a->maxLabelLength);
    a->nameBuffer = poolArray<char>(state, a->outVarPool, a->maxNameLength);
    /* trailing variables last, each group in its order */
    const int32_t n = a->outVarCount;
    int32_t trailing = 0;
    for (int32_t i = 0; i < n; ++i) trailing += (a->outVarTypes[i] & TWV_OV_TRAILING) != 0 ? 1 : 0;
    // With no trailing variable, or with nothing else, the order is already right and the arrays
    // stay as they are.
    if (trailing > 0 && trailing < n) {
        if (a->borrowsArrays) {
            /* reordering would change the method-level set: take arrays of its own first */
            int32_t* lengths = a->outVarLengths;
            char** strings = a->outVarStrings;
            uint32_t* types = a->outVarTypes;
            TwvCumulDef** cumul = a->outVarCumul;
            // Overwrites the set's pointers and clears borrowsArrays, which is why the
            // method-level pointers were saved above.
            allocArrays(state, a, n);
            std::memcpy(a->outVarLengths, lengths, sizeof(int32_t) * static_cast<size_t>(n));
            std::memcpy(a->outVarStrings, strings, sizeof(char*) * static_cast<size_t>(n));
            std::memcpy(a->outVarTypes, types, sizeof(uint32_t) * static_cast<size_t>(n));
            std::memcpy(a->outVarCumul, cumul, sizeof(TwvCumulDef*) * static_cast<size_t>(n));
            // The flags belong to the method-level set and follow its order. Keeping the pointer
            // would let TwvFreeOutVars free them through this set, which now counts as an owner.
            a->isArray = nullptr;
        }
        int32_t* lengths = poolArray<int32_t>(state, a->outVarPool, n);
        char** strings = poolArray<char*>(state, a->outVarPool, n);
        uint32_t* types = poolArray<uint32_t>(state, a->outVarPool, n);
        TwvCumulDef** cumul = poolArray<TwvCumulDef*>(state, a->outVarPool, n);
        int32_t k = 0;
        // The first pass takes the ordinary variables and the second the trailing ones. If A and C
        // of A B C D are trailing, the first pass gives B D and the second adds A C, so the result
        // is B D A C.
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t i = 0; i < n; ++i) {
                const bool last = (a->outVarTypes[i] & TWV_OV_TRAILING) != 0;
                if (last != (pass == 1)) continue;
                lengths[k] = a->outVarLengths[i];
                strings[k] = a->outVarStrings[i];
                types[k] = a->outVarTypes[i];
                cumul[k] = a->outVarCumul[i];
                ++k;
            }
        // The sorted values are copied back, so the set keeps its arrays and only the work arrays
        // are freed.
        std::memcpy(a->outVarLengths, lengths, sizeof(int32_t) * static_cast<size_t>(n));
        std::memcpy(a->outVarStrings, strings, sizeof(char*) * static_cast<size_t>(n));
        std::memcpy(a->outVarTypes, types, sizeof(uint32_t) * static_cast<size_t>(n));
        std::memcpy(a->outVarCumul, cumul, sizeof(TwvCumulDef*) * static_cast<size_t>(n));
        QOVPool* pool = a->outVarPool;
        pool->free(pool, lengths);
        pool->free(pool, strings);
        pool->free(pool, types);
        pool->free(pool, cumul);
    }
    // After the sort the last trailingCount entries are the trailing variables.
    a->trailingCount = trailing;
    if (state->debugFlag) xpmlog(TWV_MSG_GROUP, 560, "%d %d", a->outVarCount, a->trailingCount);
    a->hasValueCopy = valueCopy ? 1 : 0;
}

}  // namespace

int32_t TwvIsSpecialSymbol(const char* name, int32_t len) {
    return name != nullptr && specialRow(name, len) >= 0 ? 1 : 0;
}

// Frees the arrays of a set that owns them and only forgets the pointers of one that borrows them.
// The pool itself, the name texts and the label and name buffers are left, as is outVarCount.
void TwvFreeOutVars(TwvOutVarSet* set) {
    if (set == nullptr) return;
    QOVPool* pool = set->outVarPool;
    if (!set->borrowsArrays && pool != nullptr) {
        pool->free(pool, set->outVarLengths);
        pool->free(pool, set->outVarStrings);
        pool->free(pool, set->outVarTypes);
        pool->free(pool, set->outVarCumul);
        pool->free(pool, set->outVarSlots);
        pool->free(pool, set->isArray);
    }
    set->outVarLengths = nullptr;
    set->outVarStrings = nullptr;
    set->outVarTypes = nullptr;
    set->outVarCumul = nullptr;
    set->outVarSlots = nullptr;
    set->isArray = nullptr;
    set->borrowsArrays = 0;
}

// Builds the method-level set in four steps: read the definitions, merge the named, project and
// user variables, drop those that do not fit, then store the specials and the merged list with
// each derived variable behind its source. At the end TwvMakeOutVarsActual derives the set with
// arrays expanded.
void TwvMakeOutVars(RGRDStr* state) {
    const QovpStmtNode* node = state->procStmt;
    OutVarSpec* userVars = twvenv::userOutVars(state);
    const bool loadValues = state->taskKind == TWV_TASK_LOAD_VALUES;

    /* the CUMULATIVE and PRESENTVALUE definitions */
    Definitions defs;
    QovRskHash* userHash = nullptr;
    // The definitions need the user variables by name for their checks, so that hash is made early
    // here. Without definitions it is made with the merged list below.
    if (TextList(node, kListTargets).count > 0) {
        userHash = CreateOutVarHash(state, userVars);
        readDefinitions(state, node, userHash, defs);
    }

    /* REPLACE or ADD */
    const int32_t replaceCount = twvSlotListCount(node, kListReplace);
    const int32_t addCount = twvSlotListCount(node, kListAdd);
    // REPLACE and ADD exclude each other, so from here on one list holds the names and
    // replaceCount tells which of the two it was.
    if (replaceCount > 0 && addCount > 0) {
        xpmlog(TWV_MSG_GROUP, 271, nullptr);
        HandleXexit(state, TWV_RC_INVALID, 0);
    }
    const int32_t listSlot = replaceCount > 0 ? kListReplace : kListAdd;
    const int32_t given = replaceCount > 0 ? replaceCount : addCount;
    const char** names = poolArray<const char*>(state, state->procPool, given);
    int32_t* lengths = poolArray<int32_t>(state, state->procPool, given);
    int32_t named = 0;
    if (given > 0) {
        const auto* chain = static_cast<const QovpNameBlock*>(qovp_node_slot(node, listSlot)->ptr);
        for (int32_t i = 0; i < given; ++i) {
            const char* name = nullptr;
            int32_t len = 0;
            if (zgetnmr(chain, i, &name, &len) != 0) break;
            const RfVarSpec* var = twvenv::findVar(state, name, len);
            // Such a name is left out without a message, so named can end up smaller than given.
            if (var != nullptr && var->roleCode == 902) continue;
            names[named] = name;
            lengths[named++] = len;
        }
    }

    TwvOutVarSet* m = &state->methodOutVars;
    // The pool is made once and kept. A later call frees the old arrays into it and takes the new
    // ones from it.
    if (m->outVarPool == nullptr) {
        m->outVarPool = kernelPool(L"TAVREL output variables");
        if (m->outVarPool == nullptr) noMemory(state, 0);
    }

    /* the merged list */
    OutVarSpec* projectVars = twvenv::outVars(state);
    QovRskHash* projectHash = CreateOutVarHash(state, projectVars);
    if (userHash == nullptr) userHash = CreateOutVarHash(state, userVars);
    Merged merged;
    // The worst case, in which no name occurs in two of the sources.
    merged.capacity = static_cast<int32_t>(qovrsk_hashcount(projectHash) + qovrsk_hashcount(userHash)) + named;
    merged.vars = poolArray<OutVarSpec*>(state, state->procPool, merged.capacity);
    merged.hash = nameHash(state, merged.capacity + 1);
    // Runs first, so that the named variables come before all others. For project variables A and
    // B, both method arguments, and C, which is not, ADD B gives B A C and REPLACE B gives B C.
    addList(state, projectHash, userHash, merged, names, lengths, named);
    const bool replace = replaceCount > 0;
    for (OutVarSpec* p = projectVars; p != nullptr; p = p->next) {
        if (qovrsk_hashfind(merged.hash, p->name) != nullptr) continue;
        // REPLACE removes only method arguments that were not named; other variables stay in the
        // set.
        if (replace && (p->typeFlags & TWV_OV_METHOD_ARG) != 0) continue;
        append(state, merged, copyNode(state, p, 0));
    }
    // In a LOAD_VALUES run a user variable takes part only when it was named in the list.
    for (OutVarSpec* u = loadValues ? nullptr : userVars; u != nullptr; u = u->next) {
        if (qovrsk_hashfind(merged.hash, u->name) != nullptr) continue;
        if (replace && (u->typeFlags & TWV_OV_METHOD_ARG) != 0) continue;
        append(state, merged, copyNode(state, u, TWV_OV_ACCUMULABLE));
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < merged.count; ++i) {
        OutVarSpec* v = merged.vars[i];
        const RfVarSpec* var = twvenv::findVar(state, v->name, nameLen(v->name));
        const int32_t code = var != nullptr ? var->typeCode : 0;
        // Variables of these type codes cannot be output variables. They are dropped with a
        // message, and the rest move up within the same array in their order.
        if (var != nullptr && ((code >= 2 && code <= 5) || code == 13)) {
            xpmlog(TWV_MSG_GROUP, 2531, "%s", v->name);
            continue;
        }
        merged.vars[kept++] = v;
    }
    merged.count = kept;

    /* the method arguments */
    QovRskHash* args = loadValues ? nullptr : methodArgs(state);
    const bool cash = args != nullptr && qovrsk_hashfind(args, "_CASH_") != nullptr;
    const bool mitigation = state->options.mitCount > 0;

    /* the method-level set */
    TwvFreeOutVars(m);
    // Room for the specials put in here, the merged list and one place per definition. Five merged
    // variables, two definitions, _CASH_ and mitigation need 5 + 2 + 3 + 4 = 14.
    const int32_t capacity = merged.count + defs.count + (cash ? 3 : 2) + (mitigation ? 4 : 0);
    allocArrays(state, m, capacity);
    m->maxNameLength = 0;
    resetIndexes(m);
    int32_t pos = 0;
    auto cumulativeOf = [&](const char* name) -> const TwvCumulDef* {
        return defs.cumulative != nullptr ? static_cast<const TwvCumulDef*>(qovrsk_hashfind(defs.cumulative, name))
                                          : nullptr;
    };
    // These come first and in this order. _CASH_ is included only when a method has an argument of
    // that name. A cumulative variable follows its source at once, because its type is taken from
    // the entry before.
    const int32_t leading[] = {kSpValue, kSpValueCopy, kSpCash};
    for (int32_t row : leading) {
        if (row == kSpCash && !cash) continue;
        putSpecial(state, m, &pos, row);
        if (const TwvCumulDef* d = cumulativeOf(specialSymbols[row].name)) AddOneCumulativeVar(state, m, &pos, d);
    }
    if (mitigation)
        for (int32_t row : {kSpCollateral, kSpMitAdj, kSpAdjExposure, kSpExposure}) putSpecial(state, m, &pos, row);
    for (int32_t i = 0; i < merged.count && pos < capacity; ++i) {
        OutVarSpec* v = merged.vars[i];
        // A method argument that none of the collected methods has is left out. Variables without
        // that flag are not tested.
        if (args != nullptr && (v->typeFlags & TWV_OV_METHOD_ARG) != 0 && qovrsk_hashfind(args, v->name) == nullptr)
            continue;
        if (AddOneOutVar(state, m, &pos, v) == 0) continue;
        if (const TwvCumulDef* d = cumulativeOf(v->name)) {
            // Stands before the present values, while the source is still the entry at pos - 1. A
            // source that cannot be accumulated stays in the set, and only its cumulative variable
            // is dropped, with a message.
            if ((m->outVarTypes[pos - 1] & TWV_OV_ACCUMULABLE) != 0) {
                AddOneCumulativeVar(state, m, &pos, d);
            } else {
                xpmlog(TWV_MSG_GROUP, 2218, "%s %s", d->target, v->name);
            }
        }
        const int32_t len = nameLen(v->name);
        // Every present value of this source follows it, in the order of the statement.
        for (int32_t k = 0; k < defs.pvCount && pos < capacity; ++k) {
            const TwvCumulDef* d = defs.presentValues[k];
            if (sameName(d->source, nameLen(d->source), v->name, len)) AddOneCumulativeVar(state, m, &pos, d);
        }
    }
    m->outVarCount = pos;
    qovrsk_hashdelete(defs.cumulative);
    qovrsk_hashdelete(defs.targets);
    qovrsk_hashdelete(userHash);
    qovrsk_hashdelete(projectHash);
    qovrsk_hashdelete(merged.hash);
    qovrsk_hashdelete(args);
    QOVPool* pp = state->procPool;
    // Only the work arrays go back to the pool. The nodes and the definition records stay in the
    // procedure pool.
    pp->free(pp, merged.vars);
    pp->free(pp, names);
    pp->free(pp, lengths);
    TwvMakeOutVarsActual(state, m, &state->outVars);
}

// Makes the set a from the method-level set m. Without arrays and outside STRESS, a shares the
// arrays of m; otherwise it gets its own, with each array variable replaced by its elements. Both
// sets use one pool, so they have to be given up together.
void TwvMakeOutVarsActual(RGRDStr* state, TwvOutVarSet* m, TwvOutVarSet* a) {
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    // TwvFreeOutVars clears this pointer, so a rebuilt set gets flags of its new size.
    if (m->isArray == nullptr) m->isArray = poolArray<uint8_t>(state, m->outVarPool, m->outVarCount);
    int32_t arrays = 0;
    int64_t elements = 0;
    bool valueCopy = false;
    for (int32_t i = 0; i < m->outVarCount; ++i) {
        const ArraySpec* arr = twvenv::findArray(state, m->outVarStrings[i], m->outVarLengths[i]);
        m->isArray[i] = arr != nullptr ? 1 : 0;
        if (arr != nullptr) {
            ++arrays;
            elements += arr->elementCount;
        }
        if ((m->outVarTypes[i] & TWV_OV_DERIVED) != 0) ++state->derivedOutVarCount;
        if ((m->outVarTypes[i] & TWV_OV_CODE_MASK) == TWV_OVC_VALUE_COPY) valueCopy = true;
    }
    if (arrays == 0 && !stress) {
        // A borrowing set has nothing to free. Its pointers may be those of arrays that the
        // method-level set has given up already, so they are simply overwritten.
        if (!a->borrowsArrays) TwvFreeOutVars(a);
        *a = *m;
        // Set after the copy, which has just brought over the owner's 0. Without it both sets
        // would free the same arrays.
        a->borrowsArrays = 1;
        finishActual(state, a, valueCopy);
        return;
    }
    TwvFreeOutVars(a);
    // Each array gives up its own place for those of its elements. Six variables, one of them an
    // array of 4, need 6 + 4 - 1 = 9 places, and 10 in a STRESS run.
    const int64_t count = m->outVarCount + elements - arrays + (stress ? 1 : 0);
    *a = TwvOutVarSet{};
    a->outVarPool = m->outVarPool;
    resetIndexes(a);
    allocArrays(state, a, static_cast<int32_t>(count));
    int32_t pos = 0;
    for (int32_t i = 0; i < m->outVarCount; ++i) {
        if (m->isArray[i] == 0) {
            a->outVarLengths[pos] = m->outVarLengths[i];
            // The text is shared with the method-level set and not copied, which works because
            // both live in the same pool.
            a->outVarStrings[pos] = m->outVarStrings[i];
            a->outVarTypes[pos] = m->outVarTypes[i];
            a->outVarCumul[pos] = m->outVarCumul[i];
            if (m->outVarLengths[i] > a->maxNameLength) a->maxNameLength = m->outVarLengths[i];
            ++pos;
            continue;
        }
        const ArraySpec* arr = twvenv::findArray(state, m->outVarStrings[i], m->outVarLengths[i]);
        const int32_t n = arr != nullptr ? arr->elementCount : 0;
        char first[kMaxName + 8] = {};
        int32_t firstLen = 0;
        for (int32_t e = 0; e < n; ++e) {
            char generated[kMaxName + 8] = {};
            const char* name = generated;
            int32_t len = 0;
            // Declared element names are used as they are. Otherwise a name is made from the
            // array's name and a number that starts at 1, so e = 2 gives the name for element 3.
            if (arr->elements != nullptr) {
                name = arr->elements[e].name;
                len = static_cast<int32_t>(strnlen(name, sizeof arr->elements[e].name));
            } else {
                len = qovtwvElementName(generated, m->outVarStrings[i], m->outVarLengths[i], e + 1);
            }
            // If the first element is already a variable of the method-level set, the array is not
            // expanded, so its elements do not appear twice. Entry 0 is not compared. The places
            // counted for this array then stay unused.
            if (e == 0) {
                firstLen = len > kMaxName ? kMaxName : len;
                std::memcpy(first, name, static_cast<size_t>(firstLen));
                bool listed = false;
                for (int32_t j = 1; j < m->outVarCount && !listed; ++j)
                    listed = sameName(first, firstLen, m->outVarStrings[j], m->outVarLengths[j]);
                if (listed) break;
            }
            if (pos >= count) break;
            a->outVarStrings[pos] = upperCopy(state, a->outVarPool, name, len);
            a->outVarLengths[pos] = len;
            // Each element takes over the type and the definition of its array.
            a->outVarTypes[pos] = m->outVarTypes[i];
            a->outVarCumul[pos] = m->outVarCumul[i];
            if (len > a->maxNameLength) a->maxNameLength = len;
            ++pos;
        }
    }
    // Fills the extra place counted for a STRESS run. It comes after all other variables until
    // finishActual moves the trailing ones behind it.
    if (stress && pos < count) {
        const Special& h = specialSymbols[kSpHoldingAdj];
        a->outVarStrings[pos] = upperCopy(state, a->outVarPool, h.name, h.length);
        a->outVarLengths[pos] = h.length;
        a->outVarTypes[pos] = h.type;
        if (h.length > a->maxNameLength) a->maxNameLength = h.length;
        ++pos;
    }
    // The number stored and not the number counted, since arrays that were not expanded leave
    // places over.
    a->outVarCount = pos;
    finishActual(state, a, valueCopy);
}

// Builds the joined set in a pool of its own and replaces the sets of the run only when it is
// complete. A return of 1 for lack of memory therefore leaves the state as it was.
int32_t TwvConsolidateOutVars(RGRDStr* state, QovRskHash* names, const TwvJoinOutVar* descs) {
    const bool mitigation = state->options.mitCount > 0;
    // Upper bound: all names, the three leading specials, the four of mitigation and every
    // descriptor. It is at least 3, so the arrays are not empty.
    int64_t count = qovrsk_hashcount(names) + 3 + (mitigation ? 4 : 0);
    for (const TwvJoinOutVar* d = descs; d != nullptr; d = d->next) ++count;
    QOVPool* pool = kernelPool(L"TAVREL joined output variables");
    if (pool == nullptr) return 1;
    TwvOutVarSet m{};
    m.outVarPool = pool;
    resetIndexes(&m);
    const auto n = static_cast<uint64_t>(count);
    m.outVarLengths = static_cast<int32_t*>(pool->alloc(pool, n * sizeof(int32_t), QOV_ALLOC_ZERO));
    m.outVarStrings = static_cast<char**>(pool->alloc(pool, n * sizeof(char*), QOV_ALLOC_ZERO));
    m.outVarTypes = static_cast<uint32_t*>(pool->alloc(pool, n * sizeof(uint32_t), QOV_ALLOC_ZERO));
    m.outVarCumul = static_cast<TwvCumulDef**>(pool->alloc(pool, n * sizeof(TwvCumulDef*), QOV_ALLOC_ZERO));
    m.outVarSlots = static_cast<void**>(pool->alloc(pool, n * sizeof(void*), QOV_ALLOC_ZERO));
    if (m.outVarLengths == nullptr || m.outVarStrings == nullptr || m.outVarTypes == nullptr ||
        m.outVarCumul == nullptr || m.outVarSlots == nullptr) {
        pool->destroy(pool);
        return 1;
    }
    int32_t pos = 0;
    bool failed = false;
    // Stores one variable with its text and definition copied into the new pool, so the result
    // does not depend on the descriptors' memory. pos moves only when everything worked; otherwise
    // failed is set and tested after the loop.
    auto put = [&](const char* name, int32_t len, uint32_t type, const TwvCumulDef* cum) {
        auto* copy = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO));
        if (copy == nullptr) {
            failed = true;
            return;
        }
        qovtwvUpcase(static_cast<QOVCollator*>(state->runOptions.foldingObject), name, copy, len);
        m.outVarStrings[pos] = copy;
        m.outVarLengths[pos] = len;
        m.outVarTypes[pos] = type;
        if (cum != nullptr) {
            auto* c = static_cast<TwvCumulDef*>(pool->alloc(pool, sizeof(TwvCumulDef), 0));
            if (c == nullptr) {
                failed = true;
                return;
            }
            *c = *cum;
            m.outVarCumul[pos] = c;
        }
        if (len > m.maxNameLength) m.maxNameLength = len;
        ++pos;
    };
    // The specials are stored with the type from the table and not from a descriptor, and only
    // when the joined names include them.
    auto putIfPresent = [&](int32_t row) {
        if (qovrsk_hashfind(names, specialSymbols[row].name) != nullptr)
            put(specialSymbols[row].name, specialSymbols[row].length, specialSymbols[row].type, nullptr);
    };
    for (int32_t row : {kSpValue, kSpValueCopy, kSpCash}) putIfPresent(row);
    if (mitigation)
        for (int32_t row : {kSpCollateral, kSpMitAdj, kSpAdjExposure, kSpExposure}) putIfPresent(row);
    for (const TwvJoinOutVar* d = descs; d != nullptr && !failed && pos < count; d = d->next) {
        const uint32_t code = d->type & TWV_OV_CODE_MASK;
        // Descriptors with the self-added bit are skipped, since such variables enter only through
        // the calls above. With mitigation the same holds for codes 6 and 13.
        if ((d->type & TWV_OV_SELF_ADDED) != 0) continue;
        if (mitigation && (code == 6 || code == 13)) continue;
        put(d->name, d->nameLength, d->type, d->cumulative);
    }
    if (failed) {
        // Destroying the pool releases the arrays, texts and definitions made so far in one step.
        pool->destroy(pool);
        return 1;
    }
    m.outVarCount = pos;
    // The order matters: the actual set uses the pool of the method-level set, so its arrays are
    // freed before that pool is destroyed.
    TwvFreeOutVars(&state->outVars);
    if (state->methodOutVars.outVarPool != nullptr) state->methodOutVars.outVarPool->destroy(state->methodOutVars.outVarPool);
    // The copy hands the new pool over to the state, so it is not destroyed here.
    state->methodOutVars = m;
    // Clears the pointer to the destroyed pool, which TwvMakeOutVarsActual would otherwise use to
    // free the old arrays.
    state->outVars = TwvOutVarSet{};
    TwvMakeOutVarsActual(state, &state->methodOutVars, &state->outVars);
    return 0;
}
