/*
** The bond example's values converted into the project's currency (EUR)
** through quvirel: a USD or GBP bond's VALUE is its own value at the FX
** spot of its state, found directly or as the inverse of the pair quoted
** the other way; a EUR bond keeps its value; a currency without an FX
** spot gives missing values and a warning naming the pair, and the step
** ends with 4. Every case on one process and on three test hosts.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

const char kNoSpotWarning[] =
    "WARNING: [975-5186] No FX spot converts a position's currency into the project's: the Value, Exposure and "
    "NegExp of the positions in that currency, and every variable converted, are missing; give the environment an "
    "FX-spot market variable (ROLE_CD R441, CURRENCY_CD the project's currency, CURRENCY_FROM_CD the position's) and "
    "the market states its column (position's currency, project's currency): GBP EUR";

/* Every line of a file with from replaced by to where it holds it. */
void replaceInLines(const fs::path& path, const std::string& from, const std::string& to) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
        text += line + "\n";
    }
    in.close();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* The lines of a file without those that start with prefix. */
void dropLines(const fs::path& path, const std::string& prefix) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) != 0) text += line + "\n";
    in.close();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* The base-case row (StateNumber 0) of each bond in the copy's cube/prices.csv, column to text. */
std::map<std::string, std::map<std::string, std::string>> baseRows(const fs::path& work) {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::vector<std::vector<std::string>> rows = bondex::rows((work / "cube" / "prices.csv").string());
    if (rows.empty()) return out;
    const std::vector<std::string>& head = rows[0];
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < rows[r].size(); ++c) row[head[c]] = rows[r][c];
        if (row["StateNumber"] == "0") out[row["InstID"]] = row;
    }
    return out;
}

/* A number of the table; NaN for a missing value (".") or an absent column. */
double number(const std::map<std::string, std::string>& row, const char* column) {
    const auto at = row.find(column);
    if (at == row.end()) return std::nan("");
    char* end = nullptr;
    const double v = std::strtod(at->second.c_str(), &end);
    return end != at->second.c_str() ? v : std::nan("");
}

/* A change to a copy of the example, what its log says and never says, its exit status and the spots it gives. */
struct FxCase {
    const char* what;
    void (*change)(const fs::path& work);
    const char* says;
    const char* never;
    int exit;
    double usdSpot; /* EUR per USD the run converts B02 with */
    double gbpSpot; /* EUR per GBP for B03; NaN: no spot, its values missing */
};

const FxCase kCases[] = {
    {"the example: USD and GBP bonds converted at the spots of their state", [](const fs::path&) {}, "", "975-5186", 0,
     0.92, 1.17},
    {"a pair quoted the other way (USD per EUR) converts at its inverse",
     [](const fs::path& w) {
         replaceInLines(w / "environment" / "JQX_VARIABLE.csv", "USDEUR,EUR per USD,K1,D1,R441,8,EUR,USD,",
                        "EURUSD,USD per EUR,K1,D1,R441,8,USD,EUR,");
         replaceInLines(w / "environment" / "JQX_DS_MARKET_ITEM.csv", "USDEUR", "EURUSD");
         for (const char* f : {"basecase.csv", "states.csv"}) {
             replaceInLines(w / "data" / f, ",USDEUR,", ",EURUSD,");
             replaceInLines(w / "data" / f, ",0.92,1.17", ",1.25,1.17");
         }
     },
     "", "975-5186", 0, 0.8, 1.17},
    {"no FX spot of GBP: its bonds have no value, the run warns naming the pair and ends with 4",
     [](const fs::path& w) {
         dropLines(w / "environment" / "JQX_VARIABLE.csv", "GBPEUR,");
         dropLines(w / "environment" / "JQX_DS_MARKET_ITEM.csv", "BASECASE,GBPEUR,");
         for (const char* f : {"basecase.csv", "states.csv"}) {
             replaceInLines(w / "data" / f, ",USDEUR,GBPEUR", ",USDEUR");
             replaceInLines(w / "data" / f, ",0.92,1.17", ",0.92");
         }
     },
     kNoSpotWarning, "", 4, 0.92, std::nan("")},
};

void runCases(const std::string& tag, const std::string& env) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / (tag + "-" + std::to_string(getpid()));
    for (const FxCase& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        c.change(work);
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << log;
        if (*c.says != '\0') {
            EXPECT_NE(log.find(c.says), std::string::npos) << c.says << "\n" << log;
            /* told once per pair, however many positions and states meet it */
            EXPECT_EQ(log.find(c.says), log.rfind(c.says)) << log;
        }
        if (*c.never != '\0') {
            EXPECT_EQ(log.find(c.never), std::string::npos) << log;
        }
        if (std::isnan(c.gbpSpot)) {
            /* the positions left without a value are named with the cause */
            EXPECT_NE(log.find("WARNING: 12 positions could not be priced, the first of them B03"), std::string::npos)
                << log;
            EXPECT_NE(log.find(": no FX spot converts its currency into the project's."), std::string::npos) << log;
        }
        const auto rows = baseRows(work);
        ASSERT_EQ(rows.size(), ex.bonds.size()) << log;
        /* B01 EUR, B02 USD, B03 GBP: each bond's own value, and the spot it is converted at */
        const struct {
            const char* id;
            size_t bond;
            double spot;
        } checks[] = {{"B01", 0, 1.0}, {"B02", 1, c.usdSpot}, {"B03", 2, c.gbpSpot}};
        for (const auto& k : checks) {
            SCOPED_TRACE(k.id);
            ASSERT_EQ(rows.count(k.id), 1u);
            const std::map<std::string, std::string>& row = rows.at(k.id);
            const double native =
                ex.want(k.bond, 1) / bondex::kFxSpot[bondex::currencyIndex(ex.bonds[k.bond].currency)];
            EXPECT_NEAR(number(row, "NativeValue"), native, 1e-9 * native);
            if (std::isnan(k.spot)) {
                EXPECT_TRUE(std::isnan(number(row, "VALUE"))) << row.at("VALUE");
                continue;
            }
            EXPECT_NEAR(number(row, "FX_Rate"), k.spot, 1e-12);
            EXPECT_NEAR(number(row, "VALUE"), native * k.spot, 1e-9 * native);
        }
        /* the EUR bond is not converted at all: its VALUE is its NativeValue bit for bit */
        EXPECT_EQ(rows.at("B01").at("VALUE"), rows.at("B01").at("NativeValue"));
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondFxConversion, EachCurrencyCaseOnOneProcess) { runCases("bondfx-one", ""); }

TEST(BondFxConversion, EachCurrencyCaseOnThreeHosts) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    runCases("bondfx-grid", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace
