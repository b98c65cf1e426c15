/*
** The storage interface behind the distributed-file-store stand-in: pieces
** of tables written in blocks, joined into tables in order, removed, and
** listed as block replicas on data nodes; block files opened or linked by
** name. One back end is built here: a local directory tree (one data
** directory per simulated data node, named by host). The start-script
** program and the data-node service of host/services speak the system's
** requests over it; docs/hdfs-standin.md describes the tree.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/kernel.h"

struct QovHdfsStore;
struct QovHdfsPiece;

/* What a new piece is: its table, its blocks, its replicas and its columns. */
struct QovHdfsPieceSpec {
    const char*    table;        /* table the piece is for (a store name) */
    int64_t        blockSize;    /* bytes of row data per block (whole rows are kept together) */
    int32_t        copies;       /* replicas on distinct data nodes; below 1 counts as 1 */
    int32_t        rowWidth;     /* bytes of a row, above 0 */
    int32_t        encoding;     /* encoding number written into every block header */
    int32_t        columnCount;  /* column descriptors in columns */
    const uint8_t* columns;      /* the column descriptors as the block header holds them */
    int64_t        columnBytes;
    int32_t text; /* 1: a text piece, its blocks the bytes alone, cut anywhere (rowWidth 1, no columns) */
    /* the header's flags and the rest of its variable part, around the column descriptors */
    int32_t flags = 0;                    /* at 32: 0x4 key lists, 0x8 compressed, 0x200 enciphered blocks */
    const uint8_t* callerWords = nullptr; /* stored from 44, their byte length at 40 */
    int32_t callerBytes = 0;
    const uint8_t* keys = nullptr; /* the two key lists after the descriptors (flag 0x4) */
    int64_t keyBytes = 0;
};

/* One replica of one block of a table. */
struct QovHdfsBlock {
    std::string host;            /* data node that holds it */
    std::string file;            /* block file name in that node's data directory */
    int32_t     number;          /* block number in the table, from 0 */
    int32_t     preferred;       /* 1 on the first replica of the block */
    int64_t     bytes;           /* row bytes in the block */
};

/* Byte offsets of the plain block header every block file starts with. */
inline constexpr int32_t QOVH_HDFS_SIG_BYTES   = 8;   /* "YXUHDAT " */
inline constexpr int32_t QOVH_HDFS_HDR_OFFSET  = 12;  /* int32 data offset */
inline constexpr int32_t QOVH_HDFS_HDR_ROWLEN  = 16;  /* int32 row length */
inline constexpr int32_t QOVH_HDFS_HDR_COLS    = 20;  /* int32 column count */
inline constexpr int32_t QOVH_HDFS_HDR_ROWS    = 24;  /* int64 row count */
inline constexpr int32_t QOVH_HDFS_HDR_ENC     = 36;  /* int32 encoding number */
inline constexpr int32_t QOVH_HDFS_HDR_FLAGS = 32;    /* int32 flags */
inline constexpr int32_t QOVH_HDFS_HDR_WORDS = 40;    /* int32 byte length of the caller words */
inline constexpr int32_t QOVH_HDFS_HDR_COLDESC = 44;  /* the caller words, then the column descriptors */
inline constexpr int32_t QOVH_HDFS_FLAG_ENCIPHERED = 0x200; /* a trailer of 32 bytes ends the header */

/* Stand-in statuses (host family 0x84BFD1xx). */
inline constexpr QovStatus QOVH_HDFS_S_NAME    = 0x84BFD101u; /* a name outside the store's rules */
inline constexpr QovStatus QOVH_HDFS_S_EXISTS  = 0x84BFD102u; /* the table exists already */
inline constexpr QovStatus QOVH_HDFS_S_MISSING = 0x84BFD103u; /* no such table, piece or block file */
inline constexpr QovStatus QOVH_HDFS_S_IO      = 0x84BFD104u; /* a file of the store could not be written or read */
inline constexpr QovStatus QOVH_HDFS_S_FORMAT  = 0x84BFD105u; /* pieces of different row widths, or a bad manifest */

/* The operations of one back end; every store carries its table. */
struct QovHdfsOps {
    /* A new piece of spec.table written from host (the writer's data node gets the first replica). */
    QovStatus (*pieceOpen)(QovHdfsStore* s, const QovHdfsPieceSpec* spec, const char* host, QovHdfsPiece** out);
    /* Bytes of the piece, cut into blocks as they come. */
    QovStatus (*pieceAppend)(QovHdfsPiece* p, const void* data, int64_t bytes);
    /*
    ** End the piece: its name (a store name) into name, its block count as
    ** y and its bytes as z. The piece is released whatever the outcome; on
    ** failure its block files are removed.
    */
    QovStatus (*pieceFinish)(QovHdfsPiece* p, std::string* name, int32_t* y, int64_t* z);
    /* Give a piece up: its block files are removed. */
    void (*pieceAbandon)(QovHdfsPiece* p);
    /* Join pieces, in order, into a new table; the pieces are gone afterwards. */
    QovStatus (*join)(QovHdfsStore* s, const char* table, const std::vector<std::string>& pieces);
    /* Remove a table or a piece with its block files. */
    QovStatus (*remove)(QovHdfsStore* s, const char* name);
    /* The block replicas of a table, block by block, the preferred replica of each first. */
    QovStatus (*listBlocks)(QovHdfsStore* s, const char* table, std::vector<QovHdfsBlock>* out);
    /* The data directories of all data nodes. */
    void (*dataDirs)(QovHdfsStore* s, std::vector<std::string>* out);
    /* The data-node service port, 0 when no service runs. */
    int32_t (*port)(QovHdfsStore* s);
    /* A block file opened read-only (no links followed) by its name; -1 when there is none. */
    int (*openBlock)(QovHdfsStore* s, const char* file, int64_t* size);
    /*
    ** A link to a block file in dir, which must be a directory of this
    ** process's user: the link's path. QOVH_HDFS_S_NAME for a file name that
    ** is not a plain block-file name, QOVH_HDFS_S_MISSING when there is none.
    */
    QovStatus (*linkBlock)(QovHdfsStore* s, const char* file, const char* dir, std::string* link);
    /*
    ** One block the writer built, a block of its own: its row area as it
    ** stands (bytes above 0), its row count, and for a piece of enciphered
    ** blocks the trailer's checksum and salt (the cipher length is bytes).
    */
    QovStatus (*pieceBlock)(QovHdfsPiece* p, const void* area, int64_t bytes, int64_t rows, int32_t checksum,
                            const uint8_t* salt);
};

struct QovHdfsStore {
    const QovHdfsOps* ops;       /* the back end */
    void*             impl;      /* its state */
};

/*
** The local-directory back end over root (an absolute path; made with mode
** 0700 when missing): root/nodes/<host> is the data directory of each
** simulated data node, root/names holds the tables and pieces as block
** manifests. 0 and *out, QOVH_HDFS_S_NAME for a root that is not absolute,
** QOVH_HDFS_S_IO when the tree cannot be made.
*/
QovStatus qovhHdfsLocalOpen(const char* root, QovHdfsStore** out);
void qovhHdfsLocalClose(QovHdfsStore* s);

/*
** A store name is 1..1023 bytes of '/'-separated components; a leading '/'
** stands for the store's root. No component is empty (runs of '/' inside
** are refused), ".", or "..", and no byte is a control character.
*/
bool qovhHdfsNameOk(const char* name);
