/*
** The writer of block tables: each Captain fills one block at a time with
** whole rows (plain, compressed chunks, enciphered as one piece). In the
** direct mode the head creates the table file and hands out slot offsets
** and each Captain writes its block at the offset the head gave it; in
** the helper mode each Captain streams its blocks to the helper of its
** machine (hdfswriter_helper.cpp) and the head only agrees. Every set-up
** step ends in an agreement of all nodes, so a failure anywhere ends the
** call alike everywhere; each Captain sends the head exactly one
** "finished" per serving phase, so the head never stops serving early.
*/
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/hdfs/hdfswriter_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grid/cube/qovrhadoop.h"
#include "grid/node/ostrel.h"
#include "qov/ext/qovezlib.h"
#include "qov/gridany.h"
#include "qovjnl.h"

namespace {

constexpr int32_t kFinished = 1;
constexpr int32_t kOffsetRequest = 2;
constexpr int32_t kTag = 0;

}  // namespace

namespace {

GridFunctionSlots* table() { return static_cast<GridFunctionSlots*>(gridstuff); }

void journalStatus(QOVJournal* j, int32_t level, QovStatus st) {
    if (j != nullptr && st != QOV_OK) qovlStatusToJnl(j, level, st);
}

/* The smallest status of every node as a signed 32-bit value: any failure wins over 0. */
QovStatus agree(HdfsWriterState* w, QovStatus own) {
    GridFunctionSlots* t = table();
    int32_t mine = static_cast<int32_t>(own), all = 0;
    if (t->allreduce(&mine, &all, 1, t->typeInt32, t->opMin, w->comm) != QOV_OK) return HDFS_S_FAILED;
    return static_cast<QovStatus>(all);
}

bool compressed(const HdfsTableDescriptor* d) {
    return (d->options & (HDFS_OPT_COMPRESS | HDFS_OPT_PRECOMPRESSED)) != 0;
}

int32_t headerFlags(const HdfsTableDescriptor* d) {
    int32_t f = 0;
    if ((d->options & HDFS_OPT_REPLACE) != 0) f |= HDFS_FLAG_REPLACE;
    if ((d->options & HDFS_OPT_KEYS) != 0) f |= HDFS_FLAG_KEYS;
    if (compressed(d)) f |= HDFS_FLAG_COMPRESSED;
    if ((d->options & HDFS_OPT_ENCRYPT) != 0) f |= HDFS_FLAG_ENCRYPTED;
    return f;
}

void describe(const HdfsTableDescriptor* d, HdfsTableLayout* t) {
    *t = HdfsTableLayout{};
    t->rowLength = d->rowLength;
    t->encoding = d->encoding == 0 ? 62 : d->encoding;
    t->flags = headerFlags(d);
    t->blockSize = d->blockSize;
    t->callerWords = d->callerWords;
    t->callerWordCount = d->callerWordCount;
    t->columns = d->columns;
    t->columnCount = d->columnCount;
    t->allColumns = d->allColumns;
    if ((d->options & HDFS_OPT_KEYS) != 0) {
        t->keysA = d->keysA;
        t->keysACount = d->keysACount;
        t->keysB = d->keysB;
        t->keysBCount = d->keysBCount;
    }
}

/*
** The key agreement: the head takes the descriptor's key material or
** makes it from the password file; every node agrees, then the head's
** 64 bytes go to every node. A table asked enciphered without any key
** material is refused rather than written plain.
*/
QovStatus ReconcileCryptPwd(HdfsTableDescriptor* d, HdfsWriterState* w) {
    GridFunctionSlots* t = table();
    QovStatus own = QOV_OK;
    std::vector<uint8_t>& key = w->codec.key;
    if (w->head) {
        if (!key.empty()) {
            /* agreed before (SetupHDFSEncrypt): the file is not read again */
        } else if (d->key != nullptr && d->keyLength > 0) {
            if (d->keyLength == HDFS_KEY_BYTES) key.assign(d->key, d->key + HDFS_KEY_BYTES);
            else own = HDFS_S_NOKEY;
        } else {
            std::string password;
            own = getCryptPwdFromServerConfig(&password);
            if (own == QOV_OK && !password.empty()) own = convertPwdToBinary(&password, &key);
            HdfsWipe(&password);
        }
        if (own == QOV_OK && key.empty() && (d->options & HDFS_OPT_ENCRYPT) != 0) own = HDFS_S_PWDEMPTY;
    }
    QovStatus st = agree(w, own);
    if (st != QOV_OK) {
        HdfsWipe(&key);
        return st;
    }
    int32_t length = w->head ? static_cast<int32_t>(key.size()) : 0;
    if (t->bcast(&length, 1, t->typeInt32, w->headRank, w->comm) != QOV_OK) return HDFS_S_FAILED;
    if (length == 0) return QOV_OK;
    if (length != HDFS_KEY_BYTES) return HDFS_S_NOKEY;
    key.resize(HDFS_KEY_BYTES);
    if (t->bcast(key.data(), HDFS_KEY_BYTES, t->typeByte, w->headRank, w->comm) != QOV_OK) {
        HdfsWipe(&key);
        return HDFS_S_FAILED;
    }
    d->options |= HDFS_OPT_ENCRYPT;
    return QOV_OK;
}

/* The head's table file: made afresh (replaced when asked), then kept open read-only. */
QovStatus createTableFile(HdfsTableDescriptor* d, HdfsWriterState* w, const std::string& prefix) {
    QovStatus st = HdfsTablePath(prefix.c_str(), d->name, d->nameLength, false, &w->path);
    if (st != QOV_OK) return st;
    int fd = -1;
    st = HdfsCreateTableFile(w->path.c_str(), (d->options & HDFS_OPT_REPLACE) != 0, d->permission, &fd);
    if (st != QOV_OK) return st == HDFS_S_FAILED ? st : HDFS_S_NOCREATE;
    close(fd);
    w->fd = open(w->path.c_str(), O_RDONLY | O_CLOEXEC);
    return w->fd >= 0 ? QOV_OK : HDFS_S_NOCREATE;
}

/* The state of this node in comm: rank, head, the head's table file (direct mode). */
QovStatus makeState(HdfsTableDescriptor* d, QovGridHandle comm, HdfsWriterState** out) {
    GridFunctionSlots* t = table();
    *out = nullptr;
    if (t == nullptr) return HDFS_S_FAILED;
    HdfsWriterState* w = new (std::nothrow) HdfsWriterState;
    if (w == nullptr) return HDFS_S_NOMEM;
    w->comm = comm;
    w->descriptor = d;
    w->headRank = t->generalRank;
    if (t->commRank(comm, &w->rank) != QOV_OK) w->rank = -1;
    w->head = w->rank == w->headRank;
    w->codec.rank = w->rank;
    w->codec.saltMode = HdfsSaltMode();
    d->state = w;
    *out = w;
    std::string prefix;
    w->direct = HdfsDirectMode(&prefix);
    /* the helpers make the files of the helper mode */
    if (!w->direct) return QOV_OK;
    if (w->head) return createTableFile(d, w, prefix);
    return HdfsTablePath(prefix.c_str(), d->name, d->nameLength, false, &w->path);
}

void sendFinished(HdfsWriterState* w, int32_t phase) {
    if (!w->direct || w->head || w->finishedSent[phase]) return;
    GridFunctionSlots* t = table();
    int32_t word = kFinished;
    t->send(&word, 1, t->typeInt32, w->headRank, kTag, w->comm);
    w->finishedSent[phase] = true;
}

/* The slot of the next block: its offset from the head, the header image laid into the buffer. */
QovStatus WriteFileHeaderMapR(HdfsWriterState* w) {
    GridFunctionSlots* t = table();
    if (w->fd < 0) {
        w->fd = open(w->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (w->fd < 0) return HDFS_S_NOFILE;
    }
    int32_t ask = kOffsetRequest;
    int64_t answer[2] = {0, 0};
    if (t->send(&ask, 1, t->typeInt32, w->headRank, kTag, w->comm) != QOV_OK ||
        t->recv(answer, 2, t->typeInt64, w->headRank, kTag, w->comm, nullptr) != QOV_OK)
        return HDFS_S_FAILED;
    /* a slot of another size than this node laid out, or before the file, is refused */
    if (answer[0] < 0 || answer[0] % w->layout.blockSize != 0 || answer[1] != w->layout.blockSize) return HDFS_S_FAILED;
    w->blockOffset = answer[0];
    memcpy(w->block.data(), w->header.data(), w->header.size());
    w->headerBuilt = true;
    return QOV_OK;
}

QovStatus failWrite(HdfsWriterState* w) {
    journalStatus(w->journal, QOV_LVL_ERROR, HDFS_S_FAILED);
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
    CloseHdfsChannel(w->channel);
    w->channel = nullptr;
    w->broken = true;
    return HDFS_S_FAILED;
}

bool writeAll(int fd, const uint8_t* p, int64_t n, int64_t at) {
    while (n > 0) {
        const ssize_t k = pwrite(fd, p, static_cast<size_t>(n), at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= k;
        at += k;
    }
    return true;
}

/* Write the block being filled into its slot; the buffer then starts the next block after its header. */
QovStatus WriteBlock(HdfsWriterState* w) {
    if (w->broken) return HDFS_S_FAILED;
    const int32_t flags = w->layout.flags;
    const bool packed = (flags & HDFS_FLAG_COMPRESSED) != 0;
    if (packed && w->chunks == 0) {
        journalStatus(w->journal, QOV_LVL_ERROR, HDFS_S_NOCHUNK);
        return HDFS_S_NOCHUNK;
    }
    if (!w->direct) {
        const QovStatus st = HdfsSendBlock(w);
        if (st == HDFS_S_FAILED) return failWrite(w);
        journalStatus(w->journal, QOV_LVL_ERROR, st);
        return st;
    }
    if (!w->headerBuilt) {
        const QovStatus st = WriteFileHeaderMapR(w);
        if (st != QOV_OK) return st == HDFS_S_NOFILE ? st : failWrite(w);
    }
    w->headerBuilt = false;
    uint8_t* b = w->block.data();
    if (packed) {
        const int64_t end = 0;
        memcpy(b + w->used, &end, 8);
        w->used += 8;
    }
    const int64_t rows = packed ? w->blockRows : (w->used - w->dataOffset) / w->layout.rowLength;
    int64_t dataLength = w->used;
    int64_t cipher = 0;
    uint8_t salt[16] = {};
    uint32_t sum = 0;
    if ((flags & HDFS_FLAG_ENCRYPTED) != 0) {
        const int64_t n = (w->used - w->dataOffset + 15) / 16 * 16;
        memset(b + w->used, 0, static_cast<size_t>(w->dataOffset + n - w->used));
        if (n > 0) {
            const QovStatus st = HdfsEncipherArea(&w->codec, b + w->dataOffset, n, salt, &sum);
            if (st != QOV_OK) {
                journalStatus(w->journal, QOV_LVL_ERROR, st);
                return st;
            }
        }
        cipher = n;
        dataLength = n;
    }
    memcpy(b + 24, &rows, 8);
    memcpy(b + 48, &dataLength, 8);
    if (w->trailerAt >= 0) {
        memcpy(b + w->trailerAt + 4, &sum, 4);
        memcpy(b + w->trailerAt + 8, &cipher, 8);
        memcpy(b + w->trailerAt + 16, salt, 16);
    }
    /* enciphered: the header and the cipher bytes; compressed: the bytes used; plain: the whole slot */
    const int64_t n = (flags & HDFS_FLAG_ENCRYPTED) != 0 ? w->dataOffset + cipher
                      : packed                           ? w->used
                                                         : w->layout.blockSize;
    if (!writeAll(w->fd, b, n, w->blockOffset)) return failWrite(w);
    w->used = w->dataOffset;
    w->blockRows = 0;
    w->chunks = 0;
    return QOV_OK;
}

int64_t room(const HdfsWriterState* w) { return w->layout.blockSize - w->used; }

/* One compressed chunk of n bytes (rows whole rows) appended, or its compressed length when it does not fit. */
QovStatus appendChunk(HdfsWriterState* w, const uint8_t* data, int64_t n, bool* fitted) {
    *fitted = false;
    QovezlibExt* z = w->codec.zlib;
    const int64_t bound = z->bound(z, n);
    if (bound < 0) return HDFS_S_COMPRESS;
    if (static_cast<int64_t>(w->scratch.size()) < bound) w->scratch.resize(static_cast<size_t>(bound));
    int64_t c = bound;
    if (z->compress(z, w->scratch.data(), &c, data, n) != QOV_OK) return HDFS_S_COMPRESS;
    if (room(w) < c + 24) return QOV_OK;
    uint8_t* at = w->block.data() + w->used;
    memcpy(at, &c, 8);
    memcpy(at + 8, &n, 8);
    memcpy(at + 16, w->scratch.data(), static_cast<size_t>(c));
    w->used += c + 16;
    w->blockRows += n / w->layout.rowLength;
    ++w->chunks;
    *fitted = true;
    return QOV_OK;
}

QovStatus appendPlain(HdfsWriterState* w, const uint8_t* data, int64_t length, bool whole) {
    const int64_t L = w->layout.rowLength;
    if (whole) {
        if (room(w) < length) {
            if (w->used > w->dataOffset) {
                const QovStatus st = WriteBlock(w);
                if (st != QOV_OK) return st;
            }
            if (room(w) < length) return HDFS_S_NOCHUNK;
        }
        memcpy(w->block.data() + w->used, data, static_cast<size_t>(length));
        w->used += length;
        return QOV_OK;
    }
    while (length > 0) {
        const int64_t n = length <= room(w) ? length : room(w) / L * L;
        memcpy(w->block.data() + w->used, data, static_cast<size_t>(n));
        w->used += n;
        data += n;
        length -= n;
        if (room(w) < L) {
            const QovStatus st = WriteBlock(w);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

QovStatus appendCompressed(HdfsWriterState* w, const uint8_t* data, int64_t length, bool whole) {
    const int64_t L = w->layout.rowLength;
    if (whole) {
        bool fitted = false;
        QovStatus st = appendChunk(w, data, length, &fitted);
        if (st == QOV_OK && !fitted) st = HDFS_S_NOCHUNK;
        return st;
    }
    int64_t left = length / L, piece = left, h = 0;
    while (left > 0) {
        bool fitted = false;
        QovStatus st = appendChunk(w, data, piece * L, &fitted);
        if (st != QOV_OK) return st;
        if (fitted) {
            data += piece * L;
            left -= piece;
            piece = left;
            h = left;
            if (room(w) < L && left > 0) {
                st = WriteBlock(w);
                if (st != QOV_OK) return st;
            }
            continue;
        }
        h = (h != 0 ? h : left) / 2;
        if (h > 1) {
            piece = h;
            continue;
        }
        /* not even a small piece fits beside what the block holds: the next block takes it */
        if (w->chunks == 0) return HDFS_S_NOCHUNK;
        st = WriteBlock(w);
        if (st != QOV_OK) return st;
        h = 0;
        piece = left;
    }
    return QOV_OK;
}

/* The caller's own chunk: int64 its length, int64 the bytes it holds uncompressed, the chunk. */
QovStatus appendOwnChunk(HdfsTableDescriptor* d, HdfsWriterState* w, const uint8_t* data, int64_t length) {
    if (d->chunkLength <= 0 || d->chunkLength % w->layout.rowLength != 0) return HDFS_S_BADDESC;
    if (room(w) < length + 24 && w->chunks > 0) {
        const QovStatus st = WriteBlock(w);
        if (st != QOV_OK) return st;
    }
    if (room(w) < length + 24) return HDFS_S_NOCHUNK;
    uint8_t* at = w->block.data() + w->used;
    memcpy(at, &length, 8);
    memcpy(at + 8, &d->chunkLength, 8);
    memcpy(at + 16, data, static_cast<size_t>(length));
    w->used += length + 16;
    w->blockRows += d->chunkLength / w->layout.rowLength;
    ++w->chunks;
    return QOV_OK;
}

QovStatus append(HdfsTableDescriptor* d, HdfsWriterState* w, const uint8_t* data, int64_t length) {
    const bool whole = (d->options & HDFS_OPT_KEYS) != 0 && d->keysA != nullptr && d->keysACount > 0;
    if ((d->options & HDFS_OPT_PRECOMPRESSED) != 0) return appendOwnChunk(d, w, data, length);
    if (length % w->layout.rowLength != 0) return HDFS_S_BADDESC;
    if ((d->options & HDFS_OPT_COMPRESS) != 0) return appendCompressed(w, data, length, whole);
    return appendPlain(w, data, length, whole);
}

bool validDescriptor(const HdfsTableDescriptor* d) {
    return d->nameLength >= 1 && d->name != nullptr && d->rowLength >= 1 && d->columns != nullptr &&
           d->columnCount > 0 && d->encoding >= 0 && d->callerWordCount >= 0 &&
           (d->callerWordCount == 0 || d->callerWords != nullptr);
}

/* Steps of the first call after the state exists: extensions, key, block size, agreed on every node. */
QovStatus setUp(HdfsTableDescriptor* d, HdfsWriterState* w, QovStatus st) {
    st = agree(w, st);
    if (st != QOV_OK) return st;
    st = ReconcileCryptPwd(d, w);
    if (st != QOV_OK) return st;
    int32_t flags = headerFlags(d);
    QovStatus own = HdfsCodecOpen(&w->codec, flags & (HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED));
    if (own == HDFS_S_FAILED) own = HDFS_S_NOMEM; /* the compression extension did not load */
    st = agree(w, own);
    if (st != QOV_OK) return st;
    /* the helpers must speak a protocol that knows compressed (and enciphered) blocks */
    if (!w->direct) st = agree(w, w->head && compressed(d) ? HdfsCheckHelperVersion(d, w) : QOV_OK);
    if (st != QOV_OK) return st;
    /* the block size every node computes alike, the header it implies laid out once */
    const HdfsLayout form = w->direct ? HDFS_LAYOUT_DIRECT : HDFS_LAYOUT_HELPER;
    describe(d, &w->layout);
    w->layout.blockSize = 0;
    std::vector<uint8_t> bare;
    own = HdfsLayOutHeader(&w->layout, form, &bare, &w->trailerAt);
    const int64_t size = own == QOV_OK ? HdfsFinalBlockSize(d->blockSize, d->rowLength, compressed(d), w->direct,
                                                            static_cast<int32_t>(bare.size()))
                                       : -1;
    /* a table the Captains cannot lay out fails their first calls, not the set-up: the head holds no rows */
    if (own == QOV_OK && size > 0) {
        d->blockSize = size;
        w->layout.blockSize = size;
        if (HdfsLayOutHeader(&w->layout, form, &w->header, &w->trailerAt) != QOV_OK) w->header.clear();
        /* the helper builds the headers of its blocks: the buffer holds the row area alone */
        w->dataOffset = w->direct ? static_cast<int64_t>(w->header.size()) : 0;
    }
    return QOV_OK;
}

/* A Captain's first call once the table is set up. */
QovStatus captainFirst(HdfsTableDescriptor* d, HdfsWriterState* w, const uint8_t* data, int64_t length) {
    w->first = false;
    const bool rows = length > 0 && data != nullptr;
    /* in the direct mode a Captain without rows has no slot to ask for; a helper hears of every node */
    if (!rows && w->direct) {
        sendFinished(w, 0);
        return QOV_OK;
    }
    QovStatus st = validDescriptor(d) && !w->header.empty() ? QOV_OK : HDFS_S_BADDESC;
    if (st == QOV_OK) {
        w->block.assign(static_cast<size_t>(w->layout.blockSize), 0);
        w->used = w->dataOffset;
        st = w->direct ? WriteFileHeaderMapR(w) : HdfsSendTableDefinition(d, w);
        if (st == HDFS_S_FAILED && !w->direct) st = failWrite(w);
    }
    if (st == HDFS_S_NOFILE) {
        w->noFile = true;
        if (!rows) {
            /* a node without rows whose helper has no writer only misses from the table */
            journalStatus(w->journal, QOV_LVL_NOTE, st);
            return st;
        }
        st = d->allColumns != 0 ? HDFS_S_REFUSEDALL : HDFS_S_REFUSED;
    }
    if (!rows) {
        journalStatus(w->journal, QOV_LVL_ERROR, st);
        return st;
    }
    if (st == QOV_OK) st = append(d, w, data, length);
    journalStatus(w->journal, QOV_LVL_ERROR, st);
    sendFinished(w, 0);
    return st;
}

}  // namespace

QovStatus SetupHDFSData(HdfsTableDescriptor* d, QovGridHandle comm) {
    if (d == nullptr) return HDFS_S_BADDESC;
    if (d->state != nullptr) return QOV_OK;
    HdfsWriterState* w = nullptr;
    const QovStatus st = makeState(d, comm, &w);
    /* kept for the first write, which agrees on it with every node */
    if (w != nullptr) w->setupStatus = st;
    return st;
}

QovStatus SetupHDFSEncrypt(HdfsTableDescriptor* d) {
    if (d == nullptr || d->state == nullptr) return HDFS_S_BADDESC;
    HdfsWriterState* w = d->state;
    const QovStatus st = ReconcileCryptPwd(d, w);
    if (st != QOV_OK) return st;
    QovStatus own = QOV_OK;
    if ((d->options & HDFS_OPT_ENCRYPT) != 0) own = HdfsCodecOpen(&w->codec, HDFS_FLAG_ENCRYPTED);
    return agree(w, own);
}

QovStatus DistributeOffsets(HdfsTableDescriptor* d) {
    if (d == nullptr || d->state == nullptr) return HDFS_S_BADDESC;
    HdfsWriterState* w = d->state;
    if (!w->direct) return QOV_OK;
    GridFunctionSlots* t = table();
    for (int32_t writing = w->headRank; writing > 0;) {
        int32_t word = 0;
        QovGridRecvStatus rs{};
        if (t->recv(&word, 1, t->typeInt32, QOVG_ANY_SOURCE, kTag, w->comm, &rs) != QOV_OK) return HDFS_S_FAILED;
        if (word == kFinished) {
            --writing;
        } else if (word == kOffsetRequest) {
            const int64_t answer[2] = {w->nextOffset, w->layout.blockSize};
            if (t->send(answer, 2, t->typeInt64, rs.source, kTag, w->comm) != QOV_OK) return HDFS_S_FAILED;
            w->nextOffset += w->layout.blockSize;
        }
        /* any other word is no writer's and is passed over */
    }
    return QOV_OK;
}

QovStatus WriteHDFSData(HdfsTableDescriptor* d, const void* data, int64_t length, QOVJournal* journal) {
    if (d == nullptr) return HDFS_S_BADDESC;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (d->state == nullptr || d->state->first) {
        HdfsWriterState* w = d->state;
        QovStatus st = QOV_OK;
        if (w == nullptr) {
            GridFunctionSlots* t = table();
            if (t == nullptr) return HDFS_S_FAILED;
            st = makeState(d, t->commWorld, &w);
            if (w == nullptr) {
                /* no memory for the state: this node still meets the others in their first agreement */
                int32_t mine = static_cast<int32_t>(st), all = 0;
                t->allreduce(&mine, &all, 1, t->typeInt32, t->opMin, t->commWorld);
                journalStatus(journal, QOV_LVL_ERROR, st);
                return st;
            }
        }
        w->journal = journal;
        if (st == QOV_OK) st = w->setupStatus;
        st = setUp(d, w, st);
        if (st != QOV_OK) {
            /* agreed: every node ends here, none waits for another, and later calls only repeat it */
            journalStatus(journal, QOV_LVL_ERROR, st);
            w->first = false;
            w->setupStatus = st;
            return st;
        }
        if (w->head) {
            w->first = false;
            return DistributeOffsets(d);
        }
        return captainFirst(d, w, bytes, length);
    }
    HdfsWriterState* w = d->state;
    w->journal = journal;
    if (w->setupStatus != QOV_OK) return w->setupStatus;
    if (w->head) return DistributeOffsets(d);
    /* once this node told the head it is done, it asks for no slot again: what it still holds is lost */
    if (w->endStatus != QOV_OK) return w->endStatus;
    QovStatus st = QOV_OK;
    if (w->noFile) {
        /* the helper took no file of this node: rows cannot go anywhere, and there is nothing to end */
        st = length > 0 && bytes != nullptr ? (d->allColumns != 0 ? HDFS_S_REFUSEDALL : HDFS_S_REFUSED) : QOV_OK;
        journalStatus(journal, QOV_LVL_ERROR, st);
        return st;
    }
    if (length > 0 && bytes != nullptr) {
        if (w->block.empty()) {
            /* a Captain whose first call had no rows: its first block starts now */
            st = validDescriptor(d) ? QOV_OK : HDFS_S_BADDESC;
            if (st == QOV_OK) {
                w->block.assign(static_cast<size_t>(w->layout.blockSize), 0);
                w->used = w->dataOffset;
            }
        }
        if (st == QOV_OK) st = append(d, w, bytes, length);
        journalStatus(journal, QOV_LVL_ERROR, st);
        if (st != QOV_OK) {
            /* the rows taken before the failure still go to their slot while the head serves */
            if (!w->broken && !w->block.empty() && w->used > w->dataOffset && w->chunksOrRows()) WriteBlock(w);
            sendFinished(w, 1);
            w->endStatus = st;
        }
        return st;
    }
    /* the finishing call: the last block, then the head (or the helper) hears this node is done */
    if (!w->block.empty() && w->used > w->dataOffset) st = WriteBlock(w);
    if (st == QOV_OK && !w->direct) {
        st = w->broken ? HDFS_S_FAILED : HdfsSendEnd(w);
        if (st == HDFS_S_FAILED) failWrite(w);
    }
    journalStatus(journal, QOV_LVL_ERROR, st);
    sendFinished(w, 1);
    w->endStatus = st != QOV_OK ? st : HDFS_S_FAILED; /* a call after the finishing one has no slot to go to */
    return st;
}

QovStatus HDFSCheckBlockSize(HdfsTableDescriptor* d, int64_t n) {
    if (d == nullptr || d->state == nullptr) return QOV_OK;
    HdfsWriterState* w = d->state;
    /* only the helpers' mode writes a block early; the direct mode fills every slot */
    if (w->head || w->direct || w->channel == nullptr || w->used <= 0) return QOV_OK;
    return w->layout.blockSize - w->used < n ? WriteBlock(w) : QOV_OK;
}

void HdfsWriterRelease(HdfsTableDescriptor* d) {
    if (d == nullptr || d->state == nullptr) return;
    HdfsWriterState* w = d->state;
    if (w->fd >= 0) close(w->fd);
    CloseHdfsChannel(w->channel);
    HdfsCodecClose(&w->codec);
    HdfsWipe(&w->block);
    HdfsWipe(&w->scratch);
    delete w;
    d->state = nullptr;
}
