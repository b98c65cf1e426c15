/*
** Tests of the one-process back end: hand-overs between the General and
** the Captain thread, reductions and gathers, the start order, and the
** give-up by -1 and protocol faults ending both sides without a hang, and
** the General's client writes going out before it blocks on the Captain.
*/
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gridhost.h"
#include "mpiconnect.h"
#include "testkit.h"

namespace {

constexpr int64_t kBoundMs = 20000;   /* no run may take longer */

/* The bodies the in-test grid entries run, chosen per test. */
GridFunctionSlots* gTable = nullptr;
int32_t (*gGeneral)(GridFunctionSlots* t) = nullptr;
int32_t (*gCaptain)(GridFunctionSlots* t) = nullptr;
std::atomic<int32_t> gCaptainSawRank{-1};

void** testSetup(void* table) {
    gTable = static_cast<GridFunctionSlots*>(table);
    return reinterpret_cast<void**>(&gTable);
}
int32_t testInit(void*, int32_t captains) { return captains == 0 ? gGeneral(gTable) : 1; }
int32_t testMain(void*, int32_t rank) { return rank == 0 ? gCaptain(gTable) : 1; }

struct Results {
    int32_t general = -1;
    int32_t captain = -1;
};

/* Run the two bodies as a one-process grid; the run must end within the bound. */
Results runPair(QOVHandle* h, int32_t (*general)(GridFunctionSlots*), int32_t (*captain)(GridFunctionSlots*)) {
    gGeneral = general;
    gCaptain = captain;
    QovgGridEntries e{testSetup, testInit, testMain};
    QovgLocalRun* run = nullptr;
    Results r;
    EXPECT_EQ(qovg_local_start(h, &e, nullptr, nullptr, nullptr, nullptr, nullptr, &run), QOV_OK);
    if (run == nullptr) return r;
    if (qovg_local_wait(run, kBoundMs, &r.general, &r.captain) != QOV_OK) {
        fprintf(stderr, "one-process run did not end within %lld ms\n", static_cast<long long>(kBoundMs));
        fflush(nullptr);
        std::_Exit(3);
    }
    qovg_local_destroy(run);
    return r;
}

/* ------------------------------------------------------------ bodies */

/* Broadcast of 3 int32 from the General, two pieces in order, then point-to-point both ways. */
int32_t genExchange(GridFunctionSlots* t) {
    int32_t words[3] = {8811, 724, 5};
    if (t->bcast(words, 3, t->typeInt32, 1, t->commWorld) != QOV_OK) return 1;
    std::vector<double> big(1000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i) * 0.5;
    if (t->bcast(big.data(), 1000, t->typeDouble, 1, t->commWorld) != QOV_OK) return 1;
    int32_t up = 0;
    if (t->recv(&up, 1, t->typeInt32, 0, 0, t->commWorld, nullptr) != QOV_OK || up != 13) return 1;
    /* a receive from any source takes the Captain's next transfer and names it */
    QovGridRecvStatus any{};
    if (t->recv(&up, 1, t->typeInt32, QOVG_ANY_SOURCE, 0, t->commWorld, &any) != QOV_OK || up != 14 ||
        any.source != 0 || any.bytes != 4)
        return 1;
    const int64_t down = 0x123456789ALL;
    if (t->send(&down, 1, t->typeInt64, 0, 0, t->commWorld) != QOV_OK) return 1;
    /* a send of 0 elements and one to the own rank move nothing */
    if (t->send(&down, 0, t->typeInt64, 0, 0, t->commWorld) != QOV_OK) return 1;
    if (t->send(&down, 1, t->typeInt64, 1, 0, t->commWorld) != QOV_OK) return 1;
    int32_t fromCaptain = 0;
    if (t->bcast(&fromCaptain, 1, t->typeInt32, 0, t->commWorld) != QOV_OK || fromCaptain != 99) return 1;
    return 0;
}

int32_t cpnExchange(GridFunctionSlots* t) {
    gCaptainSawRank = t->generalRank;
    int32_t words[3] = {0, 0, 0};
    if (t->bcast(words, 3, t->typeInt32, 1, t->commWorld) != QOV_OK) return 1;
    if (words[0] != 8811 || words[1] != 724 || words[2] != 5) return 1;
    std::vector<double> big(1000, -1.0);
    if (t->bcast(big.data(), 1000, t->typeDouble, 1, t->commWorld) != QOV_OK) return 1;
    for (size_t i = 0; i < big.size(); ++i)
        if (big[i] != static_cast<double>(i) * 0.5) return 1;
    const int32_t up = 13;
    if (t->send(&up, 1, t->typeInt32, 1, 0, t->commWorld) != QOV_OK) return 1;
    const int32_t next = 14;
    if (t->send(&next, 1, t->typeInt32, 1, 0, t->commWorld) != QOV_OK) return 1;
    int64_t down = 0;
    QovGridRecvStatus rs{};
    if (t->recv(&down, 1, t->typeInt64, 1, 0, t->commWorld, &rs) != QOV_OK) return 1;
    if (down != 0x123456789ALL || rs.source != 1 || rs.bytes != 8) return 1;
    /* a broadcast on the Captains' communicator leaves the buffer as it is */
    QovGridHandle g = 0, wg = 0, wc = 0;
    const int32_t general = 1;
    t->commGroup(t->commWorld, &g);
    t->groupExcl(g, 1, &general, &wg);
    t->commCreate(t->commWorld, wg, &wc);
    int32_t keep = 99;
    if (wc == QOVG_COMM_NULL || t->bcast(&keep, 1, t->typeInt32, 0, wc) != QOV_OK || keep != 99) return 1;
    if (t->bcast(&keep, 1, t->typeInt32, 0, t->commWorld) != QOV_OK) return 1;
    return 0;
}

/* Reductions: both sides get the same results; separate buffers on a one-member communicator are copied. */
std::atomic<int32_t> gReduceFails{0};
void checkReductions(GridFunctionSlots* t, int32_t rank) {
    int32_t fails = 0;
    int32_t v = rank == 0 ? 7 : 3, mx = 0, sum = 0;
    t->allreduce(&v, &mx, 1, t->typeInt32, t->opMax, t->commWorld);
    t->allreduce(&v, &sum, 1, t->typeInt32, t->opSum, t->commWorld);
    fails += mx != 7;
    fails += sum != 10;
    uint64_t mem[3] = {rank == 0 ? 5u : 9u, 1u, 100u}, out[3] = {0, 0, 0};
    t->reduce(rank == 1 ? t->inPlace : mem, rank == 1 ? mem : out, 3, t->typeUint64, t->opSum, 1, t->commWorld);
    if (rank == 1) fails += mem[0] != 14 || mem[1] != 2 || mem[2] != 200;
    int32_t mine = rank * 7 + 1, all[2] = {-1, -1};
    t->allgather(&mine, 1, t->typeInt32, all, 1, t->typeInt32, t->commWorld);
    fails += all[0] != 1 || all[1] != 8;
    if (rank == 0) {
        QovGridHandle g = 0, wg = 0, wc = 0;
        const int32_t general = 1;
        t->commGroup(t->commWorld, &g);
        t->groupExcl(g, 1, &general, &wg);
        t->commCreate(t->commWorld, wg, &wc);
        double d = 2.5, r = 0;
        t->allreduce(&d, &r, 1, t->typeDouble, t->opSum, wc);
        fails += r != 2.5;
    } else {
        QovGridHandle g = 0, wg = 0, wc = 1;
        const int32_t general = 1;
        t->commGroup(t->commWorld, &g);
        t->groupExcl(g, 1, &general, &wg);
        t->commCreate(t->commWorld, wg, &wc);
        fails += wc != QOVG_COMM_NULL;
    }
    /* an unknown operation or type is refused, not guessed */
    fails += t->allreduce(&v, &mx, 1, t->typeInt32, 0xdead, t->commWorld) != QOVG_S_BADTYPE;
    fails += t->send(&v, 1, 0xdead, 1 - rank, 0, t->commWorld) != QOVG_S_BADTYPE;
    fails += t->send(&v, 1, t->typeInt32, 5, 0, t->commWorld) != QOVG_S_BADRANK;
    gReduceFails += fails;
}
int32_t genReduce(GridFunctionSlots* t) { checkReductions(t, 1); return 0; }
int32_t cpnReduce(GridFunctionSlots* t) { checkReductions(t, 0); return 0; }

/* Give-ups: the Captain aborts while the General waits to receive, or the other way round. */
std::atomic<int32_t> gAfterGiveUp{0};
int32_t genWaitsForCaptain(GridFunctionSlots* t) {
    int32_t v = 0;
    t->recv(&v, 1, t->typeInt32, 0, 0, t->commWorld, nullptr);
    gAfterGiveUp++;   /* never reached: the receive gives up */
    return 0;
}
int32_t cpnAborts(GridFunctionSlots* t) {
    t->abort(t->commWorld, -1);
    gAfterGiveUp++;
    return 0;
}
int32_t genAbortsMidBroadcast(GridFunctionSlots* t) {
    int32_t v = 1;
    t->bcast(&v, 1, t->typeInt32, 1, t->commWorld);
    t->abort(t->commWorld, -1);
    gAfterGiveUp++;
    return 0;
}
int32_t cpnSendsAfterBroadcast(GridFunctionSlots* t) {
    int32_t v = 0;
    t->bcast(&v, 1, t->typeInt32, 1, t->commWorld);
    t->send(&v, 1, t->typeInt32, 1, 0, t->commWorld);   /* the General never takes it */
    gAfterGiveUp++;
    return 0;
}
/* A General that just returns: the Captain still waiting on it must not hang. */
int32_t genReturnsEarly(GridFunctionSlots*) { return 1; }
int32_t cpnReceivesForever(GridFunctionSlots* t) {
    int32_t v = 0;
    t->recv(&v, 1, t->typeInt32, 1, 0, t->commWorld, nullptr);
    gAfterGiveUp++;
    return 0;
}
/* Two ends that disagree on a length: a protocol fault, not a wait for ever. */
int32_t genSendsEight(GridFunctionSlots* t) {
    int64_t v = 1;
    t->send(&v, 1, t->typeInt64, 0, 0, t->commWorld);
    gAfterGiveUp++;
    return 0;
}
int32_t cpnExpectsFour(GridFunctionSlots* t) {
    int32_t v = 0;
    t->recv(&v, 1, t->typeInt32, 1, 0, t->commWorld, nullptr);
    gAfterGiveUp++;
    return 0;
}

TEST(GridLocal, BroadcastsAndPointToPointReachTheOtherThreadInOrder) {
    qovt::Kernel k;
    gCaptainSawRank = -1;
    Results r = runPair(k.h, genExchange, cpnExchange);
    EXPECT_EQ(r.general, 0);
    EXPECT_EQ(r.captain, 0);
    /* the General's rank is 1 before the Captain runs */
    EXPECT_EQ(gCaptainSawRank.load(), 1);
}

TEST(GridLocal, ReductionsGathersAndCaptainsCommunicatorGiveBothSidesTheSameResults) {
    qovt::Kernel k;
    gReduceFails = 0;
    Results r = runPair(k.h, genReduce, cpnReduce);
    EXPECT_EQ(r.general, 0);
    EXPECT_EQ(r.captain, 0);
    EXPECT_EQ(gReduceFails.load(), 0);
}

TEST(GridLocal, AGiveUpOrAnEarlyReturnEndsBothSidesWithFailure) {
    struct Case {
        const char* what;
        int32_t (*general)(GridFunctionSlots*);
        int32_t (*captain)(GridFunctionSlots*);
    };
    const Case cases[] = {
        {"Captain aborts while the General receives", genWaitsForCaptain, cpnAborts},
        {"General aborts while the Captain sends", genAbortsMidBroadcast, cpnSendsAfterBroadcast},
        {"General returns while the Captain receives", genReturnsEarly, cpnReceivesForever},
        {"lengths of the two ends differ", genSendsEight, cpnExpectsFour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::Kernel k;
        gAfterGiveUp = 0;
        Results r = runPair(k.h, c.general, c.captain);
        EXPECT_EQ(r.general, 1);
        EXPECT_EQ(r.captain, 1);
        EXPECT_EQ(gAfterGiveUp.load(), 0);
    }
}

/* The Captain's look at the General's give-up: 0 while the General runs, 1 once it has ended failed. */
std::atomic<int32_t> gSeenBefore{-1}, gSeenAfter{-1}, gSeenOnGeneral{-1};
int32_t genTakesOneWordThenFails(GridFunctionSlots* t) {
    int32_t v = 0;
    t->recv(&v, 1, t->typeInt32, 0, 0, t->commWorld, nullptr);
    gSeenOnGeneral = t->gaveUp();
    return 1;
}
int32_t cpnWatchesForTheGiveUp(GridFunctionSlots* t) {
    gSeenBefore = t->gaveUp();
    const int32_t v = 7;
    t->send(&v, 1, t->typeInt32, 1, 0, t->commWorld);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs / 2);
    while (t->gaveUp() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gSeenAfter = t->gaveUp();
    return 0;
}

TEST(GridLocal, TheCaptainSeesTheGeneralGiveUpWithoutATransfer) {
    qovt::Kernel k;
    Results r = runPair(k.h, genTakesOneWordThenFails, cpnWatchesForTheGiveUp);
    EXPECT_EQ(r.general, 1);
    EXPECT_EQ(r.captain, 0);
    EXPECT_EQ(gSeenBefore.load(), 0);
    EXPECT_EQ(gSeenAfter.load(), 1);
    EXPECT_EQ(gSeenOnGeneral.load(), 0) << "only the Captain's thread is answered";
}

TEST(GridLocal, LengthMismatchIsReported) {
    qovt::Kernel k;
    runPair(k.h, genSendsEight, cpnExpectsFour);
    bool found = false;
    for (const qovt::Line& l : k.captured.lines)
        found = found || l.text.find(L"hand-over of 8 bytes where 4 were expected") != std::wstring::npos;
    EXPECT_TRUE(found);
}

/* Both nodes receive from each other: neither ever sends. */
int32_t genReceivesFromTheCaptain(GridFunctionSlots* t) {
    int32_t v = 0;
    return t->recv(&v, 1, t->typeInt32, 0, 0, t->commWorld, nullptr) == QOV_OK ? 0 : 1;
}
int32_t cpnReceivesFromTheGeneral(GridFunctionSlots* t) {
    int32_t v = 0;
    return t->recv(&v, 1, t->typeInt32, 1, 0, t->commWorld, nullptr) == QOV_OK ? 0 : 1;
}

/*
** Two nodes that wait for each other give up together once the run's
** deadline has passed, also when it is set while they already wait, and
** the journal says why; a deadline of 0 sets none.
*/
TEST(GridLocal, NodesThatWaitForEachOtherGiveUpAtTheRunsDeadline) {
    qovt::Kernel k;
    gGeneral = genReceivesFromTheCaptain;
    gCaptain = cpnReceivesFromTheGeneral;
    QovgGridEntries e{testSetup, testInit, testMain};
    QovgLocalRun* run = nullptr;
    ASSERT_EQ(qovg_local_start(k.h, &e, nullptr, nullptr, nullptr, nullptr, nullptr, &run), QOV_OK);
    qovg_local_set_deadline(run, 0);
    Results r;
    EXPECT_EQ(qovg_local_wait(run, 100, &r.general, &r.captain), QOV_S_TIMEOUT) << "no deadline: both still wait";
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    qovg_local_set_deadline(run, now + 200);
    ASSERT_EQ(qovg_local_wait(run, kBoundMs, &r.general, &r.captain), QOV_OK);
    qovg_local_destroy(run);
    EXPECT_EQ(r.general, 1);
    EXPECT_EQ(r.captain, 1);
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"waited for each other past the run's time limit") != std::wstring::npos;
    EXPECT_TRUE(said);
}

TEST(GridLocal, MembersRefuseThreadsThatAreNoNode) {
    qovt::Kernel k;
    QovgGridEntries e{testSetup, testInit, testMain};
    gGeneral = genReturnsEarly;
    gCaptain = cpnReceivesForever;
    QovgLocalRun* run = nullptr;
    ASSERT_EQ(qovg_local_start(k.h, &e, nullptr, nullptr, nullptr, nullptr, nullptr, &run), QOV_OK);
    GridFunctionSlots* t = qovg_local_table(run);
    int32_t v = 0;
    /* the test's thread is neither the General nor the Captain */
    EXPECT_EQ(t->send(&v, 1, t->typeInt32, 0, 0, t->commWorld), QOVG_S_NOTSIDE);
    EXPECT_EQ(t->recv(&v, 1, t->typeInt32, 1, 0, t->commWorld, nullptr), QOVG_S_NOTSIDE);
    EXPECT_EQ(t->backEnd, QOVG_BACKEND_LOCAL);
    EXPECT_EQ(t->generalRank, 1);
    int32_t g = -1, c = -1;
    ASSERT_EQ(qovg_local_wait(run, kBoundMs, &g, &c), QOV_OK);
    qovg_local_destroy(run);
    EXPECT_EQ(qovg_local_start(k.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &run), QOV_S_BADARG);
}

/* ------------------------------------------- client writes before blocking */

/* The blocking call the General makes after writing to the client. */
enum class Blocking { Receive, BroadcastFromCaptain, ReduceToGeneral, AllReduce, AllGather };

Blocking gBlocking = Blocking::Receive;
QovGridChannel* gGeneralChannel = nullptr;
std::atomic<bool> gClientHasRead{false};
std::atomic<bool> gCaptainWaitedOut{false};
constexpr int32_t kClientWord = 8806;
constexpr int64_t kClientReadMs = 5000;     /* bound on the client's read */
constexpr int64_t kCaptainWaitMs = 10000;   /* bound on the Captain waiting for the client */

/* The General: one word to the client, then a call that waits for the Captain. */
int32_t genWritesThenBlocks(GridFunctionSlots* t) {
    if (t->clientWrite(gGeneralChannel, &kClientWord, 4) != QOV_OK) return 1;
    int32_t v = 0, sum = 0, both[2] = {0, 0};
    switch (gBlocking) {
    case Blocking::Receive:
        return t->recv(&v, 1, t->typeInt32, 0, 0, t->commWorld, nullptr) == QOV_OK && v == 5 ? 0 : 1;
    case Blocking::BroadcastFromCaptain:
        return t->bcast(&v, 1, t->typeInt32, 0, t->commWorld) == QOV_OK && v == 5 ? 0 : 1;
    case Blocking::ReduceToGeneral:
        v = 2;
        return t->reduce(&v, &sum, 1, t->typeInt32, t->opSum, 1, t->commWorld) == QOV_OK && sum == 7 ? 0 : 1;
    case Blocking::AllReduce:
        v = 2;
        return t->allreduce(&v, &sum, 1, t->typeInt32, t->opSum, t->commWorld) == QOV_OK && sum == 7 ? 0 : 1;
    case Blocking::AllGather:
        v = 2;
        return t->allgather(&v, 1, t->typeInt32, both, 1, t->typeInt32, t->commWorld) == QOV_OK &&
                       both[0] == 5 && both[1] == 2
                   ? 0
                   : 1;
    }
    return 1;
}

/* The Captain: holds its part back until the client has read the General's word (bounded). */
int32_t cpnWaitsForTheClient(GridFunctionSlots* t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptainWaitMs);
    while (!gClientHasRead.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gCaptainWaitedOut = !gClientHasRead.load();
    int32_t v = 5, sum = 0, both[2] = {0, 0};
    switch (gBlocking) {
    case Blocking::Receive:
        return t->send(&v, 1, t->typeInt32, 1, 0, t->commWorld) == QOV_OK ? 0 : 1;
    case Blocking::BroadcastFromCaptain:
        return t->bcast(&v, 1, t->typeInt32, 0, t->commWorld) == QOV_OK ? 0 : 1;
    case Blocking::ReduceToGeneral:
        return t->reduce(&v, &sum, 1, t->typeInt32, t->opSum, 1, t->commWorld) == QOV_OK ? 0 : 1;
    case Blocking::AllReduce:
        return t->allreduce(&v, &sum, 1, t->typeInt32, t->opSum, t->commWorld) == QOV_OK && sum == 7 ? 0 : 1;
    case Blocking::AllGather:
        return t->allgather(&v, 1, t->typeInt32, both, 1, t->typeInt32, t->commWorld) == QOV_OK ? 0 : 1;
    }
    return 1;
}

void closeGeneralChannel(void* ch) { qovg_channel_close(static_cast<QovGridChannel*>(ch)); }

/*
** A General that writes to the client and then blocks on the Captain lets
** the client read the word before the Captain takes its part: the Captain
** waits for the client, so a word left in the General's buffer would make
** the client's bounded read fail.
*/
TEST(GridLocal, GeneralsClientWritesGoOutBeforeItBlocksOnTheCaptain) {
    struct Case {
        const char* what;
        Blocking call;
    };
    const Case cases[] = {
        {"receive", Blocking::Receive},
        {"broadcast from the Captain", Blocking::BroadcastFromCaptain},
        {"reduce to the General", Blocking::ReduceToGeneral},
        {"all-reduce", Blocking::AllReduce},
        {"all-gather", Blocking::AllGather},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::Kernel k;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        QovgTransport ct{}, gt{};
        ASSERT_EQ(qovh_grid_fd_transport(fds[0], &ct), QOV_OK);
        ASSERT_EQ(qovh_grid_fd_transport(fds[1], &gt), QOV_OK);
        QovGridChannel* client = qovg_channel_over(k.h, &ct, nullptr);
        QovGridChannel* general = qovg_channel_over(k.h, &gt, nullptr);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(general, nullptr);
        client->setOption(client, QOVG_OPT_READ_TIMEOUT, kClientReadMs);
        gBlocking = c.call;
        gGeneralChannel = general;
        gClientHasRead = false;
        gCaptainWaitedOut = false;
        gGeneral = genWritesThenBlocks;
        gCaptain = cpnWaitsForTheClient;
        QovgGridEntries e{testSetup, testInit, testMain};
        QovgLocalRun* run = nullptr;
        ASSERT_EQ(qovg_local_start(k.h, &e, general, general, nullptr, closeGeneralChannel, general, &run),
                  QOV_OK);
        int32_t word = 0;
        EXPECT_EQ(client->read(client, &word, 4, nullptr), QOV_OK);
        EXPECT_EQ(word, kClientWord);
        gClientHasRead = true;
        Results r;
        ASSERT_EQ(qovg_local_wait(run, kBoundMs, &r.general, &r.captain), QOV_OK);
        qovg_local_destroy(run);
        EXPECT_EQ(r.general, 0);
        EXPECT_EQ(r.captain, 0);
        EXPECT_FALSE(gCaptainWaitedOut.load());
        general->destroy(general);
        client->destroy(client);
    }
}

}  // namespace
