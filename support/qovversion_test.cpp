// The version record copied by qovvercn1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qovext.h"

namespace {

// The record is held as raw bytes with no promised alignment for pointers, so the pointer is
// copied out rather than read through a cast. It refers to text inside the library, not inside
// rec.
const char* textAt(const unsigned char* rec, size_t offset) {
    const char* p = nullptr;
    std::memcpy(&p, rec + offset, sizeof p);
    return p;
}

TEST(VersionRecord, TwoCopiesAreIdenticalAndTheTailIsZero) {
    unsigned char a[208], b[208];
    // The two fills differ, so a byte that qovvercn1 left unwritten would make the copies unequal.
    std::memset(a, 0xAB, sizeof a);
    std::memset(b, 0xCD, sizeof b);
    qovvercn1(a);
    qovvercn1(b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    for (size_t i = 136; i < 208; ++i) ASSERT_EQ(0, a[i]) << "byte " << i;
}

TEST(VersionRecord, FixedTextsStandAtTheirOffsets) {
    unsigned char rec[208];
    qovvercn1(rec);
    struct Case { size_t offset; const char* text; };
    const Case cases[] = {
        {16, ""}, {32, "tavrelsvr"}, {48, "qovtavrel"}, {64, ""}, {72, "version"},
        {80, "::"}, {88, ""}, {104, ""},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, textAt(rec, c.offset)) << c.offset;
        EXPECT_STREQ(c.text, textAt(rec, c.offset)) << "offset " << c.offset;
    }
    EXPECT_EQ(6u, std::strlen(textAt(rec, 40)));
    EXPECT_EQ(22u, std::strlen(textAt(rec, 56)));
    const std::string hotfix = textAt(rec, 96);
    // 26 characters of name plus 39 blanks make up the 65 of the slot.
    EXPECT_EQ(65u, hotfix.size());
    EXPECT_EQ(0u, hotfix.rfind("YXU_VERSION_HOTFIX_NUMBER=", 0));
    EXPECT_EQ(std::string(39, ' '), hotfix.substr(26));
    const std::string image = textAt(rec, 112);
    EXPECT_EQ(65u, image.size());
    // Skips the first 7 characters; the 18 checked here end at 25, and 40 blanks complete the 65.
    EXPECT_EQ("IMAGE_DESCRIPTION=", image.substr(7, 18));
    EXPECT_EQ(std::string(40, ' '), image.substr(25));
}

TEST(VersionRecord, BuildTimeMatchesTheBuildDateText) {
    unsigned char rec[208];
    qovvercn1(rec);
    int64_t seconds = 0;
    std::memcpy(&seconds, rec + 24, sizeof seconds);
    ASSERT_GT(seconds, 0);
    time_t t = static_cast<time_t>(seconds);
    // Broken down as UTC, so the result does not depend on the time zone of the machine running
    // the test.
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char expect[64];
    strftime(expect, sizeof expect, "%a %b %d %H:%M:%S UTC %Y", &tmv);
    EXPECT_STREQ(expect, textAt(rec, 128));
    EXPECT_NE(nullptr, textAt(rec, 0));
    EXPECT_NE(nullptr, textAt(rec, 120));
}

}  // namespace
