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
*/
#include <gtest/gtest.h>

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

}  // namespace
