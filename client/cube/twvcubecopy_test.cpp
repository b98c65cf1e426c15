/*
** Tests of copying a cube's environment items from another descriptor into
** the open one (as a JOIN gives the joined cube its last sub-cube's
** environment): both items byte for byte through the fixed buffer, and a
** source that is missing or damaged leaving the open descriptor as it was.
*/
#include <cmath>

#include "cubetest.h"

namespace {

using namespace cubetest;

class CubeEnvCopyTest : public CubeStoreTest {
  protected:
    std::string source;

    void SetUp() override {
        CubeStoreTest::SetUp();
        source = (dir / "sub.rskcdesc").string();
    }
    /* Create the descriptor of a PRICE run at the cube path and copy from path; the copy's result. */
    int32_t copyInto(const std::string& path) {
        reset(*state, TWV_TASK_JOIN);
        state->taskKind = TWV_TASK_PRICE;
        EXPECT_EQ(TwvOpenCubeDesc(state.get()), 0);
        state->taskKind = TWV_TASK_JOIN;
        qovt::clearHostRecords();
        return TwvCopyEnvObject(state.get(), path.c_str());
    }
};

TEST_F(CubeEnvCopyTest, BothItemsAreCopiedByteForByteAndTheOpenDescriptorStaysTheRuns) {
    for (const size_t size : {size_t{0}, size_t{8096}, size_t{8097}, size_t{20000}}) {
        SCOPED_TRACE(size);
        std::string meta(size, '\0'), data(size / 2 + 3, '\0');
        for (size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<char>(i % 251);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
        std::filesystem::remove(source);
        writeStore(source, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)},
                            {"RiskMetastore", i64(static_cast<int64_t>(meta.size())) + meta},
                            {"RiskDatastore", i64(static_cast<int64_t>(data.size())) + data}});
        ASSERT_EQ(copyInto(source), 0) << ::testing::PrintToString(notes());
        EXPECT_EQ(state->taskKind, TWV_TASK_JOIN);
        EXPECT_STREQ(state->stmtTexts.cubeName, cubePath.c_str());
        EXPECT_EQ(std::string(state->cubeDesc.path, static_cast<size_t>(state->cubeDesc.pathLength)), cubePath);
        EXPECT_EQ(state->cubeDesc.createdHere, 1);
        EXPECT_EQ(state->cubeDesc.failed, 0);
        TwvCloseCubeDesc(state.get(), 1, 1);
        EXPECT_EQ(item(cubePath, "RiskMetastore"), i64(static_cast<int64_t>(meta.size())) + meta);
        EXPECT_EQ(item(cubePath, "RiskDatastore"), i64(static_cast<int64_t>(data.size())) + data);
        std::filesystem::remove(cubePath);
    }
}

TEST_F(CubeEnvCopyTest, AMissingOrDamagedSourceLeavesTheOpenDescriptorAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> items; /* none: no source at all */
        std::vector<int32_t> notes;
    } cases[] = {
        {"no source descriptor", {}, {401}},
        {"a source without its data store", {{"RiskMetastore", i64(3) + "abc"}}, {280}},
        {"a count past the item", {{"RiskMetastore", i64(30) + "abc"}, {"RiskDatastore", i64(0)}}, {282}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(source);
        if (!c.items.empty()) {
            auto items = c.items;
            items.insert(items.begin(), {"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)});
            writeStore(source, items);
        }
        EXPECT_EQ(copyInto(source), 1);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_NE(state->cubeDescStore.store, nullptr) << "the run's descriptor is still open";
        EXPECT_NE(state->cubeDescStore.itemExt, nullptr);
        EXPECT_STREQ(state->stmtTexts.cubeName, cubePath.c_str());
        EXPECT_EQ(state->taskKind, TWV_TASK_JOIN);
        /* the run's descriptor still takes writes */
        const char bytes[] = "x";
        EXPECT_EQ(TwvWriteEnvObjectBuf(state.get(), bytes, 1, 1), 0);
        TwvCloseCubeDesc(state.get(), 4, 1);
    }
}

}  // namespace
