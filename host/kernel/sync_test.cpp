/*
** Tests of kernel events, qovWait and locks.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

// Exercises the kernel's synchronisation calls through function pointers on its handle, events and
// locks. Each test builds its own kernel first and its events or locks after it, then drives them
// from the test thread and, where contention matters, from helper threads. Events carry a posted
// flag and a 32-bit value that stay until a reset; waits watch sets of them, while locks are tied
// to the thread that acquired them. Helper threads are joined before the objects they use are
// destroyed.
constexpr int64_t kBound = 10000; /* ms: every wait that should succeed is bounded by this */

// Owns n events of one kernel for the length of a scope. Declare it after the kernel, so that
// reverse destruction order destroys the events while their kernel still exists.
struct Events {
    QOVHandle* h;
    std::vector<QOVEvent*> ev;
    // Slots start as null, so after a failed create the destructor skips any slot still null
    // instead of calling through it.
    Events(QOVHandle* handle, int n) : h(handle), ev(static_cast<size_t>(n), nullptr) {
        for (auto& e : ev) EXPECT_EQ(h->qovEventCreate(h, nullptr, &e), QOV_OK);
    }
    ~Events() {
        for (auto* e : ev) {
            if (e != nullptr) {
                EXPECT_EQ(e->destroy(e), QOV_OK);
            }
        }
    }
};

TEST(KernelEvent, PostTestReadReset) {
    qovt::Kernel k;
    Events es(k.h, 1);
    QOVEvent* e = es.ev[0];
    EXPECT_EQ(e->test(e), 0);
    EXPECT_EQ(e->read(e), 0);
    // An event that was never posted also reads 0, so only test() tells a posted 0 from no post.
    // The extremes show that no value is reserved as a marker. There is no reset between rounds,
    // so from 7 on each post lands on an event already posted.
    for (int32_t v : {0, 7, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(v);
        ASSERT_EQ(e->post(e, v), QOV_OK);
        EXPECT_EQ(e->test(e), 1);
        EXPECT_EQ(e->read(e), v);
        EXPECT_EQ(e->read(e), v) << "reading does not consume the post";
    }
    ASSERT_EQ(e->post(e, 3), QOV_OK);
    ASSERT_EQ(e->post(e, 5), QOV_OK);
    EXPECT_EQ(e->read(e), 5) << "a second post replaces the value";
    ASSERT_EQ(e->reset(e), QOV_OK);
    EXPECT_EQ(e->test(e), 0);
    EXPECT_EQ(e->read(e), 0);
}

TEST(KernelEvent, CreateChecksParameters) {
    qovt::Kernel k;
    QOVEventParams zero{};
    QOVEvent* e = nullptr;
    ASSERT_EQ(k.h->qovEventCreate(k.h, &zero, &e), QOV_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->destroy(e), QOV_OK);

    QOVEventParams dirty{};
    dirty.reserved[31] = 1;
    // Start from a non-null pointer, so that the null check below proves the refused call cleared
    // the output itself.
    e = reinterpret_cast<QOVEvent*>(&dirty);
    EXPECT_EQ(k.h->qovEventCreate(k.h, &dirty, &e), QOV_S_BADARG);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(k.h->qovEventCreate(k.h, nullptr, nullptr), QOV_S_BADARG);
}

TEST(KernelWait, AllOfThreeReturnsOnlyWhenEveryOneIsPosted) {
    qovt::Kernel k;
    Events es(k.h, 3);
    int32_t idx = 99;
    ASSERT_EQ(es.ev[0]->post(es.ev[0], 1), QOV_OK);
    ASSERT_EQ(es.ev[2]->post(es.ev[2], 3), QOV_OK);
    EXPECT_EQ(k.h->qovWait(k.h, nullptr, 3, es.ev.data(), &idx, QOV_WAIT_ALL, 30), QOV_S_TIMEOUT)
        << "two of three posted must not satisfy a wait for all";
    // Clear both early posts; left standing, they would let the second wait succeed after event 1
    // alone.
    es.ev[0]->reset(es.ev[0]);
    es.ev[2]->reset(es.ev[2]);

    std::vector<std::thread> posters;
    // i is captured by value because the loop changes it while the threads run; each thread posts
    // 10, 11 or 12 to its own event.
    for (int i = 0; i < 3; ++i)
        posters.emplace_back([&, i] { es.ev[i]->post(es.ev[i], 10 + i); });
    EXPECT_EQ(k.h->qovWait(k.h, nullptr, 3, es.ev.data(), &idx, QOV_WAIT_ALL, kBound), QOV_OK);
    for (auto& t : posters) t.join();
    // A satisfied wait for all reports index 0, which replaces the 99 set at the start.
    EXPECT_EQ(idx, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(es.ev[i]->read(es.ev[i]), 10 + i);
}

TEST(KernelWait, AllOfManyEventsPostedOneByOne) {
    qovt::Kernel k;
    Events es(k.h, 20);
    std::thread poster([&] {
        for (auto* e : es.ev) e->post(e, 0);
    });
    // Passes the caller's own thread record where the other tests pass null, and no index output;
    // both are accepted.
    EXPECT_EQ(k.h->qovWait(k.h, k.h->qovThreadSelf(k.h), 20, es.ev.data(), nullptr, QOV_WAIT_ALL, kBound),
              QOV_OK);
    poster.join();
}

TEST(KernelWait, AResetTakesItsPostBackOutOfAWaitForAll) {
    qovt::Kernel k;
    for (int round = 0; round < 20; ++round) {
        Events es(k.h, 2);
        // last tells the waiter whether the final post has been started; early records a wait that
        // failed or returned before that.
        std::atomic<bool> last{false};
        std::atomic<bool> early{false};
        std::thread waiter([&] {
            const QovStatus st = k.h->qovWait(k.h, nullptr, 2, es.ev.data(), nullptr, QOV_WAIT_ALL, kBound);
            early = st != QOV_OK || !last.load();
        });
        /* the two are never posted at the same time until the last post, whatever the waiter has seen */
        es.ev[0]->post(es.ev[0], 1);
        es.ev[0]->reset(es.ev[0]);
        es.ev[1]->post(es.ev[1], 2);
        // Must be set before the final post: the waiter may wake at once and read it, and a
        // correct wake-up would otherwise count as early.
        last = true;
        // Only now are both events posted. A wait that had ticked off event 0 at its first post,
        // value 1, would already have been satisfied by the post to event 1.
        es.ev[0]->post(es.ev[0], 3);
        waiter.join();
        EXPECT_FALSE(early.load()) << "round " << round;
    }
}

/*
** Two threads answer each other through two events many times, now at
** once and now after a pause that sends the other's wait to sleep: every
** post must wake its waiter (a lost one ends the wait at the bound), and
** a reset must not leave an old post behind for the next wait. The first
** failure ends both loops.
*/
TEST(KernelWait, APingPongLosesNoPostAndKeepsNoStaleOne) {
    qovt::Kernel k;
    Events es(k.h, 2);
    QOVEvent* ping = es.ev[0];
    QOVEvent* pong = es.ev[1];
    constexpr int32_t kRounds = 20000;
    std::atomic<int32_t> failures{0};
    std::thread answer([&] {
        for (int32_t i = 1; i <= kRounds && failures.load() == 0; ++i) {
            // Checking the value as well as the status catches a stale post: in round 5 a leftover
            // ping would read 4.
            if (k.h->qovWait(k.h, nullptr, 1, &ping, nullptr, QOV_WAIT_ALL, kBound) != QOV_OK || ping->read(ping) != i)
                ++failures;
            // Reset before answering. Once pong is posted the other thread may post the next ping,
            // and a later reset would wipe that one out.
            ping->reset(ping);
            // The two pauses fall on multiples of 97 here and 89 in the other loop, so they
            // coincide only in rounds 8633 and 17266; otherwise one side at a time is late.
            if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            pong->post(pong, i);
        }
    });
    for (int32_t i = 1; i <= kRounds && failures.load() == 0; ++i) {
        ping->post(ping, i);
        if (i % 89 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (k.h->qovWait(k.h, nullptr, 1, &pong, nullptr, QOV_WAIT_ALL, kBound) != QOV_OK || pong->read(pong) != i)
            ++failures;
        // Reset before the next ping, for the same reason: the answer to that ping could otherwise
        // be erased.
        pong->reset(pong);
    }
    answer.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(KernelWait, AnyGivesTheFirstPostedIndex) {
    qovt::Kernel k;
    Events es(k.h, 3);
    int32_t idx = -5;
    std::thread poster([&] { es.ev[2]->post(es.ev[2], -1); });
    ASSERT_EQ(k.h->qovWait(k.h, nullptr, 3, es.ev.data(), &idx, QOV_WAIT_ANY, kBound), QOV_OK);
    poster.join();
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(es.ev[2]->read(es.ev[2]), -1);

    // Event 2 is still posted from the first half, so events 1 and 2 are both ready, and the
    // answer is 1 although 2 was posted earlier.
    es.ev[1]->post(es.ev[1], 0);
    ASSERT_EQ(k.h->qovWait(k.h, nullptr, 3, es.ev.data(), &idx, QOV_WAIT_ANY, kBound), QOV_OK);
    EXPECT_EQ(idx, 1) << "the lowest posted index is reported";
}

TEST(KernelWait, TimesOutOnAnUnpostedEvent) {
    qovt::Kernel k;
    Events es(k.h, 2);
    for (int32_t mode : {QOV_WAIT_ANY, QOV_WAIT_ALL}) {
        // 7 is neither a valid index for two events nor the expected -1, so the check shows that a
        // time-out writes the output.
        int32_t idx = 7;
        EXPECT_EQ(k.h->qovWait(k.h, nullptr, 2, es.ev.data(), &idx, mode, 20), QOV_S_TIMEOUT) << mode;
        EXPECT_EQ(idx, -1);
    }
}

TEST(KernelWait, RejectsBadArguments) {
    qovt::Kernel k;
    Events es(k.h, 2);
    QOVEvent* withNull[2] = {es.ev[0], nullptr};
    // Memory that is not an event, to show that the wait checks what a pointer refers to and not
    // just that it is non-null.
    QOVEvent* foreign[1] = {reinterpret_cast<QOVEvent*>(&k.captured)};
    QOVThread* notAThread = reinterpret_cast<QOVThread*>(es.ev[1]);
    // Each row spoils one argument and keeps the rest valid. No event is posted, so a row that
    // slipped past the checks could not pass as a success.
    struct Case {
        const char* what;
        QOVThread* self;
        int32_t n;
        QOVEvent** events;
        int32_t flags;
        int64_t timeout;
    } cases[] = {
        {"no events", nullptr, 0, es.ev.data(), QOV_WAIT_ALL, 10},
        {"negative count", nullptr, -1, es.ev.data(), QOV_WAIT_ALL, 10},
        {"null list", nullptr, 2, nullptr, QOV_WAIT_ALL, 10},
        {"null event in list", nullptr, 2, withNull, QOV_WAIT_ANY, 10},
        {"foreign record", nullptr, 1, foreign, QOV_WAIT_ANY, 10},
        {"unknown mode", nullptr, 2, es.ev.data(), 2, 10},
        {"negative time-out", nullptr, 2, es.ev.data(), QOV_WAIT_ALL, -1},
        {"self not a thread", notAThread, 2, es.ev.data(), QOV_WAIT_ALL, 10},
    };
    for (const Case& c : cases) {
        int32_t idx = 0;
        EXPECT_EQ(k.h->qovWait(k.h, c.self, c.n, c.events, &idx, c.flags, c.timeout), QOV_S_BADARG)
            << c.what;
    }
}

TEST(KernelWait, EventsOfAnotherKernelAreRejected) {
    qovt::Kernel k1, k2;
    Events es(k2.h, 1);
    // Posted beforehand, so that a kernel accepting the event would return at once with success;
    // the refusal can then only come from the event's owner.
    es.ev[0]->post(es.ev[0], 0);
    EXPECT_EQ(k1.h->qovWait(k1.h, nullptr, 1, es.ev.data(), nullptr, QOV_WAIT_ANY, 10), QOV_S_BADARG);
}

/* ----------------------------------------------------------------- Locks */

QOVLock* makeLock(QOVHandle* h, uint8_t readerWriter) {
    QOVLockParams p{};
    p.kind = 1;
    p.readerWriter = readerWriter;
    QOVLock* l = nullptr;
    EXPECT_EQ(h->qovLockCreate(h, &p, L"PriceLock", &l), QOV_OK);
    return l;
}

/* Run f on another thread and return its result. */
template <typename F>
QovStatus onOtherThread(F f) {
    QovStatus st = 0;
    std::thread t([&] { st = f(); });
    t.join();
    return st;
}

TEST(KernelLock, ExclusiveHoldsKeepFourThreadsApart) {
    qovt::Kernel k;
    QOVLock* l = makeLock(k.h, 1);
    ASSERT_NE(l, nullptr);
    // Deliberately not atomic: the lock alone protects it, and a lost update would leave it below
    // 4 * 20000 = 80000.
    int64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The second argument asks for an exclusive hold and the third for waiting. A
                // thread that fails here stops early, which the final count reveals.
                if (l->acquire(l, 1, 1) != QOV_OK) return;
                // fetch_add returns the earlier value, so anything but 0 means another thread was
                // inside at the same moment.
                if (inside.fetch_add(1) != 0) overlaps++;
                counter = counter + 1;
                inside.fetch_sub(1);
                l->release(l);
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, ReadersShareAndExcludeWriters) {
    qovt::Kernel k;
    QOVLock* l = makeLock(k.h, 1);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->acquire(l, 0, 0), QOV_OK);
    // Must run on another thread, since holds belong to threads. The second reader gives its hold
    // back, so the first reader's is the only one left when the writer tries.
    EXPECT_EQ(onOtherThread([&] {
                  QovStatus st = l->acquire(l, 0, 0);
                  if (st == QOV_OK) st = l->release(l);
                  return st;
              }),
              QOV_OK)
        << "a second reader gets in";
    EXPECT_EQ(onOtherThread([&] { return l->acquire(l, 1, 0); }), QOV_S_TIMEOUT) << "a writer does not";
    ASSERT_EQ(l->release(l), QOV_OK);
    ASSERT_EQ(l->acquire(l, 1, 0), QOV_OK);
    EXPECT_EQ(onOtherThread([&] { return l->acquire(l, 0, 0); }), QOV_S_TIMEOUT)
        << "no reader while a writer holds it";
    ASSERT_EQ(l->release(l), QOV_OK);
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, PlainLockTreatsSharedAsExclusive) {
    qovt::Kernel k;
    QOVLock* l = makeLock(k.h, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->acquire(l, 0, 0), QOV_OK);
    // Both requests are shared, yet the second is refused: with readerWriter 0 the shared flag
    // gives no sharing.
    EXPECT_EQ(onOtherThread([&] { return l->acquire(l, 0, 0); }), QOV_S_TIMEOUT);
    ASSERT_EQ(l->release(l), QOV_OK);
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, WaitingAcquireGetsTheLockOnRelease) {
    qovt::Kernel k;
    QOVLock* l = makeLock(k.h, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->acquire(l, 1, 1), QOV_OK);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (l->acquire(l, 1, 1) == QOV_OK) {
            got = true;
            l->release(l);
        }
    });
    // Holds however far the waiter has come, even if it has not started, because this thread still
    // has the lock.
    EXPECT_FALSE(got.load());
    // Release before the join; the waiter blocks in acquire until then, and the join would never
    // return.
    ASSERT_EQ(l->release(l), QOV_OK);
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, ReleaseOfALockNotHeldIsANoOp) {
    qovt::Kernel k;
    QOVLockParams p{};
    p.kind = 1;
    p.readerWriter = 1;
    QOVLock* l = nullptr;
    ASSERT_EQ(k.h->qovLockCreate(k.h, &p, nullptr, &l), QOV_OK);
    EXPECT_EQ(l->release(l), QOV_OK) << "release right after creation";
    ASSERT_EQ(l->acquire(l, 1, 1), QOV_OK);
    // The call reports success although it changes nothing, so the status proves little; the
    // refused acquire that follows shows the hold survived.
    EXPECT_EQ(onOtherThread([&] { return l->release(l); }), QOV_OK);
    EXPECT_EQ(onOtherThread([&] { return l->acquire(l, 1, 0); }), QOV_S_TIMEOUT)
        << "another thread's release leaves the holder's lock held";
    ASSERT_EQ(l->release(l), QOV_OK);
    EXPECT_EQ(l->release(l), QOV_OK);
    // Surplus releases must not upset the lock's state: it can still be taken and given back by
    // another thread.
    EXPECT_EQ(onOtherThread([&] {
                  QovStatus st = l->acquire(l, 1, 0);
                  if (st == QOV_OK) st = l->release(l);
                  return st;
              }),
              QOV_OK);
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, NestedExclusiveAndHeldDestroyAreRefused) {
    qovt::Kernel k;
    QOVLock* l = makeLock(k.h, 1);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->acquire(l, 1, 1), QOV_OK);
    // Asked to wait, yet it must return at once with an error, as the only thread able to release
    // the lock is the one asking.
    EXPECT_EQ(l->acquire(l, 1, 1), QOV_S_BADARG) << "nesting would deadlock";
    EXPECT_EQ(l->destroy(l), QOV_S_BADARG) << "a held lock is kept";
    ASSERT_EQ(l->release(l), QOV_OK);
    // The refused destroy left the lock usable, so the same lock serves for the shared case.
    ASSERT_EQ(l->acquire(l, 0, 1), QOV_OK);
    EXPECT_EQ(l->destroy(l), QOV_S_BADARG) << "a shared hold counts as held";
    ASSERT_EQ(l->release(l), QOV_OK);
    EXPECT_EQ(l->destroy(l), QOV_OK);
}

TEST(KernelLock, CreateChecksParameters) {
    qovt::Kernel k;
    QOVLock* l = nullptr;
    ASSERT_EQ(k.h->qovLockCreate(k.h, nullptr, L"plain", &l), QOV_OK);
    ASSERT_EQ(l->acquire(l, 0, 0), QOV_OK);
    EXPECT_EQ(onOtherThread([&] { return l->acquire(l, 0, 0); }), QOV_S_TIMEOUT)
        << "null parameters give an exclusive lock";
    l->release(l);
    EXPECT_EQ(l->destroy(l), QOV_OK);

    // The first two rows have a wrong kind, 0 and 2, with a valid readerWriter; the last has the
    // valid kind 1 with a readerWriter beyond 0 and 1.
    struct Case {
        uint8_t kind, rw;
    } bad[] = {{0, 1}, {2, 0}, {1, 2}};
    for (const Case& c : bad) {
        QOVLockParams p{};
        p.kind = c.kind;
        p.readerWriter = c.rw;
        // Non-null on purpose, so that a refused create is seen to clear the output.
        l = reinterpret_cast<QOVLock*>(&p);
        EXPECT_EQ(k.h->qovLockCreate(k.h, &p, nullptr, &l), QOV_S_BADARG) << int(c.kind) << "," << int(c.rw);
        EXPECT_EQ(l, nullptr);
    }
    EXPECT_EQ(k.h->qovLockCreate(k.h, nullptr, nullptr, nullptr), QOV_S_BADARG);
}

}  // namespace
