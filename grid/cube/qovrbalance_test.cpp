/*
** Rebalancing two stored cubes over three Captains on a grid of threads:
** nothing to move, cubes and node lists that do not fit, the destination
** that holds a part in every cube, local copies and parts sent between
** Captains (one of 3 MiB), a size error, a receiver that refuses an
** oversized block, and an injected join failure; after success the old
** tables can go and the alternate names hold the cubes, after a failure
** the new tables are gone and the old ones remain.
*/
#include "grid/cube/qovrbalance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/hdfsopen_test.h"

namespace {

using namespace hdfstest;

/* One node's records: its role record, and its entries of the run's cubes. */
struct RebNode {
    NodeState ns{};
    CaptainNode c{};
    GeneralNode g{};
    std::vector<HdfsCubeEntry> entries;
    std::vector<HdfsCubeEntry*> cubes;
};

struct Rebalance : OpenGrid {
    std::vector<std::unique_ptr<RebNode>> nodes;
    std::vector<std::string> bases;
    std::vector<std::vector<Bytes>> images;   /* per cube, per part */
    std::vector<std::string> newNames, oldNames;
    int32_t copied = -1;

    void TearDown() override {
        for (auto& n : nodes)
            for (HdfsCubeEntry& e : n->entries) ReleaseHdfsCube(&e.info);
        OpenGrid::TearDown();
    }
    /* Cubes of parts (host, copies, bytes) stored under base_0000000001 with the alternate base_0000000002. */
    struct Part {
        const char* host;
        int32_t copies;
        Bytes bytes;
    };
    void cubes(const std::vector<std::vector<Part>>& cubes) {
        /* a fresh grid: a refused transfer leaves the sender's blocks undrained */
        grid.q.clear();
        grid.rounds.clear();
        grid.transcript.clear();
        grid.broken = false;
        for (auto& n : nodes)
            for (HdfsCubeEntry& e : n->entries) ReleaseHdfsCube(&e.info);
        release();
        qovhHdfsLocalClose(s);
        fs::remove_all(root);
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        captainsOn(3);
        images.clear();
        bases.clear();
        for (size_t c = 0; c < cubes.size(); ++c) {
            const std::string base = "/c/cube" + std::to_string(c) + "_0000000001";
            std::vector<std::pair<std::string, Bytes>> parts;
            std::vector<int32_t> copies;
            images.emplace_back();
            for (const Part& p : cubes[c]) {
                parts.push_back({p.host, p.bytes});
                copies.push_back(p.copies);
                images.back().push_back(p.bytes);
            }
            table(base, parts, 1, copies);
            bases.push_back(base);
        }
        nodes.clear();
        for (int32_t r = 0; r <= 3; ++r) {
            auto n = std::make_unique<RebNode>();
            n->ns.base.pool = pool;
            n->ns.ownRank = r;
            n->ns.generalRank = 3;
            n->ns.captains = 3;
            n->ns.isGeneral = r == 3 ? 1 : 0;
            n->ns.hdfsCopies = 1;
            n->ns.taskJnl = r == 3 ? k.h->defaultJournal : nullptr;
            n->c.node = &n->ns;
            n->g.node = &n->ns;
            n->entries.assign(cubes.size(), HdfsCubeEntry{});
            for (size_t c = 0; c < cubes.size(); ++c) {
                HdfsCubeEntry& e = n->entries[c];
                snprintf(e.names[0], HDFS_NAME_BYTES, "%s", bases[c].c_str());
                snprintf(e.names[1], HDFS_NAME_BYTES, "/c/cube%zu_0000000002", c);
                e.formatVersion = 113;
                n->cubes.push_back(&e);
            }
            nodes.push_back(std::move(n));
        }
        /* every cube opened on every node */
        for (size_t c = 0; c < cubes.size(); ++c) {
            for (QovStatus st : open(bases[c])) ASSERT_EQ(st, QOV_OK);
            for (int32_t r = 0; r <= 3; ++r) {
                nodes[static_cast<size_t>(r)]->entries[c].info = infos[static_cast<size_t>(r)];
                infos[static_cast<size_t>(r)] = nullptr;
            }
        }
    }
    std::vector<QovStatus> rebalance(const std::vector<int32_t>& nodeList) {
        return cqtest::run(
            grid, [&](int32_t r) { return CaptainRebalanceHdfsCube(&nodes[static_cast<size_t>(r)]->c, nodes[static_cast<size_t>(r)]->cubes); },
            [&] {
                RebNode& g = *nodes[3];
                /* the Captains' entry vote, which the run's step takes before the rebalance */
                if (ostrelCapAndGenSync(3, 0) != 0) return QOV_S_BADARG;
                return GeneralRebalanceHdfsCube(&g.g, g.cubes, static_cast<int32_t>(nodeList.size()),
                                                nodeList.empty() ? nullptr : nodeList.data(), &newNames, &oldNames, &copied);
            });
    }
    bool exists(const std::string& base) {
        std::vector<QovHdfsBlock> b;
        return s->ops->listBlocks(s, HdfsCubeTableName(base.c_str()).c_str(), &b) == QOV_OK;
    }
    /*
    ** The first replica's host and the part bytes of every block of a table, in table order. (The
    ** scripts of one process all write from its host: the hosts of rewritten tables are checked
    ** under mpiexec.)
    */
    std::vector<std::pair<std::string, Bytes>> contents(const std::string& base) {
        std::vector<std::pair<std::string, Bytes>> out;
        for (const QovHdfsBlock& b : blocks(base)) {
            if (b.preferred == 0) continue;
            std::ifstream f(replicaPath(b), std::ios::binary);
            std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            int32_t offset = 0;
            memcpy(&offset, all.data() + 12, 4);
            out.push_back({b.host, Bytes(all.begin() + offset, all.end())});
        }
        return out;
    }
};

TEST_F(Rebalance, PartsOnTheirNodesInEveryCubeMoveNothing) {
    cubes({{{"cap0", 1, partImage(0, {})}, {"cap1", 1, partImage(1, {})}, {"cap2", 1, partImage(2, {})}},
           {{"cap0", 2, partImage(0, {})}, {"cap1", 1, partImage(1, {})}, {"cap2", 1, partImage(2, {})}}});
    for (QovStatus st : rebalance({})) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(newNames, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(exists("/c/cube0_0000000002"));
    EXPECT_FALSE(exists("/c/cube1_0000000002"));
}

TEST_F(Rebalance, CubesOfOtherPartCountsAndTooFewUsableNodesAreRefusedOnEveryNode) {
    cubes({{{"cap0", 1, partImage(0, {})}, {"cap1", 1, partImage(1, {})}, {"cap2", 1, partImage(2, {})}},
           {{"cap0", 1, partImage(0, {})}, {"cap1", 1, partImage(1, {})}}});
    for (QovStatus st : rebalance({})) EXPECT_NE(st, QOV_OK);
    const std::wstring text = journalText();
    EXPECT_NE(text.find(L"Not all cubes were created on the same number of workers."), std::wstring::npos);
    EXPECT_NE(text.find(L"Error initializing HDFS cube rebalance on root node."), std::wstring::npos);
    EXPECT_EQ(copied, 0);

    nodes[3]->cubes.pop_back();
    for (QovStatus st : rebalance({0, -1, -4})) EXPECT_NE(st, QOV_OK);
    EXPECT_NE(journalText().find(L"Rebalance requires 3 nodes but only 1 nodes are available to use."), std::wstring::npos);
}

/*
** Cube 0: part 0 on cap2 and cap0, part 1 on cap1, part 2 on cap0.
** Cube 1: part 0 on cap2, part 1 on cap1, part 2 (3 MiB) on cap2.
** Part 0 goes to cap2, which holds it in both cubes, though cap0 is tried
** first; part 2 has no node holding it everywhere and goes to cap0, which
** misses it in one cube: cap2 sends it after its own local copy.
*/
std::vector<std::vector<Rebalance::Part>> movingCubes() {
    return {{{"cap2", 2, partImage(0, {{1, pattern(500, 1)}})}, {"cap1", 1, partImage(1, {{1, pattern(600, 2)}})},
             {"cap0", 1, partImage(2, {{1, pattern(700, 3)}})}},
            {{"cap2", 1, partImage(0, {{1, pattern(800, 4)}})}, {"cap1", 1, partImage(1, {{1, pattern(900, 5)}})},
             {"cap2", 1, partImage(2, {{1, pattern(3 * kMiB - 64, 6)}})}}};
}

TEST_F(Rebalance, EveryPartOfEveryCubeIsRewrittenOnItsDestinationAndTheAlternateNamesTakeOver) {
    cubes(movingCubes());
    ASSERT_EQ(images[1][2].size(), static_cast<size_t>(3 * kMiB)) << "a part of three blocks of one row width";
    for (QovStatus st : rebalance({})) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(copied, 2);
    EXPECT_EQ(newNames, (std::vector<std::string>{"/c/cube0_0000000002", "/c/cube1_0000000002"}));
    EXPECT_EQ(oldNames, (std::vector<std::string>{"/c/cube0_0000000001", "/c/cube1_0000000001"}));
    EXPECT_NE(journalText().find(L"Performing copy of cube [1] part [2] from node [2] to node [0]"), std::wstring::npos);
    /* the new tables hold the pieces in rank order: part 2 from cap0, part 1 from cap1, part 0 from cap2 */
    for (size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto got = contents(newNames[c]);
        ASSERT_EQ(got.size(), 3u);
        const int32_t parts[3] = {2, 1, 0};
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(got[k].second, images[c][static_cast<size_t>(parts[k])]);
    }
    EXPECT_TRUE(exists(oldNames[0]));
    /* the run's step then removes the replaced tables, and the cubes live under their alternate names */
    GeneralRebalanceDeleteCubeFiles(&nodes[3]->g, nodes[3]->cubes, oldNames);
    EXPECT_FALSE(exists(oldNames[0]));
    EXPECT_FALSE(exists(oldNames[1]));
    EXPECT_TRUE(exists(newNames[0]));
    EXPECT_TRUE(fs::is_empty(root + "/names/.pieces"));
}

TEST_F(Rebalance, ANodeThatMayNotReceiveIsStillASource) {
    cubes(movingCubes());
    /* node 0 may not receive: part 2 cannot find a destination of its own */
    for (QovStatus st : rebalance({-1, 0, 0})) EXPECT_NE(st, QOV_OK);
    EXPECT_NE(journalText().find(L"Rebalance requires 3 nodes but only 2"), std::wstring::npos);
    /* with node 2 barred, part 0 goes to node 0 and node 2 still sends what only it holds */
    cubes({{{"cap2", 2, partImage(0, {{1, pattern(50, 1)}})}, {"cap1", 1, partImage(1, {})}},
           {{"cap2", 2, partImage(0, {{1, pattern(60, 2)}})}, {"cap2", 1, partImage(1, {{1, pattern(70, 3)}})}}});
    for (QovStatus st : rebalance({0, 0, -1})) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(copied, 2);
    const auto got = contents("/c/cube1_0000000002");
    ASSERT_EQ(got.size(), 2u) << "the pieces of nodes 0 and 1; node 2 received nothing";
    EXPECT_EQ(got[0].second, images[1][0]);
    EXPECT_EQ(got[1].second, images[1][1]) << "part 1 of cube 1 came from node 2";
}

TEST_F(Rebalance, AFailedCopyRemovesTheNewTablesAndKeepsTheOldOnes) {
    const struct {
        const char* what;
        int32_t rowWidth;     /* the sending Captain's row width, 0 as stored */
        bool injectJoin;
    } cases[] = {
        {"a part that is not whole rows", kMiB - 8, false},
        {"a block larger than the receiver's row", 2 * kMiB, false},
        {"the join of the first cube", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cubes(movingCubes());
        if (c.rowWidth != 0) nodes[2]->entries[1].info->rowWidth = c.rowWidth;
        if (c.injectJoin) {
            fs::create_directories(root + "/inject");
            std::ofstream(root + "/inject/join") << "";
        }
        for (QovStatus st : rebalance({})) EXPECT_NE(st, QOV_OK);
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(newNames, (std::vector<std::string>{"", ""}));
        EXPECT_FALSE(exists("/c/cube0_0000000002")) << "the first cube's new table is removed";
        EXPECT_FALSE(exists("/c/cube1_0000000002"));
        EXPECT_TRUE(exists("/c/cube0_0000000001"));
        EXPECT_TRUE(exists("/c/cube1_0000000001"));
        EXPECT_TRUE(fs::is_empty(root + "/names/.pieces")) << "no piece is left";
    }
}

}  // namespace
