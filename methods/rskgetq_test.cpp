/*
** Tests of GET_QUERYVAL and GET_QUERYVAL_TOP on the real method compiler
** against the node's query values: one cube of two horizons and a
** comparison join of logical cubes of three and two horizons, four slots;
** statistics rows whose blocks list the variables in another order than
** the client's list; the compile-time refusals.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/control/ostrelrows.h"
#include "grid/node/ostrel.h"

namespace rskt {
namespace {

constexpr int32_t kStats = 38;
constexpr int64_t kStride = 80 + 8 * kStats;

NameInfo named(const char* name) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%s", name);
    return v;
}

/*
** Statistic k of client variable p at global horizon h is 1000h + 100p + k
** + 0.5; its mark-to-market value the negative of 1000h + 100p. Each
** horizon block lists the variables as RISK, PL, VALUE.
*/
double statOf(int32_t h, int32_t p, int32_t k) { return 1000.0 * h + 100.0 * p + k + 0.5; }
double mtmOf(int32_t h, int32_t p) { return -(1000.0 * h + 100.0 * p); }

std::vector<uint8_t> statsRows(int32_t horizons, double offset) {
    const int32_t blockOrder[3] = {1, 0, 2};
    std::vector<uint8_t> rows(static_cast<size_t>(kStride * 3 * horizons));
    for (int32_t h = 0; h < horizons; ++h)
        for (int32_t i = 0; i < 3; ++i) {
            uint8_t* row = rows.data() + kStride * (3 * h + i);
            OSTREL_HEADERROW hdr{};
            hdr.outVar = blockOrder[i];
            hdr.baseValue = mtmOf(h, blockOrder[i]) - offset;
            memcpy(row, &hdr, sizeof hdr);
            for (int32_t k = 0; k < kStats; ++k) {
                double v = statOf(h, blockOrder[i], k) + offset;
                memcpy(row + 80 + 8 * k, &v, 8);
            }
        }
    return rows;
}

class GetQuery : public Executor {
protected:
    NameInfo clientVars[3] = {named("PL"), named("RISK"), named("VALUE")};
    NameInfo varTable[3] = {named("X"), named("NOTIONAL"), named("_value_")};
    int32_t instVars[2] = {1, 2};
    double instValues[4] = {11, 22, 33, 44};
    double topInstValues[4] = {-11, -22, -33, -44};
    int32_t physical[2] = {0, 1};
    std::vector<uint8_t> rows, topRows;

    NodeState* ns() { return static_cast<NodeState*>(node); }

    /* Logical cubes over physical cubes of the given horizons, with the query's values. */
    void query(int32_t logical, std::initializer_list<int32_t> horizons) {
        testNodeSetCubes(node, static_cast<int32_t>(horizons.size()), 131);
        int32_t i = 0, total = 0;
        for (int32_t h : horizons) {
            ns()->cubes[i++].horizonCount = h;
            total += h;
        }
        ns()->horizons = total;
        ns()->logicalCubes = logical;
        ns()->logicalToPhysical = logical > 1 ? physical : nullptr;
        ns()->outVars = clientVars;
        ns()->outVarCount = 3;
        rows = statsRows(total, 0);
        topRows = statsRows(total, 10000);
        NodeQueryValues& q = ns()->query;
        q.statsRows = rows.data();
        q.varTable = varTable;
        q.varTableCount = 3;
        q.instVars = instVars;
        q.instVarCount = 2;
        q.instValues = instValues;
    }
    /* Runs methods c0, c1, ... on four slots and checks each result and its run message. */
    struct Case {
        const char* call;
        double expected;          /* NAN: missing */
        const wchar_t* message;   /* at run time; null: none */
    };
    void runCases(const std::vector<Case>& cases, const std::string& prelude = "") {
        std::string program = prelude;
        for (size_t i = 0; i < cases.size(); ++i)
            program += "method c" + std::to_string(i) + "; h0 = 0; r = 7; r = " + cases[i].call + "; endmethod;";
        QOVJournal* jnl = api->compileJournal(x->compiler);
        ASSERT_EQ(compileAndInit(program), QOV_OK) << [&] {
            std::wstring all;
            for (const std::wstring& l : journalLines(jnl)) all += l + L"\n";
            return std::string(all.begin(), all.end());
        }();
        for (int32_t slot = 0; slot < 4; ++slot)
            for (size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                const std::wstring m = c.message != nullptr ? c.message : L"GET_QUERYVAL";
                size_t before = count(journalLines(jnl), m);
                ASSERT_EQ(runNamed("c" + std::to_string(i), slot), QOV_OK) << c.call;
                double v = num("r", slot);
                if (std::isnan(c.expected)) EXPECT_TRUE(v != v) << c.call << " on slot " << slot << ": " << v;
                else EXPECT_EQ(v, c.expected) << c.call << " on slot " << slot;
                EXPECT_EQ(count(journalLines(jnl), m), before + (c.message != nullptr ? 1 : 0)) << c.call;
            }
    }
};

TEST_F(GetQuery, OneCubeReadsStatisticsAndInstrumentValuesOnFourSlots) {
    query(1, {2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    runCases({
        {"get_queryval('PL')", statOf(0, 0, 3), nullptr},
        {"get_queryval('pl', 'mean')", statOf(0, 0, 7), nullptr},
        {"get_queryval('RISK', 'VAR', 2)", statOf(1, 1, 4), nullptr},
        {"get_queryval('RISK', 'MtM', 2)", mtmOf(1, 1), nullptr},
        {"get_queryval('VALUE', 'PL', 2.9)", statOf(1, 2, 3), nullptr},
        {"get_queryval('VALUE', 'EXPDATE')", statOf(0, 2, 1), nullptr},
        {"get_queryval('VALUE', 'alertdate ')", statOf(0, 2, 2), nullptr},
        {"get_queryval('_value_', 'MEAN')", statOf(0, 0, 7), nullptr},
        {"get_queryval(., 'NINST')", statOf(0, 0, 0), nullptr},
        {"get_queryval('NOSUCH', 'MEAN')", NAN, nullptr},
        {"get_queryval('NOTIONAL', .)", 11, nullptr},
        {"get_queryval('notional', ., 5)", 11, nullptr},
        {"get_queryval('NOTIONAL', ., 1, .)", 11, nullptr},
        {"get_queryval('NOTIONAL', ., 1, 2)", NAN, L"The cube number 2 specified in function GET_QUERYVAL is invalid."},
        {"get_queryval('PL', 'VAR', h0)", NAN, L"The horizon number 0 specified in function GET_QUERYVAL is invalid."},
        {"get_queryval('PL', 'VAR', 3)", NAN, L"The horizon number 3 specified in function GET_QUERYVAL is invalid."},
        {"get_queryval('PL', 'VAR', .)", NAN,
         L"The third argument to function GET_QUERYVAL must be a positive numeric value specifying the horizon index."},
        {"get_queryval('PL', 'NINST', .)", statOf(0, 0, 0), nullptr},
        {"get_queryval('PL', 'VAR', 1, .)", statOf(0, 0, 4), nullptr},
        {"get_queryval('PL', 'VAR', 1, 2)", NAN, L"The cube number 2 specified in function GET_QUERYVAL is invalid."},
    });
}

TEST_F(GetQuery, AnInstrumentVariableNamedValueIsFoundWithoutPlOrValue) {
    query(1, {2});
    clientVars[0] = named("A");
    clientVars[2] = named("B");
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    runCases({{"get_queryval('_VALUE_', .)", 22, nullptr}, {"get_queryval('RISK')", statOf(0, 1, 3), nullptr}});
}

TEST_F(GetQuery, AComparisonJoinAddsTheEarlierCubesHorizons) {
    query(2, {3, 2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    QOVJournal* jnl = api->compileJournal(x->compiler);
    runCases({
        {"get_queryval('PL', 'VAR', 2)", NAN, nullptr},
        {"get_queryval('PL')", NAN, nullptr},
        {"get_queryval('PL', 'VAR', 2, 2)", statOf(4, 0, 4), nullptr},
        {"get_queryval('RISK', 'VAR', 3, 1)", statOf(2, 1, 4), nullptr},
        {"get_queryval('PL', 'VAR', 3, 2)", NAN,
         L"The horizon number 3 specified in function GET_QUERYVAL for cube number 2 is invalid."},
        {"get_queryval('PL', 'VAR', 1, .)", NAN,
         L"The cube number in function GET_QUERYVAL is missing. It is required for a comparison join cube."},
        {"get_queryval('PL', 'VAR', 1, 3)", NAN, L"The cube number 3 specified in function GET_QUERYVAL is invalid."},
        {"get_queryval('NOTIONAL', .)", NAN, nullptr},
        {"get_queryval('NOTIONAL', ., ., 2)", 33, nullptr},
    });
    /* the three-argument call site is warned about at compile time */
    EXPECT_EQ(count(journalLines(jnl),
                    L"The fourth argument to function GET_QUERYVAL must be a numeric value specifying the cube number."),
              1u);
}

TEST_F(GetQuery, TheTopAggregateIsMissingWithOneMessagePerSlotUntilItIsComputed) {
    query(1, {2});
    ASSERT_EQ(make(4, CMPE_KIND_COMPUTED), QOV_OK);
    ASSERT_EQ(compileAndInit("method t; r = get_queryval_top('RISK', 'VAR', 2); endmethod;"
                             "method i; r = get_queryval_top('NOTIONAL', .); endmethod;"),
              QOV_OK);
    const std::wstring warned = L"A computed method references the GET_QUERYVAL_TOP function.";
    QOVJournal* jnl = api->compileJournal(x->compiler);
    for (int32_t round = 0; round < 2; ++round)
        for (int32_t slot = 0; slot < 4; ++slot) {
            ASSERT_EQ(runNamed("t", slot), QOV_OK);
            EXPECT_TRUE(num("r", slot) != num("r", slot));
            ASSERT_EQ(runNamed("i", slot), QOV_OK);
            EXPECT_TRUE(num("r", slot) != num("r", slot));
        }
    /* once per slot and call site */
    EXPECT_EQ(count(journalLines(jnl), warned), 8u);
    ns()->query.topStatsRows = topRows.data();
    ns()->query.topInstValues = topInstValues;
    for (int32_t slot = 0; slot < 4; ++slot) {
        ASSERT_EQ(runNamed("t", slot), QOV_OK);
        EXPECT_EQ(num("r", slot), statOf(1, 1, 4) + 10000);
        ASSERT_EQ(runNamed("i", slot), QOV_OK);
        EXPECT_EQ(num("r", slot), -11);
    }
    EXPECT_EQ(count(journalLines(jnl), warned), 8u);
}

TEST_F(GetQuery, TheCompileTimeChecksRefuseBadCallSitesAndWarnOfOthers) {
    struct Check {
        const char* call;
        bool accepted;
        const wchar_t* message;
    };
    const Check checks[] = {
        {"get_queryval()", false, L"The function GET_QUERYVAL expects at least 1 argument and no more than 4."},
        {"get_queryval('PL', 'VAR', 1, 1, 1)", false, L"expects at least 1 argument and no more than 4."},
        {"get_queryval('PL', s)", false, L"The second argument to function GET_QUERYVAL must be a literal string specifying a valid statistic."},
        {"get_queryval('PL', 2)", false, L"must be a literal string specifying a valid statistic."},
        {"get_queryval('PL', 'NOSTAT')", false, L"There is no statistic named 'NOSTAT'."},
        {"get_queryval(s)", false,
         L"The first argument to function GET_QUERYVAL must be a missing value or a literal string specifying an output variable name or instrument variable name."},
        {"get_queryval(3)", false, L"The first argument to function GET_QUERYVAL must be a missing value or a literal string"},
        {"get_queryval(., 'VAR')", false, L"The first argument to function GET_QUERYVAL cannot be MISSING"},
        {"get_queryval_top(., 'MtM')", false, L"The first argument to function GET_QUERYVAL_TOP cannot be MISSING"},
        {"get_queryval('PL', .)", false, L"must not be set to missing if the first argument is an output variable."},
        {"get_queryval('NOTIONAL', 'MEAN')", false, L"must be set to missing if the first argument is an instrument variable."},
        {"get_queryval('PL', 'VAR', s)", false, L"The third argument to function GET_QUERYVAL must be a positive numeric value"},
        {"get_queryval('PL', 'VAR', 1, s)", false, L"The fourth argument to function GET_QUERYVAL must be a numeric value"},
        {"get_queryval('PL', 'VAR', 0)", true, L"The third argument to function GET_QUERYVAL must be a positive numeric value"},
        {"get_queryval('NOSUCH', 'MEAN')", true, L"There is no output variable or instrument variable named 'NOSUCH'. Results will be missing."},
    };
    query(1, {2});
    for (const Check& c : checks) {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        ASSERT_EQ(make(2, CMPE_KIND_COMPUTED), QOV_OK);
        QOVJournal* jnl = api->compileJournal(x->compiler);
        size_t had = count(journalLines(jnl), c.message);
        QovStatus st = compile(std::string("length s $ 8; method m; r = ") + c.call + "; endmethod;");
        EXPECT_EQ(st == QOV_OK, c.accepted) << c.call;
        EXPECT_EQ(count(journalLines(jnl), c.message), had + 1) << c.call;
    }
    /* outside the General's computed methods, and in the STRESS task */
    const struct {
        int32_t kind, runType;
        const wchar_t* message;
    } places[] = {{CMPE_KIND_PRICING, 0, nullptr}, {CMPE_KIND_COMPUTED, 4, L"The routine 'GET_QUERYVAL' cannot be used in the STRESS task."}};
    for (const auto& p : places) {
        rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        ns()->options.runType = p.runType;
        ASSERT_EQ(make(1, p.kind), QOV_OK);
        QOVJournal* jnl = api->compileJournal(x->compiler);
        EXPECT_NE(compile("method m; r = get_queryval('PL'); endmethod;"), QOV_OK);
        if (p.message != nullptr) {
            EXPECT_EQ(count(journalLines(jnl), p.message), 1u);
        }
    }
    ns()->options.runType = 0;
}

}  // namespace
}  // namespace rskt
