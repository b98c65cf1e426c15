/*
** PV_CASHFLOW: the present value at the valuation date of dated cash flows
** (the arguments or the instrument's default cash-flow variables),
** discounted with annual compounding over act/365.25 on a zero curve
** interpolated linearly, the curve named directly, by reference or by a
** character value. Installed for the Captains' programs.
*/
#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "rskfnlib.h"
#include "skmem.h"

namespace {

constexpr int32_t kErrLimit = 20;            /* messages 117 and 118 of a slot before message 433 */
constexpr double kTinyRate = 1.110223024625157e-16;
constexpr double kDaysPerYear = 365.25;
constexpr int32_t kRoleCurve = 321;
constexpr const QOVChar* kName = L"PV_CASHFLOW";

enum Buf : int32_t { BUF_AMOUNTS = 0, BUF_DATES = 1, BUF_RATES = 2 };
enum Default : int32_t { DEF_NUM = 0, DEF_DATE = 1, DEF_AMT = 2 };
constexpr const char* kDefaultNames[3] = {"_cashflow_.NUM", "_cashflow_.MATDATE", "_cashflow_.MATAMT"};

/* What a call site keeps per execution slot; one cache line apart from its neighbours. */
struct alignas(64) PvState {
    DvxSymbol* curve;          /* the resolved curve, null until resolved */
    DvxSymbol* maturity;       /* its ".MAT" array */
    char       curveCcy[3];
    uint8_t    byRef;          /* the curve is reached through a reference type */
    uint8_t    byChar;         /* named by a character argument or the five-argument form */
    uint8_t    literal;        /* a literal curve argument, or the five-argument form */
    uint8_t    fixedCurve;     /* resolved at compile time */
    uint8_t    lastIsRef;      /* the decision kept for lastSym */
    DvxSymbol* lastSym;        /* the symbol last named by a character variable */
    DvxSymbol* date;           /* _date_ */
    DvxSymbol* currency;       /* Currency */
    DvxSymbol* defaults[3];    /* _cashflow_.NUM, .MATDATE, .MATAMT */
    double*    buf[3];         /* amounts, dates, rates copied from element-wise arrays */
    int64_t    cap[3];
    DvxSymbol* cachedCurve;    /* the curve whose values below were taken on this slot */
    const double* matValues;   /* its maturities and rates in the slot's storage (stable per slot) */
    const double* rateValues;
    int64_t    points;         /* curve points: the maturities, bounded by the rates */
    int32_t    form;           /* 2 three cash-flow arguments, 0 the default variables */
    int32_t    errors;         /* messages 117 and 118 met on the slot */
    int32_t    reported[3];    /* message 432 written for a default variable */
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

DvxSymbol* symbolNamed(DvxCall* call, const char* name, int64_t len) {
    return apiOf(call)->findSymbol(call->compiler, name, len, nullptr);
}

/* The bytes of text before its first '.', all of it without one. */
int32_t headLen(const char* text, int32_t len) {
    const void* dot = memchr(text, '.', static_cast<size_t>(len));
    return dot != nullptr ? static_cast<int32_t>(static_cast<const char*>(dot) - text) : len;
}

bool isRefType(DvxCall* call, const char* name, int32_t len) {
    return rskLoaderCall<int32_t>(instOf(call), RSKU_ISREFVAR, 0, name, len) != 0;
}

/* The curve array of the environment named by a symbol (role 321), or null. */
ArraySpec* curveArray(DvxCall* call, DvxSymbol* s) {
    const DvxApi* api = apiOf(call);
    char shape = api->symbolShape(s);
    if (shape != 'a' && shape != 'm') return nullptr;
    int16_t len = 0;
    const char* name = api->symbolName(s, &len);
    auto* a = rskLoaderCall<ArraySpec*>(instOf(call), RSKU_FINDARRAY, nullptr, name, static_cast<int32_t>(len));
    return a != nullptr && a->roleCode == kRoleCurve ? a : nullptr;
}

/* The ".MAT" array of a curve symbol, or null. */
DvxSymbol* maturityOf(DvxCall* call, DvxSymbol* curve) {
    int16_t len = 0;
    const char* name = apiOf(call)->symbolName(curve, &len);
    char mat[80];
    if (len <= 0 || len + 4 >= static_cast<int16_t>(sizeof mat)) return nullptr;
    memcpy(mat, name, static_cast<size_t>(len));
    memcpy(mat + len, ".MAT", 4);
    return symbolNamed(call, mat, len + 4);
}

/* Checks a curve symbol: 0 with the curve, maturities and currency kept; else message 114 or 120. */
int32_t checkCurve(DvxCall* call, PvState* s, DvxSymbol* curve, QOVJournal* jnl, int32_t level) {
    memset(s->curveCcy, 0, 3);
    s->curve = nullptr;
    ArraySpec* a = curve != nullptr ? curveArray(call, curve) : nullptr;
    if (a == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(114), 4, kName);
        return 1;
    }
    DvxSymbol* mat = maturityOf(call, curve);
    if (mat == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, level, rskMsg(120), 4, kName);
        return 1;
    }
    s->curve = curve;
    s->maturity = mat;
    memcpy(s->curveCcy, a->currency, 3);
    return 0;
}

/*
** Compile-time check: 4 or 5 arguments, numeric cash flows (or the
** default variables), the curve argument's form, Currency and _date_. 0
** accepts; 1 after a message at level 4.
*/
int32_t qovrskpvcf_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message, int32_t arg) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), arg, kName);
        return 1;
    };
    if (call->argc != 4 && call->argc != 5) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(111), "PV_CASHFLOW");
        return 1;
    }
    DvxArgDesc d[6]{};
    bool anyMissing = false;
    for (int32_t k = 1; k <= call->argc; ++k) api->argDesc(call, k, &d[k]);
    for (int32_t k = 1; k <= 3; ++k) {
        if (api->argMissingLiteral(call, k) != 0) {
            anyMissing = true;
            continue;
        }
        if (d[k].type != 'n') return fail(k == 1 ? 112 : 113, k);
        if (k > 1 && d[k].form != DVX_FORM_ARRAY && d[k].form != DVX_FORM_MATRIX) return fail(113, k);
    }
    int32_t slots = api->slotCount(call->compiler);
    uint64_t bytes = sizeof(PvState) * static_cast<uint64_t>(slots > 0 ? slots : 1);
    auto* st = static_cast<PvState*>(qovmAllocTracker(__FILE__, __LINE__, rskInstPool(instOf(call)), bytes + 64,
                                                      QOV_ALLOC_ZERO));
    if (st == nullptr) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(1), static_cast<long long>(bytes + 64));
        return 1;
    }
    st = reinterpret_cast<PvState*>((reinterpret_cast<uintptr_t>(st) + 63) & ~uintptr_t{63});
    api->setSiteData(call, st);
    PvState& s = st[0];
    s.form = anyMissing ? 0 : 2;
    if (anyMissing)
        for (int32_t i = 0; i < 3; ++i)
            s.defaults[i] = symbolNamed(call, kDefaultNames[i], static_cast<int64_t>(strlen(kDefaultNames[i])));
    if (call->argc == 4) {
        api->setArgMark(call, 4, DVX_MARK_READ);
        const DvxArgDesc& c = d[4];
        if (c.type == 'c' && c.form == DVX_FORM_LITERAL) {
            const DvxText* t = api->argText(call, 4);
            int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
            if (len == 0 || !isRefType(call, t->text, headLen(t->text, len))) return fail(114, 4);
            s.byRef = s.byChar = s.literal = 1;
        } else if (c.type == 'c') {
            s.byChar = 1;
        } else if (c.form == DVX_FORM_LITERAL) {
            return fail(114, 4);
        } else if (isRefType(call, c.text, headLen(c.text, c.textLen))) {
            s.byRef = 1;
        } else {
            if (checkCurve(call, &s, c.symbol, jnl, QOV_LVL_ERROR) != 0) return 1;
            s.fixedCurve = 1;
        }
    } else {
        api->setArgMark(call, 4, DVX_MARK_WRITTEN);
        api->setArgMark(call, 5, DVX_MARK_WRITTEN);
        if (d[5].form != DVX_FORM_LITERAL && d[5].type != 'c') return fail(115, 5);
        s.byRef = s.byChar = s.literal = 1;
    }
    s.currency = symbolNamed(call, "Currency", 8);
    s.date = symbolNamed(call, "_date_", 6);
    const char* missingVar = s.currency == nullptr ? "Currency" : s.date == nullptr ? "_date_" : nullptr;
    if (missingVar != nullptr) {
        if (jnl != nullptr)
            qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(116), kName, static_cast<int32_t>(strlen(missingVar)), missingVar);
        return 1;
    }
    for (int32_t i = 1; i < slots; ++i) st[i] = s;
    return 0;
}

/* The curve of a reference text type.CCY...: 0, or 1 after message 121 or 122 (or silently). */
int32_t curveByReference(DvxCall* call, PvState* s, const char* text, int32_t len, QOVJournal* jnl) {
    int32_t head = headLen(text, len);
    if (head == 0 || head == len) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(121), kName);
        return 1;
    }
    RefMapKey key{};
    char first[4] = {};
    int32_t rest = len - head - 1;
    memcpy(first, text + head + 1, static_cast<size_t>(rest < 3 ? rest : 3));
    memcpy(key.key1, first, 3);
    char target[40] = {};
    int32_t found = -1;
    if (head <= 32) {
        memcpy(key.typeName, text, static_cast<size_t>(head));
        found = rskLoaderCall<int32_t>(instOf(call), RSKU_GETREFMAPRFFROMKEY, -1,
                                       static_cast<const RefMapKey*>(&key), static_cast<char*>(target));
    }
    if (found != 0 || target[0] == 0) {
        s->curve = nullptr;
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(122), head, text, first, kName);
        return 1;
    }
    DvxSymbol* c = symbolNamed(call, target, static_cast<int64_t>(strlen(target)));
    if (c == nullptr) return 1;
    return checkCurve(call, s, c, jnl, QOV_LVL_ERROR);
}

/* Resolves the curve of a run: 0 with s->curve and s->maturity set, else 1 (messages written). */
int32_t resolveCurve(DvxCall* call, PvState* s, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    if (s->fixedCurve != 0) return 0;
    if (call->argc == 5) {
        const DvxText* type = api->argText(call, 4);
        const DvxText* ccy = api->argText(call, 5);
        int32_t tl = type != nullptr ? static_cast<int32_t>(type->length) : 0;
        char text[48];
        int32_t n = 0;
        if (tl > 32) tl = 33;  /* over-long type names find nothing */
        if (tl > 0) {
            memcpy(text, type->text, static_cast<size_t>(tl));
            n = rskStripLen(text, tl);
        }
        text[n++] = '.';
        for (int32_t i = 0; i < 3; ++i) text[n++] = ccy != nullptr && i < ccy->length ? ccy->text[i] : ' ';
        return curveByReference(call, s, text, n, jnl);
    }
    if (s->byChar != 0 && s->literal == 0) {
        const DvxText* t = api->argText(call, 4);
        int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        DvxSymbol* named = len > 0 ? symbolNamed(call, t->text, len) : nullptr;
        if (named == nullptr) {
            if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(119), len, t != nullptr ? t->text : "", kName);
            return 1;
        }
        if (named != s->lastSym) {
            int16_t nl = 0;
            const char* nm = api->symbolName(named, &nl);
            s->lastSym = named;
            s->lastIsRef = isRefType(call, nm, headLen(nm, nl)) ? 1 : 0;
            s->curve = nullptr;
        }
        if (s->lastIsRef == 0) return s->curve == named ? 0 : checkCurve(call, s, named, jnl, QOV_LVL_ERROR);
        int16_t nl = 0;
        const char* nm = api->symbolName(named, &nl);
        return curveByReference(call, s, nm, nl, jnl);
    }
    if (s->literal != 0) {
        const DvxText* t = api->argText(call, 4);
        int32_t len = t != nullptr ? rskStripLen(t->text, t->length) : 0;
        return curveByReference(call, s, t != nullptr ? t->text : "", len, jnl);
    }
    DvxArgDesc d{};
    api->argDesc(call, 4, &d);
    return curveByReference(call, s, d.text, d.textLen, jnl);
}

/* The slot's buffer b of at least want doubles (grown from the slot's pool), or null. */
double* bufferOf(DvxCall* call, PvState* s, Buf b, int64_t want) {
    if (s->cap[b] >= want) return s->buf[b];
    QOVPool* pool = apiOf(call)->slotPool(call->exec);
    if (pool == nullptr) return nullptr;
    if (s->buf[b] != nullptr) pool->free(pool, s->buf[b]);
    s->buf[b] = static_cast<double*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(double) * static_cast<uint64_t>(want), 0));
    s->cap[b] = s->buf[b] != nullptr ? want : 0;
    return s->buf[b];
}

/*
** The first (at most) want values of array argument k: in place when its
** elements lie side by side, else copied into buffer b; *count receives
** their number. Null when a buffer cannot be had.
*/
const double* argValues(DvxCall* call, PvState* s, int32_t k, Buf b, int64_t want, int64_t* count) {
    const DvxApi* api = apiOf(call);
    DvxArgDesc d{};
    api->argDesc(call, k, &d);
    int64_t n = d.count < want ? d.count : want;
    *count = 0;
    if (n <= 0) return s->buf[b];
    const double* first = api->argArray(call, k, 0);
    const double* last = api->argArray(call, k, n - 1);
    if (first != nullptr && last == first + (n - 1)) {
        *count = n;
        return first;
    }
    double* buf = bufferOf(call, s, b, n);
    if (buf == nullptr) return nullptr;
    for (int64_t i = 0; i < n; ++i) {
        const double* e = api->argArray(call, k, i);
        if (e == nullptr) break;
        buf[i] = *e;
        *count = i + 1;
    }
    return buf;
}

/* The first (at most) want values of an array symbol, the same way. */
const double* symbolValues(DvxCall* call, PvState* s, DvxSymbol* sym, Buf b, int64_t want, int64_t* count) {
    const DvxApi* api = apiOf(call);
    int64_t rows = 0, cols = 0;
    *count = 0;
    if (const double* v = api->arrayValue(sym, call->exec, &rows, &cols)) {
        *count = rows * cols < want ? rows * cols : want;
        return v;
    }
    double* buf = bufferOf(call, s, b, want);
    if (buf == nullptr) return nullptr;
    for (int64_t i = 0; i < want; ++i) {
        const double* e = api->arrayElement(sym, call->exec, i);
        if (e == nullptr) break;
        buf[i] = *e;
        *count = i + 1;
    }
    return buf;
}

/*
** The maturities and rates of the resolved curve on the slot, taken once
** per curve: the slot's values keep their addresses, so later calls read
** them in place. False when a buffer cannot be had.
*/
bool curveValues(DvxCall* call, PvState* s) {
    if (s->cachedCurve == s->curve) return true;
    int64_t rows = 0, cols = 0;
    const double* mat = apiOf(call)->arrayValue(s->maturity, call->exec, &rows, &cols);
    int64_t m = mat != nullptr ? rows * cols : 0;
    int64_t nr = 0;
    const double* rates = m > 0 ? symbolValues(call, s, s->curve, BUF_RATES, m, &nr) : nullptr;
    if (m > 0 && rates == nullptr) return false;
    s->matValues = mat;
    s->rateValues = rates;
    s->points = nr < m ? nr : m;
    s->cachedCurve = s->curve;
    return true;
}

/* The zero rate at t: flat beyond the ends, linear between neighbouring maturities; missing when undefined. */
double rateAt(double t, const double* mat, const double* rate, int64_t m) {
    if (t <= mat[0]) return rate[0];
    if (t >= mat[m - 1]) return rate[m - 1];
    for (int64_t k = 0; k + 1 < m; ++k) {
        if (mat[k] < t && t <= mat[k + 1]) {
            double lo = rate[k], hi = rate[k + 1];
            if (lo != lo || hi != hi) return skMissVal('.');
            return lo + (hi - lo) * (t - mat[k]) / (mat[k + 1] - mat[k]);
        }
    }
    return skMissVal('.');
}

/*
** Σ amount × (1 + r(t))^-t over the flows; flows due at or before the
** valuation date or without a date count at face value, flows without an
** amount are skipped. Missing when a rate is missing or at most -1.
*/
double presentValue(const double* dates, const double* amounts, int64_t n, double valDate, const double* mat,
                    const double* rate, int64_t m) {
    double sum = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double a = amounts[j], d = dates[j];
        if (a != a) continue;
        if (d != d || d <= valDate) {
            sum += a;
            continue;
        }
        double t = (d - valDate) / kDaysPerYear;
        double r = rateAt(t, mat, rate, m);
        if (r != r || r <= -1.0) return skMissVal('.');
        double factor = std::fabs(r) < kTinyRate ? 1.0 : std::exp(-t * std::log1p(r));
        sum += a * factor;
    }
    return sum;
}

/* Messages 117 and 118 share the slot's count: 20 of them, then message 433 once. */
void limitedError(PvState* s, QOVJournal* jnl, int32_t message) {
    int32_t n = s->errors++;
    if (jnl == nullptr) return;
    if (n < kErrLimit) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), kName);
    else if (n == kErrLimit) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(433));
}

/* Run of PV_CASHFLOW: the present value into the result, missing on any failure. 0, or 1 without a buffer. */
int32_t qovrskpvcf(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    double* result = api->argNum(call, 0);
    if (result == nullptr) return 0;
    *result = skMissVal('.');
    auto* states = static_cast<PvState*>(api->getSiteData(call));
    if (states == nullptr || call->slot < 0) return 0;
    PvState* s = &states[call->slot];
    QOVJournal* jnl = rskExecJnl(call);
    DvxSymbol* flows[3] = {nullptr, nullptr, nullptr};
    if (s->form == 0) {
        for (int32_t i = 0; i < 3; ++i) {
            if (s->defaults[i] == nullptr)
                s->defaults[i] = symbolNamed(call, kDefaultNames[i], static_cast<int64_t>(strlen(kDefaultNames[i])));
            if (s->defaults[i] == nullptr) {
                if (s->reported[i] == 0 && jnl != nullptr)
                    qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(432), static_cast<int32_t>(strlen(kDefaultNames[i])),
                                    kDefaultNames[i]);
                s->reported[i] = 1;
                return 0;
            }
            flows[i] = s->defaults[i];
        }
    }
    if (resolveCurve(call, s, jnl) != 0) return 0;
    const DvxText* ccy = api->charValue(s->currency, call->exec);
    char inst[3] = {' ', ' ', ' '};
    if (ccy != nullptr) memcpy(inst, ccy->text, static_cast<size_t>(ccy->length < 3 ? ccy->length : 3));
    if (memcmp(inst, "   ", 3) == 0)
        if (const char* num = cmpeGetFromCurrency(x, 0)) memcpy(inst, num, 3);
    const double* vd = api->numAddress(s->date, call->exec);
    double valDate = vd != nullptr ? *vd : skMissVal('.');
    if (valDate != valDate) {
        limitedError(s, jnl, 117);
        return 0;
    }
    if (memcmp(inst, s->curveCcy, 3) != 0) {
        limitedError(s, jnl, 118);
        return 0;
    }
    const double* pnum = s->form == 2 ? api->argNum(call, 1) : api->numAddress(flows[DEF_NUM], call->exec);
    double num = pnum != nullptr ? *pnum : skMissVal('.');
    if (num != num || num <= 0.0) return 0;
    auto n = static_cast<int64_t>(num);
    int64_t nd = 0, na = 0;
    const double* dates = s->form == 2 ? argValues(call, s, 2, BUF_DATES, n, &nd)
                                       : symbolValues(call, s, flows[DEF_DATE], BUF_DATES, n, &nd);
    const double* amounts = s->form == 2 ? argValues(call, s, 3, BUF_AMOUNTS, n, &na)
                                         : symbolValues(call, s, flows[DEF_AMT], BUF_AMOUNTS, n, &na);
    if (dates == nullptr || amounts == nullptr || !curveValues(call, s)) return 1;
    if (s->points <= 0) return 0;
    if (nd < n) n = nd;
    if (na < n) n = na;
    *result = presentValue(dates, amounts, n, valDate, s->matValues, s->rateValues, s->points);
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskpvcf_install(CmpExecutor* x) {
    return rskRegister(x, "PV_CASHFLOW", &qovrskpvcf_init, &qovrskpvcf, DVX_CLASS_NUMERIC, DVX_FN_SELFCHECK, nullptr, 0);
}
