/*
** The lockstep store of a cube: the write of a table through the
** data-node script, piece by piece, the store of a cube's parts as one
** table by the General and the Captains, and the market states as a second
** table. The write step of a run calls it.
*/
#include "grid/cube/qovrhadoop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovjnl.h"

using namespace qovrhadoop;

/* ============================================================ Writing a table */

QovStatus setupHdfsCubeDataWrite(HdfsCubeInfo* info, const char* table, int64_t size,
                                 const std::vector<HdfsColumn>* columns, int32_t rowWidth, HdfsWriteRequest* req,
                                 HdfsPieceState* ps, int32_t copies, int32_t suffix) {
    // Prepares the request and an empty piece state for one table. The request keeps the columns
    // pointer, not a copy, so the list must live until the write has ended.
    if (info == nullptr || req == nullptr || ps == nullptr) return QOV_S_BADARG;
    *req = HdfsWriteRequest{};
    // With a suffix the name comes from the cube and the table argument is ignored. A null table
    // without a suffix gives an empty name, which writeHDFSData refuses.
    req->table = suffix != 0 ? HdfsCubeTableName(info->cubeName) : std::string(table != nullptr ? table : "");
    req->size = size;
    req->columns = columns;
    req->rowWidth = rowWidth;
    req->copies = copies;
    req->encoding = info->encoding;
    // The old channel is closed before the state is reset, as the reset would lose the only
    // pointer to it.
    CloseHdfsChannel(ps->channel);
    *ps = HdfsPieceState{};
    return QOV_OK;
}

namespace qovrhadoop {

// Clearing the pointer makes a second call harmless, and several error paths do close the same
// piece twice.
void closePiece(HdfsPieceState* ps) {
    CloseHdfsChannel(ps->channel);
    ps->channel = nullptr;
}

}  // namespace qovrhadoop

// Opens the data-node script if needed and sends it request 1 with the table's description. The
// script answers twice, after the version and after the last column.
QovStatus WriteFileHeader(HdfsPieceState* ps, HdfsCubeInfo* info, HdfsWriteRequest* req) {
    QovStatus st = QOV_OK;
    if (ps->channel == nullptr) {
        ps->channel = SetupSocket(&st, info->rank);
        if (ps->channel == nullptr) return st;
    }
    HadoopCommChannel* ch = ps->channel;
    // Set before the first write so that a failure inside safeWrite is reported to the cube's
    // journal.
    ch->journal = info->journal;
    if (!writeI32(ch, 1) || !writeI32(ch, kVersion)) return TWVS1_HDFS_SOCKET_FAIL;
    // A refusal at this point has its own code because termHDFSData treats it differently: the
    // other pieces are still joined.
    if (GetRCAndMessages(ch, ch->pool, info->journal) != 0) return TWVS1_HDFS_DN_NO_RES;
    const std::vector<HdfsColumn>& cols = *req->columns;
    bool ok = writeText(ch, req->table.data(), static_cast<int32_t>(req->table.size())) && writeI32(ch, 0) &&
              writeI32(ch, req->encoding) && writeI32(ch, static_cast<int32_t>(4 * req->words.size()));
    // The words were announced by their size in bytes, so three of them follow a count of 12.
    for (int32_t w : req->words) ok = ok && writeI32(ch, w);
    ok = ok && writeI32(ch, req->reserved) && writeI32(ch, req->rowWidth) && writeI64(ch, req->size) &&
         writeI32(ch, req->copies) && writeI32(ch, static_cast<int32_t>(cols.size()));
    for (size_t k = 0; ok && k < cols.size(); ++k) {
        const HdfsColumn& c = cols[k];
        // Missing values are filled in while sending, and the column itself is not changed. A
        // column of type 1 without format and length word, with flags 0, goes out as "BEST" with
        // flags 0x80 and a final 12; for another type the format is "$" and the final number its
        // width. Column numbers start at 1.
        const std::string format = !c.format.empty() ? c.format : c.type == 1 ? "BEST" : "$";
        ok = writeWide(ch, c.name) && writeI32(ch, static_cast<int32_t>(k + 1)) && writeWide(ch, c.label) &&
             writeI32(ch, c.type) && writeI32(ch, c.offset) && writeI32(ch, c.width) &&
             writeI32(ch, c.flags + (c.format.empty() ? 0x80 : 0)) && writeWide(ch, format) &&
             writeI32(ch, c.formatWidth) && writeI32(ch, c.formatDecimals) &&
             writeI32(ch, c.lengthWord != 0 ? c.lengthWord
                          : c.type == 1     ? 12
                                            : c.width);
    }
    if (!ok) return TWVS1_HDFS_SOCKET_FAIL;
    return GetRCAndMessages(ch, ch->pool, info->journal) > 0 ? TWVS1_HDFS_COMM_FAIL : QOV_OK;
}

QovStatus writeHDFSData(HdfsWriteRequest* req, HdfsPieceState* ps, HdfsCubeInfo* info, int64_t pieceLength,
                        const void* data, int64_t length, QOVJournal* journal) {
    // One function serves the whole life of a piece. While headerPending is set, a call sends the
    // header and the piece length, then any data it brought. Later calls with data send it on, and
    // a later call without data ends the piece and reads back its name. A first call without data
    // therefore sends the header alone and leaves no piece name.
    if (req == nullptr || ps == nullptr || info == nullptr) return QOV_S_BADARG;
    // The General writes no piece, so it may run the same sequence of calls as the Captains
    // without effect.
    if (info->onGeneral != 0) return QOV_OK;
    const bool withData = data != nullptr && length > 0;
    if (ps->headerPending != 0) {
        // Cleared before the attempt, so a failed header is not sent again; the channel is closed
        // then, and later calls return TWVS1_HDFS_SOCKET_FAIL.
        ps->headerPending = 0;
        QovStatus st = QOV_OK;
        if (req->table.empty() || req->rowWidth <= 0 || req->columns == nullptr || req->columns->empty() ||
            req->encoding < 0)
            st = QOV_S_BADARG;
        if (st == QOV_OK) {
            if (req->encoding == 0) req->encoding = 62;
            if (req->size == 0) req->size = 4194304;
            // The size is raised to at least one row and rounded up to a multiple of 4096: 5000
            // with rows of 100 becomes 8192. This must come before WriteFileHeader, which sends
            // the values from req.
            req->size = roundUp(std::max<int64_t>(req->size, req->rowWidth), 4096);
            st = WriteFileHeader(ps, info, req);
        }
        // The length is announced once for the whole piece. The data after it carries no lengths
        // of its own, so the caller must deliver as many bytes as it promised.
        if (st == QOV_OK && !writeI64(ps->channel, pieceLength)) st = TWVS1_HDFS_SOCKET_FAIL;
        if (st != QOV_OK) {
            journalStatus(journal, QOV_LVL_ERROR, st);
            closePiece(ps);
            return st;
        }
        if (!withData) return QOV_OK;
    } else if (!withData) {
        /* end of the piece */
        if (ps->channel == nullptr) return TWVS1_HDFS_SOCKET_FAIL;
        HadoopCommChannel* ch = ps->channel;
        // A 64-bit 0 marks the end of the piece, and the script's reply tells whether it was
        // stored.
        if (!writeI64(ch, 0) || GetRCAndMessages(ch, ch->pool, journal) != 0) {
            closePiece(ps);
            return TWVS1_HDFS_WRITE_FAIL;
        }
        int32_t unused = 0, n = 0;
        std::string name;
        bool ok = readI32(ch, &unused) && readBoundedText(ch, HDFS_NAME_BYTES * 2, &name) &&
                  readAll(ch, &ps->pieceSize, 8) && readI32(ch, &ps->pieceWord);
        (void)n;
        if (!ok) {
            closePiece(ps);
            return QOV_S_BADARG;
        }
        // The name is set only after the whole answer was read. A name that is not empty tells
        // termHDFSData and deleteBlocks that this rank has a piece to join or remove.
        ps->pieceName = name;
        return QOV_OK;
    }
    if (ps->channel == nullptr || safeWrite(ps->channel, data, length) != 0) {
        closePiece(ps);
        return TWVS1_HDFS_SOCKET_FAIL;
    }
    return QOV_OK;
}

// Collects data of any length into whole blocks for writeHDFSData. With a block of 4096 and a fill
// of 4000, a call with 200 bytes completes the block with 96, sends it and keeps 104 for the next
// one. Up to one block thus waits in writeBuffer until the closing call.
QovStatus writeHDFSDataBuf(HdfsCubeInfo* info, HdfsWriteRequest* req, HdfsPieceState* ps, const void* data,
                           int64_t length) {
    if (info == nullptr) return QOV_S_BADARG;
    const int64_t block = info->blockSize;
    if (data != nullptr && length > 0) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const int64_t n = std::min(length, block - info->fill);
            memcpy(info->writeBuffer.data() + info->fill, b, static_cast<size_t>(n));
            info->fill += n;
            b += n;
            length -= n;
            if (info->fill == block) {
                // Reset before the write, so the buffer counts as empty even when the write fails.
                // The slot size passed along matters on the first write only, when it is announced
                // as the piece length.
                info->fill = 0;
                const QovStatus st =
                    writeHDFSData(req, ps, info, info->slot.size, info->writeBuffer.data(), block, info->journal);
                if (st != QOV_OK) return st;
            }
        }
        return QOV_OK;
    }
    // What goes on from here is the closing call. A pointer that is not null with a length of 0
    // also gets here and would end the piece, so empty entries must not be passed;
    // CaptainStoreCubeToHdfs leaves them out of the slot.
    if (length > 0) return QOV_OK;
    if (info->fill > 0) {
        // The rest of the buffer still holds bytes of the block before, so it is zeroed before the
        // last, partly filled block goes out.
        memset(info->writeBuffer.data() + info->fill, 0, static_cast<size_t>(block - info->fill));
        info->fill = 0;
        const QovStatus st =
            writeHDFSData(req, ps, info, info->slot.size, info->writeBuffer.data(), block, info->journal);
        if (st != QOV_OK) return st;
    }
    return writeHDFSData(req, ps, info, info->slot.size, nullptr, 0, info->journal);
}

/* ============================================================ Storing */

QovStatus StoreCubeFileToHdfs(HdfsCubeInfo* info, int32_t copies, int32_t hasData) {
    // Writes this rank's part as one piece of the table and has the General join the pieces. All
    // ranks must call it, the General and Captains without data too, because reductions and status
    // exchanges run through it.
    if (info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const bool general = info->onGeneral != 0;
    HdfsPartSlot& slot = info->slot;
    const int64_t x = general ? 0 : static_cast<int64_t>(info->extension.size());
    // A part is a 24-byte head, 24 bytes per entry and the extension, rounded up to 8, then the
    // entries, each starting at a multiple of 8. Two entries of 100 and 16 bytes with an extension
    // of 10 give a header of 82, rounded to 88, offsets 88 and 192, and an end at 208.
    const int64_t headerBytes = roundUp(24 + 24 * static_cast<int64_t>(slot.count) + x, 8);
    int64_t o = headerBytes;
    for (int32_t k = 0; k < slot.count; ++k) {
        slot.entries[k].offset = o;
        o = roundUp(o + slot.entries[k].size, 8);
    }
    int64_t h = o, most = 0;
    // All ranks learn the largest part, so each Captain describes the table with the same size
    // whatever its own part needs.
    ostrel_MPI_Allreduce(&h, &most, 1, t->typeInt64, t->opMax, t->commWorld);
    info->blockSize = static_cast<int32_t>(HDFS_BLOCK_SIZE);
    info->blockRoundedSize = RoundSizeUpToBlockSize(most);
    QovStatus st = QOV_OK;
    int64_t pad = 0;
    // With h and the slot size at 0 this rank writes no contents, but it still takes part in all
    // the shared steps below.
    if (general || hasData == 0) {
        h = 0;
        slot.size = 0;
        info->fill = 0;
    } else {
        // The piece is a whole number of blocks, and the padding is counted in slot.size because
        // that length is announced first. A part that already ends on a block boundary gets none.
        pad = h % HDFS_BLOCK_SIZE == 0 ? 0 : HDFS_BLOCK_SIZE - h % HDFS_BLOCK_SIZE;
        slot.size = h + pad;
        info->fill = 0;
        info->writeBuffer.assign(static_cast<size_t>(HDFS_BLOCK_SIZE), 0);
    }
    st = getHdfsCubeVarList(info);
    // The status is exchanged after each stage that can fail on one rank alone, so that the ranks
    // go on or stop together.
    st = SyncStatus(general, st);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    // The block size is passed as the row width, so each row of the table is one block of the
    // cube. The suffix of 1 makes the table name come from the cube's name.
    if (st == QOV_OK)
        st = setupHdfsCubeDataWrite(info, info->cubeName, info->blockRoundedSize, &info->columns, info->blockSize, &req,
                                    &ps, copies, 1);
    st = SyncStatus(general, st);
    if (st == QOV_OK && h >= 1) {
        std::vector<uint8_t> head(static_cast<size_t>(headerBytes), 0);
        StoredPartHeader ph{HDFS_PART_MARKER, 7, 113, slot.partNumber, slot.count};
        memcpy(head.data(), &ph, sizeof ph);
        // The entry table repeats the offsets worked out above, so what is written below must
        // follow the same order and the same rounding.
        for (int32_t k = 0; k < slot.count; ++k) {
            const StoredPartEntry e{slot.entries[k].slice, 0, slot.entries[k].size, slot.entries[k].offset};
            memcpy(head.data() + 24 + 24 * k, &e, sizeof e);
        }
        if (x > 0) memcpy(head.data() + 24 + 24 * slot.count, info->extension.data(), static_cast<size_t>(x));
        st = writeHDFSDataBuf(info, &req, &ps, head.data(), static_cast<int64_t>(head.size()));
        static const uint8_t kZeros[8] = {};
        for (int32_t k = 0; k < slot.count && st == QOV_OK; ++k) {
            st = writeHDFSDataBuf(info, &req, &ps, slot.entries[k].data, slot.entries[k].size);
            // The zeros bring the stream to the offset promised for the next entry: 100 bytes are
            // followed by 4, so that 88 + 104 = 192.
            const int64_t gap = roundUp(slot.entries[k].size, 8) - slot.entries[k].size;
            if (st == QOV_OK && gap > 0) st = writeHDFSDataBuf(info, &req, &ps, kZeros, gap);
        }
        /* the zeros up to the next whole block are the buffer's rest, zero-filled by the flush */
    }
    // Flushes the last block and ends the piece. On a Captain without data this is the first call,
    // so it sends the header with length 0 and creates no piece.
    if (st == QOV_OK) st = writeHDFSDataBuf(info, &req, &ps, nullptr, 0);
    const QovStatus s = SyncStatus(general, st);
    // Called on success and on failure alike: s decides whether the pieces are joined or removed,
    // and both need all ranks.
    const QovStatus r = termHDFSData(&req, info, &ps, s);
    // Together, clear and shrink_to_fit ask for the block's memory back; the info itself lives on
    // with the cube's entry.
    info->writeBuffer.clear();
    info->writeBuffer.shrink_to_fit();
    return SyncStatus(general, r);
}

/* ============================================================ The two halves */

namespace {

/* Broadcast a 513-byte name slot from the General (its length 513 first). */
void bcastName(char* name) {
    // All ranks must call this at the same point. The length comes first, so every rank makes the
    // same decision on whether the name follows. The last byte is set to 0 in any case, so the
    // slot is a terminated string.
    GridFunctionSlots* t = grid();
    int32_t n = HDFS_NAME_BYTES;
    ostrelBcastInt(&n, t->generalRank);
    if (n == HDFS_NAME_BYTES) ostrel_MPI_Bcast(name, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
    name[HDFS_NAME_BYTES - 1] = 0;
}

/* The General's side of the states table (step 5 of a store). */
QovStatus generalStates(GeneralNode* g, HdfsCubeEntry* e, HdfsCubeInfo* info) {
    // The counterpart of captainStates. Both must make their shared calls in the same order: the
    // sync that tells whether states exist, the name, the size, and then the status exchanges
    // around the write and its end.
    NodeState* ns = g->node;
    GridFunctionSlots* t = grid();
    // The General puts in 0 and a Captain that has states to write puts in 1. A result of 0 means
    // that there is no states table, and both sides leave here.
    if (ostrelCapAndGenSync(t->generalRank, 0) == 0) return QOV_OK;
    GetStatesNameFromCubeName(e->names[0], e->statesName, HDFS_NAME_BYTES);
    bcastName(e->statesName);
    // The General has no rows of its own, so it adds 0 and receives the writer's size.
    int64_t zero = 0, size = 0;
    ostrel_MPI_Allreduce(&zero, &size, 1, t->typeInt64, t->opMax, t->commWorld);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    QovStatus st = setupHdfsCubeDataWrite(info, e->statesName, size, nullptr, 0, &req, &ps, ns->hdfsCopies, 0);
    st = SyncStatus(1, st);
    if (st != QOV_OK) return st;
    writeHDFSData(&req, &ps, info, 0, nullptr, 0, info->journal);
    const QovStatus s = SyncStatus(1, QOV_OK);
    return SyncStatus(1, termHDFSData(&req, info, &ps, s));
}

}  // namespace

// Runs in step with CaptainStoreCubeToHdfs: name, status, store, status, then the states. A
// positive pathLen makes new names from the path, the process id and the time; otherwise the names
// already in the entry are used again.
QovStatus GeneralStoreCubeToHdfs(GeneralNode* g, HdfsCubeEntry* e, const char* path, int32_t pathLen) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = grid();
    const int64_t start = clockMs();
    if (pathLen > 0) {
        MakeHdfsCubeNames(path, pathLen, static_cast<int64_t>(getpid()), start, e->names);
        e->current = 0;
    }
    // Sent even when the name is empty, since the Captains are waiting for it; they return on an
    // empty name, just as the General skips the store.
    bcastName(e->names[0]);
    HdfsCubeInfo* info = nullptr;
    QovStatus st = QOV_S_BADARG;
    if (e->names[0][0] != 0) {
        st = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 1, t->generalRank, -1, e->names[0], &info, 0);
        if (info != nullptr) {
            info->copies = ns->hdfsCopies;
            info->encoding = ns->options.nameEncoding;
        }
        // A failure on a Captain's side also stops the General, whose own QOV_OK then becomes
        // QOV_S_BADARG. If the General failed itself, its own status is kept.
        if (ostrelCapAndGenSync(t->generalRank, static_cast<int32_t>(st)) != 0 && st == QOV_OK) st = QOV_S_BADARG;
        bool stored = false;
        if (st == QOV_OK) {
            const QovStatus r = StoreCubeFileToHdfs(info, ns->hdfsCopies, 0);
            stored = ostrelCapAndGenSync(t->generalRank, static_cast<int32_t>(r)) == 0;
            st = stored ? QOV_OK : r != QOV_OK ? r : QOV_S_BADARG;
            /* a store that lost some Captains' pieces was still joined: no incomplete cube keeps its name */
            if (r == TWVS1_HDFS_DN_NO_RES)
                DropTable(HdfsCubeTableName(e->names[0]).c_str(), ns->base.pool, ns->taskJnl);
        }
        // The Captains enter captainStates on the same condition, a stored cube, so neither side
        // waits for the other.
        if (stored) st = generalStates(g, e, info);
        if (stored && (ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, TWVS1_HDFS_CSTORE_TIME, static_cast<int32_t>(clockMs() - start));
    }
    if (st != QOV_OK) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, TWVS1_HDFS_WRITE_FAIL);
        ReleaseHdfsCube(&info);
        return st;
    }
    // From here on the entry holds the info; on the failure path above it was released instead.
    e->info = info;
    /* the client keeps the part count with the cube's names: one part per active Captain */
    ns->hdfsParts = ns->activeCount > 0 ? ns->activeCount : 1;
    return QOV_OK;
}

namespace {

/* The narrow (UTF-8) form of a work file's wide name; empty when it does not convert. */
std::string narrowName(const QovIoeFile* f) {
    // Only characters from 1 to 0x7F are taken. One outside that range makes the whole result
    // empty, and mapWorkFiles reports that as a name that cannot be converted.
    std::string out;
    for (int64_t i = 0; f->name != nullptr && i < f->nameLength; ++i) {
        const uint32_t c = static_cast<uint32_t>(f->name[i]);
        if (c == 0 || c >= 0x80) return {};
        out.push_back(static_cast<char>(c));
    }
    return out;
}

/* A Captain's mapped work files while it stores them. */
struct MappedFiles {
    std::string path[OSTREL_WORK_KINDS];
    int fd[OSTREL_WORK_KINDS];
    void* map[OSTREL_WORK_KINDS];
    int64_t size[OSTREL_WORK_KINDS];
    // The start values -1 and null mean that nothing is held, so the destructor can clean up after
    // a mapping that stopped part-way.
    MappedFiles() {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            fd[k] = -1;
            map[k] = nullptr;
            size[k] = 0;
        }
    }
    ~MappedFiles() {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            if (map[k] != nullptr) munmap(map[k], static_cast<size_t>(size[k]));
            if (fd[k] >= 0) close(fd[k]);
        }
    }
};

/* Step 1: every work file but mstore and dstore, flushed, sized and mapped read-only. */
QovStatus mapWorkFiles(NodeState* ns, MappedFiles* m) {
    // A failure does not end the loop: the remaining files are still mapped and the first error is
    // returned.
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    QovStatus st = QOV_OK;
    for (int32_t k = 0; files != nullptr && k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files[k];
        if (k == 2 || k == 3 || f == nullptr) continue;
        m->path[k] = narrowName(f);
        if (m->path[k].empty()) {
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, TWVS1_TRANSCODE_ERR, static_cast<int32_t>(f->nameLength),
                            f->name);
            if (st == QOV_OK) st = QOV_S_BADARG;
            continue;
        }
        int64_t size = 0;
        // Flushed before the size is taken, otherwise buffered data would be missing from both the
        // size and the mapping.
        if (f->flush != nullptr) f->flush(f);
        // An empty file is not an error. Its path is already recorded, so it is still closed and
        // deleted after a successful store.
        if (f->size(f, &size) != QOV_OK || size <= 0) continue;
        m->size[k] = size;
        // O_NOFOLLOW makes the open fail when the name itself is a symbolic link.
        m->fd[k] = open(m->path[k].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m->fd[k] < 0) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            continue;
        }
        void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, m->fd[k], 0);
        if (p == MAP_FAILED) {
            if (st == QOV_OK) st = QOV_S_NOMEM;
            continue;
        }
        m->map[k] = p;
    }
    return st;
}

}  // namespace

// Tells whether the market states go to a table of their own. CaptainStoreCubeToHdfs uses it to
// leave the slice out of the part and captainStates to write the table, so both must get the same
// answer or the states would be stored twice or not at all.
bool HdfsSeparateStates(const NodeState* ns) {
    if (ns == nullptr || ns->cubes == nullptr || ns->cubes[0].noStateSlice != 0) return false;
    return (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
}

namespace {

/* The states table's columns: each market-state variable and its elements, up to the first of kind above 8. */
std::vector<HdfsColumn> statesColumns(const CaptainNode* c) {
    std::vector<HdfsColumn> cols;
    /* the state-generation variables; market states from the client's table are described by the pricing program */
    const NameInfo* vars = c->stateVars;
    int32_t count = c->stateVarCount;
    const PricingProgram* p = c->node->program;
    // Without state-generation variables the list comes from the pricing program, if there is one;
    // with neither, the result is empty.
    if ((vars == nullptr || count <= 0) && p != nullptr) {
        vars = p->marketVars;
        count = p->marketCount;
    }
    for (int32_t i = 0; vars != nullptr && i < count; ++i) {
        const NameInfo& v = vars[i];
        // The list ends at the first such variable; those behind it are left out even if their own
        // kind is 8 or below.
        if (v.attr[0] > 8) break;
        // The length is bounded because a name that fills all 32 bytes need not have a terminating
        // 0.
        const std::string name(v.name, strnlen(v.name, 32));
        auto add = [&](const std::string& n) {
            // Each column is 8 bytes wide and its offset follows from the columns before it. A
            // variable x with attr[4] = 2 gives x, x_0 and x_1 at offsets 0, 8 and 16, a row of 24
            // bytes.
            cols.push_back(HdfsColumn{n, "", 1, 8 * static_cast<int32_t>(cols.size()), 8, 0, "F", 8, 0, 12});
        };
        add(name);
        for (int32_t k = 0; k < v.attr[4]; ++k) add(name + "_" + std::to_string(k));
    }
    return cols;
}

/* The Captain's side of the states table (step 5). */
QovStatus captainStates(CaptainNode* c, HdfsCubeEntry* e, HdfsCubeInfo* info, const MappedFiles& m,
                        const HdfsStatesSource* states) {
    // One Captain writes the table, the others only keep in step. The shared calls mirror those of
    // generalStates and must not be skipped on one side.
    NodeState* ns = c->node;
    GridFunctionSlots* t = grid();
    const bool separate = HdfsSeparateStates(ns);
    // The writer is the base Captain, and only when the states are kept apart and its work file of
    // kind 4 has contents.
    const bool writer = ns->ownRank == ns->baseCaptain && separate && m.size[4] > 0;
    if (ostrelCapAndGenSync(ns->ownRank, writer ? 1 : 0) == 0) return QOV_OK;
    bcastName(e->statesName);
    QovStatus st = info == nullptr ? QOV_S_BADARG : QOV_OK;
    if (writer && states == nullptr) {
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The market states cannot be stored as a table on this grid.", 0);
        st = QOV_S_BADARG;
    }
    const std::vector<HdfsColumn> cols = statesColumns(c);
    const int32_t width = 8 * static_cast<int32_t>(cols.size());
    const int64_t statesSize = writer && states != nullptr ? states->size(states->ctx, width) : 0;
    // Ranks that do not write put in 0, so the maximum is the writer's size rounded up to blocks.
    int64_t mine = RoundSizeUpToBlockSize(statesSize), size = 0;
    ostrel_MPI_Allreduce(&mine, &size, 1, t->typeInt64, t->opMax, t->commWorld);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    HdfsCubeInfo scratch{};
    HdfsCubeInfo* w = info != nullptr ? info : &scratch;
    if (st == QOV_OK)
        st = setupHdfsCubeDataWrite(w, e->statesName, size, cols.empty() ? nullptr : &cols, width, &req, &ps,
                                    ns->hdfsCopies, 0);
    st = SyncStatus(0, st);
    if (st != QOV_OK) return st;
    QovStatus first = QOV_OK;
    // Rows go to writeHDFSData directly, one width at a time and without the block buffer. The
    // first row also triggers the header, with statesSize as the announced length.
    if (writer && states != nullptr && (first = states->iterInit(states->ctx, width)) == QOV_OK) {
        for (const void* row = states->iterStep(states->ctx); row != nullptr && first == QOV_OK;
             row = states->iterStep(states->ctx))
            first = writeHDFSData(&req, &ps, w, statesSize, row, width, ns->taskJnl);
    }
    // For the writer this ends the piece. For the other Captains it is the first call, so it sends
    // a header of length 0. An error from the rows takes precedence over one from here.
    const QovStatus end = writeHDFSData(&req, &ps, w, 0, nullptr, 0, ns->taskJnl);
    if (first == QOV_OK) first = end;
    const QovStatus s = SyncStatus(0, first);
    return SyncStatus(0, termHDFSData(&req, w, &ps, s));
}

}  // namespace

// The Captain's half of the store. It maps the work files, describes them as one part, writes that
// part and, after success, deletes the files. Its shared calls must match those of
// GeneralStoreCubeToHdfs in order.
QovStatus CaptainStoreCubeToHdfs(CaptainNode* c, HdfsCubeEntry* e, const StoredPartExtension& layout,
                                 const HdfsStatesSource* states) {
    NodeState* ns = c->node;
    MappedFiles m;
    // A failure is only remembered here. The General is about to broadcast the name, so this rank
    // has to go on to the status exchange and report it there.
    QovStatus st = mapWorkFiles(ns, &m);
    bcastName(e->names[0]);
    if (e->names[0][0] == 0) return QOV_S_BADARG;
    int32_t part = 0;
    // The part number counts the active ranks below this one, which leaves no gaps: with the map
    // 1, 0, 1, rank 2 gets part 1.
    for (int32_t r = 0; c->activeMap != nullptr && r < ns->ownRank; ++r) part += c->activeMap[r] != 0 ? 1 : 0;
    HdfsCubeInfo* info = nullptr;
    const QovStatus init = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 0, ns->ownRank, part, e->names[0], &info, 0);
    if (st == QOV_OK) st = init;
    int64_t stored = 0;
    if (info != nullptr) {
        info->copies = ns->hdfsCopies;
        info->encoding = ns->options.nameEncoding;
        const bool separate = HdfsSeparateStates(ns);
        // The position is the slice number and the value the work file kind, so slice 3 is read
        // from kind 5. Kinds 2 and 3, which mapWorkFiles passes over, do not occur.
        static const int32_t kSliceSlot[HDFS_PART_ENTRIES] = {0, 1, 4, 5, 6, 8};
        for (int32_t s = 0; s < HDFS_PART_ENTRIES; ++s) {
            const int32_t k = kSliceSlot[s];
            if ((s == CBF_SLICE_MKTSTATES && separate) || m.size[k] <= 0 || m.map[k] == nullptr) continue;
            // The entry points into the mapping held by m, so its data can be read only until this
            // function returns. The offset stays 0 until StoreCubeFileToHdfs lays out the part.
            info->slot.entries[info->slot.count++] = {s, m.size[k], static_cast<const uint8_t*>(m.map[k]), 0};
            stored += m.size[k];
        }
        info->extension = LayOutPartExtension(layout);
    }
    bool ok = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) == 0;
    if (ok) {
        // An active Captain stores a part even when all its files are empty; it then consists of
        // the header alone. An inactive one takes part without data unless it has files to store.
        const QovStatus r = StoreCubeFileToHdfs(info, ns->hdfsCopies, c->isActive != 0 || stored > 0 ? 1 : 0);
        ok = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(r)) == 0;
        if (!ok && st == QOV_OK) st = r != QOV_OK ? r : QOV_S_BADARG;
    } else if (st == QOV_OK) {
        st = QOV_S_BADARG;
    }
    if (ok) st = captainStates(c, e, info, m, states);
    // The return comes before any file is closed or deleted, so a failed store leaves the work
    // files in place.
    if (st != QOV_OK || !ok) {
        ReleaseHdfsCube(&info);
        return st != QOV_OK ? st : QOV_S_BADARG;
    }
    /* the cube lives in the store now: the stored work files go, their sizes stay for the report */
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    for (int32_t k = 0; files != nullptr && k < OSTREL_WORK_KINDS; ++k) {
        // A file whose path was recorded is handled even if it was empty; its stored size is then
        // 0.
        if (k == 2 || k == 3 || files[k] == nullptr || m.path[k].empty()) continue;
        ns->storedSizes[k] = static_cast<uint64_t>(m.size[k]);
        // The file is closed and its pointer cleared, so later code does not use a closed file;
        // only then is the name deleted.
        files[k]->close(files[k]);
        files[k] = nullptr;
        unlink(m.path[k].c_str());
    }
    // A Captain counts its own part, 1 or 0, whereas the General keeps the number for the whole
    // cube.
    ns->hdfsParts = info->slot.size > 0 ? 1 : 0;
    e->info = info;
    return QOV_OK;
}
