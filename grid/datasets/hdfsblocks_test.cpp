/*
** The rows a Captain takes from the blocks of a stored input table: plain
** blocks read where they are mapped, compressed and enciphered ones
** restored, one replica of each block in block order, and blocks that do
** not decode (a wrong key, a damaged chunk, a foreign row length) refused
** with their status instead of read as rows.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/datasets/datasets.h"

namespace {

namespace fs = std::filesystem;

// block() writes a block file and adds its record to h, read() maps and decodes what h lists into
// r, and releaseRows() gives r back. Plain rows in r point into the mappings held by h, so they
// can be used only until the handles are closed, and r must be released before TearDown destroys
// the pool.
class StoredBlocks : public hdfst::Bound {
  protected:
    // The process id keeps test processes running side by side apart. Tests of one process share
    // the directory, which is why SetUp empties it first.
    std::string dir = "/tmp/hdfsblocks_" + std::to_string(getpid());
    QOVPool* pool = nullptr;
    HdfsTableHandle h;
    DSReadData r{};
    void SetUp() override {
        Bound::SetUp();
        fs::remove_all(dir);
        fs::create_directories(dir);
        QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
        pool = k.h->qovPoolCreate(k.h, &pp, L"blocks", nullptr);
        h.dataDirs = {dir};
        h.rowLength = 36;
    }
    void TearDown() override {
        closeHadoopHandles(&h);
        pool->destroy(pool);
        fs::remove_all(dir);
        Bound::TearDown();
    }
    /* Block number b as file name with rows [from, from + n) of the fixture table. */
    void block(int32_t b, const char* name, int32_t flags, int64_t from, int64_t n, HdfsCodec* codec,
               int32_t rowLength = 36) {
        // The rows are generated from row 0 and the first from * 36 bytes skipped, so blocks
        // written with adjoining ranges join up to one table: from 10 and n 20 make 30 rows and
        // start at byte 360.
        hdfst::Table t(flags);
        t.layout.rowLength = rowLength;
        const std::vector<uint8_t> all = hdfst::Table::rows(from + n);
        std::vector<uint8_t> bytes;
        // The row count is worked out from the bytes, so another rowLength cuts the same bytes
        // differently: n 8 is 288 bytes, which is 4 rows of 72. n * 36 has to be a multiple of
        // rowLength.
        ASSERT_EQ(
            HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, all.data() + from * 36, n * 36 / rowLength, 4, codec, &bytes),
            QOV_OK);
        // The stream is a temporary, closed at the end of the statement, so the whole block is in
        // the file before anything maps it.
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        HdfsBlockRecord rec{};
        // Replicas of one block get the same pair of numbers, block 2 for instance 4 and 5, and
        // the tests expect b back as the block's number.
        rec.first = 2 * b;
        rec.second = 2 * b + 1;
        snprintf(rec.file, sizeof rec.file, "%s", name);
        rec.fd = -1;
        // Every record is marked, second replicas too, so settling on one replica per block is
        // left to the code under test.
        rec.chosen = 1;
        h.records.push_back(rec);
    }
    /* Map and decode with key material of password (null: none). */
    QovStatus read(const char* password, std::vector<uint8_t>* rows) {
        std::vector<int32_t> mapped;
        int32_t flags = 0;
        // A block that cannot be mapped ends the read here, before any codec is opened, with rows
        // and r left as they were.
        QovStatus st = QovDSMapStoredBlocks(&h, HDFS_LAYOUT_HELPER, &mapped, &flags);
        if (st != QOV_OK) return st;
        HdfsCodec codec;
        if (password != nullptr) codec.key = hdfst::keyOf(password);
        // The flags come from the mapped blocks, not from the caller. A missing or wrong key may
        // show here or only in the decoding; the caller gets one status either way.
        st = HdfsCodecOpen(&codec, flags);
        std::vector<uint8_t> header;
        if (st == QOV_OK) st = QovDSDecodeStoredBlocks(pool, &h, mapped, HDFS_LAYOUT_HELPER, &codec, &r, &header);
        // The codec can be closed before the rows are copied, since they lie in pool buffers or in
        // the mapped files.
        HdfsCodecClose(&codec);
        rows->clear();
        for (int32_t k2 = 0; k2 < r.blockCount; ++k2)
            rows->insert(rows->end(), r.blocks[k2].data, r.blocks[k2].data + r.blocks[k2].length);
        return st;
    }
    // Only restored blocks own a buffer; the data of plain ones belongs to the mapping and must
    // not be freed. The array goes last because the loop reads it, and the reset of r makes a
    // second call harmless.
    void releaseRows() {
        for (int32_t k2 = 0; k2 < r.blockCount; ++k2)
            if (r.blocks[k2].owned != nullptr) pool->free(pool, r.blocks[k2].owned);
        if (r.blocks != nullptr) pool->free(pool, r.blocks);
        r = DSReadData{};
    }
};

TEST_F(StoredBlocks, CompressedAndEncipheredBlocksAreReadAsTheirRowsInBlockOrder) {
    HdfsCodec codec;
    codec.key = hdfst::keyOf("pass");
    ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
    /* given out of order, block 1 twice (a second replica on this machine) */
    block(2, "blk_c", HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 30, 20, &codec);
    // By block number the ranges are rows 0 to 9, 10 to 29 and 30 to 49, so only block order gives
    // the 50 rows in sequence.
    block(0, "blk_a", HDFS_FLAG_COMPRESSED, 0, 10, &codec);
    block(1, "blk_b", HDFS_FLAG_ENCRYPTED, 10, 20, &codec);
    block(1, "blk_b2", HDFS_FLAG_ENCRYPTED, 10, 20, &codec);
    HdfsCodecClose(&codec);
    std::vector<uint8_t> rows;
    ASSERT_EQ(read("pass", &rows), QOV_OK);
    EXPECT_EQ(r.rowLength, 36);
    // Four records, three blocks: reading both replicas of block 1 would give 70 rows.
    ASSERT_EQ(r.blockCount, 3);
    EXPECT_EQ(rows, hdfst::Table::rows(50));
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(r.blocks[b].number, b);
    releaseRows();
}

TEST_F(StoredBlocks, PlainBlocksAreReadWhereTheyAreMapped) {
    HdfsCodec none;
    block(0, "blk_a", 0, 0, 7, &none);
    block(1, "blk_b", 0, 7, 5, &none);
    std::vector<uint8_t> rows;
    ASSERT_EQ(read(nullptr, &rows), QOV_OK);
    EXPECT_EQ(rows, hdfst::Table::rows(12));
    EXPECT_EQ(r.blocks[0].owned, nullptr);
    const auto* base = static_cast<const uint8_t*>(h.records[0].mapped);
    int32_t dataOffset = 0;
    // The int32 at byte 12 of a block is the offset of its data; memcpy reads it without an
    // aliasing cast.
    memcpy(&dataOffset, base + 12, 4);
    EXPECT_EQ(r.blocks[0].data, base + dataOffset) << "no copy of plain rows";
    releaseRows();
}

TEST_F(StoredBlocks, BlocksThatDoNotDecodeAreRefusedWithTheirStatus) {
    struct Case {
        const char* what;
        QovStatus st;
    } cases[] = {{"a wrong password", HDFS_S_CHECKSUM},
                 {"no key at all", HDFS_S_NOKEY},
                 {"a damaged chunk", HDFS_S_BADBLOCK},
                 {"blocks of two row lengths", HDFS_S_BADBLOCK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mappings of the case before are closed before blk_a is written over, and the row
        // length is set anew.
        closeHadoopHandles(&h);
        h.rowLength = 36;
        HdfsCodec codec;
        codec.key = hdfst::keyOf("pass");
        ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
        // The two password cases need an enciphered block; the two bad-block cases use compression
        // alone, so that no key can be the cause.
        const bool enc = c.st != HDFS_S_BADBLOCK;
        block(0, "blk_a", enc ? HDFS_FLAG_ENCRYPTED : HDFS_FLAG_COMPRESSED, 0, 10, &codec);
        if (std::string(c.what) == "blocks of two row lengths") block(1, "blk_b", 0, 10, 8, &codec, 72);
        HdfsCodecClose(&codec);
        if (std::string(c.what) == "a damaged chunk") {
            // Opening for both reading and writing keeps the rest of the block; writing alone
            // would truncate it.
            std::fstream f(dir + "/blk_a", std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(12);
            int32_t at = 0;
            f.read(reinterpret_cast<char*>(&at), 4);
            // A value of 1073741824 goes over the first eight bytes of the data, far more than the
            // 360 bytes of rows in the block.
            const int64_t big = 1 << 30;
            f.seekp(at);
            f.write(reinterpret_cast<const char*>(&big), 8);
        }
        std::vector<uint8_t> rows;
        const char* pwd = std::string(c.what) == "a wrong password" ? "wrong"
                          : std::string(c.what) == "no key at all"  ? nullptr
                                                                    : "pass";
        EXPECT_EQ(read(pwd, &rows), c.st);
        releaseRows();
    }
}

TEST_F(StoredBlocks, ABlockOfWhichNoReplicaMapsFailsTheReadInsteadOfLosingItsRows) {
    struct Case {
        const char* what;
        std::vector<std::string> broken; /* the files spoilt after the blocks are written */
        bool removed;                    /* removed, else emptied */
        QovStatus st;
    } cases[] = {{"the only replica of the last block missing", {"blk_c"}, true, HDFS_S_FAILED},
                 {"the only replica of the first block empty", {"blk_a"}, false, HDFS_S_FAILED},
                 {"the first of two replicas missing", {"blk_b1"}, true, QOV_OK},
                 {"both replicas of a middle block empty", {"blk_b1", "blk_b2"}, false, HDFS_S_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeHadoopHandles(&h);
        h.rowLength = 36;
        HdfsCodec none;
        block(0, "blk_a", 0, 0, 4, &none);
        block(1, "blk_b1", 0, 4, 6, &none);
        block(1, "blk_b2", 0, 4, 6, &none);
        block(2, "blk_c", 0, 10, 3, &none);
        for (const std::string& f : c.broken) {
            // A removed file cannot be opened, while an emptied one opens but has no bytes to map,
            // so the two ways fail at different steps. The records go on naming the file in both.
            if (c.removed) fs::remove(dir + "/" + f);
            else std::ofstream(dir + "/" + f, std::ios::trunc);
        }
        std::vector<uint8_t> rows;
        // The blocks left would still give rows, 9 of 13 when the first is lost, so a failure
        // status is what tells a short table from a whole one.
        EXPECT_EQ(read(nullptr, &rows), c.st);
        if (c.st == QOV_OK) {
            EXPECT_EQ(rows, hdfst::Table::rows(13)) << "the second replica's rows";
        }
        releaseRows();
    }
}

}  // namespace
