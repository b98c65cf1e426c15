/*
** The writer of block tables: every node of the grid takes part, the
** Captains hand it their rows and the head (the General's rank) only
** coordinates. Each Captain fills one block of the table's block size at
** a time and writes it, whole rows only, plain, in compressed chunks or
** enciphered. In the direct mode the table is one file of equal slots
** under the mounted directory; the head creates it and hands every block
** its slot's offset as the Captains ask for one.
*/
#pragma once

#include <cstdint>

#include "grid/cube/hdfs/hdfstable.h"
#include "qov/grid.h"

struct QOVJournal;
struct HdfsWriterState;

/* Option bits of a table to write. */
inline constexpr uint32_t HDFS_OPT_REPLACE = 1u << 0;
inline constexpr uint32_t HDFS_OPT_KEYS = 1u << 11;
inline constexpr uint32_t HDFS_OPT_COMPRESS = 1u << 16;
inline constexpr uint32_t HDFS_OPT_PRECOMPRESSED = 1u << 17; /* the caller hands in chunks it compressed */
inline constexpr uint32_t HDFS_OPT_ENCRYPT = 1u << 18;

inline constexpr QovStatus HDFS_S_BADDESC = 0x803FC009u;    /* no descriptor, or one a Captain cannot write */
inline constexpr QovStatus HDFS_S_NOFILE = 0x84BFC842u;     /* this node's file cannot be opened */
inline constexpr QovStatus HDFS_S_REFUSED = 0x84BFC847u;    /* a node with rows could not start its file */
inline constexpr QovStatus HDFS_S_REFUSEDALL = 0x84BFC850u; /* the same, with every column asked for */
inline constexpr QovStatus HDFS_S_COMPRESS = 0x84BFC9DCu;   /* compressing a chunk failed */
inline constexpr QovStatus HDFS_S_ENDREPLY = 0x84BFC830u;   /* the helper could not finish this node's file */
inline constexpr QovStatus HDFS_S_CONCAT = 0x84BFC836u;     /* the nodes' files could not be joined */
inline constexpr QovStatus HDFS_S_DELETE = 0x84BFC837u;     /* the nodes' files could not be deleted */
inline constexpr QovStatus HDFS_S_OLDZIP = 0x84BFC9E6u;     /* compression asked and the helper's protocol is below 4 */
inline constexpr QovStatus HDFS_S_OLDCIPHER = 0x84BFCA15u;  /* enciphering asked and the helper's protocol is below 6 */

/* The table a caller writes; what the writer keeps between calls hangs from state. */
struct HdfsTableDescriptor {
    const char* name; /* in the direct mode the path below the mounted directory */
    int32_t nameLength;
    const int32_t* callerWords; /* stored in every block header */
    int32_t callerWordCount;
    int32_t rowLength;
    int64_t blockSize; /* 0: the default; the first call replaces it by the table's block size */
    int32_t passThrough;
    uint32_t options;   /* HDFS_OPT_*; the key agreement sets HDFS_OPT_ENCRYPT when there is key material */
    int32_t permission; /* three decimal digits (750); 0 the default */
    const HdfsColumnSpec* columns;
    int32_t columnCount;
    int32_t encoding; /* 0 gives 62; negative refused */
    uint8_t allColumns;
    const HdfsKeySpec* keysA; /* with HDFS_OPT_KEYS */
    int32_t keysACount;
    const HdfsKeySpec* keysB;
    int32_t keysBCount;
    int64_t chunkLength; /* with HDFS_OPT_PRECOMPRESSED: the uncompressed bytes of this call's chunk */
    const uint8_t* key;  /* 64 bytes of key material, or null: the head reads the password file */
    int32_t keyLength;
    HdfsWriterState* state; /* null until the first call */
};

/*
** Append length bytes of whole rows (or one compressed chunk) to the
** table. The first call on a descriptor sets the table up and is made by
** every node; a later call with no data finishes the node's part; on the
** head every call serves the Captains' block offsets until each has
** ended the call it is in. Every set-up failure is agreed, so every node
** returns the same status.
*/
QovStatus WriteHDFSData(HdfsTableDescriptor* d, const void* data, int64_t length, QOVJournal* journal);
/* The writer's state made with an explicit communicator, before the first WriteHDFSData call. */
QovStatus SetupHDFSData(HdfsTableDescriptor* d, QovGridHandle comm);
/*
** After SetupHDFSData, on every node: the head's key material (the
** descriptor's, else the password file's) agreed and sent to every node,
** the table marked enciphered when there is any, and the cipher loaded.
** The first write then finds the key agreed. HDFS_S_BADDESC without a
** writer state; otherwise the agreed status of every node.
*/
QovStatus SetupHDFSEncrypt(HdfsTableDescriptor* d);
/* Write the current block first when n more bytes would not fit into it (helper mode only; else 0). */
QovStatus HDFSCheckBlockSize(HdfsTableDescriptor* d, int64_t n);
/* The head's service of block offsets in the direct mode, until every Captain has finished its call. */
QovStatus DistributeOffsets(HdfsTableDescriptor* d);
/* Close what the writer holds on this node and release its state (the key material wiped). */
void HdfsWriterRelease(HdfsTableDescriptor* d);

/*
** End the table on every node with the status of its write (the same on
** every node; 0 or HDFS_S_NOFILE for a write that succeeded): the nodes'
** files joined in Captain order (helper mode) or, after a failure, deleted;
** in the direct mode the head makes sure the last slot handed out reads
** back. Releases the writer's state. Returns the agreed failure of the
** end, else the status given.
*/
QovStatus TermHDFSData(HdfsTableDescriptor* d, QovStatus status);

/* One piece of a text table's text: bytes, then the next piece (null at the end). */
struct HdfsTextPiece {
    int64_t length;
    const void* bytes;
    const HdfsTextPiece* next;
};

/*
** Write a text table in one call of every node of comm (rank this node's
** rank in it; the head's text is not written): each Captain's text (the chain from byte start; total the
** chain's byte count) follows the one before it in Captain order. The
** descriptor gives the name, HDFS_OPT_REPLACE, the permission digits, the
** block size and the pass-through word. Every node returns one status.
*/
QovStatus WriteCSVFile(const HdfsTableDescriptor* d, const HdfsTextPiece* first, int64_t total, int64_t start,
                       int32_t rank, QovGridHandle comm, QOVJournal* journal);
