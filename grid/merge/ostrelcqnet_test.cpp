/*
** Netting through the General's loop over the Captains: each set's
** exposure row sums the positive parts of its netting sets, under a
** hierarchy, over each cube's own sets and as collateral leaves them,
** under every allocation failure.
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

namespace {

/*
** The values answer of a query grouping by A with B the netting-set
** variable: V1 of each level the sum over its sets of the positive part of
** the set's sum, state by state, its base value the sum of the positive
** base values; some set sums below zero. hierarchy: the two failure sums
** of a hierarchy option (both 0) come before the rows.
*/
void expectNettedRowsOfA(const std::string& out, bool hierarchy = false) {
    AnswerReader a{out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    for (int32_t i = 0; hierarchy && i < 2; ++i) EXPECT_EQ(a.i32(), 0) << "every node takes the table and its columns";
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * kV);
    int32_t offsetting = 0;
    for (int32_t set = 0; set < 3; ++set) {
        double key = 0;
        for (int32_t v = 0; v < kV; ++v) {
            OSTREL_VALUEROW row{};
            a.bytes(&row, sizeof row);
            if (v == 0) {
                a.at += 8;
                EXPECT_EQ(a.i32(), 8);
                key = a.f64();
                a.f64();
            }
            ASSERT_EQ(a.i32(), kStates);
            std::vector<double> got(kStates);
            a.bytes(got.data(), kStates * 8);
            if (v == 0) continue;
            /* the level's positions by netting set (B: even and odd positions) */
            /* a set with a missing value is missing, and so is the level's netted sum */
            std::vector<double> want(kStates, 0.0);
            double base = 0;
            for (int32_t s = 0; s < kStates; ++s)
                for (int32_t b = 0; b < 2; ++b) {
                    double sum = 0;
                    for (int32_t p = 0; p < kPositions; ++p)
                        if (valueA(p) == key && p % 2 == b) sum += stateValue(p, s, 1);
                    want[static_cast<size_t>(s)] += sum > 0 || std::isnan(sum) ? sum : 0;
                    offsetting += sum < 0 ? 1 : 0;
                }
            for (int32_t p = 0; p < kPositions; ++p)
                if (valueA(p) == key) base += baseValue(p, 1);
            for (int32_t s = 0; s < kStates; ++s) {
                const double g = got[static_cast<size_t>(s)], w = want[static_cast<size_t>(s)];
                EXPECT_TRUE(std::isnan(w) ? std::isnan(g) : g == w) << "set " << set << " state " << s << ": " << g << " for " << w;
            }
            EXPECT_EQ(row.header.baseValue, base) << "positive base values net to their sum";
        }
    }
    EXPECT_GT(offsetting, 0) << "some netting sets sum below zero";
    a.frame();
    EXPECT_EQ(a.at, out.size());
}

/*
** Netting by the Captains' sets: class variable B named "NettingSetID"
** and the netting switch on, a value query grouping by A answers for the
** exposure variable V1 the sum over each level's sets of the positive
** part of the set's sum, state by state and in the base case, on one
** Captain and on three: sharing the states, and holding the positions in
** fours (0-3, 4-7, 8-11), so that every set lies on two Captains and the
** merge joins its parts before their positive parts are taken. V0 keeps
** its plain sums.
*/
TEST(GeneralQueryLoopWithCaptains, TheExposureRowOfEachSetSumsThePositivePartsOfItsNettingSets) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains");
            QueryGrid qg(N, N == 1 ? 1 : 2, byPosition, false, [](int32_t p) { return p / 4; });
            for (auto& c : qg.cpns) {
                c->vars[1] = classVar("NettingSetID", 0, 5);
                c->compute.nettingSwitch = 1;
            }
            LoopClient client;
            const auto st = byPosition ? positionSession(qg, N, client, {{1, 0}}, [](GenFixture&) {})
                                       : valueSession(qg, N, client, [](GenFixture&) {});
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            expectNettedRowsOfA(client.out);
        }
}

/*
** The netting case by position on three Captains of two pricing threads
** each, every netting set on two Captains: the owners net their merged
** sets on each thread's sample rows before their turns, and every node's
** transfers equal the golden file, which the mpiexec runs meet too, and
** pair; the client's exposure rows are the netted sums.
*/
TEST(CaptainQueryTranscripts, ANettedValuesQueryByPositionEqualsItsGoldenFile) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true, false, nettingHolder);
    for (auto& c : qg.cpns) armNettingCaptain(*c);
    LoopClient client;
    cqrec::Recorder rec;
    const auto st = positionSession(qg, N, client, {{1, 0}}, [](GenFixture&) {}, true,
                                    [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    expectNettedRowsOfA(client.out);
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + nettingGoldenName(N) + ".txt", cqrec::goldenText(nodes)), "");
}

/*
** Netting under a hierarchy: the exposure rows of a query by A are the
** netted sums of the query without one, by position on one Captain and on
** three holding the positions by fours (every set on two Captains), both
** when the netting-set variable B is the hierarchy's lowest level (the
** leaves are the sets) and when the hierarchy is A alone (the leaves are
** summed by set, the sets joined on their owners, their positive parts
** added into the leaves).
*/
TEST(GeneralQueryLoopWithCaptains, UnderAHierarchyTheExposureRowsSumThePositivePartsOfTheNettingSets) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    /* the option -39 of a hierarchy of these levels, one table for the cube naming plain sums */
    auto option = [](LoopClient& client, const std::vector<int32_t>& levels) {
        client.i32(-39);
        client.i32(5);
        client.raw("Desks", 5);
        client.i32(static_cast<int32_t>(levels.size()));
        for (int32_t v : levels) client.i32(v);
        for (int32_t w : {0, 2, 0, 1, 0, 5}) client.i32(w);
        client.raw("_SUM_", 5);
        client.i32(0);
        client.i32(-2);
    };
    for (const std::vector<int32_t>& levels : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{0}})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(testing::Message() << levels.size() << " levels, " << N << " Captains");
            /* position 4's exposure is missing in state 7: its set, and its level's row, are missing there */
            gMissingSecond = true;
            struct Unset {
                ~Unset() { gMissingSecond = false; }
            } unset;
            QueryGrid qg(N, 2, true, false, [](int32_t p) { return p / 4; });
            for (auto& c : qg.cpns) {
                c->vars[1] = classVar("NettingSetID", 0, 5);
                c->compute.nettingSwitch = 1;
                c->ns.nettingSetting = 1;
            }
            LoopClient client;
            const auto st = positionSession(qg, N, client, {{1, 0}}, [&](GenFixture&) { option(client, levels); });
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            expectNettedRowsOfA(client.out, true);
        }
}

/*
** Every allocation of the query pool fails in turn on one of three
** Captains netting a query under the hierarchy A alone by position: the
** query ends in step on every node with 8810 or 8807, and the joining of
** the sets never leaves a Captain waiting.
*/
TEST(GeneralQueryByPosition, EveryQueryPoolFailureOfAHierarchysNettingEndsInStep) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    const int32_t failures = sweepCaptainQueryPools(
        3, true,
        [](QueryGrid& qg, LoopClient& client) {
            for (auto& c : qg.cpns) {
                c->vars[1] = classVar("NettingSetID", 0, 5);
                c->compute.nettingSwitch = 1;
                c->ns.nettingSetting = 1;
            }
            return positionSession(qg, 3, client, {{1, 0}}, [&](GenFixture&) {
                client.i32(-39);
                client.i32(5);
                client.raw("Desks", 5);
                for (int32_t w : {1, 0, 0, 2, 0, 1, -2}) client.i32(w);
            });
        },
        {L"CaptQueryPool"}, [](int32_t p) { return p / 4; }, 1);
    EXPECT_GT(failures, 0);
}

/*
** Two cubes of the same positions: each cube's exposure rows of a set are
** netted over the sets of that cube's own prices, by state and by
** position (the positions by fours), on one Captain and on three.
*/
TEST(GeneralQueryLoopWithCaptains, EachCubesExposureRowsAreNettedOverThatCubesSets) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains");
            QueryGrid qg(N, 2, byPosition, true, [](int32_t p) { return p / 4; });
            for (auto& c : qg.cpns) {
                c->vars[1] = classVar("NettingSetID", 0, 5);
                c->compute.nettingSwitch = 1;
            }
            LoopClient client;
            const auto st = positionSession(qg, N, client, {{1, 0}}, [](GenFixture& gf) { gf.ns.base.cubeCount = 2; }, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * 2 * kV);
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t r = 0; r < 2 * kV; ++r) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    const int32_t c = r / kV, v = r % kV;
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
                    if (v != 1) continue;
                    std::vector<double> want(kStates, 0.0);
                    for (int32_t s = 0; s < kStates; ++s)
                        for (int32_t b = 0; b < 2; ++b) {
                            double sum = 0;
                            for (int32_t p = 0; p < kPositions; ++p)
                                if (valueA(p) == key && p % 2 == b) sum += c == 0 ? stateValue(p, s, 1) : stateValue2(p, s, 1);
                            want[static_cast<size_t>(s)] += sum > 0 ? sum : 0;
                        }
                    EXPECT_EQ(got, want) << "set " << set << " cube " << c;
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** Collateral mitigation of the netting sets on every Captain of a grid: a
** compiled method of type COLL for the cube's mitigation rows naming the
** sets XX and YY of B ("NettingSetID"), the mitigation switch of a run
** whose mitigation rows name netting sets.
*/
struct GridMitigation {
    std::vector<std::unique_ptr<netmit::Program>> programs;
    std::vector<std::vector<CubeCtx>> cubes;
    GridMitigation(QueryGrid& qg, int32_t T, const std::vector<netmit::Row>& rows) {
        for (auto& c : qg.cpns) {
            c->vars[1] = classVar("NettingSetID", 0, 5);
            c->compute.nettingSwitch = 1;
            c->ns.nettingSetting = 1;
            c->ns.options.mitCount = static_cast<int32_t>(rows.size());
            c->compute.mitigationCount = c->ns.options.mitCount;
            c->ns.postPricingItem = 1;
            programs.push_back(std::make_unique<netmit::Program>(qg.k.h, T, kV, 1));
            netmit::Program& p = *programs.back();
            EXPECT_TRUE(p.ok);
            p.attach(&c->compute, &c->ns);
            cubes.emplace_back(1);
            cubes.back()[0].mitigation = p.rows(rows);
            c->compute.cubes = cubes.back().data();
        }
        holder = &qg;
    }
    ~GridMitigation() {
        for (auto& c : holder->cpns) {
            c->compute.cubes = nullptr;
            c->compute.executor = nullptr;
            c->compute.runMethod = nullptr;
            c->ns.mit = nullptr;
            c->ns.methodInstance = nullptr;
            c->ns.compiler = nullptr;
        }
    }
    QueryGrid* holder = nullptr;
};

/*
** Each Captain c of the grid keeps only the rows of list numbered in
** split[c], as the General deals a set's rows to one Captain; its cube
** still counts all of the run's rows.
*/
void keepDealtRows(GridMitigation& mit, const std::vector<netmit::Row>& list, const std::vector<std::vector<int32_t>>& split) {
    for (size_t c = 0; c < split.size() && c < mit.programs.size(); ++c) {
        std::vector<netmit::Row> kept;
        for (int32_t i : split[c]) kept.push_back(list[static_cast<size_t>(i)]);
        mit.programs[c]->rows(kept);
        mit.programs[c]->rec.A = static_cast<int32_t>(list.size());
    }
}

/* The client's hierarchy option of A over B (no roll-up method) for the queries that follow. */
void sendHierarchyOfAOverB(LoopClient& client) {
    client.i32(-39);
    client.i32(5);
    client.raw("Desks", 5);
    client.i32(2);
    for (int32_t v : {0, 1, 0, 2, 0, 1, 0, 5}) client.i32(v);
    client.raw("_SUM_", 5);
    client.i32(0);
    client.i32(-2);
}

/*
** The values answer of the query by A under mitigation: V1 of each level
** the sum over its sets of the set's positive part, each sub-portfolio's
** part of a set run through the COLL rows of its set in order (the same
** whether the sub-portfolios are the levels of A or, under a hierarchy of
** A over B, its leaves), state by state and in the base case.
*/
void expectMitigatedRowsOfA(const std::string& out, const std::vector<netmit::Row>& rows, bool hierarchy = false) {
    AnswerReader a{out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    for (int32_t i = 0; hierarchy && i < 2; ++i) EXPECT_EQ(a.i32(), 0) << "every node takes the table and its columns";
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * kV);
    int32_t lowered = 0;
    const auto level = [&](double key, int32_t s) {
        double total = 0;
        for (int32_t b = 0; b < 2; ++b) {
            double sum = 0;
            bool held = false;
            for (int32_t p = 0; p < kPositions; ++p)
                if (valueA(p) == key && p % 2 == b) {
                    sum += s < kStates ? stateValue(p, s, 1) : baseValue(p, 1);
                    held = true;
                }
            const double positive = sum > 0 ? sum : 0;
            double mitigated = positive;
            for (const netmit::Row& r : rows)
                if (held && r.type == "COLL" && r.set == (b == 0 ? "XX" : "YY"))
                    mitigated = netmit::mitigated(mitigated, positive, r.amount);
            lowered += mitigated != positive ? 1 : 0;
            total += mitigated;
        }
        return total;
    };
    for (int32_t set = 0; set < 3; ++set) {
        double key = 0;
        for (int32_t v = 0; v < kV; ++v) {
            OSTREL_VALUEROW row{};
            a.bytes(&row, sizeof row);
            if (v == 0) {
                a.at += 8;
                EXPECT_EQ(a.i32(), 8);
                key = a.f64();
                a.f64();
            }
            ASSERT_EQ(a.i32(), kStates);
            std::vector<double> got(kStates);
            a.bytes(got.data(), kStates * 8);
            if (v == 0) continue;
            for (int32_t s = 0; s < kStates; ++s) EXPECT_EQ(got[static_cast<size_t>(s)], level(key, s)) << "level " << key << " state " << s;
            EXPECT_EQ(row.header.baseValue, level(key, kStates)) << "level " << key << ": the base case is mitigated too";
        }
    }
    EXPECT_GT(lowered, 0) << "the collateral lowers some sets";
    a.frame();
    EXPECT_EQ(a.at, out.size());
}

/*
** By state on one Captain and on three (each mitigating its own states),
** and by position on one and on three (each set mitigated by its owner
** once its parts are joined), the exposure rows of a query by A are the
** netted sums of the mitigated sets, also under a hierarchy.
*/
TEST(GeneralQueryLoopWithCaptains, TheExposureRowsSumTheNettingSetsAsTheirCollateralLeavesThem) {
    const std::vector<netmit::Row> rows = {{"XX", "COLL", 30}, {"YY", "COLL", 50}, {"ZZ", "COLL", 5},
                                           {"YY", "NONE", 3}, {"XX", "COLL", 7}};
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains");
            QueryGrid qg(N, 2, byPosition, false, [](int32_t p) { return p / 4; });
            GridMitigation mit(qg, 2, rows);
            LoopClient client;
            const auto st = byPosition ? positionSession(qg, N, client, {{1, 0}}, [](GenFixture&) {})
                                       : valueSession(qg, N, client, [](GenFixture&) {});
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
            expectMitigatedRowsOfA(client.out, rows);
        }
    /*
    ** Under a hierarchy the leaves' sets are mitigated before the levels
    ** roll them up: A over B (each leaf one set: YY's first is at A = 20)
    ** and A alone, by state and by position on one Captain.
    */
    struct Case {
        bool byPosition;
        int32_t N;
        std::vector<int32_t> levels;
    };
    for (const Case& k : {Case{false, 3, {0, 1}}, Case{false, 1, {0}}, Case{true, 1, {0, 1}}}) {
        SCOPED_TRACE(testing::Message() << (k.byPosition ? "by position, " : "by state, ") << k.N << " Captains, "
                                        << k.levels.size() << " levels");
        QueryGrid qg(k.N, 2, k.byPosition, false, [](int32_t p) { return p / 4; });
        GridMitigation mit(qg, 2, rows);
        LoopClient client;
        const auto st = positionSession(
            qg, k.N, client, {{1, 0}},
            [&](GenFixture&) {
                client.i32(-39);
                client.i32(5);
                client.raw("Desks", 5);
                client.i32(static_cast<int32_t>(k.levels.size()));
                for (int32_t v : k.levels) client.i32(v);
                for (int32_t w : {0, 2, 0, 1, 0, 5}) client.i32(w);
                client.raw("_SUM_", 5);
                client.i32(0);
                client.i32(-2);
            },
            k.byPosition);
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        expectMitigatedRowsOfA(client.out, rows, true);
    }
    /*
    ** By position on three Captains whose cube kept only the rows the
    ** General dealt to it (the sets' rows split over the Captains: the rows
    ** of XX on the first, those of YY and ZZ on the second, none on the
    ** third), every owner mitigates its joined sets with every Captain's
    ** rows; so it does under a hierarchy of A over B, whose leaves' parts of
    ** a set are joined on their owners before the leaves are summed. The
    ** answers are the one-Captain ones.
    */
    const std::vector<std::vector<int32_t>> split = {{0, 4}, {1, 2, 3}, {}};
    struct Spread {
        bool hierarchy;
        bool allRows;           /* every Captain kept every row */
    };
    for (const Spread k : {Spread{false, false}, Spread{true, true}, Spread{true, false}}) {
        SCOPED_TRACE(testing::Message() << (k.hierarchy ? "under a hierarchy, " : "") << (k.allRows ? "every row" : "rows split"));
        QueryGrid qg(3, 2, true, false, [](int32_t p) { return p / 4; });
        GridMitigation mit(qg, 2, rows);
        if (!k.allRows) keepDealtRows(mit, rows, split);
        LoopClient client;
        const auto st = positionSession(qg, 3, client, {{1, 0}}, [&](GenFixture&) {
            if (k.hierarchy) sendHierarchyOfAOverB(client);
        });
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        expectMitigatedRowsOfA(client.out, rows, k.hierarchy);
    }
    /*
    ** Rows that are not the run's rows dealt over the Captains (one Captain
    ** counts one row more than the others) fail the query step on every
    ** node, also when every Captain holds all of them.
    */
    for (const bool allRows : {true, false}) {
        SCOPED_TRACE(allRows ? "every row" : "rows split");
        QueryGrid qg(3, 2, true, false, [](int32_t p) { return p / 4; });
        GridMitigation mit(qg, 2, rows);
        if (!allRows) keepDealtRows(mit, rows, split);
        CbfMitigationRec& more = mit.programs[1]->rec;
        if (allRows) more.A = more.M + 1;
        else more.M = 2;
        LoopClient client;
        const auto st = positionSession(qg, 3, client, {{1, 0}}, [](GenFixture&) {});
        for (QovStatus x : st) EXPECT_NE(x, QOV_OK);
    }
}

/*
** Every allocation of the netting pools (the pricing threads' sets and
** the merge's) fails in turn on each of three Captains holding the
** positions by fours: the query ends in step on every node.
*/
TEST(GeneralQueryByPosition, EveryNettingPoolAllocationFailureEndsInStepWith8810Or8807) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    const int32_t failures = sweepCaptainQueryPools(
        3, true,
        [](QueryGrid& qg, LoopClient& client) {
            for (auto& c : qg.cpns) {
                c->vars[1] = classVar("NettingSetID", 0, 5);
                c->compute.nettingSwitch = 1;
            }
            return positionSession(qg, 3, client, {{1, 0}}, [](GenFixture&) {});
        },
        {L"CtxNetPool", L"CpnNetMergePool"}, [](int32_t p) { return p / 4; });
    EXPECT_GT(failures, 0);
}

/*
** Under collateral mitigation by position on three Captains, every
** allocation of one Captain's netting pools fails in turn, those of the
** threads' sets made again on the owner's joined sets too: the query ends
** in step on every node and the pools are released. So it does under a
** hierarchy whose leaves' joined sets are mitigated, with the rows dealt
** over the Captains.
*/
TEST(GeneralQueryByPosition, EveryNettingPoolAllocationFailureUnderMitigationEndsInStep) {
    const std::vector<netmit::Row> rows = {{"XX", "COLL", 30}, {"YY", "COLL", 50}};
    for (const bool hierarchy : {false, true}) {
        SCOPED_TRACE(hierarchy ? "under a hierarchy, rows dealt" : "every row");
        const int32_t failures = sweepCaptainQueryPools(
            3, true,
            [&](QueryGrid& qg, LoopClient& client) {
                GridMitigation mit(qg, 2, rows);
                if (hierarchy) keepDealtRows(mit, rows, {{0}, {1}, {}});
                return positionSession(qg, 3, client, {{1, 0}}, [&](GenFixture&) {
                    if (hierarchy) sendHierarchyOfAOverB(client);
                });
            },
            {L"CtxNetPool", L"CpnNetMergePool"}, [](int32_t p) { return p / 4; }, 1);
        EXPECT_GT(failures, 0);
    }
}

}  // namespace
