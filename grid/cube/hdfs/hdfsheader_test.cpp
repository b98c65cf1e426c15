/*
** Tests of the block header: golden bytes of one small table in both
** forms, the column, key-list and trailer rules, table paths and block
** sizes, and the accessor's refusal of every header that does not hold
** together.
*/
#include <gtest/gtest.h>

#include "grid/cube/hdfs/hdfstable_test.h"

namespace {

using hdfst::i32At;
using hdfst::i64At;

// Gives the bytes from..to as lower-case hex, high half first, so that a header can be compared as
// one string. It stops at the end of b: a header that came out too short yields a shorter string
// and a failed comparison, not a read past the vector.
std::string hex(const std::vector<uint8_t>& b, size_t from, size_t to) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t k = from; k < to && k < b.size(); ++k) {
        s.push_back(d[b[k] >> 4]);
        s.push_back(d[b[k] & 15]);
    }
    return s;
}

/* One numeric column "A" of 8 bytes without a format: its descriptor as stored. */
const char* kColumnA =
    "04000000"
    "41000000" /* name: 4 bytes, "A" */
    "01000000" /* column number 1 */
    "00000000" /* no label */
    "01000000"
    "00000000"
    "08000000" /* numeric, offset 0, length 8 */
    "80000000" /* flags: no format name */
    "10000000"
    "42000000450000005300000054000000" /* "BEST" */
    "00000000"
    "00000000"
    "0c000000"; /* width 0, decimals 0, default width 12 */

// The fixed part takes 44 bytes in the helper form and 96 in the direct one. Caller words follow
// it, then the 64-byte descriptor, then padding up to a multiple of 8, where the data begins.
TEST(HdfsHeader, OneColumnTableHasTheseBytesInBothForms) {
    HdfsColumnSpec a{L"A", 1, nullptr, 0, 1, 0, 8, 0, nullptr, 0, 0, 0, 0, 0};
    // The third word shows the byte order: 0x01020304 must come out as 04030201, low byte first,
    // and -1 as ffffffff.
    const int32_t words[3] = {7, -1, 0x01020304};
    HdfsTableLayout t{};
    t.rowLength = 8;
    t.columns = &a;
    t.columnCount = 1;
    // 1025 pages of 4096 bytes. The direct form stores it at offset 40; in the helper form offset
    // 40 holds the length of the caller words instead.
    t.blockSize = 4198400;
    std::vector<uint8_t> h;
    int32_t trailer = 0;
    ASSERT_EQ(HdfsLayOutHeader(&t, HDFS_LAYOUT_HELPER, &h, &trailer), QOV_OK);
    EXPECT_EQ(trailer, -1);
    /* helper form: signature, version, data offset 112, row length 8, 1 column, 0 rows, flags 0, encoding 62, no words */
    EXPECT_EQ(hex(h, 0, 44),
              "5958554844415420010000007000000008000000010000000000000000000000000000003e00000000000000");
    EXPECT_EQ(hex(h, 44, 108), kColumnA);
    // 44 + 64 = 108, rounded up to 112 (0x70), which is also the data offset in the bytes above.
    EXPECT_EQ(h.size(), 112u);

    t.callerWords = words;
    t.callerWordCount = 3;
    ASSERT_EQ(HdfsLayOutHeader(&t, HDFS_LAYOUT_DIRECT, &h, &trailer), QOV_OK);
    EXPECT_EQ(hex(h, 0, 40), "595855484441542001000000b000000008000000010000000000000000000000000000003e000000");
    EXPECT_EQ(i64At(h, 40), 4198400);
    EXPECT_EQ(i64At(h, 48), 0);
    EXPECT_EQ(hex(h, 56, 92), std::string(72, '0'));
    EXPECT_EQ(i32At(h, 92), 12);
    EXPECT_EQ(hex(h, 96, 108), "07000000ffffffff04030201");
    EXPECT_EQ(hex(h, 108, 172), kColumnA); /* 3 caller words: the descriptors at 108 */
    // 96 + 12 + 64 = 172, rounded up to 176 (0xb0).
    EXPECT_EQ(h.size(), 176u);

    /* the helper form with the same words: L at 40, words at 44, descriptors at 56 */
    ASSERT_EQ(HdfsLayOutHeader(&t, HDFS_LAYOUT_HELPER, &h, &trailer), QOV_OK);
    EXPECT_EQ(i32At(h, 40), 12);
    EXPECT_EQ(hex(h, 44, 56), "07000000ffffffff04030201");
    EXPECT_EQ(hex(h, 56, 120), kColumnA);
}

// What HdfsLayOutHeader writes is read back with HdfsReadHeader, so the two have to agree on each
// rule. The table used has three columns, AMOUNT, NAME and LEVEL.
TEST(HdfsHeader, ColumnsKeyListsAndTrailerFollowTheirRules) {
    hdfst::Table tab;
    struct Case {
        const char* what;
        uint8_t all;
        int32_t linkedAt; /* -1 none */
        int32_t stored;
    } cases[] = {
        {"all columns", 1, 2, 3},
        {"a linked third column ends the list", 0, 2, 2},
        {"a linked first column leaves none", 0, 0, 0},
        {"nothing linked", 0, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hdfst::Table t;
        t.layout.allColumns = c.all;
        // With allColumns set the linked mark is ignored; without it the list stops at the first
        // linked column, so linkedAt is then also the count stored.
        if (c.linkedAt >= 0) t.cols[c.linkedAt].linked = 1;
        std::vector<uint8_t> h;
        int32_t tr = 0;
        ASSERT_EQ(HdfsLayOutHeader(&t.layout, HDFS_LAYOUT_HELPER, &h, &tr), QOV_OK);
        HdfsHeaderView v{};
        ASSERT_EQ(HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_HELPER, &v), QOV_OK);
        EXPECT_EQ(v.columnCount, c.stored);
        EXPECT_EQ(v.dataOffset % 8, 0);
    }

    /* the defaults of columns without a format: "BEST" and 12, "$" and the length, flags plus 0x80 */
    std::vector<uint8_t> h;
    int32_t tr = 0;
    ASSERT_EQ(HdfsLayOutHeader(&tab.layout, HDFS_LAYOUT_DIRECT, &h, &tr), QOV_OK);
    HdfsHeaderView v{};
    ASSERT_EQ(HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_DIRECT, &v), QOV_OK);
    struct Want {
        const char* name;
        const char* label;
        const char* format;
        int32_t flags, width, number;
    } want[] = {
        {"AMOUNT", "Amount held", "F", 0, 12, 1}, {"NAME", "", "$", 0x80, 20, 2}, {"LEVEL", "", "BEST", 0x80, 12, 3}};
    // A cursor into the header: HdfsNextColumn moves it on to the next descriptor, so want has to
    // stand in stored order.
    int32_t at = v.columnsAt;
    for (const Want& w : want) {
        HdfsColumnView c{};
        ASSERT_EQ(HdfsNextColumn(h.data(), &v, &at, &c), QOV_OK);
        EXPECT_EQ(hdfst::textAt(c.name, c.nameBytes), w.name);
        EXPECT_EQ(hdfst::textAt(c.label, c.labelBytes), w.label);
        EXPECT_EQ(hdfst::textAt(c.format, c.formatBytes), w.format);
        EXPECT_EQ(c.flags, w.flags);
        EXPECT_EQ(c.defaultWidth, w.width);
        EXPECT_EQ(c.number, w.number);
    }

    /* key lists asked for without lists: two int32 zeros; list B's kind 2 is tagged 0x1000 */
    hdfst::Table keyed(HDFS_FLAG_KEYS);
    ASSERT_EQ(HdfsLayOutHeader(&keyed.layout, HDFS_LAYOUT_HELPER, &h, &tr), QOV_OK);
    ASSERT_EQ(HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_HELPER, &v), QOV_OK);
    EXPECT_EQ(i32At(h, static_cast<size_t>(v.columnsEnd)), 0);
    EXPECT_EQ(i32At(h, static_cast<size_t>(v.columnsEnd) + 4), 0);
    const HdfsKeySpec b[2] = {{L"K1", 2, 2}, {L"K2", 2, 1}};
    keyed.layout.keysB = b;
    keyed.layout.keysBCount = 2;
    ASSERT_EQ(HdfsLayOutHeader(&keyed.layout, HDFS_LAYOUT_HELPER, &h, &tr), QOV_OK);
    ASSERT_EQ(HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_HELPER, &v), QOV_OK);
    const size_t e = static_cast<size_t>(v.columnsEnd);
    // The second list's count is at e + 4, behind the zero of the empty first list. An entry with
    // a two-character name takes 16 bytes, so the two tags are at e + 8 and e + 24; kind 1 is
    // stored as 0.
    EXPECT_EQ(i32At(h, e + 4), 2);
    EXPECT_EQ(i32At(h, e + 8), 0x1000);
    EXPECT_EQ(i32At(h, e + 8 + 16), 0);

    /* an enciphered table: the trailer at a multiple of 16, version 1, the data right after it */
    hdfst::Table enc(HDFS_FLAG_ENCRYPTED);
    ASSERT_EQ(HdfsLayOutHeader(&enc.layout, HDFS_LAYOUT_DIRECT, &h, &tr), QOV_OK);
    EXPECT_EQ(tr % 16, 0);
    EXPECT_EQ(i32At(h, static_cast<size_t>(tr)), 1);
    // The trailer is 32 bytes long and the last part of the header, so the data offset is the
    // trailer's own offset plus 32.
    EXPECT_EQ(i32At(h, 12), tr + 32);
    ASSERT_EQ(HdfsReadHeader(h.data(), static_cast<int64_t>(h.size()), HDFS_LAYOUT_DIRECT, &v), QOV_OK);
    EXPECT_EQ(v.trailerAt, tr);
    EXPECT_EQ(v.cipherLength, 0);

    tab.layout.encoding = -1;
    EXPECT_EQ(HdfsLayOutHeader(&tab.layout, HDFS_LAYOUT_DIRECT, &h, &tr), HDFS_S_FAILED);
}

// Only a final lower-case .yxuhdat counts as the suffix, so pos.YXUHDAT gets a second one, and csv
// leaves the name as it is. A component that is exactly .. is refused wherever it stands, even
// last, while ..b is an ordinary name.
TEST(HdfsHeader, TablePathsTakeTheSuffixOnceAndRefuseClimbingNames) {
    struct Case {
        const char* name;
        bool csv;
        QovStatus st;
        const char* path;
    } cases[] = {
        {"risk/pos", false, QOV_OK, "/mnt/m/risk/pos.yxuhdat"},
        {"/risk/pos", false, QOV_OK, "/mnt/m/risk/pos.yxuhdat"},
        {"pos.yxuhdat", false, QOV_OK, "/mnt/m/pos.yxuhdat"},
        {"pos.YXUHDAT", false, QOV_OK, "/mnt/m/pos.YXUHDAT.yxuhdat"},
        {"pos.csv", true, QOV_OK, "/mnt/m/pos.csv"},
        {"../etc/x", false, HDFS_S_FAILED, ""},
        {"a/../../x", false, HDFS_S_FAILED, ""},
        {"a/..", false, HDFS_S_FAILED, ""},
        {"a/..b/c", false, QOV_OK, "/mnt/m/a/..b/c.yxuhdat"},
        {"", false, HDFS_S_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p;
        EXPECT_EQ(HdfsTablePath("/mnt/m", c.name, static_cast<int32_t>(strlen(c.name)), c.csv, &p), c.st);
        EXPECT_EQ(p, c.path);
    }
    /* a prefix of fewer than 8 characters with a short name always gets the suffix */
    std::string p;
    ASSERT_EQ(HdfsTablePath("/m", "x", 1, false, &p), QOV_OK);
    EXPECT_EQ(p, "/m/x.yxuhdat");
    // strlen would stop at the NUL, so the length is passed by hand. As a C path the name would
    // end after the a and mean another file than the one asked for.
    const char withNul[] = {'a', 0, 'b'};
    EXPECT_EQ(HdfsTablePath("/m", withNul, 3, false, &p), HDFS_S_FAILED);
}

// 1000 rounds up to 1024, two units of 512; in the direct mode 4194304 plus a header of 200 rounds
// up to 4198400, 1025 pages of 4096. Request 0 takes the default, 4194304 plain and 512 more when
// compressed. A request of 10 still gives one whole unit, 512 or 4096. Row length 0 and a negative
// request give -1.
TEST(HdfsHeader, BlockSizesFollowTheModeAndTheRowLength) {
    struct Case {
        int64_t requested;
        int32_t rowLength;
        bool compressed, direct;
        int32_t header;
        int64_t want;
    } cases[] = {
        {0, 100, false, false, 0, 4194304}, {0, 100, true, false, 0, 4194816},
        {1000, 100, false, false, 0, 1024}, {4194304, 100, false, true, 200, 4198400},
        {10, 100, false, false, 0, 512},    {10, 1000, true, true, 96, 4096},
        {0, 0, false, false, 0, -1},        {-1, 8, false, false, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HdfsFinalBlockSize(c.requested, c.rowLength, c.compressed, c.direct, c.header), c.want)
            << c.requested << " " << c.rowLength;
}

/* Header fields set to values that do not fit the block: each is a status, never a read past it. */
TEST(HdfsHeader, FieldsThatDoNotFitTheBlockAreRefused) {
    hdfst::Table t(HDFS_FLAG_KEYS | HDFS_FLAG_ENCRYPTED);
    std::vector<uint8_t> good;
    int32_t tr = 0;
    ASSERT_EQ(HdfsLayOutHeader(&t.layout, HDFS_LAYOUT_DIRECT, &good, &tr), QOV_OK);
    // 64 bytes of data follow the header. A cipher length of 17 therefore fits the block and is
    // refused for not being a multiple of 16, while 4096 runs past the end.
    good.resize(good.size() + 64, 0);
    // The long sum in the table leads to the field that holds AMOUNT's offset in the row. Counted
    // from 96 it passes the name length (4), six characters of 4 bytes, the number (4), the label
    // length (4), the 11 characters of "Amount held" (44) and the type (4).
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        QovStatus st;
    } cases[] = {
        {"signature", 0, 0x41414141, HDFS_S_BADBLOCK},
        {"data offset past the block", 12, 1 << 20, HDFS_S_BADBLOCK},
        {"data offset inside the fixed part", 12, 40, HDFS_S_BADBLOCK},
        {"row length 0", 16, 0, HDFS_S_BADBLOCK},
        {"negative column count", 20, -1, HDFS_S_BADBLOCK},
        {"more columns than the header holds", 20, 4, HDFS_S_BADBLOCK},
        {"caller words past the data", 92, 4096, HDFS_S_BADBLOCK},
        {"caller words not whole", 92, 3, HDFS_S_BADBLOCK},
        {"a name longer than the header", 96, 1 << 24, HDFS_S_BADBLOCK},
        {"a name of odd length", 96, 7, HDFS_S_BADBLOCK},
        {"a column past its row", 96 + 4 + 24 + 4 + 44 + 4 + 4, 30, HDFS_S_BADBLOCK},
        {"trailer version 2", static_cast<size_t>(tr), 2, HDFS_S_TRAILERVER},
        {"cipher length not a multiple of 16", static_cast<size_t>(tr) + 8, 17, HDFS_S_BADBLOCK},
        {"cipher length past the block", static_cast<size_t>(tr) + 8, 4096, HDFS_S_BADBLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils a fresh copy, so one field alone decides the status.
        std::vector<uint8_t> b = good;
        memcpy(b.data() + c.at, &c.value, 4);
        HdfsHeaderView v{};
        EXPECT_EQ(HdfsReadHeader(b.data(), static_cast<int64_t>(b.size()), HDFS_LAYOUT_DIRECT, &v), c.st);
    }
    HdfsHeaderView v{};
    // The same bytes unspoilt are accepted, which shows that the refusals above come from the
    // changed field.
    EXPECT_EQ(HdfsReadHeader(good.data(), static_cast<int64_t>(good.size()), HDFS_LAYOUT_DIRECT, &v), QOV_OK);
    // One byte less than the fixed part of 96.
    EXPECT_EQ(HdfsReadHeader(good.data(), 95, HDFS_LAYOUT_DIRECT, &v), HDFS_S_BADBLOCK);
    EXPECT_EQ(HdfsReadHeader(good.data(), 60, HDFS_LAYOUT_DIRECT, &v), HDFS_S_BADBLOCK);
}

}  // namespace
