/*
** Custom intervals of both builds: the arithmetic on a definition's rows
** (row and period lookup, date search, INTNX, INTCK, INTSEAS, boundaries,
** raw-row search, format), and in the wide build finding and loading a
** definition through the custom-interval service (descriptor or kernel
** setting "_QOVECINTC_"). The narrow build loads through zcustom.cpp and
** falls back to reading the table directly. INTNX, INTCK and the interval
** formats hand every custom interval to these.
*/
#include "calbuild.h"

#include "qov/sup.h"
#include "qov/tables.h"
#include "qovext.h"

namespace ZCAL_NS {

#if ZCAL_IS_WIDE

/* ------------------------------------------------ Finding a definition */

/* The service of a descriptor: its definition's, its own, or the kernel setting's. */
static CustomIntervalService* serviceOf(const CalCustDesc* d) {
    if (d->customDef != nullptr && d->customDef->service != nullptr) return d->customDef->service;
    if (d->customService != nullptr) return d->customService;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr) return nullptr;
    static const QOVChar name[] = L"_QOVECINTC_";
    CustomIntervalServiceObject* obj = nullptr;
    int64_t size = sizeof obj;
    if (h->qovNameValueGet(h, name, 11, QOV_NV_OBJECT, &obj, &size) != 0 || obj == nullptr ||
        obj->getService == nullptr)
        return nullptr;
    return obj->getService(obj, nullptr);
}

/*
** Loads the definition of a custom interval into *out (null first): looks
** the descriptor's name, multiplier and shift up in the service and gets
** the definition under the key found. 0x803FC009 when no service can be
** reached; the service's status otherwise.
*/
extern "C" QovStatus qovzcustLoad(CalCustDesc* d, CustomIntervalDef** out) {
    if (out == nullptr) return ZCUST_S_NOSERVICE;
    *out = nullptr;
    if (d == nullptr) return ZCUST_S_NOSERVICE;
    CustomIntervalService* s = serviceOf(d);
    if (s == nullptr || s->lookUp == nullptr || s->getDefinition == nullptr)
        return ZCUST_S_NOSERVICE;
    QOVChar key[22] = {};
    CustomDefRef ref{};
    ref.key = key;
    int32_t u1 = 0, u2 = 0;
    QovStatus st = s->lookUp(s, d->name, d->nameLen, d->multiplier, d->shift, &ref, &u1, &u2);
    if (st != 0) return st;
    return s->getDefinition(s, key, ref.keyLen, out);
}

/* 65 when the service knows the name as a custom interval, else 0 (also for no service). */
extern "C" int32_t qovgetcustomname(CustomIntervalService* service, const QOVChar* name,
                                    int64_t length, void* ignored, int32_t a, int32_t b) {
    if (service == nullptr || service->nameCheck == nullptr) return 0;
    unsigned char scratch[ZCUST_SCRATCH] = {};
    return service->nameCheck(service, name, static_cast<int32_t>(length), scratch, a, b) == 0
               ? ZINT_CUSTOM : 0;
}

#endif

/* ------------------------------------------------------- Rows */

/*
** The definition of d, loaded into its slot when that is null; null when
** none can be had. The narrow build logs a failed load and reads the
** table directly instead.
*/
static const CustomIntervalDef* defOf(CalCustDesc* d) {
    if (d == nullptr) return nullptr;
    if (d->customDef == nullptr) {
        CustomIntervalDef* def = nullptr;
#if ZCAL_IS_WIDE
        if (qovzcustLoad(d, &def) != 0 || def == nullptr) return nullptr;
#else
        if (d->noDefinition != 0) return nullptr;
        QovStatus st = zcustLoad(&d->desc, &def);
        if ((st & 0x80000000u) != 0) xprrlog(st);
        if (def == nullptr) {
            d->noDefinition = 1;
            return nullptr;
        }
#endif
        d->customDef = def;
    }
    return d->customDef;
}

/* The rows of a definition, numbered 1 to n. */
struct Rows {
    const CustomIntervalDef* def;
    int64_t n;
    bool hasEnd() const { return def->end != nullptr; }
    bool hasSeason() const { return def->season != nullptr; }
    double begin(int64_t i) const { return def->begin[i - 1]; }
    double endv(int64_t i) const { return def->end[i - 1]; }
    double season(int64_t i) const { return hasSeason() ? def->season[i - 1] : calMiss(); }
    /* End of row i: END(i), else BEGIN(i+1) - 1 (BEGIN(i+1) when missing), .I for the last. */
    double rowEnd(int64_t i) const {
        if (hasEnd()) return endv(i);
        if (i >= n) return calSpecial('I');
        double b = begin(i + 1);
        return calIsMiss(b) ? b : b - 1;
    }
};

static bool rowsOf(CalCustDesc* d, Rows* r) {
    const CustomIntervalDef* def = defOf(d);
    if (def == nullptr || def->begin == nullptr || def->count < 0) return false;
    r->def = def;
    r->n = def->count;
    return true;
}

static int64_t mult(const CalCustDesc* d) {
    return calDescOf(d)->multiplier > 1 ? calDescOf(d)->multiplier : 1;
}
static int64_t shiftOf(const CalCustDesc* d) { return calDescOf(d)->shift; }

static void setMissing(double* a, double* b, double* c) {
    if (a) *a = calMiss();
    if (b) *b = calMiss();
    if (c) *c = calMiss();
}

/* ceil(a / b) for b > 0. */
static int64_t ceilDiv(int64_t a, int64_t b) { return -calFloorDiv(-a, b); }

/*
** The values of row k (a number, or .L for the last row): begin, end as
** the row's end rule gives it, season. 0, or -1 with missing outputs.
*/
extern "C" int32_t ZCUST(GetObsC)(CalCustDesc* d, double* begin, double* end,
                                    double* season, void* table, double k) {
    setMissing(begin, end, season);
    char mk = calMissKind(k);
    if (mk != 0 && mk != 'L') return -1;
#if !ZCAL_IS_WIDE
    if (d != nullptr && defOf(d) == nullptr)
        return customGetObs(&d->desc, begin, end, season, static_cast<OpenCustomTable*>(table), k);
#endif
    Rows r;
    if (!rowsOf(d, &r)) return -1;
    int64_t i = mk == 'L' ? r.n : static_cast<int64_t>(k);
    if (i < 1 || i > r.n) return -1;
    *begin = r.begin(i);
    *season = r.season(i);
    *end = r.rowEnd(i);
    return 0;
}

/* --------------------------------------------------------- Periods */

/*
** Begin, end and season of period k (a number or .L): period 0 holds the
** rows before the first whole period and begins at .M; the open period
** ends at .I. 0, or -1 with missing outputs.
*/
int32_t getIndexC(CalCustDesc* d, double* begin, double* end, double* season, double k) {
    setMissing(begin, end, season);
    char mk = calMissKind(k);
    if (mk != 0 && mk != 'L') return -1;
#if !ZCAL_IS_WIDE
    if (d != nullptr && defOf(d) == nullptr) return getIndex(&d->desc, begin, end, season, k);
#endif
    const int64_t m = mult(d), s = shiftOf(d);
    if (s < 0 || s >= m) return -1;
    Rows r;
    if (!rowsOf(d, &r)) return -1;
    const int64_t n = r.n;
    int64_t P = mk == 'L' ? (m == 1 ? n : ceilDiv(n - s, m)) : static_cast<int64_t>(k);
    const int64_t F = m * (P - 1) + s + 1, L = m * P + s;
    const int64_t Np = r.hasEnd() ? n + 1 : n;
    const int64_t LB = Np - (Np - s - 1) % m;
    if (F <= s) {
        if (F < s - m + 1) return -1;
        int64_t Lp = L > 0 ? L : s;
        if (Lp <= 0) {
            if (n < 1) return -1;
            *end = r.begin(1) - 1;
        } else if (Lp > n) {
            return -1;
        } else if (Lp == n) {
            if (n < 1) return -1;
            *end = r.hasEnd() ? r.endv(n) : calSpecial('I');
        } else {
            *end = r.hasEnd() ? r.endv(Lp) : r.begin(Lp + 1) - 1;
        }
        *begin = calSpecial('M');
        return 0;
    }
    if (F < LB) {
        if (L > n || n < 1) return -1;
        *begin = r.begin(F);
        *end = r.hasEnd() ? r.endv(L) : r.begin(L + 1) - 1;
        if (m == 1 && r.hasSeason()) *season = r.season(F);
        return 0;
    }
    if (F > LB + m - 1) return -1;
    *end = calSpecial('I');
    if (F <= n) {
        *begin = r.begin(F);
        if (m == 1 && F == n && r.hasSeason()) *season = r.season(F);
    } else {
        if (n < 1) return -1;
        *begin = r.endv(n) + 1;
    }
    return 0;
}

/*
** The period that holds x (a number, .F, .M or .L): its index, begin, end
** and season. A date in a gap between rows fails. 0, or -1.
*/
int32_t findIndexC(CalCustDesc* d, double* index, double* begin, double* end, double* season,
                   double x) {
    setMissing(index, begin, end);
    if (season) *season = calMiss();
#if !ZCAL_IS_WIDE
    if (d != nullptr && defOf(d) == nullptr) return calFindByReading(&d->desc, index, begin, end, season, x);
#endif
    char mk = calMissKind(x);
    if (mk == 'F' || mk == 'M') {
        double k = mk == 'F' ? 1 : 0;
        if (getIndexC(d, begin, end, season, k) != 0) return -1;
        *index = k;
        return 0;
    }
    if (mk == 'L') {
        double b, e, s2;
        if (ZCUST(GetObsC)(d, &b, &e, &s2, nullptr, x) != 0) return -1;
        x = b;
        if (calIsMiss(x)) return -1;
    } else if (mk != 0) {
        return -1;
    }
    Rows r;
    if (!rowsOf(d, &r)) return -1;
    const int64_t m = mult(d), s = shiftOf(d);
    if (s < 0 || s >= m) return -1;
    const int64_t n = r.n;
    int64_t row = -1;
    double b = calMiss(), e = calMiss(), se = calMiss();
    int64_t r1 = -1, r9 = -1;
    double B1 = 0, E9 = 0;
    const int64_t last = r.hasEnd() ? n : n - 1;
    if (r.hasEnd() ? n < 1 : n < 2) return -1;
    if ((r.def->flags & QOVECINTC_DEF_ORDERED) != 0) {
        /*
        ** Rows in strict order without missing boundaries: only the last
        ** row that begins at or before x can hold it, and the first BEGIN
        ** and the last end are those of the edge rows.
        */
        r1 = 1; B1 = r.begin(1);
        r9 = last; E9 = r.hasEnd() ? r.endv(last) : r.begin(last + 1) - 1;
        int64_t lo = 1, hi = last, at = 0;
        while (lo <= hi) {
            int64_t mid = lo + (hi - lo) / 2;
            if (r.begin(mid) <= x) { at = mid; lo = mid + 1; }
            else hi = mid - 1;
        }
        if (at >= 1) {
            double ei = r.hasEnd() ? r.endv(at) : r.begin(at + 1) - 1;
            if (x <= ei) { row = at; b = r.begin(at); e = ei; se = r.season(at); }
        }
    } else {
        for (int64_t i = 1; i <= last; ++i) {
            double bi = r.begin(i);
            double ei = r.hasEnd() ? r.endv(i) : r.begin(i + 1) - 1;
            if (!calIsMiss(bi) && r1 < 0) { r1 = i; B1 = bi; }
            if (!calIsMiss(ei)) { r9 = i; E9 = ei; }
            if (!calIsMiss(bi) && !calIsMiss(ei) && bi <= x && x <= ei) {
                row = i; b = bi; e = ei; se = r.season(i);
                break;
            }
        }
    }
    if (row < 0) {
        if (r9 >= 0 && x > E9) {
            row = r9 + 1; b = E9 + 1; e = calSpecial('I');
            se = r.hasEnd() ? calMiss() : r.season(r9 + 1);
        } else if (r1 >= 0 && x < B1) {
            row = r1 - 1; b = calSpecial('M'); e = B1 - 1;
            se = (r1 - 1 >= 1) ? r.season(r1 - 1) : calMiss();
        } else {
            return -1;
        }
    }
    if (m == 1) {
        *index = static_cast<double>(row);
        *begin = b; *end = e;
        if (season) *season = se;
        return 0;
    }
    int64_t P = ceilDiv(row - s, m);
    *index = static_cast<double>(P);
    return getIndexC(d, begin, end, season, static_cast<double>(P));
}

/* ------------------------------------------------------- INTNX family */

/* Begin, end and season of the period n periods from the period of x; false on failure. */
static bool nxFamily(CalCustDesc* d, double x, double n, double* b, double* e, double* s) {
    setMissing(b, e, s);
    char mk = calMissKind(x);
    double idx;
    bool here = calIsMiss(n) || n == 0;
    if (mk == 0 || mk == 'L') {
        if (findIndexC(d, &idx, b, e, s, x) != 0) { setMissing(b, e, s); return false; }
        if (here) return true;
    } else if (mk == 'F' || mk == 'M') {
        if (calIsMiss(n)) return false;
        idx = mk == 'F' ? 1 : 0;
    } else if (mk == 'I') {
        double lb, le, ls;
        if (ZCUST(GetObsC)(d, &lb, &le, &ls, nullptr, calSpecial('L')) != 0) return false;
        double start = calMissKind(le) == 'I' ? lb : le + 1;
        if (findIndexC(d, &idx, b, e, s, start) != 0) { setMissing(b, e, s); return false; }
        if (here) return true;
        if (n > 0) { setMissing(b, e, s); return false; }
    } else {
        return false;
    }
    if (getIndexC(d, b, e, s, std::trunc(idx + n)) != 0) { setMissing(b, e, s); return false; }
    return true;
}

extern "C" double ZCUST(INTNX)(CalCustDesc* d, double x, double n) {
    double b, e, s;
    nxFamily(d, x, n, &b, &e, &s);
    return b;
}

extern "C" double ZCUST(INTNXE)(CalCustDesc* d, double x, double n) {
    double b, e, s;
    nxFamily(d, x, n, &b, &e, &s);
    return e;
}

extern "C" double ZCUST(INTINDEX)(CalCustDesc* d, double x, double n) {
    double b, e, s;
    nxFamily(d, x, n, &b, &e, &s);
    return s;
}

/* Begin, end and season of the period before the period of x. 0, or -1. */
int32_t customINTNXBES(CalCustDesc* d, double* begin, double* end, double* season, double x) {
    return nxFamily(d, x, -1, begin, end, season) ? 0 : -1;
}

/* Periods from the period of a to the period of b; missing when either has none. */
extern "C" double ZCUST(INTCK)(CalCustDesc* d, double a, double b) {
    double ia, ib, x, y, z;
    if (findIndexC(d, &ia, &x, &y, &z, a) != 0 || calIsMiss(ia)) return calMiss();
    if (findIndexC(d, &ib, &x, &y, &z, b) != 0 || calIsMiss(ib)) return calMiss();
    return std::trunc(ib) - std::trunc(ia);
}

/*
** The largest SEASON of a single-row interval with seasons, else missing.
** A table read directly is not grouped: its largest SEASON whatever the
** multiplier.
*/
extern "C" double ZCUST(INTSEAS)(CalCustDesc* d) {
#if !ZCAL_IS_WIDE
    if (d != nullptr && defOf(d) == nullptr) return calSeasonsByReading(&d->desc);
#endif
    Rows r;
    if (!rowsOf(d, &r) || !r.hasSeason()) return calMiss();
    if (mult(d) != 1) return calMiss();
    double best = calMiss();
    for (int64_t i = 1; i <= r.n; ++i) {
        double v = r.season(i);
        if (!calIsMiss(v) && (calIsMiss(best) || v > best)) best = v;
    }
    return best;
}

/* ------------------------------------------------------- Boundaries */

/*
** The first (which <= 0) and last (which >= 0) usable boundary of the
** table, with its row and kind ('B' a BEGIN, 'E' an end, blank none).
** Every output may be null. 0, or -1 when a boundary asked for is missing.
*/
extern "C" int32_t ZCUST(RangeD)(CalCustDesc* d, int32_t which, double* first,
                                   double* firstRow, int32_t* firstKind, double* last,
                                   double* lastRow, int32_t* lastKind, void* table) {
    if (firstRow) *firstRow = -1;
    if (lastRow) *lastRow = -1;
    if (firstKind) *firstKind = ' ';
    if (lastKind) *lastKind = ' ';
    if (first) *first = calMiss();
    if (last) *last = calMiss();
    if (d == nullptr) return -1;
    Rows r;
    if (!rowsOf(d, &r)) return -1;
    if (which <= 0) {
        bool found = false;
        for (int64_t i = 1; i <= r.n && !found; ++i) {
            double b, e, s;
            if (ZCUST(GetObsC)(d, &b, &e, &s, table, static_cast<double>(i)) != 0) break;
            if (!calIsMiss(b) || !calIsMiss(e)) {
                bool isB = !calIsMiss(b);
                if (first) *first = isB ? b : e;
                if (firstRow) *firstRow = static_cast<double>(i);
                if (firstKind) *firstKind = isB ? 'B' : 'E';
                found = true;
            }
        }
        if (!found) return -1;
    }
    if (which >= 0) {
        bool found = false;
        for (int64_t i = r.n; i >= 1 && !found; --i) {
            double b, e, s;
            if (ZCUST(GetObsC)(d, &b, &e, &s, table, static_cast<double>(i)) != 0) break;
            if (!calIsMiss(e) || !calIsMiss(b)) {
                bool isE = !calIsMiss(e);
                if (last) *last = isE ? e : b;
                if (lastRow) *lastRow = static_cast<double>(i);
                if (lastKind) *lastKind = isE ? 'E' : 'B';
                found = true;
            }
        }
        if (!found) return -1;
    }
    return 0;
}

extern "C" int32_t ZCUST(Range)(CalCustDesc* d, int32_t which, double* first, double* last,
                                  void* table) {
    return ZCUST(RangeD)(d, which, first, nullptr, nullptr, last, nullptr, nullptr, table);
}

/*
** The boundary rule of the format: DATETIME 16/16 when a boundary is
** 86400 or more in magnitude, else DATE 9/7; -1 when the first boundary
** (or, for DATE, the last) is missing.
*/
static int32_t boundaryRule(double first, double last, CalChar* name, int16_t* len,
                            int16_t* width, int16_t* minWidth) {
    if (calIsMiss(first)) return -1;
    auto put = [&](const char* f, int16_t w, int16_t sw) {
        *len = static_cast<int16_t>(calPut(name, f, static_cast<int32_t>(std::strlen(f))));
        *width = w;
        *minWidth = sw;
        return 0;
    };
    if (std::fabs(first) >= 86400) return put("DATETIME", 16, 16);
    if (calIsMiss(last)) return -1;
    if (std::fabs(last) >= 86400) return put("DATETIME", 16, 16);
    return put("DATE", 9, 7);
}

#if ZCAL_IS_WIDE
/*
** The format of a custom interval: the format of BEGIN when the table has
** one (widths -1 for none), else the boundary rule. The definition is
** loaded into a copy and not kept.
*/
extern "C" int32_t ZCUST(INTFMT)(CalCustDesc* d, CalChar* name, int16_t* len,
                                 int16_t* defaultWidth, int16_t* minWidth) {
    *len = 0;
    *defaultWidth = 0;
    *minWidth = 0;
    if (d == nullptr) return -1;
    IntervalDesc local = *d;
    int32_t st = 0;
    if (local.customDef == nullptr) {
        CustomIntervalDef* def = nullptr;
        st = static_cast<int32_t>(qovzcustLoad(&local, &def));
        if (def == nullptr) return st != 0 ? st : -1;
        local.customDef = def;
    }
    const CustomIntervalDef* def = local.customDef;
    if (def->fmtLen > 0 && def->fmtName != nullptr) {
        for (int32_t i = 0; i < def->fmtLen; ++i) name[i] = def->fmtName[i];
        *len = static_cast<int16_t>(def->fmtLen);
        int16_t w = static_cast<int16_t>(def->fmtWidth > 0 ? def->fmtWidth : -1);
        *defaultWidth = *minWidth = w;
        return st;
    }
    double first, last;
    if (ZCUST(Range)(&local, 0, &first, &last, nullptr) != 0) return -1;
    return boundaryRule(first, last, name, len, defaultWidth, minWidth);
}
#else
/*
** The format of a custom interval, read from the table itself whether or
** not a definition is loaded: the format of BEGIN with its width (or the
** default and minimum widths of the host's format catalogue, xfrname,
** when the width is 0), else the boundary rule over the table's rows. -1
** when the table cannot be read.
*/
extern "C" int32_t ZCUST(INTFMT)(CalCustDesc* d, CalChar* name, int16_t* len,
                                 int16_t* defaultWidth, int16_t* minWidth) {
    *len = 0;
    *defaultWidth = 0;
    *minWidth = 0;
    if (d == nullptr) return -1;
    OpenCustomTable t;
    if (calOpenCustomTable(&d->desc, &t) != 0) return -1;
    int32_t width = 0, st = 0;
    const int32_t n = calBeginFormat(&t, name, 32, &width);
    if (n > 0) {
        *len = static_cast<int16_t>(n);
        XoFormatInfo fi{};
        if (width > 0) {
            *defaultWidth = *minWidth = static_cast<int16_t>(width);
        } else if (xfrname(name, n, 'F', &fi) == XO_OK) {
            *defaultWidth = static_cast<int16_t>(fi.defaultWidth);
            *minWidth = static_cast<int16_t>(fi.minWidth);
        } else {
            *defaultWidth = *minWidth = -1;   /* a name the host's catalogue does not know */
        }
    } else {
        double first, last;
        st = calBoundsByReading(&t, &first, &last) != 0
                 ? -1 : boundaryRule(first, last, name, len, defaultWidth, minWidth);
    }
    calCloseCustomTable(&t);
    return st;
}
#endif

/* ------------------------------------------------------ Raw row of a date */

/*
** The row that holds x, not grouped by the multiplier: its number as a
** double, or .B before the first boundary, .A after the last, .H in a gap
** (row, begin and end then describe the gap or the open edge); missing
** when none. row must be given; begin and end may be null. -1 when the
** wide build cannot load the definition.
*/
extern "C" double ZCUST(FindRawIndexC)(CalCustDesc* d, double* row, double* begin,
                                       double* end, void* table, double x) {
    double bDummy, eDummy;
    if (begin == nullptr) begin = &bDummy;
    if (end == nullptr) end = &eDummy;
    *begin = calMiss();
    *end = calMiss();
    if (row == nullptr) return calMiss();
    *row = calMiss();
    if (d == nullptr) return calMiss();
    Rows r;
#if ZCAL_IS_WIDE
    if (!rowsOf(d, &r)) return -1;
#else
    if (!rowsOf(d, &r)) return calMiss();
#endif
    if (r.n < 1) return calMiss();
    double f, fr, l, lr;
    int32_t fk, lk;
    auto before = [&]() -> double {
        if (fk == 'B') { *row = fr - 1; *begin = calSpecial('M'); *end = f - 1; return calSpecial('B'); }
        if (fk == 'E') { *row = fr; *begin = calSpecial('M'); *end = f; return fr; }
        return calMiss();
    };
    auto after = [&]() -> double {
        if (lk == 'B') { *row = lr; *begin = l; *end = calSpecial('I'); return lr; }
        if (lk == 'E') { *row = lr + 1; *begin = l + 1; *end = calSpecial('I'); return calSpecial('A'); }
        return calMiss();
    };
    char mk = calMissKind(x);
    if (mk == 'M') {
        if (ZCUST(RangeD)(d, -1, &f, &fr, &fk, nullptr, nullptr, nullptr, table) != 0) return calMiss();
        return before();
    }
    if (mk == 'I') {
        if (ZCUST(RangeD)(d, 1, nullptr, nullptr, nullptr, &l, &lr, &lk, table) != 0) return calMiss();
        return after();
    }
    if (mk != 0) return calMiss();
    if (ZCUST(RangeD)(d, 0, &f, &fr, &fk, &l, &lr, &lk, table) != 0) return calMiss();
    if (x < f) return before();
    if (x == f && fk == 'E') { *row = fr; *begin = calSpecial('M'); *end = f; return fr; }
    if (x == l && lk == 'B') return after();
    if (x > l) return after();
    const int64_t rf = static_cast<int64_t>(fr), rl = static_cast<int64_t>(lr);
    auto hit = [&](int64_t i, double b, double e) {
        *row = static_cast<double>(i); *begin = b; *end = e;
        return static_cast<double>(i);
    };
    if (r.hasEnd()) {
        if (x == f) return hit(rf, r.begin(rf), r.endv(rf));
        if (x == l) return hit(rl, r.begin(rl), r.endv(rl));
        double P = calMiss();
        for (int64_t i = rf; i <= rl; ++i) {
            double bi = r.begin(i), ei = r.endv(i);
            if (i > rf && !calIsMiss(bi) && !calIsMiss(P) && P < x && x < bi) {
                *row = static_cast<double>(i - 1); *begin = P + 1; *end = bi - 1;
                return calSpecial('H');
            }
            if (!calIsMiss(bi) && !calIsMiss(ei) && bi <= x && x <= ei) return hit(i, bi, ei);
            P = ei;
        }
        return calMiss();
    }
    for (int64_t i = rf; i < rl; ++i) {
        double bi = r.begin(i), ei = r.begin(i + 1) - 1;
        if (!calIsMiss(bi) && !calIsMiss(ei) && bi <= x && x <= ei) return hit(i, bi, ei);
    }
    return calMiss();
}

/* ------------------------------------------------ Calls of the interval code */

#if ZCAL_IS_WIDE
double calCustomNX(CalDesc* d, double x, double n) { return ZCUST(INTNX)(d, x, n); }
double calCustomNXE(CalDesc* d, double x, double n) { return ZCUST(INTNXE)(d, x, n); }
double calCustomCK(CalDesc* d, double a, double b) { return ZCUST(INTCK)(d, a, b); }
int32_t calCustomFMT(CalDesc* d, CalChar* name, int16_t* len, int16_t* width, int16_t* minWidth) {
    return ZCUST(INTFMT)(d, name, len, width, minWidth);
}
#else
/* Runs op on a record of d with an empty slot and gives the definition back. */
template <class R, class Op> static R onRecord(CalDesc* d, Op op) {
    NarrowCustomDesc c{*d, nullptr};
    R res = op(&c);
    if (c.customDef != nullptr) zcintcReleaseRef(c.customDef);
    return res;
}
double calCustomNX(CalDesc* d, double x, double n) {
    return onRecord<double>(d, [&](CalCustDesc* c) { return ZCUST(INTNX)(c, x, n); });
}
double calCustomNXE(CalDesc* d, double x, double n) {
    return onRecord<double>(d, [&](CalCustDesc* c) { return ZCUST(INTNXE)(c, x, n); });
}
double calCustomCK(CalDesc* d, double a, double b) {
    return onRecord<double>(d, [&](CalCustDesc* c) { return ZCUST(INTCK)(c, a, b); });
}
int32_t calCustomFMT(CalDesc* d, CalChar* name, int16_t* len, int16_t* width, int16_t* minWidth) {
    return onRecord<int32_t>(d, [&](CalCustDesc* c) {
        return ZCUST(INTFMT)(c, name, len, width, minWidth);
    });
}
#endif

}  // namespace ZCAL_NS
