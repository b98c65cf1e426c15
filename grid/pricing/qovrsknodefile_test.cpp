/*
** The node price file: the PRICES slice is the same bytes whichever store
** the threads priced into (utility files, blocks of an unknown count, the
** whole buffer, blocks moved to the files when memory ran out), it is
** written once per run, blocks move to the utility files afterwards, and
** the PRICES block of a loaded cube is bound back to the threads.
*/
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/cbfread_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/pricing/qovrskstream.h"

namespace {

using qovrsktest::Core;

std::atomic<int32_t> gFailAt{-1};

/* The value of element e of thread i's row of position k. */
double value(int32_t i, int32_t k, int64_t e) { return i * 1e6 + k * 1000.0 + static_cast<double>(e); }

/* Kind 19 in place of position pricing: rows of value(), the MTM rows left alone. */
QovStatus priceRow(ThreadCtx* t) { return qovrsktest::priceKnownRow(t, value, gFailAt.load(), false); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* T = 4 threads over 10 states, G = 2, V = 2; the node price file in a directory of the test's own. */
struct Node : Core {
    std::string dir;
    std::string file;
    Node(const char* tag, uint32_t runFlags, int64_t expected, int32_t hint, int32_t force, int32_t baseCells = 0)
        : Core(4) {
        q.shape.baseCells = baseCells;
        q.shape.horizons = 2;
        q.shape.valuesPerHorizon = 2;
        q.shape.expectedPositions = expected;
        q.shape.blockHint = hint;
        q.forceBaseCase = force;
        o.runFlags = runFlags;
        dir = "/tmp/qovrsknode_" + std::to_string(getpid()) + "_" + tag + "/";
        ::mkdir(dir.c_str(), 0700);
        for (char ch : dir) q.workDir[q.workDirLength++] = static_cast<unsigned char>(ch);
        file = dir + "node_price";
        q.nodeFileNameLength = static_cast<int32_t>(file.size());
        memcpy(q.nodeFileName, file.data(), file.size());
        EXPECT_EQ(start(), QOV_OK);
        q.taskBodies[TASK_PRICE_LINES] = priceRow;
        const int32_t S = 10;
        ValueSet(&q, CV_STATE_COUNT, &S);
    }
    QovStatus price(int32_t positions) {
        QovStatus st = QOV_OK;
        for (int32_t p = 0; p < positions && st == QOV_OK; ++p) {
            ThreadTask task{};
            task.kind = TASK_PRICE_LINES;
            task.index = p;
            st = PerformTask(&q, &task);
        }
        return st;
    }
    std::vector<int64_t> lengths() const {
        std::vector<int64_t> L;
        for (int32_t i = 0; i < q.threadCount; ++i) L.push_back(q.threads[i]->priceRowLength[0]);
        return L;
    }
    ~Node() {
        Exported_QOVHandle = k.h;
        CleanQovrsk(&q);
        ::unlink(file.c_str());
        ::rmdir(dir.c_str());
    }
};

TEST(NodePriceFile, ThePricesSliceIsTheSameWhicheverStoreTheThreadsUsed) {
    constexpr int32_t P = 25;
    struct Case {
        const char* what;
        uint32_t runFlags;
        int64_t expected;
        int32_t hint;
        int32_t failAt;
        int32_t mode;   /* the store of thread 0 after pricing */
    } cases[] = {
        {"files", OSTREL_RUN_PRICE_FILES, P, 0, -1, STORE_FILE},
        {"blocks", 0, -1, 7, -1, STORE_BLOCKS},
        {"whole", 0, P, 0, -1, STORE_WHOLE},
        {"moved", 0, -1, 7, 10, STORE_FILE},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node n(c.what, c.runFlags, c.expected, c.hint, 0);
        gFailAt = c.failAt;
        ASSERT_EQ(n.price(P), QOV_OK);
        gFailAt = -1;
        EXPECT_EQ(n.q.threads[0]->storeMode, c.mode);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        ASSERT_NE(n.q.nodePriceFile, nullptr);
        const std::string bytes = readFile(n.file);
        const cbftest::PricesSlice s = cbftest::pricesOf(bytes, n.lengths());
        ASSERT_TRUE(s.ok) << bytes.size();
        EXPECT_EQ(s.N, P);
        ASSERT_EQ(s.threads.size(), 4u);
        for (int32_t i = 0; i < 4; ++i) {
            const int64_t L = n.lengths()[static_cast<size_t>(i)];
            for (int32_t k = 0; k < P; ++k)
                for (int64_t e = 0; e < L; ++e)
                    ASSERT_EQ(s.threads[static_cast<size_t>(i)][static_cast<size_t>(k * L + e)], value(i, k, e))
                        << "thread " << i << " position " << k << " element " << e;
        }
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << "byte for byte the slice of the utility files";
        /* written once per run */
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        EXPECT_EQ(readFile(n.file).size(), bytes.size());
    }
}

/*
** Rows streamed to the node price file while the threads price: the slice
** is the bytes of the whole-buffer store, whether the count announced
** before pricing was the count priced, fewer (the rows past it wait in the
** utility files) or more (the sections move down and the file is cut),
** while the chunks the threads held at once never passed their bound, a
** small part of the cube.
*/
TEST(NodePriceFile, StreamedRowsGiveTheSameSliceWhileTheThreadsHoldTwoChunksAtMost) {
    constexpr int32_t P = 120;
    std::string whole;
    {
        Node n("wholeref", 0, P, 0, 0);
        ASSERT_EQ(n.price(P), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        whole = readFile(n.file);
    }
    ASSERT_FALSE(whole.empty());
    struct Case {
        const char* what;
        int64_t announced;
        int64_t bytes; /* chunk buffers per thread */
    } cases[] = {
        {"exact", P, 600},     {"fewer", P - 37, 600}, {"none", 0, 600},
        {"more", P + 50, 600}, {"onerow", P, 1}, /* a buffer smaller than a row still holds two rows */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node n(c.what, 0, -1, 0, 0);
        ASSERT_EQ(StartPriceStream(&n.q, c.announced, c.bytes), QOV_OK);
        ASSERT_NE(n.q.stream, nullptr);
        ASSERT_EQ(n.price(P), QOV_OK);
        EXPECT_EQ(n.q.threads[0]->storeMode, STORE_STREAM);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        const std::string bytes = readFile(n.file);
        EXPECT_EQ(bytes.size(), whole.size());
        EXPECT_TRUE(bytes == whole) << "byte for byte the slice of the whole-buffer store";
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        EXPECT_TRUE(readFile(n.file) == bytes) << "written once per run";
        const PriceStreamCounts k = qovrskStreamCounts(&n.q);
        int64_t bound = 0;
        for (int64_t L : n.lengths()) bound += 2 * 8 * L * (c.bytes / 2 / (8 * L) > 0 ? c.bytes / 2 / (8 * L) : 1);
        EXPECT_EQ(k.boundBytes, bound);
        EXPECT_GT(k.peakHeldBytes, 0);
        EXPECT_LE(k.peakHeldBytes, k.boundBytes);
        EXPECT_EQ(k.heldBytes, 0) << "every chunk was written";
        EXPECT_GE(static_cast<int64_t>(whole.size()), 10 * k.boundBytes);
        int64_t rows = 0;
        for (int64_t L : n.lengths()) rows += 8 * L * P;
        EXPECT_EQ(k.writtenBytes, rows);
        EXPECT_GT(k.busyNanos, 0) << "the writer's time in its writes is counted";
        EXPECT_GT(k.cpuNanos, 0) << "and the part of it the writer ran";
        EXPECT_LE(k.cpuNanos, k.busyNanos + 1000000) << "a thread runs no longer than it takes (clocks of ~1 ms grain)";
        /* the rows read back from the thread's section for the queries of the session */
        const int64_t L2 = n.lengths()[2];
        std::vector<double> row(static_cast<size_t>(L2));
        int64_t got = 0;
        QovIoeFile* r = qovrskStreamReader(&n.q);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->readAt(r, qovrskStreamSection(&n.q, 2) + 8 * L2 * 77, row.data(), 8 * L2, &got), QOV_OK);
        EXPECT_EQ(row[static_cast<size_t>(L2 - 1)], value(2, 77, L2 - 1));
        EXPECT_EQ(::access((n.dir + "price_0.utl").c_str(), F_OK) == 0, c.announced < P)
            << "rows past the count wait there";
    }
}

/* How many threads of this process run at nice value n. */
int32_t threadsAtNice(int n) {
    int32_t count = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        errno = 0;
        const int v = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stol(e.path().filename().string())));
        if (errno == 0 && v == n) ++count;
    }
    return count;
}

/* The writer takes what the pricing threads leave: it runs ten nice steps below them. */
TEST(NodePriceFile, TheStreamsWriterRunsTenNiceStepsBelowThePricing) {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    if (own >= 19) GTEST_SKIP() << "already at the lowest priority";
    const int below = own + 10 < 19 ? own + 10 : 19;
    const int32_t before = threadsAtNice(below);
    Node n("writernice", 0, -1, 0, 0);
    ASSERT_EQ(StartPriceStream(&n.q, 40, 600), QOV_OK);
    ASSERT_EQ(n.price(40), QOV_OK) << "the threads handed chunks to the writer, which has begun";
    EXPECT_EQ(threadsAtNice(below), before + 1) << "the writer alone";
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own) << "the caller keeps its own";
    EXPECT_EQ(PricesToQueryFile(&n.q), QOV_OK);
}

/* A chunk the writer cannot write fails the pricing of the thread that hands over the next one, and the slice. */
TEST(NodePriceFile, AStreamedChunkThatCannotBeWrittenFailsThePricingAndTheSlice) {
    Node n("streamfull", 0, -1, 0, 0);
    ASSERT_EQ(StartPriceStream(&n.q, 40, 600), QOV_OK);
    /* files of this process may not pass 64 bytes: the writer's writes fail */
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QovStatus priced = n.price(40);
    const QovStatus written = PricesToQueryFile(&n.q);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_NE(priced, QOV_OK) << "a thread learns of the failed write when it hands over a chunk";
    EXPECT_NE(written, QOV_OK) << "the slice is not reported as written";
}

TEST(NodePriceFile, BlocksOfAKnownCountMoveToTheUtilityFilesAfterTheSlice) {
    {
        /* one block stays in memory and is the thread's price buffer */
        Node n("one", 0, 5, 10, 1);
        ASSERT_EQ(n.price(5), QOV_OK);
        ASSERT_EQ(n.q.threads[0]->storeMode, STORE_BLOCKS);
        ASSERT_EQ(n.q.threads[0]->priceBlocks->next, nullptr);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        EXPECT_NE(n.q.threads[0]->priceBlocks, nullptr);
        EXPECT_EQ(n.q.threads[0]->priceFile, nullptr);
        EXPECT_TRUE(cbftest::pricesOf(readFile(n.file), n.lengths()).ok);
    }
    {
        /* several blocks: the slice from the list, then the list into the utility file */
        Node n("several", 0, 9, 4, 1);
        ASSERT_EQ(n.price(9), QOV_OK);
        ASSERT_NE(n.q.threads[1]->priceBlocks->next, nullptr);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        const ThreadCtx* t = n.q.threads[1];
        EXPECT_EQ(t->priceBlocks, nullptr);
        ASSERT_NE(t->priceFile, nullptr);
        EXPECT_EQ(t->curPriceRow, t->priceBuf);
        const std::string util = readFile(n.dir + "price_1.utl");
        const int64_t L = t->priceRowLength[0];
        ASSERT_EQ(util.size(), static_cast<size_t>(9 * L * 8));
        double last = 0;
        memcpy(&last, util.data() + util.size() - 8, 8);
        EXPECT_EQ(last, value(1, 8, L - 1));
        const cbftest::PricesSlice s = cbftest::pricesOf(readFile(n.file), n.lengths());
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.threads[1][static_cast<size_t>(9 * L - 1)], last);
        EXPECT_EQ(PriceBlocksToFile(n.q.threads[1]), QOV_OK) << "no blocks left";
    }
    {
        /* an unknown count without files: the blocks are freed once the slice holds them */
        Node n("unknown", 0, -1, 4, 0);
        ASSERT_EQ(n.price(6), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        EXPECT_EQ(n.q.threads[2]->priceBlocks, nullptr);
        EXPECT_EQ(cbftest::pricesOf(readFile(n.file), n.lengths()).N, 6);
        /* before queries, a run that keeps prices per position has nothing left to move */
        EXPECT_EQ(FinalizePricesForQuery(&n.q, 1), QOV_OK);
    }
}

TEST(NodePriceFile, BlocksThatCannotBeWrittenStayInMemoryAndFailTheMove) {
    Node n("full", 0, 9, 4, 1);
    ASSERT_EQ(n.price(9), QOV_OK);
    ASSERT_NE(n.q.threads[0]->priceBlocks->next, nullptr);
    /* files of this process may not pass 64 bytes: the block writes fail */
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QovStatus st = FinalizePricesForQuery(&n.q, 1);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(st, 0x803FC009u);
    EXPECT_NE(n.q.threads[0]->priceBlocks, nullptr) << "the blocks stay: they hold the only copy of the rows";
    EXPECT_EQ(n.q.threads[0]->priceBlocks->rows[0], value(0, 0, 0));
}

TEST(NodePriceFile, AFileThatCannotBeMadeFailsTheSlice) {
    Node n("exists", 0, 2, 0, 0);
    ASSERT_EQ(n.price(2), QOV_OK);
    std::ofstream(n.file) << "x";
    EXPECT_EQ(PricesToQueryFile(&n.q), 0x803FC009u) << "the node price file is created, never reused";
    EXPECT_EQ(n.q.nodePriceFile, nullptr);
    EXPECT_EQ(readFile(n.file), "x");
}

/* The bytes of a written slice file in memory that keeps doubles aligned, as a mapped file would. */
std::vector<double> imageOfFile(const std::string& path, size_t* length) {
    const std::string b = readFile(path);
    std::vector<double> image((b.size() + 7) / 8);
    if (!b.empty()) memcpy(image.data(), b.data(), b.size());
    *length = b.size();
    return image;
}

TEST(NodePriceFile, ALoadedCubesPricesAreBoundToTheThreadsPartitionByPartition) {
    /* two Captains' slices written by the pass's writer: 25 and 7 positions */
    size_t len25 = 0, len7 = 0;
    std::vector<double> img25, img7;
    std::vector<int64_t> L;
    {
        Node a("part25", 0, 25, 0, 0);
        ASSERT_EQ(a.price(25), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&a.q), QOV_OK);
        img25 = imageOfFile(a.file, &len25);
        L = a.lengths();
        Node b("part7", 0, 7, 0, 0);
        ASSERT_EQ(b.price(7), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&b.q), QOV_OK);
        img7 = imageOfFile(b.file, &len7);
        ASSERT_EQ(b.lengths(), L);
    }
    std::vector<int32_t> counts(L.begin(), L.end());
    const CbfImage images[2] = {{reinterpret_cast<const uint8_t*>(img25.data()), len25},
                                {reinterpret_cast<const uint8_t*>(img7.data()), len7}};

    /* the query's node: a reading context for cube 0 */
    Node n("bind", 0, -1, 0, 0);
    ASSERT_EQ(n.price(1), QOV_OK);
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(n.k.h->qovJnlCreate(n.k.h, &jp, L"task", &j), QOV_OK);
    n.ns.taskJnl = j;
    ASSERT_EQ(InitCubeFile(&n.q, 0, 0), QOV_OK);
    CubeFileContext* c = cubeFileOf(&n.q, 0);

    /* a file without partitions changes nothing */
    n.cubes[0].positions = 99;
    EXPECT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
    EXPECT_EQ(n.cubes[0].positions, 99);
    EXPECT_EQ(n.q.threads[0]->cubePriceRows, nullptr);
    EXPECT_NE(n.q.threads[0]->priceBuf, nullptr);

    /* the block set up but not loaded binds nothing and says so */
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 2, images), QOV_OK);
    EXPECT_EQ(SetPriceAddr(&n.q, 0), TWVS4_CBFL_NOT_LOADED);
    EXPECT_EQ(j->lineCount(j), 1) << "journalled";
    EXPECT_EQ(n.cubes[0].positions, 99);
    EXPECT_EQ(n.q.threads[0]->cubePriceRows, nullptr);

    ASSERT_EQ(qovrcbfLoadPriceDBlk(c, counts.data(), 0, 0, 32, 0), QOV_OK);
    EXPECT_EQ(SetPriceAddr(&n.q, 1), 0x803FC009u) << "a cube the node does not have";
    n.cubes[0].secondFlags = n.q.positionFlags;
    ASSERT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
    EXPECT_EQ(n.cubes[0].positions, 32) << "the positions of every partition";
    EXPECT_EQ(n.cubes[0].positionFlags, nullptr);
    EXPECT_EQ(n.cubes[0].secondFlags, nullptr);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ThreadCtx* t = n.q.threads[i];
        EXPECT_EQ(t->priceBuf, nullptr);
        ASSERT_NE(t->cubePriceRows, nullptr);
        ASSERT_EQ(t->priceRowLength[0], L[static_cast<size_t>(i)]);
        const double* rows = t->cubePriceRows[0];
        ASSERT_NE(rows, nullptr);
        /* the last partition's rows, in the image itself */
        EXPECT_GE(reinterpret_cast<const uint8_t*>(rows), images[1].bytes);
        EXPECT_LT(reinterpret_cast<const uint8_t*>(rows), images[1].bytes + len7);
        for (int32_t k = 0; k < 7; ++k)
            for (int64_t e = 0; e < L[static_cast<size_t>(i)]; ++e)
                ASSERT_EQ(rows[k * L[static_cast<size_t>(i)] + e], value(i, k, e)) << "position " << k << " element " << e;
    }
    EXPECT_EQ(j->lineCount(j), 2) << "both failures journalled, the binding not";
    /* the cube keeps a prices container over both partitions: row 25 is the second partition's first */
    RowsContainer* rc = n.cubes[0].prices;
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(qovrrcGetNumRows(rc), 32);
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(rc, n.q.threads[2]->pool, 2, &end, &it), QOV_OK);
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 25), QOV_OK);
    EXPECT_EQ(static_cast<const double*>(qovrriGetData(it))[1], value(2, 0, 1));
    qovrrcReleaseRowIter(&it);
    CleanQovrsk(&n.q); /* the cube file journals into j: it goes first */
    j->destroy(j);
    n.ns.taskJnl = nullptr;
}

TEST(NodePriceFile, ALoadedBaseCellCubeGivesItsCellsAsItsPositions) {
    Node n("cells", 0, -1, 0, 0);
    /* two cells of one value per thread, the second with two positions (sub-entries) */
    cbftest::Bytes bytes;
    {
        cbftest::CubeCtxOn w(n.k.h, 4, 1, 1, 0);
        cbftest::MemFile f;
        const uint8_t map[2] = {0, 0};
        const double v1[4] = {1, 2, 3, 4}, v2[4] = {5, 6, 7, 8}, sub[2] = {9, 10};
        const int32_t k1 = 0, k2 = 1;
        const CbfSubEntry subs[2] = {{&sub[0], 0, 0}, {&sub[1], 1, 0}};
        CbfBaseCell c2{v2, &k2, {}, 2, 0, subs, nullptr};
        CbfBaseCell c1{v1, &k1, {}, 0, 0, nullptr, &c2};
        const CbfRowOffsetSize table[4] = {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 1, 0, 0, 0}};
        ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_PRICES, f.file()), QOV_OK);
        ASSERT_EQ(qovrcbfSetBasecellPriceWriteDetails(w.c, 2, table, map, 4, 1, &c1, 1), QOV_OK);
        ASSERT_EQ(qovrcbfWriteHeader(w.c, DBLK_PRICES), QOV_OK);
        ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_PRICES), QOV_OK);
        bytes = f.bytes;
    }
    n.q.shape.baseCells = 1;
    ASSERT_EQ(InitCubeFile(&n.q, 0, 0), QOV_OK);
    CubeFileContext* c = cubeFileOf(&n.q, 0);
    const CbfImage image{bytes.data(), bytes.size()};
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
    ASSERT_EQ(qovrcbfLoadPriceDBlk(c, nullptr, 4, 1, 2, 0), QOV_OK);
    n.cubes[0].positionFlags = n.q.positionFlags;
    ASSERT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
    EXPECT_EQ(n.cubes[0].cellCount, 2);
    EXPECT_EQ(n.cubes[0].positions, 2) << "the cells are the cube's positions";
    EXPECT_EQ(n.cubes[0].entryCount, 2u) << "the positions added into the cells";
    EXPECT_EQ(n.cubes[0].positionFlags, nullptr);
    EXPECT_EQ(n.q.threads[0]->cubePriceRows, nullptr) << "base cells are read through the container only";
    RowIter* it = nullptr;
    int32_t end = 0;
    ASSERT_EQ(qovrrcInitRowIter(n.cubes[0].prices, n.q.threads[3]->pool, 3, &end, &it), QOV_OK);
    ASSERT_EQ(qovrriSetRowIterToIndex(it, 1), QOV_OK);
    EXPECT_EQ(static_cast<const double*>(qovrriGetData(it))[0], 8.0) << "thread 3's value of the second cell";
    qovrrcReleaseRowIter(&it);
}

}  // namespace

namespace {

/*
** A base-cell cube's PRICES slice holds its cells: three positions keyed
** 5, 7, 5 make two cells, and read back through the cube loader each
** cell's row is the sum of its positions' rows thread by thread, with its
** key, its position count and its flagged count.
*/
TEST(NodePriceFile, ABaseCellCubeWritesItsCellsAndTheyLoadBackAsItsPositions) {
    std::string bytes;
    std::vector<int64_t> L;
    {
        Node n("write cells", 0, 3, 0, 0, 1);
        int32_t key = 0;
        LevKey it{};
        it.temp = 1;
        it.K = it.L = 1;
        it.scratch = &key;
        const int32_t keys[3] = {5, 7, 5}, flags[3] = {0, 0, 1};
        for (int32_t p = 0; p < 3; ++p) {
            ThreadTask task{};
            task.kind = TASK_PRICE_LINES;
            task.index = p;
            ASSERT_EQ(PerformTask(&n.q, &task), QOV_OK);
            key = keys[p];
            ASSERT_EQ(PricesToBaseCell(&it, &n.q, flags[p], p), QOV_OK);
        }
        ASSERT_EQ(n.cubes[0].cellCount, 2);
        ASSERT_EQ(PricesToQueryFile(&n.q), QOV_OK);
        bytes = readFile(n.file);
        /* each thread's section of a cell: its states' values, the base case after the last thread's, within the row */
        const int64_t V = n.q.valuesPerState, X = n.q.shape.valuesPerHorizon + n.q.shape.mtmValues;
        int64_t at = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const ThreadCtx* t = n.q.threads[i];
            const int64_t own = t->stateCount * V + (t->keepsHorizons != 0 ? X : 0);
            L.push_back(std::min(own, n.cubes[0].priceRowLength - at));
            at += t->stateCount * V;
        }
    }
    Node m("read cells", 0, 3, 0, 0, 1);
    ASSERT_EQ(InitCubeFile(&m.q, 0, 0), QOV_OK);
    CubeFileContext* c = cubeFileOf(&m.q, 0);
    const CbfImage image{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
    ASSERT_EQ(qovrcbfLoadPriceDBlk(c, nullptr, static_cast<uint64_t>(m.cubes[0].priceRowLength),
                                   static_cast<uint64_t>(m.cubes[0].summaryRowLength), 2, 0), QOV_OK);
    ASSERT_EQ(SetPriceAddr(&m.q, 0), QOV_OK);
    ASSERT_EQ(m.cubes[0].cellCount, 2);
    EXPECT_EQ(m.cubes[0].entryCount, 3u) << "every position added into a cell";
    const BaseCell* cells = m.cubes[0].prices != nullptr && m.cubes[0].prices->parts != nullptr
                                ? m.cubes[0].prices->parts[0].firstCell : nullptr;
    ASSERT_NE(cells, nullptr);
    const struct {
        int32_t key, positions, flagged;
        std::vector<int32_t> rows;   /* the positions whose prices the cell sums */
    } want[2] = {{5, 2, 1, {0}}, {7, 1, 0, {1}}};
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const BaseCell& b = cells[k];
        EXPECT_EQ(b.levels[0], want[k].key);
        EXPECT_EQ(b.positions, want[k].positions);
        EXPECT_EQ(b.missing, want[k].flagged);
        int64_t offset = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const ThreadRowLayout& lay = m.cubes[0].prices->parts[0].layouts[i];
            EXPECT_EQ(static_cast<int64_t>(lay.offset), offset) << "thread " << i;
            EXPECT_EQ(static_cast<int64_t>(lay.length), L[static_cast<size_t>(i)]) << "thread " << i;
            offset += m.q.threads[i]->stateCount * static_cast<int64_t>(m.q.valuesPerState);
            RowIter* r = nullptr;
            int32_t end = 0;
            ASSERT_EQ(qovrrcInitRowIter(m.cubes[0].prices, m.q.threads[i]->pool, i, &end, &r), QOV_OK);
            ASSERT_EQ(qovrriSetRowIterToIndex(r, k), QOV_OK);
            const double* data = static_cast<const double*>(qovrriGetData(r));
            ASSERT_NE(data, nullptr);
            for (int64_t e = 0; e < L[static_cast<size_t>(i)]; ++e) {
                double sum = 0;
                for (int32_t row : want[k].rows) sum += value(i, row, e);
                ASSERT_EQ(data[e], sum) << "thread " << i << " element " << e;
            }
            qovrrcReleaseRowIter(&r);
        }
    }
}

/*
** A node that keeps its states per cube reads a cube of fewer states than
** its widest in the cube's own thread shares: a cube priced over 6 states
** on 4 threads loads on a node of 10 with each thread's row as written.
*/
TEST(NodePriceFile, ACubeOfItsOwnStatesIsReadInItsOwnThreadShares) {
    size_t len = 0;
    std::vector<double> img;
    std::vector<int64_t> L;
    {
        Node a("own6", 0, 5, 0, 0);
        const int32_t six = 6;
        ValueSet(&a.q, CV_STATE_COUNT, &six);
        ASSERT_EQ(a.price(5), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&a.q), QOV_OK);
        img = imageOfFile(a.file, &len);
        L = a.lengths();
    }
    Node n("own10", 0, -1, 0, 0);
    ASSERT_EQ(n.price(1), QOV_OK);
    const int32_t own[1] = {6};
    ASSERT_EQ(SetCubeStateCounts(&n.q, own), QOV_OK);
    EXPECT_EQ(n.q.stateCount, 10) << "the node's widest stays";
    const CbfImage image{reinterpret_cast<const uint8_t*>(img.data()), len};
    ASSERT_EQ(qovrcbfImageListSet(&n.cubes[0].levelImages, n.q.pool, 1, &image), QOV_OK);
    n.cubes[0].writerThreads = 4;
    ASSERT_EQ(LoadLevelsFile(&n.q, 0), QOV_OK);
    ASSERT_EQ(qovrcbfInitSlice(cubeFileOf(&n.q, 0), CBF_SLICE_PRICES, 1, &image), QOV_OK);
    n.cubes[0].positions = 5;
    ASSERT_EQ(LoadPricesDBlk(&n.q, 0), QOV_OK);
    ASSERT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ThreadCtx* t = n.q.threads[i];
        EXPECT_EQ(qovrskThreadCubeStates(t, 0), i < 2 ? 2 : 1);
        ASSERT_EQ(t->priceRowLength[0], L[static_cast<size_t>(i)]);
        for (int32_t k = 0; k < 5; ++k)
            for (int64_t e = 0; e < L[static_cast<size_t>(i)]; ++e)
                ASSERT_EQ(t->cubePriceRows[0][k * L[static_cast<size_t>(i)] + e], value(i, k, e));
    }
    CleanQovrsk(&n.q);
}

/*
** An old delta-normal cube (below version 71) kept the up and down prices
** of each factor: the loader turns them into one delta per factor at each
** horizon on every thread, with the shift sizes of the run or else those
** the cube's parameters kept, and the bound rows are the deltas; from
** version 71 the rows are bound as written, and without shift sizes the
** load is refused. Versions 66 to 70 also carry a delta area after the rows.
*/
TEST(NodePriceFile, AnOldDeltaNormalCubesPricesAreReadAsTheDeltasTheyGive) {
    constexpr int32_t P = 3, F = 5, G = 2, W = 2;
    size_t len = 0;
    std::vector<double> written;
    std::vector<int64_t> L;
    {
        Node a("dnold", 0, P, 0, 0);
        ASSERT_EQ(a.price(P), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&a.q), QOV_OK);
        written = imageOfFile(a.file, &len);
        L = a.lengths();
    }
    enum Scales { Run, Stored, None };
    const struct {
        const char* what;
        int32_t version;
        Scales scales;
        bool area;
        QovStatus want;
    } cases[] = {
        {"version 60, the run's shift sizes", 60, Run, false, QOV_OK},
        {"version 68 with its delta area, the stored shift sizes", 68, Stored, true, QOV_OK},
        {"version 71: the rows as written", 71, Run, false, QOV_OK},
        {"no shift sizes", 60, None, false, 0x803FC009u},
    };
    const double runSteps[F] = {0.5, 0.25, 2.0, 4.0, 0.125}, storedSteps[F] = {1.0, 8.0, 0.5, 2.0, 0.25};
    for (const auto& x : cases) {
        SCOPED_TRACE(x.what);
        std::vector<double> img = written;
        size_t bytes = len;
        if (x.area) {
            /* N x F values behind the rows: the count, four bytes of padding, the doubles */
            ASSERT_EQ(len % 8, 0u);
            const int32_t head[2] = {P * F, 0};
            img.push_back(0);
            memcpy(&img.back(), head, 8);
            for (int32_t e = 0; e < P * F; ++e) img.push_back(-1.0 - e);
            bytes = img.size() * 8;
        }
        Node n("dnload", 0, -1, 0, 0);
        ASSERT_EQ(n.price(1), QOV_OK);
        QOVJournal* j = nullptr;
        QOVJournalParams jp{};
        ASSERT_EQ(n.k.h->qovJnlCreate(n.k.h, &jp, L"task", &j), QOV_OK);
        n.ns.taskJnl = j;
        CubeRecord rec{};
        rec.StateGenMethod = 10;
        rec.riskFactors = F;
        double stored[F];
        memcpy(stored, storedSteps, sizeof stored);
        if (x.scales == Stored) {
            rec.dn.steps = stored;
            rec.dn.held = 1;
        }
        n.ns.cubes = &rec;
        n.q.shape.stateGenMethod = 10;
        double run[F];
        memcpy(run, runSteps, sizeof run);
        n.cubes[0].dnScales = x.scales == Run ? run : nullptr;
        std::vector<int32_t> first, count;
        /* a delta-normal run numbers its states 1 .. 2F over the threads in order */
        for (int32_t i = 0, next = 1; i < 4; next += n.q.threads[i]->stateCount, ++i) {
            n.q.threads[i]->absFirstState = next;
            first.push_back(n.q.threads[i]->absFirstState);
            count.push_back(n.q.threads[i]->stateCount);
        }
        ASSERT_EQ(first[0], 1);
        n.ns.stateCount = 2 * F; /* the node counts the states the cube was priced over */
        const CbfImage image{reinterpret_cast<const uint8_t*>(img.data()), bytes};
        ASSERT_EQ(qovrcbfImageListSet(&n.cubes[0].levelImages, n.q.pool, 1, &image), QOV_OK);
        n.cubes[0].writerThreads = 4;
        ASSERT_EQ(LoadLevelsFile(&n.q, 0), QOV_OK);
        CubeFileContext* c = cubeFileOf(&n.q, 0);
        ASSERT_NE(c, nullptr);
        c->version = x.version;
        ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
        n.cubes[0].positions = P;
        const QovStatus st = LoadPricesDBlk(&n.q, 0);
        EXPECT_EQ(st, x.want);
        if (st != QOV_OK) {
            EXPECT_GE(j->lineCount(j), 1) << "the refusal is journalled";
        } else {
            ASSERT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
            const bool deltas = x.version < 71;
            const double* steps = x.scales == Stored ? storedSteps : runSteps;
            /* the old value of state s at horizon h, element y, of position k */
            const auto old = [&](int32_t s, int32_t h, int32_t y, int32_t k) {
                int32_t S = 0;
                while (S < 3 && s >= first[static_cast<size_t>(S) + 1]) ++S;
                const size_t u = static_cast<size_t>(S);
                return value(S, k, (static_cast<int64_t>(h) * count[u] + s - first[u]) * W + y);
            };
            for (int32_t i = 0, newFirst = 1; i < 4; ++i) {
                SCOPED_TRACE(i);
                const ThreadCtx* t = n.q.threads[i];
                const size_t u = static_cast<size_t>(i);
                const int32_t states = deltas ? F / 4 + (i < F % 4 ? 1 : 0) : count[u];
                const int64_t trailing = L[u] - static_cast<int64_t>(count[u]) * G * W;
                const int64_t M = static_cast<int64_t>(states) * G * W + trailing;
                ASSERT_EQ(t->priceRowLength[0], M);
                for (int32_t k = 0; k < P; ++k) {
                    const double* r = t->cubePriceRows[0] + k * M;
                    for (int32_t h = 0; deltas && h < G; ++h)
                        for (int32_t l = newFirst; l < newFirst + states; ++l)
                            for (int32_t y = 0; y < W; ++y) {
                                const int32_t q = l - 1;
                                const double want =
                                    (old(2 * q + 1, h, y, k) - old(2 * q + 2, h, y, k)) * 0.5 / steps[q];
                                EXPECT_DOUBLE_EQ(r[(h * states + l - newFirst) * W + y], want)
                                    << "position " << k << " horizon " << h << " delta " << l;
                            }
                    for (int64_t e = deltas ? M - trailing : 0; e < M; ++e)
                        ASSERT_EQ(r[e], value(i, k, e - M + L[u])) << "position " << k;
                }
                newFirst += states;
            }
            EXPECT_EQ(n.ns.stateCount, deltas ? F : 2 * F);
        }
        CleanQovrsk(&n.q);
        n.ns.taskJnl = nullptr;
        n.ns.cubes = nullptr;
        n.cubes[0].dnScales = nullptr;
        j->destroy(j);
    }
}

TEST(NodePriceFile, TheNodeLoaderCountsEachThreadsValuesAndTheWrittenPricesComeBack) {
    /* a PRICE run's slice of 9 positions over 10 states on 4 threads (the base case on the last) */
    size_t len = 0;
    std::vector<double> img;
    std::vector<int64_t> L;
    {
        Node a("loader9", 0, 9, 0, 0);
        ASSERT_EQ(a.price(9), QOV_OK);
        ASSERT_EQ(PricesToQueryFile(&a.q), QOV_OK);
        img = imageOfFile(a.file, &len);
        L = a.lengths();
    }
    Node n("loaderq", 0, -1, 0, 0);
    ASSERT_EQ(n.price(1), QOV_OK);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ThreadCtx* t = n.q.threads[i];
        EXPECT_EQ(L[static_cast<size_t>(i)], t->stateCount * 4 + (t->keepsHorizons != 0 ? 2 : 0) + 4)
            << "states x values per state, the base case's values, the closing area";
    }
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(n.k.h->qovJnlCreate(n.k.h, &jp, L"task", &j), QOV_OK);
    n.ns.taskJnl = j;

    EXPECT_EQ(LoadPricesDBlk(&n.q, 3), 0x803FC009u) << "a cube the node does not have";
    EXPECT_EQ(LoadPricesDBlk(&n.q, 0), QOV_OK) << "no context yet: nothing to load";
    const CbfImage image{reinterpret_cast<const uint8_t*>(img.data()), len};
    ASSERT_EQ(qovrcbfImageListSet(&n.cubes[0].levelImages, n.q.pool, 1, &image), QOV_OK);
    n.cubes[0].writerThreads = 4;
    ASSERT_EQ(LoadLevelsFile(&n.q, 0), QOV_OK) << "makes the reading context";
    EXPECT_EQ(n.cubes[0].levelImages.count, 0) << "the list is freed";
    EXPECT_EQ(n.cubes[0].levelImages.images, nullptr);
    CubeFileContext* c = cubeFileOf(&n.q, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->writeMode, 0);
    EXPECT_EQ(c->writerT, 4);
    ASSERT_EQ(qovrcbfInitSlice(c, CBF_SLICE_PRICES, 1, &image), QOV_OK);
    n.cubes[0].positions = 9;
    ASSERT_EQ(LoadPricesDBlk(&n.q, 0), QOV_OK);
    ASSERT_EQ(SetPriceAddr(&n.q, 0), QOV_OK);
    EXPECT_EQ(n.cubes[0].positions, 9);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ThreadCtx* t = n.q.threads[i];
        ASSERT_EQ(t->priceRowLength[0], L[static_cast<size_t>(i)]);
        for (int32_t k = 0; k < 9; ++k)
            for (int64_t e = 0; e < L[static_cast<size_t>(i)]; ++e)
                ASSERT_EQ(t->cubePriceRows[0][k * L[static_cast<size_t>(i)] + e], value(i, k, e));
    }
    EXPECT_EQ(j->lineCount(j), 1) << "the missing cube journalled";

    /* a cube written on another thread count is refused, and journalled */
    Node m("loaderm", 0, -1, 0, 0);
    ASSERT_EQ(m.price(1), QOV_OK);
    m.ns.taskJnl = j;
    ASSERT_EQ(qovrcbfImageListSet(&m.cubes[0].levelImages, m.q.pool, 1, &image), QOV_OK);
    m.cubes[0].writerThreads = 3;
    ASSERT_EQ(LoadLevelsFile(&m.q, 0), QOV_OK);
    ASSERT_EQ(qovrcbfInitSlice(cubeFileOf(&m.q, 0), CBF_SLICE_PRICES, 1, &image), QOV_OK);
    m.cubes[0].positions = 9;
    EXPECT_EQ(LoadPricesDBlk(&m.q, 0), TWVS4_DBLK_NOT_AVAIL);
    EXPECT_GE(j->lineCount(j), 2);
    CleanQovrsk(&m.q);
    m.ns.taskJnl = nullptr;
    CleanQovrsk(&n.q);
    j->destroy(j);
    n.ns.taskJnl = nullptr;
}

}  // namespace

namespace {

TEST(NodePriceFile, TheBaseCaseSectionsOfTwoRowsFromMemoryOrFromThePriceFile) {
    for (uint32_t flags : {0u, OSTREL_RUN_PRICE_FILES}) {
        SCOPED_TRACE(flags);
        Node n(flags != 0 ? "mitfiles" : "mitmemory", flags, 6, 0, 0);
        ASSERT_EQ(n.price(6), QOV_OK);
        const ThreadCtx* t = n.q.threads[3];
        ASSERT_EQ(t->keepsHorizons, 1);
        EXPECT_EQ(t->priceFile != nullptr, flags != 0);
        const double *a = nullptr, *b = nullptr, *m = nullptr;
        ASSERT_EQ(GetMitPdvsForBasecase(&n.q, 4, 1, &a, &b, &m), QOV_OK);
        const int64_t at = t->stateCount * 4;   /* two states of G = 2 x V = 2 values */
        EXPECT_EQ(a[0], value(3, 4, at));
        EXPECT_EQ(a[1], value(3, 4, at + 1));
        EXPECT_EQ(b[0], value(3, 1, at));
        EXPECT_EQ(m, a + 2) << "the mark-to-market values follow the V base values";
        EXPECT_EQ(GetMitPdvsForBasecase(&n.q, 6, 1, &a, &b, &m), 0x803FC009u) << "a row not priced";
        EXPECT_EQ(a, nullptr);
    }
}

}  // namespace
