/*
** The host risk engine's analyses: the analysis record an analysis object
** carries, its name lists (output variables, risk factors, input data,
** categories, mixed-simulation members), sensitivity and scenario
** settings, perturbations and profit-and-loss factors, and the lookups of
** analyses and variables by name. Callers: the environment store's
** analysis loaders and the procedures that define analyses.
*/
#include <cstring>
#include <initializer_list>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

using rskpool::zalloc;

// Slot in s->symtabs where rskvar looks up variables. addVariable in rskcpty.cpp reads the same
// slot by the bare number 12, so the two must change together.
constexpr int32_t kVariableType = 12;

// Gives 0 for a null record, null text or a length of zero or less; otherwise the length is cut to
// RSK_NAME_MAX, then trailing blanks and NULs are dropped. "VAR1" padded to 8 bytes gives 4, and a
// field of blanks gives 0, which rsasimb, rsafaca and validFactor refuse as no name.
int64_t nameLen(const NameValue* nv) {
    if (nv == nullptr || nv->text == nullptr || nv->length <= 0) return 0;
    int64_t n = nv->length > RSK_NAME_MAX ? RSK_NAME_MAX : nv->length;
    while (n > 0 && (nv->text[n - 1] == ' ' || nv->text[n - 1] == '\0')) --n;
    return n;
}

// The stored name points into buf, which lies in the same record as out, so a filled record must
// not be copied by plain assignment: the copy's name would still point at the first record's
// buffer. An empty name keeps a non-null text with length 0, and no terminator is written.
void setName(NameValue* out, char* buf, const NameValue* nv) {
    const int64_t n = nameLen(nv);
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *out = NameValue{RSK_NAME_MAX, n, buf};
}

/* A name node appended to the list {head, tail} (count raised when given); false without memory. */
bool appendName(RiskSession* s, RiskNameNode** head, RiskNameNode** tail, int32_t* count, const NameValue* name) {
    auto* n = static_cast<RiskNameNode*>(zalloc(s, sizeof(RiskNameNode)));
    if (n == nullptr) return false;
    setName(&n->name, n->buf, name);
    if (*tail != nullptr) (*tail)->next = n;
    else *head = n;
    *tail = n;
    if (count != nullptr) ++*count;
    return true;
}

// Builds an unlinked node that the caller must append or free. The values are stored unchecked, so
// validFactor has to pass first.
RiskCurveFactor* factor(RiskSession* s, const NameValue* v, double minimum, double maximum, int32_t grids, int32_t type) {
    auto* f = static_cast<RiskCurveFactor*>(zalloc(s, sizeof(RiskCurveFactor)));
    if (f == nullptr) return nullptr;
    setName(&f->variable, f->variableBuf, v);
    f->minimum = minimum;
    f->maximum = maximum;
    f->grids = grids;
    f->type = type;
    return f;
}

// Equal bounds fail, and so does a NaN in either bound, since an ordered comparison with NaN is
// false. 0.0 to 0.1 with 2 grids passes; with 1 grid it does not.
bool validFactor(const NameValue* v, double minimum, double maximum, int32_t grids) {
    return nameLen(v) > 0 && minimum < maximum && grids >= 2 && grids <= 32767;
}

void appendFactor(RiskAnalysis* a, RiskCurveFactor* f) {
    if (a->factorsTail != nullptr) a->factorsTail->next = f;
    else a->factors = f;
    a->factorsTail = f;
    ++a->factorCount;
}

}  // namespace

extern "C" {

// Status codes here and in the calls that add to an analysis: 1 for refused arguments, 2 when
// memory runs out, 0 on success.
int32_t rskanld(RiskSession* s, int32_t, const NameValue*, int32_t, int32_t, RiskObjectHeader* o) {
    if (s == nullptr || o == nullptr) return 1;
    auto* a = static_cast<RiskAnalysis*>(o->payload);
    if (a == nullptr) a = static_cast<RiskAnalysis*>(zalloc(s, sizeof(RiskAnalysis)));
    if (a == nullptr) return 2;
    *a = RiskAnalysis{};
    a->sim.horizonCount = 1;
    o->payload = a;
    return 0;
}

int32_t rskanlf(RiskSession* s, void* payload) {
    auto* a = static_cast<RiskAnalysis*>(payload);
    if (s == nullptr || a == nullptr) return 1;
    using rskpool::freeChain;
    for (RiskNameNode* list : {a->outVars, a->riskFactors, a->inputData, a->categories, a->marginals, a->mixedSims})
        freeChain(s, list);
    /* the group members are one block, linked in order */
    s->pool->free(s->pool, a->groupFirst);
    s->pool->free(s->pool, a->sim.alphas);
    s->pool->free(s->pool, a->sim.horizons);
    s->pool->free(s->pool, a->pmx);
    for (RiskPerturbation* p : a->perts)
        for (RiskPerturbation* q = p; q != nullptr;) {
            // The next pointer has to be read before the node goes back to the pool. The
            // conditional text is a block of its own, made by rsafacp, while the name sits inside
            // the node.
            RiskPerturbation* next = q->next;
            s->pool->free(s->pool, q->conditional.text);
            s->pool->free(s->pool, q);
            q = next;
        }
    freeChain(s, a->factors);
    s->pool->free(s->pool, a->copulaName.text);
    if (a->copula != nullptr) {
        rskcopulaClear(s, a->copula);
        s->pool->free(s->pool, a->copula);
    }
    // constraintValues is an array of constraintLists pointers, so the entries are freed before
    // the array that holds them.
    if (a->constraintValues != nullptr)
        for (int32_t i = 0; i < a->constraintLists; ++i) s->pool->free(s->pool, a->constraintValues[i]);
    s->pool->free(s->pool, a->constraintValues);
    s->pool->free(s->pool, a->elementCounts);
    s->pool->free(s->pool, a->linear.path);
    s->pool->free(s->pool, a->bounds.path);
    s->pool->free(s->pool, a);
    return 0;
}

// Returns a yes/no answer, not a status. The conditional operator binds more loosely than ||, so
// the whole test picks the result: types 9 and 15 give 1, type 10 gives 0.
int32_t is_simulation(const RiskAnalysis* a) {
    if (a == nullptr) return 0;
    const int32_t t = a->type;
    return (t >= 6 && t <= 9) || t == 15 || t == 18 ? 1 : 0;
}

// The kind picks the list. Categories and marginals keep no count, so their length is found by
// walking the chain. Names go in by call order, and duplicates are not looked for.
int32_t rsasimb(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t kind) {
    if (s == nullptr || a == nullptr || nameLen(name) == 0) return 1;
    bool ok = false;
    switch (kind) {
        case RSK_ANL_CATEGORIES: ok = appendName(s, &a->categories, &a->categoriesTail, nullptr, name); break;
        case RSK_ANL_MARGINALS: ok = appendName(s, &a->marginals, &a->marginalsTail, nullptr, name); break;
        case RSK_ANL_OUTVARS: ok = appendName(s, &a->outVars, &a->outVarsTail, &a->outVarCount, name); break;
        case RSK_ANL_MIXED_SIMS: ok = appendName(s, &a->mixedSims, &a->mixedSimsTail, &a->mixedSimCount, name); break;
        case RSK_ANL_INPUT_DATA: ok = appendName(s, &a->inputData, &a->inputDataTail, &a->inputDataCount, name); break;
        default: return 1;
    }
    return ok ? 0 : 2;
}

// The cast relies on the object header lying at the start of RiskVariable, since rsksym returns a
// pointer to that header.
RiskVariable* rskvar(RiskSession* s, const NameValue* name) {
    if (s == nullptr) return nullptr;
    return reinterpret_cast<RiskVariable*>(rsksym(s, s->symtabs[kVariableType], name));
}

int32_t rskvf(RiskSession* s, const NameValue* name) { return rskvar(s, name) != nullptr ? 1 : 0; }

int32_t rsafaca(RiskSession* s, RiskAnalysis* a, const NameValue* name) {
    if (s == nullptr || a == nullptr || nameLen(name) == 0) return 1;
    return appendName(s, &a->riskFactors, &a->riskFactorsTail, &a->riskFactorCount, name) ? 0 : 2;
}

// Replaces the earlier settings instead of adding to them. Any nonzero flag counts as set, and an
// absent name is stored with length 0.
int32_t rsadela(RiskSession*, RiskAnalysis* a, int32_t theta, int32_t secondDeriv, int32_t numericDeriv,
                const NameValue* instType, const NameValue* instId) {
    if (a == nullptr) return 1;
    a->theta = theta != 0;
    a->secondDeriv = secondDeriv != 0;
    a->numericDeriv = numericDeriv != 0;
    setName(&a->instType, a->instTypeBuf, instType);
    setName(&a->instId, a->instIdBuf, instId);
    return 0;
}

int32_t rsascna(RiskSession* s, RiskAnalysis* a, const NameValue* inputData, const char* names, int32_t count,
                int32_t defaultType) {
    if (s == nullptr || a == nullptr || count < 0 || (count > 0 && names == nullptr)) return 1;
    setName(&a->scenInput, a->scenInputBuf, inputData);
    a->defaultPertType = defaultType;
    a->pmx = nullptr;
    a->pmxCount = 0;
    if (count == 0) return 0;
    a->pmx = static_cast<RiskScenarioPmx*>(zalloc(s, sizeof(RiskScenarioPmx) * static_cast<uint64_t>(count)));
    if (a->pmx == nullptr) return 2;
    for (int32_t i = 0; i < count; ++i) {
        // The names lie in one block of fixed-width fields without separators: with 32-byte names,
        // entry 2 starts at byte 64. The full width is passed as the length, and setName strips
        // the padding.
        NameValue n{RSK_NAME_MAX, RSK_NAME_MAX, const_cast<char*>(names + static_cast<ptrdiff_t>(i) * RSK_NAME_MAX)};
        setName(&a->pmx[i].name, a->pmx[i].nameBuf, &n);
        std::memset(a->pmx[i].libref, ' ', 8);
    }
    // Set last, so that a failed allocation above leaves a null array with a count of 0.
    a->pmxCount = count;
    return 0;
}

// The conditionalType indexes perts, pertsTail and pertCount, so its range is checked before
// anything is allocated or linked.
int32_t rsafacp(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t, int32_t type, int32_t conditionalType,
                double value, const NameValue* conditional) {
    if (s == nullptr || a == nullptr || nameLen(name) == 0 || conditionalType < 0 || conditionalType >= RSK_PERT_LISTS)
        return 1;
    // An absent conditional counts as length 0 and is accepted. A negative length or one above 256
    // is refused, not cut as names are.
    const int64_t n = conditional != nullptr && conditional->text != nullptr ? conditional->length : 0;
    if (n < 0 || n > 256) return 1;
    auto* p = static_cast<RiskPerturbation*>(zalloc(s, sizeof(RiskPerturbation)));
    if (p == nullptr) return 2;
    setName(&p->name, p->nameBuf, name);
    p->value = value;
    p->type = type;
    p->conditionalType = conditionalType;
    if (n > 0) {
        p->conditional.text = static_cast<char*>(zalloc(s, static_cast<uint64_t>(n)));
        if (p->conditional.text == nullptr) {
            s->pool->free(s->pool, p);
            return 2;
        }
        std::memcpy(p->conditional.text, conditional->text, static_cast<size_t>(n));
        p->conditional.capacity = p->conditional.length = n;
    }
    // A reference to the array slot, so that assigning tail below updates the analysis and not a
    // local copy.
    RiskPerturbation*& tail = a->pertsTail[conditionalType];
    if (tail != nullptr) tail->next = p;
    else a->perts[conditionalType] = p;
    tail = p;
    ++a->pertCount[conditionalType];
    return 0;
}

int32_t rsafacg(RiskSession* s, RiskAnalysis* a, const NameValue* variable, double minimum, double maximum,
                int32_t grids, int32_t type) {
    if (s == nullptr || a == nullptr || !validFactor(variable, minimum, maximum, grids)) return 1;
    RiskCurveFactor* f = factor(s, variable, minimum, maximum, grids, type);
    if (f == nullptr) return 2;
    appendFactor(a, f);
    return 0;
}

int32_t rsafacs(RiskSession* s, RiskAnalysis* a, const NameValue* v1, double min1, double max1, int32_t grids1,
                int32_t type1, const NameValue* v2, double min2, double max2, int32_t grids2, int32_t type2) {
    if (s == nullptr || a == nullptr || !validFactor(v1, min1, max1, grids1) || !validFactor(v2, min2, max2, grids2))
        return 1;
    // Both nodes are made before either is appended, so a failure leaves the analysis unchanged.
    // On success the pair sits side by side in the list, first variable first, and factorCount
    // rises by 2.
    RiskCurveFactor* f1 = factor(s, v1, min1, max1, grids1, type1);
    RiskCurveFactor* f2 = factor(s, v2, min2, max2, grids2, type2);
    if (f1 == nullptr || f2 == nullptr) {
        if (f1 != nullptr) s->pool->free(s->pool, f1);
        if (f2 != nullptr) s->pool->free(s->pool, f2);
        return 2;
    }
    appendFactor(a, f1);
    appendFactor(a, f2);
    return 0;
}

RiskObjectHeader* rskanl(RiskSession* s, const NameValue* name) {
    return s != nullptr ? rsksym(s, s->symtabs[RSK_TYPE_ANALYSIS], name) : nullptr;
}

}  // extern "C"
