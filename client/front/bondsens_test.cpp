/*
** Sensitivities of the bond example through quvirel: the cube priced with
** its positions kept, then a STRESS step of two RUN groups. The first asks
** SENS for two euro rates and a dollar rate with theta and cross gammas,
** for the portfolio and by instrument type; the second asks SENS without
** lists and with NOCROSSGAMMAS, so it takes every zero rate and keeps the
** first request's theta. Every row is recomputed here: each bond repriced
** with the discounting written directly, its rate bumped up and down by
** the larger of 1e-4 of the rate and 1e-6, central differences for the
** deltas, second differences for the gammas (a second difference below
** 1e-15 of the value counts 0), the cross gammas from the joint bumps less
** both gammas, summed over each group's bonds. The bonds do not depend on
** the date, so the time column's derivatives are 0. The same run on three
** ranks on three hosts gives the same rows.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using bondtail::csvRows;
using Row = std::map<std::string, std::string>;

constexpr double kStep = 1e-4, kLowerBound = 1e-6, kRelativeZero = 1e-15;
const std::vector<std::string> kFirstFactors = {"EUR_Z5Y", "EUR_Z7Y", "USD_Z10Y"};

std::string program() {
    return "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
           "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y eur_z7y USD_Z10Y) OUTVARS2=(value) CROSSGAMMAS THETA;\n"
           "  CROSSCLASSVARS InstType;\n"
           "  QUERY 'Portfolio';\n"
           "  QUERY 'By instrument type' InstType;\n"
           "RUN;\n"
           "  OUTPUT SENS=mkt.sensall NOCROSSGAMMAS;\n"
           "  CROSSCLASSVARS InstType;\n"
           "  QUERY 'Portfolio';\n"
           "RUN;\nQUIT;\n"
           "EXPORT TABLE mkt.sens TO 'cube/sens.csv';\nEXPORT TABLE mkt.sensall TO 'cube/sensall.csv';\n";
}

int runSensitivities(const fs::path& work, const std::string& env, const std::string& steps = program()) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::string text = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';";
    const size_t at = text.find(prefix), queries = text.find("/* the queries of the cube");
    if (at == std::string::npos || queries == std::string::npos) return -1;
    text.erase(queries);
    text.replace(at, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << text + steps;
    return runCopy(work, env);
}

/*
** One group's sensitivities recomputed over slots: the factors (rate
** indexes into the 30 rates), then the time slot, which moves no value.
*/
struct Expected {
    double value = 0;
    std::vector<double> delta, gamma;
    std::vector<std::vector<double>> cross;   /* [j][i], both orders */
};

Expected recompute(const Example& ex, const std::vector<size_t>& bonds, const std::vector<int>& rates) {
    const size_t c = rates.size() + 1;
    double base[30];
    for (int k = 0; k < 30; ++k) base[k] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
    std::vector<double> h(c, 1.0);
    for (size_t s = 0; s < rates.size(); ++s) h[s] = std::max(std::fabs(base[rates[s]] * kStep), kLowerBound);
    Expected e;
    e.delta.assign(c, 0.0);
    e.gamma.assign(c, 0.0);
    e.cross.assign(c, std::vector<double>(c, 0.0));
    for (size_t n : bonds) {
        const bondex::Bond& b = ex.bonds[n];
        const int cur = 10 * bondex::currencyIndex(b.currency);
        /* the bond's value with slot s moved by ds (and slot t by dt) */
        auto priced = [&](size_t s, double ds, size_t t = SIZE_MAX, double dt = 0) {
            double z[30];
            std::copy(base, base + 30, z);
            if (s < rates.size()) z[rates[s]] += ds;
            if (t < rates.size()) z[rates[t]] += dt;
            return bondex::valueInEuro(b, z + cur);
        };
        const double v = bondex::valueInEuro(b, base + cur);
        e.value += v;
        std::vector<double> g(c, 0.0);
        for (size_t s = 0; s < c; ++s) {
            const double up = priced(s, h[s]), down = priced(s, -h[s]);
            e.delta[s] += (up - down) / (2 * h[s]);
            const double second = up - 2 * v + down;
            if (std::fabs(second) / std::fabs(v) >= kRelativeZero) g[s] = second / (h[s] * h[s]);
            e.gamma[s] += g[s];
        }
        for (size_t j = 1; j < c; ++j)
            for (size_t i = 0; i < j; ++i) {
                const double uu = priced(j, h[j], i, h[i]), dd = priced(j, -h[j], i, -h[i]);
                const double num = uu + dd - 2 * v - g[j] * h[j] * h[j] - g[i] * h[i] * h[i];
                if (std::fabs(num) / std::fabs(v) < kRelativeZero) continue;
                e.cross[j][i] += num / (2 * h[j] * h[i]);
                e.cross[i][j] = e.cross[j][i];
            }
    }
    for (size_t s = 0; s < c; ++s) e.cross[s][s] = e.gamma[s];
    return e;
}

bool near(const std::string& got, double want, double scale, double rel) {
    return std::fabs(std::stod(got) - want) <= rel * std::max(std::fabs(want), scale);
}

/*
** A table's rows checked against the recomputation: per group (InstType
** "+" or a type) a VALUE, a DELTA and a GAMMA row, then with cross gammas
** one GAMMA row per factor and the time column's, named by them.
*/
void expectSensTable(const fs::path& path, const std::vector<std::string>& factors, bool crossRows,
                     const std::vector<std::string>& groups, const std::function<bool(const bondex::Bond&)>& passes = nullptr) {
    const Example ex;
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    std::vector<int> rates;
    for (const std::string& f : factors)
        rates.push_back(static_cast<int>(std::find(ex.states[0].begin(), ex.states[0].end(), f) - ex.states[0].begin() -
                                         static_cast<std::ptrdiff_t>(ex.first)));
    const std::vector<Row> rows = csvRows(path);
    const size_t per = 3 + (crossRows ? factors.size() + 1 : 0);
    ASSERT_EQ(rows.size(), groups.size() * per) << slurp(path);
    const double baseDate = csvDays(rows[0].at("_date_"));
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(groups[g]);
        std::vector<size_t> bonds;
        for (size_t n = 0; n < ex.bonds.size(); ++n)
            if ((groups[g] == "+" || positions[n + 1][1] == groups[g]) && (!passes || passes(ex.bonds[n]))) bonds.push_back(n);
        const Expected e = recompute(ex, bonds, rates);
        const size_t T = factors.size();
        const Row* r = &rows[g * per];
        for (size_t k = 0; k < per; ++k) {
            const Row& row = r[k];
            EXPECT_EQ(row.at("InstType"), groups[g]);
            EXPECT_EQ(std::stoul(row.at("NInst")), bonds.size());
            EXPECT_EQ(row.at("NMissing"), "0");
            EXPECT_EQ(row.at("AnalysisName"), "Sensitivity");
        }
        /* VALUE: the rates and the date as they stand, the group's value */
        EXPECT_EQ(r[0].at("_type_"), "VALUE");
        EXPECT_TRUE(near(r[0].at("Value"), e.value, 0, 1e-12)) << r[0].at("Value") << " against " << e.value;
        for (size_t f = 0; f < T; ++f)
            EXPECT_EQ(std::stod(r[0].at(factors[f])), std::stod(ex.states[1][ex.first + static_cast<size_t>(rates[f])])) << factors[f];
        EXPECT_EQ(csvDays(r[0].at("_date_")), baseDate);
        /* DELTA and GAMMA: one per factor and the time column */
        EXPECT_EQ(r[1].at("_type_"), "DELTA");
        EXPECT_EQ(r[2].at("_type_"), "GAMMA");
        EXPECT_EQ(r[1].at("Value"), ".");
        for (size_t s = 0; s <= T; ++s) {
            const std::string& column = s < T ? factors[s] : "_date_";
            EXPECT_TRUE(near(r[1].at(column), e.delta[s], 1e-6, 1e-9)) << column << " delta " << r[1].at(column) << " against " << e.delta[s];
            EXPECT_TRUE(near(r[2].at(column), e.gamma[s], 1e-6, 1e-9)) << column << " gamma " << r[2].at(column) << " against " << e.gamma[s];
        }
        if (!crossRows) continue;
        /* the cross rows: row j holds its own gamma at j and its cross gammas with every other slot */
        double scale = 0;
        for (double x : e.gamma) scale = std::max(scale, std::fabs(x));
        for (size_t j = 0; j <= T; ++j) {
            const Row& row = r[3 + j];
            EXPECT_EQ(row.at("_type_"), "GAMMA");
            EXPECT_EQ(row.at("Name"), j < T ? factors[j] : "_date_");
            for (size_t i = 0; i <= T; ++i) {
                const std::string& column = i < T ? factors[i] : "_date_";
                EXPECT_TRUE(near(row.at(column), e.cross[j][i], scale, 1e-9))
                    << row.at("Name") << " x " << column << ": " << row.at(column) << " against " << e.cross[j][i];
            }
        }
    }
}

void expectBothTables(const fs::path& work) {
    {
        SCOPED_TRACE("named rates with theta and cross gammas");
        expectSensTable(work / "cube" / "sens.csv", kFirstFactors, true, {"+", "FIXED_ANNUAL", "FIXED_SEMI"});
    }
    SCOPED_TRACE("every rate, the earlier theta, no cross gammas");
    std::vector<std::string> all;
    for (int k = 0; k < 30; ++k) all.push_back(std::string(bondex::kCurrencies[k / 10]) + "_Z" + bondex::kPillars[k % 10]);
    expectSensTable(work / "cube" / "sensall.csv", all, false, {"+"});
}

TEST(BondSensitivities, EachGroupsDeltasAndGammasAreTheBondsRepricedAtTheBumpedRates) {
    const fs::path work = fs::temp_directory_path() / ("bondsens-" + std::to_string(getpid()));
    ASSERT_EQ(runSensitivities(work, ""), 0) << slurp(work / "run.log");
    expectBothTables(work);
    fs::remove_all(work);
}

/*
** A STRESS step whose procedure filter passes the bonds of notional
** 2,000,000 and more: each group's value, deltas, gammas and cross gammas
** are those of the bonds that pass, and its instrument count theirs.
*/
TEST(BondSensitivities, EachGroupsSensitivitiesAreThoseOfTheBondsThePortfolioFilterPasses) {
    const Example ex;
    const auto passes = [](const bondex::Bond& b) { return b.notional >= 2000000; };
    size_t kept = 0;
    for (const bondex::Bond& b : ex.bonds) kept += passes(b) ? 1 : 0;
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, ex.bonds.size());
    const fs::path work = fs::temp_directory_path() / ("bondsens-filter-" + std::to_string(getpid()));
    const std::string steps =
        "TAVREL TASK=STRESS CUBE='cube/bonds' PORTFILTER=('Notional >= 2000000');\n"
        "  OUTPUT SENS=mkt.sens VARS=(EUR_Z5Y eur_z7y USD_Z10Y) OUTVARS2=(value) CROSSGAMMAS THETA;\n"
        "  CROSSCLASSVARS InstType;\n"
        "  QUERY 'Portfolio';\n"
        "  QUERY 'By instrument type' InstType;\n"
        "RUN;\nQUIT;\n"
        "EXPORT TABLE mkt.sens TO 'cube/sens.csv';\n";
    ASSERT_EQ(runSensitivities(work, "", steps), 0) << slurp(work / "run.log");
    /* the types in the order of their first bond that passes (B02, a semi-annual one) */
    expectSensTable(work / "cube" / "sens.csv", kFirstFactors, true, {"+", "FIXED_SEMI", "FIXED_ANNUAL"}, passes);
    fs::remove_all(work);
}

TEST(BondSensitivitiesGrid, ThreeRanksOnThreeHostsGiveTheSameSensitivities) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path grid = fs::temp_directory_path() / ("bondsens-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runSensitivities(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    expectBothTables(grid);
    fs::remove_all(grid);
}

}  // namespace
