/*
** Tests of the once-per-node set-up of user statistics and distortion
** measures on a Captain and the General, over the loader's definition
** lists given by the test.
*/
#include <gtest/gtest.h>

#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"

namespace {

/* The definitions the loader hands out, and how often a list was read. */
UserStatistic gStats[3];
DistortionMeasure gMeasures[2];
// StatsNode's constructor zeroes this, so a count covers one test only.
int32_t gReads = 0;

// Hands out the head of the list only; the other entries are reached through next. The address
// goes into the method table as a void pointer, so nothing checks the signature against the
// caller's.
int32_t userStatistics(void**, UserStatistic** out) {
    ++gReads;
    *out = &gStats[0];
    return 0;
}
int32_t distortions(void**, DistortionMeasure** out) {
    ++gReads;
    *out = &gMeasures[0];
    return 0;
}
// Stands in for userStatistics in one test: the non-zero return, with no list, is what the set-up
// must report as a load failure.
int32_t unreadable(void**, UserStatistic** out) {
    *out = nullptr;
    return 1;
}

struct StatsNode : pricingsetup::Captain {
    GeneralNode g{};
    StatsNode() : Captain(1) {
        // This has to come first: it provides the methodInstance table whose two list readers are
        // replaced below.
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        ns.methodInstance[RSKU_GETUSERSTATISTICS] = reinterpret_cast<void*>(&userStatistics);
        ns.methodInstance[RSKU_GETDISTORTIONMEASURES] = reinterpret_cast<void*>(&distortions);
        g.node = &ns;
        gReads = 0;
        // The definitions are globals and a set-up changes their active marks, so every test
        // starts from fresh ones. They are chained 0, 1, 2, null, with the values 1, 2 and 3 in
        // the fifth field.
        for (int32_t i = 0; i < 3; ++i) gStats[i] = UserStatistic{{}, 0, {}, 0, static_cast<uint8_t>(i + 1), 1, nullptr, 0,
                                                                  i < 2 ? &gStats[i + 1] : nullptr};
        for (int32_t i = 0; i < 2; ++i) {
            gMeasures[i] = DistortionMeasure{};
            // The two measures get distributions 2 and 3, one for each of the kind bits the first
            // test expects.
            gMeasures[i].distribution = static_cast<uint8_t>(i + 2);
            gMeasures[i].next = i < 1 ? &gMeasures[1] : nullptr;
        }
    }
    StatsDescription& d() { return ns.statsDesc; }
    /* Without the method runtime's instance no program can be compiled. */
    void noRuntime() {
        // Keeps the pointer for the destructor. Call this once per node: a second call would save
        // the null left by the first.
        runtime = ns.methodInstance[RSKU_GETQOVRSKINSTHDL];
        ns.methodInstance[RSKU_GETQOVRSKINSTHDL] = nullptr;
    }
    // Runs before the Captain's destructor, so the method table is complete again when
    // DestroyInstance receives it.
    ~StatsNode() {
        if (runtime != nullptr) ns.methodInstance[RSKU_GETQOVRSKINSTHDL] = runtime;
    }
    void* runtime = nullptr;
};

TEST(UserStatisticsSetUp, AResetClearsEveryActiveMarkAndARequestWithoutActiveEntriesCompilesOnce) {
    StatsNode n;
    n.d().userStatFlags = STATLIST_RESET;
    EXPECT_EQ(InitUserStatisticsCpn(&n.c), QOV_OK);
    for (const UserStatistic& s : gStats) EXPECT_EQ(s.active, 0);
    EXPECT_EQ(n.d().userStats, nullptr) << "a reset without a request compiles nothing";
    n.d().userStatFlags = STATLIST_REQUESTED;
    EXPECT_EQ(InitUserStatisticsCpn(&n.c), QOV_OK);
    // The kind bits are expected although the reset left every entry inactive, so they follow from
    // the definitions listed and not from the active ones.
    EXPECT_EQ(n.d().userStatFlags, STATLIST_REQUESTED | STATLIST_GENERATED | STATLIST_KIND2 | STATLIST_KIND3);
    ASSERT_NE(n.d().userStats, nullptr);
    UserStatPrograms* kept = n.d().userStats;
    // Compared as a snapshot, so the test does not depend on how often the first set-up reads the
    // list.
    const int32_t reads = gReads;
    EXPECT_EQ(InitUserStatisticsCpn(&n.c), QOV_OK);
    EXPECT_EQ(n.d().userStats, kept);
    EXPECT_EQ(gReads, reads) << "the second set-up returns at once";
    /* distortion measures of kinds 2 and 3 mark both bits */
    n.d().distortionFlags = STATLIST_REQUESTED;
    for (DistortionMeasure& m : gMeasures) m.active = 0;
    EXPECT_EQ(InitDistortionMeasuresCpn(&n.c), QOV_OK);
    // Masked, so other bits may be set as well; the user-statistics check above compares the whole
    // value.
    EXPECT_EQ(n.d().distortionFlags & (STATLIST_GENERATED | STATLIST_KIND2 | STATLIST_KIND3),
              STATLIST_GENERATED | STATLIST_KIND2 | STATLIST_KIND3);
}

TEST(UserStatisticsSetUp, AFailedCompileClearsTheRequestAndAnUnreadableListIsRefused) {
    StatsNode n;
    n.d().userStatFlags = STATLIST_REQUESTED;
    n.noRuntime();
    const QovStatus st = InitUserStatisticsCpn(&n.c);
    EXPECT_NE(st, QOV_OK);
    // The request goes too, which is why the next call succeeds although the runtime is still
    // absent: it finds nothing to do.
    EXPECT_EQ(n.d().userStatFlags, 0);
    EXPECT_EQ(n.d().userStats, nullptr);
    EXPECT_NE(n.taskLines().find("The user-defined statistics function code could not be generated."), std::string::npos);
    EXPECT_EQ(InitUserStatisticsCpn(&n.c), QOV_OK) << "a later query does not try again";
    n.ns.methodInstance[RSKU_GETUSERSTATISTICS] = reinterpret_cast<void*>(&unreadable);
    // A reset alone must read the list to reach the marks, so it meets the unreadable list without
    // any compile.
    n.d().userStatFlags = STATLIST_RESET;
    EXPECT_EQ(InitUserStatisticsCpn(&n.c), 0x803FC009u);
    EXPECT_NE(n.taskLines().find("The user-defined statistics data could not be loaded from the item store."),
              std::string::npos);
}

TEST(UserStatisticsSetUp, TheGeneralRelaysTheLogOnlyWhenAskedAndOnce) {
    StatsNode n;
    for (UserStatistic& s : gStats) s.active = 0;
    n.ns.options.modeFlags = OSTREL_MODE_CODEGEN4_FILE | OSTREL_MODE_CODEGEN3_FILE;
    n.d().userStatFlags = STATLIST_REQUESTED;
    EXPECT_EQ(InitUserStatisticsGen(&n.g), QOV_OK);
    EXPECT_EQ(n.ns.options.modeFlags, OSTREL_MODE_CODEGEN3_FILE) << "the user-statistics log went; the other bit stays";
    // Assigning the flags anew drops the generated mark, so this call is not answered as already
    // done; the log bit is gone by now, and the mode flags must stay as they are.
    n.d().userStatFlags = STATLIST_REQUESTED;
    EXPECT_EQ(InitUserStatisticsGen(&n.g), QOV_OK);
    EXPECT_EQ(n.ns.options.modeFlags, OSTREL_MODE_CODEGEN3_FILE);
    /* a failed compile still relays the log */
    for (DistortionMeasure& m : gMeasures) m.active = 1;
    n.d().distortionFlags = STATLIST_REQUESTED;
    // Taken out only now, because the two user-statistics calls above need the runtime to succeed.
    n.noRuntime();
    EXPECT_NE(InitDistortionMeasuresGen(&n.g), QOV_OK);
    EXPECT_EQ(n.ns.options.modeFlags, 0u);
    EXPECT_EQ(n.d().distortionFlags, 0);
}

}  // namespace
