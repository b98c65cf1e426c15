/*
** RLAG of compiled methods: the value a risk-factor variable had a given
** time ago, interpolated linearly on the variable's lag grid (".LGRID")
** and lag values (".LAGS"); lags reaching back before the base date are
** read from the base-case data vector. Installed for the Captains' kinds.
*/
#include <cmath>
#include <cstring>

#include "calendar.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr uint8_t kUnresolved = 255;   /* resolution state before the first call */
constexpr uint8_t kByReference = 1;
constexpr uint8_t kByName = 0;
constexpr int32_t kSameAlignment = 'S';
constexpr double kDaysPerYear = 365.25;
constexpr double kMinShift = 1.053671212772351e-8;
constexpr int32_t kNameCap = 256;      /* bytes of a variable name looked up by RLAG */
constexpr int32_t kIntervalCap = 64;   /* characters of an interval literal */

/* The state of one call site on one execution slot; the first is copied to every slot. */
struct RlagState {
    uint8_t      resolution;     /* kUnresolved, kByReference or kByName */
    uint8_t      reresolve;      /* 1: argument 1 is a character variable */
    uint8_t      inYears;        /* 1: no interval, the lag is in years */
    uint8_t      reserved3;
    int32_t      alignment;      /* alignment code of the interval advance */
    IntervalDesc interval;       /* the lag's interval when given */
    IntervalDesc day;            /* DAY, for the day count */
    RefVarSpec*  reference;      /* the method's reference variable of argument 1 */
    DvxSymbol*   resolved;       /* the variable named by argument 1 */
    DvxSymbol*   variable;       /* the variable of the last call */
    DvxSymbol*   cached;         /* the variable whose lag arrays are known */
    DvxSymbol*   lags;           /* its ".LAGS" */
    DvxSymbol*   grid;           /* its ".LGRID" */
    MethodSpec*  method;         /* method record of the last resolution */
    int64_t      instNum;        /* instrument number at the last resolution */
    uint8_t      pad[64];        /* keeps neighbouring slots' records off one cache line */
};

/* The call site's records, one per slot (count first). */
struct RlagSite {
    int32_t   slots;
    int32_t   reserved;
    RlagState state[1];
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }

/* Parses an interval name given as narrow text; 0 when it parses. */
int32_t parseInterval(const char* text, int32_t len, IntervalDesc* out) {
    QOVChar wide[kIntervalCap];
    if (len > kIntervalCap) return -1;
    for (int32_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    *out = IntervalDesc{};
    return qovzintstr(wide, len, out);
}

/*
** The interval literal of argument 3 converted through the loader's
** pipeline into wide text; an interval that does not fit the buffer
** cannot parse. 0 parsed, 1 empty (no interval), -1 not an interval.
*/
int32_t intervalOf(CmpExecutor* x, const DvxText* t, IntervalDesc* out) {
    int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
    if (len == 0) return 1;
    QOVTranscoder* pipe = rskLoaderCall<QOVTranscoder*>(x->instance, RSKU_GETPIPELINETOQOV, nullptr);
    QOVChar wide[kIntervalCap];
    QOVChar* buf = wide;
    int32_t cap = kIntervalCap;
    int32_t n = 0;
    if (pipe != nullptr && len <= kIntervalCap) {
        n = qovtwvToQOVChar(pipe, nullptr, t->text, len, &buf, &cap);
    } else if (len <= kIntervalCap) {
        for (int32_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(t->text[i]);
        n = len;
    } else {
        return -1;
    }
    if (n <= 0) return 1;
    *out = IntervalDesc{};
    return qovzintstr(wide, n, out) == 0 ? 0 : -1;
}

/* The lag alignment of the node's options, or 0. */
int32_t nodeAlignment(void** inst) { return rskNodeLagAlignment(inst); }

/*
** Compile-time check: 2 or 3 arguments (319), a numeric lag (320), an
** interval literal or '.' (321, 329 with YEAR instead); the per-slot
** records from the instance pool (1).
*/
int32_t qovrskrlag_init(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto say = [&](int32_t level, int32_t n, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(n), args...);
    };
    if (call->argc != 2 && call->argc != 3) {
        say(QOV_LVL_ERROR, 319);
        return 1;
    }
    DvxArgDesc lag{};
    api->argDesc(call, 2, &lag);
    if (lag.type != 'n') {
        say(QOV_LVL_ERROR, 320);
        return 1;
    }
    RlagState first{};
    first.resolution = kUnresolved;
    first.inYears = 1;
    if (call->argc == 3) {
        DvxArgDesc iv{};
        api->argDesc(call, 3, &iv);
        if (iv.form != DVX_FORM_LITERAL || (iv.type == 'n' && api->argMissingLiteral(call, 3) == 0)) {
            say(QOV_LVL_ERROR, 321);
            return 1;
        }
        if (iv.type == 'c') {
            int32_t st = intervalOf(x, api->argText(call, 3), &first.interval);
            if (st < 0) {
                say(QOV_LVL_WARN, 329);
                parseInterval("YEAR", 4, &first.interval);
            }
            if (st <= 0) {
                first.inYears = 0;
                int32_t a = nodeAlignment(x->instance);
                first.alignment = a != 0 ? a : kSameAlignment;
            }
        }
    }
    parseInterval("DAY", 3, &first.day);
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    uint64_t bytes = sizeof(RlagSite) + sizeof(RlagState) * static_cast<uint64_t>(slots - 1);
    auto* site = static_cast<RlagSite*>(qovmAllocTracker(__FILE__, __LINE__, rskInstPool(x->instance), bytes, QOV_ALLOC_ZERO));
    if (site == nullptr) {
        say(QOV_LVL_ERROR, 1, static_cast<long long>(bytes));
        return 1;
    }
    site->slots = slots;
    for (int32_t i = 0; i < slots; ++i) site->state[i] = first;
    api->setSiteData(call, site);
    return 0;
}

/*
** Resolves argument 1 into s->variable: through a reference variable of
** the running method (a name with a '.'), else by name or as the
** argument itself. False ends the call (323 written for an unknown name).
*/
bool resolve(DvxCall* call, RlagState* s, QOVJournal* jnl) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    s->resolution = kByName;
    s->instNum = cmpeGetInstNum(x, call->slot);
    DvxArgDesc d{};
    api->argDesc(call, 1, &d);
    const char* name = d.text;
    int32_t len = d.textLen;
    if (d.type == 'c') {
        const DvxText* t = api->argText(call, 1);
        name = t != nullptr ? t->text : nullptr;
        len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        if (d.form != DVX_FORM_LITERAL) s->reresolve = 1;
    }
    if (len > kNameCap) len = kNameCap;
    if (name != nullptr && len > 0 && memchr(name, '.', static_cast<size_t>(len)) != nullptr) {
        MethodSpec* m = cmpeGetMethodStruct(x, call->slot);
        if (RefVarSpec* r = rskMethodReference(x->instance, m, call->slot, name, len); r != nullptr) {
            s->resolution = kByReference;
            s->reference = r;
            s->method = m;
            s->variable = rskReferenceTarget(r, call->slot);
            return s->variable != nullptr;
        }
    }
    if (s->resolved == nullptr) {
        if (d.type == 'n') {
            s->resolved = d.symbol;
        } else if (name != nullptr && len > 0) {
            s->resolved = api->findSymbol(call->compiler, name, len, nullptr);
            if (s->resolved != nullptr && api->symbolType(s->resolved) != 'n') s->resolved = nullptr;
        }
        if (s->resolved == nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(323), len, name != nullptr ? name : "");
            return false;
        }
    }
    s->variable = s->resolved;
    return true;
}

/* The ".LAGS" and ".LGRID" arrays of the state's variable (324, 325 when missing). */
bool lagArrays(DvxCall* call, RlagState* s, QOVJournal* jnl) {
    if (s->cached == s->variable && s->lags != nullptr && s->grid != nullptr) return true;
    const DvxApi* api = apiOf(call);
    int16_t vlen = 0;
    const char* vname = api->symbolName(s->variable, &vlen);
    char name[kNameCap + 8];
    int32_t n = vlen > kNameCap ? kNameCap : vlen;
    memcpy(name, vname, static_cast<size_t>(n));
    memcpy(name + n, ".LAGS", 5);
    s->lags = api->findSymbol(call->compiler, name, n + 5, nullptr);
    s->cached = s->variable;
    if (s->lags == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(324), n, name);
        return false;
    }
    memcpy(name + n, ".LGRID", 6);
    s->grid = api->findSymbol(call->compiler, name, n + 6, nullptr);
    if (s->grid == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(325), n, name);
        return false;
    }
    return true;
}

/* The contiguous grid times of a ".LGRID" symbol (a matrix as the loader makes it, or an array) and their count. */
const double* gridOf(const DvxApi* api, DvxSymbol* grid, DvxExec* e, int64_t* n) {
    if (api->symbolShape(grid) == 'm') return api->matrixValue(grid, e, n);
    int64_t rows = 0;
    int64_t cols = 0;
    const double* g = api->arrayValue(grid, e, &rows, &cols);
    *n = rows * (cols > 0 ? cols : 1);
    return g;
}

/* The binary search: the exact hit's index through hit (else -1) and lo, the first time above the lag. */
int64_t search(const double* g, int64_t n, double lag, int64_t* hit) {
    int64_t lo = 0;
    int64_t hi = n - 1;
    *hit = -1;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (lag > g[mid]) lo = mid + 1;
        else if (lag < g[mid]) hi = mid - 1;
        else {
            *hit = mid;
            return mid;
        }
    }
    return lo;
}

/*
** The value of element i of the lag values: the slot's own, or with base
** data the element at the same distance from _date_ in the base-case
** data vector (missing when it would lie before the vector).
*/
double lagValue(DvxCall* call, RlagState* s, int64_t i, const double* base, const double* date) {
    const double* e = apiOf(call)->arrayElement(s->lags, call->exec, i);
    if (e == nullptr) return skMissVal('.');
    if (base == nullptr) return *e;
    intptr_t bytes = reinterpret_cast<intptr_t>(e) - reinterpret_cast<intptr_t>(date);
    intptr_t off = bytes / static_cast<intptr_t>(sizeof(double));
    if (off < -1 || bytes % static_cast<intptr_t>(sizeof(double)) != 0) return skMissVal('.');
    return base[1 + off];
}

/* Run: the lagged value of argument 1 into the result, or the missing value. */
int32_t qovrskrlag(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    const DvxApi* api = cmpeApi(x);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    auto* site = static_cast<RlagSite*>(api->getSiteData(call));
    if (site == nullptr || call->slot < 0 || call->slot >= site->slots) return 0;
    RlagState* s = &site->state[call->slot];
    QOVJournal* jnl = rskExecJnl(call);
    bool again = s->resolution == kUnresolved || s->reresolve != 0 ||
                 (s->resolution == kByReference && cmpeGetInstNum(x, call->slot) != s->instNum);
    if (again) {
        /* A failed resolution is not kept: the next call tries again and reports again. */
        if (!resolve(call, s, jnl)) {
            s->resolution = kUnresolved;
            return 0;
        }
    } else if (s->variable == nullptr) {
        return 0;
    }
    if (!lagArrays(call, s, jnl)) return 0;
    int64_t n = 0;
    const double* g = gridOf(api, s->grid, call->exec, &n);
    if (g == nullptr || n <= 0) return 0;
    const double* lagArg = api->argNum(call, 2);
    double lag = lagArg != nullptr ? *lagArg : skMissVal('.');
    if (lag != lag) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(326));
        return 0;
    }
    if (lag < 0) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(327));
        return 0;
    }
    DvxSymbol* dateSym = x->sysVars[CMPE_SV_DATE];
    if (dateSym == nullptr) dateSym = api->findSymbol(call->compiler, "_date_", 6, nullptr);
    const double* date = dateSym != nullptr ? api->numAddress(dateSym, call->exec) : nullptr;
    double d = date != nullptr ? *date : skMissVal('.');
    if (s->inYears == 0) {
        double from = qovzintnx3(&s->interval, &s->alignment, nullptr, d, -lag);
        lag = qovzintck2(&s->day, from, d) / kDaysPerYear;
        if (lag != lag) return 0;
    }
    if (lag > g[n - 1]) {
        if (jnl != nullptr) {
            int16_t vlen = 0;
            const char* vname = api->symbolName(s->variable, &vlen);
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(328), lag, static_cast<int32_t>(vlen), vname);
        }
        return 0;
    }
    int64_t hit = -1;
    int64_t lo = search(g, n, lag, &hit);
    const double* base = nullptr;
    const auto* baseCase = static_cast<const double*>(x->instance[QRI_W_BASECASE]);
    if (baseCase != nullptr && date != nullptr) {
        double e = (d - baseCase[1]) / kDaysPerYear;
        int64_t below = hit >= 0 ? hit : lo - 1;
        if (e >= kMinShift && below >= 0 && g[below] > e && lag > g[below]) {
            lag -= e;
            lo = search(g, n, lag, &hit);
            base = baseCase;
        }
    }
    if (hit >= 0) {
        *result = lagValue(call, s, hit, base, date);
        return 0;
    }
    /* Below the first grid time there is no neighbour: the result stays missing. */
    if (lo <= 0 || lo >= n) return 0;
    double v0 = lagValue(call, s, lo - 1, base, date);
    double v1 = lagValue(call, s, lo, base, date);
    if (v0 != v0 || v1 != v1) return 0;
    double g0 = g[lo - 1];
    double g1 = g[lo];
    *result = v0 + (v1 - v0) * (lag - g0) / (g1 - g0);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskrlag_install(CmpExecutor* x) {
    return rskRegister(x, "RLAG", &qovrskrlag_init, &qovrskrlag, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
