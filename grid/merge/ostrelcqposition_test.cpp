/*
** The General's by-position path against the Captains: the distinct values
** of a class variable, values queries feeding the client's lines, value and
** statistics rows of the sets merged on the Captains, delta-normal
** statistics, computed columns and the kept rows of a portfolio query.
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

/* ============================================ The General's by-position path against these Captains */

namespace {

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
                double spread[kV] = {};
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
                    spread[v] = stat[ST_VAR] - stat[ST_MEAN];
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
                    /* the VaR decomposition of the row's summed sensitivities */
                    const std::vector<double> want =
                        dnSharesOf(matrix, multipliers, K, levelSums(key, v, &base), spread[v]);
                    double sum = 0;
                    for (int32_t j = 0; j < K; ++j) {
                        EXPECT_NEAR(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)],
                                    1e-12 * std::fabs(spread[v]))
                            << "the share of factor " << j << " in set " << set << " variable " << v;
                        sum += got[static_cast<size_t>(j)];
                    }
                    EXPECT_NEAR(sum, spread[v], 1e-10 * std::fabs(spread[v])) << "set " << set << " variable " << v;
                }
            }
            a.frame();
            EXPECT_EQ(a.at, client.out.size());
        }
    }
}

/*
** A statistics query by position on three Captains of a delta-normal cube
** with -37: in every Captain's turn its rows' vectors (the VaR
** decomposition of their summed sensitivities) follow the rows after a repeated row count; every node's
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

}  // namespace
