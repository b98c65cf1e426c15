/*
** Keeps docs/method-language.md true: every example block compiles, its
** methods run in the order written, and every "* expect: name = value;"
** line holds on slot 0 afterwards.
*/
#include <cmath>
#include <fstream>
#include <sstream>

#include "dvx_testkit.h"

namespace {

// One fenced block of the document. examples() collects these, the test below compiles and runs
// the text, and the line number just points failure messages at the right place.
struct Example {
    int         line;   /* line of the opening fence */
    std::string text;
};

std::vector<Example> examples() {
    std::ifstream in(DVX_DOC_PATH);
    std::vector<Example> out;
    std::string l;
    int n = 0;
    bool inside = false;
    while (std::getline(in, l)) {
        ++n;
        // rfind with position 0 tests for a prefix, so a fence counts when it starts its line; an
        // indented one is passed over.
        if (!inside && l.rfind("```dorvex", 0) == 0) {
            inside = true;
            out.push_back({n, ""});
        } else if (inside && l.rfind("```", 0) == 0) {
            inside = false;
        } else if (inside) {
            // getline drops the newline. It is put back because the test splits this text into
            // lines again to find the expectations.
            out.back().text += l + "\n";
        }
    }
    return out;
}

TEST(DorvexDocs, EveryExampleCompilesRunsAndGivesItsExpectedValues) {
    std::vector<Example> all = examples();
    // An unreadable document gives an empty list, and the loop below would then pass without
    // testing anything.
    ASSERT_GE(all.size(), 13u) << DVX_DOC_PATH;
    int checked = 0;
    for (const Example& ex : all) {
        dvxt::Fixture f;
        ASSERT_EQ(f.compile(ex.text), QOV_OK) << "example at line " << ex.line << ": " << f.lastError();
        ASSERT_EQ(f.api->runInit(f.c, nullptr), QOV_OK) << ex.line;
        for (DvxMethod* m = f.api->firstMethod(f.c); m != nullptr; m = f.api->nextMethod(f.c, m)) {
            ASSERT_EQ(f.api->run(f.e0, m, DVX_BLOCK_MAIN), QOV_OK) << "example at line " << ex.line;
            int32_t backEnd = f.api->nativeCode(m, DVX_BLOCK_MAIN);
            if (backEnd >= 0) {
                EXPECT_EQ(backEnd, dvxt::expectedBackEnd()) << "example at line " << ex.line;
            }
        }
        std::istringstream lines(ex.text);
        std::string l;
        while (std::getline(lines, l)) {
            size_t at = l.find("* expect:");
            if (at == std::string::npos) continue;
            // 9 is the length of the marker. For "* expect: x = 3;" the rest is " x = 3;", with eq
            // 3 and semi 6, which gives " x " and " 3" before trimming.
            std::string rest = l.substr(at + 9);
            size_t eq = rest.find('=');
            size_t semi = rest.rfind(';');
            ASSERT_TRUE(eq != std::string::npos && semi != std::string::npos) << l;
            std::string name = rest.substr(0, eq);
            std::string value = rest.substr(eq + 1, semi - eq - 1);
            auto trim = [](std::string s) {
                while (!s.empty() && s.front() == ' ') s.erase(0, 1);
                while (!s.empty() && s.back() == ' ') s.pop_back();
                return s;
            };
            name = trim(name);
            value = trim(value);
            if (!value.empty() && value.front() == '\'') {
                EXPECT_EQ(f.text(name.c_str()), value.substr(1, value.size() - 2)) << l;
            } else if (value == ".") {
                // The missing value is a NaN, which is unequal even to itself, so the bits are
                // compared.
                EXPECT_EQ(dvxt::bits(f.num(name.c_str())), 0xFFFFFE0000000000ull) << l;
            } else {
                double want = std::stod(value);
                // The tolerance grows with the value: 1e-9 around 0, about 1e-6 around 1000.
                EXPECT_NEAR(f.num(name.c_str()), want, 1e-9 * (1 + std::fabs(want))) << l;
            }
            ++checked;
        }
    }
    EXPECT_GE(checked, 37);
}

}  // namespace
