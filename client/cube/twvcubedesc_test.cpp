/*
** Tests of the cube descriptor store's life cycle: descriptor names, the
** open and create failures by status on the test kit's item store, path
** lengths, the object frame's cases and the VERSION object with its
** finished mark, version range and cube type.
*/
#include <cmath>
#include <fstream>

#include "cubetest.h"

namespace {

using namespace cubetest;

TEST(CubeNames, DescriptorNamesShortNamesAndGridFilePaths) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"names", nullptr);
    struct Ext { const char* in; const char* out; } exts[] = {
        {"cube.rskcdesc", "cube.rskcdesc"}, {"cube", "cube.rskcdesc"},
        {"cube.RSKCDESC", "cube.RSKCDESC.rskcdesc"}, {"cube.old", "cube.old.rskcdesc"},
    };
    for (const Ext& e : exts) {
        char* out = nullptr;
        TwvFixCubeExtension(pool, e.in, static_cast<int32_t>(std::strlen(e.in)), &out);
        EXPECT_STREQ(out, e.out) << e.in;
    }
    struct Short { const char* in; const char* out; } shorts[] = {
        {"/d/x.rskcdesc", "x"}, {"/d/x.tar", "x.tar"}, {"/d/", ""}, {"x.rskcdesc.old", "x.rskcdesc.old"},
    };
    for (const Short& c : shorts) {
        RgrdCubeHeader h{};
        TwvFixCubeName(pool, c.in, static_cast<int32_t>(std::strlen(c.in)), &h);
        EXPECT_STREQ(h.shortName, c.out) << c.in;
    }
    char path[] = "/data/a b-c\xE9";
    TwvFixGridFilePath(path, static_cast<int32_t>(std::strlen(path)));
    EXPECT_STREQ(path, "/data/a_b_ci");
    /* the directory part ends at the last separator of the build's set: '\' counts in the Windows set only */
    const char* win = "C:\\dir\\file.x";
    EXPECT_EQ(TwvFileNameStart(win, 13, TWV_PATH_SEPARATORS_WINDOWS), 7);
    EXPECT_EQ(TwvFileNameStart(win, 13, TWV_PATH_SEPARATORS_POSIX), 0);
    EXPECT_EQ(TwvFileNameStart("/a/b\\c", 6, TWV_PATH_SEPARATORS_WINDOWS), 5);
    EXPECT_EQ(TwvFileNameStart("/a/b\\c", 6, TWV_PATH_SEPARATORS_POSIX), 3);
    pool->destroy(pool);
}

class CubeDescTest : public CubeStoreTest {};

TEST_F(CubeDescTest, OpeningAStoredCubeAnswersTheStoreStatusWithItsNoteAndCode) {
    writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}});
    struct Case {
        const char* name;
        int32_t task;
        int32_t status;
        bool nullOk;
        int32_t note;
        int32_t code;
    } cases[] = {
        {"found", TWV_TASK_QUERY, 0, false, 0, 0},
        {"not found, QUERY", TWV_TASK_QUERY, -1, false, 401, 1012},
        {"not found, CLEAN", TWV_TASK_CLEAN, -1, false, 990, 1},
        {"out of memory", TWV_TASK_QUERY, -3, false, 402, 1016},
        {"lock error", TWV_TASK_QUERY, -4, false, 403, 1012},
        {"item locked", TWV_TASK_QUERY, -7, false, 403, 1012},
        {"name too long", TWV_TASK_QUERY, -12, false, 404, 1012},
        {"another status", TWV_TASK_QUERY, -9, false, 2158, 1012},
        {"no store with status 0", TWV_TASK_QUERY, 0, true, 2158, 1012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(*state, c.task);
        faults.openStatus = c.status;
        faults.openNullOk = c.nullOk;
        qovt::clearHostRecords();
        EXPECT_EQ(TwvOpenCubeDesc(state.get()), c.code);
        if (c.note != 0) {
            EXPECT_EQ(notes(), std::vector<int32_t>{c.note});
            EXPECT_EQ(state->cubeDescStore.itemExt, nullptr) << "the extension is unloaded on failure";
        } else {
            EXPECT_NE(state->cubeDescStore.store, nullptr);
        }
        closeStore(*state);
    }
}

TEST_F(CubeDescTest, CreatingNeverOverwritesAndReportsEveryFailureWithItsJournalLines) {
    auto journal = [&](const wchar_t* needle) {
        for (const qovt::Line& l : k.captured.lines)
            if (l.text.find(needle) != std::wstring::npos) return true;
        return false;
    };
    /* an existing descriptor of the same name: 47 */
    writeStore(cubePath, {{"Version", i32(175)}});
    reset(*state, TWV_TASK_PRICE);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvOpenCubeDesc(state.get()), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{47});
    std::filesystem::remove(cubePath);

    /* the existence test fails with another status: 337, journal 850 and 882 */
    reset(*state, TWV_TASK_PRICE);
    faults.openStatus = -4;
    k.captured.lines.clear();
    qovt::clearHostRecords();
    EXPECT_EQ(TwvOpenCubeDesc(state.get()), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{337});
    EXPECT_TRUE(journal(L"cannot be opened, with status -4"));
    EXPECT_TRUE(journal(L"Item store lock error"));
    faults.openStatus = 0;

    /* the create fails: 355, the journal lines, and the directory test for a directory that is not there */
    struct Case {
        const char* name;
        int32_t createStatus;
        int32_t simulation;
        std::string path;
        bool directoryLine;
    } cases[] = {
        {"create refused", -8, 0, cubePath, false},
        /* a missing folder is made before the create, so the directory test finds it */
        {"no directory", -8, 0, (dir / "none" / "x.rskcdesc").string(), false},
        {"simulated 1701", 0, 1701, cubePath, false},
        {"simulated 1702", 0, 1702, cubePath, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(*state, TWV_TASK_PRICE);
        std::string path = c.path;
        state->stmtTexts.cubeName = path.data();
        state->forcedCodePath = c.simulation;
        faults.createStatus = c.createStatus;
        k.captured.lines.clear();
        qovt::clearHostRecords();
        EXPECT_EQ(TwvOpenCubeDesc(state.get()), 1012);
        EXPECT_EQ(notes(), std::vector<int32_t>{355});
        EXPECT_TRUE(journal(L"cannot be opened, with status"));
        const size_t lines = k.captured.lines.size();
        EXPECT_EQ(lines, c.directoryLine ? 3u : 2u);
        EXPECT_EQ(state->cubeDescStore.store, nullptr);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    }
    faults.createStatus = 0;

    /* a folder that cannot be made: 236 with the folder and the reason, before any create */
    std::ofstream(dir / "plain") << "x";
    std::string below = (dir / "plain" / "sub" / "x").string();
    reset(*state, TWV_TASK_PRICE);
    state->stmtTexts.cubeName = below.data();
    state->forcedCodePath = 0;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvOpenCubeDesc(state.get()), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{236});
    EXPECT_EQ(state->cubeDescStore.store, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "plain"));
}

TEST_F(CubeDescTest, PathsOfExactly1024BytesAreTakenAndLongerOnesRefusedOnCreateAndOpen) {
    for (const int32_t task : {TWV_TASK_PRICE, TWV_TASK_QUERY}) {
        for (const size_t length : {size_t{1024}, size_t{1025}}) {
            SCOPED_TRACE(std::to_string(task) + " " + std::to_string(length));
            std::string path = (dir / "").string();
            path += std::string(length - path.size(), 'c');
            reset(*state, task);
            state->stmtTexts.cubeName = path.data();
            qovt::clearHostRecords();
            const int32_t rc = TwvOpenCubeDesc(state.get());
            if (length == 1025) {
                EXPECT_EQ(rc, 3000);
                EXPECT_EQ(notes(), std::vector<int32_t>{856});
            } else {
                /* the file system refuses a name this long: the store's own failure, never 856 */
                EXPECT_FALSE(noted(856));
                EXPECT_EQ(state->cubeDesc.pathLength, 1024);
            }
            closeStore(*state);
        }
    }
    /* a PRICE run without a grid file path opens nothing; no cube name at all is 133 */
    reset(*state, TWV_TASK_PRICE);
    state->options.filesPrefixLength = 0;
    EXPECT_EQ(TwvOpenCubeDesc(state.get()), 0);
    EXPECT_EQ(state->cubeDescStore.store, nullptr);
    reset(*state, TWV_TASK_QUERY);
    state->stmtTexts.cubeName = nullptr;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvOpenCubeDesc(state.get()), 3000);
    EXPECT_EQ(notes(), std::vector<int32_t>{133});
}

TEST_F(CubeDescTest, TheFrameTracesBeforeTheRangeCheckAndEndsTheRunOnAFailedWrite) {
    /* no descriptor open: 0 and nothing traced */
    state->debugFlag = 1;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReadWriteObject(state.get(), 31, 1), 0);
    EXPECT_TRUE(notes().empty());
    create(*state);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReadWriteObject(state.get(), 31, 1), 0);
    EXPECT_EQ(notes(), std::vector<int32_t>{545});
    EXPECT_EQ(argsOf(545), "READ UNKNOWN");
    for (const int32_t mode : {1, 8, 136}) EXPECT_EQ(TwvReadWriteObject(state.get(), 13, mode), 0);
    /* kind 4 is only read and written through the node items */
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 4, 1); }), 1012);
    EXPECT_TRUE(noted(275));
    /* reading a missing NNODES: 38 and 0; mode 136 with another kind reads */
    state->debugFlag = 0;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, 1), 0);
    EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, 136), 0);
    EXPECT_EQ(notes(), (std::vector<int32_t>{38, 38}));
    /* an item that cannot be written: 39 with its name, and the run ends with 1012 */
    faults.failItem = L"NNodes";
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, 8); }), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{39});
    EXPECT_EQ(argsOf(39).rfind("NNODES ", 0), 0u) << argsOf(39);
    EXPECT_EQ(state->cubeDesc.failed, 1);
}

/* The trace names each kind is shown by, and the operation word of each mode; the node items trace as MACHINENAMES. */
TEST_F(CubeDescTest, TheTraceNamesTheOperationAndTheKind) {
    struct Case {
        int32_t kind, mode;
        const char* shown;
    } cases[] = {
        {8, 1, "READ UIDEFAULTS"},    {9, 8, "WRITE CFDATES"},   {11, 136, "WRITE VERSION"},
        {21, 1, "READ COMPVARS"},     {26, 8, "WRITE ECONDATA"}, {4, 1, "READ MACHINENAMES"},
        {30, 136, "WRITE USERFILES"}, {31, 8, "WRITE UNKNOWN"},  {-1, 1, "READ UNKNOWN"},
    };
    for (const Case& c : cases) {
        qovt::clearHostRecords();
        TraceReadWriteObject(state.get(), c.kind, c.mode);
        EXPECT_EQ(notes(), std::vector<int32_t>{545});
        EXPECT_EQ(argsOf(545), c.shown);
    }
    /* the node-item reader of a cube of one node traces its set once, with the debug switch only */
    create(*state);
    state->cubeDesc.nodeCount = 0;
    for (const int32_t debug : {0, 1}) {
        state->debugFlag = debug;
        qovt::clearHostRecords();
        ASSERT_EQ(step([&] { TwvReadWriteMachineNames(state.get(), 1, 0); }), -1);
        EXPECT_EQ(argsOf(545), debug != 0 ? "READ MACHINENAMES" : "");
    }
}

class VersionTest : public CubeStoreTest {
protected:
    /* Read the VERSION of the descriptor at the cube path in a fresh QUERY run; the exit code (-1: none). */
    int32_t readVersion() {
        reset(*state, TWV_TASK_QUERY);
        if (TwvOpenCubeDesc(state.get()) != 0) return -2;
        return step([&] { TwvReadVersion(state.get()); });
    }
};

TEST_F(VersionTest, ACreatedDescriptorHoldsItsVersionServerVersionMarksAndCubeType) {
    create(*state);
    state->cubeKind = 1;
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "Version"), i32(175) + i32(502) + i32(128) + i32(1) + i32(0));
    EXPECT_EQ(readVersion(), -1);
    EXPECT_TRUE(notes().empty()) << "a current descriptor reads without notes";
    EXPECT_EQ(state->cubeDesc.version, 175);
    EXPECT_EQ(state->cubeKind, 1);
    closeStore(*state);

    /* a by-states cube with the by-positions bit is recorded as PRICE_BYPOS */
    std::filesystem::remove(cubePath);
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    state->cubeKind = 1;
    state->options.modeFlags |= 0x40000u;
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(i32At(item(cubePath, "Version"), 12), 3);
}

TEST_F(VersionTest, AnUnfinishedDescriptorIsRefusedByAnotherRunOnly) {
    create(*state);
    state->forcedCodePath = 1007;
    TwvCloseCubeDesc(state.get(), 1, 0);
    EXPECT_EQ(item(cubePath, "Version"), i32(175) + i32(502) + i32(128) + i32(0));
    /* the creating run (its store created here) reads it */
    state->taskKind = TWV_TASK_QUERY;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    state->cubeDesc.createdHere = 1;
    EXPECT_EQ(step([&] { TwvReadVersion(state.get()); }), -1);
    EXPECT_FALSE(noted(3914));
    state->cubeDesc.createdHere = 0;
    closeStore(*state);
    EXPECT_EQ(readVersion(), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{3914});
    /* a failed write of the run leaves the mark out too */
    closeStore(*state);
    std::filesystem::remove(cubePath);
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    state->cubeDesc.failed = 1;
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "Version").size(), 16u);
}

TEST_F(VersionTest, VersionsOutsideTheLayoutsThisBuildReadsAreRefused) {
    struct Case {
        int32_t version;
        int32_t code;
        std::vector<int32_t> notes;
    } cases[] = {
        {175, -1, {}},       {174, -1, {13}},    {172, -1, {13}},      {171, -1, {13}},     {22, -1, {13}},
        {21, {1012}, {655}}, {1, {1012}, {655}}, {176, {1012}, {655}}, {0, {1012}, {3920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        closeStore(*state);
        std::filesystem::remove(cubePath);
        writeStore(cubePath, {{"Version", i32(c.version) + i32(502) + i32(128) + i32(1) + i32(0)}});
        EXPECT_EQ(readVersion(), c.code);
        EXPECT_EQ(notes(), c.notes);
    }
    /* an unknown server version only warns */
    closeStore(*state);
    std::filesystem::remove(cubePath);
    writeStore(cubePath, {{"Version", i32(175) + i32(499) + i32(128) + i32(1) + i32(0)}});
    EXPECT_EQ(readVersion(), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{3915});
}

}  // namespace
