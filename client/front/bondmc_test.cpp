/*
** The simulation example (examples/bond-portfolio-mc) through quvirel: the
** bond portfolio under 10,000 states the grid draws from the covariance of
** the daily changes of a history, over 10 days, and under the delta-normal
** method on the same covariance. The tests check the run against figures
** they work out themselves from the history CSV: the simulated changes'
** covariance and mean (the states as the run's STATES table holds them,
** the cube's MKTSTATES file keeping the same),
** the VaR and ES of the P/L of the bonds discounted here under each state,
** and the delta-normal VaR in closed form from the exported prices of the
** shifted states. The same seed draws the same states, another seed
** others, on one process and on three hosts; a bad history
** stops the run before any cube.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using bondtail::csvRows;

constexpr int kFactors = 32; /* the 30 zero rates and the 2 FX spots, constant over the history */
constexpr int kStates = 10000;
constexpr double kHorizon = 10; /* the analysis' horizon in days */
const fs::path kExamples = fs::path(TAVREL_SOURCE_DIR) / "examples";

/* The examples the simulation example reads side by side at work; its folder. */
fs::path copyExamples(const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* name : {"bond-portfolio", "bond-portfolio-mc"})
        fs::copy(kExamples / name, work / name, fs::copy_options::recursive);
    return work / "bond-portfolio-mc";
}

/* The delta-normal step of the copy also exports its prices (mkt.dnprices as cube/dnprices.csv). */
bool exportDeltaPrices(const fs::path& dir) {
    const fs::path program = dir / "bond-portfolio-mc.qv";
    if (!edit(program, "FILESPREFIX='cube/dnfiles' RUNDATE='01JAN2025'd;",
              "FILESPREFIX='cube/dnfiles' RUNDATE='01JAN2025'd OUTALLPRICE=mkt.dnprices;"))
        return false;
    std::ofstream(program, std::ios::binary | std::ios::app) << "EXPORT TABLE mkt.dnprices TO 'cube/dnprices.csv';\n";
    return true;
}

/* Run the program in its folder with the environment settings env; quvirel's exit status (-1 when it did not exit). */
int runMc(const fs::path& dir, const std::string& env = "") {
    const std::string command = "cd '" + dir.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-portfolio-mc.qv > run.out 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The numbers of a CSV file's rows after its header, each row without its first skip fields. */
std::vector<std::vector<double>> numbers(const fs::path& csv, size_t skip) {
    std::vector<std::vector<double>> out;
    const auto rows = bondex::rows(csv.string());
    for (size_t r = 1; r < rows.size(); ++r) {
        std::vector<double> v;
        for (size_t c = skip; c < rows[r].size(); ++c) v.push_back(std::stod(rows[r][c]));
        out.push_back(v);
    }
    return out;
}

/* The daily changes of the history, their mean and their covariance (the n - 1 estimate, about the mean). */
struct History {
    std::vector<double> current, mean;
    std::vector<std::vector<double>> cov;
    int64_t changes = 0;
};

History historyOf(const fs::path& dir) {
    History h;
    const std::vector<std::vector<double>> days = numbers(dir / "data" / "history.csv", 1);
    h.current = numbers(dir / "data" / "current.csv", 0).at(0);
    h.changes = static_cast<int64_t>(days.size()) - 1;
    h.mean.assign(kFactors, 0);
    h.cov.assign(kFactors, std::vector<double>(kFactors, 0));
    for (size_t t = 1; t < days.size(); ++t)
        for (int k = 0; k < kFactors; ++k) h.mean[k] += (days[t][k] - days[t - 1][k]) / static_cast<double>(h.changes);
    for (size_t t = 1; t < days.size(); ++t)
        for (int a = 0; a < kFactors; ++a)
            for (int b = 0; b < kFactors; ++b)
                h.cov[a][b] += (days[t][a] - days[t - 1][a] - h.mean[a]) * (days[t][b] - days[t - 1][b] - h.mean[b]) /
                               static_cast<double>(h.changes - 1);
    return h;
}

/*
** The states of the run's STATES table (cube/mcstates.csv): per state its
** replication, date and rates; the base case (state 0) left out.
*/
std::vector<std::vector<double>> statesOfTable(const fs::path& csv) {
    std::vector<std::vector<double>> out;
    const auto rows = bondex::rows(csv.string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    const auto at = [&](const char* name) { return std::find(head.begin(), head.end(), name) - head.begin(); };
    const auto number = at("StateNumber"), replication = at("SimulationReplication"), date = at("_date_");
    const auto first = at("EUR_Z3M");
    if (static_cast<size_t>(first) + kFactors > head.size()) {
        ADD_FAILURE() << csv << " has no rates";
        return out;
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].at(static_cast<size_t>(number)) == "0") continue;
        std::vector<double> v = {csvNumber(rows[r].at(static_cast<size_t>(replication))),
                                 csvDays(rows[r].at(static_cast<size_t>(date)))};
        for (int k = 0; k < kFactors; ++k) v.push_back(csvNumber(rows[r].at(static_cast<size_t>(first + k))));
        out.push_back(v);
    }
    return out;
}

/* The states of a MKTSTATES file: per state its W doubles (replication, date, the rates); the base case left out. */
std::vector<std::vector<double>> statesOf(const fs::path& file) {
    const std::string bytes = slurp(file);
    std::vector<std::vector<double>> out;
    int32_t head[2] = {0, 0};
    if (bytes.size() < 16) return out;
    std::memcpy(head, bytes.data(), 8);
    const size_t W = static_cast<size_t>(head[0]), U = static_cast<size_t>(head[1]);
    if (W < 2 || bytes.size() != 16 + 8 * W * U) return out;
    for (size_t s = 1; s < U; ++s) {
        std::vector<double> v(W);
        std::memcpy(v.data(), bytes.data() + 16 + 8 * W * s, 8 * W);
        out.push_back(v);
    }
    return out;
}

/* The portfolio's value under 30 rates. */
double portfolioOn(const std::vector<bondex::Bond>& bonds, const double* rates) {
    double sum = 0;
    for (const bondex::Bond& b : bonds) sum += bondex::valueInEuro(b, rates + 10 * bondex::currencyIndex(b.currency));
    return sum;
}

/* The portfolio row ("+") of a statistics table. */
std::map<std::string, std::string> portfolioRow(const fs::path& csv) {
    for (const auto& r : csvRows(csv))
        if (r.at("InstType") == "+") return r;
    ADD_FAILURE() << "no portfolio row in " << csv;
    return {};
}

/*
** The simulated 10-day changes over sqrt(10) against the history's daily
** changes: each entry of their covariance within 4 standard errors of the
** history's (the error of a sample covariance of normals, sqrt((s_aa s_bb
** + s_ab^2) / N)), each mean within 4 of its errors of 0; and the VaR and ES
** at 95 % of the P/L of the bonds discounted here under each state within
** the sampling interval of the plain quantile and tail mean.
*/
void expectSimulation(const fs::path& dir, const History& h) {
    const std::vector<std::vector<double>> states = statesOfTable(dir / "cube" / "mcstates.csv");
    ASSERT_EQ(states.size(), static_cast<size_t>(kStates)) << slurp(dir / "run.log");
    /* the table holds the cube's states, bit for bit */
    std::vector<std::vector<double>> kept = statesOf(fileEndingWith(dir / "cube", "_mktsts", "mcfiles_"));
    std::vector<std::vector<double>> written = states;
    std::sort(kept.begin(), kept.end());
    std::sort(written.begin(), written.end());
    ASSERT_EQ(kept.size(), written.size());
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_TRUE(kept[i].size() == written[i].size() &&
                    std::memcmp(kept[i].data(), written[i].data(), 8 * kept[i].size()) == 0)
            << "the STATES table differs from the cube's market states at replication " << kept[i][0];
    const double N = kStates, scale = std::sqrt(kHorizon);
    std::vector<double> mean(kFactors, 0);
    for (const auto& s : states)
        for (int k = 0; k < kFactors; ++k) mean[k] += (s[2 + k] - h.current[k]) / scale / N;
    int32_t off = 0;
    for (int a = 0; a < kFactors; ++a) {
        EXPECT_LE(std::fabs(mean[a]), 4 * std::sqrt(h.cov[a][a] / N)) << "mean of rate " << a;
        for (int b = 0; b <= a; ++b) {
            double c = 0;
            for (const auto& s : states)
                c += ((s[2 + a] - h.current[a]) / scale - mean[a]) * ((s[2 + b] - h.current[b]) / scale - mean[b]) /
                     (N - 1);
            const double se = std::sqrt((h.cov[a][a] * h.cov[b][b] + h.cov[a][b] * h.cov[a][b]) / N);
            off += std::fabs(c - h.cov[a][b]) > 4 * se;
            EXPECT_LE(std::fabs(c - h.cov[a][b]), 4 * se) << "covariance of rates " << a << " and " << b;
        }
    }
    EXPECT_EQ(off, 0);
    /* the losses sorted, largest first; VaR the loss at 5 %, ES the mean of the worse ones */
    const Example ex;
    const double base = portfolioOn(ex.bonds, h.current.data());
    std::vector<double> loss;
    for (const auto& s : states) loss.push_back(base - portfolioOn(ex.bonds, s.data() + 2));
    std::sort(loss.begin(), loss.end(), std::greater<double>());
    const double alpha = 0.05, k = alpha * N, spread = 4 * std::sqrt(N * alpha * (1 - alpha));
    const auto row = portfolioRow(dir / "cube" / "mc95.csv");
    const double var = csvNumber(row.at("VaR")), es = csvNumber(row.at("ES"));
    EXPECT_LE(var, loss[static_cast<size_t>(k - spread)]);
    EXPECT_GE(var, loss[static_cast<size_t>(k + spread)]);
    double tail = 0, tail2 = 0;
    for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
        tail += loss[i] / k;
        tail2 += loss[i] * loss[i] / k;
    }
    EXPECT_NEAR(es, tail, 4 * std::sqrt((tail2 - tail * tail) / k));
    EXPECT_NEAR(csvNumber(row.at("BaseCaseValue")), base, 1e-9 * base);
    EXPECT_EQ(row.at("NRep"), std::to_string(kStates));
}

/*
** The delta-normal VaR at 95 and 99 %: z sqrt(g' S g) with g the
** portfolio's deltas from the exported prices of the shifted states (rate k
** up by max(|1e-4 v|, 1e-6) in state 2k + 1, down in 2k + 2) and S the
** history's covariance over 10 days; to 1e-10. Beside it the simulation's
** VaR, within 10 % (bonds over 10 days are close to linear).
*/
void expectDeltaNormal(const fs::path& dir, const History& h) {
    std::map<int, double> total;
    for (const auto& r : csvRows(dir / "cube" / "dnprices.csv"))
        total[std::stoi(r.at("StateNumber"))] += csvNumber(r.at("VALUE"));
    ASSERT_EQ(total.size(), static_cast<size_t>(2 * kFactors + 1)) << slurp(dir / "run.log");
    std::vector<double> g(kFactors);
    for (int k = 0; k < kFactors; ++k) {
        const double shift = std::max(std::fabs(1e-4 * h.current[k]), 1e-6);
        g[k] = (total[2 * k + 1] - total[2 * k + 2]) / (2 * shift);
    }
    double q = 0;
    for (int a = 0; a < kFactors; ++a)
        for (int b = 0; b < kFactors; ++b) q += g[a] * h.cov[a][b] * kHorizon * g[b];
    const struct {
        const char *dn, *mc;
        double z;
    } levels[] = {{"dn95.csv", "mc95.csv", 1.6448536269514722}, {"dn99.csv", "mc99.csv", 2.3263478740408408}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.dn);
        const double want = l.z * std::sqrt(q);
        const double dn = csvNumber(portfolioRow(dir / "cube" / l.dn).at("VaR"));
        const double mc = csvNumber(portfolioRow(dir / "cube" / l.mc).at("VaR"));
        EXPECT_NEAR(dn, want, 1e-10 * want);
        EXPECT_LT(std::fabs(dn - mc), 0.1 * mc);
        std::printf("VaR %s: delta-normal %.2f, simulation %.2f, difference %.2f %%\n", l.dn, dn, mc,
                    100 * (dn - mc) / mc);
    }
}

TEST(BondPortfolioMc, TheStatesHaveTheHistorysCovarianceAndTheDeltaNormalVaRItsClosedForm) {
    const fs::path work = fs::temp_directory_path() / ("bondmc-" + std::to_string(getpid()));
    const fs::path dir = copyExamples(work);
    ASSERT_TRUE(exportDeltaPrices(dir)) << "the example's program no longer reads as expected";
    ASSERT_EQ(runMc(dir), 0) << slurp(dir / "run.log");
    EXPECT_EQ(slurp(dir / "run.log").find("WARNING"), std::string::npos) << slurp(dir / "run.log");
    const History h = historyOf(dir);
    ASSERT_GT(h.changes, 500);
    expectSimulation(dir, h);
    expectDeltaNormal(dir, h);
    /* the tables as the example keeps them beside its program */
    for (const char* t : {"mc95", "mc99", "dn95", "dn99"})
        EXPECT_EQ(slurp(dir / "cube" / (std::string(t) + ".csv")),
                  slurp(kExamples / "bond-portfolio-mc" / (std::string(t) + "-reference.csv")))
            << t;
    if (!HasFailure()) fs::remove_all(work);
}

/*
** The states (the bytes of the run's STATES table) and the statistics of a run of
** the example with the analysis' seed, drawing draws states (the example's
** 10,000 unless fewer are asked for).
*/
struct Drawn {
    std::string states, mc95, mc99;
};

Drawn runWithSeed(const fs::path& work, const std::string& seed, const std::string& env = "", int draws = kStates) {
    const fs::path dir = copyExamples(work);
    Drawn d;
    EXPECT_TRUE(edit(dir / "environment" / "JQX_ANALYSIS_ITEM_SIMULATION.csv", ",20261231,", "," + seed + ","));
    if (draws != kStates) {
        EXPECT_TRUE(edit(dir / "environment" / "JQX_ANALYSIS_ITEM_SIMULATION.csv",
                         ",SIM," + std::to_string(kStates) + ",", ",SIM," + std::to_string(draws) + ","));
    }
    EXPECT_EQ(runMc(dir, env), 0) << slurp(dir / "run.log") << slurp(dir / "run.out");
    /* the run's STATES table by replication number, in that order */
    std::map<double, std::string> byNumber;
    for (const auto& s : statesOfTable(dir / "cube" / "mcstates.csv"))
        byNumber[s[0]] = std::string(reinterpret_cast<const char*>(s.data()), 8 * s.size());
    EXPECT_EQ(byNumber.size(), static_cast<size_t>(draws));
    for (const auto& [n, bytes] : byNumber) d.states += bytes;
    d.mc95 = slurp(dir / "cube" / "mc95.csv");
    d.mc99 = slurp(dir / "cube" / "mc99.csv");
    EXPECT_FALSE(d.mc95.empty());
    return d;
}

TEST(BondPortfolioMc, TheSameSeedDrawsTheSameStatesAndAnotherSeedOthers) {
    const fs::path work = fs::temp_directory_path() / ("bondmc-seed-" + std::to_string(getpid()));
    const Drawn first = runWithSeed(work, "20261231"), again = runWithSeed(work, "20261231"),
                other = runWithSeed(work, "777");
    EXPECT_TRUE(first.states == again.states);
    EXPECT_EQ(first.mc95, again.mc95);
    EXPECT_EQ(first.mc99, again.mc99);
    EXPECT_FALSE(first.states == other.states);
    EXPECT_NE(first.mc95, other.mc95);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioMc, OnThreeHostsTheStatesAndEveryFigureAreThoseOfOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondmc-hosts-" + std::to_string(getpid()));
    /* 1,000 draws: every Captain of the three hosts draws its share all the same, in a tenth of the time */
    constexpr int kDraws = 1000;
    const Drawn one = runWithSeed(work, "20261231", "", kDraws);
    const Drawn grid = runWithSeed(work, "20261231", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kDraws);
    EXPECT_TRUE(one.states == grid.states) << "the simulated states differ";
    EXPECT_EQ(one.mc95, grid.mc95);
    EXPECT_EQ(one.mc99, grid.mc99);
    if (!HasFailure()) fs::remove_all(work);
}

/* The lines of the copy's history, and the history written anew from lines. */
std::vector<std::string> historyLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::ifstream in(dir / "data" / "history.csv");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}
void writeHistory(const fs::path& dir, const std::vector<std::string>& lines) {
    std::ofstream out(dir / "data" / "history.csv", std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << "\n";
}

/* The history with the first rate (EUR_Z3M) of data row r given as text. */
void setFirstRate(const fs::path& dir, size_t r, const std::string& text) {
    std::vector<std::string> l = historyLines(dir);
    const size_t from = l[r].find(',') + 1, to = l[r].find(',', from);
    l[r].replace(from, to - from, text);
    writeHistory(dir, l);
}

/* A bad history or seed: the message, a non-zero exit, no cube of the simulation. */
TEST(BondPortfolioMc, ABadHistoryOrASeedOfZeroStopsTheRunWithItsMessageAndNoCube) {
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& dir);
        const char* message;
    };
    const Case cases[] = {
        {"a day missing",
         [](const fs::path& dir) {
             std::vector<std::string> l = historyLines(dir);
             l.erase(l.begin() + 100);
             writeHistory(dir, l);
         },
         "[975-5101] The history has a gap"},
        {"a rate that is not a number", [](const fs::path& dir) { setFirstRate(dir, 100, "n/a"); },
         "[975-5103] The history's column of a risk factor is not numeric; no states are drawn (table, risk factor): "
         "MKT.HISTORY EUR_Z3M"},
        {"fewer days than rates",
         [](const fs::path& dir) {
             std::vector<std::string> l = historyLines(dir);
             l.resize(21);
             writeHistory(dir, l);
         },
         "[975-5102] The history has no more changes than risk factors, so their covariance is singular; no states "
         "are drawn (table, changes, risk factors): MKT.HISTORY 19 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fs::temp_directory_path() / ("bondmc-bad-" + std::to_string(getpid()));
        const fs::path dir = copyExamples(work);
        c.spoil(dir);
        const int status = runMc(dir);
        const std::string log = slurp(dir / "run.log");
        EXPECT_NE(status, 0) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(dir / "cube" / "mc.rskcdesc"));
        if (!HasFailure()) fs::remove_all(work);
    }
}

}  // namespace
