/*
** The bond portfolio example's pricing method (examples/bond-portfolio/
** bond.mth) run on the method compiler for every bond under every state
** of the example, against the same discounting written directly
** (examples/bond-portfolio/bondvalue_test.h).
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"
#include "dvx_testkit.h"

namespace {

using bondex::Bond;
using bondex::kCurrencies;
using bondex::kPillars;
using bondex::rows;
using bondex::value;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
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
    /* the states' own columns (analysis name, replication, time, date) come before the 30 zero rates, the
       2 FX spots after them (the method gives a bond's value in its own currency: they are not read here) */
    const size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    ASSERT_EQ(states[0].size(), first + 32);
    const std::vector<Bond> bonds = bondex::bonds(positions);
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
            const int c = bondex::currencyIndex(b.currency);
            const double want = value(b, z + 10 * c);
            const double got = f.num("_VALUE_");
            ASSERT_GT(want, 0);
            worst = std::max(worst, std::fabs(got - want) / want);
        }
    }
    EXPECT_LE(worst, 1e-10);
}

}  // namespace
