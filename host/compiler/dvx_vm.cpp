/*
** The interpreter of the method compiler: runs the register bytecode of a
** unit on one execution slot, with missing-value arithmetic, the built-in
** library (math, text, dates, RAND and STREAMINIT) and the slot's storage
** set-up. Called by the compiler object's run operations; re-entrant on a
** slot (nested runs use the slot's own stack) and lock-free across slots.
*/
#include <atomic>
#include <cstdio>
#include <cstdlib>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "dvx_compiler_internal.h"
#include "dvx_exp.h"
#include "dvx_impl.h"

namespace dvx {

/* ------------------------------------------------------ Built-in table */

namespace {
// Each row ties a source name to the operation and selector that carry it out, so a new function
// needs a row here and a case in the routine its operation reaches: math1, math2 or varf for
// numbers, slowStep for texts. The two counts are the fewest and the most arguments, -1 leaving
// the list open, as SUBSTR takes 2 to 3 and CATS 1 or more. The letter is the kind of result, 'n'
// number or 'c' text.
const Builtin kTable[] = {
    {"ABS", 1, 1, 'n', OP_MATH1, M_ABS},
    {"SQRT", 1, 1, 'n', OP_MATH1, M_SQRT},
    {"EXP", 1, 1, 'n', OP_MATH1, M_EXP},
    {"LOG", 1, 1, 'n', OP_MATH1, M_LOG},
    {"LOG10", 1, 1, 'n', OP_MATH1, M_LOG10},
    {"SIN", 1, 1, 'n', OP_MATH1, M_SIN},
    {"COS", 1, 1, 'n', OP_MATH1, M_COS},
    {"TAN", 1, 1, 'n', OP_MATH1, M_TAN},
    {"ARSIN", 1, 1, 'n', OP_MATH1, M_ASIN},
    {"ARCOS", 1, 1, 'n', OP_MATH1, M_ACOS},
    {"ATAN", 1, 1, 'n', OP_MATH1, M_ATAN},
    {"INT", 1, 1, 'n', OP_MATH1, M_INT},
    {"FLOOR", 1, 1, 'n', OP_MATH1, M_FLOOR},
    {"CEIL", 1, 1, 'n', OP_MATH1, M_CEIL},
    {"SIGN", 1, 1, 'n', OP_MATH1, M_SIGN},
    {"PROBNORM", 1, 1, 'n', OP_MATH1, M_PROBNORM},
    {"PROBIT", 1, 1, 'n', OP_MATH1, M_PROBIT},
    {"MISSING", 1, 1, 'n', OP_MATH1, M_MISSING},
    {"YEAR", 1, 1, 'n', OP_MATH1, M_YEAR},
    {"MONTH", 1, 1, 'n', OP_MATH1, M_MONTH},
    {"DAY", 1, 1, 'n', OP_MATH1, M_DAY},
    {"WEEKDAY", 1, 1, 'n', OP_MATH1, M_WEEKDAY},
    {"MOD", 2, 2, 'n', OP_MATH2, M2_MOD},
    {"ROUND", 1, 2, 'n', OP_MATH2, M2_ROUND},
    {"MIN", 1, -1, 'n', OP_VARF, V_MIN},
    {"MAX", 1, -1, 'n', OP_VARF, V_MAX},
    {"SUM", 1, -1, 'n', OP_VARF, V_SUM},
    {"MEAN", 1, -1, 'n', OP_VARF, V_MEAN},
    {"N", 1, -1, 'n', OP_VARF, V_N},
    {"NMISS", 1, -1, 'n', OP_VARF, V_NMISS},
    {"COALESCE", 1, -1, 'n', OP_VARF, V_COALESCE},
    {"MDY", 3, 3, 'n', OP_VARF, V_MDY},
    {"UPCASE", 1, 1, 'c', OP_TFN, TF_UPCASE},
    {"LOWCASE", 1, 1, 'c', OP_TFN, TF_LOWCASE},
    {"TRIM", 1, 1, 'c', OP_TFN, TF_TRIM},
    {"STRIP", 1, 1, 'c', OP_TFN, TF_STRIP},
    {"LEFT", 1, 1, 'c', OP_TFN, TF_LEFT},
    {"LENGTH", 1, 1, 'n', OP_TNUM, TN_LENGTH},
    {"INDEX", 2, 2, 'n', OP_TNUM, TN_INDEX},
    {"NUMVAL", 1, 1, 'n', OP_TNUM, TN_NUMVAL},
    {"CATS", 1, -1, 'c', OP_TVAR, TV_CATS},
    {"CATX", 2, -1, 'c', OP_TVAR, TV_CATX},
    {"SUBSTR", 2, 3, 'c', OP_TVAR, TV_SUBSTR},
    {"RAND", 1, 3, 'n', OPX_SPECIAL, SP_RAND},
    {"STREAMINIT", 1, 1, 'n', OPX_SPECIAL, SP_STREAMINIT},
    {"SETOP", 1, 1, 'n', OPX_SPECIAL, SP_SETOP},
};
}  // namespace

// The comparison is exact, so the caller has to pass the name in upper case: "abs" finds nothing.
const Builtin* findBuiltin(const std::string& n) {
    for (const Builtin& b : kTable)
        if (n == b.name) return &b;
    // Null means the name is not a built-in. A found row lies in the constant table above, so its
    // pointer stays good for the whole program and is not to be freed.
    return nullptr;
}

// The way back from an instruction to its source name. A selector has meaning only inside its own
// operation, so both parts must match; the selector alone could hit a row of another operation.
const char* builtinName(uint16_t op, uint32_t id) {
    for (const Builtin& b : kTable)
        if (b.op == op && b.id == id) return b.name;
    return nullptr;
}

/* ------------------------------------------------------------ Numbers */

namespace {

/* Result of an operation that gave no finite number: a missing operand's own pattern, else standard. */
inline double fixNum(double p, double q) {
    // The left operand wins when both are missing: .A + .B gives .A. With no missing operand, as
    // in 1 / 0, the result becomes the standard missing value.
    if (isMiss(p)) return p;
    if (isMiss(q)) return q;
    return missing();
}

/* Order of missing values among themselves: ._ < . < .A < ... < .Z; all below numbers. */
inline int32_t missRank(double x) {
    // The kind of a missing value sits in the top 24 bits of its NaN pattern, so it is read as an
    // integer; comparing the doubles themselves would be false for whatever NaN. Top bits 0xFFFFFF
    // give rank 0 (._), 0xFFFFFE rank 1 (.) and 0xFFFFFD rank 2 (.A).
    uint64_t top = bitsOf(x) >> 40;
    if (top >= 0xFFFFE6 && top <= 0xFFFFFF) return int32_t(0xFFFFFF - top);
    // A NaN that carries no such mark, for instance 0x7FF8000000000000, ranks with the standard
    // missing value.
    return 1;
}
// A total order over numbers and missing values, returned as -1, 0 or 1. The missing cases must be
// split off, because the plain comparisons are false for a NaN and would report "equal".
inline int32_t cmpNum(double p, double q) {
    bool mp = isMiss(p), mq = isMiss(q);
    if (!mp && !mq) return p < q ? -1 : p > q ? 1 : 0;
    // Two missing values are equal when their ranks are: . against . gives 0, and . against .A
    // gives 1 < 2, so -1.
    if (mp && mq) {
        int32_t a = missRank(p), b = missRank(q);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    // Exactly one side is missing here, and it is the smaller one: . against -1e300 gives -1.
    return mp ? -1 : 1;
}
// Zero and missing both count as false; x == x is what rules out the NaN, since NaN != 0 is true.
inline bool truth(double x) { return x != 0 && x == x; }

/* Days from 1960-01-01 to a civil date and back. */
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day becomes the last day of its year. The month table below then needs no leap case.
    y -= m <= 2;
    // Rounds down for negative years too, as plain division would round towards zero: y = -1 gives
    // (-1 - 399) / 400 = -1, and the year of the era is then 399, inside 0..399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // (153 * mp + 2) / 5 is the number of days before month mp counted from March = 0: April gives
    // 155 / 5 = 31, May 308 / 5 = 61.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and the two constants put day 0 on 1960-01-01. Traced
    // for that date: y = 1959, era 4, yoe 359, doy 306, doe 131427, so 584388 + 131427 - 719468 +
    // 3653 = 0.
    return era * 146097 + doe - 719468 + 3653;
}
// The exact reverse of daysFromCivil, by the same March year and 400-year eras; a change to the
// constants of one has to be made in the other. Day 59 gives doe 131486, yoe 359, doy 365 and mp
// 11, which is 29 February 1960.
void civilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468 - 3653;
    // The same downward rounding as above, so that days before the first era still leave doe in
    // 0..146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Without the three corrections the last days
    // of a four-year group, a century or an era would fall into the next year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The reverse of the month formula: doy 31 gives 157 / 153 = 1, which is April.
    int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

/* Inverse of the standard normal distribution (rational approximation and a Newton step). */
double probit(double p) {
    // Written as a negated range test so that a NaN is refused along with 0 and 1, where the
    // inverse would be infinite.
    if (!(p > 0 && p < 1)) return missing();
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double cc[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    double q, x;
    // Three ranges share the work: in the tails the approximation runs in sqrt(-2 log p), in the
    // middle in p - 0.5, because one fraction would not fit both.
    if (p < 0.02425) {
        q = std::sqrt(-2 * std::log(p));
        x = (((((cc[0] * q + cc[1]) * q + cc[2]) * q + cc[3]) * q + cc[4]) * q + cc[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p > 1 - 0.02425) {
        // The upper tail mirrors the lower one: it works on 1 - p and flips the sign, so that p =
        // 0.99 gives the opposite of p = 0.01.
        q = std::sqrt(-2 * std::log(1 - p));
        x = -(((((cc[0] * q + cc[1]) * q + cc[2]) * q + cc[3]) * q + cc[4]) * q + cc[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else {
        // The factor q makes the middle range odd around one half; p = 0.5 gives q = 0 and x = 0,
        // and the correction below leaves that unchanged.
        q = p - 0.5;
        double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // The error of x, measured as the normal probability of x minus the wanted p.
    double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    // Divides the error by the normal density at x, which is the Newton step.
    double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
    // The divisor adds the second-order term of the correction, so one pass takes the
    // approximation close to the precision of a double.
    return x - u / (1 + x * u / 2);
}

// One-argument numeric functions. The result is a finite number or a missing value, and a missing
// argument comes back with its own kind, so SQRT(.A) is .A.
double math1(uint32_t id, double x) {
    // Has to come before the next test, which would hand a missing argument straight back instead
    // of answering 1.
    if (id == M_MISSING) return isMiss(x) ? 1 : 0;
    if (isMiss(x)) return x;
    double r;
    switch (id) {
        case M_ABS: r = std::fabs(x); break;
        // Arguments outside the domain are turned away before the library call, here and for both
        // logarithms; the arc functions rely on the finite test at the end instead.
        case M_SQRT: r = x < 0 ? missing() : std::sqrt(x); break;
        case M_EXP: r = methodExp(x); break;
        case M_LOG: r = x <= 0 ? missing() : std::log(x); break;
        case M_LOG10: r = x <= 0 ? missing() : std::log10(x); break;
        case M_SIN: r = std::sin(x); break;
        case M_COS: r = std::cos(x); break;
        case M_TAN: r = std::tan(x); break;
        case M_ASIN: r = std::asin(x); break;
        case M_ACOS: r = std::acos(x); break;
        case M_ATAN: r = std::atan(x); break;
        case M_INT: r = std::trunc(x); break;
        case M_FLOOR: r = std::floor(x); break;
        case M_CEIL: r = std::ceil(x); break;
        case M_SIGN: r = x > 0 ? 1 : x < 0 ? -1 : 0; break;
        case M_PROBNORM: r = 0.5 * std::erfc(-x / std::sqrt(2.0)); break;
        case M_PROBIT: r = probit(x); break;
        case M_YEAR: case M_MONTH: case M_DAY: case M_WEEKDAY: {
            // The bound comes before the conversion to an integer, keeping the date arithmetic
            // well inside 64 bits.
            if (std::fabs(x) > 1e9) return missing();
            // Rounds down, not towards zero, so a fraction of a day belongs to the day it lies in:
            // -0.5 is day -1, which is 1959-12-31.
            int64_t z = int64_t(std::floor(x)), y, m, d;
            if (id == M_WEEKDAY) {
                int64_t w = (z + 5) % 7;  /* 1960-01-01 was a Friday: weekday 6 */
                // The remainder of a negative number is negative in C++. Day -6 gives (-6 + 5) % 7
                // = -1, raised to 6, so weekday 7.
                if (w < 0) w += 7;
                return double(w + 1);
            }
            civilFromDays(z, &y, &m, &d);
            r = double(id == M_YEAR ? y : id == M_MONTH ? m : d);
            break;
        }
        default: r = missing(); break;
    }
    // Turns infinities and the library's own NaN into the standard missing value: EXP(1000)
    // overflows and ARSIN(2) is undefined, and both end here.
    return std::isfinite(r) ? r : missing();
}

// MOD and ROUND. A missing first argument is returned before the second is looked at, the same
// precedence as in fixNum.
double math2(uint32_t id, double x, double y) {
    if (isMiss(x)) return x;
    if (isMiss(y)) return y;
    double r;
    if (id == M2_MOD) {
        // fmod keeps the sign of the first argument: MOD(-7, 3) is -1, not 2.
        r = y == 0 ? missing() : std::fmod(x, y);
    } else {
        if (y <= 0) return missing();
        double q = x / y;
        // The tiny factor lifts quotients that fell just below a half because their decimals have
        // no exact binary form. 1.005 / 0.01 comes out a little under 100.5; nudged, it rounds to
        // 101 instead of 100.
        r = std::round(q * (1 + 1e-15)) * y;
        if (y >= 1e-15 && y < 1) {
            /* keep decimal units exact: 0.01 rounds to two decimals */
            double inv = std::round(1 / y);
            // When the unit is one part in a whole number, dividing by that number replaces
            // multiplying by the inexact unit: ROUND(1.005, 0.01) ends as 101 / 100. A unit of 0.3
            // gives inv = 3 and 3 * 0.3 = 0.9, so the product above stands.
            if (std::fabs(inv * y - 1) < 1e-12) r = std::round(q * (1 + 1e-15)) / inv;
        }
    }
    return std::isfinite(r) ? r : missing();
}

// Functions over an argument list. One pass gathers the sum, the extreme and the counts of present
// and missing arguments, and the switch afterwards picks what the function needs. Arguments are
// read in place through their segment and offset.
double varf(uint32_t id, const std::vector<Ref>& refs, char** B) {
    double acc = 0;
    int64_t n = 0, nm = 0;
    double best = 0;
    for (const Ref& rf : refs) {
        double v = *reinterpret_cast<double*>(B[rf.seg] + rf.off);
        if (isMiss(v)) {
            ++nm;
            continue;
        }
        // The first argument that is present settles COALESCE; the rest of the list is not read.
        if (id == V_COALESCE) return v;
        // The first present value starts the extreme. Starting from 0 would make MIN(3, 5) answer
        // 0.
        if (n == 0) best = v;
        if (id == V_MIN && v < best) best = v;
        if (id == V_MAX && v > best) best = v;
        acc += v;
        ++n;
    }
    switch (id) {
        case V_MIN: case V_MAX: return n ? best : missing();
        // Missing arguments are skipped rather than spread: SUM(1, ., 2) is 3 and MEAN of the same
        // list is 1.5. With nothing present the answer is missing, not 0.
        case V_SUM: return n ? (std::isfinite(acc) ? acc : missing()) : missing();
        case V_MEAN: return n ? (std::isfinite(acc / double(n)) ? acc / double(n) : missing()) : missing();
        case V_N: return double(n);
        case V_NMISS: return double(nm);
        case V_COALESCE: return missing();
        case V_MDY: {
            // MDY, unlike the other functions here, accepts no missing argument. Reading refs[0]
            // to refs[2] below rests on the table's fixed count of three.
            if (nm) return missing();
            double m = *reinterpret_cast<double*>(B[refs[0].seg] + refs[0].off);
            double d = *reinterpret_cast<double*>(B[refs[1].seg] + refs[1].off);
            double y = *reinterpret_cast<double*>(B[refs[2].seg] + refs[2].off);
            if (m != std::floor(m) || d != std::floor(d) || y != std::floor(y)) return missing();
            // Bounds the values before they are cast and before the month is used as an index into
            // kDays.
            if (m < 1 || m > 12 || d < 1 || d > 31 || y < -10000 || y > 30000) return missing();
            static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            int64_t yy = int64_t(y);
            bool leap = (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0;
            // kDays allows 29 days in February, and the leap test then refuses the 29th in common
            // years: 29 February 1900 is missing, since 1900 divides by 100 but not by 400, while
            // 29 February 2000 is a date.
            if (d > kDays[int(m) - 1] || (m == 2 && d == 29 && !leap)) return missing();
            return double(daysFromCivil(yy, int64_t(m), int64_t(d)));
        }
        default: return missing();
    }
}

/* Number as text: up to 15 significant digits; missing values as ".", "._", ".A". */
int32_t numText(double v, char* buf, size_t cap) {
    // Writes v into buf and returns the length. A missing value must be caught first, as printf
    // would show it as a NaN. The callers here pass 40 bytes, and the longest number form needs 22
    // characters.
    if (isMiss(v)) {
        int32_t r = missRank(v);
        if (r == 0) return std::snprintf(buf, cap, "._");
        if (r == 1) return std::snprintf(buf, cap, ".");
        return std::snprintf(buf, cap, ".%c", char('A' + r - 2));
    }
    // Also catches negative zero, which would otherwise print as "-0".
    if (v == 0) return std::snprintf(buf, cap, "0");
    // Fifteen digits hide the binary rounding of decimals: 0.1 + 0.2 prints as 0.3.
    return std::snprintf(buf, cap, "%.15g", v);
}

/* ------------------------------------------------------ Random streams */

/* A seed is the whole part of a number below 2^63 in size; missing values and larger numbers are none. */
inline bool seedOf(double v, uint64_t* seed) {
    // The negated comparison refuses a NaN too, and the limit keeps the cast to int64_t defined. A
    // refusal leaves *seed as it was. A negative seed wraps: -1.9 becomes -1, which is stored as
    // 2^64 - 1.
    if (!(std::fabs(v) < 9223372036854775808.0)) return false;
    *seed = uint64_t(int64_t(v));
    return true;
}

// Scrambles 64 bits. Each step can be undone (an addition, shifts folded in by xor, products with
// odd numbers), so different inputs give different outputs; drawUniform builds its keys and its
// values on it.
inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Inversion spends exactly one uniform number on each normal one, so the stream's counter moves by
// one per draw.
double drawNormal(Exec* e, Stream* st) { return probit(drawUniform(e, st)); }

// Gamma draw of scale 1 for a shape above 0, which drawDist checks before calling. Candidates may
// be rejected, so the count of uniform numbers used varies from draw to draw.
double drawGamma(Exec* e, Stream* st, double shape) {
    if (shape < 1) {
        // A shape below 1 is drawn one higher and scaled down by a power of a uniform number:
        // shape 0.5 draws with 1.5 and multiplies by u squared. That u is taken before the inner
        // draw, and swapping the two would change the values a seed gives.
        double u = drawUniform(e, st);
        return drawGamma(e, st, shape + 1) * std::pow(u, 1 / shape);
    }
    // The method of Marsaglia and Tsang: the cube of a shifted normal number, scaled by d, is
    // accepted or rejected against the gamma density.
    double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    // The cap makes the loop end whatever the numbers do; the missing value returned after it is
    // checked by the T and GAMMA cases.
    for (int tries = 0; tries < 1000; ++tries) {
        double x = drawNormal(e, st), v = 1 + c * x;
        // A cube of zero or less cannot be a gamma value and would spoil the logarithm below, so
        // another normal number is drawn.
        if (v <= 0) continue;
        v = v * v * v;
        double u = drawUniform(e, st);
        if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
    }
    return missing();
}

/* One draw of distribution code k (order of the RAND names in code generation). */
double drawDist(Exec* e, Stream* st, uint32_t k, const double* p, int32_t np) {
    // A parameter the call did not give takes its default, so NORMAL with none has mean 0 and
    // deviation 1.
    auto par = [&](int32_t i, double def) { return i < np ? p[i] : def; };
    // A missing parameter makes the result missing before anything is drawn, so the stream does
    // not move. Codes 7 and 8 are let through: the first checks its seed itself and the second
    // reads no parameter.
    for (int32_t i = 0; i < np; ++i)
        if (isMiss(p[i]) && k != 7 && k != 8) return missing();
    switch (k) {
        case 0: {  /* UNIFORM(a, b) */
            double a = par(0, 0), b = par(1, 1);
            // A single parameter is the upper end, not the lower: UNIFORM(5) draws between 0 and
            // 5.
            if (np == 1) { b = a; a = 0; }
            return a + (b - a) * drawUniform(e, st);
        }
        case 1: {  /* NORMAL(mean, sd) */
            double sd = par(1, 1);
            // Refused before the draw, as in the other cases, so a bad parameter leaves the
            // stream's counter alone.
            if (sd < 0) return missing();
            return par(0, 0) + sd * drawNormal(e, st);
        }
        case 2: {  /* EXPONENTIAL(scale) */
            double s = par(0, 1);
            if (s <= 0) return missing();
            // Inversion; the logarithm depends on drawUniform not giving 0.
            return -std::log(drawUniform(e, st)) * s;
        }
        case 3: {  /* CAUCHY(location, scale) */
            double s = par(1, 1);
            if (s <= 0) return missing();
            return par(0, 0) + s * std::tan(M_PI * (drawUniform(e, st) - 0.5));
        }
        case 4: {  /* T(df) */
            double df = par(0, 1);
            if (!(df > 0)) return missing();
            // A chi-square number with df degrees is twice a gamma number of shape df / 2, so df =
            // 4 draws shape 2. The normal number is declared first and therefore drawn first, an
            // order the reproducible sequence depends on.
            double z = drawNormal(e, st), g = drawGamma(e, st, df / 2) * 2;
            return isMiss(g) || g <= 0 ? missing() : z / std::sqrt(g / df);
        }
        case 5: {  /* LOGNORMAL(mean, sd) of the logarithm */
            double sd = par(1, 1);
            if (sd < 0) return missing();
            double r = std::exp(par(0, 0) + sd * drawNormal(e, st));
            // A large mean can overflow the exponential; that gives missing instead of infinity.
            return std::isfinite(r) ? r : missing();
        }
        case 6: {  /* BERNOULLI(p) */
            double q = par(0, 0.5);
            if (q < 0 || q > 1) return missing();
            // With probability 0 the strict comparison cannot hold, so the answer is 0.
            return drawUniform(e, st) < q ? 1 : 0;
        }
        case 7:  /* RESETSEED(seed) */
            // A seed that is refused leaves the stream's seed and counter untouched.
            if (np < 1 || !seedOf(p[0], &st->seed)) return missing();
            st->counter = 0;
            // Taking over the slot's epoch marks the stream as already restarted, so the next
            // drawUniform goes on from this counter.
            st->epoch = e->epoch;
            return 0;
        case 8:  /* REWIND */
            // The seed stays, so while the slot's key values are unchanged the same numbers come
            // again from the first one.
            st->counter = 0;
            st->epoch = e->epoch;
            return 0;
        case 9: {  /* GAMMA(shape, scale) */
            double a = par(0, 1), s = par(1, 1);
            if (a <= 0 || s <= 0) return missing();
            double g = drawGamma(e, st, a);
            // A missing value is returned as it is rather than multiplied by the scale.
            return isMiss(g) ? g : g * s;
        }
        default: return missing();
    }
}

/* ---------------------------------------------------------- Run errors */

/* Journals a run error at generated instruction org of the traced or untraced code. */
QovStatus runError(Exec* e, const Unit& u, bool traced, uint32_t org, const std::string& msg) {
    // The traced and the untraced form have their own position lists, and org indexes the one that
    // belongs to the running code. A wrong flag would report the place of some other instruction.
    const std::vector<uint32_t>& positions = traced ? u.pos : u.fastPos;
    uint32_t pos = org < positions.size() ? positions[org] : 0;
    journalLine(e->journal, QOV_LVL_ERROR,
                msg + " (" + u.label + ", line " + std::to_string(pos >> 12) + ", column " +
                    std::to_string(pos & 0xFFF) + ")");
    return DVX_S_RUNTIME;
}

/* Journals the end of a run of unit u that the host asked for (stopRuns). */
QovStatus stopError(Exec* e, const Unit& u) {
    // A stop has a status of its own, which lets the caller tell it from a run error.
    journalLine(e->journal, QOV_LVL_ERROR, "The run of " + u.label + " was stopped at the host's request.");
    return DVX_S_STOPPED;
}

// The symbol's type decides how the bytes at addr are read, as a double or as a text header, so
// the two must belong together.
void traceValue(Exec* e, const Symbol* s, const char* addr) {
    std::string line = s->name + "=";
    if (s->type == 'n') {
        char buf[40];
        numText(*reinterpret_cast<const double*>(addr), buf, sizeof buf);
        line += buf;
    } else {
        const char* t;
        int64_t n;
        // The view leaves out a variable's padding, so the line ends at its last non-blank
        // character.
        textView(reinterpret_cast<const DvxText*>(addr), &t, &n);
        line.append(t, size_t(n));
    }
    journalLine(e->journal, QOV_LVL_TRACE, line);
}

}  // namespace

/* ---------------------------------------------------------- Texts */

void textView(const DvxText* t, const char** s, int64_t* n) {
    // An unset or empty text is given as a valid empty string, so callers may use the pointer
    // without a null test.
    if (t == nullptr || t->text == nullptr || t->length <= 0 || t->capacity <= 0) {
        *s = "";
        *n = 0;
        return;
    }
    // The length is not trusted beyond the room there is.
    int64_t len = t->length < t->capacity ? t->length : t->capacity;
    // The mark 'T' in the header tells a temporary text from a variable. A temporary keeps
    // trailing blanks as content, while a variable of 8 bytes holding "AB" and six blanks is seen
    // as 2 characters.
    if (t->reserved[0] != 'T')
        while (len > 0 && t->text[len - 1] == ' ') --len;  /* a variable's padding never counts */
    *s = t->text;
    *n = len;
}

// The counterpart of textView for writing: cuts to the target's room and keeps the form of its
// kind. "ABC" put in a variable of 5 becomes "ABC" and two blanks with length 5, in a temporary of
// 5 it has length 3; "ABCDEFG" becomes "ABCDE" in both.
void textSet(DvxText* t, const char* s, int64_t n) {
    // A target without storage is skipped silently; nothing tells the caller.
    if (t == nullptr || t->text == nullptr || t->capacity <= 0) return;
    int64_t m = n < t->capacity ? n : t->capacity;
    // The source may lie inside the target's own bytes, as when a variable is assigned a part of
    // itself, so the copy has to allow overlap.
    if (m > 0) std::memmove(t->text, s, size_t(m));
    if (t->reserved[0] == 'T') {
        t->length = m;
    } else {
        // Blanks overwrite what is left of a longer old value; without them "AB" stored over
        // "WXYZ" would read "ABYZ".
        if (t->capacity > m) std::memset(t->text + m, ' ', size_t(t->capacity - m));
        t->length = t->capacity;
    }
}

// The source's kind decides what counts and the target's kind how it is kept, so a text passes
// between temporaries and variables of different sizes without further care.
void textMove(DvxText* d, const DvxText* src) {
    const char* s;
    int64_t n;
    textView(src, &s, &n);
    textSet(d, s, n);
}

// Sets up a text whose characters follow directly after its header, so the caller must own
// sizeof(DvxText) + room bytes at t.
void textInit(DvxText* t, uint32_t room, uint32_t blank) {
    std::memset(t, 0, sizeof *t);
    t->capacity = room;
    t->text = reinterpret_cast<char*>(t) + sizeof(DvxText);
    // With blank 1 the text is a variable, full of blanks at full length; other values make it a
    // temporary, marked 'T', with the length 0 left by the clearing above.
    if (blank == 1) {
        std::memset(t->text, ' ', room);
        t->length = room;
    } else {
        t->reserved[0] = 'T';
    }
}

// Clears the characters but leaves the length alone, which suits a variable, whose length is its
// full room already.
void textBlank(DvxText* t) {
    if (t->text) std::memset(t->text, ' ', size_t(t->capacity));
}

/* The order of two texts: -1, 0 or 1, the shorter padded with blanks, bytes unsigned. */
int32_t cmpText(const DvxText* a, const DvxText* b) {
    // Compares the common part first and then holds the rest of the longer text against blanks, so
    // "AB" and a temporary "AB" with two more blanks are equal.
    const char *s, *t;
    int64_t n, m;
    textView(a, &s, &n);
    textView(b, &t, &m);
    int64_t k = n < m ? n : m;
    // memcmp compares bytes as unsigned. With no common part it is skipped and the result rests on
    // the loops below.
    int r = k ? std::memcmp(s, t, size_t(k)) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    // A character below the blank makes the longer text the smaller one: "AB" followed by a tab
    // sorts before "AB".
    for (int64_t i = k; i < n; ++i)
        if (s[i] != ' ') return static_cast<unsigned char>(s[i]) < ' ' ? -1 : 1;
    for (int64_t i = k; i < m; ++i)
        if (t[i] != ' ') return static_cast<unsigned char>(t[i]) < ' ' ? 1 : -1;
    return 0;
}

// One number from the stream, computed from the seed, the slot's two key values and the counter
// alone. The same four values therefore give the same number again, on whichever slot they occur.
double drawUniform(Exec* e, Stream* st) {
    // The restart is lazy: a changed epoch on the slot is noticed at a stream's next draw, so
    // nobody has to visit the streams when the epoch moves.
    if (st->epoch != e->epoch) {
        st->counter = 0;
        st->epoch = e->epoch;
    }
    // The nested mixing keeps the parts apart. A plain xor of seed and keys would let equal
    // changes in two of them cancel out.
    uint64_t key = mix64(st->seed ^ mix64(e->keyPos ^ mix64(e->keyState + 0x632BE59BD9B4E019ull)));
    uint64_t x = mix64(key + (st->counter++) * 0xD1B54A32D192ED03ull);
    // Keeps the top 53 bits, as many as a double holds, and divides by 2^53. The added half keeps
    // 0 out, which the logarithm of the exponential draw needs: x >> 11 = 0 gives 2^-54.
    return (double(x >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// RAND for callers that pass the distribution by name at run time; the bytecode's OP_RAND has a
// code in its place, and both end in drawDist.
QovStatus langRand(DvxLangCall* call, double* result) {
    // With a valid result address the value is set to missing next, so the error returns after
    // that leave a defined result behind.
    if (call == nullptr || result == nullptr) return QOV_S_BADARG;
    *result = missing();
    Exec* e = reinterpret_cast<Exec*>(call->exec);
    if (e == nullptr || call->argc < 1 || call->args[0].value == nullptr) return QOV_S_BADARG;
    const char* s;
    int64_t n;
    textView(static_cast<const DvxText*>(call->args[0].value), &s, &n);
    std::string w(s, size_t(n));
    upcase(&w);
    // The place of a name in this list is its code in drawDist's switch, so the two orders must
    // change together. UNIF and NORM are accepted as short forms of the first two.
    static const char* kDist[] = {"UNIFORM", "NORMAL", "EXPONENTIAL", "CAUCHY", "T",
                                  "LOGNORMAL", "BERNOULLI", "RESETSEED", "REWIND", "GAMMA"};
    uint32_t k = 0xFFFF;
    for (uint32_t i = 0; i < 10; ++i)
        if (w == kDist[i] || (i == 0 && w == "UNIF") || (i == 1 && w == "NORM")) k = i;
    if (k == 0xFFFF) return DVX_S_NOTFOUND;
    double p[8];
    int32_t np = 0;
    // Takes at most the eight numbers p has room for; further arguments are ignored.
    for (int64_t i = 1; i < call->argc && np < 8; ++i) {
        const double* v = static_cast<const double*>(call->args[i].value);
        if (v == nullptr) return QOV_S_BADARG;
        p[np++] = *v;
    }
    // A stream made by langStreaminit for this call takes precedence over the slot's own, so the
    // two sequences do not disturb each other.
    Stream* st = call->stream ? static_cast<Stream*>(call->stream) : &e->stream;
    *result = drawDist(e, st, k, p, np);
    // Success means the draw was carried out; bad parameters show in *result as a missing value,
    // not in the status.
    return QOV_OK;
}

// Gives the call a stream of its own, which langRand then uses through call->stream, instead of
// reseeding the slot's stream.
QovStatus langStreaminit(DvxLangCall* call, double* result) {
    if (call == nullptr || call->exec == nullptr || call->argc < 1 || call->args[0].value == nullptr)
        return QOV_S_BADARG;
    Exec* e = reinterpret_cast<Exec*>(call->exec);
    uint64_t seed;
    // A missing seed is an error here, while the STREAMINIT instruction takes it as seed 0.
    if (!seedOf(*static_cast<const double*>(call->args[0].value), &seed)) return QOV_S_BADARG;
    // The stream's memory comes from the slot's pool, so the slot must have its pool by now.
    if (e->pool == nullptr) return DVX_S_ORDER;
    // The zeroed block starts the counter at 0. It is owned by the pool, and the call holds a
    // plain pointer to it.
    auto* st = static_cast<Stream*>(e->pool->alloc(e->pool, sizeof(Stream), QOV_ALLOC_ZERO));
    if (st == nullptr) return QOV_S_NOMEM;
    st->seed = seed;
    st->epoch = e->epoch;
    call->stream = st;
    if (result != nullptr) *result = 0;
    return QOV_OK;
}

/* --------------------------------------------------------- Interpreter */

#define ADDR(s, o) (B[s] + (o))
// These macros work on the local B, the slot's table of segment addresses. An operand is a segment
// number and a byte offset, so code that may change the table must fetch B again before using
// them.
#define NUM(s, o) (*reinterpret_cast<double*>(B[s] + (o)))
#define TXT(s, o) (reinterpret_cast<DvxText*>(B[s] + (o)))

namespace {

/* Whether a R b holds for relation R (0..5: = ^= < <= > >=) of plain values; folds to one compare. */
template <int R, typename T>
__attribute__((always_inline)) inline bool holds(T a, T b) {
    switch (R) {
        case 0: return a == b;
        case 1: return a != b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        default: return a >= b;
    }
}

/* Whether a rel b holds for relation R (0..5: = ^= < <= > >=), missing values ordered. */
template <int R>
inline bool rel(double p, double q) {
    // For two numbers the plain comparison does. A missing value would make it false for nearly
    // every relation, so then the order from cmpNum is compared with 0: . < 5 has order -1 and
    // holds.
    if (__builtin_expect(!__builtin_isunordered(p, q), 1)) return holds<R>(p, q);
    return holds<R>(cmpNum(p, q), int32_t{0});
}

/* rel<R> against a finite number q (an immediate): only p can be missing. */
template <int R>
inline bool relI(double p, double q) {
    // p == p fails only for a NaN, which makes it the cheapest test for a missing value.
    if (__builtin_expect(p == p, 1)) return holds<R>(p, q);
    return R == 1 || R == 2 || R == 3;  /* a missing value is below every number */
}

/* The order of p and q as -1, 0 or 1, missing values ordered; orderI: q is a finite number. */
inline int32_t order(double p, double q) {
    // Two comparisons subtracted give -1, 0 or 1 without a branch: 5 against 3 is 1 - 0.
    if (__builtin_expect(!__builtin_isunordered(p, q), 1)) return int32_t(p > q) - int32_t(p < q);
    return cmpNum(p, q);
}
inline int32_t orderI(double p, double q) {
    if (__builtin_expect(p == p, 1)) return int32_t(p > q) - int32_t(p < q);
    return -1;
}
/* Whether the relation of mask m holds for the order k (see relMask): 0 or 1. */
inline uint8_t holds(uint8_t m, int32_t k) { return uint8_t((m >> (k + 1)) & 1); }

/* The result of an arithmetic operation: r when finite, else the missing value of its operands. */
inline double fixed(double r, double p, double q) { return __builtin_expect(std::isfinite(r), 1) ? r : fixNum(p, q); }

inline double expOf(double v) {
    double r = methodExp(v);
    return std::isfinite(r) ? r : (isMiss(v) ? v : missing());
}

/* The same in a run of unit u: a result that is not finite is recorded as the slot's failure. */
inline double fixedIn(Exec* e, const Unit& u, bool traced, uint32_t org, double r, double p, double q) {
    // The usual case, a finite result, costs one test; the rest is for overflow, division by zero
    // and missing operands alike.
    if (__builtin_expect(std::isfinite(r), 1)) return r;
    // A negative unit means no failure is noted yet, so the first one is kept. The unit's number
    // comes from its distance to the start of the owner's vector, so u must be the element itself,
    // not a copy.
    if (e->failure.unit < 0) noteFailure(e, int32_t(&u - e->owner->units.data()), org, traced, kFailArith, p, q);
    return fixNum(p, q);
}
inline double expIn(Exec* e, const Unit& u, bool traced, uint32_t org, double v) {
    double r = methodExp(v);
    if (__builtin_expect(std::isfinite(r), 1)) return r;
    // Uses the code that EXP would have through OP_MATH1, so the record reads the same whichever
    // way the function ran.
    if (e->failure.unit < 0)
        noteFailure(e, int32_t(&u - e->owner->units.data()), org, traced, kFailMath1 + M_EXP, v, v);
    return isMiss(v) ? v : missing();
}
/* r, the result of function fn of a run of unit u; a missing one is recorded as the slot's failure. */
inline double checkedIn(Exec* e, const Unit& u, bool traced, uint32_t org, int32_t fn, double r, double p, double q) {
    // The result itself passes through unchanged; the slot's record is the one side effect.
    if (__builtin_expect(isMiss(r), 0) && e->failure.unit < 0)
        noteFailure(e, int32_t(&u - e->owner->units.data()), org, traced, fn, p, q);
    return r;
}

/* The whole part of v; NaN and numbers beyond 64 bits give INT64_MIN. */
inline int64_t truncIndex(double v) {
#if defined(__SSE2__)
    // The instruction itself gives INT64_MIN for a NaN and for values out of range, with no test
    // needed. 2.9 becomes 2.
    return _mm_cvttsd_si64(_mm_set_sd(v));
#else
    // Gives the same answers by an explicit range test, since casting such a value in C++ is
    // undefined.
    return std::fabs(v) < 9.0e18 ? int64_t(v) : INT64_MIN;
#endif
}

/* Address of numeric element iv (1-based, as a number) of array a; null when out of range. */
__attribute__((always_inline)) inline double* numElem(const ArrayInfo& a, char** B, double iv) {
    /* iv in [1, count + 1) exactly when its whole part minus one is below count; the
    ** conversion of a NaN or of a number out of range gives INT64_MIN, also refused */
    int64_t n = __builtin_expect(std::fabs(iv) < 9.0e18, 1) ? int64_t(iv) - 1 : -1;
    // One unsigned comparison checks both ends: a subscript of 0.5 has whole part 0, so n = -1,
    // which turns into a huge number. With 3 elements 3.9 still means element 3, and 4 is refused.
    if (__builtin_expect(uint64_t(n) >= uint64_t(a.count), 0)) return nullptr;
    // Evenly spaced elements are found by multiplication.
    if (__builtin_expect(a.contiguous, 1))
        return reinterpret_cast<double*>(B[a.base.seg] + a.base.off + uint64_t(n) * a.stride);
    // Elements that are bound to scattered variables have an address of their own each.
    const Ref& r = a.elems[size_t(n)];
    return reinterpret_cast<double*>(B[r.seg] + r.off);
}

// Shows the subscript with its constant offset already added. The returned status has to be passed
// on, as the message alone does not end the run.
QovStatus subscriptError(Exec* e, const Unit& u, bool traced, uint32_t org, double iv, const ArrayInfo& a) {
    char buf[40];
    numText(iv, buf, sizeof buf);
    return runError(e, u, traced, org,
                    "The subscript " + std::string(buf) + " is out of range for the array " + a.sym->name + ".");
}

/*
** The instructions without a handler of their own, run by their generated
** operation: one step of in on slot e. Returns 0, or the status of a run
** error (journaled). Kept out of the interpreter so that its handlers keep
** the instruction pointer and the address table in registers.
*/
__attribute__((noinline)) QovStatus slowStep(Exec* e, const Unit& u, bool traced, const LIns& in) {
    Compiler* c = e->owner;
    // Taken once per step; the cases that run other code and go on using operands of their own
    // fetch it again.
    char** B = e->bases.data();
    QovStatus status = QOV_OK;
        switch (in.sop) {
            case OP_NOP: break;
            case OP_POW: {
                double p = NUM(in.sb, in.b), q = NUM(in.sc, in.c);
                // Two steps on purpose: fixed settles the value, and checkedIn notes the failure
                // if that value is missing.
                NUM(in.sa, in.a) = checkedIn(e, u, traced, in.org, kFailPower, fixed(std::pow(p, q), p, q), p, q);
                break;
            }
            // NOT of a missing value is 1, because missing counts as false. The logical operations
            // here give 1 or 0 and do not pass a missing value on.
            case OP_NOT: NUM(in.sa, in.a) = truth(NUM(in.sb, in.b)) ? 0 : 1; break;
            case OP_AND: NUM(in.sa, in.a) = (truth(NUM(in.sb, in.b)) && truth(NUM(in.sc, in.c))) ? 1 : 0; break;
            case OP_OR: NUM(in.sa, in.a) = (truth(NUM(in.sb, in.b)) || truth(NUM(in.sc, in.c))) ? 1 : 0; break;
// Comparisons go through cmpNum, so a missing value equals one of its own kind and lies below the
// numbers; the result is 1 or 0.
#define CMP(OPC, REL)                                                         \
    case OPC: NUM(in.sa, in.a) = (cmpNum(NUM(in.sb, in.b), NUM(in.sc, in.c)) REL 0) ? 1 : 0; break;
            CMP(OP_EQ, ==)
            CMP(OP_NE, !=)
            CMP(OP_LT, <)
            CMP(OP_LE, <=)
            CMP(OP_GT, >)
            CMP(OP_GE, >=)
#undef CMP
            case OP_MATH1: {
                // The argument is copied out first, because the result may overwrite its place
                // while the failure record still needs it.
                double x = NUM(in.sb, in.b);
                // The base plus the function's selector tells later which function gave up; the
                // argument fills both operand places of the record.
                NUM(in.sa, in.a) = checkedIn(e, u, traced, in.org, kFailMath1 + int32_t(in.x), math1(in.x, x), x, x);
                break;
            }
            case OP_MATH2: {
                double x = NUM(in.sb, in.b), y = NUM(in.sc, in.c);
                NUM(in.sa, in.a) = checkedIn(e, u, traced, in.org, kFailMath2 + int32_t(in.x), math2(in.x, x, y), x, y);
                break;
            }
            // Here in.b holds the function and in.x the number of the argument list.
            case OP_VARF: NUM(in.sa, in.a) = varf(in.b, c->lists[in.x].refs, B); break;
            case OP_RAGET:
            case OP_RASET: {
                // An array parameter is a base address and a count kept in the frame; the same
                // instruction serves whatever array the caller passed.
                auto* ref = reinterpret_cast<ArrayRef*>(ADDR(SEG_FRAME, in.x));
                // The field in.c is unsigned but holds a signed offset: 0xFFFFFFFF is -1, as for
                // x[i-1], hence the cast before it is added.
                double iv = NUM(in.sb, in.b) + double(int32_t(in.c));
                // Tested as doubles before the conversion, and negated so that a missing subscript
                // fails as well.
                if (!(iv >= 1 && iv < double(ref->count) + 1)) {
                    std::string name = "?";
                    // The name is looked up when the error is reported, so good subscripts do not
                    // pay for it.
                    for (const auto& ap : u.arrayParams)
                        if (ap.first == in.x) name = ap.second;
                    char buf[40];
                    numText(iv, buf, sizeof buf);
                    status = runError(e, u, traced, in.org, "The subscript " + std::string(buf) +
                                                                " is out of range for the array parameter " + name + ".");
                    return status;
                }
                // Steps by whole doubles, which is why OP_UCALL lets through only arrays with a
                // stride of 8.
                double* p = ref->base + (int64_t(iv) - 1);
                if (in.sop == OP_RAGET) NUM(in.sa, in.a) = *p;
                else *p = NUM(in.sa, in.a);
                break;
            }
            case OP_RADIM:
                NUM(in.sa, in.a) = double(reinterpret_cast<ArrayRef*>(ADDR(SEG_FRAME, in.x))->count);
                break;
            case OP_AGET2:
            case OP_ASET2:
            case OP_TAGET2:
            case OP_TASET2: {
                const ArrayInfo& a = c->arrays[in.x];
                double iv = NUM(in.sb, in.b), jv = NUM(in.sc, in.c);
                // The number of rows follows from the element count: 12 elements in 4 columns are
                // 3 rows.
                int64_t cols = a.cols > 0 ? a.cols : 1, rows = a.count / cols;
                // Both subscripts are checked on their own. In 4 columns (1, 5) would otherwise
                // reach index 4, which is element (2, 1).
                if (!(iv >= 1 && iv < double(rows) + 1 && jv >= 1 && jv < double(cols) + 1)) {
                    char bi[40], bj[40];
                    numText(iv, bi, sizeof bi);
                    numText(jv, bj, sizeof bj);
                    status = runError(e, u, traced, in.org, "The subscripts (" + std::string(bi) + ", " + bj +
                                                                ") are out of range for the array " + a.sym->name + ".");
                    return status;
                }
                // With 4 columns (2, 3) gives 1 * 4 + 2 = 6, the seventh element.
                char* p = elemAddr(a, B, (int64_t(iv) - 1) * cols + (int64_t(jv) - 1));  /* row after row */
                if (in.sop == OP_AGET2) {
                    NUM(in.sa, in.a) = *reinterpret_cast<double*>(p);
                } else if (in.sop == OP_ASET2) {
                    *reinterpret_cast<double*>(p) = NUM(in.sa, in.a);
                } else if (in.sop == OP_TAGET2) {
                    // Texts are copied by textMove, so the element's and the target's own rooms
                    // and padding are respected.
                    textMove(TXT(in.sa, in.a), reinterpret_cast<DvxText*>(p));
                } else {
                    textMove(reinterpret_cast<DvxText*>(p), TXT(in.sa, in.a));
                }
                break;
            }
            case OP_TAGET:
            case OP_TASET: {
                const ArrayInfo& a = c->arrays[in.x];
                double iv = NUM(in.sb, in.b) + double(int32_t(in.c));  /* subscript plus its constant offset */
                if (!(iv >= 1 && iv < double(a.count) + 1)) {
                    // The value reported is the sum tested above, not the bare register.
                    status = subscriptError(e, u, traced, in.org, iv, a);
                    return status;
                }
                char* p = elemAddr(a, B, int64_t(iv) - 1);
                if (in.sop == OP_TAGET) textMove(TXT(in.sa, in.a), reinterpret_cast<DvxText*>(p));
                else textMove(reinterpret_cast<DvxText*>(p), TXT(in.sa, in.a));
                break;
            }
            case OP_TMOV: textMove(TXT(in.sa, in.a), TXT(in.sb, in.b)); break;
            case OP_TCAT: {
                DvxText* d = TXT(in.sa, in.a);
                const char *s, *t;
                int64_t n, m;
                textView(TXT(in.sb, in.b), &s, &n);
                textView(TXT(in.sc, in.c), &t, &m);
                // The first text takes what room it needs and the second what is left. With room
                // for 5, "ABC" and "DEF" give k = 3, r = 2 and "ABCDE".
                int64_t k = n < d->capacity ? n : d->capacity;
                std::memmove(d->text, s, size_t(k));
                int64_t r = m < d->capacity - k ? m : d->capacity - k;
                if (r > 0) std::memmove(d->text + k, t, size_t(r));
                // Sets the exact length and adds no blanks, the form of a temporary text.
                d->length = k + (r > 0 ? r : 0);
                break;
            }
// Goes through cmpText, so texts that differ in trailing blanks alone are equal.
#define TCMP(OPC, REL)                                                                     \
    case OPC: NUM(in.sa, in.a) = (cmpText(TXT(in.sb, in.b), TXT(in.sc, in.c)) REL 0) ? 1 : 0; break;
            TCMP(OP_TEQ, ==)
            TCMP(OP_TNE, !=)
            TCMP(OP_TLT, <)
            TCMP(OP_TLE, <=)
            TCMP(OP_TGT, >)
            TCMP(OP_TGE, >=)
#undef TCMP
            case OP_TFN: {
                DvxText* d = TXT(in.sa, in.a);
                const char* s;
                int64_t n;
                textView(TXT(in.sb, in.b), &s, &n);
                // LEFT drops leading blanks, TRIM trailing ones and STRIP both. The view's start
                // moves along inside the source, which is not changed.
                if (in.x == TF_STRIP || in.x == TF_LEFT)
                    while (n > 0 && *s == ' ') { ++s; --n; }
                if (in.x == TF_STRIP || in.x == TF_TRIM)
                    while (n > 0 && s[n - 1] == ' ') --n;
                textSet(d, s, n);
                // The letters are changed in the target after the copy. Bytes outside the plain
                // ASCII letters stay as they are.
                if (in.x == TF_UPCASE || in.x == TF_LOWCASE)
                    for (int64_t i = 0; i < d->length; ++i) {
                        char ch = d->text[i];
                        if (in.x == TF_UPCASE && ch >= 'a' && ch <= 'z') d->text[i] = char(ch - 32);
                        if (in.x == TF_LOWCASE && ch >= 'A' && ch <= 'Z') d->text[i] = char(ch + 32);
                    }
                break;
            }
            case OP_TNUM: {
                const char *s, *t;
                int64_t n, m;
                textView(TXT(in.sb, in.b), &s, &n);
                double r = 0;
                while (n > 0 && s[n - 1] == ' ' && in.x != TN_INDEX) --n;
                // Trailing blanks are gone by now, so the length of a blank text is 0.
                if (in.x == TN_LENGTH) r = double(n);
                else if (in.x == TN_MISSING) r = n == 0 ? 1 : 0;
                else if (in.x == TN_INDEX) {
                    textView(TXT(in.sc, in.c), &t, &m);
                    r = 0;
                    // An empty search text, or one longer than the text searched, is not found and
                    // gives 0.
                    if (m > 0 && m <= n)
                        for (int64_t i = 0; i + m <= n; ++i)
                            if (std::memcmp(s + i, t, size_t(m)) == 0) {
                                // Positions count from 1: INDEX("ABCABC", "CA") is 3.
                                r = double(i + 1);
                                break;
                            }
                } else {
                    while (n > 0 && *s == ' ') { ++s; --n; }
                    char buf[64];
                    // A blank text is no number, and one of 64 characters or more does not fit the
                    // buffer with its end mark; both give missing.
                    if (n == 0 || n >= int64_t(sizeof buf)) r = missing();
                    else {
                        // strtod needs a terminated string, and the text's characters are not
                        // terminated.
                        std::memcpy(buf, s, size_t(n));
                        buf[n] = 0;
                        char* end;
                        r = std::strtod(buf, &end);
                        // The whole text has to be a number: "12x" stops at the x, and "."
                        // converts nothing, so both are missing. "1e999" becomes infinite and is
                        // missing too.
                        if (*end != 0 || !std::isfinite(r)) r = missing();
                    }
                }
                NUM(in.sa, in.a) = r;
                break;
            }
            case OP_TVAR: {
                DvxText* d = TXT(in.sa, in.a);
                const RefList& l = c->lists[in.x];
                if (in.b == TV_SUBSTR) {
                    const char* s;
                    int64_t n;
                    textView(TXT(l.refs[0].seg, l.refs[0].off), &s, &n);
                    double p = NUM(l.refs[1].seg, l.refs[1].off);
                    double len = l.refs.size() > 2 ? NUM(l.refs[2].seg, l.refs[2].off) : double(n);
                    // A missing position or length, a position before 1 or a negative length gives
                    // an empty text rather than a run error.
                    if (isMiss(p) || isMiss(len) || p < 1 || len < 0) {
                        textSet(d, "", 0);
                        break;
                    }
                    /* a position past the end gives a blank text, a length past the end the rest */
                    int64_t from = p - 1 >= double(n) ? n : int64_t(p) - 1;
                    // Compared as doubles, so a huge length is not converted. SUBSTR("ABCDE", 4,
                    // 10) has from = 3 and cnt = 2, which gives "DE".
                    int64_t cnt = len >= double(n - from) ? n - from : int64_t(len);
                    textSet(d, s + from, cnt);
                    break;
                }
                // The pieces are collected here first, so a target that is also one of the
                // arguments is still intact when it is read.
                std::string out;
                std::string sep;
                size_t first = 0;
                // CATX takes its first argument as the separator, so the pieces start at the
                // second.
                if (in.b == TV_CATX) {
                    const char* s;
                    int64_t n;
                    textView(TXT(l.refs[0].seg, l.refs[0].off), &s, &n);
                    sep.assign(s, size_t(n));
                    first = 1;
                }
                bool any = false;
                for (size_t k = first; k < l.refs.size(); ++k) {
                    const char* s;
                    int64_t n;
                    char buf[40];
                    // A number joins in the form numText gives it, without a conversion by the
                    // caller.
                    if (l.types[k] == 'n') {
                        n = numText(NUM(l.refs[k].seg, l.refs[k].off), buf, sizeof buf);
                        s = buf;
                    } else {
                        textView(TXT(l.refs[k].seg, l.refs[k].off), &s, &n);
                    }
                    if (in.b != TV_NUMTEXT) {
                        while (n > 0 && *s == ' ') { ++s; --n; }
                        while (n > 0 && s[n - 1] == ' ') --n;
                    }
                    // CATX leaves out blank texts and the standard missing value, so CATX(",",
                    // "A", ., "B") is "A,B". A special one such as .A has two characters and is
                    // kept; CATS keeps both kinds.
                    if (in.b == TV_CATX && (n == 0 || (n == 1 && *s == '.' && l.types[k] == 'n'))) continue;
                    // The separator goes before a piece once something has been written, which
                    // leaves none at either end.
                    if (in.b == TV_CATX && any) out += sep;
                    out.append(s, size_t(n));
                    any = true;
                }
                textSet(d, out.data(), int64_t(out.size()));
                break;
            }
            case OP_RCALL: {
                Site* st = c->sites[in.x].get();
                DvxCall call{};
                call.compiler = reinterpret_cast<DvxCompiler*>(c);
                call.site = st;
                call.bases = B;
                call.context = st->fn->desc.context;
                call.exec = reinterpret_cast<DvxExec*>(e);
                call.slot = e->slot;
                // The first entry of args is the place of the result, so the count passed on is
                // one less.
                call.argc = int32_t(st->args.size() - 1);
                // The object's address is read from its variable at the moment of the call.
                if (st->hasInstance) call.instance = *reinterpret_cast<void**>(ADDR(st->instance.seg, st->instance.off));
                // Presets the result, so that a function which returns without setting it gives
                // missing and not the value of an earlier call.
                if (st->fn->desc.fnClass == DVX_CLASS_NUMERIC) NUM(st->args[0].ref.seg, st->args[0].ref.off) = missing();
                // A function without code to run counts as having succeeded.
                int32_t rc = st->fn->desc.run ? st->fn->desc.run(&call) : 0;
                // The called function may run more code on this slot, so the table's address is
                // fetched again.
                B = e->bases.data();
                if (rc != 0) {
                    status = runError(e, u, traced, in.org, "The function " + st->fn->name + " failed.");
                    return status;
                }
                break;
            }
            case OP_UCALL: {
                Site* st = c->sites[in.x].get();
                Function* f = c->functions[size_t(st->unit)].get();
                // The callee's frame starts right after the caller's on the slot's stack. It is
                // the same place that enterUnit records in e->sp.
                char* nf = B[SEG_FRAME] + u.frameSize;
                const Unit& cu = c->units[size_t(f->unit)];
                // Checked here although enterUnit checks as well, because the arguments are
                // written into the new frame before that call.
                if (nf + cu.frameSize > e->stack + e->stackSize) {
                    status = runError(e, u, traced, in.org, "Calls are nested too deeply.");
                    // runError returns the general status; the more exact one replaces it.
                    status = DVX_S_NESTING;
                    return status;
                }
                for (size_t k = 0; k < st->args.size(); ++k) {
                    const SiteArg& a = st->args[k];
                    char* p = nf + a.param.off;
                    if (f->params[k].isArray) {
                        auto* ref = reinterpret_cast<ArrayRef*>(p);
                        // An array parameter handed on to another function: its base and count are
                        // copied, so the inner callee reaches the same elements.
                        if (a.passRef) {
                            *ref = *reinterpret_cast<const ArrayRef*>(ADDR(a.ref.seg, a.ref.off));
                            continue;
                        }
                        const ArrayInfo& ai = c->arrays[size_t(a.arrayId)];
                        // The callee steps through the array as plain doubles, so elements that
                        // are scattered, spaced out or text cannot be passed.
                        if (!ai.contiguous || ai.type != 'n' || ai.stride != 8) {
                            status = runError(e, u, traced, in.org, "The array " + ai.sym->name +
                                                                        " has elements bound to other variables "
                                                                        "and cannot be passed to " + f->key + ".");
                            return status;
                        }
                        // The callee works on the caller's own elements, so its changes show at
                        // once and need no copy back.
                        ref->base = reinterpret_cast<double*>(ADDR(ai.base.seg, ai.base.off));
                        ref->count = ai.count;
                    } else if (a.desc.type == 'n') {
                        *reinterpret_cast<double*>(p) = NUM(a.ref.seg, a.ref.off);
                    } else {
                        auto* t = reinterpret_cast<DvxText*>(p);
                        // The frame holds whatever earlier calls left there, so the header is
                        // built anew. Without the mark 'T' it is a variable of the parameter's
                        // declared length.
                        std::memset(t, 0, sizeof *t);
                        t->capacity = f->params[k].charLen;
                        t->length = t->capacity;
                        t->text = p + sizeof(DvxText);
                        const char* s;
                        int64_t n;
                        textView(TXT(a.ref.seg, a.ref.off), &s, &n);
                        // A longer argument is cut to the parameter's length and a shorter one
                        // filled with blanks.
                        textSet(t, s, n);
                    }
                }
                QovStatus st2 = runUnit(e, f->unit, nf);
                // The error is in the journal already and is passed up as it is; results and
                // changed arguments are not copied back.
                if (st2 != QOV_OK) {
                    status = st2;
                    return status;
                }
                // A function leaves its result at the very start of its frame, which is still
                // readable because nothing has run there since.
                if (f->kind == U_FUNCTION) {
                    if (f->retChar) {
                        const char* s;
                        int64_t n;
                        textView(reinterpret_cast<DvxText*>(nf), &s, &n);
                        textSet(TXT(st->result.seg, st->result.off), s, n);
                    } else {
                        NUM(st->result.seg, st->result.off) = *reinterpret_cast<double*>(nf);
                    }
                }
                // Changed arguments are copied back after the call, in argument order. If one
                // variable was passed twice, the later copy stands.
                for (const SiteArg& a : st->args) {
                    if (!a.writeBack) continue;
                    char* p = nf + a.param.off;
                    if (a.desc.type == 'n') {
                        NUM(a.ref.seg, a.ref.off) = *reinterpret_cast<double*>(p);
                    } else {
                        const char* s;
                        int64_t n;
                        textView(reinterpret_cast<DvxText*>(p), &s, &n);
                        textSet(TXT(a.ref.seg, a.ref.off), s, n);
                    }
                }
                break;
            }
            case OP_RUNM: {
                // Runs a block of a method on the same slot, with its frame after this one. The
                // status comes back as it is, a stop by the host included.
                QovStatus st2 = runMethodBlock(e, c->methods[in.x].get(), int32_t(in.b));
                B = e->bases.data();
                if (st2 != QOV_OK) {
                    status = st2;
                    return status;
                }
                break;
            }
            case OP_RAND: {
                const RefList& l = c->lists[in.x];
                // Four places are enough, as the built-in table allows RAND three arguments at
                // most.
                double p[4];
                int32_t np = 0;
                for (const Ref& r : l.refs) p[np++] = NUM(r.seg, r.off);
                // The distribution's code is fixed in in.b, so no name is looked up while the code
                // runs.
                NUM(in.sa, in.a) = drawDist(e, &e->stream, in.b, p, np);
                break;
            }
            case OP_STREAMINIT: {
                double s = NUM(in.sa, in.a);
                if (isMiss(s)) {
                    // A missing seed means seed 0 here.
                    e->stream.seed = 0;
                } else if (!seedOf(s, &e->stream.seed)) {
                    // A seed out of range is a run error and leaves the old seed in place.
                    char buf[40];
                    numText(s, buf, sizeof buf);
                    return runError(e, u, traced, in.org,
                                    "The seed " + std::string(buf) + " is out of range (below 2**63 in size).");
                }
                // Starts the slot's sequence over even when the seed is the same as before.
                e->stream.counter = 0;
                e->stream.epoch = e->epoch;
                break;
            }
            case OP_SETOP:
                // A running unit keeps the code form it started with. Switching printing on
                // therefore takes effect in units entered later, while switching it off also
                // silences the trace instructions of this run.
                if (e->quick == 0) e->print = in.x == 1 ? 1 : in.x == 2 ? 2 : 0;  /* a quick run leaves printing */
                break;
            case OP_FILLM: {
                // Sets in.x numbers in a row, 8 bytes apart, to the standard missing value.
                double m = missing();
                for (uint32_t k = 0; k < in.x; ++k) NUM(in.sa, in.a + 8 * k) = m;
                break;
            }
            case OP_TINIT: textInit(TXT(in.sa, in.a), in.x, in.b); break;
            case OP_TBLANK: textBlank(TXT(in.sa, in.a)); break;
            default:
                status = runError(e, u, traced, in.org, "Bad instruction.");
                return status;
        }
    return status;
}

/*
** The handler table, published by the first lowering that asks for it; any
** thread may be first, so the pointer is atomic (every thread stores the
** same table).
*/
std::atomic<const void* const*> gHandlers{nullptr};

/*
** The interpreter proper. With e null it only publishes its handler table
** (gHandlers) and returns. Otherwise runs unit u in the frame runUnit set up.
*/
QovStatus interpret(Exec* e, const Unit* up) {
// The address of a label can be taken only inside the function that holds it, which is why the
// table is built here and published by a call with no slot.
#define DVX_LOP_LABEL(n) &&H_##n,
    // The table follows the order of the DVX_LOPS list, which also names the run forms in
    // disassemble.
    static const void* const kHandlers[L_COUNT] = {DVX_LOPS(DVX_LOP_LABEL)};
#undef DVX_LOP_LABEL
    if (e == nullptr) {
        // The release store pairs with the acquire load in runHandlers, so a thread that sees the
        // pointer also sees the filled table.
        gHandlers.store(kHandlers, std::memory_order_release);
        return QOV_OK;
    }
    Compiler* c = e->owner;
    const Unit& u = *up;
    char** B = e->bases.data();
    QovStatus status = QOV_OK;
    // Decided once at entry, because the two forms have separate code and positions; changing over
    // in mid-run would leave pc pointing into the wrong list.
    const bool traced = e->print != 0 && e->quick == 0;
    const LIns* const code = traced ? u.run.data() : u.runFast.data();
    // Copies of the table addresses are kept in locals for speed and fetched again after each
    // H_SLOW step.
    const ArrayInfo* A = c->arrays.data();
    const LIns* pc = code;
    double* ep;
    double* ep2;
    double acc = 0;  /* the result of the last instruction that writes acc */

// Each instruction carries the address of its own handler, so there is no central loop and no
// check for the end of the code. The list must end in an instruction that leaves it, such as a
// return.
#define NEXT()             \
    do {                   \
        ++pc;              \
        goto* pc->h;       \
    } while (0)
/* a jump back (a loop's next pass) first tests whether the host asked the run to end, unless the
** loop ends by itself within a bounded number of passes (quiet) */
#define JUMP(t)                                                                     \
    do {                                                                            \
        const LIns* to_ = code + (t);                                               \
        if (__builtin_expect(to_ <= pc, 0) && !to_->quiet && e->stop.load(std::memory_order_relaxed)) \
            goto stopped;                                                           \
        pc = to_;                                                                   \
        goto* pc->h;                                                                \
    } while (0)
/* ep = element E (or E2) of the current instruction, or a run error. */
#define ELEM(EP, ARR, SI, I, K, ORG)                                                   \
    do {                                                                               \
        double iv_ = NUM(pc->SI, pc->I) + pc->K;                                       \
        EP = numElem(A[pc->ARR], B, iv_);                                              \
        if (EP == nullptr) {                                                           \
            status = subscriptError(e, u, traced, pc->ORG, iv_, A[pc->ARR]);           \
            goto done;                                                                 \
        }                                                                              \
    } while (0)
/* The same on a contiguous array whose place the instruction carries. */
#define CELEM(EP, SI, I, K, N, SE, EO, ARR, ORG)                                       \
    do {                                                                               \
        double iv_ = NUM(pc->SI, pc->I) + pc->K;                                       \
        uint64_t n_ = uint64_t(truncIndex(iv_)) - 1;                                  \
        if (__builtin_expect(n_ >= pc->N, 0)) {                                        \
            status = subscriptError(e, u, traced, pc->ORG, iv_, A[pc->ARR]);           \
            goto done;                                                                 \
        }                                                                              \
        EP = reinterpret_cast<double*>(B[pc->SE] + pc->EO) + n_;                       \
    } while (0)
// The C forms take the array's place and size from the instruction itself; AELEM goes through the
// array's record instead. The second set of fields serves instructions that read two elements.
#define ELEM1() CELEM(ep, si, i, k, n, se, e, arr, org)
#define ELEM2() CELEM(ep2, si2, i2, k2, n2, se2, e2, arr2, org2)
#define AELEM() ELEM(ep, arr, si, i, k, org)
// D is the target, or the value tested by a jump; P and Q are the two operands. They read the
// current pc, so they must come before it moves.
#define D() NUM(pc->sa, pc->a)
#define P() NUM(pc->sb, pc->b)
#define Q() NUM(pc->sc, pc->c)
/* d = V, the value also kept in acc for an instruction that reads it next (see writesAcc) */
#define SETD(V)              \
    do {                     \
        double r_ = (V);     \
        D() = r_;            \
        acc = r_;            \
    } while (0)

/* the arithmetic of a handler: a result that is not finite is recorded as the slot's failure */
#define fixed(R, P, Q) fixedIn(e, u, traced, pc->org, (R), (P), (Q))
// From here to the #undef lines the names fixed and expOf mean the recording forms; slowStep above
// and powOf below use the plain function fixed, which notes nothing.
#define expOf(V) expIn(e, u, traced, pc->org, (V))

    goto* pc->h;

H_MOV: D() = P(); NEXT();
H_MOVI: D() = pc->imm; NEXT();
// Each operation gets two handlers, one with both operands in storage and one with the second in
// the instruction.
#define ARITH(NAME, OPR)                                              \
    H_##NAME: { double p = P(), q = Q(); SETD(fixed(p OPR q, p, q)); NEXT(); } \
    H_##NAME##I: { double p = P(), q = pc->imm; SETD(fixed(p OPR q, p, q)); NEXT(); }
    ARITH(ADD, +)
    ARITH(MUL, *)
    ARITH(DIV, /)
#undef ARITH
H_SUB: { double p = P(), q = Q(); SETD(fixed(p - q, p, q)); NEXT(); }
// Subtraction and division do not commute, so a constant on the left, as in 10 - x, needs its own
// form.
H_RSUBI: { double p = pc->imm, q = Q(); SETD(fixed(p - q, p, q)); NEXT(); }
H_RDIVI: { double p = pc->imm, q = Q(); SETD(fixed(p / q, p, q)); NEXT(); }
// PA takes acc as the left operand and QA as the right one, which saves reading back a value just
// stored. They are right only directly after an instruction that set acc.
#define ACCFORMS(NAME, OPR)                                                      \
    H_PA_##NAME: { double p = acc, q = Q(); SETD(fixed(p OPR q, p, q)); NEXT(); } \
    H_QA_##NAME: { double p = P(), q = acc; SETD(fixed(p OPR q, p, q)); NEXT(); }
    ACCFORMS(ADD, +)
    ACCFORMS(SUB, -)
    ACCFORMS(MUL, *)
    ACCFORMS(DIV, /)
#undef ACCFORMS
H_MULADD_QA: { double p = P(), q = acc, t = fixed(p * q, p, q), s = NUM(pc->si, pc->i);
    // The plain form also stores the product. The sum's left operand is s, so if both are missing
    // the kind of s is kept.
    NUM(pc->st, pc->t) = t; SETD(fixed(s + t, s, t)); NEXT(); }
H_MULADD_D_QA: { double p = P(), q = acc, t = fixed(p * q, p, q), s = NUM(pc->si, pc->i);
    SETD(fixed(s + t, s, t)); NEXT(); }
// Negating a NaN would flip its sign bit and so lose the mark missRank reads; .A has to stay .A.
H_NEG: { double p = P(); D() = isMiss(p) ? p : -p; NEXT(); }
H_EXP: D() = expOf(P()); NEXT();
H_AGET: AELEM(); D() = *ep; NEXT();
H_ASET: AELEM(); *ep = P(); NEXT();
H_AGETC: ELEM1(); SETD(*ep); NEXT();
H_ASETC: ELEM1(); *ep = P(); NEXT();
H_JMP: JUMP(pc->x);
// A missing condition is false, so JF takes the jump on it and JT does not.
H_JF: if (!truth(D())) JUMP(pc->x); else NEXT();
H_JT: if (truth(D())) JUMP(pc->x); else NEXT();
H_DOTEST: {
    // Tests the loop before its first pass: DO i = 5 TO 3 with a step of 1 does not enter, and
    // with -1 it does.
    double i = D(), to = P(), by = Q();
    // A step of zero would not bring the loop any closer to its end.
    if (by == 0) {
        status = runError(e, u, traced, pc->org, "The BY value of a DO loop is zero.");
        goto done;
    }
    if (!(by > 0 ? i <= to : i >= to)) JUMP(pc->x);  /* also when missing */
    NEXT();
}
H_DOSTEP: {
    // Moves on and tests in one instruction. For DO i = 1 TO 3 the value after the last pass is 4,
    // which fails 4 <= 3, so the loop ends and leaves i at 4.
    double i = D() + Q(), by = Q();  /* the step is never 0 here: DOTEST saw it first */
    D() = i;
    if (by > 0 ? i <= P() : i >= P()) JUMP(pc->x);
    NEXT();
}
H_RET: goto done;
H_TRACE:
    // Printing is tested again, because a SETOP earlier in the same run may have switched it off.
    if (e->print != 0) traceValue(e, c->symbols[pc->x].get(), ADDR(pc->sa, pc->a));
    NEXT();
/* W(T, v): the write of an intermediate, kept in the plain form and dropped in the _D form. */
#define STEPFORM(SFX, W)                                                                      \
    H_STEP##SFX: {                                                                            \
        double p = P();                                                                       \
        for (;;) {                                                                            \
            double d = fixed(p + pc->imm, p, pc->imm);                                        \
            D() = d;                                                                          \
            if (holds(pc->m1, orderI(d, pc->imm2)) == pc->j1) JUMP(pc->x);                    \
            double iv_ = d + pc->k;                                                           \
            uint64_t n_ = uint64_t(truncIndex(iv_)) - 1;                                      \
            if (__builtin_expect(n_ >= pc->n, 0)) {                                           \
                status = subscriptError(e, u, traced, pc->org, iv_, A[pc->arr]);              \
                goto done;                                                                    \
            }                                                                                 \
            double t = reinterpret_cast<double*>(B[pc->se] + pc->e)[n_];                      \
            W(st, t, t);                                                                      \
            if (holds(pc->m2, order(t, Q())) != pc->j2) NEXT();                               \
            if (!pc->self) JUMP(pc->y);                                                       \
            if (!pc->quiet && e->stop.load(std::memory_order_relaxed)) goto stopped;          \
            if (pc->fixedQ) goto H_STEPLOOP##SFX;                                             \
            p = d; /* the next pass: p is d, just written */                                  \
        }                                                                                     \
    }                                                                                         \
    H_STEPLOOP##SFX: {                                                                        \
        /* further passes with what no pass changes read once: q, the places, the bounds */  \
        double* dp = &D();                                                                    \
        const double* el = reinterpret_cast<const double*>(B[pc->se] + pc->e);                \
        const double q = Q(), step = pc->imm, bound = pc->imm2, kk = pc->k;                   \
        const uint64_t cnt = pc->n;                                                           \
        /* orders (bits as in relMask) on which a pass leaves by x, and on which it goes on */ \
        const uint32_t out1 = pc->j1 ? pc->m1 : (~pc->m1 & 7u);                               \
        const uint32_t on2 = pc->j2 ? pc->m2 : (~pc->m2 & 7u);                                \
        double p = *dp;                                                                       \
        for (;;) {                                                                            \
            double d = fixed(p + step, p, step);                                              \
            *dp = d;                                                                          \
            if ((out1 >> (orderI(d, bound) + 1)) & 1u) JUMP(pc->x);                           \
            double iv_ = d + kk;                                                              \
            uint64_t n_ = uint64_t(truncIndex(iv_)) - 1;                                      \
            if (__builtin_expect(n_ >= cnt, 0)) {                                             \
                status = subscriptError(e, u, traced, pc->org, iv_, A[pc->arr]);              \
                goto done;                                                                    \
            }                                                                                 \
            double t = el[n_];                                                                \
            W(st, t, t);                                                                      \
            int32_t k2 = __builtin_expect(!__builtin_isunordered(t, q), 1)                     \
                             ? int32_t(t > q) - int32_t(t < q) : cmpNum(t, q);                \
            if (!((on2 >> (k2 + 1)) & 1u)) NEXT();                                            \
            if (!pc->quiet && e->stop.load(std::memory_order_relaxed)) goto stopped;          \
            p = d;                                                                            \
        }                                                                                     \
    }
// KEEP stores an intermediate result and DROP leaves it out, so each combined instruction exists
// in both forms. The _D form fits only where nothing reads that intermediate place afterwards.
#define KEEP(ST, T, V) NUM(pc->ST, pc->T) = (V)
#define DROP(ST, T, V) (void)0
// The T forms put the product on the left. For numbers s + t and t + s agree, but with both
// missing the left one's kind is kept: s = .A and t = .B give .A in MULADD and .B in TMULADD.
#define WFORMS(SFX, W)                                                                          \
    H_MULADD##SFX: { double p = P(), q = Q(), t = fixed(p * q, p, q), s = NUM(pc->si, pc->i);  \
        W(st, t, t); SETD(fixed(s + t, s, t)); NEXT(); }                                      \
    H_TMULADD##SFX: { double p = P(), q = Q(), t = fixed(p * q, p, q), s = NUM(pc->si, pc->i); \
        W(st, t, t); SETD(fixed(t + s, t, s)); NEXT(); }                                      \
    H_MULSUB##SFX: { double p = P(), q = Q(), t = fixed(p * q, p, q), s = NUM(pc->si, pc->i);  \
        W(st, t, t); SETD(fixed(s - t, s, t)); NEXT(); }                                      \
    H_TMULSUB##SFX: { double p = P(), q = Q(), t = fixed(p * q, p, q), s = NUM(pc->si, pc->i); \
        W(st, t, t); SETD(fixed(t - s, t, s)); NEXT(); }                                      \
    H_NEGMULEXP##SFX: { double s = NUM(pc->si, pc->i), t = isMiss(s) ? s : -s;              \
        W(st, t, t); double q = Q(), t2 = fixed(t * q, t, q); W(st2, t2, t2);                 \
        SETD(expOf(t2)); NEXT(); }                                                            \
    H_NEGMUL##SFX: { double s = NUM(pc->si, pc->i), t = isMiss(s) ? s : -s;                    \
        W(st, t, t); double q = Q(); SETD(fixed(t * q, t, q)); NEXT(); }                      \
    AFORMS(SFX, W, ADD, +)                                                                      \
    AFORMS(SFX, W, SUB, -)                                                                      \
    AFORMS(SFX, W, MUL, *)                                                                      \
    AFORMS(SFX, W, DIV, /)                                                                      \
    AJFORMS(SFX, W, EQ, 0)                                                                      \
    AJFORMS(SFX, W, NE, 1)                                                                      \
    AJFORMS(SFX, W, LT, 2)                                                                      \
    AJFORMS(SFX, W, LE, 3)                                                                      \
    AJFORMS(SFX, W, GT, 4)                                                                      \
    AJFORMS(SFX, W, GE, 5)
// AL has the array element on the left, AR on the right, and AA has one on each side. In AA the
// first element is stored before the second subscript is read, the order separate instructions
// would have.
#define AFORMS(SFX, W, NAME, OPR)                                                               \
    H_AL##SFX##_##NAME: { ELEM1(); double t = *ep; W(st, t, t); double q = Q();                \
        SETD(fixed(t OPR q, t, q)); NEXT(); }                                                 \
    H_AR##SFX##_##NAME: { ELEM1(); double t = *ep; W(st, t, t); double p = P();                \
        SETD(fixed(p OPR t, p, t)); NEXT(); }                                                 \
    H_AA##SFX##_##NAME: { ELEM1(); double t = *ep; W(st, t, t); ELEM2(); double t2 = *ep2;     \
        W(st2, t2, t2); SETD(fixed(t OPR t2, t, t2)); NEXT(); }
// AJN jumps when the relation does not hold, AJY when it does. Because rel orders missing values,
// "not less" is exactly "greater or equal" here, which would not be so for plain NaN comparisons.
#define AJFORMS(SFX, W, RN, R)                                                                  \
    H_AJN##SFX##_##RN: { ELEM1(); double t = *ep; W(st, t, t);                                  \
        if (!rel<R>(t, P())) JUMP(pc->x); else NEXT(); }                                      \
    H_AJY##SFX##_##RN: { ELEM1(); double t = *ep; W(st, t, t);                                  \
        if (rel<R>(t, P())) JUMP(pc->x); else NEXT(); }
    WFORMS(, KEEP)
    WFORMS(_D, DROP)
    STEPFORM(, KEEP)
    STEPFORM(_D, DROP)
#undef STEPFORM
#undef WFORMS
#undef AFORMS
#undef AJFORMS
#undef KEEP
#undef DROP
#define JFORMS(RN, R)                                                                          \
    H_JN_##RN: if (!rel<R>(D(), P())) JUMP(pc->x); else NEXT();                               \
    H_JY_##RN: if (rel<R>(D(), P())) JUMP(pc->x); else NEXT();                                \
    H_JNI_##RN: if (!relI<R>(D(), pc->imm)) JUMP(pc->x); else NEXT();                          \
    H_JYI_##RN: if (relI<R>(D(), pc->imm)) JUMP(pc->x); else NEXT();                           \
    H_IJN_##RN: { double p = P(), d = fixed(p + pc->imm, p, pc->imm); D() = d;                 \
        if (!relI<R>(d, pc->imm2)) JUMP(pc->x); else NEXT(); }                                  \
    H_IJY_##RN: { double p = P(), d = fixed(p + pc->imm, p, pc->imm); D() = d;                 \
        if (relI<R>(d, pc->imm2)) JUMP(pc->x); else NEXT(); }
    JFORMS(EQ, 0)
    JFORMS(NE, 1)
    JFORMS(LT, 2)
    JFORMS(LE, 3)
    JFORMS(GT, 4)
    JFORMS(GE, 5)
#undef JFORMS

H_SLOW: {
        // The way out to the operations without a fast handler. It passes the traced flag along,
        // so that an error finds its position in the right list.
        status = slowStep(e, u, traced, *pc);
        if (status != QOV_OK) goto done;
        // The step may have run a host function or another method, so both table addresses are
        // read again before the next instruction.
        B = e->bases.data();
        A = c->arrays.data();
        NEXT();
    }
#undef NEXT
#undef JUMP
#undef ELEM
#undef ELEM1
#undef ELEM2
#undef CELEM
#undef AELEM
#undef D
#undef P
#undef Q
#undef SETD
#undef fixed
#undef expOf
    stopped:
        // Reached from backward jumps and from the loops inside the STEP handlers, the places
        // where the host's request is looked at.
        status = stopError(e, u);
    done:
        return status;
}

}  // namespace

// These entry points open the file's internal routines to other code. They pass traced as false,
// so org must be an index into the untraced form.
QovStatus slowStepOf(Exec* e, const Unit& u, const LIns& in) { return slowStep(e, u, false, in); }
QovStatus subscriptErrorOf(Exec* e, const Unit& u, uint32_t org, double iv, uint32_t arr) {
    return subscriptError(e, u, false, org, iv, e->owner->arrays[arr]);
}
QovStatus byZeroErrorOf(Exec* e, const Unit& u, uint32_t org) {
    // The same text as in the DOTEST handler, so the message does not depend on what ran the loop.
    return runError(e, u, false, org, "The BY value of a DO loop is zero.");
}
QovStatus stopErrorOf(Exec* e, const Unit& u) { return stopError(e, u); }
double* numElemOf(const ArrayInfo& a, char** B, double iv) { return numElem(a, B, iv); }
// This and the next two give the value alone; a caller that wants the failure noted has to call
// noteFailure itself.
double math1Of(uint32_t id, double x) { return math1(id, x); }
double math2Of(uint32_t id, double x, double y) { return math2(id, x, y); }
double powOf(double p, double q) { return fixed(std::pow(p, q), p, q); }

__attribute__((noinline, cold)) void noteFailure(Exec* e, int32_t unit, uint32_t org, bool traced, int32_t fn, double p,
                                                 double q) {
    // The first failure stands until the record is cleared; later ones are often mere consequences
    // of it.
    if (e->failure.unit >= 0) return;
    e->failure = RunFailure{unit, org, traced, fn, p, q};
}
int32_t cmpNumOf(double p, double q) { return cmpNum(p, q); }

const void* const* runHandlers() {
    // The call with no slot and no unit touches nothing but the table pointer, and a second thread
    // that gets here at the same time stores the same value.
    if (gHandlers.load(std::memory_order_acquire) == nullptr) interpret(nullptr, nullptr);
    return gHandlers.load(std::memory_order_acquire);
}

/*
** Runs one unit with its frame at the given place of the slot's stack: its
** native code when it has some and the run is untraced, else the
** interpreter. Returns 0, DVX_S_RUNTIME after a run error (journaled to the
** slot), DVX_S_NESTING when the stack or the nesting depth is exhausted, or
** DVX_S_STOPPED when the host asked the slot's runs to end.
*/
namespace {
/* The run error of a unit called too deeply (kept out of the run's path). */
__attribute__((noinline, cold)) QovStatus nestedTooDeeply(Exec* e, const Unit& u) {
    journalLine(e->journal, QOV_LVL_ERROR, "Calls are nested too deeply in " + u.label + ".");
    return DVX_S_NESTING;
}

/* runUnit on the unit record u of number unitIndex, in the body of each caller (a valuation's path). */
__attribute__((always_inline)) inline QovStatus enterUnit(Exec* e, const Unit& u, int32_t unitIndex, char* frame) {
    // Two limits: the depth bounds the nesting of interpreter calls on the thread's own stack, and
    // the second test keeps the frame inside the slot's stack. A chain of small frames would meet
    // the first one.
    if (__builtin_expect(e->depth >= 200 || frame + u.frameSize > e->stack + e->stackSize, 0))
        return nestedTooDeeply(e, u);
    char** B = e->bases.data();
    // The caller's frame and stack mark are kept in locals, so nested units undo themselves in
    // reverse order.
    char* savedFrame = B[SEG_FRAME];
    uint32_t savedSp = e->sp;
    B[SEG_FRAME] = frame;
    // Marks the first free byte after this frame, where runBlock puts a nested method: a frame at
    // 512 of 256 bytes sets 768.
    e->sp = uint32_t(frame - e->stack) + u.frameSize;
    ++e->depth;
    /* native code when the unit has some and the run is untraced */
    const NativeFn native = e->print == 0 || e->quick != 0 ? nativeOf(u) : nullptr;
    // Native code gets the address of the stop flag, so it can watch for the host's request during
    // the run.
    QovStatus status = native != nullptr ? native(e, B, &e->stop, unitIndex) : interpret(e, &u);
    // Undone whatever the status, so a slot stays usable after a run error.
    --e->depth;
    e->sp = savedSp;
    // Written through e->bases and not through B, whose address may be out of date after the run.
    e->bases[SEG_FRAME] = savedFrame;
    return status;
}
}  // namespace

QovStatus runUnit(Exec* e, int32_t unitIndex, char* frame) {
    // The index is not checked, and for a call with arguments the frame must hold them already.
    return enterUnit(e, e->owner->units[size_t(unitIndex)], unitIndex, frame);
}

// Indexed by block number, so the order has to follow the block codes.
static const char* const kBlockNames[DVX_BLOCK_COUNT] = {"init", "inst_init", "main", "inst_term",
                                                         "term", "age_index"};

namespace {
/* The trace line of a block's start or end (kept out of the run's path). */
__attribute__((noinline, cold)) void blockLine(Exec* e, const Method* m, int32_t block, const char* what) {
    journalLine(e->journal, QOV_LVL_TRACE, "Method " + m->name + ": " + kBlockNames[block] + what);
}

/* The preparation of a slot's first run (kept out of the run's path). */
__attribute__((noinline, cold)) QovStatus prepareFirst(Exec* e) { return prepareExec(e); }

/* runMethodBlock once its method and block are known good, in the body of each caller. */
__attribute__((always_inline)) inline QovStatus runBlock(Exec* e, Method* m, int32_t block, bool quick) {
    // A method without generated code, or a slot that has ended, is refused before anything of the
    // slot is changed.
    if (__builtin_expect(!m->generated || e->ended, 0)) return DVX_S_ORDER;
    // The slot is prepared at its first run. If that fails, the status is returned and the block
    // does not run.
    if (__builtin_expect(!e->prepared, 0)) {
        QovStatus st = prepareFirst(e);
        if (st != QOV_OK) return st;
    }
    int32_t unit = m->blocks[block];
    // A method need not have code for every block; an absent one is a success and writes no trace
    // lines.
    if (unit < 0) return QOV_OK;
    const Unit& u = e->owner->units[size_t(unit)];
    if (quick) {
        // A count and not a flag, so that a quick run started inside another does not end the
        // outer one's quiet when it returns.
        ++e->quick;
        // Starts at the slot's free mark, which is behind the running frame when a method is run
        // from inside another.
        QovStatus st = enterUnit(e, u, unit, e->stack + e->sp);
        --e->quick;
        return st;
    }
    /* inside a quick run nothing is traced; otherwise each line follows the printing of its moment */
    if (__builtin_expect(e->print == 2, 0) && e->quick == 0) blockLine(e, m, block, " starts.");
    QovStatus st = enterUnit(e, u, unit, e->stack + e->sp);
    // Tested anew after the run, so a SETOP inside the block can give an end line without a start
    // line or the reverse. The line is also written when the run failed.
    if (__builtin_expect(e->print == 2, 0) && e->quick == 0) blockLine(e, m, block, " ends.");
    return st;
}
}  // namespace

QovStatus runMethodBlock(Exec* e, Method* m, int32_t block, bool quick) {
    if (m == nullptr || block < 0 || block >= DVX_BLOCK_COUNT) return QOV_S_BADARG;
    // The flag is passed as a constant in each branch, so each inlined body keeps only the tests
    // it needs.
    return quick ? runBlock(e, m, block, true) : runBlock(e, m, block, false);
}

/* The host's run of a block (the operation table's run and quickRun): one body from the call to the code. */
namespace {
/* A host's run of block on slot e of method m of the same compiler, quick or not. */
__attribute__((always_inline)) inline QovStatus hostRun(DvxExec* pe, DvxMethod* mm, int32_t block, bool quick) {
    Exec* e = E(pe);
    auto* m = reinterpret_cast<Method*>(mm);
    // The nulls are tested before the owners are read. The owners must match because a method's
    // block numbers index the unit list of the slot's compiler; with another compiler's method
    // they would pick unrelated code.
    if (e == nullptr || m == nullptr || m->owner != e->owner || block < 0 || block >= DVX_BLOCK_COUNT)
        return QOV_S_BADARG;
    return runBlock(e, m, block, quick);
}
}  // namespace

// Being noexcept, an exception that got this far would end the program instead of passing into the
// host.
QovStatus opRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept { return hostRun(pe, mm, block, false); }

QovStatus opQuickRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept { return hostRun(pe, mm, block, true); }

/* ------------------------------------------------------ Disassembly */

std::string disassemble(const Compiler* c, const Unit& u) {
    // Indexed by operation number, so a new operation needs its name at the matching place.
    static const char* const kNames[] = {
        "nop", "mov", "add", "sub", "mul", "div", "pow", "neg", "not", "and", "or",
        "eq", "ne", "lt", "le", "gt", "ge", "jmp", "jf", "jt",
        "jneq", "jnne", "jnlt", "jnle", "jngt", "jnge", "jeq", "jne", "jlt", "jle", "jgt", "jge",
        "dotest", "dostep",
        "math1", "math2", "varf", "aget", "aset", "taget", "taset",
        "tmov", "tcat", "teq", "tne", "tlt", "tle", "tgt", "tge", "tfn", "tnum", "tvar",
        "rcall", "ucall", "runm", "rand", "streaminit", "setop", "trace", "ret", "retv",
        "fillm", "tinit", "tblank", "raget", "raset", "radim", "aget2", "aset2", "taget2", "taset2",
    };
    std::string out = u.label + " (frame " + std::to_string(u.frameSize) + " bytes, " +
                      (nativeOf(u) != nullptr ? "native code" : "interpreted") + ")\n";
    char buf[160];
    for (size_t i = 0; i < u.code.size(); ++i) {
        const Ins& in = u.code[i];
        // A number past the table shows as "?" instead of reading beyond it.
        const char* name = in.op < sizeof kNames / sizeof kNames[0] ? kNames[in.op] : "?";
        // Operands are shown as segment:offset, target first, whether or not the operation uses
        // them.
        std::snprintf(buf, sizeof buf, "%5zu  %-10s %u:%u %u:%u %u:%u  x=%u\n", i, name, in.sa, in.a,
                      in.sb, in.b, in.sc, in.c, in.x);
        out += buf;
    }
#define DVX_LOP_NAME(n) #n,
    static const char* const kRunNames[L_COUNT] = {DVX_LOPS(DVX_LOP_NAME)};
#undef DVX_LOP_NAME
    out += "run form (printing off)\n";
    // The second listing is the code that really runs with printing off, where several generated
    // instructions may have become one.
    for (size_t i = 0; i < u.runFast.size(); ++i) {
        const LIns& l = u.runFast[i];
        std::snprintf(buf, sizeof buf, "%5zu  %-10s %u:%u %u:%u %u:%u  x=%u", i, kRunNames[l.op], l.sa, l.a,
                      l.sb, l.b, l.sc, l.c, l.x);
        out += buf;
        // L_SLOW stands for many operations, so the generated one it carries is named after it.
        if (l.op == L_SLOW) out += std::string("  ") + (l.sop < sizeof kNames / sizeof kNames[0] ? kNames[l.sop] : "?");
        out += "\n";
    }
    (void)c;
    return out;
}

}  // namespace dvx
