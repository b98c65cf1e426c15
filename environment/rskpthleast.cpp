/*
** Least form of the environment's single-path service: the first directory
** of a concatenated location "( 'dir1' 'dir2' ... )", or the location as it
** stands. Called by the client procedure's environment override library.
*/
#include "rskpthleast.h"

#include <cstring>

int32_t rskpthSinglePathFromPath(void*, const RskPathRecord* in, RskPathRecord* out) {
    const char* p = in->text;
    int32_t n = in->length;
    int32_t at = 0;
    while (at < n && p[at] == ' ') ++at;
    if (at < n && p[at] == '(') {
        ++at;
        while (at < n && p[at] == ' ') ++at;
        if (at < n && (p[at] == '\'' || p[at] == '"')) {
            char quote = p[at++];
            int32_t end = at;
            while (end < n && p[end] != quote) ++end;
            p += at;
            n = end - at;
        }
    }
    if (n > out->capacity) n = out->capacity;
    std::memcpy(out->text, p, static_cast<size_t>(n));
    out->length = n;
    return 0;
}
