/*
** Cube names and grid file paths: the ".rskcdesc" extension of a cube
** descriptor name, the short cube name kept in the cube header and the safe
** file-name part of a grid file path. Called by the procedure statement's
** options and the cube readers.
*/
#include "twvcube.h"

#include <cmath>
#include <cstring>

#include "client/front/morvane.h"

namespace {

constexpr int32_t kExtLen = static_cast<int32_t>(sizeof TWV_CUBE_EXTENSION - 1);

}  // namespace

int32_t TwvFileNameStart(const char* path, int32_t len, const char* separators) {
    int32_t start = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (std::strchr(separators, path[i]) != nullptr && path[i] != '\0') start = i + 1;
    }
    return start;
}

namespace {

/* True when name (len bytes) ends in the descriptor extension. */
bool hasExtension(const char* name, int32_t len) {
    return len >= kExtLen && std::memcmp(name + len - kExtLen, TWV_CUBE_EXTENSION, kExtLen) == 0;
}

/* A zero-filled block of bytes from pool, or the end of the run with 1016. */
char* poolText(QOVPool* pool, int32_t bytes) {
    char* out = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO));
    if (out == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(rgrdCurrent(), TWV_RC_RESOURCE, 0);
    }
    return out;
}

}  // namespace

void TwvFixCubeExtension(QOVPool* pool, const char* name, int32_t len, char** out) {
    if (hasExtension(name, len)) {
        xpmlog(TWV_MSG_GROUP, 232, "%.8s", name + len - (kExtLen - 1));
        len -= kExtLen;
    }
    char* text = poolText(pool, len + kExtLen + 1);
    std::memcpy(text, name, static_cast<size_t>(len));
    std::memcpy(text + len, TWV_CUBE_EXTENSION, sizeof TWV_CUBE_EXTENSION);
    *out = text;
}

void TwvFixCubeName(QOVPool* pool, const char* name, int32_t len, RgrdCubeHeader* header) {
    const int32_t start = TwvFileNameStart(name, len, TWV_PATH_SEPARATORS);
    int32_t end = hasExtension(name, len) ? len - kExtLen : len;
    if (end < start) end = start;
    char* text = poolText(pool, end - start + 1);
    std::memcpy(text, name + start, static_cast<size_t>(end - start));
    header->shortName = text;
}

void TwvFixGridFilePath(char* path, int32_t len) {
    const int32_t start = TwvFileNameStart(path, len, TWV_PATH_SEPARATORS);
    for (int32_t i = start; i < len; ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        if (c > 'z') c = static_cast<unsigned char>('a' + c % 25);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        path[i] = alnum ? static_cast<char>(c) : '_';
    }
}

constexpr int32_t kTimeTextBytes = 33;

void twvCubeTimeText(double value, char* out) {
    std::memset(out, 0, kTimeTextBytes);
    if (std::isnan(value)) return;
    XoFormatInfo f{};
    if (xfrname("NLDATMS", 7, 'F', &f) != XO_OK) return;
    char buf[kTimeTextBytes - 1];
    if (xpfs(&f, kTimeTextBytes - 1, value, buf) != XO_OK) return;
    int32_t start = 0;
    int32_t end = kTimeTextBytes - 1;
    while (start < end && buf[start] == ' ') ++start;
    while (end > start && buf[end - 1] == ' ') --end;
    std::memcpy(out, buf + start, static_cast<size_t>(end - start));
}
