/*
** Projects in the environment: the project row (names, libraries followed
** through their keys, cash-flow settings, the correlation), its plain and
** ordered item kinds, models and cash-flow buckets, loaded in INDEX order.
** Callers: the kind tables (kinds 66 to 83, 106, 115 and 117 to 120).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "support/skmem.h"

namespace {

constexpr int32_t kCopulaType = 43;                  /* object type of copulas */
constexpr int32_t kModelWidth = 74;                  /* PROJECT_ITEM_MODEL_NM */
constexpr int32_t kModelCapacity = 75;               /* a loaded model reference */
constexpr double kDefaultMaxCount = 10000;           /* CF_MAXIMUM_SIZE_CNT when missing */

/* Offsets of the project row. */
enum : int32_t {
    kType = 849, kBucketName = 852, kCovMatrix = 884, kCorrName = 916, kCopula = 948, kCopulaData = 980,
    kCrossClass = 1012, kOutLib = 1044, kOutPathLib = 1052, kOptionsLib = 1060, kOptionsTable = 1068,
    kOutput = 1100, kStatistics = 1132, kTransaction = 1164, kCorrKind = 1196, kCurrency = 1199, kTiming = 1202,
    kAddAssets = 1205, kDisplay = 1206, kRelative = 1207, kRepricing = 1208, kNettingSet = 1209,
    kNettingType = 1210, kStartDay = 1216, kDistribution = 1224, kRatio = 1232, kMaxCount = 1240,
    kOutKey = 1248, kOutPathKey = 1256, kOptionsKey = 1264, kRunDate = 1272, kSubdir = 1280,
};

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }
bool blank(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }
char flag(uint8_t v) { return v != 0 ? '1' : '0'; }
bool usable(const char* lib) { return lib[0] != ' ' && lib[0] != 0; }

RiskProject* projectOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskProject*>(o->payload) : nullptr; }

/* ------------------------------------------------------------ Saving */

/* The codes of the row first: a code that does not fit its digit refuses the project before anything is written. */
int32_t putCodes(KindTable* t, const RiskProject* p) {
    int32_t rc = rskedsPutCode(t, kTiming, "TT", p->tradeTiming);
    if (rc == 0) rc = rskedsPutCode(t, kCorrKind, "CR", p->correlationKind);
    return rc;
}

/* The correlation's names into the row by its kind. */
void putCorrelation(KindTable* t, const RiskProject* p) {
    const RiskCorrelation* c = p->correlation;
    if (p->correlationKind == 0 || c == nullptr) return;
    rskedsPutUpper(t, kCorrName, 32, c->name.text, c->name.length);
    if (p->correlationKind == 1) {
        const RiskCopula* cs = c->settings;
        if (cs != nullptr && cs->type >= 1 && cs->type <= 3)
            rskedsPutUpper(t, kCovMatrix, 32, cs->covarianceMatrix.text, cs->covarianceMatrix.length);
    } else if (p->correlationKind == 2) {
        if (c->copulaObject != nullptr)
            rskedsPutUpper(t, kCopula, 32, c->copulaObject->name.text, c->copulaObject->name.length);
    } else if (p->correlationKind == 3) {
        rskedsPutUpper(t, kCopulaData, 32, c->dataSet.text, c->dataSet.length);
    }
}

/* The payload's columns of the project row. */
void putPayload(KindTable* t, RiskObjectHeader* o, const RiskProject* p) {
    RiskSession* s = t->store->session;
    if (p->type == 1) *col(t, kType + 2) = '1';
    rskedsPutUpper(t, kTransaction, 32, p->transactionFile.text, p->transactionFile.length);
    rskedsPutUpper(t, kStatistics, 32, p->statistics.text, p->statistics.length);
    rskedsPutText(t, kOutput, 32, p->output.text, p->output.length);
    rskedsPutText(t, kSubdir, 64, p->output.text, p->output.length);
    if (usable(p->outLibref)) {
        rskedsPutUpper(t, kOutLib, 8, p->outLibref, 8);
        rskRowSetNum(t->row, kOutKey, rskpthFindLibrefKey(s, o->env, col(t, kOutLib)));
    }
    rskedsPutUpper(t, kOutPathLib, 8, p->outPathLibref, 8);
    if (!blank(t, kOutPathLib, 8)) rskRowSetNum(t->row, kOutPathKey, rskpthFindLibrefKey(s, o->env, col(t, kOutPathLib)));
    if (p->currency[0] != 0) std::memcpy(col(t, kCurrency), p->currency, 3);
    rskedsPutUpper(t, kCrossClass, 32, p->crossClass.text, p->crossClass.length);
    *col(t, kNettingSet) = flag(p->nettingSet);
    *col(t, kNettingType) = flag(p->nettingType);
    *col(t, kAddAssets) = flag(p->addAssetLiabilityTypes);
    *col(t, kRepricing) = flag(p->repricing);
    *col(t, kDisplay) = flag(p->displayBucketValue);
    rskRowSetNum(t->row, kRunDate, p->runDate);
    rskRowSetNum(t->row, kDistribution, p->cfDistribution);
    rskRowSetNum(t->row, kRatio, p->cfRatio);
    rskRowSetNum(t->row, kMaxCount, static_cast<double>(p->cfMaxCount));
    if (p->bucketName.length > 0 && p->bucketName.text[0] != 0)
        rskedsPutUpper(t, kBucketName, 32, p->bucketName.text, p->bucketName.length);
    *col(t, kRelative) = flag(p->relativeBucketStart);
    if (p->relativeBucketStart >= 2) rskRowSetNum(t->row, kStartDay, p->bucketStartDay);
    putCorrelation(t, p);
    if (usable(p->optionsLibref)) rskedsPutUpper(t, kOptionsLib, 8, p->optionsLibref, 8);
    else if (p->optionsTable.length > 0) rskedsPutText(t, kOptionsLib, 8, "WORK", 4);
    rskRowSetNum(t->row, kOptionsKey, rskpthFindLibrefKey(s, o->env, col(t, kOptionsLib)));
    rskedsPutUpper(t, kOptionsTable, 32, p->optionsTable.text, p->optionsTable.length);
}

/* One item row of a name under the project: the name upper-cased, and INDEX when the kind has one. */
int32_t itemRow(KindTable* t, RiskObjectHeader* o, const NameValue* name, int32_t index) {
    rskedsResetDS(t);
    NameValue cut{name->capacity, name->length > 32 ? 32 : name->length, name->text};
    addFP_SimpleList(t, o, &cut, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
    if (index >= 0) rskRowSetNum(t->row, 88, index);
    return rskedsDefAdd(t, o);
}

/* One row per name of a chain in list order (ordered kinds with INDEX 0, 1, ...); -1 deleted or empty. */
int32_t addChain(KindTable* t, RiskObjectHeader* o, const RiskNameChain* c, bool ordered) {
    if (t == nullptr || o == nullptr || o->deleted == 1 || c->head == nullptr) return -1;
    int32_t i = 0;
    for (const RiskNameNode* n = c->head; n != nullptr; n = n->next, ++i) {
        const int32_t rc = itemRow(t, o, &n->name, ordered ? i : -1);
        if (rc != 0) return rc;
    }
    return 0;
}

/* The chain an item kind of the project saves and loads. */
RiskNameChain* chainOf(RiskProject* p, int32_t kind) {
    switch (kind) {
    case 67: return &p->filters;
    case 69: return &p->rftSets;
    case 70: return &p->projectMethods;
    case 71: return &p->tradeMethods;
    case 72: return &p->postVarMethods;
    case 73: return &p->postPriceMethods;
    case 74: return &p->analyses;
    case 76: return &p->reports;
    case 106: return &p->sequence;
    case 115: return &p->computedMethods;
    case 117: return &p->preQueryMethods;
    case 118: return &p->rollupMethods;
    case 119: return &p->inputMethods;
    case 120: return &p->cptyInputMethods;
    default: return nullptr;
    }
}

int32_t kindOf(KindTable* t) {
    for (int32_t i = 0; i < RSKEDS_COUNT; ++i)
        if (rskedsGetDSInfo(i) == t->kind) return i;
    return -1;
}

int32_t addItems(KindTable* t, RiskObjectHeader* o, bool ordered) {
    RiskProject* p = projectOf(o);
    RiskNameChain* c = p != nullptr && t != nullptr ? chainOf(p, kindOf(t)) : nullptr;
    return c != nullptr ? addChain(t, o, c, ordered) : -1;
}

/* ------------------------------------------------------------ Loading */

/* A column's name without trailing blanks (capacity 32) over buf. */
NameValue columnName(KindTable* t, int32_t off, int32_t width, char* buf) {
    const int32_t n = rskedsStripped(col(t, off), width);
    std::memcpy(buf, col(t, off), static_cast<size_t>(n));
    return NameValue{width, n, buf};
}

/* Set a name attribute from a column unless it is blank; 8 when refused. */
int32_t nameAttr(RiskSession* s, RiskProject* p, KindTable* t, int32_t code, int32_t off, int32_t width) {
    char buf[64];
    NameValue nv = columnName(t, off, width, buf);
    if (nv.length == 0) return 0;
    return rskprja(s, p, code, &nv, nullptr, 0) == 0 ? 0 : 8;
}

/* A library attribute from its column followed through its key; 8 when refused. */
int32_t libraryAttr(RiskSession* s, RiskProject* p, KindTable* t, int32_t code, int32_t off, int32_t keyOff) {
    char lib[8];
    rskedsKeyedLibref(t, off, keyOff, lib);
    return rskprja(s, p, code, nullptr, lib, 0) == 0 ? 0 : 8;
}

/* A stored count as an integer of [lo, hi]; false when it is not a whole number in range. */
bool storedInt(double v, double lo, double hi, int64_t* out) {
    if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

/* The cash-flow settings of steps 7 to 10; 8 for a stored value out of range. */
int32_t loadCashFlow(RiskSession* s, RiskProject* p, KindTable* t) {
    p->nettingSet = *col(t, kNettingSet) == '1';
    p->nettingType = *col(t, kNettingType) == '1';
    p->addAssetLiabilityTypes = *col(t, kAddAssets) == '1';
    p->runDate = rskRowNum(t->row, kRunDate);
    const double ratio = rskRowNum(t->row, kRatio);
    p->cfRatio = ratio;
    const double code = rskRowNum(t->row, kDistribution);
    int64_t v = 0;
    if (!std::isnan(code)) {
        if (!storedInt(code, INT32_MIN, INT32_MAX, &v)) return 8;
        p->cfDistribution = static_cast<int32_t>(v);
    } else {
        p->cfDistribution = std::isnan(ratio) ? 4 : ratio == 0 ? 1 : ratio == 1 ? 2 : 4;
    }
    const double count = rskRowNum(t->row, kMaxCount);
    if (std::isnan(count)) p->cfMaxCount = static_cast<int64_t>(kDefaultMaxCount);
    else if (storedInt(count, -9.2e18, 9.2e18, &v)) p->cfMaxCount = v;
    else return 8;
    if (!rskedsDigitAt(t, kTiming + 2, &p->tradeTiming)) return 8;
    p->repricing = *col(t, kRepricing) == '1';
    p->displayBucketValue = *col(t, kDisplay) == '1';
    if (nameAttr(s, p, t, RSK_PRJ_BUCKET_NAME, kBucketName, 32) != 0) return 8;
    p->bucketStartDay = rskRowNum(t->row, kStartDay);
    p->relativeBucketStart = !std::isnan(p->bucketStartDay) ? 2 : *col(t, kRelative) == '1';
    return 0;
}

/* Copy a column's text unless blank into a counted text of the session pool; 12 without memory. */
int32_t copyText(RiskSession* s, KindTable* t, int32_t off, NameValue* into) {
    const int32_t n = rskedsStripped(col(t, off), 32);
    if (n == 0) return 0;
    return rskvarstr(s, into, col(t, off), n) == 0 ? 0 : 12;
}

/* The correlation of step 11; 8 for a kind that is not a digit, 12 without memory. */
int32_t loadCorrelation(RiskSession* s, RiskProject* p, KindTable* t) {
    int32_t kind = 0;
    if (!rskedsDigitAt(t, kCorrKind + 2, &kind)) return 8;
    p->correlationKind = kind;
    if (kind == 0) return 0;
    auto* c = static_cast<RiskCorrelation*>(s->pool->alloc(s->pool, sizeof(RiskCorrelation), QOV_ALLOC_ZERO));
    if (c == nullptr) return 12;
    p->correlation = c;
    if (copyText(s, t, kCorrName, &c->name) != 0) return 12;
    if (kind == 2) {
        char buf[RSK_NAME_MAX];
        NameValue name = columnName(t, kCopula, 32, buf);
        RiskObjectHeader* cop = rsksym(s, rsp_get_rsksymtbl(s, kCopulaType, 0), &name);
        if (cop != nullptr) cop = rssofiq(s, cop);
        if (cop != nullptr) c->copulaObject = cop;
    } else if (kind == 3) {
        if (copyText(s, t, kCopulaData, &c->dataSet) != 0) return 12;
        if (rskaggrcfg(s, c, &c->dataSet) != 0) return 8;
    } else {
        c->settings = static_cast<RiskCopula*>(s->pool->alloc(s->pool, sizeof(RiskCopula), QOV_ALLOC_ZERO));
        if (c->settings == nullptr) return 12;
        c->settings->type = 3;
    }
    return 0;
}

/* The attribute code of an ordered child kind; 0 for any other kind. */
int32_t orderedCode(int32_t kind) {
    switch (kind) {
    case 68: return RSK_PRJ_INPUT_DATA;
    case 70: return RSK_PRJ_METHOD_PROJECT;
    case 71: return RSK_PRJ_METHOD_TRADE;
    case 72: return RSK_PRJ_METHOD_POSTVAR;
    case 73: return RSK_PRJ_METHOD_POSTPRICE;
    case 74: return RSK_PRJ_ANALYSIS;
    case 75: return RSK_PRJ_MODEL;
    case 106: return RSK_PRJ_SEQUENCE;
    case 115: return RSK_PRJ_METHOD_COMPUTED;
    case 117: return RSK_PRJ_METHOD_PREQUERY;
    case 118: return RSK_PRJ_METHOD_ROLLUP;
    case 119: return RSK_PRJ_METHOD_INPUT;
    case 120: return RSK_PRJ_METHOD_CPTY_INPUT;
    default: return 0;
    }
}

/* The walk of one ordered kind's names into the project. */
struct OrderedWalk {
    RiskProject* project;        /* the project */
    int32_t  code;               /* attribute code */
    uint8_t  duplicate;          /* an item was answered RSK_PRJ_DUPLICATE */
};

int32_t handOn(RiskSession* s, void* arg, void* item) {
    auto* w = static_cast<OrderedWalk*>(arg);
    const int32_t rc = rskprja(s, w->project, w->code, static_cast<NameValue*>(item), nullptr, 0);
    if (rc == RSK_PRJ_DUPLICATE) w->duplicate = 1;
    return rc == 0 || rc == RSK_PRJ_DUPLICATE ? 0 : 8;
}

/* Append a collected bucket (a copy of the session pool's) to the project's list; 12 without memory. */
int32_t takeBucket(RiskSession* s, void* arg, void* item) {
    auto* p = static_cast<RiskProject*>(arg);
    auto* b = static_cast<RiskBucket*>(s->pool->alloc(s->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
    if (b == nullptr) return 12;
    *b = *static_cast<const RiskBucket*>(item);
    b->next = nullptr;
    b->byMethod.text = b->byMethodBuf;
    b->timeGrid.text = b->timeGridBuf;
    if (p->bucketsTail != nullptr) p->bucketsTail->next = b;
    else p->buckets = b;
    p->bucketsTail = b;
    ++p->bucketCount;
    return 0;
}

void freeBucket(RiskSession* s, void* item) { s->pool->free(s->pool, item); }

/* The buckets of kind 77 in INDEX order onto the project's list: the first nonzero status. */
int32_t loadBuckets(KindTable* t, RiskObjectHeader* o) {
    RiskProject* p = projectOf(o);
    if (p == nullptr) return 1;
    RiskSession* s = t->store->session;
    RskCollector c{};
    o->scratch = &c;
    int32_t rc = rskedsLoadChildTable(t, 77, o);
    o->scratch = nullptr;
    if (rc != 0) {
        rskedsDiscardCollected(s, &c, freeBucket);
        return rc;
    }
    return rskedsOrderCollected(s, &c, rskedsGetDSInfo(77)->tableName, takeBucket, p, freeBucket);
}

/*
** Child kinds 78 and 79: the correlation's copula row, then the
** covariance-matrix name of its settings; the mixture rows gathered and
** attached in NMIX_IDX order (the rows' status, else the attachment's).
*/
int32_t loadCopulaRows(KindTable* t, RiskObjectHeader* o, int32_t kind) {
    if (kind == 79) {
        preLoadCopulaNMIX(t, o);
        const int32_t rows = rskedsLoadChildTable(t, kind, o);
        const int32_t post = postLoadCopulaNMIX(t, o);
        return rows != 0 ? rows : post;
    }
    int32_t rc = rskedsLoadChildTable(t, kind, o);
    if (rc != 0) return rc;
    RiskProject* p = projectOf(o);
    RiskCorrelation* c = p != nullptr ? p->correlation : nullptr;
    if (p == nullptr || p->correlationKind > 1 || c == nullptr || c->settings == nullptr) return 0;
    RiskCopula* cs = c->settings;
    if (cs->type < 1 || cs->type > 3 || blank(t, kCovMatrix, 32)) return 0;
    if (copyText(t->store->session, t, kCovMatrix, &cs->covarianceMatrix) != 0) return 12;
    cs->hasCovarianceMatrix = 1;
    return 0;
}

}  // namespace

extern "C" {

int32_t rskedsProjectCopula(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out) {
    RiskProject* p = projectOf(o);
    *out = nullptr;
    if (p == nullptr) return 1;
    RiskCorrelation* c = p->correlation;
    if (p->correlationKind != 1 || c == nullptr) return -1;
    if (c->settings == nullptr && create) c->settings = rskcopulaNew(s);
    *out = c->settings;
    return create && c->settings == nullptr ? 1 : 0;
}

int32_t loadOrderedChildTable(KindTable* t, int32_t kind, RiskObjectHeader* o) {
    RiskProject* p = projectOf(o);
    if (t == nullptr || p == nullptr) return 1;
    RiskSession* s = t->store->session;
    RskCollector c{};
    o->scratch = &c;
    const int32_t rc = rskedsLoadChildTable(t, kind, o);
    o->scratch = nullptr;
    const int32_t code = orderedCode(kind);
    if (rc != 0 || code == 0) {
        rskedsDiscardCollected(s, &c, rskedsFreeCollectedName);
        return rc != 0 ? rc : 1;
    }
    OrderedWalk w{p, code, 0};
    const int32_t walked =
        rskedsOrderCollected(s, &c, rskedsGetDSInfo(kind)->tableName, handOn, &w, rskedsFreeCollectedName);
    if (walked != 0) return walked;
    return w.duplicate ? 1015 : 0;
}

/* Write the project row and then its child kinds in the kind's order, stopping at the first nonzero status. */
int32_t addFP_PROJECT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    if (o == nullptr) return 0;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    std::memcpy(col(t, kType), "PT0", 3);
    if (const RiskProject* p = projectOf(o)) {
        rc = putCodes(t, p);
        if (rc != 0) return rc;
        putPayload(t, o, p);
    }
    rc = rskedsDefAdd(t, o);
    for (int32_t i = 0; rc == 0 && i < RSK_MAX_CHILDREN && t->kind->children[i] >= 0; ++i) {
        rc = rskedsSaveChildTable(t, t->kind->children[i], o);
    }
    return rc;
}

/*
** Load a project: its header, then (complete loads) the attributes of the
** row, the cash-flow settings, the correlation and the child kinds in the
** kind's order. 8 for a refused attribute or a code that is not a number,
** 12 without memory, 1015 when an ordered item was a duplicate, or the
** first failing child kind's status.
*/
int32_t loadFP_PROJECT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (o->payload == nullptr) {
        void* local = nullptr;
        if (rskprjd(s, &local, &o->usn, 0, 0, o) != 0) return 1;
    }
    RiskProject* p = projectOf(o);
    if (*col(t, kType + 2) == '1') p->type = 1;
    if (headerOnly) return header;
    int32_t rc = nameAttr(s, p, t, RSK_PRJ_TRANSACTION_FILE, kTransaction, 32);
    if (rc == 0) rc = nameAttr(s, p, t, RSK_PRJ_STATISTICS, kStatistics, 32);
    if (rc != 0) return rc;
    const int32_t sub = rskedsStripped(col(t, kSubdir), 64);
    const int32_t out = sub > 0 ? sub : rskedsStripped(col(t, kOutput), 32);
    if (out > 0 && rskvarstr(s, &p->output, col(t, sub > 0 ? kSubdir : kOutput), out) != 0) return 12;
    rc = libraryAttr(s, p, t, RSK_PRJ_OUT_LIBREF, kOutLib, kOutKey);
    if (rc == 0) rc = libraryAttr(s, p, t, RSK_PRJ_OUTPATH_LIBREF, kOutPathLib, kOutPathKey);
    if (rc == 0) rc = nameAttr(s, p, t, RSK_PRJ_CURRENCY, kCurrency, 3);
    if (rc == 0) rc = nameAttr(s, p, t, RSK_PRJ_CROSS_CLASS, kCrossClass, 32);
    if (rc == 0) rc = loadCashFlow(s, p, t);
    if (rc == 0) rc = loadCorrelation(s, p, t);
    if (rc != 0) return rc;
    p->buckets = p->bucketsTail = nullptr;
    p->bucketCount = 0;
    rc = libraryAttr(s, p, t, RSK_PRJ_OPTIONS_LIBREF, kOptionsLib, kOptionsKey);
    if (rc == 0) rc = nameAttr(s, p, t, RSK_PRJ_OPTIONS_TABLE, kOptionsTable, 32);
    for (int32_t i = 0; rc == 0 && i < RSK_MAX_CHILDREN && t->kind->children[i] >= 1; ++i) {
        const int32_t kind = t->kind->children[i];
        if (kind == 68 || kind == 74 || kind == 106) {
            rc = loadOrderedChildTable(t, kind, o);
        } else if (orderedCode(kind) != 0) {
            rc = loadOrderedChildTable(t, kind, o);
            if (rc == 3) rc = 0;
        } else if (kind == 77) {
            rc = loadBuckets(t, o);
        } else if (kind == 78 || kind == 79) {
            rc = loadCopulaRows(t, o, kind);
        } else {
            rc = rskedsLoadChildTable(t, kind, o);
        }
    }
    return rc;
}

/* ------------------------------------------------------------ Plain and ordered items */

int32_t addFP_PROJECT_ITEM_PLAIN(KindTable* t, RiskObjectHeader* o) { return addItems(t, o, false); }
int32_t addFP_PROJECT_ITEM_ORDERED(KindTable* t, RiskObjectHeader* o) { return addItems(t, o, true); }

/* The input data sets (kind 68) in list order with INDEX 0, 1, ...; -1 deleted or none. */
int32_t addFP_PROJECT_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o) {
    const RiskProject* p = projectOf(o);
    if (t == nullptr || p == nullptr || o->deleted == 1 || p->marketData == nullptr) return -1;
    int32_t i = 0;
    for (const RiskDataSetRef* r = p->marketData; r != nullptr; r = r->next, ++i) {
        const int32_t rc = itemRow(t, o, &r->name, i);
        if (rc != 0) return rc;
    }
    return 0;
}

/* A plain item (filters, transformation sets, reports): its name to the project; 8 when refused. */
int32_t loadFP_PROJECT_ITEM_PLAIN(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskProject* p = projectOf(o);
    if (t == nullptr || p == nullptr) return 1;
    const int32_t kind = kindOf(t);
    const int32_t code = kind == 67 ? RSK_PRJ_FILTER : kind == 69 ? RSK_PRJ_RFT_SET : RSK_PRJ_REPORT;
    char buf[RSK_NAME_MAX];
    NameValue nv = columnName(t, 32, 32, buf);
    return rskprja(t->store->session, p, code, &nv, nullptr, 0) == 0 ? 0 : 8;
}

/* ------------------------------------------------------------ Models */

/*
** One row per model in list order: the reference split at its first two
** periods into library (its key beside it), data set and model, the key
** column the parts joined by periods, upper-cased; the write statuses
** summed. -1 deleted or without models.
*/
int32_t addFP_PROJECT_ITEM_MODEL(KindTable* t, RiskObjectHeader* o) {
    const RiskProject* p = projectOf(o);
    if (t == nullptr || p == nullptr || o->deleted == 1 || p->models == nullptr) return -1;
    RiskSession* s = t->store->session;
    int32_t sum = 0, i = 0;
    for (const RiskModelRef* m = p->models; m != nullptr; m = m->next, ++i) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, nullptr, col(t, 0), nullptr, reinterpret_cast<double*>(t->row + 112), col(t, 121), 0);
        const char* r = m->ref.text;
        const int32_t n = static_cast<int32_t>(m->ref.length);
        int32_t dots[2] = {-1, -1}, d = 0;
        for (int32_t k = 0; k < n && d < 2; ++k)
            if (r[k] == '.') dots[d++] = k;
        struct Part { const char* text; int32_t len; } lib{r, 0}, ds{r, 0}, model{r, n};
        if (d == 2) {
            lib = {r, dots[0]};
            ds = {r + dots[0] + 1, dots[1] - dots[0] - 1};
            model = {r + dots[1] + 1, n - dots[1] - 1};
        } else if (d == 1) {
            ds = {r, dots[0]};
            model = {r + dots[0] + 1, n - dots[0] - 1};
        }
        if (d == 2) {
            rskedsPutUpper(t, 129, 8, lib.text, lib.len);
            rskRowSetNum(t->row, 208, rskpthFindLibrefKey(s, o->env, col(t, 129)));
        }
        if (d >= 1) rskedsPutUpper(t, 137, 32, ds.text, ds.len);
        rskedsPutUpper(t, 169, 32, model.text, model.len);
        const Part parts[3] = {lib, ds, model};
        const int32_t widths[3] = {8, 32, 32};
        char joined[kModelWidth];
        int32_t j = 0;
        for (int32_t k = 2 - d; k < 3; ++k) {
            const int32_t keep = rskedsStripped(parts[k].text, parts[k].len > widths[k] ? widths[k] : parts[k].len);
            if (k > 2 - d) joined[j++] = '.';
            std::memcpy(joined + j, parts[k].text, static_cast<size_t>(keep));
            j += keep;
        }
        rskedsPutUpper(t, 32, kModelWidth, joined, j);
        rskRowSetNum(t->row, 216, i);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** One model row into the project's collector: the reference rebuilt from
** its parts (the library upper-cased and followed through its key) as a
** counted text of capacity 75, with its INDEX, or the count of rows so
** far when the table has no INDEX.
*/
int32_t loadFP_PROJECT_ITEM_MODEL(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* c = o != nullptr ? static_cast<RskCollector*>(o->scratch) : nullptr;
    if (t == nullptr || c == nullptr) return 1;
    RiskSession* s = t->store->session;
    auto* nv = static_cast<NameValue*>(s->pool->alloc(s->pool, sizeof(NameValue), QOV_ALLOC_ZERO));
    char* text = nv != nullptr ? static_cast<char*>(s->pool->alloc(s->pool, kModelCapacity, 0)) : nullptr;
    if (text == nullptr) {
        if (nv != nullptr) s->pool->free(s->pool, nv);
        return 1;
    }
    std::memset(text, ' ', kModelCapacity);
    int32_t j = 0;
    const auto add = [&](const char* part, int32_t len, bool dot) {
        if (dot) text[j++] = '.';
        std::memcpy(text + j, part, static_cast<size_t>(len));
        j += len;
    };
    const bool noLib = *col(t, 129) == ' ', noData = *col(t, 137) == ' ';
    if (!(noLib && noData)) {
        if (!noLib) {
            char lib[8];
            rskedsKeyedLibref(t, 129, 208, lib);
            add(lib, rskedsStripped(lib, 8), false);
        }
        add(col(t, 137), rskedsStripped(col(t, 137), 32), !noLib);
    }
    add(col(t, 169), rskedsStripped(col(t, 169), 32), !(noLib && noData));
    *nv = NameValue{kModelCapacity, j, text};
    const double index = rskRowNum(t->row, 216);
    if (rskedsCollect(s, c, nv, std::isnan(index) ? static_cast<double>(c->count) : index) != 0) {
        rskedsFreeCollectedName(s, nv);
        return 1;
    }
    return 0;
}

/* ------------------------------------------------------------ Buckets */

/*
** One row per bucket in list order: its position as BUCKET_INDEX_NM and
** INDEX, the names upper-cased, the start code (1 relative, 2 from a start
** day, else 0), the start day and no-adjust value. -1 deleted or without
** buckets; the first failing write's status.
*/
int32_t addFP_PROJECT_ITEM_BUCKET(KindTable* t, RiskObjectHeader* o) {
    const RiskProject* p = projectOf(o);
    if (t == nullptr || p == nullptr || o->deleted == 1 || p->buckets == nullptr) return -1;
    int32_t i = 0;
    for (const RiskBucket* b = p->buckets; b != nullptr; b = b->next, ++i) {
        rskedsResetDS(t);
        char digits[12];
        NameValue pos{12, wzcichr(i, digits), digits};
        addFP_SimpleList(t, o, &pos, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 0);
        rskRowSetNum(t->row, 88, i);
        rskedsPutUpper(t, 96, 32, b->byMethod.text, b->byMethod.length);
        rskedsPutUpper(t, 128, 32, b->timeGrid.text, b->timeGrid.length);
        const int32_t code = b->relative != 0 ? 1 : !std::isnan(b->startDay) ? 2 : 0;
        rskedsPutCode(t, 160, "ST", code);
        rskRowSetNum(t->row, 168, b->startDay);
        rskRowSetNum(t->row, 176, b->noAdjust);
        const int32_t rc = rskedsDefAdd(t, o);
        if (rc != 0) return rc;
    }
    return 0;
}

/* One bucket row into the project's collector with its INDEX; 8 for a start code that is not a number, 12 without memory. */
int32_t loadFP_PROJECT_ITEM_BUCKET(KindTable* t, RiskObjectHeader* o, int32_t) {
    auto* c = o != nullptr ? static_cast<RskCollector*>(o->scratch) : nullptr;
    RiskProject* p = projectOf(o);
    if (t == nullptr || c == nullptr || p == nullptr) return 1;
    RiskSession* s = t->store->session;
    int32_t code = 0;
    if (!rskedsDigitAt(t, 162, &code)) return 8;
    const double noAdjust = rskRowNum(t->row, 176);
    int64_t na = 0;
    if (!std::isnan(noAdjust) && !storedInt(noAdjust, INT32_MIN, INT32_MAX, &na)) return 8;
    auto* b = static_cast<RiskBucket*>(s->pool->alloc(s->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
    if (b == nullptr) return 12;
    b->byMethod = columnName(t, 96, 32, b->byMethodBuf);
    b->timeGrid = columnName(t, 128, 32, b->timeGridBuf);
    b->startDay = skmissv_struct[SKMISS_STANDARD];
    b->noAdjust = static_cast<int32_t>(na);
    if (code == 1) {
        b->relative = 1;
        p->relativeBucketStart = 1;
    } else if (code == 2 && rskRowNum(t->row, 168) != 0) {
        b->startDay = rskRowNum(t->row, 168);
    }
    if (rskedsCollect(s, c, b, rskRowNum(t->row, 88)) != 0) {
        s->pool->free(s->pool, b);
        return 1;
    }
    return 0;
}

}  // extern "C"
