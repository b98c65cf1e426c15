/*
** The General's relay of the counterparty score lines (ALLSCORE) against
** Captains on a grid of threads: the word that opens the relay, the
** column agreement and the sync point after it, and the word the client
** reads when either fails, every node ending alike.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/merge/cqloop_test.h"
#include "grid/pricing-setup/ostrel_setup.h"

namespace {

using namespace cqloop;

constexpr QovStatus kBad = 0x803FC009u;
constexpr int32_t kOpening = 8805;

NameInfo scoreColumn(const char* name) {
    NameInfo v{};
    std::memset(v.name, ' ', sizeof v.name);
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = 1;
    v.attr[0] = 8;
    return v;
}

/* The int32 words the client read, in order (the relay's output holds nothing else on these paths). */
std::vector<int32_t> wordsOf(const std::string& out) {
    std::vector<int32_t> words(out.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), out.data(), words.size() * 4);
    return words;
}

TEST(AllScoreRelay, AFailedColumnAgreementOrSyncPointEndsEveryNodeAndTellsTheClient8807) {
    enum class Fault { None, LeadLayout, OtherLayout, SyncPoint };
    const struct {
        const char* what;
        bool requested;
        Fault fault;
        QovStatus status;           /* of every node */
        std::vector<int32_t> words; /* what the client reads */
    } kCases[] = {
        {"not requested: only the opening word", false, Fault::None, QOV_OK, {kOpening}},
        {"the lead Captain's columns cannot be laid out",
         true,
         Fault::LeadLayout,
         TWVS1_CONTROLLED_STOP,
         {kOpening, OSTREL_W_FAILED}},
        {"another Captain's columns cannot be laid out",
         true,
         Fault::OtherLayout,
         TWVS1_CONTROLLED_STOP,
         {kOpening, OSTREL_W_FAILED}},
        {"a Captain fails the sync point after the agreement",
         true,
         Fault::SyncPoint,
         TWVS1_CONTROLLED_STOP,
         {kOpening, OSTREL_W_FAILED}},
    };
    const NameInfo cols[2] = {scoreColumn("PD"), scoreColumn("LGD")};
    const DSColumnGroupIn group{2, cols, nullptr, 1, 0};
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.what);
        QueryGrid qg(2);
        GenFixture& gf = *qg.gen;
        LoopClient client;
        ActiveCaptains a;
        describeGeneralOn(qg.grid.t, gf, 2, qg.states.data(), client, a);
        std::vector<NodeState*> nodes{&gf.ns};
        for (auto& c : qg.cpns) nodes.push_back(&c->ns);
        if (tc.requested) {
            /* the client's instance: kind 2 on the General, 3 as the Captains hear it */
            for (NodeState* ns : nodes)
                ASSERT_EQ(
                    QovDSTypeSetActive(QovDSCtrlOf(ns), OSTREL_DS_ALLSCORE, ns == &gf.ns ? 2 : 3, 0, 0, 1, nullptr),
                    QOV_OK);
        }
        const auto st = cqtest::run(
            qg.grid,
            [&](int32_t r) -> QovStatus {
                CaptainNode* c = &qg.cpns[static_cast<size_t>(r)]->c;
                if (!QovDSTypeIsActive(QovDSCtrlOf(c->node), OSTREL_DS_ALLSCORE, 0)) return QOV_OK;
                const bool fails =
                    (tc.fault == Fault::LeadLayout && r == 0) || (tc.fault == Fault::OtherLayout && r == 1);
                const QovStatus synced = fails ? ostrelcds::CpnSyncDSVarsFailed(c, OSTREL_DS_ALLSCORE, 0, kBad)
                                               : ostrelcds::CpnSyncDSVars(c, OSTREL_DS_ALLSCORE, 0, &group, 1);
                if (synced != QOV_OK) return TWVS1_CONTROLLED_STOP;
                const QovStatus own = tc.fault == Fault::SyncPoint && r == 1 ? kBad : QOV_OK;
                return capSyncPoint(own) != QOV_OK ? TWVS1_CONTROLLED_STOP : QOV_OK;
            },
            [&] { return GenSyncAllScoreDSFromCap(&gf.g, kOpening); });
        gLoopClient = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, tc.status);
        EXPECT_EQ(wordsOf(client.out), tc.words);
        for (NodeState* ns : nodes) QovDSCtrlCleanup(ns);
    }
}

}  // namespace
