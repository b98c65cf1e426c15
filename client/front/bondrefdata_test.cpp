/*
** The bond portfolio example priced through quvirel with every kind of
** reference data at once: counterparties scored by their own method, a
** mitigation table, a benchmark table keyed by CURRENCY, a schema of the
** bonds' issuers and an economic-data table the pricing method reads by
** date. The run ends with 0 and every price is the example's plus its
** counterparty's score and the economic table's rate. With a PARAMETER
** table as well, bound to a parameter matrix the copy's environment
** defines in its data store (written by the test's store writer after the
** export), the pricing method reads an element of the matrix on the grid
** and every price holds it too; a table the grid refuses ends the step with
** the grid's reason.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "riskstore.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/*
** The copy at work: the environment with the counterparty type BANK and
** its scoring method, the counterparty and mitigation variables; each bond
** naming counterparty C<k mod 3 + 1> of rating k mod 3 + 1; the tables of
** every kind; the PRICE step without a cube (a cube cannot record the
** economic table yet) and without the QUERY step.
*/
bool writeReferenceCopy(const fs::path& work, bool matrix, bool typeColumn = true, const std::string& lib = "mkt") {
    copyWithIssuers(work);
    const bool memory = lib != "mkt";
    if (memory) fs::create_directories(work / "memdata");
    const fs::path env = work / "environment", data = work / "data";
    std::ofstream(env / "JQX_VARIABLE.csv", std::ios::binary | std::ios::app)
        << "Rating,Rating of the counterparty,K1,D1,R11,8,,,IT0,ML0,CT0,RU0,SM0\n"
           "PD,Score of the counterparty,K902,D1,R0,8,,,IT0,ML0,CT0,RU0,SM0\n"
           "ExposureID,Exposure of a mitigation,K2,D2,R12,8,,,IT0,ML0,CT0,RU0,SM0\n"
           "MitigantID,Mitigant of a mitigation,K2,D2,R12,8,,,IT0,ML0,CT0,RU0,SM0\n";
    std::ofstream(env / "JQX_COUNTERPARTY.csv", std::ios::binary) << "COUNTERPARTY_NM,LABEL_TXT\nBANK,Banks\n";
    std::ofstream(env / "JQX_COUNTERPARTY_ITEM_METHOD.csv", std::ios::binary)
        << "PARENT_NM,CPTY_ITEM_METHOD_NM,CPTY_ITEM_METHOD_ACTION_CD\nBANK,BankScore,A1\n";
    std::ofstream(work / "bond.mth", std::ios::binary | std::ios::app)
        << "METHOD BankScore KIND=SCORING DESC='Score of a bank';\n  BEGINBLOCK MAIN;\n"
           "    PD = Rating * 100 + 1000 * EUR_Z1Y;\n  ENDBLOCK;\nENDMETHOD;\n";
    std::ofstream(data / "cptys.csv", std::ios::binary) << "CPTYID,CPTYTYPE,RATING\nC1,BANK,1\nC2,BANK,2\nC3,BANK,3\n";
    std::ofstream(data / "mits.csv", std::ios::binary) << "EXPOSUREID,MITIGANTID\nB01,B02\n";
    std::ofstream(data / "bench.csv", std::ios::binary) << "CURRENCY,TARGET\nEUR,1.5\nUSD,2.5\n+,4\n";
    std::ofstream(data / "history.csv", std::ios::binary) << "DATE,EUR_Z3M\n23742,0.5\n23700,0.1\n23720,0.3\n";
    std::ofstream(data / "rates.csv", std::ios::binary) << (typeColumn ? "_name_,_type_,C1\nR1,,1.5\nR2,,2.5\n" : "_name_,C1\nR1,1.5\nR2,2.5\n");
    std::stringstream in(slurp(data / "positions.csv"));
    std::string line, out;
    size_t k = 0;
    for (bool first = true; std::getline(in, line); first = false) {
        if (line.empty()) continue;
        out += line + (first ? ",CPTYID" : ",C" + std::to_string(k++ % 3 + 1)) + "\n";
    }
    std::ofstream(data / "positions.csv", std::ios::binary | std::ios::trunc) << out;
    const fs::path program = work / "bond-portfolio.qv";
    if (!edit(program, "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);",
              "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3, CPTYID $ 8);\n"
              "IMPORT TABLE mkt.cptys FROM 'data/cptys.csv' COLUMNS=(CPTYID $ 8, CPTYTYPE $ 8);\n"
              "IMPORT TABLE mkt.mits FROM 'data/mits.csv' COLUMNS=(EXPOSUREID $ 8, MITIGANTID $ 8);\n" +
                  (memory ? "LIBRARY " + lib + " YXUIOLA 'memdata';\n" : std::string()) + "IMPORT TABLE " + lib +
                  ".bench FROM 'data/bench.csv' COLUMNS=(CURRENCY $ 3);\n"
                  "IMPORT TABLE " +
                  lib +
                  ".issuers FROM 'data/issuers.csv' COLUMNS=(INSTID $ 8, ISSUER $ 8);\n"
                  "IMPORT TABLE " +
                  lib +
                  ".history FROM 'data/history.csv';\n"
                  "IMPORT TABLE " +
                  lib + ".rates FROM 'data/rates.csv' COLUMNS=(_name_ $ 2" +
                  std::string(typeColumn ? ", _type_ $ 4);" : ");")) ||
        !edit(program,
              "CUBE='cube/bonds' OUTALLPRICE=mkt.prices\n       OUTINSTVALS=mkt.values FILESPREFIX='cube/files';",
              "CPTYDATA=mkt.cptys MITDATA=mkt.mits HIST_ECON_DATA=" + lib +
                  ".history\n"
                  "       OUTALLPRICE=mkt.prices OUTINSTVALS=mkt.values DEBUG;") ||
        !edit(program, "  OUTVARS ADD=(PL);",
              "  OUTVARS ADD=(PL);\n  BENCHMARKS DATA=" + lib + ".bench;\n  SCHEMA issuers DATA=" + lib +
                  ".issuers CROSSCLASSVAR InstID;" +
                  (matrix ? "\n  PARAMETER rates DATA=" + lib + ".rates;" : std::string())) ||
        !edit(work / "bond.mth", "_value_ = pv;",
              "_value_ = pv + PD + 1000 * get_rf_by_horizon(EUR_Z3M, -2);" +
                  std::string(
                      matrix ? "\n    call pmxelem('RATES', 'R2', 'C1', rate);\n    _value_ = _value_ + 10000 * rate;"
                             : "")))
        return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

/* The environment's matrix RATES: its values come from a table of two rows R1, R2 and the column C1. */
qovt::PmxDesc ratesMatrix(const std::string& library) {
    qovt::PmxDesc d;
    d.itemName = L"RATES";
    d.sourceKind = 1;
    d.library = library;
    d.member = "RATES";
    d.engine = "";
    d.rows = {"R1", "R2"};
    d.cols = {"C1"};
    d.nameLen = 2;
    return d;
}

/*
** Run the copy's program in two parts: the export of its environment, then
** the data store written again with the matrix, then the PRICE step. The
** exit status of the second part (-1 when the program does not read as
** expected or the store cannot be written).
*/
int runWithMatrix(const fs::path& work, const std::string& env = "", const std::string& library = "MKT") {
    const fs::path program = work / "bond-portfolio.qv";
    const std::string whole = slurp(program);
    const std::string exportStep = "VEOEXPORT ENV=risk.bonds ITEMSTORELOCATION=out;\nQUIT;\n";
    const size_t at = whole.find(exportStep), price = whole.find("TAVREL TASK=PRICE");
    if (at == std::string::npos || price == std::string::npos || price < at) return -1;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << whole.substr(0, price);
    if (runCopy(work, "") != 0) return -1;
    {
        qovt::Kernel k;
        if (!qovt::writeStore(k.h, qovt::riskData(131, {ratesMatrix(library)}, {}, nullptr),
                              (work / "store" / "_tavrel_data.qoveitem").string()))
            return -1;
    }
    std::string second = whole;
    second.erase(at, exportStep.size());
    std::ofstream(program, std::ios::binary | std::ios::trunc) << second;
    return runCopy(work, env);
}

/*
** Every price of the run at work: the example's, its counterparty's score,
** 1000 times the economic table's rate read by date (300 in the base case,
** 500 in the states) and extra, all converted at the bond's FX rate.
*/
void expectPrices(const fs::path& work, double extra = 0) {
    const PriceTable got(slurp(work / "cube" / "prices.csv"));
    const PriceTable want(slurp(Example{}.dir / "prices-reference.csv"));
    const PriceTable states(slurp(Example{}.dir / "data" / "states.csv"));
    const PriceTable base(slurp(Example{}.dir / "data" / "basecase.csv"));
    const int value = got.column("VALUE"), inst = got.column("InstNumber"), state = got.column("StateNumber");
    const int inStates = states.column("EUR_Z1Y"), inBase = base.column("EUR_Z1Y"), fxRate = want.column("FX_Rate");
    ASSERT_GE(value, 0);
    ASSERT_GE(fxRate, 0);
    ASSERT_GE(inst, 0);
    ASSERT_GE(state, 0);
    ASSERT_GE(inStates, 0);
    ASSERT_GE(inBase, 0);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const auto& row = got.rows[i];
        const long bond = std::stol(row[static_cast<size_t>(inst)]) - 1;
        const long s = std::stol(row[static_cast<size_t>(state)]);
        ASSERT_LT(static_cast<size_t>(s), states.rows.size());
        const double rate = s == 0 ? csvNumber(base.rows[0][static_cast<size_t>(inBase)])
                                   : csvNumber(states.rows[static_cast<size_t>(s)][static_cast<size_t>(inStates)]);
        /* the method adds them in the bond's currency: the engine converts them with the value */
        const double fx = csvNumber(want.rows[i][static_cast<size_t>(fxRate)]);
        const double expected =
            csvNumber(want.rows[i][static_cast<size_t>(value)]) +
            fx * (static_cast<double>(bond % 3 + 1) * 100 + 1000 * rate + (s == 0 ? 300.0 : 500.0) + extra);
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(value)]), expected, 1e-6 * std::fabs(expected)) << got.lines[i];
    }
}

/*
** The notes of the log that show the counterparty, mitigation, benchmark
** and schema rows reached the grid; on several Captains each may note the
** mitigation pair.
*/
void expectReferenceNotes(const std::string& log, bool oneNode = true) {
    /* the mitigation pair: the grid looked for its method */
    const size_t mitigation = countOf(log, "No mitigation method was found for the exposure 'B01'");
    if (oneNode) {
        EXPECT_EQ(mitigation, 1u) << log;
    } else {
        EXPECT_GE(mitigation, 1u) << log;
    }
    /* the benchmark table was taken by the grid (no layout refusal, no missing table) */
    EXPECT_EQ(log.find("[975-897]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-858]"), std::string::npos) << log;
    /* the schema's foreign keys came back */
    EXPECT_NE(log.find("[975-573]"), std::string::npos) << log;
}

TEST(BondPortfolioReferenceData, APriceRunWithCounterpartiesMitigationABenchmarkASchemaAndEconomicDataEndsWith0) {
    const fs::path work = fs::temp_directory_path() / ("bondrefdata-" + std::to_string(getpid()));
    ASSERT_TRUE(writeReferenceCopy(work, false)) << "the example no longer reads as expected";
    const int status = runCopy(work, "");
    const std::string log = slurp(work / "run.log");
    ASSERT_EQ(status, 0) << log << slurp(work / "run.out");
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    expectReferenceNotes(log);
    expectPrices(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** The same run with the PARAMETER table bound to the environment's matrix:
** the client keeps the table (the matrix name is not dropped as unused) and
** sends it, the grid adds the matrix to every Captain's method runtime, and
** the pricing method's element R2, C1 (2.5) adds 25000 to every price.
*/
TEST(BondPortfolioReferenceData, AParameterTableOfTheEnvironmentsMatrixIsReadByThePricingMethodAndTheRunEndsWith0) {
    const fs::path work = fs::temp_directory_path() / ("bondrefdata-pmx-" + std::to_string(getpid()));
    ASSERT_TRUE(writeReferenceCopy(work, true)) << "the example no longer reads as expected";
    const int status = runWithMatrix(work);
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("[975-2115]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2121]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2113]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-152]"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    expectReferenceNotes(slurp(work / "run.log"));
    expectPrices(work, 25000);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** The matrix serves LINTRANS (its definition's usage) but its table has no
** "_type_" column: the grid refuses the table with its reason, the client
** reads the journals and the refusal in step (no stray word taken for a
** journal block) and the step ends with 1012 after 2113.
*/
TEST(BondPortfolioReferenceData, AParameterTableTheGridRefusesEndsTheStepWithItsReasonAnd1012) {
    const fs::path work = fs::temp_directory_path() / ("bondrefdata-pmxno-" + std::to_string(getpid()));
    ASSERT_TRUE(writeReferenceCopy(work, true, false)) << "the example no longer reads as expected";
    const int status = runWithMatrix(work);
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    ASSERT_NE(status, -1) << log;
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("does not have the '_type_' column required"), std::string::npos) << log;
    EXPECT_NE(log.find("An error was encountered loading the parameter matrix."), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-152]"), std::string::npos) << log;
    EXPECT_EQ(countOf(slurp(work / "run.log"), "[975-2113]"), 1u) << log;
    EXPECT_NE(log.find("TAVREL return code 1012"), std::string::npos) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);   /* a failed run's files stay to be read */
}

/*
** The run with its benchmark, schema, economic-data and parameter tables
** in a library of the in-memory engine, on three hosts: the client sends
** none of their rows, the nodes read each through the host's server
** component (the Captains their share, the matrix gathered on every
** Captain), and every price is that of the run whose client streams them.
*/
TEST(BondPortfolioReferenceDataGrid, OnThreeHostsTablesOfTheInMemoryEngineAreReadByTheNodesAndPriceAsStreamed) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondrefdata-mem-" + std::to_string(getpid()));
    ASSERT_TRUE(writeReferenceCopy(work, true, true, "mem")) << "the example no longer reads as expected";
    const int status = runWithMatrix(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), "MEM");
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("server component"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2113]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2115]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2121]"), std::string::npos) << log;
    expectReferenceNotes(slurp(work / "run.log"), false);
    expectPrices(work, 25000);
    if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
}

/*
** The same run on three hosts, with the benchmark table gone from the
** in-memory library after the client handed it over and before the nodes
** read it (mpiexec, found first in the path, is a script of the test's
** own that removes it and starts the real one): the server component
** cannot bind the data set's name, says which, and the run ends with the
** grid's message and 1012; no price is written.
*/
TEST(BondPortfolioReferenceDataGrid, OnThreeHostsATableGoneBeforeTheNodesReadItEndsTheRunWithItsNameAnd1012) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondrefdata-gone-" + std::to_string(getpid()));
    ASSERT_TRUE(writeReferenceCopy(work, false, true, "mem")) << "the example no longer reads as expected";
    const fs::path wrapper = work / "wrapper";
    fs::create_directories(wrapper);
    /* the script removes every member of the library whose name starts with "bench", then starts mpiexec */
    std::ofstream(wrapper / "mpiexec", std::ios::binary)
        << "#!/bin/sh\nfor f in '" << (work / "memdata").string() << "'/*; do\n"
        << "  case \"$(basename \"$f\" | tr A-Z a-z)\" in bench*) rm -f \"$f\";; esac\ndone\n"
        << "exec '" << mpiexec << "' \"$@\"\n";
    fs::permissions(wrapper / "mpiexec", fs::perms::owner_all);
    const std::string env =
        threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT) + " PATH='" + wrapper.string() + ":'\"$PATH\"";
    const int status = runCopy(work, env);
    const std::string log = slurp(work / "run.log") + slurp(work / "run.out");
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("cannot be read from the host's server component"), std::string::npos) << log;
    EXPECT_NE(log.find("has no table BENCH"), std::string::npos) << log;
    EXPECT_NE(log.find("TAVREL return code 1012"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work / "memdata" / "bench.csv")) << "the wrapper did not run";
    EXPECT_FALSE(fs::exists(work / "cube" / "prices.csv")) << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
}

}  // namespace
