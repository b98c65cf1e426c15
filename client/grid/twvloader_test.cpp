/*
** The grid client's view of the loader: variable kinds, instrument
** variables by name (case-blind) and the instrument types copied in the
** loader's order with defaults, against the test loader instance of
** testlib/fakeloader.cpp.
*/
#include "client/grid/twvloader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/grid/twvloadertest.h"
#include "methods/qovrskrec.h"
#include "methods/sefraneslots.h"

namespace {

// The fixture backs the copied records with heap blocks: the pool's allocator has no captures, so
// it finds the test through pool.host, notes each block in blocks, and TearDown frees them
// together. Each test fills a FakeLoaderSpec, gets an instance for it and compares what the
// twvLoader functions return. An instance lives only until the next fakeLoaderInstance call, while
// records made from the pool last to the end of the test.
class PoolTest : public ::testing::Test {
protected:
    QOVPool pool{};
    std::vector<void*> blocks;
    void SetUp() override {
        pool.host = this;
        pool.alloc = [](QOVPool* p, uint64_t n, uint32_t) -> void* {
            void* b = std::calloc(1, n);
            static_cast<PoolTest*>(p->host)->blocks.push_back(b);
            return b;
        };
    }
    void TearDown() override {
        for (void* b : blocks) std::free(b);
    }
};

TEST_F(PoolTest, KindsAndInstrumentVariablesComeFromTheLoaderCaseBlind) {
    FakeLoaderSpec spec;
    spec.envVars = {{"RATE", 1}, {"Region", 2}};
    spec.instVars = {{"Currency", 2, 3}, {"Holding", 1, 0}};
    void* env = fakeLoaderInstance(spec);
    EXPECT_EQ(twvLoaderVarKind(env, "rate", 4), 1);
    EXPECT_EQ(twvLoaderVarKind(env, "REGION", 6), 2);
    // A leading part of a known name is no match: RAT must not find RATE.
    EXPECT_EQ(twvLoaderVarKind(env, "RAT", 3), -1);
    EXPECT_EQ(twvLoaderVarKind(nullptr, "RATE", 4), -1);
    int32_t kind = 0, length = 0;
    char spelled[33];
    ASSERT_EQ(twvLoaderInstVar(env, "CURRENCY", 8, &kind, &length, spelled), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(spelled, "Currency");
    EXPECT_EQ(twvLoaderInstVar(env, "InstSource", 10, &kind, &length, nullptr), 0);
}

TEST_F(PoolTest, InstrumentTypesAreCopiedInTheLoadersOrderWithTheirDefaults) {
    FakeLoaderSpec spec;
    // Coupon and Rating carry a numeric and a character default; Issuer's type 3 is neither. SENS
    // has no variables and its quad flag set.
    spec.types = {{"BOND", {{"Coupon", 1, 8, 0.05, ""}, {"Rating", 2, 4, 0, "AAA"}, {"Issuer", 3, 20, 0, ""}}, 0},
                  {"SENS", {}, 1}};
    void* env = fakeLoaderInstance(spec);
    TwvLoaderType* types = nullptr;
    int32_t count = 0;
    ASSERT_EQ(twvLoaderInstTypes(env, &pool, &types, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(types[0].name, "BOND");
    EXPECT_EQ(types[0].nameLength, 4);
    ASSERT_EQ(types[0].varCount, 3);
    EXPECT_STREQ(types[0].vars[0].name, "Coupon");
    EXPECT_EQ(types[0].vars[0].isChar, 0);
    EXPECT_EQ(types[0].vars[0].number, 0.05);
    EXPECT_STREQ(types[0].vars[1].name, "Rating");
    EXPECT_EQ(types[0].vars[1].isChar, 1);
    // The text is counted, not the declared length: AAA gives 3 although Rating is 4 long.
    EXPECT_EQ(types[0].vars[1].textLength, 3);
    /* a variable of another kind has no default but keeps its place */
    EXPECT_EQ(types[0].vars[2].hasDefault, 0);
    EXPECT_EQ(types[0].vars[2].length, 20);
    EXPECT_EQ(types[1].quadFlag, 1);
    EXPECT_EQ(types[1].varCount, 0);
    // types and count still hold the first result here, so the checks below show that an empty
    // list resets both.
    env = fakeLoaderInstance(FakeLoaderSpec{});
    EXPECT_EQ(twvLoaderInstTypes(env, &pool, &types, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(types, nullptr);
}

}  // namespace
