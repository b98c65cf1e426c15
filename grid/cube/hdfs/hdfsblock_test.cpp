/*
** Tests of one block built and decoded: plain, compressed, enciphered
** and both, in either header form, and blocks whose chunks, trailer or
** cipher bytes were damaged, which give statuses and never a read past
** the block.
*/
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "grid/cube/hdfs/hdfstable_test.h"

namespace {

using hdfst::i64At;

// Builds blocks with HdfsBuildBlock, decodes them with HdfsDecodeBlock and compares rows, header
// words and statuses. The fixture owns one codec, which a test opens for the flags it needs and
// closes before opening it for others; TearDown closes it before the base class is taken down. The
// first tests cover whole blocks, empty ones and wrong keys, the later ones damage a good block
// and decode the copy. A damaged block may still decode, so the broad damage tests check that
// accepted rows fit in the block or in the buffer the result owns.
class HdfsBlock : public hdfst::Bound {
  protected:
    HdfsCodec codec;
    void open(int32_t flags, const char* password = "secret") {
        // The key goes in before the open, which refuses an enciphering codec without one; for
        // other flags the password is ignored.
        if ((flags & HDFS_FLAG_ENCRYPTED) != 0) codec.key = hdfst::keyOf(password);
        // A failed ASSERT leaves this helper alone, not the test that called it.
        ASSERT_EQ(HdfsCodecOpen(&codec, flags), QOV_OK);
    }
    void TearDown() override {
        HdfsCodecClose(&codec);
        Bound::TearDown();
    }
};

TEST_F(HdfsBlock, EveryKindOfBlockGivesItsRowsBackInBothForms) {
    // A chunkRows of 0 puts the rows in one chunk. 100 rows in chunks of 7 make 14 full chunks and
    // a last one of 2 rows, and in chunks of 30 three full ones and one of 10, so short last
    // chunks are covered.
    struct Case {
        const char* what;
        int32_t flags;
        int64_t rows, chunkRows;
    } cases[] = {
        {"plain", 0, 100, 0},
        {"compressed, one chunk", HDFS_FLAG_COMPRESSED, 100, 0},
        {"compressed, chunks of 7 rows", HDFS_FLAG_COMPRESSED, 100, 7},
        {"enciphered", HDFS_FLAG_ENCRYPTED, 100, 0},
        {"enciphered, one row", HDFS_FLAG_ENCRYPTED, 1, 0},
        {"compressed and enciphered", HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 100, 30},
        {"plain, empty", 0, 0, 0},
    };
    for (HdfsLayout layout : {HDFS_LAYOUT_HELPER, HDFS_LAYOUT_DIRECT})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (layout == HDFS_LAYOUT_DIRECT ? " direct" : " helper"));
            // On the first pass the codec has not been opened yet, so closing has to be harmless
            // then too.
            HdfsCodecClose(&codec);
            open(c.flags);
            hdfst::Table t(c.flags);
            const std::vector<uint8_t> rows = hdfst::Table::rows(c.rows);
            std::vector<uint8_t> block;
            ASSERT_EQ(HdfsBuildBlock(&t.layout, layout, rows.data(), c.rows, c.chunkRows, &codec, &block), QOV_OK);
            if ((c.flags & (HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED)) != 0 && c.rows > 0) {
                // Looks for the first row, 36 bytes, anywhere in the block. An empty table is left
                // out because it has no first row to look for.
                EXPECT_EQ(std::search(block.begin(), block.end(), rows.begin(), rows.begin() + 36), block.end())
                    << "a row stands in the clear";
            }
            HdfsBlockRows got;
            // The layout passed here must be the one the block was built with, since the two
            // header forms place their words differently.
            ASSERT_EQ(HdfsDecodeBlock(block.data(), static_cast<int64_t>(block.size()), layout, &codec, &got), QOV_OK);
            ASSERT_EQ(got.rowCount, c.rows);
            EXPECT_EQ(got.header.flags, c.flags);
            if (c.rows > 0) {
                EXPECT_EQ(std::vector<uint8_t>(got.rows, got.rows + rows.size()), rows);
            }
            /* the header stays readable from its copy */
            EXPECT_EQ(got.headerBytes.size(), static_cast<size_t>(got.header.dataOffset));
            if (layout == HDFS_LAYOUT_DIRECT && (c.flags & HDFS_FLAG_ENCRYPTED) != 0) {
                // In the direct form, the word at offset 48 of an enciphered block is its cipher
                // length.
                EXPECT_EQ(i64At(block, 48), got.header.cipherLength);
            }
        }
}

TEST_F(HdfsBlock, CompressedAreasEndWithAZeroWordAndAnEmptyOneIsRefused) {
    open(HDFS_FLAG_COMPRESSED);
    hdfst::Table t(HDFS_FLAG_COMPRESSED);
    const std::vector<uint8_t> rows = hdfst::Table::rows(1);
    std::vector<uint8_t> block;
    ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_DIRECT, rows.data(), 1, 0, &codec, &block), QOV_OK);
    // The last 8 bytes are a chunk length of 0, which tells the decoder that no chunk follows.
    EXPECT_EQ(i64At(block, block.size() - 8), 0);
    // With compression alone, the word at offset 48 counts the whole block, header and end word
    // included.
    EXPECT_EQ(i64At(block, 48), static_cast<int64_t>(block.size()));
    // No rows would mean no chunk before the end word, so the build gives a status of its own;
    // plain and enciphered tables may be empty.
    EXPECT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_DIRECT, rows.data(), 0, 0, &codec, &block), HDFS_S_NOCHUNK);
}

TEST_F(HdfsBlock, AnEmptyEncipheredBlockHasAnEmptyTrailer) {
    open(HDFS_FLAG_ENCRYPTED);
    hdfst::Table t(HDFS_FLAG_ENCRYPTED);
    std::vector<uint8_t> block;
    // A null row pointer is accepted along with a count of 0.
    ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_DIRECT, nullptr, 0, 0, &codec, &block), QOV_OK);
    HdfsHeaderView v{};
    ASSERT_EQ(HdfsReadHeader(block.data(), static_cast<int64_t>(block.size()), HDFS_LAYOUT_DIRECT, &v), QOV_OK);
    EXPECT_EQ(v.trailerVersion, 1);
    EXPECT_EQ(v.checksum, 0u);
    EXPECT_EQ(v.cipherLength, 0);
    EXPECT_EQ(std::vector<uint8_t>(v.salt, v.salt + 16), std::vector<uint8_t>(16, 0));
    HdfsBlockRows got;
    // With nothing enciphered, decoding has to succeed with no rows instead of failing on the
    // checksum.
    ASSERT_EQ(HdfsDecodeBlock(block.data(), static_cast<int64_t>(block.size()), HDFS_LAYOUT_DIRECT, &codec, &got),
              QOV_OK);
    EXPECT_EQ(got.rowCount, 0);
}

TEST_F(HdfsBlock, AWrongPasswordFailsTheChecksumUnlessTheCheckIsOff) {
    open(HDFS_FLAG_ENCRYPTED, "right");
    hdfst::Table t(HDFS_FLAG_ENCRYPTED);
    const std::vector<uint8_t> rows = hdfst::Table::rows(20);
    std::vector<uint8_t> block;
    ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, rows.data(), 20, 0, &codec, &block), QOV_OK);
    HdfsCodec wrong;
    wrong.key = hdfst::keyOf("wrong");
    ASSERT_EQ(HdfsCodecOpen(&wrong, HDFS_FLAG_ENCRYPTED), QOV_OK);
    HdfsBlockRows got;
    // Deciphering with another key does not fail by itself; it yields other bytes, and their sum
    // no longer matches the one in the trailer.
    EXPECT_EQ(HdfsDecodeBlock(block.data(), static_cast<int64_t>(block.size()), HDFS_LAYOUT_HELPER, &wrong, &got),
              HDFS_S_CHECKSUM);
    {
        // The same wrong key is set and the codec opened afresh while the variable is 0, so the
        // setting is the one difference from the decode above.
        hdfst::Env off("QOVMPI_CRYPTCHECKSUM", "0");
        HdfsCodecClose(&wrong);
        wrong.key = hdfst::keyOf("wrong");
        ASSERT_EQ(HdfsCodecOpen(&wrong, HDFS_FLAG_ENCRYPTED), QOV_OK);
        // The block is not compressed, so no chunk words can give the wrong bytes away: the decode
        // succeeds with the right number of rows and the wrong contents.
        EXPECT_EQ(HdfsDecodeBlock(block.data(), static_cast<int64_t>(block.size()), HDFS_LAYOUT_HELPER, &wrong, &got),
                  QOV_OK);
        EXPECT_NE(std::vector<uint8_t>(got.rows, got.rows + rows.size()), rows);
    }
    HdfsCodecClose(&wrong);
    /* no key material at all is refused before any block */
    HdfsCodec none;
    EXPECT_EQ(HdfsCodecOpen(&none, HDFS_FLAG_ENCRYPTED), HDFS_S_NOKEY);
    none.key.assign(64, 0);
    EXPECT_EQ(HdfsCodecOpen(&none, HDFS_FLAG_ENCRYPTED), HDFS_S_NOKEY);
    // Closing a codec whose open was refused is allowed.
    HdfsCodecClose(&none);
}

/* The chunk words of a compressed block changed one at a time. */
TEST_F(HdfsBlock, DamagedChunksAreRefused) {
    open(HDFS_FLAG_COMPRESSED);
    hdfst::Table t(HDFS_FLAG_COMPRESSED);
    const std::vector<uint8_t> rows = hdfst::Table::rows(40);
    std::vector<uint8_t> good;
    ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, rows.data(), 40, 20, &codec, &good), QOV_OK);
    // The helper form keeps the offset of the data at byte 12. A chunk there is a word with its
    // packed length, a word with the length of its rows and then the packed bytes, so the first
    // chunk's bytes begin at d + 16.
    const size_t d = static_cast<size_t>(hdfst::i32At(good, 12));
    const int64_t c0 = i64At(good, d);
    // The good block holds two chunks of 20 rows, 720 bytes each. 719 is therefore not a whole
    // number of rows, and 1440 makes the first chunk claim all 40 rows while a second one still
    // follows. The row count is at offset 24; 2^60 rows of 36 bytes do not fit in 64 bits, so a
    // length worked out before the count is checked would wrap.
    struct Case {
        const char* what;
        size_t at;
        int64_t value;
        size_t cut; /* bytes cut off the end */
    } cases[] = {
        {"a chunk longer than the block", d, 1 << 30, 0},
        {"a negative chunk length", d, -16, 0},
        {"rows that are not whole", d + 8, 20 * 36 - 1, 0},
        {"more rows than the header counts", d + 8, 40 * 36, 0},
        {"a zero row length", d + 8, 0, 0},
        {"the end word missing", 0, 0, 8},
        {"the header counting more rows", 24, 41, 0},
        {"the header counting fewer rows", 24, 39, 0},
        {"a chunk that does not inflate", d + 16 + static_cast<size_t>(c0) / 2, 0x5A5A5A5A5A5A5A5A, 0},
        {"a huge row count", 24, int64_t{1} << 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = good;
        // A case either overwrites one 8-byte word or cuts the end, never both; the offset of 0 in
        // the cutting case is not used.
        if (c.cut == 0) memcpy(b.data() + c.at, &c.value, 8);
        b.resize(b.size() - c.cut);
        HdfsBlockRows got;
        EXPECT_EQ(HdfsDecodeBlock(b.data(), static_cast<int64_t>(b.size()), HDFS_LAYOUT_HELPER, &codec, &got),
                  HDFS_S_BADBLOCK);
    }
}

/* Every byte of blocks of each kind flipped in turn: a status or the block's own rows, never a crash. */
TEST_F(HdfsBlock, FlippedBytesGiveStatusesNeverACrash) {
    for (int32_t flags : {0, HDFS_FLAG_COMPRESSED, HDFS_FLAG_ENCRYPTED, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED}) {
        HdfsCodecClose(&codec);
        open(flags);
        // The keys flag adds a key descriptor to the block, so the flips reach those bytes as
        // well. The codec is opened without that flag.
        hdfst::Table t(flags | HDFS_FLAG_KEYS);
        const HdfsKeySpec a[1] = {{L"K", 1, 0}};
        t.layout.keysA = a;
        t.layout.keysACount = 1;
        const std::vector<uint8_t> rows = hdfst::Table::rows(12);
        std::vector<uint8_t> good;
        // 12 rows in chunks of 5 give chunks of 5, 5 and 2 rows when compressed.
        ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_DIRECT, rows.data(), 12, 5, &codec, &good), QOV_OK);
        int failures = 0;
        for (size_t at = 0; at < good.size(); ++at) {
            std::vector<uint8_t> b = good;
            // The top bit is flipped in a fresh copy each time: in the highest byte of a length it
            // makes the value negative, in a lower one it moves the value by 128 or more.
            b[at] ^= 0x80;
            HdfsBlockRows got;
            const QovStatus st =
                HdfsDecodeBlock(b.data(), static_cast<int64_t>(b.size()), HDFS_LAYOUT_DIRECT, &codec, &got);
            if (st != QOV_OK) {
                ++failures;
            } else {
                // A flip may go unseen, as in a row byte of a plain block, but the rows reported
                // must still fit in the buffer that holds them.
                ASSERT_LE(got.rowCount * 36, static_cast<int64_t>(std::max(got.owned.size(), b.size())));
            }
        }
        /* an enciphered block's every byte is covered by its checksum or its header */
        if ((flags & HDFS_FLAG_ENCRYPTED) != 0) {
            EXPECT_GT(failures, static_cast<int>(good.size()) / 2);
        }
    }
}

/*
** Blocks of every kind in both forms damaged at random: a few bytes
** overwritten, a header or chunk word set to an extreme, or the block cut
** short. Each decode and each walk of the column descriptors gives a
** block status or rows that lie inside what it holds, never a read past
** the block (the sanitizer build checks that).
*/
TEST_F(HdfsBlock, RandomlyDamagedBlocksGiveStatusesNeverAReadPastThem) {
    // The fixed seed repeats the same damage on each run, so the mutation number in a failure
    // message is enough to find it again.
    std::mt19937 random(108);
    const int64_t extremes[] = {0, -1, 1, 0x7FFFFFFF, INT32_MIN, 1 << 30, 36, 96, INT64_MAX, INT64_MIN};
    // Statuses a decode may give for damaged bytes; one about passwords or missing keys would be a
    // failure here.
    const QovStatus allowed[] = {QOV_OK,         HDFS_S_BADBLOCK, HDFS_S_FAILED, HDFS_S_CHECKSUM, HDFS_S_TRAILERVER,
                                 HDFS_S_NOCHUNK, HDFS_S_CIPHERLEN};
    int decoded = 0, refused = 0;
    for (HdfsLayout layout : {HDFS_LAYOUT_HELPER, HDFS_LAYOUT_DIRECT})
        for (int32_t flags :
             {0, HDFS_FLAG_COMPRESSED, HDFS_FLAG_ENCRYPTED, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED}) {
            HdfsCodecClose(&codec);
            open(flags);
            hdfst::Table t(flags);
            const std::vector<uint8_t> rows = hdfst::Table::rows(30);
            std::vector<uint8_t> good;
            ASSERT_EQ(HdfsBuildBlock(&t.layout, layout, rows.data(), 30, 8, &codec, &good), QOV_OK);
            for (int m = 0; m < 80; ++m) {
                std::vector<uint8_t> b = good;
                // The 80 mutations give each kind 20 turns for every layout and set of flags, 640
                // damaged blocks in all.
                const int kind = m % 4;
                if (kind == 0) {
                    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
                        b[random() % b.size()] = static_cast<uint8_t>(random());
                } else if (kind == 1 || kind == 2) {
                    /* a word of the header (kind 1) or anywhere (kind 2), 4 or 8 bytes wide */
                    const size_t span = kind == 1 ? std::min<size_t>(b.size(), 160) : b.size();
                    const size_t width = random() % 2 == 0 ? 4 : 8;
                    // Rounded down to a multiple of 4 and kept inside the span: with 160 bytes and
                    // a width of 8 the highest offset is 148, so the write ends at 156.
                    const size_t at = (random() % (span - width)) & ~size_t{3};
                    const int64_t v = extremes[random() % std::size(extremes)];
                    // A 4-byte write takes the low half on a little-endian machine: INT64_MAX then
                    // becomes -1 and INT64_MIN becomes 0.
                    memcpy(b.data() + at, &v, width);
                } else {
                    // The new length runs from 0 to one less than the old, so at least one byte
                    // goes and the block may become empty.
                    b.resize(random() % b.size());
                }
                SCOPED_TRACE(testing::Message() << "layout " << layout << " flags " << flags << " mutation " << m);
                HdfsBlockRows got;
                const QovStatus st = HdfsDecodeBlock(b.data(), static_cast<int64_t>(b.size()), layout, &codec, &got);
                EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), st), std::end(allowed)) << std::hex << st;
                if (st == QOV_OK) {
                    ++decoded;
                    const int64_t bytes = got.rowCount * got.header.rowLength;
                    // An empty owned buffer means the rows point straight into b, so both ends are
                    // checked against it; otherwise they have to fit in the owned buffer.
                    if (got.rowCount > 0 && got.owned.empty()) {
                        EXPECT_GE(got.rows, b.data());
                        EXPECT_LE(got.rows + bytes, b.data() + b.size());
                    } else {
                        EXPECT_LE(bytes, static_cast<int64_t>(got.owned.size()));
                    }
                } else {
                    ++refused;
                }
                HdfsHeaderView v{};
                // The header is read even if the decode was refused, because the walk over the
                // columns has to withstand the same damage on its own.
                if (HdfsReadHeader(b.data(), static_cast<int64_t>(b.size()), layout, &v) != QOV_OK) continue;
                int32_t at = v.columnsAt;
                // A damaged count may run to billions, so the walk stops after 4096 columns at the
                // latest.
                for (int32_t c = 0; c < v.columnCount && c < 4096; ++c) {
                    HdfsColumnView col{};
                    if (HdfsNextColumn(b.data(), &v, &at, &col) != QOV_OK) break;
                    EXPECT_LE(at, v.columnsEnd);
                }
            }
        }
    // Both totals keep the test from passing emptily, with everything refused or hardly anything
    // damaged.
    EXPECT_GT(refused, 100) << "most damage is seen";
    EXPECT_GT(decoded, 0) << "some damage leaves a block that still holds together";
}

}  // namespace
