/*
** QUERY runs through quvirel on the cube the bond portfolio example's PRICE
** step writes, on the one-process grid: a bad query ends with a message
** naming what is wrong and a non-zero exit, and leaves every file of the
** cube as it was. The example is priced once into a copy of it.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

class BondPortfolioQuery : public ::testing::Test {
protected:
    static fs::path work;

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("bondquery-" + std::to_string(getpid()));
        if (runExample(work, "") != 0) work.clear();
    }
    static void TearDownTestSuite() {
        if (!work.empty()) fs::remove_all(work);
    }

    /* Every file of the cube and its bytes. */
    static std::map<std::string, std::string> cubeFiles() {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(work / "cube"))
            if (e.is_regular_file()) files[e.path().string()] = slurp(e.path());
        return files;
    }

    /* Run a QUERY step of the given statements on the cube; the exit status, the log in *log. */
    static int query(const std::string& name, const std::string& statements, std::string* log) {
        const fs::path program = work / (name + ".qv");
        std::ofstream(program) << "LIBRARY res 'results';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n" << statements
                               << "\nRUN;\nQUIT;\n";
        fs::create_directories(work / "results");
        const std::string command = "cd '" + work.string() + "' && timeout 120 '" + QUVIREL_PROGRAM + "' --log '" +
                                    name + ".log' '" + name + ".qv' > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        *log = slurp(work / (name + ".log"));
        return rc;
    }
};

fs::path BondPortfolioQuery::work;

TEST_F(BondPortfolioQuery, ABadQueryNamesWhatIsWrongEndsNonZeroAndLeavesTheCubeAsItWas) {
    ASSERT_FALSE(work.empty()) << "the example's PRICE step failed";
    const std::map<std::string, std::string> before = cubeFiles();
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* name;
        const char* statements;
        const char* message;
    };
    const Case cases[] = {
        {"unknownstat", "OUTPUT SIMSTAT=res.s; QUERY (ORDERSETBY=(STATISTIC='NOSUCH')) 'Portfolio';",
         "[975-363] The ordering statistic does not exist; the valid names follow (name): NOSUCH"},
        {"notclassvar", "OUTPUT SIMSTAT=res.s; QUERY 'By rating' Rating;",
         "[975-23] The query names a class variable that does not exist (name): Rating"},
        {"alphaone", "OUTPUT SIMSTAT=res.s ALPHA=1; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
        {"alphazero", "OUTPUT SIMSTAT=res.s ALPHA=0; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
        {"alphaabove", "OUTPUT SIMSTAT=res.s ALPHA=1.5; QUERY 'Portfolio';", "[975-27] ALPHA= must be a number"},
    };
    for (const Case& c : cases) {
        std::string log;
        const int rc = query(c.name, c.statements, &log);
        EXPECT_NE(rc, 0) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Step ended: TAVREL return code 0"), std::string::npos) << c.name << "\n" << log;
        EXPECT_TRUE(cubeFiles() == before) << c.name << ": the cube changed";
    }
}

}  // namespace
