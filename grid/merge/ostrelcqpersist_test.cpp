/*
** Option -33 on a grid of threads: two Captains of the query fixtures and
** the General between them and a scripted client. The client sends the
** results path and name; it reads the two sync points' words (8806, then
** 8806 or 8807) and, when both held, a file record per node. A path or a
** name longer than its room, or a Captain that cannot write its cube,
** ends every node of the option phase with the controlled stop.
*/
#include "grid/merge/ostrelcqpersist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/merge/cqloop_test.h"
#include "grid/merge/ostrelcq.h"
#include "testkit.h"

namespace {

using namespace cqfix;
using namespace cqloop;

/* Bytes of one node's file record as the client reads it. */
constexpr size_t kRecordBytes = 512 + 9 * 512 + 9 * 8 + 9 * 8 + 4 + 512 + 512 + 4 + 512;

/* The status words 8806 and 8807 in the client's output, in order (journal lines make the words unaligned). */
std::vector<int32_t> wordsIn(const std::string& out) {
    std::vector<int32_t> words;
    for (size_t i = 0; i + 4 <= out.size(); ++i) {
        int32_t v = 0;
        memcpy(&v, out.data() + i, 4);
        if (v == OSTREL_W_OK || v == OSTREL_W_FAILED) {
            words.push_back(v);
            i += 3;
        }
    }
    return words;
}

std::string linesOf(const qovt::CaptureSink& sink) {
    std::string out;
    for (const qovt::Line& l : sink.lines) out += std::string(l.text.begin(), l.text.end()) + "\n";
    return out;
}

bool journalHas(const qovt::CaptureSink& sink, const wchar_t* text) {
    for (const qovt::Line& l : sink.lines)
        if (l.text.find(text) != std::wstring::npos) return true;
    return false;
}

TEST(PersistResults, TheRequestIsReadWholeBothSyncPointsAreMetAndEveryNodeEndsAlike) {
    const struct {
        const char* what;
        size_t pathLength, nameLength;
        int32_t active;               /* Captains 0 .. active - 1 take part (the fixture's hold no cube to write) */
        QovStatus status;             /* of every node */
        std::vector<int32_t> words;   /* of the sync points */
        const wchar_t* general;       /* the General's journal names the refusal */
        const wchar_t* captain;       /* Captain 0's journal names it */
    } kCases[] = {
        {"the longest path and name: inactive Captains write nothing and name no file",
         511,
         39,
         0,
         QOV_OK,
         {OSTREL_W_OK, OSTREL_W_OK},
         nullptr,
         nullptr},
        {"a path of 512 characters is refused",
         512,
         3,
         0,
         TWVS1_CONTROLLED_STOP,
         {OSTREL_W_OK, OSTREL_W_FAILED},
         L"path of the results cube has 512 characters; at most 511 fit",
         nullptr},
        {"a name of 40 characters is refused",
         20,
         40,
         0,
         TWVS1_CONTROLLED_STOP,
         {OSTREL_W_OK, OSTREL_W_FAILED},
         L"name of the results cube has 40 characters; at most 39 fit",
         nullptr},
        {"a name of 39 characters reaches an active Captain whole, which cannot keep it in a cube",
         20,
         39,
         1,
         TWVS1_CONTROLLED_STOP,
         {OSTREL_W_OK, OSTREL_W_FAILED},
         nullptr,
         L"'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn' has 39 characters; a cube's result keeps at most 32"},
        {"active Captains without a cube to write fail every node",
         20,
         3,
         2,
         TWVS1_CONTROLLED_STOP,
         {OSTREL_W_OK, OSTREL_W_FAILED},
         nullptr,
         L"cannot be kept as a cube: no loaded cube"},
        {"one Captain failing fails every node",
         20,
         3,
         1,
         TWVS1_CONTROLLED_STOP,
         {OSTREL_W_OK, OSTREL_W_FAILED},
         nullptr,
         L"cannot be kept as a cube: no loaded cube"},
    };
    for (const auto& tc : kCases) {
        SCOPED_TRACE(tc.what);
        QueryGrid qg(2);
        GenFixture& gf = *qg.gen;
        LoopClient client;
        ActiveCaptains a;
        describeGeneralOn(qg.grid.t, gf, 2, qg.states.data(), client, a);
        std::vector<CpnQueryStep> steps(2);
        std::vector<int32_t> words(2, 99);
        qovt::CaptureSink general, captain;
        gf.jnl->attachSink(gf.jnl, &general.sink, QOV_SINK_KIND_LINES);
        qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, &captain.sink, QOV_SINK_KIND_LINES);
        for (int32_t r = 0; r < 2; ++r) {
            steps[static_cast<size_t>(r)].c = &qg.cpns[static_cast<size_t>(r)]->c;
            qg.cpns[static_cast<size_t>(r)]->c.isActive = r < tc.active ? 1 : 0;
        }
        const std::string path = "/nonexistent/" + std::string(tc.pathLength - 13, 'p');
        const std::string name(tc.nameLength, 'n');
        client.i32(static_cast<int32_t>(path.size()));
        client.raw(path.data(), path.size());
        client.i32(static_cast<int32_t>(name.size()));
        client.raw(name.data(), name.size());
        const auto st = cqtest::run(
            qg.grid,
            [&](int32_t r) { return CpnCheckQueryOpts(&steps[static_cast<size_t>(r)], &words[static_cast<size_t>(r)]); },
            [&] {
                gf.bi(-33);
                const QovStatus done = GenOptPersistResults(&gf.g);
                if (ostrelCapAndGenSync(gf.ns.ownRank, done != QOV_OK ? 1 : 0) != 0) return TWVS1_CONTROLLED_STOP;
                gf.bi(-9);
                ostrelCapAndGenSync(gf.ns.ownRank, 0);
                return done;
            });
        gLoopClient = nullptr;
        for (QovStatus x : st) EXPECT_EQ(x, tc.status);
        EXPECT_EQ(client.at, client.in.size()) << "the request is read whole";
        EXPECT_EQ(wordsIn(client.out), tc.words);
        gf.jnl->flush(gf.jnl);
        qg.cpns[0]->jnl->flush(qg.cpns[0]->jnl);
        if (tc.general != nullptr) {
            EXPECT_TRUE(journalHas(general, tc.general)) << linesOf(general);
        }
        if (tc.captain != nullptr) {
            EXPECT_TRUE(journalHas(captain, tc.captain)) << linesOf(captain);
        }
        if (tc.status == QOV_OK) {
            /* three records at the end of the output, none naming a file */
            ASSERT_GE(client.out.size(), 3 * kRecordBytes);
            const std::string records = client.out.substr(client.out.size() - 3 * kRecordBytes);
            for (size_t n = 0; n < 3; ++n)
                for (size_t k = 0; k < 9; ++k)
                    EXPECT_EQ(records[n * kRecordBytes + 512 + k * 512], '\0') << "node " << n << " file " << k;
        }
        gf.jnl->attachSink(gf.jnl, nullptr, QOV_SINK_KIND_LINES);
        qg.cpns[0]->jnl->attachSink(qg.cpns[0]->jnl, nullptr, QOV_SINK_KIND_LINES);
    }
}

}  // namespace
