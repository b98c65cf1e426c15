/*
** The Captain's pricing pass: its timing lines, the key capacity, its work
** files, the rows containers after the pass, an inactive Captain, the failures
** of the pass at its syncs, the warning of missing base-case values and the
** position ids of LOAD_VALUES.
*/
#include "grid/distribution/qovrpos_test.h"
#include "qov/hostapi.h"

namespace {

using namespace qovrpostest;

TEST_F(PosReceive, TheTimingLinesOfThePassComeOnlyWithTheTimingFlagOutsideAnInteractiveSession) {
    ns.taskJnl = k.h->defaultJournal;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 2;
    ns.positionTotal = 2;
    struct Case {
        uint32_t runFlags;
        uint32_t modeFlags;
        int32_t interactive;
        size_t lines;
    } cases[] = {
        {OSTREL_RUN_TIMING, 0, 0, 11},
        {OSTREL_RUN_TIMING, OSTREL_MODE_STORE_BY_POS, 0, 12}, /* with "Pricing store-by-pos" */
        {OSTREL_RUN_TIMING, 0, 1, 0},
        {0, 0, 0, 0},
    };
    for (const Case& x : cases) {
        ns.options.runFlags = x.runFlags | OSTREL_RUN_GENERIC;
        ns.options.modeFlags = x.modeFlags;
        ns.options.interactiveMode = x.interactive;
        ch.reset();
        k.captured.lines.clear();
        ch.words = {OSTREL_W_OK, 24};
        for (int32_t r = 1; r <= 2; ++r) {
            std::vector<uint8_t> row(16, 0);
            memcpy(row.data() + 8, &r, 4);
            ch.words.push_back(16);
            ch.rows.push_back(row);
            if ((x.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) ch.words.push_back(0); /* the owner word */
        }
        ch.words.insert(ch.words.end(), {0, OSTREL_W_OK, OSTREL_W_OK});
        ASSERT_EQ(compute(2, 0), QOV_OK);
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        std::vector<std::wstring> timing;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"RSKTIMER-Captain: ") != std::wstring::npos) timing.push_back(l.text);
        EXPECT_EQ(timing.size(), x.lines) << x.runFlags << " " << x.modeFlags << " " << x.interactive;
        if (!timing.empty()) {
            EXPECT_NE(timing.front().find(L"Pricing setup took "), std::wstring::npos);
            EXPECT_NE(timing.back().find(L"Pricing complete took "), std::wstring::npos);
        }
        if (x.modeFlags != 0) {
            EXPECT_EQ(c.pricer->owned[0], 2) << "both rows owned by Captain 0";
        }
        CaptainComputeDestroy(&c);
    }
}

TEST(PosKeyCapacity, ByTheExpectedCountTheBlockSizeAndTheEstimate) {
    struct Case {
        int32_t n, unknown, byPosition, mit, S, V, H, group;
        int32_t capacity, estimate;
        int32_t host = 0;
    } cases[] = {
        {1000, 0, 1, 0, 0, 4, 0, 0, 252, 252},
        {1000, 0, 1, 0, 0, 4, 0, 1, 252, 277},
        {1000, 0, 1, 0, 0, 4, 0, 0, 85, 85, 1006}, /* a third of each, plus 1 */
        {1000, 0, 1, 0, 0, 4, 0, 1, 85, 93, 1006},
        {1000, 0, 1, 0, 0, 4, 0, 0, 252, 252, 1005},
        {1000, 0, 1, 0, 5, 4, 0, 0, 255, 5},    /* 5 ((200 + 1) / 4 + 1) */
        {1000, 0, 1, 50, 5, 4, 0, 0, 252, 252}, /* mitigation rows: the plain rule */
        {1000, 0, 0, 0, 0, 4, 9, 0, 1000, 9},   /* down the chain: every row, the estimate kept */
        {-1, 1, 1, 0, 0, 4, 0, 0, 2000, 0},
        {-1, 1, 1, 0, 0, 4, 7000, 0, 7000, 7000},
        {0, 0, 1, 0, 0, 4, 3, 0, 0, 3},
    };
    for (const Case& x : cases) {
        const PosKeyCapacity k = posKeyCapacity(x.n, x.unknown, x.byPosition, x.mit, x.S, x.V, x.H, x.group, x.host);
        EXPECT_EQ(k.capacity, x.capacity) << x.n << " S " << x.S << " group " << x.group << " host " << x.host;
        EXPECT_EQ(k.estimate, x.estimate) << x.n << " S " << x.S << " group " << x.group << " host " << x.host;
    }
}

/* The pass on a Captain by position with a work path: its files, its rows, and none left after a failure. */
TEST_F(PosReceive, ThePassKeepsItsRowsInItsWorkFilesAndAFailedPassRemovesThem) {
    const std::string dir = workDir("/tmp/ostrel-pass-XXXXXX");
    ASSERT_FALSE(dir.empty());
    ns.options.runFlags = OSTREL_RUN_DISTRIBUTE_POS | OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.baseCaptain = 2;
    ns.positionTotal = 3;
    auto files = [&dir]() {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    /* the opening verdict, the buffer size, three rows and the end word, the two closing verdicts */
    passScript(3);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    ASSERT_EQ(PricePositions(&c), QOV_OK);
    EXPECT_TRUE(ch.words.empty());
    EXPECT_EQ(CaptainPricedCount(&c), 3);
    EXPECT_EQ(c.pricer->keys.filled, 3);
    EXPECT_EQ(qovrcbfGetDBlkSize(cube(), DBLK_POSITIONS), 16u + 3 * 24 + 8 + 16) << "the whole POSITIONS slice";
    EXPECT_EQ(qovrcbfGetDBlkSize(cube(), DBLK_LEVEL_KEYS), 8u) << "no class variables: the two counts";
    const std::vector<std::string> made = files();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_NE(made[0].find("_C000000_"), std::string::npos);
    EXPECT_NE(made[0].find("_levmap"), std::string::npos);
    EXPECT_NE(made[1].find("_pos"), std::string::npos);
    EXPECT_NE(made[2].find("_price"), std::string::npos) << "the node price file joins the work files";
    EXPECT_EQ(static_cast<QovIoeFile**>(ns.fileRecord)[1] != nullptr, true);
    struct stat sb {};
    ASSERT_EQ(stat(made[2].c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(made[1].c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 16 + 3 * 24 + 8 + 16 + 16)
        << "every row kept in a buffer of 24 bytes, then the SCEN_CF block";
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    /* step 13: the record names both files with their sizes, then the General takes it */
    ch.sends.clear();
    ASSERT_EQ(CaptainSendFileNames(&c), QOV_OK);
    EXPECT_EQ(sendsTo(3, 512, kChar), 1 + 9 + 3) << "host name, nine names, three cube texts";
    closeWorkFiles(&ns, false);
    CaptainComputeDestroy(&c);
    for (const std::string& f : made) unlink(f.c_str());

    /* the second row's pricing fails: the vote fails and the files are gone */
    gFailHolding = 102; /* the second row's method fails */
    ch.reset();
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    EXPECT_EQ(PricePositions(&c), TWVS1_CONTROLLED_STOP);
    EXPECT_TRUE(files().empty());
    rmdir(dir.c_str());
}

/*
** The rows container a PRICE pass leaves with its first cube, through
** which the session's queries read its prices: one row per position on
** every thread, the row the thread keeps (in one buffer, in blocks or in
** its utility file), with and without work files, by state and by
** position; in base-cell mode the cube's cells in creation order, each
** thread's states of the cell summed over its positions.
*/
TEST_F(PosReceive, AfterThePassTheFirstCubesRowsContainerReadsTheThreadsRowsOrTheCells) {
    char tmpl[] = "/tmp/ostrel-rows-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string prefix = dir + "/";
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    struct Case {
        const char* what;
        bool byPosition, workFiles;
        uint32_t runFlags;
        int32_t expected; /* the positions the compute object expects (-1: not known) */
        bool baseCells;
        int32_t storeMode;             /* what every thread keeps its rows in */
        int32_t blockHint;             /* 0: the default block size */
        const char* streamBuffer = ""; /* the stream's setting ("": its default, "0": no stream) */
    } cases[] = {
        {"by state, blocks", false, false, 0, -1, false, STORE_BLOCKS, 0},
        {"by state, blocks of one row", false, false, 0, -1, false, STORE_BLOCKS, 2},
        {"by position, blocks", true, false, 0, -1, false, STORE_BLOCKS, 0},
        {"by position, one buffer, work files", true, true, OSTREL_RUN_DISTRIBUTE_POS, 3, false, STORE_WHOLE, 0},
        {"by state, one buffer, work files", false, true, 0, 3, false, STORE_WHOLE, 0, "0"},
        {"by state, streamed to the work file", false, true, 0, -1, false, STORE_STREAM, 0},
        {"by state, utility files, work files", false, true, 0x20000u, -1, false, STORE_FILE, 0},
        {"by position, base cells", true, false, 0, -1, true, STORE_SINGLE, 0},
        {"by state, base cells, work files", false, true, 0, -1, true, STORE_SINGLE, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.TAVREL_PRICE_BUFFER", x.streamBuffer), QOV_OK);
        ch.reset();
        memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
        if (x.workFiles) memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
        ns.options.filesPrefixLength = x.workFiles ? static_cast<int32_t>(prefix.size()) : 0;
        ns.options.runFlags = x.runFlags | OSTREL_RUN_GENERIC;
        ns.ownRank = 0;
        ns.allStates = x.byPosition ? 1 : 0;
        ns.stateCount = 4;
        ns.positionTotal = 3;
        passScript(3);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        QovrskPrivate* q = computeOf(&c);
        q->shape.expectedPositions = x.expected;
        if (x.baseCells) q->shape.baseCells = 1;
        q->shape.blockHint = x.blockHint;
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_EQ(ch.intsOut.back(), OSTREL_W_OK) << "the Captain's word at the last sync";
        for (int32_t i = 0; i < q->threadCount; ++i) EXPECT_EQ(q->threads[i]->storeMode, x.storeMode) << i;
        /* a list of several blocks in memory is indexed row by row; nothing else is */
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            const bool many = t->priceFile == nullptr && t->priceBlocks != nullptr && t->priceBlocks->next != nullptr;
            EXPECT_EQ(many, x.blockHint != 0) << "thread " << i;
            ASSERT_EQ(t->rowPointers != nullptr, many) << "thread " << i;
            if (!many) continue;
            ASSERT_EQ(t->rowPointerCount, 3) << "thread " << i;
            for (int32_t r = 0; r < 3; ++r)
                EXPECT_EQ(qovrskStoredRow(t, r), t->rowPointers[r]) << "thread " << i << " row " << r;
        }
        RowsContainer* rc = q->cubes[0].prices;
        ASSERT_NE(rc, nullptr);
        const int32_t V = q->valuesPerState;
        /* "Value = Holding": row k (from 0) holds 101 + k in every state; the cells add their positions */
        const int32_t rows = x.baseCells ? q->cubes[0].cellCount : 3;
        ASSERT_EQ(qovrrcGetNumRows(rc), rows);
        if (x.baseCells) {
            ASSERT_EQ(rows, 1) << "no class variable: one cell";
        }
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            RowIter* it = nullptr;
            int32_t end = 1;
            ASSERT_EQ(qovrrcInitRowIter(rc, q->pool, i, &end, &it), QOV_OK);
            const BaseCell* cell = q->cubes[0].cellHead;
            for (int32_t r = 0; r < rows; ++r) {
                ASSERT_EQ(end, 0) << "thread " << i << " row " << r;
                const auto* got = static_cast<const double*>(qovrriGetData(it));
                ASSERT_NE(got, nullptr);
                const double want = x.baseCells ? 101 + 102 + 103 : 101 + r;
                for (int32_t st = 0; st < t->stateCount; ++st)
                    EXPECT_EQ(got[static_cast<int64_t>(st) * V], want)
                        << "thread " << i << " row " << r << " state " << st;
                if (x.baseCells) {
                    EXPECT_EQ(qovrriGetBasecell(it), cell) << "the cells in creation order";
                    cell = cell != nullptr ? cell->next : nullptr;
                } else if (const double* kept = qovrskStoredRow(t, r); kept != nullptr) {
                    const std::vector<double> a(got, got + t->priceRowLength[0]), b(kept, kept + t->priceRowLength[0]);
                    EXPECT_EQ(a, b) << "thread " << i << " row " << r << ": the thread's own row";
                }
                ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
            }
            EXPECT_EQ(end, 1) << "thread " << i << ": no row beyond the positions";
            qovrrcReleaseRowIter(&it);
        }
        closeWorkFiles(&ns, false);
        CaptainComputeDestroy(&c);
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
    }
    rmdir(dir.c_str());
    memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
    ns.options.filesPrefixLength = 0;
    qovh_set_text(k.h, "OSENV.TAVREL_PRICE_BUFFER", "");
}

/*
** The rows container of the pass reads, row by row, the compute object's
** missing-count bytes, the cube's collateral bytes and the position keys
** of the pass. Each array may hold fewer entries than there are rows (a
** count that grew, a key table filled short): the rows past its end read
** 0 and nothing beyond it is read. The levels are read through a cube
** without a class-variable map, which gives the stored level as it is.
*/
TEST_F(PosReceive, ThePricesContainerReadsEachRowsMissingCountCollateralFlagAndKey) {
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    passScript(3);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_EQ(PricePositions(&c), QOV_OK);
    ASSERT_EQ(InitCubeFile(q, 0, 1), QOV_OK);
    ASSERT_NE(cube(), nullptr);
    CubeCtx& cc = q->cubes[0];
    /* what the pass left, put back after each case */
    uint8_t* const flags = q->positionFlags;
    const int64_t flagsSize = q->positionFlagsSize;
    uint8_t* const second = cc.secondFlags;
    const int64_t secondSize = cc.secondFlagsSize;
    const LevKeyTable keys = c.pricer->keys;
    const int32_t classVars = ns.classVars;
    using Bytes3 = std::vector<uint8_t>;
    using Ints = std::vector<int32_t>;
    struct Case {
        const char* what;
        Bytes3 missing;      /* the compute object's bytes (empty: none) */
        Bytes3 collateral;   /* the cube's second bytes (empty: none) */
        Ints level0, level1; /* two key columns (empty: no key table) */
        int32_t filled;      /* keys filled */
        Ints wantMissing, wantCollateral, wantLevel0, wantLevel1;
    } cases[] = {
        {"none of them", {}, {}, {}, {}, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"missing counts for every row", {1, 0, 2}, {}, {}, {}, 0, {1, 0, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"missing counts for two rows of three", {3, 1}, {}, {}, {}, 0, {3, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"collateral flags", {}, {0, 1, 1}, {}, {}, 0, {0, 0, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {"collateral flags for one row", {}, {1}, {}, {}, 0, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"every key", {}, {}, {4, 5, 6}, {7, 8, 9}, 3, {0, 0, 0}, {0, 0, 0}, {4, 5, 6}, {7, 8, 9}},
        {"two keys filled of three rows", {}, {}, {4, 5}, {7, 8}, 2, {0, 0, 0}, {0, 0, 0}, {4, 5, 0}, {7, 8, 0}},
        {"all three", {2, 0}, {0, 0, 1}, {1, 2, 3}, {3, 2, 1}, 3, {2, 0, 0}, {0, 0, 1}, {1, 2, 3}, {3, 2, 1}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        /* each array exactly as long as it is said to be, so that a read past it is a fault */
        Bytes3 missing = x.missing, collateral = x.collateral;
        Ints level0 = x.level0, level1 = x.level1;
        int32_t* cols[2] = {level0.data(), level1.data()};
        q->positionFlags = missing.empty() ? nullptr : missing.data();
        q->positionFlagsSize = static_cast<int64_t>(missing.size());
        cc.secondFlags = collateral.empty() ? nullptr : collateral.data();
        cc.secondFlagsSize = static_cast<int64_t>(collateral.size());
        if (!level0.empty()) {
            c.pricer->keys.posCols = cols;
            c.pricer->keys.posCap = static_cast<int32_t>(level0.size());
            c.pricer->keys.filled = x.filled;
            ns.classVars = 2;
        }
        RowsContainer* rc = nullptr;
        ASSERT_EQ(createPricesRowsContainer(&c, &rc, 0), QOV_OK);
        ASSERT_EQ(qovrrcGetNumRows(rc), 3);
        rc->cube = cube();
        RowIter* it = nullptr;
        int32_t end = 1;
        ASSERT_EQ(qovrrcInitRowIter(rc, q->pool, 0, &end, &it), QOV_OK);
        Ints gotMissing, gotCollateral, gotLevel0, gotLevel1;
        for (int32_t r = 0; r < 3 && end == 0; ++r) {
            gotMissing.push_back(qovrriGetMissingCount(it));
            gotCollateral.push_back(qovrriGetCollateralFlag(it));
            gotLevel0.push_back(qovrriGetLevelKeyByVari(it, 0));
            gotLevel1.push_back(qovrriGetLevelKeyByVari(it, 1));
            ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
        }
        EXPECT_EQ(end, 1);
        EXPECT_EQ(gotMissing, x.wantMissing);
        EXPECT_EQ(gotCollateral, x.wantCollateral);
        EXPECT_EQ(gotLevel0, x.wantLevel0);
        EXPECT_EQ(gotLevel1, x.wantLevel1);
        EXPECT_EQ(qovrriGetLevelKeyByVari(it, 2), 0) << "no third key column";
        qovrrcReleaseRowIter(&it);
        qovrrcReleaseRowsContainer(&rc);
        q->positionFlags = flags;
        q->positionFlagsSize = flagsSize;
        cc.secondFlags = second;
        cc.secondFlagsSize = secondSize;
        c.pricer->keys = keys;
        ns.classVars = classVars;
    }
}

/*
** A Captain that takes no positions still meets the General at the pass's
** three sync points and takes the row-buffer broadcast (by position it
** also adds its 0 to the missing-base-case count), and leaves the step
** with 0 having made nothing: no key table, work file, note or rows
** container.
*/
TEST_F(PosReceive, AnInactiveCaptainTakesPartInEverySyncAndLeavesWithNothingMade) {
    const std::string dir = workDir("/tmp/ostrel-idle-XXXXXX");
    ASSERT_FALSE(dir.empty());
    ns.options.runFlags = OSTREL_RUN_DISTRIBUTE_POS; /* not GENERIC: an active Captain would write its notes */
    ns.taskJnl = k.h->defaultJournal;
    ns.ownRank = 1;
    ns.baseCaptain = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    c.isActive = 0;
    for (const int32_t byPosition : {1, 0}) {
        SCOPED_TRACE(byPosition != 0 ? "by position" : "by state");
        ch.reset();
        k.captured.lines.clear();
        ns.allStates = byPosition;
        ch.words = {OSTREL_W_OK, 24, OSTREL_W_OK, OSTREL_W_OK};
        ASSERT_EQ(compute(4, 0), QOV_OK);
        EXPECT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_TRUE(ch.words.empty()) << "both verdicts and the buffer size taken";
        EXPECT_EQ(ch.intsOut, (std::vector<int32_t>{OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK})) << "its word at each sync";
        EXPECT_EQ(ch.acksIn, 0);
        EXPECT_EQ(c.pricer->keys.posCols, nullptr);
        EXPECT_EQ(computeOf(&c)->cubes[0].prices, nullptr);
        EXPECT_TRUE(k.captured.lines.empty()) << (k.captured.lines.empty() ? std::wstring() : k.captured.lines[0].text);
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        int32_t files = 0;
        while (dirent* e = readdir(d)) files += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
        EXPECT_EQ(files, 0);
        CaptainComputeDestroy(&c);
    }
    rmdir(dir.c_str());
    memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
    ns.options.filesPrefixLength = 0;
}

/*
** The key tables of the pass by the positions announced: with none only
** the scratch key is made and the note of the key tables' bytes (247) is
** not written; with three the tables and the note are there.
*/
TEST_F(PosReceive, WithNoPositionsAnnouncedOnlyTheScratchKeyIsMadeAndItsNoteIsNotWritten) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = 0; /* not GENERIC: the notes are written */
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    for (const int32_t n : {0, 3}) {
        SCOPED_TRACE(n);
        ch.reset();
        k.captured.lines.clear();
        ns.positionTotal = n;
        passScript(n);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        EXPECT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_NE(c.pricer->keys.scratch, nullptr);
        EXPECT_EQ(c.pricer->keys.posCols != nullptr, n > 0);
        size_t notes = 0;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"Pricing level keys memory allocated on worker 0") != std::wstring::npos) ++notes;
        EXPECT_EQ(notes, n > 0 ? 1u : 0u);
        CaptainComputeDestroy(&c);
    }
}

/*
** Every allocation of the rows container failing in turn: the Captain
** journals why, gives the General a failed word at the pass's last sync
** (after it has sent its data sets) and leaves the step with the cube
** holding no container; the first allocation left alone gives the cube
** its container. No pool outlives the compute object.
*/
TEST_F(PosReceive, ARowsContainerThatCannotBeMadeFailsThePassAtItsLastSyncAndLeavesNone) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    /* the pass with the n-th allocation of the container failing (0: none); true when the Captain's last word was 8806 */
    bool warm = false; /* the node's own pools are made by its first pass */
    auto pass = [&](int64_t n) {
        ch.reset();
        k.captured.lines.clear();
        passScript(3, OSTREL_W_FAILED); /* the General's verdict on a failed word */
        const int64_t had = qovh_pool_count(k.h);
        EXPECT_EQ(compute(4, 0), QOV_OK);
        qovh_pool_fail_named(k.h, L"RowsContainerPool", n);
        EXPECT_EQ(PricePositions(&c), TWVS1_CONTROLLED_STOP);
        qovh_pool_fail_named(k.h, L"RowsContainerPool", 0);
        EXPECT_TRUE(ch.words.empty()) << "the pass took every word, the last verdict included";
        size_t told = 0;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"Worker 0 cannot make the rows container of its prices") != std::wstring::npos) ++told;
        const bool made = !ch.intsOut.empty() && ch.intsOut.back() == OSTREL_W_OK;
        EXPECT_EQ(computeOf(&c)->cubes[0].prices != nullptr, made)
            << "the cube holds a container only when it was made";
        EXPECT_EQ(told, made ? 0u : 1u);
        CaptainComputeDestroy(&c);
        if (warm) {
            EXPECT_EQ(qovh_pool_count(k.h), had) << "no pool left behind";
        }
        return made;
    };
    EXPECT_TRUE(pass(0));
    warm = true;
    int32_t failures = 0;
    bool made = false;
    for (int64_t n = 1; n <= 40 && !made; ++n) {
        SCOPED_TRACE(n);
        made = pass(n);
        if (!made) {
            ++failures;
            EXPECT_NE(ch.intsOut.back(), OSTREL_W_OK) << "the Captain's word at the last sync";
        }
    }
    EXPECT_TRUE(made);
    EXPECT_GE(failures, 3) << "the container record, its part and its thread tables";
}

/* The pool whose next allocation fails at the first all-node vote once every scripted row is taken. */
QOVPool* gFailAfterReceive = nullptr;
QovStatus armingAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, QovGridHandle comm) {
    if (gFailAfterReceive != nullptr && chain->rows.empty()) {
        qovh_pool_fail_after(gFailAfterReceive, 1);
        gFailAfterReceive = nullptr;
    }
    return cAllreduce(s, r, n, type, op, comm);
}

/*
** Rows kept in several blocks per thread get a flat row index after the
** receive; when it cannot be allocated the Captain still takes the
** mitigation rows, says 8810 at the Captains' next sync and leaves the
** step with 0x803FC002, the thread without an index and the cube without
** a rows container.
*/
TEST_F(PosReceive, ARowIndexThatCannotBeAllocatedFailsThePassAtTheNextSyncWithNoMemory) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 0;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ch.words.push_back(OSTREL_W_FAILED); /* the General's verdict on the failed word */
    ASSERT_EQ(compute(4, 0), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    q->shape.expectedPositions = -1;
    q->shape.blockHint = 2; /* one row per block */
    ch.t.allreduce = armingAllreduce;
    gFailAfterReceive = q->threads[0]->pool;
    const QovStatus st = PricePositions(&c);
    ch.t.allreduce = cAllreduce;
    EXPECT_EQ(gFailAfterReceive, nullptr) << "the vote after the receive came";
    gFailAfterReceive = nullptr;
    qovh_pool_fail_after(q->threads[0]->pool, 0);
    EXPECT_EQ(st, 0x803FC002u);
    EXPECT_TRUE(ch.words.empty()) << "every row and the verdict of the sync taken";
    ASSERT_FALSE(ch.intsOut.empty());
    EXPECT_EQ(ch.intsOut.back(), OSTREL_W_NOMEM) << "the Captain's word at the sync";
    EXPECT_EQ(std::count(ch.intsOut.begin(), ch.intsOut.end(), OSTREL_W_NOMEM), 1);
    ASSERT_NE(q->threads[0]->priceBlocks, nullptr);
    EXPECT_NE(q->threads[0]->priceBlocks->next, nullptr) << "the rows are in several blocks";
    EXPECT_EQ(q->threads[0]->rowPointers, nullptr);
    EXPECT_EQ(q->cubes[0].prices, nullptr);
}

/*
** Positions whose base-case value comes out missing are counted by the
** pricing threads; the last active Captain (by position: with the parts
** the Captains gather) warns once with the count, the first positions and
** why they have none, no other Captain warns, and nobody does when none is
** missing.
*/
TEST_F(PosReceive, TheLastActiveCaptainAloneWarnsOnceOfPositionsWithoutABaseCaseValue) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.stateCount = 4;
    ns.baseCaptain = 2;
    struct Case {
        const char* what;
        bool byPosition;
        int32_t rank;
        int32_t missing; /* rows of four whose holding is missing */
        int32_t warnings;
    } cases[] = {
        {"by position, the last active Captain", true, 2, 2, 1},
        {"by position, another Captain", true, 0, 2, 0},
        {"by state, the last active Captain", false, 2, 3, 1},
        {"by state, another Captain", false, 1, 3, 0},
        {"by position, none missing", true, 2, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        ch.reset();
        k.captured.lines.clear();
        ns.ownRank = x.rank;
        ns.allStates = x.byPosition ? 1 : 0;
        ns.positionTotal = 4;
        ch.words = {OSTREL_W_OK, 24};
        for (int32_t r = 1; r <= 4; ++r) {
            std::vector<uint8_t> row(16, 0);
            const double holding = r <= x.missing ? qovrskMissing() : 100.0 + r;
            memcpy(row.data(), &holding, 8);
            memcpy(row.data() + 8, &r, 4);
            ch.words.push_back(16);
            ch.rows.push_back(row);
        }
        ch.words.push_back(0);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(OSTREL_W_OK);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        int32_t warnings = 0;
        std::wstring line;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L" positions could not be priced, the first of them ") != std::wstring::npos) {
                ++warnings;
                line = l.text;
            }
        EXPECT_EQ(warnings, x.warnings);
        if (warnings > 0) {
            EXPECT_NE(line.find(std::to_wstring(x.missing) + L" positions"), std::wstring::npos) << line;
        }
        CaptainComputeDestroy(&c);
    }
}

/*
** The position ids of LOAD_VALUES with kept positions: an id is entered
** blank-stripped once (a repeat keeps the first ordinal), a value row finds
** it through its name field with trailing blanks, and a blank id is
** entered with length 1 but never found.
*/
TEST_F(PosReceive, ValueRowsFindTheirKeptPositionsByTheBlankStrippedId) {
    PricingProgram prog{};
    prog.valueInstIdOffset = 8;
    prog.valueInstIdLength = 8;
    ns.program = &prog;
    int32_t buckets = 0;
    PosIdEntryLV** table = createPosTableLV(&c, 0, 3, &buckets);
    ASSERT_NE(table, nullptr);
    EXPECT_GE(buckets, 3) << "sized by the fallback when the count is not known";
    struct Entered {
        const char* id;
        int32_t length;
        int32_t ordinal;
    };
    /* the repeat is the same id in a shorter field: stripped, both are "B1" */
    for (const Entered& e :
         {Entered{"B1      ", 8, 0}, Entered{"LONGER12", 8, 1}, Entered{"B1  ", 4, 2}, Entered{"        ", 8, 3}})
        ASSERT_EQ(posTableInsertLV(&c, table, buckets, e.id, e.length, e.ordinal, e.ordinal + 1), QOV_OK) << e.id;
    /* a value row: 8 leading bytes, then the name field at 8 */
    auto row = [](const char* name) {
        std::vector<uint8_t> r(24, 0);
        memcpy(r.data() + 8, name, 8);
        return r;
    };
    const struct {
        const char* name;
        int32_t ordinal;
    } looks[] = {{"B1      ", 0}, {"LONGER12", 1}, {"B1 x    ", -1}, {"        ", -1}, {"B2      ", -1}};
    for (const auto& l : looks) {
        const std::vector<uint8_t> r = row(l.name);
        EXPECT_EQ(findPosNumLV(&c, table, buckets, r.data(), static_cast<int32_t>(r.size())), l.ordinal) << l.name;
    }
    const std::vector<uint8_t> r = row("B1      ");
    EXPECT_EQ(findPosEntryLV(&c, table, buckets, r.data(), static_cast<int32_t>(r.size()))->number, 1);
    EXPECT_EQ(findPosNumLV(&c, table, buckets, r.data(), 12), -1) << "a row too short for its name field";
    releasePosTableLV(&c, table, buckets);
    ns.program = nullptr;
}

}  // namespace
