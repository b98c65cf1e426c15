/*
** The bond portfolio example priced end to end through quvirel on the
** one-process grid: the PRICES slice of its cube holds, for every bond and
** every state, the value the same discounting written directly gives
** (examples/bond-portfolio/bondvalue_test.h), and the base case on the
** last pricing thread. The run works on a copy of the example.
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

#include "bond-portfolio/bondvalue_test.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kThreads = 4;    /* the program's PERFORMANCE NTHREADS= */
constexpr int32_t kOutputs = 2;    /* values of a position per state in the slice */

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* The one file of dir whose name ends with suffix, or an empty path. */
fs::path fileEndingWith(const fs::path& dir, const std::string& suffix) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return e.path();
    }
    return {};
}

TEST(BondPortfolioCube, EveryBondUnderEveryStateIsTheDiscountingWrittenDirectly) {
    const fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    const fs::path work = fs::temp_directory_path() / ("bondcube-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(example, work, fs::copy_options::recursive);
    const std::string command = "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-portfolio.qv > /dev/null 2>&1";
    const int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << slurp(work / "run.log");
    ASSERT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << slurp(work / "run.log");
    const std::string prices = slurp(fileEndingWith(work / "cube", "_price"));

    const std::vector<bondex::Bond> bonds = bondex::bonds(bondex::rows((example / "data" / "positions.csv").string()));
    const std::vector<std::vector<std::string>> states = bondex::rows((example / "data" / "states.csv").string());
    const size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    ASSERT_EQ(states[0].size(), first + 30);
    /* row 1 is the base case, the others the states in order */
    const int32_t S = static_cast<int32_t>(states.size()) - 2;
    ASSERT_EQ(S % kThreads, 0);
    const int32_t perThread = S / kThreads;
    auto want = [&](size_t bond, int32_t row) {
        double z[30];
        for (int k = 0; k < 30; ++k) z[k] = std::stod(states[static_cast<size_t>(row)][first + static_cast<size_t>(k)]);
        const bondex::Bond& b = bonds[bond];
        return bondex::value(b, z + 10 * bondex::currencyIndex(b.currency));
    };

    /* the slice: N, N, two byte maps of N bytes padded to 8, then each thread's N rows of its values */
    const int32_t N = static_cast<int32_t>(bonds.size());
    int32_t head[2] = {0, 0};
    ASSERT_GE(prices.size(), 8u);
    std::memcpy(head, prices.data(), 8);
    ASSERT_EQ(head[0], N);
    ASSERT_EQ(head[1], N);
    const size_t maps = 2 * ((static_cast<size_t>(N) + 7) / 8 * 8);
    const int64_t L = int64_t{perThread + 1} * kOutputs;    /* the thread's states, then the base-case slot */
    const int64_t lastL = L + kOutputs;                      /* the last thread's row has one slot more */
    ASSERT_EQ(prices.size(), 8 + maps + 8 * static_cast<size_t>(N) * static_cast<size_t>((kThreads - 1) * L + lastL));
    const char* values = prices.data() + 8 + maps;
    double worst = 0;
    int64_t at = 0;
    for (int32_t t = 0; t < kThreads; ++t) {
        const int64_t rowLength = t + 1 < kThreads ? L : lastL;
        for (int32_t n = 0; n < N; ++n, at += rowLength) {
            std::vector<double> row(static_cast<size_t>(rowLength));
            std::memcpy(row.data(), values + 8 * at, 8 * row.size());
            for (int32_t k = 0; k < perThread; ++k) {
                const double w = want(static_cast<size_t>(n), 2 + t * perThread + k);
                for (int32_t v = 0; v < kOutputs; ++v)
                    worst = std::max(worst, std::fabs(row[static_cast<size_t>(k * kOutputs + v)] - w) / w);
            }
            /* the base case on the last thread only */
            const double base = t + 1 < kThreads ? 0.0 : want(static_cast<size_t>(n), 1);
            for (int32_t v = 0; v < kOutputs; ++v) {
                const double got = row[static_cast<size_t>(perThread * kOutputs + v)];
                EXPECT_LE(std::fabs(got - base), 1e-10 * std::max(1.0, base)) << "thread " << t << " bond " << n;
            }
        }
    }
    EXPECT_LE(worst, 1e-10);
    fs::remove_all(work);
}

}  // namespace
