/*
** The General's by-position path against the Captains: densities of the
** merged sets, where clauses and level filters, a hierarchy's level codes,
** the mark-to-market row, and queries over two cubes of the same and of
** different state counts.
*/
#include "grid/merge/ostrelcq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing/qovrsk.h"
#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/stats/qovstnorm.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qov/hostapi.h"
#include "testkit.h"

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqloop_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/ostrelgq.h"
#include "grid/merge/cqsession_test.h"

using namespace cqfix;
using namespace cqloop;
using namespace cqsess;

TEST(GeneralQueryByPosition, DensitiesOfTheSetsMergedOnTheCaptainsAreThoseOfTheirSums) {
    struct Case {
        const char* what;
        int32_t points;   /* -1: P&L vector */
        int32_t mode;     /* the vector's order, or the estimate's mode */
    };
    const Case cases[] = {
        {"P&L vector in state order", -1, 0},
        {"P&L vector reversed", -1, -1},
        {"P&L vector ascending", -1, 2},
        {"estimate with 16 points", 16, 0},
    };
    struct Run {
        int32_t N;
        bool byPosition;
    };
    const Run runs[] = {{2, false}, {1, true}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OSTREL_DENSINFO d{};
        d.value0 = 0.5;
        d.word8 = c.points;
        d.word16 = c.mode;
        /* per set: its key block and rows, and the arrays of its rows */
        std::map<double, std::pair<std::string, std::vector<double>>> answers[3];
        for (int32_t k = 0; k < 3; ++k) {
            const Run& run = runs[k];
            SCOPED_TRACE(std::to_string(run.N) + (run.byPosition ? " by position" : " by state"));
            QueryGrid qg(run.N, 2, run.byPosition);
            LoopClient client;
            PosRequest q{2, 0};
            q.density = &d;
            const auto st = positionSession(qg, run.N, client, {q}, [](GenFixture&) {}, run.byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV) << "three levels of A, two variables each";
            ASSERT_EQ(a.i32(), kV);
            const int32_t P = c.points == -1 ? kStates : c.points;
            const int32_t arrays = c.points == -1 ? 2 : 3;
            for (int32_t set = 0; set < 3; ++set) {
                const size_t from = a.at;
                EXPECT_EQ(a.i32(), 8);
                const double key = a.f64();
                EXPECT_EQ(a.f64(), key);
                std::string body = client.out.substr(from, a.at - from);
                std::vector<double> values;
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_DENSITYROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    EXPECT_EQ(row.pointCount, P);
                    ASSERT_EQ(a.i32(), P);
                    std::vector<std::vector<double>> x(static_cast<size_t>(arrays), std::vector<double>(static_cast<size_t>(P)));
                    for (auto& y : x) a.bytes(y.data(), y.size() * 8);
                    double base = 0;
                    const std::vector<double> sums = levelSums(key, v, &base);
                    if (c.points == -1) {
                        std::vector<int32_t> seen(kStates, 0);
                        for (int32_t i = 0; i < P; ++i) {
                            const int32_t s = static_cast<int32_t>(x[0][static_cast<size_t>(i)]);
                            ASSERT_TRUE(s >= 1 && s <= kStates) << x[0][static_cast<size_t>(i)];
                            ++seen[static_cast<size_t>(s - 1)];
                            EXPECT_EQ(x[1][static_cast<size_t>(i)], sums[static_cast<size_t>(s - 1)]) << "state " << s;
                            if (c.mode == 0) {
                                EXPECT_EQ(s, i + 1);
                            } else if (c.mode == -1) {
                                EXPECT_EQ(s, kStates - i);
                            } else if (i > 0) {
                                EXPECT_LE(x[1][static_cast<size_t>(i - 1)], x[1][static_cast<size_t>(i)]);
                            }
                        }
                        EXPECT_EQ(seen, std::vector<int32_t>(kStates, 1)) << "every state once";
                    } else if (v == 0) {
                        for (const auto& y : x)
                            for (double e : y) EXPECT_NE(e, e) << "a value's estimate is missing";
                    } else {
                        const auto [lo, hi] = std::minmax_element(sums.begin(), sums.end());
                        EXPECT_LT(x[0].front(), *lo);
                        EXPECT_GT(x[0].back(), *hi);
                        for (int32_t i = 1; i < P; ++i) {
                            EXPECT_GT(x[0][static_cast<size_t>(i)], x[0][static_cast<size_t>(i - 1)]);
                            EXPECT_GE(x[2][static_cast<size_t>(i)], x[2][static_cast<size_t>(i - 1)]);
                        }
                        for (double f : x[1]) EXPECT_GE(f, 0.0);
                        EXPECT_NEAR(row.area, 1.0, 0.01);
                    }
                    /* the links are the General's own, the set numbers those of the arrival */
                    row.xRef = row.pdfRef = row.cdfRef = 0;
                    row.header.setNumber = 0;
                    body.append(reinterpret_cast<const char*>(&row), sizeof row);
                    for (const auto& y : x) values.insert(values.end(), y.begin(), y.end());
                }
                answers[k][key] = {body, values};
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
        ASSERT_EQ(answers[0].size(), 3u);
        for (int32_t k = 1; k < 3; ++k) {
            SCOPED_TRACE(std::to_string(runs[k].N) + " by position beside the General by state");
            ASSERT_EQ(answers[k].size(), 3u);
            for (const auto& [key, want] : answers[0]) {
                const auto& got = answers[k][key];
                EXPECT_TRUE(got.first == want.first) << "the rows of set " << key;
                ASSERT_EQ(got.second.size(), want.second.size());
                /* a vector exactly; an estimate's arithmetic to the last bits */
                for (size_t i = 0; i < want.second.size(); ++i) {
                    const double w = want.second[i], g = got.second[i];
                    if (c.points == -1 || w != w) {
                        EXPECT_EQ(std::memcmp(&g, &w, 8), 0) << "set " << key << " value " << i;
                    } else {
                        EXPECT_NEAR(g, w, 1e-13 * std::fabs(w)) << "set " << key << " value " << i;
                    }
                }
            }
        }
    }
}

/*
** The WHERE clause through the General's loop to the Captains of a cube by
** position and of one by state: the client hears how many positions it keeps, a values query
** grouping by A then has the one level it keeps, the same text again keeps
** that answer, and a cleared text gives every level back (a stale answer
** from before the change would keep the one level).
*/
/* The answers of a session of values queries by A, each after its option, read as (positions kept, levels of A, their positions). */
struct FilteredAnswer {
    int32_t kept;
    std::vector<double> levels;
    int32_t positions = 0;
};

std::vector<FilteredAnswer> filteredSession(const std::vector<std::function<void(LoopClient&)>>& options, bool byPosition = true) {
    QueryGrid qg(3, 2, byPosition);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, 3, client, captains);
    GenFixture& gf = *qg.gen;
    if (byPosition) generalByPosition(gf);
    for (auto& c : qg.cpns) {
        c->ns.outVars = gf.ns.outVars;
        c->ns.outVarCount = gf.ns.outVarCount;
    }
    for (const auto& option : options) {
        option(client);
        requestByA(client, 1);
    }
    client.i32(0);
    const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    std::vector<FilteredAnswer> out;
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    for (size_t q = 0; q < options.size(); ++q) {
        FilteredAnswer f{a.i32(), {}};
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        const int32_t rows = a.i32();
        EXPECT_EQ(rows % kV, 0);
        for (int32_t set = 0; set < rows / kV && a.at < client.out.size(); ++set)
            for (int32_t v = 0; v < kV; ++v) {
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                if (v == 0) {
                    f.positions += row.header.instCount;
                    a.i32();
                    a.i32();
                    EXPECT_EQ(a.i32(), 8);
                    f.levels.push_back(a.f64());
                    a.f64();
                }
                EXPECT_EQ(a.i32(), kStates);
                a.at += kStates * 8;
            }
        std::sort(f.levels.begin(), f.levels.end());
        EXPECT_EQ(f.positions, f.kept) << "the rows hold the positions the filter keeps";
        out.push_back(f);
        a.frame();
    }
    EXPECT_EQ(a.at, client.out.size());
    return out;
}

/*
** The WHERE clause through the General's loop to the Captains of a cube by
** position and of one by state: the client hears how many positions it keeps, a values query
** grouping by A then has the one level it keeps, the same text again keeps
** that answer, and a cleared text gives every level back (a stale answer
** from before the change would keep the one level).
*/
TEST(GeneralQueryByPosition, AWhereClauseKeepsItsPositionsUntilItIsCleared) {
    auto where = [](const std::string& text) {
        return [text](LoopClient& client) {
            client.i32(-11);
            client.i32(static_cast<int32_t>(text.size()));
            client.raw(text.data(), text.size());
            client.i32(0);   /* the cube */
            client.i32(1);   /* every cube */
        };
    };
    /* by state every Captain holds every position: the base Captain's count is the client's */
    for (const bool byPosition : {true, false}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        const auto got = filteredSession({where("A = 20"), where("A = 20"), where("")}, byPosition);
        ASSERT_EQ(got.size(), 3u);
        for (int32_t q : {0, 1}) {
            EXPECT_EQ(got[static_cast<size_t>(q)].kept, kPositions / 3);
            EXPECT_EQ(got[static_cast<size_t>(q)].levels, std::vector<double>{20.0});
        }
        EXPECT_EQ(got[2].kept, kPositions);
        EXPECT_EQ(got[2].levels, (std::vector<double>{10.0, 20.0, 30.0}));
    }
}

/*
** A level filter (-8 identity, -10 secondary) through the General's loop:
** the levels it leaves out are gone from the next values query by A, the
** same filter again keeps the answer, and a changed or emptied filter
** gives its own levels; an entry of a text class variable travels as
** characters. A stale answer would keep the levels of the filter before.
*/
TEST(GeneralQueryByPosition, LevelFiltersLeaveOutTheirLevelsUntilTheyChange) {
    /* one entry on A (numeric) and, optionally, one on B (text), each dropping its values (keep 0) */
    auto filter = [](int32_t tag, const std::vector<double>& a, const std::string& b) {
        return [=](LoopClient& client) {
            const int32_t n = (a.empty() ? 0 : 1) + (b.empty() ? 0 : 1);
            client.i32(tag);
            client.i32(n);
            client.i32(0);
            client.i32(1);
            std::vector<int32_t> vars, counts, bytes, keep;
            if (!a.empty()) {
                vars.push_back(0);
                counts.push_back(static_cast<int32_t>(a.size()));
                bytes.push_back(static_cast<int32_t>(8 * a.size()));
                keep.push_back(0);
            }
            if (!b.empty()) {
                vars.push_back(1);
                counts.push_back(1);
                bytes.push_back(static_cast<int32_t>(b.size()));
                keep.push_back(0);
            }
            for (const auto* list : {&vars, &counts, &bytes, &keep})
                for (int32_t v : *list) client.i32(v);
            if (!a.empty()) client.raw(a.data(), 8 * a.size());
            if (!b.empty()) client.raw(b.data(), b.size());
        };
    };
    const auto got = filteredSession({filter(-10, {20.0}, ""), filter(-10, {20.0}, ""), filter(-10, {10.0, 30.0}, ""),
                                      filter(-10, {}, ""), filter(-8, {}, "XX   ")});
    ASSERT_EQ(got.size(), 5u);
    const std::vector<double> want[5] = {{10, 30}, {10, 30}, {20}, {10, 20, 30}, {10, 20, 30}};
    for (size_t q = 0; q < got.size(); ++q) {
        SCOPED_TRACE("query " + std::to_string(q));
        EXPECT_EQ(got[q].levels, want[q]);
    }
    EXPECT_EQ(got[0].kept, 2 * kPositions / 3);
    EXPECT_EQ(got[2].kept, kPositions / 3);
    EXPECT_EQ(got[3].kept, kPositions);
    EXPECT_EQ(got[4].kept, kPositions / 2) << "the positions whose B is not XX";
}

/*
** Level filters of one cube through the General's loop, over two cubes of
** the same positions on three Captains, by state and by position: -8 for
** cube 1 keeps A = 20 there alone, so the next values query by A counts
** every position in cube 0's rows and only A = 20's in cube 1's; -10 for
** cube 0 then drops A = 10 from cube 0 alone; -10 over every cube without
** entries drops the cubes' own sets, and both cubes count every position
** again. One set shared by the cubes would filter both alike.
*/
TEST(GeneralQueryLoopWithCaptains, ACubesOwnLevelFiltersReplaceThoseOfEveryCubeForThatCubeAlone) {
    auto filter = [](int32_t tag, int32_t cube, bool entry, double value, int32_t keep) {
        return [=](LoopClient& client) {
            client.i32(tag);
            client.i32(entry ? 1 : 0);
            client.i32(cube);
            client.i32(cube == -1 ? 1 : 0);
            if (!entry) return;
            for (int32_t v : {0, 1, 8, keep}) client.i32(v);
            client.raw(&value, 8);
        };
    };
    const std::vector<std::function<void(LoopClient&)>> options{filter(-8, 1, true, 20.0, 1), filter(-10, 0, true, 10.0, 0),
                                                                filter(-10, -1, false, 0, 0)};
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        QueryGrid qg(3, 2, byPosition, true);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(qg, 3, client, captains);
        GenFixture& gf = *qg.gen;
        gf.ns.base.cubeCount = 2;
        if (byPosition) generalByPosition(gf);
        for (auto& c : qg.cpns) {
            c->ns.outVars = gf.ns.outVars;
            c->ns.outVarCount = gf.ns.outVarCount;
        }
        for (const auto& option : options) {
            option(client);
            requestByA(client, 1);
        }
        client.i32(0);
        const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        std::vector<int32_t> kept, rowCounts;
        std::vector<std::array<int32_t, 2>> counted;   /* per query: the positions in cube 0's rows and in cube 1's */
        for (size_t q = 0; q < options.size(); ++q) {
            kept.push_back(a.i32());
            EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            const int32_t rows = a.i32();
            rowCounts.push_back(rows);
            std::array<int32_t, 2> n{0, 0};
            for (int32_t r = 0, set = -1; r < rows && a.at < client.out.size(); ++r) {
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                if (row.header.outVar == 0 && row.header.cube >= 0 && row.header.cube < 2)
                    n[static_cast<size_t>(row.header.cube)] += row.header.instCount;
                /* the set's key follows its first row */
                if (row.header.setNumber != set) {
                    set = row.header.setNumber;
                    a.i32();
                    a.i32();
                    EXPECT_EQ(a.i32(), 8);
                    a.f64();
                    a.f64();
                }
                EXPECT_EQ(a.i32(), kStates);
                a.at += kStates * 8;
            }
            counted.push_back(n);
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
        EXPECT_EQ(kept, (std::vector<int32_t>{4, 8, 2 * kPositions})) << "cube 1's A = 20, cube 0 without A = 10, both cubes whole";
        EXPECT_EQ(rowCounts, (std::vector<int32_t>{6 * kV, 4 * kV, 6 * kV})) << "a set kept in either cube has the rows of both";
        EXPECT_EQ(counted, (std::vector<std::array<int32_t, 2>>{{kPositions, 4}, {8, 4}, {kPositions, kPositions}}));
    }
}

/*
** A General that counts fewer states than the Captains hold gets P&L
** vectors longer than its query's: each row is read whole and dropped,
** the General's journal names the Captain and the counts, the client gets
** 8810, and every node ends the query in step.
*/
TEST(GeneralQueryByPosition, ADensityRowLongerThanTheQuerysStatesFailsTheQueryInStep) {
    QueryGrid qg(3, 2, true);
    LoopClient client;
    OSTREL_DENSINFO d{};
    d.word8 = -1;
    PosRequest q{2, 0};
    q.density = &d;
    std::vector<int32_t> fewer(3, kStates - 3);
    const auto st = positionSession(qg, 3, client, {q}, [&](GenFixture& gf) { gf.g.dealtStates = fewer.data(); });
    EXPECT_FALSE(qg.grid.broken);
    for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
    const int32_t nomem = OSTREL_W_NOMEM;
    EXPECT_NE(client.out.find(std::string(reinterpret_cast<const char*>(&nomem), 4), 24), std::string::npos);
    QOVJournal* j = qg.gen->jnl;
    std::string lines;
    for (int64_t i = 0; i < j->lineCount(j); ++i) {
        int32_t level = 0;
        const QOVChar* t = nullptr;
        int64_t len = 0;
        j->lineAt(j, i, &level, &t, &len);
        for (int64_t k = 0; k < len; ++k) lines += static_cast<char>(t[k]);
        lines += "\n";
    }
    EXPECT_NE(lines.find("sent a density row of 10 points; the query has at most 7."), std::string::npos) << lines;
}

/*
** A values query grouping by A under the hierarchy A over B, on a cube
** whose positions lie on one and on three Captains, through the General's
** loop: the client learns both table sums, and each set's rows are the
** merged parts of every Captain, formed by the levels' codes. Plain sums
** give the ordinary rows; "_NONE_" at A leaves V0 at 0 and "_MISSING_" at
** B makes V1 missing in every state and in the base value. A roll-up
** method, which this grid cannot run, ends the query on every node in
** step with the failure word.
*/
TEST(GeneralQueryByPosition, AHierarchysLevelCodesShapeTheMergedRowsOfEachSet) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, std::array<std::string, 2>>> rows;
        const char* modes;      /* per variable: S sum, Z zero, M missing; null: refused */
    };
    const Case cases[] = {
        {"plain sums", {{1, {"_sum_", ""}}}, "SS"},
        {"none at A, missing at B", {{1, {"", "_MISSING_"}}, {0, {"_NONE_", ""}}}, "ZM"},
        {"a roll-up method", {{0, {"MyRollup", ""}}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(N);
            QueryGrid qg(N, 2, true);
            LoopClient client;
            const auto st = positionSession(qg, N, client, {{1, 0}}, [&](GenFixture&) { clientHierarchy(client, c.rows); });
            ASSERT_FALSE(qg.grid.broken);
            AnswerReader a{client.out};
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            EXPECT_EQ(a.i32(), 0) << "every node takes the table";
            EXPECT_EQ(a.i32(), 0) << "and its columns";
            if (c.modes == nullptr) {
                const int32_t failed = OSTREL_W_FAILED;
                EXPECT_NE(client.out.find(std::string(reinterpret_cast<const char*>(&failed), 4), a.at), std::string::npos);
                /* the Captains of this grid have no roll-up methods to build the program from */
                EXPECT_NE(client.out.find("Unable to create the rollup method program for hierarchical aggregation."), std::string::npos)
                    << "the Captains' journal line";
                for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop) << std::hex << s;
                continue;
            }
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV) << "three levels of A, two variables each";
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    if (v == 0) {
                        a.i32();
                        a.i32();
                        EXPECT_EQ(a.i32(), 8);
                        key = a.f64();
                        EXPECT_EQ(a.f64(), key);
                    }
                    const int32_t n = a.i32();
                    ASSERT_EQ(n, kStates);
                    std::vector<double> got(kStates);
                    a.bytes(got.data(), kStates * 8);
                    double base = 0;
                    std::vector<double> want = levelSums(key, v, &base);
                    EXPECT_EQ(row.header.instCount, kPositions / 3);
                    if (c.modes[v] == 'M') {
                        for (double x : got) EXPECT_TRUE(std::isnan(x)) << "set " << set;
                        EXPECT_TRUE(std::isnan(row.header.baseValue));
                        continue;
                    }
                    if (c.modes[v] == 'Z') {
                        want.assign(kStates, 0.0);
                        base = 0;
                    }
                    EXPECT_EQ(got, want) << "set " << set << " variable " << v;
                    EXPECT_EQ(row.header.baseValue, base);
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
    }
}

/*
** A values query under a hierarchy of plain sums by position on three
** Captains: no count exchange and no merge, the levels' sync points
** instead; every node's transfers equal the golden file and pair.
*/
TEST(CaptainQueryTranscripts, AHierarchicalQueryByPositionEqualsItsGoldenFile) {
    QueryGrid qg(3, 2, true);
    LoopClient client;
    cqrec::Recorder rec;
    const auto st = positionSession(
        qg, 3, client, {{1, 0}}, [&](GenFixture&) { clientHierarchy(client, {{1, {"_sum_", ""}}}); }, true,
        [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
    expectGoldenTranscripts(rec, 3, "cq_hierarchy_pos_3");
}

/*
** The instrument statistics of a statistics answer: the mark-to-market
** row of every set carries its positions' smallest and largest base value
** and the sum of their squares (from which the client has InstMin, InstMax
** and InstStd), by state from the base Captain's side values and by
** position merged from the Captains that hold the positions; on one and
** three Captains, with the mark-to-market variable first and second.
*/
TEST(GeneralQueryLoopWithCaptains, TheMarkToMarketRowOfEachSetCarriesItsPositionsValueStatistics) {
    static NameInfo mtmSecond[2] = {generalVar("V1", 0x8000000u | 6u), generalVar("V0", 0x8000000u | 3u)};
    for (const bool byPosition : {false, true})
        for (const bool second : {false, true})
            for (int32_t N : {1, 3}) {
                SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + (second ? ", mark-to-market second" : "") +
                             ", Captains " + std::to_string(N));
                QueryGrid qg(N, 2, byPosition);
                LoopClient client;
                const auto st = positionSession(
                    qg, N, client, {{0, 0.2}},
                    [&](GenFixture& gf) {
                        if (!second) return;
                        gf.ns.outVars = mtmSecond;
                        gf.ns.outVarCount = 2;
                    },
                    byPosition);
                for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
                AnswerReader a{client.out};
                a.frame();
                a.i32();
                a.frame();
                a.i32();
                int32_t w = a.i32();
                while (w == OSTREL_W_ROWS_JOURNAL) {
                    a.frame();
                    a.frame();
                    w = a.i32();
                }
                ASSERT_EQ(w, OSTREL_W_ROWS);
                a.frame();
                ASSERT_EQ(a.i32(), 3 * kV);
                const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
                std::set<double> seen;
                for (int32_t set = 0; set < 3; ++set) {
                    EXPECT_EQ(a.i32(), 8);
                    const double key = a.f64();
                    a.f64();
                    seen.insert(key);
                    /* the statistics come from every position's first query value: the fixture's variable 0 */
                    double mn = 1e300, mx = -1e300, ss = 0;
                    for (int32_t p = 0; p < kPositions; ++p) {
                        if (valueA(p) != key) continue;
                        mn = std::min(mn, baseValue(p, 0));
                        mx = std::max(mx, baseValue(p, 0));
                        ss += baseValue(p, 0) * baseValue(p, 0);
                    }
                    int32_t mtmRows = 0;
                    for (int32_t v = 0; v < kV; ++v) {
                        OSTREL_HEADERROW h{};
                        std::vector<uint8_t> row(rowBytes);
                        a.bytes(row.data(), rowBytes);
                        memcpy(&h, row.data(), sizeof h);
                        if (h.outVarFlags != 3) continue;
                        ++mtmRows;
                        EXPECT_EQ(h.outVar, second ? 1 : 0);
                        EXPECT_EQ(h.minValue, mn) << "set " << set;
                        EXPECT_EQ(h.maxValue, mx) << "set " << set;
                        EXPECT_EQ(h.sumSquares, ss) << "set " << set;
                    }
                    EXPECT_EQ(mtmRows, 1) << "one mark-to-market row a set";
                    for (int32_t v = 0; v < kV; ++v) {
                        a.i32();
                        a.i32();
                    }
                }
                EXPECT_EQ(seen, (std::set<double>{10, 20, 30}));
                a.frame();
                EXPECT_EQ(a.at, client.out.size());
            }
}

/* The per-state sums of variable m of cube c (0 or 1) over the positions whose A is a, the base value last. */
std::vector<double> cubeLevelSums(int32_t c, double a, int32_t m) {
    std::vector<double> x(kStates + 1, 0.0);
    for (int32_t p = 0; p < kPositions; ++p) {
        if (valueA(p) != a) continue;
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += c == 0 ? stateValue(p, s, m) : stateValue2(p, s, m);
        x[kStates] += c == 0 ? baseValue(p, m) : baseValue2(p, m);
    }
    return x;
}

/*
** A query over two cubes of the same positions, by state and by position,
** on one and three Captains: each set is a row per cube and variable (the
** first cube's rows, then the second's), every row the sums of its own
** cube's prices with its own base value, and each cube's mark-to-market
** statistics row the instrument statistics of that cube's positions.
*/
TEST(GeneralQueryLoopWithCaptains, TwoCubesGiveEverySetTheRowsOfEachCubeFromItsOwnPrices) {
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
            QueryGrid qg(N, 2, byPosition, true);
            LoopClient client;
            const auto st = positionSession(
                qg, N, client, {{1, 0}, {0, 0.2}}, [](GenFixture& gf) { gf.ns.base.cubeCount = 2; }, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * 2 * kV) << "three levels of A, two cubes, two variables";
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t r = 0; r < 2 * kV; ++r) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    const int32_t c = r / kV, v = r % kV;
                    EXPECT_EQ(row.header.cube, c) << "set " << set << " row " << r;
                    EXPECT_EQ(row.header.outVar, v);
                    if (r == 0) {
                        a.i32();
                        a.i32();
                        EXPECT_EQ(a.i32(), 8);
                        key = a.f64();
                        a.f64();
                    }
                    ASSERT_EQ(a.i32(), kStates);
                    std::vector<double> got(kStates);
                    a.bytes(got.data(), kStates * 8);
                    std::vector<double> want = cubeLevelSums(c, key, v);
                    EXPECT_EQ(row.header.baseValue, want[kStates]) << "set " << set << " row " << r;
                    want.pop_back();
                    EXPECT_EQ(got, want) << "set " << set << " row " << r;
                }
            }
            a.frame();
            int32_t w = a.i32();
            while (w == OSTREL_W_ROWS_JOURNAL) {
                a.frame();
                a.frame();
                w = a.i32();
            }
            ASSERT_EQ(w, OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * 2 * kV);
            const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
            for (int32_t set = 0; set < 3; ++set) {
                EXPECT_EQ(a.i32(), 8);
                const double key = a.f64();
                a.f64();
                for (int32_t r = 0; r < 2 * kV; ++r) {
                    std::vector<uint8_t> bytes(rowBytes);
                    a.bytes(bytes.data(), rowBytes);
                    OSTREL_HEADERROW h{};
                    memcpy(&h, bytes.data(), sizeof h);
                    const int32_t c = r / kV, v = r % kV;
                    EXPECT_EQ(h.cube, c);
                    std::vector<double> x = cubeLevelSums(c, key, v);
                    x.pop_back();
                    std::sort(x.begin(), x.end());
                    double stat[STATS_BUILTIN];
                    memcpy(stat, bytes.data() + 80, sizeof stat);
                    EXPECT_EQ(stat[ST_MIN], x.front()) << "set " << set << " row " << r;
                    EXPECT_EQ(stat[ST_MAX], x.back()) << "set " << set << " row " << r;
                    EXPECT_EQ(stat[ST_VAR], tailOf(x, v == 1).first) << "set " << set << " row " << r;
                    if (v != 0) continue;
                    double mn = 1e300, mx = -1e300, ss = 0;
                    for (int32_t p = 0; p < kPositions; ++p) {
                        if (valueA(p) != key) continue;
                        const double b = c == 0 ? baseValue(p, 0) : baseValue2(p, 0);
                        mn = std::min(mn, b);
                        mx = std::max(mx, b);
                        ss += b * b;
                    }
                    EXPECT_EQ(h.minValue, mn) << "set " << set << " cube " << c;
                    EXPECT_EQ(h.maxValue, mx) << "set " << set << " cube " << c;
                    EXPECT_EQ(h.sumSquares, ss) << "set " << set << " cube " << c;
                }
                for (int32_t r = 0; r < 2 * kV; ++r) {
                    a.i32();
                    a.i32();
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The General's loop with the Captains over two cubes of 10 and 7 (or 13)
** states, by state and by position, on one and three Captains: the client
** gets each row with its own cube's states, bit for bit the sums of its
** positions, and its base value.
*/
TEST(GeneralQueryLoopWithCaptains, TwoCubesOfDifferentStateCountsGiveEachRowItsOwnCubesStates) {
    for (const bool byPosition : {false, true})
        for (const int32_t N : {1, 3})
            for (const int32_t states2 : {7, 13}) {
                SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains, " << states2
                                                << " states");
                gStates2 = states2;
                QueryGrid qg(N, 2, byPosition, true);
                /* the General's step 16: each Captain's share of each cube */
                std::vector<int32_t> shares;
                for (int32_t r = 0; r < N; ++r)
                    for (const int32_t S : {kStates, states2}) shares.push_back(shareOf(S, N, r, byPosition));
                LoopClient client;
                const auto st = positionSession(
                    qg, N, client, {{1, 0}},
                    [&](GenFixture& gf) {
                        gf.ns.base.cubeCount = 2;
                        gf.ns.skipStep2 = 1;
                        gf.g.fileSets = 2;
                        gf.g.setStates = shares.data();
                    },
                    byPosition);
                for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
                AnswerReader a{client.out};
                a.frame();
                a.i32();
                a.frame();
                a.i32();
                ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
                a.frame();
                ASSERT_EQ(a.i32(), 3 * 2 * kV) << "three levels of A, two cubes, two variables";
                for (int32_t set = 0; set < 3; ++set) {
                    double key = 0;
                    for (int32_t r = 0; r < 2 * kV; ++r) {
                        OSTREL_VALUEROW row{};
                        a.bytes(&row, sizeof row);
                        const int32_t c = r / kV, v = r % kV;
                        ASSERT_EQ(row.header.cube, c) << "set " << set << " row " << r;
                        if (r == 0) {
                            a.i32();
                            a.i32();
                            EXPECT_EQ(a.i32(), 8);
                            key = a.f64();
                            a.f64();
                        }
                        std::vector<double> want = cubeSums(c, key, v);
                        const int32_t S = static_cast<int32_t>(want.size()) - 1;
                        ASSERT_EQ(a.i32(), S) << "set " << set << " row " << r;
                        std::vector<double> got(static_cast<size_t>(S));
                        a.bytes(got.data(), static_cast<size_t>(S) * 8);
                        EXPECT_EQ(row.header.baseValue, want.back()) << "set " << set << " row " << r;
                        want.pop_back();
                        EXPECT_EQ(got, want) << "set " << set << " row " << r;
                    }
                }
                gStates2 = 0;
            }
}

/*
** A statistics query by position with -37 on three Captains of two cubes
** of the same positions, of which only the first is delta-normal: the
** first cube's rows are the closed form of each set's summed
** sensitivities, the second's the statistics of its states; in every
** Captain's turn only the first cube's rows send their vectors, after a
** repeated row count, and the client gets them with those rows alone.
** Every node's transfers equal the golden file and pair.
*/
TEST(CaptainQueryTranscripts, ADeltaNormalQueryOverCubesOfWhichOnlySomeAreDeltaNormalEqualsItsGoldenFile) {
    constexpr int32_t N = 3, K = kStates;
    double matrix[K * (K + 1) / 2] = {}, steps[K] = {}, multipliers[K] = {};
    for (int32_t r = 0, at = 0; r < K; ++r)
        for (int32_t c = 0; c <= r; ++c, ++at) matrix[at] = r == c ? 0.002 * (r + 1) : 0.0005;
    for (int32_t j = 0; j < K; ++j) multipliers[j] = j % 3 == 0 ? 2.0 : 1.0;
    /* per node: cube 0 delta-normal with the analysis step 37 shared, cube 1 simulated */
    std::vector<std::array<CubeRecord, 2>> cubes(static_cast<size_t>(N) + 1);
    auto analysed = [&](NodeState& ns, std::array<CubeRecord, 2>& two) {
        two[0].StateGenMethod = 10;
        two[0].riskFactors = K;
        two[0].dn = DnParameters{matrix, steps, multipliers, 1.5, K * (K + 1) / 2, K, 1, {}};
        two[1].index = 1;
        ns.cubes = two.data();
        ns.deltaNormal = 1;
    };
    QueryGrid qg(N, 2, true, true);
    LoopClient client;
    cqrec::Recorder rec;
    const auto st = positionSession(
        qg, N, client, deltaNormalVectorsRequest(),
        [&](GenFixture& g) {
            g.ns.base.cubeCount = 2;
            analysed(g.ns, cubes[0]);
        },
        true,
        [&] {
            for (int32_t r = 0; r < N; ++r) analysed(qg.cpns[static_cast<size_t>(r)]->ns, cubes[static_cast<size_t>(r) + 1]);
            gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        });
    for (auto& c : qg.cpns) c->ns.cubes = nullptr;
    qg.gen->ns.cubes = nullptr;
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/cq_delta_normal_some_cubes_3.txt"), cqrec::goldenText(nodes)), "");
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL) << "the portfolio-level pass";
    a.frame();
    a.frame();
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * 2 * kV) << "three levels of A, two cubes, two variables";
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    for (int32_t set = 0; set < 3; ++set) {
        EXPECT_EQ(a.i32(), 8);
        const double key = a.f64();
        EXPECT_EQ(a.f64(), key);
        double spread[kV] = {};
        for (int32_t r = 0; r < 2 * kV; ++r) {
            const int32_t c = r / kV, v = r % kV;
            SCOPED_TRACE(testing::Message() << "set " << set << " cube " << c << " variable " << v);
            std::vector<uint8_t> bytes(rowBytes);
            a.bytes(bytes.data(), rowBytes);
            OSTREL_HEADERROW h{};
            memcpy(&h, bytes.data(), sizeof h);
            EXPECT_EQ(h.cube, c);
            double stat[STATS_BUILTIN];
            memcpy(stat, bytes.data() + 80, sizeof stat);
            if (c == 0) spread[v] = stat[ST_VAR] - stat[ST_MEAN];
            std::vector<double> x = cubeLevelSums(c, key, v);
            const double base = x.back();
            x.pop_back();
            if (c == 0) {
                double q = 0;
                for (int32_t i = 0; i < K; ++i)
                    for (int32_t j = 0; j < K; ++j) {
                        const int32_t hi = std::max(i, j), lo = std::min(i, j);
                        q += multipliers[i] * x[static_cast<size_t>(i)] * multipliers[j] * x[static_cast<size_t>(j)] *
                             matrix[hi * (hi + 1) / 2 + lo];
                    }
                EXPECT_EQ(stat[ST_MEAN], base);
                EXPECT_NEAR(stat[ST_STD], 1.5 * std::sqrt(q), 1e-12 * std::sqrt(q));
            } else {
                std::sort(x.begin(), x.end());
                EXPECT_EQ(stat[ST_MIN], x.front());
                EXPECT_EQ(stat[ST_MAX], x.back());
                EXPECT_EQ(stat[ST_VAR], tailOf(x, v == 1).first);
            }
        }
        for (int32_t r = 0; r < 2 * kV; ++r) {
            a.i32();
            a.i32();
        }
        for (int32_t v = 0; v < kV; ++v) {
            std::vector<double> got(K);
            a.bytes(got.data(), K * 8);
            std::vector<double> d = cubeLevelSums(0, key, v);
            d.pop_back();
            /* the VaR decomposition of the first cube's row alone */
            const std::vector<double> want = dnSharesOf(matrix, multipliers, K, d, spread[v]);
            double sum = 0;
            for (int32_t j = 0; j < K; ++j) {
                EXPECT_NEAR(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)], 1e-12 * std::fabs(spread[v]))
                    << "the share of factor " << j << " in set " << set << " variable " << v;
                sum += got[static_cast<size_t>(j)];
            }
            EXPECT_NEAR(sum, spread[v], 1e-10 * std::fabs(spread[v])) << "set " << set << " variable " << v;
        }
    }
    a.frame();
    EXPECT_EQ(a.at, client.out.size());
}
