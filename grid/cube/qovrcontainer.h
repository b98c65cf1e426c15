/*
** The rows container: one face over the row data a Captain walks one row at
** a time (positions, price rows, base cells, counterparties), wherever the
** rows live (cube blocks, pricing buffers, price utility files, price-block
** chains), and its row iterators. Pricing, distribution and the query code
** call it.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcubefile.h"
#include "qov/kernel.h"

/* ============================================================ Statuses */

inline constexpr QovStatus TWVS4_RC_LOAD_FAIL      = 0x84BFFAADu;
inline constexpr QovStatus TWVS4_RC_NO_MEM         = 0x84BFFAAEu;
inline constexpr QovStatus TWVS4_RC_NO_COLLFLG_WR  = 0x84BFFAB1u;
inline constexpr QovStatus TWVS4_RI_NOT_AVAIL      = 0x84BFFAB2u;

/* Data kinds (what the container holds). */
enum RcDataKind : int32_t {
    RC_UNKNOWN    = -1,
    RC_POSITIONS  = 0,
    RC_PRICES     = 1,
    RC_BASECELLS  = 2,
    RC_CPTYS      = 3,
};

/* Requested kinds (what the creator asks for). */
enum RcRequest : uint32_t {
    RC_REQ_PRICES    = 0,
    RC_REQ_POSITIONS = 1,
    RC_REQ_CPTYS     = 2,
};

/* Where one thread part's rows are. */
enum RcSourceKind : int32_t {
    RC_SRC_MEMORY = 0,          /* contiguous rows in memory */
    RC_SRC_FILE   = 1,          /* a host file object holding the rows back to back */
    RC_SRC_CHAIN  = 2,          /* the first block of a chain of price blocks */
};

/* ============================================================ Records */

/* The thread layouts of price rows and base cells: value offset and row length in doubles. */
typedef CbfRowOffsetSize ThreadRowLayout;

struct RowSource {
    int32_t kind;               /* RcSourceKind */
    int32_t reserved;
    const double* rows;         /* RC_SRC_MEMORY */
    QovIoeFile* file;           /* RC_SRC_FILE */
    int64_t fileBase = 0;       /* RC_SRC_FILE: byte offset of row 0 in the file */
    const PriceBlock* chain;    /* RC_SRC_CHAIN */
    uint64_t window = 0;        /* RC_SRC_MEMORY rows in a read-only file map: bytes a walk keeps (0: all) */
};

struct BaseCellPosition {
    BaseCellPosition* next;     /* next entry of the cell */
    int32_t instLevel;          /* instrument level number */
    int32_t flag;               /* the position's flag */
    const double* values;       /* the position's values in the cube */
};

/* A base cell: positions with equal level keys added together. */
struct BaseCell {
    const double*  values;      /* every thread's values side by side, at their layout offsets */
    const int32_t* levels;      /* one level number per class variable */
    BaseCell*      hashNext;    /* link of the pricing engine's cell hash */
    BaseCell*      next;        /* next cell of the part */
    int32_t        nanCount;    /* missing values found in the value row (cube-built cells) */
    int32_t        positions;   /* positions added into the cell */
    int32_t        missing;     /* positions whose missing count was not 0 (priced cells: whose flag byte was set) */
    int32_t        index;       /* the cell's number (priced cells: in creation order) */
    double         stats[3];    /* minimum, maximum, sum of squares over the positions */
    BaseCellPosition* firstPos; /* first position entry */
    BaseCellPosition* lastPos;  /* last position entry */
};

/* One part of a container (a cube partition, or the one part of a direct load). */
struct ContainerPart {
    int32_t rowCount;           /* rows of the part */
    int32_t levelVars;          /* entries of a level key / level-key columns (0: none) */
    /* positions and counterparties */
    const uint8_t* rows;        /* contiguous rows */
    int64_t  rowLength;         /* bytes of one row */
    int64_t  recordSize;        /* positions: record size as the source gives it */
    const uint8_t* collateral;  /* one flag byte per row, or null */
    uint8_t* writableFlags;     /* positions: the flags made writable, or null */
    /* prices */
    RowSource* sources;         /* thread count entries */
    ThreadRowLayout* layouts;   /* thread count entries (prices and base cells) */
    const uint8_t* missing;     /* one missing-count byte per row, or null */
    /* level keys (prices and positions) */
    const int32_t** levelCols;  /* one column per class variable: one level per row */
    int32_t  levelKeyCount;     /* entries of each column */
    int32_t  scored;            /* counterparties: rows that have score rows */
    /* base cells */
    BaseCell*  firstCell;       /* first cell of the part's list */
    int64_t    cellRowLength;   /* doubles of a cell's value row */
    BaseCell** cellIndex;       /* one pointer per cell in list order, or null */
    /* counterparties */
    RowSource* scoreSources;    /* thread count entries, or null */
    uint64_t*  scoreLengths;    /* per thread: doubles of one score row */
};

struct RowsContainer {
    uint32_t requested;         /* RcRequest as given */
    int32_t  dataKind;          /* RcDataKind */
    int32_t  partCount;
    int32_t  threads;           /* thread parts */
    ContainerPart* parts;
    int32_t  rowCount;          /* rows of all parts */
    uint32_t cellPositions;     /* positions of all base cells */
    uint64_t reserved;          /* kept as given */
    CubeFileContext* cube;      /* null for direct loads */
    int32_t  rowsLoaded;
    int32_t  keysLoaded;
    QOVPool* pool;              /* "RowsContainerPool" */
    QOVJournal* journal;        /* the creator's */
};

struct RowIter {
    QOVPool* pool;              /* the caller's */
    int32_t  row;               /* row number in the pass, over all parts */
    int32_t  part;
    int32_t  partRow;           /* row within the part */
    int32_t  blockRow;          /* row within the current price block */
    uint64_t fileOffset;        /* byte offset of the current row in a file-backed source */
    int32_t  thread;            /* the thread part read */
    int32_t  single;            /* 1: this thread part only; 0: all thread parts in sequence */
    const void* current;        /* position / counterparty row, base cell, or price block */
    const void* data;           /* the current row's values for the thread */
    uint8_t* readBuf;           /* one row of a file-backed source */
    const uint8_t* collateral;  /* the current row's flag byte, or null */
    const uint8_t* missing;     /* the current row's missing-count byte, or null */
    const double* score;        /* the current counterparty's score row in memory, or null */
    uint64_t readBufBytes;      /* size of readBuf */
    RowsContainer* rc;
    RowIter** subs;             /* all-thread iterators: one per other thread part */
    const void** threadData;    /* all-thread iterators: one data pointer per thread part */
    /* rows of a mapped source read since the pages behind them were last given back */
    const uint8_t* heldFrom;
    const uint8_t* heldTo;
};

/* ================================================ Container operations */

/*
** A new empty container on a pool "RowsContainerPool" of kernel h for the
** requested kind (0 prices, 1 positions, 2 counterparties; others give
** data kind -1). A null out makes nothing (0); TWVS4_RC_NO_MEM.
*/
QovStatus qovrrcInitRowsContainer(QOVHandle* h, QOVJournal* journal, int32_t requested, int32_t threads,
                                  uint64_t reserved, RowsContainer** out);
/*
** The parts from the loaded blocks of cube (CPTYS, POSITIONS or PRICES by
** the requested kind; base cells built in the pool), then for prices and
** positions the level keys when LEVEL_KEYS is loaded. A loaded container
** is left as it is (0).
*/
QovStatus qovrrcLoadFromCubeFile(RowsContainer* rc, CubeFileContext* cube);
/* The LEVEL_KEYS columns of every part (nothing for base cells, which carry their keys). */
QovStatus qovrrcLoadLevelKeysFromCube(RowsContainer* rc, CubeFileContext* cube);
/*
** One part of rowCount price rows: per thread a source (CbfPriceSource
** kind 0 file, 1 memory, 2 chain) and a layout (copied), the missing
** counts and collateral flags (one byte per row, rowCount bytes each, or
** null) and the level-key columns (levelVars columns of levelKeys levels
** each, or null; the rows from levelKeys on have no stored level).
*/
QovStatus qovrrcLoadFromPrices(RowsContainer* rc, int32_t rowCount, const CbfPriceSource* sources,
                               const ThreadRowLayout* layouts, const uint8_t* missing, const uint8_t* collateral,
                               const int32_t** levelCols, int32_t levelVars, int32_t levelKeys);
/* One part holding the caller's list of cells; with buildIndex an index array of the cells. */
QovStatus qovrrcLoadFromBaseCells(RowsContainer* rc, int32_t cellCount, int32_t cellPositions, BaseCell* first,
                                  int32_t cellRowLength, const ThreadRowLayout* layouts, int32_t buildIndex);
QovStatus qovrrcLoadFromPositions(RowsContainer* rc, int32_t rowCount, const uint8_t* rows, int32_t recordSize,
                                  int32_t rowLength, const uint8_t* collateral, const int32_t** levelCols);
/*
** One part of counterparty rows; with order the rows are copied in that
** order (-1: a zero row; an entry outside the rows refuses the load).
** Score rows come from memory (one pointer per thread) or from files (one
** per thread), scoreLengths in doubles per thread.
*/
QovStatus qovrrcLoadFromCptys(RowsContainer* rc, int32_t rowCount, uint64_t rowLength, const uint8_t* rows,
                              const int32_t* order, int32_t scored, const double* const* scoreRows,
                              const uint64_t* scoreLengths, QovIoeFile* const* scoreFiles);
/*
** Price rows read from a read-only shared file map [base, base + length)
** held in bounded memory: every thread source of rc whose rows lie wholly
** in the map gets the window (bytes). An iterator over such rows keeps the
** pages of at most about window bytes it has read (and of the row it is
** on) and gives the pages behind them back to the system; a later read
** takes them from the file again, so every row reads as before. Rows
** anywhere else (copies, pricing buffers, chains, files) are never given
** back. Window 0 keeps every page. Answers the sources given the window.
*/
int32_t qovrrcSetMapWindow(RowsContainer* rc, const uint8_t* base, uint64_t length, uint64_t window);
/* Zero-filled writable collateral flags for every part of a positions container. */
QovStatus qovrrcInitSetPosCollateralFlag(RowsContainer* rc);
int32_t   qovrrcGetNumRows(const RowsContainer* rc);
uint32_t  qovrrcGetNumRowsBCellOpt(const RowsContainer* rc);
/* Destroys the container's pool and clears *rc; null ignored. */
void      qovrrcReleaseRowsContainer(RowsContainer** rc);

/* ================================================= Iterator operations */

/*
** An iterator on the first row, from pool. thread: a thread index, -1 the
** first thread part only, -2 (or anything out of range) all thread parts
** in sequence. *end 1 when there is no row.
*/
QovStatus qovrrcInitRowIter(RowsContainer* rc, QOVPool* pool, int32_t thread, int32_t* end, RowIter** out);
/* The same, plus one sub-iterator per other thread part kept on the same row. */
QovStatus qovrrcInitAllThreadRowIter(RowsContainer* rc, QOVPool* pool, int32_t thread, int32_t* end, RowIter** out);
void      qovrrcReleaseRowIter(RowIter** it);
/* The next row; *end 1 when the pass is over (the iterator is then on row 0 again). */
QovStatus qovrriIncrementRowIter(RowIter* it, int32_t* end);
/* Row number row of the current thread part; TWVS4_RI_NOT_AVAIL outside 0 .. rows - 1. */
QovStatus qovrriSetRowIterToIndex(RowIter* it, int32_t row);
const uint8_t* qovrriGetCptyBufferByIndex(RowIter* it, int32_t row);
const double*  qovrriGetCptyScoreRowByIndex(RowIter* it, int32_t row);
void      qovrriSetPosCollateralFlag(RowIter* it, int32_t flag);

/* ============================================================ Getters */

const void*  qovrriGetData(const RowIter* it);
int32_t      qovrriGetRowIdx(const RowIter* it);
/* Entry t: the current row of thread part t (all-thread iterators), else null. */
const void* const* qovrriGetAllThreadData(RowIter* it);
int32_t      qovrriGetDataType(const RowIter* it);
const BaseCell* qovrriGetBasecell(const RowIter* it);
int32_t      qovrriGetNumPos(const RowIter* it);
const double* qovrriGetSummaryInstStats(const RowIter* it);
int32_t      qovrriGetMissingCount(const RowIter* it);
int32_t      qovrriGetCollateralFlag(const RowIter* it);
/* The system level of class variable v for the current row (0 without one, -1 when the look-up fails). */
int32_t      qovrriGetLevelKeyByVari(const RowIter* it, int32_t v);
/* The value of v for the current row in the cube's class-variable rezu, or null. */
const uint8_t* qovrriGetCCValue(const RowIter* it, int32_t v);
const double* qovrriGetCptyScoreRow(RowIter* it);
