/*
** The example priced on three test hosts (and once on four) with USER_FILES=: two files
** go to a shared or a replicated destination on the nodes and are gone
** after the run, a destination folder that was there before stays, and a
** name that would reach outside the destination or into a folder of it
** ends the step with 1012 before anything is written.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

using namespace bondrun;

struct UserFilesRun {
    const char* what;
    const char* fsType;     /* DST_FSTYPE= */
    const char* secondName; /* the second source file's name */
    bool folderBefore;      /* the destination folder exists before the run */
    const char* logHolds;   /* a line the run's log must hold */
    size_t hosts = 3;       /* test hosts of the run: its Captains and the General */
};

TEST(BondPortfolioUserFiles, OnThreeHostsTheFilesReachTheNodesAndAreGoneAfterTheRun) {
    const std::string mpiexec = TWV_TEST_MPIEXEC;
    qovgt::TestHosts net;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no mpiexec";
    std::string why;
    if (!net.up(4, &why)) GTEST_SKIP() << "no test hosts: " << why;
    const UserFilesRun runs[] = {
        {"shared: one Captain writes, every one sees both files", "SHARED", "curve.txt", false,
         "Received 2 of 2 user files"},
        {"shared on four hosts: one of three Captains writes, every one sees both files", "SHARED", "curve.txt", false,
         "Received 2 of 2 user files", 4},
        {"replicated into a folder that was there before", "REPLICATED", "curve.txt", true, "TAVREL return code 0"},
        {"a name with a parent step", "SHARED", "../x", false, "TAVREL return code 1012"},
        {"a name with a folder", "REPLICATED", "a/b", false, "TAVREL return code 1012"},
    };
    for (const UserFilesRun& r : runs) {
        SCOPED_TRACE(r.what);
        const fs::path work = fs::temp_directory_path() / ("bonduserfiles-" + std::to_string(getpid()));
        const fs::path src = work / "src", dest = work / "nodes" / "dest";
        fs::remove_all(work);
        fs::copy(Example{}.dir, work, fs::copy_options::recursive);
        fs::create_directories(src);
        fs::create_directories(work / "nodes");
        std::ofstream(src / "rates.txt") << "0.05\n";
        fs::create_directories((src / r.secondName).parent_path());
        std::ofstream(src / r.secondName) << std::string(20000, 'c');
        if (r.folderBefore) fs::create_directories(dest);
        const std::string option = "FILESPREFIX='cube/files' CHECK_FILEIO\n       USER_FILES=(SRC_PATH='" +
                                   src.string() + "/' SRC_FILES=('rates.txt' '" + r.secondName + "') DST_PATH='" +
                                   dest.string() + "/' DST_FSTYPE=" + r.fsType + ");";
        ASSERT_TRUE(edit(work / "bond-portfolio.qv", "FILESPREFIX='cube/files';", option));
        const int status = runCopy(work, hostsEnv(net, r.hosts, mpiexec, TAVREL_NETNS_AGENT));
        const std::string log = slurp(work / "run.log");
        EXPECT_NE(log.find(r.logHolds), std::string::npos) << log << slurp(work / "run.out");
        if (std::string(r.logHolds).find("1012") == std::string::npos) {
            EXPECT_EQ(status, 0) << log;
            EXPECT_TRUE(fs::exists(work / "cube" / "prices.csv"));
        } else {
            EXPECT_NE(status, 0);
            EXPECT_FALSE(fs::exists(work / "nodes" / "x"));
            EXPECT_FALSE(fs::exists(dest / "a"));
        }
        EXPECT_EQ(fs::exists(dest), r.folderBefore);
        if (fs::exists(dest)) {
            EXPECT_TRUE(fs::is_empty(dest));
        }
        if (!::testing::Test::HasFailure()) fs::remove_all(work); /* a failed run's files stay to be read */
    }
}

}  // namespace
