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

}  // namespace
