/*
** User statistics of the bond portfolio example through quvirel: two
** statistics written in the method language are added to the exported
** project store between its export and the pricing steps (the store's
** USERSTATS and USERSTAT_FUNCTIONS items), the example's halves are priced
** into cube a over its 312 states and cube b over the first 100, set side
** by side as a COMPARISON, and each cube and the comparison queried. Each
** cube's user statistics are those worked out from the bonds' discounting
** written directly, and the comparison's rows of a cube are those of the
** cube queried alone, by state and by position, on one process and on
** three hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using bondtail::csvRows;

/* ------------------------------------------- The store's user statistics */

void put32(std::string& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>(v >> (8 * k)));
}
void put64(std::string& b, uint64_t v) {
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<char>(v >> (8 * k)));
}
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
    return v;
}
uint64_t get64(const std::string& b, size_t at) { return get32(b, at) | static_cast<uint64_t>(get32(b, at + 4)) << 32; }

/* The record of member at of an item-store body: its end, its name in *name; npos when it runs past the body. */
size_t skipMember(const std::string& body, size_t at, std::string* name) {
    if (at + 8 > body.size()) return std::string::npos;
    const auto type = static_cast<unsigned char>(body[at]);
    const uint32_t n = get32(body, at + 4);
    at += 8;
    if (name != nullptr) name->clear();
    for (uint32_t i = 0; i < n && at + 4 <= body.size(); ++i, at += 4)
        if (name != nullptr) name->push_back(static_cast<char>(get32(body, at)));
    if (type == 2) {
        if (at + 8 > body.size()) return std::string::npos;
        const uint64_t length = get64(body, at);
        return length <= body.size() - at - 8 ? at + 8 + length : std::string::npos;
    }
    if (at + 4 > body.size()) return std::string::npos;
    const uint32_t count = get32(body, at);
    at += 4;
    for (uint32_t i = 0; i < count && at != std::string::npos; ++i) at = skipMember(body, at, nullptr);
    return at;
}

/* An item record named name (one byte a character) holding bytes. */
std::string itemRecord(const std::string& name, const std::string& bytes) {
    std::string r{'\2', '\0', '\0', '\0'};
    put32(r, static_cast<uint32_t>(name.size()));
    for (char ch : name) put32(r, static_cast<unsigned char>(ch));
    put64(r, bytes.size());
    return r + bytes;
}

/* One user statistic of the store: its name, label, function and value source. */
struct UserStat {
    std::string name, label, function;
    uint8_t source;
};

/*
** The exported project store at path with the user statistics stats and
** the source lines of their functions added at its root, as an export of
** an environment that has them writes them: USERSTATS (count, then per
** statistic its name, label, function and value source) and
** USERSTAT_FUNCTIONS (per line its int64 length and text). False when the
** store cannot be read, already holds either item, or cannot be written.
*/
bool addUserStats(const fs::path& path, const std::vector<UserStat>& stats, const std::vector<std::string>& lines) {
    const std::string file = slurp(path);
    if (file.size() < 44 || file.compare(0, 8, "QOVITEMS") != 0 || get64(file, 16) != file.size() - 32) return false;
    std::string body = file.substr(32);
    if (body[0] != '\1' || get32(body, 4) != 0) return false;
    const uint32_t count = get32(body, 8);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        at = skipMember(body, at, &name);
        if (at == std::string::npos || name == "USERSTATS" || name == "USERSTAT_FUNCTIONS") return false;
    }
    if (at != body.size()) return false;
    std::string defs;
    put32(defs, static_cast<uint32_t>(stats.size()));
    for (const UserStat& s : stats) {
        defs += static_cast<char>(s.name.size()) + s.name;
        put32(defs, static_cast<uint32_t>(s.label.size()));
        defs += s.label + static_cast<char>(s.function.size()) + s.function + static_cast<char>(s.source);
    }
    std::string source;
    for (const std::string& l : lines) {
        put64(source, l.size());
        source += l;
    }
    for (int k = 0; k < 4; ++k) body[8 + static_cast<size_t>(k)] = static_cast<char>((count + 2) >> (8 * k));
    body += itemRecord("USERSTATS", defs) + itemRecord("USERSTAT_FUNCTIONS", source);
    std::string out = file.substr(0, 16);
    put64(out, body.size());
    put32(out, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    put32(out, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out << body;
    return slurp(path).size() == out.size() + body.size();
}

/*
** The statistics: the second smallest of the row's values (handed sorted
** ascending); one of the row's base value, its number of values and its
** horizon (of P/L only; -1 for another variable); the row's MEAN at the
** cube's first horizon (GET_STATISTIC); the smallest P/L of the row's set
** at the cube's first horizon (GET_RANKED_VALUES).
*/
const std::vector<UserStat> kStats = {{"USECOND", "Second smallest value", "SECOND", 1},
                                      {"UFOUR", "Base value, count and horizon", "UFOUR", 1},
                                      {"UMEAN", "Mean at the first horizon", "UMEAN", 1},
                                      {"ULOW", "Smallest P/L at the first horizon", "ULOW", 1}};
const std::vector<std::string> kFunctions = {
    "function second(x[*]); return (x[2]); endfunc;",
    "function ufour(x[*], b, name $ 32, h); if name = 'PL' then return (b + dim(x) + 1000 * h); return (-1); endfunc;",
    "function umean(x[*]); return (get_statistic('MEAN', 1)); endfunc;",
    "function ulow(x[*]); call get_ranked_values('PL', 1, v); return (v); endfunc;"};

/* ------------------------------------------------------------ The runs */

/* The example's positions: the first half into data/posa.csv, the rest into data/posb.csv; the header and the first 100 states into data/fewer.csv. */
bool writeTables(const fs::path& work) {
    const auto positions = bondex::rows((work / "data" / "positions.csv").string());
    const auto states = bondex::rows((work / "data" / "states.csv").string());
    if (positions.size() < 3 || states.size() < 102) return false;
    auto line = [](const std::vector<std::string>& r) {
        std::string l;
        for (size_t i = 0; i < r.size(); ++i) l += (i > 0 ? "," : "") + r[i];
        return l + "\n";
    };
    std::ofstream a(work / "data" / "posa.csv", std::ios::binary), b(work / "data" / "posb.csv", std::ios::binary);
    a << line(positions[0]);
    b << line(positions[0]);
    const size_t half = (positions.size() - 1) / 2;
    for (size_t i = 1; i < positions.size(); ++i) (i <= half ? a : b) << line(positions[i]);
    std::ofstream fewer(work / "data" / "fewer.csv", std::ios::binary);
    for (size_t i = 0; i < 102; ++i) fewer << line(states[i]);   /* the header, the base case, 100 states */
    return true;
}

std::string priceStep(const std::string& table, const std::string& data, const std::string& cube, const std::string& options) {
    return "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt." + table + " DATA=mkt." + data + "\n       CUBE='cube/" +
           cube + "' FILESPREFIX='cube/" + cube + "files'" + options +
           ";\n  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
}

/*
** A QUERY step of cube (with the step's further options and OUTPUT's) into
** mkt.<table>, by default u<cube>, exported to cube/<table>.csv: the
** portfolio, each type and each currency.
*/
std::string queryStep(const std::string& cube, const std::string& table = "", const std::string& step = "",
                      const std::string& output = "") {
    const std::string name = table.empty() ? "u" + cube : table, t = "mkt." + name;
    return "TAVREL TASK=QUERY CUBE='cube/" + cube + "'" + step + ";\n  OUTPUT SIMSTAT=" + t + " ALPHA=0.05" + output +
           ";\n  CROSSCLASSVARS InstType Currency;\n  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n"
           "  QUERY 'By currency' Currency;\nRUN;\nQUIT;\nEXPORT TABLE " + t + " TO 'cube/" + name + ".csv';\n";
}

/*
** A copy of the example at work whose stores are exported by a first run
** (export.qv) and given the user statistics; a second run then prices
** the halves into cube/a over the example's states and cube/b over the
** first 100, with the pricing options, sets them side by side as cube/ab,
** queries a, b and ab, then runs more. The exit status of the last run that
** ran, -1 when the example no longer reads as expected.
*/
int runUserStats(const fs::path& work, const std::string& env, const std::string& options, const std::string& more = "") {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!writeTables(work)) return -1;
    for (const char* files : {"afiles", "bfiles"}) fs::create_directories(work / "cube" / files);
    const std::string program = slurp(work / "bond-portfolio.qv");
    const size_t exportAt = program.find("VEOEXPORT"), pricing = program.find("TAVREL TASK=PRICE");
    if (exportAt == std::string::npos || pricing == std::string::npos || pricing < exportAt) return -1;
    std::ofstream(work / "export.qv", std::ios::binary) << program.substr(0, pricing);
    const std::string command =
        "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM + "' --log export.log export.qv > export.out 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    if (!addUserStats(work / "store" / "_tavrel_proj.qoveitem", kStats, kFunctions)) return -1;
    std::string run = program.substr(0, exportAt) +
                      "IMPORT TABLE mkt.posa FROM 'data/posa.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
                      "IMPORT TABLE mkt.posb FROM 'data/posb.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
                      "IMPORT TABLE mkt.fewer FROM 'data/fewer.csv' COLUMNS=(ANALYSISNAME $ 12);\n" +
                      priceStep("posa", "states", "a", options) + priceStep("posb", "fewer", "b", options) +
                      "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b') JOINTYPE=COMPARISON;\nRUN;\nQUIT;\n";
    for (const char* cube : {"a", "b", "ab"}) run += queryStep(cube);
    run += more;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << run;
    return runCopy(work, env);
}

/* ------------------------------------------------------------ The checks */

/*
** Each cube queried alone: every row (the portfolio, each type, each
** currency) has the user statistics of its bonds' P/L over the cube's
** states, the P/L of state k being the sum over the set's bonds of the
** discounted value under state k less that under the base case: USECOND
** the second smallest, UFOUR the base value plus the number of states
** plus 1000 (the first horizon), UMEAN the mean, ULOW the smallest.
*/
void expectEachCubesOwnStatistics(const fs::path& work) {
    const Example ex;
    const auto positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    const size_t half = ex.bonds.size() / 2;
    for (const char* cube : {"a", "b"}) {
        SCOPED_TRACE(std::string("cube ") + cube);
        const bool first = *cube == 'a';
        const int32_t states = first ? ex.scenarioStates() : 100;
        const auto rows = csvRows(work / "cube" / ("u" + std::string(cube) + ".csv"));
        ASSERT_EQ(rows.size(), 6u) << slurp(work / "run.log");
        for (const auto& r : rows) {
            SCOPED_TRACE(r.at("InstType") + " " + r.at("Currency"));
            ASSERT_TRUE(r.count("USECOND") && r.count("UFOUR") && r.count("UMEAN") && r.count("ULOW"));
            EXPECT_EQ(r.at("N"), std::to_string(states));
            std::vector<double> pl(static_cast<size_t>(states), 0.0);
            double base = 0;
            size_t bonds = 0;
            for (size_t n = first ? 0 : half; n < (first ? half : ex.bonds.size()); ++n) {
                const auto& p = positions[n + 1];
                if ((r.at("InstType") != "+" && r.at("InstType") != p[1]) || (r.at("Currency") != "+" && r.at("Currency") != p[2]))
                    continue;
                ++bonds;
                const double b = ex.want(n, 1);
                base += b;
                for (int32_t k = 0; k < states; ++k) pl[static_cast<size_t>(k)] += ex.want(n, k + 2) - b;
            }
            EXPECT_EQ(r.at("NInst"), std::to_string(bonds));
            std::sort(pl.begin(), pl.end());
            const double second = csvNumber(r.at("USECOND")), four = csvNumber(r.at("UFOUR"));
            EXPECT_NEAR(second, pl[1], 1e-9 * std::fabs(pl[1]) + 1e-6) << r.at("USECOND");
            EXPECT_NEAR(four, base + states + 1000, 1e-9 * base) << r.at("UFOUR");
            double sum = 0;
            for (double v : pl) sum += v;
            EXPECT_NEAR(csvNumber(r.at("UMEAN")), sum / states, 1e-9 * std::fabs(pl.front()) + 1e-6) << r.at("UMEAN");
            EXPECT_NEAR(csvNumber(r.at("ULOW")), pl.front(), 1e-9 * std::fabs(pl.front()) + 1e-6) << r.at("ULOW");
        }
    }
}

/*
** The comparison's table answers for each cube as the cube queried alone:
** its rows of cube k (CubeNumber k, CubeName its name) are the cube's own
** rows in order, every column with the same text, user statistics too.
*/
void expectComparisonAnswersAsEachCubeAlone(const fs::path& work) {
    const auto all = csvRows(work / "cube" / "uab.csv");
    ASSERT_FALSE(all.empty()) << slurp(work / "run.log");
    size_t taken = 0;
    for (const char* cube : {"a", "b"}) {
        SCOPED_TRACE(std::string("cube ") + cube);
        std::vector<const std::map<std::string, std::string>*> own;
        for (const auto& r : all) {
            ASSERT_TRUE(r.count("CubeNumber") && r.count("CubeName"));
            if (r.at("CubeNumber") != (*cube == 'a' ? "1" : "2")) continue;
            EXPECT_EQ(r.at("CubeName"), cube);
            own.push_back(&r);
        }
        const auto alone = csvRows(work / "cube" / ("u" + std::string(cube) + ".csv"));
        ASSERT_EQ(own.size(), alone.size());
        taken += own.size();
        for (size_t i = 0; i < alone.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            for (const auto& [column, text] : alone[i]) {
                ASSERT_TRUE(own[i]->count(column)) << column;
                EXPECT_EQ(own[i]->at(column), text) << column;
            }
        }
    }
    EXPECT_EQ(taken, all.size()) << "every row is one cube's";
}

struct Layout {
    const char* name;
    const char* options;
};
constexpr Layout kLayouts[] = {{"by state", ""}, {"by position", " STORE_BY_POSITIONS STORE_MKTSTATES=NO"}};

TEST(BondPortfolioUserStats, EachCubeOfAComparisonOfDifferentStateCountsHasTheUserStatisticsOfItsOwnStatesAsAlone) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bonduserstats-" + std::to_string(getpid()));
        ASSERT_EQ(runUserStats(work, "", l.options), 0) << slurp(work / "export.log") << slurp(work / "run.log");
        expectEachCubesOwnStatistics(work);
        expectComparisonAnswersAsEachCubeAlone(work);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** A QUERY step naming USERSTATS_CODEGENFILENAME gets the generated code of
** the user statistics back from the grid into that file; a later one that
** keeps none of them (USERSTATS KEEP=(), noted once) gets no file and no
** user statistics columns, its other columns those of cube a's table, and
** the run goes on.
*/
TEST(BondPortfolioUserStats, TheGeneratedCodeComesBackOnlyWhenTheQueryKeepsTheUserStatistics) {
    const fs::path work = fs::temp_directory_path() / ("bonduserstatscode-" + std::to_string(getpid()));
    const std::string code = queryStep("a", "ucode", " USERSTATS_CODEGENFILENAME='cube/ucode.txt'"),
                      none = queryStep("a", "unone", " USERSTATS_CODEGENFILENAME='cube/unone.txt'", " USERSTATS KEEP=()");
    ASSERT_EQ(runUserStats(work, "", "", code + none), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log"), generated = slurp(work / "cube" / "ucode.txt");
    for (const char* function : {"SECOND", "UFOUR", "UMEAN", "ULOW"}) EXPECT_NE(generated.find(function), std::string::npos) << function;
    EXPECT_FALSE(fs::exists(work / "cube" / "unone.txt"));
    size_t noted = 0;
    for (size_t at = log.find("[975-434]"); at != std::string::npos; at = log.find("[975-434]", at + 1)) ++noted;
    EXPECT_EQ(noted, 1u) << log;
    const auto alone = csvRows(work / "cube" / "ua.csv"), asked = csvRows(work / "cube" / "ucode.csv"),
               kept = csvRows(work / "cube" / "unone.csv");
    ASSERT_EQ(asked.size(), alone.size()) << log;
    ASSERT_EQ(kept.size(), alone.size()) << log;
    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(asked[i], alone[i]);
        for (const auto& [column, text] : alone[i]) {
            const bool user = column == "USECOND" || column == "UFOUR" || column == "UMEAN" || column == "ULOW";
            EXPECT_EQ(kept[i].count(column), user ? 0u : 1u) << column;
            if (!user && kept[i].count(column) != 0) {
                EXPECT_EQ(kept[i].at(column), text) << column;
            }
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The same on three ranks, each on a test host of its own: the two Captains share each cube's states (or positions) in shares of their own. */
TEST(BondPortfolioUserStatsGrid, OnThreeHostsEachCubeOfAComparisonHasTheUserStatisticsOfItsOwnStatesAsAlone) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const fs::path work = fs::temp_directory_path() / ("bonduserstatsgrid-" + std::to_string(getpid()));
        ASSERT_EQ(runUserStats(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), l.options), 0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        expectEachCubesOwnStatistics(work);
        expectComparisonAnswersAsEachCubeAlone(work);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

}  // namespace
