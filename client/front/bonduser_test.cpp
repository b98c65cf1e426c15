/*
** A user's own changes to the bond portfolio example through quvirel, each
** a mistake that used to give a plausible result with exit status 0: a
** position variable the engine applies (Holding, ShortPosition), a query of
** a cube without PL, a character class variable of the user's own, an
** environment base case that is not the run's, a missing _RISKCUR library.
** Each case checks the message, the exit status and the figure the run
** gives (or that it gives none).
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

// Splits at every comma with no notion of quotes. An empty field in the middle is kept but one
// after a final comma is not: "a,,b" gives three fields, "a,b," gives two.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) out.push_back(f);
    return out;
}

/* The position file with a column named name whose rows take the values in turn. */
void addColumn(const fs::path& path, const std::string& name, const std::vector<std::string>& values) {
    // The whole file is gathered in memory first, because the same path is rewritten below. Row 0
    // is the header and takes the column's name; with the values 2, 3, 0 the data rows 1 to 4 take
    // 2, 3, 0, 2. Blank lines are dropped but still advance the row number.
    std::ifstream in(path, std::ios::binary);
    std::string text, line;
    for (size_t row = 0; std::getline(in, line); ++row)
        if (!line.empty()) text += line + "," + (row == 0 ? name : values[(row - 1) % values.size()]) + "\n";
    in.close();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The text goes in exactly as given, so each row must bring its own line end, and a file not
// ending in one would have its last row run into the first new row.
void append(const fs::path& path, const std::string& lines) {
    std::ofstream(path, std::ios::binary | std::ios::app) << lines;
}

/* The VALUE of the position id in the run's cube/values.csv; NaN when the file or the row is not there. */
double valueOf(const fs::path& work, const std::string& id) {
    std::ifstream in(work / "cube" / "values.csv");
    std::string line;
    if (!std::getline(in, line)) return std::nan("");
    const std::vector<std::string> head = fields(line);
    // The columns are looked up by their header names, so their order in the file does not matter.
    size_t idCol = 0, valueCol = 0;
    for (size_t c = 0; c < head.size(); ++c) {
        if (head[c] == "InstID") idCol = c;
        if (head[c] == "VALUE") valueCol = c;
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        // Rows too short to reach the VALUE column are passed over, and the first row with the id
        // decides the result.
        if (f.size() <= valueCol || f[idCol] != id) continue;
        char* end = nullptr;
        // When no number can be read, strtod leaves end at the start of the text, which is how a
        // missing value is told from a real 0. The NaN then fails EXPECT_NEAR and EXPECT_EQ alike,
        // so a lost row cannot pass as a figure.
        const double v = std::strtod(f[valueCol].c_str(), &end);
        return end != f[valueCol].c_str() ? v : std::nan(""); /* "." is a missing value */
    }
    return std::nan("");
}

/* The data rows of an exported table of the run (0 when it was not written). */
int32_t rowsOf(const fs::path& csv) {
    std::ifstream in(csv);
    // Starting at -1 discounts the header: a header and three rows give 3, a header alone gives 0.
    // An absent or empty file stays at -1 and is turned into 0, so the count alone does not tell
    // those from a table without rows.
    int32_t n = -1;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ++n;
    return n < 0 ? 0 : n;
}

/* A user's change to a copy of the example, and what the run says and gives. */
struct UserCase {
    const char* what;
    // A plain function pointer, so the lambdas in the tables cannot capture anything; all they
    // know of the run is the folder they are handed.
    void (*change)(const fs::path& work);
    const char* says;  /* a line fragment of the log, "" for none */
    const char* never; /* a message that must not be in the log, "" for none */
    // The exact exit status expected, so a run that ends with a warning (4) is told apart from one
    // that is refused (112 or 120).
    int exit;
    /* the figure the run gives, checked against the example's own pricing */
    void (*figure)(const fs::path& work, const Example& ex);
};

const char kHoldingNote[] =
    "NOTE: [975-5180] The engine multiplies every value a method gives by this position "
    "variable, and prices no position where it is 0; a method must not multiply by it itself "
    "(variable): Holding";

void holdingColumn(const fs::path& w) {
    // The first three positions hold 2, 3 and 0 units, which the figures for B01, B02 and B03 rely
    // on.
    addColumn(w / "data" / "positions.csv", "HOLDING", {"2", "3", "0"});
    // The variable takes two entries: its declaration here, where K1 makes it numeric, and below
    // the row that ties the variable Holding to the table column HOLDING.
    append(w / "environment" / "JQX_VARIABLE.csv", "Holding,Units held,K1,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n");
    append(w / "environment" / "JQX_DS_INSTRUMENT_ITEM.csv", "PORTFOLIO,Holding,HOLDING\n");
}

void shortColumn(const fs::path& w) {
    // The flag alternates, so B01 is short and B02 is not, and one run shows both the turned and
    // the unturned sign.
    addColumn(w / "data" / "positions.csv", "SHORTPOSITION", {"1", "0"});
    append(w / "environment" / "JQX_VARIABLE.csv", "ShortPosition,Short flag,K1,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n");
    append(w / "environment" / "JQX_DS_INSTRUMENT_ITEM.csv", "PORTFOLIO,ShortPosition,SHORTPOSITION\n");
}

void underlyingColumn(const fs::path& w) {
    addColumn(w / "data" / "positions.csv", "UNDERLYING", {"ISS1", "ISS2"});
    append(w / "environment" / "JQX_VARIABLE.csv", "Underlying,Issuer,K2,D2,R3,8,,,IT0,ML0,CT0,RU0,SM0\n");
    append(w / "environment" / "JQX_DS_INSTRUMENT_ITEM.csv", "PORTFOLIO,Underlying,UNDERLYING\n");
    // A character column also has to be named in the program's COLUMNS= list. It goes first there
    // although addColumn put it last in the file. A failed ASSERT leaves only this function;
    // runCases checks for that afterwards.
    ASSERT_TRUE(edit(w / "bond-portfolio.qv", "COLUMNS=(INSTID $ 8,", "COLUMNS=(UNDERLYING $ 8, INSTID $ 8,"));
    ASSERT_TRUE(edit(w / "bond-portfolio.qv", "CROSSCLASSVARS InstType InstID Currency;",
                     "CROSSCLASSVARS InstType InstID Currency Underlying;"));
    // The pattern spans the whole query block, up to its RUN, so that the class variable and the
    // query using it are added together. That third query brings the two issuer rows the case
    // counts.
    ASSERT_TRUE(edit(w / "bond-portfolio.qv",
                     "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n"
                     "  QUERY 'By instrument type' InstType;\nRUN;",
                     "  CROSSCLASSVARS InstType Underlying;\n  QUERY 'Portfolio';\n"
                     "  QUERY 'By instrument type' InstType;\n  QUERY 'By issuer' Underlying;\nRUN;"));
}

const UserCase kPositionCases[] = {
    {"a Holding column: applied once by the engine", &holdingColumn, kHoldingNote, "", 0,
     [](const fs::path& w, const Example& ex) {
         // want's first index counts bonds from 0, so B01 is bond 0, and its second index 1 is the
         // base case. The tolerance is relative: a price of 100 must come out as 200 within
         // 0.0001.
         EXPECT_NEAR(valueOf(w, "B01"), 2 * ex.want(0, 1), 1e-6 * ex.want(0, 1));
         EXPECT_NEAR(valueOf(w, "B02"), 3 * ex.want(1, 1), 1e-6 * ex.want(1, 1));
         EXPECT_EQ(valueOf(w, "B03"), 0.0); /* holding 0: not priced, value 0 */
     }},
    {"a method that multiplies by Holding as well gets the product twice, and the note says why",
     [](const fs::path& w) {
         holdingColumn(w);
         // The method now returns pv * 2 for B01 and the engine multiplies by 2 again, hence the
         // factor 4 expected below.
         ASSERT_TRUE(edit(w / "bond.mth", "_value_ = pv;", "_value_ = pv * holding;"));
     },
     kHoldingNote, "", 0,
     [](const fs::path& w, const Example& ex) {
         EXPECT_NEAR(valueOf(w, "B01"), 4 * ex.want(0, 1), 1e-6 * ex.want(0, 1));
     }},
    {"a ShortPosition column turns the sign of the flagged positions", &shortColumn,
     "NOTE: [975-5181] The engine turns the sign of every value of a position where this position variable is "
     "neither 0 nor missing; a method must not turn it itself (variable): ShortPosition",
     "975-5180", 0,
     [](const fs::path& w, const Example& ex) {
         EXPECT_NEAR(valueOf(w, "B01"), -ex.want(0, 1), 1e-6 * ex.want(0, 1));
         EXPECT_NEAR(valueOf(w, "B02"), ex.want(1, 1), 1e-6 * ex.want(1, 1));
     }},
    {"the example as it is: no note of a position variable, nor of the base case", [](const fs::path&) {}, "",
     "975-518", 0,
     [](const fs::path& w, const Example& ex) {
         // This case forbids the bare prefix 975-518, which rules out the notes 5180, 5181 and
         // 5184 and the warning 5185 with one search.
         EXPECT_NEAR(valueOf(w, "B01"), ex.want(0, 1), 1e-6 * ex.want(0, 1));
         // One row for the portfolio and one for each of the two instrument types.
         EXPECT_EQ(rowsOf(w / "cube" / "stat95.csv"), 3);
     }},
};

const UserCase kRunCases[] = {
    {"a pricing step without OUTVARS ADD=(PL): its queries warn and write no row",
     [](const fs::path& w) { ASSERT_TRUE(edit(w / "bond-portfolio.qv", "  OUTVARS ADD=(PL);\n", "")); },
     "WARNING: [975-5185] The query's statistics have no variable to read: the cube holds only each position's "
     "value, and the statistics are of its profit and loss, PL; price the cube with OUTVARS ADD=(PL) (length, "
     "label): 18 By instrument type",
     "", 4, [](const fs::path& w, const Example&) { EXPECT_EQ(rowsOf(w / "cube" / "stat95.csv"), 0); }},
    {"a character position variable of the user's own is a class variable", &underlyingColumn, "", "975-829", 0,
     [](const fs::path& w, const Example& ex) {
         // Classifying by issuer must leave the price itself as it was.
         EXPECT_NEAR(valueOf(w, "B01"), ex.want(0, 1), 1e-6 * ex.want(0, 1));
         /* the portfolio, its two types and its two issuers */
         EXPECT_EQ(rowsOf(w / "cube" / "stat95.csv"), 5);
     }},
    {"a class variable the environment lacks is refused naming it and what to declare",
     [](const fs::path& w) {
         // The name is added to the class variables only, without the declaration, mapping and
         // column that underlyingColumn supplies.
         ASSERT_TRUE(edit(w / "bond-portfolio.qv", "CROSSCLASSVARS InstType InstID Currency;",
                          "CROSSCLASSVARS InstType InstID Currency Issuer;"));
     },
     "ERROR: [975-829] The name cannot be a class variable: it is no position variable of the environment (declare "
     "it in JQX_VARIABLE with kind K1, numeric, or K2 or K10, character, and give the positions table a column of "
     "that name), or it is Holding, ShortPosition or ALPosition, which the engine applies to every value "
     "(variable): Issuer",
     "", 120, [](const fs::path& w, const Example&) { EXPECT_FALSE(fs::exists(w / "cube" / "values.csv")); }},
    {"an environment base case other than the states' BASECASE row is noted; the run prices under the row",
     [](const fs::path& w) { ASSERT_TRUE(edit(w / "data" / "basecase.csv", ",0.0235,", ",0.0335,")); },
     "NOTE: [975-5184] The run's base case is the states table's BASECASE row, and the environment's base-case "
     "table differs from it; the first market variable that differs is named (base-case table, states table, "
     "variable, the run's value, the table's value): MKT.BASECASE MKT.STATES EUR_Z5Y 0.0235 0.0335",
     "", 0,
     [](const fs::path& w, const Example& ex) { EXPECT_NEAR(valueOf(w, "B01"), ex.want(0, 1), 1e-6 * ex.want(0, 1)); }},
    {"no _RISKCUR library: the export says which library to assign",
     [](const fs::path& w) { ASSERT_TRUE(edit(w / "bond-portfolio.qv", "LIBRARY _riskcur 'riskcur';\n", "")); },
     "ERROR: The library _RISKCUR, which keeps the working copy of an open environment, is not assigned: assign it "
     "to a folder first, as in LIBRARY _riskcur 'riskcur';",
     "", 112, [](const fs::path& w, const Example&) { EXPECT_FALSE(fs::exists(w / "cube" / "values.csv")); }},
};

void runCases(const char* tag, const UserCase* cases, size_t count) {
    const Example ex;
    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path work = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(getpid()));
    for (size_t i = 0; i < count; ++i) {
        const UserCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh copy, so no change or output of an earlier case carries
        // over and the order of the table does not matter.
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        c.change(work);
        // An ASSERT that fails inside change returns from change alone. Without this check the run
        // would go ahead on an example that was not edited as the case intends.
        if (::testing::Test::HasFatalFailure()) return;
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        // The status is in the form wait gives, so the exit code may be read only once the process
        // is known to have ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << log;
        if (*c.says != '\0') {
            EXPECT_NE(log.find(c.says), std::string::npos) << c.says << "\n" << log;
        }
        // An empty text is found at position 0 of any log, so without this guard every case that
        // forbids nothing would fail.
        if (*c.never != '\0') {
            EXPECT_EQ(log.find(c.never), std::string::npos) << log;
        }
        // Reached even when the status or log checks failed, since those are EXPECTs, so one run
        // reports all its differences.
        c.figure(work, ex);
    }
    // After a failure the folder stays for reading; it holds the last case that was run.
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondUserPortfolio, ThePositionVariablesTheEngineAppliesAreNotedAndAppliedOnce) {
    runCases("bonduser-pos", kPositionCases, std::size(kPositionCases));
}

TEST(BondUserPortfolio, EachMistakeOfARunIsToldWithItsStatusAndTheFigureItGives) {
    // A tag of its own keeps this folder apart from the other test's when both run in one process
    // and share its id.
    runCases("bonduser-run", kRunCases, std::size(kRunCases));
}

}  // namespace
