/*
** Analyses in the environment: the analysis row with its type and dates,
** the dispatch by analysis type that decides which item tables a complete
** load reads, horizons sorted and made distinct, group members rebuilt in
** index order, and the list item tables (output variables, risk factors,
** input data, categories, mixed-simulation members, group members, alphas
** and horizons). Callers: the kind tables (kinds 33 to 59 and 105).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

/* List indexes of the analysis item tables. */
enum : int32_t {
    kSens = 34, kOutVar = 35, kRiskFactor = 36, kScenario = 37, kScenPmx = 38, kScenPmxRf = 41, kCurve = 42,
    kSurface = 43, kCovSim = 44, kMonteSim = 45, kSim = 46, kAlpha = 47, kHorizon = 48, kCopula = 49, kCopulaNmix = 50,
    kInputDs = 51, kCategory = 52, kDelta = 53, kPosEq = 54, kCashFlow = 55, kOpt = 56, kOptCount = 57,
    kOptElement = 58, kMixedSim = 59, kGroup = 105,
};

/* Steps of a complete load besides plain tables. */
enum : int32_t {
    kStepHorizons = -1,          /* table 48, then the horizons sorted and made distinct */
    kStepCopula = -2,            /* tables 49 and 50 around the mixture gathering */
    kStepCurves = -3,            /* table 42 and one engine call per curve */
    kStepSurfaces = -4,          /* table 43 and one engine call per surface */
    kStepGroup = -5,             /* table 105 and the member array */
    kStepCashFlowFactors = -6,   /* table 36 when the cash-flow kind is 3 */
    kStepEnd = 0,
};

/* The steps of each analysis type, in order. */
struct TypeSteps {
    int32_t type;
    int32_t steps[10];
};
constexpr TypeSteps kTypeSteps[] = {
    {1, {kStepEnd}},
    {2, {kSens, kOutVar, kRiskFactor, kStepEnd}},
    {3, {kStepCurves, kOutVar, kStepEnd}},
    {4, {kStepSurfaces, kOutVar, kStepEnd}},
    {5, {kScenario, kScenPmx, kScenPmxRf, kOutVar, kStepEnd}},
    {6, {kCovSim, kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kStepCopula, kStepEnd}},
    {7, {kMonteSim, kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kStepCopula, kStepEnd}},
    {8, {kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kStepEnd}},
    {9, {kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kStepEnd}},
    {10, {kDelta, kOutVar, kCategory, kStepEnd}},
    {12, {kPosEq, kStepEnd}},
    {13, {kCashFlow, kStepCashFlowFactors, kStepEnd}},
    {14, {kStepEnd}},
    {15, {kMonteSim, kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kStepCopula, kStepEnd}},
    {17, {kOpt, kStepHorizons, kOptCount, kOptElement, kStepEnd}},
    {18, {kSim, kInputDs, kAlpha, kStepHorizons, kCategory, kOutVar, kMixedSim, kStepEnd}},
    {19, {kStepGroup, kStepEnd}},
};

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

RiskAnalysis* anlOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr; }

/* Simulation types with alphas, horizons, input data and categories. */
bool simulationLists(int32_t type) { return (type >= 6 && type <= 9) || type == 15 || type == 18; }

/* One row per name of a list (upper-cased); the sum of the writes. */
int32_t nameRows(KindTable* t, RiskObjectHeader* o, const RiskNameNode* n, int32_t limit = -1) {
    int32_t sum = 0;
    for (int32_t i = 0; n != nullptr && (limit < 0 || i < limit); n = n->next, ++i) {
        rskedsItemRow(t, o, &n->name);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

NameValue rowName(KindTable* t) { return NameValue{RSK_NAME_MAX, rskedsStripped(col(t, 32), 32), col(t, 32)}; }

/* The row's name into the analysis's simulation list of that kind (rsasimb): 0, 8 when refused, 1 without one. */
int32_t loadSimName(KindTable* t, RiskObjectHeader* o, int32_t kind) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    NameValue name = rowName(t);
    return rsasimb(t->store->session, a, &name, kind) != 0 ? 8 : 0;
}

/* Ascending with a diminishing-gap insertion sort, then each value once; the number of distinct values. */
int32_t distinctSorted(int32_t* v, int32_t n) {
    for (int32_t gap = n / 2; gap > 0; gap /= 2)
        for (int32_t i = gap; i < n; ++i)
            for (int32_t j = i; j >= gap && v[j - gap] > v[j]; j -= gap) {
                const int32_t x = v[j];
                v[j] = v[j - gap];
                v[j - gap] = x;
            }
    int32_t d = 0;
    for (int32_t i = 0; i < n; ++i)
        if (d == 0 || v[d - 1] != v[i]) v[d++] = v[i];
    return d;
}

int32_t loadHorizonsStep(KindTable* t, RiskObjectHeader* o) {
    RiskAnalysis* a = anlOf(o);
    if (a == nullptr) return 1;
    const int32_t rc = rskedsLoadChildTable(t, kHorizon, o);
    if (rc != 0) return rc;
    RiskSimSettings& sim = a->sim;
    const int32_t d = sim.horizons != nullptr ? distinctSorted(sim.horizons, sim.horizonCount) : 0;
    if (sim.horizons != nullptr) sim.horizonCount = d > 1 ? d : 1;
    if (a->type == 17) a->optHorizonCount = d;
    return 0;
}

/* Tables 49 and 50: the inline copula, then its mixture rows between the gathering's two ends. */
int32_t loadCopulaStep(KindTable* t, RiskObjectHeader* o) {
    const int32_t rc = rskedsLoadChildTable(t, kCopula, o);
    if (rc != 0) return rc;
    preLoadCopulaNMIX(t, o);
    const int32_t rows = rskedsLoadChildTable(t, kCopulaNmix, o);
    const int32_t post = postLoadCopulaNMIX(t, o);
    return rows != 0 ? rows : post;
}

/* Members gathered in index order into a chained array. */
struct GroupFill {
    RiskGroupMember* members;    /* the array */
    int32_t used;                /* entries filled */
};

int32_t fillMember(RiskSession*, void* arg, void* item) {
    auto* g = static_cast<GroupFill*>(arg);
    const auto* name = static_cast<const NameValue*>(item);
    RiskGroupMember& m = g->members[g->used];
    m.name = NameValue{RSK_NAME_MAX, 0, m.nameBuf};
    const int64_t n = name->length > RSK_NAME_MAX ? RSK_NAME_MAX : name->length;
    std::memcpy(m.nameBuf, name->text, static_cast<size_t>(n));
    m.name.length = n;
    if (g->used > 0) g->members[g->used - 1].next = &m;
    ++g->used;
    return 0;
}

int32_t loadGroupStep(KindTable* t, RiskObjectHeader* o) {
    RiskSession* s = t->store->session;
    RiskAnalysis* a = anlOf(o);
    auto* c = static_cast<RskCollector*>(s->pool->alloc(s->pool, sizeof(RskCollector), QOV_ALLOC_ZERO));
    if (c == nullptr) return 12;
    o->scratch = c;
    int32_t rc = rskedsLoadChildTable(t, kGroup, o);
    GroupFill fill{nullptr, 0};
    if (rc == 0 && c->count > 0) {
        fill.members = static_cast<RiskGroupMember*>(
            s->pool->alloc(s->pool, sizeof(RiskGroupMember) * static_cast<uint64_t>(c->count), QOV_ALLOC_ZERO));
        if (fill.members == nullptr) rc = 12;
    }
    if (rc == 0 && fill.members != nullptr) {
        rc = rskedsOrderCollected(s, c, rskedsGetDSInfo(kGroup)->tableName, fillMember, &fill, rskedsFreeCollectedName);
        if (rc == 0) {
            a->groupFirst = fill.members;
            a->groupLast = &fill.members[fill.used - 1];
            a->groupCount = fill.used;
        } else {
            s->pool->free(s->pool, fill.members);
        }
    } else {
        rskedsDiscardCollected(s, c, rskedsFreeCollectedName);
    }
    s->pool->free(s->pool, c);
    o->scratch = nullptr;
    return rc;
}

int32_t runStep(KindTable* t, RiskObjectHeader* o, int32_t step) {
    RiskAnalysis* a = anlOf(o);
    switch (step) {
        case kStepHorizons: return loadHorizonsStep(t, o);
        case kStepCopula: return loadCopulaStep(t, o);
        case kStepCurves: return rskedsLoadPLFactors(t, o, 0);
        case kStepSurfaces: return rskedsLoadPLFactors(t, o, 1);
        case kStepGroup: return loadGroupStep(t, o);
        case kStepCashFlowFactors: return a->cfKind == 3 ? rskedsLoadChildTable(t, kRiskFactor, o) : 0;
        default: return rskedsLoadChildTable(t, step, o);
    }
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ The analysis row */

/*
** The analysis row (type and dates when it has a record), then every item
** table in the kind's child order, stopping at the first nonzero; 8 for a
** type that needs more than two digits.
*/
int32_t addFP_ANALYSIS(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    if (o == nullptr) return 0;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const RiskAnalysis* a = anlOf(o)) {
        if (rskedsPutWideCode(t, 849, 3, "T", a->type) != 0) return 8;
        rskRowSetNum(t->row, 856, a->evaluationDate);
        rskRowSetNum(t->row, 864, a->moreDate);
    }
    rc = rskedsDefAdd(t, o);
    for (int32_t i = 0; rc == 0 && i < RSK_MAX_CHILDREN && t->kind->children[i] != -1; ++i)
        rc = rskedsSaveChildTable(t, t->kind->children[i], o);
    return rc;
}

/*
** Load an analysis: names and properties; a header pass over an existing
** record stops there. Else the record is made (8 when it cannot be) with
** the type (8 when not a number); the header pass reads a scenario
** analysis's scenario row, a complete load the dates and the type's item
** tables in order, stopping at the first nonzero. 1 for a type without
** tables (debug line).
*/
int32_t loadFP_ANALYSIS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t rc = rskedsMainLoadHeader(t, o, headerOnly);
    if (o->payload != nullptr && headerOnly) return rc;
    if (rskanld(s, 0, &o->name, 0, 0, o) != 0 || o->payload == nullptr) return 8;
    RiskAnalysis* a = anlOf(o);
    if (!rskedsCodeAt(t, 850, 2, &a->type)) return 8;
    if (headerOnly) return a->type == 5 ? rskedsLoadChildTable(t, kScenario, o) : 0;
    a->evaluationDate = rskRowNum(t->row, 856);
    a->moreDate = rskRowNum(t->row, 864);
    for (const TypeSteps& ts : kTypeSteps) {
        if (ts.type != a->type) continue;
        for (int32_t step : ts.steps) {
            if (step == kStepEnd) return 0;
            const int32_t r = runStep(t, o, step);
            if (r != 0) return r;
        }
        return 0;
    }
    xebug("rssanlg: Unknown analysis type code %i.", a->type);
    return 1;
}

int32_t rskedsAnalysisCopula(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out) {
    RiskAnalysis* a = anlOf(o);
    *out = nullptr;
    if (a == nullptr) return 1;
    if (a->type != 6 && a->type != 7 && a->type != 15) return -1;
    if (a->copula == nullptr && create) a->copula = rskcopulaNew(s);
    *out = a->copula;
    return create && a->copula == nullptr ? 1 : 0;
}

int32_t loadHorizons(KindTable* t, RiskObjectHeader* o) { return t == nullptr ? 1 : loadHorizonsStep(t, o); }

/* ------------------------------------------------------------ List item tables */

/*
** Output variables: for types 2 to 10, 15 and 18 with output variables,
** and for a simulation with the negative-exponential flag (first the row
** NEGEXP, also for a deleted analysis).
*/
int32_t addFP_ANALYSIS_ITEM_OUTVAR(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return -1;
    const bool negExp = is_simulation(a) && a->negExp;
    const bool listed = o->deleted != 1 && a->outVarCount > 0 &&
                        ((a->type >= 2 && a->type <= 10) || a->type == 15 || a->type == 18);
    if (!negExp && !listed) return -1;
    int32_t sum = 0;
    if (negExp) {
        NameValue ne{6, 6, const_cast<char*>("NegExp")};
        rskedsItemRow(t, o, &ne);
        sum += rskedsDefAdd(t, o);
    }
    return sum + (listed ? nameRows(t, o, a->outVars) : 0);
}

int32_t loadFP_ANALYSIS_ITEM_OUTVAR(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    NameValue name = rowName(t);
    if (is_simulation(a) && name.length == 6 && qovcmp_zcompup(name.text, "NegExp", 6) == 0) {
        a->negExp = 1;
        return 0;
    }
    return rsasimb(t->store->session, a, &name, RSK_ANL_OUTVARS) != 0 ? 8 : 0;
}

/* Risk factors: type 2, or type 13 of cash-flow kind 3; as many rows as the count. */
int32_t addFP_ANALYSIS_ITEM_RF(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || a->riskFactorCount <= 0) return -1;
    if (a->type != 2 && !(a->type == 13 && a->cfKind == 3)) return -1;
    return nameRows(t, o, a->riskFactors, a->riskFactorCount);
}

/* A risk factor; 598/3002 when it is neither a variable nor a risk-factor variable, 8 when refused. */
int32_t loadFP_ANALYSIS_ITEM_RF(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    RiskSession* s = t->store->session;
    NameValue name = rowName(t);
    rskedsCheckRiskFactor(t, o, &name);
    return rsafaca(s, a, &name) != 0 ? 8 : 0;
}

int32_t addFP_ANALYSIS_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || !simulationLists(a->type) || a->inputData == nullptr) return -1;
    return nameRows(t, o, a->inputData);
}

int32_t loadFP_ANALYSIS_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o, int32_t) {
    return loadSimName(t, o, RSK_ANL_INPUT_DATA);
}

/* Categories ("0"), then marginal categories ("1"): types 6 to 10, 15 and 18. */
int32_t addFP_ANALYSIS_ITEM_CAT(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1) return -1;
    if (!(simulationLists(a->type) || a->type == 10) || (a->categories == nullptr && a->marginals == nullptr)) return -1;
    int32_t sum = 0;
    for (int32_t marginal = 0; marginal < 2; ++marginal)
        for (const RiskNameNode* n = marginal ? a->marginals : a->categories; n != nullptr; n = n->next) {
            rskedsItemRow(t, o, &n->name);
            *col(t, 81) = marginal ? '1' : '0';
            sum += rskedsDefAdd(t, o);
        }
    return sum;
}

int32_t loadFP_ANALYSIS_ITEM_CAT(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr) return 1;
    return loadSimName(t, o, *col(t, 81) != '0' ? RSK_ANL_MARGINALS : RSK_ANL_CATEGORIES);
}

int32_t addFP_ANALYSIS_ITEM_MIXED_SIM(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || a->type != 18 || a->mixedSimCount <= 0) return -1;
    return nameRows(t, o, a->mixedSims);
}

int32_t loadFP_ANALYSIS_ITEM_MIXED_SIM(KindTable* t, RiskObjectHeader* o, int32_t) {
    return loadSimName(t, o, RSK_ANL_MIXED_SIMS);
}

/* Group members with INDEX_NO from 0 in array order: type 19. */
int32_t addFP_ANALYSIS_ITEM_GROUP(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || a->type != 19 || a->groupCount <= 0) return -1;
    int32_t sum = 0, i = 0;
    for (const RiskGroupMember* m = a->groupFirst; m != nullptr && i < a->groupCount; m = m->next, ++i) {
        rskedsItemRow(t, o, &m->name);
        rskRowSetNum(t->row, 88, i);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* A member row into the object's load list (12 without memory). */
int32_t loadFP_ANALYSIS_ITEM_GROUP(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || anlOf(o) == nullptr || o->scratch == nullptr) return 1;
    return rskedsCollectItemRow(t, o, RSK_NAME_MAX) != 0 ? 12 : 0;
}

/* Alphas: one row per alpha, named by the analysis; simulation types. */
int32_t addFP_ANALYSIS_ITEM_ALPHA(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || !simulationLists(a->type) || a->sim.alphaCount <= 0 ||
        a->sim.alphas == nullptr)
        return -1;
    int32_t sum = 0;
    for (int32_t i = 0; i < a->sim.alphaCount; ++i) {
        rskedsItemRow(t, o, &o->name);
        rskRowSetNum(t->row, 88, i);
        rskRowSetNum(t->row, 96, a->sim.alphas[i]);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* Alpha INDEX_NO (0 when missing); an index outside the alphas gives 598/1749 and 8. */
int32_t loadFP_ANALYSIS_ITEM_ALPHA(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    int32_t at = 0;
    if (a->sim.alphas == nullptr || !rskedsListPosition(rskRowNum(t->row, 88), a->sim.alphaCount, &at)) {
        rskmlog(&t->store->session->msgContext, 598, 1749, t->kind->tableName, rskRowNum(t->row, 88));
        return 8;
    }
    const double v = rskRowNum(t->row, 96);
    a->sim.alphas[at] = v == v ? v : 0;
    return 0;
}

/* Horizons, named by the analysis: simulation types from their list, type 17 from its own count. */
int32_t addFP_ANALYSIS_ITEM_HORIZON(KindTable* t, RiskObjectHeader* o) {
    const RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr || o->deleted == 1 || a->sim.horizons == nullptr) return -1;
    const int32_t n = a->type == 17 ? a->optHorizonCount : simulationLists(a->type) ? a->sim.horizonCount : 0;
    if (n <= 0) return -1;
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        rskedsItemRow(t, o, &o->name);
        rskRowSetNum(t->row, 88, i);
        rskRowSetNum(t->row, 96, a->sim.horizons[i]);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** A horizon: INDEX_NO below the count sets it to HORIZON_VALUE truncated
** (0 when missing) and raises the largest horizon; another index gives
** 598/1749 and 8; other types ignore the row.
*/
int32_t loadFP_ANALYSIS_ITEM_HORIZON(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskAnalysis* a = anlOf(o);
    if (t == nullptr || a == nullptr) return 1;
    if (!simulationLists(a->type) && a->type != 17) return 0;
    const int32_t n = a->type == 17 ? a->optHorizonCount : a->sim.horizonCount;
    int32_t at = 0;
    if (a->sim.horizons == nullptr || !rskedsListPosition(rskRowNum(t->row, 88), n, &at)) {
        rskmlog(&t->store->session->msgContext, 598, 1749, t->kind->tableName, rskRowNum(t->row, 88));
        return 8;
    }
    const double v = rskRowNum(t->row, 96);
    const int32_t h = v == v && v > -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0;
    a->sim.horizons[at] = h;
    if (h > a->sim.maxHorizon) a->sim.maxHorizon = h;
    return 0;
}

}  // extern "C"
