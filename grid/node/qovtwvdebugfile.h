/*
** What the node's two debug writers (qovtwvdebugthread.cpp and
** qovtwvdebugscentrans.cpp) share: their statuses and sizes, a file opened
** for appending (made when missing, never through a link) and a buffer
** written to it whole. For those two files only.
*/
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

#include "qov/kernel.h"

namespace qovtwvdebug {

inline constexpr QovStatus kNoMemory = 0x803FC002u;
inline constexpr QovStatus kFailed = 0x803FC009u;
inline constexpr int kNameMax = 1024;
inline constexpr size_t kRecordBytes = 10240;

inline int openAppend(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

/* false when a write fails or writes nothing; an interrupted write is tried again */
inline bool writeAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        text += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace qovtwvdebug
