/*
** Tests of qovefmt's ISO 8601 format objects: dates and datetimes around
** the epoch, leap days and the ends of the four-digit years, the fraction
** of a second dropped, a missing value as the empty text, and requests or
** names the formats do not take.
*/
#include "qov/ext/qovefmt.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

class EfmtIso : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QovefmtExt* x = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovefmtExt*>(k.h->qovExtensionLoad(k.h, L"qovefmt", 7, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
    /* The text of v through the format name (width 10 or 19); the status in *st. */
    std::string run(const char32_t* name, double v, QovStatus* st) {
        QovefmtIsoFormat* f = x->createFormat(x, name, 7, nullptr, 1, 0);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return "<none>";
        const int32_t width = f->kind == 1 ? 10 : 19;
        char32_t out[21];
        for (char32_t& c : out) c = U'#';
        f->value = &v;
        f->width = width;
        f->inputLength = 8;
        f->out = out;
        f->capacity = width + 1;
        f->produced = -1;
        *st = f->format(f);
        std::string t;
        for (int32_t i = 0; i < f->produced; ++i) t.push_back(static_cast<char>(out[i]));
        if (f->produced >= 0) {
            EXPECT_EQ(out[f->produced], U'#') << "written past the text";
        }
        EXPECT_EQ(f->destroy(f), QOV_OK);
        return t;
    }
};

TEST_F(EfmtIso, DatesAndDatetimesAsIsoTexts) {
    struct Case {
        const char32_t* name;
        double value;
        const char* want;
        QovStatus status;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {U"E8601DA", 23466, "2024-03-31", QOV_OK},
        {U"E8601DA", 23435, "2024-02-29", QOV_OK},
        {U"E8601DA", 0, "1960-01-01", QOV_OK},
        {U"E8601DA", -1, "1959-12-31", QOV_OK},
        {U"E8601DA", -21855, "1900-03-01", QOV_OK},
        {U"E8601DA", 23466.75, "2024-03-31", QOV_OK},
        {U"E8601DA", -715875, "0000-01-01", QOV_OK},
        {U"E8601DA", 2936549, "9999-12-31", QOV_OK},
        {U"E8601DA", -715876, "", QOVEFMT_S_CANNOT},
        {U"E8601DA", 2936550, "", QOVEFMT_S_CANNOT},
        {U"E8601DA", nan, "", QOV_OK},
        {U"e8601da", HUGE_VAL, "", QOVEFMT_S_CANNOT},
        {U"E8601DT", 2027523900, "2024-03-31T17:05:00", QOV_OK},
        {U"E8601DT", 2027523900.999, "2024-03-31T17:05:00", QOV_OK},
        {U"E8601DT", -1, "1959-12-31T23:59:59", QOV_OK},
        {U"E8601DT", -86400, "1959-12-31T00:00:00", QOV_OK},
        {U"E8601DT", 2936549.0 * 86400 + 86399, "9999-12-31T23:59:59", QOV_OK},
        {U"e8601dt", nan, "", QOV_OK},
    };
    for (const Case& c : cases) {
        QovStatus st = 0;
        EXPECT_EQ(run(c.name, c.value, &st), c.want) << c.value;
        EXPECT_EQ(st, c.status) << c.value;
    }
}

TEST_F(EfmtIso, RequestsAndNamesTheFormatsDoNotTake) {
    EXPECT_EQ(x->createFormat(x, U"E8601TM", 7, nullptr, 1, 0), nullptr);
    EXPECT_EQ(x->createFormat(x, U"E8601DA", 6, nullptr, 1, 0), nullptr);
    EXPECT_EQ(x->createFormat(x, U"E8601DA", 7, nullptr, 0, 0), nullptr);
    QovefmtIsoFormat* f = x->createFormat(x, U"E8601DA", 7, nullptr, 1, 0);
    ASSERT_NE(f, nullptr);
    double v = 1;
    char32_t out[11];
    struct Bad {
        int32_t width, inputLength, capacity;
    };
    /* a width the format does not have, an input that is not a double, an output without room for the text */
    for (const Bad& b : {Bad{9, 8, 11}, Bad{10, 4, 11}, Bad{10, 8, 10}}) {
        f->value = &v;
        f->width = b.width;
        f->inputLength = b.inputLength;
        f->out = out;
        f->capacity = b.capacity;
        EXPECT_EQ(f->format(f), QOV_S_BADARG) << b.width << " " << b.inputLength << " " << b.capacity;
    }
    f->width = 10;
    f->inputLength = 8;
    f->capacity = 11;
    f->out = nullptr;
    EXPECT_EQ(f->format(f), QOV_S_BADARG);
    EXPECT_EQ(f->destroy(f), QOV_OK);
}

}  // namespace
