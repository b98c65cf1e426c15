/*
** One-process back end of the grid table: the General (rank 1) and one
** Captain (rank 0) on two host threads, every send, receive and broadcast
** between them carried through one hand-over block guarded by four events.
** A side that gives up posts -1 and throws qovg::GiveUp, which the host
** wrappers at the top of gridinit and gridmain catch. Started by the
** client channel's start operation (gridchannel.cpp) and by benchmarks.
*/
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gridhost.h"
#include "hostutil.h"

/* The hand-over block and the run around it. */
struct QovgLocalRun {
    /* ---- the hand-over block, in the order the system's layer knows it */
    QOVThread*  generalThread;     /* the General's host thread */
    QOVThread*  captainThread;     /* the Captain's host thread "ostrelThread" */
    QOVEvent*   captainEnd;        /* posted by the host when the Captain thread ends */
    void*       hostArg;           /* the General's host argument, also the Captain's */
    QOVEvent*   upReady;           /* Captain put data for the General (value: bytes) */
    QOVEvent*   upTaken;           /* General copied it (value 0; -1 General gave up) */
    QOVEvent*   downReady;         /* General put data for the Captain (value: bytes) */
    QOVEvent*   downTaken;         /* Captain copied it (value 0; -1 Captain gave up) */
    const void* downData;          /* the General's data being handed over */
    const void* upData;            /* the Captain's data being handed over */
    int32_t     upLength;          /* bytes of the Captain's hand-over, 0 none pending */
    int32_t     downLength;        /* bytes of the General's hand-over, 0 none pending */
    /* ---- the run */
    QOVHandle*        h;           /* kernel */
    QOVJournal*       journal;     /* the run's messages (null: the default journal) */
    GridFunctionSlots table;       /* what gridsetup received */
    QovgGridEntries   entries;     /* the grid extension's entries */
    QOVEvent*         generalEnd;  /* posted when the General thread ends */
    QOVEvent*         startGate;   /* both threads wait for it: posted once both are recorded */
    std::atomic<int32_t> generalGaveUp;  /* sticky: the General posted its -1 events */
    std::atomic<int32_t> captainGaveUp;  /* sticky: the Captain posted its -1 events */
    int32_t           generalResult;     /* gridinit's result, 1 after a give-up */
    int32_t           captainResult;     /* gridmain's result, 1 after a give-up */
    void            (*onGeneralEnd)(void*);  /* called when gridinit has returned */
    void*             onGeneralEndArg;
    QovGridChannel*   client;      /* the General's client channel, or null */
    /*
    ** By place (upReady, upTaken, downReady, downTaken), kept by the side
    ** that waits there: the waits in a row that ended asleep, which shorten
    ** the next poll. On cache lines of their own, away from the block the
    ** two sides write.
    */
    struct alignas(64) Place {
        std::atomic<int32_t> slept;
    };
    Place places[4];
    /* the steady clock's milliseconds past which neither node waits for the other; 0 none */
    std::atomic<int64_t> deadlineMs;
};

namespace {

constexpr int32_t kRankCaptain = 0;
constexpr int64_t kWaitSliceMs = 1000; /* a wait on the other node looks at the run's deadline this often */
constexpr int32_t kRankGeneral = 1;

/* Handles of the one-process table. */
enum : QovGridHandle {
    kTypeByte = 1, kTypeInt32, kTypeInt64, kTypeChar, kTypeDouble, kTypeUint64,
};
constexpr QovGridHandle kCommWorld    = 0x10;   /* both nodes */
constexpr QovGridHandle kCommCaptains = 0x11;   /* the Captain alone */
constexpr QovGridHandle kGroupWorld   = 0x20;   /* ranks {0, 1} */
constexpr QovGridHandle kGroupCaptain = 0x21;   /* rank {0} */
constexpr QovGridHandle kGroupGeneral = 0x22;   /* rank {1} */
constexpr QovGridHandle kGroupEmpty   = 0x23;
constexpr QovGridHandle kOpMax = 0x31;
constexpr QovGridHandle kOpSum = 0x32;
constexpr QovGridHandle kOpMin = 0x33;
const char kInPlaceMarker = 0;                  /* its address is the in-place marker */

/* The run and rank of the calling thread, set by the wrappers. */
thread_local QovgLocalRun* tlsRun = nullptr;
thread_local int32_t tlsRank = -1;

int32_t typeSize(QovGridHandle t) {
    switch (t) {
    case kTypeByte: case kTypeChar: return 1;
    case kTypeInt32: return 4;
    case kTypeInt64: case kTypeDouble: case kTypeUint64: return 8;
    default: return -1;
    }
}

void runMessage(QovgLocalRun* r, const std::wstring& text) {
    QOVJournal* j = r->journal != nullptr ? r->journal : r->h->defaultJournal;
    if (j != nullptr && j->writeLine != nullptr)
        j->writeLine(j, QOV_LVL_ERROR, text.c_str(), static_cast<int64_t>(text.size()));
}

/* ------------------------------------------------------- Event signals */

/*
** Polls of an event before a waiter sleeps: a few microseconds while
** the other side answers at once. Each wait in a row that still ends
** asleep halves the next one's polls, down to a sixty-fourth, so a side
** that waits long (the General while the Captain prices) does not burn the
** processor the pricing threads need; one answer seen while polling gives
** the next wait its whole poll again.
*/
constexpr int32_t kSpinPolls = 2000;
constexpr int32_t kSpinHalvings = 6;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* The count of asleep waits kept for one of the four hand-over events, or null for another event. */
std::atomic<int32_t>* sleptOf(QovgLocalRun* r, QOVEvent* e) {
    if (e == r->upReady) return &r->places[0].slept;
    if (e == r->upTaken) return &r->places[1].slept;
    if (e == r->downReady) return &r->places[2].slept;
    if (e == r->downTaken) return &r->places[3].slept;
    return nullptr;
}

/* The General gives up: -1 on up taken and on down ready, each when it exists. */
void genPostJump(QovgLocalRun* r) {
    if (r->upTaken != nullptr) r->upTaken->post(r->upTaken, -1);
    if (r->downReady != nullptr) r->downReady->post(r->downReady, -1);
}

/* The Captain gives up: -1 on down taken and on up ready, each when it exists. */
void cpnPostJump(QovgLocalRun* r) {
    if (r->downTaken != nullptr) r->downTaken->post(r->downTaken, -1);
    if (r->upReady != nullptr) r->upReady->post(r->upReady, -1);
}

/*
** Give up on the calling side: mark it, then post -1 on the two events the
** other side can be blocked on. Posting again is harmless.
*/
void postGiveUp(QovgLocalRun* r, int32_t rank) {
    if (rank == kRankGeneral) {
        r->generalGaveUp.store(1);
        genPostJump(r);
    } else {
        r->captainGaveUp.store(1);
        cpnPostJump(r);
    }
}

[[noreturn]] void giveUp(QovgLocalRun* r, int32_t rank, int32_t code) {
    postGiveUp(r, rank);
    throw qovg::GiveUp{code};
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool otherGaveUp(QovgLocalRun* r, int32_t rank) {
    return (rank == kRankGeneral ? r->captainGaveUp : r->generalGaveUp).load() != 0;
}

/*
** Wait without limit on one event; a failing wait counts as the other side
** gone. A side that has given up is not waited for, except that a sender
** whose hand-over was taken (sent: its length member cleared) goes on.
** The event is polled for a few microseconds first (a test is one load),
** so a side that answers at once is seen without a sleep and a wake-up.
*/
void waitOn(QovgLocalRun* r, int32_t rank, QOVEvent* e, const int32_t* sent) {
    if (otherGaveUp(r, rank)) {
        if (sent != nullptr && *sent == 0) return;
        giveUp(r, rank, -1);
    }
    std::atomic<int32_t>* slept = sleptOf(r, e);
    if (slept != nullptr) {
        const int32_t polls = kSpinPolls >> std::min(slept->load(std::memory_order_relaxed), kSpinHalvings);
        for (int32_t i = 0; i < polls; ++i) {
            if (e->test(e) != 0) {
                slept->store(0, std::memory_order_relaxed);
                return;
            }
            cpuRelax();
        }
    }
    int32_t idx = -1;
    /* in slices, so that the run's deadline bounds the wait also when it is set while the wait runs */
    for (;;) {
        const int64_t deadline = r->deadlineMs.load();
        const int64_t left = deadline > 0 ? deadline - steadyMs() : kWaitSliceMs;
        const QovStatus st = r->h->qovWait(r->h, nullptr, 1, &e, &idx, QOV_WAIT_ALL,
                                           left < 1              ? 1
                                           : left < kWaitSliceMs ? left
                                                                 : kWaitSliceMs);
        if (st == QOV_OK) break;
        if (st != QOV_S_TIMEOUT) giveUp(r, rank, -1);
        if (deadline > 0 && steadyMs() >= deadline) {
            runMessage(r,
                       L"The one-process grid's nodes waited for each other past the run's time limit; the run "
                       L"gives up.");
            giveUp(r, rank, -1);
        }
        if (otherGaveUp(r, rank)) {
            if (sent != nullptr && *sent == 0) return;
            giveUp(r, rank, -1);
        }
    }
    if (slept != nullptr) slept->store(std::min(slept->load(std::memory_order_relaxed) + 1, kSpinHalvings),
                                       std::memory_order_relaxed);
}

/* Hand n bytes over towards the other side (n > 0). */
void handOver(QovgLocalRun* r, int32_t rank, const void* data, int32_t n) {
    const bool up = rank == kRankCaptain;
    QOVEvent* ready = up ? r->upReady : r->downReady;
    QOVEvent* taken = up ? r->upTaken : r->downTaken;
    if (up) {
        r->upData = data;
        r->upLength = n;
    } else {
        r->downData = data;
        r->downLength = n;
    }
    ready->post(ready, n);
    waitOn(r, rank, taken, up ? &r->upLength : &r->downLength);
    /*
     * The receiver clears the length before it posts taken, so a cleared
     * length means the data went over even when a -1 posted by the other
     * side's end has replaced the 0 since.
     */
    const int32_t left = up ? r->upLength : r->downLength;
    if (taken->read(taken) < 0 && left != 0) giveUp(r, rank, -1);
    taken->reset(taken);
}

/*
** Take a hand-over of n expected bytes from the other side (n > 0). A
** pending hand-over of another length is a protocol fault: both sides give
** up rather than wait for ever.
*/
void takeOver(QovgLocalRun* r, int32_t rank, void* buf, int32_t n) {
    const bool up = rank == kRankGeneral;   /* the General takes what comes up */
    QOVEvent* ready = up ? r->upReady : r->downReady;
    QOVEvent* taken = up ? r->upTaken : r->downTaken;
    waitOn(r, rank, ready, nullptr);
    if (ready->read(ready) < 0) giveUp(r, rank, -1);
    const int32_t len = up ? r->upLength : r->downLength;
    if (len != n) {
        runMessage(r, L"Grid hand-over of " + std::to_wstring(len) + L" bytes where " +
                          std::to_wstring(n) + L" were expected; the run gives up.");
        giveUp(r, rank, -1);
    }
    memcpy(buf, up ? r->upData : r->downData, static_cast<size_t>(n));
    if (up) r->upLength = 0; else r->downLength = 0;
    ready->reset(ready);
    taken->post(taken, 0);
}

/* The calling side's run, or null when the thread is neither node. */
QovgLocalRun* side(int32_t* rank) {
    QovgLocalRun* r = tlsRun;
    if (r == nullptr) return nullptr;
    QOVThread* self = r->h->qovThreadSelf(r->h);
    *rank = self == r->captainThread ? kRankCaptain : kRankGeneral;
    if (*rank != tlsRank) return nullptr;
    return r;
}

/*
** Before the General blocks on the Captain: hand its buffered client writes
** to the client, which may be waiting for them. A failed flush is left for
** the General's next client call to report.
*/
void flushClient(QovgLocalRun* r, int32_t rank) {
    if (rank == kRankGeneral && r->client != nullptr) qovg_channel_flush(r->client);
}

/* Byte count of count elements of type; -1 for a bad type or count. */
int64_t byteCount(int32_t count, QovGridHandle type) {
    const int32_t sz = typeSize(type);
    if (sz < 0 || count < 0) return -1;
    return static_cast<int64_t>(count) * sz;
}

/* Move bytes between the two sides in pieces of at most INT32_MAX bytes. */
void moveBytes(QovgLocalRun* r, int32_t rank, bool sending, void* buf, int64_t bytes) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (bytes > 0) {
        const int32_t piece = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
        if (sending) handOver(r, rank, p, piece); else takeOver(r, rank, p, piece);
        p += piece;
        bytes -= piece;
    }
}

/* ================================================================ Members */

QovStatus localSend(const void* buf, int32_t count, QovGridHandle type, int32_t dest, int32_t,
                    QovGridHandle comm) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    const int64_t bytes = byteCount(count, type);
    if (bytes < 0 || comm != kCommWorld) return QOVG_S_BADTYPE;
    if (dest != kRankCaptain && dest != kRankGeneral) return QOVG_S_BADRANK;
    if (bytes > 0 && buf == nullptr) return QOV_S_BADARG;
    if (dest == rank) return QOV_OK;
    moveBytes(r, rank, true, const_cast<void*>(buf), bytes);
    return QOV_OK;
}

QovStatus localRecv(void* buf, int32_t count, QovGridHandle type, int32_t source, int32_t tag,
                    QovGridHandle comm, QovGridRecvStatus* status) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    const int64_t bytes = byteCount(count, type);
    if (bytes < 0 || comm != kCommWorld) return QOVG_S_BADTYPE;
    if (source == QOVG_ANY_SOURCE) source = rank == kRankGeneral ? kRankCaptain : kRankGeneral;
    if (source != kRankCaptain && source != kRankGeneral) return QOVG_S_BADRANK;
    if (bytes > 0 && buf == nullptr) return QOV_S_BADARG;
    if (source != rank) {
        flushClient(r, rank);
        moveBytes(r, rank, false, buf, bytes);
    }
    if (status != nullptr) *status = QovGridRecvStatus{source, tag, 0, 0, source != rank ? bytes : 0};
    return QOV_OK;
}

QovStatus localBcast(void* buf, int32_t count, QovGridHandle type, int32_t root, QovGridHandle comm) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    const int64_t bytes = byteCount(count, type);
    if (bytes < 0) return QOVG_S_BADTYPE;
    if (comm == kCommCaptains) return rank == kRankCaptain && root == 0 ? QOV_OK : QOVG_S_BADRANK;
    if (comm != kCommWorld) return QOVG_S_BADTYPE;
    if (root != kRankCaptain && root != kRankGeneral) return QOVG_S_BADRANK;
    if (bytes > 0 && buf == nullptr) return QOV_S_BADARG;
    if (root != rank) flushClient(r, rank);
    moveBytes(r, rank, root == rank, buf, bytes);
    return QOV_OK;
}

/* One element of other combined into one of acc by op: maximum, minimum or (wrapping) sum. */
template <typename T, typename U>
T combineOne(T a, T b, QovGridHandle op) {
    if (op == kOpMax) return b > a ? b : a;
    if (op == kOpMin) return b < a ? b : a;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}

/* Combine n elements of other into acc by op. */
QovStatus combine(void* acc, const void* other, int32_t n, QovGridHandle type, QovGridHandle op) {
    if (op != kOpMax && op != kOpSum && op != kOpMin) return QOVG_S_BADTYPE;
    switch (type) {
    case kTypeInt32: {
        int32_t* a = static_cast<int32_t*>(acc);
        const int32_t* b = static_cast<const int32_t*>(other);
        for (int32_t i = 0; i < n; ++i) a[i] = combineOne<int32_t, uint32_t>(a[i], b[i], op);
        return QOV_OK;
    }
    case kTypeInt64: {
        int64_t* a = static_cast<int64_t*>(acc);
        const int64_t* b = static_cast<const int64_t*>(other);
        for (int32_t i = 0; i < n; ++i) a[i] = combineOne<int64_t, uint64_t>(a[i], b[i], op);
        return QOV_OK;
    }
    case kTypeUint64: {
        uint64_t* a = static_cast<uint64_t*>(acc);
        const uint64_t* b = static_cast<const uint64_t*>(other);
        for (int32_t i = 0; i < n; ++i) a[i] = combineOne<uint64_t, uint64_t>(a[i], b[i], op);
        return QOV_OK;
    }
    case kTypeDouble: {
        double* a = static_cast<double*>(acc);
        const double* b = static_cast<const double*>(other);
        for (int32_t i = 0; i < n; ++i) a[i] = combineOne<double, double>(a[i], b[i], op);
        return QOV_OK;
    }
    default:
        return QOVG_S_BADTYPE;
    }
}

/*
** The exchange behind reduce and all-reduce on both nodes: the Captain
** sends first, then receives; the General the other way round. mine is the
** caller's contribution; theirs receives the other side's.
*/
void exchange(QovgLocalRun* r, int32_t rank, const void* mine, void* theirs, int64_t bytes,
              bool giveMine, bool takeTheirs) {
    if (rank == kRankCaptain) {
        if (giveMine) moveBytes(r, rank, true, const_cast<void*>(mine), bytes);
        if (takeTheirs) moveBytes(r, rank, false, theirs, bytes);
    } else {
        if (giveMine) moveBytes(r, rank, false, theirs, bytes);
        if (takeTheirs) moveBytes(r, rank, true, const_cast<void*>(mine), bytes);
    }
}

QovStatus reduceCommon(const void* send, void* recv, int32_t count, QovGridHandle type,
                       QovGridHandle op, int32_t root, QovGridHandle comm, bool all) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    const int64_t bytes = byteCount(count, type);
    if (bytes < 0 || type == kTypeByte || type == kTypeChar) return QOVG_S_BADTYPE;
    if (op != kOpMax && op != kOpSum && op != kOpMin) return QOVG_S_BADTYPE;
    const bool inPlace = send == &kInPlaceMarker;
    const void* mine = inPlace ? recv : send;
    if (bytes > 0 && (mine == nullptr || (recv == nullptr && (all || root == rank))))
        return QOV_S_BADARG;
    if (comm == kCommCaptains) {
        /* one member: the result is its own contribution */
        if (rank != kRankCaptain || (!all && root != 0)) return QOVG_S_BADRANK;
        if (!inPlace && bytes > 0 && recv != send) memmove(recv, send, static_cast<size_t>(bytes));
        return QOV_OK;
    }
    if (comm != kCommWorld) return QOVG_S_BADTYPE;
    if (!all && root != kRankCaptain && root != kRankGeneral) return QOVG_S_BADRANK;
    flushClient(r, rank);
    if (bytes == 0) return QOV_OK;
    std::unique_ptr<uint8_t[]> otherBuf(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    std::unique_ptr<uint8_t[]> ownBuf(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (otherBuf == nullptr || ownBuf == nullptr) return QOV_S_NOMEM;
    uint8_t* other = otherBuf.get();
    uint8_t* own = ownBuf.get();
    memcpy(own, mine, static_cast<size_t>(bytes));
    QovStatus st = QOV_OK;
    if (all) {
        exchange(r, rank, own, other, bytes, true, true);
    } else if (rank == root) {
        moveBytes(r, rank, false, other, bytes);
    } else {
        moveBytes(r, rank, true, own, bytes);
    }
    if (all || rank == root) {
        /* combine in rank order, so both nodes get the same bits */
        if (rank == kRankCaptain) {
            st = combine(own, other, count, type, op);
            memcpy(recv, own, static_cast<size_t>(bytes));
        } else {
            st = combine(other, own, count, type, op);
            memcpy(recv, other, static_cast<size_t>(bytes));
        }
    }
    return st;
}

QovStatus localReduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                      QovGridHandle op, int32_t root, QovGridHandle comm) {
    return reduceCommon(send, recv, count, type, op, root, comm, false);
}

QovStatus localAllreduce(const void* send, void* recv, int32_t count, QovGridHandle type,
                         QovGridHandle op, QovGridHandle comm) {
    return reduceCommon(send, recv, count, type, op, 0, comm, true);
}

QovStatus localAllgather(const void* send, int32_t scount, QovGridHandle stype, void* recv,
                         int32_t rcount, QovGridHandle rtype, QovGridHandle comm) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    const int64_t sb = byteCount(scount, stype), rb = byteCount(rcount, rtype);
    if (sb < 0 || rb < 0) return QOVG_S_BADTYPE;
    if (sb != rb) return QOVG_S_MISMATCH;
    if (sb > 0 && (send == nullptr || recv == nullptr)) return QOV_S_BADARG;
    uint8_t* out = static_cast<uint8_t*>(recv);
    if (comm == kCommCaptains) {
        if (rank != kRankCaptain) return QOVG_S_BADRANK;
        if (sb > 0) memmove(out, send, static_cast<size_t>(sb));
        return QOV_OK;
    }
    if (comm != kCommWorld) return QOVG_S_BADTYPE;
    flushClient(r, rank);
    if (sb == 0) return QOV_OK;
    /* own block at rank * rb, the other side's at the other rank */
    memmove(out + rank * rb, send, static_cast<size_t>(sb));
    uint8_t* theirs = out + (1 - rank) * rb;
    exchange(r, rank, out + rank * rb, theirs, sb, true, true);
    return QOV_OK;
}

QovStatus localAbort(QovGridHandle, int32_t code) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr) return QOVG_S_NOTSIDE;
    flushClient(r, rank);
    giveUp(r, rank, code);
}

/*
** Nothing on either side depends on the other having reached it; the
** General's client writes still go out, as before any blocking call.
*/
QovStatus localBarrier(QovGridHandle comm) {
    if (comm != kCommWorld && comm != kCommCaptains) return QOVG_S_BADTYPE;
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r != nullptr) flushClient(r, rank);
    return QOV_OK;
}

QovStatus localCommGroup(QovGridHandle comm, QovGridHandle* out) {
    if (out == nullptr) return QOV_S_BADARG;
    if (comm == kCommWorld) *out = kGroupWorld;
    else if (comm == kCommCaptains) *out = kGroupCaptain;
    else return QOVG_S_BADTYPE;
    return QOV_OK;
}

QovStatus localGroupExcl(QovGridHandle group, int32_t n, const int32_t* ranks, QovGridHandle* out) {
    if (out == nullptr || n < 0 || (n > 0 && ranks == nullptr)) return QOV_S_BADARG;
    bool has0 = group == kGroupWorld || group == kGroupCaptain;
    bool has1 = group == kGroupWorld || group == kGroupGeneral;
    if (!has0 && !has1 && group != kGroupEmpty) return QOVG_S_BADTYPE;
    for (int32_t i = 0; i < n; ++i) {
        if (ranks[i] == 0 && has0) has0 = false;
        else if (ranks[i] == 1 && has1) has1 = false;
        else return QOVG_S_BADRANK;
    }
    *out = has0 && has1 ? kGroupWorld : has0 ? kGroupCaptain : has1 ? kGroupGeneral : kGroupEmpty;
    return QOV_OK;
}

/* The listed ranks of group, in list order: here a group of the Captain, the General, both in rank order, or none. */
QovStatus localGroupIncl(QovGridHandle group, int32_t n, const int32_t* ranks, QovGridHandle* out) {
    if (out == nullptr || n < 0 || (n > 0 && ranks == nullptr)) return QOV_S_BADARG;
    const bool has0 = group == kGroupWorld || group == kGroupCaptain;
    const bool has1 = group == kGroupWorld || group == kGroupGeneral;
    if (!has0 && !has1 && group != kGroupEmpty) return QOVG_S_BADTYPE;
    bool want0 = false, want1 = false;
    for (int32_t i = 0; i < n; ++i) {
        if (ranks[i] == 0 && has0 && !want0 && !want1) want0 = true;
        else if (ranks[i] == 1 && has1 && !want1) want1 = true;
        else return QOVG_S_BADRANK;
    }
    *out = want0 && want1 ? kGroupWorld : want0 ? kGroupCaptain : want1 ? kGroupGeneral : kGroupEmpty;
    return QOV_OK;
}

/* The communicators here are fixed: releasing one of them changes nothing. */
QovStatus localCommFree(QovGridHandle comm) {
    return comm == kCommWorld || comm == kCommCaptains ? QOV_OK : QOVG_S_BADTYPE;
}

/* Collective in grid mode; here each side gets its communicator or none. */
QovStatus localCommCreate(QovGridHandle comm, QovGridHandle group, QovGridHandle* out) {
    int32_t rank = -1;
    if (out == nullptr) return QOV_S_BADARG;
    if (side(&rank) == nullptr) return QOVG_S_NOTSIDE;
    if (comm != kCommWorld) return QOVG_S_BADTYPE;
    if (group == kGroupWorld) *out = kCommWorld;
    else if (group == kGroupCaptain) *out = rank == kRankCaptain ? kCommCaptains : QOVG_COMM_NULL;
    else if (group == kGroupGeneral || group == kGroupEmpty) *out = QOVG_COMM_NULL;
    else return QOVG_S_BADTYPE;
    return QOV_OK;
}

QovStatus localCommRank(QovGridHandle comm, int32_t* out) {
    int32_t rank = -1;
    if (out == nullptr) return QOV_S_BADARG;
    if (side(&rank) == nullptr) return QOVG_S_NOTSIDE;
    if (comm == kCommWorld) *out = rank;
    else if (comm == kCommCaptains && rank == kRankCaptain) *out = 0;
    else return QOVG_S_BADTYPE;
    return QOV_OK;
}

/*
** The General's end of a run: its give-up events are posted, so a Captain
** still waiting on it wakes, then the Captain thread is waited for.
*/
QovStatus localJoinCaptain(int64_t timeoutMs) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    if (r == nullptr || rank != kRankGeneral) return QOVG_S_NOTSIDE;
    if (timeoutMs < 0) return QOV_S_BADARG;
    flushClient(r, rank);
    postGiveUp(r, kRankGeneral);
    QOVEvent* end = r->captainEnd;
    int32_t idx = -1;
    return r->h->qovWait(r->h, nullptr, 1, &end, &idx, QOV_WAIT_ALL, timeoutMs);
}

/* On the Captain's thread: 1 once the General has posted its give-up events. */
int32_t localGeneralGaveUp(void) {
    int32_t rank = -1;
    QovgLocalRun* r = side(&rank);
    return r != nullptr && rank == kRankCaptain && otherGaveUp(r, rank) ? 1 : 0;
}

/* ================================================================ Threads */

/*
** The General forwards every position row to the Captain, and the Captain
** hands them to its pricing threads, while those threads keep every
** processor busy. Woken by the other, each would wait behind a whole
** scheduler slice of a pricing thread, and rows would come several times
** slower than the threads price them. A fair thread may ask for a short
** slice (Linux 6.12 on, no privilege needed): it then runs soon after it
** wakes. The host threads they start begin with the system's slice.
*/
void preferShortSlices() {
    constexpr uint64_t kSliceNs = 100000; /* the shortest slice the kernel takes */
    qovh_thread_slice(kSliceNs);
}

/* The General's host wrapper: gridinit(hostArg, 0), a give-up as result 1. */
int32_t generalMain(void* arg) {
    QovgLocalRun* r = static_cast<QovgLocalRun*>(arg);
    tlsRun = r;
    tlsRank = kRankGeneral;
    preferShortSlices();
    int32_t result = 1;
    try {
        result = r->entries.gridinit(r->hostArg, 0);
    } catch (const qovg::GiveUp&) {
        result = 1;
    }
    /* a Captain still waiting on the General wakes and gives up */
    postGiveUp(r, kRankGeneral);
    if (r->onGeneralEnd != nullptr) r->onGeneralEnd(r->onGeneralEndArg);
    QOVEvent* end = r->captainEnd;
    int32_t idx = -1;
    r->h->qovWait(r->h, nullptr, 1, &end, &idx, QOV_WAIT_ALL, 0);
    r->generalResult = result;
    tlsRun = nullptr;
    return result;
}

/* The Captain's host wrapper: gridmain(hostArg, 0), a give-up as result 1. */
int32_t threadGridMain(void* arg) {
    QovgLocalRun* r = static_cast<QovgLocalRun*>(arg);
    tlsRun = r;
    tlsRank = kRankCaptain;
    preferShortSlices();
    int32_t result = 1;
    try {
        result = r->entries.gridmain(r->hostArg, 0);
    } catch (const qovg::GiveUp&) {
        result = 1;
    }
    postGiveUp(r, kRankCaptain);
    r->captainResult = result;
    tlsRun = nullptr;
    return result;
}

void destroyEvents(QovgLocalRun* r) {
    QOVEvent** evs[] = {&r->upReady,    &r->upTaken,    &r->downReady, &r->downTaken,
                        &r->captainEnd, &r->generalEnd, &r->startGate};
    for (QOVEvent** e : evs) {
        if (*e != nullptr) (*e)->destroy(*e);
        *e = nullptr;
    }
}

void fillTable(GridFunctionSlots* t, QovgLocalRun* r) {
    memset(t, 0, sizeof *t);
    t->generalRank = kRankGeneral;
    t->typeByte = kTypeByte;
    t->typeInt32 = kTypeInt32;
    t->typeInt64 = kTypeInt64;
    t->typeChar = kTypeChar;
    t->typeDouble = kTypeDouble;
    t->typeUint64 = kTypeUint64;
    t->commWorld = kCommWorld;
    t->opMax = kOpMax;
    t->opSum = kOpSum;
    t->opMin = kOpMin;
    t->inPlace = &kInPlaceMarker;
    t->clockMs = qovg_clock_ms;
    t->joinCaptain = localJoinCaptain;
    t->gaveUp = localGeneralGaveUp;
    t->bcast = localBcast;
    t->commGroup = localCommGroup;
    t->groupIncl = localGroupIncl;
    t->commCreate = localCommCreate;
    t->commFree = localCommFree;
    t->commRank = localCommRank;
    t->send = localSend;
    t->recv = localRecv;
    t->abort = localAbort;
    t->barrier = localBarrier;
    t->groupExcl = localGroupExcl;
    t->reduce = localReduce;
    t->allreduce = localAllreduce;
    t->clientRead = qovg_table_client_read;
    t->clientWrite = qovg_table_client_write;
    t->clientWrite2 = qovg_table_client_write;
    t->clientEndSet = qovg_table_client_end_set;
    t->allgather = localAllgather;
    t->hostName = qovg_host_name;
    t->dataReps = qovg_table_data_reps;
    t->lastErrorText = qovg_last_error_text;
    t->backEnd = QOVG_BACKEND_LOCAL;
    t->host = r;
}

/*
** Set up the hand-over block of run r: its events in the block's order (up
** ready, up taken, down ready, down taken, then the two end events and the
** start gate), the table, General rank 1 included, given to the extension
** before any node runs, then the General's thread and the Captain's
** ("ostrelThread", entry threadGridMain) created held at the gate, each
** with its end event, so both thread records are in the block before either
** side's first transfer. On a failure nothing of it is left.
*/
QovStatus setGeneralContext(QovgLocalRun* r) {
    QOVHandle* h = r->h;
    QOVEventParams ep{};
    QOVEvent** evs[] = {&r->upReady,    &r->upTaken,    &r->downReady, &r->downTaken,
                        &r->captainEnd, &r->generalEnd, &r->startGate};
    for (QOVEvent** ev : evs) {
        QovStatus st = h->qovEventCreate(h, &ep, ev);
        if (st != QOV_OK) {
            destroyEvents(r);
            return st;
        }
    }
    fillTable(&r->table, r);
    r->entries.gridsetup(&r->table);

    QOVThreadParams gp{};
    gp.entry = generalMain;
    gp.arg = r;
    gp.startEvent = r->startGate;
    gp.exitEvent = r->generalEnd;
    QovStatus st = h->qovThreadCreate(h, &gp, L"ostrelGeneral", &r->generalThread);
    if (st == QOV_OK) {
        QOVThreadParams cp{};
        cp.entry = threadGridMain;
        cp.arg = r;
        cp.startEvent = r->startGate;
        cp.exitEvent = r->captainEnd;
        st = h->qovThreadCreate(h, &cp, L"ostrelThread", &r->captainThread);
    }
    if (st != QOV_OK) {
        if (r->generalThread != nullptr) r->generalThread->destroy(r->generalThread);
        r->generalThread = nullptr;
        destroyEvents(r);
    }
    return st;
}

}  // namespace

extern "C" QovStatus qovg_local_start(QOVHandle* h, const QovgGridEntries* e, void* hostArg, QovGridChannel* client,
                                      QOVJournal* j, void (*generalEnd)(void*), void* endArg, QovgLocalRun** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (h == nullptr || e == nullptr || e->gridsetup == nullptr || e->gridinit == nullptr || e->gridmain == nullptr)
        return QOV_S_BADARG;
    QovgLocalRun* r = new (std::nothrow) QovgLocalRun{};
    if (r == nullptr) return QOV_S_NOMEM;
    r->h = h;
    r->journal = j;
    r->entries = *e;
    r->hostArg = hostArg;
    r->client = client;
    r->onGeneralEnd = generalEnd;
    r->onGeneralEndArg = endArg;
    r->generalResult = r->captainResult = 1;
    const QovStatus st = setGeneralContext(r);
    if (st != QOV_OK) {
        delete r;
        return st;
    }
    /* both thread records are in the block: let them run */
    r->startGate->post(r->startGate, 1);
    *out = r;
    return QOV_OK;
}

extern "C" QovStatus qovg_local_wait(QovgLocalRun* r, int64_t timeoutMs, int32_t* general,
                                     int32_t* captain) {
    if (r == nullptr || timeoutMs < 0) return QOV_S_BADARG;
    QOVEvent* ends[2] = {r->generalEnd, r->captainEnd};
    int32_t idx = -1;
    QovStatus st = r->h->qovWait(r->h, nullptr, 2, ends, &idx, QOV_WAIT_ALL, timeoutMs);
    if (st != QOV_OK) return st;
    if (general != nullptr) *general = r->generalResult;
    if (captain != nullptr) *captain = r->captainResult;
    return QOV_OK;
}

extern "C" void qovg_local_destroy(QovgLocalRun* r) {
    if (r == nullptr) return;
    if (r->generalThread != nullptr) r->generalThread->destroy(r->generalThread);
    if (r->captainThread != nullptr) r->captainThread->destroy(r->captainThread);
    destroyEvents(r);
    delete r;
}

extern "C" void qovg_local_set_deadline(QovgLocalRun* r, int64_t steadyMs) {
    if (r != nullptr) r->deadlineMs.store(steadyMs > 0 ? steadyMs : 0);
}

extern "C" GridFunctionSlots* qovg_local_table(QovgLocalRun* r) {
    return r == nullptr ? nullptr : &r->table;
}
