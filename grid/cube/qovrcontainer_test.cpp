/*
** The rows container over every source kind: price rows in memory, in a
** scripted file object and in a chain of price blocks, base cells given
** directly and built from a cube of two partitions, positions and
** counterparties given directly and from cubes; the walk, the end of a
** pass, seeks, loading twice; thread parts in sequence and in step; level
** keys and class-variable values through the cube; collateral flags,
** score rows and the refusals; allocation failures; price rows of a mapped
** file walked in bounded memory.
*/
#include "grid/cube/qovrcontainer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/pricing/qovrsk.h"
#include "qov/hostapi.h"

namespace {

using cbftest::Bytes;
using cbftest::CubeCtxOn;
using cbftest::MemFile;

// A null pointer gives an empty string, so the result of a getter that may answer null can be
// compared directly: row 0 of variable 1 has no class value and matches "".
std::string bytesOf(const void* p, size_t n) { return p != nullptr ? std::string(static_cast<const char*>(p), n) : ""; }
// Appends the 8 raw bytes of each double, so later comparisons are bit for bit rather than
// numeric: 0.0 and -0.0 differ, and a NaN equals the same NaN.
std::string dblBytes(std::initializer_list<double> v) {
    std::string s;
    for (double d : v) s.append(reinterpret_cast<const char*>(&d), 8);
    return s;
}

/* Everything one source kind needs to stay alive while its container is read. */
struct Source {
    // First member, so destroyed last: the iterators' pool, the container and the cube all come
    // from this kernel's handle.
    qovt::Kernel k;
    QOVPool* pool = nullptr;                       /* the iterators' */
    RowsContainer* rc = nullptr;
    // Builders give inner arrays their final size before handing out data() pointers. Growing one
    // after the load could move the rows under the pointers the load was given.
    std::vector<std::vector<double>> doubles;
    std::vector<Bytes> bytes;
    std::vector<PriceBlock> blocks;
    std::vector<BaseCell> cells;
    // Also a marker: the walk test takes a null file to mean that each row has an address of its
    // own that stays the same between passes.
    std::unique_ptr<MemFile> file;
    // Also a marker: when set, the second load of the walk test goes through this same cube
    // instead of a direct load.
    std::unique_ptr<CubeCtxOn> cube;
    // Its length is the row count the container must report, over all partitions.
    std::vector<std::string> expected;             /* thread 0's rows, as bytes */
    size_t compare = 0;                            /* bytes of a row compared */
    Source() {
        QOVPoolParams pp{};
        // Iterators get a pool apart from the container's, so that its size falling back to 0
        // proves that every iterator gave its memory back.
        pool = k.h->qovPoolCreate(k.h, &pp, L"iterators", nullptr);
    }
    // The container goes before the cube whose blocks it was loaded from, and both before the
    // kernel. A test may have released rc itself: the release cleared the pointer, so this call
    // finds null.
    ~Source() {
        qovrrcReleaseRowsContainer(&rc);
        cube.reset();
        if (pool != nullptr) pool->destroy(pool);
    }
    // ASSERT_EQ returns from this function only, not from the caller, so a failed creation leaves
    // rc null and the test has to notice that itself.
    void make(int32_t requested, int32_t threads) {
        ASSERT_EQ(qovrrcInitRowsContainer(k.h, nullptr, requested, threads, 0, &rc), QOV_OK);
    }
};

/* Level-key columns of direct price loads (one class variable, up to 8 rows). */
const int32_t kLevels[8] = {0, 1, 2, 3, 4, 5, 6, 7};
// One column pointer per class variable. The loads pass 8 levels per column for 5 or 7 rows, so
// each row has a stored level.
const int32_t* kLevelCols[1] = {kLevels};

/* Price row r of thread t: L values 100 t + 10 r + k. */
double price(int32_t t, int32_t r, int32_t k) { return 100.0 * t + 10.0 * r + k; }

// Expects thread 0's rows only. Row 3 with L = 2 becomes the bytes of 30 and 31. With fewer than
// 10 rows and 10 values no two values coincide, so a read one row off shows.
void priceExpect(Source& s, int32_t rows, int32_t L) {
    for (int32_t r = 0; r < rows; ++r) {
        std::string e;
        for (int32_t k = 0; k < L; ++k) e += dblBytes({price(0, r, k)});
        s.expected.push_back(e);
    }
    // In bytes, not doubles: L = 2 compares 16 bytes. It has to equal the length of each expected
    // string.
    s.compare = 8 * static_cast<size_t>(L);
}

/* Prices of 5 rows of 2 values in memory, thread 1 with 1 value. */
void pricesInMemory(Source& s) {
    s.make(RC_REQ_PRICES, 2);
    s.doubles.resize(2);
    // The rows lie back to back per thread: thread 0 holds 0, 1, 10, 11, 20 and so on, thread 1
    // holds 100, 110, 120, 130, 140.
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t k = 0; k < 2; ++k) s.doubles[0].push_back(price(0, r, k));
        s.doubles[1].push_back(price(1, r, 0));
    }
    // The kind selects which pointer counts: 1 reads the fourth field, the rows in memory, and the
    // file and chain fields stay null.
    const CbfPriceSource src[2] = {{1, 0, nullptr, s.doubles[0].data(), nullptr, -1}, {1, 0, nullptr, s.doubles[1].data(), nullptr, -1}};
    // Thread 1 starts at offset 2, where thread 0's two values end.
    const ThreadRowLayout lay[2] = {{0, 2, 0, 0, 0}, {2, 1, 0, 0, 0}};
    ASSERT_EQ(qovrrcLoadFromPrices(s.rc, 5, src, lay, nullptr, nullptr, kLevelCols, 1, 8), QOV_OK);
    priceExpect(s, 5, 2);
}

/* The same rows in a price utility file of thread 0 (the scripted file object). */
void pricesInFile(Source& s) {
    s.make(RC_REQ_PRICES, 1);
    s.file = std::make_unique<MemFile>();
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t k = 0; k < 3; ++k) {
            const double v = price(0, r, k);
            // The current size is the write offset, so each put appends. Five rows of 3 doubles
            // make 120 bytes, row r starting at 24 r.
            s.file->put(static_cast<int64_t>(s.file->bytes.size()), &v, 8);
        }
    const CbfPriceSource src[1] = {{0, 0, s.file->file(), nullptr, nullptr, -1}};
    const ThreadRowLayout lay[1] = {{0, 3, 0, 0, 0}};
    ASSERT_EQ(qovrrcLoadFromPrices(s.rc, 5, src, lay, nullptr, nullptr, kLevelCols, 1, 8), QOV_OK);
    priceExpect(s, 5, 3);
}

/* Seven rows in a chain of three blocks holding 2, 3 and 2 rows (capacity 4). */
void pricesInChain(Source& s) {
    s.make(RC_REQ_PRICES, 1);
    s.doubles.resize(3);
    // Sized before the loop because each block stores a pointer to the next element, and a later
    // resize would break those links.
    s.blocks.resize(3);
    // No block is full, so the walk has to leave a block at its used count and not at its
    // capacity: rows 2 and 5 are the first rows of the second and third block.
    const int32_t used[3] = {2, 3, 2};
    int32_t r = 0;
    for (int32_t b = 0; b < 3; ++b) {
        // Room for 4 rows of 2 values. The unused rows stay 0.0, so stepping into one after row 1
        // would give 0, 0 instead of 20, 21.
        s.doubles[static_cast<size_t>(b)].assign(8, 0.0);
        // r runs on across the blocks while i restarts in each, so the values number the rows of
        // the whole chain.
        for (int32_t i = 0; i < used[b]; ++i, ++r)
            for (int32_t k = 0; k < 2; ++k) s.doubles[static_cast<size_t>(b)][static_cast<size_t>(2 * i + k)] = price(0, r, k);
        s.blocks[static_cast<size_t>(b)] = {s.doubles[static_cast<size_t>(b)].data(), 4, used[b], b < 2 ? &s.blocks[static_cast<size_t>(b) + 1] : nullptr};
    }
    // Only the first block is given. The others are reached through the next links, and the null
    // link of the last one ends the chain.
    const CbfPriceSource src[1] = {{2, 0, nullptr, nullptr, s.blocks.data(), -1}};
    const ThreadRowLayout lay[1] = {{0, 2, 0, 0, 0}};
    ASSERT_EQ(qovrrcLoadFromPrices(s.rc, 7, src, lay, nullptr, nullptr, kLevelCols, 1, 8), QOV_OK);
    priceExpect(s, 7, 2);
}

/* Four base cells of two threads (offsets 0 and 2), given as a list, with the index. */
void baseCellsDirect(Source& s) {
    // There is no requested kind for base cells. The container is asked for as prices, and the
    // load turns its data kind into RC_BASECELLS.
    s.make(RC_REQ_PRICES, 2);
    s.doubles.resize(4);
    // resize value-initialises the cells, so the keys, position entries and statistics that are
    // not set below are null or zero.
    s.cells.resize(4);
    for (int32_t c = 0; c < 4; ++c) {
        // One value row serves both threads: cell 3 holds 30, 31 for thread 0 at offset 0 and 130
        // for thread 1 at offset 2.
        s.doubles[static_cast<size_t>(c)] = {price(0, c, 0), price(0, c, 1), price(1, c, 0)};
        s.cells[static_cast<size_t>(c)].values = s.doubles[static_cast<size_t>(c)].data();
        // The cells have 1, 2, 3 and 4 positions, which add up to the 10 passed to the load.
        s.cells[static_cast<size_t>(c)].positions = c + 1;
        s.cells[static_cast<size_t>(c)].next = c < 3 ? &s.cells[static_cast<size_t>(c) + 1] : nullptr;
    }
    const ThreadRowLayout lay[2] = {{0, 2, 0, 0, 0}, {2, 1, 0, 0, 0}};
    // The 3 is the length of a whole value row in doubles over both threads, and the final 1 asks
    // for the index array.
    ASSERT_EQ(qovrrcLoadFromBaseCells(s.rc, 4, 10, s.cells.data(), 3, lay, 1), QOV_OK);
    priceExpect(s, 4, 2);
}

/* Base cells from a cube of two partitions of 2 cells (V = 2) each, built in the container's pool. */
void baseCellsFromCube(Source& s) {
    std::vector<Bytes> parts;
    for (int32_t p = 0; p < 2; ++p) {
        CubeCtxOn w(s.k.h, 1, 1, 1, 0);
        MemFile f;
        const uint8_t map[2] = {0, 0};
        // The cells are numbered across the partitions: partition 1 holds cells 2 and 3 with 20,
        // 21 and 30, 31, so the joined walk matches one run of four expected rows.
        const double v1[2] = {price(0, 2 * p, 0), price(0, 2 * p, 1)}, v2[2] = {price(0, 2 * p + 1, 0), price(0, 2 * p + 1, 1)};
        const double sub[2] = {5, 6};
        const int32_t k1 = 0, k2 = 1;
        const CbfSubEntry subs[2] = {{&sub[0], 21, 31}, {&sub[1], 22, 32}};
        // Declared before c1, which links to it, so the list order is c1, c2. It has 2 positions
        // and a missing count of 1, while c1 has neither.
        CbfBaseCell c2{v2, &k2, {}, 2, 1, subs, nullptr};
        CbfBaseCell c1{v1, &k1, {}, 0, 0, nullptr, &c2};
        const CbfRowOffsetSize table[1] = {{0, 2, 0, 0, 0}};
        EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        EXPECT_EQ(qovrcbfSetBasecellPriceWriteDetails(w.c, 2, table, map, 2, 1, &c1, 1), QOV_OK);
        EXPECT_EQ(qovrcbfWriteHeader(w.c, DBLK_PRICES), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
        // Copies the image out before the file object ends with this round of the loop.
        parts.push_back(f.bytes);
    }
    // The images handed to the cube point into these arrays, so they belong to the Source and not
    // to a local of this builder.
    s.bytes = parts;
    s.cube = std::make_unique<CubeCtxOn>(s.k.h, 1, 0, 1, 0);
    const CbfImage images[2] = {{s.bytes[0].data(), s.bytes[0].size()}, {s.bytes[1].data(), s.bytes[1].size()}};
    ASSERT_EQ(qovrcbfInitSlice(s.cube->c, CBF_SLICE_PRICES, 2, images), QOV_OK);
    // The container builds from loaded blocks only, so PRICES is loaded here before the container
    // is asked to read the cube.
    ASSERT_EQ(qovrcbfLoadPriceDBlk(s.cube->c, nullptr, 2, 1, 2, 0), QOV_OK);
    s.make(RC_REQ_PRICES, 1);
    ASSERT_EQ(qovrrcLoadFromCubeFile(s.rc, s.cube->c), QOV_OK);
    priceExpect(s, 4, 2);
}

/* Three position rows of 12 bytes given directly. */
void positionsDirect(Source& s) {
    s.make(RC_REQ_POSITIONS, 2);
    s.bytes = {Bytes()};
    for (const char* row : {"position-one", "position-two", "position-3rd"}) {
        // Copies 12 characters, leaving out the literal's closing zero, so the rows lie back to
        // back at multiples of 12.
        s.bytes[0].insert(s.bytes[0].end(), row, row + 12);
        s.expected.emplace_back(row, 12);
    }
    // The row pointer is taken only now, after the loop, because each insert above could have
    // moved the bytes.
    ASSERT_EQ(qovrrcLoadFromPositions(s.rc, 3, s.bytes[0].data(), 12, 12, nullptr, nullptr), QOV_OK);
    s.compare = 12;
}

/* Positions from a cube of two partitions (2 and 1 rows of 4 bytes). */
void positionsFromCube(Source& s) {
    const std::vector<std::vector<const char*>> rows = {{"p001", "p002"}, {"p003"}};
    for (const auto& part : rows) {
        CubeCtxOn w(s.k.h, 1, 1);
        MemFile f;
        const int32_t counts[1] = {static_cast<int32_t>(part.size())};
        EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
        for (const char* row : part) {
            EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, row, 4), QOV_OK);
            // Expected rows are collected in write order over both partitions, so the container
            // has to join them as p001, p002, p003.
            s.expected.emplace_back(row, 4);
        }
        EXPECT_EQ(qovrcbfSetPosDetails(w.c, 4, 4, counts[0], 0, nullptr, counts), QOV_OK);
        EXPECT_EQ(qovrcbfSetScenCfDetails(w.c, 0, nullptr), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
        s.bytes.push_back(f.bytes);
    }
    s.cube = std::make_unique<CubeCtxOn>(s.k.h, 1, 0);
    // Built after the last push_back, when the byte arrays no longer move.
    const CbfImage images[2] = {{s.bytes[0].data(), s.bytes[0].size()}, {s.bytes[1].data(), s.bytes[1].size()}};
    ASSERT_EQ(qovrcbfInitSlice(s.cube->c, CBF_SLICE_POSITIONS, 2, images), QOV_OK);
    ASSERT_EQ(qovrcbfLoadPositionsDBlk(s.cube->c), QOV_OK);
    s.make(RC_REQ_POSITIONS, 1);
    ASSERT_EQ(qovrrcLoadFromCubeFile(s.rc, s.cube->c), QOV_OK);
    s.compare = 4;
}

/* Four counterparty rows of 3 bytes, copied in the order 2, 0, -1, 1. */
void cptysDirect(Source& s) {
    s.make(RC_REQ_CPTYS, 1);
    s.bytes = {Bytes{'a', 'a', 'a', 'b', 'b', 'b', 'c', 'c', 'c', 'd', 'd', 'd'}};
    const int32_t order[4] = {2, 0, -1, 1};
    // Row i of the container is input row order[i]: the first is row 2, "ccc", and the -1 gives
    // three zero bytes. Input row 3, "ddd", is named nowhere and does not appear.
    ASSERT_EQ(qovrrcLoadFromCptys(s.rc, 4, 3, s.bytes[0].data(), order, 0, nullptr, nullptr, nullptr), QOV_OK);
    // The zero row is built with an explicit count because a string made from a literal would stop
    // at its first zero byte.
    s.expected = {"ccc", "aaa", std::string(3, '\0'), "bbb"};
    s.compare = 3;
}

/* Counterparties from a cube: a LEVELS slice with two rows of 3 bytes. */
void cptysFromCube(Source& s) {
    {
        // The writer and its file live only in this inner block. What the reader below needs is
        // the copy of the bytes kept in the Source.
        CubeCtxOn w(s.k.h, 1, 1);
        MemFile f;
        // One class variable without values, of width 8. The reader below passes the same width
        // when it loads the values.
        const ClassVarValues none{0, 8, nullptr};
        const ClassVarMap vars{1, 0, &none};
        EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
        EXPECT_EQ(qovrcbfSetLevKeyDetails(w.c, 0, 0, 1), QOV_OK);
        EXPECT_EQ(qovrcbfSetCcRezuDetails(w.c, &vars), QOV_OK);
        EXPECT_EQ(qovrcbfSetMitigationDetails(w.c, 0, 0, 0, nullptr, nullptr, nullptr, 0), QOV_OK);
        EXPECT_EQ(qovrcbfSetCptysDetails(w.c, 0, 2, 3, reinterpret_cast<const uint8_t*>("xyzuvw"), nullptr, 0, 0, 0.0, nullptr),
                  QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
        s.bytes = {f.bytes};
    }
    s.cube = std::make_unique<CubeCtxOn>(s.k.h, 1, 0);
    const CbfImage image{s.bytes[0].data(), s.bytes[0].size()};
    const int32_t width[1] = {8};
    ASSERT_EQ(qovrcbfInitSlice(s.cube->c, CBF_SLICE_LEVELS, 1, &image), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(s.cube->c, 1), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(s.cube->c, 1, width), QOV_OK);
    ASSERT_EQ(qovrcbfLoadMitigationsDBlk(s.cube->c), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCptysDBlk(s.cube->c, 0), QOV_OK);
    s.make(RC_REQ_CPTYS, 1);
    ASSERT_EQ(qovrrcLoadFromCubeFile(s.rc, s.cube->c), QOV_OK);
    s.expected = {"xyz", "uvw"};
    s.compare = 3;
}

// A builder fills a Source with a loaded container, its expected rows and the compare length,
// which lets one test body run over every source kind.
struct Kind {
    const char* name;
    void (*build)(Source&);
};
const Kind kKinds[] = {
    {"prices in memory", pricesInMemory},   {"prices in a file", pricesInFile},
    {"prices in a block chain", pricesInChain}, {"base cells given", baseCellsDirect},
    {"base cells of a cube", baseCellsFromCube}, {"positions given", positionsDirect},
    {"positions of a cube", positionsFromCube}, {"counterparties given", cptysDirect},
    {"counterparties of a cube", cptysFromCube},
};

std::string rowOf(const RowIter* it, size_t n) { return bytesOf(qovrriGetData(it), n); }

// Takes each kind through a full pass, seeks, refused seeks and a second load, comparing rows byte
// for byte with what the builder expects.
TEST(RowsContainer, EverySourceKindWalksSeeksEndsOnRowZeroAndLoadsOnce) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Source s;
        kind.build(s);
        ASSERT_NE(s.rc, nullptr);
        const int32_t n = static_cast<int32_t>(s.expected.size());
        // Also catches a builder that stopped at a failed assertion, since such a failure leaves
        // the builder but not this test.
        ASSERT_EQ(qovrrcGetNumRows(s.rc), n);

        RowIter* it = nullptr;
        int32_t end = -1;
        ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(end, 0);
        const void* first = qovrriGetData(it);
        for (int32_t r = 0; r < n; ++r) {
            EXPECT_EQ(qovrriGetRowIdx(it), r);
            EXPECT_EQ(rowOf(it, s.compare), s.expected[static_cast<size_t>(r)]) << "row " << r;
            // Read first, then step: the step that leaves row n - 1 sets end and wraps to row 0,
            // so this order sees each row once. With n = 5 end turns 1 after row 4.
            ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
            EXPECT_EQ(end, r == n - 1 ? 1 : 0) << "row " << r;
        }
        EXPECT_EQ(qovrriGetRowIdx(it), 0) << "back on row 0 after the pass";
        EXPECT_EQ(rowOf(it, s.compare), s.expected[0]);
        // File rows are read into the iterator's one buffer, so their address says nothing about
        // which row it holds.
        if (s.file == nullptr) {
            EXPECT_EQ(qovrriGetData(it), first) << "the first row's own pointer";
        }

        // Seeks forwards and backwards. In the block chain, going from row 6 to row 1 means
        // returning to the first block. The list ends on n - 1, the row that the repeated seek
        // below asks for.
        for (int32_t r : {n - 1, 1, 0, n - 1}) {
            ASSERT_EQ(qovrriSetRowIterToIndex(it, r), QOV_OK) << r;
            EXPECT_EQ(rowOf(it, s.compare), s.expected[static_cast<size_t>(r)]) << "seek " << r;
        }
        const void* here = qovrriGetData(it);
        EXPECT_EQ(qovrriSetRowIterToIndex(it, n - 1), QOV_OK) << "a seek to the current row does nothing";
        EXPECT_EQ(qovrriGetData(it), here);
        // The valid rows are 0 to n - 1, so both the row count itself and -1 are refused.
        EXPECT_EQ(qovrriSetRowIterToIndex(it, n), TWVS4_RI_NOT_AVAIL);
        EXPECT_EQ(qovrriSetRowIterToIndex(it, -1), TWVS4_RI_NOT_AVAIL);
        qovrrcReleaseRowIter(&it);
        EXPECT_EQ(it, nullptr);

        /* a second load leaves the first one: another direct load, or the same cube again */
        const double other[1] = {0};
        // Loads of one row, or of no cells, while each kind here has at least two rows. If the
        // second load took effect, the row count checked below would change.
        const CbfPriceSource src[2] = {{1, 0, nullptr, const_cast<double*>(other), nullptr, -1},
                                       {1, 0, nullptr, const_cast<double*>(other), nullptr, -1}};
        const ThreadRowLayout lay[2] = {{0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}};
        const int32_t kindBefore = s.rc->dataKind;
        if (s.cube != nullptr) {
            EXPECT_EQ(qovrrcLoadFromCubeFile(s.rc, s.cube->c), QOV_OK);
        } else {
            switch (kindBefore) {
            case RC_PRICES: EXPECT_EQ(qovrrcLoadFromPrices(s.rc, 1, src, lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK); break;
            case RC_BASECELLS: EXPECT_EQ(qovrrcLoadFromBaseCells(s.rc, 0, 0, nullptr, 1, lay, 0), QOV_OK); break;
            // The null row pointer does no harm because a loaded container keeps what it has and
            // answers QOV_OK.
            case RC_POSITIONS: EXPECT_EQ(qovrrcLoadFromPositions(s.rc, 1, nullptr, 1, 1, nullptr, nullptr), QOV_OK); break;
            default: EXPECT_EQ(qovrrcLoadFromCptys(s.rc, 1, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr), QOV_OK); break;
            }
        }
        EXPECT_EQ(qovrrcGetNumRows(s.rc), n);
        EXPECT_EQ(s.rc->dataKind, kindBefore);
        // Thread -1 reads the first thread part only, so its first row is again thread 0's first
        // row.
        ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, -1, &end, &it), QOV_OK);
        EXPECT_EQ(rowOf(it, s.compare), s.expected[0]);
        qovrrcReleaseRowIter(&it);
        EXPECT_EQ(s.pool->size(s.pool), 0u) << "every iterator allocation went back";
    }
}

TEST(RowsContainer, FileBackedRowsComeFromTheirOffsetsAndAFailedReadIsTheStatus) {
    Source s;
    pricesInFile(s);
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 3), QOV_OK);
    EXPECT_EQ(it->fileOffset, 3u * 24u) << "row r at r x L x 8";
    EXPECT_EQ(rowOf(it, 24), bytesOf(s.file->bytes.data() + 72, 24));
    // Leaves 104 bytes: rows 0 to 3 take the first 96, and row 4 finds 8 of its 24 bytes.
    s.file->bytes.resize(4 * 24 + 8);
    EXPECT_EQ(qovrriIncrementRowIter(it, &end), QOVIOE_S_TRUNC) << "the last row is cut short";
    // A failed read is not the end of a pass. A loop that watches only end would go on, so callers
    // have to check the status too.
    EXPECT_EQ(end, 0);
    s.file->bytes.clear();
    qovrrcReleaseRowIter(&it);
    // Creation already reads the first row, so an empty file fails here, with a null iterator and
    // end set to 1.
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_S_EOD) << "no first row to read";
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(s.pool->size(s.pool), 0u);

    const CbfPriceSource none[1] = {{0, 0, nullptr, nullptr, nullptr, -1}};
    const ThreadRowLayout lay[1] = {{0, 3, 0, 0, 0}};
    Source t;
    t.make(RC_REQ_PRICES, 1);
    // The load accepts a file source without a file. The refusal comes only when an iterator needs
    // its first row.
    ASSERT_EQ(qovrrcLoadFromPrices(t.rc, 2, none, lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK);
    EXPECT_EQ(qovrrcInitRowIter(t.rc, t.pool, 0, &end, &it), TWVS4_RI_NOT_AVAIL) << "a file source without a file";
    EXPECT_EQ(it, nullptr);
}

TEST(RowsContainer, ThreadPartsInSequenceInStepAndAlone) {
    Source s;
    s.make(RC_REQ_PRICES, 3);
    s.doubles.resize(3);
    for (int32_t t = 0; t < 3; ++t)
        for (int32_t r = 0; r < 2; ++r) s.doubles[static_cast<size_t>(t)].push_back(price(t, r, 0));
    const CbfPriceSource src[3] = {{1, 0, nullptr, s.doubles[0].data(), nullptr, -1},
                                   {1, 0, nullptr, s.doubles[1].data(), nullptr, -1},
                                   {1, 0, nullptr, s.doubles[2].data(), nullptr, -1}};
    // The offset places a thread in a joined value row and does not shift reads from a source of
    // its own: thread 1 has offset 1, yet its walk starts with 100, the first value of its array.
    const ThreadRowLayout lay[3] = {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 1, 0, 0, 0}};
    ASSERT_EQ(qovrrcLoadFromPrices(s.rc, 2, src, lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK);
    auto value = [](const RowIter* it) { return *static_cast<const double*>(qovrriGetData(it)); };

    struct Case {
        int32_t thread;
        std::vector<double> walk;
    };
    // With three thread parts, -2 and the out-of-range 7 both walk all of them one after another,
    // -1 takes the first part only, and 2 takes just the third.
    const Case cases[] = {
        {-2, {0, 10, 100, 110, 200, 210}}, {7, {0, 10, 100, 110, 200, 210}}, {-1, {0, 10}}, {2, {200, 210}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread);
        RowIter* it = nullptr;
        int32_t end = 0;
        ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, c.thread, &end, &it), QOV_OK);
        std::vector<double> seen;
        // The guard stops a walk whose end never comes. The longest one here has 6 steps.
        for (int32_t guard = 0; guard < 20 && end == 0; ++guard) {
            seen.push_back(value(it));
            ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
        }
        EXPECT_EQ(seen, c.walk);
        qovrrcReleaseRowIter(&it);
    }

    RowIter* all = nullptr;
    int32_t end = 0;
    // Opened on thread 1, yet the data array is indexed by thread number and also holds the
    // iterator's own part.
    ASSERT_EQ(qovrrcInitAllThreadRowIter(s.rc, s.pool, 1, &end, &all), QOV_OK);
    for (int32_t r : {0, 1}) {
        const void* const* data = qovrriGetAllThreadData(all);
        ASSERT_NE(data, nullptr);
        for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(*static_cast<const double*>(data[t]), price(t, r, 0)) << t << " " << r;
        ASSERT_EQ(qovrriIncrementRowIter(all, &end), QOV_OK);
    }
    EXPECT_EQ(end, 1);
    // The pass has left the iterator on row 0. A seek has to move the sub-iterators as well, or
    // the other threads would still show row 0.
    ASSERT_EQ(qovrriSetRowIterToIndex(all, 1), QOV_OK);
    const void* const* data = qovrriGetAllThreadData(all);
    for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(*static_cast<const double*>(data[t]), price(t, 1, 0)) << "after a seek";
    RowIter* plain = nullptr;
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &plain), QOV_OK);
    EXPECT_EQ(qovrriGetAllThreadData(plain), nullptr);
    qovrrcReleaseRowIter(&plain);
    qovrrcReleaseRowIter(&all);
    // The first release cleared the pointer, so releasing again does nothing.
    qovrrcReleaseRowIter(&all);
    EXPECT_EQ(s.pool->size(s.pool), 0u);
}

/* A file of thread sections of rows price rows (thread t's rows L[t] doubles), mapped read-only and shared. */
struct MappedPrices {
    // Made from the process id, so two objects alive at once in one process would share the file.
    // The test keeps one at a time.
    std::string path;
    std::vector<int32_t> L;
    int32_t rows = 0;
    std::vector<size_t> at; /* each section's byte offset */
    // Stays null when the file cannot be opened, fully written or mapped, so a test checks it
    // before using any section.
    uint8_t* map = nullptr;
    size_t bytes = 0;
    // Every value is a multiple of 0.25 that a double holds exactly, so a bitwise comparison is
    // fair. Within a thread the values differ as long as a row has fewer than 1000 doubles.
    static double value(int32_t t, int32_t r, int32_t k) { return 1e6 * t + 1e3 * r + k + 0.25; }
    MappedPrices(const std::vector<int32_t>& lengths, int32_t n) : L(lengths), rows(n) {
        path = "/tmp/rcmap-" + std::to_string(getpid());
        std::vector<double> all;
        for (size_t t = 0; t < L.size(); ++t) {
            // Taken before the section's rows are appended: with lengths 700 and 300 and 1200
            // rows, thread 1 starts at 700 x 1200 x 8 = 6720000.
            at.push_back(all.size() * 8);
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t k = 0; k < L[t]; ++k) all.push_back(value(static_cast<int32_t>(t), r, k));
        }
        bytes = all.size() * 8;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        /* written a page at a time, as small writes leave the file in small pages of the page cache */
        bool written = true;
        // This loop's own at counts the bytes written and hides the member of that name, whose
        // section offsets stay as filled above.
        for (size_t at = 0; at < bytes && written; at += 4096) {
            const size_t piece = std::min<size_t>(4096, bytes - at);
            // A short write counts as a failure too, since reading mapped pages beyond the end of
            // the file would kill the process.
            written =
                write(fd, reinterpret_cast<const uint8_t*>(all.data()) + at, piece) == static_cast<ssize_t>(piece);
        }
        // A read-only shared mapping always has the file behind it, so a page given back is read
        // again unchanged at the next access.
        void* m = written ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        if (m != MAP_FAILED) map = static_cast<uint8_t*>(m);
    }
    ~MappedPrices() {
        if (map != nullptr) munmap(map, bytes);
        unlink(path.c_str());
    }
    // The price source takes a non-const pointer, but the pages are mapped read-only and a write
    // through it would fault.
    double* rowsOf(size_t t) const { return reinterpret_cast<double*>(map + at[t]); }
};

/* Pages of [p, p + n) this process has in memory (the present bit of its page table). */
int64_t residentPages(const void* p, size_t n) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) / page;
    // Rounded up, while the first page is rounded down, so partly covered pages count. With
    // 4096-byte pages, 5000 bytes from the start of page 10 cover pages 10 and 11.
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + n + page - 1) / page;
    std::vector<uint64_t> entries(last - first);
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    if (fd < 0) return -1;
    // The page table file has one 8-byte entry per virtual page, so the entry of page number first
    // lies at byte first x 8.
    const ssize_t got = pread(fd, entries.data(), entries.size() * 8, static_cast<off_t>(first * 8));
    close(fd);
    // A partial read would count too few pages and make any bound look kept, so it is reported as
    // -1 instead.
    if (got != static_cast<ssize_t>(entries.size() * 8)) return -1;
    int64_t present = 0;
    for (uint64_t e : entries) present += (e >> 63) & 1;
    return present;
}

/* Whether row r of thread t reads as the file holds it. */
bool rowIs(const void* data, int32_t t, int32_t r, int32_t L) {
    if (data == nullptr) return false;
    for (int32_t k = 0; k < L; ++k) {
        const double want = MappedPrices::value(t, r, k);
        // Compares bytes rather than doubles, which makes the check exact and sets no demand on
        // the alignment of data.
        if (memcmp(static_cast<const uint8_t*>(data) + 8 * static_cast<size_t>(k), &want, 8) != 0) return false;
    }
    return true;
}

/*
** Price rows in a mapped file, walked with a window: every row reads as
** the file holds it whatever the window, the row length or the walk (one
** thread, every thread part in sequence, all in step, seeks back and
** forth), while the pages in memory stay within the window and a row per
** iterator, give or take what the kernel maps around a fault (up to a
** whole large page of the page cache, 2 MB, and 64 KB beside it). Rows
** outside the map (a thread's rows on the heap) get no window and read
** as they are. Without a window every page read stays.
*/
TEST(RowsContainer, MappedPriceRowsReadAsTheFileHoldsThemWhileAWalkKeepsAboutItsWindow) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    enum Walk { kOne, kSequence, kInStep, kSeeks };
    // The window is in bytes, and thread is passed on unchanged to the iterator's creation, so -2
    // goes with the walk in sequence.
    struct Case {
        const char* what;
        uint64_t window;
        std::vector<int32_t> L;
        int32_t rows;
        Walk walk;
        int32_t thread;
    } cases[] = {
        {"short rows, a window of a byte", 1, {150, 100}, 4000, kOne, 0},
        {"rows across page edges, three pages", 3 * page, {700, 300}, 1200, kOne, 0},
        {"rows of one page each, one page", page, {300, 512}, 2000, kOne, 1},
        {"every thread part in sequence", 2 * page, {700, 300, 150}, 1000, kSequence, -2},
        {"all thread parts in step", 4 * page, {700, 300}, 1200, kInStep, 0},
        {"seeks back and forth", 2 * page, {700}, 1500, kSeeks, 0},
        {"a window wider than the section", 64ull << 20, {150}, 600, kOne, 0},
        {"no window", 0, {700}, 1500, kOne, 0},
    };
    // Comes to 2162688 bytes, or 528 pages of 4096. It outweighs the small windows, so the
    // sections are made larger still for the bound to mean something.
    constexpr uint64_t kAroundAFault = (2u << 20) + (64u << 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the Source, so the container that points into the map is destroyed
        // before the map is removed.
        MappedPrices f(c.L, c.rows);
        ASSERT_NE(f.map, nullptr);
        // Threads 0 to T - 1 read the map. Thread T is the extra part on the heap.
        const int32_t T = static_cast<int32_t>(c.L.size());
        /* one more thread part whose rows are on the heap */
        std::vector<double> heap;
        for (int32_t r = 0; r < c.rows; ++r) heap.push_back(MappedPrices::value(T, r, 0));
        Source s;
        s.make(RC_REQ_PRICES, T + 1);
        std::vector<CbfPriceSource> src;
        std::vector<ThreadRowLayout> lay;
        // The offset adds up the row lengths in doubles, while widest is the longest row in bytes:
        // 5600 for lengths 700 and 300.
        uint64_t offset = 0, widest = 0;
        for (int32_t t = 0; t < T; ++t) {
            src.push_back({1, 0, nullptr, f.rowsOf(static_cast<size_t>(t)), nullptr, -1});
            lay.push_back({offset, c.L[static_cast<size_t>(t)], 0, 0, 0});
            offset += static_cast<uint64_t>(c.L[static_cast<size_t>(t)]);
            widest = std::max(widest, 8 * static_cast<uint64_t>(c.L[static_cast<size_t>(t)]));
        }
        src.push_back({1, 0, nullptr, heap.data(), nullptr, -1});
        lay.push_back({offset, 1, 0, 0, 0});
        ASSERT_EQ(qovrrcLoadFromPrices(s.rc, c.rows, src.data(), lay.data(), nullptr, nullptr, nullptr, 0, 0), QOV_OK);
        // The answer counts the mapped threads only. The heap part is turned down, and a window of
        // 0 gives 0.
        EXPECT_EQ(qovrrcSetMapWindow(s.rc, f.map, f.bytes, c.window), c.window > 0 ? T : 0);
        ASSERT_GE(residentPages(f.map, f.bytes), 0) << "the page table can be read";
        // In step, each mapped thread has an iterator of its own holding its own window. The heap
        // part's iterator keeps no page of the map.
        const int32_t iterators = c.walk == kInStep ? T : 1;
        // For three 4096-byte pages and rows of 5600 bytes: 12288 + 5600 + 2162688 bytes give 532
        // pages, plus 2 for partly covered ones, so 534. That map has 2344 pages, so keeping them
        // all would break the bound. The minimum stops a very wide window from counting more than
        // the file.
        const int64_t bound =
            iterators *
            static_cast<int64_t>((std::min<uint64_t>(c.window, f.bytes) + widest + kAroundAFault) / page + 2);
        int64_t peak = 0;
        // Each call also raises the peak, which is checked once more when the walk is over.
        auto held = [&] {
            const int64_t n = residentPages(f.map, f.bytes);
            peak = std::max(peak, n);
            return n;
        };
        auto lengthOf = [&](int32_t t) { return t < T ? c.L[static_cast<size_t>(t)] : 1; };

        RowIter* it = nullptr;
        int32_t end = 0;
        if (c.walk == kInStep) {
            ASSERT_EQ(qovrrcInitAllThreadRowIter(s.rc, s.pool, c.thread, &end, &it), QOV_OK);
            for (int32_t r = 0; r < c.rows && end == 0; ++r) {
                const void* const* data = qovrriGetAllThreadData(it);
                ASSERT_NE(data, nullptr);
                for (int32_t t = 0; t <= T; ++t) {
                    // For the iterator's own thread the row is taken from its plain data getter,
                    // so both ways of reading are covered in one walk.
                    const void* row = t == c.thread ? qovrriGetData(it) : data[t];
                    ASSERT_TRUE(rowIs(row, t, r, lengthOf(t))) << "thread " << t << " row " << r;
                }
                if (c.window > 0) {
                    ASSERT_LE(held(), bound) << "row " << r;
                }
                ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
            }
            EXPECT_EQ(end, 1);
        } else if (c.walk == kSeeks) {
            ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, c.thread, &end, &it), QOV_OK);
            // With 1500 rows these are 1499, 0, 750, 751, 1, 1499, 500. The seek to 751 goes back
            // into rows the 40 steps after 750 have just passed, whose pages may already have been
            // given back.
            for (int32_t r : {c.rows - 1, 0, c.rows / 2, c.rows / 2 + 1, 1, c.rows - 1, c.rows / 3}) {
                ASSERT_EQ(qovrriSetRowIterToIndex(it, r), QOV_OK);
                ASSERT_TRUE(rowIs(qovrriGetData(it), 0, r, c.L[0])) << "seek " << r;
                // Stops on the last row at the latest, so no step here ends the pass: after the
                // seek to 1499 there are no steps at all.
                for (int32_t n = 0; n < 40 && r + n + 1 < c.rows; ++n) {
                    ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
                    ASSERT_TRUE(rowIs(qovrriGetData(it), 0, r + n + 1, c.L[0])) << "after seek " << r << " +" << n + 1;
                }
                ASSERT_LE(held(), bound) << "seek " << r;
            }
        } else {
            ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, c.thread, &end, &it), QOV_OK);
            /* a walk of the parts in sequence ends on the last part: one pass of it */
            for (int32_t pass = 0; pass < (c.walk == kSequence ? 1 : 2); ++pass) {
                int32_t t = c.walk == kSequence ? 0 : c.thread, r = 0;
                for (int32_t guard = 0; end == 0 && guard < 4 * c.rows * (T + 1); ++guard) {
                    ASSERT_TRUE(rowIs(qovrriGetData(it), t, r, lengthOf(t)))
                        << "pass " << pass << " thread " << t << " row " << r;
                    if (c.window > 0) {
                        ASSERT_LE(held(), bound) << "pass " << pass << " thread " << t << " row " << r;
                    }
                    // Moves the expected position on before the iterator steps: after a part's
                    // last row comes row 0 of the next thread, or of the same one when a single
                    // thread is walked.
                    if (++r == c.rows) {
                        r = 0;
                        ++t;
                    }
                    ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
                }
                EXPECT_EQ(end, 1);
                EXPECT_EQ(t, c.walk == kSequence ? T + 1 : c.thread + 1) << "every row of the walk came";
                // Cleared by hand because the loop condition would otherwise skip the second pass.
                end = 0;
            }
        }
        qovrrcReleaseRowIter(&it);
        // The counter-check: without it, a page count stuck near 0 would satisfy every bound
        // above. The section has 8400000 bytes, so at 4096 bytes a page at least 1025 pages have
        // to be present, half of those read.
        if (c.window == 0) {
            EXPECT_GE(held(),
                      static_cast<int64_t>(f.at.size() > 1 ? f.at[1] : f.bytes) / static_cast<int64_t>(page) / 2)
                << "without a window the section read stays in memory: the count sees pages";
        } else {
            EXPECT_LE(peak, bound);
        }
        // Heap memory has no file to be read from again, so giving back one of its pages would
        // lose rows.
        EXPECT_TRUE(std::equal(heap.begin(), heap.end(), src.back().rows)) << "the heap rows are as they were";
    }

    /* a source that starts in the map but runs past its end, or lies elsewhere, gets no window */
    MappedPrices f({4}, 8);
    ASSERT_NE(f.map, nullptr);
    Source s;
    s.make(RC_REQ_PRICES, 2);
    double other[8] = {};
    // The map has 256 bytes and this row starts at byte 248 but needs 16, so it runs 8 bytes past
    // the end.
    const CbfPriceSource src[2] = {{1, 0, nullptr, reinterpret_cast<double*>(f.map + f.bytes - 8), nullptr, -1},
                                   {1, 0, nullptr, other, nullptr, -1}};
    const ThreadRowLayout lay[2] = {{0, 2, 0, 0, 0}, {2, 1, 0, 0, 0}};
    ASSERT_EQ(qovrrcLoadFromPrices(s.rc, 1, src, lay, nullptr, nullptr, nullptr, 0, 0), QOV_OK);
    EXPECT_EQ(qovrrcSetMapWindow(s.rc, f.map, f.bytes, page), 0);
    EXPECT_EQ(qovrrcSetMapWindow(nullptr, f.map, f.bytes, page), 0);
}

TEST(RowsContainer, CubeWithoutPartitionsIsEmptyAndLoaded) {
    for (int32_t requested : {0, 1, 2}) {
        Source s;
        CubeCtxOn cube(s.k.h, 1, 0);
        s.make(requested, 1);
        ASSERT_EQ(qovrrcLoadFromCubeFile(s.rc, cube.c), QOV_OK);
        EXPECT_EQ(s.rc->rowsLoaded, 1);
        // Level keys belong to prices and positions, requests 0 and 1. A counterparty container
        // never marks them as loaded.
        EXPECT_EQ(s.rc->keysLoaded, requested < 2 ? 1 : 0);
        RowIter* it = nullptr;
        int32_t end = 0;
        // An empty container still gives an iterator, with status QOV_OK and end set to 1, and it
        // has to be released like any other.
        ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
        EXPECT_NE(it, nullptr);
        EXPECT_EQ(end, 1);
        qovrrcReleaseRowIter(&it);
    }
    Source s;
    CubeCtxOn cube(s.k.h, 1, 0);
    // Creation accepts a kind it does not know and leaves the data kind at -1. The refusal comes
    // with the load.
    s.make(5, 1);
    EXPECT_EQ(s.rc->dataKind, RC_UNKNOWN);
    EXPECT_EQ(qovrrcLoadFromCubeFile(s.rc, nullptr), TWVS4_RC_LOAD_FAIL);
    const Bytes prices = cbftest::pricesSlice(s.k.h, 1, {1}, price);
    const CbfImage image{prices.data(), prices.size()};
    // Gives the cube a partition. Without one the loads below would take it for an empty cube and
    // succeed.
    ASSERT_EQ(qovrcbfInitSlice(cube.c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
    EXPECT_EQ(qovrrcLoadFromCubeFile(s.rc, cube.c), TWVS4_RC_LOAD_FAIL) << "an unknown requested kind";
    RowsContainer* p = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(s.k.h, nullptr, 0, 1, 0, &p), QOV_OK);
    EXPECT_EQ(qovrrcLoadFromCubeFile(p, cube.c), TWVS4_RC_LOAD_FAIL) << "PRICES not loaded";
    // A refused load leaves the container marked as not loaded.
    EXPECT_EQ(p->rowsLoaded, 0);
    qovrrcReleaseRowsContainer(&p);
}

TEST(RowsContainer, LevelKeysAndClassValuesOfCubePricesGoThroughTheSystemLevels) {
    Source s;
    const uint8_t missing[3] = {0, 1, 0}, collateral[3] = {1, 0, 1};
    s.bytes.push_back(cbftest::pricesSlice(s.k.h, 3, {1}, price, missing, collateral));
    /* variable 0 of width 2 with levels 0, 1, 0; variable 1 of width 3 with -1, 0, 0 */
    const ClassVarValues values[2] = {{2, 2, reinterpret_cast<const uint8_t*>("aabb")},
                                      {1, 3, reinterpret_cast<const uint8_t*>("xyz")}};
    // The levels are stored variable by variable, not row by row: the first three belong to
    // variable 0, the last three to variable 1.
    s.bytes.push_back(cbftest::levelsSlice(s.k.h, 3, {0, 1, 0, -1, 0, 0}, 0, {}, {values[0], values[1]}));
    s.cube = std::make_unique<CubeCtxOn>(s.k.h, 1, 0);
    CubeFileContext* c = s.cube->c;
    const CbfImage prices{s.bytes[0].data(), s.bytes[0].size()}, levels{s.bytes[1].data(), s.bytes[1].size()};
    const int32_t counts[1] = {1}, widths[2] = {2, 3};
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 1, &prices), QOV_OK);
    ASSERT_EQ(qovrcbfLoadPriceDBlk(c, counts, 0, 0, 3, 0), QOV_OK);
    s.make(RC_REQ_PRICES, 1);
    // The rows load without LEVEL_KEYS. The keys can follow by a call of their own once the cube
    // has that block.
    ASSERT_EQ(qovrrcLoadFromCubeFile(s.rc, c), QOV_OK);
    EXPECT_EQ(s.rc->keysLoaded, 0) << "LEVEL_KEYS not loaded yet";
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_LEVELS, 1, &levels), QOV_OK);
    ASSERT_EQ(qovrcbfLoadLevKeyDBlk(c, 2), QOV_OK);
    ASSERT_EQ(qovrcbfLoadCCRezuDBlk(c, 2, widths), QOV_OK);
    ASSERT_EQ(qovrrcLoadLevelKeysFromCube(s.rc, c), QOV_OK);
    EXPECT_EQ(s.rc->keysLoaded, 1);
    CcMapIter* m = nullptr;
    ASSERT_EQ(qovrcbInitCcMapIter(c, 0, &m), QOV_OK);
    int32_t done = 0;
    // The iterator starts on the first value, "aa", so one step brings it to "bb", stored level 1.
    ASSERT_EQ(qovrcbCcMapIterNext(m, &done), QOV_OK);
    ASSERT_EQ(qovrcbCcMapIterSetSysLevKey(m, 7), QOV_OK) << "value 'bb' has system level 7";
    qovrcbReleaseCcMapIter(&m);

    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
    struct Row {
        int32_t level0, level1;
        const char* value0;
        const char* value1;
        int32_t missing, collateral;
    };
    // Row 1 has stored level 1 for variable 0, which reads as system level 7 but still finds the
    // value "bb". Row 0 has -1 for variable 1, which gives level 0 and no value at all.
    const Row rows[3] = {{0, 0, "aa", nullptr, 0, 1}, {7, 0, "bb", "xyz", 1, 0}, {0, 0, "aa", "xyz", 0, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(qovrriGetRowIdx(it));
        EXPECT_EQ(qovrriGetLevelKeyByVari(it, 0), r.level0);
        EXPECT_EQ(qovrriGetLevelKeyByVari(it, 1), r.level1) << "a stored -1 gives 0";
        EXPECT_EQ(bytesOf(qovrriGetCCValue(it, 0), 2), r.value0);
        EXPECT_EQ(bytesOf(qovrriGetCCValue(it, 1), 3), r.value1 != nullptr ? r.value1 : "");
        EXPECT_EQ(qovrriGetCCValue(it, 2), nullptr) << "no such variable";
        EXPECT_EQ(qovrriGetMissingCount(it), r.missing);
        EXPECT_EQ(qovrriGetCollateralFlag(it), r.collateral);
        // A price row stands for one position. Only base cells carry a larger count.
        EXPECT_EQ(qovrriGetNumPos(it), 1);
        ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
    }
    EXPECT_EQ(end, 1);
    qovrrcReleaseRowIter(&it);
}

TEST(RowsContainer, CubeBaseCellsCarryTheirStatisticsPositionsAndKeys) {
    Source s;
    baseCellsFromCube(s);
    EXPECT_EQ(qovrrcGetNumRowsBCellOpt(s.rc), 4u) << "two positions in each partition's second cell";
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
    // Row 3 is the second cell of the second partition, the one written with two sub-entries.
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 3), QOV_OK);
    const BaseCell* c = qovrriGetBasecell(it);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qovrriGetNumPos(it), 2);
    EXPECT_EQ(qovrriGetMissingCount(it), 1) << "the cell's own missing count";
    ASSERT_NE(c->firstPos, nullptr);
    EXPECT_EQ(c->firstPos->instLevel, 21);
    EXPECT_EQ(c->firstPos->flag, 31);
    // The last entry is the second sub-entry, whose value was written as 6, so the list keeps the
    // order in which the entries were written.
    EXPECT_EQ(c->lastPos->values[0], 6.0);
    EXPECT_EQ(c->firstPos->next, c->lastPos);
    EXPECT_EQ(c->levels[0], 1);
    EXPECT_NE(qovrriGetSummaryInstStats(it), nullptr);
    EXPECT_EQ(qovrriGetLevelKeyByVari(it, 0), 1) << "the cell's own key, without a system level for it";
    qovrrcReleaseRowIter(&it);

    Source n;
    n.make(RC_REQ_PRICES, 1);
    std::vector<double> v = {1, std::nan(""), 3};
    BaseCell cells[2]{};
    cells[0].values = v.data();
    cells[0].next = &cells[1];
    const ThreadRowLayout lay[1] = {{0, 3, 0, 0, 0}};
    // The count says 3 but the links end after 2 cells. The load accepts this, and the gap shows
    // only when a seek follows the links.
    ASSERT_EQ(qovrrcLoadFromBaseCells(n.rc, 3, 0, cells, 3, lay, 0), QOV_OK) << "a list shorter than its count";
    ASSERT_EQ(qovrrcInitRowIter(n.rc, n.pool, 0, &end, &it), QOV_OK);
    EXPECT_EQ(qovrriSetRowIterToIndex(it, 2), TWVS4_RI_NOT_AVAIL) << "the missing third cell";
    // After this failed seek the iterator stands on no cell, so the getter answers null. Releasing
    // it still works.
    EXPECT_EQ(qovrriGetBasecell(it), nullptr);
    qovrrcReleaseRowIter(&it);
}

TEST(RowsContainer, CollateralFlagsAndScoreRows) {
    Source s;
    positionsDirect(s);
    EXPECT_EQ(qovrrcInitSetPosCollateralFlag(s.rc), QOV_OK);
    // A second call would wipe flags already set, so it is refused as soon as the parts have
    // flags.
    EXPECT_EQ(qovrrcInitSetPosCollateralFlag(s.rc), TWVS4_RC_NO_COLLFLG_WR) << "flags exist already";
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(s.rc, s.pool, 0, &end, &it), QOV_OK);
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 1), QOV_OK);
    qovrriSetPosCollateralFlag(it, 1);
    EXPECT_EQ(qovrriGetCollateralFlag(it), 1);
    // The flag was set for row 1 only. Row 2 still has the zero that the flags were filled with.
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 2), QOV_OK);
    EXPECT_EQ(qovrriGetCollateralFlag(it), 0);
    qovrrcReleaseRowIter(&it);

    Source given;
    given.make(RC_REQ_POSITIONS, 1);
    const uint8_t flags[1] = {1}, row[4] = {1, 2, 3, 4};
    ASSERT_EQ(qovrrcLoadFromPositions(given.rc, 1, row, 4, 4, flags, nullptr), QOV_OK);
    EXPECT_EQ(qovrrcInitSetPosCollateralFlag(given.rc), TWVS4_RC_NO_COLLFLG_WR) << "flags given by the loader";
    Source prices;
    pricesInMemory(prices);
    EXPECT_EQ(qovrrcInitSetPosCollateralFlag(prices.rc), TWVS4_RC_NO_COLLFLG_WR) << "not positions";

    /* three counterparties, two scored, score rows of 2 doubles in memory and in a file */
    const uint8_t rows[6] = {'a', 'a', 'b', 'b', 'c', 'c'};
    const double scores[4] = {1, 2, 3, 4};
    const double* inMemory[1] = {scores};
    const uint64_t lengths[1] = {2};
    MemFile file;
    // The same four doubles from offset 0, so both sources give score row 1 as 3, 4, starting 16
    // bytes in.
    file.put(0, scores, sizeof scores);
    QovIoeFile* files[1] = {file.file()};
    for (int32_t byFile = 0; byFile < 2; ++byFile) {
        SCOPED_TRACE(byFile);
        Source c;
        c.make(RC_REQ_CPTYS, 1);
        ASSERT_EQ(qovrrcLoadFromCptys(c.rc, 3, 2, rows, nullptr, 2, byFile ? nullptr : inMemory, lengths,
                                      byFile ? files : nullptr),
                  QOV_OK);
        ASSERT_EQ(qovrrcInitRowIter(c.rc, c.pool, 0, &end, &it), QOV_OK);
        const double* sc = qovrriGetCptyScoreRowByIndex(it, 1);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc[0], 3.0);
        EXPECT_EQ(sc[1], 4.0);
        // Fetching a score row and fetching the counterparty's own row have to stay apart, also
        // when the score row was read from a file.
        EXPECT_EQ(bytesOf(qovrriGetCptyBufferByIndex(it, 1), 2), "bb") << "the row stays the row";
        EXPECT_EQ(qovrriGetCptyScoreRowByIndex(it, 2), nullptr) << "beyond the scored count";
        EXPECT_EQ(qovrriGetCptyScoreRowByIndex(it, 3), nullptr) << "beyond the rows";
        qovrrcReleaseRowIter(&it);
    }
    Source bad;
    bad.make(RC_REQ_CPTYS, 1);
    // With two rows only 0, 1 and -1 are valid entries, so the 5 refuses the whole load.
    const int32_t order[2] = {0, 5};
    EXPECT_EQ(qovrrcLoadFromCptys(bad.rc, 2, 2, rows, order, 0, nullptr, nullptr, nullptr), TWVS4_RC_LOAD_FAIL)
        << "an order entry outside the rows";
    EXPECT_EQ(bad.rc->rowsLoaded, 0);
}

TEST(RowsContainer, RefusalsAndNullArguments) {
    Source s;
    s.make(RC_REQ_PRICES, 1);
    const ThreadRowLayout lay[1] = {{0, 1, 0, 0, 0}};
    const CbfPriceSource odd[1] = {{9, 0, nullptr, nullptr, nullptr, -1}};
    EXPECT_EQ(qovrrcLoadFromPrices(s.rc, 1, nullptr, lay, nullptr, nullptr, nullptr, 0, 0), TWVS4_RC_LOAD_FAIL);
    EXPECT_EQ(qovrrcLoadFromPrices(s.rc, 1, odd, lay, nullptr, nullptr, nullptr, 0, 0), TWVS4_RC_LOAD_FAIL);
    EXPECT_EQ(s.rc->rowsLoaded, 0);
    // A count of 1 with a null list is refused at once, unlike a list that merely ends too early.
    EXPECT_EQ(qovrrcLoadFromBaseCells(s.rc, 1, 0, nullptr, 1, lay, 0), TWVS4_RC_LOAD_FAIL);
    EXPECT_EQ(qovrrcInitRowsContainer(s.k.h, nullptr, 0, 1, 0, nullptr), QOV_OK);
    RowIter* it = nullptr;
    int32_t end = 0;
    // No container counts as no rows: the status is QOV_OK, end is 1 and no iterator is made, so a
    // loop that checks end first never reads through the null pointer.
    EXPECT_EQ(qovrrcInitRowIter(nullptr, s.pool, 0, &end, &it), QOV_OK);
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(qovrriIncrementRowIter(nullptr, &end), TWVS4_RI_NOT_AVAIL);
    EXPECT_EQ(qovrriSetRowIterToIndex(nullptr, 0), TWVS4_RI_NOT_AVAIL);
    EXPECT_EQ(qovrriGetDataType(nullptr), -1);
    EXPECT_EQ(qovrriGetData(nullptr), nullptr);
    EXPECT_EQ(qovrriGetCptyScoreRow(nullptr), nullptr);
    EXPECT_EQ(qovrrcGetNumRows(nullptr), 0);
    qovrrcReleaseRowsContainer(nullptr);
}

TEST(RowsContainer, EveryAllocationFailureGivesAStatusAndLeaksNothing) {
    /* container creation and a cube load of base cells, each allocation failing in turn */
    for (int64_t n = 1; n < 40; ++n) {
        Source s;
        baseCellsFromCube(s);
        // Only the cube is wanted from the builder. Its container is dropped so that the one made
        // under failure is the only one left to count.
        qovrrcReleaseRowsContainer(&s.rc);
        // Counted after that release, so this is the number of pools that has to be left once the
        // failed container is gone.
        const int64_t pools = qovh_pool_count(s.k.h);
        // Fails only the container's own pool, so the kernel's other pools and the loaded cube are
        // not touched.
        qovh_pool_fail_named(s.k.h, L"RowsContainerPool", n);
        QovStatus st = qovrrcInitRowsContainer(s.k.h, nullptr, 0, 1, 0, &s.rc);
        if (st == QOV_OK) st = qovrrcLoadFromCubeFile(s.rc, s.cube->c);
        // Switched off before the checks, whichever step failed.
        qovh_pool_fail_named(s.k.h, L"RowsContainerPool", 0);
        if (st == QOV_OK) {
            EXPECT_GT(n, 3) << "the load allocates";
            EXPECT_EQ(qovrrcGetNumRows(s.rc), 4);
            break;
        }
        EXPECT_TRUE(st == TWVS4_RC_NO_MEM || st == QOV_S_NOMEM) << n << " " << std::hex << st;
        // A failure during creation can leave no container at all, while one during the load
        // leaves a container that has to stay marked as not loaded.
        if (s.rc != nullptr) {
            EXPECT_EQ(s.rc->rowsLoaded, 0);
        }
        qovrrcReleaseRowsContainer(&s.rc);
        EXPECT_EQ(qovh_pool_count(s.k.h), pools);
    }
    /* iterators: the read buffer, the all-thread arrays and sub-iterators */
    for (int64_t n = 1; n < 10; ++n) {
        Source s;
        pricesInMemory(s);
        s.file = std::make_unique<MemFile>();
        qovh_pool_fail_after(s.pool, n);
        RowIter* it = nullptr;
        int32_t end = 0;
        const QovStatus st = qovrrcInitAllThreadRowIter(s.rc, s.pool, 0, &end, &it);
        qovh_pool_fail_after(s.pool, 0);
        // Works for both outcomes: a finished iterator is freed, and a null pointer from a failed
        // creation is ignored.
        qovrrcReleaseRowIter(&it);
        // Checked before the success test, so that it covers both a creation that stopped halfway
        // and a normal release.
        EXPECT_EQ(s.pool->size(s.pool), 0u) << n;
        if (st == QOV_OK) break;
        EXPECT_TRUE(st == TWVS4_RC_NO_MEM || st == QOV_S_NOMEM) << n;
    }
}

}  // namespace
