/*
** qovioe, the host's file service, loaded by name ("qovioe") through
** qovExtensionLoad. Files are byte streams opened by wide path; every
** failure is a status of the family 0x80BFE801 + k (below), end of data
** is QOV_S_EOD. Used by the probes, trace-back files, work and utility
** files of the nodes and the client's file relay.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* --------------------------------------------------------- Statuses */

inline constexpr QovStatus QOVIOE_S_FILE_NOT_FOUND   = 0x80BFE801u; /* the file was not found */
inline constexpr QovStatus QOVIOE_S_DIR_NOT_FOUND    = 0x80BFE802u; /* a directory of the path was not found */
inline constexpr QovStatus QOVIOE_S_NO_PRIV          = 0x80BFE803u; /* insufficient authorization */
inline constexpr QovStatus QOVIOE_S_BAD_FLAGS        = 0x80BFE804u; /* open parameters unsupported or invalid */
inline constexpr QovStatus QOVIOE_S_BAD_FILENAME     = 0x80BFE805u; /* empty name, NUL inside, not convertible */
inline constexpr QovStatus QOVIOE_S_FILE_LOCKED      = 0x80BFE807u; /* busy or locked */
inline constexpr QovStatus QOVIOE_S_GENERIC          = 0x80BFE808u; /* unexpected error */
inline constexpr QovStatus QOVIOE_S_NO_DELETE        = 0x80BFE809u; /* deletion failed */
inline constexpr QovStatus QOVIOE_S_EOF              = 0x80BFE80Au; /* end of file (never returned by reads: they give QOV_S_EOD) */
inline constexpr QovStatus QOVIOE_S_NO_WRITE         = 0x80BFE80Bu; /* write to a file opened for input */
inline constexpr QovStatus QOVIOE_S_NO_SPACE_WRITE   = 0x80BFE80Cu; /* no space for a write */
inline constexpr QovStatus QOVIOE_S_NO_SPACE_CREATE  = 0x80BFE80Du; /* no space to create the file */
inline constexpr QovStatus QOVIOE_S_BAD_HANDLE       = 0x80BFE80Eu; /* the file object is not open */
inline constexpr QovStatus QOVIOE_S_TRUNC            = 0x80BFE80Fu; /* partial read: fewer bytes than asked, then end */
inline constexpr QovStatus QOVIOE_S_BAD_RECFM        = 0x80BFE810u; /* record length out of range */
inline constexpr QovStatus QOVIOE_S_DISK_FULL        = 0x80BFE811u; /* quota exceeded */
inline constexpr QovStatus QOVIOE_S_PATH_TOO_LONG    = 0x80BFE812u; /* path or one of its names too long */
inline constexpr QovStatus QOVIOE_S_INVALID_PATH     = 0x80BFE813u; /* not valid (a symbolic link where none may be) */
inline constexpr QovStatus QOVIOE_S_NOSUPPORT        = 0x80BFE814u; /* function not supported */
inline constexpr QovStatus QOVIOE_S_HOST_ERROR       = 0x80BFE815u; /* host-specific failure */
inline constexpr QovStatus QOVIOE_S_DEVICE_NOT_READY = 0x80BFE817u; /* device not ready */
inline constexpr QovStatus QOVIOE_S_NOT_A_DIR        = 0x80BFE818u; /* opened as a directory but is none */
inline constexpr QovStatus QOVIOE_S_INVALID_OPENMODE = 0x80BFE819u; /* access code not 0..3 */
inline constexpr QovStatus QOVIOE_S_INVALID_AP       = 0x80BFE81Au; /* operation not allowed by the access code */
inline constexpr QovStatus QOVIOE_S_INVALID_DATA_L   = 0x80BFE81Bu; /* negative length or offset */
inline constexpr QovStatus QOVIOE_S_NOT_EMPTY        = 0x80BFE81Du; /* directory not empty */
inline constexpr QovStatus QOVIOE_S_FILE_EXISTS      = 0x80BFE81Eu; /* already exists */
inline constexpr QovStatus QOVIOE_S_BUFFER_TOO_SMALL = 0x80BFE820u; /* caller's buffer too small */
inline constexpr QovStatus QOVIOE_S_DIR_AS_FILE      = 0x80BFE821u; /* a directory opened as a file */
inline constexpr QovStatus QOVIOE_S_NOT_SAME_DEVICE  = 0x80BFE822u; /* rename across file systems */
inline constexpr QovStatus QOVIOE_S_BDPOS            = 0x80BFE823u; /* position invalid */
inline constexpr QovStatus QOVIOE_S_NO_RESOURCES     = 0x80BFE828u; /* no memory or other resources */
inline constexpr QovStatus QOVIOE_S_BAD_PARAMETER    = 0x80BFE82Au; /* bad argument (null, unknown request) */
inline constexpr QovStatus QOVIOE_S_TOO_MANY_FILES   = 0x80BFE82Bu; /* too many open files */

/* ---------------------------------------------------- Open parameters */

/* Access codes. */
inline constexpr int32_t QOVIOE_ACC_APPEND    = 0;  /* write at the end, create when missing (trace-back files) */
inline constexpr int32_t QOVIOE_ACC_READ      = 1;  /* read only; the file must exist */
inline constexpr int32_t QOVIOE_ACC_WRITE     = 2;  /* write only; create, or truncate to 0 */
inline constexpr int32_t QOVIOE_ACC_READWRITE = 3;  /* read and write; create when missing, keep the content */

/* Option bits of QovIoeOpenParams.flags. */
inline constexpr uint32_t QOVIOE_F_SEQUENTIAL = 0x01u; /* read from start to end: read ahead */
inline constexpr uint32_t QOVIOE_F_WILLNEED   = 0x20u; /* the whole file will be read soon */
inline constexpr uint32_t QOVIOE_F_EXCLUSIVE  = 0x40u; /* the write modes create the file and refuse an existing one */

inline constexpr int32_t QOVIOE_RECLEN_DEFAULT = 1024;
inline constexpr int32_t QOVIOE_RECLEN_MAX     = 1 << 20;

/*
** How a file is opened (32 bytes). Fill it with the defaults operation,
** then change what differs. Files the host creates get mode 0600; the
** write modes refuse a symbolic link as the last name.
*/
struct QovIoeOpenParams {
    int32_t  access;        /* 0: QOVIOE_ACC_*; default 1 */
    int32_t  streamKind;    /* 4: 1 = byte stream (the only kind); 0 is taken as 1 */
    int32_t  recordLength;  /* 8: record length in bytes, 1..QOVIOE_RECLEN_MAX; default 1024 */
    int32_t  fixedLength;   /* 12: 1 = fixed-length records, 0 = variable; kept in the file object */
    uint32_t flags;         /* 16: QOVIOE_F_* */
    int32_t  reserved[3];   /* 20: 0 */
};
static_assert(sizeof(QovIoeOpenParams) == 32);

/* --------------------------------------------------------- Objects */

/* Positioning requests. */
inline constexpr int32_t QOVIOE_POS_START   = 1;  /* back to the start; the holder is left as it is */
inline constexpr int32_t QOVIOE_POS_SIZE    = 2;  /* the size in bytes into the holder; position unchanged */
inline constexpr int32_t QOVIOE_POS_SET     = 3;  /* move to the offset in the holder */
inline constexpr int32_t QOVIOE_POS_CURRENT = 4;  /* the current offset into the holder */

/* Information items (file object and path). */
inline constexpr int32_t QOVIOE_INFO_MTIME = 1;   /* modification time, ms since 1970 */
inline constexpr int32_t QOVIOE_INFO_SIZE  = 2;   /* size in bytes */
inline constexpr int32_t QOVIOE_INFO_KIND  = 3;   /* QOVIOE_KIND_* */

inline constexpr int32_t QOVIOE_KIND_FILE  = 1;
inline constexpr int32_t QOVIOE_KIND_DIR   = 2;
inline constexpr int32_t QOVIOE_KIND_OTHER = 3;

/*
** An open file. One thread uses it at a time; readAt and writeAt do not
** move the position. read fills the whole request unless the end comes
** first: 0 when all bytes came, QOVIOE_S_TRUNC when some did, QOV_S_EOD
** when none did; *got receives the count in every case. close frees the
** object, whatever it returns.
*/
struct QovIoeFile {
    uint32_t tag;                                                   /* 0: 'iofl' */
    int32_t  access;                                                /* 4: access code it was opened with */
    void*    host;                                                  /* 8 */
    QovStatus (*close)(QovIoeFile* f);                              /* 16 */
    QovStatus (*read)(QovIoeFile* f, void* buf, int64_t len, int64_t* got); /* 24 */
    QovStatus (*readAt)(QovIoeFile* f, int64_t offset, void* buf, int64_t len,
                        int64_t* got);                              /* 32 */
    QovStatus (*write)(QovIoeFile* f, const void* buf, int64_t len); /* 40: all bytes or a status */
    QovStatus (*writeAt)(QovIoeFile* f, int64_t offset, const void* buf,
                         int64_t len);                              /* 48: not in append mode */
    QovStatus (*position)(QovIoeFile* f, int32_t request, int64_t* holder); /* 56: QOVIOE_POS_* */
    QovStatus (*size)(QovIoeFile* f, int64_t* out);                 /* 64 */
    QovStatus (*info)(QovIoeFile* f, int32_t item, int64_t* out);   /* 72: QOVIOE_INFO_* */
    QovStatus (*flush)(QovIoeFile* f);                              /* 80: data to the device */
    const QOVChar* name;                                            /* 88: the path as opened, NUL-terminated */
    int64_t  nameLength;                                            /* 96: characters */
    const QOVChar* callerName;                                      /* 104: the open's caller name ("" when none) */
    int32_t  recordLength;                                          /* 112 */
    int32_t  fixedLength;                                           /* 116 */
    QovStatus (*setSize)(QovIoeFile* f, int64_t size) = nullptr;    /* 120: cut or zero-extended to size bytes */
};
static_assert(offsetof(QovIoeFile, close) == 16);
static_assert(offsetof(QovIoeFile, name) == 88);

/*
** An open directory. next gives the names of its entries ("." and ".."
** left out) one per call, with their kind, then QOV_S_EOD; a name that is
** not valid UTF-8 gives QOVIOE_S_BAD_FILENAME for that entry only.
*/
struct QovIoeDir {
    uint32_t tag;                                                   /* 0: 'iodr' */
    uint32_t reserved;
    void*    host;                                                  /* 8 */
    QovStatus (*close)(QovIoeDir* d);                               /* 16 */
    QovStatus (*next)(QovIoeDir* d, QOVChar* buf, int64_t cap, int64_t* outLen,
                      int32_t* kind);                               /* 24: QOV_S_TOOSMALL: needed length */
    const QOVChar* name;                                            /* 32: the path as opened */
    int64_t  nameLength;                                            /* 40 */
};

/* ------------------------------------------------------ The record */

/*
** The extension record. Paths and names are wide text with a length in
** characters; a length of 0 or less means NUL-terminated. Texts the
** extension returns (compose, split) are NUL-terminated and are given
** back with freePath. The journal of an open is kept for the caller's
** use; every failure is reported by status alone.
*/
struct QovIoeExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    QovStatus (*defaultParams)(QovIoeExt* x, QovIoeOpenParams* out); /* 80 */
    QovStatus (*open)(QovIoeExt* x, const QOVChar* path, int64_t len,
                      const QOVChar* callerName, const QovIoeOpenParams* p,
                      QOVJournal* j, QovIoeFile** out);             /* 88: *out null on failure */
    QovStatus (*openDir)(QovIoeExt* x, const QOVChar* path, int64_t len,
                         const QOVChar* callerName, QOVJournal* j,
                         QovIoeDir** out);                          /* 96 */
    QovStatus (*remove)(QovIoeExt* x, const QOVChar* path, int64_t len); /* 104: a file, link or empty directory */
    QovStatus (*rename)(QovIoeExt* x, const QOVChar* from, int64_t fromLen,
                        const QOVChar* to, int64_t toLen);          /* 112: replaces an existing target file */
    QovStatus (*makeDir)(QovIoeExt* x, const QOVChar* path, int64_t len); /* 120: mode 0700 */
    QovStatus (*pathTest)(QovIoeExt* x, const QOVChar* path, int64_t len); /* 128: 0 exists, QOVIOE_S_FILE_NOT_FOUND */
    QovStatus (*pathInfo)(QovIoeExt* x, const QOVChar* path, int64_t len, int32_t item,
                          int64_t* out);                            /* 136: QOVIOE_INFO_* */
    QovStatus (*compose)(QovIoeExt* x, const QOVChar* dir, int64_t dirLen,
                         const QOVChar* name, int64_t nameLen, QOVChar** out,
                         int64_t* outLen);                          /* 144: dir + '/' + name */
    QovStatus (*split)(QovIoeExt* x, const QOVChar* path, int64_t len, QOVChar** dir,
                       int64_t* dirLen, QOVChar** name, int64_t* nameLen); /* 152 */
    QovStatus (*freePath)(QovIoeExt* x, QOVChar* text);             /* 160: null accepted */
    QovStatus (*errorText)(QovIoeExt* x, QovStatus st, QOVChar* buf, int64_t cap,
                           int64_t* outLen);                        /* 168: QOV_S_TOOSMALL: needed length */
};
static_assert(offsetof(QovIoeExt, defaultParams) == 80);
static_assert(offsetof(QovIoeExt, errorText) == 168);

}  // extern "C"
