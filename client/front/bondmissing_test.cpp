/*
** Incomplete data through quvirel on copies of the bond portfolio example:
** market states without a factor's column, one empty rate in one state,
** positions without the column of an instrument variable. Each run ends
** with the warning code 4, and its warnings say what is missing: the
** positions left unpriced (their count and first ids, as the exported
** prices show them) with the missing column, or the states with an empty
** rate with the first of them and its variable, and the QUERY step's
** warnings that its statistics left positions or states out. Every row of
** the statistics tables counts what it left out: NMissing the positions
** without a base-case value, N the states in which every priced position
** of the row has a price. The complete example still ends with 0, without
** a warning, N counting every state. On one process and on three ranks.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

using Table = std::vector<std::vector<std::string>>;

void writeTable(const fs::path& path, const Table& rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out << (i > 0 ? "," : "") << r[i];
        out << "\n";
    }
}

size_t column(const Table& t, const std::string& name) {
    return static_cast<size_t>(std::find(t[0].begin(), t[0].end(), name) - t[0].begin());
}

/* The table at path without its column name. */
void dropColumn(const fs::path& path, const std::string& name) {
    Table t = bondex::rows(path.string());
    const size_t c = column(t, name);
    ASSERT_LT(c, t[0].size()) << name << " in " << path;
    for (auto& r : t) r.erase(r.begin() + static_cast<long>(c));
    writeTable(path, t);
}

/* The table at path with the cell of column name in row (1 the first after the names) emptied. */
void emptyCell(const fs::path& path, const std::string& name, size_t row) {
    Table t = bondex::rows(path.string());
    const size_t c = column(t, name);
    ASSERT_LT(c, t[0].size()) << name << " in " << path;
    ASSERT_LT(row, t.size());
    t[row][c] = "";
    writeTable(path, t);
}

/* What the exported prices show of the run: the unpriced positions and, per group, the states it keeps. */
struct Priced {
    std::vector<std::string> unpriced;       /* ids of the positions without a base-case value, by number */
    std::map<std::string, int32_t> nMissing; /* per group ("+" the portfolio, else the type): unpriced positions */
    std::map<std::string, int32_t> n;        /* per group: states in which its priced positions all have a price */
    std::set<int32_t> gapStates;             /* states in which some priced position has no price */
};

Priced readPrices(const fs::path& prices, int32_t states) {
    const Table t = bondex::rows(prices.string());
    const size_t num = column(t, "InstNumber"), id = column(t, "InstID"), st = column(t, "StateNumber"),
                 value = column(t, "VALUE"), type = column(t, "InstType");
    std::map<int32_t, std::string> ids, types;
    std::map<int32_t, std::set<int32_t>> missingStates; /* per position the states without its price */
    std::set<int32_t> baseMissing;
    for (size_t r = 1; r < t.size(); ++r) {
        const int32_t p = std::stoi(t[r][num]), s = std::stoi(t[r][st]);
        ids[p] = t[r][id];
        types[p] = t[r][type];
        if (t[r][value] != ".") continue;
        if (s == 0) baseMissing.insert(p);
        else missingStates[p].insert(s);
    }
    Priced out;
    for (const auto& [p, name] : ids)
        if (baseMissing.count(p) != 0) out.unpriced.push_back(name);
    std::map<std::string, std::vector<int32_t>> groups;
    for (const auto& [p, ty] : types) {
        groups["+"].push_back(p);
        groups[ty].push_back(p);
    }
    for (const auto& [g, members] : groups) {
        int32_t left = 0, priced = 0;
        for (int32_t p : members) left += baseMissing.count(p) != 0 ? 1 : 0;
        priced = static_cast<int32_t>(members.size()) - left;
        int32_t kept = 0;
        for (int32_t s = 1; s <= states && priced > 0; ++s) {
            bool all = true;
            for (int32_t p : members)
                if (baseMissing.count(p) == 0 && missingStates[p].count(s) != 0) all = false;
            kept += all ? 1 : 0;
            if (!all) out.gapStates.insert(s);
        }
        out.nMissing[g] = left;
        out.n[g] = kept;
    }
    return out;
}

/* The case: what is cut from the copy, and what the warning of the unpriced positions names. */
struct Case {
    const char* what;
    const char* file;    /* under data/, empty for the complete example */
    const char* column;  /* cut, or emptied in row emptyRow */
    size_t emptyRow;     /* 0: the column is cut */
    const char* missing; /* what the warning of the unpriced positions names, empty when none are */
};

constexpr Case kCases[] = {
    {"states without the EUR_Z5Y column", "states.csv", "EUR_Z5Y", 0, "market variable EUR_Z5Y (no column)"},
    {"one empty rate in one state", "states.csv", "EUR_Z5Y", 10, ""},
    {"positions without the COUPON_RATE column", "positions.csv", "COUPON_RATE", 0,
     "instrument variable COUPON_RATE (no column)"},
    {"the complete example", "", "", 0, ""},
};

/* Every case run in a copy named after stem under the environment settings env. */
void expectEveryCase(const std::string& stem, const std::string& env) {
    const Example ex;
    const int32_t states = ex.scenarioStates();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const fs::path work = fs::temp_directory_path() / (stem + "-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        const std::string file = c.file;
        if (!file.empty() && c.emptyRow == 0) dropColumn(work / "data" / file, c.column);
        if (!file.empty() && c.emptyRow != 0) emptyCell(work / "data" / file, c.column, c.emptyRow);
        if (::testing::Test::HasFatalFailure()) return;
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        const bool complete = file.empty();
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_EQ(WEXITSTATUS(status), complete ? 0 : 4) << log;
        EXPECT_NE(log.find(complete ? "highest return code 0" : "highest return code 4"), std::string::npos) << log;

        const Priced p = readPrices(work / "cube" / "prices.csv", states);
        /* the unpriced positions: count, the first five ids by number and the missing column */
        const std::string missing = c.missing;
        ASSERT_EQ(p.unpriced.empty(), missing.empty()) << log;
        if (!missing.empty()) {
            std::string first;
            for (size_t k = 0; k < p.unpriced.size() && k < 5; ++k) first += (k > 0 ? " " : "") + p.unpriced[k];
            const std::string line = "WARNING: " + std::to_string(p.unpriced.size()) +
                                     " positions could not be priced, the first of them " + first + ": no value for " +
                                     missing + ".";
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        /* an empty rate: the states that lack it, the first and its variable */
        if (c.emptyRow != 0) {
            ASSERT_FALSE(p.gapStates.empty()) << log;
            const std::string line =
                "[975-5072] Market states leave a market variable without a value; its positions "
                "have no price there (states, first state, its variable): 1 " +
                std::to_string(*p.gapStates.begin()) + " " + c.column;
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
            EXPECT_EQ(*p.gapStates.begin(), static_cast<int32_t>(c.emptyRow) - 1) << "row 1 is the base case";
        }
        if (complete) {
            EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        }

        /* every row of both tables counts what it left out, and the QUERY step warns when it left anything out */
        bool positionsLeft = false, statesLeft = false;
        for (const char* table : {"stat95.csv", "stat99.csv"}) {
            SCOPED_TRACE(table);
            const Table s = bondex::rows((work / "cube" / table).string());
            ASSERT_EQ(s.size(), 4u) << log;
            const size_t group = column(s, "InstType"), nMissing = column(s, "NMissing"), n = column(s, "N"),
                         nRep = column(s, "NRep");
            for (size_t r = 1; r < s.size(); ++r) {
                const std::string& g = s[r][group];
                SCOPED_TRACE(g);
                ASSERT_EQ(p.n.count(g), 1u);
                EXPECT_EQ(std::stoi(s[r][nRep]), states);
                EXPECT_EQ(std::stoi(s[r][nMissing]), p.nMissing.at(g));
                EXPECT_EQ(std::stoi(s[r][n]), p.n.at(g));
                positionsLeft = positionsLeft || p.nMissing.at(g) > 0;
                statesLeft = statesLeft || p.n.at(g) < states;
            }
        }
        EXPECT_EQ(log.find("[975-5070] The statistics leave out positions that have no value") != std::string::npos,
                  positionsLeft)
            << log;
        EXPECT_EQ(
            log.find("[975-5071] The statistics leave out market states whose value is missing") != std::string::npos,
            statesLeft)
            << log;
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

TEST(BondPortfolioMissingData, EveryGapEndsWithTheWarningCodeNamesWhatIsMissingAndIsCountedInTheStatistics) {
    expectEveryCase("bondmissing", "");
}

/* The same on three ranks: the Captains share the states, the last of them prices the base case. */
TEST(BondPortfolioMissingDataGrid, OnThreeHostsEveryGapEndsWithTheWarningCodeNamesWhatIsMissingAndIsCounted) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectEveryCase("bondmissing-grid", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace
