/*
** The environment import's checks through quvirel on copies of the bond
** portfolio example, one cell of one of its environment files changed per
** case: a code no kind knows, a length out of range, a name that is not
** one, a currency, a flag, a reference to a method or variable the
** environment does not have. Each is refused with the file, the row, the
** column and the value; the program ends with exit status 120 and nothing
** is imported. A method that cannot price (it reads a name nothing sets, it
** divides by zero) is imported, the unset name noted with its line, and the
** run ends with code 4, warning once of the positions it left unpriced with
** the method's first operation that gave no value.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream cells(line);
    std::string f;
    while (std::getline(cells, f, ',')) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

/*
** The file at path with column's cell of the row whose first field is key set to value; a column the
** header lacks is added at its end, empty in the other rows. False when the row is not there.
*/
bool setCell(const fs::path& path, const std::string& key, const std::string& column, const std::string& value) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(split(line));
    in.close();
    size_t c = 0;
    while (c < rows[0].size() && rows[0][c] != column) ++c;
    if (c == rows[0].size()) rows[0].push_back(column);
    bool found = false;
    for (size_t r = 1; r < rows.size(); ++r) {
        rows[r].resize(rows[0].size());
        if (rows[r][0] == key && !found) {
            rows[r][c] = value;
            found = true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out << (i > 0 ? "," : "") << r[i];
        out << "\n";
    }
    return found;
}

struct Case {
    const char* file; /* of environment/ */
    const char* key;  /* the first field of the row changed (the first such row) */
    const char* column;
    const char* value;
    const char* says; /* the refusal after "file 'environment/FILE' " */
};

const Case kCases[] = {
    {"JQX_VARIABLE.csv", "InstId", "KIND_CD", "K9", "row 1 column 3 (KIND_CD): 'K9' is not a variable kind"},
    {"JQX_VARIABLE.csv", "InstId", "KIND_CD", "X2", "row 1 column 3 (KIND_CD): 'X2' is not a variable kind"},
    {"JQX_VARIABLE.csv", "InstId", "DATATYPE_CD", "D9", "row 1 column 4 (DATATYPE_CD): 'D9' is not a data type"},
    {"JQX_VARIABLE.csv", "Notional", "DATATYPE_CD", "D2",
     "row 4 column 3 (KIND_CD): 'K1' is a numeric kind, and DATATYPE_CD is D2"},
    {"JQX_VARIABLE.csv", "InstId", "ROLE_CD", "R9", "row 1 column 5 (ROLE_CD): 'R9' is not a variable role"},
    {"JQX_VARIABLE.csv", "InstId", "ROLE_CD", "R999", "row 1 column 5 (ROLE_CD): 'R999' is not a variable role"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "INTERPOLATION_TYPE_CD", "IT7",
     "row 13 column 9 (INTERPOLATION_TYPE_CD): 'IT7' is not IT0 to IT6"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "INTERVAL_MEASUREMENT_LEVEL_CD", "ML4",
     "row 13 column 10 (INTERVAL_MEASUREMENT_LEVEL_CD): 'ML4' is not ML0 to ML3"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "COMPUTATION_TYPE_CD", "C0",
     "row 13 column 11 (COMPUTATION_TYPE_CD): 'C0' is not CT and a digit"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "ROLLUP_TYPE_CD", "RUA",
     "row 13 column 12 (ROLLUP_TYPE_CD): 'RUA' is not RU and a digit"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "SETTING_METHOD_TYPE_CD", "SMX",
     "row 13 column 13 (SETTING_METHOD_TYPE_CD): 'SMX' is not SM and a digit"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "LOWER_ENDPOINT_TYPE_CD", "ET5",
     "row 13 column 14 (LOWER_ENDPOINT_TYPE_CD): 'ET5' is not ET0 to ET4"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "UPPER_ENDPOINT_TYPE_CD", "XT1",
     "row 13 column 14 (UPPER_ENDPOINT_TYPE_CD): 'XT1' is not ET0 to ET4"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "EXTRAPOLATION_TYPE_CD", "XT3",
     "row 13 column 14 (EXTRAPOLATION_TYPE_CD): 'XT3' is not XT0 to XT2"},
    {"JQX_VARIABLE.csv", "InstId", "VAR_LENGTH", "-1",
     "row 1 column 6 (VAR_LENGTH): '-1' is not a length from 1 to 32767"},
    {"JQX_VARIABLE.csv", "InstId", "VAR_LENGTH", "100000",
     "row 1 column 6 (VAR_LENGTH): '100000' is not a length from 1 to 32767"},
    {"JQX_VARIABLE.csv", "InstId", "VARIABLE_NM", "Inst Id", "row 1 column 1 (VARIABLE_NM): 'Inst Id' is not a name"},
    {"JQX_VARIABLE.csv", "InstId", "VARIABLE_NM", "1InstId", "row 1 column 1 (VARIABLE_NM): '1InstId' is not a name"},
    {"JQX_VARIABLE.csv", "InstId", "VARIABLE_NM", "Inst\xC3",
     "row 1 column 1 (VARIABLE_NM): 'Inst\xC3' is not UTF-8 text"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "CURRENCY_CD", "EU1", "row 13 column 7 (CURRENCY_CD): 'EU1' is not a currency"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "HOLDING_FLG", "Y", "row 13 column 14 (HOLDING_FLG): 'Y' is not a flag"},
    {"JQX_VARIABLE.csv", "EUR_Z5Y", "BASE_VARIABLE_NM", "EUR_Z4Y",
     "row 13 column 14 (BASE_VARIABLE_NM): 'EUR_Z4Y' names no row of JQX_VARIABLE"},
    {"JQX_INSTRUMENT_ITEM_METHOD.csv", "FIXED_ANNUAL", "INST_ITEM_METHOD_NM", "NOSUCH",
     "row 1 column 2 (INST_ITEM_METHOD_NM): 'NOSUCH' names no method of the method file 'bond.mth'"},
    {"JQX_INSTRUMENT_ITEM_VARIABLE.csv", "FIXED_ANNUAL", "INST_ITEM_VARIABLE_NM", "Nosuch",
     "row 1 column 2 (INST_ITEM_VARIABLE_NM): 'Nosuch' names no row of JQX_VARIABLE"},
    {"JQX_DS_INSTRUMENT_ITEM.csv", "PORTFOLIO", "INSTDATA_ITEM_NM", "InstNo",
     "row 1 column 2 (INSTDATA_ITEM_NM): 'InstNo' names no row of JQX_VARIABLE"},
    {"JQX_DS_MARKET_ITEM.csv", "BASECASE", "MARKETDATA_ITEM_NM", "EUR_Z4Y",
     "row 1 column 2 (MARKETDATA_ITEM_NM): 'EUR_Z4Y' names no row of JQX_VARIABLE"},
};

TEST(BondEnvironmentChecks, EveryBadCellIsRefusedWithItsFileRowColumnAndValueAndNothingIsImported) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondenvcheck-" + std::to_string(getpid()));
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.column + " " + c.value);
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        ASSERT_TRUE(setCell(work / "environment" / c.file, c.key, c.column, c.value));
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_EQ(WEXITSTATUS(status), 120) << log;
        const std::string says =
            std::string("[990-16] The environment cannot be imported: file 'environment/") + c.file + "' " + c.says;
        EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
        EXPECT_EQ(log.find("990-15"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(work / "bonds")) << log;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A method calling a function neither the method language, the method file
** nor the engine has is refused at the import with its line and column in
** the method file; one calling an engine function (the runtime's own list)
** imports.
*/
TEST(BondEnvironmentChecks, AMethodCallingAFunctionNothingDefinesIsRefusedWithItsLineAndColumn) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondenvcall-" + std::to_string(getpid()));
    const struct {
        const char* to;      /* in place of exp(-r * t) */
        const char* refused; /* the function refused; null: imported */
    } cases[] = {{"probnrm(-r * t)", "probnrm"}, {"exp(-r * t) + 0 * rskrand(1)", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        std::string text = slurp(work / "bond.mth");
        const size_t at = text.find("exp(-r * t)");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen("exp(-r * t)"), c.to);
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << text;
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        if (c.refused == nullptr) {
            EXPECT_EQ(log.find("990-16"), std::string::npos) << log;
            EXPECT_TRUE(fs::exists(work / "bonds")) << log;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 120) << log;
        const size_t call = text.find(c.refused);
        const size_t lineStart = text.rfind('\n', call) + 1;
        const std::string says = "[990-16] The environment cannot be imported: method file 'bond.mth' line " +
                                 std::to_string(1 + std::count(text.begin(), text.begin() + long(call), '\n')) +
                                 " column " + std::to_string(call - lineStart + 1) + ": the method BondPrice calls " +
                                 c.refused;
        EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
        EXPECT_FALSE(fs::exists(work / "bonds")) << log;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The example's method with one text replaced, what the import notes of it (empty: nothing) and the
** cause the warning of the unpriced positions gives.
*/
struct MethodCase {
    const char* what;
    const char* from;
    const char* to;
    const char* note;
    const char* cause;
};

const MethodCase kMethodCases[] = {
    {"a name nothing sets", "exp(-r * t)", "exp(-rr * t)",
     "NOTE: The method BondPrice reads rr (line 34 of the method file 'bond.mth'), which it never sets and no "
     "variable of the environment gives: its value is missing.",
     "a missing value (rr has no value) in method BondPrice at 'pv = pv + cash * exp(-rr * t);' (line 34 of its "
     "method file)."},
    {"a division by zero", "cash = coupon;", "cash = coupon / (t - t);", "",
     "a division by zero in method BondPrice at 'cash = coupon / (t - t);' (line 32 of its method file)."},
    {"an argument log does not take", "exp(-r * t)", "exp(log(r - 1))", "",
     "an argument LOG does not take in method BondPrice at 'pv = pv + cash * exp(log(r - 1));' (line 34 of its "
     "method file)."},
};

/* The ids of the positions of the example's position file, in its order. */
std::vector<std::string> positionIds(const fs::path& positions) {
    std::ifstream in(positions, std::ios::binary);
    std::vector<std::string> ids;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        if (!line.empty()) ids.push_back(split(line)[0]);
    return ids;
}

/* Every method case run in a copy named after stem under the environment settings env. */
void expectEveryMethodCase(const std::string& stem, const std::string& env) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / (stem + "-" + std::to_string(getpid()));
    for (const MethodCase& c : kMethodCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::copy(ex.dir, work, fs::copy_options::recursive);
        std::string text = slurp(work / "bond.mth");
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        std::ofstream(work / "bond.mth", std::ios::binary | std::ios::trunc) << text;
        const int status = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_EQ(WEXITSTATUS(status), 4) << log;
        EXPECT_NE(log.find("highest return code 4"), std::string::npos) << log;
        const std::string note = c.note;
        EXPECT_EQ(log.find("NOTE: The method BondPrice reads ") != std::string::npos, !note.empty()) << log;
        if (!note.empty()) {
            EXPECT_NE(log.find(note), std::string::npos) << note << "\n" << log;
        }
        /* every bond is priced by the method: all are unpriced, the first five named */
        const std::vector<std::string> ids = positionIds(work / "data" / "positions.csv");
        ASSERT_GE(ids.size(), 5u);
        const std::string warning = "WARNING: " + std::to_string(ids.size()) +
                                    " positions could not be priced, the first of them " + ids[0] + " " + ids[1] + " " +
                                    ids[2] + " " + ids[3] + " " + ids[4] + ": " + c.cause + "\n";
        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
        /* one line for the cause: no second line of the same positions */
        EXPECT_EQ(log.find("positions could not be priced"), log.rfind("positions could not be priced")) << log;
        EXPECT_EQ(log.find("basecase value"), std::string::npos) << log;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondEnvironmentChecks, AMethodThatCannotPriceEndsWithCodeFourAndWarnsOfEveryPosition) {
    expectEveryMethodCase("bondenvmethod", "");
}

/* The same on three ranks: the Captains share the states, the last of them prices the base case. */
TEST(BondEnvironmentChecksGrid, OnThreeHostsAMethodThatCannotPriceWarnsOnceWithTheCause) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectEveryMethodCase("bondenvmethod-grid", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace
