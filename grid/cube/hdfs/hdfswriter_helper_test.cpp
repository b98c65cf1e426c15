/*
** The writer's helper mode on a General and three Captains of threads,
** through the store's stand-in: tables written plain, compressed,
** enciphered and both, with caller words and key lists, joined in Captain
** order and read back block by block row for row; a block written early
** when the caller's next rows would not fit; a helper that has no writer
** for one node; a helper protocol too old for the table, or a head that
** cannot ask its helper for it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/ext/qovezlib.h"
#include "qov/hdfs.h"

namespace {

namespace fs = std::filesystem;
// The Captains are ranks 0 to 2 and the head is rank 3, so the per-node vectors below hold
// kCaptains + 1 entries with the head's at index kCaptains.
constexpr int32_t kCaptains = 3;
// Bytes of one row. A block of 1024 bytes takes 28 whole rows (1008 bytes), and the row counts in
// the tests are chosen around that limit.
constexpr int32_t kRow = 36;

// Fixture holding one thread grid and one store directory. write() runs a whole table on all four
// nodes, and readBack() then decodes the joined table straight from the store, without the writer.
struct HelperWrite : hdfst::Bound {
    cqtest::Grid grid;
    std::string dir = "/tmp/hdfswhelper_" + std::to_string(getpid());
    std::string root = dir + "/store";
    hdfst::Table t;
    // Three words make the 12 caller bytes expected in every block header; the negative one shows
    // that the sign survives.
    const int32_t words[3] = {7, -1, 42};
    const HdfsKeySpec keysA[1] = {{L"NAME", 4, 0}};
    const HdfsKeySpec keysB[2] = {{L"AMOUNT", 6, 2}, {L"LEVEL", 5, 0}};
    int64_t blockSize = 0;
    void SetUp() override {
        hdfst::Bound::SetUp();
        // The directory name depends on the process id alone, so tests run in one process share it
        // and each must start by clearing it.
        fs::remove_all(dir);
        fs::create_directories(dir);
        cqtest::install(grid, kCaptains);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
    }
    void TearDown() override {
        // The grid is a member of the fixture, so the global pointers are cleared before it is
        // destroyed.
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        fs::remove_all(dir);
        hdfst::Bound::TearDown();
    }
    // The result points into the fixture (columns, caller words) and is valid only as long as it.
    // Its state stays null, which makes the next WriteHDFSData call the one that sets the table
    // up.
    HdfsTableDescriptor descriptor(uint32_t options) const {
        HdfsTableDescriptor d{};
        d.name = "/risk/helper";
        d.nameLength = 12;
        d.rowLength = kRow;
        // Deliberately no multiple of 512, so that the rounding to 1024 shows.
        d.blockSize = 1000;
        d.options = options | HDFS_OPT_REPLACE;
        d.columns = t.cols;
        d.columnCount = 3;
        d.allColumns = 1;
        d.callerWords = words;
        d.callerWordCount = 3;
        return d;
    }
    /*
    ** Every Captain c writes its rows in calls of the given row counts (0: a call without rows), with
    ** a check for check[c] bytes after its first call when given, then finishes; every node ends the
    ** table with the agreed status of its write. The statuses of the writes, Captains first.
    */
    std::vector<QovStatus> write(const HdfsTableDescriptor& proto, const std::vector<std::vector<int64_t>>& calls,
                                 const std::vector<uint8_t>& key = {}, const std::vector<int64_t>& check = {}) {
        // Each node needs a descriptor of its own, because the writer hangs its state from it and
        // replaces blockSize in it. The prototype must not carry a state yet, or the copies would
        // share it.
        std::vector<HdfsTableDescriptor> ds(kCaptains + 1, proto);
        // Only the head is given the key material; the Captains have to receive it through the key
        // agreement, so a table that reads back also proves that it was sent.
        if (!key.empty()) {
            ds[kCaptains].key = key.data();
            ds[kCaptains].keyLength = static_cast<int32_t>(key.size());
        }
        // Running sum of rows: from[c] is the first row of Captain c and from[kCaptains] the
        // total. Calls of {0, 10, 25}, {0} and {20} give 0, 35, 35, 55.
        std::vector<int64_t> from(kCaptains + 1, 0);
        for (int32_t c = 0; c < kCaptains; ++c) {
            from[static_cast<size_t>(c + 1)] = from[static_cast<size_t>(c)];
            for (int64_t n : calls[static_cast<size_t>(c)]) from[static_cast<size_t>(c + 1)] += n;
        }
        const std::vector<uint8_t> all = hdfst::Table::rows(from[kCaptains]);
        std::vector<QovStatus> wrote(kCaptains + 1, QOV_OK);
        // TermHDFSData wants the same status on every node, so the nodes first take the minimum.
        // Failure codes have the top bit set and are negative as int32, hence any failure wins
        // over 0. The reduction is collective: a node that skipped it would leave the others
        // waiting.
        auto end = [&](HdfsTableDescriptor& d, QovStatus st) {
            const QovStatus agreed = [&] {
                // HDFS_S_NOFILE counts as success here, as it does for TermHDFSData; otherwise its
                // negative value would turn the whole table into a failure.
                int32_t mine = static_cast<int32_t>(st == HDFS_S_NOFILE ? QOV_OK : st), min = 0;
                grid.t.allreduce(&mine, &min, 1, grid.t.typeInt32, grid.t.opMin, grid.t.commWorld);
                return static_cast<QovStatus>(min);
            }();
            return TermHDFSData(&d, agreed);
        };
        auto captain = [&](int32_t r) {
            HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
            // Counted in rows, not bytes; the calls multiply by kRow.
            int64_t at = from[static_cast<size_t>(r)];
            QovStatus st = QOV_OK;
            const std::vector<int64_t>& mine = calls[static_cast<size_t>(r)];
            // A failed call ends the loop but not the function: the finishing call and the end of
            // the table below are still made, so this node stays in step with the others.
            for (size_t i = 0; i < mine.size() && st == QOV_OK; ++i) {
                st = WriteHDFSData(&d, mine[i] > 0 ? all.data() + at * kRow : nullptr, mine[i] * kRow,
                                   k.h->defaultJournal);
                at += mine[i];
                // The check comes only after the first call, when the block already holds that
                // call's rows and the question of room for more has a meaning.
                if (i == 0 && st == QOV_OK && !check.empty() && check[static_cast<size_t>(r)] > 0)
                    st = HDFSCheckBlockSize(&d, check[static_cast<size_t>(r)]);
            }
            // Finishes the node's part. For a Captain with an empty call list this is its first
            // call instead, so it takes part in the set-up and hands in no rows.
            const QovStatus fin = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            // The first failure is kept; the status of the finishing call counts only when all
            // writes before it succeeded.
            if (st == QOV_OK) st = fin;
            wrote[static_cast<size_t>(r)] = st;
            return end(d, st);
        };
        auto head = [&] {
            HdfsTableDescriptor& d = ds[kCaptains];
            // The head has no rows: its first call takes part in the set-up and its second goes
            // with the Captains' later calls. It is left out when the set-up failed.
            QovStatus st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            blockSize = d.blockSize;
            wrote[kCaptains] = st;
            return end(d, st);
        };
        // Appended, not replaced, so a test that writes several tables and looks at ends has to
        // clear it before each.
        for (QovStatus st : cqtest::run(grid, captain, head)) ends.push_back(st);
        return wrote;
    }
    std::vector<QovStatus> ends;
    /* The table's blocks decoded in order: their rows back to back, each block's header and row count. */
    std::vector<uint8_t> readBack(const std::vector<uint8_t>& key, std::vector<HdfsBlockRows>* blocks) {
        QovHdfsStore* s = nullptr;
        EXPECT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> list;
        std::vector<uint8_t> out;
        EXPECT_EQ(s->ops->listBlocks(s, "/risk/helper", &list), QOV_OK);
        HdfsCodec codec;
        codec.key = key;
        // Compression is loaded for every table, so plain and compressed ones are read by the same
        // codec; the cipher is added only when there is a key.
        EXPECT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | (key.empty() ? 0 : HDFS_FLAG_ENCRYPTED)), QOV_OK);
        for (const QovHdfsBlock& b : list) {
            int64_t size = 0;
            const int fd = s->ops->openBlock(s, b.file.c_str(), &size);
            EXPECT_GE(fd, 0);
            // EXPECT only records a failure, and ASSERT cannot be used in a function that returns
            // a value, so the loop has to be left explicitly before the bad descriptor is used.
            if (fd < 0) break;
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            EXPECT_EQ(fullRead(fd, bytes.data(), size), 0);
            close(fd);
            HdfsBlockRows rows;
            const QovStatus st = HdfsDecodeBlock(bytes.data(), size, HDFS_LAYOUT_HELPER, &codec, &rows);
            EXPECT_EQ(st, QOV_OK) << b.file;
            if (st != QOV_OK) break;
            // The rows are copied out before the entry is kept. Its pointer is then cleared, as
            // the buffer of this block ends with the iteration; what stays of use is the header
            // and its bytes.
            out.insert(out.end(), rows.rows, rows.rows + rows.rowCount * kRow);
            rows.owned.clear();
            rows.rows = nullptr;
            blocks->push_back(std::move(rows));
        }
        HdfsCodecClose(&codec);
        qovhHdfsLocalClose(s);
        return out;
    }
    // Counts the node files not yet joined or deleted. A missing directory means none and gives 0.
    size_t pieces() const {
        const fs::path p = root + "/names/.pieces";
        if (!fs::exists(p)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator{}));
    }
};

TEST_F(HelperWrite, EveryKindOfTableIsJoinedInCaptainOrderAndReadsBackRowForRow) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    // Without key material the head turns to the password file, and a key found there would mark
    // even the plain table as enciphered.
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    const std::vector<uint8_t> key = hdfst::keyOf("helper table");
    const struct Case {
        const char* what;
        uint32_t options;
        bool keys;
        int32_t flags; /* of every block header */
    } cases[] = {
        {"plain", 0, false, HDFS_FLAG_REPLACE},
        {"compressed", HDFS_OPT_COMPRESS, false, HDFS_FLAG_REPLACE | HDFS_FLAG_COMPRESSED},
        {"enciphered", HDFS_OPT_ENCRYPT, false, HDFS_FLAG_REPLACE | HDFS_FLAG_ENCRYPTED},
        {"compressed and enciphered, with key lists", HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT | HDFS_OPT_KEYS, true,
         HDFS_FLAG_REPLACE | HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED | HDFS_FLAG_KEYS},
        {"plain with key lists", HDFS_OPT_KEYS, true, HDFS_FLAG_REPLACE | HDFS_FLAG_KEYS},
    };
    /* Captain 0's first call has no rows, two calls follow; Captain 1 has no rows; Captain 2 one call */
    const std::vector<std::vector<int64_t>> calls = {{0, 10, 25}, {0}, {20}};
    // 10 + 25 + 0 + 20 rows. Captain 0's 35 rows are 1260 bytes and exceed one block, so the
    // comparison also covers rows split over blocks of one Captain.
    const std::vector<uint8_t> expected = hdfst::Table::rows(55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ends.clear();
        HdfsTableDescriptor d = descriptor(c.options);
        if (c.keys) {
            d.keysA = keysA;
            d.keysACount = 1;
            d.keysB = keysB;
            d.keysBCount = 2;
        }
        const bool enciphered = (c.options & HDFS_OPT_ENCRYPT) != 0;
        // The key goes in only for the enciphered cases, because key material by itself sets
        // HDFS_OPT_ENCRYPT.
        for (QovStatus st : write(d, calls, enciphered ? key : std::vector<uint8_t>{})) EXPECT_EQ(st, QOV_OK);
        for (QovStatus st : ends) EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(blockSize, 1024) << "1000 bytes asked, rounded up to 512 in the helper mode";
        std::vector<HdfsBlockRows> blocks;
        EXPECT_EQ(readBack(enciphered ? key : std::vector<uint8_t>{}, &blocks), expected);
        EXPECT_GE(blocks.size(), 2u) << "a block of each Captain with rows at least";
        for (const HdfsBlockRows& b : blocks) {
            EXPECT_EQ(b.header.flags, c.flags);
            EXPECT_GT(b.header.rowCount, 0) << "no block is empty";
            ASSERT_EQ(b.header.callerBytes, 12);
            // The caller words start at byte 44, and their 12 bytes put the column descriptors at
            // 56.
            EXPECT_EQ(hdfst::i32At(b.headerBytes, 44), 7);
            EXPECT_EQ(hdfst::i32At(b.headerBytes, 48), -1);
            EXPECT_EQ(hdfst::i32At(b.headerBytes, 52), 42);
            EXPECT_EQ(b.header.columnsAt, 56) << "the descriptors follow the caller words";
            EXPECT_EQ(b.header.columnCount, 3);
            if (c.keys) {
                // The key lists start where the descriptors end, each with its entry count first;
                // keysA has one entry.
                EXPECT_EQ(hdfst::i32At(b.headerBytes, static_cast<size_t>(b.header.columnsEnd)), 1) << "list A";
            }
            if (enciphered) {
                EXPECT_GT(b.header.cipherLength, 0) << "the trailer holds the cipher length";
            }
        }
        EXPECT_EQ(pieces(), 0u) << "every node file is joined";
    }
}

/*
** Chunks the caller compressed itself (option bit 17): each Captain hands
** in chunks of 5 rows, each call saying how many bytes its chunk holds
** uncompressed; the blocks keep the chunks as given, with their row
** counts, and read back row for row. A chunk larger than an empty block
** fails with 0x84BFC9E2 and the table is not made.
*/
TEST_F(HelperWrite, ChunksTheCallerCompressedAreKeptAsTheyCameAndReadBackRowForRow) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    HdfsCodec zip;
    ASSERT_EQ(HdfsCodecOpen(&zip, HDFS_FLAG_COMPRESSED), QOV_OK);
    const std::vector<uint8_t> all = hdfst::Table::rows(45);
    /* Captain c writes rows 15 c to 15 c + 15 in chunks of 5, compressed beforehand */
    std::vector<std::vector<std::vector<uint8_t>>> chunks(kCaptains);
    for (int32_t c = 0; c < kCaptains; ++c)
        for (int64_t at = 15 * c; at < 15 * c + 15; at += 5) {
            // The buffer takes the worst case for 180 bytes. n goes in as the room available and
            // comes back as the compressed length, to which the chunk is then cut.
            std::vector<uint8_t> out(static_cast<size_t>(zip.zlib->bound(zip.zlib, 5 * kRow)));
            int64_t n = static_cast<int64_t>(out.size());
            ASSERT_EQ(zip.zlib->compress(zip.zlib, out.data(), &n, all.data() + at * kRow, 5 * kRow), QOV_OK);
            out.resize(static_cast<size_t>(n));
            chunks[static_cast<size_t>(c)].push_back(out);
        }
    HdfsCodecClose(&zip);
    auto run = [&](const std::vector<std::vector<std::vector<uint8_t>>>& given, int64_t chunkRows) {
        // HDFS_OPT_COMPRESS is not given: the expected header flags below show that the
        // precompressed option alone makes a compressed table.
        std::vector<HdfsTableDescriptor> ds(kCaptains + 1, descriptor(HDFS_OPT_PRECOMPRESSED));
        std::vector<QovStatus> wrote(kCaptains + 1, QOV_OK);
        auto end = [&](HdfsTableDescriptor& d, QovStatus st) {
            int32_t mine = static_cast<int32_t>(st), min = 0;
            grid.t.allreduce(&mine, &min, 1, grid.t.typeInt32, grid.t.opMin, grid.t.commWorld);
            return TermHDFSData(&d, static_cast<QovStatus>(min));
        };
        cqtest::run(
            grid,
            [&](int32_t r) {
                HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
                QovStatus st = QOV_OK;
                for (const std::vector<uint8_t>& c : given[static_cast<size_t>(r)]) {
                    // The row count of a chunk comes from this length, since its compressed size
                    // does not tell it: 180 / 36 gives 5 rows.
                    d.chunkLength = chunkRows * kRow;
                    st = WriteHDFSData(&d, c.data(), static_cast<int64_t>(c.size()), k.h->defaultJournal);
                    if (st != QOV_OK) break;
                }
                const QovStatus fin = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
                wrote[static_cast<size_t>(r)] = st != QOV_OK ? st : fin;
                return end(d, wrote[static_cast<size_t>(r)]);
            },
            [&] {
                HdfsTableDescriptor& d = ds[kCaptains];
                QovStatus st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
                if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
                wrote[kCaptains] = st;
                return end(d, st);
            });
        return wrote;
    };
    for (QovStatus st : run(chunks, 5)) EXPECT_EQ(st, QOV_OK);
    std::vector<HdfsBlockRows> blocks;
    EXPECT_EQ(readBack({}, &blocks), all);
    int64_t rows = 0;
    for (const HdfsBlockRows& b : blocks) {
        EXPECT_EQ(b.header.flags, HDFS_FLAG_REPLACE | HDFS_FLAG_COMPRESSED);
        // A chunk is never split over two blocks, so each block's row count is a multiple of the
        // chunk's 5 rows.
        EXPECT_EQ(b.header.rowCount % 5, 0) << "whole chunks of the caller";
        rows += b.header.rowCount;
    }
    EXPECT_EQ(rows, 45);
    /* a chunk that cannot fit even an empty block (1024 bytes); a chunk length of no whole rows */
    const std::vector<std::vector<std::vector<uint8_t>>> big(kCaptains, {std::vector<uint8_t>(1100, 7)});
    // Each Captain hands in one chunk of 1100 bytes, which exceeds the 1024 of a block before any
    // header of the chunk is counted.
    const std::vector<QovStatus> tooBig = run(big, 5);
    for (int32_t c = 0; c < kCaptains; ++c) EXPECT_EQ(tooBig[static_cast<size_t>(c)], HDFS_S_NOCHUNK);
    // The chunks are the good ones of the first run, but a stated length of 0 holds no rows and is
    // refused.
    const std::vector<QovStatus> partRows = run(chunks, 0);
    for (int32_t c = 0; c < kCaptains; ++c) EXPECT_EQ(partRows[static_cast<size_t>(c)], HDFS_S_BADDESC);
}

TEST_F(HelperWrite, ACheckForBytesThatDoNotFitWritesTheBlockFirst) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    // Without the check the 30 rows, 1080 bytes, would not fit one block and 28 of them could go
    // into the first. Blocks of 10 and 20 rows therefore show that the check wrote the block
    // early.
    for (QovStatus st : write(descriptor(0), {{10, 20}, {}, {}}, {}, {700, 0, 0})) EXPECT_EQ(st, QOV_OK);
    std::vector<HdfsBlockRows> blocks;
    EXPECT_EQ(readBack({}, &blocks), hdfst::Table::rows(30));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].header.rowCount, 10) << "1024 - 360 bytes of room is below 700: the 10 rows went first";
    EXPECT_EQ(blocks[1].header.rowCount, 20);
}

TEST_F(HelperWrite, AHelperWithoutAWriterFailsTheNodeWithRowsAndTheTableIsNotMade) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    // allColumns does not change what is written here, only which of the two refusal codes comes
    // back.
    for (uint8_t all : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(all));
        ends.clear();
        fs::create_directories(root + "/inject");
        std::ofstream(root + "/inject/open1") << "";
        HdfsTableDescriptor d = descriptor(0);
        d.allColumns = all;
        const std::vector<QovStatus> wrote = write(d, {{5}, {6}, {7}});
        int refused = 0;
        for (int32_t c = 0; c < kCaptains; ++c) {
            const QovStatus st = wrote[static_cast<size_t>(c)];
            if (st != QOV_OK) {
                EXPECT_EQ(st, all != 0 ? HDFS_S_REFUSEDALL : HDFS_S_REFUSED);
                ++refused;
            }
        }
        EXPECT_EQ(refused, 1) << "one request 1 is refused";
        // One node failed and the others wrote well, yet all four return its code, because the
        // minimum was agreed before the end.
        for (QovStatus st : ends) EXPECT_EQ(st, all != 0 ? HDFS_S_REFUSEDALL : HDFS_S_REFUSED);
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> list;
        // The two Captains that succeeded had built node files, but after a failure these are
        // deleted and not joined, so the name must not exist.
        EXPECT_EQ(s->ops->listBlocks(s, "/risk/helper", &list), QOVH_HDFS_S_MISSING);
        qovhHdfsLocalClose(s);
        EXPECT_EQ(pieces(), 0u) << "the other nodes' files are deleted";
    }
}

TEST_F(HelperWrite, ACompressedTableNeedsAHelperProtocolThatKnowsItsBlocksOnEveryNode) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    const std::vector<uint8_t> key = hdfst::keyOf("helper table");
    // Version 5 lies between the two limits, 4 for compression and 6 for enciphering, so it passes
    // one case and fails the other. A plain table sends no request 18, and even version 3 will do.
    const struct {
        const char* what;
        const char* inject;
        uint32_t options;
        QovStatus result;
    } cases[] = {
        {"protocol 3, compressed", "protocol3", HDFS_OPT_COMPRESS, HDFS_S_OLDZIP},
        {"protocol 5, compressed", "protocol5", HDFS_OPT_COMPRESS, QOV_OK},
        {"protocol 5, compressed and enciphered", "protocol5", HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT, HDFS_S_OLDCIPHER},
        {"protocol 3, plain: no question is asked", "protocol3", 0, QOV_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the case before must go, or two protocol versions would be injected at once.
        fs::remove_all(root + "/inject");
        fs::create_directories(root + "/inject");
        std::ofstream(root + "/inject/" + std::string(c.inject)) << "";
        const bool enciphered = (c.options & HDFS_OPT_ENCRYPT) != 0;
        for (QovStatus st : write(descriptor(c.options), {{5}, {6}, {7}}, enciphered ? key : std::vector<uint8_t>{}))
            EXPECT_EQ(st, c.result);
    }
    /* a head that cannot start its helper to ask */
    qovh_set_text(k.h, "OSENV.QOVMPI_DIR", (dir + "/noscripts").c_str());
    // The last case left protocol 3 injected, which would give HDFS_S_OLDZIP if the helper
    // answered. HDFS_S_SERVICEINFO on every node shows that the question itself failed and that
    // the head's status reached the Captains.
    for (QovStatus st : write(descriptor(HDFS_OPT_COMPRESS), {{5}, {6}, {7}})) EXPECT_EQ(st, HDFS_S_SERVICEINFO);
}

}  // namespace
