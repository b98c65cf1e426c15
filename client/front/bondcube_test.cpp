/*
** The bond portfolio example priced end to end through quvirel on the
** one-process grid: the PRICES slice of its cube holds, for every bond and
** every state, the value the same discounting written directly gives
** (examples/bond-portfolio/bondvalue_test.h), and the base case on the
** last pricing thread; on a grid of three ranks on three hosts the prices
** are those of one process, bit for bit. The runs work on copies of the
** example.
*/
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioCube, EveryBondUnderEveryStateIsTheDiscountingWrittenDirectly) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondcube-" + std::to_string(getpid()));
    const int rc = runExample(work, "");
    EXPECT_EQ(rc, 0) << slurp(work / "run.log");
    ASSERT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << slurp(work / "run.log");
    ASSERT_EQ(ex.states[0].size(), ex.first + 30);
    const int32_t S = ex.scenarioStates();
    Prices prices(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    readSlice(slurp(fileEndingWith(work / "cube", "_price")), ex, 0, S, true, &prices);
    double worst = 0;
    for (size_t n = 0; n < ex.bonds.size(); ++n)
        for (int32_t k = 0; k < S; ++k) {
            const double w = ex.want(n, 2 + k);
            ASSERT_EQ(prices[n][static_cast<size_t>(k)].size(), static_cast<size_t>(kOutputs));
            for (double got : prices[n][static_cast<size_t>(k)]) worst = std::max(worst, std::fabs(got - w) / w);
        }
    EXPECT_LE(worst, 1e-10);
    fs::remove_all(work);
}

/*
** The same program on a grid of three ranks, each on a host of its own
** (test hosts in network namespaces, named by GRIDHOST): two Captains share
** the states, each writes its own PRICES slice, and every price is the one
** the one-process run writes, bit for bit.
*/
TEST(BondPortfolioCube, ThreeRanksOnThreeHostsPriceEveryBondBitForBitAsOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(3, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const Example ex;
    const int32_t S = ex.scenarioStates();
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bondcube-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondcube-grid-" + id);
    ASSERT_EQ(runExample(one, ""), 0) << slurp(one / "run.log");

    const int rc = runExample(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    ASSERT_EQ(rc, 0) << slurp(grid / "run.log") << slurp(grid / "run.out");

    Prices single(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    readSlice(slurp(fileEndingWith(one / "cube", "_price")), ex, 0, S, true, &single);
    /* Captain c's slice holds the c-th half of the states; each keeps the base case on its last thread */
    Prices split(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    for (int32_t c = 0; c < 2; ++c) {
        const fs::path slice = fileEndingWith(grid / "cube", "_price", "files_C00000" + std::to_string(c) + "_");
        ASSERT_FALSE(slice.empty()) << "Captain " << c;
        readSlice(slurp(slice), ex, c * (S / 2), S / 2, true, &split);
    }
    for (size_t n = 0; n < ex.bonds.size(); ++n)
        for (int32_t k = 0; k < S; ++k) {
            const std::vector<double>& a = single[n][static_cast<size_t>(k)];
            const std::vector<double>& b = split[n][static_cast<size_t>(k)];
            ASSERT_EQ(b.size(), a.size()) << "bond " << n << " state " << k;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), 8 * a.size()), 0) << "bond " << n << " state " << k;
        }
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace
