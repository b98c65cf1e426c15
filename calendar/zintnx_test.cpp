/*
** Tests of advancing (INTNX with alignments) and counting (INTCK) over
** both builds, and of the agreement of the two builds.
*/
#include <random>

#include "calendar_testing.h"

using namespace caltest;

// Checks advancing and counting over calendar intervals through a fixture shared by both builds,
// with the build under test reached through TypeParam. The table tests parse a text with desc,
// call nx3 to advance or ck2 to count, and compare the result with a fixed value or with missing.
// A randomized test then ties the two operations together: counting from a value to its advance by
// k has to give k. The last test leaves the fixture aside and runs the wide and the narrow build
// side by side on the same inputs.
template <class B> using ZintNx = Cal<B>;
TYPED_TEST_SUITE(ZintNx, Builds, BuildName);

// One advance: from date by n intervals of text, placed by align. For OBS, NONE and plain number
// texts the date is an observation number, not a day.
struct NxCase {
    const char* text;
    // B, M, E and S ask for the beginning, middle, end and same position. The table also passes X,
    // which is expected to act as B.
    char align;
    double date;
    double n;
    double want;   /* NaN: missing */
};

TYPED_TEST(ZintNx, AdvancesByIntervalWithAlignment) {
    const double M = miss();
    // Alignment S keeps the position inside the interval and cuts it to the target's length:
    // January 31 is day 16 of its half month, and the next half ends on February 15. M rounds
    // down, so February gives (1 + 28) / 2 = 14. Steps are floored, not truncated: 1.5 acts as 1
    // and -0.5 as -1, yet 2 - 1e-13 still counts as 2. For DAY, 6589335 is accepted with a step of
    // 0 but gives missing with a step of 1.
    const NxCase cases[] = {
        {"MONTH", 'S', day(2021, 1, 31), 1, day(2021, 2, 28)},
        {"MONTH", 'S', day(2024, 1, 31), 1, day(2024, 2, 29)},
        {"MONTH", 'S', day(2021, 1, 15), 1, day(2021, 2, 15)},
        {"YEAR", 'S', day(2024, 2, 29), 1, day(2025, 2, 28)},
        {"SEMIMONTH", 'S', day(2021, 1, 31), 1, day(2021, 2, 15)},
        {"MONTH", 'M', day(2021, 2, 3), 0, day(2021, 2, 14)},
        {"MONTH", 'M', day(2021, 3, 3), 0, day(2021, 3, 16)},
        {"MONTH", 'E', day(2021, 2, 3), 0, day(2021, 2, 28)},
        {"MONTH", 'B', day(2021, 2, 3), -13, day(2020, 1, 1)},
        {"MONTH", 'X', day(2021, 2, 3), 0, day(2021, 2, 1)},
        {"WEEK", 'B', day(2021, 6, 9), 0, day(2021, 6, 6)},      /* a Sunday */
        {"WEEK.2", 'B', day(2021, 6, 9), 0, day(2021, 6, 7)},    /* a Monday */
        {"WEEKV", 'B', day(2021, 6, 6), 0, day(2021, 5, 31)},    /* Monday before the Sunday */
        {"WEEKDAY", 'B', day(2021, 6, 5), 0, day(2021, 6, 4)},   /* Saturday -> Friday */
        {"WEEKDAY", 'B', day(2021, 6, 5), 1, day(2021, 6, 7)},   /* -> Monday */
        {"WEEKDAY", 'B', day(2021, 6, 4), 5, day(2021, 6, 11)},
        {"WEEKDAY", 'B', day(2021, 6, 7), -1, day(2021, 6, 4)},
        {"WEEKDAY67W", 'B', day(2021, 6, 4), 1, day(2021, 6, 6)}, /* Friday off: -> Sunday */
        {"WEEKDAY", 'S', day(2021, 6, 9), 1, day(2021, 6, 10)},
        {"QTR.2", 'B', day(2021, 3, 15), 0, day(2021, 2, 1)},
        {"QTR.2", 'B', day(2021, 3, 15), 1, day(2021, 5, 1)},
        {"YEAR.4", 'B', day(2021, 3, 15), 0, day(2020, 4, 1)},
        {"TENDAY", 'B', day(2021, 3, 25), 1, day(2021, 4, 1)},
        {"SEMIYEAR", 'E', day(2021, 3, 25), 0, day(2021, 6, 30)},
        {"R445MON", 'B', qovziddywd(2021, 10, 3), 0, qovziddywd(2021, 9, 1)},
        {"R445YR", 'B', day(2021, 6, 1), 0, qovziddywd(2021, 1, 1)},
        {"R454QTR", 'B', qovziddywd(2021, 20, 1), 0, qovziddywd(2021, 14, 1)},
        {"YEARV", 'B', day(2021, 1, 1), 0, qovziddywd(2020, 1, 1)},  /* ISO 2020-W53 */
        {"DAY", 'B', day(2021, 1, 1) + 0.5, 1.5, day(2021, 1, 2)},
        {"DAY", 'B', day(2021, 1, 1), -0.5, day(2020, 12, 31)},
        {"DAY", 'B', day(2021, 1, 1), 2 - 1e-13, day(2021, 1, 3)},
        {"DAY", 'B', -138062, 1, M},
        {"DAY", 'B', 6589335, 1, M},
        {"DAY", 'B', 6589335, 0, 6589335},
        {"DAY", 'B', 0, M, M},
        {"DAY", 'B', M, 1, M},
        {"DAY", 'B', 0, 9007199254740994.0, M},
        {"MONTH", 'B', day(2021, 1, 1), -(2021 - 50) * 12.0, M},   /* never a widened year */
        {"YEAR", 'B', day(2021, 1, 1), 1e15, M},
        {"OBS", 'B', 7, 2, 9},
        {"OBS3.2", 'B', 7, 0, 7},
        {"OBS3.3", 'B', 6, 0, 8},          /* shift added after rounding: after the value */
        {"3", 'B', 7, 1, 9},
        {"NONE", 'B', 7, 2, 9},
    };
    for (const NxCase& c : cases) {
        auto d = this->desc(c.text);
        // The null third argument means that no shift cache is supplied, so the S rows also cover
        // that alignment without one.
        double got = TypeParam::nx3(&d, c.align, nullptr, c.date, c.n);
        // A NaN compares unequal to itself, so missing needs its own test. The other results are
        // whole numbers held in doubles and can be compared exactly.
        if (isMiss(c.want)) EXPECT_TRUE(isMiss(got)) << c.text << " " << c.date << " " << got;
        else EXPECT_EQ(got, c.want) << c.text << " " << c.align << " " << c.date << " n=" << c.n;
    }
}

TYPED_TEST(ZintNx, ObservationMultiplierBelowTwoActsAsOne) {
    /* A descriptor from a portable record or a caller may hold 0 or a negative multiplier. */
    for (int32_t m : {0, -3, 1}) {
        auto d = this->desc("OBS");
        // Set after the parse because the parser refuses a written multiplier of 0. The 1 in the
        // list is the reference: 0 and -3 have to give the same 7 + 2 = 9 and 7 - 3 = 4.
        d.multiplier = m;
        EXPECT_EQ(TypeParam::nx2(&d, 7, 2), 9) << m;
        EXPECT_EQ(TypeParam::ck2(&d, 3, 7), 4) << m;
    }
}

TYPED_TEST(ZintNx, DatetimeAndClockIntervals) {
    // Datetimes count seconds, so a day number is multiplied by 86400 before the time of day is
    // added.
    const double t = day(2021, 6, 9) * 86400.0 + 10 * 3600 + 125;   /* 10:02:05 */
    auto dtday = this->desc("DTDAY");
    EXPECT_EQ(TypeParam::nx3(&dtday, 'B', nullptr, t, 0), day(2021, 6, 9) * 86400.0);
    // The end of a datetime interval is its last whole second, one before the next beginning. The
    // middle below follows from it: 86399 / 2 rounded down is 43199.
    EXPECT_EQ(TypeParam::nx3(&dtday, 'E', nullptr, t, 0), day(2021, 6, 10) * 86400.0 - 1);
    EXPECT_EQ(TypeParam::nx3(&dtday, 'M', nullptr, t, 0), day(2021, 6, 9) * 86400.0 + 43199);
    auto dtmonth = this->desc("DTMONTH");
    // The day is cut from 31 to 28 while the 77 seconds after midnight are carried over unchanged.
    EXPECT_EQ(TypeParam::nx3(&dtmonth, 'S', nullptr, day(2021, 1, 31) * 86400.0 + 77, 1),
              day(2021, 2, 28) * 86400.0 + 77);
    auto hour = this->desc("HOUR");
    EXPECT_EQ(TypeParam::nx3(&hour, 'B', nullptr, t, 1), day(2021, 6, 9) * 86400.0 + 11 * 3600);
    auto hour22 = this->desc("HOUR2.2");
    // The shift of one hour makes the two-hour intervals begin at odd hours, so 10:02:05 falls
    // into the one from 09:00 to 11:00.
    EXPECT_EQ(TypeParam::nx3(&hour22, 'B', nullptr, t, 0), day(2021, 6, 9) * 86400.0 + 9 * 3600);
    auto min15 = this->desc("MINUTE15");
    // 10:02:05 lies 125 seconds into its quarter hour; the same position in the next quarter is
    // 10:17:05, exactly 900 seconds later.
    EXPECT_EQ(TypeParam::nx3(&min15, 'S', nullptr, t, 1), t + 900);
    typename TypeParam::D dateHour = this->desc("HOUR");
    // Parsing HOUR yields kind 's', so the date kind has to be forced here. Advancing then gives
    // missing, whereas ck2 accepts the same combination, as the counting test shows.
    dateHour.kind = 'd';
    EXPECT_TRUE(isMiss(TypeParam::nx2(&dateHour, 10, 1))) << "a time interval on dates";
}

TYPED_TEST(ZintNx, ShiftCacheAndShiftIntervals) {
    auto d = this->desc("QTR");
    typename TypeParam::D cache{};
    // S on a quarter keeps the month within the quarter as well as the day: January is the first
    // month, so the result is in April, with day 31 cut to 30. The smaller unit needed for this is
    // what ends up in the cache.
    EXPECT_EQ(TypeParam::nx3(&d, 'S', &cache, day(2021, 1, 31), 1), day(2021, 4, 30));
    EXPECT_EQ(cache.code, 45) << "the cache now holds the MONTH shift interval";
    // This call receives the cache already filled by the first one and must still be right for
    // another month: March is third in its quarter, hence June 30.
    EXPECT_EQ(TypeParam::nx3(&d, 'S', &cache, day(2021, 3, 31), 1), day(2021, 6, 30));

    struct ShiftCase { const char* text; const char* shift; };
    // The shift interval is the unit in which positions and shifts are measured. A multiplier and
    // a shift are dropped, while the DT prefix and a weekend list carry over: WEEKDAY67W2 gives
    // WEEKDAY67W. Clock intervals are named with DT even when the source text had none.
    const ShiftCase cases[] = {{"YEAR3.4", "MONTH"}, {"DTQTR", "DTMONTH"}, {"WEEK2", "DAY"},
                               {"WEEKV", "DAY"}, {"YEARV", "WEEKV"}, {"R454YR", "R454MON"},
                               {"DTR544QTR", "DTR544MON"}, {"WEEKDAY67W2", "WEEKDAY67W"},
                               {"DTWEEKDAY", "DTWEEKDAY"}, {"HOUR3", "DTHOUR"},
                               {"OBS2", "OBS"}, {"TENDAY", "TENDAY"}};
    for (const ShiftCase& c : cases) {
        auto x = this->desc(c.text);
        typename TypeParam::D out{};
        ASSERT_EQ(TypeParam::shft(&x, &out), 0) << c.text;
        EXPECT_EQ(TypeParam::text(out), c.shift) << c.text;
    }
}

// One count between two values; want is the number of interval beginnings passed on the way, or
// NaN for missing.
struct CkCase {
    const char* text;
    double from;
    double to;
    double want;
};

TYPED_TEST(ZintNx, CountsIntervalBoundaries) {
    const double M = miss();
    const double sat = day(2021, 6, 5), sun = day(2021, 6, 6), mon = day(2021, 6, 7);
    // Beginnings are counted, not elapsed lengths: January 31 to February 1 is one month, January
    // 1 to December 31 no year. Weekend days belong to the preceding Friday, so Saturday to Sunday
    // is 0 and Friday to Monday 1. OBS2.2 gives the same 2 as OBS2 (4 / 2 less 1 / 2 rounded
    // down); taking the shift off first would give 1.
    const CkCase cases[] = {
        {"MONTH", day(2021, 1, 31), day(2021, 2, 1), 1},
        {"YEAR", day(2021, 1, 1), day(2021, 12, 31), 0},
        {"WEEKDAY", sat, sun, 0},
        {"WEEKDAY", sat - 1, mon, 1},
        {"WEEKDAY", day(2021, 6, 1), day(2021, 6, 30), 21},
        {"WEEKDAY2", day(2021, 6, 4), day(2021, 6, 18), 5},
        {"WEEK", sat, sun, 1},
        {"WEEK", sun, mon, 0},
        {"WEEKV", sun, mon, 1},
        {"WEEKV", sat, sun, 0},
        {"YEARV", qovziddywd(2020, 52, 1), qovziddywd(2020, 53, 1), 0},
        {"YEARV", qovziddywd(2020, 53, 1), qovziddywd(2021, 1, 1), 1},
        {"DAY", 2.9, 3.1, 1},
        {"OBS2.2", 1, 4, 2},
        {"OBS2", 1, 4, 2},
        {"DTDAY", 86400 * 3 - 1, 86400 * 3, 1},
        {"QTR", day(2021, 3, 31), day(2021, 4, 1), 1},
        {"QTR.2", day(2021, 3, 31), day(2021, 4, 1), 0},
        {"R445MON", qovziddywd(2021, 4, 7), qovziddywd(2021, 5, 1), 1},
        {"TENDAY", day(2021, 1, 10), day(2021, 1, 11), 1},
        {"DAY", 1.4e152, 0, M},
        {"DAY", 0, M, M},
        {"DAY", -138062, 0, M},
        {"NONE", 3, 10, 7},
    };
    for (const CkCase& c : cases) {
        auto d = this->desc(c.text);
        double got = TypeParam::ck2(&d, c.from, c.to);
        if (isMiss(c.want)) EXPECT_TRUE(isMiss(got)) << c.text;
        else EXPECT_EQ(got, c.want) << c.text << " " << c.from << " -> " << c.to;
    }
    /* A time interval on a date-valued descriptor counts the dates as midnights. */
    auto hour = this->desc("HOUR");
    hour.kind = 'd';
    EXPECT_EQ(TypeParam::ck2(&hour, 0, 1), 24);
    auto dtday = this->desc("DTDAY");
    // The first value is the last second of day 2 and the second lies in day 5, so three midnights
    // are passed.
    EXPECT_EQ(TypeParam::ck2(&dtday, 86400 * 3 - 1, 86400 * 5 + 7), 3);
}

// Shared by the two randomized tests below, so a text added here has to parse in both builds and
// to satisfy the inversion rules as well.
static const char* const kProperty[] = {
    "DAY", "DAY3.2", "WEEKDAY", "WEEKDAY3.2", "WEEKDAY1W", "WEEKDAY246W4.3", "WEEK",
    "WEEK2.9", "WEEKV", "TENDAY", "TENDAY4.2", "SEMIMONTH", "MONTH", "MONTH5.3", "R445MON",
    "R544MON2.2", "QTR", "QTR.3", "R454QTR", "SEMIYEAR", "YEAR", "YEAR2.17", "R445YR",
    "YEARV", "YEARV2.60", "DTMONTH", "DTWEEKDAY", "HOUR", "MINUTE15.7", "SECOND"};

TYPED_TEST(ZintNx, CountingIsAntisymmetricAndInvertsAdvancing) {
    // The fixed seed repeats the same draws on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int64_t> days(-130000, 6580000);
    std::uniform_int_distribution<int> steps(-40, 40);
    for (const char* text : kProperty) {
        auto d = this->desc(text);
        const double scale = d.kind == 's' ? 86400 : 1;
        for (int i = 0; i < 400; ++i) {
            // For datetime texts the offset grows to 399 * 37 = 14763 seconds, so a leaves
            // midnight and the time of day is exercised too.
            double a = days(rng) * scale + (d.kind == 's' ? i * 37 : 0);
            double b = days(rng) * scale;
            double ab = TypeParam::ck2(&d, a, b);
            ASSERT_FALSE(isMiss(ab)) << text;
            // A count of zero needs no special case, since 0 and -0 compare equal.
            ASSERT_EQ(ab, -TypeParam::ck2(&d, b, a)) << text << " " << a << " " << b;
            ASSERT_EQ(TypeParam::ck2(&d, a, a), 0) << text;
            int k = steps(rng);
            double t = TypeParam::nx2(&d, a, k);
            ASSERT_FALSE(isMiss(t)) << text << " " << a << " " << k;
            // nx2 returns the beginning of the k-th interval from a, so counting up to it must
            // return k, for negative k too.
            ASSERT_EQ(TypeParam::ck2(&d, a, t), k) << text << " " << a << " " << k;
            ASSERT_EQ(TypeParam::nx2(&d, t, 0), t) << "a beginning begins its interval: " << text;
            double e = TypeParam::nx3(&d, 'E', nullptr, a, 0);
            ASSERT_EQ(TypeParam::ck2(&d, a, e), 0) << text;
            // Together with the line above this shows that intervals join without gap or overlap:
            // the end still belongs to a's interval, and one day or second later the next has
            // begun.
            ASSERT_EQ(TypeParam::ck2(&d, a, e + 1), 1) << text;
        }
    }
}

TEST(ZintBuilds, WideAndNarrowGiveIdenticalResults) {
    qovt::Kernel k;
    // A plain TEST has no fixture to lean on, so the global handle is set here before the first
    // parse, and cleared at the end because k is destroyed on return.
    Exported_QOVHandle = k.h;
    std::mt19937_64 rng(7);
    // The range reaches beyond the accepted dates at both ends, so missing results are compared as
    // well, and the draws carry fractions.
    std::uniform_real_distribution<double> dates(-140000, 6590000);
    for (const char* text : kProperty) {
        IntervalDesc w{};
        NarrowIntervalDesc n{};
        ASSERT_EQ(Wide::parse(text, &w), 0);
        ASSERT_EQ(Narrow::parse(text, &n), 0);
        for (int i = 0; i < 300; ++i) {
            double x = dates(rng) * (w.kind == 's' ? 86400 : 1), y = dates(rng);
            // Turns a date draw into a small whole step: -140000 gives -2 and the upper end gives
            // 65.
            double k2 = std::floor(dates(rng) / 100000);
            for (char a : {'B', 'E', 'M', 'S'}) {
                double p = Wide::nx3(&w, a, nullptr, x, k2), q = Narrow::nx3(&n, a, nullptr, x, k2);
                // Comparing bytes lets two missing values match, which == would not, and also
                // tells 0 from -0.
                ASSERT_TRUE(std::memcmp(&p, &q, sizeof p) == 0) << text << " " << a << " " << x;
            }
            double p = Wide::ck2(&w, x, y), q = Narrow::ck2(&n, x, y);
            ASSERT_TRUE(std::memcmp(&p, &q, sizeof p) == 0) << text << " " << x << " " << y;
        }
    }
    Exported_QOVHandle = nullptr;
}
