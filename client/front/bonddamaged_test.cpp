/*
** A damaged cube through quvirel: the bond portfolio example priced once,
** then each file of its cube (the descriptor and every slice file that
** holds bytes) cut to nothing, to half and by its last byte, and the
** market states by one whole state, each in a copy of the priced folder
** that the example's QUERY step then reads. Every cut fails the step with
** the failed-file code, an error line that names the file and the block
** it cannot hold, and no statistics rows; the intact copy answers its
** three rows.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The example's program from its first line to its LIBRARY statements, then its queries and their exports. */
bool writeQueryProgram(const fs::path& work) {
    const std::string program = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t libs = program.find("LIBRARY mkt 'data';\n");
    const size_t query = program.find("/* the queries of the cube");
    if (libs == std::string::npos || query == std::string::npos) return false;
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
        << program.substr(0, libs + 20) << program.substr(query);
    return true;
}

/* A copy of the priced folder at work whose program is the example's QUERY step. */
void queryCopyOf(const fs::path& priced, const fs::path& work) {
    fs::remove_all(work);
    fs::copy(priced, work, fs::copy_options::recursive);
    fs::remove(work / "run.log");
    ASSERT_TRUE(writeQueryProgram(work)) << "the example no longer reads as expected";
}

/* The lines of the file at path (none when it is not there). */
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/*
** The example's QUERY step on the damaged copy at work, run with the
** settings env: it fails with the failed-file code, an error names the
** file (name) and, in the same line (oneLine) or the next, the block, and
** no statistics table holds a row.
*/
void expectFailedQuery(const fs::path& work, const std::string& env, const std::string& name, const std::string& block,
                       bool oneLine) {
    const int status = runCopy(work, env);
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_NE(WEXITSTATUS(status), 0) << log;
    EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ERROR:", 0) == 0) errors.push_back(line);
    bool named = false;
    for (size_t k = 0; k < errors.size() && !named; ++k) {
        const std::string& why = oneLine || k + 1 == errors.size() ? errors[k] : errors[k + 1];
        named = errors[k].find(name) != std::string::npos && why.find(block) != std::string::npos;
    }
    EXPECT_TRUE(named) << "no error names " << name << " and " << block << "\n" << log;
    /* nothing wrong is answered: a statistics table, where one is written, holds no rows */
    for (const char* table : {"stat95.csv", "stat99.csv"})
        EXPECT_LE(linesOf(work / "cube" / table).size(), 1u) << table << "\n" << log;
}

/* The example priced once; each case works on a copy of the priced folder. */
class BondDamagedCube : public ::testing::Test {
  protected:
    static fs::path priced;
    static int pricedRc;

    static void SetUpTestSuite() {
        priced = fs::temp_directory_path() / ("bonddamaged-priced-" + std::to_string(getpid()));
        pricedRc = runExample(priced, "", "", "", true);
    }
    static void TearDownTestSuite() { fs::remove_all(priced); }

    static void queryCopy(const fs::path& work) { queryCopyOf(priced, work); }
};

fs::path BondDamagedCube::priced;
int BondDamagedCube::pricedRc = -1;

TEST_F(BondDamagedCube, TheIntactCubeAnswersItsRows) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const fs::path work = fs::temp_directory_path() / ("bonddamaged-intact-" + std::to_string(getpid()));
    queryCopy(work);
    EXPECT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    EXPECT_EQ(linesOf(work / "cube" / "stat95.csv").size(), 4u) << "a header, the portfolio and two types";
    EXPECT_EQ(linesOf(work / "cube" / "stat99.csv").size(), 4u);
    fs::remove_all(work);
}

TEST_F(BondDamagedCube, EveryCutFileFailsTheQueryNamingItsFileAndBlock) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const fs::path cube = priced / "cube";
    /* the files of the cube: its descriptor and one file per slice kept, found by their endings */
    struct File {
        const char* kind;
        const char* ending;
        const char* firstBlock; /* named when the file holds nothing */
        const char* cutBlock;   /* named when it is cut to half or by its last byte */
        bool oneLine;           /* the file and the block in one line, else in two lines of the failure */
    };
    const File files[] = {
        {"descriptor", ".rskcdesc", "Item store invalid", "Item store invalid", false},
        {"level map", "_levmap", "LEVEL_KEYS block", "CC_REZU block", true},
        {"market states", "_mktsts", "STATES block", "STATES block", true},
        {"prices", "_price", "PRICES block", "PRICES block", true},
    };
    /* this example keeps neither positions nor delta-normal parameters: those two files stay empty */
    const char* emptyFiles[] = {"_pos", "_params"};
    size_t cubeFiles = 0;
    for (const auto& e : fs::directory_iterator(cube))
        if (e.is_regular_file() && e.path().extension() != ".csv") ++cubeFiles;
    EXPECT_EQ(cubeFiles, std::size(files) + std::size(emptyFiles)) << "the cube holds a file this test does not cut";
    for (const char* ending : emptyFiles) {
        const fs::path f = fileEndingWith(cube, ending);
        ASSERT_FALSE(f.empty()) << ending;
        EXPECT_EQ(fs::file_size(f), 0u) << f;
    }
    struct Cut {
        const char* what;
        uint64_t (*length)(uint64_t size);
        bool empty;
    };
    const Cut cuts[] = {
        {"to nothing", [](uint64_t) { return uint64_t{0}; }, true},
        {"to half", [](uint64_t size) { return size / 2; }, false},
        {"by its last byte", [](uint64_t size) { return size - 1; }, false},
    };
    for (const File& file : files) {
        const fs::path original = fileEndingWith(cube, file.ending);
        ASSERT_FALSE(original.empty()) << file.kind;
        const uint64_t size = fs::file_size(original);
        ASSERT_GT(size, 16u) << file.kind;
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(file.kind) + " cut " + cut.what);
            const fs::path work = fs::temp_directory_path() / ("bonddamaged-" + std::to_string(getpid()));
            queryCopy(work);
            const fs::path target = work / "cube" / original.filename();
            fs::resize_file(target, cut.length(size));
            expectFailedQuery(work, "", original.filename().string(), cut.empty ? file.firstBlock : file.cutBlock,
                              file.oneLine);
            fs::remove_all(work);
        }
    }
    /* a slice file that is gone: the open names it and the step fails, without a crash */
    for (const File& file : files) {
        if (std::string(file.ending) == ".rskcdesc") continue;
        SCOPED_TRACE(std::string(file.kind) + " removed");
        const fs::path original = fileEndingWith(cube, file.ending);
        const fs::path work = fs::temp_directory_path() / ("bonddamaged-gone-" + std::to_string(getpid()));
        queryCopy(work);
        fs::remove(work / "cube" / original.filename());
        expectFailedQuery(work, "", original.filename().string(), "Unable to open", true);
        fs::remove_all(work);
    }
    /* the market states cut by one whole state: only the run's state count tells it from a shorter run's file */
    const fs::path states = fileEndingWith(cube, "_mktsts");
    const std::string bytes = slurp(states);
    ASSERT_GE(bytes.size(), 16u);
    int32_t S = 0;
    std::memcpy(&S, bytes.data(), 4);
    ASSERT_GT(S, 0);
    const fs::path work = fs::temp_directory_path() / ("bonddamaged-state-" + std::to_string(getpid()));
    queryCopy(work);
    fs::resize_file(work / "cube" / states.filename(), bytes.size() - 8 * static_cast<uint64_t>(S));
    expectFailedQuery(work, "", states.filename().string(), "STATES block", true);
    fs::remove_all(work);
}

/*
** A cube that keeps its positions (DISTRIBUTE_POSITIONS=YES): its
** positions file cut to nothing, to half and by its last byte fails the
** query as the other files do; its level map counts the kept positions, so
** an empty positions file is not taken for one the run did not keep.
*/
TEST(BondDamagedCubeKept, ACutPositionsFileFailsTheQueryNamingItsFileAndBlock) {
    const fs::path priced = fs::temp_directory_path() / ("bonddamaged-kept-" + std::to_string(getpid()));
    ASSERT_EQ(
        runExample(priced, "", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true),
        0)
        << slurp(priced / "run.log");
    const fs::path original = fileEndingWith(priced / "cube", "_pos");
    ASSERT_FALSE(original.empty());
    const uint64_t size = fs::file_size(original);
    ASSERT_GT(size, 16u);
    const struct Case {
        uint64_t length;
        const char* block;
    } cases[] = {{0, "POSITIONS block"}, {size / 2, "POSITIONS block"}, {size - 1, "SCEN_CF block"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        const fs::path work = fs::temp_directory_path() / ("bonddamaged-kept-q-" + std::to_string(getpid()));
        queryCopyOf(priced, work);
        fs::resize_file(work / "cube" / original.filename(), k.length);
        expectFailedQuery(work, "", original.filename().string(), k.block, true);
        fs::remove_all(work);
    }
    fs::remove_all(priced);
}

/*
** On three ranks on three hosts: the example priced there once, then one
** Captain's level map cut to half, its price file by its last byte and its
** market states to nothing, each in a copy queried there. The Captain's
** failure reaches the step as on one process.
*/
TEST(BondDamagedCubeGrid, OnThreeHostsACaptainsCutFileFailsTheQueryNamingItsFileAndBlock) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path priced = fs::temp_directory_path() / ("bonddamaged-grid-priced-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(priced, env, "", "", true), 0) << slurp(priced / "run.log") << slurp(priced / "run.out");
    const struct Case {
        const char* ending;
        bool empty; /* cut to nothing, else to half or by the last byte */
        bool half;
        const char* block;
    } cases[] = {
        {"_levmap", false, true, "CC_REZU block"},
        {"_price", false, false, "PRICES block"},
        {"_mktsts", true, false, "STATES block"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ending);
        /* the last Captain's file of that kind (the files of every Captain are named by its rank) */
        fs::path original;
        for (const auto& e : fs::directory_iterator(priced / "cube")) {
            const std::string n = e.path().filename().string();
            if (n.size() > std::strlen(k.ending) &&
                n.compare(n.size() - std::strlen(k.ending), std::string::npos, k.ending) == 0 &&
                (original.empty() || n > original.filename().string()))
                original = e.path();
        }
        ASSERT_FALSE(original.empty());
        const fs::path work = fs::temp_directory_path() / ("bonddamaged-grid-" + std::to_string(getpid()));
        queryCopyOf(priced, work);
        const uint64_t size = fs::file_size(original);
        ASSERT_GT(size, 16u);
        fs::resize_file(work / "cube" / original.filename(), k.empty ? 0 : k.half ? size / 2 : size - 1);
        expectFailedQuery(work, env, original.filename().string(), k.block, true);
        fs::remove_all(work);
    }
    fs::remove_all(priced);
}

}  // namespace
