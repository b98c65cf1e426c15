/*
** The bond portfolio example's pricing method (examples/bond-portfolio/
** bond.mth) run on the method compiler for every bond under every state
** of the example, against the same discounting written directly here:
** coupons every 1/frequency years back from maturity, the notional at
** maturity, zero rates interpolated linearly between the pillars and flat
** outside them, continuous compounding.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dvx_testkit.h"

namespace {

constexpr double kTenor[10] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30};
const char* const kCurrencies[3] = {"EUR", "USD", "GBP"};
const char* const kPillars[10] = {"3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* Rows of a CSV file without quoted fields, the header first. */
std::vector<std::vector<std::string>> rows(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string f;
        while (std::getline(cells, f, ',')) fields.push_back(f);
        out.push_back(fields);
    }
    return out;
}

struct Bond {
    std::string currency;
    double notional, coupon, maturity, frequency;
};

/* The bond's value on the zero rates z (ten pillars of its currency). */
double value(const Bond& b, const double* z) {
    auto rate = [z](double t) {
        if (t <= kTenor[0]) return z[0];
        if (t >= kTenor[9]) return z[9];
        int i = 0;
        while (kTenor[i + 1] < t) ++i;
        return z[i] + (z[i + 1] - z[i]) * (t - kTenor[i]) / (kTenor[i + 1] - kTenor[i]);
    };
    const int periods = static_cast<int>(std::ceil(b.maturity * b.frequency - 1e-9));
    double pv = 0;
    for (int j = 0; j < periods; ++j) {
        const double t = b.maturity - j / b.frequency;
        const double cash = b.notional * b.coupon / b.frequency + (j == 0 ? b.notional : 0.0);
        pv += cash * std::exp(-rate(t) * t);
    }
    return pv;
}

TEST(BondExample, TheMethodValuesEveryBondUnderEveryStateAsTheDiscountingWrittenDirectly) {
    const std::string dir = std::string(DVX_EXAMPLES_DIR) + "/bond-portfolio";
    dvxt::Fixture f;
    ASSERT_NE(f.c, nullptr);
    ASSERT_EQ(f.compile(slurp(dir + "/bond.mth")), QOV_OK) << f.lastError();
    std::vector<std::vector<std::string>> positions = rows(dir + "/data/positions.csv");
    std::vector<std::vector<std::string>> states = rows(dir + "/data/states.csv");
    ASSERT_EQ(positions.size(), 37u);
    ASSERT_EQ(states.size(), 314u);
    /* the states' own columns (analysis name, replication, time, date) come before the 30 zero rates */
    const size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    ASSERT_EQ(states[0].size(), first + 30);
    std::vector<Bond> bonds;
    for (size_t p = 1; p < positions.size(); ++p) {
        const std::vector<std::string>& r = positions[p];
        bonds.push_back(Bond{r[2], std::stod(r[3]), std::stod(r[4]), std::stod(r[5]), std::stod(r[6])});
    }
    double* rate[30];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 10; ++k) {
            std::string name = std::string(kCurrencies[c]) + "_Z" + kPillars[k];
            ASSERT_EQ(states[0][first + static_cast<size_t>(10 * c + k)], name);
            DvxSymbol* s = f.sym(name.c_str());
            ASSERT_NE(s, nullptr) << name;
            rate[10 * c + k] = f.api->numAddress(s, f.e0);
        }
    double* input[4];
    const char* const names[4] = {"NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"};
    for (int i = 0; i < 4; ++i) {
        DvxSymbol* s = f.sym(names[i]);
        ASSERT_NE(s, nullptr) << names[i];
        input[i] = f.api->numAddress(s, f.e0);
    }
    DvxSymbol* ccy = f.sym("CURRENCY");
    ASSERT_NE(ccy, nullptr);
    DvxText* ccyText = f.api->charValue(ccy, f.e0);
    ASSERT_NE(ccyText, nullptr);
    ASSERT_EQ(ccyText->capacity, 3);
    double worst = 0;
    for (size_t st = 1; st < states.size(); ++st) {
        double z[30];
        for (int k = 0; k < 30; ++k) *rate[k] = z[k] = std::stod(states[st][first + static_cast<size_t>(k)]);
        for (const Bond& b : bonds) {
            *input[0] = b.notional, *input[1] = b.coupon, *input[2] = b.maturity, *input[3] = b.frequency;
            std::memcpy(ccyText->text, b.currency.data(), 3);
            ASSERT_EQ(f.run("BondPrice"), QOV_OK) << f.lastError();
            const int c = b.currency == "EUR" ? 0 : b.currency == "USD" ? 1 : 2;
            const double want = value(b, z + 10 * c);
            const double got = f.num("_VALUE_");
            ASSERT_GT(want, 0);
            worst = std::max(worst, std::fabs(got - want) / want);
        }
    }
    EXPECT_LE(worst, 1e-10);
}

}  // namespace
