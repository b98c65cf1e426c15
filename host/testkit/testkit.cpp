/*
** Test helpers: capture sink, per-test kernel and the directory of the
** built libraries.
*/
#include "testkit.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qovt {

namespace {

// The owner pointer, set in the CaptureSink constructor, leads back from the C record to the
// object. The text is copied by its length, so it needs no terminator and may be reused after the
// call.
QovStatus sinkWriteLine(QOVLineSink* s, const QOVChar* text, int64_t len, int32_t level) {
    auto* c = static_cast<CaptureSink*>(s->owner);
    c->lines.push_back({level, std::wstring(text, static_cast<size_t>(len))});
    return QOV_OK;
}
// This slot is given no level, so its lines are kept with level -1.
QovStatus sinkWrite(QOVLineSink* s, const QOVChar* text, int64_t len) {
    return sinkWriteLine(s, text, len, -1);
}
QovStatus sinkFlush(QOVLineSink* s) {
    static_cast<CaptureSink*>(s->owner)->flushes++;
    return QOV_OK;
}
// Nothing to free: the record is a member of CaptureSink, whose lines stay readable afterwards.
QovStatus sinkDestroy(QOVLineSink*) { return QOV_OK; }

}  // namespace

CaptureSink::CaptureSink() : sink{} {
    sink.tag = QOV_TAG_NEVO;
    // A copy's owner would still point at the original, so a CaptureSink must stay where it was
    // built.
    sink.owner = this;
    sink.destroy = sinkDestroy;
    sink.flush = sinkFlush;
    sink.write = sinkWrite;
    sink.writeLine = sinkWriteLine;
}

Kernel::Kernel(QovhKernelConfig cfg) {
    // A sink given by the caller wins, and captured then receives nothing through this setting.
    if (cfg.defaultSink == nullptr) cfg.defaultSink = &captured.sink;
    h = qovh_kernel_create(&cfg);
}

// Members are destroyed after this body, so captured outlives the kernel that writes into it.
Kernel::~Kernel() { qovh_kernel_destroy(h); }

std::string libraryDirectory() {
    char path[4096];
    // readlink adds no terminator, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    std::string exe(path);
    size_t slash = exe.rfind('/');
    // For example /b/bin/t gives /b/bin/../lib.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash) + "/../lib";
}

extern "C" char** environ;

int runTestsUnprivileged(const char* filter) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = '\0';
    std::string filterArg = std::string("--gtest_filter=") + filter;
    char* argv[] = {const_cast<char*>("setpriv"), const_cast<char*>("--reuid=65534"),
                    const_cast<char*>("--regid=65534"), const_cast<char*>("--clear-groups"), exe,
                    filterArg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/setpriv", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    // 6000 polls with 10 ms sleeps make up the 60 seconds.
    for (int waited = 0; waited < 6000; ++waited) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie remains.
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace qovt
