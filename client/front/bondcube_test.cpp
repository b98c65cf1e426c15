/*
** The bond portfolio example priced end to end through quvirel on the
** one-process grid: the PRICES slice of its cube holds, for every bond and
** every state, the value the same discounting written directly gives
** (examples/bond-portfolio/bondvalue_test.h), and the base case on the
** last pricing thread; the table of all prices exported beside the cube
** holds the cube's prices and its reference file's lines; on a grid of
** three ranks on three hosts the prices and the table are those of one
** process, bit for bit. The runs work on copies of the example.
*/
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "cubedesc_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioCube, EveryBondUnderEveryStateIsTheDiscountingWrittenDirectly) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondcube-" + std::to_string(getpid()));
    const int rc = runExample(work, "");
    EXPECT_EQ(rc, 0) << slurp(work / "run.log");
    ASSERT_TRUE(fs::exists(work / "cube" / "bonds.rskcdesc")) << slurp(work / "run.log");
    ASSERT_EQ(ex.states[0].size(), ex.first + 32) << "the 30 zero rates and the 2 FX spots end each row";
    const int32_t S = ex.scenarioStates();
    Prices prices(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    readSlice(slurp(fileEndingWith(work / "cube", "_price")), ex, 0, S, true, &prices);
    double worst = 0;
    for (size_t n = 0; n < ex.bonds.size(); ++n)
        for (int32_t k = 0; k < S; ++k) {
            const double w = ex.want(n, 2 + k);
            ASSERT_EQ(prices[n][static_cast<size_t>(k)].size(), static_cast<size_t>(kOutputs));
            /* VALUE in EUR; ReturnedValue, the method's own, in the bond's currency */
            const std::vector<double>& got = prices[n][static_cast<size_t>(k)];
            worst = std::max(worst, std::fabs(got[0] - w) / w);
            worst = std::max(worst, std::fabs(got[1] - w / ex.fxSpot(n)) / (w / ex.fxSpot(n)));
        }
    EXPECT_LE(worst, 1e-10);
    fs::remove_all(work);
}

/* The cube's slice files by kind (the name's end after the run's stamp), with their bytes. */
std::map<std::string, std::string> slices(const fs::path& cube) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(cube)) {
        const std::string n = e.path().filename().string();
        if (!e.is_regular_file() || n.rfind("files_C", 0) != 0) continue;
        out[n.substr(n.rfind('_') + 1)] = slurp(e.path());
    }
    return out;
}

/* The n values of width w of one class variable in the CC_REZU block at bytes[at...], blanks cut. */
bool rezuValues(const std::string& bytes, size_t* at, size_t w, std::vector<std::string>* values) {
    int32_t n[2] = {0, 0};
    if (*at + 8 > bytes.size()) return false;
    std::memcpy(n, bytes.data() + *at, 8);
    const size_t first = *at + 8, next = first + (static_cast<size_t>(n[0]) * w + 7) / 8 * 8;
    if (n[0] != n[1] || n[0] <= 0 || next > bytes.size()) return false;
    for (int32_t k = 0; k < n[0]; ++k) {
        std::string v = bytes.substr(first + static_cast<size_t>(k) * w, w);
        v.erase(v.find_last_not_of(' ') + 1);
        values->push_back(v);
    }
    *at = next;
    return true;
}

/*
** The LEVELS slice of the example's cube: a level key per bond for each of
** its class variables (InstType, InstID, Currency), and the class
** variables' values by level after them, so that each bond's key gives back
** its own type, identifier and currency.
*/
TEST(BondPortfolioCube, EachBondsLevelKeyGivesBackItsTypeIdentifierAndCurrency) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondcube-levels-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(work, ""), 0) << slurp(work / "run.log");
    const std::string levels = slurp(fileEndingWith(work / "cube", "_levmap"));
    const auto positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    const int32_t N = static_cast<int32_t>(ex.bonds.size()), K = 3;
    ASSERT_GE(levels.size(), 8u);
    int32_t head[2] = {0, 0};
    std::memcpy(head, levels.data(), 8);
    ASSERT_EQ(head[0], N) << "a key per bond";
    const size_t keysEnd = 8 + (4 * static_cast<size_t>(K * N) + 7) / 8 * 8;
    ASSERT_GE(levels.size(), keysEnd + 8);
    double length = 0;
    std::memcpy(&length, levels.data() + keysEnd, 8);
    const size_t end = keysEnd + 8 + static_cast<size_t>(length);
    ASSERT_EQ(end, levels.size()) << "the CC_REZU block ends the slice";
    std::vector<std::vector<std::string>> values(static_cast<size_t>(K));
    size_t at = keysEnd + 8;
    const size_t width[K] = {32, 32, 3};   /* the grid row's widths of InstType, InstID and Currency */
    for (int32_t j = 0; j < K; ++j) ASSERT_TRUE(rezuValues(levels, &at, width[j], &values[static_cast<size_t>(j)])) << j;
    EXPECT_EQ(at, end) << "the three variables fill the block";
    EXPECT_EQ(values[0].size(), 2u) << "two instrument types";
    EXPECT_EQ(values[1].size(), static_cast<size_t>(N)) << "an identifier per bond";
    EXPECT_EQ(values[2].size(), 3u) << "three currencies";
    const int32_t column[K] = {1, 0, 2};   /* InstType, InstID, Currency in positions.csv */
    for (int32_t n = 0; n < N; ++n)
        for (int32_t j = 0; j < K; ++j) {
            int32_t key = -1;
            std::memcpy(&key, levels.data() + 8 + 4 * (static_cast<size_t>(j) * N + n), 4);
            ASSERT_TRUE(key >= 0 && key < static_cast<int32_t>(values[static_cast<size_t>(j)].size())) << n << " " << j;
            std::string want = positions[static_cast<size_t>(n) + 1][static_cast<size_t>(column[j])];
            EXPECT_EQ(values[static_cast<size_t>(j)][static_cast<size_t>(key)], want) << "bond " << n << " variable " << j;
        }
    fs::remove_all(work);
}

/*
** Run again, the one-process program writes every slice file byte for byte
** as before (only the run's stamp in the names differs), and the cube's
** descriptor names exactly the slice files that exist.
*/
TEST(BondPortfolioCube, ARepeatedRunWritesTheSameSliceFilesAndTheDescriptorNamesEach) {
    const std::string id = std::to_string(getpid());
    const fs::path first = fs::temp_directory_path() / ("bondcube-first-" + id);
    const fs::path again = fs::temp_directory_path() / ("bondcube-again-" + id);
    ASSERT_EQ(runExample(first, ""), 0) << slurp(first / "run.log");
    ASSERT_EQ(runExample(again, ""), 0) << slurp(again / "run.log");
    const auto a = slices(first / "cube"), b = slices(again / "cube");
    ASSERT_GE(a.size(), 5u);
    EXPECT_TRUE(a.count("price") == 1 && a.count("pos") == 1 && a.count("levmap") == 1);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [kind, bytes] : a) {
        ASSERT_EQ(b.count(kind), 1u) << kind;
        EXPECT_TRUE(b.at(kind) == bytes) << kind << " differs between the runs";
    }
    /* the names in the descriptor against the files on disk, both ways */
    const std::string desc = slurp(first / "cube" / "bonds.rskcdesc");
    std::vector<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(first / "cube")) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.rfind("files_C", 0) == 0) onDisk.push_back(n);
    }
    for (const std::string& n : onDisk) EXPECT_NE(desc.find("cube/" + n), std::string::npos) << n << " is not named";
    int32_t named = 0;
    for (size_t at = desc.find("files_C"); at != std::string::npos; at = desc.find("files_C", at + 1), ++named) {
        /* the name runs over digits, '_' and letters; the byte after it may read as a letter, so a file's name
           must start what is taken */
        size_t end = at + 7;
        while (end < desc.size() && (std::isdigit(static_cast<unsigned char>(desc[end])) != 0 || desc[end] == '_' ||
                                     (desc[end] >= 'a' && desc[end] <= 'z')))
            ++end;
        const std::string n = desc.substr(at, end - at);
        EXPECT_TRUE(std::any_of(onDisk.begin(), onDisk.end(), [&](const std::string& f) { return n.rfind(f, 0) == 0; }))
            << n << " is named but does not exist";
    }
    EXPECT_GE(named, static_cast<int32_t>(onDisk.size()));
    fs::remove_all(first);
    fs::remove_all(again);
}

/* The example run at work on one process, and its PRICES slice read into prices and base-case values. */
void runAndReadSlice(const Example& ex, const fs::path& work, Prices* prices, std::vector<std::vector<double>>* bases) {
    ASSERT_EQ(runExample(work, ""), 0) << slurp(work / "run.log");
    const int32_t S = ex.scenarioStates();
    prices->assign(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    bases->assign(ex.bonds.size(), {});
    readSlice(slurp(fileEndingWith(work / "cube", "_price")), ex, 0, S, true, prices, bases);
}

/*
** The table of all prices the run exports beside its cube (cube/prices.csv):
** one line per bond under the base case and every state, whose values are
** the cube's own prices bit for bit, whose identifiers and class columns
** are the bond's, equal to the reference file kept beside the example; and
** the summary ./run.sh prints from it agrees with the discounting written
** directly.
*/
TEST(BondPortfolioCube, ThePricesTableBesideTheCubeHoldsTheCubesPricesAndMatchesItsReference) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondprices-" + std::to_string(getpid()));
    const int32_t S = ex.scenarioStates();
    const size_t N = ex.bonds.size();
    Prices prices;
    std::vector<std::vector<double>> bases;
    runAndReadSlice(ex, work, &prices, &bases);
    if (HasFatalFailure()) return;

    const PriceTable table(slurp(work / "cube" / "prices.csv"));
    const std::vector<std::string> columns = {"InstNumber", "InstID", "StateNumber", "AnalysisName", "SimulationTime",
                                              "_date_", "SimulationReplication", "VALUE", "ReturnedValue", "InstType",
                                              "Currency", "NativeValue", "FX_Rate", "_Yield_"};
    ASSERT_EQ(table.header, columns);
    ASSERT_EQ(table.rows.size(), N * static_cast<size_t>(S + 1));
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    for (size_t n = 0; n < N; ++n)
        for (int32_t k = -1; k < S; ++k) {
            /* the base case first (state 0), then states 1 to S */
            const std::vector<std::string>& r = table.rows[n * static_cast<size_t>(S + 1) + static_cast<size_t>(k + 1)];
            SCOPED_TRACE("bond " + std::to_string(n) + " state " + std::to_string(k + 1));
            ASSERT_EQ(r.size(), columns.size());
            EXPECT_EQ(r[0], std::to_string(n + 1));
            EXPECT_EQ(r[1], positions[n + 1][0]);
            EXPECT_EQ(r[2], std::to_string(k + 1));
            EXPECT_EQ(r[3], k < 0 ? "BASECASE" : "BondRun");
            EXPECT_EQ(r[4], k < 0 ? "." : "1");
            EXPECT_EQ(r[6], k < 0 ? "." : std::to_string(k + 1));
            EXPECT_EQ(r[9], positions[n + 1][1]);
            EXPECT_EQ(r[10], positions[n + 1][2]);
            const std::vector<double>& cube = k < 0 ? bases[n] : prices[n][static_cast<size_t>(k)];
            ASSERT_EQ(cube.size(), 2u);
            for (int v = 0; v < 2; ++v) {
                const double got = csvNumber(r[static_cast<size_t>(7 + v)]);
                EXPECT_EQ(std::memcmp(&got, &cube[static_cast<size_t>(v)], 8), 0) << columns[static_cast<size_t>(7 + v)];
            }
            /* the native value is the bond's in its own currency, the method's; FX_Rate the spot that converted it */
            EXPECT_EQ(r[11], r[8]) << "the native value of a bond in its own currency";
            EXPECT_EQ(csvNumber(r[12]), ex.fxSpot(n));
            if (positions[n + 1][2] == "EUR") {
                EXPECT_EQ(r[11], r[7]) << "a EUR bond is not converted";
            }
            EXPECT_EQ(r[13], ".");
        }
    const PriceTable reference(slurp(ex.dir / "prices-reference.csv"));
    EXPECT_EQ(table.header, reference.header);
    EXPECT_TRUE(table.lines == reference.lines) << "the prices differ from examples/bond-portfolio/prices-reference.csv";

    /* the summary: positions, states, the total base value and the worst state, from the independent values */
    const std::string command = "'" + (ex.dir / "summary.sh").string() + "' '" + (work / "cube" / "prices.csv").string() +
                                "' > '" + (work / "summary.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    double base = 0;
    std::vector<double> totals(static_cast<size_t>(S), 0.0);
    for (size_t n = 0; n < N; ++n) {
        base += ex.want(n, 1);
        for (int32_t k = 0; k < S; ++k) totals[static_cast<size_t>(k)] += ex.want(n, 2 + k);
    }
    const size_t worst = static_cast<size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin());
    std::stringstream lines(slurp(work / "summary.txt"));
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first, "prices: " + std::to_string(N * static_cast<size_t>(S + 1)) + " rows, " + std::to_string(N) +
                         " positions priced under the base case and " + std::to_string(S) + " states");
    double printedBase = 0, printedWorst = 0, printedLoss = 0;
    int printedState = 0;
    ASSERT_EQ(std::sscanf(second.c_str(), "total base value: %lf", &printedBase), 1) << second;
    ASSERT_EQ(std::sscanf(third.c_str(), "worst state: %d, portfolio value %lf (%lf against", &printedState, &printedWorst,
                          &printedLoss), 3) << third;
    EXPECT_NEAR(printedBase, base, 0.011);
    EXPECT_EQ(printedState, static_cast<int>(worst) + 1);
    EXPECT_NEAR(printedWorst, totals[worst], 0.011);
    EXPECT_NEAR(printedLoss, totals[worst] - base, 0.011);
    fs::remove_all(work);
}

/*
** The table of instrument values the run exports beside its cube
** (cube/values.csv): one line per bond, its number, the base date, its
** position variables as the positions table gives them and its base-case
** values, the cube's own base-case prices bit for bit.
*/
TEST(BondPortfolioCube, TheValuesTableBesideTheCubeHoldsEachBondsPositionAndBaseCase) {
    const Example ex;
    const fs::path work = fs::temp_directory_path() / ("bondvalues-" + std::to_string(getpid()));
    const size_t N = ex.bonds.size();
    Prices prices;
    std::vector<std::vector<double>> bases;
    runAndReadSlice(ex, work, &prices, &bases);
    if (HasFatalFailure()) return;
    const PriceTable values(slurp(work / "cube" / "values.csv"));
    const std::vector<std::vector<std::string>> positions = bondex::rows((ex.dir / "data" / "positions.csv").string());
    ASSERT_EQ(values.rows.size(), N);
    for (const char* name : {"InstNumber", "BaseDate", "InstID", "InstType", "Currency", "NOTIONAL", "COUPON_RATE",
                             "MATURITY", "FREQUENCY", "VALUE"})
        ASSERT_GE(values.column(name), 0) << name;
    EXPECT_LT(values.column("InstNumber"), values.column("InstID")) << "the number and date come first";
    const std::vector<std::string> pos = {"InstID", "InstType", "Currency", "NOTIONAL", "COUPON_RATE", "MATURITY", "FREQUENCY"};
    for (size_t n = 0; n < N; ++n) {
        const std::vector<std::string>& r = values.rows[n];
        SCOPED_TRACE("bond " + std::to_string(n));
        ASSERT_EQ(r.size(), values.header.size());
        EXPECT_EQ(r[static_cast<size_t>(values.column("InstNumber"))], std::to_string(n + 1));
        for (size_t k = 0; k < pos.size(); ++k) {
            const std::string& got = r[static_cast<size_t>(values.column(pos[k]))];
            if (k < 3) EXPECT_EQ(got, positions[n + 1][k]) << pos[k];
            else EXPECT_EQ(csvNumber(got), std::stod(positions[n + 1][k])) << pos[k];
        }
        const double got = csvNumber(r[static_cast<size_t>(values.column("VALUE"))]);
        ASSERT_FALSE(bases[n].empty());
        EXPECT_EQ(std::memcmp(&got, &bases[n][0], 8), 0) << "the cube's base case";
        EXPECT_LE(std::fabs(got - ex.want(n, 1)), 1e-10 * ex.want(n, 1));
    }
    /* every line has the same base date */
    for (const std::vector<std::string>& r : values.rows) EXPECT_EQ(r[1], values.rows[0][1]);
    fs::remove_all(work);
}

/*
** The example's PRICE step leaves the cube's descriptor with its members
** in the order they were stored, the exported metadata and data stores
** first; its QUERY step reads the metadata store only: with the data store
** taken out of the descriptor the queries still end 0, read the bundle's
** objects in order and write the reference tables. On one process, and on
** three ranks on three hosts (two Captains), when those can be had.
*/
void expectDescriptorAndQuery(const fs::path& work, const std::string& env, int ranks) {
    ASSERT_EQ(runExample(work, env, "", "", true), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const fs::path desc = work / "cube" / "bonds.rskcdesc";
    const std::vector<std::string> members = cubedesc::descriptorMembers(desc);
    /* one machine record per rank */
    std::vector<std::string> order = {"Version", "RiskMetastore", "RiskDatastore", "CubeInfo", "Horizons", "OutVars",
                                      "MktVarDescs", "OutData", "Options", "NNodes", "BaseCase", "InstTypeWithPos"};
    for (int r = 0; r < ranks; ++r) order.push_back("Machine" + std::to_string(r));
    order.insert(order.end(), {"FxSpots", "ClassVars", "ClassVarNameInfo"});
    EXPECT_EQ(members, order);
    ASSERT_TRUE(cubedesc::dropMember(desc, "RiskDatastore"));
    const std::vector<std::string> left = cubedesc::descriptorMembers(desc);
    ASSERT_EQ(left.size(), order.size() - 1);
    ASSERT_EQ(std::count(left.begin(), left.end(), std::string("RiskDatastore")), 0);

    /* the example's QUERY step alone, with the bundle's trace */
    const std::string program = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t query = program.find("/* the queries of the cube");
    ASSERT_NE(query, std::string::npos);
    std::string step = "LIBRARY mkt 'data';\n" + program.substr(query);
    const std::string from = "TAVREL TASK=QUERY CUBE='cube/bonds';";
    const size_t at = step.find(from);
    ASSERT_NE(at, std::string::npos);
    step.replace(at, from.size(), "TAVREL TASK=QUERY CUBE='cube/bonds' DEBUG;");
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << step;
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string log = slurp(work / "run.log");
    std::string objects;
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        if (l.find("[975-545] Cube object (operation, object): READ ") != std::string::npos)
            objects += l.substr(l.rfind(' ') + 1) + " ";
    /* the first RUN group reads the whole bundle, in its order */
    const std::string bundle = "VERSION OPTIONS NNODES CUBEINFO OUTPUT MKTVARDESCS HORIZONS CFDATES FXSPOTS BASECASE "
                               "CLASSVARS MACHINENAMES HIERARCHY INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS "
                               "BENCHMARKDESCS SCHEMA CPTYVARDESCS CPTYOUTVARDESCS MITVARDESCS ECONDATA UIEXTLINKS "
                               "USERFILES OUTVARS ";
    EXPECT_EQ(objects.substr(0, bundle.size()), bundle) << log;
    for (const std::string name : {"stat95", "stat99"})
        EXPECT_EQ(slurp(work / "cube" / (name + ".csv")), slurp(Example{}.dir / (name + "-reference.csv"))) << name;
}

TEST(BondPortfolioCube, ThePriceStepLeavesItsDescriptorAndTheQueryReadsOnlyItsMetadataStore) {
    const fs::path work = fs::temp_directory_path() / ("bondcube-desc-" + std::to_string(getpid()));
    expectDescriptorAndQuery(work, "", 2);
    fs::remove_all(work);
}

TEST(BondPortfolioCube, OnThreeHostsThePriceStepLeavesTheSameDescriptorAndTheQueryReadsOnlyItsMetadataStore) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path work = fs::temp_directory_path() / ("bondcube-desc-grid-" + std::to_string(getpid()));
    expectDescriptorAndQuery(work, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), 3);
    fs::remove_all(work);
}

/*
** A states output asked of a PRICE step whose states come from its DATA=
** table is turned off with a warning that says why: the step still prices
** and ends with 0, and no states table is written.
*/
TEST(BondPortfolioCube, AStatesOutputOverTheStepsOwnStatesTableIsTurnedOffWithAWarning) {
    const fs::path work = fs::temp_directory_path() / ("bondcube-outstates-" + std::to_string(getpid()));
    ASSERT_EQ(runExample(work, "", "OUTINSTVALS=mkt.values", "OUTINSTVALS=mkt.values OUTSTATES=mkt.st", true), 0)
        << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("WARNING: [975-221] The states output is turned off: the market states come from the run's "
                       "states table"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(work / "data" / "st.yxu7bdat"));
    EXPECT_TRUE(fs::exists(work / "data" / "prices.yxu7bdat")) << "the step still prices";
    fs::remove_all(work);
}

/*
** A balance table asked of a PRICE run whose methods keep no transition
** matrix: on one process and on three hosts the grid sends no matrices,
** the step prices, ends 0 and leaves the table declared and empty.
*/
TEST(BondPortfolioCube, ABalanceTableOfAPortfolioWithoutTransitionMatricesIsEmpty) {
    std::vector<std::string> envs{""};
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (threeHostsMissing(&net, mpiexec).empty()) envs.push_back(threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    const fs::path work = fs::temp_directory_path() / ("bondcube-tmx-" + std::to_string(getpid()));
    for (const std::string& env : envs) {
        SCOPED_TRACE(env.empty() ? "one process" : "three hosts");
        ASSERT_EQ(runExample(work, env, "OUTVARS ADD=(PL);", "OUTVARS ADD=(PL);\n  OUTPUT TRANSMATBALANCEDATA=mkt.tmx;",
                             true),
                  0)
            << slurp(work / "run.log") << slurp(work / "run.out");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("TRANSMATBALANCEDATA"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(work / "data" / "prices.yxu7bdat")) << "the step prices";
        ASSERT_TRUE(fs::exists(work / "data" / "tmx.yxu7bdat")) << log;
    }
    if (!HasFailure()) fs::remove_all(work);
}

/*
** A QUERY with OUTINSTVALS= writes a row per bond of the cube: its running
** number, the run's base date and the value the PRICE run gave it (the
** PRICE step's own OUTINSTVALS= table, column VALUE), the same file on one
** process and on three hosts, and the step ends 0 without the warning of a
** RUN group that writes nothing.
*/
TEST(BondPortfolioCube, AQueryWritesTheValueOfEveryBondAsThePricingRunGaveIt) {
    std::vector<std::string> envs{""};
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (threeHostsMissing(&net, mpiexec).empty()) envs.push_back(threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    const std::string last = "EXPORT TABLE mkt.stat99 TO 'cube/stat99.csv';";
    const std::string query = last +
                              "\nTAVREL TASK=QUERY CUBE='cube/bonds' OUTINSTVALS=mkt.qvals;\n"
                              "  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
                              "EXPORT TABLE mkt.qvals TO 'cube/qvals.csv';\n";
    const fs::path work = fs::temp_directory_path() / ("bondcube-qvals-" + std::to_string(getpid()));
    std::string first;
    for (const std::string& env : envs) {
        SCOPED_TRACE(env.empty() ? "one process" : "three hosts");
        ASSERT_EQ(runExample(work, env, last, query), 0) << slurp(work / "run.log") << slurp(work / "run.out");
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(log.find("975-3947"), std::string::npos) << log;
        const std::string table = slurp(work / "cube" / "qvals.csv");
        std::istringstream rows(table), priced(slurp(work / "cube" / "values.csv"));
        std::string row, price;
        ASSERT_TRUE(std::getline(rows, row));
        EXPECT_EQ(row, "InstNumber,_date_,Value");
        ASSERT_TRUE(std::getline(priced, price));
        int32_t n = 0;
        while (std::getline(rows, row)) {
            ++n;
            ASSERT_TRUE(std::getline(priced, price)) << "row " << n;
            /* the bond's value is the pricing run's, text for text */
            EXPECT_EQ(row, std::to_string(n) + ",2025-01-01," + price.substr(price.rfind(',') + 1));
        }
        EXPECT_EQ(n, 36) << table;
        if (first.empty()) first = table;
        else EXPECT_EQ(table, first) << "three hosts as one process";
    }
    if (!HasFailure()) fs::remove_all(work);
}

/*
** The same program on a grid of three ranks, each on a host of its own
** (test hosts in network namespaces, named by GRIDHOST): two Captains share
** the states, each writes its own PRICES slice, and every price is the one
** the one-process run writes, bit for bit.
*/
TEST(BondPortfolioCube, ThreeRanksOnThreeHostsPriceEveryBondBitForBitAsOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Example ex;
    const int32_t S = ex.scenarioStates();
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bondcube-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondcube-grid-" + id);
    ASSERT_EQ(runExample(one, ""), 0) << slurp(one / "run.log");

    const int rc = runExample(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
    ASSERT_EQ(rc, 0) << slurp(grid / "run.log") << slurp(grid / "run.out");

    Prices single(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    readSlice(slurp(fileEndingWith(one / "cube", "_price")), ex, 0, S, true, &single);
    /* Captain c's slice holds the c-th half of the states; each keeps the base case on its last thread */
    Prices split(ex.bonds.size(), std::vector<std::vector<double>>(static_cast<size_t>(S)));
    for (int32_t c = 0; c < 2; ++c) {
        const fs::path slice = fileEndingWith(grid / "cube", "_price", "files_C00000" + std::to_string(c) + "_");
        ASSERT_FALSE(slice.empty()) << "Captain " << c;
        readSlice(slurp(slice), ex, c * (S / 2), S / 2, true, &split);
    }
    for (size_t n = 0; n < ex.bonds.size(); ++n)
        for (int32_t k = 0; k < S; ++k) {
            const std::vector<double>& a = single[n][static_cast<size_t>(k)];
            const std::vector<double>& b = split[n][static_cast<size_t>(k)];
            ASSERT_EQ(b.size(), a.size()) << "bond " << n << " state " << k;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), 8 * a.size()), 0) << "bond " << n << " state " << k;
        }
    /* the table of all prices: the same lines, whichever Captain priced them (one base case per bond) */
    const PriceTable oneTable(slurp(one / "cube" / "prices.csv"));
    const PriceTable gridTable(slurp(grid / "cube" / "prices.csv"));
    EXPECT_EQ(gridTable.header, oneTable.header);
    ASSERT_EQ(gridTable.lines.size(), ex.bonds.size() * static_cast<size_t>(S + 1));
    EXPECT_TRUE(gridTable.lines == oneTable.lines) << "the tables of all prices differ";
    EXPECT_TRUE(slurp(grid / "cube" / "values.csv") == slurp(one / "cube" / "values.csv")) << "the values tables differ";
    /* run again on the three hosts: every slice file of both Captains as before, byte for byte */
    const fs::path again = fs::temp_directory_path() / ("bondcube-grid-again-" + id);
    ASSERT_EQ(runExample(again, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT)), 0)
        << slurp(again / "run.log") << slurp(again / "run.out");
    for (int32_t c = 0; c < 2; ++c) {
        const std::string captain = "files_C00000" + std::to_string(c) + "_";
        for (const std::string kind : {"_price", "_pos", "_levmap", "_mktsts", "_params"}) {
            const fs::path x = fileEndingWith(grid / "cube", kind, captain), y = fileEndingWith(again / "cube", kind, captain);
            if (x.empty() && y.empty()) continue;
            ASSERT_FALSE(x.empty() || y.empty()) << "Captain " << c << kind;
            EXPECT_TRUE(slurp(x) == slurp(y)) << "Captain " << c << kind << " differs between the runs";
        }
    }
    fs::remove_all(one);
    fs::remove_all(grid);
    fs::remove_all(again);
}

/*
** The rows of a PRICES slice of n positions holding every state: per
** position its values state by state, then its base-case values (kept on
** the last thread only).
*/
std::vector<std::vector<double>> sliceRows(const std::string& slice, int32_t states) {
    std::vector<std::vector<double>> rows;
    int32_t head[2] = {0, 0};
    if (slice.size() < 8) return rows;
    std::memcpy(head, slice.data(), 8);
    const int32_t n = head[0];
    const int32_t perThread = states / kThreads;
    const size_t maps = 2 * ((static_cast<size_t>(n) + 7) / 8 * 8);
    const int64_t L = int64_t{perThread + 1} * kOutputs, lastL = L + kOutputs;
    if (n <= 0 || states % kThreads != 0 ||
        slice.size() != 8 + maps + 8 * static_cast<size_t>(n) * static_cast<size_t>((kThreads - 1) * L + lastL))
        return rows;
    rows.assign(static_cast<size_t>(n), {});
    const char* values = slice.data() + 8 + maps;
    int64_t at = 0;
    for (int32_t t = 0; t < kThreads; ++t) {
        const int64_t rowLength = t + 1 < kThreads ? L : lastL;
        for (int32_t p = 0; p < n; ++p, at += rowLength) {
            std::vector<double> row(static_cast<size_t>(rowLength));
            std::memcpy(row.data(), values + 8 * at, 8 * row.size());
            std::vector<double>& out = rows[static_cast<size_t>(p)];
            out.insert(out.end(), row.begin(), row.begin() + perThread * kOutputs);
            if (t + 1 == kThreads) out.insert(out.end(), row.begin() + (perThread + 1) * kOutputs, row.end());
        }
    }
    return rows;
}

/*
** Priced by position on three ranks on three hosts: the two Captains split
** the bonds between them, each with every state, and each bond's row is the
** one the one-process run writes, bit for bit, on exactly one Captain.
*/
TEST(BondPortfolioCube, ByPositionThreeRanksOnThreeHostsSplitTheBondsBitForBitAsOneProcess) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Example ex;
    const int32_t S = ex.scenarioStates();
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bondcube-bypos-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondcube-bypos-grid-" + id);
    const std::string from = "FILESPREFIX='cube/files';", to = "FILESPREFIX='cube/files' PRICEBY=POSITIONS;";
    /* the pricing alone: statistics of a derived variable on a cube by position are not served by the grid yet */
    ASSERT_EQ(runExample(one, "", from, to, true), 0) << slurp(one / "run.log");
    ASSERT_EQ(runExample(grid, threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), from, to, true), 0)
        << slurp(grid / "run.log") << slurp(grid / "run.out");
    const std::vector<std::vector<double>> single = sliceRows(slurp(fileEndingWith(one / "cube", "_price")), S);
    ASSERT_EQ(single.size(), ex.bonds.size());
    std::vector<int32_t> seen(single.size(), 0);
    for (int32_t c = 0; c < 2; ++c) {
        const fs::path slice = fileEndingWith(grid / "cube", "_price", "files_C00000" + std::to_string(c) + "_");
        ASSERT_FALSE(slice.empty()) << "Captain " << c;
        const std::vector<std::vector<double>> rows = sliceRows(slurp(slice), S);
        ASSERT_FALSE(rows.empty()) << "Captain " << c << " has no rows";
        EXPECT_LT(rows.size(), single.size()) << "Captain " << c << " holds every bond";
        for (const std::vector<double>& row : rows) {
            int32_t matches = 0;
            for (size_t n = 0; n < single.size(); ++n)
                if (single[n].size() == row.size() && std::memcmp(single[n].data(), row.data(), 8 * row.size()) == 0) {
                    ++seen[n];
                    ++matches;
                }
            EXPECT_EQ(matches, 1) << "a row of Captain " << c << " is no single bond's row";
        }
    }
    for (size_t n = 0; n < seen.size(); ++n) EXPECT_EQ(seen[n], 1) << "bond " << n;
    /* the table of all prices: every bond's lines once, its base case from the Captain that priced it */
    const PriceTable oneTable(slurp(one / "cube" / "prices.csv"));
    const PriceTable gridTable(slurp(grid / "cube" / "prices.csv"));
    ASSERT_EQ(oneTable.lines.size(), ex.bonds.size() * static_cast<size_t>(S + 1));
    EXPECT_TRUE(gridTable.lines == oneTable.lines) << "the tables of all prices differ";
    EXPECT_TRUE(PriceTable(slurp(grid / "cube" / "values.csv")).lines == PriceTable(slurp(one / "cube" / "values.csv")).lines)
        << "the values tables differ";
    fs::remove_all(one);
    fs::remove_all(grid);
}

}  // namespace
