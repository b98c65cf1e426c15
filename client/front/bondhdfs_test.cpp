/*
** The bond portfolio example through quvirel with its cube kept in the
** distributed file store (the local stand-in, a data-node service on each
** test host): PRICE with CUBE_STORE_TYPE=HDFS stores every Captain's part
** as a block of one table on that Captain's host, and the later QUERY
** step, which loads the stored cube, gives the tables of the one-process
** run (where the store is not used and the cube stays in local files).
** Two cubes stored by grids of three Captains in different orders are
** rebalanced by one REBALANCE step, after which every part number lies
** on one Captain's host, and each cube's queries give the same tables.
*/
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "bondstandin_test.h"
#include "qov/hdfs.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondstore;

/* The example's PRICE step with its cube kept in the store. */
constexpr const char* kPrefix = "FILESPREFIX='cube/files';";
constexpr const char* kPrefixHdfs = "FILESPREFIX='cube/files' CUBE_STORE_TYPE=HDFS;";

/* The files of dir whose name holds part. */
int32_t filesWith(const fs::path& dir, const std::string& part) {
    int32_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(part) != std::string::npos) ++n;
    return n;
}

/*
** The example priced with CUBE_STORE_TYPE=HDFS, in one process and on three
** ranks of three test hosts, then queried by its own QUERY step. In one
** process the store is not used (note 681) and the cube stays in local
** files. On the grid the two Captains' parts are the two blocks of one
** stored table, each on its own Captain's host, no Captain keeps a local
** price file, and the QUERY step loads the stored cube: its statistics
** tables and the tables of all prices and base values are the one-process
** run's. A later QUERY on the grid with the report's table and CUBETOTABLE
** registers the stored table's record file as the HADOOP library's table;
** another takes WORK's first free column table for it (TWVCR1 beside the
** user's TWVCR0) and leaves none of its own in WORK.
*/
TEST(BondPortfolioHdfsCube, OnThreeHostsAPriceStepStoresItsCubeAndALaterQueryGivesTheOneProcessTables) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    StandIn store;
    ASSERT_TRUE(store.start("bondhdfs", &net)) << "the stand-in's data-node services do not start";
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bondhdfs-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondhdfs-grid-" + id);

    ASSERT_EQ(runExample(one, store.env(), kPrefix, kPrefixHdfs), 0) << slurp(one / "run.log");
    EXPECT_NE(slurp(one / "run.log").find("[975-681]"), std::string::npos) << slurp(one / "run.log");
    EXPECT_GT(filesWith(one / "cube", "_price"), 0) << "one process keeps its cube in local files";
    EXPECT_TRUE(store.tables(".yxurdat").empty()) << "one process stores nothing";

    const int rc =
        runExample(grid, store.env() + " " + threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT), kPrefix, kPrefixHdfs);
    ASSERT_EQ(rc, 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    const std::string log = slurp(grid / "run.log");
    EXPECT_EQ(log.find("[975-681]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[975-667]"), std::string::npos) << log;
    EXPECT_EQ(filesWith(grid / "cube", "_price"), 0) << "no Captain keeps a local price file";

    const std::vector<std::string> tables = store.tables(".yxurdat");
    ASSERT_EQ(tables.size(), 1u) << "the cube's table";
    const std::vector<QovHdfsBlock> blocks = store.blocks(tables[0]);
    ASSERT_EQ(blocks.size(), 2u) << tables[0];
    std::set<std::string> hosts;
    for (const QovHdfsBlock& b : blocks) hosts.insert(b.host);
    EXPECT_EQ(hosts.size(), 2u) << "each Captain's part on its own host";
    for (const std::string& h : hosts)
        EXPECT_TRUE(h == net.address(0) || h == net.address(1) || h == net.address(2)) << h;

    for (const char* t : {"stat95.csv", "stat99.csv", "values.csv"}) {
        const std::string table = slurp(grid / "cube" / t);
        EXPECT_FALSE(table.empty()) << t;
        EXPECT_EQ(table, slurp(one / "cube" / t)) << t;
    }
    EXPECT_TRUE(PriceTable(slurp(grid / "cube" / "prices.csv")).lines ==
                PriceTable(slurp(one / "cube" / "prices.csv")).lines)
        << "the tables of all prices differ";

    /* a later QUERY with the report's table and CUBETOTABLE: the stored table's record file is registered */
    fs::create_directories(grid / "hdfs");
    std::ofstream(grid / "later.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY mkt 'data';\nLIBRARY hd HADOOP 'hdfs';\nTAVREL TASK=QUERY CUBE='cube/bonds';\n"
           "  CUBEINFO OUT=mkt.info;\n  CUBETOTABLE TABLE=hd.bonds;\n"
           "  OUTPUT SIMSTAT=mkt.later ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
           "EXPORT TABLE hd.bonds TO 'data/reg.csv';\nEXPORT TABLE mkt.info TO 'data/info.csv';\n";
    const std::string later = "cd '" + grid.string() + "' && " + store.env() + " " +
                              threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT) + " timeout 300 '" + QUVIREL_PROGRAM +
                              "' --log later.log later.qv > later.out 2>&1";
    ASSERT_EQ(std::system(later.c_str()), 0) << slurp(grid / "later.log") << slurp(grid / "later.out");
    const std::string laterLog = slurp(grid / "later.log");
    EXPECT_NE(laterLog.find("The query is complete"), std::string::npos) << laterLog;
    const std::string stored = fs::path(tables[0]).filename().string();
    std::string dataFile;
    for (const std::vector<std::string>& row : PriceTable(slurp(grid / "data" / "reg.csv")).rows)
        if (row.size() > 1 && row[0] == "DATA_FILE") dataFile = row[1];
    EXPECT_EQ(dataFile, stored) << "the record file of the stored cube";
    bool cubeType = false;
    for (const std::vector<std::string>& row : PriceTable(slurp(grid / "data" / "info.csv")).rows)
        cubeType = cubeType || (row.size() == 5 && row[3] == "Cube Type" && row[4] == "PRICE_BYSTATE");
    EXPECT_TRUE(cubeType) << slurp(grid / "data" / "info.csv");

    /* the registration's column table is WORK's first free TWVCR<n>, gone when the step ends; the user's stays */
    std::ofstream(grid / "work.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY mkt 'data';\nLIBRARY hd HADOOP 'hdfs';\nIMPORT TABLE work.twvcr0 FROM 'data/basecase.csv';\n"
           "TAVREL TASK=QUERY CUBE='cube/bonds';\n  CUBETOTABLE TABLE=hd.again;\n"
           "  OUTPUT SIMSTAT=mkt.again ALPHA=0.05;\n  QUERY 'Portfolio';\nRUN;\nQUIT;\n"
           "PRINT TABLE work.twvcr0 OBS=1;\nPRINT TABLE work.twvcr1 OBS=1;\n";
    const std::string again = "cd '" + grid.string() + "' && " + store.env() + " " +
                              threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT) + " timeout 300 '" + QUVIREL_PROGRAM +
                              "' --log work.log work.qv > work.out 2>&1";
    EXPECT_NE(std::system(again.c_str()), 0) << "the last statement names a table that is gone";
    const std::string workLog = slurp(grid / "work.log") + slurp(grid / "work.out");
    EXPECT_NE(workLog.find("The query is complete"), std::string::npos) << workLog;
    EXPECT_NE(workLog.find("[990-19]"), std::string::npos) << "registered" << workLog;
    EXPECT_NE(workLog.find("Table WORK.TWVCR0: 1 observations, 33 columns"), std::string::npos) << workLog;
    EXPECT_NE(workLog.find("[990-11] The table or file cannot be used: WORK.twvcr1 cannot be opened: no such table"),
              std::string::npos)
        << workLog;
    if (!HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
    }
}

/*
** The same PRICE step on three hosts when the store has no data-node
** service (the store counts as unavailable): the step fails on every node
** with the reason, the program ends with a non-zero status, no cube
** descriptor is written and nothing is stored.
*/
TEST(BondPortfolioHdfsCube, OnThreeHostsAPriceStepWithoutAStoreEndsWithTheReasonAndNoCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const fs::path dir = fs::temp_directory_path() / ("bondhdfs-none-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "store");
    const fs::path work = dir / "work";
    const std::string env = "QOVMPI_DIR='" + std::string(kStandInDir) + "' HADOOP_HOME='" + (dir / "store").string() +
                            "' " + threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    EXPECT_NE(runExample(work, env, kPrefix, kPrefixHdfs, true), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("The HDFS is not available for cube storage."), std::string::npos) << log;
    EXPECT_EQ(log.find("The pricing run is complete"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work / "cube" / "bonds.rskcdesc")) << "no cube";
    int32_t stored = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "store"))
        if (e.is_regular_file()) ++stored;
    EXPECT_EQ(stored, 0) << "nothing stored";
    if (!HasFailure()) fs::remove_all(dir);
}

/* The part number a stored cube part's block file holds (its part header after the block header), or -1. */
int32_t partOf(const StandIn& store, const QovHdfsBlock& b) {
    std::ifstream in(store.root + "/nodes/" + b.host + "/" + b.file, std::ios::binary);
    int32_t offset = 0, part = -1;
    in.seekg(12);
    in.read(reinterpret_cast<char*>(&offset), 4);
    in.seekg(offset + 16);
    in.read(reinterpret_cast<char*>(&part), 4);
    return in ? part : -1;
}

/* The host of each part number of the table (its preferred replicas), by part. */
std::vector<std::string> partHosts(const StandIn& store, const std::string& table) {
    std::vector<std::string> hosts;
    for (const QovHdfsBlock& b : store.blocks(table)) {
        if (b.preferred != 1) continue;
        const int32_t part = partOf(store, b);
        if (part < 0 || part > 64) return {};
        if (hosts.size() <= static_cast<size_t>(part)) hosts.resize(static_cast<size_t>(part) + 1);
        hosts[static_cast<size_t>(part)] = b.host;
    }
    return hosts;
}

/* The settings of a grid whose Captains are the test hosts of order, in that order, and whose head is host 3. */
std::string captainsEnv(const qovgt::TestHosts& net, const std::string& mpiexec, const std::vector<size_t>& order) {
    std::string env = hostsEnv(net, 4, mpiexec, TAVREL_NETNS_AGENT);
    std::string list;
    for (size_t i : order) list += net.address(i) + " ";
    list += net.address(3);
    const std::string all =
        "GRIDHOST='" + net.address(0) + " " + net.address(1) + " " + net.address(2) + " " + net.address(3) + "'";
    const size_t at = env.find(all);
    return at == std::string::npos ? std::string() : env.replace(at, all.size(), "GRIDHOST='" + list + "'");
}

/* The example's program at work with only its QUERY step (the cube priced before): the status. */
int queryAgain(const fs::path& work, const std::string& env) {
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t libraries = program.find("LIBRARY out 'store';");
    const size_t query = program.find("/* the queries of the cube");
    if (libraries == std::string::npos || query == std::string::npos) return -1;
    std::ofstream(work / "again.qv", std::ios::binary | std::ios::trunc)
        << program.substr(0, program.find("IMPORT ENVIRONMENT")) << program.substr(query);
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log again.log again.qv > again.out 2>&1";
    return std::system(command.c_str());
}

/*
** Two copies of the example priced into the store by grids of three
** Captains (four test hosts, the head last), the second with its Captains
** in another order, so that a part number lies on another host in each
** cube. One REBALANCE step naming both (and the first twice) ends with 0
** and one 907 for each cube, both written anew; afterwards each part
** number lies on one host in both cubes, the replaced tables are gone, and
** each cube's QUERY step gives the tables it gave before.
*/
TEST(BondPortfolioHdfsRebalance, OnTestHostsTwoCubesStoredByCaptainsInOtherOrdersEndWithEachPartOnOneCaptain) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(4, &why)) GTEST_SKIP() << "no test hosts: " << why;
    StandIn store;
    ASSERT_TRUE(store.start("bondhdfsreb", &net)) << "the stand-in's data-node services do not start";
    const std::string id = std::to_string(getpid());
    const fs::path works[2] = {fs::temp_directory_path() / ("bondhdfsreb-a-" + id),
                               fs::temp_directory_path() / ("bondhdfsreb-b-" + id)};
    const std::vector<size_t> orders[2] = {{0, 1, 2}, {2, 0, 1}};
    std::vector<std::string> tablesBefore[2];
    for (int c = 0; c < 2; ++c) {
        const std::string env = captainsEnv(net, mpiexec, orders[c]);
        ASSERT_FALSE(env.empty());
        const std::vector<std::string> before = store.tables(".yxurdat");
        ASSERT_EQ(runExample(works[c], store.env() + " " + env, kPrefix, kPrefixHdfs), 0)
            << slurp(works[c] / "run.log") << slurp(works[c] / "run.out");
        for (const std::string& t : store.tables(".yxurdat"))
            if (std::find(before.begin(), before.end(), t) == before.end()) tablesBefore[c].push_back(t);
        ASSERT_EQ(tablesBefore[c].size(), 1u) << "cube " << c;
        const std::vector<std::string> hosts = partHosts(store, tablesBefore[c][0]);
        ASSERT_EQ(hosts.size(), 3u) << "cube " << c;
        for (size_t p = 0; p < 3; ++p) EXPECT_EQ(hosts[p], net.address(orders[c][p])) << "cube " << c << " part " << p;
    }

    const std::string a = (works[0] / "cube" / "bonds").string(), b = (works[1] / "cube" / "bonds").string();
    std::ofstream(works[0] / "rebalance.qv", std::ios::binary | std::ios::trunc)
        << "TAVREL TASK=REBALANCE_CUBE SUBCUBES=('" << a << "' '" << b << "' '" << a << "');\nRUN;\nQUIT;\n";
    const std::string command = "cd '" + works[0].string() + "' && " + store.env() + " " +
                                captainsEnv(net, mpiexec, orders[0]) + " timeout 300 '" + QUVIREL_PROGRAM +
                                "' --log rebalance.log rebalance.qv > rebalance.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << slurp(works[0] / "rebalance.log") << slurp(works[0] / "rebalance.out");
    const std::string log = slurp(works[0] / "rebalance.log");
    EXPECT_EQ(log.find("[975-675]"), std::string::npos) << log;
    /* both cubes are written anew (the first named twice, rebalanced once), each told by its descriptor */
    size_t moved = 0;
    for (size_t at = log.find("[975-907]"); at != std::string::npos; at = log.find("[975-907]", at + 1)) ++moved;
    EXPECT_EQ(moved, 2u) << log;
    for (const std::string& cube : {a, b})
        EXPECT_NE(log.find("[975-907] The cube was rebalanced (cube): " + cube + ".rskcdesc"), std::string::npos)
            << cube << ": " << log;

    const std::vector<std::string> after = store.tables(".yxurdat");
    ASSERT_EQ(after.size(), 2u) << "the replaced tables are removed";
    std::vector<std::string> hosts[2];
    for (int c = 0; c < 2; ++c) {
        hosts[c] = partHosts(store, after[static_cast<size_t>(c)]);
        ASSERT_EQ(hosts[c].size(), 3u) << after[static_cast<size_t>(c)];
    }
    for (size_t p = 0; p < 3; ++p) EXPECT_EQ(hosts[0][p], hosts[1][p]) << "part " << p << " lies on two Captains";
    EXPECT_EQ(std::set<std::string>(hosts[0].begin(), hosts[0].end()).size(), 3u) << "one part per Captain";

    for (int c = 0; c < 2; ++c) {
        for (const char* t : {"stat95.csv", "stat99.csv"})
            fs::rename(works[c] / "cube" / t, works[c] / "cube" / (std::string("before-") + t));
        ASSERT_EQ(queryAgain(works[c], store.env() + " " + captainsEnv(net, mpiexec, orders[0])), 0)
            << slurp(works[c] / "again.log") << slurp(works[c] / "again.out");
        for (const char* t : {"stat95.csv", "stat99.csv"}) {
            const std::string table = slurp(works[c] / "cube" / t);
            EXPECT_FALSE(table.empty()) << "cube " << c << " " << t;
            EXPECT_EQ(table, slurp(works[c] / "cube" / (std::string("before-") + t))) << "cube " << c << " " << t;
        }
    }
    if (!HasFailure())
        for (const fs::path& w : works) fs::remove_all(w);
}

}  // namespace
