/*
** The bond portfolio example priced from a positions table that lies in a
** YXUHDAT library as a compressed and enciphered block table: the program
** imports it there (keyed from the password file the run names) and the
** PRICE step reads it back through the host's tables. Its cube's slice
** files are those of the run from the plain table, byte for byte, on one
** process and on three hosts; a wrong password ends the run with the
** checksum's message, a non-zero status and no cube.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr const char* kImport =
    "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);";

/* The cube's slice files by Captain and kind (the run's stamp left out), with their bytes. */
std::map<std::string, std::string> slices(const fs::path& cube) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(cube)) {
        const std::string n = e.path().filename().string();
        if (!e.is_regular_file() || n.rfind("files_C", 0) != 0) continue;
        out[n.substr(0, n.find('_', 7)) + ":" + n.substr(n.rfind('_') + 1)] = slurp(e.path());
    }
    return out;
}

/*
** The example's pricing with its positions in the library hdp (YXUHDAT,
** compressed and enciphered): imported there when import is set, else the
** table file from stored is put there; run with the settings env and the
** password file pwd. The exit status (-1 when the program no longer reads
** as expected).
*/
int priceFromBlockTable(const fs::path& work, const std::string& env, const fs::path& pwd, bool import,
                        const fs::path& stored = {}) {
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    fs::create_directories(work / "hdfs");
    if (!import) fs::copy_file(stored, work / "hdfs" / "positions.yxuhdat");
    const fs::path program = work / "bond-portfolio.qv";
    const std::string library = "LIBRARY hdp YXUHDAT 'hdfs' OPTIONS='COMPRESS=YES ENCRYPT=YES';\n";
    if (!edit(program, kImport,
              import ? library + "IMPORT TABLE hdp.positions FROM 'data/positions.csv' "
                                 "COLUMNS=(INSTID $ 8, INSTTYPE $ 32, CURRENCY $ 3);"
                     : library) ||
        !edit(program, "PRINT TABLE mkt.positions OBS=6;", import ? "PRINT TABLE hdp.positions OBS=6;" : "") ||
        !edit(program, "INSTDATA=mkt.positions", "INSTDATA=hdp.positions"))
        return -1;
    std::string text = slurp(program);
    const size_t query = text.find("/* the queries of the cube");
    if (query == std::string::npos) return -1;
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text.substr(0, query);
    return runCopy(work, "QOVMPI_YXUHDAT_PASSWORD_FILE='" + pwd.string() + "' " + env);
}

/*
** The plain run and the block-table run on the settings env write the same
** slice files and tables; the stored table is a compressed, enciphered
** block table without the positions' texts in the clear; with another
** password the run ends with the checksum's message, a non-zero status and
** no cube, and no log shows either password.
*/
void expectSameCubeAndAWrongPasswordFails(const std::string& stem, const std::string& env) {
    const std::string id = std::to_string(getpid());
    const fs::path plain = fs::temp_directory_path() / (stem + "-plain-" + id);
    const fs::path hdfs = fs::temp_directory_path() / (stem + "-hdfs-" + id);
    const fs::path wrong = fs::temp_directory_path() / (stem + "-wrong-" + id);
    const fs::path pwd = fs::temp_directory_path() / (stem + "-pwd-" + id);
    ASSERT_EQ(runExample(plain, env, "", "", true), 0) << slurp(plain / "run.log") << slurp(plain / "run.out");
    std::ofstream(pwd) << "bond sesame\n";
    ASSERT_EQ(priceFromBlockTable(hdfs, env, pwd, true), 0) << slurp(hdfs / "run.log") << slurp(hdfs / "run.out");
    const std::string log = slurp(hdfs / "run.log");
    EXPECT_NE(log.find("The pricing run is complete"), std::string::npos) << log;
    EXPECT_EQ(log.find("bond sesame"), std::string::npos) << "no password in the log";

    const fs::path stored = hdfs / "hdfs" / "positions.yxuhdat";
    const std::string table = slurp(stored);
    ASSERT_GE(table.size(), 96u);
    int32_t flags = 0;
    std::memcpy(&flags, table.data() + 32, 4);
    EXPECT_EQ(table.compare(0, 8, "YXUHDAT "), 0);
    EXPECT_EQ(flags, 0x208) << "compressed and enciphered";
    EXPECT_EQ(table.find("FIXED_ANNUAL"), std::string::npos) << "no position's text in the clear";

    const auto a = slices(plain / "cube"), b = slices(hdfs / "cube");
    ASSERT_GE(a.size(), 3u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [kind, bytes] : a) {
        ASSERT_EQ(b.count(kind), 1u) << kind;
        EXPECT_TRUE(b.at(kind) == bytes) << kind << " differs from the plain table's";
    }
    for (const char* t : {"prices.csv", "values.csv"})
        EXPECT_EQ(slurp(hdfs / "cube" / t), slurp(plain / "cube" / t)) << t;

    std::ofstream(pwd, std::ios::trunc) << "bond open\n";
    EXPECT_NE(priceFromBlockTable(wrong, env, pwd, false, stored), 0) << slurp(wrong / "run.log");
    const std::string wrongLog = slurp(wrong / "run.log");
    EXPECT_NE(wrongLog.find("does not decipher to its checksum"), std::string::npos) << wrongLog;
    EXPECT_EQ(wrongLog.find("The pricing run is complete"), std::string::npos) << wrongLog;
    EXPECT_FALSE(fs::exists(wrong / "cube" / "bonds.rskcdesc")) << "no cube";
    EXPECT_TRUE(slices(wrong / "cube").empty()) << "no slice files";
    EXPECT_EQ(wrongLog.find("bond open"), std::string::npos) << "no password in the log";
    fs::remove(pwd);
    if (!::testing::Test::HasFailure()) {
        fs::remove_all(plain);
        fs::remove_all(hdfs);
        fs::remove_all(wrong);
    }
}

TEST(BondPortfolioHdfsPositions, OnOneProcessACompressedEncipheredPositionsTableGivesThePlainTablesCube) {
    expectSameCubeAndAWrongPasswordFails("bondhdfspos-one", "");
}

TEST(BondPortfolioHdfsPositions, OnThreeHostsACompressedEncipheredPositionsTableGivesThePlainTablesCube) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    const std::string missing = threeHostsMissing(&net, mpiexec);
    if (!missing.empty()) GTEST_SKIP() << missing;
    expectSameCubeAndAWrongPasswordFails("bondhdfspos-grid", threeHostEnv(net, mpiexec, TAVREL_NETNS_AGENT));
}

}  // namespace
