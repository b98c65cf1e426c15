/*
** Roll-up methods of hierarchy levels in queries on a grid of threads:
** Captains holding a cube of integer prices and the real method loader,
** runtime and compiler. A level naming roll-up methods is computed by
** them from its children on the pricing threads, on one and on three
** Captains sharing the states, checked against the test's own roll-up;
** the program is built once; a name that is no roll-up method is summed
** with a note; a program that does not compile stops every node in step.
*/
#include "grid/query/qovrhierprog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "grid/merge/cqfixture_test.h"
#include "grid/node/scripted_store.h"
#include "grid/query/hiermethods_test.h"
#include "grid/query/qovrhierrollup.h"
#include "methods/objrollup.h"
#include "methods/sefraneslots.h"
#include "qovrskhash.h"

using namespace cqfix;

namespace {
using namespace hiermethods;

/*
** The rank of the parent's V0 among this Captain's states, plus 100 when
** the sorted values ascend and 1000 per value the Captain's states give.
*/
const std::vector<std::string> kRank = {
    "method RANKV0 kind=rollup; array sorted[10];",
    "  _rollup_.getRankedValues('V0', ., sorted, rank);",
    "  up = 100; n = 0; do i = 1 to 10; if sorted[i] ne . then n = n + 1;",
    "  if i > 1 and sorted[i] ne . and sorted[i] < sorted[i - 1] then up = 0; end;",
    "  _rollup_.setValue(., rank + up + 1000 * n);",
    "endmethod;"};

double childSum(int32_t a, int32_t b, int32_t s, int32_t var) {
    double x = 0;
    for (int32_t p = 0; p < kPositions; ++p)
        if (p % 3 == a && p % 2 == b) x += s < 0 ? baseValue(p, var) : stateValue(p, s, var);
    return x;
}

/*
** By A under A over B: V0 by a method taking its largest child plus A's
** value, V1 by a ranked-values method (one task per value and parent)
** seeing V0's values of each Captain's own states sorted, with V0's rank
** among them, the base case having no rank; on one and on three
** Captains of two pricing threads, each state and the base case against
** the test's own roll-up.
*/
TEST(HierarchyRollupMethods, ALevelsMethodsComputeEachParentFromItsChildrenOnEveryCaptain) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        MethodGrid mg(N, {{"RU1", kLargest}, {"RANKV0", kRank}});
        Answer got;
        const auto st = mg.run([&] { return queryByA(mg, {{0, {"RU1", "rankv0"}}}, &got); });
        for (int32_t r = 0; r < N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
        ASSERT_EQ(got.rows, 3 * kV);
        for (int32_t r = 0; r < got.rows; ++r) {
            const QueryHeader& h = got.headers[static_cast<size_t>(r)];
            const int32_t level = got.levels[static_cast<size_t>(2 * r)];
            const double a = valueA(level);
            const std::vector<double>& v = got.values[static_cast<size_t>(r)];
            ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
            EXPECT_EQ(h.frequency, 4);
            for (int32_t s = 0, first = 0, cpn = 0; s < kStates; ++s) {
                if (s - first == mg.states[static_cast<size_t>(cpn)]) first = s, ++cpn;
                const double want = h.var == 0 ? std::max(childSum(level, 0, s, 0), childSum(level, 1, s, 0)) + a / 1000
                                               : s - first + 1 + 100 + 1000 * mg.states[static_cast<size_t>(cpn)];
                EXPECT_EQ(v[static_cast<size_t>(s)], want) << "row " << r << " state " << s;
            }
            if (h.var == 0) EXPECT_EQ(v[kStates], std::max(childSum(level, 0, -1, 0), childSum(level, 1, -1, 0)) + a / 1000);
            else EXPECT_TRUE(std::isnan(v[kStates])) << "the base case has no rank: " << v[kStates];
        }
    }
}

/*
** The simulation-time variables of the cell a roll-up method computes:
** its sum of the children plus 1000 times SimulationTime (the result
** set's ordinal, missing in the base case) plus 10 times
** SimulationReplication (the state among the Captain's, missing in the
** base case); on one Captain and on three.
*/
TEST(HierarchyRollupMethods, AMethodReadsTheSimulationTimeAndReplicationOfItsCell) {
    const std::vector<std::string> timed = {
        "method RUT kind=rollup; array v[2];",
        "  _rollup_.getInputValues(., v); t = SimulationTime; if t = . then t = 0;",
        "  r = SimulationReplication; if r = . then r = 0;",
        "  _rollup_.setValue(., v[1] + v[2] + 1000 * t + 10 * r);",
        "endmethod;"};
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        MethodGrid mg(N, {{"RUT", timed}});
        Answer got;
        const auto st = mg.run([&] { return queryByA(mg, {{0, {"RUT", ""}}}, &got); });
        for (int32_t r = 0; r < N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
        ASSERT_EQ(got.rows, 3 * kV);
        for (int32_t r = 0; r < got.rows; ++r) {
            const QueryHeader& h = got.headers[static_cast<size_t>(r)];
            const int32_t level = got.levels[static_cast<size_t>(2 * r)];
            const std::vector<double>& v = got.values[static_cast<size_t>(r)];
            ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
            const int32_t var = h.var;
            for (int32_t s = 0, first = 0, cpn = 0; s < kStates; ++s) {
                if (s - first == mg.states[static_cast<size_t>(cpn)]) first = s, ++cpn;
                const double sum = childSum(level, 0, s, var) + childSum(level, 1, s, var);
                const double want = var == 0 ? sum + 1000 + 10 * (s - first + 1) : sum;
                EXPECT_EQ(v[static_cast<size_t>(s)], want) << "row " << r << " state " << s;
            }
            EXPECT_EQ(v[kStates], childSum(level, 0, -1, var) + childSum(level, 1, -1, var)) << "the base case: no time, no replication";
        }
    }
}

/*
** By position the children of every level of A lie on several Captains,
** each Captain holding a part of each B: V0 by the largest child plus A's
** value, V1 by the ranked-values method, on two and on three Captains.
** Every parent is computed once, on its owner, from its whole children
** (the parts of one B from every Captain folded into one), over every
** state: a parent computed from a Captain's own parts, or from unfolded
** parts, would take the largest part instead.
*/
TEST(HierarchyRollupMethods, ByPositionEachParentIsComputedOnItsOwnerFromItsWholeChildren) {
    for (int32_t N : {2, 3}) {
        SCOPED_TRACE(N);
        MethodGrid mg(N, {{"RU1", kLargest}, {"RANKV0", kRank}}, true);
        PosAnswer got;
        const auto st = mg.run([&] {
            GenFixture& g = *mg.gen;
            if (!g.setup()) return kStop;
            hierarchy(g, {{0, {"RU1", "rankv0"}}});
            if (g.word(-9) != 0) return kStop;
            g.announce(1, 1, {-1, -2}, 0, "");
            if (const QovStatus passes = GenRunHierarchicalQuery(&g.g); passes != QOV_OK) return passes;
            got = byPositionAnswer(g, 88, 1, false, kStates + 1);
            journalsToClient(&g.g, 0);
            return g.word(0) == 0 ? got.status : kStop;
        });
        for (int32_t r = 0; r < N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
        ASSERT_EQ(got.rows.size(), static_cast<size_t>(3 * kV));
        ASSERT_EQ(got.vectors.size(), got.rows.size());
        std::set<std::pair<double, int32_t>> seen;
        for (size_t r = 0; r < got.rows.size(); ++r) {
            QueryHeader h{};
            memcpy(&h, got.rows[r].data(), sizeof h);
            double a = 0;
            ASSERT_EQ(got.keys[r].size(), 8u);
            memcpy(&a, got.keys[r].data(), 8);
            const int32_t level = static_cast<int32_t>(a / 10) - 1;
            EXPECT_TRUE(seen.insert({a, h.var}).second) << "one row per parent and variable: " << a;
            EXPECT_EQ(h.frequency, 4) << a;
            const std::vector<double>& v = got.vectors[r];
            ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
            for (int32_t s = 0; s < kStates; ++s) {
                const double want = h.var == 0 ? std::max(childSum(level, 0, s, 0), childSum(level, 1, s, 0)) + a / 1000
                                               : s + 1 + 100 + 1000 * kStates;
                EXPECT_EQ(v[static_cast<size_t>(s)], want) << "A " << a << " variable " << h.var << " state " << s;
            }
            if (h.var == 0) EXPECT_EQ(v[kStates], std::max(childSum(level, 0, -1, 0), childSum(level, 1, -1, 0)) + a / 1000);
            else EXPECT_TRUE(std::isnan(v[kStates])) << "the base case has no rank: " << v[kStates];
        }
    }
}

/*
** A PORTQUERY run's cube holds position values: under the hierarchy A
** over B by position on two Captains, a level naming roll-up methods for
** both variables sums each parent's children instead.
*/
TEST(HierarchyRollupMethods, APortfolioQueryRunSumsEveryLevelWhateverItsMethods) {
    MethodGrid mg(2, {{"RU1", kLargest}, {"RANKV0", kRank}}, true);
    for (auto& c : mg.cpns) c->ns.options.runType = OSTREL_TASK_PORTQUERY;
    mg.gen->ns.options.runType = OSTREL_TASK_PORTQUERY;
    PosAnswer got;
    const auto st = mg.run([&] {
        GenFixture& g = *mg.gen;
        if (!g.setup()) return kStop;
        hierarchy(g, {{0, {"RU1", "rankv0"}}});
        if (g.word(-9) != 0) return kStop;
        g.announce(1, 1, {-1, -2}, 0, "");
        if (const QovStatus passes = GenRunHierarchicalQuery(&g.g); passes != QOV_OK) return passes;
        got = byPositionAnswer(g, 88, 1, false, kStates + 1);
        journalsToClient(&g.g, 0);
        return g.word(0) == 0 ? got.status : kStop;
    });
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
    ASSERT_EQ(got.rows.size(), static_cast<size_t>(3 * kV));
    ASSERT_EQ(got.vectors.size(), got.rows.size());
    for (size_t r = 0; r < got.rows.size(); ++r) {
        QueryHeader h{};
        memcpy(&h, got.rows[r].data(), sizeof h);
        double a = 0;
        ASSERT_EQ(got.keys[r].size(), 8u);
        memcpy(&a, got.keys[r].data(), 8);
        const int32_t level = static_cast<int32_t>(a / 10) - 1;
        const std::vector<double>& v = got.vectors[r];
        ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
        for (int32_t s = -1; s < kStates; ++s)
            EXPECT_EQ(v[static_cast<size_t>(s < 0 ? kStates : s)], childSum(level, 0, s, h.var) + childSum(level, 1, s, h.var))
                << "A " << a << " variable " << h.var << " state " << s;
    }
}

/*
** A method of the lowest level is computed from the level's instruments:
** under the hierarchy A alone, with B the instrument id ("INSTID"), V0 of
** each A is the largest of its instruments' sums (XX, YY) plus A's value,
** by state on one and three Captains and by position on three (every
** instrument's positions on two Captains, their parts folded into one
** child on the owner); V1 is summed.
*/
TEST(HierarchyRollupMethods, TheLowestLevelsMethodIsComputedFromItsInstruments) {
    struct Case {
        int32_t N;
        bool byPosition;
    };
    for (const Case c : {Case{1, false}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << c.N << (c.byPosition ? " by position" : " by state"));
        MethodGrid mg(c.N, {{"RU1", kLargest}}, c.byPosition);
        for (auto& cpn : mg.cpns) {
            cpn->vars[1] = classVar("INSTID", 0, 5);
            cpn->cc->instIdVar = 1;
        }
        /* per row: A's value, the variable and its states with the base case last */
        std::vector<std::tuple<double, int32_t, int32_t, std::vector<double>>> rows;
        const auto st = mg.run([&] {
            if (!c.byPosition) {
                Answer got;
                const QovStatus q = queryByA(mg, {{0, {"RU1", ""}}}, &got, 1, {0});
                for (int32_t r = 0; r < got.rows; ++r)
                    rows.emplace_back(valueA(got.levels[static_cast<size_t>(2 * r)]), got.headers[static_cast<size_t>(r)].var,
                                      got.headers[static_cast<size_t>(r)].frequency, got.values[static_cast<size_t>(r)]);
                return q;
            }
            GenFixture& g = *mg.gen;
            if (!g.setup()) return kStop;
            hierarchy(g, {{0, {"RU1", ""}}}, {0});
            if (g.word(-9) != 0) return kStop;
            g.announce(1, 1, {-1, -2}, 0, "");
            if (const QovStatus passes = GenRunHierarchicalQuery(&g.g); passes != QOV_OK) return passes;
            const PosAnswer got = byPositionAnswer(g, 88, 1, false, kStates + 1);
            journalsToClient(&g.g, 0);
            for (size_t r = 0; r < got.rows.size() && r < got.vectors.size(); ++r) {
                QueryHeader h{};
                memcpy(&h, got.rows[r].data(), sizeof h);
                double a = 0;
                if (got.keys[r].size() == 8) memcpy(&a, got.keys[r].data(), 8);
                rows.emplace_back(a, h.var, h.frequency, got.vectors[r]);
            }
            return g.word(0) == 0 ? got.status : kStop;
        });
        for (int32_t r = 0; r < c.N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
        ASSERT_EQ(rows.size(), static_cast<size_t>(3 * kV));
        for (const auto& [a, var, frequency, v] : rows) {
            const int32_t level = static_cast<int32_t>(a / 10) - 1;
            EXPECT_EQ(frequency, 4) << a;
            ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
            for (int32_t s = -1; s < kStates; ++s) {
                const double want = var == 0 ? std::max(childSum(level, 0, s, 0), childSum(level, 1, s, 0)) + a / 1000
                                             : childSum(level, 0, s, 1) + childSum(level, 1, s, 1);
                EXPECT_EQ(v[static_cast<size_t>(s < 0 ? kStates : s)], want) << "A " << a << " variable " << var << " state " << s;
            }
        }
    }
}

/* The rows of one query by A under A over B: per row A's value, the variable and its states with the base case last. */
using ValueRows = std::vector<std::tuple<double, int32_t, std::vector<double>>>;

ValueRows rowsByA(MethodGrid& mg, bool byPosition, const std::vector<std::pair<int32_t, std::array<std::string, 2>>>& table) {
    ValueRows rows;
    const auto st = mg.run([&] {
        if (!byPosition) {
            Answer got;
            const QovStatus q = queryByA(mg, table, &got);
            for (int32_t r = 0; r < got.rows; ++r)
                rows.emplace_back(valueA(got.levels[static_cast<size_t>(2 * r)]), got.headers[static_cast<size_t>(r)].var,
                                  got.values[static_cast<size_t>(r)]);
            return q;
        }
        GenFixture& g = *mg.gen;
        if (!g.setup()) return kStop;
        hierarchy(g, table);
        if (g.word(-9) != 0) return kStop;
        g.announce(1, 1, {-1, -2}, 0, "");
        if (const QovStatus passes = GenRunHierarchicalQuery(&g.g); passes != QOV_OK) return passes;
        const PosAnswer got = byPositionAnswer(g, 88, 1, false, kStates + 1);
        journalsToClient(&g.g, 0);
        for (size_t r = 0; r < got.rows.size() && r < got.vectors.size(); ++r) {
            QueryHeader h{};
            memcpy(&h, got.rows[r].data(), sizeof h);
            double a = 0;
            if (got.keys[r].size() == 8) memcpy(&a, got.keys[r].data(), 8);
            rows.emplace_back(a, h.var, got.vectors[r]);
        }
        return g.word(0) == 0 ? got.status : kStop;
    });
    for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], QOV_OK) << mg.lines(static_cast<int32_t>(r));
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
        return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
    });
    return rows;
}

/*
** A level's parents dealt out over the pricing threads, each thread
** computing its parents over every thread's states (spread threshold -1),
** give bit for bit the rows of each thread keeping to its own states
** (a threshold no thread count reaches): on 1, 3 and 4 pricing threads,
** that is more, as many and fewer threads than the 3 parents of A; by
** state on one and on three Captains and by position on two; the
** children summed into their parents, methods reading their cell's
** replication and time, and a ranked-values method (computed one value
** and parent at a time, over each thread's own states either way).
*/
TEST(HierarchyRollupMethods, SpreadingTheParentsOverTheThreadsGivesTheSameRowsBitForBit) {
    const std::vector<std::string> timed = {
        "method RUT kind=rollup; array v[2];",
        "  _rollup_.getInputValues(., v); t = SimulationTime; if t = . then t = 0;",
        "  r = SimulationReplication; if r = . then r = 0;",
        "  _rollup_.setValue(., v[1] + v[2] / 3 + 1000 * t + 10 * r);",
        "endmethod;"};
    struct Case {
        int32_t N;
        bool byPosition;
        std::array<std::string, 2> methods;
    };
    const Case cases[] = {{1, false, {"RUT", "RU1"}}, {3, false, {"RUT", ""}}, {2, true, {"RUT", "RU1"}},
                          {1, false, {"RU1", "rankv0"}}, {2, true, {"", "rankv0"}}};
    for (const Case& c : cases)
        for (int32_t threads : {1, 3, 4}) {
            SCOPED_TRACE(testing::Message() << c.N << " Captains of " << threads << " threads" << (c.byPosition ? " by position " : " by state ")
                                            << c.methods[0] << "/" << c.methods[1]);
            ValueRows rows[2];
            for (int32_t spread = 0; spread < 2; ++spread) {
                /* a program that ranks values computes one value and parent at a time: the rank method only where a case names it */
                std::vector<std::pair<std::string, std::vector<std::string>>> methods = {{"RU1", kLargest}, {"RUT", timed}};
                if (c.methods[1] == "rankv0") methods.emplace_back("RANKV0", kRank);
                MethodGrid mg(c.N, methods, c.byPosition, threads);
                for (auto& cpn : mg.cpns) {
                    cpn->ns.rollupSpread = spread != 0 ? -1 : INT32_MAX;
                    EXPECT_EQ(HierRollupMode(&cpn->ns, threads, 3), spread != 0 ? HIER_MODE_SPREAD : HIER_MODE_OWN);
                }
                rows[spread] = rowsByA(mg, c.byPosition, {{0, c.methods}});
            }
            ASSERT_EQ(rows[0].size(), static_cast<size_t>(3 * kV));
            ASSERT_EQ(rows[1].size(), rows[0].size());
            for (size_t r = 0; r < rows[0].size(); ++r) {
                const auto& [a, var, v] = rows[0][r];
                const auto& [a2, var2, v2] = rows[1][r];
                EXPECT_EQ(a, a2);
                EXPECT_EQ(var, var2);
                ASSERT_EQ(v.size(), static_cast<size_t>(kStates + 1));
                ASSERT_EQ(v2.size(), v.size());
                EXPECT_EQ(memcmp(v.data(), v2.data(), v.size() * sizeof(double)), 0)
                    << "A " << a << " variable " << var << ": " << testing::PrintToString(v) << " spread " << testing::PrintToString(v2);
            }
        }
}

/*
** The variable name table of a query: made when a level first binds a
** roll-up method, each of the Captain's values by name ignoring case and
** trailing blanks, the Captain-side output variables first in order,
** then the mark-to-market-only ones from V on; a name that is not one
** of them has none; a level without methods makes none; released at the
** end of every query.
*/
TEST(HierarchyRollupMethods, TheVariableNameTableGivesEachValueItsIndexIgnoringCase) {
    MethodGrid mg(1, {{"RU1", kLargest}});
    Answer got;
    const auto st = mg.run([&] { return queryByA(mg, {{0, {"RU1", ""}}}, &got); });
    ASSERT_EQ(st[0], QOV_OK) << mg.lines(0);
    NodeState& ns = mg.cpns[0]->ns;
    HierRollup* h = ns.hierarchy;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->varNames, nullptr) << "released with the query";
    ASSERT_NE(h->program, nullptr);
    /* the Captain's values: V0 and Gain on the Captain side, Mtm Only only from the mark-to-market row, Derived on the General */
    NameInfo vars[4] = {outVar("V0", 0x8000000 | 3), outVar("Mtm Only", 3), outVar("Derived", 0x10000000), outVar("Gain", 0x8000 | 6)};
    NameInfo* const kept = ns.outVars;
    const int32_t keptCount = ns.outVarCount;
    ns.outVars = vars;
    ns.outVarCount = 4;
    ASSERT_EQ(fhSetupMethodsForQuery(&ns, 1, 1, 2, 1), QOV_OK);
    EXPECT_EQ(h->varNames, nullptr) << "level B names no method";
    ASSERT_EQ(fhSetupMethodsForQuery(&ns, 0, 1, 2, 1), QOV_OK);
    ASSERT_NE(h->varNames, nullptr);
    const struct {
        const char* name;
        int32_t index;
    } lookups[] = {{"V0", 0}, {"v0", 0}, {"GAIN", 1}, {"gain", 1}, {"mtm only", 2}, {"MTM ONLY", 2},
                   {"Derived", -1}, {"V1", -1}, {"", -1}, {"Mtm", -1}};
    for (const auto& l : lookups) {
        const auto* e = static_cast<const RollupVarName*>(qovrsk_hashfind(h->varNames, l.name));
        EXPECT_EQ(e != nullptr ? e->index : -1, l.index) << l.name;
    }
    EXPECT_EQ(qovrsk_hashcount(h->varNames), 3) << "the three values the methods see";
    for (const auto& l : lookups) {
        if (strlen(l.name) == 0) continue;
        EXPECT_EQ(qovrsk_hashfind(h->varNames, (std::string(l.name) + "x").c_str()), nullptr) << "no prefix match: " << l.name;
    }
    QovRskHash* made = h->varNames;
    ASSERT_EQ(fhSetupMethodsForQuery(&ns, 0, 1, 2, 1), QOV_OK);
    EXPECT_EQ(h->varNames, made) << "kept while the query runs";
    HierReleaseVarNames(&ns);
    EXPECT_EQ(h->varNames, nullptr);
    EXPECT_EQ(h->varNameEntries, nullptr);
    ns.outVars = kept;
    ns.outVarCount = keptCount;
}

/*
** A method naming the variable it reads, in another case: V0 of a
** parent is the sum of its children's V1; a name that is no variable
** reads missing values.
*/
TEST(HierarchyRollupMethods, AMethodReadsAVariableItNamesInAnyCase) {
    MethodGrid mg(1, {{"RUV", {"method RUV kind=rollup; array v[2]; array w[2];", "  _rollup_.getInputValues('v1', v);",
                               "  _rollup_.getInputValues('NoSuchVar', w); if w[1] = . then m = 0; else m = 1000;",
                               "  _rollup_.setValue(., v[1] + v[2] + m);", "endmethod;"}}});
    Answer got;
    const auto st = mg.run([&] { return queryByA(mg, {{0, {"RUV", ""}}}, &got); });
    ASSERT_EQ(st[0], QOV_OK) << mg.lines(0);
    ASSERT_EQ(got.rows, 3 * kV);
    for (int32_t r = 0; r < got.rows; ++r) {
        const QueryHeader& h = got.headers[static_cast<size_t>(r)];
        const int32_t level = got.levels[static_cast<size_t>(2 * r)];
        for (int32_t s = -1; s < kStates; ++s)
            EXPECT_EQ(got.values[static_cast<size_t>(r)][static_cast<size_t>(s < 0 ? kStates : s)],
                      childSum(level, 0, s, 1) + childSum(level, 1, s, 1))
                << "row " << r << " variable " << h.var << " state " << s;
    }
}

/*
** The program is built once for the Captain and kept for the next query,
** its generated code in a utility file when the options ask for it, and
** the steps timed when the timing trace is on;
** a name that is no roll-up method is summed, with a note on every
** Captain, beside a method for the other variable.
*/
TEST(HierarchyRollupMethods, TheProgramIsKeptAndAnUnknownNameIsSummedWithANote) {
    MethodGrid mg(3, {{"RU1", kLargest}});
    /* the generated code to a utility file, noted by name, on every Captain */
    for (auto& c : mg.cpns) {
        c->ns.options.modeFlags |= OSTREL_MODE_CODEGEN5_FILE | OSTREL_MODE_PROBE_DETAIL;
        c->ns.options.runFlags |= OSTREL_RUN_TIMING;
    }
    Answer got;
    const auto st = mg.run([&] { return queryByA(mg, {{0, {"NoSuchRollup", "RU1"}}}, &got, 2); });
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK) << mg.lines(r);
        const std::string l = mg.lines(r);
        EXPECT_NE(l.find("The rollup method 'NoSuchRollup' was not found. It will not be used."), std::string::npos);
        const HierRollup* h = mg.cpns[static_cast<size_t>(r)]->ns.hierarchy;
        ASSERT_NE(h->program, nullptr);
        EXPECT_EQ(h->program->state, 1);
        EXPECT_EQ(mg.cpns[static_cast<size_t>(r)]->ns.rollupRun, &h->program->run);
        const std::string file(h->program->traceFile);
        ASSERT_FALSE(file.empty());
        EXPECT_NE(l.find("The utility file '" + file + "' has been opened for code generation."), std::string::npos) << l;
        size_t once = l.find("has been opened for code generation");
        EXPECT_EQ(l.find("has been opened for code generation", once + 1), std::string::npos) << "built for the first query only";
        for (const char* step : {"setupHierarchyIteration: set up hierarchy pass", "executeHierarchicalRollup: execute roll up calcs",
                                 "CpnRunHierarchicalQuery: run hierarchical query"})
            EXPECT_NE(l.find("RSKTIMER-Captain " + std::to_string(r) + ": " + step + " took "), std::string::npos) << step;
        std::ifstream in(file);
        std::stringstream listing;
        listing << in.rdbuf();
        EXPECT_NE(listing.str().find("RU1"), std::string::npos) << file;
        std::remove(file.c_str());
    }
    ASSERT_EQ(got.rows, 3 * kV);
    for (int32_t r = 0; r < got.rows; ++r) {
        const QueryHeader& h = got.headers[static_cast<size_t>(r)];
        const int32_t level = got.levels[static_cast<size_t>(2 * r)];
        for (int32_t s = -1; s < kStates; ++s) {
            const double sum = childSum(level, 0, s, h.var) + childSum(level, 1, s, h.var);
            const double largest = std::max(childSum(level, 0, s, h.var), childSum(level, 1, s, h.var)) + valueA(level) / 1000;
            EXPECT_EQ(got.values[static_cast<size_t>(r)][static_cast<size_t>(s < 0 ? kStates : s)], h.var == 0 ? sum : largest)
                << "row " << r << " state " << s;
        }
    }
}

/*
** A roll-up program that does not compile stops the query at its set-up
** on every node, with the step's and the program's messages, and the
** program stays failed.
*/
TEST(HierarchyRollupMethods, AProgramThatDoesNotCompileStopsEveryNodeAtTheSetUp) {
    {
        MethodGrid mg(3, {{"BAD", {"method BAD kind=rollup; x = ;", "endmethod;"}}});
        Answer got;
        const auto st = mg.run([&] {
            const QovStatus first = queryByA(mg, {{0, {"BAD", ""}}}, &got);
            EXPECT_EQ(first, 0x803FC009u);
            return first;
        });
        for (int32_t r = 0; r < 3; ++r) {
            EXPECT_NE(st[static_cast<size_t>(r)], QOV_OK);
            const std::string l = mg.lines(r);
            EXPECT_NE(l.find("The parsing of the rollup method program failed."), std::string::npos) << l;
            EXPECT_NE(l.find("Unable to create the rollup method program for hierarchical aggregation."), std::string::npos) << l;
            EXPECT_EQ(mg.cpns[static_cast<size_t>(r)]->ns.hierarchy->program->state, -1);
        }
    }
}

}  // namespace
