/*
** The method-line cipher over the record scrambler: the reused output
** buffer, the key set from its setting (checked once before use), and the
** encipher and decipher operations with the damaged-line checks. Compiled
** into the method loader sefrane and the export writers.
*/
#include "qovcmpline.h"

#include <cwchar>

#include "qovext.h"
#include "qovmtrack.h"

namespace {

/* Below this modulus the scrambler copies bytes; tables are never used there. */
constexpr uint32_t kMinTabled = 1u << 24;

/* Grows the buffer to need bytes; false (buffer emptied) when that fails. */
bool reserve(CipherLineBuffer* b, int64_t need) {
    if (b->capacity >= need && b->data != nullptr) return true;
    if (b->data != nullptr) b->pool->free(b->pool, b->data);
    b->data = static_cast<uint8_t*>(qovmAllocTracker(__FILE__, __LINE__, b->pool, static_cast<uint64_t>(need), 0));
    b->capacity = b->data != nullptr ? need : 0;
    b->length = 0;
    return b->data != nullptr;
}

/* The header word a plain text of n bytes has under the enciphering key. */
uint32_t headerOf(const ZscodeKeySet* k, const uint8_t* plain, int32_t n) {
    uint32_t mid = n > 0 ? plain[n / 2] : 0;
    ZscodeKey r{};
    zpowmod(static_cast<uint32_t>(n) + mid * 65536u, k->encode.value, k->modulus.value, &r);
    return r.value;
}

constexpr uint32_t kTableFactorMax = 1u << 17;

/* x^d mod N for the buffer's tables: the residues' powers joined again (a, b coprime, N = a * b). */
uint32_t tabledPower(const CipherLineBuffer* b, uint32_t inv, uint32_t x) {
    const uint32_t a = b->splitA, m = b->splitB;
    const uint32_t ra = b->powers[x % a];
    const uint32_t rb = b->powers[a + x % m];
    /* x = ra + a * t with t = (rb - ra) / a mod m */
    const uint64_t diff = (static_cast<uint64_t>(rb) + m - ra % m) % m;
    const uint64_t t = diff * inv % m;
    return static_cast<uint32_t>(ra + static_cast<uint64_t>(a) * t);
}

/* The unscramble of the record scrambler, with the tabled powers. */
int32_t unscrambleTabled(const CipherLineBuffer* b, uint32_t inv, const uint8_t* in, int32_t len, uint8_t* out) {
    uint32_t hw = 0;
    for (int i = 0; i < 4; ++i) hw |= static_cast<uint32_t>(in[i]) << (8 * i);
    const int32_t plain = static_cast<int32_t>(tabledPower(b, inv, hw) & 0xFFFFu);
    int32_t o = 0;
    for (int32_t i = 4; i < len && o < plain; i += 4) {
        uint32_t c = 0;
        for (int j = 0; j < 4; ++j) c = (c << 8) | (i + j < len ? in[i + j] : 0u);
        const uint32_t v = tabledPower(b, inv, c);
        const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        for (int j = 0; j < 3 && o < plain; ++j) out[o++] = bytes[j];
    }
    return plain;
}

/* a^-1 mod m for coprime a and m. */
uint32_t inverseMod(uint32_t a, uint32_t m) {
    int64_t r0 = m, r1 = a % m, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        int64_t t = r0 - q * r1;
        r0 = r1;
        r1 = t;
        t = s0 - q * s1;
        s0 = s1;
        s1 = t;
    }
    return static_cast<uint32_t>(((s0 % m) + m) % m);
}

bool tablesFit(const CipherLineBuffer* b, const ZscodeKeySet* k) {
    return b->powers != nullptr && b->powersModulus == k->modulus.value && b->powersKey == k->decode.value;
}

}  // namespace

extern "C" {

int32_t qovcmpLineBufferTables(CipherLineBuffer* b, const ZscodeKeySet* k) {
    if (tablesFit(b, k)) return 0;
    const uint32_t n = k->modulus.value;
    if (n < kMinTabled) return 1;
    uint32_t f = 2;
    while (f < kTableFactorMax && n % f != 0) ++f;
    if (f >= kTableFactorMax) return 1;
    uint32_t a = 1;
    for (uint32_t rest = n; rest % f == 0; rest /= f) a *= f;
    const uint32_t m = n / a;
    if (a >= kTableFactorMax || m >= kTableFactorMax || m < 2) return 1;
    if (b->powers != nullptr) b->pool->free(b->pool, b->powers);
    b->powers = static_cast<uint32_t*>(
        qovmAllocTracker(__FILE__, __LINE__, b->pool, (static_cast<uint64_t>(a) + m) * sizeof(uint32_t), 0));
    b->powersModulus = 0;
    if (b->powers == nullptr) return 1;
    ZscodeKey r{};
    for (uint32_t x = 0; x < a; ++x) {
        zpowmod(x, k->decode.value, a, &r);
        b->powers[x] = r.value;
    }
    for (uint32_t x = 0; x < m; ++x) {
        zpowmod(x, k->decode.value, m, &r);
        b->powers[a + x] = r.value;
    }
    b->splitA = a;
    b->splitB = m;
    b->splitInv = inverseMod(a % m, m);
    b->powersModulus = n;
    b->powersKey = k->decode.value;
    return 0;
}

int32_t qovcmpMethodKeys(ZscodeKeySet* out) {
    if (out == nullptr) return 1;
    QOVHandle* h = Exported_QOVHandle;
    const wchar_t* name = QOVCMP_METHODKEYS_SETTING;
    bool set = h != nullptr && h->qovNameValueExists != nullptr &&
               h->qovNameValueExists(h, name, static_cast<int64_t>(std::wcslen(name))) == QOV_OK;
    if (set) {
        if (zscodeKeysFromSetting(name, out) != 0) return 1;
    } else {
        *out = ZscodeKeySet{};
        out->modulus.value = QOVCMP_METHODKEYS_DEFAULT[0];
        out->encode.value = QOVCMP_METHODKEYS_DEFAULT[1];
        out->decode.value = QOVCMP_METHODKEYS_DEFAULT[2];
    }
    static constexpr uint8_t kSample[] = "method sample; x = 1.25e3; endmethod;\x7f\x80\xff";
    constexpr int32_t n = static_cast<int32_t>(sizeof kSample - 1);
    uint8_t scrambled[zscodeScrambledLength(n)];
    /* room for all an unscramble can write whatever the keys: three bytes per group of four */
    uint8_t back[zscodeScrambledLength(n)];
    int32_t sl = 0, bl = 0;
    bool ok = out->encode.value != 0 && out->decode.value != 0 && out->modulus.value >= (1u << 24);
    if (ok) ok = *zscode(&out->modulus, &out->encode, kSample, n, ZSCODE_SCRAMBLE, scrambled, &sl) == zscodeScrambledLength(n);
    if (ok) ok = *zscode(&out->modulus, &out->decode, scrambled, sl, ZSCODE_UNSCRAMBLE, back, &bl) == n;
    for (int32_t i = 0; ok && i < n; ++i) ok = back[i] == kSample[i];
    if (!ok) *out = ZscodeKeySet{};
    return ok ? 0 : 1;
}

int32_t qovcmpObfuscateLine(CipherLineBuffer* b, const ZscodeKeySet* k, const uint8_t* text, int64_t len) {
    if (len < 0 || len > ZSCODE_MAX_PLAIN) {
        b->length = 0;
        return 1;
    }
    const int32_t n = static_cast<int32_t>(len);
    if (!reserve(b, zscodeScrambledLength(n))) return 1;
    int32_t out = 0;
    zscode(&k->modulus, &k->encode, text, n, ZSCODE_SCRAMBLE, b->data, &out);
    b->length = out > 0 ? out : 0;
    return out > 0 ? 0 : 1;
}

int32_t qovcmpDeobfuscateLine(CipherLineBuffer* b, const ZscodeKeySet* k, const uint8_t* text, int64_t len) {
    if (len < 0 || len > zscodeScrambledLength(ZSCODE_MAX_PLAIN)) {
        b->length = 0;
        return 1;
    }
    const int32_t n = static_cast<int32_t>(len);
    if (!reserve(b, len + 1)) return 1;
    int32_t out = 0;
    if (n >= 4 && tablesFit(b, k)) out = unscrambleTabled(b, b->splitInv, text, n, b->data);
    else zscode(&k->modulus, &k->decode, text, n, ZSCODE_UNSCRAMBLE, b->data, &out);
    /* A sound line holds exactly the groups of its length, and its header re-enciphers. */
    uint32_t stored = 0;
    for (int i = 0; i < 4 && i < n; ++i) stored |= static_cast<uint32_t>(text[i]) << (8 * i);
    if (n < 4 || out < 0 || zscodeScrambledLength(out) != n || headerOf(k, b->data, out) != stored) {
        b->length = 0;
        return 1;
    }
    b->length = out;
    return 0;
}

void qovcmpLineBufferFree(CipherLineBuffer* b) {
    if (b->data != nullptr) b->pool->free(b->pool, b->data);
    b->data = nullptr;
    b->capacity = 0;
    b->length = 0;
    if (b->powers != nullptr) b->pool->free(b->pool, b->powers);
    b->powers = nullptr;
    b->powersModulus = 0;
}

}  // extern "C"
