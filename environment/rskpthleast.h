/*
** The single-path service of the environment's library and path routines
** that the client procedure calls: the first directory of a possibly
** concatenated library location. Least form in rskpthleast.cpp until the
** environment's path routines are built.
*/
#pragma once

#include <cstdint>

/* A path record: a text of length bytes in a buffer of capacity bytes. */
struct RskPathRecord {
    char*   text;       /* the path, not NUL-terminated */
    int32_t length;     /* bytes used */
    int32_t capacity;   /* bytes of text */
};

/*
** Copy in to out (cut to out's capacity); when in is a parenthesised list
** of quoted directories, out receives the first directory without quotes.
** Returns 0.
*/
int32_t rskpthSinglePathFromPath(void* context, const RskPathRecord* in, RskPathRecord* out);
