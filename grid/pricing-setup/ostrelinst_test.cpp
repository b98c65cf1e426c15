/*
** Tests of the Captain's instance step: the compute object brought in line
** with the options (flags, instance name, utility directory) and handed to
** the method runtime as its pricing instance.
*/
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/pricing/qovrsknodefile.h"
#include "methods/qovrskinst.h"
#include "qov/hostapi.h"

namespace {

using pricingsetup::Captain;

/* A Captain whose utility location is a fresh directory of the test's own. */
struct InstanceCaptain : Captain {
    std::string where;
    InstanceCaptain() : Captain(2) {
        char tmpl[] = "/tmp/ostrelinstXXXXXX";
        if (mkdtemp(tmpl) != nullptr) where = tmpl;
        qovh_set_text(k.h, "OSENV.QOVOPT_ENV_UTILLOC", where.c_str());
        ns.captains = 4;
        ns.activeCount = 4;
    }
    ~InstanceCaptain() {
        Exported_QOVHandle = k.h;
        CaptainComputeDestroy(&c);
        std::error_code ec;
        std::filesystem::remove_all(where, ec);
    }
    QovStatus instance() {
        QovStatus st = CaptainComputeAlloc(&c);
        return st == QOV_OK ? UpdateInstance(&c) : st;
    }
    QovrskPrivate& q() { return c.pricer->compute; }
};

std::string narrow(const QOVChar* s, int64_t n) {
    std::string out;
    for (int64_t i = 0; i < n; ++i) out += static_cast<char>(s[i]);
    return out;
}

TEST(InstanceStep, FlagsOfTheComputeObjectFollowTheRunTypeTheOptionsAndTheLeadCaptain) {
    struct Case {
        int32_t runType;
        uint32_t modeFlags;
        uint32_t runFlags;
        int32_t rank;            /* the lead Captain is rank 1 */
        uint8_t stress, byPosition, holder;
        int32_t zeroHolding, scoreCache;
    };
    const Case cases[] = {
        {OSTREL_TASK_PRICE, 0, 0, 1, 0, 0, 1, 0, 0},
        {OSTREL_TASK_PRICE, 0, 0, 2, 0, 0, 0, 0, 0},
        {OSTREL_TASK_PRICE, OSTREL_MODE_BY_POSITIONS, 0, 2, 0, 1, 1, 0, 0},
        {OSTREL_TASK_STRESS, 0, 0, 2, 1, 1, 1, 0, 0},
        {OSTREL_TASK_PORTQUERY, 0, 0, 3, 1, 1, 1, 0, 0},
        {OSTREL_TASK_QUERY, 0, 0, 2, 0, 0, 0, 0, 0},
        {OSTREL_TASK_QUERY, 0, 0, 1, 0, 0, 1, 0, 0},
        {OSTREL_TASK_PRICE, OSTREL_MODE_ZERO_HOLDING | OSTREL_MODE_SCORE_MEMORY, 0, 1, 0, 0, 1, 1, 1},
        /* of the three score-cache bits the utility file wins, then PREVIOUS */
        {OSTREL_TASK_PRICE, OSTREL_MODE_SCORE_FILE | OSTREL_MODE_SCORE_PREVIOUS | OSTREL_MODE_SCORE_MEMORY, 0, 1, 0, 0, 1,
         0, 2},
        {OSTREL_TASK_PRICE, OSTREL_MODE_SCORE_PREVIOUS | OSTREL_MODE_SCORE_MEMORY, 0, 1, 0, 0, 1, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "run type " << k.runType << " mode " << std::hex << k.modeFlags << std::dec
                                        << " rank " << k.rank);
        InstanceCaptain cap;
        cap.ns.options.runType = k.runType;
        cap.ns.options.modeFlags = k.modeFlags;
        cap.ns.options.runFlags = k.runFlags | OSTREL_RUN_POSITION_CACHE | OSTREL_RUN_SKIPBASE;
        cap.ns.options.quietFlags = OSTREL_QUIET_PRC_YES | OSTREL_QUIET_PRC_FIRST;
        cap.ns.options.mitCount = 3;
        cap.ns.ownRank = k.rank;
        cap.ns.firstActive = 1;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(cap.instance(), QOV_OK);
        QovrskPrivate& q = cap.q();
        EXPECT_EQ(q.stressMode, k.stress);
        EXPECT_EQ(q.forceBaseCase, k.byPosition);
        EXPECT_EQ(q.baseCaseHolder, k.holder);
        EXPECT_EQ(q.priceZeroHolding, k.zeroHolding);
        EXPECT_EQ(q.scoreCache, k.scoreCache);
        EXPECT_EQ(q.mitigationCount, 3);
        EXPECT_EQ(q.reuseFlags, static_cast<int32_t>(OSTREL_QUIET_PRC_YES | OSTREL_QUIET_PRC_FIRST));
        EXPECT_EQ(q.priceCaching, 1);
        EXPECT_EQ(q.scenarioCache, 0);
        EXPECT_EQ(q.skipBaseCase, static_cast<int32_t>(OSTREL_RUN_SKIPBASE));
        EXPECT_NE(q.threads, nullptr) << "the instance step starts the threads";
    }
}

TEST(InstanceStep, TheInstanceNameNamesThePriceFileAndANameTooLongFailsTheStep) {
    {
        InstanceCaptain cap;
        const std::string prefix = cap.where + "/P";
        std::memcpy(cap.ns.options.filesPrefix, prefix.data(), prefix.size());
        cap.ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
        cap.ns.ownRank = 3;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(cap.instance(), QOV_OK);
        const std::string name(cap.q().nodeFileName, static_cast<size_t>(cap.q().nodeFileNameLength));
        ASSERT_EQ(name.size(), prefix.size() + 25) << name;
        EXPECT_EQ(name.substr(0, prefix.size() + 9), prefix + "_C000003_") << name;
        for (size_t i = prefix.size() + 9; i < prefix.size() + 19; ++i) EXPECT_TRUE(isdigit(name[i])) << name;
        EXPECT_EQ(name.substr(prefix.size() + 19), "_price");
        /* the price file of the pass takes that name */
        ASSERT_EQ(SetupPricingFile(&cap.q()), QOV_OK);
        EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
    }
    {
        InstanceCaptain cap;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(cap.instance(), QOV_OK);
        EXPECT_EQ(cap.q().nodeFileNameLength, 0) << "without FILESPREFIX= no cube and no price file name";
    }
    {
        InstanceCaptain cap;
        std::memset(cap.ns.options.filesPrefix, 'p', sizeof cap.ns.options.filesPrefix);
        cap.ns.options.filesPrefixLength = static_cast<int32_t>(sizeof cap.ns.options.filesPrefix) - 20;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        EXPECT_EQ(cap.instance(), 0x803FC009u) << "a name over 512 characters is refused, never cut";
        EXPECT_NE(cap.taskLines().find("longer than 512"), std::string::npos) << cap.taskLines();
    }
}

TEST(InstanceStep, UtilityFilesGoToThePrivateDirectoryAndASecondCallKeepsWhatTheFirstMade) {
    InstanceCaptain cap;
    cap.ns.options.modeFlags = OSTREL_MODE_BY_POSITIONS;
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    ASSERT_EQ(cap.instance(), QOV_OK);
    QovrskPrivate& q = cap.q();
    const std::string dir = narrow(q.workDir, q.workDirLength);
    ASSERT_EQ(dir.rfind(cap.where + "/qovproc_", 0), 0u) << dir;
    EXPECT_EQ(dir.back(), '/') << "a file name goes straight after it";
    struct stat sb {};
    ASSERT_EQ(stat(dir.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);

    ThreadCtx** threads = q.threads;
    cap.ns.options.modeFlags = 0;
    ASSERT_EQ(UpdateInstance(&cap.c), QOV_OK);
    EXPECT_EQ(q.threads, threads) << "the threads are started once";
    EXPECT_EQ(narrow(q.workDir, q.workDirLength), dir);
    EXPECT_EQ(q.forceBaseCase, 1) << "a later call never clears the by-position flag";

    /* without the node main's object the step fails */
    CaptainNode bare{};
    bare.node = &cap.ns;
    EXPECT_EQ(UpdateInstance(&bare), 0x803FC009u);
}

TEST(InstanceStep, CumulativeOutputVariablesAreLinkedByTheFirstRecordNamingThemAndKeepTheirLinksWithoutRecords) {
    InstanceCaptain cap;
    NameInfo outVars[3] = {pricingsetup::var("_VALUE_", 1, 8, 0, 0x8000001),
                           pricingsetup::var("CUMVALUE", 1, 8, 8, 0x40000001),
                           pricingsetup::var("PLAIN", 1, 8, 16, 0x1)};
    cap.ns.statCols = outVars;
    cap.ns.statColCount = 3;
    OutVarLinkDesc recs[3]{};
    const char* names[3][2] = {{"PLAIN", "_VALUE_"}, {"cumvalue", "_VALUE_"}, {"CUMVALUE", "PLAIN"}};
    for (int32_t i = 0; i < 3; ++i) {
        std::snprintf(recs[i].names[0], 33, "%s", names[i][0]);
        std::snprintf(recs[i].names[1], 33, "%s", names[i][1]);
        recs[i].flag99 = static_cast<char>(i + 1);
    }
    cap.ns.outRecords = recs;
    cap.ns.outRecordCount = 3;
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    ASSERT_EQ(cap.instance(), QOV_OK);
    CumulOutVarDef** links = cap.q().cumulDefs;
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links[0], nullptr);
    EXPECT_EQ(links[2], nullptr) << "a record names PLAIN, which is not cumulative";
    ASSERT_NE(links[1], nullptr);
    EXPECT_EQ(links[1]->kind, 2) << "the first record naming it, case-blind";
    EXPECT_EQ(links[1]->source, 0);
    /* a later call without records keeps them; with records it makes them anew */
    cap.ns.outRecordCount = 0;
    ASSERT_EQ(UpdateInstance(&cap.c), QOV_OK);
    EXPECT_EQ(cap.q().cumulDefs, links);
    cap.ns.outRecords = recs + 2;
    cap.ns.outRecordCount = 1;
    ASSERT_EQ(UpdateInstance(&cap.c), QOV_OK);
    ASSERT_NE(cap.q().cumulDefs, nullptr);
    ASSERT_NE(cap.q().cumulDefs[1], nullptr);
    EXPECT_EQ(cap.q().cumulDefs[1]->kind, 3);
    EXPECT_EQ(cap.q().cumulDefs[1]->source, 2);
}

TEST(InstanceStep, TheRuntimeGetsTheComputeObjectAndTheNodeUntilTheObjectGoes) {
    InstanceCaptain cap;
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    ASSERT_EQ(cap.instance(), QOV_OK);
    ASSERT_EQ(SetupQovRskInst(&cap.c), QOV_OK);
    void** rt = cap.q().runtimeInstance;
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt[QRI_W_COMPUTE], &cap.q());
    EXPECT_EQ(rt[QRI_W_NODE], &cap.ns);
    CaptainComputeDestroy(&cap.c);
    EXPECT_EQ(rt[QRI_W_COMPUTE], nullptr) << "the runtime keeps no pointer to a freed object";
}

}  // namespace
