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

}  // namespace

extern "C" {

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
    zscode(&k->modulus, &k->decode, text, n, ZSCODE_UNSCRAMBLE, b->data, &out);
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
}

}  // extern "C"
