/*
** The transition matrices of an export: "TMXDESC" in the project store
** (name, stored type and states of each) and the group "TMXDATA" in the
** data store with one element item per matrix (its functions, type,
** interval, states and values, a full matrix or one per horizon). The
** values come from the host risk engine (tmxload). Called by the
** project-store driver and by the export procedure's run.
*/
#include <cstring>

#include "calendar.h"
#include "expitem.h"
#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "zintqel2port.h"

namespace {

constexpr int32_t kTransitionMatrixType = 28;
constexpr int32_t kLoadFailed = 230;   /* a matrix's values could not be loaded (matrix) */
constexpr int32_t kKeyNotNumber = 255; /* a horizon key is not an integer (matrix) */
constexpr int32_t kNotSquare = 902;    /* a matrix's values are not N x N (matrix, horizon, rows, columns, N, N) */
constexpr int32_t kValuesAsStored = 1; /* the runtime takes each horizon as it is */

RiskTransMat* matrixOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskTransMat*>(o->payload) : nullptr; }

/* TMXDESC's type: 0 to 3 as they are, 4 as 5 for a generator, anything else 0. */
int32_t descType(const RiskTmxDef& d) {
    if (d.type >= 0 && d.type <= 3) return d.type;
    if (d.type == 4) return d.variant != 0 ? 5 : 4;
    return 0;
}

/* TMXDATA's type: 1 to 4 (4 as 5 for a generator) and 6 as they are, anything else 0. */
int32_t dataType(const RiskTmxDef& d) {
    if (d.type == 4) return d.variant != 0 ? 5 : 4;
    return (d.type >= 1 && d.type <= 3) || d.type == 6 ? d.type : 0;
}

/* A whole signed decimal integer in int32: true and *v; else false. */
bool integerKey(const char* t, int32_t n, int32_t* v) {
    int32_t i = 0;
    const bool negative = n > 0 && t[0] == '-';
    if (n > 0 && (t[0] == '-' || t[0] == '+')) i = 1;
    if (i >= n) return false;
    int64_t x = 0;
    for (; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        x = x * 10 + (t[i] - '0');
        if (x > 2147483648LL) return false;
    }
    x = negative ? -x : x;
    if (x > INT32_MAX || x < INT32_MIN) return false;
    *v = static_cast<int32_t>(x);
    return true;
}

const char* nameOf(const RiskObjectHeader* o, int32_t* len) {
    *len = static_cast<int32_t>(o->name.length);
    return o->name.text;
}

/* The definition's values fit its states (N x N), else 976/902 for the first that does not: true when they fit. */
bool squareValues(const RiskObjectHeader* o, const RiskTmxDef& d) {
    const int32_t n = d.stateCount;
    int32_t len = 0;
    const char* name = nameOf(o, &len);
    if (d.values != nullptr && n > 0 && (d.rows != n || d.columns != n)) {
        xpmlog(EXP_MSG_GROUP, kNotSquare, "%.*s %s %d %d %d %d", len, name, "-", d.rows, d.columns, n, n);
        return false;
    }
    for (const RiskTmxHorizon* h = d.horizons; h != nullptr; h = h->next) {
        if (h->rows == n && h->columns == n) continue;
        xpmlog(EXP_MSG_GROUP, kNotSquare, "%.*s %.*s %d %d %d %d", len, name, h->keyLen, h->key, h->rows, h->columns, n,
               n);
        return false;
    }
    return true;
}

/* The 48-byte interval of the definition; YEAR without one. */
PortableIntervalExt intervalOf(const RiskTmxDef& d) {
    NarrowIntervalDesc nd{};
    PortableIntervalExt rec{};
    if (d.intervalLen > 0) get_interval_str(d.interval, d.intervalLen, &nd);
    else get_interval_str("YEAR", 4, &nd);
    zintqel2port(&nd, &rec);
    return rec;
}

/* One element item's body; false when a write failed (the leaf reported it). */
bool writeElement(ExpLeaf* leaf, const RiskObjectHeader* o, const RiskTmxDef& d) {
    const int32_t n = d.stateCount;
    const int32_t type = dataType(d);
    int32_t len = 0;
    const char* name = nameOf(o, &len);
    const PortableIntervalExt interval = intervalOf(d);
    bool ok = expLeafFixed(leaf, name, len, 32) && expLeafFixed(leaf, d.cdf.text, d.cdf.length, 64) &&
              expLeafFixed(leaf, d.inverseCdf.text, d.inverseCdf.length, 64) && expLeafI32(leaf, type) &&
              expLeafI32(leaf, n) && expLeafI32(leaf, d.horizonCount) && expLeafI32(leaf, kValuesAsStored) &&
              expLeafWrite(leaf, &interval, sizeof interval);
    for (const RiskTmxState* st = d.states; ok && st != nullptr; st = st->next)
        ok = expLeafFixed(leaf, st->name->text, st->name->length, 32);
    int32_t mode = 0;
    if (d.values != nullptr && n > 0) mode = 1;
    else if (d.horizonCount > 0 && type == 1) mode = 2;
    else if (d.horizonCount > 0 && type == 2) mode = 3;
    ok = ok && expLeafI32(leaf, mode);
    if (mode == 1) ok = ok && expLeafWrite(leaf, d.values, static_cast<int64_t>(n) * n * 8);
    for (const RiskTmxHorizon* h = mode >= 2 ? d.horizons : nullptr; ok && h != nullptr; h = h->next) {
        int32_t key = 0;
        if (!integerKey(h->key, h->keyLen, &key)) {
            xpmlog(EXP_MSG_GROUP, kKeyNotNumber, "%.*s", len, name);
            key = 0;
        }
        ok = expLeafFixed(leaf, h->key, h->keyLen, 32) && expLeafI32(leaf, key) &&
             expLeafWrite(leaf, h->values, static_cast<int64_t>(h->rows) * h->columns * 8);
    }
    return ok;
}

/* The matrix of a symbol with its values loaded: the object, or null (*loadFailed when tmxload refused). */
RiskObjectHeader* loaded(RiskSession* s, RiskObjectHeader* sym, bool* loadFailed) {
    *loadFailed = false;
    RiskObjectHeader* o = rssofiq(s, sym);
    const RiskTransMat* m = matrixOf(o);
    if (m == nullptr || m->def == nullptr) return nullptr;
    if (tmxload(nullptr, s, o) != 0) {
        *loadFailed = true;
        return nullptr;
    }
    return o;
}

}  // namespace

extern "C" {

/*
** "TMXDESC": every matrix loaded first (976/230 and 1 for one that cannot
** be), then the count and per matrix its name field, stored type and
** states. A symbol without a matrix fails the item after it is written.
** 0, or 1 with the item closed once (the driver writes 976/120).
*/
int32_t exportTmxDescs(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_TRANSMATRICES);
    int32_t count = 0;
    bool missing = false;
    const void* cursor = nullptr;
    for (RiskObjectHeader* sym = rsksymNext(t, &cursor); sym != nullptr; sym = rsksymNext(t, &cursor)) {
        bool failed = false;
        if (loaded(s, sym, &failed) != nullptr) {
            ++count;
        } else if (failed) {
            xpmlog(EXP_MSG_GROUP, kLoadFailed, "%.*s", static_cast<int32_t>(sym->name.length), sym->name.text);
            return 1;
        } else {
            missing = true;
        }
    }
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_TMXDESC].name, -1, &leaf) != 0) return 1;
    bool ok = expLeafI32(&leaf, count);
    cursor = nullptr;
    for (RiskObjectHeader* sym = rsksymNext(t, &cursor); ok && sym != nullptr; sym = rsksymNext(t, &cursor)) {
        RiskObjectHeader* o = rssofiq(s, sym);
        const RiskTransMat* m = matrixOf(o);
        if (m == nullptr || m->def == nullptr) continue;
        ok = expLeafFixed(&leaf, o->name.text, o->name.length, 32) && expLeafI32(&leaf, descType(*m->def)) &&
             expLeafI32(&leaf, m->def->stateCount);
    }
    expLeafClose(&leaf);
    return ok && !missing ? 0 : 1;
}

/*
** TMXDATA: the group, always made, and one element item per matrix in
** symbol order. A matrix that cannot be had or loaded makes the result 1
** while the others are written; values that are not N x N (976/902), an
** element item not opened (976/207) or a failed write end the group with
** 1, so that the run reports 193 and gives the store up.
*/
int32_t exportTMXData(ExportContext* ctx, const char*, int32_t) {
    int32_t st = 0;
    QoveitemStore* g = expGroupOpen(ctx->items, ctx->dataStore, L"TMXDATA", &st);
    if (g == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "TMXDATA %d", st);
        return 1;
    }
    RiskSession* s = ctx->session;
    RiskSymTable* t = s != nullptr ? rsp_get_rsksymtbl(s, kTransitionMatrixType, 0) : nullptr;
    int32_t rc = 0;
    const void* cursor = nullptr;
    for (RiskObjectHeader* sym = rsksymNext(t, &cursor); sym != nullptr; sym = rsksymNext(t, &cursor)) {
        bool failed = false;
        RiskObjectHeader* o = loaded(s, sym, &failed);
        if (o == nullptr) {
            rc = 1;
            continue;
        }
        const RiskTmxDef& d = *matrixOf(o)->def;
        if (!squareValues(o, d)) {
            rc = 1;
            break;
        }
        QOVChar wide[RSK_NAME_MAX + 1] = {};
        const int32_t n = static_cast<int32_t>(o->name.length > RSK_NAME_MAX ? RSK_NAME_MAX : o->name.length);
        for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(o->name.text[i]);
        ExpLeaf leaf;
        st = expLeafOpen(ctx->items, g, wide, n, &leaf);
        if (st != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "ELEMENTITEM %d", st);
            rc = 1;
            break;
        }
        const bool ok = writeElement(&leaf, o, d);
        expLeafClose(&leaf);
        if (!ok) {
            rc = 1;
            break;
        }
    }
    ctx->items->closeStore(ctx->items, g);
    return rc;
}

}  // extern "C"
