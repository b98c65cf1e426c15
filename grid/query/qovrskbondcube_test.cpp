/*
** The cube of the bond example's PRICE run read back as a query reads it:
** each Captain's PRICES slice, mapped, loaded through the node loader and
** bound to a compute object of the writer's threads, sums every bond into
** one query cell that equals, state by state and for the base case, the
** sum of the slice's rows; in one process and on three ranks on three hosts.
*/
#include <gtest/gtest.h>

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

TEST(BondCubeQuery, ThreeRanksOnThreeHostsSumEveryBondIntoOneCellPerCaptain) {
    const std::string mpiexec = GRID_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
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
