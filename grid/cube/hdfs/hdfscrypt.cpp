/*
** The secrets of enciphered tables: the password file, the key material
** made from the password, the salts of the blocks and their checksum.
** Passwords and keys are wiped before their memory goes and never reach
** a journal.
*/
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "grid/cube/hdfs/hdfstable.h"
#include "qov/ext/qoveeam.h"

namespace {

// Turns a password into key material and supplies the salts and checksums of enciphered blocks.
// getCryptPwdFromServerConfig reads the password from the first line of a file, convertPwdToBinary
// checks it and hands it to yyhekey, which enciphers it under itself through the qoveeam
// extension. Both functions empty their output before they start, and the conversion also empties
// the password it was given, whether it succeeds or not. No state is kept here between calls: the
// seed of the salt sequence belongs to the caller.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* White space by the Unicode test. */
bool isUnicodeSpace(uint32_t c) {
    if (c < 0x80) return isSpace(static_cast<int>(c));
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

/* The characters of a UTF-8 text; false when it is not UTF-8. */
bool decodeUtf8(const std::string& s, std::vector<uint32_t>* out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        // The number of bytes that follow the lead byte, or -1 for a byte that cannot start a
        // character.
        int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) return false;
        // Keeps the payload bits of the lead byte. For E2 82 AC, n is 2 and the mask 0x0F leaves
        // 2; the next bytes make it 0x82 and then 0x20AC.
        uint32_t c = n == 0 ? b : b & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            if (i + static_cast<size_t>(k) >= s.size()) return false;
            const uint8_t f = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((f & 0xC0) != 0x80) return false;
            c = (c << 6) | (f & 0x3F);
        }
        // Refuses characters written longer than needed (C0 80 for 0), values above 0x10FFFF and
        // surrogates.
        if ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out->push_back(c);
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

/* The generator of the result library: seed * 397204094 mod (2^31 - 1), a seed of 0 taken from the clock. */
int32_t nextRand(int32_t* seed) {
    int64_t s = *seed;
    // The clock gives a value from 1 to 2147483646; a 0 would make the product 0 as well.
    if (s <= 0) s = static_cast<int64_t>(time(nullptr) % 2147483646) + 1;
    // The product stays below 2^60, so 64 bits hold it before the remainder is taken.
    s = s * 397204094 % 2147483647;
    *seed = static_cast<int32_t>(s);
    return *seed;
}

}  // namespace

uint32_t checkSumV1(const uint8_t* bytes, int64_t n, const uint8_t* salt) {
    uint32_t sum = 0;
    for (int k = 0; k < 16; ++k) sum += salt[k];
    /*
    ** Eight bytes a step: the byte pairs of a word summed into four 16-bit
    ** lanes (at most 510 a step), the lanes emptied every 128 steps before
    ** they can carry.
    */
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    int64_t k = 0;
    while (n - k >= 8) {
        uint64_t lanes = 0;
        // 128 steps of at most 510 reach 65280, which fits in a 16-bit lane; 129 could reach 65790
        // and spill into the next one.
        for (int step = 0; step < 128 && n - k >= 8; ++step, k += 8) {
            uint64_t w = 0;
            memcpy(&w, bytes + k, 8);
            // Even bytes and odd bytes are added separately. The machine's byte order does not
            // matter, since all lanes end up in one sum.
            lanes += (w & kLow) + ((w >> 8) & kLow);
        }
        sum += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                     (lanes >> 48));
    }
    // The last bytes, at most seven; without any bytes the result is the sum of the salt.
    for (; k < n; ++k) sum += bytes[k];
    return sum;
}

int32_t HdfsSaltMode() {
    // Being set is enough, whatever the value, and this variable wins when both are set.
    if (getenv("QOVMPI_YXUHDAT_SALT_QOVGRID") != nullptr) return 0;
    if (getenv("QOVMPI_YXUHDAT_SALT_RAND") != nullptr) return 2;
    return 1;
}

void newSalt(int32_t mode, int32_t* seed, int32_t rank, uint8_t* salt) {
    int32_t w[4] = {};
    if (mode == 0) {
        for (int k : {0, 2, 3}) {
            int32_t fresh = 0;
            w[k] = nextRand(&fresh);
        }
        const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_self()) & 0xFFFF);
        // Thread bits in the upper half, rank in the lower, all inverted: thread bits 0x1234 and
        // rank 5 give 0xEDCBFFFA.
        w[1] = static_cast<int32_t>(~((self << 16) | (static_cast<uint32_t>(rank) % 65536)));
    } else if (mode == 2) {
        // Each word moves the caller's seed on, so the same seed has to be kept from block to
        // block for the salts to differ.
        for (int32_t& x : w) x = nextRand(seed);
    } else {
        ssize_t got = 0;
        do {
            got = getrandom(w, sizeof w, 0);
        } while (got < 0 && errno == EINTR);
        /* without the system's source: the sequence, so that no two blocks share a salt */
        if (got != static_cast<ssize_t>(sizeof w))
            for (int32_t& x : w) x = nextRand(seed);
    }
    memcpy(salt, w, 16);
}

void HdfsWipe(std::string* s) {
    if (s->empty()) return;
    // Writes through a volatile pointer are not dropped by the compiler, as plain ones to memory
    // about to be freed could be.
    volatile char* p = s->data();
    for (size_t k = 0; k < s->size(); ++k) p[k] = 0;
    s->clear();
    s->shrink_to_fit();
}

void HdfsWipe(std::vector<uint8_t>* v) {
    if (v->empty()) return;
    volatile uint8_t* p = v->data();
    for (size_t k = 0; k < v->size(); ++k) p[k] = 0;
    v->clear();
    v->shrink_to_fit();
}

QovStatus getCryptPwdFromServerConfig(std::string* password) {
    HdfsWipe(password);
    const char* path = getenv("QOVMPI_YXUHDAT_PASSWORD_FILE");
    // No variable means success with an empty password, which callers must tell apart from a
    // failure.
    if (path == nullptr) return QOV_OK;
    /* a named file that cannot be read is no password: never a table left unenciphered in silence */
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return HDFS_S_PWDEMPTY;
    std::string line;
    // Reserved up front so that the line never moves as it grows and leaves a piece of the
    // password in freed memory.
    line.reserve(HDFS_PASSWORD_MAX + 1);
    int c = 0;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Bytes past the limit are read but not stored, so that the check for trailing text starts
        // after the first line.
        if (line.size() < static_cast<size_t>(HDFS_PASSWORD_MAX)) line.push_back(static_cast<char>(c));
    }
    QovStatus st = any && !line.empty() ? QOV_OK : HDFS_S_PWDEMPTY;
    // Allows for CR LF line ends; a line that held nothing but the CR counts as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) st = HDFS_S_PWDEMPTY;
    // After the first line nothing but white space may follow; the first other byte ends the loop.
    while (st == QOV_OK && (c = fgetc(f)) != EOF)
        if (!isSpace(c)) st = HDFS_S_PWDTRAIL;
    fclose(f);
    if (st != QOV_OK) {
        HdfsWipe(&line);
        return st;
    }
    *password = line;
    HdfsWipe(&line);
    return QOV_OK;
}

QovStatus convertPwdToBinary(std::string* password, std::vector<uint8_t>* key) {
    HdfsWipe(key);
    QovStatus st = QOV_OK;
    std::vector<uint32_t> chars;
    // The limit counts bytes, not characters: 33 two-byte letters are 66 bytes and too long for
    // 64.
    if (password->size() > static_cast<size_t>(HDFS_KEY_BYTES)) st = HDFS_S_PWDLONG;
    else if (!decodeUtf8(*password, &chars)) st = HDFS_S_PWDCONVERT;
    else {
        // Stays true for a password without characters, so an empty one is refused along with a
        // blank one.
        bool blank = true;
        for (uint32_t c : chars) blank = blank && isUnicodeSpace(c);
        if (blank) st = HDFS_S_PWDEMPTY;
    }
    for (uint32_t& c : chars) c = 0;
    if (st != QOV_OK) {
        HdfsWipe(password);
        return st;
    }
    /* the password padded to 64 bytes, enciphered under itself */
    std::string scratch = *password;
    HdfsWipe(password);
    uint8_t out[HDFS_KEY_BYTES] = {};
    int32_t n = 0;
    // The request points at scratch itself, whose bytes yyhekey overwrites with zeros.
    HdfsKeyRequest rq{
        reinterpret_cast<uint8_t*>(scratch.data()), static_cast<int32_t>(scratch.size()), 20, out, &n, nullptr};
    st = yyhekey(&rq) == 0 ? QOV_OK : HDFS_S_NOKEY;
    if (st == QOV_OK) key->assign(out, out + n);
    HdfsWipe(&scratch);
    volatile uint8_t* p = out;
    for (int k2 = 0; k2 < HDFS_KEY_BYTES; ++k2) p[k2] = 0;
    return st;
}

namespace {
constexpr QOVChar kNoExtension[] = L"qoveam extension cannot be loaded";
constexpr QOVChar kNoCipher[] = L"qoveam Cipher Create failed";
}  // namespace

int32_t yyhekey(HdfsKeyRequest* rq) {
    if (rq == nullptr || rq->out == nullptr || rq->outLength == nullptr || rq->passwordLength < 0 ||
        (rq->passwordLength > 0 && rq->password == nullptr))
        return 1;
    QOVHandle* h = HdfsKernelHandle();
    QOVJournal* j = rq->journal != nullptr ? rq->journal : h != nullptr ? h->defaultJournal : nullptr;
    /* the password's bytes are UTF-8 (encoding 20): no other encoding is taken */
    uint8_t padded[HDFS_KEY_BYTES] = {};
    const bool fits = rq->encoding == 20 && rq->passwordLength <= HDFS_KEY_BYTES;
    if (fits && rq->passwordLength > 0) memcpy(padded, rq->password, static_cast<size_t>(rq->passwordLength));
    // Wiped before the refusal below, so a password that is too long or in another encoding does
    // not stay in the caller's buffer either.
    if (rq->passwordLength > 0) {
        volatile uint8_t* w = rq->password;
        for (int32_t k = 0; k < rq->passwordLength; ++k) w[k] = 0;
    }
    if (!fits) return 1;
    auto* x =
        h != nullptr ? reinterpret_cast<QoveeamExt*>(h->qovExtensionLoad(h, L"qoveeam", 7, nullptr, nullptr)) : nullptr;
    int32_t result = 1;
    QoveeamCipher* c = nullptr;
    if (x == nullptr) {
        if (j != nullptr) j->writeLine(j, QOV_LVL_ERROR, kNoExtension, std::size(kNoExtension) - 1);
    } else if (x->create(x, L"AESNOPAD", 8, nullptr, &c) != QOV_OK) {
        if (j != nullptr) j->writeLine(j, QOV_LVL_ERROR, kNoCipher, std::size(kNoCipher) - 1);
        // Cleared so that the clean-up below does not destroy a cipher that was not created.
        c = nullptr;
    } else {
        // The password is both key and text, and no salt is given, so the same password leads to
        // the same key material in a later run.
        const QoveeamKey k{padded, HDFS_KEY_BYTES, nullptr, 0, {}};
        const uint8_t* out = nullptr;
        int64_t n = 0;
        if (x->setKey(c, &k) == QOV_OK && x->encrypt(c, padded, HDFS_KEY_BYTES, &out, &n) == QOV_OK &&
            n == HDFS_KEY_BYTES) {
            // Copied out before the cipher that supplied the pointer is destroyed.
            memcpy(rq->out, out, HDFS_KEY_BYTES);
            *rq->outLength = HDFS_KEY_BYTES;
            result = 0;
        }
    }
    volatile uint8_t* p = padded;
    for (int k2 = 0; k2 < HDFS_KEY_BYTES; ++k2) p[k2] = 0;
    // The cipher goes before the extension that made it is released.
    if (c != nullptr) x->destroy(c);
    if (x != nullptr) x->base.release(&x->base);
    return result;
}
