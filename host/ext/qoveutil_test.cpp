/*
** Tests of qoveutil: the utility directory from the setting or "/tmp",
** fresh utility files created exclusively with mode 0600, and the
** process's private directory with its stable file path.
*/
#include "qov/ext/qoveutil.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qov/ext/qovioe.h"
#include "testkit.h"

namespace {

// Widens byte by byte, as N narrows character by character, so the pair suits the plain ASCII
// paths built here and does not convert UTF-8.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string N(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Each test gets its own kernel, service record and scratch directory. The private directory's
// state is shared by the whole process, though, so a record left unreleased by one test would
// upset the record count a later one relies on.
class Eutil : public ::testing::Test {
protected:
    qovt::Kernel k{noEnv()};
    QoveutilExt* x = nullptr;
    std::string dir;

    // Static because it runs in the initializer of k, before the rest of the fixture exists. The
    // first test expects "/tmp" before it sets anything, so the kernel must start without a
    // utility location.
    static QovhKernelConfig noEnv() {
        QovhKernelConfig c{};
        c.noEnvironment = 1;
        return c;
    }
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QoveutilExt*>(k.h->qovExtensionLoad(k.h, L"qoveutil", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        // A writable array, since mkdtemp replaces the six X's in place.
        char tmpl[] = "/tmp/qoveutilXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The tree goes before the record does. The rmdir that the release may then try on a
        // private directory in it simply fails, and utilDestroy ignores that.
        std::filesystem::remove_all(dir, ec);
        // Null when SetUp stopped early, or when a test released the record itself.
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
    std::wstring utilityPath() {
        QOVChar buf[QOVEUTIL_NAME_CHARS];
        int64_t n = -1;
        EXPECT_EQ(x->utilityPath(x, buf, QOVEUTIL_NAME_CHARS, &n), QOV_OK);
        return std::wstring(buf, static_cast<size_t>(n));
    }
};

TEST_F(Eutil, UtilityPathComesFromTheSettingElseTmp) {
    EXPECT_EQ(utilityPath(), L"/tmp");
    // utilityDir asks the kernel on every call, so a changed setting takes effect without loading
    // the service again.
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    EXPECT_EQ(utilityPath(), W(dir));
    /* Longer than 128 characters: not taken. */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", ("/" + std::string(140, 'd')).c_str()), QOV_OK);
    EXPECT_EQ(utilityPath(), L"/tmp");
    // "/tmp" needs five characters with its NUL, so three are too few. The length is stored before
    // the capacity check and excludes the NUL, hence 4.
    QOVChar small[3];
    int64_t n = 0;
    EXPECT_EQ(x->utilityPath(x, small, 3, &n), QOV_S_TOOSMALL);
    EXPECT_EQ(n, 4);
}

TEST_F(Eutil, FileNamesAreFreshPrivateAndInTheUtilityDirectory) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    std::wstring names[2];
    for (std::wstring& name : names) {
        QOVChar buf[QOVEUTIL_NAME_CHARS];
        int64_t n = -1;
        // Null prefix with length 0 selects "qovutl", and capacity -1 stands for
        // QOVEUTIL_NAME_CHARS.
        ASSERT_EQ(x->utilityFileName(x, nullptr, 0, -1, buf, &n), QOV_OK);
        name.assign(buf, static_cast<size_t>(n));
        EXPECT_EQ(buf[n], 0);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(name.rfind(W(dir) + L"/qovutl_", 0), 0u) << N(name);
        ASSERT_GE(name.size(), 6u);
        for (size_t i = name.size() - 6; i < name.size(); ++i) EXPECT_TRUE(iswalnum(name[i])) << N(name);
        struct stat sb {};
        // lstat does not follow links, so a symbolic link under this name would fail the
        // regular-file check.
        ASSERT_EQ(lstat(N(name).c_str(), &sb), 0) << "the name is reserved by an exclusive create";
        EXPECT_TRUE(S_ISREG(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        EXPECT_EQ(sb.st_size, 0);
    }
    // The first file still exists during the second call, so the exclusive create could not have
    // returned its name again.
    EXPECT_NE(names[0], names[1]);

    QOVChar buf[QOVEUTIL_NAME_CHARS];
    int64_t n = 0;
    ASSERT_EQ(x->utilityFileName(x, L"pos", 3, QOVEUTIL_NAME_CHARS, buf, &n), QOV_OK);
    EXPECT_EQ(std::wstring(buf).rfind(W(dir) + L"/pos_", 0), 0u);
}

TEST_F(Eutil, FileNameFailures) {
    QOVChar buf[QOVEUTIL_NAME_CHARS];
    int64_t n = 0;
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", (dir + "/missing").c_str()), QOV_OK);
    // The directory was never made: open fails with ENOENT, which createStatus maps to this
    // status.
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, -1, buf, &n), QOVIOE_S_DIR_NOT_FOUND);
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    // The capacity is checked before any file is created. The length still comes back: 19 for the
    // directory, 1 for the slash, 6 for the prefix, 1 for the underscore and 12 random characters
    // make 39.
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, 10, buf, &n), QOV_S_TOOSMALL);
    EXPECT_GT(n, 10);
    // Length -1 makes the service measure the prefix. Slash, dot and space all fail isNameChar, so
    // a prefix cannot lead out of the utility directory.
    for (const wchar_t* bad : {L"a/b", L"..", L"a b"})
        EXPECT_EQ(x->utilityFileName(x, bad, -1, -1, buf, &n), QOV_S_BADARG) << N(bad);
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, -1, nullptr, &n), QOV_S_BADARG);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed call leaves no file behind";
}

TEST_F(Eutil, ThePrivatePathIsStableInAPrivateDirectoryOfTheProcess) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    // Reads the member x at each call, so it also works with the record loaded near the end of the
    // test.
    auto privatePath = [&](int64_t cap, QovStatus want) {
        QOVChar buf[QOVEUTIL_NAME_CHARS];
        int64_t n = -1;
        EXPECT_EQ(x->privateFilePath(x, cap, buf, &n), want);
        return want == QOV_OK ? std::wstring(buf, static_cast<size_t>(n)) : std::wstring();
    };
    const std::wstring first = privatePath(-1, QOV_OK);
    EXPECT_EQ(privatePath(-1, QOV_OK), first) << "the same path on every call of the process";
    ASSERT_EQ(first.rfind(W(dir) + L"/qovproc_", 0), 0u) << N(first);
    // Twelve is the length of "/qovwork.lst"; cutting it off, here and below, leaves the private
    // directory.
    ASSERT_GT(first.size(), 12u);
    EXPECT_EQ(first.substr(first.size() - 12), L"/qovwork.lst");
    const std::string priv = N(first.substr(0, first.size() - 12));
    struct stat sb {};
    ASSERT_EQ(lstat(priv.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0700u) << "nobody else can list or plant files there";
    // Only the path is handed out. The directory therefore stays empty, which every rmdir below
    // depends on.
    EXPECT_NE(access(N(first).c_str(), F_OK), 0) << "the file itself is not made";

    /* Gone (another cleaner took it) or another utility location: a new one. */
    ASSERT_EQ(rmdir(priv.c_str()), 0);
    const std::wstring second = privatePath(-1, QOV_OK);
    EXPECT_NE(second, first);
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The service remembers one private directory at a time. Since the location no longer matches,
    // it makes a new one, and the one before stays in dir until TearDown.
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", sub.c_str()), QOV_OK);
    EXPECT_EQ(privatePath(-1, QOV_OK).rfind(W(sub) + L"/qovproc_", 0), 0u);

    /* A forked process makes its own; it ends without exit handlers, as an aborted grid rank does, and leaves it first. */
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Empties the stdio buffers so that the child does not inherit unwritten output.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through the pipe and its exit status, as a failed assertion here would not
    // reach the parent's results. It inherits the parent's directory state, but the recorded owner
    // is not its own pid, so the service makes a new directory.
    if (child == 0) {
        QOVChar buf[QOVEUTIL_NAME_CHARS];
        int64_t n = 0;
        const bool ok = x->privateFilePath(x, -1, buf, &n) == QOV_OK;
        const std::string mine = ok ? N(std::wstring(buf, static_cast<size_t>(n))) : std::string();
        (void)!write(pipefd[1], mine.data(), mine.size());
        close(pipefd[1]);
        // _exit runs no atexit handlers, so removePrivateDir would not clean up here.
        qovh_qoveutil_leave_private();
        _exit(ok ? 0 : 1);
    }
    // While the parent held a write end open, the read loop below would never see end of file.
    close(pipefd[1]);
    char got[600] = {};
    size_t have = 0;
    for (ssize_t r; (r = read(pipefd[0], got + have, sizeof got - 1 - have)) > 0;) have += static_cast<size_t>(r);
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string childPath(got, have);
    ASSERT_GT(childPath.size(), 12u);
    EXPECT_EQ(childPath.rfind(sub + "/qovproc_", 0), 0u) << childPath;
    EXPECT_NE(W(childPath), privatePath(-1, QOV_OK)) << "a child does not share its parent's directory";
    // Checked after waitpid, when the child has certainly finished its removal.
    EXPECT_NE(access(childPath.substr(0, childPath.size() - 12).c_str(), F_OK), 0) << "the child left its directory";
    const std::wstring kept = privatePath(-1, QOV_OK);
    qovh_qoveutil_leave_private();
    EXPECT_NE(access(N(kept.substr(0, kept.size() - 12)).c_str(), F_OK), 0) << "left, and empty: gone";
    // The remembered path survives leaving, but lstat no longer finds it, so a new directory is
    // made.
    const std::wstring again = privatePath(-1, QOV_OK);
    EXPECT_EQ(access(N(again.substr(0, again.size() - 12)).c_str(), F_OK), 0) << "made again after leaving";

    EXPECT_TRUE(privatePath(10, QOV_S_TOOSMALL).empty());

    /* It goes, when empty, with the process's last record of the service. */
    const std::wstring last = privatePath(-1, QOV_OK);
    const std::string lastDir = N(last.substr(0, last.size() - 12));
    // Loading y raises the record count to two. Its release brings it back to one, which keeps the
    // directory; releasing x reaches zero and removes it.
    auto* y = reinterpret_cast<QoveutilExt*>(k.h->qovExtensionLoad(k.h, L"qoveutil", 0, nullptr, nullptr));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->base.release(&y->base), QOV_OK);
    EXPECT_EQ(access(lastDir.c_str(), F_OK), 0) << "another record still uses it";
    EXPECT_EQ(x->base.release(&x->base), QOV_OK);
    // Keeps TearDown from releasing the record a second time.
    x = nullptr;
    EXPECT_NE(access(lastDir.c_str(), F_OK), 0);

    x = reinterpret_cast<QoveutilExt*>(k.h->qovExtensionLoad(k.h, L"qoveutil", 0, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", (dir + "/missing").c_str()), QOV_OK);
    // mkdtemp fails with ENOENT here, and its errno goes through the same createStatus mapping as
    // a failed file create.
    privatePath(-1, QOVIOE_S_DIR_NOT_FOUND);
}

}  // namespace
