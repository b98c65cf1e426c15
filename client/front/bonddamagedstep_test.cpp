/*
** A damaged cube under STRESS and QUERY through quvirel: the bond
** portfolio example priced once keeping its positions, then one file of its
** cube or one field of its descriptor damaged in a copy of the priced
** folder, which a STRESS or a QUERY step then reads. Every damage fails
** the step with the failed-file code and an error line that names the
** file or item and what in it cannot be, without a signal and without a
** table of other figures; the intact copy answers every bond.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondsteps_test.h"
#include "cubedesc_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

using bondsteps::kQuery;
using bondsteps::kStress;

/* The lines of the file at path (none when it is not there). */
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* The int32 at byte at of the file at path set to value. */
void putI32(const fs::path& path, size_t at, int32_t value) {
    std::string bytes = slurp(path);
    ASSERT_GE(bytes.size(), at + 4) << path;
    std::memcpy(bytes.data() + at, &value, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/* The example priced once keeping its positions; each case works on a copy of the priced folder. */
class BondDamagedStep : public ::testing::Test {
  protected:
    static fs::path priced;
    static int pricedRc;

    static void SetUpTestSuite() {
        priced = fs::temp_directory_path() / ("bonddamagedstep-priced-" + std::to_string(getpid()));
        pricedRc = runExample(priced, "", "FILESPREFIX='cube/files';",
                              "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true);
        std::ofstream(priced / "data" / "shifts.csv", std::ios::binary)
            << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
    }
    static void TearDownTestSuite() { fs::remove_all(priced); }

    /* A copy of the priced folder at work whose program is step. */
    static fs::path copyWith(const std::string& name, const char* step) {
        const fs::path work = fs::temp_directory_path() / ("bonddamagedstep-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::copy(priced, work, fs::copy_options::recursive);
        fs::remove(work / "run.log");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << step;
        return work;
    }
};

fs::path BondDamagedStep::priced;
int BondDamagedStep::pricedRc = -1;

TEST_F(BondDamagedStep, TheIntactCubeAnswersEveryBondUnderStressAndItsRowsUnderQuery) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const struct Step {
        const char* name;
        const char* program;
        size_t lines; /* of the answer's table, its header included */
    } steps[] = {{"stress", kStress, 2 * Example{}.bonds.size() + 1}, {"query", kQuery, 4}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const fs::path work = copyWith(std::string("intact-") + s.name, s.program);
        EXPECT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
        EXPECT_EQ(linesOf(work / "cube" / "answer.csv").size(), s.lines) << slurp(work / "run.log");
        fs::remove_all(work);
    }
}

/*
** Each damage under each step that reads it: the step ends with 1012, a
** non-zero exit and no signal, one error line holds every word the case
** names (the file or item, the field, the value), and the answer's table,
** where one is written, holds no row.
*/
TEST_F(BondDamagedStep, EveryDamageFailsTheStepNamingTheFileOrItemAndWhatCannotBe) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const fs::path cube = priced / "cube";
    const std::string levmap = fileEndingWith(cube, "_levmap").filename().string();
    const std::string pos = fileEndingWith(cube, "_pos").filename().string();
    const std::string price = fileEndingWith(cube, "_price").filename().string();
    ASSERT_FALSE(levmap.empty() || pos.empty() || price.empty());
    /* the class variables' name infos: "InstType" (4 + 8 + 1 + 12 bytes), then "InstID" at 25 */
    const std::string info = cubedesc::memberBytes(cube / "bonds.rskcdesc", "ClassVarNameInfo");
    ASSERT_GT(info.size(), 29u);
    ASSERT_EQ(info.substr(4, 8), "InstType");
    ASSERT_EQ(info.substr(29, 6), "InstID");
    auto descriptorItem = [&](size_t at, const std::string& bytes) {
        return [at, bytes, info](const fs::path& work) {
            std::string changed = info;
            changed.replace(at, bytes.size(), bytes);
            ASSERT_TRUE(cubedesc::replaceMember(work / "cube" / "bonds.rskcdesc", "ClassVarNameInfo", changed));
        };
    };
    auto emptied = [](const std::string& file) {
        return [file](const fs::path& work) { fs::resize_file(work / "cube" / file, 0); };
    };
    const std::string zero(4, '\0');
    const struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> named; /* words one error line holds */
        bool stress, query;             /* the steps the case runs under */
    } cases[] = {
        /* the kind is then the name's first byte and the width its next four, some 1.2 GB */
        {"a class variable's name length of 0",
         descriptorItem(25, zero),
         {"ClassVarNameInfo", "kind", "73"},
         true,
         true},
        {"a class variable's width of 0x7FFFFFF0",
         descriptorItem(25 + 4 + 6 + 1, std::string("\xF0\xFF\xFF\x7F", 4)),
         {"ClassVarNameInfo", "width", "2147483632"},
         true,
         true},
        /* inside what an offset may be, far past the position row the values are read from */
        {"a class variable's offset of 8388608",
         descriptorItem(4 + 8 + 1 + 4, std::string("\x00\x00\x80\x00", 4)),
         {"InstType", "offset 8388608", "the cube is damaged"},
         true,
         false},
        {"a class variable's kind of 9",
         descriptorItem(25 + 4 + 6, std::string("\x09", 1)),
         {"ClassVarNameInfo", "kind", "9"},
         true,
         true},
        {"the name infos cut after the first variable",
         [&](const fs::path& work) {
             ASSERT_TRUE(
                 cubedesc::replaceMember(work / "cube" / "bonds.rskcdesc", "ClassVarNameInfo", info.substr(0, 25)));
         },
         {"ClassVarNameInfo", "entries", "1"},
         true,
         true},
        /* the first price row's level of InstType, past the level map's head of R1 and R2 */
        {"a level number of 0x7FFFFFFF",
         [&](const fs::path& work) { putI32(work / "cube" / levmap, 8, 0x7FFFFFFF); },
         {levmap, "CC_REZU", "level number 2147483647"},
         true,
         true},
        {"the level map emptied", emptied(levmap), {levmap, "LEVEL_KEYS"}, true, true},
        {"the positions emptied", emptied(pos), {pos, "POSITIONS"}, true, true},
        /* a STRESS step prices the kept positions itself and leaves the stored price rows unread */
        {"the prices emptied", emptied(price), {price, "PRICES"}, false, true},
    };
    for (const Case& k : cases) {
        for (const bool stress : {true, false}) {
            if (!(stress ? k.stress : k.query)) continue;
            SCOPED_TRACE(std::string(k.what) + (stress ? " under STRESS" : " under QUERY"));
            const fs::path work = copyWith("case", stress ? kStress : kQuery);
            k.damage(work);
            const int status = runCopy(work, "");
            const std::string log = slurp(work / "run.log");
            ASSERT_TRUE(WIFEXITED(status)) << log;
            EXPECT_NE(WEXITSTATUS(status), 0) << log;
            EXPECT_EQ(WEXITSTATUS(status) & 0x80, 0) << "a signal" << log;
            EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
            bool named = false;
            for (const std::string& line : linesOf(work / "run.log")) {
                if (line.rfind("ERROR", 0) != 0) continue;
                bool all = true;
                for (const std::string& word : k.named) all = all && line.find(word) != std::string::npos;
                named = named || all;
            }
            EXPECT_TRUE(named) << "no error line names " << ::testing::PrintToString(k.named) << "\n" << log;
            EXPECT_LE(linesOf(work / "cube" / "answer.csv").size(), 1u) << log;
            fs::remove_all(work);
        }
    }
}

/* The instrument types of the metadata the descriptor embeds (after its 8-byte length), with the int32 at at set to value. */
void putMetadataI32(const fs::path& work, size_t at, int32_t value) {
    const fs::path desc = work / "cube" / "bonds.rskcdesc", store = work / "metadata.store";
    const std::string image = cubedesc::memberBytes(desc, "RiskMetastore");
    ASSERT_GT(image.size(), 8u);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << image.substr(8);
    std::string types = cubedesc::memberBytes(store, "INSTRUMENTS");
    ASSERT_GE(types.size(), at + 4);
    std::memcpy(types.data() + at, &value, 4);
    ASSERT_TRUE(cubedesc::replaceMember(store, "INSTRUMENTS", types));
    const std::string changed = slurp(store);
    const int64_t size = static_cast<int64_t>(changed.size());
    ASSERT_TRUE(
        cubedesc::replaceMember(desc, "RiskMetastore", std::string(reinterpret_cast<const char*>(&size), 8) + changed));
}

/*
** An instrument type whose Monte Carlo flag or replications no type can
** have, which would price every state millions of times: the STRESS step
** is refused with 1012 and an error naming the item, the field and the
** value, and writes no row.
*/
TEST_F(BondDamagedStep, AnInstrumentTypeAskingMillionsOfReplicationsIsRefused) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    /* FIXED_ANNUAL: count 4, name 4 + 12, pricing method 4 + 9, post-load 4, models 4, then the flag at 41, the replications at 45 */
    const struct Case {
        const char* what;
        std::vector<std::pair<size_t, int32_t>> puts;
        const char* named;
    } cases[] = {
        /* straddling the flag and the replications: flag 0xFE000000, replications 0x00FFFFFF */
        {"0xFFFFFFFE at byte 44", {{44, -2}}, "Monte Carlo flag -33554432"},
        {"two million replications", {{41, 1}, {45, 2000000}}, "replications 2000000"},
        {"negative replications", {{41, 1}, {45, -2}}, "replications -2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path work = copyWith("replications", kStress);
        for (const auto& [at, value] : k.puts) putMetadataI32(work, at, value);
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_NE(WEXITSTATUS(status), 0) << log;
        EXPECT_NE(log.find("Step ended: TAVREL return code 1012"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("ERROR: A read error occurred loading INSTRUMENTS (") + k.named + ")"),
                  std::string::npos)
            << log;
        EXPECT_LE(linesOf(work / "cube" / "answer.csv").size(), 1u) << log;
        fs::remove_all(work);
    }
}

/*
** A maturity in the positions file damaged into a date a billion years
** out is data the format cannot tell from a real one: the example's method
** then counts a billion coupon dates, and the job's time limit is what ends
** the STRESS step, with its message and a non-zero exit, long before the
** loop would.
*/
TEST_F(BondDamagedStep, AMaturityDamagedIntoAnEndlessCouponLoopEndsAtTheJobsTimeLimit) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const fs::path work = copyWith("maturity", kStress);
    const fs::path pos = fileEndingWith(work / "cube", "_pos");
    ASSERT_FALSE(pos.empty());
    std::string bytes = slurp(pos);
    const double maturity = 0.75, damaged = 1e9; /* B01's maturity, the first such of the file */
    const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&maturity), sizeof maturity));
    ASSERT_NE(at, std::string::npos);
    std::memcpy(bytes.data() + at, &damaged, sizeof damaged);
    std::ofstream(pos, std::ios::binary | std::ios::trunc) << bytes;
    const int status = runCopy(work, "QOVMPI_MAXRUNTIME=2");
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_NE(WEXITSTATUS(status), 0) << log;
    EXPECT_NE(log.find("The grid job's time limit of 2 seconds has passed"), std::string::npos) << log;
    fs::remove_all(work);
}

/*
** The names and lengths of an instrument type damaged (0xFFFFFFFE over
** them): a type name or pricing-method name no method answers prices the
** type's bonds as 0 with an error per bond, and the step ends with 4 rather
** than 0; a length no field can have fails the load of the metadata; a
** damage to what this run never reads (an empty post-load method's length,
** a name of the type's variables) leaves the answer the intact cube's.
*/
TEST_F(BondDamagedStep, AnInstrumentTypesDamagedNameEndsWithItsCodeOrTheIntactAnswer) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const fs::path intact = copyWith("types-intact", kStress);
    ASSERT_EQ(runCopy(intact, ""), 0) << slurp(intact / "run.log");
    const std::string reference = slurp(intact / "cube" / "answer.csv");
    ASSERT_FALSE(reference.empty());
    fs::remove_all(intact);
    /*
    ** The cash class comes first (117 bytes from 4); then FIXED_ANNUAL: name
    ** length 121, name 125, method length 137, method 141, post-load length
    ** 150, variables from 174; the type count stays at 0.
    */
    const char kNoMethod[] = "ERROR: No pricing method was found for position 'B01' (type=";
    const char kNotLoaded[] = "ERROR: [975-322] The cube's metadata cannot be loaded (status)";
    const struct Case {
        const char* what;
        size_t at;
        int code;         /* the step's return code */
        const char* line; /* a line the log holds; none: the intact answer */
    } cases[] = {
        {"the type's name", 125, 4, kNoMethod},
        {"the pricing method's name", 141, 4, kNoMethod},
        {"the type name's length", 121, 1012, kNotLoaded},
        {"the pricing method's length", 137, 1012, kNotLoaded},
        {"the post-load method's length", 150, 0, nullptr},
        {"a name of the type's variables", 177, 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const fs::path work = copyWith("types", kStress);
        putMetadataI32(work, k.at, -2);
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << log;
        EXPECT_NE(log.find("Step ended: TAVREL return code " + std::to_string(k.code) + "\n"), std::string::npos)
            << log;
        if (k.line != nullptr) {
            EXPECT_NE(WEXITSTATUS(status), 0) << log;
            EXPECT_NE(log.find(k.line), std::string::npos) << k.line << "\n" << log;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << log;
            EXPECT_EQ(slurp(work / "cube" / "answer.csv"), reference) << log;
        }
        fs::remove_all(work);
    }
}

/*
** A cube file larger than the memory the process may map: each file of the
** cube made 4 GiB (a hole: nothing is written) and the step run under a
** 1 GB address-space limit, which the intact cube's step fits in. The
** mapping fails and the step with 1012, an error line naming the file, its
** size and the system's reason, and no signal. The sanitizer build reserves
** terabytes of shadow memory, which no such limit allows: it skips this.
*/
TEST_F(BondDamagedStep, ACubeFileLargerThanTheProcessMayMapFailsNamingTheFileItsSizeAndTheReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
#endif
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const char kLimit[] = "ulimit -v 1000000 &&";
    const uintmax_t kSize = uintmax_t{4} << 30;
    const struct Step {
        const char* name;
        const char* program;
    } steps[] = {{"stress", kStress}, {"query", kQuery}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const fs::path intact = copyWith(std::string("unmappable-intact-") + s.name, s.program);
        EXPECT_EQ(runCopy(intact, kLimit), 0) << slurp(intact / "run.log") << slurp(intact / "run.out");
        fs::remove_all(intact);
        for (const char* suffix : {"_pos", "_price", "_levmap", "_mktsts"}) {
            SCOPED_TRACE(suffix);
            const fs::path work = copyWith(std::string("unmappable-") + s.name, s.program);
            const fs::path file = fileEndingWith(work / "cube", suffix);
            ASSERT_FALSE(file.empty());
            fs::resize_file(file, kSize);
            const int status = runCopy(work, kLimit);
            const std::string log = slurp(work / "run.log");
            fs::remove_all(work);
            ASSERT_TRUE(WIFEXITED(status)) << log;
            EXPECT_NE(WEXITSTATUS(status), 0) << log;
            EXPECT_NE(log.find("Step ended: TAVREL return code 1012\n"), std::string::npos) << log;
            const std::string name = "cube/" + file.filename().string();
            EXPECT_NE(log.find("ERROR: Unable to load memory map for file '" + name + "'"), std::string::npos) << log;
            EXPECT_NE(log.find("ERROR: The file holds " + std::to_string(kSize) + " bytes; the system says: "),
                      std::string::npos)
                << log;
        }
    }
}

/*
** Steps that end before they query, and a step opening its cube twice:
** each ends with its own code and answer. The sanitizer build's leak
** checker fails such a run (its own exit code and report) where a table, a
** descriptor or a store is left open, which the check of the output sees.
*/
TEST_F(BondDamagedStep, AStepEndingBeforeItsQueriesOrOpeningItsCubeTwiceEndsWithItsCodeAndLeavesNothingOpen) {
    ASSERT_EQ(pricedRc, 0) << slurp(priced / "run.log");
    const std::string head =
        "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
        "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n";
    const struct Case {
        const char* what;
        std::string step;
        int code;    /* the step's return code */
        size_t rows; /* of the answer's table */
    } cases[] = {
        {"scenario data bound, no query",
         "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.answer SCENARIOANALYSISDATA=mkt.shifts;\n"
         "  CROSSCLASSVARS InstID;\nRUN;\nQUIT;\n",
         0, 0},
        {"scenario data bound, a query refused",
         "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.answer SCENARIOANALYSISDATA=mkt.shifts;\n"
         "  CROSSCLASSVARS NoSuchVar;\n  QUERY 'x' NoSuchVar;\nRUN;\nQUIT;\n",
         1008, 0},
        {"a query step opening its cube twice",
         "TAVREL TASK=QUERY CUBE='cube/bonds';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n"
         "  OUTPUT SIMSTAT=mkt.answer ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n",
         0, 1},
        {"a stress step opening its cube twice",
         "TAVREL TASK=STRESS CUBE='cube/bonds';\nTAVREL TASK=STRESS CUBE='cube/bonds';\n"
         "  OUTPUT SCEN=mkt.answer SCENARIOANALYSISDATA=mkt.shifts;\n  CROSSCLASSVARS InstID;\n"
         "  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n",
         0, 2 * Example{}.bonds.size()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string program = head + k.step + "EXPORT TABLE mkt.answer TO 'cube/answer.csv';\n";
        const fs::path work = copyWith("early-end", program.c_str());
        const int status = runCopy(work, "");
        const std::string log = slurp(work / "run.log"), out = slurp(work / "run.out");
        const size_t lines = linesOf(work / "cube" / "answer.csv").size();
        fs::remove_all(work);
        ASSERT_TRUE(WIFEXITED(status)) << log << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(WEXITSTATUS(status) != 0, k.code != 0) << log << out;
        EXPECT_NE(log.find("Step ended: TAVREL return code " + std::to_string(k.code) + "\n"), std::string::npos)
            << log;
        EXPECT_EQ(lines > 0 ? lines - 1 : 0, k.rows) << log;
    }
}

}  // namespace
