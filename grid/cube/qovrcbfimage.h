/*
** Slice images of a cube for reading: one image per partition (the bytes of
** a mapped slice file or of a mapped stored part) and the image lists the
** Captain's set-up hands to the node-level loaders. The set-up that maps
** the files, the loaders and the cube file's reader include it.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* One partition's image of a slice: bytes already in memory (a mapped file or blocks read whole). */
struct CbfImage {
    const uint8_t* bytes;
    uint64_t       length;
};

/*
** The images of one slice of a cube, one per partition (a mapped local
** file is one partition). The list owns only its array of images (from
** pool); the bytes stay the mapper's and must stay mapped while the loaded
** blocks are read.
*/
struct CbfImageList {
    int32_t   count;            /* partitions */
    int32_t   reserved;
    CbfImage* images;           /* count images, null when count is 0 */
    QOVPool*  pool;             /* the pool the array came from (freed through it) */
};

/*
** Makes list a copy of the n images in pool (a previous array is freed
** first); n <= 0 or no images makes an empty list. 0, or 0x803FC002 with
** an empty list when the array cannot be had.
*/
QovStatus qovrcbfImageListSet(CbfImageList* list, QOVPool* pool, int32_t n, const CbfImage* images);
/* Frees the list's array and empties it; a null or empty list is left as it is. */
void      qovrcbfImageListFree(CbfImageList* list);
