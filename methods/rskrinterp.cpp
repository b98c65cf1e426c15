/*
** RINTERPOLATE, the user function that interpolates on two arrays (or
** references) of a method by a named method and extrapolation, through
** the interpolation library. Installed for every program but the query
** ones; the call-site data keeps one record per execution slot.
*/
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "rskfnlib.h"
#include "rskinterp.h"
#include "skmem.h"

namespace {

constexpr int32_t kErrLimit = 40;   /* errors of a slot written before message 411 */

inline double missing() { return skMissVal('.'); }


/* What a call site keeps per execution slot; one cache line apart from its neighbours. */
struct alignas(64) RinterpSiteData {
    double* y;                 /* the slot's copy of the ordinates */
    int32_t yCap;              /* its capacity in values */
    double* x;                 /* the slot's copy of the abscissae */
    int32_t xCap;
    int32_t errors;            /* errors met on the slot */
};

/* What the check learnt of the call site, shared by its slots (read only while running). */
struct alignas(64) RinterpSite {
    DvxSymbol* arrays[2];      /* arguments 1 and 2 */
    char       forms[2];       /* their forms, 'a' or 'm' */
    int32_t    method;         /* a literal method's code; -1 for a variable, 0 without argument 4 */
    int32_t    ends;           /* its end constraint (getEndpointConstraintType) */
    int32_t    extrap;         /* a literal extrapolation's kind; -1 for a variable */
    RinterpSiteData* slots;    /* one per execution slot */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

/* A character argument's text: a literal exactly as written, a variable without its padding. */
int32_t argName(const DvxApi* api, DvxCall* call, int32_t k, bool literal, const char** text) {
    const DvxText* t = api->argText(call, k);
    *text = t != nullptr ? t->text : nullptr;
    if (t == nullptr || t->length <= 0) return 0;
    return literal ? static_cast<int32_t>(t->length) : rskStripLen(t->text, t->length);
}

bool charArg(const DvxArgDesc& d) { return d.type == 'c' && (d.form == DVX_FORM_VARIABLE || d.form == DVX_FORM_LITERAL); }

/*
** Compile-time check: 3 to 5 arguments, two numeric arrays or references,
** a numeric point, character method and extrapolation names (a literal
** extrapolation must be known). 0 with the site's data attached; 1 after
** a message at level 4.
*/
int32_t qovrskrinterp_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message));
        return 1;
    };
    if (call->argc < 3) return fail(399);
    if (call->argc > 5) return fail(400);
    DvxArgDesc d[6]{};
    for (int32_t k = 1; k <= call->argc; ++k) api->argDesc(call, k, &d[k]);
    for (int32_t k = 1; k <= 2; ++k)
        if ((d[k].form != DVX_FORM_ARRAY && d[k].form != DVX_FORM_MATRIX) || d[k].type != 'n' || d[k].symbol == nullptr)
            return fail(k == 1 ? 401 : 402);
    if (d[3].type != 'n') return fail(403);
    if (call->argc >= 4 && !charArg(d[4])) return fail(404);
    int32_t extrap = 0;
    if (call->argc == 5) {
        if (!charArg(d[5])) return fail(405);
        extrap = -1;
        if (d[5].form == DVX_FORM_LITERAL) {
            const char* t = nullptr;
            int32_t len = argName(api, call, 5, true, &t);
            extrap = getExtrapolationMethodType(t, len);
            if (extrap == 0) return fail(410);
        }
    }
    int32_t method = 0, ends = 0;
    if (call->argc >= 4) {
        method = -1;
        if (d[4].form == DVX_FORM_LITERAL) {
            const char* t = nullptr;
            int32_t len = argName(api, call, 4, true, &t);
            method = getInterpolationMethodType(t, len);
            ends = getEndpointConstraintType(t, len);
        }
    }
    int32_t slots = api->slotCount(call->compiler);
    uint64_t bytes = sizeof(RinterpSite) + sizeof(RinterpSiteData) * static_cast<uint64_t>(slots > 0 ? slots : 1) + 64;
    void* block = qovmAllocTracker(__FILE__, __LINE__, rskInstPool(instOf(call)), bytes, QOV_ALLOC_ZERO);
    if (block == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return 1;
    }
    auto* site = reinterpret_cast<RinterpSite*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
    site->slots = reinterpret_cast<RinterpSiteData*>(site + 1);
    for (int32_t k = 0; k < 2; ++k) {
        site->arrays[k] = d[k + 1].symbol;
        site->forms[k] = d[k + 1].form;
    }
    site->method = method;
    site->ends = ends;
    site->extrap = extrap;
    for (int32_t k = 1; k <= call->argc; ++k) api->setArgMark(call, k, DVX_MARK_READ);
    api->setSiteData(call, site);
    return 0;
}

/* Counts an error of the slot: written while fewer than 40 came before, message 411 at the 41st, then nothing. */
void countedError(RinterpSiteData* s, QOVJournal* jnl, int32_t message) {
    int32_t n = s->errors++;
    if (jnl == nullptr) return;
    if (n < kErrLimit) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message));
    else if (n == kErrLimit) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(411));
}

/*
** The values of array argument k (1 or 2): a reference's or a contiguous
** array's in place, else copied into the slot's copy (grown from the
** slot's pool). *n receives their count; null when a copy cannot be had.
*/
const double* arrayArg(DvxCall* call, const RinterpSite* site, RinterpSiteData* s, int32_t k, int64_t* n) {
    const DvxApi* api = apiOf(call);
    DvxSymbol* sym = site->arrays[k - 1];
    *n = 0;
    if (site->forms[k - 1] == DVX_FORM_MATRIX) {
        int64_t count = 0;
        const double* v = api->matrixValue(sym, call->exec, &count);
        *n = v != nullptr ? count : 0;
        return v;
    }
    int64_t rows = 0, cols = 0;
    if (const double* v = api->arrayValue(sym, call->exec, &rows, &cols)) {
        *n = rows * cols;
        return v;
    }
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    double** copy = k == 1 ? &s->y : &s->x;
    int32_t* cap = k == 1 ? &s->yCap : &s->xCap;
    if (d.count > INT32_MAX) return nullptr;
    if (*cap < d.count) {
        QOVPool* pool = api->slotPool(call->exec);
        if (pool == nullptr) return nullptr;
        if (*copy != nullptr) pool->free(pool, *copy);
        *copy = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * static_cast<uint64_t>(d.count), 0));
        *cap = *copy != nullptr ? static_cast<int32_t>(d.count) : 0;
        if (*copy == nullptr) return nullptr;
    }
    for (int64_t i = 0; i < d.count; ++i) {
        const double* e = api->argArray(call, k, i);
        if (e == nullptr) break;
        (*copy)[i] = *e;
        *n = i + 1;
    }
    return *copy;
}

/* The slot's spline table with room for n points (grown from the instance pool), or null. */
SplinePieces* splineArea(DvxCall* call, int32_t n) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    RInterpArea* area = cmpeGetRInterp(x, call->slot);
    if (area == nullptr) return nullptr;
    auto* p = static_cast<SplinePieces*>(area->pieces);
    if (area->capacity >= n && p != nullptr) return p;
    QOVPool* pool = rskInstPool(x->instance);
    if (p == nullptr) {
        p = static_cast<SplinePieces*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(SplinePieces), QOV_ALLOC_ZERO));
        if (p == nullptr) return nullptr;
        area->pieces = p;
    }
    if (p->knot != nullptr) pool->free(pool, p->knot);
    *p = SplinePieces{};
    area->capacity = 0;
    auto* block = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * 6 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (block == nullptr) return nullptr;
    double** arrays[6] = {&p->knot, &p->a, &p->b, &p->c, &p->d, &p->spare};
    for (int32_t i = 0; i < 6; ++i) *arrays[i] = block + static_cast<int64_t>(i) * n;
    area->capacity = n;
    return p;
}

/*
** Run of RINTERPOLATE: the value at argument 3 of the curve of abscissae
** (argument 2) and ordinates (argument 1) by the method and extrapolation
** named; missing after an error. 0, or 1 without a spline work area.
*/
int32_t qovrskrinterp(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = missing();
    auto* site = static_cast<RinterpSite*>(api->getSiteData(call));
    if (site == nullptr || call->slot < 0) return 0;
    RinterpSiteData* s = &site->slots[call->slot];
    QOVJournal* jnl = rskExecJnl(call);
    int64_t ny = 0, nx = 0;
    const double* y = arrayArg(call, site, s, 1, &ny);
    if (y == nullptr) return 0;
    const double* xs = arrayArg(call, site, s, 2, &nx);
    if (xs == nullptr) return 0;
    int64_t n = ny;
    if (nx != ny) {
        countedError(s, jnl, 407);
        if (nx < n) n = nx;  /* never read past the shorter array */
    }
    if (n > INT32_MAX) n = INT32_MAX;
    if (interpolate_precheck(xs, static_cast<int32_t>(n)) != 0) {
        countedError(s, jnl, 406);
        return 0;
    }
    const double* px = api->argNum(call, 3);
    double at = px != nullptr ? *px : missing();
    InterpSettings set{};
    int32_t ends = site->ends;
    set.method = site->method;
    if (set.method < 0) {
        const char* t = nullptr;
        int32_t len = argName(api, call, 4, false, &t);
        set.method = getInterpolationMethodType(t, len);
        ends = getEndpointConstraintType(t, len);
    }
    if (call->argc >= 4 && (set.method == RSK_INTERP_NONE || set.method == RSK_INTERP_CUBIC)) {
        countedError(s, jnl, 408);
        return 0;
    }
    set.extrapolation = site->extrap;
    if (set.extrapolation < 0) {
        const char* t = nullptr;
        int32_t len = argName(api, call, 5, false, &t);
        set.extrapolation = getExtrapolationMethodType(t, len);
    }
    if (set.method == RSK_INTERP_SPLINE) {
        set.lowerKind = set.upperKind = ends == RSK_END_NATURAL ? RSK_END_CURVATURE : RSK_END_NOTAKNOT;
        set.pieces = splineArea(call, static_cast<int32_t>(n));
        if (set.pieces == nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(2));
            return 1;
        }
    }
    InterpCurve curve{static_cast<int32_t>(n), xs, y};
    *result = interpolate(&curve, &set, at);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskrinterp_install(CmpExecutor* x) {
    return rskRegister(x, "RINTERPOLATE", &qovrskrinterp_init, &qovrskrinterp, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK,
                       nullptr, 0);
}
