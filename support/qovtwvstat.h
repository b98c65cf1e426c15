/*
** Status reporting, I/O probes, utility paths and the disk cache
** (qovtwvutil's journal and file part): statuses to journals, host file and
** item-store statuses to catalogue messages, probes of node directories,
** small file tests, the utility directory and large work buffers held in
** pools or in memory-mapped utility files. Called by the grid nodes, the
** client and the export procedures.
*/
#pragma once

#include <cstdint>

#include "ostrelopts.h"
#include "qov/ext/qoveutil.h"
#include "qov/ext/qovioe.h"

extern "C" {

/* Catalogue-family status of message n of group 151. */
inline constexpr QovStatus qovtwvMessageStatus(int32_t n) {
    return QOV_FAMILY_CATALOGUE + static_cast<QovStatus>(n);
}

/* Messages of a failed probe and of the utility directory. */
inline constexpr int32_t TWVS1_IOE_FILE_NOT_FOUND_M     = 621;
inline constexpr int32_t TWVS1_IOE_DIR_NOT_FOUND_M      = 623;
inline constexpr int32_t TWVS1_IOE_NO_PRIV_FILE_M       = 625;
inline constexpr int32_t TWVS1_IOE_NO_PRIV_DIR_M        = 627;
inline constexpr int32_t TWVS1_IOE_PATH_TOO_LONG_M      = 629;
inline constexpr int32_t TWVS1_IOE_HOST_ERROR_M         = 631;
inline constexpr int32_t TWVS1_IOE_FILE_LOCKED_M        = 633;
inline constexpr int32_t TWVS1_IOE_NOT_DEFINED_M        = 635;
inline constexpr int32_t TWVS1_IOE_NOT_DEFINED_ERR_M    = 637;
inline constexpr int32_t TWVS1_DISKCACHE_SCEN_NOFILE    = 647;
inline constexpr int32_t TWVS1_DISKCACHE_MIT_NOFILE     = 650;
inline constexpr int32_t TWVS1_UTIL_FILEIO_NO_QOVOPTENV = 810;
inline constexpr int32_t TWVS1_QOV_IOE_FILE_NOT_FOUND   = 897;  /* first of 897..941 */
inline constexpr int32_t TWVS1_QOV_IOE_GENERIC          = 904;
inline constexpr int32_t TWVS1_QOVEITEM_STATUS_NOTFOUND = 942;  /* first of 942..955 */

/* Text that stands for a path when the options hide paths. */
#define QOVTWV_HIDDEN_PATH L"<System-specific pathname>"

/* ------------------------------------------------------------ Statuses */

/* st with its arguments to j's StatusToJnl at level; nothing when j is null. */
void doStatusToJournal(QOVJournal* j, int32_t level, QovStatus st, ...);

/*
** Catalogue message number of a host file-I/O status: 897 + k for
** 0x80BFE801 + k (k 0..42), 940 and 941 for 0x80BFE82E and 0x80BFE82F,
** 904 for every other non-zero status; 0 for status 0.
*/
int32_t qovtwvQovIoeMessage(QovStatus st);
/* Message of an item-store status: 941 - s for s in -14..-1, else 0. */
int32_t qovtwvItemStoreMessage(int32_t st);

/*
** The catalogue message of st rendered by j's StatusToBuf into buf (cap
** kernel characters; callers print it with "%.*s"); on success *outLen
** (may be null) receives the rendered length. 0x803FC009 and nothing
** rendered for status 0 (item store: a status outside -14..-1) or a null
** journal or buffer.
*/
QovStatus qovtwvGetQovIoeErrorString(QOVJournal* j, QovStatus st, QOVChar* buf, int64_t cap,
                                     int64_t* outLen);
QovStatus qovtwvGetItemStoreErrorString(QOVJournal* j, int32_t st, QOVChar* buf, int64_t cap,
                                        int64_t* outLen);

/* --------------------------------------------------------------- Probes */

/*
** Probe whether path (pathLen characters) can be used on this node. The run
** only reads when opts' run type is 1, 2 or 4, or, without opts, when
** *readOnly is non-zero (neither given: 0x803FC009). A directory is opened;
** for a run that writes a file twv_checkIO_<clockMs/1000>_<pid> is also
** created in it and deleted again (this needs t, the narrow-to-wide
** transcoder). A file is opened for reading or writing. Length 0 gives 0 at
** once. ioe null: qovioe is loaded for the call. A failed probe is
** journaled through logCheckIOErr at level 4 and gives 0x803FC009 (a
** directory) or the open's status (a file).
*/
QovStatus checkIOErr(const char* machine, int64_t clockMs, QovIoeExt* ioe, QOVJournal* j,
                     QOVTranscoder* t, const QOVChar* path, int64_t pathLen, uint8_t isDir,
                     const OSTREL_OPTIONS* opts, const uint8_t* readOnly);

/*
** Journal the reason of a failed probe of path at level: one of messages
** 621..635 by status and form (isDir), with the path (or the hidden-path
** text when opts' flags word has 0x8) and the machine name; for a status
** without its own message also 637 with the code when opts' mode flags word
** has 0x800. Nothing for a null machine or journal, status 0 or end of file.
*/
void logCheckIOErr(const char* machine, const OSTREL_OPTIONS* opts, QOVJournal* j, int32_t level,
                   QovStatus st, int64_t pathLen, const QOVChar* path, uint8_t isDir);

/* ------------------------------------------------------------ File tests */

/*
** 0 when the directory part of the narrow path (pathLen bytes, < 0: up to
** the NUL) exists and can be opened, else the failing status: 0x803FC003
** for a null t or path or a path that converts to nothing, 0x803FC009 when
** qovioe cannot be loaded (ioe null loads it for the call).
*/
QovStatus qovtwvDirectoryExistsForFile(QovIoeExt* ioe, QOVTranscoder* t, const char* path,
                                       int32_t pathLen);
/*
** 0 when dir joined with name (name null: dir alone) exists. The joined
** text must fit 512 bytes with its NUL (else 0x803FC009).
*/
QovStatus fileExists(QovIoeExt* ioe, const char* dir, const char* name, QOVTranscoder* t);
/* As fileExists, then the file's size in bytes into *size. */
QovStatus getFileSize(QovIoeExt* ioe, const char* dir, const char* name, int64_t* size,
                      QOVTranscoder* t);

/* ------------------------------------------------------ Utility directory */

/*
** The setting "OSENV.QOVOPT_ENV_UTILLOC" (at most 128 characters) into buf
** (at least 512 characters) and its length into *len; 0 on success. When
** it cannot be read or is empty, "/tmp" and 4 with the status of the read
** (non-zero).
*/
QovStatus GetUtilityPathForGrid(QOVChar* buf, int64_t* len);

/*
** The directory of a fresh utility file name into dir (capacity *dirLen
** characters in, length out; NUL-terminated, 0x803FC009 when it does not
** fit) and the last 6 characters of its name part into tag (capacity
** *tagLen in, 6 out; left untouched when the name part is shorter, and
** 0x803FC009 when the capacity is below 6). The probe file the utility
** extension creates for the name is removed again. Extensions given as null
** are loaded for the call.
*/
QovStatus GetUtilityPathForSolo(QoveutilExt* util, QovIoeExt* ioe, QOVChar* dir, int64_t* dirLen,
                                QOVChar* tag, int64_t* tagLen);

/* ------------------------------------------------------------ Disk cache */

/* Kinds of disk-cache buffers. */
inline constexpr int32_t QOVTWV_CACHE_MITIGATION = 0;  /* the only kind on the root node */
inline constexpr int32_t QOVTWV_CACHE_SCENARIO1  = 1;
inline constexpr int32_t QOVTWV_CACHE_SCENARIO2  = 2;
inline constexpr int32_t QOVTWV_CACHE_KINDS      = 3;

/* Result codes of qovtwvAllocWithDiskCache. */
inline constexpr int32_t QOVTWV_CACHE_OK      = 0;
inline constexpr int32_t QOVTWV_CACHE_NOFILE  = -1;  /* the file could not be created */
inline constexpr int32_t QOVTWV_CACHE_NOSPACE = -2;  /* no space left on the device */
inline constexpr int32_t QOVTWV_CACHE_FAILED  = -3;  /* any other failure */

inline constexpr int32_t QOVTWV_CACHE_PATH_MAX = 512;  /* bytes of the caller's path buffer */

/*
** Names of kept disk-cache files, [kind][thread][slot], all blocks
** zero-filled from the node pool; the slot arrays (cube count entries) are
** made on the first allocation into their [kind][thread].
*/
struct QovDiskCacheNames {
    int32_t kindCount;    /* 1 on the root node, else 3 */
    int32_t threadCount;  /* 1 on the root node, else threads per node */
    int32_t slotCount;    /* cube count when the table was made */
    int32_t reserved;
    char**** kinds;       /* [kind] -> [thread] -> slot array (null until first use) -> name */
};

/*
** A work buffer of size bytes. Disk cache off: a plain block from pool.
** On: a shared mapping of a new utility file of mode 0600 (zero-filled),
** unlinked at once unless keep-files is on; then its name is also kept in
** [kind][thread][slot], deleting the slot's previous file. path (at least
** 512 bytes) receives the file's name (UTF-8) for the caller's messages.
** *code: QOVTWV_CACHE_*. A failure leaves nothing mapped, no descriptor
** open and no file on disk. Size 0 always fails with -3.
*/
void* qovtwvAllocWithDiskCache(OstrelNodeState* node, QOVPool* pool, uint64_t size, int32_t* code,
                               char* path, int32_t threadNo, int32_t slot, int32_t kind);
/*
** Give back a buffer of qovtwvAllocWithDiskCache with the same size and
** numbers; with keep-files on the slot's file is deleted (its name stays
** until the slot is next used).
*/
void qovtwvDeallocWithDiskCache(OstrelNodeState* node, QOVPool* pool, void* addr, uint64_t size,
                                int32_t threadNo, int32_t slot, int32_t kind);
/*
** Make the kept-names table when keep-files is on: 0, or 0x803FC002 when a
** block cannot be allocated (nothing is then left allocated).
*/
QovStatus qovtwvAllocDiskCacheFilesInit(OstrelNodeState* node);

/*
** UTF-8 form (the file-system encoding) of len kernel characters into out
** (cap bytes), NUL-terminated. Returns the bytes without the NUL, or -1
** when it does not fit or the text holds a NUL or a non-character.
*/
int64_t qovtwvWideToFsName(const QOVChar* text, int64_t len, char* out, int64_t cap);

/* Size of a per-thread trace journal in units of 1024 bytes: 0 -> 64, n > 0 -> n, n < 0 -> |n| x 1048576. */
int64_t qovtwvGetTraceLogBufSize(int32_t setting);

}  // extern "C"
