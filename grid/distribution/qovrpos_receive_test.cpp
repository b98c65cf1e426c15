/*
** A Captain receiving position rows on a scripted chain: rows priced, passed
** on and kept by the Captain of their block, value rows loaded, rows kept by
** position, a Captain without a pricing program, mitigation rows, the
** group-by-thread utility files, and the rows received while two batches
** are priced.
*/
#include "grid/distribution/qovrpos_test.h"

#include <chrono>
#include <thread>

namespace {

using namespace qovrpostest;

/* The first position's main block waits (until a deadline) for the Captain to have received gHoldRows rows. */
std::atomic<int32_t> gHoldRows{0};
std::atomic<int64_t> gHoldDeadlineNs{0};
std::atomic<int32_t> gSawRowsAhead{0};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QovStatus runHoldingTheFirst(ThreadCtx* t, MethodSpec* m, int32_t block) {
    double holding = 0;
    memcpy(&holding, t->positionRow, 8);
    if (block == DVX_BLOCK_MAIN && holding == 101.0) {
        while (chain->rowsTaken.load(std::memory_order_acquire) < gHoldRows.load() &&
               steadyNs() < gHoldDeadlineNs.load())
            std::this_thread::yield();
        if (chain->rowsTaken.load(std::memory_order_acquire) >= gHoldRows.load()) gSawRowsAhead.store(1);
    }
    return runOnSlot(t, m, block);
}

TEST_F(PosReceive, DownTheChainEveryRowIsPricedPassedOnAndKeptByTheCaptainOfItsBlock) {
    struct Case {
        int32_t rank;
        std::vector<int32_t> keptRows; /* row numbers this Captain stores (S = 3) */
        bool forwards;
    } cases[] = {{1, {4, 5, 6}, true}, {2, {7, 8, 9}, false}};
    for (const Case& x : cases) {
        ch.reset();
        script(9);
        int32_t count = -1, kept = -1;
        ASSERT_EQ(receive(x.rank, false, &count, &kept), QOV_OK) << x.rank;
        EXPECT_EQ(count, 9);
        EXPECT_EQ(kept, 3);
        /* every row priced by the program for each of the Captain's five states, over both threads' shares */
        for (int32_t pos = 0; pos < 9; ++pos)
            for (int32_t s = 0; s < 5; ++s) {
                double v = 0;
                ASSERT_TRUE(qovrsktest::storedPrice(*computeOf(&c), pos, s, 0, &v)) << pos << " " << s;
                EXPECT_EQ(v, 100.0 + pos + 1) << pos << " " << s;
            }
        double none = 0;
        EXPECT_FALSE(qovrsktest::storedPrice(*computeOf(&c), 0, 5, 0, &none)) << "a state of another Captain";
        /* the kept rows, B bytes each with the trailer moved to the end */
        int32_t rows = 0, Z = 0;
        const uint8_t* b = positionRows(&rows, &Z);
        ASSERT_EQ(rows, 3);
        ASSERT_EQ(Z, 24);
        ASSERT_EQ(posFile->bytes.size(), 16u + 3 * 24 + 8 + 2 * 2 * 4 + 16)
            << "two threads' counts and first rows, then the SCEN_CF block";
        {
            /* the block readers take after POSITIONS: 8 bytes follow its length field, O = 0 and the padding */
            const uint8_t* block = posFile->bytes.data() + posFile->bytes.size() - 16;
            double length = 0;
            int32_t objects = -1;
            memcpy(&length, block, 8);
            memcpy(&objects, block + 8, 4);
            EXPECT_EQ(length, 8.0);
            EXPECT_EQ(objects, 0);
        }
        for (int32_t i = 0; i < 3; ++i) {
            double data = 0;
            int32_t number = 0;
            memcpy(&data, b + 24 * i, 8);
            memcpy(&number, b + 24 * i + 16, 4);
            EXPECT_EQ(number, x.keptRows[static_cast<size_t>(i)]);
            EXPECT_EQ(data, 100 + number);
            for (int32_t z = 8; z < 16; ++z) EXPECT_EQ(b[24 * i + z], 0) << "the old trailer is cleared";
        }
        /* the next Captain gets every length and row; the last one only acknowledges its source */
        const int32_t next = x.rank + 1, source = x.rank - 1;
        EXPECT_EQ(sendsTo(next, 1, kInt32), x.forwards ? 10 : 0);
        EXPECT_EQ(sendsTo(next, 16, kChar), x.forwards ? 9 : 0);
        EXPECT_EQ(sendsTo(source, 1, kChar), 9);
        EXPECT_EQ(ch.acksIn, x.forwards ? 9 : 0);
        CaptainComputeDestroy(&c);
    }
}

/*
** LOAD_VALUES down the chain: a middle Captain passes every length and
** row on, acknowledges its source, and loads each row's own states into
** its price rows through the column map; a row longer than the buffer is
** still passed on and fails the pass after the stream.
*/
TEST_F(PosReceive, ValueRowsDownTheChainArePassedOnAcknowledgedAndLoadedForTheCaptainsStates) {
    constexpr int32_t P = 2, Ns = 15, K = 8;
    constexpr int32_t B = K + 8 * P * (1 + Ns);
    ns.options.runType = OSTREL_TASK_LOAD_VALUES;
    ns.stateCount = Ns;
    int32_t map[1] = {1};
    PricingProgram prog{};
    prog.valueMap = map;
    prog.valueWidth = P;
    ns.program = &prog;
    auto value = [](int32_t r, int32_t b, int32_t col) { return 1000.0 * r + 10.0 * b + col; };
    for (const bool tooLong : {false, true}) {
        SCOPED_TRACE(tooLong ? "a row longer than the buffer" : "rows that fit");
        ch.reset();
        ns.ownRank = 1;
        ns.allStates = 0;
        ASSERT_EQ(compute(5, 10), QOV_OK);
        ch.words.push_back(B);
        ch.words.push_back(K);
        for (int32_t r = 1; r <= 3; ++r) {
            const int32_t n = tooLong && r == 2 ? B + 8 : B;
            std::vector<uint8_t> row(static_cast<size_t>(n), ' ');
            for (int32_t b = 0; b <= Ns; ++b)
                for (int32_t col = 0; col < P; ++col) {
                    const double v = value(r, b, col);
                    memcpy(row.data() + K + 8 * (b * P + col), &v, 8);
                }
            ch.words.push_back(n);
            ch.rows.push_back(row);
        }
        ch.words.push_back(0);
        int32_t count = -1;
        const QovStatus st = captainValueRows(&c, &count);
        EXPECT_EQ(sendsTo(2, 1, kInt32), 4) << "every length and the end word go on";
        EXPECT_EQ(sendsTo(2, B, kChar) + sendsTo(2, B + 8, kChar), 3);
        EXPECT_EQ(sendsTo(0, 1, kChar), 3) << "each row is acknowledged to the source";
        EXPECT_EQ(ch.acksIn, 3) << "the next Captain's acknowledgement comes before each later word";
        if (tooLong) {
            EXPECT_NE(st, QOV_OK);
            EXPECT_EQ(count, 1);
        } else {
            ASSERT_EQ(st, QOV_OK);
            EXPECT_EQ(count, 3);
            for (int32_t pos = 0; pos < 3; ++pos)
                for (int32_t s = 0; s < 5; ++s) {
                    double v = 0;
                    ASSERT_TRUE(qovrsktest::storedPrice(*computeOf(&c), pos, s, 0, &v)) << pos << " " << s;
                    /* states 10 to 14 of the run (numbered from 1, as the General deals them) */
                    EXPECT_EQ(v, value(pos + 1, 10 + s, 1)) << pos << " " << s;
                }
        }
        CaptainComputeDestroy(&c);
    }
    ns.program = nullptr;
}

TEST_F(PosReceive, ByPositionEveryRowIsKeptAndAFailedRowStopsTheWorkButNotTheStream) {
    script(4);
    int32_t count = 0, kept = 0;
    ASSERT_EQ(receive(0, true, &count, &kept), QOV_OK);
    EXPECT_EQ(kept, 4);
    EXPECT_TRUE(ch.sends.empty()) << "straight from the General: nothing passed on or acknowledged";
    CaptainComputeDestroy(&c);

    gFailHolding = 102; /* the method of the second row fails */
    ch.reset();
    script(5);
    EXPECT_EQ(receive(1, false, &count, &kept), 0x803FC009u);
    EXPECT_EQ(count, 5) << "the rows after the failure are still received";
    EXPECT_EQ(sendsTo(2, 16, kChar), 5) << "and passed on";
    EXPECT_EQ(sendsTo(0, 1, kChar), 5) << "and acknowledged";
    EXPECT_EQ(CaptainPricedCount(&c), 1) << "but not priced";
    CaptainComputeDestroy(&c);

    /* into base cells a position's task gives the cell's status: the failed thread's flag still fails the pass */
    ch.reset();
    script(5);
    EXPECT_EQ(receive(1, false, &count, &kept, true, true), 0x803FC009u);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(CaptainThreadFailure(&c), 2);
}

TEST_F(PosReceive, ACaptainWithoutAPricingProgramRefusesToPriceAndSaysWhy) {
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"task", &j), QOV_OK);
    ns.taskJnl = j;
    script(3);
    int32_t count = 0, kept = 0;
    EXPECT_EQ(receive(0, true, &count, &kept, false), 0x803FC009u);
    EXPECT_EQ(count, 3) << "the stream is still read to its end";
    EXPECT_EQ(CaptainPricedCount(&c), 0);
    std::wstring text;
    for (int64_t i = 0; i < j->lineCount(j); ++i) text += qovrsktest::journalLine(j, i) + L"\n";
    EXPECT_NE(text.find(L"no pricing program"), std::wstring::npos) << std::string(text.begin(), text.end());
    CaptainComputeDestroy(&c); /* the compute object's pools journal into j: they go first */
    ns.taskJnl = nullptr;
    j->destroy(j);
}

namespace {

/* The method store of the mitigation tests: mitigant type "COLL" has the method "MIT_COLL". */
MethodSpec gMitMethod{};
int32_t mitigantMethodOf(void**, void*, void*, const char* type, int32_t n, char* out) {
    memset(out, 0, 33);
    if (n == 4 && memcmp(type, "COLL", 4) == 0) memcpy(out, "MIT_COLL", 8);
    return 0;
}
int32_t mitMethodOf(void**, const char* name, MethodSpec** m) {
    *m = strcmp(name, "MIT_COLL") == 0 ? &gMitMethod : nullptr;
    return *m != nullptr ? 0 : -1;
}

/* A mitigation row as it comes: exposure, mitigant and mitigant type, 8 bytes each. */
std::vector<uint8_t> mitRow(const char* exposure, const char* mitigant, const char* type) {
    std::vector<uint8_t> row(24, ' ');
    memcpy(row.data(), exposure, strlen(exposure));
    memcpy(row.data() + 8, mitigant, strlen(mitigant));
    memcpy(row.data() + 16, type, strlen(type));
    return row;
}

}  // namespace

/*
** The mitigation rows after three priced positions, on a Captain of the
** chain: each row (its exposure's and collateral's rows, its bucket, the
** row) is passed on to the next Captain with the terminator, whatever
** happens. A row naming a position this Captain did not price is not
** mitigated here; one whose mitigant type has no method is named, one
** whose type has a method is mitigated and counted. With netting sets
** every row is kept with its bucket and collateral row; a row beyond the
** buffer, or a failed mitigation task, fails the pass while the rows still
** move.
*/
TEST_F(PosReceive, MitigationRowsArePassedOnKeptAndMitigatedOrNamedAndAFailureStillTakesEveryRow) {
    struct Case {
        const char* what;
        int32_t rank;
        bool netsets;
        int32_t capacity;
        const char* type; /* of rows 0 and 3 (the others "SWAP") */
        QovStatus want;
        int32_t counted;
        int32_t unnamed;       /* "No mitigation method" lines */
        int32_t failed;        /* "The mitigation of positions failed." lines */
        bool failTask = false; /* the threads' kind-11 work fails */
    } cases[] = {
        {"no method for the type", 1, false, 1, "SWAP", QOV_OK, 0, 2, 0},
        {"the last Captain", 2, false, 1, "SWAP", QOV_OK, 0, 2, 0},
        {"netting sets keep every row", 1, true, 4, "SWAP", QOV_OK, 4, 0, 0},
        {"a row beyond the buffer", 1, true, 3, "SWAP", QOV_S_BADARG, 3, 0, 0},
        {"a method for the type", 1, false, 1, "COLL", QOV_OK, 2, 0, 0},
        {"a failed mitigation task", 1, false, 1, "COLL", 0x803FC009u, 0, 0, 1, true},
    };
    void* table[RSKU_GETMITMETHOD + 1] = {};
    table[RSKU_GETMITIGANTMETHOD] = reinterpret_cast<void*>(&mitigantMethodOf);
    table[RSKU_GETMITMETHOD] = reinterpret_cast<void*>(&mitMethodOf);
    const int32_t words[4][3] = {{0, 1, 7}, {-1, 2, -1}, {2, 5, 3}, {1, 2, 4}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        QOVJournal* j = nullptr;
        QOVJournalParams jp{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"task", &j), QOV_OK);
        ns.taskJnl = j;
        ch.reset();
        script(3);
        int32_t count = 0, kept = 0;
        ASSERT_EQ(receive(x.rank, false, &count, &kept), QOV_OK);
        ASSERT_EQ(count, 3);
        if (x.failTask)
            computeOf(&c)->taskBodies[TASK_MITIGANT_LINES] = [](ThreadCtx*) -> QovStatus { return QOVRSK_S_FAILED; };
        ch.reset();
        ns.methodInstance = table;
        ns.postPricingItem = x.netsets ? 1 : 0;
        ns.options.mitCount = 4;
        ns.mit = nullptr;
        MitStore* m = mitStoreOf(&ns);
        ASSERT_NE(m, nullptr);
        m->rowLength = 24;
        m->exposureOffset = 0;
        m->mitigantOffset = 8;
        m->typeOffset = 16;
        m->exposureLength = m->mitigantLength = m->typeLength = 8;
        m->capacity = x.capacity;
        m->rows = static_cast<uint8_t*>(ostrelAlloc(&ns, 24ull * static_cast<uint64_t>(x.capacity)));
        std::vector<std::vector<uint8_t>> rows;
        for (int32_t i = 0; i < 4; ++i) {
            std::vector<uint8_t> w(12);
            memcpy(w.data(), words[i], 12);
            ch.rows.push_back(w);
            const std::string e = "E" + std::to_string(i), n = "M" + std::to_string(i);
            rows.push_back(mitRow(e.c_str(), n.c_str(), i == 0 || i == 3 ? x.type : "SWAP"));
            ch.rows.push_back(rows.back());
        }
        const int32_t end[3] = {-2, -2, -2};
        ch.rows.push_back(
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(end), reinterpret_cast<const uint8_t*>(end) + 12));
        int32_t counted = -1;
        EXPECT_EQ(captainMitigations(&c, count, &counted), x.want);
        EXPECT_EQ(counted, x.counted);
        EXPECT_TRUE(ch.rows.empty()) << "every row and the terminator are taken";
        /* down the chain every row and the terminator go on; the last Captain keeps them */
        EXPECT_EQ(sendsTo(x.rank + 1, 3, kInt32), x.rank == 1 ? 5 : 0);
        EXPECT_EQ(sendsTo(x.rank + 1, 24, kChar), x.rank == 1 ? 4 : 0);
        std::wstring text;
        for (int64_t i = 0; i < j->lineCount(j); ++i) text += qovrsktest::journalLine(j, i) + L"\n";
        const std::string told(text.begin(), text.end());
        auto lines = [&](const std::string& what) {
            int32_t n = 0;
            for (size_t at = told.find(what); at != std::string::npos; at = told.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(lines("No mitigation method was found for the exposure 'E"), x.unnamed) << told;
        EXPECT_EQ(lines("No mitigation method was found for the exposure 'E0'"), x.unnamed > 0 ? 1 : 0) << told;
        EXPECT_EQ(lines("The mitigation of positions failed."), x.failed) << told;
        if (x.netsets) {
            const int32_t n = std::min(x.capacity, 4);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(m->rowNumbers[i], words[i][2]) << i;
                EXPECT_EQ(m->collateralRows[i], words[i][1]) << i;
                EXPECT_EQ(memcmp(m->rows + 24 * i, rows[static_cast<size_t>(i)].data(), 24), 0) << i;
            }
        }
        ns.methodInstance = nullptr;
        CaptainComputeDestroy(&c);
        ns.taskJnl = nullptr;
        j->destroy(j);
    }
    ns.options.mitCount = 0;
    ns.postPricingItem = 0;
}

TEST_F(PosReceive, WithGroupByThreadTheRowsGoThroughOneUtilityFilePerThreadIntoTheBlockThreadByThread) {
    const std::string dir = workDir("/tmp/ostrel-util-XXXXXX");
    ASSERT_FALSE(dir.empty());
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    ns.groupByThread = 1;
    /* five rows by position, each followed by its thread: 1, 0, 1, -1 (the next in turn: 0), 1 */
    const int32_t threads[5] = {1, 0, 1, -1, 1};
    for (int32_t k = 1; k <= 5; ++k) {
        ch.words.push_back(16);
        ch.rows.push_back(row16(k));
        ch.words.push_back(threads[k - 1]);
    }
    ch.words.push_back(0);
    int32_t count = 0, kept = 0;
    ns.ownRank = 0;
    ns.allStates = 1;
    ASSERT_EQ(compute(2, 0), QOV_OK);
    ASSERT_EQ(InitCubeFile(computeOf(&c), 0, 1), QOV_OK);
    posFile = std::make_unique<cbftest::MemFile>();
    ASSERT_EQ(qovrcbfInitSliceWrite(cube(), CBF_SLICE_POSITIONS, posFile->file()), QOV_OK);
    c.pricer->posThread = static_cast<int32_t*>(ns.base.pool->alloc(ns.base.pool, 8 * 4, QOV_ALLOC_ZERO));
    c.pricer->keyCapacity = 8;
    LevKey keys{};
    LevKeyIterInit(&keys, 0, 0, nullptr, &c.pricer->keys, 0);
    ASSERT_EQ(ReceiveNormalPositions(&c, 24, &count, cube(), &keys, &kept), QOV_OK);
    EXPECT_EQ(kept, 5);
    /* thread 0's file (rows 2 and 4), then thread 1's (rows 1, 3 and 5), and their counts and first rows */
    int32_t rows = 0, Z = 0;
    const uint8_t* b = positionRows(&rows, &Z);
    ASSERT_EQ(rows, 5);
    ASSERT_EQ(posFile->bytes.size(), 16u + 5 * 24 + 8 + 16 + 16); /* rows, L, thread counts, SCEN_CF */
    int32_t threadInts[4] = {};
    memcpy(threadInts, b + 5 * 24 + 8, 16);
    EXPECT_EQ(std::vector<int32_t>(threadInts, threadInts + 4), (std::vector<int32_t>{2, 3, 0, 2}));
    const int32_t order[5] = {2, 4, 1, 3, 5};
    for (int32_t i = 0; i < 5; ++i) {
        int32_t number = 0;
        memcpy(&number, b + 24 * i + 16, 4);
        EXPECT_EQ(number, order[i]) << i;
    }
    const int32_t expectThread[5] = {1, 0, 1, 0, 1};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(c.pricer->posThread[i], expectThread[i]) << i;
    /* the utility files are gone */
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int32_t left = 0;
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    EXPECT_EQ(left, 0);
    rmdir(dir.c_str());
}

/*
** With room for three batches the Captain goes on receiving while two are
** priced: the third batch's rows have all come before the first batch's
** first position is done. The results, the order and a failure's count
** are those of a batch at a time: a failed position ends its batch, the
** batch beside it prices nothing more, the rows after it are still
** received, passed on and acknowledged, and none of them is priced.
*/
TEST_F(PosReceive, TheRowsOfTheNextBatchAreReceivedWhileTwoBatchesArePriced) {
    constexpr int32_t K = QOVRSK_MAX_BATCH; /* the batch of these small rows */
    constexpr int32_t N = 3 * K + 20;
    struct Case {
        double failHolding;
        QovStatus status;
        int32_t priced;
    } cases[] = {{-1, QOV_OK, N}, {150, 0x803FC009u, 49}};
    for (const Case& x : cases) {
        ch.reset();
        script(N);
        gFailHolding = x.failHolding;
        gHoldRows.store(3 * K);
        gSawRowsAhead.store(0);
        gHoldDeadlineNs.store(steadyNs() + int64_t{5} * 1000 * 1000 * 1000);
        run = runHoldingTheFirst;
        int32_t count = -1, kept = -1;
        EXPECT_EQ(receive(2, false, &count, &kept), x.status) << x.failHolding;
        EXPECT_EQ(gSawRowsAhead.load(), 1) << "the third batch was received while the first was priced";
        EXPECT_EQ(count, N);
        EXPECT_EQ(sendsTo(1, 1, kChar), N) << "every row acknowledged";
        EXPECT_EQ(CaptainPricedCount(&c), x.priced);
        for (int32_t pos = 0; pos < x.priced; ++pos)
            for (int32_t s = 0; s < 5; ++s) {
                double v = 0;
                ASSERT_TRUE(qovrsktest::storedPrice(*computeOf(&c), pos, s, 0, &v)) << pos << " " << s;
                ASSERT_EQ(v, 100.0 + pos + 1) << pos << " " << s;
            }
        CaptainComputeDestroy(&c);
    }
}

}  // namespace
