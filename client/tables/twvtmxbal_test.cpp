/*
** Tests of the transition-matrix balance table against a scripted
** General: a row per from-state and to-state with rounding balances
** written as 0 and missing ones kept; a stream without matrices, a table
** that was closed and a matrix without values still leave the channel in
** step; a count outside the stream's own bounds ends the run with 1012.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvparse.h"
#include "client/scenario/twvscenario.h"
#include "client/tables/tabletest.h"

namespace {

constexpr int32_t kInStep = 4711; /* the word every script ends with */

std::string word(int32_t v) { return "write i32 " + std::to_string(v) + "\n"; }
std::string name(const std::string& n) {
    return word(static_cast<int32_t>(n.size())) +
           (n.empty() ? "" : "write bytes " + std::to_string(n.size()) + " " + hexOf(n) + "\n");
}
std::string values(const std::vector<double>& v) {
    std::string s = word(static_cast<int32_t>(v.size()));
    if (!v.empty())
        s += "write bytes " + std::to_string(8 * v.size()) + " " +
             hexOf(std::string(reinterpret_cast<const char*>(v.data()), 8 * v.size())) + "\n";
    return s;
}
/* One matrix of the stream: its name, its states and its values. */
std::string matrix(const std::string& n, const std::vector<std::string>& states, const std::vector<double>& v) {
    std::string s = name(n) + word(static_cast<int32_t>(states.size()));
    for (const std::string& st : states) s += name(st);
    return s + values(v);
}

class TmxBalanceTest : public TablesTest {
  protected:
    int32_t nextWord() {
        int32_t v = 0;
        EXPECT_EQ(state->gridChannel->read(state->gridChannel, &v, 4, intmap), QOV_OK);
        return v;
    }
};

/* the grid's missing value */
const double kNaN = [] {
    double v = 0;
    std::memcpy(&v, &kMissingBits, 8);
    return v;
}();

TEST_F(TmxBalanceTest, ARowPerFromAndToStateWithRoundingWrittenAsZero) {
    /* three states (the last the principal's), a fourth value beyond the block; a matrix no Captain kept */
    const std::vector<double> v = {0.75, 1e-17, 0.25, -1e-20, kNaN, 1, 0, 0.5, 0.5, 99};
    start(word(2) + word(12) + word(3) + matrix("RATING", {"A", "B", "_PRIN_"}, v) +
          matrix("CURE", {"OK", "_PRIN_"}, {}) + word(kInStep));
    openSlot(TWV_OUT_TMXBALANCE, "bal");
    TwvTmxBalDS(state.get());
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_TMXBALANCE), nullptr) << "closed once written";
    const TableDump d = dumpWork("bal");
    EXPECT_EQ(describe(d),
              "Transmat||2|32||-1|-1|0\nFrom_State||2|32||-1|-1|0\nTo_State||2|32||-1|-1|0\n"
              "Balance||1|8|NLNUM|12|5|1\n");
    ASSERT_EQ(d.rows.size(), 9u);
    const char* const states[3] = {"A", "B", "_PRIN_"};
    const double want[9] = {0.75, 0, 0.25, 0, kNaN, 1, 0, 0.5, 0.5};
    for (size_t r = 0; r < 9; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "Transmat"), "RATING" + std::string(26, ' '));
        std::string from = states[r / 3], to = states[r % 3];
        from.resize(32, ' ');
        to.resize(32, ' ');
        EXPECT_EQ(d.text(r, "From_State"), from);
        EXPECT_EQ(d.text(r, "To_State"), to);
        if (std::isnan(want[r])) {
            EXPECT_TRUE(std::isnan(d.number(r, "Balance"))) << "a missing balance stays missing";
        } else {
            EXPECT_EQ(d.number(r, "Balance"), want[r]);
        }
    }
}

/*
** A STRESS run names the scenario of every row: each active scenario of
** its list, in list order, takes the next block of K x K balances (an
** inactive one takes none); a stream whose blocks end before the active
** scenarios do ends the run with 1012.
*/
TEST_F(TmxBalanceTest, AStressRunWritesTheBlockOfEachActiveScenarioUnderItsName) {
    state->taskKind = TWV_TASK_STRESS;
    Scenario up{}, off{}, down{};
    std::strcpy(up.name, "UP");
    std::strcpy(off.name, "OFF");
    std::strcpy(down.name, "DOWN");
    up.active = down.active = 1;
    up.next = &off;
    off.next = &down;
    TwvScenState(state.get())->scenarios = &up;
    const std::vector<double> v = {0.75, 0.25, 0, 1, 0.5, 0.5, 0, 1};
    start(word(1) + word(8) + word(2) + matrix("RATING", {"A", "_PRIN_"}, v) + word(kInStep));
    openSlot(TWV_OUT_TMXBALANCE, "sbal");
    TwvTmxBalDS(state.get());
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    const TableDump d = dumpWork("sbal");
    EXPECT_EQ(describe(d).substr(0, 29), "Scenario_Name||2|32||-1|-1|0\n");
    ASSERT_EQ(d.rows.size(), 8u);
    for (size_t r = 0; r < 8; ++r) {
        SCOPED_TRACE(r);
        std::string scenario = r < 4 ? "UP" : "DOWN";
        scenario.resize(32, ' ');
        EXPECT_EQ(d.text(r, "Scenario_Name"), scenario);
        EXPECT_EQ(d.number(r, "Balance"), v[r]);
    }
    /* three active scenarios and two blocks: the stream cannot be trusted */
    off.active = 1;
    start(word(1) + word(8) + word(2) + matrix("RATING", {"A", "_PRIN_"}, v));
    openSlot(TWV_OUT_TMXBALANCE, "sbal2");
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { TwvTmxBalDS(state.get()); }), 1012);
    EXPECT_TRUE(printed(5214, "values 12 8"));
    expectPlayed(finish());
    closeSlot(TWV_OUT_TMXBALANCE);
    state->scenState->scenarios = nullptr;
}

TEST_F(TmxBalanceTest, NoMatricesOrAClosedTableTakeTheWholeStream) {
    struct Case {
        const char* what;
        std::string stream;
        bool open;
    };
    const Case cases[] = {
        {"no matrices", word(0) + word(0) + word(0), true},
        {"the table closed", word(1) + word(4) + word(2) + matrix("RATING", {"A", "_PRIN_"}, {1, 0, 0, 1}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.stream + word(kInStep));
        if (c.open) openSlot(TWV_OUT_TMXBALANCE, "none");
        TwvTmxBalDS(state.get());
        EXPECT_EQ(nextWord(), kInStep) << "the channel is in step";
        expectPlayed(finish());
        EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_TMXBALANCE), nullptr);
        if (c.open) {
            EXPECT_EQ(dumpWork("none").rows.size(), 0u);
        }
    }
}

TEST_F(TmxBalanceTest, ACountOutsideTheStreamsBoundsEndsTheRunWith1012) {
    struct Case {
        const char* what;
        std::string stream;
        const char* args;
    };
    const Case cases[] = {
        {"a negative matrix count", word(-1) + word(4) + word(2), "matrices -1 2147483647"},
        {"more states than announced", word(1) + word(9) + word(2) + name("RATING") + word(3), "states 3 2"},
        {"more values than announced", word(1) + word(3) + word(2) + name("RATING") + word(1) + name("A") + word(4),
         "values 4 3"},
        {"a name over 32", word(1) + word(4) + word(2) + word(33), "name 33 32"},
        {"values short of the block", word(1) + word(9) + word(3) + matrix("RATING", {"A", "B", "_PRIN_"}, {1, 0, 0}),
         "values 9 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.stream);
        openSlot(TWV_OUT_TMXBALANCE, "bad");
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { TwvTmxBalDS(state.get()); }), 1012);
        EXPECT_TRUE(printed(5214, c.args));
        expectPlayed(finish());
        closeSlot(TWV_OUT_TMXBALANCE);
    }
}

}  // namespace
