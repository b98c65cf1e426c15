/*
** Tests of the secrets of enciphered tables: the checksum, the salts of
** each mode, the password file's refusals and the key material.
*/
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "grid/cube/hdfs/hdfstable_test.h"

namespace {

// Checks the checksum, salt, password file and key derivation functions against fixed inputs,
// without writing a table. The first two tests call their functions directly; the others share the
// HdfsPassword fixture, which gives each test its own temporary path. There the password goes from
// the file named by the environment variable through getCryptPwdFromServerConfig to
// convertPwdToBinary, which turns it into 64 bytes and wipes it. The last test calls yyhekey on
// the raw request and compares its output with hdfst::keyOf.
TEST(HdfsCrypt, TheChecksumSumsSaltAndBytesUnsignedAndWraps) {
    const uint8_t zero[16] = {};
    uint8_t ff[16];
    memset(ff, 0xFF, sizeof ff);
    const uint8_t small[3] = {1, 2, 3};
    std::vector<uint8_t> big(16843010, 0xFF); /* 255 x 16843010 passes 2^32 */
    EXPECT_EQ(checkSumV1(small, 3, zero), 6u);
    EXPECT_EQ(checkSumV1(small, 0, ff), 4080u);
    // A negative length counts as no bytes, so only the salt remains: 16 x 255 = 4080.
    EXPECT_EQ(checkSumV1(small, -5, ff), 4080u);
    // 255 x 16843010 = 4294967550, which is 254 past 2^32, so the expected sum is 254; a sum of
    // signed bytes would count 0xFF as -1 and miss it.
    EXPECT_EQ(checkSumV1(big.data(), static_cast<int64_t>(big.size()), zero),
              static_cast<uint32_t>(uint64_t{255} * 16843010u));
}

TEST(HdfsCrypt, SaltsFollowTheirModeAndDiffer) {
    {
        hdfst::Env a("QOVMPI_YXUHDAT_SALT_QOVGRID", nullptr), b("QOVMPI_YXUHDAT_SALT_RAND", nullptr);
        EXPECT_EQ(HdfsSaltMode(), 1);
    }
    {
        // With both variables given the first one decides: mode 0, not the 2 that the second alone
        // gives below.
        hdfst::Env a("QOVMPI_YXUHDAT_SALT_QOVGRID", ""), b("QOVMPI_YXUHDAT_SALT_RAND", "1");
        EXPECT_EQ(HdfsSaltMode(), 0);
    }
    {
        hdfst::Env a("QOVMPI_YXUHDAT_SALT_QOVGRID", nullptr), b("QOVMPI_YXUHDAT_SALT_RAND", "1");
        EXPECT_EQ(HdfsSaltMode(), 2);
    }
    /* the sequence of mode 2 from a seed: 397204094, 2083249653, 858616159, ... from seed 1 */
    int32_t seed = 1;
    uint8_t s[16];
    newSalt(2, &seed, 0, s);
    int32_t w[4];
    memcpy(w, s, 16);
    EXPECT_EQ(w[0], 397204094);
    EXPECT_EQ(w[1], 2083249653);
    EXPECT_EQ(w[2], 858616159);
    uint8_t r1[16], r2[16];
    newSalt(1, &seed, 0, r1);
    newSalt(1, &seed, 0, r2);
    EXPECT_NE(memcmp(r1, r2, 16), 0);
    /* mode 0: word 1 carries the rank, complemented */
    newSalt(0, &seed, 5, s);
    memcpy(w, s, 16);
    // Rank 5 complemented leaves 0xFFFA in the low 16 bits, so complementing the word again gives
    // 5.
    EXPECT_EQ(~static_cast<uint32_t>(w[1]) & 0xFFFF, 5u);
}

class HdfsPassword : public hdfst::Bound {
  protected:
    // The process id and the test name keep tests that run side by side off each other's file.
    std::string path = "/tmp/hdfs_pwd_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    void TearDown() override {
        unlink(path.c_str());
        Bound::TearDown();
    }
    // Opening truncates, so a case never sees the previous text; the stream closes on return,
    // which flushes the bytes before the file is read.
    void write(const std::string& text) {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
};

TEST_F(HdfsPassword, TheFileGivesItsFirstLineOrTheReasonItCannot) {
    // Reading and converting refuse different things, hence two statuses per case: an empty first
    // line fails the read, but blanks alone or a 65th byte pass it and fail the conversion. The
    // last literal is split because the e would otherwise extend the hex escape before it.
    struct Case {
        const char* what;
        std::string text;
        QovStatus file; /* of reading the file */
        QovStatus key;  /* of making the key material */
    } cases[] = {
        {"a password", "secret\n", QOV_OK, QOV_OK},
        {"no line feed", "secret", QOV_OK, QOV_OK},
        {"a second line of blanks", "secret\n  \t \r\n\n", QOV_OK, QOV_OK},
        {"a letter after the first line", "secret\n x\n", HDFS_S_PWDTRAIL, QOV_OK},
        {"an empty file", "", HDFS_S_PWDEMPTY, QOV_OK},
        {"an empty first line", "\nsecret\n", HDFS_S_PWDEMPTY, QOV_OK},
        {"only blanks and tabs", " \t \t\n", QOV_OK, HDFS_S_PWDEMPTY},
        {"64 bytes", std::string(64, 'p') + "\n", QOV_OK, QOV_OK},
        {"65 bytes", std::string(65, 'p') + "\n", QOV_OK, HDFS_S_PWDLONG},
        {"not UTF-8", "sec\xff\xferet\n", QOV_OK, HDFS_S_PWDCONVERT},
        {"UTF-8 letters",
         "gr\xc3\xbc\xc3\x9f"
         "e\n",
         QOV_OK, QOV_OK},
    };
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", path.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text);
        std::string pwd;
        ASSERT_EQ(getCryptPwdFromServerConfig(&pwd), c.file);
        // No password came out, so the key column is not looked at.
        if (c.file != QOV_OK) {
            EXPECT_TRUE(pwd.empty());
            continue;
        }
        std::vector<uint8_t> key;
        EXPECT_EQ(convertPwdToBinary(&pwd, &key), c.key);
        EXPECT_TRUE(pwd.empty()); /* the password is wiped either way */
        EXPECT_EQ(key.size(), c.key == QOV_OK ? 64u : 0u);
    }
}

TEST_F(HdfsPassword, NoVariableIsNoPasswordAndAnUnreadableFileIsAFailure) {
    {
        hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
        // Starts non-empty to show that the output is cleared when no variable is set.
        std::string pwd = "left";
        EXPECT_EQ(getCryptPwdFromServerConfig(&pwd), QOV_OK);
        EXPECT_TRUE(pwd.empty());
    }
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", (path + "_missing").c_str());
    std::string pwd;
    EXPECT_EQ(getCryptPwdFromServerConfig(&pwd), HDFS_S_PWDEMPTY);
}

TEST_F(HdfsPassword, KeyMaterialIsThePaddedPasswordUnderItselfTheSameOnEveryNode) {
    const std::vector<uint8_t> a = hdfst::keyOf("secret"), b = hdfst::keyOf("secret"), c = hdfst::keyOf("secreT");
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    std::vector<uint8_t> padded(64, 0);
    memcpy(padded.data(), "secret", 6);
    EXPECT_NE(a, padded); /* never the password itself */
}

}  // namespace

namespace {

/*
** The key derivation gives the padded password under itself and wipes the
** password's bytes, also when it refuses: an encoding other than UTF-8, a
** password past 64 bytes, a request without its output.
*/
TEST_F(HdfsPassword, TheKeyDerivationGivesTheKeyMaterialAndWipesThePasswordEvenWhenItRefuses) {
    const struct {
        const char* what;
        std::string password;
        int32_t encoding;
        bool out;
        int32_t result;
    } cases[] = {
        {"a password", "secret", 20, true, 0},           {"64 bytes", std::string(64, 'p'), 20, true, 0},
        {"65 bytes", std::string(65, 'p'), 20, true, 1}, {"another encoding", "secret", 19, true, 1},
        {"no output", "secret", 20, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because yyhekey overwrites the bytes in place and the case's own text is still
        // needed for the expected key.
        std::string pwd = c.password;
        uint8_t out[64] = {};
        int32_t n = -1;
        HdfsKeyRequest rq{reinterpret_cast<uint8_t*>(pwd.data()),
                          static_cast<int32_t>(pwd.size()),
                          c.encoding,
                          c.out ? out : nullptr,
                          &n,
                          nullptr};
        EXPECT_EQ(yyhekey(&rq), c.result);
        if (c.out) {
            EXPECT_EQ(pwd, std::string(c.password.size(), '\0')) << "the password is wiped";
        }
        if (c.result == 0) {
            EXPECT_EQ(n, 64);
            EXPECT_EQ(std::vector<uint8_t>(out, out + 64), hdfst::keyOf(c.password.c_str()));
        }
    }
    EXPECT_EQ(yyhekey(nullptr), 1);
}

}  // namespace
