/*
** The counterparty description items of the descriptor: a price run's
** column and score descriptions as stored bytes, read back by a later run,
** the scores a STRESS run adds from its environment, what is written
** without descriptions, and the refusal of a count the item cannot hold.
*/
#include <cmath>
#include <cstring>

#include "client/cube/twvcubekinds.h"
#include "client/grid/twvcpty.h"
#include "cubetest.h"
#include "client/front/twvenv.h"
#include "methods/sefraneslots.h"

namespace {

using namespace cubetest;

constexpr int32_t kCptyVars = 23, kCptyOutVars = 24;

NameInfo info(const char* name, int32_t kind, int32_t length, int32_t offset) {
    NameInfo r{};
    std::memcpy(r.name, name, std::strlen(name));
    r.kind = static_cast<uint8_t>(kind);
    r.attr[0] = length;
    r.attr[1] = offset;
    r.attr[4] = 7;   /* the sender's output index: not stored */
    return r;
}

/* The environment of the STRESS run: the score PD it already had and LGD, a new one, and an array of named scores. */
twvrec::RfVarSpec gVars[4] = {};
twvrec::ArraySpec gArray{};
twvrec::ArrayElement gElements[2] = {};
int32_t getVars(void**, twvrec::RfVarSpec** out) {
    *out = &gVars[0];
    return 0;
}
twvrec::ArraySpec* findArray(void**, const char* name, int32_t len) {
    return len == 5 && std::memcmp(name, "TERMS", 5) == 0 ? &gArray : nullptr;
}
void setUpEnvironment() {
    const char* names[4] = {"PD", "RATING", "LGD", "TERMS"};
    const int32_t types[4] = {902, 1, 902, 902};
    for (int32_t i = 0; i < 4; ++i) {
        gVars[i] = {};
        std::strcpy(gVars[i].name, names[i]);
        gVars[i].typeCode = types[i];
        gVars[i].next = i < 3 ? &gVars[i + 1] : nullptr;
    }
    std::strcpy(gArray.name, "TERMS");
    gArray.elementCount = 2;
    std::strcpy(gElements[0].name, "PD1Y");
    std::strcpy(gElements[1].name, "PD5Y");
    gArray.elements = gElements;
}

class CptyDescItems : public CubeStoreTest {
protected:
    NameInfo columns[3] = {info("CPTYTYPE", 0, 8, 0), info("CPTYID", 0, 8, 8), info("RATING", 1, 8, 16)};
    NameInfo scores[1] = {info("PD", 1, 8, 0)};
    TwvCptyState cpty{};
    void* words[SEFRANE_INSTANCE_WORDS] = {};

    /* A PRICE run with the three columns and the one score writes both items and closes the descriptor. */
    void writeCube(bool withScores = true) {
        reset(*state, TWV_TASK_PRICE);
        cpty.info = columns;
        cpty.count = 3;
        cpty.outVars = withScores ? scores : nullptr;
        cpty.outCount = withScores ? 1 : 0;
        state->cptyState = &cpty;
        state->options.cptyCount = 3;
        create(*state);
        EXPECT_EQ(step([&] {
                      TwvReadWriteObject(state.get(), kCptyVars, 8);
                      TwvReadWriteObject(state.get(), kCptyOutVars, 8);
                      xexit(0, 0);
                  }),
                  0)
            << ::testing::PrintToString(notes());
        TwvCloseCubeDesc(state.get(), 1, 1);
    }
    /* A fresh run of the task kind with the stored cube open, both items read. */
    int32_t readCube(int32_t task) {
        reset(*state, task);
        setUpEnvironment();
        words[59] = reinterpret_cast<void*>(&getVars);
        words[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(&findArray);
        state->riskEnv = words;
        if (TwvOpenCubeDesc(state.get()) != 0) return -2;
        return step([&] {
            TwvReadVersion(state.get());
            TwvReadWriteObject(state.get(), kCptyVars, 1);
            TwvReadWriteObject(state.get(), kCptyOutVars, 1);
            xexit(0, 0);
        });
    }
};

std::string record(const char* name, int32_t kind, int32_t length, int32_t offset) {
    return text(name) + i32(kind) + i32(length) + i32(offset);
}

TEST_F(CptyDescItems, APriceRunsDescriptionsAreStoredAsTheyWereSentAndReadBackByAQuery) {
    writeCube();
    EXPECT_EQ(item(cubePath, "CPTYVARDESCS"),
              i32(3) + record("CPTYTYPE", 0, 8, 0) + record("CPTYID", 0, 8, 8) + record("RATING", 1, 8, 16));
    EXPECT_EQ(item(cubePath, "CPTYOUTVARDESCS"), i32(1) + record("PD", 1, 8, 0));
    state->cptyState = nullptr;
    ASSERT_EQ(readCube(TWV_TASK_QUERY), 0) << ::testing::PrintToString(notes());
    const TwvCptyState* c = state->cptyState;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->count, 3);
    EXPECT_EQ(state->counterpartyData.varCount, 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(c->info[i].name, columns[i].name);
        EXPECT_EQ(c->info[i].kind, columns[i].kind);
        EXPECT_EQ(c->info[i].attr[0], columns[i].attr[0]);
        EXPECT_EQ(c->info[i].attr[1], columns[i].attr[1]);
    }
    /* a QUERY takes the stored scores only */
    ASSERT_EQ(c->outCount, 1);
    EXPECT_STREQ(c->outVars[0].name, "PD");
    EXPECT_EQ(c->outVars[0].attr[0], 8);
}

/*
** A STRESS run on a cube without stored result sets adds the environment's
** scores the cube does not hold after the stored ones: LGD one number, the
** named array one number per element, each at the offset after the last.
*/
TEST_F(CptyDescItems, AStressRunAddsTheEnvironmentsNewScoresAfterTheStoredOnes) {
    writeCube();
    state->cptyState = nullptr;
    ASSERT_EQ(readCube(TWV_TASK_STRESS), 0) << ::testing::PrintToString(notes());
    const TwvCptyState* c = state->cptyState;
    ASSERT_NE(c, nullptr);
    struct Want { const char* name; int32_t length, offset; } want[] = {{"PD", 8, 0}, {"LGD", 8, 8}, {"PD1Y", 8, 16}, {"PD5Y", 8, 24}};
    ASSERT_EQ(c->outCount, 4);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(c->outVars[i].name, want[i].name);
        EXPECT_EQ(c->outVars[i].kind, 1);
        EXPECT_EQ(c->outVars[i].attr[0], want[i].length);
        EXPECT_EQ(c->outVars[i].attr[1], want[i].offset);
    }
    EXPECT_EQ(state->counterpartyData.outVars, c->outVars);
    /* a cube stored without scores: the STRESS run's are all the environment's, from offset 0 */
    closeStore(*state);
    std::filesystem::remove(cubePath);
    writeCube(false);
    EXPECT_EQ(item(cubePath, "CPTYOUTVARDESCS"), "") << "no scores, no item";
    state->cptyState = nullptr;
    ASSERT_EQ(readCube(TWV_TASK_STRESS), 0) << ::testing::PrintToString(notes());
    ASSERT_EQ(state->cptyState->outCount, 4);
    EXPECT_STREQ(state->cptyState->outVars[0].name, "PD");
    EXPECT_EQ(state->cptyState->outVars[0].attr[1], 0);
    EXPECT_EQ(state->cptyState->outVars[3].attr[1], 24);
}

TEST_F(CptyDescItems, ARunWithoutCounterpartiesWritesNeitherItemAndBadCountsAreRefused) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    EXPECT_EQ(step([&] {
                  EXPECT_EQ(TwvReadWriteObject(state.get(), kCptyVars, 8), 0);
                  EXPECT_EQ(TwvReadWriteObject(state.get(), kCptyOutVars, 8), 0);
                  xexit(0, 0);
              }),
              0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "CPTYVARDESCS"), "");
    EXPECT_EQ(item(cubePath, "CPTYOUTVARDESCS"), "");
    std::filesystem::remove(cubePath);

    struct Bad { const char* name; const char* key; std::string bytes; } bads[] = {
        {"a count beyond the item", "CPTYVARDESCS", i32(1000) + record("CPTYID", 0, 8, 0)},
        {"a negative count", "CPTYOUTVARDESCS", i32(-1)},
        {"a name beyond its field", "CPTYVARDESCS", i32(1) + text(std::string(40, 'N')) + i32(0) + i32(8) + i32(0)},
        {"a record cut short", "CPTYOUTVARDESCS", i32(2) + record("PD", 1, 8, 0) + text("LGD") + i32(1)},
        {"a negative offset", "CPTYVARDESCS", i32(1) + record("CPTYID", 0, 8, -8)},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        closeStore(*state);
        std::filesystem::remove(cubePath);
        writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}, {b.key, b.bytes}});
        EXPECT_EQ(readCube(TWV_TASK_QUERY), 1012);
        EXPECT_TRUE(noted(432)) << ::testing::PrintToString(notes());
    }
}

}  // namespace
