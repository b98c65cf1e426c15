/*
** Loading cube files: what the writer wrote reads back through the
** accessors for every block kind, with one and with two partitions; the
** rules of loading (order within a slice, loading once, new images, a
** context without partitions, a writer of another thread count); damaged
** and truncated images give a status and never a read past their end; the
** class-variable map iterator.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/cbfslices_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/query/qovrskccvars.h"
#include "testkit.h"

namespace {

using cbftest::MemFile;

// Owns the bytes of one image. A CbfImage only points into it, and loading parses PRICES in place,
// so the vector has to stay alive and keep its buffer for as long as a context reads from it.
typedef std::vector<uint8_t> Bytes;

/* A context of T threads on a kernel, for writing or reading. */
struct Ctx {
    // Declared first so that it is destroyed last: the destructor body releases the context and
    // then the journal, both made on this kernel, before the members themselves go.
    qovt::Kernel k;
    QOVJournal* jnl = nullptr;
    CubeFileContext* c = nullptr;
    // The checks are EXPECT and not ASSERT because ASSERT returns from the enclosing function,
    // which a constructor does not allow. A failed set-up therefore leaves c null and the test
    // goes on with it. The T, baseCells and perRow given to a reading context are those the image
    // was written with, except where a test wants a mismatch.
    Ctx(int32_t T, int32_t write, int32_t baseCells = 0, int32_t X = -1, int32_t perRow = 0) {
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"cube", &jnl);
        EXPECT_EQ(qovrcbfInitCubeFiles(k.h, jnl, 3, T, baseCells, X, CBF_FORMAT_VERSION, 0, perRow, write, 0, &c), QOV_OK);
    }
    // The context was created with the journal's pointer, so it goes first and the journal after
    // it.
    ~Ctx() {
        qovrdbReleaseCubeFiles(&c);
        if (jnl != nullptr) jnl->destroy(jnl);
    }
    // Gives an empty string when the journal has no line or the line cannot be fetched, so a find
    // on the result simply fails its expectation. The text is copied by its length and does not
    // depend on the journal keeping it or on a terminator.
    std::wstring lastLine() const {
        int32_t level = 0;
        const QOVChar* text = nullptr;
        int64_t len = 0;
        const int64_t n = jnl->lineCount(jnl);
        if (n == 0 || jnl->lineAt(jnl, n - 1, &level, &text, &len) != QOV_OK || text == nullptr) return {};
        return std::wstring(text, static_cast<size_t>(len));
    }
};

// The result borrows the vector's buffer: pass a named vector that outlives the use, not a
// temporary. For an empty vector the pointer may be null.
CbfImage imageOf(const Bytes& b) { return CbfImage{b.data(), b.size()}; }

// k counts doubles, not bytes: k = 3 reads bytes 24 to 31. The copy through memcpy is needed
// because a value need not be aligned; in the version 38 positions image further down the rate
// begins at byte 26 + 8 + 8 = 42.
double dbl(const uint8_t* p, size_t k) {
    double v;
    memcpy(&v, p + 8 * k, 8);
    return v;
}
int32_t i32(const uint8_t* p, size_t k) {
    int32_t v;
    memcpy(&v, p + 4 * k, 4);
    return v;
}
// A null pointer gives an empty string, so a missing field shows up as a failed comparison and not
// as a crash. The explicit length keeps zero bytes, which the flag maps contain.
std::string str(const uint8_t* p, size_t n) { return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : ""; }

/* ------------------------------------------------------- Written slices */

/* A per-position PRICES slice of N = 3, T = 2 with rows of 2 and 1 values; values start at base. */
Bytes pricesSlice(double base) {
    Ctx w(2, 1);
    MemFile f;
    // Both arrays hold one flag per position, and loading accepts 0 and 1 only. They differ in
    // their first two places, so a reader that swapped them would be noticed.
    const uint8_t map[3] = {1, 0, 1}, second[3] = {0, 1, 1};
    double r0[6], r1[3];
    // Thread 0 has 3 positions x 2 values and thread 1 has 3 x 1. With base 100 that is 100 to 105
    // and 110 to 112; the gap keeps the two threads' values apart when they are read back.
    for (int32_t i = 0; i < 6; ++i) r0[i] = base + i;
    for (int32_t i = 0; i < 3; ++i) r1[i] = base + 10 + i;
    // An entry begins with the offset and the length within one position's row: thread 0 has 2
    // values from 0, thread 1 has 1 value from 2. What is read back counts over all positions, so
    // thread 1 then starts at 3 x 2 = 6.
    CbfRowOffsetSize table[2] = {{0, 2, 0, 0, 0}, {2, 1, 0, 0, 0}};
    CbfPriceSource src[2] = {{1, 0, nullptr, r0, nullptr, -1}, {1, 0, nullptr, r1, nullptr, -1}};
    // The slice is opened on the memory file first, then described, and the header goes out before
    // the data. The source arrays are locals of this function, so the write has to be finished
    // before it returns.
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetNonBasecellPriceWriteDetails(w.c, 3, table, map, second, src), QOV_OK);
    EXPECT_EQ(qovrcbfWriteHeader(w.c, DBLK_PRICES), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
    return f.bytes;
}

/* A base-cell PRICES slice: two cells (K = 1, V = 2), the second with two sub-entries of W = 1. */
Bytes baseCellSlice() {
    Ctx w(1, 1, 1, 0);
    MemFile f;
    const uint8_t map[2] = {7, 8};
    // The cells' values run on across the list in the image: cell one gives 1, 2 and cell two 3,
    // 4, read back as the four doubles 1 to 4.
    const double v1[2] = {1, 2}, v2[2] = {3, 4}, s1 = 5, s2 = 6;
    const int32_t k1 = 11, k2 = 12;
    // Each sub-entry is a pointer to its W = 1 values and two int32 numbers. The numbers come back
    // in two separate columns, 21, 22 and 31, 32.
    const CbfSubEntry subs[2] = {{&s1, 21, 31}, {&s2, 22, 32}};
    // The second cell is built first because the first one links to it through its last member.
    // The 2 is its count of sub-entries and 42 its extra value; the first cell has no sub-entries,
    // so the sub-counts read back are 0 and 2, and H is their sum.
    CbfBaseCell c2{v2, &k2, {}, 2, 42, subs, nullptr};
    CbfBaseCell c1{v1, &k1, {}, 0, 41, nullptr, &c2};
    // Every cell has a 24-byte record. Filling the two with different bytes lets the test see that
    // the second record starts at byte 24.
    memset(c1.record, 0x11, 24);
    memset(c2.record, 0x22, 24);
    CbfRowOffsetSize table[1] = {{0, 2, 0, 0, 0}};
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetBasecellPriceWriteDetails(w.c, 2, table, map, 2, 1, &c1, 1), QOV_OK);
    EXPECT_EQ(qovrcbfWriteHeader(w.c, DBLK_PRICES), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
    return f.bytes;
}

/*
** A LEVELS slice, K = 2 class variables of widths 2 and 3: values as
** given, mitigation and counterparties. The level keys, a column per
** variable of two price rows and one position row, count down from each
** variable's last value (-1 where it has none; the position row of the
** second variable has none either).
*/
Bytes levelsSlice(const std::string& v0, const std::string& v1) {
    Ctx w(1, 1, 0, -1, 1);
    MemFile f;
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
    // The lengths of the strings decide how many values a variable has: "aabbcc" at width 2 gives
    // 3 and "xyz" at width 3 gives 1. An empty string gives a variable without values, which the
    // iterator test uses.
    const int32_t n0 = static_cast<int32_t>(v0.size() / 2), n1 = static_cast<int32_t>(v1.size() / 3);
    // The test for n > 0 also keeps row % n from dividing by zero. With n = 3 the rows 0, 1, 2
    // give 2, 1, 0; with n = 1 every row gives 0. The result is therefore -1 or a number below n,
    // which loading CC_REZU insists on.
    auto level = [](int32_t n, int32_t row) { return n > 0 ? n - 1 - row % n : -1; };
    // Column by column: for "aabbcc" and "xyz" the price rows are {2, 1, 0, 0}, variable one in
    // rows 0 and 1 and then variable two, and the position row is {0, -1}.
    const int32_t first[4] = {level(n0, 0), level(n0, 1), level(n1, 0), level(n1, 1)}, second[2] = {level(n0, 2), -1};
    // The key rows are written before the details that describe them. They take 16 + 8 bytes,
    // which with the 8-byte head makes LEVEL_KEYS 32 bytes long; the tests of damaged images patch
    // and cut at offsets counted from this.
    EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, first, 16), QOV_OK);
    EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_LEVEL_KEYS, second, 8), QOV_OK);
    EXPECT_EQ(qovrcbfSetLevKeyDetails(w.c, 2, 1, 2), QOV_OK);
    // The entries point into v0 and v1 without copying. The caller's strings live until this
    // function returns, and the slice is written before that.
    const ClassVarValues values[2] = {{static_cast<int32_t>(v0.size() / 2), 2, reinterpret_cast<const uint8_t*>(v0.data())},
                                      {static_cast<int32_t>(v1.size() / 3), 3, reinterpret_cast<const uint8_t*>(v1.data())}};
    const ClassVarMap vars{2, 0, values};
    EXPECT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
    // perRow has one number for each of the 3 mitigation rows of 2 bytes, while list is the
    // separate trailing list. Their values do not overlap, so reading one in place of the other
    // would be seen.
    const int32_t perRow[3] = {9, 8, 7}, list[3] = {11, 12, 13};
    EXPECT_EQ(qovrcbfSetMitigationDetails(w.c, 7, 3, 2, reinterpret_cast<const uint8_t*>("mmnnoo"), perRow, list, 1), QOV_OK);
    EXPECT_EQ(qovrcbfSetCptysDetails(w.c, 0, 2, 3, reinterpret_cast<const uint8_t*>("abcdef"), nullptr, 0, 0, 0.0, nullptr),
              QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
    return f.bytes;
}

/* A POSITIONS slice of T = 2 (rows 2 and 1, Z = 4, a byte map of 3) and one scenario cash-flow object. */
Bytes positionsSlice() {
    Ctx w(2, 1);
    MemFile f;
    // Thread 0 has the first 2 rows and thread 1 the last one. The counts add up to the 3 rows
    // written below; their running sum gives the first row of each thread, 0 and 2.
    const int32_t counts[2] = {2, 1};
    EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
    // The rows are written straight to the file, 4 bytes each without a terminator, before the
    // details give their number and width.
    for (const char* row : {"p001", "p002", "p003"}) EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, row, 4), QOV_OK);
    EXPECT_EQ(qovrcbfSetPosDetails(w.c, 5, 4, 3, 3, reinterpret_cast<const uint8_t*>("\x1\x2\x3"), counts), QOV_OK);
    // These are static because entry and pos below are static too: those are set up once, on the
    // first call, and keep the addresses. With automatic arrays a second call of this function
    // would follow pointers into a dead stack frame.
    static const int32_t array[2] = {5, 6}, keys = 7, keys2 = 8, ints = 9;
    static const double value[2] = {1.5, 2.5};
    static const char* texts[2] = {"ab", "cde"};
    static const CbfScenCfEntry entry{reinterpret_cast<const uint8_t*>("xyz"), 2, 0};
    // The position's values are handed over as bytes: two doubles, which is the 16 the loaded
    // object reports as its valueBytes.
    static const CbfScenCfPosition pos{1, 0, &keys, &keys2, &ints, reinterpret_cast<const uint8_t*>(value)};
    // Starting from all zeros leaves every member not set below at 0 or null, and strncpy pads the
    // short name with zeros up to the 32 bytes it is given.
    CbfScenCfObject o{};
    strncpy(o.name, "OBJ", 32);
    o.P = 1;
    o.G = 1;
    o.third = 1;
    o.Y = 2;
    o.F = 1;
    // The two texts have different lengths, 2 and 3, so finding the second one depends on how long
    // the first one is.
    o.textCount = 2;
    o.texts = texts;
    o.flag = 1;
    o.k = 1;
    o.n = 2;
    o.array = array;
    o.e = 1;
    o.z = 3;
    o.entries = &entry;
    o.positions = &pos;
    o.trailing = reinterpret_cast<const uint8_t*>("tt");
    EXPECT_EQ(qovrcbfSetScenCfDetails(w.c, 1, &o), QOV_OK);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
    return f.bytes;
}

/* MKTSTATES of S = 2, m = 2, two threads of one sample each. */
Bytes statesSlice() {
    Ctx w(2, 1);
    MemFile f;
    cbftest::setStates(w.c, f);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_MKTSTATES), QOV_OK);
    return f.bytes;
}

// The method decides whether anything is written: the tests rely on 10 giving a block with values
// and on 6 giving an image of no bytes at all.
Bytes parametersSlice(int32_t method) {
    Ctx w(1, 1);
    MemFile f;
    cbftest::setParameters(w.c, f, method);
    EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PARAMETERS), QOV_OK);
    return f.bytes;
}

// The shared helper also does the writing here, so no call of qovrcbfWriteCubeFile follows, unlike
// in the functions above.
Bytes schemaSlice() {
    Ctx w(1, 1);
    MemFile f;
    cbftest::writeSchema(w.c, f);
    return f.bytes;
}

/* RESULTS of one thread with one position (V = 1): a result and the extra result keeping horizon 2. */
Bytes resultsSlice() {
    // Writing results takes a positions file beside the results file. Only the latter is returned,
    // as the RESULTS slice is all that the tests load.
    Ctx w(1, 1);
    MemFile pos, f;
    const cbftest::OneResult o;
    cbftest::writeResults(w.c, pos, f, o);
    return f.bytes;
}

/* ------------------------------------------------------------ Tests */

TEST(CubeLoad, PricesOfTwoPartitionsAndBaseCellsReadBackWhatWasWritten) {
    // The two bases tell the partitions apart: any value of 200 or more must come from the second
    // image. Both vectors are declared before the reading context and so outlive it.
    const Bytes a = pricesSlice(100), b = pricesSlice(200);
    Ctx r(2, 0);
    const CbfImage images[2] = {imageOf(a), imageOf(b)};
    const int32_t counts[2] = {2, 1};
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PRICES, 2, images), QOV_OK);
    EXPECT_TRUE(qovrcbfHasPartitions(r.c));
    // The counts are the number of values per position of each thread, 2 and 1, as they were
    // written. The two zeros stand where a base-cell load passes V and W, which a block of
    // positions' prices does not have.
    ASSERT_EQ(qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0), QOV_OK);
    EXPECT_EQ(qovrcbfGetNumDBlkParts(r.c, DBLK_PRICES), 2);
    for (int32_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        // Starts at a value other than QOV_OK, so that an accessor that did not set the status
        // could not pass the check below.
        QovStatus st = 1;
        const CbfPricesRec* x = qovrcbfGetPrices(r.c, p, &st);
        ASSERT_EQ(st, QOV_OK);
        ASSERT_NE(x, nullptr);
        const double base = p == 0 ? 100 : 200;
        EXPECT_EQ(x->N, 3);
        // The expected string needs its length spelled out: built from the literal alone it would
        // end at the zero byte in the middle.
        EXPECT_EQ(str(x->map, 3), std::string("\x1\x0\x1", 3));
        EXPECT_EQ(str(x->second, 3), std::string("\x0\x1\x1", 3));
        EXPECT_EQ(x->entries[1].offset, 6u) << "N times the earlier threads' value counts";
        EXPECT_EQ(x->entries[1].length, 1);
        for (size_t k = 0; k < 6; ++k) EXPECT_EQ(dbl(x->threadValues[0], k), base + static_cast<double>(k));
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(dbl(x->threadValues[1], k), base + 10 + static_cast<double>(k));
    }
    QovStatus st = 0;
    // The partitions are numbered 0 and 1, so 2 is the first one past the end. It must give null
    // and replace the status, which starts at 0 here.
    EXPECT_EQ(qovrcbfGetPrices(r.c, 2, &st), nullptr);
    EXPECT_EQ(st, TWVS4_DBLK_NOT_AVAIL);

    const Bytes cells = baseCellSlice();
    Ctx q(1, 0, 1);
    const CbfImage one = imageOf(cells);
    ASSERT_EQ(qovrcbfInitSlice(q.c, CBF_SLICE_PRICES, 1, &one), QOV_OK);
    // Base cells have no per-thread value counts, so counts is null and V = 2 and W = 1 describe
    // the rows instead. The reading context was created with baseCells set, matching the writer.
    ASSERT_EQ(qovrcbfLoadPriceDBlk(q.c, nullptr, 2, 1, 2, 0), QOV_OK);
    EXPECT_TRUE(qovrcbfHasBasecells(q.c));
    const CbfPricesRec* x = qovrcbfGetPrices(q.c, 0, &st);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->N, 2);
    EXPECT_EQ(x->K, 1);
    EXPECT_EQ(x->entries[0].length, 2);
    EXPECT_EQ(x->cellValues - cells.data(), 8 + 16 + 16) << "the values start at c + 16 + 16T";
    // The offset function must agree with the place the loader found, byte 40 for these two cells.
    // Another test uses that function to patch a value in an image.
    EXPECT_EQ(x->cellValues - cells.data(), qovrcfbCalcPriceValuesOffset(2, 1, 2));
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(dbl(x->cellValues, k), static_cast<double>(k + 1));
    EXPECT_EQ(i32(x->keys, 1), 12);
    EXPECT_EQ(str(x->records + 24, 24), std::string(24, '\x22'));
    EXPECT_EQ(i32(x->subCounts, 1), 2);
    EXPECT_EQ(i32(x->extras, 0), 41);
    ASSERT_EQ(x->H, 2);
    EXPECT_EQ(dbl(x->subValues, 1), 6.0);
    EXPECT_EQ(i32(x->subFirst, 0), 21);
    EXPECT_EQ(i32(x->subSecond, 1), 32);
    /* the base-cell accessor hands out the same places with V and W */
    CbfBasecells cb{};
    ASSERT_EQ(qovrcbfGetBasecells(q.c, 0, &cb), QOV_OK);
    EXPECT_EQ(cb.N, 2);
    EXPECT_EQ(cb.N2, 2);
    EXPECT_EQ(cb.V, 2u);
    EXPECT_EQ(cb.W, 1u);
    EXPECT_EQ(cb.K, 1);
    EXPECT_EQ(cb.map, x->map);
    EXPECT_EQ(cb.entries, x->entries);
    EXPECT_EQ(cb.cellValues, x->cellValues);
    EXPECT_EQ(cb.keys, x->keys);
    EXPECT_EQ(cb.records, x->records);
    EXPECT_EQ(cb.subCounts, x->subCounts);
    EXPECT_EQ(cb.extras, x->extras);
    EXPECT_EQ(cb.H, 2);
    EXPECT_EQ(cb.subValues, x->subValues);
    EXPECT_EQ(cb.subFirst, x->subFirst);
    EXPECT_EQ(cb.subSecond, x->subSecond);
    /* a partition the block lacks, a block of positions' prices and one not loaded give nothing */
    struct Case {
        // Partition 1 is past the single partition of q; r holds positions' prices, which is a
        // valid question with an empty answer and so gives QOV_OK; a null context has no block at
        // all.
        const CubeFileContext* c;
        int32_t partition;
        QovStatus want;
    } cases[] = {{q.c, 1, TWVS4_DBLK_NOT_AVAIL}, {r.c, 0, QOV_OK}, {nullptr, 0, TWVS4_DBLK_NOT_AVAIL}};
    Ctx unloaded(1, 0, 1);
    for (const Case& c : cases) {
        // cb still holds pointers from an earlier call or this 7. The accessor has to clear the
        // whole structure on these paths as well, or a caller would go on with places of another
        // block.
        cb.N = 7;
        EXPECT_EQ(qovrcbfGetBasecells(c.c, c.partition, &cb), c.want);
        EXPECT_EQ(cb.N, 0);
        EXPECT_EQ(cb.cellValues, nullptr);
        EXPECT_EQ(cb.entries, nullptr);
    }
    // Now the slice has its image but was not parsed, and the status changes with it:
    // TWVS4_CBFL_NOT_LOADED for a block that is there and waits for its load, against
    // TWVS4_DBLK_NOT_AVAIL for one that does not exist.
    ASSERT_EQ(qovrcbfInitSlice(unloaded.c, CBF_SLICE_PRICES, 1, &one), QOV_OK);
    EXPECT_EQ(qovrcbfGetBasecells(unloaded.c, 0, &cb), TWVS4_CBFL_NOT_LOADED);
    EXPECT_EQ(cb.subValues, nullptr);
}

TEST(CubeLoad, LevelsLoadInSliceOrderAndKeepSystemLevelKeys) {
    const Bytes levels = levelsSlice("aabbcc", "xyz");
    Ctx r(1, 0, 0, -1, 1);
    const CbfImage one = imageOf(levels);
    const int32_t widths[2] = {2, 3};
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 1, &one), QOV_OK);
    // A block begins where the one before it ended, and that is known only once the earlier block
    // has been parsed. A load out of order is refused and, as the later calls show, does no harm
    // to a load in the right order.
    EXPECT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 2, widths), TWVS4_CBFL_NOT_LOADED) << "CC_REZU before LEVEL_KEYS";
    EXPECT_EQ(qovrcbfLoadCptysDBlk(r.c, 0), TWVS4_CBFL_NOT_LOADED) << "CPTYS before MITIGATION";
    EXPECT_FALSE(qovrcbfIsDBlkLoaded(r.c, DBLK_CPTYS));
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 2), QOV_OK);
    // The block has 2 class variables and 3 are asked for, which has a status of its own. The next
    // line loads the same block with the right number, so the refusal leaves it loadable.
    EXPECT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 3, nullptr), TWVS4_CBFL_MISS_CCV);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 2, widths), QOV_OK);
    ASSERT_EQ(qovrcbfLoadMitigationsDBlk(r.c), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCptysDBlk(r.c, 0), QOV_OK);

    QovStatus st = 1;
    const CbfLevelKeysRec* lk = qovrcbfGetLevelKeys(r.c, 0, &st);
    ASSERT_NE(lk, nullptr);
    EXPECT_EQ(lk->R1, 2);
    EXPECT_EQ(lk->R2, 1);
    // first is stored by column, so index 0 is variable one in price row 0: 3 - 1 - 0 = 2. Index 1
    // is the same variable in row 1, and index 3 is variable two in row 1, whose single value has
    // the number 0.
    EXPECT_EQ(i32(lk->first, 0), 2) << "the first price row has the first variable's third value";
    EXPECT_EQ(i32(lk->first, 1), 1);
    EXPECT_EQ(i32(lk->first, 3), 0);
    EXPECT_EQ(i32(lk->second, 0), 0);
    EXPECT_EQ(i32(lk->second, 1), -1);
    EXPECT_EQ(lk->flag1 + lk->flag2, 2);
    int32_t n = 0, width = 0;
    const uint8_t* values = nullptr;
    ASSERT_EQ(qovrcbfGetCcRezuByVari(r.c, 0, &n, &values, &width), QOV_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(str(values, 6), "aabbcc");
    ASSERT_EQ(qovrcbfGetCcRezuByVari(r.c, 1, &n, &values, &width), QOV_OK);
    EXPECT_EQ(str(values, 3), "xyz");
    // A variable past the last one is not an error: the status is QOV_OK with a count of 0 and a
    // null pointer, so callers must look at the count before they read values.
    EXPECT_EQ(qovrcbfGetCcRezuByVari(r.c, 2, &n, &values, &width), QOV_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(qovrcbfGetSysLevKey(r.c, 0, 0, 2), 2) << "a key still -1 gives the value index";

    const CbfMitigationRec* m = qovrcbfGetMitigations(r.c, &st);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->A, 7);
    EXPECT_EQ(m->M, 3);
    EXPECT_EQ(str(m->rows, 6), "mmnnoo");
    EXPECT_EQ(i32(m->perRow, 2), 7);
    EXPECT_EQ(m->trailingCount, 3);
    EXPECT_EQ(i32(m->trailing, 1), 12);
    const CbfCptysRec* cp = qovrcbfGetCounterparties(r.c, 0, &st);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->J, 2);
    EXPECT_EQ(cp->Z, 3);
    EXPECT_EQ(str(cp->rows, 6), "abcdef");
    EXPECT_EQ(cp->S, 0.0);
    uint64_t end = 0;
    // Each block records how many bytes it took from a partition. Their sum must be the image
    // size, or some block read too little or left a gap before the next one.
    for (int32_t k : {DBLK_LEVEL_KEYS, DBLK_CC_REZU, DBLK_MITIGATION, DBLK_CPTYS}) end += r.c->blocks[k]->consumedPer[0];
    EXPECT_EQ(end, levels.size()) << "the four blocks take the whole slice";
}

TEST(CubeLoad, PositionsScenarioCashFlowsStatesParametersSchemasAndResults) {
    const Bytes positions = positionsSlice(), states = statesSlice(), params = parametersSlice(10),
                noParams = parametersSlice(6), schema = schemaSlice(), results = resultsSlice();
    {
        Ctx r(2, 0);
        const CbfImage one = imageOf(positions);
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_POSITIONS, 1, &one), QOV_OK);
        // SCEN_CF follows POSITIONS in the slice, so its start is unknown until POSITIONS is
        // loaded.
        EXPECT_EQ(qovrcbfLoadScenCFDBlk(r.c), TWVS4_CBFL_NOT_LOADED);
        ASSERT_EQ(qovrcbfLoadPositionsDBlk(r.c), QOV_OK);
        ASSERT_EQ(qovrcbfLoadScenCFDBlk(r.c), QOV_OK);
        QovStatus st = 1;
        const CbfPositionsRec* p = qovrcbfGetPositions(r.c, 0, &st);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->A, 5);
        EXPECT_EQ(p->R, 3);
        EXPECT_EQ(str(p->rows, 12), "p001p002p003");
        EXPECT_EQ(str(p->map, 3), "\x1\x2\x3");
        EXPECT_EQ(p->counts[0], 2);
        // The firsts are the running sum of the counts 2 and 1, so the second thread starts at row
        // 2.
        EXPECT_EQ(p->firsts[1], 2);
        const CbfScenCfRec* s = qovrcbfGetScenCFObjects(r.c, &st);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->O, 1);
        const CbfScenCfObjRec& o = s->objects[0];
        EXPECT_STREQ(o.name, "OBJ");
        EXPECT_EQ(o.valueBytes, 16);
        ASSERT_EQ(o.textCount, 2);
        EXPECT_STREQ(o.texts[1], "cde");
        EXPECT_EQ(i32(o.array, 1), 6);
        ASSERT_EQ(o.e, 1);
        EXPECT_EQ(str(o.entries[0], 3), "xyz");
        EXPECT_EQ(o.entryCounts[0], 2);
        EXPECT_EQ(i32(o.positions[0].keys2, 0), 8);
        EXPECT_EQ(i32(o.positions[0].ints, 0), 9);
        EXPECT_EQ(dbl(o.positions[0].values, 1), 2.5);
        EXPECT_EQ(str(o.trailing, 2), "tt");
        EXPECT_EQ(r.c->blocks[DBLK_POSITIONS]->consumedPer[0] + r.c->blocks[DBLK_SCEN_CF]->consumedPer[0],
                  positions.size());
    }
    {
        /* without partitions: STATES and PARAMETERS load, the others answer without loading, SCHEMAS refuses */
        Ctx r(2, 0);
        // One sample for each of the two threads. This is given before STATES is loaded, because
        // the split of the states over the threads follows from it.
        const int32_t samples[2] = {1, 1};
        ASSERT_EQ(qovrcbfInitSampleInfo(r.c, samples, 2), QOV_OK);
        const CbfImage s = imageOf(states), p = imageOf(params);
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_MKTSTATES, 1, &s), QOV_OK);
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PARAMETERS, 1, &p), QOV_OK);
        EXPECT_FALSE(qovrcbfHasPartitions(r.c));
        // Parameters are returned by value, and before the load they have neutral defaults: a
        // scalar of 1.0 and a null matrix. A caller need not ask first whether the block is
        // loaded.
        EXPECT_EQ(qovrcbfGetParameters(r.c).scalar, 1.0) << "not loaded yet";
        EXPECT_EQ(qovrcbfGetParameters(r.c).matrix, nullptr);
        ASSERT_EQ(qovrcbfLoadStatesDBlk(r.c), QOV_OK);
        ASSERT_EQ(qovrcbfLoadParametersDBlk(r.c), QOV_OK);
        // QOV_OK here does not mean that the block is there: without partitions the call has
        // nothing to do. Code that needs the positions must ask qovrcbfIsDBlkLoaded, as the next
        // line does.
        EXPECT_EQ(qovrcbfLoadPositionsDBlk(r.c), QOV_OK);
        EXPECT_FALSE(qovrcbfIsDBlkLoaded(r.c, DBLK_POSITIONS));
        EXPECT_EQ(qovrcbfLoadSchemaDBlk(r.c), TWVS4_DBLK_NOT_AVAIL);
        QovStatus st = 1;
        const CbfStatesRec* m = qovrcbfGetMktStates(r.c, &st);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->S, 2);
        EXPECT_EQ(dbl(m->base, 1), 2.0);
        // S = 2 values per state and 2 states per thread make 4 values for each thread. The base
        // state holds the first two values, thread 0 the next four, ending in 6, and thread 1 goes
        // on with 7.
        EXPECT_EQ(dbl(m->threads[0], 3), 6.0);
        EXPECT_EQ(dbl(m->threads[1], 0), 7.0);
        const CbfParametersRec pr = qovrcbfGetParameters(r.c);
        EXPECT_EQ(pr.c1, 3);
        EXPECT_EQ(dbl(pr.second, 1), 7.0);
        EXPECT_EQ(pr.scalar, 8.0);
    }
    {
        /* a run of another method leaves PARAMETERS empty: it loads as no parameters */
        Ctx r(1, 0);
        ASSERT_TRUE(noParams.empty());
        // Gives the empty image an address that is not null together with a size of 0, since
        // data() of an empty vector may be null.
        static const uint8_t nothing = 0;
        const CbfImage p{&nothing, 0};
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PARAMETERS, 1, &p), QOV_OK);
        ASSERT_EQ(qovrcbfLoadParametersDBlk(r.c), QOV_OK);
        EXPECT_EQ(qovrcbfGetParameters(r.c).c1, 0);
        EXPECT_EQ(qovrcbfGetParameters(r.c).scalar, 1.0);
    }
    {
        Ctx r(1, 0);
        const int32_t one[1] = {1};
        // One thread with one position, the shape the results were written with. It has to be
        // known before RESULTS is loaded, as the per-thread parts are found from it.
        ASSERT_EQ(qovrcbfInitPosInfo(r.c, one, 0), QOV_OK);
        const CbfImage s = imageOf(schema), res = imageOf(results);
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_RESULTS, 1, &res), QOV_OK);
        ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_SCHEMAS, 1, &s), QOV_OK);
        ASSERT_EQ(qovrcbfLoadSchemaDBlk(r.c), QOV_OK);
        ASSERT_EQ(qovrcbfLoadResultsDBlk(r.c), QOV_OK);
        QovStatus st = 1;
        const CbfSchemaRec* sc = qovrcbfGetSchema(r.c, &st);
        ASSERT_NE(sc, nullptr);
        EXPECT_STREQ(sc->name, "SC");
        ASSERT_EQ(sc->K, 2);
        EXPECT_STREQ(sc->names[1], "C1");
        // The alignment is counted from the start of the image and not as a memory address, so it
        // holds wherever the buffer happens to lie.
        EXPECT_EQ((sc->values[0] - schema.data()) % 8, 0) << "a type-1 column's values are 8-aligned";
        EXPECT_EQ(dbl(sc->values[0], 1), 2.0);
        EXPECT_EQ(str(sc->values[1], 6), "abcdef");
        const CbfResultRec* r1 = qovrcbfGetResults(r.c, &st);
        ASSERT_NE(r1, nullptr);
        EXPECT_STREQ(r1->name, "R1");
        EXPECT_EQ(r1->threadD[0], 1u);
        EXPECT_EQ(dbl(r1->threadSecond[0], 0), 3.0);
        EXPECT_EQ(str(r1->threadSecondBytes[0], 1), "\xbb");
        ASSERT_NE(r1->scenarios, nullptr);
        EXPECT_STREQ(r1->scenarios->second, "S2");
        EXPECT_EQ(r1->scenarios->before, 4);
        EXPECT_EQ(r1->scenarios->G, 2);
        EXPECT_EQ(dbl(r1->scenarios->threadValues[0], 1), 8.0);
        // Results form a list in the order of writing; the extra result hangs behind the
        // statement's own one.
        const CbfResultRec* ex = r1->next;
        ASSERT_NE(ex, nullptr);
        EXPECT_STREQ(ex->name, "X");
        ASSERT_EQ(ex->scenarios->G, 1) << "the extra result keeps the statement's horizon";
        EXPECT_EQ(i32(ex->scenarios->horizons, 0), 2);
        EXPECT_EQ(dbl(ex->scenarios->values, 0), 6.0);
        EXPECT_EQ(ex->scenarios->threadCounts[0], 1u);
        EXPECT_EQ(dbl(ex->scenarios->threadValues[0], 0), 8.0);
        EXPECT_EQ(str(ex->scenarios->threadFlags[0], 1), "\xcc");
        EXPECT_EQ(r.c->blocks[DBLK_RESULTS]->consumedPer[0], results.size());
    }
}

TEST(CubeLoad, LoadingOnceNewImagesWritingContextsAndAnotherThreadCount) {
    // Not const, unlike the other images, because a value in it is changed below after the first
    // load.
    Bytes a = pricesSlice(1);
    const Bytes b = pricesSlice(50);
    const int32_t counts[2] = {2, 1};
    {
        Ctx w(2, 1);
        EXPECT_EQ(qovrcbfLoadPriceDBlk(w.c, counts, 0, 0, 3, 0), TWVS4_DBLK_NOT_AVAIL) << "a writing context";
        EXPECT_EQ(qovrcbfLoadStatesDBlk(w.c), TWVS4_DBLK_NOT_AVAIL);
        EXPECT_EQ(qovrcbfLoadDBlkType(nullptr, DBLK_STATES), TWVS4_DBLK_NOT_AVAIL);
    }
    Ctx r(2, 0);
    CbfImage img = imageOf(a);
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PRICES, 1, &img), QOV_OK);
    ASSERT_EQ(qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0), QOV_OK);
    // The place of the first value for N = 3 without base cells. The test writes there directly,
    // behind the loader's back.
    const size_t at = static_cast<size_t>(qovrcfbCalcPriceValuesOffset(3, 0, 0));
    const double changed = 99;
    memcpy(a.data() + at, &changed, 8);
    ASSERT_EQ(qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0), QOV_OK);
    // The pointer lies inside the vector itself: loading made no copy, and the second load
    // returned QOV_OK without building new records. Passing null for the status is allowed here.
    EXPECT_EQ(qovrcbfGetPrices(r.c, 0, nullptr)->values, a.data() + at) << "parsed once, in place";
    img = imageOf(b);
    // Setting up a slice a second time succeeds but changes nothing, so the old image stays in
    // use. To replace images, qovrcbfSetSliceFileHandleRead is the call: it marks the block as not
    // loaded, and the next load reads the new bytes, here 50.
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PRICES, 1, &img), QOV_OK);
    EXPECT_EQ(qovrcbfGetPrices(r.c, 0, nullptr)->values, a.data() + at) << "a slice set up keeps its images";
    ASSERT_EQ(qovrcbfSetSliceFileHandleRead(r.c, CBF_SLICE_PRICES, 1, &img), QOV_OK);
    EXPECT_FALSE(qovrcbfIsDBlkLoaded(r.c, DBLK_PRICES));
    ASSERT_EQ(qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0), QOV_OK);
    EXPECT_EQ(dbl(qovrcbfGetPrices(r.c, 0, nullptr)->threadValues[0], 0), 50.0);

    /* a cube written by a node of another thread count is refused, naming both */
    Ctx t(2, 0);
    ASSERT_EQ(qovrcbfInitSlice(t.c, CBF_SLICE_PRICES, 1, &img), QOV_OK);
    // The writer's thread count is compared at load time, so it must be set before the load. The
    // image itself is fine and was just loaded by r; only the difference of 4 against 2 makes this
    // one fail.
    qovrcbfSetWriterThreads(t.c, 4);
    EXPECT_EQ(qovrcbfLoadPriceDBlk(t.c, counts, 0, 0, 3, 0), TWVS4_DBLK_NOT_AVAIL);
    EXPECT_NE(t.lastLine().find(L"4 pricing threads; this node runs 2"), std::wstring::npos) << t.lastLine();
    EXPECT_FALSE(qovrcbfIsDBlkLoaded(t.c, DBLK_PRICES));
}

/* Little-endian bytes of int32 values. */
Bytes ints(std::initializer_list<int32_t> v) {
    // The cast to an unsigned type makes the shift well defined for negative values. The lowest
    // byte goes first: 258 gives 02 01 00 00.
    Bytes b;
    for (int32_t x : v)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * k)));
    return b;
}
// Joins the parts without any padding, so a case has to spell out its own filler bytes, such as
// the five zeros that bring a 3-byte field to 8.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

/* Older POSITIONS layouts, written by hand: the currency list below 39, the even split below 50. */
TEST(CubeLoad, OlderPositionLayoutsFollowTheirVersion) {
    // Exactly representable in binary, so it can be compared with EXPECT_EQ after the trip through
    // bytes.
    const double rate = 1.25;
    Bytes rateBytes(8);
    memcpy(rateBytes.data(), &rate, 8);
    const Bytes head = cat({ints({4, 2, 5, 0}), text("aabbccddee")});   /* A, Z, R, 0; five rows of 2 */
    // Three threads share five rows. For 38 and 45 the image stores no split, so 5 / 3 = 1 row
    // each and the 2 left over go to the first threads: 2, 2, 1. The 113 image stores it after two
    // zeros: counts 1, 3, 1 and then firsts 0, 1, 4, deliberately not an even split.
    struct Case {
        int32_t version;
        Bytes image;
        std::vector<int32_t> counts, firsts;
        int32_t currencies;
    } cases[] = {
        {38, cat({head, ints({1, 0}), text("EUR"), Bytes(5, 0), rateBytes}), {2, 2, 1}, {0, 2, 4}, 1},
        {45, cat({head, ints({3, 3}), text("xyz"), Bytes(5, 0)}), {2, 2, 1}, {0, 2, 4}, 0},
        {113, cat({head, ints({0, 0, 1, 3, 1, 0, 1, 4})}), {1, 3, 1}, {0, 1, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        qovt::Kernel k;
        CubeFileContext* ctx = nullptr;
        // Made by hand and not through Ctx, which always uses CBF_FORMAT_VERSION. There is no
        // journal here, and the kernel is new for each case.
        ASSERT_EQ(qovrcbfInitCubeFiles(k.h, nullptr, 0, 3, 0, -1, c.version, 0, 0, 0, 0, &ctx), QOV_OK);
        const CbfImage img = imageOf(c.image);
        ASSERT_EQ(qovrcbfInitSlice(ctx, CBF_SLICE_POSITIONS, 1, &img), QOV_OK);
        ASSERT_EQ(qovrcbfLoadPositionsDBlk(ctx), QOV_OK);
        QovStatus st = 1;
        const CbfPositionsRec* p = qovrcbfGetPositions(ctx, 0, &st);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(str(p->rows, 10), "aabbccddee");
        EXPECT_EQ(std::vector<int32_t>(p->counts, p->counts + 3), c.counts);
        EXPECT_EQ(std::vector<int32_t>(p->firsts, p->firsts + 3), c.firsts);
        EXPECT_EQ(p->currencyCount, c.currencies);
        if (c.currencies > 0) {
            EXPECT_EQ(str(p->currencyCodes, 3), "EUR");
            EXPECT_EQ(dbl(p->currencyValues, 0), 1.25);
        }
        // The start value -1 shows that the count is really set, also to 0 in the versions without
        // a currency list, where both pointers must stay null.
        int32_t count = -1;
        const uint8_t* codes = nullptr;
        const uint8_t* values = nullptr;
        ASSERT_EQ(qovrcbfGetPosCurrencies(ctx, &count, &codes, &values), QOV_OK);
        EXPECT_EQ(count, c.currencies);
        if (c.currencies > 0) {
            EXPECT_EQ(str(codes, 3), "EUR");
            EXPECT_EQ(dbl(values, 0), 1.25);
        } else {
            EXPECT_EQ(codes, nullptr);
            EXPECT_EQ(values, nullptr);
        }
        if (c.version == 45) {
            EXPECT_EQ(str(p->map, 3), "xyz");
        }
        // The parser must use up exactly the bytes of the layout of its version; reading an older
        // image by the rules of another one would stop short or run over.
        EXPECT_EQ(ctx->blocks[DBLK_POSITIONS]->consumedPer[0], c.image.size());
        // The context has to go while the kernel of this round of the loop still exists.
        qovrdbReleaseCubeFiles(&ctx);
    }
}

/*
** Every shorter image of each slice fails to load with the failure of a
** damaged block (never the answer of a block the cube does not hold), and
** a few hundred mutated ones give either a load or that failure: never a
** read past the image (the sanitizer build checks every one).
*/
TEST(CubeLoad, TruncatedAndMutatedImagesGiveAStatusNeverARead) {
    // T and baseCells repeat what the writing function used. With other values even the undamaged
    // image would be read by the wrong shape.
    struct Slice {
        const char* what;
        Bytes bytes;
        int32_t slice;
        int32_t T;
        int32_t baseCells;
    } slices[] = {
        {"prices", pricesSlice(1), CBF_SLICE_PRICES, 2, 0},
        {"base cells", baseCellSlice(), CBF_SLICE_PRICES, 1, 1},
        {"levels", levelsSlice("aabbcc", "xyz"), CBF_SLICE_LEVELS, 1, 0},
        {"positions", positionsSlice(), CBF_SLICE_POSITIONS, 2, 0},
        {"states", statesSlice(), CBF_SLICE_MKTSTATES, 2, 0},
        {"parameters", parametersSlice(10), CBF_SLICE_PARAMETERS, 1, 0},
        {"schemas", schemaSlice(), CBF_SLICE_SCHEMAS, 1, 0},
        {"results", resultsSlice(), CBF_SLICE_RESULTS, 1, 0},
    };
    /* load every kind of the slice; the status of the first failure; edges gets where each later block began */
    auto loadAll = [](const Slice& s, const Bytes& image, std::vector<size_t>* edges = nullptr) {
        // Every image gets a fresh context, since a loaded or failed block would otherwise
        // influence the next attempt.
        Ctx r(s.T, 0, s.baseCells, -1, 1);
        const int32_t counts[2] = {2, 1}, samples[2] = {1, 1}, one[1] = {1}, widths[2] = {2, 3};
        qovrcbfInitSampleInfo(r.c, samples, 2);
        // The results were written for one thread with one position; the other slices use the
        // usual 2 and 1.
        qovrcbfInitPosInfo(r.c, s.slice == CBF_SLICE_RESULTS ? one : counts, 0);
        const CbfImage img{image.data(), image.size()};
        if (s.slice == CBF_SLICE_SCHEMAS) {
            const CbfImage none{nullptr, 0};
            qovrcbfInitSlice(r.c, CBF_SLICE_PRICES, 1, &none);   /* partitions, so SCHEMAS can be reached */
        }
        EXPECT_EQ(qovrcbfInitSlice(r.c, s.slice, 1, &img), QOV_OK);
        QovStatus st = QOV_OK;
        switch (s.slice) {
            case CBF_SLICE_PRICES: st = qovrcbfLoadPriceDBlk(r.c, s.baseCells ? nullptr : counts, 2, 1, 3, 0); break;
            case CBF_SLICE_LEVELS:
                // Each load needs the block before it, so the chain stops at the first failure and
                // st keeps the status of that block, not of a later one refused as a consequence.
                if ((st = qovrcbfLoadLevKeyDBlk(r.c, 2)) == QOV_OK && (st = qovrcbfLoadCCRezuDBlk(r.c, 2, widths)) == QOV_OK &&
                    (st = qovrcbfLoadMitigationsDBlk(r.c)) == QOV_OK)
                    st = qovrcbfLoadCptysDBlk(r.c, 0);
                break;
            case CBF_SLICE_POSITIONS:
                if ((st = qovrcbfLoadPositionsDBlk(r.c)) == QOV_OK) st = qovrcbfLoadScenCFDBlk(r.c);
                break;
            case CBF_SLICE_MKTSTATES: st = qovrcbfLoadStatesDBlk(r.c); break;
            case CBF_SLICE_PARAMETERS: st = qovrcbfLoadParametersDBlk(r.c); break;
            case CBF_SLICE_SCHEMAS: st = qovrcbfLoadSchemaDBlk(r.c); break;
            default: st = qovrcbfLoadResultsDBlk(r.c); break;
        }
        // The slice's row lists its blocks in file order. Adding up the bytes consumed gives the
        // start of every block but the first; for the levels the first edge is 32, the length of
        // LEVEL_KEYS. Nothing is recorded unless every load worked.
        const CubeSliceRow& row = CBF_SLICES[s.slice];
        for (int32_t b = 0, at = 0; edges != nullptr && st == QOV_OK && b + 1 < row.blockCount; ++b)
            edges->push_back(at += static_cast<int32_t>(r.c->blocks[row.blocks[b]]->consumedPer[0]));
        return st;
    };
    // A fixed seed makes every run try the same images, so a failure can be repeated. The numbers
    // are used directly, as the sequence of mt19937 is set by the standard while that of the
    // distributions is not.
    std::mt19937 rng(20261227);
    for (const Slice& s : slices) {
        SCOPED_TRACE(s.what);
        std::vector<size_t> edges;
        // The whole image must load first: it proves that the set-up fits the slice, so later
        // failures come from the damage, and it fills edges for the cuts.
        ASSERT_EQ(loadAll(s, s.bytes, &edges), QOV_OK);
        // Starts at 1 because no bytes at all is a case of its own: an empty PARAMETERS image, for
        // one, loads as no parameters.
        for (size_t n = 1; n < s.bytes.size(); ++n) {
            /* a copy of exactly n bytes on the heap, so that any read beyond it is caught */
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(n));
            /* an image that ends where a later block would begin does not hold that block */
            const bool edge = std::find(edges.begin(), edges.end(), n) != edges.end();
            // A cut at 32 bytes of the levels leaves LEVEL_KEYS whole and no CC_REZU, hence
            // TWVS4_DBLK_NOT_AVAIL; at 31 or 33 a block is cut in its middle and the answer is
            // TWVS4_CBFL_NOT_LOADED.
            EXPECT_EQ(loadAll(s, cut), edge ? TWVS4_DBLK_NOT_AVAIL : TWVS4_CBFL_NOT_LOADED)
                << n << " of " << s.bytes.size() << " bytes";
        }
        for (int32_t k = 0; k < 300; ++k) {
            Bytes m = s.bytes;
            const int32_t flips = 1 + static_cast<int32_t>(rng() % 3);
            for (int32_t f = 0; f < flips; ++f) {
                const uint32_t pick = rng();
                // The extreme bytes aim at counts: as the top byte of a little-endian int32, 0xFF
                // makes it negative and 0x7F makes it huge. The remaining third of the picks gives
                // a random byte.
                m[pick % m.size()] = static_cast<uint8_t>(pick % 3 == 0 ? 0xFF : (pick % 3 == 1 ? 0x7F : rng()));
            }
            const QovStatus st = loadAll(s, m);
            // QOV_OK is a proper outcome too, because a change may hit a price or a name that the
            // loader has no way to judge.
            EXPECT_TRUE(st == QOV_OK || st == TWVS4_CBFL_NOT_LOADED || st == TWVS4_DBLK_NOT_AVAIL) << std::hex << st;
        }
    }
}

/*
** A damaged block fails its load with TWVS4_CBFL_NOT_LOADED, stays not
** loaded and leaves one error line that names the block and the file the
** slice was read from: images cut inside a block or whose counts point
** past their end, for the blocks the Captain reads first; and prices
** whose bytes are all there but cannot be: a flag per position that is
** neither 0 nor 1, two counts of positions that differ; and level keys
** whose number is not one of their class variable's values.
*/
TEST(CubeLoad, ADamagedBlockFailsNamingItsBlockAndFile) {
    // Takes the image by value and returns the changed copy, so the good image can serve several
    // cases. The four bytes must lie inside it, as the offset is not checked.
    auto put32 = [](Bytes b, size_t at, int32_t v) {
        memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    const Bytes levels = levelsSlice("aabbcc", "xyz"), prices = pricesSlice(1), positions = positionsSlice();
    // Offsets into the levels follow from the 8-byte head and 4-byte keys: 16 is key (16 - 8) / 4
    // = 2, variable two in the first price row; 12 is key 1, variable one in the second; 28 is key
    // 5, variable two in the position row. The messages count rows and variables from 1. Such a
    // key passes LEVEL_KEYS and fails in CC_REZU, where the number of values becomes known.
    struct Case {
        const char* what;
        Bytes image;
        int32_t slice;
        int32_t kind; /* the kind that fails */
        const wchar_t* block;
        const wchar_t* says = L"bytes) is shorter than its counts";
    } cases[] = {
        /* LEVEL_KEYS takes 8 + 4 K (R1 + R2) = 32 bytes: a cut at 40 falls inside CC_REZU */
        {"levels cut inside CC_REZU", cut(levels, 40), CBF_SLICE_LEVELS, DBLK_CC_REZU, L"CC_REZU"},
        {"levels cut by the last byte", cut(levels, levels.size() - 1), CBF_SLICE_LEVELS, DBLK_CPTYS, L"CPTYS"},
        {"level keys counting rows past the image", put32(levels, 0, 1000000), CBF_SLICE_LEVELS, DBLK_LEVEL_KEYS,
         L"LEVEL_KEYS"},
        {"prices cut to half", cut(prices, prices.size() / 2), CBF_SLICE_PRICES, DBLK_PRICES, L"PRICES"},
        {"prices counting positions past the image", put32(prices, 0, 1 << 28), CBF_SLICE_PRICES, DBLK_PRICES,
         L"PRICES"},
        {"positions counting rows past the image", put32(positions, 8, 1 << 20), CBF_SLICE_POSITIONS, DBLK_POSITIONS,
         L"POSITIONS"},
        /* N = 3: the base-case flags at 8, the mitigant flags at 16 */
        {"prices with a base-case flag of 2", put32(prices, 8, 2), CBF_SLICE_PRICES, DBLK_PRICES, L"PRICES",
         L"(partition 0) is damaged: a position's base-case flag is neither 0 nor 1."},
        {"prices with a mitigant flag of 0x80", put32(prices, 16, 0x80), CBF_SLICE_PRICES, DBLK_PRICES, L"PRICES",
         L"(partition 0) is damaged: a position's mitigant flag is neither 0 nor 1."},
        {"prices whose second count differs", put32(prices, 4, 2), CBF_SLICE_PRICES, DBLK_PRICES, L"PRICES",
         L"(partition 0) is damaged: its two counts of positions differ."},
        /* the level keys from 8: a column per variable, price rows 2 and 1 then a position row; values 3 and 1 */
        {"a price row's level past its variable's values", put32(levels, 16, 1), CBF_SLICE_LEVELS, DBLK_CC_REZU,
         L"CC_REZU",
         L"is damaged: row 1 of its price rows gives class variable 2 the level number 1, outside its 1 values."},
        {"a price row's level below -1", put32(levels, 12, -2), CBF_SLICE_LEVELS, DBLK_CC_REZU, L"CC_REZU",
         L"row 2 of its price rows gives class variable 1 the level number -2, outside its 3 values."},
        {"a position row's extreme level", put32(levels, 28, 0x7FFFFFFF), CBF_SLICE_LEVELS, DBLK_CC_REZU, L"CC_REZU",
         L"row 1 of its position rows gives class variable 2 the level number 2147483647, outside its 1 values."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The levels were written for one thread, the prices and positions for two.
        Ctx r(k.slice == CBF_SLICE_LEVELS ? 1 : 2, 0, 0, -1, 1);
        const int32_t counts[2] = {2, 1}, samples[2] = {1, 1}, widths[2] = {2, 3};
        qovrcbfInitSampleInfo(r.c, samples, 2);
        qovrcbfInitPosInfo(r.c, counts, 0);
        const CbfImage img = imageOf(k.image);
        ASSERT_EQ(qovrcbfInitSlice(r.c, k.slice, 1, &img), QOV_OK);
        ASSERT_EQ(qovrcbfSetSliceName(r.c, k.slice, "/cubes/run_C000000_slice"), QOV_OK);
        // Taken after the set-up, so that lines written by it do not count towards the one line
        // expected for the failure.
        const int64_t before = r.jnl->lineCount(r.jnl);
        QovStatus st = QOV_OK;
        if (k.slice == CBF_SLICE_PRICES) st = qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0);
        if (k.slice == CBF_SLICE_POSITIONS) st = qovrcbfLoadPositionsDBlk(r.c);
        // The conditions run the loads in slice order and stop at the first failure, so a case can
        // fail in any of the four blocks and still leave a single line.
        if (k.slice == CBF_SLICE_LEVELS && (st = qovrcbfLoadLevKeyDBlk(r.c, 2)) == QOV_OK &&
            (st = qovrcbfLoadCCRezuDBlk(r.c, 2, widths)) == QOV_OK && (st = qovrcbfLoadMitigationsDBlk(r.c)) == QOV_OK)
            st = qovrcbfLoadCptysDBlk(r.c, 0);
        EXPECT_EQ(st, TWVS4_CBFL_NOT_LOADED) << std::hex << st;
        EXPECT_FALSE(qovrcbfIsDBlkLoaded(r.c, k.kind));
        EXPECT_EQ(r.jnl->lineCount(r.jnl), before + 1) << "one line for the failure";
        const std::wstring line = r.lastLine();
        EXPECT_NE(line.find(std::wstring(L"The ") + k.block + L" block of the cube file /cubes/run_C000000_slice"),
                  std::wstring::npos)
            << std::string(line.begin(), line.end());
        EXPECT_NE(line.find(k.says), std::wstring::npos) << std::string(line.begin(), line.end());
    }
    /* without a file name the line names the partition; an empty written slice names its first block */
    Ctx r(2, 0);
    const Bytes half = cut(prices, prices.size() / 2);
    const CbfImage img = imageOf(half);
    const int32_t counts[2] = {2, 1};
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_PRICES, 1, &img), QOV_OK);
    EXPECT_EQ(qovrcbfLoadPriceDBlk(r.c, counts, 0, 0, 3, 0), TWVS4_CBFL_NOT_LOADED);
    EXPECT_NE(r.lastLine().find(L"The PRICES block of partition 0 of the cube file"), std::wstring::npos);
    ASSERT_EQ(qovrcbfSetSliceName(r.c, CBF_SLICE_LEVELS, "/cubes/run_levmap"), QOV_OK);
    // An empty slice has no bytes to tell which block is missing, so the message names the first
    // one and gives the size as 0 bytes. The call itself returns the failure status for its caller
    // to pass on.
    EXPECT_EQ(qovrcbfEmptySlice(r.c, CBF_SLICE_LEVELS), TWVS4_CBFL_NOT_LOADED);
    EXPECT_NE(r.lastLine().find(L"The LEVEL_KEYS block of the cube file /cubes/run_levmap (partition 0, 0 bytes)"),
              std::wstring::npos);
    EXPECT_EQ(qovrcbfEmptySlice(nullptr, CBF_SLICE_LEVELS), 0x803FC009u);
    /* the kept positions a level map's head counts, which stand for a positions file holding them */
    const Bytes kept = levelsSlice("aabbcc", "xyz");
    // The head takes 8 bytes, so 7 are one too few and count as no kept rows, just like an empty
    // or a null image. The whole image gives 1, the single position row.
    const CbfImage whole = imageOf(kept), head{kept.data(), 7}, none{nullptr, 0};
    EXPECT_EQ(qovrcbfLevelsKeptRows(&whole), 1);
    EXPECT_EQ(qovrcbfLevelsKeptRows(&head), 0);
    EXPECT_EQ(qovrcbfLevelsKeptRows(&none), 0);
    EXPECT_EQ(qovrcbfLevelsKeptRows(nullptr), 0);
}

/*
** The size check of a market-state file before any query reads it: the
** 16-byte head, the base state and whole states of S values, as many as
** the run's states when they are known.
*/
TEST(CubeLoad, AMarketStateImageMustHoldWholeStates) {
    const Bytes states = statesSlice(); /* S = 2, the base state and 4 states: 16 + 8 x 2 x 5 bytes */
    ASSERT_EQ(states.size(), 96u);
    // Builds an image with the value count S in the first four bytes and zeros everywhere else,
    // for counts that the writer would not produce.
    auto head = [](int32_t S, size_t body) {
        Bytes b(16 + body, 0);
        memcpy(b.data(), &S, 4);
        return b;
    };
    // A state of S = 2 takes 16 bytes, so 48 bytes are the head, the base state and one more
    // state, 56 end in the middle of a state and 80 lack the last one. A states value of -1 means
    // that the number is not known, and then only whole states are asked for.
    const struct Case {
        const char* what;
        Bytes image;
        int64_t states;
        bool fits;
    } cases[] = {
        {"as written, states unknown", states, -1, true},
        {"as written, its 4 states", states, 4, true},
        {"as written, 5 states asked", states, 5, false},
        {"cut by the last byte", Bytes(states.begin(), states.end() - 1), -1, false},
        {"cut by one state", Bytes(states.begin(), states.end() - 16), 4, false},
        {"cut to half, its 4 states", Bytes(states.begin(), states.begin() + 48), 4, false},
        {"cut inside a state", Bytes(states.begin(), states.begin() + 56), -1, false},
        /* a cut on a state's edge leaves whole states: only the run's state count tells it */
        {"cut on a state's edge, states unknown", Bytes(states.begin(), states.begin() + 48), -1, true},
        {"only the head", Bytes(states.begin(), states.begin() + 16), -1, false},
        {"shorter than the head", Bytes(states.begin(), states.begin() + 12), -1, false},
        {"empty", Bytes{}, -1, false},
        {"no values and nothing after the head", head(0, 0), -1, true},
        {"no values but bytes after the head", head(0, 8), -1, false},
        {"a negative value count", head(-2, 32), -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ctx r(2, 0);
        // Only the name is set, for the message; the check works on the image it is given, and no
        // slice has to be set up or loaded for it.
        ASSERT_EQ(qovrcbfSetSliceName(r.c, CBF_SLICE_MKTSTATES, "/cubes/run_mktsts"), QOV_OK);
        const CbfImage img{k.image.empty() ? nullptr : k.image.data(), k.image.size()};
        const int64_t before = r.jnl->lineCount(r.jnl);
        EXPECT_EQ(qovrcbfCheckStatesImage(r.c, &img, k.states), k.fits ? QOV_OK : TWVS4_CBFL_NOT_LOADED);
        // A fitting image leaves the journal alone, and one that does not fit adds exactly one
        // line.
        EXPECT_EQ(r.jnl->lineCount(r.jnl), before + (k.fits ? 0 : 1));
        if (!k.fits) {
            EXPECT_NE(r.lastLine().find(L"The STATES block of the cube file /cubes/run_mktsts"), std::wstring::npos);
        }
    }
}

TEST(CcMapIter, WalksOneVariableAcrossPartitionsAndSetsItsKeys) {
    /* variable 0 has values in partitions 0 and 2 only; variable 1 only in partition 1 */
    const Bytes p0 = levelsSlice("aabb", ""), p1 = levelsSlice("", "xyzuvw"), p2 = levelsSlice("ccddee", "");
    Ctx r(1, 0, 0, -1, 1);
    const CbfImage images[3] = {imageOf(p0), imageOf(p1), imageOf(p2)};
    const int32_t widths[2] = {2, 3};
    CcMapIter* it = nullptr;
    // Without partitions there is nothing to walk, which is no error: QOV_OK with a null iterator.
    // Callers have to test the pointer as well as the status.
    EXPECT_EQ(qovrcbInitCcMapIter(r.c, 0, &it), QOV_OK) << "no partitions yet";
    EXPECT_EQ(it, nullptr);
    ASSERT_EQ(qovrcbfInitSlice(r.c, CBF_SLICE_LEVELS, 3, images), QOV_OK);
    EXPECT_EQ(qovrcbInitCcMapIter(r.c, 0, &it), TWVS4_DBLK_NOT_AVAIL) << "CC_REZU not loaded";
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(r.c, 2), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(r.c, 2, widths), QOV_OK);
    // The variables are 0 and 1; one past the last gives a status here, while
    // qovrcbfGetCcRezuByVari answers the same question with QOV_OK and no values.
    EXPECT_EQ(qovrcbInitCcMapIter(r.c, 2, &it), TWVS4_DBLK_NOT_AVAIL);

    // The iterator stands on the first value right after its creation, so the loop reads, sets the
    // key and only then steps on; done becomes nonzero when no value is left. Each entry of the
    // result is the value followed by its partition.
    auto walk = [&](int32_t j, int32_t firstKey) {
        std::string seen;
        CcMapIter* i = nullptr;
        EXPECT_EQ(qovrcbInitCcMapIter(r.c, j, &i), QOV_OK);
        int32_t done = 0, key = firstKey;
        while (i != nullptr && done == 0) {
            const uint8_t* v = nullptr;
            EXPECT_EQ(qovrcbCcMapIterGetValue(i, &v), QOV_OK);
            seen += str(v, static_cast<size_t>(widths[j])) + std::to_string(i->partition) + " ";
            // Gives the values consecutive keys in walking order. For variable 0 from 100 on,
            // partition 0 gets 100 and 101 and partition 2 gets 102 to 104.
            EXPECT_EQ(qovrcbCcMapIterSetSysLevKey(i, key++), QOV_OK);
            EXPECT_EQ(qovrcbCcMapIterNext(i, &done), QOV_OK);
        }
        // Releasing also sets the caller's pointer to null.
        qovrcbReleaseCcMapIter(&i);
        EXPECT_EQ(i, nullptr);
        return seen;
    };
    EXPECT_EQ(walk(0, 100), "aa0 bb0 cc2 dd2 ee2 ") << "partition 1 holds no value of variable 0 and is skipped";
    EXPECT_EQ(walk(1, 200), "xyz1 uvw1 ");
    // The arguments are the variable, the partition and the index of the value inside that
    // partition, not the position in the walk.
    EXPECT_EQ(qovrcbfGetSysLevKey(r.c, 0, 2, 2), 104) << "the third value of partition 2";
    EXPECT_EQ(qovrcbfGetSysLevKey(r.c, 1, 1, 1), 201);
    EXPECT_EQ(qovrcbfGetSysLevKey(r.c, 0, 1, 0), 0) << "no such value: the index itself";

    // The odd start value shows that a call on a null iterator leaves done as it was, so a loop
    // must also check the status. Getting a value behaves differently: it sets the pointer to
    // null.
    int32_t done = 7;
    EXPECT_EQ(qovrcbCcMapIterNext(nullptr, &done), TWVS4_CCMAPITER_NOT_AVAIL);
    EXPECT_EQ(done, 7);
    const uint8_t* v = reinterpret_cast<const uint8_t*>("x");
    EXPECT_EQ(qovrcbCcMapIterGetValue(nullptr, &v), TWVS4_CCMAPITER_NOT_AVAIL);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(qovrcbCcMapIterSetSysLevKey(nullptr, 1), TWVS4_CCMAPITER_NOT_AVAIL);
    // Releasing through a null pointer is allowed and does nothing that the caller would have to
    // check.
    qovrcbReleaseCcMapIter(nullptr);
}

}  // namespace
