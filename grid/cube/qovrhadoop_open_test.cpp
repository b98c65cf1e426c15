/*
** Opening a cube kept in the distributed store on a grid of threads over
** the stand-in (every Captain with a host name of its own): replica choice
** and passes, the census, the part selection against a brute-force
** minimum, the mapping of stored parts into slice images the cube loader
** reads like the local files, closing the handles, and the market-states
** load over a recording loader.
*/
#include "grid/cube/qovrhadoop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/hdfs/hdfstable.h"
#include "grid/cube/hdfsopen_test.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/ext/qovegraph.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using namespace hdfstest;

/* ------------------------------------------------------------ Opening */

TEST_F(OpenGrid, ACubeWithEveryBlockOnACaptainsMachineOpensInOnePassAndItsCensusNamesEveryHolder) {
    // Ranks 0 and 1 are the Captains here, on cap0 and cap1, and the General has the rank after
    // them.
    captainsOn(2);
    /* three copies: every part on cap0, cap1 and far, which has no Captain */
    table("/c/one_0000000001", {{"cap0", partImage(0, {{1, pattern(100, 1)}})}, {"cap1", partImage(1, {{1, pattern(3 * kMiB, 2)}})}}, 3);
    for (QovStatus st : open("/c/one_0000000001")) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(census(), (std::vector<std::pair<int32_t, std::vector<int32_t>>>{{0, {0, 1}}, {1, {0, 1}}}));
    /* sizes are those of the block files, their block header included */
    EXPECT_EQ(entryOf(0).sizeBlocks, 2);
    // The slice has 3 MiB, yet 5 blocks are reported: the census takes the size of the whole
    // stored file, with the headers and their padding.
    EXPECT_EQ(entryOf(1).sizeBlocks, 5);
    // The largest file of the cube decides this value, so part 1 sets it and not part 0.
    EXPECT_EQ(general()->blockRoundedSize, 5 * kMiB);
    EXPECT_EQ(general()->partCountError, 0);
    for (int32_t r = 0; r < 2; ++r) {
        ASSERT_NE(infos[static_cast<size_t>(r)]->handle, nullptr);
        // Two blocks with three copies make six replicas. Each Captain receives two, and the two
        // on far are sent to nobody.
        EXPECT_EQ(infos[static_cast<size_t>(r)]->handle->records.size(), 2u) << "the replicas of its own machine only";
        EXPECT_EQ(infos[static_cast<size_t>(r)]->handle->rowLength, kMiB) << "the block header's row length";
        EXPECT_EQ(infos[static_cast<size_t>(r)]->partCount, 0) << "no record came through the data-node service";
    }
    // The General broadcasts 1 only after a pass that lost a file; when nothing is missing the
    // loop ends before that broadcast.
    EXPECT_EQ(grid.text().find("bcast i32 1\n"), std::string::npos) << "no second pass\n" << grid.text();
}

// Checks the two rules of the replica choice apart from each other: balancing by count when no
// preferred replica is reachable, and preference over balance when one is.
TEST_F(OpenGrid, ReplicasGoToTheMachineWithFewerChosenAndNeverToAMachineWithoutACaptain) {
    captainsOn(2);
    /* every block written from far (its preferred replica) with copies on cap0 and cap1, newest first cap1 */
    const struct {
        int32_t blocks;
        std::vector<std::string> want;
    } cases[] = {
        {1, {"cap1"}},
        {3, {"cap1", "cap0", "cap1"}},
    };
    int32_t n = 0;
    for (const auto& c : cases) {
        const std::string base = "/c/deal_000000000" + std::to_string(++n);
        std::vector<std::pair<std::string, Bytes>> parts;
        // The writer is far, so the preferred replica has no Captain and cannot be picked. That
        // leaves cap1 and cap0 to compete by count alone.
        for (int32_t p = 0; p < c.blocks; ++p) parts.push_back({"far", partImage(p, {})});
        table(base, parts, 3);
        for (QovStatus st : open(base)) EXPECT_EQ(st, QOV_OK);
        // For three blocks the counts of cap1 and cap0 run 0 and 0, then 1 and 0, then 1 and 1.
        // Only the second block finds a smaller count on cap0.
        EXPECT_EQ(chosen(static_cast<size_t>(c.blocks)), c.want) << "equal counts keep the newer-listed replica";
        // Holders are the Captains that have a usable copy, whichever replica was chosen, so both
        // are named for each part.
        for (const HdfsPartTableEntry& e : general()->partTable) EXPECT_EQ(e.holders, (std::vector<int32_t>{0, 1}));
    }
    /* a preferred replica on a Captain's machine wins over a machine with fewer chosen */
    table("/c/pref_0000000001", {{"cap1", partImage(0, {})}, {"cap1", partImage(1, {})}}, 2);
    for (QovStatus st : open("/c/pref_0000000001")) EXPECT_EQ(st, QOV_OK);
    // After the first block cap1 has one chosen and cap0 none. Balancing alone would give the
    // second block to cap0.
    EXPECT_EQ(chosen(2), (std::vector<std::string>{"cap1", "cap1"}));
}

// Takes the two copies of block 0 away one after the other: the first loss costs one more pass,
// the second ends the open on every node.
TEST_F(OpenGrid, AMissingBlockFileIsFoundOnTheNextPassOnAnotherMachineAndWithNoneLeftEveryNodeFails) {
    captainsOn(3);
    table("/c/gone_0000000001", {{"cap0", partImage(0, {})}, {"cap1", partImage(1, {})}, {"cap2", partImage(2, {})}}, 2);
    const std::vector<QovHdfsBlock> b = blocks("/c/gone_0000000001");
    // Three blocks with two copies each. The two checks after this one pin down that entries 0 and
    // 1 are the copies of block 0, which the removals below depend on.
    ASSERT_EQ(b.size(), 6u);
    ASSERT_EQ(b[0].host, "cap0");
    ASSERT_EQ(b[1].host, "cap1");
    fs::remove(replicaPath(b[0]));
    for (QovStatus st : open("/c/gone_0000000001")) EXPECT_EQ(st, QOV_OK);
    EXPECT_NE(grid.text().find("bcast i32 1\n"), std::string::npos) << "a second pass\n" << grid.text();
    // Captain 0 marked its copy as missing, and the census passes over such records, so Captain 1
    // is the only holder left.
    EXPECT_EQ(census()[0], (std::pair<int32_t, std::vector<int32_t>>{0, {1}}));
    EXPECT_EQ(chosen(3)[0], "cap1") << "the other replica is chosen";

    fs::remove(replicaPath(b[1]));
    // Both copies are reported in the same pass. Whichever of them was chosen, the second report
    // finds no untried replica, and the General broadcasts 0 to stop.
    for (QovStatus st : open("/c/gone_0000000001")) EXPECT_EQ(st, TWVS1_HDFS_NO_BLK_FND);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(infos[static_cast<size_t>(r)]->handle, nullptr);

    /* a block with no replica on any Captain's machine fails before anything is sent */
    grid.transcript.clear();
    table("/c/far_0000000001", {{"cap0", partImage(0, {})}, {"far", partImage(1, {})}}, 1);
    for (QovStatus st : open("/c/far_0000000001")) EXPECT_EQ(st, TWVS1_HDFS_NO_BLK_FND);
    // This is how the transcript shows a block record sent to Captain 0. The choice fails before
    // the first pass, so no record may have gone out, not even for the block on cap0.
    EXPECT_EQ(grid.text().find("send 0 byte x672"), std::string::npos) << grid.text();
}

// Runs one table through both ways of getting files from the service: descriptors first, then
// links after the descriptor request was refused.
TEST_F(OpenGrid, TheDataNodeServiceServesTheFilesAndRequestSeventeenTakesOverWhenNineteenFails) {
    captainsOn(2);
    table("/c/svc_0000000001", {{"cap0", partImage(0, {{4, pattern(64, 3)}})}, {"cap1", partImage(1, {{4, pattern(64, 4)}})}}, 1);
    startService(30);
    for (QovStatus st : open("/c/svc_0000000001")) EXPECT_EQ(st, QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        // On a Captain partCount counts the served records, so 1 shows that the descriptor came
        // from the service and not from a local search.
        EXPECT_EQ(infos[static_cast<size_t>(r)]->partCount, 1) << "served by request 19";
        EXPECT_GE(infos[static_cast<size_t>(r)]->handle->records[0].fd, 0);
    }
    EXPECT_EQ(census(), (std::vector<std::pair<int32_t, std::vector<int32_t>>>{{0, {0}}, {1, {1}}}));

    /* a peer of another user: request 19 fails, the links of request 17 are used, and closing removes them */
    qovh_set_text(k.h, "OSENV.QOVMPI_HDFS_SERVICE_UID", std::to_string(geteuid() + 1).c_str());
    for (QovStatus st : open("/c/svc_0000000001")) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(census(), (std::vector<std::pair<int32_t, std::vector<int32_t>>>{{0, {0}}, {1, {1}}}));
    // Both names are copied because ReleaseHdfsCube below does away with the handle that holds
    // them.
    const std::string dir = infos[0]->handle->linkDir;
    const std::string link = infos[0]->handle->records[0].file;
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_symlink(link));
    /* a stranger's file in the link directory stays, and so does the directory then */
    std::ofstream(dir + "/other") << "x";
    ReleaseHdfsCube(&infos[0]);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link it received is removed";
    EXPECT_TRUE(fs::exists(dir + "/other"));
    // Only the stranger's file is removed here. The directory it kept alive stays until the
    // remove_all at the end.
    fs::remove(dir + "/other");
    const std::string dir1 = infos[1]->handle->linkDir;
    ReleaseHdfsCube(&infos[1]);
    // Nothing foreign was put into the second Captain's directory, so it is the case in which the
    // directory itself disappears.
    EXPECT_FALSE(fs::exists(dir1)) << "an emptied link directory of this user under /tmp goes";
    fs::remove_all(dir);
}

// Shows that a surplus part number is recorded by the open and turned into a failure only by the
// selection.
TEST_F(OpenGrid, ACensusReportBeyondThePartTableFailsTheSelectionOnEveryNode) {
    captainsOn(2);
    table("/c/many_0000000001", {{"cap0", partImage(0, {})}, {"cap1", partImage(1, {})}}, 2);
    /* cap1's copy of part 0 now declares part 5: three part numbers for two entries */
    const std::vector<QovHdfsBlock> b = blocks("/c/many_0000000001");
    ASSERT_EQ(b[1].host, "cap1");
    {
        std::fstream f(replicaPath(b[1]), std::ios::in | std::ios::out | std::ios::binary);
        // The block header holds at byte 12 the offset at which the part image starts, and the
        // part number lies 16 bytes into that image. Reading the offset keeps the edit right for a
        // header of another length.
        int32_t offset = 0, five = 5;
        f.seekg(12);
        f.read(reinterpret_cast<char*>(&offset), 4);
        f.seekp(offset + 16);
        f.write(reinterpret_cast<const char*>(&five), 4);
    }
    // The numbers 0, 1 and 5 compete for two entries. Whichever comes third finds neither its own
    // number nor a free entry, sets the error flag and lets the exchange go on.
    for (QovStatus st : open("/c/many_0000000001")) EXPECT_EQ(st, QOV_OK) << "the census keeps its exchange";
    EXPECT_EQ(general()->partCountError, 1);
    EXPECT_NE(journalText().find(L"Error in number of partitions found"), std::wstring::npos);
    HdfsSelection sel;
    sel.cubes = {general()};
    // The selection is an exchange as well, so the Captains and the General have to run it
    // together even though it is bound to fail.
    const std::vector<QovStatus> st = cqtest::run(
        grid, [&](int32_t r) { return CaptainSelectHdfsCubeFileParts(nullptr, infos[static_cast<size_t>(r)], nullptr); },
        [&] { return GeneralSelectHdfsCubeFileParts(nullptr, &sel, nullptr, nullptr); });
    for (QovStatus x : st) EXPECT_EQ(x, TWVS1_HDFS_CJOIN_BAL);
}

// Pins the limit from both sides: 512 characters pass and 513 do not.
TEST_F(OpenGrid, NamesOfFiveHundredAndTwelveCharactersOpenAndLongerAreRefused) {
    HdfsCubeInfo* i = nullptr;
    EXPECT_EQ(InitCubeForHdfs(pool, nullptr, 0, 0, -1, std::string(512, 'n').c_str(), &i, kMiB), QOV_OK);
    ASSERT_NE(i, nullptr);
    // The last argument of InitCubeForHdfs comes back as the row width.
    EXPECT_EQ(i->rowWidth, kMiB);
    ReleaseHdfsCube(&i);
    EXPECT_EQ(InitCubeForHdfs(pool, nullptr, 0, 0, -1, std::string(513, 'n').c_str(), &i, kMiB), QOV_S_BADARG);
    // The pointer has to be null after a refusal, so a caller has nothing to release.
    EXPECT_EQ(i, nullptr);
    // Can be called outside the grid because a null record returns before the first reduction.
    EXPECT_EQ(LoadCubeFileFromHdfs(nullptr, nullptr), QOV_OK) << "no record: nothing to open";
}

/* ------------------------------------------------------------ Selection */

struct Extensions {
    // Borrowed, and used again in the destructor, so the kernel must outlive this object. The
    // tests declare the kernel first for that reason.
    QOVHandle* h;
    QovegraphExt* graph;
    QovgrorExt* solver;
    explicit Extensions(QOVHandle* k)
        : h(k),
          graph(reinterpret_cast<QovegraphExt*>(k->qovExtensionLoad(k, L"qovegraph", 9, nullptr, nullptr))),
          solver(reinterpret_cast<QovgrorExt*>(k->qovExtensionLoad(k, L"qovgror", 7, nullptr, nullptr))) {}
    // An extension that did not load is null and is not released.
    ~Extensions() {
        if (graph != nullptr) h->qovExtensionRelease(h, &graph->base);
        if (solver != nullptr) h->qovExtensionRelease(h, &solver->base);
    }
};

// The part number is the position in holders. Without sizes every part counts as one block.
std::vector<HdfsPartTableEntry> partTable(const std::vector<std::vector<int32_t>>& holders,
                                          const std::vector<int32_t>& sizes = {}) {
    std::vector<HdfsPartTableEntry> t;
    for (size_t p = 0; p < holders.size(); ++p)
        t.push_back({static_cast<int32_t>(p), holders[p], sizes.empty() ? 1 : sizes[p]});
    return t;
}

/*
** The brute-force plan: each part to a distinct holder or to a spare slot
** (cost 10,000,000), least total cost, ties to the earliest choices part by
** part (holders in order, the spare last); a spare part goes to its holder
** of least size + load. Empty when a part cannot be placed.
*/
std::vector<int32_t> bruteForce(const std::vector<HdfsPartTableEntry>& t, int32_t captains, bool sharing,
                                bool weighted, const std::vector<int64_t>& loads) {
    const size_t n = t.size();
    std::vector<int32_t> pick(n), best;
    double bestCost = 1e300;
    std::vector<bool> busy(static_cast<size_t>(captains), false);
    std::function<void(size_t, double)> go = [&](size_t p, double cost) {
        if (p == n) {
            // Strictly smaller, so among plans of equal cost the one reached first stays. The
            // recursion tries holders in their listed order and the spare slot last, which makes
            // that the earliest choice part by part.
            if (cost < bestCost) {
                bestCost = cost;
                best = pick;
            }
            return;
        }
        for (int32_t h : t[p].holders) {
            if (busy[static_cast<size_t>(h)]) continue;
            busy[static_cast<size_t>(h)] = true;
            pick[p] = h;
            // Without weighting a holder costs nothing, and only the number of spare slots counts.
            // With weighting, a part of 3 blocks on a Captain with load 2 costs 5.
            go(p + 1, cost + (weighted ? t[p].sizeBlocks + loads[static_cast<size_t>(h)] : 0));
            busy[static_cast<size_t>(h)] = false;
        }
        pick[p] = -1;
        // The random tables give at most 6 parts at a cost of at most 8 each, 48 in all. One spare
        // slot outweighs that, so a plan with fewer spares wins whatever its load.
        go(p + 1, cost + 1e7);
    };
    go(0, 0);
    std::vector<int32_t> plan;
    for (size_t p = 0; p < n; ++p) {
        int32_t c = best[p];
        if (c < 0) {
            if (!sharing || t[p].holders.empty()) return {};
            // The part's size is the same for all its holders, so comparing the loads is enough.
            // Equal loads keep the holder listed first. The loads are those from before the plan;
            // parts placed by it are not added.
            for (int32_t h : t[p].holders)
                if (c < 0 || loads[static_cast<size_t>(h)] < loads[static_cast<size_t>(c)]) c = h;
        }
        // The plan is a flat list of pairs: part number, then Captain.
        plan.push_back(t[p].partNumber);
        plan.push_back(c);
    }
    return plan;
}

// Compares the solver with the exhaustive search on 400 small tables, both for the plans and for
// the refusals.
TEST(PartSelection, TheAssignmentIsTheBruteForceMinimumOverRandomPartTables) {
    qovt::Kernel k;
    Extensions x(k.h);
    ASSERT_NE(x.solver, nullptr);
    // A fixed seed, so that a failing round can be run again under the number that SCOPED_TRACE
    // prints.
    std::mt19937 rng(57);
    int32_t compared = 0, refused = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 6), m = 1 + static_cast<int32_t>(rng() % 6);
        std::vector<std::vector<int32_t>> holders(static_cast<size_t>(n));
        std::vector<int32_t> sizes(static_cast<size_t>(n));
        for (int32_t p = 0; p < n; ++p) {
            for (int32_t c = 0; c < m; ++c)
                if (rng() % 3 == 0) holders[static_cast<size_t>(p)].push_back(c);
            // A part has at least one holder, so a refusal comes from Captains being used up and
            // not from a part nobody has.
            if (holders[static_cast<size_t>(p)].empty()) holders[static_cast<size_t>(p)].push_back(static_cast<int32_t>(rng() % m));
            // Shuffled so that ties are settled by the order of the holder list; with sorted lists
            // an order by rank would pass as well.
            std::shuffle(holders[static_cast<size_t>(p)].begin(), holders[static_cast<size_t>(p)].end(), rng);
            sizes[static_cast<size_t>(p)] = 1 + static_cast<int32_t>(rng() % 4);
        }
        const std::vector<HdfsPartTableEntry> t = partTable(holders, sizes);
        const bool sharing = rng() % 2 == 0, weighted = rng() % 2 == 0;
        std::vector<int64_t> loads(static_cast<size_t>(m));
        // About two thirds of the Captains start at 0, which leaves enough unloaded ones for the
        // check of used.
        for (int64_t& l : loads) l = rng() % 3 == 0 ? static_cast<int64_t>(rng() % 5) : 0;
        const std::vector<int32_t> want = bruteForce(t, m, sharing, weighted, loads);
        // Passed in as the loads before the plan and read back as those after it, so loads itself
        // keeps the old values for the comparison below.
        std::vector<int64_t> after = loads;
        std::vector<int32_t> plan;
        int32_t all = -1, used = 0;
        const QovStatus st = genFindPartDistForCube(nullptr, x.graph, x.solver, t, m, sharing ? 1 : 0, weighted ? 1 : 0,
                                                    &all, &used, &after, &plan);
        SCOPED_TRACE(round);
        // With at least one part a successful plan has at least two numbers, so an empty one can
        // only mean a refusal.
        if (want.empty()) {
            EXPECT_EQ(st, TWVS1_HDFS_CJOIN_BAL);
            EXPECT_EQ(all, 0);
            ++refused;
            continue;
        }
        ASSERT_EQ(st, QOV_OK);
        EXPECT_EQ(all, 1);
        EXPECT_EQ(plan, want);
        int32_t fresh = 0;
        // A Captain counts as newly used when its load goes from 0 to something else. One that had
        // a load before is not counted again.
        for (int32_t c = 0; c < m; ++c)
            if (loads[static_cast<size_t>(c)] == 0 && after[static_cast<size_t>(c)] != 0) ++fresh;
        EXPECT_EQ(used, fresh) << "Captains that were unloaded before";
        ++compared;
    }
    // Guards against a generator that drifts to one side: both the plans and the refusals must
    // really have been compared.
    EXPECT_GT(compared, 100);
    EXPECT_GT(refused, 10);
}

// The outputs start at 1 and 5 so that the check sees them being cleared on refusal.
TEST(PartSelection, MissingArgumentsAreRefused) {
    qovt::Kernel k;
    Extensions x(k.h);
    int32_t all = 1, used = 5;
    std::vector<int64_t> loads;
    std::vector<int32_t> plan;
    EXPECT_EQ(genFindPartDistForCube(nullptr, nullptr, x.solver, {}, 2, 0, 0, &all, &used, &loads, &plan), QOV_S_BADARG);
    EXPECT_EQ(all, 0);
    EXPECT_EQ(used, 0);
}

/* The selection over the grid of threads for part tables given by hand (the General's records of the cubes). */
struct SelectGrid : OpenGrid {
    std::vector<std::unique_ptr<HdfsCubeInfo>> cubes;     /* the General's */
    std::vector<std::vector<std::unique_ptr<HdfsCubeInfo>>> mine;   /* per cube, per Captain */
    std::vector<std::vector<std::vector<int32_t>>> lists;  /* per cube, per Captain: its parts */
    HdfsSelection sel;
    // Uses captains, so captainsOn has to come first. The load mode in sel is left as it is and
    // carries over from one step of a test to the next.
    void cubesOf(const std::vector<std::vector<std::vector<int32_t>>>& holders, const std::vector<int32_t>& sizes = {}) {
        cubes.clear();
        mine.clear();
        for (const auto& h : holders) {
            cubes.push_back(std::make_unique<HdfsCubeInfo>());
            cubes.back()->partTable = partTable(h, sizes);
            cubes.back()->onGeneral = 1;
            mine.emplace_back();
            for (int32_t r = 0; r < captains; ++r) {
                mine.back().push_back(std::make_unique<HdfsCubeInfo>());
                mine.back().back()->rank = r;
                // Three slots beforehand, so that a result of 0, 1 or 2 slots shows that the
                // selection set the number itself.
                mine.back().back()->parts.resize(3);
            }
        }
        // sel keeps plain pointers into cubes, so they are renewed whenever the cubes are rebuilt.
        sel.cubes.clear();
        for (auto& c : cubes) sel.cubes.push_back(c.get());
    }
    std::vector<QovStatus> select(int32_t* used, int32_t* parts) {
        lists.assign(cubes.size(), std::vector<std::vector<int32_t>>(static_cast<size_t>(captains)));
        return cqtest::run(
            grid,
            [&](int32_t r) {
                QovStatus last = QOV_OK;
                // A Captain goes through the cubes in the General's order and does not stop at a
                // failure, because the General's exchange covers the remaining cubes too.
                for (size_t c = 0; c < cubes.size(); ++c) {
                    const QovStatus st = CaptainSelectHdfsCubeFileParts(nullptr, mine[c][static_cast<size_t>(r)].get(),
                                                                        &lists[c][static_cast<size_t>(r)]);
                    if (st != QOV_OK) last = st;
                }
                return last;
            },
            [&] { return GeneralSelectHdfsCubeFileParts(nullptr, &sel, used, parts); });
    }
};

TEST_F(SelectGrid, StrictSharingLoadWeightedAndCommonPlans) {
    captainsOn(3);
    int32_t used = 0, parts = 0;
    /* every part held by a different single Captain */
    cubesOf({{{2}, {0}, {1}}});
    for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, QOV_OK);
    // Indexed by Captain, while the holders above are indexed by part: part 0 lies on Captain 2,
    // so the list of Captain 2 is {0}.
    EXPECT_EQ(lists[0], (std::vector<std::vector<int32_t>>{{1}, {2}, {0}}));
    EXPECT_EQ(used, 3);
    EXPECT_EQ(parts, 3);
    EXPECT_EQ(sel.captainList, (std::vector<int32_t>{2, 0, 1})) << "strict: the list by part number";
    // The inverse of the Captain list: entry 0 is 1 because Captain 0 took part 1.
    EXPECT_EQ(sel.partMap, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(mine[0][0]->parts.size(), 1u);
    EXPECT_EQ(mine[0][0]->parts[0].partNumber, 1);

    /* two parts held only by Captain 1, strict: every Captain gets -1 for each cube */
    cubesOf({{{1}, {1}}, {{1}, {1}}});
    for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, TWVS1_HDFS_CJOIN_BAL);
    EXPECT_EQ(used, 0);
    size_t failures = 0;
    // Counts the broadcasts of -1, by which the General tells the Captains that a cube has no
    // plan. Two cubes have to give two of them.
    for (size_t at = grid.text().find("bcast i32 -1"); at != std::string::npos; at = grid.text().find("bcast i32 -1", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << grid.text();

    /* the same with sharing (a plan per cube): both to Captain 1, listed once; Captains 0 and 2 get no slots */
    sel.wideLoad = 1;
    sel.loadMode = 3;
    cubesOf({{{1}, {1}}});
    for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(lists[0][1], (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(sel.captainList, (std::vector<int32_t>{1}));
    EXPECT_EQ(used, 1);
    EXPECT_EQ(mine[0][0]->parts.size(), 0u) << "a Captain named in no pair has no part slots";
    EXPECT_EQ(mine[0][1]->parts.size(), 2u);

    /* load-weighted: the second cube's part held by 0 and 1 goes to 1, which the first cube left unloaded */
    sel.loadMode = 2;
    // The first cube loads Captains 0 and 2. For part 0 of the second cube Captain 0 therefore
    // costs its load on top of the size, while Captain 1 costs the size alone.
    cubesOf({{{0}, {2}}, {{0, 1}, {2}}});
    for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(lists[0][0], (std::vector<int32_t>{0}));
    EXPECT_EQ(lists[1][1], (std::vector<int32_t>{0})) << "the unloaded holder costs less";
    EXPECT_EQ(parts, 4);
    // Captains 0 and 2 are counted with the first cube and Captain 1 with the second. Captain 2
    // serves both and is counted once.
    EXPECT_EQ(used, 3);

    /* common plans: a part held by 0 in one cube and only by 2 in the other has no common holder */
    for (int32_t mode : {1, 4}) {
        sel.loadMode = mode;
        cubesOf({{{0}, {1}}, {{2}, {1}}});
        for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, TWVS1_HDFS_CJOIN_BAL) << mode;
        // The holders common to both cubes are 2 for part 0 and 1 for part 1, so exactly one plan
        // is possible.
        cubesOf({{{0, 2}, {1}}, {{2}, {1, 0}}});
        for (QovStatus st : select(&used, &parts)) EXPECT_EQ(st, QOV_OK) << mode;
        EXPECT_EQ(lists[0], lists[1]) << "one plan for both cubes";
        EXPECT_EQ(lists[0][2], (std::vector<int32_t>{0}));
        // Two parts in each of two cubes; a plan shared by the cubes is still counted per cube.
        EXPECT_EQ(parts, 4);
    }
    /* no parts in the first cube */
    cubesOf({{}});
    for (QovStatus st : select(&used, &parts)) EXPECT_NE(st, QOV_OK);
}

/* ------------------------------------------------------------ Mapping */

/* A Captain's record over block files written by hand into one data directory. */
struct MapFixture : ::testing::Test {
    std::string dir = tmpName("map");
    HdfsCubeInfo info{};
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Stands in for the open and the selection, which are not run here: a test fills in the
        // row width, the handle, the records and the part slots by hand.
        info.rowWidth = kMiB;
        info.handle = new HdfsTableHandle{};
        info.handle->dataDirs = {dir};
    }
    void TearDown() override {
        // Closed before the directory is removed, and the pointer is cleared because info outlives
        // this call.
        closeHadoop(info.handle);
        info.handle = nullptr;
        fs::remove_all(dir);
    }
    /* A block file holding image after the plain block header, listed as the handle's next record. */
    void blockFile(const std::string& name, const Bytes& image) {
        // The header has 48 bytes, with the image offset at 12, the row length at 16 and the row
        // count at 24. Tests that damage a header rely on these places.
        Bytes f(48, 0);
        memcpy(f.data(), "YXUHDAT ", 8);
        const int32_t one = 1, offset = 48, rowLen = kMiB;
        // Whole rows only: an image of 2 MiB gives 2, and a remainder below 1 MiB would not be
        // counted.
        const int64_t rows = static_cast<int64_t>(image.size()) / kMiB;
        memcpy(f.data() + 8, &one, 4);
        memcpy(f.data() + 12, &offset, 4);
        memcpy(f.data() + 16, &rowLen, 4);
        memcpy(f.data() + 24, &rows, 8);
        f.insert(f.end(), image.begin(), image.end());
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        HdfsBlockRecord r{};
        snprintf(r.file, sizeof r.file, "%s", name.c_str());
        // No open descriptor, so the file has to be found by its name in dataDirs.
        r.fd = -1;
        info.handle->records.push_back(r);
    }
};

// Covers finding a part among several files, the growth of the entry table and the lookup of
// slices that a part does not have.
TEST_F(MapFixture, SlicesAreFoundBySliceNumberAndTheEntryTableGrowsButNeverPointsOutside) {
    const Bytes four = pattern(40, 9);
    blockFile("blk_a", partImage(-1, {{4, pattern(8, 1)}}));
    blockFile("blk_b", partImage(3, {{0, pattern(16, 2)}, {1, pattern(24, 3)}}));
    blockFile("blk_c", partImage(5, {{0, pattern(8, 4)}, {1, pattern(8, 5)}, {2, {}}, {3, {}}, {4, four}, {5, {}}, {6, pattern(8, 6)}}));
    info.parts.resize(2);
    // Asking for part -1 succeeds without mapping anything, although blk_a carries that very
    // number.
    EXPECT_EQ(MapCubeFileFromHdfs(&info, -1, 0), QOV_OK);
    EXPECT_FALSE(HasHdfsCubeFile(&info, 0)) << "a block file of part -1 is never mapped";
    ASSERT_EQ(MapCubeFileFromHdfs(&info, 3, 0), QOV_OK);
    ASSERT_EQ(MapCubeFileFromHdfs(&info, 5, 1), QOV_OK);
    EXPECT_TRUE(HasHdfsCubeFile(&info, 0));
    EXPECT_FALSE(HasHdfsCubeFile(&info, 2));
    EXPECT_EQ(info.parts[1].entries.size(), 7u) << "seven entries: the table grows to 7";
    EXPECT_EQ(info.parts[1].entryCount, 7);
    EXPECT_EQ(info.parts[1].headerWord, 7);
    // The length covers the image of 1 MiB and not the 48 bytes of block header before it.
    EXPECT_EQ(info.parts[0].mappedLength, kMiB);

    qovt::Kernel k;
    QOVHandle* h = k.h;
    QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"images", nullptr);
    CbfImageList list{};
    // The result is the number of part slots, not of slices found. A part without the slice keeps
    // its place in the list with null bytes, so position and slot stay the same.
    ASSERT_EQ(GetHdfsCubeDataPtrs(&info, 4, pool, &list), 2);
    EXPECT_EQ(list.images[0].bytes, nullptr) << "the first part has no RESULTS slice";
    ASSERT_NE(list.images[1].bytes, nullptr);
    EXPECT_EQ(Bytes(list.images[1].bytes, list.images[1].bytes + list.images[1].length), four);
    ASSERT_EQ(GetHdfsCubeDataPtrs(&info, 1, pool, &list), 2);
    EXPECT_EQ(Bytes(list.images[0].bytes, list.images[0].bytes + list.images[0].length), pattern(24, 3));
    ASSERT_EQ(GetHdfsCubeDataPtrs(&info, 6, pool, &list), 2);
    // The first slot has a table of 6 entries, numbered 0 to 5, while the second grew to 7 and
    // does have slice 6.
    EXPECT_EQ(list.images[0].bytes, nullptr) << "slice 6 lies beyond a table of 6";
    EXPECT_NE(list.images[1].bytes, nullptr);
    EXPECT_EQ(GetHdfsCubeDataPtrs(&info, 9, pool, nullptr), 0);
    EXPECT_EQ(GetHdfsCubeDataPtrs(nullptr, 4, pool, &list), 0);
    // The null record also resets the list, which still held two images from the call before.
    EXPECT_EQ(list.count, 0);
    int32_t width = 0;
    int64_t length = 0;
    EXPECT_EQ(GetHdfsCubeFileInfo(&info, &width, &length), QOV_OK);
    EXPECT_EQ(width, kMiB);
    EXPECT_EQ(length, kMiB);
    EXPECT_EQ(GetHdfsCubeFileInfo(nullptr, &width, &length), QOV_OK);
    EXPECT_EQ(width, 0);
    pool->destroy(pool);

    /* a slot mapped before keeps its mapping when no file holds the part */
    EXPECT_EQ(MapCubeFileFromHdfs(&info, 8, 0), QOV_OK);
    EXPECT_TRUE(HasHdfsCubeFile(&info, 0));
    HdfsCubeInfo onGeneral{};
    onGeneral.onGeneral = 1;
    EXPECT_EQ(MapCubeFileFromHdfs(&onGeneral, 3, 0), QOV_OK) << "the General maps nothing";
    EXPECT_EQ(MapCubeFileFromHdfs(nullptr, 3, 0), QOV_OK);
}

// Each block file carries one kind of damage under a part number of its own, so each mapping below
// meets exactly one of them.
TEST_F(MapFixture, DamagedHeadersAreRefusedAndLeaveTheSlotEmpty) {
    /* slice 9 in a table of 7 */
    std::vector<std::pair<int32_t, Bytes>> seven;
    for (int32_t s = 0; s < 6; ++s) seven.push_back({s, pattern(8, s)});
    // Seven entries make a table for the slices 0 to 6, and the last entry then names slice 9.
    seven.push_back({9, pattern(8, 9)});
    blockFile("blk_nine", partImage(1, seven));
    /* an entry that passes the mapped length */
    Bytes past = partImage(2, {{0, pattern(8, 1)}, {1, pattern(8, 2)}});
    StoredPartEntry e{};
    memcpy(&e, past.data() + 48, sizeof e);
    // The image is 1 MiB long and the slice starts after the entries, so a size of 1 MiB must
    // reach past its end. The checks below show that the damaged entry is the one of slice 1.
    e.size = kMiB;
    memcpy(past.data() + 48, &e, sizeof e);
    blockFile("blk_past", past);
    /* a wrong marker word and a wrong word at 8 */
    Bytes marker = partImage(3, {{0, pattern(8, 1)}});
    marker[0] ^= 1;
    blockFile("blk_marker", marker);
    blockFile("blk_seven", partImage(4, {{0, pattern(8, 1)}}, 6));
    /* an entry count whose table passes the mapping */
    Bytes count = partImage(6, {{0, pattern(8, 1)}});
    const int32_t huge = kMiB;
    // The entry count lies at byte 20 of the image. 1048576 entries cannot fit into a mapping of
    // 1048576 bytes.
    memcpy(count.data() + 20, &huge, 4);
    blockFile("blk_count", count);
    /* a part this node holds whose block header does not check (a row length of 0): it does not map */
    blockFile("blk_norows", partImage(7, {{0, pattern(8, 1)}}));
    {
        std::fstream f(dir + "/blk_norows", std::ios::binary | std::ios::in | std::ios::out);
        const int32_t zero = 0;
        f.seekp(16);
        f.write(reinterpret_cast<const char*>(&zero), 4);
    }
    // Slots 0 to 4 exist, which makes slot 7 at the end of the test one that was not made.
    info.parts.resize(5);
    EXPECT_EQ(MapCubeFileFromHdfs(&info, 7, 3), HDFS_S_FAILED) << "its rows are not lost in silence";
    EXPECT_FALSE(HasHdfsCubeFile(&info, 3));
    EXPECT_EQ(MapCubeFileFromHdfs(&info, 1, 0), QOV_S_BADARG);
    EXPECT_EQ(info.parts[0].entries.size(), 7u);
    // The entries are taken over in order, so those before slice 9 are in place when the refusal
    // comes.
    EXPECT_NE(info.parts[0].entries[5].address, nullptr) << "the entries before the bad one stay";
    EXPECT_EQ(MapCubeFileFromHdfs(&info, 2, 1), QOV_S_BADARG);
    EXPECT_NE(info.parts[1].entries[0].address, nullptr);
    EXPECT_EQ(info.parts[1].entries[1].address, nullptr) << "the entry past the mapping stays empty";
    // One slot serves for all three parts because a refused mapping leaves it empty.
    for (int32_t part : {3, 4, 6}) {
        EXPECT_EQ(MapCubeFileFromHdfs(&info, part, 2), QOV_S_BADARG) << "a part whose rows would go missing";
        EXPECT_FALSE(HasHdfsCubeFile(&info, 2)) << part;
    }
    EXPECT_EQ(MapCubeFileFromHdfs(&info, 1, 7), QOV_S_BADARG) << "a slot the selection did not make";
    /* raw access without a row length refuses */
    const uint8_t* data = nullptr;
    int64_t length = 0;
    // Without a row length no buffer size can be formed, so the call has to refuse before it
    // reads.
    info.handle->rowLength = 0;
    EXPECT_EQ(assignHadoopBuffer(info.handle, &data, &length), -1);
}

/* ------------------------------------------------------------ Open, select, map, load */

TEST_F(OpenGrid, MappedPartsLoadIntoTheSameRecordsAsTheLocalSliceFilesWithOneAndTwoPartsPerCaptain) {
    captainsOn(2);
    // Makes the values tell their origin: seed 2000 with i 1, p 0 and kk 1 gives 2101. As the seed
    // is 1000 times the part number, the first value of a slice names its part.
    const auto value = [](int32_t seed) { return [seed](int32_t i, int32_t p, int32_t kk) { return seed + 100.0 * i + 10.0 * p + kk; }; };
    std::vector<Bytes> prices;
    for (int32_t p = 0; p < 4; ++p) prices.push_back(cbftest::pricesSlice(k.h, 3, {2, 1}, value(1000 * p)));
    std::vector<std::pair<std::string, Bytes>> parts;
    // Even parts go to cap0 and odd ones to cap1. The second table thus gives each Captain two
    // parts, and the first table, built from parts 0 and 1, one each.
    for (int32_t p = 0; p < 4; ++p) parts.push_back({"cap" + std::to_string(p % 2), partImage(p, {{1, prices[static_cast<size_t>(p)]}})});
    table("/c/load_0000000001", {parts[0], parts[1]}, 1);
    table("/c/load_0000000002", parts, 1);
    for (const char* base : {"/c/load_0000000001", "/c/load_0000000002"}) {
        SCOPED_TRACE(base);
        for (QovStatus st : open(base)) ASSERT_EQ(st, QOV_OK);
        HdfsSelection sel;
        sel.cubes = {general()};
        // Lets one Captain take several parts, which the second table needs with four parts on two
        // Captains.
        sel.wideLoad = 1;
        sel.loadMode = 3;
        std::vector<std::vector<int32_t>> mineOf(2);
        const std::vector<QovStatus> st = cqtest::run(
            grid,
            [&](int32_t r) {
                HdfsCubeInfo* i = infos[static_cast<size_t>(r)];
                QovStatus s = CaptainSelectHdfsCubeFileParts(nullptr, i, &mineOf[static_cast<size_t>(r)]);
                // Stops at the first failure. That holds up no other node, since the selection was
                // the last exchange and the mapping is local.
                for (size_t slot = 0; s == QOV_OK && slot < i->parts.size(); ++slot)
                    s = MapCubeFileFromHdfs(i, i->parts[slot].partNumber, static_cast<int32_t>(slot));
                return s;
            },
            [&] { return GeneralSelectHdfsCubeFileParts(nullptr, &sel, nullptr, nullptr); });
        for (QovStatus x : st) ASSERT_EQ(x, QOV_OK);
        // The number of parts per Captain is read off the last digit of the table name.
        const size_t each = std::string(base).back() == '1' ? 1 : 2;
        for (int32_t r = 0; r < 2; ++r) {
            HdfsCubeInfo* i = infos[static_cast<size_t>(r)];
            ASSERT_EQ(mineOf[static_cast<size_t>(r)].size(), each);
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            QOVPool* images = k.h->qovPoolCreate(k.h, &pp, L"images", nullptr);
            CbfImageList list{};
            ASSERT_EQ(GetHdfsCubeDataPtrs(i, CBF_SLICE_PRICES, images, &list), static_cast<int32_t>(each));
            std::vector<CbfImage> local;
            for (int32_t p : mineOf[static_cast<size_t>(r)]) {
                // The size of local is the slot to check, because the images are added in the
                // order of the slots.
                EXPECT_TRUE(HasHdfsCubeFile(i, static_cast<int32_t>(local.size())));
                const Bytes& b = prices[static_cast<size_t>(p)];
                local.push_back({b.data(), b.size()});
            }
            std::vector<double> firsts;
            for (int32_t p : mineOf[static_cast<size_t>(r)]) firsts.push_back(1000.0 * p);
            // Compares what the cube loader builds from the mapped images with what it builds from
            // the same slices in memory. The first values prove in addition that the parts come in
            // the order of the selection.
            EXPECT_EQ(cbftest::samePrices(k.h, static_cast<int32_t>(each), list.images, local.data()), firsts);
            // Freed before its pool is destroyed.
            qovrcbfImageListFree(&list);
            images->destroy(images);
        }
    }
}

/* ------------------------------------------------------------ Market states */

/* A recording data-set loader: which calls came, with which table name. */
struct FakeLoader {
    // Guards calls, since the nodes of the grid are threads that share this one loader.
    std::mutex m;
    std::vector<std::string> calls;
    std::atomic<int32_t> failOn{-1};   /* the rank whose data load fails */
    std::atomic<bool> loaded{false};
    // Holds this as the context of the callbacks, so the object has to stay where it is while the
    // loader is in use.
    HdfsDataSetLoader loader{this, isLoaded, varsLoad, dataLoad};
    static FakeLoader* of(void* c) { return static_cast<FakeLoader*>(c); }
    static bool isLoaded(void* c, int32_t, int32_t type) { return type == HDFS_DS_MARKET_STATES && of(c)->loaded; }
    static QovStatus varsLoad(void* c, int32_t cube, int32_t type, const char* table) {
        std::lock_guard<std::mutex> l(of(c)->m);
        // A null table name is written as a dash, which lets the test tell the nodes that were
        // given the name from those that were not.
        of(c)->calls.push_back("vars " + std::to_string(cube) + " " + std::to_string(type) + " " + (table != nullptr ? table : "-"));
        return QOV_OK;
    }
    static QovStatus dataLoad(void* c, int32_t cube, int32_t type) {
        std::lock_guard<std::mutex> l(of(c)->m);
        of(c)->calls.push_back("data " + std::to_string(cube) + " " + std::to_string(type));
        // The call is recorded before the failure is returned, and tRank tells which node's thread
        // is calling.
        return cqtest::tRank == of(c)->failOn ? QOV_S_NOMEM : QOV_OK;
    }
};

// Runs the load four times on the same nodes: success, a failure on one Captain, data loaded
// already, and no loader at all.
TEST_F(OpenGrid, TheMarketStatesLoadOnceThroughTheDataSetLoaderAndAFailureReachesEveryNode) {
    captainsOn(2);
    std::vector<std::unique_ptr<HdfsCubeInfo>> nodes;
    for (int32_t r = 0; r <= 2; ++r) {
        nodes.push_back(std::make_unique<HdfsCubeInfo>());
        // The last of the three is the General; 0 and 1 are the Captains.
        nodes.back()->onGeneral = r == 2 ? 1 : 0;
        nodes.back()->rank = r;
    }
    FakeLoader f;
    const auto load = [&](const HdfsDataSetLoader* l) {
        return cqtest::run(
            grid, [&](int32_t r) { return LoadStatesFileFromHdfs(l, nodes[static_cast<size_t>(r)].get(), "/c/x_0000000001st", 3); },
            [&] { return LoadStatesFileFromHdfs(l, nodes[2].get(), "/c/x_0000000001st", 3); });
    };
    for (QovStatus st : load(&f.loader)) EXPECT_EQ(st, QOV_OK);
    std::vector<std::string> calls = f.calls;
    // The threads record in no fixed order, so the calls are sorted before the comparison.
    std::sort(calls.begin(), calls.end());
    // Three nodes make six calls, and just one of them passes the table name to the variables
    // load.
    EXPECT_EQ(calls, (std::vector<std::string>{"data 3 10", "data 3 10", "data 3 10", "vars 3 10 -", "vars 3 10 -",
                                               "vars 3 10 /c/x_0000000001st"}));
    f.calls.clear();
    f.failOn = 1;
    // Only Captain 1 fails in its own loader, yet the General and Captain 0 have to return the
    // same status.
    for (QovStatus st : load(&f.loader)) EXPECT_EQ(st, QOV_S_NOMEM);
    f.calls.clear();
    f.loaded = true;
    for (QovStatus st : load(&f.loader)) EXPECT_EQ(st, QOV_OK);
    EXPECT_TRUE(f.calls.empty()) << "loaded already";
    for (QovStatus st : load(nullptr)) EXPECT_EQ(st, QOV_S_BADARG) << "no loader on this grid: refused";
}

}  // namespace
