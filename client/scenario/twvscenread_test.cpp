/*
** Tests of the scenario-analysis reader: change and rule keywords, the
** rows and scenarios it rejects with their messages, horizons by number
** and by date, and the baselines scenarios share.
*/
#include <cmath>

#include "client/front/morvane.h"
#include "scentest.h"

namespace {

TEST(ScenKeywords, ChangeTypesMatchByPrefixAndRulesByWholeText) {
    struct Type {
        const char* text;
        int32_t code;
    };
    // ABS_X gives 2 while abs_time gives 5, so the longer keyword has to win over its own first
    // letters ABS. AB is shorter than any keyword and gives 0, as do PCT and the empty text.
    const Type types[] = {{"Absolute", 2}, {"abs", 2}, {"ABS_X", 2}, {"abs_time", 5}, {"REL_TIME", 6},
                          {"relative", 3}, {"VALUE", 1}, {"STDDEV", 4},  {"vols", 4},     {"PCT", 0},
                          {"AB", 0},       {"", 0}};
    for (const Type& t : types)
        EXPECT_EQ(GetPerturbType(t.text, static_cast<int32_t>(std::strlen(t.text))), t.code) << t.text;
    // Rules need the whole word, in either case: both filters and FILTE give -1. Empty text, a dot
    // and NONE give 0 instead, which keeps "no rule asked for" apart from "rule not known".
    const Type rules[] = {{"", 0},        {".", 0},       {"none", 0},   {"FILTER", 1},  {"instid", 2},
                          {"InstType", 3}, {"CPTYID", 4}, {"cptytype", 5}, {"MITTYPE", 6}, {"filters", -1},
                          {"FILTE", -1}};
    for (const Type& r : rules) EXPECT_EQ(GetRuleType(r.text, static_cast<int32_t>(std::strlen(r.text))), r.code) << r.text;
    char buf[16] = "unchanged";
    // A code without a keyword, such as 7, must leave the buffer as it was. Code 5 overwrites it
    // with ABS_TIME, the keyword that gave 5 above.
    SetTypeBufTerm(buf, 7);
    EXPECT_STREQ(buf, "unchanged");
    SetTypeBufTerm(buf, 5);
    EXPECT_STREQ(buf, "ABS_TIME");
}

using ScenReader = ScenTest;

TEST_F(ScenReader, RejectedRowsAndScenariosDrawTheirMessagesAndTheReadGoesOn) {
    struct Case {
        const char* name;
        const char* csv;
        std::vector<int32_t> messages;
        std::vector<std::string> kept;
    };
    // A heading with :n makes a character column of that length, and one without makes a numeric
    // column. The choice has to agree with the numeric roles in kRoles, or binding the table fails
    // before a row is read.
    const std::string h = "scenario_name:8,_name_:8,_value_,_type_:10\n";
    const std::string r = "scenario_name:8,_name_:8,_value_,_type_:10,_rule_type_:10,_rule_value_:8\n";
    const std::string hz = "scenario_name:8,_name_:8,_value_,horizon,interval:12\n";
    // In the repeated block A returns after B with two rows, yet 311 is expected once, and A
    // survives through its first block. An unknown variable draws 249 for its row and then 267,
    // because S is left with no perturbation. A missing change value draws nothing and keeps the
    // scenario.
    const Case cases[] = {
        {"unknown change type", "S,V1,1,PCT\nS,V2,1,abs\n", {252}, {"S"}},
        {"change value missing", "S,V1,,ABS\nT,V1,,VALUE\n", {}, {"S", "T"}},
        {"empty scenario name", ",V1,1,ABS\nS,V1,1,ABS\n", {250}, {"S"}},
        {"empty variable", "S,,1,ABS\nS,V1,1,ABS\n", {251}, {"S"}},
        {"unknown variable only", "S,NOPE,1,ABS\nT,V1,1,ABS\n", {249, 267}, {"T"}},
        {"repeated block", "A,V1,1,ABS\nB,V1,1,ABS\nA,V2,1,ABS\nA,V1,1,ABS\nC,V1,1,ABS\n", {311}, {"A", "B", "C"}},
        {"twice without horizons", "S,V1,1,ABS\nS,V1,2,ABS\n", {263}, {"S"}},
        {"change type differs", "S,V1,1,ABS\nS,V1,2,REL\n", {845}, {"S"}},
    };
    knownMarket({"V1", "V2"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count starts at -1, which no case expects, so a read that never sets it fails the
        // comparison below.
        int32_t valid = -1;
        Scenario* list = read(h + c.csv, &valid);
        // The comparison is exact and in order: a missing, extra or reordered message fails the
        // case.
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(names(list), c.kept);
        EXPECT_EQ(valid, static_cast<int32_t>(c.kept.size()));
        drop(list);
    }
    // Each faulty row here is followed by a good one for V2. S therefore stays in the list, which
    // shows that a bad rule costs the row and not the scenario.
    const Case ruled[] = {
        {"no rule", "S,V1,1,ABS,.,\nS,V2,1,ABS,,\n", {}, {"S"}},
        {"unknown rule", "S,V1,1,ABS,filters,x\nS,V2,1,ABS,NONE,\n", {420}, {"S"}},
        {"rule without value", "S,V1,1,ABS,INSTID,\nS,V2,1,ABS,INSTID,B1\n", {429}, {"S"}},
        {"unknown filter", "S,V1,1,ABS,FILTER,nope\nS,V2,1,ABS,FILTER,big\n", {419}, {"S"}},
    };
    // The filter is registered as BIG and asked for as big, so the lookup ignores case. What
    // reaches ruleValue is the filter's condition, not its name, whereas INSTID keeps the value of
    // the row.
    env.filter("BIG", "Notional > 100");
    for (const Case& c : ruled) {
        SCOPED_TRACE(c.name);
        Scenario* list = read(r + c.csv);
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(names(list), c.kept);
        drop(list);
    }
    Scenario* list = read(r + "S,V1,1,ABS,FILTER,big\nS,V2,1,ABS,INSTID,B1\n");
    ASSERT_EQ(count(list), 1);
    EXPECT_EQ(list->first->ruleType, SCEN_RULE_FILTER);
    EXPECT_STREQ(list->first->ruleValue, "Notional > 100");
    EXPECT_EQ(list->first->next->ruleType, SCEN_RULE_INSTID);
    EXPECT_STREQ(list->first->next->ruleValue, "B1");
    drop(list);
    // This table has a rule type column but no rule value column. That draws 428 once, in place of
    // the 429 that an empty value drew above.
    list = read("scenario_name:8,_name_:8,_value_,_rule_type_:8\nS,V1,1,INSTID\nS,V2,1,\n");
    EXPECT_EQ(messages(), (std::vector<int32_t>{428}));
    drop(list);
    // A gap (1, then 3) only draws 2031 and S is kept, but decreasing numbers (3, then 1) draw
    // 2030 and lose the whole scenario, leaving T. With the negative horizon, S survives through
    // its V2 row.
    const Case horizons[] = {
        {"same horizon number twice", "S,V1,1,1,DAY\nS,V1,2,1,DAY\n", {802}, {"S"}},
        {"a gap in horizon numbers", "S,V1,1,1,DAY\nS,V1,2,3,DAY\n", {2031}, {"S"}},
        {"horizon numbers decreasing", "S,V1,1,3,DAY\nS,V1,2,1,DAY\nT,V1,1,,\n", {2030}, {"T"}},
        {"negative horizon", "S,V1,1,-2,DAY\nS,V2,1,,\n", {3038, 849}, {"S"}},
    };
    for (const Case& c : horizons) {
        SCOPED_TRACE(c.name);
        Scenario* l = read(hz + c.csv);
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(names(l), c.kept);
        drop(l);
    }
}

TEST_F(ScenReader, ALongNameIsRejectedAsUnknownWithoutWritingPastItsBuffer) {
    knownMarket({"V1"});
    const std::string name(60, 'N');
    Scenario* list = read("scenario_name:8,_name_:60,_value_\nS," + name + ",1\nS,V1,1\n");
    EXPECT_EQ(messages(), (std::vector<int32_t>{249}));
    // The message carries all 60 characters, so the text logged is the full column value even
    // though the name is too long to be a known variable.
    EXPECT_EQ(argsOf(249), name + " SCENARIOANALYSISDATA 1");
    EXPECT_EQ(count(list), 1);
    drop(list);
}

/* A row naming an unknown variable leaves the step with a warning at least; other rejections and clean tables do not. */
TEST_F(ScenReader, AnUnknownVariableMakesTheStepEndWithAWarning) {
    struct Case {
        const char* name;
        std::string csv;
        int32_t before, after;
    };
    const std::string h = "scenario_name:8,_name_:60,_value_\n";
    // The empty scenario name in the second case is rejected too, but leaves the code at 0. The
    // last case starts at 8 and stays there, so the warning may raise the return code and never
    // lower it.
    const Case cases[] = {
        {"every row known", h + "S,V1,1\nT,V1,2\n", 0, 0},
        {"another rejection only", h + ",V1,1\nS,V1,1\n", 0, 0},
        {"an unknown name", h + "S,V1,1\nS,NOPE,1\n", 0, TWV_RC_WARN},
        {"a name too long to be known", h + "S," + std::string(60, 'N') + ",1\n", 0, TWV_RC_WARN},
        {"a worse code is kept", h + "S,NOPE,1\n", 8, 8},
    };
    knownMarket({"V1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one state, so the code is set anew before each read. A warning left by
        // an earlier case would otherwise show up in the next.
        state->returnCode = c.before;
        drop(read(c.csv));
        EXPECT_EQ(state->returnCode, c.after);
    }
}

TEST_F(ScenReader, UnparsableIntervalsAreReportedSixTimesThenSilenced) {
    knownMarket({"V1"});
    std::string csv = "scenario_name:8,_name_:8,_value_,interval:12\n";
    for (int i = 0; i < 7; ++i) csv += "S,V1,1,NOTANINT\n";
    Scenario* list = read(csv);
    // Of seven bad rows, six draw 803, and 3041 comes with the first four of those. 3046 appears
    // once, and the closing 267 is for S, which ends with no valid row, hence the null list.
    EXPECT_EQ(messages(), (std::vector<int32_t>{803, 3041, 803, 3041, 803, 3041, 803, 3041, 803, 803, 3046, 267}));
    EXPECT_EQ(list, nullptr);
}

TEST_F(ScenReader, ScenarioTextsAreCopiedAndSourceVersionsCut) {
    knownMarket({"V1"});
    const std::string v40(40, 'v');
    Scenario* list = read(
        "scenario_name:8,_name_:8,_value_,_char_value_:8,label:12,longlabel:30,source_name:8,source_version:40\n"
        "S,V1,1,txt,A label,A much longer label,SRC," + v40 + "\n");
    ASSERT_EQ(count(list), 1);
    EXPECT_STREQ(list->label, "A label");
    EXPECT_STREQ(list->longLabel, "A much longer label");
    EXPECT_STREQ(list->sourceName, "SRC");
    // The 40 characters supplied come back as the first 32, and the row is still accepted.
    EXPECT_EQ(std::string(list->sourceVersion), v40.substr(0, 32));
    EXPECT_STREQ(list->first->changeText, "txt");
    drop(list);
}

TEST_F(ScenReader, CapsAndFloorsAreKeptExceptWithValueChanges) {
    knownMarket({"V1", "V2"});
    Scenario* list = read("scenario_name:8,_name_:8,_value_,_type_:8,cap,floor\nS,V1,5,VALUE,9,\nS,V2,1,REL,2,0.5\n");
    EXPECT_EQ(messages(), (std::vector<int32_t>{3901}));
    ASSERT_EQ(count(list), 1);
    const ScenarioPerturbation* p = list->first;
    EXPECT_EQ(p->changeType, SCEN_PERT_VALUE);
    // The cap of 9 given with VALUE is dropped with message 3901, but the perturbation stays. An
    // absent bound is NaN, which equals nothing, itself included, so it has to be tested with
    // isnan.
    EXPECT_TRUE(std::isnan(p->caps[0]));
    EXPECT_EQ(p->next->caps[0], 2);
    EXPECT_EQ(p->next->floors[0], 0.5);
    drop(list);
}

TEST_F(ScenReader, HorizonsByNumberAndByDateFillTheBaselineGrid) {
    knownMarket({"V1", "V2"});
    Scenario* list = read("scenario_name:8,_name_:8,_value_,horizon,interval:12\n"
                          "S,V1,1,1,DAY\nS,V1,2,2,DAY\nS,V2,3,1,DAY\nS,V2,4,2,DAY\n");
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(count(list), 1);
    const ScenarioBaseline* bl = list->baseline;
    EXPECT_STREQ(bl->name, "S");
    EXPECT_EQ(bl->defining, list);
    EXPECT_EQ(bl->horizonCount, 2);
    EXPECT_EQ(bl->horizonNumbers[0], 1);
    EXPECT_EQ(bl->horizonNumbers[1], 2);
    // With interval DAY the dates advance by one per horizon number: 23391 for 1, 23392 for 2.
    EXPECT_EQ(bl->horizonDates[0], 23391);
    EXPECT_EQ(bl->horizonDates[1], 23392);
    EXPECT_EQ(list->first->values[1], 2);
    // Values are stored by horizon position within each variable: 4 comes from the second V2 row
    // although it is the fourth row of the table.
    EXPECT_EQ(list->first->next->values[1], 4);
    drop(list);
    /* by date; a date equal to the evaluation date is the base horizon */
    env.evalDate = 23000;
    list = read("scenario_name:8,_name_:8,_value_,date\nD,V1,1,23000\nD,V1,2,23100\nD,V2,3,23000\nD,V2,4,23100\n");
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(count(list), 1);
    EXPECT_EQ(list->baseline->baseHorizon, 1);
    // A horizon given by date has the number -1, so its date is what identifies it.
    EXPECT_EQ(list->baseline->horizonNumbers[1], -1);
    EXPECT_EQ(list->baseline->horizonDates[1], 23100);
    drop(list);
    /* variables must share the horizons */
    list = read("scenario_name:8,_name_:8,_value_,horizon,interval:12\nS,V1,1,1,DAY\nS,V1,2,2,DAY\nS,V2,3,1,DAY\n");
    // V1 has horizons 1 and 2 but V2 only 1. The mismatch costs the whole scenario, and as it was
    // the only one the list is null.
    EXPECT_EQ(messages(), (std::vector<int32_t>{2284, 2207}));
    EXPECT_EQ(list, nullptr);
}

TEST_F(ScenReader, NamedBaselinesAreSharedAndOutliveTheirDefiningScenario) {
    knownMarket({"V1", "V2"});
    int32_t valid = 0;
    // BASE brings one horizon, and USER, naming it in lower case, brings three, so the shared
    // baseline has to grow from 1 to 3. LOST names a baseline that does not exist: this draws
    // 2032, but the scenario stays.
    Scenario* list = read("scenario_name:8,_name_:8,_value_,horizon,interval:12,baseline:8\n"
                          "BASE,V1,1,1,DAY,\n"
                          "USER,V1,5,1,DAY,base\nUSER,V1,6,2,DAY,base\nUSER,V1,7,3,DAY,base\n"
                          "LOST,V2,1,1,DAY,nothere\n",
                          &valid);
    EXPECT_EQ(messages(), (std::vector<int32_t>{2032}));
    EXPECT_EQ(argsOf(2032), "nothere");
    ASSERT_EQ(names(list), (std::vector<std::string>{"BASE", "USER", "LOST"}));
    Scenario* base = list;
    Scenario* user = list->next;
    ASSERT_EQ(user->baseline, base->baseline);
    ScenarioBaseline* bl = base->baseline;
    EXPECT_EQ(bl->referenced, 1);
    EXPECT_EQ(bl->horizonCount, 3);
    // The two users are BASE itself and USER; the defining scenario counts as one.
    EXPECT_EQ(bl->users, 2);
    /* the defining scenario's arrays grew with the baseline: no change, without bounds, where no row spoke */
    const ScenarioPerturbation* p = base->first;
    ASSERT_GE(p->capacity, 3);
    EXPECT_EQ(p->values[0], 1);
    // The loop runs to capacity rather than to horizonCount, so spare slots beyond the grid must
    // hold NaN as well.
    for (int32_t h = 1; h < p->capacity; ++h) {
        EXPECT_TRUE(std::isnan(p->values[h]));
        EXPECT_TRUE(std::isnan(p->caps[h]));
        EXPECT_TRUE(std::isnan(p->floors[h]));
    }
    EXPECT_EQ(user->first->values[2], 7);
    /* the defining scenario freed first: the baseline stays for its user */
    base->next = nullptr;
    // BASE was unlinked first, so this call frees it alone, while user still leads to LOST and
    // drop releases both later. The baseline must lose its pointer to the freed scenario but keep
    // its dates.
    TwvDeleteScen(state.get(), base);
    EXPECT_EQ(bl->users, 1);
    EXPECT_EQ(bl->defining, nullptr);
    EXPECT_EQ(user->baseline->horizonDates[2], 23393);
    drop(user);
}

TEST_F(ScenReader, AScenarioOnTheBaselineOfADroppedScenarioIsDroppedToo) {
    knownMarket({"V1", "V2"});
    Scenario* list = read("scenario_name:8,_name_:8,_value_,horizon,interval:12,baseline:8\n"
                          "A,V1,1,1,DAY,\nA,V1,2,2,DAY,\nA,V2,3,1,DAY,\n"
                          "B,V1,1,1,DAY,A\nB,V1,1,2,DAY,A\nC,V1,1,1,DAY,\n");
    // V2 lacks horizon 2, so A goes with 2284 and 2207. B then draws 3045 for its baseline
    // although its own rows are in order. C has its own baseline and remains.
    EXPECT_EQ(messages(), (std::vector<int32_t>{2284, 2207, 3045}));
    EXPECT_EQ(argsOf(3045), "A B B");
    EXPECT_EQ(names(list), (std::vector<std::string>{"C"}));
    drop(list);
}

TEST_F(ScenReader, PositionVariablesArePerturbedExceptInstTypeAndCrossClassVariables) {
    knownMarket({"V1"});
    NameInfo info[2] = {};
    std::strcpy(info[0].name, "Notional");
    std::strcpy(info[1].name, "InstType");
    // These names live on the stack of the test, so the pointer and count are put back before it
    // ends; the state must not keep them.
    state->gridClient.positions.pos.info = info;
    state->gridClient.positions.pos.count = 2;
    int32_t valid = 0, positions = 7;
    Scenario* list = read("scenario_name:8,_name_:8,_value_\nS,notional,2\nS,INSTTYPE,1\nT,V1,1\n", &valid, &positions);
    EXPECT_EQ(messages(), (std::vector<int32_t>{614}));
    EXPECT_EQ(valid, 2);
    // The count started at 7 and ends at 8: the reader adds the scenarios that touch positions to
    // the caller's number instead of setting it.
    EXPECT_EQ(positions, 8);
    ASSERT_EQ(count(list), 2);
    EXPECT_EQ(list->first->targetKind, SCEN_TARGET_POSITION_VAR);
    EXPECT_EQ(list->first->targetIndex, 0);
    EXPECT_EQ(list->positionPerturbationCount, 1);
    drop(list);
    state->gridClient.positions.pos.info = nullptr;
    state->gridClient.positions.pos.count = 0;
}

TEST_F(ScenReader, NoBindingReadsNothingAndAReadConsumesItsBinding) {
    // The list starts as a non-null junk pointer and the count as 5, so the checks prove that both
    // are reset even when nothing is bound.
    Scenario* list = reinterpret_cast<Scenario*>(1);
    int32_t valid = 5, positions = 0;
    EXPECT_EQ(TwvScenGetPerturbs(state.get(), &list, &valid, &positions), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(valid, 0);
    knownMarket({"V1"});
    drop(read("scenario_name:8,_name_:8,_value_\nS,V1,1\n"));
    EXPECT_EQ(state->scenState->tables[SCEN_TABLE_ANALYSIS].table, nullptr);
    EXPECT_EQ(TwvScenGetPerturbs(state.get(), &list, &valid, &positions), 0);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
