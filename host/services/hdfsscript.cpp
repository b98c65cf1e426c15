/*
** The request server of the stand-in's start scripts: requests 1 (a table
** piece and its block stream), 2 (block listing), 3 (remove), 9 (join), 18
** (service ports) and 20 (a text piece) read from the script's input and
** answered on its output in the node's byte order, over the storage interface. The program
** quvirel-hdfs runs it for both start scripts.
*/
#include "hdfsscript.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTextMax = 1 << 16;     /* longest text a request may carry */
constexpr int32_t kColumnsMax = 1 << 14;  /* most columns of a table */
constexpr int64_t kChunk = 1 << 20;
constexpr int32_t kServiceVersion = 6;  /* the helper protocol this server speaks */
constexpr int64_t kTextBlock = 4194304; /* blocks of a text piece when the writer asks for none */

struct Channel {
    int in;
    int out;
};

bool readAll(Channel& c, void* buf, int64_t n) {
    char* b = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = read(c.in, b, static_cast<size_t>(std::min<int64_t>(n, kChunk)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= r;
    }
    return true;
}

bool writeAll(Channel& c, const void* buf, int64_t n) {
    const char* b = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t w = write(c.out, b, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= w;
    }
    return true;
}

bool readI32(Channel& c, int32_t* v) { return readAll(c, v, 4); }
bool readI64(Channel& c, int64_t* v) { return readAll(c, v, 8); }
bool writeI32(Channel& c, int32_t v) { return writeAll(c, &v, 4); }
bool writeI64(Channel& c, int64_t v) { return writeAll(c, &v, 8); }

/* A text: int32 byte length (0..kTextMax) and the bytes. */
bool readText(Channel& c, std::string* s) {
    int32_t n = 0;
    if (!readI32(c, &n) || n < 0 || n > kTextMax) return false;
    s->resize(static_cast<size_t>(n));
    return n == 0 || readAll(c, s->data(), n);
}

bool writeText(Channel& c, const std::string& s) {
    return writeI32(c, static_cast<int32_t>(s.size())) && writeAll(c, s.data(), static_cast<int64_t>(s.size()));
}

/* A status reply: the code, and with a non-zero code its text. */
bool reply(Channel& c, int32_t code, const std::string& text = {}) {
    if (!writeI32(c, code)) return false;
    return code == 0 || writeText(c, text);
}

std::string statusText(const char* what, QovStatus st) {
    char b[160];
    snprintf(b, sizeof b, "%s failed (status 0x%08X).", what, st);
    return b;
}

/* A text appended to an image as it travels: its int32 length and bytes. */
bool copyText(Channel& c, std::vector<uint8_t>* image) {
    std::string s;
    if (!readText(c, &s)) return false;
    const int32_t n = static_cast<int32_t>(s.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&n);
    image->insert(image->end(), p, p + 4);
    image->insert(image->end(), s.begin(), s.end());
    return true;
}

bool copyI32(Channel& c, std::vector<uint8_t>* image) {
    int32_t v = 0;
    if (!readI32(c, &v)) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    image->insert(image->end(), p, p + 4);
    return true;
}

/* One key list as it travels: its count, then per entry its tag and name. */
bool copyKeys(Channel& c, std::vector<uint8_t>* image) {
    int32_t n = 0;
    if (!readI32(c, &n) || n < 0 || n > kColumnsMax) return false;
    image->insert(image->end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
    for (int32_t e = 0; e < n; ++e)
        if (!copyI32(c, image) || !copyText(c, image)) return false;
    return true;
}

/*
** The block stream of a piece until its int64 0. Plain records are rows:
** one of a block's room or less is a block of its own, a longer one is
** cut into blocks of whole rows. Compressed and enciphered records are
** the blocks the writer built, each kept as it came with its row count
** (and trailer). False when the channel broke or a record is out of
** bounds; *st the store's first failure.
*/
bool blockStream(Channel& c, const HdfsScriptEnv& env, QovHdfsPiece* piece, int32_t flags, int32_t rowWidth,
                 int64_t room, QovStatus* st, bool* empty) {
    const bool enciphered = (flags & QOVH_HDFS_FLAG_ENCIPHERED) != 0, packed = (flags & 0x8) != 0;
    std::vector<char> buf;
    *empty = true;
    for (;; *empty = false) {
        int64_t length = 0, rows = 0;
        int32_t checksum = 0;
        uint8_t salt[16] = {};
        if (!readI64(c, &length) || length < 0) return false;
        if (length == 0) return true;
        if ((enciphered || packed) && (!readI64(c, &rows) || rows < 0)) return false;
        if (enciphered && (!readI32(c, &checksum) || !readAll(c, salt, 16))) return false;
        const bool whole = enciphered || packed || (length <= room && length % rowWidth == 0);
        /* a built block is no larger than the writer's block, rounded to the cipher's 16 */
        if (whole && length > room + rowWidth + 16) return false;
        if (whole && !packed && !enciphered) rows = length / rowWidth;
        buf.resize(static_cast<size_t>(whole ? length : std::min(kChunk, length)));
        for (int64_t left = length, at = 0; left > 0;) {
            const int64_t n = std::min<int64_t>(left, whole ? left : static_cast<int64_t>(buf.size()));
            if (!readAll(c, buf.data() + (whole ? at : 0), n)) return false;
            if (!whole && *st == QOV_OK) *st = env.store->ops->pieceAppend(piece, buf.data(), n);
            left -= n;
            at += n;
        }
        if (whole && *st == QOV_OK) *st = env.store->ops->pieceBlock(piece, buf.data(), length, rows, checksum, salt);
    }
}

/*
** Request 1 and its block stream. False when the channel broke. A piece
** that ended on its first word is named in *emptyPiece: a cube's part of no
** bytes announces its length 0 there and may still be given up.
*/
bool pieceRequest(Channel& c, const HdfsScriptEnv& env, std::string* emptyPiece) {
    const bool refuse = env.consumeInjection != nullptr && env.consumeInjection(env.store, "open1");
    if (!reply(c, refuse ? 5 : 0, "The data node refused the piece.")) return false;
    if (refuse) return true;
    std::string table;
    int32_t flags = 0, encoding = 0, listBytes = 0, permission = 0, rowWidth = 0, copies = 0, columns = 0;
    int64_t size = 0;
    if (!readText(c, &table) || !readI32(c, &flags) || !readI32(c, &encoding) || !readI32(c, &listBytes) ||
        listBytes < 0 || listBytes > kTextMax || listBytes % 4 != 0)
        return false;
    std::vector<uint8_t> list(static_cast<size_t>(listBytes));
    /* the pass-through word is the replica count here */
    if ((listBytes > 0 && !readAll(c, list.data(), listBytes)) || !readI32(c, &permission) || !readI32(c, &rowWidth) ||
        !readI64(c, &size) || !readI32(c, &copies) || !readI32(c, &columns) || columns < 0 || columns > kColumnsMax)
        return false;
    std::vector<uint8_t> descriptors;
    for (int32_t k = 0; k < columns; ++k) {
        bool ok = copyText(c, &descriptors) && copyI32(c, &descriptors) && copyText(c, &descriptors);
        for (int w = 0; ok && w < 4; ++w) ok = copyI32(c, &descriptors);       /* type, offset, width, flags */
        ok = ok && copyText(c, &descriptors);                                   /* format */
        for (int w = 0; ok && w < 3; ++w) ok = copyI32(c, &descriptors);       /* width, decimals, length */
        if (!ok) return false;
    }
    std::vector<uint8_t> keys;
    if ((flags & 0x4) != 0 && (!copyKeys(c, &keys) || !copyKeys(c, &keys))) return false;
    int32_t cipherWord = 0;
    if ((flags & QOVH_HDFS_FLAG_ENCIPHERED) != 0 && (!readI32(c, &cipherWord) || cipherWord != 1)) return false;
    QovHdfsPieceSpec spec{table.c_str(),
                          size,
                          copies,
                          rowWidth,
                          encoding,
                          columns,
                          descriptors.data(),
                          static_cast<int64_t>(descriptors.size()),
                          0};
    spec.flags = flags & (0x1 | 0x4 | 0x8 | QOVH_HDFS_FLAG_ENCIPHERED);
    spec.callerWords = list.data();
    spec.callerBytes = listBytes;
    spec.keys = keys.data();
    spec.keyBytes = static_cast<int64_t>(keys.size());
    QovHdfsPiece* piece = nullptr;
    const QovStatus opened = env.store->ops->pieceOpen(env.store, &spec, env.host, &piece);
    if (!reply(c, opened == QOV_OK ? 0 : 1, statusText("Opening the piece", opened))) {
        if (piece != nullptr) env.store->ops->pieceAbandon(piece);
        return false;
    }
    if (piece == nullptr) return true;
    QovStatus st = QOV_OK;
    const int64_t room = std::max<int64_t>(rowWidth, size / rowWidth * rowWidth);
    bool empty = false;
    if (!blockStream(c, env, piece, flags, rowWidth, room, &st, &empty)) {
        env.store->ops->pieceAbandon(piece);
        return false;
    }
    std::string name;
    int32_t y = 0;
    int64_t z = 0;
    if (st == QOV_OK) {
        st = env.store->ops->pieceFinish(piece, &name, &y, &z);
    } else {
        env.store->ops->pieceAbandon(piece);
    }
    if (st != QOV_OK) return reply(c, 1, statusText("Writing the piece", st));
    if (empty) *emptyPiece = name;
    return reply(c, 0) && writeI32(c, 0) && writeText(c, name) && writeI64(c, z) && writeI32(c, y);
}

/* Request 2: the blocks of a table, the data directories, the service port. */
bool listRequest(Channel& c, const HdfsScriptEnv& env) {
    std::string path;
    int32_t one = 0;
    if (!reply(c, 0) || !readText(c, &path) || !readI32(c, &one) || !reply(c, 0)) return false;
    std::vector<QovHdfsBlock> blocks;
    env.store->ops->listBlocks(env.store, path.c_str(), &blocks);
    bool ok = writeI32(c, static_cast<int32_t>(blocks.size()));
    for (const QovHdfsBlock& b : blocks)
        ok = ok && writeText(c, b.host) && writeText(c, b.file) && writeI32(c, b.number) && writeI32(c, b.preferred);
    std::vector<std::string> dirs;
    env.store->ops->dataDirs(env.store, &dirs);
    ok = ok && writeI32(c, static_cast<int32_t>(dirs.size()));
    for (const std::string& d : dirs) ok = ok && writeText(c, d);
    return ok && writeI32(c, env.store->ops->port(env.store));
}

/* Request 3: remove the named tables and pieces. */
bool removeRequest(Channel& c, const HdfsScriptEnv& env) {
    int32_t k = 0, zero = 0;
    if (!reply(c, 0) || !readI32(c, &k) || k < 0 || k > kColumnsMax) return false;
    std::vector<std::string> names(static_cast<size_t>(k));
    for (std::string& n : names)
        if (!readText(c, &n)) return false;
    if (!readI32(c, &zero)) return false;
    std::string failed;
    for (const std::string& n : names) {
        const QovStatus st = env.store->ops->remove(env.store, n.c_str());
        if (st != QOV_OK && failed.empty()) failed = statusText(("Removing " + n).c_str(), st);
    }
    return reply(c, failed.empty() ? 0 : 1, failed);
}

/* Request 9: join pieces into a table. */
bool joinRequest(Channel& c, const HdfsScriptEnv& env) {
    std::string table;
    int32_t zero = 0, reserved = 0, copies = 0, k = 0;
    if (!reply(c, 0) || !readText(c, &table) || !readI32(c, &zero) || !readI32(c, &reserved) ||
        !readI32(c, &copies) || !readI32(c, &k) || k < 0 || k > kColumnsMax)
        return false;
    std::vector<std::string> pieces(static_cast<size_t>(k));
    for (std::string& p : pieces) {
        int32_t y = 0;
        if (!readText(c, &p) || !readI32(c, &y)) return false;
    }
    QovStatus st = env.consumeInjection != nullptr && env.consumeInjection(env.store, "join") ? QOVH_HDFS_S_IO : QOV_OK;
    /* the replace flag: an older table of the name goes first */
    if (st == QOV_OK && (zero & 1) != 0) {
        const QovStatus gone = env.store->ops->remove(env.store, table.c_str());
        if (gone != QOVH_HDFS_S_MISSING) st = gone;
    }
    if (st == QOV_OK) st = env.store->ops->join(env.store, table.c_str(), pieces);
    return reply(c, st == QOV_OK ? 0 : 1, statusText("Joining the pieces", st));
}

/* Request 20: a text piece, its bytes in pieces each answered, then the piece's end reply. */
bool textRequest(Channel& c, const HdfsScriptEnv& env) {
    const bool refuse = env.consumeInjection != nullptr && env.consumeInjection(env.store, "open20");
    if (!reply(c, refuse ? 5 : 0, "The node has no writer for the text.")) return false;
    if (refuse) return true;
    std::string table;
    int32_t flags = 0, permission = 0, passThrough = 0;
    int64_t size = 0;
    if (!readText(c, &table) || !readI32(c, &flags) || !readI32(c, &permission) || !readI64(c, &size) ||
        !readI32(c, &passThrough))
        return false;
    QovHdfsPieceSpec spec{table.c_str(), size > 0 ? size : kTextBlock, 1, 1, 0, 0, nullptr, 0, 1};
    QovHdfsPiece* piece = nullptr;
    const QovStatus opened = env.store->ops->pieceOpen(env.store, &spec, env.host, &piece);
    if (!reply(c, opened == QOV_OK ? 0 : 1, statusText("Opening the text", opened))) {
        if (piece != nullptr) env.store->ops->pieceAbandon(piece);
        return false;
    }
    QovStatus st = opened;
    std::vector<char> buf;
    for (;;) {
        int64_t length = 0;
        if (!readI64(c, &length) || length < 0) {
            if (piece != nullptr) env.store->ops->pieceAbandon(piece);
            return false;
        }
        if (length == 0) break;
        buf.resize(static_cast<size_t>(std::min(kChunk, length)));
        for (int64_t left = length; left > 0;) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
            if (!readAll(c, buf.data(), n)) {
                if (piece != nullptr) env.store->ops->pieceAbandon(piece);
                return false;
            }
            if (st == QOV_OK) st = env.store->ops->pieceAppend(piece, buf.data(), n);
            left -= n;
        }
        if (!reply(c, st == QOV_OK ? 0 : 1, statusText("Writing the text", st))) {
            if (piece != nullptr) env.store->ops->pieceAbandon(piece);
            return false;
        }
    }
    std::string name;
    int32_t y = 0;
    int64_t z = 0;
    if (piece != nullptr && st == QOV_OK) {
        st = env.store->ops->pieceFinish(piece, &name, &y, &z);
    } else if (piece != nullptr) {
        env.store->ops->pieceAbandon(piece);
    }
    if (st != QOV_OK) return reply(c, 1, statusText("Writing the text", st));
    return reply(c, 0) && writeI32(c, 0) && writeText(c, name) && writeI64(c, z) && writeI32(c, y);
}

/* Request 18: the data-node service port. */
bool portRequest(Channel& c, const HdfsScriptEnv& env) {
    /* tests may ask for an older helper once: protocol 5, or 3 (no feature bit, no version) */
    auto older = [&](const char* kind) {
        return env.consumeInjection != nullptr && env.consumeInjection(env.store, kind);
    };
    const bool three = older("protocol3"), five = !three && older("protocol5");
    /* feature bit 0: the protocol version follows the ports */
    const bool ok = reply(c, 0) && reply(c, 0) && writeI32(c, 0) && writeI32(c, three ? 0 : 1) &&
                    writeI32(c, env.store->ops->port(env.store)) && writeI32(c, 0);
    return ok && (three || writeI32(c, five ? 5 : kServiceVersion));
}

}  // namespace

int32_t qovhHdfsServe(const HdfsScriptEnv& env, int in, int out) {
    Channel c{in, out};
    /*
    ** A cube's part of no bytes comes as a length of 0 and then its end
    ** word, where a table's node without rows sends the end word alone:
    ** the first 0 ends the piece and has its reply. The cube's end word
    ** then reads as a code and a version of 0 and needs no answer; a cube
    ** writer that leaves instead never took the piece's name, so the
    ** piece goes with it.
    */
    std::string opened;
    for (;;) {
        int32_t code = 0, version = 0;
        if (!readI32(c, &code)) {
            if (!opened.empty()) env.store->ops->remove(env.store, opened.c_str());
            return 0;
        }
        if (!readI32(c, &version)) return 1;
        const bool endWord = code == 0 && version == 0 && !opened.empty();
        opened.clear();
        bool ok = false;
        switch (code) {
            case 0: ok = endWord; break;
            case 1: ok = pieceRequest(c, env, &opened); break;
            case 2:  ok = listRequest(c, env); break;
            case 3:  ok = removeRequest(c, env); break;
            case 9:  ok = joinRequest(c, env); break;
            case 18: ok = portRequest(c, env); break;
            case 20: ok = textRequest(c, env); break;
            default: ok = reply(c, 1, "Unknown request."); break;
        }
        if (!ok) return 1;
    }
}
