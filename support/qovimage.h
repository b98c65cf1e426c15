/*
** The image-information record and procedure-description record that the
** host reads from a procedure library after mcn_main, and the host anchors
** mcn_main keeps. Layouts are fixed: the host reads them.
*/
#pragma once

#include "qov/extension.h"

/* Procedure-description record (80 bytes). */
struct QovProcDesc {
    uint16_t zero;          /* 0: 0 */
    uint8_t  ones[6];       /* 2: six bytes 0xFF */
    uint64_t size1;         /* 8: 1024 */
    uint64_t size2;         /* 16: 1024 */
    char     name[16];      /* 24: procedure name, NUL-padded */
    void   (*entry)();      /* 40: procedure entry */
    uint64_t word48;        /* 48: 3 */
    uint64_t word56;        /* 56: 9683 */
    uint64_t buildStamp;    /* 64: build stamp */
    uint64_t word72;        /* 72: 15 */
};
static_assert(sizeof(QovProcDesc) == 80);
static_assert(offsetof(QovProcDesc, entry) == 40);

/* Image-information record (120 bytes). */
struct QovImageInfo {
    char     key[24];               /* 0: "YXU_Image_Information=", NUL-padded */
    uint32_t magic;                 /* 24: 0xB0BDEBED */
    uint32_t zero;                  /* 28: 0 */
    uint64_t eight;                 /* 32: 8 */
    char     version[6];            /* 40: version text, NUL-padded */
    char     release[20];           /* 46: release text, NUL-padded */
    char     buildDate[30];         /* 66: build-date text, NUL-padded */
    const QovProcDesc* const* procs;/* 96: NULL-terminated procedure list */
    const char* notice;             /* 104: notice text of the build */
    char     tail[8];               /* 112: "001" */
};
static_assert(sizeof(QovImageInfo) == 120);
static_assert(offsetof(QovImageInfo, magic) == 24);
static_assert(offsetof(QovImageInfo, version) == 40);
static_assert(offsetof(QovImageInfo, release) == 46);
static_assert(offsetof(QovImageInfo, buildDate) == 66);
static_assert(offsetof(QovImageInfo, procs) == 96);
static_assert(offsetof(QovImageInfo, tail) == 112);

inline constexpr uint32_t QOV_IMAGE_MAGIC = 0xB0BDEBEDu;
inline constexpr size_t   QOV_ANCHOR_HANDLE_OFFSET = 656; /* kernel handle in the global anchor */

/* Fills an image record for a procedure library from the build values. */
void qovImageInit(QovImageInfo* info, const QovProcDesc* const* procs, const char* notice);
/* Fills a procedure description with the host table's fixed values. */
void qovProcDescInit(QovProcDesc* pcn, const char* name, void (*entry)());

/* The process anchor, kept by mcn_main (the global anchor is in qovcmp.h). */
extern void* v_global_pidb_anchor;

/* Keeps the anchors and the kernel handle from byte 656 of the global anchor. */
void qovBindAnchors(void* globalAnchor, void* processAnchor);
