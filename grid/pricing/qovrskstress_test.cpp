/*
** The thread's scenario walk over a cube: the cube's own scenario list
** when it keeps one, the added scenarios otherwise, over and over.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/pricing/qovrsk.h"

namespace {

/* Four added scenarios A..D and three of cube 1's own, X and Y in its second node, Z in its fourth. */
struct WalkFixture {
    CpnScenario added[4]{};
    CpnScenario own[3]{};
    ScenarioNode nodes[4]{};
    ScenarioNode empty[2]{};
    ScenarioNode* lists[2] = {nullptr, nullptr};
    CubeCtx cubes[2]{};
    QovrskPrivate q{};
    ThreadCtx t{};
    WalkFixture() {
        static const char* const addedNames[4] = {"A", "B", "C", "D"};
        static const char* const ownNames[3] = {"X", "Y", "Z"};
        for (int32_t i = 0; i < 4; ++i) {
            added[i].name = addedNames[i];
            added[i].nameLength = 1;
            added[i].steps = i + 1;
            added[i].active = 1;
            added[i].next = i < 3 ? &added[i + 1] : nullptr;
        }
        for (int32_t i = 0; i < 3; ++i) {
            own[i].name = ownNames[i];
            own[i].nameLength = 1;
            own[i].steps = 10;
            own[i].active = 1;
        }
        own[0].next = &own[1];
        /* cube 1: an empty node, {X, Y}, an empty node, {Z} */
        nodes[0] = ScenarioNode{nullptr, &nodes[1]};
        nodes[1] = ScenarioNode{&own[0], &nodes[2]};
        nodes[2] = ScenarioNode{nullptr, &nodes[3]};
        nodes[3] = ScenarioNode{&own[2], nullptr};
        /* cube 0: two nodes without scenarios */
        empty[0] = ScenarioNode{nullptr, &empty[1]};
        empty[1] = ScenarioNode{nullptr, nullptr};
        q.shape.cubeCount = 2;
        q.cubes = cubes;
        q.addedScenarios = &added[0];
        t.owner = &q;
    }
    /* The names of the walk's first n scenarios on cube ("-" for none). */
    std::string walk(int32_t cube, int32_t n) {
        std::string names;
        CpnScenario* out = &added[3];
        CpnScenario* s = ScenIterInit(&t, &out, cube);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out, s) << "the scenario given is stored in out";
            names += s != nullptr ? std::string(s->name, static_cast<size_t>(s->nameLength)) : "-";
            s = ScenIncrementIter(&t, &out);
        }
        return names;
    }
};

/*
** The walk order: a cube's own list node by node (skipping nodes without
** scenarios), then the added scenarios, which then repeat; a cube without
** a list of its own, one whose nodes carry no scenario, a cube out of
** range and a node without per-cube lists at all walk the added
** scenarios round and round. ScenIterCount is what a walk gives before it
** repeats.
*/
TEST(ScenarioWalk, ACubesOwnListComesFirstAndTheAddedScenariosRepeatOtherwise) {
    struct Case {
        const char* what;
        bool lists;                 /* the node keeps per-cube lists */
        bool ownOnCube0;            /* cube 0's list holds only empty nodes */
        int32_t cube;
        const char* order;          /* the first 11 scenarios of the walk */
        int32_t count;
    } cases[] = {
        {"no per-cube lists", false, false, 0, "ABCDABCDABC", 4},
        {"a cube without a list", true, false, 0, "ABCDABCDABC", 4},
        {"a list of empty nodes", true, true, 0, "ABCDABCDABC", 4},
        {"a cube with its own list", true, true, 1, "XYZABCDABCD", 3},
        {"a cube past the last", true, true, 2, "ABCDABCDABC", 4},
        {"a negative cube", true, true, -1, "ABCDABCDABC", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WalkFixture f;
        f.lists[0] = c.ownOnCube0 ? &f.empty[0] : nullptr;
        f.lists[1] = &f.nodes[0];
        f.q.cubeScenarios = c.lists ? f.lists : nullptr;
        EXPECT_EQ(f.walk(c.cube, 11), c.order);
        EXPECT_EQ(ScenIterCount(&f.q, c.cube), c.count);
    }
}

/* The walk's node and name while it goes: the cube's node that holds the scenario, none among the added ones. */
TEST(ScenarioWalk, TheNamesGiveTheWalksNodeAndScenario) {
    WalkFixture f;
    f.lists[1] = &f.nodes[0];
    f.q.cubeScenarios = f.lists;
    ScenarioNode* node = &f.empty[0];
    const char* name = "?";
    int32_t length = -1;
    ScenIterGetNames(nullptr, &node, &name, &length);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0);
    struct Step {
        const ScenarioNode* node;
        const char* name;
    } const steps[] = {{&f.nodes[1], "X"}, {&f.nodes[1], "Y"}, {&f.nodes[3], "Z"}, {nullptr, "A"}, {nullptr, "B"}};
    ScenIterInit(&f.t, nullptr, 1);
    for (const Step& s : steps) {
        ScenIterGetNames(&f.t, &node, &name, &length);
        EXPECT_EQ(node, s.node) << s.name;
        ASSERT_EQ(length, 1);
        EXPECT_EQ(std::string(name, 1), s.name);
        ScenIncrementIter(&f.t, nullptr);
    }
}

/* Without any scenario the walk gives none from its start on, and no names. */
TEST(ScenarioWalk, WithoutScenariosTheWalkGivesNone) {
    WalkFixture f;
    f.q.addedScenarios = nullptr;
    f.lists[0] = &f.empty[0];
    f.q.cubeScenarios = f.lists;
    EXPECT_EQ(f.walk(0, 3), "---");
    EXPECT_EQ(ScenIterCount(&f.q, 0), 0);
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 0), 0);
    ScenarioNode* node = &f.empty[0];
    const char* name = "?";
    int32_t length = -1;
    ScenIterGetNames(&f.t, &node, &name, &length);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ScenIterInit(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(ScenIncrementIter(nullptr, nullptr), nullptr);
}

/* The active steps of one walk: inactive scenarios leave theirs out, each scenario counts once. */
TEST(ScenarioWalk, ActiveStepsCountEachScenarioOfTheWalkOnce) {
    WalkFixture f;
    f.added[1].active = 0;                       /* A 1 + C 3 + D 4 */
    f.own[1].active = 0;                         /* X 10 + Z 10 */
    f.lists[1] = &f.nodes[0];
    f.q.cubeScenarios = f.lists;
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 0), 8);
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 1), 20);
    f.q.cubeScenarios = nullptr;
    EXPECT_EQ(ScenIterActiveSteps(&f.q, 1), 8);
}

}  // namespace
