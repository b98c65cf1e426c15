/*
** The journal relay of the grid node on the recording table: a Captain's
** lines in pieces, the General's own lines, and every Captain asked in
** rank order.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/* ------------------------------------------------------------ Journal relay */

using JournalRelay = SyncFixture;

// The sequence is a whole Captain relay: receive the go byte, send 8802, then the length and text
// of each piece, then 0, then receive the acknowledgement. A line of 8192 characters gives a piece
// of 8191 and a piece of 1, so the fifth send is that one character of text and the sixth is the
// closing 0.
TEST_F(JournalRelay, CaptainLinesGoInPiecesOfAtMost8191Characters) {
    CaptainNode c{};
    c.node = &ns;
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    const std::wstring longLine(8192 - 7, L'x'); /* with "ERROR: " the line has 8192 characters */
    ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_ERROR, longLine.c_str(), static_cast<int64_t>(longLine.size()));
    traceJnlsToGeneral(&c, 1, 0);
    std::vector<std::string> seq;
    for (const Call& x : r.calls) seq.push_back(x.op + ":" + std::to_string(x.count));
    const std::vector<std::string> expected = {"recv:1", "send:1", "send:1", "send:8191",
                                               "send:1", "send:1", "send:1", "recv:1"};
    EXPECT_EQ(seq, expected);
    /* nothing pending: only the framing */
    r.calls.clear();
    traceJnlsToGeneral(&c, 1, 0);
    // The first relay took the pending line, so four transfers remain: go byte, 8802, 0 and
    // acknowledgement.
    EXPECT_EQ(r.calls.size(), 4u);
}

TEST_F(JournalRelay, TheGeneralAloneWritesItsLinesBetween8802And0) {
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    // QOVWriteToClient refuses a null channel with QOV_S_BADARG, so the relay needs a non-null
    // one. No object lives at this address, so nothing may dereference it.
    ns.client = reinterpret_cast<QovGridChannel*>(0x1);
    EXPECT_EQ(journalsToClient(&g, 1), QOV_OK);
    EXPECT_EQ(clientInts(), (std::vector<int32_t>{8802, 0}));
    EXPECT_TRUE(r.calls.empty()) << "no go or acknowledgement byte";
    r.client.clear();
    ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_NOTE, L"abc", 3);
    EXPECT_EQ(journalsToClient(&g, 1), QOV_OK);
    ASSERT_GE(r.client.size(), 12u);
    // Bytes 0 to 3 hold 8802, bytes 4 to 7 the length n, and the text starts at byte 8. Only its
    // last three characters are compared, so whatever the journal puts in front of the text does
    // not matter.
    int32_t n = 0;
    memcpy(&n, r.client.data() + 4, 4);
    EXPECT_EQ(r.client.substr(8, static_cast<size_t>(n)).substr(static_cast<size_t>(n) - 3), "abc");
}

TEST_F(JournalRelay, EveryCaptainIsAskedInRankOrderAndAcknowledgedAfterTheEnd) {
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    ns.client = reinterpret_cast<QovGridChannel*>(0x1);
    /* Captain 0 ships one piece of 4 bytes; 1 and 2 nothing */
    r.words = {8802, 4, 0, 8802, 0, 8802, 0};
    // The queued words read as three answers: 8802, 4, 0 from Captain 0, then 8802, 0 from Captain
    // 1 and from Captain 2.
    EXPECT_EQ(journalsToClient(&g, 0), QOV_OK);
    std::vector<int32_t> ints = clientInts();
    ASSERT_GE(ints.size(), 2u);
    EXPECT_EQ(ints.front(), 8802);
    EXPECT_EQ(ints.back(), 0);
    int32_t acks = 0;
    for (const Call& x : r.calls) acks += x.op == "send" && x.type == kChar;
    EXPECT_EQ(acks, 6) << "three go bytes and three acknowledgements";
    /* a Captain that answers with another word ends the relay without the end marker */
    r.calls.clear();
    r.client.clear();
    r.words = {8802, 0, 8806};
    // Captain 0 answers in full and Captain 1 opens with 8806. Captain 2 is then never asked, and
    // since acknowledgements wait for the end of the relay, not even Captain 0 gets one; that
    // leaves the two go bytes counted below.
    EXPECT_EQ(journalsToClient(&g, 0), QOV_S_BADARG);
    ints = clientInts();
    EXPECT_EQ(ints.front(), 8802);
    EXPECT_NE(ints.back(), 0) << "no end marker";
    EXPECT_NE(r.client.find("unexpected message from worker 1"), std::string::npos)
        << "the General's own lines still go out";
    acks = 0;
    for (const Call& x : r.calls) acks += x.op == "send" && x.type == kChar;
    EXPECT_EQ(acks, 2) << "go bytes only";
}

TEST_F(JournalRelay, AClientThatClosesFailsTheRelayAndEveryCaptainIsStillDrainedAndAcknowledged) {
    ns.taskJnl->attachSink(ns.taskJnl, nullptr, QOV_SINK_KIND_LINES);
    ns.client = reinterpret_cast<QovGridChannel*>(0x1);
    /* 8802, Captain 0's piece of 4 bytes (8 bytes framed), the General's own line, then the end marker */
    const struct {
        const char* what;
        // Bytes the client takes before its channel fails. The stream has 8802 at bytes 0 to 3,
        // the piece's length at 4 to 7, its text at 8 to 11 and the General's line from 12, so
        // each room stops the relay at the start of the named item. The value -2 means the room is
        // measured first.
        int64_t room;
    } cases[] = {{"the opening word", 0},
                 {"a Captain's piece", 4},
                 {"a Captain's piece text", 8},
                 {"the General's own line", 12},
                 {"the end marker", -2}};
    for (const auto& c : cases) {
        r.calls.clear();
        r.client.clear();
        r.clientRoom = -1;
        ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_NOTE, L"abc", 3);
        r.words = {8802, 4, 0, 8802, 0, 8802, 0};
        r.texts = {"wxyz"};
        if (c.room == -2) {
            /* a sound relay first, to learn where its end marker goes */
            EXPECT_EQ(journalsToClient(&g, 0), QOV_OK) << c.what;
            ASSERT_GE(r.client.size(), 16u) << c.what;
            // One byte less than the full stream cuts into the closing 0 and nothing before it.
            // The measuring relay used up the line, words and texts, so they are set again to give
            // the second relay the same stream.
            r.clientRoom = static_cast<int64_t>(r.client.size()) - 1;
            r.calls.clear();
            r.client.clear();
            ns.taskJnl->writeLine(ns.taskJnl, QOV_LVL_NOTE, L"abc", 3);
            r.words = {8802, 4, 0, 8802, 0, 8802, 0};
            r.texts = {"wxyz"};
        } else {
            r.clientRoom = c.room;
        }
        EXPECT_EQ(journalsToClient(&g, 0), QOVG_S_CLOSED) << c.what;
        EXPECT_LE(static_cast<int64_t>(r.client.size()), r.clientRoom) << c.what;
        EXPECT_TRUE(r.words.empty()) << c.what << ": every Captain's lines are read";
        int32_t acks = 0;
        for (const Call& x : r.calls) acks += x.op == "send" && x.type == kChar;
        EXPECT_EQ(acks, 6) << c.what << ": three go bytes and three acknowledgements";
    }
    r.clientRoom = -1;
}

}  // namespace
