/*
** The bond portfolio example as a joined cube through quvirel: its
** positions split in two halves, each priced into a cube of its own, and
** the two cubes joined by a JOINCUBES step.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The example's positions split: the first half into data/posa.csv, the rest into data/posb.csv. */
bool splitPositions(const fs::path& work) {
    std::stringstream in(slurp(work / "data" / "positions.csv"));
    std::string header, line;
    if (!std::getline(in, header)) return false;
    std::vector<std::string> rows;
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(line);
    if (rows.size() < 2) return false;
    std::ofstream a(work / "data" / "posa.csv", std::ios::binary), b(work / "data" / "posb.csv", std::ios::binary);
    a << header << "\n";
    b << header << "\n";
    for (size_t i = 0; i < rows.size(); ++i) (i < rows.size() / 2 ? a : b) << rows[i] << "\n";
    return true;
}

/* The pricing step of one half into its cube. */
std::string priceStep(const std::string& table, const std::string& cube) {
    return "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt." + table + " DATA=mkt.states\n"
           "       CUBE='cube/" + cube + "' FILESPREFIX='cube/" + cube + "files';\n"
           "  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\n  PERFORMANCE NTHREADS=4;\nRUN;\nQUIT;\n";
}

/*
** A copy of the example at work whose program prices the two halves into
** cube/a and cube/b, joins them into cube/ab with join, then runs query
** on the joined cube (tables exported by the caller's text).
*/
bool writeJoinCopy(const fs::path& work, const std::string& join, const std::string& query) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    if (!splitPositions(work)) return false;
    fs::create_directories(work / "cube" / "afiles");
    fs::create_directories(work / "cube" / "bfiles");
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t step = program.find("TAVREL TASK=PRICE");
    if (step == std::string::npos) return false;
    program.erase(step);
    const std::string imports =
        "IMPORT TABLE mkt.posa FROM 'data/posa.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n"
        "IMPORT TABLE mkt.posb FROM 'data/posb.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);\n";
    program += imports + priceStep("posa", "a") + priceStep("posb", "b") + join + query;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

const char kJoin[] = "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n";

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/*
** The two halves joined: the JOINCUBES step ends with 0 and writes the
** joined descriptor once; joining into its name again is refused (message
** 47) and so is a join that names a joined cube as a sub-cube (377, then
** 173), and neither writes a cube. A query of the joined cube is refused
** by name before the grid is used: the grid loads the joined cube, but its
** Captains do not sum over the sub-cubes yet.
*/
TEST(BondPortfolioJoin, TheHalvesAreJoinedOnceAndTheJoinedCubesQueriesAreRefusedByName) {
    const fs::path work = fs::temp_directory_path() / ("bondjoin-" + std::to_string(getpid()));
    ASSERT_TRUE(writeJoinCopy(work, kJoin,
                              std::string(kJoin) +
                                  "TAVREL TASK=JOINCUBES CUBE='cube/abc' SUBCUBES=('cube/ab' 'cube/a');\nRUN;\nQUIT;\n"
                                  "TAVREL TASK=QUERY CUBE='cube/ab';\n  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n"
                                  "  QUERY 'Portfolio';\nRUN;\nQUIT;\n"))
        << "the example no longer reads as expected";
    runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(countOf(log, "Cubes joined into (cube): cube/ab.rskcdesc"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-47]"), 1u) << "the second join into cube/ab\n" << log;
    EXPECT_EQ(countOf(log, "[975-377]"), 1u) << log;
    EXPECT_EQ(countOf(log, "[975-173]"), 1u) << log;
    EXPECT_TRUE(fs::exists(work / "cube" / "ab.rskcdesc"));
    EXPECT_FALSE(fs::exists(work / "cube" / "abc.rskcdesc"));
    EXPECT_EQ(countOf(log, "Statement not available in this build: queries of a joined cube"), 1u) << log;
    EXPECT_EQ(countOf(log, "Running the grid in this process"), 2u) << "only the two pricing steps use the grid\n" << log;
    EXPECT_EQ(countOf(log, "Step ended: TAVREL return code 0"), 3u) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

}  // namespace
