/*
** Tests of the scenario requests: the changes applied to market states,
** the stress block as the grid reads it (own and named baselines, an
** inserted base horizon, baseline states computed once), and the request
** sequence of new, deleted, updated and active scenarios.
*/
#include <cmath>

#include "client/front/twvtavrel.h"
#include "scentest.h"
#include "skmem.h"

namespace {

class ScenStress : public ScenTest {
protected:
    // The base market row that baseCaseRow points into: slot 0 holds 1, slot 1 the base date
    // 23390, and the variables start at slot 2. Tests may write to its elements after marketWith
    // but must not resize it.
    std::vector<double> base;
    std::deque<int32_t> answers;          /* words the grid answers; 8806 when none is queued */
    std::string stream;                   /* bytes the grid sends, read before the words */

    void SetUp() override {
        ScenTest::SetUp();
        ch.rec.host = this;
        ch.rec.write = [](QovGridChannel* c, const void* buf, int64_t n) -> QovStatus {
            auto* self = static_cast<ScenStress*>(c->host);
            self->ch.writes.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(n));
            return QOV_OK;
        };
        ch.rec.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<ScenStress*>(c->host);
            if (!self->stream.empty()) {
                // A read that wants more than the stream still holds fails instead of going on
                // with the queued words, so a test has to match the reads to the byte.
                if (static_cast<int64_t>(self->stream.size()) < n) return QOV_S_BADARG;
                std::memcpy(buf, self->stream.data(), static_cast<size_t>(n));
                self->stream.erase(0, static_cast<size_t>(n));
                return QOV_OK;
            }
            int32_t v = 8806;
            if (!self->answers.empty()) {
                v = self->answers.front();
                self->answers.pop_front();
            }
            std::memcpy(buf, &v, 4);
            return QOV_OK;
        };
    }
    void TearDown() override {
        // A test that frees its scenarios itself must leave scenState null, or they would be freed
        // twice here. They go before the base fixture because freeing them still needs state.
        if (state->scenState != nullptr) TwvScenFree(state.get());
        ScenTest::TearDown();
    }
    /* Market variables with base values (slots 2 on), known to the environment. */
    void marketWith(const std::vector<std::string>& names, const std::vector<double>& values) {
        knownMarket(names);
        // Two names give a row of four: the two leading slots and one slot per variable. A name
        // without a value keeps 0.
        base.assign(names.size() + 2, 0);
        base[0] = 1;
        base[1] = 23390;
        for (size_t i = 0; i < values.size(); ++i) base[i + 2] = values[i];
        state->gridClient.items.baseCaseRow = base.data();
        state->options.marketRowWidth = static_cast<int32_t>(base.size());
    }
    ScenarioState* s() { return state->scenState; }
    /* Read csv into the list and send it: the bytes written. */
    std::string send(const std::string& csv) {
        Scenario* list = read(csv);
        TwvScenListAdd(state.get(), list);
        ch.writes.clear();
        EXPECT_EQ(TwvScenSendStresses(state.get(), list), 0);
        const std::string b = ch.bytes();
        ch.writes.clear();
        return b;
    }
    /* The state of slot at horizon h as computed last. */
    double at(int32_t h, int32_t slot) { return s()->states[int64_t{h} * static_cast<int64_t>(base.size()) + slot]; }
    // Pads the name to the block's 32-byte field. n may have at most 32 characters, because 32 -
    // n.size() is unsigned and would wrap to a huge count.
    static Bytes& name(Bytes& b, const std::string& n) { return b.text(n).zeros(32 - n.size()); }
    static std::string portInterval(const wchar_t* text) {
        IntervalDesc d{};
        EXPECT_EQ(qovzintstr(text, static_cast<int64_t>(std::wcslen(text)), &d), 0);
        PortableIntervalExt p{};
        zintqovx2port(&d, &p);
        return std::string(reinterpret_cast<const char*>(&p), sizeof p);
    }
    /* State vectors of base values with the given dates and per-horizon overrides {slot, value}. */
    Bytes states(const std::vector<double>& dates, const std::vector<std::vector<std::pair<int32_t, double>>>& set) {
        Bytes b;
        for (size_t h = 0; h < dates.size(); ++h) {
            // Starts from the base row at each horizon, so set[h] names just the slots that
            // differ. set needs an entry for each date, even an empty one, because it is indexed
            // by h.
            std::vector<double> v = base;
            v[1] = dates[h];
            for (const auto& [slot, value] : set[h]) v[static_cast<size_t>(slot)] = value;
            for (double x : v) b.f64(x);
        }
        return b;
    }
};

// Missing values are NaN, which compares unequal even to itself, so tests compare the bytes as an
// integer. That also tells one missing code from another.
uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

TEST_F(ScenStress, ChangesFollowTheirTypeAndBoundsAndDirectTargetsWin) {
    marketWith({"V1", "V2", "V3", "VOL"}, {100, 50, 10, 0.2});
    state->options.marketRowWidth = 6;
    base[4] = skmissv_struct[SKMISS_STANDARD];   /* V3 has no base value */
    struct Case {
        const char* rows;
        int32_t slot;
        double want;                  /* NaN: missing */
    };
    const double nan = std::nan("");
    // In the first case 100 + 7 = 107 is cut to the cap 5 and then raised to the floor 9; the
    // other order would end at 5. In the last two, ARR adds 1 to V2 and gives 51, while V1 takes
    // its own -1 and gives 99, not the 100 that both changes together would make.
    const Case cases[] = {
        {"S,V1,7,ABS,5,9\n", 2, 9},                         /* a floor above the cap wins */
        {"S,V1,0.1,REL,,\n", 2, 110},
        {"S,V1,3,ABS,102,\n", 2, 102},                      /* capped */
        {"S,V3,0.1,REL,5,\n", 4, nan},                      /* missing stays missing, the cap adds nothing */
        {"S,V3,4,VALUE,,\n", 4, 4},
        {"S,ARR,1,ABS,,\nS,V1,-1,ABS,,\n", 2, 99},          /* the member's own change wins over its array's */
        {"S,ARR,1,ABS,,\nS,V1,-1,ABS,,\n", 3, 51},
    };
    env.array("ARR", {"V1", "V2"});
    TwvScenCreateMktVarTable(state.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        send(std::string("scenario_name:8,_name_:8,_value_,_type_:8,cap,floor\n") + c.rows);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(at(0, c.slot)));
        else EXPECT_DOUBLE_EQ(at(0, c.slot), c.want);
        TwvScenFree(state.get());
    }
}

TEST_F(ScenStress, VolatilityShocksScaleByTheVolatilityOrAddForIntervalScaledVariables) {
    marketWith({"V1", "V2", "V1VOL"}, {100, 100, 1});
    env.vars[1].measurementLevel = 2;   /* V2 */
    // Static because the lambda below captures nothing and still has to return its address. The
    // unary plus there turns the lambda into a plain function pointer that can be cast into the
    // slot.
    static twvrec::DynVolEntry vol{};
    std::strcpy(vol.volName, "V1VOL");
    env.words[SCEN_SLOT_DYN_VOL] = reinterpret_cast<void*>(+[](void**, const char*, int32_t) { return &vol; });
    send("scenario_name:8,_name_:8,_value_,_type_:8\nS,V1,800,STD\nS,V2,800,STD\n");
    // V1 scales by exp(800 * 1), which is beyond the range of a double, and the overflow must come
    // out as missing rather than infinity. V2 has measurement level 2 and takes 100 + 800 = 900
    // instead.
    EXPECT_TRUE(std::isnan(at(0, 2)));
    EXPECT_DOUBLE_EQ(at(0, 3), 900);
    TwvScenFree(state.get());
    send("scenario_name:8,_name_:8,_value_,_type_:8\nS,V1,2,STD\n");
    EXPECT_DOUBLE_EQ(at(0, 2), 100 * std::exp(2.0));
    TwvScenFree(state.get());
    /* without a volatility entry the variable is not changed */
    env.words[SCEN_SLOT_DYN_VOL] = nullptr;
    qovt::clearHostRecords();
    send("scenario_name:8,_name_:8,_value_,_type_:8\nS,V1,2,STD\n");
    EXPECT_EQ(at(0, 2), 100);
    EXPECT_EQ(countOf(331), 1);
}

TEST_F(ScenStress, TheStressBlockOfAScenarioOnItsOwnBaseline) {
    marketWith({"V1", "V2"}, {100, 50});
    const std::string got = send("scenario_name:8,_name_:8,_value_,horizon,interval:8\nS,V1,1,1,DAY\nS,V1,2,2,DAY\n");
    Bytes want;
    // The header is -1, the number of scenarios, the horizon count of each and the states in
    // total: one scenario with two horizons gives 1, 2, 2.
    want.i32(-1).i32(1).i32(2).i32(2);
    // Horizon count, horizon numbers, interval, a word that is 1 when a base horizon was inserted,
    // and the index of the baseline's scenario, or -1 when the scenario is its own baseline.
    want.i32(2).i32(1).i32(2).text(portInterval(L"DAY")).i32(0).i32(-1);
    want.s += states({23391, 23392}, {{{2, 101}}, {{2, 102}}}).s;
    name(want, "S").zeros(32 * 6).raw("\0\0\1\0", 4);
    EXPECT_EQ(hexOf(got), hexOf(want.s));
    EXPECT_EQ(s()->stressStateCount, 2);
    EXPECT_EQ(s()->horizonsFlag, 1);
}

TEST_F(ScenStress, NamedBaselinesStartFromTheirStatesComputedOnceForConsecutiveUsers) {
    marketWith({"V1", "V2"}, {100, 50});
    state->resultsCube.resultSet = nullptr;
    const std::string got = send("scenario_name:8,_name_:8,_value_,_type_:8,baseline:8\n"
                                 "BASE,V1,1,ABS,\nU1,V2,0.5,REL,BASE\nU2,V2,2,ABS,base\n");
    EXPECT_EQ(s()->baselinePreparations, 1);
    const std::string port(48, '\0');
    Bytes want;
    want.i32(-1).i32(3).i32(1).i32(1).i32(1).i32(3);
    auto block = [&](const std::string& n, int32_t own, double v1, double v2, bool named, const char* flags) {
        want.i32(1).i32(0).text(port).i32(0).i32(own);
        want.s += states({0}, {{{2, v1}, {3, v2}}}).s;
        name(want, n).zeros(32 * 3);
        if (named) name(want, "BASE").zeros(32);
        else want.zeros(64);
        want.zeros(32).raw(flags, 4);
    };
    // BASE adds 1 to V1 and gives 101, and both users start from there: U1 makes V2 50 * 1.5 = 75,
    // U2 makes it 50 + 2 = 52. Their index 0 is BASE's place among the scenarios sent, and their
    // last flag byte is 1 because they name a baseline.
    block("BASE", -1, 101, 50, false, "\0\0\1\0");
    block("U1", 0, 101, 75, true, "\0\0\1\1");
    block("U2", 0, 101, 52, true, "\0\0\1\1");
    EXPECT_EQ(hexOf(got), hexOf(want.s));
}

TEST_F(ScenStress, AnInsertedBaseHorizonChangesNothingThereAndShiftsEveryUser) {
    marketWith({"V1"}, {100});
    Scenario* list = read("scenario_name:8,_name_:8,_value_,horizon,interval:8,baseline:8\n"
                          "S,V1,1,1,DAY,\nS,V1,2,2,DAY,\nT,V1,5,1,DAY,S\nT,V1,6,2,DAY,S\n");
    TwvScenListAdd(state.get(), list);
    // S and T share one baseline whose rows start at number 1, so the new horizon 0 has to move
    // the arrays of both by one: S's first change goes from index 0 to 1, T's second from 1 to 2.
    TwvScenInsertBaseHorizons(state.get(), s()->scenarios);
    const ScenarioBaseline* bl = list->baseline;
    ASSERT_EQ(bl->horizonCount, 3);
    EXPECT_EQ(bl->horizonNumbers[0], 0);
    EXPECT_EQ(bl->horizonDates[0], 23390);
    EXPECT_EQ(bl->baseHorizonInserted, 1);
    for (const Scenario* sc = list; sc != nullptr; sc = sc->next) {
        const ScenarioPerturbation* p = sc->first;
        ASSERT_GE(p->capacity, 3);
        EXPECT_EQ(bits(p->values[0]), bits(skmissv_struct[SKMISS_STANDARD]));
        EXPECT_EQ(bits(p->caps[0]), 0xFFFFFE0000000000ull);
        EXPECT_EQ(bits(p->floors[0]), 0xFFFFFE0000000000ull);
    }
    EXPECT_EQ(list->first->values[1], 1);
    EXPECT_EQ(list->next->first->values[2], 6);
    ch.writes.clear();
    EXPECT_EQ(TwvScenSendStresses(state.get(), list), 0);
    const std::string got = ch.bytes();
    Bytes want;
    want.i32(-1).i32(2).i32(3).i32(3).i32(6);
    want.i32(3).i32(0).i32(1).i32(2).text(portInterval(L"DAY")).i32(1).i32(-1);
    want.s += states({23390, 23391, 23392}, {{}, {{2, 101}}, {{2, 102}}}).s;
    EXPECT_EQ(got.substr(0, want.s.size()), want.s);
    /* the user's states: the baseline's, then its own changes on top */
    EXPECT_EQ(at(0, 2), 100);
    // S stands at 101 and 102 on the two days and T adds 5 and 6, giving 106 and 108. T was
    // computed last, so at() finds its states.
    EXPECT_EQ(at(1, 2), 106);
    EXPECT_EQ(at(2, 2), 108);
}

TEST_F(ScenStress, AHeaderStatusOtherThan8806EndsTheRun) {
    marketWith({"V1"}, {100});
    for (const auto& [word, code] : std::vector<std::pair<int32_t, int32_t>>{{8807, 1012}, {8810, 1016}}) {
        Scenario* list = read("scenario_name:8,_name_:8,_value_\nS,V1,1\n");
        TwvScenListAdd(state.get(), list);
        answers = {word};
        EXPECT_EQ(qovt::runAsStep([&] { TwvScenSendStresses(state.get(), list); }), code) << word;
        TwvScenFree(state.get());
    }
}

/*
** A refused header ends the grid's query session: the grid's last word
** 8807 and the nodes' journal block follow the refusal, and the block's
** lines reach the log before the run ends with 1016, at either header.
*/
TEST_F(ScenStress, ARefusedHeaderRelaysTheGridsLastJournalBlockBeforeTheRunEnds) {
    marketWith({"V1"}, {100});
    const std::string line = "ERROR: The worker's reason";
    // 0 refuses the first header; 1 answers it with 8806, so that the refusal meets the second
    // one.
    for (const int32_t accepted : {0, 1}) {
        SCOPED_TRACE(accepted);
        Scenario* list = read("scenario_name:8,_name_:8,_value_\nS,V1,1\n");
        TwvScenListAdd(state.get(), list);
        Bytes grid;
        if (accepted != 0) grid.i32(8806);
        grid.i32(8810).i32(8807).i32(8802).i32(static_cast<int32_t>(line.size())).text(line).i32(0);
        stream = grid.s;
        state->gridClient.task.stressServing = 1;
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { TwvScenSendStresses(state.get(), list); }), 1016);
        EXPECT_TRUE(stream.empty()) << "the block is read to its end";
        bool logged = false;
        for (const qovt::LogLine& l : qovt::logLines()) logged = logged || l.text.find("The worker's reason") != std::string::npos;
        EXPECT_TRUE(logged);
        EXPECT_EQ(countOf(152) + countOf(959), 0);
        EXPECT_EQ(state->gridClient.task.stressServing, 0) << "no grid is left to remove the user files";
        stream.clear();
        TwvScenFree(state.get());
    }
}

TEST_F(ScenStress, PositionRulesGoFirstForScenariosThatHaveThem) {
    marketWith({"V1"}, {100});
    NameInfo info[1] = {};
    std::strcpy(info[0].name, "Notional");
    state->gridClient.positions.pos.info = info;
    state->gridClient.positions.pos.count = 1;
    const std::string got =
        send("scenario_name:8,_name_:8,_value_,_type_:8,_rule_type_:8,_rule_value_:8\nS,Notional,2,REL,INSTID,B1\n");
    Bytes want;
    want.i32(-16).i32(1);
    name(want, "S").zeros(32).i32(1).i32(0).i32(301).f64(2);
    // One 2 is the rule type, INSTID being entry 2 of the words in GetRuleType, and the other is
    // the length of B1. The two missing values before them stand for no cap and no floor.
    want.f64(skmissv_struct[SKMISS_STANDARD]).f64(skmissv_struct[SKMISS_STANDARD]).i32(0).i32(2).i32(2).text("B1").i32(3);
    EXPECT_EQ(hexOf(got.substr(0, want.s.size())), hexOf(want.s));
    // info lives on the stack of this test body, and TearDown runs after it is gone, so the state
    // must stop pointing at it here.
    state->gridClient.positions.pos.info = nullptr;
    state->gridClient.positions.pos.count = 0;
}

TEST_F(ScenStress, TheRequestsReadDeleteUpdateAndActivateInTheirOrder) {
    marketWith({"V1", "V2"}, {100, 50});
    /* nothing pending: nothing written */
    EXPECT_EQ(TwvScenPerturbs(state.get()), 0);
    EXPECT_TRUE(ch.writes.empty());
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nA,V1,1\nB,V1,2\nC,V2,3\n"), 0);
    EXPECT_EQ(TwvScenPerturbs(state.get()), 0);
    EXPECT_EQ(names(s()->scenarios), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s()->stressStateCount, 3);
    /* deletes: a name given twice draws 718 the second time */
    s()->deleteList = TwvGetListOfNames(state.get(), nullptr, SCEN_NAME_MAX + 1, 2, 0);
    // Both spellings name C, since names match without regard to case: the first removes it and
    // the second finds nothing, so one deletion is sent for two names.
    std::strcpy(s()->deleteList[0], "c");
    std::strcpy(s()->deleteList[1], "C");
    s()->deleteCount = 2;
    ch.writes.clear();
    qovt::clearHostRecords();
    EXPECT_EQ(TwvScenPerturbs(state.get()), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{718}));
    EXPECT_EQ(argsOf(718), "SCENSTODELETE C");
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(-24).i32(1).i32(2).i32(2).s);
    EXPECT_EQ(s()->deleteCount, 0);
    /* updates: B replaced in place and not sent again, D appended and sent */
    Scenario* b = s()->scenarios->next;
    b->active = 1;
    s()->updateTable = table("scenario_name:8,_name_:8,_value_\nB,V2,9\nD,V1,4\n");
    ch.writes.clear();
    qovt::clearHostRecords();
    EXPECT_EQ(TwvScenPerturbs(state.get()), 0);
    EXPECT_EQ(messages(), (std::vector<int32_t>{468}));
    EXPECT_EQ(names(s()->scenarios), (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(s()->scenarios->next, b);
    EXPECT_EQ(b->active, 1);
    EXPECT_EQ(b->first->values[0], 9);
    const std::string sent = ch.bytes();
    // One new scenario with one horizon, then 3 for the states of A, B and D together. The last 1
    // opens D's block with its horizon count.
    EXPECT_EQ(sent.substr(0, 20), Bytes{}.i32(-1).i32(1).i32(1).i32(3).i32(1).s);
    EXPECT_NE(sent.find(std::string("D") + std::string(31, '\0')), std::string::npos);
    // The name is searched with its padding, because a lone letter could turn up by chance in the
    // bytes of a double.
    EXPECT_EQ(sent.find(std::string("B") + std::string(31, '\0')), std::string::npos);
}

TEST_F(ScenStress, ADistributeRunWithoutValidScenariosWritesOneZero) {
    marketWith({"V1"}, {100});
    state->taskKind = 6;
    // NOPE is no known variable, so S ends without a perturbation and the reader drops it. The run
    // still writes the single word 0.
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS,NOPE,1\n"), 0);
    ch.writes.clear();
    EXPECT_EQ(TwvScenPerturbs(state.get()), 0);
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
}

}  // namespace
