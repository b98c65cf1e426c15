/*
** Tests of the scenario-horizon lookup: scenario numbering by first
** addition without regard to case or trailing blanks, state numbering in
** key order, horizon dates kept as whole days, repeated horizons in a set,
** the lookups without a name tree or a pair tree, repeated keys costing no
** allocation, and eight threads reading one numbered lookup.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qovext.h"
#include "qovrscen.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

// A multiple of 8, so the tail follows the name directly with no padding between them.
constexpr int32_t kKey = 8;

/* A scenario entry with a name of kKey bytes. */
struct Entry {
    char          name[kKey];
    ScenEntryTail tail;
};
// The lookup finds the tail by rounding the key length up to 8 bytes. The struct must place it at
// the same offset, or the scenario index would be written elsewhere.
static_assert(offsetof(Entry, tail) == 8);

// Pads with blanks because the lookup copies all kKey bytes as the key. The name may have at most
// kKey characters.
Entry entry(const char* name) {
    Entry e{};
    memset(e.name, ' ', kKey);
    memcpy(e.name, name, strlen(name));
    return e;
}

class ScenLookup : public ::testing::Test {
protected:
    qovt::Kernel k;
    // CreateScenHorizLookup takes its kernel from the global Exported_QOVHandle and returns null
    // without one, so a handle is bound for the whole test.
    qovt::BoundHandle bound{k.h};
    ScenHorizLookup* l = nullptr;
    // Runs before the members are destroyed, so the lookup goes while the kernel is still there. A
    // null lookup is accepted.
    void TearDown() override { DestroyScenHorizLookup(l); }
};

TEST_F(ScenLookup, ScenariosAndPairsAreNumberedInOrder) {
    l = CreateScenHorizLookup(nullptr, kKey, SCEN_HORIZ_NUMBER);
    ASSERT_NE(l, nullptr);
    // The lookup keeps pointers to these entries and writes their indexes, so they must stay in
    // place while it is used.
    Entry b = entry("B"), a = entry("a"), b2 = entry("b");
    EXPECT_EQ(AddScenToLookup(l, &b), &b);
    EXPECT_EQ(AddScenToLookup(l, &a), &a);
    EXPECT_EQ(AddScenToLookup(l, &b2), &b) << "case-blind: the first entry keeps the name";
    // Indexes follow the order of addition, not of names: B came first and has 0, although A sorts
    // before it.
    EXPECT_EQ(b.tail.scenarioIndex, 0);
    EXPECT_EQ(a.tail.scenarioIndex, 1);
    // Added out of key order, so the numbering below can only come from the sorted tree: (0,3),
    // (0,7), (1,5) become 0, 1, 2.
    EXPECT_EQ(AddScenHorizonToLookup(l, 1, 5, 0), 0);
    EXPECT_EQ(AddScenHorizonToLookup(l, 0, 7, 0), 0);
    EXPECT_EQ(AddScenHorizonToLookup(l, 0, 3, 0), 0);
    EXPECT_EQ(AddScenHorizonToLookup(l, 0, 3, 0), -1);
    SetScenHorizonStateIndexes(l);
    struct Case { int32_t scen, horizon, state; };
    // The last case asks for horizon 3, which exists under scenario 0 but not under 1: both parts
    // of the key must match.
    for (const Case& c : {Case{0, 3, 0}, Case{0, 7, 1}, Case{1, 5, 2}, Case{1, 3, -1}})
        EXPECT_EQ(GetStateIdxByHoriz(l, c.scen, c.horizon, 0), c.state) << c.scen << "," << c.horizon;
    EXPECT_EQ(GetScenIdx(l, "A", 1), 1);
    EXPECT_EQ(GetScenIdx(l, "b  ", 3), 0) << "trailing blanks do not count";
    EXPECT_EQ(GetScenIdx(l, "C", 1), -1);
    EXPECT_EQ(GetScenIdx(l, "A", 0), -1);
    EXPECT_EQ(GetScenIdx(l, "A        ", kKey + 1), -1) << "longer than the key length";
    EXPECT_EQ(GetScenIdx(nullptr, "A", 1), -1);
    // The lookup does not know the size of the output, so the caller provides one element per
    // pair, here three.
    int32_t all[3] = {};
    GetAllScenHoriz(l, all);
    EXPECT_EQ(all[0], 3);
    EXPECT_EQ(all[1], 7);
    EXPECT_EQ(all[2], 5);
}

TEST_F(ScenLookup, DatesAreWholeDaysAndARepeatedHorizonEndsASet) {
    l = CreateScenHorizLookup(nullptr, kKey, SCEN_HORIZ_DATE);
    ASSERT_NE(l, nullptr);
    const double dates[] = {200, 100.9, 100.2, 300};
    // The numbers may be null since only the dates are read under this kind. 200 and 100 go in,
    // 100.2 truncates to 100 again and stops the loop before 300.
    EXPECT_EQ(AddHorizonSetToLookup(l, 4, nullptr, dates, 0), -2) << "100.2 repeats 100";
    SetScenHorizonStateIndexes(l);
    // The query is truncated like the stored dates, so 100.5 finds 100, which sorts before 200 and
    // has state 0.
    EXPECT_EQ(GetStateIdxByHoriz(l, 0, -1, 100.5), 0);
    EXPECT_EQ(GetStateIdxByHoriz(l, 0, -1, 200), 1);
    EXPECT_EQ(GetStateIdxByHoriz(l, 0, -1, 300), -1) << "the pairs after the repeat were not added";
    EXPECT_EQ(AddHorizonSetToLookup(l, 0, nullptr, dates, 1), 0);
}

TEST_F(ScenLookup, LookupsWithoutANameTreeOrAPairTree) {
    // Key length 0 leaves out the name tree, but pairs still work, as they need only a scenario
    // index.
    l = CreateScenHorizLookup(nullptr, 0, SCEN_HORIZ_NUMBER);
    ASSERT_NE(l, nullptr);
    Entry a = entry("A");
    EXPECT_EQ(AddScenToLookup(l, &a), nullptr);
    EXPECT_EQ(AddScenHorizonToLookup(l, 0, 4, 0), 0);
    SetScenHorizonStateIndexes(l);
    EXPECT_EQ(GetStateIdxByHoriz(l, 0, 4, 0), 0);
    // Destroyed by hand because l is about to be overwritten and TearDown frees only the last
    // lookup.
    DestroyScenHorizLookup(l);
    l = CreateScenHorizLookup(nullptr, kKey, SCEN_HORIZ_NONE);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(AddScenToLookup(l, &a), &a);
    // Does nothing without a pair tree, and the scenario index is unaffected.
    SetScenHorizonStateIndexes(l);
    EXPECT_EQ(GetScenIdx(l, "A", 1), 0);
    EXPECT_EQ(GetStateIdxByHoriz(l, 0, 4, 0), -1);
    // -2 for a missing tree, as opposed to -1 for a pair that is already there.
    EXPECT_EQ(AddScenHorizonToLookup(l, 0, 4, 0), -2);
}

TEST_F(ScenLookup, RepeatedScenariosAndPairsAllocateNothing) {
    l = CreateScenHorizLookup(nullptr, kKey, SCEN_HORIZ_NUMBER);
    ASSERT_NE(l, nullptr);
    Entry a = entry("A"), again = entry("a ");
    ASSERT_EQ(AddScenToLookup(l, &a), &a);
    ASSERT_EQ(AddScenHorizonToLookup(l, 0, 1, 0), 0);
    /* The first repeat builds the spare nodes; every later repeat reuses them. */
    ASSERT_EQ(AddScenToLookup(l, &again), &a);
    ASSERT_EQ(AddScenHorizonToLookup(l, 0, 1, 0), -1);
    // Taken once both spare nodes exist. Before the first repeat the size would still be due to
    // grow.
    const uint64_t bytes = l->pool->size(l->pool);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(AddScenToLookup(l, &again), &a);
        ASSERT_EQ(AddScenHorizonToLookup(l, 0, 1, 0), -1);
    }
    EXPECT_EQ(l->pool->size(l->pool), bytes);
    /* A new key takes the spare: still nothing allocated. */
    Entry b = entry("B");
    // The insertion consumes the spare, so a repeat after this one would have to allocate again.
    ASSERT_EQ(AddScenToLookup(l, &b), &b);
    ASSERT_EQ(AddScenHorizonToLookup(l, 1, 1, 0), 0);
    EXPECT_EQ(l->pool->size(l->pool), bytes);
}

TEST_F(ScenLookup, EightThreadsReadOneNumberedLookup) {
    constexpr int kScen = 40, kHoriz = 12;
    l = CreateScenHorizLookup(nullptr, kKey, SCEN_HORIZ_NUMBER);
    ASSERT_NE(l, nullptr);
    std::vector<Entry> entries;
    entries.reserve(kScen);
    // All entries are in the vector before the first is registered, so their addresses no longer
    // change. Names run from S40 down to S1, so index s belongs to the name S(40 - s).
    for (int s = 0; s < kScen; ++s) entries.push_back(entry(("S" + std::to_string(kScen - s)).c_str()));
    for (int s = 0; s < kScen; ++s) {
        ASSERT_EQ(AddScenToLookup(l, &entries[s]), &entries[s]);
        // Horizons go in from 120 down to 10, against the key order that the state numbers must
        // follow.
        for (int h = kHoriz; h > 0; --h) ASSERT_EQ(AddScenHorizonToLookup(l, s, 10 * h, 0), 0);
    }
    // Numbering writes to the pair nodes, so it is finished before the readers start. The lookups
    // they make build their keys on their own stacks.
    SetScenHorizonStateIndexes(l);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&, r] {
            for (int round = 0; round < 50; ++round)
                for (int s = 0; s < kScen; ++s) {
                    // Lower case on purpose, so that each lookup also goes through the case
                    // folding.
                    std::string name = "s" + std::to_string(kScen - s);
                    if (GetScenIdx(l, name.c_str(), static_cast<int32_t>(name.size())) != s) ++wrong;
                    // Ranges over 1 to 12 and shifts with thread and round, so the threads ask for
                    // different pairs at the same time.
                    int h = 1 + (s + r + round) % kHoriz;
                    // Each scenario owns 12 consecutive states: scenario 2 with horizon 30 (h = 3)
                    // has state 2 * 12 + 3 - 1 = 26.
                    if (GetStateIdxByHoriz(l, s, 10 * h, 0) != s * kHoriz + h - 1) ++wrong;
                    // The stored horizons are multiples of 10, so one more is never found.
                    if (GetStateIdxByHoriz(l, s, 10 * h + 1, 0) != -1) ++wrong;
                }
        });
    // All readers are joined before the count is checked, so no mismatch can be added afterwards.
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
