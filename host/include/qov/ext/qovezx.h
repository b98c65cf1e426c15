/*
** qovezx, the host's process exchange, loaded by name ("qovezx"): the
** identity of this process, the description of the host's data
** representation, and readers of data made by a process. The host is one
** process, so a reader accepts only the local identity: another
** process's memory is never read. Used by variable-list blobs and the
** item-store readers.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* Identity of a process (24 bytes), first in every blob it writes. */
struct QovezxIdentity {
    int64_t  pid;          /* 0: process id */
    int64_t  startMs;      /* 8: when the process first asked for its identity, ms since 1970 */
    uint64_t nonce;        /* 16: random word drawn once per process */
};
static_assert(sizeof(QovezxIdentity) == 24);

/* Representation codes (byte 12 of the description). */
inline constexpr uint8_t QOVEZX_REP_LE_UTF8  = 1;  /* little-endian, IEEE doubles, 4-byte kernel characters, UTF-8 texts */
inline constexpr uint8_t QOVEZX_REP_LE_UTF16 = 2;  /* little-endian, IEEE doubles, 2-byte kernel characters */
inline constexpr uint8_t QOVEZX_REP_BE       = 3;  /* big-endian, IEEE doubles, 4-byte kernel characters */

/* Description of the host's data representation (24 bytes). */
struct QovezxRepresentation {
    uint32_t length;       /* 0: 24 */
    uint32_t version;      /* 4: 1 */
    uint8_t  charBytes;    /* 8: bytes of a kernel character */
    uint8_t  pointerBytes; /* 9: bytes of an address */
    uint8_t  intBytes;     /* 10: bytes of an int */
    uint8_t  longBytes;    /* 11: bytes of a long */
    uint8_t  code;         /* 12: QOVEZX_REP_*; this host: 1 on Linux x86-64 and AArch64 */
    uint8_t  reserved[11]; /* 13: 0 */
};
static_assert(offsetof(QovezxRepresentation, code) == 12);
static_assert(sizeof(QovezxRepresentation) == 24);

/* Request codes of a read. */
inline constexpr uint32_t QOVEZX_REQ_INT64 = 0x19000000u; /* 8-byte integers: source and destination sizes equal, multiples of 8 */
inline constexpr uint32_t QOVEZX_REQ_INT32 = 0x1b000000u; /* 4-byte integers: multiples of 4 */
inline constexpr uint32_t QOVEZX_REQ_CHARS = 0x1f400000u; /* characters: 2- or 4-byte units, widened or narrowed */
inline constexpr uint32_t QOVEZX_REQ_RAW   = 0x06000000u; /* raw bytes: sizes equal */

/*
** A reader of the data of one process. read copies srcBytes at the
** process's address into dst (dstBytes) with the conversion of the
** request; a character narrowed to 2 bytes must fit in 16 bits.
*/
struct QovezxReader {
    uint32_t tag;                                                   /* 0: 'ezxr' */
    uint32_t reserved;
    void*    host;                                                  /* 8 */
    QovStatus (*close)(QovezxReader* r);                            /* 16 */
    QovStatus (*read)(QovezxReader* r, uint32_t request, const void* address, int64_t srcBytes,
                      void* dst, int64_t dstBytes);                 /* 24 */
};

/* The record. */
struct QovezxExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    QovStatus (*localIdentity)(QovezxExt* x, void* out24);          /* 80 */
    QovStatus (*describe)(QovezxExt* x, void* out24);               /* 88: a QovezxRepresentation */
    /*
    ** A reader for the process of identity (24 bytes); local is the
    ** caller's idea of the local identity (may be null). Anything but this
    ** process's identity gives QOV_S_UNSUPPORTED.
    */
    QovStatus (*openReader)(QovezxExt* x, QOVJournal* j, const void* identity, const void* local,
                            QovezxReader** out);                    /* 96 */
};
static_assert(offsetof(QovezxExt, openReader) == 96);

}  // extern "C"
