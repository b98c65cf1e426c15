/*
** quvirel: the host's session program. `quvirel PROGRAM` runs a session
** program (docs/session-program.md) and exits with the highest step return
** code; its IMPORT ENVIRONMENT statements write environments through the
** environment store linked in here. `quvirel --versions` loads every
** deliverable of the system by name through the kernel and prints its
** version record; for the extensions it also prints the versions their
** extension record reports. SIGINT and
** SIGTERM during a run remove the session's WORK directory first.
*/
#include <ftw.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "qov/blasthread.h"
#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "rssenvimp.h"

/* The grid jobs' private directories still there (host/grid/mpiconnect.h), for the ends on a signal. */
extern "C" void qovh_grid_leave_private(void);

namespace {

/* The version record as a library's qovvercn1 copies it (208 bytes). */
struct VersionRecord {
    const char* release;
    const char* buildTree;
    const char* empty16;
    int64_t     buildTime;
    const char* component;
    const char* identity1;
    const char* sourceArea;
    const char* identity2;
    const char* empty64;
    const char* versionWord;
    const char* separator;
    const char* empty88;
    const char* hotfixSlot;
    const char* empty104;
    const char* imageSlot;
    const char* platform;
    const char* buildDate;
    uint8_t     zero[72];
};
static_assert(sizeof(VersionRecord) == 208);

struct Deliverable {
    const char*    name;
    const QOVChar* wideName;
    bool           extension;   /* loaded with qovExtensionLoad */
};

constexpr Deliverable kDeliverables[] = {
    {"morvane", L"morvane", false}, {"pellicor", L"pellicor", false},
    {"ostrel", L"ostrel", true},    {"sefrane", L"sefrane", true},
    {"andrith", L"andrith", true},  {"dunmor", L"dunmor", true},
    {"lomith", L"lomith", true},
};

/* Prints one library's version record; returns false when it cannot be read. */
bool printVersion(QOVHandle* h, const Deliverable& d) {
    void* lib = qovh_library_open(h, d.name);
    if (lib == nullptr) {
        std::printf("%-9s not found on the extension path\n", d.name);
        return false;
    }
    auto vercn1 = reinterpret_cast<QovVercn1Fn>(qovh_library_symbol(lib, "qovvercn1"));
    if (vercn1 == nullptr) {
        std::printf("%-9s has no version record\n", d.name);
        qovh_library_close(lib);
        return false;
    }
    VersionRecord rec{};
    vercn1(&rec);
    std::printf("%-9s %s %s %s::%s built %s (%lld) on %s\n", d.name, rec.component,
                rec.versionWord, rec.sourceArea, rec.release, rec.buildDate,
                static_cast<long long>(rec.buildTime), rec.platform);
    bool ok = true;
    if (d.extension) {
        ExtensionRec* ext = h->qovExtensionLoad(h, d.wideName, -1, h->defaultJournal, nullptr);
        if (ext == nullptr) {
            std::printf("%-9s could not be loaded as an extension\n", d.name);
            ok = false;
        } else {
            int64_t a = 0, b = 0, c = 0, ra = 0, rb = 0, rc = 0;
            ext->GetVersion(ext, &a, &b, &c);
            ext->GetReqVersion(ext, &ra, &rb, &rc);
            std::printf("%-9s extension version %lld.%lld.%lld, requires host %lld.%lld.%lld\n",
                        d.name, (long long)a, (long long)b, (long long)c, (long long)ra,
                        (long long)rb, (long long)rc);
            ext->release(ext);
        }
    }
    qovh_library_close(lib);
    return ok;
}

/*
** The kernel of the program: the environment variable QUVIREL_EXTPATH,
** when set, is the first value of the setting of that name (which a
** program's SETTING may replace and grid nodes inherit).
*/
/*
** The default journal's lines (the table layer's notes on the tables a
** step writes among them) go where the session's own lines go, the log and
** the terminal, in the order they are written; outside a session, to
** standard error.
*/
QovStatus journalWriteLine(QOVLineSink*, const QOVChar* text, int64_t len, int32_t) {
    std::string line;
    line.reserve(static_cast<size_t>(len > 0 ? len : 0));
    /* the table layer writes ASCII names and numbers; anything else is shown as '?' */
    for (int64_t i = 0; i < len; ++i) line += text[i] > 0 && text[i] < 128 ? static_cast<char>(text[i]) : '?';
    if (xpslog("%s", line.c_str()) == QOV_OK) return QOV_OK;
    std::fprintf(stderr, "%s\n", line.c_str());
    return QOV_OK;
}
QovStatus journalWrite(QOVLineSink* s, const QOVChar* text, int64_t len) { return journalWriteLine(s, text, len, 0); }
QovStatus journalFlush(QOVLineSink*) {
    std::fflush(stderr);
    return QOV_OK;
}
QovStatus journalDestroy(QOVLineSink*) { return QOV_OK; }

QOVLineSink gJournalSink = [] {
    QOVLineSink s{};
    s.tag = QOV_TAG_NEVO;
    s.destroy = journalDestroy;
    s.flush = journalFlush;
    s.write = journalWrite;
    s.writeLine = journalWriteLine;
    return s;
}();

QOVHandle* createKernel() {
    QovhKernelConfig cfg{};
    cfg.defaultSink = &gJournalSink;
    QOVHandle* h = qovh_kernel_create(&cfg);
    const char* path = std::getenv("QUVIREL_EXTPATH");
    if (h != nullptr && path != nullptr && *path != '\0' && qovh_set_text(h, "QUVIREL_EXTPATH", path) != QOV_OK) {
        std::fprintf(stderr, "quvirel: QUVIREL_EXTPATH cannot be used as the extension path\n");
    }
    return h;
}

int runVersions() {
    QOVHandle* h = createKernel();
    if (h == nullptr) {
        std::fprintf(stderr, "quvirel: the kernel could not be created\n");
        return 2;
    }
    int failures = 0;
    for (const Deliverable& d : kDeliverables) {
        if (!printVersion(h, d)) ++failures;
    }
    qovh_kernel_destroy(h);
    return failures == 0 ? 0 : 1;
}

/*
** Process exit status of a step return code: codes up to 255 as they are;
** the larger codes the procedures use get their own small numbers (1008 ->
** 108, 1012 -> 112, 1016 -> 116, 3000 -> 120), any other large code 255, so
** that no failure ever reads as success and none reads as a signal's
** 128 + N or the shell's 126 and 127.
*/
int exitStatus(int32_t rc) {
    if (rc >= 0 && rc <= 255) return rc;
    switch (rc) {
        case QOVS_RC_INPUT: return 108;
        case QOVS_RC_IO: return 112;
        case QOVS_RC_RESOURCE: return 116;
        case QOVS_RC_INVALID: return 120;
        default: return 255;
    }
}

/* ---------------------------------------------------------- Signals */

int gSignalPipe[2] = {-1, -1};   /* the handler writes the signal's number, the watcher reads it */
const int kEndSignals[] = {SIGINT, SIGTERM};

void onEndSignal(int sig) {
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(gSignalPipe[1], &b, 1);
    (void)ignored;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

/*
** The watcher of SIGINT and SIGTERM: on one it removes the WORK directory
** work (a few passes, as the step may still be writing into it), then ends
** the process by the signal itself, so the caller sees 128 + N. A 0 byte
** from the program ends the watcher.
*/
void watchSignals(std::string work) {
    unsigned char sig = 0;
    for (;;) {
        ssize_t n = ::read(gSignalPipe[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || sig == 0) return;
        break;
    }
    std::fprintf(stderr, "quvirel: ended by signal %d; WORK removed\n", sig);
    qovh_grid_leave_private();
    for (int pass = 0; pass < 5 && !work.empty() && ::access(work.c_str(), F_OK) == 0; ++pass) {
        ::nftw(work.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

char gWork[4096];   /* the session's WORK directory, for the last-resort handlers */

/*
** The last resort when the process cannot go on (an allocation that fails
** outside the host's checks ends in std::terminate): WORK is removed, the
** cause named, and the process ends with 116, the code of a missing
** resource, instead of an abort.
*/
[[noreturn]] void onTerminate() {
    std::fputs("quvirel: the process cannot go on (out of memory or an internal failure); WORK removed\n", stderr);
    if (gWork[0] != '\0') ::nftw(gWork, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    qovh_grid_leave_private();
    ::_exit(116);
}

/* The WORK directory of the session (xhlinf2), "" when there is none. */
std::string workDirectory() {
    XoLibInfo info{};
    std::memcpy(info.libref, "WORK    ", 8);
    if (xhlinf2(&info) != XO_OK || info.path == nullptr) return std::string();
    return std::string(info.path, static_cast<size_t>(info.pathLen));
}

/* Watches the end signals while a session runs; the destructor stops watching. */
struct SignalWatch {
    std::thread watcher;
    explicit SignalWatch(const std::string& work) {
        if (::pipe(gSignalPipe) != 0) return;
        watcher = std::thread(watchSignals, work);
        struct sigaction sa{};
        sa.sa_handler = onEndSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
    }
    ~SignalWatch() {
        if (!watcher.joinable()) return;
        for (int sig : kEndSignals) ::signal(sig, SIG_DFL);
        unsigned char zero = 0;
        ssize_t ignored = ::write(gSignalPipe[1], &zero, 1);
        (void)ignored;
        watcher.join();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
};

bool readFile(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

/* quvirel [--log FILE] [--procedure KEYWORD=LIBRARY]... PROGRAM */
int runProgram(const char* logPath, const std::vector<std::string>& maps, const char* program) {
    std::string text;
    if (!readFile(program, &text)) {
        std::fprintf(stderr, "quvirel: cannot read %s\n", program);
        return 2;
    }
    if (logPath != nullptr) {
        /* the session opens the log itself; a path it cannot open is named with the reason here */
        FILE* probe = std::fopen(logPath, "a");
        if (probe == nullptr) {
            std::fprintf(stderr, "quvirel: the log file %s cannot be opened: %s\n", logPath, std::strerror(errno));
            return 2;
        }
        std::fclose(probe);
    }
    QOVHandle* h = createKernel();
    if (h == nullptr) {
        std::fprintf(stderr, "quvirel: the kernel could not be created\n");
        return 2;
    }
    QovsSessionConfig scfg{};
    scfg.logPath = logPath;
    QovsSession* s = qovs_session_create(h, &scfg);
    if (s == nullptr) {
        std::fprintf(stderr, "quvirel: the session could not be set up\n");
        qovh_kernel_destroy(h);
        return 2;
    }
    /* IMPORT ENVIRONMENT writes environments with the environment store, and refuses a method's call of a
    ** function nothing defines: the engine's own are those the method runtime registers */
    qovs_session_set_env_import(s, rssenvImportStatement);
    if (void* runtime = qovh_library_open(h, "andrith")) {
        using NamesFn = const char* const* (*)(int32_t*);
        int32_t count = 0;
        const auto names = reinterpret_cast<NamesFn>(qovh_library_symbol(runtime, "rskEngineFunctionNames"));
        const char* const* list = names != nullptr ? names(&count) : nullptr;
        if (list != nullptr && count > 0) qovs_session_set_engine_functions(s, list, count);
        /* left open: the pricing steps load the same library, and a runtime unloaded and loaded again would
        ** start its libraries' threads twice */
    }
    /* relative names in the program are the program's neighbours */
    if (char* real = ::realpath(program, nullptr)) {
        std::string dir(real);
        std::free(real);
        dir = dir.substr(0, dir.rfind('/'));
        qovs_session_set_directory(s, dir.empty() ? "/" : dir.c_str());
    }
    for (const std::string& m : maps) {
        size_t eq = m.find('=');
        if (eq == std::string::npos ||
            qovs_session_map_procedure(s, m.substr(0, eq).c_str(), m.substr(eq + 1).c_str()) != 0) {
            std::fprintf(stderr, "quvirel: bad --procedure %s\n", m.c_str());
            qovs_session_destroy(s);
            qovh_kernel_destroy(h);
            return 2;
        }
    }
    int32_t rc = 0;
    {
        std::string work = workDirectory();
        std::snprintf(gWork, sizeof gWork, "%s", work.size() < sizeof gWork ? work.c_str() : "");
        std::set_terminate(onTerminate);
        SignalWatch watch(work);
        qovs_session_run(s, text.data(), static_cast<int64_t>(text.size()), &rc);
        qovs_session_log(s, ("NOTE: highest return code " + std::to_string(rc)).c_str());
        qovs_session_destroy(s);
    }
    qovh_kernel_destroy(h);
    return exitStatus(rc);
}

void usage() {
    std::fprintf(stderr,
                 "usage: quvirel --versions\n"
                 "       quvirel [--log FILE] [--procedure KEYWORD=LIBRARY]... PROGRAM\n");
}

}  // namespace

int main(int argc, char** argv) {
    qov::oneBlasThread();
    if (argc == 2 && std::strcmp(argv[1], "--versions") == 0) return runVersions();
    const char* logPath = nullptr;
    std::vector<std::string> maps;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--log") == 0) logPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--procedure") == 0) maps.emplace_back(argv[i + 1]);
        else break;
    }
    if (i != argc - 1 || argv[i][0] == '-') {
        usage();
        return 2;
    }
    return runProgram(logPath, maps, argv[i]);
}
