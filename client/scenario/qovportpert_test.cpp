/*
** Tests of the portfolio perturbations: the generated method text line by
** line (numbers, doubled quotes, rules, numbering, an empty scenario), the
** setters' refusals, deleting scenarios, base perturbations run on a
** record in place, and one compiled set run on four slots at once.
*/
#include "qovportpert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"
#include "boundhandle.h"

namespace {

// Stands for an absent cap or floor; being NaN, it cannot be recognised with an equality test.
const double kNone = std::numeric_limits<double>::quiet_NaN();

// Builds one variable descriptor. The name must be shorter than its field, because the terminator
// comes from the zeroed struct and not from the copy.
NameInfo var(const char* name, uint8_t kind, int32_t length) {
    NameInfo v{};
    memcpy(v.name, name, strlen(name));
    v.kind = kind;
    v.attr[0] = length;
    return v;
}

/* The position record of the variables below: numbers in 8 bytes, texts rounded up to 8. */
struct Record {
    double Notional;              /* 0 */
    char   InstID[16];            /* 8: 12 used */
    char   Desk[8];               /* 24 */
    double Rate;                  /* 32 */
    char   COUNTERPARTYID[8];     /* 40 */
};
// 8 + 16 + 8 + 8 + 8 = 48, so the compiler added no padding and the offsets noted above hold.
static_assert(sizeof(Record) == 48);

// Texts are padded with blanks and carry no terminator. Nothing checks the lengths: inst may have
// at most 16 characters and cpty at most 8. Desk starts blank, so any text found there later was
// written by a method.
Record record(double notional, const char* inst, double rate, const char* cpty) {
    Record r{};
    memset(r.InstID, ' ', sizeof r.InstID);
    memset(r.Desk, ' ', sizeof r.Desk);
    memset(r.COUNTERPARTYID, ' ', sizeof r.COUNTERPARTYID);
    r.Notional = notional;
    memcpy(r.InstID, inst, strlen(inst));
    r.Rate = rate;
    memcpy(r.COUNTERPARTYID, cpty, strlen(cpty));
    return r;
}

// Drops the blank padding so that a field can be compared with a plain literal; a field of blanks
// gives an empty string.
std::string text(const char* field, size_t n) {
    std::string s(field, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// These are indexes into the fixture's vars and are passed as varIndex, so both lists must keep
// the same order.
enum { kNotional, kInstID, kDesk, kRate, kCpty };

class PortPert : public ::testing::Test {
protected:
    qovt::Kernel k;
    // Built from k.h, so it must stay declared after k; it is then also destroyed before k.
    qovt::BoundHandle bound{k.h};
    QOVPool* pool = nullptr;
    PortPertSet* set = nullptr;
    std::vector<NameInfo> vars = {var("Notional", 1, 8), var("InstID", 2, 12), var("Desk", 2, 8), var("Rate", 1, 8),
                                  var("COUNTERPARTYID", 2, 8)};
    void SetUp() override {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        pool = k.h->qovPoolCreate(k.h, &pp, L"PortPertTest", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    // The set is released first because its base nodes live in this pool.
    void TearDown() override {
        ppertClean(set);
        pool->destroy(pool);
    }
    void make(int32_t slots) {
        set = ppertReset(nullptr, 0, pool, k.h->defaultJournal, vars.data(), static_cast<int32_t>(vars.size()), slots, 0);
        ASSERT_NE(set, nullptr);
    }
    /* The journal's lines since the last call, as narrow texts without the level's word. */
    std::vector<std::string> lines() {
        // Flushing first brings lines still held by the journal into the capture before it is
        // read.
        k.h->defaultJournal->flush(k.h->defaultJournal);
        std::vector<std::string> out;
        for (const auto& l : k.captured.lines) {
            std::string t(l.text.begin(), l.text.end());
            if (t.rfind("NOTE: ", 0) == 0) t.erase(0, 6);
            out.push_back(t);
        }
        // Emptying the capture is what limits the next call to newer lines; tests also call
        // lines() just to discard earlier output.
        k.captured.lines.clear();
        return out;
    }
};

TEST_F(PortPert, GeneratedMethodsReadLineByLine) {
    make(1);
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, kNotional, PPERT_KIND_BASE, 0, 100, 150, kNone, nullptr,
                                  PPERT_CHANGE_ADD, 0, 0, nullptr), 0);
    // A character node is given a cap of 9 and a floor of 1 on purpose: the expected text below
    // has a plain assignment with no clamping.
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, kDesk, PPERT_KIND_BASE, 1, 0, 9, 1, "X", 1, PPERT_RULE_INSTID, 3,
                                  "ABC"), 0);
    ASSERT_EQ(ppertSetNumScenarios(set, 3), QOV_OK);
    ASSERT_EQ(ppertSetScenario(set, 0, 2, "Shock", "V1"), 0);
    // The length 10 counts every character of the filter, including the final point. The filter
    // text is copied as it stands into parentheses, and once more in front of the floor test, so a
    // position outside the rule is not clamped either.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, kRate, 0, 0, 0.1234567890123, kNone, 0.05, nullptr,
                                      PPERT_RULE_FILTER, 10, "Rate GT 0.", 3), 0);
    // Both texts contain a quote, which must be doubled in the method: O'Neil becomes 'O''Neil'
    // and it's becomes 'it''s'.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 1, kDesk, 0, 6, 0, kNone, kNone, "O'Neil", PPERT_RULE_CPTYTYPE, 4,
                                      "it's", 1), 0);
    ASSERT_EQ(ppertSetScenario(set, 1, 0, "Empty", "V1"), 0);
    ASSERT_EQ(ppertSetScenario(set, 2, 1, "Level", "V2"), 0);
    ASSERT_EQ(ppertSetScenarioPerturb(set, 2, 0, kNotional, 0, 0, -2.5e-7, kNone, kNone, nullptr, 0, 0, nullptr, 1), 0);
    lines();
    ASSERT_EQ(ppertGenerate(set, 1, 0), QOV_OK) << ::testing::PrintToString(lines());
    // Numbers are written with 17 significant digits, enough to read back the same double. The
    // number in a method name follows the scenario's position, not the count of methods: the base
    // takes 00001, Shock 00002, and Empty uses up 00003 without a method, so Level gets 00004.
    const std::vector<std::string> want = {
        "Start PORTFOLIOPERTURBATIONS code:",
        "/* PPert Scenario: _BASE_BASE_ Version:  */",
        "method _ppert_00001 kind=price;",
        "Notional = Notional + 100; if (Notional GT 150) then Notional = 150;",
        "if upcase(InstID) eq upcase('ABC') then Desk = 'X';",
        "endmethod;",
        "/* PPert Scenario: Shock Version: V1 */",
        "method _ppert_00002 kind=price;",
        "if (Rate GT 0.) then Rate = Rate * (1 + 0.12345678901230001); if (Rate GT 0.) then if (Rate LT "
        "0.050000000000000003) then Rate = 0.050000000000000003;",
        "if upcase(COUNTERPARTYID) eq upcase('it''s') then Desk = 'O''Neil';",
        "endmethod;",
        "/* PPert Scenario: Level Version: V2 */",
        "method _ppert_00004 kind=price;",
        "Notional = -2.4999999999999999e-07;",
        "endmethod;",
        "End PORTFOLIOPERTURBATIONS code.",
    };
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(ppertHasBasePerturbs(set), 1);
    EXPECT_EQ(ppertHasFilteredPerturbs(set), 1);
    EXPECT_EQ(ppertGetPpertMethPos(set, "Empty", "V1"), nullptr) << "a scenario without nodes has no method";
    DvxMethod* shock = ppertGetPpertMethPos(set, "shock", "v1");
    ASSERT_NE(shock, nullptr) << "names and versions compare without regard to case";
    EXPECT_EQ(ppertGetPpertMethPos(set, "Shock", "V2"), nullptr);
    // Tracing is on again, yet no line may appear, which shows that the second call did not
    // generate anew.
    EXPECT_EQ(ppertGenerate(set, 1, 0), QOV_OK) << "generated once";
    EXPECT_TRUE(lines().empty());

    /* The methods run on a record in place: the fine value is exact, the quotes are data. */
    Record r = record(100, "abc", 2.0, "IT'S");
    ASSERT_EQ(ppertRunMethod(set, 0, shock, &r, nullptr), 1);
    // Exact equality is intended: the factor survived the trip through text, and the result of
    // about 2.25 is well above the 0.05 floor.
    EXPECT_EQ(r.Rate, 2.0 * (1 + 0.1234567890123));
    EXPECT_EQ(text(r.Desk, 8), "O'Neil");
    // Runs on the record the scenario has already changed. Notional goes from 100 to 200 and is
    // cut to 150, and Desk changes from O'Neil to X because abc matches ABC.
    ASSERT_EQ(ppertRunBasePerturbs(set, 0, nullptr, nullptr, &r, PPERT_KIND_BASE), 1);
    EXPECT_EQ(r.Notional, 150) << "capped";
    EXPECT_EQ(text(r.Desk, 8), "X") << "the instrument rule matched without regard to case";
    EXPECT_EQ(ppertRunBasePerturbs(set, 0, nullptr, nullptr, &r, 302), 0) << "no method of kind 302";
}

TEST_F(PortPert, SettersRefuseWhatCannotBeWrittenAndDeletionKeepsOrder) {
    std::vector<NameInfo> odd = vars;
    // Gets index 5, which the table below uses for the name that is not a plain name; the
    // fixture's own vars stay as they were.
    odd.push_back(var("A B", 1, 8));
    set = ppertReset(nullptr, 0, pool, k.h->defaultJournal, odd.data(), static_cast<int32_t>(odd.size()), 1, 0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ppertSetNumScenarios(set, 4), QOV_OK);
    // S2 appears twice with different versions, so the deletion below can show that both parts of
    // the pair count.
    const char* names[4] = {"S1", "S2", "S3", "S2"};
    const char* versions[4] = {"A", "A", "A", "B"};
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(ppertSetScenario(set, i, 1, names[i], versions[i]), 0);
    EXPECT_EQ(ppertSetScenario(set, 4, 1, "S5", "A"), -1);
    const double inf = std::numeric_limits<double>::infinity();
    // Each row breaks one thing and keeps the other arguments valid, so a -1 can only come from
    // the rule that the row names. Node 1 is out of range because every scenario was declared with
    // one node.
    struct Case {
        const char* what;
        int32_t node, var, rule, ruleLen;
        const char* ruleValue;
        double value, cap;
    } cases[] = {
        {"node index", 1, kRate, 0, 0, nullptr, 1, kNone},
        {"variable index", 0, 99, 0, 0, nullptr, 1, kNone},
        {"a name that is not a plain name", 0, 5, 0, 0, nullptr, 1, kNone},
        {"rule type above 6", 0, kRate, 7, 1, "x", 1, kNone},
        {"no mitigation-type variable", 0, kRate, PPERT_RULE_MITTYPE, 1, "x", 1, kNone},
        {"an infinite value", 0, kRate, 0, 0, nullptr, inf, kNone},
        {"an infinite cap", 0, kRate, 0, 0, nullptr, 1, -inf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ppertSetScenarioPerturb(set, 0, c.node, c.var, 0, 0, c.value, c.cap, kNone, nullptr, c.rule,
                                          c.ruleLen, c.ruleValue, 1), -1) << c.what;
    EXPECT_EQ(ppertSetScenarioPerturb(set, 9, 0, kRate, 0, 0, 1, kNone, kNone, nullptr, 0, 0, nullptr, 1), -1);
    // Names and versions pair up by index. s2 with a removes S2 version A despite the case, S9
    // matches nothing and is passed over, and S2 version B stays, leaving three of the four.
    const char del[2][33] = {"s2", "S9"};
    const char delv[2][33] = {"a", "A"};
    ppertDeleteScenarios(set, 2, del, delv);
    ASSERT_EQ(set->scenarioCount, 3);
    EXPECT_STREQ(set->scenarios[0].name, "S1");
    EXPECT_STREQ(set->scenarios[1].name, "S3");
    EXPECT_STREQ(set->scenarios[2].name, "S2");
    EXPECT_STREQ(set->scenarios[2].version, "B");
    /* A cross-class variable among the base perturbations. */
    const NameInfo cls[1] = {var("RATE", 1, 8)};
    ASSERT_EQ(ppertSetBasePerturb(1, cls, set, kNotional, PPERT_KIND_BASE, 0, 1, kNone, kNone, nullptr, 1, 0, 0,
                                  nullptr), 0);
    // Notional is not among the class variables, so the flag stays 0 until a perturbation of Rate
    // arrives, which matches RATE without regard to case.
    EXPECT_EQ(ppertBasePerturbsCCVar(set), 0);
    ASSERT_EQ(ppertSetBasePerturb(1, cls, set, kRate, PPERT_KIND_BASE, 0, 1, kNone, kNone, nullptr, 1, 0, 0, nullptr),
              0);
    EXPECT_EQ(ppertBasePerturbsCCVar(set), 1);
}

TEST_F(PortPert, OneCompiledSetRunsOnFourSlotsAtOnce) {
    make(4);
    ASSERT_EQ(ppertSetNumScenarios(set, 1), QOV_OK);
    ASSERT_EQ(ppertSetScenario(set, 0, 3, "Up", ""), 0);
    // A relative change of 0.5 multiplies Rate by 1.5, and the cap then holds it at 4; a start of
    // 2.67 would give 4.005 and becomes 4.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, kRate, 0, 0, 0.5, 4, kNone, nullptr, 0, 0, nullptr, 3), 0);
    // The floor of 0 falls under the same rule as the change, so FUND records keep their negative
    // Notional.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 1, kNotional, 0, 0, 10, kNone, 0, nullptr, PPERT_RULE_CPTYTYPE, 4,
                                      "BANK", 2), 0);
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 2, kDesk, 0, 4, 0, kNone, kNone, "DONE", 0, 0, nullptr, 1), 0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK);
    const char up[1][33] = {"UP"};
    const char none[1][33] = {""};
    ASSERT_EQ(ppertSetCurrentScenarios(set, 1, up, none), QOV_OK);
    // Current methods stand in the order of the requested pairs, so the only one asked for is at
    // index 0.
    DvxMethod* m = set->current[0];
    ASSERT_NE(m, nullptr);
    constexpr int kRecords = 500;
    std::vector<std::vector<Record>> recs(4);
    // Adding t to the index shifts the bank and FUND pattern from slot to slot, and adding it to
    // the rate gives every slot other numbers, so a mix-up between slots would show in the
    // results.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < kRecords; ++i)
            recs[t].push_back(record(-100.0 * i, "I", 1.0 + 0.01 * i + t, (i + t) % 2 == 0 ? "bank" : "FUND"));
    // Sized before the threads start; each thread then writes only its own element, and the counts
    // are read after the joins.
    std::vector<int> ran(4, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (Record& r : recs[t]) ran[t] += ppertRunMethod(set, t, m, &r, nullptr);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(ran[t], kRecords) << "slot " << t;
        for (int i = 0; i < kRecords; ++i) {
            const Record& r = recs[t][i];
            // The starting rate is computed with the same expression as above, in the same order,
            // because the comparison is exact and another order could round differently.
            const double rate = std::min((1.0 + 0.01 * i + t) * 1.5, 4.0);
            ASSERT_EQ(r.Rate, rate) << t << "/" << i;
            // With t = 0, record 0 goes from 0 to 10, while record 2 goes from -200 to -190 and is
            // lifted to 0; odd records are FUND and do not change.
            const double notional = (i + t) % 2 == 0 ? std::max(-100.0 * i + 10, 0.0) : -100.0 * i;
            ASSERT_EQ(r.Notional, notional) << t << "/" << i;
            ASSERT_EQ(text(r.Desk, 8), "DONE");
        }
    }
}

TEST_F(PortPert, AFailedCompilationStaysUntilTheNextReset) {
    make(1);
    ASSERT_EQ(ppertSetNumScenarios(set, 1), QOV_OK);
    ASSERT_EQ(ppertSetScenario(set, 0, 1, "Bad", "V"), 0);
    // The filter lacks its right operand. The setter still accepts it, since it does not parse
    // expressions, so the error first appears when the set is compiled.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, kRate, 0, 0, 1, kNone, kNone, nullptr, PPERT_RULE_FILTER, 7,
                                      "Rate GT", 1), 0);
    lines();
    const QovStatus st = ppertGenerate(set, 0, 0);
    ASSERT_NE(st, QOV_OK);
    std::vector<std::string> got = lines();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("unable to parse the portfolio perturbations program"), std::string::npos) << got.back();
    EXPECT_EQ(ppertGenerate(set, 0, 0), st) << "the status is kept";
    Record r = record(1, "I", 1, "C");
    // Running after the failure returns 0 and leaves the record alone, so its Rate is still 1 for
    // the last run below.
    EXPECT_EQ(ppertRunMethod(set, 0, set->methods[0], &r, nullptr), 0);
    /* A reset that keeps the scenarios clears the status; a mended filter then compiles. */
    ASSERT_EQ(ppertReset(set, 0, pool, k.h->defaultJournal, vars.data(), static_cast<int32_t>(vars.size()), 1, 1), set);
    // The kept scenario still has its one node, so node 0 is simply written again without another
    // ppertSetScenario call.
    ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, kRate, 0, 0, 3, kNone, kNone, nullptr, PPERT_RULE_FILTER, 9,
                                      "Rate GT 0", 1), 0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK);
    // The method is looked up again because the reset and the new compilation replaced the earlier
    // result. Rate is 1, which passes the filter, and is set to 3.
    ASSERT_EQ(ppertRunMethod(set, 0, ppertGetPpertMethPos(set, "Bad", "V"), &r, nullptr), 1);
    EXPECT_EQ(r.Rate, 3);
}

}  // namespace
