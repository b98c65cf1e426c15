/*
** Queries whose kind the Captains' cubes cannot answer, against the
** scripted General: a sensitivity query before any request of factors
** and outputs has no output variables, so every Captain sends no headers
** and the answer has no rows; a kind the by-position path does not know
** is a fault of the peer that sent it:
** every Captain journals the kind with 0x84BFF919 and every node ends the
** step with the controlled stop at the query's sync point. An active
** Captain without its query view fails the same way, the others with it.
*/
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid/merge/cqsens_test.h"
#include "grid/merge/ostrelcq.h"
#include "testkit.h"

namespace {

using namespace cqfix;

/* By position, no -13 request: the sync point, no base factor values, each Captain's header count after the go word. */
QovStatus sensWithoutRequest(GenFixture& g, std::vector<int32_t>* counts) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(OSTREL_QK_SENS, 1, {-1, -2}, 0, "");
    const QovStatus st = genSyncPoint(&g.g, QOV_OK);
    if (st != QOV_OK) {
        journalsToClient(&g.g, 0);
        return st;
    }
    for (int32_t r = 0; r < g.ns.captains; ++r) {
        ostrelSendInt(OSTREL_W_OK, r);
        int32_t P = -1;
        ostrelRecvInt(&P, r);
        counts->push_back(P);
    }
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? st : kStop;
}

TEST(CaptainQueryKinds, ASensitivityQueryWithoutARequestHasNoOutputVariablesAndNoRows) {
    QueryGrid qg(3, 3, true, false, nullptr, ostrelt::extConfig());
    std::vector<std::unique_ptr<SensPricing>> pricing;
    for (auto& f : qg.cpns) {
        pricing.push_back(std::make_unique<SensPricing>(*f, qg.k.h, 3));
        ASSERT_EQ(pricing.back()->status, QOV_OK);
    }
    std::vector<int32_t> counts;
    const auto st = qg.run([&] { return sensWithoutRequest(*qg.gen, &counts); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(counts, std::vector<int32_t>(3, 0)) << "every Captain sends 0 headers";
    pricing.clear();
}

/* The announcement of kind, then the query's sync point, which fails on every node. */
QovStatus faultSession(GenFixture& g, int32_t kind, bool byPosition) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(kind, 1, {-1, -2}, 0, "");
    if (byPosition) {
        /* by position: the base Captain's row total and first active Captain come before the sync point */
        int32_t total = 0, first = -1;
        ostrelRecvInt(&total, g.ns.baseCaptain);
        ostrelRecvInt(&first, g.ns.baseCaptain);
        EXPECT_GE(total, 1) << "a failed run is never announced as no rows: the sync point refuses them";
    }
    const QovStatus st = genSyncPoint(&g.g, QOV_OK);
    EXPECT_EQ(st, 0x803FC009u) << "a Captain's failure, not a lack of memory";
    journalsToClient(&g.g, 0);
    /* the General's loop leaves the step on a failed sync point as the Captains do */
    return st != QOV_OK ? kStop : st;
}

TEST(CaptainQueryKinds, AKindTheCubesLayoutCannotRunEndsEveryNodeWithTheControlledStopNamingTheKind) {
    struct Case {
        const char* name;
        bool byPosition;
        int32_t kind;
        const wchar_t* line;
        int32_t blind; /* the Captain without its query view (the only one that says why), -1 none */
    } cases[] = {
        {"kind 11 by position", true, 11, L"The query of kind 11 does not run on a cube held by position.", -1},
        {"an active Captain without its view, by state", false, OSTREL_QK_STATS,
         L"The Captain has no query view of its cubes for the query of kind 0.", 1},
        {"an active Captain without its view, by position", true, OSTREL_QK_STATS,
         L"The Captain has no query view of its cubes for the query of kind 0.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryGrid qg(3, 2, c.byPosition);
        std::vector<std::unique_ptr<qovt::CaptureSink>> sinks;
        for (auto& f : qg.cpns) {
            sinks.push_back(std::make_unique<qovt::CaptureSink>());
            f->jnl->attachSink(f->jnl, &sinks.back()->sink, QOV_SINK_KIND_LINES);
        }
        QueryCubes* view = c.blind >= 0 ? qg.cpns[static_cast<size_t>(c.blind)]->c.queryCubes : nullptr;
        if (c.blind >= 0) qg.cpns[static_cast<size_t>(c.blind)]->c.queryCubes = nullptr;
        const auto st = qg.run([&] { return faultSession(*qg.gen, c.kind, c.byPosition); });
        if (c.blind >= 0) qg.cpns[static_cast<size_t>(c.blind)]->c.queryCubes = view;
        for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], kStop) << "node " << r;
        for (size_t r = 0; r < qg.cpns.size(); ++r) {
            CpnFixture& f = *qg.cpns[r];
            f.jnl->flush(f.jnl);
            bool named = false, failed = false;
            for (const qovt::Line& l : sinks[r]->lines) {
                named = named || l.text.find(c.line) != std::wstring::npos;
                failed = failed || l.text.find(L"The query's computations failed") != std::wstring::npos;
            }
            const bool says = c.blind < 0 || static_cast<int32_t>(r) == c.blind;
            EXPECT_EQ(named, says) << "Captain " << r << " names the kind";
            EXPECT_EQ(failed, says) << "Captain " << r << " journals 0x84BFF919";
            f.jnl->attachSink(f.jnl, nullptr, QOV_SINK_KIND_LINES);
        }
    }
}

}  // namespace
