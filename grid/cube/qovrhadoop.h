/*
** Cubes kept in the distributed file store: the script channel to the
** store's start scripts and the block listing, the local block-file
** search, the stored cube format (block size, table names, the stored
** part's header and layout extension), the lockstep store of a cube by the
** General and the Captains, and the removal of tables and pieces. The
** file-name step of a run, the clean-up and the rebalance call it.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/cube/qovrcbfimage.h"
#include "grid/node/ostrel.h"
#include "qov/ext/qovels.h"

/* ============================================================ Statuses */

inline constexpr QovStatus TWVS1_NOMEM1            = 0x84BFF802u;
inline constexpr QovStatus TWVS1_TRANSCODE_ERR     = 0x84BFF9F2u; /* message 498 */
inline constexpr QovStatus TWVS1_HDFS_DN_NO_RES    = 0x84BFFA26u;
inline constexpr QovStatus TWVS1_HDFS_CONCAT_FAIL  = 0x84BFFA27u;
inline constexpr QovStatus TWVS1_HDFS_SOCKET_FAIL  = 0x84BFFA28u;
inline constexpr QovStatus TWVS1_HDFS_COMM_FAIL    = 0x84BFFA29u;
inline constexpr QovStatus TWVS1_HDFS_WRITE_FAIL   = 0x84BFFA2Au;
inline constexpr QovStatus TWVS1_HDFS_BLKDEL_FAIL  = 0x84BFFA2Bu;
inline constexpr QovStatus TWVS1_HDFS_CSTORE_TIME  = 0x84BFFA2Cu;
inline constexpr QovStatus TWVS1_HDFS_CDEL_TIME    = 0x84BFFA2Du;
inline constexpr QovStatus TWVS1_HCUBE_LOAD        = 0x84BFF9F3u;
inline constexpr QovStatus TWVS1_HDFS_NO_BLK_FND   = 0x84BFFA3Eu;
inline constexpr QovStatus TWVS1_HDFS_CJOIN_BAL    = 0x84BFFA3Fu;
inline constexpr QovStatus TWVS1_HDFS_LOAD_FAIL    = 0x84BFFA40u;
inline constexpr QovStatus TWVS1_HDFS_PARTCNT_ERR  = 0x84BFFA5Fu;
inline constexpr QovStatus HDFS_S_DROP_FAILED      = 0x803FC065u; /* the script reported a failed removal */
inline constexpr QovStatus HDFS_S_NO_EXTENSION     = 0x82FFF066u; /* the graph or solver extension cannot be loaded */

/* ==================================================== Stored cube format */

inline constexpr int64_t  HDFS_BLOCK_SIZE = 1048576;
inline constexpr uint64_t HDFS_PART_MARKER = 0x89C6F36E54810938ull;
inline constexpr int32_t  HDFS_NAME_BYTES = 513;        /* a table-name slot with its NUL */
inline constexpr int32_t  HDFS_PATH_CHARS = 499;        /* path characters kept in a base name */
inline constexpr int32_t  HDFS_PART_ENTRIES = 6;        /* most slices of a stored part */

/* The byte count rounded up to whole blocks (0 stays 0). */
int64_t RoundSizeUpToBlockSize(int64_t bytes);

/*
** The two alternate base names of a cube from its path: at most 499 path
** characters with runs of '/' made one, then '_' and (pid XOR clock / 1000)
** + i as 10 digits. Nothing is written when the path is empty.
*/
void MakeHdfsCubeNames(const char* path, int32_t pathLen, int64_t pid, int64_t clockMs,
                       char names[2][HDFS_NAME_BYTES]);
/* The states-table name of a base name into buf (n bytes, zero-filled). */
void GetStatesNameFromCubeName(const char* cubeName, char* buf, int32_t n);
/* The cube table of a base name: the name followed by ".yxurdat". */
std::string HdfsCubeTableName(const char* base);

/* One slice entry of a stored part. */
struct StoredPartEntry {
    int32_t slice;              /* slice number of the cube file */
    int32_t zero;               /* 4 zero bytes */
    int64_t size;               /* bytes of the slice */
    int64_t offset;             /* from the start of the part */
};
static_assert(sizeof(StoredPartEntry) == 24);

/* The fixed head of a stored part; E entries and the extension follow. */
struct StoredPartHeader {
    uint64_t marker;            /* 0: HDFS_PART_MARKER */
    int32_t  seven;             /* 8: 7 */
    int32_t  version;           /* 12: 113 */
    int32_t  partNumber;        /* 16: active Captains of lower rank */
    int32_t  entryCount;        /* 20: E */
};
static_assert(sizeof(StoredPartHeader) == 24);
static_assert(offsetof(StoredPartHeader, partNumber) == 16);

/* The values of a Captain's layout extension, before they are laid out. */
struct StoredPartExtension {
    int32_t threads;                    /* T */
    int32_t lists[2];                   /* L1, L2: name-information list counts */
    int32_t layout;                     /* L3 */
    std::vector<int32_t> stateCounts;   /* T entries */
    int32_t lastHorizonThread;          /* -1 when none keeps horizons */
    int32_t baseCells;                  /* base-cell form of the PRICES block */
    int32_t separateStates;             /* market states kept in the states table */
    int32_t flagArea;                   /* N of the PRICES block */
    std::vector<int32_t> classWords;    /* K: int32 at 36 of each class-variable record */
    std::vector<uint8_t> classKinds;    /* K: byte 33 */
    std::vector<int32_t> posWords36;    /* V: int32 at 36 of each position-variable record */
    std::vector<int32_t> posWords40;    /* V: int32 at 40 */
    std::vector<uint8_t> posKinds;      /* V: byte 33 */
    int32_t firstState;                 /* absFirstState of the first thread */
};

/* The extension's bytes (X = 52 + 4T + 4K + roundup4(K) + 8V + roundup4(V)). */
std::vector<uint8_t> LayOutPartExtension(const StoredPartExtension& x);

/* ==================================================== The script channel */

/* A started start script: the process, the launch extension, its pool. */
struct HadoopCommChannel {
    QovelsProcess* process;     /* write, read, close-input, wait, destroy */
    QovelsExt*     launcher;    /* "qovels" */
    QOVPool*       pool;        /* "HadoopComm Pool", the record's own */
    QOVJournal*    journal;     /* where failed writes are journalled, or null */
    void*          reserved;    /* passed with every read and write (null) */
};

/*
** Start the start script of this node: the name-node script when rank is
** the General's, the data-node script otherwise, from "OSENV.QOVMPI_DIR"
** (an absolute directory) with "OSENV.HADOOP_HOME" as its one argument.
** Null with *st 0x803FC002 when the setting is missing or not absolute,
** or the pool, record or extension cannot be had; else *st is the launch.
*/
HadoopCommChannel* SetupSocket(QovStatus* st, int32_t rank);
/*
** Reads *length bytes from a connection of the data-node service: 0 when
** all came, -1 when the peer closed first, 0x803FC003 when the connection
** failed (*length the bytes read in either case); 0x803FC009 (a bad
** argument) for a missing connection. *status (may be null) gets the same.
*/
int32_t socketRead(struct QovitcpSocket* conn, void* buffer, int64_t* length, int32_t* status);
/* Close the input, wait for the script, release everything (null accepted). */
void CloseHdfsChannel(HadoopCommChannel* ch);

/* Write length bytes in writes of at most 64 MiB: 0, or 1 when a write failed. */
int32_t safeWrite(HadoopCommChannel* ch, const void* data, int64_t length);
/*
** Read one status reply: its code (0 success); a text with a non-zero code
** goes to journal at level 4 (cut at 64 KiB). 1 when the reply cannot be read.
*/
int32_t GetRCAndMessages(HadoopCommChannel* ch, QOVPool* pool, QOVJournal* journal);

/* ================================================== Blocks and listing */

/* One block replica as it crosses the grid (672 raw bytes). */
struct HdfsBlockRecord {
    int64_t  first;             /* 0: 2v */
    int64_t  second;            /* 8: 2v + 1 */
    char     host[64];          /* 16 */
    char     file[512];         /* 80: block file name, or the link path */
    int32_t  chosen;            /* 592 */
    int32_t  preferred;         /* 596 */
    int32_t  state;             /* 600: 0 usable, 1 missing, 2 reported */
    int32_t  fd;                /* 604: -1 none */
    int32_t  served;            /* 608 */
    int32_t  reserved;          /* 612 */
    int64_t  mappedLength;      /* 616 */
    void*    nextReplica;       /* 624: links of the node that built it */
    void*    nextOnHost;        /* 632 */
    void*    nextInList;        /* 640 */
    void*    hostGroup;         /* 648 */
    void*    blockGroup;        /* 656 */
    void*    mapped;            /* 664 */
};
static_assert(offsetof(HdfsBlockRecord, host) == 16);
static_assert(offsetof(HdfsBlockRecord, file) == 80);
static_assert(offsetof(HdfsBlockRecord, chosen) == 592);
static_assert(offsetof(HdfsBlockRecord, state) == 600);
static_assert(offsetof(HdfsBlockRecord, fd) == 604);
static_assert(offsetof(HdfsBlockRecord, mappedLength) == 616);
static_assert(offsetof(HdfsBlockRecord, nextReplica) == 624);
static_assert(offsetof(HdfsBlockRecord, mapped) == 664);
static_assert(sizeof(HdfsBlockRecord) == 672);

/* A host with its replicas (General, in memory). */
struct HdfsHostGroup {
    std::string host;
    std::vector<int32_t> records;   /* indexes into the listing's records, newest first */
    int32_t chosenCount = 0;
    int32_t captain = -1;
};

/* A block number with its replicas. */
struct HdfsBlockGroup {
    std::vector<int32_t> records;   /* newest first */
    int32_t chosenHost = -1;
    int32_t send = 0;
};

/* The result of a block listing. */
struct HdfsListing {
    std::vector<HdfsBlockRecord> records;   /* in the order listed; the lists above run newest first */
    std::vector<HdfsHostGroup> hosts;
    std::vector<HdfsBlockGroup> blocks;     /* by block number */
    std::vector<std::string> dataDirs;      /* at most 255 characters each */
    int32_t port = 0;                       /* data-node service port, 0 none */
};

/* Host-name equality: the parts before the first '.', without regard to case; an IP address compares whole. */
bool HdfsHostEqual(const char* a, const char* b);

/*
** The block listing of a table on the General's script: records, host and
** block groups, data directories and port. 0x84BFFA28 for a protocol
** failure or a bound passed, 0x803FC002 for a block number outside
** 0..N or no script.
*/
QovStatus getBlockInfo(QOVJournal* journal, const char* tablePath, HdfsListing* out);

/* A block file found under path (depth counts the levels below a data directory): its descriptor, or -1. */
int searchDir(const char* path, const char* name, int32_t depth, int64_t* size);
/* The block-file search over the data directories in order: a descriptor, or -1. */
int findFile(const std::vector<std::string>& dataDirs, const char* name, int64_t* size);

/* ==================================================== The data-node service */

/*
** What a node's open table holds of its block files and the data-node
** service. A Captain's handle keeps its records (with their descriptors,
** links and mappings) until closeHadoop; the General's root handle holds
** no records.
*/
struct HdfsTableHandle {
    std::vector<HdfsBlockRecord> records;   /* the node's records, in list order */
    std::vector<std::string> dataDirs;      /* the data directories of the listing */
    int32_t port = 0;                       /* data-node service port, 0 none */
    std::string linkDir;                    /* the directory request 17 made the links in */
    std::string message;                    /* the service's last error text */
    int32_t rowLength = 0;                  /* agreed row length, 0 unknown */
    int32_t current = -1;                   /* index of the current record, -1 none */
    int32_t cursor = 0;                     /* raw access: index of the next record to map */
    int32_t readStatus = 0;                 /* status of the last failed raw access */
    struct HdfsReadState* reader = nullptr; /* the row reader's state (grid/cube/hdfs/hdfsreader.h), null none */
};

/* The General's open of a cube table: its listing, host and block groups with the choices made. */
struct HdfsRootHandle {
    HdfsListing listing;
    int32_t rowLength = -1;                 /* agreed row length */
    int32_t encrypted = 0;                  /* a Captain holds an enciphered block */
    std::vector<uint8_t> key;               /* the key material sent to the Captains, wiped at the end */
};

/*
** Raw access: map the record at the handle's cursor read-only and give the
** address and length of its row data (the block header's data offset and
** row length x row count, bounded by the file). The mapping stays with the
** record until the handle is closed; the cursor moves on. 0 with null and
** 0 when no record is left; -1 (address null, length 0) when the row length
** is not positive, the file cannot be had or mapped, or it lacks the block
** header, after which the handle's block resources are released.
*/
int32_t assignHadoopBuffer(HdfsTableHandle* handle, const uint8_t** data, int64_t* length);
/*
** Release the block resources: every mapping and descriptor, the links
** request 17 made (only paths inside the handle's link directory), and
** the link directory itself when it lies under /tmp, is this user's and is
** no link; the records are forgotten.
*/
void closeHadoopHandles(HdfsTableHandle* handle);
/* Release a Captain's handle completely (null accepted). */
void closeHadoop(HdfsTableHandle* handle);
/* Release the General's root handle (null accepted). */
void termRootHadoop(HdfsRootHandle* root);

/*
** A listening UNIX-domain socket for the service's descriptors, in a fresh
** private directory (0711) under /tmp: the socket, and its path in *path;
** -1 when it cannot be made. fd_server_close removes both.
*/
int fd_server_setup(std::string* path);
void fd_server_close(int sock, const std::string& path);
/*
** One connection within 30 s, taken only from a peer of the service's user
** ("OSENV.QOVMPI_HDFS_SERVICE_UID", this process's own when unset): the
** connection, or -1.
*/
int fd_server_accept(int sock);
/* One passed descriptor, or -1 when the peer closed, failed or passed none. */
int recv_fd(int sock);
/*
** Request 19: descriptors for the records in state 0 and not served, in
** order; only regular files are kept. The number of records left missing,
** or -1 when the request failed (the service's text in message).
*/
int32_t getHadoopFds(HdfsTableHandle* handle);
/* Request 17: links for the same records. The number left missing, or -1. */
int32_t createHDFSLinks(HdfsTableHandle* handle);

/* ==================================================== Storing a cube */

/* One column of a table write. */
struct HdfsColumn {
    std::string name;
    std::string label;
    int32_t type;               /* 1 numeric, 2 character */
    int32_t offset;
    int32_t width;
    int32_t flags;
    std::string format;         /* empty: "BEST" or "$" */
    int32_t formatWidth;
    int32_t formatDecimals;
    int32_t lengthWord;         /* 0: 12 numeric, the width character */
};

/* Part slot 0 of a storing Captain: its slices from the mapped work files. */
struct HdfsPartSlot {
    struct Entry {
        int32_t slice;
        int64_t size;
        const uint8_t* data;    /* the mapped slice file */
        int64_t offset;         /* in the part */
    };
    Entry   entries[HDFS_PART_ENTRIES];
    int32_t count = 0;
    int32_t partNumber = -1;
    int64_t size = 0;           /* the part rounded up to whole blocks */
};

/* One entry of the General's part table of an opened cube. */
struct HdfsPartTableEntry {
    int32_t partNumber = -1;            /* -1 while free */
    std::vector<int32_t> holders;       /* Captains that hold a copy, in report order */
    int32_t sizeBlocks = 0;             /* the part's size in blocks of 1 MiB, rounded up */
};

/* One part a Captain maps: the stored part's slices by slice number. */
struct HdfsMappedPart {
    struct Entry {
        int32_t slice;
        int64_t size;
        int64_t offset;                 /* from the start of the part */
        const uint8_t* address;         /* base + offset, null when the slice is not in the part */
    };
    int32_t partNumber = -1;
    const uint8_t* base = nullptr;      /* the part's stored header, null while nothing is mapped */
    std::vector<Entry> entries = std::vector<Entry>(static_cast<size_t>(HDFS_PART_ENTRIES), Entry{});
    int32_t entryCount = 0;             /* entries the stored header declares */
    int64_t mappedLength = 0;           /* bytes of the part in the mapping */
    int32_t headerWord = 0;             /* the word at byte 8 of the stored header */
};

/* One node's record of a cube kept in the store. */
struct HdfsCubeInfo {
    QOVPool* pool;
    QOVJournal* journal;
    int32_t rank;
    uint8_t onGeneral;
    char cubeName[HDFS_NAME_BYTES];
    std::vector<HdfsColumn> columns;
    int64_t blockRoundedSize = 0;
    int32_t blockSize = 0;
    int32_t rowWidth = 0;
    std::vector<uint8_t> writeBuffer;
    int64_t fill = 0;
    std::vector<uint8_t> extension;     /* laid-out layout extension (empty on the General) */
    HdfsPartSlot slot;
    int32_t copies = 0;
    int32_t encoding = 0;
    HdfsTableHandle* handle = nullptr;  /* Captain: the open table */
    HdfsRootHandle* root = nullptr;     /* General: the open table's listing */
    std::vector<HdfsPartTableEntry> partTable;  /* General: the census */
    int32_t partCount = 0;              /* General: entries of the part table; Captain: records served */
    int32_t partCountError = 0;         /* General: the census dropped a report beyond the part table */
    std::vector<HdfsMappedPart> parts;  /* Captain: the part slots of the selection, mapped one by one */
};

/* The request of one table write of one node. */
struct HdfsWriteRequest {
    std::string table;
    std::vector<int32_t> words;         /* sent with request 1; empty */
    int32_t rowWidth = 0;
    int64_t size = 0;
    int32_t copies = 0;
    int32_t reserved = 0;
    const std::vector<HdfsColumn>* columns = nullptr;
    int32_t encoding = 0;
};

/* One node's open piece. */
struct HdfsPieceState {
    HadoopCommChannel* channel = nullptr;
    int32_t headerPending = 1;
    std::string pieceName;
    int32_t pieceWord = 0;              /* Y */
    int64_t pieceSize = 0;              /* Z */
};

/*
** A node's record of a cube (null with an empty name). 0x803FC009 for a
** missing pool or a name of 513 characters or more; no memory journals
** 0x84BFF802 and gives 0x803FC002.
*/
QovStatus InitCubeForHdfs(QOVPool* pool, QOVJournal* journal, int32_t onGeneral, int32_t rank, int32_t partNumber,
                          const char* cubeName, HdfsCubeInfo** out, int32_t rowWidth);
/* Closes the record's table handle (a Captain's) and its root (the General's); null accepted. */
void ReleaseHadoopInfo(HdfsCubeInfo* info);
/* Release the record (its handles first) and clear the pointer (null accepted). */
void ReleaseHdfsCube(HdfsCubeInfo** info);

/* Status combination: the lowest (signed) status of all nodes, on every node. Collective. */
QovStatus SyncStatus(int32_t onGeneral, QovStatus st);

/* The cube table's one column. */
QovStatus getHdfsCubeVarList(HdfsCubeInfo* info);
/* A table write's request, and a fresh piece state; with suffix the cube name + ".yxurdat". */
QovStatus setupHdfsCubeDataWrite(HdfsCubeInfo* info, const char* table, int64_t size,
                                 const std::vector<HdfsColumn>* columns, int32_t rowWidth, HdfsWriteRequest* req,
                                 HdfsPieceState* ps, int32_t copies, int32_t suffix);
/* Request 1 for the piece. */
QovStatus WriteFileHeader(HdfsPieceState* ps, HdfsCubeInfo* info, HdfsWriteRequest* req);
/* Unbuffered piece writing: opens on the first call, ends on a call without data. */
QovStatus writeHDFSData(HdfsWriteRequest* req, HdfsPieceState* ps, HdfsCubeInfo* info, int64_t pieceLength,
                        const void* data, int64_t length, QOVJournal* journal);
/* Block-buffered piece writing; no data and length 0 flushes and ends the piece. */
QovStatus writeHDFSDataBuf(HdfsCubeInfo* info, HdfsWriteRequest* req, HdfsPieceState* ps, const void* data,
                           int64_t length);
/* End a table write on all nodes: join the pieces, or remove them after a failure. Collective. */
QovStatus termHDFSData(HdfsWriteRequest* req, HdfsCubeInfo* info, HdfsPieceState* ps, QovStatus s);
/* Lay out and write this node's part of the cube table. Collective. */
QovStatus StoreCubeFileToHdfs(HdfsCubeInfo* info, int32_t copies, int32_t hasData);

/* What request 18 reports: the feature word, the two service ports and the helper's protocol version. */
struct HdfsServiceInfo {
    int32_t features; /* bit 0: a protocol version follows */
    int32_t firstPort;
    int32_t secondPort;
    int32_t version; /* 3 when the helper reports none */
};
inline constexpr QovStatus HDFS_S_SERVICEINFO = 0x84BFC85Bu; /* request 18 failed or could not be read */
/* Request 18 on an open channel: HDFS_S_SERVICEINFO for a failed status, write or read. */
QovStatus HdfsRequestServiceInfo(HadoopCommChannel* ch, HdfsServiceInfo* out);
/*
** The two service ports of the name-node helper (request 18), 0 for what
** could not be read; 0 and 0 in the direct mode, where no helper runs.
*/
void getHadoopPorts(int32_t* firstPort, int32_t* secondPort);
/* True when the store reports a data-node service port above 0 (request 18). */
bool IsHdfsAvailable(void);

/*
** Whether a stored cube keeps its market states apart, as its states
** table: a cube priced by position, whose Captains all hold the same
** states, written once by the market-state holder instead of into every
** part; a cube priced by state keeps each Captain's own states in its part.
** A run that keeps no market states (STORE_MKTSTATES=NO) has no table.
*/
bool HdfsSeparateStates(const NodeState* ns);

/* The states table's rows of width bytes, from the node that keeps the market states. */
struct HdfsStatesSource {
    void* ctx;
    int64_t (*size)(void* ctx, int32_t width);      /* CpnStatesGetSize */
    QovStatus (*iterInit)(void* ctx, int32_t width);
    /* the next row (width bytes) or null at the end */
    const void* (*iterStep)(void* ctx);
};

/* The HDFS side of one cube entry, on every node. */
struct HdfsCubeEntry {
    char names[2][HDFS_NAME_BYTES];     /* the alternate base names */
    int32_t current = 0;                /* index of the current one */
    char statesName[HDFS_NAME_BYTES];
    HdfsCubeInfo* info = nullptr;
    int32_t formatVersion = 0;
    uint8_t* statesRows = nullptr;      /* a Captain: its states table's rows as shared for a query (node pool), null none */
    int64_t statesLength = 0;
};

/*
** The two halves of one collective store of the cube of entry e. The
** General makes the names from path; a Captain stores its work files
** (the node's file table) as its part, and the market-state holder
** the states table from states (null: no states table can be written).
** On success e holds the node's info; a Captain's stored work files are
** removed. On failure the work files stay.
*/
QovStatus GeneralStoreCubeToHdfs(GeneralNode* g, HdfsCubeEntry* e, const char* path, int32_t pathLen);
QovStatus CaptainStoreCubeToHdfs(CaptainNode* c, HdfsCubeEntry* e, const StoredPartExtension& layout,
                                 const HdfsStatesSource* states);

/* The record of cube i of the run in the store, made on first use (null beyond the run's cubes or without memory). */
HdfsCubeEntry* HdfsRunCubeEntry(NodeState* ns, int32_t i);
/* The opened record of stored cube i of the run, or null when the cube is not read from the store. */
HdfsCubeInfo* HdfsCubeOfRun(const NodeState* ns, int32_t i);
/*
** The format version of the run's cube i as its descriptor names it (the
** version the client sends with the cube's settings), the newest layout's
** when none is known.
*/
int32_t HdfsRunCubeVersion(const NodeState* ns, int32_t i);

/*
** Open the stored cube of e on every node in lockstep: its record made
** from its first name and the cube opened (LoadCubeFileFromHdfs); when
** that fails or finds no part and e has an alternative name, the record is made again from
** that name (e->current 1) and opened again. Every node votes on its
** record before an open, so a node that cannot make one fails every
** node's open instead of leaving the others in it. own is this node's
** own failure (a cube it has no room for), voted with the first record.
** Collective; the same status on every node.
*/
QovStatus OpenRunCubeFromHdfs(NodeState* ns, HdfsCubeEntry* e, QovStatus own, QOVJournal* journal);

/* ==================================================== Removing */

/* True for a name a removal may take: base_<10 digits> + ".yxurdat" or + "st", no ".." component. */
bool HdfsDroppableName(const char* name);
/* Remove one table (General): 0, 0x84BFFA28, 0x803FC065; other names 0x803FC009 with a message. */
QovStatus DropTable(const char* name, QOVPool* pool, QOVJournal* journal);
/* Remove the pieces the nodes ended. Collective. */
QovStatus deleteBlocks(HdfsCubeInfo* info, HdfsPieceState* ps);
/*
** Remove a stored cube: its cube table and, unless keepStates, the states
** table named in statesName (below version 39 the one named from base).
** The cube table's removal status.
*/
QovStatus GeneralDeleteCubeFromHdfs(GeneralNode* g, int32_t version, const char* base, int32_t keepStates,
                                    char* statesName);

/* ==================================================== Opening a stored cube */

/*
** Open the cube table of info on every node in lockstep (General and
** Captains call it for the same cube in the same step; null succeeds at
** once): the General lists the blocks and chooses a replica of each on a
** machine with a Captain; every replica on a Captain's machine goes to that
** Captain, which gets its files (data-node service, or the local search)
** and reports the ones it cannot; the General chooses again in passes
** until every block has a reachable replica, then the census. journal
** takes the Captains' service messages. 0, 0x84BFFA3E when a block has no
** reachable replica, else the non-zero status sum of the nodes.
*/
QovStatus LoadCubeFileFromHdfs(HdfsCubeInfo* info, QOVJournal* journal);
/*
** Open the table of the store named table for reading, in lockstep on
** every node (the General's half and the Captains' half, as a cube is
** opened): the General lists the blocks and places a replica of each on a
** Captain's machine, each Captain gets the files of its own. The General
** gets the root handle, a Captain its table handle (no records when none
** of the blocks lie on its machine). A table that lists no block is not
** in the store. 0, or the status every node agreed on; nothing is kept
** after a failure.
*/
QovStatus HdfsOpenTableGeneral(const char* table, QOVJournal* journal, HdfsRootHandle** root);
QovStatus HdfsOpenTableCaptain(HdfsTableHandle** handle);
/*
** The census of an open cube: every Captain reports the part number and
** file size of each of its block files that holds a stored part; the
** General builds its part table. A report for a new part when every entry
** is taken is dropped, journals 0x84BFFA5F and marks the record, so that
** the selection fails. Collective; 0.
*/
QovStatus setHdfsCubeFileMap(HdfsCubeInfo* info, HdfsTableHandle* handle, QOVJournal* journal);

/* =============================================== Selecting and mapping parts */

struct QovegraphExt;
struct QovgrorExt;

/* The General's inputs and results of one part selection. */
struct HdfsSelection {
    std::vector<HdfsCubeInfo*> cubes;   /* the opened cubes of the run, in order */
    int32_t loadMode = 1;               /* partition-load mode: 1 strict, 2 load-weighted, 4 common sharing */
    int32_t wideLoad = 0;               /* the General's wide-load flag */
    int32_t runType = 0;                /* 4 STRESS: strict */
    std::vector<int32_t> partMap;       /* out: per Captain the part number it was last given, -1 none */
    std::vector<int32_t> captainList;   /* out: the Captains used */
};

/*
** The minimum-cost assignment of one part table to the Captains (0 ..
** captains - 1): each part to one of its holders, cost 0 or (with
** loadWeighted) its size in blocks plus the holder's load; with sharing a
** part that gets no Captain of its own goes to its least loaded holder.
** loads run on over several cubes; *used counts the Captains that were
** unloaded before. plan gets n pairs (part number, Captain). 0, or
** 0x84BFFA3F when a part cannot be placed, 0x803FC009 for missing
** arguments, or the solver's status.
*/
QovStatus genFindPartDistForCube(QOVJournal* journal, QovegraphExt* graph, QovgrorExt* solver,
                                 const std::vector<HdfsPartTableEntry>& table, int32_t captains, int32_t sharing,
                                 int32_t loadWeighted, int32_t* allPlaced, int32_t* used, std::vector<int64_t>* loads,
                                 std::vector<int32_t>* plan);
/*
** The General's selection: a plan per cube (or one common plan) broadcast
** to the Captains, one broadcast per cube whatever happens (-1 for every
** cube not planned). *captainsUsed and *partsOut as named.
*/
QovStatus GeneralSelectHdfsCubeFileParts(GeneralNode* g, HdfsSelection* sel, int32_t* captainsUsed,
                                         int32_t* partsOut);
/*
** A Captain's side for one cube: the plan from the General, and this
** node's part numbers in plan order into parts (may be null). With info
** the cube's part slots are made, one per part (slot i takes part i).
** 0x84BFFA3F after the General's failure broadcast.
*/
QovStatus CaptainSelectHdfsCubeFileParts(CaptainNode* c, HdfsCubeInfo* info, std::vector<int32_t>* parts);

/*
** Map the block file that holds part partNumber into part slot slot and
** fill the slot's entries by slice number from the stored header. On the
** General or without a record nothing happens. 0 (a slot left empty when
** no record of this node holds the part); 0x84BFC809 when the part's file
** does not map; 0x803FC009 (the slot emptied) for a header that does not
** check, a slice number beyond the entry table or an entry that passes the
** mapped length (the entries so far stay); 0x803FC002 without memory.
*/
QovStatus MapCubeFileFromHdfs(HdfsCubeInfo* info, int32_t partNumber, int32_t slot);
/* True when the record exists and the slot has a mapping. */
bool HasHdfsCubeFile(const HdfsCubeInfo* info, int32_t slot);
/*
** The images of one slice in every part slot, for the cube loader: one
** image per slot (null and 0 where the slot lacks the slice), the array
** from pool. The number of slots; 0 and an empty list without a record,
** pool or list, or without memory.
*/
int32_t GetHdfsCubeDataPtrs(const HdfsCubeInfo* info, int32_t slice, QOVPool* pool, CbfImageList* out);
/* The stored row width and the first slot's mapped length (0 and 0 without a record); 0. */
QovStatus GetHdfsCubeFileInfo(const HdfsCubeInfo* info, int32_t* rowWidth, int64_t* mappedLength);
/*
** The writer's thread shares of every part slot that holds slice, in slot
** order (as GetHdfsCubeDataPtrs lists them, null images left out): per part
** T state counts, then the first state and the last horizon thread, read
** from the part's layout extension into *out (parts x (T + 2) int32 from
** pool). A part written with another thread count, or whose extension does
** not fit in its mapping, gives 0x803FC009; no memory 0x803FC002.
*/
QovStatus GetHdfsPartShares(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, int32_t* parts,
                            int32_t** out);
/*
** Whether the part slots that hold PRICES hold parts priced by state: two
** or more parts whose writers' thread shares differ (parts priced by
** position all hold every state in the same shares). A part written with
** another thread count than T, or whose extension does not fit in its
** mapping, gives 0x803FC009 with a journal line.
*/
QovStatus HdfsPartsPricedByState(const HdfsCubeInfo* info, int32_t T, bool* byState);
/*
** The images of slice for a Captain's load: those of GetHdfsCubeDataPtrs
** with the null ones left out, into *out from pool. Parts priced by state
** hold the same positions and class-variable levels, so of LEVELS and
** POSITIONS only the first part's image is given; the other parts must
** open with the same counts (and, for POSITIONS, be as long), else
** 0x803FC009 with a journal line.
*/
QovStatus GetHdfsCubeSliceImages(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, CbfImageList* out);

/* ==================================================== The market states of a stored cube */

inline constexpr int32_t HDFS_DS_MARKET_STATES = 10;  /* data-set type of the market states */

/* The data-set loader's calls the states load makes. */
struct HdfsDataSetLoader {
    void* ctx;
    /* true when the data of type is loaded for cube already */
    bool (*isLoaded)(void* ctx, int32_t cube, int32_t type);
    /* the column descriptions of type for cube, from table (the General's; null on a Captain) */
    QovStatus (*varsLoad)(void* ctx, int32_t cube, int32_t type, const char* table);
    /* the data of type for cube */
    QovStatus (*dataLoad)(void* ctx, int32_t cube, int32_t type);
};

/*
** Load the market states of a stored cube through the data-set loader:
** nothing when they are loaded already, else their columns (from the
** states table on the General) and their data. Without a loader the load
** is refused with a message. The lowest status of all nodes. Collective.
*/
QovStatus LoadStatesFileFromHdfs(const HdfsDataSetLoader* loader, HdfsCubeInfo* info, const char* statesName,
                                 int32_t cube);
