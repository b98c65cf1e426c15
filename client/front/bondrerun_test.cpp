/*
** The bond portfolio example run a second time through quvirel, in the
** folder of a good first run: a rerun as it stands (the PRICE step refused
** as the cube exists), a PRICE step that fails for another reason, a bad
** EXPORT, each followed by the exports and the QUERY step of the program:
** the program stops at the failure with that failure's exit status, names
** what it does not run, and leaves every output file of the first run as
** it was. Under NOERRORSTOP it goes on as before; a warning goes on too.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "loglines_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

const char* const kOutputs[] = {"cube/prices.csv", "cube/values.csv", "cube/stat95.csv", "cube/stat99.csv"};

/* One output file as the first run left it: its bytes and its time of change. */
struct Output {
    std::string bytes;
    struct timespec changed = {};
};

Output outputOf(const fs::path& path) {
    Output o;
    struct stat sb = {};
    if (::stat(path.c_str(), &sb) == 0) o.changed = sb.st_mtim;
    o.bytes = slurp(path);
    return o;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The 1-based line of the program where text begins, 0 when it is not there. */
int lineOf(const std::string& program, const std::string& text) {
    const size_t at = program.find(text);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<int>(std::count(program.begin(), program.begin() + static_cast<long>(at), '\n'));
}

/* The texts of the log's lines naming a statement as not run. */
std::vector<std::string> notRun(const std::string& log) {
    return linesAfter(log, "WARNING: [990-18] Not run, as a step or statement before it failed: ");
}

struct RerunCase {
    const char* what;
    bool removeCube;  /* the first run's cube removed before the second run */
    const char* from; /* the second run's program with from replaced by to (none when empty) */
    const char* to;
    bool goOn;                /* OPTIONS NOERRORSTOP before the program */
    int status;               /* exit status of the second run */
    const char* message;      /* a text of its log */
    const char* firstSkipped; /* the statement of the program the skipped ones begin with, or null */
    bool rewritten;           /* the output files are written again (else they are left as they were) */
};

TEST(BondPortfolioRerun, AFailedStepStopsTheProgramAndLeavesTheOutputOfTheFirstRun) {
    const RerunCase cases[] = {
        {"a rerun as it stands", false, "", "", false, 112,
         "ERROR: [975-47] The cube exists already and is left as it is (cube): cube/bonds.rskcdesc",
         "EXPORT TABLE mkt.prices", false},
        {"a PRICE step without its position table", true, "INSTDATA=mkt.positions", "INSTDATA=mkt.nosuch", false, 108,
         "NOTE: [990-7] Step ended: TAVREL return code 1008", "EXPORT TABLE mkt.prices", false},
        {"a bad EXPORT", true, "EXPORT TABLE mkt.prices TO", "EXPORT TABLE mkt.nosuch TO", false, 120,
         "ERROR: [990-11] The table or file cannot be used: MKT.nosuch cannot be opened", "EXPORT TABLE mkt.values",
         false},
        /* under NOERRORSTOP the exports write the tables of the first run again, and the QUERY step fails without its cube */
        {"a PRICE step without its position table under NOERRORSTOP", true, "INSTDATA=mkt.positions",
         "INSTDATA=mkt.nosuch", true, 112, "NOTE: [990-13] Table exported: MKT.prices: 11268 rows to cube/prices.csv",
         nullptr, true},
        {"a PRICE step ending with a warning", true, "PROJECT=BONDRUN", "PROJECT=BONDRUN SEED=7", false, 4,
         "NOTE: [990-7] Step ended: TAVREL return code 4", nullptr, true},
    };
    for (const RerunCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = fs::temp_directory_path() / ("bondrerun-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
        std::vector<Output> first;
        for (const char* f : kOutputs) {
            first.push_back(outputOf(work / f));
            ASSERT_FALSE(first.back().bytes.empty()) << f;
        }
        if (c.removeCube) {
            fs::remove(work / "cube" / "bonds.rskcdesc");
            for (const auto& e : fs::directory_iterator(work / "cube"))
                if (e.path().filename().string().rfind("files_", 0) == 0) fs::remove(e.path());
        }
        const fs::path qv = work / "bond-portfolio.qv";
        if (c.from[0] != '\0') {
            ASSERT_TRUE(edit(qv, c.from, c.to)) << "the example no longer reads as expected";
        }
        std::string program = slurp(qv);
        if (c.goOn) {
            program = "OPTIONS NOERRORSTOP;\n" + program;
            std::ofstream(qv, std::ios::binary | std::ios::trunc) << program;
        }
        const int w = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(w)) << log;
        EXPECT_EQ(WEXITSTATUS(w), c.status) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        /* the statements behind the failure, each named with its line */
        std::vector<std::string> skipped;
        if (c.firstSkipped != nullptr) {
            const int from = lineOf(program, c.firstSkipped);
            ASSERT_GT(from, 0);
            for (const char* s : {"EXPORT TABLE mkt.prices", "EXPORT TABLE mkt.values", "TAVREL TASK=QUERY",
                                  "EXPORT TABLE mkt.stat95", "EXPORT TABLE mkt.stat99"}) {
                /* (the bad EXPORT stands in place of the first) */
                const int line = lineOf(program, s);
                if (line >= from)
                    skipped.push_back(std::string(s, std::string(s).find(' ')) + " (line " + std::to_string(line) +
                                      ")");
            }
        }
        EXPECT_EQ(notRun(log), skipped) << log;
        for (size_t k = 0; k < first.size(); ++k) {
            SCOPED_TRACE(kOutputs[k]);
            const Output now = outputOf(work / kOutputs[k]);
            /* the same prices and tables: the first run's left as they were, or written again */
            EXPECT_EQ(now.bytes, first[k].bytes);
            EXPECT_EQ(sameTime(now.changed, first[k].changed), !c.rewritten);
        }
        fs::remove_all(work);
    }
}

}  // namespace
