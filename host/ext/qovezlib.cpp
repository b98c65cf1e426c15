/*
** qovezlib, the host's compression: zlib's one-piece compress and
** uncompress over byte ranges. Registered as a built-in extension;
** layout in qov/ext/qovezlib.h.
*/
#include "qov/ext/qovezlib.h"

#include <zlib.h>

#include "hostutil.h"

namespace {

/* The largest range one call takes: zlib's lengths are unsigned longs. */
constexpr int64_t kMaxRange = int64_t{1} << 40;

int64_t ezlBound(QovezlibExt* x, int64_t n) {
    if (x == nullptr || n < 0 || n > kMaxRange) return -1;
    return static_cast<int64_t>(compressBound(static_cast<uLong>(n)));
}

QovStatus ezlCompress(QovezlibExt* x, void* dst, int64_t* dstLength, const void* src, int64_t n) {
    if (x == nullptr || dstLength == nullptr || n < 0 || n > kMaxRange || *dstLength < 0) return QOV_S_BADARG;
    if ((n > 0 && src == nullptr) || dst == nullptr) return QOV_S_BADARG;
    uLongf room = static_cast<uLongf>(*dstLength);
    const int rc =
        compress2(static_cast<Bytef*>(dst), &room, static_cast<const Bytef*>(src), static_cast<uLong>(n), Z_BEST_SPEED);
    if (rc == Z_BUF_ERROR) return QOV_S_TOOSMALL;
    if (rc == Z_MEM_ERROR) return QOV_S_NOMEM;
    if (rc != Z_OK) return QOV_S_FAILED;
    *dstLength = static_cast<int64_t>(room);
    return QOV_OK;
}

QovStatus ezlUncompress(QovezlibExt* x, void* dst, int64_t* dstLength, const void* src, int64_t n) {
    if (x == nullptr || dstLength == nullptr || n < 0 || n > kMaxRange || *dstLength < 0) return QOV_S_BADARG;
    if (src == nullptr || dst == nullptr) return QOV_S_BADARG;
    uLongf room = static_cast<uLongf>(*dstLength);
    uLong used = static_cast<uLong>(n);
    const int rc = uncompress2(static_cast<Bytef*>(dst), &room, static_cast<const Bytef*>(src), &used);
    if (rc == Z_MEM_ERROR) return QOV_S_NOMEM;
    /* a result that fills the room and wants more is too small; a source that stops short is damaged */
    if (rc == Z_BUF_ERROR) return room == static_cast<uLongf>(*dstLength) ? QOV_S_TOOSMALL : QOV_S_FAILED;
    if (rc != Z_OK || used != static_cast<uLong>(n)) return QOV_S_FAILED;
    *dstLength = static_cast<int64_t>(room);
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qovezlib": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovezlib_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QovezlibExt*>(qovh_ext_record_new(h, j, L"QovEzlib Pool", sizeof(QovezlibExt)));
    if (x == nullptr) return nullptr;
    x->bound = ezlBound;
    x->compress = ezlCompress;
    x->uncompress = ezlUncompress;
    return &x->base;
}
