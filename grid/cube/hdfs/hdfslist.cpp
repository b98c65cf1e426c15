/*
** The blocks of a table in the direct mode: the table file is an array
** of equal slots whose size the first block's header gives, and block i
** goes to Captain i mod c. A file without the signature (a text table) is
** taken as blocks of 8 MiB, also when it is shorter than a header; a
** header whose block size is no page multiple of at least its fixed part
** is refused, never divided by.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grid/cube/hdfs/hdfstable.h"

namespace {

constexpr int64_t kUnsignedBlock = 0x800000;

bool regularFile(const std::string& path) {
    struct stat sb {};
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

QovStatus HdfsDirectTableFile(const char* prefix, const char* name, int32_t nameLength, std::string* out) {
    QovStatus st = HdfsTablePath(prefix, name, nameLength, false, out);
    if (st != QOV_OK || regularFile(*out)) return st;
    std::string text;
    st = HdfsTablePath(prefix, name, nameLength, true, &text);
    if (st == QOV_OK && regularFile(text)) *out = text;
    return st;
}

QovStatus HdfsDirectBlockList(const char* name, int32_t nameLength, int32_t captains, int64_t* blockSize,
                              std::vector<HdfsDirectBlock>* out) {
    out->clear();
    *blockSize = 0;
    std::string prefix, path;
    if (captains < 1 || !HdfsDirectMode(&prefix)) return HDFS_S_FAILED;
    QovStatus st = HdfsDirectTableFile(prefix.c_str(), name, nameLength, &path);
    if (st != QOV_OK) return st;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return HDFS_S_FAILED;
    struct stat sb {};
    uint8_t head[HDFS_DIRECT_FIXED] = {};
    ssize_t got = 0;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0) {
        do {
            got = pread(fd, head, sizeof head, 0);
        } while (got < 0 && errno == EINTR);
    }
    close(fd);
    if (sb.st_size == 0 && S_ISREG(sb.st_mode)) return QOV_OK; /* a table no Captain wrote a block of */
    if (got < 0 || (got == 0 && sb.st_size > 0)) return HDFS_S_FAILED;
    const bool signed8 = got >= 8 && memcmp(head, HDFS_SIGNATURE, 8) == 0;
    /* a block table's first header is whole; a shorter file without the signature is text */
    if (signed8 && got != static_cast<ssize_t>(sizeof head)) return HDFS_S_FAILED;
    int64_t bs = kUnsignedBlock;
    if (signed8) {
        memcpy(&bs, head + 40, 8);
        if (bs < HDFS_DIRECT_FIXED || bs % 4096 != 0) return HDFS_S_FAILED;
    }
    const int64_t size = sb.st_size;
    const int64_t n = (size + bs - 1) / bs;
    out->reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t end = (i + 1) * bs < size ? (i + 1) * bs : size;
        out->push_back(HdfsDirectBlock{i * bs, end - 1, static_cast<int32_t>(i % captains)});
    }
    *blockSize = bs;
    return QOV_OK;
}
