/*
** Status codes, missing values and the memory and string primitives (sk*)
** that every deliverable links in, with the pass-through handlers of the
** host procedure pool. None of them keeps state, allocates on its own or
** writes to a journal. max and min live in skminmax.h.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* ------------------------------------------------------------ Statuses */

/*
** QovStatus (qov/kernel.h) is 0 for success; the top bit marks a failure.
** The family names below only document which codes a result may carry.
*/
typedef QovStatus QovKernelStatus;   /* 0x803FCxxx: the kernel family (QOV_S_... of kernel.h) */
typedef QovStatus QovIoeStatus;      /* 0x80BFE801 + k: host file services */
typedef QovStatus QovRngStatus;      /* 0x8C7FE8xx: random-number library */

/* Status k of the host file services (0 file not found ... 0x2E). */
constexpr QovStatus qovIoeStatus(uint32_t k) { return QOV_FAMILY_IOE + 1u + k; }
/* Status of message n (1 to 1031) of the message catalogue. */
constexpr QovStatus qovMsgStatus(uint32_t n) { return QOV_FAMILY_CATALOGUE + n; }

inline constexpr QovStatus QOV_S_IOE_NOTFOUND  = qovIoeStatus(0);  /* file not found */
inline constexpr QovStatus QOV_S_IOE_NODIR     = qovIoeStatus(1);  /* directory not found */
inline constexpr QovStatus QOV_S_IOE_NOAUTH    = qovIoeStatus(2);  /* insufficient authorization */
inline constexpr QovStatus QOV_S_IOE_BADFLAGS  = qovIoeStatus(3);  /* bad flags */
inline constexpr QovStatus QOV_S_IOE_BADNAME   = qovIoeStatus(4);  /* bad file name */
inline constexpr QovStatus QOV_S_IOE_BADHOST   = qovIoeStatus(5);  /* bad host information */
inline constexpr QovStatus QOV_S_IOE_LOCKED    = qovIoeStatus(6);  /* file locked */
inline constexpr QovStatus QOV_S_IOE_LAST      = qovIoeStatus(0x2E); /* last file-service status */
inline constexpr QovStatus QOV_S_HOST_BADTABLE = 0x8000200Au;      /* host: table number out of range */

/* A status with the top bit set is a failure. */
constexpr bool qovFailed(QovStatus st) { return (st & 0x80000000u) != 0; }

/* ------------------------------------------------------ Missing values */

/* A numeric value that could not be computed: a quiet NaN of a fixed pattern. */
typedef double MissingValue;

/*
** The 29 patterns: entry 0 names none (0), 1 underscore (0xFFFFFF0000000000),
** 2 standard (0xFFFFFE0000000000), 3 to 28 the letters A to Z
** (0xFFFFFD0000000000 down by 0x10000000000). Byte 5 names the value.
*/
extern const double skmissv_struct[29];

inline constexpr int SKMISS_NONE       = 0;   /* entry naming no missing value */
inline constexpr int SKMISS_UNDERSCORE = 1;   /* entry of the underscore missing value */
inline constexpr int SKMISS_STANDARD   = 2;   /* entry of the standard missing value */
inline constexpr int SKMISS_A          = 3;   /* entry of A; Z is SKMISS_A + 25 */

/*
** The missing value for a letter: '.' standard, '_' or '-' underscore,
** 'A'-'Z' or 'a'-'z' that letter's value, anything else standard.
*/
double skMissVal(int c);
/* 1 when one of the n values is a NaN (stops at the first), else 0. */
int32_t skMissArray(const double* v, uint64_t n);

/* -------------------------------------------------- Memory primitives */

/* Always QOV_S_UNSUPPORTED: the entry of an operation table that is not offered. */
QovStatus skUnsup();

/* Length of a NUL-terminated text; 0 for null. */
uint64_t skStrLen(const char* s);
/* Length in characters of a NUL-terminated wide text; 0 for null. */
uint64_t skStrTLen(const QOVChar* s);
/* Copies src with its NUL into dst; a null src stores ""; a null dst does nothing. */
void skStrCpy(const char* src, char* dst);
void skStrTCpy(const QOVChar* src, QOVChar* dst);
/* Upper-cases (lower-cases) in place the bytes 'a'-'z' ('A'-'Z') only. */
void skStrUp(char* s, uint64_t n);
void skStrLow(char* s, uint64_t n);
/* Fills n bytes (characters) with the value. */
void skMemSet(void* p, int byte, uint64_t n);
void skMemTSet(QOVChar* p, QOVChar ch, uint64_t n);
/* 1 when each of the n bytes (characters) equals the value, also for n = 0; else 0. */
int32_t skMemNot(int byte, const void* p, uint64_t n);
int32_t skMemTNot(QOVChar ch, const QOVChar* p, uint64_t n);
/* 0 equal; -1 or 1 by the first unequal pair (bytes unsigned; characters by the sign of the 32-bit difference). */
int32_t skMemCmp(const void* left, const void* right, uint64_t n);
int32_t skWMemCmp(const QOVChar* left, const QOVChar* right, uint64_t n);
/*
** Copies n bytes and returns dst. The result is always that of a forward
** byte-by-byte copy: an overlapping copy to a higher address repeats the
** leading bytes.
*/
void* skMemCpy(const void* src, void* dst, uint64_t n);
/* Copies n bytes so that dst receives what src held before, whatever the overlap; returns dst. */
void* skMemSCpy(const void* src, void* dst, uint64_t n);
/* A new block of n bytes from the pool holding a copy of src; null for null src or pool, or no memory. */
void* skMemDup(const void* src, uint64_t n, QOVPool* pool);
/* 0-based position of the first byte equal (not equal) to the value; -1 when none, n = 0 or null. */
int64_t skMemScan(const void* p, uint64_t n, int byte);
int64_t skMemNScan(const void* p, uint64_t n, int byte);
int64_t skMemTNScan(const QOVChar* p, uint64_t n, QOVChar ch);

/* ------------------------------------------------ Host procedure pool */

/*
** The host supervisor's procedure pool as the procedure libraries see it.
** The flags are the host's and pass through unchanged (allocation 0x2000,
** 0x2002, 0x2006; freeing 0 or 4).
*/
struct QovProcPool {
    void* (*alloc)(QovProcPool* pool, uint64_t size, uint32_t flags);            /* first: null = no memory */
    void  (*free)(QovProcPool* pool, void* block, uint64_t size, uint32_t flags); /* second */
    void* owner;                                                                  /* the host's state */
};

/* The pool's allocate operation with the same arguments; null for a null pool. */
void* vmalcp_handler(QovProcPool* pool, uint64_t size, uint32_t flags);
void* vmalloc_handler(QovProcPool* pool, uint64_t size, uint32_t flags);
/* The pool's free operation with the same arguments; nothing for a null pool. */
void vmfree_handler(QovProcPool* pool, void* block, uint64_t size, uint32_t flags);
