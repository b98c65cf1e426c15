/*
** qoveeam, the host's cipher: "AESNOPAD", AES-256-CBC without padding over
** multiples of 16 bytes, on OpenSSL. Registered as a built-in extension;
** layout and key rules in qov/ext/qoveeam.h.
*/
#include "qov/ext/qoveeam.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>

#include "hostutil.h"

extern "C" {
// State of one cipher. It starts zeroed, so there is no key and no output buffer until eamSetKey
// and the first eamEncrypt provide them.
struct QoveeamCipher {
    uint32_t tag;
    int32_t keyed;
    uint8_t key[32];
    uint8_t iv[16];
    EVP_CIPHER_CTX* ctx;
    uint8_t* out; /* the cipher's own output buffer */
    // The size allocated for out, not the length of the last result; a shorter message reuses the
    // larger buffer.
    int64_t outRoom;
};
}

namespace {

constexpr uint32_t kCipherTag = 0x6d616565u; /* bytes "eeam" */
constexpr QOVChar kName[] = L"AESNOPAD";
constexpr int64_t kMaxRange = int64_t{1} << 40;

bool usable(const QoveeamCipher* c) { return c != nullptr && c->tag == kCipherTag; }

QovStatus eamCreate(QoveeamExt* x, const QOVChar* name, int32_t nameLength, QOVJournal* j, QoveeamCipher** out) {
    (void)j;
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (x == nullptr || name == nullptr || nameLength <= 0) return QOV_S_BADARG;
    // The name must match exactly, in upper case and 8 characters long. Any other name is
    // unsupported rather than a bad argument, so a caller can tell the two apart.
    if (nameLength != 8 || memcmp(name, kName, 8 * sizeof(QOVChar)) != 0) return QOV_S_UNSUPPORTED;
    auto* c = new (std::nothrow) QoveeamCipher{};
    if (c == nullptr) return QOV_S_NOMEM;
    c->ctx = EVP_CIPHER_CTX_new();
    if (c->ctx == nullptr) {
        delete c;
        return QOV_S_NOMEM;
    }
    c->tag = kCipherTag;
    *out = c;
    return QOV_OK;
}

QovStatus eamDestroy(QoveeamCipher* c) {
    if (c == nullptr) return QOV_OK;
    if (!usable(c)) return QOV_S_BADARG;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    OPENSSL_cleanse(c->key, sizeof c->key);
    OPENSSL_cleanse(c->iv, sizeof c->iv);
    if (c->out != nullptr) OPENSSL_cleanse(c->out, static_cast<size_t>(c->outRoom));
    delete[] c->out;
    EVP_CIPHER_CTX_free(c->ctx);
    c->tag = 0;
    delete c;
    return QOV_OK;
}

QovStatus eamSetKey(QoveeamCipher* c, const QoveeamKey* k) {
    // A key longer than 32 bytes is accepted and its first 32 bytes are used. All checks come
    // before the first change, so a refused key leaves the previous one in force.
    if (!usable(c) || k == nullptr || k->key == nullptr || k->keyLength < 32) return QOV_S_BADARG;
    if (k->saltLength != 0 && (k->saltLength != 16 || k->salt == nullptr)) return QOV_S_BADARG;
    OPENSSL_cleanse(c->key, sizeof c->key);
    memcpy(c->key, k->key, sizeof c->key);
    // Without a salt the initial value is sixteen zero bytes; clearing first also removes the salt
    // of an earlier key.
    memset(c->iv, 0, sizeof c->iv);
    if (k->saltLength == 16) memcpy(c->iv, k->salt, 16);
    c->keyed = 1;
    return QOV_OK;
}

/* One pass of the cipher over n bytes (a multiple of 16) from the key's initial value. */
QovStatus run(QoveeamCipher* c, int enc, const void* in, int64_t n, uint8_t* out) {
    // Starting again from the stored key and initial value makes each call a message of its own.
    // Chaining does not carry over, so two calls of 16 bytes do not give the same result as one
    // call of 32.
    if (EVP_CipherInit_ex(c->ctx, EVP_aes_256_cbc(), nullptr, c->key, c->iv, enc) != 1) return QOV_S_FAILED;
    // With padding on, encryption would emit an extra 16-byte block past the n bytes of out. With
    // it off, the final call must produce nothing, which the check on tail confirms.
    EVP_CIPHER_CTX_set_padding(c->ctx, 0);
    int64_t done = 0;
    while (done < n) {
        // OpenSSL takes an int length, so long input goes in steps of at most 2147483632 bytes,
        // the largest multiple of 16 that fits. For n = 4294967296 the steps are 2147483632,
        // 2147483632 and 32.
        const int step = static_cast<int>(n - done > (INT_MAX & ~15) ? (INT_MAX & ~15) : n - done);
        int got = 0;
        if (EVP_CipherUpdate(c->ctx, out + done, &got, static_cast<const uint8_t*>(in) + done, step) != 1 ||
            got != step)
            return QOV_S_FAILED;
        done += step;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(c->ctx, out + done, &tail) != 1 || tail != 0) return QOV_S_FAILED;
    return QOV_OK;
}

// The result stays in the cipher's own buffer: the caller must not free it, and it holds until the
// next eamEncrypt or eamDestroy. A length of 0 succeeds, and *out may then be null.
QovStatus eamEncrypt(QoveeamCipher* c, const void* in, int64_t n, const uint8_t** out, int64_t* outLength) {
    if (!usable(c) || out == nullptr || outLength == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    *outLength = 0;
    if (c->keyed == 0 || n < 0 || n % 16 != 0 || n > kMaxRange || (n > 0 && in == nullptr)) return QOV_S_BADARG;
    if (n > c->outRoom) {
        if (c->out != nullptr) OPENSSL_cleanse(c->out, static_cast<size_t>(c->outRoom));
        delete[] c->out;
        // Set to 0 before the allocation, so that a failure leaves a null buffer with no room and
        // the cipher can still be used or destroyed.
        c->outRoom = 0;
        c->out = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
        if (c->out == nullptr) return QOV_S_NOMEM;
        c->outRoom = n;
    }
    if (n > 0) {
        const QovStatus st = run(c, 1, in, n, c->out);
        if (st != QOV_OK) return st;
    }
    *out = c->out;
    *outLength = n;
    return QOV_OK;
}

// Unlike eamEncrypt this writes to the caller's buffer, which needs room for the whole blocks. If
// the pass fails, both lengths stay 0 although out may be partly written.
QovStatus eamDecrypt(QoveeamCipher* c, const void* in, int64_t n, void* out, int64_t* outLength, int64_t* remainder) {
    if (!usable(c) || outLength == nullptr || remainder == nullptr) return QOV_S_BADARG;
    *outLength = 0;
    *remainder = 0;
    if (c->keyed == 0 || n < 0 || n > kMaxRange || (n > 0 && (in == nullptr || out == nullptr))) return QOV_S_BADARG;
    // Trailing bytes short of a block are left unread and reported: n = 37 decrypts 32 and gives a
    // remainder of 5.
    const int64_t whole = n & ~int64_t{15};
    if (whole > 0) {
        const QovStatus st = run(c, 0, in, whole, static_cast<uint8_t*>(out));
        if (st != QOV_OK) return st;
    }
    *outLength = whole;
    *remainder = n - whole;
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qoveeam": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveeam_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QoveeamExt*>(qovh_ext_record_new(h, j, L"QovEeam Pool", sizeof(QoveeamExt)));
    if (x == nullptr) return nullptr;
    x->create = eamCreate;
    x->destroy = eamDestroy;
    x->setKey = eamSetKey;
    x->encrypt = eamEncrypt;
    x->decrypt = eamDecrypt;
    return &x->base;
}
