/*
** Kernel threads and fault recovery: qovThreadCreate and qovThreadSelf of
** the handle, the thread record's operations, the default thread record
** for threads the host did not start, and the signal handlers that hand a
** fault on a registered thread to its handler. Used by the one-process grid
** and the pricing and statistics thread pools.
*/
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "hostutil.h"
#include "kernel_impl.h"

/* The system saves its recovery point with sigsetjmp(buf, 1) in 200 bytes. */
static_assert(sizeof(sigjmp_buf) <= 200, "a recovery point must fit the system's 200-byte buffer");

namespace {

constexpr uint32_t kThreadTag = 0x64726874u; /* bytes "thrd" */
constexpr uint32_t kEventTag  = 0x746e7665u; /* bytes "evnt" (events are the sync module's) */
constexpr uint32_t kFaultTag  = 0x746c6166u; /* bytes "falt" */
constexpr uint32_t kDeadTag   = 0x64616564u; /* bytes "dead" */
constexpr int32_t  kDefaultThreadId = 1;     /* host threads are numbered from 2 */
constexpr int kMaxNameInLine = 256;          /* characters of a thread name in a journal line */

/* Signals turned into faults for registered threads. */
constexpr int kFaultSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

struct ThreadImpl {
    QOVThread       rec;          /* first: the record's address is the thread's */
    QovhKernel*     k;            /* owning kernel */
    pthread_t       pt;           /* the system thread (host threads only) */
    bool            isDefault;    /* the default record: stands for every non-host thread */
    bool            joined;       /* pt has been joined */
    QOVThreadEntry  entry;        /* entry and its argument */
    void*           arg;
    QOVEvent*       startEvent;   /* wait for this before running entry (may be null) */
    QOVEvent*       exitEvent;    /* posted with entry's result at the end (may be null) */
    QOVEvent*       endRequest;   /* internal: posted by end() to wake a thread waiting to start */
    std::atomic<bool> endAsked;   /* end() was called */
    std::atomic<bool> running;    /* entry has been entered */
    std::atomic<bool> finished;   /* the thread has left entry (or skipped it) */
    QOVChar*        name;         /* NUL-terminated copy of the creation name */
    ThreadImpl*     prev;         /* neighbours on the module's list of host threads */
    ThreadImpl*     next;
};

/*
** Fault registration of the calling thread. Plain data with initial-exec
** TLS so that the signal handler can read it without any allocation.
*/
struct FaultSlot {
    QOVFaultHandler fn;           /* registered handler, null when none */
    void*           arg;          /* its argument */
    QOVThread*      thread;       /* the record it was registered through */
    void*           altStack;     /* alternate signal stack installed by the registration */
    int32_t         inHandler;    /* 1 while the handler runs: a second fault is not caught */
};

thread_local FaultSlot tlsFault __attribute__((tls_model("initial-exec")));
thread_local ThreadImpl* tlsSelf __attribute__((tls_model("initial-exec")));

}  // namespace

/* The module's state, one per kernel. */
struct QovhThreads {
    std::mutex          mu;             /* guards the thread list */
    ThreadImpl*         threads;        /* host threads not yet destroyed */
    ThreadImpl*         defaultThread;  /* the record behind h.defaultThread */
    std::atomic<int32_t> nextId;        /* identifier of the next host thread */
    bool                faultsOn;       /* this kernel installed the fault handlers */
};

namespace {

/* ======================================================= Fault handling */

/* Process-wide: the handlers are installed once for every kernel that wants them. */
std::mutex       gSigMu;
int32_t          gSigUsers;
struct sigaction gSigPrev[kFaultSignalCount];

size_t altStackSize() {
    long sz = sysconf(_SC_SIGSTKSZ);
    return sz > 65536 ? static_cast<size_t>(sz) : 65536u;
}

/* Give the calling thread an alternate signal stack unless it has one; returns ours or null. */
void* installAltStack() {
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) == 0 && (cur.ss_flags & SS_DISABLE) == 0) return nullptr;
    const size_t sz = altStackSize();
    char* mem = new (std::nothrow) char[sz];
    if (mem == nullptr) return nullptr;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = sz;
    if (sigaltstack(&ss, nullptr) != 0) {
        delete[] mem;
        return nullptr;
    }
    return mem;
}

void removeAltStack(void* mem) {
    if (mem == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    delete[] static_cast<char*>(mem);
}

/*
** QOVFaultRec.resume: back to the recovery point with the default floating-
** point environment (traps masked, flags clear), so a trapped fault cannot
** recur in the work that follows; returns only for a null point.
*/
void faultResume(QOVFaultRec* rec, void* recovery, int32_t value) {
    if (rec == nullptr || rec->tag != kFaultTag || recovery == nullptr) return;
    tlsFault.inHandler = 0;
    fesetenv(FE_DFL_ENV);
    siglongjmp(*static_cast<sigjmp_buf*>(recovery), value);
}

/*
** A fault nobody recovers from goes on to the handler ours replaced (a
** sanitizer's, which prints where the fault happened, or the default action).
** A fault of the processor is left to recur when we return, so the handler
** sees it whole, address included; a signal sent by a process or raised is
** sent again.
*/
void handOn(int sig, siginfo_t* si) {
    struct sigaction prev {};
    prev.sa_handler = SIG_DFL;
    sigemptyset(&prev.sa_mask);
    for (int i = 0; i < kFaultSignalCount; ++i)
        if (kFaultSignals[i] == sig) prev = gSigPrev[i];
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler == SIG_IGN) prev.sa_handler = SIG_DFL;
    sigaction(sig, &prev, nullptr);
    if (si == nullptr || si->si_code <= 0) raise(sig); /* pending until we return */
}

/*
** The fault handler: a thread with a registered handler gets the fault
** record; the code is the FPE sub-code 1..8 for SIGFPE, else 100 + signal.
** Without a handler, or when the handler does not resume, the signal goes on
** to the handler that was there before.
*/
void onFault(int sig, siginfo_t* si, void*) {
    FaultSlot& f = tlsFault;
    if (f.fn != nullptr && f.inHandler == 0) {
        int32_t code = 100 + sig;
        if (sig == SIGFPE && si != nullptr && si->si_code >= 1 && si->si_code <= 8) code = si->si_code;
        QOVFaultRec rec{};
        rec.tag = kFaultTag;
        rec.code = code;
        rec.host = f.thread;
        rec.resume = faultResume;
        f.inHandler = 1;
        f.fn(&rec, code, f.arg);
        f.inHandler = 0;
    }
    handOn(sig, si);
}

void faultHandlersAcquire() {
    std::lock_guard<std::mutex> g(gSigMu);
    if (gSigUsers++ > 0) return;
    struct sigaction sa{};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &sa, &gSigPrev[i]);
}

void faultHandlersRelease() {
    std::lock_guard<std::mutex> g(gSigMu);
    if (--gSigUsers > 0) return;
    for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &gSigPrev[i], nullptr);
}

/* Drop the calling thread's registration and the stack it brought. */
void clearFaultSlot() {
    tlsFault.fn = nullptr;
    tlsFault.arg = nullptr;
    tlsFault.thread = nullptr;
    void* alt = tlsFault.altStack;
    tlsFault.altStack = nullptr;
    removeAltStack(alt);
}

/* ============================================================== Threads */

ThreadImpl* threadOf(QOVThread* t) {
    if (t == nullptr || t->tag != kThreadTag) return nullptr;
    return reinterpret_cast<ThreadImpl*>(t);
}

/* The caller's own record in kernel k. */
ThreadImpl* selfIn(QovhKernel* k) {
    ThreadImpl* me = tlsSelf;
    if (me != nullptr && me->k == k) return me;
    return k->threads == nullptr ? nullptr : k->threads->defaultThread;
}

QOVChar* copyName(const QOVChar* name) {
    const size_t len = name == nullptr ? 0 : wcslen(name);
    QOVChar* c = new (std::nothrow) QOVChar[len + 1];
    if (c == nullptr) return nullptr;
    if (len > 0) memcpy(c, name, len * sizeof(QOVChar));
    c[len] = 0;
    return c;
}

/* The system thread name: the first 15 characters, non-ASCII as '?'. */
void setSystemName(const QOVChar* name) {
    char narrow[16];
    int i = 0;
    for (; i < 15 && name[i] != 0; ++i)
        narrow[i] = (name[i] > 0 && name[i] < 0x7f) ? static_cast<char>(name[i]) : '?';
    narrow[i] = 0;
    if (i > 0) pthread_setname_np(pthread_self(), narrow);
}

/*
** Body of every host thread: waits for the start event (or an end request),
** runs entry unless end was asked first, and posts the exit event with
** entry's result (0 when entry did not run).
*/
void* threadMain(void* p) {
    ThreadImpl* t = static_cast<ThreadImpl*>(p);
    QOVHandle* h = &t->k->h;
    tlsSelf = t;
    setSystemName(t->name);
    /* with the system's slice, whatever its creator asked for itself */
    qovh_thread_slice(0);
    void* alt = t->k->threads->faultsOn ? installAltStack() : nullptr;
    bool run = true;
    if (t->startEvent != nullptr) {
        QOVEvent* evs[2] = {t->startEvent, t->endRequest};
        int32_t idx = -1;
        if (h->qovWait(h, &t->rec, 2, evs, &idx, QOV_WAIT_ANY, 0) != QOV_OK) run = false;
    }
    if (t->endAsked.load()) run = false;
    int32_t result = 0;
    if (run) {
        t->running.store(true);
        result = t->entry(t->arg);
    }
    clearFaultSlot();
    removeAltStack(alt);
    tlsSelf = nullptr;
    t->finished.store(true);
    if (t->exitEvent != nullptr) t->exitEvent->post(t->exitEvent, result);
    return nullptr;
}

/*
** end(t, 0, 0): asks a thread that has not started running to finish
** without running entry; a running thread is only marked. Always 0 for a
** thread record (the default record included).
*/
QovStatus threadEnd(QOVThread* rec, void*, void*) {
    ThreadImpl* t = threadOf(rec);
    if (t == nullptr) return QOV_S_BADARG;
    if (t->isDefault) return QOV_OK;
    t->endAsked.store(true);
    return t->endRequest->post(t->endRequest, 1);
}

void unlinkThread(QovhThreads* m, ThreadImpl* t) {
    std::lock_guard<std::mutex> g(m->mu);
    if (t->prev != nullptr) t->prev->next = t->next; else m->threads = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

/* Ask to end, join, and free; the thread is no longer on the list. */
void reapThread(ThreadImpl* t) {
    if (!t->joined) {
        t->endAsked.store(true);
        t->endRequest->post(t->endRequest, 1);
        pthread_join(t->pt, nullptr);
        t->joined = true;
    }
    t->endRequest->destroy(t->endRequest);
    t->rec.tag = kDeadTag;
    delete[] t->name;
    delete t;
}

/*
** destroy(t): joins the thread (asking it to end first, so a thread still
** waiting to start ends at once; a running entry is waited for) and frees
** the record. The default record and a thread destroying itself give
** QOV_S_BADARG.
*/
QovStatus threadDestroy(QOVThread* rec) {
    ThreadImpl* t = threadOf(rec);
    if (t == nullptr || t->isDefault) return QOV_S_BADARG;
    if (tlsSelf == t) return QOV_S_BADARG;
    unlinkThread(t->k->threads, t);
    reapThread(t);
    return QOV_OK;
}

/*
** registerFault(t, handler, arg): on the calling thread, which t must stand
** for (its own record, or the default record for a non-host thread), faults
** go to handler from now on; a second registration replaces the first.
** With fault recovery switched off the registration is kept but faults
** take their default action.
*/
QovStatus threadRegisterFault(QOVThread* rec, QOVFaultHandler fn, void* arg) {
    ThreadImpl* t = threadOf(rec);
    if (t == nullptr || fn == nullptr) return QOV_S_BADARG;
    if (selfIn(t->k) != t) return QOV_S_BADARG;
    tlsFault.fn = fn;
    tlsFault.arg = arg;
    tlsFault.thread = rec;
    if (t->isDefault && t->k->threads->faultsOn && tlsFault.altStack == nullptr)
        tlsFault.altStack = installAltStack();
    return QOV_OK;
}

/* releaseFault(t): ends the calling thread's registration; 0 also when there was none. */
QovStatus threadReleaseFault(QOVThread* rec) {
    ThreadImpl* t = threadOf(rec);
    if (t == nullptr) return QOV_S_BADARG;
    if (selfIn(t->k) != t) return QOV_S_BADARG;
    clearFaultSlot();
    return QOV_OK;
}

const QOVChar* threadName(QOVThread* rec) {
    ThreadImpl* t = threadOf(rec);
    return t == nullptr ? nullptr : t->name;
}

void fillRecord(ThreadImpl* t, int32_t id) {
    t->rec.tag = kThreadTag;
    t->rec.id = id;
    t->rec.host = t;
    t->rec.destroy = threadDestroy;
    t->rec.end = threadEnd;
    t->rec.registerFault = threadRegisterFault;
    t->rec.releaseFault = threadReleaseFault;
    t->rec.name = threadName;
}

bool isEventOrNull(QOVEvent* e) { return e == nullptr || e->tag == kEventTag; }

/*
** qovThreadCreate (+136): starts a host thread for p->entry(p->arg). *out
** is written before the thread starts, so a creator that records it there
** has it recorded before the thread can look. The thread waits for
** p->startEvent when one is given; p->exitEvent (optional) is posted when
** it ends. QOV_S_BADARG for a missing entry or out, unknown flags or a
** non-event; QOV_S_NOMEM / QOV_S_FAILED when the thread cannot be made.
*/
QovStatus qovThreadCreate(QOVHandle* h, const QOVThreadParams* p, const QOVChar* name, QOVThread** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (h == nullptr || qovhK(h)->threads == nullptr) return QOV_S_BADARG;
    if (p == nullptr || p->entry == nullptr || (p->flags & ~QOV_THREAD_WORKER) != 0) return QOV_S_BADARG;
    if (!isEventOrNull(p->startEvent) || !isEventOrNull(p->exitEvent)) return QOV_S_BADARG;
    QovhKernel* k = qovhK(h);
    QovhThreads* m = k->threads;

    ThreadImpl* t = new (std::nothrow) ThreadImpl{};
    if (t == nullptr) return QOV_S_NOMEM;
    t->name = copyName(name);
    if (t->name == nullptr) {
        delete t;
        return QOV_S_NOMEM;
    }
    QovStatus st = h->qovEventCreate(h, nullptr, &t->endRequest);
    if (st != QOV_OK) {
        delete[] t->name;
        delete t;
        return st;
    }
    fillRecord(t, m->nextId.fetch_add(1));
    t->k = k;
    t->entry = p->entry;
    t->arg = p->arg;
    t->startEvent = p->startEvent;
    t->exitEvent = p->exitEvent;
    {
        std::lock_guard<std::mutex> g(m->mu);
        t->next = m->threads;
        if (m->threads != nullptr) m->threads->prev = t;
        m->threads = t;
    }
    *out = &t->rec;
    const int rc = pthread_create(&t->pt, nullptr, threadMain, t);
    if (rc != 0) {
        const bool noRoom = rc == EAGAIN || rc == ENOMEM;
        /* the caller sees only a status: say here which thread and why */
        QOVJournal* j = k->h.defaultJournal;
        if (j != nullptr && j->writeLine != nullptr) {
            /* a long name is cut so that the line always fits: a line that does not fit is none */
            wchar_t line[512];
            const int n =
                swprintf(line, sizeof line / sizeof line[0], L"The thread %.*ls could not be started: %hs%hs.",
                         kMaxNameInLine, t->name != nullptr ? t->name : L"", std::strerror(rc),
                         noRoom ? " (the process's limit of memory or threads may be reached)" : "");
            if (n > 0) j->writeLine(j, QOV_LVL_ERROR, line, n);
        }
        *out = nullptr;
        unlinkThread(m, t);
        t->joined = true;
        reapThread(t);
        return noRoom ? QOV_S_NOMEM : QOV_S_FAILED;
    }
    return QOV_OK;
}

/* qovThreadSelf (+144): the caller's record; h.defaultThread outside host threads. */
QOVThread* qovThreadSelf(QOVHandle* h) {
    if (h == nullptr) return nullptr;
    ThreadImpl* t = selfIn(qovhK(h));
    return t == nullptr ? nullptr : &t->rec;
}

}  // namespace

/* =============================================================== Module */

/* Needs the sync module (events and waits), installed before. */
QovStatus qovh_threads_install(QovhKernel* k) {
    QovhThreads* m = new (std::nothrow) QovhThreads{};
    if (m == nullptr) return QOV_S_NOMEM;
    ThreadImpl* d = new (std::nothrow) ThreadImpl{};
    if (d != nullptr) d->name = copyName(L"default");
    if (d == nullptr || d->name == nullptr) {
        delete d;
        delete m;
        return QOV_S_NOMEM;
    }
    fillRecord(d, kDefaultThreadId);
    d->k = k;
    d->isDefault = true;
    d->joined = true;
    m->defaultThread = d;
    m->nextId.store(kDefaultThreadId + 1);
    m->faultsOn = k->cfg.noFaultRecovery == 0;
    if (m->faultsOn) faultHandlersAcquire();
    k->threads = m;
    k->h.defaultThread = &d->rec;
    k->h.qovThreadCreate = qovThreadCreate;
    k->h.qovThreadSelf = qovThreadSelf;
    return QOV_OK;
}

/* Ends and joins the threads their owners left behind, then restores the signal handlers. */
void qovh_threads_uninstall(QovhKernel* k) {
    QovhThreads* m = k->threads;
    if (m == nullptr) return;
    for (;;) {
        ThreadImpl* t;
        {
            std::lock_guard<std::mutex> g(m->mu);
            t = m->threads;
        }
        if (t == nullptr) break;
        unlinkThread(m, t);
        reapThread(t);
    }
    if (tlsFault.thread == &m->defaultThread->rec) clearFaultSlot();
    if (m->faultsOn) faultHandlersRelease();
    k->h.defaultThread = nullptr;
    k->h.qovThreadCreate = nullptr;
    k->h.qovThreadSelf = nullptr;
    m->defaultThread->rec.tag = kDeadTag;
    delete[] m->defaultThread->name;
    delete m->defaultThread;
    k->threads = nullptr;
    delete m;
}
