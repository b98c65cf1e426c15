/*
** A delta-normal analysis through quvirel: the bond portfolio example's
** environment, positions and base case, with a delta-normal analysis whose
** covariance of the thirty zero rates' daily changes is a plain table. The
** project is priced under the up and down shift of every rate, then the
** cube is queried for its value at risk at two confidence levels. The test
** prices the shifted states and takes the deltas itself, so each VaR, ES
** and standard deviation is checked against the normal closed form of the
** deltas and the covariance, and each group's contributions against the
** portfolio's; the same in one process and on three test hosts.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int kFactors = 30;

/* The analysis files the example's environment gets besides its own. */
const char* const kAnalysisFiles[][2] = {
    {"environment/JQX_DS_MARKET.csv",
     "MARKETDATA_NM,LABEL_TXT,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\n"
     "BASECASE,Zero curves of the base case,T3,BASECASE,MKT\nCOVAR,Covariance of the daily changes,T5,COV,MKT\n"},
    {"environment/JQX_PROJECT.csv", "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nDnRun,The bonds under the delta-normal method,EUR\n"},
    {"environment/JQX_PROJECT_ITEM_INPUTDS.csv", "PARENT_NM,INPUTDS_NM,INDEX\nDnRun,PORTFOLIO,0\nDnRun,BASECASE,1\n"},
    {"environment/JQX_PROJECT_ITEM_ANALYSIS.csv", "PARENT_NM,ANALYSIS_NM,INDEX\nDnRun,DN,0\n"},
    {"environment/JQX_ANALYSIS.csv", "ANALYSIS_NM,LABEL_TXT,ANALYSIS_TYPE_CD\nDN,Delta-normal VaR of the bonds,T10\n"},
    {"environment/JQX_ANALYSIS_ITEM_DELTA_VAR.csv",
     "PARENT_NM,ANALYSIS_ITEM_DELTA_VAR_NM,INPUT_DATA_NM,INTERVAL\nDN,DELTA,COVAR,DAY\n"},
};

/* The program: the project priced into the cube, its prices exported, then the VaR queries. */
const char kProgram[] =
    "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
    "IMPORT ENVIRONMENT risk.bonds FROM 'environment' METHODS='bond.mth';\n"
    "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
    "IMPORT TABLE mkt.basecase FROM 'data/basecase.csv';\n"
    "IMPORT TABLE mkt.cov FROM 'data/cov.csv' COLUMNS=(_TYPE_ $ 8, _NAME_ $ 32);\n"
    "LIBRARY out 'store';\nLIBRARY _riskcur 'riskcur';\n"
    "VEOEXPORT ENV=risk.bonds PROJECT=DnRun ITEMSTORELOCATION=out ONLY=(PROJECT DATA);\nQUIT;\n"
    "TAVREL TASK=RUNPROJECT EXPPROJLIB=out PROJECT=DNRUN INSTDATA=mkt.positions\n"
    "       CUBE='cube/dn' OUTALLPRICE=mkt.prices FILESPREFIX='cube/files';\n"
    "  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=2;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.prices TO 'cube/prices.csv';\n"
    "TAVREL TASK=QUERY CUBE='cube/dn';\n"
    "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n"
    "  OUTPUT SIMSTAT=mkt.stat99 ALPHA=0.01;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\nEXPORT TABLE mkt.stat99 TO 'cube/stat99.csv';\n";

/* Rate k's daily standard deviation and the correlation of two rates: nearer tenors move together, currencies less. */
double sigma(int k) { return 0.0006 + 0.00002 * bondex::kTenor[k % 10]; }
double covariance(int a, int b) {
    const double rho = std::exp(-std::fabs(bondex::kTenor[a % 10] - bondex::kTenor[b % 10]) / 10) * (a / 10 == b / 10 ? 1 : 0.3);
    return sigma(a) * sigma(b) * rho;
}

std::string rateName(int k) { return std::string(bondex::kCurrencies[k / 10]) + "_Z" + bondex::kPillars[k % 10]; }

/*
** The work copy: the example's environment with its zero rates of the
** interval level (their changes are differences), its method, positions
** and base case, the analysis files, the covariance table, the given
** analysis options file (none when empty) and the program.
*/
void writeWork(const fs::path& work, const std::string& options, const std::string& program = kProgram) {
    const Example ex;
    fs::remove_all(work);
    fs::create_directories(work / "data");
    fs::copy(ex.dir / "environment", work / "environment");
    fs::copy(ex.dir / "bond.mth", work / "bond.mth");
    for (const char* f : {"positions.csv", "basecase.csv"}) fs::copy(ex.dir / "data" / f, work / "data" / f);
    for (int k = 0; k < kFactors; ++k) {
        const std::string level = ",R321,8," + std::string(bondex::kCurrencies[k / 10]) + ",IT0,ML";
        ASSERT_TRUE(edit(work / "environment" / "JQX_VARIABLE.csv", level + "0", level + "2")) << rateName(k);
    }
    for (const auto& f : kAnalysisFiles) std::ofstream(work / f[0], std::ios::binary) << f[1];
    std::ofstream(work / "dn.qv", std::ios::binary) << program;
    std::ofstream cov(work / "data" / "cov.csv", std::ios::binary);
    cov << "_TYPE_,_NAME_";
    for (int k = 0; k < kFactors; ++k) cov << "," << rateName(k);
    cov << "\n";
    for (int a = 0; a < kFactors; ++a) {
        cov << "COV," << rateName(a);
        for (int b = 0; b < kFactors; ++b) {
            char v[32];
            std::snprintf(v, sizeof v, "%.17g", covariance(a, b));
            cov << "," << v;
        }
        cov << "\n";
    }
    if (!options.empty()) {
        std::ofstream(work / "environment" / "JQX_ENVIRONMENT_OPTIONS.csv", std::ios::binary) << "OPTIONS_NM,LABEL_TXT\nOPTIONS,Bonds\n";
        std::ofstream(work / "environment" / "JQX_ENV_ITEM_OPTION_ANL.csv", std::ios::binary) << options;
    }
    for (const char* d : {"store", "riskcur", "cube/files"}) fs::create_directories(work / d);
}

int runWork(const fs::path& work, const std::string& env = "") {
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log dn.qv > run.out 2>&1";
    return std::system(command.c_str());
}

/* The rows of a CSV table by a key column, each a map of column to text. */
std::map<std::string, std::map<std::string, std::string>> rowsBy(const fs::path& file, const std::string& key) {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::vector<std::vector<std::string>> rows = bondex::rows(file.string());
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) row[rows[0][c]] = rows[r][c];
        out[row[key]] = row;
    }
    return out;
}

/*
** Every price row is the bond's value under its state: state 0 the base
** case, state 2k + 1 rate k up by its shift, 2k + 2 down; then the
** deltas of each group of instrument types ("+" all of them) over the
** same shifts, from the values written directly.
*/
void expectShiftedPrices(const fs::path& work, const std::array<double, kFactors>& shift,
                         std::map<std::string, std::array<double, kFactors>>* deltas) {
    const Example ex;
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    const std::vector<std::vector<std::string>> prices = bondex::rows((work / "cube" / "prices.csv").string());
    ASSERT_EQ(prices.size(), 1 + ex.bonds.size() * (2 * kFactors + 1)) << slurp(work / "run.log");
    std::map<std::string, size_t> col;
    for (size_t c = 0; c < prices[0].size(); ++c) col[prices[0][c]] = c;
    std::vector<double> base(kFactors);
    for (int k = 0; k < kFactors; ++k) base[static_cast<size_t>(k)] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
    for (size_t r = 1; r < prices.size(); ++r) {
        const size_t b = std::stoul(prices[r][col["InstNumber"]]) - 1;
        const int state = std::stoi(prices[r][col["StateNumber"]]);
        ASSERT_LT(b, ex.bonds.size());
        const int k = state > 0 ? (state - 1) / 2 : -1;
        std::vector<double> z = base;
        if (k >= 0) z[static_cast<size_t>(k)] += state % 2 == 1 ? shift[k] : -shift[k];
        const double want = bondex::value(ex.bonds[b], &z[static_cast<size_t>(bondex::currencyIndex(ex.bonds[b].currency) * 10)]);
        EXPECT_NEAR(std::stod(prices[r][col["VALUE"]]), want, 1e-10 * want) << "bond " << b + 1 << " state " << state;
    }
    for (size_t b = 0; b < ex.bonds.size(); ++b) {
        const int c = bondex::currencyIndex(ex.bonds[b].currency);
        for (const std::string& group : {std::string("+"), positions[b + 1][1]}) {
            std::array<double, kFactors>& d = (*deltas)[group];
            for (int j = 0; j < 10; ++j) {
                const int k = c * 10 + j;
                std::vector<double> up = base, down = base;
                up[static_cast<size_t>(k)] += shift[k];
                down[static_cast<size_t>(k)] -= shift[k];
                d[k] += (bondex::value(ex.bonds[b], &up[static_cast<size_t>(c * 10)]) -
                         bondex::value(ex.bonds[b], &down[static_cast<size_t>(c * 10)])) /
                        (2 * shift[k]);
            }
        }
    }
}

/*
** Each group's standard deviation sqrt(d'Vd), VaR z x STD and ES phi(z) /
** alpha x STD of its profit and loss, and its share of the portfolio's
** (deltas D): z d'VD / sqrt(D'VD) of the VaR, phi(z) / alpha d'VD / sqrt(D'VD)
** of the ES.
*/
void expectClosedForm(const fs::path& work, const std::map<std::string, std::array<double, kFactors>>& deltas) {
    const struct {
        const char* table;
        double alpha, z;
    } levels[] = {{"stat95.csv", 0.05, 1.6448536269514722}, {"stat99.csv", 0.01, 2.3263478740408408}};
    for (const auto& level : levels) {
        const auto rows = rowsBy(work / "cube" / level.table, "InstType");
        ASSERT_EQ(rows.size(), 3u) << level.table << "\n" << slurp(work / "run.log");
        for (const auto& [group, d] : deltas) {
            SCOPED_TRACE(std::string(level.table) + " " + group);
            const auto at = rows.find(group);
            ASSERT_NE(at, rows.end());
            const std::array<double, kFactors>& top = deltas.at("+");
            double q = 0, withTop = 0, topQ = 0;
            for (int a = 0; a < kFactors; ++a)
                for (int b = 0; b < kFactors; ++b) {
                    q += d[a] * covariance(a, b) * d[b];
                    withTop += d[a] * covariance(a, b) * top[b];
                    topQ += top[a] * covariance(a, b) * top[b];
                }
            const double std = std::sqrt(q), share = withTop / std::sqrt(topQ);
            const double phi = std::exp(-0.5 * level.z * level.z) / std::sqrt(2 * M_PI);
            EXPECT_NEAR(csvNumber(at->second.at("Std")), std, 1e-9 * std);
            EXPECT_NEAR(csvNumber(at->second.at("VaR")), level.z * std, 1e-9 * std);
            EXPECT_NEAR(csvNumber(at->second.at("ES")), phi / level.alpha * std, 1e-9 * std);
            EXPECT_NEAR(csvNumber(at->second.at("ContributionVaR")), level.z * share, 1e-9 * std);
            EXPECT_NEAR(csvNumber(at->second.at("ContributionES")), phi / level.alpha * share, 1e-9 * std);
            EXPECT_NEAR(csvNumber(at->second.at("Alpha")), level.alpha, 1e-15);
            EXPECT_EQ(csvNumber(at->second.at("Mean")), 0.0);
        }
    }
}

/* The prices and VaR tables of a run under the default steps (a relative step of 1e-4, at least 1e-6). */
void expectDefaultClosedForm(const fs::path& work) {
    const Example ex;
    std::array<double, kFactors> shift{};
    for (int k = 0; k < kFactors; ++k)
        shift[k] = std::max(std::fabs(0.0001 * std::stod(ex.states[1][ex.first + static_cast<size_t>(k)])), 0.000001);
    std::map<std::string, std::array<double, kFactors>> deltas;
    expectShiftedPrices(work, shift, &deltas);
    expectClosedForm(work, deltas);
}

TEST(DeltaNormalRun, PriceThenQueryGiveTheNormalVaRAndESOfTheDeltasUnderEachStepSetting) {
    const Example ex;
    std::vector<double> base(kFactors);
    for (int k = 0; k < kFactors; ++k) base[static_cast<size_t>(k)] = std::stod(ex.states[1][ex.first + static_cast<size_t>(k)]);
    /* the shift of each rate: its base value times the relative step, at least the least step */
    const struct {
        const char* what;
        std::string options;
        double step, least;
    } cases[] = {
        {"no analysis options: the steps a run without its own takes", "", 0.0001, 0.000001},
        {"both steps given", "PARENT_NM,OPTION_NM,EPSILON_VALUE,HLWBND_VALUE\nOPTIONS,ANALYSIS,0.01,0.00001\n", 0.01, 0.00001},
        {"the least step alone, above every relative shift", "PARENT_NM,OPTION_NM,HLWBND_VALUE\nOPTIONS,ANALYSIS,0.00001\n", 0.0001,
         0.00001},
    };
    const fs::path work = fs::temp_directory_path() / ("deltanormal-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeWork(work, c.options);
        ASSERT_EQ(runWork(work), 0) << slurp(work / "run.log");
        std::array<double, kFactors> shift{};
        for (int k = 0; k < kFactors; ++k) shift[k] = std::max(std::fabs(c.step * base[static_cast<size_t>(k)]), c.least);
        std::map<std::string, std::array<double, kFactors>> deltas;
        expectShiftedPrices(work, shift, &deltas);
        ASSERT_EQ(deltas.size(), 3u);
        expectClosedForm(work, deltas);
    }
    fs::remove_all(work);
}

TEST(DeltaNormalRun, StepsThatShiftAFactorByZeroAreRefusedNamingTheFactor) {
    const fs::path work = fs::temp_directory_path() / ("deltanormal-zero-" + std::to_string(getpid()));
    writeWork(work, "PARENT_NM,OPTION_NM,EPSILON_VALUE,HLWBND_VALUE\nOPTIONS,ANALYSIS,0,0\n");
    EXPECT_NE(runWork(work), 0);
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("The risk factor 'EUR_Z3M' is shifted by 0 for the deltanormal analysis"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-103]"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cube written"), std::string::npos) << log;
    fs::remove_all(work);
}

TEST(DeltaNormalRunGrid, PriceThenQueryOnThreeRanksOnThreeHostsGiveTheNormalVaRAndES) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("deltanormal-hosts-" + std::to_string(getpid()));
    writeWork(work, "");
    ASSERT_EQ(runWork(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(work / "run.log") << slurp(work / "run.out");
    expectDefaultClosedForm(work);
    fs::remove_all(work);
}

}  // namespace
