/*
** Tests of the masking of library options: every secret option in its
** spellings and quotings masked, the other options and quoted texts left
** as written, and a buffer too small never written past.
*/
#include "envlibref.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks envMaskLibOptions in both ways of calling it. The helper first passes a null buffer to
// learn the size, then fills a string of exactly that size and expects the same count again; the
// first test sends a table of option texts through it. The second test calls the function directly
// with a buffer shorter than the result.
std::string masked(const std::string& in) {
    const int64_t need = envMaskLibOptions(in.data(), static_cast<int64_t>(in.size()), nullptr, 0);
    std::string out(static_cast<size_t>(need), '\0');
    EXPECT_EQ(envMaskLibOptions(in.data(), static_cast<int64_t>(in.size()), out.data(), need), need);
    return out;
}

TEST(EnvLibOptions, SecretValuesAreMaskedAndTheRestKept) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {"UKXLIB='casuser' SERVER=h1", "UKXLIB='casuser' SERVER=h1"},
        {"USER=ann PASSWORD=s3cret", "USER=ann PASSWORD=********"},
        {"pwd=x PASS=yy using=zzz", "pwd=******** PASS=******** using=********"},
        {"PassWord = 'a b c' PORT=1", "PassWord = ******** PORT=1"},
        {"PASSWORD=\"it\"\"s\" X=1", "PASSWORD=******** X=1"},
        {"PWD='never closed PORT=2", "PWD=********"},
        {"READ_PASSWORD=r ENCRYPTPWD=e", "READ_PASSWORD=******** ENCRYPTPWD=********"},
        {"PASSWORD=", "PASSWORD=********"},
        {"COMMENT='PASSWORD=shown' USER=u", "COMMENT='PASSWORD=shown' USER=u"},
        {"USINGX=1 PASSTHRU", "USINGX=1 PASSTHRU"},
        {"a,PWD=p;b", "a,PWD=********"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(masked(c.in), c.want) << c.in;
    }
}

TEST(EnvLibOptions, ASmallBufferIsNeverWrittenPast) {
    const std::string in = "PWD=x USER=u";
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // cap is 6 although buf has 8 bytes, so the last two keep their '#' unless something is
    // written past cap. The return value is still the full need: 4 + 8 + 7 = 19 bytes.
    const int64_t need = envMaskLibOptions(in.data(), static_cast<int64_t>(in.size()), buf, 6);
    EXPECT_EQ(need, static_cast<int64_t>(std::strlen("PWD=******** USER=u")));
    EXPECT_EQ(std::string(buf, 6), "PWD=**");
    EXPECT_EQ(buf[6], '#');
    EXPECT_EQ(buf[7], '#');
}

}  // namespace
