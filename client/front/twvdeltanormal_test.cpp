/*
** A delta-normal analysis through quvirel: the bond portfolio example's
** environment, positions and base case, with a delta-normal analysis whose
** covariance of the thirty zero rates' daily changes is a plain table. The
** project is priced under the up and down shift of every rate, then the
** cube is queried for its value at risk at two confidence levels. The test
** prices the shifted states and takes the deltas itself, so each VaR, ES
** and standard deviation is checked against the normal closed form of the
** deltas and the covariance, and each group's contributions against the
** portfolio's, and each group's VaR decomposition over the rates against
** the deltas; the same in one process and on three test hosts. With the
** positions kept in the cube, the query step also answers details and
** column information, checked against the positions file.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int kRates = 30;   /* the zero rates, three currencies of ten pillars */
constexpr int kFactors = 32; /* and the FX spots USDEUR and GBPEUR, which the covariance leaves still */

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
    "  OUTPUT SIMSTAT=mkt.stat95 DVAR=mkt.dv95 ALPHA=0.05;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\n"
    "  OUTPUT SIMSTAT=mkt.stat99 ALPHA=0.01;\n  CROSSCLASSVARS InstType;\n"
    "  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\nRUN;\nQUIT;\n"
    "EXPORT TABLE mkt.stat95 TO 'cube/stat95.csv';\nEXPORT TABLE mkt.stat99 TO 'cube/stat99.csv';\n"
    "EXPORT TABLE mkt.dv95 TO 'cube/dv95.csv';\n";

/* Rate k's daily standard deviation and the correlation of two rates: nearer tenors move together, currencies less. */
double sigma(int k) { return 0.0006 + 0.00002 * bondex::kTenor[k % 10]; }
double covariance(int a, int b) {
    if (a >= kRates || b >= kRates) return 0;
    const double rho = std::exp(-std::fabs(bondex::kTenor[a % 10] - bondex::kTenor[b % 10]) / 10) * (a / 10 == b / 10 ? 1 : 0.3);
    return sigma(a) * sigma(b) * rho;
}

std::string rateName(int k) {
    if (k >= kRates) return k == kRates ? "USDEUR" : "GBPEUR";
    return std::string(bondex::kCurrencies[k / 10]) + "_Z" + bondex::kPillars[k % 10];
}

/* A bond's value in EUR on the factors z: the rates of its currency, converted at the FX spot z gives. */
double valueOn(const bondex::Bond& b, const std::vector<double>& z) {
    const int c = bondex::currencyIndex(b.currency);
    return bondex::value(b, &z[static_cast<size_t>(c * 10)]) * (c == 0 ? 1.0 : z[static_cast<size_t>(kRates + c - 1)]);
}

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
    for (int k = 0; k < kRates; ++k) {
        const std::string level = ",R321,8," + std::string(bondex::kCurrencies[k / 10]) + ",,IT0,ML";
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
        const double want = valueOn(ex.bonds[b], z);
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
                d[k] += (valueOn(ex.bonds[b], up) - valueOn(ex.bonds[b], down)) / (2 * shift[k]);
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

/*
** The VaR decomposition of each group (deltas d, VaR z sqrt(d'Vd)): rate
** k's share z d_k (V d)_k / sqrt(d'Vd), the shares summing to the group's
** VaR; beside them the group's SIMSTAT figures.
*/
void expectDecomposition(const fs::path& work, const std::map<std::string, std::array<double, kFactors>>& deltas) {
    const double z = 1.6448536269514722;
    const auto rows = rowsBy(work / "cube" / "dv95.csv", "InstType");
    const auto stats = rowsBy(work / "cube" / "stat95.csv", "InstType");
    ASSERT_EQ(rows.size(), 3u) << slurp(work / "run.log");
    for (const auto& [group, d] : deltas) {
        SCOPED_TRACE("DVAR " + group);
        const auto at = rows.find(group);
        ASSERT_NE(at, rows.end());
        const std::map<std::string, std::string>& row = at->second;
        double q = 0;
        std::array<double, kFactors> g{};
        for (int a = 0; a < kFactors; ++a) {
            for (int b = 0; b < kFactors; ++b) g[a] += covariance(a, b) * d[b];
            q += d[a] * g[a];
        }
        const double var = z * std::sqrt(q);
        double sum = 0;
        for (int k = 0; k < kFactors; ++k) {
            const double share = csvNumber(row.at(rateName(k)));
            EXPECT_NEAR(share, z * d[k] * g[k] / std::sqrt(q), 1e-9 * var) << rateName(k);
            sum += share;
        }
        EXPECT_NEAR(sum, csvNumber(row.at("VaR")), 1e-10 * var);
        EXPECT_NEAR(csvNumber(row.at("VaR")), var, 1e-9 * var);
        for (const char* c : {"VaR", "ES", "Std", "ContributionVaR", "NInst"})
            EXPECT_EQ(row.at(c), stats.at(group).at(c)) << c;
        EXPECT_EQ(row.at("OutputVariable"), stats.at(group).at("SimulationPart"));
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
    expectDecomposition(work, deltas);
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
        expectDecomposition(work, deltas);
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

/*
** The program with the positions kept in the cube and a query step that
** asks for the details of every position, then of the dollar bonds, and
** the column information of the positions before its VaR queries.
*/
std::string keptProgram() {
    std::string p = kProgram;
    const auto change = [&p](const std::string& from, const std::string& to) {
        const size_t at = p.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) p.replace(at, from.size(), to);
    };
    change("CUBE='cube/dn' OUTALLPRICE", "CUBE='cube/dn' DISTRIBUTE_POSITIONS=YES OUTALLPRICE");
    change("TAVREL TASK=QUERY CUBE='cube/dn';\n",
           "TAVREL TASK=QUERY CUBE='cube/dn';\n"
           "  OUTPUT OUTDETAILS=mkt.details;\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\nRUN;\n"
           "  OUTPUT OUTDETAILS=mkt.usd;\n  CROSSCLASSVARS Currency;\n  QUERY 'Dollar bonds' Currency='USD';\nRUN;\n"
           "  OUTPUT OUTCOLINFO=mkt.colinfo;\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\nRUN;\n");
    for (const char* t : {"details", "usd", "colinfo"})
        p += "EXPORT TABLE mkt." + std::string(t) + " TO 'cube/" + t + ".csv';\n";
    return p;
}

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

/* The DETAILS rows of table: one per position of the file that keep passes, with the position's values. */
void expectDetails(const fs::path& table, const std::vector<std::map<std::string, std::string>>& positions,
                   bool (*keep)(const std::map<std::string, std::string>&)) {
    std::map<std::string, std::map<std::string, std::string>> got;
    for (const auto& r : bondtail::csvRows(table)) {
        std::map<std::string, std::string> row;
        for (const auto& [name, value] : r) row[upper(name)] = value;
        EXPECT_EQ(got.count(row["INSTID"]), 0u) << "a position twice: " << row["INSTID"];
        got[row["INSTID"]] = row;
    }
    size_t want = 0;
    for (const auto& p : positions) {
        if (!keep(p)) continue;
        ++want;
        SCOPED_TRACE(p.at("INSTID"));
        const auto at = got.find(p.at("INSTID"));
        ASSERT_NE(at, got.end()) << "no row";
        for (const char* text : {"INSTTYPE", "CURRENCY"}) EXPECT_EQ(at->second.at(text), p.at(text)) << text;
        for (const char* number : {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"})
            EXPECT_DOUBLE_EQ(std::stod(at->second.at(number)), std::stod(p.at(number))) << number;
    }
    EXPECT_EQ(got.size(), want) << table;
}

/* The OUTCOLINFO rows: each numeric column of the file its range, each character column its values with their counts. */
void expectColumns(const fs::path& table, const std::vector<std::map<std::string, std::string>>& positions) {
    const std::set<std::string> numeric = {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"};
    const std::set<std::string> text = {"INSTID", "INSTTYPE", "CURRENCY"};
    std::map<std::string, std::vector<std::pair<std::string, int>>> values;
    std::set<std::string> ranges;
    for (const auto& r : bondtail::csvRows(table)) {
        const std::string name = upper(r.at("Name"));
        SCOPED_TRACE(name);
        if (numeric.count(name) != 0) {
            ranges.insert(name);
            double lo = INFINITY, hi = -INFINITY;
            for (const auto& p : positions) {
                lo = std::min(lo, std::stod(p.at(name)));
                hi = std::max(hi, std::stod(p.at(name)));
            }
            for (const char* c : {"Min", "OverallMin"}) EXPECT_DOUBLE_EQ(std::stod(r.at(c)), lo) << c;
            for (const char* c : {"Max", "OverallMax"}) EXPECT_DOUBLE_EQ(std::stod(r.at(c)), hi) << c;
        } else if (text.count(name) != 0) {
            EXPECT_EQ(r.at("Count"), r.at("TotalCount"));
            values[name].push_back({r.at("Value"), std::stoi(r.at("TotalCount"))});
        }
    }
    EXPECT_EQ(ranges, numeric);
    for (const std::string& name : text) {
        SCOPED_TRACE(name);
        std::map<std::string, int> want;   /* ascending, as the value trees give them */
        for (const auto& p : positions) ++want[p.at(name)];
        EXPECT_EQ(values[name], (std::vector<std::pair<std::string, int>>(want.begin(), want.end())));
    }
}

int runKept(const fs::path& work, const std::string& env) {
    writeWork(work, "", keptProgram());
    return runWork(work, env);
}

TEST(DeltaNormalRun, AKeptPortfolioGivesItsDetailsAndColumnsBesideTheNormalVaR) {
    const fs::path work = fs::temp_directory_path() / ("deltanormal-kept-" + std::to_string(getpid()));
    ASSERT_EQ(runKept(work, ""), 0) << slurp(work / "run.log");
    const auto positions = bondtail::csvRows(Example{}.dir / "data" / "positions.csv");
    ASSERT_FALSE(positions.empty());
    expectDetails(work / "cube" / "details.csv", positions, [](const std::map<std::string, std::string>&) { return true; });
    expectDetails(work / "cube" / "usd.csv", positions,
                  [](const std::map<std::string, std::string>& p) { return p.at("CURRENCY") == "USD"; });
    expectColumns(work / "cube" / "colinfo.csv", positions);
    /* the VaR queries after them: the closed form of the deltas under the default steps */
    expectDefaultClosedForm(work);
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

TEST(DeltaNormalRunGrid, AKeptPortfolioOnThreeRanksOnThreeHostsGivesTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("deltanormal-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("deltanormal-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runKept(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runKept(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    /* the Captains hold the detail rows in their own order: the same rows; the column table byte for byte */
    for (const char* t : {"details", "usd"}) {
        auto a = bondtail::csvRows(one / "cube" / (std::string(t) + ".csv"));
        auto b = bondtail::csvRows(grid / "cube" / (std::string(t) + ".csv"));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_FALSE(a.empty()) << t;
        EXPECT_EQ(a, b) << t;
    }
    const std::string columns = slurp(grid / "cube" / "colinfo.csv");
    EXPECT_FALSE(columns.empty());
    EXPECT_EQ(columns, slurp(one / "cube" / "colinfo.csv"));
    /* the Captains sum their own positions: the VaR tables agree with the closed form, not bit for bit with one process */
    expectDefaultClosedForm(grid);
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace
