/*
** The added scenarios of the Captain's query step on a grid of threads
** against a scripted General: -1 receives them whole, -18 activates and
** prices them with their horizons inserted into the transition matrices,
** -24 deletes them by number, and -16 brings their perturbation scenarios.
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

using namespace cqfix;

namespace {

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
    gridstuff = cqrec::wrap(
        rec, qg.grid.t, +[]() { return cqtest::tRank; });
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
        qg.grid,
        [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
        [&] {
            return scenariosSession(*qg.gen, &progress, [&](int32_t stage) {
                if (stage == 0) checkAdded();
                else checkLeft();
            });
        });
    for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the last option failed everywhere";
        EXPECT_EQ(qg.cpns[static_cast<size_t>(r)]->compute.addedScenarios, nullptr)
            << "the failed addition kept nothing";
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
    r->calls.push_back(
        {x, std::vector<int32_t>(interval, interval + 3), std::vector<int32_t>(horizons, horizons + count)});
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
    made[1].failFrom = 2; /* Captain 1 fails from its third insertion on */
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
        qg.grid,
        [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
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
            for (size_t r = 0; r < 2; ++r)
                EXPECT_EQ(inserted(r), (std::vector<std::vector<int32_t>>{up.horizons})) << r;
            EXPECT_EQ(activate(-1, {}), 0);
            EXPECT_EQ(activate(-1, {}), 0);
            for (size_t r = 0; r < 2; ++r)
                EXPECT_EQ(inserted(r), (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons}))
                    << "each once: " << r;
            /* two more scenarios: Captain 1 fails the first of them and inserts no other */
            add({&dated, &up});
            EXPECT_NE(activate(-1, {}), 0);
            EXPECT_EQ(inserted(0),
                      (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons, dated.horizons, up.horizons}));
            EXPECT_EQ(inserted(1), (std::vector<std::vector<int32_t>>{up.horizons, dated.horizons, dated.horizons}));
            return QOV_OK;
        });
    for (int32_t r = 0; r < 2; ++r)
        EXPECT_EQ(st[static_cast<size_t>(r)], kStop) << "the failed insertion ends every Captain";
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
        qg.grid,
        [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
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

}  // namespace
