/*
** The Captain's query step on a grid of threads against a scripted
** General: the set-up of the run's class-variable levels (made once on the
** compute object, kept by a second call, cleaned with the compute object,
** and a failure refused with a journal line), the step's loop and its
** options. The options of the added scenarios are tested in
** ostrelcq_scenarios_test.cpp, the step's other groups in the
** ostrelcq*_test.cpp files beside this one.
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

namespace {

struct Captain {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    NodeState ns{};
    QovrskPrivate q{};
    NameInfo vars[2]{};
    Captain() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"CaptainErrJnl", &jnl);
        ns.errJnl = jnl;
        ns.options.runType = OSTREL_TASK_QUERY;
        q.host = k.h;
        for (NameInfo& v : vars) memset(v.name, ' ', 32);
        vars[0].kind = 1;
        vars[0].attr[0] = 8;
        vars[1].attr[0] = 3;
        vars[1].attr[1] = 8;
    }
    ~Captain() {
        qovrskccClean(q.ccvars);
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

TEST(SetupCCRezu, TwiceMakesOneObjectAndAFailureIsRefusedWithAJournalLine) {
    Captain c;
    ASSERT_EQ(SetupCCRezu(&c.ns, &c.q, c.pool, c.vars, 1, 1, 0), QOV_OK);
    CCVarLevels* first = c.q.ccvars;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->positionK, 1);
    EXPECT_EQ(first->K, 2) << "the cubes' class variable and one further query class variable";
    const double x = 2.5;
    EXPECT_EQ(qovrskccMerge(first, 0, &x, 0, 0), 0);
    ASSERT_EQ(SetupCCRezu(&c.ns, &c.q, c.pool, c.vars, 1, 1, 0), QOV_OK);
    EXPECT_EQ(c.q.ccvars, first);
    EXPECT_EQ(qovrskccGetNumLevels(c.q.ccvars, 0), 1) << "the levels stay";
    EXPECT_EQ(c.jnl->lineCount(c.jnl), 0);

    Captain f;
    qovh_pool_fail_named(f.k.h, L"qovrskccvars", 1);
    EXPECT_EQ(SetupCCRezu(&f.ns, &f.q, f.pool, f.vars, 1, 1, 0), 0x803FC009u);
    qovh_pool_fail_named(f.k.h, L"qovrskccvars", 0);
    EXPECT_EQ(f.q.ccvars, nullptr);
    EXPECT_EQ(f.jnl->lineCount(f.jnl), 1);
    EXPECT_EQ(SetupCCRezu(&f.ns, &f.q, f.pool, f.vars, 1, 1, 0), QOV_OK) << "the next query tries again";
}

}  // namespace

/* ======================================================= The query step on a grid of threads */

#include "grid/merge/cqfixture_test.h"
#include "grid/merge/cqgolden_test.h"
#include "grid/merge/cqrecord_test.h"

using namespace cqfix;

namespace {

/* ------------------------------------------------------------ the loop */

TEST(CaptainQueryLoop, SetUpTopFlagOptionWordsAndTheWordsThatEndTheStep) {
    /* word 0 at once: both set-up syncs with their journals, the TOP flag, the word and its sum */
    {
        QueryGrid qg(1);
        const auto st = qg.run([&] {
            EXPECT_TRUE(qg.gen->setup());
            return qg.gen->word(0) == 0 ? QOV_OK : kStop;
        });
        EXPECT_EQ(st[0], QOV_OK);
        EXPECT_EQ(qg.grid.text(), transcriptOf({"send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0", "send 0 char x1",
                                                "sum 0", "recv 0 i32 0", "send 0 char x1", "recv 0 i32 8802",
                                                "recv 0 i32 0", "send 0 char x1", "sum 0", "bcast i32 0", "sum 0"}));
    }
    /* options, an announcement 0 (kept results: only the tags) and a follow-up -666, then 0, on three Captains */
    {
        QueryGrid qg(3);
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            for (int32_t w : {-4, -5, -35}) {
                g.bi(w);
                if (w == -4) g.bi(3);
                if (w == -5) g.bd(0.01);
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
            }
            EXPECT_EQ(g.word(-9), 0);
            g.bi(0); /* kept results: no record */
            EXPECT_EQ(g.word(CQ_FOLLOW_UP), 0);
            g.bi(0);
            return g.word(0) == 0 ? QOV_OK : kStop;
        });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(qg.grid.text().find("x120"), std::string::npos) << "no query record was sent";
    }
    /* a failed option sum, and the General's refusal (word 0 with a failed sum): every Captain ships its journals and stops */
    for (int32_t refusal : {0, 1}) {
        SCOPED_TRACE(refusal);
        QueryGrid qg(2);
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            if (refusal != 0) {
                EXPECT_NE(g.word(0, 1), 0);
            } else {
                g.bi(-4);
                g.bi(2);
                EXPECT_NE(ostrelCapAndGenSync(g.ns.ownRank, 1), 0);
            }
            journalsToClient(&g.g, 0);
            return kStop;
        });
        EXPECT_EQ(st[0], kStop);
        EXPECT_EQ(st[1], kStop);
    }
    /* by position the Captains compile the requested user statistics there: a list that cannot be compiled fails sync 1 */
    {
        QueryGrid qg(2, 2, true);
        for (auto& c : qg.cpns) c->ns.statsDesc.userStatFlags = STATLIST_REQUESTED;
        const auto st = qg.run([&] { return qg.gen->ack() != 0 ? kStop : QOV_OK; });
        EXPECT_EQ(st[0], kStop);
        EXPECT_EQ(st[2], kStop);
        for (auto& c : qg.cpns) {
            EXPECT_GE(c->jnl->lineCount(c->jnl), 1);
            EXPECT_EQ(c->ns.statsDesc.userStatFlags & STATLIST_REQUESTED, 0) << "not asked for again";
        }
    }
}

/*
** A STRESS query step: after the TOP flag the base Captain sends the added
** scenarios and the states the statistics see; the first query's
** preparation (the base case priced once) is agreed by every node and
** followed by the journals, later queries go straight to their record; a
** preparation the General cannot agree stops every Captain after its
** journals.
*/
TEST(CaptainQueryLoop, AStressStepTellsItsStatesAndAgreesTheFirstQuerysPreparation) {
    for (const int32_t vote : {0, 1}) {
        SCOPED_TRACE(vote);
        QueryGrid qg(1);
        for (auto& c : qg.cpns) c->ns.options.runType = OSTREL_TASK_STRESS;
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (g.ack() != 0) return kStop;
            int32_t top = -1, added = -1, states = -1;
            ostrelRecvInt(&top, g.ns.baseCaptain);
            ostrelRecvInt(&added, g.ns.baseCaptain);
            ostrelRecvInt(&states, g.ns.baseCaptain);
            EXPECT_EQ(added, 0);
            EXPECT_EQ(states, 1) << "a single cube's base case is the one state";
            if (g.ack() != 0) return kStop;
            for (int32_t query = 0; query < 2; ++query) {
                EXPECT_EQ(g.word(-9), 0);
                if (query == 0) {
                    const int32_t sum = ostrelCapAndGenSync(g.ns.ownRank, vote);
                    journalsToClient(&g.g, 0);
                    if (sum != 0) return kStop;
                }
                g.bi(0); /* kept results: no record */
            }
            return g.word(0) == 0 ? QOV_OK : kStop;
        });
        EXPECT_EQ(st[0], vote == 0 ? QOV_OK : kStop);
        EXPECT_EQ(qg.cpns[0]->compute.stressPricesDone, 1) << "the base case is priced before the first query";
        if (vote != 0) continue;
        EXPECT_EQ(
            qg.grid.text(),
            transcriptOf({"send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0",    "send 0 char x1", "sum 0",
                          "recv 0 i32 0",   "recv 0 i32 0",    "recv 0 i32 1",    "send 0 char x1", "recv 0 i32 8802",
                          "recv 0 i32 0",   "send 0 char x1",  "sum 0",           "bcast i32 -9",   "sum 0",
                          "sum 0",          "send 0 char x1",  "recv 0 i32 8802", "recv 0 i32 0",   "send 0 char x1",
                          "bcast i32 0",    "bcast i32 -9",    "sum 0",           "bcast i32 0",    "bcast i32 0",
                          "sum 0"}));
    }
}

TEST(CaptainQueryOptions, EachTagReadsItsWholePayloadAndAFailureFailsItsSum) {
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    for (int32_t r = 0; r < 2; ++r) {
        steps[static_cast<size_t>(r)].c = &qg.cpns[static_cast<size_t>(r)]->c;
        steps[static_cast<size_t>(r)].n = 2;
        steps[static_cast<size_t>(r)].classVars = qg.cpns[static_cast<size_t>(r)]->vars;
    }
    std::vector<int32_t> words(2, 99);
    auto opts = [&](const std::function<QovStatus()>& general) {
        return cqtest::run(
            qg.grid,
            [&](int32_t r) {
                return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]);
            },
            general);
    };
    /* the stored settings and the words that end the phase */
    auto st = opts([&] {
        GenFixture& g = *qg.gen;
        auto tag = [&](int32_t w, const std::function<void()>& payload) {
            g.bi(w);
            payload();
            return ostrelCapAndGenSync(g.ns.ownRank, 0);
        };
        int32_t sum = 0;
        sum += tag(-3, [&] { g.bi(1); });
        sum += tag(-4, [&] { g.bi(4); });
        sum += tag(-5, [&] { g.bd(0.01); });
        sum += tag(-6, [&] {
            g.bi(1);
            g.bi(9);
        });
        sum += tag(-7, [&] { g.bi(1); });
        sum += tag(-12, [&] { g.bi(20); });
        sum += tag(-37, [&] { g.bi(1); });
        for (int32_t w : {-15, -35, -36, -38, -41}) sum += tag(w, [] {});
        sum += tag(-40, [&] { g.bi(0); });
        sum += tag(-32, [&] {
            g.bi(4);
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            uint8_t map[4] = {1, 0, 1, 1};
            ostrel_MPI_Bcast(map, 4, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
            g.bi(3);
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
        });
        sum += tag(-17, [&] {
            /* three portfolio columns: their places among the position variables and in the second list */
            g.bi(3);
            int32_t first[3] = {0, 1, 2}, second[3] = {-1, -1, 0};
            ostrel_MPI_Bcast(first, 3, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
            ostrel_MPI_Bcast(second, 3, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
            g.bi(2);
            /* value limit, filtered counting, logical cube, mode */
            int32_t columns[2] = {2, 0}, settings[4] = {3, 1, 1, 1};
            ostrel_MPI_Bcast(columns, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
            ostrel_MPI_Bcast(settings, 4, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
        });
        /* a WHERE clause after the column request leaves its columns alone */
        sum += tag(-11, [&] {
            g.bi(0);
            g.bi(-1);
            g.bi(1);
            for (int32_t r = 0; r < 2; ++r) {
                int32_t answer = 0;
                ostrelRecvInt(&answer, r);
            }
        });
        sum += tag(-13, [&] {
            g.bi(2);
            std::vector<int32_t> f = {4, 7};
            ostrel_MPI_Bcast(f.data(), 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
            g.bi(0); /* no output variables: a failure once the whole request is in */
            g.bi(1);
            g.bi(2);
            double d[2] = {1e-4, 1e-6};
            ostrel_MPI_Bcast(d, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
        });
        return sum == 2 ? QOV_OK : kStop; /* the -13 failure of each of the two Captains */
    });
    EXPECT_EQ(st[2], QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        const CpnQueryOptions& p = steps[static_cast<size_t>(r)].opts;
        EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the -13 sum failed on every node";
        EXPECT_EQ(p.priceCaching, 1);
        EXPECT_EQ(p.pctlDef, 4);
        EXPECT_EQ(p.alpha, 0.01);
        EXPECT_EQ(p.evtStats, 1);
        EXPECT_EQ(p.evtCutoff, 9);
        EXPECT_EQ(p.preQuery, 1);
        EXPECT_EQ(p.rfimTop, 20);
        EXPECT_EQ(p.dvar, 1);
        EXPECT_EQ(p.dataSetsOnly + p.scenTrans + p.quads + p.simVals2, 4);
        EXPECT_EQ(p.statCount, 4);
        EXPECT_EQ(p.statSelected, 3);
        ASSERT_NE(p.statMap, nullptr);
        EXPECT_EQ(p.statMap[2], 1);
        EXPECT_EQ(p.sensFactorCount, 2);
        /* the portfolio columns, and the column-information request: its columns, logical cube, limit, mode and filtered counting */
        const CpnQueryStep& cs = steps[static_cast<size_t>(r)];
        ASSERT_EQ(cs.portColumns, 3);
        EXPECT_EQ(std::vector<int32_t>(cs.portLists[0], cs.portLists[0] + 3), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(std::vector<int32_t>(cs.portLists[1], cs.portLists[1] + 3), (std::vector<int32_t>{-1, -1, 0}));
        ASSERT_EQ(p.colInfo.count, 2);
        EXPECT_EQ(p.colInfo.columns[0], 2);
        EXPECT_EQ(p.colInfo.columns[1], 0);
        EXPECT_EQ(p.colInfo.cube, 1);
        EXPECT_EQ(p.colInfo.limit, 3);
        EXPECT_EQ(p.colInfo.mode, 1);
        EXPECT_EQ(p.colInfo.filtered, 1);
    }
    /* -42 clears the data-sets-only flag; a word below -42 and -22 end the phase after their sums */
    for (int32_t end : {-43, -22, 0}) {
        SCOPED_TRACE(end);
        st = opts([&] {
            GenFixture& g = *qg.gen;
            EXPECT_EQ(g.word(-42), 0);
            return g.word(end) == 0 ? QOV_OK : kStop;
        });
        for (int32_t r = 0; r < 2; ++r) {
            EXPECT_EQ(st[static_cast<size_t>(r)], QOV_OK);
            EXPECT_EQ(words[static_cast<size_t>(r)], end);
            EXPECT_EQ(steps[static_cast<size_t>(r)].opts.dataSetsOnly, 0);
        }
    }
    /*
    ** the distinct values of A: the base Captain answers with every level's
    ** counts and value in level order, the other answers 0; then once more
    ** without the values (keys not wanted)
    */
    for (int32_t noKeys : {0, 1}) {
        SCOPED_TRACE(noKeys);
        std::vector<double> values;
        std::vector<int32_t> selected, rows;
        st = opts([&] {
            GenFixture& g = *qg.gen;
            g.bi(-31);
            for (int32_t w : {0, 0, noKeys}) g.bi(w); /* class variable, filter, keys not wanted */
            for (int32_t r = 0; r < 2; ++r) ostrelSendInt(0, r);
            int32_t other = -1, count = -1;
            ostrelRecvInt(&other, 0);
            EXPECT_EQ(other, 0) << "not the base Captain";
            ostrelRecvInt(&count, 1);
            if (count > 0 && count < 100) {
                selected.resize(static_cast<size_t>(count));
                rows.resize(static_cast<size_t>(count));
                ostrel_MPI_Recv(selected.data(), count, ostrelTable()->typeInt32, 1, 0, ostrelTable()->commWorld,
                                nullptr);
                ostrel_MPI_Recv(rows.data(), count, ostrelTable()->typeInt32, 1, 0, ostrelTable()->commWorld, nullptr);
                if (noKeys == 0) {
                    values.resize(static_cast<size_t>(count));
                    ostrel_MPI_Recv(values.data(), 8 * count, ostrelTable()->typeChar, 1, 0, ostrelTable()->commWorld,
                                    nullptr);
                }
            }
            return ostrelCapAndGenSync(g.ns.ownRank, 0) == 0 && g.word(0) == 0 ? QOV_OK : kStop;
        });
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        ASSERT_EQ(selected.size(), 3u) << "three levels of A";
        if (noKeys == 0) {
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, (std::vector<double>{10, 20, 30}));
        }
        EXPECT_EQ(rows.size(), 3u);
    }
    /* overlap filters that do not parse: every Captain answers the last one's code, and the option succeeds */
    st = opts([&] {
        GenFixture& g = *qg.gen;
        g.bi(-30);
        g.bi(2);
        for (const char* text : {"RATING >", "NOSUCH = 2"}) {
            g.bi(static_cast<int32_t>(strlen(text)));
            ostrel_MPI_Bcast(const_cast<char*>(text), static_cast<int64_t>(strlen(text)), ostrelTable()->typeChar,
                             g.ns.ownRank, ostrelTable()->commWorld);
        }
        for (int32_t r = 0; r < 2; ++r) {
            int32_t reply = 0;
            ostrelRecvInt(&reply, r);
            EXPECT_EQ(reply, -2);
        }
        if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
        return g.word(0) == 0 ? QOV_OK : kStop;
    });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    for (auto& cpn : qg.cpns) portfClean(cpn->c.portFilter);
}

/* A loader whose price-method list is kept in its last slot; the other two lists are empty. */
constexpr int32_t kMethodSlot = 199;
int32_t keptPriceMethods(void** loader, MethodSpec** out) {
    *out = static_cast<MethodSpec*>(loader[kMethodSlot]);
    return 0;
}
int32_t noMethods(void**, MethodSpec** out) {
    *out = nullptr;
    return 0;
}

/*
** -23 from the General switches each Captain's state cache: switched on,
** the run flag the added scenarios' pricing reads is set, the compute
** object's switch follows, and every method gets the record of the risk
** factors it reads; the same value again leaves the record; switched off,
** the flag is cleared. A Captain without its pricing program records
** nothing but still follows the switch.
*/
TEST(CaptainQueryOptions, TheScenarioCacheSwitchSetsTheRunFlagAndRecordsWhatEachMethodReads) {
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    NameInfo factors[2] = {};
    for (int32_t i = 0; i < 2; ++i) {
        std::memset(factors[i].name, ' ', 32);
        std::memcpy(factors[i].name, i == 0 ? "EUR_Z1" : "USD_Z1", 6);
        factors[i].kind = 1;
        factors[i].attr[0] = 8;
        factors[i].attr[1] = 8 * i;
    }
    PricingProgram program{};
    program.marketVars = factors;
    program.marketCount = 2;
    MethodArg reads{};
    std::strcpy(reads.name, "USD_Z1");
    reads.input = 1;
    MethodSpec bond[2] = {};
    void* loaders[2][200] = {};
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        f.ns.options.runFlags &= ~OSTREL_RUN_STATE_CACHE;
        steps[static_cast<size_t>(r)].c = &f.c;
        steps[static_cast<size_t>(r)].n = 2;
        steps[static_cast<size_t>(r)].classVars = f.vars;
        bond[r].argList = &reads;
        loaders[r][kMethodSlot] = &bond[r];
        loaders[r][RSKU_GETPRCMETHODS] = reinterpret_cast<void*>(&keptPriceMethods);
        loaders[r][RSKU_GETCPTYMETHODS] = reinterpret_cast<void*>(&noMethods);
        loaders[r][RSKU_GETMODELMETHODS] = reinterpret_cast<void*>(&noMethods);
        f.ns.methodInstance = loaders[r];
        /* the compute object is the first member of the Captain's pricer record */
        f.c.pricer = reinterpret_cast<CaptainCompute*>(&f.compute);
    }
    qg.cpns[0]->ns.program = &program; /* Captain 1 has no pricing program */
    std::vector<int32_t> words(2, 99);
    auto session = [&](std::vector<int32_t> values) {
        return cqtest::run(
            qg.grid,
            [&](int32_t r) {
                return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]);
            },
            [&] {
                GenFixture& g = *qg.gen;
                int32_t sum = 0;
                for (int32_t v : values) {
                    g.bi(-23);
                    g.bi(v);
                    sum += ostrelCapAndGenSync(g.ns.ownRank, 0);
                }
                return sum == 0 && g.word(0) == 0 ? QOV_OK : kStop;
            });
    };
    const uint32_t on = OSTREL_RUN_STATE_CACHE;
    for (QovStatus s : session({1})) EXPECT_EQ(s, QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        EXPECT_EQ(f.ns.options.runFlags & on, on) << r;
        EXPECT_EQ(f.compute.scenarioCache, 1) << r;
        EXPECT_EQ(steps[static_cast<size_t>(r)].opts.scenarioCache, 1) << r;
    }
    ASSERT_NE(bond[0].cacheDeps, nullptr);
    const auto* deps = static_cast<const CacheDeps*>(bond[0].cacheDeps);
    EXPECT_EQ(deps->all, 0);
    ASSERT_NE(deps->bitmap, nullptr);
    EXPECT_EQ(deps->bitmap[0], 0x40) << "USD_Z1 alone, the second factor";
    EXPECT_EQ(bond[1].cacheDeps, nullptr) << "without its pricing program nothing is recorded";

    /* the same value again is no change; then off */
    for (QovStatus s : session({1, 0})) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(bond[0].cacheDeps, deps);
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        EXPECT_EQ(f.ns.options.runFlags & on, 0u) << r;
        EXPECT_EQ(f.compute.scenarioCache, 0) << r;
        f.ns.methodInstance = nullptr;
        f.ns.program = nullptr;
        f.c.pricer = nullptr;
    }
}

/* The General's -20 broadcasts: one request of type for the Captains (kind 3) and empty write options. */
void bcastDataSetRequest(GenFixture& g, int32_t type) {
    g.bi(-20);
    g.bi(1);
    for (int32_t w : {3, type, 1, 0, 1}) g.bi(w);
    for (int32_t w : {0, 0, 0}) g.bi(w); /* class and position lists, leg names */
    g.bd(std::nan(""));
    g.bd(std::nan(""));
    for (int32_t w : {0, 0, 0}) g.bi(w); /* scenario name, horizons, base-case flag */
}

/*
** -20 and -21 against a scripted General: the requests are taken, every
** node agrees the intake, the lead Captain reports the OBJMSGDS columns
** and every pricing thread gets its context; -21 ships each Captain's
** lines (none here) with the end mark, meets the sync point and relays
** the journals, and the type is gone afterwards. A failed intake stops
** every Captain before any layout. SCENTRANS agrees its four groups; a
** run with computed columns is refused for it on every node.
*/
TEST(CaptainQueryOptions, DataSetRequestsAgreeTheirLayoutsAndAWriteShipsTheLinesWithTheJournals) {
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    for (int32_t r = 0; r < 2; ++r) steps[static_cast<size_t>(r)].c = &qg.cpns[static_cast<size_t>(r)]->c;
    std::vector<int32_t> words(2, 99);
    auto opts = [&](const std::function<QovStatus()>& general) {
        return cqtest::run(
            qg.grid,
            [&](int32_t r) {
                return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]);
            },
            general);
    };
    auto controller = [&](int32_t r) {
        return static_cast<DSController*>(qg.cpns[static_cast<size_t>(r)]->ns.dsController);
    };
    std::vector<std::string> names;
    int64_t line = 0;
    auto st = opts([&] {
        GenFixture& g = *qg.gen;
        bcastDataSetRequest(g, OSTREL_DS_OBJMSGDS);
        if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
        int32_t groups = 0, n = 0;
        ostrelRecvInt(&groups, 0);
        EXPECT_EQ(groups, 1);
        ostrelRecvInt(&n, 0);
        std::vector<OSTREL_DS_COLUMN> cols(static_cast<size_t>(n > 0 && n < 64 ? n : 0));
        ostrel_MPI_Recv(cols.data(), static_cast<int64_t>(cols.size() * sizeof(OSTREL_DS_COLUMN)),
                        ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
        for (const OSTREL_DS_COLUMN& c : cols) names.emplace_back(c.name);
        ostrel_MPI_Recv(&line, 8, ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
        if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0 || ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
        /* -21: every Captain's blocks up to its end mark, the sync point, the journals */
        g.bi(-21);
        g.bi(OSTREL_DS_OBJMSGDS);
        g.bi(0);
        for (int32_t r = 0; r < 2; ++r) {
            int32_t block = -1;
            ostrelRecvInt(&block, r);
            EXPECT_EQ(block, 0) << "no message lines: the end mark alone";
        }
        if (genSyncPoint(&g.g, QOV_OK) != QOV_OK) return kStop;
        return g.ack() == 0 && g.word(0) == 0 ? QOV_OK : kStop;
    });
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"RankId", "ThreadId", "RecordNumber", "Parameter", "ParameterType",
                                               "CVal", "NVal", "Message", "Extra"}));
    EXPECT_EQ(line, 3 * 8 + 4 * 256 + 8 + 8) << "the one-byte ParameterType takes a whole 8 bytes";
    for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(words[static_cast<size_t>(r)], 0);
        EXPECT_FALSE(QovDSTypeIsActive(controller(r), OSTREL_DS_OBJMSGDS, 0)) << "written and freed";
    }

    /* the General fails the intake: no Captain makes a layout, every one stops at the option's sum */
    st = opts([&] {
        GenFixture& g = *qg.gen;
        bcastDataSetRequest(g, OSTREL_DS_OBJMSGDS);
        EXPECT_NE(ostrelCapAndGenSync(g.ns.ownRank, 1), 0);
        return ostrelCapAndGenSync(g.ns.ownRank, 1) != 0 ? QOV_OK : kStop;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    EXPECT_EQ(st[2], QOV_OK);
    for (int32_t r = 0; r < 2; ++r)
        EXPECT_FALSE(QovDSTypeIsActive(controller(r), OSTREL_DS_OBJMSGDS, 0)) << "taken back";

    /*
    ** SCENTRANS: the lead Captain reports four groups (the class variables,
    ** the fixed columns, the output variables, the run's own computed
    ** columns: none, or a numeric SEVEN and a character LABEL of 5 bytes
    ** taking 8, but not a column a query added) and pricing thread 0 gets
    ** its context.
    */
    for (const bool computed : {false, true}) {
        SCOPED_TRACE(computed ? "a run with computed columns" : "SCENTRANS");
        NameInfo desc[3]{};
        std::strcpy(desc[0].name, "SEVEN");
        desc[0].kind = 1;
        desc[0].attr[0] = 8;
        std::strcpy(desc[1].name, "LABEL");
        desc[1].attr[0] = 5;
        std::strcpy(desc[2].name, "ADDED");
        desc[2].kind = 1;
        desc[2].attr[0] = 8;
        ComputedColumns columns{};
        columns.count = 3;
        columns.added = 1;
        columns.desc = desc;
        for (auto& cpn : qg.cpns) cpn->ns.computed = computed ? &columns : nullptr;
        std::vector<std::vector<std::string>> groups;
        int32_t vote = -1;
        st = opts([&] {
            GenFixture& g = *qg.gen;
            bcastDataSetRequest(g, OSTREL_DS_SCENTRANS);
            if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
            int32_t K = 0;
            ostrelRecvInt(&K, 0);
            for (int32_t k = 0; k < K && k < 8; ++k) {
                int32_t n = 0;
                ostrelRecvInt(&n, 0);
                std::vector<OSTREL_DS_COLUMN> cols(static_cast<size_t>(n > 0 && n < 64 ? n : 0));
                if (!cols.empty())
                    ostrel_MPI_Recv(cols.data(), static_cast<int64_t>(cols.size() * sizeof(OSTREL_DS_COLUMN)),
                                    ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
                groups.emplace_back();
                for (const OSTREL_DS_COLUMN& c : cols) groups.back().emplace_back(c.name);
            }
            ostrel_MPI_Recv(&line, 8, ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
            vote = ostrelCapAndGenSync(g.ns.ownRank, 0);
            if (vote != 0) return ostrelCapAndGenSync(g.ns.ownRank, 0) == 2 ? QOV_OK : kStop;
            if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
            return g.word(0) == 0 ? QOV_OK : kStop;
        });
        EXPECT_EQ(st[2], QOV_OK);
        {
            using Names = std::vector<std::string>;
            EXPECT_EQ(groups, (std::vector<Names>{{"A", "B"},
                                                  {"NInst", "NMissing", "Scenario", "Horizon", "EvalDate"},
                                                  {"V0", "V1"},
                                                  computed ? Names{"SEVEN", "LABEL"} : Names{}}));
            EXPECT_EQ(line, 8 + 8 + 8 + 8 + 72 + 8 + 8 + 8 + 8 + (computed ? 8 + 8 : 0))
                << "A, B, the fixed columns (Scenario's 65 bytes take 72), V0, V1 and the computed columns";
            EXPECT_EQ(st[0], QOV_OK);
            for (int32_t r = 0; r < 2; ++r)
                EXPECT_NE(QovDSThreadCtx(qg.cpns[static_cast<size_t>(r)]->compute.threads[0], OSTREL_DS_SCENTRANS),
                          nullptr);
        }
        for (auto& cpn : qg.cpns) {
            cpn->ns.computed = nullptr;
            QovDSCtrlCleanup(&cpn->ns);
        }
    }
}

/*
** A SCENTRANS line of the Captains' exposure V1 (kind 6): beside a plain
** V0 it shows its own value; when V0 is the run's adjusted exposure (kind
** 16, which has no column) it shows V0's value, as the adjusted exposure
** stands for the exposure. One line of values {10, 20} on pricing thread
** 0 of each Captain, read back from the thread's line buffer.
*/
TEST(CaptainQueryOptions, AScenTransExposureShowsTheAdjustedExposureWhereTheRunHasOne) {
    const struct {
        const char* what;
        uint32_t v0Kind;
        std::vector<std::string> outputs; /* the third group's columns */
        double exposure;                  /* V1's value on the line */
    } kCases[] = {{"V0 the mark-to-market value", 3, {"V0", "V1"}, 20}, {"V0 the adjusted exposure", 16, {"V1"}, 10}};
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.what);
        QueryGrid qg(2);
        std::vector<CpnQueryStep> steps(2);
        for (int32_t r = 0; r < 2; ++r) {
            CpnFixture& c = *qg.cpns[static_cast<size_t>(r)];
            steps[static_cast<size_t>(r)].c = &c.c;
            c.outs[0].attr[3] = static_cast<int32_t>(0x8000000u | tc.v0Kind);
        }
        /* each Captain's work directory, where its thread writes the lines */
        std::vector<std::string> dirs;
        for (auto& c : qg.cpns) {
            char tmpl[] = "/tmp/scentrans-adj-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dirs.push_back(std::string(tmpl) + "/");
            c->compute.workDirLength = static_cast<int64_t>(dirs.back().size());
            for (size_t i = 0; i < dirs.back().size(); ++i)
                c->compute.workDir[i] = static_cast<unsigned char>(dirs.back()[i]);
        }
        std::vector<int32_t> words(2, 99);
        std::vector<std::string> outputs;
        const auto st = cqtest::run(
            qg.grid,
            [&](int32_t r) {
                return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]);
            },
            [&] {
                GenFixture& g = *qg.gen;
                bcastDataSetRequest(g, OSTREL_DS_SCENTRANS);
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
                int32_t K = 0;
                ostrelRecvInt(&K, 0);
                for (int32_t k = 0; k < K && k < 8; ++k) {
                    int32_t n = 0;
                    ostrelRecvInt(&n, 0);
                    std::vector<OSTREL_DS_COLUMN> cols(static_cast<size_t>(n > 0 && n < 64 ? n : 0));
                    if (!cols.empty())
                        ostrel_MPI_Recv(cols.data(), static_cast<int64_t>(cols.size() * sizeof(OSTREL_DS_COLUMN)),
                                        ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
                    /* a variable left out keeps an empty place */
                    for (const OSTREL_DS_COLUMN& c : cols)
                        if (k == 2 && c.name[0] != 0) outputs.emplace_back(c.name);
                }
                int64_t line = 0;
                ostrel_MPI_Recv(&line, 8, ostrelTable()->typeChar, 0, 0, ostrelTable()->commWorld, nullptr);
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0 || ostrelCapAndGenSync(g.ns.ownRank, 0) != 0)
                    return kStop;
                return g.word(0) == 0 ? QOV_OK : kStop;
            });
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        EXPECT_EQ(outputs, tc.outputs);
        for (int32_t r = 0; r < 2; ++r) {
            SCOPED_TRACE(testing::Message() << "Captain " << r);
            CpnFixture& c = *qg.cpns[static_cast<size_t>(r)];
            ThreadCtx* t = c.compute.threads[0];
            const double values[2] = {10, 20};
            const uint8_t block[16] = {};
            ASSERT_EQ(SetScenTransDS(t, block, "BASECASE", 1, 0, 21900, 0, "", 1, values, 2, false), QOV_OK);
            const DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_SCENTRANS);
            const DSInstance* d = QovDSInstance(static_cast<DSController*>(c.ns.dsController), OSTREL_DS_SCENTRANS, 0);
            ASSERT_NE(lc, nullptr);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->groupCount, 4);
            ASSERT_EQ(d->groups[2].count, 2) << "an entry per output variable";
            const OSTREL_DS_COLUMN& v1 = d->groups[2].columns[1];
            ASSERT_EQ(v1.length, 8);
            /* the one line as the thread wrote it */
            std::string written;
            for (const auto& e : std::filesystem::directory_iterator(dirs[static_cast<size_t>(r)])) {
                std::ifstream in(e.path(), std::ios::binary);
                written.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            ASSERT_EQ(written.size(), static_cast<size_t>(lc->lineLength));
            double got = 0;
            memcpy(&got, written.data() + v1.offset, 8);
            EXPECT_EQ(got, tc.exposure);
            QovDSCtrlCleanup(&c.ns);
        }
        for (const std::string& d : dirs) std::filesystem::remove_all(d);
    }
}

}  // namespace
