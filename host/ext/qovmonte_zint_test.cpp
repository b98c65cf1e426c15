/*
** The Monte Carlo model's own interval stepping against the calendar's
** qovzintnx3: every steppable interval code, with multipliers, shifts and
** (for the weekday interval) weekends, each alignment, from dates and
** times across leap years and month ends, 1 to 14 steps on.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calendar.h"
#include "qovmonte_internal.h"

namespace {

using qovmonte::Interval;

/* The model's record of a parsed interval, as the store keeps it. */
Interval modelInterval(const IntervalDesc& d) {
    Interval iv{};
    iv.unit = d.kind == 'o' ? 2 : d.kind == 's' ? 0 : d.kind == 'u' ? -1 : 1;
    iv.code = d.code;
    iv.multiplier = d.multiplier;
    iv.shift = d.shift;
    for (int32_t i = 0; i < 7; ++i) iv.weekend[i] = d.weekend[i];
    return iv;
}

TEST(QovmonteZint, EveryIntervalStepsAsTheCalendarDoes) {
    const char* const names[] = {"DAY", "DAY3", "DAY3.2", "WEEK", "WEEK2", "WEEK2.2", "WEEK.4", "WEEKDAY", "WEEKDAY2",
                                 "WEEKDAY3.2", "WEEKDAY17W", "WEEKDAY1W", "TENDAY", "TENDAY2.2", "SEMIMONTH",
                                 "SEMIMONTH2.2", "MONTH", "MONTH2", "MONTH2.2", "MONTH3.3", "QTR", "QTR2.2", "SEMIYEAR",
                                 "SEMIYEAR2.2", "YEAR", "YEAR2", "YEAR3.2", "DTDAY", "DTWEEK", "DTMONTH", "DTMONTH2.2",
                                 "DTQTR", "DTYEAR", "DTHOUR", "DTHOUR6.3", "DTMINUTE", "DTMINUTE15.4", "DTSECOND",
                                 "DTSECOND30.7",
                                 /* ISO weeks and years, and the retail calendars of whole ISO weeks */
                                 "WEEKV", "WEEKV2", "WEEKV2.3", "DTWEEKV", "YEARV", "YEARV2", "YEARV2.10", "YEARV2.60",
                                 "DTYEARV", "R445MON", "R454MON", "R544MON", "R445MON2.2", "DTR454MON", "R445QTR",
                                 "R454QTR", "R544QTR2.2", "R445YR", "R454YR2.3", "R544YR", "DTR544YR"};
    /* days since 1960: 1960-01-01, a leap day, a month end, a Sunday, and dates before 1960, */
    /* and days of ISO weeks 53 and 1 about a year's turn (2009-12-31, 2010-01-03, 2014-12-29, 2021-01-01) */
    const double days[] = {0, 15034, 24471, 24472, 14669, -1, -3653, 23800, 21243, 18262, 18265, 20086, 22281};
    int32_t compared = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::wstring w(name, name + std::char_traits<char>::length(name));
        IntervalDesc d{};
        ASSERT_EQ(qovzintstr(w.c_str(), static_cast<int64_t>(w.size()), &d), 0);
        const Interval iv = modelInterval(d);
        ASSERT_TRUE(qovmonte::steppable(iv)) << "code " << iv.code << " unit " << iv.unit;
        const bool secs = iv.unit == 0;
        for (double day : days)
            for (double base : {day, day + 0.75}) {
                /* a time base: the day's seconds and 13:47:11 into it */
                const double x =
                    secs ? std::floor(base) * 86400 + (base != std::floor(base) ? 49631 : 0) : std::floor(base);
                for (char align : {'B', 'E', 'M'})
                    for (int64_t t = 1; t <= 14; ++t) {
                        IntervalDesc cache{};
                        int32_t a = align;
                        const double want = qovzintnx3(&d, &a, &cache, x, static_cast<double>(t));
                        const double got = qovmonte::advance(iv, x, t, align);
                        EXPECT_EQ(got, want) << "from " << x << ", " << t << " steps, alignment " << align;
                        ++compared;
                    }
            }
    }
    EXPECT_GT(compared, 0);
}

/* An ISO or retail interval's step is as long, in years, as the calendar interval it follows. */
TEST(QovmonteZint, AnIsoOrRetailStepLastsAsLongAsItsCalendarInterval) {
    const struct {
        const char *name, *like;
    } cases[] = {{"WEEKV", "WEEK"},  {"WEEKV3", "WEEK3"},   {"R445MON", "MONTH"}, {"R454MON2", "MONTH2"},
                 {"R544QTR", "QTR"}, {"R445QTR2", "QTR2"},  {"R454YR", "YEAR"},   {"R544YR3", "YEAR3"},
                 {"YEARV", "YEAR"},  {"YEARV2.10", "YEAR2"}};
    auto parsed = [](const char* name) {
        std::wstring w(name, name + std::char_traits<char>::length(name));
        IntervalDesc d{};
        EXPECT_EQ(qovzintstr(w.c_str(), static_cast<int64_t>(w.size()), &d), 0) << name;
        return modelInterval(d);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Interval iv = parsed(c.name);
        EXPECT_TRUE(qovmonte::steppable(iv));
        EXPECT_EQ(qovmonte::stepYears(iv), qovmonte::stepYears(parsed(c.like)));
    }
    /* a custom interval has no periods on the nodes */
    Interval custom = parsed("MONTH");
    custom.code = 65;
    EXPECT_FALSE(qovmonte::steppable(custom));
}

}  // namespace
