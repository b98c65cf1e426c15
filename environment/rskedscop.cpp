/*
** Copulas in the environment: copula objects with their fields, the
** inline copula rows of analyses and projects, and the mixture components
** of all three, which a loader gathers between preLoadCopulaNMIX and
** postLoadCopulaNMIX before it attaches them. Callers: the kind tables
** (kinds 31, 32, 49, 50, 78, 79) and the analysis and project loaders.
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kCopulaObject = 43;
constexpr int32_t kAnalysisObject = 34;
constexpr int32_t kProjectObject = 30;

/* Copula row (kind 31). */
constexpr int32_t kType = 849;
constexpr int32_t kAsym = 852;
constexpr int32_t kCov = 853;
constexpr int32_t kMatrix = 856;
constexpr int32_t kDof = 888;
constexpr int32_t kParam = 896;

/* Inline copula row (kinds 49 and 78). */
constexpr int32_t kChildType = 81;
constexpr int32_t kChildAsym = 84;
constexpr int32_t kChildCov = 85;
constexpr int32_t kChildDof = 88;
constexpr int32_t kChildParam = 96;

/* Mixture row (kinds 32, 50 and 79). */
constexpr int32_t kIndex = 88;
constexpr int32_t kProbability = 96;
constexpr int32_t kVariance = 104;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

/* One gathered mixture row. */
struct Component {
    double probability;          /* PROBABILITY */
    double variance;             /* VARIANCE */
};
static_assert(sizeof(Component) == 16);

/* The copula of a copula object: its payload; never made here. */
int32_t copulaObjectPlace(RiskSession*, RiskObjectHeader* o, int32_t, RiskCopula** out) {
    *out = static_cast<RiskCopula*>(o->payload);
    return 0;
}

/*
** Where the copula of an object of each type is, and the mixture kind that
** holds its components; the analysis and project kinds give their own
** place functions (see RskCopulaPlaceFn).
*/
struct CopulaPlace {
    int32_t objectType;          /* the object's type */
    int32_t mixtureKind;         /* list index of its mixture rows */
    RskCopulaPlaceFn place;      /* finds (or makes) its copula */
};
constexpr CopulaPlace kPlaces[] = {
    {kCopulaObject, 32, copulaObjectPlace},
    {kAnalysisObject, 50, rskedsAnalysisCopula},
    {kProjectObject, 79, rskedsProjectCopula},
};

const CopulaPlace* placeOf(const RiskObjectHeader* o) {
    for (const CopulaPlace& p : kPlaces)
        if (o != nullptr && p.objectType == o->type) return &p;
    return nullptr;
}

/* The copula type, flag and covariance type into the row at the three offsets; 8 when a code does not fit. */
int32_t putCodes(KindTable* t, const RiskCopula* c, int32_t typeOff, int32_t asymOff, int32_t covOff) {
    if (rskedsPutCode(t, typeOff, "CT", c->type) != 0 || rskedsPutCode(t, covOff, "CV", c->covarianceType) != 0)
        return 8;
    *col(t, asymOff) = c->asymmetrical != 0 ? '1' : '0';
    return 0;
}

/* The 64-bit field into the degrees of freedom (type 2) or the parameter (types 4 to 6). */
void putParameter(KindTable* t, const RiskCopula* c, int32_t dofOff, int32_t paramOff) {
    if (c->type == 2) rskRowSetNum(t->row, dofOff, c->parameter);
    else if (c->type >= 4 && c->type <= 6) rskRowSetNum(t->row, paramOff, c->parameter);
}

void takeParameter(RiskCopula* c, double dof, double param) {
    if (c->type == 2) c->parameter = dof;
    else if (c->type >= 4 && c->type <= 6) c->parameter = param;
}

}  // namespace

extern "C" {

int32_t rskedsCopulaOf(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || o == nullptr || out == nullptr || o->payload == nullptr) return 1;
    const CopulaPlace* p = placeOf(o);
    return p != nullptr ? p->place(s, o, create, out) : 1;
}

int32_t loadCopulaFields(KindTable* t, RiskCopula* c, const char* typeCode, const char* asymFlag,
                         const char* covCode, const char* matrix, double dof, double param) {
    if (t == nullptr || c == nullptr) return 1;
    RiskSession* s = t->store->session;
    const double type = wzrlchr(typeCode + 2, 1);
    if (!std::isfinite(type)) return 8;
    c->type = static_cast<int32_t>(type);
    c->asymmetrical = *asymFlag == '1' ? 1 : 0;
    const double cov = wzrlchr(covCode + 2, 1);
    if (!std::isfinite(cov)) return 8;
    c->covarianceType = static_cast<int32_t>(cov);
    const int32_t n = rskedsStripped(matrix, 32);
    if (c->covarianceMatrix.text != nullptr) s->pool->free(s->pool, c->covarianceMatrix.text);
    c->covarianceMatrix = NameValue{};
    c->hasCovarianceMatrix = 0;
    if (n > 0) {
        auto* text = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(n), 0));
        if (text == nullptr) return 12;
        std::memcpy(text, matrix, static_cast<size_t>(n));
        c->covarianceMatrix = NameValue{n, n, text};
        c->hasCovarianceMatrix = 1;
    }
    takeParameter(c, dof, param);
    return 0;
}

void preLoadCopulaNMIX(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return;
    o->scratch = nullptr;
    RiskSession* s = t->store->session;
    RiskCopula* c = nullptr;
    if (rskedsCopulaOf(s, o, 0, &c) != 0 || c == nullptr || c->type != 1) return;
    o->scratch = s->pool->alloc(s->pool, sizeof(RskCollector), QOV_ALLOC_ZERO);
}

int32_t postLoadCopulaNMIX(KindTable* t, RiskObjectHeader* o) {
    auto* gathered = o != nullptr ? static_cast<RskCollector*>(o->scratch) : nullptr;
    if (t == nullptr || gathered == nullptr) return 0;
    RiskSession* s = t->store->session;
    RiskCopula* c = nullptr;
    const CopulaPlace* place = placeOf(o);
    int32_t rc = 0;
    const int64_t n = gathered->count;
    if (rskedsCopulaOf(s, o, 0, &c) == 0 && c != nullptr && n > 0) {
        const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(n);
        auto** slots = static_cast<Component**>(s->pool->alloc(s->pool, sizeof(Component*) * static_cast<uint64_t>(n),
                                                               QOV_ALLOC_ZERO));
        auto* prob = static_cast<double*>(s->pool->alloc(s->pool, bytes, 0));
        auto* var = static_cast<double*>(s->pool->alloc(s->pool, bytes, 0));
        rc = slots != nullptr && prob != nullptr && var != nullptr ? 0 : 1;
        for (RskListNode* node = gathered->head; rc == 0 && node != nullptr; node = node->next) {
            int32_t at = 0;
            if (!rskedsListPosition(node->index, n, &at) || slots[at] != nullptr) {
                rskmlog(&s->msgContext, 598, 1749, rskedsGetDSInfo(place->mixtureKind)->tableName, node->index);
                rc = 8;
                break;
            }
            slots[at] = static_cast<Component*>(node->item);
        }
        for (int64_t i = 0; rc == 0 && i < n; ++i) {
            prob[i] = slots[i]->probability;
            var[i] = slots[i]->variance;
        }
        if (c->probabilities != nullptr) s->pool->free(s->pool, c->probabilities);
        if (c->variances != nullptr) s->pool->free(s->pool, c->variances);
        c->probabilities = rc == 0 ? prob : nullptr;
        c->variances = rc == 0 ? var : nullptr;
        c->componentCount = rc == 0 ? static_cast<int32_t>(n) : 0;
        if (rc != 0) {
            if (prob != nullptr) s->pool->free(s->pool, prob);
            if (var != nullptr) s->pool->free(s->pool, var);
        }
        if (slots != nullptr) s->pool->free(s->pool, slots);
    }
    for (RskListNode* node = gathered->head; node != nullptr; node = node->next) s->pool->free(s->pool, node->item);
    rskedsReleaseCollector(s, gathered);
    s->pool->free(s->pool, gathered);
    o->scratch = nullptr;
    return rc;
}

/* ------------------------------------------------------------ Copula objects */

/* The copula row with its fields, then (after a written row) its mixture rows; 8 when a code does not fit. */
int32_t addFP_COPULA(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    if (o == nullptr) return rskedsDefAdd(t, nullptr);
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (auto* c = static_cast<const RiskCopula*>(o->payload)) {
        if (putCodes(t, c, kType, kAsym, kCov) != 0) return 8;
        std::memset(col(t, kMatrix), ' ', 32);
        if (c->hasCovarianceMatrix) rskedsPutText(t, kMatrix, 32, c->covarianceMatrix.text, c->covarianceMatrix.length);
        putParameter(t, c, kDof, kParam);
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 32, o);
}

/*
** Load a copula object: its fields, and for a mixture copula its
** components. The first nonzero of the fields' status, the mixture rows'
** and their attachment; 1 (670/1213) when the engine cannot define it.
*/
int32_t loadFP_COPULA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    if (rskcopulad(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, o) != 0 || o->payload == nullptr) {
        rskmlog(&s->msgContext, 670, 1213, static_cast<int32_t>(o->usn.length), o->usn.text);
        return 1;
    }
    auto* c = static_cast<RiskCopula*>(o->payload);
    int32_t rc = loadCopulaFields(t, c, col(t, kType), col(t, kAsym), col(t, kCov), col(t, kMatrix),
                                  rskRowNum(t->row, kDof), rskRowNum(t->row, kParam));
    if (c->type != 1) return rc;
    preLoadCopulaNMIX(t, o);
    const int32_t child = rskedsLoadChildTable(t, 32, o);
    const int32_t post = postLoadCopulaNMIX(t, o);
    if (rc == 0) rc = child;
    return rc != 0 ? rc : post;
}

/* ------------------------------------------------------------ Inline copulas of analyses and projects */

/* One row for the parent's inline copula, named by the parent; 0 for parents other than analyses and projects. */
int32_t addFP_CHILD_COPULA(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr) return 1;
    if (o->type != kAnalysisObject && o->type != kProjectObject) return 0;
    RiskCopula* c = nullptr;
    if (o->deleted == 1 || rskedsCopulaOf(t->store->session, o, 0, &c) != 0 || c == nullptr) return -1;
    rskedsResetDS(t);
    addFP_SimpleList(t, o, &o->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
    if (putCodes(t, c, kChildType, kChildAsym, kChildCov) != 0) return 8;
    putParameter(t, c, kChildDof, kChildParam);
    return rskedsDefAdd(t, o);
}

/* The parent's inline copula from its row (made when the parent has none yet); 0 for a parent that keeps none. */
int32_t loadFP_CHILD_COPULA(KindTable* t, RiskObjectHeader* o, int32_t) {
    if (t == nullptr || o == nullptr || o->payload == nullptr) return 1;
    if (o->type != kAnalysisObject && o->type != kProjectObject) return 1;
    RiskCopula* c = nullptr;
    const int32_t found = rskedsCopulaOf(t->store->session, o, 1, &c);
    if (found == -1) return 0;
    if (found != 0 || c == nullptr) return 1;
    const double type = wzrlchr(col(t, kChildType + 2), 1);
    if (!std::isfinite(type)) return 8;
    c->type = static_cast<int32_t>(type);
    c->asymmetrical = *col(t, kChildAsym) == '1' ? 1 : 0;
    const double cov = wzrlchr(col(t, kChildCov + 2), 1);
    if (!std::isfinite(cov)) return 8;
    c->covarianceType = static_cast<int32_t>(cov);
    c->hasCovarianceMatrix = 0;
    takeParameter(c, rskRowNum(t->row, kChildDof), rskRowNum(t->row, kChildParam));
    return 0;
}

/* ------------------------------------------------------------ Mixture components */

/* One row per component, named "0", "1", ...; -1 unless the object's copula has type 1 and components. */
int32_t addFP_COPULA_NMIX(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr || o == nullptr || o->deleted == 1) return -1;
    RiskCopula* c = nullptr;
    if (rskedsCopulaOf(t->store->session, o, 0, &c) != 0 || c == nullptr || c->type != 1 || c->componentCount <= 0 ||
        c->probabilities == nullptr || c->variances == nullptr)
        return -1;
    int32_t sum = 0;
    for (int32_t i = 0; i < c->componentCount; ++i) {
        char digits[12];
        NameValue item{12, wzcichr(i, digits), digits};
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &item, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 0);
        rskRowSetNum(t->row, kIndex, i);
        rskRowSetNum(t->row, kProbability, c->probabilities[i]);
        rskRowSetNum(t->row, kVariance, c->variances[i]);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/* Gather one mixture row with its NMIX_IDX; 1 without a gathering or memory. */
int32_t loadFP_COPULA_NMIX(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* gathered = o != nullptr ? static_cast<RskCollector*>(o->scratch) : nullptr;
    if (t == nullptr || gathered == nullptr) return 1;
    RiskSession* s = t->store->session;
    auto* comp = static_cast<Component*>(s->pool->alloc(s->pool, sizeof(Component), 0));
    if (comp == nullptr) return 1;
    comp->probability = rskRowNum(t->row, kProbability);
    comp->variance = rskRowNum(t->row, kVariance);
    if (rskedsCollect(s, gathered, comp, rskRowNum(t->row, kIndex)) != 0) {
        s->pool->free(s->pool, comp);
        return 1;
    }
    return 0;
}

}  // extern "C"
