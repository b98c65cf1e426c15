/*
** The cube of the bond example's PRICE run read back as a query reads it:
** each Captain's PRICES slice, mapped, loaded through the node loader and
** bound to a compute object of the writer's threads, sums every bond into
** one query cell that equals, state by state and for the base case, the
** sum of the slice's rows; in one process and on three ranks on three hosts.
** Read with its level map, a query by instrument type sums each type's bonds.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "bond-portfolio/bondrun_test.h"
#include "grid/query/cubesum_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The run's copy of the example, removed however the test ends. */
struct WorkDir {
    fs::path path;
    ~WorkDir() { fs::remove_all(path); }
};

/* Captain c's slice holding states from firstState on: the query's one cell is the slice's sum, bit for bit. */
void expectOneCell(const std::string& slice, const Example& ex, int32_t firstState, int32_t states) {
    const size_t N = ex.bonds.size();
    Prices prices(N, std::vector<std::vector<double>>(static_cast<size_t>(firstState + states)));
    std::vector<std::vector<double>> bases(N);
    readSlice(slice, ex, firstState, states, true, &prices, &bases);
    std::vector<std::vector<double>> sums;
    ASSERT_TRUE(cubesum::sumSlice(slice, kThreads, states, kOutputs, static_cast<int32_t>(N), &sums));
    for (int32_t v = 0; v < kOutputs; ++v)
        for (int32_t k = 0; k <= states; ++k) {
            double want = 0;
            for (size_t n = 0; n < N; ++n)
                want += k < states ? prices[n][static_cast<size_t>(firstState + k)][static_cast<size_t>(v)]
                                   : bases[n][static_cast<size_t>(v)];
            EXPECT_EQ(sums[static_cast<size_t>(v)][static_cast<size_t>(k)], want) << "value " << v << " state " << k;
        }
}

TEST(BondCubeQuery, TheOneProcessCubeSumsEveryBondIntoOneCell) {
    const Example ex;
    const WorkDir dir{fs::temp_directory_path() / ("bondquery-" + std::to_string(getpid()))};
    const fs::path& work = dir.path;
    ASSERT_EQ(runExample(work, ""), 0) << slurp(work / "run.log");
    expectOneCell(slurp(fileEndingWith(work / "cube", "_price")), ex, 0, ex.scenarioStates());
}

/* A class variable of the example's cube: a text of the given length, in its class order. */
NameInfo textClassVar(const char* name, int32_t length, int32_t index) {
    NameInfo n{};
    strncpy(n.name, name, sizeof n.name);
    n.attr[0] = length;
    n.attr[2] = index;
    return n;
}

/*
** The cube's level map read back: grouped by InstType, and by InstType and
** Currency, each cell holds exactly the bonds of its values, and its sums
** are theirs, state by state and for the base case.
*/
TEST(BondCubeQuery, TheOneProcessCubeByInstrumentTypeSumsEachTypesBondsFromTheLevelMap) {
    const Example ex;
    const WorkDir dir{fs::temp_directory_path() / ("bondquery-cc-" + std::to_string(getpid()))};
    const fs::path& work = dir.path;
    ASSERT_EQ(runExample(work, ""), 0) << slurp(work / "run.log");
    const std::string slice = slurp(fileEndingWith(work / "cube", "_price"));
    const std::string levmap = slurp(fileEndingWith(work / "cube", "_levmap"));
    const size_t N = ex.bonds.size();
    const int32_t S = ex.scenarioStates();
    Prices prices(N, std::vector<std::vector<double>>(static_cast<size_t>(S)));
    std::vector<std::vector<double>> bases(N);
    readSlice(slice, ex, 0, S, true, &prices, &bases);
    const std::vector<std::vector<std::string>> rows = bondex::rows((ex.dir / "data" / "positions.csv").string());
    /* the cube's class variables: CROSSCLASSVARS InstType InstID Currency, at the lengths the positions give them */
    const std::vector<NameInfo> vars = {textClassVar("InstType", 32, 0), textClassVar("InstID", 32, 1),
                                        textClassVar("Currency", 3, 2)};
    auto padded = [](const std::string& v, size_t n) { return (v + std::string(n, ' ')).substr(0, n); };
    for (const std::vector<int32_t>& classIndex : {std::vector<int32_t>{-1, -2, -2}, std::vector<int32_t>{-1, -2, -1}}) {
        SCOPED_TRACE(classIndex[2]);
        std::vector<cubesum::Cell> cells;
        ASSERT_TRUE(cubesum::querySlice(slice, levmap, vars, classIndex, kThreads, S, kOutputs, static_cast<int32_t>(N), &cells));
        std::set<std::string> groups;
        for (size_t n = 0; n < N; ++n)
            groups.insert(rows[n + 1][1] + (classIndex[2] == -1 ? "/" + rows[n + 1][2] : ""));
        EXPECT_EQ(cells.size(), groups.size());
        ASSERT_GE(groups.size(), 2u) << "the example has more than one instrument type";
        int32_t total = 0;
        for (const cubesum::Cell& c : cells) {
            SCOPED_TRACE(c.keys[0]);
            int32_t frequency = 0;
            std::vector<std::vector<double>> want(static_cast<size_t>(kOutputs), std::vector<double>(static_cast<size_t>(S) + 1, 0.0));
            for (size_t n = 0; n < N; ++n) {
                if (padded(rows[n + 1][1], 32) != c.keys[0]) continue;
                if (classIndex[2] == -1 && padded(rows[n + 1][2], 3) != c.keys[2]) continue;
                ++frequency;
                for (int32_t v = 0; v < kOutputs; ++v) {
                    for (int32_t k = 0; k < S; ++k)
                        want[static_cast<size_t>(v)][static_cast<size_t>(k)] += prices[n][static_cast<size_t>(k)][static_cast<size_t>(v)];
                    want[static_cast<size_t>(v)][static_cast<size_t>(S)] += bases[n][static_cast<size_t>(v)];
                }
            }
            EXPECT_GT(frequency, 0) << "a cell of values no bond has";
            EXPECT_EQ(c.frequency, frequency);
            EXPECT_EQ(c.sums, want);
            total += c.frequency;
        }
        EXPECT_EQ(total, static_cast<int32_t>(N));
    }
}

/* The cells of two answers the same, their sums bit for bit. */
void expectSameCells(const std::vector<cubesum::Cell>& got, const std::vector<cubesum::Cell>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(got[c].keys, want[c].keys);
        EXPECT_EQ(got[c].frequency, want[c].frequency);
        ASSERT_EQ(got[c].sums.size(), want[c].sums.size());
        for (size_t v = 0; v < want[c].sums.size(); ++v) {
            ASSERT_EQ(got[c].sums[v].size(), want[c].sums[v].size());
            EXPECT_EQ(memcmp(got[c].sums[v].data(), want[c].sums[v].data(), 8 * want[c].sums[v].size()), 0)
                << "value " << v;
        }
    }
}

/*
** A group of statistics queries on one Captain: the first query walks
** alone and keeps its sums, the second's walk also sums every other
** grouping of the cube's small class variables (InstType, the 36 bonds'
** InstID and Currency), and each later query of the group takes its cells
** from the kept sums, bit for bit the cells it gets alone, whatever the
** order; a query with a fixed level cannot share them, so the group starts
** again after it.
*/
TEST(BondCubeQuery, TheQueriesOfAGroupShareOneWalkAndEachGetsTheCellsItGetsAlone) {
    const Example ex;
    const WorkDir dir{fs::temp_directory_path() / ("bondquery-group-" + std::to_string(getpid()))};
    const fs::path& work = dir.path;
    ASSERT_EQ(runExample(work, ""), 0) << slurp(work / "run.log");
    const std::string slice = slurp(fileEndingWith(work / "cube", "_price"));
    const std::string levmap = slurp(fileEndingWith(work / "cube", "_levmap"));
    const int32_t N = static_cast<int32_t>(ex.bonds.size()), S = ex.scenarioStates();
    const std::vector<NameInfo> vars = {textClassVar("InstType", 32, 0), textClassVar("InstID", 32, 1),
                                        textClassVar("Currency", 3, 2)};
    const std::vector<int32_t> portfolio{-2, -2, -2}, type{-1, -2, -2}, currency{-2, -2, -1}, both{-1, -2, -1},
        bond{-2, -1, -2}, firstType{0, -2, -2};
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> queries;
        std::vector<int32_t> kept;   /* groupings kept after each query */
        std::vector<int32_t> served; /* queries the kept sums answered by then */
    };
    const Case cases[] = {
        {"portfolio first", {portfolio, type, currency, both}, {1, 8, 8, 8}, {0, 0, 1, 2}},
        {"finest first", {both, currency, bond, portfolio}, {1, 8, 8, 8}, {0, 0, 1, 2}},
        {"a fixed level between", {type, firstType, currency, both, portfolio}, {1, 0, 1, 8, 8}, {0, 0, 0, 0, 1}},
        {"one grouping twice", {type, type, currency}, {1, 1, 8}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<cubesum::Cell>> grouped, alone;
        std::vector<int32_t> kept, served;
        ASSERT_TRUE(cubesum::queryGroup(slice, levmap, vars, c.queries, kThreads, S, kOutputs, N, true, &grouped, &kept,
                                        &served));
        ASSERT_TRUE(cubesum::queryGroup(slice, levmap, vars, c.queries, kThreads, S, kOutputs, N, false, &alone));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(served, c.served);
        ASSERT_EQ(grouped.size(), c.queries.size());
        for (size_t i = 0; i < c.queries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(alone[i].empty());
            expectSameCells(grouped[i], alone[i]);
        }
    }
}

TEST(BondCubeQuery, ThreeRanksOnThreeHostsSumEveryBondIntoOneCellPerCaptain) {
    const std::string mpiexec = GRID_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Example ex;
    const int32_t S = ex.scenarioStates();
    const WorkDir dir{fs::temp_directory_path() / ("bondquery-grid-" + std::to_string(getpid()))};
    const fs::path& grid = dir.path;
    ASSERT_EQ(runExample(grid, threeHostEnv(net, mpiexec, GRID_TEST_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    for (int32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const fs::path slice = fileEndingWith(grid / "cube", "_price", "files_C00000" + std::to_string(c) + "_");
        ASSERT_FALSE(slice.empty());
        expectOneCell(slurp(slice), ex, c * (S / 2), S / 2);
    }
}

}  // namespace
