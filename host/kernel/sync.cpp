/*
** Kernel events, waits and locks: qovEventCreate, qovWait and qovLockCreate
** of the handle and the operations of the records they hand out. Used by the
** one-process grid, the pricing and statistics thread pools, the trace-back
** writer and the host's own thread service. Each event keeps its own state
** and lock; a wait polls briefly (a long spin or yielding the processor
** slows the hand-overs of a loaded machine), then sleeps on one countdown
** word that the posts of its events bring to zero, so a fork-join over n
** threads costs one wake-up on each side and no allocation.
*/
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <thread>

#include "kernel_impl.h"

namespace {

constexpr uint32_t kEventTag = 0x746e7665u; /* bytes "evnt" */
constexpr uint32_t kLockTag  = 0x6b636f6cu; /* bytes "lock" */
constexpr uint32_t kThreadTag = 0x64726874u; /* bytes "thrd": checked on qovWait's thread argument */
constexpr uint32_t kDeadTag  = 0x64616564u; /* bytes "dead": stamped on a destroyed record */
constexpr int32_t  kSpins    = 64;          /* polls of a wait before it sleeps */
constexpr uint64_t kPostedBit = uint64_t{1} << 32; /* in an event's state word, above the value */
constexpr int32_t  kInline   = 64;          /* events a wait handles without allocating */

struct Waiter;
struct EventImpl;
struct LockImpl;

/* A waiter's entry on the wait-list of one event; guarded by that event's mutex. */
struct WaitLink {
    Waiter*   waiter;    /* the waiting call */
    WaitLink* prev;      /* neighbours on the event's wait-list */
    WaitLink* next;
    bool      counted;   /* this event's post is in the waiter's countdown */
};

/*
** One qovWait call in progress; lives on the waiting thread's stack. The
** countdown starts at the number of posts still needed (n for all, 1 for
** any); a post of a listed event lowers it, a reset raises it again, and
** the waiter sleeps on it until it reaches 0 or below.
*/
struct Waiter {
    std::atomic<int32_t> remaining;
};

/*
** An event: the record first, then its state. Posted and value change
** together in one word, without a lock; the mutex guards the wait-list,
** which a post or a reset visits only when a waiter is listed. Each event
** starts a cache line of its own: the two sides of a hand-over poll and
** post neighbouring events.
*/
struct alignas(64) EventImpl {
    QOVEvent rec;                /* first: the record's address is the event's */
    QovhSync* sync;              /* owning module state */
    std::mutex mu;               /* guards the wait-list and the links' counted marks */
    std::atomic<uint64_t> state; /* kPostedBit while posted and not reset since, with the last post's value below */
    std::atomic<int32_t> listed; /* waiters on the wait-list (changed under the mutex, read without it) */
    WaitLink* waiters;           /* head of the wait-list */
    EventImpl* prevLive;         /* neighbours on the module's list of live events (sync->mu) */
    EventImpl* nextLive;
};

/* A lock: the record first, then its state (guarded by its own mutex). */
struct LockImpl {
    QOVLock         rec;            /* first */
    QovhSync*       sync;           /* owning module state */
    std::mutex      mu;             /* guards the fields below */
    std::condition_variable cv;     /* signalled on every release */
    bool            readerWriter;   /* shared acquisition allowed */
    bool            writer;         /* held exclusively */
    std::thread::id owner;          /* the exclusive holder */
    int32_t         readers;        /* shared holders */
    int32_t         writersWaiting; /* exclusive acquirers blocked; new readers wait behind them */
    int32_t         waiting;        /* acquirers blocked of any kind */
    QOVChar*        name;           /* NUL-terminated copy of the creation name */
    LockImpl*       prevLive;       /* neighbours on the module's list of live locks */
    LockImpl*       nextLive;
};

}  // namespace

/* The module's state, one per kernel. */
struct QovhSync {
    std::mutex mu;          /* guards the live lists */
    EventImpl* events;      /* live events (freed at uninstall if their owners did not) */
    LockImpl*  locks;       /* live locks */
};

namespace {

EventImpl* eventOf(QOVEvent* e) {
    if (e == nullptr || e->tag != kEventTag) return nullptr;
    return reinterpret_cast<EventImpl*>(e);
}

LockImpl* lockOf(QOVLock* l) {
    if (l == nullptr || l->tag != kLockTag) return nullptr;
    return reinterpret_cast<LockImpl*>(l);
}

/* Put o (an event or a lock) at the head of the live list *head; caller holds sync->mu. */
template <typename T>
void linkLive(T* o, T** head) {
    o->nextLive = *head;
    if (*head != nullptr) (*head)->prevLive = o;
    *head = o;
}

/* Take o off the live list *head and mark its record dead; caller holds sync->mu. */
template <typename T>
void unlinkLive(T* o, T** head) {
    if (o->prevLive != nullptr) o->prevLive->nextLive = o->nextLive;
    else *head = o->nextLive;
    if (o->nextLive != nullptr) o->nextLive->prevLive = o->prevLive;
    o->rec.tag = kDeadTag;
}

/* Caller holds e->mu. */
void unlinkWait(EventImpl* e, WaitLink* w) {
    if (w->prev != nullptr) w->prev->next = w->next; else e->waiters = w->next;
    if (w->next != nullptr) w->next->prev = w->prev;
    w->prev = w->next = nullptr;
}

void futexWake(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

/* Sleeps while *word holds expected, at most rel (null: no limit). */
void futexWait(std::atomic<int32_t>* word, int32_t expected, const struct timespec* rel) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, rel, nullptr, 0);
}

/* One post counted into a waiter; the caller holds the event's mutex, so the waiter is still there. */
void countPost(WaitLink* w) {
    w->counted = true;
    if (w->waiter->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) futexWake(&w->waiter->remaining);
}

/* ================================================================ Events */

/* Remove the event from the live list and free it; caller holds sync->mu. */
void freeEventLocked(EventImpl* e) {
    unlinkLive(e, &e->sync->events);
    delete e;
}

/*
** Destroy an event. An event that a qovWait is still waiting on is not
** destroyed (QOV_S_BADARG), so the waiter never touches freed memory.
*/
QovStatus eventDestroy(QOVEvent* ev) {
    EventImpl* e = eventOf(ev);
    if (e == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(e->sync->mu);
    {
        std::lock_guard<std::mutex> ge(e->mu);
        if (e->waiters != nullptr) return QOV_S_BADARG;
    }
    freeEventLocked(e);
    return QOV_OK;
}

bool postedIn(uint64_t state) { return (state & kPostedBit) != 0; }

/*
** The listed waiters' counts brought to the event's state as it is now:
** each counts a post while the event is posted and none after a reset.
** A post or a reset that saw a waiter listed calls it under the mutex;
** since it looks at the state again, a post and a reset that cross leave
** every waiter as the later of the two says.
*/
void syncWaiters(EventImpl* e) {
    std::lock_guard<std::mutex> g(e->mu);
    const bool posted = postedIn(e->state.load(std::memory_order_seq_cst));
    for (WaitLink* w = e->waiters; w != nullptr; w = w->next) {
        if (posted && !w->counted) {
            countPost(w);
        } else if (!posted && w->counted) {
            w->counted = false;
            w->waiter->remaining.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

/*
** Post value: the event stays posted until reset; a second post replaces
** the value. The state word changes first, then the listed count is read:
** a waiter that registers meanwhile finds the post itself (sleepUntilCounted).
*/
QovStatus eventPost(QOVEvent* ev, int32_t value) {
    EventImpl* e = eventOf(ev);
    if (e == nullptr) return QOV_S_BADARG;
    const uint64_t was = e->state.exchange(kPostedBit | static_cast<uint32_t>(value), std::memory_order_seq_cst);
    if (!postedIn(was) && e->listed.load(std::memory_order_seq_cst) != 0) syncWaiters(e);
    return QOV_OK;
}

/* 1 when posted, else 0 (also for a null or foreign record). */
int32_t eventTest(QOVEvent* ev) {
    EventImpl* e = eventOf(ev);
    if (e == nullptr) return 0;
    return postedIn(e->state.load(std::memory_order_acquire)) ? 1 : 0;
}

/* The value of the last post while posted; 0 when not posted. */
int32_t eventRead(QOVEvent* ev) {
    EventImpl* e = eventOf(ev);
    if (e == nullptr) return 0;
    const uint64_t st = e->state.load(std::memory_order_acquire);
    return postedIn(st) ? static_cast<int32_t>(static_cast<uint32_t>(st)) : 0;
}

/* Not posted any more; a waiter that had counted this event's post needs it again. */
QovStatus eventReset(QOVEvent* ev) {
    EventImpl* e = eventOf(ev);
    if (e == nullptr) return QOV_S_BADARG;
    const uint64_t was = e->state.exchange(0, std::memory_order_seq_cst);
    if (postedIn(was) && e->listed.load(std::memory_order_seq_cst) != 0) syncWaiters(e);
    return QOV_OK;
}

/*
** qovEventCreate (+120): a new event, not posted. The parameters may be
** null or 32 zero bytes; any non-zero byte is QOV_S_BADARG.
*/
QovStatus qovEventCreate(QOVHandle* h, const QOVEventParams* p, QOVEvent** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (h == nullptr || qovhK(h)->sync == nullptr) return QOV_S_BADARG;
    if (p != nullptr) {
        for (uint8_t b : p->reserved)
            if (b != 0) return QOV_S_BADARG;
    }
    QovhSync* s = qovhK(h)->sync;
    EventImpl* e = new (std::nothrow) EventImpl{};
    if (e == nullptr) return QOV_S_NOMEM;
    e->rec.tag = kEventTag;
    e->rec.host = e;
    e->rec.destroy = eventDestroy;
    e->rec.post = eventPost;
    e->rec.test = eventTest;
    e->rec.read = eventRead;
    e->rec.reset = eventReset;
    e->sync = s;
    {
        std::lock_guard<std::mutex> g(s->mu);
        linkLive(e, &s->events);
    }
    *out = &e->rec;
    return QOV_OK;
}

/* Index of the first posted event, -1 when none. */
int32_t firstPosted(EventImpl** evs, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (postedIn(evs[i]->state.load(std::memory_order_acquire))) return i;
    return -1;
}

bool allPosted(EventImpl** evs, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!postedIn(evs[i]->state.load(std::memory_order_acquire))) return false;
    return true;
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/*
** Sleep until the waiter's countdown reaches 0: register on every event
** (counting those already posted), sleep on the countdown, unregister.
** Returns false when the deadline passed first.
*/
bool sleepUntilCounted(EventImpl** evs, WaitLink* links, int32_t n, bool all, int64_t timeoutMs) {
    Waiter w;
    w.remaining.store(all ? n : 1, std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) {
        std::lock_guard<std::mutex> g(evs[i]->mu);
        links[i] = WaitLink{&w, nullptr, evs[i]->waiters, false};
        if (evs[i]->waiters != nullptr) evs[i]->waiters->prev = &links[i];
        evs[i]->waiters = &links[i];
        /* listed before the state is looked at: a post or reset either sees the waiter or is seen by it */
        evs[i]->listed.fetch_add(1, std::memory_order_seq_cst);
        if (postedIn(evs[i]->state.load(std::memory_order_seq_cst))) {
            links[i].counted = true;
            w.remaining.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = true;
    for (;;) {
        const int32_t left = w.remaining.load(std::memory_order_acquire);
        if (left <= 0) break;
        if (timeoutMs == 0) {
            futexWait(&w.remaining, left, nullptr);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            done = false;
            break;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        struct timespec rel{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        futexWait(&w.remaining, left, &rel);
    }
    for (int32_t i = 0; i < n; ++i) {
        std::lock_guard<std::mutex> g(evs[i]->mu);
        unlinkWait(evs[i], &links[i]);
        evs[i]->listed.fetch_sub(1, std::memory_order_seq_cst);
    }
    return done || w.remaining.load(std::memory_order_acquire) <= 0;
}

/*
** qovWait (+128): wait until one (QOV_WAIT_ANY) or all (QOV_WAIT_ALL) of n
** events are posted, at most timeoutMs milliseconds (0: no limit). self is
** the caller's thread record; null means the caller's record from
** qovThreadSelf. *outIndex (may be null) receives the index of the first
** posted event, for ALL the index of the first event of the list (0).
** Returns 0 when satisfied, QOV_S_TIMEOUT when the time ran out,
** QOV_S_BADARG for n <= 0, a null or foreign event, an unknown mode, a
** negative time-out, or a self that is not a thread record. Up to 64
** events are waited on without allocating.
*/
QovStatus qovWait(QOVHandle* h, QOVThread* self, int32_t n, QOVEvent** events,
                  int32_t* outIndex, int32_t flags, int64_t timeoutMs) {
    if (outIndex != nullptr) *outIndex = -1;
    if (h == nullptr || qovhK(h)->sync == nullptr) return QOV_S_BADARG;
    if (n <= 0 || events == nullptr) return QOV_S_BADARG;
    if (flags != QOV_WAIT_ANY && flags != QOV_WAIT_ALL) return QOV_S_BADARG;
    if (timeoutMs < 0) return QOV_S_BADARG;
    if (self == nullptr && h->qovThreadSelf != nullptr) self = h->qovThreadSelf(h);
    if (self != nullptr && self->tag != kThreadTag) return QOV_S_BADARG;
    QovhSync* s = qovhK(h)->sync;

    EventImpl* inlineEvs[kInline];
    WaitLink inlineLinks[kInline];
    EventImpl** evs = inlineEvs;
    WaitLink* links = inlineLinks;
    if (n > kInline) {
        evs = new (std::nothrow) EventImpl*[static_cast<size_t>(n)];
        links = new (std::nothrow) WaitLink[static_cast<size_t>(n)];
        if (evs == nullptr || links == nullptr) {
            delete[] evs;
            delete[] links;
            return QOV_S_NOMEM;
        }
    }
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
        evs[i] = eventOf(events[i]);
        if (evs[i] == nullptr || evs[i]->sync != s) st = QOV_S_BADARG;
    }
    if (st == QOV_OK) {
        const bool all = flags == QOV_WAIT_ALL;
        auto satisfied = [&] { return all ? allPosted(evs, n) : firstPosted(evs, n) >= 0; };
        bool ok = false;
        for (int32_t spin = 0; spin < kSpins && !ok; ++spin) {
            ok = satisfied();
            if (!ok) cpuRelax();
        }
        if (!ok && !sleepUntilCounted(evs, links, n, all, timeoutMs)) st = QOV_S_TIMEOUT;
        if (st == QOV_OK && outIndex != nullptr) *outIndex = all ? 0 : firstPosted(evs, n);
    }
    if (evs != inlineEvs) {
        delete[] evs;
        delete[] links;
    }
    return st;
}

/* ================================================================= Locks */

void freeLockLocked(LockImpl* l) {
    unlinkLive(l, &l->sync->locks);
    delete[] l->name;
    delete l;
}

/*
** Destroy a lock. A lock that is held or that someone waits for is kept
** and QOV_S_BADARG returned, so its holder can still release it.
*/
QovStatus lockDestroy(QOVLock* rec) {
    LockImpl* l = lockOf(rec);
    if (l == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> gs(l->sync->mu);
    {
        std::lock_guard<std::mutex> g(l->mu);
        if (l->writer || l->readers > 0 || l->waiting > 0) return QOV_S_BADARG;
    }
    freeLockLocked(l);
    return QOV_OK;
}

/*
** acquire(l, exclusive, wait): exclusive 0 takes a shared hold when the lock
** is a reader/writer lock (an exclusive one otherwise). wait 0 returns
** QOV_S_TIMEOUT at once when the lock is busy; otherwise it blocks without
** limit. Readers queue behind waiting writers so writers are not starved.
** Locks do not nest: an exclusive holder asking again gets QOV_S_BADARG
** rather than a deadlock.
*/
QovStatus lockAcquire(QOVLock* rec, int32_t exclusive, int32_t wait) {
    LockImpl* l = lockOf(rec);
    if (l == nullptr) return QOV_S_BADARG;
    const bool shared = exclusive == 0 && l->readerWriter;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(l->mu);
    if (l->writer && l->owner == me) return QOV_S_BADARG;
    auto available = [&] {
        return shared ? (!l->writer && l->writersWaiting == 0) : (!l->writer && l->readers == 0);
    };
    if (!available()) {
        if (wait == 0) return QOV_S_TIMEOUT;
        ++l->waiting;
        if (!shared) ++l->writersWaiting;
        l->cv.wait(g, available);
        if (!shared) --l->writersWaiting;
        --l->waiting;
    }
    if (shared) {
        ++l->readers;
    } else {
        l->writer = true;
        l->owner = me;
    }
    return QOV_OK;
}

/*
** release(l): gives back the caller's exclusive hold, else one shared hold.
** A lock that the caller does not hold (never taken, or held exclusively by
** another thread) is left alone and 0 returned, so a release right after
** creation is harmless.
*/
QovStatus lockRelease(QOVLock* rec) {
    LockImpl* l = lockOf(rec);
    if (l == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(l->mu);
    if (l->writer) {
        if (l->owner != std::this_thread::get_id()) return QOV_OK;
        l->writer = false;
        l->owner = std::thread::id();
    } else if (l->readers > 0) {
        --l->readers;
    } else {
        return QOV_OK;
    }
    l->cv.notify_all();
    return QOV_OK;
}

/*
** qovLockCreate (+152): a new lock, not held. p (may be null: a plain
** exclusive lock) has kind 1 and readerWriter 0 or 1; name may be null.
*/
QovStatus qovLockCreate(QOVHandle* h, const QOVLockParams* p, const QOVChar* name, QOVLock** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (h == nullptr || qovhK(h)->sync == nullptr) return QOV_S_BADARG;
    if (p != nullptr && (p->kind != 1 || p->readerWriter > 1)) return QOV_S_BADARG;
    QovhSync* s = qovhK(h)->sync;
    LockImpl* l = new (std::nothrow) LockImpl{};
    if (l == nullptr) return QOV_S_NOMEM;
    const size_t len = name == nullptr ? 0 : wcslen(name);
    l->name = new (std::nothrow) QOVChar[len + 1];
    if (l->name == nullptr) {
        delete l;
        return QOV_S_NOMEM;
    }
    if (len > 0) memcpy(l->name, name, len * sizeof(QOVChar));
    l->name[len] = 0;
    l->rec.tag = kLockTag;
    l->rec.host = l;
    l->rec.destroy = lockDestroy;
    l->rec.acquire = lockAcquire;
    l->rec.release = lockRelease;
    l->sync = s;
    l->readerWriter = p != nullptr && p->readerWriter == 1;
    {
        std::lock_guard<std::mutex> g(s->mu);
        linkLive(l, &s->locks);
    }
    *out = &l->rec;
    return QOV_OK;
}

}  // namespace

/* ================================================================ Module */

QovStatus qovh_sync_install(QovhKernel* k) {
    QovhSync* s = new (std::nothrow) QovhSync{};
    if (s == nullptr) return QOV_S_NOMEM;
    k->sync = s;
    k->h.qovEventCreate = qovEventCreate;
    k->h.qovWait = qovWait;
    k->h.qovLockCreate = qovLockCreate;
    return QOV_OK;
}

/* Frees the events and locks their owners left behind. */
void qovh_sync_uninstall(QovhKernel* k) {
    QovhSync* s = k->sync;
    if (s == nullptr) return;
    k->h.qovEventCreate = nullptr;
    k->h.qovWait = nullptr;
    k->h.qovLockCreate = nullptr;
    {
        std::lock_guard<std::mutex> g(s->mu);
        while (s->events != nullptr) freeEventLocked(s->events);
        while (s->locks != nullptr) freeLockLocked(s->locks);
    }
    k->sync = nullptr;
    delete s;
}
