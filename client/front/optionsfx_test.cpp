/*
** The options-fx example through quvirel: every price of its equity
** options and FX forwards under the base case and each market state,
** against the closed forms written here from the positions and the states
** (Black-Scholes for the options, the discounted legs for the forwards),
** with the engine's Holding and ShortPosition applied once and a USD
** position's value converted into EUR at the state's USDEUR; and its
** statistics table against the example's reference.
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

namespace {

namespace fs = std::filesystem;

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

/* The rows of a CSV file as maps of column to text. */
std::vector<std::map<std::string, std::string>> table(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> head = fields(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = fields(line);
        std::map<std::string, std::string> row;
        for (size_t c = 0; c < head.size() && c < f.size(); ++c) row[head[c]] = f[c];
        rows.push_back(row);
    }
    return rows;
}

double num(const std::map<std::string, std::string>& row, const std::string& column) {
    const auto at = row.find(column);
    return at == row.end() || at->second.empty() ? std::nan("") : std::strtod(at->second.c_str(), nullptr);
}

double normal(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

/* A European option on one share under Black-Scholes. */
double blackScholes(bool call, double s, double k, double t, double r, double vol) {
    const double d1 = (std::log(s / k) + (r + 0.5 * vol * vol) * t) / (vol * std::sqrt(t));
    const double d2 = d1 - vol * std::sqrt(t);
    const double df = std::exp(-r * t);
    return call ? s * normal(d1) - k * df * normal(d2) : k * df * normal(-d2) - s * normal(-d1);
}

/*
** The value of a position in a market state in its own currency, with its
** holding and short flag applied; the EUR value is this at the spot
** spotOf gives.
*/
double nativeForm(const std::map<std::string, std::string>& p, const std::map<std::string, std::string>& m) {
    const std::string type = p.at("INSTTYPE");
    double unit = 0;
    if (type == "FX_FWD") {
        const double t = num(p, "MATURITY");
        unit = num(p, "FXNOTIONAL") *
               (num(m, "USDEUR") * std::exp(-num(m, "USD_R") * t) - num(p, "FWDRATE") * std::exp(-num(m, "EUR_R") * t));
    } else {
        const bool usd = p.at("UNDERLYING") == "BBB";
        const double s = num(m, usd ? "BBB_SPOT" : "AAA_SPOT");
        const double vol = num(m, usd ? "BBB_VOL" : "AAA_VOL");
        const double r = num(m, usd ? "USD_R" : "EUR_R");
        unit = blackScholes(type == "EQ_CALL", s, num(p, "STRIKE"), num(p, "EXPIRY"), r, vol);
    }
    const double holding = std::isnan(num(p, "HOLDING")) ? 1.0 : num(p, "HOLDING");
    const double shortFlag = num(p, "SHORTPOSITION");
    return holding * (!std::isnan(shortFlag) && shortFlag != 0 ? -1.0 : 1.0) * unit;
}

/* EUR per unit of the position's currency in the state: USDEUR for a USD position, 1 for a EUR one. */
double spotOf(const std::map<std::string, std::string>& p, const std::map<std::string, std::string>& m) {
    return p.at("CURRENCY") == "USD" ? num(m, "USDEUR") : 1.0;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(OptionsFxExample, EveryPriceIsTheClosedFormOfItsPositionAndStateInEuro) {
    const fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "options-fx";
    const fs::path work = fs::temp_directory_path() / ("optionsfx-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(example, work, fs::copy_options::recursive);
    const std::string command = "cd '" + work.string() + "' && timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log run.log options-fx.qv > run.out 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;

    std::map<std::string, std::map<std::string, std::string>> positions;
    for (const auto& p : table(work / "data" / "optfx-positions.csv")) positions[p.at("INSTID")] = p;
    /* row 0 of the states is the base case (StateNumber 0), row k the state k */
    const auto states = table(work / "data" / "optfx-states.csv");
    const auto prices = table(work / "cube" / "prices.csv");
    ASSERT_EQ(prices.size(), positions.size() * states.size());
    size_t checked = 0, usdChecked = 0;
    std::map<std::string, int> perPosition;
    for (const auto& row : prices) {
        const std::string id = row.at("InstID");
        ASSERT_EQ(positions.count(id), 1u) << id;
        const double state = num(row, "StateNumber");
        ASSERT_GE(state, 0);
        ASSERT_LT(state, static_cast<double>(states.size()));
        const auto& p = positions.at(id);
        const auto& m = states[static_cast<size_t>(state)];
        const double native = nativeForm(p, m);
        const double want = native * spotOf(p, m);
        const double got = num(row, "VALUE");
        EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << id << " in state " << state;
        /* the engine's conversion: the value before it and the spot it took */
        EXPECT_NEAR(num(row, "NativeValue"), native, 1e-9 * std::max(1.0, std::fabs(native)))
            << id << " in state " << state;
        EXPECT_EQ(num(row, "FX_Rate"), spotOf(p, m)) << id << " in state " << state;
        if (p.at("CURRENCY") == "USD") ++usdChecked;
        ++perPosition[id];
        ++checked;
    }
    EXPECT_EQ(checked, prices.size());
    EXPECT_EQ(usdChecked, 8 * states.size()) << "the eight options on BBB are USD positions";
    for (const auto& [id, p] : positions) EXPECT_EQ(perPosition[id], static_cast<int>(states.size())) << id;

    /* the run says which position variables it applied */
    EXPECT_NE(log.find("[975-5180] "), std::string::npos) << log;
    EXPECT_NE(log.find("[975-5181] "), std::string::npos) << log;

    EXPECT_EQ(slurp(work / "cube" / "stat95.csv"), slurp(example / "optfx-stat95-reference.csv"));
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
