/*
** The start-up load of a run's stored cubes on a grid of threads over the
** store's stand-in (every Captain on a host of its own): the client's
** request read and broadcast, every cube opened under its name or its
** alternative name, the Captains' parts planned and mapped, and the
** active Captains and the lead taken over by every node; the failures that
** every node leaves together, with the client's word.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/cube/hdfsopen_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/node/ostrel.h"

namespace {

using namespace hdfstest;

/* The General's client: the bytes it reads, in order, and what it writes. */
struct ClientScript {
    std::mutex m;
    std::string in;
    size_t at = 0;
    std::string out;
    void i32(int32_t v) { in.append(reinterpret_cast<const char*>(&v), 4); }
    void chars(const std::string& s, size_t n) { in += (s + std::string(n, ' ')).substr(0, n); }
    /* What was written, as int32 words (the step's word is the last). */
    std::vector<int32_t> words() {
        std::vector<int32_t> w;
        for (size_t k = 0; k + 4 <= out.size(); k += 4) {
            int32_t v = 0;
            memcpy(&v, out.data() + k, 4);
            w.push_back(v);
        }
        return w;
    }
};
ClientScript* gClient = nullptr;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t n, const uint32_t*, GridFunctionSlots*) {
    std::lock_guard<std::mutex> l(gClient->m);
    if (gClient->at + static_cast<size_t>(n) > gClient->in.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gClient->in.data() + gClient->at, static_cast<size_t>(n));
    gClient->at += static_cast<size_t>(n);
    return QOV_OK;
}

QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t n) {
    std::lock_guard<std::mutex> l(gClient->m);
    gClient->out.append(static_cast<const char*>(buf), static_cast<size_t>(n));
    return QOV_OK;
}

/* One node of the run: its state, both role records, its cube records. */
struct RunNode {
    NodeState ns{};
    CaptainNode cap{};
    GeneralNode gen{};
    std::vector<CubeRecord> cubes;
    RunNode(QOVPool* pool, int32_t rank, int32_t captains, int32_t cubeRecords, int32_t runType, QOVJournal* j) {
        ns.base.pool = pool;
        ns.ownRank = rank;
        ns.generalRank = captains;
        ns.captains = captains;
        ns.isGeneral = rank == captains ? 1 : 0;
        ns.options.runType = runType;
        ns.options.runFlags = OSTREL_RUN_GENERIC;
        ns.activeCount = captains;
        ns.taskJnl = rank == captains ? j : nullptr;
        cubes.assign(static_cast<size_t>(cubeRecords), CubeRecord{});
        ns.cubes = cubes.data();
        ns.base.cubeCount = cubeRecords;
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        cap.node = &ns;
        gen.node = &ns;
        auto ints = [&](int32_t v) {
            int32_t* a = static_cast<int32_t*>(ostrelAlloc(&ns, static_cast<uint64_t>(captains) * 4));
            for (int32_t r = 0; r < captains; ++r) a[r] = v < 0 ? r : v;
            return a;
        };
        cap.activeMap = ints(1);
        cap.activeList = ints(-1);
        gen.active = ints(1);
        gen.slots = ints(-1);
        gen.activeList = ints(-1);
        cap.isActive = 1;
        cap.slot = rank;
    }
    ~RunNode() {
        QovDSCtrlCleanup(&ns);
        for (CubeRecord& c : cubes) {
            if (c.hdfs == nullptr) continue;
            ReleaseHdfsCube(&c.hdfs->info);
            delete c.hdfs;
        }
        if (ns.isGeneral == 0 && ns.taskJnl != nullptr) ns.taskJnl->destroy(ns.taskJnl);
    }
};

/* One stored cube of the client's request. */
struct Requested {
    std::string name, alternative, states;
    int32_t parts;
};

struct LoadGrid : OpenGrid {
    ClientScript client;
    std::vector<std::unique_ptr<RunNode>> nodes;

    /* the nodes give their data sets and cubes back to the pool before it goes */
    void TearDown() override {
        nodes.clear();
        OpenGrid::TearDown();
    }

    /*
    ** The load of the cubes requested on every node of a run of runType,
    ** the first cube of the version its descriptor names (0: none); every
    ** node's status.
    */
    std::vector<QovStatus> load(int32_t runType, const std::vector<Requested>& cubes, int32_t cubeRecords = 1,
                                int32_t version = 0) {
        client.in.clear();
        client.at = 0;
        client.out.clear();
        client.i32(static_cast<int32_t>(cubes.size()));
        client.i32(0);
        for (const Requested& c : cubes) {
            client.chars(c.name, 512);
            client.chars(c.alternative, 512);
            client.i32(c.parts);
            client.chars(c.states, 512);
        }
        gClient = &client;
        grid.t.clientRead = clientRead;
        grid.t.clientWrite = clientWrite;
        grid.transcript.clear();
        nodes.clear();
        for (int32_t r = 0; r <= captains; ++r) {
            nodes.push_back(std::make_unique<RunNode>(pool, r, captains, cubeRecords, runType, k.h->defaultJournal));
            nodes.back()->cubes[0].firstSetting = version;
        }
        return cqtest::run(
            grid, [&](int32_t r) { return CpnLoadHdfsCubeFiles(&nodes[static_cast<size_t>(r)]->cap); },
            [&] { return GenLoadHdfsCubeFiles(&nodes[static_cast<size_t>(captains)]->gen); });
    }
    RunNode& node(int32_t r) { return *nodes[static_cast<size_t>(r)]; }
    /* The bytes of slice s in part slot l of cube i on Captain r, empty when none. */
    Bytes mapped(int32_t r, int32_t i, int32_t s, size_t l = 0) {
        CbfImageList list{};
        const int32_t n = GetHdfsCubeDataPtrs(HdfsCubeOfRun(&node(r).ns, i), s, pool, &list);
        Bytes b;
        if (l < static_cast<size_t>(n) && list.images[l].bytes != nullptr)
            b.assign(list.images[l].bytes, list.images[l].bytes + list.images[l].length);
        qovrcbfImageListFree(&list);
        return b;
    }
    /*
    ** A states table of one piece per (host, rows), joined in that order:
    ** each block's header holds the column descriptors (the market columns,
    ** numeric, 8 bytes each), then its rows.
    */
    void statesTable(const std::string& name, const std::vector<std::string>& columns,
                     const std::vector<std::pair<std::string, std::vector<double>>>& pieces) {
        Bytes d;
        auto i32 = [&d](int32_t v) { d.insert(d.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
        auto wide = [&](const std::string& t) {
            i32(static_cast<int32_t>(4 * t.size()));
            for (char ch : t) i32(static_cast<unsigned char>(ch));
        };
        for (size_t k = 0; k < columns.size(); ++k) {
            wide(columns[k]);
            i32(static_cast<int32_t>(k + 1));
            wide("");
            for (int32_t v : {1, static_cast<int32_t>(8 * k), 8, 0}) i32(v);
            wide("F");
            for (int32_t v : {8, 0, 12}) i32(v);
        }
        const int32_t width = static_cast<int32_t>(8 * columns.size());
        QovHdfsPieceSpec spec{name.c_str(),
                              kMiB,
                              1,
                              width,
                              62,
                              static_cast<int32_t>(columns.size()),
                              d.data(),
                              static_cast<int64_t>(d.size()),
                              0};
        std::vector<std::string> names;
        for (const auto& [host, rows] : pieces) {
            QovHdfsPiece* piece = nullptr;
            ASSERT_EQ(s->ops->pieceOpen(s, &spec, host.c_str(), &piece), QOV_OK);
            ASSERT_EQ(s->ops->pieceAppend(piece, rows.data(), static_cast<int64_t>(8 * rows.size())), QOV_OK);
            std::string one;
            int32_t y = 0;
            int64_t z = 0;
            ASSERT_EQ(s->ops->pieceFinish(piece, &one, &y, &z), QOV_OK);
            names.push_back(one);
        }
        ASSERT_EQ(s->ops->join(s, name.c_str(), names), QOV_OK);
    }
    std::vector<int32_t> activeRanks(int32_t r) {
        std::vector<int32_t> v;
        for (int32_t k = 0; k < node(r).ns.activeCount; ++k) v.push_back(node(r).cap.activeList[k]);
        return v;
    }
};

/* A stored part of Captain r's prices: one PRICES slice of its own pattern. */
Bytes partOf(int32_t r) { return partImage(r, {{CBF_SLICE_PRICES, pattern(200 + 8 * static_cast<size_t>(r), 10 + r)}}); }

TEST_F(LoadGrid, NoStoredCubesBroadcastsOnlyTheCountAndWritesNothing) {
    captainsOn(2);
    for (QovStatus st : load(OSTREL_TASK_QUERY, {})) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(grid.text(), "bcast i32 0\n");
    EXPECT_TRUE(client.out.empty());
    EXPECT_EQ(client.at, client.in.size()) << "the count and the partition mode are read";
}

TEST_F(LoadGrid, EveryCaptainMapsItsOwnPartAndEveryNodeKnowsTheActiveCaptainsAndTheLead) {
    captainsOn(2);
    table("/q/cube_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    const std::vector<QovStatus> st = load(OSTREL_TASK_QUERY, {{"/q/cube_0000000001", "", "/q/cube_0000000001st", 2}});
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(mapped(r, 0, CBF_SLICE_PRICES), pattern(200 + 8 * static_cast<size_t>(r), 10 + r));
        EXPECT_EQ(node(r).cap.isActive, 1);
        EXPECT_EQ(node(r).cap.slot, r);
        EXPECT_EQ(activeRanks(r), (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(node(r).ns.leadCaptain, 1) << "the last active Captain";
        EXPECT_STREQ(node(r).ns.cubes[0].hdfs->statesName, "/q/cube_0000000001st");
    }
    EXPECT_EQ(node(2).ns.leadCaptain, 1);
    EXPECT_EQ(node(2).ns.activeCount, 2);
    ASSERT_FALSE(client.words().empty());
    EXPECT_EQ(client.words().back(), OSTREL_W_OK);
    EXPECT_EQ(client.at, client.in.size());
}

TEST_F(LoadGrid, TheAlternativeNameIsOpenedWhenTheFirstFailsAndWithoutOneEveryNodeFails) {
    captainsOn(2);
    table("/q/alt_0000000002", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    const struct {
        const char* what;
        std::string alternative;
        QovStatus want;
    } cases[] = {
        {"the alternative name", "/q/alt_0000000002", QOV_OK},
        {"no alternative name", "", TWVS1_CONTROLLED_STOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (QovStatus s : load(OSTREL_TASK_QUERY, {{"/q/alt_0000000001", c.alternative, "", 2}})) EXPECT_EQ(s, c.want);
        EXPECT_EQ(client.words().back(), c.want == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
        for (int32_t r = 0; r <= 2; ++r) {
            const HdfsCubeEntry* e = node(r).ns.cubes[0].hdfs;
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->current, c.want == QOV_OK ? 1 : 0) << r;
            EXPECT_EQ(e->info != nullptr, c.want == QOV_OK) << r;
        }
        if (c.want == QOV_OK) {
            EXPECT_EQ(mapped(1, 0, CBF_SLICE_PRICES), pattern(208, 11));
        }
    }
    EXPECT_NE(journalText().find(L"Failure loading HDFS cube."), std::wstring::npos) << "message 576";
}

TEST_F(LoadGrid, ACaptainWithoutAPartBecomesInactiveExceptInARebalanceRun) {
    captainsOn(4);
    table("/q/three_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}, {"cap2", partOf(2)}}, 1);
    const std::vector<Requested> cube = {{"/q/three_0000000001", "", "", 3}};
    for (QovStatus s : load(OSTREL_TASK_QUERY, cube)) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(node(r).cap.isActive, r < 3 ? 1 : 0);
        EXPECT_EQ(activeRanks(r), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(node(r).ns.leadCaptain, 2);
    }
    EXPECT_EQ(node(4).ns.activeCount, 3);
    EXPECT_EQ(node(4).gen.active[3], 0);
    EXPECT_NE(journalText().find(L"Changing the number of active workers from 4 to 3 nodes for HDFS cube file."),
              std::wstring::npos)
        << "message 695";

    for (QovStatus s : load(OSTREL_TASK_REBALANCE, cube)) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(node(r).cap.isActive, 1) << r;
        EXPECT_EQ(activeRanks(r), (std::vector<int32_t>{0, 1, 2, 3})) << r;
        EXPECT_TRUE(mapped(r, 0, CBF_SLICE_PRICES).empty()) << "a rebalance maps nothing";
    }
    EXPECT_EQ(node(4).ns.activeCount, 4);
    EXPECT_EQ(node(4).ns.firstActive, 0);
}

/*
** A REBALANCE run's step over two loaded cubes on three Captains: part 0
** on cap0 (cube 0 also on cap1), part 1 on cap2. With every Captain usable
** nothing moves and the client hears 0; with cap0 barred part 0 goes to
** cap1, both cubes are written anew under their alternate names and the
** client hears 2, 0, 1; with one usable Captain for two parts the step
** fails on every node and the old tables stay. Cubes whose parts of one
** number lie on different Captains (no plan gives each part a Captain of
** its own) load all the same, and the step writes both anew.
*/
TEST_F(LoadGrid, TheRebalanceStepRewritesTheCubesAndNamesTheNewOnesToTheClient) {
    captainsOn(3);
    const struct {
        const char* what;
        std::vector<int32_t> nodeList;
        bool ok;
        std::vector<int32_t> told;   /* after the first word: the count, then the indexes */
        bool crossed = false;        /* the second cube's parts on each other's Captains */
    } cases[] = {
        {"every Captain may receive", {}, true, {0}},
        {"cap0 may not receive", {-1, 0, 0}, true, {2, 0, 1}},
        {"one usable Captain for two parts", {0, -1, -1}, false, {-1}},
        {"the second cube's parts crossed", {}, true, {2, 0, 1}, true},
    };
    int32_t run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        /* each case its own tables */
        const std::string stem[2] = {"/q/first" + std::to_string(run), "/q/second" + std::to_string(run)};
        ++run;
        const auto name = [](const std::string& base, int32_t k) { return base + "_000000000" + std::to_string(k); };
        table(name(stem[0], 1), {{"cap0", partOf(0)}, {"cap2", partOf(1)}}, 1, {2, 1});
        if (c.crossed) table(name(stem[1], 1), {{"cap2", partOf(0)}, {"cap0", partOf(1)}}, 1);
        else table(name(stem[1], 1), {{"cap0", partOf(0)}, {"cap2", partOf(1)}}, 1);
        const std::vector<QovStatus> loaded = load(
            OSTREL_TASK_REBALANCE, {{name(stem[0], 1), name(stem[0], 2), "", 2}, {name(stem[1], 1), name(stem[1], 2), "", 2}},
            2);
        const std::wstring loadText = journalText();
        for (QovStatus st : loaded) ASSERT_EQ(st, QOV_OK) << std::string(loadText.begin(), loadText.end());
        node(3).ns.options.runFlags = 0;   /* paths shown: the note names the new cube */
        client.in.clear();
        client.at = 0;
        client.out.clear();
        client.i32(static_cast<int32_t>(c.nodeList.size()));
        for (int32_t v : c.nodeList) client.i32(v);
        const std::vector<QovStatus> st = cqtest::run(
            grid, [&](int32_t r) { return CaptainTask(&node(r).cap, 35); }, [&] { return GeneralTask(&node(3).gen, 35); });
        for (QovStatus s : st) EXPECT_EQ(s, c.ok ? QOV_OK : TWVS1_CONTROLLED_STOP);
        const std::vector<int32_t> words = client.words();
        ASSERT_GE(words.size(), c.told.size() + 2);
        EXPECT_EQ(words[0], OSTREL_W_OK) << "the node list is taken";
        EXPECT_EQ(client.at, client.in.size()) << "and read whole";
        EXPECT_EQ(std::vector<int32_t>(words.begin() + 1, words.begin() + 1 + static_cast<ptrdiff_t>(c.told.size())), c.told);
        EXPECT_EQ(words.back(), c.ok ? OSTREL_W_OK : OSTREL_W_FAILED);
        std::vector<QovHdfsBlock> b;
        const auto exists = [&](const std::string& base) {
            return s->ops->listBlocks(s, HdfsCubeTableName(base.c_str()).c_str(), &b) == QOV_OK;
        };
        const std::wstring text = journalText();
        for (int32_t k = 0; k < 2; ++k) {
            const std::string& base = stem[k];
            const bool moved = std::find(c.told.begin() + 1, c.told.end(), k) != c.told.end();
            EXPECT_EQ(exists(name(base, 2)), moved) << base;
            EXPECT_EQ(exists(name(base, 1)), !moved) << base << ": the replaced table goes";
            const std::string note = "Created new HDFS Cube: " + name(base, 2);
            EXPECT_EQ(text.find(std::wstring(note.begin(), note.end())) != std::wstring::npos, moved) << base;
        }
        nodes.clear();
    }
}

TEST_F(LoadGrid, PartsThatCannotEachHaveACaptainOfTheirOwnFailEveryNode) {
    captainsOn(2);
    /* both parts on cap0's machine only: the strict plan of a query has no Captain for the second */
    table("/q/one_0000000001", {{"cap0", partOf(0)}, {"cap0", partOf(1)}}, 1);
    for (QovStatus s : load(OSTREL_TASK_QUERY, {{"/q/one_0000000001", "", "", 2}})) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
    EXPECT_EQ(client.words().back(), OSTREL_W_FAILED);
    EXPECT_NE(journalText().find(L"HDFS cube partitions are either not available"), std::wstring::npos) << "message 575";
}

/*
** A cube stored by position keeps its market states in its states table:
** before a query that reads them every node loads it (the General
** broadcasts its name, every node agrees on its columns from the header of
** the Captain whose machine holds its block), and that Captain hands the
** rows to every active Captain, a Captain without a part of the cube
** taking part in the exchange only. A states table the store does not
** have is passed over by the load, and the hand-over then fails on every
** Captain.
*/
TEST_F(LoadGrid, TheStatesTableOfAStoredCubeReachesEveryActiveCaptainFromTheCaptainsThatHoldIt) {
    captainsOn(3);
    table("/q/pos_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    const std::vector<std::string> columns = {"SimulationReplication", "_date_", "RATE", "SPOT"};
    const std::vector<double> rows = {0, 0, 0.02, 1.0, 1, 0, 0.01, 1.5, 2, 0, 0.02, 2.5, 3, 0, 0.03, 3.5};
    const std::vector<double> first(rows.begin(), rows.begin() + 8), second(rows.begin() + 8, rows.end());
    statesTable("/q/pos_0000000001st", columns, {{"cap1", rows}});
    /* two blocks: the first on the machine of the Captain without a part, the second on cap0's */
    statesTable("/q/pos_0000000003st", columns, {{"cap2", first}, {"cap0", second}});
    const struct {
        const char* what;
        const char* states;
        std::vector<int64_t> held;   /* bytes of rows each Captain maps; empty: the store has no such table */
    } cases[] = {
        {"a stored states table", "/q/pos_0000000001st", {0, 128, 0}},
        {"a table whose blocks lie on two machines", "/q/pos_0000000003st", {64, 0, 64}},
        {"a states table the store does not have", "/q/pos_0000000002st", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool stored = !c.held.empty();
        for (QovStatus st : load(OSTREL_TASK_QUERY, {{"/q/pos_0000000001", "", c.states, 2}})) ASSERT_EQ(st, QOV_OK);
        for (int32_t r = 0; r <= captains; ++r) node(r).ns.workers = cqtest::kWorkers;
        ASSERT_EQ(node(2).cap.isActive, 0) << "the Captain without a part";
        /* the load on every node */
        const std::vector<QovStatus> loaded = cqtest::run(
            grid, [&](int32_t r) { return CpnLoadStatesFilesFromHdfs(&node(r).cap); },
            [&] { return GenLoadStatesFilesFromHdfs(&node(captains).gen); });
        for (QovStatus st : loaded) EXPECT_EQ(st, QOV_OK) << "a table that cannot be opened is passed over";
        for (int32_t r = 0; r <= captains && stored; ++r) {
            DSController* ctl = static_cast<DSController*>(node(r).ns.dsController);
            const DSInstance* d = QovDSInstance(ctl, HDFS_DS_MARKET_STATES, 0);
            ASSERT_NE(d, nullptr) << r;
            ASSERT_NE(d->read, nullptr) << r;
            EXPECT_EQ(d->read->loaded, 1) << r;
            EXPECT_EQ(d->read->rowLength, 32) << r;
            ASSERT_EQ(d->read->columnCount, 4) << r;
            for (int32_t k = 0; k < 4; ++k) {
                EXPECT_EQ(std::string(d->read->columns[k].name, strnlen(d->read->columns[k].name, 32)), columns[static_cast<size_t>(k)]) << r;
                EXPECT_EQ(d->read->columns[k].attr[1], 8 * k) << r;
            }
            if (r < captains) {
                EXPECT_EQ(QovDSBufTotalLen(ctl, HDFS_DS_MARKET_STATES, 0), c.held[static_cast<size_t>(r)])
                    << "the rows on Captain " << r << "'s machine";
            }
        }
        if (!stored) {
            EXPECT_NE(journalText().find(L"Unable to open '/q/pos_0000000002st' for input."), std::wstring::npos);
        }
        /* the hand-over among the Captains */
        std::vector<Bytes> got(static_cast<size_t>(captains));
        const std::vector<QovStatus> shared = cqtest::run(
            grid,
            [&](int32_t r) {
                uint8_t* buffer = nullptr;
                int64_t length = 0;
                const QovStatus st = CpnReadHdfsStatesFile(&node(r).cap, 0, &buffer, &length);
                if (buffer != nullptr) got[static_cast<size_t>(r)].assign(buffer, buffer + length);
                return st;
            },
            [] { return QOV_OK; });
        Bytes want(16, 0);
        const int32_t head[4] = {4, 4, 0, 0};
        memcpy(want.data(), head, 16);
        want.insert(want.end(), reinterpret_cast<const uint8_t*>(rows.data()), reinterpret_cast<const uint8_t*>(rows.data() + rows.size()));
        for (int32_t r = 0; r < captains; ++r) {
            SCOPED_TRACE(r);
            if (!stored) {
                EXPECT_EQ(shared[static_cast<size_t>(r)], 0x84BFF903u) << "no Captain holds the table";
                EXPECT_TRUE(got[static_cast<size_t>(r)].empty());
                continue;
            }
            EXPECT_EQ(shared[static_cast<size_t>(r)], QOV_OK);
            EXPECT_EQ(got[static_cast<size_t>(r)], r < 2 ? want : Bytes{}) << "the active Captains get the whole table in block order, the other nothing";
        }
    }
}

/*
** A stored cube keeps the format version its descriptor names, on every
** node: a cube older than version 39 has its states table named after
** the cube (the name from the client is not its table), a newer one or
** one whose version is not known reads the table the client names.
*/
TEST_F(LoadGrid, AStoredCubeKeepsItsDescriptorsVersionAndACubeBefore39ReadsTheStatesTableNamedAfterIt) {
    captainsOn(2);
    table("/q/old_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    statesTable("/q/old_0000000001st", {"SimulationReplication", "_date_", "RATE"},
                {{"cap0", {0, 0, 0.02, 1, 0, 0.03}}});
    const struct {
        int32_t version; /* the descriptor's; 0 none */
        int32_t kept;    /* the cube entry's on every node */
        bool loaded;     /* the table named after the cube is read */
    } cases[] = {{38, 38, true}, {39, 39, false}, {0, CBF_FORMAT_VERSION, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        journalText();
        k.captured.lines.clear();
        for (QovStatus st : load(OSTREL_TASK_QUERY, {{"/q/old_0000000001", "", "/q/oldstates", 2}}, 1, c.version))
            ASSERT_EQ(st, QOV_OK);
        for (int32_t r = 0; r <= captains; ++r) {
            node(r).ns.workers = cqtest::kWorkers;
            ASSERT_NE(node(r).ns.cubes[0].hdfs, nullptr) << r;
            EXPECT_EQ(node(r).ns.cubes[0].hdfs->formatVersion, c.kept) << r;
        }
        const std::vector<QovStatus> loaded = cqtest::run(
            grid, [&](int32_t r) { return CpnLoadStatesFilesFromHdfs(&node(r).cap); },
            [&] { return GenLoadStatesFilesFromHdfs(&node(captains).gen); });
        for (QovStatus st : loaded) EXPECT_EQ(st, QOV_OK);
        const DSInstance* d =
            QovDSInstance(static_cast<DSController*>(node(captains).ns.dsController), HDFS_DS_MARKET_STATES, 0);
        const bool read = d != nullptr && d->read != nullptr && d->read->loaded == 1;
        EXPECT_EQ(read, c.loaded);
        EXPECT_EQ(journalText().find(L"Unable to open '/q/oldstates' for input.") != std::wstring::npos, !c.loaded);
        EXPECT_EQ(std::string(node(captains).ns.cubes[0].hdfs->statesName),
                  c.loaded ? "/q/old_0000000001st" : "/q/oldstates");
    }
}

TEST_F(LoadGrid, AStoredCubeBeyondTheRunsCubeRecordsIsRefusedOnEveryNode) {
    captainsOn(2);
    table("/q/a_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    table("/q/b_0000000001", {{"cap0", partOf(0)}, {"cap1", partOf(1)}}, 1);
    const std::vector<QovStatus> st =
        load(OSTREL_TASK_QUERY, {{"/q/a_0000000001", "", "", 2}, {"/q/b_0000000001", "", "", 2}}, 1);
    for (QovStatus s : st) EXPECT_EQ(s, TWVS1_CONTROLLED_STOP);
    EXPECT_EQ(client.words().back(), OSTREL_W_FAILED);
    EXPECT_EQ(client.at, client.in.size()) << "the second cube's names are read all the same";
}

}  // namespace
