/*
** The writer's helper mode: each Captain defines the table to the
** data-node helper of its machine (request 1), streams it one record per
** block (plain rows, compressed chunks with their row count, or the
** enciphered area with its checksum and salt) and ends its part with an
** int64 0, the helper answering with the node file it built. The head of
** a compressed table first asks the name-node helper for its protocol
** version (request 18): compression needs 4, enciphering 6.
*/
#include <cstring>

#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/hdfs/hdfswriter_internal.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/cube/qovrhadoop_internal.h"

using qovrhadoop::writeI32;
using qovrhadoop::writeI64;
using qovrhadoop::writeText;

namespace {

constexpr int32_t kProtocol = 4;

/* The end of the two key lists laid out from at: their count, then per entry a tag and a name. */
bool keyListsEnd(const std::vector<uint8_t>& h, int32_t at, int32_t limit, int32_t* end) {
    for (int list = 0; list < 2; ++list) {
        int32_t n = 0;
        if (at + 4 > limit) return false;
        memcpy(&n, h.data() + at, 4);
        at += 4;
        for (int32_t e = 0; e < n; ++e) {
            int32_t bytes = 0;
            if (at + 8 > limit) return false;
            memcpy(&bytes, h.data() + at + 4, 4);
            if (bytes < 0 || bytes > limit - at - 8) return false;
            at += 8 + bytes;
        }
    }
    *end = at;
    return true;
}

}  // namespace

QovStatus HdfsCheckHelperVersion(const HdfsTableDescriptor* d, HdfsWriterState* w) {
    QovStatus st = QOV_OK;
    HadoopCommChannel* ch = SetupSocket(&st, w->rank);
    if (ch == nullptr) return HDFS_S_SERVICEINFO;
    ch->journal = w->journal;
    HdfsServiceInfo info{};
    st = HdfsRequestServiceInfo(ch, &info);
    CloseHdfsChannel(ch);
    if (st != QOV_OK) return HDFS_S_SERVICEINFO;
    if (info.version < 4) return HDFS_S_OLDZIP;
    if ((d->options & HDFS_OPT_ENCRYPT) != 0 && info.version < 6) return HDFS_S_OLDCIPHER;
    return QOV_OK;
}

QovStatus HdfsSendTableDefinition(const HdfsTableDescriptor* d, HdfsWriterState* w) {
    const std::vector<uint8_t>& h = w->header;
    HdfsHeaderView v{};
    if (HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_HELPER, &v) != QOV_OK)
        return HDFS_S_BADDESC;
    int32_t keysEnd = v.columnsEnd;
    if ((w->layout.flags & HDFS_FLAG_KEYS) != 0 && !keyListsEnd(h, v.columnsEnd, v.dataOffset, &keysEnd))
        return HDFS_S_BADDESC;
    if (w->channel == nullptr) {
        QovStatus st = QOV_OK;
        w->channel = SetupSocket(&st, w->rank);
        if (w->channel == nullptr) return st != QOV_OK ? st : HDFS_S_FAILED;
    }
    HadoopCommChannel* ch = w->channel;
    /* a helper without a writer for this node says so in a text no journal needs */
    ch->journal = nullptr;
    if (!writeI32(ch, 1) || !writeI32(ch, kProtocol)) return HDFS_S_FAILED;
    if (GetRCAndMessages(ch, ch->pool, nullptr) != 0) {
        CloseHdfsChannel(w->channel);
        w->channel = nullptr;
        return HDFS_S_NOFILE;
    }
    ch->journal = w->journal;
    /* the descriptors and key lists go as the block header holds them */
    bool ok = writeText(ch, d->name, d->nameLength) && writeI32(ch, w->layout.flags) && writeI32(ch, v.encoding) &&
              writeI32(ch, v.callerBytes) && safeWrite(ch, h.data() + v.callerAt, v.callerBytes) == 0 &&
              writeI32(ch, d->permission) && writeI32(ch, d->rowLength) && writeI64(ch, w->layout.blockSize) &&
              writeI32(ch, d->passThrough) && writeI32(ch, v.columnCount) &&
              safeWrite(ch, h.data() + v.columnsAt, keysEnd - v.columnsAt) == 0;
    if (ok && (w->layout.flags & HDFS_FLAG_ENCRYPTED) != 0) ok = writeI32(ch, 1);
    if (!ok) return HDFS_S_FAILED;
    if (GetRCAndMessages(ch, ch->pool, w->journal) > 0) return d->allColumns != 0 ? HDFS_S_REFUSEDALL : HDFS_S_REFUSED;
    return QOV_OK;
}

QovStatus HdfsSendBlock(HdfsWriterState* w) {
    HadoopCommChannel* ch = w->channel;
    if (ch == nullptr) return HDFS_S_FAILED;
    const int32_t flags = w->layout.flags;
    const bool packed = (flags & HDFS_FLAG_COMPRESSED) != 0;
    /* an empty record would read as the end of this node's part */
    if (w->used <= 0) return QOV_OK;
    uint8_t* b = w->block.data();
    if (packed) {
        const int64_t end = 0;
        memcpy(b + w->used, &end, 8);
        w->used += 8;
    }
    const int64_t rows = packed ? w->blockRows : w->used / w->layout.rowLength;
    bool ok = false;
    if ((flags & HDFS_FLAG_ENCRYPTED) != 0) {
        const int64_t n = (w->used + 15) / 16 * 16;
        memset(b + w->used, 0, static_cast<size_t>(n - w->used));
        uint8_t salt[16] = {};
        uint32_t sum = 0;
        const QovStatus st = HdfsEncipherArea(&w->codec, b, n, salt, &sum);
        if (st != QOV_OK) return st;
        ok = writeI64(ch, n) && writeI64(ch, rows) && writeI32(ch, static_cast<int32_t>(sum)) &&
             safeWrite(ch, salt, 16) == 0 && safeWrite(ch, b, n) == 0;
    } else if (packed) {
        ok = writeI64(ch, w->used) && writeI64(ch, rows) && safeWrite(ch, b, w->used) == 0;
    } else {
        ok = writeI64(ch, w->used) && safeWrite(ch, b, w->used) == 0;
    }
    if (!ok) return HDFS_S_FAILED;
    w->used = 0;
    w->blockRows = 0;
    w->chunks = 0;
    return QOV_OK;
}

QovStatus HdfsSendEnd(HdfsWriterState* w) {
    if (w->channel == nullptr || !writeI64(w->channel, 0)) return HDFS_S_FAILED;
    return HdfsReadEndReply(w->channel, w);
}
