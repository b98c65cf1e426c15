/*
** Tests of the forwarders to the host's text service and normalizer:
** C-locale numbers and ISO dates both ways with what each read, texts
** that hold no value refused, output that does not fit, and canonical
** equivalence through the normalizer.
*/
#include "utf8svc.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"

namespace {

// Runs the forwarders against the services of a test kernel and checks values, lengths and
// statuses. The fixture makes that kernel's handle the global one for the length of a test and
// takes a text service from its language service. The first test sends numbers, dates and times
// through that object in both directions, then tries refused input and short buffers. The second
// covers normalization and comparison, which are called without any service argument.
class Utf8Services : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVHandle* saved = nullptr;
    QOVTextService* t = nullptr;
    void SetUp() override {
        // Saved before the asserts, because TearDown also runs after a failed SetUp and must put
        // back the right handle.
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        QOVLangService* ls = k.h->languageService;
        ASSERT_NE(ls, nullptr);
        ASSERT_NE(ls->textService, nullptr);
        t = ls->textService(ls, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override { Exported_QOVHandle = saved; }
    template <typename Fn>
    std::string text(Fn fn) {
        char buf[64];
        int64_t len = -1;
        const QovStatus st = fn(buf, static_cast<int64_t>(sizeof buf), &len);
        // A failure becomes its status in angle brackets, so a mismatch shows the code; len is
        // read only on success.
        return st == QOV_OK ? std::string(buf, static_cast<size_t>(len)) : "<" + std::to_string(st) + ">";
    }
};

TEST_F(Utf8Services, NumbersAndDatesGoBothWaysInTheCLocale) {
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8DoubleFormat(t, 0.1, b, c, l); }), "0.1");
    // The smallest value has no positive counterpart, so a formatter that negated it first would
    // overflow.
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8IntmaxFormat(t, INTMAX_MIN, b, c, l); }),
              "-9223372036854775808");
    // Dates are day counts from 1960-01-01: 23376 days lead to 2024-01-01, and 90 more to 31 March
    // of that leap year.
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8DateFormat(t, 23466, b, c, l); }), "2024-03-31");
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8DateFormat(t, 0, b, c, l); }), "1960-01-01");
    // 3723 seconds are 3600 + 2 * 60 + 3.
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8TimeFormat(t, 3723, b, c, l); }), "01:02:03");
    EXPECT_EQ(text([&](char* b, int64_t c, int64_t* l) { return qovzsu8DatetimeFormat(t, 86400 + 59, b, c, l); }),
              "1960-01-02T00:00:59");

    double d = 0;
    int64_t used = 0;
    // Reading stops at the x and still succeeds; used tells that 5 of the 6 bytes made up the
    // number.
    ASSERT_EQ(qovzsu8ToDouble(t, "1.5e3x", 6, &d, &used), QOV_OK);
    EXPECT_EQ(d, 1500.0);
    EXPECT_EQ(used, 5);
    intmax_t i = 0;
    ASSERT_EQ(qovzsu8ToIntmax(t, "-42", 3, &i, &used), QOV_OK);
    EXPECT_EQ(i, -42);
    ASSERT_EQ(qovzsu8ToDate(t, "2024-03-31", 10, &d, &used), QOV_OK);
    EXPECT_EQ(d, 23466.0);
    ASSERT_EQ(qovzsu8ToDatetime(t, "1960-01-02T00:00:59", 19, &d, &used), QOV_OK);
    EXPECT_EQ(d, 86459.0);

    int small = 0;
    unsigned u = 0;
    // A leading blank and a plus sign are refused just like a text without digits.
    const char* refused[] = {"", "abc", " 1", "+1"};
    for (const char* r : refused) {
        EXPECT_EQ(qovzsu8ToInt(t, r, static_cast<int64_t>(std::strlen(r)), &small, &used), QOV_S_BADARG) << r;
    }
    EXPECT_EQ(qovzsu8ToUInt(t, "4294967296", 10, &u, &used), QOV_S_BADARG); /* does not fit */
    // 2023 is not a leap year, so the day does not exist.
    EXPECT_EQ(qovzsu8ToDate(t, "2023-02-29", 10, &d, &used), QOV_S_BADARG);
    EXPECT_EQ(qovzsu8ToTime(t, "24:00:00", 8, &d, &used), QOV_S_BADARG);
    char tiny[4];
    int64_t len = 0;
    // The length needed comes back even though the text does not fit in 4 bytes.
    EXPECT_EQ(qovzsu8DateFormat(t, 23466, tiny, 4, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(qovzsu8DoubleFormat(t, std::nan(""), tiny, 4, &len), QOV_S_BADARG);
    // This status comes from the forwarder's own guard, before any service is reached.
    EXPECT_EQ(qovzsu8ToDouble(nullptr, "1", 1, &d, &used), QOV_S_NOMEM);
}

TEST_F(Utf8Services, TheNormalizerComposesAndComparesCanonically) {
    char out[16];
    int64_t len = 0;
    // The letter e and U+0301, three bytes, compose to U+00E9, two bytes.
    ASSERT_EQ(qovzsu8ICUNormalize("e\xCC\x81", 3, out, sizeof out, &len, QOV_NORM_NFC, nullptr), QOV_OK);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "\xC3\xA9");
    ASSERT_EQ(qovzsu8ICUNormalize("\xC3\xA9", 2, out, sizeof out, &len, QOV_NORM_NFD, nullptr), QOV_OK);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "e\xCC\x81");
    EXPECT_EQ(qovzsu8ICUNormalize("\xC3\xA9", 2, out, 1, &len, QOV_NORM_NFD, nullptr), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 3);
    // C3 announces a two-byte character, but the text ends after it.
    EXPECT_EQ(qovzsu8ICUNormalize("\xC3", 1, out, sizeof out, &len, QOV_NORM_NFC, nullptr), QOV_S_BADARG);

    // Starts at a value other than QOV_OK, so the check below proves that the status was written.
    QovStatus st = 1;
    EXPECT_EQ(qovzsu8ICUNormEqual("\xC3\xA9", 2, "e\xCC\x81", 3, 0, &st), 1);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(qovzsu8ICUNormEqual("\xC3\x89", 2, "e\xCC\x81", 3, 0, &st), 0);
    EXPECT_EQ(qovzsu8ICUNormEqual("\xC3\x89", 2, "e\xCC\x81", 3, 1, &st), 1); /* case-blind */
    EXPECT_EQ(qovzsu8ICUNormCompare("a", 1, "b", 1, 0, &st), -1);
    // The 0 here does not mean equal; the status on the next line tells the difference.
    EXPECT_EQ(qovzsu8ICUNormCompare("a", 1, "\xFF", 1, 0, &st), 0);
    EXPECT_EQ(st, QOV_S_BADARG);
}

}  // namespace
