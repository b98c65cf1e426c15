/*
** The portable interval record of the wide build: writers from a
** descriptor, readers that rebuild the canonical text and parse it, the
** weekend number and three option-letter conversions. Intervals cross
** processes (grid channel, item stores) only in this form.
*/
#include "calbuild.h"

#if ZCAL_IS_WIDE
namespace calw {

static int32_t domainOf(int32_t kind) {
    return kind == 'o' ? 2 : kind == 's' ? 0 : kind == 'u' ? -1 : 1;
}

static int32_t kindOf(int32_t domain) {
    return domain == 0 ? 's' : domain == 2 ? 'o' : domain == -1 ? 'u' : 'd';
}

/* Writes words 0 to 10 from desc; 103 for a custom interval (nothing written). */
extern "C" int32_t zintqov2port(const IntervalDesc* d, PortableInterval* rec) {
    if (d == nullptr || rec == nullptr) return ZINT_S_NULL;
    if (d->code == ZINT_CUSTOM) return ZINT_S_UNKNOWN;
    rec->domain = domainOf(d->kind);
    rec->code = d->code;
    rec->multiplier = d->multiplier;
    rec->shift = d->shift;
    for (int32_t i = 0; i < 7; ++i) rec->weekend[i] = d->weekend[i];
    return 0;
}

/* As zintqov2port, and word 11 receives the descriptor's extra. */
extern "C" int32_t zintqovx2port(const IntervalDesc* d, PortableIntervalExt* rec) {
    if (rec == nullptr) return ZINT_S_NULL;
    int32_t st = zintqov2port(d, &rec->rec);
    if (st == 0) rec->extra = d->extra;
    return st;
}

/*
** Rebuilds the interval text of a built-in record and parses it into the
** cleared descriptor (cleared again on failure). oneAsDigit: a multiplier
** of 1 is written as "1" (else only multipliers above 1 are written).
*/
static int32_t rebuild(const PortableInterval* rec, IntervalDesc* d, bool oneAsDigit) {
    char buf[64];
    int32_t n = 0;
    if (rec->code > 20 && kindOf(rec->domain) == 's') { buf[n++] = 'D'; buf[n++] = 'T'; }
    const char* base = (rec->code >= 0 && rec->code <= 64) ? calBaseName(rec->code) : "NONE";
    for (const char* p = base; *p; ++p) buf[n++] = *p;
    if (rec->code == ZINT_WEEKDAY) {
        int32_t off = 0;
        for (int32_t i = 0; i < 7; ++i) off += rec->weekend[i] == 1;
        int32_t w = 7 - off;
        bool plain = w == 7 || (w == 5 && rec->weekend[0] == 1 && rec->weekend[6] == 1);
        if (!plain) {
            for (int32_t i = 0; i < 7; ++i)
                if (rec->weekend[i] == 1) buf[n++] = static_cast<char>('1' + i);
            buf[n++] = 'W';
        }
    }
    QOVChar digits[16];
    /* NONE takes no multiplier: its text stays NONE so that it parses. */
    if (rec->code != ZINT_NONE && (oneAsDigit ? rec->multiplier != 0 : rec->multiplier > 1)) {
        int32_t k = qovzitos(rec->multiplier, digits);
        for (int32_t i = 0; i < k; ++i) buf[n++] = static_cast<char>(digits[i]);
    }
    if (rec->shift != 0) {
        buf[n++] = '.';
        int32_t k = qovzitos(rec->shift + 1, digits);
        for (int32_t i = 0; i < k; ++i) buf[n++] = static_cast<char>(digits[i]);
    }
    QOVChar text[64];
    calPut(text, buf, n);
    int32_t st = qovzintstr(text, n, d);
    if (st != 0) std::memset(d, 0, sizeof *d);
    return st;
}

/*
** Builds desc from a record: 1001 null descriptor, 103 custom code, 1
** negative multiplier, 2 negative shift, else the parser's status of the
** rebuilt text. After a failure other than 1001 desc is all zero.
*/
extern "C" int32_t zintport2qov(const PortableInterval* rec, IntervalDesc* d) {
    if (d == nullptr) return ZINT_S_NULL;
    std::memset(d, 0, sizeof *d);
    if (rec == nullptr) return ZINT_S_NULL;
    if (rec->code == ZINT_CUSTOM) return ZINT_S_UNKNOWN;
    if (rec->multiplier < 0) return ZINT_S_MULT;
    if (rec->shift < 0) return ZINT_S_SHIFT;
    return rebuild(rec, d, true);
}

/* Fills desc as a custom interval of definition def and service svc, without a parse. */
static void fillCustom(IntervalDesc* d, int32_t domain, int32_t multiplier, int32_t shift,
                       CustomIntervalDef* def, CustomIntervalService* svc) {
    std::memset(d, 0, sizeof *d);
    d->code = ZINT_CUSTOM;
    d->kind = kindOf(domain);
    d->multiplier = multiplier;
    d->shift = shift;
    d->customDef = def;
    d->customService = svc;
}

/*
** As zintport2qov, except that a custom record is accepted into a
** descriptor that already holds a custom interval with a definition: that
** definition and service are kept with the record's kind, multiplier (1
** for 0) and shift, and an empty name.
*/
extern "C" int32_t zintport2qovx(const PortableInterval* rec, IntervalDesc* d) {
    if (d == nullptr) return ZINT_S_NULL;
    if (rec == nullptr) { std::memset(d, 0, sizeof *d); return ZINT_S_NULL; }
    if (rec->code == ZINT_CUSTOM) {
        if (d->code != ZINT_CUSTOM || d->customDef == nullptr) {
            std::memset(d, 0, sizeof *d);
            return ZINT_S_UNKNOWN;
        }
        if (rec->multiplier < 0) { std::memset(d, 0, sizeof *d); return ZINT_S_MULT; }
        if (rec->shift < 0) { std::memset(d, 0, sizeof *d); return ZINT_S_SHIFT; }
        fillCustom(d, rec->domain, rec->multiplier == 0 ? 1 : rec->multiplier, rec->shift,
                   d->customDef, d->customService);
        return 0;
    }
    return zintport2qov(rec, d);
}

/* Builds desc from a record with a definition pointer (custom records need one). */
extern "C" int32_t zintportx2qovx(const PortableIntervalArgs* args, IntervalDesc* d) {
    if (d == nullptr) return ZINT_S_NULL;
    std::memset(d, 0, sizeof *d);
    if (args == nullptr) return ZINT_S_NULL;
    const PortableInterval* rec = &args->rec;
    if (rec->shift < 0) return ZINT_S_SHIFT;
    if (rec->code == ZINT_CUSTOM) {
        if (args->def == nullptr) return ZINT_S_UNKNOWN;
        fillCustom(d, rec->domain, rec->multiplier > 1 ? rec->multiplier : 1, rec->shift,
                   args->def, args->def->service);
        return 0;
    }
    return rebuild(rec, d, false);
}

/* Truncates a double to int32, clamping values beyond its range (NaN gives 0). */
static int32_t toInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

/*
** Builds desc from five doubles: domain, code, multiplier, shift and
** either the weekend number or (code 65) the definition pointer's bytes.
*/
extern "C" int32_t zint5args(double domain, double code, double multiplier, double shift,
                             double fifth, IntervalDesc* d) {
    PortableIntervalArgs args{};
    args.rec.domain = toInt(domain);
    args.rec.code = toInt(code);
    args.rec.multiplier = toInt(multiplier);
    args.rec.shift = toInt(shift);
    if (args.rec.code == ZINT_CUSTOM) {
        std::memcpy(&args.def, &fifth, sizeof args.def);
    } else {
        zinthash2we(toInt(fifth), args.rec.weekend);
    }
    return zintportx2qovx(&args, d);
}

/* Unpacks a weekend number (Sunday bit value 64 .. Saturday 1) into seven flags. */
extern "C" int32_t zinthash2we(int32_t number, int32_t* flags) {
    for (int32_t i = 0; i < 7; ++i) flags[i] = (number >> (6 - i)) & 1;
    return 0;
}

/* Packs seven flags (a flag counts when above 0) into a weekend number. */
extern "C" int32_t zintwe2hash(const int32_t* flags) {
    int32_t n = 0;
    for (int32_t i = 0; i < 7; ++i)
        if (flags[i] > 0) n |= 1 << (6 - i);
    return n;
}

/* One letter of a table by code; a blank and -1 for a code outside it. */
static int32_t letterOf(int32_t n, const char* letters, int32_t first, int32_t step,
                        int32_t count, QOVChar* out) {
    int32_t i = (n - first) / step;
    if (n < first || (n - first) % step != 0 || i >= count) { *out = L' '; return -1; }
    *out = static_cast<QOVChar>(letters[i]);
    return 0;
}

extern "C" int32_t zintflag2align(int32_t n, QOVChar* letter) {
    return letterOf(n, "BMES", 0, 1, 4, letter);
}

extern "C" int32_t zintflag2dc(int32_t n, QOVChar* letter) {
    return letterOf(n, "DC", 0, 1, 2, letter);
}

extern "C" int32_t zintflag2sl(int32_t n, QOVChar* letter) {
    return letterOf(n, "SL", 2, 2, 2, letter);
}

/* Decimal digits of n (with "-" for a negative n), no terminator; returns the count. */
extern "C" int32_t qovzitos(int32_t n, QOVChar* out) {
    static const char digits[] = "0123456789";
    char tmp[12];
    int32_t k = 0;
    int64_t v = n < 0 ? -static_cast<int64_t>(n) : n;
    do { tmp[k++] = digits[v % 10]; v /= 10; } while (v > 0);
    int32_t w = 0;
    if (n < 0) out[w++] = L'-';
    while (k > 0) out[w++] = static_cast<QOVChar>(tmp[--k]);
    return w;
}

}  // namespace calw
#endif
