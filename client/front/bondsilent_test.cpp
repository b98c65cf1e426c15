/*
** Steps that leave out part of what they were asked for say so in their
** code: through quvirel on a copy of the bond portfolio example, a second
** OUTPUT statement in a RUN group is ignored with a warning, and the QUERY
** step ends with 4 (the program's exit status); the first statement's
** tables are written as the example writes them. STRESS steps on the
** example's kept positions that have scenarios but no table to write, or a
** table but no scenarios, end with 4 and a warning that says so.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioSilentSteps, ASecondOutputStatementOfARunGroupIsIgnoredWithAWarningAndCodeFour) {
    const fs::path work = fs::temp_directory_path() / ("bondsilent-" + std::to_string(getpid()));
    const int w = runExample(work, "", "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n",
                             "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  OUTPUT SIMSTAT=mkt.other;\n");
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(w)) << log;
    EXPECT_EQ(WEXITSTATUS(w), 4) << log;
    EXPECT_NE(log.find("WARNING: [975-87] Only the first OUTPUT statement of a RUN group is taken"), std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: [990-7] Step ended: TAVREL return code 4"), std::string::npos) << log;
    /* the statement taken did its work: both tables as the example's own */
    const Example ex;
    EXPECT_EQ(slurp(work / "cube" / "stat95.csv"), slurp(ex.dir / "stat95-reference.csv"));
    EXPECT_EQ(slurp(work / "cube" / "stat99.csv"), slurp(ex.dir / "stat99-reference.csv"));
    fs::remove_all(work);
}

TEST(BondPortfolioSilentSteps, AStressStepThatCanWriteNothingSaysWhyAndEndsWithItsCode) {
    const fs::path work = fs::temp_directory_path() / ("bondsilent-stress-" + std::to_string(getpid()));
    ASSERT_EQ(
        runExample(work, "", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true),
        0)
        << slurp(work / "run.log");
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary)
        << "scenario_name,_name_,_value_\nUP,EUR_Z1Y,0.05\nDOWN,USD_Z2Y,0.001\n";
    const struct Case {
        const char* what;
        const char* output; /* the step's OUTPUT statement */
        const char* line;   /* the line the step writes */
        int code, status;   /* the step's return code, the program's exit status */
    } cases[] = {
        {"scenarios but no table", "  OUTPUT SCENARIOANALYSISDATA=mkt.shifts;\n",
         "WARNING: [975-3947] The RUN group names no table for its queries to write, so nothing is run (task): STRESS",
         4, 4},
        /* a table the step names and could never write is refused, never passed over */
        {"a table but no scenarios", "  OUTPUT SCEN=mkt.answer;\n",
         "ERROR: [975-248] The SCEN= table cannot be written: the run has no scenarios (table): MKT.ANSWER", 1008, 108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\n"
               "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds';\n"
            << c.output << "  CROSSCLASSVARS InstID;\n  QUERY 'By bond' InstID;\nRUN;\nQUIT;\n";
        const int w = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(w)) << log;
        EXPECT_EQ(WEXITSTATUS(w), c.status) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("NOTE: [990-7] Step ended: TAVREL return code " + std::to_string(c.code)), std::string::npos)
            << log;
    }
    fs::remove_all(work);
}

/*
** A mark-to-market step on a cube that keeps its positions, or a STRESS
** step on it, asking for its prices alone: the stored positions are
** priced on the base case and OUTALLPRICE= holds every bond once, each
** VALUE the one the pricing run kept (OUTINSTVALS=), never an empty table.
*/
void expectStoredPositionsPricedForTheirTable(const std::string& env, const std::string& stem) {
    const fs::path work = fs::temp_directory_path() / (stem + std::to_string(getpid()));
    ASSERT_EQ(
        runExample(work, env, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true),
        0)
        << slurp(work / "run.log");
    /* the pricing run's base-case VALUE per bond */
    std::map<std::string, std::string> kept;
    {
        const PriceTable values(slurp(work / "cube" / "values.csv"));
        const int id = values.column("InstID"), value = values.column("VALUE");
        ASSERT_GE(id, 0);
        ASSERT_GE(value, 0);
        for (const auto& row : values.rows) kept[row[static_cast<size_t>(id)]] = row[static_cast<size_t>(value)];
    }
    ASSERT_EQ(kept.size(), Example{}.bonds.size());
    for (const char* task : {"MTM", "STRESS"}) {
        SCOPED_TRACE(task);
        fs::remove(work / "cube" / "mtm.csv");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc)
            << "LIBRARY risk '.';\nLIBRARY mkt 'data';\nTAVREL TASK=" << task
            << " CUBE='cube/bonds' OUTALLPRICE=mkt.mtm;\nRUN;\nQUIT;\nEXPORT TABLE mkt.mtm TO 'cube/mtm.csv';\n";
        const int w = runCopy(work, env);
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(w)) << log;
        EXPECT_EQ(WEXITSTATUS(w), 0) << log;
        const PriceTable prices(slurp(work / "cube" / "mtm.csv"));
        const int id = prices.column("InstID"), value = prices.column("VALUE"), name = prices.column("AnalysisName");
        ASSERT_GE(id, 0) << log;
        ASSERT_GE(value, 0);
        ASSERT_GE(name, 0);
        std::map<std::string, std::string> got;
        for (const auto& row : prices.rows) {
            EXPECT_EQ(row[static_cast<size_t>(name)], "BASECASE");
            EXPECT_TRUE(got.emplace(row[static_cast<size_t>(id)], row[static_cast<size_t>(value)]).second)
                << "a bond twice: " << row[static_cast<size_t>(id)];
        }
        EXPECT_EQ(got, kept) << log;
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(BondPortfolioSilentSteps, AMarkToMarketStepOnStoredPositionsWritesTheirPrices) {
    expectStoredPositionsPricedForTheirTable("", "bondsilent-mtm-");
}

TEST(BondPortfolioSilentStepsGrid, OnThreeHostsAMarkToMarketStepOnStoredPositionsWritesTheirPrices) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectStoredPositionsPricedForTheirTable(threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), "bondsilent-mtm-grid-");
}

/*
** A RUN given words before its semicolon: the repair deletes the words and
** keeps the RUN, the step ends with the repaired syntax error's 8 and runs
** nothing.
*/
TEST(BondPortfolioSilentSteps, ARepairDeletesTheWordsAfterRunButNeverTheRun) {
    const fs::path work = fs::temp_directory_path() / ("bondsilent-repair-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary)
        << "TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SIMSTAT=a ALPHA=0.05;\n  QUERY 'Portfolio';\n"
           "RUN CFDATES=(a b c);\n  OUTPUT SIMSTAT=b ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n";
    const int w = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_TRUE(WIFEXITED(w)) << log;
    EXPECT_EQ(WEXITSTATUS(w), 8) << log;
    EXPECT_NE(log.find("ERROR: [990-2] Syntax error: line 4 column 5: syntax error at \"CFDATES\"; deleted \"CFDATES\" "
                       "\"=\" \"(\" \"a\" \"b\" \"c\" \")\" after \"RUN\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: [990-7] Step ended: TAVREL return code 8"), std::string::npos) << log;
    fs::remove_all(work);
}

/*
** A task that never writes a table its statement names is refused before
** it does anything, naming the option, the task and the table: a
** SETUPSTRESS step distributes the positions and prices none, a PORTQUERY
** step reads stored positions and values none of them.
*/
TEST(BondPortfolioSilentSteps, ATaskNamingATableItNeverWritesIsRefusedNamingTheOptionAndTheTable) {
    const fs::path priced = fs::temp_directory_path() / ("bondsilent-unwritten-" + std::to_string(getpid()));
    ASSERT_EQ(
        runExample(priced, "", "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;", true),
        0)
        << slurp(priced / "run.log");
    const std::string example = slurp(priced / "bond-portfolio.qv");
    const std::string pricing = "TAVREL TASK=PRICE", prices = " OUTALLPRICE=mkt.prices",
                      values = " OUTINSTVALS=mkt.values";
    ASSERT_NE(example.find(pricing), std::string::npos);
    ASSERT_NE(example.find(prices), std::string::npos);
    ASSERT_NE(example.find(values), std::string::npos);
    /* the example's pricing step as a SETUPSTRESS step without the option named not */
    auto setUpStress = [&](const std::string& without) {
        std::string text = example;
        text.replace(text.find(pricing), pricing.size(), "TAVREL TASK=SETUPSTRESS");
        text.erase(text.find(without), without.size());
        return text;
    };
    const struct Case {
        const char* what;
        std::string program;
        const char* line; /* the error the step writes */
        const char* kept; /* a table the step was to write, under cube/ once exported */
    } cases[] = {
        {"SETUPSTRESS with OUTALLPRICE=", setUpStress(values),
         "ERROR: [975-3948] The step names a table its task never writes, so it is not run (option, task, table): "
         "OUTALLPRICE DISTRIBUTE MKT.PRICES",
         "bonds.rskcdesc"},
        {"SETUPSTRESS with OUTINSTVALS=", setUpStress(prices),
         "ERROR: [975-3948] The step names a table its task never writes, so it is not run (option, task, table): "
         "OUTINSTVALS DISTRIBUTE MKT.VALUES",
         "bonds.rskcdesc"},
        {"PORTQUERY with OUTINSTVALS=",
         "LIBRARY mkt 'data';\nTAVREL TASK=PORTQUERY CUBE='cube/bonds' OUTINSTVALS=mkt.values;\n"
         "  OUTPUT OUTDETAILS=mkt.details;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
         "EXPORT TABLE mkt.details TO 'cube/details.csv';\n",
         "ERROR: [975-3948] The step names a table its task never writes, so it is not run (option, task, table): "
         "OUTINSTVALS PORTQUERY MKT.VALUES",
         "details.csv"},
    };
    const fs::path work = priced.string() + "-case";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::copy(priced, work, fs::copy_options::recursive);
        fs::remove(work / "run.log");
        /* a SETUPSTRESS step writes its own cube: the priced one goes */
        if (c.program.find("SETUPSTRESS") != std::string::npos) fs::remove_all(work / "cube");
        std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << c.program;
        const int w = runCopy(work, "");
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(w)) << log;
        EXPECT_EQ(WEXITSTATUS(w), 108) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
        EXPECT_NE(log.find("NOTE: [990-7] Step ended: TAVREL return code 1008"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(work / "cube" / c.kept)) << log;
    }
    fs::remove_all(work);
    fs::remove_all(priced);
}

}  // namespace
