/*
** Node state and options block of the grid extension, as far as the
** support library's I/O probe and disk cache read and write them. The grid
** control modules complete both records.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/extension.h"

/* Options block sent first by the client (672 bytes on the wire). */
struct OSTREL_OPTIONS {
    int32_t runType;        /* 0: task kind of the run (1 QUERY, 2 CLEAN, 4 STRESS only read) */
    uint8_t pad4[12];
    int32_t threadsPerNode; /* 16: worker threads per node */
    uint8_t pad20[4];
    int32_t flags;          /* 24: bit 0x8: paths in messages become "<System-specific pathname>" */
    uint8_t pad28[8];
    int32_t modeFlags;      /* 36: bit 0x800: a failed probe also writes the detailed message */
    uint8_t rest[632];      /* 40..671 */
};
static_assert(sizeof(OSTREL_OPTIONS) == 672);
static_assert(offsetof(OSTREL_OPTIONS, threadsPerNode) == 16);
static_assert(offsetof(OSTREL_OPTIONS, flags) == 24);
static_assert(offsetof(OSTREL_OPTIONS, modeFlags) == 36);

inline constexpr int32_t OSTREL_FLAG_GENERIC = 0x8;          /* options flags word */
inline constexpr int32_t OSTREL_MODE_PROBE_DETAIL = 0x800;   /* options mode flags word */

/* Kept names of disk-cache files, allocated from the node's pool. */
struct QovDiskCacheNames;

/* The state record of the General and of each Captain (fields the probe and disk cache use). */
struct OstrelNodeState {
    QOVPool* pool;                  /* the node's pool (first field) */
    uint8_t  isRoot;                /* non-zero on the General */
    uint8_t  diskCache;             /* non-zero: large buffers are memory-mapped utility files */
    uint8_t  keepFiles;             /* non-zero: cache files stay visible while in use */
    uint8_t  reserved;
    int32_t  threadsPerNode;        /* worker threads per node (options block byte 16) */
    int32_t  cubeCount;             /* cubes of the run */
    int32_t  reserved2;
    ExtensionRec* utilExtension;    /* qoveutil, loaded on the first disk-cache allocation */
    QovDiskCacheNames* keptNames;   /* null until the disk-cache set-up fills it */
};
static_assert(offsetof(OstrelNodeState, pool) == 0);
