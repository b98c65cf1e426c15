/*
** Tests of the export's date texts: the ISO texts and their lengths, the
** format objects made once and reused, a failed load that leaves the
** buffer and is tried again on the next call, and the release.
*/
#include "envdates.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"

namespace {

class EnvDates : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVHandle* saved = nullptr;
    ExportContext ctx{};
    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
    }
    void TearDown() override {
        envDatesRelease(&ctx);
        Exported_QOVHandle = saved;
    }
};

TEST_F(EnvDates, DatesAndDatetimesWithTheirLengths) {
    char buf[20];
    int32_t len = -1;
    const double day = 23466; /* 2024-03-31 */
    ASSERT_EQ(fmtYxuDate2Str(&ctx, &day, buf, &len), QOV_OK);
    EXPECT_STREQ(buf, "2024-03-31");
    EXPECT_EQ(len, 10);
    ASSERT_EQ(fmtDateTime2Str(&ctx, buf, &len, 2027523900.0), QOV_OK);
    EXPECT_STREQ(buf, "2024-03-31T17:05:00");
    EXPECT_EQ(len, 19);
    const double missing = std::nan("");
    ASSERT_EQ(fmtYxuDate2Str(&ctx, &missing, buf, &len), QOV_OK);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 0);
}

TEST_F(EnvDates, TheObjectsAreMadeOnceAndReleasedAtTheEnd) {
    char buf[20];
    int32_t len = 0;
    const double day = 0;
    ASSERT_EQ(fmtYxuDate2Str(&ctx, &day, buf, &len), QOV_OK);
    QovefmtExt* ext = ctx.fmtExt;
    QovefmtIsoFormat* date = ctx.dateFmt;
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(ctx.datetimeFmt, nullptr);
    ASSERT_EQ(fmtYxuDate2Str(&ctx, &day, buf, &len), QOV_OK);
    ASSERT_EQ(fmtDateTime2Str(&ctx, buf, &len, 0), QOV_OK);
    EXPECT_STREQ(buf, "1960-01-01T00:00:00");
    EXPECT_EQ(ctx.fmtExt, ext);
    EXPECT_EQ(ctx.dateFmt, date);
    EXPECT_NE(ctx.datetimeFmt, nullptr);
    envDatesRelease(&ctx);
    EXPECT_EQ(ctx.fmtExt, nullptr);
    EXPECT_EQ(ctx.dateFmt, nullptr);
    EXPECT_EQ(ctx.datetimeFmt, nullptr);
}

TEST_F(EnvDates, FailuresLeaveTheBufferAndTheNextCallTriesAgain) {
    char buf[20];
    std::strcpy(buf, "untouched");
    int32_t len = 7;
    const double day = 23466;
    Exported_QOVHandle = nullptr; /* no service to load */
    EXPECT_EQ(fmtYxuDate2Str(&ctx, &day, buf, &len), ENV_S_NOFORMAT);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "untouched");
    Exported_QOVHandle = k.h;
    ASSERT_EQ(fmtYxuDate2Str(&ctx, &day, buf, &len), QOV_OK);
    EXPECT_STREQ(buf, "2024-03-31");

    /* a value the format cannot write: its status, the buffer as it was */
    len = 3;
    EXPECT_EQ(fmtDateTime2Str(&ctx, buf, &len, 1e300), QOVEFMT_S_CANNOT);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "2024-03-31");
}

}  // namespace
