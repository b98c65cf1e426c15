/*
** Test helpers: capture sink, per-test kernel and the directory of the
** built libraries.
*/
#include "testkit.h"

#include <unistd.h>

namespace qovt {

namespace {

QovStatus sinkWriteLine(QOVLineSink* s, const QOVChar* text, int64_t len, int32_t level) {
    auto* c = static_cast<CaptureSink*>(s->owner);
    c->lines.push_back({level, std::wstring(text, static_cast<size_t>(len))});
    return QOV_OK;
}
QovStatus sinkWrite(QOVLineSink* s, const QOVChar* text, int64_t len) {
    return sinkWriteLine(s, text, len, -1);
}
QovStatus sinkFlush(QOVLineSink* s) {
    static_cast<CaptureSink*>(s->owner)->flushes++;
    return QOV_OK;
}
QovStatus sinkDestroy(QOVLineSink*) { return QOV_OK; }

}  // namespace

CaptureSink::CaptureSink() : sink{} {
    sink.tag = QOV_TAG_NEVO;
    sink.owner = this;
    sink.destroy = sinkDestroy;
    sink.flush = sinkFlush;
    sink.write = sinkWrite;
    sink.writeLine = sinkWriteLine;
}

Kernel::Kernel(QovhKernelConfig cfg) {
    if (cfg.defaultSink == nullptr) cfg.defaultSink = &captured.sink;
    h = qovh_kernel_create(&cfg);
}

Kernel::~Kernel() { qovh_kernel_destroy(h); }

std::string libraryDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    std::string exe(path);
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash) + "/../lib";
}

}  // namespace qovt
