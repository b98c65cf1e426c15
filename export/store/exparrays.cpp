/*
** "ARRAY", "REFMAPS" and "REFTYPES" of the project store: the array
** variables with their elements, maturities, interpolation rules and
** surface dimensions, the reference maps and reference variables, and the
** reference types. Called by the project-store driver.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "exparrays.h"
#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kArrayType = 60;    /* data type of array variables */
constexpr int32_t kFactorKind = 2;    /* a factor with dimensions */
constexpr int32_t kReferenceKind = 6; /* reference variables */
constexpr int32_t kSplineMethod = 4;  /* interpolation with end points */
constexpr int32_t kNoMatch = 140;     /* no variable for a point (array) */
constexpr int32_t kManyMatches = 141; /* more than one variable for a point (array) */
constexpr int32_t kShortGrid = 178;   /* the structure ends before the array's elements (array) */
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool counted(ExpLeaf* leaf, const NameValue& n) {
    return expLeafText(leaf, n.text, n.text != nullptr ? static_cast<int32_t>(n.length) : 0);
}

RiskVariable* asArray(RiskObjectHeader* o) {
    if (o == nullptr || o->type != kVariableType) return nullptr;
    auto* v = reinterpret_cast<RiskVariable*>(o);
    return v->dataType == kArrayType && v->valueLength > 0 ? v : nullptr;
}

/* The time grid whose points stand for the elements of a factor, or null. */
const RiskTimeGrid* referenceStructure(RiskSession* s, const RiskVariable* v) {
    if (v->kind != kFactorKind || (v->flags & RSK_VAR_SINGLE_GRID) == 0 || v->singleGridObject == nullptr)
        return nullptr;
    RiskObjectHeader* g = rssofiq(s, v->singleGridObject);
    return g != nullptr ? static_cast<const RiskTimeGrid*>(g->payload) : nullptr;
}

/* The key of a variable of a role at a maturity: currencies only where the role compares them. */
ExpMaturityKey keyOf(int32_t role, const char* currency, const char* from, double years) {
    ExpMaturityKey k{};
    k.role = role;
    k.maturity = bitsOf(years);
    if (role == EXP_ROLE_INTEREST_RATE || role == EXP_ROLE_FX)
        for (int i = 0; i < 3; ++i) k.currency[i] = upper(currency[i]);
    if (role == EXP_ROLE_FX)
        for (int i = 0; i < 3; ++i) k.from[i] = upper(from[i]);
    return k;
}

bool keyLess(const ExpMaturityKey& a, const ExpMaturityKey& b) {
    if (a.role != b.role) return a.role < b.role;
    if (a.maturity != b.maturity) return a.maturity < b.maturity;
    const int c = std::memcmp(a.currency, b.currency, 3);
    if (c != 0) return c < 0;
    const int f = std::memcmp(a.from, b.from, 3);
    if (f != 0) return f < 0;
    return a.position < b.position;
}

bool sameKey(const ExpMaturityKey& a, const ExpMaturityKey& b) {
    return a.role == b.role && a.maturity == b.maturity && std::memcmp(a.currency, b.currency, 3) == 0 &&
           std::memcmp(a.from, b.from, 3) == 0;
}

/* The element names of a reference structure: one per point of the first n; false when a write failed. */
bool structureNames(ExpLeaf* leaf, const ExpMaturityIndex* index, const RiskVariable* v, const RiskTimeGrid* g,
                    int32_t n, bool* shortGrid) {
    const RiskGridPoint* p = g->points;
    for (int32_t i = 0; i < n; ++i, p = p->next) {
        if (p == nullptr) {
            *shortGrid = true;
            return true;
        }
        int32_t matches = 0;
        const RiskVariable* first =
            expMaturityFind(index, v->role, v->currency, v->currencyFrom, expPointYears(p), &matches);
        const char* name = v->h.name.text;
        const int32_t nameLen = static_cast<int32_t>(v->h.name.length);
        if (matches == 0) xpmlog(EXP_MSG_GROUP, kNoMatch, "%.*s", nameLen, name);
        if (matches > 1) xpmlog(EXP_MSG_GROUP, kManyMatches, "%.*s", nameLen, name);
        if (!(first != nullptr ? counted(leaf, first->h.name) : expLeafI32(leaf, 0))) return false;
    }
    return true;
}

/*
** One array record. The element names are exactly n: the entries of the
** element list (an empty text for each one the list lacks), or the names
** the reference structure resolves. The maturities are those of the
** structure's points, or of the variables the element names name.
*/
bool writeArray(RiskSession* s, ExpLeaf* leaf, const ExpMaturityIndex* index, RiskVariable* v, bool* shortGrid) {
    const int32_t n = v->valueLength;
    const RiskTimeGrid* grid = referenceStructure(s, v);
    const bool implicit = v->elements == nullptr && grid == nullptr;
    for (char* c : {v->currency, v->currencyFrom})
        for (int i = 0; i < 3; ++i) c[i] = upper(c[i]);
    int32_t groupLen = v->groupLen;
    while (groupLen > 0 && v->group[groupLen - 1] == ' ') --groupLen;
    bool ok = counted(leaf, v->h.name) && expLeafI32(leaf, implicit ? -n : n) && expLeafI32(leaf, v->role) &&
              expLeafText(leaf, v->group, groupLen) && expLeafWrite(leaf, v->currency, 3) &&
              expLeafWrite(leaf, v->currencyFrom, 3);
    if (ok && !implicit) {
        if (grid != nullptr) {
            ok = structureNames(leaf, index, v, grid, n, shortGrid);
            if (*shortGrid) return false;
            const RiskGridPoint* p = grid->points;
            for (int32_t i = 0; ok && i < n; ++i, p = p->next) ok = expLeafF64(leaf, expPointYears(p));
        } else {
            const RiskNameNode* e = v->elements;
            for (int32_t i = 0; ok && i < n; ++i, e = e != nullptr ? e->next : nullptr)
                ok = e != nullptr ? counted(leaf, e->name) : expLeafI32(leaf, 0);
            e = v->elements;
            for (int32_t i = 0; ok && i < n; ++i, e = e != nullptr ? e->next : nullptr) {
                double years = missing();
                const RiskVariable* ev = e != nullptr ? rskvar(s, &e->name) : nullptr;
                if (ev != nullptr && ev->h.type == kVariableType) expVariableYears(ev, &years);
                ok = expLeafF64(leaf, years);
            }
        }
    }
    ok = ok && expLeafI32(leaf, v->interpolation) && expLeafI32(leaf, v->extrapolation);
    if (ok && v->interpolation == kSplineMethod)
        ok = expLeafI32(leaf, v->lowerType) && expLeafF64(leaf, v->lowerValue) && expLeafI32(leaf, v->upperType) &&
             expLeafF64(leaf, v->upperValue);
    int32_t dims = 0;
    for (int32_t i = 0; i < v->slotCount && i < 2; ++i) dims += v->slots[i].dimension.length > 0 ? 1 : 0;
    ok = ok && expLeafI32(leaf, dims);
    for (int32_t i = 0; ok && i < v->slotCount && i < 2; ++i)
        if (v->slots[i].dimension.length > 0) ok = counted(leaf, v->slots[i].dimension);
    return ok;
}

/* The variable of kind 6 that a map key names, or null. */
RiskVariable* referenceNamed(RiskSession* s, const NameValue& key) {
    RiskVariable* v = rskvar(s, &key);
    return v != nullptr && v->h.type == kVariableType && v->kind == kReferenceKind ? v : nullptr;
}

/* A reference map's text split at its first ':' into two counted texts. */
bool splitText(ExpLeaf* leaf, const NameValue& text) {
    const int32_t len = text.text != nullptr ? static_cast<int32_t>(text.length) : 0;
    int32_t colon = 0;
    while (colon < len && text.text[colon] != ':') ++colon;
    if (colon == len) return expLeafText(leaf, text.text, len) && expLeafI32(leaf, 0);
    return expLeafText(leaf, text.text, colon) && expLeafText(leaf, text.text + colon + 1, len - colon - 1);
}

}  // namespace

extern "C" {

double expPointYears(const RiskGridPoint* p) {
    switch (p->unit) {
        case 1: return p->amount / 365.0;
        case 2: return p->amount * 7.0 / 365.0;
        case 3: return p->amount / 12.0;
        case 4: return p->amount;
        case 5: return p->amount / (365.0 * 24.0);
        default: return missing();
    }
}

bool expVariableYears(const RiskVariable* v, double* years) {
    const RiskDimension* d = v->point != nullptr ? get_dimension(v->point, "Maturity", -1) : nullptr;
    if (d == nullptr) return false;
    switch (d->unit) {
        case 1: *years = d->value / 365.0; break;
        case 2: *years = d->value * 7.0 / 365.0; break;
        case 3: *years = d->value / 12.0; break;
        case 5: *years = d->value / (365.0 * 24.0); break;
        default: *years = d->value; break;
    }
    return true;
}

int32_t expMaturityIndexBuild(RiskSession* s, ExpMaturityIndex* index) {
    index->keys.clear();
    index->variables.clear();
    int32_t position = 0;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        if (o->type != kVariableType) continue;
        const auto* v = reinterpret_cast<const RiskVariable*>(o);
        double years = 0;
        if (!expVariableYears(v, &years) || bitsOf(years) == kMissingBits || years != years) continue;
        ExpMaturityKey k = keyOf(v->role, v->currency, v->currencyFrom, years);
        k.position = position++;
        index->keys.push_back(k);
        index->variables.push_back(v);
    }
    std::sort(index->keys.begin(), index->keys.end(), keyLess);
    return 0;
}

const RiskVariable* expMaturityFind(const ExpMaturityIndex* index, int32_t role, const char* currency, const char* from,
                                    double years, int32_t* matches) {
    *matches = 0;
    if (bitsOf(years) == kMissingBits || years != years) return nullptr;
    ExpMaturityKey k = keyOf(role, currency, from, years);
    k.position = -1;
    auto at = std::lower_bound(index->keys.begin(), index->keys.end(), k, keyLess);
    const RiskVariable* first = nullptr;
    for (auto it = at; it != index->keys.end() && sameKey(*it, k); ++it) {
        if (first == nullptr) first = index->variables[static_cast<size_t>(it->position)];
        ++*matches;
    }
    return first;
}

/*
** "ARRAY": the count of the array variables (data type 60 with a dimension
** above 0) and one record each in list order; no item without any. A
** reference structure shorter than the array writes 976/178 and fails the
** item. 0, or 1 with the item closed once (the driver writes 976/118).
*/
int32_t exportArrays(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    int32_t count = 0;
    bool structures = false;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* v = asArray(o);
        if (v == nullptr) continue;
        ++count;
        structures = structures || referenceStructure(s, v) != nullptr;
    }
    if (count == 0) return 0;
    ExpMaturityIndex index;
    if (structures) expMaturityIndexBuild(s, &index);
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_ARRAY].name, -1, &leaf) != 0) return 1;
    bool ok = expLeafI32(&leaf, count);
    bool shortGrid = false;
    for (RiskObjectHeader* o = s->variables.head; ok && o != nullptr; o = o->next) {
        RiskVariable* v = asArray(o);
        if (v == nullptr) continue;
        ok = writeArray(s, &leaf, &index, v, &shortGrid);
        if (shortGrid)
            xpmlog(EXP_MSG_GROUP, kShortGrid, "%.*s", static_cast<int32_t>(v->h.name.length), v->h.name.text);
    }
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/*
** "REFMAPS": the map records of every factor with reference-map pairs (a
** kind-6 variable used as a key is marked with the count -1 meanwhile),
** then a record "#" for every other reference variable, then the int32 0.
** The marks are undone on every path. 0, or 1 with the item closed once.
*/
int32_t exportRefMaps(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_REFMAPS].name, -1, &leaf) != 0) return 1;
    bool ok = true;
    for (RiskObjectHeader* o = s->variables.head; ok && o != nullptr; o = o->next) {
        if (o->type != kVariableType) continue;
        auto* v = reinterpret_cast<RiskVariable*>(o);
        if (v->kind != kFactorKind || v->pairCount <= 0) continue;
        const RiskNameNode* n = v->refMap;
        for (int32_t i = 0; ok && i < v->pairCount && n != nullptr && n->next != nullptr; ++i, n = n->next->next) {
            RiskVariable* ref = referenceNamed(s, n->name);
            if (ref != nullptr && ref->pairCount == 0) ref->pairCount = -1;
            ok = counted(&leaf, n->name) && splitText(&leaf, n->next->name) && counted(&leaf, o->name);
        }
    }
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        if (o->type != kVariableType) continue;
        auto* v = reinterpret_cast<RiskVariable*>(o);
        if (v->kind != kReferenceKind) continue;
        if (v->pairCount == -1) {
            v->pairCount = 0;
            continue;
        }
        /* a reference variable's two texts are its base and currency variables */
        if (ok)
            ok = counted(&leaf, o->name) && counted(&leaf, v->baseVariable) && counted(&leaf, v->currencyVariable) &&
                 expLeafText(&leaf, "#", 1);
    }
    ok = ok && expLeafI32(&leaf, 0);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/* The session keeps no reference types of its own: the item holds only its end. */
int32_t exportRefTypes(ExportContext*, RiskSession*, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_REFTYPES].name, -1, &leaf) != 0) return 1;
    const bool ok = expLeafI32(&leaf, 0);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

}  // extern "C"
