/*
** Tests of kernel threads, the current-thread record and fault recovery.
*/
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "hostutil.h"
#include "testkit.h"

namespace {

constexpr int64_t kBound = 10000; /* ms: bound of every wait that should succeed */

QOVEvent* newEvent(QOVHandle* h) {
    QOVEvent* e = nullptr;
    EXPECT_EQ(h->qovEventCreate(h, nullptr, &e), QOV_OK);
    return e;
}

QovStatus waitOne(QOVHandle* h, QOVEvent* e, int64_t ms) {
    return h->qovWait(h, nullptr, 1, &e, nullptr, QOV_WAIT_ALL, ms);
}

/* What an entry saw on its own thread. */
struct Probe {
    QOVHandle* h = nullptr;
    std::atomic<int> runs{0};
    QOVThread* self = nullptr;
    char systemName[32] = {};
    int32_t result = 0;
};

int32_t probeEntry(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    p->self = p->h->qovThreadSelf(p->h);
    pthread_getname_np(pthread_self(), p->systemName, sizeof p->systemName);
    p->runs++;
    return p->result;
}

struct Started {
    QOVThread* t = nullptr;
    QOVEvent* start = nullptr;
    QOVEvent* exit = nullptr;
};

Started startProbe(QOVHandle* h, Probe* p, bool withStart, const QOVChar* name) {
    Started s;
    if (withStart) s.start = newEvent(h);
    s.exit = newEvent(h);
    QOVThreadParams tp{};
    tp.entry = probeEntry;
    tp.arg = p;
    tp.startEvent = s.start;
    tp.exitEvent = s.exit;
    tp.flags = QOV_THREAD_WORKER;
    EXPECT_EQ(h->qovThreadCreate(h, &tp, name, &s.t), QOV_OK);
    return s;
}

void finish(Started& s) {
    if (s.t != nullptr) {
        EXPECT_EQ(s.t->destroy(s.t), QOV_OK);
    }
    if (s.start != nullptr) {
        EXPECT_EQ(s.start->destroy(s.start), QOV_OK);
    }
    if (s.exit != nullptr) {
        EXPECT_EQ(s.exit->destroy(s.exit), QOV_OK);
    }
}

TEST(KernelThread, EntryWaitsForTheStartEvent) {
    qovt::Kernel k;
    Probe p;
    p.h = k.h;
    Started s = startProbe(k.h, &p, true, L"ostrelThread");
    ASSERT_NE(s.t, nullptr);
    EXPECT_EQ(waitOne(k.h, s.exit, 50), QOV_S_TIMEOUT);
    EXPECT_EQ(p.runs.load(), 0) << "entry ran before the start event was posted";
    ASSERT_EQ(s.start->post(s.start, 0), QOV_OK);
    ASSERT_EQ(waitOne(k.h, s.exit, kBound), QOV_OK);
    EXPECT_EQ(p.runs.load(), 1);
    finish(s);
}

TEST(KernelThread, ExitEventCarriesTheEntryResult) {
    qovt::Kernel k;
    for (int32_t result : {0, 42, -1, static_cast<int32_t>(0x803FC009u)}) {
        SCOPED_TRACE(result);
        Probe p;
        p.h = k.h;
        p.result = result;
        Started s = startProbe(k.h, &p, false, L"qovrskThread");
        ASSERT_EQ(waitOne(k.h, s.exit, kBound), QOV_OK);
        EXPECT_EQ(s.exit->read(s.exit), result);
        finish(s);
    }
}

TEST(KernelThread, EndBeforeStartMeansEntryNeverRuns) {
    qovt::Kernel k;
    Probe p;
    p.h = k.h;
    Started s = startProbe(k.h, &p, true, L"ostrelThread");
    ASSERT_EQ(s.t->end(s.t, nullptr, nullptr), QOV_OK);
    ASSERT_EQ(waitOne(k.h, s.exit, kBound), QOV_OK) << "an ended thread still posts its exit event";
    ASSERT_EQ(s.start->post(s.start, 0), QOV_OK);
    EXPECT_EQ(s.t->destroy(s.t), QOV_OK);
    s.t = nullptr;
    EXPECT_EQ(p.runs.load(), 0);
    finish(s);
}

TEST(KernelThread, DestroyOfAnUnstartedThreadDoesNotHang) {
    qovt::Kernel k;
    Probe p;
    p.h = k.h;
    Started s = startProbe(k.h, &p, true, L"partialRowThread");
    EXPECT_EQ(s.t->destroy(s.t), QOV_OK);
    s.t = nullptr;
    EXPECT_EQ(p.runs.load(), 0);
    EXPECT_EQ(s.exit->test(s.exit), 1);
    finish(s);
}

TEST(KernelThread, SelfIdAndNames) {
    qovt::Kernel k;
    Probe p1, p2;
    p1.h = p2.h = k.h;
    Started s1 = startProbe(k.h, &p1, false, L"partialRowThread");
    Started s2 = startProbe(k.h, &p2, false, nullptr);
    ASSERT_EQ(waitOne(k.h, s1.exit, kBound), QOV_OK);
    ASSERT_EQ(waitOne(k.h, s2.exit, kBound), QOV_OK);

    EXPECT_EQ(p1.self, s1.t) << "qovThreadSelf inside a host thread gives its record";
    EXPECT_EQ(p2.self, s2.t);
    EXPECT_NE(s1.t->id, s2.t->id);
    EXPECT_NE(s1.t->id, k.h->defaultThread->id);
    EXPECT_STREQ(s1.t->name(s1.t), L"partialRowThread");
    EXPECT_STREQ(s2.t->name(s2.t), L"");
    EXPECT_STREQ(p1.systemName, "partialRowThrea") << "system names keep 15 characters";

    ASSERT_NE(k.h->defaultThread, nullptr);
    EXPECT_EQ(k.h->qovThreadSelf(k.h), k.h->defaultThread);
    QOVThread* fromOther = nullptr;
    std::thread([&] { fromOther = k.h->qovThreadSelf(k.h); }).join();
    EXPECT_EQ(fromOther, k.h->defaultThread) << "threads the host did not start share the default";
    finish(s1);
    finish(s2);
}

/* The calling thread's slice as the kernel reports it (its scheduling attributes' run time), -1 unread. */
int64_t ownSlice() {
    QovhSchedAttr a{};
    return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0 ? static_cast<int64_t>(a.runtime) : -1;
}

/* Whether the running kernel gives fair threads slices of their own (Linux 6.12 on). */
bool kernelHasOwnSlices() {
    utsname u{};
    int major = 0, minor = 0;
    return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

int32_t sliceEntry(void* arg) {
    *static_cast<int64_t*>(arg) = ownSlice();
    return 0;
}

TEST(KernelThread, AHostThreadBeginsWithTheSystemsSliceWhateverItsCreatorAsked) {
    if (!kernelHasOwnSlices() || ownSlice() < 0) GTEST_SKIP() << "this kernel has no slices of a thread's own";
    constexpr uint64_t kShort = 100000;
    qovt::Kernel k;
    int64_t asked = -1, created = -1, reset = -1, system = -1;
    int niceWanted = 0, niceBefore = 0, niceAfter = 0;
    std::thread([&] {
        system = ownSlice();
        const auto self = static_cast<id_t>(syscall(SYS_gettid));
        errno = 0;
        const int own = getpriority(PRIO_PROCESS, self);
        niceWanted = own + 3 < 19 ? own + 3 : 19; /* a thread may always lower its own priority */
        setpriority(PRIO_PROCESS, self, niceWanted);
        niceBefore = getpriority(PRIO_PROCESS, self);
        qovh_thread_slice(kShort);
        asked = ownSlice();
        niceAfter = getpriority(PRIO_PROCESS, self);
        QOVEvent* exit = newEvent(k.h);
        QOVThreadParams tp{};
        tp.entry = sliceEntry;
        tp.arg = &created;
        tp.exitEvent = exit;
        tp.flags = QOV_THREAD_WORKER;
        QOVThread* t = nullptr;
        if (k.h->qovThreadCreate(k.h, &tp, L"qovrskThread", &t) == QOV_OK) {
            EXPECT_EQ(waitOne(k.h, exit, kBound), QOV_OK);
            t->destroy(t);
        }
        exit->destroy(exit);
        qovh_thread_slice(0);
        reset = ownSlice();
    }).join();
    EXPECT_EQ(asked, static_cast<int64_t>(kShort));
    EXPECT_EQ(niceAfter, niceBefore) << "the nice value stays";
    EXPECT_EQ(niceBefore, niceWanted);
    EXPECT_EQ(created, system) << "the host thread runs with the system's slice, not its creator's";
    EXPECT_EQ(reset, system);
}

TEST(KernelThread, RejectsBadRequests) {
    qovt::Kernel k;
    QOVThread* t = nullptr;
    QOVThreadParams noEntry{};
    EXPECT_EQ(k.h->qovThreadCreate(k.h, &noEntry, L"x", &t), QOV_S_BADARG);
    EXPECT_EQ(k.h->qovThreadCreate(k.h, nullptr, L"x", &t), QOV_S_BADARG);
    QOVThreadParams badFlags{};
    badFlags.entry = probeEntry;
    badFlags.flags = 1;
    EXPECT_EQ(k.h->qovThreadCreate(k.h, &badFlags, L"x", &t), QOV_S_BADARG);
    QOVThreadParams badEvent{};
    badEvent.entry = probeEntry;
    badEvent.startEvent = reinterpret_cast<QOVEvent*>(&badFlags);
    EXPECT_EQ(k.h->qovThreadCreate(k.h, &badEvent, L"x", &t), QOV_S_BADARG);
    EXPECT_EQ(t, nullptr);

    QOVThread* d = k.h->defaultThread;
    EXPECT_EQ(d->destroy(d), QOV_S_BADARG) << "the default record is the kernel's";
    EXPECT_EQ(d->end(d, nullptr, nullptr), QOV_OK);
}

#if !defined(__SANITIZE_ADDRESS__)
/* A number field ("VmSize", "Threads") of /proc/self/status, or -1. */
long long statusField(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    const size_t len = std::strlen(field);
    char line[256];
    long long v = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, len) == 0 && line[len] == ':' && std::sscanf(line + len + 1, "%lld", &v) == 1)
            break;
    std::fclose(f);
    return v;
}

/*
** A thread the system has no room for fails with a status the caller can
** tell, and the default journal names the thread and the system's reason:
** a caller that only passes the status on still leaves the cause in the log.
** A long name is cut, the line still written.
** (Not in the sanitizer build, whose shadow memory needs the address space.)
**
** In a child: threads started when the address space has 1 MiB left; exits
** 0 when each is refused as it must be, else says on standard error why.
** The child is a fresh process (a stack an ended thread left in the
** system's cache would start a thread without new room) and must be its
** only thread (one running beside could map or unmap memory after the
** address space is read).
*/
[[noreturn]] void startThreadsWithoutRoom() {
    qovt::Kernel k;
    if (statusField("Threads") != 1) {
        std::fprintf(stderr, "the child is not the process's only thread\n");
        std::_Exit(3);
    }
    const std::wstring longName(300, L'w');
    const QOVChar* names[] = {L"narrowThread", longName.c_str()};
    const long long now = statusField("VmSize") * 1024;
    const rlim_t limit = static_cast<rlim_t>(now + (1 << 20));
    const rlimit room{limit, limit};
    if (now <= 0 || setrlimit(RLIMIT_AS, &room) != 0) std::_Exit(2);
    int failed = 0;
    for (const QOVChar* name : names) {
        Probe p;
        p.h = k.h;
        QOVThreadParams tp{};
        tp.entry = probeEntry;
        tp.arg = &p;
        QOVThread* t = nullptr;
        const QovStatus st = k.h->qovThreadCreate(k.h, &tp, name, &t);
        if (st != QOV_S_NOMEM || t != nullptr || p.runs != 0) {
            std::fprintf(stderr, "%.20ls: status %08x, %s\n", name, static_cast<unsigned>(st),
                         t != nullptr ? "started" : "not started");
            failed = 1;
        }
    }
    bool longNamed = false;
    for (const qovt::Line& l : k.captured.lines) {
        if (l.level != QOV_LVL_ERROR) continue;
        std::fprintf(stderr, "%ls\n", l.text.c_str());
        longNamed = longNamed || (l.text.find(L"The thread " + longName.substr(0, 64)) != std::wstring::npos &&
                                  l.text.find(L"limit of memory or threads") != std::wstring::npos);
    }
    if (!longNamed) {
        std::fprintf(stderr, "no line names the long-named thread\n");
        failed = 1;
    }
    std::fflush(nullptr);
    std::_Exit(failed);
}

TEST(KernelThread, AThreadTheSystemHasNoRoomForIsNamedInTheJournal) {
    /* A fresh process, whatever threads the tests before this one started and ended. */
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startThreadsWithoutRoom(), testing::ExitedWithCode(0),
                "The thread narrowThread could not be started: .*limit of memory or threads");
    GTEST_FLAG_SET(death_test_style, style);
}
#endif

TEST(KernelThread, ThreadsLeftRunningAreJoinedWithTheKernel) {
    Probe p;
    {
        qovt::Kernel k;
        p.h = k.h;
        Started s = startProbe(k.h, &p, true, L"left");
        ASSERT_NE(s.t, nullptr);
    }
    EXPECT_EQ(p.runs.load(), 0) << "a thread still waiting to start is ended, not run";
}

/* A pool thread as the pricing and statistics pools run them: go 0 runs a task, go -1 stops. */
struct Worker {
    QOVHandle* h;
    int32_t index;
    QOVEvent* go;
    QOVEvent* done;
    QOVEvent* exit;
    QOVThread* t;
    int32_t tasks;
};

int32_t workerMain(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    for (;;) {
        if (w->h->qovWait(w->h, nullptr, 1, &w->go, nullptr, QOV_WAIT_ALL, 0) != QOV_OK) return -2;
        const int32_t v = w->go->read(w->go);
        w->go->reset(w->go);
        if (v != 0) return static_cast<int32_t>(0x803FC009u);
        w->tasks++;
        w->done->post(w->done, 100 + w->index);
    }
}

TEST(KernelThread, PoolRunsTasksThenStopsEndsAndDestroys) {
    qovt::Kernel k;
    constexpr int kThreads = 3;
    Worker ws[kThreads];
    QOVEvent* starts[kThreads];
    QOVEvent* dones[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        Worker& w = ws[i];
        w = Worker{k.h, i, newEvent(k.h), newEvent(k.h), newEvent(k.h), nullptr, 0};
        dones[i] = w.done;
        starts[i] = newEvent(k.h);
        QOVThreadParams tp{};
        tp.entry = workerMain;
        tp.arg = &w;
        tp.startEvent = starts[i];
        tp.exitEvent = w.exit;
        tp.flags = QOV_THREAD_WORKER;
        ASSERT_EQ(k.h->qovThreadCreate(k.h, &tp, L"qovrskThread", &w.t), QOV_OK);
        ASSERT_EQ(starts[i]->post(starts[i], 0), QOV_OK);
    }
    for (int round = 0; round < 3; ++round) {
        for (Worker& w : ws) ASSERT_EQ(w.go->post(w.go, 0), QOV_OK);
        ASSERT_EQ(k.h->qovWait(k.h, nullptr, kThreads, dones, nullptr, QOV_WAIT_ALL, kBound), QOV_OK);
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(dones[i]->read(dones[i]), 100 + i);
            dones[i]->reset(dones[i]);
        }
    }
    for (Worker& w : ws) {
        SCOPED_TRACE(w.index);
        ASSERT_EQ(w.go->post(w.go, -1), QOV_OK);
        ASSERT_EQ(waitOne(k.h, w.exit, kBound), QOV_OK);
        EXPECT_EQ(w.exit->read(w.exit), static_cast<int32_t>(0x803FC009u));
        EXPECT_EQ(w.t->end(w.t, nullptr, nullptr), QOV_OK);
        ASSERT_EQ(waitOne(k.h, w.exit, kBound), QOV_OK) << "the exit event stays posted";
        EXPECT_EQ(w.exit->reset(w.exit), QOV_OK);
        EXPECT_EQ(w.t->destroy(w.t), QOV_OK);
        EXPECT_EQ(w.tasks, 3);
        EXPECT_EQ(w.done->test(w.done), 0) << "a stop posts no done event";
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ws[i].go->destroy(ws[i].go), QOV_OK);
        EXPECT_EQ(ws[i].done->destroy(ws[i].done), QOV_OK);
        EXPECT_EQ(ws[i].exit->destroy(ws[i].exit), QOV_OK);
        EXPECT_EQ(starts[i]->destroy(starts[i]), QOV_OK);
    }
}

/* The one-process grid keeps the new thread's record where the thread itself looks. */
struct Block {
    QOVHandle* h;
    QOVThread* captain;
    std::atomic<int> sawItself{0};
};

int32_t captainMain(void* arg) {
    auto* b = static_cast<Block*>(arg);
    b->sawItself = b->captain != nullptr && b->captain == b->h->qovThreadSelf(b->h) ? 1 : 2;
    return 0;
}

TEST(KernelThread, RecordIsStoredBeforeTheThreadRuns) {
    qovt::Kernel k;
    for (int i = 0; i < 20; ++i) {
        Block b{k.h, nullptr, {0}};
        QOVEvent* end = newEvent(k.h);
        QOVThreadParams tp{};
        tp.entry = captainMain;
        tp.arg = &b;
        tp.exitEvent = end;
        ASSERT_EQ(k.h->qovThreadCreate(k.h, &tp, L"ostrelThread", &b.captain), QOV_OK);
        ASSERT_EQ(waitOne(k.h, end, kBound), QOV_OK);
        EXPECT_EQ(b.sawItself.load(), 1);
        EXPECT_EQ(b.captain->destroy(b.captain), QOV_OK);
        EXPECT_EQ(end->destroy(end), QOV_OK);
    }
}

/* ----------------------------------------------------------------- Faults */

/* What the fault handler saw; the recovery point lives in a 200-byte buffer. */
struct FaultCtx {
    alignas(16) unsigned char recovery[200];
    int32_t code = 0;
    int32_t calls = 0;
};

int32_t recoverHandler(QOVFaultRec* rec, int32_t code, void* arg) {
    auto* c = static_cast<FaultCtx*>(arg);
    c->code = code;
    c->calls++;
    rec->resume(rec, c->recovery, code == 0 ? -1 : code);
    return 2;
}

volatile int gZero = 0;
volatile int gSink = 0;
int* volatile gNull = nullptr;

/*
** These two must fault in the processor, so that the handler sees the code a
** real fault carries (a raised signal carries another). The sanitizer build
** would stop at them before the processor does: each is left out of just the
** check that would catch it.
*/
__attribute__((no_sanitize("integer-divide-by-zero"))) void divideByZero() { gSink = 10 / gZero; }
void raiseFpe() { raise(SIGFPE); }
__attribute__((no_sanitize("null"))) void writeThroughNull() { *gNull = 1; }

struct FaultCase {
    const char* what;
    void (*fault)();
    int32_t code;
};
const FaultCase kFaults[] = {
    {"integer divide by zero", divideByZero, 1},
    {"raised SIGFPE", raiseFpe, 100 + SIGFPE},
    {"write through null", writeThroughNull, 100 + SIGSEGV},
};

/* One fault under a fresh recovery point: the value resumed with, or -1 when none came. */
int32_t faultOnce(FaultCtx* ctx, const FaultCase& fc) {
    const int r = sigsetjmp(*reinterpret_cast<sigjmp_buf*>(ctx->recovery), 1);
    if (r != 0) return r;
    fc.fault();
    return -1;
}

/*
** On the calling thread: register, fault twice (the second proves the
** signal mask came back), release.
*/
void faultTwice(QOVHandle* h, const FaultCase& fc, int32_t seen[2], QovStatus* regStatus) {
    FaultCtx ctx;
    QOVThread* self = h->qovThreadSelf(h);
    *regStatus = self->registerFault(self, recoverHandler, &ctx);
    if (*regStatus != QOV_OK) return;
    seen[0] = faultOnce(&ctx, fc);
    seen[1] = faultOnce(&ctx, fc);
    EXPECT_EQ(ctx.calls, 2);
    self->releaseFault(self);
}

TEST(KernelFault, RegisteredHandlerRecoversOnTheDefaultThread) {
    qovt::Kernel k;
    for (const FaultCase& fc : kFaults) {
        SCOPED_TRACE(fc.what);
        int32_t seen[2] = {0, 0};
        QovStatus reg = 0;
        faultTwice(k.h, fc, seen, &reg);
        ASSERT_EQ(reg, QOV_OK);
        EXPECT_EQ(seen[0], fc.code);
        EXPECT_EQ(seen[1], fc.code);
    }
}

struct HostFaultArg {
    QOVHandle* h;
    const FaultCase* fc;
    int32_t seen[2];
    QovStatus reg;
};

int32_t hostFaultEntry(void* arg) {
    auto* a = static_cast<HostFaultArg*>(arg);
    faultTwice(a->h, *a->fc, a->seen, &a->reg);
    return 0;
}

TEST(KernelFault, RegisteredHandlerRecoversOnAHostThread) {
    qovt::Kernel k;
    for (const FaultCase& fc : kFaults) {
        SCOPED_TRACE(fc.what);
        HostFaultArg a{k.h, &fc, {0, 0}, 1};
        QOVEvent* exit = newEvent(k.h);
        QOVThreadParams tp{};
        tp.entry = hostFaultEntry;
        tp.arg = &a;
        tp.exitEvent = exit;
        QOVThread* t = nullptr;
        ASSERT_EQ(k.h->qovThreadCreate(k.h, &tp, L"qovrskThread", &t), QOV_OK);
        ASSERT_EQ(waitOne(k.h, exit, kBound), QOV_OK);
        EXPECT_EQ(a.reg, QOV_OK);
        EXPECT_EQ(a.seen[0], fc.code);
        EXPECT_EQ(a.seen[1], fc.code);
        EXPECT_EQ(t->destroy(t), QOV_OK);
        EXPECT_EQ(exit->destroy(exit), QOV_OK);
    }
}

int32_t noHandler(QOVFaultRec*, int32_t, void*) { return 2; }

TEST(KernelFault, RegistrationIsForTheCallersOwnRecord) {
    qovt::Kernel k;
    Probe p;
    p.h = k.h;
    Started s = startProbe(k.h, &p, true, L"other");
    EXPECT_EQ(s.t->registerFault(s.t, noHandler, nullptr), QOV_S_BADARG)
        << "a handler cannot be registered for another thread";
    EXPECT_EQ(s.t->releaseFault(s.t), QOV_S_BADARG);
    QOVThread* self = k.h->qovThreadSelf(k.h);
    EXPECT_EQ(self->registerFault(self, nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(self->releaseFault(self), QOV_OK) << "releasing without a registration is harmless";
    s.start->post(s.start, 0);
    finish(s);
}

/* Stands for the handler a sanitizer installs before the kernel starts. */
void earlierHandler(int sig, siginfo_t* si, void*) { _exit(si != nullptr && si->si_code > 0 ? 40 + sig : 20 + sig); }

/* Without a registration the fault reaches the handler that was there before the kernel's. */
void faultWithAnEarlierHandler(void (*fault)()) {
    struct sigaction sa {};
    sa.sa_sigaction = earlierHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGFPE, SIGSEGV}) sigaction(sig, &sa, nullptr);
    qovt::Kernel k;
    fault();
    _exit(0);
}

TEST(KernelFault, AnUnrecoveredFaultGoesOnToTheEarlierHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    /* A processor fault arrives whole (its code says the processor sent it); a raised one is sent again. */
    EXPECT_EXIT(faultWithAnEarlierHandler(writeThroughNull), testing::ExitedWithCode(40 + SIGSEGV), "");
    EXPECT_EXIT(faultWithAnEarlierHandler(divideByZero), testing::ExitedWithCode(40 + SIGFPE), "");
    EXPECT_EXIT(faultWithAnEarlierHandler(raiseFpe), testing::ExitedWithCode(20 + SIGFPE), "");
}

#if defined(__SANITIZE_ADDRESS__)
/* In the sanitizer build the sanitizer still reports a fault the kernel does not recover. */
TEST(KernelFault, TheSanitizerStillReportsAnUnrecoveredFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qovt::Kernel k;
            raise(SIGSEGV);
        },
        "AddressSanitizer: SEGV");
}
#endif

TEST(KernelFault, RegistrationIsAcceptedWithRecoverySwitchedOff) {
    QovhKernelConfig cfg{};
    cfg.noFaultRecovery = 1;
    qovt::Kernel k(cfg);
    ASSERT_NE(k.h, nullptr);
    QOVThread* self = k.h->qovThreadSelf(k.h);
    EXPECT_EQ(self->registerFault(self, noHandler, nullptr), QOV_OK);
    EXPECT_EQ(self->releaseFault(self), QOV_OK);
}

}  // namespace
