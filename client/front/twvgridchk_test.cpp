/*
** Tests of the grid machine check with the tests' ssh stand-in: the
** default output file, both command sets on the head host with an
** installation directory holding blanks, a quote and ";", a failing host
** command that skips the installation commands and every later machine,
** and host names that never reach the program.
*/
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/front/twvgridchk.h"
#include "qov/hostapi.h"
#include "testlib/frontfixture.h"

namespace {

namespace fs = std::filesystem;

class GridCheckTest : public FrontTest {
protected:
    fs::path dir, install, log, cwd;
    void SetUp() override {
        FrontTest::SetUp();
        dir = fs::temp_directory_path() / ("gridchk_" + std::to_string(getpid()));
        fs::remove_all(dir);
        install = dir / "it's a ;dir";
        fs::create_directories(install);
        std::ofstream(install / "VERSION") << "v-1.2\n";
        std::ofstream(install / "qovmpirsh.sh") << "#!launcher\n";
        std::ofstream(install / "grid.hosts") << "gh1\ngh2\n";
        log = dir / "visited";
        cwd = fs::current_path();
        fs::current_path(dir);
        setenv("QOVESSH_STANDIN_LOG", log.c_str(), 1);
        setenv("QOVESSH_STANDIN_DIR", dir.c_str(), 1);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVESSH_PROGRAM", QOVESSH_STANDIN), QOV_OK);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", install.c_str()), QOV_OK);
    }
    void TearDown() override {
        unsetenv("QOVESSH_STANDIN_LOG");
        unsetenv("QOVESSH_STANDIN_DIR");
        unsetenv("QOVESSH_STANDIN_FAIL");
        fs::current_path(cwd);
        fs::remove_all(dir);
        FrontTest::TearDown();
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /* The hosts the program ran on, with the number of commands each, in order of first visit. */
    std::vector<std::pair<std::string, int>> visits() const {
        std::vector<std::pair<std::string, int>> v;
        std::ifstream in(log);
        for (std::string h; std::getline(in, h);) {
            if (v.empty() || v.back().first != h) v.emplace_back(h, 0);
            ++v.back().second;
        }
        return v;
    }
    int32_t check(const std::string& path = "") {
        const std::wstring w(path.begin(), path.end());
        int32_t rc = 99;
        step([&] { rc = TwvCheckGridIO(path.empty() ? nullptr : w.c_str(), static_cast<int64_t>(w.size())); });
        return rc;
    }
};

TEST_F(GridCheckTest, TheHeadHostRunsBothSetsIntoTheDefaultFile) {
    /* the head host's fully qualified name is the head host too and is not visited again */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "'n1 n1.example.org'"), QOV_OK);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(visits(), (std::vector<std::pair<std::string, int>>{{"n1", 12}}));
    const std::string out = read(dir / "sshoutput.txt");
    for (const std::string& s : {std::string("-------"), std::string("n1 time -p hostname"), std::string("v-1.2"),
                                 std::string("#!launcher"), std::string("gh2"), install.string(),
                                 std::string("n1 time -p cat '") + dir.string() + "/it'\\''s a ;dir/VERSION'"})
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    EXPECT_EQ(out.find("sshstandin"), std::string::npos) << "the stand-in took every argument vector";
}

TEST_F(GridCheckTest, AFailingHostCommandSkipsItsInstallationCommandsAndLaterMachines) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "'head n2 n3'"), QOV_OK);
    setenv("QOVESSH_STANDIN_FAIL", "n2:time -p id", 1);
    EXPECT_EQ(check((dir / "out.txt").string()), -10);
    EXPECT_EQ(visits(), (std::vector<std::pair<std::string, int>>{{"head", 12}, {"n2", 6}}));
    std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 3907), 1);
    EXPECT_EQ(argsOf(3907), "n2 time -p id");
    EXPECT_NE(read(dir / "out.txt").find("fails on n2"), std::string::npos);
}

TEST_F(GridCheckTest, AHostNameWithShellCharactersNeverReachesTheProgram) {
    for (const char* hosts : {"'bad;host'", "'-oProxyCommand=x'", "'ok n$(x)'"}) {
        SCOPED_TRACE(hosts);
        fs::remove(log);
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", hosts), QOV_OK);
        EXPECT_EQ(check(), -8);
        const auto v = visits();
        if (std::string(hosts) == "'ok n$(x)'") {
            EXPECT_EQ(v, (std::vector<std::pair<std::string, int>>{{"ok", 12}}));
        } else {
            EXPECT_TRUE(v.empty());
        }
        EXPECT_NE(argsOf(3904), "<none>");
    }
}

}  // namespace
