/*
** The benchmark step by state and the benchmark rows of each set: the
** step's exchange, computed columns reading a set's benchmark row, and
** statistics and values answers carrying or ordered by them, under every
** allocation failure.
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

/* ------------------------------------------------------------ benchmark step by state */

namespace {

/* One case of the General's side of the benchmark step. */
struct BenchStepCase {
    const char* what;
    int32_t sets;          /* r */
    int32_t keyLength;     /* L */
    bool captainsFail;     /* the allocation sum fails, nothing more moves */
    QovStatus captains;    /* what every Captain's step ends with */
};

/*
** The benchmark step after a statistics or values query by state: the
** sets' level keys and texts reach every Captain between two sums, then
** one vote per Captain's turn; without sets one sum and no exchange; a key
** length that cannot be had fails the allocation sum on every Captain,
** nothing more moves, and each Captain's step fails.
*/
TEST(CaptainQueryBenchmarks, TheStepReceivesTheSetsKeysBetweenItsSumsAndEveryNodeMeetsTheExchange) {
    const BenchStepCase cases[] = {
        {"two sets with eight-byte key texts", 2, 8, false, QOV_OK},
        {"two sets without key texts", 2, 0, false, QOV_OK},
        {"no sets: one sum, no exchange", 0, 0, false, QOV_OK},
        {"a negative key length", 2, -1, true, CQ_S_FAILED},
        {"key texts too long to be had", 2, INT32_MAX, true, CQ_S_FAILED},
    };
    for (const BenchStepCase& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(3, 2);
        for (auto& cp : qg.cpns) cp->ns.benchmarks = 1;
        int32_t sums[3] = {-1, -1, -1};
        const auto st = cqtest::run(qg.grid, [&](int32_t r) { return benchStepOn(qg, r); }, [&] {
            benchStepGeneral(*qg.gen, c.sets, c.keyLength, sums);
            return QOV_OK;
        });
        for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], c.captains) << r;
        if (c.captainsFail) {
            EXPECT_EQ(sums[0], 3) << "every Captain's failure";
            EXPECT_EQ(sums[1], -1) << "nothing after the failed sum";
        } else {
            EXPECT_EQ(sums[1], 0);
            EXPECT_EQ(sums[2], c.sets > 0 ? 0 : -1);
        }
    }
}

/*
** A values query by state on Captains with benchmarks: after the rows the
** Captains meet the General's benchmark step (three sets, key texts), a
** vote after each Captain's turn, and the session goes on to its end.
*/
TEST(CaptainQueryBenchmarks, AValuesQueryEndsWithTheStepAndTheSessionGoesOn) {
    QueryGrid qg(2, 2);
    for (auto& cp : qg.cpns) cp->ns.benchmarks = 1;
    const auto st = qg.run([&] { return benchmarkStepSession(*qg.gen, qg.states); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
}

/* A number as the client's step-27 bytes carry it. */
void put(std::string& b, const void* p, size_t n) { b.append(static_cast<const char*>(p), n); }
void putI32(std::string& b, int32_t v) { put(b, &v, 4); }
void putF64(std::string& b, double v) { put(b, &v, 8); }

/* The benchmark value TARGET of a level of A in the grid's table: 10 and 20 have rows, 30 none. */
double targetOf(double a) { return a == 10 ? 100 : a == 20 ? 250 : std::nan(""); }

/*
** Step 27 on the grid: one table keyed on A with one value TARGET, rows
** for A = 10 and 20. Every node keeps its tables; what the General wrote
** to its client is dropped.
*/
void loadBenchmarks(QueryGrid& qg, int32_t N) {
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    gf.ns.keyVars = gf.ns.posVars;
    gf.ns.keyVarCount = 2;
    gf.ns.benchmarks = 1;
    for (auto& cp : qg.cpns) {
        cp->ns.keyVars = cp->vars;
        cp->ns.keyVarCount = 2;
        cp->ns.benchmarks = 1;
    }
    std::string& b = client.in;
    putI32(b, 1);
    /* partial matching and roll-up off, data set 0, the table's name, two columns, one key list (A) */
    for (int32_t v : {0, 0, 0, 0, 5}) putI32(b, v);
    put(b, "bench", 5);
    putI32(b, 2);
    for (const char* name : {"A", "TARGET"}) {
        char text[32] = {};
        memcpy(text, name, strlen(name));
        put(b, text, 32);
        b.push_back(1);
        const int32_t offset = name[0] == 'A' ? 0 : 8;
        for (int32_t v : {8, offset, 0, 0, 0, 0}) putI32(b, v);
    }
    for (int32_t v : {1, 1, 0}) putI32(b, v);
    /* the rows: column count, type map, 0, row count, rows, 0 */
    for (int32_t v : {2, 0x05000000, 0x05000000, 0, 2}) putI32(b, v);
    for (double a : {10.0, 20.0}) {
        putI32(b, 16);
        putF64(b, a);
        putF64(b, targetOf(a));
    }
    putI32(b, 0);
    const auto st = cqtest::run(qg.grid, [&](int32_t r) { return receiveBenchmarkDescsCpn(&qg.cpns[static_cast<size_t>(r)]->c); },
                                [&] { return receiveBenchmarkDescs(&gf.g); });
    for (QovStatus s : st) ASSERT_EQ(s, QOV_OK);
    ASSERT_EQ(client.at, client.in.size()) << "the client's tables are read whole";
    ASSERT_EQ(getBenchmarkRowLength(gf.ns.benchRoot), 16);
    gLoopClient = nullptr;
}

/* The benchmark tables of every node go with the grid's test. */
struct BenchmarksOff {
    QueryGrid& qg;
    ~BenchmarksOff() {
        cleanupBenchmarks(&qg.gen->ns.benchRoot);
        qg.gen->ns.benchStore = nullptr;
        for (auto& cp : qg.cpns) {
            cleanupBenchmarks(&cp->ns.benchRoot);
            cp->ns.benchStore = nullptr;
        }
    }
};

/*
** A computed column reading the benchmark value TARGET, in a statistics
** query grouping by A on one and on three Captains by position: the
** Captain that merged a set computes it from the set's benchmark row,
** which the benchmark exchange brought to every node, so that each set's
** column is twice its row's TARGET (missing for the level without a row),
** and it follows the set's benchmark row in the answer.
*/
TEST(GeneralQueryByPosition, AComputedColumnReadsTheBenchmarkRowOfItsSet) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true, false, nullptr, ostrelt::extConfig());
        BenchmarksOff off{qg};
        loadBenchmarks(qg, N);
        ComputedColumnNodes cc(qg);
        LoopClient client;
        const auto st = positionSession(qg, N, client, {{0, 0}}, [](GenFixture&) {}, true,
                                        [&] { cc.load({{"TARGETTWICE", "TARGETTWICE = 2 * TARGET"}}); });
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        a.i32();
        a.frame();
        a.i32();
        const std::vector<StatSet> sets = readStatAnswer(a, 16 + 8);
        ASSERT_EQ(sets.size(), 3u);
        for (size_t set = 0; set < sets.size(); ++set) {
            double target = 0, column = 0;
            memcpy(&target, sets[set].benchmark.data() + 8, 8);
            memcpy(&column, sets[set].benchmark.data() + 16, 8);
            const double expect = targetOf(sets[set].key);
            if (expect == expect) {
                EXPECT_EQ(target, expect) << "set " << set;
                EXPECT_EQ(column, 2 * expect) << "set " << set;
            } else {
                EXPECT_NE(column, column) << "set " << set << ": no row for its level";
            }
        }
    }
}

/*
** A statistics query grouping by A, through the General's loop and one
** and three Captains with benchmark tables, by state and by position:
** before each set's keys the answer carries the set's benchmark row, the
** value of its level of A (missing for the level without a row), and the
** statistics rows are those of the same query without benchmarks, byte
** for byte. The request answered again from the General's rows carries
** the same benchmark rows.
*/
TEST(GeneralQueryLoopWithCaptains, EachSetOfAStatisticsAnswerCarriesTheBenchmarkRowOfItsLevel) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains");
        std::string plain;
        {
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            for (QovStatus s : positionSession(qg, N, client, {{0, 0}}, [](GenFixture&) {}, byPosition)) ASSERT_EQ(s, QOV_OK);
            plain = client.out;
        }
        QueryGrid qg(N, 2, byPosition);
        BenchmarksOff off{qg};
        loadBenchmarks(qg, N);
        LoopClient client;
        const auto st = positionSession(qg, N, client, {{0, 0}, {0, 0}}, [](GenFixture&) {}, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        AnswerReader p{plain};
        for (AnswerReader* r : {&a, &p}) {
            r->frame();
            r->i32();
            r->frame();
            r->i32();
        }
        const std::vector<StatSet> want = readStatAnswer(p);
        ASSERT_EQ(want.size(), 3u);
        for (int32_t answer = 0; answer < 2; ++answer) {
            SCOPED_TRACE(answer == 0 ? "answered" : "answered again");
            const std::vector<StatSet> sets = readStatAnswer(a, 16);
            ASSERT_EQ(sets.size(), 3u);
            for (size_t set = 0; set < sets.size(); ++set) {
                double key = 0, target = 0;
                memcpy(&key, sets[set].benchmark.data(), 8);
                memcpy(&target, sets[set].benchmark.data() + 8, 8);
                const double expect = targetOf(sets[set].key);
                if (expect == expect) {
                    EXPECT_EQ(key, sets[set].key) << "set " << set;
                    EXPECT_EQ(target, expect) << "set " << set;
                } else {
                    EXPECT_NE(target, target) << "set " << set << ": no row for its level";
                }
                EXPECT_EQ(sets[set].key, want[set].key);
                EXPECT_EQ(memcmp(sets[set].rows.data(), want[set].rows.data(), sets[set].rows.size() * sizeof sets[set].rows[0]), 0)
                    << "set " << set;
            }
        }
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** The same statistics query over three Captains with benchmark tables,
** answered in batches of one sub-portfolio a Captain, by state and by
** position: every set's benchmark row, keys and statistics rows are those
** of the query answered in one pass; only the set and level numbers of
** the rows, which each batch makes afresh, may differ.
*/
TEST(GeneralQueryLoopWithCaptains, ABatchedStatisticsAnswerCarriesEachSetsBenchmarkRowAsInOnePass) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        std::string answers[2];
        for (const int32_t setting : {0, -1}) {
            QueryGrid qg(3, 2, byPosition);
            BenchmarksOff off{qg};
            loadBenchmarks(qg, 3);
            LoopClient client;
            const auto st = positionSession(qg, 3, client, {{0, 0}}, [&](GenFixture& gf) { gf.g.queryBatchSetting = setting; },
                                            byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            answers[setting == 0 ? 0 : 1] = client.out;
        }
        const std::string& plain = answers[0];
        const std::string& batched = answers[1];
        ASSERT_EQ(batched.size(), plain.size());
        int32_t renumbered = 0;
        for (size_t at = 0; at + 4 <= plain.size(); at += 4) {
            int32_t a = 0, b = 0;
            memcpy(&a, plain.data() + at, 4);
            memcpy(&b, batched.data() + at, 4);
            if (a == b) continue;
            ++renumbered;
            EXPECT_TRUE(a >= 0 && a < 3 && b >= 0 && b < 3) << "word at byte " << at << ": " << a << " became " << b;
        }
        EXPECT_LE(renumbered, 12) << "no more than the set and level numbers of the six rows";
        EXPECT_GT(renumbered, 0) << "the query ran in batches";
    }
}

/*
** Every allocation of the Captains' query, classification and batch pools,
** and the creation of each, fails in turn on each of two Captains in a
** statistics query answered in batches by state and by position: no node
** waits for a transfer that never comes, the Captains leave with one
** status, and the client gets the clean answer or one holding 8810 or 8807.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainPoolAllocationFailureOfABatchedQueryEndsInStep) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        const int32_t failures = sweepCaptainQueryPools(
            2, byPosition,
            [byPosition](QueryGrid& qg, LoopClient& client) {
                return positionSession(qg, 2, client, {{0, 0}}, [](GenFixture& gf) { gf.g.queryBatchSetting = -1; }, byPosition);
            },
            {L"CaptQueryPool", L"CaptQueryNodePool", L"QueryBatchCon"});
        EXPECT_GT(failures, 10) << "the sweep reached the pools";
    }
}

/*
** A statistics query grouping by A ordered by the benchmark value TARGET,
** over three Captains by state and by position: the sets come in the order
** of their TARGET (the level without a row, missing, first when ascending,
** last when descending), each with its own benchmark row and the rows of
** the query in key order. A values query so ordered is refused.
*/
TEST(GeneralQueryLoopWithCaptains, AStatisticsAnswerOrderedByABenchmarkValueSendsTheSetsInItsOrder) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        std::vector<StatSet> byKey;
        {
            QueryGrid qg(3, 2, byPosition);
            BenchmarksOff off{qg};
            loadBenchmarks(qg, 3);
            LoopClient client;
            for (QovStatus s : positionSession(qg, 3, client, {{0, 0}}, [](GenFixture&) {}, byPosition)) ASSERT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            for (int32_t i = 0; i < 2; ++i) {
                a.frame();
                a.i32();
            }
            byKey = readStatAnswer(a, 16);
            ASSERT_EQ(byKey.size(), 3u);
        }
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(descending ? "descending" : "ascending");
            QueryGrid qg(3, 2, byPosition);
            BenchmarksOff off{qg};
            loadBenchmarks(qg, 3);
            LoopClient client;
            PosRequest q{0, 0};
            q.benchmarkSort = 0;
            q.descending = descending;
            for (QovStatus s : positionSession(qg, 3, client, {q}, [](GenFixture&) {}, byPosition)) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            for (int32_t i = 0; i < 2; ++i) {
                a.frame();
                a.i32();
            }
            const std::vector<StatSet> sets = readStatAnswer(a, 16);
            ASSERT_EQ(sets.size(), 3u);
            std::vector<double> keys;
            for (const StatSet& set : sets) {
                keys.push_back(set.key);
                const StatSet* same = nullptr;
                for (const StatSet& k : byKey)
                    if (k.key == set.key) same = &k;
                ASSERT_NE(same, nullptr);
                EXPECT_EQ(set.benchmark, same->benchmark) << "the set's own benchmark row, A " << set.key;
                EXPECT_EQ(memcmp(set.rows.data(), same->rows.data(), set.rows.size() * sizeof set.rows[0]), 0) << "A " << set.key;
            }
            /* TARGET: 100 for A = 10, 250 for A = 20, missing for A = 30 */
            EXPECT_EQ(keys, descending ? (std::vector<double>{20, 10, 30}) : (std::vector<double>{30, 10, 20}));
            EXPECT_EQ(a.at, client.out.size());
        }
    }
}

/*
** A values query grouping by A ordered by the benchmark value TARGET, over
** three Captains by state and by position, and the same request answered
** again in the other direction: the sets come in the order of their
** TARGET, each row with the per-state sums of its level's positions.
*/
TEST(GeneralQueryLoopWithCaptains, AValuesAnswerOrderedByABenchmarkValueSendsTheSetsInItsOrder) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        QueryGrid qg(3, 2, byPosition);
        BenchmarksOff off{qg};
        loadBenchmarks(qg, 3);
        LoopClient client;
        PosRequest up{1, 0}, down{1, 0};
        up.benchmarkSort = down.benchmarkSort = 0;
        down.descending = true;
        for (QovStatus s : positionSession(qg, 3, client, {up, down}, [](GenFixture&) {}, byPosition)) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        for (int32_t i = 0; i < 2; ++i) {
            a.frame();
            a.i32();
        }
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(descending ? "answered again, descending" : "ascending");
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV);
            std::vector<double> keys;
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    if (v == 0) {
                        a.i32();
                        a.i32();
                        EXPECT_EQ(a.i32(), 8);
                        key = a.f64();
                        a.f64();
                        keys.push_back(key);
                    }
                    ASSERT_EQ(a.i32(), kStates);
                    std::vector<double> got(kStates);
                    a.bytes(got.data(), kStates * 8);
                    double base = 0;
                    EXPECT_EQ(got, levelSums(key, v, &base)) << "A " << key << " variable " << v;
                }
            }
            /* TARGET: 100 for A = 10, 250 for A = 20, missing for A = 30 */
            EXPECT_EQ(keys, descending ? (std::vector<double>{20, 10, 30}) : (std::vector<double>{30, 10, 20}));
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** A values query grouping by A for an interactive client, with the
** benchmark tables, over one and three Captains, by state and by
** position: after each set's first row and keys comes the set's benchmark
** row (its level of A and TARGET, missing for the level without a row);
** every row's values are the per-state sums of its level's positions.
*/
TEST(GeneralQueryLoopWithCaptains, AnInteractiveValuesAnswerCarriesEachSetsBenchmarkRowAfterItsKeys) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains");
        QueryGrid qg(N, 2, byPosition);
        BenchmarksOff off{qg};
        loadBenchmarks(qg, N);
        LoopClient client;
        const auto st =
            positionSession(qg, N, client, {{1, 0}}, [](GenFixture& gf) { gf.ns.options.interactiveMode = 1; }, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        ASSERT_EQ(a.i32(), 3 * kV) << "the window";
        ASSERT_EQ(a.i32(), 3 * kV) << "the interactive client's total";
        std::vector<double> levels;
        for (int32_t set = 0; set < 3; ++set)
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                EXPECT_EQ(row.header.outVar, v);
                double key = 0;
                if (v == 0) {
                    a.at += 8;                       /* the level keys of A and B */
                    EXPECT_EQ(a.i32(), 8);
                    key = a.f64();
                    a.f64();
                    levels.push_back(key);
                    const double bench = a.f64(), target = a.f64();
                    if (targetOf(key) == targetOf(key)) {
                        EXPECT_EQ(bench, key);
                        EXPECT_EQ(target, targetOf(key));
                    } else {
                        EXPECT_NE(target, target) << "no row for the level";
                    }
                }
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> got(kStates);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                EXPECT_EQ(got, levelSums(levels.back(), v, &base));
            }
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        std::sort(levels.begin(), levels.end());
        EXPECT_EQ(levels, (std::vector<double>{10, 20, 30}));
    }
}

/*
** A statistics and a values query grouping by A on N Captains with the
** benchmark tables, then the values query ordered by its benchmark value;
** every node's tables go after it.
*/
std::vector<QovStatus> benchmarkSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::function<void(GenFixture&)>& arm,
                                        bool byPosition = false) {
    loadBenchmarks(qg, N);
    BenchmarksOff off{qg};
    PosRequest ordered{1, 0};
    ordered.benchmarkSort = 0;
    return positionSession(qg, N, client, {{0, 0}, {1, 0}, ordered}, arm, byPosition);
}

/*
** The n-th allocation of the General's query pool or node pool fails, for
** every n, in a statistics and a values query with benchmark rows, by
** state and by position: no node
** waits for a transfer that never comes, and the client's answer is the
** clean one or holds 8810 or 8807, never rows without their benchmarks.
*/
TEST(GeneralQueryLoopWithCaptains, EveryGeneralAllocationFailureWithBenchmarksEndsInStepWith8810Or8807) {
    for (const bool byPosition : {false, true}) {
    std::string clean;
    {
        QueryGrid qg(2, 2, byPosition);
        LoopClient client;
        for (QovStatus s : benchmarkSession(qg, 2, client, [](GenFixture&) {}, byPosition)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    for (const bool queryPool : {true, false}) {
        int64_t n = 1;
        int32_t changed = 0;
        for (; n < 600; ++n) {
            SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << (queryPool ? "query pool" : "node pool")
                                            << ", allocation " << n);
            QueryGrid qg(2, 2, byPosition);
            LoopClient client;
            const auto st = benchmarkSession(qg, 2, client, [&](GenFixture& gf) {
                if (queryPool) qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gf.pool, n);
            }, byPosition);
            ASSERT_FALSE(qg.grid.broken);
            if (client.out == clean) break;
            ++changed;
            EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos)
                << "the client's answer holds neither 8810 nor 8807";
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM || s == 0x803FC009u) << std::hex << s;
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_LT(n, 600) << "the last allocation was reached";
        EXPECT_GT(changed, 0) << "the sweep reached the query";
    }
    }
}

/*
** Every allocation of the Captains' query pools (the benchmark step's key
** lists among them) fails in turn on each of two Captains, in the same
** sessions.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainQueryPoolAllocationFailureWithBenchmarksEndsInStepWith8810Or8807) {
    for (const bool byPosition : {false, true}) {
        SCOPED_TRACE(byPosition ? "by position" : "by state");
        const int32_t failures = sweepCaptainQueryPools(2, byPosition, [&](QueryGrid& qg, LoopClient& client) {
            return benchmarkSession(qg, 2, client, [](GenFixture&) {}, byPosition);
        });
        EXPECT_GT(failures, 10) << "the sweep reached the query pools";
    }
}

}  // namespace
