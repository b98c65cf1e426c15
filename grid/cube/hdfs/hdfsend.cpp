/*
** The end of a block table and the text tables. After the write every
** node ends the table together: in the helper mode the head gathers the
** node files the Captains' helpers built, in Captain order, and has the
** name-node helper join them into the table, or delete them when the
** write failed; in the direct mode the head only makes sure the last slot
** it handed out reads back. A text table is every Captain's text back to
** back in Captain order, written into one file in the direct mode or
** through the helpers and the same join. Every step ends in an agreement,
** so all nodes leave with one status.
*/
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/hdfs/hdfswriter_internal.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qovext.h"

using qovrhadoop::readAll;
using qovrhadoop::readBoundedText;
using qovrhadoop::readI32;
using qovrhadoop::writeI32;
using qovrhadoop::writeI64;
using qovrhadoop::writeText;

namespace {

constexpr int32_t kTag = 0;
constexpr int32_t kProtocol = 4;
constexpr int32_t kNameMax = 65536; /* longest node file name a helper may report */
constexpr int32_t kLastBlockTries = 100;

GridFunctionSlots* table() { return static_cast<GridFunctionSlots*>(gridstuff); }

QovStatus smaller(QovStatus a, QovStatus b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? a : b; }

/* The largest value of every node. */
bool agreeMax(const HdfsWriterState* w, int32_t own, int32_t* all) {
    GridFunctionSlots* t = table();
    return t->allreduce(&own, all, 1, t->typeInt32, t->opMax, w->comm) == QOV_OK;
}

/* The head's gathered names: one buffer of the longest length and a zero byte per Captain, and the count words. */
struct Gathered {
    QOVPool* pool = nullptr;
    char** names = nullptr;
    int32_t* lengths = nullptr;
    int32_t* counts = nullptr;
    int32_t reported = 0;
};

QovStatus makeGathered(const HdfsWriterState* w, int32_t longest, Gathered* g) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return HDFS_S_NOMEM;
    QOVPoolParams pp{};
    g->pool = h->qovPoolCreate(h, &pp, L"hdfsDPool", nullptr);
    if (g->pool == nullptr) return HDFS_S_NOMEM;
    const int64_t n = w->headRank > 0 ? w->headRank : 1;
    g->names = static_cast<char**>(g->pool->alloc(g->pool, n * static_cast<int64_t>(sizeof(char*)), QOV_ALLOC_ZERO));
    g->lengths = static_cast<int32_t*>(g->pool->alloc(g->pool, n * 4, QOV_ALLOC_ZERO));
    g->counts = static_cast<int32_t*>(g->pool->alloc(g->pool, n * 4, QOV_ALLOC_ZERO));
    if (g->names == nullptr || g->lengths == nullptr || g->counts == nullptr) return HDFS_S_NOMEM;
    for (int32_t i = 0; i < w->headRank; ++i) {
        g->names[i] = static_cast<char*>(g->pool->alloc(g->pool, static_cast<int64_t>(longest) + 1, QOV_ALLOC_ZERO));
        if (g->names[i] == nullptr) return HDFS_S_NOMEM;
    }
    return QOV_OK;
}

void releaseGathered(Gathered* g) {
    if (g->pool != nullptr) g->pool->destroy(g->pool);
    *g = Gathered{};
}

/*
** The gather, driven by the head one Captain at a time: the head sends
** Captain i its number, the Captain answers with its name's length, its
** count word (when asked) and the name's bytes. A length the head did not
** make room for is refused.
*/
QovStatus gatherNames(const HdfsWriterState* w, bool withCounts, int32_t longest, Gathered* g) {
    GridFunctionSlots* t = table();
    if (!w->head) {
        int32_t asked = -1;
        const int32_t length = static_cast<int32_t>(w->nodeFile.size());
        if (t->recv(&asked, 1, t->typeInt32, w->headRank, kTag, w->comm, nullptr) != QOV_OK ||
            t->send(&length, 1, t->typeInt32, w->headRank, kTag, w->comm) != QOV_OK)
            return HDFS_S_FAILED;
        if (withCounts && t->send(&w->nodeFileCount, 1, t->typeInt32, w->headRank, kTag, w->comm) != QOV_OK)
            return HDFS_S_FAILED;
        if (length > 0 && t->send(w->nodeFile.data(), length, t->typeByte, w->headRank, kTag, w->comm) != QOV_OK)
            return HDFS_S_FAILED;
        return QOV_OK;
    }
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < w->headRank; ++i) {
        int32_t length = 0, count = 0;
        if (t->send(&i, 1, t->typeInt32, i, kTag, w->comm) != QOV_OK ||
            t->recv(&length, 1, t->typeInt32, i, kTag, w->comm, nullptr) != QOV_OK ||
            (withCounts && t->recv(&count, 1, t->typeInt32, i, kTag, w->comm, nullptr) != QOV_OK))
            return HDFS_S_FAILED;
        /* a Captain that reports another length than it agreed to: its bytes are still taken, its name is not */
        const bool fits = length >= 0 && length <= longest;
        if (length > 0) {
            char* into = fits ? g->names[i] : nullptr;
            std::string sink;
            if (into == nullptr) {
                sink.resize(static_cast<size_t>(length));
                into = sink.data();
            }
            if (t->recv(into, length, t->typeByte, i, kTag, w->comm, nullptr) != QOV_OK) return HDFS_S_FAILED;
        }
        if (!fits) {
            st = HDFS_S_FAILED;
            continue;
        }
        g->names[i][length] = '\0';
        g->lengths[i] = length;
        g->counts[i] = count;
        if (length > 0) ++g->reported;
    }
    return st;
}

/* The head's channel to its name-node helper, opened when it has none. */
QovStatus headChannel(HdfsWriterState* w, HadoopCommChannel** ch) {
    if (w->channel == nullptr) {
        QovStatus st = QOV_OK;
        w->channel = SetupSocket(&st, w->rank);
        if (w->channel == nullptr) return HDFS_S_FAILED;
        w->channel->journal = w->journal;
    }
    *ch = w->channel;
    return QOV_OK;
}

void closeChannel(HdfsWriterState* w) {
    CloseHdfsChannel(w->channel);
    w->channel = nullptr;
}

int32_t headerFlagsOf(const HdfsTableDescriptor* d) {
    int32_t f = 0;
    if ((d->options & HDFS_OPT_KEYS) != 0) f |= HDFS_FLAG_KEYS;
    if ((d->options & HDFS_OPT_REPLACE) != 0) f |= HDFS_FLAG_REPLACE;
    if ((d->options & (HDFS_OPT_COMPRESS | HDFS_OPT_PRECOMPRESSED)) != 0) f |= HDFS_FLAG_COMPRESSED;
    if ((d->options & HDFS_OPT_ENCRYPT) != 0) f |= HDFS_FLAG_ENCRYPTED;
    return f;
}

/* Request 9: the table name, its flags, permission and pass-through word, then every reported name and count. */
QovStatus sendJoin(HdfsWriterState* w, HadoopCommChannel* ch, const Gathered& g) {
    const HdfsTableDescriptor* d = w->descriptor;
    if (!writeI32(ch, 9) || !writeI32(ch, kProtocol)) return HDFS_S_FAILED;
    if (GetRCAndMessages(ch, g.pool, w->journal) != 0) return HDFS_S_CONCAT;
    bool ok = writeText(ch, d->name, d->nameLength) && writeI32(ch, headerFlagsOf(d)) && writeI32(ch, d->permission) &&
              writeI32(ch, d->passThrough) && writeI32(ch, g.reported);
    for (int32_t i = 0; ok && i < w->headRank; ++i)
        if (g.lengths[i] > 0) ok = writeText(ch, g.names[i], g.lengths[i]) && writeI32(ch, g.counts[i]);
    if (!ok) return HDFS_S_FAILED;
    return GetRCAndMessages(ch, g.pool, w->journal) == 0 ? QOV_OK : HDFS_S_CONCAT;
}

/* Request 3: every reported name, then a 0 word. */
QovStatus sendDelete(HdfsWriterState* w, HadoopCommChannel* ch, const Gathered& g) {
    if (!writeI32(ch, 3) || !writeI32(ch, kProtocol)) return HDFS_S_FAILED;
    if (GetRCAndMessages(ch, g.pool, w->journal) != 0) return HDFS_S_DELETE;
    bool ok = writeI32(ch, g.reported);
    for (int32_t i = 0; ok && i < w->headRank; ++i)
        if (g.lengths[i] > 0) ok = writeText(ch, g.names[i], g.lengths[i]);
    if (!ok || !writeI32(ch, 0)) return HDFS_S_FAILED;
    return GetRCAndMessages(ch, g.pool, w->journal) == 0 ? QOV_OK : HDFS_S_DELETE;
}

/* In the direct mode: the head reads the signature of the last slot it handed out, a second apart, until it is there. */
void checkLastBlock(const HdfsWriterState* w) {
    const int64_t at = w->nextOffset - w->layout.blockSize;
    /* no slot was handed out: there is nothing to wait for */
    if (w->layout.blockSize <= 0 || at < 0) return;
    for (int32_t tries = 0; tries < kLastBlockTries; ++tries) {
        uint8_t head[HDFS_DIRECT_FIXED] = {};
        if (lseek(w->fd, at, SEEK_SET) == at && fullRead(w->fd, head, sizeof head) == 0 &&
            memcmp(head, HDFS_SIGNATURE, 8) == 0)
            return;
        sleep(1);
    }
    if (w->journal != nullptr) qovlStatusToJnl(w->journal, QOV_LVL_ERROR, HDFS_S_FAILED);
}

/* ------------------------------------------------------------ Text tables */

/* The chain's bytes from start on, at most length of them, written at offset. */
QovStatus writeChain(int fd, const HdfsTextPiece* p, int64_t start, int64_t length, int64_t offset) {
    for (; p != nullptr && length > 0; p = p->next) {
        if (p->length <= 0 || p->bytes == nullptr) continue;
        if (start >= p->length) {
            start -= p->length;
            continue;
        }
        const uint8_t* b = static_cast<const uint8_t*>(p->bytes) + start;
        int64_t n = std::min(p->length - start, length);
        start = 0;
        length -= n;
        while (n > 0) {
            const ssize_t k = pwrite(fd, b, static_cast<size_t>(n), offset);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return HDFS_S_FAILED;
            b += k;
            n -= k;
            offset += k;
        }
    }
    /* a chain shorter than its length says leaves a hole another Captain's text does not fill */
    return length == 0 ? QOV_OK : HDFS_S_BADDESC;
}

QovStatus csvDirect(const HdfsTableDescriptor* d, const HdfsWriterState& w, const HdfsTextPiece* first, int64_t start,
                    int64_t length, QovStatus own, const std::string& prefix) {
    GridFunctionSlots* t = table();
    std::string path;
    QovStatus st = own;
    if (w.head) {
        int fd = -1;
        QovStatus made = HdfsTablePath(prefix.c_str(), d->name, d->nameLength, true, &path);
        if (made == QOV_OK)
            made = HdfsCreateTableFile(path.c_str(), (d->options & HDFS_OPT_REPLACE) != 0, d->permission, &fd);
        if (made != QOV_OK) st = HDFS_S_NOCREATE;
        if (fd >= 0) close(fd);
        int64_t offset = st == QOV_OK ? 0 : -1;
        for (int32_t i = 0; i < w.headRank; ++i) {
            int64_t asked = 0;
            if (t->recv(&asked, 1, t->typeInt64, i, kTag, w.comm, nullptr) != QOV_OK ||
                t->send(&offset, 1, t->typeInt64, i, kTag, w.comm) != QOV_OK) {
                st = HDFS_S_FAILED;
                break;
            }
            if (offset >= 0 && asked > 0) offset += asked;
        }
        return HdfsAgree(&w, st);
    }
    int64_t offset = -1;
    if (t->send(&length, 1, t->typeInt64, w.headRank, kTag, w.comm) != QOV_OK ||
        t->recv(&offset, 1, t->typeInt64, w.headRank, kTag, w.comm, nullptr) != QOV_OK)
        st = HDFS_S_FAILED;
    if (st == QOV_OK && offset >= 0 && first != nullptr && length > 0) {
        st = HdfsTablePath(prefix.c_str(), d->name, d->nameLength, true, &path);
        const int fd = st == QOV_OK ? open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW) : -1;
        if (fd < 0) {
            st = HDFS_S_NOFILE;
        } else {
            st = writeChain(fd, first, start, length, offset);
            close(fd);
        }
    }
    return HdfsAgree(&w, st);
}

/* Request 20 with this node's text, piece by piece; the helper's node file into the state. */
QovStatus sendText(HadoopCommChannel* ch, const HdfsTableDescriptor* d, const HdfsTextPiece* p, int64_t start,
                   HdfsWriterState* w) {
    if (!writeI32(ch, 20) || !writeI32(ch, kProtocol)) return HDFS_S_FAILED;
    if (GetRCAndMessages(ch, ch->pool, nullptr) != 0) return HDFS_S_NOFILE;
    if (!writeText(ch, d->name, d->nameLength) || !writeI32(ch, (d->options & HDFS_OPT_REPLACE) != 0 ? 1 : 0) ||
        !writeI32(ch, d->permission) || !writeI64(ch, d->blockSize) || !writeI32(ch, d->passThrough))
        return HDFS_S_FAILED;
    QovStatus st = QOV_OK;
    if (GetRCAndMessages(ch, ch->pool, w->journal) > 0) st = HDFS_S_REFUSED;
    for (; p != nullptr; p = p->next) {
        if (p->length <= 0 || p->bytes == nullptr) continue;
        if (start >= p->length) {
            start -= p->length;
            continue;
        }
        /* an empty piece would read as the end of the text: only bytes are sent */
        const int64_t n = p->length - start;
        if (!writeI64(ch, n) || safeWrite(ch, static_cast<const uint8_t*>(p->bytes) + start, n) != 0)
            return HDFS_S_FAILED;
        start = 0;
        if (GetRCAndMessages(ch, ch->pool, w->journal) != 0) {
            if (st == QOV_OK) st = HDFS_S_ENDREPLY;
            break;
        }
    }
    if (!writeI64(ch, 0)) return HDFS_S_FAILED;
    const QovStatus end = HdfsReadEndReply(ch, w);
    return st != QOV_OK ? st : end;
}

}  // namespace

QovStatus HdfsAgree(const HdfsWriterState* w, QovStatus own) {
    GridFunctionSlots* t = table();
    int32_t mine = static_cast<int32_t>(own), all = 0;
    if (t->allreduce(&mine, &all, 1, t->typeInt32, t->opMin, w->comm) != QOV_OK) return HDFS_S_FAILED;
    return static_cast<QovStatus>(all);
}

QovStatus HdfsReadEndReply(HadoopCommChannel* ch, HdfsWriterState* w) {
    const int32_t rc = GetRCAndMessages(ch, ch->pool, w->journal);
    int32_t unused = 0, count = 0;
    int64_t bytes = 0;
    std::string name;
    if (rc != 0) return HDFS_S_ENDREPLY;
    if (!readI32(ch, &unused) || !readBoundedText(ch, kNameMax, &name) || !readAll(ch, &bytes, 8) ||
        !readI32(ch, &count))
        return HDFS_S_FAILED;
    w->nodeFile = std::move(name);
    w->nodeFileCount = count;
    return QOV_OK;
}

QovStatus ConcatFiles(HdfsWriterState* w) {
    int32_t longest = 0;
    if (!agreeMax(w, static_cast<int32_t>(w->nodeFile.size()), &longest)) return HDFS_S_FAILED;
    Gathered g;
    HadoopCommChannel* ch = nullptr;
    QovStatus st = QOV_OK;
    if (w->head) {
        st = headChannel(w, &ch);
        if (st == QOV_OK) st = makeGathered(w, longest, &g);
    }
    st = HdfsAgree(w, st);
    if (st == QOV_OK) st = gatherNames(w, true, longest, &g);
    /* a Captain whose name did not arrive fails the join: a table without its rows is no table */
    if (w->head && st == QOV_OK) st = sendJoin(w, ch, g);
    if (w->head) closeChannel(w);
    releaseGathered(&g);
    return st;
}

QovStatus DeleteBlocks(HdfsWriterState* w) {
    if (w->direct) return QOV_OK;
    int32_t longest = 0;
    if (!agreeMax(w, static_cast<int32_t>(w->nodeFile.size()), &longest)) return HDFS_S_FAILED;
    if (longest == 0) return QOV_OK;
    Gathered g;
    QovStatus st = w->head ? makeGathered(w, longest, &g) : QOV_OK;
    st = HdfsAgree(w, st);
    if (st == QOV_OK) st = gatherNames(w, false, longest, &g);
    if (w->head && st == QOV_OK && g.reported > 0) {
        HadoopCommChannel* ch = nullptr;
        st = headChannel(w, &ch);
        if (st == QOV_OK) st = sendDelete(w, ch, g);
    }
    if (w->head) closeChannel(w);
    releaseGathered(&g);
    return st;
}

QovStatus TermHDFSData(HdfsTableDescriptor* d, QovStatus status) {
    if (d == nullptr || d->state == nullptr) return QOV_OK;
    HdfsWriterState* w = d->state;
    QovStatus joined = QOV_OK, deleted = QOV_OK;
    if (status == QOV_OK || status == HDFS_S_NOFILE) {
        joined = HdfsAgree(w, w->direct ? QOV_OK : ConcatFiles(w));
        if (joined != QOV_OK) deleted = DeleteBlocks(w);
    } else {
        deleted = DeleteBlocks(w);
    }
    const QovStatus end = HdfsAgree(w, smaller(joined, deleted));
    if (w->head && status == QOV_OK && w->direct && w->fd >= 0) checkLastBlock(w);
    HdfsWriterRelease(d);
    return end != QOV_OK ? end : status;
}

QovStatus WriteCSVFile(const HdfsTableDescriptor* d, const HdfsTextPiece* first, int64_t total, int64_t start,
                       int32_t rank, QovGridHandle comm, QOVJournal* journal) {
    GridFunctionSlots* t = table();
    if (t == nullptr) return HDFS_S_FAILED;
    HdfsWriterState w;
    w.rank = rank;
    w.headRank = t->generalRank;
    w.head = rank == w.headRank;
    w.comm = comm;
    w.journal = journal;
    w.descriptor = d;
    /* a bad descriptor or a start past the text still meets the others in every agreement */
    QovStatus own = d != nullptr && d->name != nullptr && d->nameLength > 0 && start >= 0 && start <= total
                        ? QOV_OK
                        : HDFS_S_BADDESC;
    const int64_t length = own == QOV_OK ? total - start : 0;
    std::string prefix;
    w.direct = HdfsDirectMode(&prefix);
    if (w.direct) return csvDirect(d, w, own == QOV_OK ? first : nullptr, start, length, own, prefix);
    HadoopCommChannel* mine = nullptr;
    /* only Captains give text: the head's would reach its helper and never the table */
    if (own == QOV_OK && !w.head && first != nullptr && total > 0) {
        mine = SetupSocket(&own, rank);
        if (mine != nullptr) {
            mine->journal = journal;
            own = sendText(mine, d, first, start, &w);
        }
    }
    QovStatus st = HdfsAgree(&w, own);
    QovStatus joined = st, deleted = QOV_OK;
    if (st == QOV_OK || st == HDFS_S_NOFILE) {
        joined = HdfsAgree(&w, ConcatFiles(&w));
        if (joined != QOV_OK) deleted = DeleteBlocks(&w);
    } else {
        deleted = DeleteBlocks(&w);
    }
    const QovStatus end = HdfsAgree(&w, smaller(joined, deleted));
    CloseHdfsChannel(mine);
    closeChannel(&w);
    /* a node whose helper had no writer leaves its text out of the table: the caller hears it */
    return end != QOV_OK ? end : st;
}
