/*
** The bond portfolio example priced with a parameter matrix table that
** lies in the distributed file store (the local stand-in, a data-node
** service on each test host) as a block table: the client hands the table
** to the nodes, which read and decipher its blocks themselves with the
** key made from the password file the run names. The prices are those of
** the run that binds the same matrix from a plain table; a wrong password
** ends the run with the checksum's message, a non-zero status and no cube.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bondstandin_test.h"
#include "grid/cube/hdfs/hdfstable.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;
using namespace bondstore;

/* The matrix table's row: _name_ (2), _type_ (4), then C1 at offset 8. */
constexpr int32_t kRow = 16;
const HdfsColumnSpec kColumns[] = {
    {L"_name_", 6, nullptr, 0, 2, 0, 2, 0, nullptr, 0, 0, 0, 0, 0},
    {L"_type_", 6, nullptr, 0, 2, 2, 4, 0, nullptr, 0, 0, 0, 0, 0},
    {L"C1", 2, nullptr, 0, 1, 8, 8, 0, nullptr, 0, 0, 0, 0, 0},
};

std::vector<uint8_t> matrixRow(const char* name, double c1) {
    std::vector<uint8_t> row(kRow, ' ');
    memcpy(row.data(), name, 2);
    memcpy(row.data() + 8, &c1, 8);
    return row;
}

/*
** The matrix rows R1 (7.5) and R2 (8.5) as the store's table /risk/rates2:
** R1 on host0 with flags0, R2 on host1 with flags1, enciphered ones keyed
** with password. False when a block cannot be built.
*/
bool storeMatrix(const StandIn& store, const std::string& host0, int32_t flags0, const std::string& host1,
                 int32_t flags1, const char* password) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    HdfsCodec codec;
    std::string p = password;
    const int32_t flags = flags0 | flags1;
    bool ok = ((flags & HDFS_FLAG_ENCRYPTED) == 0 || convertPwdToBinary(&p, &codec.key) == QOV_OK) &&
              HdfsCodecOpen(&codec, flags) == QOV_OK;
    std::string manifest = "rowwidth " + std::to_string(kRow) + "\n";
    const struct {
        const std::string& host;
        int32_t flags;
        std::vector<uint8_t> row;
    } blocks[] = {{host0, flags0, matrixRow("R1", 7.5)}, {host1, flags1, matrixRow("R2", 8.5)}};
    for (int32_t b = 0; ok && b < 2; ++b) {
        HdfsTableLayout t{};
        t.rowLength = kRow;
        t.flags = blocks[b].flags;
        t.blockSize = 8192;
        t.columns = kColumns;
        t.columnCount = 3;
        t.allColumns = 1;
        std::vector<uint8_t> bytes;
        ok = HdfsBuildBlock(&t, HDFS_LAYOUT_HELPER, blocks[b].row.data(), 1, 1, &codec, &bytes) == QOV_OK;
        const std::string file = "blk_rates" + std::to_string(b);
        const fs::path dir = fs::path(store.root) / "nodes" / blocks[b].host;
        fs::create_directories(dir);
        std::ofstream(dir / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        manifest += "block " + std::to_string(bytes.size()) + " " + blocks[b].host + " " + file + "\n";
    }
    HdfsCodecClose(&codec);
    fs::create_directories(fs::path(store.root) / "names" / "risk");
    std::ofstream(fs::path(store.root) / "names" / "risk" / "rates2") << manifest;
    Exported_QOVHandle = previous;
    return ok;
}

bool edit(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = slurp(file);
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return true;
}

/*
** The example's PRICE step at work with the environment's matrix RATES (on
** MKT.RATES, R2 C1 2.5) bound by a PARAMETER statement to table, the method
** adding 10000 times R2 C1 to every value; the status (-1 when the example
** no longer reads as expected).
*/
int priceWithMatrix(const fs::path& work, const std::string& table, const std::string& env) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    fs::create_directories(work / "hdfs");
    const fs::path e = work / "environment", data = work / "data", program = work / "bond-portfolio.qv";
    std::ofstream(e / "JQX_PARAMETER_MATRIX.csv", std::ios::binary)
        << "PARAMETER_MATRIX_NM,LABEL_TXT,MARKETDATA_NM,MAXNAMELEN\nRATES,Rates,RATESMD,4\n";
    std::ofstream(e / "JQX_PARAMETER_MATRIX_ITEM_ROW.csv", std::ios::binary)
        << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,R1\nRATES,R2\n";
    std::ofstream(e / "JQX_PARAMETER_MATRIX_ITEM_COL.csv", std::ios::binary)
        << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,C1\n";
    std::ofstream(e / "JQX_DS_MARKET.csv", std::ios::binary | std::ios::app) << "RATESMD,Rates table,T1,RATES,MKT\n";
    std::ofstream(data / "rates.csv", std::ios::binary) << "_name_,_type_,C1\nR1,,1.5\nR2,,2.5\n";
    std::ofstream(data / "rates2.csv", std::ios::binary) << "_name_,_type_,C1\nR1,,7.5\nR2,,8.5\n";
    if (!edit(program, "PRINT TABLE mkt.positions OBS=6;",
              "IMPORT TABLE mkt.rates FROM 'data/rates.csv' COLUMNS=(_name_ $ 2, _type_ $ 4);\n"
              "IMPORT TABLE mkt.rates2 FROM 'data/rates2.csv' COLUMNS=(_name_ $ 2, _type_ $ 4);\n"
              "LIBRARY hdp YXUHDAT 'hdfs' OPTIONS='HDFS_PATH=\"/risk\"';") ||
        !edit(program, "  OUTVARS ADD=(PL);", "  OUTVARS ADD=(PL);\n  PARAMETER rates DATA=" + table + ";") ||
        !edit(work / "bond.mth", "    _value_ = pv;\n",
              "    call pmxelem('RATES', 'R2', 'C1', rate);\n    _value_ = pv + 10000 * rate;\n"))
        return -1;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return -1;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return runCopy(work, env);
}

/*
** On three ranks of three test hosts the PRICE step binds the matrix to
** the store's table, each Captain reading and deciphering the block on its
** own host (one compressed too) with the key of the password file: its
** prices and base values are those of the one-process run that binds the
** plain table. With a wrong password in the file the run ends with the
** message that the block does not decipher to its checksum, a non-zero
** status and no cube; the password is in no log.
*/
TEST(BondPortfolioHdfsInput, OnThreeHostsAnEncipheredMatrixTableGivesThePlainTablesPricesAndAWrongPasswordNoCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    StandIn store;
    ASSERT_TRUE(store.start("bondhdfsin", &net)) << "the stand-in's data-node services do not start";
    const std::string id = std::to_string(getpid());
    const fs::path one = fs::temp_directory_path() / ("bondhdfsin-one-" + id);
    const fs::path grid = fs::temp_directory_path() / ("bondhdfsin-grid-" + id);
    const fs::path wrong = fs::temp_directory_path() / ("bondhdfsin-wrong-" + id);
    const fs::path pwd = fs::temp_directory_path() / ("bondhdfsin-pwd-" + id);
    const int32_t both = HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED;
    ASSERT_TRUE(storeMatrix(store, net.address(0), both, net.address(1), HDFS_FLAG_ENCRYPTED, "bond sesame"));

    ASSERT_EQ(priceWithMatrix(one, "mkt.rates2", ""), 0) << slurp(one / "run.log");
    std::ofstream(pwd) << "bond sesame\n";
    const std::string env = store.env() + " QOVMPI_YXUHDAT_PASSWORD_FILE='" + pwd.string() + "' " +
                            threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT);
    ASSERT_EQ(priceWithMatrix(grid, "hdp.rates2", env), 0) << slurp(grid / "run.log") << slurp(grid / "run.out");
    const std::string log = slurp(grid / "run.log");
    EXPECT_NE(log.find("The pricing run is complete"), std::string::npos) << log;
    for (const char* t : {"prices.csv", "values.csv"}) {
        const std::string table = slurp(grid / "cube" / t);
        EXPECT_FALSE(table.empty()) << t;
        EXPECT_TRUE(PriceTable(table).lines == PriceTable(slurp(one / "cube" / t)).lines) << t << " differs";
    }
    EXPECT_EQ(log.find("bond sesame"), std::string::npos) << "no password in the log";

    std::ofstream(pwd, std::ios::trunc) << "bond open\n";
    EXPECT_NE(priceWithMatrix(wrong, "hdp.rates2", env), 0) << slurp(wrong / "run.log");
    const std::string wrongLog = slurp(wrong / "run.log");
    EXPECT_NE(wrongLog.find("does not decipher to its checksum"), std::string::npos) << wrongLog;
    EXPECT_EQ(wrongLog.find("The pricing run is complete"), std::string::npos) << wrongLog;
    EXPECT_FALSE(fs::exists(wrong / "cube" / "bonds.rskcdesc")) << "no cube";
    EXPECT_EQ(wrongLog.find("bond open"), std::string::npos) << "no password in the log";
    fs::remove(pwd);
    if (!HasFailure()) {
        fs::remove_all(one);
        fs::remove_all(grid);
        fs::remove_all(wrong);
    }
}

}  // namespace

namespace {

/*
** On one process the PRICE step binds the matrix to the store's table as
** well: the node reads both blocks from this machine's data-node service,
** one compressed and enciphered, one enciphered, with the key of the
** password file; prices and base values are those of the plain table's
** run. A wrong password ends the run with the checksum's message, a
** non-zero status and no cube.
*/
TEST(BondPortfolioHdfsInput, OnOneProcessAnEncipheredMatrixTableGivesThePlainTablesPricesAndAWrongPasswordNoCube) {
    StandIn store;
    ASSERT_TRUE(store.start("bondhdfsin1", nullptr)) << "the stand-in's data-node service does not start";
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string id = std::to_string(getpid());
    const fs::path plain = fs::temp_directory_path() / ("bondhdfsin1-plain-" + id);
    const fs::path one = fs::temp_directory_path() / ("bondhdfsin1-one-" + id);
    const fs::path wrong = fs::temp_directory_path() / ("bondhdfsin1-wrong-" + id);
    const fs::path pwd = fs::temp_directory_path() / ("bondhdfsin1-pwd-" + id);
    ASSERT_TRUE(
        storeMatrix(store, host, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, host, HDFS_FLAG_ENCRYPTED, "bond sesame"));
    ASSERT_EQ(priceWithMatrix(plain, "mkt.rates2", ""), 0) << slurp(plain / "run.log");
    std::ofstream(pwd) << "bond sesame\n";
    const std::string env = store.env() + " QOVMPI_YXUHDAT_PASSWORD_FILE='" + pwd.string() + "'";
    ASSERT_EQ(priceWithMatrix(one, "hdp.rates2", env), 0) << slurp(one / "run.log") << slurp(one / "run.out");
    const std::string log = slurp(one / "run.log");
    EXPECT_NE(log.find("The pricing run is complete"), std::string::npos) << log;
    for (const char* t : {"prices.csv", "values.csv"}) {
        const std::string table = slurp(one / "cube" / t);
        EXPECT_FALSE(table.empty()) << t;
        EXPECT_EQ(table, slurp(plain / "cube" / t)) << t << " differs";
    }
    EXPECT_EQ(log.find("bond sesame"), std::string::npos) << "no password in the log";

    std::ofstream(pwd, std::ios::trunc) << "bond open\n";
    EXPECT_NE(priceWithMatrix(wrong, "hdp.rates2", env), 0) << slurp(wrong / "run.log");
    const std::string wrongLog = slurp(wrong / "run.log");
    EXPECT_NE(wrongLog.find("does not decipher to its checksum"), std::string::npos) << wrongLog;
    EXPECT_FALSE(fs::exists(wrong / "cube" / "bonds.rskcdesc")) << "no cube";
    EXPECT_EQ(wrongLog.find("bond open"), std::string::npos) << "no password in the log";
    fs::remove(pwd);
    if (!HasFailure()) {
        fs::remove_all(plain);
        fs::remove_all(one);
        fs::remove_all(wrong);
    }
}

}  // namespace
