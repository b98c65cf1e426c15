/*
** The cube file of a Captain: its seven slices and eleven data-block kinds,
** the cube-file context, the details each block is written from, the
** little-endian slice writer with its three padding counts and positional
** patches, and the writer's operations. The node's steps (position pass,
** market states, run parameters, node price file) call it.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcbfimage.h"
#include "qov/ext/qovioe.h"
#include "qov/kernel.h"

struct QovrskPrivate;
struct PriceBlock;
struct ClassVarMap;

/* ============================================================ Statuses */

inline constexpr QovStatus TWVS4_CBFL_NOT_LOADED     = 0x84BFFAA5u;
inline constexpr QovStatus TWVS4_CBFL_NO_MEM         = 0x84BFFAA6u;
inline constexpr QovStatus TWVS4_CBFL_MISS_CCV       = 0x84BFFAA7u;
inline constexpr QovStatus TWVS4_DBLK_NOT_AVAIL      = 0x84BFFAA8u;
inline constexpr QovStatus TWVS4_DBLK_NO_WRITE       = 0x84BFFAA9u;
inline constexpr QovStatus TWVS4_DBLK_WRITE_ERR      = 0x84BFFAAAu;
inline constexpr QovStatus TWVS4_DBLK_UTILRD_ERR     = 0x84BFFAABu;
inline constexpr QovStatus TWVS4_CCMAPITER_NOT_AVAIL = 0x84BFFAACu;
inline constexpr QovStatus TWVS4_DBLK_TYPE_WRITE_ERR = 0x84BFFAB4u;

/* ================================================== Slices and block kinds */

enum CubeSlice : int32_t {
    CBF_SLICE_LEVELS     = 0,
    CBF_SLICE_PRICES     = 1,
    CBF_SLICE_MKTSTATES  = 2,
    CBF_SLICE_POSITIONS  = 3,
    CBF_SLICE_RESULTS    = 4,
    CBF_SLICE_PARAMETERS = 5,
    CBF_SLICE_SCHEMAS    = 6,
};
inline constexpr int32_t CBF_SLICE_COUNT = 7;

enum DataBlockKind : int32_t {
    DBLK_PRICES     = 0,
    DBLK_LEVEL_KEYS = 1,
    DBLK_CC_REZU    = 2,
    DBLK_CPTYS      = 3,
    DBLK_POSITIONS  = 4,
    DBLK_STATES     = 5,
    DBLK_SCEN_CF    = 6,
    DBLK_MITIGATION = 7,
    DBLK_RESULTS    = 8,
    DBLK_PARAMETERS = 9,
    DBLK_SCHEMAS    = 10,
};
inline constexpr int32_t CBF_KIND_COUNT = 11;
inline constexpr int32_t CBF_FORMAT_VERSION = 113;   /* the only layout written */

/* One row of the slice table: its blocks in file order and its header rule. */
struct CubeSliceRow {
    int32_t slice;              /* CubeSlice */
    int32_t blockCount;         /* blocks of the slice */
    const int32_t* blocks;      /* their kinds in file order */
    int64_t headerRule;         /* n > 0: n zero bytes at binding; -2 built header; -1 none */
};
extern const CubeSliceRow CBF_SLICES[CBF_SLICE_COUNT];

/* One row of the block-name table: what failure messages print. */
struct DataBlockName {
    const char* name;
    int32_t     length;
};
extern const DataBlockName DB_NAMES[CBF_KIND_COUNT];

/* ================================================= The slice writer */

/*
** The one little-endian writer of a slice: fields are staged and written in
** order, every write counts into the slice's byte count whether or not it
** succeeds (a failure counts into the slice's failed writes), and three
** counts give the three padding rules: bytes since the block started, bytes
** of the array being written, and bytes of the slice. Patches are
** positional writes, so the append position never moves.
*/
struct CbfWriter {
    QovIoeFile* file;           /* the slice's file */
    QOVJournal* journal;        /* the context's: names the slice's first failed write */
    uint64_t*   sliceBytes;     /* the slice's byte count */
    uint64_t*   failed;         /* the slice's failed writes */
    int64_t*    appendAt;       /* file offset of the next appended byte */
    uint64_t    blockBytes;     /* bytes since the block started */
    uint64_t    arrayBytes;     /* bytes of the array being written */
    QovStatus   lastFailure;    /* status of the last failed write (0 none) */
    uint32_t    staged;         /* bytes waiting in stage */
    uint8_t     stage[8192];    /* small fields collected into one write */
};

/* Append n bytes (zeros when bytes is null). */
void      cbfPut(CbfWriter* w, const void* bytes, uint64_t n);
void      cbfI32(CbfWriter* w, int32_t v);
void      cbfU64(CbfWriter* w, uint64_t v);
void      cbfF64(CbfWriter* w, double v);
/* Zero bytes until the block count, the array count or the slice count is a multiple of a. */
void      cbfPadOffset(CbfWriter* w, uint32_t a);
void      cbfPadArray(CbfWriter* w, uint32_t a);
void      cbfPadSlice(CbfWriter* w, uint32_t a);
/* The staged bytes to the file; the status of the write (0 when nothing was staged). */
QovStatus cbfFlush(CbfWriter* w);
/* n bytes already in the file at the append position counted as written, and the file positioned past them. */
QovStatus cbfSkip(CbfWriter* w, uint64_t n);
/* Overwrite n bytes at file offset at (the append position stays); the write's status. */
QovStatus cbfPatch(CbfWriter* w, int64_t at, const void* bytes, uint64_t n);

/* ====================================================== Details records */

/* One pricing thread's price rows as handed to the PRICES block. */
struct CbfPriceSource {
    int32_t kind; /* 0 utility file, 1 rows in memory, 2 block list, 3 rows already in the slice's file */
    int32_t reserved;
    QovIoeFile* file;           /* kind 0 */
    double* rows;               /* kind 1: N rows; kind 0: transfer buffer of one row, or null */
    const PriceBlock* blocks;   /* kind 2 */
    int64_t held;               /* rows that hold values (-1: all N); kind 1 writes the others as zeros, kind 0 copies no more */
    int64_t offset = 0;         /* kind 0: byte offset of the rows in the file (a rows container's reads) */
};

/* One entry of the row offset and size table: one per pricing thread. */
struct CbfRowOffsetSize {
    uint64_t offset;            /* value index of the thread's first value in a position's row */
    int32_t  length;            /* L(i): doubles of the thread's price row */
    int32_t  first;             /* a, or the thread's first row of the cube */
    int32_t  second;            /* 0, or the thread's rows of the cube */
    int32_t  reserved;
};

/* A base-cell sub-entry. */
struct CbfSubEntry {
    const double* values;       /* W doubles */
    int32_t first;              /* first integer */
    int32_t second;             /* second integer */
};

/* A base cell as the PRICES block writes it (list order). */
struct CbfBaseCell {
    const double*  values;      /* V doubles (none when rows were appended) */
    const int32_t* keys;        /* K level numbers */
    uint8_t        record[24];  /* the cell's 24-byte record */
    int32_t        subCount;    /* sub-entries */
    int32_t        extra;       /* the further integer */
    const CbfSubEntry* subs;    /* subCount entries */
    const CbfBaseCell* next;
};

/* A counterparty or mitigation thread section source. */
struct CbfSection {
    int32_t kind;               /* 0 utility file, 1 memory */
    int32_t reserved;
    QovIoeFile* file;
    const uint8_t* bytes;
};

/* A scenario cash-flow position record. */
struct CbfScenCfPosition {
    int32_t c;                  /* elements */
    int32_t reserved;
    const int32_t* keys;        /* F keys */
    const int32_t* keys2;       /* F keys of the second set */
    const int32_t* ints;        /* c integers */
    const uint8_t* values;      /* c values of 16 bytes (G = 0 or 1) or 8 bytes */
};

/* A scenario cash-flow entry: z bytes and its element count in the object's array. */
struct CbfScenCfEntry {
    const uint8_t* bytes;
    int32_t c;
    int32_t reserved;
};

/* A scenario cash-flow object as the SCEN_CF block writes it. */
struct CbfScenCfObject {
    char    name[32];           /* as held */
    int32_t P;                  /* positions */
    int32_t G;                  /* value kind: 0 or 1 16-byte values, else 8 */
    int32_t third;              /* the third count */
    int32_t Y;                  /* trailing bytes per position */
    int32_t F;                  /* key integers per position */
    int32_t textCount;          /* texts */
    const char* const* texts;   /* NUL-terminated */
    int32_t flag;               /* non-zero: the array section follows */
    int32_t k;                  /* array kind: 1 int32, 2 double */
    int32_t n;                  /* array elements */
    int32_t e;                  /* entries */
    int32_t z;                  /* bytes per entry */
    int32_t reserved;
    const void* array;          /* n elements of kind k */
    const CbfScenCfEntry* entries;      /* e entries */
    const CbfScenCfPosition* positions; /* P records (unless in the file) */
    const uint8_t* trailing;    /* P x Y bytes */
    QovIoeFile* positionFile;   /* the position records, when held in a utility file */
};

/* One thread's part of a query result. */
struct CbfResultThread {
    const double*  values;      /* D(i) doubles */
    uint64_t       count;       /* D(i) */
    const double*  first;       /* P(i) doubles */
    const double*  second;      /* P(i) doubles */
    const uint8_t* firstBytes;  /* P(i) bytes */
    const uint8_t* secondBytes; /* P(i) bytes */
};

/* One thread's (or the base cells') part of a scenario of a result. */
struct CbfScenarioThread {
    const uint8_t* values;      /* Q(i) x D' x w bytes */
    uint64_t       count;       /* X */
    const uint8_t* flags;       /* P(i) bytes */
};

/* A scenario of a query result. */
struct CbfResultScenario {
    char    name[32];
    char    second[32];
    int32_t before;             /* the integer written before the horizon count */
    int32_t horizonCount;       /* D' */
    const int32_t* horizons;    /* D' horizon numbers */
    const double*  values;      /* D' x V doubles */
    const CbfScenarioThread* threads;   /* T entries */
    const CbfScenarioThread* baseCells; /* the base-cell entry */
    const CbfResultScenario* next;
};

/* A query result as the RESULTS block writes it. */
struct CbfResult {
    char    name[32];
    uint8_t flag;               /* the result's byte flag */
    uint8_t reserved[7];
    const CbfResultThread* threads;     /* T entries */
    uint64_t       D;           /* base-cell values */
    const double*  dValues;     /* D doubles */
    const int32_t* cellFirst;   /* B integers */
    const int32_t* cellSecond;  /* B integers */
    const uint8_t* cellRecords; /* B records of 24 bytes */
    const uint8_t* positionMap; /* N bytes */
    const CbfResultScenario* scenarios;
    const CbfResult* next;
};

/* A schema record: columns and their values in pieces. */
struct CbfSchema {
    char    name[32];
    int32_t K;                  /* columns */
    int32_t R;                  /* rows */
    const int32_t* widths;      /* K bytes per value */
    const int32_t* types;       /* K types (1: values 8-aligned) */
    int32_t current;            /* the column the next row call writes */
    char    currentName[33];    /* its name */
    int32_t pieceCount;         /* value pieces of the current column */
    const int32_t* pieceRows;   /* rows of each piece */
    const uint8_t* const* pieces; /* the pieces */
};

/* The details of each kind (the writer keeps references to the callers' arrays). */
struct CbfPriceDetails {
    int32_t  N;                 /* positions, or base cells */
    int32_t  K;                 /* base cells: key integers per cell */
    int32_t  baseCells;         /* 1: the base-cell layout */
    int32_t  reserved;
    CbfRowOffsetSize* table;    /* T entries (copy) */
    const uint8_t* map;         /* first per-position byte map */
    const uint8_t* second;      /* second per-position byte map (none: zeros) */
    CbfPriceSource* sources;    /* T sources */
    int64_t  priceRowLength;    /* base cells: V */
    int64_t  summaryRowLength;  /* base cells: W */
    const CbfBaseCell* cells;   /* base cells in list order */
};
struct CbfLevKeyDetails {
    int32_t R1;
    int32_t R2;
    int32_t K;
};
struct CbfCptyDetails {
    int32_t Z;                  /* row length */
    int32_t J;                  /* rows */
    int32_t E;                  /* entries per thread section */
    int32_t reserved;
    const uint8_t* rows;        /* J x Z bytes */
    const int32_t* index;       /* rows named first (-1 skipped), or null */
    int32_t indexCount;
    int32_t reserved2;
    double  S;                  /* bytes per value of the thread sections; 0 none */
    const CbfSection* sections; /* T sections */
};
struct CbfPosDetails {
    int32_t A;                  /* the node's position description value */
    int32_t Z;                  /* row length */
    int32_t R;                  /* rows */
    int32_t L;                  /* bytes of the per-position byte map */
    const uint8_t* map;         /* L bytes */
    int32_t* counts;            /* T row counts */
    int32_t* firsts;            /* T first rows */
};
struct CbfMitigationDetails {
    int32_t A;                  /* the node's mitigation value */
    int32_t M;                  /* rows */
    int32_t Z;                  /* row length */
    int32_t reserved;
    const uint8_t* rows;        /* M x Z bytes */
    const int32_t* perRow;      /* M integers when the context's per-row flag is set */
    const int32_t* trailing;    /* M integers, or null */
};
struct CbfScenCfDetails {
    int32_t O;
    int32_t reserved;
    const CbfScenCfObject* objects;
};
struct CbfStatesDetails {
    int32_t S;                  /* doubles per state */
    int32_t reserved;
    const double* base;         /* S doubles */
    const double* const* threads; /* T blocks of m x P'(i) states */
};
struct CbfResultsDetails {
    const CbfResult* list;
    const CbfResult* extra;
    int32_t V;                  /* doubles per horizon value */
    int32_t NR;                 /* results: the list's and the extra one */
};
struct CbfParametersDetails {
    int32_t method;             /* state-generation method (only 10 writes) */
    int32_t n;
    const double* matrix;       /* n(n+1)/2, or null */
    const double* first;        /* n, or null */
    const double* second;       /* n, or null */
    double scalar;
};

/* ====================================================== The context */

/* The descriptor of one block kind. */
struct DataBlockDesc {
    int32_t kind;               /* DataBlockKind */
    int32_t slice;              /* its slice */
    int32_t loaded;             /* reader: loaded */
    int32_t partitions;         /* n: partitions (the writer has one) */
    uint64_t consumed;          /* bytes the block took in its one partition */
    void*   details;            /* the kind's details record (null until set) */
    uint8_t rowsAppended;       /* rows were appended to the block */
    uint8_t reserved[7];
    /* reading: one image, parsed record and consumed count per partition */
    struct CbfImage* images;    /* partitions entries (a copy of the caller's) */
    void**  parsed;             /* the kind's parsed record per partition, null until parsed */
    uint64_t* consumedPer;      /* bytes the block took in each partition */
};

/* The cube file of one cube on a Captain (zero-filled from "CubeFilePool"). */
struct CubeFileContext {
    QOVPool*    pool;                   /* "CubeFilePool": the context and all it allocates */
    QOVJournal* journal;                /* the node's journal (borrowed) */
    int32_t     node;                   /* node number, printed by failure messages */
    int32_t     partitioned;            /* 1 once a partitioned slice is set up */
    DataBlockDesc* blocks[CBF_KIND_COUNT];
    int32_t     T;                      /* pricing threads */
    int32_t     baseCells;              /* base cells instead of per-position prices */
    int32_t     X;                      /* sub-entry marker; -1 without sub-entries */
    int32_t     version;                /* format version (113 when writing) */
    uint64_t    V;                      /* values per base cell */
    uint64_t    W;                      /* values per base-cell sub-entry */
    int32_t     computeFlag;            /* copied from the compute object at creation */
    int32_t     N;                      /* positions (or base cells) */
    int32_t     K;                      /* class variables */
    int32_t     m;                      /* sample multiplier */
    int32_t     mitigationPerRow;       /* MITIGATION carries one integer per row */
    int32_t     resultCount;
    int32_t     resultIndex;
    int32_t     B;                      /* base-cell count */
    uint8_t     resultsDetail;          /* results detail flag */
    uint8_t     writeMode;              /* 1: a writing context */
    uint8_t     reserved[2];
    int32_t     stateGenMethod;
    int32_t*    sampleCounts;           /* T: P'(i); null until set */
    int32_t*    positionCounts;         /* T: P(i); null until set */
    uint64_t    counterpartyValue;
    QovIoeFile* files[CBF_SLICE_COUNT];     /* bound file per slice */
    uint64_t    failedWrites[CBF_SLICE_COUNT];
    uint64_t    sliceBytes[CBF_SLICE_COUNT];
    int64_t     appendAt[CBF_SLICE_COUNT];  /* file offset of the next appended byte */
    int64_t     sliceStart[CBF_SLICE_COUNT]; /* file offset of the slice's first byte */
    int32_t     headerReady[CBF_SLICE_COUNT];
    uint64_t    kindBytes[CBF_KIND_COUNT];
    int32_t     horizonCount;           /* the horizon statement */
    int32_t*    horizons;
    const ClassVarMap* classVars;       /* the class-variable map object (CC_REZU) */
    /* reading */
    int32_t     writerT;                /* pricing threads of the node that wrote the cube (0: not given) */
    int32_t     levelK;                 /* class variables given to the LEVEL_KEYS and CC_REZU loads */
    int32_t*    valueWidths;            /* levelK value widths of the class variables */
    int32_t*    priceCounts;            /* T value counts per position given to the PRICES load (a row of T per
                                        ** partition when priceCountRows > 1), or null */
    int32_t     priceCountRows;         /* rows of T counts in priceCounts; 1 or 0: one row for every partition */
    int32_t     pricesN;                /* N given to the PRICES load */
    const char* sliceNames[CBF_SLICE_COUNT]; /* the file each slice was read from, for messages (pool copies), or
                                        ** null */
};

/* ============================================= Creation and release */

/*
** A zero-filled context on a pool "CubeFilePool" of kernel h. 0, or
** TWVS4_CBFL_NO_MEM with *out null; a null out does nothing.
*/
QovStatus qovrcbfInitCubeFiles(QOVHandle* h, QOVJournal* journal, int32_t node, int32_t T, int32_t baseCells, int32_t X,
                               int32_t version, int32_t flag, int32_t mitigationPerRow, int32_t write,
                               int32_t resultsDetail, CubeFileContext** out);
/*
** The context of cube in the compute object's per-cube data, made on first
** use (base-cell switch from the object's shape, no sub-entries). A context
** for reading takes the cube's own format version (its CubeCtx version,
** the newest when that is 0), so an older cube is read in its own layout;
** one for writing takes the newest, which is the only layout written.
** 0 when it exists; 0x803FC009 without the compute object or cube.
*/
QovStatus InitCubeFile(QovrskPrivate* q, int32_t cube, int32_t write);
/* The context of cube (null when none). */
CubeFileContext* cubeFileOf(QovrskPrivate* q, int32_t cube);
/* Destroys the context's pool (and all in it) and clears *ctx; null ignored. */
void      qovrdbReleaseCubeFiles(CubeFileContext** ctx);

/* =================================================== Slice set-up */

QovStatus qovrcbfInitSliceWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f);
QovStatus qovrcbfSetSliceFileHandleWrite(CubeFileContext* c, int32_t slice, QovIoeFile* f, int32_t rebind);

/* ================================================= Details setters */

QovStatus qovrcbfSetNonBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                                 const uint8_t* map, const uint8_t* second, CbfPriceSource* sources);
QovStatus qovrcbfSetBasecellPriceWriteDetails(CubeFileContext* c, int32_t N, const CbfRowOffsetSize* table,
                                              const uint8_t* map, int64_t V, int64_t W, const CbfBaseCell* cells,
                                              int32_t K);
QovStatus qovrcbfSetLevKeyDetails(CubeFileContext* c, int32_t R1, int32_t R2, int32_t K);
QovStatus qovrcbfSetHorStmtDetails(CubeFileContext* c, int32_t count, const int32_t* horizons);
QovStatus qovrcbfSetCcRezuDetails(CubeFileContext* c, const ClassVarMap* map);
QovStatus qovrcbfSetCptysDetails(CubeFileContext* c, uint64_t value, int32_t J, int32_t Z, const uint8_t* rows,
                                 const int32_t* index, int32_t indexCount, int32_t E, double S,
                                 const CbfSection* sections);
QovStatus qovrcbfSetResultsDetails(CubeFileContext* c, const CbfResult* list, const CbfResult* extra, int32_t V);
/* counts: T per-thread row counts, or null for the even split of R. */
QovStatus qovrcbfSetPosDetails(CubeFileContext* c, int32_t A, int32_t Z, int32_t R, int32_t L, const uint8_t* map,
                               const int32_t* counts);
QovStatus qovrcbfSetMitigationDetails(CubeFileContext* c, int32_t A, int32_t M, int32_t Z, const uint8_t* rows,
                                      const int32_t* perRow, const int32_t* trailing, int32_t perRowFlag);
QovStatus qovrcbfSetScenCfDetails(CubeFileContext* c, int32_t O, const CbfScenCfObject* objects);
QovStatus qovrcbfSetMktStatesDetails(CubeFileContext* c, int32_t S, const double* base, const double* const* threads);
QovStatus qovrcbfSetParametersDetails(CubeFileContext* c, int32_t method, int32_t n, const double* matrix,
                                      const double* first, const double* second, double scalar);
QovStatus qovrcbfSetSchemaDetails(CubeFileContext* c, const CbfSchema* schema);

/* ================================================== Sizing inputs */

QovStatus qovrcbfInitPosInfo(CubeFileContext* c, const int32_t* counts, int32_t B);
QovStatus qovrcbfInitSampleInfo(CubeFileContext* c, const int32_t* counts, int32_t m);
QovStatus qovrcbfInitResultInfo(CubeFileContext* c, int32_t a, int32_t b);
bool      qovrcbfNeedInitCtxNPos(const CubeFileContext* c);
bool      qovrcbfNeedInitCtxNSamples(const CubeFileContext* c);
/* Per-thread position counts of cube from the pricing threads (their rows of the cube). */
QovStatus InitCubeFileCtxNumPos(QovrskPrivate* q, CubeFileContext* c, int32_t cube);
/* Per-thread sample counts (the threads' state counts) and the multiplier m. */
QovStatus InitCubeFileCtxNumSamples(QovrskPrivate* q, CubeFileContext* c, int32_t m, int32_t cube);
/*
** T entries from the pool of c: each thread's row offset and price-row
** length for cube, then a and 0, or (a = -1) the thread's first row and
** rows of the cube. 0x803FC002 without memory.
*/
QovStatus GenerateCtxRowOffsetSizeArray(QovrskPrivate* q, CubeFileContext* c, int32_t a, int32_t cube,
                                        CbfRowOffsetSize** out);
/* Offset of the price values in a PRICES block. */
int64_t   qovrcfbCalcPriceValuesOffset(int64_t N, int32_t baseCells, int64_t b);

/* =========================================================== Writing */

QovStatus qovrcbfWriteHeader(CubeFileContext* c, int32_t kind);
QovStatus qovrcbfWriteRow(CubeFileContext* c, int32_t kind, const void* data, int64_t length);
QovStatus qovrcbfCopyFileToCube(CubeFileContext* c, int32_t kind, QovIoeFile* f, uint8_t* buf, int32_t size);
QovStatus qovrcbfWriteCubeFile(CubeFileContext* c, int32_t slice);
uint64_t  qovrcbfGetSliceSize(const CubeFileContext* c, int32_t slice);
uint64_t  qovrcbfGetDBlkSize(const CubeFileContext* c, int32_t kind);

/* ============================================================ Reading */

/* PRICES, either layout (addresses into the image). */
struct CbfPricesRec {
    int32_t N;                  /* positions, or base cells */
    int32_t K;                  /* base cells: key integers per cell */
    const uint8_t* map;         /* the first byte map (N bytes) */
    const uint8_t* second;      /* non-base-cell: the second byte map, null when N is 0 */
    const uint8_t* values;      /* non-base-cell: the first thread's values */
    CbfRowOffsetSize* entries;  /* T per-thread entries (built, or read for base cells) */
    const uint8_t** threadValues; /* non-base-cell: T value addresses */
    int32_t deltaCount;         /* old delta-normal cubes: doubles of the delta area */
    int32_t reserved;
    const uint8_t* deltas;
    /* base cells */
    const uint8_t* cellValues;  /* N x V doubles */
    const uint8_t* keys;        /* N x K int32 */
    const uint8_t* records;     /* N x 24 bytes */
    const uint8_t* subCounts;   /* N int32 */
    const uint8_t* extras;      /* N int32 */
    int64_t  H;                 /* sub-entries */
    const uint8_t* subValues;   /* H x W doubles */
    const uint8_t* subFirst;    /* H int32 */
    const uint8_t* subSecond;   /* H int32 (from version 70), else null */
};
struct CbfLevelKeysRec {
    int32_t R1;
    int32_t R2;
    const uint8_t* first;       /* R1 x K int32, K runs of R1 */
    const uint8_t* second;      /* R2 x K int32 */
    int32_t flag1;
    int32_t flag2;
};
struct CbfCcRezuRec {
    int32_t K;
    int32_t reserved;
    int32_t* counts;            /* n(j) */
    const uint8_t** values;     /* n(j) values of w(j) bytes */
    int32_t** sysKeys;          /* n(j) system level keys, -1 until set */
};
struct CbfCptysRec {
    int32_t J;                  /* rows */
    int32_t Z;                  /* row length */
    int32_t E;                  /* entries per thread section */
    int32_t reserved;
    const uint8_t* rows;        /* J x Z */
    double  S;                  /* bytes per value of the thread sections */
    uint64_t counterpartyValue; /* old cubes: offset of the counterparty id column */
    const uint8_t** sections;   /* T section addresses, null entries without sections */
    uint64_t* sectionUnits;     /* T section sizes in 8-byte units */
    int32_t* oldPerThread;      /* below version 51: T counts m x P'(i) + 1, else null */
    int32_t  oldColumns[2];     /* below version 47: the two column-list counts */
    const uint8_t* oldColumnData[2]; /* their 56-byte records */
};
struct CbfPositionsRec {
    int32_t A;
    int32_t Z;
    int32_t R;
    int32_t L;                  /* bytes of the per-position map */
    const uint8_t* rows;        /* R x Z */
    const uint8_t* map;         /* L bytes, null when L is 0 */
    int32_t* counts;            /* T row counts */
    int32_t* firsts;            /* T first rows */
    int32_t currencyCount;      /* below version 39: the old currency list */
    int32_t reserved;
    const uint8_t* currencyCodes;  /* 3 bytes each */
    const uint8_t* currencyValues; /* doubles */
};
struct CbfStatesRec {
    int32_t S;                  /* doubles per state */
    int32_t reserved;
    const uint8_t* base;        /* S doubles */
    const uint8_t** threads;    /* T addresses, null without per-thread sample counts */
};
struct CbfScenCfPosRec {
    int32_t c;
    int32_t F;                  /* keys per set */
    const uint8_t* keys;        /* F int32 (null: one key 0) */
    const uint8_t* keys2;       /* F int32 (null: one key c) */
    const uint8_t* ints;        /* c int32 */
    const uint8_t* values;      /* c values of valueBytes */
};
struct CbfScenCfObjRec {
    char    name[32];
    int32_t P, G, third, Y, F;
    int32_t valueBytes;         /* 16 for G 0 or 1, else 8 */
    int32_t textCount;
    int32_t flag, k, n, e, z;
    int32_t reserved;
    const char** texts;         /* textCount NUL-terminated texts in the image */
    const uint8_t* array;       /* n elements of kind k */
    const uint8_t** entries;    /* e entries of z bytes */
    int32_t* entryCounts;       /* e element counts */
    CbfScenCfPosRec* positions; /* P records */
    const uint8_t* trailing;    /* P x Y bytes */
};
struct CbfScenCfRec {
    int32_t O;
    int32_t reserved;
    CbfScenCfObjRec* objects;
};
struct CbfMitigationRec {
    int32_t A;
    int32_t M;
    int32_t Z;
    int32_t trailingCount;      /* n; 0 without the trailing list */
    const uint8_t* rows;        /* M x Z */
    const uint8_t* perRow;      /* M int32 when the per-row flag is set */
    const uint8_t* trailing;    /* n int32 */
    int32_t oldColumns;         /* below version 47 */
    int32_t reserved;
    const uint8_t* oldColumnData;
};
/* A scenario of a loaded result: per-thread parts at the context's result index. */
struct CbfScenarioRec {
    char    name[32];
    char    second[32];
    int32_t before;
    int32_t G;                  /* kept horizons */
    const uint8_t* horizons;    /* G int32 */
    const uint8_t* values;      /* G x V doubles */
    uint64_t* threadCounts;     /* [result count x T]: X of each thread, at [index x T + i] */
    const uint8_t** threadValues;
    const uint8_t** threadFlags;/* P(i) bytes when the result's flag or the detail flag is set */
    CbfScenarioRec* next;
};
struct CbfResultRec {
    char    name[32];
    int32_t H;                  /* scenarios kept */
    int32_t flag;
    int32_t B;                  /* base cells */
    int32_t reserved;
    uint64_t D;
    const uint8_t* dValues;
    const uint8_t* cellFirst;
    const uint8_t* cellSecond;
    const uint8_t* cellRecords;
    const uint8_t* positionMap; /* N bytes (from version 47) */
    uint64_t* threadD;          /* T: D(i) of the threads with positions (0 for the others) */
    const uint8_t** threadDValues; /* T: D(i) doubles */
    const uint8_t** threadFirst;   /* T: P(i) doubles */
    const uint8_t** threadSecond;  /* T: P(i) doubles */
    const uint8_t** threadFirstBytes;  /* T: P(i) bytes */
    const uint8_t** threadSecondBytes; /* T: P(i) bytes (from version 68) */
    CbfScenarioRec* scenarios;
    CbfResultRec* next;
};
struct CbfResultsRec {
    int32_t NR;
    int32_t V;
    CbfResultRec* first;
};
struct CbfParametersRec {
    int32_t c1, c2, c3;
    int32_t reserved;
    const uint8_t* matrix;      /* c1 doubles */
    const uint8_t* first;       /* c2 doubles */
    const uint8_t* second;      /* c3 doubles */
    double scalar;
};
struct CbfSchemaRec {
    char    name[32];
    int32_t K;
    int32_t R;
    const uint8_t* widths;      /* K int32 */
    const uint8_t* types;       /* K int32 */
    const char** names;         /* K 33-byte names */
    const uint8_t** values;     /* K columns of R x width bytes */
};

/*
** Images of a slice for reading. InitSlice sets the slice's kinds up with n
** partitions and a copy of the n images (a slice already set up keeps its
** own); SetSliceFileHandleRead also replaces the images of existing kinds
** and clears their loaded flags. A null context or a slice outside 0..6
** answers 0; n <= 0 sets nothing up. TWVS4_CBFL_NO_MEM without memory.
*/
QovStatus qovrcbfInitSlice(CubeFileContext* c, int32_t slice, int32_t n, const CbfImage* images);
QovStatus qovrcbfSetSliceFileHandleRead(CubeFileContext* c, int32_t slice, int32_t n, const CbfImage* images);
/* The thread count of the node that wrote the cube; a load refuses a count unlike the context's. */
void      qovrcbfSetWriterThreads(CubeFileContext* c, int32_t T);
/*
** The file slice was read from (a copy in the context's pool; null or ""
** forgets it), named by the messages of a block that cannot be read. 0, or
** TWVS4_CBFL_NO_MEM; a null context or a slice outside 0..6 answers 0.
*/
QovStatus qovrcbfSetSliceName(CubeFileContext* c, int32_t slice, const char* name);
/*
** Whether image can be a MKTSTATES slice (its 16-byte head, then S values
** for the base state and S for each of the states that follow, states of
** them when states >= 0): 0, or TWVS4_CBFL_NOT_LOADED with the error line
** of a short STATES block. A null context or image answers 0.
*/
QovStatus qovrcbfCheckStatesImage(CubeFileContext* c, const CbfImage* image, int64_t states);
/*
** A slice file that was written but holds nothing: the error line of its
** first block (the file as qovrcbfSetSliceName gave it) and
** TWVS4_CBFL_NOT_LOADED; a null context or a slice outside 0..6 answers
** 0x803FC009.
*/
QovStatus qovrcbfEmptySlice(CubeFileContext* c, int32_t slice);
/*
** The rows of the second key table a LEVELS image's head counts (the
** positions the cube keeps in its POSITIONS slice), 0 for an image shorter
** than its head or a negative count.
*/
int32_t qovrcbfLevelsKeptRows(const CbfImage* levels);

/*
** Loading. Each answers TWVS4_DBLK_NOT_AVAIL for a null or writing context
** and 0 when the kind is loaded already; an image shorter than its counts,
** or counts that cannot be, answer TWVS4_CBFL_NOT_LOADED with an error line
** naming the block and the slice's file (or its partition), and leave the
** kind not loaded. That answer is a failure to every caller: unlike
** TWVS4_DBLK_NOT_AVAIL it never stands for a block the cube does not hold.
** A later block of a slice whose image ends where it would start is not
** held: TWVS4_DBLK_NOT_AVAIL without a line.
*/
QovStatus qovrcbfLoadDBlkType(CubeFileContext* c, int32_t kind);
QovStatus qovrcbfLoadPriceDBlk(CubeFileContext* c, const int32_t* counts, uint64_t V, uint64_t W, int32_t N,
                               int32_t method);
/* The same with a row of T counts per partition (rows rows: partition p reads row p, later ones the last row). */
QovStatus qovrcbfLoadPriceDBlkParts(CubeFileContext* c, const int32_t* counts, int32_t rows, uint64_t V, uint64_t W,
                                    int32_t N, int32_t method);
QovStatus qovrcbfLoadLevKeyDBlk(CubeFileContext* c, int32_t K);
QovStatus qovrcbfLoadCCRezuDBlk(CubeFileContext* c, int32_t K, const int32_t* valueWidths);
QovStatus qovrcbfLoadCptysDBlk(CubeFileContext* c, uint64_t counterpartyValue);
QovStatus qovrcbfLoadMitigationsDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadPositionsDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadScenCFDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadResultsDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadStatesDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadParametersDBlk(CubeFileContext* c);
QovStatus qovrcbfLoadSchemaDBlk(CubeFileContext* c);

/*
** Node-level loading on a Captain (q: the compute object with its node
** state; cube: its index). Every failure is also written to the node's
** journal at level 4 and returned; a cube the node lacks gives 0x803FC009.
** An absent block that is no failure is one the cube does not hold
** (TWVS4_DBLK_NOT_AVAIL); a damaged one fails (TWVS4_CBFL_NOT_LOADED).
** LoadLevelsFile makes the cube's reading context when needed (told the
** cube's writer thread count), sets LEVELS up with the cube's level images
** and frees that list. LoadPositionsFile sets POSITIONS up with n images
** and loads POSITIONS, then SCEN_CF (absent, no failure, where the slice
** ends after POSITIONS, as a Captain dealt no positions writes it).
** LoadMktStatesCFDBlk sets MKTSTATES up
** with the node's state image of index, sizes the per-thread sample counts
** and loads STATES (an absent block is no failure). LoadParametersFile sets
** PARAMETERS up with n images in the existing context. LoadResultsFile sets
** RESULTS up with the cube's results image (or none); LoadResultsDBlk loads
** it as result cube of the node's cubes. LoadCounterpartiesDBlk sizes the
** sample counts (not in STRESS runs) and loads CPTYS with the node's
** counterparty value. LoadCcRezuDBlk loads LEVEL_KEYS and CC_REZU with the
** node's position class variables and attaches the keys to the cube's price
** and position containers (an absent block is no failure);
** LoadLevKeysAndCcRezuDBlks does so for every cube and stops at the first
** failure. LoadPricesDBlk loads PRICES with the threads' value counts per
** position (states x values per state, the base case's V + M on its
** thread, and the closing area), or a base-cell cube's V and W; a
** delta-normal cube older than version 71 is refused with a message.
*/
QovStatus LoadLevelsFile(QovrskPrivate* q, int32_t cube);
QovStatus LoadPositionsFile(QovrskPrivate* q, int32_t cube, const CbfImage* images, int32_t n);
QovStatus LoadMktStatesCFDBlk(QovrskPrivate* q, int32_t cube, int32_t index);
QovStatus LoadParametersFile(QovrskPrivate* q, int32_t cube, const CbfImage* images, int32_t n);
QovStatus LoadResultsFile(QovrskPrivate* q, int32_t cube);
QovStatus LoadResultsDBlk(QovrskPrivate* q, int32_t cube);
QovStatus LoadCounterpartiesDBlk(QovrskPrivate* q, int32_t cube);
QovStatus LoadCcRezuDBlk(QovrskPrivate* q, int32_t cube);
QovStatus LoadLevKeysAndCcRezuDBlks(QovrskPrivate* q);
QovStatus LoadPricesDBlk(QovrskPrivate* q, int32_t cube);
/*
** LoadPricesDBlk for a cube whose parts list their writers' thread shares
** (shares: parts rows of T state counts, the first state and the last
** horizon thread, in partition order): each partition is read with its
** own writer's counts. Parts priced by state (their shares unlike the
** node's) are then laid out again as one partition in the node's own
** thread shares, each state's values taken from the part that priced it;
** a state of the node that no part holds, or parts of unequal position
** counts, fail with a message (0x803FC009).
*/
QovStatus LoadStoredPricesDBlk(QovrskPrivate* q, int32_t cube, int32_t parts, const int32_t* shares);

/* Queries. */
bool      qovrcbfIsDBlkLoaded(const CubeFileContext* c, int32_t kind);
bool      qovrcbfIsDBlkAvailToLoad(const CubeFileContext* c, int32_t kind);
bool      qovrcbfHasPartitions(const CubeFileContext* c);
int32_t   qovrcbfGetNumDBlkParts(const CubeFileContext* c, int32_t kind);
bool      qovrcbfHasBasecells(const CubeFileContext* c);
/* The kind's descriptor; without partitions only STATES and PARAMETERS are found. */
QovStatus qovrcbfGetDBlk(const CubeFileContext* c, int32_t kind, DataBlockDesc** out);

/*
** Access: the parsed record of a loaded kind in a partition (partition 0 for
** the unpartitioned kinds), or null with the status of the look-up
** (TWVS4_CBFL_NOT_LOADED for a kind not loaded, TWVS4_DBLK_NOT_AVAIL for a
** partition outside the kind's partitions).
*/
const CbfPricesRec*     qovrcbfGetPrices(const CubeFileContext* c, int32_t partition, QovStatus* st);
const CbfLevelKeysRec*  qovrcbfGetLevelKeys(const CubeFileContext* c, int32_t partition, QovStatus* st);
const CbfCptysRec*      qovrcbfGetCounterparties(const CubeFileContext* c, int32_t partition, QovStatus* st);
const CbfPositionsRec*  qovrcbfGetPositions(const CubeFileContext* c, int32_t partition, QovStatus* st);
const CbfMitigationRec* qovrcbfGetMitigations(const CubeFileContext* c, QovStatus* st);
const CbfScenCfRec*     qovrcbfGetScenCFObjects(const CubeFileContext* c, QovStatus* st);
const CbfStatesRec*     qovrcbfGetMktStates(const CubeFileContext* c, QovStatus* st);
const CbfResultRec*     qovrcbfGetResults(const CubeFileContext* c, QovStatus* st);
/* The state values per kept horizon of the loaded RESULTS block (its V); 0 when it is not loaded. */
int32_t                 qovrcbfGetResultsWidth(const CubeFileContext* c);
const CbfSchemaRec*     qovrcbfGetSchema(const CubeFileContext* c, QovStatus* st);
/*
** The base cells of a partition of a loaded base-cell PRICES block: N (both
** copies), the byte map, V and W, the per-thread entries, the cells'
** values, keys, 24-byte records, sub-entry counts and second integers, K,
** and the sub-entries' values and two integer arrays. Everything zero and
** null, with the look-up's status, when the block is not loaded or the
** partition is none of its; zero and null with 0 for a block without base
** cells.
*/
struct CbfBasecells {
    int32_t N, N2;
    const uint8_t* map;
    uint64_t V, W;
    const CbfRowOffsetSize* entries;
    const uint8_t* cellValues; /* N x V doubles */
    const uint8_t* keys;       /* N x K int32 */
    const uint8_t* records;    /* N x 24 bytes */
    const uint8_t* subCounts;  /* N int32 */
    const uint8_t* extras;     /* N int32 */
    int32_t K;
    int32_t reserved;
    int64_t H;                /* sub-entries */
    const uint8_t* subValues; /* H x W doubles */
    const uint8_t* subFirst;  /* H int32 */
    const uint8_t* subSecond; /* H int32, null before version 70 */
};
QovStatus qovrcbfGetBasecells(const CubeFileContext* c, int32_t partition, CbfBasecells* out);
/*
** The currency list of a cube older than version 39 from partition 0 of its
** loaded POSITIONS block: the count, the 3-byte codes and the rates (8
** bytes each, as they lie in the image). 0 and none for a newer cube; the
** look-up's status and none when POSITIONS is not loaded.
*/
QovStatus qovrcbfGetPosCurrencies(const CubeFileContext* c, int32_t* count, const uint8_t** codes,
                                  const uint8_t** values);
/* The run parameters; without a loaded PARAMETERS block null addresses and the scalar 1.0. */
CbfParametersRec        qovrcbfGetParameters(const CubeFileContext* c);
/* Variable j's values in partition 0: count, address and width; zeros for j outside 0..K-1. */
QovStatus qovrcbfGetCcRezuByVari(const CubeFileContext* c, int32_t j, int32_t* n, const uint8_t** values,
                                 int32_t* width);
/* The system level key of a value, or the value index while the key is -1. */
int32_t   qovrcbfGetSysLevKey(const CubeFileContext* c, int32_t j, int32_t partition, int32_t value);

/* ============================================ Class-variable map iterator */

/* A walk over one class variable's values across the partitions of CC_REZU. */
struct CcMapIter {
    QOVPool* pool;
    int32_t  j;                 /* the class variable */
    int32_t  partition;         /* the partition walked */
    int32_t  position;          /* the value within the partition's list */
    int32_t  width;             /* bytes per value */
    const uint8_t* value;       /* the current value */
    const DataBlockDesc* desc;  /* CC_REZU */
    const CbfCcRezuRec* rec;    /* the current partition's record */
};

/*
** An iterator on the first value of j, in partition order: 0 with a null
** iterator when no partition holds a value of j (or there are no
** partitions); TWVS4_DBLK_NOT_AVAIL when CC_REZU is not loaded or j is
** outside 0..K-1; TWVS4_CBFL_NO_MEM.
*/
QovStatus qovrcbInitCcMapIter(CubeFileContext* c, int32_t j, CcMapIter** out);
/* The next value; *done 1 after the last. TWVS4_CCMAPITER_NOT_AVAIL for a null iterator. */
QovStatus qovrcbCcMapIterNext(CcMapIter* it, int32_t* done);
QovStatus qovrcbCcMapIterGetValue(const CcMapIter* it, const uint8_t** value);
QovStatus qovrcbCcMapIterSetSysLevKey(CcMapIter* it, int32_t key);
void      qovrcbReleaseCcMapIter(CcMapIter** it);
