/*
** Numeric and conversion utilities: the General's uniform generator and
** Box-Muller draws (step 4), the salt generator, weekdays, the guarded
** power of pricing and discounting, GMT time and the text-number
** conversions the node mains use for their settings.
*/
#include "grid/stats/qovrsknum.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>

#include "qovext.h"

namespace {

// These helpers fall into two groups that share little state. Random draws start with zranui,
// which only stores the seed. The first zranu call then fills the shuffle table, and later calls
// continue from the saved components, whose uniforms qovrskBoxMuller can turn into normals in
// place. The text conversions first require a kernel with a language service, then pass through
// trimmedCopy on the way in or a local buffer on the way out, so a refused value leaves the
// caller's output untouched. zwekday and zpower return the NaN of missing() when there is no
// result.
constexpr int64_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;
// Each modulus equals A * Q + R, here 40692 * 52774 + 3791 = 2147483399. The schrage steps depend
// on this identity, so the four numbers can only change together.
constexpr int64_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;
constexpr int64_t kM1m1 = 2147483562;
// The reciprocal of kM1. The largest table output, kM1 - 1, therefore still scales to a value
// below 1.
constexpr double kScale = 4.656613057391769e-10;
constexpr QovStatus kNoLanguage = 0x803FC32Bu;

// Built from its bit pattern so that the NaN carries exactly this payload; callers can detect it
// with isnan.
double missing() {
    uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Computes kA1 * x mod kM1 without forming the full product. For x = 53668 the difference is 0 -
// 12211, and adding kM1 gives 2147471352, which is 40014 * 53668.
int64_t schrage1(int64_t x) {
    x = kA1 * (x % kQ1) - kR1 * (x / kQ1);
    return x < 0 ? x + kM1 : x;
}

int64_t schrage2(int64_t y) {
    y = kA2 * (y % kQ2) - kR2 * (y / kQ2);
    return y < 0 ? y + kM2 : y;
}

/* The text of len characters (leading and trailing blanks dropped) as a NUL-terminated copy. */
bool trimmedCopy(const QOVChar* text, int64_t len, QOVChar* out, int64_t cap) {
    if (text == nullptr || len < 0) return false;
    while (len > 0 && (*text == L' ' || *text == L'\t')) { ++text; --len; }
    while (len > 0 && (text[len - 1] == L' ' || text[len - 1] == L'\t' || text[len - 1] == 0)) --len;
    // Blank text is refused here, and so is text that would leave no room for the terminator: a
    // 64-character buffer takes at most 63.
    if (len == 0 || len >= cap) return false;
    wmemcpy(out, text, static_cast<size_t>(len));
    out[len] = 0;
    return true;
}

QovStatus finish(QovStatus st, QovStatus* status) {
    if (status != nullptr) *status = st;
    return st;
}

bool haveLanguage() { return Exported_QOVHandle != nullptr && Exported_QOVHandle->languageService != nullptr; }

/* Decimal or hexadecimal text to an integer within [lo, hi]. */
QovStatus parseInteger(const QOVChar* text, int64_t len, int base, long long lo, unsigned long long hi,
                       bool isSigned, long long* out) {
    QOVChar buf[64];
    if (!trimmedCopy(text, len, buf, 64)) return QOV_S_BADARG;
    QOVChar* end = nullptr;
    // The wcsto functions set errno on overflow but do not clear it, so an old error would
    // otherwise reject good text.
    errno = 0;
    if (isSigned) {
        const long long v = wcstoll(buf, &end, base);
        if (errno != 0 || end == buf || *end != 0 || v < lo || v > static_cast<long long>(hi)) return QOV_S_BADARG;
        *out = v;
    } else {
        // wcstoull accepts a minus sign and wraps the value, so "-5" would come back as a huge
        // positive number.
        if (buf[0] == L'-') return QOV_S_BADARG;
        const unsigned long long v = wcstoull(buf, &end, base);
        if (errno != 0 || end == buf || *end != 0 || v > hi) return QOV_S_BADARG;
        *out = static_cast<long long>(v);
    }
    return QOV_OK;
}

QovStatus toText(const wchar_t* fmt, long long v, QOVChar* buf, int64_t width, int64_t* outLen) {
    if (!haveLanguage()) return kNoLanguage;
    if (buf == nullptr || width <= 0) return QOV_S_BADARG;
    wchar_t tmp[64];
    const int n = swprintf(tmp, 64, fmt, v);
    // Formatting goes to tmp first, so a number wider than buf is refused whole, not cut. The text
    // gets no terminator; its length is known only through outLen.
    if (n < 0 || n > width) return QOV_S_BADARG;
    wmemcpy(buf, tmp, static_cast<size_t>(n));
    if (outLen != nullptr) *outLen = n;
    return QOV_OK;
}

}  // namespace

void zranui(ZranState* s, int64_t seed) {
    memset(s, 0, sizeof *s);
    s->seed = seed;
    s->pending = 1;
    s->ntab = 50;
}

int32_t zranu(ZranState* s, int64_t count, double* out) {
    if (s->pending != 0) {
        // The seed also starts y, which must lie in 1..kM2 - 1; zero would stay zero under
        // multiplication.
        if (s->seed < 1 || s->seed >= kM2) return 1;
        int64_t x = s->seed;
        // The first ten values are discarded before the table is filled.
        for (int i = 0; i < 10; ++i) x = schrage1(x);
        for (int32_t j = 0; j < s->ntab; ++j) {
            x = schrage1(x);
            s->table[j] = x;
        }
        s->x = x;
        s->last = s->table[0];
        s->y = s->seed;
        s->pending = 0;
    }
    int64_t x = s->x, y = s->y, last = s->last;
    // Rounded up so that last / div stays inside the table: div is 42949672, and the largest last,
    // 2147483562, gives index 49.
    const int64_t div = kM1m1 / s->ntab + 1;
    for (int64_t i = 0; i < count; ++i) {
        x = schrage1(x);
        y = schrage2(y);
        // The previous output picks the slot, which is read before the new x replaces it.
        const int64_t j = last / div;
        last = s->table[j] - y;
        s->table[j] = x;
        // The difference can be zero or negative; adding kM1 - 1 brings it back into 1..kM1 - 1,
        // so no uniform is 0.
        if (last < 1) last += kM1m1;
        out[i] = static_cast<double>(last) * kScale;
    }
    s->x = x;
    s->y = y;
    s->last = last;
    return 0;
}

void qovrskBoxMuller(double* v, int64_t index) {
    // Both uniforms are read before either is overwritten. The second goes into the logarithm and
    // must be above 0, which zranu ensures.
    const double u1 = v[index], u2 = v[index + 1];
    const double r = std::sqrt(-2.0 * std::log(u2));
    const double theta = 6.283185307179586 * u1;
    v[index] = r * std::cos(theta);
    v[index + 1] = r * std::sin(theta);
}

int32_t qovRand(int32_t* seed) {
    while (*seed == 0) *seed = static_cast<int32_t>(static_cast<int64_t>(qovzdtgmt(nullptr) * 100.0));
    const uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(*seed)) * 397204094ull;
    // Since 2^31 leaves remainder 1 modulo 2^31 - 1, the high part can simply be added to the low
    // part. The sum stays below twice the modulus, so one subtraction is enough.
    uint64_t r = (p & 0x7FFFFFFFull) + (p >> 31);
    if (r >= 2147483647ull) r -= 2147483647ull;
    *seed = static_cast<int32_t>(r);
    return *seed;
}

double zwekday(double x) {
    if (std::isnan(x) || x < -138061.0 || x >= 6589336.0) return missing();
    // Floor makes -0.5 count as day -1. Day 0 gives 138052 % 7 = 5, hence weekday 6; days below
    // -138052 leave a negative remainder, corrected next.
    int64_t r = (static_cast<int64_t>(std::floor(x)) + 138052) % 7;
    if (r < 0) r += 7;
    return static_cast<double>(r + 1);
}

double zpower(int32_t* status, double b, double a) {
    *status = 0;
    if (a > 0) {
        if (b == 0) return 0;
        if (a == 1) return b;
    } else {
        if (b == 0) { *status = 3; return missing(); }
        if (a == 0) return 1;
    }
    const double B = std::fabs(b), e = std::fabs(a);
    bool integral = false;
    // From 2^53 on every double is an even integer, so -1 yields 1; other negative bases get
    // status 2.
    if (e >= 9007199254740992.0) {
        if (B == 1) return 1;
        if (b < 0) { *status = 2; return missing(); }
    } else if (std::floor(e) == e) {
        integral = true;
        if (B == 1) return b > 0 ? 1 : (std::fmod(e, 2.0) == 1.0 ? -1 : 1);
    } else {
        if (b < 0) { *status = 2; return missing(); }
        if (B == 1) return 1;
    }
    if (e >= 1.3407807929943e154) {
        // |b| = 1 has already returned, so such an exponent leads only to zero or overflow:
        // 0.5^1e200 is 0, 0.5^-1e200 overflows.
        if ((B > 1) != (a > 0)) return 0;
        *status = 1;
        return missing();
    }
    // Estimates the logarithm of the result, slightly enlarged, to settle overflow and underflow
    // before computing: 10^400 gives about 921 and status 1.
    const double h = 1.0000000000000007 * a * std::log(B);
    if (h >= 709.782712893384) { *status = 1; return missing(); }
    if (h <= -708.3964185) return 0;
    double r;
    // Moderate whole powers use repeated squaring: for 2^10 the set bits of 10 multiply 4 by 256.
    // Negative exponents invert the result afterwards.
    if (integral && std::fabs(h) < 72.0873067782343) {
        uint64_t n = static_cast<uint64_t>(e);
        double base = B;
        r = 1;
        while (n != 0) {
            if ((n & 1) != 0) r *= base;
            base *= base;
            n >>= 1;
        }
        if (a < 0) r = 1 / r;
    } else {
        r = std::pow(B, a);
    }
    // The work above used |b|, so an odd exponent must restore the sign: (-2)^3 turns 8 into -8.
    if (b < 0 && integral && std::fmod(e, 2.0) == 1.0) r = -r;
    return r;
}

double qovzdtgmt(double* offset) {
    // The zeros are what the caller gets when there is no kernel service to fill them.
    double result[2] = {0, 0};
    QOVHandle* h = Exported_QOVHandle;
    if (h != nullptr && h->qovKernelService != nullptr)
        h->qovKernelService(h, QOV_KSVC_SYSTEM, QOV_KSVC_GMT, result);
    if (offset != nullptr) *offset = -result[1];
    return result[0];
}

QovStatus qovzs2i(const QOVChar* text, int64_t len, int32_t isSigned, int32_t* out, QovStatus* status) {
    // Returns before *status is written, so without a language service only the return value
    // tells.
    if (!haveLanguage()) return kNoLanguage;
    long long v = 0;
    const QovStatus st = parseInteger(text, len, 10, INT32_MIN, isSigned ? INT32_MAX : UINT32_MAX,
                                      isSigned != 0, &v);
    // An unsigned value above INT32_MAX keeps its bits: 4294967295 is stored as -1.
    if (st == QOV_OK) *out = static_cast<int32_t>(v);
    return finish(st, status);
}

QovStatus qovzs2l(const QOVChar* text, int64_t len, int32_t isSigned, int64_t* out, QovStatus* status) {
    if (!haveLanguage()) return kNoLanguage;
    long long v = 0;
    const QovStatus st = parseInteger(text, len, 10, INT64_MIN,
                                      isSigned ? static_cast<unsigned long long>(INT64_MAX) : UINT64_MAX,
                                      isSigned != 0, &v);
    if (st == QOV_OK) *out = v;
    return finish(st, status);
}

QovStatus qovzs2d(const QOVChar* text, int64_t len, double* out, QovStatus* status) {
    if (!haveLanguage()) return kNoLanguage;
    QOVChar buf[128];
    if (!trimmedCopy(text, len, buf, 128)) return finish(QOV_S_BADARG, status);
    QOVChar* end = nullptr;
    const double v = wcstod(buf, &end);
    if (end == buf || *end != 0) return finish(QOV_S_BADARG, status);
    *out = v;
    return finish(QOV_OK, status);
}

QovStatus qovzh2i(const QOVChar* text, int64_t len, uint32_t* out, QovStatus* status) {
    if (!haveLanguage()) return kNoLanguage;
    long long v = 0;
    const QovStatus st = parseInteger(text, len, 16, 0, UINT32_MAX, false, &v);
    if (st == QOV_OK) *out = static_cast<uint32_t>(v);
    return finish(st, status);
}

QovStatus qovzi2h(int32_t v, QOVChar* buf, int64_t width, int64_t* outLen) {
    // Going through uint32_t stops sign extension, so -1 prints as FFFFFFFF and not as sixteen
    // digits.
    return toText(L"%llX", static_cast<long long>(static_cast<uint32_t>(v)), buf, width, outLen);
}

QovStatus qovzi2s(int32_t v, QOVChar* buf, int64_t width, int64_t* outLen) {
    return toText(L"%lld", v, buf, width, outLen);
}

QovStatus qovzl2s(int64_t v, QOVChar* buf, int64_t width, int64_t* outLen) {
    return toText(L"%lld", v, buf, width, outLen);
}

QovStatus qovzd2s(int64_t width, QOVChar* buf, int64_t size, int64_t* outLen, double v) {
    if (!haveLanguage()) return kNoLanguage;
    if (buf == nullptr || size <= 0) return QOV_S_BADARG;
    wchar_t tmp[64];
    // width only pads on the left and counts as 0 outside 1..39, which keeps the text within tmp;
    // size is the real capacity of buf.
    const int n = swprintf(tmp, 64, L"%*.*g", static_cast<int>(width > 0 && width < 40 ? width : 0), 15, v);
    if (n < 0 || n > size) return QOV_S_BADARG;
    wmemcpy(buf, tmp, static_cast<size_t>(n));
    if (outLen != nullptr) *outLen = n;
    return QOV_OK;
}
