/*
** Test helpers: a kernel per test with a captured default journal, and
** wide-text conveniences.
*/
#pragma once

#include <string>
#include <vector>

#include "qov/hostapi.h"

namespace qovt {

/* One captured journal line. */
struct Line {
    int32_t level;
    std::wstring text;
};

/* A line sink that keeps every line it is given. */
struct CaptureSink {
    QOVLineSink sink;          /* first: the journal sees this */
    std::vector<Line> lines;
    int32_t flushes = 0;
    CaptureSink();
};

/* A kernel whose default journal writes into a capture sink. */
struct Kernel {
    CaptureSink captured;
    QOVHandle* h = nullptr;
    explicit Kernel(QovhKernelConfig cfg = {});
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
};

/* The directory of the built libraries beside the running test's own directory, or "". */
std::string libraryDirectory();

/*
** Runs the tests matching filter again in this test binary, under the
** spare uid and gid 65534 (through setpriv), so that a root run still
** checks what file permissions refuse. Waits at most 60 seconds. The
** child's exit status, or -1 when it could not be started or was stopped.
*/
int runTestsUnprivileged(const char* filter);

}  // namespace qovt
