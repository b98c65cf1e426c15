/*
** The environment step of the grid node: the Captain's run environment and
** the release of the environment image after its import.
*/
#include "grid/node/ostrel_test.h"
#include "methods/qovrskinst.h"

namespace {

using namespace ostreltest;

/*
** After the import of step 7 the Captain's method extension prices as of
** the client's dates, in the run's project with its numeraire: a label
** that names no project leaves the current one, and a missing evaluation
** date leaves none.
*/
TEST(EnvironmentStep, TheRunsProjectNumeraireAndDatesGoToTheMethodExtension) {
    pricingsetup::Captain cap(1);
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
    ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                            static_cast<int32_t>(image.size()), 0),
              QOV_OK);
    void** inst = cap.ns.methodInstance;
    auto project = reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT]);
    auto runDate = reinterpret_cast<double (*)(void**, int32_t)>(inst[RSKU_GETRUNDATE]);
    auto evalDate = reinterpret_cast<double (*)(void**)>(inst[RSKU_GETEVALDATE]);
    struct Case {
        const char* label;
        double base, eval;
        const char* numeraire;
        bool inProject; /* a current project after the step */
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"PRICING", 21915, 21920, "EUR", true},
        {"PRICING", 22000, none, "USD", true},
        {"NOSUCH", 21915, none, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto set = reinterpret_cast<int32_t (*)(void**, Project*)>(inst[RSKU_SETPROJECT]);
        set(inst, nullptr);
        auto setEval = reinterpret_cast<void (*)(void**, double)>(inst[RSKU_SETEVALDATE]);
        setEval(inst, none);
        snprintf(cap.c.runLabel, sizeof cap.c.runLabel, "%s", c.label);
        memset(cap.c.numeraire, 0, 3);
        memcpy(cap.c.numeraire, c.numeraire, strlen(c.numeraire));
        cap.ns.options.baseDate = c.base;
        cap.ns.options.evalDate = c.eval;
        CaptainRunEnvironment(&cap.c);
        EXPECT_EQ(runDate(inst, 1), c.base);
        if (std::isnan(c.eval)) EXPECT_TRUE(std::isnan(evalDate(inst)) || evalDate(inst) == 0) << evalDate(inst);
        else EXPECT_EQ(evalDate(inst), c.eval);
        Project* p = nullptr;
        project(inst, &p);
        ASSERT_EQ(p != nullptr, c.inProject);
        if (p != nullptr) {
            EXPECT_STREQ(p->name, "PRICING");
            EXPECT_EQ(std::string(p->numeraire, 3), std::string(c.numeraire, 3));
        }
    }
}

/* The General as a Captain's step 7 meets it: its broadcasts in order; sends and the relay's receptions accepted. */
std::deque<std::string>* gBroadcasts = nullptr;
QovStatus imgBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (gBroadcasts->empty()) return QOVG_S_MISMATCH;
    const std::string b = gBroadcasts->front();
    gBroadcasts->pop_front();
    if (static_cast<int64_t>(b.size()) != (type == kInt32 ? 4 * int64_t{n} : n)) return QOVG_S_MISMATCH;
    memcpy(buf, b.data(), b.size());
    return QOV_OK;
}
QovStatus imgSend(const void*, int32_t, QovGridHandle, int32_t, int32_t, QovGridHandle) { return QOV_OK; }
QovStatus imgRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    memset(buf, 0, static_cast<size_t>(type == kInt32 ? 4 * int64_t{n} : n));
    return QOV_OK;
}

/* What the General broadcasts in step 7: the metadata image, the static-data length l2 (no image) and the verdict. */
std::deque<std::string> imageBroadcasts(const std::vector<uint8_t>& image, int32_t l2, int32_t verdict) {
    const int32_t l1 = static_cast<int32_t>(image.size());
    std::deque<std::string> b;
    b.emplace_back(reinterpret_cast<const char*>(&l1), 4);
    b.emplace_back(reinterpret_cast<const char*>(image.data()), image.size());
    b.emplace_back(reinterpret_cast<const char*>(&l2), 4);
    b.emplace_back(reinterpret_cast<const char*>(&verdict), 4);
    return b;
}

/*
** Step 7 on a Captain: the environment is imported and kept for what
** reads it later. A pricing run keeps it; a QUERY run keeps it only for
** post-pricing variables, user statistics, or computed roll-up units
** priced by position, and otherwise releases it from the method
** extension and the node.
*/
TEST(EnvironmentStep, AQueryRunReleasesTheEnvironmentImageUnlessSomethingReadsItLater) {
    struct Case {
        const char* what;
        int32_t runType, queryStage, userStatistics, cruCount;
        uint8_t allStates;
        bool kept;
    } const cases[] = {
        {"PRICE", OSTREL_TASK_PRICE, 0, 0, 0, 0, true},
        {"STRESS", OSTREL_TASK_STRESS, 0, 0, 0, 0, true},
        {"QUERY", OSTREL_TASK_QUERY, 0, 0, 0, 0, false},
        {"QUERY, post-pricing variables", OSTREL_TASK_QUERY, 1, 0, 0, 0, true},
        {"QUERY, user statistics", OSTREL_TASK_QUERY, 0, 1, 0, 0, true},
        {"QUERY, roll-up units by position", OSTREL_TASK_QUERY, 0, 0, 2, 1, true},
        {"QUERY, roll-up units by state", OSTREL_TASK_QUERY, 0, 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pricingsetup::Captain cap(1);
        GridFunctionSlots t{};
        fillSlots(t, 1, imgSend, imgRecv, imgBcast, nullptr, nullptr, nullptr);
        gridstuff = &t;
        const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
        const int32_t L1 = static_cast<int32_t>(image.size());
        std::deque<std::string> b = imageBroadcasts(image, 0, OSTREL_W_OK);
        gBroadcasts = &b;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.options.runType = c.runType;
        cap.ns.queryStage = c.queryStage;
        cap.c.userStatistics = c.userStatistics;
        cap.ns.cruCount = c.cruCount;
        cap.ns.allStates = c.allStates;
        ASSERT_EQ(CaptainTask(&cap.c, 7), QOV_OK) << cap.taskLines();
        EXPECT_TRUE(b.empty());
        ASSERT_NE(cap.ns.methodInstance, nullptr);
        EXPECT_EQ(cap.ns.metadata != nullptr, c.kept);
        EXPECT_EQ(cap.ns.methodInstance[SEFRANE_W_IMAGE] != nullptr, c.kept);
        EXPECT_EQ(cap.ns.metadataLength, c.kept ? L1 : 0);
        /* the imported environment outlives its image */
        void** inst = cap.ns.methodInstance;
        reinterpret_cast<int32_t (*)(void**, const char*)>(inst[RSKU_SETPROJECTBYNAME])(inst, "PRICING");
        Project* p = nullptr;
        reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT])(inst, &p);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, "PRICING");
        gridstuff = nullptr;
        gBroadcasts = nullptr;
    }
}

/*
** Step 25 after step 7 on a Captain: the override store's filters reach the
** method extension, which keeps the environment image of step 7 and its
** methods, and the copy of the override is released without ever becoming
** the extension's image. A store that cannot be read is named, and the
** step still ends with 0.
*/
TEST(EnvironmentStep, TheOverrideStoreGivesItsFiltersAndLeavesTheEnvironmentImage) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "an override store" : "bytes that are no store");
        pricingsetup::Captain cap(1);
        GridFunctionSlots t{};
        fillSlots(t, 1, imgSend, imgRecv, imgBcast, nullptr, nullptr, nullptr);
        gridstuff = &t;
        const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
        std::deque<std::string> b = imageBroadcasts(image, 0, OSTREL_W_OK);
        gBroadcasts = &b;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        QOVJournalParams jp{};
        ASSERT_EQ(cap.k.h->qovJnlCreate(cap.k.h, &jp, L"CaptainErrJnl", &cap.ns.errJnl), QOV_OK);
        ASSERT_EQ(CaptainTask(&cap.c, 7), QOV_OK) << cap.taskLines();
        void** inst = cap.ns.methodInstance;
        ASSERT_NE(inst, nullptr);
        ASSERT_NE(cap.ns.metadata, nullptr);
        ASSERT_EQ(inst[SEFRANE_W_IMAGE], cap.ns.metadata);
        qovt::StoreNode over;
        over.item(L"FILTER", qovt::writeFilters({{"F1", "y < 2"}}));
        std::vector<uint8_t> text = qovt::storeImage(cap.k.h, over);
        if (!readable) text.assign(40, 'x');
        const int32_t n = static_cast<int32_t>(text.size());
        b.emplace_back(reinterpret_cast<const char*>(&n), 4);
        b.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
        QOVPool* pool = cap.ns.base.pool;
        const uint64_t before = pool->size(pool);
        EXPECT_EQ(CaptainTask(&cap.c, 25), QOV_OK);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(pool->size(pool), before) << "the override's copy is released";
        EXPECT_EQ(inst[SEFRANE_W_IMAGE], cap.ns.metadata);
        EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(inst[SEFRANE_W_IMAGELEN])), cap.ns.metadataLength);
        auto filter = reinterpret_cast<FilterSpec* (*)(void**, const char*, int32_t)>(inst[RSKU_FINDFILTER]);
        FilterSpec* f = filter(inst, "F1", 0);
        EXPECT_EQ(f != nullptr, readable);
        if (f != nullptr) {
            EXPECT_STREQ(f->text, "y < 2");
        }
        /* the environment's methods are the ones of step 7 */
        char method[33] = {};
        int32_t mc = 0, reps = 0;
        auto byType = reinterpret_cast<MethodSpec* (*)(void**, const char*, char*, int32_t*, int32_t*, int32_t)>(
            inst[RSKU_GETMETHFROMINSTTYPE]);
        EXPECT_NE(byType(inst, "BOND", method, &mc, &reps, RSK_METH_PRICING), nullptr);
        EXPECT_STREQ(method, "PRICE_BOND");
        std::string lines;
        for (int64_t i = 0; i < cap.ns.errJnl->lineCount(cap.ns.errJnl); ++i) {
            int32_t level = 0;
            const QOVChar* line = nullptr;
            int64_t len = 0;
            cap.ns.errJnl->lineAt(cap.ns.errJnl, i, &level, &line, &len);
            for (int64_t j = 0; j < len; ++j) lines += static_cast<char>(line[j]);
            lines += "\n";
        }
        EXPECT_EQ(lines.find("The risk metadata cannot be loaded from the item store.") != std::string::npos, !readable)
            << lines;
        cap.ns.errJnl->destroy(cap.ns.errJnl);
        cap.ns.errJnl = nullptr;
        gridstuff = nullptr;
        gBroadcasts = nullptr;
    }
}

/*
** Step 7 of a STRESS run whose static data is not sent (length -2): the
** Captain imports the stored cube's data store from the path step 16 gave,
** with its lag data, as it would the image; a store that is not there, or
** no path at all, fails the step on the Captain with message 256.
*/
TEST(EnvironmentStep, AStressRunsStaticDataComesFromTheCubesDataStoreOrTheStepFailsWith256) {
    char dir[] = "/tmp/envstepXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string present = std::string(dir) + "/data.store";
    struct Case {
        const char* what;
        const char* path; /* null: no cube information */
        bool imported;
    } const cases[] = {
        {"the data store", present.c_str(), true},
        {"a data store that is not there", "/nonexistent/tavrel/data.store", false},
        {"no cube information", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pricingsetup::Captain cap(1);
        cap.ns.errJnl = cap.ns.taskJnl;
        qovt::LagDesc lag;
        lag.grid = {21000, 21001};
        lag.series = {{"RATE", {0.01, 0.02}}};
        ASSERT_TRUE(qovt::writeStore(cap.k.h, qovt::riskData(131, {}, {}, &lag), present));
        GridFunctionSlots t{};
        fillSlots(t, 1, imgSend, imgRecv, imgBcast, nullptr, nullptr, nullptr);
        gridstuff = &t;
        const std::vector<uint8_t> image = qovt::storeImage(cap.k.h, ostrelt::pricingStore(cap.k.h));
        std::deque<std::string> b = imageBroadcasts(image, -2, c.imported ? OSTREL_W_OK : OSTREL_W_FAILED);
        gBroadcasts = &b;
        std::wstring wide = c.path != nullptr ? std::wstring(c.path, c.path + strlen(c.path)) : std::wstring();
        CaptainCubes cubes{};
        cubes.dstore = wide.data();
        cap.c.cubeInfo = c.path != nullptr ? &cubes : nullptr;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        EXPECT_EQ(CaptainTask(&cap.c, 7), c.imported ? QOV_OK : TWVS1_CONTROLLED_STOP) << cap.taskLines();
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(cap.taskLines().find("The risk metadata cannot be loaded from the item store.") != std::string::npos,
                  !c.imported)
            << cap.taskLines();
        if (c.imported) {
            void** inst = cap.ns.methodInstance;
            void** rt = reinterpret_cast<void** (*)(void**)>(inst[RSKU_GETQOVRSKINSTHDL])(inst);
            void* lags = nullptr;
            reinterpret_cast<int32_t (*)(void**, void**)>(rt[QRI_GETLAGDATA])(rt, &lags);
            ASSERT_NE(lags, nullptr) << "the lag data comes with the store";
            EXPECT_EQ(static_cast<LagData*>(lags)->series, 1);
        }
        cap.c.cubeInfo = nullptr;
        gridstuff = nullptr;
        gBroadcasts = nullptr;
    }
    unlink(present.c_str());
    rmdir(dir);
}

}  // namespace
