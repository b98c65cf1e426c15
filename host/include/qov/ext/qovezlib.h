/*
** qovezlib, the host's compression, loaded by name ("qovezlib"): a
** one-piece compress of a byte range that reports the compressed length,
** the bound on that length, and the uncompress that undoes it. The byte
** format is zlib's; writers and readers of the block tables use the pair.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct QovezlibExt {
    ExtensionRec base; /* 0: tag "nevo", versions 1.0.0 */
    /* The largest compressed length of n bytes (n >= 0), -1 for a bad n. */
    int64_t (*bound)(QovezlibExt* x, int64_t n); /* 80 */
    /*
    ** Compress n bytes of src into dst (room *dstLength bytes); *dstLength
    ** becomes the compressed length. QOV_S_TOOSMALL when the result does
    ** not fit (dst then holds nothing usable).
    */
    QovStatus (*compress)(QovezlibExt* x, void* dst, int64_t* dstLength, const void* src, int64_t n); /* 88 */
    /*
    ** Undo compress: n bytes of src into dst (room *dstLength);
    ** *dstLength becomes the length restored. QOV_S_TOOSMALL when it does
    ** not fit, QOV_S_FAILED when src is not a whole compressed piece.
    */
    QovStatus (*uncompress)(QovezlibExt* x, void* dst, int64_t* dstLength, const void* src, int64_t n); /* 96 */
};
static_assert(offsetof(QovezlibExt, uncompress) == 96);

}  // extern "C"
