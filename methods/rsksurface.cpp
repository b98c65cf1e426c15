/*
** The surface functions: SURFACE_VALUE interpolates a risk-factor
** surface's current values at a point, five functions describe its shape
** and SURFACE_COORDINATES returns its elements' coordinates. Grids are
** derived per slot from the elements' coordinates; installed for every
** program but the query ones, after the surface data set-up.
*/
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "rskcmpsyms.h"
#include "rskfnlib.h"
#include "rskinterp.h"
#include "skmem.h"

namespace {

constexpr int32_t kMaxName = 256;   /* characters of a surface name looked up */

inline double missing() { return skMissVal('.'); }

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

/* The messages of one function: its argument checks and its not-found message. */
struct SurfaceFn {
    const char* name;          /* registered name */
    int32_t     minArgs;
    int32_t     maxArgs;
    int32_t     argsLow;       /* message for too few arguments */
    int32_t     argsHigh;      /* message for too many */
    int32_t     badSurface;    /* argument 1 */
    int32_t     badArg2;       /* argument 2 not numeric (0: not checked) */
    int32_t     badArg3;       /* argument 3 not numeric (0: not checked) */
    int32_t     notFound;      /* run time */
};

enum Fn : int32_t { F_VALUE, F_NUMDIMS, F_DIMNAME, F_DIMLENGTH, F_LOWER, F_UPPER, F_COORDS };

constexpr SurfaceFn kFns[] = {
    {"SURFACE_VALUE", 2, 3, 354, 355, 356, 357, 358, 359},
    {"SURFACE_NUM_DIMENSIONS", 1, 1, 360, 360, 361, 0, 0, 362},
    {"SURFACE_DIMENSION_NAME", 2, 2, 363, 363, 364, 365, 0, 366},
    {"SURFACE_DIMENSION_LENGTH", 2, 2, 367, 367, 368, 369, 0, 371},
    {"SURFACE_DIMENSION_LOWER_BOUND", 2, 2, 372, 372, 373, 374, 0, 375},
    {"SURFACE_DIMENSION_UPPER_BOUND", 2, 2, 376, 376, 377, 378, 0, 379},
    {"SURFACE_COORDINATES", 3, 3, 380, 380, 382, 0, 0, 385},
};

/* The per-slot record of SURFACE_COORDINATES; one cache line apart from its neighbours. */
struct alignas(64) CoordSlot {
    int32_t capacity;          /* doubles of each buffer */
    int32_t count;             /* elements last written */
    double* first;             /* first coordinates */
    double* second;            /* second coordinates */
    int32_t warned2;           /* truncation warnings of argument 2 */
    int32_t warned3;           /* of argument 3 */
};

/* What the check learnt of a call site, shared by its slots. */
struct alignas(64) SurfaceSite {
    int32_t    fn;             /* Fn */
    char       form;           /* argument 1's form and type */
    char       type;
    DvxSymbol* symbol;         /* argument 1's symbol (array, matrix or variable) */
    ArraySpec* fixed;          /* the surface of a literal or an array argument, found at compile time */
    int32_t    nameLen;        /* a literal's or an array's name, for message 353 */
    char       name[kMaxName];
    int32_t    missing2;       /* SURFACE_COORDINATES: argument 2 is the missing value */
    int32_t    missing3;       /* argument 3 likewise */
    CoordSlot* slots;          /* SURFACE_COORDINATES: one per execution slot */
};

ArraySpec* surfaceNamed(void** inst, const char* text, int32_t len) {
    if (text == nullptr || len <= 0) return nullptr;
    if (len > kMaxName) len = kMaxName;
    return rskLoaderCall<ArraySpec*>(inst, RSKU_FINDSURFACEARRAY, nullptr, text, len);
}

bool surfaceArg(const DvxArgDesc& d) {
    return d.type == 'c' || d.form == DVX_FORM_ARRAY || d.form == DVX_FORM_MATRIX;
}

/* Attaches a site record (with per-slot coordinate records when asked); 1 after message 1. */
SurfaceSite* newSite(DvxCall* call, QOVJournal* jnl, bool coordSlots) {
    const DvxApi* api = apiOf(call);
    int32_t slots = api->slotCount(call->compiler);
    uint64_t bytes = sizeof(SurfaceSite) + 64;
    if (coordSlots) bytes += sizeof(CoordSlot) * static_cast<uint64_t>(slots > 0 ? slots : 1);
    void* block = qovmAllocTracker(__FILE__, __LINE__, rskInstPool(instOf(call)), bytes, QOV_ALLOC_ZERO);
    if (block == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes));
        return nullptr;
    }
    auto* site = reinterpret_cast<SurfaceSite*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
    if (coordSlots) site->slots = reinterpret_cast<CoordSlot*>(site + 1);
    return site;
}

/* The common check of the seven functions; 0 with the site attached, 1 after a message. */
int32_t checkSite(DvxCall* call, int32_t fn) {
    const DvxApi* api = apiOf(call);
    const SurfaceFn& f = kFns[fn];
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message));
        return 1;
    };
    if (call->argc < f.minArgs) return fail(f.argsLow);
    if (call->argc > f.maxArgs) return fail(f.argsHigh);
    DvxArgDesc d[4]{};
    for (int32_t k = 1; k <= call->argc; ++k) api->argDesc(call, k, &d[k]);
    SurfaceSite* site = nullptr;
    if (fn == F_COORDS && (site = newSite(call, jnl, true)) == nullptr) return 1;
    if (!surfaceArg(d[1])) return fail(f.badSurface);
    if (f.badArg2 != 0 && d[2].type != 'n') return fail(f.badArg2);
    if (f.badArg3 != 0 && call->argc >= 3 && d[3].type != 'n') return fail(f.badArg3);
    if (fn == F_COORDS) {
        for (int32_t k = 2; k <= 3; ++k) {
            if (api->argMissingLiteral(call, k) != 0) {
                (k == 2 ? site->missing2 : site->missing3) = 1;
                continue;
            }
            api->setArgMark(call, k, DVX_MARK_WRITTEN);
            if (d[k].form != DVX_FORM_ARRAY && d[k].form != DVX_FORM_MATRIX && api->makeArray(call, k) != QOV_OK) {
                if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(381), d[k].textLen, d[k].text);
                return 1;
            }
        }
    }
    if (site == nullptr && (site = newSite(call, jnl, false)) == nullptr) return 1;
    site->fn = fn;
    site->form = d[1].form;
    site->type = d[1].type;
    site->symbol = d[1].symbol;
    api->setArgMark(call, 1, DVX_MARK_READ);
    if (d[1].type == 'c' && d[1].form == DVX_FORM_LITERAL) {
        const DvxText* t = api->argText(call, 1);
        int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        if (len > kMaxName) len = kMaxName;
        if (len > 0) memcpy(site->name, t->text, static_cast<size_t>(len));
        site->nameLen = len;
    } else if (d[1].form == DVX_FORM_ARRAY && d[1].symbol != nullptr) {
        int16_t len = 0;
        const char* name = api->symbolName(d[1].symbol, &len);
        site->nameLen = len < kMaxName ? len : kMaxName;
        if (site->nameLen > 0) memcpy(site->name, name, static_cast<size_t>(site->nameLen));
    }
    if (site->nameLen > 0) site->fixed = surfaceNamed(instOf(call), site->name, site->nameLen);
    api->setSiteData(call, site);
    return 0;
}

/* The surface array a link record of a symbol's storage names on the slot, or null. */
ArraySpec* linkedSurface(const DvxApi* api, DvxSymbol* s, DvxExec* e) {
    DvxLink* l = s != nullptr ? api->slotLink(s, e) : nullptr;
    if (l == nullptr || l->kind != 'd' || l->subkind != 'a') return nullptr;
    auto* array = reinterpret_cast<SurfaceLink*>(l)->array;
    return array != nullptr && array->surface != nullptr ? array : nullptr;
}

/* The surface of a run, or null after messages 353 (a failed name look-up) and the function's own. */
ArraySpec* findSurface(DvxCall* call, const SurfaceSite* site, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    ArraySpec* a = site->fixed;
    const char* name = site->name;
    int32_t len = site->nameLen;
    bool looked = len > 0;
    if (a == nullptr && site->type == 'c' && site->form != DVX_FORM_LITERAL) {
        const DvxText* t = api->argText(call, 1);
        name = t != nullptr ? t->text : nullptr;
        len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        if (len > kMaxName) len = kMaxName;
        a = surfaceNamed(instOf(call), name, len);
        looked = true;
    } else if (a == nullptr && site->form == DVX_FORM_MATRIX) {
        a = linkedSurface(api, site->symbol, call->exec);
    }
    if (a != nullptr && a->surface != nullptr) return a;
    if (jnl != nullptr) {
        if (looked) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(353), len, name != nullptr ? name : "");
        qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(kFns[site->fn].notFound));
    }
    return nullptr;
}

/* The coordinate record of element i: its variable, or null when the element has no record. */
const RfVarSpec* elementVar(const SurfaceDims* sd, int32_t i) {
    return sd->elementVars != nullptr ? sd->elementVars[i] : nullptr;
}

/*
** Walks the grid rule over dimension d (0-based): elements without that
** coordinate are skipped, the first value starts the grid, larger values
** are appended, equal ones skipped, a smaller one ends the walk. Writes
** at most the element count into out (null: only counts). The length, or
** -1 when an element has no record.
*/
int32_t gridWalk(const ArraySpec* a, int32_t d, double* out) {
    const SurfaceDims* sd = a->surface;
    int32_t n = 0;
    double last = 0.0;
    for (int32_t i = 0; i < a->elementCount; ++i) {
        const RfVarSpec* v = elementVar(sd, i);
        if (v == nullptr) return -1;
        if (v->coordValues == nullptr || v->coordCount <= d) continue;
        double c = v->coordValues[d];
        if (c != c) continue;
        if (n > 0 && c == last) continue;
        if (n > 0 && c < last) break;
        if (out != nullptr) out[n] = c;
        last = c;
        ++n;
    }
    return n;
}

/* The places of dimension d's entry for a slot, or false when the set-up left no room for the slot. */
bool gridEntry(const SurfaceDims* sd, int32_t d, int32_t slot, int32_t** len, double*** grid) {
    if (sd->coordCounts == nullptr || sd->coords == nullptr || slot < 0 || slot >= sd->slotCapacity) return false;
    int64_t at = static_cast<int64_t>(d) * sd->slotCapacity + slot;
    *len = &sd->coordCounts[at];
    *grid = &sd->coords[at];
    return true;
}

/*
** The slot's grid of dimension d, built once by the grid rule into the
** work area's scan buffer and kept in a copy from the slot pool; *n its
** length. Null (with message 2 on an allocation failure) when it cannot be had.
*/
const double* slotGrid(DvxCall* call, const ArraySpec* a, int32_t d, int32_t* n, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    int32_t* len = nullptr;
    double** grid = nullptr;
    auto nomem = [&]() -> const double* {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(2));
        return nullptr;
    };
    if (!gridEntry(a->surface, d, call->slot, &len, &grid)) return nomem();
    if (*len > 0 && *grid != nullptr) {
        *n = *len;
        return *grid;
    }
    SurfaceWorkArea* w = cmpeGetSurfaceData(x, call->slot);
    QOVPool* pool = api->slotPool(call->exec);
    if (w == nullptr || pool == nullptr) return nomem();
    double*& scan = d == 0 ? w->scan1 : w->scan2;
    int32_t& cap = d == 0 ? w->scan1Capacity : w->scan2Capacity;
    if (cap < a->elementCount) {
        if (scan != nullptr) pool->free(pool, scan);
        scan = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool,
                                                     sizeof(double) * static_cast<uint64_t>(a->elementCount),
                                                     QOV_ALLOC_ZERO));
        cap = scan != nullptr ? a->elementCount : 0;
        if (scan == nullptr) return nomem();
    }
    int32_t count = gridWalk(a, d, scan);
    if (count <= 0) return nullptr;
    auto* copy = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * static_cast<uint64_t>(count), 0));
    if (copy == nullptr) return nomem();
    memcpy(copy, scan, sizeof(double) * static_cast<size_t>(count));
    *grid = copy;
    *len = count;
    *n = count;
    return copy;
}

/* The surface's settings as the library reads them. */
InterpSettings settingsOf(const ArraySpec* a) {
    InterpSettings s{};
    if (const ArrayInterp* in = a->interp) {
        s.method = in->method;
        s.lowerKind = in->lowerCondition;
        s.lowerValue = in->lowerValue;
        s.upperKind = in->upperCondition;
        s.upperValue = in->upperValue;
        s.extrapolation = in->extrapolation;
    }
    return s;
}

/* The slot's spline table with room for n points, or null after message 2. */
SplinePieces* slotPieces(DvxCall* call, int32_t n, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    SurfaceWorkArea* w = cmpeGetSurfaceData(static_cast<CmpExecutor*>(call->context), call->slot);
    QOVPool* pool = api->slotPool(call->exec);
    auto nomem = [&]() -> SplinePieces* {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(2));
        return nullptr;
    };
    if (w == nullptr || pool == nullptr) return nomem();
    if (w->pieces == nullptr) {
        w->pieces = qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(SplinePieces), QOV_ALLOC_ZERO);
        if (w->pieces == nullptr) return nomem();
    }
    auto* p = static_cast<SplinePieces*>(w->pieces);
    if (w->blockCapacity < 6 * n) {
        if (w->block != nullptr) pool->free(pool, w->block);
        w->block = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * 6 * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        w->blockCapacity = w->block != nullptr ? 6 * n : 0;
        if (w->block == nullptr) return nomem();
    }
    double** arrays[6] = {&p->knot, &p->a, &p->b, &p->c, &p->d, &p->spare};
    for (int32_t i = 0; i < 6; ++i) *arrays[i] = w->block + static_cast<int64_t>(i) * n;
    p->count = n;
    return p;
}

/* The values of a surface: in place when contiguous, else element by element through the compiler. */
struct Values {
    const DvxApi* api;
    DvxExec*      exec;
    DvxSymbol*    array;       /* read element by element when data is null */
    const double* data;
    int64_t       count;
    double at(int64_t k) const {
        if (k < 0 || k >= count) return missing();
        if (data != nullptr) return data[k];
        const double* e = api->arrayElement(array, exec, k);
        return e != nullptr ? *e : missing();
    }
};

/* Interpolation on a one-dimensional surface: two bracketing elements, or all n for a spline. */
double value1d(DvxCall* call, const Values& v, const double* g, int32_t n, InterpSettings set, double x1,
               QOVJournal* jnl) {
    if (n > v.count) return missing();
    if (set.method == RSK_INTERP_SPLINE) {
        set.pieces = slotPieces(call, n, jnl);
        if (set.pieces == nullptr) return missing();
        const double* ys = v.data;
        if (ys == nullptr) {
            /* Scan buffer 1 (room for every element) is free once the grids are built. */
            SurfaceWorkArea* w = cmpeGetSurfaceData(static_cast<CmpExecutor*>(call->context), call->slot);
            double*& buf = w->scan1;
            if (w->scan1Capacity < n) return missing();
            for (int32_t k = 0; k < n; ++k) buf[k] = v.at(k);
            ys = buf;
        }
        InterpCurve curve{n, g, ys};
        return interpolate(&curve, &set, x1);
    }
    if (x1 < g[0] - RSK_INTERP_EPS) return set.extrapolation == RSK_EXTRAP_CONSTANT ? v.at(0) : missing();
    if (x1 > g[n - 1] + RSK_INTERP_EPS) return set.extrapolation == RSK_EXTRAP_CONSTANT ? v.at(n - 1) : missing();
    int32_t lo = 0, hi = 0;
    find_index(g, n, &lo, &hi, x1);
    if (lo == hi) return v.at(lo);
    const double xs[2] = {g[lo], g[hi]};
    const double ys[2] = {v.at(lo), v.at(hi)};
    InterpCurve curve{2, xs, ys};
    return interpolate(&curve, &set, x1);
}

/*
** Bilinear interpolation on a two-dimensional surface from the (at most
** four) elements around the point; outside by more than eps, missing
** unless the extrapolation is constant, which takes the point back onto
** the grid's edge (the corner and edge rule of the library).
*/
double value2d(const Values& v, const double* g1, int32_t n1, const double* g2, int32_t n2, int32_t extrap,
               double x1, double x2) {
    if (static_cast<int64_t>(n1) * n2 > v.count) return missing();
    int32_t lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
    find_index(g1, n1, &lo1, &hi1, x1);
    find_index(g2, n2, &lo2, &hi2, x2);
    if (lo1 < 0 || lo2 < 0) {
        if (extrap != RSK_EXTRAP_CONSTANT) return missing();
        if (x1 < g1[0]) x1 = g1[0];
        if (x1 > g1[n1 - 1]) x1 = g1[n1 - 1];
        if (x2 < g2[0]) x2 = g2[0];
        if (x2 > g2[n2 - 1]) x2 = g2[n2 - 1];
        find_index(g1, n1, &lo1, &hi1, x1);
        find_index(g2, n2, &lo2, &hi2, x2);
    }
    const double a1[2] = {g1[lo1], g1[hi1]};
    const double a2[2] = {g2[lo2], g2[hi2]};
    auto el = [&](int32_t i, int32_t j) { return v.at(i + static_cast<int64_t>(n1) * j); };
    const double values[4] = {el(lo1, lo2), el(hi1, lo2), el(lo1, hi2), el(hi1, hi2)};
    const double pt[2] = {x1, x2};
    InterpGrid local{lo1 == hi1 ? 1 : 2, lo2 == hi2 ? 1 : 2, a1, a2, values};
    /* A local grid of one column holds its values at 0 and 1. */
    const double column[2] = {values[0], values[2]};
    if (local.n1 == 1) local.values = column;
    return interpolate2d(&local, pt, RSK_EXTRAP_NONE);
}

/* ------------------------------------------------------------ Run bodies */

struct RunCtx {
    const DvxApi* api;
    SurfaceSite*  site;
    QOVJournal*   jnl;
};

bool begin(DvxCall* call, RunCtx* r) {
    r->api = apiOf(call);
    r->site = static_cast<SurfaceSite*>(r->api->getSiteData(call));
    r->jnl = rskExecJnl(call);
    return r->site != nullptr && call->slot >= 0;
}

/* The numeric result, set to missing, with the run's context; null when the call cannot run. */
double* numericBegin(DvxCall* call, RunCtx* r) {
    double* result = apiOf(call)->argNum(call, 0);
    if (result != nullptr) *result = missing();
    return result != nullptr && begin(call, r) ? result : nullptr;
}

/* The dimension argument: 0-based, or -1 when missing or outside 1 .. count. */
int32_t dimensionArg(DvxCall* call, const ArraySpec* a) {
    const double* p = apiOf(call)->argNum(call, 2);
    double d = p != nullptr ? *p : missing();
    if (d != d || d < 1.0 || d >= static_cast<double>(a->surface->count) + 1.0) return -1;
    return static_cast<int32_t>(d) - 1;
}

int32_t qovrsksurface_value(DvxCall* call) {
    RunCtx r{};
    double* result = numericBegin(call, &r);
    if (result == nullptr) return 0;
    ArraySpec* named = findSurface(call, r.site, r.jnl);
    if (named == nullptr) return 0;
    const double* p1 = r.api->argNum(call, 2);
    double x1 = p1 != nullptr ? *p1 : missing();
    if (x1 != x1) return 0;
    Values v{r.api, call->exec, nullptr, nullptr, 0};
    ArraySpec* owner = named;
    if (r.site->form == DVX_FORM_MATRIX) {
        int64_t count = 0;
        v.data = r.api->matrixValue(r.site->symbol, call->exec, &count);
        v.count = v.data != nullptr ? count : 0;
    } else {
        auto* array = static_cast<DvxSymbol*>(named->surface->symbol);
        if (array == nullptr && r.site->form == DVX_FORM_ARRAY) array = r.site->symbol;
        if (array == nullptr)
            array = r.api->findSymbol(call->compiler, named->name, static_cast<int64_t>(strlen(named->name)), nullptr);
        if (array == nullptr) return 0;
        if (ArraySpec* o = linkedSurface(r.api, array, call->exec)) owner = o;
        int64_t rows = 0, cols = 0;
        v.data = r.api->arrayValue(array, call->exec, &rows, &cols);
        v.array = array;
        v.count = v.data != nullptr ? rows * cols : owner->elementCount;
    }
    const int32_t dims = owner->surface->count;
    double x2 = missing();
    if (dims == 2) {
        const double* p2 = call->argc >= 3 ? r.api->argNum(call, 3) : nullptr;
        x2 = p2 != nullptr ? *p2 : missing();
        if (x2 != x2) return 0;
    }
    int32_t n1 = 0, n2 = 0;
    const double* g1 = slotGrid(call, owner, 0, &n1, r.jnl);
    if (g1 == nullptr) return 0;
    const double* g2 = dims == 2 ? slotGrid(call, owner, 1, &n2, r.jnl) : nullptr;
    if (dims == 2 && g2 == nullptr) return 0;
    InterpSettings set = settingsOf(owner);
    *result = dims == 2 ? value2d(v, g1, n1, g2, n2, set.extrapolation, x1, x2)
                        : value1d(call, v, g1, n1, set, x1, r.jnl);
    return 0;
}

int32_t qovrsksurface_num_dimensions(DvxCall* call) {
    RunCtx r{};
    double* result = numericBegin(call, &r);
    if (result == nullptr) return 0;
    if (ArraySpec* a = findSurface(call, r.site, r.jnl)) *result = a->surface->count;
    return 0;
}

int32_t qovrsksurface_dimension_name(DvxCall* call) {
    RunCtx r{};
    r.api = apiOf(call);
    r.api->assignResult(call, "", 0);
    if (!begin(call, &r)) return 0;
    ArraySpec* a = findSurface(call, r.site, r.jnl);
    if (a == nullptr) return 0;
    int32_t d = dimensionArg(call, a);
    const SurfaceDim* dim = a->surface->dims;
    for (int32_t i = 0; dim != nullptr && i < d; ++i) dim = dim->next;
    if (d >= 0 && dim != nullptr) r.api->assignResult(call, dim->name, static_cast<int64_t>(strlen(dim->name)));
    return 0;
}

int32_t qovrsksurface_dimension_length(DvxCall* call) {
    RunCtx r{};
    double* result = numericBegin(call, &r);
    if (result == nullptr) return 0;
    ArraySpec* a = findSurface(call, r.site, r.jnl);
    if (a == nullptr) return 0;
    int32_t d = dimensionArg(call, a);
    int32_t* len = nullptr;
    double** grid = nullptr;
    if (d < 0) return 0;
    if (!gridEntry(a->surface, d, call->slot, &len, &grid)) {
        if (r.jnl != nullptr) qovlStatusToJnl(r.jnl, QOV_LVL_ERROR, rskMsg(2));
        return 0;
    }
    if (*len == 0 || *grid == nullptr) {
        int32_t n = gridWalk(a, d, nullptr);
        if (n < 0) return 0;
        *len = n;
    }
    if (*len > 0) *result = *len;
    return 0;
}

/* Lower (first element) or upper (last element) bound of a dimension. */
int32_t surfaceBound(DvxCall* call, bool upper) {
    RunCtx r{};
    double* result = numericBegin(call, &r);
    if (result == nullptr) return 0;
    ArraySpec* a = findSurface(call, r.site, r.jnl);
    if (a == nullptr || a->elementCount < 1) return 0;
    int32_t d = dimensionArg(call, a);
    const RfVarSpec* v = d >= 0 ? elementVar(a->surface, upper ? a->elementCount - 1 : 0) : nullptr;
    if (v != nullptr && v->coordValues != nullptr && v->coordCount > d) *result = v->coordValues[d];
    return 0;
}
int32_t qovrsksurface_dimension_lower_bound(DvxCall* call) { return surfaceBound(call, false); }
int32_t qovrsksurface_dimension_upper_bound(DvxCall* call) { return surfaceBound(call, true); }

/* Grows both coordinate buffers of a slot to n; false after message 2. */
bool coordBuffers(DvxCall* call, CoordSlot* s, int32_t n, QOVJournal* jnl) {
    if (s->first != nullptr && s->capacity >= n) return true;
    QOVPool* pool = apiOf(call)->slotPool(call->exec);
    if (pool != nullptr) {
        if (s->first != nullptr) pool->free(pool, s->first);
        if (s->second != nullptr) pool->free(pool, s->second);
        uint64_t bytes = sizeof(double) * static_cast<uint64_t>(n > 0 ? n : 1);
        s->first = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, 0));
        s->second = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool, bytes, 0));
    }
    s->capacity = pool != nullptr && s->first != nullptr && s->second != nullptr ? n : 0;
    if (s->capacity == n && n > 0) return true;
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(2));
    return false;
}

int32_t qovrsksurface_coordinates(DvxCall* call) {
    RunCtx r{};
    if (!begin(call, &r)) return 0;
    CoordSlot* s = &r.site->slots[call->slot];
    DvxArgDesc d2{}, d3{};
    r.api->argDesc(call, 2, &d2);
    r.api->argDesc(call, 3, &d3);
    const double miss = missing();
    const char* kName = kFns[F_COORDS].name;
    if (r.site->missing2 == 0) setResultVector(call, 2, &d2, 1, 0, &miss, &s->warned2, 1, kName);
    if (r.site->missing3 == 0) setResultVector(call, 3, &d3, 1, 0, &miss, &s->warned3, 1, kName);
    ArraySpec* a = findSurface(call, r.site, r.jnl);
    if (a == nullptr) return 0;
    const int32_t n = a->elementCount;
    if (!coordBuffers(call, s, n, r.jnl)) return 1;
    s->count = n;
    const bool two = a->surface->count == 2;
    for (int32_t i = 0; i < n; ++i) {
        const RfVarSpec* v = elementVar(a->surface, i);
        const bool has1 = v != nullptr && v->coordValues != nullptr && v->coordCount >= 1;
        const bool has2 = v != nullptr && v->coordValues != nullptr && v->coordCount >= 2;
        s->first[i] = has1 ? v->coordValues[0] : miss;
        s->second[i] = has2 ? v->coordValues[1] : miss;
    }
    if (r.site->missing2 == 0) setResultVector(call, 2, &d2, n, 0, s->first, &s->warned2, 1, kName);
    if (two && r.site->missing3 == 0) setResultVector(call, 3, &d3, n, 0, s->second, &s->warned3, 1, kName);
    return 0;
}

int32_t qovrsksurface_value_init(DvxCall* call) { return checkSite(call, F_VALUE); }
int32_t qovrsksurface_num_dimensions_init(DvxCall* call) { return checkSite(call, F_NUMDIMS); }
int32_t qovrsksurface_dimension_name_init(DvxCall* call) { return checkSite(call, F_DIMNAME); }
int32_t qovrsksurface_dimension_length_init(DvxCall* call) { return checkSite(call, F_DIMLENGTH); }
int32_t qovrsksurface_dimension_lower_bound_init(DvxCall* call) { return checkSite(call, F_LOWER); }
int32_t qovrsksurface_dimension_upper_bound_init(DvxCall* call) { return checkSite(call, F_UPPER); }
int32_t qovrsksurface_coordinates_init(DvxCall* call) { return checkSite(call, F_COORDS); }

/* Arguments 2 and 3 of SURFACE_COORDINATES may be made arrays. */
constexpr DvxArgShape kCoordShapes[3] = {{DVX_SHAPE_ANY, 0, 0, {}},
                                         {DVX_SHAPE_ANY, 0, DVX_SHAPE_ARRAYOK, {}},
                                         {DVX_SHAPE_ANY, 0, DVX_SHAPE_ARRAYOK, {}}};

}  // namespace

extern "C" {

/*
** Gives every surface of the environment zero-filled per-slot grid
** entries for the compiler's slots (kept when they have room already).
** 0; a surface whose entries cannot be had keeps none, and its functions
** then answer message 2 and the missing value.
*/
QovStatus qovrsksurface_data_setup(CmpExecutor* x) {
    void** inst = x->instance;
    SurfaceDims* list = nullptr;
    int32_t count = 0;
    if (rskLoaderCall<int32_t>(inst, RSKU_GETSURFACES, -1, &list, &count) != 0 || list == nullptr) return QOV_OK;
    int32_t slots = cmpeApi(x)->slotCount(x->compiler);
    if (slots < 1) slots = 1;
    QOVPool* pool = rskInstPool(inst);
    for (SurfaceDims* sd = list; sd != nullptr; sd = sd->next) {
        if (sd->slotCapacity >= slots) continue;
        const int32_t dims = sd->count >= 2 ? 2 : 1;
        const uint64_t n = static_cast<uint64_t>(dims) * static_cast<uint64_t>(slots);
        auto* lens = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(int32_t) * n, QOV_ALLOC_ZERO));
        auto* grids = static_cast<double**>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double*) * n, QOV_ALLOC_ZERO));
        if (lens == nullptr || grids == nullptr) {
            if (lens != nullptr) pool->free(pool, lens);
            if (grids != nullptr) pool->free(pool, grids);
            continue;
        }
        sd->coordCounts = lens;
        sd->coords = grids;
        sd->slotCapacity = slots;
    }
    return QOV_OK;
}

QovStatus qovrsksurface_value_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_VALUE].name, &qovrsksurface_value_init, &qovrsksurface_value, DVX_CLASS_NUMERIC,
                       DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_num_dimensions_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_NUMDIMS].name, &qovrsksurface_num_dimensions_init, &qovrsksurface_num_dimensions,
                       DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_dimension_name_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_DIMNAME].name, &qovrsksurface_dimension_name_init, &qovrsksurface_dimension_name,
                       DVX_CLASS_TEXT, DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_dimension_length_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_DIMLENGTH].name, &qovrsksurface_dimension_length_init, &qovrsksurface_dimension_length,
                       DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_dimension_lower_bound_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_LOWER].name, &qovrsksurface_dimension_lower_bound_init,
                       &qovrsksurface_dimension_lower_bound, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_dimension_upper_bound_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_UPPER].name, &qovrsksurface_dimension_upper_bound_init,
                       &qovrsksurface_dimension_upper_bound, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
QovStatus qovrsksurface_coordinates_install(CmpExecutor* x) {
    return rskRegister(x, kFns[F_COORDS].name, &qovrsksurface_coordinates_init, &qovrsksurface_coordinates,
                       DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK, kCoordShapes, 3);
}

}  // extern "C"
