/*
** A sensitivity query that runs on Captains of a cube held by position,
** against the scripted General: on one Captain (its three sets dealt to
** two pricing threads) and on three (each set's positions on two
** Captains, the positions spread over three pricing threads), each
** position valued by the node's own pricing program in the base state and
** in the bumped states; and on three with the time slot, a date factor
** in the market state and a bond whose value grows with it. Every node's
** transfers equal the case's golden file and pair, and the General's sums
** of the Captains' records are the test's own bumped and repriced values.
** On a cube held by state each Captain prices the share of the positions
** it keeps, with the same sums; a run that cannot price them again says
** why.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqrecord_test.h"
#include "grid/merge/cqsens_test.h"
#include "grid/merge/ostrelcq.h"
#include "grid/node/runharness.h"

namespace {

using namespace cqfix;

int32_t threadRank() { return cqtest::tRank; }

TEST(CaptainQueryTranscripts, ASensitivityQueryThatRunsEqualsItsGoldenFileAndTheTestsRepricing) {
    struct Case {
        const char* file;
        int32_t captains, threads;
        bool dated;
        std::vector<int32_t> counts;                     /* each Captain's headers: its sets of A */
        std::vector<std::vector<int32_t>> entries;       /* each header's cross-gamma entries */
    } cases[] = {
        {"cq_sens_1", 1, 2, false, {3}, {{1, 1, 1}}},
        /* Captain 0 holds two swaps of A = 20 (positions 1 and 7): no cross gamma, an entry count of 0 */
        {"cq_sens_3", 3, 3, false, {2, 2, 2}, {{1, 0}, {1, 1}, {1, 1}}},
        /* the time slot: a bond's theta is half a unit a day, a swap's 0; the base values end with the evaluation date */
        {"cq_sens_time_3", 3, 3, true, {2, 2, 2}, {{1, 0}, {1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        const std::string file = c.file;
        SCOPED_TRACE(file);
        QueryGrid qg(c.captains, c.threads, true, false, nullptr, ostrelt::extConfig());
        std::vector<std::unique_ptr<SensPricing>> pricing;
        for (auto& f : qg.cpns) {
            pricing.push_back(std::make_unique<SensPricing>(*f, qg.k.h, c.threads, c.dated));
            ASSERT_EQ(pricing.back()->status, QOV_OK);
        }
        cqrec::Recorder rec;
        gridstuff = cqrec::wrap(rec, qg.grid.t, threadRank);
        SensAnswer a;
        const auto st = qg.run([&] { return sensRunSession(*qg.gen, &a, c.dated); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(checkSensAnswer(a, c.dated, kSensDate), "");
        EXPECT_EQ(a.counts, c.counts);
        EXPECT_EQ(a.entryCounts, c.entries);
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> lines;
        for (int32_t r = 0; r <= c.captains; ++r) {
            nodes.push_back(rec.text(r));
            lines.push_back(rec.lines[r]);
        }
        cqrec::rec = nullptr;
        EXPECT_EQ(cqrec::pairedTranscripts(lines), "");
        EXPECT_EQ(cqrec::compareGolden(std::string(OSTREL_TEST_DATA "/") + file + ".txt", cqrec::goldenText(nodes)), "");
        pricing.clear();
    }
}

/*
** The positions are priced before their sensitivities when nothing has
** priced them yet: after a sensitivity query that runs every Captain's
** prices are ready; and a Captain whose pricing fails makes the query's
** sync point fail on every node, so that no Captain sends headers and the
** General reads none.
*/
TEST(CaptainQuerySensitivities, ThePositionsArePricedFirstAndAFailedPricingFailsTheSyncPointEverywhere) {
    struct Case {
        const char* name;
        int32_t failing;   /* the Captain whose pricing fails, -1 none */
    } cases[] = {{"priced on every Captain", -1}, {"the base Captain's pricing fails", 0}, {"another Captain's pricing fails", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryGrid qg(3, 3, true, false, nullptr, ostrelt::extConfig());
        std::vector<std::unique_ptr<SensPricing>> pricing;
        /* each Captain's cube counts its held positions, which the pricing prices */
        std::vector<NodeCube> cube(qg.cpns.size());
        std::vector<CubeQueryData> data(qg.cpns.size());
        std::vector<CaptainCubes> held(qg.cpns.size());
        for (size_t i = 0; i < qg.cpns.size(); ++i) {
            auto& f = qg.cpns[i];
            pricing.push_back(std::make_unique<SensPricing>(*f, qg.k.h, 3));
            ASSERT_EQ(pricing.back()->status, QOV_OK);
            ASSERT_EQ(computeOf(&f->c)->stressPricesDone, 0);
            data[i].positionCount = static_cast<int32_t>(pricing.back()->rows.size());
            cube[i].maxRowLength = 24;
            data[i].cube = &cube[i];
            held[i].cubes = 1;
            held[i].cube = &cube[i];
            held[i].data = &data[i];
            f->c.cubeInfo = &held[i];
        }
        if (c.failing >= 0) computeOf(&qg.cpns[static_cast<size_t>(c.failing)]->c)->taskBodies[TASK_PRICE_STRESSES] = nullptr;
        SensAnswer a;
        const auto st = qg.run([&] { return sensRunSession(*qg.gen, &a, false); });
        if (c.failing < 0) {
            for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
            EXPECT_EQ(checkSensAnswer(a), "");
            for (auto& f : qg.cpns) EXPECT_EQ(computeOf(&f->c)->stressPricesDone, 1);
        } else {
            for (size_t r = 0; r < st.size(); ++r) EXPECT_NE(st[r], QOV_OK) << "node " << r;
            EXPECT_TRUE(a.base.empty()) << "no base factor values after a failed sync point";
            EXPECT_TRUE(a.counts.empty()) << "no Captain sends headers";
            EXPECT_EQ(computeOf(&qg.cpns[static_cast<size_t>(c.failing)]->c)->stressPricesDone, 0);
        }
        for (auto& f : qg.cpns) f->c.cubeInfo = nullptr;
        pricing.clear();
    }
}

/*
** By state each Captain prices the share of the positions its cube files
** keep (here the pairs of positions dealt to it), and the General's sums
** are the test's bumped and repriced values, each position once: on one
** Captain and on three, with and without the time slot.
*/
TEST(CaptainQuerySensitivities, ByStateEachCaptainPricesTheShareItKeepsAndEveryPositionCountsOnce) {
    struct Case {
        int32_t captains;
        bool dated;
        std::vector<int32_t> counts; /* each Captain's headers: its sets of A */
    } cases[] = {{1, false, {3}}, {3, false, {2, 2, 2}}, {3, true, {2, 2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.captains) + (c.dated ? " dated" : ""));
        QueryGrid qg(c.captains, 2, true, false, nullptr, ostrelt::extConfig());
        std::vector<std::unique_ptr<SensPricing>> pricing;
        for (auto& f : qg.cpns) {
            pricing.push_back(std::make_unique<SensPricing>(*f, qg.k.h, 2, c.dated));
            ASSERT_EQ(pricing.back()->status, QOV_OK);
            f->ns.allStates = 0; /* the cube held by state */
        }
        SensAnswer a;
        const auto st = qg.run([&] { return sensRunSession(*qg.gen, &a, c.dated); });
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(checkSensAnswer(a, c.dated, kSensDate), "");
        EXPECT_EQ(a.counts, c.counts);
        pricing.clear();
    }
}

/*
** By state a run without a pricing program, or whose cube keeps none of
** its positions, cannot price them again: every node ends the query at
** its sync point, and a Captain names the reason.
*/
TEST(CaptainQuerySensitivities, ByStateARunThatCannotPriceThePositionsAgainSaysWhy) {
    struct Case {
        const char* name;
        bool program;
        const wchar_t* line;
    } cases[] = {{"no pricing program", false, L"and this run has no pricing program"},
                 {"no positions kept", true, L"and the cube keeps none of them"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryGrid qg(2, 2, true, false, nullptr, ostrelt::extConfig());
        std::vector<std::unique_ptr<SensPricing>> pricing;
        std::vector<std::unique_ptr<qovt::CaptureSink>> sinks;
        std::vector<RowsContainer*> rows;
        /* a cube whose positions file keeps none: the path blocks name an empty file */
        const std::string empty = ::testing::TempDir() + "cqsens-nopositions-" + std::to_string(getpid());
        std::FILE* made = std::fopen(empty.c_str(), "wb");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
        std::vector<NodeCube> cube(qg.cpns.size());
        std::vector<CubeQueryData> data(qg.cpns.size());
        std::vector<CaptainCubes> held(qg.cpns.size());
        std::vector<std::vector<char>> paths(qg.cpns.size(), std::vector<char>(512, 0));
        for (size_t i = 0; i < qg.cpns.size(); ++i) {
            std::memcpy(paths[i].data(), empty.c_str(), empty.size());
            data[i].cube = &cube[i];
            held[i].cubes = 1;
            held[i].cube = &cube[i];
            held[i].data = &data[i];
            held[i].paths[CPB_POS] = paths[i].data();
        }
        for (auto& f : qg.cpns) {
            pricing.push_back(std::make_unique<SensPricing>(*f, qg.k.h, 2));
            ASSERT_EQ(pricing.back()->status, QOV_OK);
            f->ns.allStates = 0;
            sinks.push_back(std::make_unique<qovt::CaptureSink>());
            f->jnl->attachSink(f->jnl, &sinks.back()->sink, QOV_SINK_KIND_LINES);
            CubeCtx& k = computeOf(&f->c)->cubes[0];
            if (!c.program) {
                f->ns.program = nullptr;
            } else {
                /* the pricing's rows gone, the cube's files keeping none */
                RowsContainer* none = nullptr;
                ASSERT_EQ(qovrrcInitRowsContainer(qg.k.h, f->ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &none), QOV_OK);
                rows.push_back(k.positionRows);
                k.positionRows = none;
                f->c.cubeInfo = &held[rows.size() - 1];
            }
        }
        SensAnswer a;
        const auto st = qg.run([&] { return sensRunSession(*qg.gen, &a, false); });
        bool named = false;
        for (size_t r = 0; r < qg.cpns.size(); ++r) {
            EXPECT_NE(st[r], QOV_OK) << "node " << r;
            CpnFixture& f = *qg.cpns[r];
            f.jnl->flush(f.jnl);
            for (const qovt::Line& l : sinks[r]->lines) named = named || l.text.find(c.line) != std::wstring::npos;
            f.jnl->attachSink(f.jnl, nullptr, QOV_SINK_KIND_LINES);
            if (c.program) {
                CubeCtx& k = computeOf(&f.c)->cubes[0];
                qovrrcReleaseRowsContainer(&k.positionRows);
                k.positionRows = rows[r];
                ostrelUnmapFile(&data[r].positions);
                f.c.cubeInfo = nullptr;
            } else {
                f.ns.program = &pricing[r]->p;
            }
        }
        EXPECT_NE(st.back(), QOV_OK) << "the General";
        EXPECT_TRUE(named) << "a Captain says why";
        EXPECT_TRUE(a.counts.empty()) << "no Captain sends headers";
        pricing.clear();
        std::remove(empty.c_str());
    }
}

}  // namespace
