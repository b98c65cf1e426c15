/*
** Tests of qovessh and qovfileio with the tests' ssh stand-in: the argument
** vector the client gets, output lines relayed into a journal on a file
** stream, a failing command, host words that start nothing, and a file
** stream that refuses a symbolic link.
*/
#include "qov/ext/qovessh.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qov/ext/qovfileio.h"
#include "qov/hostapi.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

class SshTest : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovesshExt* ssh = nullptr;
    QovfileioExt* fio = nullptr;
    fs::path dir;
    void SetUp() override {
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVESSH_PROGRAM", QOVESSH_STANDIN), QOV_OK);
        ssh = reinterpret_cast<QovesshExt*>(k.h->qovExtensionLoad(k.h, L"qovessh", 7, nullptr, nullptr));
        fio = reinterpret_cast<QovfileioExt*>(k.h->qovExtensionLoad(k.h, L"qovfileio", 9, nullptr, nullptr));
        ASSERT_NE(ssh, nullptr);
        ASSERT_NE(fio, nullptr);
        dir = fs::temp_directory_path() / ("qovessh_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        k.h->qovExtensionRelease(k.h, &ssh->base);
        k.h->qovExtensionRelease(k.h, &fio->base);
        fs::remove_all(dir);
    }
    /* Run texts on one session into a journal on the file out; the statuses. */
    std::vector<QovStatus> run(const std::vector<std::string>& texts, const fs::path& out) {
        const std::wstring w = out.wstring();
        QovfileioStream* s = nullptr;
        EXPECT_EQ(fio->openStream(fio, w.c_str(), static_cast<int64_t>(w.size()), 16, &s), QOV_OK);
        QOVJournal* j = nullptr;
        EXPECT_EQ(fio->openJournal(fio, s, L"test journal", &j), QOV_OK);
        QovesshSession* session = nullptr;
        EXPECT_EQ(ssh->openSession(ssh, &session), QOV_OK);
        std::vector<QovStatus> st;
        for (const std::string& t : texts) st.push_back(ssh->run(ssh, session, t.data(), static_cast<int64_t>(t.size()), j));
        ssh->closeSession(ssh, session);
        j->destroy(j);
        EXPECT_EQ(fio->close(fio, s), QOV_OK);
        return st;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SshTest, OutputLinesReachTheJournalsFileAndFailuresAreStatuses) {
    const fs::path out = dir / "out.txt";
    const auto st = run({"host-1.a_b printf 'one\\ntwo \\303\\251\\n'", "h2 exit 3", "h3 echo err >&2"}, out);
    EXPECT_EQ(st, (std::vector<QovStatus>{QOV_OK, QOV_S_FAILED, QOV_OK}));
    const std::string text = read(out);
    EXPECT_NE(text.find("one\n"), std::string::npos) << text;
    EXPECT_NE(text.find("two \xc3\xa9\n"), std::string::npos) << "UTF-8 both ways: " << text;
    EXPECT_NE(text.find("err\n"), std::string::npos) << "error output is kept too";
    EXPECT_EQ(text.find("sshstandin"), std::string::npos) << text;
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SshTest, HostWordsOutsideTheRuleStartNothing) {
    setenv("QOVESSH_STANDIN_LOG", (dir / "log").c_str(), 1);
    const auto st = run({"bad;host echo x", "-oProxyCommand=x echo x", "h$(id) echo x", "", "onlyhost"}, dir / "o");
    unsetenv("QOVESSH_STANDIN_LOG");
    for (QovStatus s : st) EXPECT_EQ(s, QOV_S_BADARG);
    EXPECT_FALSE(fs::exists(dir / "log"));
}

TEST_F(SshTest, AStreamIsNotOpenedThroughASymbolicLink) {
    fs::create_symlink(dir / "target", dir / "link");
    const std::wstring w = (dir / "link").wstring();
    QovfileioStream* s = nullptr;
    EXPECT_EQ(fio->openStream(fio, w.c_str(), static_cast<int64_t>(w.size()), 8096, &s), QOV_S_FAILED);
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
