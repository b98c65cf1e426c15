/*
** The item "DRIVER" of the project store: every driver of the risk session
** with its label, level, instrument variables (each with up to two
** reference variables), risk factors and the drivers it names, as the
** method and metadata loader reads them back. The drivers of an override
** environment are read from its driver tables: a probe and a merge program
** submitted to the host put them into one work table, whose rows grouped
** by driver become the drivers written. Called by the project-store driver
** and the override store.
*/
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "environment/cmpdsx.h"
#include "expstore.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"

namespace {

/* The driver object behind a symbol, or null. */
RiskObjectHeader* driverObject(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr && o->payload != nullptr ? o : nullptr;
}

bool counted(ExpLeaf* leaf, const NameValue& n) {
    return expLeafText(leaf, n.text, n.text != nullptr ? static_cast<int32_t>(n.length) : 0);
}

template <typename Node>
int32_t listLength(const Node* n) {
    int32_t k = 0;
    for (; n != nullptr; n = n->next) ++k;
    return k;
}

constexpr int32_t kTableFailed = 1012; /* the merged table is not there or lacks a column */
constexpr int32_t kMergedNotOpened = 233;
constexpr char kProbe[] = "probe table=%.*s.jqx_driver into=TWV_JQXDRIVER_EXIST; ";
constexpr char kMerge[] =
    "merge into=_combined_driver_ by=key "
    "from=%.*s.jqx_driver(rename driver_nm=key) "
    "%.*s.jqx_driver_instvar(rename parent_nm=key) "
    "%.*s.jqx_driver_riskfactor(rename parent_nm=key) "
    "%.*s.jqx_driver_driver(rename parent_nm=key) "
    "drop=processed_dttm update_delete_status_cd version_txt "
    "clear=riskfactor_nm instvar_nm driver_nm ref1 ref2; ";

/* The merged table's columns in the order read. */
enum MergedCol { M_KEY, M_LEVEL, M_INSTVAR, M_REF1, M_REF2, M_RISKFACTOR, M_DRIVER, M_LABEL, M_COLS };
constexpr const char* kMergedNames[M_COLS] = {"KEY",  "LEVEL",         "INSTVAR_NM", "REF1",
                                              "REF2", "RISKFACTOR_NM", "DRIVER_NM",  "LABEL_TXT"};

int32_t column(const cmpdsx_handle* h, const char* name) {
    const cmpdsx_column* cols = cmpdsx_getRecInfo(h);
    const int32_t n = cmpdsx_getRecInfoL(h);
    const int32_t len = static_cast<int32_t>(std::strlen(name));
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<int32_t>(std::strlen(cols[i].name)) == len && wzbcup(cols[i].name, name, len) == 0) return i;
    return -1;
}

/* A character column of the current row without trailing blanks. */
void cell(cmpdsx_handle* h, int32_t col, const char** text, int32_t* len) {
    const cmpdsx_column* c = cmpdsx_getRecInfo(h) + col;
    const char* at = static_cast<const char*>(cmpdsx_getAddr(h, col));
    int32_t n = at != nullptr && c->type == CMPDSX_CHAR ? c->length : 0;
    while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == 0)) --n;
    *text = at;
    *len = n;
}

/* A copy of n bytes in the pool as a name of at most 32 (the loader keeps no more). */
bool copyName(QOVPool* pool, NameValue* out, const char* text, int32_t n) {
    if (n > RSK_NAME_MAX) n = RSK_NAME_MAX;
    char* t = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, 0));
    if (t == nullptr) return false;
    if (n > 0) std::memcpy(t, text, static_cast<size_t>(n));
    t[n] = 0;
    out->text = t;
    out->length = n;
    out->capacity = n;
    return true;
}

/* The drivers of the merged table, in the order of their first rows. */
struct OverrideDrivers {
    QOVPool* pool;
    RiskSession* s;
    RiskObjectHeader* first = nullptr;
    RiskObjectHeader* last = nullptr;
    RiskDriverVar* varsTail = nullptr;
};

/* A new driver named key at level, defined by the risk engine, appended to the list. */
RiskObjectHeader* newDriver(OverrideDrivers* d, const char* key, int32_t keyLen, double level) {
    auto* o = static_cast<RiskObjectHeader*>(d->pool->alloc(d->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
    if (o == nullptr || !copyName(d->pool, &o->name, key, keyLen)) return nullptr;
    o->usn = o->name;
    if (rskdriverd(d->s, &o->payload, &o->name, nullptr, nullptr, nullptr, level, nullptr, 0, nullptr, 0, nullptr, o,
                   0) != 0 ||
        o->payload == nullptr)
        return nullptr;
    if (d->last != nullptr) d->last->next = o;
    else d->first = o;
    d->last = o;
    d->varsTail = nullptr;
    return o;
}

bool addName(OverrideDrivers* d, RiskNameNode** head, RiskNameNode** tail, const char* text, int32_t n) {
    auto* node = static_cast<RiskNameNode*>(d->pool->alloc(d->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
    if (node == nullptr || !copyName(d->pool, &node->name, text, n)) return false;
    if (*tail != nullptr) (*tail)->next = node;
    else *head = node;
    *tail = node;
    return true;
}

/*
** The rows of WORK._combined_driver_ into drivers: a row whose KEY differs
** from the one before (case ignored) starts a driver; every row adds its
** instrument variable (with REF1 and REF2), risk factor and child driver
** where they are not blank. 0; 1012 when the table cannot be opened
** (976/233) or lacks a column; 1 without memory.
*/
int32_t readMerged(OverrideDrivers* d) {
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    if (cmpdsx_setDSName(&r, "work._combined_driver_", -1) != 0) return kTableFailed;
    r.allColumns = 1;
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    if (h == nullptr) {
        xpmlog(EXP_MSG_GROUP, kMergedNotOpened, nullptr);
        return kTableFailed;
    }
    int32_t col[M_COLS];
    int32_t rc = 0;
    for (int32_t i = 0; i < M_COLS; ++i)
        if ((col[i] = column(h, kMergedNames[i])) < 0) rc = kTableFailed;
    const char* key = nullptr;
    int32_t keyLen = -1;
    RiskObjectHeader* o = nullptr;
    while (rc == 0 && cmpdsx_readRecord(h) == 0) {
        const char* t[M_COLS] = {};
        int32_t n[M_COLS] = {};
        for (int32_t i = 0; i < M_COLS; ++i)
            if (i != M_LEVEL) cell(h, col[i], &t[i], &n[i]);
        if (o == nullptr || n[M_KEY] != keyLen || wzbcup(t[M_KEY], key, keyLen) != 0) {
            /* the driver keeps the level of its first row (missing or not numeric: 0) */
            double level = 0;
            if (cmpdsx_getRecInfo(h)[col[M_LEVEL]].type == CMPDSX_NUMERIC)
                std::memcpy(&level, cmpdsx_getAddr(h, col[M_LEVEL]), 8);
            if (!std::isfinite(level)) level = 0;
            if ((o = newDriver(d, t[M_KEY], n[M_KEY], level)) == nullptr) {
                rc = 1;
                break;
            }
            key = o->name.text;
            keyLen = static_cast<int32_t>(o->name.length);
        }
        auto* drv = static_cast<RiskDriver*>(o->payload);
        if (n[M_LABEL] > 0 && o->props.label.length == 0) {
            char* label = static_cast<char*>(d->pool->alloc(d->pool, static_cast<uint64_t>(n[M_LABEL]) + 1, 0));
            if (label == nullptr) {
                rc = 1;
                break;
            }
            std::memcpy(label, t[M_LABEL], static_cast<size_t>(n[M_LABEL]));
            label[n[M_LABEL]] = 0;
            o->props.label.text = label;
            o->props.label.length = n[M_LABEL];
            o->props.label.capacity = n[M_LABEL];
        }
        if (n[M_INSTVAR] > 0) {
            auto* v = static_cast<RiskDriverVar*>(d->pool->alloc(d->pool, sizeof(RiskDriverVar), QOV_ALLOC_ZERO));
            if (v == nullptr || !copyName(d->pool, &v->name, t[M_INSTVAR], n[M_INSTVAR]) ||
                !copyName(d->pool, &v->ref1, t[M_REF1], n[M_REF1]) ||
                !copyName(d->pool, &v->ref2, t[M_REF2], n[M_REF2])) {
                rc = 1;
                break;
            }
            if (d->varsTail != nullptr) d->varsTail->next = v;
            else drv->variables = v;
            d->varsTail = v;
        }
        if ((n[M_RISKFACTOR] > 0 &&
             !addName(d, &drv->riskFactors, &drv->riskFactorsTail, t[M_RISKFACTOR], n[M_RISKFACTOR])) ||
            (n[M_DRIVER] > 0 && !addName(d, &drv->drivers, &drv->driversTail, t[M_DRIVER], n[M_DRIVER]))) {
            rc = 1;
            break;
        }
    }
    cmpdsx_close(h);
    return rc;
}

/*
** The drivers of the override environment env: the probe of its driver
** table, then (when there is one) the merge and its rows. *any is cleared
** when the environment has no driver table. 0, 1012 (the item gets no
** drivers) or 1.
*/
int32_t overrideDrivers(RiskSession* s, QOVPool* pool, const char* env, int32_t envLen, OverrideDrivers* d, bool* any) {
    *any = false;
    char libref[8];
    const char* name = nullptr;
    int32_t nameLen = 0;
    if (expOverrideName(env, envLen, libref, &name, &nameLen) != 0) return 1;
    EDS* e = rskedsOpen(s, libref, nullptr, name, nameLen, 0);
    if (e == nullptr) return 1;
    int32_t libLen = 8;
    while (libLen > 0 && e->libref[libLen - 1] == ' ') --libLen;
    char lib[9];
    std::memcpy(lib, e->libref, static_cast<size_t>(libLen));
    rskedsClose(e);
    if (libLen == 0) return 0; /* an environment with no library of its own has no driver table */
    char text[2048];
    int n = std::snprintf(text, sizeof text, kProbe, libLen, lib);
    void* runEnv = rsk_zsubmit_env(s);
    if (n <= 0 || rsk_zsubmit(text, n, runEnv, 1) != 0) return 1;
    double exists = 0;
    if (xjsymgn(nullptr, "TWV_JQXDRIVER_EXIST", 19, &exists, 0x4c, 0) != QOV_OK) return 1;
    if (exists == 0) return 0;
    *any = true;
    n = std::snprintf(text, sizeof text, kMerge, libLen, lib, libLen, lib, libLen, lib, libLen, lib);
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return 1;
    /* a merge that did not run leaves no table to read, or an older one: read only after a run */
    if (rsk_zsubmit(text, n, runEnv, 1) != 0) {
        xpmlog(EXP_MSG_GROUP, kMergedNotOpened, nullptr);
        return kTableFailed;
    }
    d->pool = pool;
    d->s = s;
    return readMerged(d);
}

}  // namespace

extern "C" {

/*
** One driver record: name, label, level, the instrument variables (a
** second reference is only carried with a first one), the risk factors and
** the drivers named. 0, or 1 once a write failed (the leaf wrote 976/115).
*/
int32_t writeIndividualDriver(ExpLeaf* leaf, const RiskObjectHeader* driver, const RiskDriver* d) {
    const NameValue& label = driver->props.label;
    bool ok = counted(leaf, driver->name) && expLeafText(leaf, label.text, label.text != nullptr ? label.length : 0) &&
              expLeafI32(leaf, static_cast<int32_t>(d->level)) && expLeafI32(leaf, listLength(d->variables));
    for (const RiskDriverVar* v = d->variables; ok && v != nullptr; v = v->next) {
        const bool first = v->ref1.length > 0;
        const bool second = first && v->ref2.length > 0;
        ok = counted(leaf, v->name) && expLeafI32(leaf, first ? 1 : 0);
        if (ok && first) ok = counted(leaf, v->ref1) && expLeafI32(leaf, second ? 1 : 0);
        if (ok && second) ok = counted(leaf, v->ref2);
    }
    ok = ok && expLeafI32(leaf, listLength(d->riskFactors));
    for (const RiskNameNode* n = d->riskFactors; ok && n != nullptr; n = n->next) ok = counted(leaf, n->name);
    ok = ok && expLeafI32(leaf, listLength(d->drivers));
    for (const RiskNameNode* n = d->drivers; ok && n != nullptr; n = n->next) ok = counted(leaf, n->name);
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

/*
** "DRIVER" with the session's drivers: the count, then one record per
** driver symbol in list order. A symbol without a driver object has
** nothing the loader could read, so it is neither counted nor written.
** With the override flag the drivers are those of the override
** environment's driver tables (none without a driver table: no item). 0;
** 1 when the item cannot be opened (976/130), a write fails or memory is
** short; 1012 when the merged table cannot be read (the item holds no
** drivers).
*/
int32_t exportDrivers(ExportContext* ctx, RiskSession* s, const char* override, int32_t overrideLen, QoveitemExt* x,
                      QoveitemStore* parent, int32_t overrideFlag) {
    ExpLeaf leaf;
    if (overrideFlag != 0) {
        QOVPool* pool = ctx != nullptr && ctx->pool != nullptr ? ctx->pool : s->pool;
        OverrideDrivers d{pool, s};
        bool any = false;
        const int32_t status = overrideDrivers(s, pool, override, overrideLen, &d, &any);
        if (status == 1 || !any) return status;
        if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_DRIVER].name, -1, &leaf) != 0) return 1;
        const RiskObjectHeader* kept = status == 0 ? d.first : nullptr;
        if (!expLeafI32(&leaf, listLength(kept))) {
            expLeafClose(&leaf);
            return 1;
        }
        for (const RiskObjectHeader* o = kept; o != nullptr; o = o->next)
            if (writeIndividualDriver(&leaf, o, static_cast<const RiskDriver*>(o->payload)) != 0)
                return 1; /* the failing record closed the item */
        expLeafClose(&leaf);
        return status;
    }
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_DRIVER].name, -1, &leaf) != 0) return 1;
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_DRIVERS);
    const int32_t rc = expWriteCounted(
        &leaf, t, [s](RiskObjectHeader* o) { return driverObject(s, o); },
        [&leaf](RiskObjectHeader*, RiskObjectHeader* d) {
            return writeIndividualDriver(&leaf, d, static_cast<const RiskDriver*>(d->payload));
        });
    expLeafClose(&leaf);
    return rc;
}

}  // extern "C"
