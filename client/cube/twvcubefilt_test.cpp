/*
** The cross-class filter of the OPTIONS object: the filter for all cubes a
** pricing run gives is stored and read back by a later run into an equal
** filter; a JOIN drops it; descriptors older than the filter hold none; and
** damaged filter bytes end the read with a message and a code.
*/
#include <cstring>
#include <random>

#include "client/cube/cubetest.h"
#include "client/cube/twvcubekinds.h"
#include "client/query/twvccfilt.h"
#include "oldlayout.h"

namespace {

using namespace cubetest;

class CubeFilterTest : public CubeStoreTest {
  protected:
    /* A pending CCFILTER statement for all cubes: Desk IN (FX, ''), Region NOTIN (EU) and a WHERE text. */
    void pendingFilter(RGRDStr& s) {
        CCFilterData* d = nullptr;
        ASSERT_EQ(TwvAllocateCCFilterData(&s, 2, 3, &d), QOV_OK);
        const char* names[2] = {"Desk", "Region"};
        const char* values[3] = {"FX", "", "EU"};
        for (int32_t i = 0; i < 2; ++i) d->names[i] = const_cast<char*>(names[i]);
        for (int32_t v = 0; v < 3; ++v) d->values[v] = const_cast<char*>(values[v]);
        d->modes[0] = TWV_CCF_IN;
        d->modes[1] = TWV_CCF_NOTIN;
        d->perName[0] = 2;
        d->perName[1] = 1;
        d->first[1] = 2;
        d->where = const_cast<char*>("Rating > 1");
        d->whereLength = 10;
        TwvFilterState* f = twvFilterState(&s);
        f->pendingHead = f->pendingTail = d;
        f->allCubesStmt = 1;
    }
    static std::string shown(const CCFilterData* d) {
        if (d == nullptr) return "none";
        std::string s = std::to_string(d->cube) + ":" + std::string(d->where != nullptr ? d->where : "") + "|";
        for (int32_t i = 0; i < d->nameCount; ++i) {
            s += std::string(d->names[i]) + (d->modes[i] == TWV_CCF_IN ? " IN[" : " NOTIN[");
            for (int32_t v = 0; v < d->perName[i]; ++v) s += std::string(v > 0 ? "," : "") + d->values[d->first[i] + v];
            s += "] ";
        }
        return s;
    }
    /* The Options item of a pricing run with the pending filter. */
    std::string written() {
        reset(*state, TWV_TASK_PRICE);
        pendingFilter(*state);
        create(*state);
        EXPECT_EQ(step([&] { EXPECT_EQ(ReadWriteOptions(state.get(), TWV_CUBEOBJ_WRITE, 0), 0); }), -1);
        EXPECT_EQ(notes(), (std::vector<int32_t>{2103, 498}));
        TwvCloseCubeDesc(state.get(), 1, 1);
        return item(cubePath, "Options");
    }
    /* A later run of task reading a descriptor whose Options item is options; the step's code. */
    int32_t readBack(const std::string& options, int32_t task, int32_t version = 175) {
        closeStore(*state);
        std::filesystem::remove(cubePath);
        writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}, {"Options", options}});
        reset(*state, task);
        EXPECT_EQ(TwvOpenCubeDesc(state.get()), 0);
        return step([&] {
            TwvReadVersion(state.get());
            state->cubeDesc.version = version;
            ReadWriteOptions(state.get(), TWV_CUBEOBJ_READ, 0);
        });
    }
    /* The stored form of the pending filter, as field 17 holds it. */
    static std::string field17() {
        return text("Rating > 1") + i32(2) + i32(3) + text("FX") + text("") + text("EU") + text("Desk") + i32(1) +
               i32(2) + i32(0) + text("Region") + i32(0) + i32(1) + i32(2);
    }
};

TEST_F(CubeFilterTest, APricingRunsFilterForAllCubesIsReadBackByALaterRun) {
    const std::string op = written();
    const size_t at = op.find(field17());
    ASSERT_NE(at, std::string::npos) << "field 17 holds the filter as stored";
    EXPECT_EQ(i32At(op, at + field17().size()), 0) << "the sub-cube count follows";
    struct Case {
        const char* name;
        int32_t task;
        int32_t version; /* below 175 the item is written in that version's layout */
        std::string filter;
        std::vector<int32_t> notes;
    };
    const Case cases[] = {
        {"a fresh QUERY run", TWV_TASK_QUERY, 175, "-1:Rating > 1|Desk IN[FX,] Region NOTIN[EU] ", {}},
        {"a JOIN keeps its own", TWV_TASK_JOIN, 175, "none", {2101}},
        {"the oldest layout with a filter", TWV_TASK_QUERY, 67, "-1:Rating > 1|Desk IN[FX,] Region NOTIN[EU] ", {}},
        {"a layout before filters", TWV_TASK_QUERY, 66, "none", {}},
    };
    for (const Case& c : cases) {
        std::string bytes = op;
        if (c.version < 175) {
            /* the same block and filter in the older layout, which has no field after the settings it lacks */
            qovt::OldOptions old;
            old.block = op.substr(0, 672);
            old.filter = field17();
            bytes = qovt::oldOptionsItem(c.version, old);
        }
        EXPECT_EQ(readBack(bytes, c.task, c.version), -1) << c.name << ::testing::PrintToString(notes());
        EXPECT_EQ(notes(), c.notes) << c.name;
        EXPECT_EQ(shown(TwvStoredCCFilter(state.get())), c.filter) << c.name;
        EXPECT_EQ(state->gridClient.items.parentBaseCell, nullptr) << c.name << ": the sub-cube count was read in step";
    }
    /* a run that read the filter and writes the cube again stores it again */
    ASSERT_EQ(readBack(op, TWV_TASK_QUERY), -1);
    closeStore(*state);
    std::filesystem::remove(cubePath);
    CCFilterData* kept = twvFilterState(state.get())->stored;
    reset(*state, TWV_TASK_STRESS);
    twvFilterState(state.get())->stored = kept;
    pendingFilter(*state);
    create(*state);
    state->taskKind = TWV_TASK_STRESS;
    EXPECT_EQ(step([&] { ReadWriteOptions(state.get(), TWV_CUBEOBJ_WRITE, 0); }), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{498}) << "a STRESS run stores the filter it read, not its statement";
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_NE(item(cubePath, "Options").find(field17()), std::string::npos);
}

TEST_F(CubeFilterTest, EveryDamagedFilterEndsWithAMessageAndACode) {
    const std::string op = written();
    const size_t at = op.find(field17());
    ASSERT_NE(at, std::string::npos);
    const size_t length = field17().size();
    std::mt19937 random(103);
    int32_t refused = 0;
    for (int32_t m = 0; m < 300; ++m) {
        std::string bytes = op;
        const size_t word = at + 4 * (random() % (length / 4));
        const int32_t kinds[] = {-1, 0, 1, 7, 1 << 20, INT32_MAX, INT32_MIN, static_cast<int32_t>(random())};
        const int32_t value = kinds[m % 8];
        if (m % 10 == 9) {
            bytes.resize(at + random() % length); /* cut inside the filter */
        } else {
            std::memcpy(bytes.data() + word, &value, 4);
        }
        const int32_t code = readBack(bytes, TWV_TASK_QUERY);
        SCOPED_TRACE("mutation " + std::to_string(m) + " code " + std::to_string(code));
        if (code == -1) continue; /* the bytes still spell a filter (a value text, a count that fits) */
        ++refused;
        EXPECT_TRUE(code == 1012 || code == 1016);
        EXPECT_TRUE(noted(432) || noted(441)) << ::testing::PrintToString(notes());
    }
    EXPECT_GT(refused, 150);
}

}  // namespace
