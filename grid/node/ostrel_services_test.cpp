/*
** The node services for pricing and statistics: the position image, the
** statistics record, the method extension and the project's initialisation.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/* ------------------------------------------------ Node services for pricing */

struct NodeServices : ::testing::Test {
    qovt::Kernel k{[] {
        QovhKernelConfig cfg{};
        cfg.extensionPath = OSTREL_TEST_EXTDIR;
        return cfg;
    }()};
    NodeState ns{};
    void SetUp() override {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
    }
    void TearDown() override {
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = nullptr;
    }
};

TEST_F(NodeServices, ThePositionImageHoldsBlanksMissingValuesAndArrayCounts) {
    NameInfo vars[4] = {};
    vars[0].kind = 0;
    vars[0].attr[0] = 5; /* character(5) */
    vars[1].kind = 1;
    vars[1].attr[0] = 8; /* numeric at 8 */
    vars[2].kind = 2;
    vars[2].attr[0] = 8; /* array of no value: its count 0 */
    vars[3].kind = 2;
    vars[3].attr[0] = 24; /* array of two values */
    OstrelPosImage img{};
    ASSERT_EQ(SetupPosInitBuffer(&ns, vars, 4, 48, &img), QOV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.buffer), 5), "     ");
    uint64_t bits = 0;
    memcpy(&bits, img.buffer + 8, 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull) << "the double after character(5) is at 8";
    double count = -1;
    memcpy(&count, img.buffer + 16, 8);
    EXPECT_EQ(count, 0.0);
    memcpy(&bits, img.buffer + 24, 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    memcpy(&count, img.buffer + 40, 8);
    EXPECT_EQ(count, 2.0);
    EXPECT_EQ(img.charCount, 1);
    EXPECT_EQ(img.arrayCount, 2);
    EXPECT_EQ(img.descriptors[0][0], 5u);
    EXPECT_EQ(img.descriptors[0][2], reinterpret_cast<uintptr_t>(img.buffer));
    /* an array without room for its count, and a variable past the end, are refused */
    vars[2].attr[0] = 4;
    EXPECT_EQ(SetupPosInitBuffer(&ns, vars, 4, 48, &img), QOV_S_BADARG);
    vars[2].attr[0] = 8;
    EXPECT_EQ(SetupPosInitBuffer(&ns, vars, 4, 40, &img), QOV_S_BADARG);
}

TEST_F(NodeServices, StatisticsFollowTheCaptainsRecordAndTheMethodExtensionLoadsOnce) {
    NodeState a{}, b{};
    a.allStates = 1;
    GeneralNode g{};
    g.node = &b;
    CaptainNode c{};
    c.node = &a;
    EXPECT_EQ(CalcStatsOnGen(&g, &c, 0), 0);
    EXPECT_EQ(CalcStatsOnGen(&g, nullptr, 1), 1);
    EXPECT_EQ(CalcStatsOnGen(nullptr, nullptr, 1), 0);
    EXPECT_EQ(CalcStatsOnGen(nullptr, nullptr, 0), 1);
    ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
    void** first = ns.methodInstance;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
    EXPECT_EQ(ns.methodInstance, first) << "a second call does nothing";
    reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, first);
    k.h->qovExtensionRelease(k.h, ns.methodExtension);
}

/*
** Before a query the General holds the method runtime, the utilities and the
** compiler, a Captain the compiler alone; both get one zero-filled base-cell
** flag per cube, once. A compiler that cannot be loaded is message 3 for
** "QOVCMP" and 0x803FC009.
*/
TEST_F(NodeServices, AQueryFindsItsExtensionsAndOneBaseCellFlagPerCube) {
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"NodeTaskJnl", &ns.taskJnl);
    auto release = [&] {
        if (ns.methodInstance != nullptr)
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)
                ->DestroyInstance(ns.methodExtension, ns.methodInstance);
        for (ExtensionRec* x : {ns.methodExtension, ns.compiler, ns.utilExt})
            if (x != nullptr) k.h->qovExtensionRelease(k.h, x);
        ns.methodInstance = nullptr;
        ns.methodExtension = ns.compiler = ns.utilExt = nullptr;
        ns.statsDesc = StatsDescription{};
    };
    for (const uint8_t general : {1, 0}) {
        SCOPED_TRACE(general ? "General" : "Captain");
        ns.isGeneral = general;
        ns.base.cubeCount = 3;
        ASSERT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
        EXPECT_EQ(ns.methodInstance != nullptr, general != 0);
        EXPECT_EQ(ns.utilExt != nullptr, general != 0);
        EXPECT_NE(ns.compiler, nullptr);
        ASSERT_NE(ns.statsDesc.baseCellCubes, nullptr);
        EXPECT_EQ(ns.statsDesc.baseCellCubeCount, 3);
        EXPECT_EQ(std::vector<int32_t>(ns.statsDesc.baseCellCubes, ns.statsDesc.baseCellCubes + 3),
                  (std::vector<int32_t>{0, 0, 0}));
        int32_t* flags = ns.statsDesc.baseCellCubes;
        flags[1] = 1;
        ns.base.cubeCount = 5;
        ASSERT_EQ(InitStatsStructForQuery(&ns), QOV_OK);
        EXPECT_EQ(ns.statsDesc.baseCellCubes, flags) << "the flags are made once per run";
        EXPECT_EQ(ns.statsDesc.baseCellCubeCount, 3);
        release();
    }
    static decltype(QOVHandle::qovExtensionLoad) realLoad = k.h->qovExtensionLoad;
    k.h->qovExtensionLoad = [](QOVHandle* h, const QOVChar* name, int64_t len, QOVJournal* j,
                               void* arg) -> ExtensionRec* {
        if (std::wstring(name, static_cast<size_t>(len)) == L"dorvex") return nullptr;
        return realLoad(h, name, len, j, arg);
    };
    ns.isGeneral = 0;
    EXPECT_EQ(InitStatsStructForQuery(&ns), 0x803FC009u);
    EXPECT_EQ(ns.taskJnl->lastStatus(ns.taskJnl), ostrelMsg(3));
    EXPECT_EQ(ns.statsDesc.baseCellCubes, nullptr) << "nothing is prepared past a failed load";
    k.h->qovExtensionLoad = realLoad;
    release();
    ns.taskJnl->destroy(ns.taskJnl);
    ns.taskJnl = nullptr;
}

/*
** The General's method extension after step 7: its runtime works for the
** node, the images it holds are imported when the static data came with
** them (a damaged static-data image fails with its message): the run's
** project is there to be made current.
*/
TEST_F(NodeServices, TheGeneralsMethodExtensionImportsItsImagesAndTakesTheRunsProject) {
    std::vector<uint8_t> meta = qovt::storeImage(k.h, ostrelt::pricingStore(k.h));
    std::vector<uint8_t> data = qovt::storeImage(k.h, qovt::riskData(131, {}, {}, nullptr));
    std::vector<uint8_t> damaged(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"GeneralTaskJnl", &ns.taskJnl), QOV_OK);
    struct Case {
        const char* what;
        std::vector<uint8_t>* data;
        const char* label;
        QovStatus st;
        const char* project; /* the current project after the call, null none */
    } const cases[] = {
        {"both images and a label", &data, "PRICING", QOV_OK, "PRICING"},
        {"no static data: nothing imported", nullptr, "PRICING", QOV_OK, nullptr},
        {"damaged static data", &damaged, "PRICING", 0x803FC009u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ns.metadata = reinterpret_cast<char*>(meta.data());
        ns.metadataLength = static_cast<int32_t>(meta.size());
        ns.staticData = c.data != nullptr ? reinterpret_cast<char*>(c.data->data()) : nullptr;
        ns.staticLength = c.data != nullptr ? static_cast<int32_t>(c.data->size()) : 0;
        snprintf(ns.runLabel, sizeof ns.runLabel, "%s", c.label);
        const int64_t lines = ns.taskJnl->lineCount(ns.taskJnl);
        EXPECT_EQ(GenLoadQovrskUtil(&ns), c.st);
        void** inst = ns.methodInstance;
        ASSERT_NE(inst, nullptr);
        void** runtime = reinterpret_cast<void** (*)(void**)>(inst[RSKU_GETQOVRSKINSTHDL])(inst);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime[QRI_W_NODE], &ns);
        if (c.st == QOV_OK) {
            Project* p = nullptr;
            reinterpret_cast<int32_t (*)(void**, Project**)>(inst[RSKU_GETPROJECT])(inst, &p);
            EXPECT_EQ(p != nullptr ? std::string(p->name) : std::string("none"),
                      c.project != nullptr ? c.project : "none");
        } else {
            ASSERT_GT(ns.taskJnl->lineCount(ns.taskJnl), lines);
            int32_t level = 0;
            const QOVChar* text = nullptr;
            int64_t len = 0;
            ns.taskJnl->lineAt(ns.taskJnl, lines, &level, &text, &len);
            EXPECT_NE(std::wstring(text, static_cast<size_t>(len))
                          .find(L"The risk static data cannot be loaded from the item store."),
                      std::wstring::npos);
        }
        reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, inst);
        ns.methodInstance = nullptr;
    }
    k.h->qovExtensionRelease(k.h, ns.methodExtension);
    ns.methodExtension = nullptr;
    ns.metadata = ns.staticData = nullptr;
    ns.taskJnl->destroy(ns.taskJnl);
    ns.taskJnl = nullptr;
}

/* The project's initialisation as a scripted pass: thread 1 fails with abort code 7 when asked to. */
std::atomic<int32_t> gInitRuns{0};
bool gInitFails = false;
QovStatus scriptedInit(ThreadCtx* t) {
    ++gInitRuns;
    if (gInitFails && t->threadIndex == 1) {
        t->projectAbortCode = 7;
        return QOV_S_FAILED;
    }
    return QOV_OK;
}

/*
** Before a query the project's initialisation runs once on every pricing
** thread of a Captain that takes part and holds positions; its failure
** names the abort code and the task's status and fails with 0x803FC009
** for the caller's vote.
*/
TEST(ProjectInit, RunsOnEveryThreadOfAnActiveCaptainWithPositionsAndAFailureIsJournaled) {
    struct Case {
        const char* what;
        int32_t active, positions;
        bool fails;
        QovStatus st;
        int32_t runs;
    } const cases[] = {
        {"active, positions", 1, 5, false, QOV_OK, 3},
        {"no positions", 1, 0, false, QOV_OK, 0},
        {"takes no part", 0, 5, false, QOV_OK, 0},
        {"a thread fails", 1, 5, true, 0x803FC009u, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pricingsetup::Captain cap(3);
        ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        computeOf(&cap.c)->taskBodies[TASK_PROJECT_INIT] = scriptedInit;
        CaptainCubes cubes{};
        NodeCube cube{};
        CubeQueryData data{};
        cubes.cubes = 1;
        cubes.cube = &cube;
        cubes.data = &data;
        data.positionCount = c.positions;
        cap.c.cubeInfo = &cubes;
        cap.c.isActive = c.active;
        gInitRuns = 0;
        gInitFails = c.fails;
        EXPECT_EQ(RunProjectInit(&cap.c), c.st);
        EXPECT_EQ(gInitRuns.load(), c.runs);
        const std::string lines = cap.taskLines();
        EXPECT_EQ(lines.find("_PROJECT_ABORT_ to 7") != std::string::npos, c.fails) << lines;
        EXPECT_EQ(lines.find("failed with return code") != std::string::npos, c.fails) << lines;
        cap.c.cubeInfo = nullptr;
    }
}

}  // namespace
