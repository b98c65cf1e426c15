/*
** The set-up of the run's class-variable levels: made once on the compute
** object, kept by a second call, cleaned with the compute object, and a
** failure refused with a journal line.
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

int32_t threadRank() { return cqtest::tRank; }

/* Every node's transcript of rec equals the golden file and pairs with the others. */
void expectGoldenTranscripts(cqrec::Recorder& rec, int32_t N, const std::string& file) {
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + file + ".txt", cqrec::goldenText(nodes)), "");
}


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
        EXPECT_EQ(qg.grid.text(), transcriptOf({"send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0", "send 0 char x1", "sum 0",
                                                "recv 0 i32 0", "send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0",
                                                "send 0 char x1", "sum 0", "bcast i32 0", "sum 0"}));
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
            g.bi(0);   /* kept results: no record */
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
                g.bi(0);   /* kept results: no record */
            }
            return g.word(0) == 0 ? QOV_OK : kStop;
        });
        EXPECT_EQ(st[0], vote == 0 ? QOV_OK : kStop);
        EXPECT_EQ(qg.cpns[0]->compute.stressPricesDone, 1) << "the base case is priced before the first query";
        if (vote != 0) continue;
        EXPECT_EQ(qg.grid.text(), transcriptOf({"send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0", "send 0 char x1", "sum 0",
                                                "recv 0 i32 0", "recv 0 i32 0", "recv 0 i32 1",
                                                "send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0", "send 0 char x1", "sum 0",
                                                "bcast i32 -9", "sum 0", "sum 0",
                                                "send 0 char x1", "recv 0 i32 8802", "recv 0 i32 0", "send 0 char x1",
                                                "bcast i32 0", "bcast i32 -9", "sum 0", "bcast i32 0",
                                                "bcast i32 0", "sum 0"}));
    }
}

/*
** Added scenarios on the Captains of a STRESS query step: -1 receives
** each scenario whole into the compute object's list (states, names,
** flags, day offsets of a scenario given by dates, consecutive state
** numbers); -18 numbers the active ones and prices, between the base
** Captain's -1 and -2, the base case once and then only scenarios not
** priced before; -24 removes the scenarios it names and numbers the rest
** again, or every one when it names as many as there are; a scenario
** whose state count differs from the one announced is drained and fails
** the option on every node, leaving the list as it was.
*/
TEST(CaptainQueryOptions, AddedScenariosAreReceivedWholePricedOnceWhenActivatedAndDeletedByNumber) {
    constexpr int32_t W = kScenarioWidth;
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        armScenarioCaptain(f);
        steps[static_cast<size_t>(r)].c = &f.c;
    }
    std::vector<int32_t> words(2, 99);
    const SentScenario up = upScenario();
    std::vector<std::vector<int32_t>> progress;
    /* the transfers of the whole option session are pinned by a golden file (the mpiexec runs meet it too) */
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, qg.grid.t, +[]() { return cqtest::tRank; });
    auto checkAdded = [&] {
        /* the base case and the scenario activated first; then only the other one; then nothing */
        EXPECT_EQ(progress, scenarioProgress());
        for (int32_t r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            QovrskPrivate& q = qg.cpns[static_cast<size_t>(r)]->compute;
            EXPECT_EQ(q.stressPricesDone, 1);
            const CpnScenario* a = q.addedScenarios;
            ASSERT_NE(a, nullptr);
            const CpnScenario* b = a->next;
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->next, nullptr);
            EXPECT_EQ(std::string(a->name, static_cast<size_t>(a->nameLength)), "UP");
            EXPECT_EQ(std::string(b->name, static_cast<size_t>(b->nameLength)), "DATED");
            EXPECT_EQ(a->steps, 2);
            EXPECT_EQ(std::vector<double>(a->states, a->states + 2 * W), up.states);
            EXPECT_EQ(std::vector<int32_t>(a->horizons, a->horizons + 2), up.horizons);
            EXPECT_EQ(std::vector<uint8_t>(a->changed, a->changed + W), up.flags);
            EXPECT_EQ(a->dayOffsets, nullptr);
            ASSERT_NE(b->dayOffsets, nullptr);
            EXPECT_EQ(b->dayOffsets[0], 10);
            EXPECT_EQ(b->dayOffsets[1], 0);
            EXPECT_EQ(a->firstStateNumber, 0);
            EXPECT_EQ(b->firstStateNumber, 2);
            EXPECT_NE(a->baseline, 0) << "its own baseline";
            EXPECT_EQ(b->baseline, 0);
            EXPECT_EQ(a->active, 1);
            EXPECT_EQ(b->active, 1);
            ASSERT_NE(a->runtime, nullptr);
            EXPECT_STREQ(a->runtime->version, "V1");
            EXPECT_EQ(b->runtime->startsAtZero, 1);
        }
    };
    auto checkLeft = [&] {
        for (int32_t r = 0; r < 2; ++r) {
            const CpnScenario* left = qg.cpns[static_cast<size_t>(r)]->compute.addedScenarios;
            EXPECT_NE(left, nullptr);
            if (left == nullptr) continue;
            EXPECT_EQ(std::string(left->name, static_cast<size_t>(left->nameLength)), "DATED");
            EXPECT_EQ(left->next, nullptr);
        }
    };
    const auto st = cqtest::run(
        qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
        [&] {
            return scenariosSession(*qg.gen, &progress, [&](int32_t stage) {
                if (stage == 0) checkAdded();
                else checkLeft();
            });
        });
    for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the last option failed everywhere";
        EXPECT_EQ(qg.cpns[static_cast<size_t>(r)]->compute.addedScenarios, nullptr) << "the failed addition kept nothing";
    }
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= 2; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(OSTREL_TEST_DATA "/cq_options_scenarios.txt", cqrec::goldenText(nodes)), "");
}

/*
** What each Captain's method runtime is asked to insert into its
** transition matrices (slot 32): the executor, the scenario's interval
** record and horizons, and the status it answers (fail: from that call on).
*/
struct TmxInsertions {
    struct Call {
        const CmpExecutor* executor;
        std::vector<int32_t> interval, horizons;
    };
    std::vector<Call> calls;
    size_t failFrom = SIZE_MAX;
};
std::map<const CmpExecutor*, TmxInsertions*> gInsertions;
QovStatus recordInsertion(void**, CmpExecutor* x, const int32_t* interval, const void*, const int32_t* horizons,
                          int32_t count) {
    TmxInsertions* r = gInsertions.at(x);
    r->calls.push_back({x, std::vector<int32_t>(interval, interval + 3), std::vector<int32_t>(horizons, horizons + count)});
    return r->calls.size() > r->failFrom ? QOV_S_NOMEM : QOV_OK;
}

/*
** The scenarios -18 switches on have their horizons inserted into the
** pricing executor's transition matrices before they are priced: each
** active scenario not priced before once, with its interval and its
** horizons, on every Captain. A Captain whose insertion fails ends the
** insertions there, and the option fails on every node with the
** status in that Captain's task journal.
*/
TEST(CaptainQueryOptions, ActivatedScenariosHaveTheirHorizonsInsertedOnceAndAFailedInsertionFailsEveryNode) {
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    std::vector<CmpExecutor> executors(2);
    std::vector<std::array<void*, 174>> runtimes(2);
    std::vector<PricingProgram> programs(2);
    std::vector<TmxInsertions> made(2);
    for (int32_t r = 0; r < 2; ++r) {
        const auto i = static_cast<size_t>(r);
        CpnFixture& f = *qg.cpns[i];
        armScenarioCaptain(f);
        steps[i].c = &f.c;
        runtimes[i].fill(nullptr);
        runtimes[i][QRI_INSERTTMXHORIZONS] = reinterpret_cast<void*>(&recordInsertion);
        executors[i].instance = runtimes[i].data();
        programs[i].runtime = runtimes[i].data();
        programs[i].executor = &executors[i];
        f.ns.program = &programs[i];
        gInsertions[&executors[i]] = &made[i];
    }
    made[1].failFrom = 2;   /* Captain 1 fails from its third insertion on */
    std::vector<int32_t> words(2, 99);
    const SentScenario up = upScenario(), dated = datedScenario();
    std::vector<std::vector<int32_t>> progress;
    const auto inserted = [&](size_t r) {
        std::vector<std::vector<int32_t>> out;
        for (const TmxInsertions::Call& c : made[r].calls) {
            EXPECT_EQ(c.executor, &executors[r]);
            EXPECT_EQ(c.interval, (std::vector<int32_t>{1, 2, 3})) << "the interval the scenario came with";
            out.push_back(c.horizons);
        }
        return out;
    };
    const auto st = cqtest::run(
        qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
        [&] {
            GenFixture& g = *qg.gen;
            auto add = [&](const std::vector<const SentScenario*>& list) {
                g.bi(-1);
                g.bi(static_cast<int32_t>(list.size()));
                EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
                for (size_t k = 0; k < list.size(); ++k) g.bi(2);
                g.bi(4 * static_cast<int32_t>(list.size()) / 2);
                EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
                for (const SentScenario* x : list) relayScenario(g, *x, 2);
                EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            };
            auto activate = [&](int32_t count, const std::vector<int32_t>& list) {
                g.bi(-18);
                g.bi(count);
                for (int32_t v : list) g.bi(v);
                std::vector<int32_t> got;
                for (int32_t S = 0; S != -2 && got.size() < 16;) {
                    ostrelRecvInt(&S, g.ns.baseCaptain);
                    got.push_back(S);
                }
                progress.push_back(got);
                const int32_t priced = ostrelCapAndGenSync(g.ns.ownRank, 0);
                return priced + ostrelCapAndGenSync(g.ns.ownRank, 0);
            };
            add({&up, &dated});
            EXPECT_EQ(activate(1, {0}), 0);
            for (size_t r = 0; r < 2; ++r) EXPECT_EQ(inserted(r), (std::vector<std::vector<int32_t>>{up.horizons})) << r;
            EXPECT_EQ(activate(-1, {}), 0);
            EXPECT_EQ(activate(-1, {}), 0);
            for (size_t r = 0; r < 2; ++r)
                EXPECT_EQ(inserted(r), (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons})) << "each once: " << r;
            /* two more scenarios: Captain 1 fails the first of them and inserts no other */
            add({&dated, &up});
            EXPECT_NE(activate(-1, {}), 0);
            EXPECT_EQ(inserted(0), (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons, dated.horizons, up.horizons}));
            EXPECT_EQ(inserted(1), (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons, dated.horizons}));
            return QOV_OK;
        });
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the failed insertion ends every Captain";
    std::string lines[2];
    for (size_t r = 0; r < 2; ++r) {
        QOVJournal* j = qg.cpns[r]->ns.taskJnl;
        for (int64_t i = 0; i < j->lineCount(j); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            j->lineAt(j, i, &level, &t, &len);
            for (int64_t k = 0; k < len; ++k) lines[r] += static_cast<char>(t[k]);
            lines[r] += "\n";
        }
    }
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "ERROR: Memory could not be allocated.\n") << "Captain 1 journals the insertion's status";
    for (auto& f : qg.cpns) f->ns.program = nullptr;
    gInsertions.clear();
}

/*
** -16 on the Captains of a STRESS query step: the perturbation scenarios
** are taken into the compute object's set beside the base perturbations
** of step 29, compiled, and the added scenario of the same name and
** version finds its method; a perturbation the set refuses (an unknown
** variable) is still read whole, journals message 490 and fails the
** option on every node, which ends the phase.
*/
TEST(CaptainQueryOptions, PerturbationScenariosJoinTheSetAndTheirScenariosFindTheirMethods) {
    constexpr int32_t W = 3;
    QueryGrid qg(2);
    std::vector<CpnQueryStep> steps(2);
    NameInfo posVars[2] = {dettest::column("NOTIONAL", 1, 8, 0), dettest::column("CUR", 0, 3, 8)};
    std::vector<PortPertSet*> sets(2, nullptr);
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        f.ns.options.runType = OSTREL_TASK_STRESS;
        f.ns.options.marketRowWidth = W;
        f.ns.posVars = posVars;
        f.ns.posVarCount = 2;
        steps[static_cast<size_t>(r)].c = &f.c;
        /* step 29's base perturbation */
        PortPertSet* set = ppertReset(nullptr, 0, f.pool, f.jnl, posVars, 2, f.compute.threadCount, 1);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 0, PPERT_KIND_BASE, 0, 10.0, std::nan(""), std::nan(""), nullptr,
                                      PPERT_CHANGE_ADD, PPERT_RULE_NONE, 0, nullptr),
                  0);
        f.compute.portfolioPerturbs = sets[static_cast<size_t>(r)] = set;
    }
    std::vector<int32_t> words(2, 99);
    const SentScenario up = upScenario();
    const GridFunctionSlots* t = ostrelTable();
    auto text = [&](GenFixture& g, const char* v, int32_t n) {
        std::vector<char> b(static_cast<size_t>(n), '\0');
        memcpy(b.data(), v, strnlen(v, static_cast<size_t>(n)));
        ostrel_MPI_Bcast(b.data(), n, t->typeChar, g.ns.ownRank, t->commWorld);
    };
    /* one scenario of two perturbations: NOTIONAL + 50, CUR set to the given text; var is CUR's index */
    auto perturbations = [&](GenFixture& g, int32_t var) {
        g.bi(-16);
        g.bi(1);
        text(g, "UP", 32);
        text(g, "V1", 32);
        g.bi(2);
        g.bi(0);
        g.bi(0);
        double shift[3] = {50.0, std::nan(""), std::nan("")};
        ostrel_MPI_Bcast(shift, 3, t->typeDouble, g.ns.ownRank, t->commWorld);
        g.bi(0);
        g.bi(PPERT_RULE_NONE);
        g.bi(0);
        g.bi(PPERT_CHANGE_ADD);
        g.bi(var);
        g.bi(0);
        double set[3] = {0.0, std::nan(""), std::nan("")};
        ostrel_MPI_Bcast(set, 3, t->typeDouble, g.ns.ownRank, t->commWorld);
        g.bi(3);
        text(g, "EUR", 3);
        g.bi(PPERT_RULE_NONE);
        g.bi(0);
        g.bi(0);
        return ostrelCapAndGenSync(g.ns.ownRank, 0);
    };
    const auto st = cqtest::run(
        qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
        [&] {
            GenFixture& g = *qg.gen;
            g.bi(-1);
            g.bi(1);
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            g.bi(2);
            g.bi(2);
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            relayScenario(g, up, 2);
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            EXPECT_EQ(perturbations(g, 1), 0);
            for (int32_t r = 0; r < 2; ++r) {
                SCOPED_TRACE(r);
                QovrskPrivate& q = qg.cpns[static_cast<size_t>(r)]->compute;
                const PortPertSet* set = q.portfolioPerturbs;
                EXPECT_EQ(set, sets[static_cast<size_t>(r)]);
                if (set == nullptr) continue;
                EXPECT_EQ(set->scenarioCount, 1);
                EXPECT_EQ(set->scenarios[0].count, 2);
                EXPECT_EQ(set->base.count, 1) << "the base perturbation kept";
                EXPECT_NE(ppertHasBasePerturbs(set), 0);
                const CpnScenario* a = q.addedScenarios;
                EXPECT_NE(a, nullptr);
                if (a == nullptr) continue;
                EXPECT_NE(a->perturbations, nullptr);
                EXPECT_EQ(a->perturbations, ppertGetPpertMethPos(q.portfolioPerturbs, "UP", "V1"));
                EXPECT_EQ(a->perturbsInstruments, 1);
            }
            /* variable 7 does not exist: read whole (the sum is reached in step), failed everywhere */
            EXPECT_EQ(perturbations(g, 7), 2);
            return QOV_OK;
        });
    EXPECT_EQ(st[2], QOV_OK);
    for (int32_t r = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the failed -16 ends the phase on every node";
        std::string lines;
        for (int64_t i = 0; i < f.jnl->lineCount(f.jnl); ++i) {
            int32_t level = 0;
            const QOVChar* x = nullptr;
            int64_t len = 0;
            f.jnl->lineAt(f.jnl, i, &level, &x, &len);
            for (int64_t k = 0; k < len; ++k) lines += static_cast<char>(x[k]);
            lines += "\n";
        }
        EXPECT_NE(lines.find("unable to prepare the portfolio perturbations"), std::string::npos) << lines;
        f.compute.portfolioPerturbs = nullptr;
        ppertClean(sets[static_cast<size_t>(r)]);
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
            qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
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
        sum += tag(-6, [&] { g.bi(1); g.bi(9); });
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
            g.bi(0);   /* no output variables: a failure once the whole request is in */
            g.bi(1);
            g.bi(2);
            double d[2] = {1e-4, 1e-6};
            ostrel_MPI_Bcast(d, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
        });
        return sum == 2 ? QOV_OK : kStop;   /* the -13 failure of each of the two Captains */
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
            for (int32_t w : {0, 0, noKeys}) g.bi(w);   /* class variable, filter, keys not wanted */
            for (int32_t r = 0; r < 2; ++r) ostrelSendInt(0, r);
            int32_t other = -1, count = -1;
            ostrelRecvInt(&other, 0);
            EXPECT_EQ(other, 0) << "not the base Captain";
            ostrelRecvInt(&count, 1);
            if (count > 0 && count < 100) {
                selected.resize(static_cast<size_t>(count));
                rows.resize(static_cast<size_t>(count));
                ostrel_MPI_Recv(selected.data(), count, ostrelTable()->typeInt32, 1, 0, ostrelTable()->commWorld, nullptr);
                ostrel_MPI_Recv(rows.data(), count, ostrelTable()->typeInt32, 1, 0, ostrelTable()->commWorld, nullptr);
                if (noKeys == 0) {
                    values.resize(static_cast<size_t>(count));
                    ostrel_MPI_Recv(values.data(), 8 * count, ostrelTable()->typeChar, 1, 0, ostrelTable()->commWorld, nullptr);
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
            ostrel_MPI_Bcast(const_cast<char*>(text), static_cast<int64_t>(strlen(text)), ostrelTable()->typeChar, g.ns.ownRank,
                             ostrelTable()->commWorld);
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
    qg.cpns[0]->ns.program = &program;   /* Captain 1 has no pricing program */
    std::vector<int32_t> words(2, 99);
    auto session = [&](std::vector<int32_t> values) {
        return cqtest::run(
            qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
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
    for (int32_t w : {0, 0, 0}) g.bi(w);   /* class and position lists, leg names */
    g.bd(std::nan(""));
    g.bd(std::nan(""));
    for (int32_t w : {0, 0, 0}) g.bi(w);   /* scenario name, horizons, base-case flag */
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
            qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
            general);
    };
    auto controller = [&](int32_t r) { return static_cast<DSController*>(qg.cpns[static_cast<size_t>(r)]->ns.dsController); };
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
        ostrel_MPI_Recv(cols.data(), static_cast<int64_t>(cols.size() * sizeof(OSTREL_DS_COLUMN)), ostrelTable()->typeChar, 0, 0,
                        ostrelTable()->commWorld, nullptr);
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
    EXPECT_EQ(names, (std::vector<std::string>{"RankId", "ThreadId", "RecordNumber", "Parameter", "ParameterType", "CVal", "NVal",
                                               "Message", "Extra"}));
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
    for (int32_t r = 0; r < 2; ++r) EXPECT_FALSE(QovDSTypeIsActive(controller(r), OSTREL_DS_OBJMSGDS, 0)) << "taken back";

    /*
    ** SCENTRANS: the lead Captain reports four groups (the class variables,
    ** the fixed columns, the output variables, no computed columns) and
    ** pricing thread 0 gets its context; a run with computed columns is
    ** refused: the lead Captain reports none, the vote fails everywhere
    ** and the Captains journal why.
    */
    for (const bool computed : {false, true}) {
        SCOPED_TRACE(computed ? "a run with computed columns" : "SCENTRANS");
        ComputedColumns columns{};
        columns.count = 1;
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
        if (computed) {
            EXPECT_TRUE(groups.empty());
            EXPECT_EQ(vote, 2) << "the vote of both Captains";
            EXPECT_EQ(st[0], kStop);
            EXPECT_EQ(st[1], kStop);
            EXPECT_GE(qg.cpns[0]->jnl->lineCount(qg.cpns[0]->jnl), 1) << "the refusal is journalled";
        } else {
            using Names = std::vector<std::string>;
            EXPECT_EQ(groups, (std::vector<Names>{{"A", "B"}, {"NInst", "NMissing", "Scenario", "Horizon", "EvalDate"}, {"V0", "V1"}, {}}));
            EXPECT_EQ(line, 8 + 8 + 8 + 8 + 72 + 8 + 8 + 8 + 8) << "A, B, the fixed columns (Scenario's 65 bytes take 72), V0, V1";
            EXPECT_EQ(st[0], QOV_OK);
            for (int32_t r = 0; r < 2; ++r)
                EXPECT_NE(QovDSThreadCtx(qg.cpns[static_cast<size_t>(r)]->compute.threads[0], OSTREL_DS_SCENTRANS), nullptr);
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
        std::vector<std::string> outputs;   /* the third group's columns */
        double exposure;                    /* V1's value on the line */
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
            for (size_t i = 0; i < dirs.back().size(); ++i) c->compute.workDir[i] = static_cast<unsigned char>(dirs.back()[i]);
        }
        std::vector<int32_t> words(2, 99);
        std::vector<std::string> outputs;
        const auto st = cqtest::run(
            qg.grid, [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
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
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0 || ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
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

/* ------------------------------------------------------------ by state */

TEST(CaptainQueryByState, PieceSizes) {
    const struct { int32_t per, subports, states, active, limit, rows; } cases[] = {
        {4, 1000, 1000, 4, 0, 4 * 130},        /* t = 251, unit 8032, 1048576 / 8032 = 130 */
        {4, 50, 1000, 4, 0, 4 * 50},           /* fewer subports than fit */
        {4, 1000, 1000, 4, -999, 4},           /* no limit: one subport group per piece */
        {2, 10, 0, 1, 2147483647, 20},         /* t = 1: unit per-subport x 8 */
        {3, 7, 10, 0, 5, 3 * 7},               /* a limit below 1048576 is taken as 1048576 */
        {0, 7, 10, 1, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CpnPieceRows(c.per, c.subports, c.states, c.active, c.limit), c.rows) << c.per << " " << c.limit;
}

/*
** A statistics query grouping by A over one Captain holding all states and
** three Captains sharing them: the General joins the same rows, the per-state
** sums of their positions bit for bit, base case last; with no limit each
** piece holds one subport group. A value the Captains do not hold gives no
** rows: the count, one verdict and two sync points.
*/
TEST(CaptainQueryByState, ThreeCaptainsSharingTheStatesGiveTheRowsOfOneCaptain) {
    std::vector<Answer> answers;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        Answer got;
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 1, {-1, -2}, 0, "");
            got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
            journalsToClient(&g.g, 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(1, 2, {0, -1}, 99.0, "XX");
            Answer none = byStateAnswer(g, qg.states, 88, 1);
            EXPECT_EQ(none.status, QOV_OK);
            EXPECT_EQ(none.rows, 0) << "a value no Captain holds";
            journalsToClient(&g.g, 0);
            return g.word(0) == 0 ? got.status : kStop;
        });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_EQ(got.rows, 3 * kV) << "three levels of A, one row per output variable";
        EXPECT_EQ(got.pieces, std::vector<int32_t>(3, kV));
        EXPECT_EQ(got.K, 8) << "A's value packs into the key";
        for (int32_t r = 0; r < got.rows; ++r) {
            const QueryHeader& h = got.headers[static_cast<size_t>(r)];
            const int32_t level = got.levels[static_cast<size_t>(2 * r)];
            EXPECT_EQ(got.levels[static_cast<size_t>(2 * r + 1)], CC_LEVEL_NOT_IN_KEY);
            double key = 0;
            memcpy(&key, got.keys.data() + 8 * (r / kV), 8);
            std::vector<double> want(kStates + 1, 0.0);
            int32_t frequency = 0;
            for (int32_t p = 0; p < kPositions; ++p) {
                if (p % 3 != level) continue;
                EXPECT_EQ(valueA(p), key);
                ++frequency;
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                want[kStates] += baseValue(p, h.var);
            }
            EXPECT_EQ(h.frequency, frequency);
            EXPECT_EQ(got.values[static_cast<size_t>(r)], want) << "row " << r;
        }
        /* each sub-portfolio's value statistics: its positions' smallest, largest and summed squared base values */
        ASSERT_EQ(got.statsWidth, 3);
        ASSERT_EQ(got.stats.size(), 3u * 3u);
        for (int32_t set = 0; set < 3; ++set) {
            const int32_t level = got.levels[static_cast<size_t>(2 * set * kV)];
            double mn = 1e300, mx = -1e300, ss = 0;
            for (int32_t p = level; p < kPositions; p += 3) {
                mn = std::min(mn, baseValue(p, 0));
                mx = std::max(mx, baseValue(p, 0));
                ss += baseValue(p, 0) * baseValue(p, 0);
            }
            const double* x = got.stats.data() + 3 * set;
            EXPECT_EQ(x[0], mn) << "set " << set;
            EXPECT_EQ(x[1], mx) << "set " << set;
            EXPECT_EQ(x[2], ss) << "set " << set;
            /* the first variable's header carries them too, for the merges; the other's are missing */
            const QueryHeader& h0 = got.headers[static_cast<size_t>(set * kV)];
            const QueryHeader& h1 = got.headers[static_cast<size_t>(set * kV + 1)];
            EXPECT_EQ(h0.reserved[2], mn);
            EXPECT_EQ(h0.reserved[1], mx);
            EXPECT_EQ(h0.reserved[3], ss);
            EXPECT_NE(h1.reserved[3], h1.reserved[3]) << "missing";
        }
        answers.push_back(got);
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].values, answers[1].values);
    EXPECT_EQ(answers[0].levels, answers[1].levels);
    EXPECT_EQ(answers[0].keys, answers[1].keys);
}

/*
** A values query grouping by A over two cubes of the same positions whose
** market states differ in number (10 and 7, or 10 and 13), on one Captain
** and on three sharing them: every Captain sends each row as wide as its
** widest share (one more on the base Captain), of which only its own states
** of the row's cube are taken, then, on the base Captain, the base case;
** the rest is zeros. Joined Captain by Captain, each row is every state of
** its own cube and its base case, bit for bit the fixture's sums.
*/
TEST(CaptainQueryByState, CubesOfDifferentStateCountsSendEachRowAsWideWithItsCubesOwnStates) {
    for (const int32_t N : {1, 3})
        for (const int32_t states2 : {7, 13}) {
            SCOPED_TRACE(testing::Message() << N << " Captains, second cube of " << states2 << " states");
            gStates2 = states2;
            QueryGrid qg(N, 2, false, true);
            for (int32_t r = 0; r < N; ++r)
                EXPECT_EQ(qg.states[static_cast<size_t>(r)], std::max(shareOf(kStates, N, r, false), shareOf(states2, N, r, false)))
                    << "Captain " << r << "'s rows are as wide as its widest share";
            const auto st = qg.run([&] { return cubeStatesByStateSession(*qg.gen, qg.states); });
            gStates2 = 0;
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        }
}

/*
** A fault of one Captain's pools: allocation n (0: the creation itself) of
** the ordinal-th pool of this name that Captain rank creates fails. The
** count is that Captain's own thread's, so a run fails the same allocation
** every time, whatever the other threads do.
*/
struct CaptainPoolFault {
    CaptainPoolFault(int32_t r, const wchar_t* pool, int32_t nth, int64_t k) : rank(r), name(pool), ordinal(nth), n(k) {}
    QOVHandle* h = nullptr;
    decltype(QOVHandle::qovPoolCreate) create = nullptr;   /* the kernel's own */
    int32_t rank = -1;
    const wchar_t* name = L"";
    int32_t ordinal = 1;
    int64_t n = 0;
    std::atomic<int32_t> made{0};
    QOVPool* pool = nullptr;          /* the armed pool */
    decltype(QOVPool::alloc) alloc = nullptr;
    decltype(QOVPool::realloc) realloc = nullptr;
    std::atomic<int64_t> left{0};
    std::atomic<bool> fired{false};   /* the n-th allocation was made, and failed */
};
CaptainPoolFault* gPoolFault = nullptr;

/* True when the armed pool's allocation now made is the one that fails. */
bool injectedNow(QOVPool* pool) {
    CaptainPoolFault* f = gPoolFault;
    if (f == nullptr || pool != f->pool || f->left.fetch_sub(1) != 1) return false;
    f->fired = true;
    return true;
}
void* faultyAlloc(QOVPool* pool, uint64_t size, uint32_t flags) {
    return injectedNow(pool) ? nullptr : gPoolFault->alloc(pool, size, flags);
}
void* faultyRealloc(QOVPool* pool, void* block, uint64_t size, uint32_t flags) {
    return injectedNow(pool) ? nullptr : gPoolFault->realloc(pool, block, size, flags);
}

QOVPool* faultyPoolCreate(QOVHandle* h, const QOVPoolParams* p, const QOVChar* name, QOVJournal* j) {
    CaptainPoolFault* f = gPoolFault;
    QOVPool* pool = f->create(h, p, name, j);
    if (pool == nullptr || cqtest::tRank != f->rank || wcscmp(name, f->name) != 0 || ++f->made != f->ordinal) return pool;
    if (f->n > 0) {
        f->pool = pool;
        f->alloc = pool->alloc;
        f->realloc = pool->realloc;
        f->left = f->n;
        pool->alloc = faultyAlloc;
        pool->realloc = faultyRealloc;
        return pool;
    }
    f->fired = true;
    pool->destroy(pool);
    return nullptr;
}

/* Installs the fault on the grid's kernel for the life of the record. */
struct PoolFaultScope {
    CaptainPoolFault& f;
    PoolFaultScope(CaptainPoolFault& fault, QOVHandle* h) : f(fault) {
        f.h = h;
        f.create = h->qovPoolCreate;
        gPoolFault = &f;
        h->qovPoolCreate = faultyPoolCreate;
    }
    ~PoolFaultScope() {
        f.h->qovPoolCreate = f.create;
        gPoolFault = nullptr;
    }
};

/*
** The n-th allocation of one Captain's query pool fails (0: the pool is
** not had), for every n and on each Captain: every node leaves the query
** in step (the General sees a failed sync point, never rows it cannot
** read), the step goes on, and word 0 ends it.
*/
TEST(CaptainQueryByState, EveryAllocationFailureOfTheQueryEndsItInStepOnEveryNode) {
    for (int32_t rank : {0, 1})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 200);
            QueryGrid qg(2);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            Answer got;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                EXPECT_EQ(g.word(-9), 0);
                g.announce(0, 1, {-1, -2}, 0, "");
                got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
                if (got.status != QOV_OK && got.status != QOV_S_NOMEM) return got.status;
                journalsToClient(&g.g, 0);
                return g.word(0) == 0 ? QOV_OK : kStop;
            });
            EXPECT_EQ(st[0], st[1]);
            if (!fault.fired) {
                EXPECT_EQ(got.status, QOV_OK);
                EXPECT_EQ(got.rows, 3 * kV);
                EXPECT_GT(n, 3) << "the query's own allocations failed first";
                break;
            }
            EXPECT_TRUE(got.status == QOV_S_NOMEM || got.status == kStop) << std::hex << got.status;
        }
}

/* ------------------------------------------------------------ by position */


/*
** Sub-portfolios whose positions lie on all three Captains, merged onto
** their owners, give the General the rows of one Captain holding every
** position: value vectors bit for bit equal to the per-state sums of their
** positions, position counts summed, and statistics rows byte for byte.
*/
TEST(CaptainQueryByPosition, SubPortfoliosOnThreeCaptainsMergeIntoTheRowsOfOneCaptain) {
    std::vector<PosAnswer> values, stats, tops;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true);
        PosAnswer v, st0, top;
        const auto st = qg.run([&] {
            GenFixture& g = *qg.gen;
            if (!g.setup()) return kStop;
            EXPECT_EQ(g.word(-9), 0);
            g.announce(1, 1, {-1, -2}, 0, "");
            v = byPositionAnswer(g, 88, 1, false, kStates + 1);
            journalsToClient(&g.g, 0);
            g.bi(-5);
            g.bd(0.2);   /* two of the ten states in the tail */
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 1, {-1, -2}, 0, "");
            st0 = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, false, 0);
            journalsToClient(&g.g, 0);
            EXPECT_EQ(g.word(-9), 0);
            g.announce(0, 0, {-2, -2}, 0, "");
            top = byPositionAnswer(g, CpnQueryRowSize(nullptr, 0), 0, true, 0);
            journalsToClient(&g.g, 0);
            return g.word(0) == 0 ? v.status | st0.status | top.status : kStop;
        });
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        ASSERT_EQ(v.rows.size(), 3u * kV);
        ASSERT_EQ(v.vectors.size(), 3u * kV);
        EXPECT_EQ(v.K, 8);
        for (size_t r = 0; r < v.rows.size(); ++r) {
            QueryHeader h{};
            memcpy(&h, v.rows[r].data(), sizeof h);
            double key = 0;
            memcpy(&key, v.keys[r].data(), 8);
            std::vector<double> want(kStates + 1, 0.0);
            int32_t frequency = 0;
            for (int32_t p = 0; p < kPositions; ++p) {
                if (valueA(p) != key) continue;
                ++frequency;
                for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                want[kStates] += baseValue(p, h.var);
            }
            EXPECT_EQ(h.frequency, frequency) << "row " << r;
            EXPECT_EQ(v.vectors[r], want) << "row " << r;
        }
        if (N == 3) {
            EXPECT_EQ(st0.groupTotals.size(), 3u);
            int32_t sum = 0;
            for (int32_t x : st0.groupTotals) sum += x;
            EXPECT_EQ(sum, 6) << "each of the three levels of A lies on two Captains";
        }
        ASSERT_EQ(top.rows.size(), static_cast<size_t>(kV)) << "one sub-portfolio at the top level";
        values.push_back(v);
        stats.push_back(st0);
        tops.push_back(top);
    }
    const auto one = byKey(stats[0]), three = byKey(stats[1]);
    ASSERT_EQ(one.size(), three.size());
    for (const auto& [key, r] : one) {
        ASSERT_TRUE(three.count(key) != 0);
        std::vector<uint8_t> a = stats[0].rows[r], b = stats[1].rows[three.at(key)];
        /* the sub-portfolio number is the owner's own */
        memset(a.data() + 12, 0, 4);
        memset(b.data() + 12, 0, 4);
        std::string diff;
        for (size_t i = 0; i < a.size(); i += 8)
            if (memcmp(a.data() + i, b.data() + i, 8) != 0) diff += std::to_string(i) + " ";
        EXPECT_EQ(diff, "") << "statistics rows byte for byte";
    }
    EXPECT_EQ(tops[0].rows, tops[1].rows);
    /* the top level's VaR and ES over its ten sorted states */
    for (const std::vector<uint8_t>& row : tops[0].rows) {
        QueryHeader h{};
        memcpy(&h, row.data(), sizeof h);
        std::vector<double> x(kStates, 0.0);
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += stateValue(p, s, h.var);
        std::sort(x.begin(), x.end());
        double var = 0, es = 0;
        memcpy(&var, row.data() + 80 + 8 * ST_VAR, 8);
        memcpy(&es, row.data() + 80 + 8 * ST_ES, 8);
        EXPECT_EQ(var, tailOf(x, h.var == 1).first) << h.var;
        EXPECT_EQ(es, tailOf(x, h.var == 1).second) << h.var;
    }
}

}  // namespace

namespace {

/*
** The n-th allocation of one Captain's query pool fails (0: the pool is not
** had), for every n and on each of three Captains, in a values query by
** position: the run, the distribution, the own step, a receiver or a sender
** in a round, the gathering, the turns; every node leaves the query at the
** same exchange, never with rows it cannot read, and word 0 ends the step.
*/
/*
** By position every Captain holds every state of both cubes (10 and 7, or
** 10 and 13): each merged row's vector is as long as the widest cube's plus
** one, the row's own cube's states first, its base case after them, zeros
** after that; the statistics each Captain computes read the row's own
** states only.
*/
TEST(CaptainQueryByPosition, CubesOfDifferentStateCountsGiveEachRowItsOwnStatesAndStatistics) {
    for (const int32_t N : {1, 3})
        for (const int32_t states2 : {7, 13}) {
            SCOPED_TRACE(testing::Message() << N << " Captains, second cube of " << states2 << " states");
            gStates2 = states2;
            QueryGrid qg(N, 2, true, true);
            const auto st = qg.run([&] { return cubeStatesByPositionSession(*qg.gen); });
            gStates2 = 0;
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        }
}

TEST(CaptainQueryByPosition, EveryAllocationFailureEndsTheQueryInStepOnEveryNode) {
    for (int32_t rank : {0, 1, 2})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 400);
            QueryGrid qg(3, 2, true);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            PosAnswer v;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                EXPECT_EQ(g.word(-9), 0);
                g.announce(1, 1, {-1, -2}, 0, "");
                v = byPositionAnswer(g, 88, 1, false, kStates + 1);
                journalsToClient(&g.g, 0);
                if (v.status != QOV_OK && v.status != QOV_S_NOMEM) return v.status;
                return g.word(0) == 0 ? QOV_OK : kStop;
            });
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[1], st[2]);
            if (HasFailure()) return;
            if (!fault.fired) {
                EXPECT_TRUE(v.status == QOV_OK && v.rows.size() == 3u * kV);
                EXPECT_GT(n, 3) << "the query's own allocations failed first";
                break;
            }
        }
}

}  // namespace

/* ============================================ The General's query loop against these Captains */

#include "grid/merge/cqloop_test.h"
#include "grid/query/netmit_test.h"
#include "grid/query/qovrqbatch.h"
#include "grid/query/ostrelgq.h"

namespace {

using namespace cqloop;

void describeGeneral(QueryGrid& qg, int32_t N, LoopClient& client, ActiveCaptains& a) {
    describeGeneralOn(qg.grid.t, *qg.gen, N, qg.states.data(), client, a);
}

}  // namespace

/*
** The General's own query loop over one and three of these Captains: a
** value query grouping by A answers, per level of A, the two output
** variables' rows whose values are the per-state sums of the level's
** positions (base case last), the same on one Captain and on three.
*/
/* One session of the General's loop over N of these Captains: a query of a kind grouping by A, then word 0. */
std::vector<QovStatus> valueSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::function<void(GenFixture&)>& arm,
                                    int32_t kind = 1) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    requestByA(client, kind);
    client.i32(0);
    arm(gf);
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/*
** The n-th allocation of the General's query pool or of its node pool
** fails, for every n: the General answers 8810 (and the next request goes
** on) or ends with 8807, and no node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, EveryGeneralAllocationFailureEndsInStepWith8810Or8807) {
    std::string clean;
    {
        QueryGrid qg(2);
        LoopClient client;
        for (QovStatus s : valueSession(qg, 2, client, [](GenFixture&) {})) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    for (const bool queryPool : {true, false}) {
        int64_t n = 1;
        for (; n < 300; ++n) {
            SCOPED_TRACE(n);
            QueryGrid qg(2);
            LoopClient client;
            const auto st = valueSession(qg, 2, client, [&](GenFixture& gf) {
                if (queryPool) qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gf.pool, n);
            });
            ASSERT_FALSE(qg.grid.broken) << (queryPool ? "query pool" : "node pool");
            if (client.out == clean) break;
            int32_t word = 0;
            if (client.out.size() >= 28) memcpy(&word, client.out.data() + 24, 4);
            const int32_t failed = OSTREL_W_FAILED;
            const bool failedWord = client.out.find(std::string(reinterpret_cast<const char*>(&failed), 4), 24) != std::string::npos;
            EXPECT_TRUE(word == OSTREL_W_NOMEM || word == OSTREL_W_FAILED || failedWord || client.out.empty())
                << (queryPool ? "query pool" : "node pool") << " word " << word;
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM || s == 0x803FC009u) << std::hex << s;
        }
        EXPECT_LT(n, 300) << "the last allocation was reached";
    }
}

/*
** Every allocation of the Captains' query pools (the query's own and its
** classification tree's), and the creation of each, fails in turn on each
** of N Captains, in every query of a session through the General's loop:
** no node waits for a transfer that never comes, the Captains leave with
** one status of a query's end, and the client's answer is the clean one or
** holds 8810 or 8807. The number of answers the failures changed.
*/
int32_t sweepCaptainQueryPools(int32_t N, bool byPosition, const std::function<std::vector<QovStatus>(QueryGrid&, LoopClient&)>& session,
                               const std::vector<const wchar_t*>& names = {L"CaptQueryPool", L"CaptQueryNodePool"},
                               const std::function<int32_t(int32_t)>& holder = nullptr, int32_t onlyRank = -1,
                               QovhKernelConfig cfg = {}) {
    std::string clean;
    {
        QueryGrid qg(N, 2, byPosition, false, holder, cfg);
        LoopClient client;
        for (QovStatus s : session(qg, client)) EXPECT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    int32_t failures = 0;
    for (const wchar_t* name : names)
        for (int32_t rank = onlyRank < 0 ? 0 : onlyRank; rank < (onlyRank < 0 ? N : onlyRank + 1); ++rank)
            for (int32_t ordinal = 1, made = 1; made != 0; ++ordinal)
                for (int64_t n = 0;; ++n) {
                    SCOPED_TRACE(testing::Message() << name << " of Captain " << rank
                                                    << ", pool " << ordinal << ", allocation " << n);
                    if (n == 500) {
                        ADD_FAILURE() << "the pool's last allocation was not reached";
                        return failures;
                    }
                    QueryGrid qg(N, 2, byPosition, false, holder, cfg);
                    CaptainPoolFault fault(rank, name, ordinal, n);
                    LoopClient client;
                    std::vector<QovStatus> st;
                    {
                        PoolFaultScope scope(fault, qg.k.h);
                        st = session(qg, client);
                    }
                    EXPECT_FALSE(qg.grid.broken);
                    if (!fault.fired) {
                        /* past the pool's last allocation, or (n 0) past the Captain's last pool of the name */
                        made = n > 0 ? 1 : 0;
                        break;
                    }
                    if (client.out != clean) {
                        ++failures;
                        EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos)
                            << "the client's answer holds neither 8810 nor 8807";
                    }
                    for (int32_t r = 1; r < N; ++r) EXPECT_EQ(st[static_cast<size_t>(r)], st[0]);
                    for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
                    if (testing::Test::HasFailure()) return failures;
                }
    return failures;
}

/*
** Every allocation of the Captains' query pools in a values session by
** state over two Captains.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainQueryPoolAllocationFailureEndsInStepWith8810Or8807) {
    const int32_t failures = sweepCaptainQueryPools(2, false, [](QueryGrid& qg, LoopClient& client) {
        return valueSession(qg, 2, client, [](GenFixture&) {});
    });
    EXPECT_GT(failures, 10) << "the sweep reached the query pools";
}

TEST(GeneralQueryLoopWithCaptains, ValueRowsAreTheSumsOfTheCubesPrices) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        LoopClient client;
        const auto st = valueSession(qg, N, client, [](GenFixture&) {});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        /* after the set-up's two frames and words: 8809, the General's frame, the count, the rows */
        size_t at = 0;
        auto i32 = [&] {
            int32_t v = 0;
            if (at + 4 <= client.out.size()) memcpy(&v, client.out.data() + at, 4);
            at += 4;
            return v;
        };
        auto frame = [&] {
            EXPECT_EQ(i32(), OSTREL_W_JOURNAL);
            for (int32_t n = i32(); n > 0; n = i32()) at += static_cast<size_t>(n);
        };
        frame();
        EXPECT_EQ(i32(), OSTREL_W_OK);
        frame();
        EXPECT_EQ(i32(), OSTREL_W_OK);
        ASSERT_EQ(i32(), OSTREL_W_ROWS);
        frame();
        ASSERT_EQ(i32(), 3 * kV) << "three levels of A, two variables each";
        for (int32_t set = 0; set < 3; ++set) {
            for (int32_t v = 0; v < kV; ++v) {
                OSTREL_VALUEROW row{};
                memcpy(&row, client.out.data() + at, sizeof row);
                at += sizeof row;
                EXPECT_EQ(row.header.outVar, v);
                EXPECT_EQ(row.valueCount, kStates);
                double key = 0;
                if (v == 0) {
                    at += 8;                  /* the level keys of A and B */
                    EXPECT_EQ(i32(), 8);      /* A's value in the key block */
                    memcpy(&key, client.out.data() + at, 8);
                    at += 16;                 /* the key and A's value again */
                    EXPECT_EQ(key, 10.0 * (set + 1));
                }
                ASSERT_EQ(i32(), kStates);
                std::vector<double> got(kStates), want(kStates, 0.0);
                memcpy(got.data(), client.out.data() + at, kStates * 8);
                at += kStates * 8;
                double base = 0;
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (p % 3 != set) continue;
                    for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, v);
                    base += baseValue(p, v);
                }
                EXPECT_EQ(got, want) << "set " << set << " variable " << v;
                EXPECT_EQ(row.header.baseValue, base);
            }
        }
        frame();
        EXPECT_EQ(at, client.out.size());
    }
}

namespace {

/*
** The key values of a query record: -1 and -2 kept, a value this Captain
** holds numbered to its level, one it does not hold -100; a text padded to
** its declared length, a longer one cut when the rest is blanks and -100
** otherwise; an index below -2 from the wire is -100. A failure left by
** the last query fails the next option sum on every node.
*/
TEST(CaptainQueryKeys, KeysAreNumberedOrRefusedAndAPendingFailureFailsTheNextSum) {
    const struct { int32_t a, b; double x; const char* text; int32_t wantA, wantB; } cases[] = {
        {-1, -2, 0, "", -1, -2},
        {0, 0, 20.0, "YY", 1, 1},            /* A = 20 is the level of position 1; "YY" padded to five */
        {0, 0, 30.0, "XX      ", 2, 0},      /* a longer text of blanks is cut to the declared length */
        {0, 0, 99.0, "XX   Z", -100, -100},   /* a value not held; a longer text with more than blanks */
        {-7, -2, 0, "", -100, -2},           /* an index the levels cannot mean */
    };
    QueryGrid qg(1);
    CpnFixture& f = *qg.cpns[0];
    CpnQueryStep s{};
    s.c = &f.c;
    s.n = 2;
    s.classVars = f.vars;
    int32_t index[2] = {0, 0};
    double values[2] = {0, 0};
    char* texts[2] = {nullptr, nullptr};
    s.keyIndex = index;
    s.keyValues = values;
    s.keyTexts = texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t follows = 0;
        QovStatus got = QOV_OK;
        cqtest::run(
            qg.grid, [&](int32_t) { return got = CpnReceiveQuery(&s, &follows); },
            [&] {
                GenFixture& g = *qg.gen;
                g.bi(CQ_RECORD_FOLLOWS);
                OSTREL_CROSINFO r{};
                ostrel_MPI_Bcast(&r, sizeof r, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
                int32_t idx[2] = {c.a, c.b};
                ostrel_MPI_Bcast(idx, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
                if (c.a >= 0) {
                    g.bi(-8);
                    g.bd(c.x);
                } else {
                    g.bi(0);
                }
                if (c.b >= 0) {
                    g.bi(static_cast<int32_t>(strlen(c.text)));
                    ostrel_MPI_Bcast(const_cast<char*>(c.text), static_cast<int64_t>(strlen(c.text)), ostrelTable()->typeChar,
                                     g.ns.ownRank, ostrelTable()->commWorld);
                } else {
                    g.bi(0);
                }
                return QOV_OK;
            });
        EXPECT_EQ(got, QOV_OK);
        EXPECT_EQ(follows, CQ_RECORD_FOLLOWS);
        EXPECT_EQ(index[0], c.wantA);
        EXPECT_EQ(index[1], c.wantB);
        if (c.b >= 0) {
            ASSERT_NE(texts[1], nullptr);
            EXPECT_EQ(strlen(texts[1]), 5u) << "the declared length";
        }
    }
    for (char* t : texts) f.ns.base.pool->free(f.ns.base.pool, t);
    s.pending = CQ_S_FAILED;
    int32_t word = -1;
    const auto st = cqtest::run(
        qg.grid, [&](int32_t) { return CpnCheckQueryOpts(&s, &word); },
        [&] { return qg.gen->word(0) == 1 ? QOV_OK : kStop; });
    EXPECT_EQ(st[1], QOV_OK) << "the Captain's pending failure is in the sum";
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(s.pending, QOV_OK);
}

}  // namespace

namespace {

/*
** The n-th allocation of the node pool fails, for every n, on Captain 0
** and on the last Captain, through the set-up, an option with its own sums
** (-32) and a by-state query: every node leaves the step at the same
** exchange with one status, the General never waits for what a Captain
** does not send.
*/
TEST(CaptainQueryLoop, EveryNodePoolAllocationFailureOnTheFirstAndLastCaptainEndsEveryNodeInStep) {
    for (int32_t who : {0, 1}) {
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << who << " allocation " << n);
            QueryGrid qg(2);
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, n);
            bool through = false;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (g.ack() != 0) return kStop;
                int32_t top = -1;
                ostrelRecvInt(&top, g.ns.baseCaptain);
                if (g.ack() != 0) return kStop;
                auto stopped = [&] {
                    journalsToClient(&g.g, 0);
                    return kStop;
                };
                g.bi(-32);
                g.bi(4);
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) == 0) {
                    uint8_t map[4] = {1, 1, 0, 0};
                    ostrel_MPI_Bcast(map, 4, ostrelTable()->typeByte, g.ns.ownRank, ostrelTable()->commWorld);
                    g.bi(2);
                    ostrelCapAndGenSync(g.ns.ownRank, 0);
                }
                if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return stopped();
                if (g.word(-9) != 0) return stopped();
                g.announce(1, 1, {-1, -2}, 0, "");
                const Answer a = byStateAnswer(g, qg.states, 88, 1);
                if (a.status != QOV_OK && a.status != QOV_S_NOMEM) return stopped();
                journalsToClient(&g.g, 0);
                through = a.status == QOV_OK && a.rows == 3 * kV;
                return g.word(0) == 0 ? QOV_OK : stopped();
            });
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, 0);
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[1], st[2]);
            if (through) {
                EXPECT_GT(n, 3);
                break;
            }
            ASSERT_LT(n, 400);
        }
    }
}

}  // namespace

namespace {

/*
** The identity filter of -8 keeps the listed value of A and removes the
** other levels: every Captain answers the positions that pass, and the
** next query groups only those; a set for a cube the query has not loaded
** fails with a negative answer before the sum.
*/
TEST(CaptainQueryOptions, TheIdentityFilterKeepsTheListedLevelsForTheNextQuery) {
    QueryGrid qg(2);
    std::vector<int32_t> answers;
    Answer got;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        auto filter = [&](int32_t cube, int32_t all) {
            g.bi(-8);
            g.bi(1);
            g.bi(cube);
            g.bi(all);
            for (int32_t v : {0, 1, 8, 1}) g.bi(v);   /* variable A, one value of 8 bytes, kept */
            g.bd(20.0);
            for (int32_t r = 0; r < 2; ++r) {
                int32_t a = 0;
                ostrelRecvInt(&a, r);
                answers.push_back(a);
            }
            return ostrelCapAndGenSync(g.ns.ownRank, 0);
        };
        EXPECT_EQ(filter(-1, 1), 0);
        EXPECT_EQ(g.word(-9), 0);
        g.announce(1, 1, {-1, -2}, 0, "");
        got = byStateAnswer(g, qg.states, 88, 1);
        journalsToClient(&g.g, 0);
        /* a WHERE clause over A on top of the filter: A = 20 and A > 15 leave the same four positions; then none */
        for (const char* where : {"A > 15", "A > 25"}) {
            g.bi(-11);
            g.bi(static_cast<int32_t>(strlen(where)));
            ostrel_MPI_Bcast(const_cast<char*>(where), static_cast<int64_t>(strlen(where)), ostrelTable()->typeChar, g.ns.ownRank,
                             ostrelTable()->commWorld);
            g.bi(-1);
            g.bi(1);
            for (int32_t r = 0; r < 2; ++r) {
                int32_t a = 0;
                ostrelRecvInt(&a, r);
                answers.push_back(a);
            }
            EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
        }
        EXPECT_EQ(filter(3, 0), 2) << "a set for a cube not loaded fails on both Captains";
        journalsToClient(&g.g, 0);
        return got.status;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    EXPECT_EQ(answers, (std::vector<int32_t>{4, 4, 4, 4, 0, 0, -1, -1})) << "four positions have A = 20";
    ASSERT_EQ(got.rows, kV);
    EXPECT_EQ(got.headers[0].frequency, 4);
}

}  // namespace

namespace {

/*
** A Captain without room for a level filter's lists still takes every
** value the General broadcasts and answers: it fails the option (-1, its
** vote at the sum) and the nodes stay in step to the end of the step.
*/
TEST(CaptainQueryOptions, ALevelFilterWithoutRoomOnACaptainFailsTheOptionInStep) {
    QueryGrid qg(2);
    std::vector<int32_t> answers;
    int32_t sum = -1;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        qovh_pool_fail_after(qg.cpns[1]->ns.base.pool, 1);
        g.bi(-10);
        g.bi(2);
        g.bi(-1);
        g.bi(1);
        /* variables A and B; two numbers and one text; their bytes; kept, removed */
        int32_t lists[4][2] = {{0, 1}, {2, 1}, {16, 5}, {1, 0}};
        for (int32_t* l : lists) ostrel_MPI_Bcast(l, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
        double numbers[2] = {20.0, 30.0};
        ostrel_MPI_Bcast(numbers, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
        ostrel_MPI_Bcast(const_cast<char*>("XX   "), 5, ostrelTable()->typeChar, g.ns.ownRank, ostrelTable()->commWorld);
        for (int32_t r = 0; r < 2; ++r) {
            int32_t a = 0;
            ostrelRecvInt(&a, r);
            answers.push_back(a);
        }
        sum = ostrelCapAndGenSync(g.ns.ownRank, 0);
        journalsToClient(&g.g, 0);
        return kStop;
    });
    EXPECT_EQ(st[0], kStop);
    EXPECT_EQ(st[1], kStop);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_GE(answers[0], 0) << "the first Captain filters as asked";
    EXPECT_EQ(answers[1], -1) << "the second has no room";
    EXPECT_EQ(sum, 1);
}

/*
** A query whose key value no Captain holds: the announcement, one sync
** point, the base Captain's count 0, one verdict and the second sync
** point, nothing else; word 0 then ends the step with its sum.
*/
TEST(CaptainQueryByState, AQueryWithoutRowsIsTheCountOneVerdictAndTwoSyncPoints) {
    QueryGrid qg(1);
    size_t from = 0;
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        EXPECT_EQ(g.word(-9), 0);
        from = qg.grid.transcript.size();
        g.announce(1, 1, {0, -2}, 99.0, "");
        const Answer a = byStateAnswer(g, qg.states, 88, 1);
        EXPECT_EQ(a.rows, 0);
        journalsToClient(&g.g, 0);
        return g.word(0) == 0 ? a.status : kStop;
    });
    EXPECT_EQ(st[0], QOV_OK);
    const std::vector<std::string> got(qg.grid.transcript.begin() + static_cast<std::ptrdiff_t>(from), qg.grid.transcript.end());
    EXPECT_EQ(transcriptOf(got), transcriptOf({"bcast i32 120", "bcast byte x120", "bcast i32 0 -2", "bcast i32 -8", "bcast f64 x1",
                                               "bcast i32 0", "recv 0 i32 8806", "bcast i32 8806", "recv 0 i32 0", "send 0 i32 8806",
                                               "recv 0 i32 8806", "bcast i32 8806", "send 0 char x1", "recv 0 i32 8802",
                                               "recv 0 i32 0", "send 0 char x1", "bcast i32 0", "sum 0"}));
}

}  // namespace

/*
** A request the General does not run yet (sensitivities) is read whole and
** refused with queryFollows 0, the option word 0 and a failed sum: every
** Captain leaves its loop with the controlled stop, the client gets 8807.
*/
TEST(GeneralQueryLoopWithCaptains, ARefusedRequestEndsEveryNodeWithTheControlledStop) {
    QueryGrid qg(2);
    LoopClient client;
    const auto st = valueSession(qg, 2, client, [](GenFixture&) {}, /* sensitivities */ 6);
    for (QovStatus s : st) EXPECT_EQ(s, kStop);
    EXPECT_EQ(client.at, client.in.size() - 4) << "the request is read whole, the end word never";
    int32_t last = 0;
    ASSERT_GE(client.out.size(), 28u);
    memcpy(&last, client.out.data() + 24, 4);
    EXPECT_EQ(last, OSTREL_W_FAILED);
}

/* ============================================ The General's by-position path against these Captains */

namespace {

/*
** One session of the General's loop over N Captains holding the positions
** of QueryGrid(N, T, true): the requests of writePosRequests.
*/
std::vector<QovStatus> positionSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::vector<PosRequest>& requests,
                                       const std::function<void(GenFixture&)>& arm, bool byPosition = true,
                                       const std::function<void()>& ready = nullptr) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    if (byPosition) generalByPosition(gf);
    arm(gf);
    /* the Captains have the client's output variables from the General (step 19) */
    for (auto& c : qg.cpns) {
        c->ns.outVars = gf.ns.outVars;
        c->ns.outVarCount = gf.ns.outVarCount;
    }
    if (ready) ready();
    writePosRequests(client, requests);
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/* A reader of what the General wrote to the client. */
struct AnswerReader {
    const std::string& out;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        if (at + 4 <= out.size()) memcpy(&v, out.data() + at, 4);
        at += 4;
        return v;
    }
    double f64() {
        double v = 0;
        if (at + 8 <= out.size()) memcpy(&v, out.data() + at, 8);
        at += 8;
        return v;
    }
    void bytes(void* p, size_t n) {
        if (at + n <= out.size()) memcpy(p, out.data() + at, n);
        at += n;
    }
    void frame() {
        EXPECT_EQ(i32(), OSTREL_W_JOURNAL);
        for (int32_t n = i32(); n > 0 && at < out.size(); n = i32()) at += static_cast<size_t>(n);
    }
};

/* The per-state sums of variable m over the positions whose A is a, and the sum of their base values. */
std::vector<double> levelSums(double a, int32_t m, double* base) {
    std::vector<double> x(kStates, 0.0);
    *base = 0;
    for (int32_t p = 0; p < kPositions; ++p) {
        if (valueA(p) != a) continue;
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += stateValue(p, s, m);
        *base += baseValue(p, m);
    }
    return x;
}

/*
** -31 through the General's loop: the distinct values of A with their
** counts, from the base Captain of a cube by state and summed over every
** Captain of a cube by position, on one and three Captains; every answer
** gives the three levels of A in value order with the same counts.
*/
TEST(GeneralQueryLoopWithCaptains, TheDistinctValuesOfAClassVariableComeWithTheirCountsSummed) {
    std::vector<std::vector<int32_t>> answers;
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(testing::Message() << N << (byPosition ? " by position" : " by state"));
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            ActiveCaptains captains;
            describeGeneral(qg, N, client, captains);
            if (byPosition) generalByPosition(*qg.gen);
            for (int32_t w : {-31, 0, -1, 0, 1, 0, 0, 0}) client.i32(w);
            const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
            gLoopClient = nullptr;
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            a.frame();
            EXPECT_EQ(a.i32(), OSTREL_W_OK);
            EXPECT_EQ(a.i32(), 3) << "three distinct values";
            ASSERT_EQ(a.i32(), 3) << "all of them";
            EXPECT_EQ(a.f64(), 10);
            EXPECT_EQ(a.f64(), 30);
            std::vector<int32_t> counts;
            for (double want : {10.0, 20.0, 30.0}) {
                counts.push_back(a.i32());
                counts.push_back(a.i32());
                EXPECT_EQ(a.f64(), want);
            }
            answers.push_back(counts);
        }
    for (const auto& c : answers) EXPECT_EQ(c, answers.front()) << "the same counts on every grid";
}

/*
** A values query on a cube kept by position that feeds SIMVAL2: the
** client requests the table (-20), asks the query without rows (-41,
** -35), then for the table (-21). The General answers the query with
** 8806 alone and streams the Captains' lines: per set of A and state one
** line with A, B as "+" (not in the query), the set's instruments, result
** 1, the replication, and each variable's per-state sum of the set's
** positions; on one and on three Captains. With only some added scenarios
** active (UP and DOWN, not IDLE between them) the value vectors hold the
** active scenarios' steps alone: the replications number those states
** 1, 2, ... in vector order, an inactive scenario taking no number.
*/
TEST(GeneralQueryByPosition, AValuesQueryFeedsSimVal2AndTheGridStreamsItsLinesWhenAsked) {
    struct Scen {
        const char* name;
        int32_t steps, active;
    };
    const std::vector<Scen> partial{{"UP", 4, 1}, {"IDLE", 3, 0}, {"DOWN", 6, 1}};
    int32_t activeSteps = 0;
    for (const Scen& x : partial) activeSteps += x.active != 0 ? x.steps : 0;
    ASSERT_EQ(activeSteps, kStates) << "the active steps are the vectors' states";
    const struct {
        int32_t N;
        bool scenarios;   /* the added scenarios, IDLE inactive, on every Captain */
    } kCases[] = {{1, false}, {3, false}, {1, true}, {3, true}};
    for (const auto& tc : kCases) {
        const int32_t N = tc.N;
        SCOPED_TRACE(testing::Message() << N << " Captains" << (tc.scenarios ? ", some added scenarios active" : ""));
        QueryGrid qg(N, 2, true);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(qg, N, client, captains);
        GenFixture& gf = *qg.gen;
        generalByPosition(gf);
        /* each Captain of this process writes its lines' utility file in a directory of its own, as on its own host */
        std::vector<std::string> dirs;
        std::vector<std::vector<CpnScenario>> added(qg.cpns.size());
        for (size_t r = 0; r < qg.cpns.size(); ++r) {
            auto& c = qg.cpns[r];
            c->ns.outVars = gf.ns.outVars;
            c->ns.outVarCount = gf.ns.outVarCount;
            for (const Scen& x : tc.scenarios ? partial : std::vector<Scen>{}) {
                CpnScenario a{};
                a.name = x.name;
                a.nameLength = static_cast<int32_t>(strlen(x.name));
                a.steps = a.declaredSteps = x.steps;
                a.active = x.active;
                added[r].push_back(a);
            }
            for (size_t i = 0; i + 1 < added[r].size(); ++i) added[r][i].next = &added[r][i + 1];
            c->compute.addedScenarios = added[r].empty() ? nullptr : added[r].data();
            char tmpl[] = "/tmp/simval2-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dirs.push_back(std::string(tmpl) + "/");
            c->compute.workDirLength = static_cast<int64_t>(dirs.back().size());
            for (size_t i = 0; i < dirs.back().size(); ++i) c->compute.workDir[i] = static_cast<unsigned char>(dirs.back()[i]);
        }
        client.i32(-20);
        for (int32_t w : {1, 2, int32_t{OSTREL_DS_SIMVAL2}, 1, 0, 1, 0, 0, 0}) client.i32(w);
        const double miss = std::nan("");
        client.raw(&miss, 8);
        client.raw(&miss, 8);
        for (int32_t w : {0, 0, 0, -41, -35}) client.i32(w);
        requestByA(client, OSTREL_QK_VALUES);
        for (int32_t w : {-42, -21, int32_t{OSTREL_DS_SIMVAL2}, 0, 0}) client.i32(w);
        const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (auto& c : qg.cpns) c->compute.addedScenarios = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        EXPECT_EQ(client.at, client.in.size());
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), OSTREL_W_OK) << "the values query answered without rows";
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_DS_WORD_TABLE);
        const int32_t M = a.i32();
        ASSERT_EQ(M, 10) << "A, B, six fixed columns, V0, V1";
        std::map<std::string, OSTREL_DS_COLUMN> col;
        for (int32_t k = 0; k < M; ++k) {
            OSTREL_DS_COLUMN c{};
            a.bytes(&c, sizeof c);
            col[c.name] = c;
        }
        const int32_t L = a.i32();
        ASSERT_GT(L, 0);
        std::string lines;
        for (int32_t b = a.i32(); b > 0 && a.at < a.out.size(); b = a.i32()) {
            lines.append(a.out, a.at, static_cast<size_t>(b));
            a.at += static_cast<size_t>(b);
        }
        EXPECT_EQ(a.i32(), OSTREL_DS_WORD_TABLE);
        a.frame();
        EXPECT_EQ(a.at, a.out.size());
        ASSERT_EQ(lines.size(), static_cast<size_t>(3 * kStates * L)) << "three sets of A, a line per state";
        auto num = [&](const std::string& line, const char* name) {
            double v = 0;
            memcpy(&v, line.data() + col.at(name).offset, 8);
            return v;
        };
        std::map<std::pair<double, double>, int32_t> seen;
        for (size_t at = 0; at < lines.size(); at += static_cast<size_t>(L)) {
            const std::string line = lines.substr(at, static_cast<size_t>(L));
            const double key = num(line, "A");
            const int32_t state = static_cast<int32_t>(num(line, "SimulationReplication")) - 1;
            ASSERT_GE(state, 0);
            ASSERT_LT(state, kStates);
            ++seen[{key, state}];
            EXPECT_EQ(line.substr(static_cast<size_t>(col.at("B").offset), 5), "+    ");
            EXPECT_EQ(num(line, "NInst"), kPositions / 3);
            EXPECT_EQ(num(line, "ResultNumber"), 1);
            EXPECT_EQ(num(line, "SimulationTime"), 1);
            for (int32_t m = 0; m < kV; ++m) {
                double base = 0;
                EXPECT_EQ(num(line, m == 0 ? "V0" : "V1"), levelSums(key, m, &base)[static_cast<size_t>(state)]);
            }
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(3 * kStates)) << "each set and state once";
        for (auto& cpn : qg.cpns) EXPECT_FALSE(QovDSTypeIsActive(static_cast<DSController*>(cpn->ns.dsController), OSTREL_DS_SIMVAL2, 0));
        for (auto& cpn : qg.cpns) QovDSCtrlCleanup(&cpn->ns);
        QovDSCtrlCleanup(&gf.ns);
        for (const std::string& d : dirs) std::filesystem::remove_all(d);
    }
}

/*
** SIMVAL2 by position over two cubes of 10 and 7 states, on one and on
** three Captains: each set gives a line per state of each cube's own
** states, 3 x (10 + 7) lines, and every line's values are the per-state
** sums of the set's positions in one of the cubes.
*/
TEST(GeneralQueryByPosition, SimVal2OfCubesOfDifferentStateCountsHasALinePerStateOfEachCube) {
    for (const int32_t N : {1, 3}) {
        SCOPED_TRACE(testing::Message() << N << " Captains");
        gStates2 = 7;
        QueryGrid qg(N, 2, true, true);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(qg, N, client, captains);
        GenFixture& gf = *qg.gen;
        generalByPosition(gf);
        std::vector<int32_t> shares;
        for (int32_t r = 0; r < N; ++r)
            for (const int32_t S : {kStates, 7}) shares.push_back(S);
        gf.ns.base.cubeCount = 2;
        gf.ns.skipStep2 = 1;
        gf.g.fileSets = 2;
        gf.g.setStates = shares.data();
        std::vector<std::string> dirs;
        for (auto& c : qg.cpns) {
            c->ns.outVars = gf.ns.outVars;
            c->ns.outVarCount = gf.ns.outVarCount;
            char tmpl[] = "/tmp/simval2-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dirs.push_back(std::string(tmpl) + "/");
            c->compute.workDirLength = static_cast<int64_t>(dirs.back().size());
            for (size_t i = 0; i < dirs.back().size(); ++i) c->compute.workDir[i] = static_cast<unsigned char>(dirs.back()[i]);
        }
        client.i32(-20);
        for (int32_t w : {1, 2, int32_t{OSTREL_DS_SIMVAL2}, 1, 0, 1, 0, 0, 0}) client.i32(w);
        const double miss = std::nan("");
        client.raw(&miss, 8);
        client.raw(&miss, 8);
        for (int32_t w : {0, 0, 0, -41, -35}) client.i32(w);
        requestByA(client, OSTREL_QK_VALUES);
        for (int32_t w : {-42, -21, int32_t{OSTREL_DS_SIMVAL2}, 0, 0}) client.i32(w);
        const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_DS_WORD_TABLE);
        const int32_t M = a.i32();
        std::map<std::string, OSTREL_DS_COLUMN> col;
        for (int32_t k = 0; k < M; ++k) {
            OSTREL_DS_COLUMN c{};
            a.bytes(&c, sizeof c);
            col[c.name] = c;
        }
        const int32_t L = a.i32();
        ASSERT_GT(L, 0);
        std::string lines;
        for (int32_t b = a.i32(); b > 0 && a.at < a.out.size(); b = a.i32()) {
            lines.append(a.out, a.at, static_cast<size_t>(b));
            a.at += static_cast<size_t>(b);
        }
        ASSERT_EQ(lines.size(), static_cast<size_t>(3 * (kStates + 7) * L)) << "three sets of A, a line per state of each cube";
        auto num = [&](const std::string& line, const char* name) {
            double v = 0;
            memcpy(&v, line.data() + col.at(name).offset, 8);
            return v;
        };
        /* per set and cube: the states its lines name, each once */
        std::map<std::pair<double, int32_t>, std::set<int32_t>> seen;
        for (size_t at = 0; at < lines.size(); at += static_cast<size_t>(L)) {
            const std::string line = lines.substr(at, static_cast<size_t>(L));
            const double key = num(line, "A");
            const int32_t state = static_cast<int32_t>(num(line, "SimulationReplication")) - 1;
            int32_t cube = -1;
            for (int32_t c = 0; c < 2 && cube < 0; ++c) {
                const std::vector<double> want = cubeSums(c, key, 0);
                if (state >= 0 && state + 1 < static_cast<int32_t>(want.size()) && num(line, "V0") == want[static_cast<size_t>(state)] &&
                    seen[{key, c}].count(state) == 0)
                    cube = c;
            }
            ASSERT_GE(cube, 0) << "line " << at / static_cast<size_t>(L) << ": the sums of a state of one of the cubes";
            seen[{key, cube}].insert(state);
        }
        for (const auto& [set, states] : seen)
            EXPECT_EQ(states.size(), static_cast<size_t>(set.second == 0 ? kStates : 7)) << "set " << set.first << " cube " << set.second;
        gStates2 = 0;
        for (auto& cpn : qg.cpns) QovDSCtrlCleanup(&cpn->ns);
        QovDSCtrlCleanup(&gf.ns);
        for (const std::string& d : dirs) std::filesystem::remove_all(d);
    }
}

/*
** A values query on a cube kept by position that feeds SCENTRANS, whose
** value vectors hold the states of two priced scenarios (UP over 4 steps,
** DOWN over 6, with a scenario between them not priced) and the base case:
** the client requests the table (-20), asks the query with -36 and without
** rows (-35), then for the table (-21). Per set of A one line per state:
** A, B as "+" (not in the query), the set's instruments, no missing ones,
** "UP:k" or "DOWN:k" with the step's horizon and the date of its market
** state, then "BASECASE" with horizon 0 and the run date; each variable's
** value is the state's sum over the set's positions (the base values on
** the base-case line). On one and on three Captains. With a state
** selection in the requests only the listed steps of each scenario are
** written, and the base case only when -1 is listed.
*/
TEST(GeneralQueryByPosition, AValuesQueryFeedsScenTransALineForEveryScenarioStepAndTheBaseCase) {
    constexpr int32_t W = 3;
    struct Scen {
        const char* name;
        int32_t steps, active;
        std::vector<int32_t> horizons;
        std::vector<double> states;   /* steps x W: the date in the second column */
    };
    std::vector<Scen> scens{{"UP", 4, 1, {1, 2, 3, 5}, {}}, {"IDLE", 3, 0, {1, 2, 3}, {}}, {"DOWN", 6, 1, {1, 2, 4, 6, 8, 9}, {}}};
    for (Scen& x : scens)
        for (int32_t k = 0; k < x.steps; ++k) x.states.insert(x.states.end(), {0.01 * k, 22000.0 + 10 * k + x.steps, 1.0});
    /* the lines' scenario fields, horizons and dates in vector order */
    std::vector<std::string> fields;
    std::vector<double> horizons, dates;
    std::vector<int32_t> stepOf;   /* a state's step number within its scenario, -1 the base case */
    for (const Scen& x : scens)
        for (int32_t k = 0; k < x.steps && x.active != 0; ++k) {
            stepOf.push_back(k + 1);
            fields.push_back(std::string(x.name) + ":" + std::to_string(k + 1));
            horizons.push_back(x.horizons[static_cast<size_t>(k)]);
            dates.push_back(x.states[static_cast<size_t>(k * W + 1)]);
        }
    ASSERT_EQ(fields.size(), static_cast<size_t>(kStates)) << "the priced steps are the vectors' states";
    stepOf.push_back(-1);
    /* Captain counts and the requests' state selection: none keeps every line; a list keeps its steps and -1 the base case */
    const struct {
        int32_t N;
        std::vector<double> selection;
    } kCases[] = {{1, {}}, {3, {}}, {1, {2}}, {3, {-1, 2, 5}}};
    for (const auto& tc : kCases) {
        const int32_t N = tc.N;
        SCOPED_TRACE(testing::Message() << N << " Captains, " << tc.selection.size() << " states selected");
        std::vector<int32_t> kept;   /* the states whose lines are written, in vector order */
        for (int32_t j = 0; j <= kStates; ++j)
            if (tc.selection.empty() ||
                std::find(tc.selection.begin(), tc.selection.end(), stepOf[static_cast<size_t>(j)]) != tc.selection.end())
                kept.push_back(j);
        QueryGrid qg(N, 2, true);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(qg, N, client, captains);
        GenFixture& gf = *qg.gen;
        generalByPosition(gf);
        std::vector<std::string> dirs;
        std::vector<std::vector<CpnScenario>> added(static_cast<size_t>(N));
        for (size_t r = 0; r < qg.cpns.size(); ++r) {
            CpnFixture& c = *qg.cpns[r];
            c.ns.outVars = gf.ns.outVars;
            c.ns.outVarCount = gf.ns.outVarCount;
            c.ns.options.marketRowWidth = W;
            c.ns.options.baseDate = 21900;
            /* the scenarios as -1 and -18 leave them on every Captain */
            for (Scen& x : scens) {
                CpnScenario a{};
                a.name = x.name;
                a.nameLength = static_cast<int32_t>(strlen(x.name));
                a.steps = a.declaredSteps = x.steps;
                a.horizons = x.horizons.data();
                a.states = x.states.data();
                a.active = x.active;
                added[r].push_back(a);
            }
            for (size_t i = 0; i + 1 < added[r].size(); ++i) added[r][i].next = &added[r][i + 1];
            c.compute.addedScenarios = added[r].data();
            char tmpl[] = "/tmp/scentrans-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dirs.push_back(std::string(tmpl) + "/");
            c.compute.workDirLength = static_cast<int64_t>(dirs.back().size());
            for (size_t i = 0; i < dirs.back().size(); ++i) c.compute.workDir[i] = static_cast<unsigned char>(dirs.back()[i]);
        }
        client.i32(-20);
        for (int32_t w : {1, 2, int32_t{OSTREL_DS_SCENTRANS}, 1, 0, 1, 0}) client.i32(w);
        client.i32(static_cast<int32_t>(tc.selection.size()));
        for (double d : tc.selection) client.raw(&d, 8);
        client.i32(0);
        const double miss = std::nan("");
        client.raw(&miss, 8);
        client.raw(&miss, 8);
        for (int32_t w : {0, 0, 0, -36, -35}) client.i32(w);
        requestByA(client, OSTREL_QK_VALUES);
        for (int32_t w : {-42, -21, int32_t{OSTREL_DS_SCENTRANS}, 0, 0}) client.i32(w);
        const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (auto& c : qg.cpns) c->compute.addedScenarios = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
        EXPECT_EQ(client.at, client.in.size());
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), OSTREL_W_OK) << "the values query answered without rows";
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_DS_WORD_TABLE);
        const int32_t M = a.i32();
        ASSERT_EQ(M, 9) << "A, B, five fixed columns, V0, V1";
        std::map<std::string, OSTREL_DS_COLUMN> col;
        for (int32_t k = 0; k < M; ++k) {
            OSTREL_DS_COLUMN c{};
            a.bytes(&c, sizeof c);
            col[c.name] = c;
        }
        const int32_t L = a.i32();
        ASSERT_GT(L, 0);
        std::string lines;
        for (int32_t b = a.i32(); b > 0 && a.at < a.out.size(); b = a.i32()) {
            lines.append(a.out, a.at, static_cast<size_t>(b));
            a.at += static_cast<size_t>(b);
        }
        EXPECT_EQ(a.i32(), OSTREL_DS_WORD_TABLE);
        a.frame();
        EXPECT_EQ(a.at, a.out.size());
        ASSERT_EQ(lines.size(), 3 * kept.size() * static_cast<size_t>(L)) << "three sets of A, a line per state kept";
        auto num = [&](const std::string& line, const char* name) {
            double v = 0;
            memcpy(&v, line.data() + col.at(name).offset, 8);
            return v;
        };
        auto text = [&](const std::string& line, const char* name) {
            return line.substr(static_cast<size_t>(col.at(name).offset), static_cast<size_t>(col.at(name).length));
        };
        std::map<double, int32_t> next;   /* per set: the state its next line has */
        for (size_t at = 0; at < lines.size(); at += static_cast<size_t>(L)) {
            const std::string line = lines.substr(at, static_cast<size_t>(L));
            const double key = num(line, "A");
            const int32_t n = next[key]++;
            ASSERT_LT(static_cast<size_t>(n), kept.size());
            const int32_t j = kept[static_cast<size_t>(n)];
            SCOPED_TRACE(testing::Message() << "A " << key << ", state " << j);
            EXPECT_EQ(text(line, "B"), "+    ");
            EXPECT_EQ(num(line, "NInst"), kPositions / 3);
            EXPECT_EQ(num(line, "NMissing"), 0);
            const bool base = j == kStates;
            std::string field = base ? "BASECASE" : fields[static_cast<size_t>(j)];
            field.resize(65, ' ');
            EXPECT_EQ(text(line, "Scenario"), field);
            EXPECT_EQ(num(line, "Horizon"), base ? 0 : horizons[static_cast<size_t>(j)]);
            EXPECT_EQ(num(line, "EvalDate"), base ? 21900 : dates[static_cast<size_t>(j)]);
            for (int32_t m = 0; m < kV; ++m) {
                double sum = 0;
                const std::vector<double> x = levelSums(key, m, &sum);
                EXPECT_EQ(num(line, m == 0 ? "V0" : "V1"), base ? sum : x[static_cast<size_t>(j)]);
            }
        }
        EXPECT_EQ(next.size(), 3u) << "three sets of A";
        for (auto& cpn : qg.cpns) EXPECT_FALSE(QovDSTypeIsActive(static_cast<DSController*>(cpn->ns.dsController), OSTREL_DS_SCENTRANS, 0));
        for (auto& cpn : qg.cpns) QovDSCtrlCleanup(&cpn->ns);
        QovDSCtrlCleanup(&gf.ns);
        for (const std::string& d : dirs) std::filesystem::remove_all(d);
    }
}

/*
** SCENTRANS of value vectors with more states than the Captain's priced
** scenarios hold (here none: a run without scenarios): no line is made up;
** the Captain journals why, the query fails on every node and the client
** is told, and the session goes on to its end.
*/
TEST(GeneralQueryByPosition, ScenTransOfVectorsWithoutTheirScenariosFailsTheQueryWithItsReason) {
    QueryGrid qg(1, 2, true);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, 1, client, captains);
    GenFixture& gf = *qg.gen;
    generalByPosition(gf);
    CpnFixture& c = *qg.cpns[0];
    c.ns.outVars = gf.ns.outVars;
    c.ns.outVarCount = gf.ns.outVarCount;
    char tmpl[] = "/tmp/scentrans-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/";
    c.compute.workDirLength = static_cast<int64_t>(dir.size());
    for (size_t i = 0; i < dir.size(); ++i) c.compute.workDir[i] = static_cast<unsigned char>(dir[i]);
    qovt::CaptureSink sink;
    c.jnl->attachSink(c.jnl, &sink.sink, QOV_SINK_KIND_LINES);
    client.i32(-20);
    for (int32_t w : {1, 2, int32_t{OSTREL_DS_SCENTRANS}, 1, 0, 1, 0, 0, 0}) client.i32(w);
    const double miss = std::nan("");
    client.raw(&miss, 8);
    client.raw(&miss, 8);
    for (int32_t w : {0, 0, 0, -36}) client.i32(w);
    requestByA(client, OSTREL_QK_VALUES);
    client.i32(0);
    const auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK) << "the session goes on";
    EXPECT_EQ(client.at, client.in.size());
    c.jnl->flush(c.jnl);
    bool named = false;
    for (const qovt::Line& l : sink.lines) named = named || l.text.find(L"more than the scenarios priced") != std::wstring::npos;
    EXPECT_TRUE(named) << "the Captain says why";
    c.jnl->attachSink(c.jnl, nullptr, QOV_SINK_KIND_LINES);
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    EXPECT_EQ(a.i32(), OSTREL_W_NOMEM) << "8810: this query failed, without rows, and the client goes on";
    QovDSCtrlCleanup(&c.ns);
    QovDSCtrlCleanup(&gf.ns);
    std::filesystem::remove_all(dir);
}

/*
** A values query and a statistics query grouping by A on a cube whose
** positions lie on one and on three Captains, answered through the
** General's loop: the value rows are the per-state sums of each level's
** positions (base value too), the statistics query is preceded by its
** portfolio-level pass (8813), and its rows carry the VaR and ES of those
** sums; the sets of every answer carry the General's own level numbers in
** the order they arrived, whichever Captain merged them. The statistics
** request sent again is answered from the General's rows, byte for byte.
*/
TEST(GeneralQueryByPosition, ValueAndStatisticsRowsOfSetsMergedOnTheCaptains) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true);
        LoopClient client;
        /* the statistics request is sent twice: the second is answered again from the General's rows */
        const auto st = positionSession(qg, N, client, {{1, 0}, {0, 0.2}, {0, 0}}, [](GenFixture&) {});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        /* the values query */
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV) << "three levels of A, two variables each";
        std::vector<double> seen;
        std::map<double, int32_t> levelOf;
        for (int32_t set = 0; set < 3; ++set) {
            double key = 0;
            for (int32_t v = 0; v < kV; ++v) {
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                EXPECT_EQ(row.header.outVar, v);
                EXPECT_EQ(row.header.setNumber, set);
                if (v == 0) {
                    EXPECT_EQ(a.i32(), set) << "A's level: the General's own, by arrival";
                    EXPECT_EQ(a.i32(), -2);
                    EXPECT_EQ(a.i32(), 8);
                    key = a.f64();
                    EXPECT_EQ(a.f64(), key);
                    seen.push_back(key);
                    levelOf[key] = set;
                }
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> got(kStates);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                EXPECT_EQ(got, levelSums(key, v, &base)) << "set " << set << " variable " << v;
                EXPECT_EQ(row.valueCount, kStates);
                EXPECT_EQ(row.missingValues, 0);
                EXPECT_EQ(row.header.baseValue, base);
                EXPECT_EQ(row.header.instCount, kPositions / 3);
            }
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<double>{10, 20, 30}));
        a.frame();
        /* the statistics query: its portfolio-level pass, then the sets */
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL);
        a.frame();
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        const size_t statsAnswer = a.at;
        ASSERT_EQ(a.i32(), 3 * kV);
        const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
        for (int32_t set = 0; set < 3; ++set) {
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            EXPECT_EQ(a.f64(), key);
            for (int32_t v = 0; v < kV; ++v) {
                std::vector<uint8_t> row(rowBytes);
                a.bytes(row.data(), rowBytes);
                int32_t var = -1;
                memcpy(&var, row.data() + 4, 4);
                EXPECT_EQ(var, v);
                double base = 0;
                std::vector<double> x = levelSums(key, v, &base);
                std::sort(x.begin(), x.end());
                double stat[STATS_BUILTIN];
                memcpy(stat, row.data() + 80, sizeof stat);
                /* V1 is an exposure: its tail is the upper one */
                EXPECT_EQ(stat[ST_VAR], tailOf(x, v == 1).first) << "set " << set << " variable " << v;
                EXPECT_EQ(stat[ST_ES], tailOf(x, v == 1).second);
                EXPECT_EQ(stat[ST_MIN], x.front());
                EXPECT_EQ(stat[ST_MAX], x.back());
            }
            for (int32_t v = 0; v < kV; ++v) {
                EXPECT_EQ(a.i32(), levelOf[key]) << "a value keeps its level from query to query";
                EXPECT_EQ(a.i32(), -2);
            }
        }
        const std::string statsBody = client.out.substr(statsAnswer, a.at - statsAnswer);
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(client.out.substr(a.at, statsBody.size()), statsBody) << "the repeated request's answer";
        a.at += statsBody.size();
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** A statistics query grouping by A on a delta-normal cube held by position
** on one and on three Captains: each state value is a sensitivity to one of
** the cube's ten factors, every node holds the cube's analysis, and each
** set's rows are the closed-form statistics of its summed sensitivities,
** computed by the Captain that merged the set; under -37 each row comes
** with its summed sensitivities. Without the analysis on a Captain its
** rows fail the query with a line naming the cube.
*/
TEST(GeneralQueryByPosition, StatisticsOfADeltaNormalCubeAreTheClosedFormOfEachSetsSensitivities) {
    constexpr int32_t K = kStates;
    double matrix[K * (K + 1) / 2] = {}, steps[K] = {}, multipliers[K] = {};
    for (int32_t r = 0, at = 0; r < K; ++r)
        for (int32_t c = 0; c <= r; ++c, ++at) matrix[at] = r == c ? 0.002 * (r + 1) : 0.0005;
    for (int32_t j = 0; j < K; ++j) multipliers[j] = j % 3 == 0 ? 2.0 : 1.0;
    /* the same analysis on every node: step 37 shared it */
    auto analysed = [&](NodeState& ns, CubeRecord& cube, bool held) {
        cube.StateGenMethod = 10;
        cube.riskFactors = K;
        cube.dn = DnParameters{matrix, steps, multipliers, 1.5, K * (K + 1) / 2, K, static_cast<uint8_t>(held ? 1 : 0), {}};
        ns.cubes = &cube;
        ns.deltaNormal = 1;
    };
    for (const bool held : {true, false}) {
        for (int32_t N : {1, 3})
        for (const int32_t vectors : {0, 1}) {
            if (!held && (N == 1 || vectors != 0)) continue;
            SCOPED_TRACE(testing::Message() << N << (vectors != 0 ? " with vectors" : ""));
            QueryGrid qg(N, 2, true);
            LoopClient client;
            std::vector<CubeRecord> cubes(static_cast<size_t>(N) + 1);
            std::vector<qovt::CaptureSink> sinks(static_cast<size_t>(N));
            const auto st = positionSession(
                qg, N, client, {PosRequest{.kind = 0, .alpha = 0.2, .dnVectors = vectors}},
                [&](GenFixture& g) { analysed(g.ns, cubes[0], true); }, true,
                [&] {
                    for (int32_t r = 0; r < N; ++r) {
                        CpnFixture& c = *qg.cpns[static_cast<size_t>(r)];
                        analysed(c.ns, cubes[static_cast<size_t>(r) + 1], held || r == 0);
                        c.jnl->attachSink(c.jnl, &sinks[static_cast<size_t>(r)].sink, QOV_SINK_KIND_LINES);
                    }
                });
            for (auto& c : qg.cpns) c->ns.cubes = nullptr;
            qg.gen->ns.cubes = nullptr;
            if (!held) {
                bool named = false;
                for (int32_t r = 0; r < N; ++r) {
                    CpnFixture& c = *qg.cpns[static_cast<size_t>(r)];
                    c.jnl->flush(c.jnl);
                    for (const qovt::Line& l : sinks[static_cast<size_t>(r)].lines)
                        named = named || l.text.find(L"delta-normal cube 1 need its parameters") != std::wstring::npos;
                }
                EXPECT_TRUE(named) << "a Captain without the analysis names the cube";
                int32_t answered = 0;
                for (QovStatus x : st) answered += x == QOV_OK ? 1 : 0;
                EXPECT_LT(answered, N + 1) << "the query does not end as if it had run";
                continue;
            }
            for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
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
            ASSERT_EQ(a.i32(), 3 * kV);
            const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
            for (int32_t set = 0; set < 3; ++set) {
                EXPECT_EQ(a.i32(), 8);
                const double key = a.f64();
                EXPECT_EQ(a.f64(), key);
                for (int32_t v = 0; v < kV; ++v) {
                    std::vector<uint8_t> row(rowBytes);
                    a.bytes(row.data(), rowBytes);
                    double base = 0;
                    const std::vector<double> delta = levelSums(key, v, &base);
                    double q = 0;
                    for (int32_t r = 0; r < K; ++r)
                        for (int32_t c = 0; c < K; ++c) {
                            const int32_t hi = std::max(r, c), lo = std::min(r, c);
                            q += multipliers[r] * delta[static_cast<size_t>(r)] * multipliers[c] * delta[static_cast<size_t>(c)] *
                                 matrix[hi * (hi + 1) / 2 + lo];
                        }
                    const double sd = 1.5 * std::sqrt(q);
                    double stat[STATS_BUILTIN];
                    memcpy(stat, row.data() + 80, sizeof stat);
                    EXPECT_EQ(stat[ST_MEAN], base) << "set " << set << " variable " << v;
                    EXPECT_NEAR(stat[ST_STD], sd, 1e-12 * sd) << "set " << set << " variable " << v;
                    if (v == 0) {
                        EXPECT_NEAR(stat[ST_VAR], base + zprobit(0.2) * sd, 1e-12 * base);
                    }
                    EXPECT_EQ(stat[ST_SKEWNESS], 0.0);
                }
                for (int32_t v = 0; v < kV; ++v) {
                    a.i32();
                    a.i32();
                }
                for (int32_t v = 0; v < kV && vectors != 0; ++v) {
                    double base = 0;
                    std::vector<double> got(K);
                    a.bytes(got.data(), K * 8);
                    EXPECT_EQ(got, levelSums(key, v, &base)) << "the sensitivities of set " << set << " variable " << v;
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
    }
}

/*
** A statistics query by position on three Captains of a delta-normal cube
** with -37: in every Captain's turn its rows' vectors (their summed
** sensitivities) follow the rows after a repeated row count; every node's
** transfers equal the golden file, which the mpiexec runs meet too, and
** pair.
*/
TEST(CaptainQueryTranscripts, ADeltaNormalStatisticsQueryWithItsVectorsEqualsItsGoldenFile) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true);
    LoopClient client;
    std::vector<CubeRecord> cubes(static_cast<size_t>(N) + 1);
    cqrec::Recorder rec;
    const auto st = positionSession(
        qg, N, client, deltaNormalVectorsRequest(), [&](GenFixture& g) { armDeltaNormalNode(g.ns, cubes[0]); }, true, [&] {
            for (int32_t r = 0; r < N; ++r) armDeltaNormalNode(qg.cpns[static_cast<size_t>(r)]->ns, cubes[static_cast<size_t>(r) + 1]);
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
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + deltaNormalGoldenName(N) + ".txt", cqrec::goldenText(nodes)), "");
}

/*
** The loader, method runtime and compiler on every node of a grid, with the
** same computed columns added on each node, as the column options leave
** them where the Captains keep columns; all released before the grid's pools.
*/
struct ComputedColumnNodes {
    QueryGrid& qg;
    CaptainNode general{};
    std::vector<NodeState*> nodes;
    explicit ComputedColumnNodes(QueryGrid& grid) : qg(grid) {}
    void load(const std::vector<std::pair<const char*, const char*>>& columns) {
        QOVHandle* h = qg.k.h;
        const std::vector<uint8_t> image = qovt::storeImage(h, ostrelt::environmentStore(h, {ostrelt::instType("BOND", "")}, {}));
        general.node = &qg.gen->ns;
        std::vector<CaptainNode*> all;
        for (auto& c : qg.cpns) all.push_back(&c->c);
        all.push_back(&general);
        for (CaptainNode* c : all) {
            NodeState* ns = c->node;
            nodes.push_back(ns);
            ns->options.maxHorizon = 360;
            ASSERT_EQ(GenLoadQovrskUtil(ns), QOV_OK);
            ASSERT_EQ(rsku_importMetadataFromMemory(c, reinterpret_cast<const char*>(image.data()), static_cast<int32_t>(image.size()), 0),
                      QOV_OK);
            for (const auto& [name, body] : columns) {
                NameInfo d{};
                memcpy(d.name, name, strlen(name));
                d.kind = 1;
                d.attr[0] = 8;
                const ComputedSource src{static_cast<int32_t>(strlen(body)), const_cast<char*>(body)};
                ASSERT_EQ(AddOrValidateComputedColumn(ns, &src, &d, 0, 0), QOV_OK) << name;
            }
        }
    }
    ~ComputedColumnNodes() {
        QOVHandle* h = qg.k.h;
        for (NodeState* ns : nodes) {
            ComputedColumnsRelease(ns);
            if (ns->methodInstance != nullptr)
                reinterpret_cast<SefraneExtRec*>(ns->methodExtension)->DestroyInstance(ns->methodExtension, ns->methodInstance);
            if (ns->methodExtension != nullptr) h->qovExtensionRelease(h, ns->methodExtension);
            if (ns->compiler != nullptr) h->qovExtensionRelease(h, ns->compiler);
            ns->methodInstance = nullptr;
            ns->methodExtension = ns->compiler = nullptr;
        }
    }
};

const std::vector<std::pair<const char*, const char*>> kSetColumns = {
    {"VARTWICE", "VARTWICE = 2 * GET_QUERYVAL('V1', 'VAR')"},
    {"THREEA", "THREEA = 3 * A"},
    {"TOPVAR", "TOPVAR = GET_QUERYVAL_TOP('V1', 'VAR')"}};

/*
** Computed columns of a statistics query grouping by A on a cube whose
** positions lie on one and on three Captains, every node with the real
** loader, runtime and compiler: each set's columns are computed by the
** Captain that merged the set, from its own rows and its level of A, and
** reach the client before the set's keys. GET_QUERYVAL_TOP reads the
** portfolio's rows, which the first active Captain computed in the
** portfolio-level pass and shared with every other Captain. The repeated
** request is answered with the same columns.
*/
TEST(GeneralQueryByPosition, ComputedColumnsOfEachSetAreThoseOfTheCaptainThatMergedIt) {
    std::vector<double> all(kStates, 0.0);
    for (int32_t p = 0; p < kPositions; ++p)
        for (int32_t s = 0; s < kStates; ++s) all[static_cast<size_t>(s)] += stateValue(p, s, 1);
    std::sort(all.begin(), all.end());
    const double topVar = tailOf(all, true).first;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true, false, nullptr, ostrelt::extConfig());
        ComputedColumnNodes cc(qg);
        LoopClient client;
        const auto st = positionSession(qg, N, client, {{0, 0.2}, {0, 0}}, [](GenFixture&) {}, true, [&] { cc.load(kSetColumns); });
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL);
        a.frame();
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        const size_t statsAnswer = a.at;
        ASSERT_EQ(a.i32(), 3 * kV);
        const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
        std::vector<double> keys;
        for (int32_t set = 0; set < 3; ++set) {
            double cols[3];
            a.bytes(cols, sizeof cols);
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            EXPECT_EQ(a.f64(), key);
            keys.push_back(key);
            for (int32_t v = 0; v < kV; ++v) {
                std::vector<uint8_t> row(rowBytes);
                a.bytes(row.data(), rowBytes);
                if (v != 1) continue;
                double var = 0;
                memcpy(&var, row.data() + 80 + 8 * ST_VAR, 8);
                double base = 0;
                std::vector<double> x = levelSums(key, v, &base);
                std::sort(x.begin(), x.end());
                EXPECT_EQ(var, tailOf(x, true).first);
                EXPECT_EQ(cols[0], 2 * var) << "set " << set;
            }
            EXPECT_EQ(cols[1], 3 * key) << "set " << set;
            EXPECT_EQ(cols[2], topVar) << "set " << set << ": the portfolio's row on every Captain";
            a.at += 8 * kV;
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<double>{10, 20, 30}));
        const std::string statsBody = client.out.substr(statsAnswer, a.at - statsAnswer);
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(client.out.substr(a.at, statsBody.size()), statsBody) << "the repeated request's answer";
        a.at += statsBody.size();
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        for (auto& c : qg.cpns) EXPECT_NE(c->ns.computed->topHeaders, nullptr) << "Captain " << c->ns.ownRank << " keeps the portfolio's rows";
    }
}

/*
** A later query of the portfolio at another ALPHA replaces the portfolio's
** kept rows on every Captain with those its owner computed, so that no set
** of a later query reads the rows of the earlier one, whichever Captain
** merged it.
*/
TEST(GeneralQueryByPosition, EveryPortfolioQueryReplacesItsKeptRowsOnEveryCaptain) {
    QueryGrid qg(3, 2, true, false, nullptr, ostrelt::extConfig());
    ComputedColumnNodes cc(qg);
    LoopClient client;
    PosRequest again{0, 0.1};
    again.top = true;
    const auto st = positionSession(qg, 3, client, {{0, 0.2}, again}, [](GenFixture&) {}, true, [&] { cc.load(kSetColumns); });
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    std::vector<double> all(kStates, 0.0);
    for (int32_t p = 0; p < kPositions; ++p)
        for (int32_t s = 0; s < kStates; ++s) all[static_cast<size_t>(s)] += stateValue(p, s, 1);
    std::sort(all.begin(), all.end());
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    for (auto& c : qg.cpns) {
        SCOPED_TRACE(c->ns.ownRank);
        const ComputedColumns* t = c->ns.computed;
        ASSERT_NE(t->topHeaders, nullptr);
        ASSERT_GE(t->topHeaderCap, static_cast<int64_t>(kV * rowBytes));
        double var = 0;
        for (int32_t v = 0; v < kV; ++v) {
            int32_t outVar = -1;
            memcpy(&outVar, t->topHeaders + v * rowBytes + 4, 4);
            if (outVar == 1) memcpy(&var, t->topHeaders + v * rowBytes + 80 + 8 * ST_VAR, 8);
        }
        EXPECT_EQ(var, all[8]) << "the VaR of the sums at ALPHA 0.1, one state in the tail";
        EXPECT_NE(var, tailOf(all, true).first) << "not the rows of the query at ALPHA 0.2";
    }
}

/*
** Every allocation of the General's query pool and of the Captains' query
** pools in a statistics session by position with computed columns (the
** portfolio pass, then the sets) on three Captains: the query ends in
** step on every node, and the client reads 8810 or 8807.
*/
TEST(GeneralQueryByPosition, EveryQueryPoolAllocationFailureWithComputedColumnsEndsInStep) {
    const std::vector<PosRequest> requests = {{0, 0.2}};
    const auto session = [&](QueryGrid& qg, LoopClient& client, const std::function<void(GenFixture&)>& arm) {
        ComputedColumnNodes cc(qg);
        return positionSession(qg, 3, client, requests, arm, true, [&] { cc.load(kSetColumns); });
    };
    const int32_t failures = sweepCaptainQueryPools(
        3, true, [&](QueryGrid& qg, LoopClient& client) { return session(qg, client, [](GenFixture&) {}); },
        {L"CaptQueryPool", L"CaptQueryNodePool"}, nullptr, -1, ostrelt::extConfig());
    EXPECT_GT(failures, 100) << "the sweep reached the Captains' query pools";
    std::string clean;
    {
        QueryGrid qg(3, 2, true, false, nullptr, ostrelt::extConfig());
        LoopClient client;
        for (QovStatus s : session(qg, client, [](GenFixture&) {})) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    int64_t n = 1;
    for (; n < 400; ++n) {
        SCOPED_TRACE(n);
        QueryGrid qg(3, 2, true, false, nullptr, ostrelt::extConfig());
        LoopClient client;
        const auto st = session(qg, client, [&](GenFixture&) { qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n); });
        ASSERT_FALSE(qg.grid.broken);
        if (client.out == clean) break;
        EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos);
        for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
    }
    EXPECT_LT(n, 400) << "the last allocation was reached";
}

/*
** Every allocation of one Captain's node pool after the columns are in
** place, in a statistics session by position with computed columns on
** three Captains (the portfolio pass shares its kept rows, then the sets
** read them): the query ends in step on every node with 8810 or 8807, and
** afterwards every Captain holds the portfolio's kept rows or none does.
*/
TEST(GeneralQueryByPosition, EveryNodePoolAllocationFailureLeavesTheKeptRowsOnEveryCaptainOrOnNone) {
    const std::vector<PosRequest> requests = {{0, 0.2}};
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    int32_t failures = 0;
    for (int32_t rank = 0; rank < 3; ++rank) {
        int64_t n = 1;
        for (; n < 300; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            QueryGrid qg(3, 2, true, false, nullptr, ostrelt::extConfig());
            ComputedColumnNodes cc(qg);
            LoopClient client;
            const auto st = positionSession(qg, 3, client, requests, [](GenFixture&) {}, true, [&] {
                cc.load(kSetColumns);
                qovh_pool_fail_after(qg.cpns[static_cast<size_t>(rank)]->pool, n);
            });
            ASSERT_FALSE(qg.grid.broken);
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(rank)]->pool, 0);
            int32_t kept = 0;
            for (auto& c : qg.cpns) kept += c->ns.computed != nullptr && c->ns.computed->topHeaders != nullptr ? 1 : 0;
            EXPECT_TRUE(kept == 0 || kept == 3) << kept << " Captains keep the portfolio's rows";
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
            const bool clean = client.out.find(nomemWord, 24) == std::string::npos && client.out.find(failedWord, 24) == std::string::npos;
            if (clean && kept == 3) break;
            ++failures;
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_LT(n, 300) << "the last allocation was reached";
    }
    EXPECT_GT(failures, 3);
}

/*
** The General's answer fails on its own after the Captains have ended the
** query: the client's row-capacity word of a statistics answer never
** comes. Every node still leaves in step with the controlled stop, and the
** client's stream ends with 8807 and the journals, whether the answer was
** a new query's (the Captains are in its journal relay) or given again
** (they wait at the next option word), by state or by position.
*/
TEST(GeneralQueryLoopWithCaptains, AnAnswerFailingAfterTheCaptainsEndedTheQueryStopsEveryNodeInStep) {
    struct Case {
        const char* what;
        int32_t N;
        bool byPosition;
        bool again;
    };
    const Case cases[] = {
        {"by state, one Captain", 1, false, false},
        {"by state, three Captains", 3, false, false},
        {"by position, three Captains", 3, true, false},
        {"answered again", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(c.N, 2, c.byPosition);
        LoopClient client;
        std::vector<PosRequest> requests;
        if (c.again) requests.push_back({0, 0});
        PosRequest lost{0, 0};
        lost.capacityLost = true;
        requests.push_back(lost);
        const auto st = positionSession(qg, c.N, client, requests, [](GenFixture&) {}, c.byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, kStop) << std::hex << s;
        EXPECT_EQ(client.at, client.in.size());
        /* the last 8807 is followed by one journal frame that ends the stream */
        const int32_t failed = OSTREL_W_FAILED;
        const size_t at = client.out.rfind(std::string(reinterpret_cast<const char*>(&failed), 4));
        ASSERT_NE(at, std::string::npos) << "no 8807";
        AnswerReader a{client.out, at + 4};
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** Density queries grouping by A on a cube whose positions lie on one and
** on three Captains, computed on the Captains that merged each set and
** answered through the General's loop, beside the same queries on the
** cube shared by state on two Captains, whose densities the General
** computes. A P&L vector holds each state's sum of the set's positions
** with its state number, in state order, reversed, or ascending by value.
** An estimate with points spans the sums of V1 with a density that is not
** negative, cumulative values that do not fall and an area of about 1;
** V0 is a value, which has no estimate outside an interactive session.
** Every set's answer by position is its answer by state, byte for byte
** (the arrays' links aside).
*/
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
            std::vector<double> want = cubeLevelSums(0, key, v);
            want.pop_back();
            EXPECT_EQ(got, want) << "the sensitivities of set " << set << " variable " << v << ", the first cube's alone";
        }
    }
    a.frame();
    EXPECT_EQ(a.at, client.out.size());
}

using stattest::ruleQuantile;

/* One set of a statistics answer grouped by A: its key and the 38 statistics of each variable's row. */
struct StatSet {
    double key = 0;
    std::vector<std::array<double, STATS_BUILTIN>> rows;
    std::vector<uint8_t> benchmark;   /* the set's benchmark row, when the answer has them */
};

/*
** The next statistics answer of a session grouped by A (its portfolio
** passes of 8813 passed over): the sets of 3 levels with kV rows each, or
** none when the answer does not open with 8809 and its row count.
*/
std::vector<StatSet> readStatAnswer(AnswerReader& a, size_t benchmarkBytes = 0) {
    int32_t w = a.i32();
    while (w == OSTREL_W_ROWS_JOURNAL) {
        a.frame();
        a.frame();
        w = a.i32();
    }
    EXPECT_EQ(w, OSTREL_W_ROWS);
    if (w != OSTREL_W_ROWS) return {};
    a.frame();
    const int32_t rows = a.i32();
    EXPECT_EQ(rows, 3 * kV);
    if (rows != 3 * kV) return {};
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    std::vector<StatSet> sets(3);
    for (StatSet& set : sets) {
        set.benchmark.resize(benchmarkBytes);
        if (benchmarkBytes > 0) a.bytes(set.benchmark.data(), benchmarkBytes);
        EXPECT_EQ(a.i32(), 8);
        set.key = a.f64();
        a.f64();
        for (int32_t v = 0; v < kV; ++v) {
            std::vector<uint8_t> row(rowBytes);
            a.bytes(row.data(), rowBytes);
            set.rows.emplace_back();
            memcpy(set.rows.back().data(), row.data() + 80, 8 * STATS_BUILTIN);
        }
        for (int32_t v = 0; v < kV; ++v) {
            a.i32();
            a.i32();
        }
    }
    a.frame();
    return sets;
}

/* The sorted sums of variable 0 of the positions whose A is a, missing states left out. */
std::vector<double> sortedLevelSums(double a) {
    double base = 0;
    std::vector<double> x;
    for (double y : levelSums(a, 0, &base))
        if (y == y) x.push_back(y);
    std::sort(x.begin(), x.end());
    return x;
}

/*
** Statistics of prices with ties and a missing price, through the General
** and the Captains, by state and by position on one and three Captains,
** under every percentile rule and at three levels: each set's
** mark-to-market row has its NUMPRICE (a state whose sum is missing does
** not count), MIN, MAX, MEDIAN and VaR from the sorted sums of its
** positions, bit for bit; at a level whose tail holds less than one state
** the VaR is missing.
*/
TEST(GeneralQueryLoopWithCaptains, TiedAndMissingPricesGiveEveryPercentileRulesQuantiles) {
    gTiedPrices = true;
    struct Reset {
        ~Reset() { gTiedPrices = false; }
    } reset;
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            std::vector<PosRequest> requests;
            for (int32_t rule = 1; rule <= 6; ++rule)
                for (double alpha : {0.3, 0.2, 0.05}) requests.push_back({0, alpha, 0, rule});
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            const auto st = positionSession(qg, N, client, requests, [](GenFixture&) {}, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            for (const PosRequest& q : requests) {
                SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N) + ", rule " +
                             std::to_string(q.pctlDef) + ", ALPHA " + std::to_string(q.alpha));
                const std::vector<StatSet> sets = readStatAnswer(a);
                ASSERT_EQ(sets.size(), 3u);
                for (size_t set = 0; set < sets.size(); ++set) {
                    const std::vector<double> x = sortedLevelSums(sets[set].key);
                    const auto& stat = sets[set].rows[0];
                    const std::string where = "set " + std::to_string(set);
                    EXPECT_EQ(stat[ST_NUMPRICE], static_cast<double>(x.size())) << where;
                    EXPECT_EQ(stat[ST_MIN], x.front()) << where;
                    EXPECT_EQ(stat[ST_MAX], x.back()) << where;
                    EXPECT_EQ(stat[ST_MEDIAN], ruleQuantile(x, q.pctlDef, 0.5)) << where;
                    if (static_cast<double>(x.size()) * q.alpha > 1)
                        EXPECT_EQ(stat[ST_VAR], ruleQuantile(x, q.pctlDef, q.alpha)) << where;
                    else
                        EXPECT_NE(stat[ST_VAR], stat[ST_VAR]) << where << ": no VaR below one state in the tail";
                }
            }
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The extreme-value statistics of each set's mark-to-market row, through
** the General and the Captains, by state and by position on one and three
** Captains: with EVTSTATS on, TAILINDEX and VAREVT are the Hill fit of the
** m = n x EVTCUTOFF / 100 lowest sums against the threshold x(m), from the
** row's MEDIAN and STD, computed here to 1e-12; CONDEL stays missing for a
** tail index of at most 1. No fit is made when the threshold is the
** median itself (rule 1), when 100 x ALPHA passes EVTCUTOFF, when n x ALPHA
** is 4 or less, or for the upper tail of the exposure variable.
*/
TEST(GeneralQueryLoopWithCaptains, TheExtremeValueStatisticsOfEachSetAreTheHillFitOfItsLowestSums) {
    struct Case {
        PosRequest q;
        bool fitted;
    };
    const std::vector<Case> cases = {
        {{0, 0.45, 0, 5, 45}, true},
        {{0, 0.45, 0, 1, 45}, false},   /* rule 1: the median is x(4), the threshold */
        {{0, 0.45, 0, 5, 40}, false},   /* 100 x ALPHA = 45 passes the cutoff */
        {{0, 0.35, 0, 5, 45}, false},   /* n x ALPHA = 3.5 */
    };
    std::vector<PosRequest> requests;
    for (const Case& c : cases) requests.push_back(c.q);
    const auto missing = [](double v) { return v != v; };
    for (const bool byPosition : {false, true})
        for (int32_t N : {1, 3}) {
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            const auto st = positionSession(qg, N, client, requests, [](GenFixture&) {}, byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N) + ", rule " +
                             std::to_string(c.q.pctlDef) + ", ALPHA " + std::to_string(c.q.alpha) + ", EVTCUTOFF " +
                             std::to_string(c.q.evtCutoff));
                const std::vector<StatSet> sets = readStatAnswer(a);
                ASSERT_EQ(sets.size(), 3u);
                for (size_t set = 0; set < sets.size(); ++set) {
                    const std::string where = "set " + std::to_string(set);
                    const auto& stat = sets[set].rows[0];
                    const auto& exposure = sets[set].rows[1];
                    EXPECT_TRUE(missing(exposure[ST_TAILINDEX]) && missing(exposure[ST_VAREVT]) && missing(exposure[ST_CONDEL]))
                        << where << ": the upper tail has no fit";
                    if (!c.fitted) {
                        EXPECT_TRUE(missing(stat[ST_TAILINDEX]) && missing(stat[ST_VAREVT]) && missing(stat[ST_CONDEL])) << where;
                        continue;
                    }
                    const std::vector<double> x = sortedLevelSums(sets[set].key);
                    const size_t n = x.size();
                    long double mean = 0, ss = 0;
                    for (double y : x) mean += y;
                    mean /= static_cast<long double>(n);
                    for (double y : x) ss += (y - mean) * (y - mean);
                    const double sd = static_cast<double>(std::sqrt(ss / static_cast<long double>(n - 1)));
                    const double median = ruleQuantile(x, c.q.pctlDef, 0.5);
                    const size_t m = n * static_cast<size_t>(c.q.evtCutoff) / 100;
                    ASSERT_EQ(m, 4u);
                    long double logs = 0;
                    for (size_t i = 0; i < m; ++i) logs += std::log(static_cast<long double>((median - x[i]) / sd));
                    const long double h = logs / m - std::log(static_cast<long double>((median - x[m]) / sd));
                    const double tail = static_cast<double>(1 / h);
                    const double c0 = static_cast<double>(std::pow(static_cast<long double>(m) / n / c.q.alpha, h));
                    const double varEvt = median - c0 * (median - x[m]);
                    EXPECT_NEAR(stat[ST_MEDIAN], median, 0.0) << where;
                    EXPECT_NEAR(stat[ST_STD], sd, 1e-12 * sd) << where;
                    EXPECT_NEAR(stat[ST_TAILINDEX], tail, 1e-12 * std::fabs(tail)) << where;
                    EXPECT_NEAR(stat[ST_VAREVT], varEvt, 1e-12 * std::fabs(varEvt)) << where;
                    ASSERT_LE(tail, 1.0) << "the fixture's tail index";
                    EXPECT_TRUE(missing(stat[ST_CONDEL])) << where << ": no conditional loss for a tail index of at most 1";
                }
            }
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The n-th allocation fails, for every n, in the General's query pool and
** in its node pool (the General's thread alone allocates from them, so the
** sweep is the same on every run), in a by-position session
** of a values, a statistics and two density queries (a P&L vector, an
** estimate with points) over three Captains: the client gets 8810 or 8807
** where the failure hit, and no node waits for a transfer that never comes.
*/
/* A values and a statistics query, then a P&L vector and an estimate with 16 points. */
std::vector<PosRequest> positionRequestsWithDensities() {
    static const OSTREL_DENSINFO vector{0.5, -1, 0, 0, 0}, estimate{0.5, 16, 0, 0, 0};
    PosRequest pl{2, 0}, points{2, 0};
    pl.density = &vector;
    points.density = &estimate;
    return {{1, 0}, {0, 0.2}, pl, points};
}

TEST(GeneralQueryByPosition, EveryAllocationFailureEndsInStepWith8810Or8807) {
    const std::vector<PosRequest> requests = positionRequestsWithDensities();
    std::string clean;
    {
        QueryGrid qg(3, 2, true);
        LoopClient client;
        for (QovStatus s : positionSession(qg, 3, client, requests, [](GenFixture&) {})) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    for (const bool queryPool : {true, false}) {
        int64_t n = 1;
        for (; n < 400; ++n) {
            SCOPED_TRACE(std::string(queryPool ? "query pool " : "node pool ") + std::to_string(n));
            QueryGrid qg(3, 2, true);
            LoopClient client;
            const auto st = positionSession(qg, 3, client, requests, [&](GenFixture& gf) {
                if (queryPool) qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
                else qovh_pool_fail_after(gf.pool, n);
            });
            ASSERT_FALSE(qg.grid.broken);
            if (client.out == clean) break;
            EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos ||
                        client.out.size() < 28);
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
        }
        EXPECT_LT(n, 400) << "the last allocation was reached";
    }
}

/*
** Every allocation of the Captains' query pools, in every query of a
** by-position session (values, then statistics with its portfolio pass,
** then the two densities) over three Captains. One test per Captain, so
** that the three sweeps run side by side.
*/
class GeneralQueryByPositionCaptain : public testing::TestWithParam<int32_t> {};

TEST_P(GeneralQueryByPositionCaptain, EveryQueryPoolAllocationFailureEndsInStepWith8810Or8807) {
    const std::vector<PosRequest> requests = positionRequestsWithDensities();
    const int32_t failures = sweepCaptainQueryPools(
        3, true,
        [&](QueryGrid& qg, LoopClient& client) { return positionSession(qg, 3, client, requests, [](GenFixture&) {}); },
        {L"CaptQueryPool", L"CaptQueryNodePool"}, nullptr, GetParam());
    EXPECT_GT(failures, 100) << "the sweep reached the query pools";
}

INSTANTIATE_TEST_SUITE_P(EachCaptain, GeneralQueryByPositionCaptain, testing::Range(0, 3));

/*
** A variable derived from the mark-to-market variable (a relative change)
** beside the Captains' two: its rows in a values query by position are made
** from the merged mark-to-market rows, state by state (x - base) / |base|,
** and the Captains' rows stay as they came.
*/
TEST(GeneralQueryByPosition, ValueRowsOfADerivedVariableFollowTheMergedRows) {
    static NameInfo vars[3] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u),
                               generalVar("RC", 0x10000000u | 7u)};
    QueryGrid qg(3, 2, true);
    LoopClient client;
    const auto st = positionSession(qg, 3, client, {{1, 0}}, [](GenFixture& gf) {
        gf.ns.outVars = vars;
        gf.ns.outVarCount = 3;
    });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    AnswerReader a{client.out};
    a.frame();
    a.i32();
    a.frame();
    a.i32();
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * 3) << "three levels of A, three variables each";
    for (int32_t set = 0; set < 3; ++set) {
        double key = 0;
        for (int32_t v = 0; v < 3; ++v) {
            OSTREL_VALUEROW row{};
            a.bytes(&row, sizeof row);
            EXPECT_EQ(row.header.outVar, v);
            if (v == 0) {
                a.i32();
                a.i32();
                EXPECT_EQ(a.i32(), 8);
                key = a.f64();
                a.f64();
            }
            ASSERT_EQ(a.i32(), kStates);
            std::vector<double> got(kStates);
            a.bytes(got.data(), kStates * 8);
            double base = 0;
            std::vector<double> want = levelSums(key, v < 2 ? v : 0, &base);
            if (v == 2)
                for (double& x : want) x = (x - base) / std::fabs(base);
            EXPECT_EQ(got, want) << "set " << set << " variable " << v;
            EXPECT_EQ(row.header.baseValue, v < 2 ? base : 0.0);
        }
    }
    a.frame();
    EXPECT_EQ(a.at, client.out.size());
}

/*
** The client row of output variable i of a client list recomputed from the
** cube's prices: the Captains compute the list's Captain-side variables in
** list order, so the j-th of them has the fixture's values m = j; per level
** of A the per-state sums of the positions' values (base value last) of
** the variable itself, or of the mark-to-market variable for one derived
** from it, then the conversion its flags ask for; a plain variable has
** zeros and the positions' mark-to-market-only value as its base.
*/
std::vector<double> clientVector(const NameInfo* vars, int32_t n, int32_t i, double a, bool pnl) {
    const auto flags = [&](int32_t k) { return static_cast<uint32_t>(vars[k].attr[3]); };
    const auto captainSide = [&](int32_t k) { return (flags(k) & OV_CAPTAIN_8M) != 0 && (flags(k) & OV_DERIVED) == 0; };
    int32_t own = -1, mtm = -1;
    for (int32_t k = 0, j = 0; k < n; ++k) {
        if (!captainSide(k)) continue;
        if (k == i) own = j;
        if ((flags(k) & 0xFF) == 3) mtm = j;
        ++j;
    }
    const uint32_t f = flags(i);
    const auto sums = [&](int32_t m) {
        double base = 0;
        std::vector<double> x = levelSums(a, m, &base);
        x.push_back(base);
        return x;
    };
    const std::vector<double> x0 = sums(mtm);
    const double b0 = x0[kStates];
    if ((f & (OV_CAPTAIN_8M | OV_DERIVED)) == 0) {
        std::vector<double> z(kStates, 0.0);
        z.push_back(sums(kV)[kStates]);
        return z;
    }
    std::vector<double> x = own >= 0 ? sums(own) : x0;
    if ((f & OV_DERIVED) != 0 && (f & 0xFF) == 7) {
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] = (x0[static_cast<size_t>(s)] - b0) / std::fabs(b0);
        x[kStates] = 0;
    }
    if ((f & static_cast<uint32_t>(OUTVAR_PNL)) != 0 && pnl)
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] -= x[kStates];
    if ((f & OV_RATIO_MTM) != 0)
        for (size_t s = 0; s < x.size(); ++s) x[s] /= x0[s];
    return x;
}

/* A client list of five: the mark-to-market variable, P&L derived from it, a ratio to it, a relative change, a plain variable. */
NameInfo* derivedList() {
    const uint32_t pnl = static_cast<uint32_t>(OUTVAR_PNL);
    static NameInfo derived[5] = {generalVar("V0", 0x8000000u | 3u), generalVar("PL", 0x10000000u | pnl | 5u),
                                  generalVar("V1", 0x8000000u | OV_RATIO_MTM | 6u), generalVar("RC", 0x10000000u | 7u),
                                  generalVar("M", 3u)};
    return derived;
}

/*
** Variables derived on the way to the client in a by-position query: the
** Captains lay their merged rows out as the client's before they compute
** the statistics and send them. For three client lists (profit and loss and
** a relative change derived from the mark-to-market row, a ratio to it, a
** plain variable, the Captains' own in another order, profit and loss on a
** Captain variable; with and without the -7 switch, which leaves profit
** and loss on), over one and three
** Captains, each value row is the recomputation from the cube's prices and
** each statistics row carries its VaR, ES, minimum and maximum.
*/
TEST(GeneralQueryByPosition, DerivedVariablesAreTheRecomputationFromTheCubesPrices) {
    const uint32_t pnl = static_cast<uint32_t>(OUTVAR_PNL);
    NameInfo* derived = derivedList();
    static NameInfo reordered[3] = {generalVar("M", 3u), generalVar("V1", 0x8000000u | pnl | 6u), generalVar("V0", 0x8000000u | 3u)};
    const struct {
        const char* what;
        NameInfo* vars;
        int32_t count;
        int32_t plSwitch;
    } cases[] = {
        {"derived, ratio and plain variables", derived, 5, 0},
        {"the same under the preliminary-query switch, which keeps profit and loss", derived, 5, 1},
        {"the Captains' variables in another order, one with profit and loss", reordered, 3, 0},
    };
    for (const auto& c : cases)
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", Captains " + std::to_string(N));
            QueryGrid qg(N, 2, true);
            LoopClient client;
            const int32_t O = c.count;
            const auto st = positionSession(qg, N, client, {{1, 0, c.plSwitch}, {0, 0.2}}, [&](GenFixture& gf) {
                gf.ns.outVars = c.vars;
                gf.ns.outVarCount = O;
            });
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            const bool withPnl = true;   /* the preliminary-query switch changes nothing */
            AnswerReader a{client.out};
            a.frame();
            a.i32();
            a.frame();
            a.i32();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * O) << "three levels of A, every client variable";
            std::vector<double> keys;
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < O; ++v) {
                    OSTREL_VALUEROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    /* the variable's flags; the mark-to-market row its kind alone */
                    const int32_t f = c.vars[v].attr[3];
                    EXPECT_EQ(row.header.outVarFlags, (f & 0xFF) == 3 && (f & 0x10000000) == 0 ? 3 : f) << "variable " << v;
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
                    std::vector<double> want = clientVector(c.vars, O, v, key, withPnl);
                    EXPECT_EQ(row.header.baseValue, want[kStates]) << "set " << set << " variable " << v;
                    want.pop_back();
                    EXPECT_EQ(got, want) << "set " << set << " variable " << v;
                }
            }
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(keys, (std::vector<double>{10, 20, 30}));
            a.frame();
            /* the statistics query: its portfolio-level pass, then the sets */
            EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL);
            a.frame();
            a.frame();
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * O);
            const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
            for (int32_t set = 0; set < 3; ++set) {
                EXPECT_EQ(a.i32(), 8);
                const double key = a.f64();
                a.f64();
                for (int32_t v = 0; v < O; ++v) {
                    std::vector<uint8_t> row(rowBytes);
                    a.bytes(row.data(), rowBytes);
                    int32_t var = -1;
                    memcpy(&var, row.data() + 4, 4);
                    EXPECT_EQ(var, v);
                    std::vector<double> x = clientVector(c.vars, O, v, key, withPnl);
                    x.pop_back();
                    std::sort(x.begin(), x.end());
                    double stat[STATS_BUILTIN];
                    memcpy(stat, row.data() + 80, sizeof stat);
                    const auto tail = tailOf(x, (c.vars[v].attr[3] & 0xFF) == 6);
                    EXPECT_EQ(stat[ST_VAR], tail.first) << "set " << set << " variable " << v;
                    EXPECT_EQ(stat[ST_ES], tail.second) << "set " << set << " variable " << v;
                    EXPECT_EQ(stat[ST_MIN], x.front());
                    EXPECT_EQ(stat[ST_MAX], x.back());
                }
                for (int32_t v = 0; v < O; ++v) {
                    a.i32();
                    EXPECT_EQ(a.i32(), -2);
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
}

/*
** The sweep of the Captains' query pools (as above) over a session whose
** client list has derived, ratio and plain variables, so that every
** allocation of the client rows the Captains make fails in turn.
*/
TEST(GeneralQueryByPosition, EveryCaptainQueryPoolAllocationFailureWithDerivedVariablesEndsInStep) {
    const std::vector<PosRequest> requests{{1, 0}, {0, 0.2}};
    const int32_t failures = sweepCaptainQueryPools(3, true, [&](QueryGrid& qg, LoopClient& client) {
        return positionSession(qg, 3, client, requests, [](GenFixture& gf) {
            gf.ns.outVars = derivedList();
            gf.ns.outVarCount = 5;
        });
    });
    EXPECT_GT(failures, 100) << "the sweep reached the query pools";
}

/*
** Requests the Captains of a by-position cube do not serve yet are refused
** before anything is announced: the request is read whole, every node
** leaves with the controlled stop and the client gets 8807.
*/
TEST(GeneralQueryByPosition, RequestsNotServedByPositionEndEveryNodeWithTheControlledStop) {
    const struct {
        const char* what;
        int32_t kind;
        NameInfo* vars;
    } cases[] = {
        {"a statistics pre-pass", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(2, 2, true);
        LoopClient client;
        const auto st = positionSession(qg, 2, client, {{c.kind, 0}}, [&](GenFixture& gf) {
            if (c.vars == nullptr) return;
            gf.ns.outVars = c.vars;
            gf.ns.outVarCount = 3;
        });
        for (QovStatus s : st) EXPECT_EQ(s, kStop);
        EXPECT_EQ(client.at, client.in.size() - 4 - (c.kind == 0 ? 4 : 0)) << "the request is read whole, nothing after it";
        int32_t last = 0;
        ASSERT_GE(client.out.size(), 28u);
        memcpy(&last, client.out.data() + 24, 4);
        EXPECT_EQ(last, OSTREL_W_FAILED);
        EXPECT_NE(qg.gen->jnl->lineCount(qg.gen->jnl), 0) << "the refusal is journaled";
    }
}

/* Value k of global market state s in the risk-factor values tests: the second value takes three keys. */
double rfValue(int32_t state, int32_t k) { return k == 1 ? static_cast<double>(state % 3) : 100.0 * state + k; }
constexpr int32_t kRfWidth = 3;

/*
** One session of risk-factor values queries over the two Captains of
** QueryGrid(2), sharing the states by state: each pricing thread's block
** holds its share of its Captain's dealt states (one horizon); the cube
** whole in state order, the kept answer ordered by the second value
** descending with a window of rows 2 to 5, the kept answer asked for
** horizon 1; then word 0. A thread of Captain 1 has no states when asked.
*/
std::vector<QovStatus> rfValuesSession(QueryGrid& qg, LoopClient& client, int32_t cube, bool noStates) {
    ActiveCaptains captains;
    describeGeneral(qg, 2, client, captains);
    std::vector<std::vector<double>> blocks;
    const bool byPosition = qg.cpns[0]->ns.allStates != 0;
    if (byPosition) {
        qg.gen->ns.allStates = 1;
        qg.gen->ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
    }
    for (int32_t r = 0, at = 0; r < 2; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        f.ns.options.marketVarCount = kRfWidth;
        /* by position every Captain holds every state, the base Captain's are sent; the other's differ */
        const double offset = byPosition && r != f.ns.baseCaptain ? 0.5 : 0.0;
        if (byPosition) at = 0;
        for (int32_t t = 0; t < f.compute.threadCount; ++t) {
            ThreadCtx* th = f.compute.threads[t];
            const int32_t share = qg.states[static_cast<size_t>(r)];
            const int32_t n = share / f.compute.threadCount + (t < share % f.compute.threadCount ? 1 : 0);
            std::vector<double> b;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t k = 0; k < kRfWidth; ++k) b.push_back(rfValue(at + j, k) + offset);
            at += n;
            blocks.push_back(std::move(b));
            th->stateBlock = blocks.back().data();
            th->stateCount = n;
            th->stateWidth = kRfWidth;
        }
    }
    qg.gen->ns.options.marketVarCount = kRfWidth;
    if (noStates) qg.cpns[1]->compute.threads[0]->stateBlock = nullptr;
    OSTREL_CROSINFO r{};
    r.queryKind = 10;
    r.words32[(40 - 32) / 4] = cube;
    auto ask = [&](const OSTREL_CROSINFO& rec, std::initializer_list<int32_t> window) {
        client.i32(120);
        client.raw(&rec, sizeof rec);
        client.i32(2);
        client.i32(-2);
        client.i32(-2);
        client.i32(0);
        client.i32(0);
        for (int32_t v : window) client.i32(v);
    };
    ask(r, {0, 0, 0});
    OSTREL_CROSINFO byValue = r;
    byValue.words32[(44 - 32) / 4] = 1;
    byValue.words32[(48 - 32) / 4] = 1;
    byValue.words32[(76 - 32) / 4] = 1;
    ask(byValue, {7, 2, 4});
    ask(r, {1, 0, 0});
    client.i32(0);
    auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    for (CpnFixture* f : {qg.cpns[0].get(), qg.cpns[1].get()})
        for (int32_t t = 0; t < f->compute.threadCount; ++t) f->compute.threads[t]->stateBlock = nullptr;
    gLoopClient = nullptr;
    return st;
}

/*
** Risk-factor values queries, by state and by position (the base Captain
** sends): the cube's states come back whole in state order, then (the kept answer) a window of them by the second value,
** descending, states of one key with the first of them first and the
** others in decreasing state order; a horizon outside the cube answers
** status 1; a cube the run does not hold is refused at intake on every
** node; a pricing thread without state values ends the query on every
** node with the controlled stop, its Captain's journal saying why.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesComeInStateOrValueOrderWithTheirWindow) {
    constexpr int32_t W = kRfWidth;
    for (const int32_t variant : {0, 1, 2, 3}) {
        SCOPED_TRACE(variant);
        QueryGrid qg(2, 2, variant == 3);
        LoopClient client;
        const auto st = rfValuesSession(qg, client, variant == 1 ? 1 : 0, variant == 2);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        if (variant == 1 || variant == 2) {
            for (QovStatus s : st) EXPECT_EQ(s, kStop);
            EXPECT_EQ(a.i32(), OSTREL_W_FAILED) << (variant == 1 ? "the run holds one cube" : "a thread without states");
            if (variant == 2) {
                EXPECT_NE(qg.cpns[1]->jnl->lineCount(qg.cpns[1]->jnl), 0);
            }
            continue;
        }
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        auto rows = [&](const std::vector<int32_t>& states) {
            for (int32_t s : states)
                for (int32_t k = 0; k < W; ++k) EXPECT_EQ(a.f64(), rfValue(s, k)) << "state " << s << " value " << k;
        };
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates) << "states x horizons";
        EXPECT_EQ(a.i32(), 0);
        rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        a.frame();
        /* keys 2: states 2, 8, 5; keys 1: 1, 7, 4; keys 0: 0, 9, 6, 3; the window is rows 2 to 5 */
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates);
        EXPECT_EQ(a.i32(), 0);
        rows({5, 1, 7, 4});
        a.frame();
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), kStates);
        EXPECT_EQ(a.i32(), 1) << "horizon 1 of a cube of one horizon";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** The risk-factor values session with every allocation of the General's
** query pool failing in turn, then every allocation of the Captains'
** query pools: the client gets the clean answers, 8810 or 8807, and no
** node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesUnderEveryAllocationFailureEndInStep) {
    std::string clean;
    {
        QueryGrid qg(2);
        LoopClient client;
        for (QovStatus s : rfValuesSession(qg, client, 0, false)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4);
    int64_t n = 1;
    for (; n < 100; ++n) {
        SCOPED_TRACE(n);
        QueryGrid qg(2);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = rfValuesSession(qg, client, 0, false);
        ASSERT_FALSE(qg.grid.broken);
        if (client.out == clean) break;
        EXPECT_NE(client.out.find(nomemWord, 24), std::string::npos);
        for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == QOV_S_NOMEM) << std::hex << s;
    }
    EXPECT_LT(n, 100) << "the last allocation was reached";
    EXPECT_GT(n, 1) << "the General's pool was reached";
    sweepCaptainQueryPools(2, false, [](QueryGrid& qg, LoopClient& client) { return rfValuesSession(qg, client, 0, false); });
}

/* Value k of state s of cube c in the two-cube risk-factor values tests (by position the other Captains' differ by off). */
double cubeRfValue(int32_t c, int32_t s, int32_t k, double off = 0) { return 1000.0 * c + 100.0 * s + k + off; }

/*
** Each Captain's two cubes (10 and states2 states) loaded from cube files
** with their market states, one horizon each, the second cube's horizon
** after the first's in the run's list: a writer of the Captain's thread
** count writes each cube's states in its threads' own shares of that
** cube, and the Captain's compute object reads them back.
*/
struct LoadedCubeStates {
    std::vector<cbftest::Bytes> slices;
    std::vector<std::unique_ptr<cbftest::CubeCtxOn>> files;
    std::vector<std::array<CubeCtx, 2>> ctx;
    std::array<CubeRecord, 2> records{};
    std::vector<std::array<CubeRecord, 2>> cpnRecords;
    QueryGrid& qg;
    LoadedCubeStates(QueryGrid& qg, int32_t W, int32_t states2) : qg(qg) {
        const int32_t N = static_cast<int32_t>(qg.cpns.size());
        const bool byPosition = qg.cpns[0]->ns.allStates != 0;
        records[1].index = 1;
        for (CubeRecord& r : records) r.horizonCount = 1;
        records[1].firstHorizon = 1;
        ctx.resize(static_cast<size_t>(N));
        cpnRecords.assign(static_cast<size_t>(N), records);
        slices.reserve(static_cast<size_t>(2 * N));
        for (int32_t r = 0; r < N; ++r) {
            CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
            QovrskPrivate& q = f.compute;
            const int32_t T = q.threadCount;
            const double off = byPosition && r != f.ns.baseCaptain ? 0.5 : 0.0;
            for (int32_t c = 0; c < 2; ++c) {
                const int32_t S = c == 0 ? kStates : states2;
                int32_t from = 0;
                for (int32_t i = 0; !byPosition && i < r; ++i) from += shareOf(S, N, i, false);
                std::vector<int32_t> counts;
                std::vector<std::vector<double>> blocks;
                for (int32_t t = 0, at = from; t < T; ++t) {
                    const int32_t n = qovrskThreadCubeStates(q.threads[t], c);
                    counts.push_back(n);
                    std::vector<double> b;
                    for (int32_t j = 0; j < n; ++j, ++at)
                        for (int32_t k = 0; k < W; ++k) b.push_back(cubeRfValue(c, at, k, off));
                    blocks.push_back(std::move(b));
                }
                std::vector<const double*> threads;
                for (const auto& b : blocks) threads.push_back(b.data());
                const std::vector<double> base(static_cast<size_t>(W), -1.0);
                cbftest::CubeCtxOn w(qg.k.h, T, 1);
                cbftest::MemFile m;
                EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_MKTSTATES, m.file()), QOV_OK);
                EXPECT_EQ(qovrcbfInitSampleInfo(w.c, counts.data(), 1), QOV_OK);
                EXPECT_EQ(qovrcbfSetMktStatesDetails(w.c, W, base.data(), threads.data()), QOV_OK);
                EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_MKTSTATES), QOV_OK);
                slices.push_back(m.bytes);
                files.push_back(std::make_unique<cbftest::CubeCtxOn>(qg.k.h, T, 0));
                const CbfImage image{slices.back().data(), slices.back().size()};
                CubeFileContext* rc = files.back()->c;
                EXPECT_EQ(qovrcbfInitSampleInfo(rc, counts.data(), 1), QOV_OK);
                EXPECT_EQ(qovrcbfInitSlice(rc, CBF_SLICE_MKTSTATES, 1, &image), QOV_OK);
                EXPECT_EQ(qovrcbfLoadStatesDBlk(rc), QOV_OK);
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)] = CubeCtx{};
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)].cubeFile = rc;
                ctx[static_cast<size_t>(r)][static_cast<size_t>(c)].horizons = 1;
            }
            q.cubes = ctx[static_cast<size_t>(r)].data();
            f.ns.cubes = cpnRecords[static_cast<size_t>(r)].data();
            f.ns.base.cubeCount = 2;
            f.ns.horizons = 2;
            f.ns.options.marketVarCount = W;
        }
    }
    ~LoadedCubeStates() {
        for (auto& f : qg.cpns) {
            f->compute.cubes = nullptr;
            f->ns.cubes = nullptr;
        }
        qg.gen->ns.cubes = nullptr;
    }
};

/*
** Risk-factor values queries of each cube of two whose state counts differ
** (10 and 7 or 13), by state and by position, on one and three Captains,
** the states read from the cubes' own files: each answer counts the
** queried cube's own states and gives them in state order, and the kept
** answer of the second cube pages in value order over its states only.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorValuesOfEachOfTwoCubesOfDifferentStateCountsAreThatCubesOwn) {
    constexpr int32_t W = 3;
    for (const bool byPosition : {false, true})
        for (const int32_t N : {1, 3})
            for (const int32_t states2 : {7, 13}) {
                SCOPED_TRACE(testing::Message() << (byPosition ? "by position, " : "by state, ") << N << " Captains, " << states2
                                                << " states");
                gStates2 = states2;
                QueryGrid qg(N, 2, byPosition, true);
                gStates2 = 0;
                LoadedCubeStates loaded(qg, W, states2);
                LoopClient client;
                ActiveCaptains captains;
                describeGeneral(qg, N, client, captains);
                GenFixture& gf = *qg.gen;
                /* the General's step 16: each Captain's share of each cube */
                std::vector<int32_t> shares;
                for (int32_t r = 0; r < N; ++r)
                    for (const int32_t S : {kStates, states2}) shares.push_back(shareOf(S, N, r, byPosition));
                int32_t firstCubes[2] = {0, 1};
                gf.ns.base.cubeCount = 2;
                gf.ns.horizons = 2;
                gf.ns.cubes = loaded.records.data();
                gf.ns.skipStep2 = 1;
                gf.g.fileSets = 2;
                gf.g.setStates = shares.data();
                gf.g.setCube = firstCubes;
                gf.ns.options.marketVarCount = W;
                if (byPosition) {
                    gf.ns.allStates = 1;
                    gf.ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
                }
                auto ask = [&](int32_t cube, bool byValue, std::initializer_list<int32_t> window) {
                    OSTREL_CROSINFO r{};
                    r.queryKind = 10;
                    r.words32[(40 - 32) / 4] = cube;
                    if (byValue) {
                        r.words32[(44 - 32) / 4] = 1;   /* ordered by value 0, descending */
                        r.words32[(48 - 32) / 4] = 1;
                    }
                    client.i32(120);
                    client.raw(&r, sizeof r);
                    for (int32_t v : {2, -2, -2, 0, 0}) client.i32(v);
                    for (int32_t v : window) client.i32(v);
                };
                ask(0, false, {0, 0, 0});
                ask(1, false, {0, 0, 0});
                ask(1, true, {0, 1, 4});
                client.i32(0);
                const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
                gf.g.setStates = nullptr;
                gf.g.setCube = nullptr;
                gLoopClient = nullptr;
                for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
                AnswerReader a{client.out};
                a.frame();
                EXPECT_EQ(a.i32(), OSTREL_W_OK);
                a.frame();
                EXPECT_EQ(a.i32(), OSTREL_W_OK);
                auto answer = [&](int32_t cube, int32_t S, const std::vector<int32_t>& states) {
                    SCOPED_TRACE(testing::Message() << "cube " << cube);
                    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
                    a.frame();
                    ASSERT_EQ(a.i32(), S) << "the cube's states x its one horizon";
                    ASSERT_EQ(a.i32(), 0);
                    for (int32_t s : states)
                        for (int32_t k = 0; k < W; ++k) EXPECT_EQ(a.f64(), cubeRfValue(cube, s, k)) << "state " << s << " value " << k;
                    a.frame();
                };
                std::vector<int32_t> all(static_cast<size_t>(states2));
                for (int32_t s = 0; s < states2; ++s) all[static_cast<size_t>(s)] = s;
                std::vector<int32_t> first(static_cast<size_t>(kStates));
                for (int32_t s = 0; s < kStates; ++s) first[static_cast<size_t>(s)] = s;
                answer(0, kStates, first);
                answer(1, states2, all);
                /* descending by the first value: the last states of the second cube, from its second row */
                answer(1, states2, {states2 - 2, states2 - 3, states2 - 4, states2 - 5});
                EXPECT_EQ(a.at, client.out.size());
            }
}

}  // namespace

namespace {

/*
** A column-information session through the General's loop over N (1 or 2)
** Captains holding the column tests' cubes first and second (the first
** with position 3 removed by the filters and position 2 by the portfolio
** details filter): -17 without portfolio columns, every column, the value
** limit, every cube; the request; the end word. beforeRun, when given,
** runs just before the nodes do (a recorder).
*/
std::vector<QovStatus> colInfoSession(QueryGrid& qg, coltest::ColCube& first, coltest::ColCube& second, int32_t N, int32_t limit,
                                      LoopClient& client, const std::function<void()>& beforeRun = nullptr) {
    Exported_QOVHandle = qg.k.h;
    first.filterMarks[3] = 1;
    first.detailFilter[2] = 1;
    qg.cpns[0]->c.queryCubes = &first.q;
    if (N > 1) qg.cpns[1]->c.queryCubes = &second.q;
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    GenFixture& gf = *qg.gen;
    gf.ns.nameInfo = first.vars;
    gf.ns.nameInfoCount = 3;
    for (int32_t w : {-17, 0, 0, limit, 0, -1, 0}) client.i32(w);
    OSTREL_CROSINFO r{};
    r.queryKind = QK_COLINFO;
    client.i32(120);
    client.raw(&r, sizeof r);
    for (int32_t w : {2, -2, -2, 0, 0, 0}) client.i32(w);
    if (beforeRun) beforeRun();
    auto st = qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/*
** Column information through the General's loop over the Captains whose
** positions are the cube of the column tests, the first with position 3
** removed by the filters and position 2 by the portfolio details filter.
** Over two Captains the client gets RATE's bounds folded (the kept
** positions' largest value is the second Captain's) and every character
** value once in byte order with the Captains' counts summed; over one, its
** summary as it came; with a value limit of 1, the first value of each
** column, counted until the column filled. The row count is the positions
** visited; the -17 request (no portfolio columns) reaches every Captain.
*/
TEST(GeneralQueryLoopWithCaptains, ColumnInformationOfTheCaptainsPositionsIsMergedOnTheGeneral) {
    const struct Case {
        const char* what;
        int32_t captains, limit, rows;
        double instMax;
        std::vector<int32_t> valueCounts, counts;
        std::string texts;
    } cases[] = {
        {"two Captains", 2, 0, 9, 2.5, {2, 5}, {3, 4, 4, 4, 2, 2, 2, 2, 1, 2, 1, 1, 2, 2},
         "EUR  USD  p000xxxxp001xxxxp002xxxxp003xxxxp004xxxx"},
        {"one Captain", 1, 0, 4, 1.5, {2, 4}, {1, 2, 2, 2, 1, 1, 1, 1, 0, 1, 1, 1}, "EUR  USD  p000xxxxp001xxxxp002xxxxp004xxxx"},
        {"two Captains, one value a column", 2, 1, 9, 2.5, {1, 1}, {1, 2, 1, 1}, "EUR  p000xxxx"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        QueryGrid qg(t.captains);
        coltest::ColCube first, second;
        LoopClient client;
        const auto st = colInfoSession(qg, first, second, t.captains, t.limit, client);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
        for (auto& c : qg.cpns) EXPECT_EQ(c->ns.taskJnl->lineCount(c->ns.taskJnl), 0);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), t.rows) << "the positions the Captains visited";
        ASSERT_EQ(a.i32(), 1);
        ASSERT_EQ(a.i32(), 2);
        OSTREL_COLINFO_DBL d{};
        a.bytes(&d, sizeof d);
        EXPECT_EQ(d.column, 1);
        EXPECT_EQ(d.instMin, 1.5);
        EXPECT_EQ(d.instMax, t.instMax);
        EXPECT_EQ(d.overallMin, 1.5);
        EXPECT_EQ(d.overallMax, 2.5);
        OSTREL_COLINFO_CHAR c[2]{};
        a.bytes(c, sizeof c);
        EXPECT_EQ(c[0].column, 0);
        EXPECT_EQ(c[1].column, 2);
        EXPECT_EQ((std::vector<int32_t>{c[0].valueCount, c[1].valueCount}), t.valueCounts);
        const int32_t V = static_cast<int32_t>(t.counts.size() / 2);
        ASSERT_EQ(a.i32(), V);
        ASSERT_EQ(a.i32(), static_cast<int32_t>(t.texts.size()));
        std::vector<int32_t> counts(t.counts.size());
        a.bytes(counts.data(), counts.size() * 4);
        EXPECT_EQ(counts, t.counts);
        std::string texts(t.texts.size(), '\0');
        a.bytes(texts.data(), texts.size());
        EXPECT_EQ(texts, t.texts);
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/*
** Column-information requests naming the portfolio columns: the General
** passes the columns on to the Captains with the first request only (they
** keep them), every request's selection and settings each time, and the
** session goes on.
*/
TEST(GeneralQueryLoopWithCaptains, PortfolioColumnsReachEveryCaptainOnceWithTheFirstColumnRequest) {
    QueryGrid qg(2);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, 2, client, captains);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t w : {-17, 3, 0, 1, 2, -1, -1, 0, 1, 2, 0, 0, -1, 0}) client.i32(w);
    client.i32(0);
    const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    gLoopClient = nullptr;
    EXPECT_FALSE(qg.grid.broken);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
    const std::vector<std::string>& t = qg.grid.transcript;
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 0 1 2"), 1) << qg.grid.text();
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 -1 -1 0"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "bcast i32 0 0 -1 0"), 2) << "the settings of each request";
    EXPECT_EQ(qg.gen->jnl->lineCount(qg.gen->jnl), 0);
}

}  // namespace

/* ================================================================ Details */

namespace {

struct DetailsGrid {
    QueryGrid qg;
    std::vector<std::unique_ptr<dettest::DetCube>> cubes;
    NameInfo genClass[2] = {classVar("CUR", 0, 5), classVar("RATE", 1, 8)};
    explicit DetailsGrid(int32_t N) : qg(N) {
        for (int32_t c = 0; c < N; ++c) cubes.push_back(detailsCube(c));
        Exported_QOVHandle = qg.k.h;
        for (int32_t c = 0; c < N; ++c) {
            qg.cpns[static_cast<size_t>(c)]->c.queryCubes = &cubes[static_cast<size_t>(c)]->q;
            qg.cpns[static_cast<size_t>(c)]->ns.nameInfo = cubes[static_cast<size_t>(c)]->vars;
        }
        detailsGeneralClasses(genClass);
    }
};

std::vector<QovStatus> detailsSession(DetailsGrid& d, LoopClient& client, const DetailsCase& t, int32_t readyReplies,
                                      const std::function<void()>& beforeRun = nullptr) {
    ActiveCaptains captains;
    describeGeneral(d.qg, t.captains, client, captains);
    GenFixture& gf = *d.qg.gen;
    gf.ns.posVars = d.genClass;
    gf.ns.nameInfo = d.cubes[0]->vars;
    gf.ns.nameInfoCount = 4;
    detailsRequest(client, t);
    for (int32_t i = 0; i < readyReplies; ++i) client.i32(1);
    client.i32(0);
    if (beforeRun) beforeRun();
    auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
    gLoopClient = nullptr;
    return st;
}

/* A detail row the test expects: its Captain, cube and position. */
struct DetailRow {
    int32_t c, k, p;
};

/* The detail rows the test expects, in the order and window of the case (none of an inactive Captain). */
std::vector<DetailRow> expectedDetails(const DetailsCase& t, int32_t inactive = -1) {
    std::vector<DetailRow> rows;
    for (int32_t c = 0; c < t.captains; ++c)
        for (int32_t k = 0; k < (c == 1 ? 2 : 1) && c != inactive; ++k)
            for (int32_t p = 0; p < dettest::kRows; ++p) {
                if (k == 0 && c == 0 && (p == 3 || p == 2)) continue;
                if (k == 0 && c == 2 && p == 0) continue;
                if (t.usd && dettest::cur(p) != "USD  ") continue;
                rows.push_back({c, k, p});
            }
    if (t.sort >= 0) {
        /* numbers: a missing value first; texts by their bytes; equal keys keep Captain and row order */
        auto less = [&](const DetailRow& a, const DetailRow& b) {
            switch (t.sort) {
            case 0: return dettest::cur(a.p) < dettest::cur(b.p);
            case 1: {
                const bool ma = dettest::rateMissing(a.p), mb = dettest::rateMissing(b.p);
                if (ma || mb) return ma && !mb;
                return dettest::rate(a.p) < dettest::rate(b.p);
            }
            case 2: return dettest::id(a.c, a.k, a.p) < dettest::id(b.c, b.k, b.p);
            default: return dettest::amount(a.c, a.k, a.p) < dettest::amount(b.c, b.k, b.p);
            }
        };
        std::stable_sort(rows.begin(), rows.end(), less);
        if (t.descending) std::reverse(rows.begin(), rows.end());
    }
    const int32_t T = static_cast<int32_t>(rows.size());
    int32_t F = t.first, N = t.count;
    if (F == -1 || F > T) F = std::max(1, T);
    if (F < 1) F = 1;
    if (N < 1 || F + N - 1 > T) N = T - F + 1;
    return std::vector<DetailRow>(rows.begin() + (F - 1), rows.begin() + (F - 1) + N);
}

/*
** Details through the General's loop on one, two and three Captains: the
** client's window holds the positions that pass the filters (and CUR =
** "USD" when fixed), in Captain order or ordered by a column, with equal
** keys in Captain and row order and a descending window in reverse; every
** column's values are those of the test's fixture, a quadratic row's
** missing and blank, and its present flag is set. A window that spans two
** Captains or two cubes of a Captain, or asks beyond the last row, is
** answered whole.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsAreTheWindowOfThePositionsThatPassInTheOrderAsked) {
    const DetailsCase cases[] = {
        {"three Captains, unsorted, a window across two Captains", 3, false, -1, false, 3, 5},
        {"three Captains, unsorted, a window across the two cubes of a Captain", 3, false, -1, false, 6, 6},
        {"three Captains, by ID: the second cube's rows first", 3, false, 2, false, 1, 0},
        {"three Captains, CUR fixed, by AMT descending, every row", 3, true, 3, true, 1, -1},
        {"three Captains, by RATE ascending: missing first, ties in Captain order", 3, false, 1, false, 2, 6},
        {"two Captains, by CUR descending, from row 3 past the end", 2, false, 0, true, 3, 50},
        {"two Captains, first row -1: the last row", 2, false, -1, false, -1, 1},
        {"one Captain, CUR fixed, by ID", 1, true, 2, false, 1, 0},
    };
    for (const DetailsCase& t : cases) {
        SCOPED_TRACE(t.what);
        DetailsGrid d(t.captains);
        LoopClient client;
        const auto st = detailsSession(d, client, t, 6);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        for (auto& c : d.qg.cpns) EXPECT_EQ(c->ns.taskJnl->lineCount(c->ns.taskJnl), 0);
        const auto want = expectedDetails(t);
        const int32_t n = static_cast<int32_t>(want.size());
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), n) << "rows of the window";
        EXPECT_EQ(a.i32(), 1) << "ready for the flags";
        for (const auto& [c, k, p] : want) EXPECT_EQ(a.i32(), c == 1 && p == 4 ? 1 : 0) << "flag of " << c << "/" << k << "/" << p;
        auto text = [&](int32_t len) {
            std::string s(static_cast<size_t>(len), '\0');
            a.bytes(s.data(), s.size());
            return s;
        };
        EXPECT_EQ(a.i32(), 1) << "CUR";
        for (const auto& [c, k, p] : want) EXPECT_EQ(text(5), c == 1 && p == 4 ? "     " : dettest::cur(p)) << c << "/" << k << "/" << p;
        EXPECT_EQ(a.i32(), 1) << "RATE";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (dettest::rateMissing(p) || (c == 1 && p == 4)) EXPECT_TRUE(std::isnan(v)) << c << "/" << k << "/" << p;
            else EXPECT_EQ(v, dettest::rate(p)) << c << "/" << k << "/" << p;
        }
        EXPECT_EQ(a.i32(), 1) << "ID";
        for (const auto& [c, k, p] : want) EXPECT_EQ(text(8), c == 1 && p == 4 ? "        " : dettest::id(c, k, p)) << c << "/" << k << "/" << p;
        EXPECT_EQ(a.i32(), 1) << "AMT";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (c == 1 && p == 4) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(v, dettest::amount(c, k, p)) << c << "/" << k << "/" << p;
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        EXPECT_EQ(client.at, client.in.size()) << "the client's stream is read whole";
    }
}

/*
** Details of a Captain with base portfolio perturbations (AMT + 1000 on
** every position): the rows sent and the values they are sorted by are
** the perturbed ones, every other column as stored.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsCarryTheBasePerturbedRows) {
    const DetailsCase t{"one Captain, by AMT descending, every row", 1, false, 3, true, 1, -1};
    DetailsGrid d(1);
    QovrskPrivate& q = d.cubes[0]->c.q;
    /* the descriptions in record order: RATE, CUR, ID, AMT */
    NameInfo* v = d.cubes[0]->vars;
    const NameInfo record[4] = {v[1], v[0], v[2], v[3]};
    PortPertSet* set = ppertReset(nullptr, 0, d.cubes[0]->pool, nullptr, record, 4, q.threadCount, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 3, PPERT_KIND_BASE, 0, 1000.0, std::nan(""), std::nan(""), nullptr,
                                  PPERT_CHANGE_ADD, PPERT_RULE_NONE, 0, nullptr),
              0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK);
    q.portfolioPerturbs = set;
    LoopClient client;
    for (QovStatus s : detailsSession(d, client, t, 6)) EXPECT_EQ(s, QOV_OK);
    q.portfolioPerturbs = nullptr;
    ppertClean(set);
    const auto want = expectedDetails(t);
    const int32_t n = static_cast<int32_t>(want.size());
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), n);
    EXPECT_EQ(a.i32(), 1);
    for (int32_t i = 0; i < n; ++i) a.i32();
    std::string text(8, '\0');
    EXPECT_EQ(a.i32(), 1) << "CUR";
    for (int32_t i = 0; i < n; ++i) a.bytes(text.data(), 5);
    EXPECT_EQ(a.i32(), 1) << "RATE";
    for (int32_t i = 0; i < n; ++i) a.f64();
    EXPECT_EQ(a.i32(), 1) << "ID";
    for (const auto& [c, k, p] : want) {
        a.bytes(text.data(), 8);
        EXPECT_EQ(text, dettest::id(c, k, p)) << "the stored order, the perturbation keeping it";
    }
    EXPECT_EQ(a.i32(), 1) << "AMT";
    for (const auto& [c, k, p] : want) EXPECT_EQ(a.f64(), dettest::amount(c, k, p) + 1000.0) << c << "/" << k << "/" << p;
}

/*
** A PORTFILTER statement's filter (-14) through the General's loop on one
** and three Captains: each Captain parses the relayed pieces over its
** position variables and marks the details of its cubes, the client gets
** the number of positions that pass every filter, and the details window
** that follows holds exactly those positions (the fixture's own details
** mark replaced, its other filters kept). A filter naming no position
** variable answers -1 and keeps every position.
*/
TEST(GeneralQueryLoopWithCaptains, APortfolioFilterLeavesTheDetailsOfThePositionsThatPassIt) {
    struct Case {
        int32_t captains;
        std::vector<std::string> pieces;
        bool known;   /* the pieces name position variables */
    } cases[] = {
        {3, {"ID ne 'pos1+003'", "and RATE > 1"}, true},
        {1, {"AMT >= 102"}, true},
        {2, {"PRICE > 1"}, false},
    };
    for (const Case& f : cases) {
        SCOPED_TRACE(f.pieces[0]);
        const DetailsCase t{"unsorted, every row", f.captains, false, -1, false, 1, -1};
        DetailsGrid d(t.captains);
        for (int32_t c = 0; c < t.captains; ++c) {
            NodeState& ns = d.qg.cpns[static_cast<size_t>(c)]->ns;
            ns.posVars = d.cubes[static_cast<size_t>(c)]->vars;
            ns.posVarCount = 4;
        }
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        client.i32(-14);
        client.i32(0);
        client.i32(static_cast<int32_t>(f.pieces.size()));
        for (const std::string& piece : f.pieces) {
            client.i32(static_cast<int32_t>(piece.size()));
            client.raw(piece.data(), piece.size());
        }
        detailsRequest(client, t);
        for (int32_t i = 0; i < 6; ++i) client.i32(1);
        client.i32(0);
        for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
        gLoopClient = nullptr;
        /* the node clean-up's part: each Captain's filter lets its compiler go */
        for (auto& cpn : d.qg.cpns) portfClean(cpn->c.portFilter);
        /* the reference: the fixture's filtered positions out, then the filter evaluated here */
        auto passes = [&](const DetailRow& r) {
            if (!f.known) return !(r.c == 0 && r.k == 0 && r.p == 2);   /* the fixture's details mark stays */
            if (f.pieces.size() == 2) return dettest::id(r.c, r.k, r.p) != "pos1+003" && !dettest::rateMissing(r.p) && dettest::rate(r.p) > 1;
            return dettest::amount(r.c, r.k, r.p) >= 102;
        };
        std::vector<DetailRow> want;
        for (int32_t c = 0; c < t.captains; ++c)
            for (int32_t k = 0; k < (c == 1 ? 2 : 1); ++k)
                for (int32_t p = 0; p < dettest::kRows; ++p) {
                    const DetailRow r{c, k, p};
                    if ((c == 0 && k == 0 && p == 3) || (c == 2 && k == 0 && p == 0) || !passes(r)) continue;
                    want.push_back(r);
                }
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        EXPECT_EQ(a.i32(), f.known ? static_cast<int32_t>(want.size()) : -1) << "the filter's answer";
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size())) << "rows of the window";
        EXPECT_EQ(a.i32(), 1);
        for (size_t i = 0; i < want.size(); ++i) a.i32();
        EXPECT_EQ(a.i32(), 1) << "CUR";
        for (size_t i = 0; i < want.size(); ++i) a.at += 5;
        EXPECT_EQ(a.i32(), 1) << "RATE";
        for (size_t i = 0; i < want.size(); ++i) a.f64();
        EXPECT_EQ(a.i32(), 1) << "ID";
        for (const auto& [c, k, p] : want) {
            std::string s(8, '\0');
            a.bytes(s.data(), 8);
            EXPECT_EQ(s, c == 1 && p == 4 ? "        " : dettest::id(c, k, p));
        }
    }
}

/*
** The overlap check (-30) through the General's loop on three Captains,
** the second with two cubes: every Captain evaluates both filters on all
** its positions and the client gets, in Captain and cube order, each
** position that passes both with its InstID and membership bytes.
*/
TEST(GeneralQueryLoopWithCaptains, TheOverlapCheckReportsEveryCaptainsPositionsThatPassBothFilters) {
    const DetailsCase t{"overlap", 3, false, -1, false, 1, -1};
    DetailsGrid d(t.captains);
    std::vector<std::array<NameInfo, 4>> vars(3);
    for (int32_t c = 0; c < t.captains; ++c) {
        NodeState& ns = d.qg.cpns[static_cast<size_t>(c)]->ns;
        std::copy(d.cubes[static_cast<size_t>(c)]->vars, d.cubes[static_cast<size_t>(c)]->vars + 4, vars[static_cast<size_t>(c)].begin());
        memcpy(vars[static_cast<size_t>(c)][2].name, "InstID", 6);
        ns.posVars = vars[static_cast<size_t>(c)].data();
        ns.posVarCount = 4;
    }
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(d.qg, t.captains, client, captains);
    GenFixture& gf = *d.qg.gen;
    client.i32(-30);
    client.i32(2);
    for (const std::string text : {"AMT >= 102", "RATE > 2"}) {
        client.i32(static_cast<int32_t>(text.size()));
        client.raw(text.data(), text.size());
    }
    client.i32(0);
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank);
    for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
    gLoopClient = nullptr;
    for (auto& cpn : d.qg.cpns) portfClean(cpn->c.portFilter);
    /* every node's transfers, the filters relayed and each Captain's positions, as the golden file has them */
    expectGoldenTranscripts(rec, t.captains, "cq_overlap_3");
    std::vector<std::string> want;
    for (int32_t c = 0; c < t.captains; ++c)
        for (int32_t k = 0; k < (c == 1 ? 2 : 1); ++k)
            for (int32_t p = 2; p <= 3; ++p) want.push_back(dettest::id(c, k, p) + std::string(248, ' '));
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size()));
    for (const std::string& w : want) {
        std::string id(256, '\0');
        a.bytes(id.data(), 256);
        EXPECT_EQ(id, w);
        uint8_t members[2] = {9, 9};
        a.bytes(members, 2);
        EXPECT_EQ(members[0], 1);
        EXPECT_EQ(members[1], 1);
    }
}

/*
** The portfolio columns the client selects (-19) lay out the details
** answer: the selected columns in their order, each with the fixture's
** values; a selection naming no portfolio column fails the option on every
** node, and the session ends with the controlled stop.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsFollowThePortfolioColumnsTheClientSelected) {
    const DetailsCase t{"two Captains, unsorted", 2, false, -1, false, 1, 0};
    auto portColumns = [](LoopClient& client, const std::vector<int32_t>& selected) {
        client.i32(-19);
        client.i32(4);
        for (int32_t i : {0, 1, 2, 3}) client.i32(i);
        for (int32_t i = 0; i < 4; ++i) client.i32(-1);
        client.i32(static_cast<int32_t>(selected.size()));
        for (int32_t g : selected) client.i32(g);
    };
    {
        DetailsGrid d(t.captains);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        portColumns(client, {3, 0});
        detailsRequest(client, t);
        for (int32_t i = 0; i < 4; ++i) client.i32(1);
        client.i32(0);
        for (QovStatus st : d.qg.run([&] { return GeneralQueries(&gf.g); })) EXPECT_EQ(st, QOV_OK);
        gLoopClient = nullptr;
        const auto want = expectedDetails(t);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), static_cast<int32_t>(want.size()));
        EXPECT_EQ(a.i32(), 1);
        for (size_t i = 0; i < want.size(); ++i) a.i32();
        EXPECT_EQ(a.i32(), 1) << "AMT first";
        for (const auto& [c, k, p] : want) {
            const double v = a.f64();
            if (c == 1 && p == 4) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(v, dettest::amount(c, k, p)) << c << "/" << k << "/" << p;
        }
        EXPECT_EQ(a.i32(), 1) << "then CUR";
        for (const auto& [c, k, p] : want) {
            std::string s(5, '\0');
            a.bytes(s.data(), s.size());
            EXPECT_EQ(s, c == 1 && p == 4 ? "     " : dettest::cur(p)) << c << "/" << k << "/" << p;
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size()) << "no other column";
    }
    {
        DetailsGrid d(t.captains);
        LoopClient client;
        ActiveCaptains captains;
        describeGeneral(d.qg, t.captains, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        portColumns(client, {1, 4});
        detailsRequest(client, t);
        client.i32(0);
        const auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        ASSERT_FALSE(d.qg.grid.broken);
        for (QovStatus s : st) EXPECT_EQ(s, OSTREL_S_STOP);
    }
}

/*
** A sorted details session with every allocation of the General's query
** pool failing in turn, then every allocation of each Captain's detail
** pool and node pool: no node waits for a transfer that never comes, and
** the client gets the clean answer or one that holds 8810 or 8807.
*/
TEST(GeneralQueryLoopWithCaptains, DetailsUnderEveryAllocationFailureEndInStep) {
    const DetailsCase t{"two Captains by AMT", 2, false, 3, false, 2, 5};
    std::string clean;
    {
        DetailsGrid d(2);
        LoopClient client;
        for (QovStatus s : detailsSession(d, client, t, 6)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    /* where: -1 the General's query pool, else the detail pool (even) or the node pool (odd) of Captain where / 2 */
    for (int32_t where = -1; where < 4; ++where) {
        int64_t n = 1;
        for (; n < 200; ++n) {
            SCOPED_TRACE(testing::Message() << "where " << where << ", allocation " << n);
            DetailsGrid d(2);
            LoopClient client;
            if (where < 0) qovh_pool_fail_named(d.qg.k.h, L"GenQueryPool", n);
            else if (where % 2 == 0) qovh_pool_fail_named(d.cubes[static_cast<size_t>(where / 2)]->c.k.h, L"CaptDetailPool", n);
            else qovh_pool_fail_after(d.qg.cpns[static_cast<size_t>(where / 2)]->pool, n);
            const auto st = detailsSession(d, client, t, 6);
            ASSERT_FALSE(d.qg.grid.broken);
            if (client.out == clean) break;
            /* a failure of the step's set-up ends it before any query, with 8807 */
            EXPECT_TRUE(client.out.find(nomemWord) != std::string::npos || client.out.find(failedWord) != std::string::npos)
                << "the client's answer holds neither 8810 nor 8807";
            for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == kStop || s == QOV_S_NOMEM) << std::hex << s;
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_LT(n, 200) << "the last allocation was reached";
    }
}

}  // namespace

/* ================================================ Risk-factor importance */

namespace {


/* The test's own measure of one 5 x 5 table, after the definition: sum of p ln(25 p) over the cells, over ln 5. */
double tableMeasure(const std::vector<int32_t>& cells) {
    double total = 0;
    for (int32_t c : cells) total += c;
    if (total == 0) return 0;
    double m = 0;
    for (int32_t c : cells) {
        const double p = c / total;
        if (p > 1e-16 && std::fabs(p * 25 - 1) > 1e-15) m += p * std::log(p * 25);
    }
    return m / std::log(5.0);
}

/* The class of z among five equal-probability classes of the normal with mean m and deviation d. */
int32_t classOf(double z, double m, double d) {
    static const double q[4] = {-0.8416212335729142, -0.2533471031940074, 0.2533471031940074, 0.8416212335729142};
    int32_t k = 0;
    for (double x : q) k += z >= m + d * x ? 1 : 0;
    return k;
}

/* Mean and sample deviation of the non-missing values. */
std::pair<double, double> meanDev(const std::vector<double>& x) {
    double s = 0, n = 0;
    for (double v : x)
        if (v == v) s += v, n += 1;
    const double m = s / n;
    double q = 0;
    for (double v : x)
        if (v == v) q += (v - m) * (v - m);
    return {m, std::sqrt(q / (n - 1))};
}

/* Every factor column's measure for variable v of the set whose A is a, as the test computes it. */
std::map<int32_t, double> expectedMeasures(double a, int32_t v) {
    double base = 0;
    const std::vector<double> y = levelSums(a, v, &base);
    const auto [my, dy] = meanDev(y);
    std::map<int32_t, double> out;
    for (int32_t col : {2, 4, 5}) {
        std::vector<double> x;
        for (int32_t s = 0; s < kStates; ++s) x.push_back(rfimLevel(s, col));
        const auto [mx, dx] = meanDev(x);
        std::vector<int32_t> cells(25, 0);
        for (int32_t s = 0; s < kStates; ++s)
            if (x[static_cast<size_t>(s)] == x[static_cast<size_t>(s)])
                ++cells[static_cast<size_t>(classOf(y[static_cast<size_t>(s)], my, dy) * 5 + classOf(x[static_cast<size_t>(s)], mx, dx))];
        out[col] = tableMeasure(cells);
    }
    return out;
}

/*
** One session of importance queries over N Captains: the market states
** on every pricing thread, the state variables on every Captain (column 6
** of a kind above 8), then for
** each top count the option -12 with it (none for -1) and a request
** grouping by A; then word 0.
*/
std::vector<QovStatus> rfimSession(QueryGrid& qg, int32_t N, LoopClient& client, const std::vector<int32_t>& tops,
                                   std::vector<std::vector<double>>& blocks, bool byPosition = false,
                                   const std::function<void()>& ready = nullptr) {
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    if (byPosition) {
        /* every Captain holds every state and has the client's output variables */
        GenFixture& gf = *qg.gen;
        gf.ns.allStates = 1;
        gf.ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;
        for (auto& c : qg.cpns) {
            c->ns.outVars = gf.ns.outVars;
            c->ns.outVarCount = gf.ns.outVarCount;
        }
    }
    NameInfo* stateVars = rfimStateVars();
    double* base = rfimBaseState();
    blocks.clear();
    blocks.reserve(64);
    for (int32_t r = 0, at = 0; r < N; ++r) {
        CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
        if (byPosition) at = 0;
        f.ns.options.marketVarCount = kRfimWidth;
        f.c.stateVars = stateVars;
        f.c.stateVarCount = kRfimWidth;
        for (int32_t t = 0; t < f.compute.threadCount; ++t) {
            ThreadCtx* th = f.compute.threads[t];
            const int32_t share = qg.states[static_cast<size_t>(r)];
            const int32_t n = share / f.compute.threadCount + (t < share % f.compute.threadCount ? 1 : 0);
            std::vector<double> b;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t k = 0; k < kRfimWidth; ++k) b.push_back(rfimLevel(at + j, k));
            at += n;
            blocks.push_back(std::move(b));
            th->stateBlock = blocks.back().data();
            th->stateCount = n;
            th->stateWidth = kRfimWidth;
            th->baseState = base;
        }
    }
    for (int32_t top : tops) {
        if (top >= 0) {
            client.i32(-12);
            client.i32(top);
        }
        requestByA(client, 4);
    }
    client.i32(0);
    if (ready) ready();
    auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    for (int32_t r = 0; r < N; ++r)
        for (int32_t t = 0; t < qg.cpns[static_cast<size_t>(r)]->compute.threadCount; ++t) {
            qg.cpns[static_cast<size_t>(r)]->compute.threads[t]->stateBlock = nullptr;
            qg.cpns[static_cast<size_t>(r)]->compute.threads[t]->baseState = nullptr;
        }
    gLoopClient = nullptr;
    return st;
}

/*
** Importance queries grouping by A over one, three and four Captains
** sharing the states (four: more Captains than factors, one measures
** none): each of the 3 x 2 rows ranks the factors by the measure the test
** computes from the states and the sums of the cube's prices; the rising
** and the falling factor are perfectly dependent on every set's values
** (measure 1), the later column first of the two; the constant factor is
** never ranked and the column of a kind above 8 is no factor. The first
** row carries the factor description: the kept columns, their counts (one
** state without a value), mean, deviation and extremes of the changes
** from the base state. A top count of 1 keeps only the best factor, 0
** none. Every Captain count gives the one-Captain answer.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorImportanceRanksTheFactorsByTheMeasureOfTheirJointClasses) {
    std::string first;
    for (int32_t N : {1, 3, 4}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, N == 1 ? 1 : 2);
        LoopClient client;
        std::vector<std::vector<double>> blocks;
        const auto st = rfimSession(qg, N, client, {-1, 1, 0}, blocks);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_FALSE(qg.grid.broken);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        for (const int32_t top : {3, 1, 0}) {
            SCOPED_TRACE(top);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV);
            for (int32_t set = 0; set < 3; ++set)
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_RFIMROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    EXPECT_EQ(row.header.instCount, kPositions / 3);
                    EXPECT_EQ(row.factorCount, top);
                    if (v == 0) {
                        EXPECT_EQ(a.i32(), 8) << "A's key";
                        EXPECT_EQ(a.f64(), 10.0 * (set + 1));
                        EXPECT_EQ(a.f64(), 10.0 * (set + 1));
                    }
                    if (set == 0 && v == 0) {
                        EXPECT_EQ(a.i32(), kV) << "variables";
                        ASSERT_EQ(a.i32(), 3) << "factors kept";
                        const int32_t cols[3] = {2, 4, 5};
                        std::vector<double> stats(12);
                        for (double& x : stats) x = a.f64();
                        for (int32_t i = 0; i < 3; ++i) {
                            /* the changes from the base state; the levels' deviation is theirs */
                            std::vector<double> d;
                            for (int32_t s = 0; s < kStates; ++s) d.push_back(rfimLevel(s, cols[i]) - rfimBase(cols[i]));
                            const auto [m, sd] = meanDev(d);
                            double lo = 1e300, hi = -1e300;
                            for (double x : d)
                                if (x == x) lo = std::min(lo, x), hi = std::max(hi, x);
                            EXPECT_NEAR(stats[static_cast<size_t>(i)], m, 1e-12) << "mean change of column " << cols[i];
                            EXPECT_NEAR(stats[static_cast<size_t>(3 + i)], sd, 1e-12) << "deviation of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(6 + i)], lo) << "smallest change of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(9 + i)], hi) << "largest change of column " << cols[i];
                        }
                        for (int32_t c : {kStates, kStates - 1, kStates}) EXPECT_EQ(a.i32(), c) << "counts";
                        for (int32_t c : cols) EXPECT_EQ(a.i32(), c) << "factor numbers";
                    }
                    const auto want = expectedMeasures(10.0 * (set + 1), v);
                    EXPECT_DOUBLE_EQ(want.at(2), 1.0);
                    EXPECT_DOUBLE_EQ(want.at(5), 1.0);
                    EXPECT_LT(want.at(4), 1.0);
                    ASSERT_EQ(a.i32(), top);
                    std::vector<int32_t> got(static_cast<size_t>(top));
                    for (int32_t& g : got) g = a.i32();
                    const std::vector<int32_t> order = {5, 2, 4};
                    for (int32_t k = 0; k < top; ++k) {
                        EXPECT_EQ(got[static_cast<size_t>(k)], order[static_cast<size_t>(k)]) << "rank " << k;
                        EXPECT_NEAR(a.f64(), want.at(order[static_cast<size_t>(k)]), 1e-12) << "rank " << k;
                    }
                }
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
        if (N == 1) first = client.out;
        else EXPECT_EQ(client.out.size(), first.size()) << "the one-Captain answer";
    }
}

/*
** The importance session with every allocation of the General's query
** pool failing in turn, then every allocation of each Captain's query
** pools, then of the first and the base Captain's node pool (the factor
** statistics live there): the client gets the clean answers, 8810 or
** 8807, and no node waits for a transfer that never comes.
*/
TEST(GeneralQueryLoopWithCaptains, RiskFactorImportanceUnderEveryAllocationFailureEndsInStep) {
  for (const bool byPosition : {false, true}) {
    SCOPED_TRACE(byPosition ? "by position" : "by state");
    std::vector<std::vector<double>> blocks;
    std::string clean;
    {
        QueryGrid qg(3, 2, byPosition);
        LoopClient client;
        for (QovStatus s : rfimSession(qg, 3, client, {-1}, blocks, byPosition)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
    const std::string nomemWord(reinterpret_cast<const char*>(&nomem), 4), failedWord(reinterpret_cast<const char*>(&failed), 4);
    auto check = [&](QueryGrid& qg, LoopClient& client, const std::vector<QovStatus>& st) {
        EXPECT_FALSE(qg.grid.broken);
        EXPECT_TRUE(client.out.find(nomemWord, 24) != std::string::npos || client.out.find(failedWord, 24) != std::string::npos)
            << "8810 or 8807";
        for (QovStatus s : st) EXPECT_TRUE(s == QOV_OK || s == QOV_S_NOMEM || s == kStop) << std::hex << s;
    };
    int64_t n = 1;
    for (; n < 100; ++n) {
        SCOPED_TRACE(testing::Message() << "General, allocation " << n);
        QueryGrid qg(3, 2, byPosition);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = rfimSession(qg, 3, client, {-1}, blocks, byPosition);
        if (client.out == clean) break;
        check(qg, client, st);
    }
    EXPECT_LT(n, 100) << "the last allocation was reached";
    EXPECT_GT(n, 1) << "the General's pool was reached";
    EXPECT_GT(sweepCaptainQueryPools(3, byPosition, [&](QueryGrid& qg, LoopClient& client) { return rfimSession(qg, 3, client, {-1}, blocks, byPosition); }),
              10);
    for (int32_t who : {0, 2}) {
        for (n = 1; n < 400; ++n) {
            SCOPED_TRACE(testing::Message() << "node pool of Captain " << who << ", allocation " << n);
            QueryGrid qg(3, 2, byPosition);
            LoopClient client;
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, n);
            const auto st = rfimSession(qg, 3, client, {-1}, blocks, byPosition);
            qovh_pool_fail_after(qg.cpns[static_cast<size_t>(who)]->pool, 0);
            if (client.out == clean) break;
            check(qg, client, st);
        }
        EXPECT_LT(n, 400) << "the last allocation was reached";
    }
  }
}


/*
** The importance queries on a cube by position over one and three
** Captains (positions split, every Captain holding every state): each set
** merged on one Captain ranks the factors by the measure the test
** computes from the states and the sums of its positions' prices, the
** rising and falling factors (measure 1) the later column first; the
** first row's factor description is over all the states, each counted
** once however many Captains hold them. A top count of 1 keeps the first
** factor of the longer list. Every Captain count gives the same answer.
*/
TEST(GeneralQueryByPosition, RiskFactorImportanceRanksTheFactorsOfTheSetsMergedOnTheCaptains) {
    std::string first;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2, true);
        LoopClient client;
        std::vector<std::vector<double>> blocks;
        const auto st = rfimSession(qg, N, client, {-1, 1}, blocks, true);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        ASSERT_FALSE(qg.grid.broken);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        for (const int32_t top : {3, 1}) {
            SCOPED_TRACE(top);
            ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
            a.frame();
            ASSERT_EQ(a.i32(), 3 * kV);
            std::set<double> seen;
            for (int32_t set = 0; set < 3; ++set) {
                double key = 0;
                for (int32_t v = 0; v < kV; ++v) {
                    OSTREL_RFIMROW row{};
                    a.bytes(&row, sizeof row);
                    EXPECT_EQ(row.header.outVar, v);
                    EXPECT_EQ(row.factorCount, top);
                    if (v == 0) {
                        EXPECT_EQ(a.i32(), 8) << "A's key";
                        key = a.f64();
                        EXPECT_EQ(a.f64(), key);
                        seen.insert(key);
                    }
                    if (set == 0 && v == 0) {
                        EXPECT_EQ(a.i32(), kV) << "variables";
                        ASSERT_EQ(a.i32(), 3) << "factors kept";
                        const int32_t cols[3] = {2, 4, 5};
                        std::vector<double> stats(12);
                        for (double& x : stats) x = a.f64();
                        for (int32_t i = 0; i < 3; ++i) {
                            std::vector<double> d;
                            for (int32_t s = 0; s < kStates; ++s) d.push_back(rfimLevel(s, cols[i]) - rfimBase(cols[i]));
                            const auto [m, sd] = meanDev(d);
                            double lo = 1e300, hi = -1e300;
                            for (double x : d)
                                if (x == x) lo = std::min(lo, x), hi = std::max(hi, x);
                            EXPECT_NEAR(stats[static_cast<size_t>(i)], m, 1e-12) << "mean change of column " << cols[i];
                            EXPECT_NEAR(stats[static_cast<size_t>(3 + i)], sd, 1e-12) << "deviation of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(6 + i)], lo) << "smallest change of column " << cols[i];
                            EXPECT_EQ(stats[static_cast<size_t>(9 + i)], hi) << "largest change of column " << cols[i];
                        }
                        for (int32_t c : {kStates, kStates - 1, kStates}) EXPECT_EQ(a.i32(), c) << "counts";
                        for (int32_t c : cols) EXPECT_EQ(a.i32(), c) << "factor numbers";
                    }
                    const auto want = expectedMeasures(key, v);
                    EXPECT_LT(want.at(4), 1.0);
                    ASSERT_EQ(a.i32(), top);
                    std::vector<int32_t> got(static_cast<size_t>(top));
                    for (int32_t& g : got) g = a.i32();
                    const std::vector<int32_t> order = {5, 2, 4};
                    for (int32_t k = 0; k < top; ++k) {
                        EXPECT_EQ(got[static_cast<size_t>(k)], order[static_cast<size_t>(k)]) << "rank " << k;
                        EXPECT_NEAR(a.f64(), want.at(order[static_cast<size_t>(k)]), 1e-12) << "rank " << k;
                    }
                }
            }
            EXPECT_EQ(seen, (std::set<double>{10.0, 20.0, 30.0}));
            a.frame();
        }
        EXPECT_EQ(a.at, client.out.size());
        if (N == 1) first = client.out;
        else EXPECT_EQ(client.out.size(), first.size()) << "the one-Captain answer";
    }
}

/*
** An importance query by position on three Captains with a top count of
** 0: the all-reduced count of factors is 0, so no Captain's turn carries
** importance arrays after its rows, each row keeps no factor, and every
** node's transfers equal the golden file and pair.
*/
TEST(CaptainQueryTranscripts, AnImportanceQueryByPositionKeepingNoFactorEqualsItsGoldenFile) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true);
    LoopClient client;
    std::vector<std::vector<double>> blocks;
    cqrec::Recorder rec;
    const auto st = rfimSession(qg, N, client, {0}, blocks, true, [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
    for (QovStatus x : st) EXPECT_EQ(x, QOV_OK);
    AnswerReader a{client.out};
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    ASSERT_EQ(a.i32(), 3 * kV);
    OSTREL_RFIMROW row{};
    a.bytes(&row, sizeof row);
    EXPECT_EQ(row.factorCount, 0) << "no factor kept";
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/cq_rfim_none_by_position_3.txt"), cqrec::goldenText(nodes)), "");
}

/* ============================================================ Hierarchies */

/* A row of a method table: its level (-1 the top) and the texts of V0 and V1. */
struct HierRow {
    int32_t level;
    std::array<std::string, 2> texts;
};

/* The General's side of option -39 for the hierarchy A (top), B over the cube's table of rows. */
void hierarchyOption(GenFixture& g, const std::vector<HierRow>& rows) {
    const GridFunctionSlots* t = ostrelTable();
    const int32_t me = g.ns.ownRank;
    auto text = [&](const std::string& x) {
        g.bi(static_cast<int32_t>(x.size()));
        if (!x.empty()) ostrel_MPI_Bcast(const_cast<char*>(x.data()), static_cast<int64_t>(x.size()), t->typeChar, me, t->commWorld);
    };
    g.bi(-39);
    text("Desks");
    for (int32_t w : {2, 0, 1, /* the cube's table */ 0, 2}) g.bi(w);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "every Captain takes the table";
    g.bi(0);
    g.bi(1);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "and its columns";
    for (const HierRow& r : rows) {
        g.bi(r.level);
        for (const std::string& x : r.texts) text(x);
    }
    g.bi(-2);
    EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0) << "the option's sum";
}

/*
** A query under the hierarchy A over B, on one and on three Captains
** sharing the states: the positions reach the lowest level, and each
** level above is formed from its children by its codes. A plain sum gives
** the ordinary query's rows, "_NONE_" leaves a level's value at 0,
** "_MISSING_" makes it missing for every state and the base case, and so
** does a missing child under a sum; a query naming no level reports the
** one top node by the top row. Each row is checked against the per-state
** sums of the fixture's prices.
*/
TEST(CaptainQueryHierarchy, EachLevelIsFormedFromItsChildrenByItsCodes) {
    struct Case {
        const char* what;
        std::vector<int32_t> index;     /* the query's class indexes of A and B */
        std::vector<HierRow> rows;
        const char* modes;              /* per variable at the reported level: S sum, Z zero, M missing */
        int32_t subports;
    };
    const Case cases[] = {
        {"plain sums, by A", {-1, -2}, {{1, {"_Sum_", ""}}}, "SS", 3},
        {"B's codes, then A's", {-1, -2}, {{1, {"_sum_", "_MISSING_"}}, {0, {"_NONE_", ""}}}, "ZM", 3},
        {"the top row", {-2, -2}, {{-1, {"", "_missing_"}}, {0, {"_none_", ""}}}, "ZM", 1},
        {"the top row over plain levels", {-2, -2}, {{-1, {"", "_NONE_"}}}, "SZ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::vector<double>>> byCaptains;
        for (int32_t N : {1, 3}) {
            SCOPED_TRACE(N);
            QueryGrid qg(N, N == 1 ? 1 : 2);
            Answer got;
            const auto st = qg.run([&] {
                GenFixture& g = *qg.gen;
                if (!g.setup()) return kStop;
                hierarchyOption(g, c.rows);
                EXPECT_EQ(g.word(-9), 0);
                const int32_t participating = (c.index[0] != -2 ? 1 : 0) + (c.index[1] != -2 ? 1 : 0);
                g.announce(0, participating, c.index, 0, "");
                const QovStatus passes = GenRunHierarchicalQuery(&g.g);
                EXPECT_EQ(passes, QOV_OK);
                if (passes != QOV_OK) return passes;
                got = byStateAnswer(g, qg.states, CpnQueryRowSize(nullptr, 0), 0);
                journalsToClient(&g.g, 0);
                return g.word(0) == 0 ? got.status : kStop;
            });
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            ASSERT_EQ(got.rows, c.subports * kV);
            for (int32_t r = 0; r < got.rows; ++r) {
                const QueryHeader& h = got.headers[static_cast<size_t>(r)];
                const int32_t level = c.subports > 1 ? got.levels[static_cast<size_t>(2 * r)] : -1;
                std::vector<double> want(kStates + 1, 0.0);
                int32_t frequency = 0;
                for (int32_t p = 0; p < kPositions; ++p) {
                    if (level >= 0 && p % 3 != level) continue;
                    ++frequency;
                    for (int32_t s = 0; s < kStates; ++s) want[static_cast<size_t>(s)] += stateValue(p, s, h.var);
                    want[kStates] += baseValue(p, h.var);
                }
                const char mode = c.modes[h.var];
                if (mode != 'S') want.assign(kStates + 1, mode == 'Z' ? 0.0 : std::nan(""));
                EXPECT_EQ(h.frequency, frequency) << "row " << r;
                const std::vector<double>& v = got.values[static_cast<size_t>(r)];
                ASSERT_EQ(v.size(), want.size());
                for (size_t i = 0; i < v.size(); ++i) {
                    if (mode == 'M') EXPECT_TRUE(std::isnan(v[i])) << "row " << r << " value " << i;
                    else EXPECT_EQ(v[i], want[i]) << "row " << r << " value " << i;
                }
            }
            for (const auto& cpn : qg.cpns) EXPECT_TRUE(UsingHierarchyForThisQuery(&cpn->ns));
            byCaptains.push_back(got.values);
        }
        ASSERT_EQ(byCaptains.size(), 2u);
        ASSERT_EQ(byCaptains[0].size(), byCaptains[1].size());
        for (size_t r = 0; r < byCaptains[0].size(); ++r)
            EXPECT_EQ(memcmp(byCaptains[0][r].data(), byCaptains[1][r].data(), byCaptains[0][r].size() * 8), 0) << "row " << r;
    }
}

/*
** The method tables a Captain keeps: "_SUM_" in any case is a plain sum,
** "_NONE_" and "_MISSING_" are kept, any other name asks for a roll-up
** method, a column of a number that names no output variable is read and
** dropped, and a cube entry naming an earlier one copies its table while
** one naming itself or a later one is reported and leaves an empty table.
*/
TEST(CaptainQueryHierarchy, TheMethodTablesKeepEachCellsCode) {
    QueryGrid qg(1, 1);
    qg.cpns[0]->ns.logicalCubes = 3;
    qovt::CaptureSink sink;
    qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, &sink.sink, QOV_SINK_KIND_LINES);
    const auto st = qg.run([&] {
        GenFixture& g = *qg.gen;
        if (!g.setup()) return kStop;
        const GridFunctionSlots* t = ostrelTable();
        const int32_t me = g.ns.ownRank;
        auto text = [&](const std::string& x) {
            g.bi(static_cast<int32_t>(x.size()));
            if (!x.empty()) ostrel_MPI_Bcast(const_cast<char*>(x.substr(0, 32).data()), x.size() < 32 ? static_cast<int64_t>(x.size()) : 32,
                                             t->typeChar, me, t->commWorld);
        };
        g.bi(-39);
        text("H");
        for (int32_t w : {2, 0, 1, /* cube 0 */ 0, 3}) g.bi(w);
        EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
        for (int32_t w : {1, 9, 0}) g.bi(w);   /* V1, a number of no variable, V0 */
        EXPECT_EQ(ostrelCapAndGenSync(me, 0), 0);
        g.bi(-1);
        text("_MISSING_");
        text("dropped");
        text("_sUm_");
        g.bi(1);
        text("_none_");
        text("x");
        text(std::string(40, 'r'));
        g.bi(-2);
        for (int32_t w : {/* cube 1 as cube 0 */ -2, 0, /* cube 2 as itself */ -2, 2}) g.bi(w);
        const int32_t sum = ostrelCapAndGenSync(me, 0);
        return g.word(0) == 0 && sum == 0 ? QOV_OK : kStop;
    });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    const HierRollup* h = qg.cpns[0]->ns.hierarchy;
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(UsingHierarchyForThisQuery(&qg.cpns[0]->ns));
    EXPECT_EQ(h->columns, 2);
    for (int32_t cube : {0, 1}) {
        SCOPED_TRACE(cube);
        EXPECT_EQ(HierMethodCode(h, cube, -1, 1), HIER_MISSING);
        EXPECT_EQ(HierMethodCode(h, cube, -1, 0), HIER_SUM);
        EXPECT_EQ(HierMethodCode(h, cube, 1, 1), HIER_NONE);
        EXPECT_EQ(HierMethodCode(h, cube, 1, 0), HIER_METHOD);
        EXPECT_EQ(HierMethodCode(h, cube, 0, 0), HIER_SUM);
    }
    EXPECT_EQ(std::string(h->names + (int64_t{0 * 3 + 2} * h->columns + 0) * HIER_CELL_BYTES), std::string(32, 'r'))
        << "a long name keeps its first 32 characters";
    for (int32_t level = -1; level < 2; ++level)
        for (int32_t col = 0; col < 2; ++col) EXPECT_EQ(HierMethodCode(h, 2, level, col), HIER_SUM) << "the bad entry's table is empty";
    bool reported = false;
    qg.cpns[0]->jnl->flush(qg.cpns[0]->jnl);
    for (const qovt::Line& l : sink.lines) reported |= l.text.find(L"cpnReceiveHierRollupData") != std::wstring::npos;
    EXPECT_TRUE(reported) << "the entry that names no earlier one";
    qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, nullptr, QOV_SINK_KIND_LINES);
}

}  // namespace

/* ------------------------------------------------------------ golden transcripts */

namespace {


/* A case of the golden transcripts: its file, grid and the General's script (which checks what it reads). */
struct GoldenCase {
    const char* file;
    int32_t captains;
    bool byPosition;
    std::function<QovStatus(QueryGrid&)> general;
    QovStatus expected = QOV_OK;   /* every node's status */
    std::function<void(QueryGrid&)> arm = nullptr;   /* the Captains' settings before the nodes run */
    int32_t states2 = 0;           /* above 0: a second cube of this many states (gStates2) */
};

/* The by-position session of the mpiexec runs too (ostrelcq_mpi_test.cpp), whose transcripts equal these files. */
QovStatus mergeCase(QueryGrid& qg) {
    MergeSession m;
    const QovStatus st = mergeSession(*qg.gen, &m);
    EXPECT_EQ(checkValueRows(m.values), "");
    EXPECT_EQ(m.top.rows.size(), static_cast<size_t>(kV));
    return st;
}

const GoldenCase kGoldenCases[] = {
    /* option words, a request answered from kept results (the tags only), a follow-up -666 and word 0 */
    {"cq_kept_results", 3, false, [](QueryGrid& qg) { return keptResultsSession(*qg.gen); }},
    /* option tags with their payloads, then -13 without output variables: every node stops after the journals */
    {"cq_options", 2, false, [](QueryGrid& qg) { return optionsSession(*qg.gen); }, kStop},
    /* a level filter of every level of B, an output data set of type 2, a word below -42, then a values query */
    {"cq_options_levels", 2, false, [](QueryGrid& qg) { return optionsLevelsSession(*qg.gen, qg.states); }},
    /* an identity filter of a level beyond the mask of its variable's counted levels: message 965 on each Captain */
    {"cq_options_beyond_mask", 2, false, [](QueryGrid& qg) { return beyondMaskSession(*qg.gen); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) armShortLevelCount(*c);
     }},
    /* -18 with count 0, -17 with the portfolio columns and a column list, -19 after them, -40 with two entries, word 0
       (optionsColumnsSession; the mpiexec runs meet the same files) */
    {"cq_options_columns_2", 2, false, [](QueryGrid& qg) { return optionsColumnsSession(*qg.gen); }},
    {"cq_options_columns_3", 3, false, [](QueryGrid& qg) { return optionsColumnsSession(*qg.gen); }},
    /* by state over three Captains sharing the states (and two): a statistics query by A, then a key value no Captain holds */
    {"cq_by_state_3", 3, false, [](QueryGrid& qg) { return byStateSession(*qg.gen, qg.states); }},
    {"cq_by_state_2", 2, false, [](QueryGrid& qg) { return byStateSession(*qg.gen, qg.states); }},
    /* the same statistics query with the piece limit 0: every row in one piece (piecesSession) */
    {"cq_by_state_pieces_3", 3, false, [](QueryGrid& qg) { return piecesSession(*qg.gen, qg.states); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) c->ns.options.queryBlockSize = 0;
     }},
    {"cq_by_state_pieces_2", 2, false, [](QueryGrid& qg) { return piecesSession(*qg.gen, qg.states); }, QOV_OK,
     [](QueryGrid& qg) {
         for (auto& c : qg.cpns) c->ns.options.queryBlockSize = 0;
     }},
    /* by position: values, statistics and the top level merged over three Captains (rounds of i = 3, then K = 0), and two */
    {"cq_by_position_3", 3, true, mergeCase},
    {"cq_by_position_2", 2, true, mergeCase},
    /* a batch values query by A over two Captains sharing the states, one sub-portfolio a Captain a batch */
    {"cq_batch_by_state_2", 2, false, [](QueryGrid& qg) { return batchByStateSession(*qg.gen, qg.states); }},
    /* two cubes of 10 and 7 states on three Captains: a values query by state, and by position values and statistics */
    {"cq_by_state_cubes_3", 3, false, [](QueryGrid& qg) { return cubeStatesByStateSession(*qg.gen, qg.states); }, QOV_OK, nullptr, 7},
    {"cq_by_position_cubes_3", 3, true, [](QueryGrid& qg) { return cubeStatesByPositionSession(*qg.gen); }, QOV_OK, nullptr, 7},
    /* by position, a key value no Captain holds: the all-reduce, the total 0 and nothing else */
    {"cq_by_position_no_rows", 3, true, [](QueryGrid& qg) { return byPositionNoRowsSession(*qg.gen); }},
    /* by position, a sensitivity query whose key no Captain holds: no run, the base values, a count of 0 from each */
    {"cq_sens_unknown_key_3", 3, true, [](QueryGrid& qg) { return sensUnknownKeySession(*qg.gen); }, QOV_OK,
     [](QueryGrid& qg) {
         static double state[3];
         for (auto& c : qg.cpns) armSensitivityBase(*c, state);
     }},
};

/*
** Every node's transfers in each case, byte-pinned, equal the case's golden
** file; the transcripts pair (each send met by its receive with the same
** bytes, each collective met alike by every member), and the General's
** script checked the rows it read against the fixture's own sums.
*/
TEST(CaptainQueryTranscripts, EveryNodesTransfersEqualTheGoldenFileOfItsCase) {
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.file);
        gStates2 = c.states2;
        QueryGrid qg(c.captains, 2, c.byPosition, c.states2 > 0);
        if (c.arm) c.arm(qg);
        cqrec::Recorder rec;
        gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        const auto st = qg.run([&] { return c.general(qg); });
        for (QovStatus s : st) EXPECT_EQ(s, c.expected);
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> lines;
        for (int32_t r = 0; r <= c.captains; ++r) {
            nodes.push_back(rec.text(r));
            lines.push_back(rec.lines[r]);
        }
        cqrec::rec = nullptr;
        gStates2 = 0;
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + c.file + ".txt", cqrec::goldenText(nodes)), "");
    }
}

/*
** The density session (a P&L vector, then a 16-point estimate) between the
** General's own loop and the Captains, on three and on two Captains, by
** state and by position: every node's transfers and the General's answer
** equal the case's golden file, which the mpiexec runs meet too, and the
** transcripts pair.
*/
TEST(CaptainQueryTranscripts, DensitySessionsEqualTheirGoldenFiles) {
    for (const bool byPosition : {false, true})
        for (const int32_t N : {3, 2}) {
            const std::string file = densityGoldenName(N, byPosition);
            SCOPED_TRACE(file);
            QueryGrid qg(N, 2, byPosition);
            LoopClient client;
            ActiveCaptains captains;
            describeGeneral(qg, N, client, captains);
            if (byPosition) generalByPosition(*qg.gen);
            for (auto& c : qg.cpns) {
                c->ns.outVars = qg.gen->ns.outVars;
                c->ns.outVarCount = qg.gen->ns.outVarCount;
            }
            writePosRequests(client, densityRequests());
            cqrec::Recorder rec;
            gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
            const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
            gLoopClient = nullptr;
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
            std::vector<std::string> nodes;
            std::vector<std::vector<std::string>> lines;
            for (int32_t r = 0; r <= N; ++r) {
                nodes.push_back(rec.text(r));
                lines.push_back(rec.lines[r]);
            }
            cqrec::rec = nullptr;
            EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
            EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + file + ".txt", cqrec::goldenText(nodes)), "");
        }
}


/*
** A values query grouping by A on three Captains of a cube by position
** whose client rows are not the Captains' own (a third variable derived
** on the General): every Captain lays its merged rows out for the client
** before its turn, and every node's transfers equal the golden file,
** which the mpiexec runs meet too, and pair.
*/
TEST(CaptainQueryTranscripts, AValuesQueryWhoseClientRowsAreNotTheCaptainsEqualsItsGoldenFile) {
    constexpr int32_t N = 3;
    QueryGrid qg(N, 2, true);
    LoopClient client;
    ActiveCaptains captains;
    describeGeneral(qg, N, client, captains);
    generalByPosition(*qg.gen);
    qg.gen->ns.outVars = derivedOutVars();
    qg.gen->ns.outVarCount = 3;
    for (auto& c : qg.cpns) {
        c->ns.outVars = derivedOutVars();
        c->ns.outVarCount = 3;
    }
    writePosRequests(client, {{1, 0}});
    cqrec::Recorder rec;
    gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
    const auto st = qg.run([&] { return GeneralQueries(&qg.gen->g); });
    gLoopClient = nullptr;
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
    std::vector<std::string> nodes;
    std::vector<std::vector<std::string>> lines;
    for (int32_t r = 0; r <= N; ++r) {
        nodes.push_back(rec.text(r));
        lines.push_back(rec.lines[r]);
    }
    cqrec::rec = nullptr;
    EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
    EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + clientLayoutGoldenName(N) + ".txt", cqrec::goldenText(nodes)), "");
}

}  // namespace

/*
** Details and column information between the General's own loop and the
** Captains: a details window across two of three Captains, a sorted one
** from row 3 past the end of two (the mpiexec runs meet the same files),
** and the column information of two Captains and of one (whose summary
** goes on as it came). Every node's transfers equal the case's golden
** file and the transcripts pair.
*/
TEST(CaptainQueryTranscripts, DetailsAndColumnInformationEqualTheirGoldenFiles) {
    for (const int32_t N : {3, 2}) {
        const std::string file = "cq_details_" + std::to_string(N);
        SCOPED_TRACE(file);
        const DetailsCase t = goldenDetailsCase(N);
        DetailsGrid d(N);
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = detailsSession(d, client, t, 6, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        expectGoldenTranscripts(rec, N, file);
    }
    for (const int32_t N : {2, 1}) {
        const std::string file = "cq_colinfo_" + std::to_string(N);
        SCOPED_TRACE(file);
        QueryGrid qg(N);
        coltest::ColCube first, second;
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = colInfoSession(qg, first, second, N, 0, client, [&] { gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        expectGoldenTranscripts(rec, N, file);
    }
}

/* The head of a session's answer: the journals and words of the two set-up syncs. */
void sessionHead(AnswerReader& a) {
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
    a.frame();
    EXPECT_EQ(a.i32(), OSTREL_W_OK);
}

/*
** The IDs of one details answer read from a (the window's rows with their
** flags, CUR, RATE and ID; AMT is passed over; the closing journals).
*/
std::vector<std::string> detailIds(AnswerReader& a) {
    EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
    a.frame();
    const int32_t n = a.i32();
    std::vector<std::string> ids;
    if (n < 0 || n > 100) return ids;
    EXPECT_EQ(a.i32(), 1) << "ready for the flags";
    a.at += 4 * static_cast<size_t>(n);
    for (const size_t width : {size_t{5}, size_t{8}}) {
        EXPECT_EQ(a.i32(), 1);
        a.at += width * static_cast<size_t>(n);
    }
    EXPECT_EQ(a.i32(), 1) << "ID";
    for (int32_t i = 0; i < n; ++i) {
        std::string id(8, '\0');
        a.bytes(id.data(), 8);
        ids.push_back(id);
    }
    EXPECT_EQ(a.i32(), 1) << "AMT";
    a.at += 8 * static_cast<size_t>(n);
    a.frame();
    return ids;
}

std::vector<std::string> idsOf(const std::vector<DetailRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& [c, k, p] : rows) ids.push_back(dettest::id(c, k, p));
    return ids;
}

/*
** Two details sessions of three Captains whose transfers equal their
** golden files and pair (the mpiexec runs meet the same files): a window
** across the Captains, then a request with CUR fixed to "USD" and byte 20
** set, which the Captains answer with their last rows unrun (so the
** window of every currency comes again, not the USD rows); and a window
** with Captain 1 inactive, which answers a count of 0 and joins every
** exchange, so the window holds the rows of Captains 0 and 2 only; and
** CUR fixed to "JPY", which no Captain holds: none runs the query, each
** sends a count of 0 and meets every sync point, and the window is empty.
*/
TEST(CaptainQueryTranscripts, ADetailsResendAnInactiveCaptainsDetailsAndAnUnknownKeyEqualTheirGoldenFiles) {
    const DetailsCase first = goldenDetailsCase(3);
    DetailsCase resend{"CUR fixed, byte 20 set", 3, true, -1, false, 3, 5};
    resend.resend = true;
    {
        SCOPED_TRACE("cq_details_resend_3");
        DetailsGrid d(3);
        LoopClient client;
        cqrec::Recorder rec;
        ActiveCaptains captains;
        describeGeneral(d.qg, 3, client, captains);
        GenFixture& gf = *d.qg.gen;
        gf.ns.posVars = d.genClass;
        gf.ns.nameInfo = d.cubes[0]->vars;
        gf.ns.nameInfoCount = 4;
        for (const DetailsCase& t : {first, resend}) {
            detailsRequest(client, t);
            for (int32_t i = 0; i < 6; ++i) client.i32(1);
        }
        client.i32(0);
        gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank);
        const auto st = d.qg.run([&] { return GeneralQueries(&gf.g); });
        gLoopClient = nullptr;
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        const std::vector<std::string> want = idsOf(expectedDetails(first));
        EXPECT_EQ(detailIds(a), want);
        EXPECT_EQ(detailIds(a), want) << "the rows of the first request, not the USD rows";
        EXPECT_NE(idsOf(expectedDetails(resend)), want) << "a run would have given other rows";
        expectGoldenTranscripts(rec, 3, "cq_details_resend_3");
    }
    {
        SCOPED_TRACE("cq_details_inactive_3");
        DetailsGrid d(3);
        d.qg.cpns[1]->c.isActive = 0;
        LoopClient client;
        cqrec::Recorder rec;
        const auto st = detailsSession(d, client, first, 6, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        EXPECT_EQ(detailIds(a), idsOf(expectedDetails(first, 1)));
        expectGoldenTranscripts(rec, 3, "cq_details_inactive_3");
    }
    {
        SCOPED_TRACE("cq_details_unknown_key_3");
        DetailsGrid d(3);
        DetailsCase jpy{"CUR fixed to a value no Captain holds", 3, true, -1, false, 1, 5};
        jpy.fixed = "JPY";
        LoopClient client;
        cqrec::Recorder rec;
        /* no rows: the client sends none of its ready replies */
        const auto st = detailsSession(d, client, jpy, 0, [&] { gridstuff = cqrec::wrap(rec, d.qg.grid.t, threadRank); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(client.at, client.in.size()) << "the whole session read";
        AnswerReader a{client.out};
        sessionHead(a);
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), 0) << "no rows";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
        expectGoldenTranscripts(rec, 3, "cq_details_unknown_key_3");
    }
}

/* ------------------------------------------------------------ post-variable pass by state */

namespace {

/* The query-stage program of every Captain of a grid: one post-valuation method, run by twiceValuePostvar. */
struct PostvarPrograms {
    QueryGrid& qg;
    std::vector<QueryStageProgram> programs;
    MethodSpec* methods[1] = {nullptr};
    explicit PostvarPrograms(QueryGrid& g) : qg(g), programs(g.cpns.size()) {
        for (size_t r = 0; r < g.cpns.size(); ++r) armPostvar(*g.cpns[r], &programs[r], methods);
    }
    ~PostvarPrograms() {
        for (auto& c : qg.cpns) c->ns.queryProgram = nullptr;
    }
};

/* The General's side of a post-variable statistics query on the grid's Captains (h as postvarSession's). */
inline QovStatus postvarSession(QueryGrid& qg, PostvarAnswer* out, int32_t h = INT32_MIN) {
    return postvarSession(*qg.gen, qg.states, out, h);
}

/*
** A statistics query with post-variables over Captains sharing the states:
** the pre-pass rows are the sums of the positions; after the General's
** statistics rows the methods run over every state each Captain holds,
** and the second pass sends the sums as the methods left them (the second
** variable 2 x the first + 1 in every state), the first variable as it was.
*/
TEST(CaptainQueryPostvar, TheSecondPassByStateSendsTheSumsAsThePostValuationMethodsLeftThem) {
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2);
        PostvarPrograms programs(qg);
        PostvarAnswer a;
        const auto st = qg.run([&] { return postvarSession(qg, &a); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(checkStateRows(a.pre), "");
        ASSERT_EQ(a.second.rows, 3 * kV);
        EXPECT_EQ(a.second.headers.size(), a.pre.headers.size());
        for (int32_t r = 0; r < a.second.rows; ++r) {
            SCOPED_TRACE(r);
            const QueryHeader& h = a.second.headers[static_cast<size_t>(r)];
            double key = 0;
            memcpy(&key, a.second.keys.data() + 8 * (r / kV), 8);
            int32_t frequency = 0;
            const std::vector<double> value = sumsOfA(key, 0, &frequency);
            const std::vector<double>& got = a.second.values[static_cast<size_t>(r)];
            ASSERT_EQ(got.size(), static_cast<size_t>(kStates + 1));
            EXPECT_EQ(h.frequency, frequency);
            for (int32_t s = 0; s < kStates; ++s)
                EXPECT_EQ(got[static_cast<size_t>(s)], h.var == 0 ? value[static_cast<size_t>(s)] : 2 * value[static_cast<size_t>(s)] + 1) << s;
        }
    }
}

/* The replications the post-valuation runs of every Captain's threads saw, in any order. */
std::mutex gReplicationsMutex;
std::vector<int32_t> gReplications;
QovStatus recordingPostvar(ThreadCtx* t, MethodSpec* m, int32_t block) {
    if (block == DVX_BLOCK_MAIN && t->simTime.baseCase == 0) {
        std::lock_guard<std::mutex> l(gReplicationsMutex);
        gReplications.push_back(t->simTime.replication);
    }
    return twiceValuePostvar(t, m, block);
}

/*
** Post-variables over two cubes of 10 and 7 states on three Captains: the
** methods run over each cube's own states only, numbered from 1 within the
** cube, once for each of the three sets.
*/
TEST(CaptainQueryPostvar, CubesOfDifferentStateCountsRunTheMethodsOverEachCubesOwnStates) {
    gStates2 = 7;
    QueryGrid qg(3, 2, false, true);
    PostvarPrograms programs(qg);
    for (auto& c : qg.cpns) c->compute.runMethod = recordingPostvar;
    gReplications.clear();
    PostvarAnswer a;
    const auto st = qg.run([&] { return postvarSession(*qg.gen, qg.states, &a, INT32_MIN, 2); });
    gStates2 = 0;
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(a.second.rows, 3 * 2 * kV);
    std::vector<int32_t> want;
    for (int32_t set = 0; set < 3; ++set)
        for (const int32_t S : {kStates, 7})
            for (int32_t k = 1; k <= S; ++k) want.push_back(k);
    std::sort(want.begin(), want.end());
    std::sort(gReplications.begin(), gReplications.end());
    EXPECT_EQ(gReplications, want);
}

/*
** A row count from the General that is not the Captains' own, or negative,
** fails the sync point after the rows went by whole; the step ends on
** every node together with the controlled stop.
*/
TEST(CaptainQueryPostvar, ARowCountThatIsNotTheCaptainsFailsTheSyncPointOnEveryNode) {
    for (int32_t h : {0, 5, -3}) {
        SCOPED_TRACE(h);
        QueryGrid qg(2, 2);
        PostvarPrograms programs(qg);
        PostvarAnswer a;
        const auto st = qg.run([&] { return postvarSession(qg, &a, h); });
        EXPECT_EQ(a.pre.rows, 3 * kV);
        EXPECT_NE(a.sync, QOV_OK);
        for (QovStatus s : st) EXPECT_EQ(s, kStop);
    }
}

/*
** The n-th allocation of one Captain's query pool fails, for every n, on
** the first and the last Captain: every node leaves the post-variable
** query in step with one status, and the General never reads a second
** pass it cannot finish.
*/
TEST(CaptainQueryPostvar, EveryQueryPoolAllocationFailureEndsThePassInStepOnEveryNode) {
    for (int32_t rank : {0, 1})
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "Captain " << rank << " allocation " << n);
            ASSERT_LT(n, 300);
            QueryGrid qg(2);
            PostvarPrograms programs(qg);
            CaptainPoolFault fault(rank, L"CaptQueryPool", 1, n);
            PoolFaultScope scope(fault, qg.k.h);
            PostvarAnswer a;
            const auto st = qg.run([&] { return postvarSession(qg, &a); });
            EXPECT_EQ(st[0], st[1]);
            EXPECT_EQ(st[0], st[2]) << "the General's too";
            if (!fault.fired) {
                EXPECT_EQ(st[0], QOV_OK);
                EXPECT_EQ(a.second.rows, 3 * kV);
                EXPECT_GT(n, 5);
                break;
            }
            EXPECT_TRUE(a.pre.status != QOV_OK || a.sync != QOV_OK || a.second.status != QOV_OK) << "a failure the General saw";
        }
}

}  // namespace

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

/* The benchmark step on Captain r of the grid, for a query grouping by A (B left out), in a query pool of its own. */
QovStatus benchStepOn(QueryGrid& qg, int32_t r) {
    CpnFixture& f = *qg.cpns[static_cast<size_t>(r)];
    CpnQueryStep s{};
    s.c = &f.c;
    s.n = 2;
    s.classVars = f.vars;
    int32_t index[2] = {-1, -2};
    s.keyIndex = index;
    QOVPoolParams pp{};
    pp.flags = 1;
    s.queryPool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &pp, L"CaptQueryPool", nullptr);
    const QovStatus st = CpnQueryBenchmarks(&s);
    if (s.queryPool != nullptr) s.queryPool->destroy(s.queryPool);
    return st;
}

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

/* ------------------------------------------------------------ post-variable query through the General's loop */

namespace {

/*
** A statistics query with post-valuation methods (ALPHA 0.2) through the
** General's loop over one and three Captains, sharing the states or
** holding a third of the positions each: by state the General runs the
** pre-pass and sends its statistics rows, by position the Captains merge
** the sets and run the methods over the merged sums; the rows the client
** gets are the statistics of the sums as the methods left them: V0 the
** per-state sums of its level's positions, V1 (an exposure, its tail the
** upper one) 2 x those + 1 in every state.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableQueryAnswersTheStatisticsOfTheSumsTheMethodsLeft) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        const auto st = positionSession(
            qg, N, client, {{0, 0.2}}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        int32_t w = 0;
        /* the set-up, the option's answer, the portfolio-level pass: up to the rows */
        for (int32_t k = 0; k < 12 && w != OSTREL_W_ROWS; ++k) {
            w = a.i32();
            if (w == OSTREL_W_JOURNAL) {
                a.at -= 4;
                a.frame();
            }
        }
        ASSERT_EQ(w, OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
        for (int32_t set = 0; set < 3; ++set) {
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            a.f64();
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                std::vector<uint8_t> row(rowBytes);
                a.bytes(row.data(), rowBytes);
                double base = 0;
                std::vector<double> x = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& d : x) d = 2 * d + 1;
                std::sort(x.begin(), x.end());
                double stat[STATS_BUILTIN];
                memcpy(stat, row.data() + 80, sizeof stat);
                EXPECT_EQ(stat[ST_MIN], x.front());
                EXPECT_EQ(stat[ST_MAX], x.back());
                EXPECT_EQ(stat[ST_VAR], tailOf(x, v == 1).first);
                EXPECT_EQ(stat[ST_ES], tailOf(x, v == 1).second);
            }
            for (int32_t v = 0; v < kV; ++v) {
                a.i32();
                a.i32();
            }
        }
    }
}

/*
** A density query (the P&L vector in state order) with post-valuation
** methods over one and three Captains, sharing the states or holding a
** third of the positions each: the second pass, whose density record the
** Captains get again by position, gives each state's value as the methods
** left it, V1 2 x V0's + 1.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableDensityQueryGivesTheVectorsTheMethodsLeft) {
    OSTREL_DENSINFO d{};
    d.value0 = 0.5;
    d.word8 = -1;
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        PosRequest q{2, 0};
        q.density = &d;
        const auto st = positionSession(
            qg, N, client, {q}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        ASSERT_EQ(a.i32(), kV);
        for (int32_t set = 0; set < 3; ++set) {
            EXPECT_EQ(a.i32(), 8);
            const double key = a.f64();
            a.f64();
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                OSTREL_DENSITYROW row{};
                a.bytes(&row, sizeof row);
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> states(kStates), got(kStates);
                a.bytes(states.data(), kStates * 8);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                std::vector<double> want = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& x : want) x = 2 * x + 1;
                EXPECT_EQ(got, want);
            }
        }
    }
}

/* The text of the journal frame at a's place. */
std::string frameText(AnswerReader& a) {
    if (a.i32() != OSTREL_W_JOURNAL) return "<no frame>";
    std::string all;
    for (int32_t n = a.i32(); n > 0 && a.at + static_cast<size_t>(n) <= a.out.size(); n = a.i32()) {
        all += a.out.substr(a.at, static_cast<size_t>(n)) + "\n";
        a.at += static_cast<size_t>(n);
    }
    return all;
}

/*
** A request of the statistics pre-pass's own kind through the General's
** loop over one and three Captains, sharing the states or holding a third
** of the positions each. With post-valuation methods it is their pre-pass
** and its pass again: the portfolio-level pass (8813), then 8809 with the
** row count and no rows (by state the General's rows of the three sets,
** by position none: they stay with the Captains that merged them). Without
** them every Captain would wait after the pre-pass for a post-variable pass
** the General never runs: the request is refused on every node together,
** and the client gets 8807 with the line naming it.
*/
TEST(GeneralQueryLoopWithCaptains, APrePassRequestRunsWithPostValuationMethodsAndIsRefusedInStepWithout) {
    for (const bool postvars : {true, false})
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(postvars ? "post-valuation methods, " : "no methods, ") + (byPosition ? "by position" : "by state") +
                     ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        if (postvars)
            for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        LoopClient client;
        const auto st = positionSession(qg, N, client, {{OSTREL_QK_STATS_PREPASS, 0.2}}, [&](GenFixture& gf) {
            if (postvars) gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        }, byPosition);
        EXPECT_FALSE(qg.grid.broken);
        for (QovStatus s : st) EXPECT_EQ(s, postvars ? QOV_OK : kStop);
        AnswerReader a{client.out};
        for (int32_t k = 0; k < 2; ++k) {
            a.frame();
            ASSERT_EQ(a.i32(), OSTREL_W_OK) << "set-up word " << k;
        }
        if (!postvars) {
            EXPECT_EQ(a.i32(), OSTREL_W_FAILED);
            EXPECT_NE(frameText(a).find("statistics pre-pass without post-pricing variables"), std::string::npos);
            EXPECT_EQ(a.at, client.out.size());
            continue;
        }
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS_JOURNAL) << "the portfolio-level pass";
        a.frame();
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), byPosition ? 0 : 3 * kV) << "the row count, and no rows";
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

/* The General's byte broadcasts in the current test, in order. */
std::mutex gByteBcastLock;
std::vector<std::string> gByteBcasts;
QovStatus recordingBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    if (cqtest::tRank == root && type == gridtest::kByte) {
        std::lock_guard<std::mutex> l(gByteBcastLock);
        gByteBcasts.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return cqtest::gBcast(buf, n, type, root, comm);
}

/*
** A post-variable statistics query whose client list has a profit-and-loss
** variable the General derives (V0, V1, PL), over one and three Captains:
** the pre-pass rows the Captains get are theirs (V0, V1 per set), V0's
** carrying the statistics of PL (the sums less the base value) and V1's
** its own; the client's answer has every variable's rows.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableQueryWithAProfitAndLossVariableGivesTheCaptainsItsStatisticsInTheMarkToMarketRow) {
    static NameInfo withPl[3] = {generalVar("V0", 0x8000000u | 3u), generalVar("V1", 0x8000000u | 6u),
                                 generalVar("PL", OV_DERIVED | static_cast<uint32_t>(OUTVAR_PNL) | 5u)};
    const size_t rowBytes = 80 + 8 * STATS_BUILTIN;
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(N);
        QueryGrid qg(N, 2);
        PostvarPrograms programs(qg);
        for (auto& c : qg.cpns) c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
        qg.grid.t.bcast = recordingBcast;
        gByteBcasts.clear();
        LoopClient client;
        const auto st = positionSession(
            qg, N, client, {{0, 0.2}},
            [](GenFixture& gf) {
                gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                gf.ns.outVars = withPl;
                gf.ns.outVarCount = 3;
            },
            false);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        const std::string* sent = nullptr;
        for (const std::string& b : gByteBcasts)
            if (b.size() == 3 * 2 * rowBytes) sent = &b;
        ASSERT_NE(sent, nullptr) << "two pre-pass rows per set went to the Captains";
        auto stat = [&](int32_t row, int32_t which) {
            double v = 0;
            memcpy(&v, sent->data() + static_cast<size_t>(row) * rowBytes + 80 + 8 * static_cast<size_t>(which), 8);
            return v;
        };
        for (int32_t g = 0; g < 3; ++g) {
            SCOPED_TRACE(testing::Message() << "set " << g);
            /* the set's level, told by V1's own statistics */
            double level = 0, base = 0;
            for (double a : {10.0, 20.0, 30.0}) {
                const std::vector<double> v1 = levelSums(a, 1, &base);
                if (*std::min_element(v1.begin(), v1.end()) == stat(2 * g + 1, ST_MIN)) level = a;
            }
            ASSERT_NE(level, 0.0) << "V1's row holds V1's statistics";
            std::vector<double> pl = levelSums(level, 0, &base);
            for (double& d : pl) d -= base;
            EXPECT_EQ(stat(2 * g, ST_MIN), *std::min_element(pl.begin(), pl.end()));
            EXPECT_EQ(stat(2 * g, ST_MAX), *std::max_element(pl.begin(), pl.end()));
        }
        AnswerReader a{client.out};
        int32_t w = 0;
        for (int32_t k = 0; k < 12 && w != OSTREL_W_ROWS; ++k) {
            w = a.i32();
            if (w == OSTREL_W_JOURNAL) {
                a.at -= 4;
                a.frame();
            }
        }
        ASSERT_EQ(w, OSTREL_W_ROWS);
        a.frame();
        EXPECT_EQ(a.i32(), 3 * 3) << "three sets of V0, V1 and PL";
    }
}

}  // namespace

namespace {

/* The post-variable statistics session of the General's loop over N Captains sharing the states, or by position. */
std::vector<QovStatus> postvarLoopSession(QueryGrid& qg, int32_t N, LoopClient& client, bool byPosition = false) {
    PostvarPrograms programs(qg);
    return positionSession(
        qg, N, client, {{0, 0.2}}, [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; }, byPosition);
}

/*
** Every allocation of the Captains' query pools, and of the General's
** query pool, fails in turn in a post-variable statistics session over two
** Captains: no node waits for a transfer that never comes, the Captains
** leave with one status, and the client's answer is the clean one or
** holds 8810 or 8807.
*/
TEST(GeneralQueryLoopWithCaptains, EveryAllocationFailureOfAPostVariableQueryEndsInStepWith8810Or8807) {
  for (const bool byPosition : {false, true}) {
    SCOPED_TRACE(byPosition ? "by position" : "by state");
    const int32_t failures = sweepCaptainQueryPools(
        2, byPosition, [&](QueryGrid& qg, LoopClient& client) { return postvarLoopSession(qg, 2, client, byPosition); });
    EXPECT_GT(failures, 10) << "the sweep reached the post-variable pass";
    std::string clean;
    {
        QueryGrid qg(2, 2, byPosition);
        LoopClient client;
        for (QovStatus s : postvarLoopSession(qg, 2, client, byPosition)) ASSERT_EQ(s, QOV_OK);
        clean = client.out;
    }
    int64_t n = 1;
    for (; n < 400; ++n) {
        SCOPED_TRACE(n);
        QueryGrid qg(2, 2, byPosition);
        LoopClient client;
        qovh_pool_fail_named(qg.k.h, L"GenQueryPool", n);
        const auto st = postvarLoopSession(qg, 2, client, byPosition);
        ASSERT_FALSE(qg.grid.broken);
        if (client.out == clean) break;
        const int32_t nomem = OSTREL_W_NOMEM, failed = OSTREL_W_FAILED;
        EXPECT_TRUE(client.out.find(std::string(reinterpret_cast<const char*>(&nomem), 4), 24) != std::string::npos ||
                    client.out.find(std::string(reinterpret_cast<const char*>(&failed), 4), 24) != std::string::npos);
        EXPECT_EQ(st[0], st[1]);
    }
    EXPECT_LT(n, 400) << "the General's last allocation was reached";
  }
}

}  // namespace

namespace {

struct PostvarGoldenCase {
    const char* file;
    int32_t captains;
    bool postvar;               /* the Captains run the post-valuation method; else they have benchmarks */
    bool byPosition = false;    /* the Captains hold shares of the positions, every state */
};

/*
** The transfers of a post-variable statistics query by state (pre-pass,
** its statistics rows, sync point, record, second pass), of a
** post-variable values query by position (the pre-pass merged onto the
** owners, sync point, record, the second pass merged again) and of the
** benchmark step, on three Captains and on two: every node's transcript
** equals the case's golden file and the transcripts pair; the General's
** scripts checked the rows they read.
*/
TEST(CaptainQueryTranscripts, APostVariableQueryAndTheBenchmarkStepEqualTheirGoldenFiles) {
    const PostvarGoldenCase cases[] = {
        {"cq_postvar_3", 3, true},           {"cq_postvar_2", 2, true},           {"cq_postvar_pos_3", 3, true, true},
        {"cq_postvar_pos_2", 2, true, true}, {"cq_benchmarks_3", 3, false},       {"cq_benchmarks_2", 2, false}};
    for (const PostvarGoldenCase& c : cases) {
        SCOPED_TRACE(c.file);
        QueryGrid qg(c.captains, 2, c.byPosition);
        PostvarPrograms programs(qg);
        if (!c.postvar)
            for (auto& cp : qg.cpns) cp->ns.benchmarks = 1;
        cqrec::Recorder rec;
        gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        PostvarAnswer pv;
        PosAnswer pre, second;
        int32_t sums[3] = {-1, -1, -1};
        /* the benchmark step alone: two sets with eight-byte key texts */
        const auto st = c.byPosition ? qg.run([&] { return postvarByPosSession(*qg.gen, &pre, &second); })
                        : c.postvar  ? qg.run([&] { return postvarSession(qg, &pv); })
                                     : cqtest::run(qg.grid, [&](int32_t r) { return benchStepOn(qg, r); }, [&] {
                                           benchStepGeneral(*qg.gen, 2, 8, sums);
                                           return QOV_OK;
                                       });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        if (c.byPosition) {
            EXPECT_TRUE(pre.rows.empty()) << "the pre-pass's rows stay with their owners";
            EXPECT_EQ(second.rows.size(), 3u * kV);
        } else if (c.postvar) {
            EXPECT_EQ(pv.second.rows, 3 * kV);
        }
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> lines;
        for (int32_t r = 0; r <= c.captains; ++r) {
            nodes.push_back(rec.text(r));
            lines.push_back(rec.lines[r]);
        }
        cqrec::rec = nullptr;
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + c.file + ".txt", cqrec::goldenText(nodes)), "");
    }
}

}  // namespace

namespace {

/* The times text appears in s. */
size_t occurrences(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
}

/*
** With timing on, each Captain's journal tells the client how long the
** steps of each query took, in order: the query by state, the benchmark
** step (also without benchmarks), the second pass of a post-variable
** query, and the whole query; in interactive mode, or without the timing
** flag, no such line is written.
*/
TEST(GeneralQueryLoopWithCaptains, TimingLinesNameEachStepOfAQueryByStateInOrder) {
    struct Case {
        const char* what;
        bool postvar;
        uint32_t flags;
        int32_t interactive;
        bool lines;
    };
    const Case cases[] = {
        {"a values query, timing on", false, OSTREL_RUN_TIMING, 0, true},
        {"a post-variable statistics query, timing on", true, OSTREL_RUN_TIMING, 0, true},
        {"timing on in interactive mode", false, OSTREL_RUN_TIMING, 1, false},
        {"timing off", true, 0, 0, false},
    };
    const std::string tag = "RSKTIMER-Captain: QUERY ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueryGrid qg(2, 2);
        for (auto& cp : qg.cpns) {
            cp->ns.options.runFlags |= c.flags;
            cp->ns.options.interactiveMode = c.interactive;
        }
        LoopClient client;
        const auto st = c.postvar ? postvarLoopSession(qg, 2, client) : valueSession(qg, 2, client, [](GenFixture&) {});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        const std::string& out = client.out;
        const size_t internal = occurrences(out, tag + "Query...Internal took 0.000 seconds.");
        const size_t bench = occurrences(out, tag + "Query Benchmarks took ");
        const size_t postvar = occurrences(out, tag + "Query Postvar took ");
        const size_t total = occurrences(out, tag + "TOTAL took ");
        if (!c.lines) {
            EXPECT_EQ(occurrences(out, "RSKTIMER-Captain"), 0u);
            continue;
        }
        EXPECT_GE(total, 2u) << "one line a query on each Captain";
        EXPECT_EQ(internal, total);
        EXPECT_EQ(bench, total) << "the benchmark step's line after every statistics or values query";
        EXPECT_EQ(postvar, c.postvar ? total : 0u);
        const size_t a = out.find(tag + "Query...Internal"), b = out.find(tag + "Query Benchmarks"), t = out.find(tag + "TOTAL");
        EXPECT_LT(a, b);
        EXPECT_LT(b, t);
        if (c.postvar) {
            const size_t p = out.find(tag + "Query Postvar");
            EXPECT_LT(a, p);
            EXPECT_LT(p, b);
        }
    }
}

}  // namespace

namespace {

/*
** A values query with post-valuation methods through the General's loop
** over one and three Captains, sharing the states or holding a third of
** the positions each: after the statistics pre-pass the value rows the
** client gets are the sums as the methods left them, V0 the per-state sums
** of its level's positions and V1 2 x those + 1, each with its own base
** value.
*/
TEST(GeneralQueryLoopWithCaptains, APostVariableValuesQueryAnswersTheSumsTheMethodsLeft) {
    for (const bool byPosition : {false, true})
    for (int32_t N : {1, 3}) {
        SCOPED_TRACE(std::string(byPosition ? "by position" : "by state") + ", Captains " + std::to_string(N));
        QueryGrid qg(N, 2, byPosition);
        PostvarPrograms programs(qg);
        LoopClient client;
        const auto arm = [](GenFixture& gf) { gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS; };
        const auto st = byPosition ? positionSession(qg, N, client, {{1, 0}}, arm) : valueSession(qg, N, client, arm);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        AnswerReader a{client.out};
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        a.frame();
        EXPECT_EQ(a.i32(), OSTREL_W_OK);
        ASSERT_EQ(a.i32(), OSTREL_W_ROWS);
        a.frame();
        ASSERT_EQ(a.i32(), 3 * kV);
        for (int32_t set = 0; set < 3; ++set) {
            double key = 0;
            for (int32_t v = 0; v < kV; ++v) {
                SCOPED_TRACE(testing::Message() << "set " << set << " variable " << v);
                OSTREL_VALUEROW row{};
                a.bytes(&row, sizeof row);
                EXPECT_EQ(row.header.outVar, v);
                if (v == 0) {
                    a.at += 8;                /* the level keys of A and B */
                    EXPECT_EQ(a.i32(), 8);    /* A's value in the key block */
                    key = a.f64();
                    a.f64();
                }
                ASSERT_EQ(a.i32(), kStates);
                std::vector<double> got(kStates);
                a.bytes(got.data(), kStates * 8);
                double base = 0;
                std::vector<double> want = levelSums(key, 0, &base);
                if (v == 1)
                    for (double& d : want) d = 2 * d + 1;
                EXPECT_EQ(got, want);
                levelSums(key, v, &base);
                EXPECT_EQ(row.header.baseValue, base) << "the base case as priced";
            }
        }
        a.frame();
        EXPECT_EQ(a.at, client.out.size());
    }
}

}  // namespace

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
                c->compute.netting = 1;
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
                c->compute.netting = 1;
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
                c->compute.netting = 1;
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
                c->compute.netting = 1;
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
            c->compute.netting = 1;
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
                c->compute.netting = 1;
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

/* ------------------------------------------------------------ top values of post-variable queries */

namespace {

/* What the post-valuation methods of a Captain found of the top values: a copy of the table and the node's base column. */
struct TopSnapshot {
    std::vector<std::vector<double>> entries;
    int32_t states = 0, firstReplication = 0, currentColumn = -1;
    int64_t basePosition = 0;
};
std::mutex gTopLock;
std::map<const QovrskPrivate*, TopSnapshot> gTopSeen;

/* The plain method, which also copies the table it would read through TOP (the last run's copy stays). */
QovStatus topReadingPostvar(ThreadCtx* t, MethodSpec* m, int32_t block) {
    const QovStatus st = twiceValuePostvar(t, m, block);
    const QovrskPrivate* q = t->owner;
    const TopValsRecord* r = q != nullptr ? q->topVals : nullptr;
    if (block != DVX_BLOCK_MAIN || r == nullptr || r->entries == nullptr) return st;
    std::lock_guard<std::mutex> g(gTopLock);
    TopSnapshot& s = gTopSeen[q];
    s.entries.clear();
    for (int32_t i = 0; i < r->count; ++i)
        s.entries.emplace_back(r->entries[i], r->entries[i] + (r->entries[i] != nullptr ? r->values : 0));
    s.states = r->states;
    s.firstReplication = r->firstReplication;
    s.basePosition = r->basePosition;
    s.currentColumn = q->node != nullptr ? q->node->query.currentColumn : -1;
    return st;
}

/* The portfolio's per-state sums of variable m and its base value. */
std::vector<double> portfolioSums(int32_t m, double* base) {
    std::vector<double> x(kStates, 0.0);
    *base = 0;
    for (const double a : {10.0, 20.0, 30.0}) {
        double b = 0;
        const std::vector<double> l = levelSums(a, m, &b);
        for (int32_t s = 0; s < kStates; ++s) x[static_cast<size_t>(s)] += l[static_cast<size_t>(s)];
        *base += b;
    }
    return x;
}

/*
** A method that reads TOP, so the General runs the portfolio's
** post-variable pass before a query grouping by A, over one and three
** Captains, sharing the states or holding a third of the positions
** each. The sets' methods find the
** portfolio's values of V0 in the top-values table on every Captain that
** runs them: by state each Captain's own states and the base case, by
** position every state of the portfolio's row on the owner of the
** portfolio and on every Captain it sent the table to, with the base
** case at the node's base column; a PORTQUERY run's cube, by position, as
** a QUERY's. The client's rows stay those of the plain method.
*/
TEST(GeneralQueryLoopWithCaptains, EveryCaptainRunningASetsMethodsHoldsThePortfoliosTopValues) {
    double base = 0;
    const std::vector<double> total = portfolioSums(0, &base);
    const struct {
        const char* name;
        bool byPosition;
        int32_t runType;
    } kLayouts[] = {{"by state", false, OSTREL_TASK_QUERY}, {"by position", true, OSTREL_TASK_QUERY},
                    {"PORTQUERY by position", true, OSTREL_TASK_PORTQUERY}};
    for (const auto& layout : kLayouts)
        for (int32_t N : {1, 3}) {
            const bool byPosition = layout.byPosition;
            const int32_t runType = layout.runType;
            SCOPED_TRACE(std::string(layout.name) + ", Captains " + std::to_string(N));
            QueryGrid qg(N, 2, byPosition);
            PostvarPrograms programs(qg);
            for (auto& c : qg.cpns) {
                c->ns.options.runType = runType;
                /* a PORTQUERY run's compute object prices stresses, as the pricing set-up leaves it */
                c->compute.stressMode = runType == OSTREL_TASK_PORTQUERY ? 1 : 0;
                c->ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                c->compute.runMethod = topReadingPostvar;
                c->compute.topUsed = 1;   /* the Captains tell the General that TOP is used: it runs the portfolio's pass first */
            }
            gTopSeen.clear();
            LoopClient client;
            const auto st = positionSession(
                qg, N, client, {{0, 0.2}},
                [runType](GenFixture& gf) {
                    gf.ns.options.runType = runType;
                    gf.ns.options.runFlags |= OSTREL_RUN_POSTVARS;
                },
                byPosition);
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            int32_t checked = 0, first = 0;   /* by state: the Captain's first state among all */
            for (size_t k = 0; k < qg.cpns.size(); first += byPosition ? 0 : qg.states[k], ++k) {
                auto& c = qg.cpns[k];
                const auto seen = gTopSeen.find(&c->compute);
                if (seen == gTopSeen.end()) continue;
                ++checked;
                const TopSnapshot& t = seen->second;
                ASSERT_FALSE(t.entries.empty());
                const std::vector<double>& e = t.entries[0];
                if (byPosition) {
                    /* entry 0: the portfolio's V0 row, every state then the base case */
                    ASSERT_GE(e.size(), static_cast<size_t>(kStates + 1));
                    EXPECT_EQ(std::vector<double>(e.begin(), e.begin() + kStates), total);
                    EXPECT_EQ(t.currentColumn, kStates);
                    EXPECT_EQ(e[static_cast<size_t>(t.currentColumn)], base);
                } else {
                    ASSERT_GT(t.states, 0);
                    for (int32_t s = 0; s < t.states; ++s)
                        EXPECT_EQ(e[static_cast<size_t>(kV * s)], total[static_cast<size_t>(first + s)]) << s;
                    EXPECT_EQ(e[static_cast<size_t>(t.basePosition)], base);
                }
            }
            EXPECT_EQ(checked, N) << "every Captain ran some set's methods";
            gTopSeen.clear();
        }
}

}  // namespace
