/*
** The record scrambler zscode: three plain bytes become one 32-bit word
** raised to a key exponent modulo a key modulus, chained through the top
** bits of the previous word; a header word carries the plain length. Also
** the exact 32-bit modular helpers and four byte helpers. Callers: the
** environment's library assignments, the compiled-model store, sefrane.
*/
#include "zscode.h"

#include <cwchar>

#include "qovext.h"

namespace {

constexpr uint32_t kMinModulus = 1u << 24;

/* The mask of previous-word bits chained into a block: 2^k - 1, k the bit length of N >> 25. */
uint32_t chainMask(uint32_t n) {
    if (n < (1u << 25)) return 0;
    uint32_t top = n >> 25;
    int k = 0;
    while (top != 0) {
        ++k;
        top >>= 1;
    }
    return (1u << k) - 1;
}

}  // namespace

extern "C" {

void zprod4(uint32_t a, uint32_t b, uint32_t out[2]) {
    uint64_t p = static_cast<uint64_t>(a) * b;
    out[0] = static_cast<uint32_t>(p >> 32);
    out[1] = static_cast<uint32_t>(p);
}

uint32_t zmod4(uint32_t a, uint32_t b, uint32_t n) {
    if (n == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(a) * b % n);
}

void zpowmod(uint32_t base, uint32_t exponent, uint32_t modulus, ZscodeKey* result) {
    if (result == nullptr) return;
    result->reserved = 0;
    if (modulus == 0) {
        result->value = 0;
        return;
    }
    uint32_t r = 1 % modulus;
    uint32_t b = base % modulus;
    for (uint32_t e = exponent; e != 0; e >>= 1) {
        if (e & 1u) r = zmod4(r, b, modulus);
        if (e > 1) b = zmod4(b, b, modulus);
    }
    result->value = exponent == 0 ? 1 : r;
}

int32_t* zscode(const ZscodeKey* modulus, const ZscodeKey* exponent, const uint8_t* input, int32_t len,
                int32_t direction, uint8_t* output, int32_t* outLen) {
    if (outLen == nullptr) return nullptr;
    if (modulus == nullptr || exponent == nullptr || output == nullptr || len < 0 || (input == nullptr && len > 0)) {
        *outLen = -1;
        return outLen;
    }
    const uint32_t n = modulus->value;
    const uint32_t e = exponent->value;
    if (n < kMinModulus) {
        if (len > 0) MEMCPY(output, input, len);
        *outLen = len;
        return outLen;
    }
    const uint32_t mask = chainMask(n);
    ZscodeKey r{};
    if (direction == ZSCODE_SCRAMBLE) {
        if (len > ZSCODE_MAX_PLAIN) {
            *outLen = -1;
            return outLen;
        }
        uint32_t mid = len > 0 ? input[len / 2] : 0;
        zpowmod(static_cast<uint32_t>(len) + mid * 65536u, e, n, &r);
        uint32_t prev = r.value;
        for (int i = 0; i < 4; ++i) output[i] = static_cast<uint8_t>(prev >> (8 * i));
        int32_t o = 4;
        for (int32_t i = 0; i < len; i += 3) {
            uint32_t b0 = input[i];
            uint32_t b1 = i + 1 < len ? input[i + 1] : 0;
            uint32_t b2 = i + 2 < len ? input[i + 2] : 0;
            uint32_t v = (prev & mask) * (1u << 24) + (b0 << 16) + (b1 << 8) + b2;
            zpowmod(v, e, n, &r);
            prev = r.value;
            output[o++] = static_cast<uint8_t>(prev >> 24);
            output[o++] = static_cast<uint8_t>(prev >> 16);
            output[o++] = static_cast<uint8_t>(prev >> 8);
            output[o++] = static_cast<uint8_t>(prev);
        }
        *outLen = zscodeScrambledLength(len);
        return outLen;
    }
    uint32_t hw = 0;
    for (int i = 0; i < 4 && i < len; ++i) hw |= static_cast<uint32_t>(input[i]) << (8 * i);
    zpowmod(hw, e, n, &r);
    const int32_t plain = static_cast<int32_t>(r.value & 0xFFFFu);
    int32_t o = 0;
    for (int32_t i = 4; i < len && o < plain; i += 4) {
        uint32_t c = 0;
        for (int j = 0; j < 4; ++j) c = (c << 8) | (i + j < len ? input[i + j] : 0u);
        zpowmod(c, e, n, &r);
        const uint8_t bytes[3] = {static_cast<uint8_t>(r.value >> 16), static_cast<uint8_t>(r.value >> 8),
                                  static_cast<uint8_t>(r.value)};
        for (int j = 0; j < 3 && o < plain; ++j) output[o++] = bytes[j];
    }
    *outLen = plain;
    return outLen;
}

int32_t MEMCPY(void* target, const void* source, int32_t length) {
    uint8_t* t = static_cast<uint8_t*>(target);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (int32_t i = 0; i < length; ++i) t[i] = s[i];
    return 0;
}

void reverse(void* buffer, int32_t length) {
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0, j = length - 1; i < j; ++i, --j) {
        uint8_t t = b[i];
        b[i] = b[j];
        b[j] = t;
    }
}

int32_t MEMCMP(const void* left, const void* right, int32_t length) {
    const uint8_t* l = static_cast<const uint8_t*>(left);
    const uint8_t* r = static_cast<const uint8_t*>(right);
    for (int32_t i = 0; i < length; ++i)
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    return 0;
}

int32_t MEMSET(void* buffer, int32_t value, int32_t count) {
    uint8_t* b = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(value);
    return 0;
}

int32_t zscodeKeysFromSetting(const wchar_t* name, ZscodeKeySet* out) {
    if (out == nullptr) return 1;
    *out = ZscodeKeySet{};
    QOVHandle* h = Exported_QOVHandle;
    if (name == nullptr || h == nullptr || h->qovNameValueGet == nullptr) return 1;
    QOVChar buf[64];
    int64_t size = static_cast<int64_t>(sizeof buf);
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return 1;
    const int64_t chars = size / static_cast<int64_t>(sizeof(QOVChar));
    uint64_t v[3] = {0, 0, 0};
    int part = 0;
    bool digit = false;
    for (int64_t i = 0; i < chars; ++i) {
        QOVChar c = buf[i];
        if (c == L':' && digit && part < 2) {
            ++part;
            digit = false;
        } else if (c >= L'0' && c <= L'9') {
            v[part] = v[part] * 10 + static_cast<uint64_t>(c - L'0');
            if (v[part] > 0xFFFFFFFFull) return 1;
            digit = true;
        } else {
            return 1;
        }
    }
    if (part != 2 || !digit || v[0] < kMinModulus) return 1;
    out->modulus.value = static_cast<uint32_t>(v[0]);
    out->encode.value = static_cast<uint32_t>(v[1]);
    out->decode.value = static_cast<uint32_t>(v[2]);
    return 0;
}

}  // extern "C"
