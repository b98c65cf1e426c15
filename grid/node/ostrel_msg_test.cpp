/*
** The message layer of the grid node on the recording table: transfers in
** pieces, drains, the one-process communicator, the vote and the name-info
** records.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

using MessageLayer = TableFixture;

// Eight bytes to a double make 268435455 elements (2147483640 bytes) the most whose byte count
// fits an int32. Eight such pieces carry 2147483640 of the 2147483648 elements, so a ninth takes
// the last 8.
TEST_F(MessageLayer, LargeTransfersGoInPiecesOfTheLargestWholeElementCount) {
    const uintptr_t base = 0x100000;
    const int64_t n = 2147483648LL; /* doubles */
    ASSERT_EQ(ostrel_MPI_Send(reinterpret_cast<void*>(base), n, kDouble, 0, 0, kWorld), QOV_OK);
    ASSERT_EQ(r.calls.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.calls[i].count, 268435455) << i;
        // The address moves on by bytes, not elements: 268435455 * 8 = 2147483640 for each full
        // piece.
        EXPECT_EQ(r.calls[i].buf, base + i * 2147483640ull) << i;
    }
    EXPECT_EQ(r.calls[8].count, 8);
    /* bytes: one piece holds INT32_MAX bytes at most */
    r.calls.clear();
    ASSERT_EQ(ostrel_MPI_Recv(reinterpret_cast<void*>(base), 2147483648LL, kByte, 0, 0, kWorld, nullptr), QOV_OK);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].count, 2147483647);
    EXPECT_EQ(r.calls[1].count, 1);
    /* nothing for a count of 0 */
    r.calls.clear();
    EXPECT_EQ(ostrel_MPI_Bcast(nullptr, 0, kInt32, 3, kWorld), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    // An unknown type has no length, told by -1; the known ones give count times element size, 3 *
    // 4 and 3 * 8.
    EXPECT_EQ(get_MPI_Length(3, 0x77), -1);
    EXPECT_EQ(get_MPI_Length(3, kInt32), 12);
    EXPECT_EQ(get_MPI_Length(3, kUint64), 24);
}

TEST_F(MessageLayer, TheFirstFailingPieceIsKeptAndSendsMoveEveryPiece) {
    const uintptr_t base = 0x100000;
    // The first transfer is set to fail. The send still makes its second call, so both pieces go
    // out, and the first error is what it returns.
    r.failAt = 0;
    EXPECT_EQ(ostrel_MPI_Send(reinterpret_cast<void*>(base), 2147483648LL, kByte, 0, 0, kWorld), QOVG_S_MISMATCH);
    EXPECT_EQ(r.calls.size(), 2u);
    /* a broadcast stops at its first failure */
    r.calls.clear();
    // The transfer count goes back to 0 so that failAt = 0 meets the broadcast's first piece as
    // well.
    r.transfers = 0;
    EXPECT_EQ(ostrel_MPI_Bcast(reinterpret_cast<void*>(base), 2147483648LL, kByte, 3, kWorld), QOVG_S_MISMATCH);
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST_F(MessageLayer, ATransferWithoutABufferIsTakenWholeInTheSendersPieces) {
    QovStatus st = QOV_OK;
    // The arguments 3 and 0 are sender and receiver, and the 0 after the communicator is the own
    // rank, which makes this call the receiving side. With no buffer the 5000 bytes are still
    // taken, and the status tells of the missing buffer.
    qovrSendRecvBcast(nullptr, 5000, kByte, 3, 0, kWorld, 0, &st);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, "recv");
    EXPECT_EQ(r.calls[0].count, 5000);
    EXPECT_EQ(st, OSTREL_S_NULLBUF);
    /* a status word that already holds an error keeps it */
    st = QOV_S_NOMEM;
    // A receiver of -1 selects the broadcast. It takes place although the status is already an
    // error, as skipping it would leave the other ranks unmatched.
    qovrSendRecvBcast(nullptr, 16, kDouble, 3, -1, kWorld, 0, &st);
    EXPECT_EQ(st, QOV_S_NOMEM);
    EXPECT_EQ(r.calls.back().op, "bcast");
    EXPECT_EQ(r.calls.back().count, 16);
    /* a failing transfer is a grid communication error */
    st = QOV_OK;
    r.failAt = r.transfers;
    int32_t v = 5;
    qovrSendRecvBcast(&v, 1, kInt32, 0, 3, kWorld, 0, &st);
    EXPECT_EQ(r.calls.back().op, "send");
    EXPECT_EQ(st, OSTREL_S_MPI);
}

TEST_F(MessageLayer, ClientReadsWithoutABufferDrainTheStreamIn2048BytePieces) {
    QovGridChannel* ch = reinterpret_cast<QovGridChannel*>(0x1);
    struct Case {
        int64_t bytes;
        std::vector<int64_t> pieces;
    };
    // 5000 = 2048 + 2048 + 904; 4096 ends on a piece boundary and must not bring an empty third
    // read; 1 is a lone short piece.
    const Case cases[] = {{5000, {2048, 2048, 904}}, {4096, {2048, 2048}}, {1, {1}}};
    for (const Case& c : cases) {
        r.calls.clear();
        EXPECT_EQ(QOVReadFromClient(ch, nullptr, c.bytes, int32map), OSTREL_S_NULLBUF) << c.bytes;
        ASSERT_EQ(r.calls.size(), c.pieces.size()) << c.bytes;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(r.calls[i].count, c.pieces[i]) << c.bytes;
            EXPECT_EQ(r.calls[i].peer, 0) << "drained raw";
        }
    }
    int32_t v = 0;
    r.failAt = r.transfers;
    EXPECT_EQ(QOVReadFromClient(ch, &v, 4, int32map), OSTREL_S_CLIENT);
    EXPECT_EQ(QOVReadFromClient(nullptr, &v, 4, int32map), QOV_OK);
    EXPECT_EQ(QOVReadFromClient(ch, &v, 0, int32map), QOV_OK);
}

TEST_F(MessageLayer, TheOneProcessCaptainsCommunicatorHasOneMember) {
    // With one member there is nobody to exchange with: the collectives succeed without a table
    // call, the broadcast leaves v alone and the reduction copies the contribution.
    r.t.backEnd = QOVG_BACKEND_LOCAL;
    EXPECT_EQ(createWorkerComm(), OSTREL_SOLO_WORKERS);
    int32_t v = 9;
    EXPECT_EQ(ostrel_MPI_Bcast(&v, 1, kInt32, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(v, 9);
    const uint64_t mine[3] = {7, 8, 9};
    uint64_t out[3] = {0, 0, 0};
    EXPECT_EQ(ostrel_MPI_Reduce(mine, out, 3, kUint64, 0, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_EQ(out[2], 9u) << "two buffers: the contribution is copied";
    EXPECT_EQ(ostrel_MPI_Allreduce(mine, out, 3, kUint64, 0, OSTREL_SOLO_WORKERS), QOV_OK);
    EXPECT_TRUE(r.calls.empty());
}

TEST_F(MessageLayer, ACaptainRunsAsTheOneProcessCaptainOnlyOnThatBackEndWithItsBlockAndTheGuardedCall) {
    int32_t block = 0;
    // Each case after the first breaks one condition alone, so a false answer can be laid to that
    // condition.
    const struct {
        const char* what;
        int32_t backEnd;
        void* host;
        bool guarded;
        bool solo;
    } cases[] = {
        {"the one-process back end with its block", QOVG_BACKEND_LOCAL, &block, true, true},
        {"the message-passing back end", QOVG_BACKEND_MPI, &block, true, false},
        {"no hand-over block", QOVG_BACKEND_LOCAL, nullptr, true, false},
        {"a kernel without the guarded call", QOVG_BACKEND_LOCAL, &block, false, false},
    };
    // Kept because the loop clears the slot for the last case; it is put back before the
    // null-table check, so that the kernel is whole again.
    const auto guardedCall = k.h->qovGuardedCall;
    for (const auto& c : cases) {
        r.t.backEnd = c.backEnd;
        r.t.host = c.host;
        k.h->qovGuardedCall = c.guarded ? guardedCall : nullptr;
        EXPECT_EQ(soloContextIsSetup(), c.solo) << c.what;
    }
    k.h->qovGuardedCall = guardedCall;
    gridstuff = nullptr;
    EXPECT_FALSE(soloContextIsSetup()) << "no table";
}

TEST_F(MessageLayer, TheVoteIsOneAllReduceInPlaceOnTheGrid) {
    EXPECT_EQ(ostrelCapAndGenSync(1, 7), 7);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].op, "allreduce");
    EXPECT_EQ(r.calls[0].peer, 1) << "in place";
    /* one process: the General's value goes down, the Captain's comes up */
    r.calls.clear();
    r.t.backEnd = QOVG_BACKEND_LOCAL;
    r.t.generalRank = 1;
    // Own rank 1 equals generalRank, so this call plays the General. It puts in 0, the queued word
    // 7 is what the receive delivers, and 0 + 7 is the result.
    r.words = {7};
    EXPECT_EQ(ostrelCapAndGenSync(1, 0), 7);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].op, "bcast");
    EXPECT_EQ(r.calls[1].op, "recv");
}

TEST_F(Steps, NameInfoRecordsTravelFieldByFieldWithTheirTexts) {
    char text[] = "abc";
    NameInfo rec{};
    memcpy(rec.name, "INSTID", 6);
    rec.kind = 2;
    rec.attr[0] = 8;
    rec.textLength = 3;
    rec.text = text;
    EXPECT_EQ(ostrel_gridWriteNameInfo(&g, &rec, 1), QOV_OK);
    // 32 for the name, 1 for the kind, five int32 attributes (20), 4 for the text length and 3 for
    // the text: 60 bytes.
    EXPECT_EQ(r.client.size(), 32u + 1 + 20 + 4 + 3);
    EXPECT_EQ(r.client.substr(r.client.size() - 3), "abc");
    EXPECT_EQ(ostrel_sendNameInfo(&rec, 1, 0, 0, kWorld), QOV_OK);
    EXPECT_EQ(ops(), (std::vector<std::string>{"send:32", "send:1", "send:1", "send:1", "send:1", "send:1", "send:1",
                                               "send:1", "send:3"}));
    r.calls.clear();
    NameInfo got{};
    r.words = {8, 0, 0, 0, 0, 5}; /* the six int32: a text of 5 follows */
    // The receiver gets its room for the text from the pool. It needs one byte more than the 5
    // sent, because the terminator does not travel.
    EXPECT_EQ(ostrel_recvNameInfo(ns.base.pool, &got, 1, 3, 0, kWorld, nullptr), QOV_OK);
    EXPECT_EQ(got.textLength, 5);
    ASSERT_NE(got.text, nullptr);
    EXPECT_EQ(got.text[5], 0) << "the text arrives NUL-terminated";
    EXPECT_EQ(got.terminator, 0);
    EXPECT_EQ(ops().back(), "recv:5");
}

}  // namespace
