/*
** Tests of the grid table on MPI. This binary runs under mpiexec with 2 or
** 4 ranks; every rank runs every test in the same order, so collectives
** match. The last rank plays the General; where a test needs a client,
** a thread of the General's process reads the other end of its channel.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "mpiconnect.h"
#include "mpigrid.h"
#include "testkit.h"

namespace {

// Both are set once in main, after MPI_Init_thread and before the tests run, and only read from
// then on. With 2 ranks, rank 1 is the General as well as the peer of rank 0, so a test may not
// take rank 1 for a Captain.
int gRank = 0;
int gSize = 0;

/* A kernel with optional settings and the table filled from it. */
class MpiTable : public ::testing::Test {
protected:
    qovt::Kernel k;
    GridFunctionSlots t{};
    // Stores the setting in the kernel first, then fills the table from that kernel. Each test
    // calls this itself, because a test may need to set up and free tables of its own before the
    // fixture's one.
    void setUpTable(const char* name = nullptr, const char* value = nullptr) {
        if (name != nullptr) {
            ASSERT_EQ(qovh_set_text(k.h, name, value), QOV_OK);
        }
        ASSERT_EQ(qovh_grid_mpi_setup(k.h, &t), QOV_OK);
    }
    // The barrier keeps a rank from freeing its back end while another is still inside the test.
    // The teardown must follow every test, since the next qovh_grid_mpi_setup in this process is
    // refused while a table is still in use.
    void TearDown() override {
        MPI_Barrier(MPI_COMM_WORLD);
        qovh_grid_mpi_teardown(&t);
    }
};

TEST_F(MpiTable, RanksTypesAndHandles) {
    setUpTable();
    EXPECT_EQ(t.generalRank, gSize - 1);
    EXPECT_EQ(t.backEnd, QOVG_BACKEND_MPI);
    int32_t r = -1;
    ASSERT_EQ(t.commRank(t.commWorld, &r), QOV_OK);
    EXPECT_EQ(r, gRank);
    QovGridHandle types[] = {t.typeByte, t.typeInt32, t.typeInt64, t.typeChar, t.typeDouble,
                             t.typeUint64};
    // Compares each pair once (15 pairs for 6 types), so two types sharing one handle are reported
    // with their indexes.
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = i + 1; j < 6; ++j) EXPECT_NE(types[i], types[j]) << i << " " << j;
    }
    EXPECT_NE(t.opMax, t.opSum);
    EXPECT_NE(t.inPlace, nullptr);
    char host[256];
    ASSERT_EQ(t.hostName(host, sizeof(host)), QOV_OK);
    EXPECT_GT(std::strlen(host), 0u);
    /* A second table in the same process is refused. */
    GridFunctionSlots other{};
    // This holds only while t is set up; after a teardown a new table is accepted, which the
    // synchronous-send test relies on.
    EXPECT_EQ(qovh_grid_mpi_setup(k.h, &other), QOV_S_FAILED);
}

TEST_F(MpiTable, PointToPointRingWithSource) {
    setUpTable();
    int32_t out[3] = {gRank, gRank * 10, -gRank};
    int32_t in[3] = {0, 0, 0};
    // Adding gSize - 1 instead of subtracting 1 keeps the left side of % non-negative: for rank 0
    // of 4 it gives 3, where -1 % 4 would give -1.
    int to = (gRank + 1) % gSize, from = (gRank + gSize - 1) % gSize;
    QovGridRecvStatus rs{};
    // Even ranks send first and odd ranks receive first. With 2 or 4 ranks the neighbours on the
    // ring always differ in parity, so no circle of ranks can wait in send for one another, even
    // if a send completes only once it is received.
    if (gRank % 2 == 0) {
        ASSERT_EQ(t.send(out, 3, t.typeInt32, to, 0, t.commWorld), QOV_OK);
        // Source -1 takes a message from any rank, so the sender is known only from rs. Of 4
        // ranks, rank 0 gets {3, 30, -3} from rank 3, which makes 12 bytes.
        ASSERT_EQ(t.recv(in, 3, t.typeInt32, -1, 0, t.commWorld, &rs), QOV_OK);
    } else {
        ASSERT_EQ(t.recv(in, 3, t.typeInt32, -1, 0, t.commWorld, &rs), QOV_OK);
        ASSERT_EQ(t.send(out, 3, t.typeInt32, to, 0, t.commWorld), QOV_OK);
    }
    EXPECT_EQ(rs.source, from);
    EXPECT_EQ(rs.bytes, 12);
    EXPECT_EQ(in[0], from);
    EXPECT_EQ(in[1], from * 10);
    EXPECT_EQ(in[2], -from);
}

/* Sizes that do not agree, and handles or ranks the table never gave, are statuses. */
TEST_F(MpiTable, SizeAndHandleErrorsAreStatuses) {
    setUpTable();
    struct Case {
        const char* what;
        int32_t sendCount;   /* rank 0 sends this many doubles to rank 1 (0: nothing sent) */
        int32_t recvCount;   /* rank 1 receives this many */
        QovStatus expect;    /* status of rank 1's receive */
    };
    const Case cases[] = {
        {"longer message than the receive (truncation)", 4, 2, QOVG_S_MISMATCH},
        {"shorter message than the receive", 2, 4, QOVG_S_MISMATCH},
        {"equal sizes", 3, 3, QOV_OK},
    };
    // Only ranks 0 and 1 exchange data; any others just meet them at the barrier, which keeps the
    // cases in step.
    for (const Case& c : cases) {
        double buf[4] = {1, 2, 3, 4};
        if (gRank == 0) {
            ASSERT_EQ(t.send(buf, c.sendCount, t.typeDouble, 1, 0, t.commWorld), QOV_OK) << c.what;
        } else if (gRank == 1) {
            EXPECT_EQ(t.recv(buf, c.recvCount, t.typeDouble, 0, 0, t.commWorld, nullptr), c.expect)
                << c.what;
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
    int32_t v = 0;
    // None of the calls from here on has a partner that would complete it, so each has to be
    // turned down on its arguments. The rank gSize is the first one past the end, and -7 is
    // negative without being the any-source value -1.
    EXPECT_EQ(t.send(&v, 1, 0x12345, 0, 0, t.commWorld), QOVG_S_BADTYPE);
    EXPECT_EQ(t.send(&v, 1, t.typeInt32, 0, 0, QOVG_COMM_NULL), QOVG_S_BADTYPE);
    EXPECT_EQ(t.send(&v, 1, t.typeInt32, gSize, 0, t.commWorld), QOVG_S_BADRANK);
    EXPECT_EQ(t.recv(&v, 1, t.typeInt32, -7, 0, t.commWorld, nullptr), QOVG_S_BADRANK);
    EXPECT_EQ(t.bcast(&v, -1, t.typeInt32, 0, t.commWorld), QOV_S_BADARG);
    EXPECT_EQ(t.allreduce(&v, &v, 1, t.typeInt32, 0x999, t.commWorld), QOVG_S_BADTYPE);
    EXPECT_EQ(t.send(nullptr, 1, t.typeInt32, 0, 0, t.commWorld), QOV_S_BADARG);
}

TEST_F(MpiTable, CollectivesInPlaceAndSeparate) {
    setUpTable();
    int32_t b[2] = {0, 0};
    if (gRank == gSize - 1) b[0] = 8806, b[1] = 42;
    ASSERT_EQ(t.bcast(b, 2, t.typeInt32, gSize - 1, t.commWorld), QOV_OK);
    EXPECT_EQ(b[0], 8806);
    EXPECT_EQ(b[1], 42);

    /* Reduce in place to root 0: the root passes the marker, others one buffer as both. */
    uint64_t m[2] = {static_cast<uint64_t>(gRank + 1), static_cast<uint64_t>(gRank + 1)};
    const void* send = gRank == 0 ? t.inPlace : m;
    // Rank r contributes r + 1. With 4 ranks these are 1, 2, 3 and 4, so the maximum is 4 and the
    // sum is 4 * 5 / 2 = 10. A reduce delivers its result to the root alone, so only rank 0 checks
    // it.
    ASSERT_EQ(t.reduce(send, m, 1, t.typeUint64, t.opMax, 0, t.commWorld), QOV_OK);
    ASSERT_EQ(t.reduce(gRank == 0 ? t.inPlace : m + 1, m + 1, 1, t.typeUint64, t.opSum, 0,
                       t.commWorld),
              QOV_OK);
    if (gRank == 0) {
        EXPECT_EQ(m[0], static_cast<uint64_t>(gSize));
        EXPECT_EQ(m[1], static_cast<uint64_t>(gSize * (gSize + 1) / 2));
    }
    /* The vote: all-reduce with sum, one buffer as both, and with separate buffers. */
    int32_t vote = gRank == 1 ? 7 : 0;
    // MPI does not allow the same buffer as both send and receive argument of an all-reduce, so
    // the table's operation has to cope with that itself. Only rank 1 votes, hence the sum is 7 on
    // every rank.
    ASSERT_EQ(t.allreduce(&vote, &vote, 1, t.typeInt32, t.opSum, t.commWorld), QOV_OK);
    EXPECT_EQ(vote, 7);
    // Multiples of 1.5 this small are exact in a double, so the maximum can be compared with
    // EXPECT_EQ: 4.5 with 4 ranks.
    double d = gRank * 1.5, dmax = -1;
    ASSERT_EQ(t.allreduce(&d, &dmax, 1, t.typeDouble, t.opMax, t.commWorld), QOV_OK);
    EXPECT_EQ(dmax, (gSize - 1) * 1.5);

    int32_t mine = 100 + gRank;
    // The filler -1 is no rank's value, so a slot that the gather leaves out shows up.
    std::vector<int32_t> all(static_cast<size_t>(gSize), -1);
    ASSERT_EQ(t.allgather(&mine, 1, t.typeInt32, all.data(), 1, t.typeInt32, t.commWorld), QOV_OK);
    for (int i = 0; i < gSize; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], 100 + i);
    // One 4-byte integer sent against one 8-byte double received: the sizes disagree, and the call
    // must be refused before it writes, as the vector has room only for 4 bytes per rank.
    EXPECT_EQ(t.allgather(&mine, 1, t.typeInt32, all.data(), 1, t.typeDouble, t.commWorld),
              QOVG_S_MISMATCH);
    EXPECT_EQ(t.barrier(t.commWorld), QOV_OK);
}

/* The Captains' communicator: the General takes part in creating it and gets none. */
TEST_F(MpiTable, CaptainsCommunicatorWithoutTheGeneral) {
    setUpTable();
    QovGridHandle world = 0, captains = 0, comm = 0;
    ASSERT_EQ(t.commGroup(t.commWorld, &world), QOV_OK);
    int32_t general = t.generalRank;
    ASSERT_EQ(t.groupExcl(world, 1, &general, &captains), QOV_OK);
    // Creating a communicator is collective over the parent, so the General must make this call
    // too although its rank is not in the group; without it the Captains would wait.
    ASSERT_EQ(t.commCreate(t.commWorld, captains, &comm), QOV_OK);
    if (gRank == gSize - 1) {
        EXPECT_EQ(comm, QOVG_COMM_NULL);
        int32_t v = 0;
        EXPECT_EQ(t.barrier(comm), QOVG_S_BADTYPE);
        EXPECT_EQ(t.allreduce(&v, &v, 1, t.typeInt32, t.opSum, comm), QOVG_S_BADTYPE);
    } else {
        ASSERT_NE(comm, QOVG_COMM_NULL);
        int32_t r = -1, sum = gRank;
        ASSERT_EQ(t.commRank(comm, &r), QOV_OK);
        // Excluding a rank keeps the order of the others, and the General is the last one, so
        // every Captain has the same rank in both communicators.
        EXPECT_EQ(r, gRank);
        ASSERT_EQ(t.allreduce(&sum, &sum, 1, t.typeInt32, t.opSum, comm), QOV_OK);
        // The sum of the ranks 0 to gSize - 2: 0 + 1 + 2 = 3 with 4 ranks, and 0 with 2 ranks,
        // where the one Captain is alone.
        EXPECT_EQ(sum, (gSize - 1) * (gSize - 2) / 2);
    }
    // Rank 0 is valid but listed twice, which is a bad argument; a single entry of gSize is a bad
    // rank. The two get different statuses.
    int32_t bad[2] = {0, 0};
    QovGridHandle g2 = 0;
    EXPECT_EQ(t.groupExcl(world, 2, bad, &g2), QOV_S_BADARG);
    bad[0] = gSize;
    EXPECT_EQ(t.groupExcl(world, 1, bad, &g2), QOVG_S_BADRANK);
    EXPECT_EQ(t.commGroup(0x4242, &g2), QOVG_S_BADTYPE);
}

/*
** With the synchronous-send settings a send cannot complete before its
** receive is posted: rank 0 sends the messages (tag 5) and then a marker
** (tag 6); rank 1 looks for the marker, bounded, before receiving anything.
** A buffered send lets the marker through; a synchronous one holds it back.
*/
TEST_F(MpiTable, SynchronousSendSettingsHoldTheSenderBack) {
    struct Case {
        const char* setting;   /* null: none */
        const char* value;
        int32_t sends;         /* messages before the marker */
        bool markerHeld;       /* marker must not arrive before the receives */
    };
    // With the value 3, two messages go out freely and the marker is the third send: it may wait
    // for its receive, but a probe already sees it. With three messages the third one waits, so
    // rank 0 never gets as far as the marker.
    const Case cases[] = {
        {nullptr, nullptr, 1, false},
        {"OSENV.QOVMPI_SYNC_SEND", "1", 1, true},
        {"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", "3", 2, false},
        {"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC", "3", 3, true},
    };
    for (const Case& c : cases) {
        // A new kernel for each case keeps the setting of one case out of the next. The fixture's
        // table is not set up yet, as only one may exist at a time.
        qovt::Kernel kc;
        GridFunctionSlots tc{};
        if (c.setting != nullptr) {
            ASSERT_EQ(qovh_set_text(kc.h, c.setting, c.value), QOV_OK);
        }
        ASSERT_EQ(qovh_grid_mpi_setup(kc.h, &tc), QOV_OK);
        int32_t v = 1;
        if (gRank == 0) {
            for (int32_t i = 0; i < c.sends; ++i)
                ASSERT_EQ(tc.send(&v, 1, tc.typeInt32, 1, 5, tc.commWorld), QOV_OK);
            ASSERT_EQ(tc.send(&v, 1, tc.typeInt32, 1, 6, tc.commWorld), QOV_OK);
        } else if (gRank == 1) {
            bool arrived = false;
            // That a marker is held back shows only by waiting out the time, so this limit is
            // short. Where it should arrive, the loop ends as soon as it does, and the long limit
            // merely allows for a slow machine.
            double until = MPI_Wtime() + (c.markerHeld ? 0.3 : 10.0);
            while (!arrived && MPI_Wtime() < until) {
                int flag = 0;
                // A probe leaves the message in place, so the marker can still be received below.
                // Its own tag lets it be seen past the tag 5 messages that are still waiting.
                MPI_Iprobe(0, 6, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
                arrived = flag != 0;
                struct timespec ts {0, 1000000};
                nanosleep(&ts, nullptr);
            }
            EXPECT_EQ(arrived, !c.markerHeld) << (c.setting ? c.setting : "no setting");
            // The tag 5 messages must be received first: in the held cases rank 0 is still blocked
            // in one of them and has not sent the marker, so waiting for tag 6 here would block
            // both ranks.
            for (int32_t i = 0; i < c.sends; ++i)
                ASSERT_EQ(tc.recv(&v, 1, tc.typeInt32, 0, 5, tc.commWorld, nullptr), QOV_OK);
            ASSERT_EQ(tc.recv(&v, 1, tc.typeInt32, 0, 6, tc.commWorld, nullptr), QOV_OK);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        qovh_grid_mpi_teardown(&tc);
    }
    // Possible only now that the last tc is torn down; it gives TearDown a live table to free.
    setUpTable();
}

/* The call the General blocks in after writing to its client. */
enum class Blocking { Receive, BroadcastFromCaptain, Barrier, AllReduce };

/*
** Captain 0 takes its part only once the client has read the word the
** General wrote before blocking (the client's thread tells it, bounded),
** so the General's client writes must leave before it blocks in MPI.
*/
TEST_F(MpiTable, GeneralsClientWritesGoOutBeforeItBlocks) {
    setUpTable();
    int provided = 0;
    MPI_Query_thread(&provided);
    // The reader thread calls MPI_Send while the General's main thread is blocked inside MPI,
    // which only this thread level permits.
    if (provided < MPI_THREAD_MULTIPLE) GTEST_SKIP() << "MPI offers no MPI_THREAD_MULTIPLE for the client thread";
    constexpr int kGoTag = 77;
    constexpr int32_t kWord = 8806;
    const int general = gSize - 1;
    const Blocking calls[] = {Blocking::Receive, Blocking::BroadcastFromCaptain, Blocking::Barrier,
                              Blocking::AllReduce};
    for (Blocking call : calls) {
        SCOPED_TRACE(static_cast<int>(call));
        // Only Captain 0 brings a value other than zero, so 5 is the expected result of the
        // receive, the broadcast and the sum, whatever the number of ranks.
        int32_t v = gRank == 0 ? 5 : 0, sum = 0;
        if (gRank == general) {
            int fds[2] = {-1, -1};
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            QovgTransport ct{}, gt{};
            ASSERT_EQ(qovh_grid_fd_transport(fds[0], &ct), QOV_OK);
            ASSERT_EQ(qovh_grid_fd_transport(fds[1], &gt), QOV_OK);
            QovGridChannel* client = qovg_channel_over(k.h, &ct, nullptr);
            QovGridChannel* ch = qovg_channel_over(k.h, &gt, nullptr);
            ASSERT_NE(client, nullptr);
            ASSERT_NE(ch, nullptr);
            // Bounds the read, so that a word that never leaves the General ends as a failed
            // status and not as a hang.
            client->setOption(client, QOVG_OPT_READ_TIMEOUT, 5000);
            qovh_grid_mpi_attach_channel(&t, ch);
            // Nothing here flushes the channel explicitly: getting the word out is left to the
            // blocking call below.
            EXPECT_EQ(t.clientWrite(ch, &kWord, 4), QOV_OK);
            QovStatus readStatus = QOV_S_FAILED;
            int32_t got = 0;
            std::thread reader([&] {
                readStatus = client->read(client, &got, 4, nullptr);
                int go = 1;
                // Sent whatever the read gave. Captain 0 then takes its part, the General comes
                // free, and a failed read is reported by the checks after the join.
                MPI_Send(&go, 1, MPI_INT, 0, kGoTag, MPI_COMM_WORLD);
            });
            switch (call) {
            case Blocking::Receive:
                EXPECT_EQ(t.recv(&v, 1, t.typeInt32, 0, 0, t.commWorld, nullptr), QOV_OK);
                EXPECT_EQ(v, 5);
                break;
            case Blocking::BroadcastFromCaptain:
                EXPECT_EQ(t.bcast(&v, 1, t.typeInt32, 0, t.commWorld), QOV_OK);
                EXPECT_EQ(v, 5);
                break;
            case Blocking::Barrier:
                EXPECT_EQ(t.barrier(t.commWorld), QOV_OK);
                break;
            case Blocking::AllReduce:
                EXPECT_EQ(t.allreduce(&v, &sum, 1, t.typeInt32, t.opSum, t.commWorld), QOV_OK);
                EXPECT_EQ(sum, 5);
                break;
            }
            // The join comes first, because the thread uses client and writes readStatus and got,
            // which may be read without a lock only afterwards. The channel is detached before it
            // is destroyed, so the table never points at a dead one.
            reader.join();
            qovh_grid_mpi_attach_channel(&t, nullptr);
            EXPECT_EQ(readStatus, QOV_OK) << "the client did not get the word the General wrote";
            EXPECT_EQ(got, kWord);
            ch->destroy(ch);
            client->destroy(client);
            // The General has made its call above; the rest of the loop body is the Captains'
            // part.
            continue;
        }
        if (gRank == 0) {
            int go = 0, done = 0;
            MPI_Request req;
            // A receive that is polled can be given up after 20 seconds, which a plain MPI_Recv
            // cannot.
            MPI_Irecv(&go, 1, MPI_INT, general, kGoTag, MPI_COMM_WORLD, &req);
            const double until = MPI_Wtime() + 20.0;
            while (!done && MPI_Wtime() < until) {
                MPI_Test(&req, &done, MPI_STATUS_IGNORE);
                struct timespec ts {0, 1000000};
                nanosleep(&ts, nullptr);
            }
            // The request must be finished before go leaves scope, as MPI could still write to it;
            // MPI_Wait completes it after the cancel. Captain 0 then goes on to the call all the
            // same, so that the General is not left blocked.
            if (!done) {
                MPI_Cancel(&req);
                MPI_Wait(&req, MPI_STATUS_IGNORE);
            }
            EXPECT_TRUE(done) << "the client's thread never reported";
        }
        // The other Captains enter a collective at once, but the General still cannot leave it
        // before Captain 0 has come in, so the wait above is what holds it.
        switch (call) {
        case Blocking::Receive:
            if (gRank == 0) {
                EXPECT_EQ(t.send(&v, 1, t.typeInt32, general, 0, t.commWorld), QOV_OK);
            }
            break;
        case Blocking::BroadcastFromCaptain:
            EXPECT_EQ(t.bcast(&v, 1, t.typeInt32, 0, t.commWorld), QOV_OK);
            break;
        case Blocking::Barrier:
            EXPECT_EQ(t.barrier(t.commWorld), QOV_OK);
            break;
        case Blocking::AllReduce:
            EXPECT_EQ(t.allreduce(&v, &sum, 1, t.typeInt32, t.opSum, t.commWorld), QOV_OK);
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gSize);
    ::testing::InitGoogleTest(&argc, argv);
    // With fewer than 2 ranks there is no peer to talk to, so the run counts as failed without
    // starting a test.
    int rc = gSize >= 2 ? RUN_ALL_TESTS() : 1;
    int worst = 0;
    // Taking the maximum gives every process a non-zero exit code as soon as one rank has a
    // failure. It is collective, so each rank has to get here, and before MPI_Finalize.
    MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
