/*
** Numbered kernel services (system information with the processor
** features, GMT date-time, elapsed time), the call-stack text, random bytes
** and the wall clock of the handle. Called by the support library's host
** wrappers, the random-number generators and the trace-back writer.
*/
#include <execinfo.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernel_impl.h"
#include "qov/hostapi.h"

namespace {

/* Seconds from 1960-01-01 00:00:00 to 1970-01-01 00:00:00 (3653 days). */
constexpr double kSeconds1960To1970 = 315619200.0;

/* ================================================ Processor features */

/* Read CPUID leaves 0, 1 and 7 into f; status 1 when there is no CPUID. */
void readCpuFeatures(QOVCpuFeatures* f) {
    memset(f, 0, sizeof(*f));
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        f->status = 1;
        return;
    }
    const unsigned maxLeaf = a;
    f->vendor[0] = static_cast<int32_t>(b); /* "Genu" */
    f->vendor[1] = static_cast<int32_t>(d); /* "ineI" */
    f->vendor[2] = static_cast<int32_t>(c); /* "ntel" */
    if (maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) {
        f->featureEcx = c;
        f->featureEdx = d;
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f->featureEbx7 = b;
    }
    f->status = 0;
#else
    f->status = 1;
#endif
}

/*
** The processor-feature record the system-information service points to:
** filled once, on first use, and valid for the life of the process, so a
** pointer handed out never dangles.
*/
QOVCpuFeatures* cpuFeatures() {
    static QOVCpuFeatures features = [] {
        QOVCpuFeatures f;
        readCpuFeatures(&f);
        return f;
    }();
    return &features;
}

/*
** The system information: processors online, page size, physical memory
** and the processor features, asked of the system once per process (the
** asking costs system calls and a file read).
*/
const QOVSysInfo* systemInfo() {
    static const QOVSysInfo info = [] {
        QOVSysInfo si;
        memset(&si, 0, sizeof si);
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        si.cpuCount = sysconf(_SC_NPROCESSORS_ONLN);
        si.pageSize = page;
        si.physicalMemory = pages > 0 && page > 0 ? static_cast<int64_t>(pages) * page : 0;
        si.cpu = cpuFeatures();
        return si;
    }();
    return &info;
}

/* ==================================================== Kernel services */

double clockSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/*
** qovKernelService (+168): service 16 with
**   QOV_KSVC_SYSINFO  result is a QOVSysInfo (352 bytes): processors, page
**                     size, physical memory and the processor features;
**   QOV_KSVC_GMT      result is two doubles: the GMT date-time in seconds
**                     since 1960-01-01 (with fractions) and GMT minus local
**                     time in seconds (the caller inverts it to obtain the
**                     local offset: local = GMT + offset);
**   QOV_KSVC_ELAPSED  result is one double: monotonic seconds.
** A null result is QOV_S_BADARG; any other service or flags QOV_S_UNSUPPORTED.
*/
QovStatus qovKernelService(QOVHandle* h, int32_t service, uint32_t flags, void* result) {
    if (h == nullptr || result == nullptr) return QOV_S_BADARG;
    if (service != QOV_KSVC_SYSTEM) return QOV_S_UNSUPPORTED;
    switch (flags) {
    case QOV_KSVC_SYSINFO:
        /* The hardware generator asks before every draw: one copy of a record made once. */
        std::memcpy(result, systemInfo(), sizeof(QOVSysInfo));
        return QOV_OK;
    case QOV_KSVC_GMT: {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        const time_t now = ts.tv_sec;
        localtime_r(&now, &local);
        auto* out = static_cast<double*>(result);
        out[0] = static_cast<double>(ts.tv_sec) + kSeconds1960To1970 +
                 static_cast<double>(ts.tv_nsec) * 1e-9;
        out[1] = -static_cast<double>(local.tm_gmtoff);
        return QOV_OK;
    }
    case QOV_KSVC_ELAPSED:
        *static_cast<double*>(result) = clockSeconds(CLOCK_MONOTONIC);
        return QOV_OK;
    default:
        return QOV_S_UNSUPPORTED;
    }
}

/* ========================================================= Stack text */

/* Appends to a wide buffer, keeping room for the terminator. */
struct WideOut {
    QOVChar* buf;    /* target */
    int64_t  cap;    /* capacity in characters, terminator included */
    int64_t  len;    /* characters written */
    bool     cut;    /* something did not fit */
};

void putNarrow(WideOut* o, const char* s) {
    for (; *s != 0; ++s) {
        if (o->len + 1 >= o->cap) {
            o->cut = true;
            return;
        }
        o->buf[o->len++] = static_cast<unsigned char>(*s);
    }
}

void putWide(WideOut* o, const QOVChar* s) {
    for (; *s != 0; ++s) {
        if (o->len + 1 >= o->cap) {
            o->cut = true;
            return;
        }
        o->buf[o->len++] = *s;
    }
}

/*
** qovStackText (+160): the caller's stack, innermost frame first, without
** this function's own frame and the skip frames above it, at most maxFrames
** frames separated by sep (null: "\n"); with symbols set each frame is its
** symbolic form, else its address. buf always ends with a NUL; when the
** text is cut to fit cap characters the cut text is kept and
** QOV_S_TOOSMALL returned. flags and the last argument are not used.
*/
QovStatus qovStackText(QOVHandle* h, int32_t skip, int32_t maxFrames, int32_t flags, QOVChar* buf,
                       int64_t cap, const QOVChar* sep, int32_t symbols, void*) {
    if (buf == nullptr || cap <= 0) return QOV_S_BADARG;
    buf[0] = 0;
    if (h == nullptr || skip < 0 || maxFrames <= 0) return QOV_S_BADARG;
    constexpr int kMaxFrames = 256;
    void* frames[kMaxFrames];
    const int64_t want = static_cast<int64_t>(skip) + 1 + maxFrames;
    const int got = backtrace(frames, want < kMaxFrames ? static_cast<int>(want) : kMaxFrames);
    const int first = 1 + skip;
    char** names = symbols != 0 && got > first ? backtrace_symbols(frames, got) : nullptr;
    const QOVChar* separator = sep == nullptr ? L"\n" : sep;
    WideOut o{buf, cap, 0, false};
    for (int i = first; i < got && !o.cut; ++i) {
        if (i > first) putWide(&o, separator);
        if (names != nullptr) {
            putNarrow(&o, names[i]);
        } else {
            char addr[32];
            snprintf(addr, sizeof addr, "%p", frames[i]);
            putNarrow(&o, addr);
        }
    }
    free(names);
    buf[o.len] = 0;
    return o.cut ? QOV_S_TOOSMALL : QOV_OK;
}

/* ====================================================== Random, clock */

/*
** qovRandomBytes (+176): n bytes from the system's random source, read in
** as many pieces as it takes. QOV_S_BADARG for n < 0 or a null buffer with
** n > 0; QOV_S_FAILED when the source fails.
*/
QovStatus qovRandomBytes(QOVHandle* h, void* buf, int64_t n) {
    if (h == nullptr || n < 0 || (buf == nullptr && n > 0)) return QOV_S_BADARG;
    auto* p = static_cast<unsigned char*>(buf);
    int64_t done = 0;
    while (done < n) {
        const int64_t piece = n - done < (1 << 24) ? n - done : (1 << 24);
        const ssize_t r = getrandom(p + done, static_cast<size_t>(piece), 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return QOV_S_FAILED;
        }
        done += r;
    }
    return QOV_OK;
}

/* qovClockMs (+200): wall clock in milliseconds since 1970-01-01 GMT. */
int64_t qovClockMs(QOVHandle*) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/*
** qovGuardedCall (+208): run body(arg) and store its result. A give-up
** (the host exception qovh::GiveUp, which the one-process grid's hand-over
** and abort throw on a side whose peer gave up) ends the body there: the
** call returns QOV_S_GAVEUP with *result 1, and the caller runs its own
** resume path.
** The body's frames hold nothing that needs unwinding beyond destructors.
*/
QovStatus qovGuardedCall(QOVHandle* h, int32_t (*body)(void*), void* arg, int32_t* result) {
    if (h == nullptr || body == nullptr || result == nullptr) return QOV_S_BADARG;
    try {
        *result = body(arg);
    } catch (const qovh::GiveUp&) {
        *result = 1;
        return QOV_S_GAVEUP;
    }
    return QOV_OK;
}

}  // namespace

/* =============================================================== Module */

QovStatus qovh_services_install(QovhKernel* k) {
    cpuFeatures();
    k->h.qovKernelService = qovKernelService;
    k->h.qovStackText = qovStackText;
    k->h.qovRandomBytes = qovRandomBytes;
    k->h.qovClockMs = qovClockMs;
    k->h.qovGuardedCall = qovGuardedCall;
    return QOV_OK;
}

void qovh_services_uninstall(QovhKernel* k) {
    k->h.qovKernelService = nullptr;
    k->h.qovStackText = nullptr;
    k->h.qovRandomBytes = nullptr;
    k->h.qovClockMs = nullptr;
    k->h.qovGuardedCall = nullptr;
}
