/*
** The table file of the direct mode as the node that creates it makes
** it: the missing directories above it, an older table removed when the
** caller replaces it, the file created exclusively with the permission
** the caller gave as three decimal digits.
*/
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "grid/cube/hdfs/hdfstable.h"

int32_t HdfsPermissionMode(int32_t digits) {
    if (digits < 0 || digits > 777) return -1;
    int32_t mode = 0;
    for (int32_t place = 100; place > 0; place /= 10) {
        const int32_t d = digits / place % 10;
        if (d > 7) return -1;
        mode = mode * 8 + d;
    }
    return mode;
}

QovStatus makeParentDirectories(const char* path) {
    if (path == nullptr || path[0] == 0) return HDFS_S_FAILED;
    const std::string p(path);
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
        const std::string dir = p.substr(0, at);
        if (dir.empty() || dir.back() == '/') continue; /* doubled slashes */
        if (mkdir(dir.c_str(), 0777) == 0) continue;
        struct stat st {};
        if (errno != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HDFS_S_FAILED;
    }
    return QOV_OK;
}

QovStatus HdfsCreateTableFile(const char* path, bool replace, int32_t digits, int* fd) {
    *fd = -1;
    const int32_t mode = HdfsPermissionMode(digits);
    if (path == nullptr || path[0] == 0 || mode < 0) return HDFS_S_FAILED;
    if (makeParentDirectories(path) != QOV_OK) return HDFS_S_NOCREATE;
    struct stat st {};
    /* only a file or a link goes: a directory of that name is never removed */
    if (replace && lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path) != 0) return HDFS_S_NOCREATE;
    /* without digits the file is readable and writable as the umask allows; with them the owner may
       always write while the file is made, and it ends with exactly the permission asked for */
    const mode_t open = digits == 0 ? 0666 : static_cast<mode_t>(mode | 0700);
    const int f = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, open);
    if (f < 0) return HDFS_S_NOCREATE;
    if (digits != 0 && fchmod(f, static_cast<mode_t>(mode)) != 0) {
        close(f);
        unlink(path);
        return HDFS_S_NOCREATE;
    }
    *fd = f;
    return QOV_OK;
}

int32_t fullRead(int fd, void* buf, int64_t n) {
    uint8_t* b = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t k = read(fd, b, static_cast<size_t>(n));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return -1;
        b += k;
        n -= k;
    }
    return 0;
}
