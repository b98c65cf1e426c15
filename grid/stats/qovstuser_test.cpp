/*
** Tests of the user statistics and distortion measures over the real
** loader, method runtime and compiler: the environment's functions
** compiled once, the distortion sums of the rules (the mean, a step, a
** decreasing function, a minimum count, the sign of negated variables),
** user statistics with one and with four arguments, an undefined
** function, and a value source that is refused by name.
*/
#include "grid/stats/qovstuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstvar.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"

namespace {

const std::vector<std::string> kDistFunctions = {
    "function dgid(u); return (u); endfunc;",
    "function dstep(u, c); if u > c then return (1); return (0); endfunc;",
    "function ddec(u); return (1 - u); endfunc;",
};
const std::vector<std::string> kUserFunctions = {
    "function usum(x[*]); s = 0; do i = 1 to dim(x); s = s + x[i]; end; return (s); endfunc;",
    "function ufour(x[*], b, name $ 32, h); if name = 'PL' and h = . then return (b + dim(x)); return (-1); endfunc;",
};

/* The store with its member `name` replaced by w. */
void replaceItem(qovt::StoreNode& root, const std::wstring& name, const qovt::ItemWriter& w) {
    auto& c = root.children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const qovt::StoreNode& n) { return n.name == name; }), c.end());
    root.item(name, w);
}

struct UserStatsNode : pricingsetup::Captain {
    DistortionPrograms dist{};
    UserStatPrograms user{};
    explicit UserStatsNode(const std::vector<qovt::UserStatDesc>& stats, uint8_t firstSource = 1) : Captain(2) {
        qovt::StoreNode root = ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {});
        replaceItem(root, L"DISTMEASURES",
                    qovt::writeDistMeasures({{"DMEAN", "", "DGID", {}, firstSource},
                                             {"DSTEP", "", "DSTEP", {0.95}, 1},
                                             {"DDEC", "", "DDEC", {}, 1},
                                             {"DKEEP", "", "DGID", {}, 1, 1, 50}}));
        replaceItem(root, L"USERSTATS", qovt::writeUserStats(stats));
        root.item(L"DISTMEASURE_FUNCTIONS", qovt::writeSourceLines(kDistFunctions));
        root.item(L"USERSTAT_FUNCTIONS", qovt::writeSourceLines(kUserFunctions));
        image = qovt::storeImage(k.h, root);
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
        /* every definition asked for, as the statistics selection leaves them */
        DistortionMeasure* dm = nullptr;
        UserStatistic* us = nullptr;
        reinterpret_cast<int32_t (*)(void**, DistortionMeasure**)>(ns.methodInstance[RSKU_GETDISTORTIONMEASURES])(ns.methodInstance, &dm);
        reinterpret_cast<int32_t (*)(void**, UserStatistic**)>(ns.methodInstance[RSKU_GETUSERSTATISTICS])(ns.methodInstance, &us);
        for (; dm != nullptr; dm = dm->next) dm->active = 1;
        for (; us != nullptr; us = us->next) us->active = 1;
    }
    ~UserStatsNode() {
        ns.statsDesc.userStats = &user;
        ns.statsDesc.distortions = &dist;
        UserStatProgramsRelease(&ns);
        ns.statsDesc.userStats = nullptr;
        ns.statsDesc.distortions = nullptr;
    }
    /* The index of the measure of that name in the compiled list. */
    int32_t measure(const char* name) const {
        int32_t i = 0;
        for (const DistortionMeasure* d = dist.list; d != nullptr; d = d->next, ++i)
            if (std::string(d->name, d->nameLen) == name) return i;
        return -1;
    }
};

const std::vector<qovt::UserStatDesc> kStats = {{"USUM", "", "USUM"}, {"UFOUR", "", "UFOUR"}, {"UNONE", "", "NOSUCH"}};

std::vector<double> sortedValues(int32_t n) {
    std::vector<double> x;
    for (int32_t i = 0; i < n; ++i) x.push_back(std::round(100 * std::sin(0.7 * i)) + 0.25 * i);
    std::sort(x.begin(), x.end());
    return x;
}

TEST(UserStatistics, DistortionSumsFollowTheIncrementsOfTheirFunction) {
    UserStatsNode n(kStats);
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    ASSERT_EQ(n.dist.count, 4);
    const std::vector<double> x = sortedValues(100);
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / 100;
    double r = 0;
    struct Case {
        const char* measure;
        int32_t upper;
        double want;
    };
    /* a lower tail weighs the largest value (1 - a)/n, the smallest (1 + a)/n, the others 1/n */
    const double a = 1.053671212772351e-08;
    const double lower = mean + a / 100 * (x.front() - x.back());
    const Case cases[] = {
        {"DMEAN", 1, mean},
        {"DMEAN", 0, lower},
        {"DSTEP", 1, x[95]},     /* the step past 0.95: the value at it */
        {"DDEC", 1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.measure << " upper " << c.upper);
        for (int32_t slot : {0, 1}) {
            ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure(c.measure), x.data(), c.upper, slot, &r, 100), 0);
            if (std::isnan(c.want)) {
                EXPECT_TRUE(std::isnan(r)) << "a decreasing function has no sum";
            } else {
                EXPECT_NEAR(r, c.want, 1e-9 * std::fabs(c.want)) << "slot " << slot;
            }
        }
    }
    ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 1, 0, &r, 0), 0);
    EXPECT_EQ(r, 0.0) << "no values: the sum is 0";
    ASSERT_EQ(RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 1, 2, &r, 100), 0);
    EXPECT_TRUE(std::isnan(r)) << "a slot the program does not have";
}

/*
** A statistics row after its built-ins: the measures in their list's
** order, then the user statistics; a measure short of its minimum count is missing, a
** negated variable turns the sum of a measure without the sign switch, a
** user statistic takes the base value, the variable's name and no horizon,
** an undefined function is warned about and gives missing.
*/
TEST(UserStatistics, AStatisticsRowGetsTheMeasuresThenTheUserStatisticsOfItsValues) {
    UserStatsNode n(kStats);
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    EXPECT_NE(n.taskLines().find("The user-defined statistic function 'NOSUCH' is not defined.  The user-defined statistic 'UNONE' will not be calculated."),
              std::string::npos)
        << n.taskLines();
    ASSERT_EQ(n.user.count, 3);
    NameInfo pl{};
    std::strcpy(pl.name, "PL");
    for (const int32_t count : {40, 60}) {
        for (const bool negate : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " values" << (negate ? ", negated" : ""));
            std::vector<double> x = sortedValues(count);
            double values[7];
            StatsContext ctx{};
            ctx.jobKind = STATS_JOB_STATISTICS;
            ctx.ctxNumber = 1;
            ctx.valueVector = x.data();
            ctx.valueCount = count;
            ctx.baseValue = 500;
            ctx.outVarFlags = negate ? OUTVAR_NEGATE_TAIL : 0;
            ctx.outVarEntry = &pl;
            ctx.distortions = &n.dist;
            ctx.userStats = &n.user;
            ctx.userValues = values;
            ctx.userValueCount = 7;
            for (double& v : values) v = qovstatsMissing();
            StatsUserValues(&ctx);
            const double sum = std::accumulate(x.begin(), x.end(), 0.0), sign = negate ? -1 : 1;
            double mean = 0;
            RunDistortionMeasureFunc(&n.dist, n.measure("DMEAN"), x.data(), 0, 0, &mean, count);
            EXPECT_EQ(values[n.measure("DMEAN")], sign * mean);
            EXPECT_TRUE(std::isnan(values[n.measure("DDEC")])) << "decreasing";
            if (count < 50) {
                EXPECT_TRUE(std::isnan(values[n.measure("DKEEP")])) << "fewer values than the measure's minimum";
            } else {
                EXPECT_EQ(values[n.measure("DKEEP")], mean) << "the sign switch keeps the sum";
            }
            EXPECT_NEAR(values[4], sum, 1e-9 * std::fabs(sum)) << "user statistics are never negated";
            EXPECT_EQ(values[5], 500.0 + count);
            EXPECT_TRUE(std::isnan(values[6])) << "the undefined function";
        }
    }
}

/* An active definition of a value source the grid does not compute fails the compile by name and keeps nothing. */
TEST(UserStatistics, ASourceOfThePortfolioWithoutTheSubPortfolioIsRefusedByName) {
    UserStatsNode n(kStats, 2);
    EXPECT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), 0x803FC009u);
    EXPECT_NE(n.taskLines().find("The statistic of the portfolio without the sub-portfolio is not available"),
              std::string::npos)
        << n.taskLines();
    EXPECT_EQ(n.dist.executor, nullptr);
    EXPECT_EQ(n.dist.functions, nullptr);
}

/*
** Asked for, the generated code of the user statistics goes to a utility
** file, whose name the node keeps for the General's relay and names in a
** note when the options ask for notes; the distortion measures keep theirs
** to themselves unless asked as well.
*/
TEST(UserStatistics, TheGeneratedCodeGoesToAUtilityFileWhenAskedFor) {
    UserStatsNode n(kStats);
    n.ns.options.modeFlags = OSTREL_MODE_CODEGEN4_FILE | OSTREL_MODE_PROBE_DETAIL;
    ASSERT_EQ(GenerateDistortionFunctions(&n.ns, &n.dist), QOV_OK) << n.taskLines();
    EXPECT_EQ(n.ns.statsDesc.logPathLength, 0) << "the measures' code was not asked for";
    ASSERT_EQ(GenerateUserStatFunctions(&n.ns, &n.user), QOV_OK) << n.taskLines();
    const int64_t len = n.ns.statsDesc.logPathLength;
    ASSERT_GT(len, 0);
    const std::string path(n.ns.statsDesc.logPath, n.ns.statsDesc.logPath + len);
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    EXPECT_NE(n.taskLines().find("has been opened for code generation"), std::string::npos) << n.taskLines();
    std::remove(path.c_str());
}

}  // namespace
