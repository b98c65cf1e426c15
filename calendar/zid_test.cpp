/*
** Tests of dates: day numbers, Julian dates, week dates, retail months,
** time of day, the year cut-off and the actual/actual count.
*/
#include "calendar_testing.h"

using namespace caltest;

// Publishes the kernel handle through the global Exported_QOVHandle for the length of one test.
// The kernel member is built before SetUp and destroyed after TearDown, so the global is cleared
// while the handle's owner still exists.
class ZidDates : public ::testing::Test {
protected:
    qovt::Kernel k;
    void SetUp() override { Exported_QOVHandle = k.h; }
    void TearDown() override { Exported_QOVHandle = nullptr; }
    // The setting is the first year of a hundred-year window: with 1950, year 50 becomes 1950 and
    // 49 becomes 2049. A failed ASSERT here leaves only this helper, and the calling test goes on
    // with the old window.
    void setCutoff(int64_t year) {
        ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOV_NAME_YEARCUTOFF", 19, QOV_NV_SET, QOV_NV_INT64,
                                       &year, sizeof year, nullptr, nullptr), 0u);
    }
};

TEST_F(ZidDates, DayNumberAndMonthDayYearAreInversesOverTheWholeRange) {
    int32_t pm = 0, pd = 0, py = 0;
    // Walks from 1 January 1582 to 31 December 20000. The round trip alone would accept a
    // consistent but wrong calendar, so each date is also checked as the successor of the one
    // before.
    for (int64_t t = -138061; t <= 6589335; ++t) {
        int32_t m, d, y;
        qovzidmdyd(&m, &d, &y, static_cast<double>(t));
        ASSERT_EQ(qovziddmdy(m, d, y), static_cast<double>(t)) << t;
        // The first day has no predecessor; pm, pd and py are still zero there.
        if (t > -138061) {
            /* The next day of the calendar, with the 4000-year rule. */
            bool leap = py % 4 == 0 && (py % 100 != 0 || (py % 400 == 0 && py % 4000 != 0));
            // Slot 0 is a filler so that months 1 to 12 index directly. The leap test uses the
            // previous day's year, since it is that day's month whose end matters.
            int len[] = {0, 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            bool next = (m == pm && d == pd + 1 && y == py) ||
                        (d == 1 && pd == len[pm] && ((m == pm + 1 && y == py) ||
                                                     (m == 1 && pm == 12 && y == py + 1)));
            ASSERT_TRUE(next) << t << ": " << y << "-" << m << "-" << d;
        }
        pm = m; pd = d; py = y;
    }
    EXPECT_EQ(py, 20000);
}

TEST_F(ZidDates, KnownDatesAndRangeChecks) {
    EXPECT_EQ(qovziddmdy(1, 1, 1960), 0);
    EXPECT_EQ(qovziddmdy(1, 1, 1582), -138061);
    EXPECT_EQ(qovziddmdy(12, 31, 20000), 6589335);
    EXPECT_EQ(qovziddmdy(1, 1, 2000), 14610);
    EXPECT_EQ(qovziddmdy(1, 1, 2021), day(2021, 1, 1));
    EXPECT_EQ(qovziddmdy(2, 29, 2400), day(2400, 2, 29));
    EXPECT_EQ(qovziddmdy(3, 1, 4000) - qovziddmdy(2, 28, 4000), 1) << "no 29 February 4000";
    // The range check gives 0 for a usable day number, 2 for one outside the range and 1 for a
    // missing value; both ends of the range are inclusive.
    EXPECT_EQ(qovziddtck(-138061), 0);
    EXPECT_EQ(qovziddtck(-138062), 2);
    EXPECT_EQ(qovziddtck(6589335), 0);
    EXPECT_EQ(qovziddtck(6589336), 2);
    EXPECT_EQ(qovziddtck(miss()), 1);
}

TEST_F(ZidDates, TwoDigitYearsFollowTheCutoffSetting) {
    // With no cut-off set, the window runs from 1926 to 2025, so 25 and 26 fall a century apart.
    EXPECT_EQ(qovziddmdy(1, 1, 25), day(2025, 1, 1));
    EXPECT_EQ(qovziddmdy(1, 1, 26), day(1926, 1, 1));
    setCutoff(1900);
    EXPECT_EQ(qovziddmdy(1, 1, 5), day(1905, 1, 1));
    EXPECT_EQ(qovziddmdy(1, 1, 99), day(1999, 1, 1));
    setCutoff(1950);
    EXPECT_EQ(qovziddmdy(6, 1, 49), day(2049, 6, 1));
    EXPECT_EQ(qovfmtzjulymd(50, 1, 1), 1950001);
}

TEST_F(ZidDates, CheckedJulianConversions) {
    EXPECT_EQ(qovfmtzjulymd(2000, 3, 1), 2000061);
    EXPECT_TRUE(isMiss(qovfmtzjulymd(1000, 1, 1)));
    EXPECT_TRUE(isMiss(qovfmtzjulymd(2001, 2, 29)));
    EXPECT_TRUE(isMiss(qovfmtzjulymd(2000, 2, 30)));
    EXPECT_TRUE(isMiss(qovfmtzjulymd(2000, 13, 1)));
    EXPECT_EQ(qovfmtzjulymd(20, 1, 1), 2020001);
    EXPECT_EQ(qovfmtzdatjul(2001000), day(2000, 12, 31)) << "day 0 is 31 December before";
    EXPECT_TRUE(isMiss(qovfmtzdatjul(1200001)));
    EXPECT_TRUE(isMiss(qovfmtzdatjul(2001366)));
    EXPECT_EQ(qovfmtzdatjul(2000366), day(2000, 12, 31));
    EXPECT_TRUE(isMiss(qovfmtzdatjul(0)));
    double y, m, d;
    // Day 60 of a leap year is 31 + 29, hence 29 February; the three outputs are packed into one
    // number for a single comparison.
    qovfmtzymdjul(&y, &m, &d, 2000060);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
    // Day 0 is kept as it stands here, whereas qovfmtzdatjul turns it into the last day of the
    // year before.
    qovfmtzymdjul(&y, &m, &d, 2000000);
    EXPECT_EQ(m * 100 + d, 100) << "month 1, day 0";
    qovfmtzymdjul(&y, &m, &d, 1500001);
    EXPECT_TRUE(isMiss(y) && isMiss(m) && isMiss(d));
    EXPECT_EQ(qovfmtzjuldat(day(2021, 12, 31)), 2021365);
    EXPECT_EQ(qovfmtzjuldat(day(2021, 12, 31) + 0.9), 2021365);
    EXPECT_TRUE(isMiss(qovfmtzjuldat(6589336)));
    EXPECT_TRUE(isMiss(qovfmtzjuldat(-138062)));
    EXPECT_EQ(qovzidjdt(day(2024, 3, 1)), 2024061);
    EXPECT_EQ(qovziddjul(2024061), day(2024, 3, 1));
    EXPECT_EQ(qovzidjymd(2024, 3, 1), 2024061);
    EXPECT_EQ(qovzmdy(2, 29, 2024), day(2024, 2, 29));
    EXPECT_TRUE(isMiss(qovzmdy(2, 29, 2023)));
}

/* ISO week date from first principles: the Thursday of the date's week decides the year. */
static void isoWeek(int64_t t, int* year, int* week, int* wd) {
    // The second modulo is needed because % keeps the sign of a negative day number. For t = -5
    // the steps give -1, 6, 6 and then 7, a Sunday.
    int w = static_cast<int>(((t + 4) % 7 + 7) % 7) + 1;   /* 1 Monday; day 0 is a Friday */
    // 1 January 2021 is a Friday, so w = 5 and the Thursday is 31 December 2020. That lies 365
    // days after 1 January 2020, and 365 / 7 + 1 gives week 53 of 2020.
    int64_t thu = t - w + 4;
    int32_t m, d, y;
    qovzidmdyd(&m, &d, &y, static_cast<double>(thu));
    int64_t jan1 = static_cast<int64_t>(qovziddmdy(1, 1, y));
    *year = y;
    *week = static_cast<int>((thu - jan1) / 7) + 1;
    *wd = w;
}

template <class B> using ZidWeeks = Cal<B>;
TYPED_TEST_SUITE(ZidWeeks, Builds, BuildName);

TYPED_TEST(ZidWeeks, IsoWeekDatesAgreeWithIsoUpToTheYear4000) {
    // The last date tried is 30 November 3999, so no week touches the year 4000, where the
    // calendar departs from the Gregorian leap rule.
    for (int64_t t = -138061; t < day(3999, 12, 1); t += 1) {
        double y, w, u;
        ASSERT_EQ(TypeParam::ywd(&y, &w, &u, static_cast<double>(t)), 0);
        int ey, ew, eu;
        isoWeek(t, &ey, &ew, &eu);
        ASSERT_EQ(y * 10000 + w * 10 + u, ey * 10000.0 + ew * 10 + eu) << t;
        ASSERT_EQ(qovziddywd(ey, ew, eu), static_cast<double>(t)) << t;
    }
    double y, w, u;
    TypeParam::ywd(&y, &w, &u, day(2021, 1, 1));
    // Week and weekday share the last three digits: 535 is week 53, day 5, and the 11 below is
    // week 1, day 1.
    EXPECT_EQ(y * 1000 + w * 10 + u, 2020000 + 535);
    TypeParam::ywd(&y, &w, &u, day(2019, 12, 30));
    EXPECT_EQ(y * 1000 + w * 10 + u, 2020000 + 11);
}

TYPED_TEST(ZidWeeks, RetailMonthsAndDays) {
    int32_t m, d, y;
    /* ISO 2020 has 53 weeks; week 5 begins on Monday 27 January 2020. */
    ASSERT_EQ(TypeParam::mdydf(&m, &d, &y, 445, day(2020, 1, 27)), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20200201);
    // Under 445, 47 weeks precede December, so it starts with week 48. Week 52, day 3 is therefore
    // day 4 * 7 + 3 = 31, and week 53 extends the same month to day 42 instead of opening a new
    // one.
    TypeParam::mdydf(&m, &d, &y, 445, qovziddywd(2020, 52, 3));
    EXPECT_EQ(m * 100 + d, 1200 + 31);
    TypeParam::mdydf(&m, &d, &y, 445, qovziddywd(2020, 53, 7));
    EXPECT_EQ(m * 100 + d, 1200 + 42);
    // Under 544 January has five weeks, so the Monday that opened February above is now January
    // day 4 * 7 + 1 = 29.
    TypeParam::mdydf(&m, &d, &y, 544, qovziddywd(2020, 5, 1));
    EXPECT_EQ(m * 100 + d, 100 + 29);
    // Pattern 0 gives the ordinary calendar date.
    TypeParam::mdydf(&m, &d, &y, 0, day(2020, 1, 27));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20200127);
    // Cleared so that the 2020 found after the failing call can't be left over from the calls
    // above.
    y = 0;
    EXPECT_EQ(TypeParam::mdydf(&m, &d, &y, 446, day(2021, 1, 1)), -2);
    EXPECT_EQ(y, 2020) << "the year is filled in first";
}

TEST_F(ZidDates, SundayWeeksAndTimeOfDay) {
    EXPECT_TRUE(isMiss(qovziddywds(2020, 0, 1)));
    EXPECT_TRUE(isMiss(qovziddywds(2020, 54, 1)));
    EXPECT_TRUE(isMiss(qovziddywds(2020, 1, 8)));
    EXPECT_EQ(qovziddywds(2021, 1, 1), day(2021, 1, 3)) << "the Sunday on or before 4 January";
    EXPECT_EQ(qovziddywds(2020, 1, 1), day(2019, 12, 29));
    // Negative times wrap to the end of the previous day, so the result stays within 0 to 86399.
    EXPECT_EQ(qovztimprt(-1), 86399);
    EXPECT_EQ(qovztimprt(0), 0);
    EXPECT_EQ(qovztimprt(86400 * 3 + 61), 61);
    // This is 86400 * 6589336, midnight after the last valid day and so the first time out of
    // range.
    EXPECT_TRUE(isMiss(qovztimprt(569318630400.0)));
    EXPECT_TRUE(isMiss(qovztimprt(miss())));
}

TEST_F(ZidDates, ActualActualDayCount) {
    struct Case { int m1, d1, y1, m2, d2, y2; int64_t days; double years; };
    // Each calendar year's days are divided by that year's own length. From 1 July 2019 to 1 July
    // 2021 that is 184 days of 2019, all 366 of 2020 and 181 of 2021: 731 days in total.
    const Case cases[] = {
        {1, 1, 2021, 1, 1, 2022, 365, 1.0},
        {1, 1, 2020, 1, 1, 2021, 366, 1.0},
        {12, 31, 2020, 1, 1, 2021, 1, 1.0 / 366},
        {5, 5, 2021, 5, 5, 2021, 0, 0.0},
        {7, 1, 2019, 7, 1, 2021, 731, 184.0 / 365 + 1.0 + 181.0 / 365},
        {2, 28, 4000, 3, 1, 4000, 2, 2.0 / 366},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes an output that was never written fail, even in the case that
        // expects zero.
        int64_t days = -1;
        double years = -1;
        diff_actact(c.m1, c.d1, c.y1, c.m2, c.d2, c.y2, &days, &years);
        EXPECT_EQ(days, c.days) << c.y1 << "-" << c.m1 << "-" << c.d1;
        EXPECT_DOUBLE_EQ(years, c.years) << c.y1 << "-" << c.m1 << "-" << c.d1;
    }
    EXPECT_EQ(qovziddmdy(3, 1, 4000) - qovziddmdy(2, 28, 4000), 1)
        << "the calendar has no 29 February 4000 while the count has";
}
