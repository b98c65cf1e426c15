/*
** Test support for the runs of the bond portfolio example through quvirel:
** a copy of the example run with given environment settings, the example's
** bonds and states with the value the discounting written directly gives,
** one Captain's PRICES slice read into prices per bond and state, and the
** settings of a run on three test hosts. The priced cube's tests and the
** query sums' end-to-end tests call it; QUVIREL_PROGRAM and
** TAVREL_SOURCE_DIR come from the including test target.
*/
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"
#include "testgrid/netns.h"

namespace bondrun {

namespace fs = std::filesystem;

inline constexpr int32_t kThreads = 4;    /* the program's PERFORMANCE NTHREADS= */
inline constexpr int32_t kOutputs = 2;    /* values of a position per state in the slice */

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* The lines of a text file in sorted order (rows written by several nodes come in no fixed order). */
inline std::vector<std::string> sortedLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

/* An exported field of a date column as its days since 1960-01-01: an ISO date (YYYY-MM-DD) or a number. */
inline double csvDays(const std::string& field) {
    std::tm t{};
    char rest = 0;
    if (field.size() == 10 &&
        std::sscanf(field.c_str(), "%4d-%2d-%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &rest) == 3) {
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return static_cast<double>(timegm(&t) / 86400 + 3653);
    }
    return std::stod(field);
}

/* The file of dir whose name starts with prefix and ends with suffix, or an empty path. */
inline fs::path fileEndingWith(const fs::path& dir, const std::string& suffix, const std::string& prefix = "") {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > suffix.size() + prefix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return e.path();
    }
    return {};
}

/* The example's bonds and states, and the value in EUR the discounting written directly gives. */
struct Example {
    fs::path dir = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    std::vector<bondex::Bond> bonds = bondex::bonds(bondex::rows((dir / "data" / "positions.csv").string()));
    std::vector<std::vector<std::string>> states = bondex::rows((dir / "data" / "states.csv").string());
    size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    /* row 1 of the states is the base case, the others the scenario states in order */
    int32_t scenarioStates() const { return static_cast<int32_t>(states.size()) - 2; }
    double want(size_t bond, int32_t row) const {
        double z[30];
        for (int k = 0; k < 30; ++k) z[k] = std::stod(states[static_cast<size_t>(row)][first + static_cast<size_t>(k)]);
        const bondex::Bond& b = bonds[bond];
        return bondex::valueInEuro(b, z + 10 * bondex::currencyIndex(b.currency));
    }
    /* EUR per unit of the bond's currency: the spot its values are converted at */
    double fxSpot(size_t bond) const { return bondex::kFxSpot[bondex::currencyIndex(bonds[bond].currency)]; }
};

/*
** One Captain's PRICES slice: N, N, two byte maps of N bytes padded to 8,
** then each thread's N rows of its values; the thread's states, then the
** base-case slot (the last thread's row has one slot more). Gives every
** price of scenario state k (0-based over the whole run) of bond n in
** prices[n][k], the states of this Captain starting at firstState, and
** checks the base-case slots against base (0 where no base case is kept);
** bases, when given, gets the base-case values of each bond.
*/
inline void readSlice(const std::string& slice, const Example& ex, int32_t firstState, int32_t states, bool baseHere,
               std::vector<std::vector<std::vector<double>>>* prices, std::vector<std::vector<double>>* bases = nullptr) {
    const int32_t N = static_cast<int32_t>(ex.bonds.size());
    ASSERT_EQ(states % kThreads, 0);
    const int32_t perThread = states / kThreads;
    int32_t head[2] = {0, 0};
    ASSERT_GE(slice.size(), 8u);
    std::memcpy(head, slice.data(), 8);
    ASSERT_EQ(head[0], N);
    ASSERT_EQ(head[1], N);
    const size_t maps = 2 * ((static_cast<size_t>(N) + 7) / 8 * 8);
    const int64_t L = int64_t{perThread + 1} * kOutputs;
    const int64_t lastL = L + kOutputs;
    ASSERT_EQ(slice.size(), 8 + maps + 8 * static_cast<size_t>(N) * static_cast<size_t>((kThreads - 1) * L + lastL));
    const char* values = slice.data() + 8 + maps;
    int64_t at = 0;
    for (int32_t t = 0; t < kThreads; ++t) {
        const int64_t rowLength = t + 1 < kThreads ? L : lastL;
        for (int32_t n = 0; n < N; ++n, at += rowLength) {
            std::vector<double> row(static_cast<size_t>(rowLength));
            std::memcpy(row.data(), values + 8 * at, 8 * row.size());
            for (int32_t k = 0; k < perThread; ++k)
                for (int32_t v = 0; v < kOutputs; ++v)
                    (*prices)[static_cast<size_t>(n)][static_cast<size_t>(firstState + t * perThread + k)]
                        .push_back(row[static_cast<size_t>(k * kOutputs + v)]);
            const double inEuro = t + 1 < kThreads || !baseHere ? 0.0 : ex.want(static_cast<size_t>(n), 1);
            for (int32_t v = 0; v < kOutputs; ++v) {
                /* VALUE is converted into EUR, ReturnedValue (the method's own) is in the bond's currency */
                const double base = v == 0 ? inEuro : inEuro / ex.fxSpot(static_cast<size_t>(n));
                const double got = row[static_cast<size_t>(perThread * kOutputs + v)];
                if (bases != nullptr && t + 1 == kThreads) (*bases)[static_cast<size_t>(n)].push_back(got);
                EXPECT_LE(std::fabs(got - base), 1e-10 * std::max(1.0, base)) << "thread " << t << " bond " << n;
            }
        }
    }
}

/* The first from in the file at path becomes to; false when path does not hold it. */
inline bool edit(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = slurp(path);
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/*
** The copy's FX spots (USDEUR and GBPEUR, the last two columns of its base
** case and states) set to 1, so that every bond's value is the one its
** method returns: for the ranked values of a post-valuation, which rank
** the method's own _VALUE_ before conversion. True when both files changed.
*/
inline bool unitFxSpots(const fs::path& work) {
    bool changed = true;
    for (const char* name : {"basecase.csv", "states.csv"}) {
        std::ifstream in(work / "data" / name, std::ios::binary);
        std::string text;
        int rows = 0;
        for (std::string line; std::getline(in, line);) {
            const std::string spots = ",0.92,1.17";
            if (line.size() > spots.size() && line.compare(line.size() - spots.size(), spots.size(), spots) == 0) {
                line.replace(line.size() - spots.size(), spots.size(), ",1,1");
                ++rows;
            }
            text += line + "\n";
        }
        in.close();
        changed = changed && rows > 0;
        std::ofstream(work / "data" / name, std::ios::binary | std::ios::trunc) << text;
    }
    return changed;
}

/* A fresh copy of the example at work, with data/issuers.csv naming the issuers of B01 to B03. */
inline void copyWithIssuers(const fs::path& work) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream(work / "data" / "issuers.csv", std::ios::binary | std::ios::trunc)
        << "INSTID,ISSUER\nB01,ACME\nB02,BETA\nB03,GAMMA\n";
}

/* The states of the example's copy at work given copies times after its header and base case (true when done). */
inline bool repeatStates(const fs::path& work, int32_t copies) {
    std::vector<std::string> lines;
    {
        std::ifstream in(work / "data" / "states.csv", std::ios::binary);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    if (lines.size() <= 2) return false;
    std::ofstream out(work / "data" / "states.csv", std::ios::binary | std::ios::trunc);
    out << lines[0] << "\n" << lines[1] << "\n";
    for (int32_t k = 0; k < copies; ++k)
        for (size_t r = 2; r < lines.size(); ++r) out << lines[r] << "\n";
    return static_cast<bool>(out);
}

/* Run the program of the example's copy at work as it stands, with the environment settings env; the exit status. */
inline int runCopy(const fs::path& work, const std::string& env) {
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-portfolio.qv > run.out 2>&1";
    return std::system(command.c_str());
}

/*
** The run log and output of the copy at work given once with the test's
** failure when it failed by the time this goes: in scope after the copy
** is made, every failing check of a run says what the run wrote.
*/
struct RunSaysOnFailure {
    fs::path work;
    explicit RunSaysOnFailure(fs::path at) : work(std::move(at)) {}
    ~RunSaysOnFailure() {
        if (::testing::Test::HasFailure())
            ADD_FAILURE() << "the run kept at " << work.string() << "\n--- run.log\n"
                          << slurp(work / "run.log") << "--- run.out\n"
                          << slurp(work / "run.out");
    }
};

/*
** Run the example's program in a copy of it at work with the environment
** settings env, the copy's program first changed where from is given and
** cut before its QUERY step with pricingOnly; the exit status (-1 when from
** or the QUERY step is not in the program).
*/
inline int runExample(const fs::path& work, const std::string& env, const std::string& from = "",
                      const std::string& to = "", bool pricingOnly = false) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!from.empty() || pricingOnly) {
        /* the copy's program with from replaced by to, and without its QUERY step when only pricing is run */
        std::string program = slurp(work / "bond-portfolio.qv");
        const size_t at = from.empty() ? 0 : program.find(from);
        if (at == std::string::npos) return -1;
        if (!from.empty()) program.replace(at, from.size(), to);
        if (pricingOnly) {
            const size_t query = program.find("/* the queries of the cube");
            if (query == std::string::npos) return -1;
            program.erase(query);
        }
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    }
    return runCopy(work, env);
}

/*
** A copy of the example at work with bonds generated bonds and states
** generated states of horizons horizons each (then changed by editStates
** when given, with the states file's path), from replaced by to in its
** program when given, its QUERY step replaced by query and followed by the
** export of each of tables to cube/<table>.csv (tables of library mkt);
** run with the environment settings env. The exit status (-1 when the
** program no longer reads as expected).
*/
inline int runGeneratedQuery(const fs::path& work, const std::string& env, int32_t bonds, int32_t states, int32_t horizons,
                             const std::string& query, const std::vector<std::string>& tables, const std::string& from = "",
                             const std::string& to = "",
                             const std::function<void(const fs::path&)>& editStates = nullptr) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    bondex::writePositions((work / "data" / "positions.csv").string(), bonds);
    bondex::writeStates(Example{}.dir.string(), (work / "data" / "states.csv").string(), states, horizons);
    if (editStates) editStates(work / "data" / "states.csv");
    std::string program = slurp(work / "bond-portfolio.qv");
    if (!from.empty()) {
        const size_t change = program.find(from);
        if (change == std::string::npos) return -1;
        program.replace(change, from.size(), to);
    }
    const size_t at = program.find("/* the queries of the cube");
    if (at == std::string::npos) return -1;
    program.erase(at);
    program += query;
    for (const std::string& t : tables) program += "EXPORT TABLE mkt." + t + " TO 'cube/" + t + ".csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, env);
}

using Prices = std::vector<std::vector<std::vector<double>>>;   /* [bond][state] -> its values */

/*
** A table the example exports beside its cube: the header and the data
** lines sorted by instrument number, then state number when it has one
** (the order of the reference file), each split at its commas.
*/
struct PriceTable {
    std::vector<std::string> header;
    std::vector<std::string> lines;                 /* the data lines, sorted */
    std::vector<std::vector<std::string>> rows;     /* the same, split */

    explicit PriceTable(const std::string& text) {
        std::stringstream in(text);
        std::string line;
        std::vector<std::string> body;
        if (std::getline(in, line)) header = split(line);
        while (std::getline(in, line))
            if (!line.empty()) body.push_back(line);
        /* by InstNumber, then StateNumber when the table has one */
        const int inst = column("InstNumber"), state = column("StateNumber");
        auto key = [&](const std::string& l) {
            const std::vector<std::string> f = split(l);
            auto number = [&](int c) { return c >= 0 && static_cast<size_t>(c) < f.size() ? std::stol(f[static_cast<size_t>(c)]) : 0L; };
            return std::make_pair(number(inst), number(state));
        };
        std::stable_sort(body.begin(), body.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        lines = body;
        for (const std::string& l : lines) rows.push_back(split(l));
    }
    /* The place of the column named name in the header, or -1. */
    int column(const std::string& name) const {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    }
    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> out;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, ',')) out.push_back(field);
        return out;
    }
};

/* The double a CSV number stands for, bit for bit (the export writes the shortest form that reads back). */
inline double csvNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

/* Why the example cannot run on the three test hosts of net here (empty when it can, the hosts then up). */
inline std::string threeHostsMissing(qovgt::TestHosts* net, const std::string& mpiexec) {
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) return "no mpiexec";
    std::string why;
    return net->up(3, &why) ? std::string() : "no test hosts: " + why;
}

/*
** The settings of a run on the first hosts test hosts of net: the hosts, mpiexec's
** directory in the path, the agent's settings, and root's consent.
*/
inline std::string hostsEnv(const qovgt::TestHosts& net, size_t hosts, const std::string& mpiexec, const char* agent) {
    std::string list;
    for (size_t i = 0; i < hosts; ++i) list += (i > 0 ? " " : "") + net.address(i);
    std::string env = "GRIDINSTALLLOC=/opt/grid GRIDHOST='" + list + "' PATH='" + fs::path(mpiexec).parent_path().string() +
                      ":'\"$PATH\"";
    for (const std::string& e : net.env(agent)) {
        const size_t eq = e.find('=');
        env += " " + e.substr(0, eq + 1) + "'" + e.substr(eq + 1) + "'";
    }
    if (geteuid() == 0) env += " OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1";
    return env;
}

/* The same for the three test hosts of net. */
inline std::string threeHostEnv(const qovgt::TestHosts& net, const std::string& mpiexec, const char* agent) {
    return hostsEnv(net, 3, mpiexec, agent);
}

/*
** The program run(work, env) writes, run in two copies named after stem:
** on one process and on the three test hosts of net (which are up). Each
** of tables, cube/<table>.csv, holds the same bytes in both (test failures
** otherwise); both copies are removed.
*/
inline void expectGridTablesOfOneProcess(const qovgt::TestHosts& net, const std::string& mpiexec, const char* agent,
                                         const std::string& stem, const std::function<int(const fs::path&, const std::string&)>& run,
                                         const std::vector<std::string>& tables) {
    const fs::path one = fs::temp_directory_path() / (stem + "-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / (stem + "-grid-" + std::to_string(getpid()));
    EXPECT_EQ(run(one, ""), 0) << slurp(one / "run.log");
    EXPECT_EQ(run(grid, threeHostEnv(net, mpiexec, agent)), 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    for (const std::string& t : tables) {
        const std::string name = t + ".csv";
        const std::string table = slurp(grid / "cube" / name);
        EXPECT_FALSE(table.empty()) << name;
        EXPECT_EQ(table, slurp(one / "cube" / name)) << name;
    }
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace bondrun
