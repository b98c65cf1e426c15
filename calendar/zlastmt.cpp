/*
** The last-modified datetime of a file named by its path, through the
** host's file references (narrow build). The environment lifecycle fills
** a table's stored modification time with it.
*/
#include "calbuild.h"

#include "qov/sup.h"

#if !ZCAL_IS_WIDE
/*
** Sets *time to 0, then to the file's last-modified datetime (seconds
** since 1960). pathLength < 0: the path is NUL-terminated. Returns 0 when
** the time was read, 1 when the reference could not be assigned or the
** file's information could not be read (the time then stays 0).
*/
extern "C" int32_t zlastmt(const char* path, int32_t pathLength, void* hostContext,
                           double* time) {
    if (time == nullptr) return 1;
    *time = 0;
    if (path == nullptr) return 1;
    int64_t n = pathLength >= 0 ? pathLength : static_cast<int64_t>(std::strlen(path));
    char ref[8];
    std::memset(ref, ' ', sizeof ref);
    if (xxrasgn(ref, "DISK    ", path, n) != 0) return 1;
    QovsFileInfo info{};
    QovStatus st = xxrinfo(0, ref, hostContext, 512, &info);
    if (st == 0) *time = info.modified;
    xxrdasg(ref);
    return st == 0 ? 0 : 1;
}
#endif
