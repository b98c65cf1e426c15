/*
** One block of a table: built from whole rows (plain, in compressed
** chunks, enciphered with its trailer) and decoded back into rows, every
** length of the header, the chunks and the trailer checked against the
** bytes of the block before it is used.
*/
#include <cstdlib>
#include <cstring>

#include "grid/cube/hdfs/hdfstable.h"
#include "qov/ext/qoveeam.h"
#include "qov/ext/qovezlib.h"

namespace {

// Appends the eight bytes in the machine's own byte order. The copy goes through memcpy because a
// compressed chunk can end at any byte, so the target need not be aligned.
void put64(std::vector<uint8_t>* o, int64_t v) {
    const size_t at = o->size();
    o->resize(at + 8);
    memcpy(o->data() + at, &v, 8);
}

bool allZero(const std::vector<uint8_t>& v) {
    for (uint8_t b : v)
        if (b != 0) return false;
    return true;
}

/* Set the codec's cipher to its key material and the salt. */
QovStatus keyed(HdfsCodec* c, const uint8_t* salt) {
    // The size test comes first because allZero also returns true for an empty vector. The key has
    // to be set again for each block, since each one brings its own salt.
    if (c->cipher == nullptr || c->cipherObject == nullptr || c->key.size() != static_cast<size_t>(HDFS_KEY_BYTES) ||
        allZero(c->key))
        return HDFS_S_NOKEY;
    const QoveeamKey k{c->key.data(), HDFS_KEY_BYTES, salt, 16, {}};
    return c->cipher->setKey(c->cipherObject, &k) == QOV_OK ? QOV_OK : HDFS_S_NOKEY;
}

/* The checksum check is on unless the variable holds the integer 0. */
int32_t checkSumsWanted() {
    const char* v = getenv("QOVMPI_CRYPTCHECKSUM");
    if (v == nullptr || v[0] == 0) return 1;
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    // Trailing text keeps the check on: "0" and "00" give 0, while "0x" and "abc" leave unread
    // characters and give 1.
    return *end == 0 && n == 0 ? 0 : 1;
}

}  // namespace

// Loads only what the flags ask for and keeps what the codec already holds, so a repeated call
// does not load an extension twice. For encrypted tables the key must be in the codec beforehand.
// After a failure, whatever was loaded stays in the codec for HdfsCodecClose to release.
QovStatus HdfsCodecOpen(HdfsCodec* c, int32_t flags) {
    QOVHandle* h = HdfsKernelHandle();
    c->checkSums = checkSumsWanted();
    if ((flags & HDFS_FLAG_COMPRESSED) != 0 && c->zlib == nullptr) {
        c->zlib = h != nullptr
                      ? reinterpret_cast<QovezlibExt*>(h->qovExtensionLoad(h, L"qovezlib", 8, nullptr, nullptr))
                      : nullptr;
        if (c->zlib == nullptr) return HDFS_S_FAILED;
    }
    if ((flags & HDFS_FLAG_ENCRYPTED) != 0) {
        if (c->cipher == nullptr)
            c->cipher = h != nullptr
                            ? reinterpret_cast<QoveeamExt*>(h->qovExtensionLoad(h, L"qoveeam", 7, nullptr, nullptr))
                            : nullptr;
        if (c->cipher == nullptr) return HDFS_S_NOCIPHEREXT;
        if (c->cipherObject == nullptr &&
            c->cipher->create(c->cipher, L"AESNOPAD", 8, nullptr, &c->cipherObject) != QOV_OK)
            return HDFS_S_NOKEY;
        if (c->key.size() != static_cast<size_t>(HDFS_KEY_BYTES) || allZero(c->key)) return HDFS_S_NOKEY;
    }
    return QOV_OK;
}

void HdfsCodecClose(HdfsCodec* c) {
    if (c->cipher != nullptr) {
        // The cipher object goes before the extension that created it, because its destroy
        // function belongs to that extension.
        c->cipher->destroy(c->cipherObject);
        c->cipher->base.release(&c->cipher->base);
    }
    if (c->zlib != nullptr) c->zlib->base.release(&c->zlib->base);
    c->cipher = nullptr;
    c->cipherObject = nullptr;
    c->zlib = nullptr;
    HdfsWipe(&c->key);
    // The scratch buffer is wiped like the key because HdfsDecodeBlock leaves deciphered chunks in
    // it.
    HdfsWipe(&c->scratch);
}

// Enciphers the area in place and hands back the salt and checksum for the trailer. The checksum
// covers the plain bytes, so it must be taken before the cipher text is copied over them;
// HdfsDecodeBlock compares it after deciphering. The length must be a positive multiple of 16
// because the cipher adds no padding.
QovStatus HdfsEncipherArea(HdfsCodec* codec, uint8_t* area, int64_t n, uint8_t* salt, uint32_t* sum) {
    if (codec == nullptr || n <= 0 || n % 16 != 0) return HDFS_S_FAILED;
    newSalt(codec->saltMode, &codec->saltSeed, codec->rank, salt);
    *sum = checkSumV1(area, n, salt);
    const QovStatus st = keyed(codec, salt);
    if (st != QOV_OK) return st;
    const uint8_t* cipher = nullptr;
    int64_t e = 0;
    if (codec->cipher->encrypt(codec->cipherObject, area, n, &cipher, &e) != QOV_OK) return HDFS_S_NOKEY;
    if (e != n) return HDFS_S_CIPHERLEN;
    memcpy(area, cipher, static_cast<size_t>(n));
    return QOV_OK;
}

// The header is laid out first, and its counts, lengths and trailer are filled in once the row
// area is complete. A failure part way leaves an unfinished block in out.
QovStatus HdfsBuildBlock(const HdfsTableLayout* t, HdfsLayout layout, const uint8_t* rows, int64_t rowCount,
                         int64_t chunkRows, HdfsCodec* codec, std::vector<uint8_t>* out) {
    int32_t trailerAt = -1;
    QovStatus st = HdfsLayOutHeader(t, layout, out, &trailerAt);
    if (st != QOV_OK) return st;
    if (rowCount < 0 || (rowCount > 0 && rows == nullptr) || codec == nullptr) return HDFS_S_FAILED;
    const int64_t L = t->rowLength;
    const size_t dataOffset = out->size();
    if ((t->flags & HDFS_FLAG_COMPRESSED) != 0) {
        if (codec->zlib == nullptr) return HDFS_S_FAILED;
        if (rowCount == 0) return HDFS_S_NOCHUNK;
        // Without a positive chunkRows all rows form one chunk. With 10 rows and chunkRows 4, the
        // chunks hold 4, 4 and 2 rows.
        const int64_t per = chunkRows > 0 ? chunkRows : rowCount;
        for (int64_t r = 0; r < rowCount; r += per) {
            const int64_t n = (r + per <= rowCount ? per : rowCount - r) * L;
            int64_t room = codec->zlib->bound(codec->zlib, n);
            if (room < 0) return HDFS_S_FAILED;
            const size_t at = out->size();
            const size_t need = at + 16 + static_cast<size_t>(room);
            // Reserving twice the need keeps a block of many small chunks from being reallocated
            // and copied at each one.
            if (out->capacity() < need) out->reserve(2 * need);
            out->resize(need);
            st = codec->zlib->compress(codec->zlib, out->data() + at + 16, &room, rows + r * L, n);
            if (st != QOV_OK) return st == QOV_S_NOMEM ? HDFS_S_NOMEM : HDFS_S_FAILED;
            // room went in as the space available and came back as the compressed length. Each
            // chunk is therefore stored as compressed length, plain length, then data, and the
            // unused space is cut off.
            memcpy(out->data() + at, &room, 8);
            memcpy(out->data() + at + 8, &n, 8);
            out->resize(at + 16 + static_cast<size_t>(room));
        }
        // A zero compressed length ends the chunk list, so the decoder stops before any cipher
        // padding that follows.
        put64(out, 0);
    } else if (rowCount > 0) {
        out->insert(out->end(), rows, rows + rowCount * L);
    }
    // Without a trailer this length counts the whole block, header included; with one it is
    // replaced by the length of the padded row area alone.
    int64_t dataLength = static_cast<int64_t>(out->size());
    if (trailerAt >= 0) {
        /* the row area, padded to 16 bytes, enciphered as one piece */
        while ((out->size() - dataOffset) % 16 != 0) out->push_back(0);
        // For example, 40 bytes of rows become 48. An empty area skips the cipher and leaves
        // length, salt and checksum zero in the trailer.
        const int64_t n = static_cast<int64_t>(out->size() - dataOffset);
        uint8_t salt[16] = {};
        uint32_t sum = 0;
        if (n > 0) {
            st = HdfsEncipherArea(codec, out->data() + dataOffset, n, salt, &sum);
            if (st != QOV_OK) return st;
        }
        // This pointer is taken only now because the padding above may have moved the vector's
        // storage.
        uint8_t* tr = out->data() + trailerAt;
        memcpy(tr + 4, &sum, 4);
        memcpy(tr + 8, &n, 8);
        memcpy(tr + 16, salt, 16);
        dataLength = n;
    }
    int64_t count = rowCount;
    memcpy(out->data() + 24, &count, 8);
    if (layout == HDFS_LAYOUT_DIRECT) memcpy(out->data() + 48, &dataLength, 8);
    return QOV_OK;
}

// On success the rows point either into b or into out->owned, so the block's bytes must outlive
// rows that were neither enciphered nor compressed. On failure rows stays null and rowCount 0.
QovStatus HdfsDecodeBlock(const uint8_t* b, int64_t size, HdfsLayout layout, HdfsCodec* codec, HdfsBlockRows* out) {
    out->rows = nullptr;
    out->rowCount = 0;
    out->owned.clear();
    QovStatus st = HdfsReadHeader(b, size, layout, &out->header);
    if (st != QOV_OK) return st;
    const HdfsHeaderView& v = out->header;
    /* a direct-mode slot is a page multiple that holds its header and lies within the file's bytes */
    if (layout == HDFS_LAYOUT_DIRECT &&
        (v.blockSize < HDFS_DIRECT_FIXED || v.blockSize % 4096 != 0 || size > v.blockSize))
        return HDFS_S_BADBLOCK;
    out->headerBytes.assign(b, b + v.dataOffset);
    const int64_t L = v.rowLength;
    const uint8_t* area = b + v.dataOffset;
    int64_t avail = size - v.dataOffset;
    if ((v.flags & HDFS_FLAG_ENCRYPTED) != 0) {
        if (codec == nullptr || codec->cipher == nullptr) return HDFS_S_NOKEY;
        // An enciphered block of no rows has no cipher text, as HdfsBuildBlock writes it; a row
        // count without any bytes is refused.
        if (v.cipherLength == 0) return v.rowCount == 0 ? QOV_OK : HDFS_S_BADBLOCK;
        /* plain rows are deciphered straight into the rows given out, chunks into the codec's scratch */
        std::vector<uint8_t>& into = (v.flags & HDFS_FLAG_COMPRESSED) != 0 ? codec->scratch : out->owned;
        into.resize(static_cast<size_t>(v.cipherLength));
        st = keyed(codec, v.salt);
        if (st != QOV_OK) return st;
        int64_t got = 0, rest = 0;
        if (codec->cipher->decrypt(codec->cipherObject, area, v.cipherLength, into.data(), &got, &rest) != QOV_OK ||
            got != v.cipherLength || rest != 0)
            return HDFS_S_CIPHERLEN;
        // The sum runs over the padding too, just as it did when the block was built.
        if (codec->checkSums != 0 && checkSumV1(into.data(), got, v.salt) != v.checksum) return HDFS_S_CHECKSUM;
        area = into.data();
        avail = got;
    }
    int64_t total = 0;
    // Both factors come from the block, and a wrapped product would make the size comparisons
    // below meaningless.
    if (__builtin_mul_overflow(v.rowCount, L, &total)) return HDFS_S_BADBLOCK;
    if ((v.flags & HDFS_FLAG_COMPRESSED) != 0) {
        if (codec == nullptr || codec->zlib == nullptr) return HDFS_S_FAILED;
        /* the inflated rows can be no more than the compressed bytes allow: zlib's ratio stays below 1032 */
        if (total / 1032 > avail) return HDFS_S_BADBLOCK;
        out->owned.resize(static_cast<size_t>(total));
        int64_t at = 0, filled = 0;
        bool ended = false;
        while (at + 8 <= avail) {
            int64_t c = 0, u = 0;
            memcpy(&c, area + at, 8);
            at += 8;
            if (c == 0) {
                ended = true;
                break;
            }
            if (at + 8 > avail) return HDFS_S_BADBLOCK;
            memcpy(&u, area + at, 8);
            at += 8;
            // Comparing with what is left, rather than adding to the position, cannot overflow for
            // a huge length. A chunk must hold whole rows and fit the rest: with 80 bytes expected
            // and 64 filled, a chunk of 24 is refused.
            if (c < 0 || c > avail - at || u <= 0 || u % L != 0 || u > total - filled) return HDFS_S_BADBLOCK;
            int64_t room = u;
            if (codec->zlib->uncompress(codec->zlib, out->owned.data() + filled, &room, area + at, c) != QOV_OK ||
                room != u)
                return HDFS_S_BADBLOCK;
            filled += u;
            at += c;
        }
        // Running out of bytes without the zero length means the chunk list was cut short, even if
        // all rows were found.
        if (!ended) return HDFS_S_BADBLOCK;
        if (filled != total) return HDFS_S_BADBLOCK;
        out->rows = out->owned.data();
    } else {
        if (total > avail) return HDFS_S_BADBLOCK;
        /* in place in the block, or the deciphered bytes with their padding dropped */
        if (area != b + v.dataOffset) out->owned.resize(static_cast<size_t>(total));
        // Dropping the padding, say from 48 to 40 bytes, only shrinks the vector and does not move
        // its storage, so area still points at the rows.
        out->rows = area;
    }
    out->rowCount = v.rowCount;
    return QOV_OK;
}
