/*
** The cube file writer against golden bytes written by hand from the
** block layouts: every kind, the header and length patches, the padding
** rules, and the failure answers of binding, rows, headers and copies.
*/
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/cbfslices_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "testkit.h"

namespace {

using cbftest::hexOf;
using cbftest::MemFile;

/* n zero bytes as hex. */
std::string z(size_t n) { return std::string(2 * n, '0'); }
/* The hex of a text's bytes. */
std::string txt(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char ch : s) {
        h += d[ch >> 4];
        h += d[ch & 15];
    }
    return h;
}
/* A 32-byte name field holding s. */
std::string name32(const std::string& s) { return txt(s) + z(32 - s.size()); }

/* A writing context of T threads on a kernel, with a journal. */
struct Cube {
    qovt::Kernel k;
    QOVJournal* jnl = nullptr;
    CubeFileContext* c = nullptr;
    explicit Cube(int32_t T, int32_t baseCells = 0, int32_t X = -1) {
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"cube", &jnl);
        EXPECT_EQ(qovrcbfInitCubeFiles(k.h, jnl, 3, T, baseCells, X, CBF_FORMAT_VERSION, 0, 0, 1, 0, &c), QOV_OK);
    }
    ~Cube() {
        qovrdbReleaseCubeFiles(&c);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
    int64_t journalLines() const { return jnl->lineCount(jnl); }
    std::wstring line(int64_t i) const {
        int32_t level = 0;
        const QOVChar* text = nullptr;
        int64_t len = 0;
        if (jnl->lineAt(jnl, i, &level, &text, &len) != QOV_OK || text == nullptr) return {};
        return std::wstring(text, static_cast<size_t>(len));
    }
};

void setName(char* field, const char* s) { strncpy(field, s, 32); }

TEST(CubeFile, PricesPerPositionWithBothMapsAndThreadValuesAndTheEmptyBlock) {
    {
        Cube k(1);
        MemFile f;
        const uint8_t map[5] = {1, 2, 3, 4, 5}, second[5] = {10, 11, 12, 13, 14};
        double rows[10];
        for (int32_t i = 0; i < 10; ++i) rows[i] = i + 1;
        CbfRowOffsetSize table[1] = {{0, 2, 0, 0, 0}};
        CbfPriceSource src[1] = {{1, 0, nullptr, rows, nullptr, -1}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        EXPECT_TRUE(f.bytes.empty()) << "the PRICES header is built from its details, not at binding";
        ASSERT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(k.c, 5, table, map, second, src), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_PRICES), 24u);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("05000000 05000000"
                                 "0102030405 000000"
                                 "0a0b0c0d0e 000000"
                                 "000000000000f03f 0000000000000040 0000000000000840 0000000000001040"
                                 "0000000000001440 0000000000001840 0000000000001c40 0000000000002040"
                                 "0000000000002240 0000000000002440"));
        EXPECT_EQ(qovrcbfGetSliceSize(k.c, CBF_SLICE_PRICES), 104u);
        EXPECT_EQ(qovrcfbCalcPriceValuesOffset(5, 0, 0), 24);
    }
    {
        /* N = 0: the two counts, then the values (none) */
        Cube k(2);
        MemFile f;
        CbfPriceSource src[2] = {{1, 0, nullptr, nullptr, nullptr, -1}, {2, 0, nullptr, nullptr, nullptr, -1}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(k.c, 0, nullptr, nullptr, nullptr, src), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        EXPECT_EQ(f.hex(), z(8));
        EXPECT_EQ(qovrcfbCalcPriceValuesOffset(0, 0, 0), 8);
    }
    {
        /* a missing second map is written as zeros: readers count it whenever N > 0 */
        Cube k(1);
        MemFile f;
        const double row[1] = {1.0};
        CbfRowOffsetSize table[1] = {{0, 1, 0, 0, 0}};
        /* and a thread whose memory holds one row of two: the other is zeros, never read */
        const uint8_t map2[2] = {7, 8};
        CbfPriceSource src[1] = {{1, 0, nullptr, const_cast<double*>(row), nullptr, 1}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(k.c, 2, table, map2, nullptr, src), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("02000000 02000000 0708" + z(6) + z(8) + "000000000000f03f" + z(8)));
    }
}

/*
** A thread whose rows are in its utility file gives the slice its rows and
** no more: rows rewritten shorter in place (deltas of a delta-normal run)
** leave the stale end of the longer rows behind them in the file.
*/
TEST(CubeFile, PricesFromAUtilityFileStopAtTheThreadsRows) {
    for (const int64_t held : {int64_t{2}, int64_t{-1}}) {
        Cube k(1);
        MemFile out, rows;
        const double kept[3] = {1.0, 2.0, 99.0};   /* two rows of one value, then a stale value */
        rows.put(0, kept, sizeof kept);
        const uint8_t map[2] = {7, 8};
        CbfRowOffsetSize table[1] = {{0, 1, 0, 0, 0}};
        CbfPriceSource src[1] = {{0, 0, rows.file(), nullptr, nullptr, held}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, out.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(k.c, 2, table, map, nullptr, src), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        EXPECT_EQ(out.hex(), hexOf("02000000 02000000 0708" + z(6) + z(8) + "000000000000f03f 0000000000000040"))
            << "held " << held;
    }
}

TEST(CubeFile, PricesOfBaseCellsEndAtTheSubEntryMarker) {
    /* N = 2, K = 1, T = 2, V = 3, X = -1 */
    Cube k(2, 1, -1);
    MemFile f;
    const uint8_t map[2] = {1, 2};
    const double v1[3] = {1, 2, 3}, v2[3] = {4, 5, 6};
    const int32_t k1 = 7, k2 = 8;
    CbfBaseCell c2{v2, &k2, {}, 0, 6, nullptr, nullptr};
    CbfBaseCell c1{v1, &k1, {}, 0, 5, nullptr, &c2};
    memset(c1.record, 0x11, 24);
    memset(c2.record, 0x22, 24);
    CbfRowOffsetSize table[2] = {{0, 2, 0, 0, 0}, {2, 1, 0, 0, 0}};
    ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetBasecellPriceWriteDetails(k.c, 2, table, map, 3, 0, &c1, 1), QOV_OK);
    ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
    ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
    EXPECT_EQ(f.hex(), hexOf("02000000 02000000"                         /*   0 N, N */
                             "0102 000000000000"                         /*   8 map */
                             "01000000 02000000"                         /*  16 K, N */
                             "0000000000000000 0200000000000000"         /*  24 thread 0 */
                             "0200000000000000 0100000000000000"         /*  40 thread 1 */
                             "000000000000f03f 0000000000000040 0000000000000840"
                             "0000000000001040 0000000000001440 0000000000001840" /* 56 values */
                             "07000000 08000000"                         /* 104 keys */
                             + std::string(48, '1') + std::string(48, '2') + /* 112 records */
                             "00000000 00000000"                         /* 160 sub-entry counts */
                             "05000000 06000000"                         /* 168 further integers */
                             "ffffffff"));                               /* 176 X */
    EXPECT_EQ(f.bytes.size(), 180u);
    EXPECT_EQ(qovrcfbCalcPriceValuesOffset(2, 1, 2 * 2), 56);
}

TEST(CubeFile, SubEntriesOfBaseCellsAndCounterpartiesWithAnIndexAndThreadSections) {
    {
        /* one cell with one sub-entry, X = 0: the sub-entries start 8-aligned after the marker */
        Cube k(1, 1, 0);
        MemFile f;
        const uint8_t map[1] = {4};
        const double v = 1, w = 2;
        const CbfSubEntry sub{&w, 5, 6};
        CbfBaseCell cell{&v, nullptr, {}, 1, 9, &sub, nullptr};
        memset(cell.record, 0x33, 24);
        CbfRowOffsetSize table[1] = {{0, 1, 0, 0, 0}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetBasecellPriceWriteDetails(k.c, 1, table, map, 1, 1, &cell, 0), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("01000000 01000000 04" + z(7) + "00000000 01000000 0000000000000000 0100000000000000"
                                 "000000000000f03f" + std::string(48, '3') + "01000000 09000000 00000000 00000000"
                                 "0000000000000040 05000000 06000000"));
    }
    {
        /* rows named by the index first (-1 skipped), then the others; S = 8 with sections of E x (m x P' + 1) x S */
        Cube k(2);
        MemFile f;
        const int32_t samples[2] = {1, 0}, index[3] = {2, -1, 0};
        const std::string t0(16, '\x11'), t1(8, '\x22');
        const CbfSection sections[2] = {{1, 0, nullptr, reinterpret_cast<const uint8_t*>(t0.data())},
                                        {1, 0, nullptr, reinterpret_cast<const uint8_t*>(t1.data())}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfInitSampleInfo(k.c, samples, 1), QOV_OK);
        ASSERT_EQ(qovrcbfSetCptysDetails(k.c, 0, 3, 2, reinterpret_cast<const uint8_t*>("aabbcc"), index, 3, 1, 8.0, sections),
                  QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf(z(8) + "0000000000004c40 03000000 01000000 02000000 00000000" + txt("ccaabb") + "0000"
                                 "0000000000002040" + std::string(32, '1') + std::string(16, '2')));
    }
}

TEST(CubeFile, LevelsSliceWithKeysClassValuesMitigationAndCounterparties) {
    Cube k(1);
    MemFile f;
    ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
    EXPECT_EQ(f.hex(), z(8)) << "the header's zeros at binding";
    /* one class variable, two keys priced and one kept: K runs of R1 values, then of R2 */
    const int32_t first[2] = {1, 2}, second[1] = {3};
    ASSERT_EQ(qovrcbfWriteRow(k.c, DBLK_LEVEL_KEYS, first, 8), QOV_OK);
    ASSERT_EQ(qovrcbfWriteRow(k.c, DBLK_LEVEL_KEYS, second, 4), QOV_OK);
    ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 2, 1, 1), QOV_OK);
    const ClassVarValues values{2, 3, reinterpret_cast<const uint8_t*>("abcdef")};
    const ClassVarMap vars{1, 0, &values};
    ASSERT_EQ(qovrcbfSetCcRezuDetails(k.c, &vars), QOV_OK);
    const int32_t perRow = 9, list = 11;
    ASSERT_EQ(qovrcbfSetMitigationDetails(k.c, 7, 1, 4, reinterpret_cast<const uint8_t*>("wxyz"), &perRow, &list, 1), QOV_OK);
    ASSERT_EQ(qovrcbfSetCptysDetails(k.c, 0, 0, 0, nullptr, nullptr, 0, 0, 0.0, nullptr), QOV_OK);
    ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), QOV_OK);
    EXPECT_EQ(f.hex(), hexOf("02000000 01000000 01000000 02000000 03000000 00000000"  /*  0 LEVEL_KEYS */
                             "0000000000003040 02000000 02000000 616263646566 0000" /* 24 CC_REZU */
                             "0000000000004240 07000000 01000000 04000000 00000000" /* 48 MITIGATION */
                             "7778797a 09000000 00000000 01000000 0b000000"
                             "0000000000002040 00000000 00000000"));               /* 92 CPTYS */
    EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_LEVEL_KEYS), 24u);
    EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_CC_REZU), 24u);
    EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_MITIGATION), 44u);
    EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_CPTYS), 16u);
    EXPECT_EQ(qovrcbfGetSliceSize(k.c, CBF_SLICE_LEVELS), 108u);
}

TEST(CubeFile, EmptyLevelKeysTakeTheirEightBytesAndCounterpartyRowsArePadded) {
    {
        Cube k(1);
        MemFile f;
        const ClassVarMap none{0, 0, nullptr};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 0, 0, 0), QOV_OK);
        ASSERT_EQ(qovrcbfSetCcRezuDetails(k.c, &none), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), QOV_OK);
        EXPECT_EQ(f.hex(), z(8) + z(8)) << "LEVEL_KEYS is its header; CC_REZU at 8 is a length of 0.0";
    }
    {
        Cube k(1);
        MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 0, 0, 0), QOV_OK);
        ASSERT_EQ(qovrcbfSetCptysDetails(k.c, 0, 2, 3, reinterpret_cast<const uint8_t*>("abcdef"), nullptr, 0, 0, 0.0,
                                         nullptr),
                  QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf(z(8) + "0000000000004040 02000000 00000000 03000000 00000000 616263646566 0000" + z(8)));
    }
    {
        /* M = 0: only A and M after the length */
        Cube k(1);
        MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetMitigationDetails(k.c, 4, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf(z(8) + "0000000000002040 04000000 00000000"));
    }
}

TEST(CubeFile, PositionsEndUnalignedAndScenarioCashFlowsAlignToTheirBlock) {
    {
        /* R = 3, Z = 5, L = 0, T = 2: rows at 16, L at 31 and 35, thread integers at 39, end 55 */
        Cube k(2);
        MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
        EXPECT_EQ(f.hex(), z(16));
        for (const char* row : {"aaaaa", "bbbbb", "ccccc"}) ASSERT_EQ(qovrcbfWriteRow(k.c, DBLK_POSITIONS, row, 5), QOV_OK);
        ASSERT_EQ(qovrcbfSetPosDetails(k.c, 9, 5, 3, 0, nullptr, nullptr), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_POSITIONS), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("09000000 05000000 03000000 00000000" + txt("aaaaabbbbbccccc") +
                                 "00000000 00000000 02000000 01000000 00000000 02000000"));
        EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_POSITIONS), 55u);
    }
    {
        /* no rows, a byte map of 3, one thread; then two cash-flow objects, the second with P = 0 */
        Cube k(1);
        MemFile f;
        const int32_t counts[1] = {0};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetPosDetails(k.c, 1, 0, 0, 3, reinterpret_cast<const uint8_t*>("\x1\x2\x3"), counts), QOV_OK);
        const int32_t array[2] = {5, 6}, keys = 7, keys2 = 8, ints = 9;
        const double value = 1.0;
        const char* texts[1] = {"ab"};
        const CbfScenCfEntry entry{reinterpret_cast<const uint8_t*>("xyz"), 2, 0};
        const CbfScenCfPosition pos{1, 0, &keys, &keys2, &ints, reinterpret_cast<const uint8_t*>(&value)};
        CbfScenCfObject objects[2]{};
        setName(objects[0].name, "OBJ");
        objects[0].P = 1;
        objects[0].G = 2;
        objects[0].third = 1;
        objects[0].Y = 2;
        objects[0].F = 1;
        objects[0].textCount = 1;
        objects[0].texts = texts;
        objects[0].flag = 1;
        objects[0].k = 1;
        objects[0].n = 2;
        objects[0].array = array;
        objects[0].e = 1;
        objects[0].z = 3;
        objects[0].entries = &entry;
        objects[0].positions = &pos;
        objects[0].trailing = reinterpret_cast<const uint8_t*>("tt");
        setName(objects[1].name, "E");
        ASSERT_EQ(qovrcbfSetScenCfDetails(k.c, 2, objects), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_POSITIONS), QOV_OK);
        const std::string positions = "01000000 00000000 00000000 00000000"   /* A, Z, R */
                                      "03000000 03000000 010203 0000000000"   /* L, L, the map */
                                      "00000000 00000000";                    /* Q, first row */
        const std::string scenCf =
            "0000000000006c40 02000000" + name32("OBJ") + "00000000" + z(8) +  /* b0 length, O, name, pad, reserved */
            "01000000 02000000 01000000 02000000 01000000"                      /* b56 P G third Y F */
            "01000000 03000000 616200 00"                                       /* b76 one text, pad4 */
            "01000000 01000000 02000000 05000000 06000000"                      /* b88 flag k n, the array */
            "01000000 03000000 78797a 00 02000000"                              /* b108 e z, entry and c */
            "00000000"                                                          /* b124 pad8 */
            "01000000 07000000 08000000 09000000 000000000000f03f"              /* b128 the position */
            "7474"                                                              /* b152 trailing */
            + name32("E") + "000000000000" + z(8) +                             /* b154 name, pad, reserved */
            z(20) + "00000000 00000000"                                         /* b200 P..F, s, flag */
            "00000000";                                                         /* b228 pad8 */
        EXPECT_EQ(f.hex(), hexOf(positions + scenCf));
        EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_SCEN_CF), 232u);
    }
}

TEST(CubeFile, MarketStatesResultsParametersAndSchemas) {
    {
        /* S = 2, m = 2, two threads of one sample each: U = 5 */
        Cube k(2);
        MemFile f;
        ASSERT_NO_FATAL_FAILURE(cbftest::setStates(k.c, f));
        const double row[1] = {1};
        EXPECT_EQ(qovrcbfWriteRow(k.c, DBLK_STATES, row, 8), TWVS4_DBLK_NO_WRITE) << "no rows for a slice without header";
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_MKTSTATES), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("02000000 05000000 00000000 00000000 000000000000f03f 0000000000000040"
                                 "0000000000000840 0000000000001040 0000000000001440 0000000000001840"
                                 "0000000000001c40 0000000000002040 0000000000002240 0000000000002440"));
    }
    {
        /* one thread of one position, V = 1; a result and the extra result, which keeps horizon 2 only */
        Cube k(1);
        MemFile pos, f;
        const cbftest::OneResult o;
        ASSERT_NO_FATAL_FAILURE(cbftest::writeResults(k.c, pos, f, o));
        const std::string threadPart = "0100000000000000 000000000000f03f 0000000000000040 0000000000000840 aa bb";
        const std::string names = name32("S1") + name32("S2");
        EXPECT_EQ(f.hex(), hexOf("02000000 01000000" +                                     /*   0 NR, V */
                                 name32("R1") + "01000000 00000000 01 00000000000000" + /*   8 */
                                 threadPart + names + "0000 04000000 02000000 01000000 02000000 00000000" +
                                 "0000000000001440 0000000000001840"                    /* 176 kept values */
                                 "0200000000000000 0000000000001c40 0000000000002040" + /* 192 X, values */
                                 name32("X") + "01000000 01000000 01 00000000000000" +  /* 216 the extra */
                                 threadPart + names + "0000 04000000 01000000 02000000" +
                                 "0000000000001840"                                     /* 376 horizon 2 */
                                 "0100000000000000 0000000000002040 01000000 cc"));     /* 384 X', value, P */
        EXPECT_EQ(f.bytes.size(), 405u);
        /* a thread with positions but no rows of its own cannot size its values */
        Cube e(1);
        MemFile p2, f2;
        const int32_t none[1] = {0};
        ASSERT_EQ(qovrcbfInitSliceWrite(e.c, CBF_SLICE_POSITIONS, p2.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetPosDetails(e.c, 0, 0, 0, 0, nullptr, none), QOV_OK);
        ASSERT_EQ(qovrcbfInitPosInfo(e.c, o.one, 0), QOV_OK);
        ASSERT_EQ(qovrcbfInitSliceWrite(e.c, CBF_SLICE_RESULTS, f2.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetResultsDetails(e.c, &o.r, nullptr, 1), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(e.c, CBF_SLICE_RESULTS), TWVS4_DBLK_WRITE_ERR);
        ASSERT_EQ(e.journalLines(), 2) << "the block's name, then the status";
        EXPECT_NE(e.line(0).find(L"worker 3 for data block RESULTS"), std::wstring::npos) << e.line(0);
    }
    {
        /* method 10, n = 2: ends at 88; another method writes an empty block */
        Cube k(1);
        MemFile f;
        ASSERT_NO_FATAL_FAILURE(cbftest::setParameters(k.c, f, 10));
        const double row[1] = {1};
        EXPECT_EQ(qovrcbfWriteRow(k.c, DBLK_PARAMETERS, row, 8), TWVS4_DBLK_NO_WRITE);
        ASSERT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PARAMETERS), QOV_OK);
        EXPECT_EQ(f.hex(), hexOf("03000000 00000000 000000000000f03f 0000000000000040 0000000000000840"
                                 "02000000 00000000 0000000000001040 0000000000001440"
                                 "02000000 00000000 0000000000001840 0000000000001c40 0000000000002040"));
        Cube e(1);
        MemFile g;
        ASSERT_NO_FATAL_FAILURE(cbftest::setParameters(e.c, g, 6));
        ASSERT_EQ(qovrcbfWriteCubeFile(e.c, CBF_SLICE_PARAMETERS), QOV_OK);
        EXPECT_TRUE(g.bytes.empty());
    }
    {
        /* K = 2 (type 1 width 8, type 2 width 3), R = 2: header to 56; values of type 1 at 96, of type 2 at 145 */
        Cube k(1);
        MemFile f;
        ASSERT_NO_FATAL_FAILURE(cbftest::writeSchema(k.c, f));
        EXPECT_EQ(f.hex(), hexOf(name32("SC") + "02000000 02000000 08000000 03000000 01000000 02000000" +
                                 txt("C0") + z(31) + z(7) + "000000000000f03f 0000000000000040" + txt("C1") + z(31) +
                                 "616263646566"));
        EXPECT_EQ(qovrcbfGetDBlkSize(k.c, DBLK_SCHEMAS), 151u);
    }
}

TEST(CubeFile, BindingRowsCopiesAndFailedWritesAnswerAsTheirRulesSay) {
    {
        /* a second file without rebind keeps the first */
        Cube k(1);
        MemFile a, b;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_POSITIONS, a.file()), QOV_OK);
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_POSITIONS, b.file()), QOV_OK);
        ASSERT_EQ(qovrcbfWriteRow(k.c, DBLK_POSITIONS, "r", 1), QOV_OK);
        EXPECT_EQ(a.bytes.size(), 17u);
        EXPECT_TRUE(b.bytes.empty());
        EXPECT_EQ(qovrcbfWriteRow(k.c, DBLK_RESULTS, "r", 1), TWVS4_DBLK_NOT_AVAIL) << "RESULTS is not set up";
        EXPECT_EQ(qovrcbfWriteRow(nullptr, DBLK_POSITIONS, "r", 1), TWVS4_DBLK_NO_WRITE);
    }
    {
        /* an empty utility file appends nothing; a short one ends the copy instead of spinning */
        Cube k(1);
        MemFile slice, empty, util;
        uint8_t buf[4];
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_POSITIONS, slice.file()), QOV_OK);
        EXPECT_EQ(qovrcbfCopyFileToCube(k.c, DBLK_POSITIONS, empty.file(), buf, 4), QOV_OK);
        EXPECT_EQ(slice.bytes.size(), 16u);
        util.put(0, "0123456789", 10);
        EXPECT_EQ(qovrcbfCopyFileToCube(k.c, DBLK_POSITIONS, util.file(), buf, 4), QOV_OK);
        EXPECT_EQ(std::string(slice.bytes.begin() + 16, slice.bytes.end()), "0123456789") << "in pieces of 4";
        util.readsBeforeShort = 1;
        util.reads = 0;
        EXPECT_EQ(qovrcbfCopyFileToCube(k.c, DBLK_POSITIONS, util.file(), buf, 4), TWVS4_DBLK_UTILRD_ERR);
    }
    {
        /*
        ** a failed header write: the byte count goes on, one failed write, and the slice answers a write error;
        ** the slice's first failed write names its file and status (a failure without errno)
        */
        Cube k(1);
        MemFile f;
        f.failWrite = 1;
        f.f.name = L"levels-file";
        f.f.nameLength = 11;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        EXPECT_EQ(qovrcbfGetSliceSize(k.c, CBF_SLICE_LEVELS), 8u);
        EXPECT_EQ(k.c->failedWrites[CBF_SLICE_LEVELS], 1u);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 0, 0, 0), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), TWVS4_DBLK_WRITE_ERR);
        ASSERT_EQ(k.journalLines(), 3) << "the file, the block's name, then the status";
        EXPECT_EQ(k.line(0), L"ERROR: The cube file 'levels-file' cannot be written (status 0x80BFE80C).");
    }
    {
        /* a write the system refused names the file and the system's reason, once for the slice */
        Cube k(1);
        MemFile f;
        f.f.name = L"full-file";
        f.f.nameLength = 9;
        f.f.write = [](QovIoeFile*, const void*, int64_t) -> QovStatus {
            errno = ENOSPC;
            return QOVIOE_S_NO_SPACE_WRITE;
        };
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 0, 0, 0), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), TWVS4_DBLK_WRITE_ERR);
        ASSERT_EQ(k.journalLines(), 3) << "the file once, the block's name, then the status";
        EXPECT_EQ(k.line(0), L"ERROR: The cube file 'full-file' cannot be written: No space left on device.");
    }
    {
        /* a kind without a descriptor ends the slice without a journal entry; the kinds after it are not written */
        Cube k(1);
        MemFile f;
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetLevKeyDetails(k.c, 0, 0, 0), QOV_OK);
        ASSERT_EQ(qovrcbfSetCptysDetails(k.c, 0, 0, 0, nullptr, nullptr, 0, 0, 0.0, nullptr), QOV_OK);
        k.c->blocks[DBLK_MITIGATION] = nullptr;
        EXPECT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_LEVELS), TWVS4_DBLK_NOT_AVAIL);
        EXPECT_EQ(k.journalLines(), 0);
        EXPECT_EQ(f.bytes.size(), 8u) << "no CPTYS block";
    }
    {
        /* a slice without a file writes nothing and answers 0; a PRICES utility file read short answers the read error */
        Cube k(1);
        EXPECT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), QOV_OK);
        MemFile f, util;
        util.put(0, std::string(16, 'p').data(), 16);
        util.readsBeforeShort = 0;
        CbfRowOffsetSize table[1] = {{0, 2, 0, 0, 0}};
        CbfPriceSource src[1] = {{0, 0, util.file(), nullptr, nullptr, -1}};
        ASSERT_EQ(qovrcbfInitSliceWrite(k.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(k.c, 1, table, nullptr, nullptr, src), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(k.c, DBLK_PRICES), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(k.c, CBF_SLICE_PRICES), TWVS4_DBLK_UTILRD_ERR);
        EXPECT_EQ(k.journalLines(), 2);
    }
}

}  // namespace
