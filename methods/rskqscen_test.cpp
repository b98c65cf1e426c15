/*
** Tests of the query-scenario lookups: full and partial keys with their
** tie-breaks, trailing blanks, the rebuild rule, removal of dynamic
** scenarios; the result sets of the cubes by name or number.
*/
#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"
#include "rskqscen.h"

namespace rskt {
namespace {

// Calls the lookups by number through rt: 119 appends scenarios, 118 rebuilds the lookups, 116
// finds a scenario, 104 takes one out, 120 removes dynamic ones and 117 finds a result set. A test
// fills the list with add first, since a find answers from the lookups of the last update and not
// from the list itself.
class QueryScen : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        ASSERT_EQ(importImage(fullStore(131)), 0);
    }
    /* n scenarios (name, version, result set) appended and the lookups rebuilt under id. */
    std::vector<QueryScenario*> add(const std::vector<std::array<const char*, 3>>& names, int32_t id = 1) {
        QueryScenario* first = nullptr;
        // The call hands back the first of the new scenarios; the loop below reaches the others
        // through next, so a list of n names takes n steps.
        EXPECT_EQ(rt<QovStatus (*)(void**, int32_t, QueryScenario**)>(119)(runtime(), static_cast<int32_t>(names.size()),
                                                                          &first),
                  0);
        std::vector<QueryScenario*> out;
        for (const auto& n : names) {
            // The limit of 33 leaves 32 characters and the terminator; a longer name would be cut
            // without notice.
            snprintf(first->name, 33, "%s", n[0]);
            snprintf(first->version, 33, "%s", n[1]);
            snprintf(first->resultSet, 33, "%s", n[2]);
            // Two columns for each scenario make firstColumn predictable: the fifth one starts at
            // 4 * 2 = 8.
            first->columns = 2;
            out.push_back(first);
            first = first->next;
        }
        uint8_t rebuilt = 0;
        // An update under the id of the last one does nothing while the list is unchanged, so a
        // second add within a test passes another id.
        EXPECT_EQ(update(id, &rebuilt), 0);
        return out;
    }
    QovStatus update(int32_t id, uint8_t* rebuilt) {
        return rt<QovStatus (*)(void**, int32_t, uint8_t*)>(118)(runtime(), id, rebuilt);
    }
    QueryScenario* find(const char* name, const char* version = nullptr, const char* set = nullptr) {
        auto text = [](const char* t) {
            DvxText v{};
            // The text points at the caller's characters without copying them, so they must
            // outlive the call.
            v.text = const_cast<char*>(t);
            v.length = v.capacity = t != nullptr ? static_cast<int64_t>(strlen(t)) : 0;
            return v;
        };
        DvxText n = text(name), v = text(version), s = text(set);
        // A version or set left out goes in as a null pointer, not as an empty text: the key is
        // then partial.
        return rt<QueryScenario* (*)(void**, const DvxText*, const DvxText*, const DvxText*, int32_t)>(116)(
            runtime(), &n, version != nullptr ? &v : nullptr, set != nullptr ? &s : nullptr, 0);
    }
};

TEST_F(QueryScen, PartialKeysFindOnlyWhatIsUnambiguous) {
    auto s = add({{"S1", "V1", "RS"}, {"S1", "V2", "RS"}, {"S2", "V", "A"}, {"S2", "V", "B"}, {"S3", "", ""}});
    EXPECT_EQ(find("S1", "V1", "RS"), s[0]);
    EXPECT_EQ(find("S1", "V2", "RS"), s[1]);
    EXPECT_EQ(find("S1", nullptr, "RS"), nullptr) << "two versions share name and result set";
    EXPECT_EQ(find("S1", "V2"), s[1]);
    EXPECT_EQ(find("S1"), nullptr) << "by name alone: different versions";
    EXPECT_EQ(find("S2", "V"), s[3]) << "the same name and version: the later one";
    EXPECT_EQ(find("S2"), s[3]);
    EXPECT_EQ(find("S2", nullptr, "a"), s[2]) << "result sets compare without regard to case";
    EXPECT_EQ(find("s3  "), s[4]) << "trailing blanks do not count";
    EXPECT_EQ(find("S1", "V1", "OTHER"), nullptr);
    // The name has 33 characters, one more than a scenario's name can hold here.
    EXPECT_EQ(find(std::string(33, 'S').c_str()), nullptr);
    EXPECT_EQ(s[0]->firstColumn, 0);
    EXPECT_EQ(s[4]->firstColumn, 8);
}

TEST_F(QueryScen, TheLookupsAreRebuiltOnlyWhenTheListChanged) {
    auto s = add({{"S1", "", "RS"}}, 7);
    // The 9 is neither answer, so the 0 expected below must have been written by the call.
    uint8_t rebuilt = 9;
    EXPECT_EQ(update(7, &rebuilt), 0);
    EXPECT_EQ(rebuilt, 0) << "the same id and no change";
    // Function 104 takes the scenario out of the lookups at once but leaves it in the list, which
    // is why the rebuild below brings it back.
    rt<void (*)(void**, QueryScenario*)>(104)(runtime(), s[0]);
    EXPECT_EQ(find("S1", nullptr, "RS"), nullptr);
    EXPECT_EQ(update(7, &rebuilt), 0);
    EXPECT_EQ(rebuilt, 1) << "a removal asks for a rebuild";
    EXPECT_EQ(find("S1", nullptr, "RS"), s[0]) << "still in the list";
}

TEST_F(QueryScen, DynamicPositionsCountFromTheFirstDynamicScenario) {
    auto s = add({{"L1", "", "RS"}, {"L2", "", "RS"}, {"D1", "", ""}, {"D2", "", ""}, {"D3", "", ""}});
    // The positions are rewritten in place to places in the whole list: D1 stands at 2, so 0
    // becomes 2 and 2 becomes 4, which are D1 and D3.
    int32_t positions[] = {0, 2};
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, int32_t*)>(120)(runtime(), 2, positions), 0);
    EXPECT_EQ(positions[0], 2);
    EXPECT_EQ(positions[1], 4);
    uint8_t rebuilt = 0;
    ASSERT_EQ(update(2, &rebuilt), 0);
    EXPECT_EQ(find("D1"), nullptr);
    EXPECT_EQ(find("D3"), nullptr);
    EXPECT_EQ(find("D2"), s[3]);
    EXPECT_EQ(find("L2", nullptr, "RS"), s[1]);
    // L1, L2 and D2 are left, so three positions equal the length of the list and the two leading
    // scenarios go as well.
    int32_t all[] = {0, 1, 2};
    ASSERT_EQ(rt<QovStatus (*)(void**, int32_t, int32_t*)>(120)(runtime(), 3, all), 0);
    ASSERT_EQ(update(3, &rebuilt), 0);
    EXPECT_EQ(find("L1", nullptr, "RS"), nullptr) << "as many positions as scenarios remove them all";
}

TEST_F(QueryScen, ResultSetsAreFoundByCubeAndNameWithTheirPositions) {
    testNodeSetCubes(node, 2, 131);
    StressResultSet sets[4] = {};
    const char* names[4] = {"A", "B", "A", "B"};
    for (int32_t i = 0; i < 4; ++i) snprintf(sets[i].name, 33, "%s", names[i]);
    /* cube 0: A, B, A again (the first one counts); cube 1: B */
    sets[0].next = &sets[1];
    sets[1].next = &sets[2];
    StressResultSet* lists[2] = {&sets[0], &sets[3]};
    QovrskPrivate q{};
    q.resultSets = lists;
    // q and the sets live on this test's stack; the entry is cleared at the end so that TearDown
    // does not meet a dangling pointer.
    runtime()[QRI_W_COMPUTE] = &q;
    auto findSet = [&](int32_t number, const char* name, int32_t* position) {
        DvxText t{};
        t.text = const_cast<char*>(name);
        t.length = t.capacity = name != nullptr ? static_cast<int64_t>(strlen(name)) : 0;
        return rt<void* (*)(void**, int32_t, const DvxText*, int32_t*)>(117)(runtime(), number, name != nullptr ? &t : nullptr,
                                                                             position);
    };
    int32_t at = 7;
    EXPECT_EQ(findSet(0, "A", &at), nullptr) << "no lookup before the first update";
    EXPECT_EQ(at, 7);
    // The update inside add builds the result-set lookup too, from the lists hung on q.
    add({{"S1", "", ""}});
    const std::string longName(40, 'A');
    // A miss writes -1 to the position, unlike the call before the first update, which left the 7
    // alone.
    const struct {
        int32_t number;
        const char* name;
        const StressResultSet* found;
        int32_t position;
    } cases[] = {{0, "A", &sets[0], 0}, {0, "b  ", &sets[1], 1}, {1, "B", &sets[3], 0},
                 {1, "A", nullptr, -1}, {0, nullptr, nullptr, -1}, {0, longName.c_str(), nullptr, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(findSet(c.number, c.name, &at), c.found) << c.number << " " << (c.name ? c.name : "none");
        EXPECT_EQ(at, c.position) << c.number << " " << (c.name ? c.name : "none");
    }
    /* in index mode the number alone finds the first result set of the cube */
    q.indexMode = 1;
    StressResultSet extra{};
    sets[2].next = &extra;
    add({{"S2", "", ""}}, 2);
    // No set of cube 1 is called ANY: the name is ignored in index mode, and a null name works as
    // well.
    EXPECT_EQ(findSet(1, "ANY", &at), &sets[3]);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(findSet(0, nullptr, &at), &sets[0]);
    runtime()[QRI_W_COMPUTE] = nullptr;
}

}  // namespace
}  // namespace rskt
