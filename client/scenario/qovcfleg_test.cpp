/*
** Tests of the cash-flow leg schedules: base dates from the leg, the
** evaluation date or the as-of date; later dates from a positive
** evaluation date, a horizon chain or a time grid; boundary offsets in
** years; value names resolved through the executor; and the freeing.
*/
#include "qovcfleg.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

const double kMissing = std::numeric_limits<double>::quiet_NaN();

// Goes through the descriptor to the portable form that chains and grids hold; cflegInit converts
// it back with zintport2qov. A bad code is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value.
PortableInterval intervalOf(int32_t code) {
    IntervalDesc d{};
    EXPECT_EQ(qovzintic(code, &d), 0) << code;
    PortableInterval p{};
    zintqov2port(&d, &p);
    return p;
}

// The environment's context points at this object, so a test changes the evaluation date by
// assigning eval.date, without building env again.
struct FixedDate {
    double date;
    static double get(void* ctx) { return static_cast<FixedDate*>(ctx)->date; }
};

class CfLegs : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS options{};
    CfLegSetType type{1, kMissing};
    FixedDate eval{0};
    CfLegEnvironment env{&eval, FixedDate::get};
    const double jan2021 = qovziddmdy(1, 1, 2021);
    void SetUp() override {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        pool = k.h->qovPoolCreate(k.h, &pp, L"CfLegTest", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    // Runs before the members are destroyed, so the pool goes while the kernel that created it
    // still exists.
    void TearDown() override { pool->destroy(pool); }
    // Fields not set here stay zero. valueNames is therefore null, which is fine only while
    // cflegInit is called without resolution or with n = 0.
    CfLegSpec leg(double start, int32_t horizonFlag, const CfLegBucket* buckets, int32_t n) {
        CfLegSpec l{};
        l.active = 1;
        l.buckets = buckets;
        l.horizonFlag = horizonFlag;
        l.startDate = start;
        l.n = n;
        return l;
    }
    std::vector<double> dates(const CfLegSchedule& s) {
        std::vector<double> d;
        for (int32_t j = 0; j < s.dateCount; ++j) d.push_back(s.dates[j].date);
        return d;
    }
};

// With neither chain nor grid a schedule has two dates, and both are the base date. Each case thus
// shows which source won: the leg's start, the evaluation date, the set's default or the as-of
// date 7000.
TEST_F(CfLegs, BaseAndLaterDatesFollowTheLegTheEvaluationDateOrTheAsOfDate) {
    const CfLegBucket none[1] = {};
    struct Case {
        const char* what;
        double start, evalDate, defaultDate;
        std::vector<double> want;
    } cases[] = {
        {"the leg's start date, twice", 1000, 0, kMissing, {1000, 1000}},
        {"no start: the evaluation date", kMissing, 5000, kMissing, {5000, 5000}},
        {"no start, no evaluation date: the leg set's default", 0, 0, 6000, {6000, 6000}},
        {"no start, nothing else: the as-of date", kMissing, kMissing, -4, {7000, 7000}},
        {"a positive evaluation date without horizons or grid", 1000, 5000, kMissing, {1000, 1000}},
    };
    // In the fourth case the missing evaluation date gives way to the default -4, which is
    // negative and so cleared to 0, leaving the as-of date. In the last case 5000 is positive but
    // moves nothing, since only horizons or a grid bring it into later dates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval.date = c.evalDate;
        type.defaultDate = c.defaultDate;
        // The horizon flag is on in every case, which shows that the flag alone does not move a
        // date.
        CfLegSpec l = leg(c.start, 1, none, 1);
        CfLegSet set{&type, 1, &l};
        CfLegSchedule* s = cflegInit(nullptr, &env, pool, &set, 0, nullptr, 7000, nullptr, &options);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(dates(s[0]), c.want);
        ASSERT_EQ(s[0].offsetCount, 1) << "n = 1: only the 0 offset";
        EXPECT_EQ(s[0].dates[0].offsets[0], 0.0);
        cflegTerm(s, 1, pool);
    }
    /* Leg-set type 0 has no schedules. */
    CfLegSetType noLegs{CFLEG_SET_NONE, 0};
    CfLegSpec l = leg(1000, 0, none, 1);
    CfLegSet set{&noLegs, 1, &l};
    EXPECT_EQ(cflegInit(nullptr, &env, pool, &set, 0, nullptr, 7000, nullptr, &options), nullptr);
}

TEST_F(CfLegs, HorizonChainsAndTimeGridsAdvanceTheBaseDate) {
    const CfLegBucket none[1] = {};
    // The -1 at the head of skipped sends the lookup to the months list; the count of 2 applies to
    // whichever list is used.
    const int32_t months[] = {1, 3}, skipped[] = {-1, 0}, years[] = {2};
    CfHorizonChain second{1, years, nullptr, intervalOf(ZINT_YEAR), nullptr};
    CfHorizonChain first{2, skipped, months, intervalOf(ZINT_MONTH), &second};
    // Three legs from the same start: one follows the horizons, one has the flag off and one is
    // made inactive below.
    CfLegSpec legs[3] = {leg(jan2021, 1, none, 1), leg(jan2021, 0, none, 1), leg(jan2021, 1, none, 1)};
    legs[2].active = 0;
    CfLegSet set{&type, 3, legs};
    CfLegSchedule* s = cflegInit(nullptr, &env, pool, &set, 0, nullptr, 0, &first, &options);
    ASSERT_NE(s, nullptr);
    // Positions 1 and 2 take 1 and 3 months from the first element, position 3 takes 2 years from
    // the second. All count from 1 January 2021, so the last is 1 January 2023 and not 1 April
    // 2023.
    EXPECT_EQ(dates(s[0]), (std::vector<double>{jan2021, qovziddmdy(2, 1, 2021), qovziddmdy(4, 1, 2021),
                                                qovziddmdy(1, 1, 2023)}))
        << "the second list of an element starting with -1; then the next element";
    // The flag does not change the number of dates: there are still 1 + 2 + 1, each equal to the
    // base.
    EXPECT_EQ(dates(s[1]), std::vector<double>(4, jan2021)) << "without the horizon flag";
    EXPECT_EQ(s[2].dateCount, 0) << "an inactive leg stays empty";
    EXPECT_EQ(s[2].dates, nullptr);
    cflegTerm(s, 3, pool);

    const int32_t offsets[] = {1, 7};
    CfTimeGrid grid{2, offsets, intervalOf(ZINT_DAY)};
    // Leaves out the inactive leg; the matching cflegTerm calls pass 2 as well.
    set.legCount = 2;
    s = cflegInit(nullptr, &env, pool, &set, 0, &grid, 0, nullptr, &options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dates(s[0]), (std::vector<double>{jan2021, jan2021 + 1, jan2021 + 7}));
    EXPECT_EQ(dates(s[1]), std::vector<double>(3, jan2021));
    cflegTerm(s, 2, pool);
    // The leg's own start still gives the first date. Only the later ones become 9000, and the
    // grid's offsets are ignored.
    eval.date = 9000;
    s = cflegInit(nullptr, &env, pool, &set, 0, &grid, 0, nullptr, &options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dates(s[0]), (std::vector<double>{jan2021, 9000, 9000})) << "a positive evaluation date wins";
    cflegTerm(s, 2, pool);
}

TEST_F(CfLegs, BoundariesAreYearOffsetsFromEachDate) {
    // Three entries make three offsets, the first of which is the fixed 0, so only the first two
    // buckets are used.
    const CfLegBucket buckets[] = {{3, ZINT_MONTH}, {1, ZINT_YEAR}, {0, ZINT_DAY}};
    const int32_t next[] = {1};
    CfHorizonChain chain{1, next, nullptr, intervalOf(ZINT_MONTH), nullptr};
    CfLegSpec l = leg(jan2021, 1, buckets, 3);
    CfLegSet set{&type, 1, &l};
    CfLegSchedule* s = cflegInit(nullptr, &env, pool, &set, 0, nullptr, 0, &chain, &options);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s[0].dateCount, 2);
    ASSERT_EQ(s[0].offsetCount, 3);
    const double* base = s[0].dates[0].offsets;
    EXPECT_EQ(base[0], 0.0);
    // January, February and March 2021 have 31 + 28 + 31 = 90 days.
    EXPECT_DOUBLE_EQ(base[1], 90 / 365.25) << "3 months from 1 January of a non-leap year";
    EXPECT_DOUBLE_EQ(base[2], 365 / 365.25);
    const double* feb = s[0].dates[1].offsets;
    // From 1 February the same three months span 28 + 31 + 30 = 89 days, so a value measured from
    // the base date would fail here.
    EXPECT_DOUBLE_EQ(feb[1], (qovziddmdy(5, 1, 2021) - qovziddmdy(2, 1, 2021)) / 365.25);
    cflegTerm(s, 1, pool);
    /* Pairs: half of the entries are boundaries. */
    CfLegSetType pairs{CFLEG_SET_PAIRS, kMissing};
    // Four entries in pairs give m = 2: the 0 offset and one boundary. The 9-year entries would
    // show up in the count if they were not halved away.
    l.n = 4;
    const CfLegBucket four[] = {{3, ZINT_MONTH}, {1, ZINT_YEAR}, {9, ZINT_YEAR}, {9, ZINT_YEAR}};
    l.buckets = four;
    CfLegSet pairSet{&pairs, 1, &l};
    s = cflegInit(nullptr, &env, pool, &pairSet, 0, nullptr, 0, nullptr, &options);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s[0].offsetCount, 2);
    // Without a chain the second date equals the base, hence 90 days again.
    EXPECT_DOUBLE_EQ(s[0].dates[1].offsets[1], 90 / 365.25);
    cflegTerm(s, 1, pool);
}

TEST_F(CfLegs, ValueNamesResolveThroughTheExecutorAndTermFreesEverything) {
    // Records the names in the order asked and hands out one cell per name, so the test can tell
    // which address belongs to which name. There are two cells, enough for two requests before
    // asked is cleared.
    struct Exec {
        std::vector<std::string> asked;
        double cells[2] = {};
        static int32_t slots(void*) { return 4; }
        static void* resolve(void* ctx, const char* name, int32_t length) {
            auto* e = static_cast<Exec*>(ctx);
            e->asked.emplace_back(name, length);
            return &e->cells[e->asked.size() - 1];
        }
    } exec;
    CfLegExecutor executor{&exec, Exec::slots, Exec::resolve};
    const char names[2][33] = {"CF_3M", "CF_1Y"};
    const CfLegBucket buckets[] = {{3, ZINT_MONTH}, {1, ZINT_YEAR}};
    CfLegSpec l = leg(jan2021, 0, buckets, 2);
    l.valueNames = names;
    CfLegSet set{&type, 1, &l};
    // Taken before the schedules exist, so the equal size after cflegTerm shows that every array
    // went back to the pool.
    const uint64_t before = pool->size(pool);
    CfLegSchedule* s = cflegInit(&executor, &env, pool, &set, 1, nullptr, 0, nullptr, &options);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(exec.asked, (std::vector<std::string>{"CF_3M", "CF_1Y"}));
    ASSERT_NE(s[0].resolved, nullptr);
    EXPECT_EQ(s[0].resolved[1], &exec.cells[1]);
    ASSERT_NE(s[0].values, nullptr);
    // Index 7 is the last of 2 x 4 doubles, so the write touches the far end of the array.
    s[0].values[2 * 4 - 1] = 1.0;  /* n x slots doubles */
    cflegTerm(s, 1, pool);
    EXPECT_EQ(pool->size(pool), before);
    /* Without the resolve flag nothing is asked. */
    exec.asked.clear();
    // The same executor is passed again, so the flag alone decides whether the two arrays are
    // made.
    s = cflegInit(&executor, &env, pool, &set, 0, nullptr, 0, nullptr, &options);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(exec.asked.empty());
    EXPECT_EQ(s[0].resolved, nullptr);
    cflegTerm(s, 1, pool);
}

}  // namespace
