/*
** What a RUN group's set-up refuses or turns off once all its statements
** are read, through quvirel on copies of the bond example: a portfolio
** filter on a joined cube or on a STRESS step that keeps its results as a
** cube, a STRESS step on a kept portfolio without a base case, a query of
** a cube without market states whose post-valuation method needs them, a
** cube kept by position that would keep its market states. Each refusal
** ends its step with its message and return code and leaves nothing
** behind; the settings the run cannot honour (caches with base cells,
** STORE_MKTSTATES=NO under such a method) are turned off with a warning,
** and the cube's stored options say so.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondjoincopy_test.h"
#include "cubedesc_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr uint32_t kPositionCache = 0x10, kStateCache = 0x10000000; /* options word at byte 24 */
constexpr uint32_t kNoMarketStates = 0x20000;                       /* options word at byte 36 */

/* A fresh copy of the example at work running its imports and export, then steps. */
bool writeSteps(const fs::path& work, const std::string& steps) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    fs::create_directories(work / "res");
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t step = program.find("TAVREL TASK=PRICE");
    if (step == std::string::npos) return false;
    program.erase(step);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program << steps;
    return true;
}

/* The example's positions kept into cube/bonds by a DISTRIBUTE step with options. */
std::string distribute(const std::string& options, const char* classVars = "InstType InstID Currency") {
    return "TAVREL TASK=DISTRIBUTE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions" + options +
           "\n       CUBE='cube/bonds' FILESPREFIX='cube/files';\n  CROSSCLASSVARS " + classVars + ";\nRUN;\nQUIT;\n";
}

/* The example's pricing step with options on its PRICE statement. */
std::string price(const std::string& options) {
    return "TAVREL TASK=PRICE EXPPROJLIB=out PROJECT=BONDRUN INSTDATA=mkt.positions DATA=mkt.states\n"
           "       CUBE='cube/bonds' FILESPREFIX='cube/files'" +
           options + ";\n  CROSSCLASSVARS InstType InstID Currency;\n  OUTVARS ADD=(PL);\nRUN;\nQUIT;\n";
}

/* A STRESS step of two curve shifts on cube/bonds, its statements before the query by bond. */
std::string stress(const std::string& statements) {
    return "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
           "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SCEN=mkt.stressscen SCENARIOANALYSISDATA=mkt.shifts;\n" +
           statements + "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n";
}

void writeShifts(const fs::path& work) {
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
}

/*
** The environment in dir of the copy at work given a post-valuation method
** of the project that reads the instrument variable Currency (a variable of
** type code 2, which a cube keeps with its market states) into PLX.
*/
void addCurrencyPostValuation(const fs::path& work, const char* dir) {
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "\nMETHOD PLEUR KIND=POSTVAR DESC='Twice the value of the euro bonds';\n"
           "  length currency $ 3;\n  PLX = _VALUE_;\n  if currency = 'EUR' then PLX = 2 * _VALUE_;\nENDMETHOD;\n";
    std::ofstream(work / dir / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "PLX,Twice the euro values,K7,D1,R3,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(work / dir / "JQX_PROJECT_ITEM_METHOD_POSTV.csv", std::ios::binary)
        << "PARENT_NM,METHOD_POSTV_NM,INDEX\nBondRun,PLEUR,0\n";
}

/* The return code of each TAVREL step of the log, in order. */
std::vector<int> tavrelCodes(const std::string& log) {
    std::vector<int> out;
    const std::string mark = "Step ended: TAVREL return code ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        out.push_back(std::atoi(log.c_str() + at + mark.size()));
    return out;
}

/* The int32 at byte at of the options block the descriptor at desc keeps. */
uint32_t optionWord(const fs::path& desc, size_t at) {
    const std::string options = cubedesc::memberBytes(desc, "Options");
    uint32_t v = 0;
    if (options.size() >= at + 4) std::memcpy(&v, options.data() + at, 4);
    return v;
}

struct Refusal {
    const char* name;
    std::function<bool(const fs::path&)> write; /* the copy's program */
    const char* line;                           /* the message's line, from its number on */
    std::vector<int> codes;                     /* the TAVREL steps' return codes */
};

/*
** Each combination the set-up refuses ends the step that asks for it with
** its error and return code, after the steps before it ended with 0: the
** STRESS step on a kept portfolio without a base case (1008), a portfolio
** filter on a joined cube or on a STRESS step with a results cube (3000),
** a query through stores whose post-valuation method needs the market
** states a cube without them cannot give (1012). The results cube made by
** the CUBE statement before the refusal leaves no descriptor.
*/
TEST(RunSetupRefusals, EachCombinationEndsItsStepWithItsErrorAndReturnCode) {
    const std::string filter = "  PORTFILTER 'Notional >= 4000000';\n";
    const std::string withBase = " CURRENTDATA=mkt.basecase";
    const std::vector<Refusal> cases = {
        {"a kept portfolio without a base case",
         [](const fs::path& w) {
             return writeSteps(w, distribute("") +
                                      "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.sum;\n"
                                      "  QUERY 'Portfolio';\nRUN;\nQUIT;\n");
         },
         "ERROR: [975-188] The project has no current market data (task): STRESS",
         {0, 1008}},
        {"a filtered query of a joined cube",
         [&](const fs::path& w) {
             return bondjoincopy::writeJoinCopy(
                 w, "TAVREL TASK=JOINCUBES CUBE='cube/ab' SUBCUBES=('cube/a' 'cube/b');\nRUN;\nQUIT;\n",
                 "TAVREL TASK=QUERY CUBE='cube/ab';\n  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n" + filter +
                     "  QUERY 'Portfolio';\nRUN;\nQUIT;\n");
         },
         "ERROR: [975-950] A portfolio filter cannot be applied to a cube joined from sub-cubes",
         {0, 0, 0, 3000}},
        {"a filtered stress step keeping a results cube",
         [&](const fs::path& w) {
             if (!writeSteps(w,
                             distribute(withBase) +
                                 stress("  CUBE DESCRIPTOR='res/rbonds' FILESPREFIX='res/files' RESULTSET=shifted;\n" +
                                        filter)))
                 return false;
             writeShifts(w);
             return true;
         },
         "ERROR: [975-951] A portfolio filter cannot be applied to a run that keeps its results as a cube",
         {0, 3000}},
        {"post-valuation needing the market states of a cube without them",
         [](const fs::path& w) {
             /* the cube made under the example's project; the query's stores list the method */
             if (!writeSteps(w, price(" STORE_MKTSTATES=NO") +
                                    "IMPORT ENVIRONMENT risk.bonds2 FROM 'environment2' METHODS='bond.mth';\n"
                                    "LIBRARY out2 'store2';\nVEOEXPORT ENV=risk.bonds2 ITEMSTORELOCATION=out2;\nQUIT;\n"
                                    "TAVREL TASK=QUERY CUBE='cube/bonds' EXPPROJLIB=out2;\n"
                                    "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"))
                 return false;
             fs::copy(w / "environment", w / "environment2", fs::copy_options::recursive);
             fs::create_directories(w / "store2");
             addCurrencyPostValuation(w, "environment2");
             return true;
         },
         "ERROR: [975-459] Post-pricing variables need market states, but the run keeps none",
         {0, 1012}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fs::temp_directory_path() / ("bondrefuse-" + std::to_string(getpid()));
        ASSERT_TRUE(c.write(work)) << "the example no longer reads as expected";
        const RunSaysOnFailure says(work);
        EXPECT_NE(runCopy(work, ""), 0);
        const std::string log = slurp(work / "run.log");
        EXPECT_NE(log.find(c.line), std::string::npos);
        EXPECT_EQ(tavrelCodes(log), c.codes);
        EXPECT_FALSE(fs::exists(work / "res" / "rbonds.rskcdesc")) << "a refused step leaves no results cube";
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** Settings the run cannot honour are turned off with a warning and the
** step goes on: a DISTRIBUTE step with base cells keeps neither cache
** (its cube's options say so; without base cells both are kept), and a
** PRICE step whose post-valuation method reads a variable kept with the
** market states keeps them after all despite STORE_MKTSTATES=NO (without
** the method the cube keeps none).
*/
TEST(RunSetupRefusals, SettingsTheRunCannotHonourAreTurnedOffWithAWarning) {
    struct Case {
        const char* name;
        std::string steps;
        bool postValuation;
        const char* warning; /* the warning's line from its number on */
        bool warned;
        size_t word;         /* the options word checked */
        uint32_t bits, want; /* its bits and what they are */
    };
    const char kCaches[] = "WARNING: [975-2546] The state and position caches are turned off for a run with base cells";
    const char kStates[] =
        "WARNING: [975-495] STORE_MKTSTATES=NO is ignored: post-pricing variables need the market states";
    const Case cases[] = {
        {"caches with base cells", distribute(" BASECELL CACHE=ALL", "InstType Currency"), false, kCaches, true, 24,
         kPositionCache | kStateCache, 0},
        {"caches without base cells", distribute(" CACHE=ALL", "InstType Currency"), false, kCaches, false, 24,
         kPositionCache | kStateCache, kPositionCache | kStateCache},
        {"no market states under a method that needs them", price(" STORE_MKTSTATES=NO"), true, kStates, true, 36,
         kNoMarketStates, 0},
        {"no market states", price(" STORE_MKTSTATES=NO"), false, kStates, false, 36, kNoMarketStates, kNoMarketStates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fs::temp_directory_path() / ("bondrefuse-off-" + std::to_string(getpid()));
        ASSERT_TRUE(writeSteps(work, c.steps)) << "the example no longer reads as expected";
        if (c.postValuation) addCurrencyPostValuation(work, "environment");
        const RunSaysOnFailure says(work);
        ASSERT_EQ(runCopy(work, ""), 0);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find(c.warning) != std::string::npos, c.warned);
        EXPECT_EQ(tavrelCodes(log), std::vector<int>{0});
        EXPECT_EQ(optionWord(work / "cube" / "bonds.rskcdesc", c.word) & c.bits, c.want);
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/*
** On three hosts a cube kept by position cannot keep its market states:
** STORE_BY_POSITIONS alone ends the PRICE step with 1012, and so does
** STORE_MKTSTATES=NO when a post-valuation method needs the states (the
** warning first); without the method the cube is priced.
*/
TEST(RunSetupRefusalsGrid, OnThreeHostsACubeKeptByPositionKeepsNoMarketStates) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const char kRefused[] = "ERROR: [975-2052] STORE_BY_POSITIONS needs STORE_MKTSTATES=NO";
    const char kKept[] = "WARNING: [975-495]";
    const struct {
        const char* name;
        const char* options;
        bool postValuation;
        int code;
        bool warned;
    } cases[] = {
        {"market states kept", " STORE_BY_POSITIONS", false, 1012, false},
        {"market states a method needs", " STORE_BY_POSITIONS STORE_MKTSTATES=NO", true, 1012, true},
        {"no market states", " STORE_BY_POSITIONS STORE_MKTSTATES=NO", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fs::temp_directory_path() / ("bondrefuse-grid-" + std::to_string(getpid()));
        ASSERT_TRUE(writeSteps(work, price(c.options))) << "the example no longer reads as expected";
        if (c.postValuation) addCurrencyPostValuation(work, "environment");
        const RunSaysOnFailure says(work);
        const int status = runCopy(work, env);
        EXPECT_EQ(status != 0, c.code != 0);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(tavrelCodes(log), std::vector<int>{c.code});
        EXPECT_EQ(log.find(kRefused) != std::string::npos, c.code != 0);
        const size_t warned = log.find(kKept);
        EXPECT_EQ(warned != std::string::npos, c.warned);
        if (c.warned) {
            EXPECT_LT(warned, log.find(kRefused)) << "the warning comes before the refusal";
        }
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

}  // namespace
