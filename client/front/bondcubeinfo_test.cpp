/*
** Later steps on a stored cube of the bond portfolio example, through
** quvirel: a cube priced with a PARAMETER table keeps the table, so that a
** STRESS step on it prices with the same matrix element as the PRICE step;
** a query with a computed column answers it on the stored cube in each of
** its RUN groups; and a run that asks for the cube information report
** prints it, in a table, in the log and as a manifest of its files that a
** cube repair takes the cube's file locations from; with CUBETOTABLE it
** registers the cube's record file as a table of a HADOOP library; a
** REBALANCE of the cube, which is not kept in HDFS, leaves it as it is.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "cubedesc_test.h"
#include "qov/ext/qoveitem.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

/* The libraries of the example's program, for a program of later steps. */
constexpr const char* kLibraries = "LIBRARY risk '.';\nLIBRARY mkt 'data';\nLIBRARY out 'store';\n";

/*
** The copy at work priced into cube/bonds with the table of rows and
** columns QRYINSTVARS=YES lets a STRESS step use; with matrix, the
** environment defines the matrix RATES on the table MKT.RATES (R2, C1 is
** 2.5), the PRICE step binds it to MKT.RATES2 (R2, C1 is 8.5) by a PARAMETER
** statement, and the pricing method adds 10000 times the element to every
** value. The program ends after the PRICE step and its tables' export.
*/
bool writePricedCopy(const fs::path& work, bool matrix) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path env = work / "environment", data = work / "data", program = work / "bond-portfolio.qv";
    if (matrix) {
        std::ofstream(env / "JQX_PARAMETER_MATRIX.csv", std::ios::binary)
            << "PARAMETER_MATRIX_NM,LABEL_TXT,MARKETDATA_NM,MAXNAMELEN\nRATES,Rates,RATESMD,4\n";
        std::ofstream(env / "JQX_PARAMETER_MATRIX_ITEM_ROW.csv", std::ios::binary)
            << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,R1\nRATES,R2\n";
        std::ofstream(env / "JQX_PARAMETER_MATRIX_ITEM_COL.csv", std::ios::binary)
            << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,C1\n";
        std::ofstream(env / "JQX_DS_MARKET.csv", std::ios::binary | std::ios::app) << "RATESMD,Rates table,T1,RATES,MKT\n";
        std::ofstream(data / "rates.csv", std::ios::binary) << "_name_,_type_,C1\nR1,,1.5\nR2,,2.5\n";
        std::ofstream(data / "rates2.csv", std::ios::binary) << "_name_,_type_,C1\nR1,,7.5\nR2,,8.5\n";
        if (!edit(program, "PRINT TABLE mkt.positions OBS=6;",
                  "IMPORT TABLE mkt.rates FROM 'data/rates.csv' COLUMNS=(_name_ $ 2, _type_ $ 4);\n"
                  "IMPORT TABLE mkt.rates2 FROM 'data/rates2.csv' COLUMNS=(_name_ $ 2, _type_ $ 4);") ||
            !edit(program, "  OUTVARS ADD=(PL);", "  OUTVARS ADD=(PL);\n  PARAMETER rates DATA=mkt.rates2;") ||
            !edit(work / "bond.mth", "    _value_ = pv;\n",
                  "    call pmxelem('RATES', 'R2', 'C1', rate);\n    _value_ = pv + 10000 * rate;\n"))
            return false;
    }
    if (!edit(program, "FILESPREFIX='cube/files';", "FILESPREFIX='cube/files' QRYINSTVARS=YES;")) return false;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return false;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return true;
}

/*
** Run the program text (after the example's libraries) in the copy at work
** with the environment settings env, its log in later.log; the status.
*/
int runLater(const fs::path& work, const std::string& steps, const std::string& env = "") {
    std::ofstream(work / "later.qv", std::ios::binary | std::ios::trunc) << kLibraries << steps;
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log later.log later.qv > later.out 2>&1";
    return std::system(command.c_str());
}

std::string laterLog(const fs::path& work) { return slurp(work / "later.log") + slurp(work / "later.out"); }

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string i64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string padded(const std::string& s, size_t width) {
    std::string out = s;
    out.resize(width, '\0');
    return out;
}

/* The item named name of the item store at path ("" when absent). */
std::string storeItem(const fs::path& path, const std::wstring& name) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return "";
    const std::wstring w = path.wstring();
    int32_t st = 0;
    std::string out;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    QoveitemItem* it = s != nullptr ? x->openItem(x, s, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st)
                                    : nullptr;
    if (it != nullptr) {
        out.assign(static_cast<size_t>(it->size), '\0');
        if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
        it->close(it);
    }
    if (s != nullptr) x->closeStore(x, s);
    x->unload(x);
    return out;
}

/*
** The cube's parameter-matrix block as stored: one entry, the name RATES
** and the table RATES2 of the library MKT, then (after the library's path
** and options) the table's setting, the name width 4 and the two name lists.
*/
void expectStoredMatrix(const fs::path& descriptor) {
    const std::string item = storeItem(descriptor, L"CubeInfo");
    const std::string head = i32(1) + padded("RATES", 33) + padded("RATES2", 33) + i64(6);
    const size_t at = item.find(head);
    ASSERT_NE(at, std::string::npos) << "no entry RATES in the cube's information (" << item.size() << " bytes)";
    size_t p = at + head.size() + 8;   /* the engine */
    ASSERT_EQ(item.substr(p, 8), "MKT     ");
    p += 8;
    for (int text = 0; text < 2; ++text) {   /* the library's path, then its options */
        int32_t len = 0;
        ASSERT_LE(p + 4, item.size());
        std::memcpy(&len, item.data() + p, 4);
        ASSERT_GE(len, 0);
        p += 4 + static_cast<size_t>(len);
    }
    p += 4;   /* the table setting */
    const std::string lists = i32(4) + i32(2) + i32(2) + "R1" + i32(2) + "R2" + i32(1) + i32(2) + "C1";
    EXPECT_EQ(item.substr(p, lists.size()), lists) << "name width and name lists";
}

/* The sum and the smallest of the base-case values of the PRICE step's prices of one type ("" for all). */
void baseValues(const fs::path& work, const std::string& type, double* sum, double* least) {
    const PriceTable prices(slurp(work / "cube" / "prices.csv"));
    const int value = prices.column("VALUE"), state = prices.column("StateNumber"), inst = prices.column("InstType");
    *sum = 0;
    *least = INFINITY;
    for (const auto& row : prices.rows) {
        if (row[static_cast<size_t>(state)] != "0") continue;
        if (!type.empty() && row[static_cast<size_t>(inst)] != type) continue;
        const double v = csvNumber(row[static_cast<size_t>(value)]);
        *sum += v;
        *least = std::fmin(*least, v);
    }
}

/*
** A STRESS step of the cube priced with the PARAMETER table: every SUMMARY
** row's MtM is the sum, and its InstMin the smallest, of the PRICE step's
** base-case values of its positions. Without the tables kept in the cube
** the STRESS step's methods read no matrix and every value lacks 85000.
*/
TEST(BondPortfolioCubeParameters, AStressStepOnACubePricedWithAParameterTablePricesWithTheSameMatrix) {
    const fs::path work = fs::temp_directory_path() / ("bondcubepmx-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, true)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    double all = 0, least = 0;
    baseValues(work, "", &all, &least);
    ASSERT_GT(least, 85000.0) << "the PRICE step read the matrix";
    expectStoredMatrix(work / "cube" / "bonds.rskcdesc");
    ASSERT_EQ(runLater(work,
                       "TAVREL TASK=STRESS CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.stresssum;\n  CROSSCLASSVARS InstType;\n"
                       "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\nRUN;\nQUIT;\n"
                       "EXPORT TABLE mkt.stresssum TO 'cube/stresssum.csv';\n"),
              0)
        << laterLog(work);
    const std::string log = laterLog(work);
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-2121]"), std::string::npos) << log;
    const PriceTable sums(slurp(work / "cube" / "stresssum.csv"));
    const int type = sums.column("InstType"), mtm = sums.column("MtM"), min = sums.column("InstMin");
    ASSERT_GE(type, 0);
    ASSERT_GE(mtm, 0);
    ASSERT_GE(min, 0);
    ASSERT_EQ(sums.rows.size(), 3u) << log;
    for (const auto& row : sums.rows) {
        const std::string set = row[static_cast<size_t>(type)];
        SCOPED_TRACE(set);
        double sum = 0, smallest = 0;
        baseValues(work, set == "+" ? "" : set, &sum, &smallest);
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(mtm)]), sum, 1e-9 * sum);
        EXPECT_NEAR(csvNumber(row[static_cast<size_t>(min)]), smallest, 1e-9 * smallest);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** A query of the stored cube with a computed column of its own, in two RUN
** groups that query the portfolio and each type in either order, or each
** type alone (the second group's query then has the first group's answer
** sent again): the grid takes the expression once and every SUMMARY row of
** both groups holds twice its MtM.
*/
TEST(BondPortfolioCubeColumns, AQueryOfAStoredCubeAnswersItsComputedColumnInEveryRunGroup) {
    const fs::path work = fs::temp_directory_path() / ("bondcubecol-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    struct Case {
        const char* what;
        const char* group1;
        const char* group2;
        size_t rows;        /* each table's rows: the portfolio's and each type's */
    };
    const char* portfolioFirst = "  QUERY 'Portfolio';\n  QUERY 'By type' InstType;\n";
    const char* typesFirst = "  QUERY 'By type' InstType;\n  QUERY 'Portfolio';\n";
    const char* typesOnly = "  QUERY 'By type' InstType;\n";
    const Case cases[] = {
        {"the portfolio first", portfolioFirst, portfolioFirst, 3},
        {"the types first", typesFirst, typesFirst, 3},
        {"the portfolio first, then the types first", portfolioFirst, typesFirst, 3},
        /* the second group's query is the first's again: its answer is given again */
        {"the types alone", typesOnly, typesOnly, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(work / "cube" / "sum1.csv");
        fs::remove(work / "cube" / "sum2.csv");
        ASSERT_EQ(runLater(work,
                           std::string("TAVREL TASK=QUERY CUBE='cube/bonds';\n  OUTPUT SUMMARY=mkt.sum1;\n"
                           "  COMPUTEDCOL NAME=Twice EXPR=\"Twice = GET_QUERYVAL('Value', 'MtM') * 2;\";\n"
                           "  CROSSCLASSVARS InstType;\n") + c.group1 + "RUN;\n"
                           "  OUTPUT SUMMARY=mkt.sum2;\n  CROSSCLASSVARS InstType;\n" + c.group2 + "RUN;\nQUIT;\n"
                           "EXPORT TABLE mkt.sum1 TO 'cube/sum1.csv';\nEXPORT TABLE mkt.sum2 TO 'cube/sum2.csv';\n"),
                  0)
            << laterLog(work);
        const std::string log = laterLog(work);
        EXPECT_EQ(log.find("not available"), std::string::npos) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        for (const char* table : {"sum1.csv", "sum2.csv"}) {
            SCOPED_TRACE(table);
            const PriceTable sums(slurp(work / "cube" / table));
            const int mtm = sums.column("MtM"), twice = sums.column("Twice");
            ASSERT_GE(mtm, 0);
            ASSERT_GE(twice, 0) << "no computed column";
            ASSERT_EQ(sums.rows.size(), c.rows) << log;
            for (const auto& row : sums.rows) {
                const double value = csvNumber(row[static_cast<size_t>(mtm)]);
                EXPECT_GT(value, 0.0);
                EXPECT_NEAR(csvNumber(row[static_cast<size_t>(twice)]), 2 * value, 1e-9 * value) << row[0];
            }
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The PropertyValue of the first row of property in an exported information table, or "<none>". */
std::string infoValue(const PriceTable& t, const std::string& property) {
    const int name = t.column("PropertyName"), value = t.column("PropertyValue");
    for (const auto& row : t.rows)
        if (name >= 0 && static_cast<size_t>(name) < row.size() && row[static_cast<size_t>(name)] == property)
            return value >= 0 && static_cast<size_t>(value) < row.size() ? row[static_cast<size_t>(value)] : "";
    return "<none>";
}

/*
** A run that asks for the cube information report prints it: a QUERY with
** the report's table answers its query and writes the table, one with the
** report in the log (the top block) logs its properties, the CUBEINFO task
** writes the table, and the CUBEINFO task without the statement ends with
** 0 and writes nothing.
*/
TEST(BondPortfolioCubeInfo, ARunAskingForTheCubeInformationReportPrintsIt) {
    const fs::path work = fs::temp_directory_path() / ("bondcubeinfo-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    struct Case {
        const char* what;
        std::string steps;
        bool table; /* the report's table is written */
        bool query; /* the query is answered */
        bool log;   /* the report is in the log */
    };
    const std::string query = "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n";
    const std::string task = "TAVREL TASK=CUBEINFO CUBE='cube/bonds';\n";
    const std::string queryTask = "TAVREL TASK=QUERY CUBE='cube/bonds';\n";
    const Case cases[] = {
        {"a QUERY with the report's table", queryTask + "  CUBEINFO OUT=mkt.info;\n" + query, true, true, false},
        {"a QUERY with the report in the log", queryTask + "  CUBEINFO PRINT=YES TOPONLY=YES;\n" + query, false, true,
         true},
        {"the CUBEINFO task with the report's table", task + "  CUBEINFO OUT=mkt.info;\nRUN;\nQUIT;\n", true, false,
         false},
        {"the CUBEINFO task", task + "RUN;\nQUIT;\n", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(work / "data" / "info.csv");
        const std::string exported = c.table ? "EXPORT TABLE mkt.info TO 'data/info.csv';\n" : "";
        EXPECT_EQ(runLater(work, c.steps + exported), 0) << laterLog(work);
        const std::string log = laterLog(work);
        EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
        EXPECT_NE(log.find("TAVREL return code 0"), std::string::npos) << log;
        EXPECT_EQ(log.find("The query is complete") != std::string::npos, c.query) << log;
        EXPECT_EQ(log.find("[975-767]") != std::string::npos, c.log) << log;
        if (c.log) {
            EXPECT_NE(log.find("[975-769] Cube type: PRICE_BYSTATE"), std::string::npos) << log;
            EXPECT_NE(log.find("[975-784] Root node"), std::string::npos) << log;
            EXPECT_NE(log.find("[975-785] Prices file: "), std::string::npos) << log;
        }
        ASSERT_EQ(fs::exists(work / "data" / "info.csv"), c.table) << log;
        if (!c.table) continue;
        const PriceTable info(slurp(work / "data" / "info.csv"));
        EXPECT_EQ(info.header,
                  (std::vector<std::string>{"Name", "CubeNumber", "Version", "PropertyName", "PropertyValue"}));
        EXPECT_EQ(info.rows.at(0).at(0), "bonds");
        EXPECT_EQ(infoValue(info, "Cube Type"), "PRICE_BYSTATE");
        EXPECT_EQ(infoValue(info, "Join Type"), "NONE");
        EXPECT_EQ(infoValue(info, "Cross Classification Variables"), "InstType InstID Currency") << "the stored cube's";
        EXPECT_NE(infoValue(info, "Root Node"), "<none>");
        EXPECT_NE(infoValue(info, "Prices File").find("_<pid>_<timestamp>_price"), std::string::npos);
        EXPECT_NE(infoValue(info, "Number of User Files"), "<none>");
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The CUBEINFO task's table of the priced cube, row by row: the stored
** cube's own values (its creation time, base date, replications, positions
** and file version as its descriptor keeps them), its variables, files and
** sizes; the creation time is the pricing run's.
*/
TEST(BondPortfolioCubeInfo, TheTaskTableHoldsTheStoredCubesPropertiesRowByRow) {
    const fs::path work = fs::temp_directory_path() / ("bondcuberows-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_EQ(runLater(work,
                       "TAVREL TASK=CUBEINFO CUBE='cube/bonds';\n  CUBEINFO OUT=mkt.info;\nRUN;\nQUIT;\n"
                       "EXPORT TABLE mkt.info TO 'data/info.csv';\n"),
              0)
        << laterLog(work);
    const std::vector<std::pair<std::string, std::string>> golden = {
        {"Cube Type", "PRICE_BYSTATE"},
        {"Join Type", "NONE"},
        {"Portfolio Is Distributed", "Yes"},
        {"Stressable", "Yes"},
        {"Label", ""},
        {"Staleness Level2 Time Stamp", ""},
        {"Staleness Level1 Time Stamp", ""},
        {"As of Date", "2025-01-01"},
        {"Number of Horizons", "1"},
        {"Number of Output Variables", "3"},
        {"Output Variables", "Value ReturnedValue PL"},
        {"Number of Cross Classification Variables", "3"},
        {"Cross Classification Variables", "InstType InstID Currency"},
        {"Number of Schemas", "0"},
        {"Schemas", ""},
        {"Number of Hierarchies", "0"},
        {"Hierarchies", ""},
        {"Number of Result Sets", "0"},
        {"Result Sets", ""},
        {"Number of Replications", "312"},
        {"Number of Positions", "36"},
        {"Currency", ""},
        {"Number of Nodes", "1"},
        {"Number of Threads", "4"},
        {"Cube Data File Version", "5.1 (GF:113)"},
        {"Root Node", ""},
        {"Worker Nodes", ""},
        {"Prices File", "cube/files_<pid>_<timestamp>_price"},
        {"Prices Size", "178.40 KB"},
        {"Positions File", "cube/files_<pid>_<timestamp>_pos"},
        {"Positions Size", "4.85 KB"},
        {"Market States File", "cube/files_<pid>_<timestamp>_mktsts"},
        {"Market States Size", "83.16 KB"},
        {"Levelizations File", "cube/files_<pid>_<timestamp>_levmap"},
        {"Levelizations Size", "2.09 KB"},
        {"Parameters File", "cube/files_<pid>_<timestamp>_params"},
        {"Parameters Size", "0 Bytes"},
        {"Number of Basecells", "36"},
        {"Prices File Total Size", "178.40 KB"},
        {"Prices File Max Size", "178.40 KB"},
        {"Prices File Max Worker", ""},
        {"Positions File Total Size", "4.85 KB"},
        {"Positions File Max Size", "4.85 KB"},
        {"Positions File Max Worker", ""},
        {"Market States File Total Size", "83.16 KB"},
        {"Market States File Max Size", "83.16 KB"},
        {"Market States File Max Worker", ""},
        {"Levelizations File Total Size", "2.09 KB"},
        {"Levelizations File Max Size", "2.09 KB"},
        {"Levelizations File Max Worker", ""},
        {"Number of User Files", "0"},
    };
    const PriceTable info(slurp(work / "data" / "info.csv"));
    std::vector<std::pair<std::string, std::string>> rows;
    std::string created;
    for (const std::vector<std::string>& row : info.rows) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0] + "," + row[1] + "," + row[2], "bonds,1,5.1 (CD:175)") << row[3];
        /* the export quotes texts that could read as numbers, and empty ones */
        std::string value = row[4];
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (row[3] == "Creation Time Stamp") created = value;
        else rows.emplace_back(row[3], value);
    }
    EXPECT_EQ(rows, golden);
    /* the pricing run's time: a date and a time of day, in the year the run was made or later */
    ASSERT_EQ(created.size(), 19u) << created;
    EXPECT_GE(created.substr(0, 4), std::string("2025")) << created;
    EXPECT_EQ(created.substr(4, 1) + created.substr(7, 1) + created.substr(10, 1) + created.substr(13, 1) +
                  created.substr(16, 1),
              "-- ::")
        << created;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** The files of man's rows of file index fileIdx (of node rank, or of every
** node when rank is empty) moved to the directory moved, and the manifest
** with those rows changed to say so written to data/man2.csv in work.
*/
void moveFiles(const fs::path& work, const PriceTable& man, const std::string& fileIdx, const std::string& rank,
               const fs::path& moved) {
    fs::create_directories(moved);
    std::string text = man.header[0];
    for (size_t i = 1; i < man.header.size(); ++i) text += "," + man.header[i];
    text += "\n";
    for (std::vector<std::string> row : man.rows) {
        if (row.at(2) == fileIdx && (rank.empty() || row.at(1) == rank)) {
            const fs::path from = fs::path(row.at(4)).is_absolute() ? fs::path(row.at(4)) : work / row.at(4);
            fs::rename(from / row.at(5), moved / row.at(5));
            row[4] = moved.string() + "/";
        }
        text += row[0];
        for (size_t i = 1; i < row.size(); ++i) text += "," + row[i];
        text += "\n";
    }
    std::ofstream(work / "data" / "man2.csv", std::ios::binary) << text;
}

/*
** The manifest the CUBEINFO task writes names the cube's files where they
** lie: one row per file of the worker, the prices file among them, and a
** closing row for the head node. It gives a repair the cube's file
** locations: the worker's prices file moved to another directory and its
** row changed to say so, the repair records it, and a second report shows
** the prices file where it now lies.
*/
TEST(BondPortfolioCubeInfo, TheReportsManifestNamesTheFilesAndARepairFromItMovesThemForASecondReport) {
    const fs::path work = fs::temp_directory_path() / ("bondcubeman-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_EQ(runLater(work,
                       "TAVREL TASK=CUBEINFO CUBE='cube/bonds' OUTMANIFEST=mkt.man;\nRUN;\nQUIT;\n"
                       "EXPORT TABLE mkt.man TO 'data/man.csv';\n"),
              0)
        << laterLog(work);
    EXPECT_NE(laterLog(work).find("[975-446]"), std::string::npos) << laterLog(work);
    const PriceTable man(slurp(work / "data" / "man.csv"));
    ASSERT_EQ(man.header, (std::vector<std::string>{"CUBEIDX", "RANKIDX", "FILEIDX", "NODE", "PATHNAME", "FILENAME"}));
    ASSERT_GE(man.rows.size(), 2u);
    EXPECT_EQ(man.rows.back().at(1), "1") << "the head node after the one worker";
    EXPECT_EQ(man.rows.back().at(2), "0") << "the closing row";
    int prices = 0;
    for (const std::vector<std::string>& row : man.rows) {
        if (row.at(2) == "0") continue;
        EXPECT_EQ(row.at(1), "0") << "only the worker keeps files";
        const fs::path dir = fs::path(row.at(4)).is_absolute() ? fs::path(row.at(4)) : work / row.at(4);
        EXPECT_TRUE(fs::exists(dir / row.at(5))) << dir / row.at(5);
        if (row.at(2) == "2") ++prices;
    }
    ASSERT_EQ(prices, 1);
    const fs::path moved = work / "cube" / "moved";
    moveFiles(work, man, "2", "", moved);
    ASSERT_EQ(
        runLater(work,
                 "IMPORT TABLE mkt.man2 FROM 'data/man2.csv' COLUMNS=(NODE $ 512, PATHNAME $ 512, FILENAME $ 512);\n"
                 "TAVREL TASK=REPAIR CUBE='cube/bonds' MANIFEST=mkt.man2;\nRUN;\nQUIT;\n"
                 "TAVREL TASK=CUBEINFO CUBE='cube/bonds';\n  CUBEINFO OUT=mkt.info;\nRUN;\nQUIT;\n"
                 "EXPORT TABLE mkt.info TO 'data/info.csv';\n"),
        0)
        << laterLog(work);
    const PriceTable info(slurp(work / "data" / "info.csv"));
    EXPECT_EQ(infoValue(info, "Prices File").rfind(moved.string() + "/", 0), 0u) << infoValue(info, "Prices File");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** UPDATECUBE with the files from the manifest (SCHEMA _MANIFEST_) takes
** the cube's file locations from the report's manifest as well: the
** worker's prices file moved and its row changed, the step ends with 0
** (2169), and a second report shows the file where it now lies, not where
** it was priced.
*/
TEST(BondPortfolioCubeInfo, AnUpdateFromTheReportsManifestMovesTheFilesForASecondReport) {
    const fs::path work = fs::temp_directory_path() / ("bondcubeupd-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    const std::string report =
        "TAVREL TASK=CUBEINFO CUBE='cube/bonds';\n  CUBEINFO OUT=mkt.info;\nRUN;\nQUIT;\n"
        "EXPORT TABLE mkt.info TO 'data/info.csv';\n";
    ASSERT_EQ(runLater(work,
                       "TAVREL TASK=CUBEINFO CUBE='cube/bonds' OUTMANIFEST=mkt.man;\nRUN;\nQUIT;\n"
                       "EXPORT TABLE mkt.man TO 'data/man.csv';\n" +
                           report),
              0)
        << laterLog(work);
    const std::string before = infoValue(PriceTable(slurp(work / "data" / "info.csv")), "Prices File");
    ASSERT_FALSE(before.empty());
    const PriceTable man(slurp(work / "data" / "man.csv"));
    ASSERT_GE(man.rows.size(), 2u);
    const fs::path moved = work / "cube" / "updated";
    moveFiles(work, man, "2", "", moved);
    ASSERT_EQ(
        runLater(work,
                 "IMPORT TABLE mkt.man2 FROM 'data/man2.csv' COLUMNS=(NODE $ 512, PATHNAME $ 512, FILENAME $ 512);\n"
                 "TAVREL TASK=UPDATECUBE CUBE='cube/bonds' MANIFEST=mkt.man2;\n  SCHEMA _MANIFEST_;\nRUN;\nQUIT;\n" +
                     report),
        0)
        << laterLog(work);
    EXPECT_NE(laterLog(work).find("[975-2169]"), std::string::npos) << laterLog(work);
    const std::string after = infoValue(PriceTable(slurp(work / "data" / "info.csv")), "Prices File");
    EXPECT_EQ(after.rfind(moved.string() + "/", 0), 0u) << after;
    EXPECT_NE(after, before);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/*
** On three hosts the report of a cube priced there names its files node by
** node: every worker keeps files on its own host, each file lies where its
** row says, and the closing row names the head node, on the third host,
** after the workers. A repair from that manifest with the second worker's
** prices file moved leaves the next report's manifest the same but for
** that file's directory, and so does an UPDATECUBE from the manifest with
** the first worker's prices file moved after it.
*/
TEST(BondPortfolioCubeInfo, OnThreeHostsTheReportsManifestNamesEachWorkersFilesAndARepairMovesOneOfThem) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string env = threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    const fs::path work = fs::temp_directory_path() / ("bondcubeinfo3-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, env), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_EQ(
        runLater(work,
                 "TAVREL TASK=CUBEINFO CUBE='cube/bonds' OUTMANIFEST=mkt.man;\n  CUBEINFO OUT=mkt.info;\n"
                 "RUN;\nQUIT;\nEXPORT TABLE mkt.man TO 'data/man.csv';\nEXPORT TABLE mkt.info TO 'data/info.csv';\n",
                 env),
        0)
        << laterLog(work);
    const PriceTable info(slurp(work / "data" / "info.csv"));
    EXPECT_EQ(infoValue(info, "Cube Type"), "PRICE_BYSTATE");
    const PriceTable man(slurp(work / "data" / "man.csv"));
    ASSERT_EQ(man.header, (std::vector<std::string>{"CUBEIDX", "RANKIDX", "FILEIDX", "NODE", "PATHNAME", "FILENAME"}));
    ASSERT_GE(man.rows.size(), 2u);
    EXPECT_EQ(man.rows.back().at(2), "0") << "the closing row";
    const int workers = std::atoi(man.rows.back().at(1).c_str());
    ASSERT_GE(workers, 2) << "the head node after the workers";
    std::vector<std::string> hosts(static_cast<size_t>(workers));
    std::vector<int> prices(static_cast<size_t>(workers), 0);
    for (const std::vector<std::string>& row : man.rows) {
        if (row.at(2) == "0") continue;
        const int rank = std::atoi(row.at(1).c_str());
        ASSERT_GE(rank, 0);
        ASSERT_LT(rank, workers) << "only the workers keep files";
        SCOPED_TRACE(rank);
        EXPECT_FALSE(row.at(3).empty()) << "the worker's host";
        std::string& host = hosts[static_cast<size_t>(rank)];
        if (host.empty()) host = row.at(3);
        EXPECT_EQ(row.at(3), host) << "one host per worker";
        const fs::path dir = fs::path(row.at(4)).is_absolute() ? fs::path(row.at(4)) : work / row.at(4);
        EXPECT_TRUE(fs::exists(dir / row.at(5))) << dir / row.at(5);
        if (row.at(2) == "2") ++prices[static_cast<size_t>(rank)];
    }
    for (int w = 0; w < workers; ++w) EXPECT_EQ(prices[static_cast<size_t>(w)], 1) << "the prices file of worker " << w;
    /* the workers and the head node are the three hosts, each once */
    hosts.push_back(man.rows.back().at(3));
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{net.address(0), net.address(1), net.address(2)}));
    /* the second worker's prices file moved: a repair from the changed manifest, and the next report's manifest */
    const fs::path moved = work / "cube" / "moved";
    moveFiles(work, man, "2", "1", moved);
    ASSERT_EQ(
        runLater(work,
                 "IMPORT TABLE mkt.man2 FROM 'data/man2.csv' COLUMNS=(NODE $ 512, PATHNAME $ 512, FILENAME $ 512);\n"
                 "TAVREL TASK=REPAIR CUBE='cube/bonds' MANIFEST=mkt.man2;\nRUN;\nQUIT;\n"
                 "TAVREL TASK=CUBEINFO CUBE='cube/bonds' OUTMANIFEST=mkt.man3;\nRUN;\nQUIT;\n"
                 "EXPORT TABLE mkt.man3 TO 'data/man3.csv';\n",
                 env),
        0)
        << laterLog(work);
    const PriceTable after(slurp(work / "data" / "man3.csv"));
    ASSERT_EQ(after.rows.size(), man.rows.size());
    for (size_t i = 0; i < man.rows.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> want = man.rows[i];
        if (want.at(1) == "1" && want.at(2) == "2") want[4] = moved.string() + "/";
        EXPECT_EQ(after.rows[i], want);
    }
    /* then the first worker's prices file: UPDATECUBE from the changed manifest, and the next report's manifest */
    const fs::path updated = work / "cube" / "updated";
    moveFiles(work, after, "2", "0", updated);
    ASSERT_EQ(
        runLater(work,
                 "IMPORT TABLE mkt.man2 FROM 'data/man2.csv' COLUMNS=(NODE $ 512, PATHNAME $ 512, FILENAME $ 512);\n"
                 "TAVREL TASK=UPDATECUBE CUBE='cube/bonds' MANIFEST=mkt.man2;\n  SCHEMA _MANIFEST_;\nRUN;\nQUIT;\n"
                 "TAVREL TASK=CUBEINFO CUBE='cube/bonds' OUTMANIFEST=mkt.man4;\nRUN;\nQUIT;\n"
                 "EXPORT TABLE mkt.man4 TO 'data/man4.csv';\n",
                 env),
        0)
        << laterLog(work);
    EXPECT_NE(laterLog(work).find("[975-2169]"), std::string::npos) << laterLog(work);
    const PriceTable last(slurp(work / "data" / "man4.csv"));
    ASSERT_EQ(last.rows.size(), after.rows.size());
    for (size_t i = 0; i < after.rows.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> want = after.rows[i];
        if (want.at(1) == "0" && want.at(2) == "2") want[4] = updated.string() + "/";
        EXPECT_EQ(last.rows[i], want);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* The stored path of node item member (after its name, nine paths, nine sizes and its base cells) set to path. */
bool setStoredPath(const fs::path& desc, const std::string& member, const std::string& path) {
    std::string b = cubedesc::memberBytes(desc, member);
    if (b.empty()) return false;
    auto at32 = [&](size_t at) {
        int32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    size_t at = 0;
    for (int k = 0; k < 10; ++k) at += 4 + static_cast<size_t>(std::max(at32(at), 0));
    at += 9 * 8 + 4;
    if (at + 4 > b.size()) return false;
    b.replace(at, 4 + static_cast<size_t>(std::max(at32(at), 0)), i32(static_cast<int32_t>(path.size())) + path);
    return cubedesc::replaceMember(desc, member, b);
}

/*
** A QUERY step with the report in the log and CUBETOTABLE, on the cube whose
** root node names its record file in the distributed file system: the step
** ends with 0, the report is printed and the record file is registered in
** the HADOOP library as a table of the cube's value records: the class
** variables, the three state fields and the output variables, each field
** where the one before it ends (doubles on 8 bytes), the record length
** behind the last. A second CUBETOTABLE of the same name is refused by
** the host as taken, and one with REPLACE registers it again. The table
** of the record's columns the registration reads is WORK's first free
** TWVCR<n> (TWVCR1 when the user's TWVCR0 is there): it is gone when the
** step ends, and the user's table is left as it was.
*/
TEST(BondPortfolioCubeTable, AQueryStepRegistersTheCubesRecordFileAsATableOfAHadoopLibrary) {
    const fs::path work = fs::temp_directory_path() / ("bondcubetable-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_TRUE(setStoredPath(work / "cube" / "bonds.rskcdesc", "Machine1", "/hdfs/cubes/bonds_4711"));
    fs::create_directories(work / "hdfs");
    const std::string query = "  OUTPUT SIMSTAT=mkt.stat95 ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n";
    const std::string step = "TAVREL TASK=QUERY CUBE='cube/bonds';\n  CUBEINFO PRINT=YES TOPONLY=YES;\n";
    ASSERT_EQ(runLater(work, "LIBRARY hd HADOOP 'hdfs';\n" + step + "  CUBETOTABLE TABLE=hd.bonds;\n" + query +
                                 "PRINT TABLE hd.bonds;\nEXPORT TABLE hd.bonds TO 'data/reg.csv';\n"),
              0)
        << laterLog(work);
    const std::string log = laterLog(work);
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-767]"), std::string::npos) << log;
    EXPECT_NE(log.find("The query is complete"), std::string::npos) << log;
    EXPECT_NE(log.find("[990-19]"), std::string::npos) << log;
    const PriceTable reg(slurp(work / "data" / "reg.csv"));
    std::vector<std::string> names;
    int64_t end = 0, length = -1;
    for (const std::vector<std::string>& row : reg.rows) {
        if (row.at(0) == "DATA_FILE") {
            EXPECT_EQ(row.at(1), "bonds_4711.yxurdat");
        }
        if (row.at(0) == "RECORD_LENGTH") length = std::strtoll(row.at(1).c_str() + (row.at(1)[0] == '"'), nullptr, 10);
        if (row.at(0) != "FIELD") continue;
        std::istringstream in(row.at(1));
        std::string name, type;
        int64_t offset = 0, bytes = 0;
        in >> name >> type >> offset >> bytes;
        names.push_back(name);
        const int64_t expected = type == "double" ? (end + 7) / 8 * 8 : end;
        EXPECT_EQ(offset, expected) << name;
        end = offset + bytes;
    }
    ASSERT_GE(names.size(), 7u) << slurp(work / "data" / "reg.csv");
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"InstType", "InstID", "Currency", "StateNumber", "SimulationTime",
                                        "SimulationReplication"}));
    EXPECT_EQ(length, end);

    EXPECT_NE(runLater(work, "LIBRARY hd HADOOP 'hdfs';\n" + step + "  CUBETOTABLE TABLE=hd.bonds;\n" + query), 0);
    EXPECT_NE(laterLog(work).find("[975-957]"), std::string::npos) << laterLog(work);
    EXPECT_EQ(runLater(work, "LIBRARY hd HADOOP 'hdfs';\n" + step + "  CUBETOTABLE TABLE=hd.bonds REPLACE;\n" + query),
              0)
        << laterLog(work);

    /* the column table is WORK's first free TWVCR<n> and goes with the registration; a table of the user stays */
    EXPECT_NE(runLater(work, "IMPORT TABLE work.twvcr0 FROM 'data/basecase.csv';\nLIBRARY hd HADOOP 'hdfs';\n" + step +
                                 "  CUBETOTABLE TABLE=hd.bonds REPLACE;\n" + query +
                                 "PRINT TABLE work.twvcr0 OBS=1;\nPRINT TABLE work.twvcr1 OBS=1;\n"),
              0);
    const std::string kept = laterLog(work);
    EXPECT_NE(kept.find("The query is complete"), std::string::npos) << kept;
    EXPECT_NE(kept.find("[990-19]"), std::string::npos) << "registered again" << kept;
    EXPECT_NE(kept.find("Table WORK.TWVCR0: 1 observations, 33 columns"), std::string::npos) << "the user's table";
    EXPECT_NE(kept.find("[990-11] The table or file cannot be used: WORK.twvcr1 cannot be opened: no such table"),
              std::string::npos)
        << kept;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace

namespace {

/*
** REBALANCE of the priced cube, named twice: no part of it lies in HDFS, so
** the step ends with 0 after 674 and never starts the grid (89); naming no
** cube at all stops the step with 673.
*/
TEST(BondPortfolioRebalance, ACubeOutsideHdfsIsLeftAsItIsWithoutGridWork) {
    const fs::path work = fs::temp_directory_path() / ("bondrebalance-" + std::to_string(getpid()));
    ASSERT_TRUE(writePricedCopy(work, false)) << "the example no longer reads as expected";
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log") << slurp(work / "run.out");
    ASSERT_EQ(runLater(work, "TAVREL TASK=REBALANCE_CUBE SUBCUBES=('cube/bonds' 'cube/bonds');\nRUN;\nQUIT;\n"), 0)
        << laterLog(work);
    const std::string log = laterLog(work);
    EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-674]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-89]"), std::string::npos) << "the grid was started: " << log;
    EXPECT_NE(runLater(work, "TAVREL TASK=REBALANCE_CUBE;\nRUN;\nQUIT;\n"), 0);
    EXPECT_NE(laterLog(work).find("[975-673]"), std::string::npos) << laterLog(work);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
