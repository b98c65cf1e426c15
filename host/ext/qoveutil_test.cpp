/*
** Tests of qoveutil: the utility directory from the setting or "/tmp",
** and fresh utility files created exclusively with mode 0600.
*/
#include "qov/ext/qoveutil.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qov/ext/qovioe.h"
#include "testkit.h"

namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string N(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class Eutil : public ::testing::Test {
protected:
    qovt::Kernel k{noEnv()};
    QoveutilExt* x = nullptr;
    std::string dir;

    static QovhKernelConfig noEnv() {
        QovhKernelConfig c{};
        c.noEnvironment = 1;
        return c;
    }
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QoveutilExt*>(k.h->qovExtensionLoad(k.h, L"qoveutil", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        char tmpl[] = "/tmp/qoveutilXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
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
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    EXPECT_EQ(utilityPath(), W(dir));
    /* Longer than 128 characters: not taken. */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", ("/" + std::string(140, 'd')).c_str()), QOV_OK);
    EXPECT_EQ(utilityPath(), L"/tmp");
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
        ASSERT_EQ(x->utilityFileName(x, nullptr, 0, -1, buf, &n), QOV_OK);
        name.assign(buf, static_cast<size_t>(n));
        EXPECT_EQ(buf[n], 0);
        EXPECT_EQ(name.rfind(W(dir) + L"/qovutl_", 0), 0u) << N(name);
        ASSERT_GE(name.size(), 6u);
        for (size_t i = name.size() - 6; i < name.size(); ++i) EXPECT_TRUE(iswalnum(name[i])) << N(name);
        struct stat sb {};
        ASSERT_EQ(lstat(N(name).c_str(), &sb), 0) << "the name is reserved by an exclusive create";
        EXPECT_TRUE(S_ISREG(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        EXPECT_EQ(sb.st_size, 0);
    }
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
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, -1, buf, &n), QOVIOE_S_DIR_NOT_FOUND);
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()), QOV_OK);
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, 10, buf, &n), QOV_S_TOOSMALL);
    EXPECT_GT(n, 10);
    for (const wchar_t* bad : {L"a/b", L"..", L"a b"})
        EXPECT_EQ(x->utilityFileName(x, bad, -1, -1, buf, &n), QOV_S_BADARG) << N(bad);
    EXPECT_EQ(x->utilityFileName(x, nullptr, 0, -1, nullptr, &n), QOV_S_BADARG);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a failed call leaves no file behind";
}

}  // namespace
