/*
** The row reader of block tables. Every node opens a table at once (the
** General its root handle, every Captain its table handle with the blocks
** of its machine); each Captain then reads the rows of its own blocks,
** only the columns asked for, laid out in the caller's output rows:
** blocks deciphered and inflated as their headers say, stored rows or
** text lines, kept or dropped by a WHERE clause. Rows that straddle two
** blocks (a raw file of the direct mode cut at slot boundaries, a text
** table cut anywhere) leave pieces on the Captains that read those
** blocks; every Captain sends its pieces to the collector, a thread of
** Captain 0, which joins them in file order, and Captain 0 returns the
** joined rows after its own.
*/
#pragma once

#include <cstdint>
#include <vector>

#include "grid/cube/hdfs/hdfstable.h"
#include "qov/kernel.h"

struct HdfsTableHandle;
struct HdfsRootHandle;
struct QOVJournal;

/* ------------------------------------------------------------ Statuses */

inline constexpr QovStatus HDFS_S_OPENNOMEM = 0x84BFC803u;      /* memory, the collector's event or thread */
inline constexpr QovStatus HDFS_S_NOWHERECOMPILE = 0x84BFC833u; /* journal: the WHERE clause does not compile */
inline constexpr QovStatus HDFS_S_NOWHERERESOLVE = 0x84BFC834u; /* journal: a WHERE variable cannot be resolved */
inline constexpr QovStatus HDFS_S_NOREADER = 0x84BFC839u;       /* General: a block ran out of readers */
inline constexpr QovStatus HDFS_S_NOREPLICA = 0x84BFC83Au;      /* a block has no replica a Captain can read */
inline constexpr QovStatus HDFS_S_NOWHERECOLUMN = 0x84BFC83Eu;  /* journal: a WHERE variable names no column */
inline constexpr QovStatus HDFS_S_VMLIMIT = 0x84BFC92Cu;        /* the process would grow past its size limit */
inline constexpr QovStatus HDFS_S_NOKEYMATERIAL = 0x84BFCA11u;  /* an enciphered table and no key material */
inline constexpr int32_t HDFS_SPLIT_TAG = 111;                  /* grid tag of the split-row pieces */

/* ------------------------------------------------------------ Records */

/* One column the caller asks for (16 bytes). source -1 in the first request: a text table. */
struct HdfsColumnRequest {
    int32_t source; /* stored table: the value's offset in the stored row */
    int32_t length; /* bytes */
    int32_t field;  /* text table: 0-based field number */
    int32_t kind;   /* text table: 1 numeric (8 bytes), else character */
};
static_assert(sizeof(HdfsColumnRequest) == 16);

/* Where a requested column lands in the caller's row (16 bytes), also a resolved WHERE column. */
struct HdfsOutputColumn {
    int32_t offset;
    int32_t length;
    int32_t field;
    int32_t unused;
};
static_assert(sizeof(HdfsOutputColumn) == 16);

/* The order of two column entries (HdfsOutputColumn) by their field index: -1, 0 or 1. */
int32_t compareVarID(const void* a, const void* b);

/* A piece of a row that straddles two blocks; its first 16 bytes and two local words travel (32 bytes). */
struct HdfsPiece {
    int64_t start; /* keys order the pieces as the rows lie in the file; -1, -1 ends a sender's pieces */
    int64_t end;   /* the piece holds end - start + 1 bytes */
    uint8_t* bytes;
    HdfsPiece* next;
};
static_assert(sizeof(HdfsPiece) == 32);

/* A WHERE clause for a read (96 bytes); the set-up works on a copy. */
struct HdfsWhereSpec {
    int32_t textLength;
    int32_t tableLength; /* of the in-memory table */
    const char* text;
    const void* table;   /* in-memory table for the evaluator, or null */
    QOVJournal* journal; /* the caller's: complaints and the evaluator's lines; may be null */
    int64_t optionValue;
    int32_t columnCount;        /* text tables: 0 takes the handle's */
    int32_t resolvedCount;      /* filled */
    const QOVChar* csvNames;    /* text tables: NUL-ended names one after another */
    const int32_t* csvKinds;    /* 1 numeric, 2 character; null all character */
    const int32_t* csvLengths;  /* null: 8 each */
    HdfsOutputColumn* resolved; /* filled: one per column */
    uint8_t* buffer;            /* filled: the WHERE buffer of a text line */
    int32_t bufferSize;
};
static_assert(sizeof(HdfsWhereSpec) == 96);

/* ------------------------------------------------------------ Open and close */

/*
** The General's side of a table's open for reading: the listing and the
** choice of a reader for every block (HdfsOpenTableGeneral), the row
** length agreed, and for an enciphered table the key material (the
** caller's keyLength bytes, else the password file's) sent to every
** Captain, and the trailer offset (0: each block's header gives it).
** The root handle, or null with *st the status every node has.
*/
HdfsRootHandle* setupRootHadoop(const char* table, int32_t rowLength, const uint8_t* key, int32_t keyLength,
                                int32_t trailerOffset, QovStatus* st, QOVJournal* journal);
/*
** A Captain's side: its table handle with its blocks, the requested
** columns and their output layout (a text table's sorted by field), the
** collector started when this Captain collects (notCollector 0) and the
** read is not raw (rowLength below 0: raw, no collector), the cipher for
** an enciphered table. Null with *st (may be null) the status every node has.
*/
HdfsTableHandle* setupHadoop(int32_t rowLength, int32_t notCollector, int32_t requestCount,
                             const HdfsColumnRequest* requests, QovStatus* st);

/* A Captain's reader at the close: its pieces sent and the collector waited for, then released (null accepted). */
void HdfsReaderRelease(HdfsTableHandle* h);

/* The settings a caller makes after the open: the first line skipped, the delimiter, the text table's column count, the size limit. */
void HdfsSetTextOptions(HdfsTableHandle* h, int32_t skipFirstLine, char delimiter, int32_t columnCount);
void HdfsSetSizeLimit(HdfsTableHandle* h, double bytes);
/* The read status of the handle's last failed read. */
QovStatus HdfsReadStatus(const HdfsTableHandle* h);
/* The caller's output row length: the last layout entry's end rounded up to 8 (0 without columns). */
int32_t HdfsOutputRowLength(const HdfsTableHandle* h);

/* ------------------------------------------------------------ Reading */

/*
** The next rows of this Captain into out (size bytes, a multiple of the
** output row length): the bytes placed, 0 when the table is exhausted, -1
** on failure with the status in the handle. Captain 0, when it collects,
** gives the joined split rows after its own blocks.
*/
int64_t readHadoop(HdfsTableHandle* h, uint8_t* out, int64_t size);
/* 0 or HDFS_S_VMLIMIT: whether length more bytes keep the process below limit (0: no limit). */
QovStatus CheckVMLimit(int64_t length, double limit);

/* The text-table field routines: 1 when a field ending in the delimiter was passed. */
int32_t findNextField(char delimiter, int64_t position, int64_t* next, const uint8_t* data, int64_t dataEnd);
/* Copy the field at start into length bytes of dest, quotes resolved, blanks after it. */
void copyField(char delimiter, uint8_t* dest, const uint8_t* data, int64_t start, int32_t length, int64_t dataEnd);

/* ------------------------------------------------------------ WHERE */

/* A text table's clause, before reading: 0 for null spec, a stored table or a clause already set up. */
QovStatus checkWhereForHadoop(HdfsTableHandle* h, const HdfsWhereSpec* spec);
/* A stored table's clause, set up on the first row the reader tests. 0 for a null spec. */
QovStatus HdfsSetStoredWhere(HdfsTableHandle* h, const HdfsWhereSpec* spec);

/* ------------------------------------------------------------ Split rows */

/*
** The collector's join of the pieces of every Captain, sorted by key
** start: a stored table's rows of rowLength (0: a text table's pieces one
** after the other). A stored row is made of pieces whose keys follow on
** without a gap and add up to the row length; an incomplete one is left
** out and counted in *dropped.
*/
QovStatus HdfsJoinPieces(const HdfsPiece* sorted, int32_t rowLength, std::vector<uint8_t>* out, int32_t* dropped);
