/*
** The sync points of the grid node on the recording table: the General's
** verdict over the Captains' words, a Captain's word and the General's
** word on going on.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

using SyncPoint = SyncFixture;

// The recording table hands out the scripted words in receive order, so word i stands for Captain
// i. The General's own status counts only when every Captain reported 8806.
TEST_F(SyncPoint, TheFirstFailureInRankOrderIsTheVerdictAndEveryWordIsReceived) {
    struct Case {
        const char* what;
        std::vector<int32_t> words;
        QovStatus own;
        QovStatus result;
        int32_t verdict;
        int32_t messages;
    };
    // In the first row 8810 from Captain 1 comes before 8807 from Captain 2, so 8810 is broadcast
    // and QOV_S_NOMEM returned. A 0 is treated as 8807. End of data is a verdict too, but leaves
    // no journal line.
    const Case cases[] = {
        {"8806 8810 8807", {8806, 8810, 8807}, 0, QOV_S_NOMEM, 8810, 1},
        {"all ok", {8806, 8806, 8806}, 0, 0, 8806, 0},
        {"a word outside the table", {8806, 0, 8806}, 0, QOV_S_BADARG, 8807, 1},
        {"end of data first", {8912, 8807, 8806}, 0, QOV_S_EOD, 8912, 0},
        {"the General's own failure", {8806, 8806, 8806}, QOV_S_NOMEM, QOV_S_NOMEM, 8810, 0},
        {"a Captain's failure before the General's", {8807, 8806, 8806}, QOV_S_NOMEM, QOV_S_BADARG, 8807, 1},
    };
    for (const Case& c : cases) {
        r.calls.clear();
        sink.lines.clear();
        r.words.assign(c.words.begin(), c.words.end());
        EXPECT_EQ(genSyncPoint(&g, c.own), c.result) << c.what;
        // Three receives and one broadcast, even when the first word is already a failure. The
        // assertion also guards the index 3 below.
        ASSERT_EQ(r.calls.size(), 4u) << c.what;
        EXPECT_EQ(r.calls[3].op, "bcast") << c.what;
        EXPECT_EQ(r.calls[3].value, c.verdict) << c.what;
        EXPECT_EQ(static_cast<int32_t>(lines().size()), c.messages) << c.what;
    }
    /* the message names the first failing worker at its level */
    r.words = {8806, 8810, 8807};
    sink.lines.clear();
    genSyncPoint(&g, 0);
    const std::vector<qovt::Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].level, QOV_LVL_WARN);
    // Workers count from 0, so the 8810 at index 1 belongs to Worker 1.
    EXPECT_NE(l[0].text.find(L"Worker 1 did not have enough memory"), std::wstring::npos);
    /* no Captains: 8806 at once */
    r.calls.clear();
    ns.captains = 0;
    EXPECT_EQ(genSyncPoint(&g, 0), QOV_OK);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].value, 8806);
}

TEST_F(SyncPoint, TheCaptainSendsItsWordAndTakesTheVerdictBack) {
    struct Case {
        QovStatus st;
        int32_t word;
        int32_t verdict;
        QovStatus result;
    };
    // The result follows the verdict, not the Captain's own status: row two sends 8810, takes 8806
    // back and returns 0. Statuses without a word of their own, such as 1, go out as 8807.
    const Case cases[] = {
        {0, 8806, 8806, 0},
        {QOV_S_NOMEM, 8810, 8806, 0},
        {QOV_S_EOD, 8912, 8912, QOV_S_EOD},
        {QOV_S_BADARG, 8807, 8810, QOV_S_NOMEM},
        {TWVS1_CONTROLLED_STOP, 8807, 8807, QOV_S_BADARG},
        {1, 8807, 8812, QOV_S_BADARG},
    };
    // Without this flag the broadcast stub leaves the buffer alone when the root is the General,
    // and the scripted verdict would never arrive.
    r.captainSide = true;
    for (const Case& c : cases) {
        r.calls.clear();
        r.words = {c.verdict};
        EXPECT_EQ(capSyncPoint(c.st), c.result) << std::hex << c.st;
        ASSERT_EQ(r.calls.size(), 2u);
        EXPECT_EQ(r.calls[0].op, "send");
        EXPECT_EQ(r.calls[0].peer, 3);
        EXPECT_EQ(r.calls[0].value, c.word) << std::hex << c.st;
    }
}

TEST_F(Steps, CaptainsLearnWhetherTheGeneralGoesOn) {
    r.captainSide = true;
    const struct {
        int32_t word;
        QovStatus st;
    } cases[] = {{8806, QOV_OK}, {8810, QOV_S_NOMEM}, {8807, QOV_S_BADARG}, {0, QOV_S_BADARG}};
    for (const auto& x : cases) {
        r.words = {x.word};
        EXPECT_EQ(capIsGenContinuing(), x.st) << x.word;
    }
}

}  // namespace
