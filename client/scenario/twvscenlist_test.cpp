/*
** Tests of the scenario list the grid mirrors: the delete requests by
** position, all and by key, the replacement in place, and the
** active-scenario request against the scripted General.
*/
#include "client/front/twvtavrel.h"
#include "scentest.h"

namespace {

class ScenList : public ScenTest {
protected:
    ScenarioState* s() { return state->scenState; }
    /* The scenarios of csv appended to the list. */
    void load(const std::string& csv) {
        Scenario* list = read(csv);
        TwvScenListAdd(state.get(), list);
        // TwvScenListAdd leaves the stress-state count alone, so it is added here. The walk covers
        // the whole list, so load expects an empty one; earlier scenarios would be counted twice.
        for (Scenario* sc = s()->scenarios; sc != nullptr; sc = sc->next) s()->stressStateCount += sc->baseline->horizonCount;
    }
    /* A list of names as the OUTPUT statement's options give them. */
    char** nameList(const std::vector<std::string>& names) {
        char** out = TwvGetListOfNames(state.get(), nullptr, SCEN_NAME_MAX + 1, static_cast<int32_t>(names.size()), 0);
        // Names are copied without a length check and must fit SCEN_NAME_MAX.
        for (size_t i = 0; i < names.size(); ++i) std::memcpy(out[i], names[i].data(), names[i].size());
        return out;
    }
    // Takes the recorded bytes and clears them, so each expectation sees just what was sent since
    // the last one.
    std::string written() {
        const std::string b = ch.bytes();
        ch.writes.clear();
        return b;
    }
    void TearDown() override {
        // The scenarios go back to the state's pool before the base class takes the fixture down.
        if (state->scenState != nullptr) TwvScenFree(state.get());
        ScenTest::TearDown();
    }
};

// Three scenarios of one state each, so the stress-state count follows the scenario count.
const char kThree[] = "scenario_name:8,_name_:8,_value_\nA,V1,1\nB,V1,2\nC,V1,3\n";

TEST_F(ScenList, DeletingPositionsSendsTheirFormerPositionsAndTheCountLeft) {
    knownMarket({"V1"});
    load(kThree);
    ASSERT_EQ(s()->scenarioCount, 3);
    ch.writes.clear();
    // Descending order shows that positions are not shifted by earlier deletions: C goes as 2, A
    // is still 0, and one state is left.
    const int32_t positions[] = {2, 0};
    EXPECT_EQ(TwvScenListDelete(state.get(), positions, 2), 0);
    EXPECT_EQ(written(), Bytes{}.i32(-24).i32(2).i32(2).i32(0).i32(1).s);
    EXPECT_EQ(names(s()->scenarios), (std::vector<std::string>{"B"}));
    EXPECT_EQ(s()->scenarioCount, 1);
    // One scenario remains, so two positions are refused before anything is written.
    const int32_t tooMany[] = {0, 1};
    EXPECT_EQ(TwvScenListDelete(state.get(), tooMany, 2), 1);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(TwvScenListDeleteAll(state.get()), 0);
    // B now stands at position 0, and no stress states are left after it.
    EXPECT_EQ(written(), Bytes{}.i32(-24).i32(1).i32(0).i32(0).s);
    EXPECT_EQ(TwvScenListDeleteAll(state.get()), 0);
    EXPECT_EQ(written(), "");
    /* a failed write is the channel's failure */
    load(kThree);
    ch.writes.clear();
    // A request for one position takes four writes, so this failure falls inside it.
    ch.failAt = 2;
    EXPECT_EQ(TwvScenListDelete(state.get(), positions, 1), SCEN_S_CHANNEL);
    ch.failAt = 0;
}

// U uses the baseline of A, so the key of A removes both. U is found in the first pass at position
// 2 and A in the second at 0, which fixes the order of the expected bytes.
TEST_F(ScenList, DeletingByKeyTakesTheDependantsOfADefiningScenarioFirst) {
    knownMarket({"V1"});
    load("scenario_name:8,_name_:8,_value_,baseline:8\nA,V1,1,\nB,V1,2,\nU,V1,3,A\nC,V1,4,\n");
    Scenario* a = s()->scenarios;
    a->key = 7;
    // B gets a key that is not asked for and has to survive.
    a->next->key = 9;
    ch.writes.clear();
    const int32_t keys[] = {7};
    EXPECT_EQ(TwvScenListDeleteByKey(state.get(), keys, 1), 0);
    EXPECT_EQ(written(), Bytes{}.i32(-24).i32(2).i32(2).i32(0).i32(2).s);
    EXPECT_EQ(names(s()->scenarios), (std::vector<std::string>{"B", "C"}));
    // A key nobody has must not produce even an empty request.
    const int32_t none[] = {3};
    EXPECT_EQ(TwvScenListDeleteByKey(state.get(), none, 1), 0);
    EXPECT_EQ(written(), "");
}

TEST_F(ScenList, AnUpdateReplacesTheKeptScenarioInPlace) {
    knownMarket({"V1", "V2"});
    load(kThree);
    Scenario* kept = s()->scenarios->next;
    // Position and flag are set by hand so that their survival through the structure copy can be
    // seen.
    kept->listPosition = 1;
    kept->active = 1;
    ScenarioBaseline* baseline = kept->baseline;
    // Two rows under one name make one scenario with two perturbations, in row order: V2 first, V1
    // last.
    Scenario* fresh = read("scenario_name:8,_name_:8,_value_\nB,V2,20\nB,V1,10\n");
    ASSERT_EQ(count(fresh), 1);
    TwvScenListUpdate(state.get(), fresh, kept);
    // Freeing fresh before the checks shows that kept owns the perturbations and that its baseline
    // is unaffected.
    TwvDeleteScen(state.get(), fresh);
    EXPECT_EQ(names(s()->scenarios), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s()->scenarios->next, kept);
    EXPECT_EQ(kept->baseline, baseline);
    EXPECT_EQ(kept->listPosition, 1);
    EXPECT_EQ(kept->active, 1);
    ASSERT_EQ(kept->perturbationCount, 2);
    EXPECT_EQ(kept->first->targetIndex, 3);
    EXPECT_EQ(kept->first->values[0], 20);
    EXPECT_EQ(kept->first->scenario, kept);
    EXPECT_EQ(kept->last->values[0], 10);
}

TEST_F(ScenList, TheActiveRequestFlagsNamesOnceEachAndRelaysTheEvaluation) {
    knownMarket({"V1"});
    load(kThree);
    s()->activeSetting = 3;
    // The second name folds to C, which is already flagged, so it is logged as 718 instead of
    // counted. The third folds to A.
    s()->activeList = nameList({"C", "c", "a"});
    // The script is written from the grid's side: its reads are what the client sends. Those are
    // -18, two positions, then 0 and 2 in list order. Its writes are a -1 to be passed over, a
    // round of 2 with journals after each step, the closing -2 and the status.
    start("read i32 -18\nread i32 2\nread i32 0\nread i32 2\n"
          "write i32 -1\nwrite i32 2\nwrite i32 1\njournal begin\njournal end\nwrite i32 2\n"
          "journal begin\njournal end\nwrite i32 -2\nwrite i32 8806\n");
    qovt::clearHostRecords();
    EXPECT_EQ(TwvScenSendActiveScens(state.get()), 0);
    expectPlayed(finish());
    // The scripted exchange is finished, so the state goes back to the fixture's recording
    // channel.
    state->gridChannel = &ch.rec;
    EXPECT_EQ(messages(), (std::vector<int32_t>{718, 3009, 3008}));
    EXPECT_EQ(argsOf(718), "ACTIVESCENS c");
    EXPECT_EQ(s()->scenarios->active, 1);
    EXPECT_EQ(s()->scenarios->next->active, 0);
    EXPECT_EQ(s()->activeList, nullptr);
}

// All is sent as the count -1 with no positions, even without scenarios. The progress ends at once
// with -2, and a status other than 8806 makes the client read the journals and return 1.
TEST_F(ScenList, AllOnAnEmptyListSendsMinusOneAndAnotherStatusFails) {
    // Nothing was loaded here, so the state is fetched through TwvScenState; s() would return a
    // null scenState as it is.
    TwvScenState(state.get())->activeSetting = -1;
    start("read i32 -18\nread i32 -1\nwrite i32 -2\nwrite i32 8810\njournal begin\njournal end\n");
    EXPECT_EQ(TwvScenSendActiveScens(state.get()), 1);
    expectPlayed(finish());
    state->gridChannel = &ch.rec;
}

/*
** A run that asks for the transition-matrix balances reads them once the
** states were priced (8806): the Captains' matrix whole, then the request
** of a later pass no longer reads any. A failed pricing reads none and
** keeps the request for the pass that prices.
*/
TEST_F(ScenList, TheBalancesFollowThePricedStatesOnceAndNotAFailedPricing) {
    const double values[4] = {0.5, 0.5, 0, 1};
    const std::string bytes(reinterpret_cast<const char*>(values), sizeof values);
    const std::string balances = "write i32 1\nwrite i32 4\nwrite i32 2\nwrite i32 6\nwrite bytes 6 " +
                                 hexOf("RATING") + "\nwrite i32 2\nwrite i32 1\nwrite bytes 1 " + hexOf("A") +
                                 "\nwrite i32 6\nwrite bytes 6 " + hexOf("_PRIN_") + "\nwrite i32 4\nwrite bytes 32 " +
                                 hexOf(bytes) + "\n";
    // The opening of one pass up to the end of its progress; the status follows it in each script.
    const char kAll[] = "read i32 -18\nread i32 -1\nwrite i32 -2\n";
    struct Case {
        const char* name;
        std::string script;
        int32_t result;
        bool kept; /* the request stays for a later pass */
    } cases[] = {
        {"priced", std::string(kAll) + "write i32 8806\n" + balances + kAll + "write i32 8806\n", 0, false},
        {"failed", std::string(kAll) + "write i32 8810\njournal begin\njournal end\n", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwvScenState(state.get())->activeSetting = -1;
        state->options.modeFlags |= OSTREL_MODE_TMX_BALANCE;
        start(c.script);
        EXPECT_EQ(TwvScenSendActiveScens(state.get()), c.result);
        if (!c.kept) {
            EXPECT_EQ(TwvScenSendActiveScens(state.get()), 0) << "a later pass reads no balances";
        }
        expectPlayed(finish());
        state->gridChannel = &ch.rec;
        EXPECT_EQ((state->options.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0, c.kept);
        // A failed pricing leaves the bit set, so it is cleared before the state is used further.
        state->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
    }
}

}  // namespace
