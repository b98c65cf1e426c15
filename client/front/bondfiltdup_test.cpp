/*
** The portfolio-filter duplicate check through quvirel on a copy of the
** bond portfolio example whose environment stores four filters: a
** PORTQUERY step on the kept cube with FILTERDUPCHK= lists every position
** that passes two of the named filters or more, its InstID, how many it
** passes and a 1/0 column per filter, as the test computes from the
** positions file. A later RUN group naming a filter whose text does not
** parse and a name the environment does not hold writes the table's
** columns and no row, with the check's status and the unknown name in the
** log; a third group's table holds its own check. On the three test
** hosts each table has the one-process header and lines (the Captains'
** positions come Captain by Captain, so the lines are compared as a set).
*/
#include <gtest/gtest.h>
#include <unistd.h>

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
using namespace bondtail;

/* The filters the copy's environment stores: name, WHERE text. */
struct StoredFilter {
    const char* name;
    const char* text;
};
constexpr StoredFilter kFilters[] = {
    {"BIG", "Notional >= 4000000"},
    {"EURO", "Currency = 'EUR'"},
    {"LONG", "Maturity > 5"},
    {"BAD", "Notional >>> 1"},
};

/*
** The example priced with its positions kept, then a PORTQUERY step of three
** RUN groups: the check of Big, Euro and Long into mkt.dup, that of Long,
** Bad and Nosuch into mkt.dupbad, then that of Euro and Big into mkt.dup2;
** the tables exported. The exit status (-1 when the example no longer
** reads as expected).
*/
int runCheck(const fs::path& work, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    std::ofstream filters(work / "environment" / "JQX_FILTER.csv", std::ios::binary);
    filters << "FILTER_NM,SEQUENCE_NO,TOTAL_FILTER_TXT_AMT,FILTER_TXT\n";
    for (const StoredFilter& f : kFilters)
        filters << f.name << ",0," << std::string(f.text).size() << "," << f.text << "\n";
    filters.close();
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t queries = program.find("/* the queries of the cube");
    const size_t prefix = program.find("FILESPREFIX='cube/files';");
    if (queries == std::string::npos || prefix == std::string::npos) return -1;
    program.erase(queries);
    program.replace(prefix, 25, "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    program +=
        "TAVREL TASK=PORTQUERY CUBE='cube/bonds';\n"
        "  OUTPUT FILTERDUPCHK=mkt.dup;\n  FILTERDUPCHK Big Euro Long;\n  QUERY 'Portfolio';\nRUN;\n"
        "  OUTPUT FILTERDUPCHK=mkt.dupbad;\n  FILTERDUPCHK Long Bad Nosuch;\n  QUERY 'Portfolio';\nRUN;\n"
        "  OUTPUT FILTERDUPCHK=mkt.dup2;\n  FILTERDUPCHK Euro Big;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
        "EXPORT TABLE mkt.dup TO 'cube/dup.csv';\nEXPORT TABLE mkt.dupbad TO 'cube/dupbad.csv';\n"
        "EXPORT TABLE mkt.dup2 TO 'cube/dup2.csv';\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return runCopy(work, env);
}

TEST(BondPortfolioFilterCheck, EachPositionInTwoFiltersOrMoreHasARowWithItsFilters) {
    const fs::path work = fs::temp_directory_path() / ("bondfiltdup-" + std::to_string(getpid()));
    ASSERT_EQ(runCheck(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");

    /* the positions' own membership of Big, Euro and Long, in the file's order */
    std::string want = "InstID,NFilters,Big,Euro,Long\n";
    size_t listed = 0;
    for (const auto& p : csvRows(work / "data" / "positions.csv")) {
        const int big = std::stod(p.at("NOTIONAL")) >= 4000000 ? 1 : 0;
        const int euro = p.at("CURRENCY") == "EUR" ? 1 : 0;
        const int lng = std::stod(p.at("MATURITY")) > 5 ? 1 : 0;
        const int n = big + euro + lng;
        if (n < 2) continue;
        ++listed;
        want += p.at("INSTID") + "," + std::to_string(n) + "," + std::to_string(big) + "," + std::to_string(euro) +
                "," + std::to_string(lng) + "\n";
    }
    ASSERT_GT(listed, 2u) << "the fixture lists positions of both counts";
    EXPECT_NE(want.find(",3,1,1,1\n"), std::string::npos) << "a position in all three";
    EXPECT_EQ(slurp(work / "cube" / "dup.csv"), want);

    /* a filter that does not parse and a name the environment lacks: the columns, no row, the status logged */
    EXPECT_EQ(slurp(work / "cube" / "dupbad.csv"), "InstID,NFilters,Long,Bad,Nosuch\n");
    EXPECT_NE(log.find("[975-602]"), std::string::npos) << log;
    EXPECT_NE(log.find("6 Nosuch"), std::string::npos) << log;
    const size_t status = log.find("[975-832]");
    ASSERT_NE(status, std::string::npos) << log;
    EXPECT_NE(log.find("): 3", status), std::string::npos) << "the last filter that failed, by its place\n" << log;
    EXPECT_NE(log.find("Step ended: TAVREL return code 0"), std::string::npos) << log;

    /* a third group's table has the columns and rows of its own check, in the statement's order */
    std::string both = "InstID,NFilters,Euro,Big\n";
    for (const auto& p : csvRows(work / "data" / "positions.csv"))
        if (p.at("CURRENCY") == "EUR" && std::stod(p.at("NOTIONAL")) >= 4000000) both += p.at("INSTID") + ",2,1,1\n";
    EXPECT_EQ(slurp(work / "cube" / "dup2.csv"), both);
    if (!HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioFilterCheckGrid, OnThreeHostsTheCheckTablesAreThoseOfOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path one = fs::temp_directory_path() / ("bondfiltdup-one-" + std::to_string(getpid()));
    const fs::path grid = fs::temp_directory_path() / ("bondfiltdup-grid-" + std::to_string(getpid()));
    ASSERT_EQ(runCheck(one, ""), 0) << slurp(one / "run.log");
    ASSERT_EQ(runCheck(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    for (const char* table : {"dup.csv", "dupbad.csv", "dup2.csv"}) {
        SCOPED_TRACE(table);
        const std::string want = slurp(one / "cube" / table), got = slurp(grid / "cube" / table);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got.substr(0, got.find('\n')), want.substr(0, want.find('\n'))) << "the header";
        EXPECT_EQ(sortedLines(grid / "cube" / table), sortedLines(one / "cube" / table)) << got;
    }
    if (!HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

}  // namespace
